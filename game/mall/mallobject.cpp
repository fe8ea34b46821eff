/*
 * Builds placed objects from model files or from a prototype, works out which map cells they
 * cover, and frees what they own. Much of the behaviour is chosen by parts of the file name, such
 * as "shaft", "entran" or "spec". BuildCells turns the model into a footprint: ClassifyAtomics
 * reads cell flags and materials from the named atomics, and many of those atomics are then
 * removed from the model. Materials are shared between objects through the game's texture lists.
 * The cells keep unturned wall bits, which are turned by the object's angle when they are asked
 * for.
 */
#include "game/mall/mallobject.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/particles.h"
#include "app/framework/translucency.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/src/textur.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "game/mall/services.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"

namespace {

constexpr int8_t kRender = 4;
constexpr Vector3 kUp{0, 1, 0};

// Frames from the atomic's frame up to and including the root.
int32_t FrameDepth(const Atomic* atomic) {
    // An atomic on the root frame has depth 1 and one on a child of the root has depth 2, which is
    // why cell numbers are worked out from depth - 2.
    int32_t depth = 0;
    for (Frame* f = AtomicGetFrame(atomic); f; f = FrameGetParent(f)) ++depth;
    return depth;
}

// The atomic's offset from the model's root frame.
Vector3 OffsetFromRoot(const Atomic* atomic) {
    Vector3 at{};
    // Only the frames' positions are added up, without their rotations, and the root's own
    // position is left out.
    for (Frame* f = AtomicGetFrame(atomic); f && FrameGetParent(f); f = FrameGetParent(f)) {
        const Vector3& p = FrameGetMatrix(f)->position;
        at.x += p.x;
        at.y += p.y;
        at.z += p.z;
    }
    return at;
}

// Where a model loaded after the level's start keeps a texture no list
// holds; null while the lists still take entries.
ObjectList** Unlisted(VornGame* game) {
    return game->textureListsClosed ? &game->unlistedTextures : nullptr;
}

bool NameContains(const Atomic* atomic, const char* role) {
    const char* own = FrameUserDataName(atomic);
    return own && std::strstr(own, role) != nullptr;
}

template <typename Visit>
void ForEachAtomic(Clump* clump, Visit visit) {
    if (!clump) return;
    ClumpForAllAtomics(
        clump,
        [](Atomic* atomic, void* data) -> Atomic* {
            (*static_cast<Visit*>(data))(atomic);
            // Returning null would end the walk over the clump's atomics early.
            return atomic;
        },
        &visit);
}

} // namespace

bool IsAtriumFile(const char* file) {
    if (!file || !std::strstr(file, "spec")) return false;
    // "spec" may stand anywhere in the path, but "atrium" must be in the file name:
    // "spec/atrium1.dff" passes and "atrium/spec1.dff" does not.
    const char* slash = std::strrchr(file, '/');
    return std::strstr(slash ? slash + 1 : file, "atrium") != nullptr;
}

int32_t FrameUserDataNumber(const Atomic* atomic) {
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    if (!frame) return 0;
    // The first array that has data decides; later ones are not tried. Its second string is read
    // as a number, and a missing string or text without leading digits gives 0.
    for (int32_t i = 0;; ++i) {
        UserDataArray* array = UserDataFrameGetArray(frame, i);
        if (!array) return 0;
        if (!array->data) continue;
        if (UserDataArrayGetFormat(array) != USERDATA_STRING || array->elementCount < 2) return 0;
        const char* text = reinterpret_cast<const char*>(UserDataArrayGetElement(array, 1));
        return text ? std::atoi(text) : 0;
    }
}

// Returns one shared material per texture name, so objects with the same texture end up with the
// same pointer. When unlisted is given, list is searched but not extended: a new entry goes into
// *unlisted, and current stays as it was.
Material* JoinTextureList(ObjectList*& list, TextureRecord*& current, const Material* material,
                          ObjectList** unlisted) {
    if (!material) return nullptr;
    if (!list) list = new ObjectList;
    const char* name = MaterialTextureName(material);
    auto find = [name](const ObjectList* in) -> Material* {
        for (ListedObject* o = in ? in->head : nullptr; o; o = o->next) {
            auto* entry = static_cast<TextureRecord*>(o);
            if (std::strcmp(MaterialTextureName(entry->material), name) == 0)
                return entry->material;
        }
        return nullptr;
    };
    if (Material* listed = find(list)) return listed;
    if (unlisted) {
        if (Material* kept = find(*unlisted)) return kept;
        if (!*unlisted) *unlisted = new ObjectList;
    }
    auto* entry = new TextureRecord;
    // The list keeps a clone, so its entry does not depend on the model the material was found in.
    entry->material = MaterialClone(material);
    (unlisted ? *unlisted : list)->Insert(entry);
    if (!unlisted) current = entry;
    return entry->material;
}

