/*
 * Builds the mall's placeable pieces as models, with the shaft's door animations and the textures
 * of each piece folder. PieceModels holds the pieces as records; AddMallObjects turns each record
 * into a clump through PieceModel, has CheckPieceFootprint read it back when a table gives its
 * size, and only then adds it to the output. Builder and check share one convention: a cell's
 * number is stored as the depth of its frame, so neither can change alone. A mismatch throws
 * DataError before the piece is added. An engine must be running throughout: WriteMallObjects
 * starts one, AddMallObjects expects it.
 */
#include "tools/mkdata/mallobjects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/hanim/stdkey.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "game/mall/footprint.h"
#include "tools/mkdata/canvas.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/mallblocks.h"
#include "tools/mkdata/malltables.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/piecebodies.h"
#include "tools/mkdata/surfaces.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

// Has to agree with the block size in mallblocks.cpp: frames are spaced by it here, and the
// footprint check divides by it to get back to whole blocks.
constexpr float kBlock = 4.0f;
// Height of a ceiling cell's frame. Plate adds its own 0.02, so the ceiling plates lie at 4.04.
constexpr float kStoreyRise = 4.02f;

std::vector<PieceCell> Cells(int count, const std::string& role, int value = 0) {
    return std::vector<PieceCell>(static_cast<size_t>(count), PieceCell{role, value});
}

// A piece whose every cell plays `role` ("" for none).
PieceModelSpec Piece(const std::string& path, std::set<std::string> meant, int width, int depth,
                     const std::string& role, const std::string& floorTexture = "",
                     std::vector<PieceMarker> markers = {}) {
    PieceModelSpec p;
    p.path = path;
    p.meant = std::move(meant);
    p.width = width;
    p.depth = depth;
    // With an empty role the piece gets no cells, hence no cell atomics; CheckPieceFootprint
    // accepts that only while this list is empty.
    if (!role.empty()) p.cells = Cells(width * depth, role);
    p.floorTexture = floorTexture;
    p.markers = std::move(markers);
    return p;
}

// One entrance variant: two door cells, open to the front, walled at the ends.
PieceModelSpec Entrance(const char* side, float cell0x) {
    PieceModelSpec e = Piece(std::string("models/objects/access/entrance") + side + ".dff",
                             {"entran"}, 2, 1, "", "entry", {{"advert", ""}});
    // The depth is 1, so the cells follow each other along x: with cell0x -4 they stand at x -4
    // and 0, with cell0x 0 at x 0 and 4.
    e.cell0x = cell0x;
    // The values are the wall bits of the block flags, 16 west and 4 east: cell 0 is the western
    // cell, cell 1 the eastern one.
    e.cells = {{"door", 16}, {"door", 4}};
    return e;
}

// An empty texture name gives flat grey. The caller hands the result to AddAtomic and does not
// destroy it.
Geometry* Plate(const std::string& texture) {
    Material* m = texture.empty() ? TexturedMaterial(nullptr, {160, 160, 160, 255})
                                  : TexturedMaterial(texture.c_str());
    // Centred on the cell's frame, as a block on its position.
    QuadMesh mesh;
    const float e = kBlock / 2;
    // Slightly higher than the storey blocks' plates at 0.01, so that the two do not share a plane
    // where a piece stands on a block.
    mesh.Quad({-e, 0.02f, e}, {e, 0.02f, e}, {e, 0.02f, -e}, {-e, 0.02f, -e}, kUp, 0);
    Geometry* g = mesh.Build({m});
    MaterialDestroy(m);
    return g;
}

