// The map's storeys: making, adding, showing, counting and emptying them.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "game/mall/buildtools.h"
#include "game/mall/capacity.h"
#include "game/mall/liftcar.h"
#include "game/mall/mapfile.h"
#include "game/mall/maprules.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

// What Clear zeroes by name: fixed-width records without pointers.
static_assert(sizeof(MallStats) == block_size::kMallStats);
// The totals and the kCategories records after them must exactly fill the shop statistics block,
// so a change to either record or to the number of categories stops the build here.
static_assert(sizeof(ShopCategoryStats) * MallStats::kCategories ==
              block_size::kShopStats - block_size::kMallStats);
static_assert(sizeof(PopulationBlock) == block_size::kPopulation);
static_assert(sizeof(RatingBlock) == block_size::kRating);

namespace {

constexpr const char* kWallsFile = "./data/models/objects/walls.dff";
constexpr const char* kSelectFile = "./data/models/objects/select.dff";
constexpr int8_t kCollide = 1;
constexpr int32_t kGridSize = 50;

// The folder of a path with its last separator, "" without one.
std::string FolderOf(const char* path) {
    // A null path gives "" like a bare file name. For "a/b/world.bsp" the result is "a/b/", so
    // callers append "base.dff" without adding a separator.
    if (!path) return "";
    const std::string p(path);
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

Material* FirstMaterialOfType(const VornGame* game, const char* part) {
    return FirstMaterial(FindBlockType(game, part));
}

Geometry* AtomicGeometry(Atomic* atomic) { return atomic ? AtomicGetGeometry(atomic) : nullptr; }

// Gives the two triangles of cell i the material; cells past the mesh are skipped.
void SetCellMaterial(Geometry* geometry, int32_t i, Material* material) {
    // Cell i owns triangles 2i and 2i + 1. Cell 3 uses triangles 6 and 7, so the mesh needs at
    // least 8 for it to be painted.
    if (!geometry || !material || i < 0 || 2 * i + 1 >= geometry->triangleCount) return;
    GeometrySetTriangleMaterial(geometry, &geometry->triangles[2 * i], material);
    GeometrySetTriangleMaterial(geometry, &geometry->triangles[2 * i + 1], material);
}

// The shop category of a type id: bands of 200 from 2000, 8 from 3600 up,
// -1 below 2000.
int32_t ShopCategoryOf(int32_t typeId) {
    if (typeId < 2000) return -1;
    // Type 2750 gives 750 / 200 = band 3. Type 4200 gives band 11, which is held to the last
    // category.
    const int32_t band = (typeId - 2000) / 200;
    return band < MallStats::kCategories - 1 ? band : MallStats::kCategories - 1;
}

// Accepts null, so optional models such as baseModel, extraModel or a block's link can be passed
// without a test at the call.
void SetInWorld(ModelObject* model, int32_t show) {
    if (!model) return;
    if (show) model->AddToWorld();
    else model->RemoveFromWorld();
}

void DeleteAll(ObjectList& list) {
    // The head is read anew on each pass and unlinked before it is deleted, so the loop does not
    // step through a freed record.
    while (ListedObject* o = list.head) {
        list.Remove(o);
        delete o;
    }
}

int32_t StoreyOf(CharacterService* person) {
    MallFloor* floor = person->Storey();
    // A person without a storey counts as standing on the ground, and is shown and hidden with
    // storey 0.
    return floor ? floor->storeyNumber : 0;
}

} // namespace

// With build 0 the map gets its rules and services but no models or storeys; those come with
// Build.
MallMap::MallMap(VornGame* game_, int32_t build) : game(game_), rules(new MallMapRules(this)) {
    InstallMapServices(this);
    if (build) Build();
}

// The order matters. CreateFloor copies selectModel for each cell's highlight, so the models come
// first; baseModel is placed at the ground storey's origin; and AddStorey takes the head of
// storeys as the storey beneath the new one, so the ground must already be inserted.
void MallMap::Build() {
    World* world = game ? game->ViewWorld() : nullptr;
    wallsModel = new MallBlock(game, kWallsFile, nullptr, world);
    selectModel = new MallBlock(game, kSelectFile, nullptr, world);
    selectModel->ClearAtomicFlags(kCollide, selectModel->GetFirstAtomic());
    cursorMarker = selectModel;
    MallFloor* ground = CreateFloor(0, 0);
    storeys.Insert(ground);
    viewFloor = ground;
    if (game && game->worldScene) {
        const std::string file = FolderOf(game->worldScene->WorldPath()) + "base.dff";
        baseModel = new ModelObject(game, file.c_str(), nullptr, world, &viewFloor->origin);
    }
    // Point 0 belongs to the ground made above. Three base points add storeys 1 and 2; none or one
    // adds nothing.
    for (int32_t n = 1; n < BasePointCount(); ++n) AddStorey(0);
    piece = nullptr;
    toolMode = 0;
    modeWord = 2;
}

MallMap::MallMap(VornGame* game_) : MallMap(game_, 1) {}

void MallMap::Reset() {
    // Clear must come first, because Build overwrites the model pointers without freeing what they
    // held.
    Clear();
    Build();
}

MallMap::~MallMap() {
    RemoveMapServices(this);
    // The storeys go while rules still exists: the destructor of MallObject calls game->placement,
    // which may be this very object.
    ReleaseStoreys();
    DeleteAll(liftCars);
    // The game's pointers are cleared only if they still name this map's rules, so rules installed
    // by another map stay in place.
    if (game && game->mapRules == rules) game->mapRules = nullptr;
    if (game && game->placement == rules) game->placement = nullptr;
    delete rules;
}

bool MallMap::RenderFloors() const {
    return !game || !game->settings || game->settings->renderFloors;
}

// Asks the scene for points 0, 1, 2 and so on until it refuses one, so the points must be numbered
// without gaps. Without a scene the count is 0.
int32_t MallMap::BasePointCount() const {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    int32_t n = 0;
    while (scene && scene->BasePoint(n, nullptr, nullptr, nullptr)) ++n;
    return n;
}

bool MallMap::BasePoint(int32_t n, Vector3* origin, int16_t* rows, int16_t* columns) const {
    Vector3 at{};
    int16_t r = kGridSize, c = kGridSize;
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    const int32_t count = BasePointCount();
    // Past the chain: the last point; without one a 50 x 50 grid at the origin.
    const bool found = count > 0 && scene->BasePoint(n < count ? n : count - 1, &at, &r, &c);
    // Each output may be null, and those given are written even when the result is false. The
    // result stays true for a clamped index: with three points, n = 5 answers with point 2.
    if (origin) *origin = at;
    if (rows) *rows = r;
    if (columns) *columns = c;
    return found;
}

// Looks in the scene's current layer and uses floor only when there is no layer. Callers must
// therefore have stepped the scene to the storey they mean.
ModelObject* MallMap::CurrentBaseModel(MallFloor* floor) const {
    ObjectList* layer = game && game->worldScene ? game->worldScene->CurrentLayer() : nullptr;
    if (!layer) return floor ? floor->baseModel : nullptr;
    for (ListedObject* o = layer->head; o; o = o->next) {
        auto* model = static_cast<ModelObject*>(o);
        if (model->name && std::strstr(model->name, "base")) return model;
    }
    // A layer without a base model gives null, not the floor's own baseModel; EmptyFloor adds that
    // fallback itself.
    return nullptr;
}

// A drag is cleared between the cells of cursorBlock and startBlock, a single cell by passing its
// index twice. In highlightIndex -1 marks an unused entry; the entries keep their values here, and
// Clear resets them.
void MallMap::ClearAllHighlights() {
    if (cursorBlock && startBlock) ClearHighlight(cursorBlock->cell.index, startBlock->cell.index);
    else if (cursorBlock) ClearHighlight(cursorBlock->cell.index, cursorBlock->cell.index);
    for (int32_t index : highlightIndex) {
        if (index != -1) ClearHighlight(index, index);
    }
}

// Makes storey s but leaves it out of storeys; the caller inserts it afterwards. What lies on the
// storey below decides which cells start with a floor. With keepLocked the base mesh stays locked,
// and unlocking it falls to the caller.
MallFloor* MallMap::CreateFloor(int8_t s, int32_t keepLocked) {
    // This has to run before cursorBlock and startBlock are dropped, because it reads both to know
    // which cells are lit.
    ClearAllHighlights();
    modeWord = 2;
    cursorBlock = startBlock = nullptr;
    cursorMarker = nullptr;
    piece = nullptr;

    WorldSceneService* scene = game ? game->worldScene : nullptr;
    World* world = game ? game->ViewWorld() : nullptr;
    Vector3 origin{};
    int16_t rows = kGridSize, columns = kGridSize;
    BasePoint(s, &origin, &rows, &columns);
    // With several base points each storey has its own mesh, origin and grid size. With one or
    // none, the same "base.dff" is stacked storey upon storey.
    const bool severalPoints = BasePointCount() > 1;

    auto* floor = new MallFloor(game, s, columns, rows, origin, blockSize);
    if (scene) scene->AddLayer();

    if (scene) {
        const std::string folder = FolderOf(scene->WorldPath());
        Vector3 at = origin;
        std::string file = folder + "base.dff";
        if (severalPoints) {
            // File numbers run one ahead of storey numbers: storey 0 loads "base1.dff" and storey
            // 2 loads "base3.dff".
            file = folder + "base" + std::to_string(s + 1) + ".dff";
        } else {
            BasePoint(0, &at, nullptr, nullptr);
            // The height is counted from point 0, so storey 3 stands 3 * kStoreyHeight above it.
            at.y += static_cast<float>(s) * kStoreyHeight;
        }
        floor->baseModel = new ModelObject(game, file.c_str(), nullptr, world, &at);
        floor->baseModel->Translate(&at, 0);
        floor->baseModel->AddToWorld();
        if (ObjectList* layer = scene->CurrentLayer()) layer->Insert(floor->baseModel);
        scene->AddFloorObjectList();
        floor->baseAtomic = floor->baseModel->FindAtomicByName("base");
        floor->floorMesh = AtomicGeometry(floor->baseAtomic);
    }

    // The base grid: the ground inside the border on a lone ground storey.
    if (!severalPoints && s == 0) PaintFloorGrid(0, floor->baseAtomic, "ground.dff", rows, columns);
    else if (!severalPoints) PaintFloorGrid(1, floor->baseAtomic, "floor_no.dff", rows, columns);
    else PaintFloorGrid(s != 0, floor->baseAtomic, "ground.dff", rows, columns);

    Material* ground = FirstMaterialOfType(game, "ground.dff");
    Material* noFloor = FirstMaterialOfType(game, "floor_no.dff");
    Material* unitFloor = game ? game->FindFloorTexture("fl_unit") : nullptr;
    Geometry* grid = AtomicGeometry(floor->baseAtomic);
    // PaintFloorGrid has already unlocked the mesh again, so the single-cell repaints in the loop
    // below need a lock of their own.
    if (grid) GeometryLock(grid, GEOMETRY_LOCK_TRIANGLES);
    cursorMarker = selectModel;

    // The new floor is not in the list yet, so the head is still the storey beneath it, and null
    // when the ground is being made.
    auto* below = static_cast<MallFloor*>(storeys.head);
    MallFloor* groundFloor = GroundFloor();
    const float size = blockSize;
    for (uint32_t u = 0; u < floor->blocks.count; ++u) {
        const int32_t i = static_cast<int32_t>(u);
        MallBlock* block = floor->blocks.BlockAt(i);
        if (selectModel) {
            block->highlight = new ModelObject(selectModel, 0);
            block->highlight->ClearAtomicFlags(kCollide, block->highlight->GetFirstAtomic());
            Vector3 at = floor->BlockPosition(i, size);
            block->highlight->Translate(&at, 0);
        }
        // Storeys are matched by cell index, not by position, so index i has to mean the same spot
        // on both grids.
        MallBlock* b = below ? below->blocks.BlockAt(i) : nullptr;
        if (!below) {
            block->floorMaterial = ground;
            continue;
        }
        const int32_t kindB = b ? b->cell.cellKind : 0;
        // A cell counts as built below if it has flags, is occupied or of a kind other than 0, 1
        // and 32, and has a floor. Kind 16 counts even when floorless. An unoccupied kind 1 cell
        // does not count.
        const bool builtBelow = b && b->cell.flags != 0 &&
                                (b->occupied || (kindB != 0 && kindB != 1 && kindB != 32)) &&
                                (b->floorMaterial != noFloor || kindB == 16);
        if (builtBelow) {
            block->occupied = 1;
            MallBlock* g = groundFloor ? groundFloor->blocks.BlockAt(i) : nullptr;
            // The kind comes from the ground storey, not from the storey below. A kind 2 cell on
            // the ground therefore leaves the cells above it open on higher storeys wherever the
            // cell beneath counts as built.
            if (g && g->cell.cellKind == 2) {
                block->floorMaterial = noFloor;
                block->cell.noFloor = 1;
            } else {
                block->floorMaterial = unitFloor;
                block->cell.flags = 1;
                if (game) {
                    FinanceBlock& f = game->blocks.finance;
                    // Every cell that gets a floor costs s + 1, booked in all three periods at
                    // once. On storey 2, 40 such cells add 120 to each.
                    for (FinancePeriod* p : {&f.allTime, &f.thisMonth, &f.thisYear})
                        p->construction += s + 1;
                }
            }
            SetCellMaterial(grid, i, block->floorMaterial);
        } else if (s == 0) {
            block->floorMaterial = ground;
        } else {
            block->floorMaterial = noFloor;
            // An opening carries on upwards: over an occupied cell without a floor, the new cell
            // is also occupied and floorless.
            if (b && b->floorMaterial == noFloor && b->occupied) {
                block->occupied = 1;
                block->cell.noFloor = 1;
            }
        }
    }
    floor->BlocksChanged();
    if (grid && !keepLocked) GeometryUnlock(grid);
    // Each cell is split into 16 x 16 squares, so a 50 x 50 grid needs 800 * 800 = 640000 entries.
    floor->occupancy.assign(static_cast<size_t>(rows) * 16 * static_cast<size_t>(columns) * 16, 0);
    return floor;
}

void MallMap::AddStorey(int32_t keepLocked) {
    auto* below = static_cast<MallFloor*>(storeys.head);
    // The count before the insert is the new storey's number: with storeys 0 and 1 present it is
    // 2.
    const int32_t s = storeys.count;
    MallFloor* floor = CreateFloor(static_cast<int8_t>(s), keepLocked);
    storeys.Insert(floor);
    SetViewFloor(floor, keepLocked, 1);
    if (!below) return;
    // Insert puts a record at the head, so walking from the tail gives the copies the same order
    // as the shafts below.
    for (ListedObject* o = below->objects.tail; o; o = o->prev) {
        auto* shaft = static_cast<MallObject*>(o);
        if (!shaft->name || !std::strstr(shaft->name, "shaft")) continue;
        // The copy keeps the shaft's block index.
        auto* copy = new MallObject(shaft);
        floor->objects.Insert(copy);
        Vector3 at = *shaft->GetPosition();
        at.y += kStoreyHeight;
        copy->position = at;
        copy->Translate(&at, 0);
        // SetViewFloor has already shown the new storey, before this copy was in its list, so the
        // copy has to be put in the world here.
        copy->AddToWorld();
        if (floor->storeyNumber != 0) {
            // No floor under a shaft.
            Material* keep = copy->floorMaterial;
            // The floorless material is set for the footprint call alone; the copy gets its own
            // material back straight after.
            copy->floorMaterial = FirstMaterialOfType(game, "floor_no.dff");
            copy->ApplyFootprint(nullptr, 1, &floor->blocks, nullptr, floor);
            copy->floorMaterial = keep;
        }
        if (auto* car = static_cast<LiftCar*>(shaft->liftCar)) {
            // One car serves the whole column: the copy becomes a further stop and points to the
            // same car. Cars are therefore deleted through liftCars and not by the shafts.
            car->AddStop(copy->GetPosition(), 10.0f, copy);
            copy->liftCar = car;
        }
    }
}

void MallMap::ShowBlocks(MallFloor* floor, int32_t show) {
    if (!floor) return;
    for (uint32_t i = 0; i < floor->blocks.count; ++i) {
        MallBlock* block = floor->blocks.blocks[i];
        // Blocks with flags 0 are passed over when hiding too. A block that is in the world must
        // be taken out before its flags are cleared, or this loop will leave it standing.
        if (!block || block->cell.flags == 0) continue;
        SetInWorld(block, show);
        SetInWorld(static_cast<MallBlock*>(block->cell.link), show);
    }
}

// With floor rendering on, going up leaves the old storey standing and takes off only its stars
// and extra models, while going down hides the old storey and gives the lower one its stars back.
// With rendering off, the old storey is hidden and the new one shown in both directions.
void MallMap::SetViewFloor(MallFloor* floor, int32_t /*ignored*/, int32_t stepLayer) {
    if (!floor) return;
    MallFloor* was = viewFloor;
    // Having no earlier view counts as going up, so the first storey set is shown in full.
    const bool up = !was || floor->storeyNumber > was->storeyNumber;
    const bool render = RenderFloors();
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    ClearAllHighlights();

    if (was && (!render || !up)) {
        // CurrentBaseModel searches the current layer, so the layer has to be stepped back before
        // the old storey's base model can be found.
        if (stepLayer && scene) scene->SelectPreviousLayer();
        SetInWorld(CurrentBaseModel(was), 0);
        // baseModel is shown while the ground storey is hidden, and is taken out again below when
        // the ground storey returns.
        if (was->storeyNumber == 0) SetInWorld(baseModel, 1);
        ShowFloorContents(0);
        ShowFloorPeople(0);
        ShowBlocks(was, 0);
    }
    if (was && up) ShowFloorUnits(0);

    if (scene) scene->StepFloorObjects(up ? 1 : 0);
    // The ShowFloor helpers act on viewFloor, so the old storey has to be dealt with before this
    // assignment and the new one after it.
    viewFloor = floor;
    if (up) {
        if (scene) scene->SelectNextLayer();
    } else {
        ShowFloorUnits(-1);
        if (scene) scene->SelectPreviousLayer();
    }

    // Skipped when going down with rendering on, because the lower storey was left standing on the
    // way up.
    if (!render || up) {
        SetInWorld(CurrentBaseModel(floor), 1);
        if (floor->storeyNumber == 0) SetInWorld(baseModel, 0);
        ShowFloorContents(1);
        ShowFloorPeople(1);
        ShowBlocks(floor, 1);
    }

    MainPanelService* panel = game ? game->mainPanel : nullptr;
    if (panel) {
        if (PromotionPanelService* promotions = panel->Promotions())
            promotions->ShowObjects(floor->storeyNumber == 0 || render ? 1 : 0);
        if (NavPanelService* nav = panel->Nav()) nav->SetStoreyPicture(floor->storeyNumber);
    }
}

// Walks down from the view, lending viewFloor to each lower storey because the helpers work on it.
// From storey 3 it visits 2, 1 and 0, then puts the view and the scene's layer back.
void MallMap::ShowStoreysBelow(int32_t show) {
    MallFloor* view = viewFloor;
    if (!view) return;
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    // Layers actually stepped back, stepped forward again at the end.
    int32_t stepped = 0;
    for (int32_t n = view->storeyNumber; n > 0; --n) {
        MallFloor* below = StoreyBelow(viewFloor);
        if (!below) break;
        if (scene) {
            ObjectList* was = scene->CurrentLayer();
            scene->SelectPreviousLayer();
            if (scene->CurrentLayer() != was) ++stepped;
        }
        viewFloor = below;
        SetInWorld(CurrentBaseModel(below), show);
        SetInWorld(baseModel, show ? 0 : 1);
        ShowFloorContents(show);
        ShowFloorPeople(show);
        // ShowFloorContents has just switched the shops' stars and extra models on; they are taken
        // off again here, since storeys under the view go without them.
        if (show) ShowFloorUnits(0);
        ShowBlocks(below, show);
    }
    viewFloor = view;
    // Hiding a lower storey's people also removes those on the storeys above it, the viewed one
    // included, so the viewed storey's people are put back.
    ShowFloorPeople(1);
    for (; scene && stepped > 0; --stepped) scene->SelectNextLayer();
}

// Mode 0 takes off stars and extra models, -1 gives each shop its own stars, and another value is
// passed on as the star count. Whether the units themselves are in the world depends on the
// rendering setting, not on mode.
void MallMap::ShowFloorUnits(int8_t mode) {
    if (!viewFloor) return;
    const bool render = RenderFloors();
    for (ListedObject* o = viewFloor->units.head; o; o = o->next) {
        auto* unit = static_cast<MallUnit*>(o);
        for (int32_t k = unit->slotCount - 1; k >= 0; --k) {
            Shop* shop = unit->slots ? unit->slots[k] : nullptr;
            if (!shop) continue;
            // -1: each shop its own stars.
            shop->ShowStars(mode == -1 ? shop->stars : static_cast<uint8_t>(mode));
            SetInWorld(shop->extraModel, mode != 0);
        }
        SetInWorld(unit, render);
    }
}

void MallMap::ShowFloorContents(int32_t show) {
    if (!viewFloor) return;
    for (ListedObject* o = viewFloor->units.head; o; o = o->next) {
        auto* unit = static_cast<MallUnit*>(o);
        for (int32_t k = unit->slotCount - 1; k >= 0; --k) {
            Shop* shop = unit->slots ? unit->slots[k] : nullptr;
            if (!shop) continue;
            SetInWorld(shop, show);
            shop->ShowStars(show ? shop->stars : 0);
            SetInWorld(shop->extraModel, show);
        }
        SetInWorld(unit, show);
    }
    for (ListedObject* o = viewFloor->objects.head; o; o = o->next) {
        auto* object = static_cast<MallObject*>(o);
        SetInWorld(object, show);
        SetInWorld(object->extraModel, show);
    }
}

void MallMap::ShowFloorPeople(int32_t show) {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    if (!scene || !viewFloor) return;
    const int32_t view = viewFloor->storeyNumber;
    auto apply = [&](ListedObject* o) {
        auto* person = dynamic_cast<CharacterService*>(o);
        if (!person) return;
        const int32_t storey = StoreyOf(person);
        // With the view on storey 1, showing adds the people of storey 1 alone, while hiding
        // removes those on storey 1 and on all storeys above it. People lower down are left as
        // they are.
        if (storey == view && show) person->AddToWorld();
        else if (storey == view || (!show && storey > view)) person->RemoveFromWorld();
    };
    for (auto list : {WorldSceneService::kShoppers, WorldSceneService::kMaintenance,
                      WorldSceneService::kSecurity, WorldSceneService::kPersonnel,
                      WorldSceneService::kCriminals}) {
        ObjectList* people = scene->People(list);
        for (ListedObject* o = people ? people->head : nullptr; o; o = o->next) apply(o);
    }
    // Unlike the other lists, only the first record is handled here.
    ObjectList* celebrities = scene->People(WorldSceneService::kCelebrities);
    if (celebrities && celebrities->head) apply(celebrities->head);
}

void MallMap::PaintFloorGrid(uint8_t allCells, Atomic* gridAtomic, const char* blockTypeName,
                             int32_t rows, int32_t columns) {
    // A null atomic means the viewed storey's grid; if that is missing too, nothing is painted.
    if (!gridAtomic) gridAtomic = viewFloor ? viewFloor->baseAtomic : nullptr;
    Geometry* geometry = AtomicGeometry(gridAtomic);
    if (!geometry) return;
    Material* material = FirstMaterialOfType(game, blockTypeName);
    GeometryLock(geometry, GEOMETRY_LOCK_TRIANGLES);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const bool border = r == 0 || c == 0 || r == rows - 1 || c == columns - 1;
            // Cells run row by row: on 50 columns, row 2 and column 5 is cell 105. Without
            // allCells a 50 x 50 grid has its inner 48 * 48 = 2304 cells painted.
            if (allCells || !border) SetCellMaterial(geometry, r * columns + c, material);
        }
    }
    GeometryUnlock(geometry);
}

