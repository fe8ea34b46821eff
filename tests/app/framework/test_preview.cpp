// The preview panel on the offscreen device: framing a model, the camera
// switch with its depth clears (seen through a recording of the engine's
// camera functions) and the preview's pixels inside the panel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/picture.h"
#include "app/framework/previewpanel.h"
#include "app/framework/scene.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/image.h"
#include "engine/tool/2d/gstate.h"
#include "engine/tool/png/pngread.h"
#include "tests/app/framework/model_settings.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"
#include "tests/support/png_write.h"

namespace {

// Stands in for the running game. The panel reaches the screen camera through it, and as there is
// no model scene, a test that wants a model drawn puts its clump into the preview's own world.
class Game final : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    Scene* ModelScene() const override { return nullptr; }
    Camera* camera = nullptr;
};

// One recorded engine call. Begin and end store 0 as flags, so every entry can be compared on all
// three fields.
struct CameraCall {
    const char* what;
    Camera* camera;
    int32_t flags;
};
std::vector<CameraCall> g_calls;
// The engine's own functions, which the recorders forward to. They must be saved before the
// recorders take over the slots, or a recorder would call through a null pointer or call itself.
StandardFunction g_begin, g_end, g_clear;

bool RecordBegin(void* target, void* object, int32_t number) {
    g_calls.push_back({"begin", static_cast<Camera*>(object), 0});
    return g_begin(target, object, number);
}
bool RecordEnd(void* target, void* object, int32_t number) {
    g_calls.push_back({"end", static_cast<Camera*>(object), 0});
    return g_end(target, object, number);
}
bool RecordClear(void* target, void* object, int32_t number) {
    // A clear passes its camera as the target and the buffers to clear in `number`, while begin
    // and end pass the camera as the object.
    g_calls.push_back({"clear", static_cast<Camera*>(target), number});
    return g_clear(target, object, number);
}

