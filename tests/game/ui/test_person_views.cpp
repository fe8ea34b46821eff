// The celebrity and criminal views and the shopper panel on the generated
// data: portraits copied from real people, their rebuilding and deletion, the
// crime bars, the need gauges and icons, the target icon, and each portrait
// drawn inside its own viewport and nowhere else.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/framework/animatedmodel.h"
#include "app/framework/picture.h"
#include "app/framework/scene.h"
#include "app/framework/tokenizer.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/gstate.h"
#include "engine/world/baclump.h"
#include "engine/world/worldobj.h"
#include "game/application/gameapp.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfile.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/people/mappeople.h"
#include "game/people/shopper.h"
#include "game/people/worldscene.h"
#include "game/ui/main_panel.h"
#include "game/ui/person_view.h"
#include "game/ui/shopper_panel.h"
#include "tests/game/ui/label_check.h"
#include "tests/game/ui/ui_fixture.h"
#include "tests/support/generated_data.h"
#include "tools/mkdata/people.h"

namespace {

// The fixture starts the game at this size, and the viewport boxes below are worked out for it:
// the shopper portrait's left edge, for example, is 800 - 121 = 679.
constexpr int kW = 800;
constexpr int kH = 600;

// The area that a portrait may draw in. The edges are half open: a box at x 679 with width 46
// holds columns 679 to 724 but not 725, so neighbouring boxes share no pixel.
struct Box {
    int x, y, w, h; // top-left origin, screen pixels
    bool Holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// Runs a whole game on the generated data, with a scene, a one-floor map, the three person
// catalogues and the main panel. A test makes real people in the scene, selects one by setting the
// game's selected pointer, and then calls a panel's Update or draws the main panel to see what
// follows. The views hold copies of people, so the tests watch portraitsBuilt for needless
// rebuilding and step the originals after the copies are deleted.
class PersonViewTest : public ui_test::UiTest {
protected:
    // The order matters. The dictionary is made current before the scene and the models are
    // loaded, the scene and the map are in the game before the types are read, and the prototypes
    // are pointed at the world after the three type lists exist. The panel comes last, when there
    // is a complete game for it to show.
    void SetUp() override {
        Start(kW, kH, GeneratedData());
        dictionary = TexDictionaryCreate();
        TexDictionarySetCurrent(dictionary);
        game->timeScale = 1.0f;
        game->frameTime = 0.1f;
        scene = new WorldScene(game, "./data/models/world/level1/background.bsp", nullptr);
        game->worldScene = scene;
        game->map = new MallMap(game, 0);
        ground = new MallFloor(game, 0, 50, 50);
        // The map takes the floor over: TearDown deletes the map and never the floor itself, so
        // ground must not be used after that.
        game->map->AddFloor(ground);
        LoadCelebrityTypes(game);
        LoadShopperTypes(game);
        LoadCriminalTypes(game);
        game->PointPrototypesAtWorld();
        scene->LoadObjects();
        panel = new MainPanel(game);
        game->mainPanel = panel;
        panel->CreateMenus();
        // A failed assertion here makes GoogleTest skip the test body but still run TearDown,
        // which is why TearDown checks what exists before it takes it apart.
        ASSERT_EQ(panel->MenuFailure(), nullptr);
        panel->Reset();
    }
    // Takes the game apart from its users down to its resources: selections, panel, people, their
    // types, map, scene, game, then the 2D toolkit and the texture dictionary. The base fixture's
    // own TearDown comes last.
    void TearDown() override {
        if (game) {
            game->selectedCelebrity = nullptr;
            game->selectedCriminal = nullptr;
            game->selectedShopper = nullptr;
            // The panel's copies go before the people they copy.
            game->mainPanel = nullptr;
            delete panel;
            // The people go while their catalogue types still exist; the loop below deletes the
            // types.
            scene->ResetPeople();
            // The loop walks the addresses of the game's list pointers, so DeleteCatalogue is
            // handed the game's own pointers and not copies of them.
            for (ObjectList** list :
                 {&game->celebrityTypes, &game->shopperTypes, &game->criminalTypes,
                  &game->shopCategories, &game->objectCategories, &game->specialCategories})
                DeleteCatalogue(*list);
            delete game->map;
            game->map = nullptr;
            game->worldScene = nullptr;
            delete scene;
            // Detached before the delete, so that the game's destructor finds no settings to work
            // on.
            game->settings = nullptr;
            delete game;
            game = nullptr;
        }
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        if (dictionary) {
            // The dictionary stops being the current one before it is destroyed, so no current
            // pointer to freed memory is left for the next test.
            TexDictionarySetCurrent(nullptr);
            TexDictionaryDestroy(dictionary);
        }
        g_game = nullptr;
        UiTest::TearDown();
    }

