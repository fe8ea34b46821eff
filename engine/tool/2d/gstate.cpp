/*
 * Keeps the single graphics state behind the 2D toolkit: a stack of matrices, the view and raster
 * sizes of the device camera, and the matrices worked out from them. Calls that change the mapping
 * only mark the results stale through Invalidate; the getters go through UpdateTransform, which
 * rebuilds the 2D to camera matrix and its inverse once and then reuses them. The pixel mapping,
 * device outline and flattening tolerance come from taking camera space vectors back through that
 * inverse. GState2DOpen must run before any matrix call, since it makes the bottom matrix of the
 * stack.
 */
#include "engine/tool/2d/gstate.h"

#include <algorithm>

#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/tool/2d/brush.h"
#include "engine/tool/2d/font.h"
#include "engine/tool/2d/path.h"

namespace {

// Squared tolerance used while no device camera is set.
constexpr float kNoDeviceTolerance = 1.0e-6f;

struct GState {
    Matrix device;
    // Levels are made on the first push that needs them and stay allocated after a pop, so a later
    // push reuses them.
    Matrix* stack[GSTATE2D_STACK_DEPTH];
    int32_t depth;
    float viewWidth, viewHeight;
    float rasterWidth, rasterHeight;
    Matrix toCamera;
    Matrix fromCamera;
    Matrix toWorld;
    int32_t transformValid;
    float layerDepth;
    float flattenFactor;
    float flattenTolerance;
    int32_t toleranceValid;
    int32_t subdivisionLimit;
    Camera* camera;
    // The hook the camera had before GState2DCameraEndUpdate took its place.
    CameraUpdateHook keptEndUpdate;
    uint16_t indices[GSTATE2D_INDEX_COUNT];
};

GState s_state{};
bool s_open = false;
// Free lists of the triangulation and object modules.
FreeList* s_triangulationLists[2] = {};
FreeList* s_objectList = nullptr;

void SetIdentity(Matrix* m) {
    *m = Matrix{};
    m->right = {1, 0, 0};
    m->up = {0, 1, 0};
    m->at = {0, 0, 1};
    m->position = {0, 0, 0};
    m->flags = MATRIX_FLAGS_ALL;
}

void Invalidate() {
    s_state.transformValid = 0;
    s_state.toleranceValid = 0;
}

// A perspective view widens with distance, so shapes grow with the layer depth to cover the same
// part of the screen; a parallel view has one size at every depth.
float ScaleFactor() {
    const Camera* c = s_state.camera;
    return (c && c->projection == PROJECTION_PARALLEL) ? 1.0f : s_state.layerDepth;
}

// Camera x runs opposite to 2D x, hence the negative scale. With a 2 by 1 view, depth 1 and
// identity matrices, s is 1: 2D (0,0) goes to (1,-0.5), the lower left corner, and (2,1) goes to
// (-1,0.5), the upper right.
void UpdateTransform() {
    GState& g = s_state;
    if (g.transformValid) return;
    const float d = ScaleFactor();
    const float W = g.viewWidth, H = g.viewHeight;
    const float s = std::min(W, H);
    Matrix m;
    MatrixMultiply(&m, g.stack[g.depth], &g.device);
    const Vector3 depthScale{d, d, 1};
    MatrixScale(&m, &depthScale, COMBINE_POSTCONCAT);
    const Vector3 unitScale{-s, s, 1};
    MatrixScale(&m, &unitScale, COMBINE_POSTCONCAT);
    const Vector3 offset{W * d / 2, -H * d / 2, 0};
    MatrixTranslate(&m, &offset, COMBINE_POSTCONCAT);
    MatrixUpdateFlags(&m, nullptr);
    g.toCamera = m;
    MatrixInvert(&g.fromCamera, &g.toCamera);
    g.transformValid = 1;
}

Vector2 ToPlane(const Vector3& v) { return {v.x, v.y}; }

// Acts only while the toolkit's hook is still installed, so a hook set afterwards by other code is
// left in place.
void RestoreHook() {
    Camera* c = s_state.camera;
    if (c && c->endUpdate == GState2DCameraEndUpdate && s_state.keptEndUpdate) {
        c->endUpdate = s_state.keptEndUpdate;
    }
}

} // namespace

void Toolkit2DOpen(Camera* camera) {
    if (s_open) Toolkit2DClose();
    s_triangulationLists[0] = FreeListCreate(8, 32, 4, 1, nullptr);
    s_triangulationLists[1] = FreeListCreate(20, 32, 4, 1, nullptr);
    Path2DModuleOpen();
    Brush2DModuleOpen();
    Font2DModuleOpen();
    s_objectList = FreeListCreate(256, 8, 4, 1, nullptr);
    GState2DOpen();
    s_open = true;
    // The camera comes last because GState2DOpen clears it along with the view sizes and the kept
    // hook.
    GState2DSetCamera(camera);
}