// Takes the storey's old figures off the mall's totals, recounts the storey and adds the new ones.
// If the mall has 20 shops and this storey goes from 5 to 6, the total runs 20, 15, 21. This holds
// only while floor->stats is what was last added, so neither side may be changed alone.
void MallMap::RecountStoreyStats(MallFloor* floor) {
    if (!floor) floor = viewFloor;
    if (!floor || !game) return;
    MallStats& sum = game->blocks.shopStats.storeyTotals;
    MallStats& own = floor->stats;
    sum.shops -= own.shops;
    sum.secondChargeSum -= own.secondChargeSum;
    sum.rentSum -= own.rentSum;
    for (int c = 0; c < MallStats::kCategories; ++c) sum.byCategory[c] -= own.byCategory[c];
    own.shops = 0;
    own.secondChargeSum = 0;
    own.rentSum = 0;
    for (uint32_t& count : own.byCategory) count = 0;
    for (ListedObject* o = floor->units.head; o; o = o->next) {
        auto* unit = static_cast<MallUnit*>(o);
        for (int32_t k = 0; k < unit->slotCount; ++k) {
            Shop* shop = unit->slots ? unit->slots[k] : nullptr;
            if (!shop) continue;
            const int32_t category = ShopCategoryOf(shop->cell.flags);
            // A shop with a type id below 2000 is counted in shops and in the sums but in no
            // category, so the categories can add up to less than shops.
            if (category >= 0) ++own.byCategory[category];
            ++own.shops;
            own.rentSum += shop->rentPerCell;
            own.secondChargeSum += shop->markupPercent;
        }
    }
    sum.shops += own.shops;
    sum.secondChargeSum += own.secondChargeSum;
    sum.rentSum += own.rentSum;
    for (int c = 0; c < MallStats::kCategories; ++c) sum.byCategory[c] += own.byCategory[c];
    // The capacity follows the shops of the whole mall, not those of the storey just counted.
    game->blocks.population.capacity = MallCapacityForShops(sum.shops);
}

