#include "game/people/floorobjects.h"

#include "app/framework/objlist.h"

FloorObjectLists::~FloorObjectLists() { Clear(); }

void FloorObjectLists::Add() {
    lists.push_back(new ObjectList);
    current = Count() - 1;
}

void FloorObjectLists::Step(int32_t up) {
    if (lists.empty()) return;
    if (up && current + 1 < Count()) ++current;
    if (!up && current > 0) --current;
}

void FloorObjectLists::SelectGround() { current = lists.empty() ? -1 : 0; }

void FloorObjectLists::SelectTop() { current = Count() - 1; }

void FloorObjectLists::Clear() {
    for (ObjectList* list : lists) {
        while (ListedObject* o = list->head) {
            list->Remove(o);
            delete o;
        }
        delete list;
    }
    lists.clear();
    current = -1;
}

ObjectList* FloorObjectLists::Current() const { return current >= 0 ? lists[current] : nullptr; }
