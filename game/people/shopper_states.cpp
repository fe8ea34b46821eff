// The shopper's nine states.
#include <cmath>

#include "app/framework/path.h"
#include "app/framework/random.h"
#include "game/mall/mallblock.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/shopper.h"
#include "game/people/storeygrid.h"
#include "game/people/worldscene.h"

namespace {

// Cell kind that counts as shop floor in StateInShop. A purchase is triggered by stepping from a
// cell of exactly this kind onto a cell of another kind.
constexpr int32_t kShopKind = 128;
// Both ends belong to the range: types 2400 and 2599 count as food, 2600 does not.
constexpr uint16_t kFoodFirst = 2400;
constexpr uint16_t kFoodLast = 2599;

// A null object gives type 0, which lies outside every type range tested in the states, so callers
// can compare the result without a null check of their own.
uint32_t TypeOf(const MallObject* o) { return o ? static_cast<uint32_t>(o->cell.flags) : 0; }

} // namespace

// --- helpers ---------------------------------------------------------------

Vector3 Shopper::BlockPositionOf(int32_t block) const {
    // With no storey or no such block the result is a default Vector3, which a caller can't tell
    // from a real position. StateGoingToObject therefore looks the block up itself before it
    // trusts a distance to it.
    MallBlock* b = storey ? storey->blocks.BlockAt(block) : nullptr;
    return b ? *b->GetPosition() : Vector3{};
}

void Shopper::FaceHeading(float degrees) {
    // The heading is stored even when there is no model frame. Place is called only with a frame,
    // and at the current position, so the shopper turns on the spot.
    rotation[1] = degrees;
    if (ClumpFrame()) Place(Position());
}

void Shopper::FacePoint(float px, float pz) {
    const Vector3 at = Position();
    FaceHeading(FacingHeading(px - at.x, pz - at.z));
}

void Shopper::NeedsTick() {
    // The first two needs change by 1 on a block with floor material and by 2 elsewhere. A missing
    // storey or block counts as bare ground and takes the higher rate.
    MallBlock* b = storey ? storey->blocks.BlockAt(currentBlock) : nullptr;
    const int16_t n = b && b->floorMaterial ? 1 : 2;
    AdjustNeeds(n, n, 0, 0, 1);
}

void Shopper::GiveUp() {
    // Shared answer of most states to a failed path: head for the exit with no targets left.
    // Clearing lastShop also lifts the bar on returning to the shop just visited. StateArriving
    // and StateInShop handle a failed path themselves.
    StateMachine::RequestState(kLeaving);
    moveState = kWander;
    targetShop = nullptr;
    lastShop = nullptr;
    targetObject = nullptr;
}

// Tells whether the shopper stands in the strip of blocks that starts at block k and runs along
// the entrance. DoorwayRule calls it once with the door block and once with the exit block, which
// gives the two strips of a doorway.
bool Shopper::InDoorwayStrip(const MallObject* entrance, int32_t k) const {
    if (!entrance || !storey || k < 0) return false;
    // The strip runs along the entrance's wall, over its width: the side
    // comes from the door.
    const int32_t depth = storey_grid::Rows(storey);
    // Block indices run along a column first, so the next column is Rows further on. At door angle
    // 0 or 180 the strip crosses columns: width 3 on 40 rows gives an offset of 2 * 40 = 80. At
    // other angles it stays in one column, and a length of 3 gives an offset of 2.
    const int32_t angle = entrance->DoorAngle(depth);
    const int32_t along = entrance->IsEntrance() ? entrance->width : entrance->depth;
    const int32_t offset = (angle == 0 || angle == 180) ? (entrance->width - 1) * depth : along - 1;
    // Both end blocks must exist. A strip whose far end has no block counts as not entered.
    MallBlock* a = storey->blocks.BlockAt(k);
    MallBlock* b = storey->blocks.BlockAt(k + offset);
    if (!a || !b) return false;
    const Vector3 pa = *a->GetPosition();
    const Vector3 pb = *b->GetPosition();
    return const_cast<Shopper*>(this)->IsInArea(pb.x, pa.x, pb.z, pa.z, 0.75f) != 0;
}

