/*
 * Checks the arrays of integers, reals and strings that the user-data plugin hangs on engine
 * objects: adding and reading them, storing them in chunks, copying them and refusing damaged
 * input. The round trips share one path: Fill puts four known arrays on an object, a write turns
 * them into bytes, a read puts them on a fresh object and ExpectFilled compares. An element
 * travels as a uintptr_t holding an integer, the bits of a float or a pointer to a string that the
 * array then owns. The fixture starts the engine with the plugin attached before a test makes its
 * objects.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/textur.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "tests/engine/plugin/userdata/userdata_fixture.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

using namespace userdata_test;

// Only meaningful on a USERDATA_STRING array, whose elements are pointers. An element that was not
// set reads as 0 and so comes back as nullptr.
const char* Str(const UserDataArray* a, int32_t i) {
    return reinterpret_cast<const char*>(UserDataArrayGetElement(a, i));
}

class UserData : public StartedEngine {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on a half-started
    // engine.
    void SetUp() override { ASSERT_TRUE(StartEngine()); }

    // The arrays Fill made, as found on `object`.
    static void ExpectFilled(int32_t kind, const void* object) {
        // Leaves only this helper on a mismatch, not the calling test. It counts the empty fourth
        // array too, and guards the lookups below.
        ASSERT_EQ(UserDataObjectCountArrays(kind, object), 4);
        const UserDataArray* a = UserDataObjectGetArray(kind, object, 0);
        EXPECT_STREQ(UserDataArrayGetName(a), "ints");
        EXPECT_EQ(UserDataArrayGetFormat(a), USERDATA_INT);
        // Fill stored -5 as 0xFFFFFFFB; the cast back to 32 signed bits restores the sign.
        EXPECT_EQ(static_cast<int32_t>(UserDataArrayGetElement(a, 1)), -5);
        EXPECT_EQ(UserDataArrayGetElement(a, 2), 0x7FFFFFFFu);
        a = UserDataObjectGetArray(kind, object, 1);
        // Reals are compared as bit patterns, so they must survive exactly and no tolerance is
        // needed.
        EXPECT_EQ(UserDataArrayGetElement(a, 0), Real(1.5f));
        EXPECT_EQ(UserDataArrayGetElement(a, 1), Real(-0.25f));
        a = UserDataObjectGetArray(kind, object, 2);
        EXPECT_EQ(UserDataArrayGetFormat(a), USERDATA_STRING);
        EXPECT_STREQ(Str(a, 0), "base");
        // Fill never sets this element. A null string has to stay null and not turn into an empty
        // one.
        EXPECT_EQ(Str(a, 1), nullptr);
        EXPECT_STREQ(Str(a, 2), "trigger 12");
        a = UserDataObjectGetArray(kind, object, 3);
        EXPECT_EQ(UserDataArrayGetName(a), nullptr);
        EXPECT_EQ(a->elementCount, 0);
    }

    // User-data sub-chunks in an extension chunk.
    static int CountUserDataSubChunks(const std::vector<uint8_t>& ext) {
        int n = 0;
        // Starts behind the extension's own header and steps over one header plus the payload
        // length stored at its offset 4. For a single 32-byte payload `at` goes from 12 to 56, the
        // end. An extension without sub-chunks is just a header, so the loop does not run.
        for (size_t at = CHUNK_HEADER_SIZE; at + CHUNK_HEADER_SIZE <= ext.size();
             at += CHUNK_HEADER_SIZE + ReadU32LE(ext.data() + at + 4)) {
            n += ReadU32LE(ext.data() + at) == USERDATA_PLUGIN_ID ? 1 : 0;
        }
        return n;
    }
    static std::vector<uint8_t> WriteExtension(PluginRegistry* registry, const void* object) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        EXPECT_NE(PluginRegistryWriteExtension(registry, s, object), nullptr);
        return CloseWritten(s);
    }
    // Takes the bytes by value, so this copy stays alive until the stream over it is closed.
    static bool ReadExtension(PluginRegistry* registry, std::vector<uint8_t> bytes, void* object) {
        Stream* s = ReadOver(bytes);
        // The outcome is kept as a bool so that the stream is closed after a refused read as well.
        const bool ok = PluginRegistryReadExtension(registry, s, object) != nullptr;
        StreamClose(s, nullptr);
        return ok;
    }
};

TEST_F(UserData, FrameArraysAddGetAndSet) {
    Frame* f = FrameCreate();
    EXPECT_EQ(UserDataFrameCountArrays(f), 0);
    EXPECT_EQ(UserDataFrameGetArray(f, 0), nullptr);
    // Adding returns the index of the new array, or -1 when it is refused.
    ASSERT_EQ(UserDataFrameAddArray(f, "name", USERDATA_STRING, 2), 0);
    ASSERT_EQ(UserDataFrameAddArray(f, "nums", USERDATA_INT, 2), 1);
    EXPECT_EQ(UserDataFrameCountArrays(f), 2);
    UserDataArray* s = UserDataFrameGetArray(f, 0);
    UserDataArray* n = UserDataFrameGetArray(f, 1);
    EXPECT_EQ(UserDataFrameGetArray(f, 2), nullptr);
    EXPECT_EQ(UserDataFrameGetArray(f, -1), nullptr);
    // New elements are zero.
    EXPECT_EQ(Str(s, 1), nullptr);
    EXPECT_EQ(UserDataArrayGetElement(n, 1), 0u);
    // Out-of-range indices read 0 and store nothing.
    UserDataArraySetElement(n, 2, 9);
    // With two elements the valid indices are 0 and 1, so this and the line above probe both
    // edges.
    UserDataArraySetElement(n, -1, 9);
    EXPECT_EQ(UserDataArrayGetElement(n, 2), 0u);
    EXPECT_EQ(UserDataArrayGetElement(n, -1), 0u);
    // A replaced string is freed (the leak checker watches), the new one owned.
    UserDataArraySetElement(s, 0, reinterpret_cast<uintptr_t>(EngineString("first")));
    // Storing a string hands it to the array, which is why it must come from the engine's
    // allocator and not be a literal.
    UserDataArraySetElement(s, 0, reinterpret_cast<uintptr_t>(EngineString("second")));
    EXPECT_STREQ(Str(s, 0), "second");
    // Formats other than 1 to 3 and negative counts are refused.
    EXPECT_EQ(UserDataFrameAddArray(f, "odd", 4, 1), -1);
    EXPECT_EQ(UserDataFrameAddArray(f, "neg", USERDATA_INT, -1), -1);
    EXPECT_EQ(UserDataFrameCountArrays(f), 2);
    FrameDestroy(f);
}

// Every kind that carries user data: its registry, and how to make and
// destroy one of its objects.
struct Kind {
    // Shown by SCOPED_TRACE, to tell which kind failed inside the shared loop.
    const char* name;
    int32_t kind;
    std::function<PluginRegistry*()> registry;
    // Returns the object. A kind that lives inside a world also hands that world out through the
    // parameter; the others leave it untouched.
    std::function<void*(World**)> create;
    // Gets both the object and the world and destroys whichever owns the rest: a sector goes with
    // its world.
    std::function<void(void*, World*)> destroy;
};

// Hands the visited sector back through `out`, which must point to a WorldSector*. A further call
// would overwrite the earlier sector.
WorldSector* FirstSector(WorldSector* s, void* out) {
    *static_cast<WorldSector**>(out) = s;
    return nullptr;
}

std::vector<Kind> Kinds() {
    // The upper corner comes first. The sector's create lambda captures the box by value because
    // it runs after this function has returned.
    const BoundingBox box{{1, 1, 1}, {-1, -1, -1}};
    return {
        {"geometry", USERDATA_GEOMETRY, GeometryGetRegistry,
         [](World**) -> void* { return GeometryCreate(3, 1, 0); },
         [](void* o, World*) { GeometryDestroy(static_cast<Geometry*>(o)); }},
        {"world sector", USERDATA_WORLD_SECTOR, WorldSectorGetRegistry,
         [box](World** w) -> void* {
             *w = WorldCreate(&box);
             // Stays null if the walk visits no sector, which the test's check on `source` then
             // reports.
             WorldSector* s = nullptr;
             WorldForAllWorldSectors(*w, FirstSector, &s);
             return s;
         },
         [](void*, World* w) { WorldDestroy(w); }},
        {"frame", USERDATA_FRAME, FrameGetRegistry, [](World**) -> void* { return FrameCreate(); },
         [](void* o, World*) { FrameDestroy(static_cast<Frame*>(o)); }},
        {"camera", USERDATA_CAMERA, CameraGetRegistry,
         [](World**) -> void* { return CameraCreate(); },
         [](void* o, World*) { CameraDestroy(static_cast<Camera*>(o)); }},
        {"light", USERDATA_LIGHT, LightGetRegistry, [](World**) -> void* { return LightCreate(1); },
         [](void* o, World*) { LightDestroy(static_cast<Light*>(o)); }},
        {"material", USERDATA_MATERIAL, MaterialGetRegistry,
         [](World**) -> void* { return MaterialCreate(); },
         [](void* o, World*) { MaterialDestroy(static_cast<Material*>(o)); }},
        {"texture", USERDATA_TEXTURE, TextureGetRegistry,
         [](World**) -> void* { return TextureCreate(nullptr); },
         [](void* o, World*) { TextureDestroy(static_cast<Texture*>(o)); }},
    };
}

TEST_F(UserData, EveryKindRoundTripsThroughItsExtension) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        World* world = nullptr;
        void* source = k.create(&world);
        ASSERT_NE(source, nullptr);
        // Without arrays no sub-chunk is written.
        EXPECT_EQ(CountUserDataSubChunks(WriteExtension(k.registry(), source)), 0);
        ASSERT_TRUE(Fill(k.kind, source));
        const std::vector<uint8_t> bytes = WriteExtension(k.registry(), source);
        EXPECT_EQ(CountUserDataSubChunks(bytes), 1);
        // The source is gone before the read, so the copy can only be built from the bytes.
        k.destroy(source, world);

        World* world2 = nullptr;
        void* copy = k.create(&world2);
        ASSERT_TRUE(ReadExtension(k.registry(), bytes, copy));
        ExpectFilled(k.kind, copy);
        // Writing the copy again must give the same bytes for the whole extension, which also
        // covers anything ExpectFilled does not look at.
        EXPECT_EQ(WriteExtension(k.registry(), copy), bytes);
        k.destroy(copy, world2);
    }
}

// Pins the stored form byte by byte. The round trips alone would still pass if writer and reader
// changed together, while existing data became unreadable.
TEST_F(UserData, SubChunkLayout) {
    Frame* f = FrameCreate();
    ASSERT_EQ(UserDataFrameAddArray(f, "base", USERDATA_STRING, 2), 0);
    // Only element 1 is set. Element 0 stays null and is written as a bare length of 0.
    UserDataArraySetElement(UserDataFrameGetArray(f, 0), 1,
                            reinterpret_cast<uintptr_t>(EngineString("ab")));
    const std::vector<uint8_t> bytes = WriteExtension(FrameGetRegistry(), f);
    // count; name length 5 and "base\0"; format 3; two elements: null, "ab\0".
    const std::vector<uint8_t> body{1, 0, 0, 0, 5, 0, 0, 0, 'b', 'a', 's', 'e', 0, 3,   0,   0,
                                    0, 2, 0, 0, 0, 0, 0, 0, 0,   3,   0,   0,   0, 'a', 'b', 0};
    // 24 is two 12-byte headers, the extension's and the sub-chunk's. With the 32-byte body the
    // whole is 56 bytes.
    ASSERT_EQ(bytes.size(), 24 + body.size());
    // The sub-chunk's header starts at 12 and its length field lies 4 bytes in.
    EXPECT_EQ(ReadU32LE(bytes.data() + 16), body.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 24, bytes.end()), body);
    FrameDestroy(f);
}

TEST_F(UserData, FramesAndGeometriesCarryTheirArraysThroughTheirChunks) {
    Frame* root = FrameCreate();
    Frame* child = FrameCreate();
    FrameAddChild(root, child);
    // Only the child gets arrays, so the read can show that they land on the right frame of the
    // list.
    ASSERT_TRUE(Fill(USERDATA_FRAME, child));
    FrameList list{};
    ASSERT_NE(FrameListInit(&list, root), nullptr);
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(FrameListStreamWrite(&list, s), nullptr);
    // Releasing the list leaves the frames alive; they are destroyed through their root below.
    FrameListRelease(&list);
    std::vector<uint8_t> frames = CloseWritten(s);
    FrameDestroyHierarchy(root);

    FrameList read{};
    ASSERT_TRUE(ReadChunk(frames, CHUNK_FRAME_LIST, [&](Stream* st, uint32_t) {
        return FrameListStreamRead(st, &read) != nullptr;
    }));
    ASSERT_EQ(read.count, 2);
    // The root comes first in the list and must not pick up the child's arrays.
    EXPECT_EQ(UserDataFrameCountArrays(read.frames[0]), 0);
    ExpectFilled(USERDATA_FRAME, read.frames[1]);
    // The root pointer is taken from the list, so the hierarchy has to go before the list is
    // released.
    FrameDestroyHierarchy(read.frames[0]);
    FrameListRelease(&read);

    Geometry* g = GeometryCreate(3, 1, 0);
    ASSERT_TRUE(Fill(USERDATA_GEOMETRY, g));
    s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(GeometryStreamWrite(g, s), nullptr);
    std::vector<uint8_t> geometry = CloseWritten(s);
    GeometryDestroy(g);
    g = ReadChunk(geometry, CHUNK_GEOMETRY,
                  [](Stream* st, uint32_t) { return GeometryStreamRead(st); });
    ASSERT_NE(g, nullptr);
    ExpectFilled(USERDATA_GEOMETRY, g);
    GeometryDestroy(g);
}

TEST_F(UserData, CopiesAreDeep) {
    Frame* a = FrameCreate();
    Frame* b = FrameCreate();
    ASSERT_TRUE(Fill(USERDATA_FRAME, a));
    // If the copy appended to the old arrays, ExpectFilled would count five and fail.
    ASSERT_EQ(UserDataFrameAddArray(b, "old", USERDATA_STRING, 1), 0); // released by the copy
    ASSERT_NE(PluginRegistryCopyObject(FrameGetRegistry(), b, a), nullptr);
    ExpectFilled(USERDATA_FRAME, b);
    UserDataArray* tags = UserDataFrameGetArray(b, 2);
    EXPECT_NE(Str(tags, 0), Str(UserDataFrameGetArray(a, 2), 0));
    // This frees b's own "base". Had the copy shared the pointer, a's string would be gone and the
    // next check would catch it.
    UserDataArraySetElement(tags, 0, reinterpret_cast<uintptr_t>(EngineString("changed")));
    ExpectFilled(USERDATA_FRAME, a);
    FrameDestroy(a);
    FrameDestroy(b);
}

// Fails the allocation `failAt` calls from now.
struct FailingAlloc {
    // Allocations still to let through; -1 means that none will fail. Starting at 2, calls see 2,
    // 1 and 0: the third returns null and leaves -1, so later ones succeed.
    static inline int32_t countdown = -1;
    // Static because the memory table holds plain function pointers. Instances must not nest: a
    // second would save Alloc itself here and recurse without end.
    static inline void* (*real)(size_t) = nullptr;
    static void* Alloc(size_t n) {
        if (countdown >= 0 && countdown-- == 0) return nullptr;
        return real(n);
    }
    explicit FailingAlloc(int32_t failAt) {
        real = g_engine->memory.memAlloc;
        countdown = failAt;
        // Hooked last, once the real function and the countdown are in place.
        g_engine->memory.memAlloc = Alloc;
    }
    // Puts the real allocator back at the end of the scope, before the test goes on to inspect the
    // frame.
    ~FailingAlloc() {
        g_engine->memory.memAlloc = real;
        countdown = -1;
    }
};

TEST_F(UserData, FailedAddsLeaveFreeSlotsThatTheNextAddReuses) {
    Frame* f = FrameCreate();
    ASSERT_EQ(UserDataFrameAddArray(f, "a", USERDATA_INT, 1), 0);
    {
        FailingAlloc fail(2); // the slots grow, the name is copied, the data fails
        EXPECT_EQ(UserDataFrameAddArray(f, "b", USERDATA_INT, 1), -1);
    }
    {
        FailingAlloc fail(0); // no room for more slots: nothing changes
        EXPECT_EQ(UserDataFrameAddArray(f, "c", USERDATA_INT, 1), -1);
    }
    // Counting skips the free slot, getting by index does not.
    EXPECT_EQ(UserDataFrameCountArrays(f), 1);
    // The failed add left its slot behind: index 1 gives an array whose data is null, and reading
    // an element of it yields 0.
    ASSERT_NE(UserDataFrameGetArray(f, 1), nullptr);
    EXPECT_EQ(UserDataFrameGetArray(f, 1)->data, nullptr);
    EXPECT_EQ(UserDataArrayGetElement(UserDataFrameGetArray(f, 1), 0), 0u);

    // A free slot is written as an unnamed empty integer array.
    std::vector<uint8_t> bytes = WriteExtension(FrameGetRegistry(), f);
    Frame* g = FrameCreate();
    ASSERT_TRUE(ReadExtension(FrameGetRegistry(), bytes, g));
    // The free slot comes back as an ordinary array, so g counts two where f counts one.
    EXPECT_EQ(UserDataFrameCountArrays(g), 2);
    EXPECT_EQ(UserDataFrameGetArray(g, 1)->elementCount, 0);
    FrameDestroy(g);

    // Index 1 and not 2 shows that the free slot was taken again.
    EXPECT_EQ(UserDataFrameAddArray(f, "d", USERDATA_REAL, 2), 1);
    EXPECT_EQ(UserDataFrameCountArrays(f), 2);
    EXPECT_STREQ(UserDataArrayGetName(UserDataFrameGetArray(f, 1)), "d");
    FrameDestroy(f);
}

TEST_F(UserData, MalformedSubChunksAreRefusedWithoutLeaks) {
    // An extension chunk holding one user-data sub-chunk with `body`.
    const auto extension = [](const std::vector<uint8_t>& body, uint32_t subLength) {
        std::vector<uint8_t> b(24);
        WriteU32LE(b.data(), CHUNK_EXTENSION);
        // The outer length covers the 12-byte inner header and the body.
        WriteU32LE(b.data() + 4, 12 + subLength);
        WriteU32LE(b.data() + 8, LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
        WriteU32LE(b.data() + 12, USERDATA_PLUGIN_ID);
        WriteU32LE(b.data() + 16, subLength);
        WriteU32LE(b.data() + 20, LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    };
    // Little-endian whatever the host: 1000 becomes E8 03 00 00.
    const auto u32 = [](uint32_t v) {
        return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    const auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<uint8_t> name = {'a', 'b', 0};
    // Two good slots before a bad third, so that partial reads must be undone.
    const std::vector<uint8_t> good = cat({u32(3), name, u32(1), u32(2), u32(7), u32(8)});
    // An unnamed string array with one element of four bytes, 'x' and three NULs. It makes the
    // reader allocate a string that a later refusal must free.
    const std::vector<uint8_t> good2 = cat({u32(0), u32(3), u32(1), u32(4), u32('x')});
    // The array count followed by the two good arrays. With a count of 3 the reader expects a
    // third, which each case supplies.
    const auto lead = [&](uint32_t count) {
        return cat({u32(count), u32(3), name, u32(1), u32(2), u32(7), u32(8), good2});
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
    };
    // A value of 0xFFFFFFFF is -1 when read as signed. The oversized lengths promise more than
    // follows, such as a 50-byte string with 3 bytes left; "cut short" ends where the element
    // count should be.
    const Case cases[] = {
        {"count beyond the chunk", cat({u32(1000), good})},
        {"negative count", cat({u32(0xFFFFFFFF), good})},
        {"name beyond the chunk", cat({lead(3), u32(500), name})},
        {"unknown format", cat({lead(3), u32(0), u32(4), u32(0)})},
        {"negative element count", cat({lead(3), u32(0), u32(1), u32(0xFFFFFFFF)})},
        {"elements beyond the chunk", cat({lead(3), u32(0), u32(2), u32(100), u32(1)})},
        {"string beyond the chunk", cat({lead(3), u32(0), u32(3), u32(1), u32(50), name})},
        {"cut short", cat({lead(3), u32(0), u32(1)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame* f = FrameCreate();
        EXPECT_FALSE(ReadExtension(FrameGetRegistry(), extension(c.body, c.body.size()), f));
        // The two good arrays read before the bad one must be gone too.
        EXPECT_EQ(UserDataFrameCountArrays(f), 0);
        FrameDestroy(f);
        TakeError();
    }

    // The same lead with a sound third slot reads.
    Frame* f = FrameCreate();
    // Shows that the cases built on this lead fail for their third array and not for the first
    // two.
    const std::vector<uint8_t> sound = cat({lead(3), u32(0), u32(1), u32(1), u32(5)});
    ASSERT_TRUE(ReadExtension(FrameGetRegistry(), extension(sound, sound.size()), f));
    EXPECT_EQ(UserDataFrameCountArrays(f), 3);
    FrameDestroy(f);

    // Names and strings without their NUL come back terminated.
    f = FrameCreate();
    // Stored lengths include the NUL, so the last byte gives way to the terminator: "abc" of
    // length 3 reads as "ab", "xy" of length 2 as "x".
    const std::vector<uint8_t> open =
        cat({u32(1), u32(3), {'a', 'b', 'c'}, u32(3), u32(1), u32(2), {'x', 'y'}});
    ASSERT_TRUE(ReadExtension(FrameGetRegistry(), extension(open, open.size()), f));
    EXPECT_STREQ(UserDataArrayGetName(UserDataFrameGetArray(f, 0)), "ab");
    EXPECT_STREQ(Str(UserDataFrameGetArray(f, 0), 0), "x");
    FrameDestroy(f);
}

} // namespace
