// The standard emitter and particle classes and their callbacks.
#include "engine/plugin/prtstd/standard.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdstate.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"

namespace {

// Half and full turn in radians, used by Wrap to bring an angle back into range.
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// One row per standard property. The two sizes are kept apart because the size in memory follows
// the struct's layout on the platform, while the size in streams is a fixed literal.
struct PropertyEntry {
    uint32_t id;
    int32_t size;     // in memory
    int32_t fileSize; // in streams
    uint32_t bit;     // class flag bit; 0: always present
};

// The header must stay the first row: StandardTable emits rows in this order, and
// ParticleStandardEmitterTableFits demands that id at index 0.
constexpr PropertyEntry kEmitterProps[] = {
    {EMITTER_PROP_HEADER, EMITTER_PROP_HEADER_SIZE, 40, 0},
    {EMITTER_PROP_STANDARD, int32_t(sizeof(ParticleStandardProperty)), 172,
     PARTICLE_EMITTER_CLASS_STANDARD},
    {EMITTER_PROP_COLOR, int32_t(sizeof(ParticleColorProperty)), 64, PARTICLE_EMITTER_CLASS_COLOR},
    {EMITTER_PROP_TEXCOORDS, int32_t(sizeof(ParticleTexCoordsProperty)), 64,
     PARTICLE_EMITTER_CLASS_TEXCOORDS},
    {EMITTER_PROP_TANK, EMITTER_PROP_TANK_SIZE, 52, PARTICLE_EMITTER_CLASS_TANK},
    {EMITTER_PROP_MATRIX, int32_t(sizeof(ParticleMatrixProperty)), 116,
     PARTICLE_EMITTER_CLASS_MATRIX},
    {EMITTER_PROP_SIZE, int32_t(sizeof(ParticleSizeProperty)), 32, PARTICLE_EMITTER_CLASS_SIZE},
    {EMITTER_PROP_ROTATE2D, int32_t(sizeof(ParticleRotateProperty)), 16,
     PARTICLE_EMITTER_CLASS_ROTATE2D},
};

// The row order decides the property order in the tables built by StandardTable. The standard data
// has bit 0, so it is part of each standard particle table.
constexpr PropertyEntry kParticleProps[] = {
    {PARTICLE_PROP_STANDARD, int32_t(sizeof(ParticleStandardData)), 16, 0},
    {PARTICLE_PROP_VELOCITY, int32_t(sizeof(Vector3)), 12, PARTICLE_CLASS_VELOCITY},
    {PARTICLE_PROP_POSITION, int32_t(sizeof(Vector3)), 12, PARTICLE_CLASS_POSITION},
    {PARTICLE_PROP_COLOR, int32_t(sizeof(ParticleColorData)), 32, PARTICLE_CLASS_COLOR},
    {PARTICLE_PROP_TEXCOORDS, int32_t(sizeof(ParticleTexCoordsData)), 32, PARTICLE_CLASS_TEXCOORDS},
    {PARTICLE_PROP_MATRIX, int32_t(sizeof(Matrix)), 64, PARTICLE_CLASS_MATRIX},
    {PARTICLE_PROP_SIZE, int32_t(sizeof(ParticleSizeData)), 32, PARTICLE_CLASS_SIZE},
    {PARTICLE_PROP_ROTATE2D, int32_t(sizeof(ParticleRotateData)), 8, PARTICLE_CLASS_ROTATE2D},
};

template <size_t N>
const PropertyEntry* Find(const PropertyEntry (&table)[N], uint32_t id) {
    for (const PropertyEntry& p : table)
        if (p.id == id) return &p;
    return nullptr;
}

// Checks that the standard properties in a table have the sizes the callbacks were compiled for.
// Ids outside the known list are accepted whatever their size, so a table may carry extra
// properties of its own. A null table does not fit.
template <size_t N>
bool Fits(const PropertyEntry (&known)[N], const ParticlePropertyTable* t) {
    if (!t) return false;
    for (int32_t i = 0; i < t->count; ++i) {
        const PropertyEntry* p = Find(known, t->ids[i]);
        if (p && t->sizes[i] != p->size) return false;
    }
    return true;
}

// Offsets of the properties the callbacks use; -1 when absent.
struct Offsets {
    int32_t eStd, eColor, eTex, eSize, eTank, eMatrix, eRot;
    int32_t pPos, pStd, pColor, pTex, pSize, pVel, pMatrix, pRot;
};
// One set of offsets shared by all emitters. It describes the tables last passed through
// ParticleStandardCacheOffsets, which the two cached table pointers in g_particles identify.
Offsets s_off = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The result refers to the shared s_off, not to a copy. A callback may use it as long as nothing
// it calls caches an emitter with different tables; otherwise the offsets change under it.
const Offsets& Cache(ParticleEmitter* e) {
    ParticleStandardCacheOffsets(e);
    return s_off;
}

// Copies the property out, so the block's alignment does not matter. Changes to the returned
// struct stay local until PutStd writes them back.
ParticleStandardProperty GetStd(const ParticleEmitter* e, int32_t offset) {
    ParticleStandardProperty s;
    std::memcpy(&s, reinterpret_cast<const uint8_t*>(e) + offset, sizeof(s));
    return s;
}
void PutStd(ParticleEmitter* e, int32_t offset, const ParticleStandardProperty& s) {
    std::memcpy(reinterpret_cast<uint8_t*>(e) + offset, &s, sizeof(s));
}

// A negative offset gives null, so callers can test the pointer to learn whether the property
// exists. The pointer leads straight into the block, and writes through it take effect at once.
template <typename T>
T* At(void* base, int32_t offset) {
    return offset < 0 ? nullptr : reinterpret_cast<T*>(static_cast<uint8_t*>(base) + offset);
}

// Maps a draw of 0 to -1, 0.5 to 0 and 1 to 1, advancing the seed.
float Signed(uint32_t* seed) { return 2.0f * ParticleStandardDraw(seed) - 1.0f; }
// The bias is a half-width around the base: base 10 and bias 2 with a draw of 0.75 give 10 + 2 *
// 0.5 = 11.
float Random(uint32_t* seed, float base, float bias) { return base + bias * Signed(seed); }

// Channels are clamped before the conversion: out-of-range float to integer
// conversion is undefined.
uint8_t ColorByte(float v) {
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(v > 0.0f)) return 0;
    if (v > 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Corrects by a single turn, which is enough while angles leave the range by less than one turn.
// An angle of 4.0 becomes about -2.28.
float Wrap(float angle) {
    if (angle > kPi) angle -= kTwoPi;
    else if (angle < -kPi) angle += kTwoPi;
    return angle;
}

// The tank arrays the standard classes use, in bit order.
constexpr uint32_t kTankBits[] = {PTANK_FLAG_POSITION, PTANK_FLAG_COLOR,    PTANK_FLAG_SIZE,
                                  PTANK_FLAG_MATRIX,   PTANK_FLAG_ROTATE2D, PTANK_FLAG_TEXCOORDS};

// The tank's slots are packed: a set flag's slot index is the number of set flags below it. With
// lockFlags 0x16, bit 0x04 gives popcount(0x16 & 0x03) = 1 and bit 0x10 gives popcount(0x16 &
// 0x0F) = 2. A flag that is not set gives -1.
int32_t SlotOf(uint32_t lockFlags, uint32_t bit) {
    return (lockFlags & bit) ? std::popcount(lockFlags & (bit - 1)) : -1;
}

// Cursor over the tank arrays during one callback.
struct TankCursor {
    uint8_t* read[32] = {};
    uint8_t* write[32] = {};
    intptr_t stride[32] = {};
    uint32_t active = 0; // bits processed per particle

    uint8_t*& W(uint32_t bit) { return write[std::countr_zero(bit)]; }
    uint8_t*& R(uint32_t bit) { return read[std::countr_zero(bit)]; }
    intptr_t S(uint32_t bit) const { return stride[std::countr_zero(bit)]; }
};

// Value initialisation leaves the END_RENDER slot null, as the standard emitters have nothing to
// do after rendering.
ParticleEmitterCallbacks StandardEmitterSet() {
    ParticleEmitterCallbacks set{};
    set.slots[PARTICLE_EMITTER_CB_EMIT] = ParticleStandardEmit;
    set.slots[PARTICLE_EMITTER_CB_BEGIN_UPDATE] = ParticleStandardBeginUpdate;
    set.slots[PARTICLE_EMITTER_CB_END_UPDATE] = ParticleStandardEndUpdate;
    set.slots[PARTICLE_EMITTER_CB_BEGIN_RENDER] = ParticleStandardBeginRender;
    set.slots[PARTICLE_EMITTER_CB_CREATE] = ParticleStandardEmitterCreate;
    set.slots[PARTICLE_EMITTER_CB_DESTROY] = ParticleStandardEmitterDestroy;
    set.slots[PARTICLE_EMITTER_CB_STREAM_READ] = ParticleStandardEmitterStreamRead;
    set.slots[PARTICLE_EMITTER_CB_STREAM_WRITE] = ParticleStandardEmitterStreamWrite;
    set.slots[PARTICLE_EMITTER_CB_STREAM_SIZE] = ParticleStandardEmitterStreamGetSize;
    set.slots[PARTICLE_EMITTER_CB_COPY] = ParticleStandardEmitterCopy;
    return set;
}

// Keeps the rows whose bit is 0 or set in the flags, in the order of the known list. For particle
// flags VELOCITY and COLOR the table holds the standard data, the velocity and the color, and n is
// 3. N bounds the count, so the local arrays cannot overflow.
template <size_t N>
ParticlePropertyTable* StandardTable(const PropertyEntry (&known)[N], uint32_t flags) {
    uint32_t ids[N];
    int32_t sizes[N];
    int32_t n = 0;
    for (const PropertyEntry& p : known) {
        if (p.bit && !(flags & p.bit)) continue;
        ids[n] = p.id;
        sizes[n] = p.size;
        ++n;
    }
    return ParticlePropertyTableCreate(n, ids, sizes);
}

// Returns the first material, or null when the tank has no geometry or its geometry has no
// materials; callers must test it.
Material* TankMaterial(const Atomic* tank) {
    const Geometry* g = AtomicGetGeometry(tank);
    return g && g->materials.count > 0 ? g->materials.materials[0] : nullptr;
}

} // namespace

// This lookup and the three after it return -1 for an id that is not a standard property, which
// keeps unknown ids apart from real sizes.
int32_t ParticleStandardEmitterPropertySize(uint32_t id) {
    const PropertyEntry* p = Find(kEmitterProps, id);
    return p ? p->size : -1;
}
int32_t ParticleStandardParticlePropertySize(uint32_t id) {
    const PropertyEntry* p = Find(kParticleProps, id);
    return p ? p->size : -1;
}
int32_t ParticleStandardEmitterPropertyFileSize(uint32_t id) {
    const PropertyEntry* p = Find(kEmitterProps, id);
    return p ? p->fileSize : -1;
}
int32_t ParticleStandardParticlePropertyFileSize(uint32_t id) {
    const PropertyEntry* p = Find(kParticleProps, id);
    return p ? p->fileSize : -1;
}
bool ParticleStandardEmitterTableFits(const ParticlePropertyTable* t) {
    // The generic layer keeps its header at the emitter's start.
    return Fits(kEmitterProps, t) && t->count > 0 && t->ids[0] == EMITTER_PROP_HEADER;
}
bool ParticleStandardParticleTableFits(const ParticlePropertyTable* t) {
    return Fits(kParticleProps, t);
}

// Refreshes s_off for the emitter's two tables, each half on its own, and skips a half whose table
// is the one cached last. Callbacks reach this through Cache before they touch a property.
ParticleEmitter* ParticleStandardCacheOffsets(ParticleEmitter* e) {
    if (!e) return nullptr;
    const ParticlePropertyTable* et = e->emitterClass ? e->emitterClass->table : nullptr;
    const ParticlePropertyTable* pt = e->particleClass ? e->particleClass->table : nullptr;
    // A table whose standard ids have other sizes is not laid out for the
    // standard callbacks: they see none of its properties.
    if (et && !Fits(kEmitterProps, et)) et = nullptr;
    if (pt && !Fits(kParticleProps, pt)) pt = nullptr;
    // The null test is needed because the cached pointer can be null too, as after
    // ParticleStandardInstallHooks. Comparing alone would then count as a match and keep offsets
    // from an earlier table.
    if (!et || et != g_particles.cachedEmitterTable) {
        s_off.eStd = ParticlePropertyTableGetOffset(et, EMITTER_PROP_STANDARD);
        s_off.eColor = ParticlePropertyTableGetOffset(et, EMITTER_PROP_COLOR);
        s_off.eTex = ParticlePropertyTableGetOffset(et, EMITTER_PROP_TEXCOORDS);
        s_off.eSize = ParticlePropertyTableGetOffset(et, EMITTER_PROP_SIZE);
        s_off.eTank = ParticlePropertyTableGetOffset(et, EMITTER_PROP_TANK);
        s_off.eMatrix = ParticlePropertyTableGetOffset(et, EMITTER_PROP_MATRIX);
        s_off.eRot = ParticlePropertyTableGetOffset(et, EMITTER_PROP_ROTATE2D);
        g_particles.cachedEmitterTable = et;
    }
    if (!pt || pt != g_particles.cachedParticleTable) {
        s_off.pPos = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_POSITION);
        s_off.pStd = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_STANDARD);
        s_off.pColor = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_COLOR);
        s_off.pTex = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_TEXCOORDS);
        s_off.pSize = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_SIZE);
        s_off.pVel = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_VELOCITY);
        s_off.pMatrix = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_MATRIX);
        s_off.pRot = ParticlePropertyTableGetOffset(pt, PARTICLE_PROP_ROTATE2D);
        g_particles.cachedParticleTable = pt;
    }
    return e;
}

