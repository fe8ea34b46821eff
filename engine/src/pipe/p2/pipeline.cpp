/*
 * Builds, compiles and runs pipelines, graphs of nodes that pass one packet along their outputs. A
 * locked pipeline has a roomy node block that fragments are added to; PipelineUnlock checks and
 * sorts the graph, has PipelineResolveDependencies build the execution block and runs the nodes'
 * inits, and PipelineLock goes back the other way. PipelineExecute calls the entry node's body,
 * and bodies reach later nodes through PipelineNodeHandOn, nested inside one another. The current
 * run lives in the static s_execution and cluster data in the shared s_heap, so the module must be
 * open first.
 */
#include "engine/src/pipe/p2/pipeline.h"

#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/pipe/p2/pipedep.h"
#include "engine/src/plcore/err.h"

namespace {
// Byte offset of this module's globals inside the engine instance, negative until the module is
// first opened.
int32_t s_offset = -1;
int32_t s_openCount = 0;
FreeList s_pipelineListRecord;
// One heap serves all pipelines, so a reset drops the cluster data of any run still in progress.
PipelineHeap* s_heap = nullptr;
// Record of the innermost run; success starts at 1 and is cleared by the first failing body.
PipelineExecution s_execution = {};

constexpr RenderStateVector kDefaultRenderStates = {
    {7, 2, 5, 6, 0, 1, 1, 2, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}};

// Gives null unless the module is open and the engine exists, so callers test the result or fall
// back to a default.
PipelineModuleGlobals* Globals() {
    if (s_openCount == 0 || s_offset < 0 || !g_engine) return nullptr;
    return reinterpret_cast<PipelineModuleGlobals*>(reinterpret_cast<char*>(g_engine) + s_offset);
}

int32_t NodeMaximum() {
    PipelineModuleGlobals* g = Globals();
    return g ? g->nodeMaximum : PIPELINE_DEFAULT_NODE_MAXIMUM;
}

size_t Align(size_t n) {
    constexpr size_t align = alignof(std::max_align_t);
    return (n + align - 1) / align * align;
}

// Locked layout: room for the node maximum of nodes, one 32-word output table
// and one sort record per possible node.
size_t LockedBlockSize(int32_t maximum) {
    // Each part is rounded up on its own so that the next one starts aligned. OutputTable and
    // SortRecord repeat these sums and must be given the same maximum.
    size_t m = static_cast<size_t>(maximum);
    return Align(m * sizeof(PipelineNode)) + Align(m * PIPELINE_MAX_OUTPUTS * sizeof(int32_t)) +
           Align(m * sizeof(PipelineNodeSortRecord));
}

int32_t* OutputTable(void* block, int32_t maximum, int32_t index) {
    char* base =
        static_cast<char*>(block) + Align(static_cast<size_t>(maximum) * sizeof(PipelineNode));
    return reinterpret_cast<int32_t*>(base) + static_cast<size_t>(index) * PIPELINE_MAX_OUTPUTS;
}

PipelineNodeSortRecord* SortRecord(void* block, int32_t maximum, int32_t index) {
    size_t m = static_cast<size_t>(maximum);
    char* base = static_cast<char*>(block) + Align(m * sizeof(PipelineNode)) +
                 Align(m * PIPELINE_MAX_OUTPUTS * sizeof(int32_t));
    return reinterpret_cast<PipelineNodeSortRecord*>(base) + index;
}

// A new locked block holding `count` nodes taken from `from` in the order
// `order` gives (null: as they are), outputs renumbered to match. Node
// pointers into the old block are not carried over; the initialisation data
// moves to the new block.
void* BuildLockedBlock(const PipelineNode* from, int32_t count, const int32_t* order,
                       const int32_t* newIndexOfOld) {
    int32_t maximum = NodeMaximum();
    // The pipeline may already hold more nodes than the current maximum; the block must still take
    // them all.
    if (count > maximum) maximum = count;
    size_t size = LockedBlockSize(maximum);
    void* block = EngineMalloc(size);
    if (!block) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(block, 0, size);
    auto* nodes = static_cast<PipelineNode*>(block);
    for (int32_t j = 0; j < maximum; ++j) {
        nodes[j].outputs = OutputTable(block, maximum, j);
        // The zero fill alone would link each output to node 0, a valid index.
        for (int32_t k = 0; k < PIPELINE_MAX_OUTPUTS; ++k)
            nodes[j].outputs[k] = PIPELINE_OUTPUT_UNCONNECTED;
        nodes[j].sortRecord = SortRecord(block, maximum, j);
    }
    for (int32_t j = 0; j < count; ++j) {
        const PipelineNode& src = from[order ? order[j] : j];
        PipelineNode& dst = nodes[j];
        dst.definition = src.definition;
        dst.outputCount = src.outputCount;
        for (int32_t k = 0; k < src.outputCount; ++k) {
            int32_t t = src.outputs[k];
            // Unconnected outputs are negative and pass through as they are; the others are
            // translated so that they still lead to the same node after reordering.
            dst.outputs[k] = (t >= 0 && newIndexOfOld) ? newIndexOfOld[t] : t;
        }
        // Only the pointer is copied, so both blocks share the data, and dropping one of the
        // blocks must not free it.
        dst.initialisationData = src.initialisationData;
        dst.initialisationDataSize = src.initialisationDataSize;
    }
    return block;
}

void UseBlock(Pipeline* p, void* block, size_t size) {
    p->nodeBlock = block;
    p->nodeBlockSize = size;
    p->nodes = static_cast<PipelineNode*>(block);
}

// The packet and the requirements lie in the execution block, so these pointers must go whenever
// that block does.
void ClearCompiled(Pipeline* p) {
    p->packet = nullptr;
    p->packetNumClusterSlots = 0;
    p->packetState = PIPELINE_PACKET_NONE;
    p->numInputRequirements = 0;
    p->inputRequirements = nullptr;
}

// True when another node of the pipeline than `skip` uses the definition.
bool DefinitionUsedElsewhere(const Pipeline* p, const PipelineNodeDefinition* d, int32_t skip) {
    for (int32_t i = 0; i < p->numNodes; ++i) {
        if (i != skip && p->nodes[i].definition == d) return true;
    }
    return false;
}

// A node of an unlocked pipeline stops being used.
void NodeRelease(PipelineNode* node) {
    PipelineNodeDefinition* d = node->definition;
    // The node's term runs while its definition still counts as in use; the definition's own term
    // follows when the last counted use ends.
    if (d->nodeTerm) d->nodeTerm(node);
    if (d->useCount > 0 && --d->useCount == 0 && d->definitionTerm) d->definitionTerm(d);
}

// Removes the last node of a locked pipeline (fragment roll-back): its
// initialisation data goes; its definition stays the caller's.
void RemoveLastNode(Pipeline* p) {
    int32_t last = p->numNodes - 1;
    PipelineNode& node = p->nodes[last];
    EngineFree(node.initialisationData);
    // Since the node is the last one, no other index shifts, and links to it just become
    // unconnected.
    for (int32_t i = 0; i < last; ++i) {
        for (int32_t k = 0; k < p->nodes[i].outputCount; ++k) {
            if (p->nodes[i].outputs[k] == last)
                p->nodes[i].outputs[k] = PIPELINE_OUTPUT_UNCONNECTED;
        }
    }
    // The output table and sort record are fixed places in the locked block, so their addresses
    // must survive the wipe for the next node added at this index.
    int32_t* outputs = node.outputs;
    PipelineNodeSortRecord* sort = node.sortRecord;
    node = PipelineNode{};
    node.outputs = outputs;
    for (int32_t k = 0; k < PIPELINE_MAX_OUTPUTS; ++k) outputs[k] = PIPELINE_OUTPUT_UNCONNECTED;
    node.sortRecord = sort;
    *sort = PipelineNodeSortRecord{};
    --p->numNodes;
}

bool DefinitionAcceptable(const PipelineNodeDefinition* d) {
    // PipelineNodeGetOutputTarget shifts a 32-bit value by the output number, so this limit also
    // keeps that shift in range.
    if (d->outputCount < 0 || d->outputCount > PIPELINE_MAX_OUTPUTS) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_TOO_MANY_OUTPUTS);
        return false;
    }
    if (d->clusterCount < 0 || d->clusterCount > PIPELINE_MAX_CLUSTERS) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_TOO_MANY_CLUSTERS);
        return false;
    }
    // Outputs must be fewer than the node maximum: with a maximum of 8, a definition with 7 passes
    // and one with 8 is refused.
    if (d->outputCount >= NodeMaximum()) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_TOO_MANY_NODES);
        return false;
    }
    return true;
}

