// Rasters on the Direct3D 8 driver: creation of every type on the offscreen
// device, palettes with recycled numbers, size clamping, the reset list.
#include <algorithm>

#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/driver/d3d8/d3d8state.h"
#include "engine/src/plcore/err.h"
#include "engine/src/textur.h"
#include "tests/engine/driver/d3d8/raster_fixture.h"

namespace {

// Compares addresses and never reads through the raster pointer, so it can also be asked about a
// raster that has just been destroyed.
bool Listed(const Raster* raster) {
    for (const D3D8RasterListEntry* e = D3D8RasterListHead(); e; e = e->next)
        if (e->raster == raster) return true;
    return false;
}

// Counts by following the links from the head. The tests use it to show that refused creations and
// destroyed rasters leave no entry behind.
int ListLength() {
    int n = 0;
    for (const D3D8RasterListEntry* e = D3D8RasterListHead(); e; e = e->next) ++n;
    return n;
}

using RasterCreation = D3D8RasterTest;

// Each row is created, checked and destroyed before the next one starts, so a row cannot lean on a
// raster left by another and the live count must end at zero.
TEST_F(RasterCreation, EachTypeAndFormatGetsItsFormatDepthAndObject) {
    struct Case {
        int32_t flags;
        int32_t format; // format byte << 8 after creation
        int32_t depth;
        bool listed;
    };
    // A depth raster follows the depth of the device's own z-buffer, so the expected format is
    // worked out from the device instead of being fixed in the table.
    const int32_t zFormat = g_d3d8.zBufferDepth == 16 ? RASTER_FORMAT_16 : RASTER_FORMAT_32;
    const int32_t camera = D3D8RasterFormatFromD3DFormat(g_d3d8.currentMode.format);
    // Rows that give only a type show the defaults: 8888 for textures, 888 for camera textures and
    // the format of the display mode for cameras. Rows that name a pixel format keep it. Note that
    // 888 is stored 32 bits deep, not 24.
    const Case cases[] = {
        {RASTER_TYPE_TEXTURE, RASTER_FORMAT_8888, 32, false},
        {RASTER_TYPE_NORMAL, RASTER_FORMAT_8888, 32, false},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_1555, RASTER_FORMAT_1555, 16, false},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_565, RASTER_FORMAT_565, 16, false},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_4444, RASTER_FORMAT_4444, 16, false},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_LUM8, RASTER_FORMAT_LUM8, 8, false},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_888, RASTER_FORMAT_888, 32, false},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_555, RASTER_FORMAT_555, 16, false},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP,
         RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP, 32, false},
        // The layer has alpha palettes, so a bare palette request gets alpha.
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8, RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888, 8,
         true},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888,
         RASTER_FORMAT_PAL8 | RASTER_FORMAT_888, 8, true},
        {RASTER_TYPE_ZBUFFER, zFormat, g_d3d8.zBufferDepth == 16 ? 16 : 32, true},
        {RASTER_TYPE_CAMERA, camera, 32, true},
        {RASTER_TYPE_CAMERA_TEXTURE, RASTER_FORMAT_888, 32, true},
        {RASTER_TYPE_CAMERA_TEXTURE | RASTER_FORMAT_565, RASTER_FORMAT_565, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Raster* raster = RasterCreate(64, 32, 0, c.flags);
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->type, c.flags & RASTER_TYPE_MASK);
        EXPECT_EQ(raster->format << 8, c.format);
        EXPECT_EQ(raster->depth, c.depth);
        EXPECT_EQ(Listed(raster), c.listed);
        D3D8RasterExtension* ext = D3D8RasterGetExtension(raster);
        // Cameras are the one type in the table without a Direct3D object of their own, because
        // their pixels are those of the back buffer.
        const bool hasObject = (c.flags & RASTER_TYPE_MASK) != RASTER_TYPE_CAMERA;
        EXPECT_EQ(ext->object != nullptr, hasObject);
        EXPECT_EQ(ext->palette != nullptr, (c.format & RASTER_FORMAT_PAL8) != 0);
        // Nothing has locked the raster yet, and the extension has to show that with a level of
        // 255.
        EXPECT_EQ(ext->lockLevel, 255);
        // Palettised textures are left out because the four bits used as table index below name
        // the format of their palette entries, not that of their pixels.
        if ((c.flags & RASTER_TYPE_MASK) == RASTER_TYPE_TEXTURE &&
            !(c.format & RASTER_FORMAT_PAL8)) {
            D3DSURFACE_DESC desc{};
            static_cast<IDirect3DTexture8*>(ext->object)->GetLevelDesc(0, &desc);
            // The description comes from the surface that was really made, so a texture created in
            // some other format than the driver's table gives would be caught here.
            EXPECT_EQ(desc.Format, D3D8RasterFormatTable[(c.format >> 8) & 0xF].format);
            EXPECT_EQ(ext->alpha, D3D8RasterFormatTable[(c.format >> 8) & 0xF].alpha);
        }
        RasterDestroy(raster);
        EXPECT_FALSE(Listed(raster));
    }
    EXPECT_EQ(LiveRasters(), 0);
}

