/*
 * Exercises the memory side of the Direct3D 8 device on GL: level layouts, locks, palettes,
 * compressed blocks, surface copies, and vertex and index buffers. A typical test creates a
 * resource on the fixture's device_, writes it through a lock, then draws or copies it and
 * compares what Read and Pixel bring back with exact values. Several tests separate the memory
 * copy that a lock exposes from the GL copy that drawing uses, since the lock flags decide when
 * the first reaches the second. Calls that must be refused are checked for D3DERR_INVALIDCALL,
 * often followed by a valid call that shows the state was left intact. Resources are released at
 * the end of a test, and the buffer tests also depend on which pool blocks a device reset.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/platform/d3d8/d3d8_fixture.h"

namespace {

using D3D8ResourceTest = D3D8Test;

// Level sizes halve and round down but stay at least 1, so 10 x 6 becomes 5 x 3 and then 2 x 1.
// Rows carry no padding: an L8 row of 5 texels has a pitch of 5. For DXT formats the pitch counts
// a row of 4 x 4 blocks, so 16 x 8 in DXT1 is 4 blocks x 8 bytes = 32 per row and 64 bytes for its
// two rows, and the 1 x 1 level still takes one whole block.
TEST_F(D3D8ResourceTest, LevelSizesAndPitches) {
    struct Case {
        D3DFORMAT format;
        // Zero asks for the full chain down to 1 x 1, which is why 64 x 16 expects seven entries.
        uint32_t width, height, levels;
        // per level: width, height, pitch, size
        std::vector<std::array<uint32_t, 4>> expected;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8,
         64,
         16,
         0,
         {{64, 16, 256, 4096},
          {32, 8, 128, 1024},
          {16, 4, 64, 256},
          {8, 2, 32, 64},
          {4, 1, 16, 16},
          {2, 1, 8, 8},
          {1, 1, 4, 4}}},
        {D3DFMT_R5G6B5, 10, 6, 3, {{10, 6, 20, 120}, {5, 3, 10, 30}, {2, 1, 4, 4}}},
        {D3DFMT_A4R4G4B4, 3, 3, 2, {{3, 3, 6, 18}, {1, 1, 2, 2}}},
        {D3DFMT_L8, 5, 3, 1, {{5, 3, 5, 15}}},
        {D3DFMT_P8, 7, 2, 0, {{7, 2, 7, 14}, {3, 1, 3, 3}, {1, 1, 1, 1}}},
        {D3DFMT_DXT1,
         16,
         8,
         0,
         {{16, 8, 32, 64}, {8, 4, 16, 16}, {4, 2, 8, 8}, {2, 1, 8, 8}, {1, 1, 8, 8}}},
        {D3DFMT_DXT5, 8, 8, 2, {{8, 8, 32, 64}, {4, 4, 16, 16}}},
    };
    for (const Case& c : cases) {
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(
            device_->CreateTexture(c.width, c.height, c.levels, 0, c.format, D3DPOOL_MANAGED, &t),
            D3D_OK)
            << c.format;
        // This has to be fatal: the loop below indexes levels by the expected list, and a shorter
        // chain would only produce a string of misleading failures.
        ASSERT_EQ(t->GetLevelCount(), c.expected.size()) << c.format;
        for (uint32_t i = 0; i < c.expected.size(); ++i) {
            D3DSURFACE_DESC d{};
            ASSERT_EQ(t->GetLevelDesc(i, &d), D3D_OK);
            EXPECT_EQ(d.Width, c.expected[i][0]) << c.format << " level " << i;
            EXPECT_EQ(d.Height, c.expected[i][1]) << c.format << " level " << i;
            EXPECT_EQ(d.Size, c.expected[i][3]) << c.format << " level " << i;
            EXPECT_EQ(d.Format, c.format);
            EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(t->LockRect(i, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(static_cast<uint32_t>(lr.Pitch), c.expected[i][2])
                << c.format << " level " << i;
            ASSERT_EQ(t->UnlockRect(i), D3D_OK);
        }
        // The index equal to the level count is the first invalid one.
        D3DSURFACE_DESC d{};
        EXPECT_EQ(t->GetLevelDesc(static_cast<uint32_t>(c.expected.size()), &d),
                  D3DERR_INVALIDCALL);
        t->Release();
    }
    IDirect3DTexture8* t = nullptr;
    // A 4 x 4 texture has the levels 4, 2 and 1, so three is the largest count it accepts.
    EXPECT_EQ(device_->CreateTexture(4, 4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t),
              D3DERR_INVALIDCALL)
        << "more levels than the chain has";
    EXPECT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED, &t),
              D3DERR_INVALIDCALL);
    // Render targets live only in the default pool, so asking for a managed one must fail even
    // though the format is fine.
    EXPECT_EQ(device_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &t),
              D3DERR_INVALIDCALL);
}

// Locked bytes written to an image surface go through a GL render target of the
// same format and come back unchanged (an X bit or byte reads back set).
TEST_F(D3D8ResourceTest, LockRoundTripsThroughRenderTargetsPerFormat) {
    struct Case {
        D3DFORMAT format;
        uint32_t bytesPerPixel;
        uint32_t setOnRead; // bits of every pixel that read back set
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 4, 0},       {D3DFMT_X8R8G8B8, 4, 0xFF000000u}, {D3DFMT_R5G6B5, 2, 0},
        {D3DFMT_X1R5G5B5, 2, 0x8000u}, {D3DFMT_A1R5G5B5, 2, 0},           {D3DFMT_A4R4G4B4, 2, 0},
    };
    // An odd width makes 16-bit rows 14 bytes long, which is not a multiple of 4. GL pads rows to
    // 4 bytes by default, so a transfer that left that setting alone would shift the rows after
    // the first.
    const uint32_t w = 7, h = 5;
    for (const Case& c : cases) {
        IDirect3DSurface8* image = nullptr;
        ASSERT_EQ(device_->CreateImageSurface(w, h, c.format, &image), D3D_OK);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(image->LockRect(&lr, nullptr, 0), D3D_OK);
        // The single memcpy below is right only while rows are tightly packed, so the pitch is
        // asserted first.
        ASSERT_EQ(static_cast<uint32_t>(lr.Pitch), w * c.bytesPerPixel);
        std::vector<uint8_t> written(size_t(w) * h * c.bytesPerPixel);
        // A fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte
        // comes from bits 16 to 23, because the lowest bits of such a generator repeat after very
        // short cycles.
        uint32_t seed = 12345;
        for (uint8_t& b : written) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        std::memcpy(lr.pBits, written.data(), written.size());
        ASSERT_EQ(image->UnlockRect(), D3D_OK);

        IDirect3DSurface8* target = nullptr;
        ASSERT_EQ(device_->CreateRenderTarget(w, h, c.format, D3DMULTISAMPLE_NONE, 0, &target),
                  D3D_OK)
            << c.format;
        // A null rectangle list with a count of 0 copies the whole surface.
        ASSERT_EQ(device_->CopyRects(image, nullptr, 0, target, nullptr), D3D_OK);
        uint32_t pitch = 0;
        const std::vector<uint8_t> back = Read(target, &pitch);
        ASSERT_EQ(back.size(), written.size());
        EXPECT_EQ(pitch, w * c.bytesPerPixel);
        for (size_t i = 0; i < written.size(); i += c.bytesPerPixel) {
            // Both start at zero because a 16-bit format fills only two of the four bytes; the
            // rest must compare equal.
            uint32_t expected = 0, got = 0;
            std::memcpy(&expected, &written[i], c.bytesPerPixel);
            std::memcpy(&got, &back[i], c.bytesPerPixel);
            // The X bits were written as noise, so they are forced on in the expected value rather
            // than ignored: for X1R5G5B5 a written 0x1234 must come back as 0x9234.
            ASSERT_EQ(got, expected | c.setOnRead) << "format " << c.format << " byte " << i;
        }
        target->Release();
        image->Release();
    }
}

TEST_F(D3D8ResourceTest, SubRectangleLocksAddressTheRectangle) {
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT whole{};
    ASSERT_EQ(t->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The address is kept past the unlock purely for comparison. The check below therefore also
    // requires the level's memory to stay in place between locks.
    uint8_t* base = static_cast<uint8_t*>(whole.pBits);
    t->UnlockRect(0);

    // Right and bottom are exclusive, so this is 3 texels wide and 2 high: columns 2 to 4, rows 1
    // and 2.
    const RECT r{2, 1, 5, 3};
    D3DLOCKED_RECT part{};
    ASSERT_EQ(t->LockRect(0, &part, &r, 0), D3D_OK);
    // The pitch stays that of the full level, 8 texels x 4 bytes, so stepping down a row works the
    // same as in a whole lock. The pointer itself is moved 32 + 8 = 40 bytes in.
    EXPECT_EQ(part.Pitch, 32);
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits), base + 1 * 32 + 2 * 4);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(part.pBits) + y * part.Pitch)[x] =
                0xFF00FF00;
    // A second lock of a locked level is refused.
    D3DLOCKED_RECT again{};
    EXPECT_EQ(t->LockRect(0, &again, nullptr, 0), D3DERR_INVALIDCALL);
    // The refused second lock must not have disturbed the first, so one unlock still succeeds and
    // another finds nothing to release.
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    EXPECT_EQ(t->UnlockRect(0), D3DERR_INVALIDCALL);

    IDirect3DSurface8* bb = BackBuffer();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    DrawTexture(t, 0, 0, 8, 4);
    const std::vector<uint8_t> px = Read(bb);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(Pixel(px, 64, x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
        }

    // The right edge of 9 passes the width of 8. The next rectangle lies inside the level but has
    // left equal to right, and zero area is refused as well.
    const RECT outside{6, 0, 9, 2};
    EXPECT_EQ(t->LockRect(0, &part, &outside, 0), D3DERR_INVALIDCALL);
    const RECT empty{3, 1, 3, 2};
    EXPECT_EQ(t->LockRect(0, &part, &empty, 0), D3DERR_INVALIDCALL);

    // Compressed levels lock whole blocks.
    IDirect3DTexture8* dxt = nullptr;
    ASSERT_EQ(device_->CreateTexture(16, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt), D3D_OK);
    ASSERT_EQ(dxt->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    base = static_cast<uint8_t*>(whole.pBits);
    dxt->UnlockRect(0);
    // This is the block in column 2 of block row 1. A block row is 4 blocks x 8 bytes = 32, so the
    // pointer moves by 32 + 16 = 48 bytes.
    const RECT block{8, 4, 12, 8};
    ASSERT_EQ(dxt->LockRect(0, &part, &block, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits), base + 1 * 32 + 2 * 8);
    dxt->UnlockRect(0);
    // A left edge of 2 would start in the middle of a block, which has no address of its own.
    const RECT unaligned{2, 0, 8, 4};
    EXPECT_EQ(dxt->LockRect(0, &part, &unaligned, 0), D3DERR_INVALIDCALL);
    dxt->Release();
    bb->Release();
    t->Release();
}

TEST_F(D3D8ResourceTest, PalettedTextureIsDrawnWithTheCurrentPalette) {
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 2, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Index 255 is included to reach the last palette entry.
    const uint8_t indices[8] = {0, 1, 2, 3, 3, 2, 1, 255};
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, indices + y * 4, 4);
    t->UnlockRect(0);

    // The fourth member of an entry, peFlags, is used as alpha. Entry 1, {0, 255, 0, 128}, is
    // therefore expected as 0x8000FF00 in the target, and entry 3 as 0x000A141E with zero alpha.
    PALETTEENTRY palette[256] = {};
    palette[0] = {255, 0, 0, 255};
    palette[1] = {0, 255, 0, 128};
    palette[2] = {0, 0, 255, 255};
    palette[3] = {10, 20, 30, 0};
    palette[255] = {1, 2, 3, 4};
    ASSERT_EQ(device_->SetPaletteEntries(7, palette), D3D_OK);
    ASSERT_EQ(device_->SetCurrentTexturePalette(7), D3D_OK);

    // Draw into an A8R8G8B8 target so the palette's alpha shows.
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 2, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                     D3DPOOL_DEFAULT, &target),
              D3D_OK);
    IDirect3DSurface8* level = nullptr;
    target->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device_->SetRenderTarget(level, nullptr), D3D_OK);
    DrawTexture(t, 0, 0, 4, 2);
    std::vector<uint8_t> px = Read(level);
    const uint32_t expected[8] = {0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0x000A141E,
                                  0x000A141E, 0xFF0000FF, 0x8000FF00, 0x04010203};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(Pixel(px, 4, i % 4, i / 4), expected[i]) << i;

    // New entries, or another current palette, recolour the same texture.
    palette[0] = {0, 0, 0, 255};
    // The texture is not locked again, so its indices are unchanged; the draw has to notice that
    // the palette changed and not reuse colours it converted earlier.
    ASSERT_EQ(device_->SetPaletteEntries(7, palette), D3D_OK);
    DrawTexture(t, 0, 0, 4, 2);
    px = Read(level);
    EXPECT_EQ(Pixel(px, 4, 0, 0), 0xFF000000u);
    PALETTEENTRY grey[256];
    for (int i = 0; i < 256; ++i)
        grey[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 255};
    ASSERT_EQ(device_->SetPaletteEntries(2, grey), D3D_OK);
    ASSERT_EQ(device_->SetCurrentTexturePalette(2), D3D_OK);
    DrawTexture(t, 0, 0, 4, 2);
    px = Read(level);
    // In the grey palette an index becomes its own brightness: column 3 holds index 3 in the top
    // row and 255 in the bottom row.
    EXPECT_EQ(Pixel(px, 4, 3, 0), 0xFF030303u);
    EXPECT_EQ(Pixel(px, 4, 3, 1), 0xFFFFFFFFu);

    PALETTEENTRY out[256];
    ASSERT_EQ(device_->GetPaletteEntries(7, out), D3D_OK);
    // Palette 7 is no longer current but keeps its entries, alpha included. Number 9 was never
    // set, so reading it is refused instead of returning blanks.
    EXPECT_EQ(out[1].peFlags, 128);
    EXPECT_EQ(device_->GetPaletteEntries(9, out), D3DERR_INVALIDCALL);
    uint32_t current = 0;
    device_->GetCurrentTexturePalette(&current);
    EXPECT_EQ(current, 2u);

    level->Release();
    target->Release();
    t->Release();
}

TEST_F(D3D8ResourceTest, Dxt1BlocksAreDrawn) {
    // Two 4 x 4 blocks side by side. Left: colour 0 red above colour 1 blue, so
    // the four codes give red, blue, 2/3 red + 1/3 blue, 1/3 red + 2/3 blue, one
    // per row. Right: colour 0 below colour 1, so code 3 is transparent black.
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // Two blocks of 8 bytes make up the single block row, so one 16-byte copy fills the level.
    ASSERT_EQ(lr.Pitch, 16);
    const uint8_t blocks[16] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF,
                                0x1F, 0x00, 0x00, 0xF8, 0x00, 0x55, 0xAA, 0xFF};
    std::memcpy(lr.pBits, blocks, 16);
    t->UnlockRect(0);

    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                     D3DPOOL_DEFAULT, &target),
              D3D_OK);
    IDirect3DSurface8* level = nullptr;
    target->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device_->SetRenderTarget(level, nullptr), D3D_OK);
    DrawTexture(t, 0, 0, 8, 4);
    const std::vector<uint8_t> px = Read(level);
    // Decoders may round blended colours differently, so each channel may be off by 3: 0x7F passes
    // for 0x80. Alpha is compared too, which is how the transparent code is told from opaque
    // black.
    auto near = [](uint32_t got, uint32_t want) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int g = (got >> shift) & 0xFF, w = (want >> shift) & 0xFF;
            if (std::abs(g - w) > 3) return false;
        }
        return true;
    };
    // Two thirds of 255 is 170 (0xAA) and one third is 85 (0x55), which gives the last two mixes.
    const uint32_t left[4] = {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA};
    // Right block: colour 0 blue, colour 1 red; code 2 is their mean, code 3 transparent.
    const uint32_t right[4] = {0xFF0000FF, 0xFFFF0000, 0xFF800080, 0x00000000};
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            EXPECT_TRUE(near(Pixel(px, 8, x, y), left[y])) << std::hex << Pixel(px, 8, x, y);
            EXPECT_TRUE(near(Pixel(px, 8, x + 4, y), right[y]))
                << std::hex << Pixel(px, 8, x + 4, y);
        }
    }
    level->Release();
    target->Release();
    t->Release();
}

TEST_F(D3D8ResourceTest, ReadOnlyAndNoDirtyUpdateLocksLeaveTheDrawnTexture) {
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(device_->CreateTexture(2, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    // A fatal assertion inside a lambda leaves only the lambda, and it needs a void return type to
    // compile.
    auto write = [&](uint32_t colour, uint32_t flags) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(t->LockRect(0, &lr, nullptr, flags), D3D_OK);
        static_cast<uint32_t*>(lr.pBits)[0] = colour;
        static_cast<uint32_t*>(lr.pBits)[1] = colour;
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    };
    IDirect3DSurface8* bb = BackBuffer();
    // Every call draws again before reading, because a pending change can only show once the
    // texture is used.
    auto drawn = [&]() {
        DrawTexture(t, 0, 0, 2, 1);
        return Pixel(Read(bb), 64, 1, 0);
    };
    write(0xFFFF0000, 0);
    EXPECT_EQ(drawn(), 0xFFFF0000u);
    write(0xFF00FF00, D3DLOCK_NO_DIRTY_UPDATE);
    EXPECT_EQ(drawn(), 0xFFFF0000u) << "not marked for upload";
    write(0xFF0000FF, D3DLOCK_READONLY);
    EXPECT_EQ(drawn(), 0xFFFF0000u) << "a read-only lock uploads nothing";
    // The memory copy holds the last write, and the next ordinary lock uploads it.
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0], 0xFF0000FFu);
    t->UnlockRect(0);
    // An ordinary lock marks the level changed again, so this colour replaces the red that has
    // been on screen since the first write.
    write(0xFF00FFFF, D3DLOCK_DISCARD);
    EXPECT_EQ(drawn(), 0xFF00FFFFu);
    // Read-only promises to keep the contents and discard gives them up, so the pair is refused.
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY | D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
    bb->Release();
    t->Release();
}

TEST_F(D3D8ResourceTest, RenderTargetLocksReadAndWriteTheGlSurface) {
    IDirect3DSurface8* bb = BackBuffer();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233, 1.0f, 0), D3D_OK);
    // The locked area is two pixels, (10, 20) and (11, 20). Only the second is written, so its
    // neighbours on both sides must keep the clear colour; a flipped row order would put the white
    // pixel in row 43 instead.
    const RECT r{10, 20, 12, 21};
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(bb->LockRect(&lr, &r, 0), D3D_OK);
    // As with textures, a partial lock reports the pitch of the whole surface.
    EXPECT_EQ(lr.Pitch, 64 * 4);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0] & 0xFFFFFF, 0x112233u);
    static_cast<uint32_t*>(lr.pBits)[1] = 0xFFFFFFFF;
    ASSERT_EQ(bb->UnlockRect(), D3D_OK);
    const std::vector<uint8_t> px = Read(bb);
    EXPECT_EQ(Pixel(px, 64, 11, 20), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(px, 64, 10, 20), 0xFF112233u);
    EXPECT_EQ(Pixel(px, 64, 12, 20), 0xFF112233u);

    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(device_->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(depth->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    D3DSURFACE_DESC d{};
    depth->GetDesc(&d);
    EXPECT_EQ(d.Usage, D3DUSAGE_DEPTHSTENCIL);
    EXPECT_EQ(d.Size, 64u * 64 * 4);
    depth->Release();
    bb->Release();
}

TEST_F(D3D8ResourceTest, CopyRectsBetweenSurfaceKinds) {
    IDirect3DSurface8* bb = BackBuffer();
    // Top rows red, bottom rows blue: a copy from the back buffer is top-down.
    const D3DRECT top{0, 0, 64, 8}, bottom{0, 56, 64, 64};
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Clear(1, &bottom, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);

    IDirect3DSurface8* image = nullptr;
    ASSERT_EQ(device_->CreateImageSurface(16, 16, D3DFMT_X8R8G8B8, &image), D3D_OK);
    // The second rectangle is the bottom right corner of the back buffer and lands at (12, 12), so
    // image pixel (15, 15) comes from (63, 63), which is blue. Pixel (8, 8) lies between the two
    // copies.
    const RECT rects[2] = {{0, 0, 4, 4}, {60, 60, 64, 64}};
    const POINT points[2] = {{0, 0}, {12, 12}};
    ASSERT_EQ(device_->CopyRects(bb, rects, 2, image, points), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(image->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // This reads through lr by reference and so is valid only until the unlock below; lr is reused
    // for the texture afterwards.
    auto at = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) +
                                                 y * lr.Pitch)[x];
    };
    EXPECT_EQ(at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(at(3, 3), 0xFFFF0000u);
    EXPECT_EQ(at(15, 15), 0xFF0000FFu);
    EXPECT_EQ(at(8, 8), 0u) << "untouched";
    image->UnlockRect();

    // Image into a texture level, and render target to render target.
    IDirect3DTexture8* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture),
              D3D_OK);
    IDirect3DSurface8* level = nullptr;
    texture->GetSurfaceLevel(0, &level);
    ASSERT_EQ(device_->CopyRects(image, nullptr, 0, level, nullptr), D3D_OK);
    ASSERT_EQ(texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0], 0xFFFF0000u);
    texture->UnlockRect(0);

    IDirect3DSurface8* target = nullptr;
    ASSERT_EQ(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, &target),
              D3D_OK);
    // Without destination points a rectangle keeps its own coordinates, and 56 to 64 does not
    // exist in an 8 x 8 target. With the origin given, source pixel (63, 63) arrives at (7, 7).
    const RECT corner{56, 56, 64, 64};
    ASSERT_EQ(device_->CopyRects(bb, &corner, 1, target, nullptr), D3DERR_INVALIDCALL)
        << "same position lies outside the smaller target";
    const POINT origin{0, 0};
    ASSERT_EQ(device_->CopyRects(bb, &corner, 1, target, &origin), D3D_OK);
    EXPECT_EQ(Pixel(Read(target), 8, 7, 7), 0xFF0000FFu);

    // Formats must agree, rectangles must fit.
    IDirect3DSurface8* other = nullptr;
    ASSERT_EQ(device_->CreateImageSurface(16, 16, D3DFMT_R5G6B5, &other), D3D_OK);
    EXPECT_EQ(device_->CopyRects(bb, nullptr, 0, other, nullptr), D3DERR_INVALIDCALL);
    // The right edge of 68 passes the 64-pixel source. The 8 x 4 area would fit the image, so only
    // the source check can refuse it.
    const RECT past{60, 0, 68, 4};
    EXPECT_EQ(device_->CopyRects(bb, &past, 1, image, &origin), D3DERR_INVALIDCALL);
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(device_->GetDepthStencilSurface(&depth), D3D_OK);
    EXPECT_EQ(device_->CopyRects(depth, nullptr, 0, depth, nullptr), D3DERR_INVALIDCALL);

    depth->Release();
    other->Release();
    target->Release();
    level->Release();
    texture->Release();
    image->Release();
    bb->Release();
}

TEST_F(D3D8ResourceTest, VertexBufferLocksWithEachFlag) {
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0x144,
                                          D3DPOOL_DEFAULT, &vb),
              D3D_OK);
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(vb->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Size, 64u);
    EXPECT_EQ(desc.FVF, 0x144u);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);

    uint8_t* data = nullptr;
    // Offset 0 with size 0 locks the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, &data, D3DLOCK_DISCARD), D3D_OK);
    for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // The concrete class is needed to reach store_, which the public interface does not expose.
    auto* impl = dynamic_cast<d3d8gl::VertexBuffer*>(vb);
    auto glBytes = [&]() {
        Impl()->MakeCurrent();
        // Upload is the step that carries pending writes to GL, and it must leave the buffer
        // bound, since the read that follows takes whatever is bound to GL_ARRAY_BUFFER. The
        // context has to be current before any of this.
        const GLuint name = impl->store_.Upload(GL_ARRAY_BUFFER, Impl()->streams_);
        std::vector<uint8_t> out(64);
        d3d8gl::gl.GetBufferSubData(GL_ARRAY_BUFFER, 0, 64, out.data());
        d3d8gl::gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_NE(name, 0u);
        return out;
    };
    EXPECT_EQ(glBytes()[63], 63);

    // No-overwrite appends behind what was written; the GL copy follows.
    ASSERT_EQ(vb->Lock(32, 16, &data, D3DLOCK_NOOVERWRITE), D3D_OK);
    data[0] = 200;
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    std::vector<uint8_t> g = glBytes();
    EXPECT_EQ(g[32], 200);
    EXPECT_EQ(g[31], 31);

    // Read-only locks read the memory copy of a write-only buffer and upload nothing.
    ASSERT_EQ(vb->Lock(16, 0, &data, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(data[0], 16);
    EXPECT_EQ(data[16], 200);
    data[1] = 99;
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    EXPECT_EQ(glBytes()[17], 17);

    // Locks past the end are refused.
    EXPECT_EQ(vb->Lock(60, 8, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(64, 0, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(0, 65, &data, 0), D3DERR_INVALIDCALL);
    // In 32 bits this offset plus 32 wraps round to 16, so a check on the sum alone would accept
    // it.
    EXPECT_EQ(vb->Lock(0xFFFFFFF0u, 32, &data, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(0, 0, &data, D3DLOCK_READONLY | D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
    // None of the refused locks may leave the buffer locked, so there is nothing to unlock here.
    // The next lock, 56 + 8 = 64, ends exactly at the end and is allowed.
    EXPECT_EQ(vb->Unlock(), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Lock(56, 8, &data, 0), D3D_OK);
    ASSERT_EQ(vb->Unlock(), D3D_OK);

    // A default-pool buffer must go before a reset.
    D3DPRESENT_PARAMETERS p = WindowedParams();
    EXPECT_EQ(device_->Reset(&p), D3DERR_INVALIDCALL);
    // A count of 0 confirms that this was the last reference, which is what lets the same reset go
    // through.
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(device_->Reset(&p), D3D_OK);
}

TEST_F(D3D8ResourceTest, IndexBuffersHoldSixteenBitIndices) {
    IDirect3DIndexBuffer8* ib = nullptr;
    EXPECT_EQ(
        device_->CreateIndexBuffer(24, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib),
        D3DERR_INVALIDCALL);
    // A refused create must not hand out a pointer.
    EXPECT_EQ(ib, nullptr);
    ASSERT_EQ(
        device_->CreateIndexBuffer(24, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib),
        D3D_OK);
    D3DINDEXBUFFER_DESC desc{};
    ASSERT_EQ(ib->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_INDEX16);
    EXPECT_EQ(desc.Size, 24u);
    uint8_t* data = nullptr;
    // Offsets and sizes are in bytes: 24 bytes hold 12 indices. Byte 20 below is index 10, so
    // element 1 of that lock is index 11 with the value 33.
    ASSERT_EQ(ib->Lock(0, 24, &data, 0), D3D_OK);
    uint16_t* idx = reinterpret_cast<uint16_t*>(data);
    for (uint16_t i = 0; i < 12; ++i) idx[i] = static_cast<uint16_t>(i * 3);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    ASSERT_EQ(ib->Lock(20, 4, &data, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(data)[1], 33);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    // 22 + 4 = 26 runs past the 24 bytes.
    EXPECT_EQ(ib->Lock(22, 4, &data, 0), D3DERR_INVALIDCALL);
    // Managed buffers do not block a reset.
    D3DPRESENT_PARAMETERS p = WindowedParams();
    EXPECT_EQ(device_->Reset(&p), D3D_OK);
    EXPECT_EQ(ib->Release(), 0u);
}

} // namespace
