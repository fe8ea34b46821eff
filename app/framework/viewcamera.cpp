/*
 * Keeps an engine camera, its frame and its rasters together as one view. The constructor builds
 * them through CreateCamera, reads the clip planes and marks the frame dirty. Moves and turns
 * change the frame's matrix, while SetAngles only records pitch, yaw and roll. The camera's
 * rasters are windows onto full-size parents, so SetViewWindow can lay them over a new area
 * without allocating pixels again. Sub-cameras borrow the rasters of another camera and therefore
 * have their own teardown.
 */
#include "app/framework/viewcamera.h"

#include <algorithm>
#include <cmath>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/setup.h"
#include "engine/plugin/collis/collision.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/raster.h"
#include "engine/src/resamp.h"
#include "engine/tool/2d/gstate.h"
#include "engine/world/worldobj.h"

namespace {

// Half the view window at distance one, which gives a 60 degree field of view along the longer
// side.
constexpr float kTan30 = 0.57735026f;

// A raster of `type` made without pixels and placed over rect of a new
// full-size parent; null when either cannot be made.
Raster* MakeSubRaster(int32_t width, int32_t height, int32_t type, const Rect& rect) {
    // The sub-raster has no pixels of its own. The parent that holds them is reachable afterwards
    // only through sub->parent, which DestroyWithParent relies on.
    Raster* sub = RasterCreate(0, 0, 0, type | RASTER_DONT_ALLOCATE);
    if (!sub) return nullptr;
    Raster* parent = RasterCreate(width, height, 0, type);
    if (!parent) {
        RasterDestroy(sub);
        return nullptr;
    }
    RasterMakeSubRaster(sub, parent, &rect);
    return sub;
}

// Reads the parent pointer before the raster that holds it is gone. The comparison keeps a raster
// that is its own parent from being destroyed twice.
void DestroyWithParent(Raster* raster) {
    if (!raster) return;
    Raster* parent = raster->parent;
    RasterDestroy(raster);
    if (parent && parent != raster) RasterDestroy(parent);
}

void SetWindowFor(Camera* camera, float width, float height, float halfExtent) {
    Vector2 window{halfExtent, halfExtent};
    if (width > height && width > 0) {
        window.y = halfExtent * height / width;
    } else if (height > width && height > 0) {
        window.x = halfExtent * width / height;
    }
    CameraSetViewWindow(camera, &window);
}

// Corrects by one turn at most: 190 becomes -170 and -180 becomes 180, but 600 would only come
// down to 240.
float Wrap(float angle) {
    if (angle > 180.0f) return angle - 360.0f;
    if (angle <= -180.0f) return angle + 360.0f;
    return angle;
}

} // namespace

ViewCamera::ViewCamera(GameBase* gameOwner, int32_t width, int32_t height, int32_t withDepth)
    : owner(gameOwner) {
    CreateCamera(width, height, withDepth);
    if (!camera) return;
    ReadClipPlanes();
    FrameMarkDirty(CameraGetFrame(camera));
}

// The near plane is stored in hundredths, so a setup value of 25 means 0.25; the other two
// distances are used as they are.
void ViewCamera::ReadClipPlanes() {
    if (!camera) return;
    CameraSetNearClipPlane(
        camera, static_cast<float>(ReadSetupInt("Game Data", "NearClipPlane", 0)) * 0.01f);
    CameraSetFarClipPlane(camera, static_cast<float>(ReadSetupInt("Game Data", "FarClipPlane", 0)));
    camera->fogDistance = static_cast<float>(ReadSetupInt("Game Data", "FogClipPlane", 0));
}

// The world has to let go of the camera before it is destroyed, or it would keep a dangling
// pointer; the owner's world must therefore still exist here.
ViewCamera::~ViewCamera() {
    if (camera && owner) {
        if (World* world = owner->ViewWorld()) WorldRemoveCamera(world, camera);
    }
    DestroyCamera();
    if (grabImage) ImageDestroy(grabImage);
    grabImage = nullptr;
}

// Either raster may end up null and the frame may be missing, which is why the other methods test
// for them. Without withDepth the camera gets no depth raster here.
void ViewCamera::CreateCamera(int32_t width, int32_t height, int32_t withDepth) {
    camera = CameraCreate();
    if (!camera) return;
    Frame* frame = FrameCreate();
    if (frame) CameraSetFrame(camera, frame);
    const Rect rect{0, 0, width, height};
    camera->colourRaster = MakeSubRaster(width, height, RASTER_TYPE_CAMERA, rect);
    if (withDepth) camera->depthRaster = MakeSubRaster(width, height, RASTER_TYPE_ZBUFFER, rect);
}

