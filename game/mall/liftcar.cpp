/*
 * Drives the cars of lift shafts and builds the shaft copies they serve. MallMap::PlaceShaft
 * copies one shaft piece onto the storeys that accept it, gives the car a stop for each copy and
 * starts it; MallMap::UpdateLiftCars then updates the cars. LiftCar::Update is a small state
 * machine over waitTime and nextStop: wait, ride in steps, arrive, and choose again when the stops
 * run out. The car owns its stop list, but the stops merely point at the shaft copies whose doors
 * they work. Start comes after the last AddStop, because it turns an index into a stop.
 */
#include "game/mall/liftcar.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/framework/strings.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/tool/anim/anim.h"
#include "game/mall/vorngame.h"

namespace {
constexpr float kArrival = 0.1f;
// Caps both the distance ridden in one frame and the time one frame takes off a wait: a frame of
// length 5 moves the car at most 1 and shortens a wait of 10 only to 9.
constexpr float kMaxStep = 1.0f;
constexpr Vector3 kUp{0, 1, 0};

// Sets the door animation on the shaft's player and switches it on.
void PlayDoor(MallObject* shaft, Animation* animation) {
    if (!shaft || !animation) return;
    // The door animations stay the shaft's own: the model never frees them.
    if (shaft->currentAnimation && !shaft->animationsShared && shaft->currentAnimation != animation)
        AnimationDestroy(shaft->currentAnimation);
    shaft->currentAnimation = animation;
    // With the flag set, the next call skips the destroy above, so the open and close animations
    // survive being swapped at every stop.
    shaft->animationsShared = 1;
    if (shaft->hierarchy && shaft->hierarchy->player)
        AnimPlayerSetAnimation(shaft->hierarchy->player, animation);
    shaft->animationEnabled = 1;
}
} // namespace

void LiftCarModelFor(const char* shaftFile, char* out, size_t outSize) {
    int32_t number = 1;
    for (const char* p = shaftFile; p && *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            // atoi stops at the first character that is no digit, so "shaft2.dff" gives 2. A null
            // name or one without digits keeps the 1.
            number = std::atoi(p);
            break;
        }
    }
    ReplaceDigitRuns(out, outSize, LiftCar::kModelFile, static_cast<signed char>(number));
}

LiftCar::LiftCar(VornGame* game_, const char* modelFile, Vector3* position_)
    : MallObject(game_, modelFile, nullptr, nullptr, position_, 0) {
    LiftCar::Init();
    CreateStopList();
}

LiftCar::~LiftCar() { LiftCar::Destroy(); }

// Drops the stops pointer without freeing it, so a car that already has stops needs Destroy first.
void LiftCar::Init() {
    stops = nullptr;
    nextStop = currentStop = nullptr;
    waitTime = 0.0f;
    mode = StopAtEnd;
    stepVector = {};
    speed = 0.0f;
    backwards = running = doorOpen = 0;
}

void LiftCar::CreateStopList() {
    if (!stops) stops = new ObjectList;
}

LiftStop* LiftCar::AddStop(const Vector3* at, float wait, MallObject* shaft) {
    CreateStopList();
    auto* stop = new LiftStop;
    if (at) stop->position = *at;
    stop->wait = wait;
    stop->object = shaft;
    stops->Insert(stop);
    return stop;
}

LiftStop* LiftCar::StopAt(int32_t n) const {
    if (n < 0 || !stops) return nullptr;
    ListedObject* o = stops->head;
    while (o && n-- > 0) o = o->next;
    return static_cast<LiftStop*>(o);
}

void LiftCar::Start(float speed_, int32_t mode_, uint16_t startIndex) {
    speed = speed_;
    mode = mode_;
    // The next ride heads for this stop; a car already standing there arrives at once and opens
    // the door. An index past the end gives null, and Update then goes to the choice by mode.
    nextStop = currentStop = StopAt(startIndex);
    running = 1;
}

void LiftCar::Destroy() {
    nextStop = currentStop = nullptr;
    if (!stops) return;
    DeleteObjectList(stops);
    stops = nullptr;
}

void LiftCar::Translate(const Vector3* offset, int32_t combine) {
    if (clump || !offset) {
        MallObject::Translate(offset, combine);
        return;
    }
    // Combine 0 replaces the stored position; any other value adds to it, as the steps from Update
    // need.
    if (combine == 0) position = *offset;
    else position = {position.x + offset->x, position.y + offset->y, position.z + offset->z};
}

void LiftCar::UpdateVisibility() {
    const MallMap* map = game ? game->map : nullptr;
    const MallFloor* view = map ? map->viewFloor : nullptr;
    if (!view) return;
    const float y = GetPosition()->y;
    const float low = static_cast<float>(view->storeyNumber) * kStoreyHeight;
    const float high = static_cast<float>(view->storeyNumber + 1) * kStoreyHeight;
    const bool renderFloors = game->settings && game->settings->renderFloors;
    // With storey 1 in view the band runs from one storey height up to, but not including, two.
    // renderFloors drops the lower bound, so a car further down shows as well.
    const bool show = y < high && (renderFloors || y >= low);
    if (!show && inWorld) RemoveFromWorld();
    else if (show && !inWorld) AddToWorld();
}

