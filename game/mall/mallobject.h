// A piece standing on one or more blocks of a storey: entrances, shafts,
// stairs, special rooms, land, debris and damage pieces, and the base of shops
// and units. Prototypes come from the tables; a placed piece is a copy of one
// whose footprint is laid onto the storey grid.
#pragma once

#include <cstdint>
#include <string>

#include "game/mall/footprint.h"
#include "game/mall/mallblock.h"

struct AnimPlayer;
struct Animation;
class MallUnit;
class ParticleEffect;
class SpawnPoint;
class TextureRecord;

// Block kinds a footprint gives the blocks it covers.
namespace cover {
constexpr int32_t kObject = 1;
constexpr int32_t kAtrium = 2;
constexpr int32_t kEntrance = 4;
constexpr int32_t kStairs = 16;
constexpr int32_t kWalkThrough = 32;
constexpr int32_t kUnit = 64;
constexpr int32_t kShop = 128;
constexpr int32_t kSpecialRoom = 256;
} // namespace cover

// Size and origin overrides of a footprint operation.
struct FootprintSpan {
    int32_t index = 0;
    uint8_t width = 0;
    uint8_t depth = 0;
};

class MallObject : public MallBlock {
public:
    // A prototype from columns 1 to 5 of a table line; the table reader reads
    // the rest.
    MallObject(VornGame* game, Tokenizer* fields, int32_t nameOnly);
    // A piece from its model file (the lift car).
    MallObject(VornGame* game, const char* file, const char* texturePath, World* world,
               Vector3* position, int32_t skipAnm);
    // The placed copy of a prototype: the model is loaded anew.
    explicit MallObject(const MallObject* prototype);
    ~MallObject() override;

    // The footprint from the model's frames.
    void BuildCells();
    // Turns a quarter either way; entrances keep their angle.
    void Rotate90(int32_t clockwise);
    // The turned wall bits of the cell standing on the map block, -1 for none.
    int32_t CellWallsAt(const MallBlock* mapBlock) const;
    // Shows "contents" atomics up to the level: `flags` set where the
    // atomic's level is not above it, cleared elsewhere.
    void SetContentsLevel(int32_t level, int8_t flags);

    // Lays the footprint on a storey's grid (null: the storey in view, its
    // blocks, `cells`, the object's own index and size). A footprint any of
    // whose blocks lies off the grid is refused with nothing changed.
    bool ApplyFootprint(const FootprintSpan* span, int32_t paintFloor, BlockArray* blocks,
                        BlockCell* cellArray, MallFloor* storey);
    // Takes the footprint off: people heading for the blocks re-plan and the
    // walls the cells raised come down. `origin` -1 is the object's index.
    bool RemoveFootprint(int32_t origin, int32_t width, int32_t depth, BlockArray* blocks,
                         BlockCell* cellArray, MallFloor* storey = nullptr);
    // Empties the covered blocks back to ground.
    void ResetFootprintToGround();
    // Links the covered blocks to `link` (and the door and exit blocks).
    void LinkFootprint(int32_t clear, void* link, MallFloor* storey, int32_t noDoorLinks,
                       int32_t upperStorey);
    // The door (or exit) block the object would have at the origin, -1 for none.
    int32_t DoorBlockFor(int32_t wantExit, const FootprintSpan* span, BlockCell* cellArray,
                         int32_t origin);
    // The offset of the footprint's first corner from the object's block
    // index (the map's row length, by rotation).
    int32_t FootprintFirstCorner() const;
    // The index offset from the first corner to the opposite one.
    int32_t FootprintSpanOffset() const;
    // Moves the build cursor's index back for a unit whose slots are filled.
    static void AdjustCursorIndex(int32_t& index, const MallUnit* unit, int32_t rowLength);
    // Places this copy of `source` at the origin on the storey in view.
    bool Place(MallObject* source, int32_t origin);
    void ReplanVisitors(int32_t blockIndex, int32_t storeyNumber);
    // Paints the 3 x 3 blocks round the centre (null: the selected object's floor).
    void PaintSurround(int32_t centre, Material* material);
    // Reads the door animations of the model's number and sets the closing
    // one on the model's skeleton; each run plays one animation once.
    void SetUpDoorAnimations();
    // Loop callback: the other door animation next, the animation switched off.
    static AnimPlayer* OnDoorAnimationLoop(AnimPlayer* player, void* object);
    // Shows the model named by the first atomic whose name holds `part`
    // (from `folder`) in its place on storey `storey` (-1: in view), as
    // `extraModel`, and hides the placeholder.
    void AttachExtraModel(const char* part, const char* folder, int32_t storey);
    // Lays an entrance's paved paths, one per door block, from the spawn point
    // whose entry block is nearest: each a route kept in the spawn point's
    // list, its open tarmac blocks inside the grid's border paved. Only for
    // a null storey or the ground storey; nothing without a spawn point.
    void LayApproachPath(MallFloor* storey);
    // Takes this object's routes off the spawn point (their paving back to
    // ground) and lays the paths again, as the grid now stands: what an
    // arriving shopper blocked on such a route asks for. Only for a null
    // storey or the ground storey.
    void RebuildFloorPath(SpawnPoint* point, MallFloor* storey);
    // The same, as placement names it.
    void RelayApproachPath(SpawnPoint* point, MallFloor* storey) {
        RebuildFloorPath(point, storey);
    }
    // Takes this object's routes off every spawn point, their paving back to
    // ground.
    void RemoveApproachPaths();
    // Every frame (and a shop's monthly review with animate 0): the model's
    // animation when animate is set, the monthly chance of breaking, the
    // damage effect and its fire, the visits of a new month and year.
    void FrameUpdate(int32_t animate);
    // Breaks the object on storey `storey`: a sparks or flies effect, its
    // rating value taken from the mall.
    void StartDamage(uint8_t storey);
    // Sets it on fire, breaking it first.
    void StartFire(uint8_t storey);
    // Mends it: its rating value back, the effect gone, counted as new.
    void Repair();
    // Puts a fire out; the object stays damaged.
    void ExtinguishFire(uint8_t storey);
    // Draws the damage effect, when there is one.
    void RenderEffect();

