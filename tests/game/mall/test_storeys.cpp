// Storeys: making them on one or several base points, floors over the storey
// below, the storey in view, shop counts and the shopper capacity, clearing.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/picture.h"
#include "app/framework/tokenizer.h"
#include "app/framework/translucency.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "game/application/gamesettings.h"
#include "game/mall/catalogues.h"
#include "game/mall/liftcar.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfiles.h"
#include "game/mall/shop.h"
#include "game/mall/storeycover.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/people/floorobjects.h"
#include "game/people/maintstaff.h"
#include "game/people/mappeople.h"
#include "game/people/personnel.h"
#include "game/people/security.h"
#include "game/people/services.h"
#include "game/people/shopper.h"
#include "game/ui/services.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/support/png_write.h"
#include "tests/support/test_camera.h"
#include "tools/mkdata/mallblocks.h"
#include "tools/mkdata/mallobjects.h"
#include "tools/mkdata/malltables.h"
#include "tools/mkdata/worlds.h"

namespace {

// A world file as far as the map files look: its first chunk header.
const std::string kWorldChunkHeader("\x0b\0\0\0\0\0\0\0\0\0\0\0", 12);

// A person whose world state the map's show and hide set.
class FakePerson : public play::FakePerson {
public:
    FakePerson() { inWorld = false; }
    void AddToWorld() override { inWorld = true; }
    void RemoveFromWorld() override { inWorld = false; }
};

// A world scene with layers as the framework's scene keeps them (a first
// layer, new ones after the current), base points and effect lists.
class FakeScene : public WorldSceneService {
public:
    FakeScene() { layers.push_back(new ObjectList); }
    ~FakeScene() override {
        while (!layers.empty()) {
            current = static_cast<int32_t>(layers.size()) - 1;
            DeleteLayerAt(current);
        }
        for (ObjectList& list : people) list.UnlinkAll();
    }
    void LoadObjects() override {}
    void PlaceSpawnPoints() override {}
    void Update() override {}
    void Render() override {}
    void SelectGroundFloorObjects() override { effects.SelectGround(); }
    void SelectTopFloorObjects() override { effects.SelectTop(); }
    void StepFloorObjects(int32_t up) override { effects.Step(up); }
    const char* WorldPath() const override { return path.c_str(); }
    World* EngineWorld() const override { return world; }
    ObjectList* People(PersonList list) override { return &people[list]; }
    bool BasePoint(int32_t n, Vector3* origin, int16_t* rows, int16_t* columns) const override {
        if (n < 0 || n >= static_cast<int32_t>(points.size())) return false;
        if (origin) *origin = points[n];
        if (rows) *rows = 50;
        if (columns) *columns = 50;
        return true;
    }
    ObjectList* CurrentLayer() override { return layers[current]; }
    void AddLayer() override {
        layers.insert(layers.begin() + current + 1, new ObjectList);
        ++current;
    }
    void SelectNextLayer() override {
        if (current + 1 < static_cast<int32_t>(layers.size())) ++current;
    }
    void SelectPreviousLayer() override {
        if (current > 0) --current;
    }
    void SelectLastLayer() override { current = static_cast<int32_t>(layers.size()) - 1; }
    void SelectFirstLayer() override {
        current = 0;
        ++firstSelected;
    }
    void DeleteCurrentLayer() override {
        if (current == 0) return;
        DeleteLayerAt(current);
        --current;
    }
    void AddFloorObjectList() override { effects.Add(); }
    void ClearFloorObjects() override { effects.Clear(); }
    void ResetSpawnRoutes() override { ++routeResets; }
    void ResetPeople() override {
        for (ObjectList& list : people) list.UnlinkAll();
    }

    std::string path;
    World* world = nullptr;
    std::vector<Vector3> points;
    std::vector<ObjectList*> layers;
    int32_t current = 0;
    FloorObjectLists effects;
    ObjectList people[6];
    int32_t routeResets = 0;
    int32_t firstSelected = 0;

private:
    void DeleteLayerAt(int32_t at) {
        ObjectList* list = layers[at];
        while (ListedObject* o = list->head) {
            list->Remove(o);
            delete o;
        }
        delete list;
        layers.erase(layers.begin() + at);
    }
};

struct FakePromotions : PromotionPanelService {
    void Show() override {}
    void ShowObjects(int32_t show) override { shown = show; }
    int32_t shown = -1;
};

struct FakeNav : NavPanelService {
    void SetStoreyPicture(int32_t storey) override { picture = storey; }
    int32_t picture = -2;
};

class Storeys : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        if (HasFatalFailure()) return;
        PrepareStoreyGame();
        mkdata::OutputSet out;
        out.Add("models/world/one/base.dff", mkdata::BaseGrid(), {"base"});
        out.Add("models/world/two/base.dff", mkdata::BaseGrid(), {"base"});
        out.Add("models/world/two/base1.dff", mkdata::BaseGrid(), {"base"});
        out.Add("models/world/two/base2.dff", mkdata::BaseGrid(), {"base"});
        out.WriteTo("data");
        UseWorld(1);
    }
    void TearDown() override {
        if (game) {
            delete game->map;
            game->map = nullptr;
            game->worldScene = nullptr;
        }
        MallFixture::TearDown();
    }
    // The unit floor in the floor list, no map yet, the fake scene.
    void PrepareStoreyGame() {
        auto* unit = new TextureRecord;
        unit->material = Material_("fl_unit");
        game->floorTextures->Insert(unit);
        delete game->map;
        game->map = nullptr;
        scene.world = world;
        game->worldScene = &scene;
    }
    void UseWorld(int points) {
        scene.path = points == 1 ? "./data/models/world/one/background.bsp"
                                 : "./data/models/world/two/background.bsp";
        scene.points.clear();
        for (int n = 0; n < points; ++n) scene.points.push_back({0, kStoreyHeight * n, 0});
    }
    MallMap* Map() { return game->map; }
    Material* TypeMaterial(const char* part) { return FirstMaterial(FindBlockType(game, part)); }
    static Material* CellMaterial(MallFloor* floor, int32_t i, int32_t triangle = 0) {
        Geometry* g = AtomicGetGeometry(floor->baseAtomic);
        return GeometryGetTriangleMaterial(g, &g->triangles[2 * i + triangle]);
    }
    static bool InWorld(ModelObject* model) { return model && model->inWorld; }

    FakeScene scene;
};

} // namespace

TEST_F(Storeys, CapacityFollowsTheShopCountAndRecountsReplaceAStoreysFigures) {
    game->map = new MallMap(game, 0);
    MallFloor* floor = AddFloor(0);
    struct Case {
        uint32_t shops;
        uint16_t capacity;
    };
    for (Case c : {Case{0, 0}, Case{25, 125}, Case{26, 127}, Case{50, 175}, Case{51, 176},
                   Case{275, 400}, Case{300, 400}}) {
        auto unit = std::make_unique<MallUnit>(game, nullptr, 1);
        std::vector<std::unique_ptr<Shop>> shops;
        unit->slots = new Shop*[c.shops ? c.shops : 1];
        unit->slotCount = static_cast<uint8_t>(c.shops > 255 ? 255 : c.shops);
        for (uint32_t k = 0; k < unit->slotCount; ++k) {
            shops.push_back(std::make_unique<Shop>(game, nullptr, 0, 1));
            unit->slots[k] = shops.back().get();
        }
        floor->units.Insert(unit.get());
        // Past 255 slots a second storey holds the rest.
        MallFloor* upper = nullptr;
        std::unique_ptr<MallUnit> rest;
        if (c.shops > 255) {
            upper = AddFloor(1);
            rest = std::make_unique<MallUnit>(game, nullptr, 1);
            rest->slotCount = static_cast<uint8_t>(c.shops - 255);
            rest->slots = new Shop*[rest->slotCount];
            for (uint32_t k = 0; k < rest->slotCount; ++k) rest->slots[k] = shops.front().get();
            upper->units.Insert(rest.get());
            Map()->RecountStoreyStats(upper);
        }
        Map()->RecountStoreyStats(floor);
        EXPECT_EQ(game->blocks.shopStats.storeyTotals.shops, c.shops);
        EXPECT_EQ(game->blocks.population.capacity, c.capacity) << c.shops;
        floor->units.Remove(unit.get());
        Map()->RecountStoreyStats(floor);
        if (upper) {
            upper->units.Remove(rest.get());
            Map()->RecountStoreyStats(upper);
            Map()->storeys.Remove(upper);
            Map()->viewFloor = floor;
            delete upper;
        }
        EXPECT_EQ(game->blocks.shopStats.storeyTotals.shops, 0u);
        // The test owns the shops, not the units.
        for (uint32_t k = 0; k < unit->slotCount; ++k) unit->slots[k] = nullptr;
        if (rest)
            for (uint32_t k = 0; k < rest->slotCount; ++k) rest->slots[k] = nullptr;
    }

    // Two storeys: the last shop of one leaves only the other's figures.
    MallFloor* upper = AddFloor(1);
    Shop a(game, nullptr, 0, 1), b(game, nullptr, 0, 1), c(game, nullptr, 0, 1);
    a.cell.flags = 2050; // category 0
    a.rentPerCell = 7;
    a.markupPercent = 20;
    b.cell.flags = 3900; // category 8
    b.rentPerCell = 3;
    b.markupPercent = 10;
    c.cell.flags = 1500; // no category
    c.rentPerCell = 5;
    Shop* lower[2] = {&a, &c};
    Shop* top[1] = {&b};
    MallUnit u1(game, nullptr, 1), u2(game, nullptr, 1);
    u1.slots = new Shop* [2] { lower[0], lower[1] };
    u1.slotCount = 2;
    u2.slots = new Shop* [1] { top[0] };
    u2.slotCount = 1;
    floor->units.Insert(&u1);
    upper->units.Insert(&u2);
    Map()->RecountStoreyStats(floor);
    Map()->RecountStoreyStats(nullptr); // the storey in view: the upper
    const MallStats& sum = game->blocks.shopStats.storeyTotals;
    EXPECT_EQ(sum.shops, 3u);
    EXPECT_EQ(sum.rentSum, 15);
    EXPECT_EQ(sum.secondChargeSum, 30);
    EXPECT_EQ(sum.byCategory[0], 1u);
    EXPECT_EQ(sum.byCategory[8], 1u);
    EXPECT_EQ(game->blocks.population.capacity, 15);
    upper->units.Remove(&u2);
    Map()->RecountStoreyStats(upper);
    EXPECT_EQ(upper->stats.shops, 0u);
    EXPECT_EQ(upper->stats.rentSum, 0);
    EXPECT_EQ(sum.shops, 2u);
    EXPECT_EQ(sum.rentSum, 12);
    EXPECT_EQ(sum.secondChargeSum, 20);
    EXPECT_EQ(sum.byCategory[8], 0u);
    EXPECT_EQ(sum.byCategory[0], 1u);
    EXPECT_EQ(game->blocks.population.capacity, 10);
    floor->units.Remove(&u1);
    // The test owns the shops, not the units.
    u1.slots[0] = u1.slots[1] = u2.slots[0] = nullptr;
}

