/*
 * Keeps a calendar of twelve months, each a 32-bit word with campaign bits, a promotion bit and
 * the promotion's id in the upper half, and stands the month's promotion in the atriums. Presses
 * change the edited calendar; Hide moves most of it into the active one, which costs, saving and
 * the atriums go by. Update starts a month and has RunMonth compare this month's word with last
 * month's for each atrium, placing or removing models. Promotions own their models and atrium
 * records merely point to them. What Hide holds back is taken over after the last atrium.
 */
#include "game/mall/promotions.h"

#include <cstdio>
#include <cstring>

#include "app/framework/application.h"
#include "app/framework/button.h"
#include "app/framework/cursor.h"
#include "app/framework/font.h"
#include "app/framework/modelobject.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "app/framework/viewcamera.h"
#include "app/services/sound.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "game/mall/mallobject.h"
#include "game/mall/services.h"
#include "game/mall/tables.h"
#include "game/mall/techtree.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"

namespace {

constexpr const char* kFolder = "./data/images/panels/promo/";
// Masks to be ANDed into a month's word. 0xFFFF001E keeps the promotion's id and clears bit 0, so
// a word of 5 becomes 4; the other two clear bits 1 and 2.
constexpr uint32_t kCampaignRemoval[3] = {0xFFFF001Eu, 0xFFFF001Du, 0xFFFF001Bu};
// Clears the whole upper half along with bit 3, so the id goes with the promotion bit while
// campaign bits 0 to 2 stay.
constexpr uint32_t kPromotionRemoval = 0x0017u;

// The cast holds as long as this handler is given just to buttons of a PromotionPanel, as kButtons
// does.
void OnButton(Button* button) {
    if (button && button->parent)
        static_cast<PromotionPanel*>(button->parent)->Press(button->legendIndex);
}

ButtonSpec Spec(uint32_t text) { return ButtonSpec{OnButton, text, 0}; }

// The length must match the 23 passed in the constructor; Press handles numbers 1 to 23, the last
// twelve being the months.
const ButtonSpec kButtons[23] = {Spec(97),  Spec(107), Spec(108), Spec(109), Spec(110), Spec(118),
                                 Spec(119), Spec(120), Spec(121), Spec(0),   Spec(0),   Spec(0),
                                 Spec(0),   Spec(0),   Spec(0),   Spec(0),   Spec(0),   Spec(0),
                                 Spec(0),   Spec(0),   Spec(0),   Spec(0),   Spec(0)};

// Widens the text one char at a time, which is right for ASCII alone.
std::u16string Price(int32_t value) {
    const std::string text = FormatNumber(value, "$");
    return std::u16string(text.begin(), text.end());
}

// The record of a promotion's object placed in the atrium, or null.
PlacedObjectRecord* PlacedOf(AtriumRecord* record, const Promotion* promotion) {
    // A placed record knows its model but not the promotion, so the match is made by asking
    // whether the promotion's own list holds that model.
    if (!record || !record->placed || !promotion) return nullptr;
    for (ListedObject* n = record->placed->head; n; n = n->next) {
        auto* placed = static_cast<PlacedObjectRecord*>(n);
        if (promotion->objects->Holds(placed->object)) return placed;
    }
    return nullptr;
}

// Tells a spare model from one in use. RunMonth relies on it to avoid giving two atriums the same
// model.
bool PlacedAnywhere(ObjectList* atriums, const ModelObject* object) {
    for (ListedObject* a = atriums ? atriums->head : nullptr; a; a = a->next) {
        ObjectList* placed = static_cast<AtriumRecord*>(a)->placed;
        for (ListedObject* n = placed ? placed->head : nullptr; n; n = n->next)
            if (static_cast<PlacedObjectRecord*>(n)->object == object) return true;
    }
    return false;
}

// Takes the atrium's object of the promotion out of the world and frees it
// for another atrium.
void Unplace(AtriumRecord* record, const Promotion* promotion) {
    // The model is read from the record, so it leaves the world before the record is deleted. It
    // stays in the promotion's list.
    PlacedObjectRecord* placed = PlacedOf(record, promotion);
    if (!placed) return;
    placed->object->RemoveFromWorld();
    record->placed->Remove(placed);
    delete placed;
}

// RunMonth passes 0 while a promotion takes the place of the atrium's centre and 5 when the
// promotion ends. An atrium without such an atomic is left alone.
void SetCentreFlags(MallObject* atrium, uint8_t flags) {
    if (!atrium) return;
    if (Atomic* centre = atrium->FindAtomicByName("centre")) AtomicSetFlags(centre, flags);
}

} // namespace

