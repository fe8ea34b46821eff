// A Direct3D 8-style device layer over SDL2 and OpenGL (compatibility profile).
//
// Objects are reference counted (AddRef/Release) and answer with HRESULT-style
// results. Everything runs on the thread that created the device; the device
// owns one GL context on the SDL window it was created for (the window must be
// made with SDL_WINDOW_OPENGL). Window handles are SDL windows.
#pragma once

#include <cstdint>
#include <vector>

// Both window types are used through pointers alone, so code including this header does not need
// SDL's own headers.
struct SDL_Window;
struct PlatformWindow;
// A window handle as the device takes it; a platform window handle
// (platform/window) is the same pointer.
using HWND = SDL_Window*;
// Changes the pointer's type and nothing else. It is valid only while a PlatformWindow pointer
// really is the SDL_Window pointer; a wrapper object around the window would break it.
inline HWND D3DWindowHandle(PlatformWindow* window) {
    return reinterpret_cast<HWND>(window);
}

// ---------------------------------------------------------------------------
// Basic types

typedef int32_t HRESULT;
// 0x80FF0000 is red with alpha 128, about half opaque. As bytes in little-endian memory the order
// is blue, green, red, alpha.
typedef uint32_t D3DCOLOR; // 0xAARRGGBB

// Right and bottom lie just outside the area, as in Direct3D, so the width is right - left: {0, 0,
// 4, 4} covers 4 x 4 pixels.
struct RECT {
    int32_t left, top, right, bottom;
};

// The top-left corner at which CopyRects places a rectangle; the size comes from the source
// rectangle.
struct POINT {
    int32_t x, y;
};

// The bytes run red, green, blue, alpha, the reverse of the colour order in a little-endian
// D3DCOLOR, so the two cannot be copied onto each other.
struct PALETTEENTRY {
    uint8_t peRed, peGreen, peBlue, peFlags; // peFlags is the alpha of the entry
};

// The rectangle type of Clear. It has the layout of RECT but is a distinct type, so the two do not
// convert.
struct D3DRECT {
    int32_t x1, y1, x2, y2;
};

// Channels are floats where 1.0 is full strength, in the order r, g, b, a and not the alpha-first
// order of D3DCOLOR.
struct D3DCOLORVALUE {
    float r, g, b, a;
};

struct D3DVECTOR {
    float x, y, z;
};

// 4 x 4 row-major matrix; points are row vectors (p' = p x M).
struct D3DMATRIX {
    // Indexed m[row][column]. With row vectors the translation is in the last row: moving by 5
    // along x puts 5 in m[3][0]. Transforms apply from left to right, so world x view x projection
    // is the order for a vertex.
    float m[4][4];
};

// Looks at the sign alone, so a positive result would also count as success; comparing with D3D_OK
// is the stricter test.
inline bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}

// ---------------------------------------------------------------------------
// Results

constexpr HRESULT D3D_OK = 0;
// The error codes have their top bit set and do not fit a positive int32_t. The cast turns them
// into negative numbers, which is what SUCCEEDED and FAILED rely on.
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017C);
constexpr HRESULT D3DERR_WRONGTEXTUREFORMAT = static_cast<HRESULT>(0x88760818);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLOROPERATION = static_cast<HRESULT>(0x88760819);
constexpr HRESULT D3DERR_UNSUPPORTEDCOLORARG = static_cast<HRESULT>(0x8876081A);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAOPERATION = static_cast<HRESULT>(0x8876081B);
constexpr HRESULT D3DERR_UNSUPPORTEDALPHAARG = static_cast<HRESULT>(0x8876081C);
constexpr HRESULT D3DERR_TOOMANYOPERATIONS = static_cast<HRESULT>(0x8876081D);
constexpr HRESULT D3DERR_NOTFOUND = static_cast<HRESULT>(0x88760866);
// The device cannot show frames at the moment. An additional swap chain's Present answers this
// whenever the device's state is not Ok.
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868);
// Differs from a lost device in what the caller does next: here Reset can be called, while a lost
// device has to be waited for.
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086A);
// The answer to arguments or call orders that cannot be served, such as a buffer lock starting at
// or past the end, or an Unlock without a matching Lock.
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086C);
// Carries the prefix 0x8007 where the others have 0x8876, so code that sorts errors by their upper
// half must treat it separately.
constexpr HRESULT D3DERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

constexpr uint32_t D3D_SDK_VERSION = 220;

// ---------------------------------------------------------------------------
// Enumerations

