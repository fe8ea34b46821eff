/*
 * Works out which clusters must be present at each node of a pipeline, gives them slots and lays
 * the nodes out in one block for execution. PipelineResolveDependencies runs five passes over a
 * shared Analysis: requirements move upstream, continuations are marked, entries are joined into
 * chains, chains get slots, and the kept block is written. The passes need each connected output
 * to lead to a later node in the array. Working data lives in a scratch arena, and the pipeline
 * itself is changed only once nothing more can fail.
 */
#include "engine/src/pipe/p2/pipedep.h"

#include <cstring>

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"

namespace {

struct DepList;
struct DepChain;

// One cluster as seen at one node.
struct DepEntry {
    ClusterDefinition* def;
    int32_t kind; // PipelineRequirement; 0 = only carried or made here
    // Inputs of the owner that may still bring the cluster; starts at the node's input count, and
    // Withdraw counts it down.
    int32_t refCount;
    DepChain* chain;
    DepEntry* nextInChain;
    DepList* owner;
    uint32_t continueMask; // bit k: goes on through output k of the owner
    // -1 until PassSlots; all entries of a chain then share one value.
    int32_t slot;
    int32_t consumer;
};

// The clusters present at one node, in the order they were listed.
struct DepList {
    int32_t count;
    int32_t capacity;
    // Bit s is set once a chain that touches this node has slot s.
    uint32_t usedSlots;
    DepEntry** entries;
    int32_t node;
};

// The entries that make up one pipeline cluster.
struct DepChain {
    DepEntry* first;
    DepEntry* last;
    // Creation order, equal to the index in Analysis::chains; the lower one survives a merge.
    int32_t sequence;
    bool live;
};

// Bump allocator over one scratch allocation.
struct Arena {
    char* base;
    size_t size;
    size_t used;
};

// Hands out aligned memory that is neither cleared nor freed singly. With an alignment of 16 and
// 20 bytes used, the next piece starts at 32. A failed arena allocation shows up here too, as the
// null base makes every take fail.
void* ArenaTake(Arena* a, size_t bytes) {
    constexpr size_t align = alignof(std::max_align_t);
    size_t at = (a->used + align - 1) / align * align;
    if (!a->base || at + bytes > a->size) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    a->used = at + bytes;
    return a->base + at;
}

struct Analysis {
    Pipeline* pipeline;
    int32_t n;
    // Upper bound on the clusters at one node, not an exact count: a definition named by two nodes
    // counts twice.
    int32_t distinct;
    Arena arena;
    DepList** lists;
    int32_t* inputs;
    DepChain** chains;
    int32_t chainCount;
};

const PipelineNodeDefinition* Def(const Analysis& a, int32_t i) {
    return a.pipeline->nodes[i].definition;
}

// This node's disposition of a cluster on output k.
uint32_t Disposition(const PipelineNodeDefinition* d, int32_t k, const ClusterDefinition* c) {
    if (!d->outputs) return PIPELINE_DISPOSITION_PASS;
    const OutputSpec& out = d->outputs[k];
    for (int32_t j = 0; j < d->clusterCount; ++j) {
        if (d->clustersOfInterest[j].clusterDef == c) {
            // A cluster of interest has its own column in the table; without a per-cluster table
            // it is treated like any other cluster.
            return out.dispositions ? out.dispositions[j] : out.allOtherDisposition;
        }
    }
    return out.allOtherDisposition;
}

// A list has at most one entry per definition, because callers append only after this search has
// failed.
DepEntry* Find(DepList* l, const ClusterDefinition* c) {
    for (int32_t i = 0; i < l->count; ++i) {
        if (l->entries[i]->def == c) return l->entries[i];
    }
    return nullptr;
}

DepEntry* Append(Analysis& a, DepList* l, ClusterDefinition* c, int32_t kind, int32_t consumer) {
    if (l->count >= l->capacity) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* e = static_cast<DepEntry*>(ArenaTake(&a.arena, sizeof(DepEntry)));
    if (!e) return nullptr;
    *e = DepEntry{c, kind, a.inputs[l->node], nullptr, nullptr, l, 0, -1, consumer};
    l->entries[l->count++] = e;
    return e;
}

// Lists a requirement at a node; an entry already there only becomes
// required (with the new consumer) when the new kind is required.
bool AddRequirement(Analysis& a, DepList* l, ClusterDefinition* c, int32_t kind, int32_t consumer) {
    if (DepEntry* e = Find(l, c)) {
        if (kind == PIPELINE_REQUIREMENT_REQUIRED) {
            e->kind = kind;
            e->consumer = consumer;
        }
        return true;
    }
    return Append(a, l, c, kind, consumer) != nullptr;
}

// Closes the gap so that the order stays. The entry itself remains in the arena, which lets
// Withdraw go on reading it.
void Remove(DepList* l, DepEntry* e) {
    for (int32_t i = 0; i < l->count; ++i) {
        if (l->entries[i] == e) {
            std::memmove(&l->entries[i], &l->entries[i + 1],
                         static_cast<size_t>(l->count - i - 1) * sizeof(DepEntry*));
            --l->count;
            return;
        }
    }
}

// One input of node t can no longer bring the entry's cluster; when none can,
// the cluster disappears from t and from what t passed it on to.
void Withdraw(Analysis& a, int32_t t, DepEntry* e) {
    // With two inputs, the first call takes the count from 2 to 1 and the cluster stays, since the
    // other input may bring it; the second call removes it.
    if (--e->refCount > 0) return;
    Remove(a.lists[t], e);
    const PipelineNode& node = a.pipeline->nodes[t];
    for (int32_t k = 0; k < node.outputCount; ++k) {
        int32_t u = node.outputs[k];
        // Only passing outputs are followed, because a node that makes the cluster on an output
        // does not depend on having received it.
        if (u < 0 || Disposition(node.definition, k, e->def) != PIPELINE_DISPOSITION_PASS) continue;
        if (DepEntry* next = Find(a.lists[u], e->def)) Withdraw(a, u, next);
    }
}

int32_t Fail(int32_t code) {
    ErrorPost(ERR_ID_CORE, code);
    return code;
}

// Pass 1, last node to first: requirements travel upstream.
int32_t PassRequirements(Analysis& a) {
    // Outputs lead to higher indices, so the lists of a node's targets are finished before the
    // node reads them.
    for (int32_t i = a.n - 1; i >= 0; --i) {
        const PipelineNodeDefinition* d = Def(a, i);
        for (int32_t c = 0; c < d->clusterCount; ++c) {
            ClusterDefinition* cd = d->clustersOfInterest[c].clusterDef;
            if (!cd) return Fail(ERR_PIPELINE_CLUSTER_WITHOUT_DEFINITION);
            // Disposition and the slot tables find a cluster by its definition, so a node may name
            // each definition only once.
            for (int32_t c2 = 0; c2 < c; ++c2) {
                if (d->clustersOfInterest[c2].clusterDef == cd)
                    return Fail(ERR_PIPELINE_CLUSTER_TWICE);
            }
        }
        auto* l = static_cast<DepList*>(ArenaTake(&a.arena, sizeof(DepList)));
        auto* entries = static_cast<DepEntry**>(ArenaTake(
            &a.arena, static_cast<size_t>(a.distinct > 0 ? a.distinct : 1) * sizeof(DepEntry*)));
        if (!l || !entries) return Fail(ERR_PIPELINE_WORK_AREA);
        *l = DepList{0, a.distinct, 0, entries, i};
        a.lists[i] = l;

        const PipelineNode& node = a.pipeline->nodes[i];
        for (int32_t k = 0; k < node.outputCount; ++k) {
            int32_t t = node.outputs[k];
            if (t < 0) continue;
            DepList* target = a.lists[t];
            for (int32_t idx = 0; idx < target->count;) {
                DepEntry* e = target->entries[idx];
                uint32_t disp = Disposition(d, k, e->def);
                // A passed cluster must reach this node first, so the request moves up to it. One
                // that the node validates falls through both branches: it is made here, and
                // upstream need not supply it.
                if (disp == PIPELINE_DISPOSITION_PASS) {
                    if (!AddRequirement(a, l, e->def, e->kind, e->consumer)) {
                        return Fail(ERR_PIPELINE_WORK_AREA);
                    }
                } else if (disp == PIPELINE_DISPOSITION_INVALIDATE) {
                    // An optional cluster is merely lost to the target through this output; a
                    // required one makes the whole pipeline invalid.
                    if (e->kind == PIPELINE_REQUIREMENT_REQUIRED) {
                        return Fail(ERR_PIPELINE_REQUIRED_CLUSTER_INVALIDATED);
                    }
                    Withdraw(a, t, e);
                    // When the entry is gone, the next one has moved into idx and must be looked
                    // at before stepping on.
                    if (idx < target->count && target->entries[idx] != e) continue; // removed
                }
                ++idx;
            }
        }
        // The node's own requests come after those of its outputs; a required one here raises an
        // entry that was passed up as optional.
        for (int32_t c = 0; c < d->clusterCount; ++c) {
            int32_t kind = d->inputRequirements ? d->inputRequirements[c] : 0;
            if (kind == PIPELINE_REQUIREMENT_DONT_WANT) continue;
            if (!AddRequirement(a, l, d->clustersOfInterest[c].clusterDef, kind, i)) {
                return Fail(ERR_PIPELINE_WORK_AREA);
            }
        }
    }
    return 0;
}

// Pass 2, first node to last: forced clusters, and the outputs each cluster
// goes on through.
int32_t PassContinues(Analysis& a) {
    for (int32_t i = 0; i < a.n; ++i) {
        const PipelineNodeDefinition* d = Def(a, i);
        DepList* l = a.lists[i];
        for (int32_t c = 0; c < d->clusterCount; ++c) {
            const ClusterRef& ref = d->clustersOfInterest[c];
            // Earlier nodes have been handled by now, so a cluster forced here begins at this node
            // and is not drawn from upstream.
            if (ref.forcePresent && !Find(l, ref.clusterDef) &&
                !Append(a, l, ref.clusterDef, PIPELINE_REQUIREMENT_DONT_WANT, i)) {
                return Fail(ERR_PIPELINE_WORK_AREA);
            }
        }
        const PipelineNode& node = a.pipeline->nodes[i];
        for (int32_t k = 0; k < node.outputCount; ++k) {
            int32_t t = node.outputs[k];
            if (t < 0) continue;
            DepList* target = a.lists[t];
            for (int32_t idx = 0; idx < target->count; ++idx) {
                ClusterDefinition* cd = target->entries[idx]->def;
                uint32_t disp = Disposition(d, k, cd);
                DepEntry* mine = Find(l, cd);
                // The node makes this cluster for the target, so it needs an entry, and later a
                // slot, even if nothing upstream brings it.
                if (disp == PIPELINE_DISPOSITION_VALIDATE && !mine) {
                    mine = Append(a, l, cd, PIPELINE_REQUIREMENT_DONT_WANT, i);
                    if (!mine) return Fail(ERR_PIPELINE_WORK_AREA);
                }
                if (mine &&
                    (disp == PIPELINE_DISPOSITION_PASS || disp == PIPELINE_DISPOSITION_VALIDATE)) {
                    // Going on through outputs 0 and 2 gives the mask 5. Outputs that lead
                    // nowhere, or to a node without the cluster, leave their bit clear.
                    mine->continueMask |= 1u << k;
                }
            }
        }
    }
    return 0;
}

// Joins two chains into the older one, so slots are later handed out in order of first appearance.
void Merge(DepChain* a, DepChain* b) {
    // Paths that split and meet again bring the same chain twice; linking it to itself would make
    // the list endless.
    if (a == b) return;
    DepChain* keep = a->sequence < b->sequence ? a : b;
    DepChain* gone = keep == a ? b : a;
    for (DepEntry* e = gone->first; e; e = e->nextInChain) e->chain = keep;
    keep->last->nextInChain = gone->first;
    keep->last = gone->last;
    gone->first = gone->last = nullptr;
    gone->live = false;
}

// Pass 3: entries joined along the outputs their clusters go on through.
int32_t PassChains(Analysis& a) {
    int32_t total = 0;
    for (int32_t i = 0; i < a.n; ++i) total += a.lists[i]->count;
    a.chains = static_cast<DepChain**>(
        ArenaTake(&a.arena, static_cast<size_t>(total > 0 ? total : 1) * sizeof(DepChain*)));
    if (!a.chains) return Fail(ERR_PIPELINE_WORK_AREA);
    for (int32_t i = 0; i < a.n; ++i) {
        DepList* l = a.lists[i];
        for (int32_t idx = 0; idx < l->count; ++idx) {
            auto* ch = static_cast<DepChain*>(ArenaTake(&a.arena, sizeof(DepChain)));
            if (!ch) return Fail(ERR_PIPELINE_WORK_AREA);
            DepEntry* e = l->entries[idx];
            *ch = DepChain{e, e, a.chainCount, true};
            e->chain = ch;
            a.chains[a.chainCount++] = ch;
        }
    }
    for (int32_t i = 0; i < a.n; ++i) {
        const PipelineNode& node = a.pipeline->nodes[i];
        for (int32_t k = 0; k < node.outputCount; ++k) {
            int32_t t = node.outputs[k];
            if (t < 0) continue;
            DepList* target = a.lists[t];
            for (int32_t idx = 0; idx < target->count; ++idx) {
                DepEntry* e = target->entries[idx];
                // An entry added by pass 2 starts its cluster at t, so it is not joined to one
                // arriving from node i.
                if (e->kind == PIPELINE_REQUIREMENT_DONT_WANT) continue;
                DepEntry* mine = Find(a.lists[i], e->def);
                // Joined entries get one slot, so the cluster keeps its place at both ends of the
                // edge.
                if (mine && (mine->continueMask & (1u << k))) Merge(mine->chain, e->chain);
            }
        }
    }
    return 0;
}

// Pass 4: each chain takes the lowest slot free at every node it touches.
int32_t PassSlots(Analysis& a, int32_t* slotCount) {
    *slotCount = 0;
    for (int32_t c = 0; c < a.chainCount; ++c) {
        DepChain* ch = a.chains[c];
        if (!ch->live) continue;
        uint32_t used = 0;
        // One slot must serve the whole chain, so a slot taken at any of its nodes is ruled out.
        for (DepEntry* e = ch->first; e; e = e->nextInChain) used |= e->owner->usedSlots;
        if (used == 0xFFFFFFFFu) return Fail(ERR_PIPELINE_WORK_AREA);
        // Nodes with masks 3 and 5 combine to 7, so the chain gets slot 3. A free bit exists,
        // because a full mask was refused above.
        int32_t slot = 0;
        while (used & (1u << slot)) ++slot;
        for (DepEntry* e = ch->first; e; e = e->nextInChain) {
            e->slot = slot;
            e->owner->usedSlots |= 1u << slot;
        }
        if (slot + 1 > *slotCount) *slotCount = slot + 1;
    }
    return 0;
}

// Rounds up to the strictest standard alignment so that arrays of different types can follow each
// other in one block; 0 stays 0.
size_t Align(size_t n) {
    constexpr size_t align = alignof(std::max_align_t);
    return (n + align - 1) / align * align;
}

// Pass 5: the kept block, laid out for execution.
int32_t PassLayOut(Analysis& a, int32_t slotCount) {
    Pipeline* p = a.pipeline;
    const size_t slots = static_cast<size_t>(slotCount);

    int32_t clusterCount = 0;
    ClusterDefinition** clusterDefs = static_cast<ClusterDefinition**>(
        ArenaTake(&a.arena, static_cast<size_t>(a.distinct > 0 ? a.distinct : 1) * sizeof(void*)));
    if (!clusterDefs) return Fail(ERR_PIPELINE_WORK_AREA);
    // Separate chains can carry the same definition; they share one PipelineCluster.
    for (int32_t c = 0; c < a.chainCount; ++c) {
        if (!a.chains[c]->live) continue;
        ClusterDefinition* cd = a.chains[c]->first->def;
        bool seen = false;
        for (int32_t j = 0; j < clusterCount && !seen; ++j) seen = clusterDefs[j] == cd;
        if (!seen) clusterDefs[clusterCount++] = cd;
    }
    int32_t requirementCount = 0;
    // Node 0 is the entry, so the clusters it wants are the ones the pipeline as a whole asks for
    // as input.
    for (int32_t idx = 0; a.n > 0 && idx < a.lists[0]->count; ++idx) {
        if (a.lists[0]->entries[idx]->kind != PIPELINE_REQUIREMENT_DONT_WANT) ++requirementCount;
    }

    // Sizes of the kept arrays.
    size_t outputWords = 0;
    for (int32_t i = 0; i < a.n; ++i) outputWords += static_cast<size_t>(p->nodes[i].outputCount);
    // These sizes must mirror the take calls below, rounding included; an array taken there but
    // not counted here would run past the block.
    size_t size = Align(static_cast<size_t>(a.n) * sizeof(PipelineNode));
    size += Align(outputWords * sizeof(int32_t));
    size += Align(sizeof(Packet) + slots * sizeof(Cluster));
    size += Align(static_cast<size_t>(clusterCount) * sizeof(PipelineCluster));
    for (int32_t i = 0; i < a.n; ++i) {
        const PipelineNodeDefinition* d = Def(a, i);
        size += Align(slots * sizeof(PipelineCluster*));
        size += Align((slots + 1) * sizeof(uint32_t));
        size += Align(static_cast<size_t>(d->clusterCount) * sizeof(int32_t));
        size += Align((static_cast<size_t>(d->privateDataSize > 0 ? d->privateDataSize : 0) + 3) &
                      ~size_t(3));
    }
    size += Align(static_cast<size_t>(requirementCount) * sizeof(PipelineInputRequirement));

    auto* block = static_cast<char*>(EngineMalloc(size));
    if (!block) return Fail(ERR_PIPELINE_WORK_AREA); // after the out-of-memory report
    // Slots that no entry fills rely on this for a null cluster and an empty mask.
    std::memset(block, 0, size);
    size_t at = 0;
    auto take = [&](size_t bytes) {
        char* q = block + at;
        at += Align(bytes);
        return q;
    };

    auto* nodes =
        reinterpret_cast<PipelineNode*>(take(static_cast<size_t>(a.n) * sizeof(PipelineNode)));
    auto* outputs = reinterpret_cast<int32_t*>(take(outputWords * sizeof(int32_t)));
    auto* packet = reinterpret_cast<Packet*>(take(sizeof(Packet) + slots * sizeof(Cluster)));
    auto* clusters = reinterpret_cast<PipelineCluster*>(
        take(static_cast<size_t>(clusterCount) * sizeof(PipelineCluster)));
    for (int32_t j = 0; j < clusterCount; ++j) {
        clusters[j] = PipelineCluster{clusterDefs[j], clusterDefs[j]->defaultAttributes};
    }
    auto clusterOf = [&](const ClusterDefinition* cd) {
        for (int32_t j = 0; j < clusterCount; ++j) {
            if (clusters[j].clusterDef == cd) return &clusters[j];
        }
        return static_cast<PipelineCluster*>(nullptr);
    };

    for (int32_t i = 0; i < a.n; ++i) {
        const PipelineNode& from = p->nodes[i];
        const PipelineNodeDefinition* d = from.definition;
        PipelineNode& to = nodes[i];
        to.definition = from.definition;
        to.outputCount = from.outputCount;
        to.outputs = outputs;
        std::memcpy(outputs, from.outputs, static_cast<size_t>(from.outputCount) * sizeof(int32_t));
        outputs += from.outputCount;
        to.initialisationData = from.initialisationData;
        to.initialisationDataSize = from.initialisationDataSize;
        to.sortRecord = nullptr;

        auto* refs = reinterpret_cast<PipelineCluster**>(take(slots * sizeof(PipelineCluster*)));
        to.slotClusterRefs = slots ? refs : nullptr;
        to.slotsContinue = reinterpret_cast<uint32_t*>(take((slots + 1) * sizeof(uint32_t)));
        // Word 0 starts with all bits set and is narrowed by each entry: bit k survives only if
        // every cluster here goes on through output k. Masks 3 and 1 leave 1, and a node without
        // clusters keeps all ones. Word 1 + s is the mask for slot s alone.
        to.slotsContinue[0] = 0xFFFFFFFFu;
        DepList* l = a.lists[i];
        for (int32_t idx = 0; idx < l->count; ++idx) {
            DepEntry* e = l->entries[idx];
            refs[e->slot] = clusterOf(e->def);
            to.slotsContinue[1 + e->slot] = e->continueMask;
            to.slotsContinue[0] &= e->continueMask;
        }
        auto* inputSlots = reinterpret_cast<int32_t*>(
            take(static_cast<size_t>(d->clusterCount) * sizeof(int32_t)));
        to.inputToClusterSlot = d->clusterCount ? inputSlots : nullptr;
        for (int32_t c = 0; c < d->clusterCount; ++c) {
            // -1 marks a cluster of interest that is not present at this node.
            inputSlots[c] = -1;
            for (int32_t s = 0; s < slotCount; ++s) {
                if (refs[s] && refs[s]->clusterDef == d->clustersOfInterest[c].clusterDef) {
                    inputSlots[c] = s;
                    break;
                }
            }
        }
        // Rounded up to a multiple of four, so 5 becomes 8, exactly as in the sizing above.
        size_t privateSize =
            (static_cast<size_t>(d->privateDataSize > 0 ? d->privateDataSize : 0) + 3) & ~size_t(3);
        char* priv = take(privateSize);
        to.privateData = privateSize ? priv : nullptr;
    }

    auto* requirements = reinterpret_cast<PipelineInputRequirement*>(
        take(static_cast<size_t>(requirementCount) * sizeof(PipelineInputRequirement)));
    int32_t r = 0;
    for (int32_t idx = 0; a.n > 0 && idx < a.lists[0]->count; ++idx) {
        DepEntry* e = a.lists[0]->entries[idx];
        if (e->kind != PIPELINE_REQUIREMENT_DONT_WANT)
            requirements[r++] = {e->def, e->kind, e->slot};
    }
    // Leaves the requirements in order of definition address. Addresses can use any bit, hence the
    // full key range.
    RadixSortByKey(requirements, requirementCount, sizeof(PipelineInputRequirement),
                   offsetof(PipelineInputRequirement, clusterDef), 0, UINTPTR_MAX);

    packet->numClusters = static_cast<uint16_t>(slotCount);
    packet->pipeline = p;
    // The packet starts out with the tables of the entry node; an empty pipeline keeps the nulls
    // from the clearing.
    if (a.n > 0) {
        packet->inputToClusterSlot = nodes[0].inputToClusterSlot;
        packet->slotsContinue = nodes[0].slotsContinue;
        packet->slotClusterRefs = nodes[0].slotClusterRefs;
    }

    // From here nothing can fail. The nodes, their tables, the packet and the requirements all lie
    // inside nodeBlock, so they live and go together.
    p->nodeBlock = block;
    p->nodeBlockSize = size;
    p->nodes = nodes;
    p->packet = packet;
    p->packetNumClusterSlots = slotCount;
    p->packetState = PIPELINE_PACKET_NONE;
    p->numInputRequirements = requirementCount;
    p->inputRequirements = requirementCount ? requirements : nullptr;
    p->entryNode = 0;
    return 0;
}

// Copied out because elementSize and keyOffset need not keep the key aligned.
uintptr_t KeyAt(const char* base, size_t elementSize, size_t keyOffset, int32_t i) {
    uintptr_t key;
    std::memcpy(&key, base + static_cast<size_t>(i) * elementSize + keyOffset, sizeof(key));
    return key;
}

void SwapRecords(char* base, size_t elementSize, int32_t i, int32_t j) {
    if (i == j) return;
    char* a = base + static_cast<size_t>(i) * elementSize;
    char* b = base + static_cast<size_t>(j) * elementSize;
    for (size_t k = 0; k < elementSize; ++k) {
        char t = a[k];
        a[k] = b[k];
        b[k] = t;
    }
}
} // namespace

