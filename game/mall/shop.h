// The business in a unit's slot, and the unit itself: prototypes from the
// shop and unit tables, placed copies in slots, sales, rent and the monthly
// review, and the slot layout of the four unit types.
#pragma once

#include <cstdint>
#include <string>

#include "game/mall/blocks.h"
#include "game/mall/mallobject.h"

class MallUnit;
struct Atomic;
class SoundSample;

// A category's income and sales: all time, this month, this year.
using CategoryTotals = ShopCategoryStats;

// The category of a shop type id: bands of 200 from 2000 (0..7), 8 from 3600
// on, -1 below 2000.
int32_t ShopCategoryOf(uint32_t typeId);
// The band a sale returns to the buyer (its shopping bag).
int32_t SaleBandOf(uint32_t typeId);
class Shop : public MallObject {
public:
    // Review thresholds.
    static constexpr int32_t kLeaveLevel = 50000;
    static constexpr int32_t kLeavingFee = 5000;
    static constexpr int32_t kStarDownLevel = 250;

    // A prototype from a shop table line: columns 1 to 5, eight appeal bytes,
    // the base price, the cost, the starting cash and the name. With
    // shareIcon a line without an icon takes the icon of the newest shop of
    // the newest shop category.
    Shop(VornGame* game, Tokenizer* fields, int32_t shareIcon, int32_t nameOnly);
    // The placed copy of a prototype: a model of its own without the "floor"
    // and "wall" atomics (the unit shows those).
    explicit Shop(const Shop* prototype);
    ~Shop() override;

    // Settles the month: rent, best shop, stars, closing or leaving. May
    // delete this shop.
    virtual void MonthlyReview();

    // Books a purchase: the base price to the shop, the rest to the mall.
    // Returns the sale band.
    int32_t RecordSale(uint16_t pricePaid);
    void ResetAccounts();
    // Shows the star rating on the shop: the "contents" atomics whose level
    // is at most `rating` (0 none, -1 all).
    void ShowStars(uint8_t rating);
    // The variant of a shop type: by footprint (digit -1) or by the first
    // digit run of the model name. Null when no prototype matches.
    static Shop* FindVariant(const Shop* shop, int8_t width, int8_t depth, int8_t digit);
    // The block of the first floor cell.
    int32_t OriginBlockIndex() const;
    // The offset of a piece's far corner from its anchor on the storey in view.
    int32_t FarCornerOffset(const MallObject* piece) const;
    // The world-side walls of the cell standing on the block, -1 off the
    // footprint.
    int32_t SideMaskAt(const MallBlock* block) const;
    uint16_t Cost() const { return MallObject::price; }
    // Replaces the shown name with a copy of its own.
    void SetOwnName(const std::u16string& name);

    MallUnit* unit = nullptr;
    int32_t cash = 0;
    uint16_t basePrice = 0;
    // What a shopper pays: the base price raised by the markup.
    uint16_t price = 0;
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

private:
    // Shoppers, celebrities and criminals heading here let go of the shop.
    void ReleaseVisitors();
    // Removes this shop from its unit's slot; the caller returns at once.
    void LeaveUnit();
    void Announce(uint32_t textId, SoundSample* sample, int32_t withName);

    // A placed copy's own display name.
    std::u16string ownName;
};

class MallUnit : public Shop {
public:
    // A unit type from a units.csv line.
    MallUnit(VornGame* game, Tokenizer* fields, int32_t nameOnly);
    // A placed unit at a block and position of the storey in view.
    MallUnit(const MallUnit* prototype, int32_t blockIndex, const Vector3* position,
             int32_t ignored);
    ~MallUnit() override;

    // The number of shop slots of the unit's footprint (at least one).
    int32_t SlotCapacity() const;
    // 1 when the unit can take another shop, writing where that shop would
    // stand (when known) to outPosition; 0 when every slot is taken.
    int32_t NextSlotPosition(Vector3* outPosition);
    // Puts a copy of the piece's fitting variant into the first free slot;
    // null when nothing was placed (and nothing charged).
    Shop* AddShop(Shop* piece, int32_t exact);
    // Removes one shop or, with a null shop, all. Returns 1 when the unit had
    // no slots.
    int32_t RemoveShops(int32_t releaseSlots, Shop* shop);
    // The anchor block of a shop in the unit, moved by a slot offset (blocks).
    int32_t SlotBlockIndex(int32_t unitBlock, const MallObject* shop,
                           const Vector3* slotOffset) const;
    // The slot offset table, by row and quarter turn.
    static Vector3 SlotOffset(int32_t row, int32_t quarter);
    // The storey of the unit, from its height.
    MallFloor* Storey() const;

    Shop** slots = nullptr;
    uint8_t slotCount = 0;

private:
    // Back to the plain unit: no slot array, "fl_unit" floor, the first unit
    // type's wall texture.
    void ReleaseSlots(MallFloor* storey);
    void RestoreUnitFloor();
    void ClearSlot(int32_t k, MallFloor* storey);
    Shop* PlaceInSlot(Shop* prototype, int32_t slot, int32_t row, int32_t exact, MallFloor* storey);
    // The slot offset row of a slot.
    int32_t SlotRow(int32_t slot) const;
    // Lays the unit's own cells again on the 3 x 3 square of a freed slot.
    void RemarkSlotSquare(int32_t row, MallFloor* storey);
};

// Context of ApplyShopTextures.
struct ShopTextureContext {
    MallObject* object = nullptr;
    int8_t width = 0;
    int8_t depth = 0;
};

// Atomic callback: a "floor" atomic takes the object's floor texture, a
// "shop" atomic's "wl_" material its wall texture.
Atomic* ApplyShopTextures(Atomic* atomic, void* context);
// Runs ApplyShopTextures over the object's atomics.
void ApplyShopTexturesTo(MallObject* object);

// The price a shopper pays for a base price and a markup percent (at most
// 65535).
uint16_t MarkedUpPrice(uint16_t basePrice, int32_t markupPercent);

// Registers a record's name as a dynamic text and points its display name at it.
void SetDisplayName(ModelObject* record, const char* text);
