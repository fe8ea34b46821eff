/*
 * Checks reading, measuring, flowing and drawing of Font2D fonts in the three metrics formats. The
 * Font2DTest cases build outline fonts as text in memory; to test line breaking they replace the
 * font's show function with RecordShow, which notes each drawn piece in s_drawn. The Font2DDevice
 * cases first write page pictures into a test directory and point the font search path there,
 * because bitmap fonts load their pictures while the metrics are read. Drawing tests then sample
 * the finished picture between known glyph edges.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/src/textur.h"
#include "engine/tool/2d/font.h"
#include "tests/engine/tool/2d/font_writer.h"
#include "tests/engine/tool/2d/toolkit_fixture.h"

namespace fw = fontwriter;

namespace {

// Reads the metrics straight from memory, with the length passed separately. Pictures named in the
// text are still loaded from files.
Font2D* ReadText(const std::string& text) { return Font2DReadMetrics(text.data(), text.size()); }

// Binary mode keeps line ends and UTF-8 bytes exactly as built. The stream is a temporary, so the
// file is closed when the statement ends and can be read at once.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ---- outline fonts, measuring and flowing (no device needed) ------------------------

using Font2DTest = Toolkit2DTest;

// A font whose letters and space are one height wide, '.' a quarter.
std::string EvenFont() {
    // Blank glyphs have an advance but nothing to draw, which makes every expected width a simple
    // sum: "ab." is 1 + 1 + 0.25 = 2.25 heights.
    std::vector<fw::Outline> glyphs;
    for (char c = 'a'; c <= 'z'; ++c) glyphs.push_back(fw::Blank(std::string(1, c), 1));
    glyphs.push_back(fw::Blank(" ", 1));
    glyphs.push_back(fw::Blank(".", 0.25f));
    return fw::Metrics3("Even", glyphs);
}

// One call of the font's show function: the characters passed and the position they were to start
// at.
struct Drawn {
    std::string text;
    float x, y;
};
// Shared by RecordShow and the flow tests. It is not emptied by itself, so a test clears it before
// each flow it wants to look at.
std::vector<Drawn> s_drawn;
// Takes the place of a font's show function. The text is a slice of the flowed string, so count
// limits it, not a terminator. The wide flag tells whether the characters have 16 or 8 bits;
// narrowing to char is enough for the ASCII used here. The position is left as it came, so the
// flow has to place each line itself.
void RecordShow(Font2D* font, const void* text, int32_t count, float, Vector2* at, Brush2D*) {
    std::string s;
    for (int32_t i = 0; i < count; ++i) {
        s += font->flags & FONT2D_WIDE ? char(static_cast<const char16_t*>(text)[i])
                                       : static_cast<const char*>(text)[i];
    }
    s_drawn.push_back({s, at->x, at->y});
}

// 'L' has two drawn sub-paths and ends with a lone move, which serves only to set the advance; 'O'
// is one closed curve.
TEST_F(Font2DTest, OutlineFontReadsPathsAndAdvances) {
    const std::string text = fw::Metrics3(
        "Outline",
        {{"L", {"moveto 0 0", "lineto 0 1", "moveto 0.5 0.5", "lineto 0.6 0.5", "moveto 0.9 0.9"}},
         {"O",
          {"moveto 0.5 0", "curveto 0.8 0 0.8 1 0.5 1", "curveto 0.2 1 0.2 0 0.5 0",
           "closepath"}}});
    Font2D* f = ReadText(text);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT2D_OUTLINE);
    EXPECT_FLOAT_EQ(f->height, 1);
    EXPECT_EQ(f->glyphCount, 2);
    EXPECT_EQ(Font2DIsWide(f), 0);
    const Glyph2D* l = Font2DFindGlyph(f, 'L');
    ASSERT_NE(l, nullptr);
    EXPECT_FLOAT_EQ(l->advance, 0.9f); // the last moveto, lineto or curveto
    ASSERT_NE(l->path, nullptr);
    EXPECT_FALSE(Path2DIsEditable(l->path));
    EXPECT_EQ(Path2DGetSegmentCount(l->path), 2);
    ASSERT_NE(l->path->next, nullptr);
    EXPECT_EQ(l->path->next->next, nullptr); // the lone move went
    const Glyph2D* o = Font2DFindGlyph(f, 'O');
    ASSERT_NE(o, nullptr);
    // The last command with numbers is "curveto 0.2 1 0.2 0 0.5 0". The advance is its first
    // number, 0.2, and not the 0.5 where the curve ends.
    EXPECT_FLOAT_EQ(o->advance, 0.2f);
    EXPECT_EQ(o->path->flat, 1);
    EXPECT_EQ(o->path->closed, 1);
    // The glyph was made of two curves, so this many points shows that it was flattened while
    // being read.
    EXPECT_GT(Path2DGetSegmentCount(o->path), 8);
    EXPECT_EQ(Font2DFindGlyph(f, 'X'), nullptr);

    // Stroked through the capture pipeline: one strip per sub-path.
    Brush2D* b = Brush2DCreate();
    Vector2 at{0.1f, 0.1f};
    Font2DShow(f, "LO", 0.2f, &at, b);
    // 'L' gives two strips and 'O' one. The stack depth checked below shows that any state pushed
    // for drawing was popped again.
    EXPECT_EQ(Batches().size(), 3u);
    EXPECT_FLOAT_EQ(at.x, 0.1f); // outline text leaves the position
    EXPECT_EQ(GState2DGetStackDepth(), 0);
    Brush2DDestroy(b);
    Font2DDestroy(f);
}

TEST_F(Font2DTest, WideCodesSwitchToSixteenBitText) {
    Font2D* f = ReadText(fw::Metrics3(
        "Wide", {fw::Blank("a", 1), fw::Blank("\xC3\xA9", 2), fw::Blank("\xE2\x82\xAC", 3)}));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Font2DIsWide(f), 1);
    // The range runs from the lowest code outside ASCII to the highest, here 0x20AC - 0xE9 + 1 =
    // 8132 entries. 'a' lies below it and is still found, as the width further down shows.
    EXPECT_EQ(f->rangeFirst, 0xE9);
    EXPECT_EQ(f->rangeCount, 0x20AC - 0xE9 + 1);
    ASSERT_NE(Font2DFindGlyph(f, 0x20AC), nullptr);
    EXPECT_FLOAT_EQ(Font2DFindGlyph(f, 0x20AC)->advance, 3);
    // 0x100 falls inside the range but has no glyph, so the lookup must give null and not a
    // neighbour.
    EXPECT_EQ(Font2DFindGlyph(f, 0x100), nullptr);
    // (1 + 2 + 3) * 0.5 = 3, with the text passed as 16-bit characters because the font is wide.
    EXPECT_FLOAT_EQ(Font2DGetStringWidth(f, u"a\u00E9\u20AC", 0.5f), 3);
    Font2DDestroy(f);

    Font2D* narrow = ReadText(EvenFont());
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(Font2DIsWide(narrow), 0);
    EXPECT_EQ(narrow->rangeMap, nullptr);
    // (1 + 1 + 0.25) * 0.5 = 1.125; '?' has no glyph and adds nothing.
    EXPECT_FLOAT_EQ(Font2DGetStringWidth(narrow, "ab.?", 0.5f), 1.125f);
    Font2DDestroy(narrow);
}

TEST_F(Font2DTest, MeasuresInPixelsOfTheDevice) {
    Font2D* f = ReadText(EvenFont());
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(Font2DGetHeight(f), 1.0f / 600, 1e-6); // height 1 at one pixel a unit
    Font2DDestroy(f);
}

TEST_F(Font2DTest, FlowBreaksWhereTheWidthsSay) {
    Font2D* f = ReadText(EvenFont());
    ASSERT_NE(f, nullptr);
    f->show = RecordShow;
    // 0.0625 is 1/16 and the box width 0.625 is 10/16, both exact in binary. Ten letters therefore
    // fill a line exactly, and rounding cannot move a break.
    const float h = 0.0625f;
    const Rect2D box{0.1f, 0.2f, 0.625f, 1}; // ten letters a line
    const char* text = "aaaa bbbb cccc\ndd  ee";
    struct Case {
        int32_t alignment;
        float x[3];
    };
    // Break widths 10 (space included), 4 (up to the line break) and 6.
    const Case cases[] = {{FONT2D_ALIGN_LEFT, {0.1f, 0.1f, 0.1f}},
                          {FONT2D_ALIGN_CENTRE, {0.1f, 0.1f + 3 * h, 0.1f + 2 * h}},
                          {FONT2D_ALIGN_RIGHT, {0.1f, 0.1f + 6 * h, 0.1f + 4 * h}}};
    // The offset comes from the room left on a line of ten: a line of width 4 leaves 6, so it
    // starts 3 heights in when centred and 6 when aligned right. The first line counts its
    // breaking space, fills all ten and does not move.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alignment);
        s_drawn.clear();
        EXPECT_EQ(Font2DFlowText(f, text, h, &box, c.alignment, nullptr), f);
        ASSERT_EQ(s_drawn.size(), 3u);
        // The space at the break is measured but not drawn, whereas the line break in the next
        // piece is passed on with its text and has no width.
        EXPECT_EQ(s_drawn[0].text, "aaaa bbbb");
        EXPECT_EQ(s_drawn[1].text, "cccc\n");
        EXPECT_EQ(s_drawn[2].text, "dd  ee");
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s_drawn[i].x, c.x[i], 1e-6) << i;
            // The box's top is 0.2 + 1 = 1.2, and each line sits one height lower than the one
            // before, the first already one height below the top.
            EXPECT_NEAR(s_drawn[i].y, 1.2f - h * float(i + 1), 1e-6) << i;
        }
    }
    Font2DDestroy(f);
}

TEST_F(Font2DTest, FlowStopsWhenTheBoxIsFullAndBreaksLongWords) {
    Font2D* f = ReadText(EvenFont());
    ASSERT_NE(f, nullptr);
    f->show = RecordShow;
    const float h = 0.0625f;
    const Rect2D twoLines{0, 0, 0.625f, 2 * h};
    s_drawn.clear();
    // Two lines take "aaaa bbbb" and "cccc dddd"; "eeee" is left over, and null reports that. When
    // the whole text fits, the font itself is returned.
    EXPECT_EQ(Font2DFlowText(f, "aaaa bbbb cccc dddd eeee", h, &twoLines, 0, nullptr), nullptr);
    ASSERT_EQ(s_drawn.size(), 2u);
    EXPECT_EQ(s_drawn[1].text, "cccc dddd");

    // A word wider than the box is cut inside it, never into empty lines.
    const Rect2D tall{0, 0, 0.625f, 1};
    s_drawn.clear();
    // The first word has 14 letters and a line holds ten, so it is cut after 'j'. Its other four
    // letters share the next line with "op".
    EXPECT_EQ(Font2DFlowText(f, "abcdefghijklmn op", h, &tall, 0, nullptr), f);
    ASSERT_EQ(s_drawn.size(), 2u);
    EXPECT_EQ(s_drawn[0].text, "abcdefghij");
    EXPECT_EQ(s_drawn[1].text, "klmn op");
    // Even a box narrower than one letter moves on by one letter a line.
    const Rect2D thin{0, 0, 0.01f, 1};
    s_drawn.clear();
    EXPECT_EQ(Font2DFlowText(f, "abc", h, &thin, 0, nullptr), f);
    ASSERT_EQ(s_drawn.size(), 4u); // the last, empty line too
    EXPECT_EQ(s_drawn[2].text, "c");
    EXPECT_EQ(s_drawn[3].text, "");
    Font2DDestroy(f);
}

TEST_F(Font2DTest, FirstLineSelectsTheFormat) {
    // "METRICS3\n" is nine characters long, so the body starts with the name line and can follow
    // any first line under test.
    const std::string body = fw::Metrics3("X", {fw::Blank("a", 1)}).substr(9);
    struct Case {
        std::string first;
        bool reads;
    };
    // The first line has to match exactly, including case and no leading space, though a carriage
    // return before the line break is accepted. Without a line break the name joins on, giving
    // "METRICS3X", which is no known format.
    const Case cases[] = {{"METRICS3\n", true},  {"METRICS3\r\n", true}, {"METRICS3", false},
                          {"metrics3\n", false}, {"METRICS4\n", false},  {"", false},
                          {" METRICS3\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        // The empty case leaves out the body as well, so it tests a text of no length at all.
        Font2D* f = ReadText(c.first + (c.first.empty() ? "" : body));
        EXPECT_EQ(f != nullptr, c.reads);
        if (f) Font2DDestroy(f);
    }
    // A name line alone gives an empty outline font.
    Font2D* empty = ReadText("METRICS3\n");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->glyphCount, 0);
    Font2DDestroy(empty);
}

// ---- bitmap fonts on the device ------------------------------------------------------

class Font2DDevice : public Toolkit2DDeviceTest {
protected:
    // The base class is set up first. If a picture cannot be written, the fatal failure here keeps
    // the test body from running. The search path ends in a slash because names are appended to it
    // directly.
    void SetUp() override {
        Toolkit2DDeviceTest::SetUp();
        ASSERT_TRUE(fw::WritePicture(dir + "/page1.bmp", 64, 32, fw::Page1));
        ASSERT_TRUE(fw::WritePicture(dir + "/mpage1.bmp", 64, 32, fw::Page1));
        ASSERT_TRUE(fw::WritePicture(dir + "/page2.bmp", 64, 40, fw::Page2));
        ASSERT_TRUE(fw::WritePicture(dir + "/tiny.bmp", 8, 1, [](int, int) { return 0u; }));
        Font2DSetPath((dir + "/").c_str());
    }
    // The codes are written in three bases: 0x41 is 'A', 66 is 'B', octal 0103 is 64 + 3 = 67,
    // 'C', and 32 is the space. The extra lines are, in order, too short, of no height (top and
    // bottom are both 5), beyond 16 bits, and not numeric.
    static std::string Font1() {
        return fw::Metrics1("page1.bmp", 8,
                            {{"0x41", 0, 0, 16, 32},
                             {"66", 16, 0, 32, 32},
                             {"0103", 32, 0, 48, 32},
                             {"32", 48, 0, 64, 32}},
                            {"67 1 2 3", "68 0 5 10 5", "0x10000 0 0 16 32", "not a glyph"});
    }
    // Two pages use the same picture. Each character line belongs to one band, so 'A' and 'B' are
    // in the upper band and é in the lower one; é also makes the font wide.
    static std::string Font2() {
        return fw::Metrics2(
            {{"page2.bmp", 15, {"AB", "\xC3\xA9"}}, {"page2.bmp", 15, {"CD", "E"}}});
    }
};

TEST_F(Font2DDevice, Metrics1ReadsBoxesOfOnePage) {
    WriteText(dir + "/one.met", Font1());
    Font2D* f = Font2DRead("one");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT2D_BITMAP);
    EXPECT_FLOAT_EQ(f->height, 32);
    // Lengths are stored as parts of the glyph height, 32 pixels: the baseline is 8 / 32 = 0.25
    // and a 16-pixel box advances 16 / 32 = 0.5.
    EXPECT_FLOAT_EQ(f->baseline, 0.25f);
    EXPECT_EQ(f->glyphCount, 4); // the short, flat and out-of-range lines are skipped
    const Glyph2D* a = Font2DFindGlyph(f, 'A');
    const Glyph2D* b = Font2DFindGlyph(f, 'B');
    const Glyph2D* c = Font2DFindGlyph(f, 'C'); // octal 0103
    ASSERT_TRUE(a && b && c);
    EXPECT_FLOAT_EQ(a->advance, 0.5f);
    // Texture coordinates are parts of the whole picture: 'B' spans columns 16 to 32 of 64, so
    // 0.25 to 0.5.
    EXPECT_FLOAT_EQ(b->uLeft, 0.25f);
    EXPECT_FLOAT_EQ(b->uRight, 0.5f);
    EXPECT_FLOAT_EQ(b->vTop, 0);
    EXPECT_FLOAT_EQ(b->vBottom, 1);
    // The page letter is also the name of the page's texture in the font's dictionary, looked up
    // below. Glyphs of one page share its raster.
    EXPECT_EQ(a->page, 'a');
    ASSERT_NE(a->raster, nullptr);
    EXPECT_EQ(a->raster, c->raster);
    ASSERT_NE(f->texDictionary, nullptr);
    EXPECT_NE(TexDictionaryFindNamedTexture(f->texDictionary, "a"), nullptr);
    EXPECT_EQ(Font2DFindGlyph(f, 'D'), nullptr);
    EXPECT_EQ(Font2DIsWide(f), 0);
    Font2DDestroy(f);
}

TEST_F(Font2DDevice, Metrics2FindsCellsBetweenDividers) {
    WriteText(dir + "/two.met", Font2());
    Font2D* f = Font2DRead("two");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT2D_BITMAP);
    // Dividers are 20 rows apart and the height is two less, 18; the baseline of 15 is divided by
    // the same 18.
    EXPECT_FLOAT_EQ(f->height, 18);
    EXPECT_FLOAT_EQ(f->baseline, 15.0f / 18);
    EXPECT_EQ(f->glyphCount, 6);
    EXPECT_EQ(Font2DIsWide(f), 1);
    const Glyph2D* a = Font2DFindGlyph(f, 'A');
    const Glyph2D* b = Font2DFindGlyph(f, 'B');
    const Glyph2D* e = Font2DFindGlyph(f, 0xE9);
    const Glyph2D* c = Font2DFindGlyph(f, 'C');
    ASSERT_TRUE(a && b && e && c);
    // The advance is the cell's width less two pixels on each side, over the height: (11 - 4) /
    // 18, (13 - 4) / 18 and (21 - 4) / 18.
    EXPECT_FLOAT_EQ(a->advance, 7.0f / 18);  // a cell of 11 columns
    EXPECT_FLOAT_EQ(b->advance, 0.5f);       // a cell of 13 columns
    EXPECT_FLOAT_EQ(e->advance, 17.0f / 18); // the second band's cell of 21
    EXPECT_EQ(a->page, 'a');
    // The second page gets its own letter and raster even though it names the same picture as the
    // first.
    EXPECT_EQ(c->page, 'b');
    EXPECT_NE(a->raster, c->raster);
    // Texture coordinates are two pixels inside each cell, on the page as the
    // device holds it (the picture's 40 rows may have grown).
    const float pw = float(a->raster->width), ph = float(a->raster->height);
    // B's cell lies between the dividers at columns 11 and 24, so two pixels in gives 13 and 22.
    // For é the lower band starts at row 20, which puts its top at 22.
    EXPECT_FLOAT_EQ(b->uLeft * pw, 13);
    EXPECT_FLOAT_EQ(b->uRight * pw, 22);
    EXPECT_NEAR(b->vTop * ph, 2, 1e-4);
    EXPECT_NEAR(b->vBottom * ph, 18, 1e-4);
    EXPECT_NEAR(e->vTop * ph, 22, 1e-4);
    Font2DDestroy(f);
}

TEST_F(Font2DDevice, SearchPathEntriesAreTriedInOrder) {
    ASSERT_TRUE(std::filesystem::create_directories(dir + "/first"));
    ASSERT_TRUE(std::filesystem::create_directories(dir + "/second"));
    WriteText(dir + "/first/f.met", fw::Metrics3("F1", {fw::Blank("a", 1)}));
    WriteText(dir + "/second/f.met", fw::Metrics3("F2", {fw::Blank("a", 2)}));
    WriteText(dir + "/second/g.met", fw::Metrics3("G", {fw::Blank("a", 3)}));
    WriteText(dir + "/first/pref.met", fw::Metrics3("P", {fw::Blank("a", 4)}));
    // Entries are separated by semicolons. "f" exists in both directories and the first must win;
    // "g" is found only after the first entry has failed.
    const std::string path = dir + "/first/;" + dir + "/second/";
    Font2DSetPath(path.c_str());
    const struct {
        const char* name;
        float advance;
    } cases[] = {{"f", 1}, {"g", 3}};
    for (const auto& c : cases) {
        Font2D* f = Font2DRead(c.name);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_FLOAT_EQ(Font2DFindGlyph(f, 'a')->advance, c.advance);
        Font2DDestroy(f);
    }
    // An entry is a plain prefix and not necessarily a directory: "pre" + "f" + ".met" names
    // pref.met, whose 'a' has advance 4.
    Font2DSetPath((dir + "/first/pre").c_str());
    Font2D* joined = Font2DRead("f");
    ASSERT_NE(joined, nullptr);
    EXPECT_FLOAT_EQ(Font2DFindGlyph(joined, 'a')->advance, 4);
    Font2DDestroy(joined);
    EXPECT_EQ(Font2DRead("missing"), nullptr);
    EXPECT_EQ(Font2DRead(nullptr), nullptr);
    EXPECT_EQ(Font2DSetPath(nullptr), nullptr);
    // The path keeps at most 127 characters.
    Font2DSetPath(std::string(300, 'x').c_str());
    EXPECT_EQ(std::string(Font2DGetPath()).size(), 127u);
}

TEST_F(Font2DDevice, MalformedFontsAreRefusedWithoutLeaks) {
    // A first good read makes the records that stay for later reads.
    Font2D* warm = ReadText(Font1());
    ASSERT_NE(warm, nullptr);
    Font2DDestroy(warm);
    // The only divider is in the first row, so there is no second one from which to take the
    // height of a band.
    ASSERT_TRUE(fw::WritePicture(dir + "/nodivider.bmp", 16, 16, [](int x, int y) {
        return x == 0 && y == 0 ? fw::kDivider : 0u;
    }));
    // A divider on every second row makes bands two rows high, which leaves no room for a glyph.
    ASSERT_TRUE(fw::WritePicture(dir + "/flatband.bmp", 16, 16, [](int x, int y) {
        return x == 0 && y % 2 == 0 ? fw::kDivider : 0u;
    }));
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"METRICS1 picture missing", fw::Metrics1("nothing.bmp", 0, {{"65", 0, 0, 1, 1}})},
        {"METRICS2 picture missing", fw::Metrics2({{"nothing.bmp", 0, {"A"}}})},
        {"METRICS2 picture one row high", fw::Metrics2({{"tiny.bmp", 0, {"A"}}})},
        {"METRICS2 no second divider row", fw::Metrics2({{"nodivider.bmp", 0, {"A"}}})},
        {"METRICS2 bands of two rows", fw::Metrics2({{"flatband.bmp", 0, {"A"}}})},
        {"METRICS2 second page missing",
         fw::Metrics2({{"page2.bmp", 0, {"AB", "C"}}, {"gone.bmp", 0, {}}})},
        {"unknown format", "METRICS9\npage1.bmp\n0\n65 0 0 16 32\n"},
    };
    // Taken after the first read and after the pictures are written, so that what those keep is
    // not counted. Every refused text must bring the count back to this value, also when the first
    // page was loaded before the second turned out to be missing.
    const int64_t live = LiveAllocations();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadText(c.text), nullptr);
        EXPECT_EQ(LiveAllocations(), live);
    }
    // Names longer than the name fields are read in bounded parts.
    const std::string longName(4000, 'n');
    EXPECT_EQ(ReadText(fw::Metrics1(longName + " " + longName, 0, {})), nullptr);
    EXPECT_EQ(LiveAllocations(), live);
    // Without a picture line a METRICS1 font is read empty.
    Font2D* empty = ReadText("METRICS1\n");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->glyphCount, 0);
    Font2DDestroy(empty);
    EXPECT_EQ(LiveAllocations(), live);
}

TEST_F(Font2DDevice, TextIsDrawnMeasuredAndAligned) {
    Font2D* f = ReadText(Font1());
    ASSERT_NE(f, nullptr);
    Font2D* wide = ReadText(Font2());
    ASSERT_NE(wide, nullptr);
    Brush2D* red = Brush2DCreate();
    const RGBA r{255, 0, 0, 255};
    Brush2DSetColors(red, &r, &r, &r, &r);
    Brush2D* white = Brush2DCreate();
    const float h = 0.125f; // 75 pixels; "AA" is 0.125 wide
    // Each glyph advances half the height, so two of them are 2 * 0.5 * 0.125 = 0.125 wide.
    // Showing bitmap text moves the position by the same amount, from 0.1 to 0.225 below.
    EXPECT_FLOAT_EQ(Font2DGetStringWidth(f, "AB", h), 0.125f);
    EXPECT_NEAR(Font2DGetHeight(f), 32.0f / 600, 1e-5);

    Begin();
    // "AB" with the baseline at y 0.8: the glyphs span y 0.76875..0.88875.
    Vector2 at{0.1f, 0.8f};
    Font2DShow(f, "AB", h, &at, red);
    EXPECT_FLOAT_EQ(at.x, 0.225f);
    // "AA" flowed into one-line boxes left, centred and right.
    const float boxes[3] = {0.5f, 0.35f, 0.2f};
    for (int align = 0; align < 3; ++align) {
        const Rect2D box{0.1f, boxes[align], 1.0f, h};
        EXPECT_EQ(Font2DFlowText(f, "AA", h, &box, align, red), f);
    }
    // Sixteen-bit text from the second font.
    Vector2 wideAt{0.9f, 0.8f};
    Font2DShow(wide, u"AB\u00E9C", 0.125f, &wideAt, white);
    const std::vector<uint32_t> px = End("text");
    ASSERT_FALSE(px.empty());

    // A quarter of the glyph lies below the baseline, so the middle is 0.8 - 0.03125 + 0.0625 =
    // 0.83125. 'A' covers x 0.1 to 0.1625, the white half of 'B' goes on to 0.19375 and its black
    // half to 0.225.
    const float glyphMid = 0.8f - 0.25f * h + 0.5f * h;
    EXPECT_EQ(At2D(px, 0.13f, glyphMid), 0xFF0000u);   // A
    EXPECT_EQ(At2D(px, 0.18f, glyphMid), 0xFF0000u);   // B's white half
    EXPECT_EQ(At2D(px, 0.21f, glyphMid), kBackground); // B's black half is clear
    EXPECT_EQ(At2D(px, 0.13f, 0.8f - 0.25f * h - 0.01f), kBackground);
    EXPECT_EQ(At2D(px, 0.13f, 0.8f + 0.75f * h + 0.01f), kBackground);

    // Left: x 0.1..0.225; centred: 0.1 + 7 h / 2; right: 0.1 + 7 h.
    const float starts[3] = {0.1f, 0.1f + 3.5f * h, 0.1f + 7 * h};
    for (int align = 0; align < 3; ++align) {
        SCOPED_TRACE(align);
        // The box is one line high, so the baseline, one height below the top, falls on the bottom
        // edge of the box.
        const float y = boxes[align] - 0.25f * h + 0.5f * h;
        EXPECT_EQ(At2D(px, starts[align] + 0.005f, y), 0xFF0000u);
        EXPECT_EQ(At2D(px, starts[align] + 0.120f, y), 0xFF0000u);
        EXPECT_EQ(At2D(px, starts[align] - 0.005f, y), kBackground);
        EXPECT_EQ(At2D(px, starts[align] + 0.130f, y), kBackground);
    }
    // The wide line: A at 0.9.., its left margin dark, B, then é and C.
    const float wideMid = 0.8f - (15.0f / 18) * 0.125f + 0.5f * 0.125f;
    EXPECT_EQ(At2D(px, 0.92f, wideMid), 0xFFFFFFu);
    // The advances add up to (7 + 9 + 17 + 7) / 18 = 40 / 18 heights, which moves the position by
    // about 0.278.
    EXPECT_NEAR(wideAt.x, 0.9f + 0.125f * (7.0f / 18 + 0.5f + 17.0f / 18 + 7.0f / 18), 1e-5);
    Brush2DDestroy(red);
    Brush2DDestroy(white);
    Font2DDestroy(wide);
    Font2DDestroy(f);
}

TEST_F(Font2DDevice, ParagraphFlowsIntoLines) {
    Font2D* f = ReadText(Font1());
    ASSERT_NE(f, nullptr);
    Brush2D* green = Brush2DCreate();
    const RGBA g{0, 255, 0, 255};
    Brush2DSetColors(green, &g, &g, &g, &g);
    const float h = 0.125f, w = 0.0625f; // every glyph, space too, is w wide
    // Five glyphs a line: "AA AA" fits; the space after it makes six, so the
    // line breaks before that space and "AAA" goes to the next line.
    const Rect2D box{0.2f, 0.2f, 5 * w, 0.6f};
    Begin();
    EXPECT_EQ(Font2DFlowText(f, "AA AA AAA", h, &box, FONT2D_ALIGN_LEFT, green), f);
    const std::vector<uint32_t> px = End("paragraph");
    ASSERT_FALSE(px.empty());
    // Tells whether a line is painted at x, measured from the box's left edge. The box's top is
    // 0.2 + 0.6 = 0.8; half a height above the baseline is inside the glyph, which reaches from
    // 0.25 below to 0.75 above.
    auto lit = [&](float x, int line) {
        const float y = 0.8f - h * float(line + 1) + 0.5f * h;
        return At2D(px, 0.2f + x, y) == 0x00FF00u;
    };
    const struct {
        int line;
        float x;
        bool on;
    } samples[] = {{0, 0.5f * w, true},  {0, 1.5f * w, true}, {0, 2.5f * w, false},
                   {0, 3.5f * w, true},  {0, 4.5f * w, true}, {0, 5.5f * w, false},
                   {1, 0.5f * w, true},  {1, 2.5f * w, true}, {1, 3.5f * w, false},
                   {1, 5.5f * w, false}, {2, 0.5f * w, false}};
    for (const auto& s : samples) EXPECT_EQ(lit(s.x, s.line), s.on) << s.line << " " << s.x;
    Brush2DDestroy(green);
    Font2DDestroy(f);
}

} // namespace
