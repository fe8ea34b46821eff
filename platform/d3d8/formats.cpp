/*
 * Describes the layer's pixel formats through one static table and converts pixels between those
 * formats and RGBA bytes. The format tests and the pitch, row and size calculations look a format
 * up in the table, so a format absent from it fails every test and has size 0. The two converters
 * don't use the table: each has its own switch on the format, so a new colour format needs a row
 * in the table and a case in both.
 */
#include "platform/d3d8/formats.h"

#include <cstring>

namespace d3d8gl {

namespace {

// Columns follow FormatInfo: bytes per pixel, block bytes, alpha, depth, stencil. Each row has
// just one of the two sizes non-zero, and FormatPitch picks its formula by that. P8 counts as
// having alpha because its palette entries carry one.
const FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, 0, true, false, false}, {D3DFMT_X8R8G8B8, 4, 0, false, false, false},
    {D3DFMT_R5G6B5, 2, 0, false, false, false},  {D3DFMT_X1R5G5B5, 2, 0, false, false, false},
    {D3DFMT_A1R5G5B5, 2, 0, true, false, false}, {D3DFMT_A4R4G4B4, 2, 0, true, false, false},
    {D3DFMT_P8, 1, 0, true, false, false},       {D3DFMT_L8, 1, 0, false, false, false},
    {D3DFMT_DXT1, 0, 8, true, false, false},     {D3DFMT_DXT2, 0, 16, true, false, false},
    {D3DFMT_DXT3, 0, 16, true, false, false},    {D3DFMT_DXT4, 0, 16, true, false, false},
    {D3DFMT_DXT5, 0, 16, true, false, false},    {D3DFMT_D16, 2, 0, false, true, false},
    {D3DFMT_D15S1, 2, 0, false, true, true},     {D3DFMT_D24S8, 4, 0, false, true, true},
    {D3DFMT_D24X8, 4, 0, false, true, false},    {D3DFMT_D24X4S4, 4, 0, false, true, true},
    {D3DFMT_D32, 4, 0, false, true, false},
};

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// and 16 gives 128 | 4 = 132. The argument must already be masked to 5 bits.
uint8_t Expand5(uint32_t v) {
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}
uint8_t Expand6(uint32_t v) {
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}
// 17 is 0x11, so the digit is doubled: 0xA becomes 0xAA.
uint8_t Expand4(uint32_t v) {
    return static_cast<uint8_t>(v * 17);
}

// Works bytewise, low byte first, so the pointer needs no alignment and the host's byte order
// doesn't matter.
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Write16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace

const FormatInfo* FindFormat(D3DFORMAT format) {
    for (const FormatInfo& f : kFormats)
        if (f.format == format)
            return &f;
    return nullptr;
}

bool IsColourFormat(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    return f && !f->isDepth && f->blockBytes == 0;
}

bool IsCompressedFormat(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    return f && f->blockBytes != 0;
}

bool IsDepthFormat(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    return f && f->isDepth;
}

// Compressed widths round up to whole blocks: DXT1 at width 5 has (5 + 3) / 4 = 2 blocks, 16
// bytes.
uint32_t FormatPitch(D3DFORMAT format, uint32_t width) {
    const FormatInfo* f = FindFormat(format);
    if (!f)
        return 0;
    if (f->blockBytes)
        return (width + 3) / 4 * f->blockBytes;
    return width * f->bytesPerPixel;
}

uint32_t FormatRows(D3DFORMAT format, uint32_t height) {
    return IsCompressedFormat(format) ? (height + 3) / 4 : height;
}

uint32_t FormatSize(D3DFORMAT format, uint32_t width, uint32_t height) {
    return FormatPitch(format, width) * FormatRows(format, height);
}

// Both buffers are taken as tightly packed. Compressed and depth formats have no case: their
// source isn't read and the output is zeros.
void ToRGBA8(D3DFORMAT format, const uint8_t* src, uint32_t n, uint8_t* rgba,
             const PALETTEENTRY* palette) {
    for (uint32_t i = 0; i < n; ++i, rgba += 4) {
        switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: {
            const uint8_t* p = src + i * 4;
            // The 32-bit formats lie in memory as B, G, R, A, hence the swapped indices.
            rgba[0] = p[2];
            rgba[1] = p[1];
            rgba[2] = p[0];
            rgba[3] = format == D3DFMT_A8R8G8B8 ? p[3] : 255;
            break;
        }
        case D3DFMT_R5G6B5: {
            uint32_t v = Read16(src + i * 2);
            rgba[0] = Expand5(v >> 11);
            rgba[1] = Expand6((v >> 5) & 0x3F);
            rgba[2] = Expand5(v & 0x1F);
            rgba[3] = 255;
            break;
        }
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            uint32_t v = Read16(src + i * 2);
            rgba[0] = Expand5((v >> 10) & 0x1F);
            rgba[1] = Expand5((v >> 5) & 0x1F);
            rgba[2] = Expand5(v & 0x1F);
            // The top bit means something only in A1R5G5B5, where alpha is all or nothing.
            rgba[3] = (format == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 255 : 0;
            break;
        }
        case D3DFMT_A4R4G4B4: {
            uint32_t v = Read16(src + i * 2);
            rgba[0] = Expand4((v >> 8) & 0xF);
            rgba[1] = Expand4((v >> 4) & 0xF);
            rgba[2] = Expand4(v & 0xF);
            rgba[3] = Expand4(v >> 12);
            break;
        }
        case D3DFMT_L8:
            rgba[0] = rgba[1] = rgba[2] = src[i];
            rgba[3] = 255;
            break;
        case D3DFMT_P8:
            if (palette) {
                const PALETTEENTRY& e = palette[src[i]];
                rgba[0] = e.peRed;
                rgba[1] = e.peGreen;
                rgba[2] = e.peBlue;
                rgba[3] = e.peFlags;
            } else {
                std::memset(rgba, 0, 4);
            }
            break;
        default:
            std::memset(rgba, 0, 4);
            break;
        }
    }
}

// Formats without a case, P8 among them, leave `dst` untouched.
void FromRGBA8(D3DFORMAT format, const uint8_t* rgba, uint32_t n, uint8_t* dst) {
    for (uint32_t i = 0; i < n; ++i, rgba += 4) {
        const uint32_t r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
        switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8: {
            uint8_t* p = dst + i * 4;
            p[0] = static_cast<uint8_t>(b);
            p[1] = static_cast<uint8_t>(g);
            p[2] = static_cast<uint8_t>(r);
            p[3] = static_cast<uint8_t>(format == D3DFMT_A8R8G8B8 ? a : 255);
            break;
        }
        case D3DFMT_R5G6B5:
            // Dropping the low bits exactly undoes the expansion in ToRGBA8: 16 became 132, and
            // 132 >> 3 is 16 again.
            Write16(dst + i * 2, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
            break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            // One bit of alpha is left, so 128 and above count as opaque; X1R5G5B5 gets its spare
            // bit set.
            uint32_t top = (format == D3DFMT_X1R5G5B5 || a >= 128) ? 0x8000 : 0;
            Write16(dst + i * 2, top | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
            break;
        }
        case D3DFMT_A4R4G4B4:
            Write16(dst + i * 2, ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
            break;
        case D3DFMT_L8:
            // The weights add up to 100, so a grey keeps its value and white stays 255; pure red
            // gives 7650 / 100 = 76.
            dst[i] = static_cast<uint8_t>((r * 30 + g * 59 + b * 11) / 100);
            break;
        default:
            break;
        }
    }
}

} // namespace d3d8gl