MallObject::MallObject(VornGame* game_, Tokenizer* fields, int32_t nameOnly)
    : MallBlock(game_, fields, nameOnly) {
    kind = kObject;
    ApplyKindRules();
}

MallObject::MallObject(VornGame* game_, const char* file, const char* texturePath, World* world_,
                       Vector3* position_, int32_t skipAnm)
    : MallBlock(game_, file, texturePath, world_, position_, skipAnm) {
    kind = kObject;
    ApplyKindRules();
}

// Loads the prototype's file again instead of sharing its model, then copies placement data over
// it. The effect, animations, extra model, appeal, upper cells and triggers are not copied, so the
// two destructors do not free the same things.
MallObject::MallObject(const MallObject* prototype)
    : MallBlock(prototype ? prototype->game : nullptr, prototype ? prototype->name : nullptr) {
    kind = kObject;
    if (!prototype) return;
    defaultCells = prototype->defaultCells;
    creationMonth = prototype->creationMonth;
    creationYear = prototype->creationYear;
    noFootprint = prototype->noFootprint;
    cell.cellKind = prototype->cell.cellKind;
    cell.index = prototype->cell.index;
    cell.flags = prototype->cell.flags;
    cell.damageKind = prototype->cell.damageKind;
    width = prototype->width;
    depth = prototype->depth;
    kind = prototype->kind;
    doorBlock = prototype->doorBlock;
    exitBlock = prototype->exitBlock;
    for (int i = 0; i < 3; ++i) {
        originOffset[i] = prototype->originOffset[i];
        rotation[i] = prototype->rotation[i];
    }
    position = prototype->position;
    floorMaterial = prototype->floorMaterial;
    wallMaterials[0] = prototype->wallMaterials[0];
    // A prototype read by file name only has no cells yet: BuildCells makes them.
    if (prototype->cells) {
        // Relies on width and depth having been copied above, as they give the size of the
        // prototype's array.
        const size_t count = static_cast<size_t>(width) * depth;
        cells = new BlockCell[count]{};
        for (size_t i = 0; i < count; ++i) {
            cells[i] = prototype->cells[i];
            cells[i].debris = nullptr; // debris stays the map block's
        }
    }
    // Copying rotation sets only the numbers; the newly loaded model still has to be turned to
    // match them.
    Rotate(&kUp, rotation[1], 0);
    ApplyKindRules();
    if (IsSpecialRoom() && prototype->displayName) {
        // displayName is a plain pointer, so the text is copied into this object and stays valid
        // after the prototype is gone.
        displayNameCopy = prototype->displayName;
        displayName = displayNameCopy.c_str();
    }
}

MallObject::~MallObject() {
    if (game && game->mainPanel) game->mainPanel->ForgetPlacedObject(this);
    delete effect;
    effect = nullptr;
    if (game && game->placement) game->placement->ReleaseTargeting(this);
    if (openAnimation) AnimationDestroy(openAnimation);
    openAnimation = nullptr;
    if (closeAnimation) AnimationDestroy(closeAnimation);
    closeAnimation = nullptr;
    delete extraModel;
    extraModel = nullptr;
    delete[] appeal;
    appeal = nullptr;
    // The atrium is reported before the cells are deleted, so RemoveAtrium still receives an
    // object with its footprint.
    if (cell.cellKind == cover::kAtrium && game && game->placement)
        game->placement->RemoveAtrium(this);
    delete[] cells;
    cells = nullptr;
    delete[] upperCells;
    upperCells = nullptr;
    // Frees the array of pointers, not what the entries point to.
    delete[] triggers;
    triggers = nullptr;
}

