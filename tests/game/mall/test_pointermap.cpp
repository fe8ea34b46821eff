#include <gtest/gtest.h>

#include <vector>

#include "game/mall/pointermap.h"

namespace {

// Keys laid out as the engine's objects are: on a common stride, so that
// their low bits are alike.
struct alignas(64) Thing {
    char bytes[64];
};

} // namespace

TEST(PointerMap, FindsWhatWasPutAndDropsWhatIsErased) {
    std::vector<Thing> things(3000);
    PointerMap<Thing, int> map;
    EXPECT_EQ(map.Find(&things[0]), nullptr);
    for (size_t i = 0; i < things.size(); ++i) {
        auto [value, added] = map.Emplace(&things[i]);
        ASSERT_TRUE(added);
        EXPECT_EQ(*value, 0);
        *value = static_cast<int>(i);
    }
    EXPECT_FALSE(map.Emplace(&things[7]).second);
    EXPECT_EQ(map.size(), things.size());
    EXPECT_EQ(map.Find(nullptr), nullptr);

    // Every third dropped: the rest are found still, whatever slots the
    // dropped ones held in their probe runs.
    map.EraseIf([](const Thing*, int& value) { return value % 3 == 0; });
    EXPECT_EQ(map.size(), things.size() - things.size() / 3);
    size_t visited = 0;
    for (const auto& [key, value] : map) {
        EXPECT_EQ(key, &things[static_cast<size_t>(value)]);
        ++visited;
    }
    EXPECT_EQ(visited, map.size());
    for (size_t i = 0; i < things.size(); ++i) {
        const int* value = map.Find(&things[i]);
        if (i % 3 == 0) {
            EXPECT_EQ(value, nullptr) << i;
        } else {
            ASSERT_NE(value, nullptr) << i;
            EXPECT_EQ(*value, static_cast<int>(i));
        }
    }
    // A dropped key put back starts from the default.
    auto [again, added] = map.Emplace(&things[3]);
    EXPECT_TRUE(added);
    EXPECT_EQ(*again, 0);

    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.Find(&things[1]), nullptr);
    EXPECT_TRUE(map.Emplace(&things[1]).second);
    EXPECT_EQ(map.size(), 1u);
}
