/*
 * Runs a criminal's whole visit: built from a table line, it walks in, wanders, steals, litters or
 * lights fires, changes storeys, and is caught or leaves. Update makes the walking step, may start
 * a fire, and runs the state machine once its elapsed time exceeds thinkInterval; HandleState
 * passes the event to the current state's handler. The handlers share targetShop, litterBlock and
 * targetObject, which say what the person is heading for, and steer the walk through moveState,
 * nextBlock and the path. LoadCriminalTypes must have filled game->criminalTypes before the two
 * Make functions can produce anyone, since each new criminal copies a prototype.
 */
#include "game/people/criminal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/path.h"
#include "app/framework/random.h"
#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "app/framework/translucency.h"
#include "app/services/sound.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "game/mall/mallobject.h"
#include "game/mall/mapfile.h"
#include "game/mall/services.h"
#include "game/mall/shop.h"
#include "game/mall/tables.h"
#include "game/mall/vorngame.h"
#include "game/people/storeygrid.h"
#include "game/people/worldscene.h"

namespace {

constexpr const char* kCriminalTable = "./data/models/people/criminal/criminal.csv";
constexpr const char* kCriminalAnimations = "./data/models/people/criminal/crimAnim.csv";
constexpr float kEntranceTolerance = 0.75f;
// Half the side of a square around a point: with a block centre at x = 10.0 the person has arrived
// between 9.4 and 10.6, and likewise in z.
constexpr float kTargetTolerance = 0.6f;
constexpr float kRouteEndTolerance = 0.4f;

// The model file of a line: its first field (read before the bases are made).
std::string ModelField(Tokenizer* line) { return line ? NextTableField(*line) : std::string(); }

// Goes through unsigned char so that a byte above 127 widens to 128..255 instead of a
// sign-extended value. Null gives an empty string.
std::u16string Widen(const char* text) {
    std::u16string out;
    for (; text && *text; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

// A missing game or text becomes an empty string, so callers can append the result or take its
// c_str() without a test.
std::u16string TextOf(const VornGame* game, int32_t id) {
    const char16_t* t = game ? game->Text(id) : nullptr;
    return t ? std::u16string(t) : std::u16string();
}

// Null means the type was never loaded. Both Make functions test this first, because the
// constructor takes model and animations from the prototype.
Criminal* PrototypeOf(const VornGame* game, int32_t type) {
    ObjectList* types = game ? game->criminalTypes : nullptr;
    for (ListedObject* o = types ? types->head : nullptr; o; o = o->next) {
        auto* c = dynamic_cast<Criminal*>(o);
        if (c && c->type == type) return c;
    }
    return nullptr;
}

ObjectList* CriminalList(const VornGame* game) {
    return game && game->worldScene ? game->worldScene->People(WorldSceneService::kCriminals)
                                    : nullptr;
}

// The type id a placed piece carries in its cell.
uint32_t TypeIdOf(const MallObject* object) { return static_cast<uint32_t>(object->cell.flags); }

// For stairs and other links the answer also decides the direction of travel: NearEnd and
// HandleUseLink treat a piece with a clump as one to climb and a piece without as one to descend.
bool HasModel(const MallObject* object) { return object && object->clump != nullptr; }

// The RenderFloors setting (on without settings).
bool RenderFloors(const VornGame* game) {
    return !game || !game->settings || game->settings->renderFloors;
}

bool ModelNameHas(const ModelObject* model, const char* part) {
    return model && model->name && std::strstr(model->name, part) != nullptr;
}

} // namespace

// Construction

Criminal::Criminal(int32_t type_, VornGame* game_, Tokenizer* line, int32_t fromCatalogue,
                   const char* texturePath, World* world_, Vector3* position_)
    : Criminal(ModelField(line), type_, game_, line, fromCatalogue, texturePath, world_,
               position_) {}

// The delegating constructor has already read the model field, because the Character base needs it
// before this body runs. The reads below therefore begin at the second field and must keep the
// line's order: byte, type, steal range, crimes done, crime limit, block, storey number. With
// fromCatalogue set, the base gets no model file and the prototype supplies the model instead.
Criminal::Criminal(const std::string& model, int32_t type_, VornGame* game_, Tokenizer* line,
                   int32_t fromCatalogue, const char* texturePath, World* world_,
                   Vector3* position_)
    : Character(game_, fromCatalogue ? nullptr : model.c_str(), texturePath, world_, position_) {
    personKind = kCriminalPerson;
    type = type_;
    reservedByte = line ? NextTableU8(*line) : 0;
    if (!fromCatalogue) {
        // The type keeps its model's name even when the file is missing.
        if (!name && !model.empty()) AssignOwnedString(&name, model.c_str());
        if (clump) TranslucencySorter::PrepareClump(clump);
        LoadAnimationList(kCriminalAnimations);
    } else if (Criminal* prototype = PrototypeOf(game, type)) {
        LoadFrom(prototype, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!name && prototype->name) AssignOwnedString(&name, prototype->name);
        // Only the pointer is copied, so the person and its prototype use one list;
        // animationsShared records that it is not this person's own.
        animationList = prototype->animationList;
        animationsShared = 1;
        if (clump) PlayAnimation();
    }
    SetShadowMode(!game || !game->settings || game->settings->shadows ? 4 : 0);
    if (line) {
        // The value is thrown away, but the read has to stay: without it each later field would
        // shift by one column.
        NextTableField(*line); // the type: the argument holds
        stealRange = static_cast<int16_t>(NextTableInt(*line));
        crimesDone = NextTableU8(*line);
        maxCrimes = NextTableU8(*line);
        currentBlock = static_cast<int16_t>(NextTableInt(*line));
        const int32_t number = NextTableInt(*line);
        MallMap* map = game ? game->map : nullptr;
        // Numbers below 1 are not looked up and go to the ground floor, as does a number with no
        // storey: 0 and an unknown 7 both end there.
        MallFloor* chosen = map && number >= 1 ? map->FindFloor(number) : nullptr;
        if (!chosen && map) chosen = map->GroundFloor();
        if (chosen) storey = chosen;
        // The path search keeps its own storey pointer, which has to follow the person's;
        // ChangeStorey keeps the same pairing.
        if (pathSearch) pathSearch->storey = storey;
    }
    if (fromCatalogue) RandomiseSkin();
}

// Guards and the game may still point at this criminal, so each guard is told to drop its chase
// and the selection is cleared before the object goes.
Criminal::~Criminal() {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    ObjectList* guards = scene ? scene->People(WorldSceneService::kSecurity) : nullptr;
    for (ListedObject* o = guards ? guards->head : nullptr; o; o = o->next) {
        if (auto* guard = dynamic_cast<CharacterService*>(o)) guard->ReleaseChase(this);
    }
    if (game && game->selectedCriminal == this) game->selectedCriminal = nullptr;
}

Shop* Criminal::TargetShop() const { return static_cast<Shop*>(targetShop); }

// litterBlock uses -1 for none because block 0 is a valid index.
void Criminal::ClearTargets() {
    litterBlock = -1;
    targetShop = nullptr;
    targetObject = nullptr;
}

// A `draw` set on the object replaces the game's generator, which lets a caller dictate the
// choices made here. Callers use the remainder as an index or a chance, so the source must not
// return negative numbers.
int32_t Criminal::Draw() { return draw ? draw() : GameRandom(); }

// Scaled by the game's time rate, so routes, stairs and the caught timer speed up or stop with it.
// Without a game nothing advances.
float Criminal::Step() const { return game ? game->timeScale * game->frameTime : 0.0f; }

int32_t Criminal::GridCount() const {
    return storey_grid::Columns(storey) * storey_grid::Rows(storey);
}

// A block that is not on the storey yields the origin, not an error, so callers that must tell the
// difference check the index or the block first.
Vector3 Criminal::BlockCentre(int32_t block) const {
    MallBlock* b = storey ? storey->blocks.BlockAt(block) : nullptr;
    return b ? *b->GetPosition() : Vector3{};
}

// Wraps into 0 up to but not including 360, which lets callers pass sums such as 270 + 180 = 450
// and get 90.
void Criminal::SetHeadingTo(float degrees) {
    while (degrees >= 360.0f) degrees -= 360.0f;
    while (degrees < 0.0f) degrees += 360.0f;
    rotation[1] = degrees;
    MoveTo(Position()); // the model turns at once
}

void Criminal::FacePoint(float x, float z) {
    const Vector3 at = Position();
    SetHeadingTo(FacingHeading(x - at.x, z - at.z));
}

void Criminal::FaceBlock(int32_t block) {
    const Vector3 c = BlockCentre(block);
    FacePoint(c.x, c.z);
}

void Criminal::Announce(const char16_t* text, SoundSample* sample) {
    if (game) game->PostMessage(text, sample);
}

// The service side

Vector3 Criminal::Position() const { return *const_cast<Criminal*>(this)->GetPosition(); }

// The model turns to its heading at once.
void Criminal::MoveTo(const Vector3& at) { Place(at); }

Frame* Criminal::ModelFrame() const { return ClumpFrame(); }

// Looks the shadow up again on each call, since the clump may have changed, and leaves
// shadowAtomic null when there is none. Any mode other than 0 shows it.
void Criminal::SetShadowMode(int32_t mode) {
    shadowAtomic = clump ? FindAtomicByName("shadow") : nullptr;
    if (!shadowAtomic) return;
    if (mode) SetAtomicFlags(ATOMIC_RENDER, shadowAtomic);
    else ClearAtomicFlags(ATOMIC_RENDER, shadowAtomic);
}

// The frame

void Criminal::Update() {
    const float elapsed = (game ? game->stateTime : 0.0f) - lastThinkTime;
    if (elapsed < 0.0f) lastThinkTime = 0.0f;
    Character::Update();
    // The block index is checked against the grid here, after the walking step may have changed
    // it; Arson relies on this check and on the storey being present.
    if (MallBlock* b = storey && currentBlock >= 0 && currentBlock < GridCount()
                           ? storey->blocks.BlockAt(currentBlock)
                           : nullptr) {
        const bool laid = storey_grid::ReadCell(storey, currentBlock).laid;
        // Above the ground storey a person on a block that is not laid, or that has no floor, is
        // taken out. Link blocks are exempt from the floor test because people cross them on
        // stairs.
        if (storey->storeyNumber > 0 &&
            (!laid || (b->cell.noFloor && b->cell.cellKind != kLinkBlockKind)))
            removeMe = 1;
        // The draw comes last, so a number is used up only when a non-pest has entered a new
        // block. One entry in ten tries a fire.
        if (!IsPest() && currentBlock != previousBlock && Draw() % 10 == 0) Arson();
    }
    if (elapsed > thinkInterval) {
        StateMachine::Update();
        lastThinkTime = elapsed;
    }
}

// Lights a piece that is not yet burning and whose damageKind is 1. With `checked` the crime limit
// applies as well, and the fire counts and is announced only if StartFire left an effect on the
// piece.
void Criminal::TrySetFire(MallObject* object, bool checked) {
    if (object->onFire || object->cell.damageKind != 1) return;
    if (checked && crimesDone >= maxCrimes) return;
    object->StartFire(static_cast<uint8_t>(storey->storeyNumber));
    if (checked && !object->effect) return;
    Announce(TextOf(game, kTextArson).c_str(),
             game && game->sounds ? game->sounds->radio : nullptr);
    ++crimesDone;
}

// Tries the piece on the person's own block first, then the four neighbours. The first block
// holding a piece ends the search, even if that piece cannot burn.
void Criminal::Arson() {
    const int32_t count = GridCount();
    MallBlock* b = storey->blocks.BlockAt(currentBlock);
    if (b && b->cell.link) {
        TrySetFire(static_cast<MallObject*>(b->cell.link), true);
        return;
    }
    const int32_t rows = storey_grid::Rows(storey);
    // Blocks are numbered column * rows + row, so the remainder is the row. With 10 rows, block 19
    // is column 1, row 9; its +1 neighbour, 20, would be row 0 of the next column and is refused.
    const int32_t row = currentBlock % rows;
    // Neighbours along the column (+1, -1) stay in it.
    const int32_t neighbours[4][2] = {{currentBlock + 1, row + 1 < rows},
                                      {currentBlock + rows, 1},
                                      {currentBlock - 1, row > 0},
                                      {currentBlock - rows, 1}};
    for (const auto& n : neighbours) {
        // The steps of a whole column have no row test of their own; leaving the grid sideways
        // shows up here as an index below 0 or past the last block.
        if (!n[1] || n[0] < 0 || n[0] > count - 1) continue;
        MallBlock* near = storey->blocks.BlockAt(n[0]);
        if (!near || !near->cell.link) continue;
        TrySetFire(static_cast<MallObject*>(near->cell.link), false);
        return;
    }
}

// The states

void Criminal::HandleState(int32_t event, uint8_t state) {
    switch (state) {
    case kCriminalArrive:
        HandleArrive(event);
        break;
    case kCriminalDecide:
        HandleDecide(event);
        break;
    case kCriminalGoToLink:
        HandleGoToLink(event);
        break;
    case kCriminalGoToTarget:
        HandleGoToTarget(event);
        break;
    case kCriminalUseLink:
        HandleUseLink(event);
        break;
    case kCriminalCommitCrime:
        HandleCommitCrime(event);
        break;
    case kCriminalCaught:
        HandleCaught(event);
        break;
    case kCriminalExit:
        HandleExit(event);
        break;
    default:
        break;
    }
}

// Works in stages, one update at a time: follow the spawn point's route, walk straight in until on
// the grid, find an entrance and a path to it, pass through it, and hand over to the decide state
// on the first laid block.
void Criminal::HandleArrive(int32_t event) {
    if (event == kStateLeave) {
        // HandleExit tests the same flag, so it has to be clear again before the person can take a
        // route out.
        routeFinished = 0;
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) {
        RequestState(kCriminalExit);
        moveState = kWander;
        ClearTargets();
        return;
    }
    PathInterface* route = spawnPoint ? static_cast<PathInterface*>(spawnPoint->route) : nullptr;
    if (route && route->GetPointCount() > 0 && !routeFinished) {
        // The route waits while the variation animation plays; otherwise the person would slide
        // along during it.
        if (playingAnimation && playingAnimation == variationAnimation) return;
        // FollowRoute does the moving while this state is held. HandleExit also reads kFrozen as
        // the sign that a route is being walked.
        moveState = kFrozen;
        if (FollowRoute(Step(), route)) {
            Vector3 at = Position();
            // Route points may lie at another height, so the person is put on ground level before
            // it goes on by walking.
            if (at.y != 0.0f) {
                at.y = 0.0f;
                MoveTo(at);
            }
            routeFinished = 1;
            moveState = kWalkIn;
        }
        return;
    }
    if (!storey) return;
    const float size = storey_grid::BlockSize(game);
    const int32_t columns = storey_grid::Columns(storey), rows = storey_grid::Rows(storey);
    const Vector3 at = Position();
    // A heading of 0 or more means the person still has to walk in and gives the direction; a
    // negative answer lets the later stages run.
    if (const float heading = storey_grid::WalkInHeading(storey, size, columns, rows, at.x, at.z);
        heading >= 0.0f) {
        SetHeadingTo(heading);
        moveState = kWalkIn;
        return;
    }
    // The cell of currentBlock is read further down, so the person must be on the grid from here
    // on.
    if (mapColumn < 0 || mapColumn >= columns || mapRow < 0 || mapRow >= rows) return;
    // The entrance is kept across updates so the person does not change its mind on the way. A
    // near one is preferred, then any on the storey; with none at all the person turns back.
    if (!targetObject) {
        targetObject = FindObjectNear(kEntranceType, 0, 1);
        if (!targetObject) targetObject = FindObjectNear(kEntranceType, 0, 0);
        if (!targetObject) {
            moveState = kWander;
            RequestState(kCriminalExit);
            return;
        }
    }
    MallObject* entrance = targetObject;
    // Searches are costly, so one starts only on entering a new block and while pathSearchRan is
    // clear. If the door block cannot be reached, the flag is cleared again before the entrance's
    // exit block is tried.
    if (!hasPath && game && !game->pathSearchRan && currentBlock != previousBlock) {
        if (!Character::FindPath(currentBlock, entrance->doorBlock)) {
            game->pathSearchRan = 0;
            if (!Character::FindPath(currentBlock, entrance->exitBlock)) {
                moveState = kWander;
                RequestState(kCriminalExit);
            }
        }
    }
    const bool laid = storey_grid::ReadCell(storey, currentBlock).laid;
    if (!laid) {
        const int32_t heading = entrance->Angle();
        const bool across = heading == 0 || heading == 180;
        // An entrance can be several blocks wide, and n is the distance in blocks from its first
        // to its last. At angle 0 with width 3, 40 rows and exitBlock 85, the far block is 85 + 2
        // * 40 = 165. Width 1 gives n = 0, a single block.
        const int32_t n = (across ? entrance->width : entrance->depth) - 1;
        const int32_t step = across ? rows : 1;
        auto inArea = [&](int32_t from) {
            if (from < 0) return false;
            const Vector3 a = BlockCentre(from), b = BlockCentre(from + n * step);
            return IsInArea(a.x, b.x, a.z, b.z, kEntranceTolerance) != 0;
        };
        // On the blocks of the entrance itself the heading is forced, along its angle from the
        // exit side and the opposite way from the door side, so the person crosses it straight.
        if (inArea(entrance->exitBlock)) {
            SetHeadingTo(static_cast<float>(heading));
            return;
        }
        if (inArea(entrance->doorBlock)) {
            SetHeadingTo(static_cast<float>(heading + 180));
            return;
        }
    }
    if (currentBlock != previousBlock && laid) {
        ClearPath();
        hasPath = 0;
        RequestState(kCriminalDecide);
    }
}

void Criminal::HandleDecide(int32_t event) {
    if (event == kStateEnter) {
        if (path) ClearPath();
        moveState = kWander;
        // A criminal that has reached its limit leaves at once instead of picking another crime.
        // Pests are not bound by the limit.
        if (crimesDone >= maxCrimes && !IsPest()) RequestState(kCriminalExit);
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) {
        RequestState(kCriminalExit);
        ClearTargets();
        return;
    }
    // Pests never reach DecideCrime. They wander, play the variation animation while held, and
    // leave with a chance of one in 50 on entering a new block.
    if (IsPest()) {
        if (moveState == kHold && playingAnimation != variationAnimation && variationAnimation &&
            hierarchy && hierarchy->player) {
            AnimPlayerSetAnimation(hierarchy->player, variationAnimation);
            playingAnimation = variationAnimation;
        }
        if (currentBlock != previousBlock && moveState != kHold && Draw() % 50 == 0)
            RequestState(kCriminalExit);
        return;
    }
    // At most one decision is made for each block entered, and none while a shop or litter block
    // is still chosen.
    if (targetShop || litterBlock >= 0 || currentBlock == previousBlock) return;
    DecideCrime();
}

void Criminal::DecideCrime() {
    if (!storey) return;
    // r runs from 1 to 100: up to 50 picks a theft, 51 to 60 litter, 61 to 75 a change of storey,
    // and 76 to 100 does nothing until the next block.
    const int32_t r = Draw() % 100 + 1;
    const float size = storey_grid::BlockSize(game);
    if (r <= 50) {
        const int32_t shops = static_cast<int32_t>(storey->stats.shops);
        if (shops <= 0) return;
        // k counts down over the occupied slots of the units in list order. With k = 2 and slots
        // A, empty, B, C, the count passes A and B and stops at C. If fewer shops are found than
        // the statistics say, nothing is chosen.
        int32_t k = Draw() % shops;
        Shop* found = nullptr;
        for (ListedObject* o = storey->units.head; o && !found; o = o->next) {
            auto* unit = static_cast<MallUnit*>(o);
            for (int32_t s = 0; s < unit->slotCount && unit->slots && !found; ++s) {
                if (!unit->slots[s]) continue;
                if (k-- == 0) found = unit->slots[s];
            }
        }
        if (!found) return;
        const Vector3 door = BlockCentre(found->doorBlock);
        // Rows run towards negative z, hence the sign change. Both positions are compared in world
        // units, and a shop farther than the reach in either direction is dropped without a second
        // choice.
        const auto ex = static_cast<int32_t>(door.x), ez = static_cast<int32_t>(-door.z);
        const auto reach = static_cast<float>(kTheftReachBlocks) * size;
        const auto cx = static_cast<int32_t>(static_cast<float>(mapColumn) * size);
        const auto cz = static_cast<int32_t>(static_cast<float>(mapRow) * size);
        if (static_cast<float>(std::abs(ex - cx)) > reach ||
            static_cast<float>(std::abs(ez - cz)) > reach)
            return;
        targetShop = found;
        if (Character::FindPath(currentBlock, found->doorBlock)) {
            RequestState(kCriminalGoToTarget);
        } else {
            targetShop = nullptr;
            RequestState(kCriminalExit);
        }
    } else if (r <= 60) {
        const int32_t columns = storey_grid::Columns(storey), rows = storey_grid::Rows(storey);
        int32_t column = mapColumn - kLitterWindow + Draw() % kLitterWindow;
        int32_t row = mapRow - kLitterWindow + Draw() % kLitterWindow;
        // Clamping keeps the index valid near the edges: at column 0 the subtraction always gives
        // a negative number, which becomes 0.
        column = std::clamp(column, 0, columns - 1);
        row = std::clamp(row, 0, rows - 1);
        const int32_t index = column * rows + row;
        MallBlock* b = storey->blocks.BlockAt(index);
        // A block that carries a piece is not littered; the decision is used up and the next block
        // brings a new one.
        if (b && b->cell.link) return;
        litterBlock = static_cast<int16_t>(index);
        if (Character::FindPath(currentBlock, index)) RequestState(kCriminalGoToTarget);
        else RequestState(kCriminalExit);
    } else if (r <= 75) {
        // Stairs and escalators are equally likely. The range of 1 passed below also accepts the
        // type numbered one higher, and the link has to be near.
        const uint16_t typeId = Draw() % 2 == 0 ? kStairsType : kEscalatorType;
        MallObject* link = FindObjectNear(typeId, 1, 1);
        if (!link) return;
        targetObject = link;
        if (Character::FindPath(currentBlock, NearEnd(link))) RequestState(kCriminalGoToLink);
        else RequestState(kCriminalExit);
    }
}

// Shared by theft and littering: a shop takes precedence, and without one the litter block is the
// target. Nothing happens until the person stands close to the block's centre.
void Criminal::HandleGoToTarget(int32_t event) {
    if (event != kStateUpdate) return;
    Shop* shop = TargetShop();
    const int32_t target = shop ? shop->doorBlock : litterBlock;
    MallBlock* b = storey ? storey->blocks.BlockAt(target) : nullptr;
    if (!b) return;
    const Vector3 c = *b->GetPosition();
    const Vector3 at = Position();
    if (at.x < c.x - kTargetTolerance || at.x > c.x + kTargetTolerance ||
        at.z < c.z - kTargetTolerance || at.z > c.z + kTargetTolerance)
        return;
    if (shop) {
        const int32_t rows = storey_grid::Rows(storey);
        // Chooses the neighbour of the door block that the person turns to, by the shop's angle. A
        // step of 1 changes the row and a step of `rows` the column: with 40 rows and door block
        // 85, angle 0 gives 86 and angle 90 gives 45.
        switch (shop->Angle()) {
        case 0:
            nextBlock = target + 1;
            break;
        case 90:
            nextBlock = target - rows;
            break;
        case 270:
            nextBlock = target + rows;
            break;
        case 180:
            nextBlock = target - 1;
            break;
        default:
            break;
        }
        moveState = kFaceWaypoint;
    }
    RequestState(kCriminalCommitCrime);
}

// Takes two updates or more: one commits the crime and clears its target, and a later one finds no
// target and picks the next state. Clearing the target is what keeps the crime from being
// repeated.
void Criminal::HandleCommitCrime(int32_t event) {
    if (event == kStateLeave) {
        ClearTargets();
        return;
    }
    if (event != kStateUpdate) return;
    SoundManager* sounds = game ? game->sounds : nullptr;
    if (Shop* shop = TargetShop()) {
        MallBlock* b = storey ? storey->blocks.BlockAt(currentBlock) : nullptr;
        // The theft waits until the person is off the shop's blocks and its door block, so the
        // alarm sounds as it comes away.
        if ((b && b->cell.cellKind == kShopBlockKind) || currentBlock == shop->doorBlock) return;
        // A range of 0 or less takes the base price alone.
        const int32_t range = stealRange > 0 ? stealRange : 1;
        // With a range of 50 and a base price of 20 the amount lies between 20 and 69. The cash
        // and the three net figures drop by the same amount, which keeps the shop's accounts in
        // step.
        const int32_t amount = Draw() % range + shop->basePrice;
        shop->cash -= amount;
        shop->netTotal -= amount;
        shop->netMonth -= amount;
        shop->netYear -= amount;
        stolenTotal += amount;
        ++crimesDone;
        if (game) ++game->crimesCommitted;
        if (sounds) SoundSample::Play(sounds->alarm, 0);
        std::u16string text = shop->displayName ? shop->displayName : u"";
        text += u" " + TextOf(game, kTextTheft) + u" $" + Widen(std::to_string(amount).c_str());
        Announce(text.c_str(), sounds ? sounds->radio : nullptr);
        targetShop = nullptr;
    } else if (litterBlock >= 0) {
        if (MallBlock* b = storey ? storey->blocks.BlockAt(litterBlock) : nullptr)
            b->AddDebris(static_cast<uint8_t>(storey->storeyNumber), nullptr);
        ++crimesDone;
        if (game) ++game->crimesCommitted;
        Announce(TextOf(game, kTextLitter).c_str(), sounds ? sounds->radio : nullptr);
        litterBlock = -1;
    } else {
        RequestState(crimesDone >= maxCrimes ? kCriminalExit : kCriminalDecide);
    }
}

void Criminal::HandleCaught(int32_t event) {
    if (event == kStateEnter) {
        // Takes the first usable record with the work animation's id. The loop stops there, so
        // later records with the same id have no effect.
        for (ListedObject* o = animationList ? animationList->head : nullptr; o; o = o->next) {
            auto* record = static_cast<AnimationRecord*>(o);
            if (record->id != kWorkAnimationId || !record->animation) continue;
            heldAnimation = record->animation;
            if (hierarchy && hierarchy->player)
                AnimPlayerSetAnimation(hierarchy->player, heldAnimation);
            playingAnimation = heldAnimation;
            break;
        }
        moveState = kHold;
        caughtTimer = 0.0f;
        return;
    }
    if (event != kStateUpdate) return;
    if (caughtTimer > kCaughtSeconds) {
        removeMe = 1;
    } else if (heldAnimation && playingAnimation != heldAnimation) {
        if (hierarchy && hierarchy->player)
            AnimPlayerSetAnimation(hierarchy->player, heldAnimation);
        playingAnimation = heldAnimation;
    }
    caughtTimer += Step();
}

// Entering chooses the way out: from the ground storey a random spawn point, from other storeys a
// flight of stairs, after which the decide state takes over again. Updates then walk the person to
// the entry block, back along the route if there is one, and remove it near the spawn point.
void Criminal::HandleExit(int32_t event) {
    if (event == kStateEnter) {
        if (storey && storey->storeyNumber == 0) {
            WorldSceneService* scene = game ? game->worldScene : nullptr;
            const int32_t count = scene ? scene->SpawnPointCount() : 0;
            // Without spawn points there is nowhere to go: no draw is made.
            if (count > 0) {
                spawnPoint = scene->PickSpawnPoint(Draw() % count);
                if (spawnPoint) Character::FindPath(currentBlock, spawnPoint->entryBlock);
            }
            // The route is walked backwards on the way out, so progress starts from its far end.
            routeProgress = 1.0f;
            if (moveState == kWalkIn) moveState = kWander;
        } else {
            targetObject = FindObjectNear(kStairsType, 2, 0);
            if (targetObject) RequestState(kCriminalGoToLink);
        }
        return;
    }
    if (event != kStateUpdate || !spawnPoint) return;
    PathInterface* route = spawnPoint->route;
    const bool hasRoute = route && route->GetPointCount() > 0;
    // Reads the last point, so it may be called only when hasRoute is true; an empty route would
    // index -1.
    auto routeEnd = [&]() {
        const int32_t n = route->GetPointCount();
        return route->GetPoints()[n - 1];
    };
    if (currentBlock == spawnPoint->entryBlock && moveState != kFrozen) {
        if (hasRoute) {
            const Vector3 end = routeEnd();
            FacePoint(end.x, end.z);
        } else {
            FaceBlock(spawnPoint->entryBlock);
        }
        moveState = kWalkIn;
    }
    if (hasRoute && !routeFinished) {
        const Vector3 end = routeEnd();
        // The route can be joined only within 0.4 of its last point. Once begun, the test is
        // dropped, because the person moves away from that point and would otherwise stop after
        // its first steps.
        const bool skip = !routeBegun && !IsNearPoint(end.x, end.z, kRouteEndTolerance);
        if (!skip) {
            if (playingAnimation && playingAnimation == variationAnimation) return;
            moveState = kFrozen;
            routeBackward = 1;
            if (FollowRoute(Step(), route)) {
                Vector3 at = Position();
                at.y = 0.0f;
                MoveTo(at);
                routeFinished = 1;
                moveState = kWalkIn;
            } else {
                routeBegun = 1;
            }
            return;
        }
    }
    // Near the entry block the person is kept walking and the update ends, so the removal test
    // below is reached only once it has moved clear of that block.
    if (IsNearBlock(spawnPoint->entryBlock, kEntranceTolerance)) {
        FaceBlock(spawnPoint->entryBlock);
        moveState = kWalkIn;
        return;
    }
    if (IsNearPoint(spawnPoint->position.x, spawnPoint->position.z, kTargetTolerance)) removeMe = 1;
}

// Finding objects

MallObject* Criminal::FindObjectNear(uint16_t typeId, uint16_t typeRange, int32_t requireNear) {
    // Starts at a random object and goes once round the storey's list, so the same piece is not
    // picked each time. Type ids from typeId to typeId + typeRange match, both ends included: 4000
    // with range 2 takes 4000 to 4002. Pieces with an effect are passed over.
    if (!storey) return nullptr;
    const ObjectList& objects = storey->objects;
    const int32_t n = objects.count;
    if (n <= 0) return nullptr;
    // start counts from 1: with 5 objects and a draw of 7 it is 3, and the loop below moves two
    // places to the third object.
    const int32_t start = Draw() % n + 1;
    ListedObject* first = objects.head;
    for (int32_t i = 1; i < start && first; ++i) first = first->next;
    if (!first) return nullptr;
    const float size = storey_grid::BlockSize(game);
    // Never less than 1, since the two lambdas divide by it.
    const auto whole = static_cast<int32_t>(size) > 0 ? static_cast<int32_t>(size) : 1;
    auto column = [&](int32_t block) { return static_cast<int32_t>(BlockCentre(block).x) / whole; };
    auto row = [&](int32_t block) { return static_cast<int32_t>(-BlockCentre(block).z) / whole; };
    ListedObject* o = first;
    for (int32_t visited = 0; visited < n; ++visited) {
        auto* object = static_cast<MallObject*>(o);
        const uint32_t t = TypeIdOf(object);
        if (t >= typeId && t <= static_cast<uint32_t>(typeId) + typeRange && !object->effect) {
            if (!requireNear) return object;
            // Distance to these types is measured to their exit block, to others to the door
            // block. Columns and rows must each differ by less than kLinkReachBlocks.
            const bool link = typeId >= 4000 && typeId <= 4002;
            const int32_t reference = link ? object->exitBlock : object->doorBlock;
            if (reference >= 0 && currentBlock >= 0 &&
                std::abs(column(currentBlock) - column(reference)) < kLinkReachBlocks &&
                std::abs(row(currentBlock) - row(reference)) < kLinkReachBlocks)
                return object;
        }
        // Wraps from the tail to the head; the visited count is what ends the loop.
        o = o->next ? o->next : objects.head;
    }
    return nullptr;
}

// Saving

bool Criminal::ToRecord(CriminalRecord& out) const {
    // A person off the grid or past the limit is not saved: false here becomes an empty line in
    // RecordLine, and WriteRecord then writes nothing.
    if (currentBlock < 0 || currentBlock >= kSavedBlockLimit) return false;
    out.model = name ? name : "";
    out.value1 = reservedByte;
    out.type = type;
    out.value2 = stealRange;
    out.value3 = crimesDone;
    out.value4 = maxCrimes;
    out.block = currentBlock;
    // Someone standing on a piece is saved at that piece's door block instead. A door outside the
    // limits is ignored and the person's own block stays.
    if (MallBlock* b = storey ? storey->blocks.BlockAt(currentBlock) : nullptr; b && b->cell.link) {
        const int32_t door = static_cast<const MallObject*>(b->cell.link)->doorBlock;
        if (door >= 0 && door < kSavedBlockLimit) out.block = door;
    }
    out.storey = storey ? storey->storeyNumber : 0;
    return true;
}

std::string Criminal::RecordLine() const {
    CriminalRecord record;
    return ToRecord(record) ? FormatCriminalRecord(record) : std::string();
}

void Criminal::WriteRecord(FILE* out) {
    const std::string line = RecordLine();
    if (out && !line.empty()) std::fwrite(line.data(), 1, line.size(), out);
}

// Links

void Criminal::StandingOffset(uint32_t linkType, int32_t heading, float* dx, float* dz) {
    *dx = *dz = 0.0f;
    // The two families of link types are mirror images, so one sign covers both. At heading 90,
    // type 4000 gives dz = 1 and type 5000 gives dz = -1; other types keep a sign of 0 and stand
    // on the block centre.
    float sign = 0.0f;
    if (linkType == 4000 || linkType == 4001) sign = 1.0f;
    else if (linkType == 5000 || linkType == 5001) sign = -1.0f;
    switch (heading) {
    case 0:
        *dx = -sign;
        break;
    case 90:
        *dz = sign;
        break;
    case 180:
        *dx = sign;
        break;
    case 270:
        *dz = -sign;
        break;
    default:
        break;
    }
    if (*dx == 0.0f) *dx = 0.0f; // no negative zero
    if (*dz == 0.0f) *dz = 0.0f;
}

// The end where a crossing begins: the door block when climbing, the exit block when descending.
// UseStairs heads for the opposite one, so the two must agree on HasModel.
int32_t Criminal::NearEnd(const MallObject* link) {
    if (!link) return -1;
    return HasModel(link) ? link->doorBlock : link->exitBlock;
}

void Criminal::HandleGoToLink(int32_t event) {
    if (event == kStateEnter) {
        // The shorter look-ahead applies only during the approach; leaving the state puts back the
        // field's default of 2.
        lookAhead = 1;
        return;
    }
    if (event == kStateLeave) {
        lookAhead = 2;
        return;
    }
    if (event != kStateUpdate) return;
    MallObject* link = targetObject;
    if (!link) {
        RequestState(kCriminalDecide);
        return;
    }
    const int32_t goal = NearEnd(link);
    // Set on each update, since FindPath below runs only when no path is held and a new block has
    // been entered.
    SetGoal(goal);
    if (!hasPath && currentBlock != previousBlock) {
        if (!Character::FindPath(currentBlock, goal)) {
            RequestState(kCriminalDecide);
            targetObject = nullptr;
            return;
        }
    }
    float dx = 0.0f, dz = 0.0f;
    StandingOffset(TypeIdOf(link), link->Angle(), &dx, &dz);
    if (goal < 0) return;
    const Vector3 c = BlockCentre(goal);
    const Vector3 at = Position();
    const float sx = c.x + dx, sz = c.z + dz;
    if (at.x >= sx - kRouteEndTolerance && at.x <= sx + kRouteEndTolerance &&
        at.z >= sz - kRouteEndTolerance && at.z <= sz + kRouteEndTolerance) {
        RequestState(kCriminalUseLink);
        hasPath = 0;
        return;
    }
    // On the goal block but not yet at the standing spot, the person is turned to the spot, which
    // lies off the block's centre.
    if (currentBlock == goal) FacePoint(sx, sz);
}

void Criminal::HandleUseLink(int32_t event) {
    if (event == kStateEnter) {
        // Fixed once on entry, so the direction cannot change halfway through the crossing.
        climbingUp = HasModel(targetObject) ? 1 : 0;
        return;
    }
    if (event == kStateLeave) {
        ClearTargets();
        return;
    }
    if (event != kStateUpdate) return;
    if (pathFailed) {
        RequestState(kCriminalExit);
        ClearTargets();
        return;
    }
    if (UseStairs()) RequestState(kCriminalDecide);
}

// Storey, path search and height change together; leaving one behind would have the person search
// or stand on the wrong storey.
void Criminal::ChangeStorey(MallFloor* to, float y) {
    storey = to;
    if (pathSearch) pathSearch->storey = to;
    Vector3 at = Position();
    at.y = y;
    MoveTo(at);
}

// A person going above the viewed storey is taken out of the world, and one arriving on it is put
// in. Arriving below the view changes nothing here.
void Criminal::ShowForStorey(MallFloor* to) {
    MallFloor* view = game && game->map ? game->map->viewFloor : nullptr;
    if (!view || !to) return;
    if (to->storeyNumber > view->storeyNumber && inWorld) RemoveFromWorld();
    else if (to == view && !inWorld) AddToWorld();
}

// Undoes what UseStairs set up, including the shadow, which returns only if the settings allow it.
void Criminal::FinishCrossing() {
    moveState = kWander;
    storeyChanged = 0;
    targetObject = nullptr;
    targetShop = nullptr;
    animationEnabled = 1;
    SetShadowMode(!game || !game->settings || game->settings->shadows ? 4 : 0);
}

// One step of a crossing, repeated until it returns 1. Stairs by model name raise or lower the
// person gradually between the two ends; other links change the storey on reaching the far end.
int32_t Criminal::UseStairs() {
    if (game && game->selectedCriminal && game->selectedCriminal == this) {
        game->cameraFollow = 0;
        game->selectedCriminal = nullptr;
        if (game->cameraControl) game->cameraControl->RestoreView();
    }
    if (shadowAtomic) ClearAtomicFlags(ATOMIC_RENDER, shadowAtomic);
    MallObject* link = targetObject;
    if (!link || !storey) return 1;

    const int32_t angle = link->Angle();
    // The way up runs opposite to the piece's angle: a piece at 270 is climbed at 450, which wraps
    // to 90.
    SetHeadingTo(static_cast<float>(climbingUp ? angle + 180 : angle));
    moveState = kWalkIn;
    const float speed = animationSpeed;
    animationSpeed = speed * 0.5f;
    // The halved speed holds only for this call; the destructor restores it on each of the returns
    // below.
    struct Restore {
        float& slot;
        float value;
        ~Restore() { slot = value; }
    } restore{animationSpeed, speed};

    MallMap* map = game ? game->map : nullptr;
    const int32_t number = storey->storeyNumber;
    // On either end block the height is left alone, so climbing happens only on the blocks
    // between.
    const bool onEnd = currentBlock == link->doorBlock || currentBlock == link->exitBlock;
    const uint32_t linkType = TypeIdOf(link);
    auto stillPose = [&]() {
        if ((linkType == kStairsType || linkType == kEscalatorType) && hierarchy &&
            hierarchy->player)
            AnimPlayerSetTime(hierarchy->player, 0.0f);
    };
    if (!onEnd && !storeyChanged && ModelNameHas(link, "stairs")) {
        const float s = Step() * animationSpeed;
        Vector3 at = Position();
        if (climbingUp) {
            if (MallFloor* above = map ? map->StoreyAbove(storey) : nullptr) {
                if (movedThisFrame) {
                    at.y += 1.1f * s;
                    MoveTo(at);
                    stillPose();
                }
                const float top = StoreyHeightOf(number + 1);
                // Overshoot is cut to the storey's exact height, and storeyChanged then stops any
                // further climbing.
                if (at.y >= top) {
                    ChangeStorey(above, top);
                    ShowForStorey(above);
                    storeyChanged = 1;
                }
            }
        } else if (MallFloor* below = map ? map->StoreyBelow(storey) : nullptr) {
            if (movedThisFrame) {
                at.y -= 1.1f * s;
                MoveTo(at);
                stillPose();
            }
            if (at.y <= StoreyHeightOf(number)) {
                // The person may have to appear before it arrives below. With m = 1 and the view
                // on storey 3, it is shown when floors are rendered and removed when they are not;
                // with the view on 1 it is shown either way.
                const int32_t m = number - 1;
                const int32_t v = map->viewFloor ? map->viewFloor->storeyNumber : 0;
                if (RenderFloors(game)) {
                    if (!inWorld && m <= v) AddToWorld();
                } else if (!inWorld && m == v) {
                    AddToWorld();
                } else if (inWorld && m < v) {
                    RemoveFromWorld();
                }
            }
            const float bottom = StoreyHeightOf(number - 1);
            if (at.y <= bottom) {
                ChangeStorey(below, bottom);
                storeyChanged = 1;
            }
        }
    }
    if (climbingUp) {
        nextBlock = link->exitBlock;
        // Covers links without a gradual climb, and stairs whose end is reached before the height:
        // the storey changes here at the latest.
        if (currentBlock == nextBlock && !storeyChanged) {
            // Onto a storey that does not exist: the crossing ends here.
            MallFloor* above = map ? map->StoreyAbove(storey) : nullptr;
            if (above) {
                ChangeStorey(above, StoreyHeightOf(number + 1));
                ShowForStorey(above);
            }
            storeyChanged = 1;
        }
    } else {
        nextBlock = link->doorBlock;
        if (currentBlock == nextBlock && !storeyChanged) {
            if (MallFloor* below = map ? map->StoreyBelow(storey) : nullptr)
                ChangeStorey(below, StoreyHeightOf(number - 1));
            storeyChanged = 1;
        }
    }
    // Read after the changes above, so this is the block of the new storey if the person has just
    // crossed.
    MallBlock* b = storey->blocks.BlockAt(currentBlock);
    const int32_t kind = b ? b->cell.cellKind : 0;
    if (storeyChanged && kind == 0) {
        if (currentBlock == nextBlock) FaceBlock(nextBlock);
        if (IsNearBlock(nextBlock, 0.8f)) {
            FinishCrossing();
            return 1;
        }
    }
    // The person has strayed off the link. Its height decides which storey it belongs to, a height
    // without a storey removes it, and the crossing ends in either case.
    if (kind != kLinkBlockKind && currentBlock != link->doorBlock &&
        currentBlock != link->exitBlock) {
        const int32_t n = StoreyFromHeight(Position().y);
        if (MallFloor* found = map ? map->FindFloor(n) : nullptr) {
            ChangeStorey(found, StoreyHeightOf(n));
        } else {
            removeMe = 1;
        }
        FinishCrossing();
        return 1;
    }
    return 0;
}

// Tables, spawning and loading

std::string CriminalTableLine(int32_t type, const char* path) {
    // The type is the zero-based position of the line in the table, the same count
    // LoadCriminalTypes gives its prototypes, so both have to read the same table.
    std::string found;
    int32_t index = 0;
    if (type < 0) return found;
    ReadTable(path ? path : kCriminalTable, [&](const char* line) {
        if (index++ == type) found = line;
    });
    return found;
}

void LoadCriminalTypes(VornGame* game, const char* path) {
    if (!game) return;
    if (!game->criminalTypes) game->criminalTypes = new ObjectList;
    int32_t index = 0;
    World* world = game->worldScene ? game->worldScene->EngineWorld() : nullptr;
    std::vector<Criminal*> made;
    ReadTable(path ? path : kCriminalTable, [&](const char* line) {
        Tokenizer fields(line);
        auto* prototype = new Criminal(index++, game, &fields, 0, nullptr, world, nullptr);
        // Prototypes never walk.
        prototype->pathSearch->Release();
        delete prototype->pathSearch;
        // Code that reaches for the search tests this pointer first, so null marks a prototype as
        // having none.
        prototype->pathSearch = nullptr;
        // Held back until the table is read, because they are inserted from last to first.
        made.push_back(prototype);
    });
    // Table order from the head.
    for (auto it = made.rbegin(); it != made.rend(); ++it) game->criminalTypes->Insert(*it);
}

// The new criminal is neither put in the world nor inserted into the list; both are left to the
// caller. Null is returned without a scene, a prototype or a table line.
Criminal* MakeCriminalFromTable(VornGame* game, int32_t type) {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    if (!scene || !CriminalList(game) || !PrototypeOf(game, type)) return nullptr;
    const std::string line = CriminalTableLine(type);
    if (line.empty()) return nullptr;
    Tokenizer fields(line.c_str());
    return new Criminal(type, game, &fields, 1, nullptr, scene->EngineWorld(), nullptr);
}

Criminal* MakeCriminalFromRecord(VornGame* game, const CriminalRecord& record, MallFloor* storey,
                                 const Vector3& position) {
    ObjectList* list = CriminalList(game);
    if (!list || !PrototypeOf(game, record.type)) return nullptr;
    // The record is turned back into a table line so that one constructor serves both sources; the
    // formatter and the constructor must therefore agree on the order of the fields.
    const std::string line = FormatCriminalRecord(record);
    Tokenizer fields(line.c_str());
    World* world = game->worldScene ? game->worldScene->EngineWorld() : nullptr;
    auto* c = new Criminal(record.type, game, &fields, 1, nullptr, world, nullptr);
    if (storey) {
        // A storey passed in overrides the one read from the record.
        c->storey = storey;
        if (c->pathSearch) c->pathSearch->storey = storey;
    }
    // A restored person is already inside, so it starts deciding and skips the arrival.
    c->RequestState(kCriminalDecide);
    c->MoveTo(position);
    c->AddToWorld();
    list->Insert(c);
    return c;
}
