// The moving car of a lift shaft: one stop per storey, the newest stop at
// the head of the list. This holds the stop list; the ride builds on it.
#pragma once

#include <cstdint>

#include "game/mall/mallobject.h"

class LiftStop : public ListedObject {
public:
    Vector3 position{};
    float wait = 0.0f;
    MallObject* object = nullptr; // the shaft copy on that storey
};

class LiftCar : public MallObject {
public:
    explicit LiftCar(VornGame* game);
    ~LiftCar() override;

    // A stop at the head of the list.
    void AddStop(const Vector3* position, float wait, MallObject* shaft);
    // The n-th stop from the head, null past the end.
    LiftStop* StopAt(int32_t n) const;

    ObjectList* stops = nullptr; // owned
};
