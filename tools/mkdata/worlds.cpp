// The three worlds: the surroundings (background.bsp, through our own world
// writer), the pickable 50 x 50 storey grid (base.dff), the spawn points,
// light and routes (objects.dff and .spl files).
#include "tools/mkdata/worlds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/material.h"
#include "tools/mkdata/bspwriter.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/people.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

// A small upright marker: a square pillar of the given colour.
Geometry* Marker(Material* material, float size) {
    QuadMesh m;
    const float h = size * 2, s = size / 2;
    m.Quad({-s, 0, s}, {s, 0, s}, {s, h, s}, {-s, h, s}, {0, 0, 1}, 0);
    m.Quad({s, 0, -s}, {-s, 0, -s}, {-s, h, -s}, {s, h, -s}, {0, 0, -1}, 0);
    m.Quad({s, 0, s}, {s, 0, -s}, {s, h, -s}, {s, h, s}, {1, 0, 0}, 0);
    m.Quad({-s, 0, -s}, {-s, 0, s}, {-s, h, s}, {-s, h, -s}, {-1, 0, 0}, 0);
    m.Quad({-s, h, s}, {s, h, s}, {s, h, -s}, {-s, h, -s}, kUp, 0);
    return m.Build({material});
}

// The sky drawn around the camera: a closed box seen from inside. Its floor
// fills what lies below the horizon beyond the land's edge.
Bytes SkyModel() {
    Material* sky = TexturedMaterial("skygrad");
    QuadMesh mesh;
    const float r = 150;
    mesh.Box({-r, -10, -r}, {r, r, r}, 0);
    // Every face, turned to face inwards.
    QuadMesh inside;
    for (size_t q = 0; q < mesh.positions.size() / 4; ++q) {
        const size_t b = 4 * q;
        const Vector3 n = mesh.normals[b];
        inside.Quad(mesh.positions[b + 1], mesh.positions[b], mesh.positions[b + 3],
                    mesh.positions[b + 2], {-n.x, -n.y, -n.z}, 0);
    }
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    AddAtomic(clump, root, inside.Build({sky}), ATOMIC_RENDER);
    MaterialDestroy(sky);
    return WriteClump(clump);
}

// The traffic's vehicle template: a delivery van facing +z.
Bytes VanBytes() {
    Material* body = TexturedMaterial(nullptr, {235, 235, 240, 255});
    Material* stripe = TexturedMaterial(nullptr, {200, 40, 40, 255});
    Material* glass = TexturedMaterial(nullptr, {40, 60, 80, 255});
    Material* tyre = TexturedMaterial(nullptr, {25, 25, 25, 255});
    QuadMesh mesh;
    mesh.Box({-0.95f, 0.35f, -2.4f}, {0.95f, 2.3f, 0.9f}, 0);  // cargo box
    mesh.Box({-0.9f, 0.35f, 0.9f}, {0.9f, 1.5f, 2.4f}, 0);     // cab
    mesh.Box({-0.85f, 1.5f, 0.9f}, {0.85f, 2.05f, 1.8f}, 2);   // windscreen
    mesh.Box({-0.96f, 1.1f, -2.3f}, {0.96f, 1.35f, 0.85f}, 1); // side stripe
    for (const float x : {-0.95f, 0.7f}) {
        for (const float z : {-1.7f, 1.6f})
            mesh.Box({x, 0, z - 0.35f}, {x + 0.25f, 0.7f, z + 0.35f}, 3);
    }
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    AddAtomic(clump, root, mesh.Build({body, stripe, glass, tyre}), ATOMIC_RENDER);
    for (Material* m : {body, stripe, glass, tyre}) MaterialDestroy(m);
    return WriteClump(clump);
}

