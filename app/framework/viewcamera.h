// The game's 3D view: an engine camera on its own frame with colour and depth
// rasters, the recorded orientation the game steers by, a saved view, and a
// stepped move that stops at the world's geometry.
#pragma once

#include <cstdint>

#include "engine/src/plcore/vector.h"

struct Camera;
struct Image;
struct Rect;
struct World;
class GameBase;

class ViewCamera {
public:
    // Clip planes from setup.bin [Game Data]: "NearClipPlane" x 0.01,
    // "FarClipPlane", "FogClipPlane". `camera` stays null when the engine
    // refuses a camera.
    ViewCamera(GameBase* owner, int32_t width, int32_t height, int32_t withDepth);
    ~ViewCamera();
    ViewCamera(const ViewCamera&) = delete;
    ViewCamera& operator=(const ViewCamera&) = delete;

    void CreateCamera(int32_t width, int32_t height, int32_t withDepth);
    void DestroyCamera();
    // Re-makes the rasters over the rectangle (default: the full-screen mode's
    // size, else the raster's) and sets the view window: halfExtent on the
    // longer side, scaled on the shorter.
    void SetViewWindow(const Rect* rect, float halfExtent, int32_t unused);
    void MoveLocal(const Vector3& delta);
    void PitchAbout(const Vector3* pivot, float degrees);
    void YawAbout(const Vector3* pivot, float degrees);
    // Each non-zero angle is set (absolute) or added, then wrapped once into
    // (-180, 180].
    void SetAngles(float pitchDegrees, float yawDegrees, float rollDegrees, int32_t absolute);
    // Called after every step with the frame's position (it may change it);
    // 0 ends the move.
    using StepCallback = int32_t (*)(Vector3* position, void* data);
    // Moves by `move` (x sideways, y vertical, z forward) scaled by the
    // owner's frame time in floor(|move| x t) + 1 steps; with collision set a
    // step that brings a world triangle within 1.0 is undone and ends the
    // move. Returns the steps taken.
    int32_t MoveWithCollision(const Vector3& move, StepCallback callback, void* data = nullptr);
    // A camera drawing into the rectangle of the parent's rasters; null when
    // something is missing.
    static Camera* CreateSubCamera(const Rect* rect, Camera* parent);
    static void DestroySubCamera(Camera* camera);
    // Reads the frame buffer into grabImage at width x height.
    Image* GrabImage(int32_t width, int32_t height);
    void RemoveFromWorld(World* world);
    void SetMode(int32_t newMode);
    void RefreshFrame();
    void ResetOrientation();
    // The clip planes and fog distance of setup.bin, as the constructor reads them.
    void ReadClipPlanes();

    Camera* camera = nullptr;
    GameBase* owner = nullptr;
    int32_t collision = 0;
    float pitch = 0.0f, yaw = 0.0f, roll = 0.0f;
    Vector3 savedPosition{0.0f, 0.0f, 0.0f};
    float savedPitch = 0.0f, savedYaw = 0.0f, savedRoll = 0.0f;
    Image* grabImage = nullptr;
    int32_t mode = 0;
};
