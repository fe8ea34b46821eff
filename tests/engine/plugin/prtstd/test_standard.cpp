// The standard emitter and particle classes on the fake driver.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdstate.h"
#include "tests/engine/plugin/prtstd/prtstd_fixture.h"

namespace {

using prtstd_test::Effect;
using prtstd_test::EmitterProperty;
using prtstd_test::ParticleProperty;
using prtstd_test::Standard;

// Runs the standard emitter and particle classes a few updates at a time and checks what ends up
// in three places: the emitter's property block, its particle batches and the arrays of its
// particle tank. A typical test makes the effect, edits the emitter's properties in place, then
// calls Update with a chosen step and reads the results. Edits come before the update they are
// meant to affect, because emission reads the properties when it runs. Expected values rest on the
// fixture's defaults, such as ten particles per emission with no spread, and on the fixed starting
// seed.
class StandardParticles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(prtstd_test::StartEngine()); }
    // The effect is released while the engine is still running; shutting down first would leave
    // its atomic and classes to be destroyed without an engine.
    void TearDown() override {
        fx.Release();
        EngineFixtureBase::ShutDown();
    }
    // Returns a copy of the tank property as it stands now. Its count goes stale with the next
    // update, so tests call this again after updating.
    ParticleTankProperty Tank() {
        return ParticleTankPropertyGet(EmitterProperty<uint8_t>(fx.e, EMITTER_PROP_TANK));
    }
    Effect fx;
};

TEST_F(StandardParticles, GeneratorStartsFromSeedOneAndDrivesTheCount) {
    uint32_t seed = 1;
    const float r = ParticleStandardDraw(&seed);
    // One step multiplies the seed by the first constant and adds the second, so from seed 1 the
    // result is simply their sum, 0x41CCE7A0. Divided by 2^32 that gives the 0.25703 expected
    // below.
    EXPECT_EQ(seed, 0x0BB38435u + 0x3619636Bu);
    EXPECT_NEAR(r, 0.25703f, 1e-5f);
    ASSERT_TRUE(fx.Make());
    // The spread uses the emitter's first draw: 4 x (2 x 0.25703 - 1) is about -1.94, which
    // truncates to -1 and leaves 9. Rounding would give 8, and taking another draw before this one
    // would change the result.
    Standard(fx.e)->countBias = 4;
    ASSERT_NE(fx.Update(0.01f), nullptr);
    EXPECT_EQ(fx.e->liveCount, 9); // 10 + trunc(4 x (2r - 1))
}

TEST_F(StandardParticles, GameClassesLayOutTheirPropertiesInTableOrder) {
    ParticleClass* pc = ParticleClassCreateStandard(0x65);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->id, 0x65u);
    const ParticlePropertyTable* pt = pc->table;
    // Each offset is the sum of the sizes before it: 16 bytes of standard data, 12 of velocity, 32
    // of colour and 32 of size, ending at 92.
    EXPECT_EQ(ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_STANDARD), 0);
    EXPECT_EQ(ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_VELOCITY), 16);
    EXPECT_EQ(ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_COLOR), 28);
    EXPECT_EQ(ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_SIZE), 60);
    EXPECT_EQ(pc->dataSize, 92);
    ParticleEmitterClass* ec = ParticleEmitterClassCreateStandard(0x33);
    ASSERT_NE(ec, nullptr);
    // Native sizes for the blocks that hold pointers; the order is fixed.
    const int32_t h = EMITTER_PROP_HEADER_SIZE, s = int32_t(sizeof(ParticleStandardProperty));
    const ParticlePropertyTable* et = ec->table;
    ASSERT_EQ(et->count, 5);
    const uint32_t order[] = {EMITTER_PROP_HEADER, EMITTER_PROP_STANDARD, EMITTER_PROP_COLOR,
                              EMITTER_PROP_TANK, EMITTER_PROP_SIZE};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(et->ids[i], order[i]);
    EXPECT_EQ(ParticlePropertyTableGetOffset(et, EMITTER_PROP_STANDARD), h);
    EXPECT_EQ(ParticlePropertyTableGetOffset(et, EMITTER_PROP_COLOR), h + s);
    EXPECT_EQ(ParticlePropertyTableGetOffset(et, EMITTER_PROP_TANK), h + s + 64);
    EXPECT_EQ(ParticlePropertyTableGetOffset(et, EMITTER_PROP_SIZE),
              h + s + 64 + EMITTER_PROP_TANK_SIZE);
    EXPECT_EQ(ec->dataSize, h + s + 64 + EMITTER_PROP_TANK_SIZE + 32);
    // Asking again shares the class.
    EXPECT_EQ(ParticleClassCreateStandard(0x65), pc);
    EXPECT_EQ(pc->references, 2);
    // Two creations returned the same class, so it takes two destroys to drop both references. The
    // fixture's effect does not hold these classes, so the test must release them itself.
    ParticleClassDestroy(pc);
    ParticleClassDestroy(pc);
    ParticleEmitterClassDestroy(ec);
}

