// One frame of UI at 800 x 600: a tiled 800 x 600 background (20 tiles), 40
// button faces of 96 x 32 (two tiles each) and 300 characters of text in ten
// lines, drawn through the framework's Picture, Button and Font, beside the
// same textured quads drawn with direct GL in a context of its own (one draw
// per tile, the glyphs in one batch). Both sides present every frame.
// Run by hand, see the README.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/gamebase.h"
#include "app/framework/picture.h"
#include "bench/direct_gl.h"
#include "bench/engine_run.h"
#include "engine/src/camera.h"
#include "engine/src/raster.h"
#include "engine/tool/2d/gstate.h"
#include "tests/engine/tool/2d/font_writer.h"

namespace {

constexpr int kWidth = 800, kHeight = 600;
constexpr int kButtons = 40, kButtonW = 96, kButtonH = 32;
constexpr int kLines = 10, kLineChars = 30;
// Glyphs: 'a'..'z' and space, 12 x 20 boxes side by side on a 512 x 32 page.
constexpr int kGlyphs = 27, kGlyphW = 12, kGlyphH = 20, kPageW = 512, kPageH = 32;
// Rows from the glyphs' top to their baseline, which sits at the text's y.
constexpr int kBaseline = 16;

// Squares of 20 pixels in two greys: (20, 0) gives 1 and 0x304050, (20, 20) gives 2, whose low bit
// is 0, and 0x203040.
uint32_t Background(int x, int y) { return 0x203040 + ((x / 20 + y / 20) & 1) * 0x101010; }
uint32_t Face(int x, int y) {
    return (x < 2 || y < 2 || x >= kButtonW - 2 || y >= kButtonH - 2) ? 0xE0E0E0 : 0x4060A0;
}
// Within a 12-pixel cell only columns 2 to 9 are inked, less a diagonal stripe wherever y + cx
// divides by 3. The space's cell, the last one, is inked like the letters, so in the direct path a
// space costs pixels too.
uint32_t Page(int x, int y) {
    const int cx = x % kGlyphW;
    return x < kGlyphs * kGlyphW && y < kGlyphH && cx > 1 && cx < kGlyphW - 2 && (y + cx) % 3
               ? 0xFFFFFF
               : 0x000000;
}

char GlyphAt(int line, int column) {
    const int k = (line * 7 + column * 5) % 32;
    return k < 26 ? char('a' + k) : ' ';
}

std::u16string Line(int line) {
    std::u16string s;
    for (int c = 0; c < kLineChars; ++c) s += char16_t(GlyphAt(line, c));
    return s;
}

// Eight buttons to a row, 100 pixels apart, and rows 40 apart: button 9 is at (108, 440).
// Coordinates count up from the bottom of the screen.
int ButtonX(int i) { return 8 + (i % 8) * 100; }
int ButtonY(int i) { return 400 + (i / 8) * 40; }

// The game object handed to the widgets. It only borrows the camera, which UiScene creates and
// destroys.
class BenchGame : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    Camera* camera = nullptr;
};

// Holds both paths on one window, each with its own GL context. Textures made by the direct path
// belong to its context, so whichever path is about to draw or release something needs its own
// context current first.
struct UiScene {
    BenchEngine engine;
    SDL_Window* window = nullptr;
    SDL_GLContext engineContext = nullptr;
    BenchGame game;
    Camera* camera = nullptr;
    std::unique_ptr<Picture> background;
    std::vector<std::unique_ptr<Button>> buttons;
    std::unique_ptr<Font> font;
    std::u16string lines[kLines];

    DirectGl direct;
    // Stored in the order DirectFrame walks them: the background column by column, top to bottom,
    // then the faces button by button. Change both loops together.
    std::vector<GLuint> backgroundTiles, faceTiles;
    GLuint page = 0;
    // Counted afresh in each direct frame: 20 background tiles, 80 face tiles and 300 glyphs make
    // 400.
    int quads = 0;

    bool Fail(const char* what) {
        std::fprintf(stderr, "ui bench: %s\n", what);
        return false;
    }

    // In the run's own folder.
    bool WriteFiles() {
        // Each box carries its character code as decimal text, then left, top, right and bottom.
        // 'b' becomes "98", 12, 0, 24, 20.
        std::vector<fontwriter::Box> boxes;
        for (int g = 0; g < kGlyphs; ++g)
            boxes.push_back({std::to_string(g < 26 ? 'a' + g : ' '), g * kGlyphW, 0,
                             (g + 1) * kGlyphW, kGlyphH});
        // The stream is a temporary, so the file is closed and complete at the end of this
        // statement, before the font reads it.
        std::ofstream("font.met") << fontwriter::Metrics1("page.bmp", kBaseline, boxes);
        return fontwriter::WritePicture("back.bmp", kWidth, kHeight, Background) &&
               fontwriter::WritePicture("face.bmp", kButtonW, kButtonH, Face) &&
               fontwriter::WritePicture("page.bmp", kPageW, kPageH, Page);
    }