// Returns 0 or the code of the first failure, which has been posted by then; on failure the
// pipeline keeps its old nodes.
int32_t PipelineResolveDependencies(Pipeline* pipeline) {
    Analysis a{};
    a.pipeline = pipeline;
    a.n = pipeline->numNodes;

    // Distinct cluster definitions over every node's clusters of interest.
    int32_t interests = 0;
    for (int32_t i = 0; i < a.n; ++i) interests += pipeline->nodes[i].definition->clusterCount;
    a.distinct = interests; // an upper bound is enough to size the lists

    const size_t d = static_cast<size_t>(a.distinct > 0 ? a.distinct : 1);
    const size_t n = static_cast<size_t>(a.n);
    const size_t pad = alignof(std::max_align_t);
    size_t bytes = n * (sizeof(DepList*) + sizeof(int32_t)) + 4 * pad;
    bytes += n * (sizeof(DepList) + pad + d * sizeof(DepEntry*) + pad);  // lists
    // Twice as many entries as list places: an entry withdrawn in pass 1 keeps its memory, and
    // pass 2 may append the same cluster again.
    bytes += 2 * n * d * (sizeof(DepEntry) + pad);                       // entries
    bytes += n * d * (sizeof(DepChain*) + sizeof(DepChain) + pad) + pad; // chains
    bytes += d * sizeof(ClusterDefinition*) + pad;                       // kept cluster list
    a.arena = Arena{static_cast<char*>(EngineMalloc(bytes)), bytes, 0};

    int32_t result = 0;
    a.lists = static_cast<DepList**>(ArenaTake(&a.arena, n * sizeof(DepList*) + 1));
    a.inputs = static_cast<int32_t*>(ArenaTake(&a.arena, n * sizeof(int32_t) + 1));
    if (!a.lists || !a.inputs) {
        result = Fail(ERR_PIPELINE_WORK_AREA);
    } else {
        for (int32_t i = 0; i < a.n; ++i) a.inputs[i] = 0;
        for (int32_t i = 0; i < a.n; ++i) {
            const PipelineNode& node = pipeline->nodes[i];
            for (int32_t k = 0; k < node.outputCount; ++k) {
                if (node.outputs[k] >= 0) ++a.inputs[node.outputs[k]];
            }
        }
        int32_t slotCount = 0;
        result = PassRequirements(a);
        // Each pass reads what the ones before it wrote, so the order is fixed and the first
        // failure stops the rest.
        if (result == 0) result = PassContinues(a);
        if (result == 0) result = PassChains(a);
        if (result == 0) result = PassSlots(a, &slotCount);
        if (result == 0) result = PassLayOut(a, slotCount);
    }
    // Frees lists, entries and chains in one go; the kept block holds no pointer into the arena.
    EngineFree(a.arena.base);
    return result;
}