TEST_F(StandardParticles, TheTankCapCutsEmissionsAndAFullTankKeepsTheSeed) {
    ASSERT_TRUE(fx.Make());
    Standard(fx.e)->maxParticles = 95;
    // Without a spread in lifetimes no particle dies early, so the count can only grow: 90 after
    // nine updates, then 5 of the next 10 fit under 95.
    Standard(fx.e)->lifeBias = 0.0f;
    for (int i = 0; i < 10; ++i) ASSERT_NE(fx.Update(0.1f), nullptr);
    EXPECT_EQ(fx.e->liveCount, 95); // nine full emissions, then five
    EXPECT_EQ(Tank().count, 95);
    ParticleStandardProperty* s = Standard(fx.e);
    // Makes an emission due at once, so the direct call below is stopped by the full tank and not
    // by the gap. The unchanged seed shows that no random number is drawn in that case.
    s->nextEmission = s->time;
    const uint32_t seed = s->seed;
    ParticleUpdateParams p{0.0f};
    EXPECT_EQ(ParticleStandardEmit(fx.atomic, fx.e, &p), fx.e);
    EXPECT_EQ(s->seed, seed);
    EXPECT_EQ(fx.e->liveCount, 95);
}

TEST_F(StandardParticles, HugeCountsFromAFileAreCutToTheTank) {
    // Count and spread whose sum passes the int32 range (found by fuzzing).
    ASSERT_TRUE(fx.Make());
    Standard(fx.e)->maxParticles = 50;
    // The first draw is negative: a negative bias makes the spread positive.
    Standard(fx.e)->count = INT32_MAX;
    // The spread is about -0.486 x -2147483647, or 1.04 billion. Added to the count it gives some
    // 3.19 billion, past the int32 limit of 2.147 billion, so the sum must be limited before it is
    // used as a 32 bit count.
    Standard(fx.e)->countBias = INT32_MIN + 1;
    ASSERT_NE(fx.Update(0.1f), nullptr);
    EXPECT_EQ(fx.e->liveCount, 50);
    EXPECT_EQ(Tank().count, 50);
}

TEST_F(StandardParticles, OneEmissionPerUpdateWhateverTheStep) {
    ASSERT_TRUE(fx.Make());
    // The long life keeps the first ten particles alive through the second update. A step of 1 s
    // spans several emission gaps, yet each update adds ten particles, not ten per gap.
    Standard(fx.e)->life = 100.0f;
    ASSERT_NE(fx.Update(1.0f), nullptr);
    EXPECT_EQ(fx.e->liveCount, 10);
    ASSERT_NE(fx.Update(1.0f), nullptr);
    EXPECT_EQ(fx.e->liveCount, 20);
}

