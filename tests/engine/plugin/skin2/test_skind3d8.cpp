// A two-bone limb bent by a standard-keyframe animation, drawn through the
// skin pipeline on the offscreen device with and without hardware transform
// and lighting; frames written as PNG files beside the test.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/hanim/stdkey.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"
#include "tests/support/png_write.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDepth = 10.0f;
constexpr float kLift = -2.0f; // the model's frame sits at (0, kLift, kDepth)
// White without alpha, as the pixels are read back; the background reads as 0.
constexpr uint32_t kLimb = 0xFFFFFF;

// A quaternion holds the half angle, hence 360 and not 180: 90 degrees gives sin and cos of 45
// degrees, (0, 0, 0.707, 0.707).
Quaternion AboutZ(float degrees) {
    const float half = degrees * kPi / 360.0f;
    return Quaternion{0, 0, std::sin(half), std::cos(half)};
}

// The limb in model space: x in [-0.5, 0.5], bone 0 from y = 0 to 2, bone 1
// from 2 to 4; the middle row is shared half and half.
constexpr int kVertices = 6;
const Vector3 kRest[kVertices] = {{-0.5f, 0, 0}, {0.5f, 0, 0},  {-0.5f, 2, 0},
                                  {0.5f, 2, 0},  {-0.5f, 4, 0}, {0.5f, 4, 0}};

// Where bone 1 at `degrees` about z puts a rest point bound to it alone,
// worked out by hand: about the joint (0, 2).
Vector3 BentByHand(const Vector3& p, float degrees) {
    // For example (0, 3.2, 0) lies 1.2 above the joint; at 90 degrees it lands at (-1.2, 2, 0).
    const float a = degrees * kPi / 180.0f;
    const float x = p.x, y = p.y - 2;
    return {x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a) + 2, p.z};
}

// The bones' inverse rest matrices: bone 0 at the origin, bone 1 at (0, 2, 0).
std::vector<Matrix> BoneInverses() {
    std::vector<Matrix> inverse(2);
    for (Matrix& b : inverse) {
        b.right = {1, 0, 0};
        b.up = {0, 1, 0};
        b.at = {0, 0, 1};
    }
    // Moves the joint at y = 2 to the origin, so that the node's turn acts about the joint and the
    // node's own offset then puts it back.
    inverse[1].position = {0, -2, 0};
    return inverse;
}

// Holds one skinned limb, its two-node hierarchy and its animation, with atomics made by the tests
// on demand. A test normally calls NewAtomic, then Pose, then Draw, and looks up pixels with At.
class SkinScene : public PipeTest {
protected:
    bool AttachPlugins() override {
        // The && keeps the order: animation first, then the hierarchy plugin, then the skin
        // pipeline that uses both.
        return AnimPluginAttach() && HAnimPluginAttach() && SkinD3D8Attach();
    }

    void SetUp() override {
        PipeTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the model would be built on an engine that failed to start.
        if (HasFatalFailure()) return;
        ASSERT_NE(SkinD3D8GetPipeline(), nullptr);
        BuildModel();
    }

    void TearDown() override {
        // Users go before what they use: atomics refer to the frame and the geometry, and all of
        // it must be gone before the base class shuts the engine down. The null checks cover a
        // SetUp that stopped half-way.
        for (Atomic* a : atomics) AtomicDestroy(a);
        if (top) FrameDestroyHierarchy(top);
        if (geometry) GeometryDestroy(geometry);
        if (animation) AnimationDestroy(animation);
        PipeTest::TearDown();
    }