// A refusal has to undo whatever creation had already set up. The two counts after the loop would
// show a raster or a list entry that a failed attempt left behind.
TEST_F(RasterCreation, RefusedTypesAndFormatsGiveNothingBack) {
    struct Case {
        int32_t flags;
        int32_t error;
    };
    // The depth format that does not match the device's z-buffer: RASTER_FORMAT_32 when the
    // z-buffer has 16 bits, RASTER_FORMAT_16 otherwise.
    const int32_t otherZ = g_d3d8.zBufferDepth == 16 ? RASTER_FORMAT_32 : RASTER_FORMAT_16;
    // The flags 3 and 6 carry no format bits, so it is the type that is refused there. In 0xB00
    // the type is good and the format value, 0xB00 >> 8 = 11, is refused.
    const Case cases[] = {
        {3, ERR_UNSUPPORTED_FORMAT},
        {6, ERR_UNSUPPORTED_FORMAT},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL4 | RASTER_FORMAT_888, ERR_UNSUPPORTED_FORMAT},
        {RASTER_TYPE_TEXTURE | 0xB00, ERR_UNSUPPORTED_FORMAT},
        {RASTER_TYPE_ZBUFFER | otherZ, ERR_UNSUPPORTED_FORMAT},
        {RASTER_TYPE_CAMERA | RASTER_FORMAT_4444, ERR_UNSUPPORTED_FORMAT},
        // A texture format the card does not take fails without an error.
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_16, ERR_NONE},
        {RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_565, ERR_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(RasterCreate(16, 16, 0, c.flags), nullptr);
        // The error has to be taken after each attempt. The rows that expect ERR_NONE come after
        // rows that raise an error, and would otherwise see the old code.
        EXPECT_EQ(TakeError(), c.error);
    }
    EXPECT_EQ(ListLength(), 0);
    EXPECT_EQ(LiveRasters(), 0);
}

TEST_F(RasterCreation, EmptyRastersAllocateNothingAndOnlyCamerasAreListed) {
    Raster* texture = RasterCreate(0, 0, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565);
    ASSERT_NE(texture, nullptr);
    // A size of 0 x 0 turns into RASTER_DONT_ALLOCATE even though the caller did not pass that
    // flag.
    EXPECT_EQ(texture->flags, RASTER_DONT_ALLOCATE);
    // The format and depth are still settled for a raster without pixels, so 565 gives 16 here.
    EXPECT_EQ(texture->depth, 16);
    EXPECT_EQ(D3D8RasterGetExtension(texture)->object, nullptr);
    EXPECT_FALSE(Listed(texture));
    Raster* camera = RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA);
    ASSERT_NE(camera, nullptr);
    // The camera is listed although it has no object to release, so membership of the list does
    // not mean that a raster holds one.
    EXPECT_TRUE(Listed(camera));
    // A palettised texture without pixels takes no palette number.
    Raster* unallocated =
        RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_DONT_ALLOCATE);
    ASSERT_NE(unallocated, nullptr);
    EXPECT_EQ(D3D8RasterGetExtension(unallocated)->palette, nullptr);
    RasterDestroy(unallocated);
    RasterDestroy(texture);
    RasterDestroy(camera);
    EXPECT_EQ(ListLength(), 0);
}