TEST_F(StandardParticles, AParticleReachingItsLifetimeGetsThatUpdateAndGoesInTheNext) {
    ASSERT_TRUE(fx.Make());
    ParticleStandardProperty* s = Standard(fx.e);
    s->count = 1;
    s->life = 1.0f;
    s->lifeBias = 0.0f;
    // The long gap leaves a single emission, so the live count follows this one particle. Steps of
    // 0.5 add up to exactly 1.0 in floating point, which makes the boundary case exact.
    s->gap = 100.0f;
    ASSERT_NE(fx.Update(0.5f), nullptr); // emitted, age 0
    ASSERT_NE(fx.Update(0.5f), nullptr); // 0.5
    ASSERT_NE(fx.Update(0.5f), nullptr); // 1.0: still updated
    EXPECT_EQ(fx.e->liveCount, 1);
    EXPECT_FLOAT_EQ(
        ParticleProperty<ParticleStandardData>(fx.e, fx.e->activeBatches, 0, PARTICLE_PROP_STANDARD)
            ->age,
        1.0f);
    // Age is compared with the lifetime before the step is added. The third update saw 0.5 and
    // moved it to 1.0; this one sees 1.0 and removes the particle.
    ASSERT_NE(fx.Update(0.5f), nullptr);
    EXPECT_EQ(fx.e->liveCount, 0);
    EXPECT_EQ(Tank().count, 0);
}

TEST_F(StandardParticles, StartAnglesWrapOnceAndEndAnglesNever) {
    ASSERT_TRUE(fx.Make(0x33 | PARTICLE_EMITTER_CLASS_ROTATE2D, 0x65 | PARTICLE_CLASS_ROTATE2D));
    auto* r = EmitterProperty<ParticleRotateProperty>(fx.e, EMITTER_PROP_ROTATE2D);
    *r = {3.5f, 0.0f, 10.0f, 0.0f};
    ASSERT_NE(fx.Update(0.01f), nullptr);
    const auto* p =
        ParticleProperty<ParticleRotateData>(fx.e, fx.e->activeBatches, 0, PARTICLE_PROP_ROTATE2D);
    // 3.5 lies above pi, so one full turn is taken off, giving about -2.783. The end angle stays
    // at 10 although it exceeds a full turn, so the change is about 12.783.
    EXPECT_FLOAT_EQ(p->start, 3.5f - 6.2831855f);
    EXPECT_FLOAT_EQ(p->change, 10.0f - (3.5f - 6.2831855f));
    // The tank has a rotation array holding the wrapped start.
    const ParticleTankData* d = ParticleTankGetData(Tank().tank);
    ASSERT_TRUE(d->record.format.dataFlags & PTANK_FLAG_ROTATE2D);
    float angle;
    std::memcpy(&angle, d->record.arrays[PTANK_ARRAY_ROTATE2D].data, 4);
    EXPECT_FLOAT_EQ(angle, 3.5f - 6.2831855f);
}

TEST_F(StandardParticles, ColoursReachTheTankClampedToBytes) {
    // Values are cut to a whole number and held within 0 to 255: 10.7 gives 10, and 256 gives 255
    // where a plain byte cast would wrap to 0. Start and end colours are equal, so age has no
    // effect on the result.
    struct Case {
        float value;
        uint8_t byte;
    } cases[] = {{255.9f, 255}, {256.0f, 255}, {-1.0f, 0}, {10.7f, 10}, {1e9f, 255}, {0.0f, 0}};
    ASSERT_TRUE(fx.Make());
    auto* c = EmitterProperty<ParticleColorProperty>(fx.e, EMITTER_PROP_COLOR);
    Standard(fx.e)->count = 1;
    Standard(fx.e)->gap = 100.0f;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        *c = {{k.value, k.value, k.value, k.value}, {}, {k.value, k.value, k.value, k.value}, {}};
        fx.e->flags &= ~PARTICLE_EMITTER_UPDATE_PARTICLES; // the new particle only
        ParticleEmitterFreeBatches(fx.e);
        // With a gap of 100 s and steps of zero, time never reaches the next emission, so it is
        // made due by hand for each case.
        Standard(fx.e)->nextEmission = Standard(fx.e)->time;
        ASSERT_NE(fx.Update(0.0f), nullptr);
        const ParticleTankData* d = ParticleTankGetData(Tank().tank);
        // Without the particle pass the new entry follows those kept.
        const ParticleTankArray& a = d->record.arrays[PTANK_ARRAY_COLOR];
        // Entries are stepped by the array's stride, since the tank decides how far apart they
        // lie.
        const uint8_t* rgba = a.data + (Tank().count - 1) * a.stride;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rgba[i], k.byte);
    }
}