void EmptySlot(Cluster* c, PipelineHeap* heap) {
    // Data flagged as external did not come from the heap and must not be given to it. The flag
    // has to be read before it is cleared below.
    if (!(c->flags & CLUSTER_EXTERNAL_DATA)) PipelineHeapFree(heap, c->data);
    c->flags = 0;
    c->stride = 0;
    c->data = nullptr;
    c->numAlloced = 0;
    c->numUsed = 0;
    // A null clusterRef marks the slot as empty for the loops that release slots.
    c->clusterRef = nullptr;
}

// Depth-first placement from the entry node: a node is placed once all its
// inputs were visited. Fills order[new] = old and newIndexOfOld[old] = new;
// false when some node was never placed.
bool TopologicalOrder(Pipeline* p, int32_t* order, int32_t* newIndexOfOld) {
    // Relies on PipelineUnlock having counted `inputs` in each sort record.
    int32_t placed = 0;
    for (int32_t i = 0; i < p->numNodes; ++i) {
        newIndexOfOld[i] = -1;
        p->nodes[i].sortRecord->inputsVisited = 0;
    }
    // An explicit stack of (node, next output to look at).
    int32_t stackNode[PIPELINE_DEFAULT_NODE_MAXIMUM * 2];
    int32_t stackOutput[PIPELINE_DEFAULT_NODE_MAXIMUM * 2];
    int32_t* nodeStack = stackNode;
    int32_t* outStack = stackOutput;
    int32_t* heapStack = nullptr;
    // A node is placed at most once, so the stack never gets deeper than the node count.
    if (p->numNodes > PIPELINE_DEFAULT_NODE_MAXIMUM * 2) {
        heapStack = static_cast<int32_t*>(
            EngineMalloc(2 * sizeof(int32_t) * static_cast<size_t>(p->numNodes)));
        if (!heapStack) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return false;
        }
        nodeStack = heapStack;
        outStack = heapStack + p->numNodes;
    }
    int32_t depth = 0;
    auto place = [&](int32_t i) {
        newIndexOfOld[i] = placed;
        order[placed++] = i;
        nodeStack[depth] = i;
        outStack[depth++] = 0;
    };
    place(p->entryNode);
    while (depth > 0) {
        int32_t i = nodeStack[depth - 1];
        // The counter advances before the output is followed, so when the search returns to this
        // node it goes on with the next output.
        int32_t k = outStack[depth - 1]++;
        if (k >= p->nodes[i].outputCount) {
            --depth;
            continue;
        }
        int32_t t = p->nodes[i].outputs[k];
        if (t < 0) continue;
        PipelineNodeSortRecord* r = p->nodes[t].sortRecord;
        // Links are counted, not nodes: two outputs to one target are two inputs. With links 0 to
        // 1, 0 to 2, 1 to 3 and 2 to 3, node 3 is first seen through node 1 and has to wait; the
        // visit through node 2 completes its two inputs, which gives the order 0, 1, 2, 3.
        if (++r->inputsVisited == r->inputs && newIndexOfOld[t] < 0) place(t);
    }
    EngineFree(heapStack);
    // Nodes on a cycle wait for one another and never reach their input count, and the nodes they
    // feed wait with them.
    for (int32_t i = 0; i < p->numNodes; ++i) {
        if (p->nodes[i].sortRecord->inputsVisited != p->nodes[i].sortRecord->inputs ||
            newIndexOfOld[i] < 0) {
            ErrorPost(ERR_ID_CORE, ERR_PIPELINE_CYCLE);
            return false;
        }
    }
    return true;
}

