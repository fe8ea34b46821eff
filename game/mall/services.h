// What the game's update and render call in the mall's own later parts: the
// map with its storeys, shops and placed objects, the active scenario, the
// research tree, the free camera functions and the frame's end. The code that
// owns each part derives from its class and sets the game's pointer; while a
// pointer is null the game skips that call.
#pragma once

#include <cstdint>
#include <string>

#include "engine/src/plcore/vector.h"

class CharacterService;
class MallFloor;
class MallObject;
class ModelObject;
class Shop;

// The map of the level. The game treats a set pointer as "a map exists".
class MallMapService {
public:
    virtual ~MallMapService() = default;
    virtual void UpdateBuildCursor() = 0;
    virtual void PickUnderMouse() = 0;
    // Clears the map's selected-person field.
    virtual void ClearSelectedPerson() = 0;
    // When a range start block is set: clears the highlight from the start
    // block to the end block.
    virtual void ClearRangeHighlight() = 0;
    // The storey in view.
    virtual MallFloor* StoreyInView() = 0;
    // Its index, 0 for the ground storey.
    virtual int32_t ViewStoreyIndex() { return 0; }
    // The model name of a placed object, or null.
    virtual const char* ObjectModelName(MallObject* object) = 0;
    // Every placed object of the storey in view renders its damage effect,
    // and with `withStoreysBelow` those of every storey below it too.
    virtual void RenderDamageEffects(int32_t withStoreysBelow) = 0;
    // The monthly review of every occupied shop slot of every unit of every
    // storey, in list order. A reviewed shop is offered to
    // VornGame::OfferBestShop; a shop deleted is reported to
    // VornGame::ForgetShop before it is freed.
    virtual void ReviewShops() = 0;
    // The shop's display name (never null).
    virtual const char16_t* ShopName(Shop* shop) = 0;
};

// The active scenario.
class ScenarioService {
public:
    virtual ~ScenarioService() = default;
    virtual bool Running() const = 0;
    virtual bool HasResult() const = 0;
    // Checks the scenario's conditions and may set its result.
    virtual void Judge() = 0;
    virtual void DrawResult() = 0;
};

// The research tree.
class ResearchService {
public:
    virtual ~ResearchService() = default;
    virtual void Tick(float seconds) = 0;
    // The display name of a research item, null when there is no such item.
    virtual const char16_t* ItemName(uint16_t /*itemId*/) { return nullptr; }
    // Every item back to not researched, with its outstanding prerequisites
    // rebuilt as copies of its full list.
    virtual void ResetItems() {}
};

// The map files' reader and writer.
class MapFileService {
public:
    virtual ~MapFileService() = default;
    // The whole map of a file; false on failure (posted by the reader).
    virtual bool LoadMapFile(int32_t flags, const char16_t* path) = 0;
    virtual bool WriteMapFile(int32_t flags, const char16_t* path) = 0;
    // Every check LoadMapFile makes before it changes anything (the files,
    // the world, the rebuild on the level loaded now); false with the
    // reason. Nothing is changed or posted.
    virtual bool CheckMapFile(const char16_t* /*path*/, std::string* /*error*/) { return true; }
    // What the last load left out, for the player ("" when nothing).
    virtual std::string LeftOut() const { return {}; }
};

// The free functions that steer the game camera over the building.
class CameraControlService {
public:
    virtual ~CameraControlService() = default;
    // Clamps the position (the camera's own with null) into the building's
    // box; 0 when it had to move it.
    virtual int32_t ClampPosition(Vector3* position) = 0;
    virtual void Raise(Vector3* move) = 0;
    virtual void Lower(Vector3* move) = 0;
    virtual void TiltUp(float degrees) = 0;
    virtual void TiltDown(float degrees) = 0;
    // Ends a focus and brings back the saved view.
    virtual void RestoreView() = 0;
};

// Per-frame work of other owners that the game's update and render run at
// fixed places.
class GameFrameService {
public:
    virtual ~GameFrameService() = default;
    // The population step, once per population period.
    virtual void Populate() = 0;
    // Every animated texture of every model named in the game's list.
    virtual void UpdateAnimatedTextures() = 0;
};

