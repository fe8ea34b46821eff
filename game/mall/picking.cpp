// What lies under the mouse on the storey in view, and the block highlights
// of the building tools.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/framework/clumputil.h"
#include "engine/plugin/collis/collision.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/tool/intsec/intsec.h"
#include "engine/tool/pick/pick.h"
#include "engine/world/baclump.h"
#include "engine/world/material.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"

namespace {

// What the engine's callbacks share during one pick.
struct PickRecord {
    MallMap* map = nullptr;
    // Distance of the nearest hit accepted so far; FLT_MAX lets the first one in.
    float best = FLT_MAX;
    // The nearest triangle hit so far, in model space.
    bool hit = false;
    Vector3 hitVertices[3]{};
    // World matrix of the atomic being tested, set before its triangles are walked;
    // PickTriangleCallback ignores triangles while it is null.
    const Matrix* matrix = nullptr;
    // The block the cursor goes to, the last floor hit's: moved once the walk
    // is over, so that no frame is dirtied in the middle of it.
    MallBlock* cursor = nullptr;
    int32_t cursorIndex = 0;
    Vector3 cursorAt{};
};

// HighlightRange swaps this colour for cursorColour, and ClearHighlight swaps it back.
constexpr RGBA kKeyColour{0, 255, 0, 128};

// Whether the frame's first user-data array is text whose first entry holds "base".
bool IsStoreyFloor(Frame* frame) {
    if (!frame || UserDataFrameCountArrays(frame) < 1) return false;
    const UserDataArray* array = UserDataFrameGetArray(frame, 0);
    // The format is tested before data is read as text pointers, because an array of numbers would
    // be taken for addresses.
    if (!array || array->format != USERDATA_STRING || array->elementCount < 1 || !array->data)
        return false;
    const char* first = static_cast<char**>(array->data)[0];
    return first && std::strstr(first, "base");
}

// The floor and wall tools also target the grid's outer ring: their range
// test refuses it, so a drag onto it shows red instead of losing its target.
bool DragsOverRing(int32_t toolMode) { return toolMode == 1 || toolMode == 2; }

// Both ends count, so the outer ring is included: with 40 rows of 30, x runs from 0 to 39 and z
// from -29 to 0. Columns run towards negative z.
bool OnGrid(float x, float z, int32_t rows, int32_t rowLength) {
    return x >= 0.0f && x <= static_cast<float>(rows - 1) && z <= 0.0f &&
           z >= static_cast<float>(1 - rowLength);
}

// Calls f(index, outerStep, innerStep, outerCount, innerCount) for each block of the rectangle.
template <typename F>
void WalkRectangle(MallFloor* floor, float blockSize, MallBlock* start, MallBlock* end, F&& f) {
    // Both blocks must be non-null, as their positions span the rectangle.
    const GridRectangle r = GridRectangle::Between(*start->GetPosition(), *end->GetPosition(),
                                                   blockSize, start->cell.index, floor->columns);
    r.ForEach([&](int32_t index, int32_t i, int32_t j) {
        f(index, i, j, r.Outer(), r.Inner());
        return true;
    });
}

} // namespace

// Finds the grid cell of a floor triangle from its corners. Returns true for cells inside the
// outer ring: with 40 rows of 30, x from 1 to 38 and z from -28 to -1. cx and cz are written on
// false too, which PickAtomicCallback needs for its ring test.
bool FloorTriangleCell(const Vector3 v[3], float blockSize, int32_t rows, int32_t rowLength,
                       float* cx, float* cz) {
    const Vector3* corner = &v[0];
    // Going round the triangle, the edge on which x rises starts at the wanted corner. A block
    // (0,0), (4,0), (4,-4), (0,-4) cut from the first to the third corner gives (0,0) for both
    // halves. The 0.1 keeps rounding noise in equal x values from counting as a rise.
    if (v[0].x < v[1].x - 0.1f) corner = &v[0];
    else if (v[2].x < v[0].x - 0.1f) corner = &v[2];
    else if (v[1].x < v[2].x - 0.1f) corner = &v[1];
    // Halves away from zero.
    const float x = std::round(corner->x) / blockSize;
    // Rounding comes before the division: -11.98 becomes -12, which is cell -3 with blocks of 4.
    const float z = std::round(corner->z) / blockSize;
    if (cx) *cx = x;
    if (cz) *cz = z;
    return x >= 1.0f && x < static_cast<float>(rows - 1) && z > static_cast<float>(1 - rowLength) &&
           z <= -1.0f;
}

