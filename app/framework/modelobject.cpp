/*
 * Loads, animates, places and tears down one 3D model. The constructors reset the fields and pass
 * into a single loader, which clones another model, takes a prototype from a table line or reads a
 * model file. Skeleton playback and texture scrolling are set up during loading and then advanced
 * either by the per-frame update or by a visibility callback that finds the model through the
 * clump's owner slot. Teardown works through the clump's materials and its world, so it does that
 * work before it destroys the clump.
 */
#include "app/framework/modelobject.h"

#include <cstring>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/scene.h"
#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "app/framework/translucency.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/textur.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/worldobj.h"

namespace {

AnimPlayer* KeepLooping(AnimPlayer* player, void*) { return player; }

Atomic* AttachHierarchyToAtomic(Atomic* atomic, void* hierarchy) {
    SkinAtomicSetHierarchy(atomic, static_cast<HAnimHierarchy*>(hierarchy));
    return atomic;
}

// Walks the frames depth first and stops at the first hierarchy. `data` points to the result slot,
// which must start out null, because a filled slot ends the search at once. Returning null also
// tells the walk over the siblings to stop.
Frame* SearchHierarchy(Frame* frame, void* data) {
    auto* found = static_cast<HAnimHierarchy**>(data);
    if (*found) return nullptr;
    if ((*found = HAnimFrameGetHierarchy(frame)) != nullptr) return nullptr;
    FrameForAllChildren(frame, SearchHierarchy, data);
    return *found ? nullptr : frame;
}

Atomic* ConventionsOf(Atomic* atomic, void* model) {
    ApplyAtomicNameConventions(atomic, static_cast<ModelObject*>(model));
    return atomic;
}

} // namespace

const char* FrameUserDataName(const Atomic* atomic) {
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    if (!frame || UserDataFrameCountArrays(frame) == 0) return "";
    for (int32_t i = 0;; ++i) {
        UserDataArray* array = UserDataFrameGetArray(frame, i);
        if (!array) return "";
        // Arrays without data are passed over, so the first array that holds data decides the
        // result.
        if (!array->data) continue;
        if (UserDataArrayGetFormat(array) != USERDATA_STRING) return nullptr;
        return reinterpret_cast<const char*>(UserDataArrayGetElement(array, 0));
    }
}

// Virtual calls made in a constructor resolve to this class, so an Init or Load overridden in a
// derived class does not run from here.
ModelObject::ModelObject(const ModelObject* source, int32_t deep) {
    Init();
    Load(source, nullptr, nullptr, nullptr, deep, nullptr, nullptr, nullptr, 0);
}

ModelObject::ModelObject(GameBase* owner_, Tokenizer* csvCursor, int32_t nameOnly) {
    Init();
    Load(nullptr, csvCursor, nullptr, nullptr, nameOnly, owner_, nullptr, nullptr, 0);
}

ModelObject::ModelObject(GameBase* owner_, const char* file, const char* texturePath, World* world_,
                         Vector3* position_, int32_t skipAnm) {
    Init();
    Load(nullptr, nullptr, file, texturePath, 0, owner_, world_, position_, skipAnm);
}

ModelObject::~ModelObject() { ModelObject::Destroy(); }

// Overwrites the list pointers with new lists without freeing old ones, so call it on a fresh
// object or after Destroy.
void ModelObject::Init() {
    kind = 0;
    animationsShared = 0;
    animationEnabled = 1;
    word0 = word1 = 0;
    world = nullptr;
    position = {};
    uvScrollRecords = new ObjectList;
    outstandingResearch = requiredResearch = nullptr;
    animatedTextures = new ObjectList;
    inWorld = 0;
    words2[0] = words2[1] = 0;
    creationMonth = creationYear = 0;
    clump = nullptr;
    owner = nullptr;
    name = nullptr;
    displayName = nullptr;
    rotation[0] = rotation[1] = rotation[2] = 0.0f;
    waterEffect = nullptr;
    hierarchy = nullptr;
    currentAnimation = nullptr;
}

Scene* ModelObject::OwnerScene() const { return owner ? owner->ModelScene() : nullptr; }

// A case-sensitive search in the whole stored name, folders included: "detail" also matches
// "details/trees/oak.dff". An unnamed model matches nothing.
bool ModelObject::NameHas(const char* part) const {
    return name && std::strstr(name, part) != nullptr;
}

