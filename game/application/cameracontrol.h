// Steering the game's view camera over the building: kept inside a box
// around the map and between 20 and 120 units above the storey in view,
// lifted, lowered and tilted within limits that depend on its height, turned
// to follow a selected person and brought back to the saved view.
#pragma once

#include <cstdint>

#include "app/framework/storey.h"
#include "engine/src/plcore/vector.h"

class VornGame;
struct Atomic;

// What the camera reads of the map in view: the world's lowest x and highest
// z (the map's corner), the grid in blocks, the block size and the storey
// index in view (0 the ground).
struct CameraMapView {
    float worldMinX = 0.0f, worldMaxZ = 0.0f;
    int32_t width = 0, depth = 0;
    float blockSize = 4.0f;
    int32_t storey = 0;
};
// Filled by the map code: false while there is no map (the camera then works
// on the ground storey and is not held to a box across the ground).
using CameraMapViewQuery = bool (*)(VornGame* game, CameraMapView* view);
extern CameraMapViewQuery g_cameraMapView;

// Height limits above the storey with index s.
inline float CameraBottom(int32_t storey) {
    return static_cast<float>(storey) * kStoreyHeight + 20.0f;
}
inline float CameraTop(int32_t storey) {
    return static_cast<float>(storey) * kStoreyHeight + 120.0f;
}

// To the nearest integer, halves away from zero.
void RoundToNearest(float* value);
// Clamps the position (null: the camera's own) into the box; 1 when it was
// inside, else 0 (ending a stepped move). The step callback of the moves.
int32_t ClampCameraPosition(Vector3* position);
int32_t ClampCameraStep(Vector3* position, void* data);
void RaiseCamera(Vector3* move);
void LowerCamera(Vector3* move);
// angle negative
void TiltCameraUp(float angle);
// angle positive
void TiltCameraDown(float angle);
// Follows the selected person; the view is saved once.
void FocusCameraOnSelection();
// Back to the saved view; nothing when none is saved. The follow flag is
// left to the caller.
void RestoreCameraView();
// Keeps the largest 2 x bounding radius - 0.2 of the atomics in *radius.
Atomic* MaxFocusRadiusCallback(Atomic* atomic, void* radius);