// The looping tram: a yellow car with windows, facing +z.
Bytes TramBytes() {
    Material* body = TexturedMaterial(nullptr, {240, 200, 30, 255});
    Material* glass = TexturedMaterial(nullptr, {40, 60, 80, 255});
    Material* roof = TexturedMaterial(nullptr, {90, 90, 95, 255});
    QuadMesh mesh;
    mesh.Box({-1.2f, 0.4f, -6}, {1.2f, 1.6f, 6}, 0);
    mesh.Box({-1.21f, 1.6f, -5.5f}, {1.21f, 2.6f, 5.5f}, 1);
    mesh.Box({-1.2f, 2.6f, -6}, {1.2f, 3.0f, 6}, 2);
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    AddAtomic(clump, root, mesh.Build({body, glass, roof}), ATOMIC_RENDER);
    for (Material* m : {body, glass, roof}) MaterialDestroy(m);
    return WriteClump(clump);
}

// Tyre marks for the road, blended over it by their alpha: two wheel tracks
// along each lane (the road's tiles run along u, with v from 0.5 on the
// road's middle to 1 on its edge), under the wheels of a van in the middle
// of its lane, darker where worn more.
Canvas RoadWear() {
    Canvas c(64, 64, {0, 0, 0, 0});
    for (int x = 0; x < 64; ++x) {
        // A smooth wear along the lane that repeats with the tile.
        const float wear = 0.5f + 0.5f * std::sin(float(x) * 6.2831853f / 64.0f);
        const auto alpha = static_cast<uint8_t>(110 + 60 * wear);
        // The lane's middle is v = 0.75 (row 48), the wheels 0.8 units
        // (3.2 rows) to either side; a track is worn 1.75 units wide.
        for (int track : {41, 49}) {
            for (int y = track; y < track + 7; ++y) {
                // The track's middle is worn most.
                const int edge = std::min(y - track, track + 6 - y);
                const auto a = static_cast<uint8_t>(alpha * (edge == 0 ? 0.5f : 1.0f));
                c.Set(x, y, {28, 26, 24, a});
            }
        }
    }
    return c;
}

// A fountain for the surroundings: a stone basin, and on the frame named
// "water" a pool surface where the scene starts its water effect.
Bytes FountainModel() {
    Material* stone = TexturedMaterial(nullptr, {180, 175, 165, 255});
    Material* pool = TexturedMaterial(nullptr, {70, 120, 190, 255});
    QuadMesh basin;
    basin.Box({-1.5f, 0, -1.5f}, {1.5f, 0.6f, 1.5f}, 0);
    basin.Box({-0.2f, 0.6f, -0.2f}, {0.2f, 1.6f, 0.2f}, 0);
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    AddAtomic(clump, root, basin.Build({stone}), ATOMIC_RENDER);
    Frame* water = ChildFrame(root, {0, 1.6f, 0});
    NameFrame(water, "water");
    QuadMesh surface;
    surface.Quad({-1.3f, -0.95f, 1.3f}, {1.3f, -0.95f, 1.3f}, {1.3f, -0.95f, -1.3f},
                 {-1.3f, -0.95f, -1.3f}, kUp, 0);
    AddAtomic(clump, water, surface.Build({pool}), ATOMIC_RENDER);
    MaterialDestroy(stone);
    MaterialDestroy(pool);
    return WriteClump(clump);
}

} // namespace

