/*
 * Runs the shops of a mall and the units that house them. A MallUnit is itself a Shop and owns the
 * shops in its slots: AddShop chooses a variant, PlaceInSlot clones it, marks the storey's grid
 * and books the cost, and RemoveShops takes the marks off before deleting. RecordSale and
 * MonthlyReview move money through the shop's accounts and the game's finance totals, and a review
 * may end in LeaveUnit, which deletes a shop housed in a unit. Grid blocks are numbered row *
 * columns + column, with rows along x and columns along -z.
 */
#include "game/mall/shop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "app/services/sound.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/material.h"
#include "game/mall/catalogues.h"
#include "game/mall/tables.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

namespace {
constexpr const char* kUnnamed = "Unnamed Shop!!";
constexpr const char* kKeeperFolder = "./data/models/people/staff/keeper/";
constexpr int16_t kCounterLimit = 32767;
constexpr Vector3 kUp{0.0f, 1.0f, 0.0f};

// Text ids of the review's messages.
constexpr uint32_t kTextStarLost = 64;
constexpr uint32_t kTextStarGained = 65;
constexpr uint32_t kTextClosed = 66;
constexpr uint32_t kTextLeaves = 67;
constexpr uint32_t kTextLeavesCheer = 122;

// Stops at 32767, half of what the type holds, instead of wrapping to zero.
void CountUp(uint16_t& counter) {
    if (counter < static_cast<uint16_t>(kCounterLimit)) ++counter;
}

// The nearest quarter turn about y, from 0 to 3. The remainder keeps its sign in C++, so -90
// degrees gives -1 and is brought to 3; 350 degrees rounds to 4 and gives 0.
int32_t Quarter(const ModelObject* o) {
    const int32_t q = static_cast<int32_t>(std::lround(o->rotation[1] / 90.0f)) % 4;
    return q < 0 ? q + 4 : q;
}

// Columns per grid row: the given storey's, else those of the floor in view, else 50. Callers that
// pass no storey do their index arithmetic with the viewed floor's width.
int32_t RowLength(const VornGame* game, const MallFloor* storey = nullptr) {
    if (storey && storey->columns > 0) return storey->columns;
    const MallMap* map = game ? game->map : nullptr;
    if (map && map->viewFloor && map->viewFloor->columns > 0) return map->viewFloor->columns;
    return 50;
}

float BlockSize(const VornGame* game) { return game && game->map ? game->map->blockSize : 4.0f; }

// The first run of digits of a name as a number, -1 without one.
int32_t FirstDigitRun(const char* text) {
    if (!text) return -1;
    while (*text && (*text < '0' || *text > '9')) ++text;
    if (!*text) return -1;
    int32_t n = 0;
    while (*text >= '0' && *text <= '9' && n < 100000000) n = n * 10 + (*text++ - '0');
    return n;
}

const char* AfterLastSlash(const char* file) {
    const char* slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// The wide string of a sum of the display name and a text, "%s %s".
std::u16string NameAndText(const char16_t* name, const char16_t* text) {
    // A missing name still leaves the space in front of the text, and a missing text leaves the
    // space at the end.
    std::u16string line = name ? name : u"";
    line += u' ';
    if (text) line += text;
    return line;
}

const char* FrameString(const Atomic* atomic, int32_t element) {
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    if (!frame) return nullptr;
    for (int32_t i = 0;; ++i) {
        UserDataArray* array = UserDataFrameGetArray(frame, i);
        if (!array) return nullptr;
        // Arrays without data are passed over, and the first one with data decides: if it holds no
        // strings, or too few, the answer is null and later arrays are not tried.
        if (!array->data) continue;
        if (UserDataArrayGetFormat(array) != USERDATA_STRING || array->elementCount <= element)
            return nullptr;
        return reinterpret_cast<const char*>(UserDataArrayGetElement(array, element));
    }
}

// Sets each atomic's render flag 4 by its contents level.
struct ContentsWalk {
    ModelObject* model;
    uint8_t level;
};

Atomic* ShowContentsAtomic(Atomic* atomic, void* data) {
    auto* walk = static_cast<ContentsWalk*>(data);
    const char* kind = FrameString(atomic, 0);
    if (!kind || std::strcmp(kind, "contents") != 0) return atomic;
    const char* level = FrameString(atomic, 1);
    // A missing or unreadable level counts as 0, which is shown at every rating. With a rating of
    // 2, levels 0 to 2 are shown and level 3 is hidden.
    const int32_t n = level ? std::atoi(level) : 0;
    if (n <= walk->level) walk->model->SetAtomicFlags(4, atomic);
    else walk->model->ClearAtomicFlags(4, atomic);
    return atomic;
}

// The first material of an atomic whose texture name holds `part`.
struct MaterialSearch {
    const char* part;
    Material* found;
};

Geometry* FindMaterialInGeometry(Geometry* geometry, MaterialSearch* search) {
    if (!geometry) return geometry;
    for (int32_t i = 0; i < geometry->materials.count && !search->found; ++i) {
        Material* m = geometry->materials.materials[i];
        if (m && std::strstr(MaterialTextureName(m), search->part)) search->found = m;
    }
    return geometry;
}

Atomic* FindMaterialAtomic(Atomic* atomic, void* data) {
    auto* search = static_cast<MaterialSearch*>(data);
    // The walk goes on after a hit, so this test is what keeps the first match from being
    // replaced.
    if (!search->found) FindMaterialInGeometry(AtomicGetGeometry(atomic), search);
    return atomic;
}

Material* FindModelMaterial(ModelObject* model, const char* part) {
    MaterialSearch search{part, nullptr};
    if (model && model->clump) ClumpForAllAtomics(model->clump, FindMaterialAtomic, &search);
    return search.found;
}

Material* FindAtomicMaterial(Atomic* atomic, const char* part) {
    MaterialSearch search{part, nullptr};
    FindMaterialInGeometry(AtomicGetGeometry(atomic), &search);
    return search.found;
}

// The pointer to member picks the counter, so the all-time, month and year figures are raised
// together and cannot drift apart through a forgotten one.
void AddToPeriods(VornGame* game, int32_t FinancePeriod::*counter, int32_t amount) {
    FinanceBlock& f = game->blocks.finance;
    f.allTime.*counter += amount;
    f.thisMonth.*counter += amount;
    f.thisYear.*counter += amount;
}

} // namespace

// The markup is rounded down: 50 at 25 percent is 50 + 1250 / 100 = 62. The product is taken in 64
// bits and the result capped at 65535, so a high markup does not wrap to a low price.
uint16_t MarkedUpPrice(uint16_t basePrice, int32_t markupPercent) {
    if (markupPercent <= 0) return basePrice;
    const int64_t price = basePrice + int64_t{basePrice} * markupPercent / 100;
    return static_cast<uint16_t>(std::min<int64_t>(price, 0xFFFF));
}

// Each category spans 200 type ids from 2000 on: 2450 gives 450 / 200 = 2. From 3600 up it is
// category 8 without end, and ids below 2000, such as the unit types 1000 to 1003, have none.
// Callers must test for -1 before using it as an index.
int32_t ShopCategoryOf(uint32_t typeId) {
    if (typeId < 2000) return -1;
    if (typeId >= 3600) return 8;
    return static_cast<int32_t>((typeId - 2000) / 200);
}

// Type 2450 is category 2 and so band 1. Ids without a category share band 0 with categories 1 and
// 8.
int32_t SaleBandOf(uint32_t typeId) {
    static constexpr int32_t kBands[9] = {2, 0, 1, 3, 4, 5, 7, 6, 0};
    const int32_t c = ShopCategoryOf(typeId);
    return c < 0 ? 0 : kBands[c];
}

void SetDisplayName(ModelObject* record, const char* text) {
    GameBase* game = record ? record->owner : nullptr;
    if (!game) return;
    // The count read afterwards is used as the id of the text just registered, so no other text
    // may be registered in between.
    RegisterDynamicText(game, text);
    if (game->texts)
        record->displayName = game->texts->Get(static_cast<uint32_t>(game->dynamicTextCount));
}

// A kind holding both words is treated as a floor, as that is tested first. The wall material is
// found through its texture's name, so a replacement texture without "wl_" in its name would not
// be found by a later call.
Atomic* ApplyShopTextures(Atomic* atomic, void* context) {
    auto* ctx = static_cast<ShopTextureContext*>(context);
    MallObject* object = ctx ? ctx->object : nullptr;
    const char* kind = FrameString(atomic, 0);
    if (!object || !kind) return atomic;
    if (std::strstr(kind, "floor")) {
        Geometry* g = AtomicGetGeometry(atomic);
        Material* first = g && g->materials.count > 0 ? g->materials.materials[0] : nullptr;
        if (first && object->floorMaterial)
            MaterialSetTexture(first, object->floorMaterial->texture);
    } else if (std::strstr(kind, "shop")) {
        Material* wall = FindAtomicMaterial(atomic, "wl_");
        if (wall && object->wallMaterials[0])
            MaterialSetTexture(wall, object->wallMaterials[0]->texture);
    }
    return atomic;
}

void ApplyShopTexturesTo(MallObject* object) {
    if (!object || !object->clump) return;
    ShopTextureContext ctx{object, static_cast<int8_t>(object->width),
                           static_cast<int8_t>(object->depth)};
    ClumpForAllAtomics(object->clump, ApplyShopTextures, &ctx);
}

// ---- Shop ----

Shop::Shop(VornGame* game_, Tokenizer* fields, int32_t shareIcon, int32_t nameOnly)
    : MallObject(game_, fields, nameOnly) {
    kind = kShop;
    floorMaterial = nullptr;
    ResetAccounts();
    doorBlock = -1;
    if (!fields) return;
    // Each Next call consumes one field, so the reads from here down to the name must keep the
    // order of the table's columns.
    appeal = new uint8_t[8];
    for (int i = 0; i < 8; ++i) appeal[i] = NextTableU8(*fields);
    basePrice = NextTableU16(*fields);
    // Shop has a price of its own that hides this one, so the base's value needs the qualified
    // name.
    MallObject::price = NextTableU16(*fields);
    cash = NextTableInt(*fields);
    price = basePrice;
    stars = 3;
    const std::string name_ = fields->AtEnd() ? kUnnamed : NextTableField(*fields);
    SetDisplayName(this, name_.c_str());
    if (shareIcon && !icon && game_ && game_->shopCategories) {
        // Borrows the icon of the shop at the head of the first category. ownsIcon is cleared
        // because that other shop keeps it; with an empty list the icon stays null.
        auto* category = static_cast<ShopCategory*>(game_->shopCategories->head);
        ListedObject* newest = category && category->shops ? category->shops->head : nullptr;
        if (newest) {
            icon = static_cast<Shop*>(newest)->icon;
            ownsIcon = 0;
        }
    }
}

void Shop::SetOwnName(const std::u16string& name) {
    // displayName points into ownName's buffer, so the two must be set together: changing ownName
    // elsewhere could leave a dangling pointer.
    ownName = name;
    displayName = ownName.c_str();
}

Shop::Shop(const Shop* prototype) : MallObject(prototype) {
    kind = kShop;
    ResetAccounts();
    if (!prototype) return;
    icon = prototype->icon;
    ownsIcon = 0;
    RemoveAtomicsByName("floor");
    RemoveAtomicsByName("wall");
    // The prototype's current price becomes the copy's base price, so later markups are reckoned
    // from it.
    basePrice = prototype->price;
    price = prototype->price;
    MallObject::price = prototype->MallObject::price;
    cash = prototype->cash;
    stars = 3;
    if (prototype->displayName) {
        // A copy of its own, so the name does not depend on the prototype's string.
        ownName = prototype->displayName;
        displayName = ownName.c_str();
    }
    Rotate(&kUp, rotation[1], 0);
    doorBlock = -1;
}

Shop::~Shop() {
    VornGame* g = game;
    if (!g) return;
    // The game and the people in it hold plain pointers to this shop, and these steps clear them
    // while the shop still exists.
    if (g->selectedPlace == this) g->selectedPlace = nullptr;
    g->ForgetShop(this);
    if (g->selectedUnit && cell.link == g->selectedUnit) g->selectedUnit = nullptr;
    ReleaseVisitors();
}

// Detaches everybody who refers to this shop before it goes. The loops read o->next after their
// bodies, so the calls inside must not delete the person at hand.
void Shop::ReleaseVisitors() {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    if (!scene) return;
    for (auto list : {WorldSceneService::kShoppers, WorldSceneService::kCelebrities}) {
        ObjectList* people = scene->People(list);
        for (ListedObject* o = people ? people->head : nullptr; o; o = o->next) {
            auto* shopper = dynamic_cast<ShopperService*>(o);
            if (!shopper) continue;
            // Cleared for every shopper, also for those that ReleaseShop turns down below and who
            // keep their state.
            if (MallObject** previous = shopper->PreviousShopSlot(); previous && *previous == this)
                *previous = nullptr;
            if (!shopper->ReleaseShop(this)) continue;
            StateMachineService* states = shopper->States();
            // A person without a state machine counts as state 1 and so falls past the branches.
            // That is also why the branch for state 7 can use states without a test.
            const uint8_t state = states ? states->CurrentState() : 1;
            if (state == 0 || state == 8) {
                shopper->FlagRemoval();
            } else if (state == 7) {
                states->RequestState(8);
                shopper->SetMoveState(0);
            } else if (states) {
                states->RequestState(1);
            }
        }
    }
    ObjectList* criminals = scene->People(WorldSceneService::kCriminals);
    for (ListedObject* o = criminals ? criminals->head : nullptr; o; o = o->next) {
        auto* criminal = dynamic_cast<CharacterService*>(o);
        if (!criminal || criminal->Target() != this) continue;
        // Target() gives a reference, so this clears the criminal's own pointer, and does so
        // before the new state is asked for.
        criminal->Target() = nullptr;
        if (StateMachineService* states = criminal->States()) states->RequestState(1);
    }
}

// Starts the books afresh; cash and stars are left as they are. It runs while a shop is being
// built and again from PlaceInSlot, when the unit is known.
void Shop::ResetAccounts() {
    visitsTotal = visitsMonth = visitsYear = 0;
    rentPerCell = game ? game->DefaultRentPerCell() : 10;
    markupPercent = game ? game->defaultMarkupPercent : 0;
    // The first other shop in the unit sets rent and markup, so neighbours start on equal terms.
    // The shop itself is skipped, as it may already stand in its slot.
    if (unit && unit->slots) {
        for (int32_t k = 0; k < unit->slotCount; ++k) {
            Shop* other = unit->slots[k];
            if (!other || other == this) continue;
            rentPerCell = other->rentPerCell;
            markupPercent = other->markupPercent;
            break;
        }
    }
    // A shop joining a marked-up unit sells at the unit's markup.
    price = MarkedUpPrice(basePrice, markupPercent);
    netTotal = takingsTotal = takingsMonth = netMonth = takingsYear = netYear = 0;
    creationMonth = creationYear = 0;
    monthsThisYear = 1;
    yearsOpen = 1;
}

// Splits the payment: the shop's accounts gain the base price and the mall's totals the rest. With
// a base price of 50 and 62 paid, the shop books 50 and the mall 12; a payment below the base
// price makes the mall's share negative. Returns the sale band of the shop's type.
int32_t Shop::RecordSale(uint16_t pricePaid) {
    CountUp(visitsTotal);
    CountUp(visitsMonth);
    CountUp(visitsYear);
    for (int32_t* account :
         {&cash, &netTotal, &takingsTotal, &takingsMonth, &netMonth, &takingsYear, &netYear})
        *account += basePrice;
    const int32_t share = static_cast<int32_t>(pricePaid) - basePrice;
    // In a shop's own cell, flags holds the type id, unlike in its footprint cells, where it is a
    // mask of sides.
    const uint32_t type = static_cast<uint32_t>(cell.flags);
    if (game) {
        AddToPeriods(game, &FinancePeriod::sales, share);
        AddToPeriods(game, &FinancePeriod::salesCount, 1);
        const int32_t c = ShopCategoryOf(type);
        if (c >= 0) {
            CategoryTotals& t = game->blocks.shopStats.categories[c];
            t.amount += share;
            t.amountMonth += share;
            t.amountYear += share;
            ++t.sales;
            ++t.salesMonth;
            ++t.salesYear;
        }
    }
    return SaleBandOf(type);
}

// Changes just what the model shows; callers set stars themselves.
void Shop::ShowStars(uint8_t rating) {
    if (!clump) return;
    ContentsWalk walk{this, rating};
    ClumpForAllAtomics(clump, ShowContentsAtomic, &walk);
}

// Looks for a shop whose file name contains this one's stem, going from tail to head:
// "x/book4.dff" has the stem "book". With digit -1 the candidate must have the given width and
// depth; otherwise the size is ignored and the first number in its whole name, folders included,
// must equal the digit. Null if none fits.
Shop* Shop::FindVariant(const Shop* shop, int8_t width_, int8_t depth_, int8_t digit) {
    if (!shop || !shop->name || !shop->game || !shop->game->shopCategories) return nullptr;
    std::string stem = AfterLastSlash(shop->name);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    if (!stem.empty()) stem.pop_back(); // the variant digit
    for (ListedObject* c = shop->game->shopCategories->tail; c; c = c->prev) {
        ObjectList* shops = static_cast<ShopCategory*>(c)->shops;
        for (ListedObject* o = shops ? shops->tail : nullptr; o; o = o->prev) {
            auto* candidate = static_cast<Shop*>(o);
            if (!candidate->name || !std::strstr(AfterLastSlash(candidate->name), stem.c_str()))
                continue;
            if (digit == -1) {
                if (candidate->width == static_cast<uint8_t>(width_) &&
                    candidate->depth == static_cast<uint8_t>(depth_))
                    return candidate;
            } else if (FirstDigitRun(candidate->name) == digit) {
                return candidate;
            }
        }
    }
    return nullptr;
}

// Steps back from the shop's block by its origin offset, turned with the shop. With 50 columns,
// block 500 and an offset of one and two blocks, the quarters 0 to 3 give 452, 399, 548 and 601.
int32_t Shop::OriginBlockIndex() const {
    const float b = BlockSize(game);
    const int32_t R = RowLength(game);
    const auto a = static_cast<int32_t>(originOffset[0] / b);
    const auto c = static_cast<int32_t>(originOffset[2] / b);
    const int32_t A = cell.index;
    switch (Quarter(this)) {
    case 1:
        return A - (c * R + a);
    case 2:
        return A + a * R - c;
    case 3:
        return A + c * R + a;
    default:
        return A - a * R + c;
    }
}

// The step in block index from a piece's first cell to the opposite corner. A 3 by 3 piece on 50
// columns gives 102, -98, -102 and 98 for the quarters 0 to 3.
int32_t Shop::FarCornerOffset(const MallObject* piece) const {
    if (!piece) return 0;
    const int32_t R = RowLength(game);
    const int32_t w = piece->width, d = piece->depth;
    switch (Quarter(piece)) {
    case 1:
        return w - R * (d - 1) - 1;
    case 2:
        return 1 - R * (w - 1) - d;
    case 3:
        return R * (d - 1) - w + 1;
    default:
        return R * (w - 1) + d - 1;
    }
}

namespace {
// Bit 1 is no side and stays put; the sides 2, 4, 8 and 16 move one place down per quarter, with 2
// going round to 16. Mask 7 turned once is 1 + 16 + 2 = 19. Higher bits are dropped.
int32_t TurnSides(int32_t mask, int32_t quarter) {
    int32_t out = mask & 1;
    for (int32_t bit = 2; bit <= 16; bit <<= 1) {
        if (!(mask & bit)) continue;
        int32_t to = bit;
        for (int32_t q = 0; q < quarter; ++q) to = to == 2 ? 16 : to >> 1; // 2->16, 4->2, ...
        out |= to;
    }
    return out;
}
} // namespace

// Returns -1 if the shop does not cover the block, which differs from 0, a covered block without
// sides.
int32_t Shop::SideMaskAt(const MallBlock* block) const {
    if (!cells || !block) return -1;
    const int32_t count = static_cast<int32_t>(width) * depth;
    const BlockCell* found = nullptr;
    for (int32_t k = 0; k < count && !found; ++k)
        if (cells[k].link == block) found = &cells[k];
    if (!found) return -1;
    const int32_t q = Quarter(this);
    int32_t mask = TurnSides(found->flags, q);
    // A shop inside a unit also has the unit's sides at that block. The test against this stops
    // the recursion at the unit.
    if (unit && unit != this) {
        const int32_t unitMask = unit->SideMaskAt(block);
        if (unitMask != -1) mask |= TurnSides(unitMask, q);
    }
    return mask;
}

// Removing the shop from its unit deletes this object, so a caller must return at once and touch
// no member afterwards.
void Shop::LeaveUnit() {
    game->selectedPlace = nullptr;
    game->selectedUnit = nullptr;
    if (unit) unit->RemoveShops(1, this);
}

void Shop::MonthlyReview() {
    VornGame* g = game;
    if (!g) return;
    // The year is reset before the month's rent is booked, so that rent falls into the new year's
    // figures.
    if (g->newYear) {
        monthsThisYear = 1;
        visitsYear = 0;
        takingsYear = 0;
        netYear = 0;
        yearsOpen = static_cast<int16_t>(g->year - creationYear);
    }
    if (g->newMonth) {
        // Must see the past month's result before netMonth is started again with the new rent.
        g->OfferBestShop(this, netMonth);
        // Charged per cell of the footprint: a 3 by 3 shop at 10 a cell pays 90. What leaves the
        // shop's accounts is added to the mall's rent and the category's totals.
        const int32_t rent = rentPerCell * width * depth;
        ++monthsThisYear;
        netMonth = -rent;
        cash -= rent;
        visitsMonth = 0;
        takingsMonth = 0;
        netYear -= rent;
        netTotal -= rent;
        AddToPeriods(g, &FinancePeriod::rent, rent);
        const int32_t c = ShopCategoryOf(static_cast<uint32_t>(cell.flags));
        if (c >= 0) {
            CategoryTotals& t = g->blocks.shopStats.categories[c];
            t.amount += rent;
            t.amountMonth += rent;
            t.amountYear += rent;
        }
        SoundManager* s = g->sounds;
        // A shop that has grown rich enough leaves the mall and pays a fee, booked as rent. The
        // messages come first, because they need the name of a shop that LeaveUnit deletes.
        if (cash > kLeaveLevel) {
            Announce(kTextLeaves, s ? s->till1 : nullptr, 1);
            Announce(kTextLeavesCheer, s ? s->cheer : nullptr, 0);
            AddToPeriods(g, &FinancePeriod::rent, kLeavingFee);
            LeaveUnit();
            return;
        }
        // Debt alone does not close a shop: it must also be down to its last star.
        if (cash < 0 && stars == 1) {
            Announce(kTextClosed, s ? s->boo : nullptr, 1);
            LeaveUnit();
            return;
        }
        // At most one star is gained or lost per month, and stars stays between 1 and 3. Cash
        // between the two levels changes nothing.
        if (cash > Cost()) {
            if (stars < 3) {
                ++stars;
                ShowStars(stars);
                Announce(kTextStarGained, s ? s->till1 : nullptr, 1);
            }
        } else if (cash < kStarDownLevel) {
            if (stars > 1) {
                --stars;
                ShowStars(stars);
                Announce(kTextStarLost, s ? s->till2 : nullptr, 1);
            }
        }
    }
    // A shop that stays has its monthly damage check.
    FrameUpdate(0);
}

void Shop::Announce(uint32_t textId, SoundSample* sample, int32_t withName) {
    const char16_t* text = game->Text(static_cast<int32_t>(textId));
    // The joined string is a temporary that lives until PostMessage returns.
    game->PostMessage(withName ? NameAndText(displayName, text).c_str() : text, sample);
}

// ---- MallUnit ----

MallUnit::MallUnit(VornGame* game_, Tokenizer* fields, int32_t nameOnly)
    : Shop(game_, fields, 0, nameOnly) {
    // The Shop constructor has already set kShop, so the kind has to be set again after it.
    kind = kUnit;
}

MallUnit::MallUnit(const MallUnit* prototype, int32_t blockIndex, const Vector3* position_, int32_t)
    : Shop(prototype) {
    kind = kUnit;
    cell.index = blockIndex;
    if (prototype) cell.flags = prototype->cell.flags;
    MallFloor* storey = game && game->map ? game->map->viewFloor : nullptr;
    // The unit goes on the floor in view at the time. Its cells must exist before the footprint is
    // reset, applied to the blocks and linked to this unit.
    if (storey) {
        if (!cells) BuildCells();
        ResetFootprintToGround();
        ApplyFootprint(nullptr, 0, &storey->blocks, nullptr, storey);
        LinkFootprint(0, this, storey, 0, 0);
    }
    AddToWorld();
    Rotate(&kUp, rotation[1], 0);
    if (position_) {
        Translate(position_, 2);
        position = *position_;
    }
}

MallUnit::~MallUnit() {
    if (game) {
        if (game->selectedUnit == this) game->selectedUnit = nullptr;
        if (game->map) {
            // The shops go first, while the unit's own marks are still on the grid. Removing the
            // last one frees the slots array, hence the test of slots on each round.
            for (int32_t k = slotCount - 1; k >= 0 && slots; --k)
                if (slots[k]) RemoveShops(1, slots[k]);
            if (MallFloor* storey = Storey()) {
                RemoveFootprint(-1, width, depth, &storey->blocks, nullptr, storey);
                LinkFootprint(1, nullptr, storey, 0, 0);
            }
        }
    }
    delete[] slots;
    slots = nullptr;
}

MallFloor* MallUnit::Storey() const {
    if (!game || !game->map) return nullptr;
    const float y = const_cast<MallUnit*>(this)->GetPosition()->y;
    // The small addition keeps a height just under a storey line from falling to the storey below:
    // 2.995 storeys gives 3. floor, unlike a plain cast, also puts heights below zero on the right
    // storey.
    return game->map->FindFloor(static_cast<int32_t>(std::floor(y / kStoreyHeight + 0.01f)));
}

// Where a slot's 3 by 3 square starts, in cells, turned with the unit. Row 3 is rows 1 and 2 added
// together; row 0 and arguments out of range give no offset.
Vector3 MallUnit::SlotOffset(int32_t row, int32_t quarter) {
    static constexpr float kTable[4][4][2] = {
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{3, 0}, {0, -3}, {-3, 0}, {0, 3}},
        {{0, -3}, {-3, 0}, {0, 3}, {3, 0}},
        {{3, -3}, {-3, -3}, {-3, 3}, {3, 3}},
    };
    if (row < 0 || row > 3 || quarter < 0 || quarter > 3) return {};
    return {kTable[row][quarter][0], 0.0f, kTable[row][quarter][1]};
}

