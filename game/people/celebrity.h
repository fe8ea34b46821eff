// A famous visitor: a shopper that likes every shop, never eats at amenities
// or fetches cash, carries no bags, buys more before it leaves and trails a
// cloud of stars.
#pragma once

#include <cstdint>

#include "game/people/shopper.h"

class ParticleEffect;

class Celebrity : public Shopper, public CelebrityService {
public:
    static constexpr const char* kTable = "./data/models/people/celeb.csv";
    static constexpr const char* kStarsFile = "./data/stars.prt";
    static constexpr int32_t kArrivedText = 185;

    // As a shopper (its fields read from the line), then the celebrity's own
    // model; the star effect only with fullSetUp.
    Celebrity(int32_t type, VornGame* game, Tokenizer* line, int32_t randomise, int32_t fullSetUp,
              int32_t shareAnimations, uint8_t variant, const char* texturePath, World* world,
              Vector3* position);
    ~Celebrity() override;

    // The shopper's step; the stars follow while it is in the world.
    void Update() override;
    void Init() override {}
    // Deletes the star effect.
    void Destroy() override;
    void RenderStarEffect() override;

    // 50..74 for any shop.
    uint8_t GetShopAppeal(const Shop* shop) override;
    // Wandering until (type + 2) x 5 purchases, then leaving.
    uint8_t StateAfterPurchase() override;
    uint8_t PickRandomGoal() override;
    uint8_t ChooseNeedState() override;
    // Its visits are not counted; its spending only in the spending totals
    // (its type is a row of its own table, not a shopper type), and no bag.
    void RecordVisit() override {}
    int32_t RecordSpending(uint16_t amount, int32_t band) override;

    ParticleEffect* starEffect = nullptr; // owned

protected:
    // A clone takes the first prototype of its type, whatever its variant.
    void SetUpModel(int32_t type, const char* modelFile, int16_t variant, int32_t clone,
                    int32_t shareAnimations) override;
    ObjectList* Prototypes() const override;
};

// Reads celeb.csv into the game's celebrity catalogue: one prototype per row
// and variant. Replaces an existing catalogue.
void LoadCelebrityTypes(VornGame* game, const char* path = Celebrity::kTable);
// A celebrity of the type made from its table line and announced with the
// cheer. Null when the type has no row or prototype, or a celebrity is
// already in the mall.
Celebrity* MakeCelebrityFromTable(VornGame* game, int32_t type);
