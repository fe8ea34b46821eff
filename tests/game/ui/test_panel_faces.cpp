// The main panel's controls as a player sees them on the generated art at
// 800 x 600: no picture drawn later lies over a button's face, switches look
// different on and off, paging buttons show a face at rest, a hovered icon
// stays in sight, and so do the contents of hovered staff rows and month
// slots, no control lights over the result screen, the labels' captions stay
// on the screen and the game-over line stays clear of the navigation bar.
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/strings.h"
#include "game/mall/promotions.h"
#include "game/mall/vorngame.h"
#include "game/ui/message_ticker.h"
#include "game/ui/nav_panel.h"
#include "game/ui/option_menus.h"
#include "game/ui/staff_panel.h"
#include "tests/game/ui/panel_fixture.h"

namespace {

using ui_test::PanelTest;

struct Rect {
    int x, top, w, h; // screen pixels, rows from the top
};

class PanelFaces : public PanelTest {
protected:
    Button* ButtonAt(Panel* menu, int colour) {
        for (PanelChild* n = menu->children; n; n = n->next)
            if (n->button && n->button->legendIndex == colour) return n->button;
        return nullptr;
    }
    Rect Face(Panel* menu, int colour) {
        Button* b = ButtonAt(menu, colour);
        EXPECT_NE(b, nullptr) << colour;
        if (!b) return {0, 0, 0, 0};
        const int x = static_cast<int>(menu->x + b->x);
        const int top = h - static_cast<int>(menu->y + b->y + b->height);
        return {x, top, static_cast<int>(b->width), static_cast<int>(b->height)};
    }
    // Pixels of the rectangle that differ by more than `by` in a channel.
    int Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const Rect& r,
                  int by = 8) const {
        int n = 0;
        for (int y = r.top; y < r.top + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                const uint32_t p = At(a, x, y), q = At(b, x, y);
                if (std::abs(R(p) - R(q)) > by || std::abs(G(p) - G(q)) > by ||
                    std::abs(B(p) - B(q)) > by)
                    ++n;
            }
        return n;
    }
    void Hover(Panel* menu, int colour) {
        const Rect r = Face(menu, colour);
        game->mouseX = static_cast<float>(r.x) + r.w * 0.5f;
        game->mouseY = static_cast<float>(r.top) + r.h * 0.5f;
    }
};

TEST_F(PanelFaces, NoLaterPictureCoversTheBaseMenuButtons) {
    Build();
    const std::vector<uint32_t> drawn = Still("faces_base");
    // The same frame without the texture frame, which is drawn after the menus.
    panel->textureFrame->x = 5000;
    const std::vector<uint32_t> bare = Still("faces_base_bare");
    for (int colour = 1; colour <= 3; ++colour)
        EXPECT_EQ(Differing(drawn, bare, Face(panel->baseMenu, colour), 0), 0) << colour;
}

TEST_F(PanelFaces, SettingsSwitchesLookDifferentOnAndOff) {
    Build();
    Click(panel->baseMenu, 1);
    Click(panel->optionMenu, 1);
    ASSERT_TRUE(panel->settingsMenu->visible);
    auto all = [this](int32_t on) {
        settings.renderFloors = settings.details = settings.shadows = on;
        settings.music = settings.sfx = on;
        option_menus::RefreshSettingsChecks(panel);
    };
    all(1);
    const std::vector<uint32_t> on = Still("faces_switches_on");
    all(0);
    const std::vector<uint32_t> off = Still("faces_switches_off");
    for (int colour = 1; colour <= 5; ++colour) {
        const Rect r = Face(panel->settingsMenu, colour);
        EXPECT_GT(Differing(on, off, r, 30), r.w * r.h / 5) << colour;
    }
}

