/*
 * Allocates cameras from a free list, turns their settings into a view matrix, depth mapping and
 * frustum, and reads and writes them as chunks. Setters store a value and mark the attached frame
 * dirty; CameraSync later rebuilds the view matrix, the eight corners, the six planes and the
 * bounding box from the frame's world matrix. The default begin-update makes the camera current
 * and syncs dirty frames before it calls the device. CameraModuleOpen must have run before a
 * camera is created, and frustum tests need an earlier sync.
 */
#include "engine/src/camera.h"

#include <cmath>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/raster.h"

namespace {
// Starts at the bare struct's size and grows with registered plugin data, so allocation and
// clearing must use this size rather than sizeof(Camera).
PluginRegistry s_cameraRegistry = PluginRegistryMake(static_cast<int32_t>(sizeof(Camera)));
FreeList s_cameraListRecord;
// Null while the module is closed; CameraModuleOpen and CameraModuleClose are its only writers.
FreeList* s_cameras = nullptr;

// Eight fields of four bytes each: two for the window, two for the offset, then near, far, fog and
// projection.
constexpr uint32_t kCameraStructSize = 32;

inline Vector3 Add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 Scale(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vector3 Neg(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
inline float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Needs a vector of non-zero length. BuildPlanes passes cross products of frustum edges, which
// vanish if the near and far planes coincide or a window side is zero.
inline Vector3 Normal(const Vector3& v) { return Scale(v, MathInvSqrt(Dot(v, v))); }

// A camera without a frame has nothing to mark, and CameraSync skips it as well.
void MarkFrame(Camera* c) {
    if (Frame* f = CameraGetFrame(c)) FrameMarkDirty(f);
}

// The sign bit is tested instead of comparing with zero because Neg produces -0: an at of (0, 0,
// 1) gives the flags 1, 1, 1, while its negation (-0, -0, -1) gives 0, 0, 0.
void SetPlane(FrustumPlane* p, const Vector3& normal, float distance) {
    p->normal = normal;
    p->distance = distance;
    // +0 counts as positive; -0 as negative.
    p->closestX = std::signbit(normal.x) ? 0 : 1;
    p->closestY = std::signbit(normal.y) ? 0 : 1;
    p->closestZ = std::signbit(normal.z) ? 0 : 1;
}

// The four side planes and the near and far planes from the corners.
void BuildPlanes(Camera* c, const Vector3& at, bool perspective) {
    // Corners 0 to 3 lie on the near plane and 4 to 7 on the far plane, in the same order around
    // the window. Every normal must point out of the frustum, as CameraFrustumTestSphere treats
    // positive distances as outside.
    const Vector3* k = c->frustumCorners;
    // Far plane first, then near. The at vector is used as it is, so it must have unit length for
    // distances to compare with a sphere's radius.
    SetPlane(&c->frustumPlanes[0], at, Dot(at, k[4]));
    SetPlane(&c->frustumPlanes[1], Neg(at), -Dot(at, k[0]));
    // The operand order sets the direction. With unit axes, depth d and half height h, (0, 0, -d)
    // x (0, -2h, 0) = (-2dh, 0, 0), which points away from the inside at corner 1, whose x is
    // negative.
    Vector3 n2 = Normal(Cross(Sub(k[1], k[5]), Sub(k[6], k[5])));
    SetPlane(&c->frustumPlanes[2], n2, Dot(n2, k[1]));
    Vector3 n3 = Normal(Cross(Sub(k[4], k[5]), Sub(k[1], k[5])));
    SetPlane(&c->frustumPlanes[3], n3, Dot(n3, k[1]));
    if (perspective) {
        Vector3 n4 = Normal(Cross(Sub(k[3], k[7]), Sub(k[4], k[7])));
        SetPlane(&c->frustumPlanes[4], n4, Dot(n4, k[3]));
        Vector3 n5 = Normal(Cross(Sub(k[6], k[7]), Sub(k[3], k[7])));
        SetPlane(&c->frustumPlanes[5], n5, Dot(n5, k[3]));
    } else {
        // Opposite sides are parallel here, so planes 2 and 3 are flipped and moved to pass
        // through corner 3.
        SetPlane(&c->frustumPlanes[4], Neg(n2), -Dot(n2, k[3]));
        SetPlane(&c->frustumPlanes[5], Neg(n3), -Dot(n3, k[3]));
    }
}

// Fills the view matrix by columns; bx and by are the at-vector weights.
void BuildViewMatrix(Camera* c, const Matrix& w, float ax, float bx, float ay, float by) {
    // The at weight adds a share of the depth to x and y. In perspective this carries the 0.5
    // screen centre through the later division by depth.
    const Vector3 col0 = Add(Scale(w.right, ax), Scale(w.at, bx));
    const Vector3 col1 = Add(Scale(w.up, ay), Scale(w.at, by));
    const Vector3 col2 = w.at;
    Matrix& v = c->viewMatrix;
    v.right = {col0.x, col1.x, col2.x};
    v.up = {col0.y, col1.y, col2.y};
    v.at = {col0.z, col1.z, col2.z};
    // Subtracting bx cancels the at weight at depth 1, so a point straight ahead at that depth
    // lands on x = 0.5 whatever the view offset.
    v.position = {0.5f - (Dot(w.position, col0) + bx), 0.5f - (Dot(w.position, col1) + by),
                  -Dot(w.position, col2)};
    MatrixUpdateFlags(&v, nullptr);
}

} // namespace

PluginRegistry* CameraGetRegistry() { return &s_cameraRegistry; }

void* CameraModuleOpen(void* instance, int32_t offset, int32_t) {
    // The block size is fixed here from the registry, so the camera plugins' sizes must already be
    // counted in it.
    s_cameras =
        FreeListCreate(static_cast<uint32_t>(s_cameraRegistry.size), 4, 4, 1, &s_cameraListRecord);
    if (!s_cameras) return nullptr;
    *reinterpret_cast<FreeList**>(static_cast<char*>(instance) + offset) = s_cameras;
    return instance;
}

// Accepts a list that was never created, so closing after a failed open does nothing.
void* CameraModuleClose(void* instance, int32_t, int32_t) {
    if (s_cameras) FreeListDestroy(s_cameras);
    s_cameras = nullptr;
    return instance;
}

// Returns null if no block is available or a plugin fails to initialise. The new camera has no
// frame and no rasters.
Camera* CameraCreate() {
    auto* c = static_cast<Camera*>(EngineFreeListAlloc(s_cameras));
    if (!c) return nullptr;
    // Clears the plugin data behind the struct too, before any plugin constructor sees it.
    std::memset(static_cast<void*>(c), 0, static_cast<size_t>(s_cameraRegistry.size));
    c->object.object.type = OBJECT_TYPE_CAMERA;
    LinkListInit(&c->object.inFrame);
    // The hook that recomputes the derived view data from the frame; setters depend on it, since
    // they only mark the frame dirty.
    c->object.sync = [](void* o) -> void* { return CameraSync(static_cast<Camera*>(o)); };
    c->beginUpdate = CameraBeginUpdateDefault;
    c->endUpdate = CameraEndUpdateDefault;
    c->viewWindow = {1.0f, 1.0f};
    c->recipViewWindow = {1.0f, 1.0f};
    c->viewOffset = {0.0f, 0.0f};
    c->nearPlane = 0.05f;
    c->farPlane = 10.0f;
    c->fogDistance = 5.0f;
    c->projection = PROJECTION_PERSPECTIVE;
    c->viewMatrix.flags = 0;
    CameraUpdateZShift(c);
    // Plugins are initialised last so that their constructors find a camera with valid defaults.
    if (!PluginRegistryInitObject(&s_cameraRegistry, c)) {
        EngineFreeListFree(s_cameras, c);
        return nullptr;
    }
    return c;
}

// Plugin destructors run first, while the camera still has its frame. The colour and depth rasters
// are not released here.
int32_t CameraDestroy(Camera* c) {
    PluginRegistryDeInitObject(&s_cameraRegistry, c);
    ObjectUnlinkFrame(c);
    EngineFreeListFree(s_cameras, c);
    return 1;
}

Camera* CameraSetViewWindow(Camera* c, const Vector2* window) {
    c->viewWindow = *window;
    // Both sides of the window must be non-zero. The reciprocal is stored because CameraSync
    // scales by it; a direct write to viewWindow would leave it stale.
    c->recipViewWindow = {1.0f / window->x, 1.0f / window->y};
    MarkFrame(c);
    return c;
}

Camera* CameraSetViewOffset(Camera* c, const Vector2* offset) {
    c->viewOffset = *offset;
    MarkFrame(c);
    return c;
}

// The depth mapping is recalculated at once, while the frustum waits for the next sync.
Camera* CameraSetNearClipPlane(Camera* c, float distance) {
    c->nearPlane = distance;
    CameraUpdateZShift(c);
    MarkFrame(c);
    return c;
}

Camera* CameraSetFarClipPlane(Camera* c, float distance) {
    c->farPlane = distance;
    CameraUpdateZShift(c);
    MarkFrame(c);
    return c;
}

// An unknown projection posts an error and leaves the camera unchanged.
Camera* CameraSetProjection(Camera* c, int32_t projection) {
    if (projection != PROJECTION_PERSPECTIVE && projection != PROJECTION_PARALLEL) {
        ErrorPost(ERR_ID_CORE,
                  ErrorCodeMake(ERR_INVALID_ARGUMENT, "Invalid projection type specified"));
        return nullptr;
    }
    c->projection = projection;
    CameraUpdateZShift(c);
    MarkFrame(c);
    return c;
}

// Solves z = zScale * v + zShift so that near maps to znp and far to zfp, where v is the depth in
// parallel projection and 1 / depth in perspective. Near and far must differ, and in perspective
// neither may be zero.
void CameraUpdateZShift(Camera* c) {
    const float zn = EngineGetNearScreenZ();
    const float zf = EngineGetFarScreenZ();
    // Pulls both ends in by a ten-thousandth of the range: a screen range of 0 to 1 becomes 0.0001
    // to 0.9999.
    const float m = (zf - zn) * 0.0001f;
    const float znp = zn + m;
    const float zfp = zf - m;
    float a, b;
    if (c->projection == PROJECTION_PARALLEL) {
        a = c->farPlane;
        b = c->nearPlane;
    } else {
        a = 1.0f / c->farPlane;
        b = 1.0f / c->nearPlane;
    }
    // For near 0.05, far 10 and a 0 to 1 range in perspective, a = 0.1 and b = 20, so zScale is
    // about -0.05024 and zShift about 1.00492; v = 20 then gives 0.0001 and v = 0.1 gives 0.9999.
    c->zScale = (zfp - znp) / (a - b);
    c->zShift = ((zfp + znp) - (a + b) * c->zScale) * 0.5f;
}

Camera* CameraBeginUpdate(Camera* c) { return c->beginUpdate(c); }
Camera* CameraEndUpdate(Camera* c) { return c->endUpdate(c); }

Camera* CameraBeginUpdateDefault(Camera* c) {
    // Set before the sync and the device call, so code run by either can find the camera being
    // updated.
    g_engine->currentCamera = c;
    FrameSyncDirty();
    StandardFunction fn = g_engine->standardFunctions.slots[STDFN_CAMERA_BEGIN_UPDATE];
    return (fn && fn(nullptr, c, 0)) ? c : nullptr;
}

// The current camera is cleared only after the device accepts the end; on failure it stays
// current.
Camera* CameraEndUpdateDefault(Camera* c) {
    StandardFunction fn = g_engine->standardFunctions.slots[STDFN_CAMERA_END_UPDATE];
    if (!fn || !fn(nullptr, c, 0)) return nullptr;
    g_engine->currentCamera = nullptr;
    return c;
}

// Returns null if the device has no clear function or reports failure. The const_cast is there
// because the slots share one signature with plain void pointers.
Camera* CameraClear(Camera* c, const RGBA* colour, int32_t clearFlags) {
    StandardFunction fn = g_engine->standardFunctions.slots[STDFN_CAMERA_CLEAR];
    return (fn && fn(c, const_cast<RGBA*>(colour), clearFlags)) ? c : nullptr;
}

Camera* CameraShowRaster(Camera* c, void* deviceArgument, uint32_t flags) {
    return RasterShowRaster(c->colourRaster, deviceArgument, flags) ? c : nullptr;
}

Camera* CameraSync(Camera* c) {
    Frame* frame = CameraGetFrame(c);
    // Without a frame there is no world matrix to build from, so the previous view data is kept.
    if (!frame) return c;
    const Matrix& w = *FrameGetWorldMatrix(frame);
    // Negative because the window's positive x is on the left of the screen: with a half width of
    // 2, ax = -0.25, so at depth 1 local x = 2 maps to 0 and x = -2 maps to 1.
    const float ax = -0.5f * c->recipViewWindow.x;
    const float ay = -0.5f * c->recipViewWindow.y;
    if (c->projection == PROJECTION_PARALLEL) {
        CameraBuildParallelViewMatrix(c);
        CameraBuildParallelFrustum(c);
    } else {
        // 0.5 is the screen centre, scaled by depth; the offset term shears the view to match the
        // eye shift in CameraBuildPerspectiveFrustum.
        const float bx = 0.5f - c->viewOffset.x * ax;
        const float by = 0.5f + c->viewOffset.y * ay;
        BuildViewMatrix(c, w, ax, bx, ay, by);
        CameraBuildPerspectiveFrustum(c);
    }
    BoundingBoxCalculate(&c->frustumBox, c->frustumCorners, 8);
    return c;
}

void CameraBuildParallelViewMatrix(Camera* c) {
    const Matrix& w = *FrameGetWorldMatrix(CameraGetFrame(c));
    const float ax = -0.5f * c->recipViewWindow.x;
    const float ay = -0.5f * c->recipViewWindow.y;
    // Has no 0.5 term, unlike perspective: nothing is divided by depth, so the constant 0.5 in the
    // matrix position is enough to centre the view.
    const float cx = -(c->viewOffset.x * ax);
    const float cy = c->viewOffset.y * ay;
    BuildViewMatrix(c, w, ax, cx, ay, cy);
}

void CameraBuildPerspectiveFrustum(Camera* c) {
    const Matrix& w = *FrameGetWorldMatrix(CameraGetFrame(c));
    const float wx = c->viewWindow.x, hy = c->viewWindow.y;
    // The offset moves the eye, and the directions below subtract it again, so the window at depth
    // 1 stays in place. With offset x = 1 and half width 1, the left edge is at -1 + 2z, which is
    // 1 at z = 1.
    const Vector3 o = Add(Scale(w.right, -c->viewOffset.x), Scale(w.up, c->viewOffset.y));
    const Vector3 eye = Add(w.position, o);
    const Vector3 d[4] = {
        Add(Add(w.at, Scale(w.right, wx)), Scale(w.up, hy)),
        Add(Sub(w.at, Scale(w.right, wx)), Scale(w.up, hy)),
        Sub(Sub(w.at, Scale(w.right, wx)), Scale(w.up, hy)),
        Sub(Add(w.at, Scale(w.right, wx)), Scale(w.up, hy)),
    };
    for (int i = 0; i < 4; ++i) {
        const Vector3 dir = Sub(d[i], o);
        c->frustumCorners[i] = Add(eye, Scale(dir, c->nearPlane));
        c->frustumCorners[i + 4] = Add(eye, Scale(dir, c->farPlane));
    }
    BuildPlanes(c, w.at, true);
}

void CameraBuildParallelFrustum(Camera* c) {
    const Matrix& w = *FrameGetWorldMatrix(CameraGetFrame(c));
    const float wx = c->viewWindow.x, hy = c->viewWindow.y;
    Vector3 local[8];
    for (int i = 0; i < 8; ++i) {
        const float z = i < 4 ? c->nearPlane : c->farPlane;
        // The offset slants the box and is zero at depth 1. With offset x = 0.5, the shift is
        // -0.475 at depth 0.05 and 4.5 at depth 10.
        const float sx = (1.0f - z) * (-c->viewOffset.x);
        const float sy = (1.0f - z) * c->viewOffset.y;
        const int k = i % 4; // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
        local[i].x = (k == 0 || k == 3) ? sx + wx : sx - wx;
        local[i].y = (k == 0 || k == 1) ? sy + hy : sy - hy;
        local[i].z = z;
    }
    Vector3TransformPoints(c->frustumCorners, local, 8, &w);
    BuildPlanes(c, w.at, false);
}

// Uses the planes of the last sync. INSIDE needs the sphere fully behind all six planes. A sphere
// just beyond an edge can still give BOUNDARY, since planes are tested one at a time.
int32_t CameraFrustumTestSphere(const Camera* c, const Sphere* s) {
    int32_t result = FRUSTUM_INSIDE;
    for (const FrustumPlane& p : c->frustumPlanes) {
        // With radius 2, a distance of 3 is outside, 1 crosses the plane and -3 is fully behind
        // it.
        const float d = Dot(p.normal, s->centre) - p.distance;
        if (d > s->radius) return FRUSTUM_OUTSIDE;
        if (d > -s->radius) result = FRUSTUM_BOUNDARY;
    }
    return result;
}

int32_t CameraRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                             PluginDestructor destructor, PluginCopier copy) {
    return PluginRegistryRegister(&s_cameraRegistry, size, id, constructor, destructor, copy);
}

int32_t CameraSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                 PluginStreamGetSize getSize) {
    return PluginRegistrySetStreamCallbacks(&s_cameraRegistry, id, read, write, getSize);
}

