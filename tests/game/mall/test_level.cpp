// The level's life cycle on a running engine with the generator's block data:
// parameters, load and unload with every owned pointer, research completion
// and reset, type lookups.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <tuple>

#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/baclump.h"
#include "engine/world/material.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallobject.h"
#include "game/mall/maprules.h"
#include "game/mall/techtree.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"

namespace {

using play::Calls;

// Hands over one previewed scenario per load and counts the deletions.
class Scenario : public play::FakeScenario {
public:
    // The counter belongs to whoever makes the scenario and must outlive it, because the
    // destructor writes through the pointer. Panel passes the address of its own scenariosDeleted.
    explicit Scenario(int* deaths) : deleted(deaths) {}
    ~Scenario() override { ++*deleted; }
    int* deleted;
};

// Logs what the level load has made when the menus are built.
class Panel : public play::FakeMainPanel {
public:
    // Takes the address of the fixture's game pointer rather than the pointer itself, so
    // CreateMenus looks up the game at the time of the call.
    explicit Panel(Calls* log, VornGame** owner) : FakeMainPanel(log), game(owner) {}
    // Each call makes a new Scenario and hands it to the caller, keeping no pointer to it. The
    // comma expression counts the hand-over first, so a test can set taken against
    // scenariosDeleted and see that each one taken was also freed.
    ScenarioService* TakePreviewedScenario() override {
        return ++taken, new Scenario(&scenariosDeleted);
    }
    // Writes one log entry that names, in a fixed order, the parts of the game that exist at this
    // moment. A part that is still null leaves its word out, so a load that builds the menus too
    // early shows up as a shorter string. The wall list counts only once it holds an entry.
    void CreateMenus() override {
        VornGame* g = *game;
        calls->push_back(std::string("menus") + (g->map ? " map" : "") +
                         (g->research ? " research" : "") + (g->unitTypes ? " units" : "") +
                         (g->researchEffects ? " effects" : "") +
                         (g->wallTextures && g->wallTextures->head ? " walls" : ""));
    }
    void Reset() override { calls->push_back("reset"); }
    void ResetListScroll() override { calls->push_back("scroll"); }
    // A non-null path tells the load that a menu picture could not be read, and LoadLevel then
    // returns false. Null, the default, lets the load go on.
    const char* MenuFailure() const override { return failure; }
    int taken = 0;
    int scenariosDeleted = 0;
    const char* failure = nullptr;
    VornGame** game;
};

// Logs each progress step the load presents.
class Loading : public LoadingPanelService {
public:
    explicit Loading(Calls* log) : calls(log) {}
    // Logs the step number as text, for example "step3", into the same log the panel uses, so
    // progress steps and panel calls can be compared as one sequence.
    void SetProgress(uint16_t step) override { calls->push_back("step" + std::to_string(step)); }
    void Present() override {}
    Calls* calls;
};

// Stands in for the research tree where a test needs only an item name and a count of resets. It
// knows the single id 1500.
class Tree : public play::FakeResearch {
public:
    const char16_t* ItemName(uint16_t id) override { return id == 1500 ? u"Lasers" : nullptr; }
    void ResetItems() override { ++resets; }
    int resets = 0;
};

// One log for all the tests here, and SetUp does not empty it. A test that compares entries has to
// clear it just before the action it watches.
Calls g_calls;

// Gives each test a game with no level loaded, a logging main panel and factories that build fakes
// for the world scene and the research tree. Tests either run LoadLevel and UnloadLevel whole or
// hang single parts on the game by hand. Parts that live on the test's stack, or that the test
// deletes itself, must be taken off the game before the test ends.
class LevelTest : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        panel = new Panel(&g_calls, &game);
        game->mainPanel = panel;
        // Fixes the clock so the year a load derives does not depend on the day of the run: 2031
        // here gives the base year 2030 checked below.
        game->utcYear = [] { return 2031; };
        // The factories are shared state outside the fixture, so what is set here stays in force
        // until TearDown clears it. The cast gives the lambda the service pointer as its return
        // type instead of the fake's own type.
        GetPeopleServiceFactories().worldScene = [](VornGame*, const char*, int32_t) {
            return static_cast<WorldSceneService*>(new play::FakeScene(&g_calls));
        };
        GetMallServiceFactories().techTree = [](VornGame*) {
            return static_cast<ResearchService*>(new Tree);
        };
        ImageRegisterFileFormat("png", PngReadImage, nullptr);
        // The highlight ring stands in as any model file.
        std::filesystem::create_directories("data/models/people");
        // copy_file without options reports an error if the target exists, so this relies on the
        // data folder not holding hl.dff yet.
        std::filesystem::copy_file("data/models/objects/select.dff", "data/models/people/hl.dff");
        // The fixture's own level is dropped first.
        game->UnloadLevel();
    }
    // Clears the factories before the base class tears down, so that later tests do not get fakes
    // they did not ask for.
    void TearDown() override {
        GetPeopleServiceFactories().worldScene = nullptr;
        GetMallServiceFactories().techTree = nullptr;
        MallFixture::TearDown();
    }

    // Checks the state every unload must leave: each catalogue and owned pointer null, the level
    // number zero and the state blocks blank. Null is asked for rather than an empty list, since
    // AddPrototype and the next load tell from null that a list has to be made.
    static void ExpectUnloaded(VornGame* g) {
        for (ObjectList* list :
             {g->blockTypes, g->shopCategories, g->objectCategories, g->specialCategories,
              g->debrisTypes, g->damageTypes, g->unitTypes, g->unitPreviews, g->celebrityTypes,
              g->shopperTypes, g->maintTypes, g->securityTypes, g->personnelTypes, g->criminalTypes,
              g->researchEffects, g->floorTextures, g->wallTextures, g->animatedTextures}) {
            EXPECT_EQ(list, nullptr);
        }
        EXPECT_EQ(g->map, nullptr);
        EXPECT_EQ(g->worldScene, nullptr);
        EXPECT_EQ(g->research, nullptr);
        EXPECT_EQ(g->scenarioRules, nullptr);
        EXPECT_EQ(g->personBeingPlaced, nullptr);
        EXPECT_EQ(g->badLuckPicture, nullptr);
        EXPECT_EQ(g->gameOverPicture, nullptr);
        EXPECT_EQ(g->bigFont, nullptr);
        EXPECT_EQ(g->selectionHighlight, nullptr);
        EXPECT_EQ(g->dirtTexture, nullptr);
        EXPECT_EQ(g->loadingPanel, nullptr);
        EXPECT_EQ(g->splash, nullptr);
        EXPECT_EQ(g->levelNumber, 0);
        std::vector<uint8_t> bytes;
        // Writes the blocks out as bytes and counts the zeros, so a field that keeps a value fails
        // the check without being named here. The count must equal the full size.
        WriteStateBlocks(bytes, g->blocks);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
    }

    // A category holding one prototype of the model name, waiting for `id`.
    template <typename Category>
    ModelObject* AddPrototype(ObjectList*& categories, ObjectList* Category::*member,
                              const char* name, uint16_t id) {
        // Makes the catalogue on first use, so tests can call this on a game that never loaded a
        // level. The member pointer picks the list inside the category, which lets one helper
        // serve both shops and objects.
        if (!categories) categories = new ObjectList;
        auto* category = new Category;
        category->*member = new ObjectList;
        // The cast gives the null argument a definite pointer type for choosing the constructor.
        // No model file is named; the name is set by hand on the next line, which is all the
        // lookups need.
        auto* model = new MallBlock(game, static_cast<const char*>(nullptr));
        AssignOwnedString(&model->name, name);
        // The requirement ends up in both the required and the outstanding list. Completion
        // removes it from the second, and a reset rebuilds the second from the first.
        AddResearchRequirement(model, id);
        (category->*member)->Insert(model);
        categories->Insert(category); // to the head: the later-added category comes first
        return model;
    }

    Panel* panel = nullptr;
};

