// Hired staff: the type lines, the work area, the monthly wage and the fall
// check, the maintenance workers' choice and timing of work, the
// entertainers' costumes by month and the two-line map records.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/objlist.h"
#include "app/framework/particles.h"
#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "engine/src/image.h"
#include "engine/world/material.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfile.h"
#include "game/people/criminal.h"
#include "game/people/maintstaff.h"
#include "game/people/mappeople.h"
#include "game/people/personnel.h"
#include "game/people/security.h"
#include "tests/game/people/list_scene.h"
#include "tests/game/people/person.h"

namespace {

// The pointer exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the environment, so nothing here may delete it.
const auto* const kEngine = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// A maintenance type line: area, clean, repair and mask, no model.
std::string MaintLine(int area, int clean, int repair, int mask, int wage = 300) {
    // Counted from zero, the area is field 3, the clean skill 4, the repair skill 5 and the mask
    // 6. Six zeros fill fields 7 to 12, the wage is field 13 and the name field 14. A changed
    // number of zeros would shift the wage and the name.
    return "none.dff,0,0," + std::to_string(area) + "," + std::to_string(clean) + "," +
           std::to_string(repair) + "," + std::to_string(mask) + ",0,0,0,0,0,0," +
           std::to_string(wage) + ",Worker";
}

// Gives each test one floored 50 x 50 storey, a scene with its person lists and empty type lists.
// Helpers put prototypes in the type lists and place hired members, criminals and damaged objects
// on chosen blocks. Tests then call HandleState or Update themselves, so time passes only as they
// drive it.
class StaffTest : public GameFixture {
protected:
    // The base set-up comes first because the lines after it write into game. The floor matters to
    // more than looks: an entertainer on a bare ground block, or a worker on a bare upper one, is
    // flagged for removal by its next Update.
    void SetUp() override {
        GameFixture::SetUp();
        game->worldScene = &scene;
        game->maintTypes = new ObjectList;
        game->securityTypes = new ObjectList;
        game->personnelTypes = new ObjectList;
        floorPaint = MaterialCreate();
        // Every block of the storey wears a floor.
        for (uint32_t i = 0; i < s.floor.blocks.count; ++i)
            s.floor.blocks.blocks[i]->floorMaterial = floorPaint;
    }
    // Goes from users to owners. A hire holds the same displayName pointer as its prototype, so
    // members go before the type lists, and the scene is emptied before the game loses its pointer
    // to it.
    void TearDown() override {
        for (auto& m : members) m.reset();
        scene.Clear();
        game->worldScene = nullptr;
        // The blocks only borrow the paint and the objects. Both pointers are cleared while their
        // targets still exist, so no block is left pointing at something destroyed just below.
        for (uint32_t i = 0; i < s.floor.blocks.count; ++i) {
            MallBlock* b = s.floor.blocks.blocks[i];
            b->floorMaterial = nullptr;
            b->cell.link = nullptr;
        }
        objects.clear();
        MaterialDestroy(floorPaint);
        DeleteObjectList(game->maintTypes);
        DeleteObjectList(game->securityTypes);
        DeleteObjectList(game->personnelTypes);
        game->maintTypes = game->securityTypes = game->personnelTypes = nullptr;
        GameFixture::TearDown();
    }

    // A prototype from a line, appended to the game's list of its type.
    MaintStaff* MaintType(int32_t type, const std::string& line) {
        Tokenizer fields(line.c_str());
        MaintStaff* made =
            MaintStaff::CreateFromCsv(type, game, &fields, 0, nullptr, nullptr, nullptr);
        // The list now holds the prototype, and DeleteObjectList in TearDown ends its life. Tests
        // must not delete the returned pointer.
        game->maintTypes->Insert(made);
        return made;
    }
    // A member hired from the prototype, standing on the block.
    MaintStaff* Hire(MaintStaff* type, int32_t column, int32_t row) {
        auto* m = static_cast<MaintStaff*>(type->Hire());
        // The fixture owns the hire from here on. The raw pointer handed back stays valid until
        // TearDown resets members.
        members.emplace_back(m);
        // The storey and the position must be set before CentreWorkArea, which lays the area
        // around the place where the member stands.
        m->storey = &s.floor;
        m->MoveTo(Centre(column, row));
        m->CentreWorkArea();
        // No block has the index -1, so the next pass sees the current block as newly entered. The
        // search for work on a block depends on that change.
        m->previousBlock = -1;
        return m;
    }
    // A damaged object on the block.
    MallObject* Damaged(int32_t column, int32_t row, int32_t damageKind, bool burning) {
        auto object = std::make_unique<MallObject>(game, nullptr, nullptr, nullptr, nullptr, 0);
        object->cell.damageKind = damageKind;
        // The effect is what marks an object as damaged: a repair ends with it null, and an object
        // without one is not taken as work, whatever its damageKind.
        object->effect = new ParticleEffect;
        object->onFire = burning ? 1 : 0;
        object->cell.index = s.Index(column, row);
        MallBlock* b = s.At(column, row);
        // A block has a single link, so a second object placed here would hide the first from the
        // workers. Tests that loop over cases clear the link, since the object itself lives on in
        // objects until TearDown.
        b->cell.link = object.get();
        b->cell.cellKind = cover::kObject;
        objects.push_back(std::move(object));
        return objects.back().get();
    }
    // A guard of the type (sight 5, area 9) on the block, in the scene's list.
    SecurityStaff* Guard(int32_t type, int32_t column, int32_t row) {
        Tokenizer fields("none.dff,0,0,5,9,0,0,0,0,0,0,250,Guard");
        auto* prototype =
            SecurityStaff::CreateFromCsv(type, game, &fields, 0, nullptr, nullptr, nullptr);
        game->securityTypes->Insert(prototype);
        auto* g = static_cast<SecurityStaff*>(prototype->Hire());
        g->storey = &s.floor;
        g->MoveTo(Centre(column, row));
        g->CentreWorkArea();
        g->previousBlock = -1;
        // Unlike Hire, this does not add the guard to members. The scene's list holds it, and it
        // must not get a second owner.
        scene.lists[WorldSceneService::kSecurity].Insert(g);
        return g;
    }
    // A criminal of the type on the block, in the scene's list.
    Criminal* Thief(int32_t type, int32_t column, int32_t row) {
        Tokenizer fields("none.dff,0,0,5,0,2,0,0");
        auto* c = new Criminal(type, game, &fields, 0, nullptr, nullptr, nullptr);
        c->storey = &s.floor;
        c->MoveTo(Centre(column, row));
        // Set by hand, because no Update has run that would work out the block from the position.
        c->currentBlock = s.Index(column, row);
        scene.lists[WorldSceneService::kCriminals].Insert(c);
        return c;
    }
    // Reads the head afresh on each turn, because the node just handled is gone. Each criminal
    // leaves the list before it is deleted. Pointers that Thief returned earlier are dangling
    // afterwards, while guards that targeted a deleted criminal have been told to drop it.
    void ClearCriminals() {
        ObjectList& list = scene.lists[WorldSceneService::kCriminals];
        while (ListedObject* o = list.head) {
            list.Remove(o);
            delete o;
        }
    }
    // Update passes in the state until it asks for another; the seconds taken.
    float RunState(MaintStaff* m, uint8_t state) {
        m->StateMachine::SetState(state);
        // A request left over from before would end the loop at once with zero seconds, so only a
        // request made by the passes below may count.
        m->pending = 0;
        float seconds = 0.0f;
        // The bound stops a state that never asks for another. At a frame time of 0.01 it allows
        // 1000 simulated seconds, so such a state shows up as a far too large result and not as a
        // hang.
        for (int i = 0; i < 100000 && !m->pending; ++i) {
            m->HandleState(kStateUpdate, state);
            // This is simulated time, exact to one frame. The enter event is not sent here, so a
            // test that needs it sends it first.
            seconds += game->frameTime;
        }
        return seconds;
    }