typedef uint32_t D3DFORMAT;
constexpr D3DFORMAT D3DFMT_UNKNOWN = 0;
// Format names list channels from the highest bit down. In little-endian memory an A8R8G8B8 pixel
// is therefore stored as blue, green, red, alpha.
constexpr D3DFORMAT D3DFMT_A8R8G8B8 = 21;
// Takes 32 bits like A8R8G8B8, but the top byte holds no alpha and must not be read as such.
constexpr D3DFORMAT D3DFMT_X8R8G8B8 = 22;
// Full red is 0xF800 here and 0x7C00 in the two formats with five bits for each colour, so 16-bit
// pixels cannot be exchanged between them unconverted.
constexpr D3DFORMAT D3DFMT_R5G6B5 = 23;
constexpr D3DFORMAT D3DFMT_X1R5G5B5 = 24;
constexpr D3DFORMAT D3DFMT_A1R5G5B5 = 25;
constexpr D3DFORMAT D3DFMT_A4R4G4B4 = 26;
// Each pixel is one byte that picks a palette entry, so the same pixels change colour when another
// palette is current.
constexpr D3DFORMAT D3DFMT_P8 = 41;
// One brightness byte per pixel, read as equal red, green and blue with full alpha.
constexpr D3DFORMAT D3DFMT_L8 = 50;
// In the depth formats D counts depth bits, S stencil bits and X unused bits. D15S1 fits in 16
// bits with a single stencil bit; D24X4S4 takes 32 with four.
constexpr D3DFORMAT D3DFMT_D32 = 71;
constexpr D3DFORMAT D3DFMT_D15S1 = 73;
constexpr D3DFORMAT D3DFMT_D24S8 = 75;
constexpr D3DFORMAT D3DFMT_D24X8 = 77;
constexpr D3DFORMAT D3DFMT_D24X4S4 = 79;
constexpr D3DFORMAT D3DFMT_D16 = 80;
// Not a pixel format: it is what a vertex buffer's GetDesc reports, since the real layout is given
// by its FVF.
constexpr D3DFORMAT D3DFMT_VERTEXDATA = 100;
// Two bytes per index, so indices reach 65535; D3DFMT_INDEX32 takes four bytes.
constexpr D3DFORMAT D3DFMT_INDEX16 = 101;
constexpr D3DFORMAT D3DFMT_INDEX32 = 102;
// The characters are packed lowest byte first: 0x44 'D', 0x58 'X', 0x54 'T', 0x31 '1'. A DXT1
// block of 4 x 4 pixels takes 8 bytes, a block of the other DXT formats 16.
constexpr D3DFORMAT D3DFMT_DXT1 = 0x31545844; // "DXT1"
// Stored exactly like DXT3, but its colours are already multiplied by alpha, which calls for a
// different source blend factor.
constexpr D3DFORMAT D3DFMT_DXT2 = 0x32545844;
constexpr D3DFORMAT D3DFMT_DXT3 = 0x33545844;
// Related to DXT5 as DXT2 is to DXT3: the same block layout with premultiplied colours.
constexpr D3DFORMAT D3DFMT_DXT4 = 0x34545844;
constexpr D3DFORMAT D3DFMT_DXT5 = 0x35545844;

typedef uint32_t D3DDEVTYPE;
constexpr D3DDEVTYPE D3DDEVTYPE_HAL = 1;

typedef uint32_t D3DPOOL;
// Zero is a real pool, so a pool argument left at 0 selects this one. The back buffer of an
// additional swap chain is created in it.
constexpr D3DPOOL D3DPOOL_DEFAULT = 0;
constexpr D3DPOOL D3DPOOL_MANAGED = 1;
constexpr D3DPOOL D3DPOOL_SYSTEMMEM = 2;

typedef uint32_t D3DRESOURCETYPE;
constexpr D3DRESOURCETYPE D3DRTYPE_SURFACE = 1;
constexpr D3DRESOURCETYPE D3DRTYPE_TEXTURE = 3;
constexpr D3DRESOURCETYPE D3DRTYPE_VERTEXBUFFER = 6;
constexpr D3DRESOURCETYPE D3DRTYPE_INDEXBUFFER = 7;

// Resource usages.
constexpr uint32_t D3DUSAGE_RENDERTARGET = 0x1;
// Usages are bits and can be combined, so test them with & and not with ==.
constexpr uint32_t D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr uint32_t D3DUSAGE_WRITEONLY = 0x8;
constexpr uint32_t D3DUSAGE_DONOTCLIP = 0x20;
constexpr uint32_t D3DUSAGE_DYNAMIC = 0x200;

// Lock flags.
constexpr uint32_t D3DLOCK_READONLY = 0x10;
// BufferStore::Lock neither rejects this flag nor acts on it.
constexpr uint32_t D3DLOCK_NOSYSLOCK = 0x800;
// The caller promises to leave alone the data that earlier draws use. If every writing lock since
// the last upload made that promise, BufferStore can write into a copy the GL may still be
// reading. A broken promise can corrupt draws already issued.
constexpr uint32_t D3DLOCK_NOOVERWRITE = 0x1000;
// Marks the whole buffer as changed, whatever range was locked: locking 16 bytes of 4096 with it
// uploads all 4096. Together with D3DLOCK_READONLY a buffer lock is refused.
constexpr uint32_t D3DLOCK_DISCARD = 0x2000;
// Has no effect on buffers: BufferStore::Lock marks the range as changed with or without it.
constexpr uint32_t D3DLOCK_NO_DIRTY_UPDATE = 0x8000;

typedef uint32_t D3DMULTISAMPLE_TYPE;
constexpr D3DMULTISAMPLE_TYPE D3DMULTISAMPLE_NONE = 0;

typedef uint32_t D3DSWAPEFFECT;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_DISCARD = 1;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_FLIP = 2;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_COPY = 3;
constexpr D3DSWAPEFFECT D3DSWAPEFFECT_COPY_VSYNC = 4;

constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr uint32_t D3DPRESENT_INTERVAL_ONE = 1;
// Takes the top bit, away from the small numbers of the counted intervals, and asks for no wait
// for the display's refresh.
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

typedef uint32_t D3DBACKBUFFER_TYPE;
constexpr D3DBACKBUFFER_TYPE D3DBACKBUFFER_TYPE_MONO = 0;

// Behaviour flags of CreateDevice.
constexpr uint32_t D3DCREATE_PUREDEVICE = 0x10;
// The software, hardware and mixed flags are alternatives, of which Direct3D expects exactly one;
// D3DCREATE_PUREDEVICE is an addition to the hardware one.
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr uint32_t D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

// GetAdapterIdentifier flags.
constexpr uint32_t D3DENUM_NO_WHQL_LEVEL = 2;

// Clear flags.
constexpr uint32_t D3DCLEAR_TARGET = 1;
// The three targets combine: depth and stencil together are 6, all three are 7.
constexpr uint32_t D3DCLEAR_ZBUFFER = 2;
constexpr uint32_t D3DCLEAR_STENCIL = 4;

