// The generated models' levels of detail: people, trees and shop fittings
// carry a plainer geometry for a distance up to the far clip plane, kept
// through the deep clone the game makes of each visitor, and a visitor's
// colours reach every level it may draw; a shop drawn near and far
// (frames/fittings_*.png) looks the same where its fittings switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/framework/modelobject.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/textur.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/mallblocks.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/people.h"

namespace {

using DetailLevels = GeneratedData;

std::string FrameRole(Atomic* a) {
    const Frame* f = AtomicGetFrame(a);
    if (!f || UserDataFrameCountArrays(f) < 1) return "";
    const char* s =
        reinterpret_cast<const char*>(UserDataArrayGetElement(UserDataFrameGetArray(f, 0), 0));
    return s ? s : "";
}

Clump* ReadClump(const std::string& path) {
    return GeneratedData::ReadChunkOf(path, CHUNK_CLUMP,
                                      [](Stream* s) { return ClumpStreamRead(s); });
}

// The atomic's levels: level 0 its own geometry, every level up to the last
// filled and, from `firstPlain` on, plainer than level 0 (before it as many
// triangles), none past it, chosen `perUnit` a unit. `plainer` false lets a
// level keep as many triangles as level 0.
void ExpectLevels(Atomic* a, const std::string& what, float perUnit = mkdata::kDetailLevelsPerUnit,
                  int32_t last = mkdata::kLastDetailLevel, bool plainer = true,
                  int32_t firstPlain = 1) {
    SCOPED_TRACE(what);
    const LODAtomic* lod = LODAtomicGetData(a);
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->levels[0], AtomicGetGeometry(a));
    EXPECT_FLOAT_EQ(lod->scale, perUnit);
    // The last filled level still reaches the far clip plane: by its own
    // distance, or as the engine's last, chosen at every distance beyond.
    EXPECT_TRUE(float(last + 1) / perUnit >= float(mkdata::kFarClipPlane) ||
                last == LOD_ATOMIC_MAX_LEVELS - 1);
    for (int32_t level = 1; level < LOD_ATOMIC_MAX_LEVELS; ++level) {
        const Geometry* g = lod->levels[level];
        if (level > last) {
            EXPECT_EQ(g, nullptr) << level;
            continue;
        }
        ASSERT_NE(g, nullptr) << level;
        if (level < firstPlain) EXPECT_EQ(g->triangleCount, lod->levels[0]->triangleCount) << level;
        else if (plainer) EXPECT_LT(g->triangleCount, lod->levels[0]->triangleCount) << level;
        else EXPECT_LE(g->triangleCount, lod->levels[0]->triangleCount) << level;
    }
    // Clones and the game's render both go through the hooked callback.
    EXPECT_EQ(a->renderCallback, LODAtomicRender);
}

TEST_F(DetailLevels, EveryPersonsBodyAndEveryTreeHasAPlainerFarLevel) {
    // People take their plain bodies nearer than trees.
    std::vector<std::pair<std::string, bool>> models;
    for (const mkdata::PersonModel& m : mkdata::PersonModels()) models.push_back({m.path, true});
    for (const char* tree : {"models/trees/tree1.dff", "models/trees/tree2.dff"})
        models.push_back({tree, false});
    for (const auto& [path, person] : models) {
        Clump* c = ReadClump(path);
        ASSERT_NE(c, nullptr) << path;
        int withLevels = 0;
        for (Atomic* a : AtomicsOf(c)) {
            // The shadow and the bags are single quads and boxes: one level.
            const std::string role = FrameRole(a);
            if (role == "shadow" || role == "bagl" || role == "bagr") {
                EXPECT_EQ(LODAtomicGetData(a), nullptr) << path << " " << role;
                continue;
            }
            if (person)
                ExpectLevels(a, path, mkdata::kPersonLevelsPerUnit, mkdata::kPersonLastLevel, true,
                             mkdata::kPersonWeldedLevel);
            else ExpectLevels(a, path);
            // The same materials at every distance (the colour keys reach them all).
            if (const LODAtomic* lod = LODAtomicGetData(a)) {
                for (const Geometry* g : lod->levels) {
                    if (g) {
                        EXPECT_EQ(g->materials.count, lod->levels[0]->materials.count) << path;
                    }
                }
            }
            ++withLevels;
        }
        EXPECT_GE(withLevels, 1) << path;
        ClumpDestroy(c);
    }
}

// The skinned people: every visitor kind's and the shopkeeper.
std::vector<std::string> SkinnedPeople() {
    std::vector<std::string> paths;
    for (const mkdata::PersonModel& m : mkdata::PersonModels())
        if (m.skinned) paths.push_back(m.path);
    paths.push_back(mkdata::KeeperModel());
    return paths;
}

