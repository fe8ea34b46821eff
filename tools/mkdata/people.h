// People: figures on a shared skeleton per kind, either one skinned mesh or
// rigid parts hanging on the bone frames, each part with a plainer level of
// detail for a distance; their animations (.anm) and the animation lists.
#pragma once

#include <string>
#include <vector>

#include "tools/mkdata/output.h"

namespace mkdata {

// A generated person model and the skeleton its folder's animations match.
struct PersonModel {
    std::string path;               // under the data folder
    std::vector<std::string> meant; // trigger words its path carries
    bool fourLegged;
    bool skinned = false; // one skinned mesh instead of a part per bone
};
const std::vector<PersonModel>& PersonModels();
// The shoppers table's model of a visitor type (0 to 7: two by age, the
// young first) and the number of its variants.
struct ShopperModelSpec {
    std::string path; // under the data folder, variant 1
    int variants;
};
ShopperModelSpec ShopperModel(int type);
// The shopkeeper (a person skeleton; its companion animation beside it).
const std::string& KeeperModel();
// Bones of the two skeletons.
int SkeletonNodes(bool fourLegged);
// The animation list files with their (file, id) lines, and each list's folder.
struct AnimList {
    std::string path;
    std::vector<std::pair<std::string, int>> lines;
};
const std::vector<AnimList>& AnimLists();

// Needs a started engine.
void WritePeople(OutputSet& out);
// The shopkeeper and its animation alone (a started engine).
void AddKeeper(OutputSet& out);

} // namespace mkdata
