/*
 * Manages the block grid of each storey: walls, wall and floor textures, debris, and the text
 * record of a block. MallFloor creates one MallBlock per cell without a model, and EnsureModel
 * loads the walls model when a type or wall first needs it. ApplyBlockType merges a prototype's
 * flags into the cell, then raises or lowers walls by switching flags on named atomics, so what is
 * shown can differ from cell.flags. Blocks find their storey through the map and renew its stamp
 * when they change. FormatRecord reads the visible state back into one line.
 */
#include "game/mall/mallblock.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/picture.h"
#include "app/framework/tokenizer.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "game/mall/catalogues.h"
#include "game/mall/tables.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kWallsModel = "./data/models/objects/walls.dff";
// The order fixes the slot k of a side, shared by kSideNames, wallMaterials and the columns of
// RecordValues. Reordering one list alone would mix up the sides.
constexpr int32_t kSides[4] = {block_bits::kNorth, block_bits::kEast, block_bits::kSouth,
                               block_bits::kWest};
constexpr const char* kSideNames[4] = {"north", "east", "south", "west"};
constexpr int8_t kRender = 4;
// Includes the kRender bit (5 = 4 + 1), so setting it makes WallUp true and clearing it hides the
// wall as well.
constexpr int8_t kRenderAndCollide = 5;

int SideSlot(int32_t sideBit) {
    for (int k = 0; k < 4; ++k) {
        if (kSides[k] == sideBit) return k;
    }
    return -1;
}

// Compares whole paths, so the same file name in another folder counts as a wall type in
// ApplyBlockType.
bool IsFloorType(const char* file) {
    if (!file) return false;
    return std::strcmp(file, "./data/models/objects/floor.dff") == 0 ||
           std::strcmp(file, "./data/models/objects/ground.dff") == 0 ||
           std::strcmp(file, "./data/models/objects/floor_no.dff") == 0;
}

// Compares names, so two different texture objects of the same name still match. A missing
// material or texture never matches, not even another missing one.
bool SameTextureName(const Material* a, const Material* b) {
    return a && b && a->texture && b->texture &&
           std::strcmp(a->texture->name, b->texture->name) == 0;
}

// Gives the face material the texture of the source; nothing when either is missing.
void CopyTexture(Material* face, const Material* source) {
    if (face && source && source->texture && face->texture != source->texture)
        MaterialSetTexture(face, source->texture);
}

} // namespace

// The first match in list order wins, and the part may stand anywhere in the name. "floor.dff"
// does not match "floor_no.dff", because the text has to be contiguous.
MallBlock* FindBlockType(const VornGame* game, const char* part) {
    if (!game || !game->blockTypes || !part) return nullptr;
    for (ListedObject* o = game->blockTypes->head; o; o = o->next) {
        auto* type = static_cast<MallBlock*>(o);
        if (type->name && std::strstr(type->name, part)) return type;
    }
    return nullptr;
}

BlockCell::BlockCell(Tokenizer* csv) : flags(csv ? NextTableInt(*csv) : 0) {}

const char* MaterialTextureName(const Material* material) {
    return material && material->texture ? material->texture->name : "";
}

Material* FirstMaterial(ModelObject* model) {
    Atomic* atomic = model ? model->GetFirstAtomic() : nullptr;
    Geometry* geometry = atomic ? AtomicGetGeometry(atomic) : nullptr;
    if (!geometry || geometry->materials.count <= 0) return nullptr;
    return MaterialListGetMaterial(&geometry->materials, 0);
}

Material* LandFloorMaterial(ModelObject* record) {
    if (!record || !record->clump) return nullptr;
    // An atomic with "floor" in its name decides, through its first material; the texture search
    // below is only the fallback.
    if (Atomic* atomic = record->FindAtomicByNamePart("floor")) {
        Geometry* geometry = AtomicGetGeometry(atomic);
        if (geometry && geometry->materials.count > 0)
            return MaterialListGetMaterial(&geometry->materials, 0);
    }
    return record->FindMaterialByTexture("", nullptr, 0);
}

