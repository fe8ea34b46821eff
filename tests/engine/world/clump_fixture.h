// A started engine with the world library attached (optionally after another
// plugin, as the game attaches its level-of-detail plugin first), counting
// live atomics, clumps, geometries, lights, cameras and frames, and a tag
// word on atomics and clumps that travels through their chunks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/plcore/stream_fixture.h"

// Stands for a plugin attached before the world library: an engine module
// and an atomic slice with a sub-chunk of its own.
constexpr uint32_t kEarlyPlugin = 0x112;
constexpr uint32_t kTagPlugin = 0x7720;
constexpr uint32_t kCountPlugin = 0x7721;

// Also the baseline for the leak check: a default Live has zero in every counter.
struct Live {
    int32_t atomics = 0, clumps = 0, geometries = 0, lights = 0, cameras = 0, frames = 0;
    bool operator==(const Live&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Live& l) {
    return os << "{atomics " << l.atomics << ", clumps " << l.clumps << ", geometries "
              << l.geometries << ", lights " << l.lights << ", cameras " << l.cameras << ", frames "
              << l.frames << "}";
}

// Start registers the plugins, then opens and starts the engine; the test builds or reads clumps;
// TearDown compares the counters with zero before shutting down. The state is static because the
// plugin callbacks are plain functions with no pointer to the fixture, so Start has to reset it
// for each test.
class ClumpEngine : public ::testing::Test {
protected:
    static inline Live s_live;
    static inline int32_t s_earlyModuleOpens = 0;
    static inline int32_t s_earlyOffset = -1;

    // Taking the counter as a template argument gives each object type its own plain function,
    // which can be passed as a constructor callback. The object is not touched.
    template <int32_t Live::*Field>
    static void* Up(void* object, int32_t, int32_t) {
        ++(s_live.*Field);
        return object;
    }
    template <int32_t Live::*Field>
    static void* Down(void* object, int32_t, int32_t) {
        --(s_live.*Field);
        return object;
    }
    // The tag lies at the same offset in both objects, as they share one registry.
    static void* CopyTag(void* d, const void* s, int32_t offset, int32_t) {
        std::memcpy(static_cast<char*>(d) + offset, static_cast<const char*>(s) + offset, 4);
        return d;
    }
    static Stream* ReadTag(Stream* stream, int32_t length, void* object, int32_t offset, int32_t) {
        uint8_t b[4];
        // A payload of any size but 4, or a short read, is reported as a failure by returning
        // null.
        if (length != 4 || StreamRead(stream, b, 4) != 4) return nullptr;
        const uint32_t v = ReadU32LE(b);
        std::memcpy(static_cast<char*>(object) + offset, &v, 4);
        return stream;
    }
    static Stream* WriteTag(Stream* stream, int32_t, const void* object, int32_t offset, int32_t) {
        uint32_t v;
        std::memcpy(&v, static_cast<const char*>(object) + offset, 4);
        uint8_t b[4];
        WriteU32LE(b, v);
        return StreamWrite(stream, b, 4);
    }
    // A zero tag has size 0, so an untagged object declares no payload. A test that wants the tag
    // in the stream must set it to something other than zero.
    static int32_t TagSize(const void* object, int32_t offset, int32_t) {
        uint32_t v;
        std::memcpy(&v, static_cast<const char*>(object) + offset, 4);
        return v ? 4 : 0;
    }
    static void* EarlyOpen(void* instance, int32_t, int32_t) {
        ++s_earlyModuleOpens;
        return instance;
    }
    static void* EarlyClose(void* instance, int32_t, int32_t) { return instance; }

    // The early plugin, as the game's first attach.
    static bool AttachEarlyPlugin() {
        if (EngineRegisterPlugin(8, kEarlyPlugin, EarlyOpen, EarlyClose) < 0) return false;
        // The offset is kept so that tests can reach the slice; it stays -1 when the early plugin
        // is not attached.
        s_earlyOffset = AtomicRegisterPlugin(4, kEarlyPlugin, nullptr, nullptr, CopyTag);
        return s_earlyOffset >= 0 &&
               AtomicSetStreamCallbacks(kEarlyPlugin, ReadTag, WriteTag, TagSize) >= 0;
    }

