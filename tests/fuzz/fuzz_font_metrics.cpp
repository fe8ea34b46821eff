// The font metrics (".met") reader over arbitrary text. The page pictures it
// may name (page1.bmp with its mask mpage1.bmp, page2.bmp) are made once in a
// temporary folder on the font search path.
#include <SDL2/SDL.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/tool/2d/font.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/bmp/bmp.h"
#include "tests/engine/tool/2d/font_writer.h"
#include "tests/fuzz/fuzz_d3d8_engine.h"
#include "tests/support/temp_dir.h"

namespace fw = fontwriter;

namespace {

// Set by StartUp, which passes its address to the engine start; ShutDown passes the same address
// back when the process ends.
SDL_Window* s_window = nullptr;
std::string s_dir;

// Runs at exit. The 2D toolkit closes before the engine stops, and the immediate-mode driver is
// cleared last because the engine may use it until then.
void ShutDown() {
    if (Toolkit2DIsOpen()) Toolkit2DClose();
    FuzzD3D8EngineStop(&s_window);
    Im3DSetDriver(nullptr);
}

// Sets the window query and the immediate-mode driver before the engine starts, then registers the
// picture format and opens the toolkit. ShutDown is registered only when every step has succeeded.
bool StartUp() {
    D3D8SetWindowQuery(nullptr);
    Im3DSetDriver(D3D8GetIm3DDriver());
    if (!FuzzD3D8EngineStart(&s_window)) return false;
    if (!ImageRegisterFileFormat("bmp", BmpReadImage, nullptr)) return false;
    Toolkit2DOpen(nullptr);
    static TempDir folder; // removed after ShutDown, which is registered later
    s_dir = folder.Path().string();
    if (!fw::WritePicture(s_dir + "/page1.bmp", 64, 32, fw::Page1) ||
        !fw::WritePicture(s_dir + "/mpage1.bmp", 64, 32, fw::Page1) ||
        !fw::WritePicture(s_dir + "/page2.bmp", 64, 40, fw::Page2)) {
        return false;
    }
    Font2DSetPath((s_dir + "/").c_str());
    std::atexit(ShutDown);
    return true;
}

// The local static runs StartUp on the first call only. A failed start is remembered too, so later
// inputs return at once and do not try again.
bool Ready() {
    static const bool ready = StartUp();
    return ready;
}

void Emit(void (*emit)(const char*, const uint8_t*, size_t), const char* name,
          const std::string& text) {
    emit(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Ready()) return 0;
    if (Font2D* font = Font2DReadMetrics(data, size)) {
        // The text goes in as an untyped pointer, so the font's flag must pick the matching
        // literal: UTF-16 for a wide font, plain bytes otherwise. The wide string ends in U+00E9,
        // a character beyond ASCII.
        Font2DGetStringWidth(
            font, font->flags & FONT2D_WIDE ? static_cast<const void*>(u"Ab\u00E9") : "Ab", 1.0f);
        Font2DDestroy(font);
    }
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    // Codes come in hexadecimal and decimal: 0x41 is 65 and stands next to 66. The two raw lines
    // are odd on purpose: one has three numbers after the code instead of four, the other a code
    // one past the 16-bit range.
    Emit(emit, "metrics1",
         fw::Metrics1("page1.bmp", 8, {{"0x41", 0, 0, 16, 32}, {"66", 16, 0, 32, 32}},
                      {"67 1 2 3", "0x10000 0 0 16 32"}));
    Emit(emit, "metrics1_mask", fw::Metrics1("page1.bmp mpage1.bmp", 4, {{"0101", 0, 0, 16, 32}}));
    Emit(emit, "metrics2",
         fw::Metrics2({{"page2.bmp", 15, {"AB", "\xC3\xA9"}}, {"page2.bmp", 15, {"CD", "E"}}}));
    // L is an open path with a second moveto, O is closed and made of curves, and the blank
    // glyph's name is the three-byte UTF-8 form of U+20AC.
    Emit(emit, "metrics3",
         fw::Metrics3("Outline", {{"L", {"moveto 0 0", "lineto 0 1", "moveto 0.9 0.9"}},
                                  {"O",
                                   {"moveto 0.5 0", "curveto 0.8 0 0.8 1 0.5 1",
                                    "curveto 0.2 1 0.2 0 0.5 0", "closepath"}},
                                  fw::Blank("\xE2\x82\xAC", 2)}));
    Emit(emit, "metrics3_crlf",
         "METRICS3\r\nX\r\n a\r\nbegin\r\nmoveto 1 0\r\nlineto 2 2\r\nend\r\n");
}
