/*
 * Turns triangles with materials into mesh headers: one memory block holding a header, a Mesh for
 * each run of equal material, and the 16-bit indices those meshes point into.
 * MeshBuildFromTriangles fills a builder with triangles and sort keys; MeshBuilderFinish sorts
 * them by material and lays them out as triangle lists or as strips joined by degenerate
 * triangles. The stream functions store the same data with material pointers replaced by list
 * indices, and check counts and ranges when reading. MeshModuleOpen sets up the builder free list,
 * serial counter and primitive tables, so it must run first. Meshes hold plain material pointers
 * without taking references, so the materials must outlive them.
 */
#include "engine/world/mesh.h"

#include <algorithm>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/textur.h"
#include "engine/world/material.h"

namespace {

// Byte offset of the mesh globals inside the engine instance. It is -1 until MeshModuleOpen stores
// the real one, so MeshModuleGetGlobals gives no usable pointer before then.
int32_t s_meshOffset = -1;
int32_t s_meshOpenCount = 0;
FreeList s_builderListRecord;
FreeList* s_builders = nullptr;
FreeList s_stripListRecord;

// Shared result for a builder that holds no triangles. Callers may pass it to MeshHeaderDestroy
// like any other header, but must not write to it, since everyone gets the same object.
MeshHeader s_emptyHeader{};

// Bit in an owner's format word. When it is set, the stream carries mesh counts and materials but
// no indices.
constexpr uint32_t kNativeData = 0x01000000;
// Indices are 16 bits in memory and 32 bits in the stream; they are converted through a stack
// buffer of this many entries.
constexpr uint32_t kBatch = 256;

void PostNoMemory() { ErrorPost(ERR_ID_WORLD, ERR_OUT_OF_MEMORY); }

// The number handed out has 16 bits, so it wraps to 0 after 65535: serials tell recent headers
// apart but are not unique for ever.
uint16_t TakeSerial() {
    MeshModuleGlobals* g = MeshModuleGetGlobals();
    return g->nextSerialNumber++;
}

// Owners (geometries, worlds) begin with an object header and a format word.
struct MeshOwnerHead {
    // The owner pointer is cast straight to this struct, so the format word must directly follow
    // the object header in each owner type.
    ObjectHeader object;
    uint32_t format;
};
// A null owner counts as not native, so its indices are streamed.
bool OwnerIsNative(const void* owner) {
    return owner && (static_cast<const MeshOwnerHead*>(owner)->format & kNativeData) != 0;
}

// ---- material order ----------------------------------------------------

struct SortRecord {
    const MeshBuilderTriangle* triangle;
    uint32_t translucent;
    uint16_t materialIndex; // the lowest index any record gives the material
};

// Opaque materials come first, then materials sharing a raster, a pipeline and a texture are
// brought together to keep state changes low; the lowest material index breaks ties. Triangles of
// one material compare as equal, which leaves them in their given order under the stable sort.
// This is a consistent order only if all triangles of a material carry the same keys, as
// MeshBuildFromTriangles ensures.
bool SortBefore(const SortRecord& a, const SortRecord& b) {
    if (a.triangle->material == b.triangle->material) return false;
    if (a.translucent != b.translucent) return a.translucent < b.translucent;
    if (a.triangle->rasterKey != b.triangle->rasterKey)
        return a.triangle->rasterKey < b.triangle->rasterKey;
    if (a.triangle->pipelineKey != b.triangle->pipelineKey)
        return a.triangle->pipelineKey < b.triangle->pipelineKey;
    if (a.triangle->textureKey != b.triangle->textureKey)
        return a.triangle->textureKey < b.triangle->textureKey;
    return a.materialIndex < b.materialIndex;
}

// Sorts the builder's triangles into material order; out receives
// pointers to them. Returns false when working memory is missing.
bool SortTriangles(const MeshBuilder* b, const MeshBuilderTriangle** out) {
    const uint32_t n = b->count;
    auto* recs = static_cast<SortRecord*>(EngineMalloc(sizeof(SortRecord) * n));
    auto* mats = static_cast<Material**>(EngineMalloc(sizeof(Material*) * n));
    auto* lowest = static_cast<uint16_t*>(EngineMalloc(sizeof(uint16_t) * n));
    auto* trans = static_cast<uint8_t*>(EngineMalloc(n));
    if (!recs || !mats || !lowest || !trans) {
        EngineFree(recs);
        EngineFree(mats);
        EngineFree(lowest);
        EngineFree(trans);
        return false;
    }
    // Table of the distinct materials seen so far, searched linearly, so the cost grows with
    // triangles times materials. slotOf returns distinct itself for a material not yet in the
    // table.
    uint32_t distinct = 0;
    auto slotOf = [&](Material* m) {
        for (uint32_t i = 0; i < distinct; ++i)
            if (mats[i] == m) return i;
        return distinct;
    };
    // The first pass must see every triangle before records are made, because a later triangle may
    // lower its material's index. If one material comes in with indices 7 and then 2, all its
    // records get 2.
    for (uint32_t i = 0; i < n; ++i) {
        const MeshBuilderTriangle& t = b->triangles[i];
        const uint32_t s = slotOf(t.material);
        if (s == distinct) {
            mats[distinct] = t.material;
            lowest[distinct] = t.materialIndex;
            // A triangle without a material sorts as opaque. Translucency is asked once for each
            // distinct material, not once for each triangle.
            trans[distinct] = t.material && MaterialIsTranslucent(t.material) ? 1 : 0;
            ++distinct;
        } else if (t.materialIndex < lowest[s]) {
            lowest[s] = t.materialIndex;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = slotOf(b->triangles[i].material);
        recs[i] = SortRecord{&b->triangles[i], trans[s], lowest[s]};
    }
    // Stability matters: it keeps the source order of triangles within a material.
    std::stable_sort(recs, recs + n, SortBefore);
    for (uint32_t i = 0; i < n; ++i) out[i] = recs[i].triangle;
    EngineFree(recs);
    EngineFree(mats);
    EngineFree(lowest);
    EngineFree(trans);
    return true;
}

// Number of runs of consecutive triangles with the same material.
uint32_t CountRuns(const MeshBuilderTriangle* const* sorted, uint32_t n) {
    // Both layouts size their Mesh arrays by this count, so the code that later splits the runs
    // has to use the same material comparison, or it would write past the array.
    uint32_t runs = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (i == 0 || sorted[i]->material != sorted[i - 1]->material) ++runs;
    return runs;
}

// ---- triangle lists ----------------------------------------------------

// Reorders one mesh's triangles into vertex-disjoint groups, pass by pass.
void ReorderInPasses(uint16_t* indices, uint32_t triangleCount) {
    // OR-ing the indices gives a value no smaller than the largest one, which is enough to size
    // the bitmap without comparing. Indices 5 and 10 give 15; a result of 31 needs one word, 32
    // needs two.
    uint32_t highest = 0;
    for (uint32_t i = 0; i < triangleCount * 3; ++i) highest |= indices[i];
    const uint32_t words = (highest + 32) / 32;
    auto* bits = static_cast<uint32_t*>(EngineMalloc(words * sizeof(uint32_t)));
    auto* taken = static_cast<uint8_t*>(EngineCalloc(triangleCount, 1));
    auto* out = static_cast<uint16_t*>(EngineMalloc(triangleCount * 3 * sizeof(uint16_t)));
    // Reordering is optional: without working memory the triangles simply keep their order, and no
    // error is posted.
    if (!bits || !taken || !out) {
        EngineFree(bits);
        EngineFree(taken);
        EngineFree(out);
        return;
    }
    auto isSet = [&](uint16_t v) { return (bits[v >> 5] >> (v & 31)) & 1u; };
    uint32_t done = 0;
    while (done < triangleCount) {
        // Each pass starts with no vertex marked, so the first triangle still waiting is always
        // accepted and the outer loop must end.
        std::memset(bits, 0, words * sizeof(uint32_t));
        for (uint32_t t = 0; t < triangleCount; ++t) {
            if (taken[t]) continue;
            const uint16_t* v = indices + 3 * t;
            // A triangle touching a vertex already used in this pass waits for a later one. With
            // (0,1,2), (2,1,3), (4,5,6), the first pass takes the first and third triangles and
            // the second pass takes (2,1,3).
            if (isSet(v[0]) || isSet(v[1]) || isSet(v[2])) continue;
            for (int k = 0; k < 3; ++k) bits[v[k] >> 5] |= 1u << (v[k] & 31);
            taken[t] = 1;
            std::memcpy(out + 3 * done, v, 3 * sizeof(uint16_t));
            ++done;
        }
    }
    std::memcpy(indices, out, triangleCount * 3 * sizeof(uint16_t));
    EngineFree(bits);
    EngineFree(taken);
    EngineFree(out);
}

// Header, Mesh array and index pool share one allocation, so freeing the header frees everything.
// The meshes' index pointers lead into that same block, which therefore cannot be copied elsewhere
// without setting them again.
MeshHeader* BuildTriangleLists(const MeshBuilderTriangle* const* sorted, uint32_t n) {
    const uint32_t runs = CountRuns(sorted, n);
    const size_t size = sizeof(MeshHeader) + runs * sizeof(Mesh) + 3u * n * sizeof(uint16_t);
    auto* h = MeshHeaderAllocate(static_cast<uint32_t>(size));
    if (!h) {
        PostNoMemory();
        return nullptr;
    }
    h->flags = MESH_HEADER_TRIANGLE_LIST;
    h->meshCount = static_cast<uint16_t>(runs);
    h->serialNumber = TakeSerial();
    h->totalIndexCount = 3 * n;
    h->firstMeshOffset = 0;
    Mesh* meshes = MeshHeaderGetMeshes(h);
    auto* pool = reinterpret_cast<uint16_t*>(meshes + runs);
    Mesh* m = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        // A change of material opens the next Mesh at the current pool position; its index count
        // then grows by three with each triangle of the run.
        if (i == 0 || sorted[i]->material != sorted[i - 1]->material) {
            m = m ? m + 1 : meshes;
            *m = Mesh{pool, 0, sorted[i]->material};
        }
        for (int k = 0; k < 3; ++k) *pool++ = sorted[i]->vertex[k];
        m->indexCount += 3;
    }
    // Done only after the whole pool is filled, and inside each mesh's own index range, so no
    // triangle moves to another material.
    for (uint32_t i = 0; i < runs; ++i)
        ReorderInPasses(meshes[i].indices, meshes[i].indexCount / 3);
    return h;
}

// ---- triangle strips ---------------------------------------------------

struct StripEdge {
    // The edge's direction as the triangle that created it runs it. A second triangle joins only
    // if it runs the edge the other way, which means both have the same winding.
    uint16_t first;
    uint16_t second;
    int32_t triangle[2]; // -1 when none
    StripEdge* chain;    // next in the hash chain, newest first
};

// One triangle of the run. edges[k] joins vertex k to vertex (k + 1) % 3, so the vertex opposite
// edges[k] is (k + 2) % 3. Unused triangles are linked in the bucket numbered by how many unused
// neighbours they have.
struct StripNode {
    const MeshBuilderTriangle* triangle;
    StripEdge* edges[3];
    int32_t previous; // bucket links
    int32_t next;
    int32_t bucket;
    int32_t freeNeighbours;
    bool used;
};

// A finished strip waiting to be joined. The record comes from the strip free list, while its
// vertices are a separate allocation that must be freed on its own.
struct StripRecord {
    uint16_t* vertices;
    uint32_t length;
    StripRecord* next;
};

// A growing vertex list in caller-supplied storage of sufficient size.
struct VertexRun {
    uint16_t* v;
    uint32_t length;
    void Push(uint16_t x) { v[length++] = x; }
};

// Everything one run of triangles needs while it is stripified.
struct StripRun {
    StripNode* nodes;
    uint32_t count;
    // First triangle in each bucket, for 0 to 3 unused neighbours; -1 marks an empty bucket.
    int32_t heads[4];
    uint32_t remaining;

