// Cameras: the engine's view with its frustum, and bounding boxes.
#pragma once

#include <cstdint>

#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"

struct Raster;
struct Stream;

// A colour as four bytes.
struct RGBA {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
};

// CameraClear flags.
constexpr int32_t CAMERA_CLEAR_IMAGE = 0x1;
// Separate bits, so the flags can be combined in one clear.
constexpr int32_t CAMERA_CLEAR_Z = 0x2;
constexpr int32_t CAMERA_CLEAR_STENCIL = 0x4;

// Holds at least one point once initialised, so an empty box has no representation.
struct BoundingBox {
    Vector3 maximum;
    Vector3 minimum;
};

BoundingBox* BoundingBoxCalculate(BoundingBox* box, const Vector3* points, int32_t count);
BoundingBox* BoundingBoxInit(BoundingBox* box, const Vector3* point);
BoundingBox* BoundingBoxAddPoint(BoundingBox* box, const Vector3* point);

// Starts at 1, so a zeroed field is not a valid projection.
enum CameraProjection : int32_t {
    PROJECTION_PERSPECTIVE = 1,
    PROJECTION_PARALLEL = 2,
};

// Ordered by how much is inside; any non-zero result means the sphere was not rejected.
enum FrustumTestResult : int32_t {
    FRUSTUM_OUTSIDE = 0,
    FRUSTUM_BOUNDARY = 1,
    FRUSTUM_INSIDE = 2,
};

// Points p on the plane satisfy Dot(normal, p) == distance; larger values lie outside the frustum.
struct FrustumPlane {
    Vector3 normal;
    float distance;
    // 1 where the normal's component has a clear sign bit, otherwise 0.
    uint8_t closestX;
    uint8_t closestY;
    uint8_t closestZ;
    uint8_t pad;
};

struct Camera;
using CameraUpdateHook = Camera* (*)(Camera* camera);

// Plugin data follows this struct in the same block, so cameras must come from CameraCreate and
// cannot be copied by plain assignment.
struct Camera {
    FramedObjectHeader object;
    int32_t projection;
    CameraUpdateHook beginUpdate;
    CameraUpdateHook endUpdate;
    // Derived by CameraSync; direct changes are lost at the next sync.
    Matrix viewMatrix;
    Raster* colourRaster;
    Raster* depthRaster;
    Vector2 viewWindow;
    // Kept in step with viewWindow by CameraSetViewWindow.
    Vector2 recipViewWindow;
    Vector2 viewOffset;
    float nearPlane;
    float farPlane;
    float fogDistance;
    // Derived from the clip planes and projection by CameraUpdateZShift, together with zShift.
    float zScale;
    float zShift;
    // Far, near, then the sides at negative x, positive y, positive x and negative y in camera
    // space.
    FrustumPlane frustumPlanes[6];
    BoundingBox frustumBox;
    // World space, near corners first. From (+x, +y), each group of four goes through (-x, +y) and
    // (-x, -y) to (+x, -y).
    Vector3 frustumCorners[8];
};

Camera* CameraCreate();
int32_t CameraDestroy(Camera* camera);
Camera* CameraSetViewWindow(Camera* camera, const Vector2* window);
Camera* CameraSetViewOffset(Camera* camera, const Vector2* offset);
Camera* CameraSetNearClipPlane(Camera* camera, float distance);
Camera* CameraSetFarClipPlane(Camera* camera, float distance);
Camera* CameraSetProjection(Camera* camera, int32_t projection);
void CameraUpdateZShift(Camera* camera);
Camera* CameraBeginUpdate(Camera* camera);
Camera* CameraEndUpdate(Camera* camera);
Camera* CameraBeginUpdateDefault(Camera* camera);
Camera* CameraEndUpdateDefault(Camera* camera);
Camera* CameraClear(Camera* camera, const RGBA* colour, int32_t clearFlags);
Camera* CameraShowRaster(Camera* camera, void* deviceArgument, uint32_t flags);
Camera* CameraSync(Camera* camera);
// The frustum builders need an attached frame, which CameraSync checks before calling them.
void CameraBuildPerspectiveFrustum(Camera* camera);
void CameraBuildParallelFrustum(Camera* camera);
void CameraBuildParallelViewMatrix(Camera* camera);
int32_t CameraFrustumTestSphere(const Camera* camera, const Sphere* sphere);

inline void CameraSetFrame(Camera* camera, Frame* frame) { ObjectSetFrame(camera, frame); }
inline Frame* CameraGetFrame(const Camera* camera) { return ObjectGetFrame(camera); }

int32_t CameraRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopier copy);
int32_t CameraSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                 PluginStreamGetSize getSize);
int32_t CameraGetPluginOffset(uint32_t id);
PluginRegistry* CameraGetRegistry();

// The body length, without the camera chunk's own 12-byte header.
int32_t CameraStreamGetSize(const Camera* camera);
const Camera* CameraStreamWrite(const Camera* camera, Stream* stream);
Camera* CameraStreamRead(Stream* stream);

void* CameraModuleOpen(void* instance, int32_t offset, int32_t size);
void* CameraModuleClose(void* instance, int32_t offset, int32_t size);
