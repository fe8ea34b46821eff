// Direct3D 8 native data of geometries (the instanced vertex and index
// buffers a model file may carry instead of vertex arrays), read onto a
// geometry of two meshes and freed again.
#include <cstdint>
#include <cstdlib>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/resour.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/pipe/p2/d3d8/d3d8atomicpipe.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {

Geometry* g_target = nullptr;

void DestroyTarget() {
    GeometryDestroy(g_target);
    g_target = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzStartEngine(true);
    g_target = FuzzMakeGeometry(GEOMETRY_HAS_POSITIONS, 1);
    FuzzKeepLive();
    std::atexit(DestroyTarget); // before the engine stops
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > INT32_MAX) return 0;
    // A memory stream opened for reading never writes to its buffer.
    StreamMemory m{const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    if (Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m)) {
        GeometryNativeDataRead(s, static_cast<int32_t>(size), g_target, 0, 0);
        StreamClose(s, nullptr);
    }
    if (g_target->instanceData) ResourcesFreeEntry(g_target->instanceData);
    FuzzClearErrors();
    FuzzCheckNothingLive();
    return 0;
}

namespace {

// The native data of a geometry in `format` after one render of it.
std::vector<uint8_t> Native(uint32_t format) {
    Geometry* g = FuzzMakeGeometry(format, 1);
    Clump* clump = ClumpCreate();
    Frame* at = FrameCreate();
    ClumpSetFrame(clump, at);
    Atomic* a = AtomicCreate();
    AtomicSetFrame(a, at);
    AtomicSetGeometry(a, g, 0);
    ClumpAddAtomic(clump, a);
    Camera* camera = CameraCreate();
    camera->colourRaster = RasterCreate(64, 48, 0, RASTER_TYPE_CAMERA);
    camera->depthRaster = RasterCreate(64, 48, 0, RASTER_TYPE_ZBUFFER);
    Frame* eye = FrameCreate();
    CameraSetFrame(camera, eye);
    std::vector<uint8_t> bytes;
    if (camera->colourRaster && camera->depthRaster && CameraBeginUpdate(camera) &&
        ClumpRender(clump) && CameraEndUpdate(camera) && g->instanceData) {
        g->format |= GEOMETRY_NATIVE_DATA; // the writer writes native geometries only
        bytes = FuzzWritten(
            [&](Stream* s) { return GeometryNativeDataWrite(s, 0, g, 0, 0) != nullptr; });
    }
    CameraSetFrame(camera, nullptr);
    if (camera->colourRaster) RasterDestroy(camera->colourRaster);
    if (camera->depthRaster) RasterDestroy(camera->depthRaster);
    CameraDestroy(camera);
    FrameDestroy(eye);
    ClumpDestroy(clump);
    GeometryDestroy(g);
    return bytes;
}

} // namespace

extern "C" void MallFuzzSeeds(FuzzEmit emit) {
    FuzzEmitSeed(emit, "lit_prelit_uv.bin",
                 Native(GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
                        GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_LIT));
    FuzzEmitSeed(emit, "positions.bin", Native(GEOMETRY_HAS_POSITIONS));
    FuzzEmitSeed(emit, "two_uv_sets.bin",
                 Native(GEOMETRY_HAS_POSITIONS | GEOMETRY_MULTI_TEXCOORD_SETS | 0x00020000u));
}