    // The triangle on the other side of edge k of t, or -1 on a border.
    int32_t Across(int32_t t, int k) const {
        const StripEdge* e = nodes[t].edges[k];
        return e->triangle[0] == t ? e->triangle[1] : e->triangle[0];
    }
    bool Open(int32_t t, int k) const {
        const int32_t u = Across(t, k);
        return u >= 0 && !nodes[u].used;
    }
    // Gives whichever side of the edge is still unused, or -1. Once the current triangle has been
    // taken, this means the neighbour to go on with.
    int32_t Available(const StripEdge* e) const {
        if (e->triangle[0] >= 0 && !nodes[e->triangle[0]].used) return e->triangle[0];
        if (e->triangle[1] >= 0 && !nodes[e->triangle[1]].used) return e->triangle[1];
        return -1;
    }
    // The triangle must be in a bucket: one without a predecessor is assumed to be the head, so
    // unlinking it twice would overwrite the head of its bucket.
    void Unlink(int32_t t) {
        StripNode& n = nodes[t];
        if (n.previous >= 0) nodes[n.previous].next = n.next;
        else heads[n.bucket] = n.next;
        if (n.next >= 0) nodes[n.next].previous = n.previous;
        n.previous = n.next = -1;
    }
    // Newest goes first, so neighbours of triangles taken a moment ago are the next seeds within
    // their bucket.
    void PushHead(int32_t t, int32_t bucket) {
        StripNode& n = nodes[t];
        n.bucket = bucket;
        n.previous = -1;
        n.next = heads[bucket];
        if (heads[bucket] >= 0) nodes[heads[bucket]].previous = t;
        heads[bucket] = t;
    }
    // Uses up a triangle and moves each unused neighbour to the bucket one lower. Setting used
    // first keeps a triangle whose own edges match each other from being put back. A neighbour
    // that shares two edges with t is lowered twice, once for each.
    void Take(int32_t t) {
        nodes[t].used = true;
        --remaining;
        Unlink(t);
        for (int k = 0; k < 3; ++k) {
            const int32_t u = Across(t, k);
            if (u < 0 || nodes[u].used) continue;
            Unlink(u);
            if (nodes[u].freeNeighbours > 0) --nodes[u].freeNeighbours;
            PushHead(u, nodes[u].freeNeighbours);
        }
    }
    // Grows a strip whose last two vertices are the ends of e, taking one triangle per round until
    // none is left across the exit edge. On entering each round, e must again be the strip's last
    // pair; both ways of continuing below keep to this.
    void Extend(VertexRun& s, StripEdge* e) {
        for (;;) {
            const int32_t u = Available(e);
            if (u < 0) return;
            Take(u);
            const StripNode& un = nodes[u];
            int k = 0;
            while (k < 3 && un.edges[k] != e) ++k;
            if (k == 3) return;
            // The one vertex of u that the strip does not have at its end yet. For strip 0 1 2 and
            // u = (2,1,3), e is edge 0 of u and w is 3.
            const uint16_t w = un.triangle->vertex[(k + 2) % 3];
            const uint16_t last = s.v[s.length - 1];
            // Looks for the edge from the last vertex to w. This is the exit a plain strip has
            // after pushing w, costing one vertex for the triangle.
            StripEdge* n = nullptr;
            for (int j = 0; j < 3 && !n; ++j) {
                const uint16_t a = un.triangle->vertex[j], b = un.triangle->vertex[(j + 1) % 3];
                if ((a == last && b == w) || (a == w && b == last)) n = un.edges[j];
            }
            if (n && Available(n) >= 0) {
                s.Push(w);
                e = n;
                continue;
            }
            // The remaining edge joins w to the vertex before last. Leaving over it takes a swap:
            // with p q at the end, pushing p w gives p q p w, so (p,q,p) is degenerate, (q,p,w) is
            // u with its winding kept by the odd position, and p w is the new last pair.
            StripEdge* third = nullptr;
            for (int j = 0; j < 3 && !third; ++j)
                if (un.edges[j] != e && un.edges[j] != n) third = un.edges[j];
            if (third && Available(third) >= 0 && s.length % 2 == 0) {
                s.Push(s.v[s.length - 2]);
                s.Push(w);
                e = third;
                continue;
            }
            // No way on: u still has to be drawn, so its vertex is added and the strip ends here.
            s.Push(w);
            return;
        }
    }
};

// Direction counts: a and b are scaled differently, so a lookup for the opposite direction must
// swap the arguments. mask has to be a power of two minus one.
uint32_t HashEdge(uint16_t a, uint16_t b, uint32_t mask) {
    return ((static_cast<uint32_t>(a) * 2654435761u) ^ (static_cast<uint32_t>(b) * 40503u)) & mask;
}

// Stripifies one run into a joined strip; null when memory is missing.
uint16_t* StripifyRun(const MeshBuilderTriangle* const* tris, uint32_t n, uint32_t* outLength) {
    // A run has at most 3n edges, so a table of at least 6n slots stays no more than half full.
    // The size is a power of two for the mask: n = 10 needs 60 and gets 64.
    uint32_t hashSize = 16;
    while (hashSize < 6 * n) hashSize <<= 1;
    auto* nodes = static_cast<StripNode*>(EngineMalloc(sizeof(StripNode) * n));
    // Room for the worst case, in which no two triangles share an edge.
    auto* edges = static_cast<StripEdge*>(EngineMalloc(sizeof(StripEdge) * 3 * n));
    auto* hash = static_cast<StripEdge**>(EngineCalloc(hashSize, sizeof(StripEdge*)));
    // Forward and backward parts: at most two vertices per triangle plus four.
    auto* fwd = static_cast<uint16_t*>(EngineMalloc(sizeof(uint16_t) * (2 * n + 4)));
    auto* bwd = static_cast<uint16_t*>(EngineMalloc(sizeof(uint16_t) * (2 * n + 4)));
    StripRecord* strips = nullptr;
    uint16_t* joined = nullptr;
    bool ok = nodes && edges && hash && fwd && bwd;
    // The free list is made by BuildStrips and passed through the module globals, so this function
    // works only while that call is running.
    FreeList* records = ok ? static_cast<FreeList*>(MeshModuleGetGlobals()->stripRecords) : nullptr;
    ok = ok && records;

    StripRun run{nodes, n, {-1, -1, -1, -1}, n};
    if (ok) {
        // Adjacency: edges shared only when run in opposite directions.
        uint32_t edgeCount = 0;
        // Turns the hash into a slot number; valid because hashSize is a power of two.
        const uint32_t mask = hashSize - 1;
        for (uint32_t t = 0; t < n; ++t) {
            StripNode& node = nodes[t];
            node = StripNode{tris[t], {}, -1, -1, 0, 0, false};
            for (int k = 0; k < 3; ++k) {
                const uint16_t a = tris[t]->vertex[k], b = tris[t]->vertex[(k + 1) % 3];
                StripEdge* found = nullptr;
                // Searches for the edge in reverse with its second side still free. After (0,1,2),
                // the triangle (2,1,3) runs 2 to 1 and finds the stored 1 to 2. A third triangle
                // on an edge, or one running it the same way, finds nothing and gets an edge of
                // its own.
                for (StripEdge* e = hash[HashEdge(b, a, mask)]; e; e = e->chain) {
                    if (e->first == b && e->second == a && e->triangle[1] < 0) {
                        found = e;
                        break;
                    }
                }
                if (found) {
                    found->triangle[1] = static_cast<int32_t>(t);
                    ++nodes[found->triangle[0]].freeNeighbours;
                    ++node.freeNeighbours;
                    node.edges[k] = found;
                } else {
                    StripEdge* e = &edges[edgeCount++];
                    const uint32_t h = HashEdge(a, b, mask);
                    *e = StripEdge{a, b, {static_cast<int32_t>(t), -1}, hash[h]};
                    hash[h] = e;
                    node.edges[k] = e;
                }
            }
        }
        // Buckets are filled only once adjacency is complete, since later triangles still raise
        // the counts of earlier ones.
        for (uint32_t t = 0; t < n; ++t) {
            if (nodes[t].freeNeighbours > 3) nodes[t].freeNeighbours = 3;
            run.PushHead(static_cast<int32_t>(t), nodes[t].freeNeighbours);
        }

        uint32_t totalLength = 0, stripCount = 0;
        while (ok && run.remaining > 0) {
            VertexRun f{fwd, 0};
            // Triangles with the fewest unused neighbours start strips first, because they are the
            // likeliest to be cut off later. One with none becomes a strip of three by itself.
            if (run.heads[0] >= 0) {
                const int32_t t = run.heads[0];
                run.Take(t);
                for (int k = 0; k < 3; ++k) f.Push(nodes[t].triangle->vertex[k]);
            } else {
                int32_t t = -1;
                for (int b = 1; b < 4 && t < 0; ++b) t = run.heads[b];
                // Picks the rotation r so that the strip leaves forward over edge r + 1 and
                // backward over edge r, both modulo 3. With edges 1 and 2 open, r = 1 goes forward
                // over 2 and back over 1. With one edge open, that edge is made the forward one.
                const bool o0 = run.Open(t, 0), o1 = run.Open(t, 1), o2 = run.Open(t, 2);
                int r;
                if (o2 && o1) r = 1;
                else if (o0 && o2) r = 2;
                else if (o1 && o0) r = 0;
                else if (o0) r = 2;
                else if (o2) r = 1;
                else if (o1) r = 0;
                else r = 1;
                run.Take(t);
                const uint16_t* v = nodes[t].triangle->vertex;
                for (int k = 0; k < 3; ++k) f.Push(v[(r + k) % 3]);
                run.Extend(f, nodes[t].edges[(r + 1) % 3]);
                // Asked again here because the forward part may have used up this neighbour on its
                // way.
                if (run.Available(nodes[t].edges[r]) >= 0) {
                    VertexRun b{bwd, 0};
                    // The backward part starts from the seed's first two vertices in reverse, so
                    // that its last pair is edge r and Extend can work on it unchanged.
                    b.Push(f.v[1]);
                    b.Push(f.v[0]);
                    run.Extend(b, nodes[t].edges[r]);
                    // Padding to an even length puts the seed at an even position, which keeps the
                    // winding of the forward part. If the seed starts 0 1 2 and the backward part
                    // is 1 0 5, a 0 is added, lead is 2 and the result is 0 5 0 1 2: one
                    // degenerate triangle, then (5,0,1) and (0,1,2).
                    if (b.length % 2 == 1) b.Push(b.v[b.length - 2]);
                    // Backward part reversed down to its third entry, then the forward part.
                    const uint32_t lead = b.length - 2;
                    // The regions overlap, so this has to be memmove, and it must come before the
                    // lead is written over the front.
                    std::memmove(fwd + lead, fwd, f.length * sizeof(uint16_t));
                    for (uint32_t i = 0; i < lead; ++i) fwd[i] = b.v[b.length - 1 - i];
                    f.length += lead;
                }
            }
            auto* rec = static_cast<StripRecord*>(EngineFreeListAlloc(records));
            auto* copy = static_cast<uint16_t*>(EngineMalloc(f.length * sizeof(uint16_t)));
            // Whichever of the two was obtained is given back here, because it is not on the
            // strips list yet and the clean-up below would miss it.
            if (!rec || !copy) {
                if (rec) EngineFreeListFree(records, rec);
                EngineFree(copy);
                ok = false;
                break;
            }
            std::memcpy(copy, f.v, f.length * sizeof(uint16_t));
            *rec = StripRecord{copy, f.length, strips};
            strips = rec;
            totalLength += f.length;
            ++stripCount;
        }

        // Joining: each appended strip starts at an even position.
        if (ok) {
            // A join adds at most three extra vertices, so this size covers every order of
            // joining.
            joined = static_cast<uint16_t*>(
                EngineMalloc(sizeof(uint16_t) * (totalLength + 3 * stripCount)));
            ok = joined != nullptr;
        }
        if (ok) {
            VertexRun j{joined, 0};
            StripRecord* first = strips;
            strips = first->next;
            for (uint32_t i = 0; i < first->length; ++i) j.Push(first->vertices[i]);
            EngineFree(first->vertices);
            EngineFreeListFree(records, first);
            while (strips) {
                // The join prefers a strip that starts with the last vertex (how 0), then one that
                // starts with the vertex before it (how 1), and otherwise takes the head of the
                // list (how 2). The first two need fewer extra vertices.
                const uint16_t last = j.v[j.length - 1];
                const uint16_t before = j.length >= 2 ? j.v[j.length - 2] : last;
                StripRecord** pick = nullptr;
                for (StripRecord** p = &strips; *p && !pick; p = &(*p)->next)
                    if ((*p)->vertices[0] == last) pick = p;
                int how = 0;
                if (!pick) {
                    how = 1;
                    for (StripRecord** p = &strips; *p && !pick; p = &(*p)->next)
                        if ((*p)->vertices[0] == before) pick = p;
                }
                if (!pick) {
                    how = 2;
                    pick = &strips;
                }
                StripRecord* s = *pick;
                *pick = s->next;
                const uint16_t start = s->vertices[0];
                const bool odd = j.length % 2 == 1;
                if (how == 0) {
                    if (odd) j.Push(start);
                } else if (how == 1) {
                    j.Push(start);
                    if (!odd) j.Push(start);
                } else {
                    // Repeating the last vertex and the new first one makes every triangle across
                    // the gap degenerate. Joining 7 8 9 to 0 1 2 has an odd length, so 2 7 7 go
                    // between and the new strip begins at position 6, with its winding unchanged.
                    j.Push(last);
                    j.Push(start);
                    if (odd) j.Push(start);
                }
                for (uint32_t i = 0; i < s->length; ++i) j.Push(s->vertices[i]);
                EngineFree(s->vertices);
                EngineFreeListFree(records, s);
            }
            *outLength = j.length;
        }
    }
    // After a successful join the list is already empty; this releases the strips left over when
    // an allocation failed.
    while (strips) {
        StripRecord* s = strips;
        strips = s->next;
        EngineFree(s->vertices);
        EngineFreeListFree(records, s);
    }
    EngineFree(nodes);
    EngineFree(edges);
    EngineFree(hash);
    EngineFree(fwd);
    EngineFree(bwd);
    if (!ok) {
        EngineFree(joined);
        return nullptr;
    }
    return joined;
}

// Strip lengths are known only after stripifying, so each run is first kept in its own block; then
// one header of the exact size is allocated and the strips are copied in. A failure in one run
// drops the whole result.
MeshHeader* BuildStrips(const MeshBuilderTriangle* const* sorted, uint32_t n) {
    const uint32_t runs = CountRuns(sorted, n);
    struct Joined {
        uint16_t* indices;
        uint32_t length;
        Material* material;
    };
    // Zeroed, so that after an early stop the clean-up loop finds null for the runs never reached.
    auto* joined = static_cast<Joined*>(EngineCalloc(runs, sizeof(Joined)));
    MeshModuleGlobals* g = MeshModuleGetGlobals();
    FreeList* records = nullptr;
    if (joined) {
        records = FreeListCreate(sizeof(StripRecord), n / 10 + 5, 4, 1, &s_stripListRecord);
    }
    // StripifyRun reads the list from here. It is cleared again below, so no pointer to the
    // destroyed list stays behind.
    g->stripRecords = records;
    bool ok = joined && records;
    uint32_t total = 0;
    for (uint32_t i = 0, r = 0; ok && i < n; ++r) {
        uint32_t e = i + 1;
        while (e < n && sorted[e]->material == sorted[i]->material) ++e;
        joined[r].material = sorted[i]->material;
        joined[r].indices = StripifyRun(sorted + i, e - i, &joined[r].length);
        ok = joined[r].indices != nullptr;
        total += ok ? joined[r].length : 0;
        i = e;
    }
    // Every run has returned its records by now, and the joined vertices lie in separate blocks,
    // so destroying the list loses nothing.
    if (records) FreeListDestroy(records);
    g->stripRecords = nullptr;
    MeshHeader* h = nullptr;
    if (ok) {
        const size_t size = sizeof(MeshHeader) + runs * sizeof(Mesh) + total * sizeof(uint16_t);
        h = MeshHeaderAllocate(static_cast<uint32_t>(size));
        if (!h) PostNoMemory();
    }
    if (h) {
        h->flags = MESH_HEADER_TRIANGLE_STRIP;
        h->meshCount = static_cast<uint16_t>(runs);
        h->serialNumber = TakeSerial();
        h->totalIndexCount = total;
        h->firstMeshOffset = 0;
        Mesh* meshes = MeshHeaderGetMeshes(h);
        auto* pool = reinterpret_cast<uint16_t*>(meshes + runs);
        for (uint32_t r = 0; r < runs; ++r) {
            meshes[r] = Mesh{pool, joined[r].length, joined[r].material};
            std::memcpy(pool, joined[r].indices, joined[r].length * sizeof(uint16_t));
            pool += joined[r].length;
        }
    }
    if (joined) {
        for (uint32_t r = 0; r < runs; ++r) EngineFree(joined[r].indices);
        EngineFree(joined);
    }
    return h;
}

} // namespace

