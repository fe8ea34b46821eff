// Paths: named routes through space. A path keeps an open spline through
// its control points and a copy of the points; vehicles and walkers are
// moved along it by parameter through the PathInterface face.
#pragma once

#include <cstdint>

#include "app/framework/namedobject.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

struct Spline;

// Set while a path evaluates its spline: the debug output stays silent.
extern bool g_debugOutputSilenced;

// The route side of a path.
class PathInterface {
public:
    virtual void Translate(const Vector3* offset) = 0;
    virtual void Rotate(const Vector3* axis, float degrees) = 0;
    // False (out untouched) when the path has no curve.
    virtual bool GetPointAt(float t, Matrix* out) = 0;
    virtual float GetSegmentLength(float t) = 0;
    virtual void Refresh() = 0; // kept for routes that cache; paths need nothing
    virtual void DebugDraw() = 0;
    virtual int32_t GetPointCount() = 0;
    virtual Vector3* GetPoints() = 0;
    virtual void AppendPoint(const Vector3* point) = 0;
    virtual void PrependPoint(const Vector3* point) = 0;
    virtual void AppendPath(PathInterface* other) = 0;
    virtual void SetPoint(int32_t index, const Vector3* point) = 0;
    virtual bool Load(const char* fileName) = 0;
    virtual bool CreateFromPoints(const Vector3* points, int32_t count) = 0;
    virtual PathInterface* Clone() = 0;
    virtual void Destroy() = 0;
    virtual ~PathInterface() = default;
};

class Path : public NamedObject, public PathInterface {
public:
    Path();
    ~Path() override;

    void Init() override;
    void Destroy() override;
    virtual float GetLength();
    // Adopts `spline` (null allowed) and copies its control points.
    virtual void AttachSpline(Spline* spline);

    void Translate(const Vector3* offset) override;
    void Rotate(const Vector3* axis, float degrees) override;
    bool GetPointAt(float t, Matrix* out) override;
    float GetSegmentLength(float t) override;
    void Refresh() override {}
    void DebugDraw() override;
    // The curve's control points; 0 without a curve.
    int32_t GetPointCount() override;
    Vector3* GetPoints() override;
    void AppendPoint(const Vector3* point) override;
    void PrependPoint(const Vector3* point) override;
    void AppendPath(PathInterface* other) override;
    void SetPoint(int32_t index, const Vector3* point) override;
    bool Load(const char* fileName) override;
    // Paths with fewer points than an open spline needs keep the points
    // but have no curve.
    bool CreateFromPoints(const Vector3* points, int32_t count) override;
    PathInterface* Clone() override;

    const Spline* GetSpline() const { return spline_; }
    // Points held in the array, curve or not.
    int32_t GetStoredPointCount() const { return storedCount_; }

private:
    // Replaces the points with `count` taken from `points` and rebuilds the curve.
    void Rebuild(Vector3* points, int32_t count);
    void CopyPointsFromSpline();
    // Moves every point through `move`, in the array and in the curve.
    template <typename Move>
    void MovePoints(Move move);

    Spline* spline_ = nullptr;
    int32_t storedCount_ = 0; // points in points_
    Vector3* points_ = nullptr;
};
