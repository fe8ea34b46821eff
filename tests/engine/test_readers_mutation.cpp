// Every reader of file bytes fed damaged copies of a valid input: truncated,
// with flipped bytes and with 32-bit words overwritten (random, or values
// that break lengths and counts). Each read must succeed or fail cleanly and
// leave the fixture's live-object counts where they were, and ask the
// engine's memory table for no more than a small multiple of its size plus a
// fixed allowance (PeakMemory::Bound).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/driver/d3d8/d3d8nativetex.h"
#include "engine/driver/d3d8/d3d8raster.h"
#include "engine/driver/d3d8/d3d8vertexbuffer.h"
#include "engine/src/bintex.h"
#include "engine/src/imras.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/plcore/binmtx.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/resour.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/texread.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "tests/engine/driver/d3d8/raster_fixture.h"
#include "tests/engine/src/peak_memory.h"
#include "tests/engine/src/texture_fixture.h"
#include "tests/engine/tool/png/png_writer.h"
#include "tests/engine/world/clump_fixture.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"
#include "tests/engine/world/world_fixture.h"

namespace {

// The kind of damage is i % 4, so 300 mutations give 75 truncations, 75 flipped bytes, 75 random
// words and 75 chosen words.
constexpr int kMutationsPerReader = 300;
// A fixed seed makes a failing mutation number repeatable. The C++ standard fixes the output of
// std::mt19937 but not that of uniform_int_distribution, so another standard library may turn the
// same seed into other mutations.
constexpr uint32_t kSeed = 0x5EED1234;

// MALL_MUTATION_SEED and MALL_MUTATIONS replace the fixed seed and count
// when hunting by hand; the suite always runs the fixed ones.
uint32_t FromEnvironment(const char* name, uint32_t fallback) {
    // An unset or empty variable gives the fallback. Base 0 lets strtoul take decimal, 0x
    // hexadecimal and leading-zero octal; text that is no number gives 0, which as a count means
    // no mutations at all.
    const char* v = std::getenv(name);
    return v && *v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : fallback;
}

// ---- mutations ---------------------------------------------------------------

uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    // Little-endian, put together byte by byte, so neither the host's byte order nor alignment
    // matters. Each byte is widened before its shift, since a plain int could not hold a high byte
    // shifted by 24. The caller keeps at + 3 inside the vector.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}
// The inverse of Word: SetWord(b, 0, 0x11223344) stores 44 33 22 11. It overwrites four bytes in
// place and does not grow the vector.
void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Mutation i of `valid`: truncation, a flipped byte, a random word, or a
// word that makes a length or count too big, negative, off by one or zero.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& valid, std::mt19937& rng, int i,
                            std::string* what) {
    // Works on a copy, so damage from one mutation does not add to the next and each report shows
    // a single change to the valid input.
    std::vector<uint8_t> b = valid;
    // Gives 0 to n - 1 with equal chance. n must be at least 1, because n - 1 would wrap for zero;
    // so the input must not be empty, and the two word cases need at least four bytes.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::ostringstream w;
    // Whole words only: with 10 bytes there are 2 words, at offsets 0 and 4, and the last two
    // bytes are reached only by truncation and byte flips.
    const size_t words = b.size() / 4;
    switch (i % 4) {
    case 0: {
        // The new length is 0 to size - 1, so at least one byte goes and the input may become
        // empty.
        const size_t length = pick(b.size());
        b.resize(length);
        w << "truncated to " << length;
        break;
    }
    case 1: {
        const size_t at = pick(b.size());
        // The mask is 1 to 255. Zero is left out because XOR with it would leave the byte as it
        // was.
        const auto mask = static_cast<uint8_t>(1 + pick(255));
        b[at] ^= mask;
        w << "byte " << at << " ^= " << int{mask};
        break;
    }
    case 2: {
        // Offsets are multiples of four from the start of the input. Chunk headers here are 12
        // bytes, three words, so in a file of such chunks a whole length or count is replaced
        // rather than parts of two fields.
        const size_t at = 4 * pick(words);
        const uint32_t v = static_cast<uint32_t>(rng());
        SetWord(b, at, v);
        w << "word at " << at << " = 0x" << std::hex << v;
        break;
    }
    default: {
        const size_t at = 4 * pick(words);
        const uint32_t old = Word(b, at);
        const uint32_t size = static_cast<uint32_t>(b.size());
        // Boundary values, neighbours of the old value and values near the input's own size. The
        // steps of 12 are one chunk header, and 0xFFFFFFF4 is -12 as a signed word, so adding a
        // header to it wraps to 0. The arithmetic is unsigned: an old value of 0 makes old - 1
        // equal 0xFFFFFFFF. A choice can equal the old word, which leaves the input undamaged, so
        // a successful read is not an error.
        const uint32_t values[] = {
            0,          1,           2,           0xFF,        0xFFFF,
            0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF4u, old + 1,
            old - 1,    old + 12,    old - 12,    old * 2,     old ^ 0x80000000u,
            size,       size - 12,   size + 1,    old << 8,    0x10000};
        const uint32_t v = values[pick(std::size(values))];
        SetWord(b, at, v);
        // The hex flag is set only after the offset is written, so the offset is decimal while the
        // new and old words are hexadecimal.
        w << "word at " << at << " = 0x" << std::hex << v << " (was 0x" << old << ")";
        break;
    }
    }
    *what = w.str();
    return b;
}

// Prints 32 bytes to a line, each line opened by a line break, so the dump starts below the
// message it is appended to. Bytes carry no leading zero: 5 prints as 5, not 05.
std::string Hex(const std::vector<uint8_t>& b) {
    std::ostringstream o;
    o << std::hex;
    for (size_t i = 0; i < b.size(); ++i) o << (i % 32 ? " " : "\n") << int{b[i]};
    return o.str();
}

// ---- the readers -------------------------------------------------------------

// One reader on its fixture: the fixture's set-up and tear-down, a valid
// input, a read that destroys whatever it returned, and the live counts.
class ReaderCase {
public:
    // Cases are held and destroyed through a pointer to this base, so the destructor has to be
    // virtual for the fixture part to be destroyed as well.
    virtual ~ReaderCase() = default;
    // The calls go Start, Valid, Live, any number of Reads with Live after them, then Stop. Valid
    // must come before Live and Read because some cases fill the members those two use, such as
    // the target object, only in Valid.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual std::vector<uint8_t> Valid() = 0;
    // True when the read succeeded (its result is destroyed again).
    virtual bool Read(std::vector<uint8_t>& bytes) = 0;
    // The numbers are compared as a whole with an earlier result of the same case, so only a
    // stable order and meaning are needed. Some cases return a flag or a byte total instead of an
    // object count.
    virtual std::vector<int64_t> Live() = 0;
    // Repairs what a mutation must get past to reach the reader (checksums).
    virtual void Fixup(std::vector<uint8_t>&) {}
};

