// The still, opaque atomics of the world merged per area and per material
// into a few meshes (one material each) that are drawn in their place, those
// that draw alike one after another: a render-only copy made
// again whenever what it copies changes. An atomic with see-through
// materials too gives its opaque triangles only; the others are kept in a
// copy of their own drawn in the atomic's place in the world's order; copies
// that come one after another and draw alike are drawn as one mesh. The
// atomics themselves stay in the world for picking and collision; only their
// drawing is taken over. Opaque atomics left to the world (they move) whose
// materials differ in colour only are drawn in their place by a copy wearing
// the colours on its vertices: one draw, not one per material.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "engine/src/camera.h"
#include "game/mall/pointermap.h"

struct Atomic;
struct Geometry;
struct Mesh;
struct Pipeline;
struct Texture;
struct World;
class StoreyCover;

class StaticBatch {
public:
    // Where a drawn mesh lies, in world space: what the cover is asked about.
    struct Box {
        Vector3 lo, hi;
    };
    StaticBatch() = default;
    ~StaticBatch();
    StaticBatch(const StaticBatch&) = delete;
    StaticBatch& operator=(const StaticBatch&) = delete;

    // Walks the world's clumps and makes again the merged meshes of every
    // area whose atomics changed (added, taken away, moved, hidden, another
    // material or geometry). `areaSize` is the side of an area on the
    // ground; atomics centred below `lowest` (under the storey in view,
    // mostly hidden by the floor's cover) are merged by smaller areas of side
    // `lowerSize` and apart for each set of materials, so that the cover
    // still leaves out most of them and a merged mesh draws no more materials
    // than one of its models (0: left to the world, which the cover culls one
    // by one). The walk is skipped when nothing it reads has changed since
    // the last: the atomics it walked and the geometries, materials and
    // pictures they wear (it marks them watched, and the engine counts their
    // changes: EngineWatchedChanges), the camera (levels of detail), the
    // lights, the floor grids and the sizes.
    void Update(World* world, float areaSize, float lowest, float lowerSize = 0.0f);
    // The storeys' floor grids among the world's atomics: each is drawn as a
    // copy cut by area, in the grid's own place in the world's order, so the
    // frustum and the cover leave out the areas they hide. Set before Update.
    void SetFloorGrids(const std::vector<Atomic*>& grids);
    // Whether the atomic is drawn by a merged mesh (and so left out by the
    // world): all of it, or its opaque triangles and a copy of the others.
    bool Covers(const Atomic* atomic) const;
    // The copy of a covered atomic's see-through triangles, drawn in its
    // place; null when all of it is merged.
    const Atomic* SeeThroughCopy(const Atomic* atomic) const;
    // Draws the merged meshes in the camera's view that the cover does not
    // hide, those that draw alike (pipeline, format, texture) together.
    void Render(const Camera* camera, StoreyCover* cover);
    // Frees every merged mesh; nothing is covered afterwards.
    void Clear();

    // Sets the world's occlusion to this batch and the cover (null: none).
    void Apply(World* world, StoreyCover* cover);
    // Called by the world for each atomic it would draw: the see-through
    // copies it meets are kept waiting, those that draw alike one after
    // another drawn as one mesh, until anything else is drawn.
    static bool Occluded(const Camera* camera, Atomic* atomic, void* batch);
    // Draws the copies kept waiting. Called before anything but the world's
    // atomics draws while the world is drawn, and once it is drawn.
    void Flush();