// Takes the unit's origin offset out and puts the shop's in, both turned by the unit's quarter.
// The result is not checked against the grid and may be negative.
int32_t MallUnit::SlotBlockIndex(int32_t unitBlock, const MallObject* shop,
                                 const Vector3* offset) const {
    const float b = BlockSize(game);
    const int32_t R = RowLength(game);
    const auto sx = shop ? static_cast<int32_t>(shop->originOffset[0] / b) : 0;
    const auto sz = shop ? static_cast<int32_t>(shop->originOffset[2] / b) : 0;
    const auto ux = static_cast<int32_t>(originOffset[0] / b);
    const auto uz = static_cast<int32_t>(originOffset[2] / b);
    int32_t i;
    switch (Quarter(this)) {
    case 1:
        i = unitBlock - ((sx + uz) * R + sz + ux);
        break;
    case 2:
        i = unitBlock + (ux - sx) * R - uz + sz;
        break;
    case 3:
        i = unitBlock + (sx + uz) * R + sz + ux;
        break;
    default:
        i = unitBlock + (sx - ux) * R - sz + uz;
        break;
    }
    // An offset's x counts rows and its -z columns: without origin offsets, block 500 on 50
    // columns and the offset 3, 0, -3 give 500 + 150 + 3 = 653.
    if (offset) i += static_cast<int32_t>(offset->x) * R - static_cast<int32_t>(offset->z);
    return i;
}

