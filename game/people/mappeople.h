// The people's side of the map files: gathers every person of the world
// scene's lists for the writer and makes people from the records read.
#pragma once

#include "game/mall/mapfiles.h"

class VornGame;

class MallMapPeople : public MapPeopleService {
public:
    explicit MallMapPeople(VornGame* game) : game(game) {}

    void CollectPeople(MapPeople& out) override;
    bool MakeShopper(const ShopperRecord& record, bool celebrity, MallFloor* storey,
                     const Vector3& position) override;
    bool MakeStaff(const StaffRecord& record, MallFloor* storey, const Vector3& position) override;
    bool MakeCriminal(const CriminalRecord& record, MallFloor* storey,
                      const Vector3& position) override;

    VornGame* game = nullptr;
};
