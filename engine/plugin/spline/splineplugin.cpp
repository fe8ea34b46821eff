/*
 * Evaluates cubic B-spline routes that pass through their control points. Opening the plugin
 * builds shared basis tables and inverse filters, counted by s_openCount and freed with the last
 * close, so splines can be created and sampled only in between. SplineCreate copies the points and
 * has ComputeVertices solve for curve vertices, which SplineSetControlPoint solves again after an
 * edit. SplineGetMatrix maps a parameter to a segment, blends four vertices with the tables and
 * builds a frame from the derivatives. Streams carry just the name, count, type and control
 * points; reading goes through SplineCreate, which derives the vertices afresh.
 */
#include "engine/plugin/spline/splineplugin.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"

namespace {

// One entry more than there are steps, so that both u = 0 and u = 1 have an exact entry.
constexpr int32_t kTableEntries = SPLINE_TABLE_STEPS + 1;
constexpr int32_t kTableCount = 12;
constexpr int32_t kFilterCount = SPLINE_FILTER_MAX - SPLINE_FILTER_MIN + 1;
// Bounds the allocation of a spline: far more than any route needs.
constexpr int32_t kMaxPoints = 1 << 20;
// Weights of the closed-loop filter for more than ten points, over /209.
constexpr float kLoopWeights[6] = {362.0f, -97.0f, 26.0f, -7.0f, 2.0f, -1.0f};

float* s_tables = nullptr; // 12 x 257: basis, first, second derivative; places 0..3
// Entry k - SPLINE_FILTER_MIN owns a k x k row-major matrix; null while the plugin is closed.
float* s_filters[kFilterCount] = {};
int32_t s_openCount = 0;

// Sets lie four tables apart: set 1, place 2 is table 6. BuildTables lists its values in this same
// order.
float* Table(int32_t set, int32_t place) { return s_tables + (set * 4 + place) * kTableEntries; }

// Also cleans up after a BuildTables that stopped half way. The pointers are reset because a null
// s_tables is how the other functions tell that the plugin is closed.
void FreeTables() {
    for (float*& f : s_filters) {
        EngineFree(f);
        f = nullptr;
    }
    EngineFree(s_tables);
    s_tables = nullptr;
}

// Inverts the n x n matrix `a` (row-major, destroyed) into `out`; false
// when it is singular.
bool Invert(double* a, double* out, int32_t n) {
    for (int32_t i = 0; i < n * n; ++i) out[i] = 0.0;
    for (int32_t i = 0; i < n; ++i) out[i * n + i] = 1.0;
    for (int32_t c = 0; c < n; ++c) {
        // Gauss-Jordan elimination: whatever is done to a row of `a` is done to the same row of
        // `out`, so once `a` is the identity `out` holds the inverse. Taking the largest entry
        // left in the column as pivot limits rounding error.
        int32_t pivot = c;
        for (int32_t r = c + 1; r < n; ++r) {
            if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
        }
        if (std::fabs(a[pivot * n + c]) < 1e-12) return false;
        if (pivot != c) {
            for (int32_t k = 0; k < n; ++k) {
                std::swap(a[c * n + k], a[pivot * n + k]);
                std::swap(out[c * n + k], out[pivot * n + k]);
            }
        }
        // Taken before the loop, which overwrites the pivot itself when k reaches c.
        const double inv = 1.0 / a[c * n + c];
        for (int32_t k = 0; k < n; ++k) {
            a[c * n + k] *= inv;
            out[c * n + k] *= inv;
        }
        for (int32_t r = 0; r < n; ++r) {
            if (r == c) continue;
            // Copied first for the same reason: the loop turns this entry into 0 at k = c, and
            // later columns still need the factor.
            const double f = a[r * n + c];
            if (f == 0.0) continue;
            for (int32_t k = 0; k < n; ++k) {
                a[r * n + k] -= f * a[c * n + k];
                out[r * n + k] -= f * out[c * n + k];
            }
        }
    }
    return true;
}

// F(k): the inverse of the interpolation matrix with mirrored end vertices.
bool BuildFilter(int32_t k, float* out) {
    double a[SPLINE_FILTER_MAX * SPLINE_FILTER_MAX] = {};
    double inv[SPLINE_FILTER_MAX * SPLINE_FILTER_MAX];
    // An interior row says that a point is (V[j-1] + 4 V[j] + V[j+1]) / 6. At the ends the outer
    // vertex mirrors the inner one, so its 1/6 is added to the inner neighbour, giving 2/6.
    // OpenVertices must set V[0] and V[n+1] to match.
    a[0] = 4.0 / 6.0;
    a[1] = 2.0 / 6.0;
    for (int32_t r = 1; r < k - 1; ++r) {
        a[r * k + r - 1] = 1.0 / 6.0;
        a[r * k + r] = 4.0 / 6.0;
        a[r * k + r + 1] = 1.0 / 6.0;
    }
    a[(k - 1) * k + k - 2] = 2.0 / 6.0;
    a[(k - 1) * k + k - 1] = 4.0 / 6.0;
    if (!Invert(a, inv, k)) return false;
    for (int32_t i = 0; i < k * k; ++i) out[i] = static_cast<float>(inv[i]);
    return true;
}

// On failure it leaves what it has allocated in place; SplinePluginOpen then calls FreeTables.
bool BuildTables() {
    s_tables = static_cast<float*>(EngineMalloc(sizeof(float) * kTableCount * kTableEntries));
    if (!s_tables) {
        ErrorPost(ERR_ID_GENERAL, ERR_OUT_OF_MEMORY);
        return false;
    }
    for (int32_t i = 0; i < kTableEntries; ++i) {
        const double u = static_cast<double>(i) / SPLINE_TABLE_STEPS;
        const double v = 1.0 - u;
        // Four basis values, then their first and second derivatives by u. At u = 0 the basis is
        // 1/6, 4/6, 1/6, 0 and at u = 1 it is 0, 1/6, 4/6, 1/6, so neighbouring segments meet. The
        // basis sums to 1 and each derivative set to 0, for every u.
        const double values[kTableCount] = {
            v * v * v / 6.0,
            (3 * u * u * u - 6 * u * u + 4) / 6.0,
            (-3 * u * u * u + 3 * u * u + 3 * u + 1) / 6.0,
            u * u * u / 6.0,
            -v * v / 2.0,
            (3 * u * u - 4 * u) / 2.0,
            (-3 * u * u + 2 * u + 1) / 2.0,
            u * u / 2.0,
            1.0 - u,
            3 * u - 2,
            1 - 3 * u,
            u,
        };
        for (int32_t t = 0; t < kTableCount; ++t) {
            s_tables[t * kTableEntries + i] = static_cast<float>(values[t]);
        }
    }
    for (int32_t k = SPLINE_FILTER_MIN; k <= SPLINE_FILTER_MAX; ++k) {
        float*& f = s_filters[k - SPLINE_FILTER_MIN];
        f = static_cast<float*>(EngineMalloc(sizeof(float) * k * k));
        if (!f) {
            ErrorPost(ERR_ID_GENERAL, ERR_OUT_OF_MEMORY);
            return false;
        }
        if (!BuildFilter(k, f)) return false;
    }
    return true;
}

Vector3 Scaled(const Vector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
void AddScaled(Vector3* acc, const Vector3& v, float s) {
    acc->x += v.x * s;
    acc->y += v.y * s;
    acc->z += v.z * s;
}
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// Normalises in place; a zero vector becomes `fallback`. Posts nothing.
void NormalizeOr(Vector3* v, const Vector3& fallback) {
    // A NaN length fails the comparison as well and gives the fallback.
    const float l = Length(*v);
    *v = l > 0.0f ? Scaled(*v, 1.0f / l) : fallback;
}

// V[1..n] of an open spline from n >= 4 points, then the mirrored ends.
void OpenVertices(Vector3* v, const Vector3* p, int32_t n) {
    // Up to SPLINE_FILTER_MAX points the filter covers them all and the result is the full
    // solution. Longer splines slide a window of k points along: the first h vertices use the top
    // rows, the last h the bottom rows, and those between use row h with the window moving along.
    // With k = 10 and n = 12, h is 5: j = 6 takes row 5 over points 1 to 10, j = 11 takes row 9
    // over points 2 to 11.
    const int32_t k = n < SPLINE_FILTER_MAX ? n : SPLINE_FILTER_MAX;
    const int32_t h = k / 2;
    const float* f = s_filters[k - SPLINE_FILTER_MIN];
    for (int32_t j = 0; j < n; ++j) {
        int32_t row, first;
        if (j < h) {
            row = j;
            first = 0;
        } else if (j < n - h) {
            row = h;
            first = j - h;
        } else {
            row = k - n + j;
            first = n - k;
        }
        Vector3 sum{0, 0, 0};
        for (int32_t c = 0; c < k; ++c) AddScaled(&sum, p[first + c], f[row * k + c]);
        v[j + 1] = sum;
    }
    // The mirror that BuildFilter's first and last rows assume.
    v[0] = v[2];
    v[n + 1] = v[n - 1];
}

// V[1..n] of a closed spline from n >= 1 points, then the wrap vertices.
bool ClosedVertices(Vector3* v, const Vector3* p, int32_t n) {
    if (n <= SPLINE_FILTER_MAX) {
        double a[SPLINE_FILTER_MAX * SPLINE_FILTER_MAX] = {};
        double inv[SPLINE_FILTER_MAX * SPLINE_FILTER_MAX];
        for (int32_t j = 0; j < n; ++j) {
            // Added, not assigned, because in tiny loops the neighbours coincide: with n = 1 all
            // three terms fall on one cell and make 1, with n = 2 both neighbours share a cell and
            // make 2/6.
            a[j * n + (j + n - 1) % n] += 1.0 / 6.0;
            a[j * n + j] += 4.0 / 6.0;
            a[j * n + (j + 1) % n] += 1.0 / 6.0;
        }
        if (!Invert(a, inv, n)) return false;
        for (int32_t j = 0; j < n; ++j) {
            Vector3 sum{0, 0, 0};
            for (int32_t c = 0; c < n; ++c)
                AddScaled(&sum, p[c], static_cast<float>(inv[j * n + c]));
            v[j + 1] = sum;
        }
    } else {
        for (int32_t j = 0; j < n; ++j) {
            Vector3 sum{0, 0, 0};
            // These ten weights are the exact solution for a loop of ten points, used as a moving
            // window on longer ones. Adding n before the remainder keeps the index from going
            // negative for small j.
            for (int32_t m = -4; m <= 5; ++m) {
                AddScaled(&sum, p[(j + m + n) % n], kLoopWeights[m < 0 ? -m : m] / 209.0f);
            }
            v[j + 1] = sum;
        }
    }
    // The closing segments read on past V[n], so the first vertices are repeated there. The order
    // matters for n = 1, where V[2] is itself the wrap vertex written one line earlier.
    v[0] = v[n];
    v[n + 1] = v[1];
    v[n + 2] = v[2];
    return true;
}

// Reads the control points and rewrites the whole vertex array, wrap or mirror vertices included.
// False only for a closed spline whose matrix can't be inverted.
bool ComputeVertices(Spline* s) {
    const int32_t n = s->PointCount();
    if (s->type == SPLINE_OPEN) {
        OpenVertices(s->vertices, s->controlPoints, n);
        return true;
    }
    return ClosedVertices(s->vertices, s->controlPoints, n);
}

// Posts the error itself, so callers just return null.
bool ValidIndex(const Spline* s, int32_t index) {
    if (index >= 0 && index < s->PointCount()) return true;
    ErrorPost(PLUGIN_ID_SPLINE, ErrorCodeMake(ERR_INVALID_ARGUMENT, "control point out of range"));
    return false;
}

// A basis value at u in [0, 1], interpolated between table entries.
float Lookup(const float* table, float u) {
    const float x = u * SPLINE_TABLE_STEPS;
    int32_t i = static_cast<int32_t>(x);
    // Keeps table[i + 1] inside the table. At u = 1 with 256 steps, x is 256, i becomes 255 and
    // frac 1, which yields the last entry exactly.
    if (i >= SPLINE_TABLE_STEPS) i = SPLINE_TABLE_STEPS - 1;
    if (i < 0) i = 0;
    const float frac = x - static_cast<float>(i);
    return table[i] + (table[i + 1] - table[i]) * frac;
}

} // namespace

// The open and close callbacks ignore the offset and size they are given, as their state is
// static; a negative result of the registration means failure.
bool SplinePluginAttach() {
    return EngineRegisterPlugin(0, PLUGIN_ID_SPLINE, SplinePluginOpen, SplinePluginClose) >= 0;
}

void* SplinePluginOpen(void* instance, int32_t, int32_t) {
    // Only the first open builds. A failed one does not raise the count, so a later open tries
    // again.
    if (s_openCount == 0 && !BuildTables()) {
        FreeTables();
        ErrorPost(PLUGIN_ID_SPLINE, ERR_SPLINE_TABLES);
        return nullptr;
    }
    ++s_openCount;
    return instance;
}

void* SplinePluginClose(void* instance, int32_t, int32_t) {
    if (s_openCount > 0 && --s_openCount == 0) FreeTables();
    return instance;
}

// Null for a size out of range and also while the plugin is closed. The matrix stays owned by the
// plugin and is gone after the last close.
const float* SplineGetFilter(int32_t k) {
    if (k < SPLINE_FILTER_MIN || k > SPLINE_FILTER_MAX) return nullptr;
    return s_filters[k - SPLINE_FILTER_MIN];
}

const float* SplineGetBasisTable(int32_t set, int32_t place) {
    if (!s_tables || set < 0 || set > 2 || place < 0 || place > 3) return nullptr;
    return Table(set, place);
}

Spline* SplineCreate(int32_t count, int32_t type, const Vector3* points) {
    if (type != SPLINE_OPEN && type != SPLINE_CLOSED) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_SPLINE_BAD_TYPE);
        return nullptr;
    }
    if (count < 0 || count > kMaxPoints || (count > 0 && !points)) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    // An open spline needs four points; a loop works from one.
    if ((type == SPLINE_OPEN && count < 4) || count < 1) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_NULL_ARGUMENT);
        return nullptr;
    }
    if (!s_tables) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_SPLINE_TABLES);
        return nullptr;
    }
    // Two mirrored ends for an open spline, three wrap vertices for a closed one: 5 points give 7
    // or 8 vertices.
    const int32_t vertexCount = count + (type == SPLINE_CLOSED ? 3 : 2);
    // The vertices share the record's block and start right after it; the control points have a
    // block of their own. SplineDestroy therefore frees two blocks, not three.
    void* block = EngineMalloc(sizeof(Spline) + sizeof(Vector3) * vertexCount);
    auto* copy = static_cast<Vector3*>(EngineMalloc(sizeof(Vector3) * count));
    if (!block || !copy) {
        EngineFree(block);
        EngineFree(copy);
        ErrorPost(ERR_ID_GENERAL, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* s = new (block) Spline{};
    s->object.type = OBJECT_TYPE_SPLINE;
    s->vertexCount = vertexCount;
    s->type = type;
    s->controlPoints = copy;
    s->vertices = reinterpret_cast<Vector3*>(s + 1);
    std::memcpy(copy, points, sizeof(Vector3) * count);
    // Type, vertex count, both arrays and the copied points must be in place by now, since the
    // solve reads them from the record.
    if (!ComputeVertices(s)) {
        SplineDestroy(s);
        ErrorPost(PLUGIN_ID_SPLINE, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    return s;
}

int32_t SplineDestroy(Spline* spline) {
    if (!spline) return 1;
    // Freed first, while the record that holds the pointer still exists.
    EngineFree(spline->controlPoints);
    spline->~Spline();
    EngineFree(spline);
    return 1;
}

Spline* SplineRead(const char* fileName) {
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, fileName);
    if (!stream) return nullptr;
    Spline* spline = nullptr;
    uint32_t length = 0;
    // A version outside the readable range is posted by the chunk search.
    if (StreamFindChunk(stream, CHUNK_SPLINE, &length, nullptr)) {
        spline = SplineStreamRead(stream, length);
    }
    StreamClose(stream, nullptr);
    return spline;
}

Spline* SplineStreamRead(Stream* stream, uint32_t length) {
    uint8_t head[SPLINE_CHUNK_HEAD_SIZE];
    if (length < SPLINE_CHUNK_HEAD_SIZE ||
        StreamRead(stream, head, SPLINE_CHUNK_HEAD_SIZE) != SPLINE_CHUNK_HEAD_SIZE) {
        ErrorPost(ERR_ID_CORE, ERR_END_OF_STREAM);
        return nullptr;
    }
    const auto count = static_cast<int32_t>(ReadU32LE(head + SPLINE_NAME_LENGTH));
    const auto type = static_cast<int32_t>(ReadU32LE(head + SPLINE_NAME_LENGTH + 4));
    // The count comes from the stream, so it is checked against the bytes the chunk has left
    // before anything is allocated from it. A 60-byte remainder allows at most 5 points. The
    // earlier length test keeps this subtraction from wrapping round.
    const uint64_t available = (length - SPLINE_CHUNK_HEAD_SIZE) / sizeof(Vector3);
    if (count < 0 || static_cast<uint64_t>(count) > available || count > kMaxPoints) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    const uint32_t bytes = static_cast<uint32_t>(count) * sizeof(Vector3);
    // A count of 0 still allocates, so a null here means only that memory ran out; SplineCreate
    // then rejects the empty spline.
    auto* raw = static_cast<uint8_t*>(EngineMalloc(bytes ? bytes : 1));
    auto* points = static_cast<Vector3*>(EngineMalloc(sizeof(Vector3) * (count ? count : 1)));
    if (!raw || !points) {
        EngineFree(raw);
        EngineFree(points);
        ErrorPost(ERR_ID_GENERAL, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    Spline* spline = nullptr;
    if (StreamRead(stream, raw, bytes) == bytes) {
        for (int32_t i = 0; i < count; ++i) {
            // Decoded value by value as little-endian, so the result does not depend on the
            // machine's byte order.
            points[i] = {ReadF32LE(raw + 12 * i), ReadF32LE(raw + 12 * i + 4),
                         ReadF32LE(raw + 12 * i + 8)};
        }
        spline = SplineCreate(count, type, points);
    }
    EngineFree(raw);
    EngineFree(points);
    if (spline) {
        std::memcpy(spline->name, head, SPLINE_NAME_LENGTH);
        // The name in the stream may fill all its bytes without a terminator.
        spline->name[SPLINE_NAME_LENGTH - 1] = '\0';
    }
    return spline;
}

// Payload only, without the chunk header. It must equal what SplineStreamWrite puts out after that
// header: the head, then 12 bytes per point.
uint32_t SplineStreamGetSize(const Spline* spline) {
    return SPLINE_CHUNK_HEAD_SIZE + static_cast<uint32_t>(spline->PointCount()) * sizeof(Vector3);
}

const Spline* SplineStreamWrite(const Spline* spline, Stream* stream) {
    if (!StreamWriteChunkHeader(stream, CHUNK_SPLINE, SplineStreamGetSize(spline), LIBRARY_VERSION,
                                LIBRARY_BUILD)) {
        return nullptr;
    }
    // Zeroed so that the bytes after the name are written as 0; the loop stops one short of the
    // field, which leaves room for a terminator.
    uint8_t head[SPLINE_CHUNK_HEAD_SIZE] = {};
    for (int32_t i = 0; i < SPLINE_NAME_LENGTH - 1 && spline->name[i]; ++i) {
        head[i] = static_cast<uint8_t>(spline->name[i]);
    }
    WriteU32LE(head + SPLINE_NAME_LENGTH, static_cast<uint32_t>(spline->PointCount()));
    WriteU32LE(head + SPLINE_NAME_LENGTH + 4, static_cast<uint32_t>(spline->type));
    if (!StreamWrite(stream, head, SPLINE_CHUNK_HEAD_SIZE)) return nullptr;
    const int32_t n = spline->PointCount();
    if (n > 0 && !StreamWriteReals(stream, &spline->controlPoints[0].x,
                                   static_cast<uint32_t>(n) * sizeof(Vector3))) {
        return nullptr;
    }
    return spline;
}

// 0 marks the error; SplineCreate makes no spline without points, so it can't be mistaken for a
// count.
int32_t SplineGetControlPointCount(const Spline* spline) {
    if (spline->type != SPLINE_OPEN && spline->type != SPLINE_CLOSED) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_SPLINE_BAD_TYPE);
        return 0;
    }
    return spline->PointCount();
}

Vector3* SplineGetControlPoint(const Spline* spline, int32_t index, Vector3* out) {
    if (!ValidIndex(spline, index)) return nullptr;
    *out = spline->controlPoints[index];
    return out;
}

Spline* SplineSetControlPoint(Spline* spline, int32_t index, const Vector3* point) {
    if (!ValidIndex(spline, index)) return nullptr;
    spline->controlPoints[index] = *point;
    // One point influences several vertices, and the mirrored or wrapped ones too, so all are
    // solved again.
    return ComputeVertices(spline) ? spline : nullptr;
}

// Returns the length of the second derivative crossed with the unit tangent, a measure of how
// sharply the curve bends there: 0 on a straight stretch, -1 on error, when `out` is left
// untouched. Derivatives are per segment, not per whole spline. Without `up` that cross product
// itself serves as the up direction.
float SplineGetMatrix(const Spline* spline, int32_t mode, float t, const Vector3* up, Matrix* out) {
    if (mode != SPLINE_PARAM_UNIFORM && mode != SPLINE_PARAM_EASED) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_SPLINE_BAD_TYPE);
        return -1.0f;
    }
    if (!s_tables) {
        ErrorPost(PLUGIN_ID_SPLINE, ERR_SPLINE_TABLES);
        return -1.0f;
    }
    // The sign is dropped, so -0.25 samples the same place as 0.25.
    t = std::fabs(t);
    if (std::isnan(t)) t = 0.0f;
    // No fractional part to take of an infinite parameter: a loop starts over.
    if (std::isinf(t)) t = spline->type == SPLINE_CLOSED ? 0.0f : 1.0f;
    // Exactly 1 is kept and means the end of the last segment, which is the start of the loop
    // again; 2.25 becomes 0.25.
    if (spline->type == SPLINE_CLOSED && t > 1.0f) t -= std::floor(t);
    // Past the end of an open spline there are no vertices to weigh.
    if (t > 1.0f) t = 1.0f;
    // Speeds up over the first half and slows down over the second: 0.25 becomes 0.125 and 0.75
    // becomes 0.875. Both halves give 0.5 in the middle with the same slope, so there is no jump.
    if (mode == SPLINE_PARAM_EASED) t = t <= 0.5f ? 2 * t * t : 4 * t - 2 * t * t - 1;

    // Segment s uses vertices s to s + 3, so this is the last one that stays inside the array.
    const int32_t lastSegment = spline->vertexCount - 4;
    int32_t s;
    float u;
    if (t >= 1.0f) {
        s = lastSegment;
        u = 1.0f;
    } else {
        // An open spline of 5 points has 7 vertices and 4 segments: t = 0.6 gives f = 2.4, hence
        // segment 2 at u = 0.4.
        const float f = static_cast<float>(spline->vertexCount - 3) * t;
        s = static_cast<int32_t>(f);
        // For t just below 1 the product can round up to the segment count; the segment is then
        // pulled back and u comes out as 1, the same spot.
        if (s > lastSegment) s = lastSegment;
        u = f - static_cast<float>(s);
        if (u > 1.0f) u = 1.0f;
    }

    Vector3 position{0, 0, 0}, tangent{0, 0, 0}, second{0, 0, 0};
    for (int32_t i = 0; i < 4; ++i) {
        const Vector3& v = spline->vertices[s + i];
        AddScaled(&position, v, Lookup(Table(0, i), u));
        AddScaled(&tangent, v, Lookup(Table(1, i), u));
        AddScaled(&second, v, Lookup(Table(2, i), u));
    }
    Vector3 at = tangent;
    NormalizeOr(&at, {0, 0, 1});
    const Vector3 w = Cross(second, at);
    const float result = Length(w);
    Vector3 upRow = up ? *up : w;
    NormalizeOr(&upRow, {0, 1, 0});
    Vector3 right = Cross(upRow, at);
    NormalizeOr(&right, {1, 0, 0});
    // The caller's up need not be perpendicular to the tangent. Its cross product with `at` gave
    // `right`, and crossing back yields the up direction closest to it that is.
    if (up) {
        upRow = Cross(at, right);
        NormalizeOr(&upRow, {0, 1, 0});
    }
    out->right = right;
    out->up = upRow;
    out->at = at;
    out->position = position;
    out->pad1 = out->pad2 = out->pad3 = 0;
    out->flags = 0;
    MatrixUpdateFlags(out, nullptr);
    return result;
}
