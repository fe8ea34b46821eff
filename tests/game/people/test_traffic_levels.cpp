// The outside traffic on every generated level: after ten game minutes the
// vehicles still run at half their top speed or more, and none has stood
// still for more than a game minute on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "game/people/traffic.h"
#include "tests/game/people/scene_fixture.h"

namespace {

// The worlds the data set holds: the three levels and the two-storey world.
const char* const kWorlds[] = {"level1", "level2", "level3", "ship"};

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
    for (int f = 0; f < kFrames; ++f) {
        scene->Update();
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
}

INSTANTIATE_TEST_SUITE_P(Worlds, LevelTraffic, ::testing::ValuesIn(kWorlds),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
