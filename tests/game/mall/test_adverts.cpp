// Advert boards in the game: a model's "advert" surface registers with the
// game's advert manager, the offline client's media appear on the board on
// the offscreen device, and the cache brings them back in a later level and
// a later run.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/application.h"
#include "app/framework/modelobject.h"
#include "app/framework/viewcamera.h"
#include "app/services/advertmanager.h"
#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "game/mall/vorngame.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/data_engine.h"
#include "tests/support/png_write.h"
#include "tests/support/stub_platform.h"
#include "tests/support/temp_dir.h"

namespace {

// The device and the Application share this size. It also fixes the pixel Draw returns and the
// widths the tests expect.
constexpr int kWidth = 64, kHeight = 48;

using QuietPlatform = StubPlatform;

// A 4 x 4 24-bit picture of one colour.
std::string SolidBmp(uint8_t r, uint8_t g, uint8_t b) {
    // Headers of 14 and 40 bytes put the pixels at offset 54. Sixteen pixels of 3 bytes add 48,
    // for a file of 102 bytes.
    std::string out = "BM";
    // Writes the low byte first, as the format wants, whatever the byte order of the machine.
    auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
    };
    auto u16 = [&out](uint16_t v) { out += char(v), out += char(v >> 8); };
    u32(54 + 48), u32(0), u32(54), u32(40), u32(4), u32(4), u16(1), u16(24), u32(0), u32(48);
    u32(2835), u32(2835), u32(0), u32(0);
    // Pixels are stored blue, green, red. A row is 4 x 3 = 12 bytes, already a multiple of four,
    // so no padding is needed between rows.
    for (int i = 0; i < 16; ++i) out += char(b), out += char(g), out += char(r);
    return out;
}

// Each test builds its own scene in the order texture, model file, game, model. The steps are
// separate so that one test can stop the engine halfway and start a second run on the same
// temporary folder.
class GameAdverts : public ::testing::Test {
protected:
    // The engine starts first because the relative paths below are meant to land in the test's
    // folder.
    void SetUp() override {
        StartEngine();
        std::filesystem::create_directories("data/adclient");
        std::filesystem::create_directories("data/massive");
        // Three media for one board, one for each case: a PNG, a BMP and a file that cannot be
        // read. The ids 101 to 103 are what RunUntil waits for.
        dir.Write("data/adclient/media.ini",
                  "[Client]\nGame=lbzccfg_4_mf_sp\nZoneDelay=1\nDownloadDelay=1\nRefreshDelay=4\n"
                  "[advboard]\ncount=3\n"
                  "file1=red.png\nid1=101\nname1=Red Cola\ntype1=1002\n"
                  "file2=green.bmp\nid2=102\nname2=Green Shoes\ntype2=1003\n"
                  "file3=blue.jpg\nid3=103\nname3=Blue Tea\ntype3=1001\n");
        // Sixteen opaque pixels of E01010, the colour the board must show once this media is up.
        ASSERT_TRUE(
            WriteTestPng("data/adclient/red.png", std::vector<uint32_t>(16, 0xFFE01010u), 4, 4));
        dir.Write("data/adclient/green.bmp", SolidBmp(16, 200, 16));
        // Begins with the two bytes of a JPEG, but the rest is text, so decoding has to fail.
        dir.Write("data/adclient/blue.jpg", "\xFF\xD8 not a picture any reader takes");
    }
    void TearDown() override { StopEngine(); }

    // The engine in the test's folder.
    void StartEngine() {
        ASSERT_TRUE(engine.Start(kWidth, kHeight, dir.Path()));
        // The dictionary must be current before the board texture is added and before a model is
        // loaded, since both go through the current one.
        dictionary = TexDictionaryCreate();
        TexDictionarySetCurrent(dictionary);
    }
    // Takes things down in the reverse of the order they were made: model, game, dictionary,
    // engine. The pointers are reset because a test may call this and start again, and TearDown
    // calls it once more at the end.
    void StopEngine() {
        delete model;
        model = nullptr;
        delete game;
        game = nullptr;
        if (dictionary) TexDictionaryDestroy(dictionary);
        dictionary = nullptr;
        engine.Stop();
    }

