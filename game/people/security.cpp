/*
 * Runs a guard as a state machine: patrolling picks a target and finds a path to it, the chase
 * follows that path, and the guard then watches the spot or makes the arrest before patrolling
 * again. HandleState passes updates to one method per state, and those methods move on through
 * RequestState. They share the target, the last criminal missed and one timer, which must be zero
 * when a watch or an arrest begins. A pest controller also holds its pest still while going for
 * it, so the ways a chase can fail have to free the pest.
 */
#include "game/people/security.h"

#include <cmath>

#include "app/framework/random.h"
#include "app/framework/tokenizer.h"
#include "app/services/sound.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/tool/anim/anim.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/criminal.h"
#include "game/people/storeygrid.h"

namespace {

// Caught, or about to be: another guard's arrest counts for it.
bool AlreadyCaught(const Criminal* c) {
    return c->current == kCriminalCaught || (c->pending && c->requested == kCriminalCaught);
}

// The callers test targetShop first, so the -1 for a missing shop does not reach a work area test
// or a path search.
int32_t ShopDoor(const Criminal* c) {
    const MallObject* shop = c->targetShop;
    return shop ? shop->doorBlock : -1;
}

} // namespace

SecurityStaff::SecurityStaff(VornGame* game_, const StaffLine& line, int32_t type_,
                             const char* texturePath, World* world_, Vector3* position_)
    : StaffMember(game_, line, type_, texturePath, world_, position_) {
    const std::vector<int32_t>& m = line.middle;
    sightRange = static_cast<uint16_t>(m[0]);
    workAreaSize = static_cast<uint16_t>(m[1]);
    // A zero or negative bound in the table leaves the value the member already had.
    if (m[2] > 0) areaMinColumn = static_cast<uint16_t>(m[2]);
    if (m[3] > 0) areaMinRow = static_cast<uint16_t>(m[3]);
    if (m[4] > 0) areaMaxColumn = static_cast<uint16_t>(m[4]);
    if (m[5] > 0) areaMaxRow = static_cast<uint16_t>(m[5]);
    ApplyTableLine(line);
}

// A new guard copies the sight range and work area size but no chase: target, lastMissed and the
// timer start from their defaults.
SecurityStaff::SecurityStaff(const SecurityStaff* prototype)
    : StaffMember(prototype), sightRange(prototype->sightRange) {
    workAreaSize = prototype->workAreaSize;
}

SecurityStaff::~SecurityStaff() {
    // Other guards do not hold their target still, so they have nothing to undo. This relies on
    // ReleaseChase having cleared a target that went away earlier.
    if (IsPestControl() && target && target->IsPest()) FreePest(target);
}

SecurityStaff* SecurityStaff::CreateFromCsv(int32_t type, VornGame* game, Tokenizer* line,
                                            int32_t fromCatalogue, const char* texturePath,
                                            World* world, Vector3* position) {
    if (!line) return nullptr;
    StaffLine split = SplitStaffLine(line, kMiddleColumns);
    if (fromCatalogue && game) TakeCatalogueModel(game->securityTypes, type, split);
    return new SecurityStaff(game, split, type, texturePath, world, position);
}

std::vector<int32_t> SecurityStaff::MiddleColumns() const {
    return {sightRange, workAreaSize, areaMinColumn, areaMinRow, areaMaxColumn, areaMaxRow};
}

// Sight range and work area size, m[0] and m[1], are not taken from the record. Zero bounds are
// stored here, unlike in the constructor.
void SecurityStaff::ReadRecordColumns(const std::vector<int32_t>& m) {
    if (m.size() < kMiddleColumns) return;
    areaMinColumn = static_cast<uint16_t>(m[2]);
    areaMinRow = static_cast<uint16_t>(m[3]);
    areaMaxColumn = static_cast<uint16_t>(m[4]);
    areaMaxRow = static_cast<uint16_t>(m[5]);
}

