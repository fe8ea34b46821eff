// A path search run to its end in tests.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "game/people/pathsearch.h"

// A search to its end on a kept search: result and path, the path's nodes
// given back as a person's are.
inline std::pair<int32_t, std::vector<uint32_t>> SearchTrip(PathSearch& search, int32_t start,
                                                            int32_t goal) {
    search.Start(uint32_t(start), uint32_t(goal));
    int32_t result = kSearchSearching;
    while (result == kSearchSearching) result = search.Step();
    std::vector<uint32_t> path;
    for (PathNode* n = result == kSearchFound ? search.startNode : nullptr; n;) {
        path.push_back(n->block);
        PathNode* next = n->next;
        search.FreeNode(n);
        n = next;
    }
    return {result, path};
}
