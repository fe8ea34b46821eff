// Promotions: a calendar of twelve months, each booking any of three
// campaigns and at most one promotion staged in every atrium (a model at the
// atrium's centre and a looping sound). The panel edits a copy of the
// calendar; closing it applies the edits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/framework/objlist.h"
#include "app/framework/panel.h"
#include "game/ui/services.h"

class MallObject;
class ModelObject;
class Picture;
class Tokenizer;
class VornGame;
struct Raster;

class Promotion : public ListedObject {
public:
    ~Promotion() override; // deletes its model objects and pictures
    uint16_t id = 0;
    ObjectList* objects = nullptr; // ModelObjects, one per atrium showing it
    Picture* picture = nullptr;
    Picture* icon = nullptr;
    int32_t cost = 0;
    const char16_t* name = nullptr;
    std::string modelFile;
};

class PlacedObjectRecord : public ListedObject {
public:
    explicit PlacedObjectRecord(ModelObject* o) : object(o) {}
    ModelObject* object = nullptr;
};

class AtriumRecord : public ListedObject {
public:
    explicit AtriumRecord(MallObject* a) : atrium(a) {}
    ~AtriumRecord() override; // deletes the placed records, not the models
    MallObject* atrium = nullptr;
    ObjectList* placed = nullptr;
};

class PromotionPanel : public Panel, public PromotionPanelService {
public:
    static constexpr uint32_t kCampaignBits = 7;
    static constexpr uint32_t kPromotionBit = 8;
    static constexpr uint32_t kRemovalBit = 16;

    explicit PromotionPanel(VornGame* game);
    ~PromotionPanel() override;

    void ClearState();
    void Setup();
    void Release();
    void LoadPromotions(const char* path);
    bool ParsePromotions(const char* bytes, size_t size, bool withModels);

    void AddAtrium(MallObject* atrium) override;
    void RemoveAtrium(MallObject* atrium) override;
    // Month 1..12 of the active calendar, 0 the current month; else 0.
    int32_t MonthCost(int32_t month) const;
    int32_t MonthlyCost() override { return MonthCost(0); }
    void ShowObjects(int32_t show) override;
    void SetWorld();
    void Write(std::string& out) const;
    void ReadRecord(Tokenizer* line);

    void Show() override;
    bool Visible() const override { return visible != 0; }
    virtual void Hide();
    void Update() override;
    void RunMonth(AtriumRecord* atrium);
    void Draw();

    // Button k of the legend (1..23).
    void Press(int32_t k);
    Promotion* FindPromotion(uint16_t id) const;

    VornGame* game = nullptr;
    Raster* toolImages[8] = {};
    Raster* cursorImage = nullptr;
    int32_t cursorNormal = 1;
    int32_t monthPending = 0;
    int32_t calendarPending = 0;
    Picture* slotPictures[8] = {};
    float slotPositions[12][2] = {};
    int32_t tool = -1;
    int32_t toolButton = 0;
    int32_t campaignPrices[3] = {};
    std::u16string campaignPriceTexts[3];
    std::u16string promotionPriceText;
    uint32_t activeCalendar[12] = {};
    uint32_t editedCalendar[12] = {};
    int32_t currentMonth = 0;
    int32_t previousMonth = 11;
    ObjectList* promotions = nullptr;
    Promotion* currentPromotion = nullptr;
    int32_t atriumCount = 0;
    int32_t atriumsToProcess = 0;
    ObjectList* atriums = nullptr;

private:
    void ChooseTool(int32_t k, uint32_t word);
    void EndTool();
    void StopSound();
    void UpdateMonths();
    void SetCurrent(Promotion* promotion);
    bool EditedHas(uint32_t bits) const;
};
