// Picking under the mouse on the offscreen device in a one-storey mall of
// 8 x 8 blocks, the cell rule of a floor triangle, and the block highlights
// of the building tools.
#include <set>
#include <utility>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/world/worldobj.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tools/mkdata/modelkit.h"

namespace {

constexpr int16_t kSide = 8;

TEST(FloorTriangleCell, CornerVertexRoundingAndTheOuterRing) {
    struct Case {
        Vector3 v[3];
        bool inside;
        float cx, cz;
    };
    const Case cases[] = {
        // Vertex 0 left of vertex 1: its own corner.
        {{{12, 0, -12}, {16, 0, -12}, {16, 0, -16}}, true, 3, -3},
        // Vertex 0 not left of 1, vertex 2 left of 0.
        {{{16, 0, -16}, {12, 0, -16}, {12, 0, -12}}, true, 3, -3},
        // Neither: vertex 1 left of vertex 2.
        {{{16, 0, -8}, {12, 0, -8}, {16, 0, -4}}, true, 3, -2},
        // Within 0.1 counts as level: vertex 0 stays.
        {{{8.05f, 0, -8}, {8, 0, -12}, {8.06f, 0, -4}}, true, 2, -2},
        // Halves round away from zero: 5.9 / 10.5 -> 6 / 11 -> (1.5, -2.75).
        {{{5.9f, 0, -10.5f}, {9, 0, -10}, {9, 0, -14}}, true, 1.5f, -2.75f},
        // The outer ring and beyond are refused.
        {{{0, 0, -8}, {4, 0, -8}, {4, 0, -12}}, false, 0, -2},
        {{{28, 0, -8}, {32, 0, -8}, {32, 0, -12}}, false, 7, -2},
        {{{8, 0, 0}, {12, 0, 0}, {12, 0, -4}}, false, 2, 0},
        {{{8, 0, -28}, {12, 0, -28}, {12, 0, -32}}, false, 2, -7},
    };
    for (const Case& c : cases) {
        float cx = -99, cz = -99;
        EXPECT_EQ(FloorTriangleCell(c.v, 4.0f, kSide, kSide, &cx, &cz), c.inside)
            << c.v[0].x << "," << c.v[0].z;
        EXPECT_FLOAT_EQ(cx, c.cx);
        EXPECT_FLOAT_EQ(cz, c.cz);
    }
}

class Scene : public play::FakeScene {
public:
    explicit Scene(World* w) : FakeScene(nullptr), world(w) {}
    World* EngineWorld() const override { return world; }
    World* world;
};

class PickTest : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        scene = new Scene(world);
        game->worldScene = scene;
        map = game->map;
        // The fixture's map is built without storeys or models: the pick needs
        // its cursor model.
        if (!map->selectModel) {
            map->selectModel =
                new MallBlock(game, "./data/models/objects/select.dff", nullptr, game->ViewWorld());
            map->selectModel->ClearAtomicFlags(ATOMIC_COLLISION_TEST,
                                               map->selectModel->GetFirstAtomic());
        }
        floor = new MallFloor(game, 0, kSide, kSide);
        map->AddFloor(floor);
        // The storey's floor mesh: a quad per block centred on (col x 4, -row x 4).
        Material* ground = mkdata::TexturedMaterial("tarmak");
        mkdata::QuadMesh mesh;
        for (int col = 0; col < kSide; ++col) {
            for (int row = 0; row < kSide; ++row) {
                const float x = float(col) * 4, z = -float(row) * 4;
                mesh.Quad({x - 2, 0, z + 2}, {x + 2, 0, z + 2}, {x + 2, 0, z - 2},
                          {x - 2, 0, z - 2}, mkdata::kUp, 0);
            }
        }
        base = ClumpCreate();
        Frame* root = mkdata::ChildFrame(nullptr, {0, 0, 0});
        ClumpSetFrame(base, root);
        mkdata::NameFrame(root, "base");
        mkdata::AddAtomic(base, root, mesh.Build({ground}), ATOMIC_COLLISION_TEST | ATOMIC_RENDER);
        MaterialDestroy(ground);
        WorldAddClump(world, base);

