// Materials: reference-counted surfaces (texture, colour, lighting response,
// optional own pipeline), and material lists that share them.
#pragma once

#include <cstdint>

#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/tkreg.h"
#include "engine/src/surfprop.h"

struct Stream;
struct Texture;
struct Pipeline;

constexpr uint32_t ENGINE_MODULE_MATERIAL = 0x501;

struct Material {
    Texture* texture; // one reference held; null when untextured
    RGBA color;
    Pipeline* pipeline;
    SurfaceProperties surfaceProps;
    int16_t refCount;
    // In memory only: set by a watcher of still models; a new texture,
    // colour or surface then counts as a watched change (EngineWatchedChanges).
    // Code that writes those fields itself calls MaterialNoteChange.
    uint8_t watched;
};

struct MaterialList {
    Material** materials;
    int32_t count;
    int32_t capacity;
};

// Entries are added this many at a time.
constexpr int32_t MATERIAL_LIST_GROWTH = 20;

// The pipeline-owner record read from a material's extension: the plugin
// that owns the material's pipeline and its extra word. Cleared before each
// material's extension is read; a non-zero id afterwards makes the reader
// call that plugin's rights callback.
struct MaterialPipelineOwner {
    uint32_t pluginId;
    uint32_t extra;
};
MaterialPipelineOwner* MaterialGetPendingPipelineOwner();

Material* MaterialCreate();
Material* MaterialClone(const Material* material);
int32_t MaterialDestroy(Material* material);
inline Material* MaterialAddRef(Material* material) {
    ++material->refCount;
    return material;
}
Material* MaterialSetTexture(Material* material, Texture* texture);
Material* MaterialSetColor(Material* material, const RGBA& color);
Material* MaterialSetSurfaceProperties(Material* material, const SurfaceProperties& properties);
inline void MaterialNoteChange(const Material* material) {
    if (material->watched) EngineCountWatchedChange();
}
void MaterialSetDefaultSurfaceProperties(const SurfaceProperties* properties);
const SurfaceProperties* MaterialGetDefaultSurfaceProperties();

// Alpha below 255, or a texture whose raster has an alpha pixel format.
bool MaterialIsTranslucent(const Material* material);

int32_t MaterialRegisterPlugin(int32_t size, uint32_t id, PluginConstructor constructor,
                               PluginDestructor destructor, PluginCopier copy);
int32_t MaterialSetStreamCallbacks(uint32_t id, PluginStreamRead read, PluginStreamWrite write,
                                   PluginStreamGetSize getSize);
int32_t MaterialSetStreamRightsCallback(uint32_t id, PluginStreamRights rights);
int32_t MaterialGetPluginOffset(uint32_t id);
PluginRegistry* MaterialGetRegistry();

int32_t MaterialStreamGetSize(const Material* material);
const Material* MaterialStreamWrite(const Material* material, Stream* stream);
Material* MaterialStreamRead(Stream* stream);

MaterialList* MaterialListInitialize(MaterialList* list);
MaterialList* MaterialListDeinitialize(MaterialList* list);
inline Material* MaterialListGetMaterial(const MaterialList* list, int32_t index) {
    return list->materials[index];
}
int32_t MaterialListAppendMaterial(MaterialList* list, Material* material);
int32_t MaterialListFindMaterialIndex(const MaterialList* list, const Material* material);

int32_t MaterialListStreamGetSize(const MaterialList* list);
const MaterialList* MaterialListStreamWrite(const MaterialList* list, Stream* stream);
MaterialList* MaterialListStreamRead(Stream* stream, MaterialList* list);

// The material module: registered by the world library's attach.
void* MaterialModuleOpen(void* instance, int32_t offset, int32_t size);
void* MaterialModuleClose(void* instance, int32_t offset, int32_t size);