// Takes exactly one side bit; a combination of sides falls to the default and gives -1, which
// RaiseWalls treats as having no neighbour.
int32_t GridShape::Neighbour(int32_t i, int32_t sideBit) const {
    switch (sideBit) {
    case block_bits::kNorth:
        return North(i);
    case block_bits::kEast:
        return East(i);
    case block_bits::kSouth:
        return South(i);
    case block_bits::kWest:
        return West(i);
    default:
        return -1;
    }
}

int32_t OppositeSide(int32_t sideBit) {
    switch (sideBit) {
    case block_bits::kNorth:
        return block_bits::kSouth;
    case block_bits::kEast:
        return block_bits::kWest;
    case block_bits::kSouth:
        return block_bits::kNorth;
    case block_bits::kWest:
        return block_bits::kEast;
    default:
        return 0;
    }
}

// Gives the address of the slot, so a caller can also put another block there; BlockAt gives the
// block itself.
MallBlock** BlockArray::At(int32_t index) const {
    // A bad index is refused quietly; callers test for null.
    if (!blocks || index < 0 || static_cast<uint32_t>(index) >= count) return nullptr;
    return &blocks[index];
}

MallBlock* BlockArray::BlockAt(int32_t index) const {
    MallBlock** slot = At(index);
    return slot ? *slot : nullptr;
}

MallBlock::MallBlock(VornGame* game_, Tokenizer* fields, int32_t nameOnly)
    : ModelObject(game_, fields, nameOnly), game(game_) {
    kind = kBlock;
    // Fields are consumed in table order: the base class's first, then flags, width, depth and an
    // optional icon file. Moving one read would shift each value after it.
    cell = BlockCell(fields);
    width = depth = 0;
    if (!fields) return;
    width = NextTableU8(*fields);
    depth = NextTableU8(*fields);
    if (!fields->AtEnd()) {
        const std::string iconFile = NextTableField(*fields);
        if (!iconFile.empty()) icon = new Picture(game_, iconFile.c_str(), 0, 0, 1, nullptr, 0);
    }
    if (name && std::strstr(name, "level2"))
        wallMaterials[0] = FindMaterialByTexture("rails", nullptr, 0);
}

MallBlock::MallBlock(VornGame* game_, const char* file, const char* texturePath, World* world_,
                     Vector3* position_, int32_t skipAnm)
    : ModelObject(game_, file, texturePath, world_, position_, skipAnm), game(game_) {
    kind = kBlock;
}

MallBlock::~MallBlock() {
    delete highlight;
    highlight = nullptr;
    if (ownsIcon) delete icon;
    icon = nullptr;
    delete cell.debris;
    cell.debris = nullptr;
    ModelObject::Destroy();
}

Vector3* MallBlock::GetPosition() {
    // Without a clump every block answers its stored position.
    if (!clump) return &position;
    return ModelObject::GetPosition();
}

// Looks for this very block at its index, because the same index exists on other storeys too. The
// result is null for a block outside the grids of the map, such as one whose storey has not been
// added yet.
MallFloor* MallBlock::FindFloor() const {
    MallMap* map = game ? game->map : nullptr;
    if (!map) return nullptr;
    for (ListedObject* o = map->storeys.tail; o; o = o->prev) {
        auto* floor = static_cast<MallFloor*>(o);
        // A negative index becomes a huge unsigned number (-1 turns into 4294967295), so it fails
        // the count test before the array is read.
        if (floor->blocks.count > static_cast<uint32_t>(cell.index) && cell.index >= 0 &&
            floor->blocks.blocks[cell.index] == this) {
            return floor;
        }
    }
    return nullptr;
}