void MallMap::PickUnderMouse() {
    if (!game || game->modalPanel) return;
    // While the left button is held, tools other than 1 and 2 keep the block and object picked
    // before; the return comes ahead of the clearing below for that reason.
    if (game->leftButton == 1 && toolMode != 1 && toolMode != 2) return;
    cursorBlock = nullptr;
    pickedObject = nullptr;
    Camera* camera = game->ScreenCamera();
    World* world = game->ViewWorld();
    if (camera && world && viewFloor) {
        Intersection line{};
        line.type = INTERSECT_LINE;
        const Vector2 pixel{game->mouseX, game->mouseY};
        CameraGetPixelLine(camera, &line.t.line, &pixel);
        PickRecord record;
        record.map = this;
        CollisionWorldForAllAtomicIntersections(world, &line, PickAtomicCallback, &record);
        // Applied now that the walk has ended; the callback merely noted where the cursor should
        // go.
        if (MallBlock* cursor = record.cursor) {
            cursor->cell.index = record.cursorIndex;
            cursor->Translate(&record.cursorAt, 0);
        }
    }
    pickPoint.x += offsetVector.x;
    pickPoint.y += offsetVector.y;
    pickPoint.z += offsetVector.z;
    if (viewFloor) {
        pickPoint.x -= viewFloor->origin.x;
        pickPoint.y -= viewFloor->origin.y;
        pickPoint.z -= viewFloor->origin.z;
    }
    // A block showing the default wall is no pick of its own.
    if (!pickedObject || pickedObject->kind != ModelObject::kBlock || !game->blockTypes) return;
    const MallBlock* northWall = nullptr;
    // The default wall is known by its texture: the last block type in the list with flags 2
    // supplies the name.
    for (ListedObject* o = game->blockTypes->tail; o && !northWall; o = o->prev) {
        if (static_cast<MallBlock*>(o)->cell.flags == 2) northWall = static_cast<MallBlock*>(o);
    }
    if (!northWall || !northWall->wallMaterials[0]) return;
    const char* defaultName = MaterialTextureName(northWall->wallMaterials[0]);
    auto* block = static_cast<MallBlock*>(pickedObject);
    for (Material* material : block->wallMaterials) {
        // Names are compared, not pointers, so different materials showing the same texture match.
        // One such wall is enough to drop the pick; cursorBlock stays.
        if (material && std::strcmp(MaterialTextureName(material), defaultName) == 0) {
            pickedObject = nullptr;
            return;
        }
    }
}

