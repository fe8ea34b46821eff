/*
 * Turns the game's csv tables into lists of prototype records. Category tables are read in two
 * levels: ReadCategories inserts a category with an empty list, has a callback read the sub-table
 * named on the line into that list, then adds the icon and name. Each loader takes its columns
 * from one Tokenizer, left to right, so the order of its reads is the column order. Shops,
 * objects, debris, damage and units build their footprints right after loading; special rooms and
 * unit previews do not.
 */
#include "game/mall/catalogues.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "app/framework/picture.h"
#include "app/framework/texttable.h"
#include "app/framework/tokenizer.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/tables.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kUnnamed = "Unnamed Shop!!";
constexpr const char* kShopCategoriesTable = "./data/models/shops/shops.csv";
constexpr const char* kObjectCategoriesTable = "./data/models/objects/objects.csv";
constexpr const char* kSpecialCategoriesTable = "./data/models/spec/spec.csv";
constexpr const char* kDebrisTable = "./data/models/objects/debris/debris.csv";
constexpr const char* kDamageTable = "./data/models/objects/damage/damage.csv";
constexpr const char* kTechTable = "./data/models/people/staff/tech.csv";
constexpr const char* kShopTermsTable = "./data/models/shops/terms.csv";

bool HasLetter(const char* text) {
    for (; text && *text; ++text) {
        if ((*text >= 'A' && *text <= 'Z') || (*text >= 'a' && *text <= 'z')) return true;
    }
    return false;
}

// Takes the pointer by reference, so a list made here lands in the caller's own member. An
// existing list is kept with its records, and a second load adds to it.
ObjectList* Ensure(ObjectList*& list) {
    if (!list) list = new ObjectList;
    return list;
}

// A category line: its sub-table, its icon and the rest of the line as name.
struct CategoryLine {
    std::string table, icon, name;
};

CategoryLine SplitCategoryLine(const char* line) {
    Tokenizer fields(line);
    CategoryLine c;
    c.table = NextTableField(fields);
    c.icon = NextTableField(fields);
    // The name is the whole rest of the line, not one field, so separators inside it survive. A
    // line that ends after the icon leaves it empty.
    if (!fields.AtEnd() && fields.cursor) c.name = fields.cursor;
    return c;
}

Picture* LoadIcon(VornGame* game, const std::string& file) {
    return new Picture(game, file.c_str(), 0, 0, 1, nullptr, 0);
}

const char16_t* RegisterName(VornGame* game, const std::string& name) {
    RegisterDynamicText(game, name.c_str());
    return game->texts ? game->texts->Get(static_cast<uint32_t>(game->dynamicTextCount)) : nullptr;
}

} // namespace

ShopCategory::~ShopCategory() {
    delete icon;
    DeleteCatalogue(shops);
}

ObjectCategory::~ObjectCategory() {
    delete icon;
    DeleteCatalogue(objects);
}

void DeleteCatalogue(ObjectList*& list) {
    if (list) DeleteObjectList(list);
    list = nullptr;
}

// Each list gets a record of its own: records are chained through their own next pointer, so one
// record can't stand in two lists. Both lists are made together, which is why testing
// outstandingResearch is enough.
void AddResearchRequirement(ModelObject* record, uint16_t id) {
    if (!record->outstandingResearch) {
        record->outstandingResearch = new ObjectList;
        record->requiredResearch = new ObjectList;
    }
    record->outstandingResearch->Insert(new ResearchRequirement(id));
    record->requiredResearch->Insert(new ResearchRequirement(id));
}

void ReadResearchIds(ModelObject* record, Tokenizer& fields) {
    while (!fields.AtEnd()) {
        const uint16_t id = NextTableU16(fields);
        // A smaller id is dropped but its field is already consumed, so the loop moves on: 1200,
        // 0, 1300 gives requirements for 1200 and 1300.
        if (id >= 1000) AddResearchRequirement(record, id);
    }
}

