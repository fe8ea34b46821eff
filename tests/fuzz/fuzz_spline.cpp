// CHUNK_SPLINE chunks read through the spline plugin.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/plugin/spline/splineplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/plugin/spline/spline_engine.h"

namespace {

// Feeds the input bytes to the spline plugin's chunk reader and, when a spline comes back,
// evaluates it at four parameters and destroys it. The seed function goes the other way: it
// creates splines from fixed points, turns each into bytes through Written and passes them to the
// callback. Both entry points call StartEngine first; its local static runs the start once per
// process and keeps the result, so a failed start is not retried.
bool StartEngine() {
    static const bool started = StartSplineEngine();
    return started;
}

// Closing the write stream hands its buffer over in `out`, so the bytes are copied into the vector
// before EngineFree releases it.
std::vector<uint8_t> Written(const Spline* spline) {
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    SplineStreamWrite(spline, s);
    StreamMemory out{};
    StreamClose(s, &out);
    std::vector<uint8_t> bytes(out.start, out.start + out.length);
    EngineFree(out.start);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!StartEngine()) return 0;
    StreamMemory m{const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    uint32_t length = 0;
    if (s && StreamFindChunk(s, CHUNK_SPLINE, &length, nullptr)) {
        if (Spline* spline = SplineStreamRead(s, length)) {
            Matrix out;
            // Covers 0, a fraction, 1 and a value above 1.
            for (float t : {0.0f, 0.37f, 1.0f, 1.5f}) {
                SplineGetMatrix(spline, SPLINE_PARAM_UNIFORM, t, nullptr, &out);
            }
            SplineDestroy(spline);
        }
    }
    if (s) StreamClose(s, nullptr);
    // Takes away any error a refused chunk left behind, so the next input in this process does not
    // start with it.
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!StartEngine()) return;
    const Vector3 points[6] = {{0, 0, 0}, {1, 2, 0}, {2, 0, 1}, {3, -1, 2}, {5, 1, 1}, {6, 0, 0}};
    struct Seed {
        const char* name;
        // Each seed uses the first `count` of the six points; closed1 uses a single one.
        int32_t count, type;
    } seeds[] = {{"open4", 4, SPLINE_OPEN},
                 {"open6", 6, SPLINE_OPEN},
                 {"closed1", 1, SPLINE_CLOSED},
                 {"closed6", 6, SPLINE_CLOSED}};
    for (const Seed& seed : seeds) {
        Spline* spline = SplineCreate(seed.count, seed.type, points);
        if (!spline) continue;
        std::strcpy(spline->name, seed.name);
        const std::vector<uint8_t> bytes = Written(spline);
        emit(seed.name, bytes.data(), bytes.size());
        SplineDestroy(spline);
    }
}
