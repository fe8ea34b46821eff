/*
 * Starts one engine per process on a hidden window and gives fuzz targets the means to feed it
 * inputs and notice leaks. Counting plugins track live objects of each kind, and the memory
 * functions handed to EngineInit count allocations. A baseline taken after the start is what later
 * checks compare against. A replaced file-open function serves one special name from memory, which
 * lets picture readers and writers work without a disk. The remaining helpers build chunks, frames
 * and geometry for seeds. FuzzStartEngine has to come before the others that touch the engine.
 */
#include "tests/fuzz/fuzz_engine.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/fsys.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "engine/world/world.h"

namespace {

// One id serves all kinds, because each kind is registered through its own function.
constexpr uint32_t kCountPlugin = 0x7F00F0;

// Aborting makes a broken setup visible instead of letting targets run without an engine. The
// bracketed text is SDL's last error, which may be unrelated when an engine step failed.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz engine: %s (%s)\n", what, SDL_GetError());
    std::abort();
}

// ---- live objects -------------------------------------------------------------

enum Kind {
    FRAMES,
    CAMERAS,
    IMAGES,
    RASTERS,
    TEXTURES,
    DICTIONARIES,
    ATOMICS,
    CLUMPS,
    GEOMETRIES,
    LIGHTS,
    MATERIALS,
    WORLDS,
    SECTORS,
    // Has to stay last: it gives the number of kinds and sizes the arrays below.
    KINDS
};
// The names follow the order of Kind, as they are looked up by its values.
const char* const kKindNames[KINDS] = {
    "frames", "cameras",    "images", "rasters",   "textures", "dictionaries", "atomics",
    "clumps", "geometries", "lights", "materials", "worlds",   "sectors"};
int64_t g_live[KINDS] = {};
// The baseline copied from g_live by FuzzKeepLive.
int64_t g_kept[KINDS] = {};

// The callback is not told which kind of object it gets, so the kind is a template argument and
// each kind has its own function.
template <Kind K>
void* Up(void* object, int32_t, int32_t) {
    ++g_live[K];
    return object;
}
template <Kind K>
void* Down(void* object, int32_t, int32_t) {
    --g_live[K];
    return object;
}

using Register = int32_t (*)(int32_t, uint32_t, PluginConstructor, PluginDestructor, PluginCopier);
// Adds four bytes to each object of the kind, only to have its creation and destruction reported.
// A negative result means the registration failed.
template <Kind K>
void Count(Register reg) {
    if (reg(4, kCountPlugin, Up<K>, Down<K>, nullptr) < 0) Fail(kKindNames[K]);
}

// ---- engine memory --------------------------------------------------------------

int64_t g_allocations = 0;
void* Alloc(size_t size) {
    void* p = std::malloc(size);
    if (p) ++g_allocations;
    return p;
}
// Freeing null is allowed and must not lower the count.
void Free(void* p) {
    if (p) --g_allocations;
    std::free(p);
}
// Growing from null counts as a new block, and size 0 on a real block counts as a release. A
// failed resize leaves the count alone, since the old block still exists.
void* Realloc(void* p, size_t size) {
    void* q = std::realloc(p, size);
    if (!p && q) ++g_allocations;
    if (p && !size) --g_allocations;
    return q;
}
void* Calloc(size_t count, size_t size) {
    void* p = std::calloc(count, size);
    if (p) ++g_allocations;
    return p;
}
const MemoryFunctions kMemory{Alloc, Free, Realloc, Calloc};

// ---- start and stop ---------------------------------------------------------------

SDL_Window* g_window = nullptr;
bool g_started = false;