ParticleEmitterClass* ParticleEmitterClassSetStandardCallbacks(ParticleEmitterClass* c) {
    const ParticleEmitterCallbacks set = StandardEmitterSet();
    return ParticleEmitterClassSetCallbacks(c, 1, &set);
}

// Only the update slot is filled. Standard particles are drawn together by the emitter's
// begin-render callback, through the tank.
ParticleClass* ParticleClassSetStandardCallbacks(ParticleClass* c) {
    ParticleClassCallbacks set{};
    set.slots[PARTICLE_CLASS_CB_UPDATE] = ParticleStandardUpdateParticles;
    return ParticleClassSetCallbacks(c, 1, &set);
}

namespace {

// A listed class with the flags as its id gains a reference; otherwise a new
// class gets the standard table for the flags and the standard callbacks.
template <typename C, size_t N>
C* CreateStandard(uint32_t flags, C* (*find)(uint32_t), C* (*create)(),
                  const PropertyEntry (&known)[N], C* (*install)(C*)) {
    // Sharing is by id: the flags serve as the class id, so asking twice for the same flags gives
    // the same class with one more reference. Each successful call therefore needs its own
    // destroy.
    if (C* c = find(flags)) {
        ++c->references;
        return c;
    }
    C* c = create();
    if (!c) return nullptr;
    ParticlePropertyTable* t = StandardTable(known, flags);
    if (!t) return nullptr;
    ParticleClassSetPropertyTable(c, t);
    // Replaces the id given at creation, so that a later call with the same flags finds this
    // class.
    c->id = flags;
    // Gives up the creation reference; the class now holds the table.
    ParticlePropertyTableDestroy(t);
    return install(c);
}

} // namespace

