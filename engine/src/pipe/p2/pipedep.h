// Dependency analysis of a pipeline being unlocked: which clusters each node
// receives, through which outputs they go on, and which packet slot holds
// each; then the kept per-node tables, the packet and the input requirements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/err.h"

// The most slots a packet can have (one bit each in a node's used-slot mask).
constexpr int32_t PIPELINE_MAX_SLOTS = 32;

// Runs the five passes over the pipeline's nodes, which must be in
// topological order with the entry node first. On success the pipeline's
// nodes, packet, slot count and input requirements live in a new node block
// laid out for execution, and 0 is returned; the previous block is left to
// the caller. On failure the pipeline is unchanged and the posted core error
// code (29, 30, 31 or 32) is returned.
int32_t PipelineResolveDependencies(Pipeline* pipeline);

// Sorts `count` records of `elementSize` bytes by the unsigned pointer-wide
// key at `keyOffset`. Does nothing unless the array is non-null, the key
// lies inside the record and minimum < maximum.
void RadixSortByKey(void* array, int32_t count, size_t elementSize, size_t keyOffset,
                    uintptr_t minimum, uintptr_t maximum);