// The state is read again before each step, so a started engine passes through all three, while
// one that only got as far as opening skips the first.
void ShutDown() {
    if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
    if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
    if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
    if (g_window) SDL_DestroyWindow(g_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- files in memory ----------------------------------------------------------------

void* (*g_defaultOpen)(const char*, const char*) = nullptr;
// Borrowed from the caller of FuzzSetMemoryFile and never freed here.
const uint8_t* g_fileData = nullptr;
size_t g_fileSize = 0;
// Allocated by open_memstream and owned here until it is taken or replaced by the next write.
char* g_written = nullptr;
size_t g_writtenSize = 0;

// Any name but the special one goes on to the engine's own open function, so ordinary files keep
// working.
void* OpenMemoryFile(const char* name, const char* mode) {
    if (!name || std::strcmp(name, FUZZ_MEMORY_FILE) != 0) return g_defaultOpen(name, mode);
    if (std::strchr(mode, 'r')) {
        // Opened read-only, so the buffer is never written.
        return fmemopen(const_cast<uint8_t*>(g_fileData), g_fileSize, "rb");
    }
    // A new write discards the previous result. open_memstream fills in the pointer and size when
    // the stream is flushed or closed, so they are not to be read earlier.
    std::free(g_written);
    g_written = nullptr;
    g_writtenSize = 0;
    return open_memstream(&g_written, &g_writtenSize);
}

} // namespace

void FuzzStartEngine(bool world, bool (*attach)()) {
    if (g_started) return;
    // Set before the work is done, which is harmless as each failure below ends the process.
    g_started = true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) Fail("no video");
    g_window = SDL_CreateWindow("fuzz", 0, 0, 64, 48, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_window) Fail("no window");
    D3D8SetCreateFunction(nullptr);
    EngineSetDriver(D3D8GetEngineDriver());
    // Entries allocated one by one, so the leak checker sees every object.
    if (!EngineInit(&kMemory, ENGINE_INIT_MALLOC_FREELISTS, 0x400000)) Fail("EngineInit");
    // The world library as the game attaches it: with the Direct3D 8 pipelines.
    if (world && !WorldD3D8Attach()) Fail("WorldD3D8Attach");
    // Plugins enlarge the objects they are attached to, so all of them are registered between
    // EngineInit and EngineOpen, before the engine makes objects of its own.
    if (attach && !attach()) Fail("plugin attach");
    Count<FRAMES>(FrameRegisterPlugin);
    Count<CAMERAS>(CameraRegisterPlugin);
    Count<IMAGES>(ImageRegisterPlugin);
    Count<RASTERS>(RasterRegisterPlugin);
    Count<TEXTURES>(TextureRegisterPlugin);
    Count<DICTIONARIES>(TexDictionaryRegisterPlugin);
    if (world) {
        Count<ATOMICS>(AtomicRegisterPlugin);
        Count<CLUMPS>(ClumpRegisterPlugin);
        Count<GEOMETRIES>(GeometryRegisterPlugin);
        Count<LIGHTS>(LightRegisterPlugin);
        Count<MATERIALS>(MaterialRegisterPlugin);
        Count<WORLDS>(WorldRegisterPlugin);
        Count<SECTORS>(WorldSectorRegisterPlugin);
    }
    EngineOpenParams params{g_window};
    if (!EngineOpen(&params)) Fail("EngineOpen");
    if (!EngineStart()) Fail("EngineStart");
    // Objects the engine made while starting become the baseline, so they are not reported as
    // leaks after the first input.
    FuzzKeepLive();
    FuzzClearErrors();
    std::atexit(ShutDown);
}

void FuzzKeepLive() {
    for (int k = 0; k < KINDS; ++k) g_kept[k] = g_live[k];
}

// Any difference counts, in either direction: 3 live against 2 kept prints 1, and one destroyed
// too many prints -1. It stops at the first kind that differs.
void FuzzCheckNothingLive() {
    for (int k = 0; k < KINDS; ++k) {
        if (g_live[k] != g_kept[k]) {
            std::fprintf(stderr, "fuzz engine: %lld %s left alive\n",
                         static_cast<long long>(g_live[k] - g_kept[k]), kKindNames[k]);
            std::abort();
        }
    }
}

void FuzzClearErrors() {
    EngineError e{};
    ErrorGetAndClear(&e);
}

// The stream is closed and its buffer freed even when ok is false. An empty result stands for
// failure, which FuzzEmitSeed turns into an abort.
std::vector<uint8_t> FuzzCloseWritten(Stream* stream, bool ok) {
    StreamMemory out{};
    std::vector<uint8_t> bytes;
    if (StreamClose(stream, &out) && ok) bytes.assign(out.start, out.start + out.length);
    if (out.start) EngineFree(out.start);
    return bytes;
}

void FuzzEmitSeed(FuzzEmit emit, const char* name, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        std::fprintf(stderr, "fuzz engine: the seed %s could not be written\n", name);
        std::abort();
    }
    emit(name, bytes.data(), bytes.size());
}

// The length field counts the body without the 12-byte header, so a body of 5 bytes gives 17 bytes
// in all.
std::vector<uint8_t> FuzzChunk(uint32_t type, const std::vector<uint8_t>& body) {
    FuzzBytes o;
    o.U32(type)
        .U32(static_cast<uint32_t>(body.size()))
        .U32(LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
    return o.Bytes(body).b;
}

FuzzBytes& FuzzBytes::U8(uint8_t v) {
    b.push_back(v);
    return *this;
}
// Low byte first, whatever the host's order: 0x1234 is stored as 34 12.
FuzzBytes& FuzzBytes::U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(v >> 8); }
FuzzBytes& FuzzBytes::U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
}
// Copies the bit pattern rather than converting the value: 1.0f becomes 0x3F800000, stored as 00
// 00 80 3F.
FuzzBytes& FuzzBytes::F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
}
FuzzBytes& FuzzBytes::Bytes(const std::vector<uint8_t>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
}

