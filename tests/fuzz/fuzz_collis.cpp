// Collision trees inside the extension chunks they travel in: the first byte
// picks a geometry chunk (0) or a world chunk (1). What reads is queried with
// lines and spheres through its trees, and a geometry is written again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/plugin/collis/collision.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/world.h"
#include "tests/engine/plugin/collis/collis_scene.h"
#include "tests/fuzz/fuzz_mode_stream.h"

namespace {

using namespace collis_test;

// Starts the engine on the first call and keeps the outcome, so a failed start makes later inputs
// do nothing.
bool Started() {
    static const bool started = StartEngine();
    return started;
}

// Depends on i alone, so a failing input can be repeated. Even numbers give lines and odd ones
// spheres: 0 gives a line from (-20, -50, -10) to (20, 60, 30), and 1 a sphere of radius 8 at
// (-17, -4.25, 5).
Intersection Query(int32_t i) {
    Intersection q{};
    const float a = static_cast<float>(i) * 3.0f - 20.0f;
    if (i % 2 == 0) {
        q.type = INTERSECT_LINE;
        q.t.line = Line{{a, -50.0f, a * 0.5f}, {-a, 60.0f, 10.0f - a}};
    } else {
        q.type = INTERSECT_SPHERE;
        q.t.sphere = Sphere{{a, a * 0.25f, 5.0f}, 8.0f};
    }
    return q;
}

// The untyped data must point at an int32_t, which is the caller's hit counter.
Intersection* CountTriangle(Intersection* i, CollisionTriangle*, float, void* data) {
    ++*static_cast<int32_t*>(data);
    return i;
}
Intersection* CountWorldTriangle(Intersection* i, WorldSector*, CollisionTriangle*, float,
                                 void* data) {
    ++*static_cast<int32_t*>(data);
    return i;
}

// Finding the chunk moves the stream to its body, which GeometryStreamRead then takes. A missing
// chunk or a refused geometry ends the run with nothing to release.
void ReadGeometry(Stream* s) {
    uint32_t length = 0;
    if (!StreamFindChunk(s, CHUNK_GEOMETRY, &length, nullptr)) return;
    Geometry* g = GeometryStreamRead(s);
    if (!g) return;
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    GeometryStreamWrite(g, w);
    // The bytes are dropped, as the point is only that whatever was read can also be written.
    Written(w);
    // The intersection query works on an atomic, so a bare one is made to carry the geometry. Both
    // are destroyed afterwards, since this function keeps its own hold on the geometry.
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    int32_t hits = 0;
    for (int32_t i = 0; i < 8; ++i) {
        Intersection q = Query(i);
        CollisionAtomicForAllIntersections(a, &q, CountTriangle, &hits);
    }
    AtomicDestroy(a);
    GeometryDestroy(g);
}

// Follows the same steps as ReadGeometry, but the world is queried directly and is not written
// back.
void ReadWorldChunk(Stream* s) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(s, CHUNK_WORLD, &length, &version)) return;
    World* w = WorldStreamRead(s);
    if (!w) return;
    int32_t hits = 0;
    for (int32_t i = 0; i < 8; ++i) {
        Intersection q = Query(i);
        CollisionWorldForAllIntersections(w, &q, CountWorldTriangle, &hits);
    }
    WorldDestroy(w);
}

// Puts the mode byte in front of the chunk. It has to agree with the order of the readers passed
// to FuzzReadWithMode.
void Emit(FuzzEmit emit, const char* name, uint8_t mode, const std::vector<uint8_t>& bytes) {
    FuzzEmitWithMode(emit, name, mode, bytes.data(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (Started()) FuzzReadWithMode(data, size, ReadGeometry, ReadWorldChunk);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    // A fixed start value keeps the seeds the same from run to run.
    Random random(17);
    for (int32_t count : {1, 6, 40}) {
        Geometry* g = MakeGeometry(RandomTriangles(random, count, 20.0f, 4.0f), true);
        // A geometry that could not be made is left out, and the other counts are still emitted.
        if (!g) continue;
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        GeometryStreamWrite(g, w);
        const std::vector<uint8_t> bytes = Written(w);
        GeometryDestroy(g);
        Emit(emit, count == 1 ? "geometry_1" : (count == 6 ? "geometry_6" : "geometry_40"), 0,
             bytes);
    }
    Emit(emit, "world_small", 1, WorldChunk(RandomTriangles(random, 12, 20.0f, 4.0f), {4, true}));
    Emit(emit, "world_60", 1, WorldChunk(RandomTriangles(random, 60, 30.0f, 4.0f), {16, true}));
}
