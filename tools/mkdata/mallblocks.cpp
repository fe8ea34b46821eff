#include "tools/mkdata/mallblocks.h"

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

constexpr float kBlock = 4.0f;
constexpr float kWallHeight = 3.9f;
constexpr float kWallHalf = 0.06f; // half the wall's thickness
constexpr float kRailHeight = 1.0f;
constexpr const char* kObjects = "models/objects/";

// The four sides in bit order with their names. A block spans x 0..4 and
// z -4..0: north lies at z -4, east at x 4, south at z 0, west at x 0.
struct Side {
    int bit;
    const char* name;
};
constexpr Side kSides[4] = {{2, "north"}, {4, "east"}, {8, "south"}, {16, "west"}};

// One wall of a side: the inner face looks into the block, the outer away.
void WallFaces(QuadMesh& mesh, int bit, float height, uint16_t inner, uint16_t outer) {
    const float h = height, t = kWallHalf, b = kBlock;
    switch (bit) {
    case 2: // north, z = -4
        mesh.Quad({0, 0, -b + t}, {b, 0, -b + t}, {b, h, -b + t}, {0, h, -b + t}, {0, 0, 1}, inner);
        mesh.Quad({b, 0, -b - t}, {0, 0, -b - t}, {0, h, -b - t}, {b, h, -b - t}, {0, 0, -1},
                  outer);
        break;
    case 4: // east, x = 4
        mesh.Quad({b - t, 0, -b}, {b - t, 0, 0}, {b - t, h, 0}, {b - t, h, -b}, {-1, 0, 0}, inner);
        mesh.Quad({b + t, 0, 0}, {b + t, 0, -b}, {b + t, h, -b}, {b + t, h, 0}, {1, 0, 0}, outer);
        break;
    case 8: // south, z = 0
        mesh.Quad({b, 0, -t}, {0, 0, -t}, {0, h, -t}, {b, h, -t}, {0, 0, -1}, inner);
        mesh.Quad({0, 0, t}, {b, 0, t}, {b, h, t}, {0, h, t}, {0, 0, 1}, outer);
        break;
    default: // west, x = 0
        mesh.Quad({t, 0, 0}, {t, 0, -b}, {t, h, -b}, {t, h, 0}, {1, 0, 0}, inner);
        mesh.Quad({-t, 0, -b}, {-t, 0, 0}, {-t, h, 0}, {-t, h, -b}, {-1, 0, 0}, outer);
        break;
    }
}

Geometry* Plate(Material* material) {
    QuadMesh mesh;
    mesh.Quad({0, 0.01f, 0}, {kBlock, 0.01f, 0}, {kBlock, 0.01f, -kBlock}, {0, 0.01f, -kBlock}, kUp,
              0);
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

Canvas BlockSurface(const std::string& name, int size) {
    Colour base{128, 128, 128, 255}, line{100, 100, 100, 255};
    int step = size / 2;
    if (name == "tarmak") base = {70, 72, 76, 255}, line = {60, 62, 66, 255}, step = size;
    if (name == "fl_no") base = {40, 40, 46, 255}, line = {30, 30, 34, 255}, step = size;
    if (name == "fl_path")
        base = {180, 170, 150, 255}, line = {140, 130, 115, 255}, step = size / 4;
    if (name == "fl_unit") base = {214, 208, 196, 255}, line = {150, 146, 138, 255};
    if (name == "wl_in") base = {226, 222, 210, 255}, line = {200, 196, 186, 255}, step = size;
    if (name == "wl_out") base = {176, 160, 140, 255}, line = {150, 134, 116, 255}, step = size / 4;
    if (name == "rails") base = {0, 0, 0, 0}, line = {190, 196, 204, 255}, step = size / 4;
    Canvas c(size, size, base);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool rail = name == "rails" && (y < size / 8 || x % step == 0);
            const bool grout = name != "rails" && step < size && (x % step == 0 || y % step == 0);
            if (rail || grout) c.Set(x, y, line);
        }
    }
    return c;
}

} // namespace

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

Bytes WallTypeModel(int flags, const char* inner, const char* outer) {
    const bool rails = std::string(inner) == "rails";
    return SidesModel(flags, inner, outer, rails ? kRailHeight : kWallHeight, true, false);
}

// Litter and stains over a shop floor: translucent brown blots on clear.
// The block cursor: a plate over the block wearing the key colour the
// game swaps for the cursor colour.
static Bytes SelectPlate() {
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
    for (const char* name : {"tarmak", "fl_no", "fl_path", "fl_unit", "wl_in", "wl_out", "rails"}) {
        out.Add(std::string(kObjects) + "textures/" + name + ".bmp",
                EncodeBmp(BlockSurface(name, 64)));
        out.Add(std::string(kObjects) + "low/" + name + ".bmp", EncodeBmp(BlockSurface(name, 32)));
    }
    out.Add("models/units/textures/dirt.png", EncodePng(DirtSurface(64)));
    out.Add(std::string(kObjects) + "select.dff", SelectPlate());
}

} // namespace mkdata
