/*
 * Checks the rules that generated files must meet before they join the output. CheckPath judges a
 * single path against the words its caller declares, and OutputSet refuses repeated paths and
 * badly formed texts. MissingReferences then looks through the collected texts for files they name
 * that the set does not hold. References may point to files added later, so that search belongs
 * after the last addition.
 */
#include <gtest/gtest.h>

#include "tools/mkdata/output.h"

namespace {

using mkdata::CheckPath;
using mkdata::DataError;
using mkdata::OutputSet;

TEST(MkdataPaths, RefusesNamingHazards) {
    struct Case {
        const char* path;
        // Words the path is meant to contain. It works both ways: a special word found but not
        // declared is refused, and so is a declared word that is not found.
        std::set<std::string> meant;
        bool ok;
    } cases[] = {
        {"models/world/level1/base.dff", {"base"}, true},
        {"models/world/level1/base.dff", {}, false},        // "base" not declared
        {"models/spec/rooms/theatre.dff", {"spec"}, false}, // "atr" hides in "theatre"
        {"models/objects/street.dff", {}, false},           // "tree"
        {"models/people/shopper1.dff", {"shopper"}, true},
        {"models/people/shopper1_2.dff", {"shopper"}, false}, // a second digit run
        {"models/world/level1/foot1.spl", {"foot1"}, true},
        {"models/world/level1/walk.spl", {"foot1"}, false}, // meant word missing
        {"images/panel_s/1-ok_s.png", {}, false},           // "_s" in a picture folder
        {"images/panel/1-ok_s.png", {}, true},
        {"images/cursor.PNG", {}, false}, // upper-case extension
        {"../outside.bin", {}, false},
        {"/etc/passwd", {}, false},
        {"sound/a//b.wav", {}, false},
        {"sound/ends .wav", {}, true},
        {"sound/ends /x.wav", {}, false},
        {"sound/semi;colon.wav", {}, false},
        {"", {}, false},
        // Shop variants: one digit 1-7 right before the extension, none in folders.
        {"models/shops/fashion/boutique7.dff", {}, true},
        {"models/shops/fashion/boutique8.dff", {}, false},
        {"models/shops/fashion2/boutique1.dff", {}, false},
        {"models/shops/fashion/b2outique1.dff", {}, false},
        {"models/shops/fashion/boutique.dff", {}, false},
        // A 5 or 7 in a special room moves its door.
        {"models/spec/rooms/arcade.dff", {"spec"}, true},
        {"models/spec/rooms/arcade5.dff", {"spec"}, false},
        {"models/objects/stairs/shaft1.dff", {"stairs", "shaft"}, true},
        {"models/objects/stairs/shaft.dff", {"stairs", "shaft"}, false},
        // Texture names and effect picture paths are limited.
        {"models/shops/textures/abcdefghijklmnopqrstuvwxyz01234.bmp", {}, true},
        {"models/shops/low/abcdefghijklmnopqrstuvwxyz012345.bmp", {}, false},
        {"images/fx/spark.png", {}, true},
        {"images/fx/a_rather_long_name.png", {}, false},
    };
    // A refusal is always a DataError, so any other exception type fails the test too.
    for (const Case& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(CheckPath(c.path, c.meant)) << c.path;
        } else {
            EXPECT_THROW(CheckPath(c.path, c.meant), DataError) << c.path;
        }
    }
}

TEST(MkdataPaths, OutputSetRefusesDuplicatesAndBadTexts) {
    OutputSet out;
    out.AddText("a.txt", "one\ntwo\n");
    EXPECT_THROW(out.AddText("a.txt", "again\n"), DataError);
    EXPECT_THROW(out.AddText("b.txt", "trailing \n"), DataError);
    EXPECT_THROW(out.AddText("c.txt", "crlf\r\n"), DataError);
    // The refused texts left nothing behind: only the first a.txt remains, with two lines of 4
    // bytes each.
    EXPECT_EQ(out.Files().size(), 1u);
    EXPECT_EQ(out.TotalBytes(), 8u);
    // Tables: lines of at most 255 characters, none beginning with a blank.
    EXPECT_NO_THROW(out.AddText("t1.csv", "head\n" + std::string(255, 'x') + "\n"));
    // One character over the limit. The line break is not counted, since 255 characters plus a
    // break passed above.
    EXPECT_THROW(out.AddText("t2.csv", "head\n" + std::string(256, 'x') + "\n"), DataError);
    EXPECT_THROW(out.AddText("t3.csv", " head\nrow\n"), DataError);
    // A tab counts as a blank, and lines after the heading are checked as well.
    EXPECT_THROW(out.AddText("t4.csv", "head\n\trow\n"), DataError);
}

TEST(MkdataPaths, TablesMayNameOnlyWrittenFiles) {
    OutputSet out;
    out.AddText("models/people/staff/main/main.csv",
                "model,name\n./data/models/people/staff/main/a.dff,A\n", {"staff"});
    using V = std::vector<std::string>;
    // Each entry reads as the naming file, a colon and the reference just as it is written there.
    EXPECT_EQ(mkdata::MissingReferences(out), // a planted missing model
              V{"models/people/staff/main/main.csv: ./data/models/people/staff/main/a.dff"});
    // The set stores paths without the ./data/ that the tables put in front, so this addition
    // settles the reference above.
    out.Add("models/people/staff/main/a.dff", {1}, {"staff"});
    EXPECT_EQ(mkdata::MissingReferences(out), V{});
    // Here the path follows a key and an equals sign, and the entry must hold only the path.
    out.AddText("setup.bin", "[Level Data]\n1=./data/models/world/level9/background.bsp\n");
    EXPECT_EQ(mkdata::MissingReferences(out),
              V{"setup.bin: ./data/models/world/level9/background.bsp"});
    // A map names its world on a line of its own.
    out.AddText("maps/default1.txt", "<WORLD>\n./data/models/world/level8/background.bsp\n");
    // The map comes first although setup.bin was added earlier: the entries follow the order of
    // the paths, not of the additions.
    EXPECT_EQ(mkdata::MissingReferences(out),
              (V{"maps/default1.txt: ./data/models/world/level8/background.bsp",
                 "setup.bin: ./data/models/world/level9/background.bsp"}));
}

} // namespace