Promotion::~Promotion() {
    DeleteObjectList(objects);
    delete picture;
    delete icon;
}

// Frees the records of what was placed; the models themselves are in the promotions' lists.
AtriumRecord::~AtriumRecord() { DeleteObjectList(placed); }

PromotionPanel::PromotionPanel(VornGame* owner)
    : Panel(owner, "./data/images/panels/promo/atrium.png", 0, 0, kButtons, 23, 1, 0), game(owner) {
    ClearState();
}

PromotionPanel::~PromotionPanel() { Release(); }

// Overwrites pointers without freeing them, so whatever they own must be freed first, as Release
// does.
void PromotionPanel::ClearState() {
    for (int i = 0; i < 12; ++i) {
        activeCalendar[i] = editedCalendar[i] = 0;
        slotPositions[i][0] = slotPositions[i][1] = 0.0f;
    }
    for (int i = 0; i < 8; ++i) {
        toolImages[i] = nullptr;
        slotPictures[i] = nullptr;
    }
    promotions = nullptr;
    currentPromotion = nullptr;
    atriums = nullptr;
    atriumCount = atriumsToProcess = monthPending = calendarPending = 0;
    cursorImage = nullptr;
    for (int i = 0; i < 3; ++i) {
        campaignPrices[i] = 0;
        campaignPriceTexts[i].clear();
    }
    promotionPriceText.clear();
    tool = -1;
    cursorNormal = 1;
}

// Ends with cleared pointers, so the destructor can run after an earlier Release without freeing
// anything twice.
void PromotionPanel::Release() {
    Hide();
    for (int i = 0; i < 8; ++i) {
        if (toolImages[i]) RasterDestroy(toolImages[i]);
        delete slotPictures[i];
    }
    DeleteObjectList(promotions);
    DeleteObjectList(atriums);
    ClearState();
}

void PromotionPanel::Setup() {
    if (game) {
        x = static_cast<float>(game->screenWidth) * 0.5f - width * 0.5f;
        y = static_cast<float>(game->screenHeight) * 0.5f - height * 0.5f;
    }
    for (int i = 0; i < 12; ++i) {
        // Month i belongs to the button whose name contains i + 12, the number Press uses for it
        // too. The stored position includes the panel's x and y, so these must be set beforehand.
        const std::string number = std::to_string(i + 12);
        for (PanelChild* c = children; c; c = c->next) {
            if (!c->button || !c->button->name || !std::strstr(c->button->name, number.c_str()))
                continue;
            slotPositions[i][0] = c->button->x + x;
            slotPositions[i][1] = c->button->y + y;
            break;
        }
    }
    // A second setup of the same panel replaces its pictures and keeps the
    // promotions already loaded (atriums may show their models).
    if (cursorImage) EndTool();
    // The cursor may be showing one of these rasters, which is why the tool is ended before they
    // are destroyed.
    for (int i = 0; i < 8; ++i) {
        if (toolImages[i]) RasterDestroy(toolImages[i]);
        toolImages[i] = nullptr;
        delete slotPictures[i];
        slotPictures[i] = nullptr;
    }
    ImageSetPath("");
    // Slot pictures are indexed by a month's campaign bits: number 5 shows campaigns 0 and 2
    // together, and index 0 stays null for none. Tool images are stored from 0, matching buttons 2
    // to 9 less 2.
    for (int k = 1; k <= 8; ++k) {
        char file[96];
        if (k <= 7) {
            std::snprintf(file, sizeof file, "%spromo%d.png", kFolder, k);
            slotPictures[k] = new Picture(game, file, 0, 0, 1, nullptr, 0);
        }
        std::snprintf(file, sizeof file, "%sc%d.png", kFolder, k);
        toolImages[k - 1] = RasterCreateFromImageFile(file);
    }
    if (!promotions || !promotions->head) LoadPromotions("./data/models/spec/atriums/promo.csv");
    UpdateMonths();
    SetCurrent(promotions ? static_cast<Promotion*>(promotions->tail) : nullptr);
}

