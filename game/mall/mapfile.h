// Map, scenario and saved-game files: a line-oriented text file describing the
// mall piece by piece, and a binary companion (".dat") with the game's state
// blocks and one MallStats per storey. Reading is parse-then-apply: the files
// are read into a MapFileData and checked whole before the game is touched;
// a corrupt file is refused with a message and the game keeps its mall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/mall/blocks.h"

class VornGame;
class MallFloor;
struct Vector3;

// The calendar line: eight values of the game.
struct MapCalendar {
    int16_t startMonth = 1;
    int16_t startYear = 1;
    int16_t month = 1;
    int16_t year = 1;
    int16_t baseYear = 0;
    int16_t criminalsCaught = 0;
    int16_t crimesCommitted = 0;
    int8_t crimeLevel = 2;
    bool operator==(const MapCalendar&) const = default;
};

// A shop in a unit slot: the type's model and the twenty values of its line.
struct MapShopRecord {
    std::string model;
    int32_t balance = 0;
    uint16_t price = 0;
    int16_t creationMonth = 0;
    int16_t creationYear = 0;
    int16_t monthCounter = 0;
    int16_t age = 0;
    int32_t takingsTotal = 0;
    int32_t takingsYear = 0;
    int32_t takingsMonth = 0;
    int32_t profitTotal = 0;
    int32_t profitYear = 0;
    int32_t profitMonth = 0;
    int16_t visitsTotal = 0;
    int16_t visitsYear = 0;
    int16_t visitsMonth = 0;
    int16_t rentPerBlock = 0;
    int16_t secondCharge = 0;
    uint8_t stars = 3;
    int32_t floorTexture = -1;
    int32_t wallTexture = -1;
    std::string name; // UTF-8
    bool operator==(const MapShopRecord&) const = default;
};

struct MapSlot {
    bool empty = true;
    MapShopRecord shop;
    bool operator==(const MapSlot&) const = default;
};

struct MapUnitRecord {
    std::string model;
    int32_t block = 0;
    float position[3] = {};
    float angles[3] = {};
    std::vector<MapSlot> slots;
    bool operator==(const MapUnitRecord&) const = default;
};

// Placed objects carry line 5 (and line 6 for special rooms); debris has four
// lines; land has "0, 0, 0" three times.
enum class MapObjectKind : int32_t { kPlaced, kDebris, kLand };

struct MapObjectRecord {
    MapObjectKind kind = MapObjectKind::kPlaced;
    std::string model;
    int32_t block = 0;
    float position[3] = {};
    float angles[3] = {};
    int16_t creationMonth = 0;
    int16_t creationYear = 0;
    int16_t damage = 0; // 0 intact, 1 damaged, 2 on fire
    bool hasVisits = false;
    uint16_t visitsTotal = 0;
    uint16_t visitsMonth = 0;
    uint16_t visitsYear = 0;
    bool operator==(const MapObjectRecord&) const = default;
};

// One block line: kNothing ("-3"), kLand ("-4") or the eleven values.
struct MapBlockLine {
    enum Form : int32_t { kNothing, kLand, kValues };
    Form form = kNothing;
    int32_t values[11] = {};
    bool operator==(const MapBlockLine&) const = default;
};

struct MapStorey {
    std::vector<MapUnitRecord> units;
    std::vector<MapObjectRecord> objects;
    std::vector<MapBlockLine> blocks;
    bool operator==(const MapStorey&) const = default;
};

// Person records. Values the file does not write (state, position) are
// carried for the writer's selection only.
struct ShopperRecord {
    std::string model;
    uint8_t variants = 1;
    int32_t type = 0;
    // hunger scale, boredom scale, value 1, happiness scale, hunger, boredom,
    // value 2, happiness, value 3
    int16_t values[9] = {};
    int32_t wealth = 1;
    int32_t transport = 0;
    int16_t value4 = 0;
    int32_t purchases = 0; // uint8 in the person
    int16_t value5 = 0;
    int32_t block = -1;
    int32_t storey = 0;
    // The nine values are the person's own, zeros included: a twentieth
    // field "1" after the storey. Without it (a hand-made map) values below
    // 1 stand for "choose one".
    bool exactNeeds = false;
    // Not written: the state (0, 7 and 8 are not saved) and the position.
    int32_t state = 1;
    float x = 0.0f, z = 0.0f;
    bool operator==(const ShopperRecord& o) const;
};

enum class StaffKind : int32_t { kMaintenance, kSecurity, kPersonnel };

// A staff line: the value before the type number, the values between it and
// the block, the value after the storey, the name; then the trailer.
struct StaffRecord {
    StaffKind kind = StaffKind::kMaintenance;
    std::string model;
    int32_t lead = 0;
    int32_t type = 0;
    std::vector<int32_t> middle; // 8, 6 or 5 values by kind
    int32_t block = -1;
    int32_t storey = 0;
    int32_t tail = 0;
    std::string name;
    int16_t hireMonth = 0;
    int16_t hireYear = 0;
    uint32_t workCounter = 0;
    bool operator==(const StaffRecord&) const = default;
};

struct CriminalRecord {
    std::string model;
    int32_t value1 = 0; // uint8
    int32_t type = 0;
    int16_t value2 = 0;
    int32_t value3 = 0; // uint8
    int32_t value4 = 0; // uint8
    int32_t block = -1;
    int32_t storey = 0;
    bool operator==(const CriminalRecord&) const = default;
};

struct MapPeople {
    std::vector<ShopperRecord> shoppers;
    std::vector<StaffRecord> maintenance;
    std::vector<StaffRecord> security;
    std::vector<StaffRecord> personnel;
    std::vector<CriminalRecord> criminals;
    std::vector<ShopperRecord> celebrities;
    bool operator==(const MapPeople&) const = default;
};

