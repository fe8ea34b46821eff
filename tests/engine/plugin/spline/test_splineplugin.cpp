// Spline plugin: shared tables, curve vertices of open and closed splines,
// evaluation as frames, chunk reading and writing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/plugin/spline/splineplugin.h"
#include "engine/src/plcore/binary.h"
#include "tests/engine/plugin/spline/spline_engine.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

// The tests compare splines with values worked out independently: basis weights, filter products,
// hand-summed vertices and the cubic polynomials. Make and ReadBack record the splines they create
// in one list, and TearDown destroys these before the engine shuts down. Evaluation goes through
// At, which returns the frame for a parameter, while Written, ReadBack and SplineChunk supply
// bytes for the chunk tests. The last tests follow the shared tables through shutdown, a failed
// allocation and a new start.
constexpr float kEps = 1e-4f;

class Splines : public StartedEngine {
protected:
    // This replaces the base set-up because the spline plugin has to be attached between
    // EngineInit and EngineOpen.
    void SetUp() override { ASSERT_TRUE(StartSplineEngine()); }
    void TearDown() override {
        for (Spline* s : made) SplineDestroy(s);
        StartedEngine::TearDown();
    }

    // A refused spline comes back as null and is not recorded, so TearDown destroys only splines
    // that exist.
    Spline* Make(std::vector<Vector3> points, int32_t type = SPLINE_OPEN) {
        Spline* s = SplineCreate(static_cast<int32_t>(points.size()), type, points.data());
        if (s) made.push_back(s);
        return s;
    }
    // The value SplineGetMatrix returns is passed on through result when the caller asks for it.
    // It is 0 where the curve has no bend and -1 for a refused mode.
    static Matrix At(const Spline* s, float t, int32_t mode = SPLINE_PARAM_UNIFORM,
                     const Vector3* up = nullptr, float* result = nullptr) {
        Matrix m{};
        const float r = SplineGetMatrix(s, mode, t, up, &m);
        if (result) *result = r;
        return m;
    }
    static std::vector<uint8_t> Written(const Spline* s) {
        Stream* stream = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(SplineStreamWrite(s, stream), nullptr);
        return CloseWritten(stream);
    }
    // The bytes must start with the chunk header, as those from Written and SplineChunk do. A
    // refused chunk gives null and leaves nothing to destroy.
    Spline* ReadBack(std::vector<uint8_t> bytes) {
        Spline* s = ReadChunk(bytes, CHUNK_SPLINE, [](Stream* st, uint32_t length) {
            return SplineStreamRead(st, length);
        });
        if (s) made.push_back(s);
        return s;
    }

    std::vector<Spline*> made;
};

