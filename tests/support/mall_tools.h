// Build-tool choices the program tests make on a running game before they
// click the lot: the smallest unit type and a prototype with its tool.
#pragma once

#include <cstdint>

#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"

// The smallest unit type, as the units menu offers it; null without one.
inline MallObject* SmallestUnitType(VornGame* game) {
    MallObject* smallest = nullptr;
    for (ListedObject* o = game->unitTypes ? game->unitTypes->head : nullptr; o; o = o->next) {
        auto* type = static_cast<MallObject*>(o);
        if (!smallest || type->width * type->depth < smallest->width * smallest->depth)
            smallest = type;
    }
    return smallest;
}

// `type` becomes the piece a click on the lot places with tool `tool`; for
// the object tool the category listing it becomes the chosen one, as the
// object list chooses it.
inline void ChoosePlacement(VornGame* game, ModelObject* type, int32_t tool) {
    game->placementPrototype = static_cast<MallObject*>(type);
    for (ListedObject* k = game->objectCategories->head; tool == 16 && k; k = k->next) {
        ObjectList* objects = static_cast<ObjectCategory*>(k)->objects;
        for (ListedObject* o = objects ? objects->head : nullptr; o; o = o->next)
            if (o == type) game->objectCategoryCursor = k;
    }
    game->map->SetToolMode(tool);
}
