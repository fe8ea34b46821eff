// Property tables, classes, emitters and batches, and the particle atomic, on
// the fake driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/engine.h"
#include "engine/world/baclump.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"

namespace {

// What the callbacks saw, in order.
std::vector<std::string> g_log;
// Left empty it fails nothing, since no entry is an empty string.
std::string g_failAt; // a log entry whose callback fails
// A squared distance, like the value the end-update callbacks leave in the emitter's radius.
float g_radius2 = 0.0f;

// Logs before it compares, so a failing callback is still the last entry in the log.
bool Note(const std::string& entry) {
    g_log.push_back(entry);
    return entry != g_failAt;
}

// Each pair of Set and Slot makes a separate function, so a log entry such as emit0 tells which
// callback ran and from which set. The names must stay in the order of the slots. A null return
// reports failure.
template <int Set, int Slot>
ParticleEmitter* EmitterCallback(Atomic*, ParticleEmitter* e, void* data) {
    static const char* names[] = {"emit",    "begin", "end",   "beginRender", "endRender", "create",
                                  "destroy", "read",  "write", "size",        "copy"};
    if (!Note(std::string(names[Slot]) + std::to_string(Set))) return nullptr;
    // Turns on the low eight flags at creation; the tests clear the active or emit flag when they
    // need to.
    if (Slot == PARTICLE_EMITTER_CB_CREATE) e->flags = 0xFF;
    if (Slot == PARTICLE_EMITTER_CB_EMIT) {
        // Emits two particles into a new batch.
        ParticleBatch* b = ParticleEmitterGetBatch(e);
        // Both sets emit, so one update adds two batches of two particles.
        if (b) b->count = 2;
    }
    // Only raises the radius, so the second set leaves the first one's value as it is.
    if (Slot == PARTICLE_EMITTER_CB_END_UPDATE && e->radius < g_radius2) e->radius = g_radius2;
    // The copy slot returns the emitter it gets through data, the other slots the one they were
    // called for.
    return Slot == PARTICLE_EMITTER_CB_COPY ? static_cast<ParticleEmitter*>(data) : e;
}

// The particle class counterpart: logs its name and set, and returns null when that entry is to
// fail.
template <int Set, int Slot>
ParticleBatch* ClassCallback(ParticleEmitter*, ParticleBatch* b, void*) {
    static const char* names[] = {"pupdate", "prender", "pcreate", "pdestroy"};
    if (!Note(std::string(names[Slot]) + std::to_string(Set))) return nullptr;
    // Limited to set 0 because both sets run on a batch; otherwise it would lose two. A new batch
    // of two is therefore empty after two updates.
    if (Slot == PARTICLE_CLASS_CB_UPDATE && Set == 0) --b->count; // one dies each update
    return b;
}

// The read, write and size slots stay null, so these emitters have no stream callbacks.
template <int Set>
ParticleEmitterCallbacks EmitterSet() {
    return {{EmitterCallback<Set, 0>, EmitterCallback<Set, 1>, EmitterCallback<Set, 2>,
             EmitterCallback<Set, 3>, EmitterCallback<Set, 4>, EmitterCallback<Set, 5>,
             EmitterCallback<Set, 6>, nullptr, nullptr, nullptr, EmitterCallback<Set, 10>}};
}
template <int Set>
ParticleClassCallbacks ClassSet() {
    return {{ClassCallback<Set, 0>, ClassCallback<Set, 1>, ClassCallback<Set, 2>,
             ClassCallback<Set, 3>, nullptr, nullptr, nullptr}};
}

class Particles : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals outlive a test, so what the last one left is cleared here.
        g_log.clear();
        g_failAt.clear();
        g_radius2 = 0.0f;
        FakeDriver::Install();
        // The plugins are attached after EngineInit and before EngineOpen.
        ASSERT_TRUE(EngineInit(nullptr, 0, 0x400000));
        ASSERT_TRUE(WorldAttach());
        ASSERT_TRUE(ParticleTankPluginAttach());
        ASSERT_TRUE(ParticlePluginAttach());
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }
    void TearDown() override {
        // The tank test passes hooks that live on its own stack. They are gone by now, so the
        // pointer is dropped before the engine shuts down.
        ParticlePluginSetStandardHooks(nullptr);
        EngineFixtureBase::ShutDown();
    }

    // Emitter class: header and one 12-byte property, two callback sets.
    ParticleEmitterClass* MakeEmitterClass(bool withTank = false) {
        // The tank is last in the list, so leaving it out only takes a count of 2 instead of 3.
        const uint32_t ids[] = {EMITTER_PROP_HEADER, 1, EMITTER_PROP_TANK};
        const int32_t sizes[] = {EMITTER_PROP_HEADER_SIZE, 12, EMITTER_PROP_TANK_SIZE};
        ParticlePropertyTable* t = ParticlePropertyTableCreate(withTank ? 3 : 2, ids, sizes);
        ParticleEmitterClass* c = ParticleEmitterClassCreate();
        ParticleClassSetPropertyTable(c, t);
        // The class holds its own reference to the table, so the one from the creation can go.
        ParticlePropertyTableDestroy(t);
        // The class copies the sets, which is why a local array will do.
        const ParticleEmitterCallbacks sets[] = {EmitterSet<0>(), EmitterSet<1>()};
        ParticleEmitterClassSetCallbacks(c, 2, sets);
        return c;
    }
    // A particle atomic of a new emitter class whose emitter has a new
    // particle class; Release undoes it.
    struct Effect {
        ParticleEmitterClass* ec;
        ParticleClass* pc;
        Atomic* a;
        ParticleEmitter* e;
    };
    // Creating the atomic also creates its emitter, which then gets the particle class and the
    // batch size.
    Effect MakeEffect(int32_t batchSize) {
        Effect f{MakeEmitterClass(), MakeParticleClass(), nullptr, nullptr};
        f.a = ParticleAtomicCreate(f.ec);
        f.e = ParticleAtomicGetEmitters(f.a);
        ParticleEmitterSetParticleClass(f.e, f.pc, batchSize);
        return f;
    }
    // The atomic goes first, and its emitters with it, since they still refer to both classes.
    static void Release(const Effect& f) {
        AtomicDestroy(f.a);
        ParticleClassDestroy(f.pc);
        ParticleEmitterClassDestroy(f.ec);
    }
    // One property of 16 bytes, so a particle's data size is 16. As above, the class keeps the
    // table and copies the sets.
    ParticleClass* MakeParticleClass() {
        const uint32_t ids[] = {0};
        const int32_t sizes[] = {16};
        ParticlePropertyTable* t = ParticlePropertyTableCreate(1, ids, sizes);
        ParticleClass* c = ParticleClassCreate();
        ParticleClassSetPropertyTable(c, t);
        ParticlePropertyTableDestroy(t);
        const ParticleClassCallbacks sets[] = {ClassSet<0>(), ClassSet<1>()};
        ParticleClassSetCallbacks(c, 2, sets);
        return c;
    }
};

