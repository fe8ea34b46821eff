// The catalogue readers: names and research requirements, category tables,
// appeal columns, shared shop icons, units and tech effects.
#include <string>
#include <vector>

#include "app/framework/picture.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "tests/game/mall/mall_fixture.h"
#include "tools/mkdata/malltables.h"

namespace {

// Makes an object without a name comparable: a null displayName becomes "(none)".
std::u16string Name(const ModelObject* m) { return m->displayName ? m->displayName : u"(none)"; }

// Walks from tail through prev, which is file order: the tail holds the entry read first and the
// head the one read last. A null list gives no ids. The cast requires a list that holds nothing
// but ResearchRequirement entries.
std::vector<uint16_t> Ids(ObjectList* list) {
    std::vector<uint16_t> ids;
    for (ListedObject* o = list ? list->tail : nullptr; o; o = o->prev)
        ids.push_back(static_cast<ResearchRequirement*>(o)->researchId);
    return ids;
}

using Catalogues = MallFixture;

} // namespace

// Covers what may follow the damage column. With no further field the object gets the "Unnamed
// Shop!!" name, while an empty field leaves it without one. A number straight after the damage
// counts as research, not as a name. In the Bar row 999, the empty field and "x" are dropped and
// 1000 is kept.
TEST_F(Catalogues, NameAndResearchRules) {
    struct Case {
        const char* rest;
        std::u16string name;
        std::vector<uint16_t> ids;
    };
    const Case cases[] = {
        {",1001", u"(none)", {1001}}, {",Foo,1001", u"Foo", {1001}},
        {"", u"Unnamed Shop!!", {}},  {",Bar,999,1000,,x", u"Bar", {1000}},
        {",", u"(none)", {}},
    };
    std::string text = "model,type,width,depth,icon,price,rating,damage,name,research\n";
    for (const Case& c : cases)
        text += std::string("./m.dff,4500,255,255,,70000,7,2") + c.rest + "\n";
    Write("data/t.csv", text);
    ObjectList list;
    game->LoadObjectTable("./data/t.csv", &list, 0, 1);
    // Six lines give five objects, as the heading line is skipped. The count must hold before the
    // loop below follows prev once for each case.
    ASSERT_EQ(list.count, 5);
    ListedObject* o = list.tail;
    for (const Case& c : cases) {
        auto* object = static_cast<MallObject*>(o);
        EXPECT_EQ(Name(object), c.name) << c.rest;
        EXPECT_EQ(Ids(object->outstandingResearch), c.ids) << c.rest;
        EXPECT_EQ(Ids(object->requiredResearch), c.ids) << c.rest;
        // The price is kept in 16 bits: 70000 - 65536 = 4464.
        EXPECT_EQ(object->price, 70000 & 0xFFFF);
        EXPECT_EQ(object->ratingValue, 7);
        EXPECT_EQ(object->cell.damageKind, 2);
        EXPECT_EQ(object->cell.flags, 4500);
        // The row's 255 by 255 is a marker and not a size: the object gets noFootprint and a width
        // of 1.
        EXPECT_EQ(object->noFootprint, 1);
        EXPECT_EQ(object->width, 1);
        EXPECT_EQ(object->kind, ModelObject::kObject);
        o = o->prev;
    }
    // The list is a local one, so the test frees its entries. Each is unlinked before it is
    // deleted, which also moves head on and ends the loop.
    while (list.head) {
        ListedObject* first = list.head;
        list.Remove(first);
        delete first;
    }
}

