/*
 * Builds and takes down the two fixtures the 2D toolkit tests run on. The logic fixture routes
 * im3d triangles into a pipeline whose single node stores the batches in s_batches instead of
 * drawing them. The device fixture opens the D3D8 driver on a hidden SDL window with counted
 * allocations; a test draws between Begin and End, which returns the frame's pixels and writes
 * them as a PNG, and then checks colours with At, At2D and Near. In both, the toolkit opens once
 * the camera has its raster and view window, and closes before the camera is destroyed.
 */
#include "tests/engine/tool/2d/toolkit_fixture.h"

#include <SDL2/SDL.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8im3d.h"
#include "engine/driver/d3d8/d3d8present.h"
#include "engine/driver/d3d8/d3d8rasterops.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/textur.h"
#include "engine/tool/bmp/bmp.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/engine/src/fake_driver.h"

namespace {

std::vector<CapturedBatch> s_batches;

// Copies vertices and indices out of the batch, because tests look at them after the draw call has
// returned. A batch without indices is stored with an empty list, which DrawnVertices takes to
// mean plain vertex order.
bool CaptureBody(PipelineNode*, const PipelineExecParams* params) {
    const auto* b = static_cast<const Im3DBatch*>(params->data);
    CapturedBatch c{b->primitiveType, b->flags, {}, {}};
    c.vertices.assign(b->vertices, b->vertices + b->vertexCount);
    if (b->indices) c.indices.assign(b->indices, b->indices + b->indexCount);
    s_batches.push_back(std::move(c));
    return true;
}

// Number of blocks now held, not bytes. Failed allocations and frees of null are not counted, so
// the two sides stay in balance.
int64_t s_live = 0;
void* CountedAlloc(size_t size) {
    void* p = std::malloc(size);
    if (p) ++s_live;
    return p;
}
void CountedFree(void* p) {
    if (p) --s_live;
    std::free(p);
}
void* CountedRealloc(void* p, size_t size) {
    void* q = std::realloc(p, size);
    // With a null pointer realloc acts as malloc and yields a new block. Moving or resizing an
    // existing block leaves the number of blocks as it was.
    if (!p && q) ++s_live;
    return q;
}
void* CountedCalloc(size_t count, size_t size) {
    void* p = std::calloc(count, size);
    if (p) ++s_live;
    return p;
}
const MemoryFunctions kCounted{CountedAlloc, CountedFree, CountedRealloc, CountedCalloc};

PipelineNodeDefinition s_captureNode = {"toolkitCapture.csl",
                                        CaptureBody,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        0,
                                        nullptr,
                                        nullptr,
                                        0,
                                        nullptr,
                                        0,
                                        0,
                                        0};

} // namespace

// ---- logic fixture --------------------------------------------------------------

void Toolkit2DTest::SetUp() {
    // A failed ASSERT leaves SetUp at once, but googletest still runs TearDown, which is why that
    // checks capture and camera for null.
    ASSERT_TRUE(EngineFixtureBase::InitOpenStart());
    camera = CameraCreate();
    ASSERT_NE(camera, nullptr);
    raster.width = kWidth;
    raster.height = kHeight;
    // The raster is a member of the fixture and does not come from RasterCreate. The camera just
    // borrows it, and TearDown clears the pointer before destroying the camera.
    camera->colourRaster = &raster;
    const Vector2 window{1.0f, 0.75f};
    CameraSetViewWindow(camera, &window);
    Toolkit2DOpen(camera);
    capture = PipelineCreate();
    ASSERT_NE(capture, nullptr);
    // The node is added between lock and unlock, while the pipeline is open for editing.
    ASSERT_TRUE(PipelineLock(capture));
    ASSERT_TRUE(PipelineAddFragment(capture, nullptr, &s_captureNode, nullptr));
    ASSERT_TRUE(PipelineUnlock(capture));
    Im3DSetRenderPipeline(capture, IM3D_TRIANGLE_STRIP);
    Im3DSetRenderPipeline(capture, IM3D_TRIANGLE_LIST);
    // The list is static and outlives a test, so batches left by the one before are dropped here.
    s_batches.clear();
}

