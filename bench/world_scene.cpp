/*
 * Builds one grid of lit, textured tiles twice, as engine objects in a world and as plain GL
 * buffers, and draws a frame of either on request. Both sides start from the same vertices,
 * indices and texels. The engine side has to be built and drawn first, because the direct side
 * reads its camera transforms back from the device and its light direction from the engine's
 * frame. Each side has a GL context of its own on the shared window, and the build and close steps
 * switch between them.
 */
#include "bench/world_scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"

namespace {

constexpr float kTile = 0.5f, kDepth = 10.0f;
constexpr float kAmbient[4] = {0.25f, 0.25f, 0.25f, 1};
constexpr float kWhite[4] = {1, 1, 1, 1};

// Centres the grid on the view axis: with four columns, x would be -0.75, -0.25, 0.25 and 0.75.
// Both paths place their tiles through this function, so they cannot drift apart.
Vector3 TilePosition(int row, int col) {
    return {(col - (WorldScene::kAtomicColumns - 1) * 0.5f) * kTile,
            (row - (WorldScene::kAtomicRows - 1) * 0.5f) * kTile, kDepth};
}

// Returns false so that a caller can report and give up in a single return statement.
bool Fail(const char* what) {
    std::fprintf(stderr, "world scene: %s\n", what);
    return false;
}

} // namespace

// A false result can leave the scene half built; Close copes with that and must still be called.
bool WorldScene::Open() {
    // The engine with the world library on the window.
    if (!engine_.Start({.width = kWidth, .height = kHeight, .plugins = {WorldD3D8Attach}}))
        return Fail("the engine did not start");
    window_ = engine_.SdlWindow();
    engineContext_ = SDL_GL_GetCurrentContext();

    // A wavy tile, its indices and a checked texture.
    WavyGrid(kTile * 0.9f, 0.0f, 0.05f, vertices_, indices_);
    texels_ = CheckedTexels(0xFF4080C0);

    if (!BuildEngineScene()) return Fail("the engine scene could not be built");
    // The first frames instance the atomics and build the shaders; the last
    // one leaves the camera's transforms on the device for the direct path.
    for (int i = 0; i < 3; ++i)
        if (!EngineFrame()) return Fail("the engine could not draw");
    if (!BuildDirectScene()) return Fail("the direct GL path could not be set up");
    return DirectFrame() || Fail("the direct GL path could not draw");
}