// The storey grid: one quad per block, triangles 2i and 2i + 1 for block
// i = col * 50 + row, centred at (col * 4, 0, -row * 4).
namespace {

// A tree for the surroundings: a trunk and a crown, a conifer's cone of
// three tiers or a broad crown, each of eight sides near the camera and of
// four (a tapering post and a block) from a distance.
constexpr const char* kConifer = "models/trees/tree1.dff";
constexpr const char* kBroadTree = "models/trees/tree2.dff";

Bytes TreeModel(bool conifer) {
    Material* bark = TexturedMaterial(nullptr, {110, 78, 50, 255});
    Material* leaves =
        TexturedMaterial(nullptr, conifer ? RGBA{40, 100, 50, 255} : RGBA{70, 130, 45, 255});
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    const float trunkTop = conifer ? 1.6f : 2.6f;
    for (int part = 0; part < 2; ++part) {
        QuadMesh near, far;
        if (part == 0) {
            near.Tube(0, 0, 0, trunkTop + 0.3f, 0.28f, 0.28f, 0.2f, 0.2f, 8, 0);
            far.Tube(0, 0, 0, trunkTop + 0.3f, 0.28f, 0.28f, 0.2f, 0.2f, 4, 0);
        } else if (conifer) {
            for (int tier = 0; tier < 3; ++tier) {
                const float y = trunkTop + 1.5f * float(tier), r = 2.2f - 0.6f * float(tier);
                near.Tube(0, 0, y, y + 2.2f, r, r, 0.15f, 0.15f, 8, 0);
            }
            far.Tube(0, 0, trunkTop, trunkTop + 5.2f, 2.0f, 2.0f, 0.2f, 0.2f, 4, 0);
        } else {
            // A crown widening and closing again in three bands.
            const float y[4] = {trunkTop, trunkTop + 1.0f, trunkTop + 2.6f, trunkTop + 3.6f};
            const float r[4] = {1.2f, 2.4f, 2.2f, 0.9f};
            for (int band = 0; band < 3; ++band)
                near.Tube(0, 0, y[band], y[band + 1], r[band], r[band], r[band + 1], r[band + 1], 8,
                          0);
            far.Box({-2.0f, trunkTop, -2.0f}, {2.0f, trunkTop + 3.4f, 2.0f}, 0);
        }
        Material* m = part == 0 ? bark : leaves;
        Atomic* a = AddAtomic(clump, root, near.Build({m}), ATOMIC_RENDER);
        Geometry* plain = far.Build({m});
        SetDetailLevels(a, plain, kLastDetailLevel, kDetailLevelsPerUnit);
        GeometryDestroy(plain);
    }
    MaterialDestroy(bark);
    MaterialDestroy(leaves);
    return WriteClump(clump);
}

// Where the surroundings' trees stand: along the far side of the road and
// down both sides of the site, clear of the routes' ends.
struct TreeSpot {
    Vector3 at;
    bool conifer;
};
const std::vector<TreeSpot>& TreeSpots() {
    static const std::vector<TreeSpot> spots = [] {
        std::vector<TreeSpot> s;
        for (int i = 0; i < 6; ++i)
            s.push_back({{130.0f + 25.0f * float(i), 0, 30.0f}, i % 2 == 0});
        for (int i = 0; i < 5; ++i) {
            s.push_back({{-14.0f, 0, -30.0f - 35.0f * float(i)}, i % 2 == 1});
            s.push_back({{212.0f, 0, -30.0f - 35.0f * float(i)}, i % 2 == 0});
        }
        return s;
    }();
    return spots;
}

} // namespace

Bytes BaseGrid() {
    Material* ground = TexturedMaterial("tarmak");
    QuadMesh mesh;
    for (int col = 0; col < kGridBlocks; ++col) {
        for (int row = 0; row < kGridBlocks; ++row) {
            const float x = float(col) * 4, z = -float(row) * 4;
            mesh.Quad({x - 2, 0, z + 2}, {x + 2, 0, z + 2}, {x + 2, 0, z - 2}, {x - 2, 0, z - 2},
                      kUp, 0);
        }
    }
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    NameFrame(root, "base");
    AddAtomic(clump, root, mesh.Build({ground}), ATOMIC_COLLISION_TEST | ATOMIC_RENDER);
    MaterialDestroy(ground);
    return WriteClump(clump);
}

const std::string& VanModel() {
    static const std::string path = "models/vehicles/van.dff";
    return path;
}

namespace {

// Points every `step` units (or a little less, so that every leg is cut
// evenly) along the corners given: a route's parameter then runs at one pace
// along its whole length, and the spline keeps to the road but for its bends.
std::vector<Vector3> Evenly(std::initializer_list<Vector3> corners, float step) {
    std::vector<Vector3> points;
    const Vector3* previous = nullptr;
    for (const Vector3& c : corners) {
        if (previous) {
            const float dx = c.x - previous->x, dz = c.z - previous->z;
            const int n = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dz) / step)));
            for (int i = 1; i <= n; ++i) {
                const float t = float(i) / float(n);
                points.push_back({previous->x + dx * t, 0, previous->z + dz * t});
            }
        } else {
            points.push_back(c);
        }
        previous = &c;
    }
    return points;
}

} // namespace