    // Blocks are numbered column by column: Index(1, 20) is 1 * 50 + 20 = 70, and the last block
    // is 2499.
    Storey s{50, nullptr};
    ListScene scene;
    Material* floorPaint = nullptr;
    // Owns what Hire returns, along with the entertainers that tests add by hand. Guards and
    // members loaded from records are in the scene's lists instead.
    std::vector<std::unique_ptr<StaffMember>> members;
    std::vector<std::unique_ptr<MallObject>> objects;
};

// The three lines get shorter: the first is full, the second stops after the wage and the third
// after the area. Missing numbers read as 0 and a missing name becomes "John Doe".
TEST_F(StaffTest, TypeLinesAndTheirNames) {
    struct Case {
        std::string line;
        uint16_t wage;
        std::u16string name;
        uint8_t clean, repair, mask;
    };
    const Case cases[] = {
        {MaintLine(7, 80, 0, 0, 250), 250, u"Worker", 80, 0, 0},
        {"none.dff,0,9,5,10,20,3,0,0,0,0,0,0,120", 120, u"John Doe", 10, 20, 3},
        {"none.dff,0,9,5", 0, u"John Doe", 0, 0, 0},
    };
    int32_t type = 0;
    for (const Case& c : cases) {
        MaintStaff* t = MaintType(type, c.line);
        // The second and third lines carry 9 in that column, yet their types must come out as 1
        // and 2.
        EXPECT_EQ(t->type, type) << c.line; // the line index, not column 3
        EXPECT_EQ(t->wage, c.wage) << c.line;
        ASSERT_NE(t->displayName, nullptr) << c.line;
        EXPECT_EQ(std::u16string(t->displayName), c.name) << c.line;
        EXPECT_EQ(t->cleanSkill, c.clean) << c.line;
        EXPECT_EQ(t->repairSkill, c.repair) << c.line;
        EXPECT_EQ(t->repairMask, c.mask) << c.line;
        EXPECT_EQ(t->thinkInterval, 1.0f);
        ++type;
    }
    // A hire copies the type, not the work area.
    MaintStaff* t = MaintType(3, "none.dff,0,3,9,40,60,2,4,4,8,8,0,0,300,Ann");
    // The prototype does read the area corners from its line, here 8. That makes the 0 on the hire
    // below a real difference and not just an unread field.
    EXPECT_EQ(t->areaMaxColumn, 8);
    auto hired = std::unique_ptr<StaffMember>(t->Hire());
    auto* m = static_cast<MaintStaff*>(hired.get());
    EXPECT_EQ(m->type, 3);
    EXPECT_EQ(m->workAreaSize, 9);
    EXPECT_EQ(m->repairMask, 2);
    EXPECT_EQ(m->areaMaxColumn, 0);
    // Compares the pointers, not the text: the hire shares its type's name, so the type has to
    // outlive it.
    EXPECT_EQ(m->displayName, t->displayName);
    EXPECT_EQ(m->personKind, kStaffPerson);
}

// The hiring panel lists a kind's types from the head of its list: the list
// keeps the table's order, whatever the number of lines.
TEST_F(StaffTest, TypeListsKeepTheirTablesOrder) {
    for (const int lines : {1, 3, 7}) {
        SCOPED_TRACE(lines);
        std::string table = "header\n";
        for (int i = 0; i < lines; ++i) table += MaintLine(7, 10 * i, 0, 0, 100 + i) + "\n";
        dir.Write("main.csv", table);
        auto* list = new ObjectList;
        EXPECT_EQ(ReadStaffTable(game, kMaintCategory, "main.csv", list, nullptr), lines);
        int32_t expected = 0;
        for (ListedObject* o = list->head; o; o = o->next)
            EXPECT_EQ(static_cast<MaintStaff*>(o)->type, expected++);
        // An empty list would pass the loop without a single check. The final count shows that the
        // nodes were there, and no more of them than lines.
        EXPECT_EQ(expected, lines);
        DeleteObjectList(list);
    }
}

// The area reaches area / 2 blocks, rounded down, to each side and is then cut at the grid's
// edges. Size 7 at column 1 gives -2..4, cut to 0..4. Size 6 at column 48 also reaches 3 blocks,
// giving 45..51, cut to 45..49, so an even size covers as much as the next odd one.
TEST_F(StaffTest, WorkAreaIsCentredAndClipped) {
    struct Case {
        int area, column, row;
        uint16_t minColumn, maxColumn, minRow, maxRow;
    };
    const Case cases[] = {
        {7, 1, 20, 0, 4, 17, 23},
        {6, 48, 48, 45, 49, 45, 49},
        {9, 25, 0, 21, 29, 0, 4},
        {1, 10, 10, 10, 10, 10, 10},
    };
    for (const Case& c : cases) {
        MaintStaff* m = Hire(MaintType(0, MaintLine(c.area, 10, 10, 1)), c.column, c.row);
        EXPECT_EQ(m->currentBlock, s.Index(c.column, c.row)) << c.area;
        EXPECT_EQ(m->areaMinColumn, c.minColumn) << c.area;
        EXPECT_EQ(m->areaMaxColumn, c.maxColumn) << c.area;
        EXPECT_EQ(m->areaMinRow, c.minRow) << c.area;
        EXPECT_EQ(m->areaMaxRow, c.maxRow) << c.area;
        EXPECT_TRUE(m->IsInWorkArea(s.Index(c.maxColumn, c.minRow)));
        // With the last row at 49 there is no row below it to test: Index(column, 50) is the same
        // number as Index(column + 1, 0), a block of the next column.
        if (c.maxRow < 49) {
            EXPECT_FALSE(m->IsInWorkArea(s.Index(c.maxColumn, c.maxRow + 1)));
        }
        // 2500 is one past the last index, so the area test must turn down a number off the grid
        // as well.
        EXPECT_FALSE(m->IsInWorkArea(50 * 50));
    }
}

TEST_F(StaffTest, WorkerInsideItsAreaIsKeptThereOutsideWalksBackIn) {
    MaintStaff* m = Hire(MaintType(0, MaintLine(5, 10, 10, 1)), 10, 10); // 8..12
    // From inside: a step past the area is refused, one inside allowed.
    EXPECT_EQ(m->CheckPosition(Centre(12, 10)), kMoveAllowed);
    // Area 5 reaches 2 blocks from 10, so column 13 and row 7 are each the first block outside on
    // their side.
    EXPECT_EQ(m->CheckPosition(Centre(13, 10)), kMoveRefused);
    EXPECT_EQ(m->CheckPosition(Centre(10, 7)), kMoveRefused);
    // Walking to a waypoint, or standing outside, only the block decides.
    m->moveState = kWalkToWaypoint;
    EXPECT_EQ(m->CheckPosition(Centre(13, 10)), kMoveAllowed);
    m->moveState = kWander;
    // Moves only the block index outside the area, not the position, so it is currentBlock that
    // decides whether the worker counts as inside.
    m->currentBlock = s.Index(20, 20);
    EXPECT_EQ(m->CheckPosition(Centre(14, 10)), kMoveAllowed);
    // The same block was allowed a line earlier. Only its cover has changed, so being outside the
    // area lifts the area rule but not the rule about blocked cells.
    s.At(14, 10)->cell.cellKind = cover::kShop;
    EXPECT_EQ(m->CheckPosition(Centre(14, 10)), kMoveRefused);
}

TEST_F(StaffTest, MonthlyWageIsBookedOnceInEveryPeriod) {
    MaintStaff* m = Hire(MaintType(0, MaintLine(5, 10, 10, 1, 420)), 10, 10);
    // Starts above zero to show that the wage is added to the total: 1000 + 420 = 1420. The month
    // and the year start empty and end at 420.
    game->blocks.finance.allTime.wages = 1000;
    // The flag is up for one Update only. The two updates after it is lowered must not book the
    // wage again.
    game->newMonth = 1;
    m->Update();
    game->newMonth = 0;
    m->Update();
    m->Update();
    EXPECT_EQ(game->blocks.finance.allTime.wages, 1420);
    EXPECT_EQ(game->blocks.finance.thisMonth.wages, 420);
    EXPECT_EQ(game->blocks.finance.thisYear.wages, 420);
}

// The cases fix three rules. A worker falls on an upper storey when the block is bare, and through
// an opening even when a floor is laid, except on cell kind 16. A worker on bare ground stays. An
// entertainer needs a laid floor on the ground storey too.
TEST_F(StaffTest, FallCheckByStoreyAndKind) {
    Storey upper{50, nullptr};
    upper.floor.storeyNumber = 1;
    struct Case {
        const char* name;
        bool upperStorey, laid, open, personnel;
        int32_t kind;
        int32_t removed;
    };
    const Case cases[] = {
        {"worker on a laid ground block", false, true, false, false, 0, 0},
        {"worker on a bare ground block", false, false, false, false, 0, 0},
        {"worker on a bare upper block", true, false, false, false, 0, 1},
        {"worker over an opening", true, true, true, false, 0, 1},
        {"worker on stairs over an opening", true, true, true, false, 16, 0},
        {"entertainer on a bare ground block", false, false, false, true, 0, 1},
        {"entertainer on a laid ground block", false, true, false, true, 0, 0},
    };
    Tokenizer line("none.dff,0,0,5,0,0,0,0,0,0,0,40,Act");
    game->personnelTypes->Insert(
        PersonnelStaff::CreateFromCsv(0, game, &line, 0, nullptr, nullptr, nullptr));
    MaintStaff* type = MaintType(0, MaintLine(5, 10, 10, 1));
    for (const Case& c : cases) {
        Storey& where = c.upperStorey ? upper : s;
        StaffMember* m = c.personnel
                             ? static_cast<StaffMember*>(
                                   static_cast<PersonnelStaff*>(game->personnelTypes->head)->Hire())
                             : type->Hire();
        members.emplace_back(m);
        m->storey = &where.floor;
        m->MoveTo(Centre(3, 3));
        // The fall check must work for an inactive member as well, so a case's result does not
        // depend on the member being active.
        m->active = 0;
        MallBlock* b = where.At(3, 3);
        b->floorMaterial = c.laid ? floorPaint : nullptr;
        b->cell.noFloor = c.open;
        b->cell.cellKind = c.kind;
        m->Update();
        EXPECT_EQ(m->removeFlag, c.removed) << c.name;
        EXPECT_EQ(m->Removed(), c.removed != 0) << c.name;
        // TearDown clears only the blocks of s. The local upper storey has to give up the shared
        // paint here.
        b->floorMaterial = nullptr;
    }
    // The last case leaves the ground block bare, so the fixture's usual floor is put back.
    s.At(3, 3)->floorMaterial = floorPaint;
    s.At(3, 3)->cell.noFloor = 0;
    s.At(3, 3)->cell.cellKind = 0;
}

// The two workers differ by one point of cleaning skill, 40 against 41, with repair at 40. Looking
// for work, both sweep the litter on their own block. Walking to a job, only the one whose
// cleaning is strictly higher than its repair stops for it.
TEST_F(StaffTest, EqualSkillsSweepTheBlockEnteredButNotOnTheWay) {
    MaintStaff* equal = Hire(MaintType(0, MaintLine(9, 40, 40, 1)), 10, 10);
    MaintStaff* cleaner = Hire(MaintType(1, MaintLine(9, 41, 40, 1)), 20, 20);
    s.At(10, 10)->cell.hasDebris = 1;
    s.At(20, 20)->cell.hasDebris = 1;
    for (MaintStaff* m : {equal, cleaner}) {
        m->StateMachine::SetState(kMaintLookForWork);
        m->HandleState(kStateUpdate, kMaintLookForWork);
        EXPECT_TRUE(m->pending);
        EXPECT_EQ(m->requested, kMaintSweepDebris);
        // On the way: a path held, walking to a waypoint.
        m->pending = 0;
        // Makes the littered block count as newly entered again; otherwise the walking pass would
        // have no new block to judge.
        m->previousBlock = -1;
        m->hasPath = 1;
        m->moveState = kWalkToWaypoint;
        m->StateMachine::SetState(kMaintGoToWork);
        m->HandleState(kStateUpdate, kMaintGoToWork);
    }
    EXPECT_FALSE(equal->pending);
    EXPECT_TRUE(cleaner->pending);
    EXPECT_EQ(cleaner->requested, kMaintSweepDebris);
    // Debris outside the area is not swept from the block.
    MaintStaff* outside = Hire(MaintType(2, MaintLine(3, 90, 0, 0)), 30, 30);
    // Area 3 around (30, 30) is 29..31, so block (35, 35) lies well outside although the worker is
    // made to stand on it.
    outside->currentBlock = s.Index(35, 35);
    s.At(35, 35)->cell.hasDebris = 1;
    outside->StateMachine::SetState(kMaintLookForWork);
    outside->HandleState(kStateUpdate, kMaintLookForWork);
    EXPECT_NE(outside->requested, kMaintSweepDebris);
}

// A worker sent to debris heads for its block, the block the map's
// re-planning compares, all the way there.
TEST_F(StaffTest, AWorkerOnItsWayHeadsForTheDebris) {
    MaintStaff* m = Hire(MaintType(0, MaintLine(9, 100, 0, 0)), 10, 10);
    // Area 9 around (10, 10) spans 6..14, so (13, 12) is inside but not under the worker: it has
    // to walk there.
    const int32_t debris = s.Index(13, 12);
    s.At(13, 12)->cell.hasDebris = 1;
    EXPECT_EQ(m->DestinationBlock(), -1);
    m->StateMachine::SetState(kMaintLookForWork);
    m->HandleState(kStateUpdate, kMaintLookForWork);
    ASSERT_EQ(m->requested, kMaintGoToWork);
    EXPECT_EQ(m->DestinationBlock(), debris);
    // HandleState only records the wanted state in requested. This call makes it the current one,
    // and the loop below relies on that.
    m->StateMachine::Update();
    // Frames of the program's length: steps short enough to meet each waypoint.
    game->frameTime = 1.0f / 30.0f;
    int walked = 0;
    // 600 frames at 1/30 s give the walk 20 simulated seconds. The test advances stateTime itself,
    // as no main loop runs.
    for (int frame = 0; frame < 600 && m->current == kMaintGoToWork; ++frame) {
        game->stateTime += game->frameTime;
        m->Update();
        // Update can change the state during the frame. Once the worker has arrived, the promise
        // about the destination no longer applies.
        if (m->current != kMaintGoToWork) break;
        EXPECT_EQ(m->DestinationBlock(), debris) << "frame " << frame;
        ++walked;
    }
    // Without this the test would pass even if the walk ended before one destination had been
    // compared.
    EXPECT_GT(walked, 0);
    EXPECT_EQ(m->current, kMaintSweepDebris) << "it got there";
}

// A failed re-plan on the way sends a worker back to looking for work, once:
// its next walk to work is not given up at once for the old failure.
TEST_F(StaffTest, AFailedWalkToWorkIsGivenUpOnce) {
    MaintStaff* m = Hire(MaintType(0, MaintLine(9, 100, 0, 0)), 10, 10);
    s.At(13, 12)->cell.hasDebris = 1;
    m->StateMachine::SetState(kMaintLookForWork);
    m->HandleState(kStateUpdate, kMaintLookForWork);
    ASSERT_EQ(m->requested, kMaintGoToWork);
    m->StateMachine::Update();
    // The way is lost (a re-plan found none).
    m->pathFailed = 1;
    // Giving up must also use up the failure flag. The test never clears pathFailed itself, so a
    // flag left standing would end the second walk further down.
    m->HandleState(kStateUpdate, kMaintGoToWork);
    EXPECT_EQ(m->requested, kMaintLookForWork);
    m->StateMachine::Update();
    // On the next block it finds the debris again and keeps walking to it.
    m->previousBlock = -1;
    m->HandleState(kStateUpdate, kMaintLookForWork);
    ASSERT_EQ(m->requested, kMaintGoToWork);
    m->StateMachine::Update();
    m->pending = 0;
    // Equal block numbers mean that no new block was entered, so this pass tests only whether the
    // old failure is still remembered.
    m->previousBlock = m->currentBlock;
    m->HandleState(kStateUpdate, kMaintGoToWork);
    EXPECT_FALSE(m->pending) << "still on its way";
    EXPECT_EQ(m->current, kMaintGoToWork);

    // A guard likewise: a lost chase ends once, the next chase goes on.
    SecurityStaff* g = Guard(0, 30, 30);
    g->target = Thief(0, 32, 30);
    g->StateMachine::SetState(kSecurityChase);
    g->pathFailed = 1;
    g->HandleState(kStateUpdate, kSecurityChase);
    EXPECT_EQ(g->requested, kSecurityPatrol);
    g->StateMachine::Update();
    // The second chase gets a new thief, while pathFailed is again left as the first chase left
    // it.
    g->target = Thief(0, 32, 31);
    g->StateMachine::SetState(kSecurityChase);
    g->pending = 0;
    g->previousBlock = g->currentBlock;
    g->HandleState(kStateUpdate, kSecurityChase);
    EXPECT_FALSE(g->pending) << "still chasing";
    ClearCriminals();
}

// The block a person stands on is taken before its step; a step can carry a
// worker over the edge of the littered block it has just entered. It sweeps
// that block all the same: each job counted is litter gone.
TEST_F(StaffTest, AWorkerSweepsTheLitteredBlockItSteppedOverTheEdgeOf) {
    game->frameTime = 1.0f / 30.0f;
    MaintStaff* m = Hire(MaintType(0, MaintLine(9, 80, 0, 0)), 10, 10);
    s.At(10, 10)->cell.hasDebris = 1;
    // A hair short of the edge with the next column, walking across it.
    Vector3 at = Centre(10, 10);
    // The block's edge is 2 units from its centre, so 1.99 leaves a gap of 0.01, less than one
    // step at 1/30 s.
    at.x += 1.99f;
    m->MoveTo(at);
    m->FaceHeading(1.0f, 0.0f);
    m->moveState = kWander;
    // Rules out a random turn, so the step is certain to go straight over the edge along x.
    m->wanderTurnChance = 0.0f;
    m->currentBlock = -1;
    m->StateMachine::SetState(kMaintLookForWork);
    m->Update();
    ASSERT_EQ(m->current, kMaintSweepDebris) << "litter found on the block entered";
    // Runs only the base class part, which takes the block anew from the position after the step.
    // The worker's own state is not advanced.
    m->Character::Update();
    EXPECT_EQ(m->currentBlock, s.Index(11, 10)) << "the step ended over the edge";
    RunState(m, kMaintSweepDebris);
    // The worker now counts as standing on column 11, so the sweep must use the block where the
    // litter was found and not currentBlock.
    EXPECT_EQ(s.At(10, 10)->cell.hasDebris, 0);
    EXPECT_EQ(m->jobsDone, 1u);
}

// The mask is tested by bits: damage kind 2 needs the bit worth 2, which mask 3 has and mask 1
// lacks. A type 6 worker goes by fire instead: it takes a burning object even with mask 0 and
// ignores one that is only damaged, while other types leave burning objects alone.
TEST_F(StaffTest, WhatEachWorkerRepairs) {
    struct Case {
        const char* name;
        int32_t type;
        int32_t mask;
        int32_t damageKind;
        bool burning;
        bool repaired;
    };
    const Case cases[] = {
        {"kind 2, mask 3", 0, 3, 2, false, true},
        {"kind 2, mask 1", 0, 1, 2, false, false},
        {"kind 1, mask 1", 0, 1, 1, false, true},
        {"burning, ordinary worker", 0, 3, 1, true, false},
        {"burning, fire fighter", 6, 0, 1, true, true},
        {"damaged only, fire fighter", 6, 3, 1, false, false},
    };
    for (const Case& c : cases) {
        MaintStaff* m = Hire(MaintType(c.type, MaintLine(9, 0, 50, c.mask)), 10, 10);
        MallObject* object = Damaged(11, 10, c.damageKind, c.burning);
        // The three searches, of one block, of the surroundings and of the whole area, must agree,
        // or a worker could walk to an object that it then refuses to repair.
        EXPECT_EQ(m->RepairableObjectAt(s.Index(11, 10)) == object, c.repaired) << c.name;
        EXPECT_EQ(m->FindWorkNear(s.Index(10, 10)) == object, c.repaired) << c.name;
        EXPECT_EQ(m->FindRepairInArea() == object, c.repaired) << c.name;
        s.At(11, 10)->cell.link = nullptr;
    }
    // A working object (no effect) is never work.
    MaintStaff* m = Hire(MaintType(0, MaintLine(9, 0, 50, 3)), 10, 10);
    MallObject* fine = Damaged(12, 10, 2, false);
    // Damage kind, cover and link all stay as they were, so the missing effect alone makes the
    // object no work.
    delete fine->effect;
    fine->effect = nullptr;
    EXPECT_EQ(m->RepairableObjectAt(s.Index(12, 10)), nullptr);
}

TEST_F(StaffTest, RepairAndSweepTimesFollowSkillAndTimeScale) {
    game->frameTime = 0.01f;
    struct Case {
        float timeScale;
        int repair;
        float seconds;
    };
    // The time is 500 / (repair skill * time scale) seconds: 500 / 50 = 10, 500 / (50 * 2) = 5 and
    // 500 / 100 = 5. The tolerance of 0.05 is five frames.
    for (const Case& c : {Case{1.0f, 50, 10.0f}, Case{2.0f, 50, 5.0f}, Case{1.0f, 100, 5.0f}}) {
        game->timeScale = c.timeScale;
        MaintStaff* m = Hire(MaintType(0, MaintLine(9, 0, c.repair, 3)), 10, 10);
        MallObject* object = Damaged(11, 10, 2, false);
        // A finished repair stamps the object with the current month, as the check of
        // creationMonth shows, so the date must differ from the object's first one.
        game->month = 7;
        game->year = 3;
        m->jobObject = object;
        m->HandleState(kStateEnter, kMaintRepairObject);
        const float seconds = RunState(m, kMaintRepairObject);
        EXPECT_NEAR(seconds, c.seconds, 0.05f) << c.repair << " at " << c.timeScale;
        EXPECT_EQ(m->requested, kMaintLookForWork);
        EXPECT_EQ(object->effect, nullptr);
        EXPECT_EQ(object->creationMonth, 7);
        EXPECT_EQ(m->jobsDone, 1u);
        EXPECT_EQ(m->moveState, kWander);
        // The next case puts its object on the same block, and this one must not be found again.
        s.At(11, 10)->cell.link = nullptr;
    }
    // The fire fighter puts the fire out; the object stays damaged.
    game->timeScale = 1.0f;
    MaintStaff* fighter = Hire(MaintType(6, MaintLine(15, 0, 50, 1)), 10, 10);
    MallObject* fire = Damaged(11, 10, 1, true);
    fighter->jobObject = fire;
    RunState(fighter, kMaintRepairObject);
    EXPECT_EQ(fire->onFire, 0);
    EXPECT_NE(fire->effect, nullptr);
    s.At(11, 10)->cell.link = nullptr;
    // A sweep takes 100 / cleanSkill seconds and takes 5 off the debris level.
    MaintStaff* sweeper = Hire(MaintType(0, MaintLine(9, 50, 0, 0)), 10, 10);
    sweeper->currentBlock = s.Index(10, 10);
    // The debris level belongs to the game, so the block is lent the game pointer for the sweep.
    // It is taken back at the end of the test.
    s.At(10, 10)->game = game;
    s.At(10, 10)->cell.hasDebris = 1;
    game->blocks.rating.debrisLevel = 5;
    sweeper->HandleState(kStateEnter, kMaintSweepDebris);
    EXPECT_EQ(sweeper->moveState, kHold);
    // The skill is 50, so the sweep lasts 100 / 50 = 2 seconds.
    EXPECT_NEAR(RunState(sweeper, kMaintSweepDebris), 2.0f, 0.05f);
    EXPECT_EQ(s.At(10, 10)->cell.hasDebris, 0);
    EXPECT_EQ(game->blocks.rating.debrisLevel, 0);
    s.At(10, 10)->game = nullptr;
}

TEST_F(StaffTest, ObjectGoneMidRepairEndsTheJob) {
    MaintStaff* m = Hire(MaintType(0, MaintLine(9, 0, 50, 3)), 10, 10);
    MallObject* object = Damaged(11, 10, 2, false);
    // The job is assigned directly, without a search or a walk, so that the test starts in the
    // middle of a repair.
    m->jobObject = object;
    m->HandleState(kStateEnter, kMaintRepairObject);
    m->HandleState(kStateUpdate, kMaintRepairObject);
    EXPECT_EQ(m->moveState, kHold);
    // What the object's destructor does to every worker that targets it.
    EXPECT_EQ(&m->Target(), &m->jobObject);
    // Target() returns a reference to jobObject, so this assignment clears the job itself. The
    // object still exists in objects and can be checked afterwards.
    m->Target() = nullptr;
    m->pending = 0;
    m->HandleState(kStateUpdate, kMaintRepairObject);
    EXPECT_TRUE(m->pending);
    EXPECT_EQ(m->requested, kMaintLookForWork);
    // Holding still began with the job, so ending it early must set the worker wandering again, or
    // it would stay rooted to the spot.
    EXPECT_EQ(m->moveState, kWander);
    EXPECT_EQ(m->jobsDone, 0u);
    // A broken-off repair changes nothing on the object: it stays damaged and no job is counted.
    EXPECT_NE(object->effect, nullptr);
}

// An object is repaired from a neighbouring block, so the goal is a side of it and not the block
// it stands on. With three sides closed, every seed has to end at side 2, block (21, 20).
TEST_F(StaffTest, SideChoiceSkipsAWalledInCandidate) {
    // The object at (20, 20); sides 1 (row + 1), 3 (row - 1) and 4 (column
    // - 1) are walled in, side 2 (column + 1) is open.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        GameRandomSeed(seed);
        MaintStaff* m = Hire(MaintType(0, MaintLine(11, 0, 50, 3)), 17, 17);
        Damaged(20, 20, 2, false);
        s.Enclose(20, 21);
        s.Enclose(20, 19);
        s.Enclose(19, 20);
        m->StateMachine::SetState(kMaintLookForWork);
        m->HandleState(kStateUpdate, kMaintLookForWork);
        EXPECT_EQ(m->requested, kMaintGoToWork) << seed;
        EXPECT_EQ(m->goalBlock, s.Index(21, 20)) << seed;
        EXPECT_EQ(m->sideChoice, 2) << seed;
        s.At(20, 20)->cell.link = nullptr;
        // The worker lives on in members until TearDown, so its planned path is dropped before the
        // next seed.
        m->ClearPath();
    }
}

