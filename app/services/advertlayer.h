// The advertising client calls the advert manager makes, as a table: the
// offline client by default, a scripted stand-in in tests.
#pragma once

#include "platform/adclient/mmtclient.h"

struct AdvertClientLayer {
    int (*MMT_Initialize)(const char* gameId, int flags);
    int (*MMT_DeInitialize)();
    int (*MMT_GetZoneHeaders)(const char* zone, MMT_HANDLE* zoneHeaders);
    int (*MMT_GetStatus)(MMT_HANDLE handle, int* status);
    int (*MMT_GetTargetHandle)(const char* targetName, MMT_HANDLE* target);
    int (*MMT_GetCurrentTargetMedia)(MMT_HANDLE target, MMT_HANDLE* media);
    int (*MMT_GetNextTargetMedia)(MMT_HANDLE target, MMT_HANDLE* media);
    int (*MMT_GetID)(MMT_HANDLE media);
    int (*MMT_RequestMediaData)(MMT_HANDLE media);
    int (*MMT_GetAdvertData)(MMT_HANDLE media, const void** data, uint32_t* size);
    const char* (*MMT_GetName)(MMT_HANDLE media);
    int (*MMT_GetType)(MMT_HANDLE media);
    int (*MMT_UpdateTarget)(MMT_HANDLE target, MMT_HANDLE media,
                            const MMT_TargetVisibility* visibility, int* result);
    int (*MMT_NetUpdate)(int seconds);
};

// The table in use.
const AdvertClientLayer& AdvertClient();
// Replaces the table (tests); null restores the offline client.
void SetAdvertClientLayer(const AdvertClientLayer* layer);