// A test fixture used as a reader's environment.
template <typename Fixture>
class On : public Fixture, public ReaderCase {
public:
    // googletest declares TestBody pure virtual, so an empty one is needed to create a fixture as
    // an ordinary object outside the TEST macros.
    void TestBody() override {}
    void Start() override { Fixture::SetUp(); }
    void Stop() override { Fixture::TearDown(); }
};

// The Direct3D 8 driver installs its immediate-mode hooks when it attaches;
// engines started later on the fake driver in this program must not use them.
template <typename Fixture>
class OnD3D8 : public On<Fixture> {
public:
    // The fixture is torn down first, so its own shutdown still runs with the hooks in place, and
    // they are dropped last.
    void Stop() override {
        On<Fixture>::Stop();
        Im3DSetDriver(nullptr);
    }
};

// Reads over a memory stream; `read` gets the stream.
template <typename F>
auto OverStream(std::vector<uint8_t>& bytes, F read) {
    // The block descriptor lives on this stack frame and points into the caller's bytes, so the
    // stream must be closed before returning. The result is taken first and the close follows on
    // success and failure alike; `read` must not return anything that still needs the stream.
    StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    auto result = read(s);
    StreamClose(s, nullptr);
    return result;
}
template <typename F>
std::vector<uint8_t> WrittenBy(F write) {
    // Opened without a block, unlike the reading side, so the stream supplies its own storage. It
    // is handed to Written for the bytes and not touched here afterwards.
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    // EXPECT rather than ASSERT: the fatal macros return without a value and cannot be used in a
    // function that returns one. A failed write is recorded and whatever was written is still
    // returned.
    EXPECT_TRUE(write(s));
    return Written(s);
}
// The length is stored even when nothing was found, and is then 0 unless the engine's search
// changed it. A false result counts as a refused read, so the search itself has to leave an error
// code for the mutation test to accept it.
bool Find(Stream* s, uint32_t type, uint32_t* length = nullptr) {
    uint32_t l = 0, v = 0;
    const bool found = StreamFindChunk(s, type, &l, &v);
    if (length) *length = l;
    return found;
}

// ---- frames, cameras, lights, clumps, extensions, worlds ---------------------

class ClumpCase : public On<ClumpEngine> {
public:
    std::vector<int64_t> Live() override {
        // Counts six kinds of object, although a derived case may create only one, so a reader
        // that leaves behind a helper object of another kind is noticed too.
        return {s_live.atomics, s_live.clumps,  s_live.geometries,
                s_live.lights,  s_live.cameras, s_live.frames};
    }
};

// Writes a tree of four frames: a root, two children and one grandchild, so the list holds parent
// links at two depths. The list and the frames are released separately, both when writing and
// after a read.
class FrameListCase : public ClumpCase {
    std::vector<uint8_t> Valid() override {
        Frame* root = ChildAt(nullptr, {1, 2, 3});
        Frame* a = ChildAt(root, {10, 0, 0});
        ChildAt(a, {0, 5, 0});
        ChildAt(root, {0, 0, 7});
        FrameList list{};
        EXPECT_NE(FrameListInit(&list, root), nullptr);
        auto bytes =
            WrittenBy([&](Stream* s) { return FrameListStreamWrite(&list, s) != nullptr; });
        FrameListRelease(&list);
        FrameDestroyHierarchy(root);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        FrameList list{};
        const bool ok = OverStream(bytes, [&](Stream* s) {
            return Find(s, CHUNK_FRAME_LIST) && FrameListStreamRead(s, &list) != nullptr;
        });
        // After a refused read nothing is released here: the reader must have freed its frames and
        // its list itself, and Live shows it if not.
        if (!ok) return false;
        // Damaged parent links can yield several parentless frames, so one hierarchy is not
        // assumed. The roots are gathered before any is destroyed, because destroying a hierarchy
        // frees frames that list.frames still points to and the parent test would then read freed
        // memory.
        std::vector<Frame*> roots;
        for (int32_t i = 0; i < list.count; ++i)
            if (!FrameGetParent(list.frames[i])) roots.push_back(list.frames[i]);
        for (Frame* r : roots) FrameDestroyHierarchy(r);
        FrameListRelease(&list);
        return true;
    }
};

class CameraCase : public ClumpCase {
    std::vector<uint8_t> Valid() override {
        Camera* c = CameraCreate();
        const Vector2 window{0.7f, 0.4f}, offset{0.1f, -0.2f};
        CameraSetViewWindow(c, &window);
        CameraSetViewOffset(c, &offset);
        CameraSetNearClipPlane(c, 0.5f);
        CameraSetFarClipPlane(c, 300.0f);
        auto bytes = WrittenBy([&](Stream* s) { return CameraStreamWrite(c, s) != nullptr; });
        CameraDestroy(c);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        // A camera chunk that is not found and a camera that is refused both come back as null,
        // and both count as a clean refusal if an error was set.
        Camera* c = OverStream(
            bytes, [](Stream* s) { return Find(s, CHUNK_CAMERA) ? CameraStreamRead(s) : nullptr; });
        if (c) CameraDestroy(c);
        return c != nullptr;
    }
};

class LightCase : public ClumpCase {
    std::vector<uint8_t> Valid() override {
        Light* l = LightCreate(LIGHT_SPOT);
        l->radius = 12;
        l->coneValue = -0.8f;
        auto bytes = WrittenBy([&](Stream* s) { return LightStreamWrite(l, s) != nullptr; });
        LightDestroy(l);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        Light* l = OverStream(
            bytes, [](Stream* s) { return Find(s, CHUNK_LIGHT) ? LightStreamRead(s) : nullptr; });
        if (l) LightDestroy(l);
        return l != nullptr;
    }
};

class ClumpReadCase : public ClumpCase {
    std::vector<uint8_t> Valid() override {
        Built b = BuildClump();
        auto bytes = Write(b.clump);
        ClumpDestroy(b.clump);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        // The qualified name picks the fixture's reader. A plain Read(bytes) would find this
        // method and call itself without end.
        Clump* c = ClumpEngine::Read(bytes);
        if (c) ClumpDestroy(c);
        return c != nullptr;
    }
};

// An atomic's extension: the early plugin's and the tag plugin's sub-chunks.
class ExtensionCase : public ClumpCase {
    // Replaces the SetUp call of On by the fixture's own Start with an argument. The name has to
    // be qualified, since the overrides named Start hide it. Stop is still the inherited one.
    void Start() override { ClumpEngine::Start(true); }
    std::vector<uint8_t> Valid() override {
        Atomic* a = AtomicCreate();
        // Tag gives a reference to one plugin's word in the atomic. The other word has no accessor
        // here and is written through its byte offset from the start of the object.
        Tag(a) = 0x1234;
        *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(a) + s_earlyOffset) = 0x99;
        auto bytes = WrittenBy([&](Stream* s) {
            return PluginRegistryWriteExtension(AtomicGetRegistry(), s, a) != nullptr;
        });
        AtomicDestroy(a);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        // An extension is read into an existing object, so the atomic is made first and destroyed
        // whether or not the read succeeds. A failed read may leave it half filled and it must
        // still be destroyable.
        Atomic* a = AtomicCreate();
        const bool ok = OverStream(bytes, [&](Stream* s) {
            return PluginRegistryReadExtension(AtomicGetRegistry(), s, a) != nullptr;
        });
        AtomicDestroy(a);
        return ok;
    }
};

