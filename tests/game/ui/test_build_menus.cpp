// The build menus and catalogue lists: paging by each list's rule, the wall
// list's end, the rows choosing tools and pieces, locked types, build mode,
// and pictures of the open build menu and of a ticker message.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "app/framework/timer.h"
#include "app/framework/tokenizer.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/font.h"
#include "engine/world/material.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "tests/game/ui/panel_fixture.h"

namespace {

// The map's refusal of a locked piece, as the tools see the pending types.
class RefusingTools : public ui_test::FakeTools {
public:
    // Looks up the piece that a mode would place, the pending shop for 8 and the placement
    // prototype for 16. If that piece is locked, the call is logged as "refused8" or "refused16"
    // and the base is not called, so the mode set earlier stays. Other modes, and 8 or 16 with no
    // piece pending, go on to the fake.
    void SetToolMode(int32_t m) override {
        const ModelObject* piece = m == 8    ? static_cast<ModelObject*>(game->pendingShop)
                                   : m == 16 ? static_cast<ModelObject*>(game->placementPrototype)
                                             : nullptr;
        if (piece && TypeLocked(piece)) {
            calls.push_back("refused" + std::to_string(m));
            return;
        }
        FakeTools::SetToolMode(m);
    }
    // Keeps the pointer instead of passing the call to the base, so a test can compare it with the
    // exact catalogue entry a row should give.
    void SetPiece(ModelObject* type) override { pieces.push_back(type); }
    // Must be set before a call with mode 8 or 16, which reads the pending pieces through it;
    // SetUp does this.
    VornGame* game = nullptr;
    std::vector<ModelObject*> pieces;
};

// Fixture with the refusing tools in place of the default fake. Tests hang hand-made catalogues on
// the game's four category and unit lists, and TearDown deletes whatever is left there, so a test
// must not delete those itself. Lists given straight to a panel list are the test's own to delete.
class BuildMenus : public ui_test::PanelTest {
protected:
    void SetUp() override {
        // Has to come first, since the next two lines use the game it creates.
        Build();
        refusing.game = game;
        game->buildTools = &refusing;
    }
    void TearDown() override {
        for (ObjectList** list : {&game->shopCategories, &game->objectCategories,
                                  &game->specialCategories, &game->unitTypes})
            DeleteCatalogue(*list);
        // These can point into the catalogues just deleted, so they are cleared before the base
        // tears down the panel and the game.
        game->shopCategoryItems = game->objectCategoryItems = game->specialCategoryItems = nullptr;
        game->pendingShop = nullptr;
        game->placementPrototype = game->pendingSpecial = nullptr;
        ui_test::PanelTest::TearDown();
    }
    Picture* Icon() { return new Picture(game, white.data(), 0, 0, 32, 32); }
    // Builds a type from its model path as if read from a table row. The path matters, because
    // shop rows are grouped by the names in it. A locked type gets a research requirement of 1000,
    // which is enough for TypeLocked to hold in these tests.
    template <typename T>
    T* Named(const std::string& name, bool icon = true, bool locked = false) {
        Tokenizer fields(name.c_str());
        T* type = nullptr;
        // The branch is chosen at compile time because Shop's constructor takes one argument more
        // than the other types' do.
        if constexpr (std::is_same_v<T, Shop>) type = new Shop(game, &fields, 0, 1);
        else type = new T(game, &fields, 1);
        if (icon) type->icon = Icon();
        if (locked) AddResearchRequirement(type, 1000);
        return type;
    }
    // A list in table order (the first entry at the tail).
    static ObjectList* ListOf(const std::vector<ListedObject*>& entries) {
        // For {a, b, c} the tail is a, tail->prev is b and the head is c. Reading in table order
        // therefore means walking from the tail through prev, as Offset and EntryAt do.
        auto* list = new ObjectList;
        for (ListedObject* e : entries) list->Insert(e);
        return list;
    }
    // Every category list to its start (a second ResetListScroll would set
    // up the promotions panel again).
    void ScrollAll() {
        for (CatalogueList* list : {panel->floorList, panel->wallList, panel->shopCategoryList,
                                    panel->objectCategoryList, panel->specialCategoryList})
            list->ScrollToStart();
    }
    // Position of an entry in table order, 0 for the tail. An entry that is not in the list, or a
    // null one, gives -1.
    static int Offset(const ObjectList* list, const ListedObject* entry) {
        int i = 0;
        for (ListedObject* e = list->tail; e; e = e->prev, ++i)
            if (e == entry) return i;
        return -1;
    }
    // The reverse of Offset: 0 gives the tail, and an offset past the last entry gives null.
    static ListedObject* EntryAt(const ObjectList* list, int offset) {
        ListedObject* e = list->tail;
        while (e && offset-- > 0) e = e->prev;
        return e;
    }
    std::vector<uint32_t> white = std::vector<uint32_t>(32 * 32, 0xFFFFFFFF);
    RefusingTools refusing;
};

// Builds a list for every case, places its first visible entry by hand, presses one paging button
// and compares the new offset. Sizes are written in terms of the row count R, so the table holds
// whatever number of rows a list has.
TEST_F(BuildMenus, PagingTableByListRule) {
    enum Kind { kPlain, kCategories, kObjects, kShops };
    struct Case {
        const char* what;
        // A pointer to member, so that the table can name a list of the panel before one is picked
        // in the loop.
        CatalogueList* MainPanel::*list;
        Kind kind;
        // Sizes and offsets as a * R + b.
        int na, nb, sa, sb;
        // True presses button 2, false button 1.
        bool forward;
        // The expected offset. With R = 4, "R - 1 before, back one" has 12 entries, starts at 3
        // and must end at 1 * 4 - 2 = 2.
        int ea, eb;
    };
    // The rules differ at the limit. With R = 4 a plain list of 8 moves a page to 4, but one of 7
    // moves to 1. Categories and objects need 9 entries for a page; with 8, categories move by 1
    // and objects by 2. Shops count types rather than entries.
    const Case cases[] = {
        {"exactly R, forward", &MainPanel::floorList, kPlain, 1, 0, 0, 0, true, 0, 0},
        {"exactly R, back", &MainPanel::floorList, kPlain, 1, 0, 0, 0, false, 0, 0},
        {"2R, forward a page", &MainPanel::floorList, kPlain, 2, 0, 0, 0, true, 1, 0},
        {"2R - 1, forward one", &MainPanel::floorList, kPlain, 2, -1, 0, 0, true, 0, 1},
        {"R - 1 before, back one", &MainPanel::floorList, kPlain, 3, 0, 1, -1, false, 1, -2},
        {"R before, back a page", &MainPanel::floorList, kPlain, 3, 0, 1, 0, false, 0, 0},
        {"categories 2R, forward one", &MainPanel::objectCategoryList, kCategories, 2, 0, 0, 0,
         true, 0, 1},
        {"categories 2R + 1, a page", &MainPanel::objectCategoryList, kCategories, 2, 1, 0, 0, true,
         1, 0},
        {"objects 2R, rule step and one", &MainPanel::objectList, kObjects, 2, 0, 0, 0, true, 0, 2},
        {"objects 2R + 1, a page", &MainPanel::objectList, kObjects, 2, 1, 0, 0, true, 1, 0},
        {"objects R - 1 before, back", &MainPanel::objectList, kObjects, 3, 0, 1, -1, false, 1, -3},
        {"shops R types, forward", &MainPanel::shopList, kShops, 1, 0, 0, 0, true, 0, 0},
        {"shops 2R types, a page", &MainPanel::shopList, kShops, 2, 0, 0, 0, true, 1, 0},
        {"shops 2R types, back", &MainPanel::shopList, kShops, 2, 0, 1, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        CatalogueList* list = panel->*c.list;
        const int r = list->rowCount;
        // With a single row a page and a single step would be the same distance, and the cases
        // could not tell them apart.
        ASSERT_GE(r, 2) << c.what;
        const int n = c.na * r + c.nb;
        std::vector<ListedObject*> entries;
        for (int i = 0; i < n; ++i) {
            const std::string k = std::to_string(i);
            if (c.kind == kPlain) {
                entries.push_back(new TextureRecord);
            } else if (c.kind == kCategories) {
                auto* category = new ObjectCategory;
                category->icon = Icon();
                entries.push_back(category);
            } else if (c.kind == kObjects) {
                entries.push_back(Named<MallObject>("models/objects/thing" + k + ".dff"));
            } else {
                // Two variants of a type: 1 first.
                const std::string type(1, static_cast<char>('a' + i));
                // Every type adds two entries in a row, so shop offsets are doubled below. The
                // type letter is 'a' + i, which stays within the alphabet for up to 26 types.
                entries.push_back(Named<Shop>("models/shops/" + type + "/a1.dff"));
                entries.push_back(Named<Shop>("models/shops/" + type + "/a2.dff"));
            }
        }
        ObjectList* items = ListOf(entries);
        list->SetItems(items, nullptr);
        // Sets the start directly rather than by scrolling, so a case tests one button press
        // alone. For "shops 2R types, back" with R = 4 this is entry 2 * 4 = 8, the first variant
        // of the fifth type.
        list->firstVisible = EntryAt(items, (c.kind == kShops ? 2 : 1) * (c.sa * r + c.sb));
        list->OnButton(c.forward ? 2 : 1);
        const int expected = (c.kind == kShops ? 2 : 1) * (c.ea * r + c.eb);
        EXPECT_EQ(Offset(items, list->firstVisible), expected) << c.what << " R=" << r;
        // The panel list lets go of the entries before they are deleted, as it outlives them and
        // is used again by later cases.
        list->SetItems(nullptr, nullptr);
        DeleteObjectList(items);
    }
}

// One row stands for one shop type, shown by its first variant: tea2 shares the row of tea1, so
// bar1 comes third although it is the fourth entry.
TEST_F(BuildMenus, ShopRowsReachATypeWithOneEntry) {
    ObjectList* items = ListOf(
        {Named<Shop>("models/shops/cafe/cafe1.dff"), Named<Shop>("models/shops/tea/tea1.dff"),
         Named<Shop>("models/shops/tea/tea2.dff"), Named<Shop>("models/shops/bar/bar1.dff"),
         Named<Shop>("models/shops/plain/plain.dff")});
    panel->shopList->SetItems(items, nullptr);
    panel->shopList->ScrollToStart();
    const char* expected[] = {"cafe1", "tea1", "bar1"};
    for (int row = 0; row < 3; ++row) {
        // Row numbers begin at 3 because 1 and 2 are the paging buttons.
        const char* name = EntryModelName(panel->shopList->RowEntry(3 + row));
        // Stops here on null, since strstr below needs a real string.
        ASSERT_NE(name, nullptr) << row;
        EXPECT_NE(std::strstr(name, expected[row]), nullptr) << row;
    }
    EXPECT_EQ(panel->shopList->RowEntry(6), nullptr); // no digit, never counted
    panel->shopList->SetItems(nullptr, nullptr);
    DeleteObjectList(items);
}

TEST_F(BuildMenus, WallListStopsBeforeTheRailsTexture) {
    CatalogueList* list = panel->wallList;
    const int r = list->rowCount;
    std::vector<uint32_t> grey(4 * 4, 0xFF808080);
    auto plainPicture = std::make_unique<Picture>(game, grey.data(), 0, 0, 4, 4);
    auto railsPicture = std::make_unique<Picture>(game, grey.data(), 0, 0, 4, 4);
    // A picture holds its texture either in its tiles or directly, so the tiles are looked at
    // first.
    auto textureOf = [](Picture* p) { return p->tiles ? p->tiles->texture : p->texture; };
    TextureSetName(textureOf(plainPicture.get()), "wl_plain");
    TextureSetName(textureOf(railsPicture.get()), "rails");
    std::vector<ListedObject*> entries;
    // 2R + 2 entries with the rails last, at offset 2R + 1. With R = 4 that is ten entries and the
    // rails at 9.
    for (int i = 0; i < 2 * r + 2; ++i) {
        auto* record = new TextureRecord;
        record->material = MaterialCreate();
        MaterialSetTexture(record->material,
                           textureOf(i == 2 * r + 1 ? railsPicture.get() : plainPicture.get()));
        entries.push_back(record);
    }
    game->wallTextures = ListOf(entries);
    ObjectList* items = game->wallTextures;
    list->SetItems(items, nullptr);
    list->ScrollToStart();
    // A whole page while the rails are beyond it, then single steps until the
    // rails would come into the rows.
    const int expected[] = {r, r + 1, r + 1};
    // With R = 4 the first call shows 4 to 7. A second page would show 8 to 11 and reach the rails
    // at 9, so it steps to 5, showing 5 to 8. One more step would bring 9 into the rows, so the
    // third call stays at 5.
    for (int k : expected) {
        list->PageForwardBefore("rails");
        EXPECT_EQ(Offset(items, list->firstVisible), k);
    }
    // Without a block type 2 there is no end: the list pages plainly.
    EXPECT_EQ(WallEndTextureName(game), nullptr);
    // With R = 4 this goes from 5 to 6, and the rows 6 to 9 now include the rails. It is a single
    // step because fewer than 2R entries are left from the first visible one.
    list->OnButton(2);
    EXPECT_EQ(Offset(items, list->firstVisible), r + 2);
    // The panel list is emptied first, because the next call destroys the records it shows.
    list->SetItems(nullptr, nullptr);
    game->DestroyTextureLists();
}

// Follows a choice from category to shop: a category row makes its first shop pending and asks for
// tool 8, and the refusing tools decide whether the mode changes.
TEST_F(BuildMenus, CategoryRowsSetPendingTypesAndLockedTypesAreRefused) {
    auto* locked = new ShopCategory;
    locked->shops = ListOf({Named<Shop>("models/shops/gold/gold1.dff", true, true),
                            Named<Shop>("models/shops/gold/gold2.dff", true, true)});
    auto* open = new ShopCategory;
    open->shops = ListOf({Named<Shop>("models/shops/toys/toys1.dff"),
                          Named<Shop>("models/shops/toys/toys2.dff"),
                          Named<Shop>("models/shops/gems/gems1.dff", true, true),
                          Named<Shop>("models/shops/gems/gems2.dff", true, true)});
    game->shopCategories = ListOf({locked, open});
    panel->BindCatalogueLists();
    panel->shopCategoryList->ScrollToStart();
    panel->shopCategoryList->Show();

    // The first shop of the category is locked: pending, but the map refuses it.
    panel->shopCategoryList->OnButton(3);
    EXPECT_EQ(game->shopCategoryCursor, static_cast<void*>(locked));
    EXPECT_TRUE(panel->shopList->visible);
    EXPECT_FALSE(panel->shopCategoryList->visible);
    // The tail is gold1, the first in table order.
    EXPECT_EQ(game->pendingShop, locked->shops->tail);
    // Still the starting mode, as the request for 8 was refused.
    EXPECT_EQ(refusing.mode, 0);

    // The second category starts with toys1, which is open, so this time the mode does change.
    panel->shopCategoryList->OnButton(4);
    EXPECT_EQ(game->pendingShop, open->shops->tail);
    EXPECT_EQ(refusing.mode, 8);
    EXPECT_EQ(panel->shopList->items, open->shops);

    // A locked row clears the selection and changes no tool or piece.
    game->cameraFollow = 1;
    // Drops the calls made by the category clicks, so the count below covers the locked row alone.
    refusing.calls.clear();
    // The gems are the second type and so sit in row 4, although gems1 is the third entry.
    panel->shopList->OnButton(4); // gems1
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(refusing.mode, 8);
    EXPECT_EQ(game->pendingShop, open->shops->tail);
    EXPECT_TRUE(refusing.pieces.empty());
    EXPECT_EQ(std::count(refusing.calls.begin(), refusing.calls.end(), "piece"), 0);

    // An open row becomes the piece; the active tool stays.
    panel->shopList->OnButton(3);
    ASSERT_EQ(refusing.pieces.size(), 1u);
    EXPECT_EQ(refusing.pieces[0], open->shops->tail);
    EXPECT_EQ(refusing.mode, 8);
}

// Each click starts in build mode, state 32, and must end in play, state 16, with the tool that
// belongs to its menu.
TEST_F(BuildMenus, RowsInBuildModeReturnToPlayWithTheirTool) {
    game->unitTypes = ListOf(
        {Named<MallObject>("models/units/shop1.dff"), Named<MallObject>("models/units/shop2.dff")});
    auto* objects = new ObjectCategory;
    objects->icon = Icon();
    objects->objects = ListOf({Named<MallObject>("models/objects/bench.dff")});
    game->objectCategories = ListOf({objects});
    auto* rooms = new ObjectCategory;
    rooms->icon = Icon();
    rooms->objects = ListOf({Named<MallObject>("models/rooms/gym.dff", true, true),
                             Named<MallObject>("models/rooms/pool.dff")});
    game->specialCategories = ListOf({rooms});
    game->shopCategories = ListOf({new ShopCategory});
    static_cast<ShopCategory*>(game->shopCategories->tail)->shops =
        ListOf({Named<Shop>("models/shops/toys/toys1.dff")});
    // Comes after the catalogues are set, so that the panel's lists take up these and not the
    // earlier ones.
    panel->BindCatalogueLists();
    ScrollAll();
    // Category choices fill the item lists.
    panel->objectCategoryList->OnButton(3);
    panel->specialCategoryList->OnButton(3);
    // The first room is locked: the first open one is pending.
    EXPECT_EQ(game->pendingSpecial, rooms->objects->tail->prev);
    panel->shopCategoryList->OnButton(3);

    struct Case {
        const char* what;
        std::function<void()> click;
        int32_t tool;
    };
    const Case cases[] = {
        {"floor row", [&] { panel->floorList->OnButton(3); }, 1},
        {"wall row", [&] { panel->wallList->OnButton(3); }, 2},
        {"unit size", [&] { panel->unitsMenu->OnButton(2); }, 4},
        {"shop row", [&] { panel->shopList->OnButton(3); }, 8},
        {"object row", [&] { panel->objectList->OnButton(3); }, 16},
        {"special row", [&] { panel->specialList->OnButton(3); }, 16},
        {"empty special row", [&] { panel->specialList->OnButton(7); }, 16},
    };
    for (const Case& c : cases) {
        // Tool and state are reset for every case, or the result of the case before could pass for
        // this one's: three cases in a row expect 16.
        refusing.mode = 0;
        game->state = 32;
        c.click();
        EXPECT_EQ(game->state, 16) << c.what;
        EXPECT_EQ(refusing.mode, c.tool) << c.what;
    }
    // The unit row made the second unit type pending.
    EXPECT_NE(
        std::find(refusing.pieces.begin(), refusing.pieces.end(), game->unitTypes->tail->prev),
        refusing.pieces.end());
}

// Build menu buttons act as switches: a second press closes the list that the first one opened.
TEST_F(BuildMenus, MenuButtonsOpenListsAndKeepTheirTool) {
    Click(panel->baseMenu, 3);
    EXPECT_TRUE(panel->buildMenu->visible);
    Click(panel->buildMenu, 1);
    EXPECT_TRUE(panel->floorList->visible);
    EXPECT_EQ(refusing.mode, 1);
    Click(panel->buildMenu, 1);
    EXPECT_FALSE(panel->floorList->visible);
    EXPECT_EQ(refusing.mode, 1); // closing the list keeps the tool
    Click(panel->buildMenu, 4);
    EXPECT_TRUE(panel->shopCategoryList->visible);
    EXPECT_EQ(refusing.mode, 0); // opening a category list ends the tool
    // The base menu's build button hides the build menu again.
    Click(panel->baseMenu, 3);
    EXPECT_FALSE(panel->buildMenu->visible);
}

TEST(ShopTextures, LowFolderOnlyWithDetailsOff) {
    // With details off, the result is the model's folder with "low/" added in place of the file
    // name.
    EXPECT_EQ(ShopTextureFolder("./data/models/shops/toys/toys1.dff", false),
              "./data/models/shops/toys/low/");
    EXPECT_EQ(ShopTextureFolder("./data/models/shops/toys/toys1.dff", true), "");
    // A bare file name has no folder to keep, so "low/" stands alone.
    EXPECT_EQ(ShopTextureFolder("toys1.dff", false), "low/");
}

// Compares pixels of drawn frames: first the icon colours of an open and a locked type, then the
// difference between two frames that differ in how long the mouse has rested.
TEST_F(BuildMenus, PictureOfTheOpenShopListWithALockedTypeInRed) {
    auto* category = new ShopCategory;
    category->shops = ListOf({Named<Shop>("models/shops/toys/toys1.dff"),
                              Named<Shop>("models/shops/toys/toys2.dff"),
                              Named<Shop>("models/shops/gems/gems1.dff", true, true),
                              Named<Shop>("models/shops/gems/gems2.dff", true, true)});
    game->shopCategories = ListOf({category});
    panel->BindCatalogueLists();
    ScrollAll();
    panel->baseMenu->OnButton(3);
    panel->buildMenu->OnButton(4);
    panel->shopCategoryList->OnButton(3);
    ASSERT_TRUE(panel->shopList->visible);
    const auto pixels = Frame("build_menu_shop_list");
    // Finds the middle of a row's 32 by 32 icon in the frame, hence the 16. Panels measure y
    // upwards from the bottom edge and frames count rows downwards, so y is taken from 600. A row
    // without a button gives (-1, -1).
    auto rowCentre = [&](int colour) {
        for (PanelChild* n = panel->shopList->children; n; n = n->next)
            if (n->button && n->button->legendIndex == colour)
                return std::pair<int, int>(
                    static_cast<int>(panel->shopList->x + n->button->x + 16),
                    static_cast<int>(600 - (panel->shopList->y + n->button->y + 16)));
        return std::pair<int, int>(-1, -1);
    };
    // Row 3 holds the open toys, row 4 the locked gems.
    const auto [ox, oy] = rowCentre(3);
    const auto [lx, ly] = rowCentre(4);
    ASSERT_GE(ox, 0);
    // The icons are plain white, so an open row shows them unchanged while a locked one keeps just
    // the red part.
    EXPECT_EQ(At(pixels, ox, oy), 0xFFFFFFu);
    EXPECT_EQ(At(pixels, lx, ly), 0xFF0000u);

    // A row's name shows in the big font once the mouse has rested 0.6 s on
    // it, right of the mouse.
    auto big = std::make_unique<Font>(game, "./data/images/fonts/bigfont", 0);
    game->bigFont = big.get();
    game->mouseX = static_cast<float>(ox);
    game->mouseY = static_cast<float>(oy);
    // Just under the 0.6 s limit, and 0.7 below is just over it, so any pixel that differs belongs
    // to the name.
    game->mouseIdleTime = 0.5f;
    const auto early = Frame("build_menu_no_tooltip");
    game->mouseIdleTime = 0.7f;
    const auto later = Frame("build_menu_tooltip");
    // The font belongs to this test and is freed at its end, so the game must not keep the
    // pointer.
    game->bigFont = nullptr;
    int changed = 0, leftOfMouse = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            if (At(early, x, y) != At(later, x, y)) {
                ++changed;
                // Nothing may change further left than 20 pixels right of the mouse.
                if (x < ox + 20) ++leftOfMouse;
            }
    EXPECT_GT(changed, 50);
    EXPECT_EQ(leftOfMouse, 0);
    // The name stands on a dark plate: its letters, white, keep their
    // contrast with the plate's edge whatever the list shows under it.
    const int left = ox + 25;
    // The baseline is a fraction of the font height measured from the bottom. With a baseline of
    // 0.25 and a height of 24, the text runs from oy - 18 to oy + 5, which is 24 rows.
    const int top = oy - static_cast<int>((1.0f - big->font->baseline) * big->font->height);
    const int bottom = oy + static_cast<int>(big->font->baseline * big->font->height) - 1;
    int brightest = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x < left + 40; ++x) brightest = std::max(brightest, G(At(later, x, y)));
    EXPECT_GT(brightest, 230);
    // Samples every fourth row, two pixels left of where the letters are looked for, to show that
    // the plate is dark along its whole height.
    for (int y = top; y <= bottom; y += 4) EXPECT_LT(G(At(later, left - 2, y)), 60) << y;
}

TEST_F(BuildMenus, PictureOfATickerMessage) {
    // Static because the clock function below captures nothing and could not reach a local
    // variable otherwise.
    static uint32_t now = 1;
    SetTimerClock([] { return now; });
    panel->messageTicker->AddMessage(u"Welcome to the mall!", nullptr);
    // Twenty steps of 50 on the clock, matched by 0.05 s of frame time, give the message one
    // second to move into place.
    for (int i = 0; i < 20; ++i) {
        now += 50;
        game->frameTime = 0.05f;
        panel->Update();
        Frame("ticker_frame");
    }
    const auto pixels = Frame("ticker_message");
    // Puts the clock back, so that later tests do not run on this one, which no longer advances.
    SetTimerClock(nullptr);
    const Picture* picture = panel->messageTicker->picture;
    EXPECT_FLOAT_EQ(picture->y, 0.0f);
    // Right of the date, which shows while no cost does.
    ASSERT_EQ(panel->dateLabel->shown, 1);
    EXPECT_FLOAT_EQ(picture->x,
                    panel->navPanel->background->width - 20 + panel->dateLabel->width - 15);
    // The ticker picture along the bottom edge right of the nav bar.
    const int x = static_cast<int>(picture->x + picture->width * 0.5f);
    // Row 595 lies five pixels above the bottom edge, and the column is the picture's middle;
    // black there would mean that the ticker was not drawn.
    EXPECT_NE(At(pixels, x, 600 - 5), 0u);
}

} // namespace
