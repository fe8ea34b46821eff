// What the mall's life and screens rely on of the engine, its tools and the
// framework, one case a row.
#include <cstring>
#include <fstream>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/ini.h"
#include "app/framework/storey.h"
#include "engine/src/image.h"
#include "engine/src/plcore/memory.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/worldobj.h"
#include "tests/game/mall/mall_fixture.h"
#include "tools/mkdata/worlds.h"

namespace {

using Contract = MallFixture;

// Reads four bytes, lowest first, so 36 00 00 00 gives 54. Each char passes through uint8_t
// because a negative one would spread its sign over the higher bytes, and the top byte is widened
// before the shift so that it cannot overflow an int. The caller makes sure that at + 3 is inside
// the string.
uint32_t Le32(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

} // namespace

TEST_F(Contract, WorldRemoveClumpOfAClumpInNoWorld) {
    Clump* kept = ClumpCreate();
    Clump* loose = ClumpCreate();
    ClumpSetFrame(kept, FrameCreate());
    ClumpSetFrame(loose, FrameCreate());
    ASSERT_NE(WorldAddClump(world, kept), nullptr);
    const int32_t before = world->clumpCount;
    // Null is the answer for a clump that is not in the world. The count and the clump that is in
    // it must stay as they were.
    EXPECT_EQ(WorldRemoveClump(world, loose), nullptr);
    EXPECT_EQ(world->clumpCount, before);
    EXPECT_EQ(ClumpGetWorld(kept), world);
    EXPECT_EQ(WorldRemoveClump(world, kept), world);
    EXPECT_EQ(world->clumpCount, before - 1);
    ClumpDestroy(kept);
    ClumpDestroy(loose);
}

TEST_F(Contract, TriangleMaterialsOfOneGridCellAndTheUnlock) {
    // The grid is generated and written out first, so the test runs on a model that went through
    // the file loader.
    mkdata::OutputSet out;
    out.Add("grid/base.dff", mkdata::BaseGrid(), {"base"});
    out.WriteTo("data");
    Clump* grid = LoadClumpFile("./data/grid/base.dff");
    ASSERT_NE(grid, nullptr);
    Geometry* g = nullptr;
    // The lambda captures nothing, so it converts to a plain function pointer; the geometry comes
    // back through the data pointer.
    ClumpForAllAtomics(
        grid,
        [](Atomic* a, void* data) -> Atomic* {
            *static_cast<Geometry**>(data) = AtomicGetGeometry(a);
            return a;
        },
        &g);
    ASSERT_NE(g, nullptr);
    // 5000 triangles are 2500 cells of two: cell c owns triangles 2c and 2c + 1, and the last
    // cell, 2499, owns 4998 and 4999.
    ASSERT_EQ(g->triangleCount, 5000);
    Material* painted = Material_("fl_unit");
    const Material* before = GeometryGetTriangleMaterial(g, &g->triangles[0]);
    // The first, an inner and the last cell, each with its own lock and unlock, so the triangles
    // must keep their order through every unlock.
    for (int32_t cell : {0, 7, 2499}) {
        GeometryLock(g, GEOMETRY_LOCK_TRIANGLES);
        GeometrySetTriangleMaterial(g, &g->triangles[2 * cell], painted);
        GeometrySetTriangleMaterial(g, &g->triangles[2 * cell + 1], painted);
        GeometryUnlock(g);
    }
    for (int32_t t = 0; t < g->triangleCount; ++t) {
        // Integer division turns a triangle into its cell: 14 and 15 both give 7.
        const bool cellPainted = t / 2 == 0 || t / 2 == 7 || t / 2 == 2499;
        EXPECT_EQ(GeometryGetTriangleMaterial(g, &g->triangles[t]), cellPainted ? painted : before)
            << t;
    }
    ASSERT_NE(g->mesh, nullptr);
    MaterialDestroy(painted);
    ClumpDestroy(grid);
}

TEST_F(Contract, FreeListPurgeKeepsOneBlock) {
    // Nothing is allocated from the list, so all three blocks are empty when it is purged and one
    // still has to remain.
    FreeList* list = FreeListCreate(16, 4, 4, 3, nullptr);
    ASSERT_EQ(FreeListBlockCount(list), 3);
    FreeListPurge(list);
    EXPECT_EQ(FreeListBlockCount(list), 1);
    FreeListDestroy(list);
}

TEST(ContractNoEngine, StoreyFromHeightRoundsHalvesUp) {
    struct Case {
        float y;
        int32_t storey;
    };
    // The steps at 2.01 and 6.03 lie 4.02 apart, halfway between floors: 6.03 / 4.02 is 1.5 and
    // goes up to 2, while 6.02 stays at 1. A height of -1 gives the ground storey.
    for (Case c : {Case{0.0f, 0}, Case{2.0f, 0}, Case{2.01f, 1}, Case{6.02f, 1}, Case{6.03f, 2},
                   Case{8.04f, 2}, Case{-1.0f, 0}}) {
        EXPECT_EQ(StoreyFromHeight(c.y), c.storey) << c.y;
    }
}

TEST_F(Contract, ReadIniStringFindsASectionByItsWholeLine) {
    // Two decoys come first: a line that merely begins with the wanted name, and a name one letter
    // shorter. The brackets are part of the name passed in, which is how <CONDITIONS> can be found
    // too, and "[Scen" matches no whole line and gets the default.
    Write("setup.ini",
          "[Scenarios]old\ntotal=1\n[Scenario]\ntotal=2\n[Scenarios]\ntotal=3\n<CONDITIONS>\n"
          "total=4\n");
    char out[16];
    EXPECT_STREQ(ReadIniString("[Scenarios]", "total", "0", out, sizeof out, "setup.ini"), "3");
    EXPECT_STREQ(ReadIniString("<CONDITIONS>", "total", "0", out, sizeof out, "setup.ini"), "4");
    EXPECT_STREQ(ReadIniString("[Scen", "total", "0", out, sizeof out, "setup.ini"), "0");
}

TEST_F(Contract, BmpOfThreeByTwoPadsRowsToTwelveBytes) {
    Image* image = ImageCreate(3, 2, 32);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(ImageAllocatePixels(image), nullptr);
    // Filled with a value other than zero, so a padding byte of 0 cannot have come from the
    // pixels.
    std::memset(image->pixels, 0x7F, static_cast<size_t>(image->stride) * 2);
    const std::string file = dir.File("grab.bmp");
    ASSERT_EQ(BmpWriteImage(image, file.c_str()), image);
    ImageDestroy(image);
    const std::string bytes = dir.Read("grab.bmp");
    // The file header takes 14 bytes and the info header 40. Checked first because the reads below
    // index into them.
    ASSERT_GE(bytes.size(), 54u);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bytes, 2), bytes.size());
    const uint32_t offset = Le32(bytes, 10);
    // Three pixels of 3 bytes make 9, and BMP rows are filled up to a multiple of four, hence 12
    // for each of the two rows.
    EXPECT_EQ(bytes.size() - offset, 2u * 12u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[28]), 24); // bits per pixel
    EXPECT_EQ(bytes[offset + 9], 0);                // the padding of the first row
}
