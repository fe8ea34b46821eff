// The world scene: the objects file's rules, spawn points and their entry
// blocks, the people lists' update order and removal bookkeeping, and the
// storey effect lists.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/modelobject.h"
#include "app/framework/particles.h"
#include "app/framework/path.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "game/mall/mallblock.h"
#include "game/mall/services.h"
#include "game/people/traffic.h"
#include "game/people/worldscene.h"
#include "tests/game/people/world_fixture.h"
#include "tools/mkdata/modelkit.h"

namespace {

using Log = std::vector<std::string>;

// A person of any kind on a model without a clump; its update is logged.
class Member : public ModelObject, public CelebrityService, public StaffService {
public:
    // The log must outlive the member, because Update writes to it unchecked. The deletion counter
    // may be null, and then the destructor counts nothing.
    Member(VornGame* game, std::string tag_, Log* log_, int* deleted_ = nullptr)
        : ModelObject(game, nullptr), tag(std::move(tag_)), log(log_), deleted(deleted_) {}
    ~Member() override {
        if (deleted) ++*deleted;
    }
    void Update() override { log->push_back(tag); }
    int32_t FindPath(int16_t, int16_t) override { return 0; }
    StateMachineService* States() override { return nullptr; }
    int32_t StateWord() const override { return 0; }
    bool Removed() const override { return removed; }
    int32_t BlockIndex() const override { return 0; }
    // DestinationBlock, HireMonth and HireYear all hand out the same word16, so a write through
    // one shows in the others. A test that needs two of them apart must give them separate fields.
    int16_t& DestinationBlock() override { return word16; }
    MallFloor*& Storey() override { return storey; }
    // Replan, Activity and Active share the one word in the same way.
    int32_t& Replan() override { return word; }
    int32_t& Activity() override { return word; }
    MallObject*& Target() override { return target; }
    uint8_t TypeNumber() const override { return type; }
    Vector3 Position() const override { return {}; }
    void MoveTo(const Vector3&) override {}
    void AddToWorld() override {}
    void RemoveFromWorld() override {}
    void WriteRecord(FILE*) override {}
    void ReportPurchase() override {}
    void ReportSpending(uint16_t) override {}
    void RenderStarEffect() override {}
    void TakePost() override {}
    int32_t& Active() override { return word; }
    int16_t& HireMonth() override { return word16; }
    int16_t& HireYear() override { return word16; }
    const char* ModelName() const override { return "staff.dff"; }
    int32_t Kind() const override { return 0; }
    uint16_t Strength() const override { return 0; }
    uint16_t Appeal() const override { return 0; }
    uint16_t Range() const override { return 0; }
    void PickSeasonalCostume() override {}
    int32_t Wage() const override { return wage; }
    // Points at this object's own counter, so a test can tell which entry of the type list was
    // lowered.
    uint8_t* HiredCount() override { return &hired; }