TEST_F(RasterCreation, PaletteNumbersAreRecycledLastReturnedFirst) {
    const int32_t flags = RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888;
    // Reads through the palette pointer without a check, so it may only be given palettised
    // rasters that have their pixels allocated.
    auto number = [](Raster* r) { return D3D8RasterGetExtension(r)->palette->number; };
    Raster* a = RasterCreate(8, 8, 0, flags);
    Raster* b = RasterCreate(8, 8, 0, flags);
    ASSERT_TRUE(a && b);
    // The exact numbers in this test rely on no palette having been taken before it starts: the
    // first raster gets 0 and the second 1.
    EXPECT_EQ(number(a), 0u);
    EXPECT_EQ(number(b), 1u);
    RasterDestroy(a);
    Raster* c = RasterCreate(8, 8, 0, flags);
    Raster* d = RasterCreate(8, 8, 0, flags);
    ASSERT_TRUE(c && d);
    EXPECT_EQ(number(c), 0u);
    // The only returned number, 0, went to c and b still holds 1, so d has to open a new one.
    EXPECT_EQ(number(d), 2u);
    RasterDestroy(d);
    RasterDestroy(b);
    // Returned 2 then 1: the next two take 1, then 2.
    Raster* e = RasterCreate(8, 8, 0, flags);
    Raster* f = RasterCreate(8, 8, 0, flags);
    EXPECT_EQ(number(e), 1u);
    EXPECT_EQ(number(f), 2u);
    for (Raster* r : {c, e, f}) RasterDestroy(r);
    EXPECT_EQ(LiveRasters(), 0);
}

