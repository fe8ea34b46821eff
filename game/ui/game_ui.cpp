/*
 * Passes the interface's stand-alone requests on to their receivers: build mode, front end and map
 * start go through the game's main panel, a loan goes to the game itself and shop textures go to
 * the free function of that name.
 */
#include "game/ui/game_ui.h"

#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/ui/main_panel.h"
#include "game/ui/nav_panel.h"

namespace {

MainPanel* PanelOf(VornGame* game) {
    return game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
}

} // namespace

GameUi::GameUi(VornGame* game_) : game(game_) {}

void GameUi::ApplyShopTextures(Atomic* atomic, MallUnit* unit, int32_t width, int32_t depth) {
    if (!atomic || !unit) return;
    ShopTextureContext context;
    context.object = unit;
    // The context keeps the size in 8 bits, so only values from -128 to 127 arrive unchanged.
    context.width = static_cast<int8_t>(width);
    context.depth = static_cast<int8_t>(depth);
    ::ApplyShopTextures(atomic, &context);
}

void GameUi::EnterBuildMode() {
    // RunHandler marks this panel as the answering one while the handler runs.
    if (MainPanel* main = PanelOf(game)) main->RunHandler(::EnterBuildMode);
}

void GameUi::ExitToFrontEnd() {
    if (MainPanel* main = PanelOf(game)) main->RunHandler(::ExitToFrontEnd);
}

void GameUi::StartSelectedMap() {
    if (MainPanel* main = PanelOf(game); main && main->fileBrowser)
        main->fileBrowser->StartSelectedMap();
}

bool GameUi::TakeLoan(int32_t amount, int32_t months) {
    return game && game->TakeLoan(amount, months);
}

void InstallGameUiFactory() {
    UiServiceFactories& f = GetUiServiceFactories();
    if (!f.ui) f.ui = [](VornGame* game) -> GameUiService* { return new GameUi(game); };
}
