// The game's application through the shell on generated data, driven by
// event scripts: the front end's free play into a game, a floor drag, a wall
// line, a second storey with stairs, then out to the front end through
// Escape and the exit box and on to the end. The input is scripted clicks, keys
// and drags through the window layer; the tools are chosen as the build menus
// choose them. A second run saves the mall through the option menu, leaves,
// loads it from the front end's load screen and compares the screen, then
// loads a copy naming another world. A third saves over its save in a
// folder it may not write and picks broken saves in the front end's load
// screen. Pictures of the mall are written and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/random.h"
#include "app/framework/viewcamera.h"
#include "app/shell/shell.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/tool/pick/pick.h"
#include "game/application/gameapp.h"
#include "game/application/statefader.h"
#include "game/application/testmode.h"
#include "game/mall/blocks.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/promotions.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/maintstaff.h"
#include "game/people/services.h"
#include "game/people/staff.h"
#include "game/ui/build_menus.h"
#include "game/ui/dialog_box.h"
#include "game/ui/file_browser.h"
#include "game/ui/finance_panel.h"
#include "game/ui/front_end.h"
#include "game/ui/main_panel.h"
#include "game/ui/mall_panel.h"
#include "game/ui/member_panels.h"
#include "game/ui/message_ticker.h"
#include "game/ui/nav_panel.h"
#include "game/ui/option_menus.h"
#include "game/ui/person_view.h"
#include "game/ui/scenario_info.h"
#include "game/ui/shop_panel.h"
#include "game/ui/shopper_panel.h"
#include "game/ui/shopper_stats_panel.h"
#include "game/ui/special_room_panel.h"
#include "game/ui/staff_panel.h"
#include "game/ui/staff_popup.h"
#include "platform/window/window.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/generated_data.h"
#include "tests/support/mall_tools.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int32_t kFrontEnd = 8, kPlaying = 16, kDemolish = 32, kCredits = 128;

struct Frame;
int PixelsDiffering(const Frame& x, const Frame& y);

int32_t CountOf(ObjectList* list) {
    int32_t n = 0;
    for (ListedObject* o = list ? list->head : nullptr; o; o = o->next) ++n;
    return n;
}

struct Frame {
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return pixels[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF;
    }
};

// One step: `act` runs once (it loads a script or chooses a tool), `check`
// after `frames` more frames.
struct Step {
    std::string name;
    int32_t frames;
    std::function<void()> act;
    std::function<void()> check;
    // The game state the step waits for, 0 for any.
    int32_t state = 0;
    // With it, the check waits past `frames` until it is true.
    std::function<bool()> until = nullptr;
};

class ScriptedApp : public VornGameApp {
public:
    ScriptedApp() : VornGameApp(800, 600) {}

    // The game's random numbers start from a fixed seed, not the clock.
    int32_t Start(void* window) override {
        const int32_t started = VornGameApp::Start(window);
        GameRandomSeed(1);
        return started;
    }

    int32_t ShowFrame(Camera* camera) override {
        ++frame;
        if (game && next < steps.size() && Ready()) {
            Step& s = steps[next];
            if (!acted) {
                acted = true;
                actedAt = frame;
                s.act();
            } else if (frame - actedAt >= s.frames && (!s.until || s.until())) {
                if (s.check) s.check();
                ++next;
                acted = false;
            }
        }
        return VornGameApp::ShowFrame(camera);
    }

    // A step starts on a settled screen only.
    bool Ready() const {
        if (acted) return true;
        const int32_t wanted = steps[next].state;
        if (wanted && game->state != wanted) return false;
        return game->fader && game->fader->Idle() && game->stateTime > 0.3f;
    }

    void Run(const std::string& script) {
        ASSERT_TRUE(PlatformEventScriptLoad(script.data(), script.size()))
            << PlatformEventScriptError();
    }

    // A left click at a client position.
    static std::string Click(float x, float y) {
        char s[160];
        std::snprintf(s, sizeof s,
                      "move %d %d\nframe 2\ndown 1 %d %d\nframe 2\nup 1 %d %d\nframe\n", int(x),
                      int(y), int(x), int(y), int(x), int(y));
        return s;
    }
    // The client position of a panel's button; false without it.
    bool ButtonAt(Panel* panel, ButtonHandler handler, float* x, float* y) {
        PushButton* b = panel ? panel->FindButton(handler) : nullptr;
        if (!b) return false;
        *x = panel->x + b->x + b->width * 0.5f;
        *y = float(game->screenHeight) - (panel->y + b->y + b->height * 0.5f);
        return true;
    }
    void ClickButton(Panel* panel, ButtonHandler handler, const char* what) {
        float x = 0, y = 0;
        if (!ButtonAt(panel, handler, &x, &y)) {
            ADD_FAILURE() << "no button: " << what;
            return;
        }
        Run(Click(x, y));
    }

    // The client position showing the middle of block `index` of the storey
    // in view (its position: the storey's floor draws the block centred
    // there), moved by `shift` on the ground, solved through the pick's own
    // pixel line.
    bool BlockOnScreen(int32_t index, float* px, float* py, Vector3 shift = {}) {
        MallMap* map = game->map;
        Camera* camera = game->ScreenCamera();
        if (!map || !map->viewFloor || !camera || !camera->colourRaster) return false;
        Vector3 target = map->viewFloor->BlockPosition(index, map->blockSize);
        target.x += shift.x;
        target.z += shift.z;
        return GroundPointOnScreen(camera, target, px, py);
    }
    // The client position of the middle of one wall face: block `index`'s
    // edge on `side`, half a wall up.
    bool WallFaceOnScreen(int32_t index, int32_t side, float* px, float* py) {
        return BlockAimOnScreen(game, index, side, px, py);
    }
    // The navigation bar's demolish button: the one no public handler names.
    bool BuildButtonAt(float* x, float* y) {
        Panel* nav = Main() ? Main()->navPanel : nullptr;
        const ButtonHandler known[] = {
            NavPanel::OnStoreyUp,   NavPanel::OnStoreyDown, NavPanel::OnRotateRight,
            NavPanel::OnRotateLeft, NavPanel::OnMessages,   NavPanel::OnPause,
            NavPanel::OnSpeed1,     NavPanel::OnSpeed2,     NavPanel::OnSpeed3};
        for (PanelChild* node = nav ? nav->children : nullptr; node; node = node->next) {
            if (!node->button || !node->button->handler) continue;
            if (std::find(std::begin(known), std::end(known), node->button->handler) !=
                std::end(known))
                continue;
            return ButtonAt(nav, node->button->handler, x, y);
        }
        return false;
    }
    // The client position of a point in the world.
    bool PointOnScreen(const Vector3& at, float* px, float* py) {
        Camera* camera = game->ScreenCamera();
        return camera && camera->colourRaster && GroundPointOnScreen(camera, at, px, py);
    }
    // True when no person's screen box (feet to head, a person's width
    // either side) holds the client position.
    bool ClearOfPeople(float x, float y) {
        WorldSceneService* scene = game->worldScene;
        for (auto kind : {WorldSceneService::kShoppers, WorldSceneService::kMaintenance,
                          WorldSceneService::kSecurity, WorldSceneService::kPersonnel,
                          WorldSceneService::kCriminals, WorldSceneService::kCelebrities}) {
            ObjectList* people = scene ? scene->People(kind) : nullptr;
            for (ListedObject* o = people ? people->head : nullptr; o; o = o->next) {
                auto* model = dynamic_cast<ModelObject*>(o);
                if (!model) continue;
                float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
                for (float up : {0.0f, 1.0f, 2.0f}) {
                    Vector3 at = *model->GetPosition();
                    at.y += up;
                    float px = 0, py = 0;
                    if (!PointOnScreen(at, &px, &py)) continue;
                    x0 = std::min(x0, px), y0 = std::min(y0, py);
                    x1 = std::max(x1, px), y1 = std::max(y1, py);
                }
                const float margin = 12.0f + 0.5f * (y1 - y0);
                if (x >= x0 - margin && x <= x1 + margin && y >= y0 - 8 && y <= y1 + 8)
                    return false;
            }
        }
        return true;
    }
    // A right click (button 3) at a client position.
    static std::string RightClick(float x, float y) {
        char s[160];
        std::snprintf(s, sizeof s,
                      "move %d %d\nframe 3\ndown 3 %d %d\nframe 2\nup 3 %d %d\nframe\n", int(x),
                      int(y), int(x), int(y), int(x), int(y));
        return s;
    }
    // A right click on the middle of one of the unit's blocks that no
    // person covers; false when every block is covered.
    bool RightClickUnit(MallUnit* unit) {
        MallFloor* view = game->map->viewFloor;
        for (uint32_t i = 0; unit && i < view->blocks.count; ++i) {
            MallBlock* b = view->blocks.blocks[i];
            float x = 0, y = 0;
            auto* on = b ? static_cast<MallObject*>(b->cell.link) : nullptr;
            auto* shop = b && b->cell.cellKind == cover::kShop ? dynamic_cast<Shop*>(on) : nullptr;
            if (!on || (on != unit && !(shop && shop->unit == unit)) ||
                !BlockOnScreen(b->cell.index, &x, &y) || !ClearOfPeople(x, y))
                continue;
            Run(RightClick(x, y));
            return true;
        }
        return false;
    }
    int32_t Index(int32_t column, int32_t row) const { return row * game->map->gridWidth + column; }
    MallBlock* Block(int32_t column, int32_t row) const {
        return game->map->viewFloor->blocks.BlockAt(Index(column, row));
    }
    // A press on one block, a drag to another and the release there; both
    // ends aim `shift` away from the blocks' middles.
    std::string Drag(int32_t c0, int32_t r0, int32_t c1, int32_t r1, Vector3 shift = {}) {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!BlockOnScreen(Index(c0, r0), &x0, &y0, shift) ||
            !BlockOnScreen(Index(c1, r1), &x1, &y1, shift)) {
            ADD_FAILURE() << "block off screen";
            return "frame\n";
        }
        char s[256];
        std::snprintf(s, sizeof s,
                      "move %d %d\nframe 3\ndown 1 %d %d\nframe 3\nmove %d %d\nframe 3\n"
                      "up 1 %d %d\nframe 3\n",
                      int(x0), int(y0), int(x0), int(y0), int(x1), int(y1), int(x1), int(y1));
        return s;
    }
    std::string ClickBlock(int32_t column, int32_t row) { return Drag(column, row, column, row); }
    // The wall tool lays the side of the block's quarter under the pointer:
    // aimed into the east quarter, a line of east pieces.
    static constexpr Vector3 kEastQuarter{1.5f, 0.0f, 0.0f};
    // A click in the middle of a block's cell.
    std::string ClickBlockCentre(int32_t column, int32_t row) {
        float x = 0, y = 0;
        if (!BlockOnScreen(Index(column, row), &x, &y)) {
            ADD_FAILURE() << "block off screen";
            return "frame\n";
        }
        return Click(x, y);
    }

    Frame Grab(const std::string& name) {
        Frame f;
        f.pixels = D3D8ReadBackBuffer(&f.w, &f.h);
        WriteTestPng((outputDir + "/program_build_" + name + ".png").c_str(), f.pixels, f.w, f.h);
        return f;
    }

    MainPanel* Main() const {
        return game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    }
    LoadSaveScreen* Screen() const {
        MainPanel* main = Main();
        return main && main->fileBrowser ? main->fileBrowser->screen : nullptr;
    }
    // Letters and digits typed: each a key press with its character.
    static std::string Type(const std::string& text) {
        static const char* kRows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
        static const int kFirst[] = {0x02, 0x10, 0x1E, 0x2C};
        std::string script;
        for (char c : text) {
            int code = 0;
            for (int r = 0; r < 4 && !code; ++r)
                if (const char* at = std::strchr(kRows[r], c))
                    code = kFirst[r] + int(at - kRows[r]);
            char line[96];
            std::snprintf(line, sizeof line,
                          "key down 0x%02X\ntext %c\nframe\nkey up 0x%02X\nframe\n", code, c, code);
            script += line;
        }
        return script;
    }
    // A click on the listed saved game of that name.
    void ClickRow(const std::u16string& name) {
        LoadSaveScreen* screen = Screen();
        ASSERT_NE(screen, nullptr);
        int32_t row = 0;
        DirectoryEntry* e = screen->firstVisible;
        for (; e && e->name != name; e = e->next) ++row;
        ASSERT_TRUE(e && row < screen->visibleRows) << "not listed";
        const LoadSaveLayout& l = screen->layout;
        const float x = l.panelX + l.listX + 10.0f;
        const float y = float(game->screenHeight) - l.panelY - l.listY +
                        (float(row) - 0.5f) * screen->RowHeight();
        Run(Click(x, y));
    }

    // Out of a game: Escape (after `first`; with `boxed` the exit box is
    // then checked for) and the box's OK.
    void PushExit(const char* name, std::function<void()> first = nullptr, bool boxed = true) {
        steps.push_back(
            {name, 16,
             [this, first] {
                 if (first) first();
                 Run(kEscape);
             },
             boxed ? std::function<void()>([this] { EXPECT_NE(Main()->dialogBox, nullptr); })
                   : nullptr});
        steps.push_back({"confirm exit", 16,
                         [this] { ClickButton(Main()->dialogBox, DialogBox::OnOk, "ok"); },
                         nullptr});
    }
    // The last step: Escape on the front end (after `first`) ends the program.
    void PushQuit(const char* name = "quit", std::function<void()> first = nullptr) {
        steps.push_back({name, 4,
                         [this, first] {
                             if (first) first();
                             Run(kEscape);
                         },
                         nullptr, kFrontEnd});
    }
    // The program ended cleanly with every step played.
    void ExpectEveryStep(int result) const {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(next, steps.size())
            << "stopped at " << (next < steps.size() ? steps[next].name : "");
    }
    static constexpr const char* kEscape = "key down 0x01\nframe\nkey up 0x01\nframe\n";

    std::vector<Step> steps;
    size_t next = 0;
    bool acted = false;
    int64_t frame = 0, actedAt = 0;
    std::string outputDir;
};

