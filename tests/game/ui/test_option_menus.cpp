// The option, settings and manage menus through their buttons: demolishing
// the whole mall after asking, the five switches with the forced click of
// the SFX switch, the Details switch on the scene, the shop textures and the
// traffic, and one side panel at a time.
#include <memory>
#include <string>
#include <vector>

#include "app/framework/modelobject.h"
#include "app/framework/scene.h"
#include "app/framework/setup.h"
#include "app/services/sound.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/material.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/scenario.h"
#include "game/people/services.h"
#include "game/ui/nav_panel.h"
#include "game/ui/option_menus.h"
#include "tests/game/ui/panel_fixture.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/parts.h"
#include "tools/mkdata/textures.h"

namespace {

using ui_test::PanelTest;

// A scene with the world scene's Details switches recorded.
class DetailScene : public Scene, public WorldSceneService {
public:
    // One layer is added at once because the Details test inserts its models into
    // firstLayer->objects.
    explicit DetailScene(GameBase* game) : Scene(game) { Scene::AddLayer(); }
    void LoadObjects() override {}
    void PlaceSpawnPoints() override {}
    void Update() override {}
    void Render() override {}
    void SelectGroundFloorObjects() override {}
    void SelectTopFloorObjects() override {}
    void StepFloorObjects(int32_t) override {}
    const char* WorldPath() const override { return ""; }
    struct World* EngineWorld() const override {
        return world;
    }
    ObjectList* People(PersonList) override { return nullptr; }
    void SetTrafficVisible(int32_t on) override { traffic = on; }
    void SetDualTextureEffect(int32_t on) override { dual = on; }
    // Both start at -1, a value neither switch position gives, so a 0 or 1 read later proves that
    // the setter was called.
    int32_t traffic = -1, dual = -1;
};

// Counts of the sample plays since the last reset, split by whether the caller forced them.
struct PlayLog {
    int forced = 0, plain = 0;
};
PlayLog g_plays;

// Stands in for game->playSample: it plays nothing, counts the call by its force flag and returns
// 1.
int32_t RecordPlay(SoundSample*, int32_t force) {
    (force ? g_plays.forced : g_plays.plain) += 1;
    return 1;
}

class OptionMenus : public PanelTest {
protected:
    // Runs after the test body, when a local scenario or scene is already destroyed, so both
    // borrowed pointers are cleared before the base class tears the game down. The map and the
    // shop categories were allocated by the tests and are freed here, then set to null so that
    // nothing later reaches them through the game.
    void TearDown() override {
        if (game) {
            game->scenario = nullptr;
            game->worldScene = nullptr;
            delete game->map;
            game->map = nullptr;
            if (game->shopCategories) DeleteObjectList(game->shopCategories);
            game->shopCategories = nullptr;
        }
        PanelTest::TearDown();
    }
    // Builds storeys 0 to count - 1 and views the top one. MakeMap(3) gives storeys 0, 1 and 2
    // with storey 2 in view, so a demolition has to move the view as well.
    void MakeMap(int count) {
        game->map = new MallMap(game, 0);
        for (int s = 0; s < count; ++s)
            game->map->storeys.Insert(new MallFloor(game, static_cast<int8_t>(s), 2, 2));
        game->map->viewFloor = game->map->FindFloor(count - 1);
    }
    // A click released on a button of any panel, answered by one update.
    void Click(Panel* owner, int colour) {
        // The colour is the button's legendIndex within its own panel, so the same number means
        // another button in another panel. A failed assertion here leaves only Click; the calling
        // test runs on.
        PushButton* b = ButtonOf(owner, colour);
        ASSERT_NE(b, nullptr) << colour;
        game->mouseX = owner->x + b->x + b->width * 0.5f;
        // Panel positions and the mouse count y from opposite edges of the screen, hence the
        // subtraction from h. With h 600, a panel at y 100 and a button at y 20 that is 40 high,
        // the centre is 140 from one edge and mouseY becomes 460.
        game->mouseY = static_cast<float>(h) - (owner->y + b->y + b->height * 0.5f);
        Frame("option_click");
        // A toggle acts on the press, a push button on the release.
        const bool toggle = dynamic_cast<ToggleButton*>(b) != nullptr;
        game->leftButton = toggle ? 1 : 3;
        panel->Update();
        if (toggle) {
            // A second update with the button up ends the press, so that two clicks in a row on
            // one toggle count as two presses.
            game->leftButton = 0;
            panel->Update();
        }
    }
    // Walks the panel's child list, passing over children that hold no button, and returns null
    // when no button has the colour. Some tests use the result unchecked, so they rely on that
    // button existing.
    PushButton* ButtonOf(Panel* owner, int colour) const {
        for (PanelChild* n = owner->children; n; n = n->next)
            if (n->button && n->button->legendIndex == colour) return n->button;
        return nullptr;
    }
    void OpenOptions() {
        if (!panel->optionMenu->visible) Click(panel->baseMenu, 1);
        ASSERT_TRUE(panel->optionMenu->visible);
    }
    void OpenSettings() {
        OpenOptions();
        // Clicked only while the menu is hidden, because the same button closes the settings menu
        // when it is open.
        if (!panel->settingsMenu->visible) Click(panel->optionMenu, 1);
        ASSERT_TRUE(panel->settingsMenu->visible);
    }
};

// Cancels once, then confirms twice. The second confirmed round starts from a mall that is already
// a single empty storey and must end in the same state.
TEST_F(OptionMenus, DemolishAsksThenLeavesOneEmptyGroundStoreyWithItsSound) {
    Build();
    mkdata::OutputSet out;
    mkdata::WriteSounds(out);
    // The sound files have to be on disk before the confirmed demolition, which must end with a
    // loaded sample.
    out.WriteTo("./data");
    game->sounds = new SoundManager(game);
    MakeMap(3);
    OpenOptions();
    Click(panel->optionMenu, 4);
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(panel->dialogBox->okHandler, OnDemolishAll);
    EXPECT_EQ(std::u16string(panel->dialogBox->text1), game->Text(19));
    EXPECT_EQ(std::u16string(panel->dialogBox->text2), game->Text(20));
    Click(panel->dialogBox, 2); // cancel
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(game->map->storeys.count, 3);
    // Asking and cancelling must not create the sample; it appears only once the demolition is
    // confirmed.
    EXPECT_EQ(game->sounds->demolish, nullptr);

    SoundSample* first = nullptr;
    for (int round = 0; round < 2; ++round) {
        // The settings menu is opened first so that finding it hidden after the demolition means
        // something.
        OpenSettings();
        Click(panel->optionMenu, 4);
        ASSERT_NE(panel->dialogBox, nullptr);
        Click(panel->dialogBox, 1);
        EXPECT_EQ(panel->dialogBox, nullptr);
        EXPECT_FALSE(panel->settingsMenu->visible);
        ASSERT_EQ(game->map->storeys.count, 1);
        MallFloor* ground = game->map->GroundFloor();
        ASSERT_NE(ground, nullptr);
        EXPECT_EQ(ground->storeyNumber, 0);
        EXPECT_EQ(ground->units.count, 0);
        EXPECT_EQ(ground->objects.count, 0);
        // In the first round the view was on storey 2, which no longer exists, so viewFloor must
        // now point at the remaining storey.
        EXPECT_EQ(game->map->viewFloor, ground);
        // The sample is made once, kept with the manager's and played.
        SoundSample* sample = game->sounds->demolish;
        ASSERT_NE(sample, nullptr);
        EXPECT_NE(sample->sample, nullptr);
        EXPECT_EQ(sample->List(), game->sounds->samples);
        // The first round's pointer is kept; the second round must find the same object, not a new
        // one.
        if (!first) first = sample;
        EXPECT_EQ(sample, first);
        EXPECT_TRUE(sample->IsPlaying());
    }
}

TEST_F(OptionMenus, InAScenarioDemolishIsOffAndDoesNothing) {
    Build();
    MakeMap(2);
    auto scenario = std::make_unique<Scenario>(game);
    // The game only borrows the scenario; the unique_ptr owns it until the test ends.
    game->scenario = scenario.get();
    // Reset brings the enabled flags in line with the scenario just set. The same call after
    // clearing it swaps the two buttons back.
    panel->Reset();
    EXPECT_EQ(ButtonOf(panel->optionMenu, 4)->enabled, 0);
    EXPECT_EQ(ButtonOf(panel->optionMenu, 6)->enabled, 1);
    // The handler is run directly, past the disabled button, to show that it refuses by itself
    // while a scenario is set: no question is asked and both storeys stay.
    panel->RunHandler(OnDemolishAll);
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(game->map->storeys.count, 2);
    // The information button shows the scenario's panel.
    OpenSettings();
    Click(panel->optionMenu, 6);
    EXPECT_TRUE(panel->scenarioInfoPanel->visible);
    EXPECT_FALSE(panel->settingsMenu->visible);
    game->scenario = nullptr;
    panel->Reset();
    EXPECT_EQ(ButtonOf(panel->optionMenu, 4)->enabled, 1);
    EXPECT_EQ(ButtonOf(panel->optionMenu, 6)->enabled, 0);
}

TEST_F(OptionMenus, SettingsButtonsFlipTheirSwitchesAndTheSfxClickIsAlwaysHeard) {
    Build();
    game->playSample = RecordPlay;
    OpenSettings();
    // The option menu's first button closes the settings menu again.
    Click(panel->optionMenu, 1);
    EXPECT_FALSE(panel->settingsMenu->visible);
    EXPECT_TRUE(panel->optionMenu->visible);
    OpenSettings();
    // Ordered by button colour, so colour c switches fields[c - 1]: colour 1 is renderFloors and
    // colour 5 is sfx.
    int32_t SettingsInterface::*const fields[5] = {
        &SettingsInterface::renderFloors, &SettingsInterface::details, &SettingsInterface::shadows,
        &SettingsInterface::music, &SettingsInterface::sfx};
    for (int colour = 1; colour <= 5; ++colour) {
        auto* toggle = dynamic_cast<ToggleButton*>(ButtonOf(panel->settingsMenu, colour));
        ASSERT_NE(toggle, nullptr) << colour;
        // The first click must give 0 and the second 1, so each switch has to start on, and it is
        // on again when its turn ends.
        for (int32_t want : {0, 1}) {
            // Cleared before the click, so the counts belong to this click alone.
            g_plays = {};
            Click(panel->settingsMenu, colour);
            EXPECT_EQ(settings.*fields[colour - 1], want) << colour;
            EXPECT_EQ(toggle->on, want) << colour;
            // SFX: the click is forced whichever way the switch goes.
            EXPECT_EQ(g_plays.forced, colour == 5 ? 1 : 0) << colour << " " << want;
        }
    }
    // The checks follow switches changed elsewhere.
    settings.shadows = 0;
    settings.music = 0;
    panel->Reset();
    EXPECT_EQ(dynamic_cast<ToggleButton*>(ButtonOf(panel->settingsMenu, 3))->on, 0);
    EXPECT_EQ(dynamic_cast<ToggleButton*>(ButtonOf(panel->settingsMenu, 4))->on, 0);
    // SFX was left on by the loop and not changed since, so Reset must read each switch separately
    // and not clear them all.
    EXPECT_EQ(dynamic_cast<ToggleButton*>(ButtonOf(panel->settingsMenu, 5))->on, 1);
}

TEST_F(OptionMenus, DetailsHidesTheSceneButTheSeaAndSwitchesShopTextures) {
    Build();
    // A shop model with a "textures" (8 x 8) and a "low" (4 x 4) picture.
    {
        mkdata::OutputSet out;
        Clump* clump = ClumpCreate();
        ClumpSetFrame(clump, FrameCreate());
        mkdata::QuadMesh mesh;
        mesh.Box({0, 0, 0}, {1, 1, 1}, 0);
        Material* material = mkdata::TexturedMaterial("dtshopwall");
        mkdata::AddAtomic(clump, ClumpGetFrame(clump), mesh.Build({material}), 0);
        MaterialDestroy(material);
        out.Add("models/shops/dtoys/dtoys1.dff", mkdata::WriteClump(clump));
        mkdata::Canvas high(8, 8, {200, 40, 40, 255}), low(4, 4, {40, 200, 40, 255});
        // Read again as BMP files.
        out.Add("models/shops/dtoys/textures/dtshopwall.bmp", mkdata::EncodeBmp(high));
        out.Add("models/shops/dtoys/low/dtshopwall.bmp", mkdata::EncodeBmp(low));
        for (const char* name : {"sea", "pier"}) {
            Clump* c = ClumpCreate();
            ClumpSetFrame(c, FrameCreate());
            mkdata::QuadMesh m;
            m.Box({0, 0, 0}, {1, 1, 1}, 0);
            Material* plain = mkdata::TexturedMaterial(nullptr);
            mkdata::AddAtomic(c, ClumpGetFrame(c), m.Build({plain}), 0);
            MaterialDestroy(plain);
            out.Add(std::string("models/scene/") + name + ".dff", mkdata::WriteClump(c));
        }
        out.WriteTo("./data");
    }
    DetailScene scene(game);
    game->worldScene = &scene;
    ObjectList* layer = scene.firstLayer->objects;
    auto* sea = new ModelObject(game, "./data/models/scene/sea.dff", nullptr, scene.world);
    auto* pier = new ModelObject(game, "./data/models/scene/pier.dff", nullptr, scene.world);
    for (ModelObject* model : {sea, pier}) {
        ASSERT_NE(model->clump, nullptr);
        // A model that already belongs to a list is left there, so none is inserted twice.
        if (!model->List()) layer->Insert(model);
        // Both models start in the world, so a pier found outside it later was taken out by the
        // switch.
        model->AddToWorld();
        ASSERT_EQ(model->inWorld, 1);
    }
    game->shopCategories = new ObjectList;
    auto* category = new ShopCategory;
    category->shops = new ObjectList;
    game->shopCategories->Insert(category);
    auto* shop = new ModelObject(game, "./data/models/shops/dtoys/dtoys1.dff",
                                 "./data/models/shops/dtoys/textures/");
    ASSERT_NE(shop->clump, nullptr);
    category->shops->Insert(shop);
    // No file was written at this path, so the object has no clump. It stays in the category to
    // make the switch pass over a shop without a model.
    auto* unloaded = new ModelObject(game, "./data/models/shops/dtoys/none.dff");
    EXPECT_EQ(unloaded->clump, nullptr);
    category->shops->Insert(unloaded);
    Material* wall = shop->FindMaterialByTexture("dtshopwall", nullptr, 1);
    ASSERT_NE(wall, nullptr);
    ASSERT_NE(wall->texture, nullptr);
    // Looks the raster up afresh on each call, so it sees a replaced texture or raster. The width
    // tells the pictures apart: 8 from textures, 4 from low, and -1 when there is no raster.
    const auto rasterWidth = [wall] {
        return wall->texture->raster ? wall->texture->raster->width : -1;
    };

    OpenSettings();
    Click(panel->settingsMenu, 2); // off
    EXPECT_EQ(settings.details, 0);
    EXPECT_EQ(sea->inWorld, 1);
    EXPECT_EQ(pier->inWorld, 0);
    EXPECT_EQ(rasterWidth(), 4);
    EXPECT_EQ(scene.traffic, 0);
    EXPECT_EQ(scene.dual, 0);
    Click(panel->settingsMenu, 2); // on
    EXPECT_EQ(settings.details, 1);
    EXPECT_EQ(sea->inWorld, 1);
    EXPECT_EQ(pier->inWorld, 1);
    EXPECT_EQ(rasterWidth(), 8);
    EXPECT_EQ(scene.traffic, 1);
    EXPECT_EQ(scene.dual, 1);
}

TEST_F(OptionMenus, ManageButtonsOpenOneSidePanelAtATime) {
    // The centred side panels leave the manage menu clear: each button takes
    // its click with any of the panels open.
    Build();
    Click(panel->baseMenu, 2);
    ASSERT_TRUE(panel->manageMenu->visible);
    // Listed in the order of the manage buttons, so the panel of colour c is at index c - 1.
    const auto shown = [this] {
        return std::vector<bool>{panel->financePanel->visible != 0, panel->mallPanel->visible != 0,
                                 panel->staffPanel->visible != 0,
                                 panel->shopperListPanel->visible != 0,
                                 panel->promotionPanel->visible != 0};
    };
    for (int colour = 1; colour <= 5; ++colour) {
        Click(panel->manageMenu, colour);
        std::vector<bool> want(5, false);
        want[static_cast<size_t>(colour - 1)] = true;
        EXPECT_EQ(shown(), want) << colour;
        // Another button swaps the panels.
        const int other = colour % 5 + 1;
        // The other button is the next colour, wrapping round: 1 goes to 2, and 5 goes to 5 % 5 +
        // 1 = 1. Clicking it again below closes its panel, so each round starts with all five
        // hidden.
        Click(panel->manageMenu, other);
        std::vector<bool> swapped(5, false);
        swapped[static_cast<size_t>(other - 1)] = true;
        EXPECT_EQ(shown(), swapped) << colour << " then " << other;
        // The same button twice: opened, then closed.
        Click(panel->manageMenu, other);
        EXPECT_EQ(shown(), std::vector<bool>(5, false)) << other;
        EXPECT_TRUE(panel->manageMenu->visible);
    }
    // Closing the finance panel from the manage menu hides its loans panel.
    Click(panel->manageMenu, 1);
    // The loans panel is opened directly at the finance panel's position; the next click then
    // closes the finance panel and must take it along.
    panel->financePanel->loansPanel->Open(panel->financePanel->x, panel->financePanel->y);
    Click(panel->manageMenu, 1);
    EXPECT_FALSE(panel->financePanel->loansPanel->visible);
    // Opening the mall panel marks its chart for recomputing.
    panel->mallPanel->dirty = 0;
    // The mall panel is closed at this point, so this click opens it and must set the flag cleared
    // just before.
    Click(panel->manageMenu, 2);
    EXPECT_EQ(panel->mallPanel->dirty, 1);
}

TEST_F(OptionMenus, SaveLoadAndExitButtons) {
    Build();
    // Save and load open their screens and hide the settings menu.
    for (int colour : {2, 3}) {
        // Needed in each round, since the previous one hid the settings menu.
        OpenSettings();
        Click(panel->optionMenu, colour);
        EXPECT_FALSE(panel->settingsMenu->visible) << colour;
        ASSERT_NE(panel->fileBrowser->screen, nullptr) << colour;
        // Colour 2 is the save screen, which takes typing; colour 3 is the load screen, which does
        // not.
        EXPECT_EQ(panel->fileBrowser->screen->typing, colour == 2 ? 1 : 0);
        panel->CloseDialogs();
    }
    OpenOptions();

    // Exit asks; cancelled, nothing is written.
    WriteSetupString("Settings", "Shadows", "1");
    // The switch in memory now differs from the stored 1. Had the cancelled exit written the
    // settings, the last check would read 0; a lost entry would read as the default -1.
    settings.shadows = 0;
    Click(panel->optionMenu, 5);
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(panel->dialogBox->okHandler, ExitToFrontEnd);
    Click(panel->dialogBox, 2);
    EXPECT_EQ(ReadSetupInt("Settings", "Shadows", -1), 1);
}

} // namespace