namespace {
// A shop for one slot is square; one that fills both slots of a unit is not.
bool IsMerged(const Shop* s) { return s && s->width != s->depth; }

// The second slot's row and digit of a two-slot unit; row 0 for others.
int32_t SecondRow(uint32_t type) { return type == 1002 ? 2 : 1; }
int8_t SecondDigit(uint32_t type) { return type == 1002 ? 5 : 6; }
} // namespace

// Returns 0 just when all slots are taken. It returns 1 without writing outPosition for a merged
// shop, an unknown type or a negative block, so the caller should give it a value beforehand.
int32_t MallUnit::NextSlotPosition(Vector3* outPosition) {
    const auto type = static_cast<uint32_t>(cell.flags);
    int32_t row = 0;
    if (slots) {
        int32_t k = 0;
        while (k < slotCount && slots[k]) ++k;
        if (k >= slotCount) return 0;
        if (type == 1000 || type == 1003) {
            row = k;
        } else if (type == 1001 || type == 1002) {
            const Shop* other = slots[k == 0 ? 1 : 0];
            if (slotCount > 1 && IsMerged(other)) return 1;
            row = k == 0 ? 0 : SecondRow(type);
        } else {
            return 1;
        }
    }
    const Vector3 offset = SlotOffset(row, Quarter(this));
    const MallObject* piece = game ? game->placementPrototype : nullptr;
    const int32_t i = SlotBlockIndex(cell.index, piece, &offset);
    if (i < 0) return 1;
    if (outPosition) {
        // Turns the index back into a place: block 653 on 50 columns of size 4 is row 13, column
        // 3, so x is 52 and z is -12.
        const int32_t R = RowLength(game);
        const float b = BlockSize(game);
        const MallFloor* view = game && game->map ? game->map->viewFloor : nullptr;
        *outPosition = {static_cast<float>(i / R) * b,
                        static_cast<float>(view ? view->storeyNumber : 0) * kStoreyHeight,
                        -static_cast<float>(i % R) * b};
    }
    return 1;
}

