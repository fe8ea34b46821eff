// People read back through the engine with their skeletons and animations,
// and a shopper walking on the offscreen device (frames/walk_<t>.png).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/people.h"
#include "tools/mkdata/personlooks.h"

namespace {

using MkdataPeople = GeneratedData;

// Every frame under `f`, depth first.
void Collect(Frame* f, std::vector<Frame*>* out) {
    out->push_back(f);
    FrameForAllChildren(
        f,
        [](Frame* c, void* d) {
            Collect(c, static_cast<std::vector<Frame*>*>(d));
            return c;
        },
        out);
}

std::string RoleOf(const Frame* f) {
    if (UserDataFrameCountArrays(f) < 1) return "";
    const UserDataArray* a = UserDataFrameGetArray(f, 0);
    const char* s = reinterpret_cast<const char*>(UserDataArrayGetElement(a, 0));
    return s ? s : "";
}

HAnimHierarchy* SkeletonOf(Clump* c, std::vector<Frame*>* frames) {
    Collect(ClumpGetFrame(c), frames);
    for (Frame* f : *frames) {
        if (HAnimHierarchy* h = HAnimFrameGetHierarchy(f)) return h;
    }
    return nullptr;
}

Clump* ReadModel(const std::string& path) {
    std::vector<uint8_t> bytes = GeneratedData::Bytes(path);
    StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    Clump* c = nullptr;
    uint32_t length = 0;
    if (s && StreamFindChunk(s, CHUNK_CLUMP, &length, nullptr)) c = ClumpStreamRead(s);
    if (s) StreamClose(s, nullptr);
    return c;
}

TEST_F(MkdataPeople, ModelsCarryTheirSkeletonShadowAndBags) {
    for (const mkdata::PersonModel& m : mkdata::PersonModels()) {
        Clump* c = ReadModel(m.path);
        ASSERT_NE(c, nullptr) << m.path;
        std::vector<Frame*> frames;
        HAnimHierarchy* h = SkeletonOf(c, &frames);
        ASSERT_NE(h, nullptr) << m.path;
        EXPECT_EQ(h->nodeCount, mkdata::SkeletonNodes(m.fourLegged)) << m.path;
        EXPECT_NE(HAnimHierarchyBindFrames(h), nullptr);
        for (int32_t i = 0; i < h->nodeCount; ++i) EXPECT_NE(h->nodeInfo[i].frame, nullptr);
        std::set<std::string> roles;
        for (Frame* f : frames) roles.insert(RoleOf(f));
        EXPECT_TRUE(roles.count("shadow")) << m.path;
        const bool buyer = m.path.find("shopper") != std::string::npos ||
                           m.path.find("celeb") != std::string::npos;
        EXPECT_EQ(roles.count("bagr") + roles.count("bagl"), buyer ? 2u : 0u) << m.path;
        ClumpDestroy(c);
    }
}

// The shopper panel names a visitor's group from its type, the same row of
// shoppers.csv its model comes from: every variant of a women's or girls'
// group looks like one (long hair), every variant of a men's or boys' group
// does not.
TEST_F(MkdataPeople, EveryVariantOfAGroupLooksAsTheGroupIsNamed) {
    const std::vector<uint8_t> bytes = Bytes("lang.csv");
    const std::string lang(bytes.begin(), bytes.end());
    for (int type = 0; type < 8; ++type) {
        const std::string key = "\n" + std::to_string(187 + type) + "=";
        const size_t at = lang.find(key);
        ASSERT_NE(at, std::string::npos);
        const std::string name = lang.substr(at + key.size(), lang.find(',', at) - at - key.size());
        const bool female = name.find("omen") != std::string::npos || name == "Girls";
        SCOPED_TRACE(name);
        const mkdata::ShopperModelSpec model = mkdata::ShopperModel(type);
        ASSERT_GE(model.variants, 1);
        const std::string file = model.path.substr(model.path.rfind('/') + 1);
        const std::string stem = file.substr(0, file.find_first_of("0123456789"));
        const bool young = model.path.find("/young/") != std::string::npos;
        EXPECT_EQ(young, type < 2);
        for (int v = 1; v <= model.variants; ++v) {
            EXPECT_EQ(mkdata::LookOf(stem, v, young).female, female) << stem << v;
            std::string path = model.path;
            path.replace(path.find('1'), 1, std::to_string(v));
            EXPECT_FALSE(Bytes(path).empty()) << path;
        }
    }
}

TEST_F(MkdataPeople, KeeperHasASkeletonAndItsCompanionAnimation) {
    const std::string model = mkdata::KeeperModel();
    Clump* c = ReadModel(model);
    ASSERT_NE(c, nullptr);
    std::vector<Frame*> frames;
    HAnimHierarchy* h = SkeletonOf(c, &frames);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nodeCount, mkdata::SkeletonNodes(false));
    const std::string anm = model.substr(0, model.rfind('.')) + ".anm";
    Animation* a = AnimationRead((Folder() + "/" + anm).c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->keyframeCount % h->nodeCount, 0);
    EXPECT_EQ(AnimPlayerSetAnimation(h->player, a), 1);
    AnimationDestroy(a);
    ClumpDestroy(c);
}

