// Splines: uniform cubic B-splines whose vertices are solved so that the
// curve passes through every control point, open (first to last point) or
// closed (a loop), evaluated as frames; read from and written to
// CHUNK_SPLINE chunks.
#pragma once

#include <cstdint>

#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

struct Stream;

constexpr uint32_t PLUGIN_ID_SPLINE = 0x102;
constexpr uint8_t OBJECT_TYPE_SPLINE = 12;

enum SplineType : int32_t {
    SPLINE_OPEN = 1,
    SPLINE_CLOSED = 2,
};

enum SplineParameterMode : int32_t {
    SPLINE_PARAM_UNIFORM = 10,
    SPLINE_PARAM_EASED = 11, // eases in and out
};

// Plugin error codes (id PLUGIN_ID_SPLINE).
constexpr int32_t ERR_SPLINE_BAD_TYPE = 1;
constexpr int32_t ERR_SPLINE_TABLES = 3;

constexpr int32_t SPLINE_NAME_LENGTH = 32;
// Bytes of a CHUNK_SPLINE body before its points.
constexpr uint32_t SPLINE_CHUNK_HEAD_SIZE = 40;
// Entries per basis table: u = i / 256.
constexpr int32_t SPLINE_TABLE_STEPS = 256;
// Filters exist for 4 .. 10 points; longer open splines use windows of 10.
constexpr int32_t SPLINE_FILTER_MIN = 4;
constexpr int32_t SPLINE_FILTER_MAX = 10;

// One allocation: the record, then `vertexCount` curve vertices.
struct Spline {
    ObjectHeader object; // type OBJECT_TYPE_SPLINE
    int32_t vertexCount; // points + 2 (open) or + 3 (closed)
    int32_t type;
    Vector3* controlPoints; // own copy
    char name[SPLINE_NAME_LENGTH];
    Vector3* vertices; // points just after the record

    int32_t PointCount() const { return vertexCount - (type == SPLINE_CLOSED ? 3 : 2); }
};

bool SplinePluginAttach();
void* SplinePluginOpen(void* instance, int32_t offset, int32_t size);
void* SplinePluginClose(void* instance, int32_t offset, int32_t size);

Spline* SplineCreate(int32_t count, int32_t type, const Vector3* points);
int32_t SplineDestroy(Spline* spline);

// Opens the file, finds CHUNK_SPLINE and reads it.
Spline* SplineRead(const char* fileName);
// Reads a CHUNK_SPLINE body of `length` bytes (the stream stands at it).
// Counts that are negative or whose points do not fit the body are refused.
Spline* SplineStreamRead(Stream* stream, uint32_t length);
// Writes the whole chunk, header included.
const Spline* SplineStreamWrite(const Spline* spline, Stream* stream);
// Bytes of the chunk body.
uint32_t SplineStreamGetSize(const Spline* spline);

int32_t SplineGetControlPointCount(const Spline* spline);
Vector3* SplineGetControlPoint(const Spline* spline, int32_t index, Vector3* out);
Spline* SplineSetControlPoint(Spline* spline, int32_t index, const Vector3* point);
// The frame at t; returns |second derivative x tangent| or -1 for a bad mode.
float SplineGetMatrix(const Spline* spline, int32_t mode, float t, const Vector3* up, Matrix* out);

// The shared tables, for tests: filter F(k) (k x k, row-major), basis set
// (0 basis, 1 first, 2 second derivative) of place 0..3; null before the
// plugin is open.
const float* SplineGetFilter(int32_t k);
const float* SplineGetBasisTable(int32_t set, int32_t place);