    void BuildModel() {
        top = FrameCreate();
        const Vector3 at{0, kLift, kDepth};
        FrameTranslate(top, &at, COMBINE_REPLACE);
        const int32_t ids[2] = {100, 101};
        // Node 0 has no flag, so the next node is its child; node 1 closes the branch with a pop.
        // This must agree with the frame tree built below.
        const int32_t flags[2] = {0, HANIM_NODE_POP};
        Frame* root = HAnimFrameSetNodeId(FrameCreate(), ids[0]);
        Frame* upper = HAnimFrameSetNodeId(FrameCreate(), ids[1]);
        FrameAddChild(top, root);
        FrameAddChild(root, upper);
        hierarchy = HAnimHierarchyCreate(2, flags, ids, 0, sizeof(InterpolatedKeyframeStd));
        ASSERT_NE(hierarchy, nullptr);
        // The frames must already carry their ids and be linked under root, because binding
        // matches nodes to frames by id.
        HAnimFrameSetHierarchy(root, hierarchy);
        HAnimHierarchyBindFrames(hierarchy);

        // Node 0 stays; node 1 sits at (0, 2, 0) and turns 90 degrees about z
        // over one second.
        animation = AnimationCreate(KEYFRAME_TYPE_STANDARD, 4, 0, 1.0f);
        ASSERT_NE(animation, nullptr);
        auto k = [&](int i) {
            return reinterpret_cast<KeyframeStd*>(AnimationGetKeyframe(animation, i));
        };
        // Keyframes are ordered by time, with one per node at time 0 before the later ones. Each
        // head links back to the previous key of the same node: key 2 to key 0, key 3 to key 1.
        k(0)->head = {nullptr, 0.0f};
        k(0)->v = {AboutZ(0), {0, 0, 0}};
        k(1)->head = {nullptr, 0.0f};
        k(1)->v = {AboutZ(0), {0, 2, 0}};
        k(2)->head = {&k(0)->head, 1.0f};
        k(2)->v = {AboutZ(0), {0, 0, 0}};
        k(3)->head = {&k(1)->head, 1.0f};
        k(3)->v = {AboutZ(90), {0, 2, 0}};
        AnimPlayerSetAnimation(hierarchy->player, animation);

        geometry = GeometryCreate(
            kVertices, 4, GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT | GEOMETRY_HAS_NORMALS);
        ASSERT_NE(geometry, nullptr);
        for (int v = 0; v < kVertices; ++v) {
            geometry->morphTargets[0].positions[v] = kRest[v];
            // Points back at the camera, which looks along +z.
            geometry->morphTargets[0].normals[v] = {0, 0, -1};
            geometry->prelitColors[v] = {255, 255, 255, 255};
        }
        // Wide enough for every pose: bending about (0, 2, 0) keeps each vertex within about 2.06
        // of that centre, so the limb is not culled by its rest shape.
        geometry->morphTargets[0].boundingSphere = {{0, 2, 0}, 6};
        const uint16_t tris[4][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}};
        Material* m = MaterialCreate();
        for (int t = 0; t < 4; ++t) {
            geometry->triangles[t] = Triangle{{tris[t][0], tris[t][1], tris[t][2]}, 0};
            GeometrySetTriangleMaterial(geometry, &geometry->triangles[t], m);
        }
        // Gives up the creator's reference only; the triangles keep the material alive.
        MaterialDestroy(m);
        ASSERT_EQ(GeometryUnlock(geometry), geometry);

