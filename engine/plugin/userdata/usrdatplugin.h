// User data: named arrays of integers, reals or strings on geometries, world
// sectors, frames, cameras, lights, materials and textures, carried in their
// extension chunks.
#pragma once

#include <cstdint>

struct Frame;
struct Stream;

constexpr uint32_t USERDATA_PLUGIN_ID = 0x11F;

enum UserDataFormat : uint32_t {
    USERDATA_INT = 1,
    USERDATA_REAL = 2,
    USERDATA_STRING = 3,
};

// The object kinds that carry user data, in registration order.
enum UserDataObjectKind : int32_t {
    USERDATA_GEOMETRY = 0,
    USERDATA_WORLD_SECTOR = 1,
    USERDATA_FRAME = 2,
    USERDATA_CAMERA = 3,
    USERDATA_LIGHT = 4,
    USERDATA_MATERIAL = 5,
    USERDATA_TEXTURE = 6,
    USERDATA_KIND_COUNT = 7,
};

// One named array. Elements are 32-bit integers, 32-bit reals, or pointers
// to owned NUL-terminated strings (null allowed), allocated with the
// engine's memory functions. Null data marks a free slot.
struct UserDataArray {
    char* name;
    uint32_t format;
    int32_t elementCount;
    void* data;
};

// The plugin data of each object: every slot, free ones included.
struct UserDataObject {
    int32_t count;
    UserDataArray* arrays;
};

// Call after WorldAttach, before the engine opens.
bool UserDataPluginAttach();

// On any object of a registered kind. Adding gives the new array's index,
// or -1 when memory fails or the format is not 1, 2 or 3 or the count is
// negative; the new elements are zero.
int32_t UserDataObjectAddArray(int32_t kind, void* object, const char* name, uint32_t format,
                               int32_t elementCount);
// Arrays whose data is set (free slots not counted).
int32_t UserDataObjectCountArrays(int32_t kind, const void* object);
// The array in slot `index`, or null outside the object's slots.
UserDataArray* UserDataObjectGetArray(int32_t kind, const void* object, int32_t index);

int32_t UserDataFrameAddArray(Frame* frame, const char* name, uint32_t format,
                              int32_t elementCount);
int32_t UserDataFrameCountArrays(const Frame* frame);
UserDataArray* UserDataFrameGetArray(const Frame* frame, int32_t index);

const char* UserDataArrayGetName(const UserDataArray* array);
uint32_t UserDataArrayGetFormat(const UserDataArray* array);
// The element's 32 bits (integer or real), or the string pointer; 0 for an
// index outside the array.
uintptr_t UserDataArrayGetElement(const UserDataArray* array, int32_t index);
// Stores the element; a string passed in becomes the array's (it must come
// from the engine's memory functions) and the one it replaces is freed.
void UserDataArraySetElement(UserDataArray* array, int32_t index, uintptr_t value);

// The extension sub-chunk of one object's user data.
Stream* UserDataStreamRead(Stream* stream, int32_t length, void* object, int32_t offset,
                           int32_t size);
Stream* UserDataStreamWrite(Stream* stream, int32_t length, const void* object, int32_t offset,
                            int32_t size);
int32_t UserDataStreamGetSize(const void* object, int32_t offset, int32_t size);
