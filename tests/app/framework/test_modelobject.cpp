// Models from files, table lines and clones: where they go in the scene, the
// name conventions of their atomics, lookups, colours and age.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/scene.h"
#include "app/framework/tokenizer.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/textur.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "tests/app/framework/model_settings.h"
#include "tests/engine/src/fake_driver.h"

namespace {

// Records the water effects that models ask for and give back, in place of creating real ones.
class WaterScene final : public Scene {
public:
    void* AddWaterEffect(Vector3* at) override {
        // The position is copied, so it can be checked after the caller's vector is gone.
        waterAt.push_back(*at);
        // The address of the list serves as the effect handle: not null, and easy to recognise
        // when the model stores it or hands it back.
        return &waterAt;
    }
    void RemoveWaterEffect(void* effect) override { removed.push_back(effect); }
    std::vector<Vector3> waterAt;
    std::vector<void*> removed;
};

// Gives the models a time scale, calendar and scene that the test sets directly, and keeps the
// user data names they forward.
class Game final : public GameBase {
public:
    float ModelTimeScale() const override { return scale; }
    int32_t CalendarMonths() const override { return months; }
    Scene* ModelScene() const override { return scene; }
    void OnUserDataName(const char* name, Atomic* atomic) override {
        forwarded.emplace_back(name, atomic);
    }
    std::vector<std::pair<std::string, Atomic*>> forwarded;
    // Not 1, so that a scroll step which left out the time scale would give a different result.
    float scale = 2.0f;
    int32_t months = 0;
    Scene* scene = nullptr;
};

// Runs on a fake driver, so no window or device is needed. Models are written as real files by
// Write and loaded back through ModelObject.
class Models : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0));
        // The plugins are attached between EngineInit and EngineOpen. The tests depend on two of
        // them directly: user data carries the atomic names, and the clump owner plugin backs
        // SetClumpOwner and GetClumpOwner.
        ASSERT_TRUE(WorldAttach());
        ASSERT_TRUE(AnimPluginAttach());
        ASSERT_TRUE(HAnimPluginAttach());
        ASSERT_TRUE(UserDataPluginAttach());
        ASSERT_TRUE(RegisterClumpOwnerPlugin());
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        // Tests run in parallel processes: a folder of each test's own.
        dir = std::filesystem::path(::testing::TempDir()) /
              (std::string("models_") +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // Created only once the engine has started, and deleted in TearDown before it stops.
        scene = new WaterScene;
        game.scene = scene;
        // The game keeps a pointer to the fixture's settings, so changing settings.details in a
        // test takes effect on models that already exist.
        game.settings = &settings;
    }
    // Models declared in a test body are destroyed before this runs, so they can still leave the
    // scene and free their clumps in a running engine.
    void TearDown() override {
        delete scene;
        EngineStop();
        EngineClose();
        EngineTerm();
        std::filesystem::remove_all(dir);
    }

    // A model file: one atomic per frame name (nullptr: no user data), each
    // with a textured two-vertex geometry of material colour `colour`.
    std::string Write(const std::string& relative, const std::vector<const char*>& frames,
                      RGBA colour = {10, 20, 30, 255}) {
        const std::filesystem::path file = dir / relative;
        std::filesystem::create_directories(file.parent_path());
        Clump* clump = ClumpCreate();
        Frame* root = FrameCreate();
        ClumpSetFrame(clump, root);
        // The frames stand at x = 0, 1, 2 and so on, all at y = 1, so a position tells which frame
        // it came from.
        float x = 0;
        for (const char* frameName : frames) {
            Frame* frame = FrameCreate();
            const Vector3 at{x, 1, 0};
            x += 1;
            FrameTranslate(frame, &at, 0);
            FrameAddChild(root, frame);
            // A null name leaves the frame without any user data array, which is not the same as
            // an array holding an empty string.
            if (frameName) {
                const int32_t index = UserDataFrameAddArray(frame, "name", USERDATA_STRING, 1);
                // The length includes the terminator, so the copy is a complete string. The array
                // element takes it as a pointer cast to an integer.
                const size_t n = std::strlen(frameName) + 1;
                auto* copy = static_cast<char*>(EngineMalloc(n));
                std::memcpy(copy, frameName, n);
                UserDataArraySetElement(UserDataFrameGetArray(frame, index), 0,
                                        reinterpret_cast<uintptr_t>(copy));
            }
            // Three vertices and one triangle, the least that gives the geometry a material to
            // recolour and texture coordinates to scroll.
            Geometry* g = GeometryCreate(3, 1, GEOMETRY_HAS_POSITIONS | GEOMETRY_ONE_TEXCOORD_SET);
            Material* m = MaterialCreate();
            m->color = colour;
            g->triangles[0] = Triangle{{0, 1, 2}, 0};
            GeometrySetTriangleMaterial(g, &g->triangles[0], m);
            // Drops the reference from MaterialCreate; the geometry keeps its own. GeometryDestroy
            // below does the same once the atomic holds the geometry.
            MaterialDestroy(m);
            // Every v starts at 0.5, the value from which the scroll test measures.
            for (int v = 0; v < 3; ++v) g->texCoords[0][v] = {0.0f, 0.5f};
            GeometryUnlock(g);
            Atomic* a = AtomicCreate();
            AtomicSetGeometry(a, g, 0);
            AtomicSetFrame(a, frame);
            ClumpAddAtomic(clump, a);
            GeometryDestroy(g);
        }
        Stream* out = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, file.c_str());
        EXPECT_NE(out, nullptr);
        EXPECT_NE(ClumpStreamWrite(clump, out), nullptr);
        // Closed before the path is returned, so the file is complete when a model opens it.
        StreamClose(out, nullptr);
        ClumpDestroy(clump);
        return file.string();
    }

    // Compares clumps, because the scene's tree list holds records of its own and not the model
    // objects. The cast relies on that list containing nothing but TreeRecords.
    static bool InTreeList(Scene* s, const ModelObject& m) {
        for (ListedObject* n = s->treeList->head; n; n = n->next)
            if (static_cast<TreeRecord*>(n)->clump == m.clump) return true;
        return false;
    }

    std::filesystem::path dir;
    ModelSettings settings;
    Game game;
    WaterScene* scene = nullptr;
};

