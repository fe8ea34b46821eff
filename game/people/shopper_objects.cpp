// State 6: climbing stairs, riding a lift car, using an amenity.
#include <algorithm>
#include <cstring>

#include "app/framework/random.h"
#include "app/framework/storey.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "game/mall/liftcar.h"
#include "game/mall/mallblock.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/people/shopper.h"
#include "game/people/storeygrid.h"

namespace {

constexpr int32_t kStairsKind = 16;
constexpr uint32_t kCashPoint = 6140;
constexpr uint32_t kShaft = 5002;
// The same bit is cleared on the shadow atomic for a climb and handed to SetShadowMode when the
// climb ends.
constexpr int8_t kRenderFlag = 4;

uint32_t TypeOf(const MallObject* o) { return static_cast<uint32_t>(o->cell.flags); }

// String k of the frame's first string array, null without one.
const char* FrameString(Atomic* atomic, int32_t k) {
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    if (!frame) return nullptr;
    for (int32_t i = 0; i < UserDataFrameCountArrays(frame) + 8; ++i) {
        // Arrays without data are skipped, and the first one with data decides the outcome: if it
        // holds no strings or has too few elements, the answer is null and later arrays are not
        // tried.
        UserDataArray* array = UserDataFrameGetArray(frame, i);
        if (!array) return nullptr;
        if (!array->data) continue;
        if (UserDataArrayGetFormat(array) != USERDATA_STRING) return nullptr;
        if (k >= array->elementCount) return nullptr;
        return reinterpret_cast<const char*>(UserDataArrayGetElement(array, k));
    }
    return nullptr;
}

} // namespace

// Called for each atomic of a clump; returning the atomic continues the walk and returning null
// stops it. Only atomics whose first string contains "trigger" are counted, from 0, so wanted = 2
// finds the third. The second string supplies the animation number.
Atomic* Shopper::FindTriggerCallback(Atomic* atomic, void* data) {
    auto* search = static_cast<TriggerSearch*>(data);
    const char* first = FrameString(atomic, 0);
    if (!first || !std::strstr(first, "trigger")) return atomic;
    if (search->count++ != search->wanted) return atomic;
    search->found = atomic;
    search->animationId = LeadingNumber(FrameString(atomic, 1));
    return nullptr;
}

// With storey 2 in view, shoppers on 0 to 2 are in the world and those on 3 are not; with
// renderFloors off, just those on 2 are. The inWorld test makes repeated calls harmless. It reads
// the storey member, which ClimbStairs relies on.
void Shopper::FollowStoreyVisibility() {
    MallMap* map = game ? game->map : nullptr;
    if (!map || !storey) return;
    const MallFloor* view = map->viewFloor;
    const bool renderFloors = !game->settings || game->settings->renderFloors;
    const bool show =
        storey == view || (renderFloors && view && storey->storeyNumber < view->storeyNumber);
    if (show && !inWorld) AddToWorld();
    else if (!show && inWorld) RemoveFromWorld();
}

// The climb and the lift call this on every step, so it must do nothing unless this shopper is the
// selected one. Otherwise the camera would be reset while following somebody else.
void Shopper::EndSelection() {
    if (!game) return;
    const bool selected =
        game->selectedShopper == this ||
        (game->selectedCelebrity && dynamic_cast<Shopper*>(game->selectedCelebrity) == this);
    if (!selected) return;
    if (game->selectedShopper == this) game->selectedShopper = nullptr;
    else game->selectedCelebrity = nullptr;
    game->cameraFollow = 0;
    if (game->cameraControl) game->cameraControl->RestoreView();
}

// Advances the use by one step and returns 1 when it has ended, 0 while it must be called again.
// The type number picks the handler.
int32_t Shopper::UseObject() {
    if (!targetObject) {
        // The object is gone: nothing of its place is kept.
        personFlag = 0;
        placeIndex = 0;
        useTimer = 0.0f;
        return 1;
    }
    const uint32_t type = TypeOf(targetObject);
    if (type == kShaft) return RideLift();
    if ((type >= 4000 && type <= 4001) || (type >= 5000 && type <= 5001)) return ClimbStairs();
    return UseAmenity();
}

void Shopper::SetHeight(float y) {
    Vector3 at = Position();
    at.y = y;
    MoveTo(at);
}

