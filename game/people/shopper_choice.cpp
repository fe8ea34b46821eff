// How a shopper chooses: by its needs, at random, and the searches for shops
// and objects on its own storey.
#include <cstdlib>

#include "app/framework/random.h"
#include "game/mall/mallblock.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/shopper.h"
#include "game/people/storeygrid.h"

namespace {

constexpr int32_t kShopKind = 128;
// The limit is strict, so 9 blocks apart on an axis still counts as near and 10 does not. Column
// and row are tested separately.
constexpr int32_t kNearBlocks = 10;
// FindShop tests units with a wider limit than the shops inside them: a unit 15 blocks away is
// still searched, one 16 away is passed over with all its shops.
constexpr int32_t kUnitReach = 15;

// Column and row of a block position: x and -z cut to whole numbers, then
// divided by the block size cut to a whole number.
struct BlockXY {
    int32_t column = 0;
    int32_t row = 0;
};

// Division drops the remainder: with a block size of 4, x = 23.7 and z = -9.5 give column 5, row
// 2. A size below 1 is cut to zero, and then every position becomes column 0, row 0, so distances
// between them are zero too.
BlockXY XYOf(const Vector3& at, float blockSize) {
    const int32_t size = static_cast<int32_t>(blockSize);
    if (size == 0) return {};
    return {static_cast<int32_t>(at.x) / size, static_cast<int32_t>(-at.z) / size};
}

// Objects keep their type number in the cell flags. Read as unsigned, a negative value becomes
// huge and falls outside the 16-bit type ranges used here.
uint32_t TypeOf(const MallObject* o) { return static_cast<uint32_t>(o->cell.flags); }

} // namespace

// The appeal belongs to the shop type found by name, not to the single shop, with one entry for
// each shopper type from 0 to 7. Anything missing or out of range gives 0, which can never win the
// draw in MatchesShopGoal.
uint8_t Shopper::GetShopAppeal(const Shop* shop) {
    if (!shop || !shop->name || !game) return 0;
    auto* type = dynamic_cast<MallObject*>(game->FindShopType(shop->name));
    if (!type || !type->appeal || shopperType < 0 || shopperType >= 8) return 0;
    return type->appeal[shopperType];
}

uint8_t Shopper::TargetShopAppeal() const {
    // The qualified call stays with this class's GetShopAppeal even if a derived class overrides
    // it. The cast is needed because that method is not const, though it changes no member itself.
    return targetShop ? const_cast<Shopper*>(this)->Shopper::GetShopAppeal(targetShop) : 0;
}

// The meaning of a and b depends on the mode: a type and a range width, a door block, or a wanted
// number and a running count. Tests run left to right and stop at the first failure, so a shop
// outside the type range uses up no random number.
int32_t Shopper::MatchesShopGoal(const Shop* shop, uint16_t a, uint16_t b, int32_t mode) {
    if (!shop) return 0;
    auto near = [&] {
        const float size = storey_grid::BlockSize(game);
        const BlockXY me = XYOf(BlockPositionOf(currentBlock), size);
        const BlockXY it = XYOf(BlockPositionOf(shop->doorBlock), size);
        return std::abs(me.column - it.column) < kNearBlocks &&
               std::abs(me.row - it.row) < kNearBlocks;
    };
    const uint32_t type = TypeOf(shop);
    // Both ends belong to the range: a = 2400 and b = 199 accept 2400 to 2599. The sum is made in
    // 32 bits, so it cannot wrap at 65535.
    auto range = [&] { return a <= type && type <= static_cast<uint32_t>(a) + b; };
    // An appeal of 60 needs a draw of 41 or more. Appeals of 0 and 1 never pass, since the highest
    // draw is 99 and the sum must exceed 100.
    auto appealing = [&] { return GameRandom() % 100 + GetShopAppeal(shop) > 100; };
    auto entrance = [&] { return shop->doorBlock == static_cast<int32_t>(a); };
    switch (mode) {
    case kGoalTypeEquals:
        return type == a;
    case kGoalTypeRange:
        return range();
    case kGoalEntranceAt:
        return entrance();
    case kGoalNearEntranceAt:
        return entrance() && near();
    case kGoalNearAppealing:
        return appealing() && near();
    case kGoalRangeAppealing:
        return range() && appealing();
    case kGoalRangeNear:
        return range() && near();
    case kGoalNearRangeAppealing:
        return range() && appealing() && near();
    case kGoalCounter:
        return a == b;
    case kGoalNearCounter:
        return a == b && near();
    case kGoalAppealing:
        return appealing();
    default:
        return 0;
    }
}

