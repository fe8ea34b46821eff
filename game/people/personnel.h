// Costumed entertainers: they stroll wherever a floor is laid and raise the
// mall's entertainment rating; the seasonal type changes costume by month.
#pragma once

#include <memory>

#include "game/people/staff.h"

struct Clump;

// A costume: its model, its walk, pause and work animations, its number.
struct Costume {
    Clump* clump = nullptr;
    ObjectList* animations = nullptr;
    int32_t index = 0;
};

// The costumes of the seasonal type, shared by every member wearing them so
// that neither the prototype nor a member outlives the models it shows.
struct CostumeSet {
    CostumeSet() = default;
    CostumeSet(const CostumeSet&) = delete;
    CostumeSet& operator=(const CostumeSet&) = delete;
    ~CostumeSet();
    std::vector<Costume> entries;
};

class PersonnelStaff : public StaffMember {
public:
    static constexpr int32_t kSeasonal = 8;
    static constexpr int32_t kMiddleColumns = 5;
    static constexpr int32_t kCostumeCount = 7;

    static PersonnelStaff* CreateFromCsv(int32_t type, VornGame* game, Tokenizer* line,
                                         int32_t fromCatalogue, const char* texturePath,
                                         World* world, Vector3* position);
    explicit PersonnelStaff(const PersonnelStaff* prototype);

    int32_t Category() const override { return kPersonnelCategory; }
    StaffMember* Hire() const override { return new PersonnelStaff(this); }
    void HandleState(int32_t event, uint8_t state) override;
    int32_t CheckPosition(Vector3 position) override;
    void TakePost() override { SetBlockFromPosition(); }

    // The costume of a calendar month (0 for a value outside 1..12).
    static int32_t CostumeForMonth(int32_t month);
    // The model file of costume 1..6, null for others.
    static const char* CostumeModel(int32_t index);
    void PickSeasonalCostume() override;
    // Type 8 only: wears the costume with the index.
    void ApplyCostume(int32_t index);
    // Adds a costume read from a model file and its folder's animations.
    void LoadCostume(const char* modelFile, int32_t index);

    // Told when the selected member changed its look (the staff pop-up
    // rebuilds its preview); may be null.
    using CostumeHook = void (*)(VornGame* game, PersonnelStaff* member);
    static CostumeHook costumeChanged;

    int32_t costumeIndex = 0;
    // Loaded by the seasonal prototype; a member takes the prototype's.
    std::shared_ptr<CostumeSet> costumes;

protected:
    std::vector<int32_t> MiddleColumns() const override;
    void ReadRecordColumns(const std::vector<int32_t>& middle) override;
    void OnNewMonth() override;
    bool FallsOnGround() const override { return true; }

private:
    PersonnelStaff(VornGame* game, const StaffLine& line, int32_t type, const char* texturePath,
                   World* world, Vector3* position);
    // The member's costumes, else the first seasonal prototype's.
    std::shared_ptr<CostumeSet> CostumeList();
};
