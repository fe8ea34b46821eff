// Paths: building, editing, evaluating, loading and drawing named routes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "app/framework/path.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/plugin/spline/spline_engine.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

// Tests named routes with the engine running but drawing replaced by a recorder. RecordBatch and
// RecordState copy what a path draws into s_batches and s_states, which SetUp empties before each
// test. Make builds paths that the fixture owns until TearDown. A path holds its points twice, as
// its own list and as the control points of a spline, so tests read both, through GetPoints and
// ControlPoints, and evaluate the curve with Position after an edit.
struct DrawnBatch {
    int32_t primitive;
    uint32_t flags;
    std::vector<Im3DVertex> vertices;
};
std::vector<DrawnBatch> s_batches;
// State and value pairs in the order they were set; the drawing test compares that order as well.
std::vector<std::pair<int32_t, uintptr_t>> s_states;

bool RecordBatch(PipelineNode*, const PipelineExecParams* params) {
    // The vertices are copied out here because the test looks at them after the draw call has
    // returned.
    const auto* b = static_cast<const Im3DBatch*>(params->data);
    s_batches.push_back({b->primitiveType, b->flags,
                         std::vector<Im3DVertex>(b->vertices, b->vertices + b->vertexCount)});
    return true;
}
PipelineNodeDefinition s_recordNode = {
    "pathrecord.csl", RecordBatch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
    nullptr,          nullptr,     0,       nullptr, 0,       0,       0};
// Reports success without making a buffer, as the recorder has no use for indices.
bool NoIndexBuffer() { return true; }
void NoRelease() {}
const Im3DDriver kRecordingDriver = {&s_recordNode, NoIndexBuffer, NoRelease};

bool RecordState(int32_t state, uintptr_t value) {
    s_states.emplace_back(state, value);
    return true;
}

class Paths : public StartedEngine {
protected:
    void SetUp() override {
        s_batches.clear();
        s_states.clear();
        // The driver goes in before the engine starts and comes out after it has stopped, so the
        // engine does not run without it.
        Im3DSetDriver(&kRecordingDriver);
        ASSERT_TRUE(StartSplineEngine());
    }
    void TearDown() override {
        // Deleting a path frees its spline, so the paths have to go while the engine is still up.
        paths.clear();
        StartedEngine::TearDown();
        Im3DSetDriver(nullptr);
    }

    // The pointer stays valid as more paths are made, because the vector moves the owning pointers
    // and not the paths. The result of CreateFromPoints is ignored on purpose: some tests pass too
    // few points for a curve.
    Path* Make(const std::vector<Vector3>& points) {
        paths.push_back(std::make_unique<Path>());
        paths.back()->CreateFromPoints(points.data(), static_cast<int32_t>(points.size()));
        return paths.back().get();
    }
    // If evaluation fails, the test is marked failed and the zeroed matrix gives the origin.
    static Vector3 Position(Path* p, float t) {
        Matrix m{};
        EXPECT_TRUE(p->GetPointAt(t, &m));
        return m.position;
    }
    // Asks the spline rather than the path's own list, so a difference between the two shows up.
    // Without a curve the count is 0 and the spline is not touched.
    static std::vector<Vector3> ControlPoints(Path* p) {
        std::vector<Vector3> out(static_cast<size_t>(p->GetPointCount()));
        for (size_t i = 0; i < out.size(); ++i) {
            SplineGetControlPoint(p->GetSpline(), static_cast<int32_t>(i), &out[i]);
        }
        return out;
    }

    std::vector<std::unique_ptr<Path>> paths;
};

void ExpectNear(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
// Compares as many points as `want` holds, so `got` must have at least that many; surplus points
// go unnoticed, which is why tests check the count separately. An eps of 0 asks for exact
// equality.
void ExpectPoints(const Vector3* got, const std::vector<Vector3>& want, float eps = 1e-4f) {
    ASSERT_NE(got, nullptr);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectNear(got[i], want[i], eps);
    }
}

// Each step runs along a single axis, which makes the segment lengths the whole numbers 4, 3, 2
// and 6.
const std::vector<Vector3> kFive = {{0, 0, 0}, {4, 0, 0}, {4, 0, 3}, {4, 2, 3}, {10, 2, 3}};