TEST_F(Storeys, ANewStoreyTakesItsFloorsFromTheStoreyBelow) {
    game->map = new MallMap(game);
    MallFloor* ground = Map()->viewFloor;
    ASSERT_NE(ground, nullptr);
    ASSERT_NE(ground->baseAtomic, nullptr);
    EXPECT_EQ(ground->blocks.count, 2500u);
    EXPECT_EQ(ground->occupancy.size(), 2500u * 256u);
    MallBlock* atrium = ground->blocks.BlockAt(60);
    atrium->cell.cellKind = 2;
    MallBlock* built = ground->blocks.BlockAt(61);
    built->occupied = 1;
    const int32_t before = game->blocks.finance.thisMonth.construction;

    Map()->AddStorey(0);
    MallFloor* upper = Map()->viewFloor;
    ASSERT_NE(upper, ground);
    EXPECT_EQ(upper->storeyNumber, 1);
    Material* noFloor = TypeMaterial("floor_no.dff");
    MallBlock* overAtrium = upper->blocks.BlockAt(60);
    EXPECT_EQ(overAtrium->floorMaterial, noFloor);
    EXPECT_EQ(overAtrium->cell.noFloor, 1);
    EXPECT_EQ(overAtrium->occupied, 1);
    MallBlock* overBuilt = upper->blocks.BlockAt(61);
    EXPECT_STREQ(MaterialTextureName(overBuilt->floorMaterial), "fl_unit");
    EXPECT_EQ(overBuilt->cell.flags, 1);
    EXPECT_EQ(overBuilt->occupied, 1);
    EXPECT_EQ(CellMaterial(upper, 61, 0), overBuilt->floorMaterial);
    EXPECT_EQ(CellMaterial(upper, 61, 1), overBuilt->floorMaterial);
    MallBlock* overFree = upper->blocks.BlockAt(62);
    EXPECT_EQ(overFree->floorMaterial, noFloor);
    EXPECT_EQ(overFree->cell.flags, 0);
    EXPECT_EQ(overFree->occupied, 0);
    EXPECT_EQ(CellMaterial(upper, 62), noFloor);
    const FinanceBlock& f = game->blocks.finance;
    EXPECT_EQ(f.thisMonth.construction - before, 2);
    EXPECT_EQ(f.allTime.construction, f.thisMonth.construction);
    EXPECT_EQ(f.thisYear.construction, f.thisMonth.construction);

    // A third storey over the built one charges 3; over the void it stays void.
    Map()->AddStorey(0);
    MallFloor* top = Map()->viewFloor;
    EXPECT_EQ(top->storeyNumber, 2);
    EXPECT_EQ(f.thisMonth.construction - before, 5);
    EXPECT_EQ(top->blocks.BlockAt(60)->cell.noFloor, 1);
    // Markers are clones of one model, outside collision tests, on their blocks.
    ModelObject* marker = top->blocks.BlockAt(61)->highlight;
    ASSERT_NE(marker, nullptr);
    ASSERT_NE(marker->clump, nullptr);
    EXPECT_NE(marker->clump, Map()->selectModel->clump);
    EXPECT_EQ(marker->GetFirstAtomic()->object.object.flags & 1, 0);
    const Vector3 at = top->BlockPosition(61, 4.0f);
    EXPECT_FLOAT_EQ(at.x, 4.0f);
    EXPECT_FLOAT_EQ(at.y, 2 * kStoreyHeight);
    EXPECT_FLOAT_EQ(at.z, -44.0f);
    EXPECT_FLOAT_EQ(marker->GetPosition()->x, at.x);
    EXPECT_FLOAT_EQ(marker->GetPosition()->z, at.z);
}

TEST_F(Storeys, OneBasePointAgainstTwo) {
    const Material* original = nullptr;
    for (int points : {1, 2}) {
        SCOPED_TRACE(points);
        UseWorld(points);
        game->map = new MallMap(game);
        if (points == 1) Map()->AddStorey(0);
        ASSERT_EQ(Map()->storeys.count, 2);
        MallFloor* ground = Map()->GroundFloor();
        auto* upper = static_cast<MallFloor*>(Map()->storeys.head);
        EXPECT_EQ(Map()->viewFloor, upper);
        ASSERT_NE(upper->baseModel, nullptr);
        ASSERT_NE(upper->baseAtomic, nullptr);
        EXPECT_STREQ(upper->baseModel->name, points == 1 ? "./data/models/world/one/base.dff"
                                                         : "./data/models/world/two/base2.dff");
        EXPECT_FLOAT_EQ(ground->baseModel->GetPosition()->y, 0.0f);
        EXPECT_FLOAT_EQ(upper->baseModel->GetPosition()->y, kStoreyHeight);
        Material* groundType = TypeMaterial("ground.dff");
        // Ground storey: inner cells painted, the border keeps the mesh's own.
        EXPECT_EQ(CellMaterial(ground, 51), groundType);
        EXPECT_EQ(CellMaterial(ground, 51, 1), groundType);
        if (!original) original = CellMaterial(ground, 0);
        for (int32_t border : {0, 49, 50, 2499})
            EXPECT_EQ(CellMaterial(ground, border), original) << border;
        EXPECT_NE(original, groundType);
        // Upper storey: every cell.
        Material* expected = points == 1 ? TypeMaterial("floor_no.dff") : groundType;
        for (int32_t cell : {0, 49, 51, 2499}) EXPECT_EQ(CellMaterial(upper, cell), expected);
        delete game->map;
        game->map = nullptr;
        EXPECT_EQ(scene.layers.size(), 1u);
    }
}

TEST_F(Storeys, TheStoreyInViewDecidesWhatIsInTheWorld) {
    game->map = new MallMap(game);
    MallFloor* ground = Map()->viewFloor;
    MallBlock* lowBlock = ground->blocks.BlockAt(70);
    auto* lowObject = new MallObject(game, nullptr, 1);
    lowObject->LoadClump("./data/models/objects/floor.dff", nullptr, 0);
    lowObject->world = world;
    ground->objects.Insert(lowObject);
    FakePerson below, above;
    below.storey = ground;
    scene.people[WorldSceneService::kShoppers].Insert(&below);
    scene.people[WorldSceneService::kCriminals].Insert(&above);
    FakePromotions promotions;
    FakeNav nav;
    play::Calls calls;
    struct Panel : play::FakeMainPanel {
        explicit Panel(play::Calls* calls) : play::FakeMainPanel(calls) {}
        PromotionPanelService* Promotions() override { return shown; }
        NavPanelService* Nav() override { return nav; }
        PromotionPanelService* shown = nullptr;
        NavPanelService* nav = nullptr;
    } panel(&calls);
    panel.shown = &promotions;
    panel.nav = &nav;
    game->mainPanel = &panel;

    lowBlock->EnsureModel();
    lowBlock->world = world;
    for (int32_t render : {0, 1}) {
        SCOPED_TRACE(render);
        settings.renderFloors = render;
        lowObject->AddToWorld();
        lowBlock->AddToWorld();
        below.inWorld = true;
        if (Map()->storeys.count == 1) Map()->AddStorey(0);
        else Map()->SetViewFloor(static_cast<MallFloor*>(Map()->storeys.head), 0, 0);
        MallFloor* upper = Map()->viewFloor;
        above.storey = upper;
        EXPECT_EQ(upper->storeyNumber, 1);
        // Going up: the storey left behind stays only with RenderFloors on.
        EXPECT_EQ(InWorld(ground->baseModel), render == 1);
        EXPECT_EQ(InWorld(lowObject), render == 1);
        EXPECT_EQ(InWorld(lowBlock), render == 1);
        EXPECT_EQ(below.inWorld, render == 1);
        EXPECT_EQ(InWorld(Map()->baseModel), render == 0);
        EXPECT_TRUE(InWorld(upper->baseModel));
        EXPECT_EQ(scene.layers[scene.current]->head, upper->baseModel);
        EXPECT_EQ(scene.effects.CurrentIndex(), 1);
        EXPECT_EQ(promotions.shown, render);
        EXPECT_EQ(nav.picture, 1);

        // Going down: the storey above is hidden with its people.
        above.inWorld = true;
        Map()->SetViewFloor(ground, 0, 0);
        EXPECT_FALSE(InWorld(upper->baseModel));
        EXPECT_FALSE(above.inWorld);
        EXPECT_TRUE(InWorld(ground->baseModel));
        EXPECT_TRUE(InWorld(lowObject));
        EXPECT_TRUE(InWorld(lowBlock));
        EXPECT_TRUE(below.inWorld);
        EXPECT_FALSE(InWorld(Map()->baseModel));
        EXPECT_EQ(scene.layers[scene.current]->head, ground->baseModel);
        EXPECT_EQ(scene.effects.CurrentIndex(), 0);
        EXPECT_EQ(promotions.shown, 1);
        EXPECT_EQ(nav.picture, 0);
    }
    // Hiding the people of the ground storey also hides those above it.
    above.inWorld = true;
    Map()->ShowFloorPeople(0);
    EXPECT_FALSE(below.inWorld);
    EXPECT_FALSE(above.inWorld);
    Map()->ShowFloorPeople(1);
    EXPECT_TRUE(below.inWorld);
    EXPECT_FALSE(above.inWorld);

    // The people belong to the test; Clear would delete them.
    for (ObjectList& list : scene.people) list.UnlinkAll();
    Map()->Clear();
    EXPECT_EQ(nav.picture, -1);
    game->mainPanel = nullptr;
}

TEST_F(Storeys, RenderFloorsToggledInAGameWalksTheStoreysBelowAtOnce) {
    game->state = 16;
    game->map = new MallMap(game);
    MallFloor* ground = Map()->viewFloor;
    auto* lowObject = new MallObject(game, nullptr, 1);
    lowObject->LoadClump("./data/models/objects/floor.dff", nullptr, 0);
    lowObject->world = world;
    ground->objects.Insert(lowObject);
    MallBlock* lowBlock = ground->blocks.BlockAt(70);
    lowBlock->EnsureModel();
    lowBlock->world = world;
    lowBlock->cell.flags = 1;
    lowObject->AddToWorld();
    lowBlock->AddToWorld();
    // Two storeys on top with everything below drawn; storey 2 in view.
    Map()->AddStorey(0);
    MallFloor* middle = Map()->viewFloor;
    Map()->AddStorey(0);
    MallFloor* top = Map()->viewFloor;
    ASSERT_EQ(top->storeyNumber, 2);
    FakePerson onGround, onMiddle, onTop;
    onGround.storey = ground;
    onMiddle.storey = middle;
    onTop.storey = top;
    for (FakePerson* p : {&onGround, &onMiddle, &onTop}) {
        p->inWorld = true;
        scene.people[WorldSceneService::kShoppers].Insert(p);
    }
    const int32_t layer = scene.current;

    GameSettings real(game);
    game->settings = &real;
    for (int32_t render : {0, 1}) {
        SCOPED_TRACE(render);
        real.SetRenderFloors(render);
        const bool shown = render == 1;
        EXPECT_EQ(InWorld(ground->baseModel), shown);
        EXPECT_EQ(InWorld(middle->baseModel), shown);
        EXPECT_EQ(InWorld(lowObject), shown);
        EXPECT_EQ(InWorld(lowBlock), shown);
        EXPECT_EQ(onGround.inWorld, shown);
        EXPECT_EQ(onMiddle.inWorld, shown);
        // The map's own ground stands in for the storeys left out.
        EXPECT_EQ(InWorld(Map()->baseModel), !shown);
        // The storey in view is untouched, and stays in view on its layer.
        EXPECT_TRUE(InWorld(top->baseModel));
        EXPECT_TRUE(onTop.inWorld);
        EXPECT_EQ(Map()->viewFloor, top);
        EXPECT_EQ(scene.current, layer);
    }
    game->settings = &settings;
    for (ObjectList& list : scene.people) list.UnlinkAll();
}

TEST_F(Storeys, ClearEmptiesTheMapAndTheGameSums) {
    game->map = new MallMap(game);
    Map()->AddStorey(0);
    game->blocks.shopStats.storeyTotals.shops = 4;
    game->blocks.shopStats.categories[8].sales = 9;
    game->blocks.population.capacity = 20;
    game->blocks.population.purchases.total = 3;
    game->blocks.rating.debrisLevel = 10;
    game->bestShopProfit = 5;
    game->sectionTimings[8] = 2;
    game->blocks.level.initialUpkeepPerCell = 6;
    game->blocks.level.upkeepPerCell = 60;
    game->blocks.finance.cash = 1234;
    Map()->Clear();
    EXPECT_EQ(Map()->storeys.count, 0);
    EXPECT_EQ(Map()->viewFloor, nullptr);
    EXPECT_EQ(Map()->wallsModel, nullptr);
    EXPECT_EQ(Map()->selectModel, nullptr);
    EXPECT_EQ(scene.layers.size(), 1u);
    EXPECT_EQ(scene.effects.Count(), 0);
    EXPECT_EQ(scene.routeResets, 1);
    const GameStateBlocks& b = game->blocks;
    EXPECT_EQ(b.shopStats.storeyTotals.shops, 0u);
    EXPECT_EQ(b.shopStats.categories[8].sales, 0);
    EXPECT_EQ(b.population.capacity, 0);
    EXPECT_EQ(b.population.purchases.total, 0u);
    EXPECT_EQ(b.rating.debrisLevel, 0);
    EXPECT_EQ(game->bestShopProfit, 0);
    EXPECT_EQ(game->sectionTimings[8], 0u);
    EXPECT_EQ(b.level.upkeepPerCell, 6);
    EXPECT_EQ(b.finance.cash, 1234); // not a storey figure
    delete game->map;
    game->map = nullptr;
    // A new map builds cleanly on the same scene.
    game->map = new MallMap(game);
    EXPECT_EQ(Map()->storeys.count, 1);
    EXPECT_EQ(scene.layers.size(), 2u);
    EXPECT_EQ(scene.effects.Count(), 1);
}

