// The clump owner plugin, cloning through a stream, the texture path of a
// model, the "T" tag and the closest point of a triangle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/framework/clumputil.h"
#include "engine/plugin/collis/collision.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"

namespace {

// Checks the clump helpers on a running engine with the fake driver, and the triangle distance
// code without any engine. The fixture's helpers build a one-atomic clump and fetch a clump's
// first atomic. The owner test takes one clump through a shallow clone, a stream clone and a file,
// comparing owners and geometry on the way. The last two tests call plain functions on hand-made
// triangles, so their expected numbers can be worked out from the coordinates.
class ClumpUtil : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0));
        // The plugins register between EngineInit and EngineOpen, before any clump exists to carry
        // their data.
        ASSERT_TRUE(WorldAttach());
        ASSERT_TRUE(UserDataPluginAttach());
        ASSERT_TRUE(RegisterClumpOwnerPlugin());
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }
    void TearDown() override {
        EngineStop();
        EngineClose();
        EngineTerm();
    }

    // One atomic with a one-triangle geometry on the clump's frame.
    static Clump* MakeClump() {
        Clump* clump = ClumpCreate();
        Frame* frame = FrameCreate();
        ClumpSetFrame(clump, frame);
        Geometry* g = GeometryCreate(3, 1, GEOMETRY_HAS_POSITIONS);
        Atomic* a = AtomicCreate();
        AtomicSetGeometry(a, g, 0);
        AtomicSetFrame(a, frame);
        ClumpAddAtomic(clump, a);
        // Drops the creator's reference only; the atomic holds its own, so the geometry lives on
        // with it.
        GeometryDestroy(g);
        return clump;
    }
    static Atomic* FirstAtomic(Clump* clump) {
        Atomic* found = nullptr;
        ClumpForAllAtomics(
            clump,
            [](Atomic* a, void* d) -> Atomic* {
                *static_cast<Atomic**>(d) = a;
                // Null ends the walk, so found keeps the first atomic; on an empty clump it stays
                // null.
                return nullptr;
            },
            &found);
        return found;
    }
};

TEST_F(ClumpUtil, OwnerTravelsThroughCloneButNotThroughFiles) {
    int owner = 0;
    Clump* source = MakeClump();
    EXPECT_EQ(GetClumpOwner(source), nullptr);
    EXPECT_EQ(SetClumpOwner(source, &owner), 1);

    Clump* shallow = ClumpClone(source);
    EXPECT_EQ(GetClumpOwner(shallow), &owner);

    Clump* deep = CloneClumpViaStream(source);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(GetClumpOwner(deep), &owner);
    Atomic* sourceAtomic = FirstAtomic(source);
    Atomic* deepAtomic = FirstAtomic(deep);
    ASSERT_NE(deepAtomic, nullptr);
    EXPECT_NE(AtomicGetGeometry(deepAtomic), AtomicGetGeometry(sourceAtomic));
    EXPECT_EQ(AtomicGetGeometry(FirstAtomic(shallow)), AtomicGetGeometry(sourceAtomic));

    // The deep copy survives its source.
    ClumpDestroy(shallow);
    ClumpDestroy(source);
    EXPECT_EQ(ClumpGetAtomicCount(deep), 1);
    EXPECT_EQ(AtomicGetGeometry(FirstAtomic(deep))->triangleCount, 1);

    // Written to a file with an owner: the file carries the 0x1FF extension
    // but reads back ownerless.
    const std::string file =
        ::testing::TempDir() + "owned_clump_" + std::to_string(getpid()) + ".dff";
    Stream* out = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, file.c_str());
    ASSERT_NE(out, nullptr);
    ASSERT_NE(ClumpStreamWrite(deep, out), nullptr);
    StreamClose(out, nullptr);
    ClumpDestroy(deep);

    std::FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string bytes;
    // c is an int so that EOF stays distinct from the byte 0xFF, which the searched pattern begins
    // with.
    for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
    std::fclose(f);
    // The length is given because the pattern holds zero bytes; without it the string would end
    // after FF 01. The first four bytes are 0x1FF in little-endian order.
    const std::string extension("\xFF\x01\x00\x00\x04\x00\x00\x00", 8);
    EXPECT_NE(bytes.find(extension), std::string::npos);

    Clump* loaded = LoadClumpFile(file.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(GetClumpOwner(loaded), nullptr);
    ClumpDestroy(loaded);
    EXPECT_EQ(LoadClumpFile((file + ".missing").c_str()), nullptr);
    EXPECT_EQ(FileExistsA(file.c_str()), 1);
    EXPECT_EQ(FileExistsA((file + ".missing").c_str()), 0);
    // Widens byte by byte, which gives the right name only for an ASCII path.
    std::u16string wide(file.begin(), file.end());
    EXPECT_EQ(FileExistsW(wide.c_str()), 1);
    std::remove(file.c_str());
}

TEST_F(ClumpUtil, TexturePathFromModel) {
    struct Case {
        std::string model;
        std::string path;
    };
    // The path is cut at the last slash, backslash or colon, and that character becomes '/', so
    // "c:shop.dff" gives "c/textures/". Earlier backslashes stay as they are, and a bare name
    // gives just "textures/".
    const Case cases[] = {
        {"data/models/shop.dff", "data/models/textures/"},
        {"data\\models\\shop.dff", "data\\models/textures/"},
        {"data/models\\sub\\shop.dff", "data/models\\sub/textures/"},
        {"c:shop.dff", "c/textures/"},
        {"shop.dff", "textures/"},
        {std::string(1100, 'a') + "/shop.dff", std::string(1100, 'a') + "/textures/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.substr(0, 40));
        SetTexturePathFromModel(c.model.c_str());
        const char* path = ImageGetPath();
        // Only the last case comes here, with 1100 + 10 = 1110 characters. A null or shorter path
        // passes; a long one must match in full.
        if (c.path.size() > 1000) {
            // A path this long may be refused by the engine; it must not overrun.
            if (path && std::string(path).size() > 1000) {
                EXPECT_EQ(std::string(path), c.path);
            }
            continue;
        }
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), c.path);
    }
}

