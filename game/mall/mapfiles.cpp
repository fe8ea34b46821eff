/*
 * Turns the running mall into plain records for saving and rebuilds the mall from such records on
 * loading. A save gathers the live storeys, people, research and promotions, formats them and
 * hands the files over as one set. A load parses and checks the text, the world it names, the
 * companion and the storeys first, and only then applies them, because applying changes the game
 * step by step and has no way back. The storey list runs from the top storey at its head to the
 * ground at its tail, while the file and the companion hold the ground first, so the storeys are
 * walked from the tail and the two orders must stay matched.
 */
#include "game/mall/mapfiles.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/framework/objlist.h"
#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "engine/src/plcore/binary.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/promotions.h"
#include "game/mall/saveset.h"
#include "game/mall/scenario.h"
#include "game/mall/shop.h"
#include "game/mall/techtree.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

namespace {

// Text and companion files are small; anything larger is refused unread.
constexpr size_t kMaxTextBytes = 32u << 20;
// A companion takes 1076 + 56 x storeys bytes, so the ten storeys of kMaxStoreys need 1636 and
// stay well below this limit.
constexpr size_t kMaxCompanionBytes = 4096;

std::u16string Widen(const std::string& text) { return Utf8ToUtf16(text); }

// Cuts at each LF and drops it. A final LF adds no empty line, but an empty line in the middle is
// kept: "a\n\nb\n" gives "a", "" and "b". A last line without LF is returned too.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Without a loading panel the step is skipped, so a load can run with none on screen.
void ShowStep(VornGame* game, uint16_t step) {
    if (!game->loadingPanel) return;
    game->loadingPanel->SetProgress(step);
    game->loadingPanel->Present();
}

// Null when there is no game, no main panel, or the panel's promotions service is not a
// PromotionPanel. Callers must test for it.
PromotionPanel* PromotionsOf(VornGame* game) {
    if (!game || !game->mainPanel) return nullptr;
    return dynamic_cast<PromotionPanel*>(game->mainPanel->Promotions());
}

// Gives an empty text instead of null, because callers build a std::string from the result or
// search it with strstr, and neither accepts null.
const char* ModelName(const ModelObject* model) { return model && model->name ? model->name : ""; }

// The model's first material that has a texture, null without a model.
const Material* FirstTextured(ModelObject* model) {
    return model && model->clump ? model->FindMaterialByTexture("", nullptr, 0) : nullptr;
}

// The names are matched anywhere in the texture name and with case respected.
bool PathTexture(const MallBlock* block) {
    const char* name = MaterialTextureName(block->floorMaterial);
    return std::strstr(name, "tarmak") || std::strstr(name, "fl_path");
}

// Builds the lines that do not come from the block itself. With 1 and texture 7 the result is 1,
// 7, 0 and eight times -1.
void FillValues(MapBlockLine& line, int32_t first, int32_t second) {
    line.form = MapBlockLine::kValues;
    line.values[0] = first;
    line.values[1] = second;
    line.values[2] = 0;
    for (int i = 3; i < 11; ++i) line.values[i] = -1;
}

// Collects the facts of a block, lets ChooseBlockLine decide and fills the line for that choice. A
// null block keeps the default form, kNothing, so the caller still gets a line for its cell.
MapBlockLine BlockLineOf(MallBlock* block, int32_t storey) {
    MapBlockLine line;
    if (!block) return line;
    // A negative value counts as no flags. In -1, for instance, every bit is set, and the floor
    // and wall tests below would both come out true.
    const int32_t flags = block->cell.flags > 0 ? block->cell.flags : 0;
    BlockLineFacts facts;
    facts.landFloor = block->HasLandFloor() != 0;
    facts.occupied = block->occupied != 0;
    facts.floorBit = (flags & block_bits::kFloor) != 0;
    facts.walls = (flags & block_bits::kWalls) != 0;
    facts.cellKind = block->cell.cellKind;
    facts.hasModel = block->clump != nullptr;
    facts.pathTexture = PathTexture(block);
    facts.storey = storey;
    switch (ChooseBlockLine(facts)) {
    case BlockLineChoice::kLand:
        line.form = MapBlockLine::kLand;
        break;
    case BlockLineChoice::kNothing:
        line.form = MapBlockLine::kNothing;
        break;
    case BlockLineChoice::kPlainFloor:
        FillValues(line, 1, block->FloorTextureIndex());
        break;
    case BlockLineChoice::kUpperCovered:
        FillValues(line, -1, -1);
        break;
    case BlockLineChoice::kRecord: {
        // Walls stand on bare ground too: a path-textured block is empty
        // only when it shows no wall.
        int32_t v[11] = {};
        // The block's values are read only when it has a model; without one the line becomes
        // kNothing whatever the choice was. The first value is needed before the form can be
        // settled, since a path-textured block with a 1 there is written as empty.
        if (block->clump) block->RecordValues(v);
        if (!block->clump || (facts.pathTexture && v[0] == 1)) {
            line.form = MapBlockLine::kNothing;
        } else {
            line.form = MapBlockLine::kValues;
            std::memcpy(line.values, v, sizeof v);
        }
        break;
    }
    }
    return line;
}

// Copies the shop's figures into a record. The wall texture comes from the unit that holds the
// shop, so both objects are needed and neither may be null.
MapShopRecord ShopRecordOf(Shop* shop, MallUnit* unit) {
    MapShopRecord r;
    r.model = ModelName(shop);
    r.balance = shop->cash;
    r.price = shop->basePrice;
    r.creationMonth = shop->creationMonth;
    r.creationYear = shop->creationYear;
    r.monthCounter = shop->monthsThisYear;
    r.age = shop->yearsOpen;
    r.takingsTotal = shop->takingsTotal;
    r.takingsYear = shop->takingsYear;
    r.takingsMonth = shop->takingsMonth;
    r.profitTotal = shop->netTotal;
    r.profitYear = shop->netYear;
    r.profitMonth = shop->netMonth;
    r.visitsTotal = static_cast<int16_t>(shop->visitsTotal);
    r.visitsYear = static_cast<int16_t>(shop->visitsYear);
    r.visitsMonth = static_cast<int16_t>(shop->visitsMonth);
    r.rentPerBlock = shop->rentPerCell;
    r.secondCharge = shop->markupPercent;
    r.stars = shop->stars;
    r.floorTexture = shop->FloorTextureIndex();
    r.wallTexture = unit->WallTextureIndex(unit->wallMaterials[0], 0);
    // A shop without a display name gives an empty text here, which makes CleanShopName fall back
    // to the model's name.
    const std::string shown = shop->displayName ? ScenarioUtf8(shop->displayName) : std::string();
    // Without a usable name the shop is called after its model.
    std::string typeName = r.model.substr(r.model.find_last_of("/\\") + 1);
    // Cuts at the first dot. A model "shops/toys.dff" has become "toys.dff" above and is "toys"
    // now. Names without a slash or dot pass whole: npos + 1 is 0 in the first cut, and npos as a
    // length means the rest of the text in the second.
    typeName = typeName.substr(0, typeName.find('.'));
    r.name = CleanShopName(shown, typeName);
    return r;
}

// A model without a position is recorded at the origin; the rotation is copied in any case.
void CopyPlacement(ModelObject* model, float* position, float* angles) {
    const Vector3* p = model->GetPosition();
    position[0] = p ? p->x : 0.0f;
    position[1] = p ? p->y : 0.0f;
    position[2] = p ? p->z : 0.0f;
    for (int i = 0; i < 3; ++i) angles[i] = model->rotation[i];
}

// Gives the place of a person from the block number, with the height taken from the storey's
// number instead of the block. A negative block, which is the records' default, or a missing map
// or storey gives the zero vector.
Vector3 PersonPosition(MallMap* map, MallFloor* storey, int32_t block) {
    if (!map || !storey || block < 0) return Vector3{};
    Vector3 p = storey->BlockPosition(block, map->blockSize);
    p.y = StoreyHeightOf(storey->storeyNumber);
    return p;
}

// Adapter for the plain function pointer that ApplyShopperReadRules takes. The context must be the
// VornGame itself, since the cast is not checked.
int GameRandOf(void* context) { return static_cast<VornGame*>(context)->GameRand(); }

// Tells whether the file can be opened for reading, so one that exists but may not be read counts
// as absent.
bool FileExists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// Something at the path, whatever it is.
bool PathExists(const std::string& path) {
    // The overload with an error code returns false on failure where the other one would throw.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// A regular file (links followed): no folder, device or pipe.
bool RegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// A regular, readable file that begins with a world chunk.
bool WorldFileOfItsKind(const std::string& path) {
    // Tested before the file is opened, because opening a pipe for reading can block until
    // something writes to it.
    if (!RegularFile(path)) return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    uint8_t header[12] = {};
    const size_t n = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    // A file too short for the twelve header bytes is refused, although only the first four are
    // looked at.
    if (n != sizeof header) return false;
    // The type is stored lowest byte first: 01 02 00 00 reads as 0x0201, or 513. The top byte is
    // cast to unsigned before its shift because a value of 0x80 or more would not fit a signed
    // int.
    const uint32_t type =
        header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    return type == CHUNK_WORLD;
}

std::string AfterLastSlash(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// The records a load leaves out, gathered for the player.
void CountPeopleLeftOut(std::vector<std::string>& out, const char* what, int32_t type) {
    // Equal people must give equal texts here, as JoinLeftOut counts repeats by comparing them.
    out.push_back(std::string(what) + " of type " + std::to_string(type));
}

} // namespace

// Resolves the storey of a person record: staff search from the top down and
// fall back to the top storey, the others from the ground up and fall back
// to the ground.
MallFloor* PersonStorey(MallMap* map, int32_t index, bool staff) {
    if (!map) return nullptr;
    MallFloor* ground = map->GroundFloor();
    if (staff) {
        // The head of the list is the top storey, so this search runs downwards.
        for (ListedObject* o = map->storeys.head; o; o = o->next)
            if (static_cast<MallFloor*>(o)->storeyNumber == index)
                return static_cast<MallFloor*>(o);
        // A storey that is gone: the top one.
        return map->storeys.head ? static_cast<MallFloor*>(map->storeys.head) : ground;
    }
    // On a mall with storeys 0 to 2, a record for storey 5 puts a shopper or criminal on the
    // ground, while the branch above puts a staff member on storey 2.
    if (index < 1) return ground;
    for (ListedObject* o = map->storeys.tail; o; o = o->prev)
        if (static_cast<MallFloor*>(o)->storeyNumber == index) return static_cast<MallFloor*>(o);
    return ground;
}

// A null path becomes an empty one, which the save refuses as too short and the load as
// unreadable.
std::string MapPathUtf8(const char16_t* path) {
    return path ? ScenarioUtf8(std::u16string(path)) : std::string();
}

// Shortens a path for messages; the result is not meant for opening files. Backslashes become
// slashes first so that the comparisons below need only one form.
std::string ShownMapName(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    const std::string maps = "/data/maps/";
    const size_t at = p.rfind(maps);
    // The last "/data/maps/" counts, and something must follow it: "C:/game/data/maps/big/a.kxs"
    // gives "big/a.kxs". A path that ends with the folder itself goes on to the next rules.
    if (at != std::string::npos && at + maps.size() < p.size()) return p.substr(at + maps.size());
    // Here rfind with position 0 tests whether the path begins with the text, and 10 is the length
    // of "data/maps/".
    if (p.rfind("data/maps/", 0) == 0) return p.substr(10);
    if (p.rfind("./", 0) == 0) return p.substr(2);
    std::error_code ec;
    // For paths below the current folder the folder is cut off. If the current folder cannot be
    // found, the error code is set and only the last part of the path is shown.
    const std::string here = std::filesystem::current_path(ec).generic_string() + "/";
    if (!ec && p.size() > here.size() && p.compare(0, here.size(), here) == 0)
        return p.substr(here.size());
    return AfterLastSlash(p);
}

// Joins the texts in the order of their first appearance, with repeats counted: two "a shopper of
// type 3" and one "a criminal of type 1" give "2 x a shopper of type 3, a criminal of type 1".
std::string JoinLeftOut(const std::vector<std::string>& items) {
    std::vector<std::pair<std::string, int32_t>> counted;
    for (const std::string& item : items) {
        bool found = false;
        for (auto& [text, n] : counted)
            if (text == item) {
                ++n;
                found = true;
            }
        if (!found) counted.emplace_back(item, 1);
    }
    std::string out;
    for (const auto& [text, n] : counted) {
        if (!out.empty()) out += ", ";
        out += n > 1 ? std::to_string(n) + " x " + text : text;
    }
    return out;
}

// Fills one MapStorey per storey, ground first, and only reads from the game. Without a game or
// map the list comes back empty, and Gather then supplies a ground storey.
void GatherStoreys(VornGame* game, std::vector<MapStorey>& out) {
    out.clear();
    MallMap* map = game ? game->map : nullptr;
    if (!map) return;
    for (ListedObject* o = map->storeys.tail; o; o = o->prev) {
        MallFloor* floor = static_cast<MallFloor*>(o);
        // The list runs from top to ground, so the previous entry is the storey above.
        const bool hasAbove = o->prev != nullptr;
        MapStorey storey;
        for (ListedObject* u = floor->units.head; u; u = u->next) {
            MallUnit* unit = static_cast<MallUnit*>(u);
            MapUnitRecord record;
            record.model = ModelName(unit);
            record.block = unit->cell.index;
            CopyPlacement(unit, record.position, record.angles);
            // A unit without a slot array gets no slots, which keeps the loop below from reading
            // through null.
            record.slots.resize(unit->slots ? unit->slotCount : 0);
            for (size_t k = 0; k < record.slots.size(); ++k) {
                Shop* shop = unit->slots[k];
                // Empty slots are recorded too, so each shop keeps its position within the unit.
                record.slots[k].empty = shop == nullptr;
                if (shop) record.slots[k].shop = ShopRecordOf(shop, unit);
            }
            storey.units.push_back(std::move(record));
        }
        for (ListedObject* p = floor->objects.head; p; p = p->next) {
            MallObject* object = static_cast<MallObject*>(p);
            if (!object->clump) continue;
            // Objects with "shaft" in their model name are written for the topmost storey only.
            if (hasAbove && std::strstr(ModelName(object), "shaft")) continue;
            MapObjectRecord record;
            record.model = ModelName(object);
            record.block = object->cell.index;
            CopyPlacement(object, record.position, record.angles);
            record.creationMonth = object->creationMonth;
            record.creationYear = object->creationYear;
            // Fire goes before other damage: a burning object is 2 even when it also has an
            // effect, one with only an effect is 1.
            record.damage = object->onFire ? 2 : (object->effect ? 1 : 0);
            record.visitsTotal = object->visitsTotal;
            record.visitsMonth = object->visitsMonth;
            record.visitsYear = object->visitsYear;
            record.hasVisits = record.model.find("spec") != std::string::npos;
            storey.objects.push_back(std::move(record));
        }
        // Land: a floor other than the storey's default that a land record
        // lays.
        ObjectCategory* land = FindLandCategory(game);
        // The storey's plain floor as the reader lays it: ground only on
        // storey 0.
        MallBlock* plain =
            FindBlockType(game, floor->storeyNumber == 0 ? "ground.dff" : "floor_no.dff");
        // Null when the plain block type or its texture is not found. Every block with a floor
        // material then counts as differing from the plain floor and is compared with the land
        // records.
        const Material* plainFloor = FirstTextured(plain);
        const int32_t cells = floor->columns * floor->rows;
        for (int32_t i = 0; i < cells; ++i) {
            MallBlock* block = floor->blocks.BlockAt(i);
            // Debris hangs on the cell and not in the object list, so it is gathered here and
            // follows the placed objects, in block order.
            if (block && block->cell.debris) {
                MapObjectRecord debris;
                debris.kind = MapObjectKind::kDebris;
                debris.model = ModelName(block->cell.debris);
                debris.block = i;
                CopyPlacement(block->cell.debris, debris.position, debris.angles);
                storey.objects.push_back(std::move(debris));
            }
            // Materials are compared by pointer, so this asks for the same material object, not
            // for one with the same texture name.
            if (block && land && land->objects && block->floorMaterial &&
                block->floorMaterial != plainFloor) {
                for (ListedObject* r = land->objects->head; r; r = r->next) {
                    ModelObject* record = static_cast<ModelObject*>(r);
                    // The first land record that lays this material is taken and the loop ends, so
                    // a block gives at most one land record. Its position and angles stay zero,
                    // and a material that no record lays is not written as land.
                    if (LandFloorMaterial(record) != block->floorMaterial) continue;
                    MapObjectRecord landRecord;
                    landRecord.kind = MapObjectKind::kLand;
                    landRecord.model = ModelName(record);
                    landRecord.block = i;
                    storey.objects.push_back(std::move(landRecord));
                    break;
                }
            }
            // Runs for every cell, null blocks included. A line's place in the list is its block
            // number, so skipping one would shift all that follow.
            storey.blocks.push_back(BlockLineOf(block, floor->storeyNumber));
        }
        out.push_back(std::move(storey));
    }
}

// Starts from a fresh MapFileData, so whatever the game has no source for, such as a missing map
// or scenario, keeps the defaults of the records.
void MallMapFiles::Gather(MapFileData& data, MapCompanion& companion) const {
    data = MapFileData{};
    data.buildStamp = buildStamp;
    MallMap* map = game ? game->map : nullptr;
    if (map) {
        data.gridWidth = map->gridWidth;
        data.gridDepth = map->gridDepth;
        data.blockSize = map->blockSize;
    }
    if (!game) return;
    MapCalendar& c = data.calendar;
    c.startMonth = game->startMonth;
    c.startYear = game->startYear;
    c.month = game->month;
    c.year = game->year;
    c.baseYear = game->baseYear;
    c.criminalsCaught = game->criminalsCaught;
    c.crimesCommitted = game->crimesCommitted;
    c.crimeLevel = game->crimeLevel;
    if (game->scenario) {
        std::string section;
        game->scenario->WriteConditions(section);
        const auto lines = SplitLines(section);
        // The first of the section's lines is passed over and the next two are kept; fewer than
        // three count as no conditions at all.
        data.hasConditions = lines.size() >= 3;
        if (data.hasConditions) {
            data.conditions1 = lines[1];
            data.conditions2 = lines[2];
        }
    }
    const char* world = game->worldScene ? game->worldScene->WorldPath() : nullptr;
    data.worldPath = world && *world ? world : kDefaultWorldPath;
    GatherStoreys(game, data.storeys);
    if (data.storeys.empty()) {
        // A map always has its ground storey.
        data.storeys.emplace_back();
        // The new block lines have the form kNothing. There must be one per cell, 2500 on the
        // default grid of 50 x 50.
        data.storeys.back().blocks.resize(static_cast<size_t>(data.gridWidth) * data.gridDepth);
    }
    if (game->mapPeople) {
        game->mapPeople->CollectPeople(data.people);
        // A live person's needs are its own, zeros included.
        for (auto* list : {&data.people.shoppers, &data.people.celebrities})
            for (ShopperRecord& r : *list) r.exactNeeds = true;
        // Comes after the collecting because it removes people from the lists by their state,
        // position and block. Without a map the offset is taken as zero.
        SelectWrittenPeople(data.people, map ? map->offsetVector.x : 0.0f,
                            map ? map->offsetVector.z : 0.0f, data.blockSize, data.gridWidth,
                            data.gridDepth);
    }
    if (game->techTree) {
        std::string line;
        game->techTree->Write(line);
        data.researchLines = SplitLines(line);
    }
    // This line of zeros stands in for the section when there is no promotion panel; with one, it
    // is cleared first so that only the panel's own text is written.
    std::string promotions = "0,0,0,0,0,0,0,0,0,0,0,0\n";
    if (PromotionPanel* panel = PromotionsOf(game)) {
        promotions.clear();
        panel->Write(promotions);
    }
    data.promotionLines = SplitLines(promotions);
    companion.blocks = game->blocks;
    companion.storeyStats.clear();
    if (map)
        for (ListedObject* o = map->storeys.tail; o; o = o->prev)
            companion.storeyStats.push_back(static_cast<MallFloor*>(o)->stats);
    // Keeps the stats in step with the storeys written. A game without a map has one made-up
    // ground storey and gets one default entry, so its companion has 1076 + 56 = 1132 bytes, the
    // size ParseCompanion asks for.
    companion.storeyStats.resize(data.storeys.size());
}

// Saves without a thumbnail and shows a failure to the player. The number is not used.
bool MallMapFiles::WriteMapFile(int32_t, const char16_t* path) {
    const bool ok = WriteMapFileWith(MapPathUtf8(path), std::string(), nullptr);
    if (!ok && game)
        game->PostMessage(Widen("The game could not be saved: " + lastError).c_str(), nullptr);
    return ok;
}

bool MallMapFiles::WriteMapFileWith(const std::string& path, const std::string& thumbnail,
                                    std::string* error) {
    lastError.clear();
    // Five characters are the shortest name with the ending ".kxs", as in "a.kxs".
    if (path.size() < 5) {
        lastError = "no file name to save to";
    } else {
        // Tools and pending placements are dropped before the mall is gathered, so a save also
        // ends whatever the player was about to place.
        if (game && game->buildTools) {
            game->buildTools->SetToolMode(0);
            game->buildTools->ClearPendingChoices();
        }
        if (game) {
            game->placementPrototype = nullptr;
            game->personBeingPlaced = nullptr;
        }
        MapFileData data;
        MapCompanion companion;
        Gather(data, companion);
        const std::vector<uint8_t> dat = FormatCompanion(companion);
        std::vector<std::pair<std::string, std::string>> files;
        // A set an earlier save left marked is finished whole first, its
        // thumbnail too when this save makes none.
        RepairSavedGame(path, nullptr);
        if (!thumbnail.empty()) files.emplace_back(ThumbnailPath(path), thumbnail);
        files.emplace_back(CompanionPath(path), std::string(dat.begin(), dat.end()));
        files.emplace_back(path, FormatMapText(data));
        // An empty lastError means success in the return below, so a failure that left no message
        // must be given one here.
        if (!ReplaceFiles(files, &lastError, &faults) && lastError.empty())
            lastError = "cannot write " + path;
        if (game && game->map) game->map->pickedObject = nullptr;
    }
    if (error) *error = lastError;
    return lastError.empty();
}

// Reads and checks both files without changing the game. A missing companion is a success with
// hasCompanion false, so the caller must look at that flag before it uses `companion`.
bool MallMapFiles::ReadFiles(const std::string& path, MapFileData& data, MapCompanion& companion,
                             bool& hasCompanion, std::string* error) const {
    // A set that a crash left marked reads as its new files.
    std::string text;
    const std::string textPath = SetMemberPath(path, path);
    if (!RegularFile(textPath) || !ReadWholeFile(textPath, kMaxTextBytes, text)) {
        if (error) *error = "cannot read " + ShownMapName(path);
        return false;
    }
    // The parser works on the grid already in `data`. The callers pass a fresh one, which means 50
    // x 50 blocks of size 4.
    if (!ParseMapText(text.data(), text.size(), data, error)) return false;
    if (data.hasWorld) {
        const std::string& world = data.worldPath;
        // The path comes from the map file, so it has to begin with the world folder. The search
        // for ".." is needed as well, because a path can begin with the folder and still climb out
        // of it.
        if (world.compare(0, worldFolder.size(), worldFolder) != 0 ||
            world.find("..") != std::string::npos || !WorldFileOfItsKind(world)) {
            if (error) *error = "the world " + world + " is not a world file";
            return false;
        }
    }
    std::string dat;
    const std::string companionPath = SetMemberPath(path, CompanionPath(path));
    // Asks for anything at the path, not for a regular file. A folder of that name is therefore
    // refused below instead of being taken for a missing companion.
    if (!PathExists(companionPath)) {
        // A missing companion is tolerated.
        hasCompanion = false;
        return true;
    }
    hasCompanion =
        RegularFile(companionPath) && ReadWholeFile(companionPath, kMaxCompanionBytes, dat);
    if (!hasCompanion) {
        // One that is there but no readable file of its size is not.
        if (error)
            *error = "the companion file " + ShownMapName(CompanionPath(path)) +
                     " is not a companion file";
        return false;
    }
    // The text has to be parsed before this, since its storey count fixes the companion's exact
    // size: three storeys need 1076 + 168 = 1244 bytes.
    return ParseCompanion(reinterpret_cast<const uint8_t*>(dat.data()), dat.size(),
                          data.storeys.size(), companion, error, data.gridWidth * data.gridDepth);
}

// Replaces the mall with the records, which must have passed the checks before. The companion's
// blocks go in after storeys, people and research, so they overwrite any change those steps made
// to them. With a null companion the game's blocks stay, apart from the values set afterwards.
// `dropped` may be null.
void MallMapFiles::Apply(const MapFileData& data, const MapCompanion* companion,
                         std::vector<std::string>* dropped) {
    if (!game) return;
    std::vector<std::string> ignored;
    std::vector<std::string>& left = dropped ? *dropped : ignored;
    left = data.leftOut;
    // Set until the end of the method, as is the silenced sound. A return added in between would
    // leave both in place.
    game->quietLoading = 1;
    // No sound effects while the mall is rebuilt.
    SettingsInterface* settings = game->settings;
    const int32_t sfx = settings ? settings->sfx : 0;
    if (settings) settings->SetSfx(0);
    ShowStep(game, 8);
    if (game->buildTools) {
        game->buildTools->SetToolMode(0);
        game->buildTools->ClearPendingChoices();
    }
    game->placementPrototype = nullptr;
    game->personBeingPlaced = nullptr;
    MallMap::ReadHeader(game, data.calendar);

    // Another world than the scene's: the world is replaced and the level
    // number follows the world's entry in the level list.
    const char* current = game->worldScene ? game->worldScene->WorldPath() : nullptr;
    // The paths are compared as text, so two spellings of the same file count as different worlds.
    // Without a world scene nothing is replaced.
    if (loadWorld && current && data.worldPath != current) {
        loadWorld(game, data.worldPath.c_str());
        const int32_t level = FindWorldLevelIndex(game, data.worldPath.c_str());
        // The two level fields differ by one: an index of 3 gives levelNumber 3 and currentLevel
        // 2.
        game->levelNumber = static_cast<uint8_t>(level);
        game->currentLevel = static_cast<int8_t>(level - 1);
    }
    // Every load builds the menus again before the old mall goes: no open
    // menu, box or information panel outlives the objects it shows, and the
    // promotions are set up afresh before their section is read.
    if (MainPanelService* panel = game->mainPanel) {
        panel->DestroyMenus();
        panel->CreateMenus();
        panel->Reset();
        panel->ResetListScroll();
        if (PromotionPanelService* promotions = panel->Promotions())
            promotions->AttachObjectsToWorld(game->worldScene ? game->worldScene->EngineWorld()
                                                              : nullptr);
    }

    ShowStep(game, 9);
    // Stands when there is no rebuild service; otherwise the rebuild returns the count of the new
    // mall.
    int32_t unitCells = game->blocks.finance.builtCells;
    if (game->mapRebuild) {
        // Emptied first, or things left out of an earlier load would be reported again.
        game->mapRebuild->leftOut.clear();
        unitCells = game->mapRebuild->RebuildStoreys(data.storeys);
        left.insert(left.end(), game->mapRebuild->leftOut.begin(), game->mapRebuild->leftOut.end());
    }
    ShowStep(game, 10);
    ShowStep(game, 11);

    // People: every line read counts, made or not.
    MallMap* map = game->map;
    uint16_t shopperLines = 0;
    const int32_t rating = game->blocks.rating.rating;
    if (game->mapPeople) {
        MapPeopleService* people = game->mapPeople;
        for (bool celebrity : {false, true}) {
            // Taken by copy, because the read rules change the record and `data` is const.
            for (ShopperRecord r : celebrity ? data.people.celebrities : data.people.shoppers) {
                ++shopperLines;
                ApplyShopperReadRules(r, rating, GameRandOf, game);
                MallFloor* storey = PersonStorey(map, r.storey, false);
                if (!people->MakeShopper(r, celebrity, storey,
                                         PersonPosition(map, storey, r.block)))
                    CountPeopleLeftOut(left, celebrity ? "a celebrity" : "a shopper", r.type);
            }
        }
        ShowStep(game, 12);
        for (const auto* list :
             {&data.people.maintenance, &data.people.security, &data.people.personnel}) {
            for (const StaffRecord& r : *list) {
                MallFloor* storey = PersonStorey(map, r.storey, true);
                if (!people->MakeStaff(r, storey, PersonPosition(map, storey, r.block)))
                    CountPeopleLeftOut(left, "a staff member", r.type);
            }
        }
        for (const CriminalRecord& r : data.people.criminals) {
            MallFloor* storey = PersonStorey(map, r.storey, false);
            if (!people->MakeCriminal(r, storey, PersonPosition(map, storey, r.block)))
                CountPeopleLeftOut(left, "a criminal", r.type);
        }
    } else {
        shopperLines =
            static_cast<uint16_t>(data.people.shoppers.size() + data.people.celebrities.size());
    }

    ShowStep(game, 13);
    // Clears the research of the mall before, so that the records read next do not add to it.
    game->ResetResearch();
    if (game->techTree) {
        for (const std::string& line : data.researchLines) {
            Tokenizer tokens(line.c_str());
            game->techTree->ReadRecord(&tokens);
        }
    }
    if (PromotionPanel* panel = PromotionsOf(game)) {
        for (const std::string& line : data.promotionLines) {
            Tokenizer tokens(line.c_str());
            panel->ReadRecord(&tokens);
        }
    }
    int32_t startCapital = game->blocks.finance.startCapital;
    // Needs both the scenario service and the section. The first line is passed on whole, while
    // the description loses the two characters of its "2=" and is skipped when nothing follows
    // them.
    const bool scenario = game->scenario && data.hasConditions;
    if (scenario) {
        Tokenizer tokens(data.conditions1.c_str());
        game->scenario->ReadConditions(&tokens);
        startCapital = game->startingCash;
        // The description comes back with every language it was saved with.
        if (data.conditions2.size() > 2)
            game->scenario->ReadDescription(data.conditions2.substr(2));
    }
    // A free game's start map keeps the front end's choices: the population
    // mix, crime share and reputation of the level and the difficulty's cash.
    const bool freePlay = game->freePlayChoices != 0;
    // The flag holds for one load: it is read and cleared here, so the next load is not taken for
    // a new free game.
    game->freePlayChoices = 0;
    // Copied now because the companion replaces all blocks below; a free game gets this copy back.
    const LevelParameters chosen = game->blocks.level;
    // A saved game (the load screen's preview flag set) keeps its finances; a
    // scenario started afresh comes out at its starting cash.
    const bool savedGame = game->mainPanel && game->mainPanel->ScenarioPreview() != 0;
    if (companion) {
        game->blocks = companion->blocks;
        size_t k = 0;
        if (map)
            for (ListedObject* o = map->storeys.tail; o && k < companion->storeyStats.size();
                 o = o->prev, ++k)
                static_cast<MallFloor*>(o)->stats = companion->storeyStats[k];
        // The number of lines read replaces the companion's figure, so the count follows the text
        // file.
        game->blocks.population.shoppersInMall = shopperLines;
        FinanceBlock& f = game->blocks.finance;
        const bool freshScenario = scenario && !savedGame;
        if (freshScenario || freePlay) {
            const int32_t cash = freshScenario ? startCapital : game->startingCash;
            // Keeps start capital + loans received + all-time profit equal to the cash. With cash
            // 100000, loans 20000 and profit 5000 the start capital becomes 75000.
            f.startCapital = cash - (f.loansReceived + f.allTime.profit);
            f.cash = cash;
        }
        if (freePlay) game->blocks.level = chosen;
    }
    // Set after the companion's blocks, whose own count it replaces; the credit limit is worked
    // out from the same number.
    game->blocks.finance.builtCells = unitCells;
    game->creditLimit = VornGame::CreditLimitFor(unitCells);
    game->dayTimer = 0.0f;
    game->populationTimer = 0.0f;
    game->timeScale = 1.0f;
    game->animationPaused = 0;
    // The rebuilt storeys show their floors: a switch that is off hides them again.
    if (settings && !settings->renderFloors) settings->SetRenderFloors(0);
    if (settings) settings->SetSfx(sfx);
    game->quietLoading = 0;
    ShowStep(game, 14);
}

// Makes the same checks as a load but never applies the result. Without a rebuild service the
// storeys are not checked and the files alone decide.
bool MallMapFiles::CheckMapFile(const char16_t* path, std::string* error) {
    MapFileData data;
    MapCompanion companion;
    bool hasCompanion = false;
    const std::string file = MapPathUtf8(path);
    // What a crash left part way is put right first (readers cope without).
    RepairSavedGame(file, nullptr);
    if (!ReadFiles(file, data, companion, hasCompanion, error)) return false;
    return !game || !game->mapRebuild || game->mapRebuild->CheckStoreys(data.storeys, error);
}

// Returns false with the mall unchanged when a check fails. People or sections left out do not
// make it fail: they are named in a message and the result is true.
bool MallMapFiles::LoadMapFile(int32_t, const char16_t* path) {
    lastError.clear();
    leftOut.clear();
    MapFileData data;
    MapCompanion companion;
    bool hasCompanion = false;
    const std::string file = MapPathUtf8(path);
    RepairSavedGame(file, nullptr);
    bool ok = ReadFiles(file, data, companion, hasCompanion, &lastError);
    if (ok && game && game->mapRebuild)
        ok = game->mapRebuild->CheckStoreys(data.storeys, &lastError);
    if (!ok) {
        if (game) game->PostMessage(Widen("The file was refused: " + lastError).c_str(), nullptr);
        return false;
    }
    std::vector<std::string> dropped;
    Apply(data, hasCompanion ? &companion : nullptr, &dropped);
    if (!dropped.empty()) {
        leftOut = "Left out of " + ShownMapName(file) + ": " + JoinLeftOut(dropped);
        if (game) game->PostMessage(Widen(leftOut).c_str(), nullptr);
    }
    return true;
}

// Has the parameters with which Apply calls loadWorld. Without a game or map it does nothing.
void ReloadMapWorld(VornGame* game, const char* worldPath) {
    if (game && game->map) game->map->LoadWorld(worldPath);
}

// False without a message when no map is waiting or its file cannot be opened; a file that opens
// but is refused is reported by LoadMapFile. mapToLoad is left as it is.
bool ReadMapAfterLoad(VornGame* game) {
    if (!game || !game->mapToLoad || !game->mapFiles) return false;
    if (!FileExists(MapPathUtf8(game->mapToLoad))) return false;
    return game->mapFiles->LoadMapFile(0, game->mapToLoad);
}