// The path of the file and the details setting decide together whether the clump joins the tree
// list, the world or neither.
TEST_F(Models, NameRulesDecideWhereTheClumpGoes) {
    struct Case {
        const char* file;
        int32_t details;
        bool tree;
        bool world;
    };
    // Columns are file, details setting, expected in the tree list, expected in the world. With
    // details on, a trees folder leads to the tree list and the other files to the world. With
    // details off, the vehicle and the files under a details folder go nowhere.
    const Case cases[] = {
        {"models/trees/tree1.dff", 1, true, false},    {"details/trees/x.dff", 1, true, false},
        {"details/trees/x.dff", 0, false, false},      {"models/vehicle.dff", 0, false, false},
        {"models/vehicle.dff", 1, false, true},        {"models/street_lamp.dff", 1, false, true},
        {"models/details/bench.dff", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " details " + std::to_string(c.details));
        settings.details = c.details;
        ModelObject model(&game, Write(c.file, {"body"}).c_str());
        ASSERT_NE(model.clump, nullptr);
        // The model knows its world from construction on, even if AddToWorld later leaves it out.
        EXPECT_EQ(model.world, scene->world);
        model.AddToWorld();
        model.AddToWorld(); // a second call adds nothing
        EXPECT_EQ(InTreeList(scene, model), c.tree);
        // The count shows what InTreeList cannot: a second AddToWorld that listed the same clump
        // twice.
        EXPECT_EQ(scene->treeList->count, c.tree ? 1 : 0);
        EXPECT_EQ(ClumpGetWorld(model.clump) == scene->world, c.world);
        // inWorld covers the world only; a model in the tree list still has 0 here.
        EXPECT_EQ(model.inWorld, c.world ? 1 : 0);
        // One call has to undo either route, and must do no harm to a model that was never added.
        model.RemoveFromWorld();
        EXPECT_EQ(scene->treeList->count, 0);
        EXPECT_EQ(ClumpGetWorld(model.clump), nullptr);
        EXPECT_EQ(model.inWorld, 0);
    }
    // A vehicle hidden while details are off joins once they are on.
    settings.details = 0;
    ModelObject car(&game, Write("models/vehicle2.dff", {"body"}).c_str());
    car.AddToWorld();
    // The refusal is silent and not remembered. The rules are applied again on each AddToWorld, so
    // the same object joins once the setting has changed.
    EXPECT_EQ(ClumpGetWorld(car.clump), nullptr);
    settings.details = 1;
    car.AddToWorld();
    EXPECT_EQ(ClumpGetWorld(car.clump), scene->world);
    // Destroying a model in the world takes it out first.
}