// The bound is inclusive, so an eps of 0 asks for equal components.
void ExpectNear(const Vector3& a, const Vector3& b, float eps = kEps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}
float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A chunk of CHUNK_SPLINE with the given head and raw point words.
std::vector<uint8_t> SplineChunk(const char* name, int32_t count, int32_t type,
                                 const std::vector<float>& coords,
                                 uint32_t version = LIBRARY_VERSION) {
    // The head is a 32-byte name, the count at 32 and the type at 36, with the points from 40.
    // Count and type are written as given and not checked against coords, which lets callers build
    // chunks that contradict themselves. Four points make 40 + 48 = 88 bytes.
    std::vector<uint8_t> body(SPLINE_CHUNK_HEAD_SIZE + 4 * coords.size());
    // The body starts zeroed, so shorter names end in zeros. A name of 32 characters fills the
    // field and leaves no terminator.
    std::memcpy(body.data(), name, std::min<size_t>(std::strlen(name), 32));
    WriteU32LE(body.data() + 32, static_cast<uint32_t>(count));
    WriteU32LE(body.data() + 36, static_cast<uint32_t>(type));
    for (size_t i = 0; i < coords.size(); ++i) WriteF32LE(body.data() + 40 + 4 * i, coords[i]);
    std::vector<uint8_t> out(CHUNK_HEADER_SIZE);
    WriteU32LE(out.data(), CHUNK_SPLINE);
    WriteU32LE(out.data() + 4, static_cast<uint32_t>(body.size()));
    WriteU32LE(out.data() + 8, LibraryStampEncode(version, LIBRARY_BUILD));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

const std::vector<Vector3> kLine = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
// These points leave any single plane and are unevenly spaced, so the curve bends and no
// coordinate stays trivial.
const std::vector<Vector3> kWave = {{0, 0, 0}, {1, 2, 0}, {2, 0, 1}, {3, -1, 2}, {5, 1, 1}};

TEST_F(Splines, TablesHoldTheBasisAndTheInverseInterpolationFilters) {
    // Entry 0 and entry 128 (u = 1/2) of the basis, first and second derivative sets.
    const float expected[3][2][4] = {
        {{1.0f / 6, 4.0f / 6, 1.0f / 6, 0}, {0.125f / 6, 2.875f / 6, 2.875f / 6, 0.125f / 6}},
        {{-0.5f, 0, 0.5f, 0}, {-0.125f, -0.625f, 0.625f, 0.125f}},
        {{1, -2, 1, 0}, {0.5f, -0.5f, -0.5f, 0.5f}},
    };
    // A set is the order of the derivative and a place is which of the four vertices the weight
    // belongs to. At u = 1/2 the first weight is (1/2)^3 / 6 = 0.125 / 6.
    for (int32_t set = 0; set < 3; ++set) {
        for (int32_t place = 0; place < 4; ++place) {
            const float* table = SplineGetBasisTable(set, place);
            ASSERT_NE(table, nullptr);
            EXPECT_NEAR(table[0], expected[set][0][place], 1e-6f) << set << " " << place;
            EXPECT_NEAR(table[128], expected[set][1][place], 1e-6f) << set << " " << place;
        }
    }
    // F(k) x M(k) is the identity.
    for (int32_t k = SPLINE_FILTER_MIN; k <= SPLINE_FILTER_MAX; ++k) {
        SCOPED_TRACE(k);
        // M(k) turns curve vertices into the points they pass through, each point being 1/6, 4/6
        // and 1/6 of three neighbouring vertices. The filter must undo this.
        std::vector<double> m(k * k, 0.0);
        m[0] = 4.0 / 6;
        // The vertex beyond each end mirrors the one inside it, so its 1/6 is added to that
        // neighbour and the end rows hold 4/6 and 2/6.
        m[1] = 2.0 / 6;
        for (int32_t r = 1; r < k - 1; ++r) {
            m[r * k + r - 1] = m[r * k + r + 1] = 1.0 / 6;
            m[r * k + r] = 4.0 / 6;
        }
        m[(k - 1) * k + k - 2] = 2.0 / 6;
        m[(k - 1) * k + k - 1] = 4.0 / 6;
        const float* f = SplineGetFilter(k);
        ASSERT_NE(f, nullptr);
        for (int32_t r = 0; r < k; ++r) {
            for (int32_t c = 0; c < k; ++c) {
                double sum = 0;
                for (int32_t i = 0; i < k; ++i) sum += f[r * k + i] * m[i * k + c];
                EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-5);
            }
        }
    }
    // A size outside the supported range yields null, so callers cannot assume a filter for every
    // point count.
    EXPECT_EQ(SplineGetFilter(3), nullptr);
    EXPECT_EQ(SplineGetFilter(11), nullptr);
}

TEST_F(Splines, StraightOpenSplineMatchesHandComputedVertices) {
    Spline* s = Make(kLine);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->object.type, OBJECT_TYPE_SPLINE);
    // Four points need six vertices, because one extra is added beyond each end.
    EXPECT_EQ(s->vertexCount, 6);
    EXPECT_EQ(SplineGetControlPointCount(s), 4);
    EXPECT_STREQ(s->name, "");
    // Point 0 is (1.2 - 4 * 0.6 + 1.2) / 6 = 0 and point 1 is (-0.6 + 4 * 1.2 + 1.8) / 6 = 1, as
    // the line requires. The first and third vertices are equal, which is why the tangent vanishes
    // at the start; the far end mirrors this.
    const float xs[6] = {1.2f, -0.6f, 1.2f, 1.8f, 3.6f, 1.8f};
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(s->vertices[i].x, xs[i], 1e-5f) << i;
        EXPECT_EQ(s->vertices[i].y, 0.0f);
    }
    // Through every point at t = j / 3; inside, the stretch is straight
    // (no bend, result 0) and posts nothing.
    for (int32_t j = 0; j < 4; ++j) {
        // The starting value differs from both a valid result and the -1 of a refusal, so an unset
        // result would show.
        float result = -2;
        const Matrix m = At(s, static_cast<float>(j) / 3, SPLINE_PARAM_UNIFORM, nullptr, &result);
        ExpectNear(m.position, kLine[j]);
        if (j == 1 || j == 2) {
            EXPECT_NEAR(result, 0.0f, 1e-5f);
        }
        EXPECT_TRUE(NoError()) << j;
    }
    // Mid-way: position 1.5, tangent 0.9 along x (hand-summed), so at = +x.
    const Matrix mid = At(s, 0.5f);
    ExpectNear(mid.position, {1.5f, 0, 0});
    ExpectNear(mid.at, {1, 0, 0});
    // The tangent vanishes at both ends: at falls back to +z.
    for (float t : {0.0f, 1.0f}) {
        const Matrix end = At(s, t);
        ExpectNear(end.at, {0, 0, 1});
        // Even with the fallback direction, up has to stay perpendicular to at.
        EXPECT_NEAR(Dot(end.up, end.at), 0.0f, 1e-6f);
    }
    EXPECT_TRUE(NoError());
}

