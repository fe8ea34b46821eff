// Translucent atomics tagged, queued by distance and drawn after the opaque
// ones on the offscreen device.
#include <gtest/gtest.h>

#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/translucency.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"
#include "tests/support/png_write.h"

namespace {

// Builds green models in front of the camera and adds the geometries and textures it makes to the
// lists of the base fixture. Alpha comes from the material colour or from an optional texture, so
// a test can vary either one alone.
class Sorter : public PipeTest {
protected:
    // Opaque white prelit vertices tinted by the material colour.
    static constexpr uint32_t kFormat =
        GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT | GEOMETRY_MODULATE_MATERIAL_COLOR;

    // The owner plugin is attached only if the user data plugin succeeded, and a failure of either
    // is reported to the base fixture.
    bool AttachPlugins() override { return UserDataPluginAttach() && RegisterClumpOwnerPlugin(); }

    Atomic* Model(float z, uint8_t alpha, Texture* texture = nullptr, float half = 2.0f) {
        Material* m = Colour(0, 255, 0, alpha);
        if (texture) MaterialSetTexture(m, texture);
        Geometry* g = Quad(z, half, kFormat | GEOMETRY_ONE_TEXCOORD_SET, m);
        // Gives up this function's own hold on the material; the geometry goes on using it.
        MaterialDestroy(m);
        geometries.push_back(g);
        return Place(g);
    }
    static Texture* Keep(std::vector<Texture*>& list, Raster* r) {
        Texture* t = TextureCreate(r);
        list.push_back(t);
        return t;
    }
};

TEST_F(Sorter, TranslucentMaterialTaggedAndHookedOpaqueUntouched) {
    Atomic* glass = Model(3, 128);
    Atomic* wall = Model(5, 255);
    // Saved before PrepareClump runs, so that the later comparison proves an opaque atomic keeps
    // the callback it had.
    const AtomicRenderCallback own = wall->renderCallback;
    TranslucencySorter sorter(this);
    EXPECT_EQ(sorter.owner, this);
    TranslucencySorter::PrepareClump(glass->clump);
    TranslucencySorter::PrepareClump(wall->clump);
    // The tag and the callback go together: the replaced callback is what sends the atomic to the
    // queue when it is rendered.
    EXPECT_EQ(GetAtomicTag(glass), 16);
    EXPECT_EQ(glass->renderCallback, &QueueTranslucentAtomic);
    EXPECT_EQ(GetAtomicTag(wall), 0);
    EXPECT_EQ(wall->renderCallback, own);

    // A copy carries the tag: preparing it again leaves 1 and its own callback.
    Clump* copy = CloneClumpViaStream(glass->clump);
    ASSERT_NE(copy, nullptr);
    clumps.push_back(copy);
    Atomic* copied = nullptr;
    // The lambda has to convert to a plain function pointer, so it captures nothing and hands the
    // atomic back through the data argument.
    ClumpForAllAtomics(
        copy,
        [](Atomic* a, void* d) -> Atomic* {
            *static_cast<Atomic**>(d) = a;
            return a;
        },
        &copied);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(GetAtomicTag(copied), 16);
    // Puts the default callback back first. If PrepareClump hooked the copy again, the check below
    // would then find the queueing callback.
    ResetAtomicRenderCallback(copied);
    TranslucencySorter::PrepareClump(copy);
    EXPECT_EQ(GetAtomicTag(copied), 1);
    EXPECT_EQ(copied->renderCallback, &AtomicDefaultRenderCallback);

    TranslucencySorter::ReleaseClump(glass->clump);
    EXPECT_EQ(glass->renderCallback, &AtomicDefaultRenderCallback);
}

TEST_F(Sorter, QueueRunsFarthestFirstTiesReversedAndReleaseDrops) {
    TranslucencySorter sorter(nullptr);
    // The camera sits at the origin: squared distances z * z.
    Atomic* a4 = Model(2, 100);
    Atomic* a9 = Model(3, 100);
    Atomic* a1 = Model(1, 100);
    Atomic* tie = Model(2, 100);
    // Queued directly, without PrepareClump, in the order of squared distances 4, 9, 1, 4. The
    // queue sorts them to 9, 4, 4, 1, with the later of the equal two in front.
    for (Atomic* a : {a4, a9, a1, tie}) QueueTranslucentAtomic(a);
    ASSERT_EQ(TranslucencyQueueLength(), 4);
    EXPECT_EQ(TranslucencyQueueAt(0), a9);
    EXPECT_EQ(TranslucencyQueueAt(1), tie);
    EXPECT_EQ(TranslucencyQueueAt(2), a4);
    EXPECT_EQ(TranslucencyQueueAt(3), a1);
    // A queued atomic must leave the queue when its clump is released, or drawing would still
    // reach it. The entries behind it move up, so a1 goes from index 3 to 2.
    TranslucencySorter::ReleaseClump(a4->clump);
    EXPECT_EQ(TranslucencyQueueLength(), 3);
    EXPECT_EQ(TranslucencyQueueAt(2), a1);
    BeginFrame();
    // Drawing also empties the queue, so the next frame starts without old entries.
    TranslucencySorter::DrawSorted();
    EndFrame();
    EXPECT_EQ(TranslucencyQueueLength(), 0);
}

TEST_F(Sorter, TextureAlphaTest) {
    // 565: no alpha channel, never translucent.
    Raster* r565 = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565);
    ASSERT_NE(r565, nullptr);
    uint8_t* p = RasterLock(r565, 0, RASTER_LOCK_WRITE);
    ASSERT_NE(p, nullptr);
    // Four pixels of two bytes make 8 bytes a row. Rows are stepped by the stride, which may be
    // larger than that.
    for (int y = 0; y < 4; ++y) std::memset(p + y * r565->stride, 0, 8);
    RasterUnlock(r565);
    // 8888 with one pixel of alpha 0x80.
    Texture* mostlyOpaque = SolidTexture(0xFFFFFFFF);
    Raster* r8888 = mostlyOpaque->raster;
    p = RasterLock(r8888, 0, RASTER_LOCK_WRITE);
    ASSERT_NE(p, nullptr);
    const uint32_t half = 0x80FFFFFF;
    // Row 2, pixel 1, at four bytes a pixel. The alpha is the top byte of the value.
    std::memcpy(p + 2 * r8888->stride + 4, &half, 4);
    RasterUnlock(r8888);
    // Palettised: every pixel uses an opaque entry; entry 200 has alpha 0.
    Raster* pal =
        RasterCreate(4, 4, 8, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888);
    ASSERT_NE(pal, nullptr);
    uint8_t* entries = RasterLockPalette(pal, RASTER_LOCK_WRITE);
    ASSERT_NE(entries, nullptr);
    std::memset(entries, 0xFF, 256 * 4);
    std::memset(entries + 200 * 4, 0, 4);
    RasterUnlockPalette(pal);
    p = RasterLock(pal, 0, RASTER_LOCK_WRITE);
    ASSERT_NE(p, nullptr);
    // One byte per pixel, each an index to entry 1.
    for (int y = 0; y < 4; ++y) std::memset(p + y * pal->stride, 1, 4);
    RasterUnlock(pal);

