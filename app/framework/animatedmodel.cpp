/*
 * Plays keyframe animations on a model's skeleton and keeps track of who advances and who frees
 * them. A list file fills `animationList`, from which PlayAnimation picks the main animation and
 * its variation; OnAnimationLoop then swaps the two at loop ends. AnimateClumpCallback adds the
 * frame's time and poses the skeleton when the clump is drawn, and sets `frameFlag`; AdvanceUnseen
 * reads that flag, so that a drawn model does not get its time twice. `animationsShared` tells
 * Destroy whether the animations are this model's own or borrowed from the model it was cloned
 * from.
 */
#include "app/framework/animatedmodel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/random.h"
#include "app/framework/strings.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "platform/files/files.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Skips blanks and empty lines; false at the end of the file.
bool SkipBlank(std::FILE* file) {
    for (;;) {
        const int c = std::fgetc(file);
        if (c == EOF) return false;
        // With EOF ruled out, fgetc's result is 0 to 255, the range isspace accepts.
        if (!std::isspace(c)) {
            std::ungetc(c, file);
            return true;
        }
    }
}

} // namespace

// The folder is kept without its slash, so the field brings its own separator: "models/dog.dff"
// with "/run.anm" gives "models/run.anm". With no folder the leading separators go, and "/run.anm"
// becomes "run.anm".
bool AnimationListPath(const char* modelFile, const char* field, char* out, size_t outSize) {
    if (!field || !out || outSize == 0) return false;
    if (std::strchr(field, ':')) return false;
    // No part may climb out of the folder.
    for (const char* p = field; *p;) {
        while (IsSeparator(*p)) ++p;
        const char* end = p;
        while (*end && !IsSeparator(*end)) ++end;
        // Whole parts are compared, so "a..b" passes while "/../x" is refused.
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = end;
    }
    std::string path;
    if (modelFile) {
        const char* slash = nullptr;
        for (const char* p = modelFile; *p; ++p)
            if (IsSeparator(*p)) slash = p;
        if (slash) path.assign(modelFile, slash);
    }
    if (path.empty()) {
        // No folder: the field stays relative.
        while (IsSeparator(*field)) ++field;
    }
    path += field;
    // An equal size is already too long, as the terminator needs a byte: a 512-byte buffer takes
    // at most 511 characters.
    if (path.empty() || path.size() >= outSize) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// The base is built empty and the load runs in the body, after this class's field initialisers,
// which would otherwise reset what LoadFrom stores.
AnimatedModel::AnimatedModel(const AnimatedModel* source, int32_t flag)
    : ModelObject(static_cast<const ModelObject*>(nullptr), 0) {
    AnimatedModel::Init();
    LoadFrom(source, flag, nullptr, nullptr, nullptr, nullptr, nullptr);
}

AnimatedModel::AnimatedModel(GameBase* owner_, const char* file, const char* texturePath,
                             World* world_, Vector3* position_)
    : ModelObject(static_cast<const ModelObject*>(nullptr), 0) {
    AnimatedModel::Init();
    LoadFrom(nullptr, 0, owner_, file, texturePath, world_, position_);
}

AnimatedModel::~AnimatedModel() { AnimatedModel::Destroy(); }

void AnimatedModel::Init() {
    currentAnimationId = kDefaultAnimationId;
    word = 0;
}

// Must not run between the render pass and AdvanceUnseen: with the flag gone, AdvanceUnseen would
// add the time of a drawn frame again.
void AnimatedModel::Update() { frameFlag = 0; }

void AnimatedModel::LoadFrom(const AnimatedModel* source, int32_t, GameBase* owner_,
                             const char* file, const char* texturePath, World* world_,
                             Vector3* position_) {
    if (source) {
        ModelObject::Load(source, nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0);
        copiedValues[0] = source->copiedValues[0];
        copiedValues[1] = source->copiedValues[1];
        animationSpeed = source->animationSpeed;
        if (!clump) return;
        // The visibility callback gets just the clump and finds its model through this
        // registration.
        RegisterAsClumpOwner(this);
        ClumpSetVisibilityCallback(clump, AnimateClumpCallback);
        if (!hierarchy) return;
        // Load shared the main animation (and marked it shared).
        currentAnimation = source->currentAnimation;
        variationAnimation = source->variationAnimation;
        StartAnimation();
        if (hierarchy->player) AnimPlayerSetLoopCallback(hierarchy->player, OnAnimationLoop, this);
        // OnAnimationLoop compares this with the main and variation pointers to know which one is
        // running, so it has to follow each change of the player's animation.
        playingAnimation = currentAnimation;
        return;
    }
    if (!owner_) return;
    ModelObject::Load(nullptr, nullptr, file, texturePath, 0, owner_, world_, position_, 0);
    if (!clump) return;
    RegisterAsClumpOwner(this);
    ClumpSetVisibilityCallback(clump, AnimateClumpCallback);
}

// Records are added to a list that already exists, so a second call extends the first. A null or
// unopenable file adds none, and PlayAnimation still runs on what the list holds.
void AnimatedModel::LoadAnimationList(const char* listFile) {
    currentAnimationId = kDefaultAnimationId;
    if (!animationList) animationList = new ObjectList;
    animationsShared = 0;
    std::FILE* file = listFile ? platform::OpenFile(listFile, "rb") : nullptr;
    if (file) {
        char line[kMaxListLine + 1];
        bool header = true;
        // SkipBlank runs before each read, so an empty line is not taken for the header, nor for
        // an entry.
        while (SkipBlank(file) && ReadBoundedLine(file, line, kMaxListLine)) {
            if (header) {
                header = false;
                continue;
            }
            char* comma = std::strchr(line, ',');
            if (comma) *comma = '\0';
            char path[kMaxListLine * 2 + 2];
            // A refused path or a missing file costs just its own line; reading goes on with the
            // next.
            if (!AnimationListPath(name, line, path, sizeof path)) continue;
            if (!FileExistsA(path)) continue;
            auto* record = new AnimationRecord;
            record->animation = AnimationRead(path);
            // The id is kept in 8 bits: "/walk.anm,101" gives 101, a line without a comma gives 0,
            // and 357 would wrap to 101.
            record->id = static_cast<uint8_t>(comma ? std::strtol(comma + 1, nullptr, 10) : 0);
            animationList->Insert(record);
        }
        std::fclose(file);
    }
    PlayAnimation();
}

// Compares pointers, not contents: PlayAnimation uses it to tell an animation the list still needs
// from one it may destroy.
bool AnimatedModel::ListHolds(const Animation* animation) const {
    if (!animationList) return false;
    for (ListedObject* n = animationList->head; n; n = n->next)
        if (static_cast<AnimationRecord*>(n)->animation == animation) return true;
    return false;
}

void AnimatedModel::PlayAnimation() {
    if (!hierarchy) {
        hierarchy = FindHierarchy();
        if (!hierarchy) return;
        RegisterAsClumpOwner(this);
        ClumpSetVisibilityCallback(clump, AnimateClumpCallback);
    }
    // A companion animation of our own that the list replaces.
    if (currentAnimation && !animationsShared && !ListHolds(currentAnimation) &&
        currentAnimation != variationAnimation) {
        // The player must let go of the animation first, or it would keep a pointer to freed
        // memory.
        if (hierarchy->player && hierarchy->player->animation == currentAnimation)
            hierarchy->player->animation = nullptr;
        AnimationDestroy(currentAnimation);
    }
    currentAnimation = variationAnimation = nullptr;
    if (animationList) {
        for (ListedObject* n = animationList->head; n; n = n->next) {
            auto* record = static_cast<AnimationRecord*>(n);
            // The first match wins for both roles. With id 100, record 100 becomes the main
            // animation and 101 the variation; id 255 has no variation, since no 8-bit id equals
            // 256.
            if (!currentAnimation && record->id == currentAnimationId)
                currentAnimation = record->animation;
            else if (!variationAnimation && record->id == currentAnimationId + 1)
                variationAnimation = record->animation;
            if (currentAnimation && variationAnimation) break;
        }
    }
    StartAnimation();
    if (hierarchy->player) AnimPlayerSetLoopCallback(hierarchy->player, OnAnimationLoop, this);
    playingAnimation = currentAnimation;
}

// Runs at the end of a loop. From the main animation it moves to the variation about once in 30
// loops; from the variation it goes back to the main one, so a variation lasts a single loop.
AnimPlayer* AnimatedModel::OnAnimationLoop(AnimPlayer* player, void* data) {
    auto* model = static_cast<AnimatedModel*>(data);
    if (!model) return player;
    if (model->playingAnimation && model->playingAnimation == model->currentAnimation) {
        // The random number is drawn before the variation is tested, so each loop of the main
        // animation uses one up even when there is no variation. Swapping the tests would shift
        // the random sequence for its other users.
        if (GameRandom() % kVariationChance == 0 && model->variationAnimation) {
            AnimPlayerSetAnimation(player, model->variationAnimation);
            model->playingAnimation = model->variationAnimation;
        }
    } else if (model->playingAnimation && model->playingAnimation == model->variationAnimation) {
        AnimPlayerSetAnimation(player, model->currentAnimation);
        model->playingAnimation = model->currentAnimation;
    }
    return player;
}

void AnimatedModel::AdvanceUnseen() {
    const bool animated = frameFlag != 0;
    // Cleared ahead of the early returns, so that a paused or disabled model does not carry the
    // flag into the next frame.
    frameFlag = 0;
    if (animated || !owner || owner->AnimationPaused() || !hierarchy || !animationEnabled ||
        !hierarchy->player)
        return;
    // Same product as in AnimateClumpCallback, so speed does not depend on being seen: scale 0.5,
    // speed 1 and a frame of 0.04 add 0.02.
    AnimPlayerAddTime(hierarchy->player,
                      owner->ModelTimeScale() * animationSpeed * owner->frameTime);
}

Clump* AnimatedModel::AnimateClumpCallback(Clump* clump, void*) {
    auto* model = static_cast<AnimatedModel*>(GetClumpOwner(clump));
    if (!model || !model->owner || model->owner->AnimationPaused()) return clump;
    if (model->hierarchy && model->animationEnabled) {
        model->frameFlag = 1;
        if (model->hierarchy->player) {
            AnimPlayerAddTime(model->hierarchy->player, model->owner->ModelTimeScale() *
                                                            model->animationSpeed *
                                                            model->owner->frameTime);
        }
        // Comes after the time step, so the pose drawn is this frame's and not the one before.
        HAnimHierarchyUpdateMatrices(model->hierarchy);
    }
    return clump;
}

void AnimatedModel::Destroy() {
    word = 0;
    // Borrowed animations are still in use by their owner, so just the pointers are dropped.
    if (animationsShared) {
        animationList = nullptr;
        currentAnimation = variationAnimation = playingAnimation = nullptr;
        return;
    }
    if (animationList && animationList->count > 0) {
        currentAnimation = variationAnimation = playingAnimation = nullptr;
        for (ListedObject* n = animationList->head; n; n = n->next) {
            auto* record = static_cast<AnimationRecord*>(n);
            if (record->animation) AnimationDestroy(record->animation);
            // Nulled before the list is deleted, so that no record is left with a dangling
            // pointer.
            record->animation = nullptr;
        }
        DeleteObjectList(animationList);
        animationList = nullptr;
        return;
    }
    if (hierarchy) {
        // Both pointers may name one animation; the test keeps it from being destroyed twice.
        if (variationAnimation && variationAnimation != currentAnimation)
            AnimationDestroy(variationAnimation);
        if (currentAnimation) AnimationDestroy(currentAnimation);
        variationAnimation = currentAnimation = playingAnimation = nullptr;
    }
    // Reached with a list that has no records: the empty list itself still has to go.
    if (animationList) DeleteObjectList(animationList);
    animationList = nullptr;
}
