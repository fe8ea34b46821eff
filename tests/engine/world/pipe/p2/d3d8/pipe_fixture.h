// An engine with the world library on the real Direct3D 8 layer in a small
// offscreen window, a camera at the origin looking along +z, geometry
// builders and back-buffer read-back.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "engine/world/world.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/engine/src/plcore/chunk_read.h"

// Little-endian byte builder for stream images.
struct Out {
    std::vector<uint8_t> b;
    // Shifting puts the low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22
    // 11. Returning the builder allows calls to be chained.
    Out& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    // Appends four bytes and removes the upper two, which are zero: 0x1234 is written as 34 12 00
    // 00 and ends as 34 12.
    Out& U16(uint16_t v) { return U32(v), b.pop_back(), b.pop_back(), *this; }
    Out& F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Out& V3(const Vector3& v) { return F32(v.x).F32(v.y).F32(v.z); }
    Out& Bytes(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

// Wraps a body in a 12-byte header of type, body size and library stamp. The size excludes the
// header, so an empty body gives 0, and nested chunks must be complete before they are wrapped.
inline std::vector<uint8_t> Chunk(uint32_t type, const std::vector<uint8_t>& body) {
    Out o;
    o.U32(type).U32(uint32_t(body.size())).U32(LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
    return o.Bytes(body).b;
}

// Closes a memory stream opened for writing and returns what it holds.
inline std::vector<uint8_t> Written(Stream* s) {
    // The buffer belongs to the caller after the close, so it is copied and then freed. The stream
    // must not be used again.
    StreamMemory out{};
    StreamClose(s, &out);
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

// The four corners of the wall sector below.
inline constexpr Vector3 kWallCorners[4] = {
    {-20, -20, 10}, {20, -20, 10}, {-20, 20, 10}, {20, 20, 10}};

// A world of one sector with one material: a square at z = 10 across the
// view in the given format, with normals -z, the prelit colours `rgba`
// (bytes r, g, b, a from the low byte up) and uv (0..1) in each set.
// `sectorExtension`: the sub-chunks of the sector's extension chunk.
inline std::vector<uint8_t> WallWorld(uint32_t format, const std::array<uint32_t, 4>& rgba,
                                      const std::vector<uint8_t>& sectorExtension = {}) {
    Out sector;
    // Carries 2 triangles and 4 vertices, then the low and high corners of the bounding box. The
    // box is flat, since the whole wall lies at z = 10.
    sector.U32(0).U32(2).U32(4).V3({-20, -20, 10}).V3({20, 20, 10}).U32(0).U32(0);
    for (const Vector3& p : kWallCorners) sector.V3(p);
    // One signed byte per axis from the low byte up: the third byte, 0x80, is -128 for z. The
    // optional arrays must follow in this order, each only if the format has it.
    if (format & GEOMETRY_HAS_NORMALS)
        for (int i = 0; i < 4; ++i) sector.U32(0x00800000u); // (0, 0, -128)
    if (format & GEOMETRY_HAS_PRELIT)
        for (uint32_t c : rgba) sector.U32(c);
    // The bits of the vertex number give the uv: vertex 1 is (1, 0), vertex 2 is (0, 1) and vertex
    // 3 is (1, 1), matching the order of kWallCorners.
    for (int set = 0; set < GeometryTexCoordSetCount(format); ++set)
        for (int v = 0; v < 4; ++v) sector.F32(float(v & 1)).F32(float(v >> 1));
    // Four words per triangle, a leading 0 and three corners: 0, 1, 2 and then 1, 3, 2. They share
    // the edge 1-2 and wind the same way.
    sector.U16(0).U16(0).U16(1).U16(2).U16(0).U16(1).U16(3).U16(2);
    Out sectorBody;
    sectorBody.Bytes(Chunk(CHUNK_STRUCT, sector.b)).Bytes(Chunk(CHUNK_EXTENSION, sectorExtension));

    MaterialList list;
    MaterialListInitialize(&list);
    Material* m = MaterialCreate();
    MaterialListAppendMaterial(&list, m);
    // The list holds the material now, so the creator's reference can go; the list itself is
    // released once it has been written.
    MaterialDestroy(m);
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    EXPECT_NE(MaterialListStreamWrite(&list, s), nullptr);
    MaterialListDeinitialize(&list);
    const std::vector<uint8_t> materials = Written(s);

    Out world;
    world.U32(1).V3({0, 0, 0}).U32(2).U32(4).U32(0).U32(1).U32(0).U32(format);
    // The high corner comes before the low one here, the reverse of the sector's box. The box runs
    // from z = 0 to 20, so the wall lies inside it.
    world.V3({20, 20, 20}).V3({-20, -20, 0});
    Out body;
    body.Bytes(Chunk(CHUNK_STRUCT, world.b))
        .Bytes(materials)
        .Bytes(Chunk(CHUNK_WORLD_SECTOR, sectorBody.b))
        .Bytes(Chunk(CHUNK_EXTENSION, {}));
    return Chunk(CHUNK_WORLD, body.b);
}

// Reads a world image and builds its sector meshes; null on failure.
inline World* ReadWorld(std::vector<uint8_t> bytes) {
    World* w =
        ReadChunk(bytes, CHUNK_WORLD, [](Stream* s, uint32_t) { return WorldStreamRead(s); });
    // A world whose meshes cannot be built is destroyed here, so the caller gets either a finished
    // world or null and has nothing to clean up on failure.
    if (w && !WorldBuildSectorMeshes(w)) {
        WorldDestroy(w);
        return nullptr;
    }
    return w;
}

// The first world sector of a world whose root is a world sector.
inline WorldSector* OnlySector(World* w) {
    // Returns null when the root is a plane sector, so check it for worlds other than those from
    // WallWorld.
    return SectorIsWorldSector(w->root) ? SectorAsWorldSector(w->root) : nullptr;
}

// SetUp brings up the window, engine and camera in that order, and TearDown undoes them. A test
// leaves its world, clumps, geometries and textures in the members, which TearDown then destroys;
// drawing goes between BeginFrame and EndFrame.
class PipeTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window =
            SDL_CreateWindow("pipe", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        D3D8SetCreateFunction(nullptr);
        EngineSetDriver(D3D8GetEngineDriver());
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
        ASSERT_TRUE(WorldD3D8Attach());
        // Runs after the world library is attached and before the engine opens, so a derived
        // fixture can extend the library's object types.
        ASSERT_TRUE(AttachPlugins());
        EngineOpenParams params{window};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        device = g_d3d8.device;
        camera = CameraCreate();
        ASSERT_NE(camera, nullptr);
        // Both rasters match the window's size, so the pixels read back correspond to the whole
        // view.
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        ASSERT_NE(camera->colourRaster, nullptr);
        ASSERT_NE(camera->depthRaster, nullptr);
        cameraFrame = FrameCreate();
        CameraSetFrame(camera, cameraFrame);
        const Vector2 view{0.5f, 0.5f};
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, 0.1f);
        CameraSetFarClipPlane(camera, 100.0f);
    }

    // Plugins a derived fixture attaches before the engine opens.
    virtual bool AttachPlugins() { return true; }

    // Runs even when SetUp stopped at a failed assertion, hence the null and state checks. Clumps
    // go before the geometries their atomics use, and the objects before the engine that made
    // them.
    void TearDown() override {
        for (Clump* c : clumps) ClumpDestroy(c);
        for (Geometry* g : geometries) GeometryDestroy(g);
        for (Texture* t : textures) TextureDestroy(t);
        if (world) WorldDestroy(world);
        if (camera) {
            // Detached first, so the camera does not refer to the frame, which is destroyed
            // separately below.
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        if (cameraFrame) FrameDestroy(cameraFrame);
        if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
        // A test that failed between BeginFrame and EndFrame leaves these set. They are global, so
        // they are cleared to keep the next test from starting inside a scene.
        g_d3d8.inScene = 0;
        g_d3d8.currentCamera = nullptr;
        // The state is read again after each step, so a started engine passes through opened and
        // initialised, while one that only got as far as EngineInit goes straight to EngineTerm.
        if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
        if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
        if (window) SDL_DestroyWindow(window);
    }

    // A square of side 2 x half at depth z facing the camera (normals -z),
    // two triangles with one material, uv (0..1).
    Geometry* Quad(float z, float half, uint32_t format, Material* material) {
        // The geometry is not recorded in geometries; the caller owns it and can push it there to
        // have TearDown destroy it.
        Geometry* g = GeometryCreate(4, 2, format);
        const Vector3 corners[4] = {
            {-half, -half, z}, {half, -half, z}, {-half, half, z}, {half, half, z}};
        for (int v = 0; v < 4; ++v) {
            g->morphTargets[0].positions[v] = corners[v];
            // Which arrays exist depends on the format, so each optional one is tested before it
            // is filled.
            if (g->morphTargets[0].normals) g->morphTargets[0].normals[v] = {0, 0, -1};
            if (g->texCoords[0]) g->texCoords[0][v] = {float(v & 1), float(v >> 1)};
            if (g->prelitColors) g->prelitColors[v] = {255, 255, 255, 255};
        }
        // The corners lie half * 1.414 from the centre, so a radius of half * 1.5 encloses them
        // with a little to spare.
        g->morphTargets[0].boundingSphere = {{0, 0, z}, half * 1.5f};
        g->triangles[0] = Triangle{{0, 1, 2}, 0};
        g->triangles[1] = Triangle{{1, 3, 2}, 0};
        GeometrySetTriangleMaterial(g, &g->triangles[0], material);
        GeometrySetTriangleMaterial(g, &g->triangles[1], material);
        EXPECT_EQ(GeometryUnlock(g), g);
        return g;
    }

    // An atomic on its own frame in a new clump (destroyed at the end).
    Atomic* Place(Geometry* g) {
        // The clump and the atomic share one frame, so moving it moves the quad. Only the clump is
        // recorded; the returned atomic belongs to it and must not be destroyed by the test.
        Clump* c = ClumpCreate();
        Frame* f = FrameCreate();
        ClumpSetFrame(c, f);
        Atomic* a = AtomicCreate();
        AtomicSetFrame(a, f);
        AtomicSetGeometry(a, g, 0);
        ClumpAddAtomic(c, a);
        clumps.push_back(c);
        return a;
    }

    // The material is not recorded for TearDown, so the test has to release it.
    Material* Colour(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        Material* m = MaterialCreate();
        m->color = {r, g, b, a};
        return m;
    }

    // A 4 x 4 texture of one ARGB colour.
    Texture* SolidTexture(uint32_t argb) {
        Raster* r = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
        EXPECT_NE(r, nullptr);
        uint8_t* p = RasterLock(r, 0, RASTER_LOCK_WRITE);
        EXPECT_NE(p, nullptr);
        // Rows are stepped by the raster's stride, which may be larger than the 16 bytes of four
        // pixels.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) std::memcpy(p + y * r->stride + 4 * x, &argb, 4);
        RasterUnlock(r);
        // The raster passes to the texture, and only the texture is recorded for TearDown.
        Texture* t = TextureCreate(r);
        textures.push_back(t);
        return t;
    }

    // A failed assertion leaves this helper but not the test that called it, so the test body
    // carries on unless it checks for the failure.
    void BeginFrame(RGBA clear = {0, 0, 0, 255}) {
        ASSERT_NE(CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
        ASSERT_NE(CameraBeginUpdate(camera), nullptr);
        // With culling off, a quad is drawn whichever way its triangles wind.
        D3D8SetCullMode(CULL_NONE);
    }
    void EndFrame() { ASSERT_NE(CameraEndUpdate(camera), nullptr); }

    std::vector<uint32_t> ReadBack() { return D3D8ReadBackBuffer(); }

    // The cast relies on the entry lying at the start of the instance header, so pass only entries
    // made by the Direct3D 8 pipes.
    static D3D8InstanceHeader* Record(ResourceEntry* e) {
        return reinterpret_cast<D3D8InstanceHeader*>(e);
    }

    // The bytes of a mesh's vertices as they lie in its vertex buffer.
    static std::vector<uint8_t> Vertices(const D3D8InstanceData& d) {
        // The mesh may begin partway into its buffer, so only its own range is locked: a base
        // vertex of 10 with a stride of 24 starts at byte 240. No vertices or a failed lock gives
        // an empty result.
        std::vector<uint8_t> out(d.stride * d.vertexCount);
        uint8_t* p = nullptr;
        if (out.empty() || FAILED(d.vertexBuffer->Lock(d.baseVertexIndex * d.stride,
                                                       uint32_t(out.size()), &p, D3DLOCK_READONLY)))
            return {};
        std::memcpy(out.data(), p, out.size());
        d.vertexBuffer->Unlock();
        return out;
    }
    static std::vector<uint16_t> Indices(const D3D8InstanceData& d) {
        std::vector<uint16_t> out(d.indexCount);
        uint8_t* p = nullptr;
        // A mesh without an index buffer gives an empty result. Indices take 2 bytes each and are
        // read from the start of the buffer.
        if (!d.indexBuffer ||
            FAILED(d.indexBuffer->Lock(0, 2 * d.indexCount, &p, D3DLOCK_READONLY)))
            return {};
        std::memcpy(out.data(), p, 2 * out.size());
        d.indexBuffer->Unlock();
        return out;
    }
    // Expects the position in the first 12 bytes of a vertex: k = 2 with a stride of 24 reads from
    // byte 48. The caller must keep k below the vertex count.
    static Vector3 PositionAt(const std::vector<uint8_t>& bytes, uint32_t stride, uint32_t k) {
        Vector3 v;
        std::memcpy(&v, bytes.data() + k * stride, 12);
        return v;
    }

    // Null until SetUp or the test fills them, which is how TearDown knows what there is to
    // release.
    SDL_Window* window = nullptr;
    IDirect3DDevice8* device = nullptr;
    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
    World* world = nullptr;
    std::vector<Clump*> clumps;
    std::vector<Geometry*> geometries;
    std::vector<Texture*> textures;
};