// Walks the storey's units as a ring, beginning at the unit of the last shop, and returns the
// first match that is not that last shop. Null means a full round found nothing. lastShop is
// dereferenced, so it must point to a live shop or be null.
Shop* Shopper::FindShop(uint16_t a, uint16_t b, int32_t mode) {
    if (!storey || !storey->units.head) return nullptr;
    ObjectList& units = storey->units;
    ListedObject* first = units.head;
    if (lastShop) {
        auto* last = static_cast<Shop*>(lastShop);
        // The start must belong to this storey's list. From a foreign unit the walk would wrap to
        // this list's head and never meet its starting point again.
        if (last->unit && units.Holds(last->unit)) first = last->unit;
    }
    uint16_t k = a, counter = b;
    // In this mode the caller's a and b are ignored. k is a random number below the storey's shop
    // count, and filled slots are counted from 0 until it is reached, so k = 2 means the third
    // shop from the starting unit.
    if (mode == kGoalCounter) {
        const int16_t shops = static_cast<int16_t>(storey->stats.shops);
        k = shops > 0 ? static_cast<uint16_t>(GameRandom() % shops) : 0;
        counter = 0;
    }
    const float size = storey_grid::BlockSize(game);
    const BlockXY me = XYOf(BlockPositionOf(currentBlock), size);
    const bool reach = mode == kGoalNearEntranceAt || mode == kGoalNearAppealing ||
                       mode == kGoalRangeNear || mode == kGoalNearRangeAppealing;
    ListedObject* o = first;
    do {
        auto* unit = static_cast<MallUnit*>(o);
        bool skip = false;
        if (reach) {
            const BlockXY u = XYOf(BlockPositionOf(unit->cell.index), size);
            skip = std::abs(u.column - me.column) > kUnitReach ||
                   std::abs(u.row - me.row) > kUnitReach;
        }
        if (!skip && unit->slots) {
            for (int32_t i = 0; i < unit->slotCount; ++i) {
                Shop* shop = unit->slots[i];
                if (!shop) continue;
                const uint16_t va = mode == kGoalCounter ? k : a;
                const uint16_t vb = mode == kGoalCounter ? counter : b;
                // If the counted shop is the last shop, the count moves on past k and the search
                // ends with null rather than taking a neighbour.
                if (MatchesShopGoal(shop, va, vb, mode) && shop != lastShop) return shop;
                if (mode == kGoalCounter) ++counter;
            }
        }
        o = o->next ? o->next : units.head;
    } while (o != first);
    return nullptr;
}

MallObject* Shopper::FindObject(uint16_t firstType, uint16_t typeRange, int32_t nearFlag,
                                int32_t nearest, int32_t useAppeal) {
    if (!storey || storey->objects.count <= 0) return nullptr;
    MallMap* map = game ? game->map : nullptr;
    // The starting distance is larger than any column plus row distance inside the grid, so the
    // first suitable object is always accepted.
    int32_t best = map ? map->gridWidth * map->gridDepth + 1 : 2501;
    MallObject* result = nullptr;
    ObjectList& objects = storey->objects;
    // A random starting point keeps the first object in the list from being favoured when the
    // first match is returned. The check on count above also protects this modulo from zero.
    int32_t k = GameRandom() % objects.count;
    ListedObject* start = objects.head;
    while (k-- > 0 && start->next) start = start->next;
    const float size = storey_grid::BlockSize(game);
    const BlockXY me = XYOf(BlockPositionOf(currentBlock), size);
    ListedObject* o = start;
    do {
        auto* obj = dynamic_cast<MallObject*>(o);
        // Stepping on before the tests matters: each continue below jumps to the loop condition,
        // which must already see the next object.
        o = o->next ? o->next : objects.head;
        if (!obj) continue;
        if (useAppeal) {
            auto* type = obj->name && game
                             ? dynamic_cast<MallObject*>(game->FindSpecialType(obj->name))
                             : nullptr;
            if (!type || !type->appeal) continue;
            // Here an appeal of 60 passes for draws 0 to 59. The mask folds the shopper type into
            // 0 to 7 instead of rejecting it.
            if (!(type->appeal[shopperType & 7] > GameRandom() % 100)) continue;
        }
        const uint32_t t = TypeOf(obj);
        if (t < firstType || t > static_cast<uint32_t>(firstType) + typeRange || obj->effect)
            continue;
        if (!nearFlag && !nearest) return obj;
        // The requested firstType, not the type of the object found, decides which end the
        // distance is measured to.
        const int32_t block =
            firstType >= 4000 && firstType <= 4002 ? obj->exitBlock : obj->doorBlock;
        const BlockXY it = XYOf(BlockPositionOf(block), size);
        const int32_t dc = me.column - it.column, dr = me.row - it.row;
        const bool isNear = std::abs(dc) < kNearBlocks && std::abs(dr) < kNearBlocks;
        // With nearest set the whole ring is scanned and nearFlag has no effect. Equal distances
        // replace the result, so the last one visited wins.
        if (nearest && std::abs(dc) + std::abs(dr) <= best) {
            result = obj;
            best = std::abs(dc) + std::abs(dr);
        }
        if ((isNear || !nearFlag) && !nearest) return obj;
    } while (o != start);
    return result;
}