TEST_F(Models, RotateClonesAndMissingFiles) {
    const std::string file = Write("models/shop.dff", {"a"});
    Vector3 at{1, 2, 3};
    // The last argument is the starting position, checked below through GetPosition.
    ModelObject source(&game, file.c_str(), nullptr, nullptr, &at);
    ASSERT_NE(source.clump, nullptr);
    EXPECT_STREQ(source.name, file.c_str());
    EXPECT_FLOAT_EQ(source.GetPosition()->y, 2.0f);
    const Vector3 up{0, 1, 0};
    source.Rotate(&up, 30, 0);
    // A last argument of 1 adds to the present rotation, so 30 and 15 give 45; replacing it would
    // leave 15.
    source.Rotate(&up, 15, 1);
    EXPECT_FLOAT_EQ(source.rotation[1], 45.0f);

    int owner = 0;
    // Any address will do as owner. It is set before cloning to show that both the tag and the
    // transform carry over to the copy.
    SetClumpOwner(source.clump, &owner);
    // With 1 the clone gets geometry of its own; with 0 it shares the source's, as the address
    // checks below show.
    ModelObject* deep = new ModelObject(&source, 1);
    ModelObject* shallow = new ModelObject(&source, 0);
    EXPECT_EQ(deep->owner, &game);
    EXPECT_FLOAT_EQ(deep->rotation[1], 45.0f);
    EXPECT_FLOAT_EQ(deep->position.z, 3.0f);
    EXPECT_EQ(GetClumpOwner(deep->clump), &owner);
    Geometry* sourceGeometry = AtomicGetGeometry(source.GetFirstAtomic());
    EXPECT_EQ(AtomicGetGeometry(shallow->GetFirstAtomic()), sourceGeometry);
    EXPECT_NE(AtomicGetGeometry(deep->GetFirstAtomic()), sourceGeometry);
    // The shallow clone goes first, while the source whose geometry it shares is still there.
    delete shallow;
    // The source goes; the deep clone keeps its own geometry.
    source.Destroy();
    EXPECT_EQ(source.clump, nullptr);
    // Reads the clone's geometry after the source has gone, which works only because the deep copy
    // does not depend on it.
    EXPECT_EQ(AtomicGetGeometry(deep->GetFirstAtomic())->triangleCount, 1);
    delete deep;

    // A file that cannot be read leaves a model with a null clump. Each call below must then do
    // nothing, and the lookups must return null.
    ModelObject missing(&game, (dir / "nothing.dff").c_str());
    EXPECT_EQ(missing.clump, nullptr);
    missing.Translate(&at, 0);
    missing.Rotate(&up, 10, 0);
    missing.AddToWorld();
    missing.RemoveFromWorld();
    missing.Update();
    EXPECT_EQ(missing.GetFirstAtomic(), nullptr);
    EXPECT_EQ(missing.FindAtomicByName(""), nullptr);

    // A table prototype: the first field is the model; name only loads nothing.
    const std::string line = file + ",12,rest";
    Tokenizer cursor(line.c_str());
    ModelObject prototype(&game, &cursor, 0);
    EXPECT_NE(prototype.clump, nullptr);
    // The first cursor has already been read past the file name, so a new one starts the line
    // again.
    Tokenizer nameCursor(line.c_str());
    ModelObject named(&game, &nameCursor, 1);
    EXPECT_EQ(named.clump, nullptr);
    // With name only, the model still records which file it stands for, although no clump is
    // loaded.
    EXPECT_STREQ(named.name, file.c_str());
}