// Turns the shopper as it crosses the doorway, at most once per strip. The strip met first sets
// the direction and the other confirms it: second then first faces r both times, first then second
// faces the opposite way both times. StateArriving and StateLeaving clear the two flags when they
// end, so the next crossing starts fresh.
void Shopper::DoorwayRule(bool secondFirst) {
    MallObject* e = targetObject;
    if (!e || !storey) return;
    const auto r = static_cast<float>(e->DoorAngle(storey_grid::Rows(storey)));
    // The opposite heading, kept below 360: a door at 270 gives 450, which becomes 90.
    float back = r + 180.0f;
    if (back >= 360.0f) back -= 360.0f;
    auto second = [&] {
        if (passedSecondStrip || !InDoorwayStrip(e, e->exitBlock)) return false;
        FaceHeading(passedFirstStrip ? back : r);
        passedSecondStrip = 1;
        return true;
    };
    auto first = [&] {
        if (passedFirstStrip || !InDoorwayStrip(e, e->doorBlock)) return false;
        FaceHeading(passedSecondStrip ? r : back);
        passedFirstStrip = 1;
        return true;
    };
    // One call handles one strip at most, since the other is tried only when the preferred one did
    // nothing. The order matters where both strips contain the shopper at the same moment.
    if (secondFirst) {
        if (!second()) first();
    } else {
        if (!first()) second();
    }
}

// --- the handler -----------------------------------------------------------

void Shopper::HandleState(int32_t event, uint8_t state) {
    // Sends each event to the method of the current state. Those methods tell enter, leave and
    // update apart themselves, and a state number without a case here is ignored.
    switch (state) {
    case kArriving:
        StateArriving(event);
        break;
    case kWandering:
        StateWandering(event);
        break;
    case kLookingAround:
        StateLookingAround(event);
        break;
    case kGoingToShop:
        StateGoingToShop(event);
        break;
    case kInShop:
        StateInShop(event);
        break;
    case kGoingToObject:
        StateGoingToObject(event);
        break;
    case kUsingObject:
        StateUsingObject(event);
        break;
    case kLeaving:
        StateLeaving(event);
        break;
    case kDeparting:
        StateDeparting(event);
        break;
    default:
        break;
    }
}