// Reads the whole file into `bytes`; false when it cannot be opened or read.
static bool ReadModelBytes(const char* file, std::vector<uint8_t>& bytes) {
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, file);
    if (!stream) return false;
    bytes.clear();
    uint8_t chunk[16384];
    uint32_t got = 0;
    while ((got = StreamRead(stream, chunk, sizeof chunk)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read marks the end of the file: 20000 bytes take two reads, 16384 and 3616.
        if (got < sizeof chunk) break;
    }
    StreamClose(stream, nullptr);
    return !bytes.empty();
}

// Gives the block a clump of its own from the walls model. It does not look for an existing clump,
// so callers check that first. When loading fails, clump stays null and WallAtomic answers null
// for each side, so no wall is raised.
void MallBlock::EnsureModel() {
    if (!game) {
        if (!LoadClump(kWallsModel, nullptr, 0) || !clump) return;
    } else {
        // The file is read once per game and its bytes are kept, so later blocks load from memory.
        // The stream works on these bytes, so they must stay unchanged until it is closed.
        std::vector<uint8_t>& bytes = game->wallsModelBytes;
        if (bytes.empty() && !ReadModelBytes(kWallsModel, bytes)) return;
        if (bytes.size() > UINT32_MAX) return;
        SetTexturePathFromModel(kWallsModel);
        StreamMemory memory{bytes.data(), static_cast<uint32_t>(bytes.size())};
        Stream* stream = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &memory);
        if (!stream) return;
        LoadClumpFromStream(stream, kWallsModel, 0);
        StreamClose(stream, nullptr);
        if (!clump) return;
    }
    // From now on GetPosition asks the clump instead of the stored position, so the clump has to
    // be moved there.
    Translate(&position, 0);
    // The materials must be known before LowerWalls, which puts the default textures on them. The
    // walls start lowered, and RaiseWalls brings up the wanted ones.
    FindWallMaterials();
    LowerWalls(block_bits::kWalls, 0);
    RegisterAsClumpOwner(this);
    ClearAtomicFlags(kRender, GetFirstAtomic());
}

Atomic* MallBlock::WallAtomic(int32_t sideBit) {
    const int k = SideSlot(sideBit);
    return k < 0 || !clump ? nullptr : FindAtomicByName(kSideNames[k]);
}

// Judges by the render flag and not by cell.flags: a side can have its bit set while the neighbour
// shows the wall.
bool MallBlock::WallUp(int32_t sideBit) {
    Atomic* atomic = WallAtomic(sideBit);
    return atomic && (atomic->object.object.flags & kRender);
}

void MallBlock::FindWallMaterials() {
    for (int k = 0; k < 4; ++k) {
        Atomic* atomic = WallAtomic(kSides[k]);
        if (!atomic) continue;
        // The inner face goes to 2k and the outer one to 2k + 1, so east (k = 1) uses entries 2
        // and 3.
        wallMaterials[2 * k] = FindMaterialByTexture("wl_in", atomic, 1);
        wallMaterials[2 * k + 1] = FindMaterialByTexture("wl_out", atomic, 1);
    }
}

// Flags are merged with OR, so sides from earlier types stay in cell.flags, while only the
// prototype's own sides are raised and textured here. With keepFacing the two faces of a wall are
// treated differently; without it both get wallMaterial, if there is one.
void MallBlock::ApplyBlockType(const MallBlock* prototype, Material* wallMaterial,
                               int32_t keepFacing) {
    if (!prototype) return;
    if (!clump) EnsureModel();
    if (!wallMaterials[0]) FindWallMaterials();
    if (MallFloor* floor = FindFloor()) floor->BlocksChanged();
    cell.flags |= prototype->cell.flags;
    cell.cellKind = prototype->cell.cellKind;
    if (!IsFloorType(prototype->name)) {
        RaiseWalls(prototype->cell.flags);
        AddToWorld();
        if (keepFacing) SetWallTextures(prototype->cell.flags, wallMaterial);
        else if (wallMaterial) SetAllWallTextures(prototype->cell.flags, wallMaterial);
        return;
    }
    floorMaterial =
        game && game->currentFloorTexture ? game->currentFloorTexture->material : nullptr;
    LowerWalls(block_bits::kWalls, 0);
    // LowerWalls removes the block only when cell.flags holds no wall bits, and the merge above
    // may have kept some, so the removal is repeated here without that condition.
    RemoveFromWorld();
}

