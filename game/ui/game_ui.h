// The user interface's stand-alone operations in a running game: the keys'
// exit and build-mode requests go to the main panel's handlers.
#pragma once

#include "game/ui/services.h"

class GameUi : public GameUiService {
public:
    explicit GameUi(VornGame* game);
    void ApplyShopTextures(Atomic* atomic, MallUnit* unit, int32_t width, int32_t depth) override;
    void EnterBuildMode() override;
    void ExitToFrontEnd() override;
    // Loads the saved game chosen on the load screen.
    void StartSelectedMap() override;
    bool TakeLoan(int32_t amount, int32_t months) override;

private:
    VornGame* game;
};

// Fills the creation table's ui slot unless it is taken.
void InstallGameUiFactory();