ParticleClass* ParticleClassCreateStandard(uint32_t flags) {
    return CreateStandard(flags, ParticleClassFindById, ParticleClassCreate, kParticleProps,
                          ParticleClassSetStandardCallbacks);
}

ParticleEmitterClass* ParticleEmitterClassCreateStandard(uint32_t flags) {
    return CreateStandard(flags, ParticleEmitterClassFindById, ParticleEmitterClassCreate,
                          kEmitterProps, ParticleEmitterClassSetStandardCallbacks);
}

// Must run again after the tables are torn down and rebuilt. It hands the generic layer the
// standard cache and tank builders, and clears the cached tables so that the next callback
// computes fresh offsets.
void ParticleStandardInstallHooks() {
    static const ParticleStandardHooks hooks = {ParticleStandardCacheOffsets,
                                                ParticleTankPropertyCreateTank};
    ParticlePluginSetStandardHooks(&hooks);
    g_particles.cachedEmitterTable = g_particles.cachedParticleTable = nullptr;
}

// Gives the standard property its defaults: a white, unit-sized particle showing the whole
// texture. The property is read first, so fields not set here keep what the block held. An emitter
// without the standard property is left as it is and still counts as success.
ParticleEmitter* ParticleStandardEmitterCreate(Atomic*, ParticleEmitter* e, void*) {
    const Offsets& o = Cache(e);
    if (o.eStd < 0) return e;
    // Turns on the low flags up to PARTICLE_EMITTER_RENDER_CALLBACKS (0x40).
    // PARTICLE_EMITTER_RENDER_PARTICLES (0x80) is not included, which matches a particle class
    // without a render callback.
    e->flags |= 0x7F;
    ParticleStandardProperty s = GetStd(e, o.eStd);
    s.width = s.height = 1.0f;
    s.texCoords[0] = s.texCoords[1] = 0.0f;
    s.texCoords[2] = s.texCoords[3] = 1.0f;
    s.seed = 1;
    s.maxParticles = 0;
    std::memset(s.color, 255, sizeof(s.color));
    std::memset(s.extra, 0, sizeof(s.extra));
    s.rotationSpeed = 0.0f;
    s.texture = nullptr;
    PutStd(e, o.eStd, s);
    return e;
}

ParticleEmitter* ParticleStandardEmitterDestroy(Atomic*, ParticleEmitter* e, void*) {
    const Offsets& o = Cache(e);
    if (o.eStd < 0) return e;
    ParticleStandardProperty s = GetStd(e, o.eStd);
    // Only an emitter with the ownership flag releases the texture. The pointer is then cleared in
    // the block, so a second call finds nothing to release.
    if ((e->flags & PARTICLE_EMITTER_OWNS_TEXTURE) && s.texture) {
        TextureDestroy(s.texture);
        s.texture = nullptr;
        PutStd(e, o.eStd, s);
    }
    return e;
}

// Called on the source, with the new emitter passed as data. Offsets are looked up in each
// emitter's own table because s_off can describe only one emitter at a time. Properties missing on
// either side are skipped.
ParticleEmitter* ParticleStandardEmitterCopy(Atomic*, ParticleEmitter* source, void* data) {
    auto* d = static_cast<ParticleEmitter*>(data);
    const ParticlePropertyTable* st = source->emitterClass->table;
    const ParticlePropertyTable* dt = d->emitterClass->table;
    for (uint32_t id : {EMITTER_PROP_STANDARD, EMITTER_PROP_COLOR, EMITTER_PROP_TEXCOORDS,
                        EMITTER_PROP_MATRIX, EMITTER_PROP_SIZE, EMITTER_PROP_ROTATE2D}) {
        const int32_t so = ParticlePropertyTableGetOffset(st, id);
        const int32_t dof = ParticlePropertyTableGetOffset(dt, id);
        if (so < 0 || dof < 0) continue;
        std::memcpy(reinterpret_cast<uint8_t*>(d) + dof, reinterpret_cast<uint8_t*>(source) + so,
                    static_cast<size_t>(ParticleStandardEmitterPropertySize(id)));
        if (id == EMITTER_PROP_STANDARD) {
            const ParticleStandardProperty s = GetStd(d, dof);
            // The byte copy duplicated the texture pointer, so the new emitter takes a reference
            // of its own.
            if (s.texture) ++s.texture->refCount;
        }
    }
    const int32_t so = ParticlePropertyTableGetOffset(st, EMITTER_PROP_TANK);
    const int32_t dof = ParticlePropertyTableGetOffset(dt, EMITTER_PROP_TANK);
    // The tank property is not copied byte by byte: it holds a tank and an allocated slot array,
    // which two emitters must not both free.
    if (so >= 0 && dof >= 0)
        ParticleTankPropertyCopy(reinterpret_cast<uint8_t*>(d) + dof,
                                 reinterpret_cast<uint8_t*>(source) + so);
    return d;
}

