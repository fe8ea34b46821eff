/*
 * Draws a 3D view inside a 2D panel and works out where its camera must stand. CreateView makes a
 * camera over part of the main buffers and a scene for it, and has to come before FrameModel or
 * LookAt can have an effect. FrameModel measures a model, puts it at the origin and places the
 * camera by it. Draw paints the panel, lends the frame to the preview camera and then gives it
 * back to the main one. The bounding helpers run as callbacks over a clump and skip atomics that
 * are not rendered.
 */
#include "app/framework/previewpanel.h"

#include <cmath>

#include "app/framework/drawlog.h"
#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/scene.h"
#include "app/framework/translucency.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"

namespace {

constexpr int32_t kZTest = 6;
constexpr int32_t kZWrite = 8;
constexpr int32_t kFog = 14;
// Lower than any real reach, so the first rendered atomic replaces it and a clump without one is
// recognised by its negative radius.
constexpr float kLowest = -3.4028235e38f;
// Radius of a model without rendered atomics.
constexpr float kEmptyRadius = 1.0f;

bool Rendered(Atomic* atomic) {
    return (atomic->object.object.flags & ATOMIC_RENDER) && AtomicGetGeometry(atomic);
}

void DepthStates(uintptr_t on) {
    RenderStateSet(kZWrite, on);
    RenderStateSet(kZTest, on);
}

void ClearDepth(Camera* camera) {
    const RGBA none{0, 0, 0, 0};
    if (camera) CameraClear(camera, &none, CAMERA_CLEAR_Z);
}

Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace

// Grows the sphere's radius but leaves its centre as the caller set it. A morph target centred at
// (3, 4, 0) with radius 2 reaches 5 + 2 = 7 from the origin. The atomic is returned even when
// skipped, so that the walk goes on.
Atomic* AtomicBoundingRadiusCallback(Atomic* atomic, void* data) {
    auto* sphere = static_cast<Sphere*>(data);
    if (!Rendered(atomic)) return atomic;
    Geometry* geometry = AtomicGetGeometry(atomic);
    const Matrix* world = FrameGetWorldMatrix(AtomicGetFrame(atomic));
    for (int32_t i = 0; i < geometry->morphTargetCount; ++i) {
        const Sphere& own = geometry->morphTargets[i].boundingSphere;
        Vector3 centre;
        Vector3TransformPoints(&centre, &own.centre, 1, world);
        const float dx = centre.x - sphere->centre.x, dy = centre.y - sphere->centre.y,
                    dz = centre.z - sphere->centre.z;
        const float reach = std::sqrt(dx * dx + dy * dy + dz * dz) + own.radius;
        if (reach > sphere->radius) sphere->radius = reach;
    }
    return atomic;
}

// Adds one point for each atomic however many morph targets it has. The atomics are not counted,
// so a caller wanting an average must count by the same tests.
Atomic* AccumulateAtomicCentre(Atomic* atomic, void* data) {
    auto* sum = static_cast<Vector3*>(data);
    if (!Rendered(atomic)) return atomic;
    Geometry* geometry = AtomicGetGeometry(atomic);
    // Guards the division by the count below.
    if (geometry->morphTargetCount <= 0) return atomic;
    Vector3 mean{0, 0, 0};
    for (int32_t i = 0; i < geometry->morphTargetCount; ++i) {
        const Vector3& c = geometry->morphTargets[i].boundingSphere.centre;
        mean.x += c.x;
        mean.y += c.y;
        mean.z += c.z;
    }
    const float n = static_cast<float>(geometry->morphTargetCount);
    mean = {mean.x / n, mean.y / n, mean.z / n};
    Vector3 at;
    Vector3TransformPoints(&at, &mean, 1, FrameGetWorldMatrix(AtomicGetFrame(atomic)));
    sum->x += at.x;
    sum->y += at.y;
    sum->z += at.z;
    return atomic;
}

float ComputeClumpBoundingSphere(Clump* clump, Sphere* out) {
    out->centre = {0, 0, 0};
    out->radius = kLowest;
    if (clump) ClumpForAllAtomics(clump, AtomicBoundingRadiusCallback, out);
    return out->radius;
}

PreviewPanel::PreviewPanel(GameBase* game, const char* backgroundFile, float px, float py,
                           const ButtonSpec* specs, int32_t specCount, int32_t isClickable,
                           int32_t isScaled)
    : Panel(game, backgroundFile, px, py, specs, specCount, isClickable, isScaled) {}

// The view goes before the camera, since the scene's world still holds the camera until
// DestroyView takes it out.
PreviewPanel::~PreviewPanel() {
    DestroyView();
    ViewCamera::DestroySubCamera(previewCamera);
    previewCamera = nullptr;
}

void PreviewPanel::CreateView(const Rect* viewport) {
    DestroyView();
    ViewCamera::DestroySubCamera(previewCamera);
    previewCamera = ViewCamera::CreateSubCamera(viewport, owner ? owner->ScreenCamera() : nullptr);
    if (!previewCamera) return;
    Frame* frame = CameraGetFrame(previewCamera);
    if (!frame) {
        frame = FrameCreate();
        CameraSetFrame(previewCamera, frame);
    }
    // An empty world of its own with the camera in it.
    previewScene = new Scene(owner, nullptr, previewCamera);
    const Vector3 yAxis{0, 1, 0}, start{0, 0, 0.1f};
    // A turn of 0 degrees with replace resets the frame, so the translation leaves the camera at
    // exactly z = 0.1.
    FrameRotate(frame, &yAxis, 0, COMBINE_REPLACE);
    FrameTranslate(frame, &start, COMBINE_POSTCONCAT);
    CameraSetFarClipPlane(previewCamera, 100);
}

// Leaves the camera itself alive for the caller to destroy. The camera must leave the world before
// the scene is deleted, and a second call does nothing harmful as the scene pointer is null.
void PreviewPanel::DestroyView() {
    if (previewCamera) {
        if (World* world = CameraGetWorld(previewCamera)) WorldRemoveCamera(world, previewCamera);
    }
    delete previewScene;
    previewScene = nullptr;
}

float PlaceCameraBefore(Camera* camera, const Vector3& centre, float radius) {
    Frame* frame = camera ? CameraGetFrame(camera) : nullptr;
    if (!frame) return 0;
    const Vector3 yAxis{0, 1, 0};
    // Only the height and depth follow the centre; x stays 0, so the model is viewed along the
    // middle.
    const Vector3 target{0, centre.y + 0.45f * radius, centre.z};
    FrameSetIdentity(frame);
    FrameRotate(frame, &yAxis, 180, COMBINE_REPLACE);
    FrameTranslate(frame, &target, COMBINE_POSTCONCAT);
    // The constant is 30 degrees in radians, half the view angle, so the half view spans 0.6
    // radius at the target. A radius of 10 gives a distance of about 10.39, with the target 4.5
    // above the centre.
    const float distance = 0.6f * radius / std::tan(0.5235987901687622f);
    const Vector3 at = FrameGetWorldMatrix(frame)->at;
    // After the half turn the camera faces -z, so backing off moves it towards +z.
    const Vector3 back{-distance * at.x, -distance * at.y, -distance * at.z};
    FrameTranslate(frame, &back, COMBINE_POSTCONCAT);
    return distance;
}

void PreviewPanel::FrameModel(ModelObject* model, int32_t, float angle, int32_t) {
    if (!model || !model->clump || !previewCamera) return;
    Sphere sphere;
    float radius = ComputeClumpBoundingSphere(model->clump, &sphere);
    if (radius <= 0) radius = kEmptyRadius;
    const Vector3 centre = sphere.centre;
    FrameSetIdentity(ClumpGetFrame(model->clump));

    Frame* frame = CameraGetFrame(previewCamera);
    // Has to be the same point that PlaceCameraBefore aims at, or the orbit would run round a
    // different centre.
    const Vector3 target{0, centre.y + 0.45f * radius, centre.z};
    const float distance = PlaceCameraBefore(previewCamera, centre, radius);
    if (angle == 0 || !frame) return;
    // Orbit: round the target at the same distance, then face it.
    const Matrix* m = FrameGetWorldMatrix(frame);
    // The camera starts one distance behind the target, so these two moves put it on a circle
    // round it. At a quarter turn it goes forward by the full distance and sideways by as much,
    // while still facing the old way until LookAt turns it.
    const float forward = distance - distance * std::cos(angle);
    const float side = -distance * std::sin(angle);
    const Vector3 move{forward * m->at.x + side * m->right.x, forward * m->at.y + side * m->right.y,
                       forward * m->at.z + side * m->right.z};
    FrameTranslate(frame, &move, COMBINE_POSTCONCAT);
    LookAt(&target);
}

// Rebuilds the three axes from the direction to the target and keeps the position. The target must
// not be at the camera or straight above or below it, as the cross product with the up axis would
// then be zero.
void PreviewPanel::LookAt(const Vector3* target) {
    Frame* frame = previewCamera ? CameraGetFrame(previewCamera) : nullptr;
    if (!frame || !target) return;
    Matrix* m = FrameGetMatrix(frame);
    const Vector3 up{0, 1, 0};
    Vector3 at{target->x - m->position.x, target->y - m->position.y, target->z - m->position.z};
    Vector3NormalizeFast(&at, &at);
    Vector3 right = Cross(up, at);
    Vector3NormalizeFast(&right, &right);
    Vector3 newUp = Cross(at, right);
    Vector3NormalizeFast(&newUp, &newUp);
    m->right = right;
    m->up = newUp;
    m->at = at;
    // The axes were written straight into the matrix, so its flags must be refreshed and the frame
    // marked dirty for the world matrix to follow.
    MatrixUpdateFlags(m, nullptr);
    FrameMarkDirty(frame);
}

bool RecordSubCameraView(const Camera* sub) {
    const Raster* view = sub ? sub->colourRaster : nullptr;
    // A raster without a parent is no view into a larger buffer, so there is nothing to note and
    // rendering goes on.
    if (!view || !view->parent) return true;
    return RecordPreview(float(view->offsetX), float(view->offsetY), float(view->width),
                         float(view->height), float(view->parent->height));
}

void PreviewPanel::Draw() {
    if (!visible) return;
    Camera* main = owner ? owner->ScreenCamera() : nullptr;
    // The 2D panel is painted in order without depth tests or fog, over whatever 3D was drawn
    // before.
    DepthStates(0);
    RenderStateSet(kFog, 0);
    ClearDepth(main);
    Panel::Draw();
    AfterPanel();
    // Returning here leaves the main camera in its update with depth off, the same state as at the
    // end of the full path.
    if (!previewCamera || !previewScene || !main || !RecordSubCameraView(previewCamera)) return;
    // One camera must end its update before another begins, so the main one is closed here and
    // reopened after the preview.
    CameraEndUpdate(main);
    ClearDepth(previewCamera);
    CameraBeginUpdate(previewCamera);
    DepthStates(1);
    BeforeScene();
    if (previewScene->world) WorldRender(previewScene->world);
    // Atomics queued by this world's render go now, while they exist.
    TranslucencySorter::DrawSorted();
    CameraEndUpdate(previewCamera);
    CameraBeginUpdate(main);
    // The preview shares the main camera's buffers, so its depth values are cleared before
    // anything else is drawn there.
    ClearDepth(main);
    DepthStates(0);
}