// One slot per 3 by 3 square: 3 by 6 gives 2 and 6 by 6 gives 4. The clamp keeps the count within
// the byte that holds it.
int32_t MallUnit::SlotCapacity() const {
    const int32_t count = (width / 3) * depth / 3;
    return std::clamp(count, 1, 255);
}

// Puts a shop into the first free slot, choosing the variant made for that place; exact takes the
// piece as given unless two shops merge. Null means the unit is full, holds a merged shop or has
// no fitting variant.
Shop* MallUnit::AddShop(Shop* piece, int32_t exact) {
    if (!piece) return nullptr;
    MallFloor* storey = Storey();
    const auto type = static_cast<uint32_t>(cell.flags);
    const bool twoSlot = type == 1001 || type == 1002;
    if (twoSlot && slots)
        for (int32_t k = 0; k < slotCount; ++k)
            if (IsMerged(slots[k])) return nullptr;
    Shop* placed = nullptr;
    if (!slots) {
        slotCount = static_cast<uint8_t>(SlotCapacity());
        Shop* chosen = exact || type == 1000 ? piece : Shop::FindVariant(piece, 0, 0, 4);
        if (!chosen) return nullptr;
        // Allocated after a variant was found, so a failed search leaves the unit without slots.
        slots = new Shop* [slotCount] {};
        placed = PlaceInSlot(chosen, 0, 0, exact, storey);
    } else {
        int32_t k = 0;
        while (k < slotCount && slots[k]) ++k;
        if (k < slotCount) {
            int32_t row = 0;
            int8_t digit = -1;
            bool merge = false;
            if (type == 1003) {
                // The variant digit for each of the four slots, in slot order; it differs from the
                // slot's row.
                static constexpr int8_t kDigits[4] = {4, 6, 5, 7};
                row = k;
                digit = kDigits[k & 3];
            } else if (twoSlot) {
                const Shop* other = slotCount > 1 ? slots[k == 0 ? 1 : 0] : nullptr;
                const int8_t otherDigit = k == 0 ? SecondDigit(type) : 4;
                const Shop* match = other ? Shop::FindVariant(piece, 0, 0, otherDigit) : nullptr;
                // If the piece's variant for the neighbour's slot has the neighbour's type, both
                // are the same shop, and one model of the unit's full size takes their place.
                merge = match && match->cell.flags == other->cell.flags;
                row = k == 0 ? 0 : SecondRow(type);
                digit = k == 0 ? 4 : SecondDigit(type);
            }
            Shop* chosen = piece;
            if (merge) {
                chosen = Shop::FindVariant(piece, static_cast<int8_t>(width),
                                           static_cast<int8_t>(depth), -1);
                if (chosen) {
                    // The 0 keeps the slots array alive, as PlaceInSlot writes to it next. The
                    // neighbour goes only once the large variant is found, so a failed search
                    // leaves it standing.
                    RemoveShops(0, nullptr);
                    row = 0;
                }
            } else if (digit != -1 && !exact) {
                chosen = Shop::FindVariant(piece, 0, 0, digit);
            }
            placed = chosen ? PlaceInSlot(chosen, k, row, exact, storey) : nullptr;
        }
    }
    if (storey && game && game->map) game->map->RecountStoreyStats(storey);
    return placed;
}

