#include "game/mall/shop.h"

#include <string>

#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "game/mall/catalogues.h"
#include "game/mall/tables.h"
#include "game/mall/vorngame.h"

namespace {
constexpr const char* kUnnamed = "Unnamed Shop!!";
}

void SetDisplayName(ModelObject* record, const char* text) {
    GameBase* game = record ? record->owner : nullptr;
    if (!game) return;
    RegisterDynamicText(game, text);
    if (game->texts)
        record->displayName = game->texts->Get(static_cast<uint32_t>(game->dynamicTextCount));
}

Shop::Shop(VornGame* game_, Tokenizer* fields, int32_t shareIcon, int32_t nameOnly)
    : MallObject(game_, fields, nameOnly) {
    kind = kShop;
    if (!fields) return;
    appeal = new uint8_t[8];
    for (int i = 0; i < 8; ++i) appeal[i] = NextTableU8(*fields);
    basePrice = NextTableU16(*fields);
    salePrice = basePrice;
    price = NextTableU16(*fields);
    cash = NextTableInt(*fields);
    const std::string name = fields->AtEnd() ? kUnnamed : NextTableField(*fields);
    SetDisplayName(this, name.c_str());
    if (shareIcon && !icon && game_ && game_->shopCategories) {
        auto* category = static_cast<ShopCategory*>(game_->shopCategories->head);
        ListedObject* newest = category && category->shops ? category->shops->head : nullptr;
        if (newest) {
            icon = static_cast<Shop*>(newest)->icon;
            ownsIcon = 0;
        }
    }
}

MallUnit::MallUnit(VornGame* game_, Tokenizer* fields, int32_t nameOnly)
    : Shop(game_, fields, 0, nameOnly) {
    kind = kUnit;
}

MallUnit::~MallUnit() {
    delete[] slots;
    slots = nullptr;
}

void Shop::ShowContents(int8_t level) {
    contentsShown = level < 0 ? stars : static_cast<uint8_t>(level);
}
