// The map's answers to the game: monthly reviews over every storey, the
// damage effects of the storeys in view, the per-frame object update and the
// atrium hooks reaching the promotions panel.
#include <memory>
#include <string>
#include <vector>

#include "app/framework/particles.h"
#include "game/mall/mallobject.h"
#include "game/mall/maprules.h"
#include "game/mall/shop.h"
#include "game/people/services.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"

namespace {

// Filled in call order by ReviewedShop. It is global and outlives a test, so a test clears it just
// before the calls it wants to check.
std::vector<std::string> g_log;

// Reviews log their name; "leave" empties its slot and, as the last shop,
// releases the unit's slot array the way a leaving shop does.
class ReviewedShop : public Shop {
public:
    // Leaves owner null. Whoever puts the shop into a slot has to set owner, because the review of
    // a leaving shop goes through it.
    ReviewedShop(VornGame* game, std::string n) : Shop(game, nullptr, 0, 1), tag(std::move(n)) {}
    void MonthlyReview() override {
        g_log.push_back(tag);
        // rfind from position 0 can match at the very start only, so this is a prefix test:
        // "leave-a" gives 0 and goes on, "c" gives npos and returns.
        if (tag.rfind("leave", 0) != 0) return;
        MallUnit* u = owner;
        // The slot is set to null rather than closed up, so the other shops of the unit keep their
        // index.
        for (int32_t k = 0; k < u->slotCount; ++k)
            if (u->slots[k] == this) u->slots[k] = nullptr;
        bool empty = true;
        for (int32_t k = 0; k < u->slotCount; ++k) empty = empty && !u->slots[k];
        // Array, pointer and count go together. A loop over the unit's slots must therefore read
        // both again after each review: with "leave-a" and "leave-b" the array disappears during
        // the second one.
        if (empty) {
            delete[] u->slots;
            u->slots = nullptr;
            u->slotCount = 0;
        }
        // Has to come last, since no member may be touched afterwards. The tag is already copied
        // into the log and the unit is reached through the local u.
        delete this;
    }
    std::string tag;
    MallUnit* owner = nullptr;
};

class CountedEffect : public ParticleEffect {
public:
    // The counter belongs to the test and has to outlive the effect.
    explicit CountedEffect(int* renders) : count(renders) {}
    void Render() override { ++*count; }
    int* count;
};

class UpdatedObject : public MallObject {
public:
    // Counting into a variable of the test lets each object have its own counter, and the object
    // can be deleted without losing the number.
    UpdatedObject(VornGame* game, int* updates) : MallObject(game, nullptr, 1), count(updates) {}
    void Update() override { ++*count; }
    int* count;
};

class AtriumPanel : public play::FakeMainPanel {
public:
    struct AtriumList : play::FakePromotions {
        // Just the address is stored, so an entry can still be compared after the atrium itself
        // has been deleted.
        void AddAtrium(MallObject* a) override { added.push_back(a); }
        void RemoveAtrium(MallObject* a) override { removed.push_back(a); }
        std::vector<MallObject*> added, removed;
    };
    explicit AtriumPanel(play::Calls* calls) : FakeMainPanel(calls) {}
    // The list is a member of the panel, so the pointer handed out is good for as long as the
    // panel lives.
    PromotionPanelService* Promotions() override { return &atriums; }
    AtriumList atriums;
};

// A person with its own state machine that logs requests and settings.
class Person : public play::FakePerson, public StateMachineService {
public:
    Person(int32_t s, int32_t act, MallObject* aim) : current(static_cast<uint8_t>(s)) {
        activity = act;
        target = aim;
    }
    // The person is its own state machine, so whatever is asked of States() ends up in this
    // person's log.
    StateMachineService* States() override { return this; }
    // Requests and settings are written down but not carried out: current keeps the value from the
    // constructor, and the log shows which of the two calls was made and with what state.
    void RequestState(uint8_t s) override { log += "request" + std::to_string(s); }
    void SetState(uint8_t s) override { log += "set" + std::to_string(s); }
    uint8_t CurrentState() const override { return current; }
    // Handed out by reference, so the rules write straight into the field that the test reads
    // afterwards.
    int32_t& Replan() override { return replan; }
    int32_t& Activity() override { return activity; }
    MallObject** PreviousShopSlot() override { return &previous; }
    uint8_t current;
    int32_t replan = 0, activity = 0;
    MallObject* previous = nullptr;
    std::string log;
};

class MapRules : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the code below would go on with a game that may not be there.
        if (HasFatalFailure()) return;
        // Storeys 0 to 2 of 3 x 3 blocks, storey 1 in view.
        for (int8_t s = 0; s < 3; ++s) {
            floors[s] = new MallFloor(game, s, 3, 3);
            game->map->storeys.Insert(floors[s]);
        }
        // The middle storey in view leaves one storey below and one above, so the tests can tell
        // the two directions apart.
        game->map->viewFloor = floors[1];
        rules = game->map->rules;
    }
    void TearDown() override {
        if (game && game->map) {
            for (MallFloor* f : floors) {
                // Each floor leaves the map's list before it is deleted, so the base TearDown
                // meets no freed floor.
                game->map->storeys.Remove(f);
                // Every pass takes the head away, so the head is read afresh each time and the
                // loop ends when the list is empty.
                while (ListedObject* o = f->objects.head) {
                    f->objects.Remove(o);
                    delete o;
                }
                // Units are unlinked but not deleted, because the test that inserted them owns
                // them. The objects above do belong to the floor's list.
                f->units.UnlinkAll();
                delete f;
            }
            game->map->viewFloor = nullptr;
        }
        MallFixture::TearDown();
    }
    MallFloor* floors[3] = {};
    MallMapRules* rules = nullptr;
};