int32_t CameraGetPluginOffset(uint32_t id) {
    return PluginRegistryGetOffset(&s_cameraRegistry, id);
}

// Counts the headers of the struct and extension chunks but not the camera's own header, whose
// length field holds this value. An extension size of 0 gives 56.
int32_t CameraStreamGetSize(const Camera* c) {
    return 12 + static_cast<int32_t>(kCameraStructSize) + 12 +
           PluginRegistryGetExtensionSize(&s_cameraRegistry, c);
}

const Camera* CameraStreamWrite(const Camera* c, Stream* stream) {
    if (!StreamWriteChunkHeader(stream, CHUNK_CAMERA, static_cast<uint32_t>(CameraStreamGetSize(c)),
                                LIBRARY_VERSION, LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, kCameraStructSize, LIBRARY_VERSION,
                                LIBRARY_BUILD)) {
        return nullptr;
    }
    // Field offsets must match those in CameraStreamRead. Rasters, frame and derived values are
    // not part of the struct.
    uint8_t buf[kCameraStructSize];
    WriteF32LE(buf + 0, c->viewWindow.x);
    WriteF32LE(buf + 4, c->viewWindow.y);
    WriteF32LE(buf + 8, c->viewOffset.x);
    WriteF32LE(buf + 12, c->viewOffset.y);
    WriteF32LE(buf + 16, c->nearPlane);
    WriteF32LE(buf + 20, c->farPlane);
    WriteF32LE(buf + 24, c->fogDistance);
    WriteU32LE(buf + 28, static_cast<uint32_t>(c->projection));
    if (!StreamWrite(stream, buf, kCameraStructSize)) return nullptr;
    if (!PluginRegistryWriteExtension(&s_cameraRegistry, stream, c)) return nullptr;
    return c;
}