// The first source given wins: `source`, then `csvCursor`, then `file`. `flag` changes meaning
// with it: a deep copy for a clone, name only for a table line, and unused for a file.
void ModelObject::Load(const ModelObject* source, Tokenizer* csvCursor, const char* file,
                       const char* texturePath, int32_t flag, GameBase* owner_, World* world_,
                       Vector3* position_, int32_t skipAnm) {
    // A clone does not go through the atomic name conventions here, so this path adds no scroll
    // records or animated textures to its lists. It also starts outside the world until AddToWorld
    // is called.
    if (source) {
        owner = source->owner;
        world = source->world;
        AssignOwnedString(&name, source->name);
        if (source->clump) {
            clump = flag ? CloneClumpViaStream(source->clump) : ClumpClone(source->clump);
            for (int i = 0; i < 3; ++i) rotation[i] = source->rotation[i];
            position = source->position;
            // Names containing "tree" skip this preparation; both name patterns that AddToWorld
            // sends to the scene's tree list contain that word.
            if (clump && !NameHas("tree")) TranslucencySorter::PrepareClump(clump);
        }
        if (source->hierarchy && clump) {
            // The skeleton must be looked up in the clone's own clump. The source's pointer would
            // tie this model to the other clump's frames.
            hierarchy = FindHierarchy();
            if (hierarchy) {
                RegisterAsClumpOwner(this);
                ClumpSetVisibilityCallback(clump, AnimateClumpCallback);
                // Destroy leaves a shared animation alone, so the model that loaded it must
                // outlive the playback of this clone.
                currentAnimation = source->currentAnimation;
                // The animation stays the source's.
                animationsShared = 1;
                StartAnimation();
            }
        }
        return;
    }
    if (csvCursor) {
        owner = owner_;
        Scene* scene = OwnerScene();
        world = scene ? scene->world : nullptr;
        char field[256];
        csvCursor->NextToken(field, sizeof field, ',');
        // A name-only prototype has no clump, so Update, AddToWorld and RemoveFromWorld do nothing
        // on it.
        if (flag) {
            AssignOwnedString(&name, field);
            return;
        }
        LoadClump(field, nullptr, 0);
        if (clump && !NameHas("tree")) TranslucencySorter::PrepareClump(clump);
        // A prototype never makes a water effect.
        suppressWater = true;
        LoadCompanionAnimation();
        suppressWater = false;
        return;
    }
    owner = owner_;
    // A world passed in takes precedence over the one of the owner's scene.
    if (world_) {
        world = world_;
    } else {
        Scene* scene = OwnerScene();
        world = scene ? scene->world : nullptr;
    }
    if (file) {
        LoadClump(file, texturePath, 0);
        if (clump && !NameHas("tree")) TranslucencySorter::PrepareClump(clump);
        if (!skipAnm) LoadCompanionAnimation();
    }
    if (position_) {
        position = *position_;
        // Combine mode 0 replaces the frame's translation, so the model ends up exactly at the
        // given position. Without a clump only the field is set.
        Translate(position_, 0);
    }
}

int32_t ModelObject::LoadClump(const char* file, const char* texturePath, int32_t keepName) {
    if (!file) return 0;
    // The image path has to be set before the read, because the clump's textures are looked up
    // while it is being read.
    if (texturePath) ImageSetPath(texturePath);
    else SetTexturePathFromModel(file);
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, file);
    if (!stream) return 0;
    LoadClumpFromStream(stream, file, keepName);
    // A result of 1 does not mean that a clump was read: the inner result is ignored, which is why
    // Load tests `clump` afterwards.
    return StreamClose(stream, nullptr) ? 1 : 0;
}

int32_t ModelObject::LoadClumpFromStream(Stream* stream, const char* file, int32_t keepName) {
    if (!stream || !file) return 0;
    // The old clump is given up only once a clump chunk has been found, so a stream without one
    // leaves the current model as it was.
    if (StreamFindChunk(stream, CHUNK_CLUMP, nullptr, nullptr)) {
        if (clump) {
            // Leaving the world and the sorter comes before the destruction, as both calls need
            // the live clump. The hierarchy pointer is dropped too, because it was found in that
            // clump's frames.
            RemoveFromWorld();
            TranslucencySorter::ReleaseClump(clump);
            ClumpDestroy(clump);
            clump = nullptr;
            hierarchy = nullptr;
        }
        clump = ClumpStreamRead(stream);
        if (clump) {
            if (!keepName) AssignOwnedString(&name, file);
            // With no owner set, AnimateClumpCallback returns early for this clump until
            // RegisterAsClumpOwner is called.
            SetClumpOwner(clump, nullptr);
        }
    }
    return 1;
}

