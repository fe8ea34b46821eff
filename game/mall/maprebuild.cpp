#include "game/mall/maprebuild.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "app/framework/strings.h"
#include "game/mall/buildtools.h"
#include "game/mall/footprint.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"

namespace {

const Vector3 kUpAxis{0.0f, 1.0f, 0.0f};

// The sides of a block line: wall bit, inner value, outer value.
struct SideValues {
    int32_t bit;
    int32_t inner;
    int32_t outer;
};
constexpr SideValues kSideValues[4] = {
    {block_bits::kNorth, 3, 7},
    {block_bits::kEast, 4, 8},
    {block_bits::kSouth, 5, 9},
    {block_bits::kWest, 6, 10},
};

// The text after the first '/', or all of it.
const char* AfterSlash(const std::string& model) {
    const size_t at = model.find('/');
    return at == std::string::npos ? model.c_str() : model.c_str() + at + 1;
}

// A model's file name without its folders, as the player may know it.
std::string ModelFileName(const std::string& model) {
    const size_t at = model.find_last_of("/\\");
    std::string name = at == std::string::npos ? model : model.substr(at + 1);
    if (name.size() > 40) name = name.substr(0, 40) + "...";
    return name.empty() ? "(none)" : name;
}

bool NameHolds(const ModelObject* model, const char* part) {
    return model && model->name && part && *part && std::strstr(model->name, part);
}

// The entry at position n of a texture list: n steps from the head,
// stopping at the last entry.
Material* ListMaterial(ObjectList* list, int32_t n) {
    ListedObject* o = list ? list->head : nullptr;
    for (int32_t i = 0; o && o->next && i < n; ++i) o = o->next;
    return o ? static_cast<TextureRecord*>(o)->material : nullptr;
}

TextureRecord* ListRecord(ObjectList* list, int32_t n) {
    ListedObject* o = list ? list->head : nullptr;
    for (int32_t i = 0; o && o->next && i < n; ++i) o = o->next;
    return static_cast<TextureRecord*>(o);
}

bool InList(const ObjectList* list, int32_t n) { return list && n >= 0 && n < list->count; }

int32_t ListCount(const ObjectList* list) { return list ? list->count : 0; }

// Blocks round the grid a placed unit or object may stand in.
constexpr float kPlaceMargin = 8.0f;

MallBlock* BlockTypeWithFlags(const VornGame* game, int32_t flags) {
    if (!game->blockTypes) return nullptr;
    for (ListedObject* o = game->blockTypes->head; o; o = o->next)
        if (static_cast<MallBlock*>(o)->cell.flags == flags) return static_cast<MallBlock*>(o);
    return nullptr;
}

MallUnit* UnitTypeFor(const VornGame* game, const std::string& model) {
    if (!game->unitTypes || model.empty()) return nullptr;
    for (ListedObject* o = game->unitTypes->head; o; o = o->next) {
        auto* type = static_cast<MallUnit*>(o);
        if (type->width > 0 && type->depth > 0 && NameHolds(type, model.c_str())) return type;
    }
    return nullptr;
}

MallObject* DebrisTypeFor(const VornGame* game, const std::string& model) {
    if (!game->debrisTypes || model.empty()) return nullptr;
    for (ListedObject* o = game->debrisTypes->head; o; o = o->next)
        if (NameHolds(static_cast<ModelObject*>(o), AfterSlash(model)))
            return static_cast<MallObject*>(o);
    return nullptr;
}

MallObject* ObjectTypeFor(const VornGame* game, const std::string& model) {
    if (model.empty()) return nullptr;
    ModelObject* type = game->FindObjectType(AfterSlash(model));
    if (!type) type = game->FindSpecialType(AfterSlash(model));
    return static_cast<MallObject*>(type);
}

void TurnAndMove(ModelObject* type, const float* position, float angle) {
    type->Rotate(&kUpAxis, angle, 0);
    const Vector3 at{position[0], position[1], position[2]};
    type->Translate(&at, 2);
    type->position = at;
}

void FillShop(VornGame* game, Shop* shop, MallUnit* unit, const MapShopRecord& r) {
    shop->cash = r.balance;
    shop->basePrice = r.price;
    shop->creationMonth = r.creationMonth;
    shop->creationYear = r.creationYear;
    shop->monthsThisYear = r.monthCounter;
    shop->yearsOpen = r.age;
    shop->takingsTotal = r.takingsTotal;
    shop->takingsYear = r.takingsYear;
    shop->takingsMonth = r.takingsMonth;
    shop->netTotal = r.profitTotal;
    shop->netYear = r.profitYear;
    shop->netMonth = r.profitMonth;
    shop->visitsTotal = static_cast<uint16_t>(r.visitsTotal);
    shop->visitsYear = static_cast<uint16_t>(r.visitsYear);
    shop->visitsMonth = static_cast<uint16_t>(r.visitsMonth);
    shop->rentPerCell = r.rentPerBlock;
    shop->markupPercent = r.secondCharge;
    // The file keeps the base price and the markup: the price follows.
    shop->price = MarkedUpPrice(shop->basePrice, shop->markupPercent);
    shop->stars = r.stars;
    shop->ShowStars(shop->stars);
    std::u16string name(r.name.size() + 1, u'\0');
    name.resize(Utf8ToUtf16(r.name.c_str(), r.name.size(), name.data(), name.size()));
    shop->SetOwnName(name);

    // An index outside a list names a texture the list does not hold (the
    // writer gives -1 or the list's length): the shop and the unit keep the
    // textures their types gave them rather than the list's first or last.
    bool retexture = false;
    if (r.floorTexture != shop->FloorTextureIndex() &&
        InList(game->floorTextures, r.floorTexture)) {
        Material* floor = ListMaterial(game->floorTextures, r.floorTexture);
        shop->floorMaterial = floor;
        // The shop panel floors the unit's own floor with its shop's choice.
        unit->floorMaterial = floor;
        retexture = true;
        // The blocks keep the floors their lines gave them: the shop panel
        // floored the square round a refloored shop when it was applied, and
        // a floor laid under a unit before it stood there stays as laid.
    }
    if (InList(game->wallTextures, r.wallTexture)) {
        if (r.wallTexture != unit->WallTextureIndex(unit->wallMaterials[0], 0)) {
            unit->wallMaterials[0] = ListMaterial(game->wallTextures, r.wallTexture);
            retexture = true;
        }
        // The shop keeps its unit's walls, as the shop panel gave them both.
        shop->wallMaterials[0] = unit->wallMaterials[0];
    }
    if (retexture) ApplyShopTexturesTo(unit);
}

// Only blocks inside the mall are written as floors, but upstairs the floor
// tool lays none over a block below that holds nothing: a hole left over a
// floor taken up would stay outside. Such a block with no wall bit (the far
// sides of a storey's edge walls, written alike, carry their neighbours'
// bits) is inside the mall with its floor bit; what stands below may yet
// cover it (an atrium's opening).
void TakeInHoles(MallFloor* floor, const MapStorey& storey) {
    floor->BlocksChanged();
    for (int32_t i = 0; i < static_cast<int32_t>(storey.blocks.size()); ++i) {
        const MapBlockLine& line = storey.blocks[i];
        MallBlock* block = floor->blocks.BlockAt(i);
        if (!block || block->occupied || line.form != MapBlockLine::kValues ||
            line.values[0] != 1 || block->cell.flags < 0 ||
            (block->cell.flags & block_bits::kWalls))
            continue;
        block->occupied = 1;
        block->cell.flags |= block_bits::kFloor;
    }
}

} // namespace

