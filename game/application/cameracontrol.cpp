/*
 * Steers the one view camera reached through g_game; when the game, its camera or the camera's
 * frame is missing, the moves and tilts do nothing. Moves go through the view's stepped move with
 * the position clamp as callback, while tilts turn the frame and the stored angles by the same
 * amount. The limits come from the map query, asked afresh on each call, so a change of storey
 * takes effect at once. Focusing on a person stores the old view in the ViewCamera, and restoring
 * uses that store up and zeroes it, all zeros meaning that nothing is saved.
 */
#include "game/application/cameracontrol.h"

#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/world/baclump.h"
#include "game/application/gameapp.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"

CameraMapViewQuery g_cameraMapView = nullptr;

namespace {

constexpr float kFocusNear = 0.3f;
constexpr float kFocusFar = 400.0f;
constexpr float kFocusFog = 350.0f;

ViewCamera* GameCamera() { return g_game ? g_game->camera : nullptr; }

Frame* CameraFrame(ViewCamera* view) {
    return view && view->camera ? CameraGetFrame(view->camera) : nullptr;
}

// Resets the view before asking, so without a game, a map or a query the caller still gets storey
// 0 and a block size of 4.
bool MapView(CameraMapView* view) {
    *view = CameraMapView{};
    return g_game && g_game->map && g_cameraMapView && g_cameraMapView(g_game, view);
}

int32_t StoreyInView() {
    CameraMapView view;
    MapView(&view);
    return view.storey;
}

// Writes straight into the frame's matrix, so the frame has to be marked dirty afterwards.
void ClampHeight(ViewCamera* view, int32_t storey) {
    Frame* frame = CameraFrame(view);
    if (!frame) return;
    float& y = FrameGetMatrix(frame)->position.y;
    if (y > CameraTop(storey)) y = CameraTop(storey);
    else if (y < CameraBottom(storey)) y = CameraBottom(storey);
    FrameMarkDirty(frame);
}

// The vector with its height dropped, normalised; false when nothing is left.
bool Horizontal(Vector3 v, Vector3* out) {
    v.y = 0.0f;
    // A zero vector has no direction to normalise, so the caller is told to skip the turn.
    if (v.x == 0.0f && v.z == 0.0f) return false;
    Vector3Normalize(out, &v);
    return true;
}

// Returns the first selection in the order shopper, staff, criminal, celebrity. The removed flag
// is raised if any of the four has been removed, not just the one returned. g_game must not be
// null.
CharacterService* SelectedPerson(bool* removed) {
    CharacterService* chosen[4] = {g_game->selectedShopper, g_game->selectedStaff,
                                   g_game->selectedCriminal, g_game->selectedCelebrity};
    CharacterService* first = nullptr;
    *removed = false;
    for (CharacterService* person : chosen) {
        if (!person) continue;
        if (person->Removed()) *removed = true;
        if (!first) first = person;
    }
    return first;
}

} // namespace

void RoundToNearest(float* value) {
    if (!value) return;
    const float v = *value;
    // The cast drops the fraction towards zero, hence the two branches: 2.5 gives whole 2 and
    // becomes 3, -2.5 gives whole -2 and becomes -3. The value must fit an int64_t.
    const auto whole = static_cast<float>(static_cast<int64_t>(v));
    if (v >= 0.0f) *value = v - whole >= 0.5f ? whole + 1.0f : whole;
    else *value = whole - v >= 0.5f ? whole - 1.0f : whole;
}