TEST_F(MapRules, ReviewsRunTopStoreyFirstAndSurviveShopsLeaving) {
    // Storey 2: one unit whose two shops both leave; storey 0: a unit of two.
    std::vector<std::unique_ptr<MallUnit>> units;
    // The floor merely links the unit while units owns it. The slot array comes from new[] because
    // both the leaving shop and the end of the test release it with delete[].
    auto unitWith = [&](MallFloor* floor, std::vector<std::string> tags) {
        units.push_back(std::make_unique<MallUnit>(game, nullptr, 1));
        MallUnit* u = units.back().get();
        u->slotCount = static_cast<uint8_t>(tags.size());
        u->slots = new Shop*[tags.size()];
        for (size_t k = 0; k < tags.size(); ++k) {
            auto* shop = new ReviewedShop(game, tags[k]);
            shop->owner = u;
            u->slots[k] = shop;
        }
        floor->units.Insert(u);
    };
    // Storey 1 gets no unit, so the walk also has to pass an empty storey on its way down.
    unitWith(floors[2], {"leave-a", "leave-b"});
    unitWith(floors[0], {"c", "d"});
    g_log.clear();
    rules->ReviewShops();
    // "leave-b" after "leave-a" shows that an emptied slot does not end the walk. "c" and "d" show
    // that the loss of a whole slot array does not keep the storeys below from their reviews.
    EXPECT_EQ(g_log, (std::vector<std::string>{"leave-a", "leave-b", "c", "d"}));
    EXPECT_EQ(units[0]->slots, nullptr);
    // Has to happen before units goes out of scope and frees what the floors still link; TearDown
    // would come too late.
    for (MallFloor* f : floors) f->units.UnlinkAll();
    // "c" and "d" stay in their slots, so the test deletes them. The shops of the first unit
    // deleted themselves and its array.
    for (int k = 0; k < 2; ++k) delete units[1]->slots[k];
    delete[] units[1]->slots;
    // Cleared so that the unit's destructor does not find a freed array.
    units[1]->slots = nullptr;
    units[1]->slotCount = 0;
}

