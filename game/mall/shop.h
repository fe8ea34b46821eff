// The business in a unit's slot, and the unit itself. This holds their
// table-line prototypes; sales, rent, reviews and slots build on them.
#pragma once

#include <cstdint>

#include "game/mall/mallobject.h"

class MallUnit;

class Shop : public MallObject {
public:
    // A prototype from a shop table line: columns 1 to 5, eight appeal bytes,
    // the takings per sale, the price, the opening balance and the name.
    // With shareIcon a line without an icon takes the icon of the newest
    // shop of the newest shop category.
    Shop(VornGame* game, Tokenizer* fields, int32_t shareIcon, int32_t nameOnly);

    // The star display up to a level: -1 the shop's own stars, 0 none.
    void ShowContents(int8_t level);

    MallUnit* unit = nullptr;
    int32_t cash = 0;
    uint16_t basePrice = 0;
    // The working copy of the takings per sale that a shopper pays.
    uint16_t salePrice = 0;
    uint8_t stars = 3;
    int16_t monthsThisYear = 0;
    int16_t yearsOpen = 0;
    int16_t rentPerCell = 0;
    int16_t markupPercent = 0;
    int32_t netTotal = 0;
    int32_t takingsTotal = 0;
    int32_t takingsMonth = 0;
    int32_t netMonth = 0;
    int32_t takingsYear = 0;
    int32_t netYear = 0;
    // The level the star display shows.
    uint8_t contentsShown = 0;
};

class MallUnit : public Shop {
public:
    // A unit type from a units.csv line: the shop columns, no icon sharing,
    // the model loaded.
    MallUnit(VornGame* game, Tokenizer* fields, int32_t nameOnly);
    ~MallUnit() override;

    Shop** slots = nullptr;
    uint8_t slotCount = 0;
};

// Registers a record's name as a dynamic text and points its display name at it.
void SetDisplayName(ModelObject* record, const char* text);
