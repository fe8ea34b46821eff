// Pipelines: graphs of nodes, each an instance of a static node definition.
// A pipeline is built while locked, compiled (ordered, cluster slots
// resolved, per-node memory laid out in one block) when unlocked, and then
// executed on one object at a time, its packet carrying cluster data from
// node to node.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "engine/src/pipe/p2/pipeheap.h"
#include "engine/src/plcore/memory.h"

struct Pipeline;
struct PipelineNode;
struct PipelineNodeDefinition;
struct PipelineCluster;

constexpr int32_t PIPELINE_MAX_OUTPUTS = 32;
constexpr int32_t PIPELINE_MAX_CLUSTERS = 32;
constexpr int32_t PIPELINE_DEFAULT_NODE_MAXIMUM = 64;
constexpr int32_t PIPELINE_OUTPUT_UNCONNECTED = -1;

// Owner plugin ids of pipelines.
constexpr uint32_t PIPELINE_OWNER_CORE = 1;
constexpr uint32_t PIPELINE_OWNER_WORLD = 2;

// What a node wants of a cluster on its input.
enum PipelineRequirement : int32_t {
    PIPELINE_REQUIREMENT_DONT_WANT = 0,
    PIPELINE_REQUIREMENT_REQUIRED = 1,
    PIPELINE_REQUIREMENT_OPTIONAL = 2,
};

// What an output does with a cluster.
enum PipelineDisposition : uint32_t {
    PIPELINE_DISPOSITION_PASS = 0,
    PIPELINE_DISPOSITION_VALIDATE = 1,
    PIPELINE_DISPOSITION_INVALIDATE = 2,
};

struct ClusterDefinition {
    const char* name;
    uintptr_t reserved1;
    uint32_t defaultAttributes;
    uintptr_t reserved2;
};

struct ClusterRef {
    ClusterDefinition* clusterDef;
    int32_t forcePresent; // non-zero: wanted even when nothing upstream makes it
    uint32_t reserved;
};

struct OutputSpec {
    const char* name;
    const uint32_t* dispositions; // one per cluster of interest
    uint32_t allOtherDisposition;
};

struct PipelineCluster {
    ClusterDefinition* clusterDef;
    uint32_t creationAttributes;
};

// Cluster flags.
constexpr uint16_t CLUSTER_EXTERNAL_DATA = 0x2; // data not owned by the pipeline heap

struct Cluster {
    uint16_t flags;
    uint16_t stride;
    void* data;
    void* currentData;
    uint32_t numAlloced;
    uint32_t numUsed;
    PipelineCluster* clusterRef; // non-null: the slot is in use
    uint32_t attributes;
};

// Head of a packet; one Cluster per slot follows it (PacketGetClusters).
struct Packet {
    uint16_t flags;
    uint16_t numClusters;
    Pipeline* pipeline;
    int32_t* inputToClusterSlot;
    uint32_t* slotsContinue;
    PipelineCluster** slotClusterRefs;
};

inline Cluster* PacketGetClusters(Packet* packet) { return reinterpret_cast<Cluster*>(packet + 1); }

// Packet states of a pipeline.
enum PipelinePacketState : int32_t {
    PIPELINE_PACKET_NONE = 0,
    PIPELINE_PACKET_RELEASED = 1,
    PIPELINE_PACKET_IN_USE = 2,
    PIPELINE_PACKET_HANDED_ON = 3,
};

struct PipelineInputRequirement {
    ClusterDefinition* clusterDef;
    int32_t kind;
    int32_t slot;
};

struct PipelineExecParams {
    void* data;
    PipelineHeap* heap;
};

using PipelineNodeBody = bool (*)(PipelineNode* node, const PipelineExecParams* params);
using PipelineDefinitionInit = bool (*)(PipelineNodeDefinition* definition);
using PipelineDefinitionTerm = void (*)(PipelineNodeDefinition* definition);
using PipelineNodeInit = bool (*)(PipelineNode* node);
using PipelineNodeTerm = void (*)(PipelineNode* node);
using PipelineNodeConfig = bool (*)(PipelineNode* node, Pipeline* pipeline);
using PipelineConfigMessageHandler = uint32_t (*)(PipelineNode* node, uint32_t message, void* data);

