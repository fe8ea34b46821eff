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

constexpr const char* kMessageFont = "./data/images/fonts/msgfont";
constexpr const char* kMessageWindow = "./data/images/panels/main/mess/mess.png";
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

MenuPanel::MenuPanel(VornGame* owner_, const char* file, float px, float py,
                     const std::vector<ButtonSpec>& buttons, int32_t isClickable)
    : Panel(owner_, file, px, py, buttons.data(), static_cast<int32_t>(buttons.size()), isClickable,
            0),
      game(owner_) {}

bool MenuPanel::Loaded() const { return PictureLoaded(background) && width > 0; }

void MenuPanel::OnButton(int32_t colour) {
    lastButton = colour;
    ++clicks;
    if (colour == closeColour) Close();
    if (onButton) onButton(this, colour);
}

ListPanel::ListPanel(VornGame* owner_, const char* file, float px, float py, uint32_t backTip,
                     uint32_t nextTip)
    : MenuPanel(owner_, file, px, py, {backTip, nextTip, 0, 0, 0, 0, 0, 0}) {
    const int32_t buttons = ButtonCount();
    rowCount = static_cast<int8_t>(buttons > 2 ? buttons - 2 : 0);
}

void ListPanel::SetItems(ObjectList* list, void** chosen) {
    items = list;
    selection = chosen;
    firstVisible = nullptr;
}

void ListPanel::ScrollToStart() { firstVisible = items ? items->tail : nullptr; }

void ListPanel::DrawItems() {
    if (!visible) {
        Draw();
        return;
    }
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    int32_t row = 0;
    ListedObject* entry = firstVisible;
    for (PanelChild* node = children; node; node = node->next, ++row) {
        if (row < 2 || !node->button) continue;
        ListedObject* shown = entry;
        if (itemCallback && shown) itemCallback(node->button, &shown, x, y, -1);
        if (!shown && emptyRowPicture) {
            emptyRowPicture->x = node->button->x;
            emptyRowPicture->y = node->button->y;
            emptyRowPicture->Draw(camera, x, y);
            emptyRowPicture->x = emptyRowPicture->y = 0;
        }
        if (entry) entry = entry->prev;
    }
    Draw();
    entry = firstVisible;
    row = 0;
    for (PanelChild* node = children; node; node = node->next, ++row) {
        if (row < 2 || !node->button) continue;
        ListedObject* shown = entry;
        if (itemCallback && shown) itemCallback(node->button, &shown, x, y, node->button->hovered);
        if (entry) entry = entry->prev;
    }
}

MessageTicker::MessageTicker(VornGame* owner, const char* pictureFile, const char* fontFile)
    : game(owner) {
    picture = new Picture(owner, pictureFile, 0, 0, 1, nullptr, 0);
    font = new Font(owner, fontFile, 0);
    window = new MenuPanel(owner, kMessageWindow, 0, 0, {kClose});
    TopRight(window, owner);
    window->closeColour = 1;
}

MessageTicker::~MessageTicker() {
    delete window;
    delete font;
    delete picture;
}

bool MessageTicker::Loaded() const {
    return PictureLoaded(picture) && font && font->font && window->Loaded();
}

void MessageTicker::AddMessage(const char16_t* text, SoundSample* sample) {
    if (!text) return;
    messages.emplace_back(text);
    if (sample && game && game->playSample) game->playSample(sample, 0);
}

void MessageTicker::Clear() { messages.clear(); }

void MessageTicker::Create() {
    messages.clear();
    window->Hide();
    frames = 0;
}

void MessageTicker::SetLayout(float dx, float dy, int32_t alignment) {
    captionDx = dx;
    captionDy = dy;
    captionAlignment = alignment;
}

void MessageTicker::Release() {
    messages.clear();
    window->Hide();
}

void MessageTicker::Frame() { ++frames; }

void MessageTicker::Update() {
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    picture->Draw(camera, 0, 0);
    if (messages.empty() || !font) return;
    UiScaleGuard guard(true);
    font->DrawText(messages.back().c_str(), picture->x + captionDx,
                   picture->y + picture->height - captionDy, 0, captionAlignment, 400, 0, nullptr);
}

bool MessageTicker::WindowVisible() const { return window->visible != 0; }

void MessageTicker::OpenWindow() { window->Show(); }

void MessageTicker::UpdateWindow() { window->Update(); }

void MessageTicker::DrawWindow() {
    if (!window->visible) return;
    window->Draw();
    if (!font) return;
    UiScaleGuard guard(true);
    float offset = 0;
    for (auto it = messages.rbegin(); it != messages.rend() && offset < 275; ++it) {
        font->DrawText(it->c_str(), window->x + 20, window->y + window->height - 23 - offset, 0, 0,
                       400, 0, nullptr);
        offset += static_cast<float>(static_cast<int32_t>(font->height));
    }
}

FileBrowser::FileBrowser(VornGame* owner) : game(owner) {
    messageFont = new Font(owner, kMessageFont, 0);
}

FileBrowser::~FileBrowser() {
    delete screen;
    delete messageFont;
}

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