TEST_F(Storeys, AddStoreyLiftsACopyOfEveryShaftAndGivesItsCarAStop) {
    mkdata::OutputSet out;
    out.Add("models/objects/stairs/shaft1.dff", mkdata::FloorModel("fl_no"), {"stairs", "shaft"});
    out.WriteTo("data");
    game->map = new MallMap(game);
    MallFloor* ground = Map()->viewFloor;
    Vector3 at = ground->BlockPosition(55, 4.0f);
    auto* shaft =
        new MallObject(game, "./data/models/objects/stairs/shaft1.dff", nullptr, world, &at, 1);
    shaft->cell.index = 55;
    shaft->position = at;
    ground->objects.Insert(shaft);
    auto* other = new MallObject(game, "./data/models/objects/floor.dff", nullptr, world, &at, 1);
    ground->objects.Insert(other);
    LiftCar car(game);
    car.AddStop(&at, 10, shaft);
    shaft->liftCar = &car;

    for (int storey = 1; storey <= 2; ++storey) {
        Map()->AddStorey(0);
        MallFloor* top = Map()->viewFloor;
        ASSERT_EQ(top->objects.count, 1) << storey;
        auto* copy = static_cast<MallObject*>(top->objects.head);
        EXPECT_STREQ(copy->name, shaft->name);
        EXPECT_EQ(copy->cell.index, 55);
        EXPECT_NEAR(copy->GetPosition()->y, storey * kStoreyHeight, 1e-4f);
        EXPECT_FLOAT_EQ(copy->GetPosition()->x, at.x);
        EXPECT_EQ(copy->liftCar, &car);
        EXPECT_EQ(copy->floorMaterial, shaft->floorMaterial);
        ASSERT_EQ(car.stops->count, storey + 1);
        EXPECT_EQ(car.StopAt(0)->object, copy);
        EXPECT_FLOAT_EQ(car.StopAt(0)->wait, 10.0f);
        EXPECT_NEAR(car.StopAt(0)->position.y, storey * kStoreyHeight, 1e-4f);
        shaft = copy;
    }
    Map()->Clear();
    delete game->map;
    game->map = nullptr;
    game->map = new MallMap(game);
    EXPECT_EQ(Map()->storeys.count, 1);
    EXPECT_EQ(Map()->viewFloor->objects.count, 0);
}

TEST_F(MallFixture, BlockCellConstructorsFromALineAndEmpty) {
    BlockCell empty;
    EXPECT_EQ(empty.flags, -1);
    EXPECT_EQ(empty.cellKind, 0);
    EXPECT_EQ(empty.noFloor, 0);
    Tokenizer line("2105,3,4");
    BlockCell typed(&line);
    EXPECT_EQ(typed.flags, 2105);
    EXPECT_EQ(typed.cellKind, 0);
    EXPECT_EQ(typed.index, 0);
    EXPECT_EQ(typed.link, nullptr);
}

TEST_F(MallFixture, LiftStopsNewestFirst) {
    LiftCar car(nullptr);
    Vector3 a{1, 0, 2}, b{1, kStoreyHeight, 2};
    car.AddStop(&a, 10, nullptr);
    car.AddStop(&b, 10, nullptr);
    ASSERT_NE(car.StopAt(0), nullptr);
    EXPECT_FLOAT_EQ(car.StopAt(0)->position.y, kStoreyHeight);
    EXPECT_FLOAT_EQ(car.StopAt(1)->wait, 10.0f);
    EXPECT_EQ(car.StopAt(2), nullptr);
    EXPECT_EQ(car.StopAt(-1), nullptr);
}

TEST_F(Storeys, TheMapWriterDescribesEveryStoreyBlockByBlock) {
    game->map = new MallMap(game);
    Map()->viewFloor->blocks.BlockAt(61)->occupied = 1;
    Map()->AddStorey(0);
    Map()->AddStorey(0);
    std::vector<MapStorey> storeys;
    GatherStoreys(game, storeys);
    ASSERT_EQ(storeys.size(), 3u);
    for (const MapStorey& storey : storeys) EXPECT_EQ(storey.blocks.size(), 2500u);
    // Over the built block a plain floor of "fl_unit" (the first floor
    // texture); over free ground nothing to rebuild.
    for (size_t k : {size_t{1}, size_t{2}}) {
        const MapBlockLine& built = storeys[k].blocks[61];
        ASSERT_EQ(built.form, MapBlockLine::kValues) << k;
        EXPECT_EQ(built.values[0], 1);
        EXPECT_EQ(built.values[1], 0);
        EXPECT_EQ(built.values[2], 0);
        for (int i = 3; i < 11; ++i) EXPECT_EQ(built.values[i], -1);
        EXPECT_EQ(storeys[k].blocks[62].form, MapBlockLine::kNothing) << k;
    }
    // The description goes through the text and back unchanged.
    MapFileData data;
    data.storeys = storeys;
    const std::string text = FormatMapText(data);
    MapFileData back;
    std::string error;
    ASSERT_TRUE(ParseMapText(text.data(), text.size(), back, &error)) << error;
    EXPECT_EQ(back.storeys, storeys);
}

namespace {

// The generated ground grid and block data drawn on the device from above,
// with solid textures for the ground, the no-floor and the unit floor.
class StoreyPicture : public Storeys {
protected:
    static constexpr int kWidth = 64, kHeight = 48;
    static constexpr uint32_t kTarmak = 0x3C5A78, kNoFloor = 0x802020, kUnit = 0x20A040;

    void SetUp() override {
        Storeys::SetUp();
        if (HasFatalFailure()) return;
        for (auto [name, rgb] :
             {std::pair{"tarmak", kTarmak}, {"fl_no", kNoFloor}, {"fl_unit", kUnit}}) {
            Texture* texture = TextureRead(name, nullptr);
            ASSERT_NE(texture, nullptr);
            Raster* raster = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
            ASSERT_NE(raster, nullptr);
            uint8_t* p = RasterLock(raster, 0, RASTER_LOCK_WRITE);
            const uint32_t argb = 0xFF000000u | rgb;
            for (int i = 0; i < 16; ++i)
                std::memcpy(p + (i / 4) * raster->stride + 4 * (i % 4), &argb, 4);
            RasterUnlock(raster);
            TextureSetRaster(texture, raster);
            TextureDestroy(texture);
        }
        light = LightCreate(LIGHT_AMBIENT);
        const float white[4] = {1, 1, 1, 1};
        LightSetColor(light, white);
        WorldAddLight(world, light);
        ASSERT_TRUE(view.Create(kWidth, kHeight, 200.0f));
        camera = view.camera;
        WorldAddCamera(world, camera);
        // Straight down from 40 above the ground over the block at (20, -20).
        const Vector3 right{1, 0, 0}, at{20, 40, -20};
        FrameRotate(view.frame, &right, 90.0f, 0);
        FrameTranslate(view.frame, &at, 2);
    }
    // Storey 1 added on top and in view, with a 3 x 3 patch of unit floor
    // round the block at (5, 5); null (the fault reported) when either fails.
    MallFloor* AddStoreyWithUnitPatch() {
        Map()->AddStorey(0);
        MallFloor* upper = Map()->viewFloor;
        Material* unitFloor = game->FindFloorTexture("fl_unit");
        EXPECT_TRUE(upper && upper->storeyNumber == 1);
        EXPECT_NE(unitFloor, nullptr);
        if (!upper || upper->storeyNumber != 1 || !unitFloor) return nullptr;
        for (int r = 4; r <= 6; ++r)
            for (int c = 4; c <= 6; ++c)
                Map()->SetBlockFloorMaterial(r * upper->columns + c, unitFloor, 0, upper);
        return upper;
    }
    void TearDown() override {
        if (camera) WorldRemoveCamera(world, camera);
        view.Destroy();
        if (light) {
            WorldRemoveLight(world, light);
            LightDestroy(light);
        }
        Storeys::TearDown();
        WorldSetPipelineDriver(nullptr);
    }
    std::vector<uint32_t> Shot(const std::string& name) {
        const RGBA black{0, 0, 0, 255};
        CameraClear(camera, &black, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        WorldRender(world);
        CameraEndUpdate(camera);
        std::vector<uint32_t> pixels = ReadBackFrame(FRAME_OUTPUT_DIR, name, kWidth, kHeight);
        return pixels;
    }
    // How many pixels of the frame show the colour (within a small tolerance).
    static int Count(const std::vector<uint32_t>& p, uint32_t rgb) {
        int n = 0;
        for (uint32_t v : p) {
            bool near = true;
            for (int shift : {0, 8, 16}) {
                const int a = int((v >> shift) & 0xFF), b = int((rgb >> shift) & 0xFF);
                near = near && std::abs(a - b) <= 4;
            }
            n += near;
        }
        return n;
    }

    Light* light = nullptr;
    TestCamera view;
    Camera* camera = nullptr;
};

} // namespace

TEST_F(StoreyPicture, TheUpperStoreyIsDrawnOnlyWhileItIsInView) {
    const int all = kWidth * kHeight;
    game->map = new MallMap(game);
    MallFloor* ground = Map()->viewFloor;
    // Storey 0 in view: the ground grid fills the frame; nothing of storey 1.
    std::vector<uint32_t> first = Shot("storey0");
    EXPECT_EQ(Count(first, kTarmak), all);

    // Storey 1 on top: its slab of no-floor cells covers the ground, a 3 x 3
    // patch of unit floor round the block under the camera.
    MallFloor* upper = AddStoreyWithUnitPatch();
    ASSERT_NE(upper, nullptr);
    std::vector<uint32_t> second = Shot("storey1");
    EXPECT_EQ(Count(second, kTarmak), 0);
    const int unit = Count(second, kUnit);
    EXPECT_GT(unit, all / 8);
    EXPECT_EQ(unit + Count(second, kNoFloor), all);
    EXPECT_EQ(second[(kHeight / 2) * kWidth + kWidth / 2], kUnit);

    // Back down: storey 1 leaves the world again, the ground shows as before.
    Map()->SetViewFloor(ground, 0, 0);
    std::vector<uint32_t> third = Shot("storey0_again");
    EXPECT_EQ(third, first);
}

// The floor of the storey in view hides what lies wholly under its opaque
// blocks as the camera sees it; openings, see-through pictures, things that
// reach the floor and a camera under the floor hide nothing. What the cover
// leaves out is not drawn.
TEST_F(StoreyPicture, TheFloorInViewHidesWhatLiesWhollyUnderItsOpaqueBlocks) {
    game->map = new MallMap(game);
    MallFloor* upper = AddStoreyWithUnitPatch();
    ASSERT_NE(upper, nullptr);
    const float size = Map()->blockSize;
    StoreyCover cover;
    // The test pictures carry alpha: nothing counts as opaque.
    EXPECT_FALSE(cover.Build(upper, size));
    // The unit floor as a picture without alpha, as the data's floors are.
    Raster* opaque = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_888);
    ASSERT_NE(opaque, nullptr);
    Texture* floorTexture = game->FindFloorTexture("fl_unit")->texture;
    Raster* replaced = floorTexture->raster;
    TextureSetRaster(floorTexture, opaque);
    if (replaced) RasterDestroy(replaced);
    ASSERT_TRUE(cover.Build(upper, size));
    EXPECT_EQ(cover.OpaqueCount(), 9);
    // The floor written (a patch block given the material of a block outside
    // it) is read again, while it is being written and after.
    Geometry* floorMesh = upper->floorMesh;
    const int32_t inPatch = 5 * upper->columns + 5;
    const uint16_t patchMaterial = floorMesh->triangles[2 * inPatch].materialIndex;
    auto paint = [&](uint16_t material, bool unlock) {
        GeometryLock(floorMesh, GEOMETRY_LOCK_TRIANGLES);
        floorMesh->triangles[2 * inPatch].materialIndex = material;
        floorMesh->triangles[2 * inPatch + 1].materialIndex = material;
        if (unlock) GeometryUnlock(floorMesh);
    };
    paint(floorMesh->triangles[0].materialIndex, false);
    ASSERT_TRUE(cover.Build(upper, size));
    EXPECT_EQ(cover.OpaqueCount(), 8);
    GeometryUnlock(floorMesh);
    ASSERT_TRUE(cover.Build(upper, size));
    EXPECT_EQ(cover.OpaqueCount(), 8);
    paint(patchMaterial, true);
    ASSERT_TRUE(cover.Build(upper, size));
    EXPECT_EQ(cover.OpaqueCount(), 9);