// ---- module ------------------------------------------------------------

MeshModuleGlobals* MeshModuleGetGlobals() {
    return reinterpret_cast<MeshModuleGlobals*>(reinterpret_cast<char*>(g_engine) + s_meshOffset);
}

// Only the first open creates the builder free list; later ones share it and just raise the count.
// The globals and the serial counter are reset on each open.
void* MeshModuleOpen(void* instance, int32_t offset, int32_t) {
    if (s_meshOpenCount == 0) {
        s_builders = FreeListCreate(sizeof(MeshBuilder), 50, 4, 1, &s_builderListRecord);
        if (!s_builders) return nullptr;
    }
    s_meshOffset = offset;
    auto* g = reinterpret_cast<MeshModuleGlobals*>(static_cast<char*>(instance) + offset);
    g->nextSerialNumber = 1;
    g->stripRecords = nullptr;
    // Zero is the answer for flag combinations that have no entry below.
    std::memset(g->flagsToPrimitive, 0, sizeof(g->flagsToPrimitive));
    g->flagsToPrimitive[MESH_HEADER_TRIANGLE_LIST] = 3;
    g->flagsToPrimitive[MESH_HEADER_TRIANGLE_STRIP] = 4;
    g->flagsToPrimitive[MESH_HEADER_TRIANGLE_FAN] = 5;
    g->flagsToPrimitive[MESH_HEADER_LINE_LIST] = 1;
    g->flagsToPrimitive[MESH_HEADER_POLYLINE] = 2;
    g->flagsToPrimitive[MESH_HEADER_POINT_LIST] = 6;
    // The reverse table, indexed by primitive type minus one.
    const uint8_t back[6] = {4, 8, 0, 1, 2, 0x10};
    std::memcpy(g->primitiveToFlags, back, sizeof(back));
    ++s_meshOpenCount;
    return instance;
}

