#include "game/ui/member_panels.h"

#include <algorithm>
#include <cstring>

#include "app/framework/font.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "engine/src/engine.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kNavPicture = "./data/images/panels/main/nav/nav.png";
constexpr uint32_t kClose = 97;

constexpr int32_t kRsZWrite = 8;
constexpr int32_t kRsZTest = 6;
constexpr int32_t kRsFog = 14;
constexpr int32_t kRsVertexAlpha = 12;
constexpr int32_t kRsSourceBlend = 10;
constexpr int32_t kRsDestinationBlend = 11;
constexpr uintptr_t kBlendSrcAlpha = 5;
constexpr uintptr_t kBlendInvSrcAlpha = 6;

void ForwardToPanel(Button* button) {
    if (!button || !button->parent) return;
    static_cast<MenuPanel*>(button->parent)->OnButton(button->legendIndex);
}

std::vector<ButtonSpec> Table(const std::vector<uint32_t>& tooltips,
                              const std::vector<int32_t>& kinds) {
    const size_t n = std::max(tooltips.size(), kinds.size());
    std::vector<ButtonSpec> rows(n);
    for (size_t i = 0; i < n; ++i) {
        rows[i].handler = ForwardToPanel;
        rows[i].textId = i < tooltips.size() ? tooltips[i] : 0;
        rows[i].kind = i < kinds.size() ? kinds[i] : 0;
    }
    return rows;
}

// The top-right corner of the screen for a panel of the picture's size.
MenuPanel* TopRight(MenuPanel* panel, VornGame* game) {
    panel->x = static_cast<float>(game ? game->screenWidth : 800) - panel->width;
    panel->y = static_cast<float>(game ? game->screenHeight : 600) - panel->height;
    return panel;
}

} // namespace

void SetPanelRenderStates() {
    RenderStateSet(kRsZWrite, 0);
    RenderStateSet(kRsZTest, 0);
    RenderStateSet(kRsFog, 0);
    RenderStateSet(kRsVertexAlpha, 1);
    RenderStateSet(kRsSourceBlend, kBlendSrcAlpha);
    RenderStateSet(kRsDestinationBlend, kBlendInvSrcAlpha);
}

bool PictureLoaded(const Picture* picture) {
    return picture && (picture->tiles || picture->texture);
}

MenuPanel::MenuPanel(VornGame* owner_, const char* file, float px, float py,
                     const std::vector<uint32_t>& tooltips, const std::vector<int32_t>& kinds,
                     int32_t isClickable)
    : Panel(owner_, file, px, py, Table(tooltips, kinds).data(),
            static_cast<int32_t>(std::max(tooltips.size(), kinds.size())), isClickable, 0),
      game(owner_) {}

bool MenuPanel::Loaded() const { return PictureLoaded(background) && width > 0; }

void MenuPanel::OnButton(int32_t colour) {
    lastButton = colour;
    ++clicks;
    if (colour == closeColour) Close();
    if (onButton) onButton(this, colour);
}

NavPanel::NavPanel(VornGame* owner_)
    : MenuPanel(owner_, kNavPicture, 0, 0, {29, 30, 26, 28, 27, 31, 93, 94, 95, 96}) {
    visible = 1;
    SetLitSpeed("1x");
}

void NavPanel::SetLitSpeed(const char* part) {
    for (PanelChild* node = children; node; node = node->next) {
        if (node->button && node->button->name && std::strstr(node->button->name, part)) {
            litSpeedButton = node->button;
            return;
        }
    }
}

void NavPanel::OnButton(int32_t colour) {
    MenuPanel::OnButton(colour);
    // The speed buttons: pause, 1x, 2x, 3x.
    static const char* const kSpeeds[4] = {"0x", "1x", "2x", "3x"};
    if (colour >= 7 && colour <= 10 && game) {
        game->timeScale = static_cast<float>(colour - 7);
        SetLitSpeed(kSpeeds[colour - 7]);
    }
}

void NavPanel::Draw() {
    Panel::Draw(1);
    if (!visible || !game) return;
    Camera* camera = game->ScreenCamera();
    if (storeyPicture) storeyPicture->Draw(camera, 0, 0);
    if (game->mainFont) {
        char16_t text[32];
        FormatWideNumber(text, 32, game->blocks.finance.cash, u"$");
        UiScaleGuard guard(true);
        game->mainFont->DrawText(text, x + 125, y + 68, 0, 1, 400, 0, nullptr);
    }
    if (litSpeedButton) litSpeedButton->Picture::Draw(camera, x, y);
}