TEST_F(PanelFaces, CatalogueListPagingButtonsShowAFaceAtRest) {
    Build();
    Click(panel->baseMenu, 3);
    for (int opener : {1, 4, 5, 6}) {
        Click(panel->buildMenu, opener);
        MenuPanel* list = opener == 1   ? static_cast<MenuPanel*>(panel->floorList)
                          : opener == 4 ? panel->shopCategoryList
                          : opener == 5 ? panel->specialCategoryList
                                        : panel->objectCategoryList;
        ASSERT_TRUE(list->visible) << opener;
        const std::vector<uint32_t> rest = Still("faces_paging_" + std::to_string(opener));
        for (int colour : {1, 2}) {
            // A face: its edge, its fill and its arrow, not the bare panel.
            const Rect r = Face(list, colour);
            std::set<uint32_t> colours;
            for (int y = r.top; y < r.top + r.h; ++y)
                for (int x = r.x; x < r.x + r.w; ++x) colours.insert(At(rest, x, y));
            EXPECT_GE(colours.size(), 3u) << opener << " button " << colour;
        }
    }
}

TEST_F(PanelFaces, AHoveredCatalogueIconStaysInSight) {
    Build();
    Click(panel->baseMenu, 3);
    Click(panel->buildMenu, 6);
    ASSERT_TRUE(panel->objectCategoryList->visible);
    const std::vector<uint32_t> rest = Still("faces_icon_rest");
    Hover(panel->objectCategoryList, 3);
    const std::vector<uint32_t> hovered = Frame("faces_icon_hovered");
    const Rect row = Face(panel->objectCategoryList, 3);
    const Rect middle{row.x + 8, row.top + 8, row.w - 16, row.h - 16};
    // Lit, but the icon's pixels keep close to their colours.
    EXPECT_LT(Differing(rest, hovered, middle, 60), middle.w * middle.h / 20);
    // And the row shows that it is lit: its frame changes.
    EXPECT_GT(Differing(rest, hovered, row, 60), 0);
}

// A hovered row of the staff panel's lists and a hovered month slot of the
// promotions calendar are lit by a frame round them: what the row or slot
// shows (its names, figures and labels) stays in sight.
TEST_F(PanelFaces, HoveredStaffRowsAndMonthSlotsKeepTheirContentInSight) {
    Build();
    struct Case {
        const char* name;
        int manageButton; // the manage menu's button opening the panel
        std::function<Panel*()> panelOf;
        std::vector<int> colours;             // the hovered rows or slots
        std::function<void()> fill = nullptr; // fills the rows
    };
    const Case cases[] = {
        // The maintenance kind's types fill the rows.
        {"staff",
         3,
         [this] { return static_cast<Panel*>(panel->staffPanel); },
         {7, 8, 16},
         [this] { Click(panel->staffPanel, 2); }},
        {"promotions",
         5,
         [this] { return static_cast<Panel*>(panel->promotionPanel); },
         {12, 16, 23}},
    };
    for (const Case& c : cases) {
        if (!panel->manageMenu->visible) Click(panel->baseMenu, 2);
        Click(panel->manageMenu, c.manageButton);
        Panel* shown = c.panelOf();
        ASSERT_TRUE(shown && shown->visible) << c.name;
        if (c.fill) c.fill();
        const std::vector<uint32_t> rest = Still(std::string("faces_rows_") + c.name);
        for (int colour : c.colours) {
            Hover(shown, colour);
            const std::vector<uint32_t> hovered =
                Frame(std::string("faces_rows_") + c.name + "_" + std::to_string(colour));
            const Rect row = Face(shown, colour);
            const Rect middle{row.x + 3, row.top + 3, row.w - 6, row.h - 6};
            EXPECT_LT(Differing(rest, hovered, middle, 60), middle.w * middle.h / 20)
                << c.name << " " << colour;
            EXPECT_GT(Differing(rest, hovered, row, 60), 0) << c.name << " " << colour;
        }
    }
}