// The builder free list goes with the last close, so all builders must have been finished or
// destroyed by then.
void* MeshModuleClose(void* instance, int32_t, int32_t) {
    if (s_meshOpenCount > 0 && --s_meshOpenCount == 0 && s_builders) {
        FreeListDestroy(s_builders);
        s_builders = nullptr;
    }
    return instance;
}

// Masking keeps only the low five bits, so other flags do not disturb the lookup and the index
// stays below 32.
uint8_t MeshHeaderGetPrimitiveType(const MeshHeader* header) {
    return MeshModuleGetGlobals()->flagsToPrimitive[header->flags & 0x1F];
}

// Returns 0 for a type outside 1 to 6. Type 3 also maps to 0, so the result alone does not reveal
// a bad type.
uint32_t MeshFlagsFromPrimitiveType(uint8_t primitiveType) {
    if (primitiveType < 1 || primitiveType > 6) return 0;
    return MeshModuleGetGlobals()->primitiveToFlags[primitiveType - 1];
}

// ---- headers -----------------------------------------------------------

MeshHeader* MeshHeaderGetEmpty() { return &s_emptyHeader; }

MeshHeader* MeshHeaderAllocate(uint32_t size) {
    return static_cast<MeshHeader*>(EngineMalloc(size));
}

int32_t MeshHeaderDestroy(MeshHeader* header) {
    // The shared empty header is recognised by its address: a real header
    // may have every field 0 once the serial number has wrapped.
    if (header && header != &s_emptyHeader) EngineFree(header);
    return 1;
}