TEST_F(Particles, TablesAreSharedPaddedAndLaidOut) {
    const uint32_t ids[] = {0, 1};
    const int32_t sizes[] = {40, 172};
    ParticlePropertyTable* t = ParticlePropertyTableCreate(2, ids, sizes);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->offsets[0], 0);
    EXPECT_EQ(t->offsets[1], 40);
    // There is one offset more than there are properties; the last is the total size, 40 + 172.
    EXPECT_EQ(t->offsets[2], 212);
    EXPECT_EQ(t->id, 0x430u);
    EXPECT_EQ(ParticlePropertyTableGetOffset(t, 1), 40);
    // An id the table does not hold gives -1, since 0 is a valid offset.
    EXPECT_EQ(ParticlePropertyTableGetOffset(t, 7), -1);
    EXPECT_EQ(ParticlePropertyTableFindById(0x430), t);

    // The same properties, in either order, share the table and its offsets.
    EXPECT_EQ(ParticlePropertyTableCreate(2, ids, sizes), t);
    // Ids and sizes are swapped together, so each id still has its own size.
    const uint32_t swappedIds[] = {1, 0};
    const int32_t swappedSizes[] = {172, 40};
    EXPECT_EQ(ParticlePropertyTableCreate(2, swappedIds, swappedSizes), t);
    // Three creations gave the same table, so it holds three references.
    EXPECT_EQ(t->references, 3);

    // A size that is not a multiple of 4 is padded and never matches.
    const uint32_t oddIds[] = {3, 4};
    const int32_t oddSizes[] = {6, 4};
    ParticlePropertyTable* odd = ParticlePropertyTableCreate(2, oddIds, oddSizes);
    ASSERT_NE(odd, nullptr);
    // 6 is padded to 8, so the second property starts at 8 and the total is 12. The size asked for
    // is kept beside the padded one.
    EXPECT_EQ(odd->paddedSizes[0], 8);
    EXPECT_EQ(odd->sizes[0], 6);
    EXPECT_EQ(odd->offsets[1], 8);
    EXPECT_EQ(odd->offsets[2], 12);
    ParticlePropertyTable* odd2 = ParticlePropertyTableCreate(2, oddIds, oddSizes);
    EXPECT_NE(odd2, odd);

    // The table can be found until the third destroy drops the last reference.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ParticlePropertyTableDestroy(t), 1);
    EXPECT_EQ(ParticlePropertyTableFindById(0x430), nullptr);
    EXPECT_EQ(ParticlePropertyTableDestroy(nullptr), 0);
    ParticlePropertyTableDestroy(odd);
    ParticlePropertyTableDestroy(odd2);
}

