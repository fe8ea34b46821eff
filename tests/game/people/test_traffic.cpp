// The outside traffic: room at a route's start, following, looping, the
// start-up fill, hiding, arrivals and spawning, and the speeds.
#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "game/people/traffic.h"
#include "tests/game/people/world_fixture.h"

namespace {

class Traffic : public WorldFixture {
protected:
    void TearDown() override {
        // Before the engine stops.
        manager.reset();
        WorldFixture::TearDown();
    }
    // A straight route along x of the given length (five control points).
    TrafficRoute* Route(float length) {
        auto* route = new TrafficRoute;
        std::vector<Vector3> points;
        for (int i = 0; i < 5; ++i) points.push_back({length * float(i) / 4.0f, 0, 0});
        EXPECT_TRUE(route->CreateFromPoints(points.data(), 5));
        route->length = route->GetLength();
        return route;
    }
    // A manager bound to the game with one model-less template.
    void Bind(std::initializer_list<float> lengths) {
        manager->Bind(game);
        for (float l : lengths) manager->routes.push_back(Route(l));
        manager->templates.push_back(new Vehicle(game));
    }
    Vehicle* OnRoute(TrafficRoute* route, float progress, float speed) {
        auto* v = new Vehicle(game);
        v->PlaceOnRoute(nullptr, route);
        v->speed = v->topSpeed = speed;
        v->traverseTime = route->length / speed;
        v->progress = progress;
        route->AddVehicle(v);
        return v;
    }
    std::unique_ptr<TrafficManager> manager = std::make_unique<TrafficManager>();
};

TEST_F(Traffic, RoomAtStartNeedsMoreThanThirtyUnits) {
    std::unique_ptr<TrafficRoute> route(Route(120));
    ASSERT_FLOAT_EQ(route->length, 120.0f);
    EXPECT_EQ(route->HasRoomAtStart(), 1); // empty
    Vehicle* newest = OnRoute(route.get(), 0.25f, 17);
    EXPECT_EQ(route->HasRoomAtStart(), 0); // exactly 30.0
    newest->progress = 30.01f / 120.0f;
    EXPECT_EQ(route->HasRoomAtStart(), 1);
    // Only the newest vehicle counts.
    OnRoute(route.get(), 0.1f, 17);
    EXPECT_EQ(route->HasRoomAtStart(), 0);
    EXPECT_EQ(route->vehicleCount, 2);
}

TEST_F(Traffic, FollowingSlowsWithinThirtyAndRegainsBeyond) {
    struct Case {
        float gap, speed, top, aheadSpeed, want;
    };
    const Case cases[] = {
        {20.0f, 18.0f, 18.0f, 10.0f, 18.0f - 0.5f},         // slower ahead, close
        {29.99f, 18.0f, 18.0f, 10.0f, 17.5f},               // still close
        {20.0f, 16.0f, 18.0f, 17.0f, 16.0f},                // ahead faster: unchanged
        {30.0f, 12.0f, 18.0f, 10.0f, 12.0f + 6.0f * 0.01f}, // 30 counts as far
        {50.0f, 12.0f, 18.0f, 10.0f, 12.06f},               // far: 1% of what is missing
        {50.0f, 18.0f, 18.0f, 10.0f, 18.0f},                // far at top speed: unchanged
    };
    std::unique_ptr<TrafficRoute> route(Route(100));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gap " << c.gap << " speed " << c.speed);
        Vehicle ahead(game), behind(game);
        behind.route = ahead.route = route.get();
        ahead.progress = 0.5f;
        ahead.speed = c.aheadSpeed;
        behind.progress = 0.5f - c.gap / 100.0f;
        behind.speed = c.speed;
        behind.topSpeed = c.top;
        behind.traverseTime = 100.0f / c.speed;
        behind.FollowVehicleAhead(&ahead);
        EXPECT_NEAR(behind.speed, c.want, 1e-4f);
        EXPECT_NEAR(behind.traverseTime, 100.0f / c.want, 1e-3f);
    }
    // Closing in, it loses 5% of the slow speed per update until it is no
    // faster, which can leave it slower than the one ahead.
    Vehicle ahead(game), behind(game);
    behind.route = ahead.route = route.get();
    ahead.progress = 0.5f;
    ahead.speed = 10.2f;
    behind.progress = 0.4f;
    behind.speed = behind.topSpeed = 18.0f;
    int updates = 0;
    for (; updates < 100 && behind.speed > ahead.speed; ++updates)
        behind.FollowVehicleAhead(&ahead);
    EXPECT_EQ(updates, 16);
    EXPECT_LT(behind.speed, ahead.speed);
    EXPECT_NEAR(behind.speed, 18.0f - 16 * 0.51f, 1e-3f);
}

TEST_F(Traffic, LoopingVehicleWrapsToExactlyZero) {
    VehicleModel looping(game);
    looping.ownRoute = new Path;
    const Vector3 points[4] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
    ASSERT_TRUE(looping.ownRoute->CreateFromPoints(points, 4));
    looping.traverseTime = 1.0f;
    game->frameTime = 0.05f;
    looping.progress = 0.5f;
    looping.Update();
    EXPECT_FLOAT_EQ(looping.progress, 0.55f);
    looping.progress = 0.99f;
    looping.Update();
    EXPECT_EQ(looping.progress, 0.0f);
}