// The generated data in a temporary folder made current and a scripted
// application on it; Run plays the steps and returns to the folder before.
struct GeneratedRun {
    GeneratedRun() {
        CopyGeneratedData(dir.Path());
        std::filesystem::current_path(dir.Path());
        app = new ScriptedApp;
        g_app = app;
        app->outputDir = outputDir;
    }
    int Run(int32_t frames) {
        ShellOptions options;
        options.hidden = true;
        // Every frame lasts 1/30 s on the loop's clock, however fast the
        // machine runs: the people walk the same way on every run.
        options.fixedStep = 1.0f / 30.0f;
        // A step that never comes true ends the run instead of hanging it.
        options.frames = frames;
        const int result = ShellRun(app, options);
        PlatformEventScriptClear();
        std::filesystem::current_path(previous);
        return result;
    }
    const std::string outputDir = std::filesystem::current_path().string();
    const std::filesystem::path previous = std::filesystem::current_path();
    TempDir dir;
    ScriptedApp* app = nullptr;
};

TEST(ProgramBuild, FreePlayBuildAndBackToTheFrontEnd) {
    GeneratedRun run;
    ScriptedApp& a = *run.app;
    // The patch: columns c0..c0+7, rows r0..r0+7 around the middle of the grid.
    int32_t c0 = 0, r0 = 0;
    int32_t cashBefore = 0, storeysBefore = 0;
    Frame bare, floored, walled;
    bool reachedGame = false, leftToFrontEnd = false;

    auto& steps = a.steps;
    steps.push_back({"free play", 10,
                     [&] {
                         auto* front = dynamic_cast<FrontEnd*>(a.game->frontEnd);
                         ASSERT_NE(front, nullptr);
                         ASSERT_EQ(a.game->state, kFrontEnd);
                         a.ClickButton(front->mainMenu, FrontEnd::OnFreePlay, "free play");
                     },
                     [&] {
                         auto* front = dynamic_cast<FrontEnd*>(a.game->frontEnd);
                         EXPECT_TRUE(front->freePlayScreen && front->freePlayScreen->visible);
                     },
                     kFrontEnd});
    steps.push_back({"start", 10,
                     [&] {
                         auto* front = dynamic_cast<FrontEnd*>(a.game->frontEnd);
                         a.ClickButton(front->freePlayScreen, FrontEnd::OnFreePlayStart, "start");
                     },
                     nullptr});
    // Waits for the game (the step before it starts only when settled).
    steps.push_back({"in the game", 16,
                     [&] {
                         reachedGame = a.game->state == kPlaying && a.game->map;
                         ASSERT_TRUE(reachedGame) << a.game->state;
                         MallMap* map = a.game->map;
                         c0 = map->gridWidth / 2 - 4;
                         r0 = map->gridDepth / 2 - 4;
                         storeysBefore = CountOf(&map->storeys);
                         bare = a.Grab("bare");
                         // The floor tool as the floor list chooses it.
                         map->SetToolMode(1);
                         cashBefore = a.game->blocks.finance.cash;
                         a.Run(a.Drag(c0, r0, c0 + 7, r0 + 7));
                     },
                     [&] {
                         MallMap* map = a.game->map;
                         for (int32_t r = r0; r < r0 + 8; ++r)
                             for (int32_t c = c0; c < c0 + 8; ++c) {
                                 MallBlock* b = a.Block(c, r);
                                 ASSERT_NE(b, nullptr);
                                 EXPECT_NE(b->floorMaterial, nullptr) << c << "," << r;
                             }
                         EXPECT_LT(a.game->blocks.finance.cash, cashBefore);
                         EXPECT_EQ(map->toolMode, 1);
                         floored = a.Grab("floor");
                     },
                     kPlaying});
    // A press on a block just inside the grid's edge shows green; moved onto
    // the outer ring beyond it the range turns red, and the release there
    // lays and charges nothing.
    int32_t ringCash = 0, ringBlock = -1, insideBlock = -1;
    float ringX = 0, ringY = 0;
    Material* insideFloor = nullptr;
    Material* ringFloor = nullptr;
    // Highlight pixels in a box round a client point, clear of the base menu.
    auto highlightPixels = [&](const Frame& f, float px, float py, bool red) {
        int32_t n = 0;
        for (int y = int(py) - 24; y < int(py) + 24; ++y)
            for (int x = std::max(int(px) - 24, 120); x < int(px) + 24; ++x) {
                const uint32_t p = f.At(x, y);
                const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
                if (red ? r > g + 60 && r > b + 60 : g > r + 60 && g > b + 60) ++n;
            }
        return n;
    };
    steps.push_back(
        {"press by the ring", 6,
         [&] {
             MallMap* map = a.game->map;
             ASSERT_EQ(map->toolMode, 1);
             const int32_t w = map->gridWidth, d = map->gridDepth;
             // The ring block nearest the camera (lowest on the
             // screen) clear of the base menu and the screen's
             // edges, near ties going to the east ring, with its
             // inside neighbour.
             ringY = -1.0f;
             const struct {
                 int32_t column, row, dc, dr;
             } kEdges[] = {{w - 1, -1, -1, 0}, {0, -1, 1, 0}, {-1, 0, 0, 1}, {-1, d - 1, 0, -1}};
             for (const auto& e : kEdges) {
                 for (int32_t k = 1; k + 1 < (e.column < 0 ? w : d); ++k) {
                     const int32_t c = e.column < 0 ? k : e.column;
                     const int32_t r = e.row < 0 ? k : e.row;
                     float x = 0, y = 0;
                     if (a.BlockOnScreen(a.Index(c, r), &x, &y) && x > 200 && x < 760 && y > 40 &&
                         y < 460 && y > ringY + 20) {
                         ringBlock = a.Index(c, r);
                         insideBlock = a.Index(c + e.dc, r + e.dr);
                         ringX = x;
                         ringY = y;
                     }
                 }
             }
             ASSERT_GE(ringBlock, 0) << "no ring block on the screen";
             MallFloor* view = map->viewFloor;
             insideFloor = view->blocks.BlockAt(insideBlock)->floorMaterial;
             ringFloor = view->blocks.BlockAt(ringBlock)->floorMaterial;
             ringCash = a.game->blocks.finance.cash;
             float x = 0, y = 0;
             ASSERT_TRUE(a.BlockOnScreen(insideBlock, &x, &y));
             char s[96];
             std::snprintf(s, sizeof s, "move %d %d\nframe 3\ndown 1 %d %d\nframe 3\n", int(x),
                           int(y), int(x), int(y));
             a.Run(s);
         },
         [&] {
             MallMap* map = a.game->map;
             EXPECT_EQ(map->cursorState, 2);
             ASSERT_NE(map->startBlock, nullptr);
             EXPECT_EQ(map->startBlock->cell.index, insideBlock);
             float x = 0, y = 0;
             ASSERT_TRUE(a.BlockOnScreen(insideBlock, &x, &y));
             const Frame f = a.Grab("ring_press");
             EXPECT_GT(highlightPixels(f, x, y, false), 20);
             EXPECT_EQ(highlightPixels(f, x, y, true), 0);
         }});
    steps.push_back({"drag onto the ring", 6,
                     [&] {
                         char s[64];
                         std::snprintf(s, sizeof s, "move %d %d\nframe 3\n", int(ringX),
                                       int(ringY));
                         a.Run(s);
                     },
                     [&] {
                         MallMap* map = a.game->map;
                         EXPECT_EQ(map->cursorState, 1);
                         ASSERT_NE(map->endBlock, nullptr);
                         EXPECT_EQ(map->endBlock->cell.index, ringBlock);
                         const Frame f = a.Grab("ring_drag");
                         EXPECT_GT(highlightPixels(f, ringX, ringY, true), 20);
                         EXPECT_EQ(highlightPixels(f, ringX, ringY, false), 0);
                     }});
    steps.push_back(
        {"release on the ring", 6,
         [&] {
             char s[64];
             std::snprintf(s, sizeof s, "up 1 %d %d\nframe 3\n", int(ringX), int(ringY));
             a.Run(s);
         },
         [&] {
             MallMap* map = a.game->map;
             EXPECT_EQ(a.game->blocks.finance.cash, ringCash);
             EXPECT_EQ(map->viewFloor->blocks.BlockAt(insideBlock)->floorMaterial, insideFloor);
             EXPECT_EQ(map->viewFloor->blocks.BlockAt(ringBlock)->floorMaterial, ringFloor);
             EXPECT_EQ(map->toolMode, 1);
         }});
    steps.push_back({"walls", 16,
                     [&] {
                         a.game->map->SetToolMode(2);
                         a.Run(a.Drag(c0, r0 + 1, c0 + 7, r0 + 1, ScriptedApp::kEastQuarter));
                     },
                     [&] {
                         MallBlock* mid = a.Block(c0 + 3, r0 + 1);
                         EXPECT_GT(mid->cell.flags & block_bits::kWalls, 0);
                         walled = a.Grab("walls");
                     }});
    // A second storey through the navigation bar and its box, back down.
    steps.push_back({"storey up", 10,
                     [&] {
                         a.game->map->SetToolMode(0);
                         a.ClickButton(a.Main()->navPanel, NavPanel::OnStoreyUp, "storey up");
                     },
                     [&] { EXPECT_NE(a.Main()->dialogBox, nullptr); }});
    steps.push_back({"confirm storey", 10,
                     [&] { a.ClickButton(a.Main()->dialogBox, DialogBox::OnOk, "ok"); },
                     [&] {
                         EXPECT_EQ(CountOf(&a.game->map->storeys), storeysBefore + 1);
                         EXPECT_EQ(a.game->map->viewFloor->storeyNumber, 1);
                     }});
    steps.push_back({"storey down", 10,
                     [&] { a.ClickButton(a.Main()->navPanel, NavPanel::OnStoreyDown, "down"); },
                     [&] { EXPECT_EQ(a.game->map->viewFloor->storeyNumber, 0); }});
    steps.push_back({"stairs", 16,
                     [&] {
                         ModelObject* stairs = a.game->FindObjectType("stairs/stairs.dff");
                         ASSERT_NE(stairs, nullptr);
                         a.game->placementPrototype = static_cast<MallObject*>(stairs);
                         a.game->map->SetToolMode(16);
                         a.Run(a.ClickBlock(c0 + 3, r0 + 4));
                     },
                     [&] {
                         MallMap* map = a.game->map;
                         MallFloor* upper = map->StoreyAbove(map->viewFloor);
                         ASSERT_NE(upper, nullptr);
                         EXPECT_GT(CountOf(&map->viewFloor->objects), 0);
                         EXPECT_GT(CountOf(&upper->objects), 0);
                     }});
    // Demolish mode from the navigation bar; a click on the face of one
    // inside wall piece takes down that piece alone.
    std::vector<int32_t> wallsBefore;
    int32_t wallSide = 0;
    Frame beforeDemolish;
    auto patchWalls = [&] {
        std::vector<int32_t> bits;
        for (int32_t r = r0; r < r0 + 8; ++r)
            for (int32_t c = c0; c < c0 + 8; ++c) {
                MallBlock* b = a.Block(c, r);
                bits.push_back(b && b->cell.flags >= 0 ? b->cell.flags & block_bits::kWalls : -1);
            }
        return bits;
    };
    steps.push_back({"demolish mode", 10,
                     [&] {
                         a.game->map->SetToolMode(0);
                         float x = 0, y = 0;
                         ASSERT_TRUE(a.BuildButtonAt(&x, &y));
                         a.Run(a.Click(x, y));
                     },
                     [&] {
                         EXPECT_EQ(a.game->state, kDemolish);
                         EXPECT_EQ(a.game->map->toolMode, 1);
                         wallsBefore = patchWalls();
                         beforeDemolish = a.Grab("before_demolish");
                     }});
    steps.push_back({"demolish a wall", 16,
                     [&] {
                         const int32_t mid = wallsBefore[8 + 3];
                         ASSERT_GT(mid, 0);
                         wallSide = mid & -mid;
                         float x = 0, y = 0;
                         ASSERT_TRUE(a.WallFaceOnScreen(a.Index(c0 + 3, r0 + 1), wallSide, &x, &y));
                         a.Run(a.Click(x, y));
                     },
                     [&] {
                         // The piece between the clicked block and the one it
                         // faces: each loses that side, nothing else changes.
                         std::vector<int32_t> expected = wallsBefore;
                         const struct {
                             int32_t side, dc, dr, opposite;
                         } kFacing[] = {{block_bits::kNorth, 1, 0, block_bits::kSouth},
                                        {block_bits::kSouth, -1, 0, block_bits::kNorth},
                                        {block_bits::kEast, 0, 1, block_bits::kWest},
                                        {block_bits::kWest, 0, -1, block_bits::kEast}};
                         expected[8 + 3] &= ~wallSide;
                         for (const auto& f : kFacing)
                             if (f.side == wallSide)
                                 expected[(1 + f.dr) * 8 + 3 + f.dc] &= ~f.opposite;
                         EXPECT_EQ(patchWalls(), expected);
                         for (int32_t r = r0; r < r0 + 8; ++r)
                             for (int32_t c = c0; c < c0 + 8; ++c)
                                 EXPECT_NE(a.Block(c, r)->floorMaterial, nullptr) << c << "," << r;
                         EXPECT_EQ(a.game->state, kDemolish);
                         const Frame demolished = a.Grab("demolished");
                         EXPECT_GT(PixelsDiffering(beforeDemolish, demolished), 200);
                     }});
    steps.push_back({"back to play", 10, [&] { a.Main()->CloseMenus(1); },
                     [&] { EXPECT_EQ(a.game->state, kPlaying); }});
    // A maintenance worker hired with the staff panel's buttons and placed
    // with a click in the middle of a free floored block (the stairs stand
    // on columns c0 + 4 to c0 + 7 of rows r0 + 5 and r0 + 6).
    StaffMember* hiredType = nullptr;
    StaffService* hired = nullptr;
    int32_t hiredBefore = 0, listedBefore = 0;
    Frame staffed;
    auto maintenance = [&] { return a.game->worldScene->People(WorldSceneService::kMaintenance); };
    steps.push_back({"staff kind", 10,
                     [&] {
                         a.game->map->SetToolMode(0);
                         a.Main()->staffPanel->Open();
                         a.ClickButton(a.Main()->staffPanel, StaffPanel::OnMaintenance, "maint");
                     },
                     [&] {
                         StaffPanel* panel = a.Main()->staffPanel;
                         EXPECT_EQ(panel->kind, 1);
                         hiredType = panel->previewedType;
                         ASSERT_NE(hiredType, nullptr);
                         hiredBefore = hiredType->hiredCount;
                         listedBefore = CountOf(maintenance());
                     }});
    steps.push_back({"hire", 10,
                     [&] { a.ClickButton(a.Main()->staffPanel, StaffPanel::OnHire, "hire"); },
                     [&] {
                         hired = a.game->personBeingPlaced;
                         EXPECT_NE(hired, nullptr);
                         EXPECT_EQ(a.game->map->toolMode, 32);
                         EXPECT_FALSE(a.Main()->staffPanel->visible);
                     }});
    steps.push_back({"place staff", 16, [&] { a.Run(a.ClickBlockCentre(c0 + 2, r0 + 3)); },
                     [&] {
                         ASSERT_NE(hired, nullptr);
                         ASSERT_NE(hiredType, nullptr);
                         EXPECT_EQ(a.game->personBeingPlaced, nullptr);
                         EXPECT_EQ(CountOf(maintenance()), listedBefore + 1);
                         auto* member = dynamic_cast<ListedObject*>(hired);
                         EXPECT_TRUE(member && member->List() == maintenance());
                         EXPECT_EQ(hired->Storey(), a.game->map->viewFloor);
                         EXPECT_EQ(hired->BlockIndex(), a.Index(c0 + 2, r0 + 3));
                         EXPECT_EQ(hiredType->hiredCount, hiredBefore + 1);
                         EXPECT_EQ(a.game->map->toolMode, 0);
                         staffed = a.Grab("staff");
                     }});
    // Selected, the worker's pop-up shows and its work area turns cyan;
    // the pop-up's close button ends the selection.
    steps.push_back({"staff pop-up", 10, [&] { a.game->selectedStaff = hired; },
                     [&] {
                         StaffPopup* popup = a.Main()->staffPopup;
                         EXPECT_TRUE(popup->visible);
                         EXPECT_NE(popup->portrait, nullptr);
                         const Frame shown = a.Grab("staff_popup");
                         int cyan = 0;
                         for (int y = 0; y < shown.h; ++y)
                             for (int x = 0; x < int(popup->x); ++x) {
                                 const uint32_t p = shown.At(x, y), q = staffed.At(x, y);
                                 // Green and blue up, red down (either byte order).
                                 const int d0 = int((p >> 16) & 0xFF) - int((q >> 16) & 0xFF);
                                 const int dg = int((p >> 8) & 0xFF) - int((q >> 8) & 0xFF);
                                 const int d2 = int(p & 0xFF) - int(q & 0xFF);
                                 cyan += dg > 4 && std::max(d0, d2) > 4 && std::min(d0, d2) < 0;
                             }
                         EXPECT_GT(cyan, 500);
                     }});
    steps.push_back({"close pop-up", 10,
                     [&] { a.ClickButton(a.Main()->staffPopup, StaffPopup::OnClose, "close"); },
                     [&] {
                         EXPECT_EQ(a.game->selectedStaff, nullptr);
                         EXPECT_FALSE(a.Main()->staffPopup->visible);
                     }});
    // A unit placed with the unit tool, then a right click on it selects it.
    MallUnit* placedUnit = nullptr;
    steps.push_back({"unit", 16,
                     [&] {
                         MallObject* smallest = SmallestUnitType(a.game);
                         ASSERT_NE(smallest, nullptr);
                         a.game->placementPrototype = smallest;
                         a.game->map->SetToolMode(4);
                         ASSERT_EQ(a.game->map->toolMode, 4);
                         a.Run(a.ClickBlock(c0 + 6, r0 + 6));
                     },
                     [&] {
                         a.Grab("unit");
                         MallFloor* view = a.game->map->viewFloor;
                         ASSERT_EQ(CountOf(&view->units), 1);
                         placedUnit = dynamic_cast<MallUnit*>(view->units.head);
                         a.game->map->SetToolMode(0);
                         a.game->selectedUnit = nullptr;
                     }});
    // A shop let in it, as the map reader lets one (without a shop the shop
    // panel drops the unit's selection again on its next update).
    steps.push_back({"shop", 4,
                     [&] {
                         ASSERT_NE(placedUnit, nullptr);
                         auto* shop = dynamic_cast<Shop*>(a.game->FindShopType("burger1"));
                         ASSERT_NE(shop, nullptr);
                         EXPECT_NE(placedUnit->AddShop(shop, 1), nullptr);
                     },
                     [&] {
                         a.game->selectedUnit = nullptr;
                         a.game->selectedPlace = nullptr;
                     }});
    // Paused from the navigation bar (the worker stands still), a right
    // click on a block of the unit no person covers selects it.
    steps.push_back({"pause", 10,
                     [&] { a.ClickButton(a.Main()->navPanel, NavPanel::OnPause, "pause"); },
                     [&] { EXPECT_EQ(a.game->timeScale, 0.0f); }});
    steps.push_back({"right click on the unit", 10,
                     [&] { ASSERT_TRUE(a.RightClickUnit(placedUnit)) << "the unit is covered"; },
                     [&] {
                         ASSERT_NE(placedUnit, nullptr);
                         EXPECT_EQ(a.game->selectedUnit, placedUnit);
                         EXPECT_NE(a.game->selectedPlace, nullptr);
                         EXPECT_EQ(a.game->map->toolMode, 0);
                         a.Grab("unit_selected");
                     }});
    steps.push_back({"speed 1", 10,
                     [&] {
                         a.game->selectedUnit = nullptr;
                         a.game->selectedPlace = nullptr;
                         a.ClickButton(a.Main()->navPanel, NavPanel::OnSpeed1, "speed 1");
                     },
                     [&] { EXPECT_GT(a.game->timeScale, 0.0f); }});
    // Out through Escape and the exit box's OK.
    a.PushExit("escape", [&] { a.game->map->SetToolMode(0); });
    a.PushQuit("front end, quit",
               [&] { leftToFrontEnd = a.game->state == kFrontEnd && !a.game->map; });

    a.ExpectEveryStep(run.Run(20000));
    EXPECT_TRUE(reachedGame);
    EXPECT_TRUE(leftToFrontEnd);
    // The walls changed the picture where they stand, and the view is no blank.
    auto changed = [](const Frame& x, const Frame& y) {
        int n = 0;
        for (size_t i = 0; i < x.pixels.size() && i < y.pixels.size(); ++i)
            n += (x.pixels[i] & 0xFFFFFF) != (y.pixels[i] & 0xFFFFFF);
        return n;
    };
    EXPECT_GT(changed(bare, floored), 2000);
    EXPECT_GT(changed(floored, walled), 200);
    DeleteApplication();
}