// Sets the promotion and its price text together, so the panel doesn't show one promotion with
// another's price.
void PromotionPanel::SetCurrent(Promotion* promotion) {
    currentPromotion = promotion;
    promotionPriceText = promotion ? Price(promotion->cost) : std::u16string();
}

// A file that can't be opened leaves the list as it was; while that is empty, the next Setup tries
// again.
void PromotionPanel::LoadPromotions(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return;
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    ParsePromotions(bytes.data(), bytes.size(), true);
}

// The first line holds the three campaign prices, and each later one a promotion: model file, id,
// picture, name, cost. Fields are taken in sequence, so the reads must keep this order. Without
// models, neither models nor pictures are created.
bool PromotionPanel::ParsePromotions(const char* bytes, size_t size, bool withModels) {
    bool prices = true;
    const TableReadResult result = ParseTable(bytes, size, [&](const char* line) {
        Tokenizer fields(line);
        if (prices) {
            prices = false;
            for (int i = 0; i < 3; ++i) {
                // Narrowed to 16 bits, so a price must not exceed 32767.
                campaignPrices[i] = static_cast<int16_t>(NextTableInt(fields));
                campaignPriceTexts[i] = Price(campaignPrices[i]);
            }
            return;
        }
        auto* promotion = new Promotion;
        promotion->objects = new ObjectList;
        promotion->modelFile = NextTableField(fields);
        const int32_t id = NextTableInt(fields);
        // Sixteen bits, because a calendar word keeps the id in its upper half.
        promotion->id = static_cast<uint16_t>(id);
        // One model is made ahead; RunMonth adds more when several atriums need one.
        if (withModels) {
            auto* object = new ModelObject(game, promotion->modelFile.c_str());
            promotion->objects->Insert(object);
        }
        // Read even when no picture is wanted, since the name and cost come after it. A field of 0
        // or an empty one means no picture and no icon.
        const std::string picture = NextTableField(fields);
        if (withModels && picture != "0" && !picture.empty()) {
            promotion->picture = new Picture(game, picture.c_str(), 0, 0, 1, nullptr, 0);
            promotion->icon = new Picture(game, picture.c_str(), 0, 0, 1, nullptr, 0, 43, 34);
        }
        promotion->name = RegisterTableName(game, NextTableField(fields));
        promotion->cost = NextTableInt(fields);
        if (!promotions) promotions = new ObjectList;
        promotions->Insert(promotion);
    });
    return result.opened;
}

// With a duplicate id the first in the list wins. Null is an ordinary result, as for a month
// without a promotion, and callers test for it.
Promotion* PromotionPanel::FindPromotion(uint16_t id) const {
    if (!promotions) return nullptr;
    for (ListedObject* n = promotions->head; n; n = n->next)
        if (static_cast<Promotion*>(n)->id == id) return static_cast<Promotion*>(n);
    return nullptr;
}

void PromotionPanel::AddAtrium(MallObject* atrium) {
    ++atriumCount;
    if (!atriums) atriums = new ObjectList;
    atriums->Insert(new AtriumRecord(atrium));
}

// The sample leaves the manager's list before it is deleted, so the list keeps no dangling entry.
// The null pointer lets RunMonth start another sound.
void PromotionPanel::StopSound() {
    SoundManager* sounds = game ? game->sounds : nullptr;
    if (!sounds || !sounds->promotion) return;
    sounds->promotion->Stop();
    if (sounds->samples) sounds->samples->Remove(sounds->promotion);
    delete sounds->promotion;
    sounds->promotion = nullptr;
}