// Sorts records in place by an unsigned key of pointer size, first splitting on bits from the top,
// then running an insertion sort over the nearly ordered result. Equal keys may change their
// order. A key that does not fit the record, or an empty key range, returns with nothing sorted.
void RadixSortByKey(void* array, int32_t count, size_t elementSize, size_t keyOffset,
                    uintptr_t minimum, uintptr_t maximum) {
    if (!array || keyOffset + sizeof(uintptr_t) > elementSize || !(minimum < maximum)) return;
    char* base = static_cast<char*>(array);
    constexpr int32_t kInsertionRun = 5;

    if (count > kInsertionRun) {
        // Splitting starts at the highest bit of maximum, which saves passes over bits that are
        // zero in every key: a maximum of 6 starts at bit 2.
        int32_t topBit = static_cast<int32_t>(sizeof(uintptr_t) * 8) - 1;
        while (topBit > 0 && !(maximum & (uintptr_t(1) << topBit))) --topBit;
        // Pending ranges [lo, hi) with the bit to split on next.
        struct Range {
            int32_t lo, hi, bit;
        };
        Range stack[sizeof(uintptr_t) * 8 * 2 + 2];
        int32_t depth = 0;
        stack[depth++] = Range{0, count, topBit};
        while (depth > 0) {
            Range r = stack[--depth];
            uintptr_t mask = uintptr_t(1) << r.bit;
            // Moves keys with the bit clear to the front. On bit 2, keys 4 1 6 2 5 3 become 3 1 2
            // 6 5 4 and i ends at 3, which gives the ranges [0, 3) and [3, 6).
            int32_t i = r.lo, j = r.hi - 1;
            while (true) {
                while (i <= j && !(KeyAt(base, elementSize, keyOffset, i) & mask)) ++i;
                while (i <= j && (KeyAt(base, elementSize, keyOffset, j) & mask)) --j;
                if (i >= j) break;
                SwapRecords(base, elementSize, i, j);
            }
            if (r.bit == 0) continue;
            // The larger part goes on the stack first so the stack stays shallow.
            Range low{r.lo, i, r.bit - 1}, high{i, r.hi, r.bit - 1};
            int32_t lowN = low.hi - low.lo, highN = high.hi - high.lo;
            if (lowN > highN) {
                if (lowN > kInsertionRun) stack[depth++] = low;
                if (highN > kInsertionRun) stack[depth++] = high;
            } else {
                if (highN > kInsertionRun) stack[depth++] = high;
                if (lowN > kInsertionRun) stack[depth++] = low;
            }
        }
    }

    // The lowest of the first records is the sentinel of the insertion sort.
    int32_t lowest = 0;
    for (int32_t i = 1; i < count && i < kInsertionRun; ++i) {
        if (KeyAt(base, elementSize, keyOffset, i) < KeyAt(base, elementSize, keyOffset, lowest))
            lowest = i;
    }
    if (count > 0) SwapRecords(base, elementSize, 0, lowest);
    // With keys no greater than maximum, each short run already lies where it belongs as a whole,
    // so a record moves only a few steps.
    for (int32_t i = 1; i < count; ++i) {
        for (int32_t j = i; j > 0 && KeyAt(base, elementSize, keyOffset, j) <
                                         KeyAt(base, elementSize, keyOffset, j - 1);
             --j) {
            SwapRecords(base, elementSize, j, j - 1);
        }
    }
}