// One step of a climb. climbUp must be set beforehand: going up ends at the exit block, going down
// at the door block. climbSwitched records that the storey has been changed, so this happens once
// per climb, and it is cleared at the end for the next one.
int32_t Shopper::ClimbStairs() {
    MallMap* map = game->map;
    EndSelection();
    if (shadowAtomic) ClearAtomicFlags(kRenderFlag, shadowAtomic);
    MallObject* stairs = targetObject;
    float heading = stairs->rotation[1];
    if (climbUp) {
        heading += 180.0f;
        // Climbing up faces against the object's own heading: 270 becomes 450 and wraps to 90.
        if (heading >= 360.0f) heading -= 360.0f;
    }
    FaceHeading(heading);
    moveState = kWalkIn;
    const float halfSpeed = Speed() * 0.5f;
    const int32_t first = stairs->doorBlock, second = stairs->exitBlock;
    const int32_t end = climbUp ? second : first;
    MallFloor* above = map ? map->StoreyAbove(storey) : nullptr;
    MallFloor* below = map ? map->StoreyBelow(storey) : nullptr;
    const int32_t number = storey ? storey->storeyNumber : 0;
    const bool named = stairs->name && std::strstr(stairs->name, "stairs");
    // Height changes gradually just between the two end blocks, and just for objects with "stairs"
    // in their name. Others get their height and storey in one go at the end block below.
    if (currentBlock != first && currentBlock != second && !climbSwitched && named) {
        const float step = game->timeScale * game->frameTime * halfSpeed;
        float y = Position().y;
        // Without movement in this frame the height stays too, so a blocked shopper does not rise
        // on the spot.
        if (climbUp && above && movedThisFrame) {
            y += step;
            const uint32_t type = TypeOf(stairs);
            // For these two types the clip is put back to its start on every step, so the figure
            // is carried without walking.
            if ((type == 4000 || type == 5000) && hierarchy && hierarchy->player)
                AnimPlayerSetTime(hierarchy->player, 0.0f);
            const float top = StoreyHeightOf(number + 1);
            if (y >= top) {
                SetHeight(top);
                ChangeStorey(above);
                FollowStoreyVisibility();
                climbSwitched = 1;
            } else {
                SetHeight(y);
            }
        } else if (!climbUp && below && movedThisFrame) {
            y -= step;
            const uint32_t type = TypeOf(stairs);
            if ((type == 4000 || type == 5000) && hierarchy && hierarchy->player)
                AnimPlayerSetTime(hierarchy->player, 0.0f);
            if (y <= StoreyHeightOf(number)) {
                // Visibility has to be judged as if the shopper were already on the storey below,
                // before it arrives there. The member is swapped for that call and put back,
                // because the real change must wait until the lower floor height is reached.
                MallFloor* keep = storey;
                storey = below;
                FollowStoreyVisibility();
                storey = keep;
            }
            const float bottom = StoreyHeightOf(number - 1);
            if (y <= bottom) {
                SetHeight(bottom);
                ChangeStorey(below);
                climbSwitched = 1;
            } else {
                SetHeight(y);
            }
        }
    }
    // Reaching the end block without a storey change snaps the height to the target floor. The
    // flag is set even when no such storey exists, so that the finish below can still be reached.
    if (currentBlock == end && !climbSwitched) {
        MallFloor* to = climbUp ? above : below;
        if (to) {
            SetHeight(StoreyHeightOf(to->storeyNumber));
            ChangeStorey(to);
            if (climbUp) FollowStoreyVisibility();
        }
        climbSwitched = 1;
    }
    // Looked up after any storey change above, so this is the block on the new storey.
    MallBlock* here = storey ? storey->blocks.BlockAt(currentBlock) : nullptr;
    // Undoes what the climb set up and forgets the shops and objects of the storey left behind. In
    // particular, FindShop would otherwise start from a shop on another storey.
    auto finish = [&] {
        moveState = kWander;
        climbSwitched = 0;
        targetObject = nullptr;
        targetShop = nullptr;
        lastShop = nullptr;
        animationEnabled = 1;
        shadowAtomic = FindAtomicByName("shadow");
        SetShadowMode(game->settings && game->settings->shadows ? kRenderFlag : 0);
        return 1;
    };
    if (climbSwitched && here && here->cell.cellKind == 0) {
        if (currentBlock == end) {
            const Vector3 e = BlockPositionOf(end);
            FacePoint(e.x, e.z);
        }
        if (IsNearBlock(end, 0.8f)) return finish();
    }
    // The shopper has strayed off the stairs onto a block that is neither end. Its storey is then
    // taken from its actual height, and if no floor has that number it is marked for removal. The
    // climb ends either way.
    if (here && here->cell.cellKind != kStairsKind && currentBlock != first &&
        currentBlock != second) {
        const int32_t n = StoreyFromHeight(Position().y);
        MallFloor* to = map ? map->FindFloor(n) : nullptr;
        if (to) {
            ChangeStorey(to);
            SetHeight(StoreyHeightOf(n));
        } else {
            removeFlag = 1;
        }
        return finish();
    }
    return 0;
}