void Toolkit2DTest::TearDown() {
    Toolkit2DClose();
    if (capture) {
        // Both primitive types are taken off the capture pipeline before it is destroyed, so im3d
        // keeps no pointer to it.
        Im3DSetRenderPipeline(nullptr, IM3D_TRIANGLE_STRIP);
        Im3DSetRenderPipeline(nullptr, IM3D_TRIANGLE_LIST);
        PipelineDestroy(capture);
    }
    if (camera) {
        camera->colourRaster = nullptr;
        CameraDestroy(camera);
    }
    EngineFixtureBase::ShutDown();
}

std::vector<CapturedBatch>& Toolkit2DTest::Batches() { return s_batches; }

std::vector<Im3DVertex> Toolkit2DTest::DrawnVertices(const CapturedBatch& batch) {
    // Expands an indexed batch to the vertices in drawing order: indices 0, 1, 2, 2, 1, 3 over
    // four vertices give six entries. An index past the end throws through at().
    if (batch.indices.empty()) return batch.vertices;
    std::vector<Im3DVertex> out;
    for (uint16_t i : batch.indices) out.push_back(batch.vertices.at(i));
    return out;
}

// ---- device fixture ---------------------------------------------------------------

std::string Toolkit2DDeviceTest::OutputDir() {
    const std::string dir = TOOLKIT2D_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

int64_t Toolkit2DDeviceTest::LiveAllocations() { return s_live; }

void Toolkit2DDeviceTest::SetUp() {
    folder = std::make_unique<TempDir>();
    dir = folder->Path().string();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window =
        SDL_CreateWindow("toolkit2d", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    D3D8SetCreateFunction(nullptr);
    D3D8SetWindowQuery(nullptr);
    // The drivers are put in place before EngineInit, and the window exists before EngineOpen,
    // which receives it in its parameters.
    Im3DSetDriver(D3D8GetIm3DDriver());
    EngineSetDriver(D3D8GetEngineDriver());
    // Passing kCounted sends the engine's memory calls through the counters above, which is what
    // LiveAllocations reports.
    ASSERT_TRUE(EngineInit(&kCounted, 0, 0x400000));
    EngineOpenParams params{window};
    ASSERT_TRUE(EngineOpen(&params));
    ASSERT_TRUE(EngineStart());
    ASSERT_TRUE(ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage));
    camera = CameraCreate();
    ASSERT_NE(camera, nullptr);
    camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
    camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
    ASSERT_NE(camera->colourRaster, nullptr);
    ASSERT_NE(camera->depthRaster, nullptr);
    const Vector2 view{1.0f, 0.75f};
    CameraSetViewWindow(camera, &view);
    Toolkit2DOpen(camera);
}

void Toolkit2DDeviceTest::TearDown() {
    Toolkit2DClose();
    // Textures, rasters and camera go while the engine is still running, ahead of the shutdown
    // steps below.
    for (Texture* t : textures) TextureDestroy(t);
    if (camera) {
        if (camera->colourRaster) RasterDestroy(camera->colourRaster);
        if (camera->depthRaster) RasterDestroy(camera->depthRaster);
        CameraDestroy(camera);
    }
    D3D8RasterSetContext(nullptr, nullptr, 0);
    // The state is read again before each step, so a full run goes through stop, close and term in
    // turn, while a SetUp that failed halfway unwinds from the state it reached.
    if (EngineGetState() == ENGINE_STATE_STARTED) EngineStop();
    // These driver globals outlive the fixture. A test that broke off between Begin and End could
    // otherwise hand its open scene and camera to the next one.
    g_d3d8.inScene = 0;
    g_d3d8.currentCamera = nullptr;
    if (EngineGetState() == ENGINE_STATE_OPENED) EngineClose();
    if (EngineGetState() == ENGINE_STATE_INITIALISED) EngineTerm();
    Im3DSetDriver(nullptr);
    if (window) SDL_DestroyWindow(window);
    folder.reset();
}

void Toolkit2DDeviceTest::Begin() {
    const RGBA background{0x20, 0x20, 0x20, 255};
    // A failed ASSERT here returns from Begin alone; the calling test goes on unless it checks for
    // fatal failures itself.
    ASSERT_NE(CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
    ASSERT_NE(CameraBeginUpdate(camera), nullptr);
}

std::vector<uint32_t> Toolkit2DDeviceTest::End(const std::string& name) {
    // EXPECT is used throughout, since the ASSERT macros need a function that returns void.
    EXPECT_NE(CameraEndUpdate(camera), nullptr);
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = D3D8ReadBackBuffer(&w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    // The PNG writer reads kWidth * kHeight * 3 bytes, so a frame of another size is returned
    // without being written.
    if (pixels.size() != size_t(kWidth) * kHeight) return pixels;
    std::vector<uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    for (uint32_t p : pixels) {
        // Takes red, green and blue from the word, highest first, and drops the top byte:
        // 0xFF204060 becomes 20, 40, 60.
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    const std::string file = OutputDir() + "/" + name + ".png";
    // A row stride of 0 tells libpng that the rows are packed without gaps.
    EXPECT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr));
    return pixels;
}

uint32_t Toolkit2DDeviceTest::At(const std::vector<uint32_t>& pixels, int px, int py) {
    // Points outside the frame give this fixed value instead of an index into a neighbouring row
    // or past the end.
    if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) return 0xDEADBEEF;
    return pixels.at(size_t(py) * kWidth + size_t(px));
}

uint32_t Toolkit2DDeviceTest::At2D(const std::vector<uint32_t>& pixels, float x, float y) {
    // One 2D unit is the frame height on both axes, and rows run downwards, so y is flipped. At a
    // height of 600, (0.5, 0.25) is pixel (300, 450). A y of exactly 0 falls on the row below the
    // last one and gives the out-of-frame value.
    return At(pixels, int(x * kHeight), int((1.0f - y) * kHeight));
}

bool Toolkit2DDeviceTest::Near(uint32_t got, uint32_t want, int tolerance) {
    // Compares red, green and blue one by one and ignores the top byte. The limit is inclusive:
    // 0x20 against 0x22 passes with a tolerance of 2.
    for (int shift : {16, 8, 0}) {
        const int g = int(got >> shift & 0xFF), w = int(want >> shift & 0xFF);
        if (std::abs(g - w) > tolerance) return false;
    }
    return true;
}

Texture* Toolkit2DDeviceTest::TextureFromPixels(int w, int h, const std::vector<uint32_t>& argb) {
    Image* image = ImageCreate(w, h, 32);
    if (!image || !ImageAllocatePixels(image)) return nullptr;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t c = argb[size_t(y) * w + x];
            // Rows are found by the image's stride, which may be larger than 4 * w.
            uint8_t* p = image->pixels + y * image->stride + 4 * x;
            // The image holds bytes in the order red, green, blue, alpha, so 0x80FF4020 is stored
            // as FF, 40, 20, 80.
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
            p[3] = uint8_t(c >> 24);
        }
    }
    int32_t rw = 0, rh = 0, depth = 0, flags = 0;
    Raster* r = nullptr;
    // The raster's size, depth and flags come from this call and not from w and h. If no format or
    // raster is found, r stays null and so does the returned texture.
    if (ImageFindRasterFormat(image, RASTER_TYPE_TEXTURE, &rw, &rh, &depth, &flags)) {
        r = RasterCreate(rw, rh, depth, flags);
        if (r) RasterSetFromImage(r, image);
    }
    ImageDestroy(image);
    Texture* t = r ? TextureCreate(r) : nullptr;
    if (t) {
        // The filter sits in the low byte and the two address modes at bits 8 and 12. Point
        // filtering with clamping keeps texels unblended, so drawn colours can be compared with
        // the source pixels.
        t->filterAddressing = FILTER_POINT | (ADDRESS_CLAMP << 8) | (ADDRESS_CLAMP << 12);
        // The fixture keeps the texture and destroys it in TearDown, so a test must not destroy it
        // as well.
        textures.push_back(t);
    }
    return t;
}