TEST_F(MkdataPeople, HighlightRingIsOneTranslucentFlatAtomic) {
    Clump* c = ReadModel("models/people/hl.dff");
    ASSERT_NE(c, nullptr);
    const std::vector<Atomic*> atomics = AtomicsOf(c);
    ASSERT_EQ(atomics.size(), 1u);
    const Geometry* g = atomics[0]->geometry;
    EXPECT_TRUE(MaterialIsTranslucent(g->materials.materials[0]));
    for (int32_t v = 0; v < g->vertexCount; ++v)
        EXPECT_NEAR(g->morphTargets[0].positions[v].y, 0.03f, 1e-6f);
    ClumpDestroy(c);
}

TEST_F(MkdataPeople, EveryListedAnimationMatchesEachSkeletonOfItsFolder) {
    int checked = 0;
    for (const mkdata::PersonModel& m : mkdata::PersonModels()) {
        const std::string folder = m.path.substr(0, m.path.rfind('/'));
        // The list of the nearest folder above the model.
        const mkdata::AnimList* list = nullptr;
        size_t best = 0;
        for (const mkdata::AnimList& l : mkdata::AnimLists()) {
            const std::string listFolder = l.path.substr(0, l.path.rfind('/'));
            if (folder.rfind(listFolder, 0) == 0 && listFolder.size() > best) {
                list = &l;
                best = listFolder.size();
            }
        }
        ASSERT_NE(list, nullptr) << m.path;
        // The list reads "file,id" then "/<file>,<id>" lines.
        const std::vector<uint8_t> text = Bytes(list->path);
        std::istringstream in(std::string(text.begin(), text.end()));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "file,id");
        while (std::getline(in, line)) {
            ASSERT_EQ(line[0], '/') << line;
            const std::string file = folder + line.substr(0, line.find(','));
            Animation* a = AnimationRead((Folder() + "/" + file).c_str());
            ASSERT_NE(a, nullptr) << file;
            const int nodes = mkdata::SkeletonNodes(m.fourLegged);
            EXPECT_EQ(a->keyframeCount % nodes, 0) << file;
            EXPECT_GE(a->keyframeCount / nodes, 2) << file;
            EXPECT_GT(a->duration, 0.5f);
            AnimationDestroy(a);
            ++checked;
        }
    }
    EXPECT_GE(checked, 30);
}