void MallMap::ReadHeader(VornGame* game, const MapCalendar& calendar) {
    if (!game) return;
    game->startMonth = calendar.startMonth;
    game->startYear = calendar.startYear;
    game->month = calendar.month;
    game->year = calendar.year;
    game->baseYear = calendar.baseYear;
    game->criminalsCaught = calendar.criminalsCaught;
    game->crimesCommitted = calendar.crimesCommitted;
    game->crimeLevel = calendar.crimeLevel;
}

// Needs the scene's current layer to be this storey's, since the base model is looked up there and
// that layer is deleted at the end. The MallFloor itself is left for the caller to unlink and
// delete.
void MallMap::EmptyFloor(MallFloor* floor) {
    if (!floor) return;
    DeleteAll(floor->units);
    while (ListedObject* o = floor->objects.head) {
        auto* object = static_cast<MallObject*>(o);
        floor->objects.Remove(object);
        if (object->clump) object->RemoveFromWorld();
        delete object;
    }
    for (uint32_t i = 0; i < floor->blocks.count; ++i) {
        delete floor->blocks.blocks[i];
        // The array keeps its count, so the slots are set to null; ShowBlocks skips null entries.
        floor->blocks.blocks[i] = nullptr;
    }
    floor->BlocksChanged();
    floor->occupancy.clear();
    // Clearing a vector keeps its buffer; this asks for the memory to be given back.
    floor->occupancy.shrink_to_fit();
    // Painting comes before baseAtomic is dropped. With a null atomic PaintFloorGrid would turn to
    // viewFloor's grid instead.
    PaintFloorGrid(floor->storeyNumber != 0, floor->baseAtomic, "ground.dff", floor->rows,
                   floor->columns);
    floor->baseAtomic = nullptr;
    floor->floorMesh = nullptr;
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    ModelObject* base = CurrentBaseModel(floor);
    if (!base) base = floor->baseModel;
    if (base) {
        // The model leaves its list before it is deleted, so the layer does not keep a pointer to
        // freed memory.
        if (ObjectList* list = base->List()) list->Remove(base);
        base->RemoveFromWorld();
        delete base;
        if (floor->baseModel == base) floor->baseModel = nullptr;
    }
    if (scene) scene->DeleteCurrentLayer();
}

