// A main panel built over the generated art, with helpers to click a button
// of a menu and to render a frame of the panel.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "game/ui/main_panel.h"
#include "tests/game/ui/ui_fixture.h"

namespace ui_test {

class PanelTest : public UiTest {
protected:
    void Build(int width = 800, int height = 600) {
        Start(width, height);
        panel = new MainPanel(game);
        game->mainPanel = panel;
        panel->CreateMenus();
        ASSERT_EQ(panel->MenuFailure(), nullptr);
        panel->Reset();
        panel->ResetListScroll();
    }
    std::vector<uint32_t> Frame(const std::string& name) {
        return Shot(name, [this] { panel->Draw(); });
    }
    // Hovers the button's middle for one frame, then releases the left
    // button on it and runs the update pass.
    void Click(MenuPanel* menu, int colour) {
        for (PanelChild* n = menu->children; n; n = n->next) {
            if (!n->button || n->button->legendIndex != colour) continue;
            game->mouseX = menu->x + n->button->x + n->button->width * 0.5f;
            game->mouseY =
                static_cast<float>(h) - (menu->y + n->button->y + n->button->height * 0.5f);
        }
        Frame("panel_click");
        game->leftButton = 3;
        panel->Update();
    }
    // The mouse off every panel, so that no button shows its highlight.
    std::vector<uint32_t> Still(const std::string& name) {
        game->mouseX = 2;
        game->mouseY = 2;
        return Frame(name);
    }
    // Screen row of a height above the bottom edge.
    int Row(float up) const { return h - 1 - static_cast<int>(up); }
    // The longest run of pixels in one row of the band [up, up + height) from
    // x that pass the test: the length of a bar.
    template <typename Test>
    int BarRun(const std::vector<uint32_t>& p, float x, float up, int height, Test test) const {
        int best = 0;
        for (int r = 0; r < height; ++r) {
            int run = 0;
            for (int px = static_cast<int>(x); px < w; ++px) {
                if (!test(At(p, px, Row(up + static_cast<float>(r))))) break;
                ++run;
            }
            best = std::max(best, run);
        }
        return best;
    }
    static int R(uint32_t c) { return static_cast<int>((c >> 16) & 255); }
    static int G(uint32_t c) { return static_cast<int>((c >> 8) & 255); }
    static int B(uint32_t c) { return static_cast<int>(c & 255); }
    static bool Reddish(uint32_t c) { return R(c) > 120 && G(c) < 110 && B(c) < 110; }
    static bool Orange(uint32_t c) { return R(c) > 180 && G(c) > 100 && G(c) < 200 && B(c) < 120; }
    static bool Blue(uint32_t c) { return B(c) > 150 && R(c) < 140; }
    // Pixels of the highlight ring (orange) in the 32 x 32 square whose
    // lower-left corner is (x, up).
    int RingPixels(const std::vector<uint32_t>& p, float x, float up) const {
        int n = 0;
        for (int dy = 0; dy < 32; ++dy)
            for (int dx = 0; dx < 32; ++dx) {
                const float cx = 15.5f - static_cast<float>(dx),
                            cy = 15.5f - static_cast<float>(dy);
                if (std::fabs(std::sqrt(cx * cx + cy * cy) - 13.0f) > 1.0f) continue;
                if (Orange(At(p, static_cast<int>(x) + dx, Row(up + static_cast<float>(dy))))) ++n;
            }
        return n;
    }
    MainPanel* panel = nullptr;
};

} // namespace ui_test