// Prepares the state the later steps of an update rely on: the emitter clock, and the frame matrix
// that emission and the radius calculation read. Null params count as a time step of zero.
ParticleEmitter* ParticleStandardBeginUpdate(Atomic* atomic, ParticleEmitter* e, void* params) {
    const Offsets& o = Cache(e);
    if (o.eStd < 0) return e;
    const float dt = params ? static_cast<ParticleUpdateParams*>(params)->deltaTime : 0.0f;
    ParticleStandardProperty s = GetStd(e, o.eStd);
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    // Fetched anew at each update, since the atomic may have moved or been given another frame.
    s.frameMatrix = frame ? FrameGetWorldMatrix(frame) : nullptr;
    s.time += dt;
    PutStd(e, o.eStd, s);
    if (o.eTank >= 0) {
        const ParticleTankProperty p = ParticleTankPropertyGet(At<uint8_t>(e, o.eTank));
        ParticleTankData* d = p.tank ? ParticleTankGetData(p.tank) : nullptr;
        // This flag is set when the tank was built with one rotation for all particles, so turning
        // the single angle in the tank record turns them all. The change flag is raised together
        // with the new value.
        if ((p.updateFlags & PARTICLE_TANK_UPDATE_ROTATION) && d) {
            d->record.rotation = Wrap(d->record.rotation + dt * s.rotationSpeed);
            d->changeFlags |= PTANK_CHANGE_CONST_ROTATE2D;
        }
    }
    return e;
}

// Schedules the next emission. It must run after ParticleStandardEmit in the same update: Emit
// tests the same due time, and moving it earlier would suppress the emission.
ParticleEmitter* ParticleStandardEndUpdate(Atomic*, ParticleEmitter* e, void*) {
    const Offsets& o = Cache(e);
    if (o.eStd < 0) return e;
    ParticleStandardProperty s = GetStd(e, o.eStd);
    if (s.nextEmission <= s.time) {
        s.lastEmission = s.time;
        // Counted from the current time, not from the missed due time, so a long step yields one
        // emission and no catch-up. At time 5 with gap 1, bias 0.5 and a draw of 0.75, the next
        // one is due at 5 + 1.25 = 6.25.
        s.nextEmission = s.time + Random(&s.seed, s.gap, s.gapBias);
        PutStd(e, o.eStd, s);
    }
    return e;
}

// Draws all the emitter's particles with one call to the tank's render callback. No live particles
// counts as success; live particles without a tank property count as failure, and so does a
// callback that returns null.
ParticleEmitter* ParticleStandardBeginRender(Atomic*, ParticleEmitter* e, void*) {
    const Offsets& o = Cache(e);
    if (e->liveCount <= 0) return e;
    if (o.eTank < 0) return nullptr;
    const ParticleTankProperty p = ParticleTankPropertyGet(At<uint8_t>(e, o.eTank));
    if (p.count != 0 && p.tank && !p.tank->renderCallback(p.tank)) return nullptr;
    return e;
}

