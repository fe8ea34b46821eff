// A storey's grid cell: a model carrying the cell's floor material, up to four
// walls, a piece of debris, a highlight and the link to what stands on it. One
// block per line of blocks.csv serves as a block-type prototype; placed
// objects, shops and units derive from it.
#pragma once

#include <cstdint>
#include <vector>

#include "app/framework/modelobject.h"
#include "app/framework/storey.h"
#include "game/mall/blocks.h"

class LiftCar;
class MallMapRules;
class CharacterService;
class MallBlock;
class MallObject;
class Shop;
class Picture;
class Tokenizer;
struct Intersection;
struct CollisionTriangle;
struct WorldSector;
class VornGame;
struct MapCalendar;
struct Material;
struct Geometry;

// Wall and floor bits of a cell's flags.
namespace block_bits {
constexpr int32_t kFloor = 1;
constexpr int32_t kNorth = 2;
constexpr int32_t kEast = 4;
constexpr int32_t kSouth = 8;
constexpr int32_t kWest = 16;
constexpr int32_t kWalls = 30;
} // namespace block_bits

// The height of a storey's floor: the one product every test and placer
// compares exactly.
inline float StoreyHeightOf(int32_t storey) { return static_cast<float>(storey) * kStoreyHeight; }

// Block i of a grid with `columns` blocks a row lies in row i / columns,
// column i mod columns. Neighbours: north i+1, south i-1 (within the row),
// east i+columns, west i-columns (across rows); -1 where there is none.
struct GridShape {
    int32_t columns = 0;
    int32_t rows = 0;

    int32_t Count() const { return columns * rows; }
    bool Contains(int32_t i) const { return i >= 0 && i < Count(); }
    int32_t Row(int32_t i) const { return i / columns; }
    int32_t Column(int32_t i) const { return i % columns; }
    int32_t Index(int32_t row, int32_t column) const { return row * columns + column; }
    int32_t North(int32_t i) const { return Contains(i) && Column(i) != columns - 1 ? i + 1 : -1; }
    int32_t South(int32_t i) const { return Contains(i) && Column(i) != 0 ? i - 1 : -1; }
    int32_t East(int32_t i) const { return Contains(i) && Row(i) != rows - 1 ? i + columns : -1; }
    int32_t West(int32_t i) const { return Contains(i) && Row(i) != 0 ? i - columns : -1; }
    // The neighbour on the side of one wall bit, -1 for none.
    int32_t Neighbour(int32_t i, int32_t sideBit) const;
};

// The wall bit facing a side from the neighbour: south for north and so on.
int32_t OppositeSide(int32_t sideBit);

// The rectangle the building tools work between two blocks of a storey:
// nx = (end x - start x) / blockSize and nz = (start z - end z) / blockSize,
// each truncated toward zero and then moved one away from it (0 becomes 1).
// Walked from the start block: |nx| outer steps of the row length (down for a
// negative nx), |nz| inner steps of 1 (down for a negative nz).
struct GridRectangle {
    int32_t start = 0;
    int32_t nx = 1;
    int32_t nz = 1;
    int32_t rowLength = 0;

    static GridRectangle Between(const Vector3& startPosition, const Vector3& endPosition,
                                 float blockSize, int32_t startIndex, int32_t rowLength);
    int32_t Outer() const { return nx < 0 ? -nx : nx; }
    int32_t Inner() const { return nz < 0 ? -nz : nz; }
    // The block index at outer step i and inner step j.
    int32_t At(int32_t i, int32_t j) const {
        return start + i * (nx > 0 ? rowLength : -rowLength) + j * (nz > 0 ? 1 : -1);
    }
    int32_t Area() const { return Outer() * Inner(); }
    // The blocks of an L-shaped path along two sides.
    int32_t PathLength() const { return Outer() + Inner() - 1; }
    // Calls f(index, i, j) for every block in walking order; f returns false to stop.
    template <typename F>
    bool ForEach(F&& f) const {
        for (int32_t i = 0; i < Outer(); ++i)
            for (int32_t j = 0; j < Inner(); ++j)
                if (!f(At(i, j), i, j)) return false;
        return true;
    }
};