TEST_F(Splines, CurvedSplinesPassThroughTheirPoints) {
    struct Case {
        int32_t type;
        int32_t count;
        float tolerance;
    } cases[] = {
        {SPLINE_OPEN, 5, 1e-4f},  // exact filter F(5)
        {SPLINE_OPEN, 10, 1e-4f}, // exact filter F(10)
        {SPLINE_OPEN, 23, 1e-2f}, // windows of ten away from the ends
        {SPLINE_CLOSED, 1, 1e-5f},  {SPLINE_CLOSED, 3, 1e-4f}, {SPLINE_CLOSED, 10, 1e-4f},
        {SPLINE_CLOSED, 17, 5e-2f}, // the ten-point loop window, one-sided at +5
    };
    // The tolerance grows with the point count because longer splines are filtered through a
    // window of points and pass only near their points, not exactly through them.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.count);
        std::vector<Vector3> points;
        for (int32_t i = 0; i < c.count; ++i) {
            const float a = static_cast<float>(i);
            if (c.type == SPLINE_OPEN) {
                points.push_back({a, std::sin(a) * 2, std::cos(a * 0.7f)});
            } else {
                const float angle = 6.2831853f * a / static_cast<float>(c.count);
                points.push_back({5 * std::cos(angle), 5 * std::sin(angle), std::sin(3 * angle)});
            }
        }
        Spline* s = Make(points, c.type);
        ASSERT_NE(s, nullptr);
        // An open spline has one segment fewer than points, while a closed one adds a segment back
        // to the start. Point j therefore lies at j / 4 on an open spline of 5 but at j / 3 on a
        // closed one of 3.
        const int32_t steps = c.type == SPLINE_OPEN ? c.count - 1 : c.count;
        for (int32_t j = 0; j < c.count; ++j) {
            const Matrix m = At(s, static_cast<float>(j) / static_cast<float>(steps));
            ExpectNear(m.position, points[j], c.tolerance);
        }
        if (c.type == SPLINE_CLOSED) ExpectNear(At(s, 1.0f).position, points[0], c.tolerance);
    }
    // Two points in a loop mirror each other.
    Spline* two = Make({{0, 0, 0}, {1, 2, 3}}, SPLINE_CLOSED);
    ASSERT_NE(two, nullptr);
    // With two points each vertex has the other on both sides, so a point is (4 * own + 2 * other)
    // / 6. In x this gives (-4 + 4) / 6 = 0 and (8 - 2) / 6 = 1.
    ExpectNear(two->vertices[1], {-1, -2, -3});
    ExpectNear(two->vertices[2], {2, 4, 6});
}