// The screen split into 40 x 40 pixel regions: how many regions' mean
// colours differ by more than `tolerance` on some channel.
int RegionsDiffering(const Frame& x, const Frame& y, int tolerance) {
    int differing = 0;
    for (int ry = 0; ry + 40 <= x.h; ry += 40)
        for (int rx = 0; rx + 40 <= x.w; rx += 40) {
            long sum[2][3] = {};
            for (int py = ry; py < ry + 40; ++py)
                for (int px = rx; px < rx + 40; ++px)
                    for (int c = 0; c < 3; ++c) {
                        sum[0][c] += (x.At(px, py) >> (8 * c)) & 0xFF;
                        sum[1][c] += (y.At(px, py) >> (8 * c)) & 0xFF;
                    }
            bool differs = false;
            for (int c = 0; c < 3; ++c)
                differs |= std::labs(sum[0][c] - sum[1][c]) / 1600 > tolerance;
            differing += differs;
        }
    return differing;
}

int PixelsDiffering(const Frame& x, const Frame& y) {
    int n = 0;
    for (size_t i = 0; i < x.pixels.size() && i < y.pixels.size(); ++i)
        n += (x.pixels[i] & 0xFFFFFF) != (y.pixels[i] & 0xFFFFFF);
    return n;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A mall built in free play, saved through the option menu under a typed
// name, the game left to the front end and the save loaded from the free-play
// load screen: the screen after the load is the screen before the save. Then,
// in the game, a copy of the save naming the second world is loaded from the
// in-game load screen: the world is replaced and the mall stands in it.
TEST(ProgramBuild, SaveLeaveLoadShowsTheSameMallAndAnotherWorldReplacesTheWorld) {
    GeneratedRun run;
    ScriptedApp& a = *run.app;
    int32_t c0 = 0, r0 = 0;
    Frame bare, before, after, otherWorld;
    bool saved = false, loaded = false, reloaded = false;
    const std::string level1 = "./data/models/world/level1/background.bsp";
    const std::string level2 = "./data/models/world/level2/background.bsp";
    auto floored = [&] {
        int n = 0;
        for (int32_t r = r0; r < r0 + 8; ++r)
            for (int32_t c = c0; c < c0 + 8; ++c) n += (a.Block(c, r)->cell.flags & 1) != 0;
        return n;
    };
    auto front = [&] { return dynamic_cast<FrontEnd*>(a.game->frontEnd); };

    auto& steps = a.steps;
    auto freePlay = [&](const char* name) {
        steps.push_back(
            {name, 10, [&] { a.ClickButton(front()->mainMenu, FrontEnd::OnFreePlay, "free play"); },
             nullptr, kFrontEnd});
    };
    freePlay("free play");
    steps.push_back(
        {"start", 10,
         [&] { a.ClickButton(front()->freePlayScreen, FrontEnd::OnFreePlayStart, "start"); },
         nullptr});
    steps.push_back({"floor", 16,
                     [&] {
                         ASSERT_TRUE(a.game->state == kPlaying && a.game->map);
                         MallMap* map = a.game->map;
                         c0 = map->gridWidth / 2 - 4;
                         r0 = map->gridDepth / 2 - 4;
                         bare = a.Grab("save_bare");
                         map->SetToolMode(1);
                         a.Run(a.Drag(c0, r0, c0 + 7, r0 + 7));
                     },
                     [&] { EXPECT_EQ(floored(), 64); }, kPlaying});
    steps.push_back({"walls", 16,
                     [&] {
                         a.game->map->SetToolMode(2);
                         a.Run(a.Drag(c0, r0 + 1, c0 + 7, r0 + 1, ScriptedApp::kEastQuarter));
                     },
                     [&] { a.game->map->SetToolMode(0); }});
    steps.push_back(
        {"before", 8, [&] { a.Run("frame\n"); }, [&] { before = a.Grab("save_before"); }});
    // The option menu as its button on the base menu shows it, then its Save.
    steps.push_back({"option menu", 6, [&] { a.Main()->optionMenu->Show(); }, nullptr});
    steps.push_back({"save screen", 10,
                     [&] { a.ClickButton(a.Main()->optionMenu, OnSaveGame, "save game"); },
                     [&] { ASSERT_NE(a.Screen(), nullptr); }});
    steps.push_back({"type name", 64,
                     [&] {
                         // The name of the first listed game stands there: erased first.
                         std::string erase;
                         for (int i = 0; i < 24; ++i)
                             erase += "key down 0x0E\nframe\nkey up 0x0E\n";
                         a.Run(erase + ScriptedApp::Type("mall1"));
                     },
                     [&] {
                         ASSERT_NE(a.Screen(), nullptr);
                         EXPECT_EQ(a.Screen()->TypedName(), u"mall1");
                     }});
    steps.push_back({"save", 10, [&] { a.ClickButton(a.Screen(), LoadSaveScreen::OnSave, "save"); },
                     [&] {
                         saved = std::filesystem::exists("data/maps/mall1.kxs") &&
                                 std::filesystem::exists("data/maps/mall1.dat");
                         EXPECT_TRUE(saved);
                         EXPECT_NE(Slurp("data/maps/mall1.kxs").find(level1), std::string::npos);
                     }});
    a.PushExit("escape");
    freePlay("free play again");
    steps.push_back(
        {"load screen", 10,
         [&] { a.ClickButton(front()->freePlayScreen, FrontEnd::OnFreePlayLoad, "load"); },
         [&] { ASSERT_NE(a.Screen(), nullptr); }});
    steps.push_back({"choose", 8, [&] { a.ClickRow(u"mall1"); },
                     [&] {
                         ASSERT_NE(a.Screen(), nullptr);
                         EXPECT_EQ(a.Screen()->TypedName(), u"mall1");
                     }});
    steps.push_back(
        {"load", 10, [&] { a.ClickButton(a.Screen(), LoadSaveScreen::OnLoad, "load"); }, nullptr});
    steps.push_back({"loaded", 24,
                     [&] {
                         loaded = a.game->map && floored() == 64;
                         EXPECT_TRUE(loaded);
                         EXPECT_GT(a.Block(c0 + 3, r0 + 1)->cell.flags & block_bits::kWalls, 0);
                     },
                     [&] { after = a.Grab("save_after"); }, kPlaying});
    // A copy naming the second world, loaded in the game.
    steps.push_back({"other world", 10,
                     [&] {
                         std::string text = Slurp("data/maps/mall1.kxs");
                         const size_t at = text.find(level1);
                         ASSERT_NE(at, std::string::npos);
                         text.replace(at, level1.size(), level2);
                         std::ofstream("data/maps/mall2.kxs", std::ios::binary) << text;
                         std::filesystem::copy_file("data/maps/mall1.dat", "data/maps/mall2.dat");
                         a.Main()->optionMenu->Show();
                     },
                     nullptr});
    steps.push_back({"in-game load screen", 10,
                     [&] { a.ClickButton(a.Main()->optionMenu, OnLoadGame, "load game"); },
                     [&] { ASSERT_NE(a.Screen(), nullptr); }});
    steps.push_back({"choose other", 8, [&] { a.ClickRow(u"mall2"); }, nullptr});
    steps.push_back({"load other", 10,
                     [&] { a.ClickButton(a.Screen(), LoadSaveScreen::OnLoad, "load"); },
                     [&] { EXPECT_NE(a.Main()->dialogBox, nullptr); }});
    steps.push_back({"confirm load", 10,
                     [&] { a.ClickButton(a.Main()->dialogBox, DialogBox::OnOk, "ok"); }, nullptr});
    steps.push_back({"in the other world", 24,
                     [&] {
                         ASSERT_NE(a.game->worldScene, nullptr);
                         reloaded = a.game->worldScene->WorldPath() == level2;
                         EXPECT_TRUE(reloaded) << a.game->worldScene->WorldPath();
                         EXPECT_EQ(a.game->levelNumber, 2);
                         EXPECT_EQ(floored(), 64);
                     },
                     [&] { otherWorld = a.Grab("save_other_world"); }, kPlaying});
    a.PushExit("out", nullptr, false);
    a.PushQuit();

    a.ExpectEveryStep(run.Run(30000));
    EXPECT_TRUE(saved && loaded && reloaded);
    ASSERT_FALSE(before.pixels.empty());
    ASSERT_FALSE(after.pixels.empty());
    // The mall is in the picture, and it came back: region by region the
    // screen after the load is the one before the save (people walking and
    // the clock may move a few regions).
    EXPECT_GT(PixelsDiffering(bare, before), 2000);
    EXPECT_GT(PixelsDiffering(bare, after), 2000);
    const int regions = (before.w / 40) * (before.h / 40);
    EXPECT_LE(RegionsDiffering(before, after, 12), regions / 20)
        << PixelsDiffering(before, after) << " pixels differ";
    // The other world's ground (sand, not grass) shows round the mall.
    if (!otherWorld.pixels.empty()) {
        EXPECT_GT(RegionsDiffering(after, otherWorld, 12), regions / 25);
    }
    DeleteApplication();
}

// Pixels differing inside a rectangle of the screen (y down).
// The screen's message in lines that give it whole, each inside the message
// area, which lies inside the panel and clear of every button.
void ExpectShownWhole(LoadSaveScreen* screen) {
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->font, nullptr);
    const LoadSaveScreen::Area area = screen->MessageArea();
    EXPECT_GE(area.left, 0.0f);
    EXPECT_LE(area.right, screen->width);
    EXPECT_LT(area.bottom, area.top);
    const std::vector<std::u16string> lines = screen->MessageLines();
    std::u16string joined;
    for (const std::u16string& line : lines) {
        EXPECT_LE(screen->font->MeasureText(line.c_str()), area.right - area.left);
        joined += (joined.empty() ? u"" : u" ") + line;
    }
    EXPECT_EQ(joined, screen->message);
    const float rowHeight = screen->RowHeight();
    EXPECT_LE(static_cast<float>(lines.size()) * rowHeight, area.top - area.bottom + 0.5f)
        << lines.size() << " lines";
    for (const PanelChild* node = screen->children; node; node = node->next) {
        const PushButton* b = node->button;
        if (!b) continue;
        const bool apart = b->x >= area.right || b->x + b->width <= area.left || b->y >= area.top ||
                           b->y + b->height <= area.bottom;
        EXPECT_TRUE(apart) << "a button at " << b->x << ", " << b->y;
    }
}

