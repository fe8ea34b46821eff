/*
 * Builds shoppers from comma-separated rows, keeps their needs and sales counts, and turns them
 * back into saved records. The constructor reads the fields strictly in order, so one read added
 * or dropped shifts every value after it. Catalogue prototypes load model and animation files,
 * while visitors clone a prototype's model and borrow its animation list, so the catalogue must be
 * loaded first and stay alive. Update runs the walking step on every call and the state machine
 * only when a time or block gate opens.
 */
#include "game/people/shopper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/random.h"
#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "app/framework/translucency.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/frame.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "game/mall/blocks.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfile.h"
#include "game/mall/shop.h"
#include "game/mall/tables.h"
#include "game/mall/vorngame.h"
#include "game/people/storeygrid.h"
#include "game/people/worldscene.h"
#include "game/ui/services.h"

namespace {

// Both the atomic flag bit that makes an atomic draw and the shadow mode that means shown.
constexpr int8_t kRenderFlag = 4;
// Update ignores the noFloor mark on cells of this kind.
constexpr int32_t kHoleExemptKind = 16;
constexpr size_t kFieldSize = 256;

// Clamps before narrowing, so a large sum cannot wrap; both bounds must themselves fit 16 bits.
int16_t Clamp16(int32_t v, int32_t low, int32_t high) {
    return static_cast<int16_t>(std::clamp(v, low, high));
}

// The next comma field as a whole number.
int32_t NextNumber(Tokenizer* line) {
    // Zeroed first, so without a tokenizer the field is empty and reads as 0, which the
    // constructor treats as "not given".
    char field[kFieldSize] = {};
    if (line) line->NextToken(field, sizeof field, ',');
    return LeadingNumber(field);
}

// keys[i] is replaced by values[i], so both arrays need at least count entries.
void ApplyKeys(ModelObject* model, RGBA* keys, RGBA* values, int8_t count) {
    ColourKeyTable table;
    table.keys = keys;
    table.values = values;
    table.count = count;
    model->ApplyColourKeys(&table, model->clump);
}

// The channels are drawn separately, so the result is any opaque colour, not only a grey.
RGBA RandomGrey() {
    RGBA c{};
    c.red = static_cast<uint8_t>(GameRandom() & 255);
    c.green = static_cast<uint8_t>(GameRandom() & 255);
    c.blue = static_cast<uint8_t>(GameRandom() & 255);
    c.alpha = 255;
    return c;
}

} // namespace

int32_t LeadingNumber(const char* text) { return ParseTableNumber(text); }