TEST_F(StaffTest, CostumeByMonth) {
    // Indexed by the month itself, so entries 0 and 13 stand for numbers outside the year and must
    // fall back to costume 0. March and April give 4, July to September 1 and December 6.
    const int32_t expected[] = {0, 0, 0, 4, 4, 5, 5, 1, 1, 1, 2, 3, 6, 0};
    for (int32_t month = 0; month <= 13; ++month)
        EXPECT_EQ(PersonnelStaff::CostumeForMonth(month), expected[month]) << month;
    EXPECT_EQ(PersonnelStaff::CostumeForMonth(-1), 0);
}

// A costume's model reads its textures from its own folder's "textures";
// a missing file loads nothing.
TEST_F(StaffTest, ACostumeTakesItsOwnTextureFolder) {
    Tokenizer fields("none.dff,0,0,5,0,0,0,0,0,0,200,Mascot");
    std::unique_ptr<PersonnelStaff> type(
        PersonnelStaff::CreateFromCsv(0, game, &fields, 0, nullptr, nullptr, nullptr));
    // The image path is shared by the whole program. A known value beforehand shows whether a call
    // has touched it.
    ImageSetPath("elsewhere/");
    // No such file exists, so the call must return before it changes the image path.
    type->LoadCostume("./costumes/bunny/missing.dff", 5);
    EXPECT_STREQ(ImageGetPath(), "elsewhere/");
    std::filesystem::create_directories(dir.Path() / "costumes/bunny");
    dir.Write("costumes/bunny/bunny.dff", "not a model");
    // The file exists but holds no model. The path is therefore switched before the model is read
    // and stays switched when reading fails, while no costume is added.
    type->LoadCostume("./costumes/bunny/bunny.dff", 5);
    EXPECT_STREQ(ImageGetPath(), "./costumes/bunny/textures/");
    EXPECT_TRUE(!type->costumes || type->costumes->entries.empty()) << "no model, no costume";
}