TEST_F(Traffic, LoopingVehicleModelComesFromTheSplineName) {
    EXPECT_EQ(VehicleModel::ModelFileFor("./data/models/world/level1/boat_SP.spl"),
              "./data/models/vehicles/boat.dff");
    EXPECT_EQ(VehicleModel::ModelFileFor("./data/a_b/ferry_big_SP.spl"),
              "./data/models/vehicles/ferry_big.dff");
}

TEST_F(Traffic, StartSpreadsFiftyVehiclesWithLevelDensities) {
    Bind({100.0f, 200.0f, 300.0f});
    manager->Start();
    EXPECT_EQ(manager->vehicleCount, 50);
    int32_t total = 0;
    float low = 1e9f, high = 0.0f;
    for (TrafficRoute* r : manager->routes) {
        total += r->vehicleCount;
        low = std::min(low, r->GetDensity());
        high = std::max(high, r->GetDensity());
        // Spread in list order, the newest at the start.
        float want = 0.0f;
        for (ListedObject* o = r->vehicles.head; o; o = o->next) {
            EXPECT_FLOAT_EQ(static_cast<Vehicle*>(o)->progress, want);
            EXPECT_EQ(static_cast<Vehicle*>(o)->route, r);
            want += 1.0f / float(r->vehicleCount);
        }
    }
    EXPECT_EQ(total, 50);
    EXPECT_LE(high - low, 1.0f / 100.0f + 1e-6f);
    EXPECT_GT(manager->routes[2]->vehicleCount, manager->routes[0]->vehicleCount);
}

TEST_F(Traffic, NothingStartsWithoutTemplatesOrUsableRoutes) {
    manager->Bind(game);
    manager->routes.push_back(Route(100));
    manager->Start();
    EXPECT_EQ(manager->vehicleCount, 0);
    // A route whose spline cannot be read has no length and is never chosen.
    auto* unreadable = new TrafficRoute;
    unreadable->Load("missing_RD.spl");
    EXPECT_EQ(unreadable->length, 0.0f);
    EXPECT_EQ(unreadable->GetDensity(), 0.0f);
    manager->routes.insert(manager->routes.begin(), unreadable);
    manager->templates.push_back(new Vehicle(game));
    manager->Start();
    EXPECT_EQ(unreadable->vehicleCount, 0);
    EXPECT_EQ(manager->routes[1]->vehicleCount, 50);
    manager->Update();
    EXPECT_EQ(unreadable->vehicleCount, 0);
}

TEST_F(Traffic, HiddenTrafficStandsStill) {
    Bind({100.0f, 150.0f});
    manager->Start();
    std::vector<float> before;
    for (TrafficRoute* r : manager->routes)
        for (ListedObject* o = r->vehicles.head; o; o = o->next)
            before.push_back(static_cast<Vehicle*>(o)->progress);
    manager->SetVisible(0);
    for (int i = 0; i < 5; ++i) manager->Update();
    std::vector<float> after;
    for (TrafficRoute* r : manager->routes)
        for (ListedObject* o = r->vehicles.head; o; o = o->next)
            after.push_back(static_cast<Vehicle*>(o)->progress);
    EXPECT_EQ(after, before);
    EXPECT_EQ(manager->vehicleCount, 50);
    // Shown again it goes on from there.
    manager->SetVisible(1);
    manager->Update();
    auto* oldest = static_cast<Vehicle*>(manager->routes[0]->vehicles.tail);
    EXPECT_GT(oldest->progress, before[static_cast<size_t>(manager->routes[0]->vehicleCount) - 1]);
}

TEST_F(Traffic, ArrivalsLeaveAndOneVehicleIsBornMovedTwice) {
    Bind({100.0f});
    TrafficRoute* route = manager->routes[0];
    OnRoute(route, 0.999f, 17); // about to arrive
    Vehicle* staying = OnRoute(route, 0.2f, 17);
    manager->vehicleCount = 2;
    game->frameTime = 0.1f;
    manager->Update();
    // The arrived one is gone; the newest is under 30 units in: no birth.
    EXPECT_EQ(route->vehicles.tail, staying);
    EXPECT_EQ(manager->vehicleCount, 1);
    EXPECT_EQ(route->vehicleCount, 1);
    EXPECT_EQ(route->Front(), staying);
    // Once the newest is past 30 units a vehicle is born, moved two steps.
    staying->progress = 0.35f;
    manager->Update();
    ASSERT_EQ(route->vehicleCount, 2);
    Vehicle* born = route->Front();
    ASSERT_NE(born, staying);
    EXPECT_NEAR(born->progress, 2 * 0.1f / born->traverseTime, 1e-6f);
    EXPECT_EQ(manager->vehicleCount, 2);
    // One birth per update at most, and never beyond the limit.
    manager->maxVehicles = 2;
    staying->progress = born->progress = 0.9f;
    manager->Update();
    EXPECT_EQ(manager->vehicleCount, 2);
}

TEST_F(Traffic, SpeedsFromTheEnginesGeneratorAreSixteenToNineteen) {
    std::unique_ptr<TrafficRoute> route(Route(100));
    std::set<float> seen;
    for (int i = 0; i < 200; ++i) {
        Vehicle v(game);
        v.PlaceOnRoute(nullptr, route.get());
        EXPECT_EQ(v.speed, v.topSpeed);
        EXPECT_FLOAT_EQ(v.traverseTime, 100.0f / v.speed);
        EXPECT_EQ(v.progress, 0.0f);
        seen.insert(v.speed);
    }
    EXPECT_EQ(seen, (std::set<float>{16, 17, 18, 19}));
}

} // namespace