TEST_F(RasterCreation, FailedTextureCreationGivesItsPaletteNumberBack) {
    const int32_t flags = RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888;
    // Makes just the next creation on the device fail. The palette number has to be handed back on
    // that path, since no raster is left whose destruction could return it.
    D3D8TestFailCreations(g_d3d8.device, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(RasterCreate(8, 8, 0, flags), nullptr);
    EXPECT_EQ(TakeError(), ERR_DRIVER);
    Raster* r = RasterCreate(8, 8, 0, flags);
    ASSERT_NE(r, nullptr);
    // A lost number would show as 1 here. The list length of 1 below likewise proves that the
    // failed raster was not left on the list.
    EXPECT_EQ(D3D8RasterGetExtension(r)->palette->number, 0u);
    EXPECT_EQ(ListLength(), 1);
    RasterDestroy(r);
}

// The first part calls the clamp directly with made-up card limits, the second goes through
// RasterCreate to show that the clamped size ends up in the raster.
TEST_F(RasterCreation, TextureSizesAreClampedToTheCardsRules) {
    struct Case {
        uint32_t caps;
        uint32_t maxSize;
        int32_t flags;
        int32_t w, h, outW, outH;
    };
    const int32_t mip = RASTER_TYPE_TEXTURE | RASTER_FORMAT_MIPMAP;
    const int32_t plain = RASTER_TYPE_TEXTURE;
    const uint32_t pow2 = D3DPTEXTURECAPS_POW2;
    const uint32_t conditional = D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
    // With POW2 each side drops to the power of two below it, so 300 x 200 gives 256 x 128. The
    // conditional capability lifts that for plain textures but not for mipmapped ones, and the
    // mipmap flag on a NORMAL raster does not count. SQUAREONLY takes the shorter side. The last
    // row combines all limits: 1000 x 100 becomes 512 x 64 and then 64 x 64.
    const Case cases[] = {
        {pow2, 4096, mip, 300, 200, 256, 128},
        {conditional, 4096, mip, 300, 200, 256, 128},
        {conditional, 4096, plain, 300, 200, 300, 200},
        {conditional, 4096, RASTER_TYPE_NORMAL | RASTER_FORMAT_MIPMAP, 300, 200, 300, 200},
        {pow2, 4096, plain, 300, 200, 256, 128},
        {0, 4096, mip, 300, 200, 300, 200},
        {D3DPTEXTURECAPS_SQUAREONLY, 4096, plain, 256, 128, 128, 128},
        {0, 256, plain, 1000, 64, 256, 64},
        {pow2 | D3DPTEXTURECAPS_SQUAREONLY, 512, mip, 1000, 100, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w * 1000 + c.caps);
        // The clamp reads the limits from this global copy, so writing to it is enough to imitate
        // another card without creating a new device.
        g_d3d8.caps.TextureCaps = c.caps;
        g_d3d8.caps.MaxTextureWidth = g_d3d8.caps.MaxTextureHeight = c.maxSize;
        // The clamp changes both values through its pointers, so it works on copies and the row
        // stays as it was.
        int32_t w = c.w, h = c.h;
        D3D8ClampTextureSize(&w, &h, c.flags);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
    }
    // Creation clamps the raster in place.
    g_d3d8.caps.TextureCaps = pow2;
    g_d3d8.caps.MaxTextureWidth = g_d3d8.caps.MaxTextureHeight = 4096;
    Raster* r = RasterCreate(300, 200, 0, mip | RASTER_FORMAT_565);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 256);
    EXPECT_EQ(r->height, 128);
    RasterDestroy(r);
}

// The window of the fixture is 800 x 600. A depth raster of that size borrows the device's
// surface, while a smaller one needs a surface of its own that must be released with it.
TEST_F(RasterCreation, DepthRastersShareTheDeviceSurfaceOnlyAtTheWindowSize) {
    Raster* full = RasterCreate(800, 600, 0, RASTER_TYPE_ZBUFFER);
    Raster* small = RasterCreate(128, 64, 0, RASTER_TYPE_ZBUFFER);
    ASSERT_TRUE(full && small);
    // Equal pointers mean the surface is shared and not copied, so what is drawn with this raster
    // uses the device's own depth values.
    EXPECT_EQ(D3D8RasterGetExtension(full)->object, g_d3d8.depthSurface);
    void* own = D3D8RasterGetExtension(small)->object;
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, g_d3d8.depthSurface);
    D3DSURFACE_DESC desc{};
    static_cast<IDirect3DSurface8*>(own)->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 128u);
    RasterDestroy(full);
    RasterDestroy(small);
    // The device's surface survives the raster that shared it.
    D3DSURFACE_DESC deviceDesc{};
    EXPECT_TRUE(SUCCEEDED(g_d3d8.depthSurface->GetDesc(&deviceDesc)));
    EXPECT_EQ(ListLength(), 0);
}