void Shopper::StateArriving(int32_t event) {
    // Departing uses the same spawnPoint and routeFinished fields, and Leaving the same strip
    // flags, so they are reset here. A routeFinished left at 1 would make StateDeparting skip the
    // way out along the route.
    if (event == kStateLeave) {
        spawnPoint = nullptr;
        passedFirstStrip = passedSecondStrip = 0;
        routeFinished = 0;
        return;
    }
    if (event != kStateUpdate) return;
    // Unlike GiveUp, this goes straight to Departing: a shopper still on the way in has no need to
    // look for the exit first.
    if (pathFailed) {
        StateMachine::RequestState(kDeparting);
        moveState = kWander;
        targetShop = nullptr;
        lastShop = nullptr;
        targetObject = nullptr;
        return;
    }
    // While the spawn route lasts, the shopper is frozen and FollowRoute alone moves it, by the
    // scaled frame time. Nothing below runs until the route is finished. It does not set off while
    // the variation animation is playing.
    if (spawnPoint && spawnPoint->route && !routeFinished) {
        if (playingAnimation && playingAnimation == variationAnimation) return;
        moveState = kFrozen;
        if (FollowRoute(game->timeScale * game->frameTime, spawnPoint->route)) {
            Vector3 at = Position();
            // The route may end above or below the ground, so the height is brought to 0 before
            // normal walking starts.
            if (at.y != 0.0f) {
                at.y = 0.0f;
                MoveTo(at);
            }
            routeFinished = 1;
            moveState = kWalkIn;
        }
        return;
    }
    MallMap* map = game ? game->map : nullptr;
    if (!map || !storey) return;
    const Vector3 at = Position();
    // A heading of 0 or more means the shopper still has to walk in from here, so it turns that
    // way and does nothing else this update. A negative value means there is no such heading and
    // the block logic below takes over.
    if (const float heading = storey_grid::WalkInHeading(storey, map->blockSize, map->gridWidth,
                                                         map->gridDepth, at.x, at.z);
        heading >= 0.0f) {
        FaceHeading(heading);
        moveState = kWalkIn;
        return;
    }
    if (currentBlock >= 0) {
        NeedsTick();
        // On the entry block, a shopper without a path takes one of the spawn point's stored
        // routes at random, which spares it a path search.
        if (spawnPoint && currentBlock == spawnPoint->entryBlock && !hasPath &&
            spawnPoint->storedRoutes && spawnPoint->storedRoutes->count > 0) {
            // With 3 routes the draw is 0, 1 or 2, and the loop takes that many steps from the
            // head. Testing count for more than 0 above keeps the modulo from dividing by zero.
            int32_t k = GameRandom() % spawnPoint->storedRoutes->count;
            ListedObject* o = spawnPoint->storedRoutes->head;
            while (k-- > 0 && o) o = o->next;
            if (auto* route = static_cast<StoredRoute*>(o); route && route->nodes) {
                // Setting the target here makes the entrance search further down unnecessary, and
                // DoorwayRule then works with the door this route leads to.
                targetObject = route->destination;
                ClearPath();
                path = CopyPath(route->nodes, pathSearch);
                if (path) {
                    hasPath = 1;
                    nextBlock = static_cast<int32_t>(path->block);
                    moveState = kFaceWaypoint;
                    // Heading for the route's end: a re-plan on the way leads there.
                    const PathNode* last = path;
                    while (last->next) last = last->next;
                    SetGoal(static_cast<int32_t>(last->block));
                }
            }
        }
        // Reached without a stored route. A second search with other flags is made only if the
        // first finds nothing.
        if (!targetObject) {
            targetObject = FindObject(5003, 0, 1, 0, 0);
            if (!targetObject) targetObject = FindObject(5003, 0, 0, 1, 0);
        }
        if (!targetObject) {
            // No entrance at all: the player gets a message and the shopper turns to leave.
            if (game)
                game->PostText(kNoEntranceText, game->sounds ? game->sounds->message : nullptr);
            moveState = kWander;
            StateMachine::RequestState(kLeaving);
            return;
        }
        const int32_t first = targetObject->doorBlock, second = targetObject->exitBlock;
        // pathSearchRan belongs to the game, not to the shopper, so one shopper's search holds
        // back the others. Between the two tries it is cleared, so that this shopper can still
        // look for the exit block after the door block failed.
        if (!hasPath && !game->pathSearchRan &&
            (Moved() || currentBlock == first || currentBlock == second)) {
            if (!FindPath(currentBlock, first)) {
                game->pathSearchRan = 0;
                if (!FindPath(currentBlock, second)) {
                    moveState = kWander;
                    StateMachine::RequestState(kLeaving);
                }
            }
        }
    }
    DoorwayRule(true);
    // Touching either strip is enough to count as being inside. The path is dropped because
    // wandering doesn't follow one.
    if (Moved() && (passedFirstStrip || passedSecondStrip)) {
        ClearPath();
        hasPath = 0;
        StateMachine::RequestState(kWandering);
    }
}

void Shopper::StateWandering(int32_t event) {
    // Drops the path and both targets but keeps lastShop, which the update needs so that the
    // shopper doesn't walk straight back into the shop it has just left.
    if (event == kStateEnter) {
        if (hasPath) ClearPath();
        hasPath = 0;
        moveState = kWander;
        targetObject = nullptr;
        targetShop = nullptr;
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) return GiveUp();
    if (purchases >= kMaxPurchases) {
        StateMachine::RequestState(kLeaving);
        return;
    }
    // Needs come before random goals, and both come before a shop that happens to be next to the
    // shopper. A result of kWandering means that nothing was chosen and the next source is asked.
    uint8_t s = ChooseNeedState();
    if (s != kWandering) {
        StateMachine::RequestState(s);
        return;
    }
    s = PickRandomGoal();
    if (s != kWandering) {
        StateMachine::RequestState(s);
        return;
    }
    moveState = kWander;
    NeedsTick();
    if (Moved()) {
        Shop* shop = FindShopBeside();
        if (shop && shop != lastShop && currentBlock == shop->doorBlock) {
            // Set before the draw, because TargetShopAppeal takes no argument and rates the target
            // shop.
            targetShop = shop;
            targetObject = nullptr;
            // The draw is 0 to 99 and the sum must exceed 100. With an appeal of 30 only draws
            // from 71 up succeed, 29 in 100; an appeal of 1 never does.
            if (GameRandom() % 100 + TargetShopAppeal() > 100)
                StateMachine::RequestState(kGoingToShop);
        }
    }
}

