// The map's floor and wall rules that placed objects use.
#include <cstring>

#include <vector>

#include "app/framework/translucency.h"
#include "engine/world/geometry.h"
#include "game/mall/buildtools.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"

namespace {

// SideSlot numbers the sides in this same order, so a side's position here is also its slot in
// wallMaterials.
constexpr int32_t kSides[4] = {block_bits::kNorth, block_bits::kEast, block_bits::kSouth,
                               block_bits::kWest};

// A shop's unit, any other occupant itself.
void* UnitOrSelf(void* occupant, int32_t cellKind) {
    // Occupants that aren't shops come back unchanged, null included. The result is only compared
    // by address with cell links, so the unit is converted to MallObject first, the type links are
    // read back as throughout.
    if (!occupant || cellKind != cover::kShop) return occupant;
    auto* shop = static_cast<Shop*>(static_cast<MallObject*>(occupant));
    return shop->unit ? static_cast<void*>(static_cast<MallObject*>(shop->unit)) : occupant;
}

// Units, shops and special rooms draw their own walls; the floor edit keeps
// only their wall bits where the mall ends.
bool IsWalledPiece(int32_t kind) {
    return kind == cover::kUnit || kind == cover::kShop || kind == cover::kSpecialRoom;
}

// The neighbours the outer walls and railings face.
bool IsPlainKind(int32_t kind) { return kind == 0 || kind == 16 || kind == 1 || kind == 32; }

} // namespace

// Repaints one block. The mesh triangles change only when the floor mesh holds them, but
// floorMaterial is recorded either way, so a storey without a mesh still knows its floors. A null
// material or an index off the grid changes nothing.
void MallMap::SetBlockFloorMaterial(int32_t index, Material* material, int32_t noLock,
                                    MallFloor* storey) {
    storey = StoreyOrView(storey);
    MallBlock* block = storey ? storey->blocks.BlockAt(index) : nullptr;
    if (!material || !block) return;
    const Material* hole = FirstMaterial(FindBlockType(game, "floor_no.dff"));
    // Texture names are compared rather than pointers, so a copy of the hole's material counts as
    // a hole too. On the ground storey the result is 0 whatever the texture.
    block->cell.noFloor =
        storey->storeyNumber > 0 && hole &&
                std::strcmp(MaterialTextureName(material), MaterialTextureName(hole)) == 0
            ? 1
            : 0;
    // Under a lock someone else holds, that holder's unlock rebuilds the mesh once.
    if (storey->geometryLocked) noLock = 1;
    if (!noLock) LockStoreyGeometry(storey);
    Geometry* mesh = storey->floorMesh;
    // Block n owns triangles 2n and 2n + 1: block 5 uses 10 and 11, so the mesh needs at least 12.
    // The test runs in 64 bits so that doubling a large index cannot overflow and pass.
    if (mesh && mesh->triangles && 2 * static_cast<int64_t>(index) + 1 < mesh->triangleCount) {
        GeometrySetTriangleMaterial(mesh, &mesh->triangles[2 * index], material);
        GeometrySetTriangleMaterial(mesh, &mesh->triangles[2 * index + 1], material);
    }
    block->floorMaterial = material;
    storey->BlocksChanged();
    if (!noLock) UnlockStoreyGeometry(storey);
}

// Copies each wall bit of the block to the facing side of its neighbour, so both blocks agree on
// the wall between them. Bits are only added here; a side without a neighbour is skipped.
void MallMap::MirrorWallBits(int32_t index, MallFloor* storey) {
    storey = StoreyOrView(storey);
    MallBlock* block = storey ? storey->blocks.BlockAt(index) : nullptr;
    if (!block || !(block->cell.flags & block_bits::kWalls)) return;
    const GridShape grid = storey->Shape();
    storey->BlocksChanged();
    for (int32_t side : kSides) {
        if (!(block->cell.flags & side)) continue;
        if (MallBlock* neighbour = storey->blocks.BlockAt(grid.Neighbour(index, side)))
            neighbour->cell.flags |= OppositeSide(side);
    }
}

// Handles each requested side on its own: RemoveWallBetween decides whether that wall may go, so
// some of the sides can remain. Sides at the grid's border have no neighbour and keep their walls.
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

