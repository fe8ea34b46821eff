// A drawing test's camera: its own colour and depth rasters of the window's
// size on a frame of its own.
#pragma once

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"

struct TestCamera {
    // False when the engine refuses the camera or a raster.
    bool Create(int32_t width, int32_t height, float farPlane, Vector2 view = {0.5f, 0.375f}) {
        camera = CameraCreate();
        if (!camera) return false;
        camera->colourRaster = RasterCreate(width, height, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(width, height, 0, RASTER_TYPE_ZBUFFER);
        frame = FrameCreate();
        CameraSetFrame(camera, frame);
        CameraSetViewWindow(camera, &view);
        CameraSetNearClipPlane(camera, 0.1f);
        CameraSetFarClipPlane(camera, farPlane);
        return camera->colourRaster && camera->depthRaster;
    }
    void Destroy() {
        if (!camera) return;
        CameraSetFrame(camera, nullptr);
        if (camera->colourRaster) RasterDestroy(camera->colourRaster);
        if (camera->depthRaster) RasterDestroy(camera->depthRaster);
        CameraDestroy(camera);
        FrameDestroy(frame);
        camera = nullptr;
        frame = nullptr;
    }

    Camera* camera = nullptr;
    Frame* frame = nullptr;
};