void Shopper::StateLookingAround(int32_t event) {
    if (event != kStateUpdate) return;
    if (pathFailed) return GiveUp();
    // Four times in five a shop is looked for. The fifth time, or when no shop is found, an object
    // of type 5000 is tried and then one of type 4000. Each update ends in a request for another
    // state, so the shopper doesn't linger here.
    targetShop = GameRandom() % 5 != 0 ? FindShop(0, 0, kGoalNearAppealing) : nullptr;
    if (targetShop) {
        targetObject = nullptr;
        StateMachine::RequestState(kGoingToShop);
        return;
    }
    MallObject* obj = FindObject(5000, 2, 1, 0, 0);
    if (!obj) obj = FindObject(4000, 2, 1, 0, 0);
    if (obj) {
        targetObject = obj;
        targetShop = nullptr;
        StateMachine::RequestState(kGoingToObject);
    } else {
        Penalty();
        StateMachine::RequestState(kWandering);
    }
}

void Shopper::StateGoingToShop(int32_t event) {
    if (event == kStateEnter) {
        if (hasPath) ClearPath();
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) return GiveUp();
    if (!targetShop) {
        Penalty();
        StateMachine::RequestState(kWandering);
        return;
    }
    const int32_t door = targetShop->doorBlock;
    // Searches only when the shopper has no path and no search has run, and then only after a move
    // or on the door block itself. This keeps a standing shopper from searching again on every
    // update.
    if (!hasPath && !game->pathSearchRan && (Moved() || currentBlock == door)) {
        if (!FindPath(currentBlock, door)) {
            Penalty();
            StateMachine::RequestState(kWandering);
        }
    }
    NeedsTick();
    if (IsNearBlock(door, 0.6f)) {
        const int32_t depth = storey_grid::Rows(storey);
        // The waypoint just inside the shop follows from its rotation. With 40 rows and the door
        // at block 500, angle 0 gives 501, 90 gives 460, 270 gives 540, and other angles give 499.
        const int32_t angle = static_cast<int32_t>(targetShop->rotation[1]);
        int32_t inside = door - 1;
        if (angle == 0) inside = door + 1;
        else if (angle == 90) inside = door - depth;
        else if (angle == 270) inside = door + depth;
        // A single waypoint set by hand leads over the threshold. hasPath is 0 because this step
        // is not part of a searched path.
        nextBlock = inside;
        moveState = kFaceWaypoint;
        hasPath = 0;
        StateMachine::RequestState(kInShop);
    }
}