Shopper::Shopper(int32_t type, VornGame* game_, Tokenizer* line, int32_t randomise,
                 int32_t fullSetUp, int32_t shareAnimations, uint8_t variant,
                 const char* texturePath, World* world_, Vector3* position_, int32_t skipModel)
    : Character(game_, nullptr, texturePath, world_, position_) {
    // Virtual calls made in this constructor reach Shopper's own versions, as the derived part
    // does not exist yet. A derived class with its own model therefore passes skipModel and does
    // that work itself.
    shopperType = type;
    char modelFile[kFieldSize] = {};
    if (line) line->NextToken(modelFile, sizeof modelFile, ',');
    const int32_t variants = NextNumber(line);
    // The lower bound of 1 also keeps the remainder below from dividing by zero.
    variantCount = static_cast<uint8_t>(std::clamp(variants, 1, 255));
    int16_t chosen = variant;
    // Variant 0 draws one from 1 to variantCount: with three variants, a remainder of 2 gives
    // variant 3.
    if (chosen == 0) chosen = static_cast<int16_t>(GameRandom() % variantCount + 1);
    if (!skipModel) {
        SetUpModel(type, modelFile, chosen, fullSetUp, shareAnimations);
        // Has to follow SetUpModel, because it looks up atomics in the clump and picks from the
        // animation list loaded there.
        HideBags();
        shadowAtomic = FindAtomicByName("shadow");
        SetShadowMode(game && game->settings && game->settings->shadows ? kRenderFlag : 0);
    }
    NextNumber(line); // the type: the caller's
    // A value of 1 or more is kept, plus 0 to extra - 1 when randomising: 40 with extra 10 gives
    // 40 to 49. Zero or less means "draw one" from 0 to draw - 1, so a saved 0 does not survive
    // this step; TakeExactNeeds puts it back.
    auto need = [&](int16_t& member, int32_t extra, int32_t draw) {
        const int32_t v = NextNumber(line);
        if (v >= 1) member = static_cast<int16_t>(randomise ? v + GameRandom() % extra : v);
        else member = static_cast<int16_t>(GameRandom() % draw);
    };
    need(hungerLimit, 10, 100);
    need(boredomLimit, 10, 100);
    need(cashMinimum, 10, 100);
    need(leaveThreshold, 10, 100);
    need(hunger, 10, 50);
    need(boredom, 10, 50);
    need(cash, 50, 100);
    {
        const int32_t v = NextNumber(line);
        if (v >= 1) {
            happiness = static_cast<int16_t>(randomise ? v + GameRandom() % 10 : v);
        } else {
            // Uses leaveThreshold, which must already be read, and starts at least 10 above it
            // unless the cap of 1000 cuts in. With threshold 30 and rating 200, r is 0 to 199 and
            // happiness 40 to 239.
            const int32_t rating = game ? game->blocks.rating.rating : 0;
            const int32_t r = rating >= 1 ? GameRandom() % rating : GameRandom() % 10;
            happiness = static_cast<int16_t>(std::min(leaveThreshold + r + 10, 1000));
        }
    }
    need(restlessness, 10, 100);
    const int32_t w = NextNumber(line);
    // Bad values fall back to a valid class, which keeps the shopper counted in Tally's group and
    // kind arrays.
    wealth = w >= 1 && w <= 4 ? w : 1;
    const int32_t t = NextNumber(line);
    transport = t >= 0 && t <= 3 ? t : 0;
    visitCount = static_cast<int16_t>(std::max(NextNumber(line), 0));
    purchases = static_cast<uint8_t>(std::max(NextNumber(line), 0));
    if (!skipModel) {
        // One to four purchases show one bag, five or more show both, the same steps at which
        // RecordSpending adds them during play.
        if (purchases >= 1) ShowBag(1, -1);
        if (purchases > 4) ShowBag(2, -1);
    }
    amountSpent = static_cast<int16_t>(std::max(NextNumber(line), 0));
    currentBlock = static_cast<int16_t>(NextNumber(line));
    const int32_t storeyNumber = NextNumber(line);
    if (game && game->map) {
        MallFloor* ground = game->map->GroundFloor();
        MallFloor* found = nullptr;
        // Storey 0 and a number that matches no storey both end on the ground floor.
        if (storeyNumber > 0) {
            for (MallFloor* s = ground; s; s = game->map->StoreyAbove(s)) {
                if (s->storeyNumber == storeyNumber) {
                    found = s;
                    break;
                }
            }
        }
        ChangeStorey(found ? found : ground);
    }
    // Skipped for prototypes, so every clone starts from the model's key colours and can get its
    // own.
    if (fullSetUp && !skipModel) {
        RandomiseColours();
        RandomiseSkin();
    }
}

// Clears the pointers to this shopper held by its place at an object and by the game's selection,
// which would otherwise dangle.
Shopper::~Shopper() {
    FreeLiftRide();
    ReleasePlace();
    if (game && game->selectedShopper == this) game->selectedShopper = nullptr;
}

ObjectList* Shopper::Prototypes() const { return game ? game->shopperTypes : nullptr; }