    // Builds the engine side first and draws with it, then the direct side. A failure leaves
    // whatever was built so far in place, and the caller must still call Close.
    bool Open() {
        if (!engine.Start({.width = kWidth, .height = kHeight, .imageFormats = true}))
            return Fail("the engine did not start");
        window = engine.SdlWindow();
        // Kept because OpenDirect moves to another context and has to come back to this one.
        engineContext = SDL_GL_GetCurrentContext();
        camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        const Vector2 view{1.0f, 0.75f};
        CameraSetViewWindow(camera, &view);
        Toolkit2DOpen(camera);
        game.camera = camera;
        game.screenWidth = kWidth;
        game.screenHeight = kHeight;
        game.mouseX = game.mouseY = -100; // nothing hovered
        if (!WriteFiles()) return Fail("the pictures could not be written");

        background = std::make_unique<Picture>(&game, "back.bmp", 0, 0, 1, nullptr, 1);
        for (int i = 0; i < kButtons; ++i)
            buttons.push_back(std::make_unique<Button>(&game, "face.bmp", int16_t(ButtonX(i)),
                                                       int16_t(ButtonY(i)), nullptr, nullptr, 1));
        font = std::make_unique<Font>(&game, "font", 1);
        for (int l = 0; l < kLines; ++l) lines[l] = Line(l);
        // The constructors return no status, so loading is judged by what they filled in. One
        // button stands for the rest, as they all load the same picture.
        if (!background->tiles || !buttons[0]->tiles || !font->font)
            return Fail("a picture or the font did not load");
        // Frames drawn ahead of the timing prove the path works and keep first-draw costs out of
        // the results.
        for (int i = 0; i < 3; ++i)
            if (!EngineFrame()) return Fail("the framework could not draw");
        return OpenDirect() || Fail("the direct GL path could not be set up");
    }

    // One texture of the w x h cut of f at (left, top).
    static GLuint Slice(uint32_t (*f)(int, int), int left, int top, int w, int h) {
        std::vector<uint32_t> texels(size_t(w) * h);
        // The pattern functions return plain RGB, so full alpha is added here. On a little-endian
        // machine 0xAARRGGBB lies in memory as B, G, R, A, which is what GL_BGRA with bytes reads.
        // The top row is uploaded first and so sits at v = 0.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                texels[size_t(y) * w + x] = 0xFF000000 | f(left + x, top + y);
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Without clamping, linear filtering at a tile's border would mix in texels from its
        // opposite edge and show seams.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return t;
    }

    // The same tiles as the framework cut, one texture each.
    bool OpenDirect() {
        if (!direct.Open(window, kWidth, kHeight)) return false;
        direct.Begin();
        int32_t columns[16], rows[16];
        const int nc = PictureCutLength(kWidth, columns, 16);
        const int nr = PictureCutLength(kHeight, rows, 16);
        // The step adds the current column's width and only then moves c on, so inside the body
        // left is the sum of the columns before c.
        for (int c = 0, left = 0; c < nc; left += columns[c++])
            for (int r = 0, top = 0; r < nr; top += rows[r++])
                backgroundTiles.push_back(Slice(Background, left, top, columns[c], rows[r]));
        const int faceCut = PictureCutLength(kButtonW, columns, 16);
        // Each button gets textures of its own although the pixels are the same, so the direct
        // path also changes texture for every tile.
        for (int i = 0; i < kButtons; ++i)
            for (int c = 0, left = 0; c < faceCut; left += columns[c++])
                faceTiles.push_back(Slice(Face, left, 0, columns[c], kButtonH));
        // Made last, so a nonzero page tells Close that the tile textures exist as well.
        page = Slice(Page, 0, 0, kPageW, kPageH);
        SDL_GL_MakeCurrent(window, engineContext);
        return true;
    }

    // Also runs after a failed Open, hence the tests on what may not have been made. The direct
    // side goes first, then the widgets, the toolkit, the camera and finally the engine, each
    // before the thing it relies on.
    void Close() {
        if (page) {
            // Texture names mean something only in the context that made them, so that context
            // must be current for the deletes.
            direct.Begin();
            glDeleteTextures(GLsizei(backgroundTiles.size()), backgroundTiles.data());
            glDeleteTextures(GLsizei(faceTiles.size()), faceTiles.data());
            glDeleteTextures(1, &page);
        }
        direct.Close();
        if (engineContext) SDL_GL_MakeCurrent(window, engineContext);
        // Released by hand: left to the destructors, the widgets would go only after the engine
        // had stopped.
        font.reset();
        buttons.clear();
        background.reset();
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        if (camera) {
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        engine.Stop();
    }

    // Draws from back to front: background, faces, text. It expects the engine's context to be
    // current, which FrameworkUiFrames sees to.
    bool EngineFrame() {
        const RGBA clear{0, 0, 0, 255};
        if (!CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z) ||
            !CameraBeginUpdate(camera))
            return false;
        background->Draw(camera, 0, 0);
        // The qualified name bypasses any override in Button and draws just the face through
        // Picture's code.
        for (auto& b : buttons) b->Picture::Draw(camera, 0, 0);
        for (int l = 0; l < kLines; ++l)
            font->DrawText(lines[l].c_str(), 20, 350 - 30 * l, 0, 0, 0, 1, nullptr);
        CameraEndUpdate(camera);
        if (!CameraShowRaster(camera, nullptr, 0)) return false;
        // Waits until the GPU is done, so the measured time covers the drawing and not just the
        // queuing of commands.
        glFinish();
        return true;
    }