    const Vector3 middle = upper->BlockPosition(5 * upper->columns + 5, size);
    const float floorY = middle.y;
    auto at = [&](float rows, float columns, float y) {
        return Vector3{middle.x + rows * size, y, middle.z - columns * size};
    };
    struct Case {
        const char* name;
        Sphere sphere;
        bool hidden;
    };
    const Case cases[] = {
        {"small, under the middle block", {at(0, 0, 1), 0.5f}, true},
        {"wide, under the whole patch", {at(0, 0, floorY - 4), 0.6f * size}, true},
        {"under the patch's last block", {at(1, -1, 1), 0.2f}, true},
        {"under an opening", {at(2, 0, 1), 0.5f}, false},
        {"straddling the patch's edge", {at(1.5f, 0, 1), 0.5f}, false},
        {"reaching the floor", {at(0, 0, floorY - 0.3f), 0.5f}, false},
        {"above the floor", {at(0, 0, floorY + 1), 0.5f}, false},
        {"wider than the patch", {at(0, 0, -2.5f * size), 2 * size}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(cover.Hides(camera, &c.sphere), c.hidden) << c.name;
    // A box is asked about as it stands: a flat one nearly as wide as the
    // patch is hidden, the sphere about it is not.
    struct BoxCase {
        const char* name;
        float half, y0, y1;
        bool hidden;
    };
    const BoxCase boxes[] = {
        {"flat, nearly the patch", 1.4f, 1, 1, true},
        {"tall, nearly the patch", 1.4f, 0, floorY - 0.5f, true},
        {"past the patch's edges", 2.0f, 1, 1, false},
        {"reaching the floor", 1.0f, 1, floorY - 0.005f, false},
    };
    for (const BoxCase& b : boxes) {
        const Vector3 lo = at(-b.half, b.half, b.y0), hi = at(b.half, -b.half, b.y1);
        EXPECT_EQ(cover.Hides(camera, lo, hi), b.hidden) << b.name;
    }
    const Sphere aroundFlat{at(0, 0, 1), 1.4f * std::sqrt(2.0f) * size};
    EXPECT_FALSE(cover.Hides(camera, &aroundFlat));

    // A floor nearer than the near plane is clipped away: nothing is hidden.
    const float near = camera->nearPlane;
    CameraSetNearClipPlane(camera, 40 - floorY + 0.5f);
    EXPECT_FALSE(cover.Hides(camera, &cases[0].sphere));
    CameraSetNearClipPlane(camera, near);
    EXPECT_TRUE(cover.Hides(camera, &cases[0].sphere));

    // From under the floor nothing is hidden.
    const Vector3 down{0, -40 + 0.5f * floorY, 0};
    FrameTranslate(view.frame, &down, 2);
    EXPECT_FALSE(cover.Hides(camera, &cases[0].sphere));
    const Vector3 up{0, 40 - 0.5f * floorY, 0};
    FrameTranslate(view.frame, &up, 2);
    EXPECT_TRUE(cover.Hides(camera, &cases[0].sphere));

    // A wall under the middle block: its sphere reaches above the floor, its
    // vertices stop short of it (hidden) or reach past it (not hidden); a
    // moved or changed wall is measured again.
    Geometry* wall = GeometryCreate(4, 0, 0);
    ASSERT_NE(wall, nullptr);
    Frame* wallFrame = FrameCreate();
    Atomic* atomic = AtomicCreate();
    AtomicSetGeometry(atomic, wall, 0);
    AtomicSetFrame(atomic, wallFrame);
    auto raise = [&](float height) {
        GeometryLock(wall, GEOMETRY_LOCK_POSITIONS);
        Vector3* p = wall->morphTargets[0].positions;
        const float half = 0.45f * size;
        p[0] = {-half, 0, 0};
        p[1] = {half, 0, 0};
        p[2] = {-half, height, 0};
        p[3] = {half, height, 0};
        wall->morphTargets[0].boundingSphere = {{0, 0.5f * height, 0},
                                                std::hypot(half, 0.5f * height)};
        GeometryUnlock(wall);
    };
    raise(floorY - 0.12f);
    const Vector3 ground = at(0, 0, 0);
    FrameTranslate(wallFrame, &ground, COMBINE_REPLACE);
    const Sphere* around = AtomicGetWorldBoundingSphere(atomic);
    EXPECT_GT(around->centre.y + around->radius, floorY);
    EXPECT_FALSE(cover.Hides(camera, around));
    EXPECT_TRUE(cover.Hides(camera, atomic));
    raise(floorY + 0.1f);
    EXPECT_FALSE(cover.Hides(camera, atomic));
    raise(floorY - 0.12f);
    EXPECT_TRUE(cover.Hides(camera, atomic));
    const Vector3 underOpening = at(2, 0, 0);
    FrameTranslate(wallFrame, &underOpening, COMBINE_REPLACE);
    EXPECT_FALSE(cover.Hides(camera, atomic));
    AtomicDestroy(atomic);
    GeometryDestroy(wall);
    FrameDestroy(wallFrame);

    // Set on the world: the ground, wider than the patch, is still drawn.
    const std::vector<uint32_t> plain = Shot("cover_none");
    cover.Apply(world, upper, size);
    EXPECT_EQ(Shot("cover_set"), plain);
    cover.Apply(world, nullptr, size);
    EXPECT_EQ(world->occluded, nullptr);
}

namespace {

// A mall built with the building tools on the generated storey grid, for the
// map files to write, forget and read back.
class MapRoundTrip : public Storeys {
protected:
    void SetUp() override {
        Storeys::SetUp();
        if (HasFatalFailure()) return;
        mkdata::OutputSet out;
        mkdata::AddMallObjects(out);
        out.WriteTo("data");
        std::string food = "h\n";
        for (int v = 1; v <= 7; ++v) {
            const char* size = v == 2 ? "6,3" : v == 3 ? "3,6" : "3,3";
            food += "./data/models/shops/food/burger" + std::to_string(v) + ".dff,2400," + size +
                    ",,1,1,1,1,1,1,1,1,15,200,100,Burger\n";
        }
        Write("data/models/shops/shops.csv", "table,icon,name\n./data/food.csv,,Food\n");
        Write("data/food.csv", food);
        Write("data/units.csv",
              "h\n./data/models/units/shop1.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small\n"
              "./data/models/units/shop2.dff,1001,6,3,,0,0,0,0,0,0,0,0,0,3500,0,Wide\n");
        for (const mkdata::TableFile& table : mkdata::MallTables())
            if (table.path.find("debris") != std::string::npos)
                Write("data/" + table.path, table.text);
        Write("data/models/world/one/background.bsp", kWorldChunkHeader);
        files.buildStamp = "Dec 14 2026 12:00:00";
        PrepareCatalogues();
    }
    void TearDown() override {
        LeaveGame();
        Storeys::TearDown();
    }
    // The catalogues the mall is built from and the map files.
    void PrepareCatalogues() {
        auto* path = new TextureRecord;
        path->material = Material_("fl_path");
        game->floorTextures->Insert(path);
        game->LoadShopCategories();
        game->unitTypes = new ObjectList;
        game->LoadUnitTypes("./data/units.csv");
        game->LoadDebrisTypes();
        game->objectCategories = new ObjectList;
        auto* category = new ObjectCategory;
        category->objects = new ObjectList;
        Tokenizer fields("./data/models/objects/decor/plant.dff,4500,1,1,,300,3,2,Plant");
        plant = new MallObject(game, &fields, 0);
        plant->price = 300;
        plant->BuildCells();
        category->objects->Insert(plant);
        game->objectCategories->Insert(category);
        files.game = game;
        game->mapFiles = &files;
        game->map = new MallMap(game);
        // The calendar and the shares as a level's start sets them.
        game->startMonth = game->startYear = game->month = game->year = 1;
        game->crimeLevel = 2;
        static const uint8_t kShares[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                            25, 25, 25, 25, 25, 25, 25, 10};
        game->SetLevelParameters(kShares);
    }
    void LeaveGame() {
        if (!game) return;
        if (game->map) game->map->SetToolMode(0);
        game->mapFiles = nullptr;
        game->placementPrototype = nullptr;
    }
    // Another game on the same data, as a player loading the save starts it.
    void FreshGame() {
        LeaveGame();
        delete game->map;
        game->map = nullptr;
        game->worldScene = nullptr;
        DestroyGame();
        CreateGame();
        PrepareStoreyGame();
        PrepareCatalogues();
    }
    MallBlock* At(int32_t row, int32_t column) {
        return Map()->viewFloor->blocks.BlockAt(row * Map()->viewFloor->columns + column);
    }
    // A drag of the tool from one block to another, then a click; `piece`
    // replaces the tool's own piece (a wall side the cursor would choose).
    void Drag(int32_t tool, int32_t fromRow, int32_t fromColumn, int32_t toRow, int32_t toColumn,
              const char* piece = nullptr) {
        MallMap* map = Map();
        map->SetToolMode(tool);
        if (piece) map->piece = FindBlockType(game, piece);
        map->HighlightRange(At(fromRow, fromColumn)->cell.index, At(toRow, toColumn)->cell.index);
        map->startBlock = At(fromRow, fromColumn);
        map->endBlock = At(toRow, toColumn);
        map->cursorState = 2;
        map->PlacePiece(1, 0, 0);
        map->SetToolMode(0);
    }
    // A click of the object tool with the type on a block of the storey in view.
    void Place(MallObject* type, int32_t row, int32_t column) {
        MallMap* map = Map();
        game->placementPrototype = type;
        map->SetToolMode(16);
        map->startBlock = map->endBlock = At(row, column);
        Vector3 at = *At(row, column)->GetPosition();
        type->Translate(&at, 0);
        map->cursorState = 2;
        map->PlacePiece(1, 0, 0);
        map->SetToolMode(0);
    }
    // The first burger shop type.
    Shop* Burger() const {
        auto* category = static_cast<ShopCategory*>(game->shopCategories->head);
        for (ListedObject* o = category->shops->head; o; o = o->next)
            if (std::strstr(static_cast<Shop*>(o)->name, "burger1")) return static_cast<Shop*>(o);
        return nullptr;
    }
    // Block lines, units and objects storey by storey.
    static void ExpectSameStoreys(const MapFileData& after, const MapFileData& before) {
        ASSERT_EQ(after.storeys.size(), before.storeys.size());
        for (size_t k = 0; k < before.storeys.size(); ++k) {
            const MapStorey &a = after.storeys[k], &b = before.storeys[k];
            ASSERT_EQ(a.blocks.size(), b.blocks.size());
            for (size_t i = 0; i < b.blocks.size(); ++i)
                EXPECT_EQ(a.blocks[i], b.blocks[i]) << "storey " << k << " block " << i;
            EXPECT_EQ(a.units, b.units) << k;
            EXPECT_EQ(a.objects, b.objects) << k;
        }
    }
    MapFileData Described() {
        MapFileData data;
        MapCompanion companion;
        files.Gather(data, companion);
        return data;
    }

    MallMapFiles files{nullptr};
    MallObject* plant = nullptr;
};

} // namespace

TEST_F(MapRoundTrip, AMallBuiltWithTheToolsIsSavedClearedAndLoadedWhole) {
    MallMap* map = Map();
    MallFloor* ground = map->GroundFloor();
    // Floors, a unit with a shop, a plant.
    Drag(1, 2, 2, 9, 9);
    Drag(4, 4, 4, 6, 6);
    ASSERT_EQ(ground->units.count, 1u);
    auto* unit = static_cast<MallUnit*>(ground->units.head);
    Shop* burger = Burger();
    ASSERT_NE(burger, nullptr);
    Shop* shop = unit->AddShop(burger, 0);
    ASSERT_NE(shop, nullptr);
    shop->cash = 777;
    shop->stars = 4;
    shop->takingsYear = 1234;
    // A markup the player set: the file keeps it with the base price.
    shop->markupPercent = 40;
    shop->price = MarkedUpPrice(shop->basePrice, 40);
    ASSERT_GT(shop->price, shop->basePrice);
    const uint16_t basePrice = shop->basePrice;
    shop->SetOwnName(u"Bob\u00e9's");
    game->placementPrototype = plant;
    map->SetToolMode(16);
    map->startBlock = map->endBlock = At(8, 3);
    map->cursorState = 2;
    map->PlacePiece(1, 0, 0);
    map->SetToolMode(0);
    ASSERT_EQ(ground->objects.count, 1u);
    game->month = 7;
    game->year = 3;
    game->blocks.finance.cash = 4242;
    const MapFileData before = Described();
    ASSERT_TRUE(files.WriteMapFile(0, u"round.kxs")) << files.lastError;

    // Forgotten: a fresh map, other cash and calendar.
    map->Reset();
    game->month = 1;
    game->year = 9;
    game->blocks.finance.cash = 5;
    ASSERT_EQ(map->GroundFloor()->units.count, 0u);
    ASSERT_NE(Described().storeys, before.storeys);

    ASSERT_TRUE(files.LoadMapFile(0, u"round.kxs")) << files.lastError;
    ground = Map()->GroundFloor();
    ASSERT_EQ(ground->units.count, 1u);
    unit = static_cast<MallUnit*>(ground->units.head);
    ASSERT_NE(unit->slots, nullptr);
    Shop* back = unit->slots[0];
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->cash, 777);
    EXPECT_EQ(back->stars, 4);
    EXPECT_EQ(back->takingsYear, 1234);
    // The loaded shop charges its markup (it charged the bare base price).
    EXPECT_EQ(back->markupPercent, 40);
    EXPECT_EQ(back->basePrice, basePrice);
    EXPECT_EQ(back->price, MarkedUpPrice(back->basePrice, 40));
    EXPECT_EQ(std::u16string(back->displayName), u"Bob\u00e9's");
    ASSERT_EQ(ground->objects.count, 1u);
    EXPECT_EQ(static_cast<MallObject*>(ground->objects.head)->cell.index, 8 * 50 + 3);
    EXPECT_EQ(game->month, 7);
    EXPECT_EQ(game->year, 3);
    EXPECT_EQ(game->blocks.finance.cash, 4242);
    EXPECT_EQ(game->blocks.finance.builtCells, 9);
    const MapFileData after = Described();
    ExpectSameStoreys(after, before);
    EXPECT_EQ(after.calendar, before.calendar);
}

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a block shows: its floor texture and the sides whose wall is up.
std::string BlockLook(MallBlock* block) {
    std::string look = MaterialTextureName(block->floorMaterial);
    for (int32_t side :
         {block_bits::kNorth, block_bits::kEast, block_bits::kSouth, block_bits::kWest})
        look += block->WallUp(side) ? "|" : ".";
    return look;
}

} // namespace