TEST_F(Splines, EvaluationMatchesTheCubicBasis) {
    Spline* s = Make(kWave);
    ASSERT_NE(s, nullptr);
    // Segment 2 at u = 0.3 from the vertices, with the basis polynomials.
    const float u = 0.3f, v = 1 - u;
    const float b[4] = {v * v * v / 6, (3 * u * u * u - 6 * u * u + 4) / 6,
                        (-3 * u * u * u + 3 * u * u + 3 * u + 1) / 6, u * u * u / 6};
    const float d[4] = {-v * v / 2, (3 * u * u - 4 * u) / 2, (-3 * u * u + 2 * u + 1) / 2,
                        u * u / 2};
    Vector3 p{0, 0, 0}, tangent{0, 0, 0};
    for (int32_t i = 0; i < 4; ++i) {
        // Segment n draws on vertices n to n + 3, so segment 2 uses vertices 2 to 5 of the seven.
        const Vector3& w = s->vertices[2 + i];
        p = {p.x + b[i] * w.x, p.y + b[i] * w.y, p.z + b[i] * w.z};
        tangent = {tangent.x + d[i] * w.x, tangent.y + d[i] * w.y, tangent.z + d[i] * w.z};
    }
    // The derivative is taken in u, not t. The constant factor between the two drops out once the
    // tangent is scaled to unit length.
    const float len = std::sqrt(Dot(tangent, tangent));
    // Five points make four segments, so segment 2 at 0.3 is t = 2.3 / 4 = 0.575.
    const Matrix m = At(s, (2 + u) / 4);
    ExpectNear(m.position, p, 1e-4f);
    ExpectNear(m.at, {tangent.x / len, tangent.y / len, tangent.z / len}, 1e-4f);

    // Eased and uniform meet at 1/2; eased 1/4 is uniform 1/8.
    ExpectNear(At(s, 0.5f, SPLINE_PARAM_EASED).position, At(s, 0.5f).position, 1e-6f);
    ExpectNear(At(s, 0.25f, SPLINE_PARAM_EASED).position, At(s, 0.125f).position, 1e-6f);
    // Negative parameters are mirrored; an open spline stops at its end.
    ExpectNear(At(s, -0.4f).position, At(s, 0.4f).position, 1e-6f);
    // Parameter 3.0 lies well past the end of an open spline and is held at the last point instead
    // of wrapping.
    ExpectNear(At(s, 3.0f).position, kWave.back(), 1e-4f);

    // A closed spline repeats past 1.
    Spline* loop = Make(kWave, SPLINE_CLOSED);
    ASSERT_NE(loop, nullptr);
    ExpectNear(At(loop, 1.25f).position, At(loop, 0.25f).position, 1e-5f);
    // Parameters that are no numbers stay on the curve.
    ExpectNear(At(loop, INFINITY).position, kWave[0], 1e-4f);
    // Mirroring turns this into positive infinity, which an open spline then holds at its last
    // point; the loop above goes to its first point instead.
    ExpectNear(At(s, -INFINITY).position, kWave.back(), 1e-4f);
    ExpectNear(At(s, NAN).position, kWave[0], 1e-4f);
    EXPECT_TRUE(NoError());
}

TEST_F(Splines, FramesAreOrthonormalAlongTheCurve) {
    Spline* s = Make(kWave);
    ASSERT_NE(s, nullptr);
    const Vector3 up{0, 1, 0};
    // The cast gives both list entries one pointer type, without which the loop's list could not
    // be deduced.
    for (const Vector3* given : {static_cast<const Vector3*>(nullptr), &up}) {
        // The 41 samples include both ends, where the tangent vanishes and the frame depends on
        // the fallback direction, and the joints between segments at every tenth step.
        for (int32_t i = 0; i <= 40; ++i) {
            const float t = static_cast<float>(i) / 40;
            SCOPED_TRACE(::testing::Message() << t << (given ? " with up" : ""));
            float result = 0;
            const Matrix m = At(s, t, SPLINE_PARAM_UNIFORM, given, &result);
            EXPECT_GE(result, 0.0f);
            for (const Vector3* row : {&m.right, &m.up, &m.at})
                EXPECT_NEAR(Dot(*row, *row), 1, 1e-4f);
            EXPECT_NEAR(Dot(m.right, m.up), 0, 1e-4f);
            EXPECT_NEAR(Dot(m.right, m.at), 0, 1e-4f);
            EXPECT_NEAR(Dot(m.up, m.at), 0, 1e-4f);
            // Comparing with the whole mask requires each of its bits to be set, not just one of
            // them.
            EXPECT_EQ(m.flags & MATRIX_FLAGS_ORTHONORMAL, MATRIX_FLAGS_ORTHONORMAL);
            // With up given, the frame keeps to the upper side.
            if (given) {
                EXPECT_GT(m.up.y, 0.0f);
            }
        }
    }
}

