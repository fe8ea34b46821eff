#include "game/mall/mallobject.h"

#include <cstring>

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