// Walls on bare ground and on a path floor, two storeys of floors and walls,
// a shop, a plant and debris on the upper storey: saved, loaded into another
// game (also with CR LF line ends), the same piece by piece and the same bytes
// when saved again.
TEST_F(MapRoundTrip, TwoStoreysComeBackInAFreshGameAndSaveToTheSameBytes) {
    auto* path = static_cast<TextureRecord*>(game->floorTextures->head);
    ASSERT_STREQ(MaterialTextureName(path->material), "fl_path");
    MallFloor* ground = Map()->GroundFloor();
    Drag(1, 2, 2, 9, 9);
    // The storey above first, then the unit under it.
    Map()->AddStorey(0);
    MallFloor* upper = Map()->viewFloor;
    ASSERT_EQ(upper->storeyNumber, 1);
    Map()->viewFloor = ground;
    Drag(4, 4, 4, 6, 6);
    auto* unit = static_cast<MallUnit*>(ground->units.head);
    ASSERT_NE(unit, nullptr);
    Shop* burger = Burger();
    ASSERT_NE(burger, nullptr);
    Shop* shop = unit->AddShop(burger, 0);
    ASSERT_NE(shop, nullptr);
    shop->SetOwnName(u"Corner, caf\u00e9");
    // North walls straight on the ground's tarmak; a path floor with walls.
    Drag(2, 12, 2, 12, 4, "floorN.dff");
    game->currentFloorTexture = path;
    Drag(1, 14, 2, 14, 4);
    Drag(2, 14, 2, 14, 4, "floorS.dff");
    ASSERT_NE(BlockLook(At(12, 3)), "tarmak....");
    ASSERT_EQ(BlockLook(At(12, 3)).rfind("tarmak", 0), 0u);
    ASSERT_NE(BlockLook(At(14, 3)), "fl_path....");
    ASSERT_EQ(BlockLook(At(14, 3)).rfind("fl_path", 0), 0u);
    // The storey above: floors over the built ground, a wall, debris.
    Map()->viewFloor = upper;
    game->currentFloorTexture = static_cast<TextureRecord*>(game->floorTextures->tail);
    Drag(1, 2, 2, 3, 9);
    Drag(2, 3, 2, 3, 5, "floorW.dff");
    At(2, 7)->AddDebris(1, nullptr);
    ASSERT_NE(At(2, 7)->cell.debris, nullptr);
    const float debrisHeight = At(2, 7)->cell.debris->GetPosition()->y;
    EXPECT_FLOAT_EQ(debrisHeight, kStoreyHeight);
    game->month = 5;
    game->year = 4;
    const MapFileData before = Described();
    std::map<std::pair<int, int>, std::string> looks;
    for (MallFloor* floor : {ground, upper})
        for (int32_t i = 0; i < 50 * 50; ++i)
            looks[{floor->storeyNumber, i}] = BlockLook(floor->blocks.BlockAt(i));
    ASSERT_TRUE(files.WriteMapFile(0, u"two.kxs")) << files.lastError;
    const std::string text = Slurp("two.kxs");
    const std::string dat = Slurp("two.dat");
    // Debris keeps its height above the storey's floor.
    EXPECT_NE(text.find(", 4.02, "), std::string::npos);
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::ofstream("crlf.kxs", std::ios::binary) << crlf;
    std::ofstream("crlf.dat", std::ios::binary) << dat;

    for (const char16_t* name : {u"two.kxs", u"crlf.kxs"}) {
        SCOPED_TRACE(std::string(name[0] == u't' ? "LF" : "CR LF"));
        FreshGame();
        ASSERT_TRUE(files.LoadMapFile(0, name)) << files.lastError;
        ASSERT_EQ(Map()->storeys.count, 2);
        EXPECT_EQ(game->month, 5);
        ExpectSameStoreys(Described(), before);
        for (MallFloor* floor : {Map()->GroundFloor(), Map()->FindFloor(1)})
            for (int32_t i = 0; i < 50 * 50; ++i)
                ASSERT_EQ(BlockLook(floor->blocks.BlockAt(i)), (looks[{floor->storeyNumber, i}]))
                    << "storey " << int(floor->storeyNumber) << " block " << i;
        MallBlock* litter = Map()->FindFloor(1)->blocks.BlockAt(2 * 50 + 7);
        ASSERT_NE(litter->cell.debris, nullptr);
        EXPECT_FLOAT_EQ(litter->cell.debris->GetPosition()->y, debrisHeight);
        auto* back = static_cast<MallUnit*>(Map()->GroundFloor()->units.head);
        ASSERT_TRUE(back && back->slots && back->slots[0]);
        EXPECT_EQ(std::u16string(back->slots[0]->displayName), u"Corner, caf\u00e9");
        ASSERT_TRUE(files.WriteMapFile(0, u"again.kxs")) << files.lastError;
        EXPECT_EQ(Slurp("again.kxs"), text);
        EXPECT_EQ(Slurp("again.dat"), dat);
    }
}

// A storey added over a built ground with a unit and an atrium as the
// storey-up button adds it (its floor rebuilt at once): the opening over the
// atrium is written as a covered block, loaded into another game and saved
// again to the same bytes.
TEST_F(MapRoundTrip, AStoreyAddedOverAnAtriumSavesTheSameBytesAfterLoading) {
    Write("data/models/spec/spec.csv", "table,icon,name\n./data/atriums.csv,,Atriums\n");
    Write("data/atriums.csv", "h\n./data/models/spec/atriums/atrium.dff,6500,3,3,,10000,20,0,"
                              "Atrium\n");
    game->LoadSpecialRoomCategories();
    auto* atrium = static_cast<MallObject*>(game->FindSpecialType("atrium"));
    ASSERT_NE(atrium, nullptr);
    Drag(1, 2, 2, 12, 12);
    Drag(4, 4, 4, 6, 6);
    ASSERT_EQ(Map()->GroundFloor()->units.count, 1u);
    Place(atrium, 9, 9);
    Map()->AddStorey(0);
    Map()->EndFloorEdit(0, 0);
    ASSERT_EQ(Map()->storeys.count, 2);
    const MapFileData before = Described();
    ASSERT_TRUE(files.WriteMapFile(0, u"up.kxs")) << files.lastError;
    const std::string text = Slurp("up.kxs");
    const std::string dat = Slurp("up.dat");
    ASSERT_EQ(before.storeys.size(), 2u);
    // The middle of the opening over the atrium is a covered block.
    const MapBlockLine& opening = before.storeys[1].blocks[10 * 50 + 10];
    ASSERT_EQ(opening.form, MapBlockLine::kValues);
    EXPECT_EQ(opening.values[0], -1);
    EXPECT_EQ(opening.values[1], -1);
    FreshGame();
    game->LoadSpecialRoomCategories();
    ASSERT_TRUE(files.LoadMapFile(0, u"up.kxs")) << files.lastError;
    ASSERT_EQ(Map()->storeys.count, 2);
    ExpectSameStoreys(Described(), before);
    ASSERT_TRUE(files.WriteMapFile(0, u"up2.kxs")) << files.lastError;
    EXPECT_EQ(Slurp("up2.kxs"), text);
    EXPECT_EQ(Slurp("up2.dat"), dat);
}

// A shop record whose floor or unit wall lies outside the texture lists (-1,
// or the list's length) keeps the textures of its types instead of taking the
// list's first or last entry.
TEST_F(MapRoundTrip, ShopTexturesOutsideTheListsKeepTheirTypes) {
    Drag(1, 2, 2, 9, 9);
    Drag(4, 4, 4, 6, 6);
    auto* unit = static_cast<MallUnit*>(Map()->GroundFloor()->units.head);
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->AddShop(Burger(), 0), nullptr);
    MapFileData data = Described();
    MapShopRecord& record = data.storeys[0].units[0].slots[0].shop;
    const std::string floorAsMade = MaterialTextureName(unit->slots[0]->floorMaterial);
    const std::string wallAsMade = MaterialTextureName(unit->wallMaterials[0]);
    record.floorTexture = -1;
    record.wallTexture = game->wallTextures->count;

    FreshGame();
    // The lists' first floor and last wall are not what the types wear.
    auto* first = new TextureRecord;
    first->material = Material_("grass");
    game->floorTextures->Insert(first);
    files.Apply(data, nullptr);
    unit = static_cast<MallUnit*>(Map()->GroundFloor()->units.head);
    ASSERT_TRUE(unit && unit->slots && unit->slots[0]);
    EXPECT_EQ(MaterialTextureName(unit->slots[0]->floorMaterial), floorAsMade);
    EXPECT_EQ(MaterialTextureName(unit->wallMaterials[0]), wallAsMade);
    EXPECT_NE(unit->slots[0]->floorMaterial,
              static_cast<TextureRecord*>(game->floorTextures->head)->material);
    EXPECT_NE(unit->wallMaterials[0],
              static_cast<TextureRecord*>(game->wallTextures->tail)->material);
}

// A wide unit with a shop in its first slot and its second slot empty, the
// shop floored apart from the floor round it (its square re-laid, the unit
// floored, as the shop panel does), a third floor laid further on: saved, loaded into another game,
// saved and loaded again, every block keeps its floor (the empty slot's too) and the second save is
// the first's bytes.
TEST_F(MapRoundTrip, AUnitsEmptySlotKeepsItsOwnFloorThroughTwoRoundTrips) {
    Drag(1, 2, 2, 14, 14);
    MallUnit* wide = nullptr;
    for (ListedObject* o = game->unitTypes->head; o; o = o->next)
        if (std::strstr(static_cast<MallUnit*>(o)->name, "shop2")) wide = static_cast<MallUnit*>(o);
    ASSERT_NE(wide, nullptr);
    game->placementPrototype = wide;
    Drag(4, 4, 4, 6, 6);
    game->placementPrototype = nullptr;
    MallFloor* ground = Map()->GroundFloor();
    auto* unit = static_cast<MallUnit*>(ground->units.head);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->width * unit->depth, 18);
    Shop* shop = unit->AddShop(Burger(), 0);
    ASSERT_NE(shop, nullptr);
    ASSERT_EQ(unit->slotCount, 2);
    ASSERT_EQ(unit->slots[1], nullptr);
    // A listed floor other than the one laid round the unit.
    Material* laid = At(4, 4)->floorMaterial;
    Material* chosen = nullptr;
    for (ListedObject* o = game->floorTextures->head; o; o = o->next) {
        Material* m = static_cast<TextureRecord*>(o)->material;
        const std::string name = MaterialTextureName(m);
        if (m != laid && name != "fl_path" && name != "fl_unit") chosen = m;
    }
    ASSERT_NE(chosen, nullptr);
    shop->floorMaterial = unit->floorMaterial = chosen;
    // As the shop panel floors it: the square round the shop's block.
    shop->PaintSurround(shop->cell.index, chosen);
    // A patch of a third floor after the unit in block order: the last floor
    // the reader's block pass chooses.
    for (ListedObject* o = game->floorTextures->head; o; o = o->next)
        if (std::strcmp(MaterialTextureName(static_cast<TextureRecord*>(o)->material), "fl_unit") ==
            0)
            game->currentFloorTexture = static_cast<TextureRecord*>(o);
    Drag(1, 20, 20, 21, 21);
    std::vector<std::string> looks;
    for (int32_t i = 0; i < 50 * 50; ++i) looks.push_back(BlockLook(ground->blocks.BlockAt(i)));
    // The empty slot's nine blocks keep the floor laid round the unit.
    int32_t empty = 0;
    for (int32_t i = 0; i < 50 * 50; ++i)
        if (ground->blocks.BlockAt(i)->cell.link == unit &&
            looks[size_t(i)].rfind(MaterialTextureName(laid), 0) == 0)
            ++empty;
    ASSERT_EQ(empty, 9);
    ASSERT_TRUE(files.WriteMapFile(0, u"slot.kxs")) << files.lastError;
    const std::string text = Slurp("slot.kxs");
    for (const char16_t* name : {u"slot.kxs", u"slot2.kxs"}) {
        SCOPED_TRACE(name[4] == u'.' ? "first load" : "second load");
        FreshGame();
        ASSERT_TRUE(files.LoadMapFile(0, name)) << files.lastError;
        ground = Map()->GroundFloor();
        for (int32_t i = 0; i < 50 * 50; ++i)
            ASSERT_EQ(BlockLook(ground->blocks.BlockAt(i)), looks[size_t(i)]) << "block " << i;
        unit = static_cast<MallUnit*>(ground->units.head);
        ASSERT_TRUE(unit && unit->slots && unit->slots[0] && !unit->slots[1]);
        // The unit's own floor is its shop's, as the shop panel left it.
        EXPECT_STREQ(MaterialTextureName(unit->floorMaterial), MaterialTextureName(chosen));
        EXPECT_STREQ(MaterialTextureName(unit->slots[0]->floorMaterial),
                     MaterialTextureName(chosen));
        ASSERT_TRUE(files.WriteMapFile(0, u"slot2.kxs")) << files.lastError;
        EXPECT_EQ(Slurp("slot2.kxs"), text);
    }
}