struct PipelineNodeDefinition {
    const char* name;
    PipelineNodeBody body;
    PipelineDefinitionInit definitionInit;
    PipelineDefinitionTerm definitionTerm;
    PipelineNodeInit nodeInit;
    PipelineNodeTerm nodeTerm;
    PipelineNodeConfig nodeConfig;
    PipelineConfigMessageHandler configMessageHandler; // never called by the engine
    int32_t clusterCount;
    const ClusterRef* clustersOfInterest;
    const int32_t* inputRequirements; // one PipelineRequirement per cluster of interest
    int32_t outputCount;
    const OutputSpec* outputs;
    int32_t privateDataSize;
    int32_t owned;    // allocated with the engine's malloc, freed when no longer used
    int32_t useCount; // nodes of unlocked pipelines using the definition
};

// Work record of a node while its pipeline is locked or being compiled.
struct PipelineNodeSortRecord {
    int32_t inputs;
    int32_t inputsVisited;
    void* requirements;
};

struct PipelineNode {
    PipelineNodeDefinition* definition;
    int32_t outputCount;
    int32_t* outputs; // target node indices, PIPELINE_OUTPUT_UNCONNECTED when none
    PipelineCluster** slotClusterRefs;
    uint32_t* slotsContinue; // word 0: AND of the slot words; word 1 + slot: output bits
    void* privateData;
    int32_t* inputToClusterSlot; // per cluster of interest, -1 when none
    PipelineNodeSortRecord* sortRecord;
    void* initialisationData; // engine-malloc'd, freed with the node
    int32_t initialisationDataSize;
};

struct Pipeline {
    int32_t locked;
    int32_t numNodes;
    PipelineNode* nodes;
    int32_t packetNumClusterSlots;
    int32_t packetState;
    Packet* packet;
    int32_t numInputRequirements;
    PipelineInputRequirement* inputRequirements;
    void* nodeBlock;
    size_t nodeBlockSize;
    int32_t entryNode;
    uint32_t ownerPluginId;
    uint32_t ownerData;
};

constexpr int32_t RENDER_STATE_VECTOR_WORDS = 11;
struct RenderStateVector {
    uint32_t words[RENDER_STATE_VECTOR_WORDS];
};

// The pipeline module's slice of the engine instance.
struct PipelineModuleGlobals {
    FreeList* pipelineFreeList;
    RenderStateVector defaultRenderStateVector;
    uint32_t cleared[2];
    int32_t nodeMaximum;
    Pipeline* currentAtomicPipeline;
    Pipeline* currentWorldSectorPipeline;
    uintptr_t reserved[3];
    Pipeline* worldAtomicPipeline;
    Pipeline* worldSectorPipeline;
};

// The one record of the running execution.
struct PipelineExecution {
    Pipeline* pipeline;
    int32_t success;
    PipelineExecParams params;
};

// Engine module 0x409.
void* PipelineEngineModuleOpen(void* instance, int32_t offset, int32_t size);
void* PipelineEngineModuleClose(void* instance, int32_t offset, int32_t size);
bool PipelineModuleOpen(void* instance, int32_t offset);
bool PipelineModuleClose();
// The slice, or null while the module is closed.
PipelineModuleGlobals* PipelineModuleGetGlobals();

Pipeline* PipelineCreate();
void PipelineDestroy(Pipeline* pipeline);
Pipeline* PipelineLock(Pipeline* pipeline);
// Appends a chain of nodes: (pipeline, first index out or null, definition, ..., null).
Pipeline* PipelineAddFragment(Pipeline* pipeline, int32_t* firstIndex, ...);
Pipeline* PipelineAddFragmentV(Pipeline* pipeline, int32_t* firstIndex, va_list definitions);
// The same with the definitions in an array.
Pipeline* PipelineAddFragmentArray(Pipeline* pipeline, int32_t* firstIndex,
                                   PipelineNodeDefinition* const* definitions, int32_t count);
Pipeline* PipelineUnlock(Pipeline* pipeline);
PipelineNode* PipelineFindNodeByName(Pipeline* pipeline, const char* name, PipelineNode* startAfter,
                                     int32_t* index);
Pipeline* PipelineExecute(Pipeline* pipeline, void* data, bool resetHeap);
PipelineNode* PipelineNodeGetOutputTarget(Pipeline* pipeline, PipelineNode* node, int32_t output);
// Hands the execution on through `output`: runs the target's body while the
// execution still succeeds. False when the output is unconnected or the
// execution has failed.
bool PipelineNodeHandOn(Pipeline* pipeline, PipelineNode* node, int32_t output,
                        const PipelineExecParams* params);
void PipelinePacketRelease(Packet* packet);
PipelineHeap* PipelineGetHeap();
PipelineExecution* PipelineGetExecution();
RenderStateVector* RenderStateVectorGetDefault(RenderStateVector* vector);