Atomic* SkinnedBodyOf(Clump* c) {
    Atomic* body = nullptr;
    for (Atomic* a : AtomicsOf(c))
        if (LODAtomicGetData(a) && SkinGeometryGetSkin(AtomicGetGeometry(a))) body = a;
    return body;
}

// Every vertex weighted in full to bones of the skeleton, its normal of unit length.
void ExpectWholeSkin(const Geometry* g, uint32_t bones) {
    const Skin* skin = SkinGeometryGetSkin(g);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->boneCount, bones);
    for (int32_t v = 0; v < g->vertexCount; ++v) {
        const float* w = skin->vertexWeights + 4 * v;
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-5f) << v;
        for (int k = 0; k < 4; ++k)
            if (w[k] > 0) {
                EXPECT_LT(skin->vertexBoneIndices[v] >> (8 * k) & 255u, bones) << v;
            }
        const Vector3& n = g->morphTargets[0].normals[v];
        EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-4f) << v;
    }
}

// A skinned person's body farther off: the near body up to 40 units, from
// there the plain body's triangles on the vertices its boxes' faces meet at
// (fewer vertices than triangles), from 60 units a body of a few boxes on
// shared corners with under half the triangles and at most half the
// vertices, from 100 units one of fewer boxes with about half the triangles
// of that (under 11/20: the worn shapes standing out keep their boxes), on
// the same skeleton and materials.
TEST_F(DetailLevels, ASkinnedVisitorsFarthestBodySharesItsVertices) {
    EXPECT_FLOAT_EQ(float(mkdata::kPersonWeldedLevel) / mkdata::kPersonLevelsPerUnit, 40.0f);
    EXPECT_FLOAT_EQ(float(mkdata::kPersonFarLevel) / mkdata::kPersonLevelsPerUnit, 60.0f);
    EXPECT_FLOAT_EQ(float(mkdata::kPersonFarthestLevel) / mkdata::kPersonLevelsPerUnit, 100.0f);
    for (const std::string& model : SkinnedPeople()) {
        SCOPED_TRACE(model);
        Clump* c = ReadClump(model);
        ASSERT_NE(c, nullptr);
        Atomic* body = SkinnedBodyOf(c);
        ASSERT_NE(body, nullptr);
        const Geometry* near = LODAtomicGetGeometry(body, 0);
        const Geometry* welded = LODAtomicGetGeometry(body, mkdata::kPersonWeldedLevel);
        const Geometry* far = LODAtomicGetGeometry(body, mkdata::kPersonFarLevel);
        const Geometry* farthest = LODAtomicGetGeometry(body, mkdata::kPersonFarthestLevel);
        ASSERT_NE(welded, nullptr);
        ASSERT_NE(far, nullptr);
        ASSERT_NE(farthest, nullptr);
        const uint32_t bones = SkinGeometryGetSkin(near)->boneCount;
        // Each level a copy of its body (the file keeps one per level).
        for (int32_t level = 1; level <= mkdata::kPersonLastLevel; ++level) {
            const Geometry* g = LODAtomicGetGeometry(body, level);
            const Geometry* same = level < mkdata::kPersonWeldedLevel     ? near
                                   : level < mkdata::kPersonFarLevel      ? welded
                                   : level < mkdata::kPersonFarthestLevel ? far
                                                                          : farthest;
            ASSERT_NE(g, nullptr) << level;
            EXPECT_EQ(g->vertexCount, same->vertexCount) << level;
            EXPECT_EQ(g->triangleCount, same->triangleCount) << level;
        }
        // Shared corners: a body of loose quads has two vertices a triangle.
        EXPECT_LT(welded->vertexCount, welded->triangleCount);
        EXPECT_LE(welded->vertexCount * 4, near->vertexCount);
        EXPECT_LT(far->triangleCount * 2, welded->triangleCount);
        EXPECT_LE(far->vertexCount * 2, welded->vertexCount);
        EXPECT_LT(farthest->triangleCount * 20, far->triangleCount * 11);
        EXPECT_LT(farthest->vertexCount, far->vertexCount);
        ExpectWholeSkin(welded, bones);
        ExpectWholeSkin(far, bones);
        ExpectWholeSkin(farthest, bones);
        // The same materials, in the same order, so the colour keys reach them.
        for (const Geometry* g : {far, farthest}) {
            ASSERT_EQ(g->materials.count, near->materials.count);
            for (int32_t m = 0; m < g->materials.count; ++m) {
                const RGBA a = g->materials.materials[m]->color,
                           b = near->materials.materials[m]->color;
                EXPECT_TRUE(a.red == b.red && a.green == b.green && a.blue == b.blue) << m;
            }
        }
        ClumpDestroy(c);
    }
}