// Creates the particles that are due, in two places at once: a record in the batch with start
// values and changes over the lifetime, and the matching entries in the tank arrays.
// ParticleStandardUpdateParticles later relies on both being in the same order. Not being due, or
// having no room, returns the emitter unchanged.
ParticleEmitter* ParticleStandardEmit(Atomic*, ParticleEmitter* e, void*) {
    const Offsets& o = Cache(e);
    if (o.eStd < 0 || o.pStd < 0 || !e->particleClass) return e;
    ParticleStandardProperty s = GetStd(e, o.eStd);
    if (s.time < s.nextEmission) return e;
    // Draws advance this local copy, which is stored only at the end; an early return leaves the
    // stored seed as it was.
    uint32_t seed = s.seed;
    // Counts and spreads come from files: sum in 64 bits and keep within int32.
    const float spread = Signed(&seed) * static_cast<float>(s.countBias);
    // The upper bound is the largest float below 2^31. With count 10, bias 4 and a draw of 0.1,
    // the spread is -3.2, truncated to -3, so 7 particles are wanted. A negative sum becomes 0.
    const int64_t wanted =
        int64_t(s.count) + int64_t(std::clamp(spread, -2147483648.0f, 2147483520.0f));
    int32_t n = static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, INT32_MAX));
    uint8_t* tankBlock = At<uint8_t>(e, o.eTank);
    ParticleTankProperty tp{};
    if (tankBlock) {
        tp = ParticleTankPropertyGet(tankBlock);
        // Limits the emission to the room left in the tank. With capacity 100, 95 live and 10
        // wanted, 5 are made. The result may be zero or negative, which the next test catches.
        if (int64_t(e->liveCount) + n > tp.capacity) n = tp.capacity - e->liveCount;
    }
    if (n < 1) return e;
    ParticleBatch* b = e->activeBatches;
    // An emission is never split over two batches. With capacity 50 and 45 in use, a request for
    // 10 takes another batch and leaves 5 places unused.
    if (!b || int64_t(b->count) + n > b->capacity) {
        b = ParticleEmitterGetBatch(e);
        if (!b) return nullptr;
        // Reset because the batch may have been used before. A request larger than a whole batch
        // is cut to its capacity.
        b->count = 0;
        b->firstNew = 0;
        if (n > b->capacity) n = b->capacity;
    }
    TankCursor tc;
    if (tankBlock && tp.tank) {
        for (uint32_t bit : kTankBits) {
            const int32_t slot = SlotOf(tp.lockFlags, bit);
            if (slot < 0) continue;
            // The write pointer is loaded for each locked array, but only arrays named in
            // emitFlags become active. The others pass through unchanged to the write-back after
            // the loop.
            tc.W(bit) = static_cast<uint8_t*>(tp.writePointers[slot]);
            tc.stride[std::countr_zero(bit)] = tp.strides[slot];
            if (tp.emitFlags & bit) tc.active |= bit;
        }
    }
    const auto* ec = At<ParticleColorProperty>(e, o.eColor);
    const auto* et = At<ParticleTexCoordsProperty>(e, o.eTex);
    const auto* es = At<ParticleSizeProperty>(e, o.eSize);
    const auto* er = At<ParticleRotateProperty>(e, o.eRot);
    const auto* em = At<ParticleMatrixProperty>(e, o.eMatrix);
    const Matrix* frame = s.frameMatrix;
    const int32_t particleSize = e->particleClass->dataSize;
    for (int32_t k = 0; k < n; ++k) {
        uint8_t* d = ParticleBatchGetParticle(b, b->count + k);
        // The zero fill matters: where the emitter has no range property for a value, its change
        // stays zero, so the update keeps the start value for the whole life.
        std::memset(d, 0, static_cast<size_t>(particleSize));
        auto* sd = At<ParticleStandardData>(d, o.pStd);
        sd->age = 0.0f;
        sd->life = Random(&seed, s.life, s.lifeBias);
        // Stored so the update can turn age into a fraction by multiplying. A life of zero gives
        // infinity here, but the update tests age against life first and drops such a particle
        // before using it.
        sd->invLife = 1.0f / sd->life;
        Vector3 velocity{0, 0, 0};
        if (auto* pv = At<Vector3>(d, o.pVel)) {
            // Braced initialisers are evaluated left to right, so the draws happen in x, y, z
            // order. The order and number of draws decide what a given seed produces; adding or
            // moving one changes all later values.
            Vector3 dir{Random(&seed, s.direction.x, s.directionBias.x),
                        Random(&seed, s.direction.y, s.directionBias.y),
                        Random(&seed, s.direction.z, s.directionBias.z)};
            // Normalised before the speed is applied, so the biases alter the direction but not
            // the speed.
            Vector3Normalize(&dir, &dir);
            if (frame) Vector3TransformVectors(&dir, &dir, 1, frame);
            const float speed = Random(&seed, s.speed, s.speedBias);
            velocity = {speed * dir.x, speed * dir.y, speed * dir.z};
            *pv = velocity;
        }
        // The box is a half extent: each coordinate lies within position plus or minus box. The
        // frame then carries the point to where the emitter stands, so stored positions no longer
        // depend on it.
        Vector3 position{Random(&seed, s.position.x, s.box.x), Random(&seed, s.position.y, s.box.y),
                         Random(&seed, s.position.z, s.box.z)};
        if (frame) Vector3TransformPoints(&position, &position, 1, frame);
        if (auto* pp = At<Vector3>(d, o.pPos)) *pp = position;
        // The particle's own matrix starts as identity, so the update's multiplication has no
        // effect until something else changes it.
        if (auto* pm = At<Matrix>(d, o.pMatrix)) {
            *pm = Matrix{{1, 0, 0}, MATRIX_FLAGS_ALL, {0, 1, 0}, 0, {0, 0, 1}, 0, {0, 0, 0}, 0};
        }
        float w = s.width, h = s.height;
        auto* ps = At<ParticleSizeData>(d, o.pSize);
        // Without a size range, the emitter's fixed width and height apply to the particle.
        if (es) {
            w = Random(&seed, es->start[0], es->startBias[0]);
            h = Random(&seed, es->start[1], es->startBias[1]);
        }
        if (ps) {
            ps->start[0] = ps->current[0] = w;
            ps->start[1] = ps->current[1] = h;
            if (es) {
                // Ends are stored as differences from the start. A start of 2 and an end of 5 give
                // a change of 3, so halfway through life the size is 2 + 0.5 * 3 = 3.5. Color,
                // rotation and texture coordinates work the same way.
                ps->change[0] = Random(&seed, es->end[0], es->endBias[0]) - w;
                ps->change[1] = Random(&seed, es->end[1], es->endBias[1]) - h;
            }
        }
        float color[4] = {float(s.color[0]), float(s.color[1]), float(s.color[2]),
                          float(s.color[3])};
        auto* pc = At<ParticleColorData>(d, o.pColor);
        // Ranges use the same 0 to 255 scale as the fixed color. Values stay floats here and are
        // clamped only when ColorByte writes them to the tank.
        if (ec)
            for (int i = 0; i < 4; ++i) color[i] = Random(&seed, ec->start[i], ec->startBias[i]);
        if (pc) {
            std::memcpy(pc->start, color, sizeof(color));
            if (ec)
                for (int i = 0; i < 4; ++i)
                    pc->change[i] = Random(&seed, ec->end[i], ec->endBias[i]) - color[i];
        }
        float angle = 0.0f;
        auto* pr = At<ParticleRotateData>(d, o.pRot);
        if (er) angle = Wrap(Random(&seed, er->start, er->startBias));
        if (pr) {
            pr->start = angle;
            if (er) pr->change = Random(&seed, er->end, er->endBias) - angle;
        }
        float rect[4] = {s.texCoords[0], s.texCoords[1], s.texCoords[2], s.texCoords[3]};
        auto* pt = At<ParticleTexCoordsData>(d, o.pTex);
        if (et) {
            // The first index selects start, start bias, end and end bias, in that order; the
            // second selects the coordinate. The rectangle is stored as left, top, right, bottom.
            rect[0] = Random(&seed, et->leftTop[0][0], et->leftTop[1][0]);
            rect[1] = Random(&seed, et->leftTop[0][1], et->leftTop[1][1]);
            rect[2] = Random(&seed, et->rightBottom[0][0], et->rightBottom[1][0]);
            rect[3] = Random(&seed, et->rightBottom[0][1], et->rightBottom[1][1]);
        }
        if (pt) {
            std::memcpy(pt->start, rect, sizeof(rect));
            if (et) {
                pt->change[0] = Random(&seed, et->leftTop[2][0], et->leftTop[3][0]) - rect[0];
                pt->change[1] = Random(&seed, et->leftTop[2][1], et->leftTop[3][1]) - rect[1];
                pt->change[2] =
                    Random(&seed, et->rightBottom[2][0], et->rightBottom[3][0]) - rect[2];
                pt->change[3] =
                    Random(&seed, et->rightBottom[2][1], et->rightBottom[3][1]) - rect[3];
            }
        }
        if (tc.active & PTANK_FLAG_POSITION) {
            std::memcpy(tc.W(PTANK_FLAG_POSITION), &position, sizeof(position));
            tc.W(PTANK_FLAG_POSITION) += tc.S(PTANK_FLAG_POSITION);
        }
        if (tc.active & PTANK_FLAG_MATRIX) {
            Matrix m;
            // The existing entry is read first, so the fields not assigned below are written back
            // unchanged.
            std::memcpy(&m, tc.W(PTANK_FLAG_MATRIX), sizeof(m));
            Vector3 at{0, 0, 1}, up{0, 1, 0};
            if (em) {
                at = {Random(&seed, em->at.x, em->atBias.x), Random(&seed, em->at.y, em->atBias.y),
                      Random(&seed, em->at.z, em->atBias.z)};
                Vector3Normalize(&at, &at);
                up = {Random(&seed, em->up.x, em->upBias.x), Random(&seed, em->up.y, em->upBias.y),
                      Random(&seed, em->up.z, em->upBias.z)};
                Vector3Normalize(&up, &up);
            }
            // Two cross products build the axes: right from at and up, then up again from right
            // and at, which makes it perpendicular to at even when the drawn directions were not.
            // With the default at (0, 0, 1) and up (0, 1, 0), right is (-1, 0, 0) and up stays (0,
            // 1, 0).
            Vector3 right{at.y * up.z - at.z * up.y, at.z * up.x - at.x * up.z,
                          at.x * up.y - at.y * up.x};
            up = {right.y * at.z - right.z * at.y, right.z * at.x - right.x * at.z,
                  right.x * at.y - right.y * at.x};
            // The particle's size is carried in the length of the right and up axes, which is why
            // a tank with matrices gets no size array.
            m.right = {right.x * w, right.y * w, right.z * w};
            m.up = {up.x * h, up.y * h, up.z * h};
            m.at = at;
            m.position = position;
            std::memcpy(tc.W(PTANK_FLAG_MATRIX), &m, sizeof(m));
            tc.W(PTANK_FLAG_MATRIX) += tc.S(PTANK_FLAG_MATRIX);
        }
        if (tc.active & PTANK_FLAG_SIZE) {
            const float wh[2] = {w, h};
            std::memcpy(tc.W(PTANK_FLAG_SIZE), wh, sizeof(wh));
            tc.W(PTANK_FLAG_SIZE) += tc.S(PTANK_FLAG_SIZE);
        }
        if (tc.active & PTANK_FLAG_COLOR) {
            for (int i = 0; i < 4; ++i) tc.W(PTANK_FLAG_COLOR)[i] = ColorByte(color[i]);
            tc.W(PTANK_FLAG_COLOR) += tc.S(PTANK_FLAG_COLOR);
        }
        if (tc.active & PTANK_FLAG_TEXCOORDS) {
            std::memcpy(tc.W(PTANK_FLAG_TEXCOORDS), rect, sizeof(rect));
            tc.W(PTANK_FLAG_TEXCOORDS) += tc.S(PTANK_FLAG_TEXCOORDS);
        }
        if (tc.active & PTANK_FLAG_ROTATE2D) {
            std::memcpy(tc.W(PTANK_FLAG_ROTATE2D), &angle, sizeof(angle));
            tc.W(PTANK_FLAG_ROTATE2D) += tc.S(PTANK_FLAG_ROTATE2D);
        }
    }
    if (tankBlock && tp.tank) {
        tp.count += n;
        for (uint32_t bit : kTankBits) {
            const int32_t slot = SlotOf(tp.lockFlags, bit);
            // Stores the advanced pointers, so that whatever is written next continues after these
            // particles.
            if (slot >= 0) tp.writePointers[slot] = tc.W(bit);
        }
        ParticleTankPropertyPut(tankBlock, tp);
    }
    // Taken before the count grows, so it marks the first particle of this emission. Starting from
    // 12 and adding 5 gives firstNew 12 and count 17.
    b->firstNew = b->count;
    b->count += n;
    e->liveCount += n;
    s.seed = seed;
    PutStd(e, o.eStd, s);
    return e;
}

