/*
 * Drives a worker that searches its work area for debris and for damaged or burning objects, walks
 * there and works until a timer fills. HandleState calls one handler per state: LookForWork picks
 * a job, GoToWork watches the walk and may take up work met on the way, and Repair or Sweep
 * finishes through FinishJob, which leads back to the search. jobObject and sweepBlock carry the
 * choice into the working state, and workTimer is shared by both kinds of work. The two skills
 * weigh sweeping against repairing and also set the working speed.
 */
#include "game/people/maintstaff.h"

#include "app/framework/random.h"
#include "app/framework/tokenizer.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"
#include "game/people/storeygrid.h"

namespace {

// Work grows by skill * kSkillRate * TimeStep(). At skill 50 a repair ends once the steps add up
// to just over 5 / (50 * 0.01) = 10, a sweep just over 2.
constexpr float kRepairWork = 5.0f;
constexpr float kSweepWork = 1.0f;
constexpr float kSkillRate = 0.01f;

} // namespace

MaintStaff::MaintStaff(VornGame* game_, const StaffLine& line, int32_t type_,
                       const char* texturePath, World* world_, Vector3* position_)
    : StaffMember(game_, line, type_, texturePath, world_, position_) {
    // Indexed without a size check, so the line must carry eight middle columns, in the order
    // MiddleColumns() returns them.
    const std::vector<int32_t>& m = line.middle;
    workAreaSize = static_cast<uint16_t>(m[0]);
    cleanSkill = static_cast<uint8_t>(m[1]);
    repairSkill = static_cast<uint8_t>(m[2]);
    repairMask = static_cast<uint8_t>(m[3]);
    // A zero or negative bound leaves the member as it was, whereas ReadRecordColumns takes zero
    // as a real bound.
    if (m[4] > 0) areaMinColumn = static_cast<uint16_t>(m[4]);
    if (m[5] > 0) areaMinRow = static_cast<uint16_t>(m[5]);
    if (m[6] > 0) areaMaxColumn = static_cast<uint16_t>(m[6]);
    if (m[7] > 0) areaMaxRow = static_cast<uint16_t>(m[7]);
    ApplyTableLine(line);
}

MaintStaff::MaintStaff(const MaintStaff* prototype)
    : StaffMember(prototype), repairMask(prototype->repairMask), cleanSkill(prototype->cleanSkill),
      repairSkill(prototype->repairSkill) {
    workAreaSize = prototype->workAreaSize;
}

MaintStaff* MaintStaff::CreateFromCsv(int32_t type, VornGame* game, Tokenizer* line,
                                      int32_t fromCatalogue, const char* texturePath, World* world,
                                      Vector3* position) {
    if (!line) return nullptr;
    StaffLine split = SplitStaffLine(line, kMiddleColumns);
    if (fromCatalogue && game) TakeCatalogueModel(game->maintTypes, type, split);
    return new MaintStaff(game, split, type, texturePath, world, position);
}

std::vector<int32_t> MaintStaff::MiddleColumns() const {
    return {workAreaSize,  cleanSkill, repairSkill,   repairMask,
            areaMinColumn, areaMinRow, areaMaxColumn, areaMaxRow};
}

void MaintStaff::ReadRecordColumns(const std::vector<int32_t>& m) {
    // A short record changes nothing; from a full one only the area is taken, not the size, skills
    // or mask in columns 0 to 3.
    if (m.size() < kMiddleColumns) return;
    areaMinColumn = static_cast<uint16_t>(m[4]);
    areaMinRow = static_cast<uint16_t>(m[5]);
    areaMaxColumn = static_cast<uint16_t>(m[6]);
    areaMaxRow = static_cast<uint16_t>(m[7]);
}

int32_t MaintStaff::Rows() const { return storey_grid::Rows(storey); }

bool MaintStaff::HasDebris(int32_t block) const {
    const MallBlock* b = storey ? storey->blocks.BlockAt(block) : nullptr;
    return b && b->cell.hasDebris;
}

// Fire is tested first: a burning object is work for a fire fighter alone, and a fire fighter
// takes nothing else. Other workers need an effect and a shared mask bit: damageKind 6 suits
// repairMask 2 (6 & 2 = 2) but not 1 (6 & 1 = 0).
MallObject* MaintStaff::RepairableObjectAt(int32_t block) const {
    const MallBlock* b = storey ? storey->blocks.BlockAt(block) : nullptr;
    if (!b || !b->cell.link || b->cell.cellKind == cover::kUnit || b->cell.cellKind == 0)
        return nullptr;
    auto* object = static_cast<MallObject*>(b->cell.link);
    if (object->onFire) return type == kFireFighter ? object : nullptr;
    if (type != kFireFighter && object->effect && (object->cell.damageKind & repairMask) != 0)
        return object;
    return nullptr;
}