// Needs the slots array to be there already. The clone is marked on the grid, moved to its block
// and charged to the mall as construction.
Shop* MallUnit::PlaceInSlot(Shop* prototype, int32_t slot, int32_t row, int32_t exact,
                            MallFloor* storey) {
    if (!prototype || !game) return nullptr;
    // Prototypes may carry just a name; their model is loaded when one is first placed.
    if (!prototype->clump && prototype->name) {
        std::string folder = prototype->name;
        const size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash + 1);
        const bool details = !game->settings || game->settings->details;
        const std::string low = folder + "low/";
        prototype->LoadClump(prototype->name, details ? nullptr : low.c_str(), 1);
    }
    if (!prototype->cells) prototype->BuildCells();
    // The prototype itself is turned and stays that way, so each placement has to set its angle
    // again.
    prototype->rotation[1] = rotation[1];
    prototype->Rotate(&kUp, rotation[1], 0);
    const Vector3 offset = SlotOffset(row, Quarter(this));
    const int32_t i = SlotBlockIndex(cell.index, prototype, &offset);
    const int32_t R = RowLength(game, storey);
    const float b = BlockSize(game);
    const Vector3 at{static_cast<float>(i / R) * b,
                     static_cast<float>(storey ? storey->storeyNumber : 0) * kStoreyHeight,
                     -static_cast<float>(i % R) * b};
    auto* shop = new Shop(prototype);
    slots[slot] = shop;
    shop->unit = this;
    // The copy was reset before it had a unit. With unit set, this second call finds the
    // neighbour's rent and markup.
    shop->ResetAccounts();
    // It charges the markup it took (its neighbour's or the default).
    shop->price = MarkedUpPrice(shop->basePrice, shop->markupPercent);
    shop->cell.index = i;
    shop->creationMonth = game->month;
    shop->creationYear = game->year;
    AddToPeriods(game, &FinancePeriod::construction, shop->Cost());
    if (storey) shop->ApplyFootprint(nullptr, 0, &storey->blocks, nullptr, storey);
    // A shop on a storey that is not in view stays out of the world unless exact is set, though
    // its grid marks are made either way.
    if (exact || (game->map && storey == game->map->viewFloor)) shop->AddToWorld();
    shop->Rotate(&kUp, shop->rotation[1], 0);
    shop->Translate(&at, 2);
    shop->position = at;
    if (game->sounds) SoundSample::Play(game->sounds->build, 0);
    shop->AttachExtraModel("keep", kKeeperFolder, storey ? storey->storeyNumber : -1);
    // The unit's wall takes on the texture of the shop placed last, so the two match.
    if (Material* mine = FindModelMaterial(this, "wl_"); mine && shop->wallMaterials[0])
        MaterialSetTexture(mine, shop->wallMaterials[0]->texture);
    wallMaterials[0] = shop->wallMaterials[0];
    return shop;
}