TEST_F(Splines, RefusedArgumentsPostTheirErrors) {
    const Vector3 pts[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
    struct Case {
        int32_t count, type;
        EngineError error;
    } cases[] = {
        {4, 3, {PLUGIN_ID_SPLINE, ERR_SPLINE_BAD_TYPE}},
        {3, SPLINE_OPEN, {ERR_ID_GENERAL, ERR_NULL_ARGUMENT}},
        {-1, SPLINE_CLOSED, {ERR_ID_GENERAL, ERR_INVALID_ARGUMENT}},
        {-5, SPLINE_OPEN, {ERR_ID_GENERAL, ERR_INVALID_ARGUMENT}},
        {0, SPLINE_CLOSED, {ERR_ID_GENERAL, ERR_NULL_ARGUMENT}},
    };
    // The codes tell the reasons apart: a negative count is an invalid argument, while a count
    // that is merely too small, 3 for open or 0 for closed, posts the null argument error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(SplineCreate(c.count, c.type, pts), nullptr);
        EXPECT_EQ(TakeError(), c.error);
    }

    Spline* s = Make(kLine);
    Vector3 out{};
    // Valid indices run from 0 to 3 here, so 4 and -1 are the nearest ones outside.
    EXPECT_EQ(SplineGetControlPoint(s, 4, &out), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_INVALID_ARGUMENT}));
    EXPECT_EQ(SplineSetControlPoint(s, -1, &out), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_INVALID_ARGUMENT}));
    Matrix m{};
    EXPECT_EQ(SplineGetMatrix(s, 12, 0.5f, nullptr, &m), -1.0f);
    EXPECT_EQ(TakeError(), (EngineError{PLUGIN_ID_SPLINE, ERR_SPLINE_BAD_TYPE}));

    // Setting a point recomputes the curve through it.
    const Vector3 moved{1, 3, 0};
    EXPECT_EQ(SplineSetControlPoint(s, 1, &moved), s);
    ASSERT_EQ(SplineGetControlPoint(s, 1, &out), &out);
    ExpectNear(out, moved);
    ExpectNear(At(s, 1.0f / 3).position, moved);
    // The neighbouring point must still lie on the curve. Changing only the vertex at point 1
    // would pull the curve away from point 2, so other vertices have to change as well.
    ExpectNear(At(s, 2.0f / 3).position, kLine[2]);
    EXPECT_TRUE(NoError());
}

TEST_F(Splines, ChunksRoundTripByteForByte) {
    Spline* s = Make(kWave, SPLINE_CLOSED);
    std::strcpy(s->name, "escalator route");
    const std::vector<uint8_t> bytes = Written(s);
    // For five points this is 12 + 40 + 60 = 112 bytes.
    ASSERT_EQ(bytes.size(), CHUNK_HEADER_SIZE + SPLINE_CHUNK_HEAD_SIZE + 12 * kWave.size());
    EXPECT_EQ(ReadU32LE(bytes.data()), CHUNK_SPLINE);
    EXPECT_EQ(ReadU32LE(bytes.data() + 4), SplineStreamGetSize(s));
    EXPECT_EQ(ReadU32LE(bytes.data() + 12 + 32), kWave.size());
    EXPECT_EQ(ReadU32LE(bytes.data() + 12 + 36), static_cast<uint32_t>(SPLINE_CLOSED));
    // Point 1 starts 12 bytes after the first point and its y lies 4 bytes further on, at offset
    // 68 of the chunk.
    EXPECT_EQ(ReadF32LE(bytes.data() + 12 + 40 + 12 + 4), 2.0f); // point 1's y

    Spline* back = ReadBack(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "escalator route");
    EXPECT_EQ(back->type, SPLINE_CLOSED);
    EXPECT_EQ(Written(back), bytes);
    // Vertices are not stored in the chunk but computed again from the points, and equal points
    // must give exactly equal vertices.
    for (int32_t i = 0; i < back->vertexCount; ++i)
        ExpectNear(back->vertices[i], s->vertices[i], 0);

    // By file name, found case-insensitively.
    const auto dir = std::filesystem::path(::testing::TempDir()) / "splinetest";
    std::filesystem::create_directories(dir);
    {
        // Binary mode keeps the bytes unchanged on platforms that translate line ends in text
        // files.
        std::ofstream f(dir / "Route.SPL", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    Spline* fromFile = SplineRead((dir / "route.spl").c_str());
    ASSERT_NE(fromFile, nullptr);
    // SplineRead bypasses ReadBack, so its spline has to be recorded here to be destroyed.
    made.push_back(fromFile);
    EXPECT_EQ(Written(fromFile), bytes);
    EXPECT_EQ(SplineRead((dir / "missing.spl").c_str()), nullptr);
    TakeError();
}

TEST_F(Splines, MalformedChunksAreRefused) {
    // Twelve floats are 48 bytes of points. A count of 5 would need 60, and 0x7FFFFFFF would need
    // more bytes than 32 bits can express.
    const std::vector<float> four = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"negative count", SplineChunk("a", -1, SPLINE_OPEN, four)},
        {"huge count", SplineChunk("a", 0x7FFFFFFF, SPLINE_OPEN, four)},
        {"points beyond the chunk", SplineChunk("a", 5, SPLINE_OPEN, four)},
        {"too few for an open spline", SplineChunk("a", 3, SPLINE_OPEN, four)},
        {"bad type", SplineChunk("a", 4, 7, four)},
        {"old version", SplineChunk("a", 4, SPLINE_OPEN, four, 0x30000)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadBack(c.bytes), nullptr);
        EXPECT_FALSE(NoError());
    }
    // Short heads and short bodies inside a well-formed chunk length.
    std::vector<uint8_t> good = SplineChunk("a", 4, SPLINE_OPEN, four);
    // The cuts fall inside the name, one byte before the end of the head, one byte into the points
    // and 20 bytes into them.
    for (uint32_t cut : {10u, 39u, 41u, 60u}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> shortBody(good.begin(), good.begin() + CHUNK_HEADER_SIZE + cut);
        // Here the header's length agrees with the shortened body, so the chunk itself is too
        // small for its contents. The truncated copy below keeps the length of 88 and the stream
        // runs out instead.
        WriteU32LE(shortBody.data() + 4, cut);
        EXPECT_EQ(ReadBack(shortBody), nullptr);
        TakeError();
        std::vector<uint8_t> truncated(good.begin(), good.begin() + CHUNK_HEADER_SIZE + cut);
        EXPECT_EQ(ReadBack(truncated), nullptr);
        TakeError();
    }
    // A name of 32 characters without an end is cut to 31.
    Spline* named = ReadBack(SplineChunk("0123456789abcdef0123456789ABCDEF", 4, SPLINE_OPEN, four));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(std::strlen(named->name), 31u);
    EXPECT_TRUE(NoError());
}

