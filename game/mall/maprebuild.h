// The map files' rebuild of the storeys through the building tools: every
// block line through the placement in its loading mode, then the units with
// their shops and the objects, debris and land of each storey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/mall/mapfiles.h"

class MallMap;

class MapRebuilder : public MapRebuildService {
public:
    explicit MapRebuilder(MallMap* map) : map(map) {}
    bool CheckStoreys(const std::vector<MapStorey>& storeys, std::string* error) override;
    int32_t RebuildStoreys(const std::vector<MapStorey>& storeys) override;

private:
    void RebuildBlocks(MallFloor* floor, const MapStorey& storey);
    int32_t RebuildUnits(MallFloor* floor, const MapStorey& storey);
    void RebuildObjects(MallFloor* floor, const MapStorey& storey);

    MallMap* map;
};