// Stops early when the callback returns null; the header is returned in either case, so the caller
// cannot tell a full walk from a stopped one.
MeshHeader* MeshHeaderForAllMeshes(MeshHeader* header, MeshCallback callback, void* data) {
    Mesh* meshes = MeshHeaderGetMeshes(header);
    for (uint32_t i = 0; i < header->meshCount; ++i)
        if (!callback(&meshes[i], header, data)) break;
    return header;
}

// ---- builder -----------------------------------------------------------

MeshBuilder* MeshBuilderCreate(uint32_t capacity) {
    // Needs the free list from MeshModuleOpen. A capacity of 0 allocates no triangle array; the
    // first triangle added then creates it.
    auto* b = static_cast<MeshBuilder*>(EngineFreeListAlloc(s_builders));
    if (!b) {
        PostNoMemory();
        return nullptr;
    }
    *b = MeshBuilder{0, 0, nullptr};
    if (capacity > 0) {
        b->triangles =
            static_cast<MeshBuilderTriangle*>(EngineMalloc(capacity * sizeof(MeshBuilderTriangle)));
        if (!b->triangles) {
            EngineFreeListFree(s_builders, b);
            PostNoMemory();
            return nullptr;
        }
        b->capacity = capacity;
    }
    return b;
}

MeshBuilder* MeshBuilderAddTriangle(MeshBuilder* b, Material* material, uint16_t v0, uint16_t v1,
                                    uint16_t v2, uint16_t materialIndex, uint16_t textureKey,
                                    uint16_t rasterKey, uint16_t pipelineKey) {
    // Past the capacity the array grows by exactly one entry, so each further triangle costs a
    // reallocation; callers that know the count should give it to MeshBuilderCreate. On failure
    // the builder keeps its array and count, and still belongs to the caller.
    if (b->count >= b->capacity) {
        auto* grown = static_cast<MeshBuilderTriangle*>(
            EngineRealloc(b->triangles, (b->count + 1) * sizeof(MeshBuilderTriangle)));
        if (!grown) {
            PostNoMemory();
            return nullptr;
        }
        b->triangles = grown;
        b->capacity = b->count + 1;
    }
    b->triangles[b->count++] = MeshBuilderTriangle{{v0, v1, v2}, material,  materialIndex,
                                                   textureKey,   rasterKey, pipelineKey};
    return b;
}

