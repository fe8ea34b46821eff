/*
 * Keeps a position and a current picture and draws the picture into a camera's frame buffer. A
 * pushed picture replaces the own one until popped and is never destroyed here. Moves are stored
 * unclamped; Draw pulls the position back into the frame.
 */
#include "app/framework/cursor.h"

#include "app/framework/platform.h"
#include "engine/src/camera.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"

Cursor::Cursor() : image(RasterCreateFromImageFile("./data/images/cursor.png")) {}

Cursor::~Cursor() {
    // Restoring the own picture first means the next line destroys that one and not a pushed
    // picture, which stays its owner's.
    if (savedImage) PopImage();
    if (image) RasterDestroy(image);
}

void Cursor::PushImage(Raster* picture) {
    if (!picture) return;
    // Only the first push saves: after pushing A, then B, one pop returns to the own picture, not
    // to A.
    if (!savedImage) savedImage = image;
    image = picture;
}

Raster* Cursor::PopImage() {
    if (!savedImage) return nullptr;
    image = savedImage;
    savedImage = nullptr;
    return image;
}

void Cursor::MoveBy(const float delta[2]) {
    if (!delta) return;
    position[0] += delta[0];
    position[1] += delta[1];
}

void Cursor::MoveTo(const float to[2]) {
    if (!to) return;
    position[0] = to[0];
    position[1] = to[1];
}

void Cursor::SetPosition(const float to[2]) {
    position[0] = to[0];
    position[1] = to[1];
    if (platformCursor) platformCursor->SetCursorPosition(position);
}

void Cursor::Draw(Camera* camera) {
    Raster* frame = camera ? camera->colourRaster : nullptr;
    if (!frame) return;
    const auto width = static_cast<float>(frame->width);
    const auto height = static_cast<float>(frame->height);
    if (position[0] < 0) position[0] = 0;
    if (position[1] < 0) position[1] = 0;
    if (position[0] > width) position[0] = width;
    if (position[1] > height) position[1] = height;
    if (!image || !visible || !RasterPushContext(frame)) return;
    // Whole-number scaling: a 32 pixel wide picture in a 1600 wide frame becomes 32 * 1600 / 800 =
    // 64 wide.
    Rect rect{static_cast<int32_t>(position[0]), static_cast<int32_t>(position[1]),
              image->width * frame->width / 800, image->height * frame->height / 600};
    RasterRenderScaled(image, &rect);
    RasterPopContext();
}
