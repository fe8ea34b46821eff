// The loading screen: lights lit by step, the frames it presents, and the
// pictures its lights take.
#include <cstring>

#include "app/framework/viewcamera.h"
#include "game/ui/loading_panel.h"
#include "tests/game/ui/ui_fixture.h"

namespace {

using ui_test::UiTest;

class LoadingTest : public UiTest {
protected:
    void SetUp() override { Start(800, 600); }
    LoadingPanel* Panel() { return dynamic_cast<LoadingPanel*>(game->loadingPanel); }
    int Lit() {
        int lit = 0;
        for (PanelChild* n = Panel()->children; n; n = n->next)
            if (n->button && n->button->enabled && n->button->hovered) ++lit;
        return lit;
    }
};

TEST_F(LoadingTest, StepsLightTheFirstLights) {
    game->loadingPanel = MakeLoadingPanel(game, "./data/images/loading/loading.png");
    ASSERT_NE(Panel(), nullptr);
    ASSERT_EQ(Panel()->ButtonCount(), 14);
    // Light 1 takes its own picture, not the one of light 10.
    EXPECT_STREQ(Panel()->children->button->name, "1-led_s.png");
    EXPECT_EQ(Lit(), 0);
    const struct {
        uint16_t step;
        int lit;
        uint16_t stored;
    } cases[] = {{0, 0, 0}, {5, 5, 5}, {14, 14, 14}, {20, 14, 14}};
    for (const auto& c : cases) {
        Panel()->SetProgress(c.step);
        EXPECT_EQ(Lit(), c.lit) << c.step;
        EXPECT_EQ(Panel()->step, c.stored) << c.step;
    }
    Panel()->Reset();
    EXPECT_EQ(Lit(), 0);
}

TEST_F(LoadingTest, LevelAndMapLoadPresentGrowingLights) {
    game->loadingPanel = MakeLoadingPanel(game, "./data/images/loading/loading.png");
    std::vector<int> litAtPresent;
    app->onShow = [&] { litAtPresent.push_back(Lit()); };
    // The level load's steps, then the map load's.
    for (uint16_t step : {0, 2, 3, 4, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14}) {
        game->loadingPanel->SetProgress(step);
        game->loadingPanel->Present();
    }
    ASSERT_EQ(litAtPresent.size(), 15u);
    EXPECT_EQ(litAtPresent.front(), 0);
    EXPECT_EQ(litAtPresent.back(), 14);
    for (size_t i = 1; i < litAtPresent.size(); ++i)
        EXPECT_GE(litAtPresent[i], litAtPresent[i - 1]);

    // Light 1's centre (authored at x 178, 84 + 16 up from the bottom) is
    // dark in the first frame and lit in the last.
    const auto& first = app->frames.front();
    const auto& last = app->frames.back();
    std::filesystem::create_directories(FRAME_OUTPUT_DIR);
    WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/loading_0.png").c_str(), first, 800, 600);
    WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/loading_14.png").c_str(), last, 800, 600);
    for (int light : {0, 13}) {
        const int x = 178 + light * 34, y = 600 - 84 - 16;
        EXPECT_NE(At(first, x, y), At(last, x, y)) << light;
        const uint32_t lit = At(last, x, y);
        EXPECT_GT((lit >> 8) & 0xFF, 120u) << light; // a bright light
    }
}

TEST_F(LoadingTest, NoCameraPresentsNothing) {
    game->loadingPanel = MakeLoadingPanel(game, "./data/images/loading/loading.png");
    ViewCamera* camera = game->camera;
    game->camera = nullptr;
    game->loadingPanel->Present();
    game->camera = camera;
    EXPECT_TRUE(app->frames.empty());
}

} // namespace
