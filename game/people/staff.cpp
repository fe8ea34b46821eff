/*
 * Turns staff tables into prototypes, hires members from them, runs their common behaviour and
 * converts members to and from saved records. A table line is split into a StaffLine, which builds
 * a prototype that goes into the game's list for its kind. Type numbers look prototypes up in
 * those lists, and a hired member is built from one, sharing its animation list and display name.
 * The lists must therefore be loaded before saved staff can be restored. Each update books wages,
 * checks the floor underfoot and lets the state machine think, while a rectangular work area
 * limits where a member may walk.
 */
#include "game/people/staff.h"

#include <cmath>
#include <cstdio>

#include "app/framework/clumputil.h"
#include "app/framework/objlist.h"
#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "app/framework/translucency.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/frame.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfile.h"
#include "game/mall/scenario.h"
#include "game/mall/tables.h"
#include "game/mall/vorngame.h"
#include "game/people/maintstaff.h"
#include "game/people/personnel.h"
#include "game/people/security.h"
#include "game/people/storeygrid.h"

namespace {

// Cell kind that StaffMember::Update exempts from its noFloor check, so staff may stand there
// above the ground storey.
constexpr int32_t kLinkKind = 16;
constexpr const char* kNoName = "John Doe";

// The storey of a table line: 1 or more that storey searched from the ground
// up; otherwise, or when there is none, the ground storey.
MallFloor* TableStorey(VornGame* game, int32_t number) {
    MallMap* map = game ? game->map : nullptr;
    if (!map) return nullptr;
    if (number >= 1) {
        for (ListedObject* o = map->storeys.tail; o; o = o->prev)
            if (static_cast<MallFloor*>(o)->storeyNumber == number)
                return static_cast<MallFloor*>(o);
    }
    return map->GroundFloor();
}

const char16_t* RegisterName(VornGame* game, const std::string& text) {
    if (!game) return nullptr;
    // The new text is fetched by the current dynamicTextCount, so the lookup has to follow the
    // registration directly. Another text registered in between would be returned instead.
    RegisterDynamicText(game, text.c_str());
    return game->texts ? game->texts->Get(static_cast<uint32_t>(game->dynamicTextCount)) : nullptr;
}

} // namespace

// The order of the reads is the column order of the table, so they can't be rearranged.
// middleCount is the number of columns that belong to one kind of staff: with 2, the block is the
// sixth field.
StaffLine SplitStaffLine(Tokenizer* fields, int32_t middleCount) {
    StaffLine line;
    line.model = NextTableField(*fields);
    line.reserved = NextTableInt(*fields);
    line.type = NextTableInt(*fields);
    for (int32_t i = 0; i < middleCount; ++i) line.middle.push_back(NextTableInt(*fields));
    line.block = NextTableInt(*fields);
    line.storey = NextTableInt(*fields);
    line.wage = NextTableInt(*fields);
    // The name is optional. hasName tells a missing field from an empty one, and ApplyTableLine
    // uses the fallback name only for a missing one.
    if (!fields->AtEnd()) {
        line.name = NextTableField(*fields);
        line.hasName = true;
    }
    // The research ids the type waits for; values below 1000 do not count.
    while (!fields->AtEnd()) {
        const uint16_t id = NextTableU16(*fields);
        if (id >= 1000) line.research.push_back(id);
    }
    return line;
}

void TakeCatalogueModel(ObjectList* types, int32_t type, StaffLine& line) {
    // Replaces the line's model with that of the prototype of this type. If there is no such
    // prototype, or it has no model name, the line keeps its own.
    auto* source = dynamic_cast<StaffMember*>(FindStaffType(types, static_cast<uint8_t>(type)));
    if (source && source->name) line.model = source->name;
}

// Builds a member from a table line. An empty model name is passed on as null. Block, storey, wage
// and display name are not set here but by ApplyTableLine.
StaffMember::StaffMember(VornGame* game_, const StaffLine& line, int32_t type_,
                         const char* texturePath, World* world_, Vector3* position_)
    : Character(game_, line.model.empty() ? nullptr : line.model.c_str(), texturePath, world_,
                position_) {
    CommonInit();
    type = type_;
    reservedByte = line.reserved;
    // The model file names the type even when it could not be read.
    if (!name && !line.model.empty()) AssignOwnedString(&name, line.model.c_str());
    if (clump) {
        TranslucencySorter::PrepareClump(clump);
        LoadAnimationList(kStaffAnimationList);
    }
    FindShadow();
}