// The pieces' shared pictures, 64 pixels: a ribbed door mat, the advert
// board's stand-in, turf, the unit floor.
Canvas Surface(const std::string& name) {
    constexpr int n = 64;
    if (name == "fl_unit") return StoreySurface(name);
    Canvas c(n, n);
    // The seed depends on the name alone, so a picture comes out the same in each run and in each
    // folder that gets it.
    uint32_t seed = 977u * uint32_t(name[0]);
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) & 0x7FFF) % 100;
    };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            Colour p{150, 150, 150, 255};
            if (name == "entry") {
                // Ribs are two rows on and two off; the edge is three pixels wide and wins over
                // the ribs.
                const bool rib = y % 4 < 2, edge = x < 3 || y < 3 || x >= n - 3 || y >= n - 3;
                p = edge  ? Colour{40, 40, 44, 255}
                    : rib ? Colour{96, 90, 84, 255}
                          : Colour{72, 66, 62, 255};
            } else if (name == "board") {
                p = (x / 8 + y / 8) % 2 ? Colour{30, 60, 160, 255} : Colour{40, 80, 190, 255};
                // A white band over the chequer, rows 22 to 41 of the 64.
                if (y > n / 3 && y < 2 * n / 3) p = {250, 250, 250, 255};
            } else if (name == "grass") {
                const int r = next();
                // r runs from 0 to 99: about a fifth dark blades, two thirds middle green, the
                // rest light. The one value 99 then turns yellow, a flower in roughly every
                // hundredth pixel.
                p = r < 20   ? Colour{50, 115, 45, 255}
                    : r < 85 ? Colour{70, 140, 60, 255}
                             : Colour{100, 170, 80, 255};
                if (r == 99) p = {235, 220, 80, 255};
            }
            c.Set(x, y, p);
        }
    return c;
}

} // namespace

std::vector<PieceModelSpec> PieceModels() {
    std::vector<PieceModelSpec> m;
    // Turned S 0, E 90, N 180, W 270: N and W start one block further on.
    m.push_back(Entrance("N", -kBlock));
    m.push_back(Entrance("E", 0));
    m.push_back(Entrance("S", 0));
    m.push_back(Entrance("W", -kBlock));

    PieceModelSpec stairs =
        Piece("models/objects/stairs/stairs.dff", {"stairs"}, 2, 4, "floor", "fl_unit");
    // Cells count along the depth first, so with a depth of 4, cells 0 and 4 are the front ends of
    // the two columns. Both are doors with no wall bits.
    stairs.cells[0] = {"door", 0};
    stairs.cells[4] = {"door", 0};
    // In cell order, like the cells: the 8s fall on the front cells 0 and 4, the 2s on the rear
    // cells 3 and 7.
    stairs.ceilings = {8, 0, 0, 2, 8, 0, 0, 2};
    // The list takes a copy, so the new path set below does not touch this entry.
    m.push_back(stairs);
    // The lighter flight of the 4000 range: the same steps.
    stairs.path = "models/objects/stairs/stairs_lite.dff";
    m.push_back(stairs);
    // No role, so no cell atomics. The skeleton flag also makes AddMallObjects write door
    // animations and a lift car for it.
    PieceModelSpec shaft = Piece("models/objects/stairs/shaft1.dff", {"stairs", "shaft"}, 2, 2, "");
    shaft.skeleton = true;
    m.push_back(shaft);

    for (const char* name : {"plant", "bench", "fountain"})
        m.push_back(Piece(std::string("models/objects/decor/") + name + ".dff", {}, 1, 1, "floor"));
    m.push_back(Piece("models/objects/decor/EX_arch.dff", {"EX_"}, 1, 1, "floor"));
    m.push_back(Piece("models/objects/land/grass.dff", {"land"}, 1, 1, "floor", "grass"));
    m.push_back(Piece("models/objects/debris/can.dff", {"debris"}, 1, 1, ""));
    m.push_back(Piece("models/objects/damage/crack.dff", {"damage"}, 1, 1, ""));

    const std::string rooms = "models/spec/rooms/";
    m.push_back(Piece(rooms + "food_court.dff", {"spec", "food"}, 3, 3, "floor", "fl_unit",
                      {{"trigger", "110"}, {"trigger", "110"}, {"extra_sign", ""}}));
    m.push_back(
        Piece(rooms + "cashpoint.dff", {"spec"}, 1, 1, "floor", "fl_unit", {{"trigger", "111"}}));
    m.push_back(Piece(rooms + "arcade.dff", {"spec"}, 3, 3, "floor", "fl_unit",
                      {{"advert", ""}, {"contents", "1"}, {"contents", "2"}, {"contents", "3"}}));
    m.push_back(Piece("models/spec/extra/extra_sign.dff", {"spec"}, 1, 1, ""));
    m.push_back(Piece("models/spec/atriums/atrium.dff", {"spec", "atr"}, 3, 3, "floor", "fl_unit",
                      {{"centre", ""}}));
    return m;
}

