// Who comes into the mall each population period: pests, criminals, shoppers
// and the celebrity, as many as the rating and capacity allow.
#include "game/mall/population.h"

#include <algorithm>

#include "app/framework/objlist.h"
#include "app/framework/random.h"
#include "app/services/sound.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/people/shopper.h"
#include "game/people/worldscene.h"

namespace {

// Criminal types 12 to 14 are the pests: Populate adds a draw of 0 to 2 to this base, while
// SpawnCriminal stays at type 10 or below.
constexpr int32_t kFirstPest = 12;
constexpr int32_t kPestKinds = 3;
// Texts 73 to 76 go with the totals 100, 1000, 10000 and 100000, in that order.
constexpr int32_t kTextFirstMilestone = 73;
constexpr int32_t kCelebrityGroup = 4;

// The rating bands; each is also the celebrity type that band brings.
int32_t RatingBand(int32_t rating) {
    // A bound belongs to the band above it: -500 gives 1, 0 gives 4 and 500 gives 5. As the rating
    // rises the results run 0, 1, 3, 4, 2, 5, so they are no scale to compare.
    if (rating < -500) return 0;
    if (rating < -100) return 1;
    if (rating < 0) return 3;
    if (rating < 100) return 4;
    if (rating < 500) return 2;
    return 5;
}

// Adds a 16-bit amount to a count array's entry, its month and its year.
void AddAt(int16_t* all, int16_t* month, int16_t* year, int32_t i, uint16_t amount) {
    // The sum wraps at 16 bits, which lets a negative amount pass through the unsigned parameter:
    // -5 arrives as 65531, and 10 + 65531 = 65541 wraps to 5.
    for (int16_t* v : {all + i, month + i, year + i})
        *v = static_cast<int16_t>(static_cast<uint16_t>(*v) + amount);
}

} // namespace

// With percents 50, 30, 20 and x = 50, the sum 50 does not exceed x but 80 does, so the index is
// 1. An entry of 0 percent is passed over.
int32_t WeightedDraw(const uint8_t* percents, int32_t count, int32_t x) {
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        sum += percents[i];
        if (sum > x) return i;
    }
    return -1;
}

// Without a map or a viewed floor the view counts as the ground floor. On another floor newcomers
// are shown if the settings draw all floors, or if there are no settings.
bool VornGame::ShowsNewPeople() const {
    const bool ground = !map || !map->viewFloor || map->viewFloor == map->GroundFloor();
    return ground || !settings || settings->renderFloors;
}

// The list is looked up before anything is made, so no shopper is left without a list to go into.
// The spawn point, group and counts are left to the caller.
Shopper* VornGame::CreateShopper(int32_t type, const Vector3& position) {
    ObjectList* list = worldScene ? worldScene->People(WorldSceneService::kShoppers) : nullptr;
    if (!list) return nullptr;
    Shopper* s = MakeShopperFromTable(this, type, 0);
    if (!s) return nullptr;
    s->MoveTo(position);
    if (ShowsNewPeople()) s->AddToWorld();
    list->Insert(s);
    return s;
}

Celebrity* VornGame::CreateCelebrity(int32_t type, const Vector3& position) {
    ObjectList* list = worldScene ? worldScene->People(WorldSceneService::kCelebrities) : nullptr;
    if (!list) return nullptr;
    Celebrity* c = MakeCelebrityFromTable(this, type);
    if (!c) return nullptr;
    c->MoveTo(position);
    if (ShowsNewPeople()) c->AddToWorld();
    list->Insert(c);
    return c;
}

// Sets the walk-in state itself, unlike the two methods above: the pest branch of Populate does
// nothing more to what it gets back.
Criminal* VornGame::CreateCriminal(int32_t type, const Vector3& position) {
    ObjectList* list = worldScene ? worldScene->People(WorldSceneService::kCriminals) : nullptr;
    if (!list) return nullptr;
    Criminal* c = MakeCriminalFromTable(this, type);
    if (!c) return nullptr;
    c->MoveTo(position);
    c->moveState = kWalkIn;
    if (ShowsNewPeople()) c->AddToWorld();
    list->Insert(c);
    if (c->IsPest()) PostText(Criminal::kTextPestArrived, sounds ? sounds->dog : nullptr);
    else PostText(Criminal::kTextArrived, sounds ? sounds->radio : nullptr);
    return c;
}

