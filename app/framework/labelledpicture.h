// A picture with a wide-text caption beside it, and the flip-book textures of
// models: a texture whose raster steps through frame pictures at a fixed rate
// of game time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/framework/objlist.h"
#include "app/framework/picture.h"

class Font;
class ModelObject;
struct Raster;
struct Texture;

class LabelledPicture : public Picture {
public:
    // Without a font file the caption uses the owner's main font.
    LabelledPicture(GameBase* owner, const char* fileName, const char16_t* caption, int16_t x,
                    int16_t y, const char* fontFile, int32_t tiled, Image* maskImage,
                    int32_t scaled);
    ~LabelledPicture() override;

    void SetCaptionLayout(float dx, float dy, int32_t alignment);
    // A copy of the text; null changes nothing.
    virtual void SetCaption(const char16_t* text);
    // Frees the caption and an owned font; clears the box.
    virtual void ClearCaption();
    virtual int32_t ResetLayout();
    // Render pass, only while shown. Alignment 1 ends the caption at the
    // picture's right edge, 0 starts it at the picture's corner, 2 centres it
    // on the picture's centre; each at the caption offset.
    virtual void DrawLabelled();
    // Render pass, only while shown: the picture at an offset and the
    // caption flowed into the caption box (which does not move).
    virtual void DrawLabelledAt(float dx, float dy, int32_t scaledText);

    int32_t captionAlignment = 1;
    char16_t* caption = nullptr;
    float captionDx = 0, captionDy = 0;
    Font* captionFont = nullptr;
    int32_t ownsFont = 0;
    int32_t shown = 0;
    float captionBox[4] = {}; // dx, dy, width, height

private:
    size_t captionRoom = 0;
};

class AnimatedTexture : public ListedObject {
public:
    static constexpr int32_t kMaxFrames = 127;

    // Reads "<base>.ini" ([ANI] frames, delay in ms) and the frames
    // "<base>NN.bmp" (or .png) for the texture. A frame count outside
    // 0..127 gives no frames.
    AnimatedTexture(GameBase* owner, const char* base, Texture* texture);
    // Shows the source's frames on another texture; never advances itself.
    AnimatedTexture(GameBase* owner, const AnimatedTexture* source, Texture* texture);
    ~AnimatedTexture() override;

    // Advances by the game's time scale x frame time; the camera is unused.
    void Update(Camera* camera);
    Picture* Frame(int32_t index) const;

    GameBase* owner = nullptr;
    ObjectList* frames = nullptr; // frame 0 at the head
    int32_t enabled = 1;
    Texture* texture = nullptr;
    Raster* initialRaster = nullptr;
    int8_t frameCount = 0;
    int8_t currentFrame = 0;
    float delay = 0;
    float elapsed = 0;
    int32_t shared = 0;
};

// Links a model to the game's registry of models whose animated textures run.
struct AnimatedTextureOwnerRecord : ListedObject {
    explicit AnimatedTextureOwnerRecord(ModelObject* m) : model(m) {}
    ModelObject* model;
};
