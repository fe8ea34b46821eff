// Picking under the mouse on the offscreen device in a one-storey mall of
// 8 x 8 blocks, the cell rule of a floor triangle, and the block highlights
// of the building tools.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "app/framework/scene.h"
#include "engine/plugin/collis/collision.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/pick/pick.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "engine/world/world.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "game/mall/buildtools.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/support/png_write.h"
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

// A person's parts hang on bone frames above the frame it stands on: the
// storey is told by the clump's own frame, not by the part's.
TEST_F(PickTest, AModelWhosePartsHangAboveItsFrameIsPickedOnItsStoreyOnly) {
    auto raise = [](ModelObject* model) {
        Atomic* part = model->GetFirstAtomic();
        ASSERT_NE(part, nullptr);
        AtomicSetFrame(part, mkdata::ChildFrame(ClumpGetFrame(model->clump), {0, 1, 0}));
    };
    ModelObject* person = Place("./data/models/objects/floor.dff", {12, 0, -12});
    raise(person);
    ModelObject* upstairs = Place("./data/models/objects/floor.dff", {20, StoreyHeightOf(1), -12});
    raise(upstairs);

    PickAt(13, -13);
    EXPECT_EQ(map->pickedObject, person);
    EXPECT_NEAR(map->pickPoint.y, 1.01f, 1e-3);
    PickAt(21, -13);
    EXPECT_EQ(map->pickedObject, nullptr);
    ASSERT_NE(map->cursorBlock, nullptr);
    EXPECT_EQ(map->cursorBlock->cell.index, kSide * 5 + 3);
}

// A person's part hung on a frame of its own above the clump's frame.
Frame* RaisePart(ModelObject* model, float height) {
    Atomic* part = model->GetFirstAtomic();
    if (!part) return nullptr;
    Frame* frame = mkdata::ChildFrame(ClumpGetFrame(model->clump), {0, height, 0});
    AtomicSetFrame(part, frame);
    return frame;
}

// The mouse and the camera stay still while a person walks into the line
// under the cursor, along it and out of it again (its frames moved, not
// synced): each pick follows it.
TEST_F(PickTest, APersonWalkingUnderAStillMouseIsPickedWhileInTheLine) {
    ModelObject* person = Place("./data/models/objects/floor.dff", {20, 0, -20});
    Frame* part = RaisePart(person, 0.0f);
    ASSERT_NE(part, nullptr);
    PickAt(13, -13);
    EXPECT_EQ(map->pickedObject, nullptr);
    ASSERT_EQ(map->cursorBlock, map->selectModel);
    EXPECT_EQ(map->cursorBlock->cell.index, kSide * 3 + 3);
    EXPECT_NEAR(map->pickPoint.y, 0.0f, 1e-3);

    // Into the line.
    Vector3 at{12, 0, -12};
    person->Translate(&at, 0);
    map->PickUnderMouse();
    EXPECT_EQ(map->pickedObject, person);
    EXPECT_NEAR(map->pickPoint.x, 15.0f, 1e-3);
    EXPECT_NEAR(map->pickPoint.y, 0.01f, 1e-3);
    EXPECT_EQ(map->cursorBlock->cell.index, kSide * 3 + 3);
    // Along it: its part rises towards the camera.
    const Vector3 up{0, 1.5f, 0};
    FrameTranslate(part, &up, COMBINE_REPLACE);
    map->PickUnderMouse();
    EXPECT_EQ(map->pickedObject, person);
    EXPECT_NEAR(map->pickPoint.y, 1.51f, 1e-3);
    // Out of it.
    at = {4, 0, -12};
    person->Translate(&at, 0);
    map->PickUnderMouse();
    EXPECT_EQ(map->pickedObject, nullptr);
    EXPECT_NEAR(map->pickPoint.y, 0.0f, 1e-3);
    EXPECT_EQ(map->cursorBlock->cell.index, kSide * 3 + 3);
    // And back, one storey up: not on the storey in view.
    at = {12, StoreyHeightOf(1), -12};
    person->Translate(&at, 0);
    map->PickUnderMouse();
    EXPECT_EQ(map->pickedObject, nullptr);
}

