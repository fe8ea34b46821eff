// Level-of-detail atomics: an atomic carries up to ten geometries of
// decreasing detail and draws the one its distance along the camera's view
// direction chooses.
#pragma once

#include <cstdint>

#include "engine/src/plcore/binary.h"

struct Atomic;
struct Geometry;
struct Stream;

constexpr int32_t LOD_ATOMIC_MAX_LEVELS = 10;
// Bytes of the record on file: sixteen 32-bit words.
constexpr uint32_t LOD_ATOMIC_RECORD_SIZE = 64;

using LODAtomicRenderCallback = Atomic* (*)(Atomic* atomic);
using LODAtomicSelectCallback = int32_t (*)(Atomic* atomic);

struct LODAtomic {
    int32_t installed; // 1 while LODAtomicRender is the atomic's render callback
    LODAtomicRenderCallback keptRender;
    LODAtomicSelectCallback select;
    float range;                             // carried in the stream, not used by the choice
    float scale;                             // levels per unit of view distance
    int32_t currentLevel;                    // -1 before the first choice
    Geometry* levels[LOD_ATOMIC_MAX_LEVELS]; // one reference each; level 0 the most detailed
};

// Engine plugin: attach after the world library, before the engine opens.
bool LODAtomicPluginAttach();
void* LODAtomicPluginOpen(void* instance, int32_t offset, int32_t size);
void* LODAtomicPluginClose(void* instance, int32_t offset, int32_t size);

// The atomic's record, or null (also when the plugin is not attached).
LODAtomic* LODAtomicGetData(const Atomic* atomic);
// Puts `geometry` (a reference is taken; null empties the level) into a level,
// creating the record with its defaults when the atomic has none. Null on a
// level outside 0..9 or when memory fails.
Atomic* LODAtomicSetGeometry(Atomic* atomic, int32_t level, Geometry* geometry);
// Null for an empty level, a level outside 0..9 or an atomic without a record.
Geometry* LODAtomicGetGeometry(const Atomic* atomic, int32_t level);
// Makes `level` current: a filled level becomes the atomic's geometry.
Atomic* LODAtomicSetCurrentLevel(Atomic* atomic, int32_t level);
// Hooks LODAtomicRender in front of the atomic's render callback.
Atomic* LODAtomicHookRender(Atomic* atomic);

// The default choice: the distance along the current camera's view
// direction times the scale, truncated and clamped to 0..9; -1 without
// LOD data, camera or frame.
int32_t LODAtomicSelectByDistance(Atomic* atomic);
Atomic* LODAtomicRender(Atomic* atomic);

// The atomic slice's life cycle.
void* LODAtomicConstruct(void* atomic, int32_t offset, int32_t size);
void* LODAtomicDestroy(void* atomic, int32_t offset, int32_t size);
void* LODAtomicCopy(void* destination, const void* source, int32_t offset, int32_t size);

// The atomic's extension sub-chunk (type PLUGIN_ID_LODATOMIC).
Stream* LODAtomicStreamRead(Stream* stream, int32_t length, void* atomic, int32_t offset,
                            int32_t size);
Stream* LODAtomicStreamWrite(Stream* stream, int32_t length, const void* atomic, int32_t offset,
                             int32_t size);
int32_t LODAtomicStreamGetSize(const void* atomic, int32_t offset, int32_t size);