// Runs in phases kept in liftRide: 0 waits, 1 walks into the car, 2 rides, 3 walks out. The first
// call creates that record and every later exit goes through done, which frees it; leaving by
// another path would keep an old ride alive.
int32_t Shopper::RideLift() {
    EndSelection();
    MallMap* map = game->map;
    const int32_t storeys = map ? map->storeys.count : 1;
    const float dt = game->timeScale * game->frameTime;
    auto* car = static_cast<LiftCar*>(targetObject->liftCar);
    if (!liftRide) {
        // One storey: nowhere to ride to.
        if (storeys < 2 || !car) {
            Penalty();
            targetObject = nullptr;
            targetShop = nullptr;
            lastShop = nullptr;
            return 1;
        }
        liftRide = new LiftRide;
        const int32_t number = storey ? storey->storeyNumber : 0;
        // From an upper storey the ride goes to 0. From storey 0 it goes to a random upper one:
        // with 4 storeys, draw % 3 + 1 gives 1 to 3. The check for fewer than two storeys keeps
        // that modulo from being zero.
        liftRide->destination =
            static_cast<uint8_t>(number >= 1 ? 0 : GameRandom() % (storeys - 1) + 1);
        liftRide->phase = 0;
        liftRide->car = car;
        useTimer = dt;
        return 0;
    }
    car = liftRide->car;
    auto done = [&] {
        useTimer = 0.0f;
        FreeLiftRide();
        targetObject = nullptr;
        targetShop = nullptr;
        lastShop = nullptr;
        return 1;
    };
    // The car must stand at a stop belonging to this shopper's own shaft object, not merely be
    // standing somewhere.
    const bool carHere = car->currentStop && car->currentStop->object == targetObject;
    switch (liftRide->phase) {
    case 0:
        moveState = kHold;
        PlayVariation();
        // Boarding starts with more than 4 left in waitTime and is given up below 1, so a shopper
        // sent back to waiting does not set off again for the same short remainder.
        if (carHere && car->waitTime > 4.0f) {
            liftRide->phase = 1;
            PlayMain();
        }
        useTimer += dt;
        // The limit grows with the number of storeys. useTimer is not reset when a boarding
        // attempt fails, so all waiting for this ride adds up.
        if (useTimer > kLiftWaitPerStorey * static_cast<float>(storeys)) {
            Penalty();
            return done();
        }
        return 0;
    case 1: {
        moveState = kWalkIn;
        PlayMain();
        const Vector3 carAt = *car->GetPosition();
        FacePoint(carAt.x, carAt.z);
        const Vector3 shaft = *targetObject->GetPosition();
        if (IsNearPoint(shaft.x, shaft.z, 0.5f)) {
            liftRide->phase = 2;
        } else if (carHere && car->waitTime < 1.0f) {
            // With the wait nearly over, a shopper already on the shaft's block is moved to the
            // block position and rides along; any other goes back to waiting.
            if (currentBlock == targetObject->cell.index) {
                const Vector3 a = BlockPositionOf(targetObject->cell.index);
                Vector3 at = Position();
                at.x = a.x;
                at.z = a.z;
                MoveTo(at);
                liftRide->phase = 2;
            } else {
                liftRide->phase = 0;
            }
        }
        return 0;
    }
    case 2: {
        moveState = kHold;
        PlayVariation();
        const float top = StoreyHeightOf(storeys - 1);
        // The shopper takes its height from the car, held between 0 and the top floor, so a car
        // beyond either end does not lift it out of the building.
        const float y = std::clamp(car->GetPosition()->y, 0.0f, top);
        SetHeight(y);
        const int32_t number = storey ? storey->storeyNumber : 0;
        // The storey moves by at most one per step, up on reaching the next floor height and down
        // on dropping below the current one.
        if (y >= StoreyHeightOf(number + 1)) {
            if (MallFloor* up = map->StoreyAbove(storey)) ChangeStorey(up);
        } else if (y < StoreyHeightOf(number)) {
            if (MallFloor* down = map->StoreyBelow(storey)) ChangeStorey(down);
        }
        FollowStoreyVisibility();
        // Storey numbers compared, not heights.
        if (car->currentStop &&
            StoreyFromHeight(car->currentStop->position.y) == liftRide->destination) {
            liftRide->phase = 3;
        }
        return 0;
    }
    default: {
        moveState = kWalkIn;
        PlayMain();
        const Vector3 a = BlockPositionOf(targetObject->doorBlock);
        FacePoint(a.x, a.z);
        if (IsNearPoint(a.x, a.z, 0.3f)) return done();
        return 0;
    }
    }
}

