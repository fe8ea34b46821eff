// A started engine with the material, mesh and geometry modules and the
// geometry's mesh sub-chunk, counting live materials, geometries and
// textures through plugin constructors and destructors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/textur.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/mesh.h"
#include "tests/engine/src/plcore/stream_fixture.h"

// Test bodies run between SetUp and TearDown. Creating an object raises its counter and destroying
// it lowers it, so a material or geometry a test forgets to destroy fails that test in TearDown.
// The texture counter is not checked there; a test that cares about it must compare it itself.
class WorldObjects : public StartedEngine {
protected:
    static inline int32_t s_liveMaterials = 0;
    static inline int32_t s_liveGeometries = 0;
    static inline int32_t s_liveTextures = 0;

    // The counter's address is a template argument, so each object type gets its own plain
    // callback without any user data. That is why the counters are static members.
    template <int32_t* Counter>
    static void* Up(void* object, int32_t, int32_t) {
        ++*Counter;
        return object;
    }
    template <int32_t* Counter>
    static void* Down(void* object, int32_t, int32_t) {
        --*Counter;
        return object;
    }

    void SetUp() override {
        // Statics outlive a single test, so a count left over from a failed one would otherwise
        // carry into the next.
        s_liveMaterials = s_liveGeometries = s_liveTextures = 0;
        FakeDriver::Install();
        // Entries allocated one by one, so the leak checker sees every object.
        ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0));
        // Registration sits between EngineInit and EngineOpen. A negative result means failure,
        // and ASSERT then leaves SetUp at once, so the test body is skipped while TearDown still
        // runs.
        ASSERT_GE(EngineRegisterPlugin(sizeof(FreeList*), ENGINE_MODULE_MATERIAL,
                                       MaterialModuleOpen, MaterialModuleClose),
                  0);
        ASSERT_GE(EngineRegisterPlugin(sizeof(MeshModuleGlobals), ENGINE_MODULE_MESH,
                                       MeshModuleOpen, MeshModuleClose),
                  0);
        ASSERT_GE(EngineRegisterPlugin(4, ENGINE_MODULE_GEOMETRY, GeometryModuleOpen,
                                       GeometryModuleClose),
                  0);
        // Takes no space and no callbacks; it registers the id to which the next call attaches the
        // stream functions.
        ASSERT_GE(GeometryRegisterPlugin(0, PLUGIN_MESH_STREAM, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(GeometrySetStreamCallbacks(PLUGIN_MESH_STREAM, GeometryMeshStreamRead,
                                             GeometryMeshStreamWrite, GeometryMeshStreamGetSize),
                  0);
        ASSERT_GE(MaterialRegisterPlugin(4, 0x7701, Up<&s_liveMaterials>, Down<&s_liveMaterials>,
                                         nullptr),
                  0);
        ASSERT_GE(GeometryRegisterPlugin(4, 0x7702, Up<&s_liveGeometries>, Down<&s_liveGeometries>,
                                         nullptr),
                  0);
        ASSERT_GE(
            TextureRegisterPlugin(4, 0x7703, Up<&s_liveTextures>, Down<&s_liveTextures>, nullptr),
            0);
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }
    void TearDown() override {
        // Counted before shutdown, while the engine is still up. EXPECT rather than ASSERT lets
        // ShutDown run even after a mismatch.
        EXPECT_EQ(s_liveMaterials, 0);
        EXPECT_EQ(s_liveGeometries, 0);
        EngineFixtureBase::ShutDown();
    }

    // A texture without raster, named and listed in the current dictionary.
    static Texture* ListedTexture(const char* name) {
        Texture* t = TextureCreate(nullptr);
        TextureSetName(t, name);
        TexDictionaryAddTexture(TexDictionaryGetCurrent(), t);
        return t;
    }

    template <typename F>
    static std::vector<uint8_t> WriteWith(F write) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        // A failed write is recorded but does not return early, so the stream is still closed.
        EXPECT_TRUE(write(s));
        return CloseWritten(s);
    }
    // Finds the chunk `type` in bytes and runs read on the stream.
    template <typename F>
    static auto ReadWith(std::vector<uint8_t>& bytes, uint32_t type, F read) {
        Stream* s = ReadOver(bytes);
        uint32_t length = 0, version = 0;
        // Value-initialized, so a missing chunk yields null, zero or false, just like a read that
        // returns that value.
        decltype(read(s)) result{};
        if (StreamFindChunk(s, type, &length, &version)) result = read(s);
        StreamClose(s, nullptr);
        return result;
    }
};