// The count is lowered first, so the tests below see the number of atriums that remain.
void PromotionPanel::RemoveAtrium(MallObject* atrium) {
    if (atriumCount == 0) return;
    --atriumCount;
    AtriumRecord* record = nullptr;
    for (ListedObject* n = atriums ? atriums->tail : nullptr; n && !record; n = n->prev)
        if (static_cast<AtriumRecord*>(n)->atrium == atrium) record = static_cast<AtriumRecord*>(n);
    if (!record) return;
    if (record->placed) {
        // The next node and the model are read before the record is deleted, as both are reached
        // through it.
        for (ListedObject* n = record->placed->head; n;) {
            ListedObject* next = n->next;
            ModelObject* object = static_cast<PlacedObjectRecord*>(n)->object;
            record->placed->Remove(n);
            delete n;
            object->RemoveFromWorld();
            ObjectList* owner = object->List();
            // A model is deleted if atriums remain and its promotion has another. With two atriums
            // showing two models, removing one atrium leaves one model; the last model is kept for
            // later use.
            if (atriumCount > 0 && owner && owner->count > 1) {
                owner->Remove(object);
                delete object;
            }
            n = next;
        }
    }
    atriums->Remove(record);
    delete record;
    // Promotions need an atrium, so with the last one gone both calendars lose their promotion
    // bits and ids. Campaigns carry on.
    if (atriumCount == 0) {
        for (int i = 0; i < 12; ++i) {
            activeCalendar[i] &= kCampaignBits;
            editedCalendar[i] &= kCampaignBits;
        }
        StopSound();
    }
}

// Months count from 1, and 0 means the current one; anything else outside 1 to 12 costs nothing. A
// promotion is paid for per atrium: at 200 with three atriums it adds 600 to the campaigns.
int32_t PromotionPanel::MonthCost(int32_t month) const {
    if (month == 0) month = currentMonth + 1;
    if (month < 1 || month > 12) return 0;
    const uint32_t word = activeCalendar[month - 1];
    int32_t cost = 0;
    for (int i = 0; i < 3; ++i)
        if (word & (1u << i)) cost += campaignPrices[i];
    if (word & kPromotionBit) {
        if (const Promotion* p = FindPromotion(static_cast<uint16_t>(word >> 16)))
            cost += atriumCount * p->cost;
    }
    return cost;
}

void PromotionPanel::ShowObjects(int32_t show) {
    if (!atriumCount || !promotions) return;
    const Promotion* p = FindPromotion(static_cast<uint16_t>(activeCalendar[currentMonth] >> 16));
    if (!p || !p->objects) return;
    for (ListedObject* n = p->objects->head; n; n = n->next) {
        auto* object = static_cast<ModelObject*>(n);
        // Spare models belong to no atrium and have no place to stand, so they are passed over.
        if (!PlacedAnywhere(atriums, object)) continue;
        if (show) {
            object->AddToWorld();
        } else {
            object->RemoveFromWorld();
        }
    }
}

// Reaches every loaded model, placed or spare. Without a scene they are all given a null world.
void PromotionPanel::SetWorld() {
    World* world = game && game->worldScene ? game->worldScene->EngineWorld() : nullptr;
    if (!promotions) return;
    for (ListedObject* p = promotions->head; p; p = p->next)
        for (ListedObject* n = static_cast<Promotion*>(p)->objects->head; n; n = n->next)
            static_cast<ModelObject*>(n)->world = world;
}

// Saves the active calendar, not pending edits, as decimal words in the order ReadRecord takes
// them. Promotion 6000 with campaign 0 is 6000 * 65536 + 8 + 1 = 393216009.
void PromotionPanel::Write(std::string& out) const {
    for (int i = 0; i < 12; ++i) {
        if (i) out += ",";
        out += std::to_string(activeCalendar[i]);
    }
    out += "\n";
}

void PromotionPanel::ReadRecord(Tokenizer* line) {
    // Every month's campaigns apply at once; promotions wait for the
    // atriums' processing.
    const int32_t month = game ? game->month - 1 : -1;
    for (int i = 0; i < 12; ++i) {
        const uint32_t word =
            static_cast<uint32_t>(ParseTableNumber(NextTableField(*line).c_str()));
        editedCalendar[i] = word;
        // Last month's word loses its id here, so RunMonth sees the current promotion as new and
        // places its models. The full words follow after the last atrium.
        activeCalendar[i] = i == month ? word : (word & kCampaignBits);
    }
    calendarPending = 1;
    atriumsToProcess = atriumCount;
    if (atriumCount == 0) {
        // Nothing will process the atriums: the calendar is taken over now.
        for (int i = 0; i < 12; ++i) activeCalendar[i] = editedCalendar[i];
        calendarPending = 0;
    }
}

void PromotionPanel::Show() {
    visible = 1;
    tool = -1;
}