// Over the result screen the controls take no click, and none lights under
// the pointer: the frame stays as at rest with the pointer on each of them.
TEST_F(PanelFaces, OverTheResultScreenNoControlLightsUnderThePointer) {
    Build();
    const std::vector<uint32_t> rest = Still("faces_over_rest");
    // In play the build button lights.
    Hover(panel->baseMenu, 3);
    ASSERT_GT(Differing(rest, Frame("faces_over_playing"), Face(panel->baseMenu, 3), 30), 0);
    game->gameOver = 1;
    ASSERT_EQ(Differing(rest, Still("faces_over_rest_over"), {0, 0, w, h}, 0), 0);
    for (Panel* shown :
         {static_cast<Panel*>(panel->baseMenu), static_cast<Panel*>(panel->navPanel)})
        for (PanelChild* n = shown->children; n; n = n->next) {
            if (!n->button || n->button->hidden) continue;
            Hover(shown, n->button->legendIndex);
            const std::string name = "faces_over_" + std::to_string(n->button->legendIndex);
            EXPECT_EQ(Differing(rest, Frame(name), Face(shown, n->button->legendIndex), 0), 0)
                << (shown == panel->navPanel ? "nav " : "base ") << n->button->legendIndex;
        }
}

TEST_F(PanelFaces, MessageLinesLeaveTheCloseButtonClear) {
    Build();
    MessageTicker* ticker = panel->messageTicker;
    ticker->OpenWindow();
    ASSERT_TRUE(ticker->WindowVisible());
    const std::vector<uint32_t> empty = Still("faces_messages_empty");
    for (int i = 0; i < 12; ++i)
        ticker->AddMessage(u"A long message about the mall that wraps over two lines or more "
                           u"of the ticker's width",
                           nullptr);
    ASSERT_FALSE(ticker->messages.empty());
    ticker->currentMessage = ticker->messages.back();
    const std::vector<uint32_t> full = Still("faces_messages_full");
    const Rect close = Face(ticker->window, 1);
    EXPECT_EQ(Differing(empty, full, close, 0), 0);
    // The lines are drawn: the frame differs somewhere in the window.
    const Rect window{static_cast<int>(ticker->window->x),
                      h - static_cast<int>(ticker->window->y + ticker->window->height),
                      static_cast<int>(ticker->window->width),
                      static_cast<int>(ticker->window->height)};
    EXPECT_GT(Differing(empty, full, window), 100);
}

// At the smallest screen and at a larger full-screen mode.
class PanelFacesSized : public PanelFaces,
                        public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PanelFacesSized, LabelCaptionsStayInsideTheirPicturesOnTheScreen) {
    Build(GetParam().first, GetParam().second);
    for (LabelledPicture* label : {panel->costLabel, panel->dateLabel}) {
        label->SetCaption(u"$100,000");
        // Where the label draws its caption (ended at the right edge).
        const float tx = label->x + label->width + label->captionDx;
        const float ty = label->y + label->height * 0.5f + label->captionDy;
        float box[4];
        ASSERT_TRUE(label->captionFont->TextBox(label->caption, tx, ty, 1, 0, box));
        EXPECT_GE(box[1], label->y);
        EXPECT_GE(box[1], 0.0f);
        EXPECT_LE(box[1] + box[3], label->y + label->height);
        EXPECT_GE(box[0], label->x);
    }
}

TEST_P(PanelFacesSized, TheGameOverLineLeavesTheNavigationBarClear) {
    const int width = GetParam().first, height = GetParam().second;
    Build(width, height);
    ASSERT_TRUE(game->texts && game->texts->Contains(180));
    // Drawn centred a tenth of the screen up with the main font.
    float box[4];
    ASSERT_TRUE(
        game->mainFont->TextBox(game->texts->Get(180), 0, height * 0.1f, 2, width * 0.5f, box));
    Picture* bar = panel->navPanel->background;
    bar->x = panel->navPanel->x;
    bar->y = panel->navPanel->y;
    int covered = 0;
    for (float y = box[1]; y <= box[1] + box[3]; y += 1)
        for (float x = box[0]; x <= box[0] + box[2]; x += 1) {
            const float point[2] = {x, static_cast<float>(height) - y};
            covered += bar->HitTest(point) ? 1 : 0;
        }
    EXPECT_EQ(covered, 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, PanelFacesSized,
                         ::testing::Values(std::pair{800, 600}, std::pair{1024, 768}));

} // namespace