// Capability bits.
constexpr uint32_t D3DCAPS2_CANRENDERWINDOWED = 0x80000;
constexpr uint32_t D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
constexpr uint32_t D3DDEVCAPS_PUREDEVICE = 0x100000;
constexpr uint32_t D3DPTEXTURECAPS_POW2 = 0x2;
constexpr uint32_t D3DPTEXTURECAPS_SQUAREONLY = 0x20;
constexpr uint32_t D3DPTEXTURECAPS_ALPHAPALETTE = 0x80;
// Softens D3DPTEXTURECAPS_POW2 when both are set: other sizes are then allowed under limits, in
// Direct3D clamped addressing and no mip levels.
constexpr uint32_t D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
// Each filter group has one bit per D3DTEXF value: point (1) gives 0x100 and linear (2) gives
// 0x200. The mip group starts at bit 16 and the magnification group at bit 24.
constexpr uint32_t D3DPTFILTERCAPS_MINFPOINT = 0x100;
constexpr uint32_t D3DPTFILTERCAPS_MINFLINEAR = 0x200;
constexpr uint32_t D3DPTFILTERCAPS_MIPFPOINT = 0x10000;
constexpr uint32_t D3DPTFILTERCAPS_MIPFLINEAR = 0x20000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFPOINT = 0x1000000;
constexpr uint32_t D3DPTFILTERCAPS_MAGFLINEAR = 0x2000000;
constexpr uint32_t D3DPRASTERCAPS_DITHER = 0x1;
constexpr uint32_t D3DPRASTERCAPS_FOGVERTEX = 0x80;
constexpr uint32_t D3DPRASTERCAPS_FOGTABLE = 0x100;
constexpr uint32_t D3DPRASTERCAPS_WFOG = 0x100000;
constexpr uint32_t D3DFVFCAPS_PSIZE = 0x00100000;
// The capability bit of a texture operation is 1 << (operation - 1): D3DTOP_MODULATE2X is 5,
// giving 0x10, and D3DTOP_MULTIPLYADD is 25, giving 0x01000000.
constexpr uint32_t D3DTEXOPCAPS_MODULATE2X = 0x10;
constexpr uint32_t D3DTEXOPCAPS_MULTIPLYADD = 0x01000000;

// Primitive types.
typedef uint32_t D3DPRIMITIVETYPE;
// Draw calls count primitives, not vertices. For n primitives a point list needs n vertices, a
// line list 2n, a line strip n + 1, a triangle list 3n, and a triangle strip or fan n + 2.
constexpr D3DPRIMITIVETYPE D3DPT_POINTLIST = 1;
constexpr D3DPRIMITIVETYPE D3DPT_LINELIST = 2;
constexpr D3DPRIMITIVETYPE D3DPT_LINESTRIP = 3;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLELIST = 4;
// Ten triangles take 12 vertices instead of 30. Every second triangle has its winding reversed,
// which culling must allow for.
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLESTRIP = 5;
constexpr D3DPRIMITIVETYPE D3DPT_TRIANGLEFAN = 6;

// Flexible vertex format bits.
constexpr uint32_t D3DFVF_XYZ = 0x002;
// Positions are already in screen space, with 1/w as the fourth float, so they bypass the
// transforms and lighting.
constexpr uint32_t D3DFVF_XYZRHW = 0x004;
// Position codes are values of one field and not separate bits: 0x006 contains both 0x002 and
// 0x004. Mask with D3DFVF_POSITION_MASK and compare, or a blended vertex passes for a plain one.
// The digit counts the extra floats after x, y, z.
constexpr uint32_t D3DFVF_XYZB1 = 0x006;
constexpr uint32_t D3DFVF_XYZB2 = 0x008;
constexpr uint32_t D3DFVF_XYZB3 = 0x00A;
constexpr uint32_t D3DFVF_XYZB4 = 0x00C;
constexpr uint32_t D3DFVF_XYZB5 = 0x00E;
constexpr uint32_t D3DFVF_POSITION_MASK = 0x00E;
// Present components follow one another in a fixed order: position, blend weights, normal, point
// size, diffuse, specular, texture sets. XYZ, normal, diffuse and one set of two floats is 0x152
// and takes 12 + 12 + 4 + 8 = 36 bytes.
constexpr uint32_t D3DFVF_NORMAL = 0x010;
constexpr uint32_t D3DFVF_PSIZE = 0x020;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_SPECULAR = 0x080;
constexpr uint32_t D3DFVF_TEXCOUNT_MASK = 0xF00;
// Yields the number of texture sets, not a set's index: (0x200 & 0xF00) >> 8 is 2, for sets 0 and
// 1.
constexpr uint32_t D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr uint32_t D3DFVF_TEX1 = 0x100;
constexpr uint32_t D3DFVF_TEX2 = 0x200;
// Size code of texture set i at bits 16 + 2i: 0 two floats, 1 three, 2 four, 3 one.
constexpr uint32_t D3DFVF_TEXTUREFORMAT2 = 0;
// The code is not the number of floats. Three floats in set 1 are written as 1 << 18, or 0x40000;
// sets left at code 0 have two floats.
constexpr uint32_t D3DFVF_TEXTUREFORMAT3 = 1;
constexpr uint32_t D3DFVF_TEXTUREFORMAT4 = 2;
constexpr uint32_t D3DFVF_TEXTUREFORMAT1 = 3;

// Transform states.
typedef uint32_t D3DTRANSFORMSTATETYPE;
// Transform ids leave wide gaps between 3, 16 and 256, so they need mapping before they can index
// a compact table.
constexpr D3DTRANSFORMSTATETYPE D3DTS_VIEW = 2;
constexpr D3DTRANSFORMSTATETYPE D3DTS_PROJECTION = 3;
// Stage 3 uses id 19. Whether the matrix is applied depends on that stage's
// D3DTSS_TEXTURETRANSFORMFLAGS.
constexpr D3DTRANSFORMSTATETYPE D3DTS_TEXTURE0 = 16; // to D3DTS_TEXTURE0 + 7
// The world matrix of unblended vertices; the next three ids join in when vertices carry blend
// weights.
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLD = 256;   // to D3DTS_WORLD + 3
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLD1 = 257;
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLD2 = 258;
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLD3 = 259;