// A camera raster is shown through the window, so one pixel too many in width, 801 against 800, is
// enough to refuse it. With RASTER_DONT_ALLOCATE the size is not checked.
TEST_F(RasterCreation, CameraRastersMustFitTheWindowUnlessUnallocated) {
    EXPECT_EQ(RasterCreate(801, 600, 0, RASTER_TYPE_CAMERA), nullptr);
    EXPECT_EQ(TakeError(), ERR_DRIVER);
    Raster* big = RasterCreate(801, 600, 0, RASTER_TYPE_CAMERA | RASTER_DONT_ALLOCATE);
    Raster* fits = RasterCreate(800, 600, 0, RASTER_TYPE_CAMERA);
    ASSERT_TRUE(big && fits);
    // The flag was not passed for this raster. Creation sets it because a camera raster has no
    // pixel memory of its own.
    EXPECT_EQ(fits->flags, RASTER_DONT_ALLOCATE);
    // The size is also kept in lockData, the width at index 1 and the height at index 2.
    EXPECT_EQ(fits->lockData[1], 800u);
    EXPECT_EQ(fits->lockData[2], 600u);
    EXPECT_EQ(fits->depth, 32);
    // A sub-raster of a camera raster is listed like the camera and leaves the list alone.
    Raster* sub = RasterCreate(0, 0, 0, RASTER_TYPE_CAMERA | RASTER_DONT_ALLOCATE);
    const Rect rect{10, 20, 100, 50};
    // On success the call returns its first argument, which has taken over the format of the
    // parent and points to it.
    ASSERT_EQ(RasterMakeSubRaster(sub, fits, &rect), sub);
    EXPECT_EQ(sub->parent, fits);
    EXPECT_EQ(sub->format, fits->format);
    // The three entries are big, fits and sub. The refused raster at the top of the test is not
    // among them.
    EXPECT_EQ(ListLength(), 3);
    RasterDestroy(sub);
    EXPECT_EQ(ListLength(), 2);
    RasterDestroy(big);
    RasterDestroy(fits);
    EXPECT_EQ(ListLength(), 0);
}

// With an object the count is that of its levels. Without one it is worked out from the longer
// side, which is halved until it reaches 1.
TEST_F(RasterCreation, MipLevelCountsComeFromTheObjectOrTheSize) {
    Raster* mip =
        RasterCreate(64, 16, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565 | RASTER_FORMAT_MIPMAP);
    Raster* plain = RasterCreate(64, 16, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565);
    Raster* none =
        RasterCreate(256, 64, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_MIPMAP | RASTER_DONT_ALLOCATE);
    Raster* depth = RasterCreate(64, 64, 0, RASTER_TYPE_ZBUFFER | RASTER_FORMAT_MIPMAP);
    ASSERT_TRUE(mip && plain && none && depth);
    // 64 x 16 runs through widths 64, 32, 16, 8, 4, 2 and 1, which makes 7 levels; the height
    // stays at 1 once it gets there.
    EXPECT_EQ(RasterGetNumLevels(mip), 7);
    EXPECT_EQ(RasterGetNumLevels(plain), 1);
    // No object exists here, so the count comes from the size: 256 halves eight times down to 1,
    // which gives 9 levels.
    EXPECT_EQ(RasterGetNumLevels(none), 9);
    int32_t count = 0;
    // A depth raster has a single surface, so the mipmap flag is ignored. The count starts at 0 to
    // prove that the call writes it.
    EXPECT_TRUE(D3D8RasterGetMipLevelCount(&count, depth, 0));
    EXPECT_EQ(count, 1);
    for (Raster* r : {mip, plain, none, depth}) RasterDestroy(r);
}

// The raster is bound to stages 0 and 3 with another one between them. Unbinding must therefore
// neither stop at the first match nor clear stages that hold something else.
TEST_F(RasterCreation, DestroyingARasterUnbindsEveryStageThatNamesIt) {
    Raster* r = RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    Raster* other = RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565);
    ASSERT_TRUE(r && other);
    ASSERT_TRUE(D3D8SetStageRaster(r, 0));
    ASSERT_TRUE(D3D8SetStageRaster(other, 1));
    ASSERT_TRUE(D3D8SetStageRaster(r, 3));
    RasterDestroy(r);
    EXPECT_EQ(D3D8GetStageRaster(0), nullptr);
    EXPECT_EQ(D3D8GetStageRaster(3), nullptr);
    EXPECT_EQ(D3D8GetStageRaster(1), other);
    // 99 is a start value that the device has to overwrite, so the 0 checked below cannot be a
    // leftover.
    uint32_t palette = 99;
    g_d3d8.device->GetCurrentTexturePalette(&palette);
    EXPECT_EQ(palette, 0u);
    // A new raster that lands on the same record is bound again, not taken as bound.
    Raster* again = RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565);
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(D3D8SetStageRaster(again, 3));
    IDirect3DBaseTexture8* bound = nullptr;
    // The device is asked directly, because the driver's own record of the stage could name the
    // raster without it having been bound. GetTexture adds a reference, which the Release below
    // gives back.
    g_d3d8.device->GetTexture(3, &bound);
    EXPECT_EQ(bound, D3D8RasterGetExtension(again)->object);
    if (bound) bound->Release();
    D3D8SetStageRaster(nullptr, 1);
    D3D8SetStageRaster(nullptr, 3);
    RasterDestroy(other);
    RasterDestroy(again);
}