bool MapRebuilder::CheckStoreys(const std::vector<MapStorey>& storeys, std::string* error) {
    VornGame* game = map ? map->game : nullptr;
    MallFloor* ground = map ? map->GroundFloor() : nullptr;
    auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!map || !game) return refuse("there is no mall to rebuild");
    const GridShape grid = ground ? ground->Shape() : GridShape{map->gridWidth, map->gridDepth};
    const int32_t cells = grid.Count();
    const float size = map->blockSize > 0.0f ? map->blockSize : 4.0f;
    const Vector3 origin = ground ? ground->origin : Vector3{};
    const int32_t floorCount = ListCount(game->floorTextures);
    const int32_t wallCount = ListCount(game->wallTextures);
    const int32_t storeyCount = static_cast<int32_t>(storeys.size());
    // Where the mall stands: the grid, a margin of blocks round it, the storeys.
    auto placeInside = [&](const float* at) {
        const float margin = kPlaceMargin * size;
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(at[i])) return false;
        return at[0] >= origin.x - margin && at[0] <= origin.x + grid.rows * size + margin &&
               at[2] <= origin.z + margin && at[2] >= origin.z - grid.columns * size - margin &&
               at[1] >= origin.y - kStoreyHeight &&
               at[1] <= origin.y + (storeyCount + 1) * kStoreyHeight;
    };
    auto turnedOk = [](const float* angles) {
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite(angles[i]) || std::fabs(angles[i]) > 360.0f) return false;
        return true;
    };
    for (size_t k = 0; k < storeys.size(); ++k) {
        const MapStorey& s = storeys[k];
        const std::string storey = "storey " + std::to_string(k);
        if (static_cast<int32_t>(s.blocks.size()) != cells)
            return refuse(storey + " does not have a line for every block");
        for (size_t i = 0; i < s.blocks.size(); ++i) {
            const MapBlockLine& line = s.blocks[i];
            if (line.form != MapBlockLine::kValues) continue;
            const int32_t* v = line.values;
            bool ok = v[0] >= -1 && v[0] <= block_bits::kWalls + 1 &&
                      (v[1] == -1 || (v[1] >= 0 && v[1] < floorCount)) && v[2] >= 0 &&
                      v[2] <= block_bits::kWalls + 1;
            for (int n = 3; n < 11 && ok; ++n) ok = v[n] >= -2 && v[n] < wallCount;
            if (!ok)
                return refuse("block " + std::to_string(i) + " of " + storey +
                              " has a value out of range");
        }
        for (const MapUnitRecord& u : s.units) {
            if (!grid.Contains(u.block))
                return refuse("a unit of " + storey + " lies off the grid");
            if (!placeInside(u.position) || !turnedOk(u.angles))
                return refuse("a unit of " + storey + " stands outside the mall");
            MallUnit* type = UnitTypeFor(game, u.model);
            if (!type) continue; // skipped when rebuilt
            FootprintWalk walk;
            walk.columns = grid.columns;
            walk.rows = grid.rows;
            walk.origin = u.block;
            walk.width = type->width;
            walk.depth = type->depth;
            walk.ox = static_cast<int32_t>(type->originOffset[0] / size);
            walk.oz = static_cast<int32_t>(type->originOffset[2] / size);
            walk.angle = static_cast<int32_t>(u.angles[1]);
            std::vector<int32_t> covered;
            if (!WalkFootprint(walk, covered))
                return refuse("a unit of " + storey + " runs off the grid");
            if (static_cast<int32_t>(u.slots.size()) > type->SlotCapacity())
                return refuse("a unit of " + storey + " has more shops than slots");
            for (const MapSlot& slot : u.slots) {
                const MapShopRecord& r = slot.shop;
                if (!slot.empty && (r.floorTexture < -2 || r.floorTexture > floorCount ||
                                    r.wallTexture < -2 || r.wallTexture > wallCount))
                    return refuse("a shop of " + storey + " has a texture out of range");
            }
        }
        for (const MapObjectRecord& o : s.objects) {
            if (!grid.Contains(o.block))
                return refuse("an object of " + storey + " lies off the grid");
            if (o.kind == MapObjectKind::kLand) continue; // placed on its block
            if (!placeInside(o.position) || !turnedOk(o.angles) || o.damage < 0 || o.damage > 2)
                return refuse("an object of " + storey + " stands outside the mall");
        }
    }
    return true;
}