TEST_F(LevelTest, SetLevelParametersFillsTheBlockAndSumsTheShopperTypes) {
    // The first eight bytes are the shopper type shares, and the call returns their sum: four
    // times 13 + 12 is 100. Two groups of four follow, each also adding up to 100, and the last
    // byte is the crime percentage.
    const uint8_t defaults[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                  25, 25, 25, 25, 25, 25, 25, 10};
    // One more in the first share makes the sum 101, which is returned as it is and not scaled
    // back. The values 1 to 8 show where each byte lands: index 11 is groupPercents[3] = 4 and
    // index 12 is kindPercents[0] = 5.
    const uint8_t over[17] = {14, 12, 13, 12, 13, 12, 13, 12, 1, 2, 3, 4, 5, 6, 7, 8, 40};
    EXPECT_EQ(game->SetLevelParameters(defaults), 100);
    // A reference into the game's own block, so the checks after the second call read the new
    // values.
    const LevelParameters& level = game->blocks.level;
    EXPECT_EQ(level.upkeepPerCell, 10);
    EXPECT_EQ(level.initialUpkeepPerCell, 10);
    EXPECT_EQ(level.litterThreshold, 25);
    EXPECT_EQ(level.initialLitterThreshold, 25);
    EXPECT_EQ(level.reputationBase, 0);
    EXPECT_EQ(level.crimePercent, 10);
    EXPECT_EQ(level.initialCrimePercent, 10);
    EXPECT_EQ(game->SetLevelParameters(over), 101);
    EXPECT_EQ(level.groupPercents[3], 4);
    EXPECT_EQ(level.kindPercents[0], 5);
    EXPECT_EQ(level.crimePercent, 40);
}

