// Maintenance workers: sweep debris and repair damaged objects inside their
// work area; the fire-fighting type puts out burning objects instead.
#pragma once

#include "game/people/staff.h"

class MallObject;

enum MaintState : uint8_t {
    kMaintInitial = 0,
    kMaintLookForWork = 1,
    kMaintGoToWork = 2,
    kMaintRepairObject = 3,
    kMaintSweepDebris = 4,
};

class MaintStaff : public StaffMember {
public:
    static constexpr int32_t kFireFighter = 6;
    static constexpr int32_t kMiddleColumns = 8;

    // A type prototype from a table line (fromCatalogue 1: the model of the
    // first prototype of the same type).
    static MaintStaff* CreateFromCsv(int32_t type, VornGame* game, Tokenizer* line,
                                     int32_t fromCatalogue, const char* texturePath, World* world,
                                     Vector3* position);
    // Hires a member of the prototype's type.
    explicit MaintStaff(const MaintStaff* prototype);

    int32_t Category() const override { return kMaintCategory; }
    StaffMember* Hire() const override { return new MaintStaff(this); }
    MallObject*& Target() override { return jobObject; }
    void HandleState(int32_t event, uint8_t state) override;

    // The object on the block when this worker can work on it, else null.
    MallObject* RepairableObjectAt(int32_t block) const;
    // The block, then its neighbours +1, +rows, -1, -rows.
    MallObject* FindWorkNear(int32_t block) const;
    // The first repairable object, columns outer, rows inner.
    MallObject* FindRepairInArea() const;
    // The first block with debris in the same order, -1 for none.
    int32_t FindDebrisInArea() const;

    uint8_t repairMask = 0;
    MallObject* jobObject = nullptr;
    uint8_t sideChoice = 0;
    float workTimer = 0.0f;
    uint8_t cleanSkill = 0;
    uint8_t repairSkill = 0;
    // The littered block the sweep is for, -1 while none.
    int32_t sweepBlock = -1;

protected:
    std::vector<int32_t> MiddleColumns() const override;
    void ReadRecordColumns(const std::vector<int32_t>& middle) override;

private:
    MaintStaff(VornGame* game, const StaffLine& line, int32_t type, const char* texturePath,
               World* world, Vector3* position);
    void LookForWork();
    void GoToWork();
    void Repair();
    void Sweep();
    // Asks for the sweep of the block it stands on.
    void StartSweep();
    // A job done: the main animation, wandering, counted, looking again.
    void FinishJob();
    bool HasDebris(int32_t block) const;
    // The side candidate of the current sideChoice beside the object's block.
    int32_t SideBlock(int32_t anchor) const;
    bool UsableSide(int32_t block) const;
    int32_t Rows() const;
};