// A wall goes only if the neighbour's occupant doesn't need it, and then both blocks lose their
// bit together. With side east, the block loses its east bit and the neighbour its west bit.
void MallMap::RemoveWallBetween(MallBlock* block, MallBlock* neighbour, int32_t side) {
    if (!block || !neighbour) return;
    const int32_t facing = OppositeSide(side);
    void* own = block->cell.link;
    void* other = neighbour->cell.link;
    bool remove = false;
    if (neighbour->cell.cellKind == cover::kUnit || neighbour->cell.cellKind == cover::kShop) {
        const int32_t walls = other ? static_cast<MallObject*>(other)->CellWallsAt(neighbour) : -1;
        // The neighbour's own footprint decides first: a cell open towards this block needs no
        // wall. Otherwise, or when the footprint has no cell here, the wall goes only if both
        // blocks belong to the same unit.
        if (walls != -1 && !(walls & facing)) {
            remove = true;
        } else if (neighbour->cell.cellKind == cover::kShop && other) {
            // A shop's block links to the shop while the unit's other blocks may link to the unit,
            // so the shop is traded for its unit before comparing.
            remove = UnitOrSelf(other, cover::kShop) == own;
        } else {
            remove = other == UnitOrSelf(own, block->cell.cellKind);
        }
    } else if (!other || other == own) {
        remove = true;
    } else {
        const int32_t walls = static_cast<MallObject*>(other)->CellWallsAt(neighbour);
        // The -1 test has to come first: -1 has all bits set, so the mask alone would read a
        // missing cell as a wall on this side.
        remove = walls == -1 || !(walls & facing);
    }
    if (!remove) return;
    neighbour->cell.flags &= ~facing;
    block->cell.flags &= ~side;
    BlocksChanged();
}

// geometryLocked is a flag and not a count, so locks don't nest: the first unlock ends them all.
// It is set even without a mesh, and SetBlockFloorMaterial then leaves locking to the holder.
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

// ---- Automatic walls, emptying blocks ----

namespace {

// A null on either side never matches, not even two nulls, so a missing record can't make blocks
// look alike.
bool SameTextureOf(const Material* a, const Material* b) {
    return a && b && std::strcmp(MaterialTextureName(a), MaterialTextureName(b)) == 0;
}

// Each slot holds two entries of wallMaterials, 2k and 2k + 1: east is slot 1, entries 2 and 3.
// Pass a single side bit; a value that is not north, east or south falls to slot 3.
int32_t SideSlot(int32_t side) {
    return side == block_bits::kNorth   ? 0
           : side == block_bits::kEast  ? 1
           : side == block_bits::kSouth ? 2
                                        : 3;
}

// Saves the tool, its piece and drag, and puts the wall tool in for the
// duration of an automatic wall pass; the destructor puts them back. The
// highlight is left alone, so the drag's range stays as it was.
class WallToolScope {
public:
    explicit WallToolScope(MallMap& map_)
        : map(map_), mode(map_.toolMode), piece(map_.piece), start(map_.startBlock),
          end(map_.endBlock) {
        // The initialisers have already saved the old values by the time the mode is overwritten.
        map.toolMode = 2;
    }
    // Runs on every way out of the pass, so an early return can't leave the wall tool selected.
    ~WallToolScope() {
        map.toolMode = mode;
        map.piece = piece;
        map.startBlock = start;
        map.endBlock = end;
    }
    // A copy would put the saved values back a second time, perhaps over later changes.
    WallToolScope(const WallToolScope&) = delete;
    WallToolScope& operator=(const WallToolScope&) = delete;

private:
    MallMap& map;
    int32_t mode;
    ModelObject* piece;
    MallBlock* start;
    MallBlock* end;
};

} // namespace

// The flags must match exactly: asking for north does not find a record with north and east, nor
// one with north and a floor bit. Where several records share the flags, the direction of the
// search picks one, which is how outer walls and railings can get different records. Null when
// none matches.
MallBlock* MallMap::BlockTypeWithFlags(int32_t flags, bool fromLast) const {
    if (!game || !game->blockTypes) return nullptr;
    // The table's last record is the list's head.
    for (ListedObject* o = fromLast ? game->blockTypes->head : game->blockTypes->tail; o;
         o = fromLast ? o->next : o->prev) {
        auto* type = static_cast<MallBlock*>(o);
        if (type->cell.flags == flags) return type;
    }
    return nullptr;
}