void MallBlock::RaiseWalls(int32_t sides) {
    if (!clump) EnsureModel();
    MallFloor* floor = FindFloor();
    for (int32_t side : kSides) {
        if (!(sides & side)) continue;
        MallBlock* neighbour = nullptr;
        // Without a storey no neighbour can be looked up, and each wanted side is raised.
        if (floor) {
            const int32_t n = floor->Shape().Neighbour(cell.index, side);
            if (n >= 0) neighbour = floor->blocks.BlockAt(n);
        }
        if (neighbour) {
            if (!neighbour->clump) {
                neighbour->EnsureModel();
                if (!floorMaterial) {
                    MallBlock* empty = FindBlockType(
                        game, floor->storeyNumber == 0 ? "ground.dff" : "floor_no.dff");
                    neighbour->floorMaterial = FirstMaterial(empty);
                    floor->BlocksChanged();
                }
            }
            // Neighbours share the wall between them: when the east neighbour already shows its
            // west wall, the east wall here stays down, so the edge does not carry two. A
            // neighbour that has just received its model has its walls lowered and does not stop
            // the raise.
            if (neighbour->WallUp(OppositeSide(side))) continue;
        }
        if (Atomic* wall = WallAtomic(side)) SetAtomicFlags(kRenderAndCollide, wall);
    }
}

void MallBlock::LowerWalls(int32_t sides, int32_t keepTextures) {
    if (!clump) return;
    MallMap* map = game ? game->map : nullptr;
    const Material* in = map ? map->DefaultWallMaterial(false) : nullptr;
    const Material* out = map ? map->DefaultWallMaterial(true) : nullptr;
    for (int k = 0; k < 4; ++k) {
        if (!(sides & kSides[k])) continue;
        Atomic* wall = WallAtomic(kSides[k]);
        if (!wall) continue;
        ClearAtomicFlags(kRenderAndCollide, wall);
        if (keepTextures) continue;
        // The faces go back to the defaults, which SetWallTextures later recognises as not
        // decorated.
        CopyTexture(wallMaterials[2 * k], in);
        CopyTexture(wallMaterials[2 * k + 1], out);
    }
    // The cell's flags decide, not the sides just lowered. A caller that wants the block gone has
    // to clear the wall bits first, because this method leaves them alone.
    if ((cell.flags & block_bits::kWalls) == 0) RemoveFromWorld();
}

void MallBlock::SetWallTextures(int32_t sides, Material* material) {
    MallMap* map = game ? game->map : nullptr;
    const Material* out = map ? map->DefaultWallMaterial(true) : nullptr;
    const Material* in = map ? map->DefaultWallMaterial(false) : nullptr;
    for (int k = 0; k < 4; ++k) {
        if (!(sides & kSides[k]) || !WallAtomic(kSides[k])) continue;
        Material* inner = wallMaterials[2 * k];
        Material* outer = wallMaterials[2 * k + 1];
        // On an unoccupied block the outer face takes the given material and the inner face the
        // default outer texture. On an occupied one it is the inner face that gets the chosen
        // texture.
        if (!occupied) {
            CopyTexture(inner, out);
            CopyTexture(outer, material);
            continue;
        }
        CopyTexture(outer, out);
        // Both defaults count as undecorated: LowerWalls leaves the inner one, and the branch
        // above puts the outer one on the inner face while the block is unoccupied. Such a face
        // gets the current wall texture; one already decorated gets the given material.
        if (SameTextureName(inner, in) || SameTextureName(inner, out)) {
            CopyTexture(inner, game && game->currentWallTexture ? game->currentWallTexture->material
                                                                : nullptr);
        } else {
            CopyTexture(inner, material);
        }
    }
}

