// What the game object and the mall rules use of the people and traffic (the
// world scene with its surroundings and spawn points, the characters and
// their state machines, the path search). The people code derives from these
// classes and fills the creation table; until then the slot is empty and the
// game object has no world scene.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/src/plcore/vector.h"

class VornGame;
class MallFloor;
class MallObject;
class ObjectList;
class SpawnPoint;

// A person's state machine: a request is taken up by the next update, a set
// takes effect at once.
class StateMachineService {
public:
    virtual ~StateMachineService() = default;
    virtual void RequestState(uint8_t state) = 0;
    virtual void SetState(uint8_t state) = 0;
    virtual uint8_t CurrentState() const = 0;
};

// An animated person on a storey, with its own path search.
class CharacterService {
public:
    virtual ~CharacterService() = default;
    // 1 when a path between the blocks is ready.
    virtual int32_t FindPath(int16_t fromBlock, int16_t toBlock) = 0;
    virtual StateMachineService* States() = 0;
    // The state word (3 arriving, 5, 6) and the removal flag.
    virtual int32_t StateWord() const = 0;
    virtual bool Removed() const = 0;
    // The block it stands on, -1 outside the mall.
    virtual int32_t BlockIndex() const = 0;
    virtual int16_t& DestinationBlock() = 0;
    virtual MallFloor*& Storey() = 0;
    virtual int32_t& Replan() = 0;
    virtual int32_t& Activity() = 0;
    virtual MallObject*& Target() = 0;
    virtual uint8_t TypeNumber() const = 0;
    virtual Vector3 Position() const = 0;
    // Moves the person to a position (replacing its place).
    virtual void MoveTo(const Vector3& position) = 0;
    // The frame the person's model hangs on, or null.
    virtual struct Frame* ModelFrame() const { return nullptr; }
    // True while the person is in the world (drawn and updated).
    virtual bool InWorld() const { return true; }
    virtual void AddToWorld() = 0;
    virtual void RemoveFromWorld() = 0;
    // Writes the person's record line of the map file; nothing in states that
    // are not stored.
    virtual void WriteRecord(FILE* out) = 0;
    // The person's clump (its frame gives the heading); null without one.
    virtual struct Clump* Model() const { return nullptr; }
    // The mode of the person's shadow (4 shown, 0 hidden); a person without
    // a shadow ignores it.
    virtual void SetShadowMode(int32_t /*mode*/) {}
    // A guard chasing `person` forgets it and asks for its state 1 (the
    // person is being deleted); everyone else ignores it.
    virtual void ReleaseChase(const CharacterService* /*person*/) {}
};

// A shopper (and a celebrity, which is one).
class ShopperService : public virtual CharacterService {
public:
    // Adds 1 to the purchase counts at its type, group and kind.
    virtual void ReportPurchase() = 0;
    // Adds the amount to the spending at its type, group and kind.
    virtual void ReportSpending(uint16_t amount) = 0;
    // The shop it last left (null for none), where it keeps one.
    virtual MallObject** PreviousShopSlot() { return nullptr; }
    // Sets the removal flag.
    virtual void FlagRemoval() {}
    // The walking mode: 0 wander.
    virtual void SetMoveState(int32_t) {}
    // Lets go of the shop when it is the one it walks to or is in; true
    // when it was.
    virtual bool ReleaseShop(const MallObject* shop) {
        if (Target() != shop) return false;
        Target() = nullptr;
        return true;
    }
};

class CelebrityService : public virtual ShopperService {
public:
    // Renders the star effect while the celebrity is visible.
    virtual void RenderStarEffect() = 0;
};

// A hired staff member (maintenance, security, costumed personnel).
class StaffService : public virtual CharacterService {
public:
    // Takes the block index, column, row and work area from its position.
    virtual void TakePost() = 0;
    virtual int32_t& Active() = 0;
    virtual int16_t& HireMonth() = 0;
    virtual int16_t& HireYear() = 0;
    virtual const char* ModelName() const = 0;
    // Security kind, strength and the entertainer's appeal and season.
    virtual int32_t Kind() const = 0;
    virtual uint16_t Strength() const = 0;
    virtual uint16_t Appeal() const = 0;
    virtual uint16_t Range() const = 0;
    // For the seasonal entertainer: the costume of the current month.
    virtual void PickSeasonalCostume() = 0;
    // The monthly wage.
    virtual int32_t Wage() const { return 0; }
    // On a type prototype: the count of hired members of the type; null
    // where none is kept.
    virtual uint8_t* HiredCount() { return nullptr; }
    // Advances the member's animation and updates its skeleton (while the
    // game is paused and the member follows the build cursor).
    virtual void AdvanceAnimation(float /*seconds*/) {}
};