// Expects the width and depth to be at least 1: the cell positions below divide by the depth. The
// bytes hold a body, the cell and ceiling plates, the markers and, for a shaft, the door bones.
Bytes PieceModel(const PieceModelSpec& spec) {
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    const float w = kBlock * static_cast<float>(spec.width),
                d = kBlock * static_cast<float>(spec.depth);
    // Matched anywhere in the path, folder or file name, so a new piece with one of these words in
    // its name would turn flat as well.
    const bool flat = spec.path.find("debris") != std::string::npos ||
                      spec.path.find("damage") != std::string::npos ||
                      spec.path.find("land") != std::string::npos;
    // The body over the footprint; footprint rows run along x, cells along -z,
    // cell 0's block centred on its frame.
    const float e = kBlock / 2, x0 = spec.cell0x - e, z0 = spec.cell0z + e;
    // The box serves only to place the body's frame. A 1 x 1 piece gives -1.7 to 1.7 both ways and
    // a top at (0, 2.5, 0); the 2 x 4 stairs give (2, 2.5, -6).
    const Vector3 lo{x0 + 0.3f, 0, z0 - d + 0.3f};
    const Vector3 hi{x0 + w - 0.3f, flat ? 0.1f : 2.5f, z0 - 0.3f};
    // The body's frame on its top, in the middle: a damage effect rises
    // from there (a frame inside the body hid it).
    const Vector3 top{(lo.x + hi.x) / 2, hi.y, (lo.z + hi.z) / 2};
    Frame* body = ChildFrame(root, top);
    // A special room's preview turns about the centre of its "room" parts.
    if (spec.path.rfind("models/spec/rooms/", 0) == 0 ||
        spec.path.rfind("models/spec/atriums/", 0) == 0)
        NameFrame(body, "room");
    // The piece's own shapes, plainer from a distance.
    const PieceSpan span{x0, z0, w, d};
    ShapeKit nearKit, farKit;
    nearKit.shaded = farKit.shaded = true;
    // Both kits get the same span and are built about the same point, so the piece stays in place
    // when the detail level changes.
    PieceBodyShapes(spec.path, span, true, nearKit);
    PieceBodyShapes(spec.path, span, false, farKit);
    Atomic* shape = AddAtomic(clump, body, nearKit.Build(top), ATOMIC_RENDER);
    Geometry* plain = farKit.Build(top);
    SetDetailLevels(shape, plain, kLastDetailLevel, kDetailLevelsPerUnit);
    GeometryDestroy(plain);
    // The spine: cell k's frame hangs from spine frame k, the root being frame 0.
    const size_t cellCount = std::max(spec.cells.size(), spec.ceilings.size());
    // The chain carries the cell number: spine frame k lies k steps below the root, so a leaf on
    // it has k + 2 frames from itself up to the root. Its links have no offset, which lets each
    // leaf hold its full position from the root.
    std::vector<Frame*> spine = {root};
    while (spine.size() < cellCount) spine.push_back(ChildFrame(spine.back(), {0, 0, 0}));
    for (size_t k = 0; k < cellCount; ++k) {
        // The quotient picks the column along x, the remainder the step along -z. In the stairs,
        // depth 4, cell 5 has quotient 1 and remainder 1 and stands at x 4, z -4.
        const float x =
            spec.cell0x + kBlock * static_cast<float>(k / static_cast<size_t>(spec.depth));
        const float z =
            spec.cell0z - kBlock * static_cast<float>(k % static_cast<size_t>(spec.depth));
        if (k < spec.cells.size()) {
            Frame* leaf = ChildFrame(spine[k], {x, 0, z});
            // Only doors store their value. The check reads other cells back as 0, so a floor cell
            // described with another value would fail it.
            NameFrame(leaf, spec.cells[k].role,
                      spec.cells[k].role == "door" ? std::to_string(spec.cells[k].value) : "");
            AddAtomic(clump, leaf, Plate(spec.floorTexture), ATOMIC_RENDER);
        }
        if (k < spec.ceilings.size()) {
            Frame* leaf = ChildFrame(spine[k], {x, kStoreyRise, z});
            NameFrame(leaf, "ceiling", std::to_string(spec.ceilings[k]));
            AddAtomic(clump, leaf, Plate(""), ATOMIC_RENDER);
        }
    }
    std::map<std::string, int> seen;
    for (const PieceMarker& marker : spec.markers) {
        ShapeKit kit;
        kit.shaded = true;
        // The count starts at 0 for each role, so the arcade's three "contents" markers get 0, 1
        // and 2 and can be told apart, whatever other roles stand between them.
        const MarkerPlace place =
            MarkerShape(spec.path, marker.role, seen[marker.role]++, span, kit);
        Frame* frame = ChildFrame(root, {0, 0, 0});
        // Turn first, then move: the marker turns about its own origin. The other way round, the
        // turn would swing it about the root.
        FrameRotate(frame, &kUp, place.turn, COMBINE_REPLACE);
        FrameTranslate(frame, &place.at, COMBINE_POSTCONCAT);
        NameFrame(frame, marker.role, marker.value);
        AddAtomic(clump, frame, kit.Build(), ATOMIC_RENDER);
    }
    if (spec.skeleton) {
        // Two sliding door bones under the root bone.
        Frame* bones[3] = {ChildFrame(root, {0, 0, 0}), nullptr, nullptr};
        // These offsets are repeated as the closed positions in ShaftDoorAnimation; changed here
        // alone, the doors would jump when an animation starts.
        bones[1] = ChildFrame(bones[0], {spec.cell0x, 0, spec.cell0z});
        bones[2] = ChildFrame(bones[0], {spec.cell0x + w / 2, 0, spec.cell0z});
        // The node ids 1 to 3 must be those in the hierarchy's id list below, in the same order.
        for (int i = 0; i < 3; ++i) HAnimFrameSetNodeId(bones[i], i + 1);
        for (int i = 1; i < 3; ++i) {
            // A brushed steel leaf with a window, its edge to the other leaf dark.
            ShapeKit leaf;
            // The leaf is half the footprint wide, measured from its bone: with w 8 it runs from
            // -2 to 2. The bones stand 4 apart, so the closed leaves meet at x 2.
            const float x1 = w / 2 - e;
            leaf.mesh.Box({-e, 0, e}, {x1, 2.4f, e + 0.1f}, leaf.Colour({178, 184, 194, 255}));
            // The dark strip sits on the meeting edge: the right end of the first leaf, the left
            // end of the second.
            const float join = i == 1 ? x1 - 0.06f : -e;
            leaf.mesh.Box({join, 0, e + 0.1f}, {join + 0.06f, 2.4f, e + 0.13f},
                          leaf.Colour({40, 40, 46, 255}));
            const float mid = (x1 - e) / 2;
            leaf.mesh.Box({mid - 0.35f, 1.3f, e + 0.1f}, {mid + 0.35f, 2.0f, e + 0.12f},
                          leaf.Colour({60, 90, 120, 255}));
            AddAtomic(clump, bones[i], leaf.Build(), ATOMIC_RENDER);
        }
        const int32_t flags[3] = {0, 3, 1};
        const int32_t ids[3] = {1, 2, 3};
        HAnimHierarchy* h = HAnimHierarchyCreate(
            3, flags, ids, HANIM_UPDATE_MODELLING | HANIM_UPDATE_WORLD, KEYFRAME_STD_RECORD_SIZE);
        if (!h) throw DataError("a skeleton cannot be made");
        // Attached to the root bone, not to the clump's root; HasSkeleton therefore has to search
        // down the frames.
        HAnimFrameSetHierarchy(bones[0], h);
    }
    return WriteClump(clump);
}