// Builds a hired member from its type. It loads a model of its own by the prototype's name but
// doesn't take over block or storey, which the caller has to set, as MakeStaffFromRecord does.
StaffMember::StaffMember(const StaffMember* prototype)
    : Character(prototype->game, prototype->name, kPeopleTexturePath, prototype->world, nullptr) {
    CommonInit();
    type = prototype->type;
    reservedByte = prototype->reservedByte;
    wage = prototype->wage;
    displayName = prototype->displayName;
    if (!name && prototype->name) AssignOwnedString(&name, prototype->name);
    FindShadow();
    if (clump) TranslucencySorter::PrepareClump(clump);
    // The type's animation list is shared.
    if (prototype->animationList) {
        animationList = prototype->animationList;
        // A companion animation of its own goes; the list stays the type's.
        animationsShared = 0;
        PlayAnimation();
        animationsShared = 1;
    }
    RandomiseSkin();
}

void StaffMember::CommonInit() {
    personKind = kStaffPerson;
    thinkInterval = 1.0f;
    jobsDone = 0;
}

StaffMember::~StaffMember() = default;

void StaffMember::ApplyTableLine(const StaffLine& line) {
    // A block of 0 or less leaves the current block as it is.
    if (line.block > 0) currentBlock = line.block;
    storey = TableStorey(game, line.storey);
    // The path search keeps its own storey pointer, which must change together with the member's,
    // or paths would be sought on the wrong storey.
    if (pathSearch) pathSearch->storey = storey;
    wage = static_cast<uint16_t>(line.wage);
    displayName = RegisterName(game, line.hasName ? line.name : kNoName);
    if (!game || game->readRequirements)
        for (uint16_t id : line.research) AddResearchRequirement(this, id);
}

void StaffMember::FindShadow() {
    shadowAtomic = clump ? FindAtomicByName("shadow") : nullptr;
    // The shadow is shown unless the settings exist and switch it off, so a missing game or
    // missing settings count as on. SetShadowMode only tells zero from nonzero.
    if (shadowAtomic) SetShadowMode(!game || !game->settings || game->settings->shadows ? 4 : 0);
}

void StaffMember::SetShadowMode(int32_t mode) {
    if (!shadowAtomic) return;
    if (mode) SetAtomicFlags(ATOMIC_RENDER, shadowAtomic);
    else ClearAtomicFlags(ATOMIC_RENDER, shadowAtomic);
}

ObjectList* StaffMember::TypeList() const {
    if (!game) return nullptr;
    switch (Category()) {
    case kMaintCategory:
        return game->maintTypes;
    case kSecurityCategory:
        return game->securityTypes;
    // A category other than maintenance or security falls back to the personnel list, the same
    // default that Record uses for its kind.
    default:
        return game->personnelTypes;
    }
}

StaffMember* StaffMember::TypePrototype() const {
    // Only the low byte of the type is used for the lookup. The result is null when the list holds
    // no such type.
    return dynamic_cast<StaffMember*>(FindStaffType(TypeList(), static_cast<uint8_t>(type)));
}

float StaffMember::TimeStep() const { return game ? game->timeScale * game->frameTime : 0.0f; }

void StaffMember::Update() {
    if (!game) return;
    if (game->newMonth) {
        FinanceBlock& f = game->blocks.finance;
        // The monthly wage goes into all three running totals at once, so they stay consistent
        // with each other.
        for (FinancePeriod* period : {&f.allTime, &f.thisMonth, &f.thisYear}) period->wages += wage;
        OnNewMonth();
    }
    const float elapsed = game->stateTime - lastThinkTime;
    if (elapsed < 0.0f) lastThinkTime = 0.0f;
    Character::Update();
    // Read after Character::Update, so the floor test applies to the block reached in this update
    // and not to the one before.
    const storey_grid::Cell b = storey_grid::ReadCell(storey, currentBlock);
    if (currentBlock >= 0 && b.present) {
        const MallBlock* block = storey->blocks.BlockAt(currentBlock);
        // Above the ground storey a member is removed when its block is not laid, or has no floor
        // and isn't a link cell. The block pointer is used without a test because b.present has
        // been checked.
        if (storey->storeyNumber > 0 && (!b.laid || (block->cell.noFloor && b.kind != kLinkKind)))
            removeFlag = 1;
        if (FallsOnGround() && !b.laid) removeFlag = 1;
    }
    // A change of block lets the member think at once, without waiting for the interval. Inactive
    // members don't think at all.
    if ((elapsed > thinkInterval || currentBlock != previousBlock) && active == 1) {
        StateMachine::Update();
        lastThinkTime = elapsed;
    }
}

