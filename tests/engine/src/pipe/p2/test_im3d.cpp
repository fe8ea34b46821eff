/*
 * Checks how vertex batches are opened, rendered and ended, with a driver whose one-node pipeline
 * notes each batch in s_drawn instead of drawing it. The driver is set before the engine starts,
 * because the start is when its index buffer is created. A transform then opens a batch, render
 * calls send it through the pipeline of their primitive type, and an end closes it. The driver's
 * functions take no context, so the counters, the records and the create result are file-wide:
 * Start clears the first two and TearDown restores the last.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/engine.h"
#include "engine/src/pipe/p2/im3d.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/src/fake_driver.h"

namespace {

// Holds copies of the batch's fields, so a test can check them after the body has returned and the
// batch has moved on.
struct Drawn {
    int32_t type, vertexCount, indexCount;
    uint32_t flags;
    bool indexed;
    bool current; // the batch is the one the transform made current
};
std::vector<Drawn> s_drawn;
int s_creates = 0, s_releases = 0;
// What CreateIndexBuffer reports; a test sets it to false to make the engine's start fail.
bool s_createResult = true;

bool RecordBody(PipelineNode*, const PipelineExecParams* params) {
    const auto* b = static_cast<const Im3DBatch*>(params->data);
    // Whether the batch is the current one has to be asked here, while the pipeline is still
    // running on it.
    s_drawn.push_back({b->primitiveType, b->vertexCount, b->indexCount, b->flags,
                       b->indices != nullptr, Im3DGetCurrentBatch() == b});
    return true;
}
// The values are positional and must follow the field order of the struct. Only the name and the
// body are set, so the node has no other callbacks, no clusters and no outputs.
PipelineNodeDefinition s_recordNode = {"record.csl", RecordBody, nullptr, nullptr, nullptr, nullptr,
                                       nullptr,      nullptr,    0,       nullptr, nullptr, 0,
                                       nullptr,      0,          0,       0};
bool CreateIndexBuffer() {
    ++s_creates;
    return s_createResult;
}
void ReleaseIndexBuffer() { ++s_releases; }
const Im3DDriver kRecordingDriver = {&s_recordNode, CreateIndexBuffer, ReleaseIndexBuffer};

class Im3D : public ::testing::Test {
protected:
    // A helper rather than SetUp, because each test chooses its driver and the choice must be made
    // before the engine starts. The counters are cleared first so that the creation during the
    // start is counted.
    void Start(const Im3DDriver* driver) {
        s_drawn.clear();
        s_creates = s_releases = 0;
        Im3DSetDriver(driver);
        ASSERT_TRUE(EngineFixtureBase::InitOpenStart());
    }
    void TearDown() override {
        // Also runs after tests that have shut the engine down themselves. The driver is taken
        // away afterwards so that it cannot reach the next test's engine.
        EngineFixtureBase::ShutDown();
        Im3DSetDriver(nullptr);
        s_createResult = true;
    }
    static EngineError Take() {
        EngineError e{};
        ErrorGetAndClear(&e);
        return e;
    }
    // A fixture member, so the vertices stay valid for as long as a batch opened on them.
    std::vector<Im3DVertex> vertices = std::vector<Im3DVertex>(8);
};

TEST_F(Im3D, BatchesNeedATransformAndABoundedCount) {
    Start(nullptr);
    EXPECT_FALSE(Im3DRenderPrimitive(IM3D_TRIANGLE_LIST));
    // Taking the error clears it, so the indexed call below must record its own.
    EXPECT_EQ(Take().code, ERR_IM3D_NO_BATCH);
    EXPECT_FALSE(Im3DEnd());
    const uint16_t idx[3] = {0, 1, 2};
    EXPECT_FALSE(Im3DRenderIndexedPrimitive(IM3D_TRIANGLE_LIST, idx, 3));
    EXPECT_EQ(Take().code, ERR_IM3D_NO_BATCH);

    std::vector<Im3DVertex> many(IM3D_MAX_VERTICES + 1);
    // One vertex over the limit is refused, exactly the limit is accepted. With no transform work
    // to do, the caller's own array comes back as the result.
    EXPECT_EQ(Im3DTransform(many.data(), IM3D_MAX_VERTICES + 1, nullptr, 0), nullptr);
    EXPECT_EQ(Take().code, ERR_IM3D_TOO_MANY_VERTICES);
    EXPECT_EQ(Im3DTransform(many.data(), IM3D_MAX_VERTICES, nullptr, 0), many.data());

    const Im3DBatch& b = Im3DGetModuleGlobals()->batch;
    EXPECT_EQ(b.stride, 36);
    // The caller passed 0, so these are the flags the module adds on its own.
    EXPECT_EQ(b.flags, IM3D_ENGINE_FLAGS);
    // Without a driver nothing renders the batch, but it stays until ended.
    EXPECT_FALSE(Im3DRenderPrimitive(IM3D_LINE_LIST));
    EXPECT_TRUE(Im3DEnd());
    // The first end closed the batch, so a second one has nothing to end.
    EXPECT_FALSE(Im3DEnd());
}

TEST_F(Im3D, IndexCountsAreCutToWholePrimitives) {
    Start(&kRecordingDriver);
    EXPECT_EQ(s_creates, 1);
    ASSERT_NE(Im3DTransform(vertices.data(), 8, nullptr, IM3D_TEXTURED), nullptr);
    const uint16_t idx[7] = {0, 1, 2, 3, 4, 5, 6};
    struct Case {
        int32_t type, given, expected;
    };
    // Line lists go by twos and triangle lists by threes, so 5 becomes 4 and 7 becomes 6. In
    // strips, fans and polylines one more index extends the figure, so nothing is cut.
    const Case cases[] = {{IM3D_LINE_LIST, 5, 4},
                          {IM3D_TRIANGLE_LIST, 7, 6},
                          {IM3D_TRIANGLE_STRIP, 7, 7},
                          {IM3D_TRIANGLE_FAN, 5, 5},
                          {IM3D_POLYLINE, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        s_drawn.clear();
        EXPECT_TRUE(Im3DRenderIndexedPrimitive(c.type, idx, c.given));
        ASSERT_EQ(s_drawn.size(), 1u);
        EXPECT_EQ(s_drawn[0].type, c.type);
        EXPECT_EQ(s_drawn[0].indexCount, c.expected);
        EXPECT_TRUE(s_drawn[0].indexed);
        EXPECT_TRUE(s_drawn[0].current);
        EXPECT_EQ(s_drawn[0].flags, IM3D_TEXTURED | IM3D_ENGINE_FLAGS);
    }
    s_drawn.clear();
    EXPECT_TRUE(Im3DRenderPrimitive(IM3D_TRIANGLE_STRIP));
    ASSERT_EQ(s_drawn.size(), 1u);
    EXPECT_FALSE(s_drawn[0].indexed);
    // Without indices the count comes from the batch itself, here its 8 vertices.
    EXPECT_EQ(s_drawn[0].indexCount, 8);

    // Primitive types count from 1, as the pipeline table is indexed by type - 1, so 0 is just
    // below the range.
    EXPECT_FALSE(Im3DRenderPrimitive(0));
    EXPECT_EQ(Take().code, ERR_IM3D_BAD_PRIMITIVE);
    EXPECT_FALSE(Im3DRenderPrimitive(IM3D_POINT_LIST)); // no render function uses it
    EXPECT_TRUE(Im3DEnd());
}

TEST_F(Im3D, PipelinesCanBeReplacedAndRestored) {
    Start(&kRecordingDriver);
    Im3DModuleGlobals* g = Im3DGetModuleGlobals();
    Pipeline* shared = g->currentRenderPipelines[IM3D_TRIANGLE_LIST - 1];
    ASSERT_NE(shared, nullptr);
    // One pipeline serves all these types, so replacing the entry of one type must leave the
    // others alone.
    for (int32_t t = IM3D_LINE_LIST; t <= IM3D_TRIANGLE_FAN; ++t) {
        EXPECT_EQ(g->currentRenderPipelines[t - 1], shared);
    }
    EXPECT_EQ(g->currentRenderPipelines[IM3D_POINT_LIST - 1], nullptr);

    Pipeline* other = PipelineCreate();
    ASSERT_TRUE(PipelineLock(other) &&
                PipelineAddFragment(other, nullptr, &s_recordNode, nullptr) &&
                PipelineUnlock(other));
    // The call returns the pipeline now in force. Passing null brings back the module's own: the
    // shared one for line lists, but null for point lists, which had none. A null for the bad type
    // 7 differs only by the recorded error.
    EXPECT_EQ(Im3DSetRenderPipeline(other, IM3D_POINT_LIST), other);
    EXPECT_EQ(Im3DSetRenderPipeline(other, IM3D_LINE_LIST), other);
    EXPECT_EQ(Im3DSetRenderPipeline(nullptr, IM3D_LINE_LIST), shared);
    EXPECT_EQ(Im3DSetRenderPipeline(nullptr, IM3D_POINT_LIST), nullptr);
    EXPECT_EQ(Im3DSetRenderPipeline(other, 7), nullptr);
    EXPECT_EQ(Take().code, ERR_IM3D_BAD_PRIMITIVE);

    // A replaced transform pipeline runs instead of the module's own.
    EXPECT_EQ(Im3DSetTransformPipeline(other), other);
    s_drawn.clear();
    // The recording node sits in the replacement, so the transform alone, without a render call,
    // leaves one record.
    ASSERT_NE(Im3DTransform(vertices.data(), 3, nullptr, 0), nullptr);
    ASSERT_EQ(s_drawn.size(), 1u);
    EXPECT_EQ(s_drawn[0].vertexCount, 3);
    // The module has to let go of the replacement, and the open batch has to end, before the
    // pipeline is destroyed.
    EXPECT_EQ(Im3DSetTransformPipeline(nullptr), g->ownTransformPipeline);
    Im3DEnd();
    PipelineDestroy(other);

    // Shut down inside the test, because the release of the index buffer can only be counted
    // afterwards.
    EngineFixtureBase::ShutDown();
    EXPECT_EQ(s_releases, 1);
}

TEST_F(Im3D, TheDriverIsForgottenAtTerm) {
    Start(&kRecordingDriver);
    EngineFixtureBase::ShutDown();
    // The second engine starts without a new Im3DSetDriver. The count of 1 is the first engine's
    // buffer, and the render table stays empty.
    ASSERT_TRUE(EngineFixtureBase::InitOpenStart());
    EXPECT_EQ(s_creates, 1); // no index buffer for the second engine
    EXPECT_EQ(Im3DGetModuleGlobals()->currentRenderPipelines[IM3D_TRIANGLE_LIST - 1], nullptr);
}

TEST_F(Im3D, AFailedIndexBufferFailsTheStart) {
    // The engine is brought up step by step because Start asserts success, while here init and
    // open must work and only the start may fail.
    s_createResult = false;
    Im3DSetDriver(&kRecordingDriver);
    FakeDriver::Install();
    ASSERT_TRUE(EngineInit(nullptr, 0, 0));
    EngineOpenParams params{nullptr};
    ASSERT_TRUE(EngineOpen(&params));
    EXPECT_FALSE(EngineStart()); // the leak checker sees the pipelines go back
    EXPECT_EQ(Im3DGetModuleGlobals(), nullptr);
    s_createResult = true;
    // The engine is still open after the failed start, so the start alone is tried again.
    EXPECT_TRUE(EngineStart());
}

} // namespace