    // The board's own picture: a grey texture in the game's dictionary.
    static void GreyBoardTexture() {
        Raster* r = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
        uint8_t* p = RasterLock(r, 0, RASTER_LOCK_WRITE);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Mid grey, unlike either served picture, so a pixel tells at once whether the
                // board shows its own texture or media.
                const uint32_t grey = 0xFF808080u;
                // Rows are stepped by the raster's stride, which may be wider than the 16 bytes of
                // four pixels.
                std::memcpy(p + y * r->stride + 4 * x, &grey, 4);
            }
        RasterUnlock(r);
        Texture* t = TextureCreate(r);
        TextureSetName(t, "advboard");
        TexDictionaryAddTexture(TexDictionaryGetCurrent(), t);
    }

    // A model file with one board: a square facing the origin on a frame at
    // z = 5 whose user data names it an advert.
    static std::string WriteModel() {
        Clump* clump = ClumpCreate();
        Frame* root = FrameCreate();
        ClumpSetFrame(clump, root);
        Frame* frame = FrameCreate();
        const Vector3 at{0, 0, 5};
        FrameTranslate(frame, &at, 0);
        FrameAddChild(root, frame);
        const int32_t index = UserDataFrameAddArray(frame, "name", USERDATA_STRING, 1);
        // Thirteen bytes hold the twelve letters and the terminating zero.
        auto* name = static_cast<char*>(EngineMalloc(13));
        std::memcpy(name, "advert_board", 13);
        UserDataArraySetElement(UserDataFrameGetArray(frame, index), 0,
                                reinterpret_cast<uintptr_t>(name));
        Geometry* g = GeometryCreate(4, 2,
                                     GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT |
                                         GEOMETRY_HAS_NORMALS | GEOMETRY_ONE_TEXCOORD_SET);
        const float half = 2.0f, z = 0.0f;
        const Vector3 corners[4] = {
            {-half, -half, z}, {half, -half, z}, {-half, half, z}, {half, half, z}};
        for (int v = 0; v < 4; ++v) {
            g->morphTargets[0].positions[v] = corners[v];
            // The normals point along -z, back at a camera at the origin; the facing value checked
            // in the tests depends on this.
            g->morphTargets[0].normals[v] = {0, 0, -1};
            // The two bits of the vertex number give the corner: vertex 1 gets (1, 0), vertex 2
            // gets (0, 1) and vertex 3 gets (1, 1).
            g->texCoords[0][v] = {float(v & 1), float(v >> 1)};
            // White vertex colours leave the texture's colour unchanged, so the tests can compare
            // exact pixel values.
            g->prelitColors[v] = {255, 255, 255, 255};
        }
        g->morphTargets[0].boundingSphere = {{0, 0, z}, half};
        g->triangles[0] = Triangle{{0, 1, 2}, 0};
        g->triangles[1] = Triangle{{1, 3, 2}, 0};
        Material* m = MaterialCreate();
        MaterialSetTexture(m, TexDictionaryFindNamedTexture(TexDictionaryGetCurrent(), "advboard"));
        // Both triangles use the same material, so the geometry's list has one entry, and the
        // first test reads it at index 0.
        GeometrySetTriangleMaterial(g, &g->triangles[0], m);
        GeometrySetTriangleMaterial(g, &g->triangles[1], m);
        // The geometry holds its own reference by now, so this drops just the local one.
        // GeometryDestroy below does the same once the atomic holds the geometry.
        MaterialDestroy(m);
        // A new geometry starts locked, and unlocking it builds the meshes from the triangles, so
        // this comes after the last change to them.
        GeometryUnlock(g);
        Atomic* a = AtomicCreate();
        AtomicSetGeometry(a, g, 0);
        // The atomic hangs on the child frame, the one with the user data and the offset of 5, and
        // not on the root.
        AtomicSetFrame(a, frame);
        ClumpAddAtomic(clump, a);
        GeometryDestroy(g);
        const std::string file = "data/board.dff";
        Stream* out = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, file.c_str());
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_NE(ClumpStreamWrite(clump, out), nullptr);
        StreamClose(out, nullptr);
        ClumpDestroy(clump);
        return file;
    }

    // A new game object whose camera sits at the origin looking along +z.
    void MakeGame() {
        game = new VornGame(&app);
        ASSERT_TRUE(game->Started());
        ASSERT_NE(game->adverts, nullptr);
        Camera* camera = game->camera->camera;
        FrameSetIdentity(ObjectGetFrame(camera));
        // The view reaches 0.5 to each side per unit of depth, so at z = 5 it is 5 wide. The board
        // is 4 wide, fills four fifths of it and covers the centre pixel.
        const Vector2 view{0.5f, 0.5f};
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, 0.1f);
        CameraSetFarClipPlane(camera, 100.0f);
    }
    void LoadModel(const std::string& file) {
        model = new ModelObject(game, file.c_str());
        ASSERT_NE(model->clump, nullptr);
        // Passes on the frame's user data name; this is the step after which the tests expect the
        // board to be registered as a target.
        model->ForwardUserDataNames();
        // Cleared first, so that a pointer from an earlier model cannot satisfy the check at the
        // end.
        board = nullptr;
        ClumpForAllAtomics(
            model->clump,
            [](Atomic* a, void* data) -> Atomic* {
                *static_cast<Atomic**>(data) = a;
                // Returning the atomic keeps the walk going. The last one found stays in board,
                // and this model has just one.
                return a;
            },
            &board);
        ASSERT_NE(board, nullptr);
    }
    // Draws the board and gives the centre pixel (0x00RRGGBB); the frame is
    // kept under frames/.
    uint32_t Draw(const std::string& name) {
        Camera* camera = game->camera->camera;
        const RGBA black{0, 0, 0, 255};
        CameraClear(camera, &black, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        // With culling off, the square is drawn whichever way its triangles wind.
        D3D8SetCullMode(CULL_NONE);
        AtomicRender(board);
        CameraEndUpdate(camera);
        std::vector<uint32_t> pixels = D3D8ReadBackBuffer();
        // The top byte is set, so this value can never equal an expected 0x00RRGGBB colour and the
        // comparison fails.
        if (pixels.size() != size_t(kWidth) * kHeight) return 0xFFFFFFFFu;
        std::filesystem::create_directories(ADVERTS_OUTPUT_DIR);
        WriteTestPng((std::string(ADVERTS_OUTPUT_DIR) + "/" + name + ".png").c_str(), pixels,
                     kWidth, kHeight);
        // Row 24, column 32: index 24 x 64 + 32 = 1568.
        return pixels[(kHeight / 2) * kWidth + kWidth / 2];
    }
    // Runs frames until the board shows the media with `id`.
    bool RunUntil(int32_t id) {
        // The limit of 40 updates turns media that never arrive into a failed test instead of an
        // endless loop.
        for (int i = 0; i < 40; ++i) {
            game->adverts->Update(0.02f);
            const AdvertTarget* t = game->adverts->FindTarget("advboard");
            // The id alone is not enough: a download still running would let the caller draw too
            // early. A target not yet registered just means another round.
            if (t && t->mediaId == id && !game->adverts->downloading) return true;
        }
        return false;
    }

    TempDir dir;
    DataEngine engine;
    TexDictionary* dictionary = nullptr;
    QuietPlatform platform;
    Application app{kWidth, kHeight};
    VornGame* game = nullptr;
    ModelObject* model = nullptr;
    Atomic* board = nullptr;
};