void Shopper::SetUpModel(int32_t type, const char* modelFile, int16_t variant, int32_t clone,
                         int32_t shareAnimations) {
    // Takes the first catalogue entry of the type whose name contains the variant number as text,
    // so a prototype without a name is never found.
    auto prototype = [&]() -> Shopper* {
        ObjectList* list = Prototypes();
        char digits[8];
        std::snprintf(digits, sizeof digits, "%d", variant);
        for (ListedObject* o = list ? list->head : nullptr; o; o = o->next) {
            auto* p = dynamic_cast<Shopper*>(o);
            if (p && p->shopperType == type && p->name && std::strstr(p->name, digits)) return p;
        }
        return nullptr;
    };
    if (!clone) {
        char file[kFieldSize];
        // Variant 1 is the file exactly as the table names it; other numbers are written into the
        // name.
        if (variant != 1) ReplaceDigitRuns(file, sizeof file, modelFile, variant);
        else std::snprintf(file, sizeof file, "%s", modelFile);
        LoadClump(file, kTextureFolder, 0);
        // The name has to be set, since clones find their prototype by it and RandomiseColours
        // reads it.
        if (!name) AssignOwnedString(&name, file);
        if (clump) {
            TranslucencySorter::PrepareClump(clump);
            TranslucencySorter::InstallCallbacks(clump);
            RegisterAsClumpOwner(this);
            ClumpSetVisibilityCallback(clump, AnimateClumpCallback);
        }
    } else {
        Shopper* p = prototype();
        // Without a prototype the shopper is left as it was, and the animation step below is
        // skipped too.
        if (!p) return;
        if (clump) {
            // The old clump leaves the world and the sorter before it is destroyed, and hierarchy
            // is cleared with it because PlayMain and PlayVariation use any hierarchy that is not
            // null.
            RemoveFromWorld();
            TranslucencySorter::ReleaseClump(clump);
            ClumpDestroy(clump);
            clump = nullptr;
            hierarchy = nullptr;
        }
        // Position and heading are carried across Load, then MoveTo places the new clump where the
        // shopper stood.
        const Vector3 keep = position;
        const float heading = rotation[1];
        ModelObject::Load(p, nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0);
        position = keep;
        rotation[1] = heading;
        if (clump) {
            RegisterAsClumpOwner(this);
            ClumpSetVisibilityCallback(clump, AnimateClumpCallback);
            Character::MoveTo(keep);
        }
    }
    if (!shareAnimations) {
        LoadAnimationList(kAnimationList);
        return;
    }
    Shopper* p = prototype();
    if (!p) return;
    // Only a list of its own is destroyed here. A shared one belongs to the prototype, and
    // animationsShared marks the borrowed pointer as such.
    if (animationList && !animationsShared) AnimatedModel::Destroy();
    animationList = p->animationList;
    animationsShared = 1;
    PlayAnimation();
}

// Animations come in pairs, the main one under mainId and its variation under mainId + 1: 200
// picks 200 and 201. The first record of each id wins, and a missing one leaves its pointer null.
void Shopper::SelectAnimations(int32_t mainId) {
    currentAnimationId = mainId;
    if (!animationList) return;
    Animation* main = nullptr;
    Animation* variation = nullptr;
    for (ListedObject* n = animationList->head; n && !(main && variation); n = n->next) {
        auto* r = static_cast<AnimationRecord*>(n);
        if (!main && r->id == mainId) main = r->animation;
        else if (!variation && r->id == mainId + 1) variation = r->animation;
    }
    currentAnimation = main;
    variationAnimation = variation;
    PlayMain();
}

void Shopper::PlayMain() {
    playingAnimation = currentAnimation;
    if (hierarchy && hierarchy->player && currentAnimation)
        AnimPlayerSetAnimation(hierarchy->player, currentAnimation);
}

void Shopper::PlayVariation() {
    if (!variationAnimation) return;
    // A variation already playing is not set again, so repeated calls do not restart it.
    if (playingAnimation == variationAnimation) return;
    playingAnimation = variationAnimation;
    if (hierarchy && hierarchy->player)
        AnimPlayerSetAnimation(hierarchy->player, variationAnimation);
}

void Shopper::HideBags() {
    if (Atomic* a = FindAtomicByName("bagr")) ClearAtomicFlags(kRenderFlag, a);
    if (Atomic* a = FindAtomicByName("bagl")) ClearAtomicFlags(kRenderFlag, a);
    // Set 100 is the one without bags; ShowBag switches to set 200.
    SelectAnimations(100);
    if (game && game->selectedShopper == this && game->mainPanel)
        game->mainPanel->ClearShopperPreview();
}