// Makes the camera, world, lights, texture and a clump of tiles. Objects are stored in members as
// they are made, so Close can find them after an early return.
bool WorldScene::BuildEngineScene() {
    camera_ = CameraCreate();
    if (!camera_) return false;
    camera_->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
    camera_->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
    cameraFrame_ = FrameCreate();
    CameraSetFrame(camera_, cameraFrame_);
    // Every tile is in view: the half-width at the tiles' depth is 5.
    const Vector2 view{0.5f, 0.375f};
    CameraSetViewWindow(camera_, &view);
    CameraSetNearClipPlane(camera_, 0.1f);
    CameraSetFarClipPlane(camera_, 100.0f);
    // The larger corner comes first. The box reaches 20 units each way, which takes in the tiles
    // at depth 10.
    BoundingBox box{{20, 20, 20}, {-20, -20, -20}};
    world_ = WorldCreate(&box);
    if (!world_ || !camera_->colourRaster || !camera_->depthRaster) return false;
    WorldAddCamera(world_, camera_);

    lightFrame_ = FrameCreate();
    const Vector3 axis{1, 1, 0};
    // Tilts the directional light away from the view axis. The direct path reads the resulting
    // direction back from this frame, so the angle is set in this one place.
    FrameRotate(lightFrame_, &axis, 20, COMBINE_REPLACE);
    lights_[0] = LightCreate(LIGHT_AMBIENT);
    LightSetColor(lights_[0], kAmbient);
    lights_[1] = LightCreate(LIGHT_DIRECTIONAL);
    LightSetColor(lights_[1], kWhite);
    LightSetFrame(lights_[1], lightFrame_);
    for (Light* l : lights_) WorldAddLight(world_, l);

    // An opaque texture: a format without alpha, so neither path blends.
    Raster* r = RasterCreate(64, 64, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_888);
    uint8_t* p = r ? RasterLock(r, 0, RASTER_LOCK_WRITE) : nullptr;
    if (!p) return false;
    // Copied row by row because the raster's stride may be larger than the 256 bytes of a row.
    for (int y = 0; y < 64; ++y) std::memcpy(p + y * r->stride, &texels_[y * 64], 64 * 4);
    RasterUnlock(r);
    texture_ = TextureCreate(r);
    // Replaces just the filter bits; the addressing bits in the same field stay as they were.
    texture_->filterAddressing =
        (texture_->filterAddressing & ~TEXTURE_FILTER_MASK) | FILTER_LINEAR;
    Material* m = MaterialCreate();
    MaterialSetTexture(m, texture_);

    clump_ = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump_, root);
    const int nv = int(vertices_.size()), nt = int(indices_.size() / 3);
    // Each tile gets a geometry of its own although the contents are equal, so the engine handles
    // separate vertex data for each atomic. The direct path repeats its vertices to match.
    for (int row = 0; row < kAtomicRows; ++row)
        for (int col = 0; col < kAtomicColumns; ++col) {
            Geometry* g = GeometryCreate(nv, nt,
                                         GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS |
                                             GEOMETRY_LIT | GEOMETRY_ONE_TEXCOORD_SET);
            for (int v = 0; v < nv; ++v) {
                const BenchVertex& s = vertices_[v];
                g->morphTargets[0].positions[v] = {s.x, s.y, s.z};
                g->morphTargets[0].normals[v] = {s.nx, s.ny, s.nz};
                g->texCoords[0][v] = {s.u, s.v};
            }
            g->morphTargets[0].boundingSphere = {{0, 0, 0}, kTile};
            for (int t = 0; t < nt; ++t) {
                g->triangles[t] =
                    Triangle{{indices_[3 * t], indices_[3 * t + 1], indices_[3 * t + 2]}, 0};
                GeometrySetTriangleMaterial(g, &g->triangles[t], m);
            }
            // Ends the editing of the geometry, so vertices, triangles and materials must be
            // complete by now.
            GeometryUnlock(g);
            Frame* f = FrameCreate();
            const Vector3 at = TilePosition(row, col);
            FrameTranslate(f, &at, COMBINE_REPLACE);
            FrameAddChild(root, f);
            Atomic* a = AtomicCreate();
            AtomicSetFrame(a, f);
            AtomicSetGeometry(a, g, 0);
            // Gives up this function's hold on the geometry; the atomic keeps using it. The
            // material is let go in the same way after the loop.
            GeometryDestroy(g);
            ClumpAddAtomic(clump_, a);
        }
    MaterialDestroy(m);
    return WorldAddClump(world_, clump_) != nullptr;
}

// Needs a finished EngineFrame, since the transforms it copies are those the last frame left on
// the device.
bool WorldScene::BuildDirectScene() {
    // The camera's transforms as the engine gave them to the device.
    D3DMATRIX view{}, projection{};
    if (FAILED(g_d3d8.device->GetTransform(D3DTS_VIEW, &view)) ||
        FAILED(g_d3d8.device->GetTransform(D3DTS_PROJECTION, &projection)))
        return false;
    // Direct3D stores rows for row vectors and GL stores columns for column vectors, which gives
    // the same 16 floats in the same order, so the view is copied unchanged. The projection is
    // not: Direct3D's clip depth runs from 0 to 1 and GL's from -1 to 1.
    std::memcpy(view_, &view.m[0][0], sizeof(view_));
    DirectGlProjection(projection.m, kWidth, kHeight, projection_);
    // The light shines along its frame's at vector.
    const Vector3 at = FrameGetWorldMatrix(lightFrame_)->at;
    // GL wants the vector pointing towards the light, the reverse of the way it shines: at (0, 0,
    // 1) becomes (0, 0, -1).
    towardsLight_[0] = -at.x;
    towardsLight_[1] = -at.y;
    towardsLight_[2] = -at.z;

    if (!direct_.Open(window_, kWidth, kHeight)) return false;
    direct_.Begin();
    // Every tile's vertices of its own, as the engine holds them.
    const size_t perTile = vertices_.size();
    // One copy of the vertices per tile, laid end to end, so tile i starts at i * perTile. The
    // indices are uploaded once and shared by all tiles through a base vertex.
    std::vector<BenchVertex> all;
    all.reserve(perTile * kAtomicRows * kAtomicColumns);
    for (int i = 0; i < kAtomicRows * kAtomicColumns; ++i)
        all.insert(all.end(), vertices_.begin(), vertices_.end());
    meshes_.Upload(direct_, all.data(), all.size() * sizeof(BenchVertex), indices_.data(),
                   indices_.size());
    directTexture_ = DirectGlTexture(texels_.data(), true);
    // The engine expects its own context to be current when it draws next.
    SDL_GL_MakeCurrent(window_, engineContext_);
    return true;
}

