// The mouse pointer the game draws itself, scaled like the 800 x 600 layout.
#pragma once

#include <cstdint>

struct Camera;
struct Raster;
class PlatformCursor;

class Cursor {
public:
    // Reads "./data/images/cursor.png" through the registered image readers;
    // no picture when that fails.
    Cursor();
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    void SetVisible(int32_t visible) { this->visible = visible; }
    int32_t IsVisible() const { return visible; }
    // Null is ignored; the first push keeps the own picture aside.
    void PushImage(Raster* picture);
    // The own picture back (and returned); null when nothing was pushed.
    Raster* PopImage();
    Raster* GetImage() const { return image; }
    void MoveBy(const float delta[2]);
    // Puts the drawn cursor there without moving the system pointer.
    void MoveTo(const float to[2]);
    const float* GetPosition() const { return position; }
    // Also moves the system pointer there.
    void SetPosition(const float position[2]);
    void SetPlatformCursor(PlatformCursor* service) { platformCursor = service; }
    // Clamps the position to the frame buffer and draws the picture there.
    void Draw(Camera* camera);

private:
    float position[2] = {0, 0};
    Raster* image = nullptr;
    Raster* savedImage = nullptr;
    PlatformCursor* platformCursor = nullptr;
    int32_t visible = 0;
};