// Render states.
typedef uint32_t D3DRENDERSTATETYPE;
constexpr D3DRENDERSTATETYPE D3DRS_ZENABLE = 7;
constexpr D3DRENDERSTATETYPE D3DRS_FILLMODE = 8;
constexpr D3DRENDERSTATETYPE D3DRS_SHADEMODE = 9;
constexpr D3DRENDERSTATETYPE D3DRS_ZWRITEENABLE = 14;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHATESTENABLE = 15;
// The blended colour is source x source factor + target x target factor. With D3DBLEND_SRCALPHA
// and D3DBLEND_INVSRCALPHA, a source alpha of 0.25 keeps 0.75 of what was there.
constexpr D3DRENDERSTATETYPE D3DRS_SRCBLEND = 19;
constexpr D3DRENDERSTATETYPE D3DRS_DESTBLEND = 20;
// Names the winding that is thrown away, not the one that faces front.
constexpr D3DRENDERSTATETYPE D3DRS_CULLMODE = 22;
constexpr D3DRENDERSTATETYPE D3DRS_ZFUNC = 23;
// An integer from 0 to 255 and not float bits, unlike the fog and point values.
constexpr D3DRENDERSTATETYPE D3DRS_ALPHAREF = 24;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHAFUNC = 25;
constexpr D3DRENDERSTATETYPE D3DRS_DITHERENABLE = 26;
constexpr D3DRENDERSTATETYPE D3DRS_ALPHABLENDENABLE = 27;
constexpr D3DRENDERSTATETYPE D3DRS_FOGENABLE = 28;
constexpr D3DRENDERSTATETYPE D3DRS_SPECULARENABLE = 29;
constexpr D3DRENDERSTATETYPE D3DRS_FOGCOLOR = 34;
// Selects fog computed per pixel, while D3DRS_FOGVERTEXMODE selects fog computed per vertex. Both
// take D3DFOG values and need D3DRS_FOGENABLE.
constexpr D3DRENDERSTATETYPE D3DRS_FOGTABLEMODE = 35;
// Render states travel as uint32_t, so the float's bit pattern is passed, not its converted value:
// 1.0f is 0x3F800000. An integer 1 would arrive as a number next to zero.
constexpr D3DRENDERSTATETYPE D3DRS_FOGSTART = 36;   // float bits
constexpr D3DRENDERSTATETYPE D3DRS_FOGEND = 37;     // float bits
// Used by the two exponential modes, while start and end belong to the linear one.
constexpr D3DRENDERSTATETYPE D3DRS_FOGDENSITY = 38; // float bits
constexpr D3DRENDERSTATETYPE D3DRS_STENCILENABLE = 52;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILFAIL = 53;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILZFAIL = 54;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILPASS = 55;
// Compares reference & mask with stored value & mask, the reference on the left. D3DRS_STENCILMASK
// affects this test alone; D3DRS_STENCILWRITEMASK limits which bits are written.
constexpr D3DRENDERSTATETYPE D3DRS_STENCILFUNC = 56;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILREF = 57;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILMASK = 58;
constexpr D3DRENDERSTATETYPE D3DRS_STENCILWRITEMASK = 59;
// A D3DCOLOR that texture stages read through D3DTA_TFACTOR.
constexpr D3DRENDERSTATETYPE D3DRS_TEXTUREFACTOR = 60;
constexpr D3DRENDERSTATETYPE D3DRS_CLIPPING = 136;
// When off, vertex colours go to the texture stages as they are, and lights and material have no
// part in the result.
constexpr D3DRENDERSTATETYPE D3DRS_LIGHTING = 137;
constexpr D3DRENDERSTATETYPE D3DRS_AMBIENT = 139;
constexpr D3DRENDERSTATETYPE D3DRS_FOGVERTEXMODE = 140;
constexpr D3DRENDERSTATETYPE D3DRS_COLORVERTEX = 141;
constexpr D3DRENDERSTATETYPE D3DRS_LOCALVIEWER = 142;
constexpr D3DRENDERSTATETYPE D3DRS_NORMALIZENORMALS = 143;
// The four material sources take D3DMCS values and count only while lighting and D3DRS_COLORVERTEX
// are both on; otherwise the material's own colour is used.
constexpr D3DRENDERSTATETYPE D3DRS_DIFFUSEMATERIALSOURCE = 145;
constexpr D3DRENDERSTATETYPE D3DRS_SPECULARMATERIALSOURCE = 146;
constexpr D3DRENDERSTATETYPE D3DRS_AMBIENTMATERIALSOURCE = 147;
constexpr D3DRENDERSTATETYPE D3DRS_EMISSIVEMATERIALSOURCE = 148;
// Points: sizes and scale factors are float bits.
constexpr D3DRENDERSTATETYPE D3DRS_POINTSIZE = 154;
constexpr D3DRENDERSTATETYPE D3DRS_POINTSIZE_MIN = 155;
constexpr D3DRENDERSTATETYPE D3DRS_POINTSPRITEENABLE = 156;
// When on, point sizes are in view-space units and shrink with distance; when off, they are
// pixels.
constexpr D3DRENDERSTATETYPE D3DRS_POINTSCALEENABLE = 157;
// A, B and C divide the size by sqrt(A + B x d + C x d x d) after scaling by the viewport height.
// With only C at 1, a size of 1 at distance 10 in a 600-pixel viewport gives 60 pixels.
constexpr D3DRENDERSTATETYPE D3DRS_POINTSCALE_A = 158;
constexpr D3DRENDERSTATETYPE D3DRS_POINTSCALE_B = 159;
constexpr D3DRENDERSTATETYPE D3DRS_POINTSCALE_C = 160;
constexpr D3DRENDERSTATETYPE D3DRS_POINTSIZE_MAX = 166;
constexpr uint32_t D3D8_RENDER_STATE_LIMIT = 180; // ids 0..179