bool MallObject::NameHas(const char* part) const { return name && std::strstr(name, part); }

bool MallObject::IsEntrance() const { return NameHas("entran"); }
bool MallObject::IsShaft() const { return NameHas("shaft"); }
bool MallObject::IsStairs() const { return !IsShaft() && NameHas("stairs"); }
bool MallObject::IsSpecialRoom() const { return NameHas("spec"); }
bool MallObject::IsDebrisOrDamage() const { return NameHas("debris") || NameHas("damage"); }

int32_t MallObject::Angle() const { return static_cast<int32_t>(rotation[1]); }

int32_t MallObject::DoorAngle(int32_t rowLength) const {
    if (!IsEntrance() || exitBlock < 0 || doorBlock < 0) return Angle();
    // Neighbouring cells differ by 1 along a row and by rowLength across rows. With rows of 50 and
    // the exit at 120, a door at 119 gives 0, at 121 gives 180, at 170 gives 90, and at 70 gives
    // 270.
    const int32_t toDoor = doorBlock - exitBlock;
    return toDoor == -1 ? 0 : toDoor == 1 ? 180 : toDoor == rowLength ? 90 : 270;
}

int32_t MallObject::FootprintKind() const {
    if (kind == kShop) return cover::kShop;
    if (kind == kUnit) return cover::kUnit;
    // The order of the tests decides when a name matches several. This one does not exclude shafts
    // as IsStairs does, so a shaft with "stairs" in its path is of the stairs kind here.
    if (NameHas("stairs")) return cover::kStairs;
    if (NameHas("entran")) return cover::kEntrance;
    if (NameHas("spec"))
        return cell.cellKind == cover::kAtrium ? cover::kAtrium : cover::kSpecialRoom;
    if (NameHas("EX_")) return cover::kWalkThrough;
    return cover::kObject;
}

void MallObject::ApplyKindRules() {
    // A size of 255 x 255 marks a model without a footprint. It becomes 1 x 1, so later code can
    // still count on one cell, and noFootprint keeps the fact.
    if (width == 255 && depth == 255) {
        width = depth = 1;
        noFootprint = 1;
        defaultCells = 0;
    }
    if (IsAtriumFile(name)) cell.cellKind = cover::kAtrium;
    if (IsShaft()) SetUpDoorAnimations();
}

void MallObject::ClassifyAtomics() {
    const int32_t count = static_cast<int32_t>(width) * depth;
    // A skeleton adds a frame level above the floor and door atomics, so one more is taken off
    // their depth. Without one, depth 2 is cell 0 and depth 3 is cell 1.
    const int32_t skeleton = FindHierarchy() ? 1 : 0;
    const bool joinsFloors = !NameHas("/stairs/");
    ForEachAtomic(clump, [&](Atomic* atomic) {
        const char* role = FrameUserDataName(atomic);
        if (!role) return;
        const int32_t d = FrameDepth(atomic);
        const bool isFloor = std::strstr(role, "floor") != nullptr;
        if (isFloor || std::strstr(role, "door")) {
            defaultCells = 0;
            // Frames outside the footprint stand for no cell.
            const int32_t k = d - 2 - skeleton;
            if (k >= 0 && k < count) {
                cells[k].flags = isFloor ? block_bits::kFloor : FrameUserDataNumber(atomic);
                if (k == 0) {
                    const Vector3 at = OffsetFromRoot(atomic);
                    // A first cell at x 3, z -2 from the root gives offsets -3 and 2; its height
                    // is ignored.
                    originOffset[0] = -at.x;
                    originOffset[1] = 0.0f;
                    originOffset[2] = -at.z;
                }
            }
            Material* floor = joinsFloors ? FindMaterialByTexture("fl_", nullptr, 0) : nullptr;
            if (floor && game)
                floorMaterial = JoinTextureList(game->floorTextures, game->currentFloorTexture,
                                                floor, Unlisted(game));
        } else if (std::strstr(role, "ceiling")) {
            const int32_t k = d - 2;
            if (upperCells && k >= 0 && k < count)
                upperCells[k].flags = FrameUserDataNumber(atomic);
        } else if (std::strstr(role, "wall")) {
            // The wall texture is looked for on this atomic first, then without tying the search
            // to an atomic.
            Material* wall = FindMaterialByTexture("wl_", atomic, 0);
            if (!wall) wall = FindMaterialByTexture("wl_", nullptr, 0);
            if (wall && game)
                wallMaterials[0] = JoinTextureList(game->wallTextures, game->currentWallTexture,
                                                   wall, Unlisted(game));
        }
    });
}

