// The application the program runs until the game's own comes: it clears the
// screen, draws the cursor, and quits on Escape or when the window closes.
#include "app/framework/application.h"
#include "app/framework/cursor.h"
#include "app/shell/keycodes.h"
#include "app/shell/plugins.h"
#include "app/shell/shell.h"
#include "engine/src/camera.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"

namespace {

// A plain arrow, for when no cursor picture was found.
Raster* MakeArrow() {
    constexpr int32_t kSize = 16;
    Image* image = ImageCreate(kSize, kSize, 32);
    if (!image || !ImageAllocatePixels(image)) {
        if (image) ImageDestroy(image);
        return nullptr;
    }
    for (int32_t y = 0; y < kSize; ++y) {
        // The stride is counted in bytes, so each row is found through it and not through the
        // width times four.
        uint8_t* row = image->pixels + y * image->stride;
        for (int32_t x = 0; x < kSize; ++x) {
            // The right side moves out one pixel per row, then back one every two rows: row 4
            // covers x 0 to 4, row 10 is the widest with 0 to 10, and row 15 is cut to 0 to 8
            // because x + 7 must stay below 16.
            const bool inside = x <= y && x + y / 2 < kSize;
            const bool edge = inside && (x == 0 || x == y || x + y / 2 == kSize - 1);
            const uint8_t v = edge ? 0 : 255;
            // The three colour bytes are equal, so their order does not matter; the fourth is
            // alpha, which hides the white left outside the shape.
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
            row[4 * x + 3] = inside ? 255 : 0;
        }
    }
    Raster* raster = RasterCreateFromImage(image);
    // The image goes whether or not a raster came of it; the caller owns the raster.
    ImageDestroy(image);
    return raster;
}

class MinimalApplication final : public Application {
public:
    MinimalApplication() : Application(800, 600) {}

    int32_t AttachPlugins() override {
        return AttachPluginList(ShellStandardPlugins(), platform) ? 1 : 0;
    }

    int32_t OnStarted(void*) override {
        camera = CameraCreate();
        if (!camera) return 0;
        // Neither raster is tested here; Update checks both before it draws.
        camera->colourRaster = RasterCreate(width, height, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(width, height, 0, RASTER_TYPE_ZBUFFER);
        if (cursor) {
            if (!cursor->GetImage()) {
                arrow = MakeArrow();
                cursor->PushImage(arrow);
            }
            cursor->SetVisible(1);
        }
        return 1;
    }

    int32_t CentreCursor(void*) override {
        const float centre[2] = {width * 0.5f, height * 0.5f};
        if (cursor) cursor->SetPosition(centre);
        return 1;
    }

    int32_t OnMouseMove(MouseEvent* event) override {
        if (cursor && event) {
            const float delta[2] = {event->dx, event->dy};
            cursor->MoveBy(delta);
        }
        return 1;
    }

    int32_t OnKeyDown(KeyEvent* event) override {
        // Only raises the platform's quit flag; the cleanup is left to Stop.
        if (event && event->keyCode == 0x80) ShellGetPlatform()->quit = 1;
        return 1;
    }

    int32_t Update(float) override {
        if (!camera || !camera->colourRaster || !camera->depthRaster) return 0;
        const RGBA background{24, 40, 56, 255};
        CameraClear(camera, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        // The cursor is drawn only inside a begun update, but the cleared frame is shown either
        // way.
        if (CameraBeginUpdate(camera)) {
            if (cursor) cursor->Draw(camera);
            CameraEndUpdate(camera);
        }
        return ShowFrame(camera);
    }

    int32_t Stop() override {
        // The cursor must let go of the arrow before its raster is destroyed.
        if (cursor) cursor->PopImage();
        if (arrow) RasterDestroy(arrow);
        if (camera) {
            // The rasters are reached through the camera, so they go first.
            if (camera->colourRaster) RasterDestroy(camera->colourRaster);
            if (camera->depthRaster) RasterDestroy(camera->depthRaster);
            CameraDestroy(camera);
        }
        return Application::Stop();
    }

private:
    Camera* camera = nullptr;
    // Stays null when the cursor already had a picture, and Stop then destroys nothing.
    Raster* arrow = nullptr;
};

} // namespace

Application* CreateApplication() { return new MinimalApplication(); }
