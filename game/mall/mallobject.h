// A piece standing on one or more blocks of a storey: entrances, shafts,
// stairs, special rooms, land, debris and damage pieces, and the base of shops
// and units. This holds the table-line prototype; placement, footprints,
// damage and doors build on it.
#pragma once

#include <cstdint>

#include "game/mall/mallblock.h"

struct Animation;
class ParticleEffect;

class MallObject : public MallBlock {
public:
    // A prototype from columns 1 to 5 of a table line; the table reader reads
    // the rest.
    MallObject(VornGame* game, Tokenizer* fields, int32_t nameOnly);
    // A piece from its model file (the lift car).
    MallObject(VornGame* game, const char* file, const char* texturePath, World* world,
               Vector3* position, int32_t skipAnm);
    // The placed copy of a prototype: the model is loaded anew.
    explicit MallObject(const MallObject* prototype);
    ~MallObject() override;

    uint8_t triggerCount = 0;
    void** triggers = nullptr;
    ParticleEffect* effect = nullptr;
    void* liftCar = nullptr;
    Animation* openAnimation = nullptr;
    Animation* closeAnimation = nullptr;
    int32_t defaultCells = 1;
    int32_t sparkMonths = 0;
    ModelObject* extraModel = nullptr;
    uint16_t visitsTotal = 0;
    uint16_t visitsMonth = 0;
    uint16_t visitsYear = 0;
    uint8_t* appeal = nullptr; // 8 entries, owned
    BlockCell* cells = nullptr;
    BlockCell* upperCells = nullptr;
    float originOffset[3] = {};
    uint16_t price = 0;
    uint16_t ratingValue = 0;
    int32_t onFire = 0;
    int32_t doorBlock = -1;
    int32_t exitBlock = -1;
    int32_t noFootprint = 0;

private:
    void ApplyKindRules();
};

// Whether a model file names an atrium: a special room whose file name
// (after the last '/') holds "atrium".
bool IsAtriumFile(const char* file);