void MapRebuilder::RebuildBlocks(MallFloor* floor, const MapStorey& storey) {
    VornGame* game = map->game;
    Material* plain = FirstMaterial(
        FindBlockType(game, floor->storeyNumber == 0 ? "ground.dff" : "floor_no.dff"));
    MallBlock* floorType = BlockTypeWithFlags(game, 1);
    for (int32_t i = 0; i < static_cast<int32_t>(storey.blocks.size()); ++i) {
        MallBlock* block = floor->blocks.BlockAt(i);
        const MapBlockLine& line = storey.blocks[i];
        if (!block || line.form == MapBlockLine::kNothing) continue;
        int32_t v[11] = {1, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1};
        if (line.form == MapBlockLine::kValues) std::memcpy(v, line.values, sizeof v);
        if (v[0] == 0) continue;
        // One block at a time, highlighted, as a drag of the tool would give.
        auto place = [&](int32_t tool) {
            map->toolMode = tool;
            map->HighlightRange(i, i);
            map->startBlock = map->endBlock = block;
            map->cursorState = 2;
            map->PlacePiece(1, 1, 0);
        };
        // A covered block ("-1": upstairs, inside the mall, no floor bit and
        // no walls of its own) is rebuilt by nothing here: what covers it
        // (an atrium below, the storey laid over built ground) makes it.
        map->piece = nullptr;
        if (v[1] != -1) {
            map->piece = floorType;
            if (TextureRecord* texture = ListRecord(game->floorTextures, v[1]))
                game->currentFloorTexture = texture;
            place(1);
        }
        if (v[0] == 1) {
            // A floor whose texture the lists do not hold (a shaft's or an
            // atrium's opening) still gets its floor bit, then the plain floor.
            map->piece = floorType;
            place(1);
            if (v[1] == -1) map->SetBlockFloorMaterial(i, plain, 1, nullptr);
        } else if (MallBlock* walls = BlockTypeWithFlags(game, v[0] & ~1)) {
            map->piece = walls;
            place(2);
            if (v[1] == -1 && (v[0] & 1)) map->SetBlockFloorMaterial(i, plain, 1, nullptr);
            for (const SideValues& side : kSideValues) {
                const int32_t inner = v[side.inner];
                if (v[side.outer] == -2)
                    block->SetWallTextures(side.bit, ListMaterial(game->wallTextures, inner));
                else if (inner != -1)
                    block->SetAllWallTextures(side.bit, ListMaterial(game->wallTextures, inner));
            }
        }
        block->cell.pieceWalls = v[2];
        block->cell.highlighted = 0;
    }
    map->piece = nullptr;
    map->toolMode = 0;
    if (floor->storeyNumber > 0) TakeInHoles(floor, storey);
}

