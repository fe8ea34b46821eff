/*
 * Checks people's movement by comparing each frame with the one before. Look walks the six lists
 * of the world scene, builds a fresh record for each person with a position, and compares it with
 * the record kept from the last call. A known person is tested first for a step through a wall,
 * then for standing still too long. The first problem found ends the walk and is returned as text.
 * At the end the fresh records replace the old ones, so people who have left the lists drop out by
 * themselves.
 */
#include "game/application/peoplewatch.h"

#include <cmath>

#include "app/framework/objlist.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"
#include "game/people/character.h"
#include "game/people/services.h"
#include "game/people/shopper.h"
#include "game/people/statemachine.h"

namespace {

constexpr const char* kLists[] = {"shopper",   "maintenance", "security",
                                  "personnel", "criminal",    "celebrity"};

// Moved less than this in a frame counts as standing still.
constexpr float kStillDistance = 0.01f;

std::string Block(const MallFloor* storey, int32_t index) {
    // The shape's column value serves here as the number of blocks in one column, so with 20 of
    // them index 45 is written as 5 2.
    const int32_t rows = storey ? storey->Shape().columns : 0;
    if (rows <= 0 || index < 0) return "(off the grid)";
    // As the script names blocks: C is the index within a column, R the column.
    return std::to_string(index % rows) + " " + std::to_string(index / rows);
}

// Where a person may stand: a held place (a bench, an amenity, a lift's
// door or car, a work post, an arrest) or inside a shop. A climb of stairs
// that stops is no waiting.
bool Waiting(Character* person, int32_t list) {
    // An inactive or held person may stand anywhere. Being in a shop excuses only lists 0 and 5,
    // the shoppers and celebrities; a person of another list in that state is still timed.
    if (!person->active || person->moveState == kHold) return true;
    const auto* machine = dynamic_cast<StateMachine*>(person);
    const int32_t state = machine ? machine->current : -1;
    return (list == 0 || list == 5) && state == kInShop;
}

} // namespace

std::string PeopleWatch::Look(VornGame* game, int64_t frame) {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    if (!scene) {
        seen.clear();
        return {};
    }
    // Standing is measured in game time: at time scale 2 a frame of 0.05 seconds adds 0.1, and at
    // scale 0 nothing is added.
    const float step = game->timeScale * game->frameTime;
    std::map<const Character*, Seen> now;
    std::string problem;
    for (int32_t i = 0; i < 6 && problem.empty(); ++i) {
        const ObjectList* people = scene->People(static_cast<WorldSceneService::PersonList>(i));
        for (ListedObject* o = people ? people->head : nullptr; o; o = o->next) {
            auto* person = dynamic_cast<Character*>(o);
            const Vector3* at = person ? person->GetPosition() : nullptr;
            if (!at) continue;
            Seen s;
            const auto was = seen.find(person);
            // A new person can be given the address of a deleted one. The creation time tells them
            // apart, so the newcomer gets its own serial and inherits neither position nor
            // standing time.
            const bool known = was != seen.end() && was->second.createdTime == person->createdTime;
            s.serial = known ? was->second.serial : ++serials;
            s.createdTime = person->createdTime;
            s.storey = person->storey;
            s.block = person->currentBlock;
            s.x = at->x;
            s.z = at->z;
            const std::string who = std::string(kLists[i]) + " #" + std::to_string(s.serial) +
                                    " (" + (person->name ? person->name : "-") + ")";
            if (known) {
                const Seen& p = was->second;
                const MallFloor* storey = person->storey;
                // Stairs and lift blocks are never walked on: a climb or a
                // ride carries the person across their edges.
                auto link = [storey](int32_t index) {
                    const MallBlock* b = storey ? storey->blocks.BlockAt(index) : nullptr;
                    return b && b->cell.cellKind == cover::kStairs;
                };
                // Only a change of block within one storey can be tested, since both indices are
                // looked up in the same grid. A block of -1 or a change of storey passes untested.
                if (p.storey == s.storey && storey && p.block >= 0 && s.block >= 0 &&
                    p.block != s.block && !link(p.block) && !link(s.block)) {
                    auto flags = [storey](int32_t index) {
                        const MallBlock* b = storey->blocks.BlockAt(index);
                        return b ? b->cell.flags : 0;
                    };
                    const int32_t walls =
                        WallInTheWay(flags, storey->Shape().columns, p.block, s.block);
                    if (walls) {
                        problem = who + " crossed a wall (bits " + std::to_string(walls) +
                                  ") from block " + Block(storey, p.block) + " to block " +
                                  Block(storey, s.block) + " on storey " +
                                  std::to_string(storey->storeyNumber) + " at frame " +
                                  std::to_string(frame);
                        // This leaves only the inner loop; the outer one ends because problem is
                        // no longer empty. The reported person and those not yet reached are not
                        // recorded, so the next call numbers them as new.
                        break;
                    }
                }
                const bool moved = std::fabs(s.x - p.x) >= kStillDistance ||
                                   std::fabs(s.z - p.z) >= kStillDistance;
                // Movement is judged per frame and per axis, and a single frame of 0.01 or more
                // along x or z, or of waiting, sets the time back to 0. With steps of 0.1 the
                // report comes after about 300 still frames.
                s.still = moved || Waiting(person, i) ? 0.0f : p.still + step;
                if (s.still > kStillLimit) {
                    const auto* machine = dynamic_cast<StateMachine*>(person);
                    problem = who + " stood still " + std::to_string(int(s.still)) +
                              " game seconds at block " + Block(storey, s.block) + " on storey " +
                              std::to_string(storey ? storey->storeyNumber : -1) + " (state " +
                              std::to_string(machine ? machine->current : -1) + ", move state " +
                              std::to_string(person->moveState) + ", goal " +
                              Block(storey, person->goalBlock) + ", next " +
                              Block(storey, person->nextBlock) + ", tries " +
                              std::to_string(person->orientationTries) +
                              (person->playingAnimation &&
                                       person->playingAnimation == person->variationAnimation
                                   ? ", in its variation"
                                   : "") +
                              ") at frame " + std::to_string(frame);
                    break;
                }
            }
            now[person] = s;
        }
    }
    seen.swap(now);
    return problem;
}