// A world split at x = 0 into two sectors of one triangle each, two
// materials; read and its sector meshes built.
class WorldCase : public ClumpCase {
    static constexpr uint32_t kFormat = GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS |
                                        GEOMETRY_HAS_PRELIT | GEOMETRY_ONE_TEXCOORD_SET;
    // Builds one sector chunk: a struct with material, one triangle, three vertices, the bounding
    // box and two zero words, then the arrays, then an empty extension. For x0 = -10 and x1 = -1
    // the vertices are (-10,0,5), (-1,0,5) and (-10,4,6), which the box (-10,0,5) to (-1,4,6)
    // encloses exactly.
    static std::vector<uint8_t> Sector(uint32_t material, float x0, float x1) {
        const Vector3 v[3] = {{x0, 0, 5}, {x1, 0, 5}, {x0, 4, 6}};
        Out o;
        o.U32(material).U32(1).U32(3).V3({x0, 0, 5}).V3({x1, 4, 6}).U32(0).U32(0);
        for (const Vector3& p : v) o.V3(p);
        // From here the arrays must agree with kFormat: three packed normals, three colours and
        // three pairs of texture coordinates, (0,0), (1,0) and (0,1). Changing the format flags
        // means changing these lines as well.
        for (int i = 0; i < 3; ++i) o.U32(0x00800000u);
        for (int i = 0; i < 3; ++i) o.U32(0xFF102030u + i);
        for (int i = 0; i < 3; ++i) o.F32(float(i & 1)).F32(float(i >> 1));
        // The triangle is four 16-bit values, the last three being its vertex indices 0, 1 and 2.
        o.U16(0).U16(0).U16(1).U16(2);
        Out body;
        body.Bytes(Chunk(CHUNK_STRUCT, o.b)).Bytes(Chunk(CHUNK_EXTENSION, {}));
        return Chunk(CHUNK_WORLD_SECTOR, body.b);
    }
    std::vector<uint8_t> Valid() override {
        MaterialList list;
        MaterialListInitialize(&list);
        for (int i = 0; i < 2; ++i) {
            Material* m = MaterialCreate();
            m->color.alpha = static_cast<uint8_t>(100 + i);
            // The list holds its own reference: the material is still written after the
            // MaterialDestroy below, which only gives up the creator's one.
            MaterialListAppendMaterial(&list, m);
            MaterialDestroy(m);
        }
        auto materials =
            WrittenBy([&](Stream* s) { return MaterialListStreamWrite(&list, s) != nullptr; });
        MaterialListDeinitialize(&list);
        Out plane;
        // The split plane's struct is followed, inside the same chunk, by its two child sectors,
        // the one with negative x first.
        plane.U32(SECTOR_AXIS_X).F32(0).U32(1).U32(1).F32(1).F32(-1);
        Out planeBody;
        planeBody.Bytes(Chunk(CHUNK_STRUCT, plane.b))
            .Bytes(Sector(0, -10, -1))
            .Bytes(Sector(1, 1, 10));
        Out world;
        // The totals must match the sectors built above: 2 triangles, 6 vertices, 1 plane sector
        // and 2 world sectors. The vertex total lies 20 bytes into the struct and the sector total
        // 28, and kFindings edits them by those offsets.
        world.U32(0).V3({0, 0, 0}).U32(2).U32(6).U32(1).U32(2).U32(0).U32(kFormat);
        // The upper corner of the world's box comes before the lower one, the reverse of the order
        // in Sector.
        world.V3({10, 4, 6}).V3({-10, 0, 5});
        Out body;
        body.Bytes(Chunk(CHUNK_STRUCT, world.b))
            .Bytes(materials)
            .Bytes(Chunk(CHUNK_PLANE_SECTOR, planeBody.b))
            .Bytes(Chunk(CHUNK_EXTENSION, {}));
        return Chunk(CHUNK_WORLD, body.b);
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        World* w = OverStream(
            bytes, [](Stream* s) { return Find(s, CHUNK_WORLD) ? WorldStreamRead(s) : nullptr; });
        if (!w) return false;
        // Building the meshes belongs to the read: indices that passed the reader are used here
        // for the first time. A failure counts as a refusal, so it needs an error code too, and
        // the world is destroyed either way.
        const bool built = WorldBuildSectorMeshes(w) != nullptr;
        WorldDestroy(w);
        return built;
    }
};

// ---- materials and geometry with its mesh sub-chunk ---------------------------

class WorldObjectCase : public On<WorldObjects> {
public:
    std::vector<int64_t> Live() override {
        return {s_liveMaterials, s_liveGeometries, s_liveTextures};
    }
};

class MaterialListCase : public WorldObjectCase {
    std::vector<uint8_t> Valid() override {
        Texture* brick = ListedTexture("brick");
        MaterialList list;
        MaterialListInitialize(&list);
        Material* textured = MaterialCreate();
        MaterialSetTexture(textured, brick);
        Material* plain = MaterialCreate();
        plain->color = {1, 2, 3, 4};
        // The textured material is added twice, so the list has three entries but only two
        // distinct materials and the repeated entry is written and read as well.
        for (Material* m : {textured, plain, textured}) MaterialListAppendMaterial(&list, m);
        MaterialDestroy(textured);
        MaterialDestroy(plain);
        auto bytes =
            WrittenBy([&](Stream* s) { return MaterialListStreamWrite(&list, s) != nullptr; });
        MaterialListDeinitialize(&list);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        // The list starts zeroed and is filled by the reader. It is released only on success;
        // after a refusal the reader must already have freed its array and materials.
        MaterialList list{nullptr, 0, 0};
        const bool ok = OverStream(bytes, [&](Stream* s) {
            return Find(s, CHUNK_MATERIAL_LIST) && MaterialListStreamRead(s, &list) != nullptr;
        });
        if (ok) MaterialListDeinitialize(&list);
        return ok;
    }
};