void LiftCar::Update() {
    if (!game) return;
    UpdateVisibility();
    const float elapsed = game->timeScale * game->frameTime;
    // Waiting takes the whole frame: the frame that ends a wait returns too, and the ride starts
    // with the next one. A car that is not running also comes this way, so it never moves.
    if (!running || waitTime > 0.0f) {
        waitTime -= std::min(elapsed, kMaxStep);
        // The door closes once a wait, at its end.
        if (waitTime <= 0.0f && doorOpen) {
            doorOpen = 0;
            if (currentStop)
                PlayDoor(currentStop->object,
                         currentStop->object ? currentStop->object->closeAnimation : nullptr);
        }
        return;
    }
    if (nextStop) {
        const Vector3 at = *GetPosition();
        const Vector3 d{nextStop->position.x - at.x, nextStop->position.y - at.y,
                        nextStop->position.z - at.z};
        if (std::fabs(d.x) <= kArrival && std::fabs(d.y) <= kArrival &&
            std::fabs(d.z) <= kArrival) {
            currentStop = nextStop;
            // Adds the exact rest of the way, so the car stands on the stop and small errors do
            // not pile up from ride to ride.
            Translate(&d, 2);
            PlayDoor(currentStop->object,
                     currentStop->object ? currentStop->object->openAnimation : nullptr);
            doorOpen = 1;
            waitTime = currentStop->wait;
            // Backwards means towards the head, which in a shaft is upwards. Past either end this
            // is null, and the switch below chooses once the wait is over.
            nextStop = static_cast<LiftStop*>(backwards ? currentStop->prev : currentStop->next);
            return;
        }
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Never past the stop: a longer step would jump the arrival window.
        const float step = std::min({elapsed * speed, kMaxStep, length});
        // For d = (0, 3, 0), speed 1 and elapsed 0.5 the step is 0.5 and the scale 1/6, so the car
        // rises by 0.5.
        const float scale = length > 0.0f ? step / length : 0.0f;
        stepVector = {d.x * scale, d.y * scale, d.z * scale};
        Translate(&stepVector, 2);
        return;
    }
    switch (mode) {
    case Loop:
        nextStop =
            static_cast<LiftStop*>(stops ? (backwards ? stops->tail : stops->head) : nullptr);
        break;
    case PingPong:
        // The car turns first and then skips the end stop it stands at: of three stops, a car at
        // the tail heads for the middle one. A lone stop is chosen again, so its door keeps
        // opening and closing.
        backwards = !backwards;
        if (!stops || !stops->head) break;
        if (backwards) {
            nextStop = static_cast<LiftStop*>(stops->tail->prev ? stops->tail->prev : stops->tail);
        } else {
            nextStop = static_cast<LiftStop*>(stops->head->next ? stops->head->next : stops->head);
        }
        break;
    case StopAtEnd:
        running = 0;
        break;
    default:
        break;
    }
}

LiftCar* MallMap::PlaceShaft(MallObject* piece, int32_t origin, int32_t damageState) {
    if (!piece || storeys.count < 2) return nullptr;
    MallFloor* const view = viewFloor;
    Vector3* pieceAt = piece->GetPosition();
    const float pieceY = pieceAt->y;
    char carFile[256];
    LiftCarModelFor(piece->name, carFile, sizeof carFile);
    Vector3 at = *pieceAt;
    auto* car = new LiftCar(game, carFile, &at);
    car->Rotate(&kUp, piece->rotation[1], 0);
    car->Translate(&at, 2);
    Material* noFloor = FirstMaterial(FindBlockType(game, "floor_no.dff"));
    // From the ground storey (the list's tail) upwards, each storey in turn
    // the working storey.
    for (ListedObject* o = storeys.tail; o; o = o->prev) {
        auto* storey = static_cast<MallFloor*>(o);
        viewFloor = storey;
        // The copy is made from the piece, so the piece itself is moved to the storey's height
        // first; pieceY puts it back after the loop.
        pieceAt->y = static_cast<float>(storey->storeyNumber) * kStoreyHeight;
        auto* copy = new MallObject(piece);
        if (!copy->Place(piece, origin)) {
            // A storey whose grid refuses the shaft gets no stop; without the
            // ground storey's there is no lift.
            delete copy;
            if (storey == storeys.tail) break;
            continue;
        }
        storey->objects.Insert(copy);
        if (storey->storeyNumber != 0) {
            // The shaft cuts through the floor.
            Material* own = copy->floorMaterial;
            copy->floorMaterial = noFloor;
            copy->ApplyFootprint(nullptr, 1, &storey->blocks, nullptr, storey);
            copy->floorMaterial = own;
        }
        copy->liftCar = car;
        car->AddStop(copy->GetPosition(), 10.0f, copy);
        if (view && storey->storeyNumber > view->storeyNumber) copy->RemoveFromWorld();
        // A saved state is the whole shaft's: every storey's copy breaks as
        // the ground one does (shafts break on the ground storey only).
        if (damageState == 1) copy->StartDamage(0);
        else if (damageState == 2) copy->StartFire(0);
    }
    viewFloor = view;
    pieceAt->y = pieceY;
    // The list is empty only when the ground storey refused its copy, since the loop breaks there
    // before adding a stop.
    if (!car->stops || car->stops->count == 0) {
        delete car;
        return nullptr;
    }
    liftCars.Insert(car);
    car->AddToWorld();
    // Stops go in at the head from the ground up, so the last index is the ground stop: 2 of
    // three. The first door opens there, and since nothing follows the tail, PingPong then sends
    // the car up.
    car->Start(1.0f, PingPong, static_cast<uint16_t>(car->stops->count - 1));
    return car;
}

void MallMap::UpdateLiftCars() {
    for (ListedObject* o = liftCars.head; o; o = o->next) static_cast<LiftCar*>(o)->Update();
}