Material* MallMap::EmptyFloorMaterial(const MallFloor* storey) const {
    return FirstMaterial(
        BlockTypeNamed(storey && storey->storeyNumber > 0 ? "floor_no.dff" : "ground.dff"));
}

// Clears the neighbours' bits that face this block's walls and returns the sides that must stay
// because an object stands there and the neighbour isn't its door block. The block's own bits are
// left to the caller. A side without a neighbour is not returned, so it counts as free to clear.
int32_t MallMap::ClearFacingWalls(int32_t index, MallFloor* storey, int32_t sides) {
    storey = StoreyOrView(storey);
    MallBlock* block = storey ? storey->blocks.BlockAt(index) : nullptr;
    if (!block || block->cell.flags < 0 || !(block->cell.flags & block_bits::kWalls)) return 0;
    storey->BlocksChanged();
    const GridShape grid = storey->Shape();
    int32_t needed = 0;
    for (int32_t side : kSides) {
        if (!(sides & side) || !(block->cell.flags & side)) continue;
        MallBlock* neighbour = storey->blocks.BlockAt(grid.Neighbour(index, side));
        if (!neighbour) continue;
        const auto* occupant = static_cast<const MallObject*>(neighbour->cell.link);
        if (!occupant || occupant->doorBlock == neighbour->cell.index) {
            if (neighbour->cell.flags > 0) neighbour->cell.flags &= ~OppositeSide(side);
        } else {
            needed |= side;
        }
    }
    return needed;
}

// Empties a block and then climbs through the storeys above, turning open floor over it into a
// hole. The given storey's block is handled whatever stands on it; the checks that stop the climb
// apply only from the next storey up.
void MallMap::ClearBlock(int32_t index, MallFloor* storey) {
    storey = StoreyOrView(storey);
    MallBlock* ground = BlockTypeNamed("ground.dff");
    MallBlock* hole = BlockTypeNamed("floor_no.dff");
    for (MallFloor* s = storey; s; s = StoreyAbove(s)) {
        MallBlock* block = s->blocks.BlockAt(index);
        if (!block) return;
        s->BlocksChanged();
        if (s != storey) {
            const MallFloor* below = StoreyBelow(s);
            const MallBlock* under = below ? below->blocks.BlockAt(index) : nullptr;
            // The climb ends at the first block that has a kind or an occupant of its own, or that
            // lies over a unit or shop; storeys above that stay as they are.
            if (block->cell.cellKind != 0 || block->cell.link ||
                (under &&
                 (under->cell.cellKind == cover::kUnit || under->cell.cellKind == cover::kShop)))
                return;
        }
        const bool groundStorey = s->storeyNumber == 0;
        // Read before the block is emptied, so the cleanup at the end still goes by the kind the
        // block had on entry.
        const bool atriumCell = block->cell.cellKind == cover::kAtrium;
        MallBlock* empty = groundStorey ? ground : hole;
        Material* emptyMaterial = FirstMaterial(empty);
        const auto emptyIt = [&] {
            block->ApplyBlockType(empty, nullptr, 0);
            // Passing 1 for noLock keeps this from locking and unlocking the mesh for the block.
            SetBlockFloorMaterial(index, emptyMaterial, 1, s);
        };
        // Negative flags count as no walls; a value such as -1 would otherwise show all four.
        const int32_t flags = block->cell.flags < 0 ? 0 : block->cell.flags;
        if (!(flags & block_bits::kWalls)) {
            emptyIt();
        } else {
            const int32_t walls = flags & block_bits::kWalls;
            const int32_t kept = ClearFacingWalls(index, s, walls);
            // Example: walls north and east, with an object to the east whose door is elsewhere.
            // ClearFacingWalls returns east, so only north is cleared and lowered here.
            const int32_t cleared = walls & ~kept;
            if (cleared) {
                block->cell.flags &= ~cleared;
                block->LowerWalls(cleared, 0);
            }
            if (cleared) {
                // A block that keeps some walls and still has an occupant is not emptied; without
                // walls, or without an occupant, it is.
                if (!(block->cell.flags & block_bits::kWalls) || !block->cell.link) emptyIt();
            } else {
                // Walls towards stairs or shafts come down with the block.
                const GridShape grid = s->Shape();
                for (int32_t side : kSides) {
                    MallBlock* n = s->blocks.BlockAt(grid.Neighbour(index, side));
                    if (!(walls & side) || !n || n->cell.cellKind != cover::kStairs) continue;
                    if (n->cell.flags > 0) n->cell.flags &= ~OppositeSide(side);
                    block->cell.flags &= ~side;
                    block->LowerWalls(side, 0);
                }
                emptyIt();
            }
        }
        if (groundStorey) {
            // A ground block leaves the mall when cleared, except under an atrium, where it stays
            // occupied and keeps its noFloor mark.
            if (!atriumCell) {
                block->occupied = 0;
                block->cell.noFloor = 0;
            }
            if (block->cell.hasDebris) block->ClearDebris(0);
        }
    }
}