// Runs the two halves of a device reset without the reset itself: default pool objects are dropped
// and rebuilt, while managed textures keep their object and only need their palette sent again.
TEST_F(RasterCreation, TheResetListReleasesAndRebuildsDefaultPoolObjects) {
    Raster* palettised =
        RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    Raster* plain = RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565);
    Raster* target = RasterCreate(64, 64, 0, RASTER_TYPE_CAMERA_TEXTURE);
    Raster* ownDepth = RasterCreate(64, 64, 0, RASTER_TYPE_ZBUFFER);
    Raster* sharedDepth = RasterCreate(800, 600, 0, RASTER_TYPE_ZBUFFER);
    ASSERT_TRUE(palettised && plain && target && ownDepth && sharedDepth);
    EXPECT_EQ(ListLength(), 4); // not the plain texture
    // Changes the red value of entry 5 in the driver's copy alone. It can reach the device only
    // when the restore uploads the palette, which is checked below.
    D3D8RasterGetExtension(palettised)->palette->entries[5][0] = 77;
    void* managed = D3D8RasterGetExtension(palettised)->object;

    ASSERT_TRUE(D3D8ReleaseDeviceRasters());
    EXPECT_EQ(D3D8RasterGetExtension(target)->object, nullptr);
    EXPECT_EQ(D3D8RasterGetExtension(ownDepth)->object, nullptr);
    // The same pointer as before shows that the texture was kept and not made anew.
    EXPECT_EQ(D3D8RasterGetExtension(palettised)->object, managed);

    ASSERT_TRUE(D3D8RestoreDeviceRasters());
    EXPECT_NE(D3D8RasterGetExtension(target)->object, nullptr);
    EXPECT_NE(D3D8RasterGetExtension(ownDepth)->object, nullptr);
    // The shared raster does not get a new surface. It is pointed at whatever depth surface the
    // device has at the time of the restore.
    EXPECT_EQ(D3D8RasterGetExtension(sharedDepth)->object, g_d3d8.depthSurface);
    EXPECT_EQ(sharedDepth->width, 800);
    PALETTEENTRY entries[256] = {};
    g_d3d8.device->GetPaletteEntries(D3D8RasterGetExtension(palettised)->palette->number, entries);
    EXPECT_EQ(entries[5].peRed, 77);
    D3DSURFACE_DESC desc{};
    static_cast<IDirect3DTexture8*>(D3D8RasterGetExtension(target)->object)->GetLevelDesc(0, &desc);
    // The rebuild must ask for render target usage again, or the camera texture could no longer be
    // drawn into.
    EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, D3DUSAGE_RENDERTARGET);

    // A failing rebuild is reported.
    ASSERT_TRUE(D3D8ReleaseDeviceRasters());
    D3D8TestFailCreations(g_d3d8.device, 1, D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_FALSE(D3D8RestoreDeviceRasters());
    // The failure was used up by the call before. A restore that failed can simply be repeated and
    // then completes the list.
    EXPECT_TRUE(D3D8RestoreDeviceRasters());
    for (Raster* r : {palettised, plain, target, ownDepth, sharedDepth}) RasterDestroy(r);
    EXPECT_EQ(ListLength(), 0);
    EXPECT_EQ(LiveRasters(), 0);
}

