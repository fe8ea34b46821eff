// The world scene's effect lists, one per storey, in storey order; one of
// them is current and follows the storey in view. The lists own their
// effects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ParticleEffect;

class FloorObjectLists {
public:
    using List = std::vector<ParticleEffect*>;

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
    // Deletes every list and the effects in them.
    void Clear();

    // Appends to the current list; false (nothing kept) without lists.
    bool Append(ParticleEffect* effect);
    // The first list from the ground up that holds the effect loses every
    // entry of it and the effect is deleted; false when no list holds it.
    bool Remove(ParticleEffect* effect);

    // The current list, null when there is none.
    List* Current();
    // List n, ground storey first.
    const List& At(int32_t n) const { return lists[static_cast<size_t>(n)]; }
    int32_t CurrentIndex() const { return current; }
    int32_t Count() const { return static_cast<int32_t>(lists.size()); }

private:
    std::vector<List> lists;
    int32_t current = -1;
};
