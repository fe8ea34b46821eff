// Particle effects: one standard emitter on a particle atomic with its
// particle class, texture and blend modes (ParticleSystem), loaded from a
// ".prt" definition and optionally following a model (ParticleEffect). The
// owner draws an effect in the render pass and advances it in the update
// pass; an effect that was never drawn never emits.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/plugin/prtstd/standard.h"
#include "engine/src/plcore/vector.h"

class ModelObject;
struct Atomic;
struct ParticleClass;
struct ParticleEmitter;
struct ParticleEmitterClass;
struct Texture;

class ParticleSystem {
public:
    static constexpr int32_t kBlendCount = 11;
    static constexpr int32_t kDefaultSrcBlend = 4;
    static constexpr int32_t kDefaultDstBlend = 1;
    static constexpr int32_t kParticlesPerBatch = 140;
    // Engine blend code of each index (index + 1).
    static const uint32_t kBlendTable[kBlendCount];

    ParticleSystem() = default;
    virtual ~ParticleSystem();
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    virtual void Render();
    // Classes, atomic, emitter, defaults, frame and texture; returns the
    // texture (null when it cannot be read: the effect then emits untextured).
    virtual Texture* Create(const char* texture, const char* mask);
    virtual void DestroyHook() { Destroy(); }

    void SetDefaultProperties(int32_t skip);
    void ApplyBlendModes(int32_t skip);
    void SetPosition(const Vector3* position);
    void Advance(float dt);
    void Destroy();

    // The standard property lies at any 4-byte offset: read and written whole.
    ParticleStandardProperty Standard() const;
    void SetStandard(const ParticleStandardProperty& property);

    ParticleEmitterClass* emitterClass = nullptr;
    ParticleClass* particleClass = nullptr;
    ParticleEmitter* emitter = nullptr;
    void* tankProperties = nullptr;
    Texture* texture = nullptr;
    int32_t started = 0;
    int32_t srcBlendIndex = kDefaultSrcBlend;
    int32_t dstBlendIndex = kDefaultDstBlend;
    void* standardProperties = nullptr;
    ParticleColorProperty* colourProperties = nullptr;
    ParticleSizeProperty* sizeProperties = nullptr;
    Atomic* particleAtomic = nullptr;
};

class ParticleEffect : public ParticleSystem {
public:
    static constexpr const char* kDefaultTexture = "./data/images/particle.png";
    static constexpr int kHeadLineLength = 511;
    static constexpr int kValueLineLength = 2047;
    static constexpr int kValueLines = 15;

    ParticleEffect() { ClearFollow(); }
    ~ParticleEffect() override;

    void DestroyHook() override {}
    // Moves with the followed model, then advances; dt <= 0 does nothing.
    virtual void Update(float dt);
    // Null: a white fountain with the default texture. A missing file, or a
    // texture or mask line without a file name, gives the same and leaves
    // the reason in `loadMessage`. True when the file's values were read.
    virtual bool Load(const char* path);
    virtual void ClearFollow();
    void Follow(ModelObject* model, const Vector3* offset);

    // Reads the 15 value lines of a ".prt" file open at its start (the
    // first five lines are skipped). False when the file ends early; the
    // values read so far are kept.
    bool ReadProperties(std::FILE* file);

    ModelObject* followed = nullptr;
    Vector3 followOffset{};
    // Why the last Load fell back to the defaults; null when it did not.
    const char* loadMessage = nullptr;
};

// The file name of a ".prt" texture or mask line: cut at the first ',' and
// trimmed. Returns the length written (0 for none) into out[outSize].
int32_t ParticleNameFromLine(const char* line, char* out, int32_t outSize);