    std::string tag;
    Log* log;
    int* deleted;
    bool removed = false;
    uint8_t type = 0;
    int32_t wage = 0;
    uint8_t hired = 0;
    int32_t word = 0;
    int16_t word16 = 0;
    MallFloor* storey = nullptr;
    MallObject* target = nullptr;
};

// A member whose sides lie at other offsets than a Member's.
struct Ballast {
    virtual ~Ballast() = default;
    double weight[5] = {};
};
// Ballast is the first base, so the Member part no longer sits where it does in a plain Member.
// Code that reached a person's side by a fixed offset would land in the weights.
class PaddedMember : public Ballast, public Member {
public:
    using Member::Member;
};

// A listed model that is no person: updated, never removed.
class Prop : public ModelObject {
public:
    Prop(VornGame* game, std::string tag_, Log* log_)
        : ModelObject(game, nullptr), tag(std::move(tag_)), log(log_) {}
    void Update() override { log->push_back(tag); }
    std::string tag;
    Log* log;
};

// Logs its tag when rendered and counts its deletion, so a test can read both the drawing order
// and the ownership. Without a counter it can also live on the stack.
class CountingEffect : public ParticleEffect {
public:
    CountingEffect(Log* log_, std::string tag_, int* deleted_ = nullptr)
        : log(log_), tag(std::move(tag_)), deleted(deleted_) {}
    ~CountingEffect() override {
        if (deleted) ++*deleted;
    }
    void Render() override { log->push_back(tag); }
    Log* log;
    std::string tag;
    int* deleted;
};

// Counts only the calls of RestoreView; ClampPosition answers 1 and leaves the vector as it was.
struct FakeCameraControl : CameraControlService {
    int32_t ClampPosition(Vector3*) override { return 1; }
    void Raise(Vector3*) override {}
    void Lower(Vector3*) override {}
    void TiltUp(float) override {}
    void TiltDown(float) override {}
    void RestoreView() override { ++restores; }
    int restores = 0;
};

// Relative paths land in the fixture's temporary folder. A failed ASSERT_NE returns from this
// helper only, so the calling test runs on with a recorded failure.
void WriteFile(const std::string& path, const mkdata::Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A one-quad model.
mkdata::Bytes SmallModel() {
    Material* paint = mkdata::TexturedMaterial(nullptr, {200, 100, 50, 255});
    mkdata::QuadMesh mesh;
    mesh.Quad({-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}, mkdata::kUp, 0);
    Clump* clump = ClumpCreate();
    Frame* root = mkdata::ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    mkdata::AddAtomic(clump, root, mesh.Build({paint}), ATOMIC_RENDER);
    // Gives up this function's hold on the material before the clump is written, which relies on
    // the geometry keeping its own.
    MaterialDestroy(paint);
    return mkdata::WriteClump(clump);
}

// Adds a scene, a camera and a shared log to the world fixture. SetUp leaves scene null, so a test
// calls MakeScene before it touches the scene or uses Add.
class WorldSceneTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        // A failed assertion in the base SetUp returns only from that function. Without this check
        // the next line could go through a null game.
        if (HasFatalFailure()) return;
        game->cameraControl = &camera;
    }
    void TearDown() override {
        if (game) {
            // The scene was built on the game, so it is deleted while the game still exists. The
            // game's pointers are cleared so that its own destruction finds no freed scene or map
            // and no camera of the fixture's. Deleting a null scene or map does nothing, so tests
            // without them pass through here too.
            game->worldScene = nullptr;
            delete scene;
            delete game->map;
            game->map = nullptr;
            game->cameraControl = nullptr;
        }
        WorldFixture::TearDown();
    }
    // A scene on a world file of the test folder (the file itself missing:
    // the world is an empty box).
    void MakeScene() {
        // Call it once per test: a second call would overwrite scene, and TearDown would delete
        // only the later one.
        scene = new WorldScene(game, "./background.bsp", nullptr);
        game->worldScene = scene;
    }
    // objects.dff with one marker atomic per named frame (an empty name
    // gives an atomic without user data), each frame at its position.
    struct Named {
        std::string name;
        Vector3 at;
        // Degrees about the up axis: the 30 given to "x car1" comes back as a spawn point heading
        // of 30.
        float turn = 0.0f;
    };
    void WriteObjects(const std::vector<Named>& frames) {
        Material* paint = mkdata::TexturedMaterial(nullptr, {250, 200, 60, 255});
        Clump* clump = ClumpCreate();
        Frame* root = mkdata::ChildFrame(nullptr, {0, 0, 0});
        ClumpSetFrame(clump, root);
        for (const Named& n : frames) {
            Frame* f = mkdata::ChildFrame(root, {0, 0, 0});
            // The rotation replaces the whole matrix, so it has to come before the translation,
            // which it would otherwise wipe out. Applied afterwards, the translation puts the
            // frame at n.at whatever the turn.
            FrameRotate(f, &mkdata::kUp, n.turn, COMBINE_REPLACE);
            FrameTranslate(f, &n.at, COMBINE_POSTCONCAT);
            if (!n.name.empty()) mkdata::NameFrame(f, n.name);
            mkdata::QuadMesh mesh;
            mesh.Quad({-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}, mkdata::kUp, 0);
            mkdata::AddAtomic(clump, f, mesh.Build({paint}), ATOMIC_RENDER);
        }
        MaterialDestroy(paint);
        WriteFile("objects.dff", mkdata::WriteClump(clump));
    }
    // The names of objects.dff's atomics in the clump's atomic order.
    static std::vector<std::string> AtomicOrder() {
        std::vector<std::string> names;
        // Reads the file back because the loaded clump may list its atomics in another order than
        // they were added. A file that fails to load gives an empty list.
        Clump* clump = LoadClumpFile("objects.dff");
        if (!clump) return names;
        ClumpForAllAtomics(
            clump,
            [](Atomic* a, void* out) {
                // The lambda captures nothing, so it can serve as a plain callback, and the vector
                // travels through the void pointer. A missing name is turned into an empty string,
                // as a std::string can't be built from null.
                const char* n = FrameUserDataName(a);
                static_cast<std::vector<std::string>*>(out)->push_back(n ? n : "");
                return a;
            },
            &names);
        ClumpDestroy(clump);
        return names;
    }
    // The cast is unchecked and holds only while scene->objects contains nothing but spawn points;
    // scenery is read from CurrentLayer() instead. The result is a snapshot in list order and goes
    // stale once points are dropped.
    std::vector<SpawnPoint*> SpawnPoints() const {
        std::vector<SpawnPoint*> points;
        for (ListedObject* o = scene->objects->head; o; o = o->next)
            points.push_back(static_cast<SpawnPoint*>(o));
        return points;
    }
    // The list takes the member over: after a pass that removes it, the returned pointer is dead.
    // Insert puts a new entry ahead of the earlier ones, so the last one added is updated first.
    Member* Add(WorldSceneService::PersonList list, const std::string& tag) {
        auto* m = new Member(game, tag, &log, &deleted);
        scene->People(list)->Insert(m);
        return m;
    }

