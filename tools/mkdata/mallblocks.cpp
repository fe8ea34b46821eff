#include "tools/mkdata/mallblocks.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/surfaces.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

constexpr float kBlock = 4.0f;
constexpr float kWallHeight = 3.9f;
constexpr float kWallHalf = 0.06f; // half the wall's thickness
constexpr float kRailHeight = 1.0f;
constexpr const char* kObjects = "models/objects/";

// The four sides in bit order with their names. A block is centred on its
// position and spans x -2..2 and z -2..2: north lies at z -2, east at x 2,
// south at z 2, west at x -2.
struct Side {
    int bit;
    const char* name;
};
constexpr Side kSides[4] = {{2, "north"}, {4, "east"}, {8, "south"}, {16, "west"}};

// The last `quads` quads' pictures upright: their top row at the top of
// walls whose first corner is at the bottom.
void Upright(QuadMesh& mesh, size_t quads) {
    const size_t n = mesh.uvs.size();
    for (size_t i = n - 4 * quads; i < n; ++i) mesh.uvs[i].v = 1.0f - mesh.uvs[i].v;
}

// One wall of a side: the inner face looks into the block, the outer away.
void WallFaces(QuadMesh& mesh, int bit, float height, uint16_t inner, uint16_t outer) {
    const float h = height, t = kWallHalf, e = kBlock / 2;
    switch (bit) {
    case 2: // north, z = -2
        mesh.Quad({-e, 0, -e + t}, {e, 0, -e + t}, {e, h, -e + t}, {-e, h, -e + t}, {0, 0, 1},
                  inner);
        mesh.Quad({e, 0, -e - t}, {-e, 0, -e - t}, {-e, h, -e - t}, {e, h, -e - t}, {0, 0, -1},
                  outer);
        break;
    case 4: // east, x = 2
        mesh.Quad({e - t, 0, -e}, {e - t, 0, e}, {e - t, h, e}, {e - t, h, -e}, {-1, 0, 0}, inner);
        mesh.Quad({e + t, 0, e}, {e + t, 0, -e}, {e + t, h, -e}, {e + t, h, e}, {1, 0, 0}, outer);
        break;
    case 8: // south, z = 2
        mesh.Quad({e, 0, e - t}, {-e, 0, e - t}, {-e, h, e - t}, {e, h, e - t}, {0, 0, -1}, inner);
        mesh.Quad({-e, 0, e + t}, {e, 0, e + t}, {e, h, e + t}, {-e, h, e + t}, {0, 0, 1}, outer);
        break;
    default: // west, x = -2
        mesh.Quad({-e + t, 0, e}, {-e + t, 0, -e}, {-e + t, h, -e}, {-e + t, h, e}, {1, 0, 0},
                  inner);
        mesh.Quad({-e - t, 0, -e}, {-e - t, 0, e}, {-e - t, h, e}, {-e - t, h, -e}, {-1, 0, 0},
                  outer);
        break;
    }
    Upright(mesh, 2);
}

Geometry* Plate(Material* material) {
    QuadMesh mesh;
    const float e = kBlock / 2;
    mesh.Quad({-e, 0.01f, e}, {e, 0.01f, e}, {e, 0.01f, -e}, {-e, 0.01f, -e}, kUp, 0);
    Geometry* g = mesh.Build({material});
    MaterialDestroy(material);
    return g;
}

// A clump of one atomic per wall of the flags; `height` 1 for railings.
Bytes SidesModel(int flags, const char* inner, const char* outer, float height, bool named,
                 bool plateFirst) {
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    // Added first, the plate is the first atomic once the model is read back.
    if (plateFirst)
        AddAtomic(clump, ChildFrame(root, {0, 0, 0}), Plate(TexturedMaterial("wl_out")), 5);
    for (const Side& side : kSides) {
        if (!(flags & side.bit)) continue;
        Material* in = TexturedMaterial(inner);
        Material* out = TexturedMaterial(outer);
        QuadMesh mesh;
        WallFaces(mesh, side.bit, height, 0, 1);
        Geometry* g = mesh.Build({in, out});
        MaterialDestroy(in);
        MaterialDestroy(out);
        Frame* frame = ChildFrame(root, {0, 0, 0});
        if (named) NameFrame(frame, side.name);
        AddAtomic(clump, frame, g, 5);
    }
    return WriteClump(clump);
}

