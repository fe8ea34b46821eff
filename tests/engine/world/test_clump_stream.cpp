/*
 * Builds a clump with two atomics, a light and a camera, writes it to a memory stream and checks
 * both the bytes and the clump read back. The tests split the bytes into chunk positions, then
 * compare, patch or reassemble the pieces to give the reader old, unusual or damaged input. Where
 * a read has to fail, live object counts must match those taken beforehand. The last tests check
 * plugin offsets and how registration order shows in the written extension. A read reverses the
 * atomic list, and many of the indices below depend on that.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/src/pipe/p2/pipeline.h"
#include "tests/engine/world/clump_fixture.h"

namespace {

// Distance in bytes from one frame record to the next in the frame list struct; used to reach a
// word in the second record.
constexpr size_t kFrameRecord = 56;

class ClumpStreams : public ClumpEngine {
protected:
    // Copies a whole chunk, its header included, so a slice can be appended to another body as it
    // stands.
    static std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, const ChunkAt& c) {
        return std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(c.offset),
                                    b.begin() + static_cast<ptrdiff_t>(c.payload() + c.length));
    }
    static void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
        out.insert(out.end(), more.begin(), more.end());
    }
    // Makes a bare 12-byte chunk header with the current library stamp. The length counts only
    // what follows the header, so the caller must work out the payload size before appending it.
    static std::vector<uint8_t> Header(uint32_t type, uint32_t length) {
        std::vector<uint8_t> h(12);
        WriteU32LE(&h[0], type);
        WriteU32LE(&h[4], length);
        WriteU32LE(&h[8], LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
        return h;
    }
    // Overwrites four bytes in place. The buffer keeps its size, so chunk offsets found earlier
    // stay valid after a patch.
    static void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) { WriteU32LE(&b[at], v); }
};

TEST_F(ClumpStreams, WrittenReadAndWrittenAgain) {
    Built b = BuildClump();
    std::vector<uint8_t> first = Write(b.clump);
    // The size function leaves out the clump's own 12-byte header, which is why 12 is added here.
    EXPECT_EQ(first.size(), 12u + static_cast<uint32_t>(ClumpStreamGetSize(b.clump)));
    const std::vector<ChunkAt> items = ClumpItems(first);
    std::vector<uint32_t> types;
    for (const ChunkAt& c : items) types.push_back(c.type);
    // The positions in this list are used as fixed indices further on: 2 is the geometry list, 3
    // and 4 the atomics, 5 and 7 the structs placed before the light and the camera, 6 the light
    // itself.
    EXPECT_EQ(types, (std::vector<uint32_t>{CHUNK_STRUCT, CHUNK_FRAME_LIST, CHUNK_GEOMETRY_LIST,
                                            CHUNK_ATOMIC, CHUNK_ATOMIC, CHUNK_STRUCT, CHUNK_LIGHT,
                                            CHUNK_STRUCT, CHUNK_CAMERA, CHUNK_EXTENSION}));
    // Counts 2, 1, 1; one geometry chunk for the two atomics.
    EXPECT_EQ(ReadU32LE(&first[items[0].payload()]), 2u);
    EXPECT_EQ(ReadU32LE(&first[items[0].payload() + 4]), 1u);
    EXPECT_EQ(ReadU32LE(&first[items[0].payload() + 8]), 1u);
    // The 12 skips the header of the struct nested in the geometry list, so this word is the
    // geometry count.
    EXPECT_EQ(ReadU32LE(&first[items[2].payload() + 12]), 1u);
    // 12 bytes of struct header and 4 bytes of frame index come before the geometry index, hence
    // 16.
    EXPECT_EQ(ReadU32LE(&first[items[3].payload() + 16]), 0u); // both use geometry 0
    EXPECT_EQ(ReadU32LE(&first[items[4].payload() + 16]), 0u);

    Clump* c = Read(first);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Tag(c), 77u);
    const std::vector<Atomic*> atomics = AtomicsOf(c);
    ASSERT_EQ(atomics.size(), 2u);
    // The source lists tag 2 first; the copy the other way round.
    EXPECT_EQ(Tag(atomics[0]), 1u);
    EXPECT_EQ(Tag(atomics[1]), 2u);
    EXPECT_EQ(atomics[0]->object.object.flags, ATOMIC_COLLISION_TEST | ATOMIC_RENDER);
    EXPECT_EQ(atomics[1]->object.object.flags, ATOMIC_RENDER);
    // The shared geometry must be read once and shared again: both atomics point to one new
    // object, not to the source's. A count of 2 is one reference for each atomic, so the reader
    // has kept none for itself.
    EXPECT_EQ(atomics[0]->geometry, atomics[1]->geometry);
    EXPECT_NE(atomics[0]->geometry, b.geometry);
    EXPECT_EQ(atomics[0]->geometry->refCount, 2);
    EXPECT_EQ(atomics[0]->boundingSphere.radius, 2.0f);
    EXPECT_FLOAT_EQ(AtomicGetFrame(atomics[0])->modelling.position.x, 10);
    EXPECT_FLOAT_EQ(AtomicGetFrame(atomics[1])->modelling.position.y, 10);
    // The hierarchy is rebuilt as well: the atomic's frame hangs below the frame of the new clump,
    // not below the source's.
    EXPECT_EQ(FrameGetParent(AtomicGetFrame(atomics[0])), ClumpGetFrame(c));
    Light* light = LightFromClumpLink(c->lights.next);
    EXPECT_EQ(LightGetClump(light), c);
    EXPECT_EQ(LightGetFrame(light), ClumpGetFrame(c));
    EXPECT_EQ(light->radius, 5.0f);
    Camera* camera = CameraFromClumpLink(c->cameras.next);
    EXPECT_EQ(CameraGetClump(camera), c);
    // The camera shares a frame with the atomic tagged 2, so its frame index must resolve to the
    // same frame object as that atomic's.
    EXPECT_EQ(CameraGetFrame(camera), AtomicGetFrame(atomics[1]));
    // The source and its copy are both alive at this point, so the totals cover two clumps.
    EXPECT_EQ(s_live, (Live{4, 2, 2, 2, 2, 6}));

    // Written again: the same layout, with the atomics (and the children of
    // the root frame) in the other order.
    std::vector<uint8_t> second = Write(c);
    // Swapping the atomics moves equal-sized pieces about, so the total size and the type and
    // length at each position stay the same while the bytes differ.
    ASSERT_EQ(second.size(), first.size());
    const std::vector<ChunkAt> again = ClumpItems(second);
    ASSERT_EQ(again.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(again[i].type, items[i].type) << "item " << i;
        EXPECT_EQ(again[i].length, items[i].length) << "item " << i;
    }
    EXPECT_EQ(Slice(second, again[2]), Slice(first, items[2])); // the geometry list
    EXPECT_EQ(Slice(second, again[6]), Slice(first, items[6])); // the light
    EXPECT_NE(second, first);
    // Read and written once more: the first bytes exactly.
    Clump* d = Read(second);
    ASSERT_NE(d, nullptr);
    // Each read reverses the atomics: the first stream holds tags 2, 1, the second 1, 2, and this
    // third one 2, 1 again. Two round trips therefore restore the first bytes, where one does not.
    EXPECT_EQ(Write(d), first);

    ClumpDestroy(d);
    ClumpDestroy(c);
    ClumpDestroy(b.clump);
}

TEST_F(ClumpStreams, OldStructCarriesOnlyTheAtomicCount) {
    Built b = BuildClump();
    std::vector<uint8_t> bytes = Write(b.clump);
    const std::vector<ChunkAt> items = ClumpItems(bytes);
    // The stamp is the third word of a chunk header, so offset + 8 makes just the clump's struct
    // look old. The chunks after it keep their current stamps.
    Put(bytes, items[0].offset + 8, LibraryStampEncode(0x33000, LIBRARY_BUILD));
    // Clears whatever error is pending, so that the check after the read sees an error raised by
    // that read.
    TakeError();
    Clump* c = Read(bytes);
    ASSERT_NE(c, nullptr);
    // The read succeeds and still leaves an error behind, so a non-null clump does not imply an
    // empty error slot.
    EXPECT_EQ(TakeError(), CoreError(ERR_BAD_CHUNK_VERSION));
    EXPECT_EQ(ClumpGetAtomicCount(c), 2);
    // The bytes still hold a light and a camera, but a struct this old gives no counts for them,
    // so both lists stay empty.
    EXPECT_TRUE(LinkListEmpty(&c->lights));
    EXPECT_TRUE(LinkListEmpty(&c->cameras));
    EXPECT_EQ(Tag(c), 77u); // the light and camera chunks were passed over
    ClumpDestroy(c);
    ClumpDestroy(b.clump);
}

TEST_F(ClumpStreams, AtomicsCarryTheirOwnGeometryWhenTheListIsEmpty) {
    Built b = BuildClump();
    // Without the light and the camera the written items are struct, frame list, geometry list,
    // two atomics and extension. The rebuild below relies on this: atomics at 3 and 4, extension
    // last.
    ObjectSetFrame(b.light, nullptr);
    ClumpRemoveLight(b.clump, b.light);
    LightDestroy(b.light);
    ClumpRemoveCamera(b.clump, b.camera);
    CameraDestroy(b.camera);
    std::vector<uint8_t> bytes = Write(b.clump);
    const std::vector<ChunkAt> items = ClumpItems(bytes);
    const ChunkAt geometry =
        ChunksIn(bytes, items[2].payload(), items[2].payload() + items[2].length)[1];
    // Rebuild the clump: an empty geometry list and the geometry inside each atomic.
    auto rebuild = [&](bool embed) {
        // Pieces are appended in the order of the original stream, and the outer header is made
        // last because its length is the finished body's size.
        std::vector<uint8_t> body;
        Append(body, Slice(bytes, items[0]));
        Append(body, Slice(bytes, items[1]));
        // The list's payload is 16 bytes: a 12-byte struct header and a 4-byte count, which is
        // zero here.
        Append(body, Header(CHUNK_GEOMETRY_LIST, 16));
        Append(body, Header(CHUNK_STRUCT, 4));
        Append(body, std::vector<uint8_t>(4, 0));
        for (int32_t i = 3; i <= 4; ++i) {
            const std::vector<ChunkAt> parts =
                ChunksIn(bytes, items[i].payload(), items[i].payload() + items[i].length);
            // An embedded geometry brings its own header along, so the atomic grows by 12 plus the
            // geometry's length. Leaving out the 12 would make the atomic's length disagree with
            // its contents.
            const uint32_t extra = embed ? 12 + geometry.length : 0;
            Append(body, Header(CHUNK_ATOMIC, items[i].length + extra));
            Append(body, Slice(bytes, parts[0]));
            // The geometry has to sit between the atomic's struct, parts[0], and its extension,
            // parts[1].
            if (embed) Append(body, Slice(bytes, geometry));
            Append(body, Slice(bytes, parts[1]));
        }
        Append(body, Slice(bytes, items.back()));
        std::vector<uint8_t> out = Header(CHUNK_CLUMP, static_cast<uint32_t>(body.size()));
        Append(out, body);
        return out;
    };
    std::vector<uint8_t> embedded = rebuild(true);
    // Taken while the source clump is alive and after its light and camera are gone. The failed
    // read at the end must come back to exactly these counts.
    const Live before = s_live;
    Clump* c = Read(embedded);
    ASSERT_NE(c, nullptr);
    const std::vector<Atomic*> atomics = AtomicsOf(c);
    ASSERT_EQ(atomics.size(), 2u);
    // The same geometry bytes were embedded twice, so each atomic gets an object of its own with a
    // single reference, unlike the shared one that comes from a list.
    EXPECT_NE(atomics[0]->geometry, atomics[1]->geometry);
    EXPECT_EQ(atomics[0]->geometry->refCount, 1);
    EXPECT_EQ(atomics[0]->boundingSphere.radius, 2.0f);
    ClumpDestroy(c);

    // Now the list is empty and the atomics bring no geometry either, so there is nothing to draw
    // from and the read has to fail, releasing what it had built by then.
    std::vector<uint8_t> missing = rebuild(false);
    TakeError();
    EXPECT_EQ(Read(missing), nullptr);
    EXPECT_NE(TakeError(), kNoError);
    EXPECT_EQ(s_live, before);
    ClumpDestroy(b.clump);
}

TEST_F(ClumpStreams, PipelineOwnerComesBackThroughTheRightsCallback) {
    // The owning plugin's rights callback gets the atomic and the extra word.
    static Atomic* rightsAtomic;
    // Static, because the callback below is a lambda without captures and can still reach
    // variables of static storage. Their values outlive a run of the test, so they are reset
    // before use.
    static uint32_t rightsExtra;
    rightsAtomic = nullptr;
    rightsExtra = 0;
    ASSERT_GE(AtomicSetStreamRightsCallback(kTagPlugin,
                                            [](void* a, int32_t, int32_t, uint32_t extra) {
                                                rightsAtomic = static_cast<Atomic*>(a);
                                                rightsExtra = extra;
                                                return true;
                                            }),
              0);
    Built b = BuildClump();
    // A local pipeline with just its owner fields filled in; the writer turns the plugin id and
    // the data word into the owner record.
    Pipeline owned{};
    owned.ownerPluginId = kTagPlugin;
    owned.ownerData = 0xABCD;
    b.atomic[0]->pipeline = &owned;
    std::vector<uint8_t> bytes = Write(b.clump);
    const std::vector<ChunkAt> items = ClumpItems(bytes);
    // The second atomic written is atomic 0: struct, then the extension with
    // the record before the tag sub-chunk.
    const ChunkAt extension =
        ChunksIn(bytes, items[4].payload(), items[4].payload() + items[4].length)[1];
    const std::vector<ChunkAt> subs =
        ChunksIn(bytes, extension.payload(), extension.payload() + extension.length);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].type, PLUGIN_PIPELINE_OWNER);
    // Two words: the owning plugin's id, then the extra word that the rights callback receives.
    EXPECT_EQ(subs[0].length, 8u);
    EXPECT_EQ(ReadU32LE(&bytes[subs[0].payload()]), kTagPlugin);
    EXPECT_EQ(subs[1].type, kTagPlugin);

    Clump* c = Read(bytes);
    ASSERT_NE(c, nullptr);
    // Atomic 0 was written second, and the read reverses the list, so its copy comes first.
    EXPECT_EQ(rightsAtomic, AtomicsOf(c)[0]);
    EXPECT_EQ(Tag(rightsAtomic), 1u);
    EXPECT_EQ(rightsExtra, 0xABCDu);
    // The record is held as pending while an atomic is read. It must be cleared afterwards, or the
    // owner could be applied to a later atomic that has no record.
    EXPECT_EQ(AtomicGetPendingPipelineOwner()->pluginId, 0u);

    // A four-byte record gives the id with a zero extra word.
    Put(bytes, subs[0].offset + 4, 4);
    // Drops the extra word from the bytes, keeping the plugin id in front of it.
    bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(subs[0].payload() + 4),
                bytes.begin() + static_cast<ptrdiff_t>(subs[0].payload() + 8));
    // Every chunk around the record has shrunk by four bytes too: the clump, whose length is at
    // byte 4, the atomic and the extension. Their headers lie before the erased bytes, so the
    // offsets found earlier still hold.
    for (size_t at : {size_t{4}, items[4].offset + 4, extension.offset + 4}) {
        Put(bytes, at, ReadU32LE(&bytes[at]) - 4);
    }
    rightsAtomic = nullptr;
    // Starts at 1, so the zero expected below must have been stored by the callback and cannot be
    // left over from the reset.
    rightsExtra = 1;
    Clump* d = Read(bytes);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(rightsAtomic, AtomicsOf(d)[0]);
    EXPECT_EQ(rightsExtra, 0u);

    // The pipeline belongs to this test, so the atomic lets go of it before the clump is
    // destroyed.
    b.atomic[0]->pipeline = nullptr;
    ClumpDestroy(d);
    ClumpDestroy(c);
    ClumpDestroy(b.clump);
}

TEST_F(ClumpStreams, MalformedChunksAreRefusedWithoutLeaks) {
    Built b = BuildClump();
    const std::vector<uint8_t> good = Write(b.clump);
    const std::vector<ChunkAt> items = ClumpItems(good);
    const size_t clumpStruct = items[0].payload();
    // Skips the nested struct header (12) and the frame count (4) to reach the first frame record.
    const size_t frameRecords = items[1].payload() + 12 + 4;
    const size_t geometryCount = items[2].payload() + 12;
    const size_t atomicStruct = items[3].payload() + 12;
    // A case replaces one 32-bit word at an absolute offset in the good bytes. Values are often
    // the first one out of range: the list holds one geometry, so index 1 is already past it.
    // Others set the top bit, which is negative when read as a signed number.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"negative atomic count", clumpStruct, 0xFFFFFFFF},
        {"negative light count", clumpStruct + 4, 0x80000000},
        {"negative camera count", clumpStruct + 8, 0xFFFFFFFE},
        {"more atomics than written", clumpStruct, 3},
        {"negative geometry count", geometryCount, 0xFFFFFFFF},
        {"geometry count beyond its chunk", geometryCount, 1000000},
        {"two geometries announced", geometryCount, 2},
        {"geometry list missing", items[2].offset, 0x99},
        {"atomic frame index past the list", atomicStruct, 3},
        {"negative atomic frame index", atomicStruct, 0xFFFFFFFF},
        {"atomic geometry index past the list", atomicStruct + 4, 1},
        {"negative atomic geometry index", atomicStruct + 4, 0x80000000},
        {"light frame index past the list", items[5].payload(), 3},
        {"negative light frame index", items[5].payload(), 0xFFFFFFFE},
        {"camera frame index past the list", items[7].payload(), 7},
        {"negative camera frame index", items[7].payload(), 0xFFFFFFFF},
        {"light entry struct too short", items[5].offset + 4, 2},
        {"atomic chunk shorter than its contents", items[3].offset + 4, items[3].length - 4},
        {"second root frame", frameRecords + kFrameRecord + 48, 0xFFFFFFFF},
        {"frame list longer than its chunk", items[1].offset + 4, 8},
        {"light chunk version too new", items[6].offset + 8,
         LibraryStampEncode(0x36000, LIBRARY_BUILD)},
    };
    const Live before = s_live;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one case's damage out of the next.
        std::vector<uint8_t> bytes = good;
        Put(bytes, c.at, c.value);
        TakeError();
        EXPECT_EQ(Read(bytes), nullptr);
        EXPECT_NE(TakeError(), kNoError);
        // A refusal late in the clump, such as a bad camera index, comes after frames, geometry
        // and atomics have been read, so equal counts show that those were released too.
        EXPECT_EQ(s_live, before);
    }
    // Every cut short of the whole chunk fails and leaves nothing behind.
    for (size_t n = 12; n < good.size(); ++n) {
        std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
        if (Read(bytes) != nullptr) {
            ADD_FAILURE() << "read a clump cut at " << n;
            // Stops at the first bad cut, as neighbouring cuts would probably fail alike and flood
            // the output.
            break;
        }
        if (s_live != before) {
            ADD_FAILURE() << "leak at cut " << n << ": " << s_live;
            break;
        }
    }
    TakeError();
    ClumpDestroy(b.clump);
}

TEST_F(ClumpStreams, WriterRefusesAtomicsItCannotPlace) {
    // A frame outside the hierarchy of the clumps built below. The writer stores frames as indices
    // into the clump's frame list, and this one has no index there.
    Frame* stray = FrameCreate();
    struct Case {
        const char* name;
        void (*apply)(Built&, Frame*);
    } cases[] = {
        {"atomic frame off the hierarchy",
         [](Built& k, Frame* f) { AtomicSetFrame(k.atomic[0], f); }},
        {"atomic without geometry",
         [](Built& k, Frame*) { AtomicSetGeometry(k.atomic[0], nullptr, 0); }},
        {"camera off the hierarchy", [](Built& k, Frame* f) { CameraSetFrame(k.camera, f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its clump, so each one starts from a new build.
        Built k = BuildClump();
        c.apply(k, stray);
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_EQ(ClumpStreamWrite(k.clump, s), nullptr);
        // Closing a memory stream opened for writing hands its buffer to the caller, who frees it
        // even though the write failed.
        StreamMemory out{};
        StreamClose(s, &out);
        EngineFree(out.start);
        // The atomic or the camera may still hang on the stray frame, which is used again by the
        // next case and destroyed at the end. Detaching both first leaves no link from it to a
        // destroyed object.
        ObjectSetFrame(k.atomic[0], nullptr);
        ObjectSetFrame(k.camera, nullptr);
        ClumpDestroy(k.clump);
    }
    TakeError();
    FrameDestroy(stray);
}

// The world library attached after another plugin, as the game does it.
class AttachOrder : public ClumpStreams {
protected:
    // The flag makes the fixture attach its early plugin ahead of the world library; the rest of
    // the setup is shared with the other tests.
    void SetUp() override { Start(true); }

    // Offsets in registration order; slices without data share the next offset.
    static void ExpectInOrder(const std::vector<int32_t>& offsets) {
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_GE(offsets[i], 0) << "entry " << i;
            if (i > 0) {
                EXPECT_GE(offsets[i], offsets[i - 1]) << "entry " << i;
            }
        }
    }
};

// Rounds up to a multiple of 8, where the first plugin slice after a struct begins: 20 gives 27 /
// 8 * 8 = 24, and 24 stays 24.
int32_t Aligned(size_t n) { return static_cast<int32_t>((n + 7) / 8 * 8); }

TEST_F(ClumpStreams, WorldAttachRegistersInOrder) {
    std::vector<int32_t> modules;
    // The ids stand in registration order, which is not numeric: 0x50A comes before 0x507, and
    // 0x50B before 0x509.
    for (uint32_t id : {0x501u, 0x502u, 0x503u, 0x504u, 0x505u, 0x50Au, 0x507u, 0x50Bu, 0x509u}) {
        modules.push_back(EngineGetPluginOffset(id));
    }
    for (size_t i = 1; i < modules.size(); ++i) {
        EXPECT_GE(modules[i], modules[i - 1]) << "module " << i;
    }
    // Strictly greater, because the first module has data of its own; modules without data may
    // share an offset with the next one.
    EXPECT_GT(modules[1], modules[0]);
    EXPECT_EQ(AtomicGetPluginOffset(0x509), Aligned(sizeof(Atomic)));
    EXPECT_GT(AtomicGetPluginOffset(PLUGIN_PIPELINE_OWNER), AtomicGetPluginOffset(0x509));
    EXPECT_EQ(ClumpGetPluginOffset(0x509), Aligned(sizeof(Clump)));
    EXPECT_EQ(CameraGetPluginOffset(0x509), Aligned(sizeof(Camera)));
    EXPECT_GT(CameraGetPluginOffset(PLUGIN_CLUMP_LINK), CameraGetPluginOffset(0x509));
    EXPECT_EQ(LightGetPluginOffset(0x509), Aligned(sizeof(Light)));
    EXPECT_GT(LightGetPluginOffset(PLUGIN_CLUMP_LINK), LightGetPluginOffset(0x509));
    // Both plugins sit at the same offset, directly after the struct, because the first of them
    // reserves no space. The three world sector plugins below share one for the same reason.
    EXPECT_EQ(GeometryGetPluginOffset(PLUGIN_MESH_STREAM), Aligned(sizeof(Geometry)));
    EXPECT_EQ(GeometryGetPluginOffset(PLUGIN_NATIVE_DATA), Aligned(sizeof(Geometry)));
    EXPECT_EQ(MaterialGetPluginOffset(PLUGIN_PIPELINE_OWNER), Aligned(sizeof(Material)));
    EXPECT_EQ(WorldGetPluginOffset(PLUGIN_PIPELINE_OWNER), Aligned(sizeof(World)));
    for (uint32_t id : {PLUGIN_MESH_STREAM, PLUGIN_NATIVE_DATA, PLUGIN_PIPELINE_OWNER}) {
        EXPECT_EQ(WorldSectorGetPluginOffset(id), Aligned(sizeof(WorldSector))) << id;
    }
    EXPECT_NE(PluginRegistryFindEntry(WorldSectorGetRegistry(), PLUGIN_MESH_STREAM)->read, nullptr);
    EXPECT_NE(PluginRegistryFindEntry(WorldGetRegistry(), PLUGIN_PIPELINE_OWNER)->read, nullptr);
    // Registration is refused once the engine is open.
    EXPECT_FALSE(WorldAttach());
}

TEST_F(AttachOrder, EarlierPluginComesFirstAndEverythingWorks) {
    std::vector<int32_t> modules;
    for (uint32_t id :
         {kEarlyPlugin, 0x501u, 0x502u, 0x503u, 0x504u, 0x505u, 0x50Au, 0x507u, 0x50Bu, 0x509u}) {
        modules.push_back(EngineGetPluginOffset(id));
    }
    ExpectInOrder(modules);
    EXPECT_GT(modules[1], modules[0]); // the early module has data
    EXPECT_EQ(s_earlyModuleOpens, 1);
    EXPECT_EQ(AtomicGetPluginOffset(kEarlyPlugin), Aligned(sizeof(Atomic)));
    ExpectInOrder({AtomicGetPluginOffset(kEarlyPlugin), AtomicGetPluginOffset(0x509),
                   AtomicGetPluginOffset(PLUGIN_PIPELINE_OWNER),
                   AtomicGetPluginOffset(kCountPlugin), AtomicGetPluginOffset(kTagPlugin)});
    // The early plugin takes the place right after the struct and pushes the world library's slice
    // back by one 8-byte step.
    EXPECT_EQ(AtomicGetPluginOffset(0x509), AtomicGetPluginOffset(kEarlyPlugin) + 8);

    Built b = BuildClump();
    Pipeline owned{};
    owned.ownerPluginId = kTagPlugin;
    b.atomic[1]->pipeline = &owned;
    // Plugin data lives behind the atomic's own fields, so it is reached by adding the registered
    // byte offset to the object's address.
    auto early = [](Atomic* a) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(a) + s_earlyOffset);
    };
    early(b.atomic[1]) = 0x5150;
    std::vector<uint8_t> bytes = Write(b.clump);
    // The first atomic written carries the early sub-chunk, the record, the tag.
    const std::vector<ChunkAt> items = ClumpItems(bytes);
    const ChunkAt extension =
        ChunksIn(bytes, items[3].payload(), items[3].payload() + items[3].length)[1];
    // Sub-chunks must follow registration order, so a plugin attached earlier is also written
    // earlier.
    std::vector<uint32_t> order;
    for (const ChunkAt& s :
         ChunksIn(bytes, extension.payload(), extension.payload() + extension.length)) {
        order.push_back(s.type);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{kEarlyPlugin, PLUGIN_PIPELINE_OWNER, kTagPlugin}));

    Clump* c = Read(bytes);
    ASSERT_NE(c, nullptr);
    // This atomic was written first, and the read reverses the list, so its copy is at index 1.
    // Cloning reverses it once more, which is why the clone is checked at index 0.
    Atomic* copy = AtomicsOf(c)[1];
    EXPECT_EQ(Tag(copy), 2u);
    EXPECT_EQ(early(copy), 0x5150u);
    Clump* clone = ClumpClone(c);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(early(AtomicsOf(clone)[0]), 0x5150u);
    EXPECT_EQ(ClumpGetAtomicCount(clone), 2);

    b.atomic[1]->pipeline = nullptr;
    ClumpDestroy(clone);
    ClumpDestroy(c);
    ClumpDestroy(b.clump);
}

} // namespace
