// The game's frame on the offscreen device: what is drawn in which order,
// the blend states around the highlight, and the game-over screen.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/baclump.h"
#include "game/mall/scenario.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/engine/tool/2d/font_writer.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/support/png_write.h"

namespace {

using play::PlayTest;

class RenderTest : public PlayTest {
protected:
    // The game-over texts in the test font's one letter.
    std::u16string TextOf(int id) const override {
        if (id == 83 || id == 84) return u"AAAA";
        if (id == 85) return u"AAA";
        if (id == 180) return u"AA";
        return T(id);
    }
    std::vector<uint32_t> Shot(const std::string& name) {
        game->Render();
        std::vector<uint32_t> pixels = ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
        return pixels;
    }
    uint32_t At(const std::vector<uint32_t>& p, int x, int y) const {
        return p.at(static_cast<size_t>(y) * kWidth + x) & 0xFFFFFF;
    }
    // First and last white column of window row y, or -1.
    std::pair<int, int> WhiteSpan(const std::vector<uint32_t>& p, int y) const {
        int first = -1, last = -1;
        for (int x = 0; x < kWidth; ++x) {
            if (At(p, x, y) == 0xFFFFFF) {
                if (first < 0) first = x;
                last = x;
            }
        }
        return {first, last};
    }
    // The rows (top first) that hold white pixels.
    std::vector<int> WhiteRows(const std::vector<uint32_t>& p) const {
        std::vector<int> rows;
        for (int y = 0; y < kHeight; ++y)
            if (WhiteSpan(p, y).first >= 0) rows.push_back(y);
        return rows;
    }
};

TEST_F(RenderTest, OrderAndBlendStates) {
    uintptr_t source = 0, destination = 0;
    panel->onDraw = [&] {
        calls.push_back("draw");
        RenderStateGet(10, &source);
        RenderStateGet(11, &destination);
    };
    play::FakePerson* star = Person();
    scene.lists[WorldSceneService::kCelebrities].Insert(star);
    Clump* highlight = ClumpCreate();
    game->selectionHighlight = highlight;
    Shot("play_order");
    const play::Calls want = {"scene", "damage1", "draw"};
    EXPECT_EQ(calls, want);
    EXPECT_EQ(source, 5u);
    EXPECT_EQ(destination, 6u);
    EXPECT_EQ(star->stars, 1);

    // No star while its celebrity is followed or out of the world.
    game->selectedCelebrity = star;
    game->cameraFollow = 1;
    Shot("play_follow");
    EXPECT_EQ(star->stars, 1);
    game->cameraFollow = 0;
    star->inWorld = false;
    Shot("play_star_away");
    EXPECT_EQ(star->stars, 1);
    game->selectionHighlight = nullptr;
    ClumpDestroy(highlight);
}

TEST_F(RenderTest, GameOverScreen) {
    ImageRegisterFileFormat("png", PngReadImage, nullptr);
    ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    std::filesystem::create_directories("data/images");
    // 400 x 200 red, shown at 160 x 80 on the 320 x 240 screen.
    ASSERT_TRUE(WriteTestPng("data/images/badluck.png",
                             std::vector<uint32_t>(400 * 200, 0xFFFF0000), 400, 200, true));
    ASSERT_TRUE(WriteTestPng("data/images/35pcblk.png",
                             std::vector<uint32_t>(800 * 600, 0x59000000), 800, 600, true));
    std::filesystem::create_directories("fonts");
    ASSERT_TRUE(fontwriter::WritePicture("fonts/page1.bmp", 64, 32, fontwriter::Page1));
    std::ofstream("fonts/test.met")
        << fontwriter::Metrics1("page1.bmp", 8, {{"65", 0, 0, 16, 32}, {"32", 48, 0, 64, 32}});
    game->bigFont = new Font(game, "fonts/test", 0);
    game->mainFont = new Font(game, "fonts/test", 0);
    g_backgroundColour[0] = 0;
    g_backgroundColour[1] = 0;
    g_backgroundColour[2] = 200;

    // Free play with cash -1 ends the game: dialogs, ticker and menus close.
    game->blocks.finance.startCapital = -1;
    panel->ticker.AddMessage(u"old", nullptr);
    game->UpdateFinances();
    ASSERT_EQ(game->gameOver, 1);
    EXPECT_EQ(game->timeScale, 0.0f);
    EXPECT_EQ(panel->ticker.messages.size(), 0u);
    const play::Calls closed = {"dialogs", "menus1", "unselect1"};
    EXPECT_EQ(calls, closed);
    ASSERT_NE(game->badLuckPicture, nullptr);
    ASSERT_NE(game->gameOverPicture, nullptr);
    EXPECT_FLOAT_EQ(game->badLuckPicture->x, 160.0f - game->badLuckPicture->width * 0.5f);

    const std::vector<uint32_t> p = Shot("game_over");
    // The 35 % black layer dims the background; the bad-luck picture sits
    // in the middle.
    const uint32_t dimmed = At(p, 5, 120);
    EXPECT_NEAR(static_cast<int>(dimmed & 0xFF), 130, 4);
    EXPECT_EQ(At(p, 160, 120) >> 16, At(p, 160, 120) >> 16 & 0xFF);
    EXPECT_GT(static_cast<int>(At(p, 160, 120) >> 16), 120);
    EXPECT_LT(static_cast<int>(At(p, 160, 120) & 0xFF), 10);
    EXPECT_GT(static_cast<int>(At(p, 160 + 70, 120) >> 16), 120);
    EXPECT_LT(static_cast<int>(At(p, 160 + 90, 120) >> 16), 10);

    // Three white lines of text centred on x = 160: "AAAA" (text 84) with its
    // baseline a quarter down, "AAA" (85) in its box a sixth up from the
    // bottom, "AA" (180) with its baseline a tenth up. Glyphs are 32 high
    // with 8 below the baseline.
    const struct {
        int row, letters;
    } lines[] = {{240 - 180 - 8, 4}, {240 - 40 - 16, 3}, {240 - 24 - 8, 2}};
    const auto span = [&](int y) { return WhiteSpan(p, y); };
    const int unit = (span(lines[0].row).second - span(lines[0].row).first + 1) / 4;
    EXPECT_GT(unit, 10);
    for (const auto& line : lines) {
        const auto s = span(line.row);
        ASSERT_GE(s.first, 0) << line.row;
        EXPECT_NEAR((s.first + s.second + 1) * 0.5, 160.0, 1.5) << line.row;
        EXPECT_NEAR(s.second - s.first + 1, unit * line.letters, 2) << line.row;
    }
    for (int y = 85; y < 155; ++y) EXPECT_EQ(span(y).first, -1) << y;
}

TEST_F(RenderTest, ScenarioResultScreens) {
    ImageRegisterFileFormat("png", PngReadImage, nullptr);
    ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    std::filesystem::create_directories("data/images/fonts");
    // 400 x 200 pictures shown at 160 x 80: green when won, red when lost.
    ASSERT_TRUE(WriteTestPng("data/images/congrats.png",
                             std::vector<uint32_t>(400 * 200, 0xFF00FF00), 400, 200, true));
    ASSERT_TRUE(WriteTestPng("data/images/badluck.png",
                             std::vector<uint32_t>(400 * 200, 0xFFFF0000), 400, 200, true));
    ASSERT_TRUE(WriteTestPng("data/images/35pcblk.png",
                             std::vector<uint32_t>(800 * 600, 0x59000000), 800, 600, true));
    ASSERT_TRUE(fontwriter::WritePicture("data/images/fonts/page1.bmp", 64, 32, fontwriter::Page1));
    std::ofstream("data/images/fonts/bigfont.met")
        << fontwriter::Metrics1("page1.bmp", 8, {{"65", 0, 0, 16, 32}, {"32", 48, 0, 64, 32}});
    game->mainFont = new Font(game, "data/images/fonts/bigfont", 0);
    g_backgroundColour[0] = 0;
    g_backgroundColour[1] = 0;
    g_backgroundColour[2] = 200;

    const struct {
        const char* name;
        bool won;
        uint32_t picture; // the middle pixel
        int reasonRow;    // -1: no reason line
    } cases[] = {{"scenario_won", true, 0x00FF00, -1},
                 {"scenario_lost", false, 0xFF0000, 240 - 40 - 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* scenario = new Scenario(game);
        scenario->armed = 1;
        scenario->minCash = 1000;
        scenario->targetCash = 5000;
        game->blocks.finance.cash = c.won ? 6000 : 10;
        game->scenarioRules = scenario;
        game->timeScale = 1.0f;
        const std::vector<uint32_t> before = Shot(std::string(c.name) + "_running");
        EXPECT_TRUE(WhiteRows(before).empty()) << "nothing drawn before the judge";
        scenario->Judge();
        ASSERT_EQ(scenario->ended, 1);
        EXPECT_EQ(game->timeScale, 0.0f);
        const std::vector<uint32_t> p = Shot(c.name);
        game->scenarioRules = nullptr;
        delete scenario;

        // The dimmed background, the result picture in the middle.
        EXPECT_NEAR(static_cast<int>(At(p, 5, 120) & 0xFF), 130, 4);
        EXPECT_EQ(At(p, 160, 120), c.picture);
        EXPECT_EQ(At(p, 160 + 70, 120), c.picture);
        EXPECT_LT(static_cast<int>(At(p, 160 + 90, 120) >> 8 & 0xFFFF), 10 * 257);
        // "AAAA" (text 83 or 84) a quarter down, the reason "AAA" (85) when
        // lost, "AA" (180) a tenth up; all centred on x = 160.
        const auto span = [&](int y) { return WhiteSpan(p, y); };
        const int unit = (span(240 - 180 - 8).second - span(240 - 180 - 8).first + 1) / 4;
        EXPECT_GT(unit, 10);
        struct Line {
            int row, letters;
        };
        std::vector<Line> lines = {{240 - 180 - 8, 4}, {240 - 24 - 8, 2}};
        if (c.reasonRow >= 0) lines.push_back({c.reasonRow, 3});
        for (const Line& line : lines) {
            const auto s = span(line.row);
            ASSERT_GE(s.first, 0) << line.row;
            EXPECT_NEAR((s.first + s.second + 1) * 0.5, 160.0, 1.5) << line.row;
            EXPECT_NEAR(s.second - s.first + 1, unit * line.letters, 2) << line.row;
        }
        // Won: nothing between the picture and the "AA" line.
        if (c.reasonRow < 0) {
            for (int y = 160; y < 240 - 24 - 32; ++y) EXPECT_EQ(span(y).first, -1) << y;
        }
    }
}

} // namespace