// The visitors (every shopper, the oldest too) and the shopkeeper are one
// skinned body each; celebrities, criminals and staff stay rigid parts on
// the bones, one body atomic a bone. Shadows and bags are neither.
TEST_F(MkdataPeople, VisitorsAndTheKeeperAreSkinnedTheOthersRigidParts) {
    std::vector<std::pair<std::string, bool>> models;
    for (const mkdata::PersonModel& m : mkdata::PersonModels())
        models.push_back({m.path, m.skinned});
    models.push_back({mkdata::KeeperModel(), true});
    int skinnedModels = 0, rigidModels = 0;
    for (const auto& [path, skinned] : models) {
        SCOPED_TRACE(path);
        const bool visitor = path.find("/shopper") != std::string::npos;
        EXPECT_EQ(skinned, visitor || path == mkdata::KeeperModel());
        Clump* c = ReadModel(path);
        ASSERT_NE(c, nullptr);
        std::vector<Frame*> frames;
        HAnimHierarchy* h = SkeletonOf(c, &frames);
        ASSERT_NE(h, nullptr);
        int bodies = 0, withSkin = 0;
        for (Atomic* a : AtomicsOf(c)) {
            const std::string role = RoleOf(AtomicGetFrame(a));
            const bool skin = SkinGeometryGetSkin(a->geometry) != nullptr;
            if (role == "shadow" || role == "bagl" || role == "bagr") {
                EXPECT_FALSE(skin) << role;
                continue;
            }
            ++bodies;
            withSkin += skin;
            // A right click finds the person by its body.
            EXPECT_TRUE(a->object.object.flags & ATOMIC_COLLISION_TEST);
        }
        EXPECT_EQ(bodies, skinned ? 1 : h->nodeCount);
        EXPECT_EQ(withSkin, skinned ? 1 : 0);
        (skinned ? skinnedModels : rigidModels)++;
        ClumpDestroy(c);
    }
    // The oldest visitors (three) and the keeper among the skinned; the
    // celebrities, the thief, the dog, staff and costumes rigid.
    EXPECT_GE(skinnedModels, 13);
    EXPECT_GE(rigidModels, 10);
}

TEST_F(MkdataPeople, SkinnedPeopleReadBackWithTheirSkin) {
    // A visitor, one of the oldest and the keeper; all full grown (the
    // pelvis 1 unit up).
    const std::string models[] = {"models/people/shopper3.dff", "models/people/shopper_old1.dff",
                                  mkdata::KeeperModel()};
    for (const std::string& path : models) {
        SCOPED_TRACE(path);
        Clump* c = ReadModel(path);
        ASSERT_NE(c, nullptr);
        std::vector<Frame*> frames;
        HAnimHierarchy* h = SkeletonOf(c, &frames);
        ASSERT_NE(h, nullptr);
        int skinned = 0;
        for (Atomic* a : AtomicsOf(c)) {
            Skin* skin = SkinGeometryGetSkin(a->geometry);
            if (!skin) continue;
            ++skinned;
            EXPECT_EQ(skin->boneCount, static_cast<uint32_t>(h->nodeCount));
            EXPECT_EQ(skin->usedBoneCount, skin->boneCount);
            EXPECT_EQ(skin->maxWeightsPerVertex, 2u);
            int shared = 0;
            for (int32_t v = 0; v < a->geometry->vertexCount; ++v) {
                const float* w = skin->vertexWeights + 4 * v;
                EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1, 1e-5f);
                shared += w[1] > 0;
                for (int k = 0; k < 2; ++k) {
                    if (w[k] > 0) {
                        EXPECT_LT(skin->vertexBoneIndices[v] >> (8 * k) & 0xFF, skin->boneCount);
                    }
                }
            }
            EXPECT_GT(shared, 0); // the joints blend two bones
            // The inverse rest matrices take the pelvis (1 unit up) to the origin.
            EXPECT_NEAR(skin->inverseMatrices[0].position.y, -1, 1e-5f);
        }
        EXPECT_EQ(skinned, 1);
        ClumpDestroy(c);
    }
}

