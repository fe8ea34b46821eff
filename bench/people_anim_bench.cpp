// 1,000 visible animated people: advanced through their clumps' visibility
// callbacks by the scene's render, beside the same hierarchies advanced in a
// plain loop. The people's atomics are not drawn, so both sides measure the
// animation and what the scene adds around it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/framework/animatedmodel.h"
#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/scene.h"
#include "app/framework/translucency.h"
#include "bench/engine_run.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/worldobj.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/output.h"
#include "tools/mkdata/people.h"

namespace {

// Builds a crowd of 1,000 clones of one animated model and times three ways of advancing it.
// TheCrowd makes the Crowd on its first call, and the benchmarks share that one set of people, so
// animation time carries on from one benchmark to the next. The first goes through the scene's
// render between the camera's begin and end; the other two drive the hierarchies directly, without
// and with a frame sync. Each checks Crowd::ok before touching a person.
constexpr int kPeople = 1000;
constexpr float kFrameTime = 1.0f / 60.0f;

class Game final : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    Scene* ModelScene() const override { return scene; }
    Camera* camera = nullptr;
    Scene* scene = nullptr;
};

// The atomic stays in its clump and only its render bit is cleared, so the scene still has the
// clump to visit.
Atomic* Hide(Atomic* atomic, void*) {
    atomic->object.object.flags &= static_cast<uint8_t>(~ATOMIC_RENDER);
    return atomic;
}

// The generated people (made in the generator's own engine session).
mkdata::OutputSet People() {
    // Declared before the session, so the files outlive it. The session has ended by the time
    // Crowd starts its own engine.
    mkdata::OutputSet out;
    mkdata::EngineSession session;
    mkdata::WritePeople(out);
    return out;
}

// The generated people in the run's folder, an engine with the game's
// plugins, a scene with 1,000 clones of one shopper in view.
class Crowd {
public:
    Crowd() {
        const mkdata::OutputSet files = People();
        ok = engine.Start({.width = 320,
                           .height = 240,
                           .resourceArena = 0x400000,
                           .gamePlugins = true,
                           .imageFormats = true});
        if (!ok) return;
        files.WriteTo(".");
        camera = CameraCreate();
        camera->colourRaster = RasterCreate(320, 240, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(320, 240, 0, RASTER_TYPE_ZBUFFER);
        eye = FrameCreate();
        CameraSetFrame(camera, eye);
        const Vector2 view{1.0f, 0.75f};
        CameraSetViewWindow(camera, &view);
        CameraSetFarClipPlane(camera, 150.0f);
        sorter = std::make_unique<TranslucencySorter>(&game);
        game.camera = camera;
        game.frameTime = kFrameTime;
        scene = std::make_unique<Scene>(&game);
        game.scene = scene.get();
        WorldAddCamera(scene->world, camera);

        const std::string base = (std::filesystem::current_path() / "models/people").string();
        prototype = std::make_unique<AnimatedModel>(&game, (base + "/shopper1.dff").c_str());
        prototype->LoadAnimationList((base + "/shoppersAnim.csv").c_str());
        // The plain loops dereference the hierarchy without a check, so a model without one must
        // end the build here; the loop below then makes no people.
        ok = prototype->hierarchy && prototype->currentAnimation;
        for (int i = 0; ok && i < kPeople; ++i) {
            auto* person = new AnimatedModel(prototype.get(), 0);
            // The clones play from the prototype's list instead of loading their own, so the
            // prototype has to outlive them.
            person->animationList = prototype->animationList;
            person->animationsShared = 1;
            person->PlayAnimation();
            ClumpForAllAtomics(person->clump, Hide, nullptr);
            // Rows of 40, one unit apart in x and two in z. Person 85 is column 5 of row 2, so x
            // is -15 and z is 14; the last, 999, stands at x 19 and z 58.
            const Vector3 at{float(i % 40) - 20.0f, 0.0f, 10.0f + float(i / 40) * 2.0f};
            person->Translate(&at, 0);
            person->AddToWorld();
            scene->currentLayer->objects->Insert(person);
            people.push_back(person);
            ok = person->hierarchy && person->inWorld;
        }
    }
    // The borrowed pointers go first, then the scene whose layer owns the people, then the
    // prototype whose animation list they share. The camera lets go of its frame before either is
    // destroyed, and the engine stops last.
    ~Crowd() {
        people.clear();
        scene.reset();
        prototype.reset();
        sorter.reset();
        if (camera) {
            CameraSetFrame(camera, nullptr);
            RasterDestroy(camera->colourRaster);
            RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        if (eye) FrameDestroy(eye);
        engine.Stop();
    }

    bool ok = false;
    BenchEngine engine;
    Game game;
    Camera* camera = nullptr;
    Frame* eye = nullptr;
    std::unique_ptr<TranslucencySorter> sorter;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<AnimatedModel> prototype;
    std::vector<AnimatedModel*> people; // owned by the scene's layer
};

// Built on first use, outside the timed loops, because the library may call a benchmark function
// several times with growing iteration counts.
Crowd& TheCrowd() {
    static Crowd crowd;
    return crowd;
}

void BM_SceneRenderAdvancesVisiblePeople(benchmark::State& state) {
    Crowd& c = TheCrowd();
    if (!c.ok) {
        state.SkipWithError("the crowd could not be built");
        return;
    }
    for (auto _ : state) {
        CameraBeginUpdate(c.camera);
        c.scene->Render();
        CameraEndUpdate(c.camera);
    }
    state.SetItemsProcessed(state.iterations() * kPeople);
}

void BM_PlainLoopAdvancesTheSameHierarchies(benchmark::State& state) {
    Crowd& c = TheCrowd();
    if (!c.ok) {
        state.SkipWithError("the crowd could not be built");
        return;
    }
    for (auto _ : state) {
        for (AnimatedModel* person : c.people) {
            // The same step that game.frameTime holds. Time is added first because the matrices
            // are built from the pose the player has reached.
            AnimPlayerAddTime(person->hierarchy->player, kFrameTime);
            HAnimHierarchyUpdateMatrices(person->hierarchy);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPeople);
}

// The plain loop followed by the frame sync that the camera's begin update
// runs in the scene's frame: the moved skeletons' world matrices and ties.
void BM_PlainLoopThenFrameSync(benchmark::State& state) {
    Crowd& c = TheCrowd();
    if (!c.ok) {
        state.SkipWithError("the crowd could not be built");
        return;
    }
    for (auto _ : state) {
        for (AnimatedModel* person : c.people) {
            AnimPlayerAddTime(person->hierarchy->player, kFrameTime);
            HAnimHierarchyUpdateMatrices(person->hierarchy);
        }
        // One call after the whole pass, so the 1,000 skeletons are synced together, once per
        // iteration.
        FrameSyncDirty();
    }
    state.SetItemsProcessed(state.iterations() * kPeople);
}

// One iteration advances 1,000 people, so a time of 2 ms means 2 microseconds a person.
BENCHMARK(BM_SceneRenderAdvancesVisiblePeople)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopAdvancesTheSameHierarchies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopThenFrameSync)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
