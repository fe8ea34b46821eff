// A placed object's door animations and the extra model shown in place of a
// placeholder atomic (a special room's sign, a shop's keeper).
#include <cstdlib>
#include <string>

#include "app/framework/strings.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"

namespace {

// Gives a placed object its open and close animations and hangs an extra model where a placeholder
// atomic stands. SetUpDoorAnimations picks the animation files by the number in the object's name,
// starts the hierarchy's player on the close animation and registers OnDoorAnimationLoop, which
// swaps the two animations at the end of a run. openAnimation and closeAnimation stay the object's
// own, while currentAnimation merely points at one of them. AttachExtraModel works apart from the
// doors: it replaces extraModel and hides the placeholder once the new model has loaded.
constexpr const char* kOpenFile = "./data/models/objects/stairs/open1.anm";
constexpr const char* kCloseFile = "./data/models/objects/stairs/close1.anm";
constexpr int8_t kRender = 4;
constexpr Vector3 kUp{0, 1, 0};

Atomic* GiveSkinHierarchy(Atomic* atomic, void* hierarchy) {
    SkinAtomicSetHierarchy(atomic, static_cast<HAnimHierarchy*>(hierarchy));
    return atomic;
}

// The first run of digits of a name as a number, 1 without one.
signed char ModelNumber(const char* name) {
    // A name holding "stairs12" gives 12, and a null name is read as empty text and gives 1.
    char* digits = nullptr;
    ExtractDigitRun(&digits, name ? name : "");
    const int number = digits && *digits ? std::atoi(digits) : 1;
    FreeOwnedString(&digits);
    return static_cast<signed char>(number);
}

// The digit in the pattern stands for the model's number: with 3, open1.anm becomes open3.anm.
Animation* ReadNumbered(const char* pattern, signed char number) {
    char file[256];
    ReplaceDigitRuns(file, sizeof file, pattern, number);
    return AnimationRead(file);
}

} // namespace

// Animations already read are kept, so a second call loads nothing twice. Without a clump or a
// hierarchy the method stops after loading, with no player set up.
void MallObject::SetUpDoorAnimations() {
    const signed char number = ModelNumber(name);
    if (!openAnimation) openAnimation = ReadNumbered(kOpenFile, number);
    if (!closeAnimation) closeAnimation = ReadNumbered(kCloseFile, number);
    if (!clump) return;
    if (!hierarchy) hierarchy = FindHierarchy();
    if (!hierarchy) return;
    RegisterAsClumpOwner(this);
    // The door animations are the object's own: the model must not free them.
    if (currentAnimation && !animationsShared) AnimationDestroy(currentAnimation);
    // From here currentAnimation is a second pointer to closeAnimation. The flag records that, so
    // the next call does not destroy an animation the object still holds.
    currentAnimation = closeAnimation;
    animationsShared = 1;
    ClumpForAllAtomics(clump, GiveSkinHierarchy, hierarchy);
    hierarchy->flags |= HANIM_UPDATE_MODELLING | HANIM_UPDATE_WORLD;
    if (hierarchy->player && closeAnimation)
        AnimPlayerSetAnimation(hierarchy->player, closeAnimation);
    HAnimHierarchyBindFrames(hierarchy);
    if (hierarchy->player) AnimPlayerSetLoopCallback(hierarchy->player, OnDoorAnimationLoop, this);
}

// Runs when the player's animation has come round: after closing, the opening one is put in, and
// the other way about. Clearing animationEnabled leaves the swapped animation waiting until
// something enables it again. If the other file did not load, the player keeps its present
// animation.
AnimPlayer* MallObject::OnDoorAnimationLoop(AnimPlayer* player, void* data) {
    auto* object = static_cast<MallObject*>(data);
    if (!object || !player) return player;
    Animation* next = player->animation == object->closeAnimation ? object->openAnimation
                                                                  : object->closeAnimation;
    if (next) {
        AnimPlayerSetAnimation(player, next);
        object->currentAnimation = next;
    }
    object->animationEnabled = 0;
    return player;
}

// The old extra model goes first, so an object whose placeholder is not found ends up with none. A
// storeyNumber of -1 means the storey in view.
void MallObject::AttachExtraModel(const char* part, const char* folder, int32_t storeyNumber) {
    delete extraModel;
    extraModel = nullptr;
    Atomic* placeholder = part ? FindAtomicByNamePart(part) : nullptr;
    if (!placeholder) return;
    Frame* frame = AtomicGetFrame(placeholder);
    const char* own = FrameUserDataName(placeholder);
    const std::string file = std::string(folder ? folder : "") + (own ? own : "") + ".dff";
    MallMap* map = game ? game->map : nullptr;
    MallFloor* storey = nullptr;
    if (map) storey = storeyNumber == -1 ? map->viewFloor : map->FindFloor(storeyNumber);
    const Matrix* world = FrameGetWorldMatrix(frame);
    // The height comes from the storey number, not from the placeholder's own height; without a
    // storey it is 0.
    Vector3 at{world->position.x,
               static_cast<float>(storey ? storey->storeyNumber : 0) * kStoreyHeight,
               world->position.z};
    Vector3 axis{};
    float angle = 0.0f;
    Vector3 centre{};
    MatrixQueryRotation(world, &axis, &angle, &centre);
    // A turn of 90 degrees about an axis pointing down is a turn of -90 about kUp, which is the
    // axis used for the model below.
    if (axis.y < 0.0f) angle = -angle;

    auto* model = new ModelObject(game, file.c_str(), nullptr, game ? game->ViewWorld() : nullptr);
    if (!model->clump) {
        delete model;
        return;
    }
    model->ForwardUserDataNames();
    model->Rotate(&kUp, angle, 0);
    model->Translate(&at, 2);
    model->position = at;
    // A model for a storey out of view is built and kept but not put into the world.
    if (map && storey && storey == map->viewFloor) model->AddToWorld();
    ClumpSetVisibilityCallback(model->clump, ModelObject::AnimateClumpCallback);
    model->RegisterAsClumpOwner(model);
    extraModel = model;
    if (model->hierarchy) {
        if (model->hierarchy->player && game)
            AnimPlayerAddTime(model->hierarchy->player, game->frameTime);
        HAnimHierarchyUpdateMatrices(model->hierarchy);
    }
    // Done last, so the early returns above leave the placeholder drawn when no model takes its
    // place.
    ClearAtomicFlags(kRender, placeholder);
}