    FakeCameraControl camera;
    WorldScene* scene = nullptr;
    // Members hold raw pointers to log and deleted. Both fields live on past TearDown, so members
    // deleted along with the scene can still write the counter.
    Log log;
    int deleted = 0;
};

// Names with two keywords show the precedence: "base smoke" becomes a base point and no effect,
// "train1 bus1" a train and no bus. "nothing to see" and the unnamed atomic must add nothing to
// the counts checked below.
TEST_F(WorldSceneTest, ObjectRulesDecideByTheFirstMatchingName) {
    // Both sky files exist, so the choice between them can't come from one failing to load.
    WriteFile("sky_a_skybox.dff", SmallModel());
    WriteFile("sky_b_skybox.dff", SmallModel());
    // WriteFile doesn't create folders, so this one must exist first.
    std::filesystem::create_directories("data");
    WriteFile("data/post.dff", SmallModel());
    WriteObjects({
        {"base", {0, 0, 0}},
        {"base smoke", {0, 4.02f, 0}},
        {"x car1", {10, 0, 5}, 30.0f},
        {"train1 bus1", {20, 0, 5}},
        {"foot1.spl", {30, 0, 5}},
        {"bus1.spl", {40, 0, 5}},
        {"sky_a_skybox.dff", {0, 0, 0}},
        {"sky_b_skybox.dff", {0, 0, 0}},
        {"smoke", {50, 1, -50}},
        {"./data/post.dff", {60, 0, 0}},
        {"./data/post.dff", {70, 0, 0}},
        {"nothing to see", {0, 0, 0}},
        {"", {0, 0, 0}},
    });
    MakeScene();
    // Has to be set before LoadObjects, which adds it to base points and scenery. The base at (0,
    // 0, 0) becomes (1, 0, 2), and the posts at x 60 and 70 land at 61 and 71 with z 2. Spawn
    // points keep their file positions.
    scene->cameraStart = {1, 0, 2};
    scene->LoadObjects();

    // Base points: in order, with the offset, 50 x 50.
    Vector3 at{};
    int16_t rows = 0, columns = 0;
    ASSERT_TRUE(scene->BasePoint(0, &at, &rows, &columns));
    EXPECT_EQ(at.x, 1.0f);
    EXPECT_EQ(at.z, 2.0f);
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(columns, 50);
    // The size outputs may be null. With two base points, index 2 is the first that must be
    // refused.
    ASSERT_TRUE(scene->BasePoint(1, &at, nullptr, nullptr));
    EXPECT_FLOAT_EQ(at.y, 4.02f);
    EXPECT_FALSE(scene->BasePoint(2, nullptr, nullptr, nullptr));

    // Spawn points at the head of the object list, without the offset.
    struct Want {
        float x;
        uint16_t kind;
    };
    const Want wants[] = {
        {10, kTransportCar}, {20, kTransportTrain}, {30, kTransportFoot}, {40, kTransportBus}};
    ASSERT_EQ(scene->SpawnPointCount(), 4);
    for (const Want& w : wants) {
        // Looked up by x because the order in the list isn't part of the test. The values are
        // small whole numbers, so comparing floats exactly works.
        SpawnPoint* found = nullptr;
        for (SpawnPoint* p : SpawnPoints())
            if (p->position.x == w.x) found = p;
        ASSERT_NE(found, nullptr) << w.x;
        EXPECT_EQ(found->kind, w.kind) << w.x;
        EXPECT_EQ(found->position.z, 5.0f);
        ASSERT_NE(found->route, nullptr);
        ASSERT_NE(found->storedRoutes, nullptr);
        EXPECT_EQ(found->storedRoutes->count, 0);
        // Only the car frame was turned. Its angle has been through a rotation matrix and a file,
        // hence the tolerance.
        if (w.x == 10) {
            EXPECT_NEAR(found->heading, 30.0f, 1e-3f);
        }
    }

    // One sky: the first skybox frame in the clump's order.
    std::string firstSky;
    for (const std::string& n : AtomicOrder())
        if (firstSky.empty() && n.find("skybox") != std::string::npos) firstSky = n;
    ASSERT_NE(scene->skyModel, nullptr);
    EXPECT_EQ(std::string(scene->skyModel->name), firstSky);

    // The smoke frame alone made an effect ("base smoke" is a base point).
    EXPECT_EQ(scene->sceneEffects.size(), 1u);

    // Two scenery models from one file, in the current layer, at p.
    std::vector<ModelObject*> scenery;
    for (ListedObject* o = scene->CurrentLayer()->head; o; o = o->next)
        scenery.push_back(static_cast<ModelObject*>(o));
    ASSERT_EQ(scenery.size(), 2u);
    // Each model needs a clump of its own, since the two stand at different places.
    EXPECT_NE(scenery[0]->clump, scenery[1]->clump);
    for (ModelObject* m : scenery) {
        EXPECT_STREQ(m->name, "./data/post.dff");
        EXPECT_EQ(m->GetPosition()->z, 2.0f);
        EXPECT_TRUE(m->GetPosition()->x == 61.0f || m->GetPosition()->x == 71.0f);
        EXPECT_EQ(m->inWorld, 1);
    }
}