void Shopper::StateInShop(int32_t event) {
    if (event == kStateEnter) {
        // Inside a shop the variation animation is the one with id currentAnimationId + 2; leaving
        // puts back the one with + 1. If the list lacks the id, the present animation stays.
        if (animationList) {
            for (ListedObject* n = animationList->head; n; n = n->next) {
                auto* r = static_cast<AnimationRecord*>(n);
                if (r->id == currentAnimationId + 2) {
                    variationAnimation = r->animation;
                    break;
                }
            }
        }
        // Turns are rarer but sharper in a shop: chance 15 and angle 30, against 25 and 10
        // outside. StateWandering doesn't set these values, so they have to be put back on
        // leaving.
        wanderTurnChance = 15.0f;
        wanderTurnAngle = 30.0f;
        return;
    }
    if (event == kStateLeave) {
        lookAhead = 2;
        if (animationList) {
            for (ListedObject* n = animationList->head; n; n = n->next) {
                auto* r = static_cast<AnimationRecord*>(n);
                if (r->id == currentAnimationId + 1) {
                    variationAnimation = r->animation;
                    break;
                }
            }
        }
        wanderTurnChance = 25.0f;
        wanderTurnAngle = 10.0f;
        // Remembered before the target is cleared, so that StateWandering can pass over this shop
        // when the shopper stands at its door again.
        lastShop = targetShop;
        targetShop = nullptr;
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) {
        StateMachine::RequestState(kLeaving);
        moveState = kWander;
        targetShop = nullptr;
        lastShop = nullptr;
        targetObject = nullptr;
        return;
    }
    if (!targetShop) {
        StateMachine::RequestState(kWandering);
        return;
    }
    MallBlock* here = storey ? storey->blocks.BlockAt(currentBlock) : nullptr;
    MallBlock* before = storey ? storey->blocks.BlockAt(previousBlock) : nullptr;
    // Looks one block ahead on a cell of kind 0 and two elsewhere, including when the shopper is
    // on no block.
    lookAhead = here && here->cell.cellKind == 0 ? 1 : 2;
    // After a move between two cells of nonzero kind, one time in four the shopper turns to the
    // door. Without this pull, random turns alone would have to bring it out, and the purchase
    // happens only on stepping out.
    if (Moved() && here && before && here->cell.cellKind != 0 && before->cell.cellKind != 0 &&
        (GameRandom() & 3) == 0) {
        const Vector3 door = BlockPositionOf(targetShop->doorBlock);
        FacePoint(door.x, door.z);
    }
    const bool inside = here && here->cell.cellKind == kShopKind;
    const bool wasInside = before && before->cell.cellKind == kShopKind;
    if (inside || !wasInside) return;
    // Stepped out: the purchase.
    const uint8_t appeal = TargetShopAppeal();
    wanderTurnChance = 25.0f;
    wanderTurnAngle = 10.0f;
    ++visitCount;
    RecordVisit();
    const uint32_t type = TypeOf(targetShop);
    const int16_t food = type >= kFoodFirst && type <= kFoodLast ? 100 : 0;
    const uint16_t price = targetShop->price;
    // The shopper must have more than the price: with cash 50 it can't buy at 50.
    if (cash > price) {
        // The price goes in as an unsigned 16-bit negative: 30 becomes 65506, which takes away 30
        // in 16-bit arithmetic. The fourth argument is a tenth of the appeal rounded down, so 45
        // gives 4.
        AdjustNeeds(static_cast<int16_t>(-appeal), static_cast<int16_t>(-food),
                    static_cast<uint16_t>(-price), static_cast<int16_t>(appeal / 10), 0);
        // The sale is recorded first because it returns the band that RecordSpending needs.
        const int32_t band = targetShop->RecordSale(price);
        amountSpent = static_cast<int16_t>(amountSpent + price);
        RecordSpending(price, band);
        ++purchases;
        StateMachine::RequestState(StateAfterPurchase());
    } else {
        Penalty();
        // The random part is 0 to 19. With a threshold of 20 and happiness 25, draws of 6 and more
        // make the shopper leave, 14 in 20. Otherwise it looks for an object of type 6140 and
        // wanders on if there is none.
        if (happiness < GameRandom() % 20 + leaveThreshold) {
            StateMachine::RequestState(kLeaving);
        } else {
            targetObject = FindObject(6140, 0, 0, 0, 0);
            StateMachine::RequestState(targetObject ? kGoingToObject : kWandering);
        }
    }
}

