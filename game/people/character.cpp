/*
 * Moves a person over a storey's grid of blocks, one step per frame. Update finds the block stood
 * on, lets the move state pick a heading, tests the step with CheckMove and only then places the
 * model. FindPath turns a goal block into a chain of nodes and sets nextBlock; Update then
 * alternates between facing and walking, taking a node off the chain at each waypoint. The nodes
 * belong to pathSearch and go back through it, so a chain is cleared before a new one is sought.
 * Block indices run by column: column * rows + row.
 */
#include "game/people/character.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/framework/path.h"
#include "app/framework/random.h"
#include "app/framework/timer.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/world/baclump.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/storeygrid.h"

namespace {

constexpr float kDegreesPerRadian = 57.29577791868205f;
// A fraction of Speed(), used for the small step back at the first refusal of a sweep.
constexpr float kStepBack = 0.01f;
constexpr int16_t kSweepStep = 30;
constexpr int16_t kSweepHeadings = 11; // tries after which the check is skipped
// CheckMove treats blocks of this kind as having no floor.
constexpr int32_t kLinkKind = 16;
constexpr float kBaseSpeed = 1.5f;

const Vector3 kUp{0.0f, 1.0f, 0.0f};

// (dColumn, dRow) of each direction code.
constexpr int32_t kDirections[8][2] = {{0, 1},  {1, 1},   {1, 0},  {1, -1},
                                       {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

// A vector in model space turned about y by the heading.
Vector3 Turned(const Vector3& v, float heading) {
    // Heading 0 points along +z and 90 along +x: {0, 0, 1} turned by 90 gives x = sin 90 = 1 and z
    // = 0. FacingHeading uses the same convention.
    const float radians = heading / kDegreesPerRadian;
    const float c = std::cos(radians), s = std::sin(radians);
    return {v.x * c + v.z * s, v.y, -v.x * s + v.z * c};
}

} // namespace

// Exact axis directions get fixed values, and a zero vector gives 0. Other directions come from
// atan2 and lie in -180..180, so dx = -1, dz = 1 gives -45, not 315.
float FacingHeading(float dx, float dz) {
    if (dx == 0.0f && dz < 0.0f) return 180.0f;
    if (dz == 0.0f && dx < 0.0f) return 270.0f;
    if (dz == 0.0f && dx > 0.0f) return 90.0f;
    if (dx == 0.0f) return 0.0f;
    return std::atan2(dx, dz) * kDegreesPerRadian;
}

// The framework's clock: the frame clock when every frame lasts a fixed time,
// so that a search stops after the same steps on every run.
uint32_t MonotonicMilliseconds() { return TimerNow(); }

Character::Character(VornGame* game_, const char* modelFile, const char* texturePath, World* world_,
                     Vector3* position_)
    : AnimatedModel(game_, modelFile, texturePath, world_, position_), game(game_) {
    currentAnimationId = kDefaultAnimationId;
    // Without a clump there is no frame to hold the place, so the position member serves instead;
    // GetPosition and MoveTo make the same choice.
    if (!clump && position_) position = *position_;
    hasPath = 0;
    createdTime = game ? game->stateTime : 0.0f;
    wanderTurnChance = 25.0f;
    wanderTurnAngle = 10.0f;
    lookAhead = 2;
    routeBackward = routeFinished = routeBegun = 0;
    routeProgress = 0.0f;
    animationSpeed = 0.0f;
    rotation[0] = rotation[1] = rotation[2] = 0.0f;
    rotation[1] = static_cast<float>(GameRandom() % 360);
    nextBlock = goalBlock = -1;
    waypointRetries = 0;
    orientationTries = 0;
    usedPathSearch = pathFailed = personFlag = 0;
    active = 1;
    path = nullptr;
    lastThinkTime = GameRandom() % 10 == 0 ? 1.0f : 0.0f;
    storey = game && game->map ? game->map->GroundFloor() : nullptr;
    moveState = kWander;
    pathSearch = new PathSearch(storey, game);
    pathSearch->mode = 0;
    kind = kPerson;
    // The speed is 1.5 plus or minus 0 to 0.4, so it falls between 1.1 and 1.9.
    const bool faster = GameRandom() & 1;
    const float amount = static_cast<float>(GameRandom() % 5) * 0.1f;
    animationSpeed = faster ? kBaseSpeed + amount : kBaseSpeed - amount;
}

Character::~Character() {
    // The path goes first, because its nodes are handed back through pathSearch, which is released
    // and deleted next.
    ClearPath();
    if (pathSearch) pathSearch->Release();
    delete pathSearch;
    pathSearch = nullptr;
}

// The pointer leads to the live position, not to a copy: Update writes its step back through it,
// and must then mark the frame dirty itself.
Vector3* Character::GetPosition() {
    if (!clump || !ClumpGetFrame(clump)) return &position;
    return ModelObject::GetPosition();
}

Frame* Character::ClumpFrame() const { return clump ? ClumpGetFrame(clump) : nullptr; }

void Character::MoveTo(const Vector3& at) {
    Frame* frame = ClumpFrame();
    if (!frame) {
        position = at;
        return;
    }
    FrameGetMatrix(frame)->position = at;
    FrameMarkDirty(frame);
}

void Character::SetHeading(float degrees) { rotation[1] = degrees; }

// Takes a direction, not an angle, and turns the model at once, whereas SetHeading only stores the
// degrees until the next Place.
void Character::FaceHeading(float dx, float dz) {
    SetHeading(FacingHeading(dx, dz));
    // A copy: the turn rewrites the frame's matrix, where the position lives.
    const Vector3 at = *GetPosition();
    Place(at);
}

// Both fields name the same goal and are set together, destinationBlock in 16 bits; -1 means no
// goal.
void Character::SetGoal(int32_t block) {
    goalBlock = block;
    destinationBlock = static_cast<int16_t>(block);
}

// The replacing rotation overwrites the whole matrix, so the position is written after it. For the
// same reason the argument must not refer to the frame's own position.
void Character::Place(const Vector3& at) {
    if (Frame* frame = ClumpFrame()) FrameRotate(frame, &kUp, rotation[1], COMBINE_REPLACE);
    Character::MoveTo(at);
}

// Each early return below ends the frame without a step, and movedThisFrame then stays 0. Turning,
// replanning and sweeping therefore each cost a frame of walking.
void Character::Update() {
    movedThisFrame = 0;
    if (!game) return;
    // Paused: no step, so the last one is not counted again on every frame
    // (footfall, the think gate and the climb test look at the block change).
    if (game->timeScale == 0.0f) {
        previousBlock = currentBlock;
        return;
    }
    // A person out of view (another storey, off the screen, an undrawn
    // frame) still plays its animations through: a variation it started
    // ends and it walks on.
    AdvanceUnseen();
    if (moveState == kFrozen) return;
    usedPathSearch = 0;

    const float size = storey_grid::BlockSize(game);
    const Vector3 at = *GetPosition();
    const storey_grid::Spot spot = storey_grid::Locate(storey, size, at.x, at.z);
    // Off the grid, the block, column and row all become -1; FindPath refuses such a start and
    // CheckMove such a step.
    if (spot.index < 0) {
        previousBlock = currentBlock = -1;
        mapColumn = mapRow = -1;
    } else {
        previousBlock = currentBlock;
        currentBlock = spot.index;
        mapColumn = spot.column;
        mapRow = spot.row;
        if (moveState == kWalkIn && EndsWalkIn()) moveState = kWander;
    }
    // Told that the way changed: a person on its way finds a new path now.
    if (replanFlag) {
        // The flag is cleared even when the person is not on its way, so a request does not wait
        // for a later walk.
        replanFlag = 0;
        if ((moveState == kWalkToWaypoint || moveState == kFaceWaypoint) && goalBlock >= 0 &&
            currentBlock >= 0) {
            waypointRetries = 0;
            ClearPath();
            if (!FindPath(currentBlock, goalBlock)) pathFailed = 1;
        }
    }

    // These stay 0 when there is no waypoint, which is why the waypoint states test nextBlock
    // before using them.
    float tx = 0.0f, tz = 0.0f;
    if (nextBlock >= 0 && storey) {
        if (MallBlock* b = storey->blocks.BlockAt(nextBlock)) {
            tx = b->GetPosition()->x;
            tz = b->GetPosition()->z;
        }
    }
    const float px = at.x, pz = at.z;

    // While a variation plays, or in kHold, only the animation advances; heading, path and place
    // are left alone.
    if ((playingAnimation && playingAnimation == variationAnimation) || moveState == kHold) {
        AnimatedModel::Update();
        return;
    }

    switch (moveState) {
    case kWander: {
        nextBlock = -1;
        SetGoal(-1);
        // With the starting values, one frame in 25 turns the heading by 10 degrees to either
        // side. A chance of 0 or less turns never and keeps the modulo from dividing by zero.
        const int32_t chance = static_cast<int32_t>(wanderTurnChance);
        if (chance > 0 && GameRandom() % chance == 0)
            SetHeading(Heading() + ((GameRandom() & 1) ? wanderTurnAngle : -wanderTurnAngle));
        break;
    }
    case kFaceWaypoint:
        if (nextBlock < 0) {
            moveState = kWander;
            return;
        }
        SetHeading(FacingHeading(tx - px, tz - pz));
        moveState = kWalkToWaypoint;
        return;
    case kWalkToWaypoint:
        if (nextBlock < 0) break;
        // Reaching a waypoint means being inside a square around the block's position, edges
        // included.
        if (px >= tx - kWaypointReach && px <= tx + kWaypointReach && pz >= tz - kWaypointReach &&
            pz <= tz + kWaypointReach) {
            if (path) {
                waypointRetries = 0;
                // The node's block and next are read before it is freed. FindPath leaves the first
                // node in the chain although nextBlock already names it: with a path 5, 6, 7 the
                // first arrival at 5 names 5 again, and the next one names 6.
                PathNode* reached = path;
                nextBlock = static_cast<int32_t>(reached->block);
                path = reached->next;
                pathSearch->FreeNode(reached);
                moveState = kFaceWaypoint;
            } else {
                // The chain is empty, so this was the last waypoint: the goal is dropped and the
                // person wanders.
                nextBlock = -1;
                SetGoal(-1);
                moveState = kWander;
            }
            return;
        }
        // A person too far from its waypoint on either axis plans again from where it stands. On
        // the last leg, with no nodes left, this is not done.
        if (path && (px > tx + kStrayDistance || px < tx - kStrayDistance ||
                     pz > tz + kStrayDistance || pz < tz - kStrayDistance)) {
            ClearPath();
            if (!FindPath(currentBlock, goalBlock)) pathFailed = 1;
            return;
        }
        break;
    case kWalkIn:
        break;
    default:
        moveState = kWander;
        return;
    }

    // The cap keeps a slow frame from moving the person by more than one whole Speed().
    const float factor = std::min(game->timeScale * game->frameTime, 1.0f);
    const Vector3 d = Turned({0.0f, 0.0f, Speed() * factor}, Heading());
    const Vector3 target{at.x + d.x, at.y + d.y, at.z + d.z};

    // True once 12 headings in a row have been refused; the next frame then walks the last one
    // without CheckMove.
    const bool sweepDone = orientationTries > kSweepHeadings;
    if (moveState != kWalkIn && !sweepDone) {
        const int32_t code = CheckMove(target.x, target.y, target.z);
        if (code > kMoveAllowed) {
            if (moveState == kWalkToWaypoint) {
                // A blocked walker first turns to its waypoint again, kWaypointRetries times at
                // most. Only then is a new path sought, unless it is on the last leg and already
                // in the goal block.
                if (waypointRetries < kWaypointRetries) {
                    ++waypointRetries;
                    moveState = kFaceWaypoint;
                    return;
                }
                if (path || currentBlock != goalBlock) {
                    // Called while the old path and goal are still in place.
                    BeforeReplan();
                    ClearPath();
                    if (!FindPath(currentBlock, goalBlock)) pathFailed = 1;
                }
                waypointRetries = 0;
                return;
            }
            waypointRetries = 0;
            moveState = kWander;
            // Only the first refusal steps back and picks the side; turnStep then has to stay the
            // same for the whole sweep, or the fan below would not open evenly.
            if (orientationTries == 0) {
                const Vector3 back = Turned({0.0f, 0.0f, -Speed() * kStepBack}, Heading());
                Vector3* p = GetPosition();
                p->x += back.x;
                p->y += back.y;
                p->z += back.z;
                if (Frame* frame = clump ? ClumpGetFrame(clump) : nullptr) FrameMarkDirty(frame);
                turnStep = (GameRandom() & 1) ? kSweepStep : -kSweepStep;
            }
            // Each change is larger than the one before and of opposite sign, so the headings fan
            // out around the first. With turnStep 30 the changes are +30, -60, +90, -120, which
            // lie at +30, -30, +60 and -60 from where the sweep began.
            const int16_t k = ++orientationTries;
            const float change = static_cast<float>(turnStep) * static_cast<float>(k);
            float heading = Heading() + ((k & 1) ? change : -change);
            if (heading > 360.0f) heading -= 360.0f;
            if (heading < 0.0f) heading += 360.0f;
            SetHeading(heading);
            return;
        }
        orientationTries = 0;
        waypointRetries = 0;
    }

    if (sweepDone && CrossesWall(at, target)) {
        // The sweep's last heading is walked unchecked only where no wall
        // stands between the blocks: against a wall a new sweep begins.
        orientationTries = 0;
        waypointRetries = 0;
        return;
    }
    movedThisFrame = 1;
    Place(target);
    if (sweepDone) {
        // The last heading of a sweep was walked without the check.
        orientationTries = 0;
        waypointRetries = 0;
    }
    AnimatedModel::Update();
}

// Tests a point beyond the target, not the target itself. The probe lies lookAhead further along
// the step: with a step of 0.5 and lookAhead 2 the scale is 4, which adds 2 units. Any result
// above kMoveAllowed is a refusal and tells its reason.
int32_t Character::CheckMove(float x, float y, float z) {
    const Vector3 at = *GetPosition();
    Vector3 d{x - at.x, y - at.y, z - at.z};
    // A step of no length is allowed here, before the division by its length.
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return kMoveAllowed;
    if (!storey) return kMoveOffGridX;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float scale = static_cast<float>(lookAhead) / length;
    const Vector3 probe{x + d.x * scale, y + d.y * scale, z + d.z * scale};

    const float size = storey_grid::BlockSize(game);
    const float half = size * 0.5f;
    const int32_t columns = storey_grid::Columns(storey);
    const int32_t rows = storey_grid::Rows(storey);
    // The origin is the centre of block 0, hence the half block, and rows run towards negative z.
    // With size 10 and origin 0, x = 17 gives gx = 22 and column 2; z = -17 gives gz = -22 and row
    // 2.
    const float gx = probe.x - storey->origin.x + half;
    if (gx <= 0.0f || gx >= static_cast<float>(columns) * size) return kMoveOffGridX;
    const float gz = probe.z - storey->origin.z - half;
    if (gz >= 0.0f || gz <= -(static_cast<float>(rows) * size)) return kMoveOffGridZ;
    const int32_t probeColumn = static_cast<int32_t>(gx / size);
    const int32_t probeRow = static_cast<int32_t>(-gz / size);
    // While the probe stays in the current block, neither walls nor CheckPosition are looked at.
    if (probeColumn * rows + probeRow == currentBlock) return kMoveAllowed;

    const int32_t count = columns * rows;
    auto visit = [&](int32_t column, int32_t row) -> int32_t {
        const int32_t index = column * rows + row;
        // For a person off the grid, with mapColumn and mapRow at -1, the first block visited is 0
        // * rows - 1 = -1, so the step is refused here.
        if (index < 0 || index >= count) return kMoveBadIndex;
        const MallBlock* b = storey->blocks.BlockAt(index);
        if (!b || b->cell.flags == 0 || b->cell.cellKind == kLinkKind) return kMoveNoFloor;
        const int32_t flags = b->cell.flags;
        // Sides are judged from the person's own block: going to a higher column means entering
        // through the west side, going to a higher row through the south side.
        const int32_t bc = index / rows, br = index % rows;
        if (bc > mapColumn && (flags & block_bits::kWest)) return kMoveWallWest;
        if (bc < mapColumn && (flags & block_bits::kEast)) return kMoveWallEast;
        if (br > mapRow && (flags & block_bits::kSouth)) return kMoveWallSouth;
        if (br < mapRow && (flags & block_bits::kNorth)) return kMoveWallNorth;
        // The same walls as the blocks the way comes from carry them (a wall
        // recorded on one side only still stops the step).
        auto from = [&](int32_t fc, int32_t fr, int32_t side) {
            const MallBlock* f = storey->blocks.BlockAt(fc * rows + fr);
            return f && f->cell.flags > 0 && (f->cell.flags & side);
        };
        if (bc > mapColumn && from(bc - 1, br, block_bits::kEast)) return kMoveWallWest;
        if (bc < mapColumn && from(bc + 1, br, block_bits::kWest)) return kMoveWallEast;
        if (br > mapRow && from(bc, br - 1, block_bits::kNorth)) return kMoveWallSouth;
        if (br < mapRow && from(bc, br + 1, block_bits::kSouth)) return kMoveWallNorth;
        return kMoveAllowed;
    };
    // Every block in the rectangle between the person and the probe has to let it through, not
    // just those on the line. From column 2, row 3 to column 3, row 4 it visits (3,3), (2,4) and
    // (3,4), so a corner cannot be cut.
    const int32_t stepColumn = probeColumn > mapColumn ? 1 : -1;
    const int32_t stepRow = probeRow > mapRow ? 1 : -1;
    for (int32_t c = mapColumn; c != probeColumn;) {
        c += stepColumn;
        if (const int32_t code = visit(c, mapRow); code != kMoveAllowed) return code;
    }
    for (int32_t r = mapRow; r != probeRow;) {
        r += stepRow;
        if (const int32_t code = visit(mapColumn, r); code != kMoveAllowed) return code;
        for (int32_t c = mapColumn; c != probeColumn;) {
            c += stepColumn;
            if (const int32_t code = visit(c, r); code != kMoveAllowed) return code;
        }
    }
    return CheckPosition(probe);
}

// Looks at walls alone, unlike CheckMove: a missing block or one without floor has no bits and
// stops nothing. A step within one block, or with an end off the grid, crosses no wall; one that
// passes over a whole block counts as crossing.
bool Character::CrossesWall(const Vector3& from, const Vector3& to) const {
    if (!storey) return false;
    const float size = storey_grid::BlockSize(game);
    const storey_grid::Spot a = storey_grid::Locate(storey, size, from.x, from.z);
    const storey_grid::Spot b = storey_grid::Locate(storey, size, to.x, to.z);
    if (a.index < 0 || b.index < 0 || a.index == b.index) return false;
    const int32_t dc = b.column - a.column, dr = b.row - a.row;
    auto bits = [&](int32_t column, int32_t row) {
        const MallBlock* m = storey->blocks.BlockAt(column * storey_grid::Rows(storey) + row);
        return m && m->cell.flags > 0 ? m->cell.flags : 0;
    };
    // One step along a column or a row: the side left or the facing side entered.
    auto walled = [&](int32_t c, int32_t r, int32_t stepC, int32_t stepR) {
        const int32_t side = stepR > 0   ? block_bits::kNorth
                             : stepR < 0 ? block_bits::kSouth
                             : stepC > 0 ? block_bits::kEast
                                         : block_bits::kWest;
        const int32_t facing = side == block_bits::kNorth   ? block_bits::kSouth
                               : side == block_bits::kSouth ? block_bits::kNorth
                               : side == block_bits::kEast  ? block_bits::kWest
                                                            : block_bits::kEast;
        return (bits(c, r) & side) || (bits(c + stepC, r + stepR) & facing);
    };
    if (dc < -1 || dc > 1 || dr < -1 || dr > 1) return true;
    if (dc == 0 || dr == 0) return walled(a.column, a.row, dc, dr);
    // Past a corner: blocked when both ways round it are.
    const bool first = walled(a.column, a.row, dc, 0) || walled(a.column + dc, a.row, 0, dr);
    const bool second = walled(a.column, a.row, 0, dr) || walled(a.column, a.row + dr, dc, 0);
    return first && second;
}

// A hook for derived classes: CheckMove returns its answer once the blocks themselves have let the
// step through.
int32_t Character::CheckPosition(Vector3) { return kMoveAllowed; }

// The area is a square with its edges included, and height is ignored.
int32_t Character::IsNearPoint(float x, float z, float tolerance) {
    const Vector3* at = GetPosition();
    return x - tolerance <= at->x && at->x <= x + tolerance && z - tolerance <= at->z &&
                   at->z <= z + tolerance
               ? 1
               : 0;
}

int32_t Character::IsNearBlock(int32_t blockIndex, float tolerance) {
    MallBlock* b = storey ? storey->blocks.BlockAt(blockIndex) : nullptr;
    if (!b) return 0;
    const Vector3* at = b->GetPosition();
    return IsNearPoint(at->x, at->z, tolerance);
}

int32_t Character::IsInArea(float x1, float x2, float z1, float z2, float tolerance) {
    // The corners may come in either order.
    if (x1 > x2) std::swap(x1, x2);
    if (z1 > z2) std::swap(z1, z2);
    const Vector3* at = GetPosition();
    return at->x >= x1 - tolerance && at->x <= x2 + tolerance && at->z >= z1 - tolerance &&
                   at->z <= z2 + tolerance
               ? 1
               : 0;
}

void Character::RandomiseSkin() {
    static const RGBA kShopperSkin{245, 175, 140, 255};
    static const RGBA kOtherSkin{225, 169, 49, 255};
    static const RGBA kDarkSkin{125, 69, 49, 255};
    // The key depends on the kind of person, the value on the draw: half the draws give
    // kShopperSkin and a quarter each of the others. For a shopper that half maps the colour to
    // itself.
    RGBA key = personKind == kShopperPerson ? kShopperSkin : kOtherSkin;
    RGBA value{};
    switch (GameRandom() & 3) {
    case 0:
    case 1:
        value = kShopperSkin;
        break;
    case 2:
        value = kOtherSkin;
        break;
    default:
        value = kDarkSkin;
        break;
    }
    ColourKeyTable table;
    table.keys = &key;
    table.values = &value;
    table.count = 1;
    ApplyColourKeys(&table, clump);
}

// Places the person at the current progress and then advances it; 1 means finished, or no route to
// follow. A backward run ends when progress falls to 0, so routeProgress has to be set above 0
// before it begins.
int32_t Character::FollowRoute(float step, PathInterface* route) {
    if (!route) return 1;
    const int32_t points = route->GetPointCount();
    if (points <= 0) return 1;
    Frame* frame = clump ? ClumpGetFrame(clump) : nullptr;
    Matrix placed{};
    Matrix* m = frame ? FrameGetMatrix(frame) : &placed;
    if (route->GetPointAt(routeProgress, m) && !frame) position = m->position;
    // The lower limit keeps a segment of no length from causing a division by zero.
    const float length = std::max(route->GetSegmentLength(routeProgress), 0.01f);
    const float s = step * Speed();
    // Each segment takes an equal share of the 0..1 progress, whatever its length. With 4 points,
    // a segment of 10 and s = 2 the advance is 2 / 40 = 0.05, so 5 calls cover that segment's
    // quarter.
    const float advance = s / (static_cast<float>(points) * length);
    if (!routeBackward) {
        routeProgress += advance;
    } else {
        routeProgress -= advance;
        // The route's matrix faces forwards, so the model is turned half round to walk back along
        // it.
        if (frame) FrameRotate(frame, &kUp, 180.0f, COMBINE_PRECONCAT);
    }
    m->up = kUp;
    if (frame) FrameMarkDirty(frame);
    if (!routeBackward ? routeProgress < 1.0f : routeProgress > 0.0f) return 0;
    routeProgress = 0.0f;
    return 1;
}

// Uses the search's own mode, so the straight path in FindPath obeys the same setting as the
// search.
int32_t Character::CanStep(uint32_t direction, int32_t fromBlock) {
    if (direction > kStepNorthWest) return 0;
    return storey_grid::StepAllowed(storey, fromBlock, kDirections[direction][0],
                                    kDirections[direction][1], false,
                                    pathSearch ? pathSearch->mode : 0)
               ? 1
               : 0;
}

void Character::FreeChain(PathNode* node) {
    while (node) {
        PathNode* next = node->next;
        pathSearch->FreeNode(node);
        node = next;
    }
}

void Character::ClearPath() {
    hasPath = 0;
    if (pathSearch) FreeChain(path);
    path = nullptr;
}

// The copy belongs to the caller and must be freed the way it was allocated: through the pool if
// one was given, else with delete. When the pool runs out, the nodes taken so far go back and the
// result is null.
PathNode* Character::CopyPath(const PathNode* source, PathSearch* pool) {
    PathNode* head = nullptr;
    PathNode* tail = nullptr;
    for (const PathNode* s = source; s; s = s->next) {
        PathNode* n = pool ? pool->AllocNode(game) : new PathNode(storey, game);
        if (!n) {
            while (head) {
                PathNode* next = head->next;
                pool->FreeNode(head);
                head = next;
            }
            return nullptr;
        }
        n->block = s->block;
        n->parent = tail;
        if (tail) tail->next = n;
        else head = n;
        tail = n;
    }
    return head;
}

// On success path, nextBlock and moveState are set. The old path is overwritten, not freed, so
// ClearPath has to come first. A refusal before the path is laid leaves moveState alone; a later
// failure sets it to kWander. Setting pathFailed is left to the caller.
int32_t Character::FindPath(int32_t fromBlock, int32_t toBlock) {
    const int32_t rows = storey_grid::Rows(storey);
    const int32_t count = storey_grid::Columns(storey) * rows;
    if (!storey || !pathSearch || fromBlock < 0 || fromBlock >= count) return 0;
    SetGoal(toBlock);
    auto succeed = [this] {
        moveState = kFaceWaypoint;
        hasPath = 1;
        return 1;
    };
    // Already in the goal block: no nodes are needed, and the person just walks to the block's
    // position.
    if (fromBlock == toBlock) {
        nextBlock = toBlock;
        return succeed();
    }
    const MallBlock* goal = storey->blocks.BlockAt(toBlock);
    if (!goal || goal->cell.cellKind > storey_grid::kMaxWalkableKind) return 0;
    pathSearch->storey = storey;

    // The cheap path: straight along the longer distance, then diagonally.
    PathNode* head = nullptr;
    PathNode* tail = nullptr;
    auto append = [&](int32_t block) {
        PathNode* n = pathSearch->AllocNode(game);
        if (!n) return false;
        n->block = static_cast<uint32_t>(block);
        n->parent = tail;
        if (tail) tail->next = n;
        else head = n;
        tail = n;
        return true;
    };
    auto fail = [&] {
        FreeChain(head);
        moveState = kWander;
        return 0;
    };
    const int32_t toColumn = toBlock / rows, toRow = toBlock % rows;
    int32_t cur = fromBlock;
    bool blocked = false;
    while (cur != toBlock) {
        if (!append(cur)) return fail();
        // With 10 rows, going from 23 (column 2, row 3) to 65 (column 6, row 5) steps east to 33
        // and 43 until both distances are 2, then north-east to 54 and 65.
        const int32_t dc = cur / rows - toColumn, dr = cur % rows - toRow;
        uint32_t code;
        if (std::abs(dc) > std::abs(dr)) code = dc < 0 ? kStepEast : kStepWest;
        else if (std::abs(dc) < std::abs(dr)) code = dr < 0 ? kStepNorth : kStepSouth;
        else if (dc < 0) code = dr < 0 ? kStepNorthEast : kStepSouthEast;
        else code = dr < 0 ? kStepNorthWest : kStepSouthWest;
        if (!CanStep(code, cur)) {
            blocked = true;
            break;
        }
        cur += kDirections[code][0] * rows + kDirections[code][1];
    }
    if (!blocked) {
        if (!append(toBlock)) return fail();
        path = head;
        nextBlock = static_cast<int32_t>(head->block);
        return succeed();
    }

    // Blocked: the search starts from the block before the last one reached.
    const uint32_t budgetStart = clock();
    // The chain holds at least fromBlock here. If that is its only node it is kept and the search
    // starts from it.
    if (head != tail) {
        PathNode* last = tail;
        tail = last->parent;
        tail->next = nullptr;
        pathSearch->FreeNode(last);
    }
    const uint32_t searchStart = tail->block;
    if (game) game->pathSearchRan = 1;
    usedPathSearch = 1;
    pathSearch->Start(searchStart, static_cast<uint32_t>(toBlock));
    int32_t result = pathSearch->Step();
    while (result == kSearchSearching) {
        // The time is looked at between steps only, so one long step can overrun the budget.
        // Running out counts as a failure like any other.
        if (clock() - budgetStart > kSearchBudgetMs) {
            result = kSearchOutOfTime;
            pathSearch->Reset();
            break;
        }
        result = pathSearch->Step();
    }
    if (result != kSearchFound) return fail();

    // The chain's last node stands where the found path begins.
    PathNode* found = pathSearch->startNode;
    // Both chains hold the block searchStart, so the straight chain gives up its copy before the
    // two are joined. If 23, 33, 43 was blocked at 43, the search began at 33 and the result is 23
    // followed by the found 33 and onwards.
    PathNode* last = tail;
    tail = last->parent;
    pathSearch->FreeNode(last);
    if (tail) {
        tail->next = found;
        found->parent = tail;
    } else {
        head = found;
    }
    path = head;
    nextBlock = static_cast<int32_t>(head->block);
    return succeed();
}
