// The map files' rebuild of the storeys through the building tools: every
// block line through the placement in its loading mode, then the units with
// their shops and the objects, debris and land of each storey.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "game/mall/mapfiles.h"

class MallMap;
class MallBlock;
class MallObject;

class MapRebuilder : public MapRebuildService {
public:
    explicit MapRebuilder(MallMap* map) : map(map) {}
    bool CheckStoreys(const std::vector<MapStorey>& storeys, std::string* error) override;
    int32_t RebuildStoreys(const std::vector<MapStorey>& storeys) override;

private:
    void RebuildBlocks(MallFloor* floor, const MapStorey& storey);
    int32_t RebuildUnits(MallFloor* floor, const MapStorey& storey);
    void RebuildObjects(MallFloor* floor, const MapStorey& storey);
    // The ground storey's entrances, placed before the storeys above are laid
    // (they hold those storeys' blocks up, as when the mall was built).
    void PlaceGroundEntrances(MallFloor* ground, const MapStorey& storey);
    // Through the object tool's branches at the record's block.
    void PlaceThroughTool(MallObject* type, const MapObjectRecord& record, MallBlock* block);

    MallMap* map;
    // The entrances placed early, by their record, and the objects they became.
    std::vector<std::pair<const MapObjectRecord*, MallObject*>> earlyEntrances;
};