// Called for each atomic the line may meet, in no order this code relies on. Objects compete by
// distance for pickedObject, while the storey's floor decides the cursor block. Returning the
// atomic lets the walk go on.
Atomic* MallMap::PickAtomicCallback(Intersection* intersection, WorldSector*, Atomic* atomic, float,
                                    void* data) {
    auto* record = static_cast<PickRecord*>(data);
    MallMap* map = record->map;
    const Vector3 savedPoint = map->pickPoint;
    const float savedBest = record->best;
    Clump* clump = AtomicGetClump(atomic);
    auto* owner = static_cast<ModelObject*>(clump ? GetClumpOwner(clump) : nullptr);
    Frame* frame = AtomicGetFrame(atomic);
    const bool floor = !owner && IsStoreyFloor(frame);
    // The piece being placed hangs under the mouse and would hide what lies behind it, so it is
    // passed over, as are atomics with neither owner nor floor mark.
    if ((!owner && !floor) || (owner && owner == map->piece) || !frame) return atomic;
    MallFloor* view = map->viewFloor;
    const Matrix* matrix = FrameGetWorldMatrix(frame);
    // An owner stands on a storey by its clump's own frame: a person's parts
    // hang on bone frames above it.
    Frame* standing = owner && ClumpGetFrame(clump) ? ClumpGetFrame(clump) : frame;
    // The heights are compared exactly, so an object must stand at precisely its storey's height
    // to be picked.
    if (!view || FrameGetWorldMatrix(standing)->position.y != StoreyHeightOf(view->storeyNumber)) {
        map->pickPoint = savedPoint;
        record->best = savedBest;
        return atomic;
    }
    record->matrix = matrix;
    if (owner) {
        CollisionAtomicForAllIntersections(atomic, intersection, PickTriangleCallback, record);
        // best drops just when a triangle of this atomic was nearer than what came before, which
        // makes its owner the new pick.
        if (record->best < savedBest) map->pickedObject = owner;
        return atomic;
    }
    // The floor counts even behind an object.
    record->hit = false;
    record->best = FLT_MAX;
    CollisionAtomicForAllIntersections(atomic, intersection, PickTriangleCallback, record);
    // With an object already picked, its point and distance are put back, yet the floor hit still
    // goes on to place the cursor. With none picked, the floor's distance stays and a later object
    // must be nearer than the floor.
    if (!record->hit || map->pickedObject) {
        map->pickPoint = savedPoint;
        record->best = savedBest;
        if (!record->hit) return atomic;
    }
    Vector3 corners[3];
    Vector3TransformPoints(corners, record->hitVertices, 3, matrix);
    for (Vector3& c : corners) {
        c.x += map->offsetVector.x;
        c.y += map->offsetVector.y;
        c.z += map->offsetVector.z;
    }
    float cx = 0.0f, cz = 0.0f;
    // The second test lets the floor and wall tools reach the outer ring, using the cx and cz that
    // the failed first test left behind.
    if (!FloorTriangleCell(corners, map->blockSize, view->rows, view->columns, &cx, &cz) &&
        !(DragsOverRing(map->toolMode) && OnGrid(cx, cz, view->rows, view->columns)))
        return atomic;
    MallBlock* cursor = map->selectModel;
    if (!cursor) return atomic;
    map->cursorBlock = cursor;
    record->cursor = cursor;
    // z is negative or zero, so subtracting it adds the column: with 30 columns, x = 3 and z = -5
    // give 90 + 5 = 95.
    record->cursorIndex = static_cast<int32_t>(static_cast<float>(view->columns) * cx - cz);
    record->cursorAt = {cx * map->blockSize + view->origin.x,
                        StoreyHeightOf(view->storeyNumber) + view->origin.y,
                        cz * map->blockSize + view->origin.z};
    return atomic;
}

// Keeps a triangle when it is nearer than the best so far; at equal distance the earlier one
// stays. The corners are stored in model space, and PickAtomicCallback transforms them once the
// nearest is known.
Intersection* MallMap::PickTriangleCallback(Intersection* intersection, CollisionTriangle* triangle,
                                            float distance, void* data) {
    auto* record = static_cast<PickRecord*>(data);
    if (record->best <= distance || !record->matrix) return intersection;
    Vector3 model[3] = {*triangle->vertices[0], *triangle->vertices[1], *triangle->vertices[2]};
    Vector3 world[3];
    Vector3TransformPoints(world, model, 3, record->matrix);
    const Line& line = intersection->t.line;
    const Vector3 delta{line.end.x - line.start.x, line.end.y - line.start.y,
                        line.end.z - line.start.z};
    float t = 0.0f;
    // A miss leaves the point of an earlier hit alone.
    if (!LineIntersectTriangle(&line.start, &delta, &world[0], &world[1], &world[2], &t))
        return intersection;
    record->best = distance;
    record->hit = true;
    for (int i = 0; i < 3; ++i) record->hitVertices[i] = model[i];
    // t is the fraction of the way along the line: from y = 20 to y = -20, t = 0.25 gives y = 10.
    record->map->pickPoint = {line.start.x + delta.x * t, line.start.y + delta.y * t,
                              line.start.z + delta.z * t};
    return intersection;
}