        // 0x0100 puts bone 0 in slot 0 and bone 1 in slot 1 for the shared middle row. A plain 1
        // means bone 1 in slot 0, with the unused slots left at weight 0.
        const uint32_t idx[kVertices] = {0, 0, 0x0100, 0x0100, 1, 1};
        const float w[4 * kVertices] = {1,    0,    0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0,
                                        0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1,    0,    0, 0};
        const std::vector<Matrix> inverse = BoneInverses();
        Skin* s = SkinCreate();
        ASSERT_EQ(SkinCreateData(s, 2, 0, kVertices, nullptr, idx, w, inverse.data()), 1);
        // SkinCreateData is not told how many weights a vertex uses, so it is set here: the middle
        // row needs two.
        s->maxWeightsPerVertex = 2;
        SkinFindUsedBones(s, idx, w, s->usedBones, &s->usedBoneCount, kVertices);
        // From here the skin belongs to the geometry; the fixture never destroys it by itself.
        SkinGeometrySetSkin(geometry, s);
    }

    // All atomics share one frame and one geometry. With bound false the atomic gets the skin
    // pipeline but no hierarchy, for the rest pose test. The list is what lets TearDown destroy
    // them.
    Atomic* NewAtomic(bool bound) {
        Atomic* a = AtomicCreate();
        AtomicSetFrame(a, top);
        AtomicSetGeometry(a, geometry, 0);
        SkinD3D8AtomicSetPipeline(a, 0);
        if (bound) SkinAtomicSetHierarchy(a, hierarchy);
        atomics.push_back(a);
        return a;
    }

    void Pose(float seconds) {
        // Setting the time only interpolates the player's keyframes; the bone matrices follow when
        // the hierarchy is updated, so this order matters and both must precede the draw.
        AnimPlayerSetTime(hierarchy->player, seconds);
        HAnimHierarchyUpdateMatrices(hierarchy);
    }

    std::vector<uint32_t> Draw(std::initializer_list<Atomic*> list, const std::string& png) {
        BeginFrame();
        // Palettes are shared within one render frame, so each picture needs a new number, or a
        // later pose could be drawn with the earlier palette. The cast lets the 16-bit counter
        // wrap to 0.
        g_engine->renderFrame = uint16_t(g_engine->renderFrame + 1);
        for (Atomic* a : list) AtomicRender(a);
        EndFrame();
        std::vector<uint32_t> p = ReadBack();
        WriteTestPng(png.c_str(), p, kWidth, kHeight);
        return p;
    }

    // The pixel of a point of the model (frame at (0, kLift, kDepth)).
    static uint32_t At(const std::vector<uint32_t>& p, const Vector3& model) {
        const float x = model.x, y = model.y + kLift, z = model.z + kDepth;
        // Projects with a half view window of 0.5: at z = 10 the picture reaches 5 units to either
        // side. Positive x falls in the left half, since x = 1 gives 0.4 of the width. Taking off
        // 0.5 turns a position into the index of the pixel centred there.
        const int px = int(std::lround((0.5f - 0.5f * x / (0.5f * z)) * kWidth - 0.5f));
        const int py = int(std::lround((0.5f - 0.5f * y / (0.5f * z)) * kHeight - 0.5f));
        // Off the picture returns a value that equals neither the limb nor the background, so a
        // badly chosen point fails either kind of check.
        if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) return 0xDEAD;
        return p[size_t(py) * kWidth + px];
    }

    Frame* top = nullptr;
    HAnimHierarchy* hierarchy = nullptr;
    Animation* animation = nullptr;
    Geometry* geometry = nullptr;
    std::vector<Atomic*> atomics;
};

} // namespace

TEST_F(SkinScene, TheBentLimbLandsWhereTheBonesPutIt) {
    Atomic* a = NewAtomic(true);
    // The same geometry is drawn in both modes, so the switch to software also checks that its
    // instance data is made anew.
    for (const bool hardware : {true, false}) {
        const std::string tag = hardware ? "hwtnl" : "swtnl";
        SCOPED_TRACE(tag);
        SkinD3D8SetHardwareTnL(hardware);
        for (const float degrees : {0.0f, 45.0f, 90.0f}) {
            SCOPED_TRACE(degrees);
            // The turn takes one second for 90 degrees, so 45 degrees is the pose at 0.5 seconds,
            // halfway between two keys.
            Pose(degrees / 90.0f);
            const auto p = Draw({a}, "skin_" + tag + "_" + std::to_string(int(degrees)) + ".png");
            ASSERT_EQ(p.size(), size_t(kWidth * kHeight));
            // The lower bone does not move.
            EXPECT_EQ(At(p, {0, 1, 0}), kLimb);
            // The middle of the upper segment, and a point beside the limb.
            const Vector3 mid = BentByHand({0, 3.2f, 0}, degrees);
            EXPECT_EQ(At(p, mid), kLimb);
            // The limb is 0.5 wide on either side of its axis, so a point 1.6 out stays on the
            // background at any angle.
            EXPECT_EQ(At(p, BentByHand({1.6f, 3.2f, 0}, degrees)), 0u);
            if (degrees == 90.0f) {
                EXPECT_EQ(At(p, {0, 3.5f, 0}), 0u); // the upright limb's place is empty
            }
            const D3D8InstanceData& d = D3D8InstanceHeaderGetData(
                reinterpret_cast<D3D8InstanceHeader*>(geometry->instanceData))[0];
            // Tells which route was really taken, since both are meant to give the same picture.
            EXPECT_EQ(d.fromManager, hardware ? 0 : 1);
        }
    }
}

