// The framework's 3D object: one clump loaded from a model file, a table line
// or another model, with its place in the scene, its owner, an optional
// skeleton animation from a companion ".anm" file, texture scrolling, a water
// effect and appearance colours.
#pragma once

#include <cstdint>

#include "app/framework/objlist.h"
#include "engine/src/camera.h"
#include "engine/src/plcore/vector.h"

class GameBase;
struct AnimatedTextureOwnerRecord;
class Scene;
class Tokenizer;
struct Animation;
struct Atomic;
struct Clump;
struct Stream;
struct HAnimHierarchy;
struct Material;
struct World;

// Material colours replaced by key: count -1 colours every material with
// values[0]; 0 changes nothing; 1..127 test keys from the last down.
struct ColourKeyTable {
    RGBA* keys = nullptr;
    RGBA* values = nullptr;
    int8_t count = 0;
};

struct UVScrollRecord : ListedObject {
    UVScrollRecord(Atomic* a, float s) : atomic(a), speed(s) {}
    Atomic* atomic;
    float speed; // texture units per rendered frame and time-scale unit
};

struct TreeRecord : ListedObject {
    explicit TreeRecord(Clump* c) : clump(c) {}
    ~TreeRecord() override { clump = nullptr; }
    Clump* clump;
};

class ModelObject : public ListedObject {
public:
    enum Kind : int32_t { kBlock = 1, kShop = 2, kUnit = 4, kObject = 8, kPerson = 16 };

    // A clone: deep copies the geometry, shallow shares it.
    ModelObject(const ModelObject* source, int32_t deep);
    // A prototype from the first field of a table line; with nameOnly only
    // the name is kept.
    ModelObject(GameBase* owner, Tokenizer* csvCursor, int32_t nameOnly);
    // A model from its file.
    ModelObject(GameBase* owner, const char* file, const char* texturePath = nullptr,
                World* world = nullptr, Vector3* position = nullptr, int32_t skipAnm = 0);
    ~ModelObject() override;
    ModelObject(const ModelObject&) = delete;
    ModelObject& operator=(const ModelObject&) = delete;

    virtual void Update();
    // combine: 0 replace, 1 pre, 2 post.
    virtual void Translate(const Vector3* offset, int32_t combine);
    virtual void Rotate(const Vector3* axis, float degrees, int32_t combine);
    virtual void AddToWorld();
    virtual void RemoveFromWorld();
    // The live position row of the clump's root frame.
    virtual Vector3* GetPosition();
    virtual void Init();
    virtual void Destroy();
    virtual void Load(const ModelObject* source, Tokenizer* csvCursor, const char* file,
                      const char* texturePath, int32_t flag, GameBase* owner, World* world,
                      Vector3* position, int32_t skipAnm);

    // Returns 1 when the file was read through, 0 when it cannot be opened.
    int32_t LoadClump(const char* file, const char* texturePath, int32_t keepName);
    // As LoadClump, reading the clump from `stream` (left open) named as `file`.
    int32_t LoadClumpFromStream(Stream* stream, const char* file, int32_t keepName);
    void LoadCompanionAnimation();
    void RegisterAsClumpOwner(void* object);

    // Skeleton, conventions and lookups of the clump's atomics.
    HAnimHierarchy* FindHierarchy(void* unused = nullptr);
    static Clump* AnimateClumpCallback(Clump* clump, void* data);
    void ForwardUserDataNames();
    Atomic* FindAtomicByName(const char* name, Clump* clump = nullptr);
    Atomic* FindAtomicByNamePart(const char* name);
    void RemoveAtomicsByName(const char* name);
    Atomic* GetFirstAtomic(Clump* clump = nullptr);
    Atomic* GetLastAtomic(Clump* clump = nullptr);
    void SetAtomicFlags(int8_t flags, Atomic* atomic = nullptr);
    void ClearAtomicFlags(int8_t flags, Atomic* atomic = nullptr);
    void ApplyColourKeys(const ColourKeyTable* table, Clump* clump = nullptr);
    Material* FindMaterialByTexture(const char* name, Atomic* atomic, int32_t exact);
    void ReloadTextures(int32_t high);
    float GetAgeYears() const;

    Scene* OwnerScene() const;
    // Set while a table prototype loads: it never makes a water effect.
    bool SuppressingWater() const { return suppressWater; }

    int32_t kind = 0;
    int32_t animationsShared = 0;
    int32_t animationEnabled = 1;
    int32_t word0 = 0;
    World* world = nullptr;
    int32_t word1 = 0;
    Vector3 position{};
    ObjectList* uvScrollRecords = nullptr;
    ObjectList* outstandingResearch = nullptr;
    ObjectList* requiredResearch = nullptr;
    ObjectList* animatedTextures = nullptr;
    int32_t words[3] = {};
    int32_t inWorld = 0;
    int32_t words2[2] = {};
    int16_t creationMonth = 0, creationYear = 0;
    Clump* clump = nullptr;
    GameBase* owner = nullptr;
    char* name = nullptr;
    const char16_t* displayName = nullptr;
    float rotation[3] = {};
    ColourKeyTable colourKeys;
    void* waterEffect = nullptr;
    HAnimHierarchy* hierarchy = nullptr;
    Animation* currentAnimation = nullptr;

protected:
    // Attaches the skeleton to every atomic, sets the current animation on
    // the player and binds the frames.
    void StartAnimation();

private:
    bool NameHas(const char* part) const;
    // Gives textures their rasters from before the animation; finds the
    // model's registry record.
    void RestoreAnimatedRasters(AnimatedTextureOwnerRecord** record);
    void FreeColourKeys();

    // Where AddToWorld put the clump, so RemoveFromWorld undoes just that.
    TreeRecord* treeRecord = nullptr;
    bool suppressWater = false;
};

// Adds the record speed x the owner's time scale to every v of the atomic.
void ScrollTextureV(Atomic* atomic, const ModelObject* model, float speed);
// The frame's user-data name: element 0 of a first string array, "" with no
// arrays, null when the first array holds no strings.
const char* FrameUserDataName(const Atomic* atomic);
// For a material whose texture name holds "ANIM": an animated texture from
// "<model folder>/ani/<texture name less its last two characters>", sharing
// the frames of a registered model's animation of that name when there is one.
void RegisterAnimatedTexture(Material* material, ModelObject* model);
// The "ANIM", "UV" and "water" conventions of one atomic.
void ApplyAtomicNameConventions(Atomic* atomic, ModelObject* model);