TEST_F(Particles, ClassesHoldTablesAndCopiedCallbackSets) {
    ParticleClass* c = MakeParticleClass();
    EXPECT_EQ(c->dataSize, 16);
    EXPECT_EQ(c->setCount, 2);
    EXPECT_EQ(ParticleClassFindById(c->id), c);
    EXPECT_EQ(ParticleClassFindByPropertyTable(c->table), c);
    ParticleEmitterClass* e = MakeEmitterClass();
    EXPECT_EQ(e->dataSize, EMITTER_PROP_HEADER_SIZE + 12);
    EXPECT_EQ(ParticleEmitterClassFindById(e->id), e);
    EXPECT_EQ(ParticleEmitterClassFindByPropertyTable(e->table), e);
    // The two kinds of class are looked up separately, so an emitter class's id finds no particle
    // class.
    EXPECT_EQ(ParticleClassFindById(e->id), nullptr);
    // Saved because c is gone after the last destroy.
    const uint32_t id = c->id;
    ++c->references; // held elsewhere: a destroy only drops a reference
    EXPECT_EQ(ParticleClassDestroy(c), 1);
    EXPECT_EQ(ParticleClassFindById(id), c);
    EXPECT_EQ(ParticleClassDestroy(c), 1);
    EXPECT_EQ(ParticleClassFindById(id), nullptr);
    EXPECT_EQ(ParticleEmitterClassDestroy(e), 1);
}