TEST_F(ClumpUtil, TagSetTwiceBecomesOne) {
    Clump* clump = MakeClump();
    Atomic* atomic = FirstAtomic(clump);
    EXPECT_EQ(GetAtomicTag(atomic), 0);
    EXPECT_EQ(SetAtomicTag(atomic, 16), 0);
    EXPECT_EQ(GetAtomicTag(atomic), 16);
    // Setting the tag it already has stores 1 instead of 16, and the return value is 0 as before,
    // so only GetAtomicTag shows the difference.
    EXPECT_EQ(SetAtomicTag(atomic, 16), 0);
    EXPECT_EQ(GetAtomicTag(atomic), 1);
    EXPECT_EQ(SetAtomicTag(atomic, 0), 0);
    EXPECT_EQ(GetAtomicTag(atomic), 0);
    ClumpDestroy(clump);
}

// Distances are squared and measured in three dimensions, so height above the plane counts: vertex
// v0 from (-1, -2, 1) gives 1 + 4 + 1 = 6. For edge v1v2, (3, 3) drops onto x + y = 4 at (2, 2),
// giving 1 + 1 = 2.
TEST(ClosestPoint, InteriorEdgeVertexOnEveryAxis) {
    struct Case {
        const char* name;
        Vector3 point;
        Vector3 expected; // in the triangle's own (u, v, normal) frame
        float distanceSquared;
    };
    // Right triangle (0,0), (4,0), (0,4) in the plane of the two kept axes.
    const Case cases[] = {
        {"interior", {1, 1, 3}, {1, 1, 0}, 9},   {"edge v0v1", {2, -2, 0}, {2, 0, 0}, 4},
        {"edge v1v2", {3, 3, 0}, {2, 2, 0}, 2},  {"vertex v0", {-1, -2, 1}, {0, 0, 0}, 6},
        {"vertex v1", {6, -1, 0}, {4, 0, 0}, 5}, {"vertex v2", {-1, 6, 0}, {0, 4, 0}, 5},
    };
    // Each dominant axis: the normal along z, y and x.
    for (int axis = 0; axis < 3; ++axis) {
        // Rotates the coordinates cyclically, so winding and normal keep agreeing: the normal (0,
        // 0, 1) becomes (0, 1, 0) for axis 1 and (1, 0, 0) for axis 2.
        auto place = [axis](Vector3 p) -> Vector3 {
            if (axis == 0) return {p.x, p.y, p.z};
            if (axis == 1) return {p.y, p.z, p.x};
            return {p.z, p.x, p.y};
        };
        const Vector3 v0 = place({0, 0, 0}), v1 = place({4, 0, 0}), v2 = place({0, 4, 0});
        const Vector3 n = place({0, 0, 1});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " axis " + std::to_string(axis));
            Vector3 p = place(c.point);
            const float d = ClosestPointOnTriangle(&v0, &v1, &v2, &n, &p);
            const Vector3 e = place(c.expected);
            EXPECT_NEAR(p.x, e.x, 1e-4f);
            EXPECT_NEAR(p.y, e.y, 1e-4f);
            EXPECT_NEAR(p.z, e.z, 1e-4f);
            EXPECT_NEAR(d, c.distanceSquared, 1e-3f);
        }
    }
}

TEST(CameraCollision, KeepsTheNearestTriangle) {
    const Vector3 a[3] = {{-1, -1, 5}, {1, -1, 5}, {-1, 1, 5}};
    const Vector3 b[3] = {{-1, -1, 2}, {1, -1, 2}, {-1, 1, 2}};
    const Vector3 c[3] = {{-1, -1, 3}, {1, -1, 3}, {-1, 1, 3}};
    CameraCollisionRecord record;
    record.bestDistanceSquared = 100.0f;
    record.direction = {0, 0, 1};
    Intersection sphere{};
    sphere.type = 3;
    sphere.t.sphere.centre = {0, 0, 0};
    sphere.t.sphere.radius = 10;
    // The closest points lie straight ahead on the long edges, so the squared distances are 5 * 5
    // = 25, 2 * 2 = 4 and 3 * 3 = 9; the last is farther than 4 and must leave the record alone.
    float expected[] = {25, 4, 4};
    const Vector3* sets[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        CollisionTriangle t{};
        t.normal = {0, 0, -1};
        t.point = sets[i][0];
        t.index = i;
        for (int k = 0; k < 3; ++k) t.vertices[k] = &sets[i][k];
        // The sphere comes back even for the third triangle, so the return value does not tell
        // whether the record changed.
        EXPECT_EQ(CameraCollisionCallback(&sphere, nullptr, &t, 0.0f, &record), &sphere);
        EXPECT_FLOAT_EQ(record.bestDistanceSquared, expected[i]);
    }
    EXPECT_FLOAT_EQ(record.closest.z, 2.0f);
    EXPECT_FLOAT_EQ(record.directionDotNormal, -1.0f);
    EXPECT_EQ(record.materialIndex, -1);
}

} // namespace
