// The three worlds: the surroundings (background.bsp, through our own world
// writer), the pickable 50 x 50 storey grid (base.dff), the spawn points,
// light and routes (objects.dff and .spl files).
#include "tools/mkdata/worlds.h"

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
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

Material* TexturedMaterial(const char* texture, RGBA colour = {255, 255, 255, 255}) {
    Material* m = MaterialCreate();
    m->color = colour;
    if (texture) {
        Texture* t = TextureCreate(nullptr);
        TextureSetName(t, texture);
        MaterialSetTexture(m, t);
        TextureDestroy(t);
    }
    return m;
}

// Names a frame for the game: a string array whose element 0 is the role and
// element 1 (when given) its value.
void NameFrame(Frame* frame, const std::string& role, const std::string& value = "") {
    const int32_t count = value.empty() ? 1 : 2;
    const int32_t index = UserDataFrameAddArray(frame, "name", USERDATA_STRING, count);
    UserDataArray* array = UserDataFrameGetArray(frame, index);
    if (!array) throw DataError("user data cannot be added to a frame");
    const std::string texts[2] = {role, value};
    for (int32_t i = 0; i < count; ++i) {
        char* s = static_cast<char*>(EngineMalloc(texts[i].size() + 1));
        std::memcpy(s, texts[i].c_str(), texts[i].size() + 1);
        UserDataArraySetElement(array, i, reinterpret_cast<uintptr_t>(s));
    }
}

Frame* ChildFrame(Frame* parent, Vector3 at) {
    Frame* f = FrameCreate();
    FrameTranslate(f, &at, 0);
    if (parent) FrameAddChild(parent, f);
    return f;
}

// A quad-built geometry: vertices in fours, two triangles per quad.
struct QuadMesh {
    std::vector<Vector3> positions, normals;
    std::vector<TexCoords> uvs;
    std::vector<uint16_t> materials; // per quad
    void Quad(Vector3 a, Vector3 b, Vector3 c, Vector3 d, Vector3 n, uint16_t material,
              float uvScale = 1) {
        for (const Vector3& p : {a, b, c, d}) {
            positions.push_back(p);
            normals.push_back(n);
        }
        uvs.push_back({0, 0});
        uvs.push_back({uvScale, 0});
        uvs.push_back({uvScale, uvScale});
        uvs.push_back({0, uvScale});
        materials.push_back(material);
    }
    Geometry* Build(const std::vector<Material*>& palette) const {
        const auto nv = static_cast<int32_t>(positions.size());
        Geometry* g = GeometryCreate(nv, nv / 2,
                                     GEOMETRY_HAS_POSITIONS | GEOMETRY_ONE_TEXCOORD_SET |
                                         GEOMETRY_HAS_NORMALS | GEOMETRY_LIT |
                                         GEOMETRY_MODULATE_MATERIAL_COLOR);
        if (!g) throw DataError("geometry cannot be made");
        Vector3 lo = positions[0], hi = positions[0];
        for (int32_t v = 0; v < nv; ++v) {
            g->morphTargets[0].positions[v] = positions[static_cast<size_t>(v)];
            g->morphTargets[0].normals[v] = normals[static_cast<size_t>(v)];
            g->texCoords[0][v] = uvs[static_cast<size_t>(v)];
            const Vector3& p = positions[static_cast<size_t>(v)];
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
        const Vector3 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        float radius = 0;
        for (const Vector3& p : positions) {
            const float dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
            radius = std::max(radius, std::sqrt(dx * dx + dy * dy + dz * dz));
        }
        g->morphTargets[0].boundingSphere = Sphere{centre, radius};
        for (int32_t q = 0; q < nv / 4; ++q) {
            const auto b = static_cast<uint16_t>(4 * q);
            g->triangles[2 * q] = Triangle{{b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2)}, 0};
            g->triangles[2 * q + 1] = Triangle{{b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 3)}, 0};
            Material* m = palette[materials[static_cast<size_t>(q)]];
            GeometrySetTriangleMaterial(g, &g->triangles[2 * q], m);
            GeometrySetTriangleMaterial(g, &g->triangles[2 * q + 1], m);
        }
        if (!GeometryUnlock(g)) throw DataError("geometry does not unlock");
        return g;
    }
};

