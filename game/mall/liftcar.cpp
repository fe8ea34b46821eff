#include "game/mall/liftcar.h"

LiftCar::LiftCar(VornGame* game_) : MallObject(game_, nullptr, 1), stops(new ObjectList) {}

LiftCar::~LiftCar() {
    while (ListedObject* o = stops->head) {
        stops->Remove(o);
        delete o;
    }
    delete stops;
    stops = nullptr;
}

void LiftCar::AddStop(const Vector3* at, float wait, MallObject* shaft) {
    auto* stop = new LiftStop;
    if (at) stop->position = *at;
    stop->wait = wait;
    stop->object = shaft;
    stops->Insert(stop);
}

LiftStop* LiftCar::StopAt(int32_t n) const {
    if (n < 0) return nullptr;
    ListedObject* o = stops->head;
    while (o && n-- > 0) o = o->next;
    return static_cast<LiftStop*>(o);
}