void ReadRecordName(ModelObject* record, Tokenizer& fields) {
    if (fields.AtEnd()) {
        SetDisplayName(record, kUnnamed);
        return;
    }
    // The letter test looks at the whole rest of the line and consumes nothing. With only 1200 and
    // 1300 left, both fields stay for the ReadResearchIds call that follows; with Bench and 1200
    // left, Bench becomes the name and 1200 remains.
    if (HasLetter(fields.cursor)) SetDisplayName(record, NextTableField(fields).c_str());
}

ObjectCategory* FindLandCategory(const VornGame* game) {
    if (!game || !game->objectCategories) return nullptr;
    for (ListedObject* o = game->objectCategories->head; o; o = o->next) {
        auto* category = static_cast<ObjectCategory*>(o);
        // A category without an icon or an icon name is passed over, since strstr needs a valid
        // string. The search starts at the head, where new categories go in, so of several matches
        // the one read last is returned.
        if (category->icon && category->icon->name && std::strstr(category->icon->name, "land"))
            return category;
    }
    return nullptr;
}

void VornGame::LoadBlockTypes(const char* path, ObjectList* list) {
    if (!list) return;
    ReadTable(path, [&](const char* line) {
        Tokenizer fields(line);
        auto* type = new MallBlock(this, &fields, 0);
        // Picking never finds a prototype.
        type->RegisterAsClumpOwner(nullptr);
        list->Insert(type);
    });
}

void VornGame::LoadObjectTable(const char* path, ObjectList* list, int32_t withAppeal,
                               int32_t nameOnly) {
    if (!list) return;
    ReadTable(path, [&](const char* line) {
        Tokenizer fields(line);
        auto* object = new MallObject(this, &fields, nameOnly);
        // These reads go on where the constructor left the shared tokenizer, so they can't be
        // reordered. The research ids must come last, because ReadResearchIds runs to the end of
        // the line.
        object->price = NextTableU16(fields);
        object->ratingValue = NextTableU16(fields);
        object->cell.damageKind = NextTableInt(fields);
        if (withAppeal) {
            object->appeal = new uint8_t[8];
            for (int i = 0; i < 8; ++i) object->appeal[i] = NextTableU8(fields);
        }
        ReadRecordName(object, fields);
        if (readRequirements) ReadResearchIds(object, fields);
        list->Insert(object);
    });
}

void VornGame::LoadShopTable(const char* path) {
    // The target is the category at the head, which during LoadShopCategories is the one
    // ReadCategories has just inserted. This works only because a category joins the catalogue
    // before its sub-table is read.
    auto* category = shopCategories ? static_cast<ShopCategory*>(shopCategories->head) : nullptr;
    if (!category) return;
    ObjectList* list = Ensure(category->shops);
    ReadTable(path, [&](const char* line) {
        Tokenizer fields(line);
        auto* shop = new Shop(this, &fields, 1, 1);
        if (readRequirements) ReadResearchIds(shop, fields);
        list->Insert(shop);
    });
}

namespace {

// Reads a category table: for each line a record at the head of the
// catalogue with an empty list, its sub-table read into that list, then its
// icon and its name.
template <typename Category>
void ReadCategories(VornGame* game, const char* path, ObjectList*& catalogue,
                    ObjectList* Category::*items,
                    const std::function<void(const CategoryLine&, ObjectList*)>& readSubTable) {
    ObjectList* list = Ensure(catalogue);
    ReadTable(path, [&](const char* line) {
        const CategoryLine c = SplitCategoryLine(line);
        auto* category = new Category;
        list->Insert(category);
        category->*items = new ObjectList;
        readSubTable(c, category->*items);
        category->icon = LoadIcon(game, c.icon);
        category->displayName = RegisterName(game, c.name);
    });
}

void ReadUnits(VornGame* game, const char* path, ObjectList*& catalogue) {
    ObjectList* list = Ensure(catalogue);
    ReadTable(path, [&](const char* line) {
        Tokenizer fields(line);
        list->Insert(new MallUnit(game, &fields, 0));
    });
}

// Every prototype of the list builds its footprint from its model.
void BuildAllCells(ObjectList* list) {
    for (ListedObject* o = list ? list->head : nullptr; o; o = o->next)
        static_cast<MallObject*>(o)->BuildCells();
}

} // namespace

