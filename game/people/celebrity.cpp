/*
 * Makes celebrities from rows of a table and runs them as shoppers with a few choices of their
 * own. Prototypes go into the game's catalogue first; a live celebrity is then made from its row,
 * and only if the catalogue holds its type and no other celebrity is about. The choosing methods
 * return the next state and leave what it aims at in targetShop and targetObject, so state and
 * targets have to be changed together.
 */
#include "game/people/celebrity.h"

#include <string>

#include "app/framework/particles.h"
#include "app/framework/random.h"
#include "app/framework/tokenizer.h"
#include "app/services/sound.h"
#include "engine/world/baclump.h"
#include "game/mall/blocks.h"
#include "game/mall/mallblock.h"
#include "game/mall/shop.h"
#include "game/mall/tables.h"
#include "game/mall/vorngame.h"
#include "game/people/worldscene.h"

namespace {

constexpr size_t kFieldSize = 256;

ObjectList* CelebrityList(const VornGame* game) {
    return game && game->worldScene ? game->worldScene->People(WorldSceneService::kCelebrities)
                                    : nullptr;
}

bool HasPrototype(const VornGame* game, int32_t type) {
    for (ListedObject* o = game && game->celebrityTypes ? game->celebrityTypes->head : nullptr; o;
         o = o->next) {
        auto* c = dynamic_cast<Celebrity*>(o);
        if (c && c->shopperType == type) return true;
    }
    return false;
}

} // namespace

Celebrity::Celebrity(int32_t type, VornGame* game_, Tokenizer* line, int32_t randomise,
                     int32_t fullSetUp, int32_t shareAnimations, uint8_t variant,
                     const char* texturePath, World* world_, Vector3* position_)
    : Shopper(type, game_, line, randomise, fullSetUp, shareAnimations, variant, texturePath,
              world_, position_, 1) {
    char modelFile[kFieldSize] = {};
    // The cursor goes back to the start because the shopper's constructor was given the same line;
    // the model's name is the first comma-separated field.
    if (line) {
        line->cursor = line->text;
        line->NextToken(modelFile, sizeof modelFile, ',');
    }
    // Virtual calls made while the base constructor runs do not reach this class, so the
    // celebrity's own model set-up is called here.
    SetUpModel(type, modelFile, variant, fullSetUp, shareAnimations);
    shadowAtomic = FindAtomicByName("shadow");
    SetShadowMode(game && game->settings && game->settings->shadows ? 4 : 0);
    if (fullSetUp) {
        starEffect = new ParticleEffect;
        starEffect->Load(kStarsFile);
        const Vector3 none{};
        starEffect->Follow(this, &none);
    }
}

Celebrity::~Celebrity() { Celebrity::Destroy(); }

void Celebrity::Destroy() {
    delete starEffect;
    starEffect = nullptr;
}

ObjectList* Celebrity::Prototypes() const { return game ? game->celebrityTypes : nullptr; }

// The base runs first, since the bag atomics can be looked up only once there is a clump; without
// one the loop does nothing.
void Celebrity::SetUpModel(int32_t type, const char* modelFile, int16_t variant, int32_t clone,
                           int32_t shareAnimations) {
    // The catalogue holds a type's variants in order, the first being variant 1.
    Shopper::SetUpModel(type, modelFile, clone || shareAnimations ? 1 : variant, clone,
                        shareAnimations);
    // It carries no bags, whatever the model shows.
    for (const char* bag : {"bagr", "bagl"})
        if (Atomic* a = clump ? FindAtomicByName(bag) : nullptr) ClearAtomicFlags(4, a);
}

void Celebrity::Update() {
    Shopper::Update();
    if (starEffect && inWorld && game) starEffect->Update(game->timeScale * game->frameTime);
}

void Celebrity::RenderStarEffect() {
    if (starEffect && inWorld) starEffect->Render();
}

uint8_t Celebrity::GetShopAppeal(const Shop*) {
    return static_cast<uint8_t>(GameRandom() % 25 + 50);
}

// Type 0 wanders on with 9 purchases and leaves with 10, as (0 + 2) * 5 = 10; type 3 leaves with
// 25.
uint8_t Celebrity::StateAfterPurchase() {
    return purchases < (shopperType + 2) * 5 ? kWandering : kLeaving;
}

// The draw is 1..100: up to 10 tries for a shop, 11 to 85 looks around, the rest wanders. The
// first two also need Moved(). Finding no shop, or lastShop again, ends in wandering without a
// second draw.
uint8_t Celebrity::PickRandomGoal() {
    const int32_t r = GameRandom() % 100 + 1;
    if (r <= 10) {
        if (Moved()) {
            Shop* shop = FindShop(0, 0, kGoalCounter);
            if (shop && shop != lastShop) {
                targetShop = shop;
                targetObject = nullptr;
                return kGoingToShop;
            }
        }
        return kWandering;
    }
    if (r <= 85) return Moved() ? kLookingAround : kWandering;
    return kWandering;
}

// Low happiness outranks everything. After that the need furthest past its limit wins, d holding
// the largest excess so far: hunger 10 over beats boredom 5 over, but cash 12 short of cashMinimum
// beats both and it leaves. On a tie the earlier need stands.
uint8_t Celebrity::ChooseNeedState() {
    uint8_t s = current;
    if (static_cast<int16_t>(leaveThreshold - happiness) > 0) return kLeaving;
    int16_t d = 0;
    if (const auto e1 = static_cast<int16_t>(hunger - hungerLimit); e1 > 0) {
        d = e1;
        targetShop = FindShop(2400, 199, kGoalRangeNear);
        s = kGoingToShop;
    }
    if (const auto e2 = static_cast<int16_t>(boredom - boredomLimit); e2 > d) {
        d = e2;
        s = kLookingAround;
    }
    if (static_cast<int16_t>(cashMinimum - cash) > d) s = kLeaving;
    // A shop found for hunger is dropped here when boredom or cash has won after it.
    if (s != kGoingToObject) targetObject = nullptr;
    if (s != kGoingToShop) targetShop = nullptr;
    return s;
}

int32_t Celebrity::RecordSpending(uint16_t amount, int32_t band) {
    if (game) {
        PeopleTally& t = game->blocks.population.spending;
        t.total += amount;
        AddToCounter(t.totalMonth, amount, true);
        AddToCounter(t.totalYear, amount, true);
    }
    return band;
}

// The table and the arrival

void LoadCelebrityTypes(VornGame* game, const char* path) {
    if (!game) return;
    LoadVisitorTable(game, path, game->celebrityTypes,
                     [](int32_t type, VornGame* g, Tokenizer* line, uint8_t variant) -> Shopper* {
                         return new Celebrity(type, g, line, 0, 0, 0, variant, nullptr, nullptr,
                                              nullptr);
                     });
}

Celebrity* MakeCelebrityFromTable(VornGame* game, int32_t type) {
    ObjectList* list = CelebrityList(game);
    if (!list || list->head || !HasPrototype(game, type)) return nullptr;
    std::string row;
    int32_t index = 0;
    ReadTable(Celebrity::kTable, [&](const char* line) {
        if (index++ == type) row = line;
    });
    if (row.empty()) return nullptr;
    // The celebrity's constructor reads this text again from its start, so row has to outlive the
    // call.
    Tokenizer fields(row.c_str());
    auto* c = new Celebrity(type, game, &fields, 1, 1, 1, 0, nullptr, nullptr, nullptr);
    game->PostText(Celebrity::kArrivedText, game->sounds ? game->sounds->cheer : nullptr);
    return c;
}