struct BlockCell {
    // Value -1, every other field 0.
    BlockCell() = default;
    // A type's cell: the next comma field of the line as its value (the
    // type id), every other field 0.
    explicit BlockCell(Tokenizer* csv);

    ModelObject* debris = nullptr; // owned
    int32_t damageKind = 0;
    // The void flag: no floor to stand on (an atrium's opening above).
    int32_t noFloor = 0;
    // Map blocks and block types: floor and wall bits; pieces: their type id.
    int32_t flags = -1;
    int32_t cellKind = 0;
    uint8_t footfall = 0;
    int32_t hasDebris = 0;
    int32_t highlighted = 0;
    // A map block: the piece standing on it; a footprint cell: the block covered.
    void* link = nullptr;
    int32_t index = 0;
    int32_t pieceWalls = 0;
};

// A storey's grid, row by row.
struct BlockArray {
    MallBlock** blocks = nullptr;
    uint32_t count = 0;

    // The slot of an index inside the grid, else null.
    MallBlock** At(int32_t index) const;
    // The block at the index, null outside the grid or in an empty slot.
    MallBlock* BlockAt(int32_t index) const;
};

class MallBlock : public ModelObject {
public:
    // A prototype from a table line: model, flags (a piece's type id), width,
    // depth and an optional icon.
    MallBlock(VornGame* game, Tokenizer* fields, int32_t nameOnly);
    // A block from its model file (null: no clump yet).
    MallBlock(VornGame* game, const char* file, const char* texturePath = nullptr,
              World* world = nullptr, Vector3* position = nullptr, int32_t skipAnm = 0);
    ~MallBlock() override;

    // A block without a clump answers its stored position.
    Vector3* GetPosition() override;

    void EnsureModel();
    void FindWallMaterials();
    void ApplyBlockType(const MallBlock* prototype, Material* wallMaterial, int32_t keepFacing);
    void RaiseWalls(int32_t sides);
    void LowerWalls(int32_t sides, int32_t keepTextures);
    void SetWallTextures(int32_t sides, Material* material);
    void SetAllWallTextures(int32_t sides, Material* material);
    int32_t VisibleWalls(int32_t sides);
    void AddDebris(uint8_t storey, ModelObject* model);
    void ClearDebris(uint8_t storey);
    void ShowHighlight(const ColourKeyTable* keys);
    void HideHighlight(const ColourKeyTable* keys);
    int32_t HasLandFloor() const;
    int32_t FloorTextureIndex() const;
    int32_t WallTextureIndex(const Material* material, int32_t byName) const;
    // The block's line of the map file's block section, with its line end.
    // Returns the characters written (the output is always terminated).
    int32_t FormatRecord(char* out, size_t outSize);
    // The eleven values of the block line whatever the floor's texture.
    void RecordValues(int32_t (&values)[11]);

    // The wall atomic of one side bit, null when the model has none.
    Atomic* WallAtomic(int32_t sideBit);
    // Whether the wall of one side bit is up.
    bool WallUp(int32_t sideBit);
    // The map's storey that holds this block, or null.
    class MallFloor* FindFloor() const;

    BlockCell cell;
    int32_t occupied = 0;
    VornGame* game = nullptr;
    ModelObject* highlight = nullptr; // owned
    Picture* icon = nullptr;          // owned unless ownsIcon is 0
    Material* floorMaterial = nullptr;
    Material* wallMaterials[8] = {};
    uint8_t width = 1;
    uint8_t depth = 1;
    // 0 when the icon is another prototype's (shops of one category share).
    int32_t ownsIcon = 1;
};