// Does nothing before the animations are loaded. Colours above 7 wrap: band 9 gives 9 & 7 = 1,
// green.
void Shopper::ShowBag(uint8_t which, int8_t colour) {
    if ((which != 1 && which != 2) || !animationList) return;
    if (colour < 0) colour = static_cast<int8_t>(GameRandom() & 7);
    static const RGBA kBagColours[8] = {{0, 0, 255, 255},   {0, 255, 0, 255},    {255, 0, 0, 255},
                                        {0, 255, 255, 255}, {255, 0, 255, 255},  {255, 255, 0, 255},
                                        {0, 0, 0, 255},     {255, 255, 255, 255}};
    SelectAnimations(200);
    Atomic* bag = which == 1 ? FindAtomicByNamePart("bagr") : FindAtomicByName("bagl");
    if (bag) SetAtomicFlags(kRenderFlag, bag);
    // Each bag has its own key colour in the model, red for the first and yellow for the second,
    // so that one can be coloured without the other.
    RGBA key = which == 1 ? RGBA{255, 0, 0, 255} : RGBA{255, 255, 0, 255};
    RGBA value = kBagColours[colour & 7];
    ApplyKeys(this, &key, &value, 1);
    if (game && game->selectedShopper == this && game->mainPanel)
        game->mainPanel->ClearShopperPreview();
}

void Shopper::RandomiseColours() {
    RGBA keys[5] = {{0, 0, 255, 255},
                    {130, 0, 255, 255},
                    {0, 130, 180, 255},
                    {0, 255, 0, 255},
                    {100, 50, 0, 255}};
    RGBA values[5];
    values[0] = RandomGrey();
    values[1] = RandomGrey();
    // The second draw happens only if the first fails, so the odds are 1/6 light grey, 5/18 black
    // and 5/9 blue.
    if (GameRandom() % 6 == 0) values[2] = {225, 225, 225, 255};
    else if (GameRandom() % 3 == 0) values[2] = {0, 0, 0, 255};
    else values[2] = {49, 118, 197, 255};
    values[3] = RandomGrey();
    const char* file = name ? name : "";
    // Only the part after the last slash is searched, so a folder name containing "old" does not
    // count.
    const char* slash = std::strrchr(file, '/');
    if (std::strstr(slash ? slash + 1 : file, "old")) {
        const uint8_t g = static_cast<uint8_t>(160 - (GameRandom() & 63));
        values[4] = {g, g, g, 255};
    } else if (GameRandom() % 3 == 0) {
        // k is at most 69, so the darkest result is 101, 41, 1 and no channel drops below zero.
        const int32_t k = GameRandom() % 70;
        values[4] = {static_cast<uint8_t>(170 - k), static_cast<uint8_t>(110 - k),
                     static_cast<uint8_t>(70 - k), 255};
    } else {
        values[4] = {0, 0, 0, 255};
    }
    ApplyKeys(this, keys, values, 5);
}

// Boredom and hunger stay within 0 to 100 and happiness within 0 to 1000. Happiness loses one more
// point for each limit broken, tested against the new values: 50 with a delta of -5 while too
// hungry and too bored becomes 43.
void Shopper::AdjustNeeds(int16_t boredomDelta, int16_t hungerDelta, uint16_t cashDelta,
                          int16_t happinessDelta, int32_t mode) {
    if (mode != 0 && mode != 1) return;
    if (mode == 1 && needsTimer < needsInterval) return;
    auto bounded = [](int32_t v) { return static_cast<int16_t>(v < 1 ? 0 : std::min(v, 100)); };
    boredom = bounded(boredom + boredomDelta);
    hunger = bounded(hunger + hungerDelta);
    // cashDelta is unsigned, so spending is passed as a wrapped negative: cash 20 plus 65531 (-5)
    // gives 65551, which narrows to 15. A result below 1 becomes 0.
    cash = static_cast<int16_t>(static_cast<uint16_t>(cash) + cashDelta);
    if (cash < 1) cash = 0;
    int32_t h = happiness + happinessDelta;
    if (cash < cashMinimum) --h;
    if (hunger > hungerLimit) --h;
    if (boredom > boredomLimit) --h;
    happiness = Clamp16(h < 1 ? 0 : h, 0, 1000);
    if (mode == 1) needsTimer = 0.0f;
}

