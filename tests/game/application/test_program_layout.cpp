// The layout of every screen as a player meets it: the game through the
// shell on generated data, each screen opened by clicks on what is drawn,
// at 800 x 600 and at a larger full-screen mode. On each screen, for each
// shown control: its face pixels are its own (the frame drawn up to its
// panel and the whole frame agree there, at rest and hovered), it has a
// face, a click at its middle reaches it and no other control; every text
// line lies inside the panel that draws it and on the screen. The frames,
// the failing controls outlined in red, are written under layout/.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/button.h"
#include "app/framework/cursor.h"
#include "app/framework/drawlog.h"
#include "app/framework/panel.h"
#include "app/framework/picture.h"
#include "app/framework/random.h"
#include "app/framework/viewcamera.h"
#include "app/shell/frame_grab.h"
#include "app/shell/shell.h"
#include "engine/src/camera.h"
#include "game/application/gameapp.h"
#include "game/application/statefader.h"
#include "game/application/testmode.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/promotions.h"
#include "game/mall/shop.h"
#include "game/mall/techtree.h"
#include "game/mall/vorngame.h"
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
#include "game/ui/person_view.h"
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

namespace fs = std::filesystem;

constexpr int32_t kFrontEnd = 8, kPlaying = 16;

bool Shown(const PushButton* b) {
    // A toggle keeps `hidden` set and draws whenever it is enabled.
    return b && (!b->hidden || dynamic_cast<const ToggleButton*>(b));
}

// A rectangle of window pixels, y down, right and bottom excluded.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// A layout rectangle (lower-left corner, y up) as window pixels.
Box WindowBox(float x, float y, float w, float h, int height) {
    return Box{int(std::floor(x + 0.5f)), int(std::floor(float(height) - (y + h) + 0.5f)),
               int(std::floor(x + w + 0.5f)), int(std::floor(float(height) - y + 0.5f))};
}

struct Control {
    std::string panelName;
    Panel* panel = nullptr;
    PushButton* button = nullptr;
    std::string Name() const { return panelName + " " + ButtonWord(button); }
};

// One screen of the table: how it is opened from the screen before it, the
// game state it is in and the controls a player sees there ("PANEL WORD").
struct ScreenCase {
    std::string name;
    int32_t from;  // the game state the clicks start in
    int32_t state; // the screen's
    std::function<std::string()> open;
    std::vector<std::string> controls;
    // With it, the screen is taken once it holds too.
    std::function<bool()> until = nullptr;
    // A step setting up the mall for later screens, not itself checked.
    bool setUp = false;
};

class LayoutApp : public VornGameApp {
public:
    LayoutApp(int32_t w, int32_t h) : VornGameApp(w, h), width(w), height(h) {}

    // The pointer is the window's own, not the drawn cursor, which moves
    // by the pointer's motion scaled by the interface: the scripts' clicks
    // then land where they aim at every size.
    int32_t Start(void* window) override {
        const int32_t started = VornGameApp::Start(window);
        GameRandomSeed(1);
        drawnCursor = cursor;
        cursor = nullptr;
        return started;
    }
    int32_t Stop() override {
        cursor = drawnCursor;
        return VornGameApp::Stop();
    }
    Cursor* drawnCursor = nullptr;

    // The frames between the checks run undrawn (the device's draws and
    // clears skipped): the clicks and the game run as drawn.
    int32_t Update(float seconds) override {
        ShellSkipDraws(true);
        const int32_t result = VornGameApp::Update(seconds);
        ShellSkipDraws(false);
        return result;
    }

    int32_t ShowFrame(Camera* camera) override {
        ++frame;
        if (game && next < cases.size() && Ready()) {
            const ScreenCase& c = cases[next];
            if (!acted) {
                acted = true;
                actedAt = frame;
                const std::string script = c.open ? c.open() : std::string();
                if (!script.empty() && !PlatformEventScriptLoad(script.data(), script.size()))
                    ADD_FAILURE() << c.name << ": " << PlatformEventScriptError();
            } else if (frame - actedAt >= 20 &&
                       (!PlatformEventScriptActive() || PlatformEventScriptFinished()) &&
                       game->state == c.state && game->fader && game->fader->Idle() &&
                       game->stateTime > 0.3f && (!c.until || c.until())) {
                if (!c.setUp) Check(c);
                ++next;
                acted = false;
            }
        }
        if (next >= cases.size() && platform) platform->RequestQuit();
        return VornGameApp::ShowFrame(camera);
    }

    bool Ready() const {
        if (acted) return true;
        if (game->state != cases[next].from) return false;
        return game->fader && game->fader->Idle() && game->stateTime > 0.3f;
    }

    MainPanel* Main() const { return game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr; }
    FrontEnd* Front() const { return game ? dynamic_cast<FrontEnd*>(game->frontEnd) : nullptr; }

    // A left click at the middle of a panel's button named by its word.
    std::string Click(Panel* panel, const std::string& word) {
        for (PanelChild* c = panel ? panel->children : nullptr; c; c = c->next) {
            PushButton* b = c->button;
            if (!b || ButtonWord(b) != word) continue;
            return ClickAt(panel->x + b->x + b->width * 0.5f,
                           float(height) - (panel->y + b->y + b->height * 0.5f));
        }
        ADD_FAILURE() << "no button " << word;
        return {};
    }
    std::string Click(Panel* panel, ButtonHandler handler) {
        PushButton* b = panel ? panel->FindButton(handler) : nullptr;
        if (!b) {
            ADD_FAILURE() << "no such button";
            return {};
        }
        return ClickAt(panel->x + b->x + b->width * 0.5f,
                       float(height) - (panel->y + b->y + b->height * 0.5f));
    }
    // The first row of a catalogue list that holds an entry.
    std::string ClickFirstRow(CatalogueList* list) {
        for (PanelChild* c = list ? list->children : nullptr; c; c = c->next) {
            PushButton* b = c->button;
            if (!b || b->legendIndex < 3 || !list->RowEntry(b->legendIndex) || !Shown(b)) continue;
            return ClickAt(list->x + b->x + b->width * 0.5f,
                           float(height) - (list->y + b->y + b->height * 0.5f));
        }
        ADD_FAILURE() << "no row";
        return {};
    }
    // The frame position of the middle of a block of the storey in view.
    bool BlockAt(int32_t column, int32_t row, float* x, float* y) const {
        MallMap* map = game->map;
        Camera* camera = game->ScreenCamera();
        if (!map || !map->viewFloor || !camera || !camera->colourRaster) return false;
        const int32_t index = row * map->gridWidth + column;
        return GroundPointOnScreen(camera, map->viewFloor->BlockPosition(index, map->blockSize), x,
                                   y);
    }
    // A press on one block, a drag to another and the release there.
    std::string DragBlocks(int32_t c0, int32_t r0, int32_t c1, int32_t r1) const {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        if (!BlockAt(c0, r0, &x0, &y0) || !BlockAt(c1, r1, &x1, &y1)) {
            ADD_FAILURE() << "block off screen";
            return "frame\n";
        }
        int32_t a0 = 0, b0 = 0, a1 = 0, b1 = 0;
        ShellFrameToWindow(float(int(x0)), float(int(y0)), &a0, &b0);
        ShellFrameToWindow(float(int(x1)), float(int(y1)), &a1, &b1);
        char s[256];
        std::snprintf(s, sizeof s,
                      "move %d %d\nframe\nmove %d %d\nframe 3\ndown 1 %d %d\nframe 3\n"
                      "move %d %d\nframe 3\nup 1 %d %d\nframe 3\n",
                      a0, b0, a0, b0, a0, b0, a1, b1, a1, b1);
        return s;
    }
    std::string ClickBlock(int32_t column, int32_t row) const {
        return DragBlocks(column, row, column, row);
    }
    // A right click at the middle of a block.
    std::string RightClickBlock(int32_t column, int32_t row) const {
        float x = 0, y = 0;
        if (!BlockAt(column, row, &x, &y)) {
            ADD_FAILURE() << "block off screen";
            return "frame\n";
        }
        int32_t wx = 0, wy = 0;
        ShellFrameToWindow(float(int(x)), float(int(y)), &wx, &wy);
        char s[256];
        std::snprintf(s, sizeof s,
                      "move %d %d\nframe\nmove %d %d\nframe 3\ndown 3 %d %d\nframe 2\n"
                      "up 3 %d %d\nframe\n",
                      wx, wy, wx, wy, wx, wy, wx, wy);
        return s;
    }
    // A right click at the middle of the first block of the rectangle, row by
    // row, that holds one of the cell kinds and that no shown panel lies over.
    std::string RightClickClearBlock(int32_t c0, int32_t r0, int32_t c1, int32_t r1,
                                     int32_t kinds) const {
        MallMap* map = game->map;
        for (int32_t r = r0; map && map->viewFloor && r <= r1; ++r)
            for (int32_t c = c0; c <= c1 && c < map->gridWidth; ++c) {
                const MallBlock* block = map->viewFloor->blocks.BlockAt(r * map->gridWidth + c);
                float x = 0, y = 0;
                if (!block || !(block->cell.cellKind & kinds) || !BlockAt(c, r, &x, &y)) continue;
                const float up = float(height) - y;
                bool covered = false;
                for (const auto& [name, p] : ShownPanels())
                    covered = covered || (x >= p->x && x <= p->x + p->width && up >= p->y &&
                                          up <= p->y + p->height);
                if (!covered) return RightClickBlock(c, r);
            }
        ADD_FAILURE() << "no such block in sight";
        return "frame\n";
    }
    // The first row of a catalogue list whose entry passes `wanted`.
    std::string ClickRow(CatalogueList* list, const std::function<bool(ListedObject*)>& wanted) {
        for (PanelChild* c = list ? list->children : nullptr; c; c = c->next) {
            PushButton* b = c->button;
            ListedObject* entry =
                b && b->legendIndex >= 3 ? list->RowEntry(b->legendIndex) : nullptr;
            if (!entry || !wanted(entry)) continue;
            return ClickAt(list->x + b->x + b->width * 0.5f,
                           float(height) - (list->y + b->y + b->height * 0.5f));
        }
        ADD_FAILURE() << "no such row";
        return {};
    }
    // The newest person of a kind, null without one.
    ListedObject* Newest(WorldSceneService::PersonList kind) const {
        ObjectList* people = game->worldScene ? game->worldScene->People(kind) : nullptr;
        return people ? people->head : nullptr;
    }

