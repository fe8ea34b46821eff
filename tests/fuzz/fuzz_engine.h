// What the engine's fuzz targets share: one engine per process on the real
// Direct3D 8 driver in a hidden offscreen window, counts of live engine
// objects that must be back at zero after every input, seeds made by the
// engine's writers, and files held in memory for readers that open files by
// name. Chunk readers read with ReadChunk over the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/src/plcore/chunk_read.h"

using FuzzEmit = void (*)(const char* name, const uint8_t* data, size_t size);

// Starts the engine once (later calls do nothing); with `world` the world
// library is attached, then `attach` (a plugin attach step) when given. Any
// failure aborts the process. The engine is shut down again at exit.
void FuzzStartEngine(bool world, bool (*attach)() = nullptr);

// Aborts, naming the kind, when an engine object made since the start (or
// since FuzzKeepLive) is still alive (frames, cameras, rasters, textures,
// dictionaries, images and, with the world library, atomics, clumps,
// geometries, lights, materials, worlds and sectors).
void FuzzCheckNothingLive();
// The objects alive now belong to the target and stay.
void FuzzKeepLive();

// Drops errors the last read posted.
void FuzzClearErrors();

// The bytes `write` puts into a memory stream; empty when it fails.
std::vector<uint8_t> FuzzCloseWritten(Stream* stream, bool ok);
template <typename Write>
std::vector<uint8_t> FuzzWritten(Write write) {
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    return s ? FuzzCloseWritten(s, static_cast<bool>(write(s))) : std::vector<uint8_t>{};
}

// Emits a seed; an empty one (a writer failed) aborts. The seed may be read at
// once, so the objects that wrote it must be gone.
void FuzzEmitSeed(FuzzEmit emit, const char* name, const std::vector<uint8_t>& bytes);

// A chunk: the header (stamped with the current library version) and `body`.
std::vector<uint8_t> FuzzChunk(uint32_t type, const std::vector<uint8_t>& body);

// Little-endian byte builder for hand-made inputs.
struct FuzzBytes {
    std::vector<uint8_t> b;
    FuzzBytes& U8(uint8_t v);
    FuzzBytes& U16(uint16_t v);
    FuzzBytes& U32(uint32_t v);
    FuzzBytes& F32(float v);
    FuzzBytes& Bytes(const std::vector<uint8_t>& more);
};

// Reads a picture file held in memory with `read` (a reader taking a file
// name), destroys the image and aborts when the read left engine memory or
// objects behind.
struct Image;
void FuzzReadPicture(const uint8_t* data, size_t size, Image* (*read)(const char* fileName));

// Files in memory, through the engine's file-system table: the name
// FUZZ_MEMORY_FILE opened for reading reads the bytes given to
// FuzzSetMemoryFile, opened for writing it collects what is written (taken
// with FuzzTakeMemoryFile). Other names go to the real file system.
inline constexpr const char* FUZZ_MEMORY_FILE = "fuzz:input";
void FuzzInstallMemoryFiles();
void FuzzSetMemoryFile(const uint8_t* data, size_t size);
std::vector<uint8_t> FuzzTakeMemoryFile();

// Runs `read` with a new, empty current texture dictionary, destroyed
// afterwards with whatever textures the read put into it.
void FuzzWithFreshDictionary(void (*read)(void* context), void* context);
template <typename Read>
void FuzzWithFreshDictionary(Read read) {
    FuzzWithFreshDictionary([](void* c) { (*static_cast<Read*>(c))(); }, &read);
}

// Seed objects made in code, for the targets' writers.
struct Frame;
struct Geometry;
// A root frame (translated by `offset`) with children and a grandchild.
Frame* FuzzMakeFrames(float offset);
// A textured quad of two triangles and two materials in `format`, with
// `morphTargets` morph targets; the first material's texture is named "brick".
Geometry* FuzzMakeGeometry(uint32_t format, int32_t morphTargets);