// The count is tested first because a remainder by zero is undefined.
SpawnPoint* VornGame::PickAnySpawnPoint() {
    const int32_t count = worldScene ? worldScene->SpawnPointCount() : 0;
    return count > 0 ? worldScene->PickSpawnPoint(GameRandom() % count) : nullptr;
}

// A type of -1 is drawn anew for each shopper. A draw that finds no kind, spawn point or type
// skips that shopper; a failed creation ends the loop.
void VornGame::SpawnShoppers(uint8_t count, int32_t type) {
    LevelParameters& level = blocks.level;
    PopulationBlock& p = blocks.population;
    for (int32_t n = 0; n < count; ++n) {
        const int32_t kind = WeightedDraw(level.kindPercents, 4, GameRandom() % 100);
        SpawnPoint* at = kind >= 0 && worldScene
                             ? worldScene->FirstSpawnPointOfKind(static_cast<uint16_t>(kind))
                             : nullptr;
        if (!at) continue;
        const int32_t t =
            type >= 0 ? type : WeightedDraw(level.shopperTypePercents, 8, GameRandom() % 100);
        if (t < 0) continue;
        Shopper* s = CreateShopper(t, Vector3{at->position.x, 0.0f, at->position.z});
        if (!s) break;
        // A draw of -1 becomes group 0, which then turns into an even draw from 1 to 4, so
        // percentages summing to less than 100 still give a group.
        int32_t group = WeightedDraw(level.groupPercents, 4, GameRandom() % 100) + 1;
        if (group == 0) group = GameRandom() % 4 + 1;
        s->moveState = kWalkIn;
        s->spawnPoint = at;
        s->wealth = group;
        s->transport = kind;
        s->cash = static_cast<int16_t>(s->cash * group);
        ++p.shoppersInMall;
        s->Tally(p.arrivals, 1);
        // Tested after the tally, for equality, so a milestone is announced as the total reaches
        // it.
        uint32_t milestone = 100;
        for (int32_t text = kTextFirstMilestone; text < kTextFirstMilestone + 4; ++text) {
            if (p.arrivals.total == milestone) PostText(text, sounds ? sounds->cheer : nullptr);
            milestone *= 10;
        }
        // Happiness above the leaving threshold, kept as 16 bits; a negative difference is
        // restored when AddAt wraps.
        const auto excess = static_cast<uint16_t>(s->happiness - s->leaveThreshold);
        ClassifiedCounts& e = p.arrivalExcess;
        // A type passed in by a caller may lie beyond the eight entries; a drawn one is 0 to 7.
        if (t < 8) AddAt(e.byType, e.byTypeMonth, e.byTypeYear, t, excess);
        AddAt(e.byGroup, e.byGroupMonth, e.byGroupYear, group - 1, excess);
        AddAt(e.byKind, e.byKindMonth, e.byKindYear, kind, excess);
    }
    personCreated = 1;
}

void VornGame::SpawnCelebrity(uint8_t celebrityType) {
    ObjectList* list = worldScene ? worldScene->People(WorldSceneService::kCelebrities) : nullptr;
    if (!list) return;
    // One celebrity at a time: while one is in the list, an ordinary shopper comes instead.
    if (list->head) {
        SpawnShoppers(1, -1);
        return;
    }
    const int32_t kind = WeightedDraw(blocks.level.kindPercents, 4, GameRandom() % 100);
    SpawnPoint* at =
        kind >= 0 ? worldScene->FirstSpawnPointOfKind(static_cast<uint16_t>(kind)) : nullptr;
    if (!at) return;
    Celebrity* c = CreateCelebrity(celebrityType, at->position);
    if (!c) return;
    c->moveState = kWalkIn;
    c->spawnPoint = at;
    c->wealth = kCelebrityGroup;
    c->transport = kind;
    PopulationBlock& p = blocks.population;
    ++p.shoppersInMall;
    ++p.arrivals.total;
    ++p.arrivals.totalMonth;
    ++p.arrivals.totalYear;
    personCreated = 1;
}