int32_t MapRebuilder::RebuildUnits(MallFloor* floor, const MapStorey& storey) {
    VornGame* game = map->game;
    int32_t cells = 0;
    // Each unit goes to the list's head and the writer starts there: placing
    // from the last record keeps the file's order.
    for (auto it = storey.units.rbegin(); it != storey.units.rend(); ++it) {
        const MapUnitRecord& record = *it;
        MallUnit* type = UnitTypeFor(game, record.model);
        if (!type) {
            leftOut.push_back("a unit of the unknown model " + ModelFileName(record.model));
            continue;
        }
        TurnAndMove(type, record.position, record.angles[1]);
        const Vector3 at{record.position[0], record.position[1], record.position[2]};
        // A new unit lays the tools' current floor under its footprint; the
        // blocks keep the floors their lines gave them (a slot left empty
        // would take another block's floor and save it).
        std::vector<Material*> floors(floor->blocks.count);
        for (uint32_t i = 0; i < floor->blocks.count; ++i)
            floors[i] = floor->blocks.blocks[i]->floorMaterial;
        auto* unit = new MallUnit(type, record.block, &at, 1);
        for (uint32_t i = 0; i < floor->blocks.count; ++i)
            floor->blocks.blocks[i]->floorMaterial = floors[i];
        floor->BlocksChanged();
        cells += type->width * type->depth;
        if (!unit->List()) floor->units.Insert(unit);
        for (const MapSlot& slot : record.slots) {
            if (slot.empty) continue;
            auto* shopType = static_cast<Shop*>(game->FindShopType(AfterSlash(slot.shop.model)));
            if (!shopType) {
                leftOut.push_back("a shop of the unknown model " + ModelFileName(slot.shop.model));
                continue;
            }
            shopType->Rotate(&kUpAxis, record.angles[1], 0);
            if (Shop* shop = unit->AddShop(shopType, 1)) FillShop(game, shop, unit, slot.shop);
            else leftOut.push_back("a shop its unit has no room for");
        }
    }
    return cells;
}