TEST_F(LevelTest, LoadUnloadLoadFreesEverythingOnceAndKeepsTheFrontEndSetupOnce) {
    // The shares differ from the defaults on purpose: a first share of 20 instead of 13, and crime
    // at 30 instead of 10, show whether a load kept this setup or put its own in place.
    const uint8_t setup[17] = {20, 10, 10, 10, 10, 10, 10, 10, 25, 25, 25, 25, 25, 25, 25, 25, 30};
    game->SetLevelParameters(setup);
    game->blocks.finance.startCapital = 12345;
    // Marks the parameters and the capital as chosen by the player, so the load keeps them. The
    // load also clears the flag, which is why the second load further down falls back to 13, 10
    // and 250000.
    game->freePlaySetup = 1;
    game->LoadLevel("./data/worlds/none/world.bsp");
    EXPECT_EQ(game->blocks.level.shopperTypePercents[0], 20);
    EXPECT_EQ(game->blocks.finance.startCapital, 12345);
    EXPECT_EQ(game->freePlaySetup, 0);
    EXPECT_EQ(game->baseYear, 2030);
    EXPECT_EQ(game->creditLimit, 10000);
    EXPECT_EQ(game->month, 1);
    EXPECT_EQ(game->timeScale, 1.0f);
    ASSERT_NE(game->map, nullptr);
    ASSERT_NE(game->worldScene, nullptr);
    ASSERT_NE(game->research, nullptr);
    ASSERT_NE(game->scenarioRules, nullptr);
    ASSERT_NE(game->blockTypes, nullptr);
    EXPECT_NE(game->dirtTexture, nullptr);
    EXPECT_NE(game->selectionHighlight, nullptr);
    EXPECT_EQ(game->splash, nullptr);
    // The first line's type is neither drawn nor hit; the no-floor type is not drawn.
    auto flagsOf = [this](const char* part) -> int {
        // Walks from the tail because insertion is at the head, so this goes through the types in
        // the order they were added.
        for (ListedObject* o = game->blockTypes->tail; o; o = o->prev) {
            auto* type = static_cast<ModelObject*>(o);
            // The slash and the extension in the search text matter: "/floor.dff" does not match
            // floor_no.dff or floor_p.dff. A missing type gives -1, which cannot be mistaken for a
            // flag value of 0.
            if (std::strstr(type->name, part)) return type->GetFirstAtomic()->object.object.flags;
        }
        return -1;
    };
    // Bit 1 lets the atomic be hit and bit 4 lets it be drawn. So 0 is neither, 1 is hit but not
    // drawn, and 5 = 4 + 1 is both.
    EXPECT_EQ(flagsOf("/floor.dff"), 0);
    EXPECT_EQ(flagsOf("/floor_no.dff"), 1);
    EXPECT_EQ(flagsOf("/ground.dff"), 5);

    // The default wall record: a clone at the head, filtered within the nearest mip level.
    ASSERT_NE(game->wallTextures, nullptr);
    auto* head = static_cast<TextureRecord*>(game->wallTextures->head);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(head->material, nullptr);
    ASSERT_NE(head->material->texture, nullptr);
    // The low byte holds the filter mode and the bits above it the addressing, so the mask keeps
    // the addressing out of the comparison.
    EXPECT_EQ(head->material->texture->filterAddressing & 0xFF, 5u);

    // A staff member being placed, people in the scene, the bankruptcy pictures.
    auto* placing = new play::FakePerson;
    game->personBeingPlaced = placing;
    auto* shopper = new play::FakePerson;
    game->worldScene->People(WorldSceneService::kShoppers)->Insert(shopper);
    game->badLuckPicture = new Picture(game, "./data/images/none.png", 0, 0, 1, nullptr, 1);
    game->gameOverPicture = new Picture(game, "./data/images/none.png", 0, 0, 1, nullptr, 1);
    // Non-zero values, so that the blank state asked for after the unload has something to clear.
    game->blocks.rating.rating = 7;
    game->levelNumber = 2;

    game->UnloadLevel();
    ExpectUnloaded(game);
    // The scenario taken from the panel during the load belongs to the game from then on, and the
    // unload deletes it exactly once.
    EXPECT_EQ(panel->scenariosDeleted, 1);

    // The next start without a front-end setup gets the defaults again.
    game->LoadLevel("./data/worlds/none/world.bsp");
    EXPECT_EQ(game->blocks.level.shopperTypePercents[0], 13);
    EXPECT_EQ(game->blocks.level.crimePercent, 10);
    EXPECT_EQ(game->blocks.finance.startCapital, 250000);
    game->UnloadLevel();
    ExpectUnloaded(game);
    EXPECT_EQ(panel->taken, 2);
    EXPECT_EQ(panel->scenariosDeleted, 2);
}

