// Geometries whose extension carries a skin sub-chunk: what reads is blended
// through a small hierarchy with both blending versions and written again.
// A first byte of 'A' sends the rest to an atomic extension instead (the
// older atomic form), read for a geometry of eight vertices.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/plugin/skin2/skinblend.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "tests/engine/plugin/skin2/skin_fixture.h"
#include "tests/fuzz/fuzz_streams.h"

namespace {

// Reads either a geometry chunk or, in the older form, an atomic extension, and passes the
// resulting geometry to Exercise. Geometries from the chunk form are also written out again
// afterwards. The engine is started once, and the seeds are geometry chunks made by the test
// fixture with different bone and weight counts.
bool Started() {
    static const bool started = skin_test::StartEngine();
    return started;
}

// Blends every vertex of the skin through a palette built from a hierarchy
// of `nodes` nodes.
void Exercise(Geometry* g, int32_t nodes) {
    Skin* s = SkinGeometryGetSkin(g);
    // Without a skin, weights or vertices there is nothing to blend; the check also keeps the
    // count positive for the unsigned conversion below.
    if (!s || !s->vertexWeights || g->vertexCount <= 0) return;
    HAnimHierarchy* h = HAnimHierarchyCreate(nodes, nullptr, nullptr, 0, 64);
    if (!h) return;
    Atomic* a = AtomicCreate();
    AtomicSetGeometry(a, g, 0);
    SkinAtomicSetHierarchy(a, h);
    const Matrix* palette = SkinBuildPalette(a, g, h);
    const uint32_t n = static_cast<uint32_t>(g->vertexCount);
    // Each vertex takes 24 bytes of output: the blended position in the first 12 and the second
    // blended vector in the 12 after it.
    std::vector<uint8_t> out(size_t{n} * 24);
    const Vector3* p = g->morphTargets[0].positions;
    if (palette && p) {
        // The positions serve as the second input too, so the geometry needs no normals for both
        // outputs to be computed.
        SkinBlend4(n, s->vertexWeights, s->vertexBoneIndices, palette, out.data(), p,
                   out.data() + 12, p, 24);
        SkinBlend4Scalar(n, s->vertexWeights, s->vertexBoneIndices, palette, out.data(), p,
                         out.data() + 12, p, 24);
        SkinBlend1(n, s->vertexBoneIndices, palette, out.data(), p, nullptr, nullptr, 24);
        // The rigid blend takes a single matrix, that of the first used bone, so there must be at
        // least one.
        if (s->usedBoneCount)
            SkinBlendRigid(n, &palette[s->usedBones[0]], out.data(), p, nullptr, nullptr, 24);
    }
    // The atomic refers to the hierarchy, so it is destroyed first.
    AtomicDestroy(a);
    HAnimHierarchyDestroy(h);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no first byte to choose the form by.
    if (!Started() || size == 0) return 0;
    StreamMemory m;
    if (data[0] == 'A') {
        Stream* s = fuzz::OpenInput(&m, data + 1, size - 1);
        if (!s) return 0;
        Geometry* g = GeometryCreate(8, 0, GEOMETRY_HAS_POSITIONS);
        Atomic* a = AtomicCreate();
        AtomicSetGeometry(a, g, 0);
        if (PluginRegistryReadExtension(AtomicGetRegistry(), s, a)) Exercise(g, 3);
        StreamClose(s, nullptr);
        AtomicDestroy(a);
        GeometryDestroy(g);
    } else {
        // Here the first byte belongs to the chunk header, so the whole input is passed on.
        Stream* s = fuzz::OpenInput(&m, data, size);
        if (!s) return 0;
        uint32_t type = 0, length = 0, version = 0;
        if (StreamReadChunkHeader(s, &type, &length, &version, nullptr) && type == CHUNK_GEOMETRY) {
            if (Geometry* g = GeometryStreamRead(s)) {
                // The node count follows from the input size and stays within 1 to 300: 1000 bytes
                // give 101 nodes, 300 bytes give 1. Skins thus meet hierarchies of many sizes, yet
                // the same input gives the same count.
                Exercise(g, 1 + static_cast<int32_t>(size % 300));
                Stream* w = fuzz::OpenOutput();
                GeometryStreamWrite(g, w);
                fuzz::DiscardOutput(w);
                GeometryDestroy(g);
            }
        }
        StreamClose(s, nullptr);
    }
    EngineError e;
    // Clears what a failed read left behind before the next input.
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    if (!Started()) return;
    struct Seed {
        const char* name;
        int32_t vertices;
        uint32_t bones, weights;
        bool split;
    } seeds[] = {{"rigid.geo", 6, 1, 1, false},
                 {"two_weights_split.geo", 9, 3, 2, true},
                 {"four_weights.geo", 12, 40, 4, true}};
    for (const Seed& seed : seeds) {
        Geometry* g =
            skin_test::SkinnedGeometry(seed.vertices, seed.bones, seed.weights, seed.split);
        Stream* w = fuzz::OpenOutput();
        GeometryStreamWrite(g, w);
        fuzz::EmitOutput(emit, seed.name, w);
        GeometryDestroy(g);
    }
}