TEST_F(DetailLevels, AVisitorsCloneKeepsItsLevelsAndItsColoursReachThemAll) {
    // A skinned visitor, a figure of parts on bones (a celebrity) and one of
    // the oldest visitors (skinned), each with a key the game swaps: the
    // clothes key, the celebrities' own, the hair key the oldest wear grey.
    const struct {
        const char* model;
        RGBA key;
    } cases[] = {{"models/people/shopper1.dff", {0, 0, 255, 255}},
                 {"models/people/celeb1.dff", {130, 0, 255, 255}},
                 {"models/people/shopper_old1.dff", {100, 50, 0, 255}}};
    const RGBA worn{90, 20, 20, 255};
    for (const auto& [model, key] : cases) {
        SCOPED_TRACE(model);
        const std::string file = Folder() + "/" + model;
        ModelObject source(nullptr, file.c_str());
        ASSERT_NE(source.clump, nullptr);
        // The game's visitors are deep clones of a loaded prototype.
        ModelObject clone(&source, 1);
        ASSERT_NE(clone.clump, nullptr);
        RGBA keys[1] = {key}, values[1] = {worn};
        ColourKeyTable table{keys, values, 1};
        clone.ApplyColourKeys(&table);

        auto count = [](Clump* c, RGBA colour, bool clone) {
            int found = 0, levels = 0;
            for (Atomic* a : AtomicsOf(c)) {
                const LODAtomic* lod = LODAtomicGetData(a);
                for (int32_t level = 0; lod && level < LOD_ATOMIC_MAX_LEVELS; ++level) {
                    const Geometry* g = lod->levels[level];
                    if (!g) continue;
                    ++levels;
                    for (int32_t m = 0; m < g->materials.count; ++m) {
                        const RGBA& got = g->materials.materials[m]->color;
                        found += got.red == colour.red && got.green == colour.green &&
                                 got.blue == colour.blue;
                    }
                }
            }
            EXPECT_GT(levels, mkdata::kPersonLastLevel) << (clone ? "clone" : "source");
            return found;
        };
        // The clone wears its colours at every distance; the prototype's
        // own levels keep the key for the next visitor.
        EXPECT_EQ(count(clone.clump, key, true), 0);
        EXPECT_GT(count(clone.clump, worn, true), mkdata::kPersonLastLevel);
        EXPECT_GT(count(source.clump, key, false), mkdata::kPersonLastLevel);
        std::set<const Geometry*> shared;
        for (Atomic* a : AtomicsOf(source.clump))
            if (const LODAtomic* lod = LODAtomicGetData(a))
                for (const Geometry* g : lod->levels) shared.insert(g);
        for (Atomic* a : AtomicsOf(clone.clump))
            if (const LODAtomic* lod = LODAtomicGetData(a))
                for (const Geometry* g : lod->levels) {
                    if (g) {
                        EXPECT_EQ(shared.count(g), 0u) << "a level shared with the prototype";
                    }
                }
    }
}

// The shop models' paths.
std::vector<std::string> ShopModels(const mkdata::OutputSet& data) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : data.Files())
        if (path.rfind("models/shops/", 0) == 0 && path.size() > 4 &&
            path.compare(path.size() - 4, 4, ".dff") == 0)
            paths.push_back(path);
    return paths;
}

// A geometry's corners and its materials' looks (texture and colour).
struct Shape {
    Vector3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    std::set<std::pair<std::string, std::array<int, 4>>> looks;
};
Shape ShapeOf(const Geometry* g) {
    Shape s;
    for (int32_t v = 0; v < g->vertexCount; ++v) {
        const Vector3& p = g->morphTargets[0].positions[v];
        s.lo = {std::min(s.lo.x, p.x), std::min(s.lo.y, p.y), std::min(s.lo.z, p.z)};
        s.hi = {std::max(s.hi.x, p.x), std::max(s.hi.y, p.y), std::max(s.hi.z, p.z)};
    }
    for (int32_t m = 0; m < g->materials.count; ++m) {
        const Material* mat = g->materials.materials[m];
        const RGBA c = mat->color;
        s.looks.insert({mat->texture ? mat->texture->name : "", {c.red, c.green, c.blue, c.alpha}});
    }
    return s;
}

// The fittings' plain colours come in up to four strengths, shading the
// faces turned from the light: each look of `of` as the brightest look of
// `in` it is a strength of.
std::set<std::pair<std::string, std::array<int, 4>>> Families(const Shape& of, const Shape& in) {
    std::set<std::pair<std::string, std::array<int, 4>>> families;
    for (const auto& look : of.looks) {
        auto family = look;
        int brightest = -1;
        for (const auto& [texture, c] : in.looks) {
            if (texture != look.first || c[3] != look.second[3]) continue;
            for (float k : {1.0f, 0.86f, 0.74f, 0.62f}) {
                bool same = true;
                for (int i = 0; i < 3; ++i) same = same && int(float(c[i]) * k) == look.second[i];
                if (same && c[0] + c[1] + c[2] > brightest) {
                    brightest = c[0] + c[1] + c[2];
                    family = {texture, c};
                }
            }
        }
        families.insert(family);
    }
    return families;
}