void Toolkit2DClose() {
    // Must come before the camera is cleared, as RestoreHook finds the camera through the state.
    RestoreHook();
    s_state.camera = nullptr;
    for (Matrix*& m : s_state.stack) {
        if (m) MatrixDestroy(m);
        m = nullptr;
    }
    Font2DModuleClose();
    Brush2DModuleClose();
    Path2DModuleClose();
    for (FreeList*& list : s_triangulationLists) {
        if (list) FreeListDestroy(list);
        list = nullptr;
    }
    if (s_objectList) FreeListDestroy(s_objectList);
    s_objectList = nullptr;
    s_open = false;
}

bool Toolkit2DIsOpen() { return s_open; }

// Can be called again: the bottom matrix is reused and the higher levels are freed. Returns 0 if
// the bottom matrix cannot be made.
int32_t GState2DOpen() {
    GState& g = s_state;
    for (int32_t i = 1; i < GSTATE2D_STACK_DEPTH; ++i) {
        if (g.stack[i]) MatrixDestroy(g.stack[i]);
        g.stack[i] = nullptr;
    }
    if (!g.stack[0]) g.stack[0] = MatrixCreate();
    if (!g.stack[0]) return 0;
    SetIdentity(g.stack[0]);
    g.depth = 0;
    g.flattenFactor = 0.5f;
    g.layerDepth = 1.0f;
    g.subdivisionLimit = 7;
    SetIdentity(&g.device);
    // A view and raster of one unit until a camera is set keep the matrices invertible.
    g.viewWidth = g.viewHeight = 1.0f;
    g.rasterWidth = g.rasterHeight = 1.0f;
    Invalidate();
    for (int32_t i = 0; i < GSTATE2D_INDEX_COUNT; ++i) g.indices[i] = static_cast<uint16_t>(i);
    g.camera = nullptr;
    g.keptEndUpdate = nullptr;
    return 1;
}

// A null camera only detaches the device; the view and raster sizes of the last one stay. A camera
// without a colour raster is refused and changes nothing.
int32_t GState2DSetCamera(Camera* camera) {
    GState& g = s_state;
    if (!camera) {
        g.camera = nullptr;
        return 0;
    }
    const Raster* raster = camera->colourRaster;
    if (!raster) return 0;
    g.rasterWidth = static_cast<float>(raster->width);
    g.rasterHeight = static_cast<float>(raster->height);
    g.viewWidth = camera->viewWindow.x * 2.0f;
    g.viewHeight = camera->viewWindow.y * 2.0f;
    // Keeping the toolkit's own hook as the earlier one would make GState2DCameraEndUpdate call
    // itself without end.
    if (camera->endUpdate != GState2DCameraEndUpdate && camera != g.camera) {
        g.keptEndUpdate = camera->endUpdate;
        camera->endUpdate = GState2DCameraEndUpdate;
    }
    g.camera = camera;
    Invalidate();
    return 1;
}

Camera* GState2DGetCamera() { return s_state.camera; }

Camera* GState2DCameraEndUpdate(Camera* camera) {
    CameraUpdateHook kept = s_state.keptEndUpdate ? s_state.keptEndUpdate : CameraEndUpdateDefault;
    return kept(camera);
}

int32_t GState2DSetLayerDepth(float depth) {
    // Written as a negated test so that NaN is refused along with zero and negatives; a zero depth
    // would leave a matrix with no inverse.
    if (!(depth > 0.0f)) return 0;
    s_state.layerDepth = depth;
    Invalidate();
    return 1;
}

float GState2DGetLayerDepth() { return s_state.layerDepth; }

int32_t GState2DSetIdentity() {
    SetIdentity(s_state.stack[s_state.depth]);
    Invalidate();
    return 1;
}

// The new level starts as a copy of the current one, so the cached transforms still hold and need
// no Invalidate. From depth 0, 31 pushes succeed and the next returns 0.
int32_t GState2DPushMatrix() {
    GState& g = s_state;
    if (g.depth >= GSTATE2D_STACK_DEPTH - 1) return 0;
    Matrix*& next = g.stack[g.depth + 1];
    if (!next) next = MatrixCreate();
    if (!next) return 0;
    *next = *g.stack[g.depth];
    ++g.depth;
    return 1;
}

int32_t GState2DPopMatrix() {
    if (s_state.depth <= 0) return 0;
    --s_state.depth;
    Invalidate();
    return 1;
}

