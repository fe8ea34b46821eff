// A game object on the offscreen device over the generated data set (one
// copy per program), with a recording application that keeps the frames it
// is asked to show, and fake building tools.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/application.h"
#include "app/framework/font.h"
#include "app/framework/platform.h"
#include "engine/src/camera.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/data_engine.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_write.h"
#include "tests/support/stub_platform.h"
#include "tests/support/temp_dir.h"

namespace ui_test {

class RecordingPlatform final : public StubPlatform {
public:
    void ShowError(const char* text) override { errors.push_back(text); }
    std::vector<std::string> errors;
};

// Keeps the back buffer of every frame it shows.
class RecordingApp : public Application {
public:
    RecordingApp(int32_t w, int32_t h) : Application(w, h) {}
    int32_t ShowFrame(Camera*) override {
        frames.push_back(D3D8ReadBackBuffer());
        if (onShow) onShow();
        return 1;
    }
    std::vector<std::vector<uint32_t>> frames;
    std::function<void()> onShow;
};

class FakeTools : public BuildToolService {
public:
    int32_t ToolMode() const override { return mode; }
    void SetToolMode(int32_t m) override {
        calls.push_back("mode" + std::to_string(m));
        mode = (m == mode) ? 0 : m;
        if (mode == 0) kind = 0;
    }
    int32_t PieceKind() const override { return kind; }
    int32_t PieceTypeNumber() const override { return type; }
    uint16_t PieceCost() const override { return cost; }
    bool HighlightCorners(Vector3* a, Vector3* b) const override {
        if (!rectangle) return false;
        *a = corners[0];
        *b = corners[1];
        return true;
    }
    float BlockSize() const override { return 4.0f; }
    int32_t StoreyIndexInView() const override { return storey; }
    void ClearHighlight() override { calls.push_back("highlight"); }
    void RemovePiece() override { calls.push_back("piece"); }
    void ClearPendingChoices() override { calls.push_back("pending"); }
    MallObject* PieceObject() const override { return object; }

    int32_t mode = 0, kind = 0, type = 0, storey = 0;
    uint16_t cost = 0;
    bool rectangle = false;
    Vector3 corners[2] = {};
    std::vector<std::string> calls;
    MallObject* object = nullptr; // not owned
};

// The data folder: fonts, start pictures (the loading panel) and the
// in-game panels, generated once.
inline const std::filesystem::path& DataRoot() { return GeneratedData(); }

class UiTest : public ::testing::Test {
protected:
    // Over the given data folder (the panels' art by default).
    void Start(int width, int height, const std::filesystem::path& root = DataRoot()) {
        w = width;
        h = height;
        ASSERT_TRUE(engine.Start(width, height, root));
        app = new RecordingApp(width, height);
        app->platform = &platform;
        game = new VornGame(app);
        ASSERT_TRUE(game->Started());
        game->mainFont = new Font(game, "./data/images/fonts/malfont", 0);
        game->settings = &settings;
        game->buildTools = &tools;
        game->state = 16;
    }
    void TearDown() override {
        if (game) {
            game->settings = nullptr;
            delete game;
        }
        delete app;
        engine.Stop();
    }
    // The back buffer after one drawing pass, also written as a PNG.
    std::vector<uint32_t> Shot(const std::string& name, const std::function<void()>& draw) {
        int rw = 0, rh = 0;
        std::vector<uint32_t> pixels =
            GrabCameraFrame(game->ScreenCamera(), RGBA{0, 0, 0, 255}, draw, &rw, &rh);
        EXPECT_EQ(rw, w);
        EXPECT_EQ(rh, h);
        WriteFramePng(FRAME_OUTPUT_DIR, name, pixels, rw, rh);
        return pixels;
    }
    // Red, green and blue of the pixel at (x, y) from the top-left corner.
    uint32_t At(const std::vector<uint32_t>& p, int x, int y) const {
        return p.at(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) &
               0xFFFFFF;
    }

    // The switches alone; -1 flips one, as the game's settings do.
    struct Settings : SettingsInterface {
        static int32_t Set(int32_t& field, int32_t on) {
            return field = on == -1 ? (field == 0 ? 1 : 0) : on;
        }
        int32_t SetRenderFloors(int32_t on) override { return Set(renderFloors, on); }
        int32_t SetDetails(int32_t on) override { return Set(details, on); }
        int32_t SetShadows(int32_t on) override { return Set(shadows, on); }
        int32_t SetSfx(int32_t on) override { return Set(sfx, on); }
        int32_t SetMusic(int32_t on) override { return Set(music, on); }
    };

    DataEngine engine;
    RecordingPlatform platform;
    RecordingApp* app = nullptr;
    Settings settings;
    FakeTools tools;
    VornGame* game = nullptr;
    int w = 0, h = 0;
};

} // namespace ui_test