// The looks of a geometry's triangles that show from above as patches of
// a twentieth of a square unit or more (a pixel at 140 units is 0.04).
Shape SeenFromAbove(const Geometry* g) {
    Shape s;
    for (int32_t t = 0; t < g->triangleCount; ++t) {
        const Triangle& tri = g->triangles[t];
        const Vector3* p = g->morphTargets[0].positions;
        const Vector3 &a = p[tri.vertex[0]], &b = p[tri.vertex[1]], &c = p[tri.vertex[2]];
        // The upward part of the cross product: twice the area seen from above.
        const float up = (c.x - a.x) * (b.z - a.z) - (b.x - a.x) * (c.z - a.z);
        if (up / 2 < 0.05f) continue;
        const Material* mat = g->materials.materials[tri.materialIndex];
        const RGBA col = mat->color;
        s.looks.insert(
            {mat->texture ? mat->texture->name : "", {col.red, col.green, col.blue, col.alpha}});
    }
    return s;
}

// The same vertices and triangles.
bool SameGeometry(const Geometry* a, const Geometry* b) {
    if (a->vertexCount != b->vertexCount || a->triangleCount != b->triangleCount) return false;
    for (int32_t v = 0; v < a->vertexCount; ++v) {
        const Vector3 &p = a->morphTargets[0].positions[v], &q = b->morphTargets[0].positions[v];
        if (p.x != q.x || p.y != q.y || p.z != q.z) return false;
    }
    for (int32_t t = 0; t < a->triangleCount; ++t)
        for (int i = 0; i < 3; ++i)
            if (a->triangles[t].vertex[i] != b->triangles[t].vertex[i]) return false;
    return true;
}

// A shop's fittings: level 0 near, the plain level from level 1, the
// plainest from kFittingFarLevel to the last, each plainer than the one
// before, in the colours of the near fittings.
TEST_F(DetailLevels, EveryShopsFittingsHaveAPlainerFarLevelOfTheSameLook) {
    const std::vector<std::string> shops = ShopModels(Data());
    ASSERT_GE(shops.size(), 28u); // four types of seven variants
    int64_t nearTriangles = 0, plainTriangles = 0, farTriangles = 0;
    for (const std::string& path : shops) {
        SCOPED_TRACE(path);
        Clump* c = ReadClump(path);
        ASSERT_NE(c, nullptr);
        std::set<std::string> levels;
        Shape floor;
        std::vector<Atomic*> fittings;
        for (Atomic* a : AtomicsOf(c)) {
            const Frame* f = AtomicGetFrame(a);
            const std::string role = FrameRole(a);
            if (role == "floor") floor = ShapeOf(a->geometry);
            if (role != "contents") {
                // Floor, walls, sign and the keeper's place: one level.
                EXPECT_EQ(LODAtomicGetData(a), nullptr) << role;
                continue;
            }
            levels.insert(reinterpret_cast<const char*>(
                UserDataArrayGetElement(UserDataFrameGetArray(f, 0), 1)));
            fittings.push_back(a);
        }
        EXPECT_EQ(levels, (std::set<std::string>{"1", "2", "3"}));
        // The colours of the shop's fittings near and far off.
        std::set<std::pair<std::string, std::array<int, 4>>> nearColours, farColours;
        for (Atomic* a : fittings) {
            // A fitting of plain boxes alone (the shoe shop's benches) has
            // nothing to leave out.
            ExpectLevels(a, path, mkdata::kFittingLevelsPerUnit, mkdata::kFittingLastLevel, false);
            const LODAtomic* lod = LODAtomicGetData(a);
            if (!lod || !lod->levels[1]) continue;
            const Geometry* near = lod->levels[0];
            const Geometry* plain = lod->levels[1];
            const Geometry* far = lod->levels[mkdata::kFittingFarLevel];
            ASSERT_NE(far, nullptr);
            // One plain level up to the far one, then the far one to the last.
            for (int32_t level = 1; level <= mkdata::kFittingLastLevel; ++level)
                EXPECT_TRUE(SameGeometry(lod->levels[level],
                                         level < mkdata::kFittingFarLevel ? plain : far))
                    << level;
            EXPECT_LE(far->triangleCount, plain->triangleCount);
            nearTriangles += near->triangleCount;
            plainTriangles += plain->triangleCount;
            farTriangles += far->triangleCount;
            // The distance is taken from the footprint's middle.
            const Vector3& at = FrameGetMatrix(AtomicGetFrame(a))->position;
            EXPECT_NEAR(at.x, (floor.lo.x + floor.hi.x) / 2, 1e-4f);
            EXPECT_NEAR(at.z, (floor.lo.z + floor.hi.z) / 2, 1e-4f);
            // The same colours and pictures (no new one, none lost, in the
            // strengths of the faces kept), the same outline within the 0.16
            // units the plainer shapes may stray.
            const Shape n = ShapeOf(near), p = ShapeOf(plain), f = ShapeOf(far);
            for (const auto& look : p.looks) EXPECT_EQ(n.looks.count(look), 1u);
            EXPECT_EQ(Families(p, n), Families(n, n));
            const float nearCorners[6] = {n.lo.x, n.lo.y, n.lo.z, n.hi.x, n.hi.y, n.hi.z};
            const float plainCorners[6] = {p.lo.x, p.lo.y, p.lo.z, p.hi.x, p.hi.y, p.hi.z};
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(nearCorners[i], plainCorners[i], 0.16f) << i;
            // Far off, no new colour or picture; seen from above, the same
            // outline within half a unit (2.5 pixels at 140 units), what is
            // left out being narrower than a pixel and a half there.
            for (const auto& look : f.looks) EXPECT_EQ(n.looks.count(look), 1u);
            const float farCorners[5] = {f.lo.x, f.lo.z, f.hi.x, f.hi.y, f.hi.z};
            const float nearAbove[5] = {n.lo.x, n.lo.z, n.hi.x, n.hi.y, n.hi.z};
            for (int i = 0; i < 5; ++i) EXPECT_NEAR(nearAbove[i], farCorners[i], 0.5f) << i;
            for (const auto& family : Families(SeenFromAbove(near), n)) nearColours.insert(family);
            for (const auto& family : Families(f, n)) farColours.insert(family);
        }
        // A post or a speck may go, but the shop keeps every colour it
        // shows from above.
        EXPECT_FALSE(nearColours.empty());
        for (const auto& family : nearColours) EXPECT_EQ(farColours.count(family), 1u);
        ClumpDestroy(c);
    }
    // Clearly plainer: under two fifths of the triangles over all the
    // fittings, and far off under a seventh.
    EXPECT_LT(plainTriangles * 5, nearTriangles * 2) << plainTriangles << " of " << nearTriangles;
    EXPECT_LT(farTriangles * 7, nearTriangles) << farTriangles << " of " << nearTriangles;
}

