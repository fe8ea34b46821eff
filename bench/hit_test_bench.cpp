// One frame of hover tests: 40 buttons' pictures hit-tested at the mouse,
// each test reading one texel of its tile back from the device.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/framework/picture.h"
#include "bench/engine_run.h"
#include "engine/src/camera.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/bmp/bmp.h"

namespace {

constexpr int kButtons = 40;

class BenchGame : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    Camera* camera = nullptr;
};

void BM_HoveredHitTests(benchmark::State& state) {
    BenchEngine engine(
        {.width = 800, .height = 600, .resourceArena = 0x400000, .imageFormats = true});
    if (!engine.Started()) {
        state.SkipWithError("the engine does not start");
        return;
    }
    BenchGame game;
    game.camera = CameraCreate();
    game.camera->colourRaster = RasterCreate(800, 600, 0, RASTER_TYPE_CAMERA);
    game.screenWidth = 800;
    game.screenHeight = 600;

    // A 96 x 32 button face; the image also serves as its alpha mask.
    const std::string file = "bench_button.bmp";
    Image* image = ImageCreate(96, 32, 32);
    ImageAllocatePixels(image);
    for (int32_t i = 0; i < image->stride * image->height; ++i) image->pixels[i] = 0xC0;
    BmpWriteImage(image, file.c_str());

    std::vector<std::unique_ptr<Picture>> buttons;
    for (int i = 0; i < kButtons; ++i) {
        const auto x = static_cast<int16_t>((i % 8) * 100);
        const auto y = static_cast<int16_t>((i / 8) * 40);
        buttons.push_back(std::make_unique<Picture>(&game, file.c_str(), x, y, 1, image, 1));
    }
    std::remove(file.c_str());
    ImageDestroy(image);

    // Faces with alpha read their texel; others hit without a read.
    const Raster* raster = buttons[0]->tiles->texture->raster;
    state.counters["alpha_read"] =
        ((raster->format << 8) & RASTER_FORMAT_PIXEL_MASK) != RASTER_FORMAT_888 ? 1 : 0;

    int32_t hits = 0;
    for (auto _ : state) {
        for (auto& button : buttons) {
            // The mouse over the middle of each face (window pixels, y down).
            const float point[2] = {button->x + 48.0f, 600.0f - (button->y + 16.0f)};
            hits += button->HitTest(point);
        }
    }
    benchmark::DoNotOptimize(hits);
    if (hits != static_cast<int32_t>(state.iterations()) * kButtons)
        state.SkipWithError("a hovered button was missed");
    state.SetItemsProcessed(state.iterations() * kButtons);

    buttons.clear();
    RasterDestroy(game.camera->colourRaster);
    CameraDestroy(game.camera);
}
BENCHMARK(BM_HoveredHitTests)->Name("HoveredHitTests_40");

} // namespace

BENCHMARK_MAIN();