// A fixed-seed noise source in 0..1.
class Grain {
public:
    explicit Grain(uint32_t seed) : m_x(seed) {}
    float Next() {
        m_x = m_x * 1103515245u + 12345u;
        return static_cast<float>((m_x >> 16) & 0x7FFF) / 32767.0f;
    }

private:
    uint32_t m_x;
};

Colour Tone(Colour c, int d) {
    auto ch = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(int(v) + d, 0, 255)); };
    return {ch(c.r), ch(c.g), ch(c.b), c.a};
}

// The storey surfaces at 64 pixels a block, each with detail that holds at
// the few dozen pixels a block covers on the screen: speckled asphalt, laid
// paving, polished tiles with bevels, plaster with its skirting, stone
// cladding, rails with posts (the opening and the rails' gaps clear).
Canvas BlockSurface(const std::string& name) {
    constexpr int n = 64;
    Grain g(static_cast<uint32_t>(name.size() * 7919u + uint32_t(name[0]) * 31u +
                                  uint32_t(name.back())));
    if (name == "tarmak") {
        Canvas c(n, n, {70, 72, 76, 255});
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float r = g.Next();
                const int d = r > 0.93f ? 12 : r < 0.08f ? -10 : int((r - 0.5f) * 8);
                c.Set(x, y, Tone({70, 72, 76, 255}, d));
            }
        return c;
    }
    if (name == "fl_no") {
        // An upper storey's opening: see-through, the storeys below show in it.
        return Canvas(n, n, {40, 40, 46, 0});
    }
    if (name == "fl_path") {
        // Slabs in a running bond, each its own shade, with a kerb line.
        Canvas c(n, n);
        const Colour slab{182, 172, 152, 255}, joint{128, 118, 102, 255};
        int shades[8][4];
        for (auto& row : shades)
            for (int& v : row) v = int(g.Next() * 24) - 12;
        for (int y = 0; y < n; ++y) {
            const int course = y / 8, shift = course % 2 ? 8 : 0;
            for (int x = 0; x < n; ++x) {
                const int bx = (x + shift) % n;
                const bool line = y % 8 == 0 || bx % 16 == 0;
                const int speck = int(g.Next() * 10) - 5;
                c.Set(x, y, line ? joint : Tone(slab, shades[course][bx / 16] + speck));
            }
        }
        return c;
    }
    if (name == "fl_unit") {
        // Four polished tiles, lit edges up and left, shaded down and right,
        // with faint veins.
        Canvas c(n, n);
        const Colour tile{214, 208, 196, 255}, grout{150, 146, 138, 255};
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int lx = x % 32, ly = y % 32;
                Colour p = tile;
                if (lx == 0 || ly == 0) p = grout;
                else if (lx == 1 || ly == 1) p = Tone(tile, 16);
                else if (lx == 31 || ly == 31) p = Tone(tile, -22);
                else {
                    const float vein = std::sin(float(x + 2 * y) * 0.35f + float(x / 32 + y / 32));
                    p = Tone(tile, (vein > 0.93f ? -14 : 0) + int(g.Next() * 6) - 3);
                }
                c.Set(x, y, p);
            }
        return c;
    }
    if (name == "wl_in") {
        // Plaster (its top row at the top of the wall) over a skirting, a
        // faint dado line a third up.
        Canvas c(n, n);
        const Colour paint{226, 222, 210, 255};
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                Colour p = Tone(paint, int(g.Next() * 6) - 3);
                if (y >= n - 4) p = {130, 112, 90, 255};
                else if (y == n - 5) p = {180, 170, 150, 255};
                else if (y == 2 * n / 3) p = Tone(paint, -14);
                c.Set(x, y, p);
            }
        return c;
    }
    if (name == "wl_out") {
        // Sandstone blocks in courses under a dark band at the top.
        Canvas c(n, n);
        const Colour stone{176, 160, 140, 255}, joint{150, 134, 116, 255};
        int shades[8][4];
        for (auto& row : shades)
            for (int& v : row) v = int(g.Next() * 16) - 8;
        for (int y = 0; y < n; ++y) {
            const int course = y / 8, shift = course % 2 ? 8 : 0;
            for (int x = 0; x < n; ++x) {
                const int bx = (x + shift) % n;
                Colour p = y % 8 == 0 || bx % 16 == 0
                               ? joint
                               : Tone(stone, shades[course][bx / 16] + int(g.Next() * 6) - 3);
                if (y < 4) p = {120, 100, 84, 255};
                c.Set(x, y, p);
            }
        }
        return c;
    }
    if (name == "rails") {
        // A steel handrail along the top, a lower rail, posts; clear between.
        Canvas c(n, n, {0, 0, 0, 0});
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const bool top = y < 8, lower = y >= n / 2 && y < n / 2 + 3;
                const bool post = x % 16 < 3;
                if (top)
                    c.Set(x, y,
                          y < 2 || y > 5 ? Colour{150, 156, 166, 255} : Colour{205, 210, 218, 255});
                else if (post || lower) c.Set(x, y, {190, 196, 204, 255});
            }
        return c;
    }
    return Canvas(n, n, {128, 128, 128, 255});
}