TEST_F(SkinScene, ThePaletteIsBuiltOncePerHierarchyAndFrame) {
    Atomic* a = NewAtomic(true);
    Atomic* b = NewAtomic(true);
    Pose(1.0f);
    // The count keeps rising across draws, so only differences from this point are compared.
    const uint32_t before = SkinD3D8PaletteBuildCount();
    Draw({a, b}, "skin_shared.png");
    // Two atomics on one hierarchy in one frame cost a single build.
    EXPECT_EQ(SkinD3D8PaletteBuildCount(), before + 1);
    Draw({a, b}, "skin_shared_next.png");
    // The pose has not changed, but Draw moved on to a new render frame, and that alone calls for
    // another build.
    EXPECT_EQ(SkinD3D8PaletteBuildCount(), before + 2);
}

TEST_F(SkinScene, AnAtomicWithoutAHierarchyDrawsItsRestPose) {
    for (const bool hardware : {true, false}) {
        SkinD3D8SetHardwareTnL(hardware);
        Atomic* a = NewAtomic(false);
        const auto p = Draw({a}, std::string("skin_rest_") + (hardware ? "hw" : "sw") + ".png");
        EXPECT_EQ(At(p, {0, 1, 0}), kLimb);
        EXPECT_EQ(At(p, {0, 3.5f, 0}), kLimb);
        EXPECT_EQ(At(p, {-1.5f, 2, 0}), 0u);
        const D3D8InstanceData& d = D3D8InstanceHeaderGetData(
            reinterpret_cast<D3D8InstanceHeader*>(geometry->instanceData))[0];
        // Without a hierarchy the result is 1 in both modes, unlike the bound limb, which gives 0
        // under hardware transform.
        EXPECT_EQ(d.fromManager, 1);
    }
}

TEST_F(SkinScene, ReadSkinnedAtomicsTakeTheSkinPipeline) {
    Clump* c = ClumpCreate();
    Frame* f = FrameCreate();
    ClumpSetFrame(c, f);
    // Neither atomic is given the skin pipeline by hand, so after reading it can only come from
    // the skin data found in the stream.
    Atomic* a = AtomicCreate();
    AtomicSetFrame(a, f);
    AtomicSetGeometry(a, geometry, 0);
    ClumpAddAtomic(c, a);
    Geometry* plain = GeometryCreate(3, 0, GEOMETRY_HAS_POSITIONS);
    Atomic* b = AtomicCreate();
    AtomicSetFrame(b, f);
    AtomicSetGeometry(b, plain, 0);
    // The atomic holds its own reference, so the plain geometry lives until the clump is
    // destroyed.
    GeometryDestroy(plain);
    ClumpAddAtomic(c, b);
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(ClumpStreamWrite(c, w), nullptr);
    StreamMemory bytes{};
    // Closing a written memory stream hands its buffer over through bytes. The buffer has to
    // outlive the read stream below and is then freed with EngineFree.
    StreamClose(w, &bytes);
    ClumpDestroy(c);

    Stream* r = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &bytes);
    uint32_t type = 0, length = 0, version = 0;
    // ClumpStreamRead starts at the chunk's body, so the header has to be consumed first.
    ASSERT_TRUE(StreamReadChunkHeader(r, &type, &length, &version, nullptr));
    Clump* back = ClumpStreamRead(r);
    StreamClose(r, nullptr);
    EngineFree(bytes.start);
    ASSERT_NE(back, nullptr);
    int counts[2] = {};
    ClumpForAllAtomics(
        back,
        [](Atomic* atomic, void* data) {
            // The callback captures nothing, so the totals arrive through the data pointer. Slot 0
            // counts skinned atomics and slot 1 plain ones; returning the atomic carries the walk
            // on to the next.
            auto* counts = static_cast<int*>(data);
            const bool hasSkin = SkinGeometryGetSkin(atomic->geometry) != nullptr;
            EXPECT_EQ(atomic->pipeline == SkinD3D8GetPipeline(), hasSkin);
            ++counts[hasSkin ? 0 : 1];
            return atomic;
        },
        counts);
    ClumpDestroy(back);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);
}