// Releases the direct side in its own context, then returns to the engine's context for the
// engine's objects. The tests let it run on a scene that was only partly built.
void WorldScene::Close() {
    if (directTexture_ || meshes_.vb) {
        direct_.Begin();
        meshes_.Release(direct_);
        glDeleteTextures(1, &directTexture_);
        directTexture_ = 0;
    }
    direct_.Close();
    if (engineContext_) SDL_GL_MakeCurrent(window_, engineContext_);
    // The clump goes before the texture its material uses, and the lights before the frame and the
    // world they were attached to.
    if (clump_) ClumpDestroy(clump_);
    if (texture_) TextureDestroy(texture_);
    for (Light* l : lights_)
        if (l) LightDestroy(l);
    if (lightFrame_) FrameDestroy(lightFrame_);
    if (world_) WorldDestroy(world_);
    if (camera_) {
        // Detached first, so the camera no longer refers to the frame that is destroyed a few
        // lines below.
        CameraSetFrame(camera_, nullptr);
        if (camera_->colourRaster) RasterDestroy(camera_->colourRaster);
        if (camera_->depthRaster) RasterDestroy(camera_->depthRaster);
        CameraDestroy(camera_);
    }
    if (cameraFrame_) FrameDestroy(cameraFrame_);
    engine_.Stop();
    clump_ = nullptr;
    texture_ = nullptr;
    world_ = nullptr;
    camera_ = nullptr;
    window_ = nullptr;
}

bool WorldScene::EngineFrame() {
    const RGBA clear{0, 0, 0, 255};
    if (!CameraClear(camera_, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z) ||
        !CameraBeginUpdate(camera_))
        return false;
    // The second pass is skipped when the first one fails, but the result is only looked at after
    // CameraEndUpdate, so an update once begun is always ended.
    const bool drawn = WorldRender(world_) && CameraNotifyVisibleClumps(camera_, nullptr);
    CameraEndUpdate(camera_);
    if (!drawn || !CameraShowRaster(camera_, nullptr, 0)) return false;
    glFinish();
    return true;
}

bool WorldScene::DirectFrame() {
    direct_.Begin();
    DirectGlClear();
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection_);
    glMatrixMode(GL_MODELVIEW);
    // GL transforms a light's position by the modelview matrix in force when it is set. The
    // direction is in world space, so the view must be loaded before the lighting call.
    glLoadMatrixf(view_);
    DirectGlLighting(towardsLight_, kAmbient, kWhite, kWhite);
    glBindTexture(GL_TEXTURE_2D, directTexture_);
    meshes_.Bind(direct_);
    const GLuint perTile = GLuint(vertices_.size());
    const GLsizei count = GLsizei(indices_.size());
    for (int row = 0; row < kAtomicRows; ++row)
        for (int col = 0; col < kAtomicColumns; ++col) {
            const Vector3 at = TilePosition(row, col);
            // Starts again from the view for each tile; otherwise the translations would add up
            // from one tile to the next.
            glLoadMatrixf(view_);
            glTranslatef(at.x, at.y, at.z);
            // The base vertex picks the tile's own copy. With 10 columns and 36 vertices a tile,
            // row 2, column 3 would be tile 23, starting at vertex 828.
            DirectGlMeshes::Draw(direct_, count, 0,
                                 GLint(perTile * GLuint(row * kAtomicColumns + col)), perTile);
        }
    direct_.Present();
    // Waits for the GPU just as EngineFrame does, so the two times can be compared.
    glFinish();
    return glGetError() == GL_NO_ERROR;
}
