// An entrance's paved paths: routes from the nearest arrival point of the
// outside traffic to each of its door blocks, kept in the spawn point's list
// for arriving shoppers, and the open tarmac along them paved.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/character.h"
#include "game/people/worldscene.h"

namespace {

constexpr const char* kOpenGround = "tarmak";
constexpr const char* kPaved = "fl_path";

struct GridPoint {
    int32_t x = 0;
    int32_t z = 0;
};

// A block's place in whole blocks: its position's x and -z, each truncated
// and divided by the truncated block size.
GridPoint GridPointOf(const MallFloor* ground, int32_t index, float blockSize) {
    const Vector3 at = ground->BlockPosition(index, blockSize);
    const int32_t size = static_cast<int32_t>(blockSize) > 0 ? static_cast<int32_t>(blockSize) : 1;
    return {static_cast<int32_t>(at.x) / size, static_cast<int32_t>(-at.z) / size};
}

// Whether the block lies strictly inside the grid's outer ring.
bool InsideBorder(const MallFloor* ground, int32_t index) {
    const GridShape grid = ground->Shape();
    if (!grid.Contains(index)) return false;
    const int32_t row = grid.Row(index), column = grid.Column(index);
    return row > 0 && row < grid.rows - 1 && column > 0 && column < grid.columns - 1;
}

bool Wears(const MallBlock* block, const char* texture) {
    return block && std::strcmp(MaterialTextureName(block->floorMaterial), texture) == 0;
}

// The paving: the path block type's first material, else the floor list's head.
Material* PathFloor(const VornGame* game) {
    if (Material* path = FirstMaterial(FindBlockType(game, "floor_p"))) return path;
    const auto* head = game->floorTextures
                           ? static_cast<const TextureRecord*>(game->floorTextures->head)
                           : nullptr;
    return head ? head->material : nullptr;
}

std::vector<SpawnPoint*> SpawnPoints(const VornGame* game) {
    std::vector<SpawnPoint*> points;
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    const int32_t count = scene ? scene->SpawnPointCount() : 0;
    for (int32_t k = 0; k < count; ++k) {
        if (SpawnPoint* point = scene->PickSpawnPoint(k)) points.push_back(point);
    }
    return points;
}

// Paints the blocks under the ground storey's geometry lock, taking the lock
// only when nobody holds it yet.
template <typename Paint>
void PaintGround(MallMap* map, MallFloor* ground, Paint&& paint) {
    const bool lock = !ground->geometryLocked;
    if (lock) map->LockStoreyGeometry(ground);
    paint();
    if (lock) map->UnlockStoreyGeometry(ground);
}

} // namespace

void MallObject::LayApproachPath(MallFloor* storey) {
    MallMap* map = game ? game->map : nullptr;
    MallFloor* ground = map ? map->GroundFloor() : nullptr;
    if (!ground || (storey && storey != ground) || doorBlock < 0) return;
    const std::vector<SpawnPoint*> points = SpawnPoints(game);
    const GridPoint here = GridPointOf(ground, cell.index, map->blockSize);
    SpawnPoint* nearest = nullptr;
    int32_t best = 0;
    for (SpawnPoint* point : points) {
        const GridPoint entry = GridPointOf(ground, point->entryBlock, map->blockSize);
        const int32_t distance = std::abs(entry.x - here.x) + std::abs(entry.z - here.z);
        // On equal distance the later point wins.
        if (!nearest || distance <= best) {
            nearest = point;
            best = distance;
        }
    }
    if (!nearest || !nearest->storedRoutes) return;

    // The door side runs along the entrance's wall.
    const int32_t rowLength = ground->columns;
    const int32_t angle = DoorAngle(rowLength);
    const bool acrossRows = angle == 0 || angle == 180;
    const int32_t step = acrossRows ? rowLength : 1;
    // An entrance's width lies along its wall whichever side its door faces.
    const int32_t count = acrossRows || IsEntrance() ? width : depth;

    auto* walker = new Character(game, nullptr, nullptr, nullptr, nullptr);
    walker->storey = ground;
    // The path-laying search: every walkable block, as people walk.
    walker->pathSearch->mode = 0;
    Material* paving = PathFloor(game);
    PaintGround(map, ground, [&] {
        for (int32_t k = 0; k < count; ++k) {
            const int32_t target = doorBlock + k * step;
            walker->ClearPath();
            if (!walker->FindPath(nearest->entryBlock, target)) continue;
            // A walker already standing at the door has no waypoints.
            PathNode only(ground, game);
            only.block = static_cast<uint32_t>(target);
            const PathNode* from = walker->path ? walker->path : &only;
            PathNode* head = nullptr;
            PathNode* tail = nullptr;
            for (const PathNode* n = from; n; n = n->next) {
                auto* copy = new PathNode(ground, game);
                copy->block = n->block;
                copy->parent = tail;
                if (tail) tail->next = copy;
                else head = copy;
                tail = copy;
                const auto index = static_cast<int32_t>(n->block);
                MallBlock* block = ground->blocks.BlockAt(index);
                if (paving && InsideBorder(ground, index) && Wears(block, kOpenGround))
                    map->SetBlockFloorMaterial(index, paving, 1, ground);
            }
            auto* record = new StoredRoute;
            record->nodes = head;
            record->destination = this;
            nearest->storedRoutes->Insert(record);
        }
    });
    delete walker;
}

void MallObject::ClearApproachPaths(SpawnPoint* point) {
    MallMap* map = game ? game->map : nullptr;
    MallFloor* ground = map ? map->GroundFloor() : nullptr;
    if (!point || !point->storedRoutes) return;
    Material* bare = FirstMaterial(FindBlockType(game, "ground.dff"));
    std::vector<StoredRoute*> mine;
    for (ListedObject* o = point->storedRoutes->head; o; o = o->next) {
        auto* route = static_cast<StoredRoute*>(o);
        if (route->destination == this) mine.push_back(route);
    }
    if (mine.empty()) return;
    auto unpave = [&] {
        for (StoredRoute* route : mine) {
            for (const PathNode* n = route->nodes; n && ground && bare; n = n->next) {
                const auto index = static_cast<int32_t>(n->block);
                if (InsideBorder(ground, index) && Wears(ground->blocks.BlockAt(index), kPaved))
                    map->SetBlockFloorMaterial(index, bare, 1, ground);
            }
            point->storedRoutes->Remove(route);
            delete route;
        }
    };
    if (ground) PaintGround(map, ground, unpave);
    else unpave();
}

void MallObject::RebuildFloorPath(SpawnPoint* point, MallFloor* storey) {
    MallFloor* ground = game && game->map ? game->map->GroundFloor() : nullptr;
    if (storey && storey != ground) return;
    ClearApproachPaths(point);
    LayApproachPath(storey);
}

void MallObject::RemoveApproachPaths() {
    for (SpawnPoint* point : SpawnPoints(game)) ClearApproachPaths(point);
}