TEST_F(Particles, UpdateRunsCallbacksInOrderAndPoolsEmptyBatches) {
    ParticleEmitterClass* ec = MakeEmitterClass();
    ParticleClass* pc = MakeParticleClass();
    Atomic* a = ParticleAtomicCreate(ec);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"create0", "create1"}));
    ParticleEmitter* e = ParticleAtomicGetEmitters(a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->atomic, a);
    ParticleEmitterSetParticleClass(e, pc, 140);
    float step = 0.1f;

    g_log.clear();
    ASSERT_EQ(ParticleAtomicUpdate(a, &step), a);
    // There is no batch to update yet, so the pupdate entries are missing. The pcreate pair
    // follows each emit because the callback logs itself before it asks for a batch.
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin0", "begin1", "emit0", "pcreate0", "pcreate1",
                                               "emit1", "pcreate0", "pcreate1", "end0", "end1"}));
    // The list is circular and the emitter points at its newest batch, so next is the oldest.
    ParticleBatch* first = e->activeBatches->next;
    EXPECT_EQ(e->liveCount, 0); // no particle pass before the emission

    // Each batch loses one particle; the emission adds two more batches.
    g_log.clear();
    ASSERT_EQ(ParticleAtomicUpdate(a, &step), a);
    // The two batches of two lose one particle each. The four particles emitted afterwards are not
    // counted yet.
    EXPECT_EQ(e->liveCount, 2);
    // Entries 0 and 1 are the begin callbacks.
    EXPECT_EQ(g_log[2], "pupdate0");
    EXPECT_EQ(g_log[3], "pupdate1");
    // Render: particle render callbacks between begin and end render.
    g_log.clear();
    ASSERT_EQ(a->renderCallback(a), a);
    EXPECT_EQ(g_log.front(), "beginRender0");
    EXPECT_EQ(g_log[2], "prender0");
    EXPECT_EQ(g_log.back(), "endRender1");

    // Without emission the batches empty and go to the pool ...
    e->flags &= ~PARTICLE_EMITTER_EMIT;
    g_log.clear();
    // By now two batches hold one particle and two hold two, so they are all empty after the
    // second of these updates.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ParticleAtomicUpdate(a, &step), a);
    EXPECT_EQ(e->liveCount, 0);
    EXPECT_EQ(e->activeBatches, nullptr);
    // One pdestroy0 for each of the four batches.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "pdestroy0"), 4);
    // ... and the next batch comes from the pool, oldest first.
    ParticleBatch* again = ParticleEmitterGetBatch(e);
    EXPECT_EQ(again, first);
    // A batch from the pool starts with no particles.
    EXPECT_EQ(again->count, 0);

    // A new particle class frees every batch.
    ParticleEmitterSetParticleClass(e, pc, 10);
    EXPECT_EQ(e->activeBatches, nullptr);
    EXPECT_EQ(e->freeBatches, nullptr);
    EXPECT_EQ(e->batchSize, 10);

    AtomicDestroy(a);
    ParticleClassDestroy(pc);
    ParticleEmitterClassDestroy(ec);
}

TEST_F(Particles, TheFirstFailureStopsItsSetAndTheUpdate) {
    const Effect f = MakeEffect(4);
    Atomic* a = f.a;
    ParticleEmitter* e = f.e;
    float step = 0.1f;
    struct Case {
        const char* failAt;
        std::vector<std::string> log;
    };
    // A failing begin0 stops begin1 and everything after it. With emit1, the two old batches are
    // updated by both sets and emit0 adds a batch, but emit1 fails before it asks for its own.
    const Case cases[] = {
        {"begin0", {"begin0"}},
        {"emit1",
         {"begin0", "begin1", "pupdate0", "pupdate1", "pupdate0", "pupdate1", "emit0", "pcreate0",
          "pcreate1", "emit1"}},
    };
    ASSERT_EQ(ParticleAtomicUpdate(a, &step), a); // two batches of two
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        g_log.clear();
        g_failAt = c.failAt;
        EXPECT_EQ(ParticleAtomicUpdate(a, &step), nullptr);
        EXPECT_EQ(g_log, c.log);
    }
    // A failing particle update keeps the batches it did not reach.
    auto count = [](ParticleBatch* list) {
        // Walks from the oldest batch round to the one the list points at, which ends the loop. A
        // null list counts as 0.
        int32_t n = 0;
        for (ParticleBatch* b = list ? list->next : nullptr; b; b = b == list ? nullptr : b->next)
            ++n;
        return n;
    };
    g_failAt = "pupdate0";
    // Two batches from the first update and one from emit0 in the case that failed at emit1.
    EXPECT_EQ(count(e->activeBatches), 3);
    EXPECT_EQ(ParticleAtomicUpdate(a, &step), nullptr);
    // The callback fails before it takes a particle away, so all three stay active and none is
    // pooled.
    EXPECT_EQ(count(e->activeBatches), 3);
    EXPECT_EQ(count(e->freeBatches), 0);

    // A failing destroy callback is reported, and the emitter is still freed.
    g_failAt = "destroy0";
    g_log.clear();
    // This emitter belongs to no atomic, so the test destroys it itself.
    ParticleEmitter* lone = ParticleEmitterCreate(f.ec);
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(ParticleEmitterDestroy(lone), 0);
    // The last entry is destroy0, so the second set's destroy callback was not run.
    EXPECT_EQ(g_log.back(), "destroy0");
    // A failing create callback fails the creation.
    g_failAt = "create1";
    // create0 has already succeeded here; a failure in a later set is enough to get null.
    EXPECT_EQ(ParticleEmitterCreate(f.ec), nullptr);
    g_failAt.clear();
    Release(f);
}