    struct Case {
        const char* name;
        Texture* texture;
        int32_t tag;
    };
    // The materials all have alpha 255, so the tag depends on the texture alone. The palette row
    // is tagged although no pixel uses entry 200: one translucent entry in the palette is enough.
    const Case cases[] = {
        {"565", Keep(textures, r565), 0},
        {"8888 one pixel", mostlyOpaque, 16},
        {"palette entry", Keep(textures, pal), 16},
        {"opaque 8888", SolidTexture(0xFF102030), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Atomic* a = Model(4, 255, c.texture);
        TranslucencySorter::PrepareClump(a->clump);
        EXPECT_EQ(GetAtomicTag(a), c.tag);
    }
}

TEST_F(Sorter, TranslucentDrawnAfterOpaqueBehindIt) {
    TranslucencySorter sorter(nullptr);
    // The small quad covers only the middle of the picture, which leaves wall visible beside it.
    Atomic* glass = Model(3, 128, nullptr, 0.5f); // green, half transparent, nearer
    Material* red = Colour(255, 0, 0);
    Geometry* g = Quad(6, 4.0f, kFormat, red);
    MaterialDestroy(red);
    geometries.push_back(g);
    Atomic* wall = Place(g);
    TranslucencySorter::PrepareClump(glass->clump);
    TranslucencySorter::PrepareClump(wall->clump);

    // The glass is submitted first; the sorter holds it back.
    BeginFrame();
    AtomicRender(glass);
    EXPECT_EQ(TranslucencyQueueLength(), 1);
    AtomicRender(wall);
    // Blending needs the wall's colour already in the target, so the queue is drawn after the
    // opaque atomics but still inside the frame.
    TranslucencySorter::DrawSorted();
    EndFrame();
    const std::vector<uint32_t> pixels = ReadBack();
    // Stops the test before the pixels are indexed if the read-back came back short.
    ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight));
    WriteTestPng("translucency_sorted.png", pixels, kWidth, kHeight);
    // Pixels are ARGB. Half-transparent green over red gives about 128 in each channel, well above
    // the limit of 90.
    const uint32_t centre = pixels[(kHeight / 2) * kWidth + kWidth / 2];
    const int r = (centre >> 16) & 0xFF, gr = (centre >> 8) & 0xFF;
    // Red seen through green.
    EXPECT_GT(r, 90);
    EXPECT_GT(gr, 90);
    // Beside the glass, only the wall.
    const uint32_t side = pixels[(kHeight / 2) * kWidth + 2];
    // Column 2 of the middle row lies left of the glass, so hardly any green may show.
    EXPECT_GT((side >> 16) & 0xFF, 200u);
    EXPECT_LT((side >> 8) & 0xFF, 20u);
}

} // namespace
