/*
 * Moves vehicles along routes by progress, a fraction running from 0 at the start to 1 at the end.
 * Bind comes first, since it supplies the game that vehicles are built with and the limit on their
 * number; routes, templates and looping vehicles are added next, and Start then fills the routes.
 * An update rides, spaces and removes vehicles route by route, then spawns at most one. A route
 * owns its vehicles and lists them newest first, so a vehicle's successor in the list is the one
 * ahead of it.
 */
#include "game/people/traffic.h"

#include "app/framework/random.h"
#include "engine/plugin/random/randomplugin.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "game/mall/vorngame.h"

float DrawVehicleSpeed() {
    const uint32_t r = RandomNext();
    // Integer division drops the fraction: a draw of 65 gives 65000 / 3600 = 18. The result is at
    // least 16, so callers can divide by it.
    return static_cast<float>(static_cast<int32_t>((r % 10 + 60) * 1000 / 3600));
}

// Vehicle

Vehicle::Vehicle(VornGame* game) : ModelObject(game, nullptr) {}

float Vehicle::RouteLength() const { return route ? route->length : 0.0f; }

void Vehicle::Ride(PathInterface* path) {
    if (clump && path) {
        if (Frame* frame = ClumpGetFrame(clump)) {
            if (path->GetPointAt(progress, FrameGetMatrix(frame))) FrameMarkDirty(frame);
        }
    }
    // A route without length gives no time to ride it: the vehicle stays.
    if (traverseTime <= 0.0f || !owner) return;
    // A route of 180 units at speed 18 takes 10 seconds, so a frame of 0.05 seconds adds 0.005 at
    // time scale 1.
    progress += owner->frameTime / traverseTime * owner->ModelTimeScale();
}

void Vehicle::Update() { Ride(route); }

void Vehicle::LoadModel(VornGame* game, const char* file, World* into) {
    Load(nullptr, nullptr, file, nullptr, 0, game, into, nullptr, 0);
}

void Vehicle::PlaceOnRoute(Vehicle* vehicleTemplate, TrafficRoute* onRoute) {
    if (vehicleTemplate)
        Load(vehicleTemplate, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0);
    AddToWorld();
    speed = topSpeed = DrawVehicleSpeed();
    route = onRoute;
    traverseTime = RouteLength() / speed;
}

void Vehicle::FollowVehicleAhead(Vehicle* ahead) {
    if (!ahead) return;
    const float gap = (ahead->progress - progress) * RouteLength();
    const float was = speed;
    if (gap < kFollowGap) {
        // Behind a vehicle at 16, a speed of 19 loses 0.8 per call until it is no longer the
        // faster one.
        if (ahead->speed < speed) speed -= 0.05f * ahead->speed;
    } else if (speed < topSpeed) {
        speed += (topSpeed - speed) * 0.01f;
    }
    // Progress is a fraction of the route, so changing the traverse time alters the pace without
    // moving the vehicle. Zero speed keeps the old time, avoiding a division by zero.
    if (speed != was && speed != 0.0f) traverseTime = RouteLength() / speed;
}

// VehicleModel

VehicleModel::~VehicleModel() {
    delete ownRoute;
    ownRoute = nullptr;
}

std::string VehicleModel::ModelFileFor(const char* name) {
    std::string last = name ? name : "";
    const size_t slash = last.find_last_of('/');
    // The slash stays as the separator for the folder: "a/bus_01.spl" becomes "/bus_01.spl", then
    // "/bus", giving "./data/models/vehicles/bus.dff".
    if (slash != std::string::npos) last.erase(0, slash);
    const size_t cut = last.find_last_of('_');
    if (cut != std::string::npos) last.resize(cut);
    return "./data/models/vehicles" + last + ".dff";
}

void VehicleModel::LoadModel(VornGame* game, const char* name, World* into) {
    const std::string file = ModelFileFor(name);
    delete ownRoute;
    ownRoute = new Path;
    ownRoute->Load(name);
    Vehicle::LoadModel(game, file.c_str(), into);
    AddToWorld();
    speed = topSpeed = DrawVehicleSpeed();
    traverseTime = ownRoute->GetLength() / speed;
}

void VehicleModel::Update() {
    Ride(ownRoute);
    if (progress >= 1.0f) progress = 0.0f;
}

// TrafficRoute

TrafficRoute::~TrafficRoute() {
    while (auto* v = Front()) {
        vehicles.Remove(v);
        delete v;
    }
}

void TrafficRoute::AddVehicle(Vehicle* vehicle) {
    vehicles.Insert(vehicle);
    ++vehicleCount;
}

Vehicle* TrafficRoute::RemoveVehicle(Vehicle* vehicle) {
    // A vehicle that is not on this route leaves the count unchanged.
    if (!vehicles.Holds(vehicle)) return nullptr;
    auto* after = static_cast<Vehicle*>(vehicle->next);
    vehicles.Remove(vehicle);
    --vehicleCount;
    return after;
}