// Needs both a clump and a hierarchy; callers check them first. A missing player or animation is
// tolerated, for instance when the animation file could not be read, and the atomics and frames
// are still connected.
void ModelObject::StartAnimation() {
    ClumpForAllAtomics(clump, AttachHierarchyToAtomic, hierarchy);
    hierarchy->flags |= HANIM_UPDATE_MODELLING | HANIM_UPDATE_WORLD;
    if (currentAnimation && hierarchy->player)
        AnimPlayerSetAnimation(hierarchy->player, currentAnimation);
    HAnimHierarchyBindFrames(hierarchy);
    if (hierarchy->player) AnimPlayerSetLoopCallback(hierarchy->player, KeepLooping, nullptr);
}

void ModelObject::LoadCompanionAnimation() {
    if (!clump) return;
    // The conventions run first because they may fill uvScrollRecords, which the next test reads.
    // This happens whether or not an animation file exists.
    ClumpForAllAtomics(clump, ConventionsOf, this);
    if (uvScrollRecords && uvScrollRecords->count > 0) {
        // The callback finds the model through the clump's owner.
        RegisterAsClumpOwner(this);
        ClumpSetVisibilityCallback(clump, AnimateClumpCallback);
    }
    if (!name) return;
    std::string companion = name;
    // Everything from the last dot on is replaced: "models/fan.dff" gives "models/fan.anm". A name
    // without a dot just gets the ending added.
    const size_t dot = companion.find_last_of('.');
    if (dot != std::string::npos) companion.resize(dot);
    companion += ".anm";
    if (!FileExistsA(companion.c_str())) return;
    // The skeleton is looked up before the file is read, so a model without one never loads an
    // animation it could not play.
    hierarchy = FindHierarchy();
    if (!hierarchy) return;
    currentAnimation = AnimationRead(companion.c_str());
    StartAnimation();
}

void ModelObject::RegisterAsClumpOwner(void* object) { SetClumpOwner(clump, object); }

// Advances the player by frame time multiplied by the owner's time scale: 0.02 at scale 2 adds
// 0.04. Models of kind kPerson are skipped here, while AnimateClumpCallback makes no such test.
void ModelObject::Update() {
    if (!animationEnabled || !hierarchy || kind == kPerson || !clump || !owner) return;
    if (hierarchy->player)
        AnimPlayerAddTime(hierarchy->player, owner->ModelTimeScale() * owner->frameTime);
    HAnimHierarchyUpdateMatrices(hierarchy);
}

// Moves only the clump's frame. The `position` field keeps its old value, so read GetPosition for
// where the model is now.
void ModelObject::Translate(const Vector3* offset, int32_t combine) {
    if (clump && ClumpGetFrame(clump)) FrameTranslate(ClumpGetFrame(clump), offset, combine);
}

void ModelObject::Rotate(const Vector3* axis, float degrees, int32_t combine) {
    // Keeps a running angle in degrees, whichever axis is passed: replacing with 90 and then
    // combining 30 gives 120. It is not wrapped at 360.
    rotation[1] = combine == 0 ? degrees : rotation[1] + degrees;
    if (clump && ClumpGetFrame(clump)) FrameRotate(ClumpGetFrame(clump), axis, degrees, combine);
}

// Call it only when a clump with a frame is loaded; neither is tested here.
Vector3* ModelObject::GetPosition() { return &FrameGetMatrix(ClumpGetFrame(clump))->position; }

// A model goes either to the scene's tree list or into the world, and a second call while it is in
// one of them does nothing.
void ModelObject::AddToWorld() {
    if (!clump || treeRecord || inWorld) return;
    // Details count as switched on when there is no owner or no settings.
    const bool details = !owner || !owner->settings || owner->settings->details;
    // With details off, "details/trees/oak.dff" fails this test and is then dropped by the
    // "detail" test below. A path containing "trees/tree" goes to the tree list whatever the
    // setting.
    if (NameHas("trees/tree") || (NameHas("details/trees") && details)) {
        Scene* scene = OwnerScene();
        if (!scene || !scene->treeList) return;
        treeRecord = new TreeRecord(clump);
        scene->treeList->Insert(treeRecord);
        return;
    }
    if ((NameHas("detail") || NameHas("vehicle")) && !details) return;
    // inWorld is set only when this call did the adding. A clump that already had a world keeps
    // the flag at 0, and RemoveFromWorld then leaves it there.
    if (!ClumpGetWorld(clump) && world && WorldAddClump(world, clump)) inWorld = 1;
}

void ModelObject::RemoveFromWorld() {
    if (!clump) return;
    if (treeRecord) {
        if (ObjectList* list = treeRecord->List()) list->Remove(treeRecord);
        delete treeRecord;
        treeRecord = nullptr;
    }
    if (inWorld) {
        // Asks the clump for its present world instead of using the `world` field, which can be
        // changed after the clump was added.
        if (World* in = ClumpGetWorld(clump)) WorldRemoveClump(in, clump);
        inWorld = 0;
    }
}