int32_t ClampCameraPosition(Vector3* position) {
    if (!position) {
        Frame* frame = CameraFrame(GameCamera());
        if (!frame) return 1;
        position = &FrameGetMatrix(frame)->position;
    }
    CameraMapView view;
    const bool hasMap = MapView(&view);
    // Without a map these bounds leave x and z practically free; the height is still held to the
    // band of the ground storey.
    float minX = -3.0e38f, maxX = 3.0e38f, minZ = -3.0e38f, maxZ = 3.0e38f;
    if (hasMap) {
        // The grid runs from the corner towards higher x and lower z. With the corner at 0, 0 and
        // 50 x 50 blocks of 4, x may go from -40 to 240 and z from -225 to 40.
        minX = view.worldMinX - 40.0f;
        maxX = view.worldMinX + static_cast<float>(view.width) * view.blockSize + 40.0f;
        minZ = view.worldMaxZ - static_cast<float>(view.depth) * view.blockSize - 25.0f;
        maxZ = view.worldMaxZ + 40.0f;
    }
    const float minY = CameraBottom(view.storey), maxY = CameraTop(view.storey);
    // One corrected axis is enough to report 0, yet all three are clamped, so the position is
    // inside the box on return either way.
    int32_t inside = 1;
    auto clamp = [&inside](float& c, float low, float high) {
        if (c < low) {
            c = low;
            inside = 0;
        } else if (c > high) {
            c = high;
            inside = 0;
        }
    };
    clamp(position->x, minX, maxX);
    clamp(position->y, minY, maxY);
    clamp(position->z, minZ, maxZ);
    return inside;
}

int32_t ClampCameraStep(Vector3* position, void*) { return ClampCameraPosition(position); }

// Lifts the camera and tilts it further down in proportion to the height really gained, which
// collision or the clamp may have made smaller than asked.
void RaiseCamera(Vector3* move) {
    ViewCamera* view = GameCamera();
    Frame* frame = CameraFrame(view);
    if (!frame || !move) return;
    view->collision = 0;
    const int32_t storey = StoreyInView();
    const float top = CameraTop(storey);
    const float y0 = FrameGetMatrix(frame)->position.y;
    if (y0 < top) view->MoveWithCollision(*move, ClampCameraStep);
    const float gained = FrameGetMatrix(frame)->position.y - y0;
    if (gained > 0.0f && view->pitch < 60.0f) {
        // The pitch reaches 60 degrees at the top.
        const float p = (60.0f - view->pitch) * gained / (top - y0);
        view->PitchAbout(nullptr, p);
        view->SetAngles(p, 0.0f, 0.0f, 0);
    }
    ClampHeight(view, storey);
}

void LowerCamera(Vector3* move) {
    ViewCamera* view = GameCamera();
    Frame* frame = CameraFrame(view);
    if (!frame || !move) return;
    view->collision = 0;
    // At or below the bottom no move is started; above it the step callback stops the descent. The
    // pitch is left alone.
    if (FrameGetMatrix(frame)->position.y > CameraBottom(StoreyInView()))
        view->MoveWithCollision(*move, ClampCameraStep);
}

void TiltCameraUp(float angle) {
    ViewCamera* view = GameCamera();
    Frame* frame = CameraFrame(view);
    if (!frame) return;
    view->collision = 0;
    const int32_t storey = StoreyInView();
    // The lower pitch limit grows with height, from 0 at the bottom of the 100 unit band to 60 at
    // its top; halfway up it is 30. It is compared with the pitch before the turn, while the pitch
    // after the turn is only held above 0.
    const float lowest =
        60.0f * (FrameGetMatrix(frame)->position.y - CameraBottom(storey)) / 100.0f;
    if (view->pitch > lowest && view->pitch + angle > 0.0f) {
        view->PitchAbout(nullptr, angle);
        view->SetAngles(angle, 0.0f, 0.0f, 0);
    }
    ClampHeight(view, storey);
}

void TiltCameraDown(float angle) {
    ViewCamera* view = GameCamera();
    Frame* frame = CameraFrame(view);
    if (!frame) return;
    view->collision = 0;
    // Stays short of 90 degrees, where the camera would look straight down.
    if (view->pitch < 89.0f && view->pitch + angle < 89.0f) {
        view->PitchAbout(nullptr, angle);
        view->SetAngles(angle, 0.0f, 0.0f, 0);
    }
    ClampHeight(view, StoreyInView());
}