// Two blocks of storey 1 written as covered ("-1": inside the mall, no floor
// bit, no walls of their own) with nothing below them to cover them: the
// reader rebuilds nothing for them, so storey 1 comes back as it does
// without those lines (no hole, no walls round them or their neighbours).
TEST_F(MapRoundTrip, CoveredLinesWithNothingBelowRebuildNothing) {
    Drag(1, 2, 2, 9, 9);
    Map()->AddStorey(0);
    Map()->EndFloorEdit(0, 0);
    const MapFileData plain = Described();
    MapFileData crafted = plain;
    ASSERT_EQ(crafted.storeys.size(), 2u);
    const int32_t covered[2] = {20 * 50 + 20, 20 * 50 + 21};
    for (int32_t i : covered) {
        MapBlockLine& line = crafted.storeys[1].blocks[size_t(i)];
        ASSERT_EQ(line.form, MapBlockLine::kNothing);
        line.form = MapBlockLine::kValues;
        line.values[0] = line.values[1] = -1;
        line.values[2] = 0;
        for (int v = 3; v < 11; ++v) line.values[v] = -1;
    }
    std::vector<std::string> looks;
    std::vector<int> inside;
    FreshGame();
    files.Apply(plain, nullptr);
    MallFloor* upper = Map()->FindFloor(1);
    ASSERT_NE(upper, nullptr);
    for (int32_t i = 0; i < 50 * 50; ++i) {
        looks.push_back(BlockLook(upper->blocks.BlockAt(i)));
        inside.push_back(upper->blocks.BlockAt(i)->occupied);
    }
    FreshGame();
    files.Apply(crafted, nullptr);
    upper = Map()->FindFloor(1);
    ASSERT_NE(upper, nullptr);
    int32_t differing = 0;
    for (int32_t i = 0; i < 50 * 50; ++i) {
        MallBlock* block = upper->blocks.BlockAt(i);
        if ((BlockLook(block) != looks[size_t(i)] || block->occupied != inside[size_t(i)]) &&
            ++differing <= 8)
            ADD_FAILURE() << "block " << i << ": " << looks[size_t(i)] << " inside "
                          << inside[size_t(i)] << " came back as " << BlockLook(block) << " inside "
                          << int(block->occupied);
    }
    EXPECT_EQ(differing, 0);
    for (int32_t i : covered) EXPECT_EQ(upper->blocks.BlockAt(i)->occupied, 0) << i;
}

// Land on storey 1 is told from the storey's own plain floor (the empty
// floor), as the reader lays it: a land plot that looks like the ground's
// tarmak is still written there, and the ground's tarmak is not land.
TEST_F(MapRoundTrip, LandOnTheFirstStoreyIsWrittenOnce) {
    Write("data/land.csv", "h\n./data/models/objects/land/grass.dff,4600,1,1,,500,2,0,Grass\n"
                           "./data/models/objects/ground.dff,4601,1,1,,500,2,0,Tarmac\n");
    auto* land = new ObjectCategory;
    land->objects = new ObjectList;
    game->LoadObjectTable("./data/land.csv", land->objects, 0, 0);
    land->icon = new Picture(game, "./data/images/icons/land/cat_land.png", 0, 0, 1, nullptr, 0);
    game->objectCategories->Insert(land);
    ASSERT_EQ(FindLandCategory(game), land);
    Drag(1, 2, 2, 9, 9);
    Map()->AddStorey(0);
    MallFloor* upper = Map()->viewFloor;
    for (auto [column, model] : {std::pair{3, "grass.dff"}, {4, "ground.dff"}}) {
        const int32_t i = 2 * 50 + column;
        Material* floor = nullptr;
        for (ListedObject* o = land->objects->head; o; o = o->next)
            if (std::strstr(static_cast<ModelObject*>(o)->name, model))
                floor = static_cast<ModelObject*>(o)->FindMaterialByTexture("", nullptr, 0);
        ASSERT_NE(floor, nullptr) << model;
        Map()->SetBlockFloorMaterial(i, floor, 0, upper);
        upper->blocks.BlockAt(i)->occupied = 1;
    }
    const MapFileData data = Described();
    ASSERT_EQ(data.storeys.size(), 2u);
    std::vector<std::pair<int32_t, std::string>> written[2];
    for (size_t k = 0; k < 2; ++k)
        for (const MapObjectRecord& o : data.storeys[k].objects)
            if (o.kind == MapObjectKind::kLand) written[k].push_back({o.block, o.model});
    EXPECT_TRUE(written[0].empty());
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {103, "./data/models/objects/land/grass.dff"}, {104, "./data/models/objects/ground.dff"}};
    EXPECT_EQ(written[1], expected);
}

namespace {
std::string Line(const MapBlockLine& line) {
    std::string text = std::to_string(line.form) + ":";
    for (int32_t v : line.values) text += " " + std::to_string(v);
    return text;
}
} // namespace

// A storey added over a ground with an entrance on its edge (the entrance
// holds the blocks above it up): loaded into another game, the storey above
// comes back block for block.
TEST_F(MapRoundTrip, AStoreyAddedOverAnEntranceComesBackBlockForBlock) {
    const auto catalogue = [&] {
        Write("data/models/objects/objects.csv", "table,icon,name\n./data/access.csv,,Access\n");
        Write("data/access.csv", "h\n./data/models/objects/access/entranceS.dff,5003,2,1,,5000,"
                                 "10,0,Entrance\n");
        game->LoadObjectCategories();
        return static_cast<MallObject*>(game->FindObjectType("entranceS"));
    };
    MallObject* entrance = catalogue();
    ASSERT_NE(entrance, nullptr);
    Drag(1, 2, 2, 12, 12);
    Place(entrance, 12, 5);
    ASSERT_EQ(Map()->GroundFloor()->objects.count, 1u);
    Map()->AddStorey(0);
    Map()->EndFloorEdit(0, 0);
    ASSERT_EQ(Map()->storeys.count, 2);
    const MapFileData before = Described();
    ASSERT_TRUE(files.WriteMapFile(0, u"door.kxs")) << files.lastError;
    FreshGame();
    ASSERT_NE(catalogue(), nullptr);
    ASSERT_TRUE(files.LoadMapFile(0, u"door.kxs")) << files.lastError;
    ASSERT_EQ(Map()->storeys.count, 2);
    const MapFileData after = Described();
    ASSERT_EQ(after.storeys.size(), 2u);
    const std::vector<MapBlockLine>&was = before.storeys[1].blocks, &is = after.storeys[1].blocks;
    ASSERT_EQ(is.size(), was.size());
    int32_t differing = 0;
    for (size_t i = 0; i < was.size(); ++i)
        if (!(is[i] == was[i]) && ++differing <= 5)
            ADD_FAILURE() << "block " << i << ": " << Line(was[i]) << " came back as "
                          << Line(is[i]);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(after.storeys[0].objects, before.storeys[0].objects);
}

// A floor patch taken up on the ground under two storeys leaves holes in the
// storeys above that stay inside the mall, with no wall or railing round
// them: saved, loaded into another game and saved again, every storey comes
// back block for block (holes, walls, railings) and the files are the same
// bytes.
TEST_F(MapRoundTrip, HolesOverAFloorTakenUpBelowComeBackAndSaveToTheSameBytes) {
    Drag(1, 2, 2, 12, 12);
    for (int k = 0; k < 2; ++k) {
        Map()->AddStorey(0);
        Map()->EndFloorEdit(0, 0);
    }
    ASSERT_EQ(Map()->storeys.count, 3);
    MallMap* map = Map();
    MallFloor* ground = map->GroundFloor();
    map->viewFloor = ground;
    map->BeginFloorEdit(0);
    for (int32_t row = 6; row <= 7; ++row)
        for (int32_t column = 6; column <= 7; ++column) map->ClearBlock(row * 50 + column, ground);
    map->EndFloorEdit(0, 0);
    const int32_t hole = 6 * 50 + 6;
    ASSERT_EQ(ground->blocks.BlockAt(hole)->occupied, 0);
    std::map<std::pair<int, int>, std::string> looks;
    std::map<std::pair<int, int>, int> inside;
    for (int32_t s = 0; s < 3; ++s) {
        MallFloor* floor = map->FindFloor(s);
        for (int32_t i = 0; i < 50 * 50; ++i) {
            looks[{s, i}] = BlockLook(floor->blocks.BlockAt(i));
            inside[{s, i}] = floor->blocks.BlockAt(i)->occupied;
        }
        if (s == 0) continue;
        MallBlock* up = floor->blocks.BlockAt(hole);
        ASSERT_TRUE(up->occupied && up->cell.noFloor) << s;
        ASSERT_EQ((looks[{s, hole}]), "fl_no....") << s;
        // Storey 1 has no railing round its holes (nothing inside the mall
        // below them); storey 2 has, over storey 1's holes.
        const std::string beside = BlockLook(floor->blocks.BlockAt(hole - 1));
        EXPECT_EQ(beside, s == 1 ? "fl_unit...." : "fl_unit|...") << s;
    }
    const MapFileData before = Described();
    // Storey 1's hole is written as a floor inside the mall with no listed
    // texture (storey 2's, between railings, as a walled block); "-1" lines
    // are blocks covered by what stands below them, which the reader leaves.
    const MapBlockLine& line = before.storeys[1].blocks[hole];
    ASSERT_EQ(line.form, MapBlockLine::kValues);
    EXPECT_EQ(line.values[0], 1);
    EXPECT_EQ(line.values[1], -1);
    ASSERT_TRUE(files.WriteMapFile(0, u"hole.kxs")) << files.lastError;
    const std::string text = Slurp("hole.kxs");
    const std::string dat = Slurp("hole.dat");
    FreshGame();
    ASSERT_TRUE(files.LoadMapFile(0, u"hole.kxs")) << files.lastError;
    ASSERT_EQ(Map()->storeys.count, 3);
    ExpectSameStoreys(Described(), before);
    for (int32_t s = 0; s < 3; ++s) {
        MallFloor* floor = Map()->FindFloor(s);
        int32_t differing = 0;
        for (int32_t i = 0; i < 50 * 50; ++i) {
            MallBlock* block = floor->blocks.BlockAt(i);
            if ((BlockLook(block) != looks[{s, i}] || block->occupied != inside[{s, i}]) &&
                ++differing <= 5)
                ADD_FAILURE() << "storey " << s << " block " << i << ": " << looks[{s, i}]
                              << " inside " << inside[{s, i}] << " came back as "
                              << BlockLook(block) << " inside " << int(block->occupied);
        }
        EXPECT_EQ(differing, 0) << "storey " << s;
    }
    ASSERT_TRUE(files.WriteMapFile(0, u"hole2.kxs")) << files.lastError;
    EXPECT_EQ(Slurp("hole2.kxs"), text);
    EXPECT_EQ(Slurp("hole2.dat"), dat);
}