// Closing the panel is what applies the edits, in two stages: campaigns in all months at once,
// then promotions except the current month's.
void PromotionPanel::Hide() {
    visible = 0;
    tool = -1;
    for (int i = 0; i < 12; ++i) {
        if (activeCalendar[i] == editedCalendar[i]) continue;
        // Takes the campaign bits from the edited word and leaves the promotion as it was. If the
        // words now agree, nothing is pending for this month.
        activeCalendar[i] =
            (activeCalendar[i] & ~kCampaignBits) | (editedCalendar[i] & kCampaignBits);
        if (activeCalendar[i] == editedCalendar[i]) continue;
        calendarPending = 1;
        // The current month's promotion may be standing in the atriums, so its change waits until
        // RunMonth has dealt with the last of them.
        if (i != currentMonth)
            activeCalendar[i] =
                (editedCalendar[i] & ~kCampaignBits) | (activeCalendar[i] & kCampaignBits);
    }
}

bool PromotionPanel::EditedHas(uint32_t bits) const {
    for (uint32_t w : editedCalendar)
        if (w & bits) return true;
    return false;
}

// Button k is 2 to 9, giving image 0 to 7. The former tool's image is popped before the new one is
// pushed. The word is kept as a signed number, with -1 for no tool.
void PromotionPanel::ChooseTool(int32_t k, uint32_t word) {
    tool = static_cast<int32_t>(word);
    toolButton = k;
    Cursor* cursor = game && game->app ? game->app->cursor : nullptr;
    if (cursorImage && cursor) cursor->PopImage();
    cursorImage = toolImages[k - 2];
    if (cursorImage && cursor) cursor->PushImage(cursorImage);
}

void PromotionPanel::EndTool() {
    Cursor* cursor = game && game->app ? game->app->cursor : nullptr;
    if (cursorImage && cursor) cursor->PopImage();
    cursorImage = nullptr;
    tool = -1;
}

void PromotionPanel::Press(int32_t k) {
    const bool hasAtriums = atriumCount != 0;
    // The word a month gets for this promotion: id 6000, which is 0x1770, in the upper half and
    // the promotion bit below.
    const uint32_t promotionWord =
        currentPromotion ? (static_cast<uint32_t>(currentPromotion->id) << 16) | kPromotionBit : 0;
    if (k == 1) {
        Hide();
    } else if (k >= 2 && k <= 4) {
        // Buttons 2, 3 and 4 give the words 1, 2 and 4, one campaign bit each.
        ChooseTool(k, 1u << (k - 2));
    } else if (k == 5) {
        if (hasAtriums && currentPromotion) ChooseTool(k, promotionWord);
    } else if (k >= 6 && k <= 8) {
        // A removal tool can be taken up only while some month has that campaign.
        if (EditedHas(1u << (k - 6))) ChooseTool(k, kCampaignRemoval[k - 6]);
    } else if (k == 9) {
        if (hasAtriums && EditedHas(kPromotionBit)) ChooseTool(k, kPromotionRemoval);
    } else if (k == 10 || k == 11) {
        if (!hasAtriums || !promotions || !currentPromotion) return;
        // Past either end of the list the choice wraps round to the other end.
        ListedObject* n = k == 10 ? currentPromotion->next : currentPromotion->prev;
        if (!n) n = k == 10 ? promotions->head : promotions->tail;
        SetCurrent(static_cast<Promotion*>(n));
        const uint32_t t = static_cast<uint32_t>(tool);
        if (tool != -1 && (t & kPromotionBit))
            tool = static_cast<int32_t>((t & 0xFFFFu) |
                                        (static_cast<uint32_t>(currentPromotion->id) << 16));
    } else if (k >= 12 && k <= 23 && tool != -1) {
        const uint32_t t = static_cast<uint32_t>(tool);
        uint32_t& w = editedCalendar[k - 12];
        if (t & kRemovalBit) {
            w &= t;
        } else {
            // ORing two ids would mix them: 6002 (0x1772) over 6001 (0x1771) gives 0x1773, or
            // 6003. The upper half is then replaced by the tool's id, and the campaign bits stay.
            w |= t;
            if ((w & kPromotionBit) && (t & kPromotionBit) && (w >> 16) != (t >> 16))
                w = (w & 0xFFFFu) | (t & 0xFFFF0000u);
        }
        // For a removal tool, the inverted low four bits are the bit it clears: 0xFFFF001E gives 1
        // and 0x0017 gives 8. Once no month has that bit, the tool is put away.
        if (toolButton >= 6 && toolButton <= 9 && !EditedHas(~t & 0xFu)) EndTool();
    }
}