TEST_F(LevelTest, ResearchCompletionAppliesEffectsAndClearsOutstandingIds) {
    game->texts->Insert(70, u"researched");
    auto* tree = new Tree;
    // The tree is set by hand and stays the test's own. The pointer is cleared before the delete
    // at the end, so the fixture's teardown does not meet a freed tree.
    game->research = tree;
    const uint8_t defaults[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                  25, 25, 25, 25, 25, 25, 25, 10};
    game->SetLevelParameters(defaults);
    game->researchEffects = new ObjectList;
    // Each entry is slot, research id and amount. Slot 0 adds to the current upkeep and slot 5 to
    // the initial litter threshold. Slot 9 carries 100 to show that none of the checked values
    // moves by it, and the entry for 1600 must stay unused while only 1500 completes.
    for (auto [slot, id, amount] :
         {std::tuple{0, 1500, 5}, {5, 1500, 3}, {9, 1500, 100}, {1, 1600, 50}}) {
        auto* effect = new TechEffect;
        effect->bonusSlot = slot;
        effect->researchId = id;
        effect->amount = amount;
        game->researchEffects->Insert(effect);
    }
    ModelObject* shop = AddPrototype(game->shopCategories, &ShopCategory::shops, "shop.dff", 1500);
    ModelObject* object =
        AddPrototype(game->objectCategories, &ObjectCategory::objects, "bin.dff", 1500);
    ModelObject* special =
        AddPrototype(game->specialCategories, &ObjectCategory::objects, "spec.dff", 1500);
    // A second requirement on the shop alone, so that completing 1500 empties the lists of the
    // other two but leaves 1600 on this one.
    AddResearchRequirement(shop, 1600);

    game->OnResearchComplete(1500);
    const LevelParameters& level = game->blocks.level;
    // Upkeep goes from 10 to 10 + 5 = 15 at once. The litter effect goes to the initial value, 25
    // + 3 = 28, while the current threshold stays at 25 until a reset copies it over.
    EXPECT_EQ(level.upkeepPerCell, 15);
    EXPECT_EQ(level.initialLitterThreshold, 28);
    EXPECT_EQ(level.litterThreshold, 25);
    EXPECT_EQ(level.crimePercent, 10);
    ASSERT_EQ(panel->ticker.messages.size(), 1u);
    // The message is the item's name from the tree, a space and text 70, which the test put in the
    // table at the start.
    EXPECT_EQ(panel->ticker.messages[0].text, u"Lasers researched");
    for (ModelObject* m : {object, special}) EXPECT_EQ(m->outstandingResearch->head, nullptr);
    ASSERT_NE(shop->outstandingResearch->head, nullptr);
    EXPECT_EQ(static_cast<ResearchRequirement*>(shop->outstandingResearch->head)->researchId, 1600);
    EXPECT_EQ(shop->outstandingResearch->head->next, nullptr);

    // While a saved game is read: no message, the effects still count.
    game->quietLoading = 1;
    game->OnResearchComplete(1500);
    EXPECT_EQ(panel->ticker.messages.size(), 1u);
    // A repeated completion adds its amounts again, even with no requirement left to clear: 15 + 5
    // = 20, and the initial litter threshold goes from 28 to 31.
    EXPECT_EQ(level.upkeepPerCell, 20);

    game->ResetResearch();
    EXPECT_EQ(tree->resets, 1);
    EXPECT_EQ(level.upkeepPerCell, level.initialUpkeepPerCell);
    EXPECT_EQ(level.litterThreshold, level.initialLitterThreshold);
    // The reset copies initial values over current ones. Upkeep loses its bonus, but the litter
    // bonus was added to the initial value and so comes through: 25 + 3 + 3 = 31.
    EXPECT_EQ(level.litterThreshold, 31);
    for (ModelObject* m : {shop, object, special}) {
        int n = 0;
        ListedObject* full = m->requiredResearch->head;
        // Steps through both lists together. The entries must carry the same ids in the same order
        // but be separate objects, because completion removes entries from the outstanding list
        // and the required one has to stay whole.
        for (ListedObject* o = m->outstandingResearch->head; o; o = o->next, full = full->next) {
            ASSERT_NE(full, nullptr);
            EXPECT_NE(o, full);
            EXPECT_EQ(static_cast<ResearchRequirement*>(o)->researchId,
                      static_cast<ResearchRequirement*>(full)->researchId);
            ++n;
        }
        // The required list must run out together with the outstanding one; otherwise the reset
        // copied only part of it.
        EXPECT_EQ(full, nullptr);
        EXPECT_EQ(n, m == shop ? 2 : 1);
    }
    game->research = nullptr;
    delete tree;
}