int32_t MeshBuilderDestroy(MeshBuilder* b) {
    if (!b) return 1;
    EngineFree(b->triangles);
    EngineFreeListFree(s_builders, b);
    return 1;
}

// Fetches count triangles from source and builds a header from them. t.entry selects the material
// from the list, while t.materialIndex only takes part in the sort order. An entry outside the
// list abandons the whole build.
MeshHeader* MeshBuildFromTriangles(const MaterialList* list, int32_t count, MeshTriangleFetch fetch,
                                   const void* source, uint32_t flags, int32_t errorId) {
    const int32_t nm = list->count;
    // Without materials no triangle is added: room for none.
    MeshBuilder* b = MeshBuilderCreate(nm > 0 ? static_cast<uint32_t>(count) : 0);
    if (!b) return nullptr;
    bool ok = true;
    if (nm > 0 && count > 0) {
        struct Keys {
            bool known;
            uint16_t texture, raster, pipeline;
        };
        auto* keys = static_cast<Keys*>(EngineCalloc(static_cast<size_t>(nm), sizeof(Keys)));
        // One block split into three tables of nm pointers. Each material adds at most one value
        // to each table, so none can overflow.
        auto* values = static_cast<const void**>(EngineMalloc(3 * sizeof(void*) * nm));
        ok = keys && values;
        if (!ok) ErrorPost(errorId, ERR_OUT_OF_MEMORY);
        const void** textures = values;
        const void** rasters = values ? values + nm : nullptr;
        const void** pipelines = values ? values + 2 * nm : nullptr;
        int32_t counts[3] = {0, 0, 0};
        // Numbers values in order of first appearance, so equal pointers get equal keys. Textures
        // A, B, A give 0, 1, 0, which lets the sort bring materials with the same texture
        // together.
        auto keyOf = [&](const void** keyList, int32_t& n, const void* v) {
            for (int32_t i = 0; i < n; ++i)
                if (keyList[i] == v) return static_cast<uint16_t>(i);
            keyList[n] = v;
            return static_cast<uint16_t>(n++);
        };
        for (int32_t i = 0; ok && i < count; ++i) {
            const MeshSourceTriangle t = fetch(source, i);
            if (t.entry < 0 || t.entry >= nm) {
                ok = false;
                break;
            }
            Material* m = list->materials[t.entry];
            Keys& k = keys[t.entry];
            // Keys are worked out once per list entry, when a triangle first uses it.
            if (!k.known) {
                k.known = true;
                k.texture = keyOf(textures, counts[0], m->texture);
                k.raster = keyOf(rasters, counts[1], m->texture ? m->texture->raster : nullptr);
                k.pipeline = keyOf(pipelines, counts[2], m->pipeline);
            }
            ok = MeshBuilderAddTriangle(b, m, t.v0, t.v1, t.v2, t.materialIndex, k.texture,
                                        k.raster, k.pipeline) != nullptr;
        }
        EngineFree(keys);
        EngineFree(values);
    }
    // MeshBuilderFinish destroys the builder only when it returns a header, so after a null
    // result, or when it was never called, the builder is destroyed here.
    MeshHeader* h = ok ? MeshBuilderFinish(b, flags) : nullptr;
    if (!h) MeshBuilderDestroy(b);
    return h;
}