TEST_F(Splines, TablesLiveFromTheFirstOpenToTheLastClose) {
    EXPECT_NE(SplineGetBasisTable(0, 0), nullptr);
    // No spline is made before this, because TearDown would otherwise destroy it after the engine
    // had already shut down.
    EngineFixtureBase::ShutDown();
    EXPECT_EQ(SplineGetBasisTable(0, 0), nullptr);
    EXPECT_EQ(SplineGetFilter(4), nullptr);
    // Without the tables nothing is created.
    EXPECT_EQ(SplineCreate(4, SPLINE_OPEN, kLine.data()), nullptr);
}

// The shared tables' block cannot be had: the plugin's open fails the start.
void* NoTableBlock(size_t size) {
    // The tables share one block: 12 of them, three sets of four places, each with one entry more
    // than the step count. Only a request of exactly that size fails, and others reach malloc, so
    // the rest of the engine can start.
    return size == sizeof(float) * 12 * (SPLINE_TABLE_STEPS + 1) ? nullptr : std::malloc(size);
}
// The product is compared, so the request is caught however it is divided into count and size.
void* NoTableBlockCalloc(size_t count, size_t size) {
    return count * size == sizeof(float) * 12 * (SPLINE_TABLE_STEPS + 1) ? nullptr
                                                                         : std::calloc(count, size);
}

// This stands outside the fixture, whose SetUp would already have started an engine with working
// memory.
TEST(SplineTables, AFailedBuildFailsTheEngineStart) {
    const MemoryFunctions failing{NoTableBlock, std::free, std::realloc, NoTableBlockCalloc};
    FakeDriver::Install();
    ASSERT_TRUE(EngineInit(&failing, 0, 0x400000));
    ASSERT_TRUE(SplinePluginAttach());
    EngineOpenParams params{nullptr};
    // Opening still succeeds because the tables are not built until the start, which is where the
    // failure has to appear.
    ASSERT_TRUE(EngineOpen(&params));
    EXPECT_FALSE(EngineStart());
    EXPECT_EQ(SplineGetBasisTable(0, 0), nullptr);
    EXPECT_EQ(SplineGetFilter(4), nullptr);
    // An engine whose start failed still has to be shut down before another can be initialised.
    // StartSplineEngine then passes no memory functions, so the failing hooks are gone.
    EngineFixtureBase::ShutDown();
    // The next engine builds them.
    ASSERT_TRUE(StartSplineEngine());
    EXPECT_NE(SplineGetBasisTable(2, 3), nullptr);
    EngineFixtureBase::ShutDown();
}

} // namespace
