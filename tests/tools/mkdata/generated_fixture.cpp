/*
 * Gives tests a private copy of the built data set, both on disk and in memory, and a fresh engine
 * session each. A test reads models out of that copy, puts them in a world, and views them through
 * a camera that joins the world when constructed and leaves it when destroyed, as the lights do.
 * Each picture taken is returned as pixels and also kept as a PNG for people to look at.
 */
#include "tests/tools/mkdata/generated_fixture.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/tool/2d/font.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/read_file.h"
#include "tools/mkdata/generate.h"

std::vector<Atomic*> AtomicsOf(Clump* c) {
    std::vector<Atomic*> v;
    ClumpForAllAtomics(
        c,
        [](Atomic* a, void* d) {
            // The lambda captures nothing, so the vector reaches it through the data pointer.
            static_cast<std::vector<Atomic*>*>(d)->push_back(a);
            return a;
        },
        &v);
    return v;
}

// The set the data tool wrote at build time, copied to a folder of this
// program's own and read back file by file (the generator's own run in this
// process is the determinism test's).
void GeneratedData::SetUpTestSuite() {
    namespace fs = std::filesystem;
    s_dir = new TempDir;
    const fs::path from = fs::path(MALL_GENERATED_DATA) / "data";
    // Stops the whole program, as no test here means anything without the data.
    if (!fs::is_directory(from)) {
        std::fprintf(stderr, "no generated data set in %s\n", from.c_str());
        std::abort();
    }
    fs::copy(from, s_dir->Path(), fs::copy_options::recursive);
    s_out = new mkdata::OutputSet;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(s_dir->Path())) {
        // The path relative to the copy, with forward slashes, is the key Bytes() looks up, such
        // as "models/objects/ground.dff".
        const std::string path = fs::relative(e.path(), s_dir->Path()).generic_string();
        if (e.is_directory()) continue;
        // Names the generator gave a trigger word on purpose pass as meant.
        std::set<std::string> meant;
        for (const std::string& word : mkdata::TriggerWords()) {
            if (("./data/" + path).find(word) != std::string::npos) meant.insert(word);
        }
        const std::string bytes = ReadFileBytes(e.path()).value_or("");
        s_out->Add(path, mkdata::Bytes(bytes.begin(), bytes.end()), meant);
    }
}

void GeneratedData::TearDownTestSuite() {
    delete s_dir;
    delete s_out;
    // The pointers are static, so the next suite built on this fixture starts from null and fills
    // them again.
    s_dir = nullptr;
    s_out = nullptr;
}

void GeneratedData::SetUp() {
    // The session must be running before the font module opens; StopEngine() undoes the two in
    // reverse.
    engine = std::make_unique<mkdata::EngineSession>();
    Font2DModuleOpen();
}

void GeneratedData::TearDown() { StopEngine(); }

void GeneratedData::StopEngine() {
    // A test may have stopped the engine itself, in which case TearDown() finds nothing left to
    // do.
    if (!engine) return;
    Font2DModuleClose();
    engine.reset();
}

std::vector<uint8_t> GeneratedData::Bytes(const std::string& path) {
    const mkdata::Bytes* b = s_out->Find(path);
    // EXPECT, as ASSERT cannot be used in a function that returns a value; the test fails but goes
    // on with an empty vector.
    EXPECT_NE(b, nullptr) << path;
    return b ? *b : std::vector<uint8_t>{};
}

std::string GeneratedData::OutputDir() {
    const std::string dir = MKDATA_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

DeviceView::DeviceView(World* world, float nearClip, float farClip)
    : m_world(world), m_camera(CameraCreate()), m_eye(FrameCreate()) {
    m_camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
    m_camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
    CameraSetFrame(m_camera, m_eye);
    // Half the width and height seen at distance 1, in the window's 4:3 shape: a point 1 unit to
    // the side at that distance lands 400 pixels from the middle, and one 0.75 units up lands 300.
    const Vector2 view{1.0f, 0.75f};
    CameraSetViewWindow(m_camera, &view);
    CameraSetNearClipPlane(m_camera, nearClip);
    CameraSetFarClipPlane(m_camera, farClip);
    WorldAddCamera(world, m_camera);
}

GameLights::GameLights(World* world)
    : m_world(world), m_ambient(LightCreate(LIGHT_AMBIENT)), m_sun(LightCreate(LIGHT_DIRECTIONAL)),
      m_sunFrame(FrameCreate()) {
    const float grey[4] = {0.45f, 0.45f, 0.45f, 1};
    LightSetColor(m_ambient, grey);
    WorldAddLight(world, m_ambient);
    const float white[4] = {0.7f, 0.7f, 0.65f, 1};
    LightSetColor(m_sun, white);
    const Vector3 tilt{1, 0, 0}, turn{0, 1, 0};
    // The tilt replaces whatever rotation the frame had and the turn is applied after it; swapping
    // them would give another direction.
    FrameRotate(m_sunFrame, &tilt, 55.0f, COMBINE_REPLACE);
    FrameRotate(m_sunFrame, &turn, 160.0f, COMBINE_POSTCONCAT);
    ObjectSetFrame(m_sun, m_sunFrame);
    WorldAddLight(world, m_sun);
}

GameLights::~GameLights() {
    WorldRemoveLight(m_world, m_sun);
    WorldRemoveLight(m_world, m_ambient);
    // The light lets go of its frame before the frame is destroyed, so it does not keep a dangling
    // pointer.
    ObjectSetFrame(m_sun, nullptr);
    FrameDestroy(m_sunFrame);
    LightDestroy(m_sun);
    LightDestroy(m_ambient);
}

DeviceView::~DeviceView() {
    WorldRemoveCamera(m_world, m_camera);
    CameraSetFrame(m_camera, nullptr);
    FrameDestroy(m_eye);
    RasterDestroy(m_camera->colourRaster);
    RasterDestroy(m_camera->depthRaster);
    // The camera must not still point at the destroyed rasters when it is destroyed itself.
    m_camera->colourRaster = m_camera->depthRaster = nullptr;
    CameraDestroy(m_camera);
}

std::vector<uint32_t> DeviceView::Shoot(uint8_t r, uint8_t g, uint8_t b, const std::string& name) {
    const RGBA clear{r, g, b, 255};
    EXPECT_NE(CameraClear(m_camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
    EXPECT_NE(CameraBeginUpdate(m_camera), nullptr);
    WorldRender(m_world);
    EXPECT_NE(CameraEndUpdate(m_camera), nullptr);
    std::vector<uint32_t> pixels = D3D8ReadBackBuffer();
    if (pixels.size() != size_t(kWidth) * kHeight) {
        // Callers index the pixels by position, so a failed read still returns a full-sized frame,
        // all black.
        ADD_FAILURE() << "no frame read back";
        return std::vector<uint32_t>(size_t(kWidth) * kHeight, 0);
    }
    std::vector<uint8_t> rgb;
    rgb.reserve(pixels.size() * 3);
    // Drops the top byte and stores red, green, blue: 0x000000FF becomes 0, 0, 255.
    for (uint32_t p : pixels)
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    const std::string file = GeneratedData::OutputDir() + "/" + name + ".png";
    // A row stride of 0 tells libpng that the rows are packed without padding.
    EXPECT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, rgb.data(), 0, nullptr));
    return pixels;
}