void VornGame::LoadShopCategories() {
    ReadCategories<ShopCategory>(this, kShopCategoriesTable, shopCategories, &ShopCategory::shops,
                                 [&](const CategoryLine& c, ObjectList* list) {
                                     LoadShopTable(c.table.c_str());
                                     // The shops' floor and wall textures join the texture lists
                                     // now, not when the first shop of a type is built: the lists'
                                     // order, which saved games refer to, is the same in every
                                     // game.
                                     BuildAllCells(list);
                                 });
}

void VornGame::LoadObjectCategories() {
    ReadCategories<ObjectCategory>(this, kObjectCategoriesTable, objectCategories,
                                   &ObjectCategory::objects,
                                   [&](const CategoryLine& c, ObjectList* list) {
                                       LoadObjectTable(c.table.c_str(), list, 0, 0);
                                       BuildAllCells(list);
                                   });
}

void VornGame::LoadSpecialRoomCategories() {
    ReadCategories<ObjectCategory>(
        this, kSpecialCategoriesTable, specialCategories, &ObjectCategory::objects,
        [&](const CategoryLine& c, ObjectList* list) {
            // A sub-table whose path contains "atr" is read without the eight appeal fields. The
            // flag has to match the table's columns, or the name and ids would be taken from the
            // wrong fields.
            const int32_t withAppeal = c.table.find("atr") == std::string::npos;
            LoadObjectTable(c.table.c_str(), list, withAppeal, 1);
        });
}

void VornGame::LoadDebrisTypes() {
    LoadObjectTable(kDebrisTable, Ensure(debrisTypes), 0, 0);
    BuildAllCells(debrisTypes);
}

void VornGame::LoadDamageTypes() {
    LoadObjectTable(kDamageTable, Ensure(damageTypes), 0, 0);
    BuildAllCells(damageTypes);
}

void VornGame::LoadUnitTypes(const char* path) {
    ReadUnits(this, path, unitTypes);
    BuildAllCells(unitTypes);
}

void VornGame::LoadUnitPreviews(const char* path) { ReadUnits(this, path, unitPreviews); }

void VornGame::LoadShopTerms() {
    // These values stand when the table yields no line. Only the first line counts, as the read
    // flag makes the callback ignore later ones. Both values are held to 0..100, so 250 becomes
    // 100 and -5 becomes 0.
    defaultRentPerCell = 10;
    defaultMarkupPercent = 0;
    bool read = false;
    ReadTable(kShopTermsTable, [&](const char* line) {
        if (read) return;
        read = true;
        Tokenizer fields(line);
        defaultRentPerCell = static_cast<int16_t>(std::clamp(NextTableInt(fields), 0, 100));
        defaultMarkupPercent = static_cast<int16_t>(std::clamp(NextTableInt(fields), 0, 100));
    });
}

void VornGame::LoadTechEffects() {
    // The old effects go first, so loading again replaces them instead of listing each bonus
    // twice.
    DeleteCatalogue(researchEffects);
    researchEffects = new ObjectList;
    ReadTable(kTechTable, [&](const char* line) {
        Tokenizer fields(line);
        const int32_t slot = NextTableInt(fields);
        // A slot outside 0..7 names no adjustable value.
        if (slot < 0 || slot > 7) return;
        auto* effect = new TechEffect;
        effect->bonusSlot = slot;
        effect->researchId = NextTableInt(fields);
        effect->amount = NextTableInt(fields);
        researchEffects->Insert(effect);
    });
}