// Covers the atomic names that a model reacts to while it is loading: those that scroll their
// texture and those that place water.
TEST_F(Models, ScrollAndWaterConventions) {
    ModelObject model(
        &game, Write("models/pool.dff", {"UVscroll", "water_UV", "water", "water", "x"}).c_str());
    ASSERT_NE(model.clump, nullptr);
    // "UVscroll" and "water_UV" scroll; the plain "water" atomics and "x" do not.
    EXPECT_EQ(model.uvScrollRecords->count, 2);
    // Two atomics are called "water", but the model asks for one effect only, at the first of
    // them.
    ASSERT_EQ(scene->waterAt.size(), 1u);
    // The first "water" frame sits at x = 2, y = 1.
    EXPECT_FLOAT_EQ(scene->waterAt[0].x, 2.0f);
    EXPECT_FLOAT_EQ(scene->waterAt[0].y, 1.0f);
    EXPECT_EQ(model.waterEffect, &scene->waterAt);

    // Each visible frame scrolls v by speed x time scale.
    EXPECT_EQ(model.clump->visibilityCallback, &ModelObject::AnimateClumpCallback);
    // The visibility callback receives just the clump, so the model has to be reachable through
    // the clump's owner.
    EXPECT_EQ(GetClumpOwner(model.clump), &model);
    // Called by hand in place of a rendered frame, so exactly one scroll step is made.
    ModelObject::AnimateClumpCallback(model.clump, nullptr);
    Atomic* scrolled = model.FindAtomicByName("water_UV");
    Atomic* still = model.FindAtomicByName("x");
    // One step adds 0.01 times the time scale of 2 to the starting 0.5, giving 0.52. The atomic
    // "x" shows that other geometry is left alone.
    EXPECT_FLOAT_EQ(AtomicGetGeometry(scrolled)->texCoords[0][0].v, 0.52f);
    EXPECT_FLOAT_EQ(AtomicGetGeometry(still)->texCoords[0][0].v, 0.5f);
    model.Destroy();
    // Destroy gives the effect back to the scene once and clears the handle.
    ASSERT_EQ(scene->removed.size(), 1u);
    EXPECT_EQ(model.waterEffect, nullptr);

    // A table prototype makes no water effect.
    const std::string line = Write("models/pool2.dff", {"water"}) + ",1";
    Tokenizer cursor(line.c_str());
    ModelObject prototype(&game, &cursor, 0);
    EXPECT_EQ(prototype.waterEffect, nullptr);
    // Still the one effect of the first model: the prototype asked the scene for nothing.
    EXPECT_EQ(scene->waterAt.size(), 1u);
}