// The count is taken before the read and compared after the image and errors are gone, so a block
// the reader forgot shows up even if no object is left alive.
void FuzzReadPicture(const uint8_t* data, size_t size, Image* (*read)(const char* fileName)) {
    const int64_t before = g_allocations;
    FuzzSetMemoryFile(data, size);
    if (Image* image = read(FUZZ_MEMORY_FILE)) ImageDestroy(image);
    FuzzSetMemoryFile(nullptr, 0);
    FuzzClearErrors();
    FuzzCheckNothingLive();
    if (g_allocations != before) {
        std::fprintf(stderr, "fuzz engine: %lld engine allocations left behind\n",
                     static_cast<long long>(g_allocations - before));
        std::abort();
    }
}

void FuzzInstallMemoryFiles() {
    FileSystemFunctions* fs = EngineGetFileSystemFunctions();
    // Without this test a second call would save OpenMemoryFile as its own fallback, and opening
    // any other name would recurse without end.
    if (fs->fsOpen == OpenMemoryFile) return;
    g_defaultOpen = fs->fsOpen;
    fs->fsOpen = OpenMemoryFile;
}

// Keeps only the pointer, so the bytes must outlive the reads. FuzzReadPicture resets it to null
// when done.
void FuzzSetMemoryFile(const uint8_t* data, size_t size) {
    g_fileData = data;
    g_fileSize = size;
}

// Call it after the writer has closed its stream. The result is handed over once, and a second
// call gives an empty vector.
std::vector<uint8_t> FuzzTakeMemoryFile() {
    std::vector<uint8_t> bytes(g_written, g_written + g_writtenSize);
    std::free(g_written);
    g_written = nullptr;
    g_writtenSize = 0;
    return bytes;
}

// Textures that a read adds to the current dictionary land in a fresh one and go with it, so
// nothing passes from one input to the next.
void FuzzWithFreshDictionary(void (*read)(void* context), void* context) {
    TexDictionary* previous = TexDictionaryGetCurrent();
    TexDictionary* fresh = TexDictionaryCreate();
    if (!fresh) Fail("no dictionary");
    TexDictionarySetCurrent(fresh);
    read(context);
    // The old dictionary is restored first, so the current one is never a destroyed one.
    TexDictionarySetCurrent(previous);
    TexDictionaryDestroy(fresh);
}

// Makes four frames: a root with two children, the first of which has a child of its own. Callers
// may rely on the root having two children.
Frame* FuzzMakeFrames(float offset) {
    auto child = [](Frame* parent, Vector3 at) {
        Frame* f = FrameCreate();
        FrameTranslate(f, &at, COMBINE_REPLACE);
        if (parent) FrameAddChild(parent, f);
        return f;
    };
    Frame* root = child(nullptr, {offset, 2, 3});
    Frame* a = child(root, {10, 0, 0});
    child(a, {0, 5, 0});
    child(root, {0, 0, 7});
    return root;
}

// Builds a unit square of two triangles with different materials. A new geometry already has one
// morph target, so asking for 2 adds 1.
Geometry* FuzzMakeGeometry(uint32_t format, int32_t morphTargets) {
    Geometry* g = GeometryCreate(4, 2, format);
    if (!g || (morphTargets > 1 && GeometryAddMorphTargets(g, morphTargets - 1) < 0))
        Fail("no geometry");
    for (int32_t t = 0; t < g->morphTargetCount; ++t) {
        MorphTarget& m = g->morphTargets[t];
        for (int32_t v = 0; v < 4; ++v) {
            // The low bit of v gives x and the next one y: 0 to 3 become (0,0), (1,0), (0,1) and
            // (1,1). Each morph target lies one unit further along z.
            m.positions[v] = {float(v & 1), float(v >> 1), float(t)};
            if (m.normals) m.normals[v] = {0, 0, -1};
        }
        m.boundingSphere = {{0.5f, 0.5f, float(t)}, 1};
    }
    for (int32_t v = 0; v < 4; ++v) {
        if (g->prelitColors) g->prelitColors[v] = {uint8_t(10 * v), 20, 30, 255};
        for (int32_t set = 0; set < g->texCoordSetCount; ++set)
            g->texCoords[set][v] = {float(v & 1), float(v >> 1)};
    }
    Texture* brick = TextureCreate(nullptr);
    TextureSetName(brick, "brick");
    Material* textured = MaterialCreate();
    MaterialSetTexture(textured, brick);
    // The material keeps its own hold on the texture, so only this function's is given up. The two
    // materials are released the same way once the triangles use them.
    TextureDestroy(brick);
    Material* plain = MaterialCreate();
    plain->color = {200, 100, 50, 128};
    // The triangles share the edge between vertices 1 and 2 and wind the same way.
    g->triangles[0] = Triangle{{0, 1, 2}, 0};
    g->triangles[1] = Triangle{{1, 3, 2}, 0};
    GeometrySetTriangleMaterial(g, &g->triangles[0], textured);
    GeometrySetTriangleMaterial(g, &g->triangles[1], plain);
    MaterialDestroy(textured);
    MaterialDestroy(plain);
    // Unlocking completes the geometry, so it comes after all vertices, triangles and materials
    // are set.
    if (GeometryUnlock(g) != g) Fail("geometry unlock");
    return g;
}
