// A thief who walks into the mall from a spawn point, steals from shops,
// drops litter, sets fire to objects in passing and crosses storeys by the
// stairs and escalators until its deeds are done, then walks out again; and
// the stray animals (pests, the last three types) that only wander in and
// leave. A guard who catches it holds it until it is taken away.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "game/people/character.h"
#include "game/people/services.h"
#include "game/people/statemachine.h"

class MallObject;
class Shop;
class SoundSample;
class SpawnPoint;
class Tokenizer;
struct CriminalRecord;

enum CriminalState : uint8_t {
    kCriminalArrive = 0,
    kCriminalDecide = 1,
    kCriminalGoToLink = 2,
    kCriminalGoToTarget = 3,
    kCriminalUseLink = 4,
    kCriminalCommitCrime = 5,
    kCriminalCaught = 6,
    kCriminalExit = 7,
};

class Criminal : public Character,
                 public StateMachine,
                 public StateMachineService,
                 public CharacterService {
public:
    static constexpr int32_t kFirstPestType = 12;
    static constexpr float kThinkInterval = 1.0f;
    static constexpr float kCaughtSeconds = 5.0f;
    static constexpr int32_t kTheftReachBlocks = 15;
    static constexpr int32_t kLitterWindow = 15;
    static constexpr int32_t kLinkReachBlocks = 10;
    static constexpr int32_t kSavedBlockLimit = 2500;
    static constexpr uint16_t kEntranceType = 5003;
    static constexpr uint16_t kStairsType = 4000;
    static constexpr uint16_t kEscalatorType = 5000;
    static constexpr int32_t kLinkBlockKind = 16;
    static constexpr int32_t kShopBlockKind = 128;
    static constexpr uint8_t kWorkAnimationId = 102;
    // Text ids of the ticker messages.
    static constexpr int32_t kTextArrived = 68;
    static constexpr int32_t kTextTheft = 144;
    static constexpr int32_t kTextLitter = 145;
    static constexpr int32_t kTextPestArrived = 182;
    static constexpr int32_t kTextArson = 184;

    // From a criminal.csv line or a saved record (same columns): model,
    // reserved byte, type (ignored: `type` holds), steal range, deeds done,
    // most deeds, block, storey. fromCatalogue 0 loads the model of the line
    // (a type prototype); 1 copies the prototype of the type.
    Criminal(int32_t type, VornGame* game, Tokenizer* line, int32_t fromCatalogue,
             const char* texturePath, World* world, Vector3* position);
    // Guards chasing it let it go.
    ~Criminal() override;

    // One frame: the walk, the fall check, arson, the state machine when due.
    void Update() override;
    void HandleState(int32_t event, uint8_t state) override;
    // One frame of crossing `targetObject`; 1 when done.
    int32_t UseStairs();
    // An object of the criminal's storey with a type id in
    // [typeId, typeId + typeRange] and no damage effect; with requireNear
    // within kLinkReachBlocks in column and row.
    MallObject* FindObjectNear(uint16_t typeId, uint16_t typeRange, int32_t requireNear);
    // The record of the "<CRIMINAL>" section; false (nothing) when the block
    // lies off the saved grid.
    bool ToRecord(CriminalRecord& out) const;
    // The record's line, with its line end; nothing for a block off the grid.
    std::string RecordLine() const;

    bool IsPest() const { return type >= kFirstPestType; }
    Shop* TargetShop() const;
    void ClearTargets();
    // The standing point's offset from the near end's centre for a link type
    // and heading (whole degrees).
    static void StandingOffset(uint32_t linkType, int32_t heading, float* dx, float* dz);
    // The near end of a link: its first access block when it has a model of
    // its own (its lower end), else its second.
    static int32_t NearEnd(const MallObject* link);

    // StateMachineService
    void RequestState(uint8_t state) override { StateMachine::RequestState(state); }
    void SetState(uint8_t state) override { StateMachine::SetState(state); }
    uint8_t CurrentState() const override { return current; }

    // CharacterService
    int32_t FindPath(int16_t fromBlock, int16_t toBlock) override {
        return Character::FindPath(fromBlock, toBlock);
    }
    StateMachineService* States() override { return this; }
    int32_t StateWord() const override { return current; }
    bool Removed() const override { return removeMe != 0; }
    int32_t BlockIndex() const override { return currentBlock; }
    int16_t& DestinationBlock() override { return destinationBlock; }
    MallFloor*& Storey() override { return storey; }
    int32_t& Replan() override { return replanFlag; }
    int32_t& Activity() override { return moveState; }
    // The shop of a theft while one is chosen, else the link or entrance.
    MallObject*& Target() override { return targetShop ? targetShop : targetObject; }
    uint8_t TypeNumber() const override { return static_cast<uint8_t>(type); }
    Vector3 Position() const override;
    void MoveTo(const Vector3& at) override;
    Frame* ModelFrame() const override;
    bool InWorld() const override { return inWorld != 0; }
    void AddToWorld() override { Character::AddToWorld(); }
    void RemoveFromWorld() override { Character::RemoveFromWorld(); }
    void WriteRecord(FILE* out) override;
    Clump* Model() const override { return clump; }
    void SetShadowMode(int32_t mode) override;

    int32_t storeyChanged = 0;
    int32_t climbingUp = 0;
    int16_t stealRange = 0;
    float caughtTimer = 0.0f;
    uint8_t reservedByte = 0;
    uint8_t crimesDone = 0;
    int32_t stolenTotal = 0;
    uint8_t maxCrimes = 2;
    float thinkInterval = kThinkInterval;
    int32_t type = 0;
    // Always a Shop (kept as its base so that Target() can hand it out).
    MallObject* targetShop = nullptr;
    int16_t litterBlock = -1;
    MallObject* targetObject = nullptr;
    SpawnPoint* spawnPoint = nullptr;
    // The removal flag the world scene reads.
    int32_t removeMe = 0;
    // The held animation (the work animation while caught).
    Animation* heldAnimation = nullptr;
    // Every draw the criminal makes; the game's generator unless a test
    // scripts it.
    std::function<int32_t()> draw;

protected:
    // An arriving criminal wanders (with the wall check) once on the grid.
    bool EndsWalkIn() const override { return current == kCriminalArrive; }

private:
    // The constructor with the line's model field already read.
    Criminal(const std::string& model, int32_t type, VornGame* game, Tokenizer* line,
             int32_t fromCatalogue, const char* texturePath, World* world, Vector3* position);
    int32_t Draw();
    void HandleArrive(int32_t event);
    void HandleDecide(int32_t event);
    void DecideCrime();
    void HandleGoToLink(int32_t event);
    void HandleGoToTarget(int32_t event);
    void HandleUseLink(int32_t event);
    void HandleCommitCrime(int32_t event);
    void HandleCaught(int32_t event);
    void HandleExit(int32_t event);
    void Arson();
    // Sets fire to an object; with checked the own block's tests apply.
    void TrySetFire(MallObject* object, bool checked);
    // Moves to another storey (and its path search) at a height.
    void ChangeStorey(MallFloor* to, float y);
    void ShowForStorey(MallFloor* to);
    void FinishCrossing();
    void FaceBlock(int32_t block);
    void FacePoint(float x, float z);
    void SetHeadingTo(float degrees);
    void Announce(const char16_t* text, SoundSample* sample);
    float Step() const;
    Vector3 BlockCentre(int32_t block) const;
    int32_t GridCount() const;
};

// Reads criminal.csv into the game's criminal prototypes (once per level).
void LoadCriminalTypes(VornGame* game, const char* path = nullptr);
// The criminal.csv line of a type, empty when the table or line is missing.
std::string CriminalTableLine(int32_t type, const char* path = nullptr);
// A criminal of the type made from its table line, in the world scene's
// world. Null when the type has no prototype or line.
Criminal* MakeCriminalFromTable(VornGame* game, int32_t type);
// Makes the criminal of a saved record at a position on a storey, requests
// Decide, adds it to the world and the head of the criminal list. Null when
// the type has no prototype.
Criminal* MakeCriminalFromRecord(VornGame* game, const CriminalRecord& record, MallFloor* storey,
                                 const Vector3& position);
