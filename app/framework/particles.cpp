/*
 * Builds a particle emitter from engine parts, fills its property blocks from defaults or a text
 * definition, then draws and steps it. Load calls Create, which makes the classes, atomic, emitter
 * and texture and writes the defaults; ReadProperties then overwrites these with the file's
 * values. The property pointers lead into the emitter's own memory, so Destroy clears them
 * together with it. Render sets `started`, and Advance does nothing until then. The blend indices
 * are kept outside the blocks and reach the particle tank during Render.
 */
#include "app/framework/particles.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/framework/modelobject.h"
#include "app/framework/strings.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "platform/files/files.h"

namespace {

constexpr uint32_t kEmitterClassFlags = 0x33;
constexpr uint32_t kParticleClassFlags = 0x65;
constexpr int32_t kTankSize = 100;

// Adds the offset from the class's table to the emitter's address. A negative offset gives null,
// which is why users of a block test it first.
uint8_t* PropertyBlock(ParticleEmitter* emitter, ParticleEmitterClass* c, uint32_t id) {
    const int32_t offset = ParticlePropertyTableGetOffset(c->table, id);
    return offset < 0 ? nullptr : reinterpret_cast<uint8_t*>(emitter) + offset;
}

// The numbers of a value line: every other blank-separated word (the words
// between are separators). Returns how many were found, at most `max`.
int Numbers(const char* line, double* out, int max) {
    // Stops at the first wanted word that does not begin with a finite number and keeps those
    // before it. Blanks around separators matter: "1 , 2 , 3" gives 1, 2 and 3, but "1, 2, 3"
    // gives 1 and 3, because "2," falls in a separator's place.
    int found = 0;
    bool number = true;
    const char* p = line;
    while (*p && found < max) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        const char* end = p;
        while (*end && !std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (number) {
            char word[64];
            const size_t n = std::min<size_t>(size_t(end - p), sizeof word - 1);
            std::memcpy(word, p, n);
            word[n] = '\0';
            char* stop = nullptr;
            const double v = std::strtod(word, &stop);
            if (stop == word || !std::isfinite(v)) break;
            out[found++] = v;
        }
        number = !number;
        p = end;
    }
    return found;
}

// Clamps before narrowing, since converting a double beyond float's range is undefined in C++:
// 1e40 becomes 3.0e38.
float Real(double v) {
    const double limit = 3.0e38;
    return static_cast<float>(v > limit ? limit : v < -limit ? -limit : v);
}
// Clamps for the same reason, then drops the fraction: -2.9 gives -2 and 1e12 gives INT32_MAX.
int32_t Int32(double v) {
    if (v >= double(INT32_MAX)) return INT32_MAX;
    if (v <= double(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(v);
}
// The low byte of a 16-bit integer.
uint8_t LowByte(double v) { return static_cast<uint8_t>(static_cast<uint16_t>(Int32(v))); }

} // namespace

const uint32_t ParticleSystem::kBlendTable[kBlendCount] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Cuts at the comma before trimming, so " smoke.png , x" gives "smoke.png" and returns 9. A name
// that does not fit with its terminator is refused, not shortened: `out` is left empty and 0 is
// returned.
int32_t ParticleNameFromLine(const char* line, char* out, int32_t outSize) {
    if (!out || outSize <= 0) return 0;
    out[0] = '\0';
    if (!line) return 0;
    const char* end = std::strchr(line, ',');
    if (!end) end = line + std::strlen(line);
    while (line < end && std::isspace(static_cast<unsigned char>(*line))) ++line;
    while (end > line && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    const int32_t n = static_cast<int32_t>(end - line);
    if (n >= outSize) return 0;
    std::memcpy(out, line, size_t(n));
    out[n] = '\0';
    return n;
}

ParticleSystem::~ParticleSystem() { Destroy(); }

// Gives a zeroed struct when there is no block, and SetStandard then drops the write, so callers
// may read, change and write back without a test.
ParticleStandardProperty ParticleSystem::Standard() const {
    ParticleStandardProperty s{};
    if (standardProperties) std::memcpy(&s, standardProperties, sizeof s);
    return s;
}

// Replaces the entire block: start from Standard() and change fields there, or the other values,
// the texture included, are lost.
void ParticleSystem::SetStandard(const ParticleStandardProperty& s) {
    if (standardProperties) std::memcpy(standardProperties, &s, sizeof s);
}

// Destroys what an earlier call built, so it can be repeated on a live object. If a class, the
// atomic or the emitter fails, the partial work is undone and null returned, as for an unreadable
// texture; `emitter` tells the two cases apart.
Texture* ParticleSystem::Create(const char* textureName, const char* maskName) {
    Destroy();
    emitterClass = ParticleEmitterClassCreateStandard(kEmitterClassFlags);
    particleClass = ParticleClassCreateStandard(kParticleClassFlags);
    if (!emitterClass || !particleClass) {
        Destroy();
        return nullptr;
    }
    particleAtomic = ParticleAtomicCreate(emitterClass);
    emitter = particleAtomic ? ParticleAtomicGetEmitters(particleAtomic) : nullptr;
    if (!emitter) {
        Destroy();
        return nullptr;
    }
    ParticleEmitterSetParticleClass(emitter, particleClass, kParticlesPerBatch);
    standardProperties = PropertyBlock(emitter, emitterClass, EMITTER_PROP_STANDARD);
    colourProperties = reinterpret_cast<ParticleColorProperty*>(
        PropertyBlock(emitter, emitterClass, EMITTER_PROP_COLOR));
    sizeProperties = reinterpret_cast<ParticleSizeProperty*>(
        PropertyBlock(emitter, emitterClass, EMITTER_PROP_SIZE));
    tankProperties = PropertyBlock(emitter, emitterClass, EMITTER_PROP_TANK);
    // Must run before the texture is stored below, because the defaults set the block's texture to
    // null.
    SetDefaultProperties(0);
    if (Frame* frame = FrameCreate()) {
        FrameSetIdentity(frame);
        AtomicSetFrame(particleAtomic, frame);
    }
    ImageSetPath("");
    texture = textureName ? TextureRead(textureName, maskName ? maskName : "") : nullptr;
    // A texture just read into the current dictionary carries the dictionary's
    // reference only: take one of our own, released by Destroy.
    if (texture && texture->dictionary && texture->refCount == 1) ++texture->refCount;
    ParticleStandardProperty s = Standard();
    s.texture = texture;
    SetStandard(s);
    srcBlendIndex = kDefaultSrcBlend;
    dstBlendIndex = kDefaultDstBlend;
    return texture;
}

// A nonzero `skip` makes this a no-op. The block loses its texture here while `texture` keeps its
// reference, so after a later call the texture must be stored in the block again.
void ParticleSystem::SetDefaultProperties(int32_t skip) {
    if (skip || !standardProperties) return;
    ParticleStandardProperty s = Standard();
    s.maxParticles = kTankSize;
    s.force = {0, 0, 0};
    s.position = {0, 0, 0};
    s.box = {1, 0, 1};
    s.gap = 0.1f;
    s.gapBias = 0;
    s.count = 10;
    s.countBias = 0;
    s.speed = 2.0f;
    s.speedBias = 0.1f;
    s.life = 1.5f;
    s.lifeBias = 0.1f;
    s.direction = {0, 1, 0};
    s.directionBias = {0.15f, 0, 0.15f};
    s.width = s.height = 0;
    s.color[0] = s.color[1] = s.color[2] = s.color[3] = 255;
    s.texCoords[0] = s.texCoords[1] = 0;
    s.texCoords[2] = s.texCoords[3] = 1;
    s.texture = nullptr;
    SetStandard(s);
    if (colourProperties) {
        for (int i = 0; i < 4; ++i) colourProperties->start[i] = colourProperties->end[i] = 255;
    }
    if (sizeProperties) {
        sizeProperties->start[0] = sizeProperties->start[1] = 0.3f;
        sizeProperties->end[0] = sizeProperties->end[1] = 0.3f;
        sizeProperties->startBias[0] = sizeProperties->startBias[1] = 0;
        sizeProperties->endBias[0] = sizeProperties->endBias[1] = 0;
    }
}

// One index out of range replaces both with the defaults, codes 5 and 2, so a chosen source is
// never paired with a default destination.
void ParticleSystem::ApplyBlendModes(int32_t skip) {
    if (skip || !tankProperties) return;
    const ParticleTankProperty p = ParticleTankPropertyGet(tankProperties);
    ParticleTankData* tank = p.tank ? ParticleTankGetData(p.tank) : nullptr;
    if (!tank) return;
    const bool valid = srcBlendIndex >= 0 && srcBlendIndex < kBlendCount && dstBlendIndex >= 0 &&
                       dstBlendIndex < kBlendCount;
    tank->record.srcBlend = kBlendTable[valid ? srcBlendIndex : kDefaultSrcBlend];
    tank->record.destBlend = kBlendTable[valid ? dstBlendIndex : kDefaultDstBlend];
    tank->record.vertexAlpha = 1;
    tank->changeFlags |= PTANK_CHANGE_BLEND;
}

void ParticleSystem::SetPosition(const Vector3* position) {
    if (!position || !standardProperties) return;
    ParticleStandardProperty s = Standard();
    s.position = *position;
    SetStandard(s);
}

void ParticleSystem::Render() {
    if (!particleAtomic) return;
    RenderStateSet(RENDERSTATE_CULL_MODE, CULL_NONE);
    RenderStateSet(RENDERSTATE_SRC_BLEND, BLEND_ONE);
    RenderStateSet(RENDERSTATE_DEST_BLEND, BLEND_ONE);
    // Repeated at each draw, so a change to the blend indices takes effect at the next Render.
    if (tankProperties && ParticleTankPropertyGet(tankProperties).tank) ApplyBlendModes(0);
    // Depth is tested but not written: nearer solid things hide the particles, while the particles
    // do not hide one another or what is drawn later.
    RenderStateSet(RENDERSTATE_Z_TEST_ENABLE, 1);
    RenderStateSet(RENDERSTATE_Z_WRITE_ENABLE, 0);
    if (particleAtomic->renderCallback) particleAtomic->renderCallback(particleAtomic);
    started = 1;
}

void ParticleSystem::Advance(float dt) {
    if (!started || !particleAtomic) return;
    ParticleUpdateParams params{dt};
    ParticleAtomicUpdate(particleAtomic, &params);
}

void ParticleSystem::Destroy() {
    if (particleAtomic) {
        // The frame is detached before it is destroyed, so the atomic does not keep a pointer to a
        // dead frame.
        Frame* frame = AtomicGetFrame(particleAtomic);
        AtomicSetFrame(particleAtomic, nullptr);
        if (frame) FrameDestroy(frame);
        AtomicDestroy(particleAtomic);
        particleAtomic = nullptr;
    }
    emitter = nullptr;
    standardProperties = tankProperties = nullptr;
    colourProperties = nullptr;
    sizeProperties = nullptr;
    // The classes go after the atomic, whose emitter was built from them.
    if (emitterClass) ParticleEmitterClassDestroy(emitterClass);
    if (particleClass) ParticleClassDestroy(particleClass);
    emitterClass = nullptr;
    particleClass = nullptr;
    // Our reference of the texture (the dictionary may hold it still).
    if (texture) TextureDestroy(texture);
    texture = nullptr;
    started = 0;
}

// Within a destructor the virtual call reaches this class's own empty hook, so the explicit
// Destroy does the release. The base destructor calls Destroy once more and finds only null
// pointers.
ParticleEffect::~ParticleEffect() {
    DestroyHook();
    ParticleSystem::Destroy();
}

void ParticleEffect::ClearFollow() {
    followed = nullptr;
    followOffset = {0, 0, 0};
}

// A null offset keeps the current one, and a null model ends the following. The model is not owned
// but Update reads it, so call ClearFollow before the model is deleted.
void ParticleEffect::Follow(ModelObject* model, const Vector3* offset) {
    followed = model;
    if (offset) followOffset = *offset;
}

void ParticleEffect::Update(float dt) {
    // Written this way, the test turns away NaN as well as zero and negative steps.
    if (!(dt > 0)) return;
    if (followed && followed->clump) {
        const Vector3* at = followed->GetPosition();
        const Vector3 p{at->x + followOffset.x, at->y + followOffset.y, at->z + followOffset.z};
        SetPosition(&p);
    }
    Advance(dt);
}

// Each way out has called Create exactly once, so a false result still leaves an effect with
// default values to draw.
bool ParticleEffect::Load(const char* path) {
    loadMessage = nullptr;
    if (!path) {
        Create(kDefaultTexture, kDefaultTexture);
        return false;
    }
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) {
        loadMessage = "the particle file cannot be opened";
        Create(kDefaultTexture, kDefaultTexture);
        return false;
    }
    char lines[4][kHeadLineLength + 1] = {};
    for (auto& line : lines) {
        if (!ReadBoundedLine(file, line, kHeadLineLength)) break;
    }
    char textureName[kHeadLineLength + 1], maskName[kHeadLineLength + 1];
    ParticleNameFromLine(lines[1], textureName, sizeof textureName);
    ParticleNameFromLine(lines[3], maskName, sizeof maskName);
    // A dot is taken as the sign of a file name, so an empty or missing line leads to the
    // fallback.
    if (!std::strchr(textureName, '.') || !std::strchr(maskName, '.')) {
        std::fclose(file);
        loadMessage = "the particle file names no texture or mask file";
        Create(kDefaultTexture, kDefaultTexture);
        return false;
    }
    // Create resets the properties and blend indices, so it must come before ReadProperties. The
    // rewind is needed because that method counts its lines from the start of the file.
    Create(textureName, maskName);
    std::rewind(file);
    const bool read = ReadProperties(file);
    std::fclose(file);
    return read;
}

bool ParticleEffect::ReadProperties(std::FILE* file) {
    if (!file) return false;
    char line[kValueLineLength + 1];
    for (int i = 0; i < 5; ++i) {
        if (!ReadBoundedLine(file, line, i < 4 ? kHeadLineLength : kValueLineLength)) return false;
    }
    // Works on a copy holding Create's defaults and texture, so values the file leaves out
    // survive. The colour, size and blend rows are written straight to their places and do not
    // wait for SetStandard.
    ParticleStandardProperty s = Standard();
    for (int row = 1; row <= kValueLines; ++row) {
        if (row > 1 && !ReadBoundedLine(file, line, kValueLineLength)) break; // the label
        if (!ReadBoundedLine(file, line, kValueLineLength)) {
            SetStandard(s);
            return false;
        }
        double v[4] = {};
        const int n = Numbers(line, v, 4);
        auto real = [&](int i, float* out) {
            if (i < n) *out = Real(v[i]);
        };
        switch (row) {
        case 1:
            real(0, &s.force.x), real(1, &s.force.y), real(2, &s.force.z);
            break;
        case 2:
            real(0, &s.box.x), real(1, &s.box.y), real(2, &s.box.z);
            break;
        case 3:
            real(0, &s.width), real(1, &s.height);
            break;
        case 4:
            if (n > 0) s.count = Int32(v[0]);
            if (n > 1) s.countBias = Int32(v[1]);
            real(2, &s.gap), real(3, &s.gapBias);
            break;
        case 5:
            real(0, &s.life), real(1, &s.lifeBias);
            break;
        case 6:
            real(0, &s.speed), real(1, &s.speedBias);
            break;
        case 7:
            real(0, &s.direction.x), real(1, &s.direction.y), real(2, &s.direction.z);
            break;
        case 8:
            real(0, &s.directionBias.x), real(1, &s.directionBias.y), real(2, &s.directionBias.z);
            break;
        case 9:
            // Keeps the low byte and does not clamp: 300 gives 44 and -1 gives 255. Numbers
            // returns at most 4, so the index stays inside the array.
            for (int i = 0; i < n; ++i) s.color[i] = LowByte(v[i]);
            break;
        case 10:
            for (int i = 0; i < 4; ++i) real(i, &s.texCoords[i]);
            break;
        case 11:
        case 12:
            if (colourProperties) {
                float* colour = row == 11 ? colourProperties->start : colourProperties->end;
                for (int i = 0; i < n; ++i) colour[i] = LowByte(v[i]);
            }
            break;
        case 13:
        case 14:
            if (sizeProperties) {
                float* size = row == 13 ? sizeProperties->start : sizeProperties->end;
                float* bias = row == 13 ? sizeProperties->startBias : sizeProperties->endBias;
                real(0, &size[0]), real(1, &size[1]), real(2, &bias[0]), real(3, &bias[1]);
            }
            break;
        case 15: {
            // Indices outside the table keep the defaults.
            const int32_t src = n > 0 ? Int32(v[0]) : -1, dst = n > 1 ? Int32(v[1]) : -1;
            // A missing number became -1 above and takes the default. Each index is judged alone
            // here: "7 , 20" gives source 7 and destination 1.
            srcBlendIndex = src >= 0 && src < kBlendCount ? src : kDefaultSrcBlend;
            dstBlendIndex = dst >= 0 && dst < kBlendCount ? dst : kDefaultDstBlend;
            break;
        }
        default:
            break;
        }
    }
    SetStandard(s);
    return true;
}