int32_t GState2DGetStackDepth() { return s_state.depth; }

int32_t GState2DScale(float sx, float sy) {
    const Vector3 s{sx, sy, 1};
    MatrixScale(s_state.stack[s_state.depth], &s, COMBINE_PRECONCAT);
    // The flags set by SetIdentity describe an unscaled matrix and no longer hold after scaling.
    s_state.stack[s_state.depth]->flags &= ~MATRIX_FLAGS_ALL;
    Invalidate();
    return 1;
}

int32_t GState2DTranslate(float x, float y) {
    const Vector3 t{x, y, 0};
    MatrixTranslate(s_state.stack[s_state.depth], &t, COMBINE_PRECONCAT);
    Invalidate();
    return 1;
}

// A change made through this pointer reaches the derived matrices only after the next call that
// invalidates them.
Matrix* GState2DGetMatrix() { return s_state.stack[s_state.depth]; }

const Matrix* GState2DGetCameraTransform() {
    UpdateTransform();
    return &s_state.toCamera;
}

const Matrix* GState2DGetInverseCameraTransform() {
    UpdateTransform();
    return &s_state.fromCamera;
}

const Matrix* GState2DGetTransform() {
    GState& g = s_state;
    UpdateTransform();
    Frame* frame = g.camera ? CameraGetFrame(g.camera) : nullptr;
    if (frame) {
        // Worked out on every call, because the camera's frame can move without anything here
        // being invalidated.
        MatrixMultiply(&g.toWorld, &g.toCamera, FrameGetWorldMatrix(frame));
    } else {
        g.toWorld = g.toCamera;
    }
    return &g.toWorld;
}

// Gives the 2D steps for one pixel right and one pixel up, and the 2D point at the device's lower
// left. The depth cancels out: with an identity stack, a 4/3 by 1 view and a 640 by 480 raster,
// both steps are 1/480 long and the origin is (0,0).
int32_t GState2DGetPixelMapping(Vector2* xStep, Vector2* yStep, Vector2* origin) {
    GState& g = s_state;
    UpdateTransform();
    const float d = ScaleFactor();
    const Vector3 steps[2] = {{-(g.viewWidth / g.rasterWidth) * d, 0, 0},
                              {0, (g.viewHeight / g.rasterHeight) * d, 0}};
    Vector3 out[2];
    Vector3TransformVectors(out, steps, 2, &g.fromCamera);
    const Vector3 corner{g.viewWidth * d / 2, -g.viewHeight * d / 2, 0};
    Vector3 at;
    Vector3TransformPoints(&at, &corner, 1, &g.fromCamera);
    if (xStep) *xStep = ToPlane(out[0]);
    if (yStep) *yStep = ToPlane(out[1]);
    if (origin) *origin = ToPlane(at);
    return 1;
}

// Replaces the path with the device's outline, anticlockwise in 2D from the lower right corner,
// the same winding as Path2DRect gives for positive sizes.
int32_t GState2DGetDevicePath(Path2D* path) {
    GState& g = s_state;
    UpdateTransform();
    const float d = ScaleFactor();
    const float hw = g.viewWidth * d / 2, hh = g.viewHeight * d / 2;
    const Vector3 corners[4] = {{-hw, -hh, 0}, {-hw, hh, 0}, {hw, hh, 0}, {hw, -hh, 0}};
    Vector3 out[4];
    Vector3TransformPoints(out, corners, 4, &g.fromCamera);
    Path2DEmpty(path);
    Path2DMoveto(path, out[0].x, out[0].y);
    for (int i = 1; i < 4; ++i) Path2DLineto(path, out[i].x, out[i].y);
    Path2DClose(path);
    return 1;
}

float GState2DGetFlattenTolerance() {
    GState& g = s_state;
    if (!g.camera) return kNoDeviceTolerance;
    if (!g.toleranceValid) {
        UpdateTransform();
        // The length of flattenFactor pixels, taken back to 2D and squared. At half a pixel, with
        // a perspective camera, an identity stack, a 4/3 by 1 view and a 640 by 480 raster, that
        // is (1/960) squared, about 1.09e-6.
        const Vector3 step{(g.viewWidth / g.rasterWidth) * g.flattenFactor * g.layerDepth, 0, 0};
        Vector3 out;
        Vector3TransformVectors(&out, &step, 1, &g.fromCamera);
        g.flattenTolerance = out.x * out.x + out.y * out.y + out.z * out.z;
        g.toleranceValid = 1;
    }
    return g.flattenTolerance;
}

int32_t GState2DGetSubdivisionLimit() { return s_state.subdivisionLimit; }

const uint16_t* GState2DGetIndexTable() { return s_state.indices; }
