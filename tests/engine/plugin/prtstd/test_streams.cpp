// Particle atomics in streams: emitters with their tables and classes.
#include <gtest/gtest.h>

#include "engine/plugin/prtstd/prtstdstate.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/plugin/prtstd/prtstd_fixture.h"

namespace {

using prtstd_test::Effect;
using prtstd_test::EmitterProperty;
using prtstd_test::Standard;

// Writes particle atomics to stream bodies and reads them back, checking that emitters, property
// tables and classes survive and that damaged bodies are refused. The fixture builds an atomic and
// its body; tests then read that body into an empty atomic, sometimes after patching words at
// computed offsets. Emitter and particle classes sit in global lists, so whether the effect or the
// engine is still alive decides if reading finds a class or has to build it. A test that reads
// into its own atomic destroys it itself.
int32_t Listed(void* list) {
    int32_t n = 0;
    // The callback ignores the element, so only the list links matter. The tests pass emitter
    // class lists here too, which works as long as both class types keep their link in the same
    // place.
    ParticleListForAll(static_cast<ParticleClass*>(list), [&](ParticleClass*) {
        ++n;
        return true;
    });
    return n;
}

class ParticleStreams : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(prtstd_test::StartEngine()); }
    void TearDown() override {
        fx.Release();
        EngineFixtureBase::ShutDown();
    }
    // Two emitters of the game's classes on one atomic, with distinct data.
    std::vector<uint8_t> TwoEmitters() {
        EXPECT_TRUE(fx.Make());
        ParticleEmitter* second = ParticleEmitterCreate(fx.ec);
        ParticleEmitterSetParticleClass(second, fx.pc, 70);
        ParticleAtomicAddEmitter(fx.atomic, second);
        ParticleStandardProperty* s = Standard(second);
        // These values differ from the first emitter's, so a mix-up of the two records on reading
        // would show.
        s->seed = 77;
        s->count = 3;
        s->rotationSpeed = 0.25f;
        std::memcpy(s->color, "\x0A\x14\x1E\x28", 4);
        s->texCoords[2] = 0.5f;
        // Read emitters own their texture; set the flag so both write alike.
        fx.e->flags |= PARTICLE_EMITTER_OWNS_TEXTURE;
        second->flags |= PARTICLE_EMITTER_OWNS_TEXTURE;
        return prtstd_test::WriteBody(fx.atomic);
    }
    Effect fx;
};

// Reads the little endian word at a byte offset; the caller keeps the four bytes within the body.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) { return ReadU32LE(b.data() + at); }

TEST_F(ParticleStreams, TwoEmittersReadBackIntoAFreshEngineByteForByte) {
    const std::vector<uint8_t> body = TwoEmitters();
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(int32_t(body.size()), ParticleAtomicStreamGetSize(fx.atomic, 0, 0));
    // The top byte is the stream version, 3, and the rest is the number of emitters, 2.
    EXPECT_EQ(Word(body, 0), 0x03000002u);
    EXPECT_EQ(Word(body, 4), 0x33u);
    EXPECT_EQ(Word(body, 12), 0x65u);
    // The packed colour of the second emitter is in its standard body.
    bool packed = false;
    // The colour bytes 0A 14 1E 28 are written as one number with the first byte highest, so the
    // word reads 0x0A141E28.
    for (size_t i = 0; i + 4 <= body.size(); i += 4) packed |= Word(body, i) == 0x0A141E28u;
    EXPECT_TRUE(packed);
    // The restart empties the global class lists, so the classes found below can only come from
    // the body. TearDown releases the effect again, so Release has to accept one that is already
    // gone.
    fx.Release();
    EngineFixtureBase::ShutDown();
    ASSERT_TRUE(prtstd_test::StartEngine());

    Atomic* a = prtstd_test::EmptyAtomic();
    ASSERT_TRUE(prtstd_test::ReadBody(a, body));
    // One table and one class each, shared by both emitters.
    EXPECT_EQ(Listed(g_particles.emitterClasses), 1);
    EXPECT_EQ(Listed(g_particles.particleClasses), 1);
    int32_t tables = 0;
    ParticleListForAll(g_particles.tables, [&](ParticlePropertyTable*) { return ++tables > 0; });
    // One table describes the emitter properties and one the particle properties; both emitters
    // share them.
    EXPECT_EQ(tables, 2);
    ParticleEmitter* list = ParticleAtomicGetEmitters(a);
    ASSERT_NE(list, nullptr);
    // The emitter that was added second heads the list, so seed 77 and batch size 70 are expected
    // there and the effect's own emitter comes next.
    ParticleEmitter* first = list->next;
    EXPECT_NE(first, list);
    EXPECT_EQ(first->emitterClass, list->emitterClass);
    EXPECT_EQ(first->emitterClass->id, 0x33u);
    EXPECT_EQ(first->particleClass->id, 0x65u);
    EXPECT_TRUE(list->flags & PARTICLE_EMITTER_OWNS_TEXTURE);
    EXPECT_EQ(list->batchSize, 70);
    EXPECT_EQ(Standard(list)->seed, 77u);
    EXPECT_FLOAT_EQ(Standard(list)->rotationSpeed, 0.25f);
    EXPECT_EQ(Standard(list)->color[3], 0x28);
    EXPECT_EQ(prtstd_test::WriteBody(a), body);
    // The read classes run: the effect emits.
    ParticleUpdateParams p{0.1f};
    EXPECT_NE(ParticleAtomicUpdate(a, &p), nullptr);
    EXPECT_EQ(first->liveCount, 10);
    AtomicDestroy(a);
}

