// A person walking on a storey's grid: the walking step made every frame
// (wandering, following a path's waypoints, turning away from walls), the
// wall check of a step, the held path with the person's own path search,
// proximity tests, the skin colour and movement along an outside route.
#pragma once

#include <cstdint>

#include "app/framework/animatedmodel.h"
#include "game/people/pathsearch.h"

class MallFloor;
class PathInterface;
class VornGame;
struct Atomic;

enum MoveState : int32_t {
    kWander = 0,
    kWalkToWaypoint = 1,
    kFaceWaypoint = 2,
    kWalkIn = 3,
    kHold = 4,
    kFrozen = 5,
};

// What the wall check answers; any value other than kMoveAllowed refuses.
enum MoveCode : int32_t {
    kMoveAllowed = 1,
    kMoveOffGridX = 2,
    kMoveOffGridZ = 3,
    kMoveBadIndex = 4,
    kMoveNoFloor = 5,
    kMoveWallNorth = 6,
    kMoveWallEast = 7,
    kMoveWallSouth = 8,
    kMoveWallWest = 9,
    kMoveRefused = 10,
};

enum PersonKind : int32_t { kShopperPerson = 0, kStaffPerson = 1, kCriminalPerson = 2 };

// Direction codes of one grid step.
enum StepDirection : uint32_t {
    kStepNorth = 0,
    kStepNorthEast = 1,
    kStepEast = 2,
    kStepSouthEast = 3,
    kStepSouth = 4,
    kStepSouthWest = 5,
    kStepWest = 6,
    kStepNorthWest = 7,
};

// The heading in degrees that faces along (dx, dz).
float FacingHeading(float dx, float dz);

// Milliseconds of a monotonic clock.
using MillisecondClock = uint32_t (*)();
uint32_t MonotonicMilliseconds();

class Character : public AnimatedModel {
public:
    static constexpr float kWaypointReach = 0.3f;
    static constexpr float kStrayDistance = 10.0f;
    static constexpr uint8_t kWaypointRetries = 5;
    static constexpr uint32_t kSearchBudgetMs = 150;

    Character(VornGame* game, const char* modelFile, const char* texturePath, World* world,
              Vector3* position);
    ~Character() override;

    // One walking step.
    void Update() override;
    // Without a model the person keeps its position itself.
    Vector3* GetPosition() override;
    // The model's frame (null without a model).
    Frame* ClumpFrame() const;
    // Moves the person to `at` (the model's frame, which keeps its turn, or
    // without a model the position field).
    virtual void MoveTo(const Vector3& at);
    int32_t CheckMove(float x, float y, float z);
    // Whether a step from one point to the next crosses a wall between two
    // blocks of the storey (either block's bit; past a corner, both ways round).
    bool CrossesWall(const Vector3& from, const Vector3& to) const;
    virtual int32_t CheckPosition(Vector3 position);
    int32_t IsNearPoint(float x, float z, float tolerance);
    int32_t IsNearBlock(int32_t blockIndex, float tolerance);
    int32_t IsInArea(float x1, float x2, float z1, float z2, float tolerance);
    void RandomiseSkin();
    // Moves along a route; 1 at its end (or without a route).
    int32_t FollowRoute(float step, PathInterface* route);

    // 1 when a path from `from` to `to` is ready; 0 and nothing changed for
    // a start off the grid.
    int32_t FindPath(int32_t fromBlock, int32_t toBlock);
    int32_t CanStep(uint32_t direction, int32_t fromBlock);
    void ClearPath();
    // A copy of the chain from `source`, from `pool` or (null) made alone.
    PathNode* CopyPath(const PathNode* source, PathSearch* pool);

    float Heading() const { return rotation[1]; }
    // Turns to face along (dx, dz), as a person facing its next waypoint.
    void FaceHeading(float dx, float dz);
    // The walking speed: the model's velocity along its heading, which also
    // sets the skeleton's rate.
    float Speed() const { return animationSpeed; }

    float createdTime = 0.0f;
    int32_t movedThisFrame = 0;
    int8_t lookAhead = 2;
    float wanderTurnChance = 25.0f;
    float wanderTurnAngle = 10.0f;
    int32_t personKind = kShopperPerson;
    int32_t usedPathSearch = 0;
    int32_t hasPath = 0;
    int32_t routeBackward = 0;
    float routeProgress = 0.0f;
    int32_t routeFinished = 0;
    int32_t routeBegun = 0;
    Atomic* shadowAtomic = nullptr;
    VornGame* game = nullptr;
    int32_t active = 1;
    int32_t mapColumn = -1;
    int32_t mapRow = -1;
    int32_t currentBlock = -1;
    int32_t previousBlock = -1;
    int32_t personFlag = 0;
    int32_t pathFailed = 0;
    int32_t nextBlock = -1;
    int32_t goalBlock = -1;
    // The block the person is heading for (its path's goal), -1 for none:
    // what the map compares with the blocks whose walls change.
    int16_t destinationBlock = -1;
    // Set when the way to the destination may have changed: the next step
    // finds a new path to it.
    int32_t replanFlag = 0;
    uint8_t waypointRetries = 0;
    int32_t moveState = kWander;
    PathSearch* pathSearch = nullptr; // owned
    PathNode* path = nullptr;
    float lastThinkTime = 0.0f;
    int16_t orientationTries = 0;
    int16_t turnStep = 30;
    MallFloor* storey = nullptr;
    // The clock of the search budget.
    MillisecondClock clock = MonotonicMilliseconds;

protected:
    // Whether a person walking in from outside starts wandering once on the
    // grid; the person classes answer from their states.
    virtual bool EndsWalkIn() const { return false; }
    // Called before a re-plan after repeated collisions.
    virtual void BeforeReplan() {}

    // Replaces the rotation by the heading and puts the person at `at`.
    void Place(const Vector3& at);
    // The goal of the held path (and the destination the map sees).
    void SetGoal(int32_t block);

private:
    // The heading becomes `degrees` (model and frame).
    void SetHeading(float degrees);
    // The chain from `node` goes back to the pool.
    void FreeChain(PathNode* node);
};
