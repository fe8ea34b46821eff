// What placed objects ask of the people, the promotions panel and the advert
// manager. Those parts implement it and the game holds it; without one the
// calls do nothing.
#pragma once

#include <cstdint>

class MallObject;
struct Atomic;
struct Texture;

class PlacementHooks {
public:
    virtual ~PlacementHooks() = default;
    // Everyone heading for the block on that storey finds a new path.
    virtual void ReplanVisitors(int32_t blockIndex, int32_t storeyNumber) = 0;
    // Everyone targeting the object lets go of it; it is being destroyed.
    virtual void ReleaseTargeting(MallObject* object) = 0;
    // The promotions panel's list of atriums.
    virtual void AddAtrium(MallObject* atrium) = 0;
    virtual void RemoveAtrium(MallObject* atrium) = 0;
    // An atomic showing adverts on the texture.
    virtual void RegisterAdvertTarget(Texture* texture, Atomic* atomic) = 0;
};