    // The covered atomics, those with see-through materials too among them.
    int32_t MergedAtomics() const { return static_cast<int32_t>(covered_.size()); }
    // The meshes of the merged copies, and those of the atomics they replace
    // (of an atomic with see-through materials too, its opaque ones).
    int32_t MergedDraws() const;
    int32_t ReplacedDraws() const;
    // The copies of see-through triangles, and those drawn in the last frame.
    int32_t SeeThroughCopies() const;
    int32_t SeeThroughDrawn() const { return seeThroughDrawn_; }
    // The draws those copies took in the last frame, and the meshes made for
    // runs of them so far.
    int32_t SeeThroughDraws() const { return seeThroughDraws_; }
    int32_t RunsMade() const { return runsMade_; }
    int32_t Rebuilds() const { return rebuilds_; }
    // The updates that walked the world, and those that found nothing changed.
    int32_t Walks() const { return walks_; }
    int32_t Skips() const { return skips_; }
    // Checking: every update that would skip walks all the same, and counts
    // it stale when the walk changed anything (a change not counted).
    static void CheckSkips(bool on);
    static int32_t StaleSkips();
    // The atomics left to the world (they move) drawn in one draw with their
    // materials' colours on the vertices, and those drawn so in the last frame.
    int32_t Recoloured() const { return static_cast<int32_t>(recoloured_.size()); }
    int32_t RecolouredDrawn() const { return recolouredDrawn_; }
    // The floor grids drawn cut by area, their pieces, and the pieces drawn
    // in the last frame.
    int32_t SplitGrids() const;
    int32_t GridPieces() const;
    int32_t GridPiecesDrawn() const { return piecesDrawn_; }
    // The merged meshes of the last Render, in the order drawn (one
    // material each).
    std::vector<Atomic*> Drawn() const;
    // What a merged mesh draws with: its pipeline, drawn format and texture.
    using Key = std::tuple<const Pipeline*, uint32_t, const Texture*>;
    static Key DrawKey(const Atomic* atomic);

private:
    struct Seen {
        float matrix[12];
        uint32_t frame = 0;
        uint8_t moved = 0; // moved once: never merged
    };
    // A still atomic of this frame: its area, its place in the walk and the
    // hash of all its area's merged copy takes from it.
    struct Source {
        uint64_t area;
        uint32_t order;
        uint64_t hash;
        Atomic* atomic;
    };
    struct Area {
        uint64_t signature = 0;
        uint32_t frame = 0;
        std::vector<Atomic*> sources;
        std::vector<Atomic*> merged; // owned, each with its own frame
        std::vector<Box> boxes;      // of each merged mesh
        // Owned, one for each source: the copy of its see-through triangles,
        // with a frame at its place, or null.
        std::vector<Atomic*> seeThrough;
    };
    // A floor grid's copy cut by area, made again when the grid changes.
    struct Grid {
        const Geometry* geometry = nullptr;
        uint32_t lockSerial = 0;
        float matrix[12] = {};
        std::vector<const void*> materials;
        float areaSize = 0.0f;
        uint32_t frame = 0;
        std::vector<Atomic*> pieces; // owned, each with a frame at the grid's place
        std::vector<Box> boxes;
        bool split = false; // drawn by its pieces (none when all of it is clear)
    };
    // A run of copies drawn as one mesh, made once for that list of copies.
    struct Run {
        Atomic* mesh = nullptr; // owned, in world space
        uint32_t frame = 0;     // last drawn
    };
    struct GeometryCheck {
        uint32_t lockSerial = 0;
        int32_t vertices = 0, triangles = 0;
        uint32_t frame = 0;
        bool mergeable = false;
    };

    // A geometry drawn in one draw, its materials' colours on its vertices:
    // made once for all atomics wearing it, again when it or they change.
    struct Recolour {
        Geometry* source = nullptr; // held
        uint32_t lockSerial = 0;
        int32_t vertices = 0, triangles = 0;
        uint64_t looks = 0;
        Geometry* drawn = nullptr; // owned; null when it cannot be drawn so
        uint32_t frame = 0;
    };
    // An atomic's render-only copy, wearing the made geometry, with a frame
    // of its own at the atomic's place.
    struct RecolourCopy {
        Recolour* recolour = nullptr;
        Atomic* copy = nullptr; // owned
        uint32_t frame = 0;
    };
    static uint64_t LooksHash(const Geometry* g);
    // Keeps the copy of an opaque atomic left to the world in step.
    void LeaveToWorld(Atomic* atomic);
    Geometry* MakeRecoloured(const Geometry* g) const;
    // Draws the atomic's copy in its place; false when it is stale.
    bool DrawRecoloured(Atomic* atomic, RecolourCopy& copy);
    void FreeRecoloured();