TEST_F(Particles, AtomicRadiusFollowsItsEmittersAndClonesCopyThem) {
    const Effect f = MakeEffect(4);
    Atomic* a = f.a;
    ParticleEmitter* e = f.e;
    float step = 0.1f;

    // No particles: radius 0.
    ASSERT_EQ(ParticleAtomicUpdate(a, &step), a);
    EXPECT_EQ(a->boundingSphere.radius, 0.0f);
    // The squared distance the callbacks leave becomes the radius, and the
    // world sphere is marked stale.
    g_radius2 = 25.0f;
    // Cleared first, so that finding it set below is the work of this update.
    a->object.object.privateFlags &= static_cast<uint8_t>(~ATOMIC_WORLD_SPHERE_DIRTY);
    ASSERT_EQ(ParticleAtomicUpdate(a, &step), a);
    EXPECT_FLOAT_EQ(e->radius, 5.0f);
    EXPECT_FLOAT_EQ(a->boundingSphere.radius, 5.0f);
    EXPECT_TRUE(a->object.object.privateFlags & ATOMIC_WORLD_SPHERE_DIRTY);
    // An inactive emitter is neither updated nor rendered.
    e->flags &= ~PARTICLE_EMITTER_ACTIVE;
    g_log.clear();
    ASSERT_EQ(ParticleAtomicUpdate(a, &step), a);
    ASSERT_EQ(ParticleAtomicRender(a), a);
    EXPECT_TRUE(g_log.empty());
    // With no active emitter left to contribute, the radius falls back from 5 to 0.
    EXPECT_EQ(a->boundingSphere.radius, 0.0f);
    e->flags |= PARTICLE_EMITTER_ACTIVE;

    // A second emitter; the clone copies both, oldest first.
    ParticleEmitter* second = ParticleEmitterCreate(f.ec);
    ParticleAtomicAddEmitter(a, second);
    // A new emitter becomes the head of the list. The atomic owns it from here on, so it is not
    // destroyed separately.
    EXPECT_EQ(ParticleAtomicGetEmitters(a), second);
    g_log.clear();
    Atomic* copy = AtomicClone(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "copy0"), 2);
    ParticleEmitter* c = ParticleAtomicGetEmitters(copy);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->atomic, copy);
    // The head is the copy of second, so the copy of e comes next.
    EXPECT_EQ(c->next->flags, e->flags);
    EXPECT_EQ(c->next->particleClass, f.pc);
    EXPECT_EQ(c->next->batchSize, 4);
    // Two emitters in a circular list: the one after next is the first again.
    EXPECT_EQ(c->next->next, c);

    // The copy's emitters use the same classes, so it goes before Release destroys them.
    AtomicDestroy(copy);
    Release(f);
}

// Tanks without a device: arrays only.
int32_t NoDevice(Atomic*, ParticleTankArrays*, int32_t, uint32_t, uint32_t) { return 1; }
// Get returns a copy of the property and Put stores it back, so the new tank and capacity reach
// the emitter only through the Put at the end. A null return, when the tank could not be made,
// fails the update.
ParticleEmitter* BuildTank(ParticleEmitter* e) {
    const int32_t offset =
        ParticlePropertyTableGetOffset(e->emitterClass->table, EMITTER_PROP_TANK);
    void* block = reinterpret_cast<uint8_t*>(e) + offset;
    ParticleTankProperty p = ParticleTankPropertyGet(block);
    const ParticleTankCallbacks callbacks{nullptr, NoDevice, nullptr, nullptr};
    p.tank =
        ParticleTankCreateWithCallbacks(16, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR, 0, &callbacks);
    p.capacity = 16;
    ParticleTankPropertyPut(block, p);
    return p.tank ? e : nullptr;
}
// Emission writes one position a particle after those kept.
ParticleEmitter* EmitIntoTank(Atomic*, ParticleEmitter* e, void*) {
    const int32_t offset =
        ParticlePropertyTableGetOffset(e->emitterClass->table, EMITTER_PROP_TANK);
    void* block = reinterpret_cast<uint8_t*>(e) + offset;
    ParticleTankProperty p = ParticleTankPropertyGet(block);
    for (int i = 0; i < 2; ++i) {
        // The running count becomes x, so the first frame writes 0 and 1 and the second 2 and 3.
        const Vector3 v{float(p.count), 0, 0};
        std::memcpy(p.writePointers[0], &v, 12);
        // Moved on by the stride, so the next position lands in the next particle's slot.
        p.writePointers[0] = static_cast<uint8_t*>(p.writePointers[0]) + p.strides[0];
        ++p.count;
    }
    ParticleTankPropertyPut(block, p);
    return e;
}