TEST_F(LevelTest, RemovePeopleKeepsOnlyTheSelectedShopperWhenAsked) {
    // The scene lives on the stack and is gone before TearDown runs, so the game's pointer to it
    // is set back to null at the end of the test.
    play::FakeScene scene(&g_calls);
    game->worldScene = &scene;
    auto* kept = new play::FakePerson;
    scene.lists[WorldSceneService::kShoppers].Insert(kept);
    // This adds a second shopper beside the kept one, so the test can tell keeping the selected
    // shopper from keeping the whole list.
    for (auto list : {WorldSceneService::kShoppers, WorldSceneService::kSecurity,
                      WorldSceneService::kCriminals, WorldSceneService::kCelebrities}) {
        scene.lists[list].Insert(new play::FakePerson);
    }
    game->selectedShopper = kept;
    // The same person is put in the staff selection too. That selection must be cleared even
    // though the person survives as the selected shopper.
    game->selectedStaff = kept;
    game->blocks.population.capacity = 40;
    game->blocks.population.shoppersInMall = 9;
    game->RemovePeople(1);
    EXPECT_EQ(scene.lists[WorldSceneService::kShoppers].head, kept);
    EXPECT_EQ(kept->next, nullptr);
    for (const ObjectList& list : scene.lists) {
        if (&list != &scene.lists[WorldSceneService::kShoppers]) {
            EXPECT_EQ(list.head, nullptr);
        }
    }
    EXPECT_EQ(game->selectedShopper, kept);
    EXPECT_EQ(game->selectedStaff, nullptr);
    EXPECT_EQ(game->blocks.population.capacity, 40);
    // The count of shoppers in the mall goes to zero even with one shopper kept, while the
    // capacity is left alone.
    EXPECT_EQ(game->blocks.population.shoppersInMall, 0);
    // With 0 nobody is spared, and the selection must not go on pointing at the removed shopper.
    game->RemovePeople(0);
    EXPECT_EQ(scene.lists[WorldSceneService::kShoppers].head, nullptr);
    EXPECT_EQ(game->selectedShopper, nullptr);
    game->worldScene = nullptr;
}