        Camera* camera = game->ScreenCamera();
        ASSERT_NE(camera, nullptr);
        CameraSetNearClipPlane(camera, 0.5f);
        CameraSetFarClipPlane(camera, 300.0f);
        // The pick scales the mouse by the camera's raster.
        if (!camera->colourRaster) {
            raster = RasterCreate(64, 48, 0, RASTER_TYPE_CAMERA);
            camera->colourRaster = raster;
        }
        game->mouseX = 32;
        game->mouseY = 24;
    }
    void TearDown() override {
        for (ModelObject* m : models) delete m;
        WorldRemoveClump(world, base);
        ClumpDestroy(base);
        if (raster) {
            game->ScreenCamera()->colourRaster = nullptr;
            RasterDestroy(raster);
        }
        game->worldScene = nullptr;
        delete scene;
        MallFixture::TearDown();
    }

    // A model from the generator's files standing on the world.
    ModelObject* Place(const char* file, Vector3 at, bool prototype = false) {
        auto* model = new MallBlock(game, file);
        // Placed pieces own their clumps; prototypes are owned by no one.
        model->RegisterAsClumpOwner(prototype ? nullptr : model);
        model->world = world;
        model->Translate(&at, 0);
        model->AddToWorld();
        models.push_back(model);
        return model;
    }
    // Looks straight down from above the world point and picks.
    void PickAt(float x, float z) {
        Camera* camera = game->ScreenCamera();
        Frame* frame = CameraGetFrame(camera);
        const Vector3 right{1, 0, 0};
        const Vector3 up{0, 50, 0};
        FrameSetIdentity(frame);
        FrameRotate(frame, &right, 90.0f, 0);
        FrameTranslate(frame, &up, 2);
        Vector3 move{x, 0, z};
        FrameTranslate(frame, &move, 2);
        CameraSync(camera);
        map->PickUnderMouse();
    }

    Scene* scene = nullptr;
    MallMap* map = nullptr;
    MallFloor* floor = nullptr;
    Clump* base = nullptr;
    Raster* raster = nullptr;
    std::vector<ModelObject*> models;
};

TEST_F(PickTest, AnObjectIsPickedWhileTheCursorNamesTheFloorBlockUnderIt) {
    ModelObject* object = Place("./data/models/objects/floor.dff", {12, 0, -12});
    // Another storey's plate above it and a prototype beside it are passed over.
    Place("./data/models/objects/floor.dff", {12, StoreyHeightOf(1), -12});
    Place("./data/models/objects/floor.dff", {20, 0, -12}, true);

    PickAt(13, -13);
    EXPECT_EQ(map->pickedObject, object);
    ASSERT_EQ(map->cursorBlock, map->selectModel);
    EXPECT_EQ(map->cursorBlock->cell.index, kSide * 3 + 3);
    EXPECT_EQ(map->CursorGridBlock(), floor->blocks.BlockAt(kSide * 3 + 3));
    EXPECT_FLOAT_EQ(map->cursorBlock->GetPosition()->x, 12.0f);
    EXPECT_FLOAT_EQ(map->cursorBlock->GetPosition()->z, -12.0f);
    // The object's hit point, shifted by half a block.
    EXPECT_NEAR(map->pickPoint.x, 15.0f, 1e-3);
    EXPECT_NEAR(map->pickPoint.y, 0.01f, 1e-3);
    EXPECT_NEAR(map->pickPoint.z, -15.0f, 1e-3);

    PickAt(21, -13);
    EXPECT_EQ(map->pickedObject, nullptr);
    ASSERT_NE(map->cursorBlock, nullptr);
    EXPECT_EQ(map->cursorBlock->cell.index, kSide * 5 + 3);
    EXPECT_NEAR(map->pickPoint.x, 23.0f, 1e-3);
    EXPECT_NEAR(map->pickPoint.y, 0.0f, 1e-3);

    // The outer ring.
    PickAt(1, -13);
    EXPECT_EQ(map->cursorBlock, nullptr);
    // A held button freezes the pick unless the floor or wall tool is on.
    game->leftButton = 1;
    map->toolMode = 16;
    PickAt(13, -13);
    EXPECT_EQ(map->cursorBlock, nullptr);
    map->toolMode = 2;
    PickAt(13, -13);
    EXPECT_EQ(map->pickedObject, object);
}