// Runs the inits and configs of a freshly compiled pipeline; on failure
// undoes what ran and returns false.
bool InitNodes(Pipeline* p) {
    const int32_t n = p->numNodes;
    int32_t lowestCounted = n; // nodes [lowestCounted, n) raised their use count
    int32_t lowestInited = n;  // nodes [lowestInited, n) ran their node init
    bool ok = true;
    // A node's targets have higher indices after the sort, so going backwards initialises them
    // before the node that feeds them.
    for (int32_t i = n - 1; i >= 0 && ok; --i) {
        PipelineNode* node = &p->nodes[i];
        PipelineNodeDefinition* d = node->definition;
        // The definition's init runs for its first use only. If it fails, the count is taken back
        // here, because this node lies outside the range undone below.
        if (d->useCount++ == 0 && d->definitionInit && !d->definitionInit(d)) {
            d->useCount--;
            ok = false;
            break;
        }
        lowestCounted = i;
        if (d->nodeInit && !d->nodeInit(node)) {
            ok = false;
            break;
        }
        lowestInited = i;
    }
    // Configs wait until every init has succeeded, so they can rely on all nodes being
    // initialised.
    for (int32_t i = n - 1; i >= 0 && ok; --i) {
        PipelineNode* node = &p->nodes[i];
        if (node->definition->nodeConfig && !node->definition->nodeConfig(node, p)) ok = false;
    }
    if (ok) return true;
    // Undoes in the reverse order of the inits. If the node init fails at node 1 of four,
    // lowestCounted is 1 and lowestInited is 2: nodes 1 to 3 give back their use, but node terms
    // run for nodes 2 and 3 only.
    for (int32_t i = lowestCounted; i < n; ++i) {
        PipelineNode* node = &p->nodes[i];
        PipelineNodeDefinition* d = node->definition;
        if (i >= lowestInited && d->nodeTerm) d->nodeTerm(node);
        if (--d->useCount == 0 && d->definitionTerm) d->definitionTerm(d);
    }
    return false;
}
} // namespace