TEST_F(LevelTest, DefaultCameraLooksDownOnTheSiteFromSixtyUp) {
    Frame* frame = CameraGetFrame(game->camera->camera);
    const Vector3 away{5, 7, 9};
    // Moves the camera away first, so the position checks can pass only if SetDefaultCamera really
    // sets the place and does not just add to it or leave it.
    FrameTranslate(frame, &away, 0);
    game->SetDefaultCamera();
    const Matrix* m = FrameGetMatrix(frame);
    EXPECT_NEAR(m->position.x, 0.0f, 1e-4);
    EXPECT_NEAR(m->position.y, 60.0f, 1e-4);
    EXPECT_NEAR(m->position.z, 0.0f, 1e-4);
    EXPECT_FLOAT_EQ(game->camera->pitch, 35.0f);
    EXPECT_FLOAT_EQ(game->camera->yaw, 135.0f);
    // Looking down at 35 degrees.
    EXPECT_NEAR(m->at.y, -std::sin(35.0f * 3.14159265f / 180.0f), 1e-3);
    EXPECT_EQ(m->flags, 0u);
}

TEST_F(LevelTest, TypeLookupsTakeTheFirstMatchCategoryByCategory) {
    // Each call makes its own category at the head of the list, so the shop added second is the
    // one met first.
    ModelObject* later = AddPrototype(game->shopCategories, &ShopCategory::shops, "a/cafe2.dff", 0);
    ModelObject* earlier =
        AddPrototype(game->shopCategories, &ShopCategory::shops, "b/cafe1.dff", 0);
    ModelObject* bench =
        AddPrototype(game->objectCategories, &ObjectCategory::objects, "bench.dff", 0);
    // The search takes any part of the name. "cafe" fits both shops and the head category wins,
    // while "cafe2" fits only the one behind it.
    EXPECT_EQ(game->FindShopType("cafe"), earlier);
    EXPECT_EQ(game->FindShopType("cafe2"), later);
    // Each lookup stays within its own catalogue: the bench is an object, so neither the shop nor
    // the special search finds it.
    EXPECT_EQ(game->FindShopType("bench"), nullptr);
    EXPECT_EQ(game->FindObjectType("bench"), bench);
    EXPECT_EQ(game->FindSpecialType("bench"), nullptr);

    game->floorTextures = TextureList({"fl_a", "fl_b"});
    // The list's head is the last name given, fl_b. That is why "fl_", which fits both entries,
    // also returns this material.
    Material* b = static_cast<TextureRecord*>(game->floorTextures->head)->material;
    EXPECT_EQ(game->FindFloorTexture("_b"), b);
    EXPECT_EQ(game->FindFloorTexture("fl_"), b);
    EXPECT_EQ(game->FindFloorTexture("wall"), nullptr);
}

