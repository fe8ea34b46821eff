/*
 * Holds a pointer to the client table in use; a replacement is not copied, so it must outlive its
 * use.
 */
#include "app/services/advertlayer.h"

namespace {

// Entries are positional and must follow the field order of AdvertClientLayer.
const AdvertClientLayer kClient = {
    MMT_Initialize,         MMT_DeInitialize,    MMT_GetZoneHeaders,
    MMT_GetStatus,          MMT_GetTargetHandle, MMT_GetCurrentTargetMedia,
    MMT_GetNextTargetMedia, MMT_GetID,           MMT_RequestMediaData,
    MMT_GetAdvertData,      MMT_GetName,         MMT_GetType,
    MMT_UpdateTarget,       MMT_NetUpdate,
};

const AdvertClientLayer* s_layer = &kClient;

} // namespace

const AdvertClientLayer& AdvertClient() { return *s_layer; }

void SetAdvertClientLayer(const AdvertClientLayer* layer) { s_layer = layer ? layer : &kClient; }