// Writes two workers as map text, reads them back with a record of an unknown type in front,
// builds members from the records and gathers these again. Equal records at both ends show that
// nothing is lost on the round trip.
TEST_F(StaffTest, SaveRecordsAndLoadByType) {
    MaintStaff* sweeper = MaintType(0, MaintLine(7, 80, 0, 0, 250));
    MaintStaff* handyman = MaintType(1, "none.dff,0,1,9,30,60,1,0,0,0,0,0,0,350,Handy man");
    MaintStaff* a = Hire(sweeper, 1, 20);
    MaintStaff* b = Hire(handyman, 30, 30);
    a->creationMonth = 4;
    a->creationYear = 2;
    a->jobsDone = 17;
    MapFileData data;
    data.storeys.resize(1);
    data.storeys[0].blocks.resize(50 * 50);
    data.people.maintenance = {a->Record(), b->Record()};
    const std::string text = FormatMapText(data);
    const size_t from = text.find("<MAINT>\n");
    const size_t to = text.find("<SECURITY>\n");
    ASSERT_NE(from, std::string::npos);
    const std::string section = text.substr(from, to - from);
    // After the mask come the area's lowest column and row, its highest column and row, and the
    // block: 0, 17, 4, 23 and 1 * 50 + 20 = 70 for the first worker. The second line of a record
    // is the hire month, the hire year and the count of jobs.
    EXPECT_EQ(section, "<MAINT>\n"
                       "none.dff, 0, 0, 7, 80, 0, 0, 0, 17, 4, 23, 70, 0, 250, Worker\n"
                       "4, 2, 17\n"
                       "none.dff, 0, 1, 9, 30, 60, 1, 26, 26, 34, 34, 1530, 0, 350, Handy man\n"
                       "0, 0, 0\n");

    // Read back: an unknown type's record is skipped and the next is read.
    std::string unknown = section;
    // The tag and its line break take 8 characters, so the extra record goes in front of the two
    // real ones. Type 9 is not in the type list.
    unknown.insert(8, "gone.dff, 0, 9, 3, 1, 1, 1, 0, 0, 0, 0, 5, 0, 100, Gone\n1, 1, 1\n");
    MapFileData read;
    std::string error;
    std::string file = text;
    file.replace(from, to - from, unknown);
    ASSERT_TRUE(ParseMapText(file.data(), file.size(), read, &error)) << error;
    // The parser keeps all three records. The unknown type is turned down only when a member is to
    // be made from it.
    ASSERT_EQ(read.people.maintenance.size(), 3u);
    // Set to zero after the two hires above, so the counts checked below come from loading alone.
    sweeper->hiredCount = handyman->hiredCount = 0;
    // Through the map files' people service.
    MallMapPeople people(game);
    std::vector<bool> made;
    for (const StaffRecord& r : read.people.maintenance)
        made.push_back(people.MakeStaff(r, &s.floor, Centre(2, 2)));
    EXPECT_EQ(made, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(sweeper->hiredCount, 1);
    EXPECT_EQ(handyman->hiredCount, 1);
    EXPECT_EQ(read.people.maintenance[1], data.people.maintenance[0]);
    // Gathered again for the writer: the loaded members in the order read.
    MapPeople again;
    people.CollectPeople(again);
    // Two and not four: the workers hired at the start are in members, not in the scene's list
    // that is gathered here.
    ASSERT_EQ(again.maintenance.size(), 2u);
    EXPECT_EQ(again.maintenance[0], data.people.maintenance[0]);
    EXPECT_EQ(again.maintenance[1], data.people.maintenance[1]);
}

TEST_F(StaffTest, LoadedMemberTakesItsRecord) {
    MaintStaff* type = MaintType(0, MaintLine(7, 80, 0, 0, 250));
    StaffRecord r = Hire(type, 4, 5)->Record();
    // The first four numbers are area size, skills and mask, deliberately wrong to show that
    // loading ignores them. The last four are lowest column, lowest row, highest column and
    // highest row.
    r.middle = {99, 99, 99, 99, 1, 2, 3, 4};
    r.block = s.Index(4, 5);
    r.hireMonth = 6;
    r.hireYear = 3;
    r.workCounter = 12;
    type->hiredCount = 0;
    ASSERT_TRUE(MakeStaffFromRecord(game, r, &s.floor, Centre(4, 5)));
    // A record without a block still makes a member, but the given position is not used: it stays
    // at 0.
    r.block = -1;
    ASSERT_TRUE(MakeStaffFromRecord(game, r, &s.floor, Centre(4, 5)));
    EXPECT_EQ(type->hiredCount, 2);
    ObjectList& list = scene.lists[WorldSceneService::kMaintenance];
    ASSERT_EQ(list.count, 2);
    // The newest member is at the head of the list, so the record loaded second comes first here.
    auto* noBlock = static_cast<MaintStaff*>(list.head);
    auto* loaded = static_cast<MaintStaff*>(list.head->next);
    // Only the area and block come from the record; skills from the type.
    EXPECT_EQ(loaded->workAreaSize, 7);
    EXPECT_EQ(loaded->cleanSkill, 80);
    EXPECT_EQ(loaded->areaMinColumn, 1);
    EXPECT_EQ(loaded->areaMinRow, 2);
    EXPECT_EQ(loaded->areaMaxColumn, 3);
    EXPECT_EQ(loaded->areaMaxRow, 4);
    EXPECT_EQ(loaded->currentBlock, s.Index(4, 5));
    EXPECT_EQ(loaded->Position().x, Centre(4, 5).x);
    EXPECT_EQ(loaded->Position().z, Centre(4, 5).z);
    EXPECT_EQ(noBlock->Position().x, 0.0f);
    EXPECT_EQ(loaded->creationMonth, 6);
    EXPECT_EQ(loaded->creationYear, 3);
    EXPECT_EQ(loaded->jobsDone, 12u);
    EXPECT_EQ(loaded->active, 1);
    // A loaded member is active and has already asked for its first state, so its next update
    // starts it working.
    EXPECT_TRUE(loaded->pending);
    EXPECT_EQ(loaded->requested, 1);
    // Every kind of record comes back as written.
    r.block = s.Index(4, 5);
    // The made-up 99s are replaced by the type's real values, because Record writes what the
    // member uses and not what was read.
    r.middle = {7, 80, 0, 0, 1, 2, 3, 4};
    EXPECT_EQ(loaded->Record(), r);
}

// An ordinary guard goes by the place of the offence, the litter block or the door of the target
// shop, and not by where the thief stands. A thief at (30, 30) with litter at (22, 22) is found,
// while one beside the guard without a target is not. Type 5 takes only pests, types 12 and 13
// here, by their own position in its area.
TEST_F(StaffTest, WhomAGuardGoesFor) {
    SecurityStaff* guard = Guard(0, 20, 20);   // area 16..24
    SecurityStaff* catcher = Guard(5, 30, 30); // area 26..34
    MallObject* nearShop = Damaged(23, 23, 0, false);
    MallObject* farShop = Damaged(40, 40, 0, false);
    // Only the door's block counts for a shop. (22, 22) is inside the guard's 16..24, while (40,
    // 39) is outside.
    nearShop->doorBlock = s.Index(22, 22);
    farShop->doorBlock = s.Index(40, 39);
    Storey upper{50, nullptr};
    struct Case {
        const char* name;
        SecurityStaff* who;
        int32_t type, column, row;
        int32_t litter;
        MallObject* shop;
        bool caught, elsewhere;
        bool found;
    };
    const Case cases[] = {
        {"litter in the area", guard, 0, 30, 30, s.Index(22, 22), nullptr, false, false, true},
        {"a shop door in the area", guard, 0, 40, 40, -1, nearShop, false, false, true},
        {"a shop outside, standing by the guard", guard, 0, 21, 20, -1, farShop, false, false,
         false},
        {"no target beside the guard", guard, 0, 21, 20, -1, nullptr, false, false, false},
        {"a pest beside the guard", guard, 12, 21, 20, -1, nullptr, false, false, false},
        {"caught already", guard, 0, 21, 20, s.Index(22, 22), nullptr, true, false, false},
        {"on another storey", guard, 0, 21, 20, s.Index(22, 22), nullptr, false, true, false},
        {"a pest in the catcher's area", catcher, 13, 31, 31, -1, nullptr, false, false, true},
        {"a pest outside it", catcher, 13, 40, 40, -1, nullptr, false, false, false},
        {"a thief for the catcher", catcher, 0, 31, 31, s.Index(31, 31), nullptr, false, false,
         false},
    };
    for (const Case& c : cases) {
        Criminal* thief = Thief(c.type, c.column, c.row);
        thief->litterBlock = static_cast<int16_t>(c.litter);
        thief->targetShop = c.shop;
        if (c.caught) thief->StateMachine::SetState(kCriminalCaught);
        if (c.elsewhere) thief->storey = &upper.floor;
        // A search passes over the criminal last missed, so each case starts without one.
        c.who->lastMissed = nullptr;
        EXPECT_EQ(c.who->FindCriminal() == thief, c.found) << c.name;
        // A catcher stops the pest as part of finding it, before any chase begins.
        if (c.found && c.who == catcher) {
            EXPECT_EQ(thief->moveState, kHold) << c.name;
        }
        // Each case must leave the scene without criminals, or a thief from an earlier one could
        // be found instead.
        ClearCriminals();
    }
    s.At(23, 23)->cell.link = nullptr;
    s.At(40, 40)->cell.link = nullptr;
}

// Searches one to four skip the missed criminal and raise the counter to 4. The fifth still
// returns nothing but clears both the memory and the counter, so only the sixth finds the
// criminal, although it could have been found all along.
TEST_F(StaffTest, FiveEmptySearchesForgetTheLastMissed) {
    SecurityStaff* guard = Guard(0, 20, 20);
    Criminal* missed = Thief(0, 21, 21);
    missed->litterBlock = static_cast<int16_t>(s.Index(21, 21));
    guard->lastMissed = missed;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(guard->FindCriminal(), nullptr) << i;
        EXPECT_EQ(guard->lastMissed, missed) << i;
        EXPECT_EQ(guard->searchMisses, i);
    }
    EXPECT_EQ(guard->FindCriminal(), nullptr);
    EXPECT_EQ(guard->lastMissed, nullptr);
    EXPECT_EQ(guard->searchMisses, 0);
    EXPECT_EQ(guard->FindCriminal(), missed);
    // A criminal going away is neither chased nor remembered.
    guard->target = missed;
    // The guard now chases one criminal and remembers another, so deleting both tests both
    // pointers. Each must become null, and losing the target must also send the guard back to
    // patrol.
    Criminal* other = Thief(0, 22, 22);
    guard->lastMissed = other;
    ClearCriminals();
    EXPECT_EQ(guard->target, nullptr);
    EXPECT_EQ(guard->lastMissed, nullptr);
    EXPECT_TRUE(guard->pending);
    EXPECT_EQ(guard->requested, kSecurityPatrol);
}