TEST_F(GameAdverts, BoardShowsServedMediaAndTheCacheBringsThemBack) {
    // The platform is set before MakeGame, because the game is constructed from app.
    app.platform = &platform;
    GreyBoardTexture();
    const std::string file = WriteModel();
    MakeGame();
    AdvertManager& adverts = *game->adverts;
    // With a client folder present this is 0; the passive test below expects 1.
    EXPECT_EQ(adverts.cacheOnUnload, 0);
    adverts.LoadLevel(0, nullptr);
    LoadModel(file);
    ASSERT_EQ(adverts.targets.size(), 1u);
    EXPECT_EQ(board->renderCallback, &AdvertVisibilityCallback);
    Material* material = MaterialListGetMaterial(&board->geometry->materials, 0);
    // Kept so that later checks can tell whether the material still points at the same texture
    // object.
    Texture* own = material->texture;
    EXPECT_EQ(Draw("advert_own"), 0x808080u);
    // Drawn in front of the camera: visible, facing it, a width on screen.
    const AdvertTarget::Visibility& seen = adverts.targets[0]->visibility;
    EXPECT_EQ(seen.visible, 1);
    EXPECT_EQ(seen.screenWidth, kWidth);
    // The normal points along -z and the camera looks along +z, so facing is -1 for a board seen
    // straight on.
    EXPECT_NEAR(seen.facing, -1.0f, 1e-4f);
    // The board takes 4/5 of 64 pixels, about 51. The expression gives 51 / 0.5 / 2 = 51, and two
    // pixels either way are allowed.
    EXPECT_NEAR(seen.projectedWidth, kWidth * 4 / 5 / 0.5f / 2, 2);

    // A path of the test's own, to show that reading the media's picture leaves the global image
    // path as it was.
    ImageSetPath("data/models/");
    ASSERT_TRUE(RunUntil(101));
    EXPECT_STREQ(ImageGetPath(), "data/models/");
    EXPECT_EQ(Draw("advert_png"), 0xE01010u);
    // The board now draws red, yet the material still points at its own texture.
    EXPECT_EQ(material->texture, own);
    EXPECT_FALSE(std::filesystem::exists("data/massive/advboard.png"));
    EXPECT_EQ(adverts.targets[0]->advertName, "Red Cola");

    // The client's refresh brings the BMP, then media no reader takes.
    ASSERT_TRUE(RunUntil(102));
    EXPECT_EQ(Draw("advert_bmp"), 0x10C810u);
    ASSERT_TRUE(RunUntil(103));
    // The target takes on id 103, but its file cannot be decoded, so the green of the BMP stays on
    // the board.
    EXPECT_EQ(Draw("advert_jpg"), 0x10C810u);
    EXPECT_FALSE(std::filesystem::exists("data/massive/advboard.jpg"));

    // The next level: the cache was written and read back.
    adverts.UnloadLevel(0, nullptr);
    EXPECT_TRUE(adverts.targets.empty());
    EXPECT_TRUE(std::filesystem::exists("data/massive/adverts.rws"));
    adverts.LoadLevel(0, nullptr);
    ASSERT_EQ(adverts.targets.size(), 1u);
    // The id comes back from the cache along with the picture, and it is that of the last media,
    // not of the last picture that could be read.
    EXPECT_EQ(adverts.targets[0]->mediaId, 103);
    // Registering the board's texture again must find the restored target and not add a second
    // one.
    adverts.RegisterTarget(own, board);
    EXPECT_EQ(adverts.targets.size(), 1u);
    EXPECT_EQ(Draw("advert_next_level"), 0x10C810u);

    // A second run: the cached picture is on the board before any download.
    StopEngine();
    StartEngine();
    MakeGame();
    // The target is there before a level or a model is loaded. It is read through game because the
    // earlier references belonged to the first run's objects, which are gone.
    EXPECT_EQ(game->adverts->targets.size(), 1u);
    game->adverts->LoadLevel(0, nullptr);
    EXPECT_EQ(game->adverts->targets.size(), 1u);
    LoadModel(file);
    EXPECT_EQ(game->adverts->targets.size(), 1u);
    // Update has not been called in this run and the grey texture was not made again, so the green
    // comes from the cache.
    EXPECT_EQ(Draw("advert_second_run"), 0x10C810u);
}