// Ages, moves and compacts one batch. Survivors slide down over expired particles, in the batch
// and in the tank arrays alike, keeping their order. The tank cursors carry on from one batch to
// the next, so batches must be updated in the order of their tank entries.
ParticleBatch* ParticleStandardUpdateParticles(ParticleEmitter* e, ParticleBatch* b, void* params) {
    const Offsets& o = Cache(e);
    if (o.pStd < 0 || !e->particleClass) return b;
    const float dt = params ? static_cast<ParticleUpdateParams*>(params)->deltaTime : 0.0f;
    // Without the standard property, zeroed values stand in: no force and no frame, so distances
    // are measured from the world origin.
    const ParticleStandardProperty s = o.eStd >= 0 ? GetStd(e, o.eStd) : ParticleStandardProperty{};
    const auto* em = At<ParticleMatrixProperty>(e, o.eMatrix);
    uint8_t* tankBlock = At<uint8_t>(e, o.eTank);
    ParticleTankProperty tp{};
    TankCursor tc;
    if (tankBlock) {
        tp = ParticleTankPropertyGet(tankBlock);
        for (uint32_t bit : kTankBits) {
            const int32_t slot = tp.tank ? SlotOf(tp.lockFlags, bit) : -1;
            if (slot < 0) continue;
            tc.R(bit) = static_cast<uint8_t*>(tp.readPointers[slot]);
            tc.W(bit) = static_cast<uint8_t*>(tp.writePointers[slot]);
            // Only arrays marked for update get a stride and become active; the pointers of the
            // others are neither moved nor stored back.
            if (tp.updateFlags & bit) {
                tc.stride[std::countr_zero(bit)] = tp.strides[slot];
                tc.active |= bit;
            }
        }
    }
    const Vector3 origin = s.frameMatrix ? s.frameMatrix->position : Vector3{0, 0, 0};
    float largest = 0.0f;
    // Keeps the greatest squared distance from the frame's position, which avoids a square root
    // for each particle.
    auto raise = [&](const Vector3& p) {
        const Vector3 v{p.x - origin.x, p.y - origin.y, p.z - origin.z};
        const float d2 = v.x * v.x + v.y * v.y + v.z * v.z;
        if (d2 > largest) largest = d2;
    };
    const int32_t size = e->particleClass->dataSize;
    int32_t live = 0;
    for (int32_t i = 0; i < b->count; ++i) {
        uint8_t* src = ParticleBatchGetParticle(b, i);
        auto* sd = At<ParticleStandardData>(src, o.pStd);
        // The test uses the age before this step, so a particle that passes its life now is kept
        // once more with its end values. With life 1.0, age 0.9 and a step of 0.2, it is shown at
        // t = 1 and dropped at the next update.
        if (sd->age < sd->life) {
            uint8_t* dst = ParticleBatchGetParticle(b, live);
            sd->age += dt;
            float t = sd->age * sd->invLife;
            // Holds the fraction at 1 so that values do not run past their end. The negated test
            // also catches NaN.
            if (!(t < 1.0f)) t = 1.0f;
            Vector3 velocity{0, 0, 0};
            if (auto* pv = At<Vector3>(src, o.pVel)) {
                // The velocity is changed before it is used, so the positions below move by the
                // new velocity.
                pv->x += dt * s.force.x;
                pv->y += dt * s.force.y;
                pv->z += dt * s.force.z;
                velocity = *pv;
            }
            if (auto* pp = At<Vector3>(src, o.pPos)) {
                pp->x += dt * velocity.x;
                pp->y += dt * velocity.y;
                pp->z += dt * velocity.z;
            }
            float previous[2] = {0, 0};
            auto* ps = At<ParticleSizeData>(src, o.pSize);
            if (ps) {
                // The old size is saved before it is overwritten, because the matrix step needs
                // the ratio between the two.
                previous[0] = ps->current[0];
                previous[1] = ps->current[1];
                ps->current[0] = ps->start[0] + t * ps->change[0];
                ps->current[1] = ps->start[1] + t * ps->change[1];
            }
            // Must come after the changes made through src, so that they move along, and before
            // the next survivor is handled. From here on, pointers into src are stale and lookups
            // use dst.
            if (dst != src) std::memmove(dst, src, static_cast<size_t>(size));
            // Particle data now lives at dst.
            ps = At<ParticleSizeData>(dst, o.pSize);
            if (tc.active & PTANK_FLAG_POSITION) {
                uint8_t* r = tc.R(PTANK_FLAG_POSITION);
                uint8_t* w = tc.W(PTANK_FLAG_POSITION);
                // The tank's position is advanced from its own previous value, so this works even
                // when the particle record has no position. Without velocity the entry only has to
                // follow the compaction, and is copied when the two cursors differ.
                if (o.pVel >= 0) {
                    Vector3 p;
                    std::memcpy(&p, r, sizeof(p));
                    p = {p.x + dt * velocity.x, p.y + dt * velocity.y, p.z + dt * velocity.z};
                    std::memcpy(w, &p, sizeof(p));
                    raise(p);
                } else if (w != r) {
                    std::memmove(w, r, sizeof(Vector3));
                }
                tc.W(PTANK_FLAG_POSITION) += tc.S(PTANK_FLAG_POSITION);
            }
            if (tc.active & PTANK_FLAG_MATRIX) {
                float wr = 1.0f, hr = 1.0f;
                if (ps) {
                    // The matrix axes already contain the previous size, so only the ratio is
                    // applied: going from 2 to 3 multiplies by 1.5. A previous size of zero keeps
                    // the ratio at 1 instead of dividing by zero.
                    if (previous[0] != 0.0f) wr = ps->current[0] / previous[0];
                    if (previous[1] != 0.0f) hr = ps->current[1] / previous[1];
                }
                Matrix m;
                std::memcpy(&m, tc.R(PTANK_FLAG_MATRIX), sizeof(m));
                const auto* pm = At<Matrix>(dst, o.pMatrix);
                // The particle's own matrix takes precedence over the emitter's, which applies
                // only when its flag is set. With neither, the entry is just rescaled and moved.
                const Matrix* by = pm ? pm : (em && em->flag ? &em->matrix : nullptr);
                Matrix out;
                if (by) {
                    const Vector3 kept = m.position;
                    // The position is taken out before the multiplication and added back after it,
                    // so the particle turns in place instead of orbiting the origin. A translation
                    // in the applied matrix still shifts it at each update.
                    m.position = {0, 0, 0};
                    if (ps) {
                        m.right = {m.right.x * wr, m.right.y * wr, m.right.z * wr};
                        m.up = {m.up.x * hr, m.up.y * hr, m.up.z * hr};
                    }
                    MatrixMultiply(&out, &m, by);
                    out.position = {out.position.x + kept.x + dt * velocity.x,
                                    out.position.y + kept.y + dt * velocity.y,
                                    out.position.z + kept.z + dt * velocity.z};
                } else {
                    out = m;
                    if (ps) {
                        out.right = {m.right.x * wr, m.right.y * wr, m.right.z * wr};
                        out.up = {m.up.x * hr, m.up.y * hr, m.up.z * hr};
                    }
                    out.position = {m.position.x + dt * velocity.x, m.position.y + dt * velocity.y,
                                    m.position.z + dt * velocity.z};
                }
                std::memcpy(tc.W(PTANK_FLAG_MATRIX), &out, sizeof(out));
                raise(out.position);
                tc.W(PTANK_FLAG_MATRIX) += tc.S(PTANK_FLAG_MATRIX);
            }
            if (tc.active & PTANK_FLAG_SIZE) {
                if (ps) {
                    std::memcpy(tc.W(PTANK_FLAG_SIZE), ps->current, 2 * sizeof(float));
                } else if (tc.W(PTANK_FLAG_SIZE) != tc.R(PTANK_FLAG_SIZE)) {
                    std::memmove(tc.W(PTANK_FLAG_SIZE), tc.R(PTANK_FLAG_SIZE), 2 * sizeof(float));
                }
                tc.W(PTANK_FLAG_SIZE) += tc.S(PTANK_FLAG_SIZE);
            }
            if (tc.active & PTANK_FLAG_COLOR) {
                if (const auto* pc = At<ParticleColorData>(dst, o.pColor)) {
                    // Computed from the start values each time rather than from the last byte
                    // written, so rounding does not build up over the life.
                    for (int c = 0; c < 4; ++c)
                        tc.W(PTANK_FLAG_COLOR)[c] = ColorByte(pc->start[c] + t * pc->change[c]);
                } else if (tc.W(PTANK_FLAG_COLOR) != tc.R(PTANK_FLAG_COLOR)) {
                    std::memmove(tc.W(PTANK_FLAG_COLOR), tc.R(PTANK_FLAG_COLOR), 4);
                }
                tc.W(PTANK_FLAG_COLOR) += tc.S(PTANK_FLAG_COLOR);
            }
            if (tc.active & PTANK_FLAG_TEXCOORDS) {
                if (const auto* pt = At<ParticleTexCoordsData>(dst, o.pTex)) {
                    float rect[4];
                    for (int c = 0; c < 4; ++c) rect[c] = pt->start[c] + t * pt->change[c];
                    std::memcpy(tc.W(PTANK_FLAG_TEXCOORDS), rect, sizeof(rect));
                } else if (tc.W(PTANK_FLAG_TEXCOORDS) != tc.R(PTANK_FLAG_TEXCOORDS)) {
                    std::memmove(tc.W(PTANK_FLAG_TEXCOORDS), tc.R(PTANK_FLAG_TEXCOORDS),
                                 4 * sizeof(float));
                }
                tc.W(PTANK_FLAG_TEXCOORDS) += tc.S(PTANK_FLAG_TEXCOORDS);
            }
            if (tc.active & PTANK_FLAG_ROTATE2D) {
                if (const auto* pr = At<ParticleRotateData>(dst, o.pRot)) {
                    const float angle = pr->start + t * pr->change;
                    std::memcpy(tc.W(PTANK_FLAG_ROTATE2D), &angle, sizeof(angle));
                } else if (tc.W(PTANK_FLAG_ROTATE2D) != tc.R(PTANK_FLAG_ROTATE2D)) {
                    std::memmove(tc.W(PTANK_FLAG_ROTATE2D), tc.R(PTANK_FLAG_ROTATE2D),
                                 sizeof(float));
                }
                tc.W(PTANK_FLAG_ROTATE2D) += tc.S(PTANK_FLAG_ROTATE2D);
            }
            ++live;
        }
        // Read cursors advance for expired particles too, while write cursors advance only for
        // survivors. The growing gap between them is what closes the holes: with 5 particles of
        // which 2 expire, reading moves 5 entries and writing 3.
        for (uint32_t bit : kTankBits)
            if (tc.active & bit) tc.R(bit) += tc.S(bit);
    }
    b->count = live;
    if (tankBlock && tp.tank) {
        // Added to, not assigned, because each batch contributes its survivors to the same tank.
        tp.count += live;
        for (uint32_t bit : kTankBits) {
            const int32_t slot = SlotOf(tp.lockFlags, bit);
            if (slot < 0 || !(tc.active & bit)) continue;
            tp.readPointers[slot] = tc.R(bit);
            tp.writePointers[slot] = tc.W(bit);
        }
        ParticleTankPropertyPut(tankBlock, tp);
    }
    // No root is taken here, so the emitter's radius field receives a squared distance. It is only
    // ever raised, which lets several batches share it.
    if (largest > e->radius) e->radius = largest;
    return b;
}