// The frame is detached first and destroyed last, since it was made separately in CreateCamera.
// Clearing `camera` makes a second call, such as the destructor's after an explicit one, do
// nothing.
void ViewCamera::DestroyCamera() {
    if (!camera) return;
    Frame* frame = CameraGetFrame(camera);
    CameraSetFrame(camera, nullptr);
    DestroyWithParent(camera->colourRaster);
    camera->colourRaster = nullptr;
    DestroyWithParent(camera->depthRaster);
    camera->depthRaster = nullptr;
    CameraDestroy(camera);
    camera = nullptr;
    if (frame) FrameDestroy(frame);
}

void ViewCamera::SetViewWindow(const Rect* rect, float halfExtent, int32_t) {
    if (!camera || !camera->colourRaster) return;
    Rect area{0, 0, camera->colourRaster->width, camera->colourRaster->height};
    if (rect) {
        area = *rect;
    } else {
        VideoMode videoMode{};
        if (EngineGetVideoModeInfo(&videoMode, EngineGetCurrentVideoMode()) &&
            (videoMode.flags & VIDEO_MODE_EXCLUSIVE)) {
            area = Rect{0, 0, videoMode.width, videoMode.height};
        }
    }
    // Only a raster with a separate parent can be laid out again; the depth raster may be null.
    for (Raster* raster : {camera->colourRaster, camera->depthRaster}) {
        if (raster && raster->parent && raster->parent != raster) {
            RasterMakeSubRaster(raster, raster->parent, &area);
        }
    }
    SetWindowFor(camera, static_cast<float>(area.w), static_cast<float>(area.h), halfExtent);
    GState2DSetCamera(camera);
}

// Turns delta from the camera's own axes into a world offset: with `at` pointing along +X, a delta
// of (0, 0, 2) moves the camera by (2, 0, 0). Postconcat then adds that offset after the existing
// transform.
void ViewCamera::MoveLocal(const Vector3& delta) {
    Frame* frame = camera ? CameraGetFrame(camera) : nullptr;
    if (!frame) return;
    const Matrix* m = FrameGetMatrix(frame);
    Vector3 world{m->right.x * delta.x + m->up.x * delta.y + m->at.x * delta.z,
                  m->right.y * delta.x + m->up.y * delta.y + m->at.y * delta.z,
                  m->right.z * delta.x + m->up.z * delta.y + m->at.z * delta.z};
    FrameTranslate(frame, &world, COMBINE_POSTCONCAT);
}

namespace {
// Moves the pivot to the origin, rotates and moves back; without a pivot the camera turns on the
// spot. With the pivot at (5, 0, 0), a half turn about Y takes a camera at (7, 0, 0) to (3, 0, 0).
// `at` is a copy because the first translation changes the matrix position.
void RotateAbout(Frame* frame, const Vector3* pivot, const Vector3& axis, float degrees) {
    Vector3 at = pivot ? *pivot : FrameGetMatrix(frame)->position;
    Vector3 back{-at.x, -at.y, -at.z};
    FrameTranslate(frame, &back, COMBINE_POSTCONCAT);
    FrameRotate(frame, &axis, degrees, COMBINE_POSTCONCAT);
    FrameTranslate(frame, &at, COMBINE_POSTCONCAT);
}
} // namespace

void ViewCamera::PitchAbout(const Vector3* pivot, float degrees) {
    Frame* frame = camera ? CameraGetFrame(camera) : nullptr;
    if (!frame) return;
    RotateAbout(frame, pivot, FrameGetMatrix(frame)->right, degrees);
}

// Uses the fixed Y axis and not the camera's own up, so yawing a pitched camera does not tilt the
// horizon.
void ViewCamera::YawAbout(const Vector3* pivot, float degrees) {
    Frame* frame = camera ? CameraGetFrame(camera) : nullptr;
    if (!frame) return;
    RotateAbout(frame, pivot, Vector3{0.0f, 1.0f, 0.0f}, degrees);
}