TEST_F(Models, AtomicLookupsAndRemoval) {
    ModelObject model(&game, Write("models/sign.dff", {"sign", nullptr, "sign", "board"}).c_str());
    ASSERT_NE(model.clump, nullptr);
    // An empty name finds the atomic whose frame has no user data at all, as the array count of 0
    // confirms.
    Atomic* unnamed = model.FindAtomicByName("");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(UserDataFrameCountArrays(AtomicGetFrame(unnamed)), 0);
    // The part may lie anywhere in the name, so "oar" finds "board". The plain lookup needs the
    // whole name, so "boar" finds nothing.
    EXPECT_EQ(model.FindAtomicByNamePart("oar"), model.FindAtomicByName("board"));
    EXPECT_EQ(model.FindAtomicByName("boar"), nullptr);
    EXPECT_NE(model.GetFirstAtomic(), model.GetLastAtomic());
    model.RemoveAtomicsByName("sign");
    // Both "sign" atomics go in one call, leaving the unnamed one and "board" of the original
    // four.
    EXPECT_EQ(ClumpGetAtomicCount(model.clump), 2);
    EXPECT_EQ(model.FindAtomicByName("sign"), nullptr);

    Atomic* board = model.FindAtomicByName("board");
    // Changes only the atomic passed in. Setting the flag again next, together with a second one,
    // shows that several flags can go in one call.
    model.ClearAtomicFlags(ATOMIC_RENDER, board);
    EXPECT_EQ(board->object.object.flags & ATOMIC_RENDER, 0);
    model.SetAtomicFlags(ATOMIC_RENDER | ATOMIC_COLLISION_TEST, board);
    EXPECT_EQ(board->object.object.flags & (ATOMIC_RENDER | ATOMIC_COLLISION_TEST),
              ATOMIC_RENDER | ATOMIC_COLLISION_TEST);
}