// The caller has already consumed the camera chunk's own header. Every failure returns null, and a
// camera already created is destroyed first.
Camera* CameraStreamRead(Stream* stream) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    if (version < LIBRARY_VERSION_MIN || version > LIBRARY_VERSION_MAX) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return nullptr;
    }
    // Zeroed so that a short struct leaves its missing fields at 0. With a length of 24, fog and
    // projection are 0, and CameraSetProjection refuses that projection.
    uint8_t buf[kCameraStructSize] = {};
    const uint32_t want = length < kCameraStructSize ? length : kCameraStructSize;
    if (StreamRead(stream, buf, want) != want) return nullptr;
    // A longer struct is skipped past, so the extension that follows is found.
    if (length > kCameraStructSize && !StreamSkip(stream, length - kCameraStructSize)) {
        return nullptr;
    }
    const Vector2 window{ReadF32LE(buf + 0), ReadF32LE(buf + 4)};
    const Vector2 offset{ReadF32LE(buf + 8), ReadF32LE(buf + 12)};
    const float nearPlane = ReadF32LE(buf + 16);
    const float farPlane = ReadF32LE(buf + 20);
    const float fog = ReadF32LE(buf + 24);
    const int32_t projection = static_cast<int32_t>(ReadU32LE(buf + 28));
    // Planes that would divide by zero in the depth mapping are refused.
    if (nearPlane == farPlane || (projection != PROJECTION_PARALLEL && nearPlane == 0.0f)) {
        ErrorPost(ERR_ID_CORE, ErrorCodeMake(ERR_INVALID_ARGUMENT, "Invalid clip planes"));
        return nullptr;
    }
    Camera* c = CameraCreate();
    if (!c) return nullptr;
    // Plugin read callbacks see the defaults from CameraCreate, because the stream's values are
    // applied afterwards.
    if (!PluginRegistryReadExtension(&s_cameraRegistry, stream, c)) {
        CameraDestroy(c);
        return nullptr;
    }
    // Intermediate depth mappings may mix file values with defaults. CameraSetProjection comes
    // last and recalculates the mapping from the final values.
    CameraSetViewWindow(c, &window);
    CameraSetViewOffset(c, &offset);
    CameraSetNearClipPlane(c, nearPlane);
    CameraSetFarClipPlane(c, farPlane);
    c->fogDistance = fog;
    if (!CameraSetProjection(c, projection)) {
        CameraDestroy(c);
        return nullptr;
    }
    return c;
}

// Gives a box of zero size around one point, which BoundingBoxAddPoint can then grow.
BoundingBox* BoundingBoxInit(BoundingBox* box, const Vector3* p) {
    box->maximum = *p;
    box->minimum = *p;
    return box;
}

BoundingBox* BoundingBoxAddPoint(BoundingBox* box, const Vector3* p) {
    if (p->x < box->minimum.x) box->minimum.x = p->x;
    if (p->y < box->minimum.y) box->minimum.y = p->y;
    if (p->z < box->minimum.z) box->minimum.z = p->z;
    if (p->x > box->maximum.x) box->maximum.x = p->x;
    if (p->y > box->maximum.y) box->maximum.y = p->y;
    if (p->z > box->maximum.z) box->maximum.z = p->z;
    return box;
}

// Needs at least one point, since the first is read without looking at count.
BoundingBox* BoundingBoxCalculate(BoundingBox* box, const Vector3* points, int32_t count) {
    BoundingBoxInit(box, &points[0]);
    for (int32_t i = 1; i < count; ++i) BoundingBoxAddPoint(box, &points[i]);
    return box;
}