int PixelsDifferingIn(const Frame& x, const Frame& y, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) n += x.At(px, py) != y.At(px, py);
    return n;
}

// A save over an existing one into a folder the game may not write leaves the
// old files' bytes as they were and the save screen says why; broken saves
// picked in the front end's load screen are refused with a message, the front
// end stays and a good save loads after them.
TEST(ProgramBuild, RefusedSaveKeepsTheOldFilesAndBrokenSavesLeaveTheFrontEndRunning) {
    GeneratedRun run;
    // Only this test's saves are listed, so each is in the list's view.
    for (const auto& e : std::filesystem::directory_iterator("data/maps"))
        if (e.is_regular_file() && e.path().extension() == ".kxs")
            std::filesystem::remove(e.path());
    ScriptedApp& a = *run.app;
    int32_t c0 = 0, r0 = 0;
    std::string oldKxs, oldDat;
    std::u16string saveMessage;
    bool saveRefused = false, loadedAfter = false;
    std::vector<std::u16string> loadMessages;
    std::vector<int> messagePixels;
    auto front = [&] { return dynamic_cast<FrontEnd*>(a.game->frontEnd); };
    // Root writes anywhere: the refused save then runs under an ordinary user id.
    const bool root = geteuid() == 0;
    auto& steps = a.steps;
    auto save = [&](const char* name, bool overwrite, std::function<void()> before,
                    std::function<void()> after) {
        steps.push_back(
            {std::string(name) + " menu", 6, [&] { a.Main()->optionMenu->Show(); }, nullptr});
        steps.push_back({std::string(name) + " screen", 10,
                         [&] { a.ClickButton(a.Main()->optionMenu, OnSaveGame, "save game"); },
                         [&] { ASSERT_NE(a.Screen(), nullptr); }});
        steps.push_back({std::string(name) + " name", 64,
                         [&] {
                             std::string erase;
                             for (int i = 0; i < 24; ++i)
                                 erase += "key down 0x0E\nframe\nkey up 0x0E\n";
                             a.Run(erase + ScriptedApp::Type("mall1"));
                         },
                         nullptr});
        steps.push_back({std::string(name) + " save", 10,
                         [&a, before] {
                             if (before) before();
                             a.ClickButton(a.Screen(), LoadSaveScreen::OnSave, "save");
                         },
                         overwrite ? std::function<void()>() : after});
        if (overwrite)
            steps.push_back({std::string(name) + " confirm", 10,
                             [&] {
                                 ASSERT_NE(a.Main()->dialogBox, nullptr);
                                 a.ClickButton(a.Main()->dialogBox, DialogBox::OnOk, "ok");
                             },
                             after});
    };

    steps.push_back({"free play", 10,
                     [&] { a.ClickButton(front()->mainMenu, FrontEnd::OnFreePlay, "free"); },
                     nullptr, kFrontEnd});
    steps.push_back(
        {"start", 10,
         [&] { a.ClickButton(front()->freePlayScreen, FrontEnd::OnFreePlayStart, "start"); },
         nullptr});
    steps.push_back({"floor", 16,
                     [&] {
                         ASSERT_TRUE(a.game->state == kPlaying && a.game->map);
                         c0 = a.game->map->gridWidth / 2 - 4;
                         r0 = a.game->map->gridDepth / 2 - 4;
                         a.game->map->SetToolMode(1);
                         a.Run(a.Drag(c0, r0, c0 + 7, r0 + 7));
                     },
                     [&] { a.game->map->SetToolMode(0); }, kPlaying});
    save("first", false, nullptr, [&] {
        oldKxs = Slurp("data/maps/mall1.kxs");
        oldDat = Slurp("data/maps/mall1.dat");
        EXPECT_FALSE(oldKxs.empty() || oldDat.empty());
    });
    // More floor, so a save that went through would change the files.
    steps.push_back({"more floor", 16,
                     [&] {
                         a.game->map->SetToolMode(1);
                         a.Run(a.Drag(c0 - 2, r0, c0 - 1, r0 + 7));
                     },
                     [&] { a.game->map->SetToolMode(0); }});
    save(
        "read-only", true,
        [&] {
            std::filesystem::permissions(run.dir.Path(), std::filesystem::perms(0755));
            std::filesystem::permissions("data/maps", std::filesystem::perms(0555));
            if (root) {
                ASSERT_EQ(seteuid(65534), 0);
            }
        },
        [&] {
            if (root) {
                ASSERT_EQ(seteuid(0), 0);
            }
            std::filesystem::permissions("data/maps", std::filesystem::perms(0755));
            ASSERT_NE(a.Screen(), nullptr) << "the screen closed as if saved";
            saveMessage = a.Screen()->message;
            saveRefused = saveMessage.find(u"could not be saved") != std::u16string::npos;
            // The save's own name, no path, and the line inside the panel.
            EXPECT_NE(saveMessage.find(u"\"mall1\""), std::u16string::npos);
            EXPECT_EQ(saveMessage.find(u'/'), std::u16string::npos);
            // With its reason, whole, in lines inside the panel clear of
            // its buttons.
            EXPECT_NE(saveMessage.find(u": Permission denied"), std::u16string::npos);
            ExpectShownWhole(a.Screen());
            a.Grab("refused_save");
        });
    steps.push_back({"close save screen", 10,
                     [&] { a.ClickButton(a.Screen(), LoadSaveScreen::OnCancel, "cancel"); },
                     [&] { EXPECT_EQ(a.Screen(), nullptr); }});
    a.PushExit("escape");
    // Broken copies: a storey count past the limit, a companion cut short.
    steps.push_back({"broken copies", 10,
                     [&] {
                         std::string text = oldKxs;
                         const size_t at = text.find("<FLOORS>\n");
                         ASSERT_NE(at, std::string::npos);
                         const size_t digits = at + 9;
                         text.replace(digits, text.find('\n', digits) - digits, "11");
                         std::ofstream("data/maps/wreck1.kxs", std::ios::binary) << text;
                         std::ofstream("data/maps/wreck1.dat", std::ios::binary) << oldDat;
                         std::ofstream("data/maps/wreck2.kxs", std::ios::binary) << oldKxs;
                         std::ofstream("data/maps/wreck2.dat", std::ios::binary)
                             << oldDat.substr(0, oldDat.size() / 2);
                         a.ClickButton(front()->mainMenu, FrontEnd::OnFreePlay, "free play");
                     },
                     nullptr, kFrontEnd});
    steps.push_back(
        {"load screen", 10,
         [&] { a.ClickButton(front()->freePlayScreen, FrontEnd::OnFreePlayLoad, "load"); },
         [&] { ASSERT_NE(a.Screen(), nullptr); }});
    for (const char16_t* name : {u"wreck1", u"wreck2"}) {
        auto shown = std::make_shared<Frame>();
        const std::string tag = name == std::u16string(u"wreck1") ? "1" : "2";
        steps.push_back({"choose broken", 8, [&a, name] { a.ClickRow(name); },
                         [&a, shown, tag] { *shown = a.Grab("broken_chosen" + tag); }});
        steps.push_back(
            {"load broken", 16, [&] { a.ClickButton(a.Screen(), LoadSaveScreen::OnLoad, "load"); },
             [&, shown, tag] {
                 EXPECT_EQ(a.game->state, kFrontEnd);
                 EXPECT_EQ(a.game->map, nullptr);
                 ASSERT_NE(a.Screen(), nullptr) << "the load screen closed";
                 loadMessages.push_back(a.Screen()->message);
                 const Frame refused = a.Grab("broken_refused" + tag);
                 // The message drawn in its area, whole.
                 ExpectShownWhole(a.Screen());
                 const LoadSaveLayout& l = a.Screen()->layout;
                 const LoadSaveScreen::Area area = a.Screen()->MessageArea();
                 const int h = a.game->screenHeight;
                 messagePixels.push_back(PixelsDifferingIn(
                     *shown, refused, int(l.panelX + area.left), h - int(l.panelY + area.top),
                     int(l.panelX + area.right), h - int(l.panelY + area.bottom)));
             }});
    }
    steps.push_back({"choose good", 8, [&] { a.ClickRow(u"mall1"); }, nullptr});
    steps.push_back({"load good", 10,
                     [&] { a.ClickButton(a.Screen(), LoadSaveScreen::OnLoad, "load"); }, nullptr});
    steps.push_back({"loaded", 16, [] {},
                     [&] {
                         int n = 0;
                         for (int32_t r = r0; r < r0 + 8; ++r)
                             for (int32_t c = c0; c < c0 + 8; ++c)
                                 n += (a.Block(c, r)->cell.flags & 1) != 0;
                         // The good save is in play again (its files were
                         // kept whole by the refused save above).
                         loadedAfter = n == 64;
                         EXPECT_TRUE(loadedAfter) << n << " floored blocks";
                         a.Grab("loaded_after_broken");
                     },
                     kPlaying});
    a.PushExit("out", nullptr, false);
    a.PushQuit();

    const int result = run.Run(30000);
    if (root) (void)seteuid(0);

    a.ExpectEveryStep(result);
    EXPECT_TRUE(saveRefused) << std::string(saveMessage.begin(), saveMessage.end());
    EXPECT_EQ(Slurp((run.dir.Path() / "data/maps/mall1.kxs").string()), oldKxs);
    EXPECT_EQ(Slurp((run.dir.Path() / "data/maps/mall1.dat").string()), oldDat);
    ASSERT_EQ(loadMessages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(loadMessages[i].find(u"refused"), std::u16string::npos) << i;
        EXPECT_GT(messagePixels[i], 20) << i;
    }
    EXPECT_TRUE(loadedAfter);
    DeleteApplication();
}