// The ninth purchase still sends the shopper wandering, the tenth sends it away.
uint8_t Shopper::StateAfterPurchase() { return purchases < kMaxPurchases ? kWandering : kLeaving; }

void Shopper::Update() {
    const float stateTime = game ? game->stateTime : 0.0f;
    const float elapsed = stateTime - lastThinkTime;
    if (elapsed < 0.0f) lastThinkTime = 0.0f;
    // Walking comes first, so the checks below judge the block the shopper stands on after this
    // step.
    Character::Update();
    if (removeFlag || !storey) return;
    MallBlock* block = storey->blocks.BlockAt(currentBlock);
    if (block) {
        const bool floored = block->floorMaterial != nullptr;
        if (currentBlock != previousBlock) {
            // Counts entries into plain blocks that have no debris yet. With a threshold of 25 the
            // 26th entry drops litter and restarts the count; a block without floor material keeps
            // its count at 0.
            if (block->cell.cellKind == 0 && !block->cell.hasDebris) {
                block->cell.footfall = static_cast<uint8_t>(block->cell.footfall + 1);
                const int32_t limit = game ? game->blocks.level.litterThreshold : 25;
                if (floored && block->cell.footfall > limit) {
                    block->cell.footfall = 0;
                    block->AddDebris(static_cast<uint8_t>(storey->storeyNumber), nullptr);
                } else if (!floored) {
                    block->cell.footfall = 0;
                }
            }
        }
        // Above the ground storey a shopper on missing floor is removed, except while it uses an
        // object such as stairs or a lift. The exempt kind excuses only the noFloor mark, not
        // missing floor material.
        const bool hole = block->cell.cellKind != kHoleExemptKind && block->cell.noFloor;
        if ((!floored || hole) && storey->storeyNumber >= 1 && current != kUsingObject) {
            removeFlag = 1;
            return;
        }
    }
    // A new month holds back only the timed pass; stepping onto another block opens the gate
    // regardless.
    const bool gate =
        (elapsed > thinkInterval && !(game && game->newMonth)) || currentBlock != previousBlock;
    if (!gate || !active) return;
    // Paused: no decision either. Nothing a shopper weighs changes while the
    // game stands still, and a choice made then (to leave, say) would change
    // the mall that is saved.
    if (game && game->timeScale == 0.0f) return;
    needsTimer += game ? game->timeScale * game->frameTime : 0.0f;
    StateMachine::Update();
    lastThinkTime = elapsed;
    // Mode 0 applies the loss of 5 at once, without waiting for needsTimer.
    if (usedPathSearch) AdjustNeeds(0, 0, 0, -5, 0);
}

// Counts in the mall's statistics only; the shopper's own purchases field is left alone.
void Shopper::RecordVisit() {
    if (game) Tally(game->blocks.population.purchases, 1);
}

// Type and transport index from 0 but wealth from 1: type 2, wealth 3, transport 0 raises
// byType[2], byGroup[2] and byKind[0]. A value out of range skips just its own class, and the
// totals still grow.
void Shopper::Tally(PeopleTally& t, uint16_t amount, bool saturate) const {
    ClassifiedCounts& c = t.counts;
    auto add = [amount, saturate](int16_t& v) { AddToCounter(v, amount, saturate); };
    auto addAll = [&](int16_t* all, int16_t* month, int16_t* year, int32_t i) {
        add(all[i]);
        add(month[i]);
        add(year[i]);
    };
    if (shopperType >= 0 && shopperType < 8)
        addAll(c.byType, c.byTypeMonth, c.byTypeYear, shopperType);
    if (wealth >= 1 && wealth <= 4) addAll(c.byGroup, c.byGroupMonth, c.byGroupYear, wealth - 1);
    if (transport >= 0 && transport <= 3) addAll(c.byKind, c.byKindMonth, c.byKindYear, transport);
    t.total += amount;
    add(t.totalMonth);
    add(t.totalYear);
}