// One storey: its grid of blocks, units and objects, the base model whose
// "base" atomic shows each block's floor on triangles 2i and 2i + 1, and its
// shop statistics.
class MallFloor : public ListedObject {
public:
    // A grid of blocks without models, `columns` a row; the blocks get their
    // index and positions from the origin.
    // blockSize 0: the game's map's.
    MallFloor(VornGame* game, int8_t storeyNumber, int16_t columns, int16_t rows,
              Vector3 origin = {}, float blockSize = 0.0f);
    ~MallFloor() override;
    MallFloor(const MallFloor&) = delete;
    MallFloor& operator=(const MallFloor&) = delete;

    GridShape Shape() const { return {columns, rows}; }
    // Whoever changes a block's flags, kind or floor, or a slot of the grid,
    // calls BlocksChanged: readers that keep what they read of the blocks
    // compare the stamp. Stamps are unique over all storeys of a run.
    uint64_t BlocksStamp() const { return blocksStamp; }
    void BlocksChanged();
    // The world position of block i: x from i / columns, z from i mod
    // columns, y from the storey number.
    Vector3 BlockPosition(int32_t i, float blockSize) const;

    BlockArray blocks;
    MallStats stats;
    Atomic* baseAtomic = nullptr;
    ObjectList units;   // MallUnit, owned
    ObjectList objects; // MallObject, owned
    // 16 x 16 bytes a block, all 0 when the storey is made.
    std::vector<uint8_t> occupancy;
    ModelObject* baseModel = nullptr;
    // The floor mesh (the base atomic's): triangles 2i and 2i + 1 draw block i;
    // null without one.
    Geometry* floorMesh = nullptr;
    int32_t geometryLocked = 0;
    int8_t storeyNumber = 0;
    int16_t columns = 0;
    int16_t rows = 0;
    Vector3 origin{};

private:
    uint64_t blocksStamp = 0;
};

// The map: its storeys (the head is the top storey, so the ground storey is
// last), the storey in view, the walls and cursor models and the highlight.
class MallMap {
public:
    // The map with its ground storey and a storey for every further base
    // point of the world scene.
    explicit MallMap(VornGame* game);
    // With build 0: the map's fields only, no storeys and no models.
    MallMap(VornGame* game, int32_t build);
    ~MallMap();
    MallMap(const MallMap&) = delete;
    MallMap& operator=(const MallMap&) = delete;

    // Puts a storey on top and makes it the storey in view.
    void AddFloor(MallFloor* floor);
    MallFloor* FindFloor(int32_t storeyNumber) const;
    MallFloor* GroundFloor() const;
    // MallFloor::BlocksChanged on every storey (for an edit that knows its
    // block but not its storey).
    void BlocksChanged();
    // The default face materials of the walls model, null without it.
    Material* DefaultWallMaterial(bool outer) const;