// cursorBlock is a model of its own; its index leads to the real block of the storey beneath it.
MallBlock* MallMap::CursorGridBlock() const {
    return cursorBlock && viewFloor ? viewFloor->blocks.BlockAt(cursorBlock->cell.index) : nullptr;
}

// Stores the two ends in startBlock and endBlock, which change even when one of them is off the
// grid and nothing is lit.
void MallMap::HighlightRange(int32_t startIndex, int32_t endIndex) {
    MallFloor* floor = viewFloor;
    if (!floor) return;
    startBlock = floor->blocks.BlockAt(startIndex);
    endBlock = floor->blocks.BlockAt(endIndex);
    if (!startBlock || !endBlock) return;
    RGBA key = kKeyColour, value = cursorColour;
    ColourKeyTable table;
    table.keys = &key;
    table.values = &value;
    table.count = 1;
    if (cursorBlock) cursorBlock->ApplyColourKeys(&table);
    const int32_t walls = piece ? static_cast<MallBlock*>(piece)->cell.flags : 0;
    // 0 is a single block; 2 is a piece with north or south walls; 1 is the rest, including
    // negative flags.
    wallLineKind = startIndex == endIndex                                              ? 0
                   : walls >= 0 && (walls & (block_bits::kNorth | block_bits::kSouth)) ? 2
                                                                                       : 1;
    WalkRectangle(floor, blockSize, startBlock, endBlock,
                  [&](int32_t index, int32_t i, int32_t j, int32_t outer, int32_t inner) {
                      MallBlock* block = floor->blocks.BlockAt(index);
                      if (!block || block->cell.highlighted) return;
                      // Tool 2 lights two sides of the rectangle, joined in an L, and the other
                      // tools fill it. With 3 outer and 4 inner steps, kind 1 lights the four
                      // blocks of i = 0 and then j = 3 for i = 1 and 2, six of the twelve. Kind 2
                      // takes the opposite two sides.
                      const bool onPath = toolMode != 2 || wallLineKind == 0 ||
                                          (wallLineKind == 1 && (i == 0 || j == inner - 1)) ||
                                          (wallLineKind == 2 && (j == 0 || i == outer - 1));
                      if (onPath) block->ShowHighlight(&table);
                  });
}

// Undoes HighlightRange with key and value exchanged, so cursorColour must still be the colour
// used for lighting or the key finds no match. A negative toIndex clears the one block at
// fromIndex.
void MallMap::ClearHighlight(int32_t fromIndex, int32_t toIndex) {
    MallFloor* floor = viewFloor;
    if (!floor) return;
    RGBA key = cursorColour, value = kKeyColour;
    ColourKeyTable table;
    table.keys = &key;
    table.values = &value;
    table.count = 1;
    MallBlock* from = floor->blocks.BlockAt(fromIndex);
    if (!from) return;
    if (toIndex < 0) {
        from->HideHighlight(&table);
        return;
    }
    MallBlock* to = floor->blocks.BlockAt(toIndex);
    if (!to) return;
    WalkRectangle(floor, blockSize, from, to,
                  [&](int32_t index, int32_t, int32_t, int32_t, int32_t) {
                      MallBlock* block = floor->blocks.BlockAt(index);
                      // Blocks off the wall tool's path were not lit, so the mark is tested before
                      // anything is hidden.
                      if (block && block->cell.highlighted) block->HideHighlight(&table);
                  });
}
