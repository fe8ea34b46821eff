// The material-effects sub-chunk through the plugin's reader, on a started
// engine whose current dictionary holds the textures the seeds name.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/material.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "tests/fuzz/fuzz_d3d8_engine.h"

namespace {

// Feeds input bytes to the material-effects reader on a new material per run, then destroys that
// material. Ready starts the engine, dictionary and four textures once, and both entry points
// share them. The seed writer attaches the same textures by pointer and goes through the plugin's
// own writer, so the seeds are in the form the reader expects.
SDL_Window* s_window = nullptr;
TexDictionary* s_dictionary = nullptr;
Texture* s_textures[4] = {};
const char* const kNames[4] = {"base", "bump", "env", "dual"};

// Runs at process exit. The dictionary goes first because destroying it still needs a running
// engine, and it may be null when StartUp failed half way.
void ShutDown() {
    if (s_dictionary) TexDictionaryDestroy(s_dictionary);
    FuzzD3D8EngineStop(&s_window);
}

bool StartUp() {
    auto attach = [] { return WorldD3D8Attach() && MatFXD3D8Attach(); };
    if (!FuzzD3D8EngineStart(&s_window, attach)) return false;
    // Registered as soon as the engine runs, so that a failure further down still stops it at
    // exit.
    std::atexit(ShutDown);
    if (!(s_dictionary = TexDictionaryCreate())) return false;
    TexDictionarySetCurrent(s_dictionary);
    for (int i = 0; i < 4; ++i) {
        Raster* r = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
        if (!r) return false;
        uint8_t* p = RasterLock(r, 0, RASTER_LOCK_WRITE);
        // Fills the four rows with one byte value per texture. The values are 0x40, 0x80 and 0xC0,
        // and for the last one 0x100, which memset cuts to 0.
        if (p) std::memset(p, 0x40 * (i + 1), size_t(r->stride) * 4);
        RasterUnlock(r);
        s_textures[i] = TextureCreate(r);
        TextureSetName(s_textures[i], kNames[i]);
        TexDictionaryAddTexture(s_dictionary, s_textures[i]);
    }
    return true;
}

bool Ready() {
    // StartUp runs on the first call only. A failure is remembered too, and later inputs then
    // return at once.
    static const bool ok = StartUp();
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Ready() || size > 0x10000) return 0;
    Material* m = MaterialCreate();
    if (!m) return 0;
    MaterialSetTexture(m, s_textures[0]);
    StreamMemory mem{const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    if (Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &mem)) {
        MatFXMaterialStreamRead(s, static_cast<int32_t>(size), m, 0, 0);
        StreamClose(s, nullptr);
    }
    MaterialDestroy(m);
    EngineError e{};
    // Takes away an error left by a rejected input, so that the next run starts without it.
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char*, const uint8_t*, size_t)) {
    if (!Ready()) return;
    static const char* const kSeedNames[MATFX_EFFECT_COUNT] = {
        "none", "bump", "env", "bumpenv", "dual", "uvtransform", "uvtransformdual"};
    // Starts at 1, so the "none" entry only keeps the table's index equal to the effect number.
    for (uint32_t effects = 1; effects < MATFX_EFFECT_COUNT; ++effects) {
        Material* m = MaterialCreate();
        MaterialSetTexture(m, s_textures[0]);
        MatFXMaterialSetEffects(m, effects);
        MatFXMaterialSetBumpTexture(m, s_textures[1]);
        MatFXMaterialSetBumpMap(m, nullptr, 0.5f);
        MatFXMaterialSetEnvMap(m, s_textures[2], nullptr, 0.25f, 1);
        MatFXMaterialSetDualTexture(m, s_textures[3], 9, 3);
        if (Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr)) {
            const int32_t size = MatFXMaterialStreamGetSize(m, 0, 0);
            const bool ok = MatFXMaterialStreamWrite(s, size, m, 0, 0) != nullptr;
            StreamMemory out{};
            // Closing hands the written buffer to out, which must be emitted before it is freed;
            // it is freed even when the write failed.
            StreamClose(s, &out);
            if (ok) emit(kSeedNames[effects], out.start, out.length);
            EngineFree(out.start);
        }
        MaterialDestroy(m);
    }
}