    // Kinds by model name.
    bool IsEntrance() const;
    bool IsShaft() const;
    bool IsStairs() const; // stairs, not shafts
    bool IsSpecialRoom() const;
    bool IsDebrisOrDamage() const;
    // The block kind the footprint gives the blocks it covers.
    int32_t FootprintKind() const;
    // The y angle in whole degrees.
    int32_t Angle() const;
    // The side an entrance's door faces as an angle (0 south, 90 east, 180
    // north, 270 west), from its door and exit blocks on a grid of the given
    // row length. Other objects, and entrances without an exit, give
    // Angle().
    int32_t DoorAngle(int32_t rowLength) const;

    uint8_t triggerCount = 0;
    void** triggers = nullptr;
    ParticleEffect* effect = nullptr;
    void* liftCar = nullptr;
    Animation* openAnimation = nullptr;
    Animation* closeAnimation = nullptr;
    int32_t defaultCells = 1;
    int32_t sparkMonths = 0;
    ModelObject* extraModel = nullptr;
    uint16_t visitsTotal = 0;
    uint16_t visitsMonth = 0;
    uint16_t visitsYear = 0;
    uint8_t* appeal = nullptr; // 8 entries, owned
    BlockCell* cells = nullptr;
    BlockCell* upperCells = nullptr;
    float originOffset[3] = {};
    uint16_t price = 0;
    uint16_t ratingValue = 0;
    int32_t onFire = 0;
    int32_t doorBlock = -1;
    int32_t exitBlock = -1;
    int32_t noFootprint = 0;

private:
    struct Doors {
        int32_t door = -1;
        int32_t exit = -1;
    };
    bool NameHas(const char* part) const;
    void ApplyKindRules();
    void ClassifyAtomics();
    // The model's water effect goes to the position.
    void MoveWaterEffect(Vector3 at);
    // Destroys the clump; the object keeps its place on the grid.
    void DropClump();
    // Takes this object's routes off one spawn point, unpaving them.
    void ClearApproachPaths(SpawnPoint* point);
    // Whether a cell array holds `count` cells.
    bool CellsCover(const BlockCell* array, int32_t count) const;
    FootprintWalk WalkAt(const FootprintSpan& span, const MallFloor* storey) const;
    // The door rule for footprint row r whose first block has `flags`.
    bool DoorForRow(const FootprintWalk& walk, int32_t r, int32_t flags, int32_t kind,
                    Doors& doors) const;

    // A special room's own copy of its display name.
    std::u16string displayNameCopy;
};

// Whether a model file names an atrium: a special room whose file name
// (after the last '/') holds "atrium".
bool IsAtriumFile(const char* file);
// Joins a material to a texture list by texture name: the entry wearing that
// name, else a copy put at the head as the list's current entry. Returns the
// entry's material; creates a missing list. With `unlisted` the list is
// closed: without an entry of that name the copy goes to *unlisted (one per
// name, made when missing) and nothing becomes current.
Material* JoinTextureList(ObjectList*& list, TextureRecord*& current, const Material* material,
                          ObjectList** unlisted = nullptr);
// Element 1 of an atomic's frame name as a number, 0 without one.
int32_t FrameUserDataNumber(const Atomic* atomic);