    // Takes the lower left corner, with y growing upwards, while v0 is the picture's top row. That
    // is why v1 goes with the lower corners. Must be called between glBegin and glEnd.
    static void Quad(float x, float y, float w, float h, float u0, float v0, float u1, float v1) {
        glTexCoord2f(u0, v1);
        glVertex2f(x, y);
        glTexCoord2f(u1, v1);
        glVertex2f(x + w, y);
        glTexCoord2f(u1, v0);
        glVertex2f(x + w, y + h);
        glTexCoord2f(u0, v0);
        glVertex2f(x, y + h);
    }

    // Sets all the state it uses in every frame, so it relies on nothing left over from the one
    // before.
    bool DirectFrame() {
        direct.Begin();
        DirectGlClear();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel with the origin at the lower left, the layout the button and text
        // positions assume.
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        // Every texture is opaque, so the layer does not blend either.
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        // Modulating with the white set below leaves the texel colours unchanged.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1, 1, 1, 1);
        quads = 0;
        int32_t columns[16], rows[16];
        const int nc = PictureCutLength(kWidth, columns, 16);
        const int nr = PictureCutLength(kHeight, rows, 16);
        size_t t = 0;
        for (int c = 0, left = 0; c < nc; left += columns[c++])
            for (int r = 0, top = 0; r < nr; top += rows[r++]) {
                glBindTexture(GL_TEXTURE_2D, backgroundTiles[t++]);
                glBegin(GL_QUADS);
                // The cut runs downwards from the top while GL's y runs upwards, so the tile is
                // flipped into place. A tile 256 high at top 0 would start at y = 344.
                Quad(float(left), float(kHeight - top - rows[r]), float(columns[c]), float(rows[r]),
                     0, 0, 1, 1);
                glEnd();
                ++quads;
            }
        const int faceCut = PictureCutLength(kButtonW, columns, 16);
        t = 0;
        for (int i = 0; i < kButtons; ++i)
            for (int c = 0, left = 0; c < faceCut; left += columns[c++]) {
                glBindTexture(GL_TEXTURE_2D, faceTiles[t++]);
                glBegin(GL_QUADS);
                Quad(float(ButtonX(i) + left), float(ButtonY(i)), float(columns[c]),
                     float(kButtonH), 0, 0, 1, 1);
                glEnd();
                ++quads;
            }
        // A texture cannot be bound between glBegin and glEnd. The glyphs fit in one batch only
        // because they share this page.
        glBindTexture(GL_TEXTURE_2D, page);
        glBegin(GL_QUADS);
        for (int l = 0; l < kLines; ++l)
            for (int c = 0; c < kLineChars; ++c) {
                const char ch = GlyphAt(l, c);
                const int g = ch == ' ' ? 26 : ch - 'a';
                // Texture coordinates are the cell's pixels over the page size: 'c' is cell 2, so
                // u runs from 24/512 to 36/512 and v from 0 to 20/32.
                Quad(float(20 + c * kGlyphW), float(350 - 30 * l - kBaseline), kGlyphW, kGlyphH,
                     float(g * kGlyphW) / kPageW, 0, float((g + 1) * kGlyphW) / kPageW,
                     float(kGlyphH) / kPageH);
                ++quads;
            }
        glEnd();
        direct.Present();
        glFinish();
        // GL keeps an error flag until it is read, so one check here covers the calls of the whole
        // frame.
        return glGetError() == GL_NO_ERROR;
    }
};

// Benchmark functions receive nothing but the state, so they reach the scene through this pointer.
// main sets it before the benchmarks run.
UiScene* g_scene = nullptr;

void FrameworkUiFrames(benchmark::State& state) {
    SDL_GL_MakeCurrent(g_scene->window, g_scene->engineContext);
    for (auto _ : state)
        if (!g_scene->EngineFrame()) {
            // SkipWithError only marks the run as failed; the loop has to be left explicitly.
            state.SkipWithError("render failed");
            return;
        }
    // A rate counter is divided by the elapsed time, which UseRealTime makes wall-clock time. 120
    // iterations in 2 seconds show as 60.
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void DirectGlUiFrames(benchmark::State& state) {
    for (auto _ : state)
        if (!g_scene->DirectFrame()) {
            state.SkipWithError("render failed");
            return;
        }
    state.counters["quads"] = g_scene->quads;
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Hands the window back to the engine's context, since DirectFrame leaves its own one current.
    SDL_GL_MakeCurrent(g_scene->window, g_scene->engineContext);
}

BENCHMARK(FrameworkUiFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DirectGlUiFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    UiScene scene;
    if (!scene.Open()) {
        scene.Close();
        return 1;
    }
    g_scene = &scene;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Called here rather than left to destructors, because the release order and the context
    // switches live in Close.
    scene.Close();
    return 0;
}