// On success, including the empty case, the builder is consumed and must not be used again. On
// failure it stays with the caller, untouched.
MeshHeader* MeshBuilderFinish(MeshBuilder* b, uint32_t flags) {
    if (!b) return nullptr;
    if (b->count == 0) {
        MeshBuilderDestroy(b);
        return &s_emptyHeader;
    }
    auto* sorted = static_cast<const MeshBuilderTriangle**>(
        EngineMalloc(b->count * sizeof(MeshBuilderTriangle*)));
    if (!sorted) {
        PostNoMemory();
        return nullptr;
    }
    MeshHeader* h = nullptr;
    if (SortTriangles(b, sorted)) {
        h = (flags & MESH_BUILD_STRIPS) ? BuildStrips(sorted, b->count)
                                        : BuildTriangleLists(sorted, b->count);
    } else {
        PostNoMemory();
    }
    // Only the pointer array is freed here; the triangles it points to belong to the builder and
    // must live until the layout is done.
    EngineFree(sorted);
    if (h) MeshBuilderDestroy(b);
    return h;
}

// ---- stream ------------------------------------------------------------

int32_t MeshHeaderStreamSize(const MeshHeader* header, const void* owner) {
    // Three words of head, two words per mesh and one word per index. Two meshes with 30 indices
    // in total take 12 + 16 + 120 = 148 bytes, or 28 for a native owner. It has to match what
    // MeshHeaderStreamWrite puts out.
    int32_t size = 12 + 8 * header->meshCount;
    if (!OwnerIsNative(owner)) size += 4 * static_cast<int32_t>(header->totalIndexCount);
    return size;
}