namespace {

// The shaft's doors sliding open or shut over one second.
Bytes ShaftDoorAnimation(const PieceModelSpec& spec, bool opening) {
    // Half the footprint, which is also one leaf's width: 4 for the 2 x 2 shaft.
    const float half = kBlock * static_cast<float>(spec.width) / 2;
    const Vector3 closed[3] = {
        {0, 0, 0}, {spec.cell0x, 0, spec.cell0z}, {spec.cell0x + half, 0, spec.cell0z}};
    return WriteKeyframeAnimation(3, 1.0f, 4, [&](int32_t node, float phase) {
        // The two door bones slide apart by most of their width.
        const float open = (opening ? phase : 1.0f - phase) * half * 0.9f;
        NodeKey key;
        key.t = closed[node];
        if (node == 1) key.t.x -= open;
        if (node == 2) key.t.x += open;
        return key;
    });
}

// The first digit run of a shaft model's path: its door animations and car
// carry the same number.
std::string ShaftNumber(const std::string& path) {
    // The whole path is searched, so a digit in a folder name would be taken before the file's
    // own; without digits the number is "1".
    const size_t first = path.find_first_of("0123456789");
    if (first == std::string::npos) return "1";
    const size_t end = path.find_first_not_of("0123456789", first);
    return path.substr(first, end == std::string::npos ? std::string::npos : end - first);
}

} // namespace