// The pixels where two frames differ (a channel by more than 16) that
// stay after eroding that mask by `erosion` pixels each way: those of
// differences more than 2 x `erosion` pixels across. `differing` counts
// the differing pixels.
int Thick(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int erosion,
          int* differing) {
    constexpr int w = DeviceView::kWidth, h = DeviceView::kHeight;
    std::vector<uint8_t> mask(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        for (int shift : {0, 8, 16})
            if (std::abs(int(a[i] >> shift & 255) - int(b[i] >> shift & 255)) > 16) mask[i] = 1;
        *differing += mask[i];
    }
    int thick = 0;
    for (int y = erosion; y < h - erosion; ++y)
        for (int x = erosion; x < w - erosion; ++x) {
            bool all = true;
            for (int dy = -erosion; dy <= erosion && all; ++dy)
                for (int dx = -erosion; dx <= erosion && all; ++dx)
                    all = mask[size_t(y + dy) * w + size_t(x + dx)] != 0;
            thick += all;
        }
    return thick;
}

// The mean colour of each `cell` x `cell` square of a frame, channel by
// channel: where the colour masses are, at that grain.
std::vector<std::array<int, 3>> Masses(const std::vector<uint32_t>& frame, int cell) {
    constexpr int w = DeviceView::kWidth, h = DeviceView::kHeight;
    std::vector<std::array<int, 3>> masses;
    for (int y0 = 0; y0 + cell <= h; y0 += cell)
        for (int x0 = 0; x0 + cell <= w; x0 += cell) {
            std::array<int, 3> sum{};
            for (int y = y0; y < y0 + cell; ++y)
                for (int x = x0; x < x0 + cell; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[size_t(c)] +=
                            int(frame[size_t(y) * w + size_t(x)] >> (16 - 8 * c) & 255);
            for (int& v : sum) v /= cell * cell;
            masses.push_back(sum);
        }
    return masses;
}

// Each shop type's widest variant through the game's camera (60 degrees
// across 800 pixels, looking down at 40 degrees), its fittings a level
// apart: levels 0 and 1 up close (frames/fittings_<shop>_near_0.png and _1)
// and where they switch (_switch_; also steeply down from the other front
// corner, _switch_steep_, and low from the side, _switch_low_, so that no
// face the plain level leaves out shows from there), levels 1 and 2 where
// the plainest level takes over (_far_) and farther off (_distant_). Where
// the levels switch, what changes is no wider than the shapes of the
// plainer level may stray by, in pixels at that depth: two at the first
// switch; three at the second, where things in a row merged into one box
// may take a neighbour's colour (0.6 units off). Far off the colour masses
// stay where they were. The distance gives the nearer level just before a
// switch, the plainer one after it.
TEST_F(DetailLevels, AShopLooksTheSameNearAndFarWhereItsFittingsSwitch) {
    const char* shops[] = {"models/shops/food/burger2.dff", "models/shops/food/cafe2.dff",
                           "models/shops/fashion/boutique2.dff", "models/shops/fashion/shoes2.dff"};
    const float switchDepth = 1.0f / mkdata::kFittingLevelsPerUnit;
    const float farDepth = float(mkdata::kFittingFarLevel) * switchDepth;
    const struct {
        const char* name;
        float depth;
        int level;   // compared with the next one
        float stray; // units; 0: no bound on the differences' width
        bool masses; // the mean colours of 8 x 8 pixel squares compared
        // Degrees down, and about the upright.
        float pitch = 40.0f, yaw = 160.0f;
    } views[] = {{"_near_", 25.0f, 0, 0.16f, false},
                 {"_switch_", switchDepth, 0, 0.16f, false},
                 {"_switch_steep_", switchDepth, 0, 0.16f, false, 70.0f, 215.0f},
                 {"_switch_low_", switchDepth, 0, 0.16f, false, 25.0f, 250.0f},
                 {"_far_", farDepth, 1, 0.6f, true},
                 {"_distant_", 280.0f, 1, 0.0f, true}};
    for (const char* path : shops) {
        SCOPED_TRACE(path);
        const std::string file(path);
        const std::string folder = file.substr(0, file.rfind('/') + 1);
        ImageSetPath((Folder() + "/" + folder + "textures/").c_str());
        Clump* c = ReadClump(path);
        ASSERT_NE(c, nullptr);
        BoundingBox box{{100, 100, 100}, {-100, -100, -100}};
        World* world = WorldCreate(&box);
        WorldAddClump(world, c);
        Light* ambient = LightCreate(LIGHT_AMBIENT);
        const float white[4] = {1, 1, 1, 1};
        LightSetColor(ambient, white);
        WorldAddLight(world, ambient);
        std::vector<Atomic*> fittings;
        for (Atomic* a : AtomicsOf(c))
            if (FrameRole(a) == "contents") fittings.push_back(a);
        ASSERT_EQ(fittings.size(), 3u);
        const Vector3 middle = FrameGetMatrix(AtomicGetFrame(fittings[0]))->position;
        const std::string name =
            "fittings_" + file.substr(file.rfind('/') + 1, file.size() - file.rfind('/') - 5);
        {
            DeviceView view(world, 0.5f, 400.0f);
            const float halfWidth = std::tan(30.0f * 3.14159265f / 180.0f);
            const Vector2 window{halfWidth, halfWidth * 0.75f};
            CameraSetViewWindow(view.Cam(), &window);
            // From the front right, looking down at 40 degrees, unless told
            // otherwise.
            auto placeAt = [&](float depth, float pitch = 40.0f, float yaw = 160.0f) {
                const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0};
                FrameRotate(view.Eye(), &xAxis, pitch, COMBINE_REPLACE);
                FrameRotate(view.Eye(), &yAxis, yaw, COMBINE_POSTCONCAT);
                const Vector3 look = FrameGetMatrix(view.Eye())->at;
                const Vector3 eye{middle.x - look.x * depth, middle.y - look.y * depth,
                                  middle.z - look.z * depth};
                FrameTranslate(view.Eye(), &eye, COMBINE_POSTCONCAT);
            };
            // The levels as the distance chooses them, either side of each switch.
            for (const float at : {switchDepth, farDepth}) {
                for (const float depth : {at * 0.98f, at * 1.02f}) {
                    placeAt(depth);
                    view.Shoot(40, 40, 60, name + "_choice");
                    const int32_t expected = int32_t(at / switchDepth) - (depth < at ? 1 : 0);
                    for (Atomic* a : fittings)
                        EXPECT_EQ(LODAtomicGetData(a)->currentLevel, expected) << depth;
                }
            }
            for (const auto& v : views) {
                SCOPED_TRACE(v.name);
                placeAt(v.depth, v.pitch, v.yaw);
                std::vector<uint32_t> shots[2];
                for (int i = 0; i < 2; ++i) {
                    for (Atomic* a : fittings) {
                        LODAtomicGetData(a)->select = nullptr;
                        LODAtomicSetCurrentLevel(a, v.level + i);
                    }
                    shots[i] = view.Shoot(40, 40, 60, name + v.name + std::to_string(v.level + i));
                }
                // A pixel is depth / 693 units wide at this depth: the
                // plainer shapes' stray makes differences no wider than
                // `across` pixels.
                const float across = v.stray * 693.0f / v.depth;
                int differing = 0;
                const int thick = Thick(shots[0], shots[1], int(std::ceil(across / 2)), &differing);
                EXPECT_GT(differing, 0); // the plainer level is another geometry
                if (v.stray > 0) {
                    EXPECT_EQ(thick, 0);
                }
                if (v.masses) {
                    // Within a tenth of the range, channel by channel.
                    const auto before = Masses(shots[0], 8), after = Masses(shots[1], 8);
                    int worst = 0;
                    for (size_t i = 0; i < before.size(); ++i)
                        for (size_t ch = 0; ch < 3; ++ch)
                            worst = std::max(worst, std::abs(before[i][ch] - after[i][ch]));
                    EXPECT_LE(worst, 26);
                }
                for (Atomic* a : fittings) LODAtomicGetData(a)->select = LODAtomicSelectByDistance;
            }
        }
        WorldRemoveLight(world, ambient);
        LightDestroy(ambient);
        WorldRemoveClump(world, c);
        ClumpDestroy(c);
        WorldDestroy(world);
    }
}