TEST_F(ParticleStreams, ExistingClassesAreReusedAndTheReadingsReferencesGiven) {
    const std::vector<uint8_t> body = TwoEmitters();
    // Taken after both emitters exist, so the counts already include theirs. Reading two more adds
    // exactly two; a reference kept by the reader itself would show as a third.
    const int32_t ecRefs = fx.ec->references, pcRefs = fx.pc->references;
    Atomic* a = prtstd_test::EmptyAtomic();
    ASSERT_TRUE(prtstd_test::ReadBody(a, body));
    EXPECT_EQ(ParticleAtomicGetEmitters(a)->emitterClass, fx.ec);
    EXPECT_EQ(fx.ec->references, ecRefs + 2); // one per emitter
    EXPECT_EQ(fx.pc->references, pcRefs + 2);
    AtomicDestroy(a);
    EXPECT_EQ(fx.ec->references, ecRefs);
    EXPECT_EQ(fx.pc->references, pcRefs);
}

TEST_F(ParticleStreams, VersionTwoBodiesAreUpgraded) {
    ASSERT_TRUE(fx.Make());
    Standard(fx.e)->rotationSpeed = 0.0f;
    Standard(fx.e)->seed = 5;
    std::vector<uint8_t> body = prtstd_test::WriteBody(fx.atomic);
    ASSERT_FALSE(body.empty());
    // Count word, record words, the particle table (4 properties), then the
    // emitter table's header, id, count and ids: its second size is the
    // standard property's.
    const size_t emitterTable = 4 + 20 + (12 + 8 + 8 * 4);
    const size_t standardSize = emitterTable + 12 + 8 + 4 * 5 + 4;
    // Checks the offset arithmetic before anything is patched; if the layout changes, the test
    // stops here instead of altering an unrelated word.
    ASSERT_EQ(Word(body, standardSize), 172u);
    WriteU32LE(body.data() + standardSize, 168);
    WriteU32LE(body.data(), 0x02000001);
    const size_t standardBody = emitterTable + 12 + 8 + 8 * 5 + 2 * 20;
    // Takes the word at byte 152 out of the 172 byte standard body, leaving the 168 bytes
    // announced above.
    body.erase(body.begin() + long(standardBody + 152), body.begin() + long(standardBody + 156));
    // With the old classes gone, reading has to build them from the patched tables and cannot
    // reuse live ones.
    fx.Release();
    Atomic* a = prtstd_test::EmptyAtomic();
    ASSERT_TRUE(prtstd_test::ReadBody(a, body));
    ParticleEmitter* e = ParticleAtomicGetEmitters(a);
    ASSERT_NE(e, nullptr);
    // The class read from the old body must use the full native size of the standard property. The
    // colour checked below lies after the shortened part, so it is right only if reading stayed
    // aligned.
    EXPECT_EQ(ParticlePropertyTableGetOffset(e->emitterClass->table, EMITTER_PROP_COLOR),
              EMITTER_PROP_HEADER_SIZE + int32_t(sizeof(ParticleStandardProperty)));
    EXPECT_EQ(Standard(e)->seed, 5u);
    EXPECT_EQ(Standard(e)->count, 10);
    EXPECT_FLOAT_EQ(EmitterProperty<ParticleColorProperty>(e, EMITTER_PROP_COLOR)->end[0], 250.0f);
    EXPECT_EQ(ParticleStreamGetVersion(), 0);
    AtomicDestroy(a);
}

TEST_F(ParticleStreams, MalformedBodiesAreRefused) {
    ASSERT_TRUE(fx.Make());
    const std::vector<uint8_t> good = prtstd_test::WriteBody(fx.atomic);
    const size_t standardSize = 4 + 20 + (12 + 8 + 8 * 4) + 12 + 8 + 4 * 5 + 4;
    const size_t particleCount = 4 + 20 + 12 + 4;
    // Each case overwrites one word of an otherwise valid body at the given byte offset, so a
    // refusal can be put down to that word alone.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"standard property too small", standardSize, 16},
        {"standard property too large", standardSize, 400},
        {"emitter count beyond the body", 0, 0x03FFFFFF},
        {"table count beyond its chunk", particleCount, 0x10000000},
        {"negative table count", particleCount, 0xFFFFFFFF},
        {"missing definition chunk", 4 + 20, 0x7777},
        {"huge batch size", 4 + 12, 0x7FFFFFFF},
        {"huge tank capacity", 4 + 20 + (12 + 8 + 8 * 4) + (12 + 8 + 8 * 5) + 2 * 20 + 4,
         0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        WriteU32LE(bad.data() + c.at, c.value);
        Atomic* a = prtstd_test::EmptyAtomic();
        EXPECT_FALSE(prtstd_test::ReadBody(a, bad));
        EXPECT_EQ(ParticleAtomicGetEmitters(a), nullptr);
        AtomicDestroy(a);
    }
    // Every cut short body fails without leaving an emitter.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        Atomic* a = prtstd_test::EmptyAtomic();
        EXPECT_FALSE(prtstd_test::ReadBody(a, cut)) << n;
        EXPECT_EQ(ParticleAtomicGetEmitters(a), nullptr);
        AtomicDestroy(a);
    }
    EngineError e;
    // Clears the engine error left by the refused reads so that it does not carry over into later
    // code.
    ErrorGetAndClear(&e);
}

} // namespace