// Render-state values.
constexpr uint32_t D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3;
constexpr uint32_t D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2;
// Zero is not a culling mode: even no culling has the value 1.
constexpr uint32_t D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3;
// Linear fog keeps (end - d) / (end - start) of the object's colour: with start 10 and end 50, a
// point at 20 keeps 0.75.
constexpr uint32_t D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3;
constexpr uint32_t D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2;
constexpr uint32_t D3DZB_FALSE = 0, D3DZB_TRUE = 1;
// Factors start at 1, so a zeroed setting is not D3DBLEND_ZERO. The two BOTH values, given as
// source factor, fix the target factor as well.
constexpr uint32_t D3DBLEND_ZERO = 1, D3DBLEND_ONE = 2, D3DBLEND_SRCCOLOR = 3,
                   D3DBLEND_INVSRCCOLOR = 4, D3DBLEND_SRCALPHA = 5, D3DBLEND_INVSRCALPHA = 6,
                   D3DBLEND_DESTALPHA = 7, D3DBLEND_INVDESTALPHA = 8, D3DBLEND_DESTCOLOR = 9,
                   D3DBLEND_INVDESTCOLOR = 10, D3DBLEND_SRCALPHASAT = 11,
                   D3DBLEND_BOTHSRCALPHA = 12, D3DBLEND_BOTHINVSRCALPHA = 13;
// The new value stands on the left: D3DCMP_LESSEQUAL passes when it is at most the stored one. The
// order is that of OpenGL's GL_NEVER to GL_ALWAYS, counted from 1.
constexpr uint32_t D3DCMP_NEVER = 1, D3DCMP_LESS = 2, D3DCMP_EQUAL = 3, D3DCMP_LESSEQUAL = 4,
                   D3DCMP_GREATER = 5, D3DCMP_NOTEQUAL = 6, D3DCMP_GREATEREQUAL = 7,
                   D3DCMP_ALWAYS = 8;
// The SAT forms stop at the ends of the range, while the plain ones wrap: with eight stencil bits,
// 255 stays 255 under INCRSAT and becomes 0 under INCR.
constexpr uint32_t D3DSTENCILOP_KEEP = 1, D3DSTENCILOP_ZERO = 2, D3DSTENCILOP_REPLACE = 3,
                   D3DSTENCILOP_INCRSAT = 4, D3DSTENCILOP_DECRSAT = 5, D3DSTENCILOP_INVERT = 6,
                   D3DSTENCILOP_INCR = 7, D3DSTENCILOP_DECR = 8;

// Texture-stage states.
typedef uint32_t D3DTEXTURESTAGESTATETYPE;
// D3DTOP_DISABLE here ends the chain: this stage and those after it add nothing to the result.
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLOROP = 1;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG1 = 2;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG2 = 3;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAOP = 4;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG1 = 5;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG2 = 6;
// Holds two values: the low word names the vertex's texture set, the high word a D3DTSS_TCI mode.
// A stage may read any set, so it need not equal the stage number.
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_TEXCOORDINDEX = 11;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ADDRESSU = 13;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ADDRESSV = 14;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_BORDERCOLOR = 15;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MAGFILTER = 16;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MINFILTER = 17;
// D3DTEXF_NONE here means that only the largest level is sampled, even if the texture has more.
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MIPFILTER = 18;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_MAXANISOTROPY = 21;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_TEXTURETRANSFORMFLAGS = 24;
// The third operand of D3DTOP_MULTIPLYADD and D3DTOP_LERP. Its id does not adjoin the ids of
// arguments 1 and 2, so the three cannot be reached by counting up.
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG0 = 26;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG0 = 27;
constexpr uint32_t D3D8_STAGE_STATE_LIMIT = 32; // types 0..31 of stages 0..7

// Texture operations.
constexpr uint32_t D3DTOP_DISABLE = 1, D3DTOP_SELECTARG1 = 2, D3DTOP_SELECTARG2 = 3,
                   D3DTOP_MODULATE = 4, D3DTOP_MODULATE2X = 5, D3DTOP_MODULATE4X = 6,
                   D3DTOP_ADD = 7, D3DTOP_ADDSIGNED = 8, D3DTOP_ADDSIGNED2X = 9,
                   D3DTOP_SUBTRACT = 10, D3DTOP_ADDSMOOTH = 11, D3DTOP_BLENDDIFFUSEALPHA = 12,
                   D3DTOP_BLENDTEXTUREALPHA = 13, D3DTOP_BLENDFACTORALPHA = 14,
                   D3DTOP_BLENDTEXTUREALPHAPM = 15, D3DTOP_BLENDCURRENTALPHA = 16,
                   D3DTOP_MODULATEALPHA_ADDCOLOR = 18, D3DTOP_MODULATECOLOR_ADDALPHA = 19,
                   D3DTOP_DOTPRODUCT3 = 24, D3DTOP_MULTIPLYADD = 25, D3DTOP_LERP = 26;

// Texture arguments and their modifiers.
constexpr uint32_t D3DTA_SELECTMASK = 0x0F;
// D3DTA_CURRENT is the result of the stage before; at stage 0 there is none, and it reads the
// diffuse colour.
constexpr uint32_t D3DTA_DIFFUSE = 0, D3DTA_CURRENT = 1, D3DTA_TEXTURE = 2, D3DTA_TFACTOR = 3,
                   D3DTA_SPECULAR = 4;
// Modifiers are added to an argument, which is why it must be masked with D3DTA_SELECTMASK before
// comparing. 0x32 is the texture's alpha copied to all channels and then inverted.
constexpr uint32_t D3DTA_COMPLEMENT = 0x10, D3DTA_ALPHAREPLICATE = 0x20;

// Texture-coordinate generation (high word of D3DTSS_TEXCOORDINDEX).
constexpr uint32_t D3DTSS_TCI_PASSTHRU = 0;
// Generated coordinates are in camera space and replace those of the vertex. The set index in the
// low word then still chooses the wrap mode.
constexpr uint32_t D3DTSS_TCI_CAMERASPACENORMAL = 0x10000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000;
constexpr uint32_t D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000;