// A skinned person's skeleton found on its frames, bound and given the
// walk of its folder at a time mid-stride.
HAnimHierarchy* PoseMidStride(Clump* c, const std::string& walk, Animation** animation) {
    std::vector<Frame*> frames{ClumpGetFrame(c)};
    HAnimHierarchy* h = nullptr;
    for (size_t i = 0; i < frames.size() && !h; ++i) {
        h = HAnimFrameGetHierarchy(frames[i]);
        FrameForAllChildren(
            frames[i],
            [](Frame* child, void* out) {
                static_cast<std::vector<Frame*>*>(out)->push_back(child);
                return child;
            },
            &frames);
    }
    if (!h || !HAnimHierarchyBindFrames(h)) return nullptr;
    for (Atomic* a : AtomicsOf(c))
        if (SkinGeometryGetSkin(a->geometry)) SkinAtomicSetHierarchy(a, h);
    *animation = AnimationRead(walk.c_str());
    if (!*animation || AnimPlayerSetAnimation(h->player, *animation) != 1) return nullptr;
    AnimPlayerSetTime(h->player, 0.25f);
    HAnimHierarchyUpdateMatrices(h);
    return h;
}

// What a frame shows: the pixels unlike the background, their extent and
// their mean colour.
struct Look {
    int pixels = 0, left = DeviceView::kWidth, right = -1, top = DeviceView::kHeight, bottom = -1;
    double mean[3] = {};
};
Look LookOf(const std::vector<uint32_t>& shot, uint32_t background) {
    Look l;
    for (size_t i = 0; i < shot.size(); ++i) {
        if (shot[i] == background) continue;
        const int x = int(i % DeviceView::kWidth), y = int(i / DeviceView::kWidth);
        ++l.pixels;
        l.left = std::min(l.left, x);
        l.right = std::max(l.right, x);
        l.top = std::min(l.top, y);
        l.bottom = std::max(l.bottom, y);
        for (int ch = 0; ch < 3; ++ch) l.mean[ch] += shot[i] >> (16 - 8 * ch) & 255;
    }
    for (double& m : l.mean) m /= std::max(l.pixels, 1);
    return l;
}