    struct WalkStamp {
        bool valid = false;
        uint32_t changes = 0;
        float areaSize = 0, lowest = 0, lowerSize = 0;
        const Pipeline* colourPipeline = nullptr;
        uint64_t grids = 0;
        const Camera* camera = nullptr;
        float eye[6] = {}; // the camera's looking direction and place
    };
    // The walk itself (`colour`: the vertex-colour pipeline, or null), and
    // the record of what it read.
    void Walk(float areaSize, float lowest, float lowerSize, Pipeline* colour);
    void StampWalk(float areaSize, float lowest, float lowerSize);
    bool Unchanged(float areaSize, float lowest, float lowerSize, const Pipeline* colour) const;
    static bool EyeOf(float (&eye)[6]);
    // A digest of what the walks make (checking).
    uint64_t Digest() const;

    enum class Kind : uint8_t { kNone, kOpaque, kMixed };
    // How much of the atomic is merged: nothing, all, or its opaque triangles.
    Kind Mergeable(Atomic* atomic);
    // The walk waits mostly on memory, an atomic's pieces lying apart: they
    // are fetched a few places ahead of the walk's `n`-th atomic, each step
    // reading what the one before fetched (the atomic; its frame's matrix,
    // geometry and level record; the geometry's material list and morph
    // target; the materials).
    void FetchAhead(size_t n) const;
    static constexpr size_t kFetchAtomic = 16, kFetchParts = 8, kFetchLists = 3;
    // Whether the atomics of one format are merged with their materials'
    // colours on their vertices (one draw per texture, not per colour).
    bool DrawnByColour(uint32_t format, const std::vector<const Geometry*>& geometries) const;
    void Build(Area& area);
    void FreeMerged(Area& area);
    static void FreePieces(Grid& grid);
    // Keeps the grid's cut copy in step; false when the grid is left whole.
    bool SplitGrid(Atomic* atomic, float areaSize);
    void RenderGrid(const Camera* camera, Grid& grid);
    // Keeps a copy waiting to be drawn, drawing those waiting first when it
    // cannot join them.
    void Queue(Atomic* copy);
    // Forgets the runs of these copies (about to be freed).
    void DropRuns(const std::vector<Atomic*>& copies);
    void FreeRuns();
    static constexpr size_t kMaxRuns = 64;

    World* world_ = nullptr;
    StoreyCover* cover_ = nullptr;
    Pipeline* colourPipeline_ = nullptr; // null: merged by look, colours and all
    uint32_t frame_ = 0;
    int32_t rebuilds_ = 0;
    int32_t piecesDrawn_ = 0;
    int32_t seeThroughDrawn_ = 0;
    int32_t recolouredDrawn_ = 0;
    int32_t seeThroughDraws_ = 0;
    int32_t runsMade_ = 0;
    int32_t walks_ = 0;
    int32_t skips_ = 0;
    WalkStamp stamp_;
    uint64_t gridsHash_ = 0;       // of the floor grids in order
    bool hooked_ = false;          // the skin batch tells this batch before drawing a body alone
    std::vector<Atomic*> pending_; // copies waiting, alike, in the world's order
    const Mesh* pendingMesh_ = nullptr; // the first's, null when it draws alone
    int32_t pendingVertices_ = 0;
    std::map<std::vector<Atomic*>, Run> runs_;
    uint32_t geometriesSeen_ = 0; // the geometries checked this frame
    PointerMap<Atomic, Seen> seen_;
    // The sources of the merged meshes, each with its see-through copy or null.
    PointerMap<Atomic, Atomic*> covered_;
    std::map<uint64_t, Area> areas_;
    std::vector<Source> sources_; // this frame's, by area and walk
    std::vector<Atomic*> walk_;   // the atomics of the still clumps, in order
    std::vector<Key> looks_;      // Render's looks in order of first showing
    // The meshes the last Render drew, in order, each with its look's rank.
    std::vector<std::pair<uint32_t, Atomic*>> ranked_;
    PointerMap<Geometry, GeometryCheck> geometries_;
    std::unordered_map<const Geometry*, Recolour> recolours_; // nodes stay put
    PointerMap<Atomic, RecolourCopy> recoloured_;
    PointerMap<Atomic, bool> gridSet_;
    PointerMap<Atomic, Grid> grids_;
    // Whether the clumps of an owner's class move (people, lift cars): an
    // owner never changes class, and the classes are few.
    PointerMap<std::type_info, bool> moves_;
};
