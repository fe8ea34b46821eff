// The scene's layers, lights, cameras and world files, without a device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/scene.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/worldattach.h"
#include "engine/world/worldobj.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/support/temp_dir.h"

namespace {

// Records the order its objects are updated in.
class Counted final : public ModelObject {
public:
    Counted(std::vector<int>* log, int id) : ModelObject(nullptr, nullptr), log(log), id(id) {}
    // Only notes the id; the log belongs to the test and the object just points to it.
    void Update() override { log->push_back(id); }
    std::vector<int>* log;
    int id;
};

// The camera stays null until a test sets it, so a scene made without one finds no screen camera
// to take into its world.
class Game final : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    Camera* camera = nullptr;
};

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine comes up in a fixed order: driver, init, plugins, open, start. The camera and
        // its frame can be made only once it runs, and TearDown walks the same way back.
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0));
        ASSERT_TRUE(WorldAttach());
        ASSERT_TRUE(PVSPluginAttach());
        ASSERT_TRUE(RegisterClumpOwnerPlugin());
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
        camera = CameraCreate();
        cameraFrame = FrameCreate();
        CameraSetFrame(camera, cameraFrame);
    }
    void TearDown() override {
        // A camera still in a world is taken out first, and is then parted from its frame, because
        // the fixture destroys the two separately.
        if (World* w = CameraGetWorld(camera)) WorldRemoveCamera(w, camera);
        CameraSetFrame(camera, nullptr);
        FrameDestroy(cameraFrame);
        CameraDestroy(camera);
        EngineStop();
        EngineClose();
        EngineTerm();
    }

    static std::vector<Light*> Lights(World* world) {
        std::vector<Light*> lights;
        // The lambda captures nothing, so the vector travels through the void pointer.
        WorldForAllLights(
            world,
            [](Light* l, void* d) {
                static_cast<std::vector<Light*>*>(d)->push_back(l);
                return l;
            },
            &lights);
        return lights;
    }
    static int LayerCount(const Scene& s) {
        int n = 0;
        // Walks the chain from the first layer; a cleared scene, whose first layer is null, counts
        // 0.
        for (SceneLayer* l = s.firstLayer; l; l = l->next) ++n;
        return n;
    }

    Camera* camera = nullptr;
    Frame* cameraFrame = nullptr;
    Game game;
};

TEST_F(SceneTest, LayersSelectAddAndDelete) {
    Scene scene(&game);
    SceneLayer* first = scene.firstLayer;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(scene.currentLayer, first);
    // The scene starts with one layer, so three more make four, and the newest becomes the current
    // one.
    for (int i = 0; i < 3; ++i) scene.AddLayer();
    EXPECT_EQ(LayerCount(scene), 4);
    SceneLayer* last = scene.currentLayer;
    EXPECT_EQ(last->next, nullptr);

    scene.SelectFirstLayer();
    for (int i = 0; i < 3; ++i) scene.SelectNextLayer();
    EXPECT_EQ(scene.currentLayer, last);
    // Stepping past either end leaves the selection where it is instead of making it null.
    scene.SelectNextLayer();
    EXPECT_EQ(scene.currentLayer, last);
    scene.SelectFirstLayer();
    scene.SelectPreviousLayer();
    EXPECT_EQ(scene.currentLayer, first);

    // Deleting the last: the one before is current and ends the chain.
    std::vector<int> log;
    scene.SelectLastLayer();
    // Gives the layer something to free when it is deleted. Its id 9 must not turn up in the log
    // later.
    scene.currentLayer->objects->Insert(new Counted(&log, 9));
    scene.DeleteCurrentLayer();
    EXPECT_EQ(LayerCount(scene), 3);
    EXPECT_EQ(scene.currentLayer->next, nullptr);
    // Of four layers the third is now the last, two steps from the first.
    EXPECT_EQ(scene.currentLayer, first->next->next);
    // On the first layer nothing changes.
    scene.SelectFirstLayer();
    scene.DeleteCurrentLayer();
    EXPECT_EQ(LayerCount(scene), 3);
    EXPECT_EQ(scene.currentLayer, first);

    // Updates run layer by layer from the first, each from its head; the
    // separate list is left alone.
    first->objects->Insert(new Counted(&log, 2));
    // Insert puts an object at the head: 2 went in before 1, so 1 is updated first.
    first->objects->Insert(new Counted(&log, 1));
    first->next->objects->Insert(new Counted(&log, 3));
    // This list belongs to the scene and not to a layer, so 7 stays out of the expected log.
    scene.objects->Insert(new Counted(&log, 7));
    scene.UpdateObjects();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));

    // Clear frees layers, storey origins and objects (the sanitizer watches).
    scene.AppendPoint({1, 0, 0});
    // Points are appended at the tail, unlike the objects in a layer: the chain reads 1, then 2.
    scene.AppendPoint({2, 0, 0});
    ASSERT_NE(scene.extraBlock, nullptr);
    EXPECT_EQ(scene.extraBlock->position.x, 1.0f);
    EXPECT_EQ(scene.extraBlock->next->position.x, 2.0f);
    EXPECT_EQ(scene.extraBlock->next->rows, 50);
    scene.Clear();
    EXPECT_EQ(scene.firstLayer, nullptr);
    EXPECT_EQ(scene.extraBlock, nullptr);
    EXPECT_EQ(scene.objects, nullptr);
    // Adding must also work on the empty chain that Clear leaves, where there is no current layer
    // to follow.
    scene.AddLayer();
    EXPECT_EQ(LayerCount(scene), 1);
}

