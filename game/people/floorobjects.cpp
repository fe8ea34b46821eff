/*
 * Keeps the lists together with an index that is -1 exactly while there are no lists. Each method
 * that changes either one upholds this, so Current() need test only the index before it
 * subscripts.
 */
#include "game/people/floorobjects.h"

#include <algorithm>

#include "app/framework/particles.h"

FloorObjectLists::~FloorObjectLists() { Clear(); }

void FloorObjectLists::Add() {
    lists.emplace_back();
    current = Count() - 1;
}

void FloorObjectLists::Step(int32_t up) {
    if (lists.empty()) return;
    if (up && current + 1 < Count()) ++current;
    if (!up && current > 0) --current;
}

void FloorObjectLists::SelectGround() { current = lists.empty() ? -1 : 0; }

// With no lists Count() - 1 gives -1, so the empty case needs no test.
void FloorObjectLists::SelectTop() { current = Count() - 1; }

void FloorObjectLists::Clear() {
    for (List& list : lists) {
        for (ParticleEffect* effect : list) delete effect;
    }
    lists.clear();
    current = -1;
}

bool FloorObjectLists::Append(ParticleEffect* effect) {
    List* list = Current();
    if (!list) return false;
    list->push_back(effect);
    return true;
}

bool FloorObjectLists::Remove(ParticleEffect* effect) {
    for (List& list : lists) {
        if (std::find(list.begin(), list.end(), effect) == list.end()) continue;
        // Drops duplicate entries too before the delete, so Clear finds no dangling pointer here
        // to delete again.
        list.erase(std::remove(list.begin(), list.end(), effect), list.end());
        delete effect;
        return true;
    }
    return false;
}

FloorObjectLists::List* FloorObjectLists::Current() {
    return current >= 0 ? &lists[static_cast<size_t>(current)] : nullptr;
}
