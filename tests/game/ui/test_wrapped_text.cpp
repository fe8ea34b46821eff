// Wrapped text: the line-breaking rule, links to another block's lines, and
// the caption that pages through its lines over a period.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "game/ui/wrapped_text.h"
#include "tests/game/ui/ui_fixture.h"

namespace {

using ui_test::UiTest;

std::vector<std::u16string> Lines(const WrappedText& text) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < text.LineCount(); ++i) out.emplace_back(text.LineAt(i));
    return out;
}

class WrappedTextTest : public UiTest {
protected:
    void SetUp() override {
        Start(800, 600);
        font = std::make_unique<Font>(game, "./data/images/fonts/msgfont", 0);
        ASSERT_NE(font->font, nullptr);
    }
    void TearDown() override {
        font.reset();
        UiTest::TearDown();
    }
    float W(const char16_t* text) { return font->MeasureText(text); }
    std::unique_ptr<Font> font;
};

TEST_F(WrappedTextTest, WrapWithinKeepsEveryLineInsideTheWidth) {
    struct Case {
        const char16_t* text;
        float width;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        {u"aa bb cc dd", W(u"aa bb"), {u"aa bb", u"cc dd"}},
        {u"aa bb cc dd", W(u"aa bb") - 1, {u"aa", u"bb", u"cc", u"dd"}},
        // Blanks at the breaks and the ends go; a word wider than a line is
        // cut where it stops fitting.
        {u"  aa   bb  ", std::max(W(u"aa"), W(u"bb")), {u"aa", u"bb"}},
        {u"abcdef gh", W(u"abc"), {u"abc", u"def", u"gh"}},
        // Non-ASCII text is measured and kept as it is.
        {u"Zo\u00eb caf\u00e9", W(u"Zo\u00eb caf\u00e9"), {u"Zo\u00eb caf\u00e9"}},
        {u"", 10, {}},
        // No width: one character a line.
        {u"ab", -1, {u"a", u"b"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::u16string> lines = WrapWithin(c.text, font.get(), c.width);
        EXPECT_EQ(lines, c.lines) << std::string(
            c.text, c.text + std::char_traits<char16_t>::length(c.text));
        for (const std::u16string& line : lines) {
            if (line.size() > 1) {
                EXPECT_LE(W(line.c_str()), c.width);
            }
        }
    }
}

TEST_F(WrappedTextTest, BreaksOnlyAfterALineOverruns) {
    ASSERT_GT(W(u"mmmm"), W(u"ii") + 1);
    ASSERT_GT(W(u"ii jj"), W(u"ii") + 1);
    struct Case {
        const char16_t* text;
        float width;
        std::vector<std::u16string> lines;
    };
    const Case cases[] = {
        // Narrower than the width: one line, the whole text.
        {u"hello there", W(u"hello there") + 1, {u"hello there"}},
        // The first word alone overruns: it stands alone; "ii jj" stays
        // together even though it is wider than the width too.
        {u"mmmm ii jj", W(u"ii") + 1, {u"mmmm", u"ii jj"}},
        // A line closes only once it is already wider than the width.
        {u"aa bb cc dd", W(u"aa bb") - 1, {u"aa bb", u"cc dd"}},
        // Exactly as wide as the width is not narrower: wrapped, still one line.
        {u"word", W(u"word"), {u"word"}},
        {u"", 10, {u""}},
    };
    for (const Case& c : cases) {
        WrappedText text;
        text.Wrap(c.text, font.get(), c.width);
        EXPECT_EQ(Lines(text), c.lines)
            << std::string(c.text, c.text + std::u16string(c.text).size());
    }
    // Wrapping again replaces the lines; a null text leaves none.
    WrappedText text;
    text.Wrap(u"aa bb cc", font.get(), W(u"aa") - 1);
    text.Wrap(nullptr, font.get(), 100);
    EXPECT_EQ(text.LineCount(), 0);
    EXPECT_EQ(text.LineAt(0), nullptr);
}

TEST_F(WrappedTextTest, LinkedBlocksReadTheChainEndAndFreeNothing) {
    WrappedText source, middle, outer;
    source.Wrap(u"mmmm ii jj", font.get(), W(u"ii") + 1);
    middle.Wrap(u"own lines", font.get(), 1000);
    middle.LinkTo(&source, nullptr, 0);
    EXPECT_TRUE(middle.lines.empty()); // its own lines dropped
    outer.LinkTo(&middle, nullptr, 0);
    EXPECT_EQ(outer.LineCount(), 2);
    EXPECT_EQ(outer.LineAt(1), source.LineAt(1)); // the very same line
    EXPECT_EQ(outer.LineAt(2), nullptr);
    outer.ClearLines();
    middle.ClearLines();
    EXPECT_EQ(outer.LineCount(), 0);
    EXPECT_EQ(Lines(source), (std::vector<std::u16string>{u"mmmm", u"ii jj"}));
}

TEST_F(WrappedTextTest, CaptionSharesThePeriodAndKeepsTheLastLine) {
    struct Case {
        int32_t count;
        float time;
        int32_t line;
    };
    const Case cases[] = {{3, 0.0f, 0},  {3, 1.3f, 0},  {3, 1.34f, 1}, {3, 2.6f, 1},  {3, 2.7f, 2},
                          {3, 60.0f, 2}, {1, 60.0f, 0}, {0, 1.0f, -1}, {2, 1.99f, 0}, {2, 2.0f, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(AnimatedCaption::LineShown(c.count, c.time, 4.0f), c.line)
            << c.count << " " << c.time;

    // Drawing advances the time by the frame time only with several lines.
    AnimatedCaption caption;
    caption.Init();
    caption.Load(game, "./data/images/panels/main/nav/message.png", nullptr);
    ASSERT_NE(caption.picture, nullptr);
    EXPECT_EQ(caption.Font(), game->mainFont);
    WrappedText three, one;
    three.Wrap(u"aa bb cc", font.get(), 1); // three lines
    ASSERT_EQ(three.LineCount(), 3);
    one.Wrap(u"aa", font.get(), 1000);
    caption.ShowText(&three);
    game->frameTime = 0.5f;
    Shot("caption", [&] {
        for (int i = 0; i < 3; ++i) caption.Draw(4.0f);
    });
    EXPECT_FLOAT_EQ(caption.time, 1.5f);
    caption.ShowText(&one);
    EXPECT_EQ(caption.time, 0.0f);
    Shot("caption_one", [&] { caption.Draw(4.0f); });
    EXPECT_EQ(caption.time, 0.0f);
    caption.ClearLines();
    EXPECT_EQ(three.LineCount(), 3);
    caption.ReleaseParts();
    EXPECT_EQ(caption.picture, nullptr);
}

} // namespace