TEST_F(MapRules, DamageEffectsOfTheStoreyInViewAndWithFloorsThoseBelow) {
    int renders[3] = {};
    for (int s = 0; s < 3; ++s) {
        // Each storey gets one object with an effect and one without, so the walk has to pass over
        // a null effect.
        for (bool damaged : {true, false}) {
            auto* object = new MallObject(game, nullptr, 1);
            if (damaged) object->effect = new CountedEffect(&renders[s]);
            floors[s]->objects.Insert(object);
        }
    }
    rules->RenderDamageEffects(0);
    EXPECT_EQ(renders[0] + renders[1] + renders[2], 1);
    EXPECT_EQ(renders[1], 1);
    // The counters run on from the first call: storey 1 goes from 1 to 2, storey 0 from 0 to 1,
    // and storey 2 above the view stays at 0.
    rules->RenderDamageEffects(1);
    EXPECT_EQ(renders[0], 1);
    EXPECT_EQ(renders[1], 2);
    EXPECT_EQ(renders[2], 0);
}

TEST_F(MapRules, ObjectsAnimateWhereTheirStoreyCanBeSeenOrOnStoreyLinks) {
    struct Case {
        int32_t renderFloors;
        // Indexed by storey. With renderFloors 1 the storey below the view moves as well, giving
        // {1, 1, 0}; with 0 just the one in view does, giving {0, 1, 0}.
        int expected[3];
    };
    for (Case c : {Case{1, {1, 1, 0}}, Case{0, {0, 1, 0}}}) {
        SCOPED_TRACE(c.renderFloors);
        settings.renderFloors = c.renderFloors;
        int updates[3] = {};
        int linkUpdates = 0;
        for (int s = 0; s < 3; ++s) floors[s]->objects.Insert(new UpdatedObject(game, &updates[s]));
        // A shaft above the storey in view still moves.
        auto* shaft = new UpdatedObject(game, &linkUpdates);
        // Block 4 is the centre of the 3 x 3 storey. The kind is set on the floor's block and the
        // object merely carries the index, so the update has to find the link through the block.
        shaft->cell.index = 4;
        floors[2]->blocks.BlockAt(4)->cell.cellKind = 16;
        floors[2]->objects.Insert(shaft);
        // One call stands for one frame, so an object that is updated counts exactly 1; a 2 would
        // mean it was visited twice.
        rules->UpdateBuildCursor();
        for (int s = 0; s < 3; ++s) EXPECT_EQ(updates[s], c.expected[s]) << s;
        EXPECT_EQ(linkUpdates, 1);
        // The objects point to counters that end with this pass, so they must be gone before the
        // next case inserts its own.
        for (MallFloor* f : floors) {
            while (ListedObject* o = f->objects.head) {
                f->objects.Remove(o);
                delete o;
            }
        }
    }
}

TEST_F(MapRules, AtriumHooksReachThePromotionsPanel) {
    play::Calls calls;
    AtriumPanel panel(&calls);
    game->mainPanel = &panel;
    // AddAtrium is called on the rules directly, whereas the destruction below gets there through
    // the game, so the rules are registered as its placement for this test.
    game->placement = rules;
    auto* atrium = new MallObject(game, nullptr, 1);
    atrium->cell.cellKind = cover::kAtrium;
    rules->AddAtrium(atrium);
    ASSERT_EQ(panel.atriums.added.size(), 1u);
    EXPECT_EQ(panel.atriums.added[0], atrium);
    // A placed atrium leaves the panel's list when it is destroyed.
    delete atrium;
    ASSERT_EQ(panel.atriums.removed.size(), 1u);
    EXPECT_EQ(panel.atriums.removed[0], atrium);
    // Without a main panel nothing is called.
    game->mainPanel = nullptr;
    rules->AddAtrium(atrium);
    EXPECT_EQ(panel.atriums.added.size(), 1u);
    game->placement = nullptr;
}