// Level 2 or less gives types 0 to 3, level 3 gives 4 to 6, level 4 gives 7 or 8, level 5 gives 9,
// and a higher level 10.
void VornGame::SpawnCriminal() {
    int32_t type = 10;
    if (crimeLevel <= 2) type = GameRandom() % 4;
    else if (crimeLevel == 3) type = 4 + GameRandom() % 3;
    else if (crimeLevel == 4) type = 7 + GameRandom() % 2;
    else if (crimeLevel == 5) type = 9;
    SpawnPoint* at = PickAnySpawnPoint();
    if (!at) return;
    if (Criminal* c = CreateCriminal(type, at->position)) c->spawnPoint = at;
}

void VornGame::Populate() {
    const int32_t debris = blocks.rating.debrisLevel;
    // The debris ranges exclude each other, so at most one draw is made. Debris of 1000 still has
    // the 1 in 8 chance, and 25 or less brings no pest.
    const bool pest = (debris > 1000 && GameRandom() % 4 == 0) ||
                      (debris > 500 && debris <= 1000 && GameRandom() % 8 == 0) ||
                      (debris > 25 && debris <= 500 && GameRandom() % 16 == 0);
    if (pest) {
        // A pest comes at any spawn point and keeps none.
        const int32_t type = kFirstPest + GameRandom() % kPestKinds;
        if (SpawnPoint* at = PickAnySpawnPoint()) CreateCriminal(type, at->position);
    }

    PopulationBlock& p = blocks.population;
    const int32_t crime = std::clamp<int32_t>(blocks.level.crimePercent, 0, 100);
    // True when a criminal came, which ends the step.
    auto crimeCheck = [&] {
        if (GameRandom() % 100 >= crime) return false;
        ObjectList* criminals =
            worldScene ? worldScene->People(WorldSceneService::kCriminals) : nullptr;
        const int32_t present = criminals ? criminals->count : 0;
        // Pests are in the same list and count as present. With capacity 200 and crime 5 the limit
        // is 10, so a tenth criminal may come but no eleventh.
        if (present >= p.capacity * crime / 100) return false;
        SpawnCriminal();
        return true;
    };
    const int32_t band = RatingBand(blocks.rating.rating);
    auto arrival = [&] {
        // Total 0 is left out because 0 % 100 is also 0, and the first arrival would then be a
        // celebrity. A celebrity raises the total, so at 100 one comes and the next arrival sees
        // 101.
        if (p.arrivals.total != 0 && p.arrivals.total % 100 == 0)
            SpawnCelebrity(static_cast<uint8_t>(band));
        else SpawnShoppers(1, -1);
    };
    auto below = [&] { return p.shoppersInMall < p.capacity; };

    const int32_t rating = blocks.rating.rating;
    if (rating < 0) {
        const int32_t every = rating < -500 ? 8 : rating < -100 ? 4 : 2;
        if (below() && GameRandom() % every == 0) {
            if (crimeCheck()) return;
            arrival();
        }
    } else if (rating < 100) {
        if (below()) {
            if (GameRandom() % 2 == 1 && crimeCheck()) return;
            arrival();
        }
    } else if (rating < 500) {
        // Capacity is asked again before a further arrival, because the one before may have filled
        // the last place.
        if (below()) arrival();
        if (below() && GameRandom() % 2 == 1) {
            if (crimeCheck()) return;
            arrival();
        }
    } else {
        if (below()) arrival();
        if (below() && GameRandom() % 2 == 1) arrival();
        if (below() && GameRandom() % 2 == 1) {
            if (crimeCheck()) return;
            arrival();
        }
    }
}