TEST_F(Particles, TanksAreBuiltLockedAndFilledAfterKeptParticles) {
    ParticleEmitterClass* ec = MakeEmitterClass(true);
    // Only the emit slot is filled. With no create callback to set the flags, the test sets them
    // itself below.
    const ParticleEmitterCallbacks set{{EmitIntoTank}};
    ParticleEmitterClassSetCallbacks(ec, 1, &set);
    ParticleEmitter* e = ParticleEmitterCreate(ec);
    ASSERT_NE(e, nullptr);
    e->flags = PARTICLE_EMITTER_ACTIVE | PARTICLE_EMITTER_HAS_TANK | PARTICLE_EMITTER_EMIT;
    float step = 0.1f;
    // Without a way to build the tank the update fails.
    EXPECT_EQ(ParticleEmitterUpdate(nullptr, e, &step), nullptr);
    const ParticleStandardHooks hooks{nullptr, BuildTank};
    ParticlePluginSetStandardHooks(&hooks);
    // The first pass builds the tank; the second finds it and must write after the two particles
    // already there.
    for (int32_t frame = 1; frame <= 2; ++frame) {
        ASSERT_EQ(ParticleEmitterUpdate(nullptr, e, &step), e);
        const int32_t offset = ParticlePropertyTableGetOffset(ec->table, EMITTER_PROP_TANK);
        const ParticleTankProperty p =
            ParticleTankPropertyGet(reinterpret_cast<uint8_t*>(e) + offset);
        EXPECT_EQ(p.lockFlags, PTANK_FLAG_POSITION | PTANK_FLAG_COLOR);
        EXPECT_EQ(p.count, 2 * frame);
        const ParticleTankData* d = ParticleTankGetData(p.tank);
        EXPECT_EQ(d->renderCount, 2 * frame);
        EXPECT_TRUE(d->changeFlags & PTANK_CHANGE_COUNT);
        EXPECT_TRUE(d->changeFlags & PTANK_FLAG_POSITION);
        // Nothing may stay marked as being written once the update has finished.
        EXPECT_EQ(d->writtenFlags, 0u);
        // Room for the four particles there are after the second frame.
        float x[4];
        for (int i = 0; i < 2 * frame; ++i)
            std::memcpy(&x[i], d->record.arrays[PTANK_ARRAY_POSITION].data + 12 * i, 4);
        for (int i = 0; i < 2 * frame; ++i) EXPECT_EQ(x[i], float(i));
    }
    ParticleEmitterDestroy(e);
    ParticleEmitterClassDestroy(ec);
}

TEST_F(Particles, CloseReleasesRecordsStillListed) {
    // Left for the plugin's close: tables, classes and a class still held
    // by an emitter (freed with it afterwards).
    MakeEmitterClass();
    MakeParticleClass();
    ParticleEmitterClass* held = MakeEmitterClass(true);
    ParticleEmitter* e = ParticleEmitterCreate(held);
    ParticlePluginClose(g_engine, 0, 0);
    // The emitter's reference keeps the record alive, so its id can still be read although the
    // lookup no longer finds it.
    EXPECT_EQ(ParticleEmitterClassFindById(held->id), nullptr);
    EXPECT_EQ(ParticleEmitterDestroy(e), 1);
}

} // namespace