    // A click at a frame position, where the window shows it.
    static std::string ClickAt(float x, float y) {
        int32_t wx = 0, wy = 0;
        ShellFrameToWindow(float(int(x)), float(int(y)), &wx, &wy);
        char s[256];
        // Moved twice: the shell passes over the first move after a warp.
        std::snprintf(s, sizeof s,
                      "move %d %d\nframe\nmove %d %d\nframe 2\ndown 1 %d %d\nframe 2\nup 1 %d %d\n"
                      "frame\n",
                      wx, wy, wx, wy, wx, wy, wx, wy);
        return s;
    }

    // Every panel the screen shows, by name, in no particular order.
    std::vector<std::pair<std::string, Panel*>> ShownPanels() const { return Panels(true); }
    // The screen's panels; the in-game ones in the front end too when not
    // only the shown ones are wanted.
    std::vector<std::pair<std::string, Panel*>> Panels(bool onlyShown) const {
        std::vector<std::pair<std::string, Panel*>> all;
        MainPanel* m = Main();
        if (onlyShown && game->state == kFrontEnd) {
            if (FrontEnd* f = Front()) {
                if (m && m->fileBrowser && m->fileBrowser->ScreenShown())
                    all.push_back({"browser", m->fileBrowser->screen});
                else if (!(m && (m->dialogBox || m->inputBox)))
                    all.push_back({"frontend", f->currentScreen});
            }
        } else if (m) {
            const std::pair<const char*, Panel*> members[] = {
                {"browser", m->fileBrowser ? m->fileBrowser->screen : nullptr},
                {"list.special", m->specialList},
                {"list.specialcategory", m->specialCategoryList},
                {"list.object", m->objectList},
                {"list.objectcategory", m->objectCategoryList},
                {"list.shop", m->shopList},
                {"list.shopcategory", m->shopCategoryList},
                {"main.units", m->unitsMenu},
                {"list.wall", m->wallList},
                {"list.floor", m->floorList},
                {"main.build", m->buildMenu},
                {"main.settings", m->settingsMenu},
                {"main.option", m->optionMenu},
                {"main.manage", m->manageMenu},
                {"staff", m->staffPanel},
                {"finance", m->financePanel},
                {"loans", m->financePanel ? m->financePanel->loansPanel : nullptr},
                {"mall", m->mallPanel},
                {"shoppers", m->shopperListPanel},
                {"promotions", m->promotionPanel},
                {"main.base", m->baseMenu},
                {"nav", m->navPanel},
                {"scenario.info", m->scenarioInfoPanel},
                {"message window", m->messageTicker ? m->messageTicker->window : nullptr},
                {"shopper", m->shopperPanel},
                {"shop", m->shopPanel ? m->shopPanel->background : nullptr},
                {"special room", m->specialRoomPanel},
                {"staff pop-up", m->staffPopup},
                {"criminal", m->criminalPanel},
                {"celebrity", m->celebrityPanel}};
            for (const auto& [name, p] : members)
                if (p) all.push_back({name, p});
        }
        if (m && m->dialogBox) all.push_back({"dialog", m->dialogBox});
        if (m && m->inputBox) all.push_back({"input", m->inputBox});
        std::vector<std::pair<std::string, Panel*>> shown;
        for (const auto& p : all)
            if (p.second->visible || !onlyShown) shown.push_back(p);
        return shown;
    }

    // The frame drawn again with the draws from `skipFrom` on left out
    // (none for -1), recorded into `log`.
    std::vector<uint32_t> Render(int32_t skipFrom, DrawLog* log) {
        ++renders;
        log->Clear();
        log->skipFrom = skipFrom;
        SetDrawLog(log);
        const float frameTime = game->frameTime;
        game->frameTime = 0.0f;
        game->mouseIdleTime = 0.0f;
        if (game->state == kFrontEnd) {
            if (FrontEnd* f = Front()) f->Draw();
        } else {
            // The interface over an empty view: the world under it is the
            // same in every frame compared and costs most of the drawing.
            WorldSceneService* scene = game->worldScene;
            MallMapService* rules = game->mapRules;
            Clump* highlight = game->selectionHighlight;
            game->worldScene = nullptr;
            game->mapRules = nullptr;
            game->selectionHighlight = nullptr;
            game->Render();
            game->worldScene = scene;
            game->mapRules = rules;
            game->selectionHighlight = highlight;
        }
        game->frameTime = frameTime;
        SetDrawLog(nullptr);
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        for (uint32_t& p : pixels) p &= 0xFFFFFF;
        return pixels;
    }

    // The first entry of the layer after `layer` (the end when none).
    static int32_t LayerEnd(const DrawLog& log, int32_t layer) {
        for (size_t k = size_t(layer) + 1; k < log.layers.size(); ++k)
            if (log.layers[k].firstEntry > log.layers[size_t(layer)].firstEntry ||
                k + 1 == log.layers.size())
                return log.layers[k].firstEntry;
        return int32_t(log.entries.size());
    }

    // What a face check found: the face's pixels, those a later draw
    // changed, and the name of the first later draw over one of them.
    struct Face {
        int pixels = 0, covered = 0, area = 0;
        // How many face pixels have its commonest colour.
        int commonest = 0;
        // The contrast of the face's caption against its ground: the colour
        // farthest in luminance from the commonest one, -1 for a face
        // without one ground colour (a frame over an icon).
        double contrast = -1;
        std::string cover;
    };
    // `before`, when given, stands for the frame up to the layer.
    Face FaceOf(const DrawLog& log, int32_t layer, const Box& box,
                const std::vector<uint32_t>& whole, std::map<int32_t, std::vector<uint32_t>>* cache,
                const std::vector<uint32_t>* before = nullptr) {
        auto frameAt = [&](int32_t skip) -> const std::vector<uint32_t>& {
            auto found = cache->find(skip);
            if (found == cache->end()) {
                DrawLog scratch;
                found = cache->emplace(skip, Render(skip, &scratch)).first;
            }
            return found->second;
        };
        const int32_t begin = log.layers[size_t(layer)].firstEntry;
        const int32_t end = LayerEnd(log, layer);
        const std::vector<uint32_t>& under = before ? *before : frameAt(begin);
        const std::vector<uint32_t>& through = frameAt(end);
        Face face;
        std::map<uint32_t, int> colours;
        Box firstCovered{};
        for (int y = std::max(0, box.top); y < std::min(height, box.bottom); ++y)
            for (int x = std::max(0, box.left); x < std::min(width, box.right); ++x) {
                ++face.area;
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                if (under[i] == through[i]) continue;
                ++face.pixels;
                ++colours[through[i]];
                if (whole[i] != through[i]) {
                    if (face.covered++ == 0) firstCovered = Box{x, y, x + 1, y + 1};
                }
            }
        uint32_t ground = 0;
        for (const auto& [colour, count] : colours)
            if (count > face.commonest) {
                face.commonest = count;
                ground = colour;
            }
        // The caption's ink: the third pixel farthest from the ground (a
        // glyph's antialiased pixels each have a shade of their own; a stray
        // pixel or two aside).
        if (face.pixels > 0 && face.commonest * 100 >= face.pixels * 35) {
            std::vector<double> farthest;
            for (const auto& [colour, count] : colours)
                for (int k = 0; k < std::min(count, 3); ++k)
                    farthest.push_back(Contrast(ground, colour));
            std::sort(farthest.rbegin(), farthest.rend());
            face.contrast = farthest.size() >= 3 ? farthest[2] : 1.0;
        }
        if (face.covered) {
            for (size_t e = size_t(end); e < log.entries.size(); ++e) {
                const DrawLogEntry& d = log.entries[e];
                const Box b = WindowBox(d.x, d.y, d.width, d.height, height);
                if (!b.Holds(firstCovered.left, firstCovered.top)) continue;
                face.cover = d.layer >= 0 ? log.layers[size_t(d.layer)].name : "the world";
                if (d.text) face.cover += " (text)";
                break;
            }
            if (face.cover.empty()) face.cover = "a later draw";
        }
        return face;
    }