void MallUnit::RestoreUnitFloor() {
    if (Material* m = game ? game->FindFloorTexture("fl_unit") : nullptr) floorMaterial = m;
}

// Frees just the array, so the shops must be gone already. The unit's own footprint is applied
// again where theirs was taken off, and its floor and wall go back to the plain look.
void MallUnit::ReleaseSlots(MallFloor* storey) {
    delete[] slots;
    slots = nullptr;
    slotCount = 0;
    RestoreUnitFloor();
    if (storey) ApplyFootprint(nullptr, 0, &storey->blocks, nullptr, storey);
    auto* firstType =
        game && game->unitTypes ? static_cast<MallUnit*>(game->unitTypes->tail) : nullptr;
    if (Material* wall = FindModelMaterial(firstType, "wl")) wallMaterials[0] = wall;
    ApplyShopTexturesTo(this);
}

void MallUnit::ClearSlot(int32_t k, MallFloor* storey) {
    Shop* shop = slots[k];
    if (storey) {
        shop->RemoveFootprint(-1, shop->width, shop->depth, &storey->blocks, nullptr, storey);
        shop->LinkFootprint(1, nullptr, storey, 1, 0);
    }
    if (storey && shop->doorBlock != -1) {
        if (MallBlock* door = storey->blocks.BlockAt(shop->doorBlock)) {
            // Shops in a unit can share a door block. The link is cleared, then handed to a
            // remaining shop with the same door, the last one found.
            door->cell.link = nullptr;
            for (int32_t j = 0; j < slotCount; ++j)
                if (slots[j] && slots[j] != shop && slots[j]->doorBlock == shop->doorBlock)
                    door->cell.link = slots[j];
        }
    }
    // Emptied before the delete, so nothing the destructor reaches can find the dying shop in its
    // unit.
    slots[k] = nullptr;
    delete shop;
}