// The application's end of a frame: the cursor, the fade step, the end of
// the camera's drawing.
class FrameEndService {
public:
    virtual ~FrameEndService() = default;
    virtual void FinishFrame() = 0;
};

// What the level's load makes of the later parts; the game owns what they
// make until the level is unloaded. An empty slot leaves the game's field null.
struct MallServiceFactories {
    // The research tree; it calls VornGame::OnResearchComplete when an item
    // completes.
    ResearchService* (*techTree)(class VornGame* game) = nullptr;
};

MallServiceFactories& GetMallServiceFactories();

// What placed objects ask of the people and the promotions panel.
class PlacementService {
public:
    virtual ~PlacementService() = default;
    // Everyone heading for the block on that storey finds a new path.
    virtual void ReplanVisitors(int32_t blockIndex, int32_t storeyNumber) = 0;
    // Everyone targeting the object lets go of it; it is being destroyed.
    virtual void ReleaseTargeting(MallObject* object) = 0;
    // The promotions panel's list of atriums.
    virtual void AddAtrium(MallObject* atrium) = 0;
    virtual void RemoveAtrium(MallObject* atrium) = 0;
};

// The map's building tools as the interface sees them: the tool mode (0 none,
// 1 and 2 floor tools, 4 unit, 8 shop, 16 object, 32 staff placement), the
// piece being placed and the highlighted rectangle.
// Texts the building tools show the player: why the cursor refuses a place,
// what it tells of an unusual one, the hiring tip, the save's line.
namespace placement_text {
constexpr int32_t kNoMoney = 217;
constexpr int32_t kNoFloor = 218;
constexpr int32_t kOccupied = 219;
constexpr int32_t kLotEdge = 220;
constexpr int32_t kEntranceWall = 221;
constexpr int32_t kStairsFromBelow = 222;
constexpr int32_t kLiftStoreys = 223;
constexpr int32_t kLiftFloor = 224;
constexpr int32_t kAtriumGround = 225;
constexpr int32_t kStoreyAbove = 226;
constexpr int32_t kDoorBlock = 227;
constexpr int32_t kShopUnit = 228;
constexpr int32_t kStaffFloor = 229;
constexpr int32_t kBareGround = 230;
constexpr int32_t kHireTip = 231;
constexpr int32_t kGameSaved = 232;
} // namespace placement_text

class BuildToolService {
public:
    virtual ~BuildToolService() = default;
    virtual int32_t ToolMode() const = 0;
    // Switches tools; the mode already active (or 0) leaves no tool.
    virtual void SetToolMode(int32_t mode) = 0;
    // The kind of the piece being placed (1 block type, 2 shop, 4 unit, 8
    // other object), 0 without a piece; its type number and cost.
    virtual int32_t PieceKind() const = 0;
    virtual int32_t PieceTypeNumber() const = 0;
    virtual uint16_t PieceCost() const = 0;
    // The world positions of the highlighted rectangle's two corner blocks;
    // false without a rectangle.
    virtual bool HighlightCorners(Vector3* first, Vector3* second) const = 0;
    virtual float BlockSize() const = 0;
    // The storey index of the storey in view.
    virtual int32_t StoreyIndexInView() const = 0;
    // Removes the highlighted rectangle.
    virtual void ClearHighlight() = 0;
    // Takes the piece being placed out of the world.
    virtual void RemovePiece() = 0;
    // Forgets the pending shop, object and special room.
    virtual void ClearPendingChoices() = 0;
    // The piece being placed as a placed object (units and objects turn by
    // quarters), null without one.
    virtual MallObject* PieceObject() const { return nullptr; }
    // Makes a catalogue type the placement piece and puts it into the world.
    virtual void SetPiece(ModelObject* /*type*/) {}
    // The text id the cursor's tip shows now (placement_text), 0 for none;
    // *refused tells whether the place is refused or only unusual.
    virtual int32_t PlacementTip(bool* refused) const {
        if (refused) *refused = false;
        return 0;
    }
};