TEST_F(RasterCreation, FormatChoiceFollowsTheDisplayAndTheCard) {
    struct Case {
        uint32_t displayDepth;
        std::set<D3DFORMAT> refused;
        int32_t flags;
        int32_t format;
    };
    // A 16-bit display prefers 4444 for textures and falls back to 1555 if the card refuses it. On
    // a 32-bit display a refused 8888 falls back to 4444. Camera textures follow the display
    // without alpha, so 16 bits give 565.
    const Case cases[] = {
        {16, {}, RASTER_TYPE_TEXTURE, RASTER_FORMAT_4444},
        {16, {D3DFMT_A4R4G4B4}, RASTER_TYPE_TEXTURE, RASTER_FORMAT_1555},
        {32, {D3DFMT_A8R8G8B8}, RASTER_TYPE_TEXTURE, RASTER_FORMAT_4444},
        {16, {}, RASTER_TYPE_CAMERA_TEXTURE, RASTER_FORMAT_565},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags * 100 + static_cast<int32_t>(c.displayDepth));
        SetDisplay(c.displayDepth);
        // Assigning the whole set also drops the refusals of the row before.
        Filter().refusedTextures = c.refused;
        Raster* r = RasterCreate(16, 16, 0, c.flags);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->format << 8, c.format);
        RasterDestroy(r);
    }
    // Without P8 a palette request fails quietly.
    Filter().refusedTextures = {D3DFMT_P8};
    EXPECT_EQ(RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8), nullptr);
    // Without alpha palettes an 8888 palette is refused and a bare one is 888.
    Filter().refusedTextures = {};
    // Takes away just the alpha palette capability. With it, the same bare request gets 8888 in
    // the first test of this suite.
    g_d3d8.caps.TextureCaps &= ~D3DPTEXTURECAPS_ALPHAPALETTE;
    EXPECT_EQ(RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888),
              nullptr);
    Raster* r = RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->format << 8, RASTER_FORMAT_PAL8 | RASTER_FORMAT_888);
    RasterDestroy(r);
}

TEST_F(RasterCreation, ExtensionQueriesAndFormatLookup) {
    Raster* r = RasterCreate(8, 8, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_4444);
    ASSERT_NE(r, nullptr);
    Texture* t = TextureCreate(r);
    EXPECT_TRUE(D3D8TextureHasAlpha(t));
    EXPECT_FALSE(D3D8RasterIsCubeMap(r));
    EXPECT_FALSE(D3D8RasterIsCompressed(r));
    Texture* empty = TextureCreate(nullptr);
    // A texture without a raster is a valid question and has no alpha.
    EXPECT_FALSE(D3D8TextureHasAlpha(empty));
    EXPECT_TRUE(D3D8TextureSetRaster(empty, r, 0));
    EXPECT_EQ(empty->raster, r);
    // Both textures name r at this point. The empty one lets go of it so that only t still refers
    // to r when the two are destroyed.
    empty->raster = nullptr;
    TextureDestroy(empty);
    TextureDestroy(t);
    EXPECT_EQ(D3D8RasterFormatFromD3DFormat(D3DFMT_X1R5G5B5), RASTER_FORMAT_555);
    EXPECT_EQ(D3D8RasterFormatFromD3DFormat(D3DFMT_A8R8G8B8), RASTER_FORMAT_8888);
    // D16 is a depth format with no raster format in this lookup, so the result is 0 and an error
    // is raised.
    EXPECT_EQ(D3D8RasterFormatFromD3DFormat(D3DFMT_D16), 0);
    EXPECT_EQ(TakeError(), ERR_UNSUPPORTED_FORMAT);
}

} // namespace
