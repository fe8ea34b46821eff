// The offline advertising client's folder: its index lists readable media for
// the sample board, and one medium no picture reader takes.
#include <gtest/gtest.h>

#include <string>

#include "engine/src/image.h"
#include "platform/adclient/mediaindex.h"
#include "tests/tools/mkdata/generated_fixture.h"

namespace {

using MkdataAdClient = GeneratedData;

// Reads the generated index, then takes each medium it lists by two routes: as raw bytes for the
// size limit, and through the picture reader for its dimensions.
TEST_F(MkdataAdClient, IndexServesTheSampleBoard) {
    adclient::MediaIndex index;
    ASSERT_TRUE(adclient::ReadMediaIndex((Folder() + "/adclient/media.ini").c_str(), &index));
    EXPECT_EQ(index.game, "lbzccfg_4_mf_sp");
    EXPECT_EQ(index.zone, "plazmor");
    // Asserted, because the lines below index the first board and would read past an empty list.
    ASSERT_EQ(index.boards.size(), 1u);
    EXPECT_EQ(index.boards[0].name, "advboard");
    ASSERT_EQ(index.boards[0].media.size(), 3u);
    for (const adclient::MediaEntry& entry : index.boards[0].media) {
        SCOPED_TRACE(entry.file);
        const std::vector<uint8_t> bytes = Bytes("adclient/" + entry.file);
        EXPECT_LE(bytes.size(), adclient::kMaxMediaBytes);
        Image* image = ImageRead((Folder() + "/adclient/" + entry.file).c_str());
        // Checks both directions: an entry of type 1001 must be refused by the reader, and an
        // entry of another type must load.
        EXPECT_EQ(image != nullptr, entry.type != 1001);
        if (image) {
            EXPECT_EQ(image->width, 128);
            EXPECT_EQ(image->height, 64);
            ImageDestroy(image);
        }
    }
}

} // namespace