void StaffMember::SetBlockFromPosition() {
    const float size = storey_grid::BlockSize(game);
    const Vector3 at = *GetPosition();
    const storey_grid::Spot spot = storey_grid::Locate(storey, size, at.x, at.z);
    currentBlock = spot.index;
    const MallBlock* block = storey ? storey->blocks.BlockAt(currentBlock) : nullptr;
    if (!block) {
        // Column and row -1 mean off the grid. CentreWorkArea relies on this to stop.
        mapColumn = mapRow = -1;
        return;
    }
    const Vector3 p = *const_cast<MallBlock*>(block)->GetPosition();
    // Rows run towards negative z, hence the sign. Position and block size are cut to whole
    // numbers before dividing: with size 10, a block at (20, -30) is column 2, row 3.
    const float whole = std::trunc(size);
    mapColumn = static_cast<int32_t>(std::trunc(p.x) / whole);
    mapRow = static_cast<int32_t>(std::trunc(-p.z) / whole);
}

void StaffMember::CentreWorkArea() {
    // Half the size, rounded down, is used on both sides of the member's block: 7 gives 3 and an
    // area 7 wide, while 8 gives 4 and an area 9 wide.
    const auto h = static_cast<int8_t>(workAreaSize >> 1);
    int8_t lowColumn = static_cast<int8_t>(-h), lowRow = static_cast<int8_t>(-h);
    int8_t highColumn = h, highRow = h;
    SetBlockFromPosition();
    // Off the grid the previous area stays in force.
    if (mapColumn < 0 || mapRow < 0) return;
    const int32_t columns = storey_grid::Columns(storey), rows = storey_grid::Rows(storey);
    // The area is cut at the map edge, not shifted. With 40 columns, a member in column 38 and h =
    // 3, the high offset becomes 1 and the last column 39. At the low edge, column 1 gives offset
    // -1 and a first column of 0.
    if (mapColumn + h >= columns) highColumn = static_cast<int8_t>(columns - mapColumn - 1);
    if (mapRow + h >= rows) highRow = static_cast<int8_t>(rows - mapRow - 1);
    if (mapColumn - h < 0) lowColumn = static_cast<int8_t>(-mapColumn);
    if (mapRow - h < 0) lowRow = static_cast<int8_t>(-mapRow);
    areaMinColumn = static_cast<uint16_t>(mapColumn + lowColumn);
    areaMinRow = static_cast<uint16_t>(mapRow + lowRow);
    areaMaxColumn = static_cast<uint16_t>(mapColumn + highColumn);
    areaMaxRow = static_cast<uint16_t>(mapRow + highRow);
}

bool StaffMember::IsInWorkArea(int32_t blockIndex) const {
    const int32_t count = storey_grid::Columns(storey) * storey_grid::Rows(storey);
    if (blockIndex < 0 || blockIndex > count - 1) return false;
    MallBlock* block = storey->blocks.BlockAt(blockIndex);
    if (!block) return false;
    const float size = storey_grid::BlockSize(game);
    const Vector3 p = *block->GetPosition();
    // Column and row come from the block's position and not from its index. All four limits belong
    // to the area.
    const auto c = static_cast<int32_t>(p.x / size);
    const auto r = static_cast<int32_t>(-p.z / size);
    return areaMinColumn <= c && c <= areaMaxColumn && areaMinRow <= r && r <= areaMaxRow;
}

int32_t StaffMember::CheckPosition(Vector3 at) {
    const float size = storey_grid::BlockSize(game);
    // The area binds only a member that is already inside it and isn't walking to a waypoint. One
    // outside can thus walk back in, and a path may lead across the border.
    if (IsInWorkArea(currentBlock) && moveState != kWalkToWaypoint) {
        const float whole = std::trunc(size);
        // These stay fractions, so a position past the last column's own coordinate is refused: x
        // = 46 with size 5 gives 9.2, which exceeds a limit of 9.
        const float c = at.x / whole, r = -(at.z / whole);
        if (c > areaMaxColumn || r > areaMaxRow || c < areaMinColumn || r < areaMinRow)
            return kMoveRefused;
    }
    const storey_grid::Spot spot = storey_grid::Locate(storey, size, at.x, at.z);
    // Applies to every move, paths included: the cell's kind must not exceed the highest walkable
    // one.
    return storey_grid::ReadCell(storey, spot.index).kind <= storey_grid::kMaxWalkableKind
               ? kMoveAllowed
               : kMoveRefused;
}