void ModelObject::Destroy() {
    AnimatedTextureOwnerRecord* record = nullptr;
    if (clump) {
        // Comes first because it needs the clump's materials and the animated texture list, both
        // of which are gone further down. It also hands back the registry record to delete.
        RestoreAnimatedRasters(&record);
        RemoveFromWorld();
        // Only an animation this model loaded itself is destroyed; a clone's belongs to another
        // model.
        if (currentAnimation && !animationsShared) AnimationDestroy(currentAnimation);
        currentAnimation = nullptr;
        TranslucencySorter::ReleaseClump(clump);
        if (ClumpDestroy(clump)) clump = nullptr;
        hierarchy = nullptr;
    }
    if (animatedTextures) {
        DeleteObjectList(animatedTextures);
        // The lists are nulled once deleted, so the destructor passes over them after an explicit
        // Destroy.
        animatedTextures = nullptr;
    }
    if (record) {
        if (ObjectList* registry = record->List()) registry->Remove(record);
        delete record;
    }
    if (waterEffect) {
        if (Scene* scene = OwnerScene()) scene->RemoveWaterEffect(waterEffect);
        waterEffect = nullptr;
    }
    FreeOwnedString(&name);
    if (outstandingResearch) DeleteObjectList(outstandingResearch);
    if (requiredResearch) DeleteObjectList(requiredResearch);
    outstandingResearch = requiredResearch = nullptr;
    if (uvScrollRecords) DeleteObjectList(uvScrollRecords);
    uvScrollRecords = nullptr;
    FreeColourKeys();
}

void ModelObject::RestoreAnimatedRasters(AnimatedTextureOwnerRecord** record) {
    ListedObject* first = animatedTextures ? animatedTextures->head : nullptr;
    // The first entry decides for the whole model: if it is shared, no raster is put back and
    // `record` stays null.
    if (!first || static_cast<AnimatedTexture*>(first)->shared) return;
    ObjectList* registry = owner ? owner->AnimatedTextureRegistry() : nullptr;
    for (ListedObject* r = registry ? registry->head : nullptr; r && !*record; r = r->next)
        if (static_cast<AnimatedTextureOwnerRecord*>(r)->model == this)
            *record = static_cast<AnimatedTextureOwnerRecord*>(r);
    for (ListedObject* n = first; n; n = n->next) {
        auto* animation = static_cast<AnimatedTexture*>(n);
        if (animation->shared || !animation->texture) continue;
        // Textures are matched by exact name across all materials of the clump, so several
        // materials showing the same texture each get the initial raster back.
        ClumpForAllAtomics(
            clump,
            [](Atomic* atomic, void* data) -> Atomic* {
                auto* a = static_cast<AnimatedTexture*>(data);
                Geometry* geometry = AtomicGetGeometry(atomic);
                for (int32_t i = 0; geometry && i < geometry->materials.count; ++i) {
                    Texture* t = geometry->materials.materials[i]->texture;
                    if (t && std::strcmp(t->name, a->texture->name) == 0)
                        TextureSetRaster(t, a->initialRaster);
                }
                return atomic;
            },
            animation);
    }
}

HAnimHierarchy* ModelObject::FindHierarchy(void*) {
    Frame* root = clump ? ClumpGetFrame(clump) : nullptr;
    if (!root) return nullptr;
    HAnimHierarchy* found = nullptr;
    SearchHierarchy(root, &found);
    return found;
}

// Each path returns the clump, so the callback is used to animate and never to hide. A paused
// owner freezes both the skeleton and the scrolling.
Clump* ModelObject::AnimateClumpCallback(Clump* clump, void*) {
    auto* model = static_cast<ModelObject*>(GetClumpOwner(clump));
    if (!model || !model->owner || model->owner->AnimationPaused()) return clump;
    const float scale = model->owner->ModelTimeScale();
    if (model->hierarchy) {
        if (model->hierarchy->player)
            AnimPlayerAddTime(model->hierarchy->player, scale * model->owner->frameTime);
        HAnimHierarchyUpdateMatrices(model->hierarchy);
    }
    if (model->uvScrollRecords) {
        for (ListedObject* n = model->uvScrollRecords->head; n; n = n->next) {
            auto* record = static_cast<UVScrollRecord*>(n);
            // The speed goes in unscaled; ScrollTextureV receives the model so that it can apply
            // the owner's time scale itself.
            ScrollTextureV(record->atomic, model, record->speed);
        }
    }
    return clump;
}
