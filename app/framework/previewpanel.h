// A panel with a compact 3D view: a second camera drawing into a rectangle of
// the main camera's buffers, over a scene with an empty world of its own.
#pragma once

#include <cstdint>

#include "app/framework/panel.h"
#include "engine/src/plcore/vector.h"

struct Atomic;
struct Camera;
struct Clump;
struct Rect;
class ModelObject;
class Scene;

class PreviewPanel : public Panel {
public:
    PreviewPanel(GameBase* owner, const char* backgroundFile, float x, float y,
                 const ButtonSpec* specs, int32_t specCount, int32_t clickable, int32_t scaled);
    ~PreviewPanel() override;

    // A camera over the rectangle (top-left origin) of the main camera's
    // buffers and a scene for it; an earlier view goes first. Without a main
    // camera the panel stays viewless.
    void CreateView(const Rect* viewport);
    // Takes the camera out of the scene's world and deletes the scene.
    void DestroyView();
    // Moves the model to the origin and backs the camera off until its
    // bounding sphere fits; a non-zero angle (radians) orbits the camera
    // about the target at the same distance.
    void FrameModel(ModelObject* model, int32_t unused1, float angle, int32_t unused2);
    void LookAt(const Vector3* target);
    // Render pass, between the main camera's begin and end update.
    virtual void Draw();
    // With the preview camera current, before the world is rendered.
    virtual void BeforeScene() {}
    // After the 2D panel, with the main camera current.
    virtual void AfterPanel() {}

    Camera* previewCamera = nullptr;
    Scene* previewScene = nullptr;
};

// Notes a sub-camera's view in the active draw log; false when the view is
// to be left unrendered.
bool RecordSubCameraView(const Camera* sub);

// Turns the camera to face back along z and backs it off from a point 0.45
// radius above the centre until a sphere of the radius fits a 60-degree view;
// returns the distance.
float PlaceCameraBefore(Camera* camera, const Vector3& centre, float radius);
// The largest reach of the clump's rendered atomics from its origin, in
// world space (the most negative float when none is rendered).
float ComputeClumpBoundingSphere(Clump* clump, Sphere* out);
Atomic* AtomicBoundingRadiusCallback(Atomic* atomic, void* sphere);
// Adds the mean of the atomic's morph-target centres (world space) to a sum.
Atomic* AccumulateAtomicCentre(Atomic* atomic, void* sum);