// Texture transform flags: count of coordinates used, and the projective divide.
constexpr uint32_t D3DTTFF_DISABLE = 0, D3DTTFF_COUNT1 = 1, D3DTTFF_COUNT2 = 2, D3DTTFF_COUNT3 = 3,
                   D3DTTFF_COUNT4 = 4, D3DTTFF_PROJECTED = 256;

// Texture addressing and filtering.
constexpr uint32_t D3DTADDRESS_WRAP = 1, D3DTADDRESS_MIRROR = 2, D3DTADDRESS_CLAMP = 3,
                   D3DTADDRESS_BORDER = 4;
// D3DTEXF_NONE is meant for the mip filter, where it turns mipmapping off.
constexpr uint32_t D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2;

// Lights.
typedef uint32_t D3DLIGHTTYPE;
// A directional light ignores position, range and attenuation; a point light ignores direction and
// both cone angles.
constexpr D3DLIGHTTYPE D3DLIGHT_POINT = 1, D3DLIGHT_SPOT = 2, D3DLIGHT_DIRECTIONAL = 3;

// ---------------------------------------------------------------------------
// Records

// 104 bytes.
struct D3DLIGHT8 {
    // Decides which of the later fields count. The 104 bytes are this type (4), three colours
    // (48), two vectors (24) and seven floats (28).
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Ambient;
    D3DVECTOR Position;
    D3DVECTOR Direction;
    // Vertices farther away than this get no light, however weak the attenuation is.
    float Range;
    float Falloff;
    // The light is divided by A0 + A1 x d + A2 x d x d. With 1, 0 and 0.25 at distance 4 the
    // divisor is 5, leaving 0.2 of it. All three at zero would divide by zero.
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    // Both cone values are full angles across the cone, so a direction off the axis is compared
    // with half of them.
    float Theta; // inner cone angle, radians
    float Phi;   // outer cone angle, radians
};

// 17 floats.
struct D3DMATERIAL8 {
    // Ambient comes second here but third in D3DLIGHT8, so initialisers written by position cannot
    // be carried from one to the other.
    D3DCOLORVALUE Diffuse;
    D3DCOLORVALUE Ambient;
    D3DCOLORVALUE Specular;
    D3DCOLORVALUE Emissive;
    // The exponent of the highlight: larger values make it smaller and sharper.
    float Power;
};

struct D3DDISPLAYMODE {
    uint32_t Width;
    uint32_t Height;
    uint32_t RefreshRate; // Hz; 0 = the adapter's default
    D3DFORMAT Format;
};

struct D3DADAPTER_IDENTIFIER8 {
    // A fixed array, so a name has room for 511 characters and its terminating zero.
    char Driver[512];
    char Description[512]; // names the GL renderer
    uint64_t DriverVersion;
    uint32_t VendorId;
    uint32_t DeviceId;
    uint32_t SubSysId;
    uint32_t Revision;
    uint32_t WHQLLevel;
};

// The capability fields this system reads.
struct D3DCAPS8 {
    D3DDEVTYPE DeviceType;
    uint32_t AdapterOrdinal;
    uint32_t Caps2;
    uint32_t DevCaps;
    uint32_t RasterCaps;
    uint32_t TextureCaps;
    uint32_t TextureFilterCaps;
    uint32_t TextureOpCaps;
    uint32_t FVFCaps;
    uint32_t MaxTextureWidth;
    uint32_t MaxTextureHeight;
    uint32_t MaxTextureBlendStages;
    // May be smaller than the number of blend stages, since a stage can work without a texture.
    uint32_t MaxSimultaneousTextures;
    uint32_t MaxActiveLights;
    float MaxPointSize;
    uint32_t MaxPrimitiveCount;
    uint32_t MaxVertexIndex;
    uint32_t MaxStreams;
    uint32_t VertexShaderVersion;
    uint32_t PixelShaderVersion;
};

struct D3DPRESENT_PARAMETERS {
    uint32_t BackBufferWidth;  // 0: the window's client width
    uint32_t BackBufferHeight; // 0: the window's client height
    D3DFORMAT BackBufferFormat;
    uint32_t BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    D3DSWAPEFFECT SwapEffect;
    // An additional swap chain draws into this window only if it is set, is not the device's own
    // and was made with SDL_WINDOW_OPENGL. Otherwise its Present succeeds without showing
    // anything.
    SDL_Window* hDeviceWindow;
    uint32_t Windowed;
    uint32_t EnableAutoDepthStencil;
    // Has a meaning only when EnableAutoDepthStencil is nonzero.
    D3DFORMAT AutoDepthStencilFormat;
    uint32_t Flags;
    uint32_t FullScreen_RefreshRateInHz;
    uint32_t FullScreen_PresentationInterval;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    uint32_t Usage;
    D3DPOOL Pool;
    // For compressed formats the rows are rows of blocks: a 64 x 64 DXT1 surface has 16 x 16
    // blocks of 8 bytes, 2048 in total.
    uint32_t Size; // bytes of the locked layout: pitch x rows
    D3DMULTISAMPLE_TYPE MultiSampleType;
    uint32_t Width;
    uint32_t Height;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    uint32_t Usage;
    D3DPOOL Pool;
    uint32_t Size;
    uint32_t FVF;
};

struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    uint32_t Usage;
    D3DPOOL Pool;
    uint32_t Size;
};

// Step from row to row by Pitch, not by width x pixel size, as rows may be padded. For compressed
// formats one step is a row of blocks.
struct D3DLOCKED_RECT {
    int32_t Pitch;
    void* pBits;
};

// Y counts down from the top, while OpenGL counts up from the bottom: a viewport at Y 0 with
// height 100 on a 480-row target starts at 380 in GL terms.
struct D3DVIEWPORT8 {
    uint32_t X, Y, Width, Height;
    float MinZ, MaxZ;
};

// ---------------------------------------------------------------------------
// Interfaces

class IDirect3DDevice8;

// The protected destructor stops callers from deleting an object through an interface; they give
// up their reference with Release instead.
class IUnknownLike {
  public:
    virtual uint32_t AddRef() = 0;
    // Returns the references left. For buffers and swap chains 0 means the object has just been
    // deleted, so the pointer must not be used again.
    virtual uint32_t Release() = 0;