TEST_F(PickTest, ABlockShowingTheDefaultWallIsDropped) {
    const MallBlock* northWall = nullptr;
    for (ListedObject* o = game->blockTypes->tail; o && !northWall; o = o->prev) {
        if (static_cast<MallBlock*>(o)->cell.flags == 2) northWall = static_cast<MallBlock*>(o);
    }
    ASSERT_NE(northWall, nullptr);
    ASSERT_NE(northWall->wallMaterials[0], nullptr);
    auto* block = static_cast<MallBlock*>(Place("./data/models/objects/floor.dff", {12, 0, -12}));
    ASSERT_EQ(block->kind, ModelObject::kBlock);
    PickAt(13, -13);
    EXPECT_EQ(map->pickedObject, block);
    // The materials are the block type's, not owned by the block.
    block->wallMaterials[5] = northWall->wallMaterials[0];
    PickAt(13, -13);
    EXPECT_EQ(map->pickedObject, nullptr);
    EXPECT_NE(map->cursorBlock, nullptr);
    block->wallMaterials[5] = nullptr;
}

class HighlightTest : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        floor = new MallFloor(game, 0, kSide, kSide);
        game->map->AddFloor(floor);
        for (uint32_t i = 0; i < floor->blocks.count; ++i)
            floor->blocks.blocks[i]->highlight =
                new ModelObject(game, "./data/models/objects/select.dff");
    }
    // The lit blocks as (column, row) = (index / side, index mod side).
    std::set<std::pair<int, int>> Lit() const {
        std::set<std::pair<int, int>> lit;
        for (uint32_t i = 0; i < floor->blocks.count; ++i) {
            if (floor->blocks.blocks[i]->cell.highlighted)
                lit.insert({int(i) / kSide, int(i) % kSide});
        }
        return lit;
    }
    RGBA HighlightColour(int index) {
        Material* m = FirstMaterial(floor->blocks.blocks[index]->highlight);
        return m ? m->color : RGBA{};
    }
    MallFloor* floor = nullptr;
};

TEST_F(HighlightTest, WallToolLightsOnlyItsPathAndClearRestoresTheKeyColour) {
    MallMap* map = game->map;
    map->toolMode = 2;
    auto* piece = new MallBlock(game, static_cast<const char*>(nullptr));
    map->piece = piece;
    map->cursorColour = {255, 255, 0, 200};
    const int from = 0, to = 3 * kSide + 2;
    using Lights = std::set<std::pair<int, int>>;
    struct Case {
        int32_t walls;
        int kind;
        Lights lit;
    };
    const Case cases[] = {
        {block_bits::kEast, 1, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {block_bits::kNorth, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}}},
    };
    for (const Case& c : cases) {
        piece->cell.flags = c.walls;
        map->HighlightRange(from, to);
        EXPECT_EQ(map->wallLineKind, c.kind);
        EXPECT_EQ(Lit(), c.lit);
        EXPECT_EQ(map->startBlock, floor->blocks.BlockAt(from));
        EXPECT_EQ(map->endBlock, floor->blocks.BlockAt(to));
        const RGBA lit = HighlightColour(from);
        EXPECT_EQ(lit.red, 255);
        EXPECT_EQ(lit.green, 255);
        EXPECT_EQ(lit.alpha, 200);
        map->ClearHighlight(from, to);
        EXPECT_TRUE(Lit().empty());
    }
    // Other tools light the whole rectangle; a single block clears alone.
    map->toolMode = 1;
    map->HighlightRange(from, to);
    EXPECT_EQ(Lit().size(), 12u);
    map->ClearHighlight(from, -1);
    EXPECT_EQ(Lit().size(), 11u);
    const RGBA back = HighlightColour(from);
    EXPECT_EQ(back.red, 0);
    EXPECT_EQ(back.green, 255);
    EXPECT_EQ(back.blue, 0);
    EXPECT_EQ(back.alpha, 128);
    // From the end back to the start: the same rectangle.
    map->ClearHighlight(to, from);
    EXPECT_TRUE(Lit().empty());
    map->piece = nullptr;
    delete piece;
}

} // namespace