void MapRebuilder::RebuildObjects(MallFloor* floor, const MapStorey& storey) {
    VornGame* game = map->game;
    const uint8_t storeyIndex = static_cast<uint8_t>(floor->storeyNumber);
    // The writer gives the list from its head, the newest first: placing
    // from the last record keeps the list's order and the building order.
    for (auto it = storey.objects.rbegin(); it != storey.objects.rend(); ++it) {
        const MapObjectRecord& record = *it;
        MallBlock* block = floor->blocks.BlockAt(record.block);
        if (!block) continue;
        if (record.kind == MapObjectKind::kDebris) {
            if (MallObject* type = DebrisTypeFor(game, record.model)) {
                TurnAndMove(type, record.position, record.angles[1]);
                block->AddDebris(storeyIndex, type);
            } else {
                leftOut.push_back("litter of the unknown model " + ModelFileName(record.model));
            }
            continue;
        }
        bool early = false;
        for (const auto& [placedFrom, object] : earlyEntrances)
            if (placedFrom == &record) {
                // Placed before the storeys above: it takes its place in the list now.
                floor->objects.Remove(object);
                floor->objects.Insert(object);
                early = true;
            }
        if (early) continue;
        MallObject* type = ObjectTypeFor(game, record.model);
        if (!type) {
            leftOut.push_back("an object of the unknown model " + ModelFileName(record.model));
            continue;
        }
        TurnAndMove(type, record.position, record.angles[1]);
        if (NameHolds(type, "entran") || NameHolds(type, "shaft") || NameHolds(type, "land") ||
            NameHolds(type, "atr")) {
            PlaceThroughTool(type, record, block);
            continue;
        }
        auto* placed = new MallObject(type);
        floor->objects.Insert(placed);
        placed->creationMonth = record.creationMonth;
        placed->creationYear = record.creationYear;
        if (!placed->Place(type, record.block)) {
            floor->objects.Remove(placed);
            delete placed;
            leftOut.push_back("an object with no room at its block (" +
                              ModelFileName(record.model) + ")");
            continue;
        }
        // The storeys above were laid before the room: it roofs them now.
        RoofOverSpecialRoom(*map, floor, type, record.block);
        if (record.damage == 1) placed->StartDamage(storeyIndex);
        if (record.damage == 2) placed->StartFire(storeyIndex);
        if (record.hasVisits) {
            placed->visitsTotal = record.visitsTotal;
            placed->visitsMonth = record.visitsMonth;
            placed->visitsYear = record.visitsYear;
        }
    }
}

void MapRebuilder::PlaceThroughTool(MallObject* type, const MapObjectRecord& record,
                                    MallBlock* block) {
    const bool entrance = NameHolds(type, "entran");
    const int32_t cursor = map->cursorBlock ? map->cursorBlock->cell.index : -1;
    if (map->cursorBlock) map->cursorBlock->cell.index = record.block;
    type->creationMonth = record.creationMonth;
    type->creationYear = record.creationYear;
    if (entrance) {
        type->cell.index = record.block;
        type->Rotate(&kUpAxis, 0.0f, 0);
        const Vector3 at{record.position[0], record.position[1], record.position[2]};
        type->Translate(&at, 2);
    }
    map->piece = type;
    map->toolMode = 16;
    map->startBlock = map->endBlock = block;
    map->cursorState = 2;
    map->PlacePiece(1, 1, entrance ? 0 : record.damage);
    if (entrance) type->cell.index = 0;
    if (map->cursorBlock) map->cursorBlock->cell.index = cursor;
    map->piece = nullptr;
    map->toolMode = 0;
}

