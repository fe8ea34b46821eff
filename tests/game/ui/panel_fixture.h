// A main panel built over the generated art, with helpers to click a button
// of a menu and to render a frame of the panel.
#pragma once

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
    MainPanel* panel = nullptr;
};

} // namespace ui_test