// Must run before the caller raises purchases, as the tests look at the count before this sale. A
// negative band gives the bag a random colour.
int32_t Shopper::RecordSpending(uint16_t amount, int32_t band) {
    if (game) Tally(game->blocks.population.spending, amount, true);
    if (purchases == 0) ShowBag(1, static_cast<int8_t>(band));
    else if (purchases == 4) ShowBag(2, static_cast<int8_t>(band));
    return band;
}

// Fills every field even when it returns false; false means that the state is not one to be saved.
bool Shopper::FillRecord(ShopperRecord& r) const {
    r.state = current;
    const Vector3 at = Position();
    r.x = at.x;
    r.z = at.z;
    r.model = name ? name : "";
    r.variants = variantCount;
    r.type = shopperType;
    // The same order as the constructor's reads and the array in TakeExactNeeds; change all three
    // together.
    const int16_t values[9] = {hungerLimit, boredomLimit, cashMinimum, leaveThreshold, hunger,
                               boredom,     cash,         happiness,   restlessness};
    std::copy(values, values + 9, r.values);
    r.wealth = wealth;
    r.transport = transport;
    r.value4 = visitCount;
    r.purchases = purchases;
    r.value5 = amountSpent;
    int32_t block = currentBlock;
    // A shopper inside a shop or on an object is saved at the door block, so that it loads back
    // there.
    if (current == kInShop && targetShop) block = targetShop->doorBlock;
    if (current == kUsingObject && targetObject) block = targetObject->doorBlock;
    r.block = static_cast<int16_t>(block);
    r.storey = storey ? storey->storeyNumber : 0;
    return current != kArriving && current != kLeaving && current != kDeparting;
}

// Meant to run after construction: the constructor would turn a saved hunger of 0 into a random 0
// to 49.
void Shopper::TakeExactNeeds(const ShopperRecord& r) {
    int16_t* const values[9] = {&hungerLimit, &boredomLimit, &cashMinimum, &leaveThreshold, &hunger,
                                &boredom,     &cash,         &happiness,   &restlessness};
    for (int i = 0; i < 9; ++i) *values[i] = std::max<int16_t>(r.values[i], 0);
}

std::string Shopper::RecordLine() const {
    ShopperRecord r;
    if (!FillRecord(r)) return {};
    return FormatShopperRecord(r);
}

void Shopper::WriteRecord(FILE* out) {
    const std::string line = RecordLine();
    // An empty line means a state that is not stored, and then nothing reaches the file.
    if (out && !line.empty()) std::fwrite(line.data(), 1, line.size(), out);
}

int32_t Shopper::FindPath(int16_t fromBlock, int16_t toBlock) {
    return Character::FindPath(fromBlock, toBlock);
}

int32_t Shopper::StateWord() const {
    switch (current) {
    case kArriving:
        return 3;
    case kLeaving:
    case kDeparting:
        return 5;
    case kUsingObject:
        return 6;
    default:
        return 1;
    }
}

Vector3 Shopper::Position() const { return *const_cast<Shopper*>(this)->GetPosition(); }

Frame* Shopper::ModelFrame() const { return ClumpFrame(); }

void Shopper::AddToWorld() { ModelObject::AddToWorld(); }

void Shopper::RemoveFromWorld() { ModelObject::RemoveFromWorld(); }

void Shopper::SetShadowMode(int32_t mode) {
    if (!shadowAtomic) return;
    // The whole flags byte: drawn (4) or nothing.
    AtomicSetFlags(shadowAtomic, (mode & kRenderFlag) ? kRenderFlag : 0);
    if (Frame* frame = AtomicGetFrame(shadowAtomic)) FrameMarkDirty(frame);
}

