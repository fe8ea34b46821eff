// Fonts, buttons and tip areas on the real device: text placed by alignment
// (read back), clicks driven through the game's input words, tooltips, and
// tip regions read from a key picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/panel.h"
#include "app/framework/texttable.h"
#include "app/framework/tips.h"
#include "engine/tool/2d/brush.h"
#include "engine/tool/2d/font.h"
#include "tests/app/framework/ui_fixture.h"
#include "tests/engine/tool/2d/font_writer.h"

namespace {

// The expected values show how the hue is brought into range. A hue above 1 keeps its fraction, so
// 1.5 gives the cyan of 0.5 and 1.0 gives the red of 0. A negative hue counts as 0 and does not
// wrap, since -0.3 gives red.
TEST(HsvToRgb, HueTable) {
    const struct {
        float h;
        uint8_t r, g, b;
    } cases[] = {
        {0, 255, 0, 0},     {1.0f / 3, 0, 255, 0}, {1.5f, 0, 255, 255},
        {-0.3f, 255, 0, 0}, {1.0f, 255, 0, 0},     {2.0f / 3, 0, 0, 255},
    };
    for (const auto& c : cases) {
        // The start values 1, 2, 3 and 77 match no expected colour, so a channel that HsvToRgb
        // leaves alone can be told from one it sets.
        RGBA out{1, 2, 3, 77};
        HsvToRgb(c.h, 1, 1, &out);
        EXPECT_EQ(out.red, c.r) << c.h;
        EXPECT_NEAR(out.green, c.g, 1) << c.h;
        EXPECT_EQ(out.blue, c.b) << c.h;
        EXPECT_EQ(out.alpha, 77); // never written
    }
}

// A trailing "_s" in either case becomes "_i", and a run of them collapses, so "a_s_S" gives
// "a_i". The same letters inside a name ("1_save") or a folder ("my_stuff") stay. A name without
// the suffix gets "no" in front of the file name, behind its folder.
TEST(InactivePicture, NameTable) {
    const struct {
        const char* file;
        const char* inactive;
    } cases[] = {
        {"play_s.png", "play_i.png"},
        {"PLAY_S.png", "PLAY_i.png"},
        {"menu/play.png", "menu/noplay.png"},
        {"a_s_S.png", "a_i.png"},
        {"1_save_s.png", "1_save_i.png"},
        {"menu/1_save_s.png", "menu/1_save_i.png"},
        {"my_stuff/go_s.png", "my_stuff/go_i.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(InactivePictureName(c.file), c.inactive) << c.file;
}

// Font: 'A' a 16 x 32 white box (page1.bmp), 'B' half white, space blank.
class WidgetDevice : public UiDeviceTest {
protected:
    // Tests load this as "fonts/test", a relative name that resolves because the fixture has made
    // the temporary folder current. An ASSERT here returns only from the helper, so callers check
    // font.font themselves.
    void WriteFont() {
        std::filesystem::create_directories(dir.File("fonts"));
        ASSERT_TRUE(
            fontwriter::WritePicture(dir.File("fonts/page1.bmp"), 64, 32, fontwriter::Page1));
        // Each entry is a character code and its cell on the page: 65 ('A') takes columns 0 to 16,
        // 66 ('B') 16 to 32 and 32 (the space) 48 to 64.
        std::ofstream(dir.File("fonts/test.met")) << fontwriter::Metrics1(
            "page1.bmp", 8, {{"65", 0, 0, 16, 32}, {"66", 16, 0, 32, 32}, {"32", 48, 0, 64, 32}});
    }
    // White columns of window row y: first and last.
    std::pair<int, int> WhiteSpan(const std::vector<uint32_t>& pixels, int y) const {
        // Both stay -1 when the row has no white pixel, which the tooltip and tip tests read as
        // "nothing drawn". The last column is inclusive, so a width is last + 1 - first.
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x) {
            const uint32_t p = At(pixels, x, y);
            // Green and blue must both be above 0x80. That leaves out the 0x202020 background and
            // the pure green button pictures, whose blue is 0.
            if ((p & 0xFF) > 0x80 && (p >> 8 & 0xFF) > 0x80) {
                if (first < 0) first = x;
                last = x;
            }
        }
        return {first, last};
    }
    // Runs one frame of input. The button word is set once and then offered to the buttons in list
    // order, so a button that zeroes it hides the click from those after it.
    void ClickFrame(const std::vector<Button*>& buttons, int32_t left) {
        game.leftButton = left;
        for (Button* b : buttons) {
            const float point[2] = {game.mouseX, game.mouseY};
            b->hovered = b->HitTest(point);
            b->HandleClick();
        }
    }
    // Opaque green, 40 x 20. A button placed at (100, 100) covers columns 100 to 140 and, with
    // rows counted from the top of a 600 high window, rows 480 to 500. The tests therefore aim at
    // row 490.
    void WriteButtonPicture(const char* name) {
        WritePicture(name, std::vector<uint32_t>(40 * 20, 0xFF00FF00), 40, 20);
    }
};

// As the DrawText calls here and below show, the fourth argument turns the rainbow on, the fifth
// picks the alignment (0 start, 1 end, 2 centre), the sixth is the centre column, the seventh
// turns on interface scaling and the last is an optional box.
TEST_F(WidgetDevice, FontAlignsAtEndAndCentre) {
    WriteFont();
    Font font(&game, "fonts/test", 0);
    ASSERT_NE(font.font, nullptr);
    const float w = font.MeasureText(u"AAA");
    EXPECT_NEAR(w, 48, 0.01); // three 16-pixel boxes, in screen pixels
    Begin();
    font.DrawText(u"AAA", 400, 400, 0, 1, 0, 0, nullptr);    // ends at 400
    // The x of 9999 lies far outside the window, so the text can only appear at 300 if centring
    // ignores x.
    font.DrawText(u"AAA", 9999, 200, 0, 2, 300, 0, nullptr); // centred on 300
    font.DrawText(u"AAA", 100, 100, 0, 0, 0, 0, nullptr);    // starts at 100
    const auto pixels = End("font_align_800");
    // DrawText counts y upwards and the read-back rows run downwards. Text at y 400 is sampled 10
    // pixels up its 32 pixel box, at y 410, which is row 190. The three strings use different
    // heights so that each row crosses one string only.
    const auto ending = WhiteSpan(pixels, 600 - 410);
    EXPECT_NEAR(ending.second + 1, 400, 1);
    EXPECT_NEAR(ending.second + 1 - ending.first, w, 2);
    const auto centred = WhiteSpan(pixels, 600 - 210);
    EXPECT_NEAR((centred.first + centred.second + 1) * 0.5f, 300, 1);
    const auto starting = WhiteSpan(pixels, 600 - 110);
    EXPECT_NEAR(starting.first, 100, 1);
}

// The camera's view window left square on a 4:3 raster, as a camera has it
// before its first resize.
class WidgetDeviceSquareView : public WidgetDevice {
protected:
    // The base SetUp has to run first because it creates the camera and opens the toolkit. The
    // view window is then changed, and the camera is handed to the toolkit again so that it works
    // with the square view.
    void SetUp() override {
        WidgetDevice::SetUp();
        const Vector2 view{1.0f, 1.0f};
        CameraSetViewWindow(camera, &view);
        GState2DSetCamera(camera);
    }
};

// Glyph sizes must come from pixels and not from the view window's proportions: three letters stay
// 48 wide and one letter stays 16 x 32, although the view is square and the window is 4:3.
TEST_F(WidgetDeviceSquareView, LettersKeepTheirPixelSize) {
    WriteFont();
    Font font(&game, "fonts/test", 0);
    ASSERT_NE(font.font, nullptr);
    EXPECT_NEAR(font.MeasureText(u"AAA"), 48, 0.01);
    Begin();
    font.DrawText(u"AAA", 100, 100, 0, 0, 0, 0, nullptr);
    font.DrawText(u"A", 0, 300, 0, 2, 400, 0, nullptr);
    const auto pixels = End("font_square_view");
    const auto three = WhiteSpan(pixels, 600 - 110);
    EXPECT_NEAR(three.first, 100, 1);
    EXPECT_NEAR(three.second + 1 - three.first, 48, 2);
    const auto one = WhiteSpan(pixels, 600 - 310);
    EXPECT_NEAR(one.second + 1 - one.first, 16, 1);
    EXPECT_NEAR((one.first + one.second + 1) * 0.5f, 400, 1);
    int tall = 0;
    // Counts lit rows down a column 4 pixels inside the single 'A'. That letter is centred on 400,
    // so its columns run from about 392 to 408, clear of the other string at 100 to 148.
    for (int y = 0; y < height; ++y) tall += (At(pixels, one.first + 4, y) & 0xFF) > 0x80;
    EXPECT_NEAR(tall, 32, 2);
}

// Each rainbow DrawText moves the global hue on by 0.01, even for an empty string: two calls take
// 0.5 to 0.52. The brush has to end at full white, or the next text drawn with it would be tinted.
TEST_F(WidgetDevice, RainbowAdvancesAndLeavesTheBrushWhite) {
    WriteFont();
    Font font(&game, "fonts/test", 0);
    g_rainbowHue = 0.5f;
    Begin();
    font.DrawText(u"A", 100, 100, 1, 0, 0, 0, nullptr);
    font.DrawText(u"", 100, 100, 1, 0, 0, 0, nullptr);
    End("font_rainbow");
    EXPECT_NEAR(g_rainbowHue, 0.52f, 1e-5);
    for (float c : font.brush->lowColor) EXPECT_EQ(c, 255.0f);
    for (float c : font.brush->highColor) EXPECT_EQ(c, 255.0f);
    // One step from 0.995 reaches 1.005, which wraps to 0.005.
    g_rainbowHue = 0.995f;
    Begin();
    font.DrawText(u"A", 100, 100, 1, 0, 0, 0, nullptr);
    End("font_rainbow_wrap");
    EXPECT_NEAR(g_rainbowHue, 0.005f, 1e-4); // wraps at 1
    // The hue is a global that outlives the test, so it is put back for the tests that follow.
    g_rainbowHue = 0;
}

// When a box is given it alone places the text, so two very different start points must produce
// identical frames.
TEST_F(WidgetDevice, BoxIgnoresTheStartPoint) {
    WriteFont();
    Font font(&game, "fonts/test", 0);
    const float box[4] = {200, 300, 400, 100};
    Begin();
    font.DrawText(u"AB", 10, 10, 0, 0, 0, 0, box);
    const auto a = End("font_box_a");
    Begin();
    font.DrawText(u"AB", 500, 50, 0, 0, 0, 0, box);
    const auto b = End("font_box_b");
    EXPECT_EQ(a, b);
    int lit = 0;
    // Counts pixels that differ from the background. Without this, two empty frames would also
    // compare equal.
    for (uint32_t p : a) lit += (p & 0xFFFFFF) != 0x202020;
    EXPECT_GT(lit, 0);
}

// A font whose files don't exist leaves font.font null. Measuring then gives 0, and drawing, even
// with the rainbow on, has to return and let the frame finish.
TEST_F(WidgetDevice, MissingFontMeasuresNothing) {
    Font font(&game, "fonts/none", 0);
    EXPECT_EQ(font.font, nullptr);
    EXPECT_EQ(font.MeasureText(u"AAA"), 0);
    Begin();
    font.DrawText(u"AAA", 100, 100, 1, 0, 0, 0, nullptr);
    End("font_missing");
}

class WidgetDevice1024 : public WidgetDevice {
protected:
    // Calls Open directly in place of the base SetUp, which would open an 800 x 600 window. The
    // interface scale becomes 1024 * 0.00125 = 1.28 on both axes.
    void SetUp() override { Open(1024, 768); }
};

// With scaling on, positions are given for 800 x 600 and multiplied by 1.28: an end at 400 lands
// on 512 and a centre of 300 on 384. With scaling off, 400 means window column 400.
TEST_F(WidgetDevice1024, ScaledAlignmentsKeepTheirPlace) {
    WriteFont();
    Font font(&game, "fonts/test", 1);
    Begin();
    font.DrawText(u"AAA", 400, 400, 0, 1, 0, 1, nullptr);
    font.DrawText(u"AAA", 0, 200, 0, 2, 300, 1, nullptr);
    font.DrawText(u"AAA", 400, 100, 0, 1, 0, 0, nullptr); // unscaled: 1024 pixels
    const auto pixels = End("font_align_1024");
    // The sampled height is scaled like the text: 410 * 1.28 is 524.8, cut to 524, so the row is
    // 768 - 524 = 244.
    const auto ending = WhiteSpan(pixels, 768 - static_cast<int>(410 * 1.28f));
    EXPECT_NEAR(ending.second + 1, 400 * 1.28f, 2);
    const auto centred = WhiteSpan(pixels, 768 - static_cast<int>(210 * 1.28f));
    EXPECT_NEAR((centred.first + centred.second + 1) * 0.5f, 300 * 1.28f, 2);
    const auto unscaled = WhiteSpan(pixels, 768 - 110);
    EXPECT_NEAR(unscaled.second + 1, 400, 1);
    // The unscaled draw just before must leave the global scale as the fixture set it.
    EXPECT_FLOAT_EQ(g_uiScaleX, 1.28f);
}

// The handlers are plain functions that carry no state of their own, so they count in globals.
// Each test that uses a counter clears it first.
int g_fired = 0;
int g_released = 0;
void Fire(Button*) { ++g_fired; }
void Release(Button*) { ++g_released; }
int g_plays = 0;
// Takes the place of the game's sound hook and counts the calls. The returned count is never 0.
int32_t CountPlay(SoundSample*, int32_t) { return ++g_plays; }

// The left button word reads 1 on the press, 2 while held and 3 on the release. Only the release
// matters, and only its position: a press elsewhere still fires if the release is over the button.
TEST_F(WidgetDevice, PushButtonFiresOnReleaseOver) {
    WriteButtonPicture("ui/go_s.png");
    PushButton button(&game, "ui/go_s.png", 100, 100, Fire, nullptr, 0);
    EXPECT_EQ(button.inactive, nullptr); // no ui/go_i.png
    game.playSample = CountPlay;
    // Mouse y counts down from the top of the window and button y counts up from the bottom, hence
    // 600 - 110 for a point 10 pixels above the button's lower edge.
    const float over[2] = {110, 600 - 110}, away[2] = {500, 100};
    const struct {
        std::vector<std::pair<const float*, int32_t>> frames; // mouse, left state
        int fired;
    } cases[] = {
        {{{over, 3}}, 1},                       // press and release in one frame
        {{{over, 1}, {over, 2}, {away, 3}}, 0}, // released elsewhere
        {{{away, 1}, {away, 2}, {over, 3}}, 1}, // pressed elsewhere, released over
        {{{over, 1}, {over, 2}, {over, 2}}, 0}, // held
    };
    for (const auto& c : cases) {
        g_fired = g_plays = 0;
        for (const auto& [mouse, left] : c.frames) {
            game.mouseX = mouse[0];
            game.mouseY = mouse[1];
            ClickFrame({&button}, left);
            // A hovered button swallows the word on press and hold frames too, not just when it
            // fires. While the mouse is away the word is left alone, so nothing is checked then.
            if (button.hovered) {
                EXPECT_EQ(game.leftButton, 0); // consumed
            }
        }
        EXPECT_EQ(g_fired, c.fired);
        // The sound goes with the handler: one play for each time it fires, and none for a press
        // or a hold.
        EXPECT_EQ(g_plays, c.fired);
    }
    // A disabled button neither fires nor consumes, so the word stays 3 for whatever is asked
    // next.
    button.enabled = 0;
    g_fired = 0;
    game.mouseX = over[0];
    game.mouseY = over[1];
    ClickFrame({&button}, 3);
    EXPECT_EQ(g_fired, 0);
    EXPECT_EQ(game.leftButton, 3);
}

// The buttons cover columns 100 to 140 and 110 to 150, so column 120 is inside both. The first one
// zeroes the word, and the second, though hovered, sees no release. Its handler is Release so that
// the two can be told apart.
TEST_F(WidgetDevice, OverlappingButtonsTheFirstConsumes) {
    WriteButtonPicture("b.png");
    PushButton first(&game, "b.png", 100, 100, Fire, nullptr, 0);
    PushButton second(&game, "b.png", 110, 100, Release, nullptr, 0);
    g_fired = g_released = 0;
    game.mouseX = 120;
    game.mouseY = 490;
    ClickFrame({&first, &second}, 3);
    EXPECT_EQ(g_fired, 1);
    EXPECT_EQ(g_released, 0);
}

// Five frames of one long press flip the toggle once, call each handler once and clear the game's
// camera drag. A second press turns it off again.
TEST_F(WidgetDevice, ToggleFlipsOncePerPress) {
    WriteButtonPicture("t_s.png");
    WritePicture("t_i.png", std::vector<uint32_t>(40 * 20, 0xFF0000FF), 40, 20);
    ToggleButton toggle(&game, "t_s.png", 100, 100, Fire, nullptr, 0);
    // The inactive picture is found by name: t_i.png beside t_s.png.
    ASSERT_NE(toggle.inactive, nullptr);
    toggle.releaseHandler = Release;
    g_fired = g_released = 0;
    game.mouseX = 110;
    game.mouseY = 490;
    game.cameraDrag = 1;
    for (int32_t left : {1, 2, 2, 2, 3}) ClickFrame({&toggle}, left);
    EXPECT_EQ(toggle.on, 1);
    EXPECT_EQ(g_fired, 1);
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(game.cameraDrag, 0);
    for (int32_t left : {1, 3}) ClickFrame({&toggle}, left);
    EXPECT_EQ(toggle.on, 0);

    // Off: the inactive picture shows; hovered the button's own picture over it.
    Begin();
    // Both updates draw into the same frame. By the second the mouse has moved to column 700, off
    // the button, so the pixel read inside the button shows the blue inactive picture drawn last.
    toggle.Update(camera, 0, 0);
    game.mouseX = 700;
    toggle.Update(camera, 0, 0);
    const auto pixels = End("toggle_off");
    EXPECT_EQ(At(pixels, 120, 490), 0x0000FFu);
}

// The slider starts at (100, 100) and may travel from (50, 100) to (300, 100), so rangeX is 300 -
// 50. Its handler runs on the press and on each held frame, three times for 1, 2, 2.
TEST_F(WidgetDevice, SliderRunsEveryHeldFrameAndDragClamps) {
    WriteButtonPicture("knob.png");
    SliderButton slider(&game, "knob.png", 100, 100, 50, 100, 300, 100, Fire, nullptr, 0);
    EXPECT_EQ(slider.rangeX, 250);
    g_fired = 0;
    game.mouseX = 110;
    game.mouseY = 490;
    for (int32_t left : {1, 2, 2}) ClickFrame({&slider}, left);
    EXPECT_EQ(g_fired, 3);
    // Drag reads the same word and moves only while it is held, so HandleClick must leave it in
    // place.
    EXPECT_EQ(game.leftButton, 2); // not consumed
    game.mouseDX = 500;
    game.mouseDY = -40;
    // x goes from 100 to 600 and is clamped to 300. The lowest and highest y are both 100, so no
    // mouse movement can change y.
    slider.Drag();
    EXPECT_EQ(slider.x, 300);
    EXPECT_EQ(slider.y, 100);
    game.mouseDX = -1000;
    slider.Drag();
    EXPECT_EQ(slider.x, 50);
    game.leftButton = 0;
    game.mouseDX = 100;
    slider.Drag(); // only while held
    EXPECT_EQ(slider.x, 50);
}

// The tooltip appears once the mouse has been idle for more than 0.5. It starts 25 pixels right of
// the mouse. If it would pass column 800 it is flipped to end 15 pixels right of the mouse: at
// 760, 760 + 25 + 48 = 833 is too far, so it starts at 760 - 48 + 15 = 727.
TEST_F(WidgetDevice, TooltipAfterIdleFlipsLeftPast800) {
    WriteFont();
    WriteButtonPicture("tip.png");
    Font tooltipFont(&game, "fonts/test", 0);
    game.tooltipFont = &tooltipFont;
    PushButton button(&game, "tip.png", 700, 100, Fire, nullptr, 0);
    button.tooltip = u"AAA";
    const float w = tooltipFont.MeasureText(u"AAA");
    const struct {
        float mouseX, idle;
        int firstColumn; // -1: no tooltip
    } cases[] = {
        {760, 0.5f, -1},
        {760, 0.6f, static_cast<int>(std::lround(760 - w + 15))}, // flipped left
        {700, 1.0f, 725},
    };
    for (const auto& c : cases) {
        // Keeps the button under the mouse in each case, to match the hovered flag set by hand.
        button.x = c.mouseX - 10;
        button.hovered = 1;
        game.mouseX = c.mouseX;
        game.mouseY = 300;
        game.mouseIdleTime = c.idle;
        Begin();
        ButtonTooltip(&button, 0);
        const auto pixels = End("tooltip");
        EXPECT_NEAR(WhiteSpan(pixels, 300 - 10).first, c.firstColumn, 1) << c.mouseX;
    }
    // The game object outlives this local font, so the pointer is cleared before the font is
    // destroyed.
    game.tooltipFont = nullptr;
}

// A tooltip stands on a dark plate a few pixels larger than its glyphs, so
// its text keeps its contrast over any background, white included.
TEST_F(WidgetDevice, TooltipTextReadsOverAnyBackground) {
    WriteFont();
    WriteButtonPicture("tip.png");
    Font tooltipFont(&game, "fonts/test", 0);
    game.tooltipFont = &tooltipFont;
    PushButton button(&game, "tip.png", 90, 100, Fire, nullptr, 0);
    button.tooltip = u"A A";
    button.hovered = 1;
    game.mouseX = 100;
    game.mouseY = 300;
    game.mouseIdleTime = 1;
    // The glyph cells: the tooltip starts 25 pixels right of the mouse, on
    // the mouse's height.
    float box[4];
    ASSERT_TRUE(tooltipFont.TextBox(button.tooltip, 125, 300, 0, 0, box));
    // TextBox gives x, y, width and height with y upwards; these lines turn it into window rows. A
    // box at y 300 with height 32 spans rows 268 to 299, both included.
    const int left = static_cast<int>(std::lround(box[0]));
    const int top = 600 - static_cast<int>(std::lround(box[1] + box[3]));
    const int bottom = 600 - static_cast<int>(std::lround(box[1])) - 1;
    // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by
    // the eye's response to it.
    auto luminance = [](uint32_t p) {
        auto channel = [](uint32_t c) {
            const double v = c / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(p >> 16 & 0xFF) + 0.7152 * channel(p >> 8 & 0xFF) +
               0.0722 * channel(p & 0xFF);
    };
    // The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal
    // colours to 21 for black on white; the 7.0 asked for below is the standard's enhanced level.
    auto contrast = [&](uint32_t a, uint32_t b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    const RGBA backgrounds[] = {
        {255, 255, 255, 255}, {128, 128, 128, 255}, {0, 0, 0, 255}, {255, 230, 120, 255}};
    for (const RGBA& background : backgrounds) {
        // Does the work of Begin with the background of the case, since Begin clears to one set
        // colour. End still closes the frame.
        CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        ButtonTooltip(&button, 0);
        const auto pixels = End("tooltip_backing");
        const int middle = (top + bottom) / 2;
        const uint32_t text = At(pixels, left + 8, middle);     // inside the first 'A'
        const uint32_t space = At(pixels, left + 24, middle);   // the space between
        const uint32_t margin = At(pixels, left - 2, middle);   // the plate's edge
        const uint32_t above = At(pixels, left + 8, top - 2);   // over the glyphs
        const uint32_t outside = At(pixels, left - 10, middle); // past the plate
        SCOPED_TRACE(static_cast<int>(background.red));
        EXPECT_GE(contrast(text, space), 7.0);
        EXPECT_GE(contrast(text, margin), 7.0);
        EXPECT_GE(contrast(text, above), 7.0);
        // Packs the background as 0x00RRGGBB, the form At returns. The plate must not reach 10
        // pixels left of the text.
        EXPECT_EQ(outside, static_cast<uint32_t>(background.red) << 16 |
                               static_cast<uint32_t>(background.green) << 8 | background.blue);
    }
    game.tooltipFont = nullptr;
}

// Legend colours are read along the top row up to the first white pixel, and each one numbers a
// region. A region's box lies one pixel inside its area: red covers columns 20 to 29 and rows 30
// to 33, giving x 21, width 10 - 2 = 8 and height 4 - 2 = 2. Its y counts upwards from the
// picture's last row: 199 - 30 = 169.
TEST_F(WidgetDevice, TipsReadRegionsFromTheKeyPicture) {
    // 200 high: legend red, green, blue, yellow; green has no area; red
    // 10 x 4 at (20, 30); blue 1 x 5 at (100, 50); yellow 6 x 6 at (60, 80).
    std::vector<uint32_t> key(120 * 200, 0xFF000000);
    key[0] = 0xFFFF0000;
    key[1] = 0xFF00FF00;
    key[2] = 0xFF0000FF;
    key[3] = 0xFFFFFF00;
    key[4] = 0xFFFFFFFF;
    key[5] = 0xFFFF00FF; // past the white: not a legend colour
    for (int y = 30; y < 34; ++y)
        for (int x = 20; x < 30; ++x) key[y * 120 + x] = 0xFFFF0000;
    for (int y = 50; y < 55; ++y) key[y * 120 + 100] = 0xFF0000FF;
    for (int y = 80; y < 86; ++y)
        for (int x = 60; x < 66; ++x) key[y * 120 + x] = 0xFFFFFF00;
    WritePicture("panels/p_h.png", key, 120, 200);
    // The keys 1 to 4 follow the legend order. "BBB" belongs to green, which has no area, so no
    // region may end up with it.
    std::ofstream(dir.File("panels/p_h.txt")) << "[TIPS]\n1=AAA\n2=BBB\n3=BA\n4=ABA\n";

    LocalizedTextTable table;
    game.texts = &table;
    // The panel makes its tips from p_h.txt; its colour key has no buttons.
    WritePicture("panels/p.png", std::vector<uint32_t>(16 * 16, 0xFF404040), 16, 16);
    WritePicture("panels/p_p.png", std::vector<uint32_t>(16 * 16, 0xFFFFFFFF), 16, 16);
    Panel anchor(&game, "panels/p.png", 300, 100, nullptr, 0, 0, 0);
    ASSERT_NE(anchor.tips, nullptr);
    Tips& tips = *anchor.tips;
    EXPECT_EQ(g_tipsOwner, &game);
    ASSERT_NE(tips.regions, nullptr);
    ASSERT_EQ(tips.regions->count, 4);
    std::vector<TipRegion*> regions;
    // Walking from the tail through prev yields the regions in legend order, which the expected
    // table and the index check rely on.
    for (ListedObject* o = tips.regions->tail; o; o = o->prev)
        regions.push_back(static_cast<TipRegion*>(o));
    // Each region is filled by its own colour only, with its own key's text.
    const struct {
        float x, y, width, height;
        const char16_t* text;
    } expected[] = {
        {21, 169, 8, 2, u"AAA"},
        {-1, -1, -1, -1, nullptr}, // green has no area
        {101, 149, -1, 3, u"BA"},  // a one-pixel run keeps -1
        {61, 119, 4, 4, u"ABA"},
    };
    for (size_t i = 0; i < regions.size(); ++i) {
        const TipRegion& r = *regions[i];
        EXPECT_EQ(r.index, static_cast<int32_t>(i + 1));
        EXPECT_EQ(r.x, expected[i].x) << i;
        EXPECT_EQ(r.y, expected[i].y) << i;
        EXPECT_EQ(r.width, expected[i].width) << i;
        EXPECT_EQ(r.height, expected[i].height) << i;
        if (!expected[i].text) {
            EXPECT_EQ(r.text, nullptr) << i;
        } else {
            ASSERT_NE(r.text, nullptr) << i;
            EXPECT_EQ(std::u16string(r.text), expected[i].text) << i;
        }
    }
    // Ids go to the three regions that have an area and a text, so they run from 10000 to 10002
    // and green gets none.
    EXPECT_EQ(anchor.firstTipId, 10000u);
    EXPECT_EQ(anchor.lastTipId, 10002u);

    // Hovering: edges inclusive; the area's first column outside.
    WriteFont();
    Font tooltipFont(&game, "fonts/test", 0);
    game.tooltipFont = &tooltipFont;
    game.mouseIdleTime = 1;
    // Mouse positions are the panel's corner (300, 100) plus a region's box, with y turned over.
    // Red spans columns 321 to 329 and rows 331 to 333. Blue has width -1, so no column can fall
    // inside it.
    const struct {
        float mx, my;
        bool drawn;
    } cases[] = {
        {300 + 21, 600 - 100 - 169, true},
        {300 + 29, 600 - 100 - 169 + 2, true}, // right and bottom edges
        {300 + 20, 600 - 100 - 169, false},
        {300 + 101, 600 - 100 - 150, false}, // one pixel wide: no tip
        {300 + 63, 600 - 100 - 117, true},   // the fourth colour's area
    };
    for (const auto& c : cases) {
        game.mouseX = c.mx;
        game.mouseY = c.my;
        Begin();
        tips.DrawHoveredTip();
        const auto pixels = End("tips");
        // The text stands on the mouse's height, so a row 10 pixels above it crosses the glyphs.
        // Only whether something was drawn is compared, not where.
        EXPECT_EQ(WhiteSpan(pixels, static_cast<int>(c.my) - 10).first >= 0, c.drawn) << c.mx;
    }
    // The font and the text table are locals that the game object outlives, so both pointers are
    // cleared here.
    game.tooltipFont = nullptr;
    game.texts = nullptr;
}

} // namespace