TEST_F(Catalogues, CategoriesKeepCommasFileOrderAndAppealRule) {
    // The name is the last column and runs to the end of the line, so its inner comma belongs to
    // it. The comma that closes the second row does not.
    Write("data/models/objects/objects.csv",
          "table,icon,name\n"
          "./data/a.csv,./data/images/icons/cat_a.png,Access\n"
          "./data/b.csv,./data/images/icons/land/cat_land.png,Land, Parks and Trees,\n");
    Write("data/a.csv", "h\n./data/a1.dff,5003,2,1,,1,1,0,A1\n./data/a2.dff,5003,2,1,,1,1,0,A2\n");
    Write("data/b.csv", "h\n./data/models/objects/floor_p.dff,4600,1,1,,1,1,0,Grass\n");
    game->LoadObjectCategories();
    ASSERT_EQ(game->objectCategories->count, 2);
    auto* first = static_cast<ObjectCategory*>(game->objectCategories->tail);
    auto* second = static_cast<ObjectCategory*>(first->prev);
    EXPECT_EQ(std::u16string(first->displayName), u"Access");
    EXPECT_EQ(std::u16string(second->displayName), u"Land, Parks and Trees");
    ASSERT_EQ(first->objects->count, 2);
    EXPECT_EQ(Name(static_cast<ModelObject*>(first->objects->tail)), u"A1");
    EXPECT_EQ(FindLandCategory(game), second);
    // Objects of this table have their model loaded at once. The special room below keeps only the
    // path in name, and its clump stays null.
    EXPECT_NE(static_cast<ModelObject*>(second->objects->head)->clump, nullptr);

    Write("data/models/spec/spec.csv",
          "table,icon,name\n"
          "./data/rooms.csv,./data/images/icons/cat_rooms.png,Rooms\n"
          "./data/atriums.csv,./data/images/icons/cat_atrium.png,Atriums\n");
    // Eight appeal numbers stand between the damage and the name here. The atrium row has none, so
    // its name follows the damage directly; reading eight numbers there would swallow the name and
    // the research id.
    Write("data/rooms.csv",
          "h\n./data/spec/room.dff,6040,3,3,,9000,15,2,1,2,3,4,5,6,7,300,Food Court\n");
    Write("data/atriums.csv", "h\n./data/spec/atrium.dff,6500,3,3,,10000,20,0,Atrium,1001\n");
    game->LoadSpecialRoomCategories();
    ASSERT_EQ(game->specialCategories->count, 2);
    auto* rooms = static_cast<ObjectCategory*>(game->specialCategories->tail);
    auto* atriums = static_cast<ObjectCategory*>(rooms->prev);
    auto* room = static_cast<MallObject*>(rooms->objects->head);
    ASSERT_NE(room->appeal, nullptr);
    EXPECT_EQ(room->appeal[0], 1);
    // Appeal is kept in one byte: 300 - 256 = 44.
    EXPECT_EQ(room->appeal[7], 300 & 0xFF);
    EXPECT_EQ(Name(room), u"Food Court");
    EXPECT_EQ(room->clump, nullptr);
    EXPECT_STREQ(room->name, "./data/spec/room.dff");
    auto* atrium = static_cast<MallObject*>(atriums->objects->head);
    EXPECT_EQ(atrium->appeal, nullptr);
    EXPECT_EQ(Name(atrium), u"Atrium");
    EXPECT_EQ(Ids(atrium->requiredResearch), std::vector<uint16_t>{1001});
    EXPECT_EQ(atrium->cell.cellKind, 2);
}

TEST_F(Catalogues, ShopsShareThePreviousIconUnitsDoNot) {
    Write("data/models/shops/shops.csv",
          "table,icon,name\n./data/food.csv,./data/images/icons/cat_food.png,Food\n");
    // After the icon come eight appeal numbers, the base price, the cost, the cash and then the
    // optional name and research. Only the second row names an icon, so the first has none to
    // borrow and the third takes the second's.
    Write("data/food.csv",
          "h\n"
          "./data/burger1.dff,2400,3,3,,1,2,3,4,5,6,7,8,4,2500,100,Burger Bar,1001\n"
          "./data/burger2.dff,2400,6,3,./data/images/icons/b.png,1,2,3,4,5,6,7,8,4,2500,100,Burger "
          "Bar\n"
          "./data/burger3.dff,2400,3,6,,1,2,3,4,5,6,7,8,4,2500,-7\n");
    game->LoadShopCategories();
    auto* category = static_cast<ShopCategory*>(game->shopCategories->head);
    ASSERT_EQ(category->shops->count, 3);
    auto* s1 = static_cast<Shop*>(category->shops->tail);
    auto* s2 = static_cast<Shop*>(s1->prev);
    auto* s3 = static_cast<Shop*>(s2->prev);
    EXPECT_EQ(s1->icon, nullptr);
    ASSERT_NE(s2->icon, nullptr);
    EXPECT_EQ(s3->icon, s2->icon);
    // Marks the picture as borrowed. Two shops owning the same picture would both free it.
    EXPECT_EQ(s3->ownsIcon, 0);
    EXPECT_EQ(s1->appeal[7], 8);
    EXPECT_EQ(s1->basePrice, 4);
    EXPECT_EQ(s1->price, 4);
    EXPECT_EQ(s1->Cost(), 2500);
    EXPECT_EQ(s1->cash, 100);
    EXPECT_EQ(s1->stars, 3);
    EXPECT_EQ(s1->kind, ModelObject::kShop);
    EXPECT_EQ(Ids(s1->requiredResearch), std::vector<uint16_t>{1001});
    // The third row stops after the cash, so it gets the default name, as an object row without a
    // name field does.
    EXPECT_EQ(Name(s3), u"Unnamed Shop!!");
    EXPECT_EQ(s3->cash, -7);

    // Unit rows use the shop columns. Their icon field is empty too, but no icon is carried over
    // to them, neither within the table nor from the shops loaded before.
    Write("data/units.csv", "h\n./data/u1.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small unit\n"
                            "./data/u2.dff,1001,6,3,,0,0,0,0,0,0,0,0,0,3500,0,Wide unit\n");
    // The same file fills two separate lists, one of types and one of previews.
    game->LoadUnitTypes("./data/units.csv");
    game->LoadUnitPreviews("./data/units.csv");
    ASSERT_EQ(game->unitTypes->count, 2);
    ASSERT_EQ(game->unitPreviews->count, 2);
    // The head is the last row read, so these are the numbers of the wide unit.
    auto* unit = static_cast<MallUnit*>(game->unitTypes->head);
    EXPECT_EQ(unit->kind, ModelObject::kUnit);
    EXPECT_EQ(unit->width, 6);
    EXPECT_EQ(unit->Cost(), 3500);
    EXPECT_EQ(unit->icon, nullptr);
}