// Takes down what the automatic passes put up, the sides noted in pieceWalls, so that
// RebuildStoreyFloor can work them out afresh. Units, shops and special rooms hold only wall bits
// and go through UnsealEdges instead.
void MallMap::RefreshStoreyWalls(MallFloor* storey) {
    storey = StoreyOrView(storey);
    if (!storey) return;
    storey->BlocksChanged();
    WallToolScope scope(*this);
    const Material* defaultWall = FirstMaterial(BlockTypeWithFlags(block_bits::kNorth, false));
    const GridShape grid = storey->Shape();
    for (uint32_t i = 0; i < storey->blocks.count; ++i) {
        MallBlock* block = storey->blocks.BlockAt(static_cast<int32_t>(i));
        if (!block || !block->occupied) continue;
        const int32_t kind = block->cell.cellKind;
        if (IsWalledPiece(kind)) {
            UnsealEdges(storey, block);
            continue;
        }
        if (kind != 0 && kind != 1 && kind != 2 && kind != 4 && kind != 16) continue;
        const int32_t index = block->cell.index;
        const int32_t flags = block->cell.flags < 0 ? 0 : block->cell.flags;
        int32_t lower = 0;
        for (int32_t side : kSides) {
            const int32_t k = SideSlot(side);
            if (!(flags & side) || !block->wallMaterials[2 * k]) continue;
            const MallBlock* n = storey->blocks.BlockAt(grid.Neighbour(index, side));
            if (!n) continue;
            // Walls towards the outside, or backed by a neighbour showing the default wall
            // texture, are lowered in the model only; their flag bits stay unless they are
            // automatic too.
            if (!n->occupied ||
                (n->clump && SameTextureOf(n->wallMaterials[2 * k + 1], defaultWall)))
                lower |= side;
        }
        const int32_t automatic = block->cell.pieceWalls;
        if (automatic) {
            // This has to run before the block's own bits are cleared, because ClearFacingWalls
            // looks only at sides still set in the flags. It spares neighbours with an occupant;
            // the loop below then clears the facing bit on those as well.
            ClearFacingWalls(index, storey, automatic);
            block->cell.flags &= ~automatic;
            block->LowerWalls(automatic, 1);
            block->cell.pieceWalls = 0;
            for (int32_t side : kSides) {
                if (!(automatic & side)) continue;
                MallBlock* n = storey->blocks.BlockAt(grid.Neighbour(index, side));
                if (n && n->cell.flags > 0) n->cell.flags &= ~OppositeSide(side);
            }
        }
        if (lower) block->LowerWalls(lower, 1);
        if ((lower || automatic) && block->clump) TranslucencySorter::ReleaseClump(block->clump);
    }
}