float TrafficRoute::GetDensity() const {
    return Usable() ? static_cast<float>(vehicleCount) / length : 0.0f;
}

int32_t TrafficRoute::HasRoomAtStart() {
    const Vehicle* front = Front();
    if (!front) return 1;
    return front->progress * GetLength() > Vehicle::kFollowGap ? 1 : 0;
}

void TrafficRoute::SpreadVehicles() {
    if (vehicleCount <= 0) return;
    // Four vehicles get 0, 0.25, 0.5 and 0.75. Rising progress towards the tail keeps the list
    // order that FollowVehicleAhead depends on.
    const float step = 1.0f / static_cast<float>(vehicleCount);
    float at = 0.0f;
    for (ListedObject* o = vehicles.head; o; o = o->next) {
        static_cast<Vehicle*>(o)->SetProgress(at);
        at += step;
    }
}

bool TrafficRoute::Load(const char* fileName) {
    const bool read = Path::Load(fileName);
    length = GetLength();
    return read;
}

// TrafficManager

TrafficManager::~TrafficManager() {
    for (Vehicle* v : templates) delete v;
    for (TrafficRoute* r : routes) delete r;
    for (VehicleModel* v : loopingVehicles) delete v;
}

void TrafficManager::Bind(VornGame* owner) {
    game = owner;
    maxVehicles = kMaxVehicles;
    visible = 1;
}

void TrafficManager::AddRoute(const char* name) {
    auto* route = new TrafficRoute;
    // A route that fails to load still joins the list; EmptiestRoute passes over it when it has no
    // length.
    route->Load(name);
    routes.push_back(route);
}

void TrafficManager::AddTemplate(const char* name, World* world) {
    auto* vehicle = new Vehicle(game);
    vehicle->LoadModel(game, name, world);
    templates.push_back(vehicle);
}

void TrafficManager::AddLoopingVehicle(const char* name, World* world) {
    auto* vehicle = new VehicleModel(game);
    vehicle->LoadModel(game, name, world);
    loopingVehicles.push_back(vehicle);
}

TrafficRoute* TrafficManager::EmptiestRoute() const {
    TrafficRoute* best = nullptr;
    for (TrafficRoute* r : routes) {
        // Two vehicles on 100 units (0.02) lose to three on 300 (0.01): density decides, not the
        // count.
        if (r->Usable() && (!best || r->GetDensity() < best->GetDensity())) best = r;
    }
    return best;
}

Vehicle* TrafficManager::SpawnOn(TrafficRoute* route) {
    // The remainder needs at least one template, which both callers check first.
    const int32_t pick = GameRandom() % static_cast<int32_t>(templates.size());
    auto* vehicle = new Vehicle(game);
    vehicle->PlaceOnRoute(templates[static_cast<size_t>(pick)], route);
    route->AddVehicle(vehicle);
    ++vehicleCount;
    return vehicle;
}

void TrafficManager::Start() {
    vehicleCount = 0;
    if (templates.empty()) return;
    for (int32_t n = 0; n < maxVehicles; ++n) {
        TrafficRoute* route = EmptiestRoute();
        if (!route) return;
        SpawnOn(route);
    }
    // Spreading waits until all vehicles are added, because the spacing depends on each route's
    // final count.
    for (TrafficRoute* r : routes) r->SpreadVehicles();
}

void TrafficManager::Update() {
    if (visible != 1) return;
    for (TrafficRoute* route : routes) {
        for (auto* v = route->Front(); v;) {
            v->Update();
            if (v->HasArrived()) {
                // The successor is fetched before the delete, as the loop continues from it.
                Vehicle* after = route->RemoveVehicle(v);
                delete v;
                --vehicleCount;
                v = after;
                continue;
            }
            auto* ahead = static_cast<Vehicle*>(v->next);
            if (ahead) v->FollowVehicleAhead(ahead);
            v = ahead;
        }
    }
    if (!templates.empty() && vehicleCount < maxVehicles) {
        TrafficRoute* route = EmptiestRoute();
        if (route && route->HasRoomAtStart()) {
            Vehicle* born = SpawnOn(route);
            // Ride places the frame before advancing, so the first update puts the newcomer at the
            // start and the second shows it one step along.
            born->Update();
            born->Update();
        }
    }
    for (VehicleModel* v : loopingVehicles) v->Update();
}

void TrafficManager::SetVisible(int32_t on) {
    auto show = [on](ModelObject* m) {
        if (on) m->AddToWorld();
        else m->RemoveFromWorld();
    };
    for (TrafficRoute* r : routes) {
        for (ListedObject* o = r->vehicles.head; o; o = o->next) show(static_cast<Vehicle*>(o));
    }
    for (VehicleModel* v : loopingVehicles) show(v);
    visible = on;
}
