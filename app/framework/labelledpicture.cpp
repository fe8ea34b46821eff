/*
 * Draws a picture with a caption, and steps a model's texture through a series of frame pictures.
 * A LabelledPicture keeps its own copy of the text and either owns its font or borrows the game's
 * main one; the caption's place is worked out at each draw from the picture's current position. An
 * AnimatedTexture loads its frames into a list or borrows the list of another, and Update gathers
 * game time until the delay has passed, then gives the texture the current frame's raster. The
 * list is not counted, so the animation that loaded it must outlive those that borrow it.
 */
#include "app/framework/labelledpicture.h"

#include <cstdio>
#include <string>

#include "app/framework/font.h"
#include "app/framework/gamebase.h"
#include "engine/src/textur.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"

namespace {

size_t WideLength(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

} // namespace

LabelledPicture::LabelledPicture(GameBase* game, const char* fileName, const char16_t* text,
                                 int16_t px, int16_t py, const char* fontFile, int32_t tiled,
                                 Image* maskImage, int32_t isScaled)
    : Picture(game, fileName, px, py, tiled, maskImage, isScaled) {
    SetCaption(text);
    if (fontFile) {
        captionFont = new Font(game, fontFile, 0);
        ownsFont = 1;
    } else {
        // The main font is borrowed: ownsFont stays 0, so ClearCaption leaves it alone.
        captionFont = game ? game->mainFont : nullptr;
    }
}

LabelledPicture::~LabelledPicture() { LabelledPicture::ClearCaption(); }

void LabelledPicture::SetCaptionLayout(float dx, float dy, int32_t alignment) {
    captionDx = dx;
    captionDy = dy;
    captionAlignment = alignment;
}

void LabelledPicture::SetCaption(const char16_t* text) {
    if (!text) return;
    const size_t n = WideLength(text);
    // The buffer only grows, and captionRoom includes the terminator: a five-character text needs
    // room for 6, and a shorter one later reuses the same buffer.
    if (!caption || captionRoom < n + 1) {
        delete[] caption;
        caption = new char16_t[n + 1];
        captionRoom = n + 1;
    }
    for (size_t i = 0; i <= n; ++i) caption[i] = text[i];
}

void LabelledPicture::ClearCaption() {
    delete[] caption;
    caption = nullptr;
    captionRoom = 0;
    for (float& v : captionBox) v = 0;
    // The font goes with the text. A later SetCaption brings back only the text, and nothing is
    // drawn for it until captionFont is set again.
    if (ownsFont) delete captionFont;
    captionFont = nullptr;
    ownsFont = 0;
}

// Hides the picture and clears the offsets and the box, but keeps the text, font and alignment.
int32_t LabelledPicture::ResetLayout() {
    shown = 0;
    captionDx = captionDy = 0;
    for (float& v : captionBox) v = 0;
    return 0;
}

void LabelledPicture::DrawLabelled() {
    if (!shown) return;
    Picture::Draw(owner ? owner->ScreenCamera() : nullptr, 0, 0);
    if (!caption || !captionFont) return;
    // With x 100, width 80, y 20, height 40 and no offsets, alignment 1 gives tx 180 and ty 40;
    // alignment 2 gives centre 140 and ty 40, with tx left at 100.
    float tx = x + captionDx, ty = y + captionDy, centre = 0;
    if (captionAlignment == 1) {
        tx = x + width + captionDx;
        ty = y + height * 0.5f + captionDy;
    } else if (captionAlignment == 2) {
        centre = x + width * 0.5f + captionDx;
        ty = y + height * 0.5f + captionDy;
    }
    captionFont->DrawText(caption, tx, ty, 0, captionAlignment, centre, 0, nullptr);
}

void LabelledPicture::DrawLabelledAt(float dx, float dy, int32_t scaledText) {
    if (!shown) return;
    Picture::Draw(owner ? owner->ScreenCamera() : nullptr, dx, dy);
    if (caption && captionFont)
        captionFont->DrawText(caption, 0, 0, 0, captionAlignment, 0, scaledText, captionBox);
}

AnimatedTexture::AnimatedTexture(GameBase* game, const char* base, Texture* shownTexture)
    : owner(game), frames(new ObjectList) {
    const std::string stem = base ? base : "";
    const std::string ini = stem + ".ini";
    const auto count =
        static_cast<int32_t>(platform::GetPrivateProfileIntA("ANI", "frames", 0, ini.c_str()));
    // A count the signed 8-bit field cannot hold means no frames.
    frameCount = static_cast<int8_t>(count < 0 || count > kMaxFrames ? 0 : count);
    // Milliseconds become seconds, the unit in which Update counts: 40 gives 0.04.
    delay = static_cast<float>(static_cast<int32_t>(
                platform::GetPrivateProfileIntA("ANI", "delay", 0, ini.c_str()))) *
            0.001f;
    // Counts down because Insert puts each picture at the head: the last one inserted, frame 0, is
    // then where Frame starts counting.
    for (int32_t i = frameCount - 1; i >= 0; --i) {
        char number[8];
        std::snprintf(number, sizeof number, "%02d", i);
        std::string name = stem + number + ".bmp";
        // Opened only to learn whether the .bmp exists; the .png name is taken without such a
        // test.
        if (FILE* file = platform::OpenFile(name.c_str(), "rb")) std::fclose(file);
        else name = stem + number + ".png";
        frames->Insert(new Picture(owner, name.c_str(), 0, 0, 0, nullptr, 1));
    }
    texture = shownTexture;
    initialRaster = texture ? texture->raster : nullptr;
}

AnimatedTexture::AnimatedTexture(GameBase* game, const AnimatedTexture* source,
                                 Texture* shownTexture)
    : owner(game), frames(source->frames), enabled(0), texture(shownTexture),
      initialRaster(shownTexture ? shownTexture->raster : nullptr), frameCount(source->frameCount),
      delay(source->delay), shared(1) {}

AnimatedTexture::~AnimatedTexture() {
    if (!shared && frames) DeleteObjectList(frames);
    frames = nullptr;
}

// An index past the end gives null, and a negative one gives the head.
Picture* AnimatedTexture::Frame(int32_t index) const {
    ListedObject* node = frames ? frames->head : nullptr;
    for (int32_t i = 0; node && i < index; ++i) node = node->next;
    return static_cast<Picture*>(node);
}

void AnimatedTexture::Update(Camera*) {
    if (enabled != 1 || frameCount <= 0) return;
    // Fetched before currentFrame moves on, so the first change shows frame 0, and three frames
    // run 0, 1, 2, 0.
    Picture* frame = Frame(currentFrame);
    if (texture && owner) elapsed += owner->ModelTimeScale() * owner->frameTime;
    // The time beyond the delay is dropped, and one call advances by one frame at most. With delay
    // 0.04 and steps of 0.016 the frame changes on the third call, at 0.048.
    if (elapsed <= delay) return;
    elapsed = 0;
    if (++currentFrame >= frameCount) currentFrame = 0;
    if (!frame || !texture) return;
    Texture* source = frame->tiles ? frame->tiles->texture : frame->texture;
    if (source && source->raster) TextureSetRaster(texture, source->raster);
}