TEST_F(Catalogues, TechEffectsIgnoreBadSlotsAndReplaceTheList) {
    // Slots 0 to 7 are the usable range: the rows with 8 and -1 are dropped, while 7 is kept. That
    // last row has no amount, which reads as 0.
    Write("data/models/people/staff/tech.csv",
          "slot,research,amount\n2,1002,-3\n8,1003,5\n-1,1004,1\n7,1005\n");
    game->LoadTechEffects();
    ASSERT_EQ(game->researchEffects->count, 2);
    auto* first = static_cast<TechEffect*>(game->researchEffects->tail);
    EXPECT_EQ(first->bonusSlot, 2);
    EXPECT_EQ(first->researchId, 1002);
    EXPECT_EQ(first->amount, -3);
    auto* last = static_cast<TechEffect*>(game->researchEffects->head);
    EXPECT_EQ(last->bonusSlot, 7);
    EXPECT_EQ(last->amount, 0);
    // A second load starts the list afresh; adding to it would give 4 entries.
    game->LoadTechEffects();
    EXPECT_EQ(game->researchEffects->count, 2);
}

// A table that cannot be opened still leaves a list behind, with a count of 0, so code that walks
// the catalogues needs no null check after loading.
TEST_F(Catalogues, MissingTablesGiveEmptyCatalogues) {
    game->LoadDebrisTypes();
    game->LoadDamageTypes();
    game->LoadShopCategories();
    EXPECT_EQ(game->debrisTypes->count, 0);
    EXPECT_EQ(game->damageTypes->count, 0);
    EXPECT_EQ(game->shopCategories->count, 0);
}

TEST_F(Catalogues, GeneratedTablesRead) {
    // Puts the generator's tables where the loaders look, which ties the two together: a column
    // changed on one side shows up here. The counts below follow the generated content and change
    // with it.
    for (const mkdata::TableFile& table : mkdata::MallTables())
        Write("data/" + table.path, table.text);
    game->LoadShopCategories();
    game->LoadObjectCategories();
    game->LoadSpecialRoomCategories();
    game->LoadDebrisTypes();
    game->LoadDamageTypes();
    game->LoadUnitTypes("./data/models/units/units.csv");
    game->LoadTechEffects();
    EXPECT_EQ(game->shopCategories->count, 2);
    // The tail is the first category in the file and its prev the second, whose name again holds a
    // comma.
    auto* food = static_cast<ShopCategory*>(game->shopCategories->tail);
    EXPECT_EQ(food->shops->count, 14);
    EXPECT_EQ(std::u16string(static_cast<ShopCategory*>(food->prev)->displayName),
              u"Fashion, Shoes and Bags");
    EXPECT_EQ(game->objectCategories->count, 3);
    ASSERT_NE(FindLandCategory(game), nullptr);
    EXPECT_EQ(game->specialCategories->count, 2);
    EXPECT_EQ(game->debrisTypes->count, 1);
    EXPECT_EQ(game->damageTypes->count, 1);
    EXPECT_EQ(game->unitTypes->count, 4);
    EXPECT_EQ(game->researchEffects->count, 3);
}
