// The engine's error record: the first (id, code) pair posted is kept until read.
#pragma once

#include <cstdint>

// Pairs a reporter id with a code, and defines the codes in two ranges told apart by sign. General
// codes are negative as int32_t, while the others are small positive numbers that keep the id they
// were posted with. Code reports through ErrorPost, which builds the pair and hands it to
// ErrorSet, and ErrorGetAndClear takes the stored pair out.
struct EngineError {
    int32_t id;
    int32_t code;
};

// Reporter ids.
constexpr int32_t ERR_ID_GENERAL = 0;
constexpr int32_t ERR_ID_CORE = 1;
constexpr int32_t ERR_ID_WORLD = 2;

// The cast turns 0x80000001 into -2147483647. ERR_NONE becomes the lowest int32_t, not zero, so a
// test for "no error" has to compare with ERR_NONE.
constexpr int32_t ErrGeneral(uint32_t c) { return static_cast<int32_t>(c); }

// General codes (bit 31 set), recorded with id 0.
constexpr int32_t ERR_NONE = ErrGeneral(0x80000000u);
constexpr int32_t ERR_BAD_ENGINE_STATE = ErrGeneral(0x80000001u);
constexpr int32_t ERR_FILE_OPEN = ErrGeneral(0x80000002u);
constexpr int32_t ERR_INVALID_ARGUMENT = ErrGeneral(0x80000003u);
constexpr int32_t ERR_BAD_CHUNK_VERSION = ErrGeneral(0x80000004u);
constexpr int32_t ERR_BAD_IMAGE = ErrGeneral(0x80000008u);
constexpr int32_t ERR_UNSUPPORTED = ErrGeneral(0x80000009u);
constexpr int32_t ERR_SIZE_MISMATCH = ErrGeneral(0x8000000Au);
constexpr int32_t ERR_UNSUPPORTED_DEPTH = ErrGeneral(0x8000000Cu);
constexpr int32_t ERR_UNSUPPORTED_FORMAT = ErrGeneral(0x8000000Du);
constexpr int32_t ERR_RASTER_LOCK = ErrGeneral(0x8000000Eu);
constexpr int32_t ERR_RASTER_NOT_LOCKED = ErrGeneral(0x80000011u);
constexpr int32_t ERR_OUT_OF_MEMORY = ErrGeneral(0x80000013u);
constexpr int32_t ERR_NULL_ARGUMENT = ErrGeneral(0x80000016u);
constexpr int32_t ERR_PLUGIN_REFUSED = ErrGeneral(0x80000017u);
constexpr int32_t ERR_READ_FAILED = ErrGeneral(0x8000001Au);
constexpr int32_t ERR_WRITE_FAILED = ErrGeneral(0x8000001Cu);
constexpr int32_t ERR_NAME_TOO_LONG = ErrGeneral(0x8000001Eu);
constexpr int32_t ERR_WRONG_VECTOR = ErrGeneral(0x80000018u);

// Codes of the engine core (id 1).
constexpr int32_t ERR_DRIVER = 2;
// These codes must stay positive, since a negative one would be stored under id 0.
constexpr int32_t ERR_END_OF_STREAM = 5;
constexpr int32_t ERR_RESOURCES_FULL = 12;
constexpr int32_t ERR_BAD_STREAM_ACCESS = 13;
constexpr int32_t ERR_BAD_STREAM_TYPE = 14;
constexpr int32_t ERR_NO_CURRENT_CAMERA = 16;
constexpr int32_t ERR_TEXTURE_NOT_FOUND = 22;
constexpr int32_t ERR_DEVICE_REQUEST = 24;
constexpr int32_t ERR_ZERO_VECTOR = 25;
// Pipelines.
constexpr int32_t ERR_PIPELINE_CYCLE = 28;
constexpr int32_t ERR_PIPELINE_REQUIRED_CLUSTER_INVALIDATED = 29;
constexpr int32_t ERR_PIPELINE_CLUSTER_TWICE = 30;
constexpr int32_t ERR_PIPELINE_CLUSTER_WITHOUT_DEFINITION = 31;
constexpr int32_t ERR_PIPELINE_WORK_AREA = 32;
constexpr int32_t ERR_PIPELINE_NODE_WITHOUT_INPUT = 34;
constexpr int32_t ERR_PIPELINE_BAD_ENTRY_NODE = 36;
constexpr int32_t ERR_PIPELINE_TOO_MANY_CLUSTERS = 40;
constexpr int32_t ERR_PIPELINE_TOO_MANY_OUTPUTS = 41;
constexpr int32_t ERR_PIPELINE_TOO_MANY_NODES = 42;
constexpr int32_t ERR_PIPELINE_NOT_LOCKED = 52;
// Immediate-mode 3D.
constexpr int32_t ERR_IM3D_NO_BATCH = 35;
constexpr int32_t ERR_IM3D_BAD_PRIMITIVE = 37;
constexpr int32_t ERR_IM3D_TOO_MANY_VERTICES = 50;

// Every report passes its code through this; further arguments (a text, a
// size) are accepted and dropped.
int32_t ErrorCodeMake(int32_t code, ...);
// Reads report without a null check and returns it unchanged, whether or not it was recorded.
const EngineError* ErrorSet(const EngineError* report);
// Overwrites *out with the pair or with ERR_NONE, so a second call in a row gives ERR_NONE unless
// something was posted in between.
EngineError* ErrorGetAndClear(EngineError* out);

// Posts {id, code}; the usual way engine code reports.
void ErrorPost(int32_t id, int32_t code);

// instance + offset must have room for an EngineError, which is reset there; size is not used.
void* ErrorModuleOpen(void* instance, int32_t offset, int32_t size);
// Balances one open; the record stops taking posts once the open count is back at 0.
void* ErrorModuleClose(void* instance, int32_t offset, int32_t size);