MallObject* MaintStaff::FindWorkNear(int32_t block) const {
    const int32_t count = storey_grid::Columns(storey) * Rows();
    // Blocks are numbered column * Rows() + row, so 1 steps a row and Rows() a column: with 10
    // rows, block 23 tests 23, 24, 33, 22 and 13.
    for (int32_t b : {block, block + 1, block + Rows(), block - 1, block - Rows()}) {
        if (b < 0 || b > count - 1) continue;
        if (MallObject* object = RepairableObjectAt(b)) return object;
    }
    return nullptr;
}

// Takes the first match by column, then row, not the nearest; both bounds are inclusive.
MallObject* MaintStaff::FindRepairInArea() const {
    for (int32_t c = areaMinColumn; c <= areaMaxColumn; ++c)
        for (int32_t r = areaMinRow; r <= areaMaxRow; ++r)
            if (MallObject* object = RepairableObjectAt(c * Rows() + r)) return object;
    return nullptr;
}

int32_t MaintStaff::FindDebrisInArea() const {
    for (int32_t c = areaMinColumn; c <= areaMaxColumn; ++c)
        for (int32_t r = areaMinRow; r <= areaMaxRow; ++r)
            if (HasDebris(c * Rows() + r)) return c * Rows() + r;
    return -1;
}

int32_t MaintStaff::SideBlock(int32_t anchor) const {
    switch (sideChoice) {
    case 1:
        return anchor + 1;
    case 2:
        return anchor + Rows();
    case 3:
        return anchor - 1;
    default:
        return anchor - Rows();
    }
}

bool MaintStaff::UsableSide(int32_t block) const {
    const storey_grid::Cell cell = storey_grid::ReadCell(storey, block);
    // Only a block with all the wall bits set is refused; one with some walls still counts as
    // usable.
    return cell.present && cell.kind <= storey_grid::kMaxWalkableKind && IsInWorkArea(block) &&
           (cell.flags & block_bits::kWalls) != block_bits::kWalls;
}

void MaintStaff::LookForWork() {
    // Searches only when the worker has changed block, so one standing still neither rescans the
    // area nor rolls again.
    if (currentBlock == previousBlock) return;
    const bool inArea = IsInWorkArea(currentBlock);
    if (repairSkill <= cleanSkill && cleanSkill != 0 && HasDebris(currentBlock) && inArea) {
        StartSweep();
        return;
    }
    if (repairSkill != 0 && inArea) {
        if (MallObject* object = RepairableObjectAt(currentBlock)) {
            jobObject = object;
            RequestState(kMaintRepairObject);
            return;
        }
    }
    // With cleanSkill 30, remainders 0 to 29 choose debris. That choice is final for this call:
    // finding none does not fall through to repairs.
    if (GameRandom() % 100 < cleanSkill) {
        const int32_t debris = FindDebrisInArea();
        if (debris < 0) return;
        if (Character::FindPath(currentBlock, debris)) RequestState(kMaintGoToWork);
        return;
    }
    if (repairSkill == 0) return;
    jobObject = FindRepairInArea();
    if (!jobObject) return;
    sideChoice = static_cast<uint8_t>((GameRandom() & 3) + 1);
    int32_t candidate = -1;
    // Starts at a random side and cycles 1, 2, 3, 4, 1. If no side is usable, candidate stays the
    // last one tried, and the area test and path search below decide.
    for (int32_t tries = 0; tries < 4; ++tries) {
        candidate = SideBlock(jobObject->cell.index);
        if (UsableSide(candidate)) break;
        sideChoice = static_cast<uint8_t>(sideChoice % 4 + 1);
    }
    if (!IsInWorkArea(candidate)) return;
    // Without a path the worker repairs from where it stands.
    RequestState(Character::FindPath(currentBlock, candidate) ? kMaintGoToWork
                                                              : kMaintRepairObject);
}

