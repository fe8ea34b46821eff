/*
 * Checks the text side of the texture lists without an engine: splitting a table into lines, then
 * deriving a folder and a bare name from each record. Missing input, whether a null pointer or an
 * unreadable path, gives an empty list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/mall/texturelists.h"

namespace {

TEST(TextureTable, EveryLineIsARecord) {
    const std::string text =
        "textures/a.png\r\n\n   \t models/b.bmp\n\nc\n" + std::string(300, 'x');
    std::vector<std::string> lines = ParseTextureTable(text.data(), text.size());
    // The 300 character line is cut to 255, and its remaining 45 characters do not become a fifth
    // record.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "textures/a.png"); // no header line
    EXPECT_EQ(lines[1], "models/b.bmp");
    EXPECT_EQ(lines[2], "c");
    EXPECT_EQ(lines[3].size(), 255u);
    EXPECT_TRUE(ParseTextureTable(nullptr, 5).empty());
    EXPECT_TRUE(ReadTextureTable("/nonexistent/floors.csv").empty());
}

// Without high detail a last folder named textures is swapped for low, while other folders stay.
// The name loses only what follows its last dot, so w.v2.bmp gives w.v2.
TEST(TextureTable, FolderAndName) {
    struct Case {
        const char* record;
        bool high;
        const char* folder;
        const char* name;
    } cases[] = {
        {"./data/models/shops/textures/fl_wood.png", true, "./data/models/shops/textures/",
         "fl_wood"},
        {"./data/models/shops/textures/fl_wood.png", false, "./data/models/shops/low/", "fl_wood"},
        {"./data/models/shops/other/w.v2.bmp", false, "./data/models/shops/other/", "w.v2"},
        {"plain", false, "", "plain"},
        {"textures/noext", false, "low/", "noext"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextureFolder(c.record, c.high), c.folder) << c.record;
        EXPECT_EQ(TextureName(c.record), c.name) << c.record;
    }
}

} // namespace