const std::vector<Route>& WorldRoutes() {
    // The spawn routes are short walks from the pavement, the bus stop, the
    // car park and the station exit, each ending on the entry block (col 25,
    // row 0) at the site's front: a visitor is at the front a few seconds
    // after arriving.
    // The traffic drives in the middle of its lane: the front
    // road one way on each side, and the ring road round the land's other
    // three sides both ways, coming in from the west edge of the land and
    // leaving by the east one (and back) between the site and the front
    // road, so that
    // no route crosses another; some 2,500 units in all, so that the 50
    // vehicles keep more than their following distance apart.
    static const std::vector<Route> routes = {
        {"foot1", "foot1", {{97, 0, 1.5f}, {98, 0, 1}, {99, 0, 0.5f}, {100, 0, 0}}},
        {"bus1", "bus1", {{100, 0, 3}, {100, 0, 2}, {100, 0, 1}, {100, 0, 0}}},
        {"car1", "car1", {{103, 0, 1.5f}, {102, 0, 1}, {101, 0, 0.5f}, {100, 0, 0}}},
        {"train1", "train1", {{98, 0, 2.4f}, {98.7f, 0, 1.6f}, {99.3f, 0, 0.8f}, {100, 0, 0}}},
        {"road_RD", "_RD", Evenly({{-98, 0, 10}, {294, 0, 10}}, 8)},
        {"roadback_RD", "_RD", Evenly({{294, 0, 18}, {-98, 0, 18}}, 8)},
        {"ring_RD", "_RD",
         Evenly({{-98, 0, -22},
                 {-50, 0, -22},
                 {-50, 0, -254},
                 {246, 0, -254},
                 {246, 0, -22},
                 {294, 0, -22}},
                8)},
        {"ringback_RD", "_RD",
         Evenly({{294, 0, -14},
                 {238, 0, -14},
                 {238, 0, -246},
                 {-42, 0, -246},
                 {-42, 0, -14},
                 {-98, 0, -14}},
                8)},
        // A tram loops along the far side of the road.
        {"tram_SP", "_SP", {{-90, 0, 40}, {0, 0, 44}, {100, 0, 46}, {200, 0, 44}, {290, 0, 40}}},
    };
    return routes;
}

float RouteHeading(const Route& route) {
    const Vector3 a = route.points[0], b = route.points[1];
    return std::atan2(b.x - a.x, b.z - a.z) * 57.29577791868205f;
}

Bytes WriteSpline(const Route& route) {
    Spline* spline =
        SplineCreate(static_cast<int32_t>(route.points.size()), SPLINE_OPEN, route.points.data());
    if (!spline) throw DataError(std::string("spline cannot be made: ") + route.file);
    Stream* s = OpenMemoryWrite();
    const bool ok = SplineStreamWrite(spline, s) != nullptr;
    Bytes bytes = CloseMemoryWrite(s);
    SplineDestroy(spline);
    if (!ok) throw DataError(std::string("spline cannot be written: ") + route.file);
    return bytes;
}