// Success is reported by returning the instance, failure by null.
void* PipelineEngineModuleOpen(void* instance, int32_t offset, int32_t) {
    return PipelineModuleOpen(instance, offset) ? instance : nullptr;
}

void* PipelineEngineModuleClose(void* instance, int32_t, int32_t) {
    PipelineModuleClose();
    return instance;
}

bool PipelineModuleOpen(void* instance, int32_t offset) {
    s_offset = offset;
    // On a first open Globals() still gives null, as the count is raised last, so the address is
    // worked out from the instance.
    auto* g = reinterpret_cast<PipelineModuleGlobals*>(static_cast<char*>(instance) + offset);
    *g = PipelineModuleGlobals{};
    s_heap = PipelineHeapCreate(PIPELINE_HEAP_DEFAULT_BLOCK_SIZE);
    if (!s_heap) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return false;
    }
    g->pipelineFreeList = FreeListCreate(sizeof(Pipeline), 64, 4, 1, &s_pipelineListRecord);
    if (!g->pipelineFreeList) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        // The open count has not been raised yet, so only the heap has to be undone.
        PipelineHeapDestroy(s_heap);
        s_heap = nullptr;
        return false;
    }
    g->nodeMaximum = PIPELINE_DEFAULT_NODE_MAXIMUM;
    g->defaultRenderStateVector = kDefaultRenderStates;
    g->cleared[0] = g->cleared[1] = 0;
    ++s_openCount;
    return true;
}

bool PipelineModuleClose() {
    PipelineModuleGlobals* g = Globals();
    if (!g) return false;
    FreeListDestroy(g->pipelineFreeList);
    g->pipelineFreeList = nullptr;
    PipelineHeapDestroy(s_heap);
    s_heap = nullptr;
    --s_openCount;
    return true;
}

PipelineModuleGlobals* PipelineModuleGetGlobals() { return Globals(); }

PipelineHeap* PipelineGetHeap() { return s_heap; }

PipelineExecution* PipelineGetExecution() { return &s_execution; }