// Several people under the cursor: the nearest to the camera is picked,
// wherever it comes in the walk, and the next nearest once it leaves.
TEST_F(PickTest, TheNearestOfSeveralPeopleUnderTheCursorIsPicked) {
    const Vector3 under{12, 0, -12}, away{20, 0, -20};
    ModelObject* middle = Place("./data/models/objects/floor.dff", under);
    ModelObject* top = Place("./data/models/objects/floor.dff", under);
    ModelObject* bottom = Place("./data/models/objects/floor.dff", under);
    RaisePart(middle, 1.0f);
    RaisePart(top, 2.0f);
    RaisePart(bottom, 0.5f);
    PickAt(13, -13);
    EXPECT_EQ(map->pickedObject, top);
    EXPECT_NEAR(map->pickPoint.y, 2.01f, 1e-3);
    // Each step moves one person, picks again and names who is picked, at
    // what height.
    const struct {
        ModelObject* moved;
        const Vector3* to;
        ModelObject* picked;
        float y;
    } steps[] = {
        {top, &away, middle, 1.01f},
        {middle, &away, bottom, 0.51f},
        {top, &under, top, 2.01f},
    };
    for (const auto& step : steps) {
        step.moved->Translate(step.to, 0);
        map->PickUnderMouse();
        EXPECT_EQ(map->pickedObject, step.picked);
        EXPECT_NEAR(map->pickPoint.y, step.y, 1e-3);
    }
    // The cursor names the floor block under them all along.
    ASSERT_NE(map->cursorBlock, nullptr);
    EXPECT_EQ(map->cursorBlock->cell.index, kSide * 3 + 3);
}

// Two storey floors under the cursor that name different blocks: the cursor
// goes to the block of the one the walk meets last, as each floor met
// names the cursor's block anew.
TEST_F(PickTest, TheCursorStandsOnTheBlockOfTheLastFloorTheWalkMeets) {
    // One quad over blocks 2 to 5 each way: its corners name other blocks
    // than the block quads do.
    Material* ground = mkdata::TexturedMaterial("tarmak");
    mkdata::QuadMesh mesh;
    mesh.Quad({6, 0, -6}, {22, 0, -6}, {22, 0, -22}, {6, 0, -22}, mkdata::kUp, 0);
    Clump* big = ClumpCreate();
    Frame* root = mkdata::ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(big, root);
    mkdata::NameFrame(root, "base");
    mkdata::AddAtomic(big, root, mesh.Build({ground}), ATOMIC_COLLISION_TEST | ATOMIC_RENDER);
    MaterialDestroy(ground);

    struct Named {
        int32_t index;
        Vector3 at;
    };
    auto named = [&] {
        EXPECT_EQ(map->cursorBlock, map->selectModel);
        return map->cursorBlock
                   ? Named{map->cursorBlock->cell.index, *map->cursorBlock->GetPosition()}
                   : Named{-1, {}};
    };
    // Each floor alone.
    PickAt(13, -13);
    const Named blockAlone = named();
    EXPECT_EQ(blockAlone.index, kSide * 3 + 3);
    WorldRemoveClump(world, base);
    WorldAddClump(world, big);
    PickAt(13, -13);
    const Named bigAlone = named();
    ASSERT_NE(bigAlone.index, -1);
    EXPECT_NE(bigAlone.index, blockAlone.index);
    EXPECT_NE(bigAlone.at.x, blockAlone.at.x);

    // Both, in either order of the walk: a clump added to the world comes
    // first in the sector's list.
    WorldAddClump(world, base);
    std::set<bool> orders;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            WorldRemoveClump(world, big);
            WorldAddClump(world, big);
        }
        PickAt(13, -13);
        Intersection line{};
        line.type = INTERSECT_LINE;
        const Vector2 pixel{game->mouseX, game->mouseY};
        CameraGetPixelLine(game->ScreenCamera(), &line.t.line, &pixel);
        std::vector<Clump*> met;
        CollisionWorldForAllAtomicIntersections(
            world, &line,
            [](Intersection*, WorldSector*, Atomic* a, float, void* data) {
                static_cast<std::vector<Clump*>*>(data)->push_back(AtomicGetClump(a));
                return a;
            },
            &met);
        const auto bigAt = std::find(met.begin(), met.end(), big);
        const auto baseAt = std::find(met.begin(), met.end(), base);
        ASSERT_NE(bigAt, met.end());
        ASSERT_NE(baseAt, met.end());
        const bool bigLast = bigAt > baseAt;
        orders.insert(bigLast);
        const Named last = bigLast ? bigAlone : blockAlone;
        const Named got = named();
        EXPECT_EQ(got.index, last.index) << "round " << round;
        EXPECT_FLOAT_EQ(got.at.x, last.at.x) << "round " << round;
        EXPECT_FLOAT_EQ(got.at.z, last.at.z) << "round " << round;
        EXPECT_EQ(map->pickedObject, nullptr);
    }
    EXPECT_EQ(orders.size(), 2u) << "both orders of the walk";

    WorldRemoveClump(world, big);
    ClumpDestroy(big);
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