// Turns months 1 to 12 into indexes 0 to 11. January has index 0 and December, 11, as its previous
// month; without a game or with a month out of range the index is 11.
void PromotionPanel::UpdateMonths() {
    const int32_t month = game ? game->month : 0;
    currentMonth = month < 1 || month > 12 ? 11 : month - 1;
    previousMonth = currentMonth == 0 ? 11 : currentMonth - 1;
}

void PromotionPanel::Update() {
    Panel::Update();
    Cursor* cursor = game && game->app ? game->app->cursor : nullptr;
    // Hide drops the tool but leaves the cursor's image, which is popped here on the next update.
    if (!visible && cursorImage) {
        cursorImage = nullptr;
        if (cursor) cursor->PopImage();
        tool = -1;
    }
    if (promotions) {
        for (ListedObject* p = promotions->head; p; p = p->next) {
            ObjectList* objects = static_cast<Promotion*>(p)->objects;
            if (!objects || !objects->tail || !static_cast<ModelObject*>(objects->tail)->inWorld)
                continue;
            for (ListedObject* n = objects->head; n; n = n->next)
                static_cast<ModelObject*>(n)->Update();
        }
    }
    UpdateMonths();
    // Remembered in a flag because a new month can arrive while atriums are still waiting; it
    // starts once none are left.
    if (game && game->newMonth) monthPending = 1;
    if (game && cursor) {
        const bool over = visible && game->mouseX >= x && game->mouseX < x + width &&
                          game->mouseY >= y && game->mouseY < y + height;
        const auto* hovered = dynamic_cast<Button*>(hoveredChild);
        // The months and the bare panel count as tool area, buttons 1 to 11 do not. A hovered
        // child that is no button gives null and counts as bare panel.
        const bool toolArea = over && (!hovered || hovered->legendIndex > 11);
        // The flag changes when the pointer crosses the border, so the image is pushed or popped
        // once per crossing and not on every update.
        if (!toolArea && cursorNormal == 0) {
            cursorNormal = 1;
            if (cursorImage) cursor->PopImage();
        } else if (toolArea && cursorNormal == 1) {
            cursorNormal = 0;
            if (cursorImage) cursor->PushImage(cursorImage);
        }
    }
    if (monthPending && atriumsToProcess == 0) {
        monthPending = 0;
        atriumsToProcess = atriumCount;
    }
    // RunMonth lowers the counter, so the loop ends after as many atriums as were due, within this
    // one update.
    for (ListedObject* n = atriums ? atriums->head : nullptr; n && atriumsToProcess;) {
        ListedObject* next = n->next;
        RunMonth(static_cast<AtriumRecord*>(n));
        n = next;
    }
}