  protected:
    virtual ~IUnknownLike() = default;
};

class IDirect3DResource8 : public IUnknownLike {
  public:
    // Buffers add a reference to the device they return, which the caller has to release, and fail
    // once they no longer have a device.
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    virtual D3DRESOURCETYPE GetType() = 0;
};

// Derives straight from IUnknownLike, so a surface has no GetType and cannot be passed as a
// resource.
class IDirect3DSurface8 : public IUnknownLike {
  public:
    virtual HRESULT GetDevice(IDirect3DDevice8** device) = 0;
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // rect null: the whole surface. Compressed formats lock whole 4 x 4 blocks.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) = 0;
    virtual HRESULT UnlockRect() = 0;
};

class IDirect3DBaseTexture8 : public IDirect3DResource8 {
  public:
    virtual uint32_t GetLevelCount() = 0;
};

class IDirect3DTexture8 : public IDirect3DBaseTexture8 {
  public:
    // Level 0 is the full size and each further one halves both sides, with 1 as the minimum:
    // level 5 of a 64 x 16 texture is 2 x 1.
    virtual HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT GetSurfaceLevel(uint32_t level, IDirect3DSurface8** surface) = 0;
    virtual HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect,
                             uint32_t flags) = 0;
    virtual HRESULT UnlockRect(uint32_t level) = 0;
};

class IDirect3DVertexBuffer8 : public IDirect3DResource8 {
  public:
    // offset 0 and size 0 lock the whole buffer.
    virtual HRESULT Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
    // Buffer locks are counted, so each successful Lock needs its own Unlock; one too many fails
    // with D3DERR_INVALIDCALL.
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;
};

class IDirect3DIndexBuffer8 : public IDirect3DResource8 {
  public:
    // Offset and size are bytes, not indices. Size 0 reaches from any offset to the end: offset
    // 100 in a buffer of 400 bytes locks 300.
    virtual HRESULT Lock(uint32_t offset, uint32_t size, uint8_t** data, uint32_t flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;
};

class IDirect3DSwapChain8 : public IUnknownLike {
  public:
    // The additional swap chain takes null for all four arguments and refuses anything else.
    // Afterwards it makes the device's own window current again, so later drawing goes to the
    // right place.
    virtual HRESULT Present(const RECT* source, const RECT* dest, SDL_Window* override,
                            const void* dirtyRegion) = 0;
    // An additional swap chain has one back buffer, index 0. It adds the reference to the chain
    // itself, which owns the surface, so the chain outlives its users.
    virtual HRESULT GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type,
                                  IDirect3DSurface8** surface) = 0;
};

class IDirect3D8 : public IUnknownLike {
  public:
    virtual uint32_t GetAdapterCount() = 0;
    virtual HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags,
                                         D3DADAPTER_IDENTIFIER8* identifier) = 0;
    virtual uint32_t GetAdapterModeCount(uint32_t adapter) = 0;
    // Modes are numbered from 0 to GetAdapterModeCount - 1.
    virtual HRESULT EnumAdapterModes(uint32_t adapter, uint32_t mode, D3DDISPLAYMODE* out) = 0;
    virtual HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) = 0;
    virtual HRESULT CheckDeviceFormat(uint32_t adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      uint32_t usage, D3DRESOURCETYPE resourceType,
                                      D3DFORMAT checkFormat) = 0;
    virtual HRESULT CheckDepthStencilMatch(uint32_t adapter, D3DDEVTYPE type,
                                           D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                                           D3DFORMAT depthStencilFormat) = 0;
    virtual HRESULT GetDeviceCaps(uint32_t adapter, D3DDEVTYPE type, D3DCAPS8* caps) = 0;
    virtual HRESULT CreateDevice(uint32_t adapter, D3DDEVTYPE type, SDL_Window* focusWindow,
                                 uint32_t behaviourFlags, D3DPRESENT_PARAMETERS* params,
                                 IDirect3DDevice8** device) = 0;
};