    void Start(bool earlyPlugin, uint32_t initFlags = ENGINE_INIT_MALLOC_FREELISTS) {
        // Static values survive from the previous test, so they are cleared before any callback
        // can run.
        s_live = Live{};
        s_earlyModuleOpens = 0;
        s_earlyOffset = -1;
        FakeDriver::Install();
        // By default entries are allocated one by one, so the leak checker
        // sees every object.
        ASSERT_TRUE(EngineInit(nullptr, initFlags, 0));
        // Has to come before WorldAttach, so that this atomic slice is registered ahead of
        // whatever the world library adds.
        if (earlyPlugin) {
            ASSERT_TRUE(AttachEarlyPlugin());
        }
        ASSERT_TRUE(WorldAttach());
        // The counting plugins are registered for their callbacks; the 4 bytes they ask for go
        // unused. With no copy callback, a cloned object is still counted through its constructor.
        ASSERT_GE(AtomicRegisterPlugin(4, kCountPlugin, Up<&Live::atomics>, Down<&Live::atomics>,
                                       nullptr),
                  0);
        ASSERT_GE(
            ClumpRegisterPlugin(4, kCountPlugin, Up<&Live::clumps>, Down<&Live::clumps>, nullptr),
            0);
        ASSERT_GE(GeometryRegisterPlugin(4, kCountPlugin, Up<&Live::geometries>,
                                         Down<&Live::geometries>, nullptr),
                  0);
        ASSERT_GE(
            LightRegisterPlugin(4, kCountPlugin, Up<&Live::lights>, Down<&Live::lights>, nullptr),
            0);
        ASSERT_GE(CameraRegisterPlugin(4, kCountPlugin, Up<&Live::cameras>, Down<&Live::cameras>,
                                       nullptr),
                  0);
        ASSERT_GE(
            FrameRegisterPlugin(4, kCountPlugin, Up<&Live::frames>, Down<&Live::frames>, nullptr),
            0);
        // A slice must exist before stream callbacks can be set on it, hence the order of each
        // pair. Atomics and clumps have separate registries, so the same plugin id serves both.
        ASSERT_GE(AtomicRegisterPlugin(4, kTagPlugin, nullptr, nullptr, CopyTag), 0);
        ASSERT_GE(AtomicSetStreamCallbacks(kTagPlugin, ReadTag, WriteTag, TagSize), 0);
        ASSERT_GE(ClumpRegisterPlugin(4, kTagPlugin, nullptr, nullptr, CopyTag), 0);
        ASSERT_GE(ClumpSetStreamCallbacks(kTagPlugin, ReadTag, WriteTag, TagSize), 0);
        // The plugins are in place before the engine opens, so objects made by a test already
        // carry the counting and tag slices.
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }

    // A test that needs the early plugin or other init flags overrides this and calls Start
    // itself.
    void SetUp() override { Start(false); }
    void TearDown() override {
        // Checked while the engine is still up: a test has to destroy everything it made before it
        // ends.
        EXPECT_EQ(s_live, Live{});
        EngineFixtureBase::ShutDown();
    }

    // Looks the offset up on each call, since it depends on which plugins were registered before.
    // The reference is valid only while the object lives.
    static uint32_t& Tag(void* object, PluginRegistry* registry) {
        return *reinterpret_cast<uint32_t*>(static_cast<char*>(object) +
                                            PluginRegistryGetOffset(registry, kTagPlugin));
    }
    static uint32_t& Tag(Atomic* a) { return Tag(a, AtomicGetRegistry()); }
    static uint32_t& Tag(Clump* c) { return Tag(c, ClumpGetRegistry()); }

    // Taking the error also clears it, so a later call reports only what happened since.
    static EngineError TakeError() {
        EngineError e{};
        ErrorGetAndClear(&e);
        return e;
    }

    // One triangle with one material; morph target 0 bounds it with `sphere`.
    static Geometry* Triangle1(Sphere sphere = Sphere{{0, 0, 0}, 1}) {
        Geometry* g = GeometryCreate(3, 1, GEOMETRY_HAS_POSITIONS);
        for (int32_t v = 0; v < 3; ++v) {
            // Gives (0, 0, 0), (1, 1, 0) and (2, 4, 0), which do not lie on one line.
            g->morphTargets[0].positions[v] = Vector3{float(v), float(v * v), 0};
        }
        // Stored as given and not derived from the vertices, so a test can pick bounds that are
        // easy to recognise.
        g->morphTargets[0].boundingSphere = sphere;
        g->triangles[0] = Triangle{{0, 1, 2}, 0};
        Material* m = MaterialCreate();
        GeometrySetTriangleMaterial(g, &g->triangles[0], m);
        // Drops the creator's reference; the geometry holds the material from here on.
        MaterialDestroy(m);
        EXPECT_EQ(GeometryUnlock(g), g);
        return g;
    }

    // The offset is relative to the parent. In BuildClump the root is at (1, 2, 3), so its child
    // at (10, 0, 0) ends up at (11, 2, 3) in the world. A null parent leaves the frame a root.
    static Frame* ChildAt(Frame* parent, Vector3 offset) {
        Frame* f = FrameCreate();
        FrameTranslate(f, &offset, 0);
        if (parent) FrameAddChild(parent, f);
        return f;
    }