void MallBlock::SetAllWallTextures(int32_t sides, Material* material) {
    if (!clump) return;
    // A null material means the current wall texture; if there is none either, CopyTexture leaves
    // the faces as they are.
    if (!material && game && game->currentWallTexture)
        material = game->currentWallTexture->material;
    for (int k = 0; k < 4; ++k) {
        if (!(sides & kSides[k]) || !WallAtomic(kSides[k])) continue;
        CopyTexture(wallMaterials[2 * k], material);
        CopyTexture(wallMaterials[2 * k + 1], material);
    }
}

// Reports only walls this block draws itself, so a shared wall is missing here when the neighbour
// shows it.
int32_t MallBlock::VisibleWalls(int32_t sides) {
    if (!clump) return 0;
    int32_t up = 0;
    for (int32_t side : kSides) {
        if ((sides & side) && WallUp(side)) up |= side;
    }
    return up;
}

void MallBlock::AddDebris(uint8_t storey, ModelObject* model) {
    if (cell.hasDebris) return;
    // Set before the other tests, so a block counts once. The level rises by 5 even when no model
    // can be placed, and ClearDebris takes the same 5 back.
    cell.hasDebris = 1;
    if (!game) return;
    game->blocks.rating.debrisLevel += 5;
    MallFloor* floor = game->map ? game->map->FindFloor(storey) : nullptr;
    if (!floor) return;
    delete cell.debris;
    cell.debris = nullptr;
    if (model) {
        // A given model is copied where it stands and shown without a look at the storey in view,
        // unlike the random pick below.
        cell.debris = new ModelObject(model, 0);
        cell.debris->AddToWorld();
        return;
    }
    ObjectList* types = game->debrisTypes;
    if (!types || types->count <= 0) return;
    // The count was tested above, so the modulo cannot divide by zero. A pick of 0 is the head,
    // and the loop follows one link for each further step.
    int32_t pick = game->GameRand() % types->count;
    ListedObject* o = types->head;
    while (o && pick-- > 0) o = o->next;
    if (!o) return;
    cell.debris = new ModelObject(static_cast<ModelObject*>(o), 0);
    const Vector3* at = GetPosition();
    Vector3 place{at->x, static_cast<float>(storey) * kStoreyHeight, at->z};
    cell.debris->Translate(&place, 0);
    const int32_t view = game->map->viewFloor ? game->map->viewFloor->storeyNumber : 0;
    const bool renderFloors = !game->settings || game->settings->renderFloors;
    // With storey 2 in view, debris on storey 0 shows only under renderFloors, and debris on
    // storey 3 shows in neither case.
    if (renderFloors ? storey <= view : storey == view) cell.debris->AddToWorld();
}

void MallBlock::ClearDebris(uint8_t storey) {
    // Without debris there is nothing to take back.
    if (!cell.hasDebris) return;
    cell.hasDebris = 0;
    if (!game) return;
    game->blocks.rating.debrisLevel -= 5;
    if (!game->map || !game->map->FindFloor(storey)) return;
    if (cell.debris) {
        cell.debris->RemoveFromWorld();
        delete cell.debris;
        cell.debris = nullptr;
    }
}

void MallBlock::ShowHighlight(const ColourKeyTable* keys) {
    // Set before the model is tested, so the cell remembers the state even when the block has no
    // highlight model.
    cell.highlighted = 1;
    if (!highlight) return;
    highlight->AddToWorld();
    highlight->ApplyColourKeys(keys);
}

void MallBlock::HideHighlight(const ColourKeyTable* keys) {
    cell.highlighted = 0;
    if (!highlight) return;
    highlight->RemoveFromWorld();
    highlight->ApplyColourKeys(keys);
}