// Binds a tank to an emitter that has none yet and sizes the slot arrays for its format. Fails
// without changing the property if the emitter has a tank already, if the tank lacks data or
// format, or if memory runs out.
ParticleEmitter* ParticleTankPropertySetTank(ParticleEmitter* e, Atomic* tank) {
    const Offsets& o = Cache(e);
    if (o.eTank < 0 || !tank) return nullptr;
    uint8_t* block = At<uint8_t>(e, o.eTank);
    ParticleTankProperty p = ParticleTankPropertyGet(block);
    ParticleTankData* d = ParticleTankGetData(tank);
    const ParticleTankFormat* format = ParticleTankGetFormat(tank);
    if (p.tank || !d || !format) return nullptr;
    const size_t arrays = static_cast<size_t>(format->arrayCount > 0 ? format->arrayCount : 1);
    // One allocation holds three arrays of equal length: read pointers, write pointers and
    // strides. With 4 arrays, writing starts at element 4 and strides at 8. Only readPointers is
    // ever freed; the other two point into the same block.
    auto* slots = static_cast<void**>(EngineMalloc(3 * sizeof(void*) * arrays));
    if (!slots) return nullptr;
    std::memset(slots, 0, 3 * sizeof(void*) * arrays);
    EngineFree(p.readPointers);
    p.readPointers = slots;
    p.writePointers = slots + arrays;
    p.strides = reinterpret_cast<intptr_t*>(slots + 2 * arrays);
    p.tank = tank;
    // Emission is limited by this capacity, and SlotOf works out slot positions from these lock
    // flags, so both must match the tank's actual format.
    p.capacity = d->maxParticles;
    p.lockFlags = format->dataFlags;
    p.platformFlags = 0xFFFFFFFFu;
    p.count = 0;
    d->changeFlags |= PTANK_CHANGE_COUNT;
    d->renderCount = 0;
    ParticleTankPropertyPut(block, p);
    return e;
}