    // Fills a record with middling values. Some tests count on the defaults: transport 1 and
    // wealth 2 are what ShopperIconsOnlyForValuesInRange expects to find as icons before it
    // changes anything.
    ShopperRecord Record(const char* model, int variants, int type) {
        ShopperRecord r;
        r.model = model;
        r.variants = static_cast<uint8_t>(variants);
        r.type = type;
        for (int16_t& v : r.values) v = 50;
        r.wealth = 2;
        r.transport = 1;
        // 25 * 50 + 25 = 1275, which is row 25, column 25 of the 50 by 50 floor when its cells are
        // numbered row by row.
        r.block = 25 * 50 + 25;
        return r;
    }
    // Returns the head of the scene's celebrity list, so it relies on a new person being put at
    // the front. The cast gives null if the head is missing or of another class, and callers
    // assert on that.
    Celebrity* MakeCelebrity(int type) {
        MallMapPeople people(game);
        EXPECT_TRUE(people.MakeShopper(Record("./data/models/people/celeb1.dff", 2, type), true,
                                       ground, {100.0f, 0.0f, -100.0f}));
        return dynamic_cast<Celebrity*>(scene->People(WorldSceneService::kCelebrities)->head);
    }
    // Like MakeCelebrity, but passes false for the flag and reads the head of the shopper list.
    // The path is a temporary string, which lives until the whole MakeShopper expression has been
    // evaluated, so the record's model pointer holds for the call.
    Shopper* MakeShopper(int type) {
        MallMapPeople people(game);
        // The model and variants the generated table gives the type.
        const mkdata::ShopperModelSpec model = mkdata::ShopperModel(type);
        EXPECT_TRUE(
            people.MakeShopper(Record(("./data/" + model.path).c_str(), model.variants, type),
                               false, ground, {100.0f, 0.0f, -100.0f}));
        return dynamic_cast<Shopper*>(scene->People(WorldSceneService::kShoppers)->head);
    }

    // Draws with the drawing step, then again with the portrait's clump out
    // of its world: the pixels that differ are the portrait's. Every one of
    // them must lie inside the viewport, and the portrait must show.
    void ExpectPortraitInside(const std::string& name, Clump* portraitClump, World* portraitWorld,
                              const Box& viewport, const std::function<void()>& draw) {
        // These assertions leave only this helper, not the test that called it; the caller carries
        // on with its next line.
        ASSERT_NE(portraitClump, nullptr);
        ASSERT_NE(portraitWorld, nullptr);
        const std::vector<uint32_t> with = Shot(name, draw);
        // Only the clump leaves its world; the person's copy and the view stay as they are. The
        // second shot therefore differs by the portrait alone, provided that draw changes nothing
        // else between two calls.
        WorldRemoveClump(portraitWorld, portraitClump);
        const std::vector<uint32_t> without = Shot(name + "_empty", draw);
        // Put back so that later draws and the deletion of the copy find the clump in its world
        // again.
        WorldAddClump(portraitWorld, portraitClump);
        int inside = 0, outside = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (At(with, x, y) == At(without, x, y)) continue;
                if (viewport.Holds(x, y)) ++inside;
                else ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << name;
        // A tenth of the viewport must change, so a few stray pixels do not pass for a portrait:
        // 40 x 70 / 10 asks for more than 280 pixels.
        EXPECT_GT(inside, viewport.w * viewport.h / 10) << name;
    }

