// User-data sub-chunks: the first byte picks how the rest is read, as a
// frame's extension chunk (0) or as a geometry chunk with its extension.
// What reads is written again and copied.
#include <cstddef>
#include <cstdint>

#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/world/geometry.h"
#include "tests/engine/plugin/userdata/userdata_fixture.h"
#include "tests/fuzz/fuzz_mode_stream.h"

namespace {

// Reads user data through one of two paths and exercises what arrived. ReadFrame loads an
// extension into a new frame, writes it and copies it; ReadGeometry loads a whole geometry chunk
// and writes it. The seeds come from filled objects written by the engine, with Emit adding the
// mode byte that leads back to the matching reader. Started runs the engine start once and keeps
// its result.
bool Started() {
    static const bool started = userdata_test::StartEngine();
    return started;
}

// Only the act of writing matters here; closing hands over the buffer, which must still be freed.
void Discard(Stream* s) {
    StreamMemory out{};
    StreamClose(s, &out);
    EngineFree(out.start);
}

void ReadFrame(Stream* s) {
    Frame* f = FrameCreate();
    if (PluginRegistryReadExtension(FrameGetRegistry(), s, f)) {
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        PluginRegistryWriteExtension(FrameGetRegistry(), w, f);
        Discard(w);
        Frame* copy = FrameCreate();
        PluginRegistryCopyObject(FrameGetRegistry(), copy, f);
        // Counts and reads the arrays of the copy, not of the source, so the data touched is what
        // the copy callback produced.
        for (int32_t i = 0; i < UserDataFrameCountArrays(copy); ++i) {
            const UserDataArray* a = UserDataFrameGetArray(copy, i);
            if (a) UserDataArrayGetElement(a, 0);
        }
        FrameDestroy(copy);
    }
    FrameDestroy(f);
}

// The search has to come first: it moves the stream past the chunk header, and GeometryStreamRead
// expects to start at the contents.
void ReadGeometry(Stream* s) {
    uint32_t length = 0;
    if (!StreamFindChunk(s, CHUNK_GEOMETRY, &length, nullptr)) return;
    Geometry* g = GeometryStreamRead(s);
    if (!g) return;
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    GeometryStreamWrite(g, w);
    Discard(w);
    GeometryDestroy(g);
}

// Closes `written`, so the caller must not use it again. The bytes are freed on return and are
// valid only during the callback.
void Emit(FuzzEmit emit, const char* name, uint8_t mode, Stream* written) {
    StreamMemory out{};
    StreamClose(written, &out);
    FuzzEmitWithMode(emit, name, mode, out.start, out.length);
    EngineFree(out.start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The order of the readers gives their modes: ReadFrame is 0 and ReadGeometry is 1, as in the
    // seeds below.
    if (Started()) FuzzReadWithMode(data, size, ReadFrame, ReadGeometry);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    Frame* f = FrameCreate();
    userdata_test::Fill(USERDATA_FRAME, f);
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    PluginRegistryWriteExtension(FrameGetRegistry(), w, f);
    Emit(emit, "frame_extension", 0, w);
    FrameDestroy(f);

    Geometry* g = GeometryCreate(3, 1, 0);
    userdata_test::Fill(USERDATA_GEOMETRY, g);
    // The variable can be reused because Emit has closed the first stream.
    w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    GeometryStreamWrite(g, w);
    Emit(emit, "geometry", 1, w);
    GeometryDestroy(g);
}