// Compares material pointers, not names: the floor must use the very material of a land record's
// model, and an equal texture is not enough.
int32_t MallBlock::HasLandFloor() const {
    ObjectCategory* land = FindLandCategory(game);
    if (!land || !land->objects || !floorMaterial) return 0;
    for (ListedObject* o = land->objects->head; o; o = o->next) {
        if (LandFloorMaterial(static_cast<ModelObject*>(o)) == floorMaterial) return 1;
    }
    return 0;
}

// Gives the position in floorTextures by texture name, counted from 0. When the list has no match,
// a land floor on an occupied block gives 1 and anything else -1.
int32_t MallBlock::FloorTextureIndex() const {
    if (game && game->floorTextures && floorMaterial) {
        int32_t position = 0;
        for (ListedObject* o = game->floorTextures->head; o; o = o->next, ++position) {
            if (SameTextureName(static_cast<TextureRecord*>(o)->material, floorMaterial))
                return position;
        }
    }
    return HasLandFloor() && occupied ? 1 : -1;
}

int32_t MallBlock::WallTextureIndex(const Material* material, int32_t byName) const {
    ObjectList* list = game ? game->wallTextures : nullptr;
    int32_t position = 0;
    for (ListedObject* o = list ? list->head : nullptr; o; o = o->next, ++position) {
        const Material* entry = static_cast<TextureRecord*>(o)->material;
        if (byName ? SameTextureName(entry, material) : entry == material) return position;
    }
    // By name, -2 keeps an unlisted texture apart from the -1 that RecordValues writes for a
    // lowered wall. By pointer, a miss gives the list's length, one past the last position.
    return byName ? -2 : (list ? list->count : 0);
}

int32_t MallBlock::FormatRecord(char* out, size_t outSize) {
    if (!out || outSize == 0) return 0;
    const char* floorName = MaterialTextureName(floorMaterial);
    // A block without a model writes the empty-block line too, so every
    // block of a storey keeps its line.
    if (!clump || std::strcmp(floorName, "tarmak") == 0 || std::strcmp(floorName, "fl_path") == 0) {
        return std::snprintf(out, outSize, "-3\n");
    }
    int32_t values[11];
    RecordValues(values);
    std::string line;
    // A block with a model but no wall up, no floor bit and pieceWalls 0 gives "1, -1, 0" followed
    // by eight times -1.
    for (int i = 0; i < 11; ++i) {
        if (i) line += ", ";
        line += std::to_string(values[i]);
    }
    line += '\n';
    // snprintf returns the length the whole line needs, so a result of outSize or more means the
    // line was cut.
    return std::snprintf(out, outSize, "%s", line.c_str());
}

void MallBlock::RecordValues(int32_t (&values)[11]) {
    // Taken from the walls that are shown, not from cell.flags, with the lowest bit set in any
    // case.
    values[0] = 1 | VisibleWalls(block_bits::kWalls);
    values[1] = (cell.flags & block_bits::kFloor) ? FloorTextureIndex() : -1;
    values[2] = cell.pieceWalls;
    for (int k = 0; k < 4; ++k) {
        const bool up = WallUp(kSides[k]);
        // Inner faces fill values 3 to 6 and outer faces 7 to 10: east (k = 1) writes values 4 and
        // 8 from wallMaterials 2 and 3.
        values[3 + k] = up ? WallTextureIndex(wallMaterials[2 * k], 1) : -1;
        values[7 + k] = up ? WallTextureIndex(wallMaterials[2 * k + 1], 1) : -1;
    }
}