TEST_F(LevelTest, LoadLevelFillsTheSlotsInOrderAndUnloadEmptiesThem) {
    // The real research tree, with one maintenance item waiting to be researched.
    GetMallServiceFactories().techTree = nullptr;
    std::filesystem::create_directories("data/models/people/staff/main");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the load reads it.
    std::ofstream("data/models/people/staff/main/research.csv")
        << "name,id,price,length,level\nLasers,1500,100,1,1\n";
    game->texts->Insert(70, u"researched");
    g_calls.clear();
    // Allocated on the heap because the load takes the panel over: the game's pointer to it is
    // null once LoadLevel returns.
    game->loadingPanel = new Loading(&g_calls);

    ASSERT_TRUE(game->LoadLevel("./data/worlds/none/world.bsp"));
    // Progress 0 and 2-8; the menus come after every catalogue, the tree and the map.
    const Calls expected = {"step0", "step2",  "step3", "step4",
                            "step5", "step6",  "step7", "menus map research units effects walls",
                            "reset", "scroll", "step8"};
    Calls seen;
    // The log may hold calls from the other fakes as well, so only the load's own entries are
    // kept. rfind with position 0 tests whether the text starts with the prefix.
    for (const std::string& c : g_calls)
        if (c.rfind("step", 0) == 0 || c.rfind("menus", 0) == 0 || c == "reset" || c == "scroll")
            seen.push_back(c);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(game->loadingPanel, nullptr);
    // Every texture list entry is in: the lists are closed.
    EXPECT_TRUE(game->textureListsClosed);

    // The map answers the game's map and placement slots.
    ASSERT_NE(game->map, nullptr);
    // One rules object fills both slots. The casts turn it into the base each slot points to, so
    // that the comparison is between pointers of the same type.
    EXPECT_EQ(game->mapRules, static_cast<MallMapService*>(game->map->rules));
    EXPECT_EQ(game->placement, static_cast<PlacementService*>(game->map->rules));
    EXPECT_EQ(game->mapRules->StoreyInView(), game->map->viewFloor);
    // The tree completes through the game's callback.
    ASSERT_NE(game->techTree, nullptr);
    EXPECT_EQ(game->research, static_cast<ResearchService*>(game->techTree));
    ResearchItem* item = game->techTree->FindItem(1500);
    ASSERT_NE(item, nullptr);
    // Added after the load and before the research starts, so its requirement is still open when
    // the item completes.
    ModelObject* shop = AddPrototype(game->shopCategories, &ShopCategory::shops, "s.dff", 1500);
    game->techTree->StartResearch(item);
    // Four ticks of 1.0 are enough for an item of length 1 to reach state 3. The ticker message
    // and the cleared requirement then show that the tree itself reported the completion to the
    // game.
    for (int i = 0; i < 4; ++i) game->research->Tick(1.0f);
    EXPECT_EQ(item->state, 3);
    ASSERT_EQ(panel->ticker.messages.size(), 1u);
    EXPECT_EQ(panel->ticker.messages[0].text, u"Lasers researched");
    EXPECT_EQ(shop->outstandingResearch->head, nullptr);

    game->UnloadLevel();
    ExpectUnloaded(game);
    EXPECT_FALSE(game->textureListsClosed);
    EXPECT_EQ(game->mapRules, nullptr);
    EXPECT_EQ(game->placement, nullptr);
    EXPECT_EQ(game->techTree, nullptr);
}

TEST_F(LevelTest, AMissingPanelPictureUnloadsTheLevelAgain) {
    // Any non-null path will do; the panel only reports it and no file is removed.
    panel->failure = "./data/images/panels/base/base.png";
    g_calls.clear();
    EXPECT_FALSE(game->LoadLevel("./data/worlds/none/world.bsp"));
    ExpectUnloaded(game);
    EXPECT_EQ(game->mapRules, nullptr);
    // In a good load the panel's reset comes right after the menus. Its absence shows that the
    // load stopped at the failed picture and did not go on to use the panel.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "reset"), 0);
    // The next attempt with the picture back loads.
    panel->failure = nullptr;
    EXPECT_TRUE(game->LoadLevel("./data/worlds/none/world.bsp"));
    EXPECT_NE(game->map, nullptr);
    game->UnloadLevel();
    ExpectUnloaded(game);
}

