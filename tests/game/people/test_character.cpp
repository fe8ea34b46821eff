/*
 * Walks one person across a small storey and compares its position, heading, move state and path
 * with values worked out by hand. Most tests place the person, set its state fields directly, call
 * Update once per frame and read the same fields back; the route tests step FollowRoute and read
 * the matrix of the person's frame instead. Blocks are 4 units wide, x grows with the column and z
 * falls as the row grows. Where chance plays a part, a seed is searched for whose draws are known,
 * and it has to be set after the person is built, since building one draws too.
 */
#include <cmath>
#include <set>
#include <utility>

#include "app/framework/path.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "tests/game/people/person.h"

namespace {

class CharacterTest : public GameFixture {
protected:
    Storey s{10};
};

// A time scale of 0 stops Update before the person is even located, so currentBlock keeps its -1.
// The x of 20 is column 5 times the block width of 4.
TEST_F(CharacterTest, PausedGameMovesNobody) {
    TestPerson p(game, s, Centre(5, 5));
    game->timeScale = 0.0f;
    p.Update();
    EXPECT_EQ(p.movedThisFrame, 0);
    EXPECT_EQ(p.GetPosition()->x, 20.0f);
    EXPECT_EQ(p.currentBlock, -1); // not even looked at
    game->timeScale = 1.0f;
    // Nor does a person whose variation animation plays.
    Animation* variation = reinterpret_cast<Animation*>(&p);
    // With both fields equal and not null the person stands still, yet this Update does find its
    // block. Once both are null again the next Update moves it.
    p.playingAnimation = p.variationAnimation = variation;
    p.Update();
    EXPECT_EQ(p.movedThisFrame, 0);
    EXPECT_EQ(p.currentBlock, s.Index(5, 5));
    p.playingAnimation = p.variationAnimation = nullptr;
    p.Update();
    EXPECT_EQ(p.movedThisFrame, 1);
}

TEST_F(CharacterTest, SkinColourByDraw) {
    // Staff are keyed on their own colour; draw & 3 picks the replacement.
    const RGBA expected[] = {
        {245, 175, 140, 255}, {245, 175, 140, 255}, {225, 169, 49, 255}, {125, 69, 49, 255}};
    // The low two bits of the first draw choose the colour, so picks 0 and 1 share the first
    // replacement while 2 and 3 have their own. The key that is replaced has red 225 whatever the
    // pick.
    for (int32_t pick = 0; pick < 4; ++pick) {
        uint32_t seed = 1;
        while ((DrawAfter(seed, 1) & 3) != pick) ++seed;
        TestPerson p(game, s, Centre(1, 1));
        p.personKind = kStaffPerson;
        // Seeding comes after construction, which takes its speed and heading from the same
        // generator. Seeded earlier, RandomiseSkin would no longer get the first draw that the
        // loop above tested.
        GameRandomSeed(seed);
        p.RandomiseSkin();
        ASSERT_EQ(p.colourKeys.count, 1);
        EXPECT_EQ(p.colourKeys.keys[0].red, 225);
        EXPECT_EQ(p.colourKeys.values[0].red, expected[pick].red) << pick;
        EXPECT_EQ(p.colourKeys.values[0].green, expected[pick].green) << pick;
    }
}

// Each axis is measured by itself: 0.3 off in both x and z is about 0.42 in a straight line and
// still counts as reached, while 0.31 in x alone does not. On arrival the person wanders without
// moving in that frame.
TEST_F(CharacterTest, WaypointIsReachedWithinThreeTenths) {
    const Vector3 waypoint = Centre(5, 5);
    for (float off : {0.3f, 0.31f}) {
        Vector3 at = waypoint;
        at.x = waypoint.x + off;
        at.z = waypoint.z - 0.3f;
        TestPerson p(game, s, at);
        p.moveState = kWalkToWaypoint;
        // The waypoint is also the goal, so reaching it ends the walk and clears nextBlock to -1.
        p.nextBlock = p.goalBlock = s.Index(5, 5);
        p.Update();
        if (off == 0.3f) {
            EXPECT_EQ(p.moveState, kWander);
            EXPECT_EQ(p.nextBlock, -1);
            EXPECT_EQ(p.movedThisFrame, 0);
        } else {
            EXPECT_EQ(p.moveState, kWalkToWaypoint);
            EXPECT_EQ(p.movedThisFrame, 1);
        }
    }
}

TEST_F(CharacterTest, StrayingMoreThanTenUnitsReplans) {
    // Waypoint (7, 5) held with one more node; the person walks east to it.
    for (float off : {10.5f, 9.5f}) {
        Vector3 at = Centre(7, 5);
        at.x -= off;
        TestPerson p(game, s, at);
        p.moveState = kWalkToWaypoint;
        p.nextBlock = p.goalBlock = s.Index(7, 5);
        p.path = p.pathSearch->AllocNode(game);
        p.path->block = uint32_t(s.Index(7, 5));
        p.rotation[1] = 90.0f;
        p.Update();
        if (off > 10.0f) {
            // A new path from where it stands (column 4, row 5).
            EXPECT_EQ(p.moveState, kFaceWaypoint);
            ASSERT_NE(p.path, nullptr);
            // The waypoint is at x 28, so 10.5 short of it is 17.5. Column 4 covers x 14 to 18,
            // which makes (4, 5) the start of the new path in place of the held node (7, 5).
            EXPECT_EQ(p.path->block, uint32_t(s.Index(4, 5)));
            EXPECT_EQ(p.movedThisFrame, 0);
        } else {
            EXPECT_EQ(p.moveState, kWalkToWaypoint);
            EXPECT_EQ(p.movedThisFrame, 1);
            EXPECT_GT(p.GetPosition()->x, at.x);
        }
    }
}

TEST_F(CharacterTest, WallCheckCodes) {
    struct Case {
        const char* what;
        Vector3 from;   // where the person stands
        Vector3 to;     // target of the step
        int32_t column; // block given a wall or kind
        int32_t row;
        // Zero takes the floor away. Otherwise 1 is the floor and 2, 4, 8 and 16 add a north,
        // east, south and west wall, so 31 is a floor walled on all four sides.
        int32_t flags; // -1 untouched
        int32_t kind;
        bool refuse;
        int32_t code;
    };
    const Vector3 c = Centre(5, 5);
    const Vector3 inner{c.x - 1.5f, 0, c.z};
    // Block (5, 5) covers x 18 to 22, so a step from 20 to 21 ends inside it and still meets the
    // next block's wall: the check looks further ahead than the target. Wall codes name the side
    // of the block being entered, so leaving through the person's own east wall gives the west
    // code.
    const Case cases[] = {
        {"same position", c, c, 5, 5, -1, 0, false, kMoveAllowed},
        {"probe in own block", inner, {inner.x + 0.1f, 0, c.z}, 5, 5, 31, 0, false, kMoveAllowed},
        {"open floor", c, {c.x + 1, 0, c.z}, 5, 5, -1, 0, false, kMoveAllowed},
        {"west wall east of it", c, {c.x + 1, 0, c.z}, 6, 5, 1 | 16, 0, false, kMoveWallWest},
        {"east wall west of it", c, {c.x - 1, 0, c.z}, 4, 5, 1 | 4, 0, false, kMoveWallEast},
        {"south wall north of it", c, {c.x, 0, c.z - 1}, 5, 6, 1 | 8, 0, false, kMoveWallSouth},
        {"north wall south of it", c, {c.x, 0, c.z + 1}, 5, 4, 1 | 2, 0, false, kMoveWallNorth},
        // A wall only the block left records.
        {"own east wall", c, {c.x + 1, 0, c.z}, 5, 5, 1 | 4, 0, false, kMoveWallWest},
        {"own west wall", c, {c.x - 1, 0, c.z}, 5, 5, 1 | 16, 0, false, kMoveWallEast},
        {"own north wall", c, {c.x, 0, c.z - 1}, 5, 5, 1 | 2, 0, false, kMoveWallSouth},
        {"own south wall", c, {c.x, 0, c.z + 1}, 5, 5, 1 | 8, 0, false, kMoveWallNorth},
        {"off the grid in x", {-1.5f, 0, c.z}, {-1.6f, 0, c.z}, 5, 5, -1, 0, false, kMoveOffGridX},
        {"off the grid in z", {c.x, 0, 1.5f}, {c.x, 0, 1.6f}, 5, 5, -1, 0, false, kMoveOffGridZ},
        {"from outside the grid", {-3, 0, 3}, {-2.5f, 0, 2.5f}, 5, 5, -1, 0, false, kMoveBadIndex},
        {"no floor", c, {c.x + 1, 0, c.z}, 6, 5, 0, 0, false, kMoveNoFloor},
        {"storey link", c, {c.x + 1, 0, c.z}, 6, 5, -1, 16, false, kMoveNoFloor},
        {"kept out", c, {c.x + 1, 0, c.z}, 5, 5, -1, 0, true, kMoveRefused},
    };
    for (const Case& k : cases) {
        Storey grid(10);
        if (k.flags >= 0) grid.At(k.column, k.row)->cell.flags = k.flags;
        grid.At(k.column, k.row)->cell.cellKind = k.kind;
        TestPerson p(game, grid, k.from);
        p.moveState = kHold; // locates the person without moving
        p.Update();
        p.refuse = k.refuse;
        EXPECT_EQ(p.CheckMove(k.to.x, k.to.y, k.to.z), k.code) << k.what;
    }
}

// A seed whose next draws give: no wander turn for 13 steps, and a first
// sweep turning +30 (odd draw) when `plus`.
uint32_t SweepSeed(bool plus) {
    for (uint32_t seed = 1;; ++seed) {
        // Draws: step 1 wander, then the sweep's sense; then one per step.
        bool ok = DrawAfter(seed, 1) % 25 != 0 && (DrawAfter(seed, 2) & 1) == (plus ? 1 : 0);
        // Draws 3 to 14 belong to steps 2 to 13. A multiple of 25 among them would turn the person
        // at random and upset the expected headings.
        for (int32_t n = 3; ok && n <= 14; ++n) ok = DrawAfter(seed, n) % 25 != 0;
        if (ok) return seed;
    }
}

TEST_F(CharacterTest, WallSweepTurnsBothWaysThenWalksOn) {
    s.Enclose(5, 5);
    TestPerson p(game, s, Centre(5, 5));
    p.rotation[1] = 90.0f;
    GameRandomSeed(SweepSeed(true));
    // Offsets from the starting heading of 90, not from the previous one: the person faces 120,
    // 60, 150, 30 and so on, 30 degrees wider after each pair. The last, 90 - 180, comes out as
    // 270.
    const float relative[] = {30, -30, 60, -60, 90, -90, 120, -120, 150, -150, 180, -180};
    for (float r : relative) {
        p.Update();
        EXPECT_EQ(p.movedThisFrame, 0);
        EXPECT_FLOAT_EQ(std::fmod(p.Heading() + 360.0f, 360.0f),
                        std::fmod(90.0f + r + 720.0f, 360.0f))
            << "after " << r;
    }
    // The twelfth heading is walked without the check (from the middle of
    // the block the step stays inside it).
    const float x = p.GetPosition()->x;
    p.Update();
    EXPECT_EQ(p.movedThisFrame, 1);
    EXPECT_LT(p.GetPosition()->x, x - 1.0f);
    EXPECT_EQ(p.orientationTries, 0);
}

TEST_F(CharacterTest, TheSweepsUncheckedStepNeverCrossesAWall) {
    // Near the west wall of a walled-in block, the sweep's last heading
    // (west) would carry the person over the wall: it stays, a new sweep begins.
    s.Enclose(5, 5);
    const Vector3 c = Centre(5, 5);
    TestPerson p(game, s, {c.x - 1.0f, 0, c.z});
    p.rotation[1] = 90.0f;
    GameRandomSeed(SweepSeed(true));
    for (int k = 0; k < 12; ++k) p.Update();
    // All twelve headings are used up, so the next Update would take the unchecked step. From 1
    // unit west of the centre the wall is only 1 unit away, less than a step covers.
    ASSERT_EQ(p.orientationTries, 12);
    p.Update();
    EXPECT_EQ(p.movedThisFrame, 0);
    EXPECT_EQ(p.orientationTries, 0);
    EXPECT_GT(p.GetPosition()->x, c.x - 2.0f) << "still in its block";
}

TEST_F(CharacterTest, BlockedWaypointIsReaimedFiveTimesThenReplanned) {
    // A wall between (5, 5) and (6, 5); the way round goes by row 6.
    for (int32_t r = 0; r <= 5; ++r) s.Wall(5, r, block_bits::kEast);
    TestPerson p(game, s, Centre(5, 5));
    p.rotation[1] = 90.0f;
    p.moveState = kWalkToWaypoint;
    p.nextBlock = p.goalBlock = s.Index(6, 5);
    // Each retry takes two frames, one to collide and one to turn back to the waypoint. Only the
    // sixth collision gives up on the straight line, resets the count and searches for a path.
    for (int32_t retry = 1; retry <= 5; ++retry) {
        p.Update(); // collides
        EXPECT_EQ(p.moveState, kFaceWaypoint);
        EXPECT_EQ(p.waypointRetries, retry);
        p.Update(); // aims again
        EXPECT_EQ(p.moveState, kWalkToWaypoint);
    }
    game->pathSearchRan = 0;
    p.Update();
    EXPECT_EQ(p.waypointRetries, 0);
    EXPECT_EQ(p.usedPathSearch, 1);
    EXPECT_EQ(game->pathSearchRan, 1);
    EXPECT_EQ(p.moveState, kFaceWaypoint);
    ASSERT_NE(p.path, nullptr);
    const PathNode* last = p.path;
    while (last->next) last = last->next;
    EXPECT_EQ(last->block, uint32_t(s.Index(6, 5)));
}

TEST_F(CharacterTest, SpeedsAndHeadingsAtConstruction) {
    std::set<int32_t> speeds;
    // Enough seeds for all nine speeds from 1.1 to 1.9 to turn up, since the set must match
    // exactly. Headings must be whole degrees from 0 to 359.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        GameRandomSeed(seed);
        Character c(game, nullptr, nullptr, nullptr, nullptr);
        const int32_t tenths = int32_t(std::lround(c.animationSpeed * 10.0f));
        EXPECT_NEAR(c.animationSpeed * 10.0f, float(tenths), 1e-4f);
        speeds.insert(tenths);
        EXPECT_EQ(c.Heading(), std::floor(c.Heading()));
        EXPECT_GE(c.Heading(), 0.0f);
        EXPECT_LT(c.Heading(), 360.0f);
        EXPECT_EQ(c.kind, ModelObject::kPerson);
    }
    EXPECT_EQ(speeds, (std::set<int32_t>{11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

TEST_F(CharacterTest, ProximityTests) {
    TestPerson p(game, s, {1.5f, 0.0f, 0.5f});
    // The first two bounds are for x and the next two for z, here with the larger one first. A
    // margin of 0.5 widens them just enough to take in x 1.5 and z 0.5; 0.4 falls short.
    EXPECT_EQ(p.IsInArea(10, 2, 5, 1, 0.5f), 1);
    EXPECT_EQ(p.IsInArea(10, 2, 5, 1, 0.4f), 0);
    // Again each axis counts alone: 0.5 off in both x and z passes a range of 0.5, though the
    // straight distance is about 0.71. Block -1 is near nothing, however large the range.
    EXPECT_EQ(p.IsNearPoint(1.0f, 1.0f, 0.5f), 1);
    EXPECT_EQ(p.IsNearBlock(s.Index(0, 0), 1.5f), 1);
    EXPECT_EQ(p.IsNearBlock(s.Index(0, 0), 1.4f), 0);
    EXPECT_EQ(p.IsNearBlock(-1, 100.0f), 0);
}

class RouteTest : public CharacterTest {
protected:
    void SetUp() override {
        CharacterTest::SetUp();
        const Vector3 points[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
        ASSERT_TRUE(route.CreateFromPoints(points, 4));
    }
    // A person with a frame of its own.
    TestPerson* Make() {
        // The caller deletes the person. It needs a clump with a frame because the route tests
        // read the pose from that frame's matrix.
        auto* p = new TestPerson(game, s, {});
        p->clump = ClumpCreate();
        ClumpSetFrame(p->clump, FrameCreate());
        return p;
    }
    Path route;
};

TEST_F(RouteTest, ForwardsToTheEnd) {
    TestPerson* p = Make();
    Path empty;
    EXPECT_EQ(p->FollowRoute(1.0f, nullptr), 1);
    EXPECT_EQ(p->FollowRoute(1.0f, &empty), 1);
    int32_t steps = 0;
    float lastX = -1.0f, progress = 0.0f;
    // FollowRoute returns 0 while under way and 1 at the end, where it also sets the progress back
    // to 0. The step limit keeps a walk that stops advancing from hanging the test.
    while (p->FollowRoute(1.0f, &route) == 0) {
        ASSERT_LT(++steps, 1000);
        EXPECT_GT(p->routeProgress, progress);
        progress = p->routeProgress;
        EXPECT_GE(p->GetPosition()->x, lastX);
        lastX = p->GetPosition()->x;
        EXPECT_FLOAT_EQ(FrameGetMatrix(ClumpGetFrame(p->clump))->up.y, 1.0f);
    }
    EXPECT_GT(steps, 5);
    EXPECT_GT(lastX, 25.0f);
    EXPECT_EQ(p->routeProgress, 0.0f);
    delete p;
}

TEST_F(RouteTest, TurningToAHeadingKeepsThePlace) {
    TestPerson* p = Make();
    p->MoveTo({5.0f, 0.0f, -7.0f});
    for (const auto& [dx, dz] : {std::pair{1.0f, 0.0f}, {0.0f, -1.0f}, {-1.0f, 1.0f}}) {
        // Turning rewrites the rotation in the frame's matrix and must leave the translation in it
        // alone, also for a direction that is not of unit length such as (-1, 1).
        p->FaceHeading(dx, dz);
        const Matrix* m = FrameGetMatrix(ClumpGetFrame(p->clump));
        EXPECT_FLOAT_EQ(m->position.x, 5.0f) << dx << "," << dz;
        EXPECT_FLOAT_EQ(m->position.z, -7.0f) << dx << "," << dz;
    }
    delete p;
}

TEST_F(RouteTest, BackwardsFacesBackAlongTheRoute) {
    TestPerson* p = Make();
    p->routeBackward = 1;
    p->routeProgress = 0.5f;
    Matrix along{};
    ASSERT_TRUE(route.GetPointAt(0.5f, &along));
    // The pose is taken at the old progress of 0.5 and the progress lowered afterwards, which is
    // why the position still matches the point at 0.5 while routeProgress is already smaller.
    EXPECT_EQ(p->FollowRoute(1.0f, &route), 0);
    EXPECT_LT(p->routeProgress, 0.5f);
    const Matrix* m = FrameGetMatrix(ClumpGetFrame(p->clump));
    EXPECT_NEAR(m->at.x, -along.at.x, 1e-4f);
    EXPECT_NEAR(m->at.z, -along.at.z, 1e-4f);
    EXPECT_NEAR(m->position.x, along.position.x, 1e-4f);
    int32_t steps = 0;
    while (p->FollowRoute(1.0f, &route) == 0) ASSERT_LT(++steps, 1000);
    EXPECT_EQ(p->routeProgress, 0.0f);
    delete p;
}

} // namespace
