// The Direct3D 8 atomic and world-sector pipelines: one all-in-one node each
// that instances the object's meshes into device buffers kept in the
// resources arena, refreshes them when the geometry changed, sets the lights
// and draws every mesh. Also the pre-instanced ("native") data sub-chunk.
#pragma once

#include <cstdint>

#include "engine/src/plcore/resour.h"
#include "platform/d3d8/d3d8.h"

struct Atomic;
struct Geometry;
struct Material;
struct MeshHeader;
struct Pipeline;
struct PipelineNode;
struct PipelineNodeDefinition;
struct Stream;
struct WorldSector;

// Format flags of geometries and worlds handled by the pipelines.
constexpr uint32_t GEOMETRY_INSTANCE_ONLY = 0x02000000;

// Owner plugin id of pipelines whose atomics always take manager space.
constexpr uint32_t D3D8_MANAGED_SPACE_OWNER = 302;

// One instanced mesh. In memory the fields have native sizes; on file the
// record is 44 bytes (see the native data).
struct D3D8InstanceData {
    uint32_t minVertexIndex;
    uint32_t stride;
    uint32_t vertexCount;
    uint32_t indexCount;
    Material* material;
    uint32_t vertexFormat;
    uint32_t primitiveType;
    IDirect3DIndexBuffer8* indexBuffer;
    IDirect3DVertexBuffer8* vertexBuffer;
    uint32_t baseVertexIndex;
    uint8_t vertexAlpha;
    uint8_t fromManager;
    uint8_t remapped;
    // 1 when the index buffer holds the mesh's indices; a mesh whose index or
    // vertex buffer could not be created or filled is not drawn.
    uint8_t filled;
    // For a compacted mesh: the source vertex (relative to minVertexIndex) of
    // every new vertex number, kept for reinstancing.
    uint16_t* remap;
};

constexpr uint32_t D3D8_INSTANCE_DATA_FILE_SIZE = 44;

// A resource entry followed by the serial number, the mesh count and one
// D3D8InstanceData per mesh.
struct D3D8InstanceHeader {
    ResourceEntry entry;
    uint16_t serialNumber;
    uint16_t meshCount;
    // The geometry's lock serial the vertices were written at (records that
    // a morphing atomic owns); in memory only, never written to files.
    uint32_t lockSerial;
};

inline D3D8InstanceData* D3D8InstanceHeaderGetData(D3D8InstanceHeader* header) {
    return reinterpret_cast<D3D8InstanceData*>(header + 1);
}
// Bytes after the resource entry for `meshCount` meshes.
constexpr uint32_t D3D8InstanceEntrySize(uint32_t meshCount) {
    return static_cast<uint32_t>(sizeof(D3D8InstanceHeader) - sizeof(ResourceEntry) +
                                 meshCount * sizeof(D3D8InstanceData));
}

using D3D8InstanceCallback = bool (*)(void* object, D3D8InstanceData* data, bool reinstance);
using D3D8ReinstanceCallback = bool (*)(void* object, D3D8InstanceHeader* header, MeshHeader* mesh,
                                        D3D8InstanceCallback instance);
using D3D8LightingCallback = void (*)(void* object);
using D3D8RenderCallback = void (*)(D3D8InstanceHeader* header, void* object, uint8_t type,
                                    uint32_t flags);

// The private data of an all-in-one node.
struct D3D8AllInOneCallbacks {
    D3D8InstanceCallback instance;
    D3D8ReinstanceCallback reinstance;
    D3D8LightingCallback lighting;
    D3D8RenderCallback render;
};

PipelineNodeDefinition* D3D8AtomicAllInOneNodeDefinition();
PipelineNodeDefinition* D3D8WorldSectorAllInOneNodeDefinition();
void D3D8AllInOneNodeSetRenderCallback(PipelineNode* node, D3D8RenderCallback callback);

D3D8InstanceHeader* D3D8InstanceCreate(void* object, void* owner, ResourceEntry** ownerField,
                                       MeshHeader* mesh, D3D8InstanceCallback instance,
                                       bool instanceOnly);
void D3D8InstanceDataDestroy(ResourceEntry* entry);
// Stride and FVF of an atomic's vertices: position, normal, colour, uv sets.
void D3D8AtomicVertexLayout(const Geometry* geometry, uint32_t* stride, uint32_t* fvf);
// Material, primitive, vertex range and a filled 16-bit index buffer for
// every mesh (indices made relative to the mesh's first vertex).
void D3D8InstanceMeshIndices(const MeshHeader* mesh, D3D8InstanceData* data, bool sortTriangles);
bool D3D8ReinstanceAllMeshes(void* object, MeshHeader* mesh, D3D8InstanceData* first,
                             D3D8InstanceCallback instance);
void D3D8GetIndexRange(const uint16_t* indices, uint32_t count, uint32_t* vertexCount,
                       uint32_t* minIndex);
// Orders two triangles of three indices by their sorted indices.
int32_t D3D8TriangleCompare(const uint16_t* a, const uint16_t* b);

bool D3D8AtomicInstanceCallback(void* atomic, D3D8InstanceData* data, bool reinstance);
bool D3D8AtomicReinstanceCallback(void* atomic, D3D8InstanceHeader* header, MeshHeader* mesh,
                                  D3D8InstanceCallback instance);
bool D3D8WorldSectorInstanceCallback(void* sector, D3D8InstanceData* data, bool reinstance);
void D3D8DefaultRenderCallback(D3D8InstanceHeader* header, void* object, uint8_t type,
                               uint32_t flags);
// As the default drawing, but a lit mesh's prelit colours are its material's
// colour: the diffuse and ambient lights fall on them (the material's ambient
// share of the ambient light, which saturates at full), and nothing is emitted.
void D3D8ColourMaterialRenderCallback(D3D8InstanceHeader* header, void* object, uint8_t type,
                                      uint32_t flags);

Pipeline* D3D8AtomicPipelineCreate();
void D3D8AtomicPipelineDestroy();
// The atomic pipeline drawn by D3D8ColourMaterialRenderCallback, made on first
// use while the atomic pipeline is open (null otherwise) and closed with it.
Pipeline* D3D8ColourMaterialAtomicPipeline();
Pipeline* D3D8WorldSectorPipelineCreate();
void D3D8WorldSectorPipelineDestroy();
// Null restores the world library's own pipeline.
void AtomicSetDefaultPipeline(Pipeline* pipeline);
void WorldSectorSetDefaultPipeline(Pipeline* pipeline);
bool WorldPipelinesOpen();
void WorldPipelinesClose();

// Stream callbacks of the native data sub-chunk of geometries and sectors.
Stream* GeometryNativeDataRead(Stream* stream, int32_t length, void* geometry, int32_t offset,
                               int32_t size);
Stream* GeometryNativeDataWrite(Stream* stream, int32_t length, const void* geometry,
                                int32_t offset, int32_t size);
int32_t GeometryNativeDataSize(const void* geometry, int32_t offset, int32_t size);
Stream* WorldSectorNativeDataRead(Stream* stream, int32_t length, void* sector, int32_t offset,
                                  int32_t size);
Stream* WorldSectorNativeDataWrite(Stream* stream, int32_t length, const void* sector,
                                   int32_t offset, int32_t size);
int32_t WorldSectorNativeDataSize(const void* sector, int32_t offset, int32_t size);
