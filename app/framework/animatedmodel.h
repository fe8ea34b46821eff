// A model with numbered keyframe animations played on its skeleton: the main
// animation of the current id and, now and then in place of one of its
// loops, the variation (the next id). The skeleton advances in the clump's
// visibility callback, so models out of view cost no animation time.
#pragma once

#include <cstdint>

#include "app/framework/modelobject.h"

struct AnimPlayer;

struct AnimationRecord : ListedObject {
    uint8_t id = 0;
    Animation* animation = nullptr;
};

class AnimatedModel : public ModelObject {
public:
    static constexpr int32_t kDefaultAnimationId = 100;
    static constexpr int32_t kVariationChance = 30;
    static constexpr int32_t kMaxListLine = 255;

    // A deep clone of `source` sharing its animations; `flag` is not used.
    AnimatedModel(const AnimatedModel* source, int32_t flag);
    AnimatedModel(GameBase* owner, const char* file, const char* texturePath = nullptr,
                  World* world = nullptr, Vector3* position = nullptr);
    ~AnimatedModel() override;

    // Clears `frameFlag` only.
    void Update() override;
    void Init() override;
    // Forgets shared animations; destroys its own.
    void Destroy() override;

    void LoadFrom(const AnimatedModel* source, int32_t flag, GameBase* owner, const char* file,
                  const char* texturePath, World* world, Vector3* position);
    // Reads a comma-separated list (a header line, then "file,id" lines; the
    // file is taken in the model's folder), then plays the current id.
    void LoadAnimationList(const char* listFile);
    // (Re)starts the animation of `currentAnimationId` from its start.
    void PlayAnimation();

    // The render pass animates a model only where it is drawn (its clump's
    // visibility callback, which sets `frameFlag`). Called once a frame by
    // the model's update: a model the pass did not animate still gives its
    // player the frame's time (without posing its frames), so that an
    // animation ends and changes as it would in view. Clears `frameFlag`.
    void AdvanceUnseen();
    static Clump* AnimateClumpCallback(Clump* clump, void* data);
    static AnimPlayer* OnAnimationLoop(AnimPlayer* player, void* model);

    ObjectList* animationList = nullptr;
    int32_t currentAnimationId = kDefaultAnimationId;
    int32_t word = 0;
    Animation* variationAnimation = nullptr;
    Animation* playingAnimation = nullptr;
    int32_t copiedValues[2] = {};
    float animationSpeed = 1.0f;
    // Set by the render pass's animation of the model, cleared by its update.
    int32_t frameFlag = 0;

private:
    bool ListHolds(const Animation* animation) const;
};

// The path of an animation list's field for a model file: the model's folder
// followed by the field. False (and nothing written) when the field would
// leave the folder: a ".." part, a drive or an absolute path.
bool AnimationListPath(const char* modelFile, const char* field, char* out, size_t outSize);