void MallObject::BuildCells() {
    const int32_t count = static_cast<int32_t>(width) * depth;
    if (!cells) {
        cells = new BlockCell[count]{};
        for (int32_t i = 0; i < count; ++i) cells[i].flags = 0;
    }
    // upperCells must exist before ClassifyAtomics runs, which fills ceiling flags only if the
    // array is there.
    if (clump && FindAtomicByName("ceiling") && !upperCells) upperCells = new BlockCell[count]{};
    // Has to come before the removals below, because it reads the floor, wall and ceiling atomics
    // that they take out.
    if (!IsShaft()) ClassifyAtomics();
    if (clump) {
        if (!NameHas("land") && !IsShaft()) RemoveAtomicsByName("floor");
        RemoveAtomicsByName("wall");
        if (upperCells) RemoveAtomicsByName("ceiling");
        int32_t found = 0;
        VornGame* owner_ = game;
        ForEachAtomic(clump, [&](Atomic* atomic) {
            if (NameContains(atomic, "trigger")) {
                // Trigger atomics stay in the model but are no longer drawn; each gets one null
                // slot in triggers.
                ++found;
                ClearAtomicFlags(kRender, atomic);
            } else if (owner_ && NameContains(atomic, "advert")) {
                owner_->OnUserDataName("advert", atomic);
            }
        });
        triggerCount = static_cast<uint8_t>(found);
        delete[] triggers;
        triggers = found ? new void* [found] {} : nullptr;
    }
    if (count == 1 && !IsShaft() && cells[0].flags == -1) cells[0].flags = block_bits::kFloor;
    if (IsShaft() && count > 0) cells[0].flags = block_bits::kFloor;
    doorBlock = exitBlock = -1;
    // Comes last so that it overrides a floor flag set for the first cell above.
    if (noFootprint && count > 0) cells[0].flags = block_bits::kWalls;
}

void MallObject::DropClump() {
    if (!clump) return;
    // The clump leaves the world, its own animation and the translucency sorter before it is
    // destroyed, so none of them is left holding it. A shared animation is only let go, not
    // destroyed.
    RemoveFromWorld();
    if (currentAnimation && !animationsShared) AnimationDestroy(currentAnimation);
    currentAnimation = nullptr;
    TranslucencySorter::ReleaseClump(clump);
    ClumpDestroy(clump);
    clump = nullptr;
    hierarchy = nullptr;
}

void MallObject::Rotate90(int32_t clockwise) {
    if (IsEntrance()) return;
    // Keeps the angle from 0 to 359: 270 plus 90 wraps to 0, and 0 minus 90 to 270. Only the
    // number changes here; the model itself is not turned.
    int32_t angle = Angle() + (clockwise ? 90 : -90);
    if (angle >= 360) angle -= 360;
    if (angle < 0) angle += 360;
    rotation[1] = static_cast<float>(angle);
}

int32_t MallObject::CellWallsAt(const MallBlock* mapBlock) const {
    if (!cells || !mapBlock) return -1;
    const int32_t count = static_cast<int32_t>(width) * depth;
    for (int32_t i = 0; i < count; ++i) {
        // Finds the cell that lies on the given map block and turns its wall bits by the object's
        // angle. The result is -1 when no cell is linked to that block.
        if (cells[i].link == mapBlock) return TurnWallBits(cells[i].flags, Angle());
    }
    return -1;
}

void MallObject::SetContentsLevel(int32_t level, int8_t flags) {
    ForEachAtomic(clump, [&](Atomic* atomic) {
        if (!NameContains(atomic, "contents")) return;
        // Level 2 switches the flags on for contents numbered up to 2 and off for 3 and above.
        // Contents without a number read as 0, so they are on from level 0.
        if (FrameUserDataNumber(atomic) <= level) SetAtomicFlags(flags, atomic);
        else ClearAtomicFlags(flags, atomic);
    });
}