class GeometryCase : public WorldObjectCase {
    std::vector<uint8_t> Valid() override {
        Texture* brick = ListedTexture("brick");
        Geometry* g =
            GeometryCreate(4, 3,
                           GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
                               GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_LIT);
        // The loop below runs over morphTargetCount rather than a fixed number, so the target
        // added here is filled along with those the geometry already had.
        EXPECT_GE(GeometryAddMorphTargets(g, 1), 0);
        for (int32_t t = 0; t < g->morphTargetCount; ++t) {
            for (int32_t v = 0; v < 4; ++v) {
                // The four vertices are the corners of a unit square: v = 0 to 3 gives (0,0),
                // (1,0), (0,1) and (1,1), with the target's number as z. The corners lie about
                // 0.71 from the middle, within the sphere of radius 1 set below.
                g->morphTargets[t].positions[v] = {float(v & 1), float(v >> 1), float(t)};
                g->morphTargets[t].normals[v] = {0, 0, -1};
            }
            g->morphTargets[t].boundingSphere = {{0.5f, 0.5f, float(t)}, 1};
        }
        for (int32_t v = 0; v < 4; ++v) {
            g->prelitColors[v] = {uint8_t(10 * v), 20, 30, 255};
            g->texCoords[0][v] = {float(v & 1), float(v >> 1)};
        }
        Material* a = MaterialCreate();
        MaterialSetTexture(a, brick);
        Material* b = MaterialCreate();
        const Triangle tris[3] = {{{0, 1, 2}, 0}, {{1, 3, 2}, 0}, {{0, 3, 1}, 0}};
        for (int32_t t = 0; t < 3; ++t) {
            // The table's material index 0 is only a start value; the next call assigns the real
            // material. Triangle 1 gets b and the other two get a, so the geometry uses two
            // materials.
            g->triangles[t] = tris[t];
            GeometrySetTriangleMaterial(g, &g->triangles[t], t == 1 ? b : a);
        }
        MaterialDestroy(a);
        MaterialDestroy(b);
        // Unlocking comes after the last change to vertices and triangles and before the geometry
        // is written.
        EXPECT_EQ(GeometryUnlock(g), g);
        auto bytes = WrittenBy([&](Stream* s) { return GeometryStreamWrite(g, s) != nullptr; });
        GeometryDestroy(g);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        Geometry* g = OverStream(bytes, [](Stream* s) {
            return Find(s, CHUNK_GEOMETRY) ? GeometryStreamRead(s) : nullptr;
        });
        if (g) GeometryDestroy(g);
        return g != nullptr;
    }
};

// ---- textures and dictionaries on the test device -------------------------------

class TextureCase : public On<TextureTest> {
public:
    std::vector<int64_t> Live() override { return {TextureTest::Live()}; }

protected:
    // Runs a read with a fresh current dictionary, destroyed afterwards, so
    // textures a read loads do not stay behind.
    template <typename F>
    bool WithFreshDictionary(F read) {
        // The old dictionary is made current again before the fresh one is destroyed, so the
        // current pointer does not refer to a freed dictionary. Only a bool leaves this function,
        // since a texture returned from `read` could die with the dictionary.
        TexDictionary* previous = TexDictionaryGetCurrent();
        TexDictionary* fresh = TexDictionaryCreate();
        TexDictionarySetCurrent(fresh);
        const bool ok = read();
        TexDictionarySetCurrent(previous);
        TexDictionaryDestroy(fresh);
        return ok;
    }
};

class TextureChunkCase : public TextureCase {
    std::vector<uint8_t> Valid() override {
        WritePicture("wood.tpx", TestPicture::Solid(4, 4, 1, 2, 3));
        Texture* t = MakeTexture("wood");
        t->filterAddressing = 0x1102;
        PluginWord(t) = 0x55;
        auto bytes = WrittenBy([&](Stream* s) { return TextureStreamWrite(t, s) != nullptr; });
        TextureDestroy(t);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        return WithFreshDictionary([&] {
            Texture* t = OverStream(bytes, [](Stream* s) {
                return Find(s, CHUNK_TEXTURE) ? TextureStreamRead(s) : nullptr;
            });
            // Gives up the caller's reference while the fresh dictionary still exists; the
            // dictionary goes after this lambda has returned.
            if (t) TextureDestroy(t);
            return t != nullptr;
        });
    }
};

class DictionaryCase : public TextureCase {
public:
    // Selects one of two entry points for the same bytes: with `sized` the reader is given the
    // chunk length found in the header, without it the reader gets only the stream.
    explicit DictionaryCase(bool sized) : sized(sized) {}

private:
    std::vector<uint8_t> Valid() override {
        TexDictionary* d = TexDictionaryCreate();
        Texture* a = MakeTexture("alpha", 0x10);
        PluginWord(a) = 7;
        TexDictionaryAddTexture(d, a);
        Raster* r =
            RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP);
        Texture* b = TextureCreate(r);
        TextureSetName(b, "beta");
        // The dictionary owns its textures from here: neither is destroyed singly, and destroying
        // the dictionary takes them along. Read relies on the same rule.
        TexDictionaryAddTexture(d, b);
        PluginWord(d) = 9;
        auto bytes =
            WrittenBy([&](Stream* s) { return TexDictionaryStreamWrite(d, s) != nullptr; });
        TexDictionaryDestroy(d);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        return WithFreshDictionary([&] {
            TexDictionary* d = OverStream(bytes, [&](Stream* s) -> TexDictionary* {
                uint32_t length = 0;
                // The length comes from the possibly damaged chunk header, so the sized reader
                // cannot take it as the number of bytes that are there.
                if (!Find(s, CHUNK_TEX_DICTIONARY, &length)) return nullptr;
                return sized ? TexDictionaryStreamReadSized(s, length) : TexDictionaryStreamRead(s);
            });
            if (d) TexDictionaryDestroy(d);
            return d != nullptr;
        });
    }
    bool sized;
};

// ---- Direct3D 8 native texture bodies and dictionaries --------------------------

class D3D8Case : public OnD3D8<D3D8RasterTest> {
public:
    std::vector<int64_t> Live() override { return {LiveRasters()}; }

protected:
    Texture* Made(int32_t w, int32_t h, int32_t flags, const char* name) {
        Raster* r = RasterCreate(w, h, 0, flags);
        EXPECT_NE(r, nullptr);
        Image* image = (flags & RASTER_FORMAT_PAL8)
                           ? MakeIndexedImage(w, h, 8)
                           : MakeImage(w, h, [](int32_t x, int32_t y, uint8_t* p) {
                                 // Gives the four channels different patterns. The casts wrap: at
                                 // x = y = 7 the fourth channel is 343, stored as 87.
                                 p[0] = uint8_t(x * 16);
                                 p[1] = uint8_t(y * 16);
                                 p[2] = uint8_t((x ^ y) * 8);
                                 p[3] = uint8_t(x * y * 7);
                             });
        // With the mipmap flag the further levels are made from the same image, so the written
        // body holds several levels; otherwise only the top level is filled.
        if (flags & RASTER_FORMAT_MIPMAP) {
            EXPECT_NE(RasterGenerateMipmapsDefault(r, image), nullptr);
        } else {
            EXPECT_EQ(RasterSetFromImage(r, image), r);
        }
        Texture* t = TextureCreate(r);
        TextureSetName(t, name);
        TextureSetMaskName(t, "mask");
        return t;
    }
};