TEST_F(SceneTest, LightAndCameraByConstruction) {
    {
        // Each scene lives in its own block, so the first is destroyed before the second is made,
        // and the second before the last check on the camera.
        Scene plain(&game);
        ASSERT_NE(plain.world, nullptr);
        EXPECT_FLOAT_EQ(plain.world->boundingBox.maximum.x, 100.0f);
        const std::vector<Light*> lights = Lights(plain.world);
        ASSERT_EQ(lights.size(), 1u);
        EXPECT_EQ(lights[0], plain.ambientLight);
        EXPECT_EQ(LightGetType(lights[0]), LIGHT_AMBIENT);
        EXPECT_FLOAT_EQ(lights[0]->color.red, 1.0f); // the engine's default
        EXPECT_EQ(CameraGetWorld(camera), nullptr);
        EXPECT_EQ(plain.worldFileName, nullptr);
        EXPECT_EQ(plain.word, 1);
    }
    {
        // A camera given to the constructor joins the scene's world and is placed at height 1, and
        // the ambient light is dimmed from 1.0 to 0.8.
        Scene preview(&game, nullptr, camera);
        EXPECT_FLOAT_EQ(preview.ambientLight->color.red, 0.8f);
        EXPECT_FLOAT_EQ(preview.ambientLight->color.blue, 0.8f);
        EXPECT_EQ(preview.ambientLight->object.object.flags, 0x01);
        EXPECT_EQ(CameraGetWorld(camera), preview.world);
        const Vector3 at = FrameGetMatrix(cameraFrame)->position;
        EXPECT_EQ(at.x, 0.0f);
        EXPECT_EQ(at.y, 1.0f);
        EXPECT_EQ(at.z, 0.0f);
    }
    EXPECT_EQ(CameraGetWorld(camera), nullptr); // the world let it go
}

TEST_F(SceneTest, UnreadableWorldFilesKeepTheBoxWorld) {
    TempDir dir;
    const std::string corrupt = (dir.Path() / "level" / "background.bsp").string();
    std::filesystem::create_directories(dir.Path() / "level");
    {
        // The block closes the stream, so the bytes are on disk before a scene tries to read them.
        std::ofstream out(corrupt, std::ios::binary);
        // A world chunk whose body is cut short.
        const unsigned char bytes[] = {0x0B, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0x35, 0, 1, 2, 3};
        out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    // The directory "none" is not created, so opening the file fails, whereas the corrupt one
    // opens and fails while being read.
    const std::string missing = (dir.Path() / "none" / "background.bsp").string();
    for (const std::string& file : {corrupt, missing}) {
        SCOPED_TRACE(file);
        // With a world file the scene takes the camera from the game, so it has to be set before
        // the scene is constructed.
        game.camera = camera;
        Scene scene(&game, file.c_str());
        ASSERT_NE(scene.world, nullptr);
        EXPECT_FLOAT_EQ(scene.world->boundingBox.maximum.y, 100.0f);
        // The name is kept although the load failed.
        EXPECT_STREQ(scene.worldFileName, file.c_str());
        EXPECT_NE(scene.texDictionary, nullptr); // an empty one stands in
        // A third brightness: 0.3 when a world file is named, even an unreadable one.
        EXPECT_FLOAT_EQ(scene.ambientLight->color.green, 0.3f);
        EXPECT_EQ(CameraGetWorld(camera), scene.world);
        // A further failed load must leave the box world usable and must not add a second light.
        EXPECT_FALSE(scene.LoadWorld(file.c_str()));
        EXPECT_EQ(Lights(scene.world).size(), 1u);
    }
}

TEST_F(SceneTest, LightsOfAModelMoveIntoTheWorldAndGoWithIt) {
    Scene scene(&game);
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    Frame* lamp = FrameCreate();
    const Vector3 at{3, 4, 5};
    // The root is left at its default place, so the lamp's own offset is also its place in the
    // world.
    FrameTranslate(lamp, &at, COMBINE_REPLACE);
    FrameAddChild(root, lamp);
    Light* light = LightCreate(LIGHT_DIRECTIONAL);
    LightSetFrame(light, lamp);
    ClumpAddLight(clump, light);

    // Names the scene that receives the light and the clump that gives it up.
    MoveLightContext context{nullptr, &scene, clump};
    ClumpForAllLights(clump, MoveLightToWorld, &context);
    EXPECT_EQ(LightGetWorld(light), scene.world);
    Frame* copy = LightGetFrame(light);
    ASSERT_NE(copy, nullptr);
    // The lamp's frame hangs below the clump's root and goes with the clump, so the light needs a
    // frame of its own at the same place.
    EXPECT_NE(copy, lamp);
    EXPECT_FLOAT_EQ(FrameGetMatrix(copy)->position.z, 5.0f);
    // The scene's ambient light and the one moved in.
    EXPECT_EQ(Lights(scene.world).size(), 2u);
    ClumpDestroy(clump); // the light is no longer the clump's
    // The scene's destructor destroys the light and its frame.
}

} // namespace