constexpr Vector3 kUp{0, 1, 0};

Bytes WriteClump(Clump* clump) {
    Stream* s = OpenMemoryWrite();
    const bool ok = ClumpStreamWrite(clump, s) != nullptr;
    Bytes bytes = CloseMemoryWrite(s);
    ClumpDestroy(clump);
    if (!ok) throw DataError("a model cannot be written");
    return bytes;
}

Atomic* AddAtomic(Clump* clump, Frame* frame, Geometry* geometry, uint32_t flags) {
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, geometry, 0);
    GeometryDestroy(geometry); // the atomic holds it
    AtomicSetFrame(a, frame);
    a->object.object.flags = static_cast<uint8_t>(flags);
    ClumpAddAtomic(clump, a);
    return a;
}

// The storey grid: one quad per block, triangles 2i and 2i + 1 for block
// i = col * 50 + row, centred at (col * 4, 0, -row * 4).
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

} // namespace

const std::vector<Route>& WorldRoutes() {
    // Each route ends on the entry block (col 25, row 0) at the site's front.
    static const std::vector<Route> routes = {
        {"foot1", "foot1", {{-40, 0, 30}, {0, 0, 24}, {40, 0, 18}, {80, 0, 10}, {100, 0, 0}}},
        {"bus1", "bus1", {{-80, 0, 14}, {0, 0, 14}, {60, 0, 14}, {90, 0, 10}, {100, 0, 2}}},
        {"car1", "car1", {{280, 0, 14}, {200, 0, 14}, {140, 0, 12}, {110, 0, 8}, {100, 0, 1}}},
        {"train1", "train1", {{-90, 0, 40}, {0, 0, 40}, {70, 0, 36}, {95, 0, 12}, {100, 0, -1}}},
        {"road_RD", "_RD", {{-90, 0, 14}, {0, 0, 14}, {100, 0, 14}, {200, 0, 14}, {290, 0, 14}}},
    };
    return routes;
}

Bytes WriteSpline(const Route& route) {
    Spline* spline = SplineCreate(static_cast<int32_t>(route.points.size()), SPLINE_OPEN,
                                  route.points.data());
    if (!spline) throw DataError(std::string("spline cannot be made: ") + route.file);
    Stream* s = OpenMemoryWrite();
    const bool ok = SplineStreamWrite(spline, s) != nullptr;
    Bytes bytes = CloseMemoryWrite(s);
    SplineDestroy(spline);
    if (!ok) throw DataError(std::string("spline cannot be written: ") + route.file);
    return bytes;
}

Bytes ObjectsModel(const std::string& folder) {
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    Material* paint = TexturedMaterial(nullptr, {250, 200, 60, 255});
    Frame* base = ChildFrame(root, {0, 0, 0});
    NameFrame(base, "base");
    AddAtomic(clump, base, Marker(paint, 0.5f), ATOMIC_RENDER);
    for (const Route& r : WorldRoutes()) {
        Frame* f = ChildFrame(root, r.points.front());
        NameFrame(f, r.file, "./data/" + folder + "/" + r.file + ".spl");
        AddAtomic(clump, f, Marker(paint, 1.5f), ATOMIC_RENDER);
    }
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
    const Colour groundColours[3] = {{84, 140, 64, 255}, {210, 190, 130, 255}, {235, 240, 248, 255}};
    WriteAdvertCache(out, face);
    for (int level = 1; level <= 3; ++level) {
        const std::string folder = "models/world/level" + std::to_string(level);
        out.Add(folder + "/background.bsp", WriteSurroundings(grounds[level - 1]));
        WriteWorldTextures(out, folder, grounds[level - 1], groundColours[level - 1],
                           static_cast<uint32_t>(level) * 1000u);
        out.Add(folder + "/base.dff", BaseGrid(), {"base"});
        out.Add(folder + "/objects.dff", ObjectsModel(folder));
        for (const Route& r : WorldRoutes()) {
            out.Add(folder + "/" + r.file + ".spl", WriteSpline(r), {r.trigger});
        }
    }
}

} // namespace mkdata