    // Makes storey s (the caller links it): base model, layer, grid blocks
    // with markers and floors from the storey below. With keepLocked the
    // base grid stays locked.
    MallFloor* CreateFloor(int8_t storeyNumber, int32_t keepLocked);
    // A new top storey in view, with the shafts of the storey below extended.
    void AddStorey(int32_t keepLocked);
    void SetViewFloor(MallFloor* floor, int32_t ignored, int32_t stepLayer);
    // The storeys below the one in view drawn or not, walked down and back.
    void ShowStoreysBelow(int32_t show);
    // -1 every shop its own stars, 0 none, else up to that level.
    void ShowFloorUnits(int8_t mode);
    void ShowFloorPeople(int32_t show);
    void ShowFloorContents(int32_t show);
    // Gives the cells the first material of the first block type whose model
    // name holds `blockTypeName`: every cell, or only the inner ones. A null
    // atomic is the storey in view's base grid.
    void PaintFloorGrid(uint8_t allCells, Atomic* gridAtomic, const char* blockTypeName,
                        int32_t rows, int32_t columns);
    // Counts a storey's shops (null: the storey in view) into the game's
    // sums and sets the shopper capacity.
    void RecountStoreyStats(MallFloor* floor);
    // Deletes everything on a storey; the storey must be the one in view.
    void EmptyFloor(MallFloor* floor);
    // Empties the whole map; the map has no storeys afterwards.
    void Clear();
    // The calendar line of a map file's header into the game: start month
    // and year, month, year, base year, criminals caught, crimes committed
    // and crime level (the game may have no map yet).
    static void ReadHeader(VornGame* game, const MapCalendar& calendar);
    // Empties the map and builds it again as the constructor does: the
    // ground storey, a storey a further base point, walls and cursor models.
    void Reset();
    // Replaces the level's world with the one at worldPath: the map is
    // emptied, the world scene made again on the new world with its objects
    // and spawn points, the map built in it, the prototypes, camera and
    // ground textures pointed at it.
    void LoadWorld(const char* worldPath);
    // The world position and grid shape of base point n; false without it.
    bool BasePoint(int32_t n, Vector3* origin, int16_t* rows, int16_t* columns) const;
    int32_t BasePointCount() const;
    // What lies under the mouse on the storey in view (per frame).
    void PickUnderMouse();
    static Atomic* PickAtomicCallback(Intersection* intersection, WorldSector* sector,
                                      Atomic* atomic, float distance, void* record);
    static Intersection* PickTriangleCallback(Intersection* intersection,
                                              CollisionTriangle* triangle, float distance,
                                              void* record);
    // Highlights the blocks of the rectangle between two blocks of the storey
    // in view (the wall tool: only its L-shaped path) in the cursor colour.
    void HighlightRange(int32_t startIndex, int32_t endIndex);
    // Unhighlights the rectangle; with toIndex < 0 the one block at fromIndex.
    void ClearHighlight(int32_t fromIndex, int32_t toIndex);
    // The grid block at the cursor's index on the storey in view, or null.
    MallBlock* CursorGridBlock() const;
    // The frame's update of every placed object of every storey (animated
    // where its storey can be seen or it stands on a storey link) and of
    // every lift car.
    void UpdatePlacedObjects();

    // Floors and walls as placed objects change them; a null storey is the
    // storey in view.
    // Records the block's floor material (nothing for null) and its hole flag,
    // and sets it on the block's two floor triangles, locking the mesh unless
    // noLock.
    void SetBlockFloorMaterial(int32_t index, Material* material, int32_t noLock,
                               MallFloor* storey);
    // Copies the block's walls onto the facing sides of its neighbours.
    void MirrorWallBits(int32_t index, MallFloor* storey);
    // Takes the walls of the sides off the block where nothing standing on
    // the neighbour still needs them.
    void RemoveWallSides(int32_t index, int32_t sides, MallFloor* storey);
    void RemoveWallBetween(MallBlock* block, MallBlock* neighbour, int32_t side);
    void LockStoreyGeometry(MallFloor* storey);
    void UnlockStoreyGeometry(MallFloor* storey);
    // Clears the neighbours' facing wall bits of the block's sides where the
    // neighbour has no occupant or is its occupant's door block; returns the
    // sides a neighbour's occupant still needs.
    int32_t ClearFacingWalls(int32_t index, MallFloor* storey, int32_t sides);
    // Empties the block and the same index on every storey above, stopping at
    // a typed or occupied block or one over a unit or shop.
    void ClearBlock(int32_t index, MallFloor* storey);
    // Takes a storey's automatic walls and railings down before an edit.
    void RefreshStoreyWalls(MallFloor* storey);
    // Raises the automatic outer walls and railings of a storey again.
    void RebuildStoreyFloor(MallFloor* storey, int32_t keepShown);
    // The walls a unit, shop or special room stands against where the mall
    // ends (or an opening of an upper storey) kept as wall bits on both
    // sides for the people, whatever the piece's own cells carry; the piece
    // draws them, so no wall model rises. Recorded in `pieceWalls` and taken
    // down again by RefreshStoreyWalls.
    void SealOuterEdges(MallFloor* storey);
    // The block record whose flags are exactly `flags`: the last such record
    // (fromLast) or the first.
    MallBlock* BlockTypeWithFlags(int32_t flags, bool fromLast) const;
    // The ground material on the ground storey, floor_no above it.
    Material* EmptyFloorMaterial(const MallFloor* storey) const;
    // Demolish mode's left-button release: tears down what the cursor chose.
    void RebuildFloors();
    // 2 when no block of the rectangle carries or rests on something across
    // storeys (the other storey above with `above`, else below), else 1.
    int32_t CheckDemolishRange(int32_t startIndex, int32_t endIndex, int32_t sideMask,
                               MallFloor* storey, int32_t above);
    // Takes a placed object off the map with its halves, shaft copies and lift
    // car; nothing when no storey lists it.
    void RemoveObject(MallObject* object);
    // Floors the opening removed stairs leave in the storey above.
    void RefloorOverStairs(MallObject* stairs);
    // The storey in view when `storey` is null.
    MallFloor* StoreyOrView(MallFloor* storey) const { return storey ? storey : viewFloor; }
    // A lift shaft placed at the block: one copy of the piece on every
    // storey, each a stop of one new lift car that starts at the ground
    // storey. Null (nothing placed) with fewer than two storeys or when the
    // ground storey refuses the footprint. The caller charges and plays the
    // build sample. A saved damage state of 1 breaks each copy, 2 sets it on fire.
    LiftCar* PlaceShaft(MallObject* piece, int32_t origin, int32_t damageState = 0);
    // Once a frame, at the end of the build cursor's update: every lift car moves.
    void UpdateLiftCars();