TEST_F(Models, ColourKeysAndAge) {
    ModelObject model(&game, Write("models/shirt.dff", {"a", "b"}, {10, 20, 30, 255}).c_str());
    // Reads the colour afresh on every call, since ApplyColourKeys changes the material in place.
    auto colour = [&] {
        return AtomicGetGeometry(model.GetFirstAtomic())->materials.materials[0]->color;
    };
    struct Case {
        const char* name;
        std::vector<RGBA> keys, values;
        int8_t count;
        RGBA start, expected;
    };
    // A key matches on red, green and blue only, while the value replaces alpha as well. In "later
    // key wins" both keys match the start colour and the second value stays. A count of -1 needs
    // no keys and recolours every material; 0 changes nothing.
    const Case cases[] = {
        {"count 0", {{10, 20, 30, 0}}, {{1, 1, 1, 1}}, 0, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"alpha ignored", {{10, 20, 30, 0}}, {{1, 2, 3, 4}}, 1, {10, 20, 30, 255}, {1, 2, 3, 4}},
        {"later key wins",
         {{10, 20, 30, 9}, {10, 20, 30, 8}},
         {{5, 5, 5, 5}, {6, 6, 6, 6}},
         2,
         {10, 20, 30, 255},
         {6, 6, 6, 6}},
        {"no match", {{99, 20, 30, 0}}, {{1, 2, 3, 4}}, 1, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"every material", {}, {{7, 8, 9, 10}}, -1, {10, 20, 30, 255}, {7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use one model, so both materials are reset first; otherwise a case would start
        // from the colours of the one before.
        for (Atomic* a : {model.GetFirstAtomic(), model.GetLastAtomic()})
            AtomicGetGeometry(a)->materials.materials[0]->color = c.start;
        std::vector<RGBA> keys = c.keys, values = c.values;
        ColourKeyTable table{keys.empty() ? nullptr : keys.data(), values.data(), c.count};
        model.ApplyColourKeys(&table);
        keys.assign(keys.size(), RGBA{0, 0, 0, 0}); // the model keeps its own copy
        const RGBA got = colour();
        EXPECT_EQ(got.red, c.expected.red);
        EXPECT_EQ(got.green, c.expected.green);
        EXPECT_EQ(got.blue, c.expected.blue);
        EXPECT_EQ(got.alpha, c.expected.alpha);
        EXPECT_EQ(model.colourKeys.count, c.count);
        // The model must hold its own array of values, because the caller's vector ends with this
        // pass of the loop.
        EXPECT_NE(model.colourKeys.values, values.data());
        // Without this flag the geometry would be drawn without its material colour. It is
        // expected in every case, even where no colour changes.
        EXPECT_TRUE(AtomicGetGeometry(model.GetFirstAtomic())->format &
                    GEOMETRY_MODULATE_MATERIAL_COLOR);
    }

    EXPECT_FLOAT_EQ(model.GetAgeYears(), 0.0f);
    model.creationMonth = 3;
    model.creationYear = 1;
    // Age is the calendar less the creation date, in years: (27 - (3 + 12 * 1)) / 12 = 1. Six
    // months later it is 18 / 12 = 1.5.
    game.months = 3 + 12 * 2;
    EXPECT_FLOAT_EQ(model.GetAgeYears(), 1.0f);
    game.months = 9 + 12 * 2;
    EXPECT_FLOAT_EQ(model.GetAgeYears(), 1.5f);
}

TEST_F(Models, ForwardUserDataNamesSkipsUnnamedAtomics) {
    ModelObject model(&game, Write("models/shop.dff", {"advert_a", nullptr, "door"}).c_str());
    ASSERT_NE(model.clump, nullptr);
    // Drops anything forwarded while the model was being loaded, so the count covers the explicit
    // call alone.
    game.forwarded.clear();
    model.ForwardUserDataNames();
    ASSERT_EQ(game.forwarded.size(), 2u);
    std::vector<std::string> names;
    for (const auto& [name, atomic] : game.forwarded) {
        names.push_back(name);
        EXPECT_EQ(model.FindAtomicByName(name.c_str()), atomic);
    }
    // Sorted so that the test does not depend on the order in which the atomics are visited.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"advert_a", "door"}));
}

// A texture `name` (none for nullptr) on the single material of `atomic`.
Texture* Dress(Atomic* atomic, const char* name) {
    // Write gives every atomic a geometry of its own with a single material, so dressing one
    // atomic does not affect the others.
    Material* m = AtomicGetGeometry(atomic)->materials.materials[0];
    if (!name) return nullptr;
    Texture* t = TextureCreate(nullptr);
    TextureSetName(t, name);
    MaterialSetTexture(m, t);
    TextureDestroy(t); // the material holds it
    return t;
}

// The match may be exact or partial, and the search may cover all atomics or just one.
TEST_F(Models, FindMaterialByTextureKeepsTheLastAtomicsMatch) {
    ModelObject model(&game, Write("models/walls.dff", {"a", "b", "c"}).c_str());
    ASSERT_EQ(ClumpGetAtomicCount(model.clump), 3);
    Atomic* a = model.FindAtomicByName("a");
    Atomic* b = model.FindAtomicByName("b");
    Atomic* c = model.FindAtomicByName("c");
    Dress(a, "wall_red");
    Dress(b, nullptr);
    Dress(c, "wall_blue");
    auto material = [](Atomic* at) { return AtomicGetGeometry(at)->materials.materials[0]; };
    struct Case {
        const char* name;
        Atomic* atomic;
        int32_t exact;
        Material* expected;
    };
    // Without an atomic the whole clump is searched and a later match replaces an earlier one, so
    // "wall" gives the material of c. Naming an atomic limits the search to it. An empty partial
    // name matches any texture, but not the untextured material of b; a null name matches nothing.
    const Case cases[] = {
        {"wall_red", nullptr, 1, material(a)},
        {"wall", nullptr, 0, material(c)},
        {"", nullptr, 0, material(c)},
        {"wall", a, 0, material(a)},
        {"wall", nullptr, 1, nullptr},
        {"blue", a, 0, nullptr},
        {"", b, 0, nullptr},
        {"nothing", nullptr, 0, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(null)");
        EXPECT_EQ(model.FindMaterialByTexture(k.name, k.atomic, k.exact), k.expected);
    }
}

} // namespace
