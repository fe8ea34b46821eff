/*
 * Builds costumed entertainers and dresses the seasonal type for the month. A seasonal prototype
 * read from the table, rather than from the catalogue, loads a set of costumes; hired members and
 * catalogue entries look that set up through the game's type list and share it. Changing costume
 * gives the member its own clone of the set's model but borrows the set's animations, so a wearer
 * has to hold the set while it plays them. Both hiring and the change of month lead to the same
 * choice of costume.
 */
#include "game/people/personnel.h"

#include <cstdio>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/objlist.h"
#include "app/framework/tokenizer.h"
#include "app/framework/translucency.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/image.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/storeygrid.h"

namespace {

// Indexed by month from 1, so entry 0 is filler. Month 10 gives 2, the pumpkin model, and month 12
// gives 6, santa; months 1 and 2 give 0, the type's own look.
constexpr int32_t kCostumeByMonth[13] = {0, 0, 0, 4, 4, 5, 5, 1, 1, 1, 2, 3, 6};

constexpr const char* kCostumeModels[PersonnelStaff::kCostumeCount] = {
    nullptr,
    "./data/models/people/staff/person/hotdog/hotdog.dff",
    "./data/models/people/staff/person/pumpkin/pumpkin.dff",
    "./data/models/people/staff/person/turkey/turkey.dff",
    "./data/models/people/staff/person/dogsuit/dogsuit.dff",
    "./data/models/people/staff/person/bunny/bunny.dff",
    "./data/models/people/staff/person/santa/santa.dff",
};

// The list must hold nothing but AnimationRecords, because the cast is unchecked. Animations go
// first and their pointers are cleared, so no record still points at a destroyed one when the list
// deletes it.
void DestroyAnimationList(ObjectList* list) {
    if (!list) return;
    for (ListedObject* n = list->head; n; n = n->next) {
        auto* record = static_cast<AnimationRecord*>(n);
        if (record->animation) AnimationDestroy(record->animation);
        record->animation = nullptr;
    }
    DeleteObjectList(list);
}

} // namespace

PersonnelStaff::CostumeHook PersonnelStaff::costumeChanged = nullptr;

// Runs when the last holder of the set lets go. Wearers show clones of the models but play these
// very animations, hence the shared ownership.
CostumeSet::~CostumeSet() {
    for (Costume& c : entries) {
        if (c.clump) {
            TranslucencySorter::ReleaseClump(c.clump);
            ClumpDestroy(c.clump);
        }
        DestroyAnimationList(c.animations);
    }
}

PersonnelStaff::PersonnelStaff(VornGame* game_, const StaffLine& line, int32_t type_,
                               const char* texturePath, World* world_, Vector3* position_)
    : StaffMember(game_, line, type_, texturePath, world_, position_) {
    const std::vector<int32_t>& m = line.middle;
    workAreaSize = static_cast<uint16_t>(m[0]);
    // A zero or negative bound in the table leaves the value the member already had.
    if (m[1] > 0) areaMinColumn = static_cast<uint16_t>(m[1]);
    if (m[2] > 0) areaMinRow = static_cast<uint16_t>(m[2]);
    if (m[3] > 0) areaMaxColumn = static_cast<uint16_t>(m[3]);
    if (m[4] > 0) areaMaxRow = static_cast<uint16_t>(m[4]);
    ApplyTableLine(line);
}

PersonnelStaff::PersonnelStaff(const PersonnelStaff* prototype) : StaffMember(prototype) {
    workAreaSize = prototype->workAreaSize;
    costumeIndex = 0;
    // Holding the costumes keeps the shared look alive as long as the member.
    if (type == kSeasonal) CostumeList();
    // In a month whose costume is 0 this changes nothing, as costumeIndex is already 0; that is
    // why the set is fetched separately above.
    PickSeasonalCostume();
}

PersonnelStaff* PersonnelStaff::CreateFromCsv(int32_t type, VornGame* game, Tokenizer* line,
                                              int32_t fromCatalogue, const char* texturePath,
                                              World* world, Vector3* position) {
    if (!line) return nullptr;
    StaffLine split = SplitStaffLine(line, kMiddleColumns);
    // Works on the split line, so it has to come before the constructor reads it.
    if (fromCatalogue && game) TakeCatalogueModel(game->personnelTypes, type, split);
    auto* made = new PersonnelStaff(game, split, type, texturePath, world, position);
    if (type != kSeasonal) return made;
    if (fromCatalogue) {
        // A catalogue entry loads no costumes itself; the choice finds them through the seasonal
        // type in the game's list, or leaves the look as it is.
        made->costumeIndex = 0;
        made->PickSeasonalCostume();
        return made;
    }
    // Costume 0 is the type's own look: a copy of its model, its list (the
    // set owns it from now on).
    made->costumes = std::make_shared<CostumeSet>();
    if (made->clump) {
        // ApplyCostume destroys the model a member wears, so the set needs a copy of its own. If
        // cloning fails, costume 0 is absent and the animation list is not handed over.
        Clump* own = CloneClumpViaStream(made->clump);
        if (own) {
            made->costumes->entries.push_back({own, made->animationList, 0});
            made->animationsShared = 1;
        }
    }
    // A costume whose model is absent is skipped, so a position in the set can differ from the
    // costume number; lookups go by the stored index.
    for (int32_t i = 1; i < kCostumeCount; ++i) made->LoadCostume(kCostumeModels[i], i);
    made->ApplyCostume(0);
    return made;
}

int32_t PersonnelStaff::CostumeForMonth(int32_t month) {
    return month >= 1 && month <= 12 ? kCostumeByMonth[month] : 0;
}