TEST_F(StaffTest, TwoGuardsOnOneCriminalCountOneArrestAfterFiveSeconds) {
    game->frameTime = 0.01f;
    SecurityStaff* first = Guard(0, 20, 20);
    SecurityStaff* second = Guard(0, 21, 20);
    Criminal* thief = Thief(0, 22, 21);
    thief->litterBlock = static_cast<int16_t>(s.Index(22, 21));
    for (SecurityStaff* g : {first, second}) {
        g->target = thief;
        g->StateMachine::SetState(kSecurityChase);
        g->HandleState(kStateUpdate, kSecurityChase);
    }
    EXPECT_EQ(first->requested, kSecurityArrest);
    EXPECT_EQ(first->jobsDone, 1u);
    // The thief has so far only been asked to change to the caught state. The second guard must
    // respect that request in the same frame, or one thief would count as two arrests.
    EXPECT_NE(second->requested, kSecurityArrest);
    EXPECT_EQ(second->jobsDone, 0u);
    EXPECT_TRUE(thief->pending);
    EXPECT_EQ(thief->requested, kCriminalCaught);

    first->StateMachine::SetState(kSecurityArrest);
    first->pending = 0;
    first->HandleState(kStateEnter, kSecurityArrest);
    float seconds = 0.0f;
    // RunState takes maintenance workers only, so the timing loop is written out here. Five
    // seconds are 500 passes of 0.01, and the tolerance is three of them.
    for (int i = 0; i < 10000 && !first->pending; ++i) {
        first->HandleState(kStateUpdate, kSecurityArrest);
        seconds += game->frameTime;
    }
    EXPECT_NEAR(seconds, 5.0f, 0.03f);
    EXPECT_EQ(first->requested, kSecurityPatrol);
    EXPECT_EQ(game->criminalsCaught, 1);
    EXPECT_EQ(first->moveState, kHold);
}