// Anywhere over a block's drawn square (the floor quad centred on its
// position) the pick names that block: by the grid's east edge the block
// inside and, for the floor tool, the ring block beyond it; the cursor
// stands on the named block's position.
TEST_F(PickTest, APointOverABlockNamesThatBlockUpToTheOuterRing) {
    struct Case {
        int col, row;
        float dx, dz;
        int32_t tool;
        bool named;
    };
    const Case cases[] = {
        {kSide - 2, 3, 0.0f, 0.0f, 0, true},  {kSide - 2, 3, 1.8f, -1.8f, 0, true},
        {kSide - 2, 3, -1.8f, 1.8f, 0, true}, {kSide - 2, 3, 1.8f, 1.8f, 1, true},
        {kSide - 1, 3, 0.0f, 0.0f, 0, false}, {kSide - 1, 3, -1.8f, -1.8f, 1, true},
        {kSide - 1, 3, 0.0f, 0.0f, 2, true},  {1, kSide - 2, -1.8f, -1.8f, 0, true},
        {1, kSide - 2, 0.0f, 0.0f, 1, true},  {0, kSide - 2, 1.8f, 0.0f, 1, true},
    };
    for (const Case& c : cases) {
        map->toolMode = c.tool;
        const float x = float(c.col) * 4.0f, z = -float(c.row) * 4.0f;
        PickAt(x + c.dx, z + c.dz);
        const std::string where = std::to_string(c.col) + "," + std::to_string(c.row) + " +" +
                                  std::to_string(c.dx) + "," + std::to_string(c.dz) + " tool " +
                                  std::to_string(c.tool);
        if (!c.named) {
            EXPECT_EQ(map->cursorBlock, nullptr) << where;
            continue;
        }
        ASSERT_NE(map->cursorBlock, nullptr) << where;
        EXPECT_EQ(map->cursorBlock->cell.index, c.col * kSide + c.row) << where;
        EXPECT_FLOAT_EQ(map->cursorBlock->GetPosition()->x, x) << where;
        EXPECT_FLOAT_EQ(map->cursorBlock->GetPosition()->z, z) << where;
    }
    map->toolMode = 0;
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

// The floor tool end to end on the device: the pick finds the blocks, the
// cursor lights a 3 x 3 drag green and an unaffordable one red (on
// the highlight colours), and the release lays the floor and charges it.
class CursorFrameTest : public PickTest {
protected:
    void SetUp() override {
        // The world's drawing pipelines of the device, attached with the world.
        WorldSetPipelineDriver(D3D8GetWorldPipelineDriver());
        PickTest::SetUp();
        for (uint32_t i = 0; i < floor->blocks.count; ++i) {
            MallBlock* block = floor->blocks.blocks[i];
            block->highlight = new ModelObject(game, "./data/models/objects/select.dff");
            block->highlight->world = world;
            Vector3 at = floor->BlockPosition(static_cast<int32_t>(i), map->blockSize);
            block->highlight->Translate(&at, 0);
        }
        game->blocks.finance.cash = 1000;
        Camera* camera = game->ScreenCamera();
        if (!camera->depthRaster) {
            depth = RasterCreate(64, 48, 0, RASTER_TYPE_ZBUFFER);
            camera->depthRaster = depth;
        }
        WorldAddCamera(world, camera);
        light = LightCreate(LIGHT_AMBIENT);
        const float white[4] = {1, 1, 1, 1};
        LightSetColor(light, white);
        WorldAddLight(world, light);
    }
    void TearDown() override {
        map->SetToolMode(0);
        WorldRemoveLight(world, light);
        LightDestroy(light);
        WorldRemoveCamera(world, game->ScreenCamera());
        if (depth) {
            game->ScreenCamera()->depthRaster = nullptr;
            RasterDestroy(depth);
        }
        PickTest::TearDown();
        WorldSetPipelineDriver(nullptr);
    }
    // The frame from above the middle of the grid; the pixel over block
    // (x, z) of the grid as 0x00RRGGBB.
    uint32_t Frame(const char* name, int32_t bx, int32_t bz) {
        int w = 0, h = 0;
        const std::vector<uint32_t> pixels = Shot(name, 90.0f, {14.0f, 60.0f, -14.0f}, &w, &h);
        // World (x, z) to the pixel: the view spans 60 units each way at 60 up;
        // the camera's right points to the screen's left.
        const float x = float(bx) * 4.0f, z = -float(bz) * 4.0f;
        const int px = int(float(w) / 2.0f - (x - 14.0f) / 60.0f * float(w));
        const int py = int(float(h) / 2.0f - (z + 14.0f) / 60.0f * float(h));
        if (px < 0 || py < 0 || px >= w || py >= h) return 0xFFFFFFFFu;
        return pixels[size_t(py) * size_t(w) + size_t(px)];
    }
    // The frame from a camera tilted down by `tilt` degrees at `at`, kept as
    // frames/<name>.png.
    std::vector<uint32_t> Shot(const char* name, float tilt, const Vector3& at, int* w, int* h) {
        Camera* camera = game->ScreenCamera();
        ::Frame* frame = CameraGetFrame(camera);
        const Vector3 right{1, 0, 0};
        FrameSetIdentity(frame);
        FrameRotate(frame, &right, tilt, 0);
        FrameTranslate(frame, &at, 2);
        const Vector2 view{0.5f, 0.5f};
        CameraSetViewWindow(camera, &view);
        CameraSync(camera);
        const RGBA black{0, 0, 0, 255};
        CameraClear(camera, &black, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        // The game's own scene pass over the fixture's world: the world, then
        // the translucent atomics (the markers) it queued.
        ::Scene pass(game);
        World* own = pass.world;
        pass.world = world;
        pass.Render();
        pass.world = own;
        CameraEndUpdate(camera);
        const std::vector<uint32_t> pixels = D3D8ReadBackBuffer(w, h);
        std::filesystem::create_directories(FRAME_OUTPUT_DIR);
        WriteTestPng((std::string(FRAME_OUTPUT_DIR) + "/" + name + ".png").c_str(), pixels, *w, *h);
        return pixels;
    }
    void Point(int32_t bx, int32_t bz) {
        PickAt(float(bx) * 4.0f, -float(bz) * 4.0f);
        map->UpdateBuildCursor();
    }
    // Gives the dictionary's texture a solid colour of its own.
    static void Tint(const char* name, uint32_t rgb) {
        Texture* texture = TextureRead(name, nullptr);
        ASSERT_NE(texture, nullptr);
        Raster* raster = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
        uint8_t* p = RasterLock(raster, 0, RASTER_LOCK_WRITE);
        const uint32_t argb = 0xFF000000u | rgb;
        for (int i = 0; i < 16; ++i)
            std::memcpy(p + (i / 4) * raster->stride + 4 * (i % 4), &argb, 4);
        RasterUnlock(raster);
        TextureSetRaster(texture, raster);
        TextureDestroy(texture);
    }
    Light* light = nullptr;
    Raster* depth = nullptr;
};

TEST_F(CursorFrameTest, FloorDragThroughThePickLightsGreenThenRedAndReleaseLaysTheFloor) {
    const auto colour = [&](int32_t bx, int32_t bz) {
        Material* m = FirstMaterial(floor->blocks.BlockAt(bx * kSide + bz)->highlight);
        return m ? m->color : RGBA{};
    };
    map->SetToolMode(1);
    game->leftButton = 0;
    Point(2, 2);
    ASSERT_NE(map->cursorBlock, nullptr);
    EXPECT_EQ(map->cursorBlock->cell.index, 2 * kSide + 2);
    game->leftButton = 1;
    Point(4, 4);
    ASSERT_EQ(map->cursorState, 2);
    EXPECT_EQ(floor->blocks.BlockAt(3 * kSide + 3)->cell.highlighted, 1);
    EXPECT_EQ(floor->blocks.BlockAt(5 * kSide + 5)->cell.highlighted, 0);
    EXPECT_EQ(colour(3, 3).green, 255);
    EXPECT_EQ(colour(3, 3).red, 0);
    // The frame: the floor under the drag is drawn, the border around it is not.
    EXPECT_NE(Frame("cursor_floor_valid", 3, 3) & 0xFFFFFF, 0u);
    EXPECT_EQ(Frame("cursor_floor_valid", -3, 3), 0u);
    // The marker shows over the dragged blocks, tinting the floor green; an
    // unlit block beside them keeps the floor's own grey.
    const auto channels = [](uint32_t p) {
        return std::array<int, 3>{int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
    };
    const auto plain = channels(Frame("cursor_floor_valid", 6, 6));
    const std::pair<int32_t, int32_t> drag[] = {{3, 3}, {2, 2}, {4, 4}, {2, 4}, {4, 2}};
    for (const auto& [bx, bz] : drag) {
        const auto lit = channels(Frame("cursor_floor_valid", bx, bz));
        EXPECT_GT(lit[1], lit[0] + 40) << bx << "," << bz;
        EXPECT_GT(lit[1], lit[2] + 40) << bx << "," << bz;
        EXPECT_LT(lit[0], plain[0]) << bx << "," << bz;
    }
    EXPECT_LT(std::abs(plain[1] - plain[0]), 20);
    EXPECT_GT(plain[1], 100);
    // Just outside the drag on each side: the floor's own colour.
    for (const auto& [bx, bz] :
         {std::pair{1, 3}, std::pair{5, 3}, std::pair{3, 1}, std::pair{3, 5}})
        EXPECT_EQ(channels(Frame("cursor_floor_valid", bx, bz)), plain) << bx << "," << bz;
    // Dearer than the cash: the same drag refused, red.
    game->blocks.finance.cash = 8;
    Point(4, 4);
    EXPECT_EQ(map->cursorState, 1);
    EXPECT_EQ(colour(3, 3).red, 255);
    EXPECT_EQ(colour(3, 3).green, 0);
    // Now red over the same blocks.
    for (const auto& [bx, bz] : drag) {
        const auto lit = channels(Frame("cursor_floor_refused", bx, bz));
        EXPECT_GT(lit[0], lit[1] + 40) << bx << "," << bz;
        EXPECT_GT(lit[0], lit[2] + 40) << bx << "," << bz;
        EXPECT_LT(lit[1], plain[1]) << bx << "," << bz;
    }
    EXPECT_EQ(channels(Frame("cursor_floor_refused", 6, 6)), plain);
    // Onto the outer ring: the drag keeps its start and is refused, red over
    // the whole rectangle, the ring included.
    game->blocks.finance.cash = 9;
    Point(4, 0);
    EXPECT_EQ(map->cursorState, 1);
    ASSERT_NE(map->cursorBlock, nullptr);
    EXPECT_EQ(map->startBlock, floor->blocks.BlockAt(2 * kSide + 2));
    EXPECT_EQ(map->endBlock, floor->blocks.BlockAt(4 * kSide + 0));
    for (const auto& [bx, bz] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{4, 0}}) {
        EXPECT_EQ(floor->blocks.BlockAt(bx * kSide + bz)->cell.highlighted, 1) << bx << "," << bz;
        EXPECT_EQ(colour(bx, bz).red, 255) << bx << "," << bz;
        EXPECT_EQ(colour(bx, bz).green, 0) << bx << "," << bz;
    }
    EXPECT_EQ(floor->blocks.BlockAt(3 * kSide + 3)->cell.highlighted, 0);
    for (const auto& [bx, bz] : {std::pair{3, 1}, std::pair{4, 0}}) {
        const auto lit = channels(Frame("cursor_floor_ring", bx, bz));
        EXPECT_GT(lit[0], lit[1] + 40) << bx << "," << bz;
        EXPECT_GT(lit[0], lit[2] + 40) << bx << "," << bz;
    }
    // The release there lays nothing and charges nothing.
    game->leftButton = 3;
    map->PlacePiece(1, 0, 0);
    EXPECT_EQ(game->blocks.finance.thisMonth.construction, 0);
    EXPECT_EQ(floor->blocks.BlockAt(3 * kSide + 1)->occupied, 0);
    game->leftButton = 0;
    Point(2, 2);
    game->leftButton = 1;
    // Back inside and released: nine blocks floored, nine charged.
    Point(4, 4);
    ASSERT_EQ(map->cursorState, 2);
    game->leftButton = 3;
    map->PlacePiece(1, 0, 0);
    EXPECT_EQ(game->blocks.finance.thisMonth.construction, 9);
    int32_t inside = 0;
    for (uint32_t i = 0; i < floor->blocks.count; ++i) inside += floor->blocks.blocks[i]->occupied;
    EXPECT_EQ(inside, 9);
    EXPECT_EQ(floor->blocks.BlockAt(3 * kSide + 3)->occupied, 1);
    EXPECT_EQ(floor->blocks.BlockAt(3 * kSide + 3)->cell.highlighted, 0);
    EXPECT_EQ(map->startBlock, nullptr);
    game->leftButton = 0;
}

// Walls rise by themselves round a floor laid through the pick and the
// release, and move when a rim block is demolished.
TEST_F(CursorFrameTest, OuterWallsRiseRoundANewFloorAndFollowDemolition) {
    // The wall faces in colours of their own: inner red, outer blue.
    Tint("wl_in", 0xC02020u);
    Tint("wl_out", 0x2020C0u);
    // The blocks' wall models go into the fixture's world.
    for (uint32_t i = 0; i < floor->blocks.count; ++i) floor->blocks.blocks[i]->world = world;
    // Pixels showing a wall face (far more red or blue than green).
    const auto wallPixels = [](const std::vector<uint32_t>& pixels) {
        int n = 0;
        for (uint32_t p : pixels) {
            const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
            n += (r > g + 80 || b > g + 80) ? 1 : 0;
        }
        return n;
    };
    map->SetToolMode(1);
    game->leftButton = 0;
    Point(2, 2);
    game->leftButton = 1;
    Point(4, 4);
    ASSERT_EQ(map->cursorState, 2);
    int w = 0, h = 0;
    const Vector3 eye{12.0f, 24.0f, -30.0f};
    ClearCursorHighlight(*map);
    const std::vector<uint32_t> bare = Shot("walls_none", 55.0f, eye, &w, &h);
    EXPECT_EQ(wallPixels(bare), 0);
    Point(4, 4);
    game->leftButton = 3;
    map->PlacePiece(1, 0, 0);
    game->leftButton = 0;
    map->SetToolMode(0);
    EXPECT_EQ(floor->blocks.BlockAt(2 * kSide + 2)->cell.flags & 30, 8 | 16);
    const std::vector<uint32_t> walled = Shot("walls_raised", 55.0f, eye, &w, &h);
    const int raised = wallPixels(walled);
    EXPECT_GT(raised, w * h / 40) << "the walls round the floor are seen";

    // Demolish mode: a drag over the middle row empties it; walls follow.
    game->state = 32;
    map->SetToolMode(1);
    Point(3, 2);
    map->startBlock = floor->blocks.BlockAt(3 * kSide + 2);
    map->endBlock = floor->blocks.BlockAt(3 * kSide + 4);
    map->pickedObject = nullptr;
    map->cursorState = 2;
    map->RebuildFloors();
    map->SetToolMode(0);
    ClearCursorHighlight(*map);
    game->state = 16;
    EXPECT_EQ(floor->blocks.BlockAt(3 * kSide + 3)->occupied, 0);
    EXPECT_EQ(floor->blocks.BlockAt(2 * kSide + 3)->cell.flags & 4, 4) << "a wall faces the gap";
    const std::vector<uint32_t> split = Shot("walls_split", 55.0f, eye, &w, &h);
    int changed = 0;
    for (size_t i = 0; i < split.size(); ++i)
        changed += (split[i] & 0xFFFFFF) != (walled[i] & 0xFFFFFF);
    EXPECT_GT(changed, w * h / 100);
    EXPECT_GT(wallPixels(split), 0);
}

// Storey 1 over the floor with an opening in its middle: railings round
// the opening, in their own material, seen from above.
TEST_F(CursorFrameTest, RailingsRiseRoundAnOpeningUpstairs) {
    Tint("rails", 0xD0D020u);
    Tint("wl_out", 0x2020C0u);
    Material* laid = game->currentFloorTexture->material;
    Material* hole = FirstMaterial(FindBlockType(game, "floor_no.dff"));
    auto* upstairs = new MallFloor(game, 1, kSide, kSide);
    map->AddFloor(upstairs);
    for (MallFloor* s : {floor, upstairs})
        for (int32_t r = 1; r <= 5; ++r)
            for (int32_t c = 1; c <= 5; ++c) {
                MallBlock* block = s->blocks.BlockAt(r * kSide + c);
                block->world = world;
                block->cell.flags = 1;
                block->occupied = 1;
                const bool opening = s == upstairs && r >= 2 && r <= 4 && c >= 2 && c <= 4;
                map->SetBlockFloorMaterial(block->cell.index, opening ? hole : laid, 1, s);
            }
    map->viewFloor = upstairs;
    map->BeginFloorEdit(0);
    map->EndFloorEdit(0, 0);
    EXPECT_EQ(upstairs->blocks.BlockAt(1 * kSide + 3)->cell.flags & 4, 4) << "a railing faces east";
    EXPECT_EQ(upstairs->blocks.BlockAt(5 * kSide + 3)->cell.pieceWalls, 4 | 16)
        << "an outer wall east, a railing west";
    int w = 0, h = 0;
    const std::vector<uint32_t> frame = Shot("railings", 70.0f, {12.0f, 30.0f, -24.0f}, &w, &h);
    int rails = 0;
    for (uint32_t p : frame) {
        const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
        rails += (r > b + 80 && g > b + 80) ? 1 : 0;
    }
    EXPECT_GT(rails, w * h / 50) << "the railings are seen";
    // The ground's own storey keeps its outer walls and no railings.
    EXPECT_STRNE(MaterialTextureName(floor->blocks.BlockAt(1 * kSide + 3)->wallMaterials[4]),
                 "rails");
}

} // namespace