TEST_F(Paths, EvaluatesClampedAlongTheCurve) {
    Path* p = Make(kFive);
    EXPECT_EQ(p->GetPointCount(), 5);
    ExpectPoints(p->GetPoints(), kFive, 0);
    EXPECT_EQ(p->GetName(), nullptr);

    ExpectNear(Position(p, -0.5f), kFive.front());
    ExpectNear(Position(p, 1.7f), kFive.back());
    // Five points make four equal spans of t, so point i lies at i / 4 and 0.5 is point 2.
    ExpectNear(Position(p, 0.5f), kFive[2]);
    // Frames keep the world's up side.
    Matrix m{};
    for (float t : {0.1f, 0.3f, 0.6f, 0.9f}) {
        ASSERT_TRUE(p->GetPointAt(t, &m));
        EXPECT_GT(m.up.y, 0.0f) << t;
        // The dot product of up and at is zero when the two are perpendicular.
        EXPECT_NEAR(m.up.x * m.at.x + m.up.y * m.at.y + m.up.z * m.at.z, 0.0f, 1e-4f);
    }
    EXPECT_FALSE(g_debugOutputSilenced);

    // The length is the sum of the straight distances between points, 15, not the arc length of
    // the curve.
    EXPECT_FLOAT_EQ(p->GetLength(), 4 + 3 + 2 + 6);
    struct Case {
        float t, length;
    } cases[] = {{-1, 4}, {0, 4}, {0.3f, 3}, {0.5f, 2}, {0.99f, 6}, {1, 6}, {4, 6}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(p->GetSegmentLength(c.t), c.length) << c.t;
    EXPECT_TRUE(NoError());
}

TEST_F(Paths, ShortPathsAreRefusedUntilTheyGrow) {
    // Three points are one short of a curve. They are stored all the same, but GetPointCount stays
    // 0 while there is no spline.
    Path* p = Make({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}});
    EXPECT_EQ(p->GetSpline(), nullptr);
    EXPECT_EQ(p->GetPointCount(), 0);
    EXPECT_EQ(p->GetStoredPointCount(), 3);
    Matrix m{};
    // Marker values, to show that a refused evaluation leaves the matrix alone.
    m.position = {7, 7, 7};
    EXPECT_FALSE(p->GetPointAt(0.5f, &m));
    ExpectNear(m.position, {7, 7, 7}, 0);
    EXPECT_EQ(p->GetLength(), 0.0f);
    EXPECT_EQ(p->GetSegmentLength(0.5f), 0.0f);
    p->DebugDraw();
    EXPECT_TRUE(s_batches.empty());

    const Vector3 last{3, 3, 0};
    // The fourth point makes a curve possible, and it is built from the three stored points plus
    // this one.
    p->AppendPoint(&last);
    EXPECT_EQ(p->GetPointCount(), 4);
    ExpectPoints(p->GetPoints(), {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 3, 0}}, 0);
    ExpectNear(Position(p, 1.0f), last);
    ExpectNear(Position(p, 2.0f / 3), {2, 1, 0});
    EXPECT_TRUE(NoError());
}

TEST_F(Paths, EditingKeepsPointsAndCurveTogether) {
    Path* p = Make(kFive);
    const Vector3 first{-3, 0, 0};
    p->PrependPoint(&first);
    const Vector3 moved{4, 1, 1};
    // The prepended point moved everything up by one, so index 2 is now the former kFive[1].
    p->SetPoint(2, &moved);
    std::vector<Vector3> expected = {first, kFive[0], moved, kFive[2], kFive[3], kFive[4]};
    ExpectPoints(p->GetPoints(), expected, 0);
    ExpectPoints(ControlPoints(p).data(), expected, 0);
    // Six points put point i at i / 5, so 0.4 is point 2.
    ExpectNear(Position(p, 0.4f), moved);

    // Indices outside the points do nothing.
    const Vector3 far{99, 99, 99};
    p->SetPoint(-1, &far);
    p->SetPoint(6, &far);
    ExpectPoints(ControlPoints(p).data(), expected, 0);

    // Another route's points follow this one's; a path may append itself.
    Path* other = Make({{20, 0, 0}, {21, 0, 0}, {22, 0, 0}, {23, 0, 0}});
    p->AppendPath(other);
    EXPECT_EQ(p->GetPointCount(), 10);
    ExpectNear(p->GetPoints()[9], {23, 0, 0}, 0);
    ExpectNear(Position(p, 1.0f), {23, 0, 0});
    // Source and destination are the same list here: 4 points become 8, and index 4 repeats the
    // first.
    other->AppendPath(other);
    EXPECT_EQ(other->GetPointCount(), 8);
    ExpectNear(other->GetPoints()[4], {20, 0, 0}, 0);

    const Vector3 offset{1, 2, 3};
    Path* moving = Make(kFive);
    moving->Translate(&offset);
    for (size_t i = 0; i < kFive.size(); ++i) {
        const Vector3 want{kFive[i].x + 1, kFive[i].y + 2, kFive[i].z + 3};
        ExpectNear(moving->GetPoints()[i], want, 1e-6f);
        ExpectNear(ControlPoints(moving)[i], want, 1e-6f);
    }
    ExpectNear(Position(moving, 0), {1, 2, 3});
    EXPECT_TRUE(NoError());
}

