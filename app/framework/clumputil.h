// Clump-level services: the owner plugin (kept with the engine's plugins),
// deep cloning through a memory stream, loading clumps and texture
// dictionaries, file tests, the texture path of a model, the per-atomic
// "T" tag and the camera's closest-triangle collision callback.
#pragma once

#include <cstdint>

#include "engine/plugin/clumpowner/clumpowner.h"
#include "engine/src/plcore/vector.h"

struct Atomic;
struct Clump;
struct CollisionTriangle;
struct Intersection;
struct TexDictionary;
struct WorldSector;

// A copy with its own geometry, made by writing and reading the clump; the
// copy keeps the source's owner.
Clump* CloneClumpViaStream(Clump* clump);
Clump* LoadClumpFile(const char* file);
bool LoadTexDictionaryFromFile(const char* file, TexDictionary** out);

int32_t FileExistsA(const char* path);
int32_t FileExistsW(const char16_t* path);

// Image path := the model's folder + "/textures/".
int32_t SetTexturePathFromModel(const char* modelFile);

int32_t GetAtomicTag(const Atomic* atomic);
int32_t SetAtomicTag(Atomic* atomic, int32_t value);

// Moves `point` to the closest point of the triangle; returns the squared
// distance it moved. `planeNormal` is the triangle's unit normal.
float ClosestPointOnTriangle(const Vector3* v0, const Vector3* v1, const Vector3* v2,
                             const Vector3* planeNormal, Vector3* point);

// What the camera's collision query keeps: the nearest triangle so far.
struct CameraCollisionRecord {
    Vector3 closest{};
    float bestDistanceSquared = 0.0f;
    int32_t materialIndex = -1;
    int32_t reserved = 0;
    Vector3 normal{};
    Vector3 direction{};
    float directionDotNormal = 0.0f;
};

Intersection* CameraCollisionCallback(Intersection* sphere, WorldSector* sector,
                                      CollisionTriangle* triangle, float distance, void* record);