TEST_F(LevelTest, GroundTexturesReadTheWorldsOwnPicturesAndFilterBetweenMipLevels) {
    ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage);
    std::filesystem::create_directories("data/worlds/w/textures");
    Image* picture = ImageCreate(4, 4, 32);
    ImageAllocatePixels(picture);
    for (int32_t i = 0; i < 16; ++i) {
        // Rows are found through the stride, since an image row may be longer than its pixels.
        // Pixel 5, for example, is row 1, column 1.
        uint8_t* p = picture->pixels + (i / 4) * picture->stride + (i % 4) * 4;
        // The first channel rises from 0 to 240 and the third falls from 255 to 15. All values fit
        // in a byte and no two pixels are alike, so a swapped row, column or channel would show in
        // the comparison.
        p[0] = static_cast<uint8_t>(16 * i);
        p[1] = 200;
        p[2] = static_cast<uint8_t>(255 - 16 * i);
        p[3] = 255;
    }
    ASSERT_NE(BmpWriteImage(picture, "data/worlds/w/textures/tarmak.bmp"), nullptr);
    struct Scene : play::FakeScene {
        using FakeScene::FakeScene;
        // The ground pictures are looked for in the textures folder beside this world file, which
        // is where the bitmap was written.
        const char* WorldPath() const override { return "./data/worlds/w/world.bsp"; }
    } scene(&g_calls);
    game->worldScene = &scene;
    game->blockTypes = new ObjectList;
    game->LoadBlockTypes("./data/models/objects/blocks.csv", game->blockTypes);
    MallBlock* ground = FindBlockType(game, "ground.dff");
    MallBlock* path = FindBlockType(game, "floor_p.dff");
    ASSERT_TRUE(ground && path);
    Texture* tarmak = FirstMaterial(ground)->texture;
    Texture* pathTexture = FirstMaterial(path)->texture;
    ASSERT_TRUE(tarmak && pathTexture);
    ASSERT_STREQ(tarmak->name, "tarmak");
    const int32_t flags = RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888;
    Raster* raster = RasterCreate(4, 4, 32, flags);
    // A second raster filled directly from the same picture gives the bytes to expect, so the test
    // need not know the raster's channel order.
    Raster* expected = RasterCreate(4, 4, 32, flags);
    ASSERT_TRUE(raster && expected);
    TextureSetRaster(tarmak, raster);
    ASSERT_NE(RasterSetFromImage(expected, picture), nullptr);
    // Filter 01 in the low byte and 0x11 above it for the addressing. After the refresh the value
    // must be 0x1106, with only the low byte changed.
    pathTexture->filterAddressing = 0x1101;

    game->RefreshGroundTextures();
    auto bytes = [](Raster* r) {
        const uint8_t* p = RasterLock(r, 0, RASTER_LOCK_READ);
        // Copies the 4 x 4 pixels of 4 bytes each, 64 in all, while the raster is locked; the
        // pointer must not be used after the unlock.
        std::vector<uint8_t> out(p, p + 4 * 4 * 4);
        RasterUnlock(r);
        return out;
    };
    EXPECT_EQ(bytes(raster), bytes(expected));
    EXPECT_EQ(tarmak->filterAddressing & 0xFF, 6u);
    // No picture for the path: its pixels stay, the filter changes, the addressing bits stay.
    EXPECT_EQ(pathTexture->filterAddressing, 0x1106u);
    // Mipmapping is a global texture setting, so the refresh must leave it off for textures loaded
    // later.
    EXPECT_EQ(TextureGetMipmapping(), 0);
    // The test made this raster and destroys it itself, so the texture has to let go of it first
    // and is not left pointing at freed memory.
    TextureSetRaster(tarmak, nullptr);
    RasterDestroy(raster);
    RasterDestroy(expected);
    ImageDestroy(picture);
    game->worldScene = nullptr;
}

} // namespace