TEST_F(Paths, RotationTurnsPointsAndCurve) {
    Path* p = Make(kFive);
    const Vector3 axis{0, 1, 0};
    p->Rotate(&axis, 90);
    // A quarter turn about y takes +x to -z.
    ExpectNear(p->GetPoints()[1], {0, 0, -4});
    ExpectNear(ControlPoints(p)[1], {0, 0, -4});
    ExpectNear(Position(p, 0.25f), {0, 0, -4});
    // The same turn maps (x, y, z) to (z, y, -x), so (10, 2, 3) becomes (3, 2, -10).
    ExpectNear(p->GetPoints()[4], {3, 2, -10});

    Path* round = Make(kFive);
    round->Rotate(&axis, 360);
    // A full turn goes through sines and cosines, hence the tolerance instead of exact equality.
    ExpectPoints(round->GetPoints(), kFive);
    ExpectPoints(ControlPoints(round).data(), kFive);
}

TEST_F(Paths, ClonesAreUnnamedCopiesDeletedThroughTheRouteFace) {
    Path* p = Make(kFive);
    p->SetName("service corridor");
    EXPECT_STREQ(p->GetName(), "service corridor");
    PathInterface* clone = p->Clone();
    auto* copy = dynamic_cast<Path*>(clone);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetName(), nullptr);
    EXPECT_EQ(clone->GetPointCount(), 5);
    ExpectPoints(clone->GetPoints(), kFive, 0);
    EXPECT_NE(clone->GetPoints(), p->GetPoints());
    delete clone; // frees the spline, the points and the name side

    p->ClearName();
    EXPECT_EQ(p->GetName(), nullptr);
    p->SetName("again");
    // Destroy drops the curve and the points but keeps the name, which ClearName removes.
    p->Destroy();
    EXPECT_EQ(p->GetSpline(), nullptr);
    EXPECT_EQ(p->GetPoints(), nullptr);
    EXPECT_STREQ(p->GetName(), "again");
}

TEST_F(Paths, LoadsRoutesFromSplineFiles) {
    Spline* s = SplineCreate(static_cast<int32_t>(kFive.size()), SPLINE_CLOSED, kFive.data());
    ASSERT_NE(s, nullptr);
    const auto file = std::filesystem::path(::testing::TempDir()) / "pathtest.spl";
    Stream* out = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, file.c_str());
    ASSERT_NE(out, nullptr);
    ASSERT_NE(SplineStreamWrite(s, out), nullptr);
    // Closed before the load below, so that everything written has reached the file.
    StreamClose(out, nullptr);
    SplineDestroy(s);

    Path* p = Make({});
    EXPECT_TRUE(p->Load(file.c_str()));
    EXPECT_EQ(p->GetPointCount(), 5);
    ExpectPoints(p->GetPoints(), kFive, 0);
    ExpectNear(Position(p, 0.2f), kFive[1]);

    // An unreadable file leaves no curve and nothing to draw.
    EXPECT_FALSE(p->Load((file.string() + ".missing").c_str()));
    EXPECT_FALSE(p->Load(""));
    EXPECT_EQ(p->GetPointCount(), 0);
    EXPECT_EQ(p->GetPoints(), nullptr);
    TakeError();

    // An adopted spline gives the path its points.
    Path* adopted = Make({});
    // The spline is handed over to the path, so the test does not destroy it.
    adopted->AttachSpline(SplineCreate(4, SPLINE_OPEN, kFive.data()));
    EXPECT_EQ(adopted->GetPointCount(), 4);
    ExpectPoints(adopted->GetPoints(), {kFive[0], kFive[1], kFive[2], kFive[3]}, 0);
}

TEST_F(Paths, DebugDrawIsOneRedLineThroughThePoints) {
    Camera* camera = CameraCreate();
    ASSERT_NE(camera, nullptr);
    // DebugDraw is called outside a camera update, so the current camera is set by hand, and reset
    // before the camera is destroyed.
    g_engine->currentCamera = camera;
    g_engine->device.renderStateSet = RecordState;
    Path* p = Make(kFive);
    p->DebugDraw();
    g_engine->currentCamera = nullptr;
    CameraDestroy(camera);

    ASSERT_EQ(s_batches.size(), 1u);
    EXPECT_EQ(s_batches[0].primitive, IM3D_POLYLINE);
    EXPECT_EQ(s_batches[0].flags & IM3D_TEXTURED, 0u);
    EXPECT_NE(s_batches[0].flags & IM3D_NO_VERTEX_ALPHA, 0u);
    ASSERT_EQ(s_batches[0].vertices.size(), kFive.size());
    for (size_t i = 0; i < kFive.size(); ++i) {
        const Im3DVertex& v = s_batches[0].vertices[i];
        ExpectNear({v.x, v.y, v.z}, kFive[i], 0);
        EXPECT_EQ(v.color, 0xFFFF0000u);
    }
    const std::vector<std::pair<int32_t, uintptr_t>> states = {{7, 2},  {9, 2}, {12, 1}, {10, 5},
                                                               {11, 6}, {6, 1}, {8, 1}};
    // Whole lists are compared, so a missing, extra or reordered state change fails.
    EXPECT_EQ(s_states, states);
    EXPECT_TRUE(NoError());
}

} // namespace