TEST_F(MapRules, PeopleHeadingForAChangedBlockReplanAndLetGoOfADestroyedObject) {
    play::Calls calls;
    play::FakeScene scene(&calls);
    game->worldScene = &scene;
    // The first is the object that goes; the second is a control, and people aiming at it must
    // keep their target.
    MallObject* object = new MallObject(game, nullptr, 1);
    MallObject* other = new MallObject(game, nullptr, 1);
    using L = WorldSceneService;
    // list, state, activity and aims describe a person before the release; the remaining fields
    // are what it must show afterwards. aims chooses between object and other as the target.
    struct Case {
        L::PersonList list;
        int32_t state, activity;
        bool aims;
        const char* log;
        int32_t replan, activityAfter;
        bool keepsTarget;
    };
    // The state decides what a shopper does: 0 requests 8, 7 is set to 8, 4 is set to 1, and 8
    // itself just gets the replan mark and keeps its activity. A criminal with activity 5 keeps
    // its target, and maintenance loses the target without any change of state.
    const Case cases[] = {
        {L::kShoppers, 0, 3, true, "request8", 0, 0, false},
        {L::kShoppers, 8, 5, true, "", 1, 5, false},
        {L::kShoppers, 7, 2, true, "set8", 0, 0, false},
        {L::kShoppers, 4, 2, true, "set1", 0, 2, false},
        {L::kShoppers, 4, 2, false, "", 0, 2, true},
        {L::kCelebrities, 4, 0, true, "set1", 0, 0, false},
        {L::kCriminals, 4, 0, true, "set1", 0, 0, false},
        {L::kCriminals, 4, 5, true, "", 0, 5, true},
        {L::kMaintenance, 4, 0, true, "", 0, 0, false},
    };
    std::vector<Person*> people;
    for (const Case& c : cases) {
        auto* p = new Person(c.state, c.activity, c.aims ? object : other);
        p->storey = floors[1];
        // Set for everybody, even the shopper aiming elsewhere, which shows that the previous shop
        // is cleared independently of the target.
        p->previous = object;
        p->MoveTo({3, 1.5f, -2});
        scene.lists[c.list].Insert(p);
        people.push_back(p);
    }
    rules->ReleaseTargeting(object);
    for (size_t k = 0; k < people.size(); ++k) {
        const Case& c = cases[k];
        Person* p = people[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(p->log, c.log);
        EXPECT_EQ(p->replan, c.replan);
        EXPECT_EQ(p->activity, c.activityAfter);
        EXPECT_EQ(p->target, c.keepsTarget ? (c.aims ? object : other) : nullptr);
        // Celebrities are treated as shoppers here; criminals and maintenance keep their previous
        // shop and their height.
        const bool shopper = c.list == L::kShoppers || c.list == L::kCelebrities;
        EXPECT_EQ(p->previous, shopper ? nullptr : object);
        // Released shoppers stand on their storey's floor.
        const bool released = shopper && c.aims;
        EXPECT_FLOAT_EQ(p->Position().y, released ? StoreyHeightOf(1) : 1.5f);
    }

    // Re-planning: the destination block on that storey; of the celebrities the first only.
    for (Person* p : people) {
        // The release left a mark on the second person, so all marks start again from 0.
        p->replan = 0;
        p->destination = 4;
    }
    auto* laterCelebrity = new Person(4, 0, nullptr);
    laterCelebrity->storey = floors[1];
    laterCelebrity->destination = 4;
    scene.lists[L::kCelebrities].Insert(laterCelebrity); // to the head: now the first
    people[5]->destination = 4;
    // The first person has the right block on the wrong storey and the second the wrong block on
    // the right storey, so both must match before anyone replans.
    people[0]->storey = floors[2];
    people[1]->destination = 5;
    // Block 4 on storey 1. People[5], a celebrity with a matching destination, stays at 0 because
    // laterCelebrity now stands before it in the list.
    rules->ReplanVisitors(4, 1);
    EXPECT_EQ(people[0]->replan, 0);
    EXPECT_EQ(people[1]->replan, 0);
    EXPECT_EQ(people[2]->replan, 1);
    EXPECT_EQ(people[5]->replan, 0);
    EXPECT_EQ(laterCelebrity->replan, 1);
    EXPECT_EQ(people[6]->replan, 1);
    EXPECT_EQ(people[8]->replan, 1);

    // The people go before the two objects that some of them still have as target, and the list
    // takes laterCelebrity along.
    for (ObjectList& list : scene.lists) {
        while (ListedObject* o = list.head) {
            list.Remove(o);
            delete o;
        }
    }
    delete object;
    delete other;
    game->worldScene = nullptr;
}

} // namespace