void Shopper::StateGoingToObject(int32_t event) {
    if (event == kStateEnter) {
        if (hasPath) ClearPath();
        lookAhead = 1;
        hasPath = 0;
        return;
    }
    if (event == kStateLeave) {
        lookAhead = 2;
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) return GiveUp();
    if (!targetObject) {
        Penalty();
        StateMachine::RequestState(kWandering);
        return;
    }
    // An object with a model is approached at its door block, one without at its exit block.
    // StateUsingObject makes the same test to set climbUp, so the two must stay in step.
    const int32_t goal = targetObject->clump ? targetObject->doorBlock : targetObject->exitBlock;
    if (!hasPath && !game->pathSearchRan && (Moved() || currentBlock == goal)) {
        if (!FindPath(currentBlock, goal)) {
            Penalty();
            StateMachine::RequestState(kWandering);
            return;
        }
    }
    NeedsTick();
    const uint32_t type = TypeOf(targetObject);
    const int32_t angle = static_cast<int32_t>(targetObject->rotation[1]);
    float dx = 0.0f, dz = 0.0f;
    // Row index into the offset tables below. An angle other than 90, 180 or 270 uses row 0.
    const int32_t quarter = angle == 90 ? 1 : angle == 180 ? 2 : angle == 270 ? 3 : 0;
    // The meeting point is shifted from the goal block's position and turns with the object. Type
    // 5000 at 90 degrees gives (0, -1), so a block at (12, -20) is met at (12, -21). Types 6010 to
    // 6200 shift by 4, and types outside the three ranges not at all.
    if (type >= 4000 && type <= 4001) {
        const float t[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
        dx = t[quarter][0];
        dz = t[quarter][1];
    } else if (type >= 5000 && type <= 5001) {
        const float t[4][2] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
        dx = t[quarter][0];
        dz = t[quarter][1];
    } else if (type >= 6010 && type <= 6200) {
        const float t[4][2] = {{0, -4}, {-4, 0}, {0, 4}, {4, 0}};
        dx = t[quarter][0];
        dz = t[quarter][1];
    }
    MallBlock* goalBlock_ = storey ? storey->blocks.BlockAt(goal) : nullptr;
    const Vector3 g = BlockPositionOf(goal);
    const float ax = g.x + dx, az = g.z + dz;
    // The block test is needed because BlockPositionOf returns a default position for a missing
    // block, and a shopper near that spot would seem to have arrived.
    if (goalBlock_ && IsNearPoint(ax, az, 0.4f)) {
        StateMachine::RequestState(kUsingObject);
        hasPath = 0;
        return;
    }
    MallBlock* here = storey ? storey->blocks.BlockAt(currentBlock) : nullptr;
    // On the goal block, or on a block linked to the object, the shopper is turned to the exact
    // meeting point, since a path only leads from block to block.
    if (currentBlock == goal || (here && here->cell.link == targetObject)) FacePoint(ax, az);
    if (!targetObject || currentBlock < 0) StateMachine::RequestState(kWandering);
}

void Shopper::StateUsingObject(int32_t event) {
    if (event == kStateEnter) {
        climbUp = targetObject && targetObject->clump ? 1 : 0;
        // A use starts afresh: no ride or place left from one cut short.
        FreeLiftRide();
        personFlag = 0;
        placeIndex = 0;
        useTimer = 0.0f;
        return;
    }
    if (event == kStateLeave) {
        FreeLiftRide();
        ReleasePlace();
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) return GiveUp();
    AdjustNeeds(1, 1, 0, 0, 1);
    // Only a result of 1 ends the use; with other results UseObject is called again on the next
    // update. The shopper then wanders, even if it came here from StateLeaving, and has to decide
    // anew to leave.
    if (UseObject() == 1) StateMachine::RequestState(kWandering);
}

void Shopper::StateLeaving(int32_t event) {
    if (event == kStateEnter) {
        if (hasPath) ClearPath();
        hasPath = 0;
        lastShop = nullptr;
        targetShop = nullptr;
        targetObject = nullptr;
        return;
    }
    if (event == kStateLeave) {
        passedFirstStrip = passedSecondStrip = 0;
        return;
    }
    if (event != kStateUpdate) return;
    // Above or below storey 0 the shopper can't go out directly. It looks for an object of type
    // 4000, then 5002, and goes to use it. If neither is found it stays in this state and searches
    // again on the next update.
    if (storey && storey->storeyNumber != 0) {
        targetObject = FindObject(4000, 1, 0, 1, 0);
        targetShop = nullptr;
        if (!targetObject) targetObject = FindObject(5002, 0, 0, 1, 0);
        if (targetObject) StateMachine::RequestState(kGoingToObject);
        return;
    }
    if (!targetObject) {
        targetObject = FindObject(5003, 0, 1, 0, 0);
        targetShop = nullptr;
    }
    if (targetObject && !hasPath) {
        const int32_t first = targetObject->doorBlock, second = targetObject->exitBlock;
        if (!game->pathSearchRan && (Moved() || currentBlock == first || currentBlock == second)) {
            // The reverse of the order in StateArriving: the exit block is tried first, then the
            // door block. If both fail the target is dropped, so the next update looks for an
            // entrance afresh.
            if (!FindPath(currentBlock, second)) {
                game->pathSearchRan = 0;
                if (!FindPath(currentBlock, first)) {
                    targetObject = nullptr;
                    moveState = kWander;
                }
            }
        }
    } else {
        // With a path, or with no entrance to aim for, the shopper counts as outside as soon as it
        // is off the grid or on a block without floor material.
        MallBlock* here = storey ? storey->blocks.BlockAt(currentBlock) : nullptr;
        if (!here || !here->floorMaterial) {
            StateMachine::RequestState(kDeparting);
            moveState = kWander;
            return;
        }
    }
    DoorwayRule(false);
    if (Moved() && (passedFirstStrip || passedSecondStrip)) {
        ClearPath();
        hasPath = 0;
        StateMachine::RequestState(kDeparting);
        moveState = kWander;
    }
}

void Shopper::StateDeparting(int32_t event) {
    if (event == kStateEnter) {
        spawnPoint = nullptr;
        if (hasPath) ClearPath();
        if (moveState == kWalkIn) moveState = kWander;
        // The route is travelled from its end back to its start on the way out, so progress begins
        // at 1.
        routeProgress = 1.0f;
        hasPath = 0;
        return;
    }
    if (event != kStateUpdate) return;
    // The first update only picks the spawn point. Walking to it starts on the next one.
    if (!spawnPoint) {
        ClearPath();
        hasPath = 0;
        // The spawn point whose entry block lies closest (a later one wins a tie).
        MallMap* map = game ? game->map : nullptr;
        WorldSceneService* scene = game ? game->worldScene : nullptr;
        const int32_t count = scene ? scene->SpawnPointCount() : 0;
        if (count <= 0 || !map) {
            // No way out of the map: the shopper goes at once.
            removeFlag = 1;
            return;
        }
        const float size = map->blockSize;
        // Measured from the block it stands on (off the grid, from where it is).
        const Vector3 here = currentBlock >= 0 ? BlockPositionOf(currentBlock) : Position();
        // Larger than any distance on the grid, so the first spawn point found is accepted: 40 by
        // 30 blocks gives 1201, while opposite corners are 39 + 29 = 68 apart.
        int32_t best = map->gridWidth * map->gridDepth + 1;
        for (int32_t i = 0; i < count; ++i) {
            SpawnPoint* p = scene->PickSpawnPoint(i);
            if (!p) continue;
            const Vector3 e = BlockPositionOf(p->entryBlock);
            // Distance in whole blocks along both axes, each cut down separately: 7.5 units with a
            // block size of 2 count as 3.
            const int32_t d = static_cast<int32_t>(std::fabs(e.x - here.x) / size) +
                              static_cast<int32_t>(std::fabs(e.z - here.z) / size);
            if (d <= best) {
                best = d;
                spawnPoint = p;
            }
        }
        return;
    }
    const int32_t entry = spawnPoint->entryBlock;
    const bool onGrid = currentBlock >= 0;
    if (onGrid) {
        if (!hasPath) {
            if (!game->pathSearchRan && (Moved() || currentBlock == entry))
                FindPath(currentBlock, entry);
        } else if (currentBlock == entry && moveState != kFrozen) {
            // On the entry block the shopper turns to the route's last point, where the backward
            // route begins. Without a usable route it turns to the middle of the way out, the
            // entry block's own position.
            if (spawnPoint->route && spawnPoint->route->GetPointCount() > 0) {
                const Vector3 last =
                    spawnPoint->route->GetPoints()[spawnPoint->route->GetPointCount() - 1];
                FacePoint(last.x, last.z);
            } else {
                const Vector3 e = BlockPositionOf(entry);
                FacePoint(e.x, e.z);
            }
            moveState = kWalkIn;
        }
        Path* route = spawnPoint->route;
        if (route && !routeFinished && route->GetPointCount() > 0) {
            const Vector3 last = route->GetPoints()[route->GetPointCount() - 1];
            // The route starts within 0.4 of its last point. After that routeBegun keeps it going,
            // because the shopper moves away from that point and the distance test would stop it.
            if (routeBegun || IsNearPoint(last.x, last.z, 0.4f)) {
                if (playingAnimation && playingAnimation == variationAnimation) return;
                moveState = kFrozen;
                routeBackward = 1;
                if (!FollowRoute(game->timeScale * game->frameTime, route)) {
                    routeBegun = 1;
                    return;
                }
                Vector3 at = Position();
                at.y = 0.0f;
                MoveTo(at);
                routeFinished = 1;
                moveState = kWalkIn;
                return;
            }
        }
        const Vector3 e = BlockPositionOf(entry);
        // Near the entry block the shopper keeps walking and returns early, so removal isn't
        // tested until it has moved on.
        if (IsNearPoint(e.x, e.z, 0.75f)) {
            FacePoint(e.x, e.z);
            moveState = kWalkIn;
            return;
        }
    }
    // The normal end of a visit, reached off the grid or away from the entry block: within 0.6 of
    // the spawn point the shopper is marked for removal.
    if (IsNearPoint(spawnPoint->position.x, spawnPoint->position.z, 0.6f)) removeFlag = 1;
}