// A zero leaves its angle alone even in absolute mode, so this cannot set an angle to 0;
// SetMode(0) and ResetOrientation do that. Adding 20 to a yaw of 170 records -170.
void ViewCamera::SetAngles(float p, float y, float r, int32_t absolute) {
    float* angles[3] = {&pitch, &yaw, &roll};
    const float values[3] = {p, y, r};
    for (int i = 0; i < 3; ++i) {
        if (values[i] == 0.0f) continue;
        *angles[i] = Wrap(absolute ? values[i] : *angles[i] + values[i]);
    }
}

int32_t ViewCamera::MoveWithCollision(const Vector3& move, StepCallback callback, void* data) {
    Frame* frame = camera ? CameraGetFrame(camera) : nullptr;
    if (!frame) return 0;
    Matrix inverse;
    MatrixInvert(&inverse, FrameGetWorldMatrix(frame));
    const Matrix* m = FrameGetWorldMatrix(frame);
    // Sideways and forward lose their vertical part and up keeps only its own, so walking forward
    // while looking down does not sink the camera.
    const Vector3 directions[3] = {
        {m->right.x, 0.0f, m->right.z}, {0.0f, m->up.y, 0.0f}, {m->at.x, 0.0f, m->at.z}};
    const float amounts[3] = {move.x, move.y, move.z};
    Vector3 w{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        if (amounts[i] == 0.0f) continue;
        Vector3 local;
        // The steps are preconcatenated, which means they act along the frame's own axes, so each
        // world direction is brought into that space. Normalising makes up for the length lost by
        // flattening.
        Vector3TransformVectors(&local, &directions[i], 1, &inverse);
        Vector3Normalize(&local, &local);
        w.x += local.x * amounts[i];
        w.y += local.y * amounts[i];
        w.z += local.z * amounts[i];
    }
    const float frameTime = owner ? owner->frameTime : 0.0f;
    const float length = std::sqrt(move.x * move.x + move.y * move.y + move.z * move.z);
    // Splits the move so that a fast one cannot jump over geometry: length 10 at a frame time of
    // 0.25 gives 3 steps of about 0.83, shorter than the collision radius. A frame time of 0 still
    // runs one step of no length.
    const int32_t steps = static_cast<int32_t>(length * frameTime) + 1;
    const float scale = frameTime / static_cast<float>(steps);
    const Vector3 v{w.x * scale, w.y * scale, w.z * scale};
    const Vector3 undo{-v.x, -v.y, -v.z};
    Vector3 direction{};
    if (collision) Vector3Normalize(&direction, &v);
    World* world = owner ? owner->ViewWorld() : nullptr;
    for (int32_t i = 0; i < steps; ++i) {
        FrameTranslate(frame, &v, COMBINE_PRECONCAT);
        // The callback runs before the collision test, so a move it ends keeps its last step.
        if (callback && !callback(&FrameGetMatrix(frame)->position, data)) return i + 1;
        if (collision && world) {
            Intersection sphere{};
            sphere.type = INTERSECT_SPHERE;
            sphere.t.sphere.centre = FrameGetWorldMatrix(frame)->position;
            sphere.t.sphere.radius = 1.0f;
            // Within the unit sphere: the step goes back.
            CameraCollisionRecord hit;
            // Starts at the squared radius; a value still at 1.0 after the query means nothing
            // came closer. The undone step is counted in the result.
            hit.bestDistanceSquared = 1.0f;
            hit.direction = direction;
            CollisionWorldForAllIntersections(world, &sphere, CameraCollisionCallback, &hit);
            if (hit.bestDistanceSquared < 1.0f) {
                FrameTranslate(frame, &undo, COMBINE_PRECONCAT);
                return i + 1;
            }
        }
    }
    return steps;
}

Camera* ViewCamera::CreateSubCamera(const Rect* rect, Camera* parent) {
    if (!rect || !parent || !parent->colourRaster || !parent->depthRaster) return nullptr;
    Camera* sub = CameraCreate();
    if (!sub) return nullptr;
    Frame* frame = FrameCreate();
    Raster* colour = RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA | RASTER_DONT_ALLOCATE);
    Raster* depth = RasterCreate(0, 0, 0, RASTER_TYPE_ZBUFFER | RASTER_DONT_ALLOCATE);
    // Nothing is attached until all three objects exist, so a failure only has to free what was
    // made.
    if (!frame || !colour || !depth) {
        if (colour) RasterDestroy(colour);
        if (depth) RasterDestroy(depth);
        if (frame) FrameDestroy(frame);
        CameraDestroy(sub);
        return nullptr;
    }
    CameraSetFrame(sub, frame);
    // The pixels stay with the parent camera's rasters, so the parent must outlive the sub-camera.
    RasterMakeSubRaster(colour, parent->colourRaster, rect);
    RasterMakeSubRaster(depth, parent->depthRaster, rect);
    sub->colourRaster = colour;
    sub->depthRaster = depth;
    SetWindowFor(sub, static_cast<float>(colour->width), static_cast<float>(colour->height),
                 kTan30);
    return sub;
}