Atomic* MaxFocusRadiusCallback(Atomic* atomic, void* data) {
    auto* radius = static_cast<float*>(data);
    // A dirty sphere is brought up to date first, or an animated atomic would be measured by an
    // old radius.
    if (atomic->interpolatorFlags & ATOMIC_INTERPOLATOR_SPHERE_DIRTY)
        AtomicInterpolateBoundingSphere(atomic);
    const float r = 2.0f * atomic->boundingSphere.radius - 0.2f;
    if (r > *radius) *radius = r;
    return atomic;
}

// Starts following the selection, or does nothing if no one is selected or a selected person has
// been removed. It may be called again while following: the view saved first is kept.
void FocusCameraOnSelection() {
    ViewCamera* view = GameCamera();
    Frame* frame = CameraFrame(view);
    if (!frame) return;
    bool removed = false;
    CharacterService* person = SelectedPerson(&removed);
    if (!person || removed) return;
    Clump* clump = person->Model();
    // Zeroed first because the callback only ever raises it; without a model it stays 0.
    g_game->followHeight = 0.0f;
    if (clump) ClumpForAllAtomics(clump, MaxFocusRadiusCallback, &g_game->followHeight);
    g_game->cameraFollow = 1;
    if (view->savedPitch == 0.0f && view->savedYaw == 0.0f && view->savedRoll == 0.0f) {
        view->savedPitch = view->pitch;
        view->savedYaw = view->yaw;
        view->savedRoll = view->roll;
    }
    // Copied before the orientation is reset and the matrix rewritten below, so that the saved
    // position is the one the player left.
    const Vector3 here = FrameGetMatrix(frame)->position;
    if (view->savedPosition.x == 0.0f && view->savedPosition.y == 0.0f &&
        view->savedPosition.z == 0.0f)
        view->savedPosition = here;
    view->ResetOrientation();
    // Turned to the person's heading; a heading straight up or down has no
    // horizontal part and leaves the camera as it is.
    Frame* personFrame = clump ? ClumpGetFrame(clump) : nullptr;
    Vector3 a{}, c{}, r{};
    if (personFrame && Horizontal(FrameGetMatrix(personFrame)->at, &a) &&
        Horizontal(FrameGetMatrix(personFrame)->right, &r) &&
        Horizontal(FrameGetMatrix(frame)->at, &c)) {
        // Both vectors are unit length and level, so the dot products with the person's at and
        // right are the cosine and sine of the turn about the y axis. If the camera already faces
        // the same way they are 1 and 0, and there is no turn.
        const float cosine = c.x * a.x + c.y * a.y + c.z * a.z;
        const float sine = c.x * r.x + c.y * r.y + c.z * r.z;
        const Vector3 up{0.0f, 1.0f, 0.0f};
        MatrixRotateOneMinusCosineSine(FrameGetMatrix(frame), &up, 1.0f - cosine, sine,
                                       COMBINE_REPLACE);
        FrameMarkDirty(frame);
    }
    CameraSetNearClipPlane(view->camera, kFocusNear);
    CameraSetFarClipPlane(view->camera, kFocusFar);
    view->camera->fogDistance = kFocusFog;
}

void RestoreCameraView() {
    ViewCamera* view = GameCamera();
    Frame* frame = CameraFrame(view);
    if (!frame) return;
    const Vector3 saved = view->savedPosition;
    if (saved.x == 0.0f && saved.y == 0.0f && saved.z == 0.0f) return;
    // The reset comes first, because the saved yaw and pitch are whole angles and would otherwise
    // be added to the turn made for following.
    view->ResetOrientation();
    FrameTranslate(frame, &saved, COMBINE_REPLACE);
    view->YawAbout(nullptr, view->savedYaw);
    view->SetAngles(0.0f, view->savedYaw, 0.0f, 0);
    view->PitchAbout(nullptr, view->savedPitch);
    view->SetAngles(view->savedPitch, 0.0f, 0.0f, 0);
    // Cleared so that the next focus saves a new view and a second restore does nothing.
    view->savedPosition = Vector3{0.0f, 0.0f, 0.0f};
    view->savedPitch = view->savedYaw = view->savedRoll = 0.0f;
    view->ReadClipPlanes();
}