// basePoints storey origins, one a storey height above the other.
Bytes ObjectsModel(const std::string& folder, int basePoints = 1) {
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    Material* paint = TexturedMaterial(nullptr, {250, 200, 60, 255});
    for (int n = 0; n < basePoints; ++n) {
        Frame* base = ChildFrame(root, {0, 4.02f * float(n), 0});
        NameFrame(base, "base");
        AddAtomic(clump, base, Marker(paint, 0.5f), ATOMIC_RENDER);
    }
    for (const Route& r : WorldRoutes()) {
        // Spawn points face along the start of their route.
        Frame* f = ChildFrame(root, {0, 0, 0});
        FrameRotate(f, &kUp, RouteHeading(r), COMBINE_REPLACE);
        FrameTranslate(f, &r.points.front(), COMBINE_POSTCONCAT);
        NameFrame(f, "./data/" + folder + "/" + r.file + ".spl");
        AddAtomic(clump, f, Marker(paint, 1.5f), ATOMIC_RENDER);
    }
    Frame* sky = ChildFrame(root, {-4, 0, 4});
    NameFrame(sky, "./data/" + folder + "/skybox.dff");
    AddAtomic(clump, sky, Marker(paint, 0.5f), ATOMIC_RENDER);
    Frame* van = ChildFrame(root, {-8, 0, 4});
    NameFrame(van, "./data/" + VanModel());
    AddAtomic(clump, van, Marker(paint, 0.5f), ATOMIC_RENDER);
    // A smoke effect rises from behind the site; a fountain stands by the road.
    Frame* smoke = ChildFrame(root, {210, 0, -150});
    NameFrame(smoke, "smoke");
    AddAtomic(clump, smoke, Marker(paint, 0.5f), ATOMIC_RENDER);
    for (const TreeSpot& tree : TreeSpots()) {
        Frame* f = ChildFrame(root, tree.at);
        NameFrame(f, std::string("./data/") + (tree.conifer ? kConifer : kBroadTree));
        AddAtomic(clump, f, Marker(paint, 0.5f), ATOMIC_RENDER);
    }
    Frame* fountain = ChildFrame(root, {-20, 0, 30});
    NameFrame(fountain, "./data/" + folder + "/fountain.dff");
    AddAtomic(clump, fountain, Marker(paint, 0.5f), ATOMIC_RENDER);
    MaterialDestroy(paint);
    Light* sun = LightCreate(LIGHT_DIRECTIONAL);
    const float colour[4] = {1.0f, 0.95f, 0.85f, 1.0f};
    LightSetColor(sun, colour);
    Frame* sunFrame = ChildFrame(root, {0, 50, 0});
    const Vector3 xAxis{1, 0, 0};
    FrameRotate(sunFrame, &xAxis, 60, 1);
    ObjectSetFrame(sun, sunFrame);
    ClumpAddLight(clump, sun);
    return WriteClump(clump);
}

void WriteEngineFiles(OutputSet& out, const Typeface& face) {
    EngineSession engine;
    const char* grounds[3] = {"grass", "sand", "snowfield"};
    const Colour groundColours[3] = {
        {84, 140, 64, 255}, {210, 190, 130, 255}, {235, 240, 248, 255}};
    WriteAdvertCache(out, face);
    out.Add(VanModel(), VanBytes(), {"vehicles", "vehicle"});
    out.Add("models/vehicles/tram.dff", TramBytes(), {"vehicles", "vehicle"});
    WritePeople(out);
    out.Add(kConifer, TreeModel(true), {"tree"});
    out.Add(kBroadTree, TreeModel(false), {"tree"});
    for (int level = 1; level <= 3; ++level) {
        const std::string folder = "models/world/level" + std::to_string(level);
        // The second level's road wears a second texture of tyre marks.
        const std::string dual = level == 2 ? "roadwear" : "";
        out.Add(folder + "/background.bsp", WriteSurroundings(grounds[level - 1], dual));
        if (!dual.empty()) out.Add(folder + "/textures/" + dual + ".png", EncodePng(RoadWear()));
        WriteWorldTextures(out, folder, grounds[level - 1], groundColours[level - 1],
                           static_cast<uint32_t>(level) * 1000u);
        out.Add(folder + "/base.dff", BaseGrid(), {"base"});
        out.Add(folder + "/objects.dff", ObjectsModel(folder));
        out.Add(folder + "/skybox.dff", SkyModel(), {"skybox"});
        out.Add(folder + "/fountain.dff", FountainModel());
        for (const Route& r : WorldRoutes()) {
            out.Add(folder + "/" + r.file + ".spl", WriteSpline(r), {r.trigger});
        }
    }
    // A world of two storey origins, each storey with a grid of its own.
    const std::string ship = "models/world/ship";
    out.Add(ship + "/background.bsp", WriteSurroundings(grounds[0]));
    WriteWorldTextures(out, ship, grounds[0], groundColours[0], 4000u);
    out.Add(ship + "/objects.dff", ObjectsModel(ship, 2));
    out.Add(ship + "/base1.dff", BaseGrid(), {"base"});
    out.Add(ship + "/base2.dff", BaseGrid(), {"base"});
    out.Add(ship + "/skybox.dff", SkyModel(), {"skybox"});
    for (const Route& r : WorldRoutes())
        out.Add(ship + "/" + r.file + ".spl", WriteSpline(r), {r.trigger});
}

} // namespace mkdata