    // Whether two frames differ inside a box.
    bool Differs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                 const Box& box) const {
        for (int y = std::max(0, box.top); y < std::min(height, box.bottom); ++y)
            for (int x = std::max(0, box.left); x < std::min(width, box.right); ++x)
                if (a[size_t(y) * size_t(width) + size_t(x)] !=
                    b[size_t(y) * size_t(width) + size_t(x)])
                    return true;
        return false;
    }

    // A menu button whose menu or panel is open looks unlike itself with it
    // closed: its face at rest is kept for each state, from screen to
    // screen, and the two compared once both are seen.
    void CheckOpenLooks(const std::vector<Control>& controls, const std::vector<uint32_t>& whole,
                        std::vector<std::string>* faults, std::vector<Box>* marked) {
        static const std::map<std::string, std::vector<std::string>> opens = {
            {"main.base option", {"main.option"}},
            {"main.base manage", {"main.manage"}},
            {"main.base build", {"main.build"}},
            {"main.option setup", {"main.settings"}},
            {"main.build floor", {"list.floor"}},
            {"main.build wall", {"list.wall"}},
            {"main.build units", {"main.units"}},
            {"main.build shops", {"list.shopcategory", "list.shop"}},
            {"main.build special", {"list.specialcategory", "list.special"}},
            {"main.build object", {"list.objectcategory", "list.object"}},
            {"main.manage money", {"finance"}},
            {"main.manage mall", {"mall"}},
            {"main.manage staff", {"staff"}},
            {"main.manage people", {"shoppers"}},
            {"main.manage promo", {"promotions"}}};
        std::set<std::string> shown;
        for (const auto& [name, p] : ShownPanels()) shown.insert(name);
        for (const Control& k : controls) {
            const auto found = opens.find(k.Name());
            if (found == opens.end()) continue;
            bool open = false;
            for (const std::string& target : found->second) open = open || shown.count(target);
            const Box box = WindowBox(k.panel->x + k.button->x, k.panel->y + k.button->y,
                                      k.button->width, k.button->height, height);
            std::vector<uint32_t> face;
            for (int y = std::max(0, box.top); y < std::min(height, box.bottom); ++y)
                for (int x = std::max(0, box.left); x < std::min(width, box.right); ++x)
                    face.push_back(whole[size_t(y) * size_t(width) + size_t(x)]);
            openFaces[k.Name()][open] = face;
            const auto& seen = openFaces[k.Name()];
            if (seen.size() == 2 && seen.at(false) == seen.at(true)) {
                faults->push_back(k.Name() + ": looks the same with its menu open and closed");
                marked->push_back(box);
            }
        }
    }

    // The contrast ratio of two colours (0xRRGGBB) by their relative
    // luminance, 1 to 21.
    static double Contrast(uint32_t a, uint32_t b) {
        const auto luminance = [](uint32_t c) {
            const auto channel = [](uint32_t v) {
                const double s = double(v & 0xFF) / 255.0;
                return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            // The read-back pixels are 0xBBGGRR.
            return 0.2126 * channel(c) + 0.7152 * channel(c >> 8) + 0.0722 * channel(c >> 16);
        };
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
    // A caption read against its face at less than 4.5:1.
    static std::string ContrastFault(const Face& f, const char* state) {
        if (f.contrast < 0 || f.contrast >= 4.5) return {};
        char text[96];
        std::snprintf(text, sizeof text, " caption contrast %.1f:1 %s", f.contrast, state);
        return text;
    }

    // A face's faults, empty when it has none.
    // A face is drawn over at least a fifth of the control's rectangle and
    // is not one flat colour (a face without a picture or a blank tile).
    static std::string FaceFaults(const Face& f, const char* state) {
        if (f.pixels * 5 < f.area)
            return std::string(" no face ") + state + " (" + std::to_string(f.pixels) + " of " +
                   std::to_string(f.area) + " pixels drawn)";
        if (f.commonest * 100 >= f.pixels * 97)
            return std::string(" no face ") + state + " (one flat colour)";
        return {};
    }
    static std::string CoverFault(const Face& f, const char* state) {
        if (!f.covered) return {};
        return std::string(" ") + state + " face covered by " + f.cover + " (" +
               std::to_string(f.covered) + " of " + std::to_string(f.pixels) + " pixels)";
    }

    // The layer a panel was drawn in, -1 when it was not drawn.
    static int32_t LayerOf(const DrawLog& log, const Panel* p) {
        const auto found = log.panelLayers.find(p);
        return found == log.panelLayers.end() ? -1 : found->second;
    }

    void Check(const ScreenCase& c) {
        const auto started = std::chrono::steady_clock::now();
        ShellSkipDraws(false);
        const std::string tag = std::to_string(width) + "x" + std::to_string(height) + " " + c.name;
        // The pointer where no panel lies (the frame's middle right).
        const float parkX = float(width) * 0.75f, parkY = float(height) * 0.55f;
        game->mouseX = parkX;
        game->mouseY = parkY;
        DrawLog log;
        // The frames before were undrawn: a pop-up's portrait takes the pose
        // of its new animation in the first frame drawn.
        Render(-1, &log);
        const std::vector<uint32_t> whole = Render(-1, &log);
        {
            DrawLog again;
            EXPECT_EQ(Render(-1, &again), whole)
                << tag << ": the frame is not drawn the same twice";
        }
        std::vector<Control> controls;
        // Under an open box only the box's own controls are the player's, and
        // while the message window shows only its own; a catalogue row
        // without an entry offers nothing.
        MainPanel* main = Main();
        const Panel* window = main && main->messageTicker ? main->messageTicker->window : nullptr;
        const void* alone = game->modalPanel;
        if (!alone && window && window->visible && game->state != kFrontEnd) alone = window;
        for (const auto& [name, p] : ShownPanels()) {
            if (alone && alone != static_cast<const void*>(p)) continue;
            for (PanelChild* n = p->children; n; n = n->next)
                if (Shown(n->button) && !EmptyRow(p, n->button))
                    controls.push_back({name, p, n->button});
        }
        std::string names;
        for (const Control& k : controls) names += " [" + k.Name() + "]";
        std::printf("%s:%s\n", tag.c_str(), names.c_str());
        std::set<std::string> seen;
        for (const Control& k : controls) seen.insert(k.Name());
        for (const std::string& want : c.controls)
            EXPECT_TRUE(seen.count(want)) << tag << ": " << want << " is not shown";

        std::vector<std::string> faults;
        std::vector<Box> marked;
        std::map<int32_t, std::vector<uint32_t>> restFrames;
        const bool takesInput = !game->gameOver;
        for (const Control& k : controls) {
            PushButton* b = k.button;
            const Box box =
                WindowBox(k.panel->x + b->x, k.panel->y + b->y, b->width, b->height, height);
            std::string fault;
            const int32_t layer = LayerOf(log, k.panel);
            if (layer < 0) {
                faults.push_back(k.Name() + ": its panel is not drawn");
                marked.push_back(box);
                continue;
            }
            Face rest = FaceOf(log, layer, box, whole, &restFrames);
            // A list's row shows a picture under a frame, not a caption.
            const bool captioned = !CanBeEmptyRow(k.panel, b);
            if (!captioned) rest.contrast = -1;
            // Under a later picture a control is out of a player's sight and
            // must not take the click there; in sight it must show a face,
            // hovered too, that nothing covers, and take the click.
            const bool hidden = rest.covered * 2 > rest.pixels;
            if (!takesInput) fault += IdleHoverFault(k, box, whole);
            std::string reach;
            // Hovering and clicking depend on the panels at the control's
            // middle alone: checked once for each set of them.
            const float midX = k.panel->x + b->x + b->width * 0.5f;
            const float midUp = k.panel->y + b->y + b->height * 0.5f;
            std::string key = k.Name() + (hidden ? " hidden" : "") + " |";
            for (const auto& [name, p] : ShownPanels())
                if (midX >= p->x && midX <= p->x + p->width && midUp >= p->y &&
                    midUp <= p->y + p->height)
                    key += " " + name;
            if (alone) key += " alone";
            const auto known = pointChecks.find(key);
            if (known != pointChecks.end()) {
                fault = known->second.first;
                reach = known->second.second;
            } else if (b->enabled && takesInput) {
                game->mouseX = k.panel->x + b->x + b->width * 0.5f;
                game->mouseY = float(height) - (k.panel->y + b->y + b->height * 0.5f);
                if (!hidden) {
                    DrawLog hoverLog;
                    const std::vector<uint32_t> hovered = Render(-1, &hoverLog);
                    std::map<int32_t, std::vector<uint32_t>> hoverFrames;
                    const int32_t hoverLayer = LayerOf(hoverLog, k.panel);
                    const int32_t begin = log.layers[size_t(layer)].firstEntry;
                    if (hoverLayer >= 0) {
                        Face lit = FaceOf(hoverLog, hoverLayer, box, hovered, &hoverFrames,
                                          &restFrames.at(begin));
                        if (!captioned) lit.contrast = -1;
                        fault += FaceFaults(lit, "hovered") + CoverFault(lit, "hovered") +
                                 ContrastFault(lit, "hovered");
                    }
                    // Held down it looks unlike hovered, and hovered unlike
                    // at rest.
                    game->leftButton = 2;
                    DrawLog pressLog;
                    const std::vector<uint32_t> pressed = Render(-1, &pressLog);
                    game->leftButton = 0;
                    if (!Differs(pressed, hovered, box)) fault += " pressed looks as hovered";
                    // (The pointer parked for the frame at rest may lie on it.)
                    const Box parked = WindowBox(parkX, float(height) - parkY, 1, 1, height);
                    if (!box.Holds(parked.left, parked.top) && !Differs(hovered, whole, box))
                        fault += " hovered looks as at rest";
                }
                reach = ClickFault(k, controls);
                game->mouseX = parkX;
                game->mouseY = parkY;
                pointChecks[key] = {fault, reach};
            }
            if (hidden) {
                if (b->enabled && takesInput && reach.empty())
                    fault += CoverFault(rest, "at rest") + " yet it takes the click there";
                // A panel's close button stays in sight whatever opens over it.
                else if (ButtonWord(b) == "close")
                    fault += CoverFault(rest, "at rest") + ": its panel cannot be closed";
            } else {
                fault = FaceFaults(rest, "at rest") + CoverFault(rest, "at rest") +
                        ContrastFault(rest, "at rest") + fault + reach;
            }
            if (!fault.empty()) {
                faults.push_back(k.Name() + ":" + fault);
                marked.push_back(box);
            }
        }
        CheckOpenLooks(controls, whole, &faults, &marked);
        // Every text line inside the panel drawing it and on the screen.
        std::map<const void*, std::string> panelNames;
        for (const auto& [name, p] : ShownPanels()) panelNames[p] = name;
        for (const DrawLogEntry& e : log.entries) {
            if (!e.text || e.layer < 0) continue;
            const DrawLogLayer& l = log.layers[size_t(e.layer)];
            const Box t = WindowBox(e.x, e.y, e.width, e.height, height);
            if (t.Empty()) continue;
            const Box screen{0, 0, width, height};
            auto inside = [&t](const Box& o) {
                return t.left >= o.left - 1 && t.right <= o.right + 1 && t.top >= o.top - 1 &&
                       t.bottom <= o.bottom + 1;
            };
            std::string where = l.name + " text at (" + std::to_string(t.left) + ", " +
                                std::to_string(t.top) + ")-(" + std::to_string(t.right) + ", " +
                                std::to_string(t.bottom) + ")";
            if (!inside(screen)) {
                faults.push_back(where + ": off the screen");
                marked.push_back(t);
            } else if (l.width > 0 && l.height > 0 &&
                       !inside(WindowBox(l.x, l.y, l.width, l.height, height))) {
                faults.push_back(where + ": outside its panel");
                marked.push_back(t);
            }
        }
        CheckTextOverlaps(log, &faults, &marked);
        CheckCoveredTexts(log, &faults, &marked);
        CheckPreviewGrounds(log, &faults, &marked);
        // The frame as shown, the world under the interface.
        game->frameTime = 0.0f;
        if (game->state == kFrontEnd) {
            if (FrontEnd* f = Front()) f->Draw();
        } else {
            game->Render();
        }
        int shownWidth = 0, shownHeight = 0;
        WriteMarked(c.name, D3D8ReadBackBuffer(&shownWidth, &shownHeight), marked);
        results[c.name] = faults;
        ShellSkipDraws(true);
        std::printf(
            "%s: %zu controls, %zu faults, %d frames drawn in all, %.0f ms\n", tag.c_str(),
            controls.size(), faults.size(), renders,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
    }

    // A layout rectangle (lower-left corner, y up) of a text line or a control.
    struct Area {
        float x = 0, y = 0, width = 0, height = 0;
        // Whether the two share more than one row or column of pixels (the
        // glyph cells' blank edge).
        bool Overlaps(const Area& o) const {
            return std::min(x + width, o.x + o.width) - std::max(x, o.x) > 1.0f &&
                   std::min(y + height, o.y + o.height) - std::max(y, o.y) > 1.0f;
        }
        bool Within(const Area& o) const {
            return x >= o.x - 1 && y >= o.y - 1 && x + width <= o.x + o.width + 1 &&
                   y + height <= o.y + o.height + 1;
        }
        Box InWindow(int windowHeight) const {
            return WindowBox(x, y, width, height, windowHeight);
        }
    };

    // The controls a panel draws, named, where it draws them: its shown
    // buttons and, on the shop panel, the two slider knobs.
    std::vector<std::pair<std::string, Area>> DrawnControls(const std::string& name,
                                                            Panel* p) const {
        std::vector<std::pair<std::string, Area>> drawn;
        for (PanelChild* n = p->children; n; n = n->next) {
            PushButton* b = n->button;
            if (!Shown(b) || EmptyRow(p, b)) continue;
            drawn.push_back({name + " " + ButtonWord(b),
                             Area{p->x + b->x, p->y + b->y, float(b->width), float(b->height)}});
        }
        MainPanel* m = Main();
        if (m && m->shopPanel && p == m->shopPanel->background) {
            const std::pair<const char*, const SliderButton*> knobs[] = {
                {"rent knob", m->shopPanel->rentSlider},
                {"markup knob", m->shopPanel->markupSlider}};
            for (const auto& [word, knob] : knobs)
                if (knob)
                    drawn.push_back(
                        {name + " " + word, Area{knob->x, knob->y, knob->width, knob->height}});
        }
        return drawn;
    }

    // In each panel's drawing: no two of its text lines overlap (a shadow,
    // the same line a pixel aside, aside), and no text line lies over one
    // of its controls unless it lies within it as its caption.
    void CheckTextOverlaps(const DrawLog& log, std::vector<std::string>* faults,
                           std::vector<Box>* marked) const {
        std::map<const void*, std::pair<std::string, Panel*>> panels;
        for (const auto& [name, p] : ShownPanels()) panels[p] = {name, p};
        std::map<int32_t, std::vector<Area>> lines;
        for (const DrawLogEntry& e : log.entries)
            if (e.text && e.layer >= 0 && e.width > 0 && e.height > 0)
                lines[e.layer].push_back(Area{e.x, e.y, e.width, e.height});
        const auto where = [this](const Area& a) {
            const Box b = a.InWindow(height);
            return "(" + std::to_string(b.left) + ", " + std::to_string(b.top) + ")-(" +
                   std::to_string(b.right) + ", " + std::to_string(b.bottom) + ")";
        };
        for (const auto& [layer, texts] : lines) {
            const DrawLogLayer& l = log.layers[size_t(layer)];
            for (size_t i = 0; i < texts.size(); ++i)
                for (size_t j = i + 1; j < texts.size(); ++j) {
                    const Area &a = texts[i], &b = texts[j];
                    const bool shadow = std::fabs(a.width - b.width) < 0.5f &&
                                        std::fabs(a.height - b.height) < 0.5f &&
                                        std::fabs(a.x - b.x) <= 1.5f &&
                                        std::fabs(a.y - b.y) <= 1.5f;
                    if (shadow || !a.Overlaps(b)) continue;
                    faults->push_back(l.name + " text at " + where(a) + " overlaps its text at " +
                                      where(b));
                    marked->push_back(a.InWindow(height));
                    marked->push_back(b.InWindow(height));
                }
            const auto owner = panels.find(l.owner);
            if (owner == panels.end()) continue;
            const auto controls = DrawnControls(owner->second.first, owner->second.second);
            for (const Area& t : texts)
                for (const auto& [control, area] : controls) {
                    if (!t.Overlaps(area) || t.Within(area)) continue;
                    faults->push_back(l.name + " text at " + where(t) + " lies over " + control +
                                      " at " + where(area));
                    marked->push_back(t.InWindow(height));
                }
        }
    }

    // A picture as drawn: its tiles merged into one rectangle.
    struct Drawn {
        size_t first = 0, last = 0; // entries
        int32_t layer = -1;
        Area area;
        bool preview = false;
        bool background = false; // the panel's own picture
    };
    static std::vector<Drawn> DrawnPictures(const DrawLog& log) {
        std::vector<Drawn> all;
        for (size_t i = 0; i < log.entries.size(); ++i) {
            const DrawLogEntry& e = log.entries[i];
            if (e.text || e.layer < 0) continue;
            const Area a{e.x, e.y, e.width, e.height};
            if (!all.empty() && !e.preview) {
                Drawn& d = all.back();
                const Area& b = d.area;
                if (d.last + 1 == i && d.layer == e.layer && !d.preview &&
                    log.entries[d.last].picture == e.picture) {
                    const float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
                    d.area = Area{x0, y0, std::max(a.x + a.width, b.x + b.width) - x0,
                                  std::max(a.y + a.height, b.y + b.height) - y0};
                    d.last = i;
                    continue;
                }
            }
            all.push_back({i, i, e.layer, a, e.preview});
        }
        for (Drawn& d : all) {
            const DrawLogLayer& l = log.layers[size_t(d.layer)];
            d.background = std::fabs(d.area.x - l.x) <= 1 && std::fabs(d.area.y - l.y) <= 1 &&
                           std::fabs(d.area.width - l.width) <= 1 &&
                           std::fabs(d.area.height - l.height) <= 1;
        }
        return all;
    }

    // The share of a rectangle's area that another covers.
    static float OverlapShare(const Area& a, const Area& b) {
        const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
        const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
        const float area = a.width * a.height;
        return w > 0 && h > 0 && area > 0 ? w * h / area : 0.0f;
    }

    // In each layer: no picture or 3D view drawn after a text line over it
    // (a marker over a name, a portrait over a figure), and every line that
    // lies mostly on a picture drawn before it as tall as it (a plate, a
    // pill, a frame) lies within it. A line's glyph cell has a few blank rows at
    // its top and bottom, left out; a text flowed in a box is judged by the
    // box only for what covers it.
    void CheckCoveredTexts(const DrawLog& log, std::vector<std::string>* faults,
                           std::vector<Box>* marked) const {
        const auto where = [this](const Area& a) {
            const Box b = a.InWindow(height);
            return "(" + std::to_string(b.left) + ", " + std::to_string(b.top) + ")-(" +
                   std::to_string(b.right) + ", " + std::to_string(b.bottom) + ")";
        };
        const std::vector<Drawn> pictures = DrawnPictures(log);
        for (size_t i = 0; i < log.entries.size(); ++i) {
            const DrawLogEntry& t = log.entries[i];
            if (!t.text || t.layer < 0 || t.width <= 0 || t.height <= 0) continue;
            const std::string& layer = log.layers[size_t(t.layer)].name;
            if (layer == "tips") continue;
            const Area cell{t.x, t.y, t.width, t.height};
            const float blank = std::min(3.0f, t.height * 0.2f);
            const Area glyphs{t.x, t.y + blank, t.width, t.height - 2 * blank};
            for (const Drawn& d : pictures) {
                if (d.layer != t.layer || d.background || !glyphs.Overlaps(d.area)) continue;
                if (d.first > i) {
                    faults->push_back(layer + " text at " + where(cell) + " covered by " +
                                      (d.preview ? "its 3D view" : "a picture") + " at " +
                                      where(d.area));
                    marked->push_back(cell.InWindow(height));
                } else if (!d.preview && !t.flowBox && d.area.height + 1 >= glyphs.height &&
                           OverlapShare(glyphs, d.area) >= 0.5f && !glyphs.Within(d.area)) {
                    faults->push_back(layer + " text at " + where(cell) +
                                      " runs out of its plate at " + where(d.area));
                    marked->push_back(cell.InWindow(height));
                }
            }
        }
    }

    // A 3D view shows on a plain ground: in the frame before it, its
    // rectangle is one colour but where a picture of its layer (an icon)
    // lies. Labels or frames painted under it would be half hidden by the
    // model it shows.
    void CheckPreviewGrounds(const DrawLog& log, std::vector<std::string>* faults,
                             std::vector<Box>* marked) {
        for (size_t i = 0; i < log.entries.size(); ++i) {
            const DrawLogEntry& p = log.entries[i];
            if (!p.preview || p.layer < 0) continue;
            // Pictures and text lines drawn before it in its layer are left
            // out: the other checks judge them. So are the two pixels round
            // a picture, which take some of its edge where it is drawn
            // filtered.
            std::vector<Box> pictures;
            for (const Drawn& d : DrawnPictures(log))
                if (d.first < i && d.layer == p.layer && !d.preview && !d.background) {
                    const Box b = d.area.InWindow(height);
                    pictures.push_back(Box{b.left - 2, b.top - 2, b.right + 2, b.bottom + 2});
                }
            for (size_t j = 0; j < i; ++j) {
                const DrawLogEntry& t = log.entries[j];
                if (t.text && t.layer == p.layer)
                    pictures.push_back(WindowBox(t.x, t.y, t.width, t.height, height));
            }
            DrawLog scratch;
            const std::vector<uint32_t> before = Render(int32_t(i), &scratch);
            // Inside its edge: the pixel beside a frame takes some of its
            // colour where the panel is drawn filtered.
            Box box = WindowBox(p.x, p.y, p.width, p.height, height);
            box = Box{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
            std::map<uint32_t, int> colours;
            int counted = 0, commonest = 0;
            for (int y = std::max(0, box.top); y < std::min(height, box.bottom); ++y)
                for (int x = std::max(0, box.left); x < std::min(width, box.right); ++x) {
                    bool onPicture = false;
                    for (const Box& b : pictures) onPicture = onPicture || b.Holds(x, y);
                    if (onPicture) continue;
                    ++counted;
                    commonest = std::max(commonest,
                                         ++colours[before[size_t(y) * size_t(width) + size_t(x)]]);
                }
            // A few pixels of a frame's antialiased corner aside.
            if (counted == 0 || counted - commonest <= 16) continue;
            faults->push_back(log.layers[size_t(p.layer)].name + " 3D view at (" +
                              std::to_string(box.left) + ", " + std::to_string(box.top) + ")-(" +
                              std::to_string(box.right) + ", " + std::to_string(box.bottom) +
                              ") over a ground not plain (" + std::to_string(counted - commonest) +
                              " of " + std::to_string(counted) + " pixels another colour)");
            marked->push_back(box);
        }
    }

    // Where no control takes a click (over the result screen), one under the
    // pointer keeps its face at rest: a fault when it lights.
    std::string IdleHoverFault(const Control& k, const Box& box,
                               const std::vector<uint32_t>& whole) {
        const float x = game->mouseX, y = game->mouseY;
        PushButton* b = k.button;
        game->mouseX = k.panel->x + b->x + b->width * 0.5f;
        game->mouseY = float(height) - (k.panel->y + b->y + b->height * 0.5f);
        DrawLog scratch;
        const std::vector<uint32_t> hovered = Render(-1, &scratch);
        game->mouseX = x;
        game->mouseY = y;
        int changed = 0;
        for (int row = std::max(0, box.top); row < std::min(height, box.bottom); ++row)
            for (int column = std::max(0, box.left); column < std::min(width, box.right);
                 ++column) {
                const size_t i = size_t(row) * size_t(width) + size_t(column);
                changed += hovered[i] != whole[i] ? 1 : 0;
            }
        if (!changed) return {};
        return " lights under the pointer though it takes no click (" + std::to_string(changed) +
               " pixels)";
    }

    // A row of a catalogue list or of the staff panel's lists.
    static bool CanBeEmptyRow(Panel* p, const PushButton* b) {
        if (dynamic_cast<CatalogueList*>(p)) return b->legendIndex >= 3;
        return dynamic_cast<StaffPanel*>(p) && ButtonWord(b).rfind("sel", 0) == 0;
    }

    // A row of a catalogue list or of the staff panel's lists without an entry.
    static bool EmptyRow(Panel* p, const PushButton* b) {
        if (auto* list = dynamic_cast<CatalogueList*>(p))
            return b->legendIndex >= 3 && !list->RowEntry(b->legendIndex);
        auto* staff = dynamic_cast<StaffPanel*>(p);
        const std::string word = ButtonWord(b);
        if (!staff || word.rfind("sel", 0) != 0) return false;
        const int row = std::atoi(word.c_str() + 3) - 1;
        return row < StaffPanel::kRows ? !staff->TypeOfRow(row)
                                       : !staff->ResearchOfRow(row - StaffPanel::kRows);
    }

    // Whether a click at the control's middle reaches it: every button's
    // handler held back, the click passed through the screen's update, and
    // the button that took it named.
    std::string ClickFault(const Control& k, const std::vector<Control>& controls) {
        struct Held {
            PushButton* button;
            ButtonHandler handler, release;
            int32_t on;
        };
        std::vector<Held> held;
        std::vector<Panel*> panels;
        for (const auto& [name, p] : AllPanels()) panels.push_back(p);
        for (Panel* p : panels)
            for (PanelChild* n = p->children; n; n = n->next)
                if (PushButton* b = n->button) {
                    auto* toggle = dynamic_cast<ToggleButton*>(b);
                    held.push_back({b, b->handler, b->releaseHandler, toggle ? toggle->on : 0});
                    b->handler = nullptr;
                    b->releaseHandler = nullptr;
                    b->state = 1;
                }
        // A click: the press (toggles and held buttons act on it), then the
        // release; the first control to fire took it.
        PushButton* fired = nullptr;
        for (int32_t phase : {1, 3}) {
            game->leftButton = phase;
            if (game->state == kFrontEnd) {
                if (FrontEnd* f = Front()) {
                    if (MainPanel* m = Main(); m && f->ModalOpen() && m->fileBrowser)
                        m->fileBrowser->Update();
                    else if (f->currentScreen) f->currentScreen->Update();
                }
            } else if (MainPanel* m = Main()) {
                m->Update();
            }
            for (const Held& h : held)
                if (!fired && h.button->state == 3) fired = h.button;
        }
        game->leftButton = 0;
        std::string took;
        if (fired) {
            took = "a control not shown, " + ButtonWord(fired);
            for (const Control& c : controls)
                if (c.button == fired) took = c.Name();
        }
        for (const Held& h : held) {
            h.button->handler = h.handler;
            h.button->releaseHandler = h.release;
            if (auto* t = dynamic_cast<ToggleButton*>(h.button)) t->on = h.on;
            h.button->state = 1;
        }
        if (fired == k.button) return {};
        return took.empty() ? " a click at its middle reaches nothing"
                            : " a click at its middle reaches " + took;
    }

    // Every panel of the screen's kind, shown or not.
    std::vector<std::pair<std::string, Panel*>> AllPanels() const {
        std::vector<std::pair<std::string, Panel*>> all = Panels(false);
        if (FrontEnd* f = Front())
            for (Panel* p : {f->mainMenu, f->optionsScreen, f->freePlayScreen, f->scenarioScreen})
                if (p) all.push_back({"frontend", p});
        return all;
    }

    // The frame with a red outline round each fault's rectangle.
    void WriteMarked(const std::string& name, std::vector<uint32_t> pixels,
                     const std::vector<Box>& boxes) const {
        for (const Box& b : boxes) {
            auto set = [&](int x, int y) {
                if (x >= 0 && y >= 0 && x < width && y < height)
                    pixels[size_t(y) * size_t(width) + size_t(x)] = 0xFF0000;
            };
            for (int x = b.left - 1; x <= b.right; ++x) {
                set(x, b.top - 1);
                set(x, b.bottom);
            }
            for (int y = b.top - 1; y <= b.bottom; ++y) {
                set(b.left - 1, y);
                set(b.right, y);
            }
        }
        std::string file = name;
        for (char& ch : file)
            if (ch == ' ' || ch == '/') ch = '_';
        const fs::path dir = fs::path(FRAME_OUTPUT_DIR) / "layout";
        fs::create_directories(dir);
        WriteTestPng((dir / (std::to_string(width) + "_" + file + ".png")).string().c_str(), pixels,
                     width, height);
    }

    int32_t width, height;
    // Frames the checks drew.
    int renders = 0;
    std::vector<ScreenCase> cases;
    size_t next = 0;
    bool acted = false;
    int64_t frame = 0, actedAt = 0;
    std::map<std::string, std::vector<std::string>> results;
    // A menu button's face at rest with its menu closed and open.
    std::map<std::string, std::map<bool, std::vector<uint32_t>>> openFaces;
    // The hovered face's and the click's faults by control and panels at its middle.
    std::map<std::string, std::pair<std::string, std::string>> pointChecks;
};

bool IsCashPoint(const ListedObject* entry) {
    const char* name = EntryModelName(entry);
    return name && std::strstr(name, "cashpoint");
}

// A screen is taken with the message strip at rest, not sliding.
void TakenAtRest(LayoutApp& a, std::vector<ScreenCase>* all) {
    for (ScreenCase& c : *all) {
        if (c.setUp) continue;
        c.until = [until = c.until, &a] {
            const MessageTicker* ticker = a.Main()->messageTicker;
            return (!until || until()) && !(ticker && (ticker->slidingIn || ticker->slidingOut));
        };
    }
}

// The pop-ups of a mall with a floor, an entrance, a let unit, a hired
// worker, shoppers, a cash point room and two visitors, and the game over
// screen at its end. The mall is laid with the build tools on clicked
// blocks; a person's pop-up opens on the selection a right click makes.
std::vector<ScreenCase> PopUps(LayoutApp& a) {
    auto m = [&a] { return a.Main(); };
    auto f = [&a] { return a.Front(); };
    const int32_t F = kFrontEnd, P = kPlaying;
    auto place = [&a](ModelObject* type, int32_t tool, int32_t c, int32_t r) {
        EXPECT_NE(type, nullptr);
        if (!type) return std::string();
        ChoosePlacement(a.game, type, tool);
        return a.ClickBlock(c, r);
    };
    auto shopper = [&a] {
        return dynamic_cast<ShopperService*>(a.Newest(WorldSceneService::kShoppers));
    };
    auto setUp = [](std::string name, std::function<std::string()> open,
                    std::function<bool()> until = nullptr) {
        ScreenCase c{std::move(name), kPlaying, kPlaying, std::move(open), {}, std::move(until)};
        c.setUp = true;
        return c;
    };
    std::vector<ScreenCase> all = {
        {"mall",
         F,
         P,
         [=, &a] {
             return a.Click(f()->mainMenu, FrontEnd::OnFreePlay) +
                    a.Click(f()->freePlayScreen, FrontEnd::OnFreePlayStart);
         },
         {},
         nullptr,
         true},
        setUp("floor",
              [=, &a] {
                  a.game->map->SetToolMode(1);
                  return a.DragBlocks(28, 28, 14, 14);
              }),
        setUp("entrance",
              [=, &a] { return place(a.game->FindObjectType("entranceS"), 16, 21, 14); }),
        setUp("unit",
              [=, &a] {
                  a.game->placementPrototype = nullptr;
                  return place(SmallestUnitType(a.game), 4, 18, 24);
              }),
        setUp("shop",
              [=, &a] {
                  a.game->pendingShop = dynamic_cast<Shop*>(a.game->FindShopType("burger1"));
                  EXPECT_NE(a.game->pendingShop, nullptr);
                  a.game->map->SetToolMode(8);
                  return a.ClickBlock(18, 24);
              }),
        setUp("staff kind",
              [=, &a] {
                  a.game->map->SetToolMode(0);
                  a.game->selectedUnit = nullptr;
                  a.game->selectedPlace = nullptr;
                  return a.Click(m()->baseMenu, "manage") + a.Click(m()->manageMenu, "staff");
              }),
        setUp(
            "hire",
            [=, &a] {
                return a.Click(m()->staffPanel, StaffPanel::OnMaintenance) +
                       a.Click(m()->staffPanel, StaffPanel::OnHire);
            },
            [=, &a] { return a.game->personBeingPlaced != nullptr; }),
        setUp(
            "place the worker",
            [=, &a] {
                float x = 0, y = 0;
                EXPECT_TRUE(a.BlockAt(24, 20, &x, &y));
                return a.ClickAt(x, y);
            },
            [=, &a] { return a.game->personBeingPlaced == nullptr; }),
        setUp(
            "shoppers come",
            [=, &a] {
                return (m()->staffPanel->visible ? a.Click(m()->staffPanel, StaffPanel::OnClose)
                                                 : std::string()) +
                       a.Click(m()->navPanel, NavPanel::OnSpeed3);
            },
            [=] { return shopper() != nullptr; }),
        setUp("pause", [=, &a] { return a.Click(m()->navPanel, NavPanel::OnPause); }),
        setUp("special rooms",
              [=, &a] {
                  return a.Click(m()->baseMenu, "build") + a.Click(m()->buildMenu, "special");
              }),
        setUp("rooms",
              [=, &a] {
                  return a.ClickRow(m()->specialCategoryList, [](ListedObject* entry) {
                      auto* category = dynamic_cast<ObjectCategory*>(entry);
                      for (ListedObject* o = category && category->objects ? category->objects->head
                                                                           : nullptr;
                           o; o = o->next)
                          if (IsCashPoint(o)) return true;
                      return false;
                  });
              }),
        setUp("cash point", [=, &a] { return a.ClickRow(m()->specialList, IsCashPoint); }),
        setUp("lay the room", [=, &a] { return a.ClickBlock(26, 26); }),
        setUp(
            "visitors",
            [=, &a] {
                a.game->map->SetToolMode(0);
                a.game->placementPrototype = nullptr;
                a.game->SpawnCelebrity(0);
                a.game->SpawnCriminal();
                return a.Click(m()->baseMenu, "build");
            },
            [=, &a] {
                return a.Newest(WorldSceneService::kCelebrities) &&
                       a.Newest(WorldSceneService::kCriminals);
            }),
        {"shopper pop-up",
         P,
         P,
         [=, &a] {
             a.game->selectedShopper = shopper();
             return std::string("frame 3\n");
         },
         {"shopper close", "shopper follow"},
         [=] { return m()->shopperPanel->visible != 0; }},
        {"staff pop-up",
         P,
         P,
         [=, &a] { return a.Click(m()->shopperPanel, ShopperPanel::OnClose) + "frame 3\n"; },
         {"staff pop-up close", "staff pop-up dismis", "staff pop-up move", "staff pop-up follow"},
         [=, &a] {
             if (!a.game->selectedStaff)
                 a.game->selectedStaff =
                     dynamic_cast<StaffService*>(a.Newest(WorldSceneService::kMaintenance));
             return m()->staffPopup->visible != 0;
         }},
        {"celebrity pop-up",
         P,
         P,
         [=, &a] { return a.Click(m()->staffPopup, StaffPopup::OnClose) + "frame 3\n"; },
         {"celebrity close", "celebrity follow"},
         [=, &a] {
             if (!a.game->selectedCelebrity)
                 a.game->selectedCelebrity =
                     dynamic_cast<CelebrityService*>(a.Newest(WorldSceneService::kCelebrities));
             return m()->celebrityPanel->visible != 0;
         }},
        {"criminal pop-up",
         P,
         P,
         [=, &a] { return a.Click(m()->celebrityPanel, CelebrityPanel::OnClose) + "frame 3\n"; },
         {"criminal close", "criminal follow"},
         [=, &a] {
             if (!a.game->selectedCriminal)
                 a.game->selectedCriminal =
                     dynamic_cast<CharacterService*>(a.Newest(WorldSceneService::kCriminals));
             return m()->criminalPanel->visible != 0;
         }},
        {"shop pop-up",
         P,
         P,
         [=, &a] {
             return a.Click(m()->criminalPanel, CriminalPanel::OnClose) + a.RightClickBlock(18, 24);
         },
         {"shop pwall", "shop nwall", "shop pfloor", "shop nfloor", "shop apply", "shop cancel"},
         [=] { return m()->shopPanel->background->visible != 0; }},
        {"special room pop-up",
         P,
         P,
         [=, &a] {
             return a.Click(m()->shopPanel->background, ShopPanel::Cancel) +
                    a.RightClickBlock(26, 26);
         },
         {"special room close"},
         [=] { return m()->specialRoomPanel->visible != 0; }},
        // Out of money: the game's own end of a free game.
        {"game over",
         P,
         P,
         [=, &a] {
             return a.Click(m()->specialRoomPanel, SpecialRoomPanel::CloseButton) +
                    a.Click(m()->navPanel, NavPanel::OnSpeed1);
         },
         {"nav up", "nav down", "nav msg", "main.base option"},
         [=, &a] {
             if (!a.game->gameOver)
                 a.game->blocks.finance.startCapital -= a.game->blocks.finance.cash + 1000;
             return a.game->gameOver != 0;
         }},
    };
    TakenAtRest(a, &all);
    return all;
}

// Every pop-up with each menu open that stays open under it: a right click
// selecting a shop, a room or a person closes every menu and list but the
// build and manage menus (and the base menu), and a menu button closes the
// pop-ups. The shop's and the special room's pop-ups open by a right click on
// one of their blocks in sight, a person's by the selection it makes. Last,
// the staff pop-up over the staff panel, whose buttons open it.
std::vector<ScreenCase> PopUpsOverMenus(LayoutApp& a) {
    auto m = [&a] { return a.Main(); };
    const int32_t P = kPlaying;
    struct Menu {
        const char* name;
        MenuPanel* MainPanel::*panel;
        const char* opener; // the base menu's button
        std::vector<std::string> controls;
    };
    const std::vector<Menu> menus = {
        {"the build menu",
         &MainPanel::buildMenu,
         "build",
         {"main.build floor", "main.build units", "main.build special", "main.build object"}},
        {"the manage menu", &MainPanel::manageMenu, "manage", {"main.manage money"}},
    };
    struct PopUp {
        const char* name;
        std::function<std::string()> open;
        // Makes the selection the pop-up shows, when it is not made.
        std::function<void()> select;
        std::function<Panel*()> panel;
        ButtonHandler close;
        std::string closeName;
    };
    auto person = [&a](WorldSceneService::PersonList kind) { return a.Newest(kind); };
    const std::vector<PopUp> popUps = {
        {"shop pop-up",
         [=, &a] { return a.RightClickClearBlock(14, 20, 28, 30, cover::kUnit | cover::kShop); },
         nullptr, [=] { return static_cast<Panel*>(m()->shopPanel->background); },
         ShopPanel::Cancel, "shop cancel"},
        {"special room pop-up",
         [=, &a] { return a.RightClickClearBlock(20, 20, 32, 32, cover::kSpecialRoom); }, nullptr,
         [=] { return static_cast<Panel*>(m()->specialRoomPanel); }, SpecialRoomPanel::CloseButton,
         "special room close"},
        {"shopper pop-up", nullptr,
         [=, &a] {
             if (!a.game->selectedShopper)
                 a.game->selectedShopper =
                     dynamic_cast<ShopperService*>(person(WorldSceneService::kShoppers));
         },
         [=] { return static_cast<Panel*>(m()->shopperPanel); }, ShopperPanel::OnClose,
         "shopper close"},
        {"staff pop-up", nullptr,
         [=, &a] {
             if (!a.game->selectedStaff)
                 a.game->selectedStaff =
                     dynamic_cast<StaffService*>(person(WorldSceneService::kMaintenance));
         },
         [=] { return static_cast<Panel*>(m()->staffPopup); }, StaffPopup::OnClose,
         "staff pop-up close"},
        {"celebrity pop-up", nullptr,
         [=, &a] {
             if (!a.game->selectedCelebrity)
                 a.game->selectedCelebrity =
                     dynamic_cast<CelebrityService*>(person(WorldSceneService::kCelebrities));
         },
         [=] { return static_cast<Panel*>(m()->celebrityPanel); }, CelebrityPanel::OnClose,
         "celebrity close"},
        {"criminal pop-up", nullptr,
         [=, &a] {
             if (!a.game->selectedCriminal)
                 a.game->selectedCriminal =
                     dynamic_cast<CharacterService*>(person(WorldSceneService::kCriminals));
         },
         [=] { return static_cast<Panel*>(m()->criminalPanel); }, CriminalPanel::OnClose,
         "criminal close"},
    };
    std::vector<ScreenCase> all;
    for (const PopUp& p : popUps)
        for (const Menu& k : menus) {
            const std::string name = p.name + std::string(" over ") + k.name;
            // The pop-ups and menus of the screen before closed through their
            // buttons, then the menu opened.
            ScreenCase menuOpen{name + ": the menu",
                                P,
                                P,
                                [=, &a] {
                                    std::string script;
                                    for (const PopUp& q : popUps)
                                        if (q.panel()->visible)
                                            script += a.Click(q.panel(), q.close);
                                    // One of the three at most: they exclude one another.
                                    if (m()->optionMenu->visible)
                                        script += a.Click(m()->baseMenu, "option");
                                    if (m()->buildMenu->visible)
                                        script += a.Click(m()->baseMenu, "build");
                                    if (m()->manageMenu->visible)
                                        script += a.Click(m()->baseMenu, "manage");
                                    return script + a.Click(m()->baseMenu, k.opener);
                                },
                                {},
                                [=] { return (m()->*(k.panel))->visible != 0; }};
            menuOpen.setUp = true;
            all.push_back(menuOpen);
            std::vector<std::string> controls = k.controls;
            controls.push_back(p.closeName);
            all.push_back({name, P, P,
                           [=] {
                               if (p.select) p.select();
                               return p.open ? p.open() : std::string("frame 3\n");
                           },
                           controls,
                           [=] {
                               if (p.select && !p.panel()->visible) p.select();
                               return p.panel()->visible && (m()->*(k.panel))->visible;
                           }});
        }
    // The staff panel's own way to a member: its "<" and ">" open the staff
    // pop-up beside the panel.
    ScreenCase staffPanel{"staff pop-up over the staff panel: the panel",
                          P,
                          P,
                          [=, &a] {
                              std::string script;
                              for (const PopUp& q : popUps)
                                  if (q.panel()->visible) script += a.Click(q.panel(), q.close);
                              if (!m()->manageMenu->visible)
                                  script += a.Click(m()->baseMenu, "manage");
                              // The kind of the hired worker.
                              return script + a.Click(m()->manageMenu, "staff") +
                                     a.Click(m()->staffPanel, StaffPanel::OnMaintenance);
                          },
                          {},
                          [=] { return m()->staffPanel->visible != 0; }};
    staffPanel.setUp = true;
    all.push_back(staffPanel);
    all.push_back({"staff pop-up over the staff panel",
                   P,
                   P,
                   [=, &a] { return a.Click(m()->staffPanel, StaffPanel::OnNextStaff); },
                   {"staff close", "staff next", "staff prev", "staff pop-up close"},
                   [=] { return m()->staffPopup->visible && m()->staffPanel->visible; }});
    TakenAtRest(a, &all);
    return all;
}

// The screens in the order a player opens them, each from the one before:
// part 0 the front end, the build menus and lists, part 1 (from a new game)
// the other menus, the side panels and the boxes, part 2 the pop-ups and the
// game over screen, part 3 (in the same mall) the pop-ups over open menus.
std::vector<ScreenCase> Screens(LayoutApp& a, int part) {
    auto m = [&a] { return a.Main(); };
    auto f = [&a] { return a.Front(); };
    const int32_t F = kFrontEnd, P = kPlaying;
    auto manage = [=, &a](Panel* open, const char* word) {
        return a.Click(open, "close") + a.Click(m()->manageMenu, word);
    };
    std::vector<ScreenCase> all = {
        {"front end",
         F,
         F,
         nullptr,
         {"frontend option", "frontend free", "frontend scen", "frontend quit"}},
        {"options", F, F, [=, &a] { return a.Click(f()->mainMenu, FrontEnd::OnOptions); }, {}},
        {"scenarios",
         F,
         F,
         [=, &a] {
             return a.Click(f()->optionsScreen, FrontEnd::OnOptionsDone) +
                    a.Click(f()->mainMenu, FrontEnd::OnScenarios);
         },
         {}},
        {"free play",
         F,
         F,
         [=, &a] {
             return a.Click(f()->scenarioScreen, FrontEnd::OnScenarioBack) +
                    a.Click(f()->mainMenu, FrontEnd::OnFreePlay);
         },
         {"frontend easy", "frontend med", "frontend hard", "frontend back", "frontend reset",
          "frontend load", "frontend start", "frontend down", "frontend up"}},
        {"free play load",
         F,
         F,
         [=, &a] { return a.Click(f()->freePlayScreen, FrontEnd::OnFreePlayLoad); },
         {}},
        {"base menu",
         F,
         P,
         [=, &a] {
             return a.Click(m()->fileBrowser->screen, LoadSaveScreen::OnCancel) +
                    a.Click(f()->freePlayScreen, FrontEnd::OnFreePlayStart);
         },
         {"main.base option", "main.base manage", "main.base build", "nav up", "nav down",
          "nav build", "nav rotR", "nav rotL", "nav msg", "nav 0x", "nav 1x", "nav 2x", "nav 3x"}},
        {"build menu",
         P,
         P,
         [=, &a] { return a.Click(m()->baseMenu, "build"); },
         {"main.build floor", "main.build wall", "main.build units", "main.build shops",
          "main.build special", "main.build object"}},
        {"floor list", P, P, [=, &a] { return a.Click(m()->buildMenu, "floor"); }, {}},
        {"wall list", P, P, [=, &a] { return a.Click(m()->buildMenu, "wall"); }, {}},
        {"units menu",
         P,
         P,
         [=, &a] { return a.Click(m()->buildMenu, "units"); },
         {"main.units small", "main.units medium", "main.units large", "main.units huge"}},
        {"shop categories", P, P, [=, &a] { return a.Click(m()->buildMenu, "shops"); }, {}},
        {"shop list", P, P, [=, &a] { return a.ClickFirstRow(m()->shopCategoryList); }, {}},
        {"object categories", P, P, [=, &a] { return a.Click(m()->buildMenu, "object"); }, {}},
        {"object list", P, P, [=, &a] { return a.ClickFirstRow(m()->objectCategoryList); }, {}},
        {"special categories", P, P, [=, &a] { return a.Click(m()->buildMenu, "special"); }, {}},
        {"special list", P, P, [=, &a] { return a.ClickFirstRow(m()->specialCategoryList); }, {}},
        {"option menu",
         P,
         P,
         [=, &a] {
             return (m()->buildMenu->visible ? a.Click(m()->baseMenu, "build") : std::string()) +
                    a.Click(m()->baseMenu, "option");
         },
         {"main.option setup", "main.option save", "main.option load", "main.option demol",
          "main.option exit"}},
        {"settings menu",
         P,
         P,
         [=, &a] { return a.Click(m()->optionMenu, "setup"); },
         {"main.settings floors", "main.settings detail", "main.settings shadow",
          "main.settings music", "main.settings sfx"}},
        {"manage menu",
         P,
         P,
         [=, &a] { return a.Click(m()->baseMenu, "manage"); },
         {"main.manage money", "main.manage mall", "main.manage staff", "main.manage people",
          "main.manage promo"}},
        {"finance panel", P, P, [=, &a] { return a.Click(m()->manageMenu, "money"); }, {}},
        {"mall panel", P, P, [=] { return manage(m()->financePanel, "mall"); }, {}},
        {"staff panel", P, P, [=] { return manage(m()->mallPanel, "staff"); }, {}},
        // A research item chosen and started: its row's marker and bar and
        // the in-progress sign.
        {"staff research",
         P,
         P,
         [=, &a] {
             return a.Click(m()->staffPanel, StaffPanel::OnResearchRow) +
                    a.Click(m()->staffPanel, StaffPanel::OnResearch);
         },
         {},
         [=] {
             return m()->staffPanel->selectedResearch &&
                    m()->staffPanel->selectedResearch->state == 2;
         }},
        {"shoppers panel", P, P, [=] { return manage(m()->staffPanel, "people"); }, {}},
        {"promotions panel", P, P, [=] { return manage(m()->shopperListPanel, "promo"); }, {}},
        {"storey box",
         P,
         P,
         [=, &a] { return a.Click(m()->promotionPanel, "close") + a.Click(m()->navPanel, "up"); },
         {"dialog ok", "dialog cancel"}},
        {"message window",
         P,
         P,
         // The new storey posts a message to the ticker.
         [=, &a] {
             return a.Click(m()->dialogBox, DialogBox::OnOk) + "frame 30\n" +
                    a.Click(m()->navPanel, "msg");
         },
         {"message window close"}},
        // The window full: long messages of the game's texts posted as the
        // game posts them, each shown on the strip in turn.
        {"full message window",
         P,
         P,
         [=, &a] {
             for (int32_t id : {154, 153, 152, 154, 153, 152, 154, 153, 152, 154, 153, 152})
                 a.game->PostMessage(a.game->Text(id), nullptr);
             return std::string("frame\n");
         },
         {"message window close"},
         [=] { return m()->messageTicker->Idle() && m()->messageTicker->WindowVisible(); }},
        {"save screen",
         P,
         P,
         [=, &a] {
             return a.Click(m()->messageTicker->window, "close") +
                    a.Click(m()->baseMenu, "option") + a.Click(m()->optionMenu, "save");
         },
         {}},
        {"new folder box",
         P,
         P,
         [=, &a] { return a.Click(m()->fileBrowser->screen, LoadSaveScreen::OnNewFolder); },
         {"input ok", "input cancel"}},
        {"exit box",
         P,
         P,
         [=, &a] {
             return a.Click(m()->inputBox, InputBox::OnCancel) +
                    a.Click(m()->fileBrowser->screen, LoadSaveScreen::OnCancel) +
                    a.Click(m()->baseMenu, "option") + a.Click(m()->optionMenu, "exit");
         },
         {"dialog ok", "dialog cancel"}},
    };
    const auto at = [&all](const char* name) {
        return std::find_if(all.begin(), all.end(),
                            [name](const ScreenCase& c) { return c.name == name; });
    };
    if (part == 0) return {all.begin(), at("option menu")};
    if (part == 2) return PopUps(a);
    if (part == 3) {
        // The mall of the pop-ups laid out, then the pop-ups over the menus.
        std::vector<ScreenCase> mall;
        for (const ScreenCase& c : PopUps(a))
            if (c.setUp) mall.push_back(c);
        for (ScreenCase& c : PopUpsOverMenus(a)) mall.push_back(std::move(c));
        return mall;
    }
    std::vector<ScreenCase> rest = {*at("base menu")};
    rest.front().open = [=, &a] {
        return a.Click(f()->mainMenu, FrontEnd::OnFreePlay) +
               a.Click(f()->freePlayScreen, FrontEnd::OnFreePlayStart);
    };
    rest.insert(rest.end(), at("option menu"), all.end());
    return rest;
}

void RunLayout(int32_t width, int32_t height, int part) {
    TempDir dir;
    CopyGeneratedData(dir.Path());
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    auto* app = new LayoutApp(width, height);
    app->cases = Screens(*app, part);
    ShellOptions options;
    options.hidden = true;
    options.fixedStep = 1.0f / 30.0f;
    options.frames = part >= 2 ? 20000 : 6000;
    const int result = ShellRun(app, options);
    PlatformEventScriptClear();
    fs::current_path(previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(app->next, app->cases.size())
        << "stopped before " << (app->next < app->cases.size() ? app->cases[app->next].name : "");
    for (const ScreenCase& c : app->cases) {
        const auto found = app->results.find(c.name);
        if (found == app->results.end()) continue;
        std::ostringstream text;
        for (const std::string& fault : found->second) text << "\n  " << fault;
        EXPECT_TRUE(found->second.empty())
            << width << " x " << height << ", " << c.name << ":" << text.str();
    }
}

// The table in four parts run side by side, at 800 x 600 and at the larger
// full-screen modes 1024 x 768 and 1280 x 960: the third in a
// mall with people, a let shop and a special room, ending bankrupt, the
// fourth in the same mall.
TEST(ScreenLayout, FrontEndAndBuildingAt800x600) { RunLayout(800, 600, 0); }
TEST(ScreenLayout, MenusPanelsAndBoxesAt800x600) { RunLayout(800, 600, 1); }
TEST(ScreenLayout, FrontEndAndBuildingAt1280x960) { RunLayout(1280, 960, 0); }
TEST(ScreenLayout, MenusPanelsAndBoxesAt1280x960) { RunLayout(1280, 960, 1); }
TEST(ScreenLayout, PopUpsAndGameOverAt800x600) { RunLayout(800, 600, 2); }
TEST(ScreenLayout, PopUpsAndGameOverAt1280x960) { RunLayout(1280, 960, 2); }
TEST(ScreenLayout, PopUpsOverMenusAt800x600) { RunLayout(800, 600, 3); }
TEST(ScreenLayout, PopUpsOverMenusAt1280x960) { RunLayout(1280, 960, 3); }
TEST(ScreenLayout, FrontEndAndBuildingAt1024x768) { RunLayout(1024, 768, 0); }
TEST(ScreenLayout, MenusPanelsAndBoxesAt1024x768) { RunLayout(1024, 768, 1); }
TEST(ScreenLayout, PopUpsAndGameOverAt1024x768) { RunLayout(1024, 768, 2); }
TEST(ScreenLayout, PopUpsOverMenusAt1024x768) { RunLayout(1024, 768, 3); }

} // namespace