// Pixels the sparks lit in a frame (brighter by more than 90 over the three
// channels, one channel above 150), counted in a box round a client position
// and in the rest of the 3D view (left of and above the panels' corners).
struct Warmed {
    int near = 0, elsewhere = 0;
};
Warmed WarmedPixels(const Frame& before, const Frame& after, float cx, float cy, int half) {
    auto sum = [](uint32_t v) { return int(v >> 16 & 255) + int(v >> 8 & 255) + int(v & 255); };
    auto top = [](uint32_t v) {
        return std::max({int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
    };
    Warmed w;
    for (int y = 0; y < after.h - 110; ++y)
        for (int x = 130; x < after.w; ++x) {
            const uint32_t a = after.At(x, y), b = before.At(x, y);
            if (sum(a) - sum(b) <= 90 || top(a) <= 150) continue;
            const bool inside = std::abs(x - int(cx)) <= half && std::abs(y - int(cy)) <= half;
            (inside ? w.near : w.elsewhere) += 1;
        }
    return w;
}

// The damage and the right button on the real program: a bench broken
// through the game's own damage call sparks where it stands; with the game
// paused from the navigation bar, a right click on a shopper in the mall
// opens the shopper panel and one on a let unit selects it and its shop.
TEST(ProgramBuild, ABrokenBenchSparksAndRightClicksSelectAShopperAndAUnit) {
    GeneratedRun run;
    ScriptedApp& a = *run.app;
    auto front = [&] { return dynamic_cast<FrontEnd*>(a.game->frontEnd); };
    auto& steps = a.steps;
    MallObject* bench = nullptr;
    MallUnit* unit = nullptr;
    ModelObject* shopper = nullptr;
    Frame working, sparking, beforeShopper, beforeUnit;
    float benchX = 0, benchY = 0;
    // Placing with a tool: the prototype, the tool and a click on a block.
    auto place = [&](ModelObject* type, int32_t tool, int32_t c, int32_t r) {
        ASSERT_NE(type, nullptr);
        ChoosePlacement(a.game, type, tool);
        a.Run(a.ClickBlock(c, r));
    };
    auto placed = [&](ObjectList* list, const char* name) -> MallObject* {
        for (ListedObject* o = list->head; o; o = o->next) {
            auto* object = dynamic_cast<MallObject*>(o);
            if (object && object->name && std::strstr(object->name, name)) return object;
        }
        return nullptr;
    };
    // A shopper standing in the floored patch, in the middle of the screen.
    auto shopperInTheMall = [&]() -> ModelObject* {
        ObjectList* list = a.game->worldScene->People(WorldSceneService::kShoppers);
        for (ListedObject* o = list ? list->head : nullptr; o; o = o->next) {
            auto* person = dynamic_cast<CharacterService*>(o);
            auto* model = dynamic_cast<ModelObject*>(o);
            if (!person || !model || person->Storey() != a.game->map->viewFloor) continue;
            const int32_t i = person->BlockIndex(), w = a.game->map->gridWidth;
            // Two rows in from the entrance's row: past its doorway.
            if (i % w < 14 || i % w > 28 || i / w < 16 || i / w > 28) continue;
            Vector3 at = *model->GetPosition();
            at.y += 1.0f;
            float x = 0, y = 0;
            if (a.PointOnScreen(at, &x, &y) && x > 40 && x < 560 && y > 60 && y < 540) return model;
        }
        return nullptr;
    };

    steps.push_back({"free play", 10,
                     [&] { a.ClickButton(front()->mainMenu, FrontEnd::OnFreePlay, "free play"); },
                     nullptr, kFrontEnd});
    steps.push_back({"medium", 10,
                     [&] { a.ClickButton(front()->freePlayScreen, FrontEnd::OnMedium, "medium"); },
                     nullptr});
    steps.push_back(
        {"start", 10,
         [&] { a.ClickButton(front()->freePlayScreen, FrontEnd::OnFreePlayStart, "start"); },
         nullptr});
    steps.push_back({"floor", 16,
                     [&] {
                         a.game->map->SetToolMode(1);
                         a.Run(a.Drag(28, 28, 14, 14));
                     },
                     [&] { EXPECT_NE(a.Block(21, 21)->floorMaterial, nullptr); }, kPlaying});
    steps.push_back({"bench", 16,
                     [&] { place(a.game->FindObjectType("decor/bench.dff"), 16, 22, 20); },
                     [&] {
                         bench = placed(&a.game->map->viewFloor->objects, "bench");
                         ASSERT_NE(bench, nullptr);
                         EXPECT_EQ(bench->cell.damageKind, 1) << "benches spark";
                         a.game->map->SetToolMode(0);
                         // The traffic hidden until the sparks are seen: its
                         // vans moving on the road light pixels too.
                         a.game->worldScene->SetTrafficVisible(0);
                     }});
    // Broken through the game's own call on the placed copy found on the map.
    steps.push_back({"break the bench", 40,
                     [&] {
                         ASSERT_NE(bench, nullptr);
                         Vector3 at = *bench->GetPosition();
                         at.y += 0.5f;
                         ASSERT_TRUE(a.PointOnScreen(at, &benchX, &benchY));
                         working = a.Grab("bench_working");
                         bench->StartDamage(0);
                     },
                     [&] { EXPECT_NE(bench->effect, nullptr); }});
    // Three frames a few apart: the sparks come and go by the bench only.
    Warmed lit;
    for (int k = 0; k < 3; ++k)
        steps.push_back({"sparks", 5, [] {},
                         [&, k] {
                             sparking = a.Grab("bench_sparking" + std::to_string(k));
                             const Warmed w = WarmedPixels(working, sparking, benchX, benchY, 40);
                             lit.near += w.near;
                             lit.elsewhere += w.elsewhere;
                             if (k < 2) return;
                             std::printf("sparks at %.0f,%.0f: %d lit pixels near, %d elsewhere\n",
                                         benchX, benchY, lit.near, lit.elsewhere);
                             EXPECT_GT(lit.near, 4);
                             EXPECT_LE(lit.elsewhere, lit.near / 4);
                             a.game->worldScene->SetTrafficVisible(1);
                         }});
    // An entrance and a let unit bring shoppers.
    steps.push_back({"entrance", 16,
                     [&] {
                         // On the floor's first row, by the wall: the variant
                         // is chosen by which side of the block lies outside.
                         place(a.game->FindObjectType("entranceS"), 16, 21, 14);
                     },
                     [&] {
                         a.Grab("entrance");
                         EXPECT_NE(placed(&a.game->map->viewFloor->objects, "entrance"), nullptr);
                         a.game->placementPrototype = nullptr;
                     }});
    steps.push_back({"unit", 16, [&] { place(SmallestUnitType(a.game), 4, 18, 24); },
                     [&] {
                         ASSERT_EQ(CountOf(&a.game->map->viewFloor->units), 1);
                         unit = dynamic_cast<MallUnit*>(a.game->map->viewFloor->units.head);
                     }});
    steps.push_back({"shop", 16,
                     [&] {
                         a.game->pendingShop = dynamic_cast<Shop*>(a.game->FindShopType("burger1"));
                         ASSERT_NE(a.game->pendingShop, nullptr);
                         a.game->map->SetToolMode(8);
                         a.Run(a.ClickBlock(18, 24));
                     },
                     [&] {
                         ASSERT_NE(unit, nullptr);
                         ASSERT_GT(unit->slotCount, 0);
                         EXPECT_NE(unit->slots[0], nullptr);
                         a.game->map->SetToolMode(0);
                         a.game->selectedUnit = nullptr;
                         a.game->selectedPlace = nullptr;
                     }});
    // Three times the speed until a shopper walks in the mall, then paused.
    steps.push_back({"shoppers come", 10,
                     [&] { a.ClickButton(a.Main()->navPanel, NavPanel::OnSpeed3, "speed 3"); },
                     nullptr, 0, [&] { return shopperInTheMall() != nullptr; }});
    steps.push_back({"pause", 10,
                     [&] { a.ClickButton(a.Main()->navPanel, NavPanel::OnPause, "pause"); },
                     [&] {
                         EXPECT_EQ(a.game->timeScale, 0.0f);
                         shopper = shopperInTheMall();
                         beforeShopper = a.Grab("paused");
                     }});
    steps.push_back({"right click on the shopper", 10,
                     [&] {
                         ASSERT_NE(shopper, nullptr);
                         EXPECT_EQ(a.Main()->shopperPanel->shown, 0);
                         // A shopper is a few pixels wide at this distance:
                         // the click tries points up the body until one
                         // selects it (a miss lands on the floor behind).
                         bool aimed = false;
                         for (float up : {1.0f, 0.6f, 1.4f, 0.3f, 1.7f}) {
                             Vector3 at = *shopper->GetPosition();
                             at.y += up;
                             float x = 0, y = 0;
                             if (!a.PointOnScreen(at, &x, &y)) continue;
                             aimed = true;
                             a.Run(a.RightClick(x, y));
                             if (a.game->selectedShopper == dynamic_cast<ShopperService*>(shopper))
                                 break;
                         }
                         ASSERT_TRUE(aimed);
                     },
                     [&] {
                         EXPECT_EQ(a.game->selectedShopper, dynamic_cast<ShopperService*>(shopper));
                         ShopperPanel* panel = a.Main()->shopperPanel;
                         EXPECT_EQ(panel->shown, 1);
                         EXPECT_EQ(panel->visible, 1);
                         EXPECT_NE(panel->portrait, nullptr);
                         const Frame shown = a.Grab("shopper_panel");
                         // The panel's picture where it stands (y up from the bottom).
                         const int x0 = int(panel->x), x1 = int(panel->x + panel->width);
                         const int y0 = shown.h - int(panel->y + panel->height);
                         const int y1 = shown.h - int(panel->y);
                         ASSERT_GT(x1 - x0, 20);
                         ASSERT_GT(y1 - y0, 20);
                         EXPECT_GT(PixelsDifferingIn(beforeShopper, shown, x0, y0, x1, y1),
                                   (x1 - x0) * (y1 - y0) / 3);
                     }});
    // Still paused: the right click on the unit lands where no person stands.
    steps.push_back({"right click on the unit", 10,
                     [&] {
                         beforeUnit = a.Grab("before_unit_click");
                         ASSERT_TRUE(a.RightClickUnit(unit)) << "every block of the unit covered";
                     },
                     [&] {
                         EXPECT_EQ(a.game->selectedUnit, unit);
                         ASSERT_NE(unit, nullptr);
                         EXPECT_EQ(a.game->selectedPlace, unit->slots[0]);
                         EXPECT_EQ(a.game->selectedShopper, nullptr);
                         EXPECT_EQ(a.Main()->shopPanel->visible, 1);
                         EXPECT_GT(PixelsDiffering(beforeUnit, a.Grab("unit_selected")), 2000);
                     }});
    a.PushExit("escape", [&] {
        a.game->selectedUnit = nullptr;
        a.game->selectedPlace = nullptr;
    });
    a.PushQuit();

    a.ExpectEveryStep(run.Run(25000));
    if (a.next < steps.size() && a.game && a.game->worldScene)
        std::printf("shoppers: %d\n",
                    CountOf(a.game->worldScene->People(WorldSceneService::kShoppers)));
    DeleteApplication();
}

// Every open side panel and pop-up with a close button, closed by a click on
// that button: the panel goes and the camera stays where it was. The
// pointer moves away in the frame of the release, as a hand leaves a button
// (a pointer left at the screen's edge afterwards scrolls, as it should).
// A free-play mall holds the people and the special room whose pop-ups
// close; a scenario then shows its information panel.
TEST(ProgramBuild, EveryOpenPanelsCloseButtonLeavesTheCameraWhereItWas) {
    GeneratedRun run;
    ScriptedApp& a = *run.app;
    auto front = [&] { return dynamic_cast<FrontEnd*>(a.game->frontEnd); };
    auto& steps = a.steps;
    MallUnit* unit = nullptr;
    StaffService* hired = nullptr;
    ShopperService* shopper = nullptr;
    // A click on the n-th button of a panel (1 first), counted as drawn.
    auto nth = [&](Panel* panel, int n, float* x, float* y) {
        int k = 0;
        for (PanelChild* c = panel ? panel->children : nullptr; c; c = c->next) {
            PushButton* b = c->button;
            if (!b || ++k != n) continue;
            *x = panel->x + b->x + b->width * 0.5f;
            *y = float(a.game->screenHeight) - (panel->y + b->y + b->height * 0.5f);
            return true;
        }
        return false;
    };
    // The manage menu's n-th entry, the menu opened first when it is shut.
    auto manage = [&](int n) {
        float x = 0, y = 0;
        std::string script;
        if (!a.Main()->manageMenu->visible) {
            ASSERT_TRUE(nth(a.Main()->baseMenu, 2, &x, &y)) << "no manage button";
            script += ScriptedApp::Click(x, y);
        }
        ASSERT_TRUE(nth(a.Main()->manageMenu, n, &x, &y)) << "no manage entry " << n;
        a.Run(script + ScriptedApp::Click(x, y));
    };
    auto place = [&](ModelObject* type, int32_t tool, int32_t c, int32_t r) {
        ASSERT_NE(type, nullptr);
        ChoosePlacement(a.game, type, tool);
        a.Run(a.ClickBlock(c, r));
    };
    auto firstShopper = [&]() -> ShopperService* {
        ObjectList* list = a.game->worldScene->People(WorldSceneService::kShoppers);
        return list && list->head ? dynamic_cast<ShopperService*>(list->head) : nullptr;
    };
    // The centre of the button of a legend colour.
    auto legend = [&](Panel* panel, int32_t colour, float* x, float* y) {
        for (PanelChild* c = panel ? panel->children : nullptr; c; c = c->next) {
            PushButton* b = c->button;
            if (!b || b->legendIndex != colour) continue;
            *x = panel->x + b->x + b->width * 0.5f;
            *y = float(a.game->screenHeight) - (panel->y + b->y + b->height * 0.5f);
            return true;
        }
        return false;
    };
    // A click on the row of a catalogue list whose entry passes `wanted`.
    auto clickRow = [&](CatalogueList* list, const std::function<bool(ListedObject*)>& wanted) {
        float x = 0, y = 0;
        for (PanelChild* c = list ? list->children : nullptr; c; c = c->next) {
            PushButton* b = c->button;
            ListedObject* entry =
                b && b->legendIndex >= 3 ? list->RowEntry(b->legendIndex) : nullptr;
            if (!entry || !wanted(entry)) continue;
            ASSERT_TRUE(legend(list, b->legendIndex, &x, &y));
            a.Run(ScriptedApp::Click(x, y));
            return;
        }
        ADD_FAILURE() << "no such row";
    };
    auto isCashPoint = [](const ListedObject* entry) {
        const char* name = EntryModelName(entry);
        return name && std::strstr(name, "cashpoint");
    };
    // The newest person of a list.
    auto newest = [&](WorldSceneService::PersonList kind) -> ListedObject* {
        ObjectList* people = a.game->worldScene->People(kind);
        return people ? people->head : nullptr;
    };
    MallObject* room = nullptr;

    steps.push_back({"free play", 10,
                     [&] { a.ClickButton(front()->mainMenu, FrontEnd::OnFreePlay, "free play"); },
                     nullptr, kFrontEnd});
    steps.push_back(
        {"start", 10,
         [&] { a.ClickButton(front()->freePlayScreen, FrontEnd::OnFreePlayStart, "start"); },
         nullptr});
    steps.push_back({"floor", 16,
                     [&] {
                         a.game->map->SetToolMode(1);
                         a.Run(a.Drag(28, 28, 14, 14));
                     },
                     [&] { EXPECT_NE(a.Block(21, 21)->floorMaterial, nullptr); }, kPlaying});
    steps.push_back({"entrance", 16,
                     [&] { place(a.game->FindObjectType("entranceS"), 16, 21, 14); },
                     [&] { a.game->placementPrototype = nullptr; }});
    steps.push_back({"unit", 16, [&] { place(SmallestUnitType(a.game), 4, 18, 24); },
                     [&] {
                         ASSERT_EQ(CountOf(&a.game->map->viewFloor->units), 1);
                         unit = dynamic_cast<MallUnit*>(a.game->map->viewFloor->units.head);
                     }});
    steps.push_back({"shop", 16,
                     [&] {
                         a.game->pendingShop = dynamic_cast<Shop*>(a.game->FindShopType("burger1"));
                         ASSERT_NE(a.game->pendingShop, nullptr);
                         a.game->map->SetToolMode(8);
                         a.Run(a.ClickBlock(18, 24));
                     },
                     [&] {
                         a.game->map->SetToolMode(0);
                         a.game->selectedUnit = nullptr;
                         a.game->selectedPlace = nullptr;
                     }});
    // A maintenance worker hired and placed, as the staff panel does it.
    steps.push_back({"staff kind", 10,
                     [&] {
                         a.Main()->staffPanel->Open();
                         a.ClickButton(a.Main()->staffPanel, StaffPanel::OnMaintenance, "maint");
                     },
                     nullptr});
    steps.push_back({"hire", 10,
                     [&] { a.ClickButton(a.Main()->staffPanel, StaffPanel::OnHire, "hire"); },
                     [&] { hired = a.game->personBeingPlaced; }});
    steps.push_back({"place staff", 16, [&] { a.Run(a.ClickBlockCentre(24, 20)); },
                     [&] {
                         ASSERT_NE(hired, nullptr);
                         EXPECT_EQ(a.game->personBeingPlaced, nullptr);
                     }});
    // Three times the speed until a shopper comes, then paused: the people
    // and the camera keep still.
    steps.push_back({"shoppers come", 10,
                     [&] { a.ClickButton(a.Main()->navPanel, NavPanel::OnSpeed3, "speed 3"); },
                     nullptr, 0, [&] { return firstShopper() != nullptr; }});
    steps.push_back({"pause", 10,
                     [&] { a.ClickButton(a.Main()->navPanel, NavPanel::OnPause, "pause"); },
                     [&] {
                         EXPECT_EQ(a.game->timeScale, 0.0f);
                         shopper = firstShopper();
                     }});
    // A cash point chosen from the special rooms' lists and laid.
    steps.push_back({"special rooms", 10,
                     [&] {
                         float x = 0, y = 0, x2 = 0, y2 = 0;
                         ASSERT_TRUE(legend(a.Main()->baseMenu, 3, &x, &y)) << "no build button";
                         ASSERT_TRUE(legend(a.Main()->buildMenu, 5, &x2, &y2))
                             << "no special rooms button";
                         a.Run(ScriptedApp::Click(x, y) + ScriptedApp::Click(x2, y2));
                     },
                     [&] { EXPECT_TRUE(a.Main()->specialCategoryList->visible); }});
    steps.push_back({"rooms", 10,
                     [&] {
                         clickRow(a.Main()->specialCategoryList, [&](ListedObject* entry) {
                             auto* category = dynamic_cast<ObjectCategory*>(entry);
                             for (ListedObject* o = category && category->objects
                                                        ? category->objects->head
                                                        : nullptr;
                                  o; o = o->next)
                                 if (isCashPoint(o)) return true;
                             return false;
                         });
                     },
                     [&] { EXPECT_TRUE(a.Main()->specialList->visible); }});
    steps.push_back({"cash point", 10, [&] { clickRow(a.Main()->specialList, isCashPoint); },
                     [&] { EXPECT_TRUE(isCashPoint(a.game->placementPrototype)); }});
    steps.push_back({"lay the room", 16, [&] { a.Run(a.ClickBlock(26, 26)); },
                     [&] {
                         auto* on = static_cast<MallObject*>(a.Block(26, 26)->cell.link);
                         ASSERT_TRUE(on && isCashPoint(on)) << "no room laid";
                         room = on;
                         a.Main()->CloseMenus(1);
                     }});
    // A celebrity and a criminal come in as the game brings them (still at
    // the spawn point, far off the screen, while the game is paused).
    steps.push_back({"visitors", 4,
                     [&] {
                         a.game->SpawnCelebrity(0);
                         a.game->SpawnCriminal();
                     },
                     [&] {
                         EXPECT_NE(newest(WorldSceneService::kCelebrities), nullptr);
                         EXPECT_NE(newest(WorldSceneService::kCriminals), nullptr);
                     }});

    struct PanelCase {
        const char* name;
        std::function<void()> open;
        std::function<Panel*()> panel;
        // The close button's handler, or null for the button of legend
        // colour 1 (the close of a panel closing through its colour).
        ButtonHandler close;
    };
    const std::vector<PanelCase> cases = {
        {"finance", [&] { manage(1); }, [&] { return a.Main()->financePanel; },
         FinancePanel::OnClose},
        {"mall", [&] { manage(2); }, [&] { return a.Main()->mallPanel; }, MallPanel::OnClose},
        {"staff", [&] { manage(3); }, [&] { return a.Main()->staffPanel; }, StaffPanel::OnClose},
        {"shoppers", [&] { manage(4); }, [&] { return a.Main()->shopperListPanel; },
         ShopperListPanel::OnClose},
        {"messages", [&] { a.ClickButton(a.Main()->navPanel, NavPanel::OnMessages, "messages"); },
         [&] { return a.Main()->messageTicker->window; }, nullptr},
        // The pop-ups of a selected person (the selection as a right click
        // makes it; the visitors are off the screen), of a right-clicked
        // shop and of a right-clicked special room.
        {"shopper pop-up", [&] { a.game->selectedShopper = shopper; },
         [&] { return a.Main()->shopperPanel; }, ShopperPanel::OnClose},
        {"staff pop-up", [&] { a.game->selectedStaff = hired; },
         [&] { return a.Main()->staffPopup; }, StaffPopup::OnClose},
        {"celebrity pop-up",
         [&] {
             a.game->selectedCelebrity =
                 dynamic_cast<CelebrityService*>(newest(WorldSceneService::kCelebrities));
         },
         [&] { return a.Main()->celebrityPanel; }, CelebrityPanel::OnClose},
        {"criminal pop-up",
         [&] {
             a.game->selectedCriminal =
                 dynamic_cast<CharacterService*>(newest(WorldSceneService::kCriminals));
         },
         [&] { return a.Main()->criminalPanel; }, CriminalPanel::OnClose},
        {"shop", [&] { ASSERT_TRUE(a.RightClickUnit(unit)) << "the unit is covered"; },
         [&] { return a.Main()->shopPanel ? a.Main()->shopPanel->background : nullptr; },
         ShopPanel::Cancel},
        {"special room",
         [&] {
             ASSERT_NE(room, nullptr);
             float x = 0, y = 0;
             ASSERT_TRUE(a.BlockOnScreen(a.Index(26, 26), &x, &y));
             a.Run(ScriptedApp::RightClick(x, y));
         },
         [&] { return a.Main()->specialRoomPanel; }, SpecialRoomPanel::CloseButton},
        {"promotions", [&] { manage(5); }, [&] { return a.Main()->promotionPanel; }, nullptr},
    };
    // The scenario's information panel, opened from the option menu.
    const PanelCase info = {"scenario info",
                            [&] {
                                float x = 0, y = 0, x2 = 0, y2 = 0;
                                ASSERT_TRUE(legend(a.Main()->baseMenu, 1, &x, &y));
                                ASSERT_TRUE(legend(a.Main()->optionMenu, 6, &x2, &y2));
                                a.Run(ScriptedApp::Click(x, y) + ScriptedApp::Click(x2, y2));
                            },
                            [&] { return a.Main()->scenarioInfoPanel; },
                            ScenarioInfoPanel::OnClose};
    struct View {
        Vector3 position, at, right;
    };
    auto view = [&] {
        const Matrix* m = FrameGetMatrix(CameraGetFrame(a.game->camera->camera));
        return View{m->position, m->at, m->right};
    };
    auto same = [](const Vector3& p, const Vector3& q) {
        return std::fabs(p.x - q.x) < 1e-4f && std::fabs(p.y - q.y) < 1e-4f &&
               std::fabs(p.z - q.z) < 1e-4f;
    };
    View before{};
    auto push = [&](const PanelCase& c) {
        steps.push_back({std::string("open ") + c.name, 12, c.open, [&, c] {
                             Panel* panel = c.panel();
                             ASSERT_NE(panel, nullptr) << c.name;
                             EXPECT_TRUE(panel->visible) << c.name;
                             a.Grab(std::string("close_") + c.name + "_open");
                             before = view();
                         }});
        steps.push_back(
            {std::string("close ") + c.name, 8,
             [&, c] {
                 float x = 0, y = 0;
                 ASSERT_TRUE(c.close ? a.ButtonAt(c.panel(), c.close, &x, &y)
                                     : legend(c.panel(), 1, &x, &y))
                     << c.name;
                 char script[200];
                 std::snprintf(script, sizeof script,
                               "move %d %d\nframe 2\ndown 1 %d %d\nframe 2\nup 1 %d %d\n"
                               "frame\nmove 400 300\nframe\n",
                               int(x), int(y), int(x), int(y), int(x), int(y));
                 a.Run(script);
             },
             [&, c] {
                 EXPECT_FALSE(c.panel() && c.panel()->visible) << c.name << " still open";
                 const View after = view();
                 EXPECT_TRUE(same(after.position, before.position) && same(after.at, before.at) &&
                             same(after.right, before.right))
                     << c.name << ": the camera moved from " << before.position.x << ","
                     << before.position.y << "," << before.position.z << " to " << after.position.x
                     << "," << after.position.y << "," << after.position.z;
                 a.Grab(std::string("close_") + c.name + "_closed");
             }});
    };
    for (const PanelCase& c : cases) push(c);
    a.PushExit("escape", [&] {
        a.game->selectedUnit = nullptr;
        a.game->selectedPlace = nullptr;
    });
    steps.push_back({"scenarios", 10,
                     [&] { a.ClickButton(front()->mainMenu, FrontEnd::OnScenarios, "scenarios"); },
                     nullptr, kFrontEnd});
    steps.push_back(
        {"play", 10,
         [&] { a.ClickButton(front()->scenarioScreen, FrontEnd::OnScenarioPlay, "play"); },
         nullptr});
    steps.push_back(
        {"scenario", 4, [] {}, [&] { ASSERT_NE(a.game->scenario, nullptr); }, kPlaying});
    push(info);
    a.PushExit("leave the scenario");
    a.PushQuit();
    a.ExpectEveryStep(run.Run(25000));
    DeleteApplication();
}

} // namespace