class NativeBodyCase : public D3D8Case {
public:
    explicit NativeBodyCase(int32_t flags) : flags(flags) {}

private:
    std::vector<uint8_t> Valid() override {
        Texture* t = Made(8, 8, RASTER_TYPE_TEXTURE | flags, "body");
        auto bytes = WrittenBy([&](Stream* s) { return D3D8NativeTextureWrite(s, t, 0); });
        TextureDestroy(t);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        Texture* t = nullptr;
        const bool ok = OverStream(bytes, [&](Stream* s) {
            // The body is read directly, without searching for a chunk. The size passed is that of
            // the damaged bytes, so a truncation also shortens the length the reader is told.
            return D3D8NativeTextureRead(s, &t, static_cast<int32_t>(bytes.size()));
        });
        // The result and the texture pointer must agree. A texture set by a read that reports
        // failure is a test failure, and is still destroyed so that it does not upset the counts
        // of later mutations.
        EXPECT_EQ(ok, t != nullptr);
        if (t) TextureDestroy(t);
        return ok;
    }
    int32_t flags;
};

class NativeDictionaryCase : public D3D8Case {
    std::vector<uint8_t> Valid() override {
        // The order matters to kFindings, whose offsets reach the header of the first texture, the
        // 8 x 4 one.
        TexDictionary* d = TexDictionaryCreate();
        TexDictionaryAddTexture(d, Made(8, 4, RASTER_TYPE_TEXTURE | RASTER_FORMAT_565, "plain"));
        TexDictionaryAddTexture(
            d, Made(8, 8, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_888, "pal"));
        auto bytes =
            WrittenBy([&](Stream* s) { return TexDictionaryStreamWrite(d, s) != nullptr; });
        TexDictionaryDestroy(d);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        TexDictionary* d = OverStream(bytes, [](Stream* s) -> TexDictionary* {
            uint32_t length = 0;
            return Find(s, CHUNK_TEX_DICTIONARY, &length) ? TexDictionaryStreamReadSized(s, length)
                                                          : nullptr;
        });
        if (d) TexDictionaryDestroy(d);
        return d != nullptr;
    }
};

// ---- Direct3D 8 native data of geometries and world sectors ---------------------

// Free bytes the vertex-buffer manager holds for a vertex format (a damaged
// format may open a group of its own, which stays).
int64_t FreeManagerBytes(uint32_t format) {
    // Adds up bytes instead of counting ranges, so splitting or merging free ranges makes no
    // difference. The search goes on after a match and would add several groups with the same key.
    int64_t n = 0;
    for (const VertexBufferStrideGroup* g = D3D8VertexBufferManagerGroups(); g; g = g->next)
        if (g->key == format)
            for (const VertexBufferFreeRange* r = g->freeRanges; r; r = r->next) n += r->size;
    return n;
}
// The vertex format of the first record of a native data chunk.
uint32_t FirstFormat(const std::vector<uint8_t>& chunk) {
    // The format is the word at byte 20 of the data behind two 12-byte headers, so 24 + 20 + 4 =
    // 48 bytes are needed. A shorter chunk gives 0.
    return chunk.size() >= 48 ? ReadU32LE(chunk.data() + 24 + 20) : 0;
}

// Writes the driver's data of a geometry that has been rendered and reads it into a second
// geometry. That target is kept in a member and reused for all reads, so its instance data must be
// gone again after each one.
class GeometryNativeCase : public OnD3D8<PipeTest> {
    std::vector<uint8_t> Valid() override {
        Material* m = Colour(10, 20, 30);
        Geometry* source = Quad(5, 1,
                                GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS |
                                    GEOMETRY_HAS_PRELIT | GEOMETRY_ONE_TEXCOORD_SET | GEOMETRY_LIT,
                                m);
        MaterialDestroy(m);
        geometries.push_back(source);
        Atomic* a = Place(source);
        // One frame is rendered so that the driver builds the data to be written. The native-data
        // flag is set only after that, just before the write.
        BeginFrame();
        EXPECT_NE(AtomicRender(a), nullptr);
        EndFrame();
        source->format |= GEOMETRY_NATIVE_DATA;
        Material* other = Colour(1, 2, 3);
        target = Quad(9, 1, GEOMETRY_HAS_POSITIONS, other);
        MaterialDestroy(other);
        geometries.push_back(target);
        auto bytes = WrittenBy(
            [&](Stream* s) { return GeometryNativeDataWrite(s, 0, source, 0, 0) != nullptr; });
        // Live sums free vertex-buffer bytes for this format, so it must be known before the first
        // Live call, and it stays that of the valid input even when a mutation damages the format
        // field.
        format = FirstFormat(bytes);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        const bool ok = OverStream(bytes, [&](Stream* s) {
            return GeometryNativeDataRead(s, static_cast<int32_t>(bytes.size()), target, 0, 0) !=
                   nullptr;
        });
        // A read that succeeds must attach instance data and a refused one must not. Whatever is
        // attached is freed in both cases, so the next read starts from the same state.
        EXPECT_EQ(ok, target->instanceData != nullptr);
        if (target->instanceData) ResourcesFreeEntry(target->instanceData);
        return ok;
    }
    std::vector<int64_t> Live() override {
        // The first value shows whether an entry is still attached to the target. The second
        // catches a vertex range that was taken and not given back, which would leave fewer free
        // bytes.
        return {target->instanceData != nullptr, FreeManagerBytes(format)};
    }
    Geometry* target = nullptr;
    uint32_t format = 0;
};

class SectorNativeCase : public OnD3D8<PipeTest> {
    static constexpr uint32_t kFormat = GEOMETRY_HAS_POSITIONS | GEOMETRY_HAS_NORMALS |
                                        GEOMETRY_HAS_PRELIT | GEOMETRY_ONE_TEXCOORD_SET;
    void Stop() override {
        // This case owns the second world and destroys it while the engine is still running. It is
        // null if Valid was not reached or its read failed.
        if (other) WorldDestroy(other);
        OnD3D8<PipeTest>::Stop();
    }
    std::vector<uint8_t> Valid() override {
        // Two worlds of the same format that differ in colour: `world` is rendered and written,
        // while a sector of `other` receives the data.
        world = ReadWorld(WallWorld(kFormat, {0xFF0020FF, 0xFF0020FF, 0xFF0020FF, 0xFF0020FF}));
        other = ReadWorld(WallWorld(kFormat, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}));
        // The empty result makes the test stop at its check for a non-empty input, before Live or
        // Read would use the null target.
        if (!world || !other) return {};
        WorldSector* source = OnlySector(world);
        target = OnlySector(other);
        EXPECT_NE(WorldAddCamera(world, camera), nullptr);
        BeginFrame();
        EXPECT_NE(WorldRender(world), nullptr);
        EndFrame();
        world->format |= GEOMETRY_NATIVE_DATA;
        auto bytes = WrittenBy(
            [&](Stream* s) { return WorldSectorNativeDataWrite(s, 0, source, 0, 0) != nullptr; });
        format = FirstFormat(bytes);
        return bytes;
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        const bool ok = OverStream(bytes, [&](Stream* s) {
            return WorldSectorNativeDataRead(s, static_cast<int32_t>(bytes.size()), target, 0, 0) !=
                   nullptr;
        });
        // The same agreement between result and attached data as for geometries, and the same
        // release before the next read.
        EXPECT_EQ(ok, target->instanceData != nullptr);
        if (target->instanceData) ResourcesFreeEntry(target->instanceData);
        return ok;
    }
    std::vector<int64_t> Live() override {
        return {target->instanceData != nullptr, FreeManagerBytes(format)};
    }
    World* other = nullptr;
    WorldSector* target = nullptr;
    uint32_t format = 0;
};

