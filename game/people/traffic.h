// The outside traffic: vehicles riding the level's routes around the mall,
// spawned at the start of the emptiest route while there is room, slowing
// behind slower vehicles and leaving at the route's end; and looping
// vehicles that ride a route of their own for ever. Scenery only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/path.h"

class VornGame;
class TrafficRoute;
struct World;

// A vehicle's speed in whole metres per second from the engine's generator:
// 60 to 69 km/h, 16 to 19.
float DrawVehicleSpeed();

class Vehicle : public ModelObject {
public:
    static constexpr float kFollowGap = 30.0f;

    explicit Vehicle(VornGame* game);
    ~Vehicle() override = default;

    // Places the frame at the progress, then advances the progress by time.
    void Update() override;
    // Loads the model from the file into the world.
    virtual void LoadModel(VornGame* game, const char* file, World* world);
    // A clone of the template's model on the route, in the world, with a
    // speed of its own; the progress is left as it is.
    virtual void PlaceOnRoute(Vehicle* vehicleTemplate, TrafficRoute* onRoute);
    // Slows behind the next older vehicle within 30 units, regains speed
    // beyond.
    void FollowVehicleAhead(Vehicle* ahead);
    void SetProgress(float value) { progress = value; }
    int32_t HasArrived() const { return progress >= 1.0f ? 1 : 0; }

    TrafficRoute* route = nullptr;
    float speed = 0.0f;
    float topSpeed = 0.0f;
    float traverseTime = 0.0f;
    float progress = 0.0f;

protected:
    // Puts the frame at the progress along the path and advances the
    // progress by the frame time over the traverse time.
    void Ride(PathInterface* path);
    float RouteLength() const;
};

// A vehicle looping on a route of its own: back to 0 at the end.
class VehicleModel : public Vehicle {
public:
    explicit VehicleModel(VornGame* game) : Vehicle(game) {}
    ~VehicleModel() override;

    void Update() override;
    // The model "./data/models/vehicles/<last name component up to its last
    // '_'>.dff", the route from the spline file named by `name`.
    void LoadModel(VornGame* game, const char* name, World* world) override;
    // The model file a looping vehicle of that spline name loads.
    static std::string ModelFileFor(const char* name);

    Path* ownRoute = nullptr; // owned
};

// A path that holds the vehicles on it, newest (nearest the start) first.
class TrafficRoute : public Path {
public:
    TrafficRoute() = default;
    ~TrafficRoute() override;

    void AddVehicle(Vehicle* vehicle);
    // Unlinks the vehicle; returns the one after it.
    Vehicle* RemoveVehicle(Vehicle* vehicle);
    // Vehicles per unit of length; 0 for a route without length.
    float GetDensity() const;
    // 1 when the route is empty or its newest vehicle is more than 30 units
    // along.
    int32_t HasRoomAtStart();
    // Progress 0, 1/n, 2/n ... in list order.
    void SpreadVehicles();
    // Reads the spline file and takes the length.
    bool Load(const char* fileName) override;
    // A route of no length (an unreadable spline) is never used.
    bool Usable() const { return length > 0.0f; }

    Vehicle* Front() const { return static_cast<Vehicle*>(vehicles.head); }

    ObjectList vehicles;
    int32_t vehicleCount = 0;
    float length = 0.0f;
};

class TrafficManager {
public:
    static constexpr int32_t kMaxVehicles = 50;

    TrafficManager() = default;
    ~TrafficManager();
    TrafficManager(const TrafficManager&) = delete;
    TrafficManager& operator=(const TrafficManager&) = delete;

    void Bind(VornGame* owner);
    void AddRoute(const char* name);
    void AddTemplate(const char* name, World* world);
    void AddLoopingVehicle(const char* name, World* world);
    // Fills the routes with maxVehicles vehicles, spread evenly.
    void Start();
    // Moves, removes and spawns; nothing while hidden.
    void Update();
    void SetVisible(int32_t on);

    // The usable route of lowest density (the first of equals), or null.
    TrafficRoute* EmptiestRoute() const;

    VornGame* game = nullptr;
    std::vector<TrafficRoute*> routes;
    std::vector<Vehicle*> templates;
    std::vector<VehicleModel*> loopingVehicles;
    int32_t vehicleCount = 0;
    int32_t maxVehicles = 0;
    int32_t visible = 0;

private:
    // A new vehicle of a random template, placed on the route and added.
    Vehicle* SpawnOn(TrafficRoute* route);
};