const char* PersonnelStaff::CostumeModel(int32_t index) {
    return index >= 1 && index < kCostumeCount ? kCostumeModels[index] : nullptr;
}

// The order must match the constructor's reading of line.middle and the indices in
// ReadRecordColumns.
std::vector<int32_t> PersonnelStaff::MiddleColumns() const {
    return {workAreaSize, areaMinColumn, areaMinRow, areaMaxColumn, areaMaxRow};
}

// A record that is too short changes nothing. Unlike in the table line, a zero bound is stored,
// and the work area size in m[0] is passed over.
void PersonnelStaff::ReadRecordColumns(const std::vector<int32_t>& m) {
    if (m.size() < kMiddleColumns) return;
    areaMinColumn = static_cast<uint16_t>(m[1]);
    areaMinRow = static_cast<uint16_t>(m[2]);
    areaMaxColumn = static_cast<uint16_t>(m[3]);
    areaMaxRow = static_cast<uint16_t>(m[4]);
}

void PersonnelStaff::OnNewMonth() {
    PickSeasonalCostume();
    // A month served counts as one job.
    ++jobsDone;
}

void PersonnelStaff::HandleState(int32_t event, uint8_t state) {
    if (state == 0 && event == kStateUpdate) RequestState(1);
}

int32_t PersonnelStaff::CheckPosition(Vector3 at) {
    const storey_grid::Spot spot =
        storey_grid::Locate(storey, storey_grid::BlockSize(game), at.x, at.z);
    const storey_grid::Cell cell = storey_grid::ReadCell(storey, spot.index);
    // The kind is tested first, so a laid floor does not open a block of an unwalkable kind. The
    // work area plays no part.
    if (cell.kind > storey_grid::kMaxWalkableKind) return kMoveRefused;
    return cell.laid ? kMoveAllowed : kMoveRefused;
}

void PersonnelStaff::PickSeasonalCostume() {
    if (type == kSeasonal && game) ApplyCostume(CostumeForMonth(game->month));
}

// Keeps the set it finds in costumes, so later calls skip the search. The result can be null or
// empty when no seasonal prototype has loaded one.
std::shared_ptr<CostumeSet> PersonnelStaff::CostumeList() {
    if (costumes && !costumes->entries.empty()) return costumes;
    ObjectList* types = game ? game->personnelTypes : nullptr;
    if (auto* seasonal = dynamic_cast<PersonnelStaff*>(FindStaffType(types, kSeasonal)))
        costumes = seasonal->costumes;
    return costumes;
}

void PersonnelStaff::LoadCostume(const char* modelFile, int32_t index) {
    if (!modelFile) return;
    if (!FileExistsA(modelFile)) return;
    // The people's textures, then the costume's own folder's, which its
    // model reads its textures from.
    ImageSetPath(kPeopleTexturePath);
    SetTexturePathFromModel(modelFile);
    Clump* model = LoadClumpFile(modelFile);
    if (!model) return;
    std::string folder = modelFile;
    // Cuts the file name but not the slash-led part to come: ".../santa/santa.dff" becomes
    // ".../santa", and "/walk.anm" is then appended.
    folder.resize(folder.find_last_of('/'));
    auto* list = new ObjectList;
    for (auto [file, id] :
         {std::pair{"/walk.anm", 100}, std::pair{"/pause.anm", 101}, std::pair{"/work.anm", 102}}) {
        const std::string path = folder + file;
        // A missing animation is left out, and the costume is still added with a shorter or even
        // empty list.
        if (!FileExistsA(path.c_str())) continue;
        Animation* animation = AnimationRead(path.c_str());
        if (!animation) continue;
        auto* record = new AnimationRecord;
        record->id = static_cast<uint8_t>(id);
        record->animation = animation;
        list->Insert(record);
    }
    if (!costumes) costumes = std::make_shared<CostumeSet>();
    costumes->entries.push_back({model, list, index});
}

void PersonnelStaff::ApplyCostume(int32_t index) {
    if (type != kSeasonal || index == costumeIndex) return;
    const std::shared_ptr<CostumeSet> set = CostumeList();
    if (!set) return;
    const Costume* found = nullptr;
    for (const Costume& c : set->entries) {
        if (c.index == index) {
            found = &c;
            break;
        }
    }
    // An absent costume leaves costumeIndex alone, so a later call with the same number searches
    // again.
    if (!found) return;
    costumeIndex = index;
    if (found->clump == clump || !found->clump) return;
    const bool shown = inWorld != 0;
    // The old model has to leave the world before it is destroyed. The qualified call bypasses
    // overrides, as does the one that puts the new model back.
    if (shown) ModelObject::RemoveFromWorld();
    // Copied before the old model goes, so that Place can set the new one on the same spot.
    const Vector3 at = *GetPosition();
    if (clump) {
        TranslucencySorter::ReleaseClump(clump);
        ClumpDestroy(clump);
    }
    clump = CloneClumpViaStream(found->clump);
    // These still refer to the old look and must be cleared before PlayAnimation runs on the new
    // one.
    hierarchy = nullptr;
    currentAnimation = variationAnimation = playingAnimation = heldAnimation = nullptr;
    FindShadow();
    // The costume's animations, shared.
    animationList = found->animations;
    animationsShared = 1;
    if (clump) {
        PlayAnimation();
        TranslucencySorter::PrepareClump(clump);
        Place(at);
    }
    if (shown) ModelObject::AddToWorld();
    if (game && costumeChanged && game->selectedStaff == static_cast<StaffService*>(this))
        costumeChanged(game, this);
}