// A w x d block plate at height y, one texture; the origin block is centred
// on the origin, the footprint runs on along x and -z.
Geometry* FootprintPlate(int w, int d, float y, Material* material) {
    QuadMesh mesh;
    const float e = kBlock / 2, x = w * kBlock - e, z = e - d * kBlock;
    mesh.Quad({-e, y, e}, {x, y, e}, {x, y, z}, {-e, y, z}, kUp, 0, static_cast<float>(w));
    Geometry* g = mesh.Build({material});
    MaterialDestroy(material);
    return g;
}

// A box of one flat colour.
Geometry* ColourBox(Vector3 lo, Vector3 hi, RGBA colour) {
    QuadMesh mesh;
    mesh.Box(lo, hi, 0);
    Material* m = TexturedMaterial(nullptr, colour);
    Geometry* g = mesh.Build({m});
    MaterialDestroy(m);
    return g;
}

// Low walls round a w x d footprint, inner faces `inner`, outer `outer`.
Geometry* RimWalls(int w, int d, float height, const char* inner, const char* outer) {
    QuadMesh mesh;
    const float e = kBlock / 2, x = w * kBlock - e, z = e - d * kBlock, h = height;
    mesh.Quad({-e, 0, z}, {x, 0, z}, {x, h, z}, {-e, h, z}, {0, 0, 1}, 0);   // north, inner
    mesh.Quad({x, 0, z}, {x, 0, e}, {x, h, e}, {x, h, z}, {-1, 0, 0}, 0);    // east, inner
    mesh.Quad({-e, 0, e}, {-e, 0, z}, {-e, h, z}, {-e, h, e}, {1, 0, 0}, 0); // west, inner
    mesh.Quad({x, 0, z - 0.1f}, {-e, 0, z - 0.1f}, {-e, h, z - 0.1f}, {x, h, z - 0.1f}, {0, 0, -1},
              1);
    Upright(mesh, 4);
    Material* in = TexturedMaterial(inner);
    Material* out = TexturedMaterial(outer);
    Geometry* g = mesh.Build({in, out});
    MaterialDestroy(in);
    MaterialDestroy(out);
    return g;
}

Canvas ShopWallSurface(Colour base, int size) {
    Canvas c(size, size, base);
    const Colour stripe{static_cast<uint8_t>(base.r / 2), static_cast<uint8_t>(base.g / 2),
                        static_cast<uint8_t>(base.b / 2), 255};
    for (int y = size / 3; y < size / 3 + size / 8; ++y)
        for (int x = 0; x < size; ++x) c.Set(x, y, stripe);
    return c;
}

// The unit floor and outer wall textures of a model folder, high and low.
void AddUnitSurfaces(OutputSet& out, const std::string& folder,
                     const std::set<std::string>& meant) {
    for (const char* name : {"fl_unit", "wl_out"}) {
        const Canvas detailed = BlockSurface(name);
        out.Add(folder + "textures/" + name + ".bmp", EncodeBmp(detailed), meant);
        out.Add(folder + "low/" + name + ".bmp", EncodeBmp(Halved(detailed)), meant);
    }
}