void MaintStaff::GoToWork() {
    if (pathFailed) {
        // Noticed: the next walk to work starts afresh.
        pathFailed = 0;
        ClearPath();
        RequestState(kMaintLookForWork);
        return;
    }
    // There is no return here: if the block has just changed, the checks below still run and can
    // request a sweep or repair on arrival.
    if (!hasPath || moveState == kWander) {
        ClearPath();
        RequestState(kMaintLookForWork);
    }
    if (currentBlock == previousBlock) return;
    const bool inArea = IsInWorkArea(currentBlock);
    if (repairSkill < cleanSkill && cleanSkill != 0 && HasDebris(currentBlock) && inArea) {
        ClearPath();
        hasPath = 0;
        StartSweep();
        return;
    }
    if (repairSkill != 0 && inArea) {
        // Neighbours count because the walk aims at a block beside the object. The find replaces
        // whatever jobObject LookForWork chose.
        if (MallObject* object = FindWorkNear(currentBlock)) {
            jobObject = object;
            ClearPath();
            hasPath = 0;
            RequestState(kMaintRepairObject);
            return;
        }
    }
    if (inArea) return;
    // Outside the area the walk goes on while a path remains; with none left short of the goal,
    // the search restarts.
    if (path || currentBlock == goalBlock) return;
    RequestState(kMaintLookForWork);
}

void MaintStaff::StartSweep() {
    // The block it stands on is the one it took at the start of this
    // frame's step; the step may have carried it over the block's edge, so
    // the block is kept for the sweep.
    sweepBlock = currentBlock;
    RequestState(kMaintSweepDebris);
}

void MaintStaff::FinishJob() {
    PlayMainAnimation();
    // Must leave kHold, since LookForWork does nothing until the block changes.
    moveState = kWander;
    ++jobsDone;
    RequestState(kMaintLookForWork);
}

void MaintStaff::Repair() {
    // Without an object the worker resumes its search, and jobsDone is not raised.
    if (!jobObject) {
        workTimer = 0.0f;
        PlayMainAnimation();
        moveState = kWander;
        RequestState(kMaintLookForWork);
        return;
    }
    moveState = kHold;
    if (workTimer > kRepairWork) {
        workTimer = 0.0f;
        const auto number = static_cast<uint8_t>(storey ? storey->storeyNumber : 0);
        // Mirrors the split in RepairableObjectAt, which gives fire fighters burning objects only.
        if (type == kFireFighter) jobObject->ExtinguishFire(number);
        else jobObject->Repair();
        FinishJob();
        return;
    }
    KeepHeldAnimation();
    // A skill of 0 would add nothing and never finish, hence the repairSkill tests before a repair
    // is chosen.
    workTimer += static_cast<float>(repairSkill) * TimeStep() * kSkillRate;
}

void MaintStaff::Sweep() {
    if (workTimer > kSweepWork) {
        workTimer = 0.0f;
        // Falls back to the current block when none was kept; the reset below stops a later sweep
        // from reusing this one.
        const int32_t swept = sweepBlock >= 0 ? sweepBlock : currentBlock;
        sweepBlock = -1;
        if (MallBlock* block = storey ? storey->blocks.BlockAt(swept) : nullptr)
            block->ClearDebris(static_cast<uint8_t>(storey->storeyNumber));
        FinishJob();
        return;
    }
    KeepHeldAnimation();
    workTimer += static_cast<float>(cleanSkill) * TimeStep() * kSkillRate;
}

void MaintStaff::HandleState(int32_t event, uint8_t state) {
    switch (state) {
    case kMaintInitial:
        if (event == kStateUpdate) RequestState(kMaintLookForWork);
        break;
    case kMaintLookForWork:
        if (event == kStateUpdate) LookForWork();
        break;
    case kMaintGoToWork:
        if (event == kStateUpdate) GoToWork();
        break;
    case kMaintRepairObject:
        if (event == kStateEnter) {
            HoldWorkAnimation();
            if (jobObject) FaceTowards(*jobObject->GetPosition());
            workTimer = 0.0f;
        } else if (event == kStateUpdate) {
            Repair();
        } else {
            // Any event other than enter or update drops the object, so it must be chosen again
            // before each repair. It survives kMaintGoToWork, which handles updates only.
            jobObject = nullptr;
        }
        break;
    case kMaintSweepDebris:
        if (event == kStateEnter) {
            HoldWorkAnimation();
            moveState = kHold;
            workTimer = 0.0f;
        } else if (event == kStateUpdate) {
            Sweep();
        }
        break;
    default:
        break;
    }
}