// Runs all kinds of staff together through plain Update calls, with no state set by hand, until
// the five jobs are done. Each job lies inside its worker's area: the sweeper's is 2..8 both ways,
// the repairer's columns 16..24 and the fire fighter's 31..39.
TEST_F(StaffTest, HeadlessRunWithOneMemberOfEachKind) {
    game->frameTime = 0.1f;
    game->month = 12;
    // A sweeper by litter, a repairer by a broken object, a fire fighter by
    // a burning one, a guard by a thief's litter, an entertainer.
    auto sweeperType = MaintType(0, MaintLine(7, 80, 0, 0));
    auto repairType = MaintType(1, MaintLine(9, 0, 60, 3));
    auto fighterType = MaintType(6, MaintLine(9, 0, 50, 1));
    MaintStaff* sweeper = Hire(sweeperType, 5, 5);
    MaintStaff* repairer = Hire(repairType, 20, 5);
    MaintStaff* fighter = Hire(fighterType, 35, 5);
    for (int32_t block : {s.Index(6, 7), s.Index(3, 4)}) {
        s.floor.blocks.BlockAt(block)->game = game;
        s.floor.blocks.BlockAt(block)->cell.hasDebris = 1;
    }
    // Two littered blocks at 5 points each, so the level must end at exactly 0.
    game->blocks.rating.debrisLevel = 10;
    MallObject* broken = Damaged(22, 7, 2, false);
    MallObject* burning = Damaged(37, 7, 1, true);
    SecurityStaff* guard = Guard(0, 20, 30);
    Criminal* thief = Thief(0, 22, 31);
    thief->litterBlock = static_cast<int16_t>(s.Index(22, 31));
    thief->active = 0;
    Tokenizer act("none.dff,0,0,5,0,0,0,0,0,0,40,Act");
    game->personnelTypes->Insert(
        PersonnelStaff::CreateFromCsv(0, game, &act, 0, nullptr, nullptr, nullptr));
    StaffMember* entertainer = static_cast<PersonnelStaff*>(game->personnelTypes->head)->Hire();
    members.emplace_back(entertainer);
    entertainer->storey = &s.floor;
    entertainer->MoveTo(Centre(40, 40));
    for (StaffMember* m : std::vector<StaffMember*>{sweeper, repairer, fighter, guard, entertainer})
        m->currentBlock = -1;

    int frames = 0;
    // 6000 frames of 0.1 s are 600 simulated seconds. Reaching the bound means that some job was
    // never finished, which the first check after the loop reports.
    for (; frames < 6000; ++frames) {
        game->stateTime += game->frameTime;
        for (StaffMember* m :
             std::vector<StaffMember*>{sweeper, repairer, fighter, guard, entertainer})
            m->Update();
        ObjectList& criminals = scene.lists[WorldSceneService::kCriminals];
        // The staff have just been updated, so the thief is used only while the list still holds
        // it. Once removed, it leaves the list before it is deleted, and the null pointer then
        // serves as the sign that it is gone.
        if (thief && criminals.Holds(thief)) {
            thief->StateMachine::Update();
            if (thief->Removed()) {
                criminals.Remove(thief);
                delete thief;
                thief = nullptr;
            }
        }
        const bool done = !s.At(6, 7)->cell.hasDebris && !s.At(3, 4)->cell.hasDebris &&
                          !broken->effect && !burning->onFire && game->criminalsCaught == 1 &&
                          !thief;
        if (done) break;
    }
    EXPECT_LT(frames, 6000);
    EXPECT_EQ(s.At(6, 7)->cell.hasDebris, 0);
    EXPECT_EQ(s.At(3, 4)->cell.hasDebris, 0);
    EXPECT_EQ(game->blocks.rating.debrisLevel, 0);
    EXPECT_EQ(broken->effect, nullptr);
    EXPECT_EQ(burning->onFire, 0);
    EXPECT_EQ(game->criminalsCaught, 1);
    EXPECT_EQ(thief, nullptr);
    EXPECT_GE(sweeper->jobsDone, 2u);
    EXPECT_EQ(repairer->jobsDone, 1u);
    EXPECT_EQ(fighter->jobsDone, 1u);
    EXPECT_EQ(guard->jobsDone, 1u);
    // Each stayed in its area, the entertainer on the grid.
    for (MaintStaff* m : {sweeper, repairer, fighter})
        EXPECT_TRUE(m->IsInWorkArea(m->currentBlock));
    EXPECT_TRUE(guard->IsInWorkArea(guard->currentBlock));
    EXPECT_FALSE(entertainer->Removed());
    // The blocks were lent the game pointer for the sweeps and lose it before the fixture is taken
    // down.
    for (int32_t block : {s.Index(6, 7), s.Index(3, 4)})
        s.floor.blocks.BlockAt(block)->game = nullptr;
    s.At(22, 7)->cell.link = nullptr;
    s.At(37, 7)->cell.link = nullptr;
}

