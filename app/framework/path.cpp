/*
 * Keeps a route's control points twice, in an engine spline and in an array, and changes both
 * together. Methods that add points build a new array and hand it to Rebuild, which creates the
 * spline afresh; methods that only move points edit both in place. Given fewer than four points, a
 * path has no spline: the array still holds them, while GetPointCount and the lengths give 0 and
 * GetPointAt fails. Load and AttachSpline work the other way and fill the array from a spline.
 */
#include "app/framework/path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/plugin/spline/splineplugin.h"
#include "engine/src/engine.h"
#include "engine/src/pipe/p2/im3d.h"

bool g_debugOutputSilenced = false;

namespace {

// Render states and values used by the debug line.
constexpr int32_t kShadeMode = 7;
constexpr int32_t kTextureFilter = 9;
constexpr int32_t kVertexAlpha = 12;
constexpr int32_t kSourceBlend = 10;
constexpr int32_t kDestinationBlend = 11;
constexpr int32_t kZTest = 6;
constexpr int32_t kZWrite = 8;
constexpr uint32_t kDebugRed = 0xFFFF0000u;

float Distance(const Vector3& a, const Vector3& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Vector3* CopyPoints(const Vector3* points, int32_t count) {
    if (count <= 0) return nullptr;
    auto* copy = new Vector3[count];
    std::copy(points, points + count, copy);
    return copy;
}

} // namespace

Path::Path() { Path::Init(); }

Path::~Path() {
    Path::Destroy();
    Path::Init();
}

// Forgets the pointers without freeing them, so a path that holds something needs Destroy first.
void Path::Init() {
    spline_ = nullptr;
    storedCount_ = 0;
    points_ = nullptr;
}

void Path::Destroy() {
    if (spline_) SplineDestroy(spline_);
    spline_ = nullptr;
    delete[] points_;
    points_ = nullptr;
    storedCount_ = 0;
}

void Path::CopyPointsFromSpline() {
    delete[] points_;
    points_ = nullptr;
    storedCount_ = 0;
    const int32_t count = spline_ ? SplineGetControlPointCount(spline_) : 0;
    if (count <= 0) return;
    points_ = new Vector3[count];
    storedCount_ = count;
    for (int32_t i = 0; i < count; ++i) SplineGetControlPoint(spline_, i, &points_[i]);
}

// Takes ownership of `points`, which must come from new[] and must not be the current array, as
// that is deleted first.
void Path::Rebuild(Vector3* points, int32_t count) {
    delete[] points_;
    points_ = points;
    storedCount_ = points ? count : 0;
    if (spline_) SplineDestroy(spline_);
    spline_ = nullptr;
    // Fewer than four points make no open spline: the path keeps its points only.
    if (storedCount_ >= SPLINE_FILTER_MIN)
        spline_ = SplineCreate(storedCount_, SPLINE_OPEN, points_);
}

// The old route is dropped before the file is read, so a failed load leaves the path empty.
bool Path::Load(const char* fileName) {
    Path::Destroy();
    spline_ = SplineRead(fileName ? fileName : "");
    CopyPointsFromSpline();
    return spline_ != nullptr;
}

// False does not always mean nothing was stored: one to three points are kept without a curve, and
// a count of 0 empties the path. `points` may be this path's own array, since it is copied before
// Rebuild deletes that.
bool Path::CreateFromPoints(const Vector3* points, int32_t count) {
    if (count < 0 || (count > 0 && !points)) return false;
    Rebuild(CopyPoints(points, count), count);
    return spline_ != nullptr;
}

// Attaching the spline already held only refreshes the array; without the comparison it would be
// destroyed while in use.
void Path::AttachSpline(Spline* spline) {
    if (spline_ && spline_ != spline) SplineDestroy(spline_);
    spline_ = spline;
    CopyPointsFromSpline();
}

int32_t Path::GetPointCount() { return spline_ ? SplineGetControlPointCount(spline_) : 0; }

Vector3* Path::GetPoints() { return points_; }

// Sums the straight distances between neighbouring control points, not the length along the curve.
float Path::GetLength() {
    const int32_t count = GetPointCount();
    float length = 0.0f;
    Vector3 previous{}, point{};
    for (int32_t i = 0; i < count; ++i) {
        SplineGetControlPoint(spline_, i, &point);
        if (i > 0) length += Distance(previous, point);
        previous = point;
    }
    return length;
}

// Each of the count - 1 segments gets an equal share of t, whatever its length. With 5 points, t =
// 0.5 gives 0.5 * 4 = 2, so the result is the distance from point 2 to point 3.
float Path::GetSegmentLength(float t) {
    const int32_t count = GetPointCount();
    if (count < 2) return 0.0f;
    int32_t i;
    // NaN also lands here and so never reaches the integer cast.
    if (!(t > 0.0f)) {
        i = 0;
    } else if (t >= 1.0f) {
        i = count - 2;
    } else {
        // For t just below 1 the product can round up to count - 1, where point i + 1 would not
        // exist; the min prevents that.
        i = std::min(static_cast<int32_t>(t * static_cast<float>(count - 1)), count - 2);
    }
    Vector3 a{}, b{};
    SplineGetControlPoint(spline_, i, &a);
    SplineGetControlPoint(spline_, i + 1, &b);
    return Distance(a, b);
}

bool Path::GetPointAt(float t, Matrix* out) {
    if (!spline_) return false;
    t = t > 1.0f ? 1.0f : (t > 0.0f ? t : 0.0f);
    const Vector3 up{0, 1, 0};
    g_debugOutputSilenced = true;
    const float result = SplineGetMatrix(spline_, SPLINE_PARAM_UNIFORM, t, &up, out);
    g_debugOutputSilenced = false;
    return result >= 0.0f;
}

template <typename Move>
void Path::MovePoints(Move move) {
    if (!spline_) {
        for (int32_t i = 0; i < storedCount_; ++i) move(&points_[i]);
        return;
    }
    const int32_t count = GetPointCount();
    // Brings the array to the spline's length, so points_[i] below stays inside it.
    if (count != storedCount_) CopyPointsFromSpline();
    for (int32_t i = 0; i < count; ++i) {
        Vector3 p{};
        SplineGetControlPoint(spline_, i, &p);
        move(&p);
        points_[i] = p;
        SplineSetControlPoint(spline_, i, &p);
    }
}

void Path::Translate(const Vector3* offset) {
    // Copied because `offset` may point into this path's own array, where the first move would
    // change it.
    const Vector3 d = *offset;
    MovePoints([&d](Vector3* p) {
        p->x += d.x;
        p->y += d.y;
        p->z += d.z;
    });
}

// Turns the points about the origin, not about the path's middle, because the matrix has no
// translation.
void Path::Rotate(const Vector3* axis, float degrees) {
    Matrix m{};
    m.right = {1, 0, 0};
    m.up = {0, 1, 0};
    m.at = {0, 0, 1};
    m.flags = MATRIX_FLAGS_ALL;
    MatrixRotate(&m, axis, degrees, COMBINE_POSTCONCAT);
    MovePoints([&m](Vector3* p) { Vector3TransformPoints(p, p, 1, &m); });
}

// `point` is copied before Rebuild frees the old array, so it may lie in that array. A path
// storing three points gains its curve here, as 3 + 1 reaches the minimum of four.
void Path::AppendPoint(const Vector3* point) {
    auto* grown = new Vector3[storedCount_ + 1];
    std::copy(points_, points_ + storedCount_, grown);
    grown[storedCount_] = *point;
    Rebuild(grown, storedCount_ + 1);
}

void Path::PrependPoint(const Vector3* point) {
    auto* grown = new Vector3[storedCount_ + 1];
    grown[0] = *point;
    std::copy(points_, points_ + storedCount_, grown + 1);
    Rebuild(grown, storedCount_ + 1);
}

void Path::AppendPath(PathInterface* other) {
    const int32_t more = other ? other->GetPointCount() : 0;
    const Vector3* theirs = other ? other->GetPoints() : nullptr;
    if (more <= 0 || !theirs) return;
    // Read before this path's array changes: `other` may be this path.
    std::vector<Vector3> copy(theirs, theirs + more);
    auto* grown = new Vector3[storedCount_ + more];
    std::copy(points_, points_ + storedCount_, grown);
    std::copy(copy.begin(), copy.end(), grown + storedCount_);
    Rebuild(grown, storedCount_ + more);
}

// An index out of range is ignored. The array changes only after the spline has accepted the
// point, which keeps the two alike.
void Path::SetPoint(int32_t index, const Vector3* point) {
    if (spline_) {
        if (index < 0 || index >= GetPointCount()) return;
        if (SplineSetControlPoint(spline_, index, point) && index < storedCount_) {
            points_[index] = *point;
        }
    } else if (index >= 0 && index < storedCount_) {
        points_[index] = *point;
    }
}

// Copies the stored points, not the spline, so a path too short for a curve is cloned as well. The
// caller owns the result.
PathInterface* Path::Clone() {
    auto* copy = new Path();
    copy->CreateFromPoints(points_, storedCount_);
    return copy;
}

// Joins the control points with straight red lines and does not trace the curve. The render states
// set here stay in force afterwards.
void Path::DebugDraw() {
    if (!spline_) return;
    std::vector<Vector3> points;
    if (points_) {
        points.assign(points_, points_ + storedCount_);
    } else {
        points.resize(static_cast<size_t>(GetPointCount()));
        for (size_t i = 0; i < points.size(); ++i) {
            SplineGetControlPoint(spline_, static_cast<int32_t>(i), &points[i]);
        }
    }
    if (points.empty()) return;
    RenderStateSet(kShadeMode, 2);
    RenderStateSet(kTextureFilter, 2);
    RenderStateSet(kVertexAlpha, 1);
    std::vector<Im3DVertex> vertices(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        vertices[i] = Im3DVertex{points[i].x, points[i].y, points[i].z, 0, 0, 0, kDebugRed, 0, 0};
    }
    if (Im3DTransform(vertices.data(), static_cast<int32_t>(vertices.size()), nullptr,
                      IM3D_NO_VERTEX_ALPHA)) {
        Im3DRenderPrimitive(IM3D_POLYLINE);
        Im3DEnd();
    }
    RenderStateSet(kSourceBlend, 5);
    RenderStateSet(kDestinationBlend, 6);
    RenderStateSet(kZTest, 1);
    RenderStateSet(kZWrite, 1);
}