// Renders a shopper at three times of its walk (frames/<prefix>_<t>.png) and
// checks the figure stays in its box while its limbs move.
void WalkOnTheDevice(const std::string& model, const std::string& prefix, const std::string& dir) {
    Clump* c = ReadModel(model);
    ASSERT_NE(c, nullptr);
    std::vector<Frame*> frames;
    HAnimHierarchy* h = SkeletonOf(c, &frames);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(HAnimHierarchyBindFrames(h), nullptr);
    for (Atomic* a : AtomicsOf(c)) {
        if (SkinGeometryGetSkin(a->geometry)) SkinAtomicSetHierarchy(a, h);
    }
    Animation* walk = AnimationRead((dir + "/models/people/walk.anm").c_str());
    ASSERT_NE(walk, nullptr);
    ASSERT_EQ(AnimPlayerSetAnimation(h->player, walk), 1);

    const BoundingBox box{{10, 10, 10}, {-10, -10, -10}};
    World* world = WorldCreate(&box);
    ASSERT_NE(world, nullptr);
    WorldAddClump(world, c);
    Light* ambient = LightCreate(LIGHT_AMBIENT);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    LightSetColor(ambient, grey);
    WorldAddLight(world, ambient);
    std::vector<std::vector<uint32_t>> shots;
    {
        DeviceView view(world, 0.1f, 50.0f);
        // From the figure's left side at chest height, looking across it.
        const Vector3 yAxis{0, 1, 0}, at{4, 1, 0};
        FrameRotate(view.Eye(), &yAxis, -90.0f, COMBINE_REPLACE);
        FrameTranslate(view.Eye(), &at, COMBINE_POSTCONCAT);
        for (float t : {0.0f, 0.25f, 0.75f}) {
            AnimPlayerSetTime(h->player, t);
            HAnimHierarchyUpdateMatrices(h);
            shots.push_back(view.Shoot(40, 40, 60, prefix + "_" + std::to_string(int(t * 100))));
        }
    }
    // The figure stands about 2 units tall 4 units away: everything drawn
    // lies within its box on the screen, and a good part of that box is drawn.
    const uint32_t bg = 0x28283C;
    for (size_t s = 0; s < shots.size(); ++s) {
        int inside = 0, outside = 0;
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                if (shots[s][size_t(y) * 800 + size_t(x)] == bg) continue;
                const bool within = x >= 300 && x < 500 && y >= 150 && y < 450;
                (within ? inside : outside)++;
            }
        }
        EXPECT_EQ(outside, 0) << "shot " << s;
        EXPECT_GT(inside, 3000) << "shot " << s;
    }
    // The limbs move: the legs' rows differ between the poses, the head's do not.
    auto differ = [&](size_t a, size_t b, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = 300; x < 500; ++x)
                n += shots[a][size_t(y) * 800 + size_t(x)] != shots[b][size_t(y) * 800 + size_t(x)];
        }
        return n;
    };
    // Seen from the side the two strides share a silhouette, so the stride is
    // compared with the legs together; the arms and the bag swing between strides.
    EXPECT_GT(differ(0, 1, 290, 410), 800) << "legs";
    EXPECT_GT(differ(1, 2, 250, 340), 150) << "arms";
    EXPECT_LT(differ(1, 2, 195, 230), 50); // the head stays where it is

    WorldRemoveLight(world, ambient);
    LightDestroy(ambient);
    WorldRemoveClump(world, c);
    ClumpDestroy(c);
    WorldDestroy(world);
    AnimationDestroy(walk);
}

// A celebrity is a figure of parts on the bones.
TEST_F(MkdataPeople, FigureOfPartsWalksOnTheDevice) {
    WalkOnTheDevice("models/people/celeb1.dff", "walk", Folder());
}

TEST_F(MkdataPeople, OldShopperWalksOnTheDevice) {
    WalkOnTheDevice("models/people/shopper_old1.dff", "oldwalk", Folder());
}

TEST_F(MkdataPeople, SkinnedShopperWalksOnTheDevice) {
    WalkOnTheDevice("models/people/shopper3.dff", "skinwalk", Folder());
}

} // namespace