// Destroys only the sub-rasters: their parents belong to another camera, so DestroyWithParent
// would be wrong here.
void ViewCamera::DestroySubCamera(Camera* sub) {
    if (!sub) return;
    Frame* frame = CameraGetFrame(sub);
    CameraSetFrame(sub, nullptr);
    if (sub->colourRaster) RasterDestroy(sub->colourRaster);
    if (sub->depthRaster) RasterDestroy(sub->depthRaster);
    sub->colourRaster = sub->depthRaster = nullptr;
    CameraDestroy(sub);
    if (frame) FrameDestroy(frame);
}

// The view owns the returned image and frees it on the next call, even when that call then fails
// and returns null.
Image* ViewCamera::GrabImage(int32_t width, int32_t height) {
    if (grabImage) ImageDestroy(grabImage);
    grabImage = nullptr;
    if (!camera || !camera->colourRaster || width <= 0 || height <= 0) return nullptr;
    Raster* frameBuffer =
        camera->colourRaster->parent ? camera->colourRaster->parent : camera->colourRaster;
    Image* full = ImageCreate(frameBuffer->width, frameBuffer->height, 32);
    if (!full || !ImageAllocatePixels(full)) {
        if (full) ImageDestroy(full);
        return nullptr;
    }
    ImageSetFromRaster(full, frameBuffer);
    int32_t w = 0, h = 0, depth = 0, flags = 0;
    ImageFindRasterFormat(full, RASTER_TYPE_TEXTURE, &w, &h, &depth, &flags);
    if (w == width && h == height) {
        grabImage = full;
        return grabImage;
    }
    // Resampling goes through a square of the requested width, which is then resized: a 256 x 128
    // request passes through 256 x 256.
    Image* square = ImageCreate(width, width, 32);
    if (square && ImageAllocatePixels(square) && ImageResampleBox(square, full)) {
        ImageResize(square, width, height);
        grabImage = square;
    } else if (square) {
        ImageDestroy(square);
    }
    // The full-size picture is not kept.
    ImageDestroy(full);
    return grabImage;
}

void ViewCamera::RemoveFromWorld(World* world) {
    if (world && camera) WorldRemoveCamera(world, camera);
}

// Mode 0 clears the recorded angles but leaves the frame's matrix as it was; the translation by
// zero moves nothing.
void ViewCamera::SetMode(int32_t newMode) {
    if (newMode == 0) {
        pitch = yaw = roll = 0.0f;
        if (Frame* frame = camera ? CameraGetFrame(camera) : nullptr) {
            const Vector3 zero{0.0f, 0.0f, 0.0f};
            FrameTranslate(frame, &zero, COMBINE_POSTCONCAT);
            FrameMarkDirty(frame);
        }
    }
    mode = newMode;
}

void ViewCamera::RefreshFrame() {
    if (mode != 0 && mode != 1) return;
    if (Frame* frame = camera ? CameraGetFrame(camera) : nullptr) FrameMarkDirty(frame);
}

// Also turns collision on, even when there is no frame. The matrix is written directly, so the
// frame must be marked dirty for its world matrix to follow.
void ViewCamera::ResetOrientation() {
    collision = 1;
    pitch = yaw = roll = 0.0f;
    Frame* frame = camera ? CameraGetFrame(camera) : nullptr;
    if (!frame) return;
    Matrix* m = FrameGetMatrix(frame);
    m->right = {1.0f, 0.0f, 0.0f};
    m->up = {0.0f, 1.0f, 0.0f};
    m->at = {0.0f, 0.0f, 1.0f};
    m->position = {0.0f, 0.0f, 0.0f};
    m->flags = MATRIX_FLAGS_ALL;
    FrameMarkDirty(frame);
}