// Works out two sets of sides for each open block: outer walls towards blocks outside the mall,
// and on upper storeys railings towards openings. Sides the block lacked are noted in pieceWalls
// for RefreshStoreyWalls to undo. Units, shops and special rooms are left to SealOuterEdges at the
// end.
void MallMap::RebuildStoreyFloor(MallFloor* storey, int32_t keepShown) {
    storey = StoreyOrView(storey);
    if (!storey) return;
    storey->BlocksChanged();
    WallToolScope scope(*this);
    const bool inView = storey == viewFloor;
    const bool upper = storey->storeyNumber > 0;
    const Material* empty = EmptyFloorMaterial(storey);
    const MallFloor* below = StoreyBelow(storey);
    const GridShape grid = storey->Shape();
    const auto plain = [](int32_t kind) {
        return kind == 0 || kind == 16 || kind == 1 || kind == 32;
    };
    std::vector<int32_t> touched;
    for (uint32_t i = 0; i < storey->blocks.count; ++i) {
        MallBlock* block = storey->blocks.BlockAt(static_cast<int32_t>(i));
        if (!block || !block->occupied) continue;
        const int32_t kind = block->cell.cellKind;
        if (kind != 0 && kind != 1 && kind != 32 && kind != 2 && kind != 16 && kind != 4) continue;
        const int32_t index = block->cell.index;
        int32_t outer = 0, rails = 0;
        const int32_t door =
            kind == cover::kEntrance
                ? EntranceDoorSide(block->cell.link
                                       ? static_cast<const MallObject*>(block->cell.link)->name
                                       : nullptr)
                : 0;
        for (int32_t side : kSides) {
            const MallBlock* n = storey->blocks.BlockAt(grid.Neighbour(index, side));
            if (!n) continue;
            if (kind == cover::kEntrance) {
                // An entrance gets walls on its outward sides but never across its door, and no
                // railings.
                if (!n->occupied && side != door) outer |= side;
                continue;
            }
            if (!plain(n->cell.cellKind)) continue;
            if (!n->occupied) {
                outer |= side;
                continue;
            }
            if (!upper || kind == cover::kStairs || !SameTextureOf(n->floorMaterial, empty))
                continue;
            if (n->cell.cellKind == cover::kStairs) {
                const auto* stairs = static_cast<const MallObject*>(n->cell.link);
                // No railing where the stairs come out onto this block, nor beside a shaft.
                if (stairs && (stairs->exitBlock == index || stairs->IsShaft())) continue;
            } else {
                // An opening needs a railing only where the mall lies below it.
                const MallBlock* under = below ? below->blocks.BlockAt(n->cell.index) : nullptr;
                if (!under || !under->occupied) continue;
            }
            rails |= side;
        }
        const int32_t flags = block->cell.flags < 0 ? 0 : block->cell.flags;
        if (outer) {
            // Example: outer is north and east and the block already has north. Missing is east,
            // so the east record is applied, then both walls are raised and textured again. Only
            // east goes into pieceWalls, so the north bit survives the next refresh.
            const int32_t missing = outer & ~flags;
            if (missing) {
                block->ApplyBlockType(BlockTypeWithFlags(missing, true), nullptr, 1);
                if (missing != outer) {
                    block->RaiseWalls(outer);
                    block->SetWallTextures(outer, nullptr);
                }
                block->cell.pieceWalls = missing;
                block->cell.cellKind = kind;
                // Blocks of a storey out of view stay out of the world unless keepShown is set.
                if (!keepShown && !inView) block->RemoveFromWorld();
            } else {
                block->RaiseWalls(outer);
                block->SetWallTextures(outer, nullptr);
                if (inView) block->AddToWorld();
            }
            if (block->clump && (keepShown || inView))
                TranslucencySorter::PrepareClump(block->clump);
        }
        // Read again, since the outer walls may just have changed the flags. A block without a
        // floor, one that is itself a hole, and one with openings on all four sides get no
        // railings.
        const int32_t nowFlags = block->cell.flags < 0 ? 0 : block->cell.flags;
        if (rails && (nowFlags & block_bits::kFloor) &&
            !SameTextureOf(block->floorMaterial, empty) && rails != block_bits::kWalls) {
            const int32_t missing = rails & ~nowFlags;
            // With nothing missing, a record for the whole set is looked up just for its material.
            const MallBlock* record = BlockTypeWithFlags(missing ? missing : rails, false);
            Material* railMaterial = record ? record->wallMaterials[0] : nullptr;
            if (missing) {
                block->ApplyBlockType(record, railMaterial, 0);
                // Added to the value and not assigned, so outer walls noted a moment ago are kept.
                block->cell.pieceWalls |= missing;
                block->cell.cellKind = kind;
            }
            block->RaiseWalls(rails);
            block->SetAllWallTextures(rails, railMaterial);
            if (missing) {
                if (!keepShown && !inView) block->RemoveFromWorld();
            } else if (inView || keepShown) {
                block->AddToWorld();
            }
            if (block->clump && (keepShown || inView))
                TranslucencySorter::PrepareClump(block->clump);
        }
        if (outer || rails) touched.push_back(index);
    }
    // Mirroring waits until all blocks are done. Done inside the loop, a later block would find
    // its neighbour's bit in its own flags, take the side as already walled and not note it in
    // pieceWalls.
    for (int32_t index : touched) MirrorWallBits(index, storey);
    SealOuterEdges(storey);
}