class Preview : public PipeTest {
protected:
    bool AttachPlugins() override { return UserDataPluginAttach() && RegisterClumpOwnerPlugin(); }
    void SetUp() override {
        PipeTest::SetUp();
        ImageRegisterFileFormat("png", PngReadImage, nullptr);
        // Needs the camera that the base SetUp makes; TearDown therefore closes the toolkit before
        // the base goes.
        Toolkit2DOpen(camera);
        // The process id keeps test processes running at the same time out of each other's
        // directory, which TearDown removes whole.
        dir = std::filesystem::path(::testing::TempDir()) / ("preview_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // A grey panel the size of the screen; its key has no buttons.
        WriteTestPng((dir / "p.png").c_str(), std::vector<uint32_t>(kWidth * kHeight, 0xFF808080),
                     kWidth, kHeight, true);
        WriteTestPng((dir / "p_p.png").c_str(), std::vector<uint32_t>(kWidth * kHeight, 0xFFFFFFFF),
                     kWidth, kHeight, true);
        game.camera = camera;
        game.settings = &settings;
        game.screenWidth = kWidth;
        game.screenHeight = kHeight;
    }
    void TearDown() override {
        Toolkit2DClose();
        std::filesystem::remove_all(dir);
        PipeTest::TearDown();
    }
    // A model of one quad whose bounding sphere reaches `radius`.
    ModelObject* Model(float radius, Material* material) {
        auto* model = new ModelObject(&game, static_cast<const char*>(nullptr));
        Clump* clump = ClumpCreate();
        ClumpSetFrame(clump, FrameCreate());
        Geometry* g =
            Quad(0, 1.5f,
                 GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT | GEOMETRY_MODULATE_MATERIAL_COLOR,
                 material);
        // Set by hand so that framing depends on the radius asked for and not on the quad's real
        // extent.
        g->morphTargets[0].boundingSphere = {{0, 0, 0}, radius};
        Atomic* a = AtomicCreate();
        AtomicSetFrame(a, ClumpGetFrame(clump));
        AtomicSetGeometry(a, g, 0);
        // Gives up only the creator's hold; the atomic goes on using the geometry.
        GeometryDestroy(g);
        ClumpAddAtomic(clump, a);
        model->clump = clump;
        // The caller deletes the model, and still has its own material to destroy afterwards.
        return model;
    }
    std::string Path() const { return (dir / "p.png").string(); }

    std::filesystem::path dir;
    ModelSettings settings;
    Game game;
};

TEST_F(Preview, FramingPlacesTheCameraAboveAndBeforeTheModel) {
    PreviewPanel panel(&game, Path().c_str(), 0, 0, nullptr, 0, 0, 0);
    const Rect viewport{16, 8, 32, 24};
    panel.CreateView(&viewport);
    panel.CreateView(&viewport); // the first view and camera go
    ASSERT_NE(panel.previewCamera, nullptr);
    // The preview draws into a part of the screen's raster: the same parent, shifted by the
    // viewport's corner.
    EXPECT_EQ(panel.previewCamera->colourRaster->parent, camera->colourRaster);
    EXPECT_EQ(panel.previewCamera->colourRaster->offsetX, 16);
    EXPECT_EQ(panel.previewCamera->colourRaster->offsetY, 8);
    EXPECT_EQ(panel.previewCamera->colourRaster->width, 32);

    Material* m = Colour(255, 0, 0);
    ModelObject* model = Model(2, m);
    // Its length is sqrt(25 + 1 + 9) = sqrt(35). The radius is measured from the origin, so a
    // sphere of 2 out there reaches 2 + sqrt(35), about 7.92.
    const Vector3 away{5, 1, -3};
    FrameTranslate(ClumpGetFrame(model->clump), &away, COMBINE_REPLACE);
    Sphere sphere;
    EXPECT_FLOAT_EQ(ComputeClumpBoundingSphere(model->clump, &sphere), 2 + std::sqrt(35.0f));
    // Framing puts the model back at the origin, which is why the reach measured next is down to
    // 2.
    panel.FrameModel(model, 0, 0, 0);
    EXPECT_FLOAT_EQ(FrameGetWorldMatrix(ClumpGetFrame(model->clump))->position.x, 0);
    EXPECT_FLOAT_EQ(ComputeClumpBoundingSphere(model->clump, &sphere), 2);
    panel.FrameModel(model, 0, 0, 0);
    // Asks for the matrix anew at each use, since every framing moves the camera.
    auto View = [&] { return FrameGetWorldMatrix(CameraGetFrame(panel.previewCamera)); };
    const Matrix* view = View();
    EXPECT_NEAR(view->position.x, 0, 1e-5);
    EXPECT_NEAR(view->position.y, 0.9f, 1e-5);
    // The distance grows with the model: 0.6 times the radius over tan 30, here 0.6 * 2 / 0.577 =
    // 2.078.
    EXPECT_NEAR(view->position.z, 2.078f, 1e-3); // 1.2 / tan 30
    EXPECT_NEAR(view->at.z, -1, 1e-5);
    // An orbit keeps the distance to the target and faces it.
    panel.FrameModel(model, 0, 0.5f, 0);
    view = View();
    const Vector3 p = view->position;
    EXPECT_NEAR(std::hypot(p.x, p.y - 0.9f, p.z), 2.078f, 1e-3);
    // The dot product of the view direction with the way to the target equals the full horizontal
    // distance only when the two are parallel and the direction has length 1.
    EXPECT_NEAR(view->at.x * -p.x + view->at.z * -p.z, std::hypot(p.x, p.z), 1e-3);

    // Hidden atomics: nothing reaches out; the model frames at radius 1.
    model->ClearAtomicFlags(ATOMIC_RENDER);
    // With no atomic to render the search keeps its starting value, the lowest float. Framing must
    // not use that as a size, hence the fallback radius.
    EXPECT_EQ(ComputeClumpBoundingSphere(model->clump, &sphere), -3.4028235e38f);
    panel.FrameModel(model, 0, 0, 0);
    EXPECT_NEAR(View()->position.z, 0.6f / std::tan(0.5235988f), 1e-3);
    delete model;
    MaterialDestroy(m);
}

TEST_F(Preview, DrawSwitchesCamerasBetweenDepthClears) {
    PreviewPanel panel(&game, Path().c_str(), 0, 0, nullptr, 0, 0, 0);
    panel.visible = 1;
    const Rect viewport{16, 8, 32, 24};
    Material* m = Colour(255, 0, 0);
    ModelObject* model = Model(2, m);
    panel.CreateView(&viewport);
    ASSERT_NE(panel.previewScene, nullptr);
    WorldAddClump(panel.previewScene->world, model->clump);
    panel.FrameModel(model, 0, 0, 0);

    // The recorders go in after BeginFrame and come out before EndFrame, so the frame's own clear,
    // begin and end stay out of the list.
    StandardFunction* slots = g_engine->standardFunctions.slots;
    g_begin = slots[STDFN_CAMERA_BEGIN_UPDATE];
    g_end = slots[STDFN_CAMERA_END_UPDATE];
    g_clear = slots[STDFN_CAMERA_CLEAR];
    BeginFrame({0, 0, 255, 255});
    slots[STDFN_CAMERA_BEGIN_UPDATE] = RecordBegin;
    slots[STDFN_CAMERA_END_UPDATE] = RecordEnd;
    slots[STDFN_CAMERA_CLEAR] = RecordClear;
    g_calls.clear();
    panel.Draw();
    slots[STDFN_CAMERA_BEGIN_UPDATE] = g_begin;
    slots[STDFN_CAMERA_END_UPDATE] = g_end;
    slots[STDFN_CAMERA_CLEAR] = g_clear;
    EndFrame();
    const std::vector<uint32_t> pixels = ReadBack();
    // Kept for looking at; no check reads it back.
    WriteTestPng((std::filesystem::path(PREVIEW_OUTPUT_DIR) / "preview.png").c_str(), pixels,
                 kWidth, kHeight);

    // The panel is drawn while the screen camera is open, so that one has to end before the
    // preview camera begins, and begins again afterwards. The clears take depth only and leave the
    // colours already drawn.
    Camera* sub = panel.previewCamera;
    const struct {
        const char* what;
        Camera* camera;
        int32_t flags;
    } expected[] = {{"clear", camera, CAMERA_CLEAR_Z},
                    {"end", camera, 0},
                    {"clear", sub, CAMERA_CLEAR_Z},
                    {"begin", sub, 0},
                    {"end", sub, 0},
                    {"begin", camera, 0},
                    {"clear", camera, CAMERA_CLEAR_Z}};
    // Stops the test on a different length, as the loop indexes both lists together.
    ASSERT_EQ(g_calls.size(), std::size(expected));
    for (size_t i = 0; i < g_calls.size(); ++i) {
        EXPECT_STREQ(g_calls[i].what, expected[i].what) << i;
        EXPECT_EQ(g_calls[i].camera, expected[i].camera) << i;
        EXPECT_EQ(g_calls[i].flags, expected[i].flags) << i;
    }
    // The model inside the viewport, the panel around it.
    auto at = [&](int x, int y) {
        // Drops the alpha byte, leaving red, green and blue.
        return pixels.at(static_cast<size_t>(y) * kWidth + x) & 0xFFFFFF;
    };
    // The viewport covers x 16 to 47 and y 8 to 31. This point lies within it, the next two
    // outside, where the grey of the panel has to show instead of the blue the frame was cleared
    // to.
    EXPECT_EQ(at(32, 24), 0xFF0000u);
    EXPECT_EQ(at(4, 4), 0x808080u);
    EXPECT_EQ(at(60, 44), 0x808080u);
    // The panel and its world outlive the model here, so the world must let go of the clump before
    // it is deleted.
    WorldRemoveClump(panel.previewScene->world, model->clump);
    delete model;
    MaterialDestroy(m);
}

} // namespace