// Removes one shop, or all of them if shop is null. releaseSlots says whether an emptied unit also
// gives up its slots. Returns 1 just when there were no slots, and 0 even if the shop was not
// found.
int32_t MallUnit::RemoveShops(int32_t releaseSlots, Shop* shop) {
    MallFloor* storey = Storey();
    if (!slots) return 1;
    for (int32_t k = slotCount - 1; k >= 0 && slots; --k) {
        Shop* s = slots[k];
        if (shop && s != shop) {
            // Another shop is still here, so the slots must stay whatever the caller asked.
            if (s) releaseSlots = 0;
            continue;
        }
        if (!s) continue;
        const auto type = static_cast<uint32_t>(cell.flags);
        // A merged shop filled both slots, so its removal frees the array even with releaseSlots
        // 0. Along the unit's long side a single shop measures 3.
        const bool merged = (type == 1001 && s->width != 3) || (type == 1002 && s->depth != 3);
        ClearSlot(k, storey);
        bool empty = true;
        for (int32_t j = 0; j < slotCount; ++j)
            if (slots[j]) empty = false;
        if (merged || (empty && releaseSlots)) {
            ReleaseSlots(storey);
        } else {
            RestoreUnitFloor();
            RemarkSlotSquare(SlotRow(k), storey);
        }
    }
    // The shop took its walls with it: where the mall ends they stay.
    if (storey && game && game->map) game->map->SealOuterEdges(storey);
    if (storey && game && game->map) game->map->RecountStoreyStats(storey);
    return 0;
}