// The counterpart of MakeStaffFromRecord. What MiddleColumns gives here is handed back to
// ReadRecordColumns on loading, so both must agree on the order of the columns. A member without a
// storey is saved on storey 0.
StaffRecord StaffMember::Record() const {
    StaffRecord r;
    r.kind = Category() == kMaintCategory      ? StaffKind::kMaintenance
             : Category() == kSecurityCategory ? StaffKind::kSecurity
                                               : StaffKind::kPersonnel;
    r.model = name ? name : "";
    r.lead = reservedByte;
    r.type = type;
    r.middle = MiddleColumns();
    r.block = currentBlock;
    r.storey = storey ? storey->storeyNumber : 0;
    r.tail = wage;
    if (displayName) r.name = ScenarioUtf8(displayName);
    r.hireMonth = creationMonth;
    r.hireYear = creationYear;
    r.workCounter = jobsDone;
    return r;
}

void StaffMember::WriteRecord(FILE* out) {
    if (!out) return;
    const std::string both = FormatStaffRecord(Record());
    // The first line only; the map writer adds the second.
    std::fwrite(both.data(), 1, both.find('\n') + 1, out);
}

int32_t StaffMember::FindPath(int16_t fromBlock, int16_t toBlock) {
    return Character::FindPath(fromBlock, toBlock);
}

Vector3 StaffMember::Position() const { return *const_cast<StaffMember*>(this)->GetPosition(); }

Frame* StaffMember::ModelFrame() const { return ClumpFrame(); }

void StaffMember::AdvanceAnimation(float seconds) {
    if (!hierarchy) return;
    // The player is advanced first, so that the matrices are worked out from the new pose.
    if (hierarchy->player) AnimPlayerAddTime(hierarchy->player, seconds);
    HAnimHierarchyUpdateMatrices(hierarchy);
}

Animation* StaffMember::ListAnimation(int32_t id) const {
    for (ListedObject* n = animationList ? animationList->head : nullptr; n; n = n->next) {
        auto* record = static_cast<AnimationRecord*>(n);
        if (record->id == id) return record->animation;
    }
    return nullptr;
}

void StaffMember::SetAnimation(Animation* animation) {
    // A null animation never reaches the player but is still noted as the one playing.
    if (hierarchy && hierarchy->player && animation)
        AnimPlayerSetAnimation(hierarchy->player, animation);
    playingAnimation = animation;
}

void StaffMember::HoldWorkAnimation() {
    // If the list has no work animation, both the held and the playing animation stay as they
    // were.
    if (Animation* work = ListAnimation(kWorkAnimationId)) {
        heldAnimation = work;
        SetAnimation(work);
    }
}

void StaffMember::KeepHeldAnimation() {
    // Puts the held animation back if another has replaced it. The comparison keeps it from being
    // set again on each call.
    if (heldAnimation && playingAnimation != heldAnimation) SetAnimation(heldAnimation);
}

void StaffMember::PlayMainAnimation() {
    if (currentAnimation) SetAnimation(currentAnimation);
}

void StaffMember::PlayVariation() {
    if (variationAnimation && playingAnimation != variationAnimation)
        SetAnimation(variationAnimation);
}

void StaffMember::FaceTowards(const Vector3& at) {
    const Vector3 from = *GetPosition();
    FaceHeading(at.x - from.x, at.z - from.z);
}

// ---------------------------------------------------------------------------

