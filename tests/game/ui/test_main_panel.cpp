// The main panel: its members, the cost and date labels, the update order
// with the modal boxes and the message window, closing menus and tools, the
// rebuild on leaving and re-entering, and what it draws where.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "engine/world/material.h"
#include "game/mall/promotions.h"
#include "game/mall/texturelists.h"
#include "game/ui/main_panel.h"
#include "game/ui/staff_panel.h"
#include "game/ui/staff_popup.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/game/ui/ui_fixture.h"

namespace {

using ui_test::UiTest;

class MainPanelTest : public UiTest {
protected:
    void Build(int width = 800, int height = 600,
               const std::filesystem::path& root = ui_test::DataRoot()) {
        Start(width, height, root);
        panel = new MainPanel(game);
        game->mainPanel = panel;
        panel->CreateMenus();
        ASSERT_EQ(panel->MenuFailure(), nullptr);
        panel->Reset();
        panel->ResetListScroll();
    }
    void SetUp() override {}
    // A render pass of the panel (hover is found while drawing).
    std::vector<uint32_t> Frame(const std::string& name = "main_panel") {
        return Shot(name, [this] { panel->Draw(); });
    }
    // Moves the mouse over a button's middle and releases the left button
    // there after one frame.
    void ClickOn(Panel* menu, int colour) {
        for (PanelChild* n = menu->children; n; n = n->next) {
            if (!n->button || n->button->legendIndex != colour) continue;
            game->mouseX = menu->x + n->button->x + n->button->width * 0.5f;
            game->mouseY =
                static_cast<float>(h) - (menu->y + n->button->y + n->button->height * 0.5f);
        }
        Frame();
        game->leftButton = 3;
    }
    std::u16string Caption(const LabelledPicture* label) const {
        return label->caption ? std::u16string(label->caption) : std::u16string();
    }
    MainPanel* panel = nullptr;
};

TEST_F(MainPanelTest, CostAndDateLabels) {
    Build();
    const struct {
        int32_t kind, type, mode, storey, state;
        bool rectangle;
        uint16_t cost;
        const char16_t* want; // null: the label is hidden
    } cases[] = {
        {1, 1, 1, 1, 16, true, 0, u"$6"},  // floor drag (0,0)-(2,0) on storey index 1
        {1, 1, 1, 1, 32, true, 0, u"$0"},  // the same in build mode
        {1, 5, 2, 0, 16, false, 0, u"$3"}, // a wall without a rectangle
        {1, 5, 2, 1, 16, false, 0, u"$6"},    {2, 0, 8, 0, 16, false, 1234, u"$1234"},
        {8, 0, 16, 0, 16, false, 75, u"$75"}, {16, 0, 16, 0, 16, false, 75, u"$"},
        {1, 1, 0, 0, 16, false, 0, nullptr},  // no tool
        {1, 1, 32, 0, 16, false, 0, nullptr}, // placing staff
    };
    for (const auto& c : cases) {
        tools.kind = c.kind;
        tools.type = c.type;
        tools.mode = c.mode;
        tools.storey = c.storey;
        tools.rectangle = c.rectangle;
        tools.corners[0] = {0, 0, 0};
        tools.corners[1] = {8, 0, 0};
        tools.cost = c.cost;
        game->state = c.state;
        panel->Update();
        EXPECT_EQ(panel->costLabel->shown, c.want ? 1 : 0) << c.kind << " " << c.mode;
        if (c.want) {
            EXPECT_EQ(Caption(panel->costLabel), c.want) << c.kind << " " << c.mode;
        }
        // The date shows in the cost's place whenever no cost is shown.
        EXPECT_EQ(panel->dateLabel->shown, c.want ? 0 : 1) << c.kind << " " << c.mode;
    }
    // With the manage menu open only the date shows.
    tools.kind = 4;
    tools.mode = 4;
    game->state = 16;
    game->baseYear = 2000;
    game->year = 3;
    panel->manageMenu->Show();
    for (int16_t month : {3, 11}) {
        game->month = month;
        panel->Update();
        EXPECT_EQ(panel->costLabel->shown, 0);
        EXPECT_EQ(panel->dateLabel->shown, 1);
        EXPECT_EQ(Caption(panel->dateLabel), month == 3 ? u"03/2003" : u"11/2003");
    }
}

TEST_F(MainPanelTest, EarlierWidgetTakesTheClick) {
    Build();
    // The build and option menus lie on each other at (0, H - 220): the
    // option menu's fourth button (lower row, left) over the build menu's
    // fourth (lower row, left: shops).
    panel->buildMenu->Show();
    panel->optionMenu->Show();
    ClickOn(panel->optionMenu, 4);
    panel->Update();
    EXPECT_EQ(panel->buildMenu->clicks, 1);
    EXPECT_EQ(panel->optionMenu->clicks, 0);
    EXPECT_EQ(game->leftButton, 0);
    EXPECT_TRUE(panel->shopCategoryList->visible); // the build menu's fourth button
    EXPECT_EQ(panel->mouseOverPanel, 1);
}

// The promotions calendar is drawn before the base menu: where the two
// overlap (the calendar moved over the menu here), the menu stays on top.
TEST_F(MainPanelTest, PromotionsPanelIsDrawnUnderTheBaseMenu) {
    Build();
    game->mouseX = 790;
    game->mouseY = 300;
    PushButton* build = nullptr;
    for (PanelChild* n = panel->baseMenu->children; n; n = n->next)
        if (n->button && n->button->legendIndex == 3) build = n->button;
    ASSERT_NE(build, nullptr);
    const int x = static_cast<int>(panel->baseMenu->x + build->x + build->width * 0.5f);
    const int row = h - 1 - static_cast<int>(panel->baseMenu->y + build->y + build->height * 0.5f);
    const std::vector<uint32_t> alone = Frame("promotions_under_base_alone");
    PromotionPanel* promotions = panel->promotionPanel;
    promotions->x = 0;
    promotions->y = static_cast<float>(h) - promotions->height;
    promotions->Show();
    const std::vector<uint32_t> both = Frame("promotions_under_base");
    EXPECT_EQ(At(both, x, row), At(alone, x, row));
    // Right of the menu the calendar shows.
    EXPECT_NE(At(both, 200, row), At(alone, 200, row));
    promotions->Hide();
}

// A click on an open side panel's own picture is the panel's: the manage
// menu's buttons lying under it never answer it, so no other panel opens.
TEST_F(MainPanelTest, AClickOnAnOpenSidePanelNeverOpensAnotherPanel) {
    Build();
    if (!game->tooltipFont) game->tooltipFont = new Font(game, "./data/images/fonts/tooltip", 0);
    Panel* sides[] = {panel->financePanel, panel->mallPanel, panel->staffPanel,
                      panel->shopperListPanel, panel->promotionPanel};
    // The side panel each manage button opens; each is then moved over the
    // manage menu (the art leaves them apart), covering all five buttons'
    // middles.
    const struct {
        int button;
        int covers;
    } cases[] = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
    panel->manageMenu->Show();
    for (const auto& c : cases) {
        Panel* open = sides[c.button - 1];
        ClickOn(panel->manageMenu, c.button);
        panel->Update();
        ASSERT_TRUE(open->visible) << c.button;
        open->x = panel->manageMenu->x;
        open->y = panel->manageMenu->y + panel->manageMenu->height - open->height;
        int covered = 0;
        for (PanelChild* n = panel->manageMenu->children; n; n = n->next) {
            if (!n->button) continue;
            const float x = panel->manageMenu->x + n->button->x + n->button->width * 0.5f;
            const float up = panel->manageMenu->y + n->button->y + n->button->height * 0.5f;
            if (x < open->x + 2 || x > open->x + open->width - 2 || up < open->y + 2 ||
                up > open->y + open->height - 2)
                continue;
            ++covered;
            game->mouseX = x;
            game->mouseY = static_cast<float>(h) - up;
            if (open == panel->staffPanel) {
                // No tooltip of the manage button shows through the panel
                // (none of the staff panel's own buttons lies there).
                game->mouseIdleTime = 0;
                const std::vector<uint32_t> moving = Frame("side_panel_moving");
                game->mouseIdleTime = 1;
                EXPECT_EQ(Frame("side_panel_resting"), moving)
                    << "button " << static_cast<int>(n->button->legendIndex);
                game->mouseIdleTime = 0;
            }
            Frame("side_panel_click");
            game->leftButton = 3;
            panel->Update();
            for (Panel* other : sides)
                EXPECT_TRUE(other == open || !other->visible)
                    << "panel of button " << c.button << ", click over button "
                    << static_cast<int>(n->button->legendIndex);
        }
        EXPECT_EQ(covered, c.covers) << c.button;
        panel->CloseSidePanels();
    }
}

// The staff pop-up, which opens over the screen's top-right corner, lies
// over a corner of the staff panel but not over its close button: a click
// on the pop-up there is the pop-up's and the staff panel stays open; the
// close button closes the panel with the pop-up open.
TEST_F(MainPanelTest, AClickOnTheStaffPopUpLeavesTheStaffPanelUnderIt) {
    Build();
    StaffPanel* staff = panel->staffPanel;
    staff->Show();
    PushButton* close = staff->FindButton(StaffPanel::OnClose);
    ASSERT_NE(close, nullptr);
    StaffPopup* popup = panel->staffPopup;
    popup->visible = 1;
    const float popupRight = popup->x + popup->width, popupTop = popup->y + popup->height;
    const float closeLeft = staff->x + close->x, closeBottom = staff->y + close->y;
    EXPECT_TRUE(closeLeft + close->width <= popup->x || closeLeft >= popupRight ||
                closeBottom + close->height <= popup->y || closeBottom >= popupTop)
        << "the pop-up covers the staff panel's close button";
    // The middle of the part of the staff panel under the pop-up.
    const float left = std::max(staff->x, popup->x);
    const float right = std::min(staff->x + staff->width, popupRight);
    const float bottom = std::max(staff->y, popup->y);
    const float top = std::min(staff->y + staff->height, popupTop);
    ASSERT_LT(left, right);
    ASSERT_LT(bottom, top);
    game->mouseX = (left + right) * 0.5f;
    game->mouseY = static_cast<float>(h) - (bottom + top) * 0.5f;
    Frame("staff_popup_over_staff");
    game->leftButton = 3;
    panel->Update();
    EXPECT_TRUE(staff->visible);
    game->mouseX = closeLeft + close->width * 0.5f;
    game->mouseY = static_cast<float>(h) - (closeBottom + close->height * 0.5f);
    Frame("staff_close");
    game->leftButton = 3;
    panel->Update();
    EXPECT_FALSE(staff->visible);
}

TEST_F(MainPanelTest, DialogBoxTakesEveryClick) {
    Build();
    static int answered = 0;
    answered = 0;
    panel->OpenDialog([](Button*) { answered = 4; }, u"Sure?", nullptr);
    ASSERT_NE(panel->dialogBox, nullptr);
    panel->dialogBox->cancelHandler = [](Button*) { answered = 2; };
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(game->modalPanel, static_cast<void*>(static_cast<Panel*>(panel->dialogBox)));
    const uint32_t frames = panel->messageTicker->frames;
    ClickOn(panel->baseMenu, 1);
    panel->Update();
    EXPECT_EQ(panel->baseMenu->clicks, 0);
    EXPECT_FALSE(panel->optionMenu->visible);
    EXPECT_EQ(panel->messageTicker->frames, frames + 1);
    // Confirming runs the OK handler once and closes the box.
    ClickOn(panel->dialogBox, 1);
    panel->Update();
    EXPECT_EQ(answered, 4);
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(game->modalPanel, nullptr);
    // Without the box the base menu answers again.
    ClickOn(panel->baseMenu, 1);
    panel->Update();
    EXPECT_EQ(panel->baseMenu->clicks, 1);
    EXPECT_TRUE(panel->optionMenu->visible);
}

TEST_F(MainPanelTest, MessageWindowClosesMenusAndAloneUpdates) {
    Build();
    tools.mode = 8;
    tools.kind = 2;
    panel->floorList->Show();
    game->cameraFollow = 1;
    panel->messageTicker->OpenWindow();
    ClickOn(panel->baseMenu, 1);
    panel->Update();
    EXPECT_EQ(tools.mode, 0);
    EXPECT_FALSE(panel->floorList->visible);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(panel->baseMenu->clicks, 0);
    // The window's close button closes it.
    ClickOn(panel->messageTicker->window, 1);
    panel->Update();
    EXPECT_FALSE(panel->messageTicker->WindowVisible());
}

TEST_F(MainPanelTest, CloseMenusAndHideSubMenus) {
    Build();
    tools.mode = 8;
    tools.kind = 2;
    game->state = 32;
    panel->shopList->Show();
    panel->financePanel->Show();
    panel->financePanel->loansPanel->Show();
    panel->manageMenu->Show();
    panel->CloseMenus(0);
    EXPECT_EQ(tools.mode, 8);
    EXPECT_EQ(tools.kind, 2);
    EXPECT_TRUE(tools.calls.empty());
    EXPECT_FALSE(panel->shopList->visible);
    EXPECT_FALSE(panel->financePanel->loansPanel->visible);
    EXPECT_TRUE(panel->manageMenu->visible);
    EXPECT_EQ(game->state, 16);
    panel->CloseMenus(1);
    EXPECT_EQ(tools.mode, 0);
    EXPECT_EQ(tools.calls, (std::vector<std::string>{"highlight", "piece", "pending", "mode0"}));

    // A staff member being placed is taken out and deleted.
    for (int32_t mode : {1, 2, 16, 4, 8}) {
        tools.mode = mode;
        tools.calls.clear();
        game->personBeingPlaced = new play::FakePerson;
        panel->manageMenu->Show();
        panel->HideSubMenus();
        EXPECT_EQ(tools.mode, 0) << mode;
        EXPECT_EQ(game->personBeingPlaced, nullptr);
        EXPECT_FALSE(panel->manageMenu->visible);
    }
}

TEST_F(MainPanelTest, LeavingAndReenteringRebuildsEveryMember) {
    Build();
    panel->navPanel->SetLitSpeed("3x");
    panel->messageTicker->AddMessage(u"hello", nullptr);
    panel->CloseInfoPanels();
    EXPECT_NE(std::strstr(panel->navPanel->litSpeedButton->name, "1x"), nullptr);
    panel->DestroyMenus();
    EXPECT_EQ(panel->baseMenu, nullptr);
    EXPECT_EQ(panel->navPanel, nullptr);
    EXPECT_EQ(panel->specialRoomPanel, nullptr);
    EXPECT_EQ(panel->activePicture, nullptr);
    panel->Update(); // nothing to run without menus
    panel->CreateMenus();
    panel->Reset();
    panel->ResetListScroll();
    ASSERT_NE(panel->navPanel, nullptr);
    EXPECT_NE(std::strstr(panel->navPanel->litSpeedButton->name, "1x"), nullptr);
    // The promotions panel was set up: centred on the screen.
    EXPECT_FLOAT_EQ(panel->promotionPanel->x,
                    game->screenWidth * 0.5f - panel->promotionPanel->width * 0.5f);
    EXPECT_TRUE(panel->messageTicker->messages.empty());
    // A second build without a destroy in between does not leak.
    panel->CreateMenus();
    EXPECT_EQ(panel->MenuFailure(), nullptr);
}

TEST_F(MainPanelTest, MissingPictureFailsTheBuild) {
    Start(800, 600);
    const std::string file = "./data/images/panels/main/manag/manag.png";
    ASSERT_EQ(std::rename(file.c_str(), (file + ".away").c_str()), 0);
    panel = new MainPanel(game);
    game->mainPanel = panel;
    panel->CreateMenus();
    std::rename((file + ".away").c_str(), file.c_str());
    ASSERT_NE(panel->MenuFailure(), nullptr);
    EXPECT_NE(std::strstr(panel->MenuFailure(), "manag.png"), nullptr);
    ASSERT_EQ(platform.errors.size(), 1u);
    EXPECT_NE(platform.errors[0].find("manag.png"), std::string::npos);
    EXPECT_EQ(panel->baseMenu, nullptr);
    EXPECT_EQ(panel->manageMenu, nullptr);
    panel->Reset();
    panel->Update();
    Frame("main_panel_failed");
}

class MainPanelScreens : public MainPanelTest, public ::testing::WithParamInterface<int> {};

TEST_P(MainPanelScreens, PlacesAndSwatch) {
    const int width = GetParam(), height = width * 3 / 4;
    Build(width, height);
    // A red texture selected in the floor list.
    std::vector<uint32_t> red(16 * 16, 0xFF0000FF);
    auto picture = std::make_unique<Picture>(game, red.data(), 0, 0, 16, 16);
    Texture* texture = picture->tiles ? picture->tiles->texture : picture->texture;
    ASSERT_NE(texture, nullptr);
    auto* record = new TextureRecord;
    record->material = MaterialCreate();
    MaterialSetTexture(record->material, texture);
    game->floorTextures = new ObjectList;
    game->floorTextures->Insert(record);
    game->currentFloorTexture = record;
    panel->floorList->Show();

    std::vector<uint32_t> plain = Frame("main_panel_" + std::to_string(width));
    // The base menu fills the top-left corner down to row 167.
    EXPECT_NE(At(plain, 100, 120), 0u);
    EXPECT_NE(At(plain, 100, 160), 0u);
    EXPECT_EQ(At(plain, 100, 172), 0u);
    // The swatch in (8, 8, 40, 40) inside the texture frame.
    for (int p : {10, 28, 46}) EXPECT_EQ(At(plain, p, p), 0xFF0000u) << p;
    EXPECT_NE(At(plain, 50, 28), 0xFF0000u);

    // The cost label at (N - 20, 0): right of the nav bar while a piece shows.
    const int n = static_cast<int>(panel->navPanel->background->width);
    EXPECT_EQ(At(plain, n + 40, height - 14), 0u);
    tools.mode = 8;
    tools.kind = 2;
    tools.cost = 500;
    panel->floorList->Hide();
    panel->Update();
    std::vector<uint32_t> costed = Frame("main_panel_cost_" + std::to_string(width));
    EXPECT_NE(At(costed, n + 40, height - 14), 0u);
    EXPECT_NE(At(costed, 28, 28), 0xFF0000u); // no list, no swatch

    game->DestroyTextureLists();
}

INSTANTIATE_TEST_SUITE_P(Sizes, MainPanelScreens, ::testing::Values(800, 1024));

// The promotions panel as the level start leaves it, over its own slot
// pictures and a two-line promotions table, in a copy of the data folder.
TEST_F(MainPanelTest, PromotionsPanelAtLevelStart) {
    namespace fs = std::filesystem;
    TempDir copy;
    fs::copy(ui_test::DataRoot(), copy.Path(), fs::copy_options::recursive);
    const fs::path root = copy.Path();
    const fs::path promoArt = root / "data/images/panels/promo";
    const fs::path table = root / "data/models/spec/atriums/promo.csv";
    const fs::path pictures = root / "data/images/promos";
    fs::create_directories(table.parent_path());
    fs::create_directories(pictures);
    // Slot pictures 20 x 10 in colours by campaign set; picture 1 yellow,
    // 5 (campaigns 1 and 3) magenta; the promotion pictures cyan.
    const uint32_t slotColours[8] = {0,          0xFFFFFF00, 0xFF00FF80, 0xFF8000FF,
                                     0xFFFF8000, 0xFFFF00FF, 0xFF008080, 0xFF808000};
    for (int k = 1; k <= 8; ++k) {
        const fs::path c = promoArt / ("c" + std::to_string(k) + ".png");
        ASSERT_TRUE(WriteTestPng(c.c_str(), std::vector<uint32_t>(16 * 16, 0xFF000000), 16, 16));
        if (k == 8) break;
        const fs::path slot = promoArt / ("promo" + std::to_string(k) + ".png");
        ASSERT_TRUE(WriteTestPng(slot.c_str(), std::vector<uint32_t>(20 * 10, slotColours[k]), 20,
                                 10, true));
    }
    const fs::path fair = pictures / "fair.png";
    ASSERT_TRUE(
        WriteTestPng(fair.c_str(), std::vector<uint32_t>(112 * 72, 0xFF00FFFF), 112, 72, true));
    std::FILE* f = std::fopen(table.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("model,id,picture,name,cost\n1000,2000,3000\n"
               "./data/models/promo/fair.dff,6003,./data/images/promos/fair.png,Fair,5000\n"
               "./data/models/promo/show.dff,6001,0,Show,700\n",
               f);
    std::fclose(f);

    Build(800, 600, root);
    // Set up again (a second map load on the same panel): the pictures are
    // replaced, the table is not read twice.
    panel->ResetListScroll();
    PromotionPanel* promo = panel->promotionPanel;
    ASSERT_NE(promo, nullptr);
    int count = 0;
    for (ListedObject* o = promo->promotions ? promo->promotions->head : nullptr; o; o = o->next)
        ++count;
    EXPECT_EQ(count, 2);
    ASSERT_NE(promo->currentPromotion, nullptr);
    EXPECT_EQ(promo->currentPromotion->id, 6003);
    for (int k = 1; k <= 7; ++k) EXPECT_NE(promo->slotPictures[k], nullptr) << k;
    for (int k = 0; k < 8; ++k) EXPECT_NE(promo->toolImages[k], nullptr) << k;

    // January books campaign 1, March campaigns 1 and 3 and the fair.
    promo->editedCalendar[0] = 1;
    promo->editedCalendar[2] = 5 | PromotionPanel::kPromotionBit | (6003u << 16);
    promo->Show();
    const std::vector<uint32_t> p = Shot("promotions_level_start", [promo] { promo->Draw(); });
    const auto centre = [&](float px, float py, int pw, int ph) {
        return At(p, static_cast<int>(px) + pw / 2, h - 1 - (static_cast<int>(py) + ph / 2));
    };
    const float(*slots)[2] = promo->slotPositions;
    EXPECT_EQ(centre(slots[0][0] + 58, slots[0][1] + 6, 20, 10), 0xFFFF00u);
    EXPECT_EQ(centre(slots[2][0] + 58, slots[2][1] + 6, 20, 10), 0xFF00FFu);
    EXPECT_EQ(centre(slots[2][0] + 7, slots[2][1] + 7, 43, 34), 0x00FFFFu) << "the fair's icon";
    EXPECT_EQ(centre(promo->x + 48, promo->y + 51, 112, 72), 0x00FFFFu) << "the current one";
    // Empty months show the panel, not a slot picture.
    const uint32_t february = centre(slots[1][0] + 58, slots[1][1] + 6, 20, 10);
    for (int k = 1; k <= 7; ++k) EXPECT_NE(february, slotColours[k] & 0xFFFFFF) << k;

    // The generated panel has room where the game draws: every price line
    // (rows 186 to 260 and 136 from x 54) lies inside the panel and off its
    // buttons, with its text in light pixels over a dark well; the current
    // promotion's picture covers no button.
    struct Area {
        float x0, y0, x1, y1; // panel coordinates, y up
        bool Meets(const Area& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    };
    std::vector<Area> buttons;
    for (PanelChild* n = promo->children; n; n = n->next)
        if (n->button)
            buttons.push_back({n->button->x, n->button->y, n->button->x + n->button->width,
                               n->button->y + n->button->height});
    EXPECT_EQ(buttons.size(), 23u);
    const Area picture{48, 51, 48 + 112, 51 + 72};
    for (const Area& b : buttons) {
        EXPECT_FALSE(picture.Meets(b)) << "button at " << b.x0 << "," << b.y0;
        EXPECT_LE(b.x1, promo->width);
        EXPECT_LE(b.y1, promo->height);
    }
    EXPECT_EQ(promo->campaignPriceTexts[0], u"$1000");
    EXPECT_EQ(promo->promotionPriceText, u"$5000");
    for (float row : {260.0f, 223.0f, 186.0f, 136.0f}) {
        const Area line{54, row - 6, 54 + 40, row + 6};
        EXPECT_LE(line.y1, promo->height) << row;
        for (const Area& b : buttons) EXPECT_FALSE(line.Meets(b)) << row << " " << b.x0;
        EXPECT_FALSE(line.Meets(picture)) << row;
        int light = 0, dark = 0;
        for (int yy = int(row) - 6; yy <= int(row) + 6; ++yy)
            for (int xx = 54; xx < 94; ++xx) {
                const uint32_t c = At(p, int(promo->x) + xx, h - 1 - (int(promo->y) + yy));
                const int sum = int(c >> 16 & 0xFF) + int(c >> 8 & 0xFF) + int(c & 0xFF);
                light += sum > 450;
                dark += sum < 120;
            }
        EXPECT_GT(light, 8) << "price text on row " << row;
        EXPECT_GT(dark, 60) << "the well under row " << row;
    }
}

} // namespace