// Three storeys with walls, stairs, a shaft, an atrium opening the floors
// above, an entrance and land on the ground (bare and floored) and on
// storey 1: saved, cleared and loaded, every storey's blocks and objects come
// back as they were, in the same order.
TEST_F(MapRoundTrip, StoreysWithWallsStairsAndAShaftComeBackEqual) {
    Write("data/models/objects/objects.csv",
          "table,icon,name\n./data/access.csv,,Access\n"
          "./data/land.csv,./data/images/icons/land/cat_land.png,Land\n");
    Write("data/access.csv", "h\n./data/models/objects/access/entranceS.dff,5003,2,1,,5000,10,0,"
                             "Entrance\n");
    Write("data/land.csv", "h\n./data/models/objects/land/grass.dff,4600,1,1,,500,2,0,Grass\n");
    Write("data/models/spec/spec.csv", "table,icon,name\n./data/atriums.csv,,Atriums\n");
    Write("data/atriums.csv", "h\n./data/models/spec/atriums/atrium.dff,6500,3,3,,10000,20,0,"
                              "Atrium\n");
    game->LoadObjectCategories();
    game->LoadSpecialRoomCategories();
    ASSERT_NE(FindLandCategory(game), nullptr);
    auto* grass = static_cast<MallObject*>(game->FindObjectType("land/grass"));
    auto* entrance = static_cast<MallObject*>(game->FindObjectType("entranceS"));
    auto* atrium = static_cast<MallObject*>(game->FindSpecialType("atrium"));
    ASSERT_TRUE(grass && entrance && atrium);
    MallMap* map = Map();
    auto* category = static_cast<ObjectCategory*>(game->objectCategories->head);
    const auto record = [&](const char* line) {
        Tokenizer fields(line);
        auto* object = new MallObject(game, &fields, 0);
        object->BuildCells();
        category->objects->Insert(object);
        return object;
    };
    MallObject* stairs =
        record("./data/models/objects/stairs/stairs.dff,5000,2,4,,8000,5,1,Stairs");
    MallObject* shaft = record("./data/models/objects/stairs/shaft1.dff,5002,2,2,,12000,5,1,Lift");
    MallFloor* ground = map->GroundFloor();
    map->AddStorey(0);
    map->AddStorey(0);
    ASSERT_EQ(map->storeys.count, 3u);
    map->SetViewFloor(ground, 0, 0);
    Drag(1, 2, 2, 14, 14);
    for (int32_t s : {1, 2}) {
        map->SetViewFloor(map->FindFloor(s), 0, 0);
        Drag(1, 2, 2, 14, 14);
    }
    // Land on storey 1's floor.
    map->SetViewFloor(map->FindFloor(1), 0, 0);
    Place(grass, 3, 12);
    map->SetViewFloor(ground, 0, 0);
    Drag(2, 4, 3, 4, 8);
    Place(stairs, 6, 6);
    Place(shaft, 11, 11);
    Place(atrium, 8, 11);
    Place(entrance, 13, 3);
    // Land on the bare ground and on the ground's floor.
    Place(grass, 20, 20);
    Place(grass, 3, 13);
    ASSERT_EQ(ground->objects.count, 4u);
    ASSERT_EQ(map->liftCars.count, 1u);
    const MapFileData before = Described();
    // What the test is about is in the description.
    const auto count = [&](const MapFileData& data, size_t k, MapObjectKind kind) {
        int32_t n = 0;
        for (const MapObjectRecord& o : data.storeys[k].objects) n += o.kind == kind;
        return n;
    };
    ASSERT_EQ(before.storeys.size(), 3u);
    EXPECT_EQ(count(before, 0, MapObjectKind::kLand), 2);
    EXPECT_EQ(count(before, 1, MapObjectKind::kLand), 1);
    EXPECT_EQ(count(before, 2, MapObjectKind::kLand), 0);
    EXPECT_EQ(count(before, 2, MapObjectKind::kPlaced), 1); // the top shaft
    ASSERT_TRUE(files.WriteMapFile(0, u"storeys.kxs")) << files.lastError;
    map->Reset();
    ASSERT_TRUE(files.LoadMapFile(0, u"storeys.kxs")) << files.lastError;
    map = Map();
    EXPECT_EQ(map->storeys.count, 3u);
    EXPECT_EQ(map->liftCars.count, 1u);
    const MapFileData after = Described();
    ASSERT_EQ(after.storeys.size(), before.storeys.size());
    for (size_t k = 0; k < before.storeys.size(); ++k) {
        const MapStorey &a = after.storeys[k], &b = before.storeys[k];
        EXPECT_EQ(a.objects, b.objects) << k;
        ASSERT_EQ(a.blocks.size(), b.blocks.size());
        int32_t differing = 0;
        for (size_t i = 0; i < b.blocks.size(); ++i)
            if (!(a.blocks[i] == b.blocks[i]) && ++differing <= 5)
                ADD_FAILURE() << "storey " << k << " block " << i << ": " << Line(b.blocks[i])
                              << " came back as " << Line(a.blocks[i]);
        EXPECT_EQ(differing, 0) << "storey " << k;
    }
    game->placementPrototype = nullptr;
}

// Special rooms roof the storeys above them, the one that was there before
// the room and the one added after it: saved and loaded into another game,
// every block of every storey looks as it did and is written the same, and
// the scene's layer and effect lists end on the top storey.
TEST_F(MapRoundTrip, SpecialRoomRoofsOnTheStoreysAboveComeBack) {
    Write("data/models/spec/spec.csv", "table,icon,name\n./data/rooms.csv,,Rooms\n");
    Write("data/rooms.csv",
          "h\n./data/models/spec/rooms/food_court.dff,6040,3,3,,9000,15,2,5,5,5,5,"
          "5,5,5,5,Food Court\n"
          "./data/models/spec/rooms/arcade.dff,6100,3,3,,7000,10,1,8,8,2,1,3,"
          "6,2,5,Arcade\n");
    game->LoadSpecialRoomCategories();
    auto* court = static_cast<MallObject*>(game->FindSpecialType("food_court"));
    auto* arcade = static_cast<MallObject*>(game->FindSpecialType("arcade"));
    ASSERT_TRUE(court && arcade);
    MallMap* map = Map();
    MallFloor* ground = map->GroundFloor();
    Drag(1, 2, 2, 14, 14);
    // As the storey-up button adds a storey: its walls raised at once.
    const auto addStorey = [&] {
        map->AddStorey(0);
        map->EndFloorEdit(0, 0);
    };
    // One room under a storey that is already there, one before the next.
    addStorey();
    map->SetViewFloor(ground, 0, 0);
    Place(court, 5, 5);
    Place(arcade, 10, 10);
    // Storeys are added from the top storey.
    map->SetViewFloor(map->FindFloor(1), 0, 0);
    addStorey();
    // A room upstairs on a floor laid there, under the top storey.
    map->SetViewFloor(map->FindFloor(1), 0, 0);
    Drag(1, 20, 20, 30, 30);
    Place(court, 24, 24);
    map->SetViewFloor(map->FindFloor(2), 0, 0);
    ASSERT_EQ(map->storeys.count, 3u);
    ASSERT_EQ(ground->objects.count, 2u);
    ASSERT_EQ(map->FindFloor(1)->objects.count, 1u);
    map->SetViewFloor(map->FindFloor(2), 0, 0);
    const MapFileData before = Described();
    std::map<std::pair<int, int>, std::string> looks;
    for (int32_t s = 0; s < 3; ++s)
        for (int32_t i = 0; i < 50 * 50; ++i)
            looks[{s, i}] = BlockLook(map->FindFloor(s)->blocks.BlockAt(i));
    // The rooms' roofs are floored on both storeys above.
    for (int32_t s : {1, 2})
        for (int32_t i :
             {5 * 50 + 5, 6 * 50 + 6, 10 * 50 + 10, 11 * 50 + 12, 24 * 50 + 24, 25 * 50 + 26})
            if (s == 2 || i < 24 * 50) {
                EXPECT_EQ((looks[{s, i}].rfind("fl_unit", 0)), 0u) << s << " " << i;
            }
    ASSERT_TRUE(files.WriteMapFile(0, u"rooms.kxs")) << files.lastError;

    FreshGame();
    game->LoadSpecialRoomCategories();
    ASSERT_TRUE(files.LoadMapFile(0, u"rooms.kxs")) << files.lastError;
    map = Map();
    ASSERT_EQ(map->storeys.count, 3u);
    EXPECT_EQ(map->GroundFloor()->objects.count, 2u);
    EXPECT_EQ(map->FindFloor(1)->objects.count, 1u);
    for (int32_t s = 0; s < 3; ++s) {
        int32_t differing = 0;
        for (int32_t i = 0; i < 50 * 50; ++i) {
            const std::string look = BlockLook(map->FindFloor(s)->blocks.BlockAt(i));
            if (look != looks[{s, i}] && ++differing <= 5)
                ADD_FAILURE() << "storey " << s << " block " << i << ": " << looks[{s, i}]
                              << " came back as " << look;
        }
        EXPECT_EQ(differing, 0) << "storey " << s;
    }
    const MapFileData after = Described();
    ASSERT_EQ(after.storeys.size(), before.storeys.size());
    for (size_t k = 0; k < before.storeys.size(); ++k) {
        EXPECT_EQ(after.storeys[k].objects, before.storeys[k].objects) << k;
        int32_t differing = 0;
        for (size_t i = 0; i < before.storeys[k].blocks.size(); ++i)
            if (!(after.storeys[k].blocks[i] == before.storeys[k].blocks[i]) && ++differing <= 5)
                ADD_FAILURE() << "storey " << k << " block " << i << ": "
                              << Line(before.storeys[k].blocks[i]) << " written as "
                              << Line(after.storeys[k].blocks[i]);
        EXPECT_EQ(differing, 0) << "storey " << k;
    }
    // The top storey in view with its own layer and effect list.
    EXPECT_EQ(map->viewFloor, map->FindFloor(2));
    EXPECT_EQ(scene.current, static_cast<int32_t>(scene.layers.size()) - 1);
    EXPECT_EQ(scene.effects.CurrentIndex(), 2);
    EXPECT_EQ(scene.firstSelected, 2) << "the second pass and the floor edit start on the ground";
    game->placementPrototype = nullptr;
}

namespace {

// The people's type tables of a game, one small type of each kind, and the
// people of the scene's lists; both deleted before the game goes.
class PeopleTables {
public:
    PeopleTables(VornGame* game, FakeScene& scene) : game(game), scene(scene) {
        auto shopperLine = [](int type) {
            return "./none1.dff, 1, " + std::to_string(type) +
                   ", 50, 50, 10, 20, 10, 10, 500, 500, 10, 2, 1, 0, 0, 0, 0, 0";
        };
        game->shopperTypes = new ObjectList;
        Tokenizer shopper(shopperLine(0).c_str());
        game->shopperTypes->Insert(
            new Shopper(0, game, &shopper, 0, 0, 0, 1, nullptr, nullptr, nullptr, 0));
        game->celebrityTypes = new ObjectList;
        Tokenizer celebrity(shopperLine(3).c_str());
        game->celebrityTypes->Insert(
            new Celebrity(3, game, &celebrity, 0, 0, 0, 1, nullptr, nullptr, nullptr));
        game->maintTypes = new ObjectList;
        Tokenizer maint("none.dff,0,0,7,80,0,0,0,0,0,0,0,0,300,Worker");
        game->maintTypes->Insert(
            MaintStaff::CreateFromCsv(0, game, &maint, 0, nullptr, nullptr, nullptr));
        game->securityTypes = new ObjectList;
        Tokenizer guard("none.dff,0,0,5,9,0,0,0,0,0,0,250,Guard");
        game->securityTypes->Insert(
            SecurityStaff::CreateFromCsv(0, game, &guard, 0, nullptr, nullptr, nullptr));
        game->personnelTypes = new ObjectList;
        Tokenizer act("none.dff,0,0,5,0,0,0,0,0,0,40,Act");
        game->personnelTypes->Insert(
            PersonnelStaff::CreateFromCsv(0, game, &act, 0, nullptr, nullptr, nullptr));
        game->criminalTypes = new ObjectList;
        Tokenizer thief("none.dff,0,0,5,0,2,0,0");
        game->criminalTypes->Insert(new Criminal(0, game, &thief, 0, nullptr, nullptr, nullptr));
        people.game = game;
        game->mapPeople = &people;
    }
    ~PeopleTables() {
        for (ObjectList& list : scene.people) {
            while (ListedObject* o = list.head) {
                list.Remove(o);
                delete o;
            }
        }
        for (ObjectList** types :
             {&game->shopperTypes, &game->celebrityTypes, &game->maintTypes, &game->securityTypes,
              &game->personnelTypes, &game->criminalTypes}) {
            DeleteObjectList(*types);
            *types = nullptr;
        }
        game->mapPeople = nullptr;
    }
    // How many members each staff type has hired: maintenance, security, personnel.
    std::vector<int> Hired() const {
        std::vector<int> counts;
        for (ObjectList* types : {game->maintTypes, game->securityTypes, game->personnelTypes})
            counts.push_back(static_cast<StaffMember*>(types->head)->hiredCount);
        return counts;
    }

