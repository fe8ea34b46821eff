// The game's map files: gathers the mall into a MapFileData and writes both
// files; reads both files, checks them whole and only then applies them.
#pragma once

#include <string>
#include <vector>

#include "game/mall/mapfile.h"
#include "game/mall/saveset.h"
#include "game/mall/services.h"

class VornGame;
class MallFloor;
class MallMap;
struct Vector3;

// What the people classes give the map files and make from their records.
// The people code implements it and sets VornGame::mapPeople.
class MapPeopleService {
public:
    virtual ~MapPeopleService() = default;
    // Every person of the scene's lists in list order, with state and
    // position filled in (the map files choose who is written).
    virtual void CollectPeople(MapPeople& out) = 0;
    // Makes one person at the position on the storey, in the state the record
    // gets (shoppers and celebrities set to 1, staff and criminals requested
    // 1), added to the world and the head of its list. False when none was
    // made: a staff type number that no longer exists, a type index out of
    // range. A staff member made also counts one hire on its type record and
    // takes the trailer's hire date and work counter.
    virtual bool MakeShopper(const ShopperRecord& record, bool celebrity, MallFloor* storey,
                             const Vector3& position) = 0;
    virtual bool MakeStaff(const StaffRecord& record, MallFloor* storey,
                           const Vector3& position) = 0;
    virtual bool MakeCriminal(const CriminalRecord& record, MallFloor* storey,
                              const Vector3& position) = 0;
};

// Rebuilding the storeys through the building tools' placement in its
// loading mode. The tool-mode code implements it and sets
// VornGame::mapRebuild; the map files call it only after the whole file was
// checked.
class MapRebuildService {
public:
    virtual ~MapRebuildService() = default;
    // Checks that every type is known and every footprint fits; false with a
    // message refuses the file before anything is torn down.
    virtual bool CheckStoreys(const std::vector<MapStorey>& storeys, std::string* error) = 0;
    // Empties the map and rebuilds the storeys (blocks first, then units and
    // objects). Returns the unit cells placed (width x depth summed).
    virtual int32_t RebuildStoreys(const std::vector<MapStorey>& storeys) = 0;
    // What the last rebuild skipped (records of unknown models), one entry
    // a record, for the player.
    std::vector<std::string> leftOut;
};

// The storey of a person record: staff search from the top down, the others
// from the ground up; either falls back to the ground (null without a map).
MallFloor* PersonStorey(MallMap* map, int32_t index, bool staff);

class MallMapFiles : public MapFileService {
public:
    explicit MallMapFiles(VornGame* game) : game(game) {}

    // flags unused; path is UTF-16.
    bool LoadMapFile(int32_t flags, const char16_t* path) override;
    bool WriteMapFile(int32_t flags, const char16_t* path) override;
    bool CheckMapFile(const char16_t* path, std::string* error) override;
    std::string LeftOut() const override { return leftOut; }
    // A saved game: the thumbnail (BMP bytes, none when empty), the companion
    // and the text file, replaced as one set (ReplaceFiles); on failure the
    // old files stay whole and the reason is given.
    bool WriteMapFileWith(const std::string& path, const std::string& thumbnail,
                          std::string* error);

    // The parse stage: both files read and checked, nothing changed.
    bool ReadFiles(const std::string& path, MapFileData& data, MapCompanion& companion,
                   bool& hasCompanion, std::string* error) const;
    // The mall as the writer sees it.
    void Gather(MapFileData& data, MapCompanion& companion) const;
    // Applies a checked file to the game; what it had to leave out (records
    // of unknown models or types, sections out of their place) goes to
    // *dropped, one entry a record.
    void Apply(const MapFileData& data, const MapCompanion* companion,
               std::vector<std::string>* dropped = nullptr);

    VornGame* game = nullptr;
    // The build stamp written on line 2 ("Sep 21 2004 11:39:52"); tests set it.
    std::string buildStamp = __DATE__ " " __TIME__;
    // The last refusal or write failure.
    std::string lastError;
    // What the last load left out ("" when nothing), as posted.
    std::string leftOut;
    // Asked before every step of a save (tests stop saves part way).
    SaveFaultHook faults;
    // Where world files may lie.
    std::string worldFolder = "./data/models/world/";
    // Replaces the level's world and rebuilds the menus when a checked file
    // names another world than the scene's; the level code sets it. Without
    // it the current world stays.
    void (*loadWorld)(VornGame* game, const char* worldPath) = nullptr;
};

// The game's world reload for MallMapFiles::loadWorld: MallMap::LoadWorld.
void ReloadMapWorld(VornGame* game, const char* worldPath);

// What the level loader calls after a level with a saved game or map to
// read: loads game->mapToLoad when set and the file exists. False when there
// was nothing to read or the file was refused (the message is posted).
bool ReadMapAfterLoad(VornGame* game);

// UTF-16 path to UTF-8, whole.
std::string MapPathUtf8(const char16_t* path);
// A map file's name as the player knows it: inside the saves folder
// (data/maps) the part below it, else the part below the program's folder,
// else the file's own name.
std::string ShownMapName(const std::string& path);
// The things left out, counted alike: "2 x the unit model shop9.dff, ...".
std::string JoinLeftOut(const std::vector<std::string>& items);
// The storeys of the map (ground first), gathered for the writer.
void GatherStoreys(VornGame* game, std::vector<MapStorey>& out);