TEST_F(WorldSceneTest, AMissingObjectsFileLeavesTheSurroundingsEmpty) {
    MakeScene();
    scene->LoadObjects();
    EXPECT_EQ(scene->SpawnPointCount(), 0);
    EXPECT_EQ(scene->skyModel, nullptr);
    EXPECT_FALSE(scene->BasePoint(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(scene->traffic->vehicleCount, 0);
    EXPECT_EQ(scene->traffic->visible, 1);
    // No spawn point to pick.
    EXPECT_EQ(scene->PickSpawnPoint(0), nullptr);
    // The pick is draw % count, so an empty list has to be caught before the division, whatever
    // the draw.
    EXPECT_EQ(scene->PickSpawnPoint(7), nullptr);
    EXPECT_EQ(scene->FirstSpawnPointOfKind(kTransportBus), nullptr);
}

TEST_F(WorldSceneTest, SpawnPointsEnterAtTheBlockUnderTheirRoutesEnd) {
    MakeScene();
    game->map = new MallMap(game, 0);
    // The floor sets the bounds: with 50 x 50 blocks the last index is 49 * 50 + 49 = 2499.
    game->map->AddFloor(new MallFloor(game, 0, 50, 50));
    struct Case {
        Vector3 end;
        int32_t block; // -1: dropped
    };
    // Blocks are 4 units wide and centred on multiples of 4: the row is x / 4 and the column -z /
    // 4, both to the nearest whole number, and the index is row * 50 + column. So (101.9, -8)
    // gives row 25, column 2, block 1252. An x of -1.9 still rounds to row 0, while -2.1 gives -1
    // and 198.1 gives 50, both off the floor.
    const Case cases[] = {
        {{100, 0, 0}, 25 * 50},         {{101.9f, 0, -8}, 25 * 50 + 2}, {{0, 0, 0}, 0},
        {{196, 0, -196}, 49 * 50 + 49}, {{-1.9f, 0, 1.9f}, 0},          {{-2.1f, 0, 0}, -1},
        {{100, 0, 2.1f}, -1},           {{198.1f, 0, -10}, -1},         {{100, 0, -198.1f}, -1},
    };
    for (const Case& c : cases) {
        auto* point = new SpawnPoint;
        point->route = new Path;
        // The first three points are the same in every case and lie off the floor, so only a
        // lookup at the route's last point can give the expected blocks.
        const Vector3 points[4] = {{-50, 0, 40}, {-20, 0, 30}, {0, 0, 20}, c.end};
        ASSERT_TRUE(point->route->CreateFromPoints(points, 4));
        // The position doubles as the key by which the test recognises the point after placing.
        point->position = c.end;
        scene->objects->Insert(point);
    }
    scene->PlaceSpawnPoints();
    // Collected only after the placing, so the search below doesn't touch pointers to dropped
    // points.
    std::vector<SpawnPoint*> left = SpawnPoints();
    int kept = 0;
    for (const Case& c : cases) {
        SpawnPoint* found = nullptr;
        for (SpawnPoint* p : left)
            if (p->position.x == c.end.x && p->position.z == c.end.z) found = p;
        if (c.block < 0) {
            EXPECT_EQ(found, nullptr) << c.end.x << ", " << c.end.z;
            continue;
        }
        ++kept;
        ASSERT_NE(found, nullptr) << c.end.x << ", " << c.end.z;
        EXPECT_EQ(found->entryBlock, c.block) << c.end.x << ", " << c.end.z;
    }
    EXPECT_EQ(scene->SpawnPointCount(), kept);
    // The pick walks the list by draw % count.
    EXPECT_EQ(scene->PickSpawnPoint(kept + 1), left[1]);
}

TEST_F(WorldSceneTest, PeopleUpdateInListOrderOnceAMillisecondGathered) {
    MakeScene();
    using L = WorldSceneService;
    // The lists are filled in the reverse of the expected order, criminals first, so the order of
    // creation can't produce the right log by chance.
    Add(L::kCriminals, "criminal");
    Add(L::kSecurity, "guard");
    Add(L::kPersonnel, "costume");
    Add(L::kMaintenance, "cleaner");
    Add(L::kCelebrities, "star");
    Add(L::kShoppers, "shopper old");
    Add(L::kShoppers, "shopper new");
    // Two frames gather 0.8 ms, which is under the threshold and updates nobody; the third brings
    // it to 1.2 ms.
    game->frameTime = 0.0004f;
    scene->Update();
    scene->Update();
    EXPECT_TRUE(log.empty());
    scene->Update(); // 1.2 ms gathered
    const Log want = {"shopper new", "shopper old", "star",    "cleaner",
                      "costume",     "guard",       "criminal"};
    EXPECT_EQ(log, want);
    // Expected at exactly 0: the 0.2 ms beyond the threshold is not carried over.
    EXPECT_EQ(scene->trafficTimer, 0.0f);
    // A person that set its flag is removed in that pass and never updated.
    log.clear();
    // Ten milliseconds a frame, so from here on each Update makes a full pass.
    game->frameTime = 0.01f;
    Member* leaving = Add(L::kShoppers, "leaving");
    leaving->removed = true;
    game->blocks.population.shoppersInMall = 3;
    scene->Update();
    EXPECT_EQ(log, want);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(scene->shoppers->count, 2);
    // The entry must have left the list as well as been deleted; otherwise this second pass would
    // reach a dead object.
    scene->Update();
    EXPECT_EQ(deleted, 1);
}

// One list holding objects of several classes: each is updated or removed
// through its own class's sides.
TEST_F(WorldSceneTest, PeopleOfSeveralClassesInOneListUpdateAndLeave) {
    MakeScene();
    ObjectList* shoppers = scene->People(WorldSceneService::kShoppers);
    auto* padded = new PaddedMember(game, "padded", &log, &deleted);
    auto* prop = new Prop(game, "prop", &log);
    shoppers->Insert(padded);
    Add(WorldSceneService::kShoppers, "member");
    shoppers->Insert(prop);
    auto* second = new PaddedMember(game, "second padded", &log, &deleted);
    shoppers->Insert(second);
    game->frameTime = 0.01f;
    scene->Update();
    EXPECT_EQ(log, (Log{"second padded", "prop", "member", "padded"}));
    log.clear();
    // Four entries are listed, the prop among them. Only the padded member leaves, so the list and
    // the shopper count both go from 4 to 3.
    game->blocks.population.shoppersInMall = 4;
    padded->removed = true;
    scene->Update();
    EXPECT_EQ(log, (Log{"second padded", "prop", "member"}));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(shoppers->count, 3);
    EXPECT_EQ(game->blocks.population.shoppersInMall, 3);
}

TEST_F(WorldSceneTest, RemovalSettlesCountsAndSelections) {
    MakeScene();
    using L = WorldSceneService;
    // Two maintenance types; both share a model file, only type 2's count
    // is lowered for a type-2 member.
    game->maintTypes = new ObjectList;
    auto* typeTwo = new Member(game, "type 2", &log);
    typeTwo->type = 2;
    typeTwo->hired = 3;
    auto* typeOne = new Member(game, "type 1", &log);
    typeOne->type = 1;
    typeOne->hired = 3;
    game->maintTypes->Insert(typeTwo);
    // Inserted last, type 1 stands at the head of the list. Both entries answer "staff.dff", so a
    // search by model name would stop here and lower the wrong count; the type number has to
    // decide.
    game->maintTypes->Insert(typeOne);

    struct Case {
        const char* what;
        WorldSceneService::PersonList list;
        uint8_t type;
        int32_t wage;
        // Expected values after the pass, starting from 10 shoppers, a staff contribution of 10, a
        // crime percentage of 20 and 3 hired of each type.
        int shoppers, rating, crime, hiredOne, hiredTwo;
    };
    // Each row moves at most one counter. Shoppers and celebrities both lower the shopper count,
    // and the entertainer's wage of 59 takes 2 off the staff contribution. The type 3 guard's 250
    // adds 2 to crime, while type 5 in the same list with the same wage changes nothing.
    const Case cases[] = {
        {"shopper", L::kShoppers, 0, 0, 9, 10, 20, 3, 3},
        {"celebrity", L::kCelebrities, 0, 0, 9, 10, 20, 3, 3},
        {"entertainer wage 59", L::kPersonnel, 1, 59, 10, 8, 20, 3, 3},
        {"guard type 3 wage 250", L::kSecurity, 3, 250, 10, 10, 22, 3, 3},
        {"pest control wage 250", L::kSecurity, 5, 250, 10, 10, 20, 3, 3},
        {"maintenance type 2", L::kMaintenance, 2, 400, 10, 10, 20, 3, 2},
        {"criminal", L::kCriminals, 0, 0, 10, 10, 20, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for every row, so that no row depends on the ones before it.
        game->blocks.population.shoppersInMall = 10;
        game->blocks.rating.staffContribution = 10;
        game->blocks.level.crimePercent = 20;
        typeOne->hired = typeTwo->hired = 3;
        Member* m = Add(c.list, c.what);
        m->type = c.type;
        m->wage = c.wage;
        m->removed = true;
        const int before = deleted;
        // The fixture's frame time of 0.1 s is far above a millisecond, so a single Update makes
        // the pass.
        scene->Update();
        EXPECT_EQ(deleted, before + 1);
        EXPECT_EQ(game->blocks.population.shoppersInMall, c.shoppers);
        EXPECT_EQ(game->blocks.rating.staffContribution, c.rating);
        EXPECT_EQ(game->blocks.level.crimePercent, c.crime);
        EXPECT_EQ(typeOne->hired, c.hiredOne);
        EXPECT_EQ(typeTwo->hired, c.hiredTwo);
        EXPECT_EQ(scene->People(c.list)->count, 0);
    }
    // No member was updated in the pass that removed it, and the entries of maintTypes aren't
    // updated by the scene either.
    EXPECT_TRUE(log.empty());

    // The selected, followed shopper: selection cleared, view restored.
    Member* selected = Add(L::kShoppers, "selected");
    game->selectedShopper = selected;
    game->cameraFollow = 1;
    selected->removed = true;
    scene->Update();
    // Left as it was, the selection would point at a deleted shopper.
    EXPECT_EQ(game->selectedShopper, nullptr);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(camera.restores, 1);
    // An unselected one leaves the camera alone.
    Member* kept = Add(L::kShoppers, "kept");
    Member* other = Add(L::kShoppers, "other");
    game->selectedShopper = kept;
    game->cameraFollow = 1;
    other->removed = true;
    scene->Update();
    EXPECT_EQ(game->selectedShopper, kept);
    EXPECT_EQ(game->cameraFollow, 1);
    EXPECT_EQ(camera.restores, 1);
    // A selected staff member of any staff list is cleared.
    Member* guard = Add(L::kSecurity, "guard");
    game->selectedStaff = guard;
    // The camera follows nobody now, so clearing the selection must not restore the view: the
    // count stays at the 1 from the shopper.
    game->cameraFollow = 0;
    guard->removed = true;
    scene->Update();
    EXPECT_EQ(game->selectedStaff, nullptr);
    EXPECT_EQ(camera.restores, 1);
    // "kept" is still listed and goes with the scene, which TearDown deletes before the game.
    game->selectedShopper = nullptr;
    DeleteObjectList(game->maintTypes);
    // Cleared so that the game, which is deleted later, doesn't hold a freed list.
    game->maintTypes = nullptr;
}

TEST_F(WorldSceneTest, WaterShowsOnTheStoreyInViewAndBelow) {
    MakeScene();
    int removedEffects = 0;
    // Each new list becomes the current one, so after three the index is 2.
    for (int s = 0; s < 3; ++s) scene->AddFloorObjectList();
    EXPECT_EQ(scene->storeyEffects.CurrentIndex(), 2);
    scene->SelectGroundFloorObjects();
    for (int s = 0; s < 3; ++s) {
        ASSERT_TRUE(scene->storeyEffects.Append(
            new CountingEffect(&log, "water " + std::to_string(s), &removedEffects)));
        // After the last append this step has no storey above to go to and must stay at 2; only
        // then does the single step down reach storey 1.
        scene->StepFloorObjects(1);
    }
    scene->StepFloorObjects(0); // storey 1 in view
    EXPECT_EQ(scene->storeyEffects.CurrentIndex(), 1);
    scene->RenderEffects();
    // The storey in view is drawn first, then the one below; "water 2" lies above and is left out.
    EXPECT_EQ(log, (Log{"water 1", "water 0"}));

    // An effect in no list is not deleted; a listed one is, with every entry.
    CountingEffect stranger(&log, "stranger");
    scene->RemoveWaterEffect(&stranger);
    EXPECT_EQ(removedEffects, 0);
    auto* twice = new CountingEffect(&log, "twice", &removedEffects);
    scene->storeyEffects.Append(twice);
    // Listed twice on purpose: the removal must take out both entries but delete the object once,
    // leaving only "water 1" on this storey.
    scene->storeyEffects.Append(twice);
    scene->RemoveWaterEffect(twice);
    EXPECT_EQ(removedEffects, 1);
    EXPECT_EQ(scene->storeyEffects.At(1).size(), 1u);

    // A new water effect joins the storey in view and moves as its last.
    auto* water = static_cast<ParticleEffect*>(scene->AddWaterEffect(nullptr));
    ASSERT_EQ(scene->storeyEffects.At(1).back(), water);
    Vector3 to{3, 4, 5};
    scene->SetEffectPosition(&to);
    // Has to happen inside the test: the effects hold a pointer to the local removedEffects, which
    // is gone by the time TearDown deletes the scene.
    scene->ClearFloorObjects();
    // The effect from AddWaterEffect carries no counter, so the total is 4.
    EXPECT_EQ(removedEffects, 1 + 3); // "twice", then the three storeys' own
    EXPECT_EQ(scene->storeyEffects.Count(), 0);
}

} // namespace
