// The 2D toolkit's graphics state: the device camera, the stack of 2D
// matrices, the layer depth, and the transforms from 2D coordinates (origin at
// the device's lower left, y up, one unit the shorter side of the view) to the
// camera and the world. One device at a time, module-wide.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

struct Path2D;

constexpr int32_t GSTATE2D_STACK_DEPTH = 32;
constexpr int32_t GSTATE2D_INDEX_COUNT = 256;

// Opens every toolkit module, then sets the camera as GState2DSetCamera does.
void Toolkit2DOpen(Camera* camera);
// Gives back everything the toolkit made and restores the device camera's
// end-update hook; the toolkit may then be opened again (engine shut-down, tests).
void Toolkit2DClose();
bool Toolkit2DIsOpen();

int32_t GState2DOpen();
int32_t GState2DSetCamera(Camera* camera);
Camera* GState2DGetCamera();
Camera* GState2DCameraEndUpdate(Camera* camera);
int32_t GState2DSetLayerDepth(float depth);
float GState2DGetLayerDepth();
int32_t GState2DSetIdentity();
int32_t GState2DPushMatrix();
int32_t GState2DPopMatrix();
int32_t GState2DGetStackDepth();
int32_t GState2DScale(float sx, float sy);
int32_t GState2DTranslate(float x, float y);
// The current level of the matrix stack.
Matrix* GState2DGetMatrix();
// 2D to world; the shared result buffer, valid until the next call.
const Matrix* GState2DGetTransform();
// 2D to camera space, and its inverse (brought up to date).
const Matrix* GState2DGetCameraTransform();
const Matrix* GState2DGetInverseCameraTransform();
int32_t GState2DGetPixelMapping(Vector2* xStep, Vector2* yStep, Vector2* origin);
int32_t GState2DGetDevicePath(Path2D* path);
// Squared flattening tolerance in 2D units.
float GState2DGetFlattenTolerance();
int32_t GState2DGetSubdivisionLimit();
// Entry i holds i: the index list of every strip fill and stroke draw.
const uint16_t* GState2DGetIndexTable();