// Skinned people of each kind mid-stride, through the game's camera
// (looking down at 40 degrees) in the game's kind of light: up close at
// every level of their body (frames/person_<model>_level_<n>.png), the far
// body covering nearly what the welded one does; and where the far body
// takes over, and where the farthest does, each chosen there by the
// distance, drawn as large as the level before, where it is and of much the
// same colour (_switch<n>_<level>: in the game's view a person is about
// twenty pixels tall at 60 units, about thirteen at 100).
TEST_F(DetailLevels, AFarBodyReadsAsTheSamePerson) {
    const char* models[] = {"models/people/shopper2.dff", "models/people/young/shopper1.dff",
                            "models/people/shopper_smart1.dff", "models/people/shopper_old2.dff",
                            mkdata::KeeperModel().c_str()};
    const uint32_t background = 0x28283C;
    for (const char* model : models) {
        SCOPED_TRACE(model);
        const std::string path = model;
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        const std::string name = path.substr(folder.size(), path.size() - folder.size() - 4) +
                                 (folder.find("/young/") != std::string::npos ? "_young" : "");
        Clump* c = ReadClump(path);
        ASSERT_NE(c, nullptr);
        Atomic* body = SkinnedBodyOf(c);
        ASSERT_NE(body, nullptr);
        // The body alone: no shadow, no bags.
        for (Atomic* a : AtomicsOf(c))
            if (a != body) a->object.object.flags &= static_cast<uint8_t>(~ATOMIC_RENDER);
        const std::string walkFile =
            Folder() + "/" + folder + (path == mkdata::KeeperModel() ? "keep.anm" : "walk.anm");
        Animation* walk = nullptr;
        ASSERT_NE(PoseMidStride(c, walkFile, &walk), nullptr);
        BoundingBox box{{500, 500, 500}, {-500, -500, -500}};
        World* world = WorldCreate(&box);
        WorldAddClump(world, c);
        std::optional<GameLights> lights(world);
        const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0};
        LODAtomic* lod = LODAtomicGetData(body);
        {
            DeviceView view(world, 0.5f, 400.0f);
            const float halfWidth = std::tan(30.0f * 3.14159265f / 180.0f);
            const Vector2 window{halfWidth, halfWidth * 0.75f};
            CameraSetViewWindow(view.Cam(), &window);
            // From the front left, looking down at 40 degrees at the waist.
            auto placeAt = [&](float depth) {
                FrameRotate(view.Eye(), &xAxis, 40.0f, COMBINE_REPLACE);
                FrameRotate(view.Eye(), &yAxis, 150.0f, COMBINE_POSTCONCAT);
                const Vector3 look = FrameGetMatrix(view.Eye())->at;
                const Vector3 eye{-look.x * depth, 0.95f - look.y * depth, -look.z * depth};
                FrameTranslate(view.Eye(), &eye, COMBINE_POSTCONCAT);
            };
            placeAt(4.0f);
            std::vector<uint32_t> shots[LOD_ATOMIC_MAX_LEVELS];
            lod->select = nullptr;
            for (int32_t level = 0; level <= mkdata::kPersonFarthestLevel; ++level) {
                LODAtomicSetCurrentLevel(body, level);
                shots[level] =
                    view.Shoot(40, 40, 60, "person_" + name + "_level_" + std::to_string(level));
            }
            lod->select = LODAtomicSelectByDistance;
            // The same outline: nearly all of either covered by the other.
            int both = 0, either = 0;
            for (size_t i = 0; i < shots[0].size(); ++i) {
                const bool welded = shots[mkdata::kPersonWeldedLevel][i] != background;
                const bool far = shots[mkdata::kPersonFarLevel][i] != background;
                both += welded && far;
                either += welded || far;
            }
            ASSERT_GT(either, 20000);
            EXPECT_GT(both, either * 8 / 10) << both << " of " << either;
            // Each switch with how far the mean colour may move: at 100 units a
            // person is some thirty-five pixels here (one pixel moves a mean by up to
            // eight) and the farthest body has no hands of skin.
            for (const auto& [switchLevel, meanMoves] :
                 {std::pair{mkdata::kPersonFarLevel, 24.0},
                  std::pair{mkdata::kPersonFarthestLevel, 40.0}}) {
                SCOPED_TRACE(switchLevel);
                const float switchDepth = float(switchLevel) / mkdata::kPersonLevelsPerUnit;
                // The level the distance chooses either side of the switch.
                for (int side = 0; side < 2; ++side) {
                    placeAt(switchDepth * (side ? 1.02f : 0.98f));
                    view.Shoot(40, 40, 60, "person_" + name + "_choice");
                    EXPECT_EQ(lod->currentLevel, switchLevel - 1 + side);
                }
                placeAt(switchDepth);
                lod->select = nullptr;
                Look at[2];
                for (int side = 0; side < 2; ++side) {
                    const int32_t level = switchLevel - 1 + side;
                    LODAtomicSetCurrentLevel(body, level);
                    at[side] = LookOf(view.Shoot(40, 40, 60,
                                                 "person_" + name + "_switch" +
                                                     std::to_string(switchLevel) + "_" +
                                                     std::to_string(level)),
                                      background);
                }
                lod->select = LODAtomicSelectByDistance;
                ASSERT_GT(at[0].pixels, 10);
                EXPECT_NEAR(at[1].pixels, at[0].pixels, at[0].pixels / 5);
                EXPECT_NEAR(at[1].left, at[0].left, 1);
                EXPECT_NEAR(at[1].right, at[0].right, 1);
                EXPECT_NEAR(at[1].top, at[0].top, 1);
                EXPECT_NEAR(at[1].bottom, at[0].bottom, 1);
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(at[0].mean[ch], at[1].mean[ch], meanMoves) << ch;
            }
        }
        lights.reset();
        WorldRemoveClump(world, c);
        ClumpDestroy(c);
        WorldDestroy(world);
        AnimationDestroy(walk);
    }
}

} // namespace
