// The people's shadows drawn together: each frame the shadow atomics the
// world would draw in its translucent pass (in view, not hidden, flagged to
// render) are noted by the world's occlusion callback instead of being drawn,
// and their quads, placed at their frames' world matrices, are written into
// one mesh per material look that is drawn once, farthest shadow first. The
// atomics stay in the world for picking and the people's own update.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/src/camera.h"
#include "engine/world/world.h"
#include "game/mall/mergedmesh.h"

struct Atomic;
struct Geometry;
struct World;

class ShadowBatch {
public:
    ShadowBatch() = default;
    ~ShadowBatch();
    ShadowBatch(const ShadowBatch&) = delete;
    ShadowBatch& operator=(const ShadowBatch&) = delete;

    // Chains onto the world's occlusion callback as it stands (the cover and
    // the still models' batch): what that hides stays hidden, and the shadows
    // it lets through are taken from the world for this frame.
    void Apply(World* world);
    static bool Occluded(const Camera* camera, Atomic* atomic, void* batch);
    // Draws the shadows taken this frame, one draw per look, with the render
    // states of the translucent pass; the next frame starts empty.
    void Render();
    // Frees the merged meshes.
    void Clear();

    // The shadows drawn by the last Render, and its draws.
    int32_t Drawn() const { return drawn_; }
    int32_t Draws() const { return draws_; }
    // Merged meshes made (or made larger) so far.
    int32_t Builds() const { return builds_; }

private:
    // A shadow as the batch takes it: the atomic on a frame named "shadow" (the
    // people's models, shopkeepers' too) drawn by the translucency queue, of
    // one material and a few corners, its frame a turn and a move.
    static bool Takes(Atomic* atomic);
    struct Taken {
        Atomic* atomic;
        float distance; // squared, to the camera
        uint32_t order;
    };
    // The shadows of one look and layout, and the mesh that draws them.
    struct Look {
        merged_mesh::MaterialLook look{};
        uint32_t format = 0;
        int32_t vertices = 0;          // of one shadow
        std::vector<uint16_t> corners; // three per triangle, of one shadow
        std::vector<Taken> taken;
        Atomic* merged = nullptr; // owned, with its own frame
        int32_t capacity = 0;     // shadows the mesh holds
        int32_t idle = 0;         // frames in a row with nothing taken
    };
    Look* LookFor(Atomic* atomic);
    bool Grow(Look& look, Atomic* first, int32_t wanted);
    bool Fill(Look& look);
    static void FreeMerged(Look& look);

    World* world_ = nullptr;
    WorldOcclusionCallback before_ = nullptr;
    void* beforeData_ = nullptr;
    uint32_t order_ = 0;
    std::vector<Look> looks_;
    int32_t drawn_ = 0, draws_ = 0, builds_ = 0;
};