void MapRebuilder::PlaceGroundEntrances(MallFloor* ground, const MapStorey& storey) {
    for (const MapObjectRecord& record : storey.objects) {
        if (record.kind == MapObjectKind::kDebris) continue;
        MallBlock* block = ground->blocks.BlockAt(record.block);
        MallObject* type = block ? ObjectTypeFor(map->game, record.model) : nullptr;
        if (!type || !NameHolds(type, "entran")) continue;
        TurnAndMove(type, record.position, record.angles[1]);
        ListedObject* before = ground->objects.head;
        PlaceThroughTool(type, record, block);
        if (ground->objects.head != before)
            earlyEntrances.emplace_back(&record, static_cast<MallObject*>(ground->objects.head));
    }
}

namespace {

// A "-1" line is a covered block with no floor of its own (the opening over
// an atrium built before the storey). The storey was laid over the rebuilt
// ground and the objects roofed it since: the floor bit they left goes.
void ClearCoveredFloorBits(MallFloor* floor, const MapStorey& storey) {
    if (floor->storeyNumber == 0) return;
    floor->BlocksChanged();
    for (int32_t i = 0; i < static_cast<int32_t>(storey.blocks.size()); ++i) {
        const MapBlockLine& line = storey.blocks[i];
        if (line.form != MapBlockLine::kValues || line.values[0] != -1) continue;
        MallBlock* block = floor->blocks.BlockAt(i);
        if (block && block->occupied && block->cell.noFloor && block->cell.flags > 0)
            block->cell.flags &= ~block_bits::kFloor;
    }
}

} // namespace

int32_t MapRebuilder::RebuildStoreys(const std::vector<MapStorey>& storeys) {
    VornGame* game = map ? map->game : nullptr;
    if (!game) return 0;
    // Rebuilding places what the mall already paid for.
    const FinanceBlock finance = game->blocks.finance;
    const RatingBlock rating = game->blocks.rating;
    TextureRecord* floorTexture = game->currentFloorTexture;
    map->Reset();
    earlyEntrances.clear();
    std::vector<MallFloor*> floors;
    for (size_t k = 0; k < storeys.size(); ++k) {
        MallFloor* floor = map->FindFloor(static_cast<int32_t>(k));
        if (!floor) {
            map->AddStorey(0);
            floor = map->viewFloor;
        }
        map->viewFloor = floor;
        map->LockStoreyGeometry(floor);
        RebuildBlocks(floor, storeys[k]);
        if (k == 0 && storeys.size() > 1) PlaceGroundEntrances(floor, storeys[k]);
        floors.push_back(floor);
    }
    // The second pass walks the storeys from the ground up with the scene's
    // layer and effect list of each: what a placed object adds to the scene
    // (a fountain's water) goes to its own storey.
    WorldSceneService* scene = game->worldScene;
    auto selectGround = [&] {
        map->viewFloor = map->GroundFloor();
        if (!scene) return;
        scene->SelectFirstLayer();
        scene->SelectGroundFloorObjects();
    };
    selectGround();
    int32_t cells = 0;
    for (size_t k = 0; k < storeys.size(); ++k) {
        map->viewFloor = floors[k];
        cells += RebuildUnits(floors[k], storeys[k]);
        RebuildObjects(floors[k], storeys[k]);
        map->UnlockStoreyGeometry(floors[k]);
        map->RecountStoreyStats(floors[k]);
        if (scene) scene->SelectNextLayer();
        if (k + 1 < storeys.size()) map->ShowFloorUnits(-1);
        if (scene) scene->StepFloorObjects(1);
    }
    earlyEntrances.clear();
    for (size_t k = 0; k < storeys.size(); ++k) ClearCoveredFloorBits(floors[k], storeys[k]);
    selectGround();
    map->BeginFloorEdit(0);
    map->EndFloorEdit(0, 1);
    // The top storey in view, with its layer and effects.
    if (auto* top = static_cast<MallFloor*>(map->storeys.head)) map->viewFloor = top;
    if (scene) {
        scene->SelectLastLayer();
        scene->SelectTopFloorObjects();
    }
    map->piece = nullptr;
    map->toolMode = 0;
    map->startBlock = map->endBlock = nullptr;
    map->cursorState = 2;
    game->currentFloorTexture = floorTexture;
    game->blocks.finance = finance;
    game->blocks.rating = rating;
    return cells;
}