namespace {

// A cell atomic found in a model: its frame depth, role, door bits and
// offset from the root.
struct FoundCell {
    int32_t depth = 0;
    std::string role;
    int value = 0;
    Vector3 at{};
};

// A missing string becomes an empty one, since building a std::string from null is undefined.
std::string Element(const UserDataArray* array, int32_t i) {
    const auto* s = reinterpret_cast<const char*>(UserDataArrayGetElement(array, i));
    return s ? s : "";
}

// Searches the frame itself and then everything below it, ending at the first hierarchy.
bool HasSkeleton(Frame* frame) {
    if (HAnimFrameGetHierarchy(frame)) return true;
    for (Frame* child = frame->child; child; child = child->sibling)
        if (HasSkeleton(child)) return true;
    return false;
}

// Does not return: callers rely on the throw and go on without testing again, for example after a
// null clump.
void Fail(const PieceModelSpec& spec, const std::string& why) {
    throw DataError(spec.path + ": footprint: " + why);
}

} // namespace

// Finds the piece's row in the game tables. On false the two outputs are left as they were.
bool TableFootprint(const std::string& path, int& width, int& depth) {
    // The comma closes the path, so a longer name that starts the same does not match.
    const std::string key = "./data/" + path + ",";
    for (const TableFile& table : MallTables()) {
        const size_t at = table.text.find(key);
        // The match must open a row; the same path in a later column names something else's file.
        if (at == std::string::npos || (at > 0 && table.text[at - 1] != '\n')) continue;
        // model, type, width, depth
        const size_t type = table.text.find(',', at) + 1;
        // Each step passes one comma. In "model,type,2,4" they land on the type, the 2 and the 4,
        // and atoi stops at the next comma.
        const size_t w = table.text.find(',', type) + 1;
        const size_t d = table.text.find(',', w) + 1;
        width = std::atoi(table.text.c_str() + w);
        depth = std::atoi(table.text.c_str() + d);
        return true;
    }
    return false;
}