// A shop's walls wear a texture the wall list holds: a model's wall texture
// with a new name would join the list at its head when the model is first
// loaded, moving every saved wall's position in the list.
struct ShopLook {
    const char* folder;
    const char* stem;
    const char* wall; // a listed wall texture
    const char* title;
    Colour colour;
};
constexpr ShopLook kShopLooks[] = {
    {"food", "burger", "wl_brick", "BURGERS", {200, 60, 40, 255}},
    {"food", "cafe", "wl_plain", "CAFE", {120, 80, 40, 255}},
    {"fashion", "boutique", "wl_glass", "BOUTIQUE", {180, 60, 160, 255}},
    {"fashion", "shoes", "wl_plain", "SHOES", {50, 90, 170, 255}}};

} // namespace

Canvas StoreySurface(const std::string& name) { return BlockSurface(name); }

Bytes ShopModel(int w, int d, const char* stem, const char* wallTexture, RGBA colour) {
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    Frame* floor = ChildFrame(root, {0, 0, 0});
    NameFrame(floor, "floor");
    AddAtomic(clump, floor, FootprintPlate(w, d, 0.02f, TexturedMaterial("fl_unit")), 5);
    Frame* wall = ChildFrame(root, {0, 0, 0});
    NameFrame(wall, "wall");
    AddAtomic(clump, wall, RimWalls(w, d, kWallHeight, wallTexture, "wl_out"), 5);
    // The fittings of one, two and three stars, and the sign over the front.
    const float e = kBlock / 2;
    const PieceSpan span{-e, e, float(w) * kBlock, float(d) * kBlock};
    const Vector3 middle{span.x0 + span.w / 2, 0, span.z0 - span.d / 2};
    for (int level = 1; level <= 3; ++level) {
        Frame* f = ChildFrame(root, middle);
        NameFrame(f, "contents", std::to_string(level));
        ShapeKit near, plain, far;
        near.shaded = plain.shaded = far.shaded = true;
        ShopFittings(stem, level, span, FittingDetail::kNear, near);
        ShopFittings(stem, level, span, FittingDetail::kPlain, plain);
        ShopFittings(stem, level, span, FittingDetail::kFar, far);
        Atomic* a = AddAtomic(clump, f, near.Build(middle), 5);
        // Plain from level 1, plainest from kFittingFarLevel on.
        Geometry* plainer = plain.Build(middle);
        Geometry* plainest = far.Build(middle);
        std::vector<Geometry*> farther(size_t(kFittingFarLevel - 1), plainer);
        farther.push_back(plainest);
        SetDetailLevels(a, farther, kFittingLastLevel, kFittingLevelsPerUnit);
        GeometryDestroy(plainer);
        GeometryDestroy(plainest);
    }
    ShapeKit sign;
    sign.shaded = true;
    ShopSign(stem, colour, span, sign);
    AddAtomic(clump, ChildFrame(root, {0, 0, 0}), sign.Build(), 5);
    // The keeper's place: the frame stands where the keeper model will.
    Frame* keep = ChildFrame(root, {-0.5f, 0, 0.5f});
    NameFrame(keep, "keep");
    AddAtomic(clump, keep, ColourBox({-0.3f, 0, -0.3f}, {0.3f, 1.0f, 0.3f}, {90, 90, 90, 255}), 5);
    return WriteClump(clump);
}

Bytes UnitModel(int w, int d) {
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    // Not named "floor" outright: a placed unit keeps it.
    Frame* floor = ChildFrame(root, {0, 0, 0});
    NameFrame(floor, "unit_floor");
    AddAtomic(clump, floor, FootprintPlate(w, d, 0.01f, TexturedMaterial("fl_unit")), 5);
    Frame* shop = ChildFrame(root, {0, 0, 0});
    NameFrame(shop, "shop");
    AddAtomic(clump, shop, RimWalls(w, d, kWallHeight, "wl_unit", "wl_out"), 5);
    return WriteClump(clump);
}