TEST_F(GameAdverts, BoardBehindTheCameraHasNoWidth) {
    app.platform = &platform;
    GreyBoardTexture();
    const std::string file = WriteModel();
    MakeGame();
    LoadModel(file);
    Camera* camera = game->camera->camera;
    const Vector3 up{0, 1, 0};
    // Half a turn about the y axis makes the camera look along -z, which puts the board at z = 5
    // behind it.
    FrameRotate(ObjectGetFrame(camera), &up, 180.0f, 0);
    CameraBeginUpdate(camera);
    AdvertVisibilityCallback(board);
    CameraEndUpdate(camera);
    const AdvertTarget::Visibility& seen = game->adverts->targets[0]->visibility;
    // The board still counts as visible here; it is the zero width that marks it as off the
    // screen.
    EXPECT_EQ(seen.visible, 1);
    EXPECT_EQ(seen.projectedWidth, 0);
    // View direction and normal now both point along -z, so the sign is the opposite of the first
    // test's.
    EXPECT_NEAR(seen.facing, 1.0f, 1e-4f);
}

TEST_F(GameAdverts, WithoutTheClientFolderTheManagerStaysPassive) {
    app.platform = &platform;
    // SetUp has already made the folder, so it is removed before MakeGame creates the manager.
    std::filesystem::remove_all("data/adclient");
    GreyBoardTexture();
    const std::string file = WriteModel();
    MakeGame();
    EXPECT_EQ(game->adverts->cacheOnUnload, 1);
    LoadModel(file);
    for (int i = 0; i < 10; ++i) game->adverts->Update(0.02f);
    // The board is registered even without a client, but after ten updates its id is still 0 and
    // it draws its own grey.
    EXPECT_EQ(game->adverts->targets[0]->mediaId, 0);
    EXPECT_EQ(Draw("advert_passive"), 0x808080u);
}

} // namespace