    // The building tools. Tool modes: 0 none, 1 floor, 2 wall, 4 unit, 8 shop,
    // 16 object, 32 staff placement.
    // Selects a tool and its piece; the active tool again switches it off.
    void SetToolMode(int32_t mode);
    // Carries out the tool on what the cursor chose (cursorState 2). With
    // loading set (the map reader) no edit bracket and no per-call rebuild.
    void PlacePiece(int32_t noPick, int32_t loading, int16_t damageState);
    // Per frame: the piece follows the mouse, the target is tested and
    // coloured; then every placed object and lift car is updated.
    void UpdateBuildCursor();
    // The right button's selection of what the last pick found: a person,
    // unit, shop or special room, or the promotions over an atrium.
    void HandleRightClick();
    void PositionPiece();
    // 2 when every block of the rectangle passes, else 1 (null storey: in view).
    int32_t CheckRange(int32_t startIndex, int32_t endIndex, int32_t sideMask, MallFloor* storey,
                       int32_t requireBuilt, int32_t allowOccupied, int32_t allowAccessCells,
                       int32_t rejectEX);
    // 2 when no block of the rectangle is occupied or typed (openings pass).
    int32_t CheckRangeClear(int32_t startIndex, int32_t endIndex, MallFloor* storey);
    // Whether the storey below can carry a floor at the index (1 or 0).
    int32_t IsSupportedBelow(int32_t index);
    // The wall tool's sides for one block of its L-shaped path (0 none).
    void WallLineSide(int32_t* side, int32_t inner, int32_t outer, int32_t innerStart,
                      int32_t outerStart) const;
    // The bracket of a floor edit: the storey in view and those above it
    // locked (unless noLock), then unlocked (unless noUnlock).
    void BeginFloorEdit(int32_t noLock);
    void EndFloorEdit(int32_t noUnlock, int32_t keepShown);
    // The block catalogue's first (or last) record whose model name holds the text.
    MallBlock* BlockTypeNamed(const char* part) const;
    // The storey above (below) one, null for none.
    MallFloor* StoreyAbove(const MallFloor* storey) const;
    MallFloor* StoreyBelow(const MallFloor* storey) const;