// The whole text file.
struct MapFileData {
    std::string buildStamp; // "Sep 21 2004 11:39:52"
    int32_t gridWidth = 50;
    int32_t gridDepth = 50;
    float blockSize = 4.0f;
    MapCalendar calendar;
    bool hasWorld = true;
    std::string worldPath;
    std::vector<MapStorey> storeys; // ground first
    MapPeople people;
    std::vector<std::string> researchLines;  // each without its line end
    std::vector<std::string> promotionLines; // each without its line end
    // The conditions section: "1=..." and "2=..." lines; empty without one.
    std::string conditions1;
    std::string conditions2;
    bool hasConditions = false;
    // Sections the reader passed over (out of their place), for the player.
    std::vector<std::string> leftOut;
};

// The binary companion.
struct MapCompanion {
    GameStateBlocks blocks;
    std::vector<MallStats> storeyStats; // ground first
};

constexpr const char* kDefaultWorldPath = "./data/models/world/level1/background.bsp";
constexpr int32_t kMaxStoreys = 10;
// Lines longer than this are refused.
constexpr size_t kMaxMapLine = 4096;
// The people a file may hold. Shoppers and celebrities: the mall's
// capacity (400), which arrivals never pass; criminals: those present stay
// below the capacity's crime share, at most the capacity; staff: the most
// of a kind the staff panel hires, which keeps a load of a full mall to a
// few seconds.
constexpr size_t kMaxVisitorsInFile = 400;
constexpr size_t kMaxCriminalsInFile = 400;
constexpr size_t kMaxStaffOfAKind = 100;
// Years the calendar can reach: the month number (year x 12 + month - 12)
// is kept in 16 bits.
constexpr int32_t kMaxGameYear = 2730;

// The text file. Lines end in LF.
std::string FormatMapText(const MapFileData& data);
// Reads on the grid that `out` holds (width, depth, block size); false (with
// a message in *error, `out` unchanged) for a file the reader refuses.
bool ParseMapText(const char* text, size_t size, MapFileData& out, std::string* error);

std::vector<uint8_t> FormatCompanion(const MapCompanion& companion);
// The companion of a map with `storeys` storeys: exactly 1076 + 56 x storeys
// bytes, every field within what the game can produce on storeys of
// `cellsPerStorey` blocks, else refused with the field named.
bool ParseCompanion(const uint8_t* data, size_t size, size_t storeys, MapCompanion& out,
                    std::string* error, int32_t cellsPerStorey = 2500);

// Person lines, each with its line end (staff: both lines).
std::string FormatShopperRecord(const ShopperRecord& record);
std::string FormatStaffRecord(const StaffRecord& record);
std::string FormatCriminalRecord(const CriminalRecord& record);
// One line without its end (staff: the record line and the trailer line).
bool ParseShopperRecord(const std::string& line, ShopperRecord& out, std::string* error);
bool ParseStaffRecord(StaffKind kind, const std::string& line, const std::string& trailer,
                      StaffRecord& out, std::string* error);
bool ParseCriminalRecord(const std::string& line, CriminalRecord& out, std::string* error);
// The number of values between the type number and the block, by kind.
int32_t StaffMiddleCount(StaffKind kind);

// The reader's rules for a shopper line: values below 1 become random (the
// game's generator), happiness from the rating, wealth 1-4, transport 0-3,
// negative counters 0. A record with exact needs keeps its values, negative
// ones as 0.
void ApplyShopperReadRules(ShopperRecord& record, int32_t mallRating, int (*rand)(void* context),
                           void* context);

// The writer's choice of people: shoppers inside the grid and not in state
// 0, 7 or 8; criminals on a block of the grid; only the first celebrity,
// when inside the grid. `offsetX`/`offsetZ` is the map's offset vector.
void SelectWrittenPeople(MapPeople& people, float offsetX, float offsetZ, float blockSize,
                         int32_t width, int32_t depth);

// The facts of a block that choose its line.
struct BlockLineFacts {
    bool landFloor = false;
    bool occupied = false;
    bool floorBit = false;
    bool walls = false;
    int32_t cellKind = 0;
    bool hasModel = false;
    bool pathTexture = false; // floor texture "tarmak" or "fl_path"
    int32_t storey = 0;
};
enum class BlockLineChoice : int32_t {
    kLand,        // "-4"
    kNothing,     // "-3"
    kRecord,      // the block's own eleven values
    kPlainFloor,  // "1, <floor>, 0, " and eight -1
    kUpperCovered // "-1, -1, 0, " and eight -1
};
BlockLineChoice ChooseBlockLine(const BlockLineFacts& facts);

// The second block a two-block shop (digits 2 or 3) paints, from its block,
// the grid width and its angle; -1 for other digits or angles.
int32_t SecondPaintBlock(int32_t digits, float angle, int32_t block, int32_t width);

// Save names: a name with '/', '\\', "..", control characters or nothing is
// refused. Gives "<folder>/<name>.kxs".
bool SavePathFor(const std::u16string& folder, const std::u16string& name, std::u16string& out,
                 std::string* error);
// The companion and thumbnail names of a text file name.
std::string CompanionPath(const std::string& textPath);
std::string ThumbnailPath(const std::string& textPath);
// Shop names as written: '<', CR and LF replaced by blanks, at most 200
// bytes cut on a UTF-8 boundary; empty or blank-leading names take
// `fallback`.
std::string CleanShopName(const std::string& name, const std::string& fallback);

// Reads a whole file of at most maxBytes; false when it cannot be read.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string& out);
