// Placed objects wearing out: breaking once a month in a full mall, the
// damage effect and the fire of a spark left too long.
#include <cstdio>

#include "app/framework/particles.h"
#include "app/framework/random.h"
#include "app/framework/storey.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kSparksFile = "./data/sparks.prt";
constexpr const char* kFliesFile = "./data/flies.prt";
constexpr const char* kFireFile = "./data/fire.prt";
constexpr int32_t kSparkMonthsToFire = 12;

// The effect file of a damage kind: 1 sparks, 2 flies; other kinds never break.
const char* DamageEffectFile(int32_t kind) {
    return kind == 1 ? kSparksFile : kind == 2 ? kFliesFile : nullptr;
}

// The rating value of the object's catalogue prototype, 0 without one.
int32_t PrototypeRating(const VornGame* game, const char* name) {
    if (!game || !name) return 0;
    const ModelObject* type = game->FindObjectType(name);
    if (!type) type = game->FindSpecialType(name);
    const auto* object = dynamic_cast<const MallObject*>(type);
    return object ? object->ratingValue : 0;
}

bool ReadEffectProperties(ParticleEffect* effect, const char* file) {
    std::FILE* f = std::fopen(file, "rb");
    if (!f) return false;
    const bool read = effect->ReadProperties(f);
    std::fclose(f);
    return read;
}

} // namespace

void MallObject::FrameUpdate(int32_t animate) {
    if (!game) return;
    if (animate) Update();
    const uint8_t storey = static_cast<uint8_t>(StoreyFromHeight(GetPosition()->y));
    if (game->newMonth && !effect && GetAgeYears() > 1.0f && DamageEffectFile(cell.damageKind)) {
        const int32_t capacity = game->blocks.population.capacity;
        if (capacity != 0) {
            const int32_t draw = GameRandom() % capacity + game->blocks.population.shoppersInMall;
            if (static_cast<float>(capacity) * 1.1f < static_cast<float>(draw) && clump)
                StartDamage(storey);
        }
    }
    if (effect) {
        effect->Update(game->timeScale * game->frameTime);
        if (cell.damageKind == 1 && !onFire && game->newMonth && ++sparkMonths > kSparkMonthsToFire)
            StartFire(storey);
    }
    if (game->newMonth) visitsMonth = 0;
    if (game->newYear) visitsYear = 0;
}

void MallObject::StartDamage(uint8_t storey) {
    if ((IsShaft() && storey != 0) || effect || !game) return;
    const char* file = DamageEffectFile(cell.damageKind);
    // The rating goes only with an effect to show it: a kind that never
    // breaks, or a missing storey, leaves the object working.
    if (!file || !game->map || !game->map->FindFloor(storey)) return;
    game->blocks.rating.objectsRating -= PrototypeRating(game, name);
    auto* made = new ParticleEffect;
    made->ClearFollow();
    made->Load(file);
    Vector3 at = *GetPosition();
    if (Atomic* last = clump ? GetLastAtomic() : nullptr)
        at = FrameGetWorldMatrix(AtomicGetFrame(last))->position;
    at.y += 0.33f;
    made->SetPosition(&at);
    effect = made;
}

void MallObject::StartFire(uint8_t storey) {
    if (!effect) StartDamage(storey);
    if (!effect) return;
    onFire = 1;
    ReadEffectProperties(effect, kFireFile);
    sparkMonths = 0;
}

void MallObject::Repair() {
    // Only a broken object has its rating to give back.
    if (!effect) return;
    if (game) game->blocks.rating.objectsRating += PrototypeRating(game, name);
    sparkMonths = 0;
    onFire = 0;
    delete effect;
    effect = nullptr;
    if (game) {
        creationMonth = game->month;
        creationYear = game->year;
    }
}

void MallObject::ExtinguishFire(uint8_t) {
    if (!onFire) return;
    onFire = 0;
    if (effect) ReadEffectProperties(effect, kSparksFile);
}

void MallObject::RenderEffect() {
    if (effect) effect->Render();
}
