// The moving car of a lift shaft: one stop per storey (the newest stop at the
// head of the list), riding between them, waiting at each while the shaft's
// door on that storey opens and closes.
#pragma once

#include <cstdint>

#include "game/mall/mallobject.h"

class LiftStop : public ListedObject {
public:
    Vector3 position{};
    float wait = 0.0f;
    MallObject* object = nullptr; // the shaft copy on that storey
};

enum LiftCarMode : int32_t { StopAtEnd = 0, Loop = 1, PingPong = 2 };

class LiftCar : public MallObject {
public:
    // The car model of "lift1.dff" numbered like a shaft model.
    static constexpr const char* kModelFile = "./data/models/objects/stairs/lift1.dff";

    // A car from its model file (none: no model) at a position.
    explicit LiftCar(VornGame* game, const char* modelFile = nullptr, Vector3* position = nullptr);
    ~LiftCar() override;

    void Init() override;
    void CreateStopList();
    // A stop at the head of the list.
    LiftStop* AddStop(const Vector3* position, float wait, MallObject* shaft);
    // The n-th stop from the head, null past the end.
    LiftStop* StopAt(int32_t n) const;
    void Start(float speed, int32_t mode, uint16_t startIndex);
    // Once a frame: visibility by the storey in view, waiting, riding.
    void Update() override;
    void Destroy() override;
    // Without a model the stored position moves.
    void Translate(const Vector3* offset, int32_t combine) override;

    ObjectList* stops = nullptr; // owned
    LiftStop* nextStop = nullptr;
    LiftStop* currentStop = nullptr;
    float waitTime = 0.0f;
    int32_t mode = StopAtEnd;
    Vector3 stepVector{};
    float speed = 0.0f;
    int32_t backwards = 0;
    int32_t running = 0;
    // Set while the door of the current stop is still to close.
    int32_t doorOpen = 0;

private:
    void UpdateVisibility();
};

// The car model for a shaft model: the first number of the shaft's file
// name in place of the car model's.
void LiftCarModelFor(const char* shaftFile, char* out, size_t outSize);
