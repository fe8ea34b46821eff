#include "app/framework/viewcamera.h"

#include <algorithm>
#include <cmath>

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

constexpr float kTan30 = 0.57735026f;

// A raster of `type` made without pixels and placed over rect of a new
// full-size parent; null when either cannot be made.
Raster* MakeSubRaster(int32_t width, int32_t height, int32_t type, const Rect& rect) {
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

float Wrap(float angle) {
    if (angle > 180.0f) return angle - 360.0f;
    if (angle <= -180.0f) return angle + 360.0f;
    return angle;
}

struct ClosestHit {
    float distanceSquared = 1.0f;
    Vector3 point{0, 0, 0};
};

// The point of the triangle closest to p (by regions of the triangle).
Vector3 ClosestOnTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c) {
    auto sub = [](Vector3 u, Vector3 v) { return Vector3{u.x - v.x, u.y - v.y, u.z - v.z}; };
    auto dot = [](Vector3 u, Vector3 v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
    auto madd = [](Vector3 u, Vector3 v, float s) {
        return Vector3{u.x + v.x * s, u.y + v.y * s, u.z + v.z * s};
    };
    Vector3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    float d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    Vector3 bp = sub(p, b);
    float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return madd(a, ab, d1 / (d1 - d3));
    Vector3 cp = sub(p, c);
    float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return madd(a, ac, d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        return madd(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    float denom = 1.0f / (va + vb + vc);
    return madd(madd(a, ab, vb * denom), ac, vc * denom);
}

Intersection* KeepClosest(Intersection* is, WorldSector*, CollisionTriangle* tri, float,
                          void* data) {
    auto* hit = static_cast<ClosestHit*>(data);
    const Vector3& centre = is->t.sphere.centre;
    Vector3 q = ClosestOnTriangle(centre, *tri->vertices[0], *tri->vertices[1], *tri->vertices[2]);
    float dx = q.x - centre.x, dy = q.y - centre.y, dz = q.z - centre.z;
    float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 < hit->distanceSquared) {
        hit->distanceSquared = d2;
        hit->point = q;
    }
    return is;
}

} // namespace

ViewCamera::ViewCamera(GameBase* gameOwner, int32_t width, int32_t height, int32_t withDepth)
    : owner(gameOwner) {
    CreateCamera(width, height, withDepth);
    if (!camera) return;
    ReadClipPlanes();
    FrameMarkDirty(CameraGetFrame(camera));
}

void ViewCamera::ReadClipPlanes() {
    if (!camera) return;
    CameraSetNearClipPlane(
        camera, static_cast<float>(ReadSetupInt("Game Data", "NearClipPlane", 0)) * 0.01f);
    CameraSetFarClipPlane(camera, static_cast<float>(ReadSetupInt("Game Data", "FarClipPlane", 0)));
    camera->fogDistance = static_cast<float>(ReadSetupInt("Game Data", "FogClipPlane", 0));
}

ViewCamera::~ViewCamera() {
    if (camera && owner) {
        if (World* world = owner->ViewWorld()) WorldRemoveCamera(world, camera);
    }
    DestroyCamera();
    if (grabImage) ImageDestroy(grabImage);
    grabImage = nullptr;
}

void ViewCamera::CreateCamera(int32_t width, int32_t height, int32_t withDepth) {
    camera = CameraCreate();
    if (!camera) return;
    Frame* frame = FrameCreate();
    if (frame) CameraSetFrame(camera, frame);
    const Rect rect{0, 0, width, height};
    camera->colourRaster = MakeSubRaster(width, height, RASTER_TYPE_CAMERA, rect);
    if (withDepth) camera->depthRaster = MakeSubRaster(width, height, RASTER_TYPE_ZBUFFER, rect);
}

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
    for (Raster* raster : {camera->colourRaster, camera->depthRaster}) {
        if (raster && raster->parent && raster->parent != raster) {
            RasterMakeSubRaster(raster, raster->parent, &area);
        }
    }
    SetWindowFor(camera, static_cast<float>(area.w), static_cast<float>(area.h), halfExtent);
    GState2DSetCamera(camera);
}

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

void ViewCamera::YawAbout(const Vector3* pivot, float degrees) {
    Frame* frame = camera ? CameraGetFrame(camera) : nullptr;
    if (!frame) return;
    RotateAbout(frame, pivot, Vector3{0.0f, 1.0f, 0.0f}, degrees);
}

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
    const Vector3 directions[3] = {
        {m->right.x, 0.0f, m->right.z}, {0.0f, m->up.y, 0.0f}, {m->at.x, 0.0f, m->at.z}};
    const float amounts[3] = {move.x, move.y, move.z};
    Vector3 w{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        if (amounts[i] == 0.0f) continue;
        Vector3 local;
        Vector3TransformVectors(&local, &directions[i], 1, &inverse);
        Vector3Normalize(&local, &local);
        w.x += local.x * amounts[i];
        w.y += local.y * amounts[i];
        w.z += local.z * amounts[i];
    }
    const float frameTime = owner ? owner->frameTime : 0.0f;
    const float length = std::sqrt(move.x * move.x + move.y * move.y + move.z * move.z);
    const int32_t steps = static_cast<int32_t>(length * frameTime) + 1;
    const float scale = frameTime / static_cast<float>(steps);
    const Vector3 v{w.x * scale, w.y * scale, w.z * scale};
    const Vector3 undo{-v.x, -v.y, -v.z};
    World* world = owner ? owner->ViewWorld() : nullptr;
    for (int32_t i = 0; i < steps; ++i) {
        FrameTranslate(frame, &v, COMBINE_PRECONCAT);
        if (callback && !callback(&FrameGetMatrix(frame)->position, data)) return i + 1;
        if (collision && world) {
            Intersection sphere{};
            sphere.type = INTERSECT_SPHERE;
            sphere.t.sphere.centre = FrameGetWorldMatrix(frame)->position;
            sphere.t.sphere.radius = 1.0f;
            ClosestHit hit;
            CollisionWorldForAllIntersections(world, &sphere, KeepClosest, &hit);
            if (hit.distanceSquared < 1.0f) {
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
    if (!frame || !colour || !depth) {
        if (colour) RasterDestroy(colour);
        if (depth) RasterDestroy(depth);
        if (frame) FrameDestroy(frame);
        CameraDestroy(sub);
        return nullptr;
    }
    CameraSetFrame(sub, frame);
    RasterMakeSubRaster(colour, parent->colourRaster, rect);
    RasterMakeSubRaster(depth, parent->depthRaster, rect);
    sub->colourRaster = colour;
    sub->depthRaster = depth;
    SetWindowFor(sub, static_cast<float>(colour->width), static_cast<float>(colour->height),
                 kTan30);
    return sub;
}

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