// With the last argument true, a storey number that the map lacks, 3 or even -1, leads to the top
// storey; with false it leads to the ground. Numbers that exist are used as they are.
TEST_F(StaffTest, MemberOfAVanishedStoreyIsLoadedOnTheTopStorey) {
    auto* map = new MallMap(game, 0);
    game->map = map;
    auto* ground = new MallFloor(game, 0, 50, 50);
    auto* first = new MallFloor(game, 1, 50, 50);
    map->AddFloor(ground);
    map->AddFloor(first);
    EXPECT_EQ(PersonStorey(map, 1, true), first);
    EXPECT_EQ(PersonStorey(map, 3, true), first);
    EXPECT_EQ(PersonStorey(map, -1, true), first);
    EXPECT_EQ(PersonStorey(map, 0, true), ground);
    EXPECT_EQ(PersonStorey(map, 3, false), ground);
    MaintStaff* type = MaintType(0, MaintLine(7, 80, 0, 0, 250));
    StaffRecord r = Hire(type, 4, 5)->Record();
    r.storey = 3;
    MallMapPeople people(game);
    ASSERT_TRUE(people.MakeStaff(r, PersonStorey(map, r.storey, true), Centre(4, 5)));
    auto* loaded = static_cast<MaintStaff*>(scene.lists[WorldSceneService::kMaintenance].head);
    EXPECT_EQ(loaded->storey, first);
    // The member now belongs to storey 1 and is written that way, so the vanished number 3 does
    // not return to a saved map.
    EXPECT_EQ(loaded->Record().storey, 1);
    // The loaded member points at a storey of this map, so the scene is emptied before the map is
    // deleted.
    scene.Clear();
    game->map = nullptr;
    delete map;
}

} // namespace