// Tests targetShop, whereas the base version tests Target(), which here is targetObject. A null
// shop is refused first, or it would match a shopper without a target.
bool Shopper::ReleaseShop(const MallObject* shop) {
    if (!shop || targetShop != shop) return false;
    targetShop = nullptr;
    return true;
}

bool Shopper::EndsWalkIn() const {
    return current == kArriving && passedFirstStrip == 0 && passedSecondStrip == 0;
}

void Shopper::BeforeReplan() {
    if (current == kArriving && targetObject && spawnPoint)
        targetObject->RebuildFloorPath(spawnPoint, storey);
}

// Moves the shopper and its path search together. Writing through the reference from Storey()
// changes only the first and leaves the search on the old storey.
void Shopper::ChangeStorey(MallFloor* to) {
    if (!to) return;
    storey = to;
    if (pathSearch) pathSearch->storey = to;
}

void Shopper::FreeLiftRide() {
    delete liftRide;
    liftRide = nullptr;
}

void Shopper::ReleasePlace() {
    // The slot is cleared only while it still holds this shopper, so a place since taken by
    // someone else is kept. The shopper's own place fields are reset in any case.
    if (personFlag && targetObject && targetObject->triggers &&
        placeIndex < targetObject->triggerCount && targetObject->triggers[placeIndex] == this)
        targetObject->triggers[placeIndex] = nullptr;
    personFlag = 0;
    placeIndex = 0;
    useTimer = 0.0f;
}

// A row with three variants makes three prototypes sharing one type, the row's index from 0.
// Replacing a catalogue deletes the old prototypes, so no shopper still borrowing their animations
// may remain.
void LoadVisitorTable(VornGame* game, const char* path, ObjectList*& catalogue,
                      Shopper* (*make)(int32_t type, VornGame* game, Tokenizer* line,
                                       uint8_t variant)) {
    if (!game) return;
    if (catalogue) DeleteObjectList(catalogue);
    catalogue = new ObjectList;
    std::vector<Shopper*> made;
    int32_t type = 0;
    ReadTable(path, [&](const char* line) {
        Tokenizer probe(line);
        // Skips the model file; the second field is the variant count.
        NextTableField(probe);
        const int32_t variants = std::clamp(LeadingNumber(NextTableField(probe).c_str()), 1, 255);
        for (int32_t v = 1; v <= variants; ++v) {
            // Each variant gets a fresh tokenizer, because make moves the cursor through the row.
            Tokenizer fields(line);
            Shopper* p = make(type, game, &fields, static_cast<uint8_t>(v));
            // Prototypes never search.
            if (p->pathSearch) p->pathSearch->Release();
            delete p->pathSearch;
            p->pathSearch = nullptr;
            made.push_back(p);
        }
        ++type;
    });
    // The catalogue in table order from its head.
    for (auto it = made.rbegin(); it != made.rend(); ++it) catalogue->Insert(*it);
}

void LoadShopperTypes(VornGame* game, const char* path) {
    if (!game) return;
    LoadVisitorTable(game, path, game->shopperTypes,
                     [](int32_t type, VornGame* g, Tokenizer* line, uint8_t variant) {
                         // The three zeros keep table values unrandomised, load the model from
                         // file and give the prototype its own animations.
                         return new Shopper(type, g, line, 0, 0, 0, variant, nullptr, nullptr,
                                            nullptr, 0);
                     });
}

Shopper* MakeShopperFromTable(VornGame* game, int32_t type, uint8_t variant) {
    if (!game || type < 0) return nullptr;
    std::string row;
    int32_t index = 0;
    ReadTable(Shopper::kTable, [&](const char* line) {
        // The index counts on past the wanted row, so exactly one row matches; a type beyond the
        // end leaves row empty and returns null.
        if (index++ == type) row = line;
    });
    if (row.empty()) return nullptr;
    Tokenizer fields(row.c_str());
    // The three ones randomise the needs, clone the prototype and share its animations, so without
    // a loaded catalogue the visitor has no model.
    return new Shopper(type, game, &fields, 1, 1, 1, variant, nullptr, nullptr, nullptr, 0);
}