void AddShopModels(OutputSet& out) {
    const int footprints[7][2] = {{3, 3}, {6, 3}, {3, 6}, {3, 3}, {3, 3}, {3, 3}, {3, 3}};
    std::set<std::string> folders, walls;
    for (const ShopLook& look : kShopLooks) {
        const std::string folder = std::string("models/shops/") + look.folder + "/";
        // The folder names the category.
        const std::set<std::string> meant{look.folder};
        const RGBA colour{look.colour.r, look.colour.g, look.colour.b, 255};
        for (int v = 0; v < 7; ++v)
            out.Add(folder + look.stem + std::to_string(v + 1) + ".dff",
                    ShopModel(footprints[v][0], footprints[v][1], look.stem, look.wall, colour),
                    meant);
        if (walls.insert(folder + look.wall).second)
            AddSurfacePictures(out, folder, look.wall, meant);
        const std::string sign = ShopSignName(look.stem);
        out.Add(folder + "textures/" + sign + ".bmp",
                EncodeBmp(ShopSignSurface(look.stem, look.title, look.colour, 256)), meant);
        out.Add(folder + "low/" + sign + ".bmp",
                EncodeBmp(ShopSignSurface(look.stem, look.title, look.colour, 128)), meant);
        if (folders.insert(folder).second) {
            AddUnitSurfaces(out, folder, meant);
            if (std::string(look.folder) == "food") {
                out.Add(folder + "textures/menu_board.bmp",
                        EncodeBmp(PieceSurface("menu_board", 64)), meant);
                out.Add(folder + "low/menu_board.bmp", EncodeBmp(PieceSurface("menu_board", 32)),
                        meant);
            }
        }
    }
    const int units[4][2] = {{3, 3}, {6, 3}, {3, 6}, {6, 6}};
    for (int k = 0; k < 4; ++k)
        out.Add("models/units/shop" + std::to_string(k + 1) + ".dff",
                UnitModel(units[k][0], units[k][1]));
    out.Add("models/units/textures/wl_unit.bmp",
            EncodeBmp(ShopWallSurface({226, 222, 210, 255}, 64)));
    out.Add("models/units/low/wl_unit.bmp", EncodeBmp(ShopWallSurface({226, 222, 210, 255}, 32)));
    AddUnitSurfaces(out, "models/units/", {});
}

const std::vector<BlockTypeSpec>& BlockTypes() {
    static const std::vector<BlockTypeSpec> types = [] {
        const std::string o = "./data/models/objects/";
        std::vector<BlockTypeSpec> t = {
            {o + "floor.dff", 1},   {o + "ground.dff", 0},   {o + "floor_no.dff", 0},
            {o + "floor_p.dff", 0}, {o + "level2N.dff", 2},  {o + "level2E.dff", 4},
            {o + "level2S.dff", 8}, {o + "level2W.dff", 16},
        };
        for (int flags = 6; flags <= 28; flags += 2) {
            if (flags == 8 || flags == 16) continue;
            t.push_back({o + "level2x.dff", flags});
        }
        for (const char* s : {"N", "E", "S", "W"}) {
            t.push_back({o + "floor" + s + ".dff", s[0] == 'N'   ? 2
                                                   : s[0] == 'E' ? 4
                                                   : s[0] == 'S' ? 8
                                                                 : 16});
        }
        for (int flags = 6; flags <= 30; flags += 2) {
            if (flags == 8 || flags == 16) continue;
            t.push_back({o + "wallx.dff", flags});
        }
        // The wall tool's default piece closes the table.
        t.push_back({o + "floorN.dff", 2});
        return t;
    }();
    return types;
}

std::string BlocksTable() {
    std::string text = "model,flags,width,depth,icon\n";
    for (const BlockTypeSpec& t : BlockTypes())
        text += t.model + "," + std::to_string(t.flags) + ",1,1\n";
    return text;
}

Bytes WallsModel() { return SidesModel(30, "wl_in", "wl_out", kWallHeight, true, true); }

Bytes FloorModel(const char* texture) {
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    AddAtomic(clump, ChildFrame(root, {0, 0, 0}), Plate(TexturedMaterial(texture)), 5);
    return WriteClump(clump);
}