    // The fixture deletes the dictionary, the scene and the panel itself, although the game also
    // points at the last two; ground belongs to the map.
    TexDictionary* dictionary = nullptr;
    WorldScene* scene = nullptr;
    MallFloor* ground = nullptr;
    MainPanel* panel = nullptr;
};

// Follows portraitsBuilt through the selections: 1 for the first person, 2 for the second, still 2
// after a reset with the same person, 3 after a reset with the first selected, and 4 when Update
// sees the second again.
TEST_F(PersonViewTest, CelebrityPortraitIsRebuiltOncePerPersonAndItsCopyDeletedCleanly) {
    Celebrity* first = MakeCelebrity(1);
    Celebrity* second = MakeCelebrity(3);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    CelebrityPanel* view = panel->celebrityPanel;
    view->Update();
    EXPECT_EQ(view->visible, 0);
    EXPECT_EQ(view->portrait, nullptr);

    game->selectedCelebrity = first;
    // Called twice on purpose: the first call builds the copy, and the second must find that the
    // person is already shown and build nothing.
    view->Update();
    view->Update();
    EXPECT_EQ(view->visible, 1);
    EXPECT_EQ(view->portraitsBuilt, 1);
    ASSERT_NE(view->portrait, nullptr);
    EXPECT_EQ(view->shownPerson, first);
    // The copy lives in the view's preview world while the person stays in the main scene's. If
    // the two shared a world, the portrait would also stand in the mall.
    EXPECT_EQ(ClumpGetWorld(view->portraitClump), view->previewScene->world);
    EXPECT_EQ(ClumpGetWorld(first->clump), scene->EngineWorld());
    EXPECT_EQ(view->portrait->playingAnimation, first->playingAnimation);

    game->selectedCelebrity = second;
    view->Update();
    view->Update();
    EXPECT_EQ(view->portraitsBuilt, 2);
    EXPECT_EQ(view->shownPerson, second);

    // The person's animation follows into the portrait.
    second->playingAnimation = second->variationAnimation;
    view->Update();
    EXPECT_EQ(view->portrait->playingAnimation, second->variationAnimation);

    // The main panel's reset keeps the view hidden and the copy while the
    // same person is selected; another selected person gets its copy now.
    panel->Reset();
    EXPECT_EQ(view->visible, 0);
    EXPECT_EQ(view->portraitsBuilt, 2);
    game->selectedCelebrity = first;
    panel->Reset();
    EXPECT_EQ(view->portraitsBuilt, 3);
    EXPECT_EQ(view->shownPerson, first);
    EXPECT_EQ(ClumpGetWorld(view->portraitClump), view->previewScene->world);
    game->selectedCelebrity = second;
    view->Update();
    EXPECT_EQ(view->portraitsBuilt, 4);

    // Clearing hides the view and deletes the copy; the person still plays.
    Animation* main = second->currentAnimation;
    game->selectedCelebrity = nullptr;
    view->Update();
    EXPECT_EQ(view->visible, 0);
    EXPECT_EQ(view->portrait, nullptr);
    EXPECT_EQ(view->portraitClump, nullptr);
    EXPECT_EQ(second->currentAnimation, main);
    ASSERT_NE(second->hierarchy, nullptr);
    // Both people are stepped after their copies are gone. Anything a copy shared with its person
    // and freed on deletion would be touched here.
    StepPortrait(second, 0.5f);
    StepPortrait(first, 0.5f);
}

TEST_F(PersonViewTest, CelebrityPortraitDrawsInsideItsViewportOnly) {
    Celebrity* c = MakeCelebrity(2);
    ASSERT_NE(c, nullptr);
    c->cash = 321;
    c->amountSpent = 45;
    game->selectedCelebrity = c;
    CelebrityPanel* view = panel->celebrityPanel;
    view->Update();
    // The view sits against the right edge of the screen, which the next check confirms, so the
    // viewport's left edge is taken from the view's x. Its top is counted from the top of the
    // screen.
    const Box viewport{static_cast<int>(view->x + 67), 85, 40, 70};
    EXPECT_EQ(view->x, kW - view->width);
    ExpectPortraitInside("celebrity_view", view->portraitClump, view->previewScene->world, viewport,
                         [this] { panel->Draw(); });
    EXPECT_EQ(view->overlayDirty, 0);
    // While paused the portrait still moves.
    game->timeScale = 0.0f;
    const std::vector<uint32_t> a = Shot("celebrity_paused_a", [this] { panel->Draw(); });
    for (int i = 0; i < 3; ++i) Shot("celebrity_paused_b", [this] { panel->Draw(); });
    // This is the fourth draw after the first paused shot, which gives the animation several steps
    // in which to change pixels.
    const std::vector<uint32_t> b = Shot("celebrity_paused_b", [this] { panel->Draw(); });
    // Adds one for each viewport pixel that differs between the two shots; a single one is enough.
    int moved = 0;
    for (int y = viewport.y; y < viewport.y + viewport.h; ++y)
        for (int x = viewport.x; x < viewport.x + viewport.w; ++x)
            moved += At(a, x, y) != At(b, x, y);
    EXPECT_GT(moved, 0);
}

// The bars are worked out when the panel is drawn: the loops change the criminal's fields and
// draw, with no Update between.
TEST_F(PersonViewTest, CriminalBarsFollowTypeAndCrimes) {
    Criminal* c = game->CreateCriminal(3, game->worldScene->PickSpawnPoint(0)->position);
    ASSERT_NE(c, nullptr);
    game->selectedCriminal = c;
    CriminalPanel* view = panel->criminalPanel;
    view->Update();
    ASSERT_NE(view->portrait, nullptr);
    // The full bar is 32 wide and stands for level 6, with fractions dropped: level 2 gives 32 * 2
    // / 6 = 10 and level 5 gives 26. Type 12 has level 0 and an empty bar.
    const struct {
        int type, level, bar;
    } levels[] = {{0, 2, 10}, {4, 3, 16}, {7, 4, 21}, {9, 5, 26}, {11, 6, 32}, {12, 0, 0}};
    for (const auto& k : levels) {
        c->type = k.type;
        Shot("criminal_view_" + std::to_string(k.type), [this] { panel->Draw(); });
        EXPECT_EQ(view->shownLevel, k.level) << k.type;
        EXPECT_EQ(view->levelBarWidth, k.bar) << k.type;
        EXPECT_EQ(view->crimeLevelBar->tiles->width, static_cast<float>(k.bar)) << k.type;
    }
    // The bar is the share of crimes done, again out of 32: 1 of 2 gives 16. Five of 2 stays at 32
    // instead of running past the end, and a maximum of 0 gives an empty bar, not a division by
    // zero.
    const struct {
        int done, most, bar;
    } crimes[] = {{0, 2, 0}, {1, 2, 16}, {2, 2, 32}, {5, 2, 32}, {3, 0, 0}};
    for (const auto& k : crimes) {
        c->crimesDone = static_cast<uint8_t>(k.done);
        c->maxCrimes = static_cast<uint8_t>(k.most);
        Shot("criminal_view_crimes", [this] { panel->Draw(); });
        EXPECT_EQ(view->crimesBarWidth, k.bar) << k.done << "/" << k.most;
        EXPECT_EQ(view->crimesBar->tiles->width, static_cast<float>(k.bar));
    }
    // The level loop left type 12, which has no level; the portrait check goes back to a type from
    // within the range.
    c->type = 5;
    const Box viewport{static_cast<int>(view->x + 67), 85, 40, 70};
    ExpectPortraitInside("criminal_view", view->portraitClump, view->previewScene->world, viewport,
                         [this] { panel->Draw(); });
}

TEST_F(PersonViewTest, FollowTogglesAndCloseClearsTheSelection) {
    // The button handlers are called with nothing but the button, so the global game pointer is
    // set before they run. TearDown clears it.
    g_game = game;
    Criminal* c = game->CreateCriminal(2, game->worldScene->PickSpawnPoint(0)->position);
    ASSERT_NE(c, nullptr);
    game->selectedCriminal = c;
    CriminalPanel* view = panel->criminalPanel;
    view->Update();
    Button* close = nullptr;
    Button* follow = nullptr;
    for (PanelChild* n = view->children; n; n = n->next) {
        // Children without a button are in the list too, hence the null test before the index is
        // read.
        if (n->button && n->button->legendIndex == 1) close = n->button;
        if (n->button && n->button->legendIndex == 2) follow = n->button;
    }
    ASSERT_NE(close, nullptr);
    ASSERT_NE(follow, nullptr);
    CriminalPanel::OnFollow(follow);
    EXPECT_EQ(game->cameraFollow, 1);
    CriminalPanel::OnFollow(follow);
    EXPECT_EQ(game->cameraFollow, 0);
    // The main panel closing its information panels drops the copy.
    panel->CloseInfoPanels();
    EXPECT_EQ(view->visible, 0);
    EXPECT_EQ(view->portrait, nullptr);
    // Closing the panels left the criminal selected, so the next Update shows the view again and
    // builds a new copy.
    view->Update();
    EXPECT_EQ(view->visible, 1);
    ASSERT_NE(view->portrait, nullptr);
    // Following is switched on first; otherwise the check that closing switches it off would pass
    // without proving anything.
    CriminalPanel::OnFollow(follow);
    CriminalPanel::OnClose(close);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(game->selectedCriminal, nullptr);
    // The handler only has to clear the selection for this: the following Update sees none, hides
    // the view and deletes the copy.
    view->Update();
    EXPECT_EQ(view->visible, 0);
    EXPECT_EQ(view->portrait, nullptr);
}

// Builds small catalogues by hand and checks which type's icon a target gets. Pointers are
// compared, so the icon must be the very one held by the expected type.
TEST_F(PersonViewTest, TargetIconComesFromTheTargetsCatalogueType) {
    auto block = [this](const char* name, bool withIcon) {
        Tokenizer line((std::string(name) + ",0,1,1").c_str());
        auto* b = new MallBlock(game, &line, 1);
        if (withIcon) {
            // Static, so the pixels outlast the lambda whether or not the picture keeps a copy of
            // them.
            static const uint32_t pixels[4] = {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF};
            b->icon = new Picture(game, pixels, 0, 0, 2, 2);
        }
        return b;
    };
    auto* shops = new ShopCategory;
    shops->shops = new ObjectList;
    MallBlock* cafe1 = block("./data/models/shops/cafe1.dff", true);
    // The type without an icon goes in beside the one that has it: a cafe2 target finds its own
    // entry bare, and with the digits made 1 it becomes cafe1.dff, whose icon is used.
    shops->shops->Insert(block("./data/models/shops/cafe2.dff", false));
    shops->shops->Insert(cafe1);
    shops->shops->Insert(block("./data/models/shops/toys1.dff", false));
    game->shopCategories = new ObjectList;
    game->shopCategories->Insert(shops);
    auto* objects = new ObjectCategory;
    objects->objects = new ObjectList;
    MallBlock* entranceN = block("./data/models/objects/entranN.dff", true);
    objects->objects->Insert(block("./data/models/objects/entranS.dff", false));
    objects->objects->Insert(entranceN);
    game->objectCategories = new ObjectList;
    game->objectCategories->Insert(objects);
    // Special rooms use the same category class as objects; what makes them rooms is the list they
    // hang in.
    auto* rooms = new ObjectCategory;
    rooms->objects = new ObjectList;
    MallBlock* cinema = block("./data/models/special/spec_cine.dff", true);
    rooms->objects->Insert(cinema);
    game->specialCategories = new ObjectList;
    game->specialCategories->Insert(rooms);

    // Targets are separate blocks that share only a model name with the catalogue, so a match has
    // to come from the name and not from the pointer.
    auto target = [this](const char* name) {
        Tokenizer line((std::string(name) + ",0,1,1").c_str());
        return new MallBlock(game, &line, 1);
    };
    MallBlock* cafe2 = target("./data/models/shops/cafe2.dff");
    MallBlock* toys = target("./data/models/shops/toys1.dff");
    MallBlock* unknown = target("./data/models/shops/none7.dff");
    MallBlock* entranceS = target("./data/models/objects/entranS.dff");
    MallBlock* room = target("./data/models/special/spec_cine.dff");
    MallBlock* bench = target("./data/models/objects/bench.dff");
    const struct {
        const ModelObject* shop;
        const ModelObject* object;
        Picture* icon;
    } cases[] = {
        {cafe2, nullptr, cafe1->icon},         // no icon: the digit run made 1
        {cafe2, room, cafe1->icon},            // the shop comes first
        {toys, nullptr, nullptr},              // neither has an icon
        {unknown, nullptr, nullptr},           // no such type
        {nullptr, entranceS, entranceN->icon}, // the "N.dff" entrance's icon
        {nullptr, room, cinema->icon},         // a special room's own
        {nullptr, bench, nullptr},             // neither a room nor an entrance
        {nullptr, nullptr, nullptr},           // no target
    };
    for (const auto& k : cases) EXPECT_EQ(TargetIcon(game, k.shop, k.object), k.icon);
    // These six are in no catalogue, so the test deletes them; the catalogue blocks are left to
    // TearDown.
    for (MallBlock* b : {cafe2, toys, unknown, entranceS, room, bench}) delete b;
}

// The gauges are plain functions, so no game is needed. Hunger and boredom bars show the room left
// below the limit, as in 32 * (50 - 45) / 50 = 3. Happiness shows the rise above its limit towards
// 100: 32 * (51 - 20) / (100 - 20) = 12, held at 32 for a value of 500. With a limit of 100 there
// is no range left and the bar is 0.
TEST(NeedGauges, VariantsAndBarsOfHungerBoredomAndHappiness) {
    const struct {
        NeedGauge (*gauge)(int32_t, int32_t, int32_t);
        int value, limit, variant, bar;
    } cases[] = {
        {HungerGauge, 60, 50, 5, 0},      {HungerGauge, 0, 50, 1, 32},
        {HungerGauge, 45, 50, 4, 3},      {HungerGauge, 35, 50, 3, 9},
        {HungerGauge, 25, 50, 2, 16},     {HungerGauge, 50, 50, 9, 0},
        {HungerGauge, 10, 0, 5, 0},       {BoredomGauge, 80, 70, 5, 0},
        {BoredomGauge, 65, 70, 4, 2},     {BoredomGauge, 60, 70, 9, 4},
        {BoredomGauge, 55, 70, 3, 6},     {BoredomGauge, 70, 70, 9, 0},
        {BoredomGauge, 0, 0, 9, 0},       {BoredomGauge, 0, 70, 1, 32},
        {HappinessGauge, 10, 20, 1, 0},   {HappinessGauge, 20, 20, 9, 0},
        {HappinessGauge, 25, 20, 2, 2},   {HappinessGauge, 51, 20, 5, 12},
        {HappinessGauge, 100, 20, 5, 32}, {HappinessGauge, 500, 20, 5, 32},
        {HappinessGauge, 150, 100, 5, 0},
    };
    for (const auto& k : cases) {
        // The third argument comes back as the variant where no band applies, for instance when
        // value and limit are equal. Passing 9, which no band gives, makes those cases visible in
        // the table.
        const NeedGauge g = k.gauge(k.value, k.limit, 9);
        EXPECT_EQ(g.variant, k.variant) << k.value << " " << k.limit;
        EXPECT_EQ(g.bar, k.bar) << k.value << " " << k.limit;
    }
}

TEST_F(PersonViewTest, ShopperIconsOnlyForValuesInRange) {
    Shopper* s = MakeShopper(2);
    ASSERT_NE(s, nullptr);
    game->selectedShopper = s;
    ShopperPanel* info = panel->shopperPanel;
    // Hunger above its limit gives variant 5 and an empty bar. Variants count from 1, so the icon
    // is at index 4.
    s->hunger = 90;
    s->hungerLimit = 80;
    info->Update();
    EXPECT_EQ(info->shown, 1);
    EXPECT_EQ(info->hungerIcon, info->hungerIcons[4]);
    EXPECT_EQ(info->hungerBar->tiles->width, 0.0f);
    EXPECT_EQ(info->ageIcon, info->ageIcons[2]);
    EXPECT_EQ(info->transportIcon, info->transportIcons[1]);
    // Wealth counts from 1, so the record's 2 is at index 1, while type and transport are used as
    // indexes directly.
    EXPECT_EQ(info->wealthIcon, info->wealthIcons[1]);
    // Each range is tried at its ends: types 7 and 0 have an icon but 8 and -1 do not, transport 3
    // does but 4 does not, and wealth 1 and 4 do but 0 and 9 do not. One bad value must not take
    // the other two icons away.
    const struct {
        int type, transport, wealth;
        bool age, car, money;
    } cases[] = {{7, 3, 4, true, true, true},   {8, 3, 4, false, true, true},
                 {-1, 0, 1, false, true, true}, {0, 4, 1, true, false, true},
                 {0, 0, 9, true, true, false},  {0, 0, 0, true, true, false}};
    for (const auto& k : cases) {
        s->shopperType = k.type;
        s->transport = k.transport;
        s->wealth = k.wealth;
        info->Update();
        EXPECT_EQ(info->ageIcon != nullptr, k.age) << k.type;
        EXPECT_EQ(info->transportIcon != nullptr, k.car) << k.transport;
        EXPECT_EQ(info->wealthIcon != nullptr, k.money) << k.wealth;
    }
    // Drawn with an icon missing: nothing in its place, no fault.
    Shot("shopper_panel_no_wealth", [this] { panel->Draw(); });
    game->selectedShopper = nullptr;
    info->Update();
    EXPECT_EQ(info->shown, 0);
    EXPECT_EQ(info->visible, 0);
}

// The shopper panel names what its icons and figures show: the shopper's age
// group, transport and wealth beside their icons, the three moods, the bags
// and the cash, each a text of the table.
TEST_F(PersonViewTest, ShopperPanelLabelsItsIconsAndFigures) {
    Shopper* s = MakeShopper(7);
    ASSERT_NE(s, nullptr);
    game->selectedShopper = s;
    ShopperPanel* info = panel->shopperPanel;
    // Type and transport name their texts from 0 and wealth from 1, so type 0, transport 0 and
    // wealth 4 read Boys, On foot, Rich.
    const struct {
        int type, transport, wealth;
        const char16_t* names[3];
    } cases[] = {{7, 2, 1, {u"Old women", u"Car", u"Poor"}},
                 {0, 0, 4, {u"Boys", u"On foot", u"Rich"}},
                 {3, 3, 2, {u"Young women", u"Train", u"Modest"}}};
    for (const auto& c : cases) {
        s->shopperType = c.type;
        s->transport = c.transport;
        s->wealth = c.wealth;
        info->Update();
        const std::vector<uint32_t> p = Shot("shopper_panel_labels", [this] { panel->Draw(); });
        const std::vector<PanelLabel> labels = info->Labels();
        // Asserted before the loop below indexes the labels up to 7.
        ASSERT_EQ(labels.size(), 8u);
        ui_test::ExpectLabelsRead(labels, MainPanelLabelFont(game), p, w, h);
        const std::u16string want[8] = {c.names[0], c.names[1], c.names[2], u"Hunger",
                                        u"Bored",   u"Happy",   u"Bags",    u"Cash"};
        for (size_t k = 0; k < 8; ++k) EXPECT_EQ(labels[k].text, want[k]) << c.type << " " << k;
        // The names of the icons lie on the panel, left of the icons.
        for (size_t k = 0; k < 3; ++k) {
            float box[4];
            ASSERT_TRUE(MainPanelLabelFont(game)->TextBox(labels[k].text.c_str(), labels[k].x,
                                                          labels[k].y, 1, 0, box));
            EXPECT_GE(box[0], info->x) << k;
            // The box holds left, bottom, width and height, so this is the text's right edge. It
            // may reach 800 - 166 = 634 at most.
            EXPECT_LE(box[0] + box[2], static_cast<float>(w) - 166) << k;
        }
    }
    // The texts are the table's: another language, other names.
    EXPECT_EQ(std::u16string(game->Text(panel_text::kAgeGroups + 3)), u"Young women");
    game->selectedShopper = nullptr;
    info->Update();
    EXPECT_TRUE(info->Labels().empty());
}

// Unlike the celebrity and criminal views, Update builds no copy here; the first draw in play
// does. The count then goes 1, 2 for a new selection and 3 after the preview is cleared, while
// repeated draws add nothing.
TEST_F(PersonViewTest, ShopperPortraitIsBuiltAtDrawingAndDroppedOnChange) {
    Shopper* s = MakeShopper(1);
    ASSERT_NE(s, nullptr);
    s->cash = 250;
    s->purchases = 2;
    game->selectedShopper = s;
    ShopperPanel* info = panel->shopperPanel;
    info->Update();
    EXPECT_EQ(info->portrait, nullptr);
    // The front end draws nothing.
    game->state = 8;
    info->Draw();
    EXPECT_EQ(info->visible, 0);
    EXPECT_EQ(info->portrait, nullptr);
    game->state = 16;
    const Box viewport{kW - 121, 84, 46, 78};
    Shot("shopper_panel_first", [this] { panel->Draw(); });
    EXPECT_EQ(info->portraitsBuilt, 1);
    ASSERT_NE(info->portrait, nullptr);
    ExpectPortraitInside("shopper_panel", info->portraitClump, info->portraitScene->world, viewport,
                         [this] { panel->Draw(); });
    EXPECT_EQ(info->portraitsBuilt, 1);
    // A new selection this frame builds it again.
    game->personSelectedNow = 1;
    Shot("shopper_panel_changed", [this] { panel->Draw(); });
    // Cleared after one draw, so that the third build can only come from the preview being
    // dropped.
    game->personSelectedNow = 0;
    EXPECT_EQ(info->portraitsBuilt, 2);
    // The bags changing drop it through the main panel.
    panel->ClearShopperPreview();
    // The copy is gone at once, without an Update; the next draw builds a new one because the
    // shopper is still selected.
    EXPECT_EQ(info->portrait, nullptr);
    EXPECT_EQ(info->portraitClump, nullptr);
    Shot("shopper_panel_again", [this] { panel->Draw(); });
    EXPECT_EQ(info->portraitsBuilt, 3);
    StepPortrait(s, 0.5f);
}

// A radius of 1 for a missing or empty clump gives callers a usable size instead of zero.
TEST_F(PersonViewTest, ModelRadiusFallsBackToOneWithoutRenderedAtomics) {
    Clump* empty = ClumpCreate();
    Sphere sphere;
    EXPECT_EQ(ComputeModelRadius(empty, &sphere), 1.0f);
    EXPECT_EQ(ComputeModelRadius(nullptr, &sphere), 1.0f);
    ClumpDestroy(empty);
    // A person's copy stands at the origin: its radius is its own size.
    Shopper* s = MakeShopper(0);
    ASSERT_NE(s, nullptr);
    AnimatedModel* copy = CopyPortrait(s);
    ASSERT_NE(copy, nullptr);
    const float r = ComputeModelRadius(copy->clump, &sphere);
    // Wide bounds: they rule out both a radius near zero and one that takes in the shopper's
    // distance from the origin, about 141 for a position of 100, -100.
    EXPECT_GT(r, 0.3f);
    EXPECT_LT(r, 5.0f);
    Clump* clump = copy->clump;
    // DeletePortrait clears the caller's pointer, which the next line checks, so the clump is kept
    // in a variable of its own and not read through copy.
    DeletePortrait(copy, clump);
    EXPECT_EQ(copy, nullptr);
}

} // namespace