Shop* Shopper::FindShopBeside() {
    if (!storey) return nullptr;
    MallBlock* here = storey->blocks.BlockAt(currentBlock);
    if (!here || here->cell.cellKind == kShopKind) return nullptr;
    const int32_t depth = storey_grid::Rows(storey);
    const int32_t width = storey_grid::Columns(storey);
    // Blocks are numbered column by column. With a depth of 50, block 103 is column 2, row 3, and
    // its neighbours are 104, 102, 153 and 53.
    const int32_t column = currentBlock / depth, row = currentBlock % depth;
    struct Side {
        bool exists;
        int32_t index;
        int32_t wall;
    };
    // The bounds tests matter because index + 1 on the last row would land in the next column. The
    // last value is the wall bit in the shopper's own block that closes that side.
    const Side sides[4] = {{row + 1 < depth, currentBlock + 1, 2},
                           {row - 1 >= 0, currentBlock - 1, 8},
                           {column + 1 < width, currentBlock + depth, 4},
                           {column - 1 >= 0, currentBlock - depth, 16}};
    for (const Side& s : sides) {
        if (!s.exists) continue;
        MallBlock* b = storey->blocks.BlockAt(s.index);
        if (!b || b->cell.cellKind != kShopKind || (here->cell.flags & s.wall)) continue;
        return dynamic_cast<Shop*>(static_cast<ModelObject*>(b->cell.link));
    }
    return nullptr;
}

// Each need is measured by how far it passes its limit, and a later one takes over only if it is
// strictly larger. Excesses of 20 for hunger, 15 for boredom and 25 for cash let cash decide. With
// no excess the current state stays. Low happiness leaves at once, before any need is weighed.
uint8_t Shopper::ChooseNeedState() {
    uint8_t s = current;
    if (static_cast<int16_t>(leaveThreshold - happiness) > 0) return kLeaving;
    int16_t d = 0;
    const int16_t e1 = static_cast<int16_t>(hunger - hungerLimit);
    if (e1 > 0) {
        d = e1;
        if (GameRandom() & 1) {
            targetShop = FindShop(2400, 199, kGoalRangeNear);
            s = kGoingToShop;
        } else {
            targetObject = FindObject(6040, 5, 1, 0, 1);
            s = targetObject ? kGoingToObject : kWandering;
        }
    }
    const int16_t e2 = static_cast<int16_t>(boredom - boredomLimit);
    if (e2 > d) {
        d = e2;
        if (GameRandom() % 100 + restlessness > 100) {
            s = kLookingAround;
        } else {
            targetObject = FindObject(6040, 200, 0, 0, 1);
            s = targetObject ? kGoingToObject : kWandering;
        }
    }
    const int16_t e3 = static_cast<int16_t>(cashMinimum - cash);
    if (e3 > d) {
        // Happiness is at least leaveThreshold here. With a threshold of 40 and happiness of 50,
        // draws 11 to 19 make the shopper leave; from 59 upward none do.
        if (happiness < GameRandom() % 20 + leaveThreshold) {
            s = kLeaving;
        } else {
            targetObject = FindObject(6140, 0, 0, 0, 0);
            if (targetObject) {
                targetShop = nullptr;
                return kGoingToObject;
            }
            s = kLeaving;
        }
    }
    // A weaker need may have set a target before a stronger one took over, so whatever does not
    // fit the final state is dropped.
    if (s != kGoingToObject) targetObject = nullptr;
    if (s != kGoingToShop) targetShop = nullptr;
    return s;
}

uint8_t Shopper::PickRandomGoal() {
    // Draws run from 1 to 100: 3 in 100 try a random shop, 67 may look around, 15 may seek an
    // object, and the last 15 simply wander.
    const int32_t r = GameRandom() % 100 + 1;
    if (r <= 3) {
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
    if (r <= 70)
        return GameRandom() % 100 + restlessness > 100 && Moved() ? kLookingAround : kWandering;
    if (r <= 85) {
        if (GameRandom() % 100 + restlessness > 100 && Moved()) {
            targetObject = FindObject(6040, 100, 0, 0, 1);
            return kGoingToObject;
        }
        return kWandering;
    }
    return kWandering;
}