// ---- matrices, BMP and PNG pictures on an engine with counted memory -----------

class CountedCase : public On<PictureTest> {
public:
    // A single counter of the engine's memory, so any block a reader keeps shows up, whatever kind
    // of object it belongs to.
    std::vector<int64_t> Live() override { return {CountingMemory::live}; }
};

class MatrixCase : public CountedCase {
    std::vector<uint8_t> Valid() override {
        Matrix m{};
        const Vector3 axis{1, 2, 3};
        MatrixRotate(&m, &axis, 30, COMBINE_REPLACE);
        return WrittenBy([&](Stream* s) { return MatrixStreamWrite(&m, s) != nullptr; });
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        Matrix* m = OverStream(bytes, [](Stream* s) {
            // With a null second argument the reader creates the matrix itself, which is why it is
            // destroyed below. The matrix that was written is a local and needs no release.
            return Find(s, CHUNK_MATRIX) ? MatrixStreamRead(s, nullptr) : nullptr;
        });
        if (m) MatrixDestroy(m);
        return m != nullptr;
    }
};

class PictureCase : public CountedCase {
protected:
    // These readers take a path instead of a stream, so the bytes go to a file under the same name
    // for each read. The path returned by dir.Write is a temporary that lasts until the end of the
    // statement, long enough for `read` to use its characters.
    bool ReadFile(std::vector<uint8_t>& bytes, Image* (*read)(const char*), const char* name) {
        Image* image = read(dir.Write(name, bytes).c_str());
        if (image) ImageDestroy(image);
        return image != nullptr;
    }
};