// Units, shops and special rooms get only the wall bits here, on both blocks of the edge; nothing
// is raised or textured. Sides that already have a bit are skipped, so pieceWalls lists just the
// added ones and a second run changes nothing.
void MallMap::SealOuterEdges(MallFloor* storey) {
    storey = StoreyOrView(storey);
    if (!storey) return;
    const GridShape grid = storey->Shape();
    const bool upper = storey->storeyNumber > 0;
    const Material* empty = EmptyFloorMaterial(storey);
    const MallFloor* below = StoreyBelow(storey);
    for (uint32_t i = 0; i < storey->blocks.count; ++i) {
        MallBlock* block = storey->blocks.BlockAt(static_cast<int32_t>(i));
        if (!block || !block->occupied || !IsWalledPiece(block->cell.cellKind) ||
            block->cell.flags < 0)
            continue;
        const int32_t index = block->cell.index;
        for (int32_t side : kSides) {
            MallBlock* n = storey->blocks.BlockAt(grid.Neighbour(index, side));
            if (!n || !IsPlainKind(n->cell.cellKind)) continue;
            // Outside the mall, or an opening of an upper storey over the mall.
            bool edge = !n->occupied;
            if (!edge && upper && n->cell.cellKind != cover::kStairs &&
                SameTextureOf(n->floorMaterial, empty)) {
                const MallBlock* under = below ? below->blocks.BlockAt(n->cell.index) : nullptr;
                edge = under && under->occupied;
            }
            if (!edge || (block->cell.flags & side)) continue;
            block->cell.flags |= side;
            block->cell.pieceWalls |= side;
            if (n->cell.flags >= 0) n->cell.flags |= OppositeSide(side);
            storey->BlocksChanged();
        }
    }
}

// Undoes SealOuterEdges for one block. The storey must not be null, as it isn't replaced by the
// one in view here.
void MallMap::UnsealEdges(MallFloor* storey, MallBlock* block) {
    const int32_t sealed = block->cell.pieceWalls & block_bits::kWalls;
    if (!sealed || block->cell.flags < 0) return;
    const GridShape grid = storey->Shape();
    const auto* own = static_cast<const MallObject*>(block->cell.link);
    const int32_t ownWalls = own ? own->CellWallsAt(block) : -1;
    for (int32_t side : kSides) {
        if (!(sealed & side)) continue;
        // A bit the occupant's own footprint also asks for stays. With north and east sealed and a
        // footprint wall to the north, only the east bit goes, though both leave pieceWalls.
        if (ownWalls == -1 || !(ownWalls & side)) block->cell.flags &= ~side;
        MallBlock* n = storey->blocks.BlockAt(grid.Neighbour(block->cell.index, side));
        if (!n || n->cell.flags <= 0) continue;
        const auto* other = static_cast<const MallObject*>(n->cell.link);
        const int32_t otherWalls = other ? other->CellWallsAt(n) : -1;
        // The neighbour's facing bit follows the same rule, judged by its own occupant's
        // footprint.
        if (otherWalls == -1 || !(otherWalls & OppositeSide(side)))
            n->cell.flags &= ~OppositeSide(side);
    }
    block->cell.pieceWalls &= ~sealed;
    storey->BlocksChanged();
}