TEST_F(StandardParticles, ColoursAndSizesMoveFromStartToEnd) {
    ASSERT_TRUE(fx.Make());
    auto* c = EmitterProperty<ParticleColorProperty>(fx.e, EMITTER_PROP_COLOR);
    *c = {{0, 100, 200, 255}, {}, {200, 100, 0, 55}, {}};
    auto* z = EmitterProperty<ParticleSizeProperty>(fx.e, EMITTER_PROP_SIZE);
    *z = {{1, 2}, {}, {3, 6}, {}};
    ParticleStandardProperty* s = Standard(fx.e);
    s->count = 1;
    s->gap = 100.0f;
    s->life = 1.0f;
    s->lifeBias = 0.0f;
    // The first update only emits, at age 0. The second brings the age to 0.5 of a 1 s life, so
    // each value is halfway: alpha goes from 255 to 55 and reads 155, the height from 2 to 6 and
    // reads 4.
    ASSERT_NE(fx.Update(0.0f), nullptr);
    ASSERT_NE(fx.Update(0.5f), nullptr);
    const ParticleTankData* d = ParticleTankGetData(Tank().tank);
    const uint8_t* rgba = d->record.arrays[PTANK_ARRAY_COLOR].data;
    EXPECT_EQ(rgba[0], 100);
    EXPECT_EQ(rgba[1], 100);
    EXPECT_EQ(rgba[2], 100);
    EXPECT_EQ(rgba[3], 155);
    float wh[2];
    std::memcpy(wh, d->record.arrays[PTANK_ARRAY_SIZE].data, 8);
    EXPECT_FLOAT_EQ(wh[0], 2.0f);
    EXPECT_FLOAT_EQ(wh[1], 4.0f);
}

TEST_F(StandardParticles, TankArraysStayInStepWhenParticlesDieMidBatch) {
    // The position flag gives each particle a stored position, which can then be compared with the
    // tank's copy.
    ASSERT_TRUE(fx.Make(0x33, 0x65 | PARTICLE_CLASS_POSITION));
    ParticleStandardProperty* s = Standard(fx.e);
    s->life = 0.5f;
    s->lifeBias = 0.45f; // lifetimes from 0.05 to 0.95 s
    s->gap = 0.05f;
    ParticleEmitterSetParticleClass(fx.e, fx.pc, 16); // several batches
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_NE(fx.Update(0.05f), nullptr);
        const ParticleTankProperty tp = Tank();
        ASSERT_EQ(tp.count, fx.e->liveCount);
        const ParticleTankData* d = ParticleTankGetData(tp.tank);
        const ParticleTankArray& pos = d->record.arrays[PTANK_ARRAY_POSITION];
        const ParticleTankArray& col = d->record.arrays[PTANK_ARRAY_COLOR];
        // Runs on across batches: the k-th live particle in list order must be entry k of each
        // tank array. A removal that closed the gap in the batch but not in the tank would shift
        // the entries after it.
        int32_t k = 0;
        ParticleListForAll(fx.e->activeBatches, [&](ParticleBatch* b) {
            for (int32_t i = 0; i < b->count; ++i, ++k) {
                const Vector3* p = ParticleProperty<Vector3>(fx.e, b, i, PARTICLE_PROP_POSITION);
                Vector3 t;
                std::memcpy(&t, pos.data + k * pos.stride, sizeof(t));
                EXPECT_EQ(t.x, p->x);
                EXPECT_EQ(t.y, p->y);
                const auto* c =
                    ParticleProperty<ParticleColorData>(fx.e, b, i, PARTICLE_PROP_COLOR);
                const auto* a =
                    ParticleProperty<ParticleStandardData>(fx.e, b, i, PARTICLE_PROP_STANDARD);
                // A particle can pass its lifetime in its last update. With a life of 0.12 s it is
                // still updated at age 0.10 and reaches 0.15, a ratio of 1.25 that must count as
                // 1.
                const float u = std::fmin(a->age * a->invLife, 1.0f);
                EXPECT_EQ(col.data[k * col.stride], uint8_t(int(c->start[0] + u * c->change[0])));
            }
            return true;
        });
        EXPECT_EQ(k, fx.e->liveCount);
    }
}

} // namespace