// Must be called while the criminal still exists, since target is dereferenced elsewhere without
// further checks of its lifetime. The casts bring both pointers to the same base before they are
// compared.
void SecurityStaff::ReleaseChase(const CharacterService* person) {
    if (!person) return;
    if (target && static_cast<const CharacterService*>(target) == person) {
        target = nullptr;
        RequestState(kSecurityPatrol);
    }
    // FindCriminal compares this pointer by address, so a stale one could hide a new criminal
    // placed at the same address.
    if (lastMissed && static_cast<const CharacterService*>(lastMissed) == person)
        lastMissed = nullptr;
}

int32_t SecurityStaff::CanSee(const Character* person) const {
    if (!person) return 0;
    const float reach = static_cast<float>(sightRange) * storey_grid::BlockSize(game);
    const Vector3 a = *const_cast<Character*>(person)->GetPosition();
    const Vector3 b = *const_cast<SecurityStaff*>(this)->GetPosition();
    // The range is a square, not a circle, and height is ignored. Truncation forgives a fraction:
    // with a reach of 20, a distance of 20.9 counts as 20 and is seen, while 21 is not.
    return std::fabs(std::trunc(a.x - b.x)) <= reach && std::fabs(std::trunc(a.z - b.z)) <= reach;
}

void SecurityStaff::FreePest(Criminal* pest) const {
    if (pest) pest->moveState = kWander;
}

// Takes the first match in list order, not the nearest. For a pest controller the search has a
// side effect: the pest found is held at once, so the caller must free it if no chase follows.
Criminal* SecurityStaff::FindCriminal() {
    ObjectList* criminals = game && game->worldScene
                                ? game->worldScene->People(WorldSceneService::kCriminals)
                                : nullptr;
    for (ListedObject* o = criminals ? criminals->head : nullptr; o; o = o->next) {
        auto* c = dynamic_cast<Criminal*>(o);
        if (!c || AlreadyCaught(c) || c->storey != storey || c == lastMissed) continue;
        if (IsPestControl()) {
            if (!c->IsPest() || !IsInWorkArea(c->currentBlock)) continue;
            // Patrol aims its path at the pest's current block, so the pest has to stay there.
            c->moveState = kHold;
            if (c->variationAnimation && c->playingAnimation != c->variationAnimation) {
                if (c->hierarchy && c->hierarchy->player)
                    AnimPlayerSetAnimation(c->hierarchy->player, c->variationAnimation);
                c->playingAnimation = c->variationAnimation;
            }
            return c;
        }
        if (c->IsPest()) continue;
        if ((c->targetShop && IsInWorkArea(ShopDoor(c))) ||
            (c->litterBlock >= 0 && IsInWorkArea(c->litterBlock)))
            return c;
    }
    // The fifth miss since the last reset, as 5 > 4, clears the memory, so a criminal once out of
    // reach can be tried again.
    if (++searchMisses > kForgetAfterMisses) {
        searchMisses = 0;
        lastMissed = nullptr;
    }
    return nullptr;
}

// Needs a target. The criminal's request makes AlreadyCaught true for other guards, and the job is
// counted now, whereas criminalsCaught rises when the arrest ends.
void SecurityStaff::BeginArrest() {
    RequestState(kSecurityArrest);
    target->StateMachine::RequestState(kCriminalCaught);
    ++jobsDone;
}

void SecurityStaff::Patrol() {
    // Searching is tied to entering a new block, and even then about half the chances are dropped
    // at random.
    if (currentBlock == previousBlock) return;
    ObjectList* criminals = game && game->worldScene
                                ? game->worldScene->People(WorldSceneService::kCriminals)
                                : nullptr;
    if (!criminals || !criminals->head || GameRandom() % 2 != 0) return;
    target = FindCriminal();
    if (!target) return;
    int32_t found = 0;
    // Tests the goals in the same order as FindCriminal: the shop door, then the litter block,
    // then the pest itself.
    if (target->targetShop && IsInWorkArea(ShopDoor(target)))
        found = Character::FindPath(currentBlock, ShopDoor(target));
    else if (target->litterBlock >= 0 && IsInWorkArea(target->litterBlock))
        found = Character::FindPath(currentBlock, target->litterBlock);
    else if (IsPestControl() && target->IsPest())
        found = Character::FindPath(currentBlock, target->currentBlock);
    else return;
    if (found) {
        RequestState(kSecurityChase);
        return;
    }
    // No path: FindCriminal will pass over this one until the memory is cleared, so the guard does
    // not keep choosing a target it cannot reach.
    lastMissed = target;
    if (IsPestControl() && target->IsPest()) FreePest(target);
}

