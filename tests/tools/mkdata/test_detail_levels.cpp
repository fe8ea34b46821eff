// The generated models' levels of detail: people and trees carry a plainer
// geometry for a distance up to the far clip plane, kept through the deep
// clone the game makes of each visitor, and a visitor's colours reach every
// level it may draw.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/framework/modelobject.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "tests/tools/mkdata/generated_fixture.h"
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
// filled and plainer than level 0, none past it, chosen 0.01 a unit.
void ExpectLevels(Atomic* a, const std::string& what) {
    SCOPED_TRACE(what);
    const LODAtomic* lod = LODAtomicGetData(a);
    ASSERT_NE(lod, nullptr);
    EXPECT_EQ(lod->levels[0], AtomicGetGeometry(a));
    EXPECT_FLOAT_EQ(lod->scale, mkdata::kDetailLevelsPerUnit);
    // The last filled level still reaches the far clip plane.
    EXPECT_GE(float(mkdata::kLastDetailLevel + 1) / mkdata::kDetailLevelsPerUnit,
              float(mkdata::kFarClipPlane));
    for (int32_t level = 1; level < LOD_ATOMIC_MAX_LEVELS; ++level) {
        const Geometry* g = lod->levels[level];
        if (level > mkdata::kLastDetailLevel) {
            EXPECT_EQ(g, nullptr) << level;
            continue;
        }
        ASSERT_NE(g, nullptr) << level;
        EXPECT_LT(g->triangleCount, lod->levels[0]->triangleCount) << level;
        EXPECT_EQ(g->materials.count, lod->levels[0]->materials.count) << level;
    }
    // Clones and the game's render both go through the hooked callback.
    EXPECT_EQ(a->renderCallback, LODAtomicRender);
}

TEST_F(DetailLevels, EveryPersonsBodyAndEveryTreeHasAPlainerFarLevel) {
    std::vector<std::string> models;
    for (const mkdata::PersonModel& m : mkdata::PersonModels()) models.push_back(m.path);
    for (const char* tree : {"models/trees/tree1.dff", "models/trees/tree2.dff"})
        models.push_back(tree);
    for (const std::string& path : models) {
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
            ExpectLevels(a, path);
            ++withLevels;
        }
        EXPECT_GE(withLevels, 1) << path;
        ClumpDestroy(c);
    }
}

TEST_F(DetailLevels, AVisitorsCloneKeepsItsLevelsAndItsColoursReachThemAll) {
    const RGBA clothesKey{0, 0, 255, 255}, clothes{90, 20, 20, 255};
    // One skinned visitor, one of parts on bones.
    for (const char* model : {"models/people/shopper1.dff", "models/people/shopper_old1.dff"}) {
        SCOPED_TRACE(model);
        const std::string file = Folder() + "/" + model;
        ModelObject source(nullptr, file.c_str());
        ASSERT_NE(source.clump, nullptr);
        // The game's visitors are deep clones of a loaded prototype.
        ModelObject clone(&source, 1);
        ASSERT_NE(clone.clump, nullptr);
        RGBA keys[1] = {clothesKey}, values[1] = {clothes};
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
            EXPECT_GT(levels, mkdata::kLastDetailLevel) << (clone ? "clone" : "source");
            return found;
        };
        // The clone wears its colours at every distance; the prototype's
        // own levels keep the key for the next visitor.
        EXPECT_EQ(count(clone.clump, clothesKey, true), 0);
        EXPECT_GT(count(clone.clump, clothes, true), mkdata::kLastDetailLevel);
        EXPECT_GT(count(source.clump, clothesKey, false), mkdata::kLastDetailLevel);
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

} // namespace