// Must agree with the row AddShop chose for the slot, or the wrong square would be marked again.
int32_t MallUnit::SlotRow(int32_t slot) const {
    const auto type = static_cast<uint32_t>(cell.flags);
    if (slot == 0) return 0;
    if (type == 1003) return slot;
    if (type == 1001 || type == 1002) return SecondRow(type);
    return 0;
}

// Puts the unit's own marks back on the square that a removed shop has vacated, leaving the
// neighbours' squares alone.
void MallUnit::RemarkSlotSquare(int32_t row, MallFloor* storey) {
    if (!storey || !cells) return;
    // The slot's square in the unit's own cells: rows along x, cells along -z.
    const Vector3 along = SlotOffset(row, 0);
    const auto r0 = static_cast<int32_t>(along.x), c0 = static_cast<int32_t>(-along.z);
    if (r0 + 3 > width || c0 + 3 > depth) return;
    // The grid block of that cell, found by the footprint's own walk.
    const float size = BlockSize(game);
    FootprintWalk walk;
    walk.columns = storey->columns;
    walk.rows = storey->rows;
    walk.origin = cell.index;
    walk.ox = static_cast<int32_t>(originOffset[0] / size);
    walk.oz = static_cast<int32_t>(originOffset[2] / size);
    walk.angle = Angle();
    const GridPlace first = FootprintCellPlace(walk, 0, 0);
    const GridPlace corner = FootprintCellPlace(walk, r0, c0);
    // The walk gives grid places for cell 0, 0 and for the slot's corner; their difference is
    // added to the unit's block. A corner three rows further on 50 columns adds 150.
    const int32_t origin =
        cell.index + (corner.row - first.row) * storey->columns + (corner.column - first.column);
    BlockCell square[9];
    // The cells lie row by row, depth to a row: k = 5 reads row r0 + 1, column c0 + 2.
    for (int32_t k = 0; k < 9; ++k) square[k] = cells[(r0 + k / 3) * depth + c0 + k % 3];
    const FootprintSpan span{origin, 3, 3};
    if (!ApplyFootprint(&span, 0, &storey->blocks, square, storey)) return;
    // The square is a copy, so the links are carried back to the unit's cells; their flags stay as
    // they were.
    for (int32_t k = 0; k < 9; ++k) cells[(r0 + k / 3) * depth + c0 + k % 3].link = square[k].link;
}