void SecurityStaff::Chase() {
    if (pathFailed) {
        // Noticed: the next chase starts afresh.
        pathFailed = 0;
        lastMissed = target;
        if (IsPestControl() && target && target->IsPest()) FreePest(target);
        RequestState(kSecurityPatrol);
        return;
    }
    // ReleaseChase can clear the target in the middle of a chase.
    if (!target) {
        RequestState(kSecurityPatrol);
    } else {
        // The guard has reached the place the criminal is making for and waits there.
        if (currentBlock == target->litterBlock ||
            (target->targetShop && currentBlock == ShopDoor(target)))
            RequestState(kSecurityWatch);
        // Sight is tested once per block entered, and an arrest needs the guard inside its own
        // work area.
        if (currentBlock != previousBlock && CanSee(target) && IsInWorkArea(currentBlock) &&
            !AlreadyCaught(target))
            BeginArrest();
    }
    // Outside the area with no path left and short of the goal, the guard would otherwise stay in
    // the chase with nowhere to go.
    if (!IsInWorkArea(currentBlock) && !path && currentBlock != goalBlock)
        RequestState(kSecurityPatrol);
}

void SecurityStaff::Watch() {
    if (!target || !CanSee(target) || AlreadyCaught(target)) {
        PlayVariation();
    } else {
        BeginArrest();
        PlayMainAnimation();
    }
    // With steps of 0.5 the timer reaches 15.0 after 30 updates and 15.5 after 31; the 32nd asks
    // for the patrol.
    if (workTimer <= kWatchSeconds) workTimer += TimeStep();
    else RequestState(kSecurityPatrol);
}

void SecurityStaff::Arrest() {
    moveState = kHold;
    // Zero marks the first update of the arrest. The small addition keeps the sound from playing
    // again even if the time step is zero.
    if (workTimer == 0.0f) {
        if (game && game->sounds)
            SoundSample::Play(IsPestControl() ? game->sounds->dogcatch : game->sounds->whistle, 0);
        workTimer += 0.01f;
    }
    if (workTimer <= kArrestSeconds) {
        KeepHeldAnimation();
    } else {
        // The catch is counted and announced once the hold time has passed, not when the arrest
        // begins.
        ++game->criminalsCaught;
        game->PostText(IsPestControl() ? kTextPestCaught : kTextArrest,
                       game->sounds ? game->sounds->radio : nullptr);
        RequestState(kSecurityPatrol);
    }
    workTimer += TimeStep();
}

void SecurityStaff::HandleState(int32_t event, uint8_t state) {
    switch (state) {
    case kSecurityInitial:
        if (event == kStateUpdate) RequestState(kSecurityPatrol);
        break;
    case kSecurityPatrol:
        if (event == kStateEnter) {
            moveState = kWander;
            workTimer = 0.0f;
            PlayMainAnimation();
        } else if (event == kStateUpdate) {
            Patrol();
        }
        break;
    case kSecurityChase:
        // The chase has no entry step because Patrol found the path before asking for this state.
        // Clearing the timer on leaving lets a watch start from zero.
        if (event == kStateUpdate) Chase();
        else if (event == kStateLeave) workTimer = 0.0f;
        break;
    case kSecurityWatch:
        if (event == kStateEnter) {
            moveState = kHold;
        } else if (event == kStateUpdate) {
            Watch();
        } else {
            moveState = kWander;
            workTimer = 0.0f;
        }
        break;
    case kSecurityArrest:
        if (event == kStateEnter) {
            workTimer = 0.0f;
            searchMisses = 0;
            lastMissed = nullptr;
            // The target may have been released between the request for this state and its start.
            if (!target) {
                RequestState(kSecurityPatrol);
            } else {
                HoldWorkAnimation();
                FaceTowards(*target->GetPosition());
            }
        } else if (event == kStateUpdate) {
            Arrest();
        } else {
            workTimer = 0.0f;
        }
        break;
    default:
        break;
    }
}