// The serial number is not written, as the reader takes a fresh one. Returns null as soon as a
// write fails, which leaves a partial record in the stream.
Stream* MeshHeaderStreamWrite(const MeshHeader* header, const void* owner, Stream* stream,
                              const MaterialList* materials) {
    const uint32_t head[3] = {header->flags, header->meshCount, header->totalIndexCount};
    if (!StreamWriteInt32s(stream, head, sizeof(head))) return nullptr;
    const bool native = OwnerIsNative(owner);
    const Mesh* meshes = MeshHeaderGetMeshes(header);
    for (uint32_t i = 0; i < header->meshCount; ++i) {
        const Mesh& m = meshes[i];
        int32_t index = MaterialListFindMaterialIndex(materials, m.material);
        // A material missing from the list is written as entry 0, so it reads back as the list's
        // first material.
        if (index < 0) index = 0;
        const int32_t words[2] = {static_cast<int32_t>(m.indexCount), index};
        if (!StreamWriteInt32s(stream, words, sizeof(words))) return nullptr;
        if (native) continue;
        int32_t batch[kBatch];
        for (uint32_t done = 0; done < m.indexCount;) {
            const uint32_t k = std::min(kBatch, m.indexCount - done);
            for (uint32_t j = 0; j < k; ++j) batch[j] = m.indices[done + j];
            if (!StreamWriteInt32s(stream, batch, k * 4)) return nullptr;
            done += k;
        }
    }
    return stream;
}

// length is the number of bytes available for this record, and materials must be the list that the
// stored indices refer to. The new header belongs to the caller.
MeshHeader* MeshHeaderStreamRead(Stream* stream, int32_t length, const void* owner,
                                 const MaterialList* materials, int32_t vertexCount) {
    uint32_t head[3];
    if (!StreamReadInt32s(stream, head, sizeof(head))) return nullptr;
    const uint32_t meshCount = head[1], total = head[2];
    const bool native = OwnerIsNative(owner);
    // Computed in 64 bits so that huge counts cannot wrap around to a small size, and compared
    // with length before anything is allocated from those counts.
    const uint64_t need = 12 + 8ull * meshCount + (native ? 0 : 4ull * total);
    if (meshCount > 0xFFFF || length < 0 || need > static_cast<uint64_t>(length)) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    const size_t size = sizeof(MeshHeader) + meshCount * sizeof(Mesh) +
                        (native ? 0 : static_cast<size_t>(total) * sizeof(uint16_t));
    MeshHeader* h = MeshHeaderAllocate(static_cast<uint32_t>(size));
    if (!h) {
        PostNoMemory();
        return nullptr;
    }
    h->flags = head[0];
    h->meshCount = static_cast<uint16_t>(meshCount);
    h->serialNumber = TakeSerial();
    h->totalIndexCount = total;
    h->firstMeshOffset = 0;
    Mesh* meshes = MeshHeaderGetMeshes(h);
    auto* pool = reinterpret_cast<uint16_t*>(meshes + meshCount);
    // Running sum of the mesh counts, also in 64 bits. Keeping it within total is what stops the
    // pool writes below from leaving the allocation.
    uint64_t used = 0;
    for (uint32_t i = 0; i < meshCount; ++i) {
        int32_t words[2];
        if (!StreamReadInt32s(stream, words, sizeof(words))) break;
        const uint32_t count = static_cast<uint32_t>(words[0]);
        used += count;
        // With no material list, a header that has meshes is refused; one without meshes never
        // gets here.
        if (used > total || words[1] < 0 || !materials || words[1] >= materials->count) break;
        meshes[i] =
            Mesh{native ? nullptr : pool, count, MaterialListGetMaterial(materials, words[1])};
        // Native meshes keep their count but have null index pointers, and no index data follows
        // in the stream.
        if (native) {
            if (i + 1 == meshCount) return h;
            continue;
        }
        int32_t batch[kBatch];
        bool good = true;
        for (uint32_t done = 0; done < count && good;) {
            const uint32_t k = std::min(kBatch, count - done);
            good = StreamReadInt32s(stream, batch, k * 4) != nullptr;
            for (uint32_t j = 0; good && j < k; ++j) {
                // An index must name an existing vertex: with a vertexCount of 100, only 0 to 99
                // pass. The check comes before the cut to 16 bits, which would hide a bad value.
                if (batch[j] < 0 || batch[j] >= vertexCount) good = false;
                else *pool++ = static_cast<uint16_t>(batch[j]);
            }
            done += k;
        }
        if (!good) break;
        if (i + 1 == meshCount) return h;
    }
    // With meshes present, success returns from inside the loop, so getting here means one of them
    // failed. Only a header without meshes arrives here in good order.
    if (meshCount == 0) return h;
    ErrorPost(ERR_ID_CORE, ERR_READ_FAILED); // the first error posted stands
    EngineFree(h);
    return nullptr;
}