DialogBox::DialogBox(VornGame* owner_, const char* file, ButtonHandler ok, ButtonHandler cancel)
    : MenuPanel(owner_, file, 0, 0, {0, 0}), okHandler(ok), cancelHandler(cancel) {
    x = (static_cast<float>(owner_ ? owner_->screenWidth : 800) - width) * 0.5f;
    y = (static_cast<float>(owner_ ? owner_->screenHeight : 600) - height) * 0.5f;
    visible = 1;
}

void DialogBox::OnButton(int32_t colour) {
    MenuPanel::OnButton(colour);
    result = colour == 1 ? 4 : 2;
}

void DialogBox::DrawBox(Font* font) {
    Draw();
    if (font && !text.empty()) {
        UiScaleGuard guard(true);
        font->DrawText(text.c_str(), x + width * 0.5f, y + height - 24, 0, 2, x + width * 0.5f, 0,
                       nullptr);
    }
}

FileBrowser::FileBrowser(VornGame* owner) : game(owner) {}

FileBrowser::~FileBrowser() { delete screen; }

void FileBrowser::Update() {
    if (screen) screen->Update();
}

void FileBrowser::Draw() {
    if (screen) screen->Draw();
}

StaffPanel::StaffPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/staff/staff.png", 0, 0,
                {113, 114, 115, 116, kClose, 50, 0, 0, 0, 0, 0, 0, 0,
                 0,   0,   0,   0,   0,      0,  0, 0, 0, 0, 0, 0, 0}) {
    TopRight(this, g);
    closeColour = 5;
}

LoansPanel::LoansPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/loans/loans.png", 0, 0, {0, 0, 125, 124, 127, 126, 112}) {
    TopRight(this, g);
    y -= 220;
}

FinancePanel::FinancePanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/finance/financ.png", 0, 0, {kClose, 100, 99, 98, 111}) {
    TopRight(this, g);
    loans = new LoansPanel(g);
}

FinancePanel::~FinancePanel() { delete loans; }

void FinancePanel::Close() {
    Hide();
    loans->Hide();
}

void FinancePanel::OnButton(int32_t colour) {
    MenuPanel::OnButton(colour);
    if (colour == 1) Close();
    else if (colour == 5) loans->visible = !loans->visible;
}

MallPanel::MallPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/mall/mall.png", 0, 0,
                {105, 103, 106, kClose, 100, 99, 98}) {
    TopRight(this, g);
    closeColour = 4;
}

ShopperListPanel::ShopperListPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/shoppers/shoprs.png", 0, 0,
                {kClose, 101, 102, 103, 104, 100, 99, 98, 186}) {
    closeColour = 1;
    TopRight(this, g);
}

StaffPopup::StaffPopup(VornGame* g)
    : MenuPanel(g, "./data/images/panels/staffpop/stfpop.png", 0, 0, {kClose, 117, 57, 148}) {
    closeColour = 1;
    TopRight(this, g);
}

CriminalPanel::CriminalPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/criminal/crim.png", 0, 0, {kClose, 148}) {
    closeColour = 1;
    TopRight(this, g);
}

CelebrityPanel::CelebrityPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/celeb/celeb.png", 0, 0, {kClose, 148}) {
    closeColour = 1;
    TopRight(this, g);
}

ScenarioInfoPanel::ScenarioInfoPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/info/info.png", 0, 0, {kClose}) {
    closeColour = 1;
    TopRight(this, g);
}

ShopperPanel::ShopperPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/shopper/shoppr.png", 0, 0, {kClose, 148}, {}, 0) {
    closeColour = 1;
    x = static_cast<float>(g ? g->screenWidth : 800) - 160;
    y = static_cast<float>(g ? g->screenHeight : 600) - 220;
}

ShopPanel::ShopPanel(VornGame* g, Font* panelFont)
    : MenuPanel(g, "./data/images/panels/shop/shop.png", 0, 0, {51, 52, 53, 54, 55, 56, 0, 0},
                {0, 0, 0, 0, 0, 0, 2, 2}),
      font(panelFont) {
    x = static_cast<float>(g ? g->screenWidth : 800) - 504;
    y = static_cast<float>(g ? g->screenHeight : 600) - 280;
}

SpecialRoomPanel::SpecialRoomPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/special/spec.png", 0, 0, {kClose}) {
    closeColour = 1;
    TopRight(this, g);
}