int32_t ReadStaffTable(VornGame* game, int32_t category, const char* path, ObjectList* list,
                       World* world) {
    // Without a list the table isn't read at all.
    if (!list) return 0;
    int32_t type = 0;
    std::vector<StaffMember*> read;
    ReadTable(path, [&](const char* text) {
        Tokenizer fields(text);
        StaffMember* made = nullptr;
        switch (category) {
        case kMaintCategory:
            made = MaintStaff::CreateFromCsv(type, game, &fields, 0, kPeopleTexturePath, world,
                                             nullptr);
            break;
        case kPersonnelCategory:
            made = PersonnelStaff::CreateFromCsv(type, game, &fields, 0, kPeopleTexturePath, world,
                                                 nullptr);
            break;
        default:
            made = SecurityStaff::CreateFromCsv(type, game, &fields, 0, kPeopleTexturePath, world,
                                                nullptr);
            break;
        }
        if (made) read.push_back(made);
        // The type number is the line's position in the table, so it rises even when no member was
        // made. If the second of three lines fails, the others keep types 0 and 2, and 3 is
        // returned.
        ++type;
    });
    // The list runs in the table's order (the hiring panel shows it so):
    // the last line goes in first, as each goes to the head.
    for (auto it = read.rbegin(); it != read.rend(); ++it) list->Insert(*it);
    return type;
}

namespace {

// A kind's prototype list made anew from its table.
void LoadStaffKind(ObjectList*& list, VornGame* game, int32_t category, const char* path,
                   World* world) {
    // The list is passed by reference, so the game's own pointer moves to the new list. Loading
    // again replaces the old prototypes instead of adding to them.
    if (list) DeleteObjectList(list);
    list = new ObjectList;
    ReadStaffTable(game, category, path, list, world);
}

} // namespace

void LoadMaintenanceTypes(VornGame* game, World* world, const char* path) {
    if (game) LoadStaffKind(game->maintTypes, game, kMaintCategory, path, world);
}

void LoadSecurityTypes(VornGame* game, World* world, const char* path) {
    if (game) LoadStaffKind(game->securityTypes, game, kSecurityCategory, path, world);
}

void LoadPersonnelTypes(VornGame* game, World* world, const char* path) {
    if (game) LoadStaffKind(game->personnelTypes, game, kPersonnelCategory, path, world);
}

bool MakeStaffFromRecord(VornGame* game, const StaffRecord& record, MallFloor* storey,
                         const Vector3& position) {
    if (!game) return false;
    ObjectList* types = record.kind == StaffKind::kMaintenance ? game->maintTypes
                        : record.kind == StaffKind::kSecurity  ? game->securityTypes
                                                               : game->personnelTypes;
    // Checked before the cast to a byte, which would otherwise turn type 300 into 44 and hire the
    // wrong kind of member.
    if (record.type < 0 || record.type > 255) return false;
    auto* prototype =
        dynamic_cast<StaffMember*>(FindStaffType(types, static_cast<uint8_t>(record.type)));
    if (!prototype) return false;
    StaffMember* member = prototype->Hire();
    if (!member) return false;
    member->StateMachine::RequestState(1);
    member->ReadRecordColumns(record.middle);
    member->currentBlock = record.block;
    // A storey that is gone: the ground storey, as a table line reads.
    member->storey = storey ? storey : (game->map ? game->map->GroundFloor() : nullptr);
    if (member->pathSearch) member->pathSearch->storey = member->storey;
    // A record with a negative block has no place on the grid, so the given position is ignored
    // and a default one used.
    member->MoveTo(record.block > -1 ? position : Vector3{});
    member->AddToWorld();
    using L = WorldSceneService;
    const L::PersonList which = record.kind == StaffKind::kMaintenance ? L::kMaintenance
                                : record.kind == StaffKind::kSecurity  ? L::kSecurity
                                                                       : L::kPersonnel;
    if (ObjectList* list = game->worldScene ? game->worldScene->People(which) : nullptr)
        list->Insert(member);
    member->active = 1;
    // The hire date and the work counter come from the record, so a restored member keeps its
    // history.
    member->creationMonth = record.hireMonth;
    member->creationYear = record.hireYear;
    member->jobsDone = record.workCounter;
    // Counted on the member's own type.
    ++prototype->hiredCount;
    return true;
}

void CollectStaff(VornGame* game, MapPeople& out) {
    if (!game || !game->worldScene) return;
    using L = WorldSceneService;
    // Ties each list of people in the scene to its vector in the result. Records are appended, so
    // anything already in the vectors stays.
    for (auto [which, records] :
         {std::pair{L::kMaintenance, &out.maintenance}, std::pair{L::kSecurity, &out.security},
          std::pair{L::kPersonnel, &out.personnel}}) {
        ObjectList* list = game->worldScene->People(which);
        // Oldest first, as the map people's other lists: a load keeps the order.
        for (ListedObject* o = list ? list->tail : nullptr; o; o = o->prev)
            if (auto* member = dynamic_cast<StaffMember*>(o)) records->push_back(member->Record());
    }
}