    // A clump built in code: a root frame with two children, two atomics
    // sharing one geometry (tags 1 and 2, on the children), a point light on
    // the root and a camera on the second child.
    struct Built {
        // These pointers are for looking at the parts. Built releases nothing, so the test must
        // destroy the clump itself.
        Clump* clump;
        Frame* root;
        Frame* child[2];
        Atomic* atomic[2];
        Geometry* geometry;
        Light* light;
        Camera* camera;
    };
    static Built BuildClump() {
        Built b{};
        b.clump = ClumpCreate();
        b.root = ChildAt(nullptr, Vector3{1, 2, 3});
        b.child[0] = ChildAt(b.root, Vector3{10, 0, 0});
        b.child[1] = ChildAt(b.root, Vector3{0, 10, 0});
        ClumpSetFrame(b.clump, b.root);
        b.geometry = Triangle1(Sphere{{0.5f, 0.5f, 0}, 2});
        for (int32_t i = 0; i < 2; ++i) {
            b.atomic[i] = AtomicCreate();
            AtomicSetGeometry(b.atomic[i], b.geometry, 0);
            AtomicSetFrame(b.atomic[i], b.child[i]);
            // Starts at 1 because TagSize treats 0 as no tag.
            Tag(b.atomic[i]) = static_cast<uint32_t>(i + 1);
            ClumpAddAtomic(b.clump, b.atomic[i]);
        }
        // Assigns rather than adds, so the render flag is the only one left and the flags have a
        // known value to compare after streaming.
        b.atomic[1]->object.object.flags = ATOMIC_RENDER;
        GeometryDestroy(b.geometry); // the atomics hold it
        b.light = LightCreate(LIGHT_POINT);
        b.light->radius = 5;
        ObjectSetFrame(b.light, b.root);
        ClumpAddLight(b.clump, b.light);
        b.camera = CameraCreate();
        CameraSetFrame(b.camera, b.child[1]);
        ClumpAddCamera(b.clump, b.camera);
        Tag(b.clump) = 77;
        return b;
    }

    // Closing the memory stream hands its buffer to the caller, so the bytes are copied out before
    // the buffer is freed with EngineFree.
    static std::vector<uint8_t> Write(Clump* c) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_EQ(ClumpStreamWrite(c, s), c);
        StreamMemory out{};
        EXPECT_TRUE(StreamClose(s, &out));
        std::vector<uint8_t> bytes(out.start, out.start + out.length);
        EngineFree(out.start);
        return bytes;
    }
    static Clump* Read(std::vector<uint8_t>& bytes) {
        return ReadChunk(bytes, CHUNK_CLUMP,
                         [](Stream* s, uint32_t) { return ClumpStreamRead(s); });
    }

    // The callback has no captures, so the vector travels through the data pointer. The atomics
    // are listed in the order the walk visits them.
    static std::vector<Atomic*> AtomicsOf(Clump* c) {
        std::vector<Atomic*> v;
        ClumpForAllAtomics(
            c,
            [](Atomic* a, void* d) {
                static_cast<std::vector<Atomic*>*>(d)->push_back(a);
                return a;
            },
            &v);
        return v;
    }
};

// A chunk inside a byte buffer.
struct ChunkAt {
    size_t offset; // of the header
    uint32_t type;
    uint32_t length;
    // The header takes 12 bytes, with the type at 0 and the length at 4; the payload of a chunk at
    // 12 starts at 24.
    size_t payload() const { return offset + 12; }
};

// The chunks that follow one another from `begin` up to `end`.
inline std::vector<ChunkAt> ChunksIn(const std::vector<uint8_t>& b, size_t begin, size_t end) {
    std::vector<ChunkAt> out;
    // Stops once fewer than 12 bytes remain, too few for another header.
    while (begin + 12 <= end) {
        ChunkAt c{begin, ReadU32LE(&b[begin]), ReadU32LE(&b[begin + 4])};
        out.push_back(c);
        // The length excludes the header: a chunk at 12 with length 4 is followed by one at 28.
        begin += 12 + c.length;
    }
    return out;
}
// The items of a clump chunk written at offset 0.
inline std::vector<ChunkAt> ClumpItems(const std::vector<uint8_t>& b) {
    // Skips the clump's own header and takes the end from its length field. Chunks nested inside
    // the items are not listed; call ChunksIn on an item's payload for those.
    return ChunksIn(b, 12, 12 + ReadU32LE(&b[4]));
}