void MallMap::ReleaseStoreys() {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    // The newest storey is at the head of storeys, so starting from the last layer lets storeys
    // and layers come off in pairs, top first.
    if (scene) scene->SelectLastLayer();
    while (auto* floor = static_cast<MallFloor*>(storeys.head)) {
        viewFloor = floor;
        EmptyFloor(floor);
        storeys.Remove(floor);
        delete floor;
    }
    viewFloor = nullptr;
    // The cars' stops named the shaft copies just deleted.
    DeleteAll(liftCars);
    cursorBlock = startBlock = nullptr;
    SetInWorld(baseModel, 0);
    delete baseModel;
    baseModel = nullptr;
    DeleteAll(pieces);
    delete selectModel;
    // cursorMarker can point to the same model as selectModel, so both are cleared together.
    selectModel = cursorMarker = nullptr;
    delete wallsModel;
    wallsModel = nullptr;
}

void MallMap::Clear() {
    // Must run while the blocks still exist, because it reads their cell indexes.
    ClearAllHighlights();
    cursorBlock = startBlock = nullptr;
    highlightIndex[0] = highlightIndex[1] = -1;
    SetInWorld(piece, 0);
    piece = nullptr;
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    MainPanelService* panel = game ? game->mainPanel : nullptr;
    if (game) {
        game->placementPrototype = nullptr;
        game->personBeingPlaced = nullptr;
    }
    if (panel) {
        panel->HideSubMenus();
        panel->HideBuildMenu();
    }
    // People hold pointers to their storey, so they are removed before ReleaseStoreys deletes the
    // storeys.
    if (game) game->RemovePeople(0);
    if (scene) scene->ResetSpawnRoutes();
    ReleaseStoreys();
    if (panel) {
        if (NavPanelService* nav = panel->Nav()) nav->SetStoreyPicture(-1);
    }
    if (!game) return;
    GameStateBlocks& b = game->blocks;
    // The totals can be zeroed outright because the storeys holding the separate shares are gone.
    // A surviving storey would have its share subtracted again at the next recount.
    b.shopStats.storeyTotals = MallStats{};
    for (ShopCategoryStats& c : b.shopStats.categories) c = ShopCategoryStats{};
    b.population = PopulationBlock{};
    game->bestShopProfit = 0;
    for (uint32_t& t : game->sectionTimings) t = 0;
    b.rating = RatingBlock{};
    // These four go back to the level's initial values instead of zero, so a cleared map starts
    // with the level's own settings.
    b.level.upkeepPerCell = b.level.initialUpkeepPerCell;
    b.level.litterThreshold = b.level.initialLitterThreshold;
    b.level.crimePercent = b.level.initialCrimePercent;
    b.level.reputationBase = b.level.initialReputationBase;
    if (scene) scene->ClearFloorObjects();
}