ParticleEmitter* ParticleTankPropertyCreateTank(ParticleEmitter* e) {
    return ParticleTankPropertyCreateTankWith(e, nullptr);
}

// Builds a tank whose arrays match the properties of the emitter, fills in the values shared by
// all particles, and attaches it. Null callbacks select the plain creation. Needs both the tank
// and the standard property; a failure undoes the frame and tank made so far.
ParticleEmitter* ParticleTankPropertyCreateTankWith(ParticleEmitter* e,
                                                    const ParticleTankCallbacks* callbacks) {
    const Offsets& o = Cache(e);
    if (o.eTank < 0 || o.eStd < 0) return nullptr;
    uint8_t* block = At<uint8_t>(e, o.eTank);
    ParticleTankProperty p = ParticleTankPropertyGet(block);
    if (p.tank) {
        // Fresh slot arrays for the existing tank.
        const ParticleTankFormat* format = ParticleTankGetFormat(p.tank);
        if (p.readPointers && format) {
            EngineFree(p.readPointers);
            const size_t arrays =
                static_cast<size_t>(format->arrayCount > 0 ? format->arrayCount : 1);
            auto* slots = static_cast<void**>(EngineMalloc(3 * sizeof(void*) * arrays));
            p.readPointers = slots;
            p.writePointers = slots ? slots + arrays : nullptr;
            p.strides = slots ? reinterpret_cast<intptr_t*>(slots + 2 * arrays) : nullptr;
            // Stored before the failure test, so that the block does not keep pointing at the
            // array just freed.
            ParticleTankPropertyPut(block, p);
            if (!slots) return nullptr;
        }
        return e;
    }
    const ParticleStandardProperty s = GetStd(e, o.eStd);
    // Matrix and position exclude each other: a matrix entry already carries position, size and
    // orientation, so size and rotation arrays are added only to position tanks. For example,
    // color and size properties, a texture without a coordinate property and a rotation speed of
    // 0.5 give position, color, constant coordinates, size and constant rotation.
    uint32_t flags = o.eMatrix >= 0 ? PTANK_FLAG_MATRIX : PTANK_FLAG_POSITION;
    if (o.eColor >= 0) flags |= PTANK_FLAG_COLOR;
    if (s.texture) flags |= o.eTex >= 0 ? PTANK_FLAG_TEXCOORDS : PTANK_FLAG_CONST_TEXCOORDS;
    if (o.eSize >= 0 && (flags & PTANK_FLAG_POSITION)) flags |= PTANK_FLAG_SIZE;
    // Cleared first so that a setting from an earlier tank does not survive; it is set again below
    // only for a constant rotation that actually turns.
    p.updateFlags &= ~PARTICLE_TANK_UPDATE_ROTATION;
    if (flags & PTANK_FLAG_POSITION) {
        if (o.eRot >= 0) {
            flags |= PTANK_FLAG_ROTATE2D;
        } else if (s.rotationSpeed > 1e-5f || s.rotationSpeed < -1e-5f) {
            flags |= PTANK_FLAG_CONST_ROTATE2D;
            p.updateFlags |= PARTICLE_TANK_UPDATE_ROTATION;
        }
    }
    // Must be stored before the tank is attached: ParticleTankPropertySetTank reads the property
    // again from the block, and would lose the update flags otherwise.
    ParticleTankPropertyPut(block, p);
    Atomic* tank = callbacks ? ParticleTankCreateWithCallbacks(s.maxParticles, flags,
                                                               p.platformFlags, callbacks)
                             : ParticleTankCreate(s.maxParticles, flags, p.platformFlags);
    if (!tank) return nullptr;
    Frame* frame = FrameCreate();
    if (!frame) {
        ParticleTankDestroy(tank);
        return nullptr;
    }
    // The particles were already transformed by the emitter's frame when emitted, so the tank's
    // own frame must add nothing.
    FrameSetIdentity(frame);
    AtomicSetFrame(tank, frame);
    ParticleTankData* d = ParticleTankGetData(tank);
    d->record.center[0] = d->record.center[1] = 0.0f;
    d->changeFlags |= PTANK_CHANGE_CENTER;
    // Without a color array, one color serves all particles; it goes to the tank record and, if
    // there is one, to the material as well.
    if (!(flags & PTANK_FLAG_COLOR)) {
        d->record.color = RGBA{s.color[0], s.color[1], s.color[2], s.color[3]};
        if (Material* m = TankMaterial(tank)) MaterialSetColor(m, d->record.color);
        d->changeFlags |= PTANK_CHANGE_CONST_COLOR;
    }
    if (flags & PTANK_FLAG_CONST_TEXCOORDS) {
        std::memcpy(d->record.texCoords, s.texCoords, sizeof(s.texCoords));
        d->changeFlags |= PTANK_CHANGE_CONST_TEXCOORDS;
    }
    if (!(flags & PTANK_FLAG_SIZE)) {
        d->record.size[0] = s.width;
        d->record.size[1] = s.height;
        d->changeFlags |= PTANK_CHANGE_CONST_SIZE;
    }
    if (s.texture)
        if (Material* m = TankMaterial(tank)) MaterialSetTexture(m, s.texture);
    // On failure the frame is detached before it is destroyed, so the tank does not refer to it
    // while being destroyed itself.
    if (!ParticleTankPropertySetTank(e, tank)) {
        AtomicSetFrame(tank, nullptr);
        FrameDestroy(frame);
        ParticleTankDestroy(tank);
        return nullptr;
    }
    // The local copy of the property predates the attachment, but its blend and alpha fields are
    // still valid because ParticleTankPropertySetTank does not change them.
    d->record.srcBlend = p.srcBlend;
    d->record.destBlend = p.destBlend;
    d->changeFlags |= PTANK_CHANGE_BLEND;
    d->record.vertexAlpha = p.vertexAlpha;
    return e;
}
