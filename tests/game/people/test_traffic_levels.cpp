// The outside traffic on every generated level: after ten game minutes the
// vehicles still run at half their top speed or more, none has stood still
// for more than a game minute on the way, and no two vehicles' boxes have
// overlapped at any frame (where routes cross or lanes run side by side).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "game/people/traffic.h"
#include "tests/game/people/scene_fixture.h"

namespace {

// The worlds the data set holds: the three levels and the two-storey world.
const char* const kWorlds[] = {"level1", "level2", "level3", "ship"};

// A vehicle's box on the ground: its centre, its heading and half its width
// and length, from the frame the route last placed it at and the extent of
// its model.
struct GroundBox {
    float cx, cz;
    float ax, az; // unit heading
    float halfWidth, halfLength, offset;
};

Atomic* ExtendBox(Atomic* atomic, void* data) {
    auto* box = static_cast<float*>(data); // minX, maxX, minZ, maxZ
    const Geometry* g = AtomicGetGeometry(atomic);
    if (!g || g->morphTargetCount < 1) return atomic;
    for (int32_t i = 0; i < g->vertexCount; ++i) {
        const Vector3& p = g->morphTargets[0].positions[i];
        box[0] = std::min(box[0], p.x);
        box[1] = std::max(box[1], p.x);
        box[2] = std::min(box[2], p.z);
        box[3] = std::max(box[3], p.z);
    }
    return atomic;
}

// The model's extent on the ground (min x, max x, min z, max z).
using Extent = std::array<float, 4>;
Extent ExtentOf(Vehicle* v) {
    Extent extent{1e9f, -1e9f, 1e9f, -1e9f};
    ClumpForAllAtomics(v->clump, ExtendBox, extent.data());
    return extent;
}

GroundBox BoxOf(Vehicle* v, const Extent& extent) {
    const Matrix* m = FrameGetMatrix(ClumpGetFrame(v->clump));
    const float len = std::hypot(m->at.x, m->at.z);
    GroundBox b{};
    b.ax = len > 0 ? m->at.x / len : 0.0f;
    b.az = len > 0 ? m->at.z / len : 1.0f;
    b.halfWidth = std::max(-extent[0], extent[1]);
    b.halfLength = (extent[3] - extent[2]) / 2;
    b.offset = (extent[3] + extent[2]) / 2; // the box's middle along the heading
    b.cx = m->position.x + b.ax * b.offset;
    b.cz = m->position.z + b.az * b.offset;
    return b;
}

// No vehicle of the data set reaches further from its box's middle.
constexpr float kLongestReach = 10.0f;

// Two boxes overlap when no axis of either separates them.
bool Overlap(const GroundBox& a, const GroundBox& b) {
    const float dx = b.cx - a.cx, dz = b.cz - a.cz;
    const float reach = a.halfLength + a.halfWidth + b.halfLength + b.halfWidth;
    EXPECT_LE(a.halfLength + a.halfWidth, kLongestReach);
    if (dx * dx + dz * dz > reach * reach) return false;
    const float axes[4][2] = {{a.ax, a.az}, {-a.az, a.ax}, {b.ax, b.az}, {-b.az, b.ax}};
    for (const auto& n : axes) {
        auto radius = [&n](const GroundBox& g) {
            return g.halfLength * std::fabs(g.ax * n[0] + g.az * n[1]) +
                   g.halfWidth * std::fabs(-g.az * n[0] + g.ax * n[1]);
        };
        if (std::fabs(dx * n[0] + dz * n[1]) >= radius(a) + radius(b)) return false;
    }
    return true;
}

class LevelTraffic : public SceneFixture, public ::testing::WithParamInterface<const char*> {
protected:
    LevelTraffic() : SceneFixture(64, 48, 5) {}
    void SetUp() override {
        SceneFixture::SetUp();
        if (HasFatalFailure()) return;
        // The level's own world in place of the first one.
        game->worldScene = nullptr;
        delete scene;
        const std::string world =
            std::string("./data/models/world/") + GetParam() + "/background.bsp";
        scene = new WorldScene(game, world.c_str(), nullptr);
        game->worldScene = scene;
        game->frameTime = 1.0f / 30.0f;
        scene->LoadObjects();
    }
};

TEST(LevelTrafficWorlds, EveryWorldOfTheDataSetIsDriven) {
    std::set<std::string> folders;
    for (const auto& entry :
         std::filesystem::directory_iterator(GeneratedData() / "data/models/world"))
        if (std::filesystem::exists(entry.path() / "objects.dff"))
            folders.insert(entry.path().filename().string());
    EXPECT_EQ(folders, std::set<std::string>(std::begin(kWorlds), std::end(kWorlds)));
}

TEST_P(LevelTraffic, FlowsAtHalfTopSpeedAfterTenMinutesWithoutLongStops) {
    TrafficManager* traffic = scene->traffic;
    ASSERT_NE(traffic, nullptr);
    ASSERT_EQ(traffic->visible, 1);
    ASSERT_GE(traffic->routes.size(), 1u);
    ASSERT_EQ(traffic->vehicleCount, TrafficManager::kMaxVehicles);

    constexpr int kFrames = 10 * 60 * 30;
    // Below this a vehicle counts as standing (world units a second).
    constexpr float kStanding = 1.0f;
    std::map<const Vehicle*, float> standing;
    float longestStand = 0.0f;
    int arrivals = 0;
    int overlaps = 0;
    // A route's vehicles are clones of the templates: each gets the extent
    // that holds every template's.
    Extent routeExtent{1e9f, -1e9f, 1e9f, -1e9f};
    for (Vehicle* t : traffic->templates) {
        const Extent e = ExtentOf(t);
        routeExtent = {std::min(routeExtent[0], e[0]), std::max(routeExtent[1], e[1]),
                       std::min(routeExtent[2], e[2]), std::max(routeExtent[3], e[3])};
    }
    std::vector<Extent> loopingExtents;
    for (VehicleModel* v : traffic->loopingVehicles) loopingExtents.push_back(ExtentOf(v));
    for (int f = 0; f < kFrames; ++f) {
        scene->Update();
        // Every vehicle on the routes and every looping one, where the
        // update has just put it.
        std::vector<std::pair<GroundBox, int>> boxes; // the route's index, -1 looping
        for (size_t r = 0; r < traffic->routes.size(); ++r)
            for (ListedObject* o = traffic->routes[r]->vehicles.head; o; o = o->next)
                boxes.emplace_back(BoxOf(static_cast<Vehicle*>(o), routeExtent), int(r));
        for (size_t l = 0; l < traffic->loopingVehicles.size(); ++l)
            boxes.emplace_back(BoxOf(traffic->loopingVehicles[l], loopingExtents[l]), -1);
        // Swept along x: only boxes within reach of each other are compared.
        std::sort(boxes.begin(), boxes.end(),
                  [](const auto& a, const auto& b) { return a.first.cx < b.first.cx; });
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1;
                 j < boxes.size() && boxes[j].first.cx - boxes[i].first.cx < 2 * kLongestReach;
                 ++j) {
                if (!Overlap(boxes[i].first, boxes[j].first)) continue;
                if (++overlaps <= 5)
                    ADD_FAILURE() << GetParam() << " frame " << f << ": a vehicle of route "
                                  << boxes[i].second << " at (" << boxes[i].first.cx << ", "
                                  << boxes[i].first.cz << ") overlaps one of route "
                                  << boxes[j].second << " at (" << boxes[j].first.cx << ", "
                                  << boxes[j].first.cz << ") (route -1: a looping vehicle)";
            }
        std::map<const Vehicle*, float> now;
        for (TrafficRoute* route : traffic->routes)
            for (ListedObject* o = route->vehicles.head; o; o = o->next) {
                const auto* v = static_cast<const Vehicle*>(o);
                const auto was = standing.find(v);
                const float stood =
                    v->speed < kStanding
                        ? (was == standing.end() ? 0.0f : was->second) + game->frameTime
                        : 0.0f;
                now[v] = stood;
                longestStand = std::max(longestStand, stood);
            }
        for (const auto& [v, stood] : standing) arrivals += now.count(v) ? 0 : 1;
        standing.swap(now);
    }

    double speed = 0, top = 0;
    int count = 0;
    for (TrafficRoute* route : traffic->routes)
        for (ListedObject* o = route->vehicles.head; o; o = o->next) {
            const auto* v = static_cast<const Vehicle*>(o);
            speed += v->speed;
            top += v->topSpeed;
            ++count;
        }
    ASSERT_GT(count, 0);
    speed /= count;
    top /= count;
    std::printf("%s: %d vehicles on %zu routes, mean speed %.1f of top %.1f after ten minutes; "
                "longest stand %.1f s; %d arrivals\n",
                GetParam(), count, traffic->routes.size(), speed, top, longestStand, arrivals);
    EXPECT_GE(speed, 0.5 * top);
    EXPECT_LE(longestStand, 60.0f);
    // Vehicles came and went: the routes are ridden to their ends.
    EXPECT_GT(arrivals, 0);
    EXPECT_EQ(overlaps, 0);
}

INSTANTIATE_TEST_SUITE_P(Worlds, LevelTraffic, ::testing::ValuesIn(kWorlds),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