    VornGame* game;
    FakeScene& scene;
    MallMapPeople people{nullptr};
};

} // namespace

// Shoppers (one with a need at 0) on both storeys, a celebrity, a member of
// each staff kind put in place with the staff tool and a criminal: saved,
// loaded into a fresh game, the same person by person and the same bytes
// when saved again.
TEST_F(MapRoundTrip, PeopleComeBackPersonByPersonAndSaveToTheSameBytes) {
    MallFloor* ground = Map()->GroundFloor();
    Drag(1, 2, 2, 9, 9);
    Map()->AddStorey(0);
    MallFloor* upper = Map()->viewFloor;
    Drag(1, 2, 2, 3, 9);
    Map()->viewFloor = ground;
    auto tables = std::make_unique<PeopleTables>(game, scene);
    const float size = Map()->blockSize;
    auto stand = [&](auto* c, MallFloor* storey, int32_t block) {
        c->storey = storey;
        c->currentBlock = block;
        c->MoveTo(storey->BlockPosition(block, size));
    };
    // Shoppers: needs of their own, the first hungry no more, one upstairs.
    struct Visitor {
        bool celebrity;
        MallFloor* storey;
        int32_t block;
        int16_t hunger, cash, happiness;
        uint8_t purchases;
    };
    const Visitor visitors[] = {{false, ground, 3 * 50 + 4, 0, 120, 400, 2},
                                {false, upper, 2 * 50 + 8, 37, 0, 650, 0},
                                {true, ground, 8 * 50 + 8, 12, 900, 0, 3}};
    for (const Visitor& v : visitors) {
        Tokenizer line("./none1.dff, 1, 0, 50, 50, 10, 20, 10, 10, 500, 500, 10, 2, 1, 0, 0");
        Shopper* s = v.celebrity
                         ? new Celebrity(3, game, &line, 0, 1, 1, 0, nullptr, nullptr, nullptr)
                         : new Shopper(0, game, &line, 0, 1, 1, 0, nullptr, nullptr, nullptr, 0);
        stand(s, v.storey, v.block);
        s->StateMachine::SetState(kWandering);
        s->hunger = v.hunger;
        s->cash = v.cash;
        s->happiness = v.happiness;
        s->purchases = v.purchases;
        scene.people[v.celebrity ? WorldSceneService::kCelebrities : WorldSceneService::kShoppers]
            .Insert(s);
    }
    // As their arrivals would have counted them (the reader counts the lines).
    game->blocks.population.shoppersInMall = 3;
    // Staff: hired from the type and put down with the staff tool.
    game->month = 6;
    game->year = 2;
    int32_t category = 1;
    int32_t column = 3;
    for (ObjectList* types : {game->maintTypes, game->securityTypes, game->personnelTypes}) {
        StaffMember* member = static_cast<StaffMember*>(types->head)->Hire();
        ASSERT_NE(member, nullptr);
        stand(member, ground, 5 * 50 + column++);
        game->personBeingPlaced = member;
        game->placementWord = category++;
        Map()->SetToolMode(32);
        Map()->startBlock = Map()->endBlock = At(5, column - 1);
        Map()->cursorState = 2;
        Map()->PlacePiece(1, 0, 0);
        ASSERT_EQ(game->personBeingPlaced, nullptr);
    }
    const std::vector<int> hired = tables->Hired();
    ASSERT_EQ(hired, (std::vector<int>{1, 1, 1}));
    Tokenizer thiefLine("none.dff,0,0,5,0,2,0,0");
    auto* thief = new Criminal(0, game, &thiefLine, 1, nullptr, nullptr, nullptr);
    stand(thief, upper, 3 * 50 + 6);
    thief->crimesDone = 1;
    scene.people[WorldSceneService::kCriminals].Insert(thief);

    MapPeople before;
    tables->people.CollectPeople(before);
    ASSERT_EQ(before.shoppers.size(), 2u);
    ASSERT_EQ(before.celebrities.size(), 1u);
    ASSERT_EQ(before.maintenance.size() + before.security.size() + before.personnel.size(), 3u);
    ASSERT_EQ(before.criminals.size(), 1u);
    ASSERT_TRUE(files.WriteMapFile(0, u"people.kxs")) << files.lastError;
    const std::string text = Slurp("people.kxs");
    const std::string dat = Slurp("people.dat");

    tables.reset();
    FreshGame();
    tables = std::make_unique<PeopleTables>(game, scene);
    ASSERT_TRUE(files.LoadMapFile(0, u"people.kxs")) << files.lastError;
    MapPeople after;
    tables->people.CollectPeople(after);
    // Person by person: type, block, storey, needs and cash, purchases.
    auto same = [](const std::vector<ShopperRecord>& a, const std::vector<ShopperRecord>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i], b[i]) << i;
            EXPECT_EQ(a[i].state, b[i].state) << i;
        }
    };
    same(after.shoppers, before.shoppers);
    same(after.celebrities, before.celebrities);
    EXPECT_EQ(after.maintenance, before.maintenance);
    EXPECT_EQ(after.security, before.security);
    EXPECT_EQ(after.personnel, before.personnel);
    EXPECT_EQ(after.criminals, before.criminals);
    EXPECT_EQ(tables->Hired(), hired);
    // The need at 0 stays 0, the others too (not drawn again).
    auto* hungry = static_cast<Shopper*>(scene.people[WorldSceneService::kShoppers].tail);
    EXPECT_EQ(hungry->hunger, 0);
    EXPECT_EQ(hungry->storey, Map()->GroundFloor());
    auto* star = static_cast<Celebrity*>(scene.people[WorldSceneService::kCelebrities].head);
    EXPECT_EQ(star->happiness, 0);
    EXPECT_EQ(star->purchases, 3);
    auto* back = static_cast<Criminal*>(scene.people[WorldSceneService::kCriminals].head);
    EXPECT_EQ(back->storey, Map()->FindFloor(1));
    EXPECT_EQ(back->crimesDone, 1);

    ASSERT_TRUE(files.WriteMapFile(0, u"people_again.kxs")) << files.lastError;
    const std::string again = Slurp("people_again.kxs");
    const auto differs = std::mismatch(text.begin(), text.end(), again.begin(), again.end());
    EXPECT_TRUE(again == text) << "differs at " << differs.first - text.begin() << ": "
                               << text.substr(differs.first - text.begin(), 160) << "\n---\n"
                               << again.substr(differs.second - again.begin(), 160);
    EXPECT_TRUE(Slurp("people_again.dat") == dat);
}

namespace {

// The round trip's mall drawn straight down from above on the device, the
// storey surfaces wearing the generator's own pictures as the game finds
// them (PNG before BMP: the openings keep their clear alpha).
class HolePicture : public MapRoundTrip {
protected:
    static constexpr int kWidth = 64, kHeight = 48;

    void SetUp() override {
        MapRoundTrip::SetUp();
        if (HasFatalFailure()) return;
        // Each storey texture of the fixture's dictionary takes the raster
        // the game's own lookup reads from the generated folder.
        TexDictionary* files = TexDictionaryCreate();
        TexDictionarySetCurrent(files);
        ImageSetPath("./data/models/objects/textures/");
        for (const char* name : {"tarmak", "fl_no", "fl_unit", "wl_in", "wl_out", "rails"}) {
            Texture* read = TextureRead(name, nullptr);
            ASSERT_NE(read, nullptr) << name;
            Texture* kept = TexDictionaryFindNamedTexture(dictionary, name);
            ASSERT_NE(kept, nullptr) << name;
            Raster* raster = read->raster;
            read->raster = nullptr;
            TextureSetRaster(kept, raster);
        }
        TexDictionarySetCurrent(dictionary);
        TexDictionaryDestroy(files);
        light = LightCreate(LIGHT_AMBIENT);
        const float white[4] = {1, 1, 1, 1};
        LightSetColor(light, white);
        WorldAddLight(world, light);
        ASSERT_TRUE(view.Create(kWidth, kHeight, 200.0f));
        WorldAddCamera(world, view.camera);
    }
    void TearDown() override {
        if (view.camera) WorldRemoveCamera(world, view.camera);
        view.Destroy();
        if (light) {
            WorldRemoveLight(world, light);
            LightDestroy(light);
        }
        MapRoundTrip::TearDown();
    }
    // The mean colour of the 9 x 9 pixels in the middle of the frame, seen
    // straight down from 16 above `at`; the frame kept as frames/<name>.png.
    std::array<int, 3> MiddleColour(const Vector3& at, const std::string& name) {
        const Vector3 right{1, 0, 0}, eye{at.x, at.y + 16, at.z};
        FrameRotate(view.frame, &right, 90.0f, COMBINE_REPLACE);
        FrameTranslate(view.frame, &eye, COMBINE_POSTCONCAT);
        const RGBA black{0, 0, 0, 255};
        CameraClear(view.camera, &black, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(view.camera);
        WorldRender(world);
        TranslucencySorter::DrawSorted();
        CameraEndUpdate(view.camera);
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&w, &h);
        EXPECT_EQ(w, kWidth);
        std::filesystem::create_directories(FRAME_OUTPUT_DIR);
        WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/" + name + ".png").c_str(), pixels, w, h);
        std::array<int, 3> sum{};
        for (int y = kHeight / 2 - 4; y <= kHeight / 2 + 4; ++y)
            for (int x = kWidth / 2 - 4; x <= kWidth / 2 + 4; ++x)
                for (int c = 0; c < 3; ++c)
                    sum[size_t(c)] +=
                        int(pixels[size_t(y) * size_t(w) + size_t(x)] >> (16 - 8 * c) & 255);
        for (int& s : sum) s /= 81;
        return sum;
    }
    // The mean colour of the generated ground picture.
    static std::array<int, 3> GroundColour() {
        const mkdata::Canvas tarmak = mkdata::StoreySurface("tarmak");
        std::array<long, 3> sum{};
        for (int y = 0; y < tarmak.Height(); ++y)
            for (int x = 0; x < tarmak.Width(); ++x) {
                const mkdata::Colour p = tarmak.Get(x, y);
                sum[0] += p.r, sum[1] += p.g, sum[2] += p.b;
            }
        const long n = long(tarmak.Width()) * tarmak.Height();
        return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
    }

    Light* light = nullptr;
    TestCamera view;
};

} // namespace

// A patch of the ground storey's floor taken down under the storey above
// (before it was added, then after): the patch reads back as ground, its
// blocks wear the ground's picture, and through the opening above it the
// storey-1 view shows the ground's asphalt, neither the opening's own dark
// colour nor black; the same once the mall is saved and loaded again.
TEST_F(HolePicture, AGroundPatchTakenDownUnderAStoreyShowsGroundBeforeAndAfterLoading) {
    const std::array<int, 3> ground = GroundColour();
    for (bool storeyFirst : {false, true}) {
        SCOPED_TRACE(storeyFirst ? "storey added first" : "patch taken down first");
        if (storeyFirst) FreshGame();
        Drag(1, 2, 2, 12, 12);
        MallMap* map = Map();
        MallFloor* groundFloor = map->GroundFloor();
        auto takeDown = [&] {
            map->viewFloor = groundFloor;
            map->BeginFloorEdit(0);
            for (int32_t row = 6; row <= 8; ++row)
                for (int32_t column = 6; column <= 8; ++column)
                    map->ClearBlock(row * 50 + column, groundFloor);
            map->EndFloorEdit(0, 0);
        };
        if (!storeyFirst) takeDown();
        map->AddStorey(0);
        map->EndFloorEdit(0, 0);
        if (storeyFirst) takeDown();
        const Vector3 middle = *groundFloor->blocks.BlockAt(7 * 50 + 7)->GetPosition();
        auto check = [&](const std::string& when) {
            SCOPED_TRACE(when);
            MallFloor* below = Map()->GroundFloor();
            for (int32_t row = 6; row <= 8; ++row)
                for (int32_t column = 6; column <= 8; ++column) {
                    MallBlock* b = below->blocks.BlockAt(row * 50 + column);
                    EXPECT_EQ(b->occupied, 0);
                    EXPECT_STREQ(MaterialTextureName(b->floorMaterial), "tarmak");
                }
            Map()->SetViewFloor(Map()->FindFloor(1), 0, 0);
            const std::array<int, 3> seen =
                MiddleColour(middle, std::string("hole_") +
                                         (storeyFirst ? "storey_first_" : "patch_first_") + when);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen[size_t(c)], ground[size_t(c)], 10) << c;
        };
        check("built");
        ASSERT_TRUE(files.WriteMapFile(0, u"hole.kxs")) << files.lastError;
        FreshGame();
        ASSERT_TRUE(files.LoadMapFile(0, u"hole.kxs")) << files.lastError;
        ASSERT_EQ(Map()->storeys.count, 2);
        check("loaded");
    }
}