// Handles one atrium. The same promotion two months running leaves its model and sound alone; a
// different one replaces the model, a new one hides the centre, and an ended one brings the centre
// back.
void PromotionPanel::RunMonth(AtriumRecord* record) {
    const uint32_t cur = activeCalendar[currentMonth];
    const uint32_t prev = activeCalendar[previousMonth];
    const bool changed = (cur >> 16) != (prev >> 16);
    Promotion* previous = FindPromotion(static_cast<uint16_t>(prev >> 16));
    SoundManager* sounds = game ? game->sounds : nullptr;
    MallObject* atrium = record->atrium;
    if (cur & kPromotionBit) {
        if ((prev & kPromotionBit) && changed) {
            Unplace(record, previous);
        } else if (!(prev & kPromotionBit)) {
            SetCentreFlags(atrium, 0);
        }
        if (changed) StopSound();
        const uint16_t id = static_cast<uint16_t>(cur >> 16);
        // Ids 6000 to 6018 have a sound, in files promo10 to promo28: id 6003 plays promo13. A
        // sample already present is kept, so the atriums share one.
        if (sounds && !sounds->promotion && id >= 6000 && id <= 6018) {
            char file[64];
            std::snprintf(file, sizeof file, "./data/sound/promo%d.wav", 10 + id - 6000);
            sounds->promotion = new SoundSample(game, file, 1);
            if (!sounds->samples) sounds->samples = new ObjectList;
            sounds->samples->Insert(sounds->promotion);
            sounds->promotion->SetVolume(255);
            if (!game->settings || game->settings->sfx) SoundSample::Play(sounds->promotion, 0);
        }
        Promotion* promotion = FindPromotion(id);
        if (changed && promotion && atrium) {
            // Each atrium has its own object: one placed here already, else
            // one no atrium holds, else a new one.
            PlacedObjectRecord* mine = PlacedOf(record, promotion);
            ModelObject* object = mine ? mine->object : nullptr;
            // Searches for a spare only when this atrium has no model of the promotion yet.
            for (ListedObject* n = promotion->objects->tail; n && !object; n = n->prev)
                if (!PlacedAnywhere(atriums, static_cast<ModelObject*>(n)))
                    object = static_cast<ModelObject*>(n);
            // The new model goes into the promotion's list, where PlacedOf can recognise it and
            // later months can use it again.
            if (!object) {
                object = new ModelObject(game, promotion->modelFile.c_str());
                promotion->objects->Insert(object);
            }
            // The atrium's centre atomic gives the spot: the model is moved to its world position.
            // An atrium without one gets no model and no record.
            if (Atomic* centre = atrium->FindAtomicByName("centre")) {
                if (atrium->inWorld) AtomicSetFlags(centre, 0);
                Vector3 at = FrameGetWorldMatrix(AtomicGetFrame(centre))->position;
                object->Translate(&at, 0);
                const bool allFloors = !game->settings || game->settings->renderFloors;
                const int32_t inView = game->mapRules ? game->mapRules->ViewStoreyIndex() : 0;
                // On another storey, with floors not all drawn, the model stays out of the world.
                // It is still recorded below, so ShowObjects can add it later.
                if (allFloors || inView == 0) object->AddToWorld();
                if (!record->placed) record->placed = new ObjectList;
                // A model this atrium held already has its record; a second one would make removal
                // handle it twice.
                bool known = false;
                for (ListedObject* n = record->placed->head; n; n = n->next)
                    known = known || static_cast<PlacedObjectRecord*>(n)->object == object;
                if (!known) record->placed->Insert(new PlacedObjectRecord(object));
            }
        }
    } else if (prev & kPromotionBit) {
        // The promotion ended with last month: the centre gets its flags back, the model leaves
        // the atrium and the sound stops.
        SetCentreFlags(atrium, 5);
        Unplace(record, previous);
        StopSound();
    }
    // The edited calendar is taken over after the last atrium and not earlier, so that every
    // atrium compares the same two words.
    --atriumsToProcess;
    if (calendarPending && atriumsToProcess == 0) {
        calendarPending = 0;
        for (int i = 0; i < 12; ++i) activeCalendar[i] = editedCalendar[i];
    }
}

void PromotionPanel::Draw() {
    if (!visible) return;
    Panel::Draw();
    Font* font = game ? game->mainFont : nullptr;
    Camera* view = game && game->camera ? game->camera->camera : nullptr;
    if (font) {
        const float rows[3] = {260.0f, 223.0f, 186.0f};
        for (int i = 0; i < 3; ++i)
            font->DrawText(campaignPriceTexts[i].c_str(), x + 54, y + rows[i], 0, 0, 0, 0, nullptr);
        font->DrawText(promotionPriceText.c_str(), x + 54, y + 136, 0, 0, 0, 0, nullptr);
    }
    if (currentPromotion) {
        if (currentPromotion->picture && view)
            currentPromotion->picture->Draw(view, x + 48, y + 51);
        if (font && currentPromotion->name)
            font->DrawText(currentPromotion->name, x + 22, y + 29, 0, 0, 0, 0, nullptr);
    }
    if (!view) return;
    // Draws the edited calendar, so a press shows at once, before Hide applies it.
    for (int i = 0; i < 12; ++i) {
        const uint32_t w = editedCalendar[i];
        if (!w) continue;
        // A month with a promotion alone has index 0 here, whose picture is null, and so shows
        // just the icon.
        if (Picture* p = slotPictures[w & kCampaignBits])
            p->Draw(view, slotPositions[i][0] + 58, slotPositions[i][1] + 6);
        const Promotion* p =
            (w & kPromotionBit) ? FindPromotion(static_cast<uint16_t>(w >> 16)) : nullptr;
        if (p && p->icon) p->icon->Draw(view, slotPositions[i][0] + 7, slotPositions[i][1] + 7);
    }
}