class IDirect3DDevice8 : public IUnknownLike {
  public:
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual uint32_t GetAvailableTextureMem() = 0;
    virtual HRESULT ResourceManagerDiscardBytes(uint32_t bytes) = 0;
    virtual HRESULT GetDirect3D(IDirect3D8** d3d) = 0;
    virtual HRESULT GetDeviceCaps(D3DCAPS8* caps) = 0;
    virtual HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* params,
                                              IDirect3DSwapChain8** swapChain) = 0;
    virtual HRESULT Reset(D3DPRESENT_PARAMETERS* params) = 0;
    virtual HRESULT Present(const RECT* source, const RECT* dest, SDL_Window* override,
                            const void* dirtyRegion) = 0;
    virtual HRESULT GetBackBuffer(uint32_t index, D3DBACKBUFFER_TYPE type,
                                  IDirect3DSurface8** surface) = 0;

    virtual HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture8** texture) = 0;
    // Length is in bytes and comes back as Size in GetDesc. The vertex size is given later, as the
    // stride of SetStreamSource.
    virtual HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer8** buffer) = 0;
    virtual HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format,
                                      D3DPOOL pool, IDirect3DIndexBuffer8** buffer) = 0;
    virtual HRESULT CreateRenderTarget(uint32_t width, uint32_t height, D3DFORMAT format,
                                       D3DMULTISAMPLE_TYPE multiSample, uint32_t lockable,
                                       IDirect3DSurface8** surface) = 0;
    virtual HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample,
                                              IDirect3DSurface8** surface) = 0;
    virtual HRESULT CreateImageSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                       IDirect3DSurface8** surface) = 0;
    // Copies rectangles between surfaces of one format, without stretching.
    // count 0 with null rects copies the whole source; null points keep the
    // rectangles' positions.
    virtual HRESULT CopyRects(IDirect3DSurface8* source, const RECT* sourceRects, uint32_t count,
                              IDirect3DSurface8* dest, const POINT* destPoints) = 0;

    // render target null keeps the current one; depth null renders without depth.
    virtual HRESULT SetRenderTarget(IDirect3DSurface8* renderTarget,
                                    IDirect3DSurface8* depthStencil) = 0;
    virtual HRESULT GetRenderTarget(IDirect3DSurface8** surface) = 0;
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // Only the values whose flag is set are used: with D3DCLEAR_ZBUFFER alone, colour and stencil
    // are ignored.
    virtual HRESULT Clear(uint32_t count, const D3DRECT* rects, uint32_t flags, D3DCOLOR colour,
                          float z, uint32_t stencil) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT8* viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT8* viewport) = 0;

    // Palettes of P8 textures, expanded to colour when such a texture is drawn.
    virtual HRESULT SetPaletteEntries(uint32_t number, const PALETTEENTRY* entries) = 0;
    virtual HRESULT GetPaletteEntries(uint32_t number, PALETTEENTRY* entries) = 0;
    virtual HRESULT SetCurrentTexturePalette(uint32_t number) = 0;
    virtual HRESULT GetCurrentTexturePalette(uint32_t* number) = 0;

    // Fixed-function state.
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL8* material) = 0;
    virtual HRESULT GetMaterial(D3DMATERIAL8* material) = 0;
    // Storing a light does not switch it on; LightEnable does that. More lights can therefore be
    // described than may shine together.
    virtual HRESULT SetLight(uint32_t index, const D3DLIGHT8* light) = 0;
    virtual HRESULT GetLight(uint32_t index, D3DLIGHT8* light) = 0;
    // At most 8 lights are enabled at once.
    virtual HRESULT LightEnable(uint32_t index, uint32_t enable) = 0;
    virtual HRESULT GetLightEnable(uint32_t index, uint32_t* enable) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, uint32_t value) = 0;
    virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, uint32_t* value) = 0;
    virtual HRESULT SetTexture(uint32_t stage, IDirect3DBaseTexture8* texture) = 0;
    virtual HRESULT GetTexture(uint32_t stage, IDirect3DBaseTexture8** texture) = 0;
    virtual HRESULT SetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type,
                                         uint32_t value) = 0;
    virtual HRESULT GetTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type,
                                         uint32_t* value) = 0;
    // D3D_OK with one pass when the stages can be drawn as set.
    virtual HRESULT ValidateDevice(uint32_t* passes) = 0;

    // Vertex and pixel shaders: flexible vertex formats only (vertex shader
    // version 0), and no pixel shaders (pixel shader version 0).
    virtual HRESULT CreateVertexShader(const uint32_t* declaration, const uint32_t* function,
                                       uint32_t* handle, uint32_t usage) = 0;
    // With flexible formats the handle is the FVF code itself, such as 0x152, and must describe
    // the vertices in the buffer that is drawn.
    virtual HRESULT SetVertexShader(uint32_t handle) = 0;
    virtual HRESULT GetVertexShader(uint32_t* handle) = 0;
    virtual HRESULT DeleteVertexShader(uint32_t handle) = 0;
    virtual HRESULT CreatePixelShader(const uint32_t* function, uint32_t* handle) = 0;
    virtual HRESULT SetPixelShader(uint32_t handle) = 0;
    virtual HRESULT DeletePixelShader(uint32_t handle) = 0;
    virtual HRESULT SetPixelShaderConstant(uint32_t reg, const void* data, uint32_t count) = 0;

    // Streams and drawing.
    virtual HRESULT SetStreamSource(uint32_t stream, IDirect3DVertexBuffer8* buffer,
                                    uint32_t stride) = 0;
    // The base is added to every index read: with 100, an index of 3 fetches vertex 103. It
    // belongs to this call and not to the draw, so meshes sharing a buffer set it again between
    // draws.
    virtual HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, uint32_t baseVertexIndex) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, uint32_t startVertex,
                                  uint32_t primitiveCount) = 0;
    // startIndex counts indices, not bytes. minIndex and vertexCount give the range of vertices
    // the indices refer to, before the base is added; they do not select what is drawn.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, uint32_t minIndex,
                                         uint32_t vertexCount, uint32_t startIndex,
                                         uint32_t primitiveCount) = 0;
    // Reads vertices from the caller's memory, with stride as the distance in bytes from one to
    // the next.
    virtual HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t primitiveCount,
                                    const void* vertices, uint32_t stride) = 0;
    // indexFormat must match the array behind the untyped pointer: 16-bit indices read as 32-bit
    // would pair up into wrong numbers and run past its end.
    virtual HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, uint32_t minIndex,
                                           uint32_t vertexCount, uint32_t primitiveCount,
                                           const void* indices, D3DFORMAT indexFormat,
                                           const void* vertices, uint32_t stride) = 0;
};

// Creates the Direct3D object; null when the SDK version is not D3D_SDK_VERSION,
// SDL video cannot start or no GL context with framebuffer objects can be made.
IDirect3D8* Direct3DCreate8(uint32_t sdkVersion);

// The device window's pixels as Present shows the current back buffer in it
// (scaled to fit, bars included): 0x00RRGGBB, rows top first, the window's
// pixel size. False without a device or window.
bool D3D8ReadWindowPixels(IDirect3DDevice8* device, std::vector<uint32_t>* pixels, int32_t* width,
                          int32_t* height);

// Hands the work issued so far to the device to start on now, not at the
// frame's end, without waiting for it; what is drawn does not change.
void D3D8FlushCommands(IDirect3DDevice8* device);

// Waits until the device has finished the work issued so far (the frame is
// drawn); buffers the draws read may then be written again in place.
void D3D8FinishCommands(IDirect3DDevice8* device);

// While `skipped`, the draw calls, Clear and Present check their arguments
// and answer as usual but draw and show nothing: a frame costs its callers'
// work alone.
void D3D8SkipDraws(IDirect3DDevice8* device, bool skipped);