// The first prototype of a staff type list with the type number, or null.
StaffService* FindStaffType(ObjectList* types, uint8_t type);

// The world and surroundings of a level with its people and traffic.
class WorldSceneService {
public:
    virtual ~WorldSceneService() = default;
    // Loads the world's objects file (routes, spawn points, vehicles).
    virtual void LoadObjects() = 0;
    // Gives every spawn point the block where people enter.
    virtual void PlaceSpawnPoints() = 0;
    // Traffic and one update of every person.
    virtual void Update() = 0;
    // Draws the world, surroundings and people.
    virtual void Render() = 0;
    // Called by Render just before the world's atomics (null: nothing).
    virtual void SetBeforeWorld(void (*)(void* data), void* /*data*/) {}
    // Called by Render after the opaque atomics, before the sorted
    // translucent ones (null: nothing).
    virtual void SetBeforeTranslucent(void (*)(void* data), void* /*data*/) {}
    // Called by Render while the world's atomics are drawn, before anything
    // else draws, and once they are drawn (null: nothing).
    virtual void SetFlushWorld(void (*)(void* data), void* /*data*/) {}
    virtual void SelectGroundFloorObjects() = 0;
    virtual void SelectTopFloorObjects() = 0;
    virtual void StepFloorObjects(int32_t up) = 0;
    // The world file the scene was built on.
    virtual const char* WorldPath() const = 0;
    // The engine world of the scene.
    virtual struct World* EngineWorld() const = 0;
    // The person lists; new persons go to the head.
    enum PersonList { kShoppers, kMaintenance, kSecurity, kPersonnel, kCriminals, kCelebrities };
    virtual ObjectList* People(PersonList list) = 0;

    // The storey origins read from the level's objects file, the ground
    // storey's first; false past the last.
    virtual bool BasePoint(int32_t /*n*/, Vector3* /*origin*/, int16_t* /*rows*/,
                           int16_t* /*columns*/) const {
        return false;
    }
    // The object layers of the scene, one per storey; the objects of the
    // current one (null without layers).
    virtual ObjectList* CurrentLayer() { return nullptr; }
    virtual void AddLayer() {}
    virtual void SelectFirstLayer() {}
    virtual void SelectNextLayer() {}
    virtual void SelectPreviousLayer() {}
    virtual void SelectLastLayer() {}
    virtual void DeleteCurrentLayer() {}
    // The per-storey effect lists beside the layers.
    virtual void AddFloorObjectList() {}
    virtual void ClearFloorObjects() {}
    // Frees every spawn point's routes, leaving each an empty route list.
    virtual void ResetSpawnRoutes() {}
    // Deletes every person of the lists.
    virtual void ResetPeople() {}
    // The spawn points: their number, the one a draw picks (draw % count in
    // list order; null when the level has none) and the first of a kind.
    virtual int32_t SpawnPointCount() const { return 0; }
    virtual SpawnPoint* PickSpawnPoint(int32_t /*draw*/) const { return nullptr; }
    virtual SpawnPoint* FirstSpawnPointOfKind(uint16_t /*kind*/) const { return nullptr; }
    // The Details switches: the outside traffic shown and moving, and the
    // world's dual-texture materials.
    virtual void SetTrafficVisible(int32_t /*on*/) {}
    virtual void SetDualTextureEffect(int32_t /*on*/) {}
};

// The creation table the people code fills.
struct PeopleServiceFactories {
    WorldSceneService* (*worldScene)(VornGame* game, const char* worldPath,
                                     int32_t flags) = nullptr;
    // The level load's reader of the shopper table (the game's shopper
    // catalogue); null leaves the catalogue empty.
    void (*loadShopperTypes)(VornGame* game) = nullptr;
    // Reads celeb.csv into the game's celebrity catalogue.
    void (*loadCelebrityTypes)(VornGame* game) = nullptr;
    // Reads criminal.csv into the game's criminal prototypes.
    void (*loadCriminalTypes)(VornGame* game) = nullptr;
    // Read the staff tables into the game's staff prototypes, one kind each.
    void (*loadMaintenanceTypes)(VornGame* game) = nullptr;
    void (*loadSecurityTypes)(VornGame* game) = nullptr;
    void (*loadPersonnelTypes)(VornGame* game) = nullptr;
};

PeopleServiceFactories& GetPeopleServiceFactories();