    VornGame* game = nullptr;
    ObjectList pieces; // owned
    int32_t modeWord = 0;
    int32_t highlightIndex[2] = {-1, -1};
    int32_t toolMode = 0;
    MallBlock* cursorMarker = nullptr;
    int32_t gridWidth = 50;
    int32_t gridDepth = 50;
    float blockSize = 4.0f;
    MallBlock* wallsModel = nullptr; // owned
    ObjectList storeys;
    MallFloor* viewFloor = nullptr;
    ModelObject* baseModel = nullptr; // owned
    ObjectList liftCars;              // owned

    ModelObject* pickedObject = nullptr;
    // The select model standing in for the block under the mouse (its
    // index and position only), or null.
    MallBlock* cursorBlock = nullptr;
    Vector3 pickPoint{};
    Vector3 offsetVector{2.0f, 0.0f, -2.0f};
    MallBlock* selectModel = nullptr; // owned
    MallBlock* startBlock = nullptr;
    MallBlock* endBlock = nullptr;
    int32_t wallLineKind = 0;
    // The placement piece (never picked).
    ModelObject* piece = nullptr;
    // The highlight colour (the select model wears the key colour 0, 255, 0, 128).
    RGBA cursorColour{0, 255, 0, 100};
    // The person a right click selected, or null.
    CharacterService* selectedPerson = nullptr;
    // What the game's update and render ask of the map (game->mapRules) and
    // what placed objects ask (game->placement); owned.
    MallMapRules* rules = nullptr;
    // 0 no target, 1 refused, 2 valid.
    int32_t cursorState = 2;
    // Why the cursor refuses its place (a placement_text id, 0 for no
    // reason known), and what it tells of a valid but unusual place.
    int32_t refusalText = 0;
    int32_t noticeText = 0;
    // The block a unit or object was just placed on by a click: the piece in
    // hand stays out of sight there (no copy over the placed one) until the
    // pointer moves to another block; -1 for none.
    int32_t placedAtBlock = -1;
    // Further highlighted blocks (door, exit, the blocks in front of an
    // entrance), -1 for none.
    int32_t extraBlockA = -1;
    int32_t extraBlockB = -1;
    // The map's building tools as the interface sees them; owned.
    class BuildToolService* toolService = nullptr;
    // The map files' rebuild through the building tools; owned.
    class MapRebuildService* rebuildService = nullptr;
    // A stand-in for the object tool's own stairs, shaft, atrium, entrance
    // and land branches (tests): returns the object whose type the common
    // cost step charges, null when nothing was placed or the branch charged
    // itself. While unset the map's own branches run.
    MallObject* (*placeSpecialObject)(MallMap* map, MallObject* piece, int32_t loading,
                                      int16_t damageState) = nullptr;

private:
    // The constructor's building of the models and storeys.
    void Build();
    // The storey's base model: the first of the current layer whose name
    // holds "base", else the storey's own.
    ModelObject* CurrentBaseModel(MallFloor* floor) const;
    void ShowBlocks(MallFloor* floor, int32_t show);
    void ClearAllHighlights();
    void ReleaseStoreys();
    bool RenderFloors() const;
    // Takes the wall bits SealOuterEdges kept at a block down again, save
    // those the pieces on either side carry in their own cells.
    void UnsealEdges(MallFloor* storey, MallBlock* block);
};

// The block a storey's floor triangle lies on: its corner vertex (the first
// lying more than 0.1 left of another: 0 against 1, 2 against 0, 1 against 2)
// rounded half away from zero and divided by the block size. False on the
// grid's outer ring or outside it.
bool FloorTriangleCell(const Vector3 vertices[3], float blockSize, int32_t rows, int32_t rowLength,
                       float* cx, float* cz);

// A texture name of a material, "" without one.
const char* MaterialTextureName(const Material* material);
// The first block type whose model file holds `part`, or null.
MallBlock* FindBlockType(const VornGame* game, const char* part);
// The first material of a model's first atomic, or null.
Material* FirstMaterial(ModelObject* model);
// The floor a land record lays: its "floor" atomic's first material, else
// its first textured material; null without either.
Material* LandFloorMaterial(ModelObject* record);