Pipeline* PipelineCreate() {
    PipelineModuleGlobals* g = Globals();
    // With the module closed there is no list to draw from, and the call fails as out of memory.
    auto* p = g ? static_cast<Pipeline*>(EngineFreeListAlloc(g->pipelineFreeList)) : nullptr;
    if (!p) {
        ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *p = Pipeline{};
    return p;
}

void PipelineDestroy(Pipeline* pipeline) {
    if (!pipeline) return;
    // numNodes shrinks along with the loop, so DefinitionUsedElsewhere sees only nodes that still
    // have their definition.
    for (int32_t i = pipeline->numNodes - 1; i >= 0; --i) {
        PipelineNode* node = &pipeline->nodes[i];
        PipelineNodeDefinition* d = node->definition;
        // PipelineLock already released the nodes of a locked pipeline; doing it again would lower
        // the use counts twice.
        if (!pipeline->locked) NodeRelease(node);
        // An owned definition goes with the last node that uses it.
        if (d->owned && d->useCount == 0 && !DefinitionUsedElsewhere(pipeline, d, i)) EngineFree(d);
        node->definition = nullptr;
        EngineFree(node->initialisationData);
        node->initialisationData = nullptr;
        pipeline->numNodes = i;
    }
    EngineFree(pipeline->nodeBlock);
    PipelineModuleGlobals* g = Globals();
    if (g) EngineFreeListFree(g->pipelineFreeList, pipeline);
}

Pipeline* PipelineLock(Pipeline* pipeline) {
    if (!pipeline) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    if (pipeline->locked) return pipeline;
    // Built before anything is released, so running out of memory leaves the pipeline unlocked and
    // usable. The nodes keep the order of the last unlock, which can differ from the order they
    // were added in.
    void* block = BuildLockedBlock(pipeline->nodes, pipeline->numNodes, nullptr, nullptr);
    if (!block) return nullptr;
    pipeline->locked = 1;
    // Terms see the compiled tables before they go.
    for (int32_t i = 0; i < pipeline->numNodes; ++i) NodeRelease(&pipeline->nodes[i]);
    // Must come to the same maximum as in BuildLockedBlock, as the size recorded here describes
    // that block.
    int32_t maximum = NodeMaximum() > pipeline->numNodes ? NodeMaximum() : pipeline->numNodes;
    EngineFree(pipeline->nodeBlock);
    UseBlock(pipeline, block, LockedBlockSize(maximum));
    ClearCompiled(pipeline);
    return pipeline;
}

Pipeline* PipelineAddFragment(Pipeline* pipeline, int32_t* firstIndex, ...) {
    va_list args;
    va_start(args, firstIndex);
    Pipeline* result = PipelineAddFragmentV(pipeline, firstIndex, args);
    va_end(args);
    return result;
}

Pipeline* PipelineAddFragmentV(Pipeline* pipeline, int32_t* firstIndex, va_list definitions) {
    PipelineNodeDefinition* list[PIPELINE_DEFAULT_NODE_MAXIMUM + 1];
    int32_t count = 0;
    va_list copy;
    // Reading through a copy leaves the caller's list where it was. The list must end with a null
    // pointer, since nothing else stops the loop.
    va_copy(copy, definitions);
    while (PipelineNodeDefinition* d = va_arg(copy, PipelineNodeDefinition*)) {
        // Surplus definitions are counted but not stored, which keeps the array within bounds and
        // lets the call be refused below.
        if (count <= PIPELINE_DEFAULT_NODE_MAXIMUM) list[count] = d;
        ++count;
    }
    va_end(copy);
    if (count > PIPELINE_DEFAULT_NODE_MAXIMUM) {
        // More than any pipeline can hold: refused whatever the pipeline.
        if (!pipeline) {
            ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        } else if (!pipeline->locked) {
            ErrorPost(ERR_ID_CORE, ERR_PIPELINE_NOT_LOCKED);
        } else {
            ErrorPost(ERR_ID_CORE, ERR_PIPELINE_TOO_MANY_NODES);
        }
        return nullptr;
    }
    return PipelineAddFragmentArray(pipeline, firstIndex, list, count);
}

Pipeline* PipelineAddFragmentArray(Pipeline* pipeline, int32_t* firstIndex,
                                   PipelineNodeDefinition* const* definitions, int32_t count) {
    if (!pipeline) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    if (!pipeline->locked) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_NOT_LOCKED);
        return nullptr;
    }
    if (count <= 0 || !definitions) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        if (!definitions[i]) {
            ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
            return nullptr;
        }
    }
    if (pipeline->numNodes + count > NodeMaximum()) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_TOO_MANY_NODES);
        return nullptr;
    }
    // Output 0 of each new node is linked to the next new one; linking the fragment to earlier
    // nodes is left to the caller. Three definitions added to a pipeline of 3 nodes become nodes
    // 3, 4 and 5, linked 3 to 4 and 4 to 5, and firstIndex receives 3.
    const int32_t first = pipeline->numNodes;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        PipelineNodeDefinition* d = definitions[i];
        if (!DefinitionAcceptable(d)) {
            ok = false;
            break;
        }
        int32_t index = pipeline->numNodes++;
        PipelineNode& node = pipeline->nodes[index];
        node.definition = d;
        node.outputCount = d->outputCount;
        if (index > first) {
            PipelineNode& prev = pipeline->nodes[index - 1];
            // The chain needs a free output 0 on the previous node, so a definition without
            // outputs can only come last in a fragment.
            if (prev.outputCount < 1 || prev.outputs[0] != PIPELINE_OUTPUT_UNCONNECTED) {
                RemoveLastNode(pipeline);
                ok = false;
                break;
            }
            prev.outputs[0] = index;
        }
    }
    // A fragment is added whole or not at all.
    if (!ok) {
        while (pipeline->numNodes > first) RemoveLastNode(pipeline);
        return nullptr;
    }
    if (firstIndex) *firstIndex = first;
    return pipeline;
}