std::vector<uint8_t> BmpBytes(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                              int32_t colours, const std::vector<uint8_t>& data) {
    // Pixel data starts after the 14-byte file header, the 40-byte info header and four bytes for
    // each palette entry: 8 colours give 86 and 16 give 118. The file size written next adds the
    // data, 86 + 18 = 104 for the run-length picture.
    const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(colours);
    std::vector<uint8_t> out{'B', 'M'};
    PutLE(out, offset + static_cast<uint32_t>(data.size()), 4);
    PutLE(out, 0, 4);
    PutLE(out, offset, 4);
    PutLE(out, 40, 4);
    PutLE(out, static_cast<uint32_t>(width), 4);
    PutLE(out, static_cast<uint32_t>(height), 4);
    PutLE(out, 1, 2);
    PutLE(out, bits, 2);
    PutLE(out, compression, 4);
    PutLE(out, static_cast<uint32_t>(data.size()), 4);
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    PutLE(out, static_cast<uint32_t>(colours), 4);
    PutLE(out, 0, 4);
    // Entry 1 is stored as 30 20 10 00, blue first. Even entry 15, 0x00F1E2D0, stays within 24
    // bits, so the fourth byte is 0 throughout.
    for (int32_t i = 0; i < colours; ++i) PutLE(out, 0x00102030u * static_cast<uint32_t>(i), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

class BmpCase : public PictureCase {
public:
    explicit BmpCase(int kind) : kind(kind) {}

private:
    std::vector<uint8_t> Valid() override {
        switch (kind) {
        case 0: { // 24-bit, as the engine writes it
            Image* image = ImageCreate(5, 3, 32);
            EXPECT_NE(ImageAllocatePixels(image), nullptr);
            // Fills by stride and not by width, so bytes that pad a row are set as well. The
            // values wrap at 256.
            for (int32_t i = 0; i < image->stride * image->height; ++i)
                image->pixels[i] = static_cast<uint8_t>(i * 7);
            const std::string path = dir.Path("w.bmp");
            EXPECT_NE(BmpWriteImage(image, path.c_str()), nullptr);
            ImageDestroy(image);
            return dir.Read(path);
        }
        case 1: // 8-bit run-length: runs, a padded literal run, row and file ends
            // The first row is 3,1 for three pixels of index 1 and then 0,3,4,5,6 for three
            // literal pixels, together the width of 6. A 0 pads the odd literal count; 0,0 ends a
            // row and 0,1 the picture. The indices stay below the 8 colours.
            return BmpBytes(6, 3, 8, BMP_COMPRESSION_RLE8, 8,
                            {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 9, 2, 0, 0, 2, 7, 0, 1});
        default: // 4-bit, rows padded to four bytes
            // Five pixels of 4 bits take 20 bits, so three bytes, padded to four. The first row
            // holds 0, 1, 2, 3, 4, and the low half of 0x40 is unused.
            return BmpBytes(5, 2, 4, BMP_COMPRESSION_NONE, 16,
                            {0x01, 0x23, 0x40, 0, 0x56, 0x78, 0x90, 0});
        }
    }
    bool Read(std::vector<uint8_t>& bytes) override {
        return ReadFile(bytes, BmpReadImage, "m.bmp");
    }
    int kind;
};

class PngCase : public PictureCase {
public:
    explicit PngCase(bool palette) : palette(palette) {}

private:
    std::vector<uint8_t> Valid() override {
        constexpr uint32_t w = 6, h = 5;
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports a write error by jumping back to this point. The empty result then fails
        // the test's check for a non-empty input.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            ADD_FAILURE() << "the PNG could not be written";
            return {};
        }
        png_set_write_fn(png, &out, PngAppend, PngNoFlush);
        std::vector<std::vector<uint8_t>> rows(h);
        std::vector<png_color> colours;
        std::vector<uint8_t> alphas;
        if (palette) {
            png_set_IHDR(png, info, w, h, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            for (int i = 0; i < 5; ++i) colours.push_back({uint8_t(40 * i), 7, uint8_t(255 - i)});
            png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
            // Only the first two of the five palette entries get an alpha; PNG treats the entries
            // without one as opaque.
            alphas = {0, 128};
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
            // Two 4-bit pixels share a byte, the left one in the high half, so a row of 6 takes 3
            // bytes: row 0 is 0x01 0x23 0x40. The remainder by 5 keeps indices within the five
            // colours.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; x += 2)
                    rows[y].push_back(static_cast<uint8_t>(((x + y) % 5) << 4 | ((x + y + 1) % 5)));
        } else {
            png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            // A row is 4 * 6 = 24 bytes, and the largest value, 23 * 9 + 4 = 211, fits a byte
            // without wrapping.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < 4 * w; ++x)
                    rows[y].push_back(static_cast<uint8_t>(x * 9 + y));
        }
        // libpng is given only these row pointers, so `rows` must not change or be destroyed until
        // png_write_png has returned.
        std::vector<png_bytep> pointers;
        for (auto& r : rows) pointers.push_back(r.data());
        png_set_rows(png, info, pointers.data());
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_destroy_write_struct(&png, &info);
        return out;
    }
    // Chunk checksums are recomputed so damage reaches the decoder.
    void Fixup(std::vector<uint8_t>& b) override { PngFixChecksums(b); }
    bool Read(std::vector<uint8_t>& bytes) override {
        return ReadFile(bytes, PngReadImage, "m.png");
    }
    bool palette;
};

// ---- the table -----------------------------------------------------------------

struct Reader {
    // Also the last part of the test's name, so it must be unique and made of letters, digits and
    // underscores. kFindings looks readers up by it.
    const char* name;
    // Makes a new case for each test, so members filled by one test's Valid do not reach another.
    std::function<std::unique_ptr<ReaderCase>()> make;
};

// googletest finds this overload through the argument's namespace. Without it a parameter would be
// printed as raw bytes.
void PrintTo(const Reader& reader, std::ostream* os) { *os << reader.name; }

template <typename C, typename... A>
std::function<std::unique_ptr<ReaderCase>()> Make(A... args) {
    // The arguments are captured by value, so the factories kept in the table stay valid after
    // Make has returned.
    return [=] { return std::unique_ptr<ReaderCase>(new C(args...)); };
}

const Reader kReaders[] = {
    {"FrameList", Make<FrameListCase>()},
    {"Camera", Make<CameraCase>()},
    {"Light", Make<LightCase>()},
    {"Clump", Make<ClumpReadCase>()},
    {"Extension", Make<ExtensionCase>()},
    {"World", Make<WorldCase>()},
    {"Matrix", Make<MatrixCase>()},
    {"MaterialList", Make<MaterialListCase>()},
    {"GeometryWithMesh", Make<GeometryCase>()},
    {"Texture", Make<TextureChunkCase>()},
    {"TexDictionary", Make<DictionaryCase>(false)},
    {"TexDictionarySized", Make<DictionaryCase>(true)},
    {"D3D8NativeMipmapped", Make<NativeBodyCase>(RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP)},
    {"D3D8NativePalette", Make<NativeBodyCase>(RASTER_FORMAT_PAL8 | RASTER_FORMAT_888)},
    {"D3D8NativeDictionary", Make<NativeDictionaryCase>()},
    {"D3D8GeometryNativeData", Make<GeometryNativeCase>()},
    {"D3D8SectorNativeData", Make<SectorNativeCase>()},
    {"Bmp24", Make<BmpCase>(0)},
    {"BmpRle8", Make<BmpCase>(1)},
    {"Bmp4", Make<BmpCase>(2)},
    {"PngPalette4", Make<PngCase>(true)},
    {"PngRgbaInterlaced", Make<PngCase>(false)},
};

class ReadersMutation : public ::testing::TestWithParam<Reader> {};

TEST_P(ReadersMutation, DamagedInputsFailCleanlyAndLeaveNothing) {
    std::unique_ptr<ReaderCase> c = GetParam().make();
    c->Start();
    // A fatal failure in the fixture's set-up returns early from it, so Valid must not run on a
    // half-started engine. Stop is still called below.
    if (!HasFatalFailure()) {
        std::vector<uint8_t> valid = c->Valid();
        ASSERT_FALSE(valid.empty());
        // Read takes a mutable vector, so it gets a copy and `valid` stays untouched as the source
        // of the mutations.
        std::vector<uint8_t> copy = valid;
        // Taken after Valid, so objects Valid keeps alive on purpose, such as a target geometry,
        // are part of the base count.
        const std::vector<int64_t> before = c->Live();
        // If the undamaged input were refused, the mutations would be turned away for the same
        // cause and prove nothing.
        if (!c->Read(copy)) {
            EngineError e{};
            ErrorGetAndClear(&e);
            ADD_FAILURE() << "the valid input does not read; error " << e;
        }
        EXPECT_EQ(c->Live(), before);
        std::mt19937 rng(FromEnvironment("MALL_MUTATION_SEED", kSeed));
        const int count = static_cast<int>(FromEnvironment("MALL_MUTATIONS", kMutationsPerReader));
        int succeeded = 0, faults = 0;
        uint64_t worstAsked = 0;
        double worstRatio = 0;
        // Stops once three faults are counted, to keep the dumps short. One mutation can add up to
        // three, so the total can reach five.
        for (int i = 0; i < count && faults < 3; ++i) {
            std::string what;
            std::vector<uint8_t> bad = Mutate(valid, rng, i, &what);
            // Truncated inputs go to the reader just as they were cut; the other three kinds have
            // their checksums repaired first.
            if (i % 4 != 0) c->Fixup(bad);
            // Copied after the repair and before the read, so the report and the size limit refer
            // to the bytes the reader was given, even if it changed them.
            const std::vector<uint8_t> shown = bad;
            uint64_t asked = 0;
            bool read = false;
            {
                // Has its own scope so that the measurement covers the read and nothing of the
                // reporting that follows.
                PeakMemory watch;
                read = c->Read(bad);
                asked = watch.Worst();
            }
            succeeded += read ? 1 : 0;
            // The added 1 avoids a division by zero for an input truncated to nothing.
            worstRatio = std::max(worstRatio, double(asked) / double(shown.size() + 1));
            worstAsked = std::max(worstAsked, asked);
            // Clearing the error after each read keeps an old code from passing as the reason for
            // the next refusal.
            EngineError reason{};
            ErrorGetAndClear(&reason);
            if (!read && reason.code == ERR_NONE) {
                ++faults;
                ADD_FAILURE() << "mutation " << i << " (" << what << ") was refused without a"
                              << " reason; input:" << Hex(shown);
            }
            // `before` is not renewed in the loop, so one lost object is normally reported again
            // for the following mutations until the fault limit ends it.
            if (c->Live() != before) {
                ++faults;
                ADD_FAILURE() << "mutation " << i << " (" << what << ") left live objects behind;"
                              << " input:" << Hex(shown);
            }
            // The limit follows the size of the damaged input, not of the valid one, so a short
            // remnant with a large count in it gets only a small allowance.
            if (asked > PeakMemory::Bound(shown.size())) {
                ++faults;
                ADD_FAILURE() << "mutation " << i << " (" << what << ") of " << shown.size()
                              << " bytes made the engine ask for " << asked << " bytes;"
                              << " input:" << Hex(shown);
            }
        }
        // The figures go into the test report; `succeeded` tells how many mutations were still
        // readable. The 64-bit and floating-point values are recorded as text.
        RecordProperty("succeeded", succeeded);
        RecordProperty("worstAsked", std::to_string(worstAsked));
        RecordProperty("worstRatio", std::to_string(worstRatio));
    }
    c->Stop();
}

// ---- small inputs that once asked for huge memory ------------------------------

// A valid input edited into a small one whose counts ask for much more than
// it holds. Each is refused with a reason, asks for little and leaves nothing.
struct Finding {
    const char* name;
    // Must equal a name in kReaders; the edit relies on the layout of that reader's valid input.
    const char* reader;
    std::function<void(std::vector<uint8_t>&)> edit;
};

// The minimum keeps resize from growing a shorter input with zero bytes.
std::vector<uint8_t> Cut(std::vector<uint8_t> b, size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
}

// Offsets in the valid inputs: chunk header, struct header, then the struct.
constexpr size_t kStruct = 24;

// In these edits offset 4 is the length of the outer chunk and offset 16 that of the struct inside
// it. Lengths that are not edited keep their valid values, so after a cut they promise more bytes
// than remain.
const Finding kFindings[] = {
    {"geometry: 117 million triangles, no vertices", "GeometryWithMesh",
     [](std::vector<uint8_t>& b) {
         // The struct has the triangle count at 4, the vertex count at 8 and the morph target
         // count at 12, as the edits below use them.
         SetWord(b, kStruct + 4, 117000000);
         SetWord(b, kStruct + 8, 0);
         b = Cut(b, 140);
     }},
    {"geometry: a million triangles, no vertices, all bytes there", "GeometryWithMesh",
     [](std::vector<uint8_t>& b) {
         SetWord(b, kStruct + 4, 1000000);
         SetWord(b, kStruct + 8, 0);
     }},
    {"geometry: morph targets whose arrays are not there", "GeometryWithMesh",
     [](std::vector<uint8_t>& b) {
         // The large struct length leaves the missing bytes to be noticed. The cut at 40 keeps 16
         // bytes of the struct, so the data ends right after the morph target count.
         SetWord(b, 16, 0x7FFFFFFF); // struct length
         SetWord(b, kStruct + 4, 0);
         SetWord(b, kStruct + 8, 65535);
         SetWord(b, kStruct + 12, 100000);
         b = Cut(b, 40);
     }},
    {"frame list: 76 million frames in 28 bytes", "FrameList",
     [](std::vector<uint8_t>& b) {
         // The count is the largest that fits the claimed length at 56 bytes a frame after the
         // 4-byte count: 4294967276 / 56 = 76695844. Count and lengths agree, and only the bytes
         // really there can show that the frames are missing.
         SetWord(b, 4, 0xFFFFFFF0u);
         SetWord(b, 16, 0xFFFFFFF0u);
         SetWord(b, kStruct, (0xFFFFFFF0u - 4) / 56);
         b = Cut(b, kStruct + 4);
     }},
    {"material list: a billion entries", "MaterialList",
     [](std::vector<uint8_t>& b) {
         // Four bytes for the count and 4 * 0x3FFFFFFB for the entries add up to exactly
         // 0xFFFFFFF0, the claimed struct length. The cut leaves the count and one entry.
         SetWord(b, 16, 0xFFFFFFF0u);
         SetWord(b, kStruct, 0x3FFFFFFB);
         b = Cut(b, kStruct + 8);
     }},
    {"world: ten million vertices under the block cap", "World",
     [](std::vector<uint8_t>& b) { SetWord(b, kStruct + 20, 10000000); }},
    {"world: a hundred thousand sectors", "World",
     [](std::vector<uint8_t>& b) { SetWord(b, kStruct + 28, 100000); }},
    // Dictionary, struct and count, native chunk, struct: the texture's header.
    {"dictionary: a 16646 x 20743 camera texture", "D3D8NativeDictionary",
     [](std::vector<uint8_t>& b) {
         // The sum is 52, the start of the first texture's struct data. Width and height share the
         // word at 80, width in the low half, and the raster type is the byte at 86.
         constexpr size_t header = 12 + 12 + 4 + 12 + 12;
         SetWord(b, header + 80, 20743u << 16 | 16646u);
         b[header + 86] = RASTER_TYPE_CAMERA_TEXTURE;
     }},
    {"dictionary: a 16000 x 16000 texture in a small file", "D3D8NativeDictionary",
     [](std::vector<uint8_t>& b) {
         constexpr size_t header = 12 + 12 + 4 + 12 + 12;
         // Changes only the size, to 256 million pixels, and keeps the texture's own raster type.
         SetWord(b, header + 80, 16000u << 16 | 16000u);
     }},
};

const Reader& ReaderNamed(const char* name) {
    for (const Reader& r : kReaders)
        if (std::strcmp(r.name, name) == 0) return r;
    // The failure is recorded and the first reader returned, because the function must give a
    // valid reference; the test has failed by then.
    ADD_FAILURE() << "no reader " << name;
    return kReaders[0];
}

// Starts a new case for each finding. That the unedited inputs can be read is checked by
// ReadersMutation, not here.
TEST(ReadersSmallInputs, AreRefusedWithAReasonAndAskForLittleMemory) {
    for (const Finding& f : kFindings) {
        SCOPED_TRACE(f.name);
        std::unique_ptr<ReaderCase> c = ReaderNamed(f.reader).make();
        c->Start();
        if (!::testing::Test::HasFatalFailure()) {
            std::vector<uint8_t> bytes = c->Valid();
            ASSERT_FALSE(bytes.empty());
            f.edit(bytes);
            const std::vector<int64_t> before = c->Live();
            EngineError e{};
            // Drops any error left by Start or Valid, so the code checked after the read must come
            // from the read itself.
            ErrorGetAndClear(&e);
            uint64_t asked = 0;
            bool read = false;
            {
                PeakMemory watch;
                read = c->Read(bytes);
                asked = watch.Worst();
            }
            EXPECT_FALSE(read);
            // The limit uses the size after the edit, only 28 bytes for the frame list, so the
            // large count must be turned down before memory is asked for on its account.
            EXPECT_LE(asked, PeakMemory::Bound(bytes.size())) << bytes.size() << " bytes";
            ErrorGetAndClear(&e);
            EXPECT_NE(e.code, ERR_NONE) << "refused without a reason";
            EXPECT_EQ(c->Live(), before);
        }
        c->Stop();
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadersMutation, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& info) {
                             // Ends the test name with the reader's name instead of an index, so
                             // one reader can be picked with a test filter and keeps its name when
                             // the table is reordered.
                             return std::string(info.param.name);
                         });

} // namespace
