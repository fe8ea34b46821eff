#include "game/mall/mallobject.h"

#include <cstring>

#include "app/framework/strings.h"
#include "game/mall/vorngame.h"

bool IsAtriumFile(const char* file) {
    if (!file || !std::strstr(file, "spec")) return false;
    const char* slash = std::strrchr(file, '/');
    return std::strstr(slash ? slash + 1 : file, "atrium") != nullptr;
}

MallObject::MallObject(VornGame* game_, Tokenizer* fields, int32_t nameOnly)
    : MallBlock(game_, fields, nameOnly) {
    kind = kObject;
    ApplyKindRules();
}

MallObject::MallObject(VornGame* game_, const char* file, const char* texturePath, World* world_,
                       Vector3* position_, int32_t skipAnm)
    : MallBlock(game_, file, texturePath, world_, position_, skipAnm) {
    kind = kObject;
    ApplyKindRules();
}

MallObject::MallObject(const MallObject* prototype)
    : MallBlock(prototype ? prototype->game : nullptr,
                prototype && prototype->clump ? prototype->name : nullptr) {
    kind = kObject;
    if (!prototype) return;
    if (!name) AssignOwnedString(&name, prototype->name);
    defaultCells = prototype->defaultCells;
    noFootprint = prototype->noFootprint;
    cell.cellKind = prototype->cell.cellKind;
    cell.index = prototype->cell.index;
    cell.flags = prototype->cell.flags;
    width = prototype->width;
    depth = prototype->depth;
    kind = prototype->kind;
    doorBlock = prototype->doorBlock;
    exitBlock = prototype->exitBlock;
    for (int i = 0; i < 3; ++i) {
        originOffset[i] = prototype->originOffset[i];
        rotation[i] = prototype->rotation[i];
    }
    position = prototype->position;
    floorMaterial = prototype->floorMaterial;
    wallMaterials[0] = prototype->wallMaterials[0];
    if (prototype->cells) {
        const size_t count = static_cast<size_t>(width) * depth;
        cells = new BlockCell[count]{};
        for (size_t i = 0; i < count; ++i) {
            cells[i] = prototype->cells[i];
            cells[i].debris = nullptr;
            cells[i].link = nullptr;
        }
    }
    ApplyKindRules();
}

MallObject::~MallObject() {
    delete[] triggers;
    triggers = nullptr;
    delete extraModel;
    extraModel = nullptr;
    delete[] appeal;
    appeal = nullptr;
    delete[] cells;
    cells = nullptr;
    delete[] upperCells;
    upperCells = nullptr;
}

void MallObject::ApplyKindRules() {
    if (width == 255 && depth == 255) {
        width = depth = 1;
        noFootprint = 1;
        defaultCells = 0;
    }
    if (IsAtriumFile(name)) cell.cellKind = 2;
}
