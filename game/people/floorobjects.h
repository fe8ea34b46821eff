// The world scene's effect lists, one per storey, in storey order; one of
// them is current and follows the storey in view.
#pragma once

#include <cstdint>
#include <vector>

class ObjectList;

class FloorObjectLists {
public:
    FloorObjectLists() = default;
    ~FloorObjectLists();
    FloorObjectLists(const FloorObjectLists&) = delete;
    FloorObjectLists& operator=(const FloorObjectLists&) = delete;

    // A new empty list on top, made current.
    void Add();
    // One list up (up set) or down; stays at either end.
    void Step(int32_t up);
    void SelectGround();
    void SelectTop();
    // Deletes every list and the objects in them.
    void Clear();

    // The current list, null when there is none.
    ObjectList* Current() const;
    int32_t CurrentIndex() const { return current; }
    int32_t Count() const { return static_cast<int32_t>(lists.size()); }

private:
    std::vector<ObjectList*> lists;
    int32_t current = -1;
};