TEST_F(SkinScene, NormalsAreRenormalisedForHardwareOrScaledWorldMatrices) {
    auto* callbacks =
        static_cast<SkinD3D8NodeCallbacks*>(SkinD3D8GetPipeline()->nodes[0].privateData);
    const D3D8LightingCallback kept = callbacks->lighting;
    // Turns lighting on without any lights in the scene, so that normals matter to the pipeline.
    // The node's callbacks are shared by everything drawn through it, so the kept one is put back
    // at the end.
    callbacks->lighting = [](void*) { D3D8SetRenderState(D3DRS_LIGHTING, 1); };
    Atomic* a = NewAtomic(true);
    Pose(0.5f);
    struct Case {
        const char* what;
        bool hardware;
        float scale, degrees;
        uint32_t expected;
    } cases[] = {{"hardware", true, 1, 0, 1},
                 {"unit rotation", false, 1, 30, 0},
                 {"scaled by two", false, 2, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkinD3D8SetHardwareTnL(c.hardware);
        const Vector3 z{0, 0, 1}, s{c.scale, c.scale, c.scale}, at{0, kLift, kDepth};
        // Replaces the previous case's matrix, then scales, then moves. With the move last the
        // scale does not touch it: the frame stays at z = 10, where scaling afterwards would push
        // it to 20.
        FrameRotate(top, &z, c.degrees, COMBINE_REPLACE);
        MatrixScale(FrameGetMatrix(top), &s, COMBINE_POSTCONCAT);
        FrameTranslate(top, &at, COMBINE_POSTCONCAT);
        Draw({a}, "skin_normals.png");
        // Starts at 7, which no case expects, so a query that writes nothing is noticed.
        uint32_t normalize = 7;
        D3D8GetRenderState(D3DRS_NORMALIZENORMALS, &normalize);
        EXPECT_EQ(normalize, c.expected);
    }
    callbacks->lighting = kept;
}

// Two quads of two materials, one on each bone, their vertices numbered one
// quad after the other or alternating between the quads. Alternating, each
// material's index range spans both quads; the instance gives each mesh its
// own four vertices and the picture is the same.
TEST_F(SkinScene, InterleavedMaterialsDrawOnlyTheirOwnVertices) {
    const Vector3 corners[2][4] = {
        {{-1.5f, 0, 0}, {-0.5f, 0, 0}, {-1.5f, 1, 0}, {-0.5f, 1, 0}},
        {{0.5f, 2.5f, 0}, {1.5f, 2.5f, 0}, {0.5f, 3.5f, 0}, {1.5f, 3.5f, 0}}};
    const RGBA colours[2] = {{255, 0, 0, 255}, {0, 255, 0, 255}};
    auto build = [&](bool alternate) {
        // The material colour multiplies the white prelight, so each quad comes out in its pure
        // colour.
        Geometry* g = GeometryCreate(8, 4,
                                     GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_PRELIT |
                                         GEOMETRY_HAS_NORMALS | GEOMETRY_MODULATE_MATERIAL_COLOR);
        auto number = [alternate](int quad, int corner) {
            // Corner 2 of quad 1 is vertex 6 when grouped and 5 when alternating. Alternating,
            // quad 0 owns vertices 0, 2, 4, 6 and quad 1 owns 1, 3, 5, 7.
            return alternate ? corner * 2 + quad : quad * 4 + corner;
        };
        uint32_t idx[8] = {};
        float w[32] = {};
        for (int q = 0; q < 2; ++q) {
            Material* m = MaterialCreate();
            m->color = colours[q];
            for (int c = 0; c < 4; ++c) {
                const int v = number(q, c);
                g->morphTargets[0].positions[v] = corners[q][c];
                g->morphTargets[0].normals[v] = {0, 0, -1};
                g->prelitColors[v] = {255, 255, 255, 255};
                // Quad q hangs entirely on bone q through slot 0, so bending moves the green quad
                // and leaves the red one.
                idx[v] = uint32_t(q);
                w[v * 4] = 1;
            }
            const uint16_t tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
            for (int t = 0; t < 2; ++t) {
                Triangle& tri = g->triangles[q * 2 + t];
                for (int k = 0; k < 3; ++k) tri.vertex[k] = uint16_t(number(q, tris[t][k]));
                GeometrySetTriangleMaterial(g, &tri, m);
            }
            MaterialDestroy(m);
        }
        g->morphTargets[0].boundingSphere = {{0, 2, 0}, 6};
        // EXPECT and not ASSERT, because a fatal assertion cannot return from a lambda that yields
        // a value.
        EXPECT_EQ(GeometryUnlock(g), g);
        const std::vector<Matrix> inverse = BoneInverses();
        Skin* s = SkinCreate();
        EXPECT_EQ(SkinCreateData(s, 2, 0, 8, nullptr, idx, w, inverse.data()), 1);
        s->maxWeightsPerVertex = 1;
        SkinFindUsedBones(s, idx, w, s->usedBones, &s->usedBoneCount, 8);
        SkinGeometrySetSkin(g, s);
        return g;
    };
    Geometry* grouped = build(false);
    Geometry* alternating = build(true);
    for (const bool hardware : {true, false}) {
        const std::string tag = hardware ? "hw" : "sw";
        SCOPED_TRACE(tag);
        SkinD3D8SetHardwareTnL(hardware);
        std::vector<uint32_t> pictures[2][2]; // [numbering][pose]
        for (int k = 0; k < 2; ++k) {
            Geometry* g = k ? alternating : grouped;
            Atomic* a = NewAtomic(true);
            // Swaps out the fixture's limb, which NewAtomic sets by default.
            AtomicSetGeometry(a, g, 0);
            for (const int pose : {0, 1}) {
                Pose(float(pose));
                pictures[k][pose] =
                    Draw({a}, "skin_materials_" + tag + (k ? "_alternating" : "_grouped") +
                                  (pose ? "_bent" : "") + ".png");
            }
            const auto* h = reinterpret_cast<D3D8InstanceHeader*>(g->instanceData);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(h->meshCount, 2);
            for (int m = 0; m < 2; ++m) {
                const D3D8InstanceData& d =
                    D3D8InstanceHeaderGetData(const_cast<D3D8InstanceHeader*>(h))[m];
                // Four and not seven, though the alternating quad 0 spans indices 0 to 6.
                EXPECT_EQ(d.vertexCount, 4u) << "mesh " << m;
                // Grouped vertices are already contiguous and need no table; only the alternating
                // numbering does.
                EXPECT_EQ(d.remap != nullptr, k == 1) << "mesh " << m;
            }
        }
        // At rest the quads stand apart; bone 1 then turns the green one a
        // quarter about (0, 2) to the left.
        EXPECT_EQ(At(pictures[1][0], {-1, 0.5f, 0}), 0xFF0000u);
        EXPECT_EQ(At(pictures[1][0], {1, 3, 0}), 0x00FF00u);
        EXPECT_EQ(At(pictures[1][1], {-1, 0.5f, 0}), 0xFF0000u);
        // The point (1, 3) lies at (1, 1) from the joint; a quarter turn makes that (-1, 1), which
        // is (-1, 3) in the model.
        EXPECT_EQ(At(pictures[1][1], {-1, 3, 0}), 0x00FF00u);
        EXPECT_EQ(At(pictures[1][1], {1, 3, 0}), 0u);
        // Compares whole pictures, so a stray pixel anywhere counts, not only at the points
        // sampled above.
        EXPECT_EQ(pictures[0][0], pictures[1][0]);
        EXPECT_EQ(pictures[0][1], pictures[1][1]);
    }
    // These atomics still refer to the two local geometries, so they go first. Clearing the list
    // keeps TearDown from destroying them a second time.
    for (Atomic*& a : atomics) {
        AtomicDestroy(a);
        a = nullptr;
    }
    atomics.clear();
    GeometryDestroy(grouped);
    GeometryDestroy(alternating);
}
