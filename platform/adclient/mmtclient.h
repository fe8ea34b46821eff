// The advertising client the advert manager talks to: fourteen calls over
// handles. Results: 0 success, anything else a failure of that call. Status of
// a zone-header handle: 1 ready; of a media handle: 1 or 4 downloaded. A target
// update result of 6 asks the caller to fetch the target's media again.
//
// This client works offline: it serves media files listed per board in
// ./data/adclient/media.ini and completes zone requests, downloads and refresh
// requests after set numbers of MMT_NetUpdate calls.
#pragma once

#include <cstdint>

using MMT_HANDLE = uint32_t;

// What the caller reports of one target every frame.
struct MMT_TargetVisibility {
    int32_t visible;        // 1 when drawn this frame
    int32_t screenWidth;    // pixels
    int32_t screenHeight;   // pixels
    int32_t projectedWidth; // the board's width on screen, pixels
    float facing;           // cosine between the view and the board's normal
};

constexpr int MMT_STATUS_READY = 1;       // zone headers arrived; media downloaded
constexpr int MMT_STATUS_DOWNLOADING = 2; // media on its way
constexpr int MMT_STATUS_HELD = 4;        // media downloaded by an earlier request
constexpr int MMT_UPDATE_REFRESH = 6;

int MMT_Initialize(const char* gameId, int flags);
int MMT_DeInitialize();
int MMT_GetZoneHeaders(const char* zone, MMT_HANDLE* zoneHeaders);
int MMT_GetStatus(MMT_HANDLE handle, int* status);
int MMT_GetTargetHandle(const char* targetName, MMT_HANDLE* target);
int MMT_GetCurrentTargetMedia(MMT_HANDLE target, MMT_HANDLE* media);
int MMT_GetNextTargetMedia(MMT_HANDLE target, MMT_HANDLE* media);
// The media's id; 0 for an unknown handle.
int MMT_GetID(MMT_HANDLE media);
int MMT_RequestMediaData(MMT_HANDLE media);
// The downloaded bytes, owned by the client until MMT_DeInitialize.
int MMT_GetAdvertData(MMT_HANDLE media, const void** data, uint32_t* size);
// The media's name (empty for an unknown handle), kept until MMT_DeInitialize.
const char* MMT_GetName(MMT_HANDLE media);
// The media's type code (1001 jpg, 1002 png, 1003 bmp, 1007 gif); 0 when unknown.
int MMT_GetType(MMT_HANDLE media);
int MMT_UpdateTarget(MMT_HANDLE target, MMT_HANDLE media, const MMT_TargetVisibility* visibility,
                     int* result);
int MMT_NetUpdate(int seconds);
