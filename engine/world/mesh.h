// Meshes: a geometry's or world sector's triangles grouped per material into
// index lists (triangle lists or one triangle strip per material), the
// builder that makes them, and their extension sub-chunk.
#pragma once

#include <cstdint>

struct Stream;
struct Material;
struct MaterialList;

constexpr uint32_t ENGINE_MODULE_MESH = 0x502;

// Header flags: the low byte is the primitive kind.
constexpr uint32_t MESH_HEADER_TRIANGLE_LIST = 0x00;
constexpr uint32_t MESH_HEADER_TRIANGLE_STRIP = 0x01;
constexpr uint32_t MESH_HEADER_TRIANGLE_FAN = 0x02;
constexpr uint32_t MESH_HEADER_LINE_LIST = 0x04;
constexpr uint32_t MESH_HEADER_POLYLINE = 0x08;
constexpr uint32_t MESH_HEADER_POINT_LIST = 0x10;
constexpr uint32_t MESH_HEADER_UNINDEXED = 0x100;
constexpr uint32_t MESH_HEADER_PRIMITIVE_MASK = 0xFF;

// MeshBuilderFinish flags.
constexpr uint32_t MESH_BUILD_STRIPS = 0x1;

struct Mesh {
    uint16_t* indices;
    uint32_t indexCount;
    Material* material;
};

// One allocation: this header, then meshCount meshes, then the index pool.
struct MeshHeader {
    uint32_t flags;
    uint16_t meshCount;
    uint16_t serialNumber;
    uint32_t totalIndexCount;
    uint32_t firstMeshOffset;
};

inline Mesh* MeshHeaderGetMeshes(MeshHeader* header) { return reinterpret_cast<Mesh*>(header + 1); }
inline const Mesh* MeshHeaderGetMeshes(const MeshHeader* header) {
    return reinterpret_cast<const Mesh*>(header + 1);
}

struct MeshBuilderTriangle {
    uint16_t vertex[3];
    Material* material;
    uint16_t materialIndex;
    uint16_t textureKey;
    uint16_t rasterKey;
    uint16_t pipelineKey;
};

struct MeshBuilder {
    uint32_t capacity;
    uint32_t count;
    MeshBuilderTriangle* triangles;
};

// The mesh module's slice of the engine instance.
struct MeshModuleGlobals {
    uint16_t nextSerialNumber;
    void* stripRecords; // free list that exists only while strips are built
    uint8_t flagsToPrimitive[32];
    uint8_t primitiveToFlags[6];
};

// The header that stands for an owner without triangles; never freed.
MeshHeader* MeshHeaderGetEmpty();

MeshHeader* MeshHeaderAllocate(uint32_t size);
int32_t MeshHeaderDestroy(MeshHeader* header);
using MeshCallback = bool (*)(Mesh* mesh, MeshHeader* header, void* data);
MeshHeader* MeshHeaderForAllMeshes(MeshHeader* header, MeshCallback callback, void* data);

// Engine primitive type of a header's flags, and back (0 when none).
uint8_t MeshHeaderGetPrimitiveType(const MeshHeader* header);
uint32_t MeshFlagsFromPrimitiveType(uint8_t primitiveType);

MeshBuilder* MeshBuilderCreate(uint32_t capacity);
MeshBuilder* MeshBuilderAddTriangle(MeshBuilder* builder, Material* material, uint16_t v0,
                                    uint16_t v1, uint16_t v2, uint16_t materialIndex,
                                    uint16_t textureKey, uint16_t rasterKey, uint16_t pipelineKey);
int32_t MeshBuilderDestroy(MeshBuilder* builder);
MeshHeader* MeshBuilderFinish(MeshBuilder* builder, uint32_t flags);

// One triangle of a mesh source: its vertices, the material index the mesh
// keeps, and the material's entry in the source's material list.
struct MeshSourceTriangle {
    uint16_t v0, v1, v2;
    uint16_t materialIndex;
    int32_t entry;
};
using MeshTriangleFetch = MeshSourceTriangle (*)(const void* source, int32_t index);

// Builds the mesh header of `count` triangles fetched from `source`, their
// texture, raster and pipeline keys numbering each distinct value by first
// use. Null when a triangle names no entry of `materials` or memory fails
// (posted under `errorId`).
MeshHeader* MeshBuildFromTriangles(const MaterialList* materials, int32_t count,
                                   MeshTriangleFetch fetch, const void* source, uint32_t flags,
                                   int32_t errorId);

// Mesh sub-chunk. The owner is a geometry or a world: both begin with an
// object header and their format word, whose native-data bit leaves the
// indices out. Reading refuses a sub-chunk whose counts do not fit
// `length`, whose per-mesh counts exceed the total, whose material indices
// are not in `materials`, or whose indices are not below `vertexCount`.
MeshHeader* MeshHeaderStreamRead(Stream* stream, int32_t length, const void* owner,
                                 const MaterialList* materials, int32_t vertexCount);
Stream* MeshHeaderStreamWrite(const MeshHeader* header, const void* owner, Stream* stream,
                              const MaterialList* materials);
int32_t MeshHeaderStreamSize(const MeshHeader* header, const void* owner);

void* MeshModuleOpen(void* instance, int32_t offset, int32_t size);
void* MeshModuleClose(void* instance, int32_t offset, int32_t size);
MeshModuleGlobals* MeshModuleGetGlobals();