MallFloor::MallFloor(VornGame* game, int8_t storeyNumber_, int16_t columns_, int16_t rows_,
                     Vector3 origin_, float blockSize)
    : storeyNumber(storeyNumber_), columns(columns_ > 0 ? columns_ : 0),
      rows(rows_ > 0 ? rows_ : 0), origin(origin_) {
    BlocksChanged();
    float size = blockSize;
    // A size of 0 or less means the map's block size, or 4 when there is no map.
    if (size <= 0.0f) size = game && game->map ? game->map->blockSize : 4.0f;
    // Negative columns or rows were already turned into 0, so the product cannot come from a
    // negative number. An empty grid keeps a null array.
    blocks.count = static_cast<uint32_t>(columns) * static_cast<uint32_t>(rows);
    blocks.blocks = blocks.count ? new MallBlock*[blocks.count] : nullptr;
    for (uint32_t i = 0; i < blocks.count; ++i) {
        const int32_t index = static_cast<int32_t>(i);
        Vector3 at = BlockPosition(index, size);
        auto* block = new MallBlock(game, nullptr, nullptr, nullptr, &at);
        // FindFloor and the neighbour search in RaiseWalls depend on this index matching the
        // block's place in the array.
        block->cell.index = index;
        block->cell.flags = storeyNumber == 0 ? 1 : 0;
        blocks.blocks[i] = block;
    }
}

// One counter serves all storeys, so two storeys do not share a stamp, and comparing stamps shows
// a change even if a new storey takes an old one's address. Relaxed order is enough, because only
// the uniqueness of the number matters.
void MallFloor::BlocksChanged() {
    static std::atomic<uint64_t> next{1};
    blocksStamp = next.fetch_add(1, std::memory_order_relaxed);
}

Vector3 MallFloor::BlockPosition(int32_t i, float blockSize) const {
    const GridShape shape = Shape();
    if (shape.columns <= 0) return origin;
    // Rows run along +x and columns along -z: on storey 0 with origin 0 and block size 4, row 2
    // and column 3 give (8, 0, -12).
    return {static_cast<float>(shape.Row(i)) * blockSize + origin.x,
            static_cast<float>(storeyNumber) * kStoreyHeight + origin.y,
            -static_cast<float>(shape.Column(i)) * blockSize + origin.z};
}

MallFloor::~MallFloor() {
    // The map empties a storey before deleting it; whatever is left goes
    // here, units and objects first: they let go of the blocks they stand on.
    for (ObjectList* list : {&units, &objects}) {
        while (ListedObject* o = list->head) {
            list->Remove(o);
            delete o;
        }
    }
    for (uint32_t i = 0; i < blocks.count; ++i) delete blocks.blocks[i];
    delete[] blocks.blocks;
    blocks = {};
    // The base model may still be in a list, which would keep a dangling pointer if the model were
    // deleted first.
    if (baseModel && baseModel->List()) baseModel->List()->Remove(baseModel);
    delete baseModel;
}

void MallMap::AddFloor(MallFloor* floor) {
    if (!floor) return;
    // New storeys go to the head, so the ground storey has to be added first to end up at the
    // tail, where GroundFloor and PlaceShaft expect it.
    storeys.Insert(floor);
    viewFloor = floor;
}

MallFloor* MallMap::FindFloor(int32_t storeyNumber) const {
    for (ListedObject* o = storeys.head; o; o = o->next) {
        auto* floor = static_cast<MallFloor*>(o);
        if (floor->storeyNumber == storeyNumber) return floor;
    }
    return nullptr;
}

MallFloor* MallMap::GroundFloor() const { return static_cast<MallFloor*>(storeys.tail); }

void MallMap::BlocksChanged() {
    for (ListedObject* o = storeys.head; o; o = o->next)
        static_cast<MallFloor*>(o)->BlocksChanged();
}

Material* MallMap::DefaultWallMaterial(bool outer) const {
    // Null is a valid answer for the callers here: CopyTexture then leaves the face as it is.
    if (!wallsModel) return nullptr;
    return wallsModel->FindMaterialByTexture(outer ? "wl_out" : "wl_in", nullptr, 1);
}
