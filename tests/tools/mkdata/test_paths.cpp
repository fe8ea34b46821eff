#include <gtest/gtest.h>

#include "tools/mkdata/output.h"

namespace {

using mkdata::CheckPath;
using mkdata::DataError;
using mkdata::OutputSet;

TEST(MkdataPaths, RefusesNamingHazards) {
    struct Case {
        const char* path;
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
    };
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
    EXPECT_EQ(out.Files().size(), 1u);
    EXPECT_EQ(out.TotalBytes(), 8u);
}

} // namespace
