// The map's floor and wall rules that placed objects use.
#include <cstring>

#include "engine/world/geometry.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"

namespace {

constexpr int32_t kSides[4] = {block_bits::kNorth, block_bits::kEast, block_bits::kSouth,
                               block_bits::kWest};

// A shop's unit, any other occupant itself.
void* UnitOrSelf(void* occupant, int32_t cellKind) {
    if (!occupant || cellKind != cover::kShop) return occupant;
    auto* shop = static_cast<Shop*>(static_cast<MallObject*>(occupant));
    return shop->unit ? static_cast<void*>(static_cast<MallObject*>(shop->unit)) : occupant;
}

} // namespace

void MallMap::SetBlockFloorMaterial(int32_t index, Material* material, int32_t noLock,
                                    MallFloor* storey) {
    storey = StoreyOrView(storey);
    MallBlock* block = storey ? storey->blocks.BlockAt(index) : nullptr;
    if (!material || !block) return;
    const Material* hole = FirstMaterial(FindBlockType(game, "floor_no.dff"));
    block->cell.noFloor =
        storey->storeyNumber > 0 && hole &&
                std::strcmp(MaterialTextureName(material), MaterialTextureName(hole)) == 0
            ? 1
            : 0;
    if (!noLock) LockStoreyGeometry(storey);
    Geometry* mesh = storey->floorMesh;
    if (mesh && mesh->triangles && 2 * static_cast<int64_t>(index) + 1 < mesh->triangleCount) {
        GeometrySetTriangleMaterial(mesh, &mesh->triangles[2 * index], material);
        GeometrySetTriangleMaterial(mesh, &mesh->triangles[2 * index + 1], material);
    }
    block->floorMaterial = material;
    if (!noLock) UnlockStoreyGeometry(storey);
}

void MallMap::MirrorWallBits(int32_t index, MallFloor* storey) {
    storey = StoreyOrView(storey);
    MallBlock* block = storey ? storey->blocks.BlockAt(index) : nullptr;
    if (!block || !(block->cell.flags & block_bits::kWalls)) return;
    const GridShape grid = storey->Shape();
    for (int32_t side : kSides) {
        if (!(block->cell.flags & side)) continue;
        if (MallBlock* neighbour = storey->blocks.BlockAt(grid.Neighbour(index, side)))
            neighbour->cell.flags |= OppositeSide(side);
    }
}

void MallMap::RemoveWallSides(int32_t index, int32_t sides, MallFloor* storey) {
    storey = StoreyOrView(storey);
    MallBlock* block = storey ? storey->blocks.BlockAt(index) : nullptr;
    if (!block) return;
    const GridShape grid = storey->Shape();
    for (int32_t side : kSides) {
        if (!(sides & side)) continue;
        if (MallBlock* neighbour = storey->blocks.BlockAt(grid.Neighbour(index, side)))
            RemoveWallBetween(block, neighbour, side);
    }
}

void MallMap::RemoveWallBetween(MallBlock* block, MallBlock* neighbour, int32_t side) {
    if (!block || !neighbour) return;
    const int32_t facing = OppositeSide(side);
    void* own = block->cell.link;
    void* other = neighbour->cell.link;
    bool remove = false;
    if (neighbour->cell.cellKind == cover::kUnit || neighbour->cell.cellKind == cover::kShop) {
        const int32_t walls = other ? static_cast<MallObject*>(other)->CellWallsAt(neighbour) : -1;
        if (walls != -1 && !(walls & facing)) {
            remove = true;
        } else if (neighbour->cell.cellKind == cover::kShop && other) {
            remove = UnitOrSelf(other, cover::kShop) == own;
        } else {
            remove = other == UnitOrSelf(own, block->cell.cellKind);
        }
    } else if (!other || other == own) {
        remove = true;
    } else {
        const int32_t walls = static_cast<MallObject*>(other)->CellWallsAt(neighbour);
        remove = walls == -1 || !(walls & facing);
    }
    if (!remove) return;
    neighbour->cell.flags &= ~facing;
    block->cell.flags &= ~side;
}

void MallMap::LockStoreyGeometry(MallFloor* storey) {
    storey = StoreyOrView(storey);
    if (!storey) return;
    if (storey->floorMesh) GeometryLock(storey->floorMesh, 1);
    storey->geometryLocked = 1;
}

void MallMap::UnlockStoreyGeometry(MallFloor* storey) {
    storey = StoreyOrView(storey);
    if (!storey) return;
    if (storey->floorMesh) GeometryUnlock(storey->floorMesh);
    storey->geometryLocked = 0;
}
