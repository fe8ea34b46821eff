// The texture lists on the engine: records in reverse table order, the low
// folder without details, and reloading paired lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/material.h"
#include "game/mall/texturelists.h"
#include "tests/support/offscreen_engine.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"

namespace {

// Each picture exists twice under the same name, 8 pixels wide in textures and 4 in low, so a
// raster's width tells which folder it was read from.
class TextureLists : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Start());
        ImageRegisterFileFormat("png", PngReadImage, nullptr);
        std::filesystem::create_directories(dir.Path() / "textures");
        std::filesystem::create_directories(dir.Path() / "low");
        for (const char* name : {"fl_a", "fl_b", "fl_c"}) {
            Picture(std::string("textures/") + name + ".png", 8);
            Picture(std::string("low/") + name + ".png", 4);
        }
    }
    // The list goes first, while the engine still runs, because its records hold materials and
    // textures that belong to the engine.
    void TearDown() override {
        DestroyTextureList(list);
        engine.Stop();
    }
    void Picture(const std::string& name, int size) {
        std::vector<uint32_t> pixels(static_cast<size_t>(size * size), 0xFF336699u);
        ASSERT_TRUE(WriteTestPng(dir.File(name).c_str(), pixels, size, size));
    }
    // Writes one full picture path per line, with no header, since the first line is already a
    // record. The returned path is what the load and reload calls take. A stem without a picture
    // is allowed and serves the missing file test.
    std::string Table(const std::string& name, const std::vector<std::string>& stems) {
        std::string text;
        for (const std::string& s : stems) text += dir.File("textures/" + s + ".png") + "\n";
        return dir.Write(name, text);
    }
    // Names and raster widths from the list's last record backwards.
    std::vector<std::pair<std::string, int>> Records() {
        std::vector<std::pair<std::string, int>> out;
        // The list holds the records in reverse table order, so walking from the tail through prev
        // yields them in the order of the table's lines.
        for (ListedObject* n = list->tail; n; n = n->prev) {
            // The cast relies on the list holding nothing but TextureRecord objects. The material
            // is expected to exist even where its texture is null.
            Texture* t = static_cast<TextureRecord*>(n)->material->texture;
            out.emplace_back(t ? t->name : "(none)", t && t->raster ? t->raster->width : 0);
        }
        return out;
    }
    OffscreenEngine engine;
    TempDir dir;
    ObjectList* list = new ObjectList;
};

using Rows = std::vector<std::pair<std::string, int>>;

TEST_F(TextureLists, ThreeLinesThreeRecordsFirstLineLast) {
    LoadTextureList(Table("floors.csv", {"fl_a", "fl_b", "fl_c"}).c_str(), list, true);
    ASSERT_EQ(list->count, 3);
    EXPECT_EQ(Records(), (Rows{{"fl_a", 8}, {"fl_b", 8}, {"fl_c", 8}}));
    // The mask limits the check to the low byte, so the higher bits of the field may hold other
    // values.
    Texture* t = static_cast<TextureRecord*>(list->tail)->material->texture;
    EXPECT_EQ(t->filterAddressing & 0xFF, 6u);
}

TEST_F(TextureLists, LowDetailReadsTheLowFolder) {
    LoadTextureList(Table("floors.csv", {"fl_a", "fl_b"}).c_str(), list, false);
    EXPECT_EQ(Records(), (Rows{{"fl_a", 4}, {"fl_b", 4}}));
}

TEST_F(TextureLists, MissingPictureLeavesAnUntexturedRecord) {
    LoadTextureList(Table("floors.csv", {"fl_a", "nothing"}).c_str(), list, true);
    // The failed line still takes a place in the list, which keeps later lines and records in step
    // when the table is reloaded.
    EXPECT_EQ(Records(), (Rows{{"fl_a", 8}, {"(none)", 0}}));
}

TEST_F(TextureLists, ReloadPairsLinesWithRecords) {
    LoadTextureList(Table("floors.csv", {"fl_a", "fl_b", "fl_c"}).c_str(), list, true);
    // Reloading changes the textures of the existing records and adds none: there are still three,
    // now 4 wide instead of 8.
    ReloadTextureList(Table("floors.csv", {"fl_a", "fl_b", "fl_c"}).c_str(), list, false);
    EXPECT_EQ(Records(), (Rows{{"fl_a", 4}, {"fl_b", 4}, {"fl_c", 4}}));
    // A line whose name differs leaves its record alone; the next line goes
    // with the next record.
    ReloadTextureList(Table("other.csv", {"fl_a", "fl_x", "fl_c"}).c_str(), list, true);
    // fl_x meets the record fl_b, which therefore keeps the width 4 from the reload before, while
    // its neighbours go back to 8.
    EXPECT_EQ(Records(), (Rows{{"fl_a", 8}, {"fl_b", 4}, {"fl_c", 8}}));
}

} // namespace