Pipeline* PipelineUnlock(Pipeline* pipeline) {
    if (!pipeline) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    if (!pipeline->locked) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_NOT_LOCKED);
        return nullptr;
    }
    // There is nothing to compile, and PipelineExecute accepts an empty pipeline as it is.
    if (pipeline->numNodes == 0) {
        pipeline->locked = 0;
        return pipeline;
    }
    const int32_t n = pipeline->numNodes;
    if (pipeline->entryNode < 0 || pipeline->entryNode >= n ||
        !pipeline->nodes[pipeline->entryNode].definition) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_BAD_ENTRY_NODE);
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!pipeline->nodes[i].definition) {
            ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
            return nullptr;
        }
        // An earlier unlock that failed may have left its counts here, and they would add up.
        pipeline->nodes[i].sortRecord->inputs = 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const PipelineNode& node = pipeline->nodes[i];
        for (int32_t k = 0; k < node.outputCount; ++k) {
            int32_t t = node.outputs[k];
            if (t == PIPELINE_OUTPUT_UNCONNECTED) continue;
            if (t < 0 || t >= n) {
                ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
                return nullptr;
            }
            ++pipeline->nodes[t].sortRecord->inputs;
        }
    }
    // The sort starts at the entry without waiting for anything, so the entry may have no inputs;
    // each other node needs at least one, or the sort could not reach it.
    if (pipeline->nodes[pipeline->entryNode].sortRecord->inputs != 0) {
        ErrorPost(ERR_ID_CORE, ERR_PIPELINE_BAD_ENTRY_NODE);
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (i != pipeline->entryNode && pipeline->nodes[i].sortRecord->inputs == 0) {
            ErrorPost(ERR_ID_CORE, ERR_PIPELINE_NODE_WITHOUT_INPUT);
            return nullptr;
        }
    }

    // Order the nodes in a new locked block; the caller's block stays until
    // the compiled one is in place, so any failure leaves the pipeline as it was.
    int32_t orderBuffer[PIPELINE_DEFAULT_NODE_MAXIMUM * 2];
    int32_t* order = orderBuffer;
    int32_t* allocated = nullptr;
    // The buffer holds two arrays of n entries, first the order and then the new indices.
    if (n > PIPELINE_DEFAULT_NODE_MAXIMUM) {
        allocated =
            static_cast<int32_t*>(EngineMalloc(2 * sizeof(int32_t) * static_cast<size_t>(n)));
        if (!allocated) {
            ErrorPost(ERR_ID_CORE, ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        order = allocated;
    }
    int32_t* newIndexOfOld = order + n;
    void* ordered = nullptr;
    // For a chain from node 2 to 0 to 1 with entry 2, order is {2, 0, 1} and newIndexOfOld is {1,
    // 2, 0}. Indices a caller kept from before, such as firstIndex, can therefore name another
    // node after the unlock.
    if (TopologicalOrder(pipeline, order, newIndexOfOld)) {
        ordered = BuildLockedBlock(pipeline->nodes, n, order, newIndexOfOld);
    }
    EngineFree(allocated);
    if (!ordered) return nullptr;

    // Until the dependencies are resolved, nodeBlock still names the caller's block while nodes
    // points at the sorted copy, whose entry is node 0. Block, size and entry are saved because
    // both failure paths below put them back.
    void* lockedBlock = pipeline->nodeBlock;
    size_t lockedSize = pipeline->nodeBlockSize;
    int32_t lockedEntry = pipeline->entryNode;
    pipeline->nodes = static_cast<PipelineNode*>(ordered);
    pipeline->entryNode = 0;
    if (PipelineResolveDependencies(pipeline) != 0) {
        EngineFree(ordered);
        UseBlock(pipeline, lockedBlock, lockedSize);
        pipeline->entryNode = lockedEntry;
        return nullptr;
    }
    // The nodes now live in the execution block, so the sorted copy can go.
    EngineFree(ordered);
    if (!InitNodes(pipeline)) {
        // Only the execution block is freed; the packet and requirements inside it go too, hence
        // the clearing after the caller's block is back.
        EngineFree(pipeline->nodeBlock);
        UseBlock(pipeline, lockedBlock, lockedSize);
        ClearCompiled(pipeline);
        pipeline->entryNode = lockedEntry;
        return nullptr;
    }
    EngineFree(lockedBlock);
    pipeline->locked = 0;
    return pipeline;
}

PipelineNode* PipelineFindNodeByName(Pipeline* pipeline, const char* name, PipelineNode* startAfter,
                                     int32_t* index) {
    if (index) *index = -1;
    if (!pipeline || !name) return nullptr;
    int32_t from = 0;
    // Passing the last hit as startAfter walks through all nodes of one name. A pointer outside
    // this pipeline's nodes gives null.
    if (startAfter) {
        if (startAfter < pipeline->nodes || startAfter >= pipeline->nodes + pipeline->numNodes)
            return nullptr;
        from = static_cast<int32_t>(startAfter - pipeline->nodes) + 1;
    }
    for (int32_t i = from; i < pipeline->numNodes; ++i) {
        const PipelineNodeDefinition* d = pipeline->nodes[i].definition;
        if (d && d->name && g_engine->strings.strCompare(d->name, name) == 0) {
            if (index) *index = i;
            return &pipeline->nodes[i];
        }
    }
    return nullptr;
}

Pipeline* PipelineExecute(Pipeline* pipeline, void* data, bool resetHeap) {
    if (!pipeline) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    if (pipeline->locked) {
        ErrorPost(ERR_ID_CORE, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    if (pipeline->numNodes == 0) return pipeline; // nothing to run
    // Nested runs share this heap, so a body that runs another pipeline should pass resetHeap as
    // false while its own packet still holds heap data.
    if (resetHeap && s_heap && s_heap->dirty) PipelineHeapReset(s_heap);

    // A body may run another pipeline; the outer record comes back afterwards.
    const PipelineExecution outer = s_execution;
    s_execution = PipelineExecution{pipeline, 1, PipelineExecParams{data, s_heap}};
    pipeline->packetState = PIPELINE_PACKET_NONE;
    PipelineNode* entry = &pipeline->nodes[0];
    // The packet finds its slots through the tables of the node that currently has it, so it
    // starts with the entry's.
    if (Packet* packet = pipeline->packet) {
        packet->inputToClusterSlot = entry->inputToClusterSlot;
        packet->slotsContinue = entry->slotsContinue;
        packet->slotClusterRefs = entry->slotClusterRefs;
    }
    // Later nodes run nested inside this one call, so the whole run is over when it returns.
    PipelineNodeBody body = entry->definition->body;
    if (!body || !body(entry, &s_execution.params)) s_execution.success = 0;
    // A packet still live after the bodies is released here. This has to come before the outer
    // record is restored, because the release takes its heap from s_execution.
    if (pipeline->packetState > PIPELINE_PACKET_RELEASED) {
        pipeline->packetState = PIPELINE_PACKET_IN_USE;
        PipelinePacketRelease(pipeline->packet);
    }
    bool success = s_execution.success != 0;
    s_execution = outer;
    return success ? pipeline : nullptr;
}

// More than a lookup: with a live packet it also empties the slots that do not go on through
// `output` and points the packet at the target's tables. It therefore belongs at the moment the
// packet leaves `node`.
PipelineNode* PipelineNodeGetOutputTarget(Pipeline* pipeline, PipelineNode* node, int32_t output) {
    if (!pipeline || !node || output < 0 || output >= node->outputCount) return nullptr;
    int32_t t = node->outputs[output];
    if (t < 0 || t >= pipeline->numNodes) return nullptr;
    PipelineNode* target = &pipeline->nodes[t];
    Packet* packet = pipeline->packet;
    if (!packet) return target;
    if (pipeline->packetState > PIPELINE_PACKET_RELEASED) {
        const uint32_t bit = 1u << output;
        const uint32_t* cont = packet->slotsContinue;
        // A set bit in word 0 means no slot has to be emptied for that output; word 1 + s holds
        // the outputs through which slot s goes on. For output 2 the bit is 4: if word 0 lacks it,
        // a slot with mask 4 is kept and one with mask 1 is emptied.
        if (cont && !(cont[0] & bit)) {
            Cluster* clusters = PacketGetClusters(packet);
            for (int32_t s = 0; s < packet->numClusters; ++s) {
                if (clusters[s].clusterRef && !(cont[1 + s] & bit)) {
                    EmptySlot(&clusters[s],
                              s_execution.params.heap ? s_execution.params.heap : s_heap);
                }
            }
        }
        pipeline->packetState = PIPELINE_PACKET_HANDED_ON;
    }
    packet->inputToClusterSlot = target->inputToClusterSlot;
    packet->slotsContinue = target->slotsContinue;
    packet->slotClusterRefs = target->slotClusterRefs;
    return target;
}

bool PipelineNodeHandOn(Pipeline* pipeline, PipelineNode* node, int32_t output,
                        const PipelineExecParams* params) {
    PipelineNode* next = PipelineNodeGetOutputTarget(pipeline, node, output);
    // An unconnected output gives false but leaves the success flag alone, so it does not fail the
    // run by itself.
    if (!next || !s_execution.success) return false;
    // A failure stays recorded, so each hand-on further up the nest returns false as well.
    if (!next->definition->body || !next->definition->body(next, params)) s_execution.success = 0;
    return s_execution.success != 0;
}

void PipelinePacketRelease(Packet* packet) {
    if (!packet) return;
    // This state keeps PipelineExecute from releasing the packet a second time.
    if (packet->pipeline) packet->pipeline->packetState = PIPELINE_PACKET_RELEASED;
    // Without a heap in the current run's parameters, the module's own heap is used.
    PipelineHeap* heap = s_execution.params.heap ? s_execution.params.heap : s_heap;
    Cluster* clusters = PacketGetClusters(packet);
    for (int32_t s = 0; s < packet->numClusters; ++s) {
        if (clusters[s].clusterRef) EmptySlot(&clusters[s], heap);
    }
    packet->flags = 0;
}

RenderStateVector* RenderStateVectorGetDefault(RenderStateVector* vector) {
    if (!vector) {
        ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    PipelineModuleGlobals* g = Globals();
    // Once the engine has started, any vector receives a copy of the module's defaults. Before
    // that, the built-in values can be written only to the module's own default vector, and other
    // vectors are refused.
    if (g && EngineGetState() == ENGINE_STATE_STARTED) {
        *vector = g->defaultRenderStateVector;
        return vector;
    }
    if (!g || vector != &g->defaultRenderStateVector) {
        ErrorPost(ERR_ID_CORE, ERR_WRONG_VECTOR);
        return nullptr;
    }
    *vector = kDefaultRenderStates;
    return vector;
}