// The block cursor: a plate over the block wearing the key colour the game
// swaps for the cursor colour.
Bytes SelectModel() {
    QuadMesh mesh;
    const float h = kBlock / 2, y = 0.02f;
    mesh.Quad({-h, y, h}, {h, y, h}, {h, y, -h}, {-h, y, -h}, kUp, 0);
    Material* key = TexturedMaterial(nullptr, {0, 255, 0, 128});
    Geometry* g = mesh.Build({key});
    MaterialDestroy(key);
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    AddAtomic(clump, ChildFrame(root, {0, 0, 0}), g, 5);
    return WriteClump(clump);
}

Bytes WallTypeModel(int flags, const char* inner, const char* outer) {
    const bool rails = std::string(inner) == "rails";
    return SidesModel(flags, inner, outer, rails ? kRailHeight : kWallHeight, true, false);
}

// Litter and stains over a shop floor: translucent brown blots on clear.
static Canvas DirtSurface(int size) {
    Canvas canvas(size, size, {0, 0, 0, 0});
    uint32_t seed = 0x5EED;
    auto next = [&seed](int range) {
        seed = seed * 214013u + 2531011u;
        return static_cast<int>((seed >> 16) & 0x7FFF) % range;
    };
    for (int i = 0; i < size / 2; ++i) {
        const auto shade = static_cast<uint8_t>(60 + next(50));
        canvas.FillCircle(static_cast<float>(next(size)), static_cast<float>(next(size)),
                          1.0f + static_cast<float>(next(size / 10 + 1)),
                          {shade, static_cast<uint8_t>(shade * 3 / 4),
                           static_cast<uint8_t>(shade / 2), static_cast<uint8_t>(90 + next(100))});
    }
    return canvas;
}

void WriteMallBlocks(OutputSet& out) {
    EngineSession engine;
    AddMallBlocks(out);
}

void AddMallBlocks(OutputSet& out) {
    out.AddText(std::string(kObjects) + "blocks.csv", BlocksTable());
    out.Add(std::string(kObjects) + "walls.dff", WallsModel());
    out.Add(std::string(kObjects) + "select.dff", SelectModel());
    out.Add(std::string(kObjects) + "floor.dff", FloorModel("fl_unit"));
    out.Add(std::string(kObjects) + "ground.dff", FloorModel("tarmak"));
    out.Add(std::string(kObjects) + "floor_no.dff", FloorModel("fl_no"));
    out.Add(std::string(kObjects) + "floor_p.dff", FloorModel("fl_path"));
    const char* sides[4] = {"N", "E", "S", "W"};
    for (int k = 0; k < 4; ++k) {
        out.Add(std::string(kObjects) + "level2" + sides[k] + ".dff",
                WallTypeModel(kSides[k].bit, "rails", "rails"));
        out.Add(std::string(kObjects) + "floor" + sides[k] + ".dff",
                WallTypeModel(kSides[k].bit, "wl_in", "wl_out"));
    }
    out.Add(std::string(kObjects) + "level2x.dff", WallTypeModel(30, "rails", "rails"));
    out.Add(std::string(kObjects) + "wallx.dff", WallTypeModel(30, "wl_in", "wl_out"));
    for (const char* name : {"tarmak", "fl_path", "fl_unit", "wl_in", "wl_out"}) {
        const Canvas detailed = BlockSurface(name);
        out.Add(std::string(kObjects) + "textures/" + name + ".bmp", EncodeBmp(detailed));
        out.Add(std::string(kObjects) + "low/" + name + ".bmp", EncodeBmp(Halved(detailed)));
    }
    // The see-through ones keep their alpha: a picture without it would draw
    // the openings and the gaps between the rails black.
    for (const char* name : {"fl_no", "rails"}) {
        const Canvas detailed = BlockSurface(name);
        out.Add(std::string(kObjects) + "textures/" + name + ".png", EncodePng(detailed));
        out.Add(std::string(kObjects) + "low/" + name + ".png", EncodePng(Halved(detailed)));
    }
    AddShopModels(out);
    out.Add("models/units/textures/dirt.png", EncodePng(DirtSurface(64)));
}

} // namespace mkdata