// The first call claims a free place and sets personFlag, later calls run the timer, and the last
// one releases the place and settles needs and money. Returning 1 without personFlag ever set
// means no usable place was found. targetObject is left as it is.
int32_t Shopper::UseAmenity() {
    MallObject* place = targetObject;
    const float dt = game->timeScale * game->frameTime;
    if (!personFlag) {
        useTimer = 0.0f;
        const int32_t places = place->triggerCount;
        if (places <= 0 || !place->triggers || !place->clump) return 1;
        const int32_t start = GameRandom() % places;
        for (int32_t i = 0; i < places; ++i) {
            // Each place is tried once from a random start: 4 places with start 3 give 3, 0, 1, 2.
            // It must be free, have a trigger in the model, and name an animation this shopper
            // owns.
            const int32_t k = (start + i) % places;
            if (place->triggers[k]) continue;
            TriggerSearch search;
            search.wanted = k;
            ClumpForAllAtomics(place->clump, FindTriggerCallback, &search);
            if (!search.found) continue;
            AnimationRecord* record = nullptr;
            for (ListedObject* n = animationList ? animationList->head : nullptr; n; n = n->next) {
                auto* r = static_cast<AnimationRecord*>(n);
                if (r->id == search.animationId && r->animation) {
                    record = r;
                    break;
                }
            }
            if (!record) continue;
            currentAnimation = record->animation;
            PlayMain();
            // From here on other shoppers skip this place. placeIndex is kept so that the same
            // entry can be released later.
            place->triggers[k] = this;
            placeIndex = static_cast<uint8_t>(k);
            personFlag = 1;
            Frame* frame = AtomicGetFrame(search.found);
            const Matrix* world = FrameGetWorldMatrix(frame);
            MoveTo(world->position);
            Vector3 axis{}, centre{};
            float degrees = 0.0f;
            MatrixQueryRotation(world, &axis, &degrees, &centre);
            // An angle about a downward axis is the opposite turn about the upward one: 90 degrees
            // becomes -90 and then 270, within the range from 0 to below 360.
            if (axis.y < 0.0f) degrees = -degrees;
            if (degrees >= 360.0f) degrees -= 360.0f;
            if (degrees < 0.0f) degrees += 360.0f;
            FaceHeading(degrees);
            moveState = kHold;
            return 0;
        }
        return 1;
    }
    if (useTimer < kAmenityTime) {
        useTimer += dt;
        return 0;
    }
    const Vector3 door = BlockPositionOf(place->doorBlock);
    MoveTo({door.x, StoreyHeightOf(storey ? storey->storeyNumber : 0), door.z});
    // The entry is cleared just if it still holds this shopper, so another one's claim is not
    // wiped out.
    if (place->triggers && placeIndex < place->triggerCount && place->triggers[placeIndex] == this)
        place->triggers[placeIndex] = nullptr;
    // currentAnimation was replaced by the place's own clip, so the usual set is selected again.
    SelectAnimations(currentAnimationId);
    moveState = kWander;
    personFlag = 0;
    useTimer = 0.0f;
    // The fee is capped by the cash at hand: a price of 1250 asks for 12, but a shopper with 8
    // pays 8.
    const uint16_t fee = static_cast<uint16_t>(std::min<int32_t>(place->price / 100, cash));
    if (TypeOf(place) == kCashPoint) {
        // Visiting this type costs no fee; it passes on a cash amount from wealth, 300 for a
        // wealth of 3.
        AdjustNeeds(0, 0, static_cast<uint16_t>(wealth * 100),
                    static_cast<int16_t>(leaveThreshold + 10), 0);
    } else if (place->name && std::strstr(place->name, "food")) {
        // The negative amounts match the present values so as to cancel them. A fee of 8 becomes
        // 65528 as an unsigned 16-bit number, which takes 8 away when added in 16 bits.
        AdjustNeeds(static_cast<int16_t>(-boredom), static_cast<int16_t>(-hunger),
                    static_cast<uint16_t>(-fee), static_cast<int16_t>(fee), 0);
    } else {
        AdjustNeeds(static_cast<int16_t>(-boredom), 0, static_cast<uint16_t>(-fee),
                    static_cast<int16_t>(fee), 0);
    }
    // Counted at the end of a completed use, so attempts that found no place do not add a visit.
    ++place->visitsTotal;
    ++place->visitsMonth;
    ++place->visitsYear;
    FaceHeading(place->rotation[1]);
    return 1;
}