// Tests the finished bytes, not the record: the model is read back, its cells are numbered from
// frame depth and compared with the record, then laid against the game's own footprint walk at all
// four angles. Throws on the first difference.
void CheckPieceFootprint(const PieceModelSpec& spec, const Bytes& model, int tableWidth,
                         int tableDepth) {
    // A table's 255 x 255 is a piece without a footprint: one cell.
    if (tableWidth == 255 && tableDepth == 255) tableWidth = tableDepth = 1;
    if (tableWidth != spec.width || tableDepth != spec.depth)
        Fail(spec,
             "the table gives " + std::to_string(tableWidth) + " x " + std::to_string(tableDepth));
    Bytes bytes = model;
    StreamMemory memory{bytes.data(), static_cast<uint32_t>(bytes.size())};
    Stream* stream = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &memory);
    Clump* clump = nullptr;
    if (stream && StreamFindChunk(stream, CHUNK_CLUMP, nullptr, nullptr))
        clump = ClumpStreamRead(stream);
    if (stream) StreamClose(stream, nullptr);
    if (!clump) Fail(spec, "the model cannot be read back");
    Frame* root = ClumpGetFrame(clump);
    const int32_t skeleton = HasSkeleton(root) ? 1 : 0;
    std::vector<FoundCell> found;
    // The callback captures nothing, so the list travels through the data pointer.
    ClumpForAllAtomics(
        clump,
        [](Atomic* atomic, void* data) -> Atomic* {
            Frame* frame = AtomicGetFrame(atomic);
            // Frames without user data, such as most bodies and the bones, are not cells. Named
            // ones count only as "floor" or "door", which leaves out rooms, ceilings and markers.
            if (!frame || UserDataFrameCountArrays(frame) < 1) return atomic;
            const UserDataArray* names = UserDataFrameGetArray(frame, 0);
            FoundCell cell;
            cell.role = Element(names, 0);
            if (cell.role != "floor" && cell.role != "door") return atomic;
            if (cell.role == "door") cell.value = std::atoi(Element(names, 1).c_str());
            // Counts the frame itself and the root, so a plate hung directly on the root has depth
            // 2.
            for (Frame* f = frame; f; f = FrameGetParent(f)) ++cell.depth;
            cell.at = FrameGetWorldMatrix(frame)->position;
            static_cast<std::vector<FoundCell>*>(data)->push_back(cell);
            return atomic;
        },
        &found);
    // The found cells hold copies of strings and positions, so the clump can go before they are
    // judged.
    ClumpDestroy(clump);
    const int32_t count = spec.width * spec.depth;
    if (found.empty()) {
        // No cell atomics: the game gives the piece its table's cells.
        if (!spec.cells.empty()) Fail(spec, "no cell atomics");
        return;
    }
    if (static_cast<int32_t>(found.size()) != count)
        Fail(spec, std::to_string(found.size()) + " cell atomics for " + std::to_string(count) +
                       " cells");
    std::map<int32_t, FoundCell> byCell;
    for (const FoundCell& cell : found) {
        // Undoes the spine: depth 2 is cell 0, depth 3 is cell 1. A model with a skeleton is taken
        // to have one more frame above its cells.
        const int32_t k = cell.depth - 2 - skeleton;
        // Two cells at one depth fail here too, because the second emplace is refused. As the
        // number of cells already matches, passing this loop means that each number from 0 to
        // count - 1 is present once.
        if (k < 0 || k >= count || !byCell.emplace(k, cell).second)
            Fail(spec, "a cell atomic at frame depth " + std::to_string(cell.depth));
        if (k < static_cast<int32_t>(spec.cells.size()) &&
            (cell.role != spec.cells[size_t(k)].role || cell.value != spec.cells[size_t(k)].value))
            Fail(spec, "cell " + std::to_string(k) + " is not the described " +
                           spec.cells[size_t(k)].role);
    }
    // The origin offset as the game takes it from cell 0.
    const Vector3 first = byCell[0].at;
    FootprintWalk walk;
    walk.columns = walk.rows = 50;
    // The middle of a 50 x 50 map, leaving room for the piece to turn any way without reaching the
    // edge.
    walk.origin = 25 * 50 + 25;
    walk.width = spec.width;
    walk.depth = spec.depth;
    // How many blocks cell 0 lies before the origin: the north entrance has it at x -4, which
    // gives ox 1.
    walk.ox = static_cast<int32_t>(-first.x / kBlock);
    walk.oz = static_cast<int32_t>(-first.z / kBlock);
    for (int32_t angle : {0, 90, 180, 270}) {
        walk.angle = angle;
        std::vector<int32_t> covered;
        if (!WalkFootprint(walk, covered) || static_cast<int32_t>(covered.size()) != count)
            Fail(spec, "the walk refuses it at " + std::to_string(angle));
        const double radians = angle * 3.14159265358979 / 180.0;
        const double c = std::cos(radians), s = std::sin(radians);
        for (const auto& [k, cell] : byCell) {
            // The cell's corner turned about the origin, in blocks.
            const double x = (cell.at.x * c + cell.at.z * s) / kBlock;
            // At 90 degrees x takes the old z and z the negated old x. Cell 4 of the stairs, at
            // (4, 0, 0), comes to x 0, z -1, so row 25, column 26.
            const double z = (-cell.at.x * s + cell.at.z * c) / kBlock;
            // Rounded, not cut: sine and cosine miss whole numbers slightly, and 0.9999 cut to 0
            // would report a wrong block.
            const int32_t row = 25 + static_cast<int32_t>(std::lround(x));
            const int32_t column = 25 - static_cast<int32_t>(std::lround(z));
            // A map index is row * 50 + column, and the walk must list the blocks in cell order,
            // not merely cover the same ones.
            if (covered[size_t(k)] != row * 50 + column)
                Fail(spec, "cell " + std::to_string(k) + " lies off the walk at " +
                               std::to_string(angle));
        }
    }
}

void AddMallObjects(OutputSet& out) {
    std::set<std::string> folders;
    for (const PieceModelSpec& spec : PieceModels()) {
        Bytes model = PieceModel(spec);
        int width = 0, depth = 0;
        // Pieces that no table lists are written unchecked. The check has to come before the model
        // is moved into the output.
        if (TableFootprint(spec.path, width, depth)) CheckPieceFootprint(spec, model, width, depth);
        out.Add(spec.path, std::move(model), spec.meant);
        if (spec.skeleton) {
            // The door animations and the lift car of the shaft's number, beside it.
            const std::string folder = spec.path.substr(0, spec.path.rfind('/') + 1);
            // For shaft1.dff this yields open1.anm, close1.anm and lift1.dff.
            const std::string n = ShaftNumber(spec.path);
            out.Add(folder + "open" + n + ".anm", ShaftDoorAnimation(spec, true), {"stairs"});
            out.Add(folder + "close" + n + ".anm", ShaftDoorAnimation(spec, false), {"stairs"});
            out.Add(folder + "lift" + n + ".dff", LiftCarModel(), {"stairs", "lift"});
        }
        // A set, so a folder with several pieces, such as decor, gets its textures once.
        folders.insert(spec.path.substr(0, spec.path.rfind('/') + 1));
    }
    // Every folder carries the few textures the pieces wear.
    for (const std::string& folder : folders) {
        std::set<std::string> meant;
        for (const char* word :
             {"entran", "stairs", "shaft", "spec", "atr", "land", "debris", "damage", "EX_"}) {
            // Gathers the words found in the folder's own path: the atriums folder gives "spec"
            // and "atr", the decor folder none. Words that occur only in file names do not count
            // here.
            if (("./data/" + folder).find(word) != std::string::npos) meant.insert(word);
        }
        for (const char* name : {"entry", "board", "grass", "fl_unit"}) {
            const Canvas detailed = Surface(name);
            out.Add(folder + "textures/" + name + ".bmp", EncodeBmp(detailed), meant);
            out.Add(folder + "low/" + name + ".bmp", EncodeBmp(Halved(detailed)), meant);
        }
        for (const std::string& name : PieceTextures(folder)) {
            // Drawn separately at both sizes, unlike the shared pictures above, whose low version
            // is halved from the detailed one.
            out.Add(folder + "textures/" + name + ".bmp", EncodeBmp(PieceSurface(name, 128)),
                    meant);
            out.Add(folder + "low/" + name + ".bmp", EncodeBmp(PieceSurface(name, 64)), meant);
        }
    }
}

void WriteMallObjects(OutputSet& out) {
    // Must outlive the call below, which creates and reads clumps.
    EngineSession engine;
    AddMallObjects(out);
}

} // namespace mkdata
