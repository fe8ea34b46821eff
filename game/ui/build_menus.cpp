/*
 * Runs the build, option and manage menus and the paged lists that offer floors, walls, units,
 * shops and objects. Bind connects the panels; a press then travels through ListButton or
 * CatalogueList::OnButton to a handler, which sets the game's pending type, gives the build tool a
 * piece and shows or hides panels. A category row fills the matching item list and scrolls it to
 * its start. Lists are shown from tail to head, so the tail is the first row and prev leads
 * forward. DrawItems draws the rows in two passes through callbacks that also advance the entry.
 */
#include "game/ui/build_menus.h"

#include <algorithm>
#include <cstring>

#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/brush.h"
#include "engine/world/material.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallobject.h"
#include "game/mall/services.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/ui/main_panel.h"

namespace {

constexpr int32_t kStatePlaying = 16;
constexpr int32_t kStateBuilding = 32;
// Tool modes as the build tools take and report them. No tool has the value 0, which tells
// LeaveBuildMode to keep the current one.
constexpr int32_t kFloorTool = 1;
constexpr int32_t kWallTool = 2;
constexpr int32_t kUnitTool = 4;
constexpr int32_t kShopTool = 8;
constexpr int32_t kObjectTool = 16;
constexpr float kRowTooltipDelay = 0.6f;
// Right edge that DrawRowTooltip measures against when it picks a side of the pointer.
constexpr float kLayoutWidth = 800.0f;
constexpr float kSwatchSide = 56.0f;

bool HasIcon(const ListedObject* entry) { return EntryIcon(entry) != nullptr; }

// Forward leads towards the head. The entry passed in is tested as well, so a caller that wants
// the one after it passes its prev. The result is null when nothing further qualifies.
ListedObject* ForwardWhere(ListedObject* from, bool (*counts)(const ListedObject*)) {
    while (from && !counts(from)) from = from->prev;
    return from;
}

// The same search towards the tail, for paging back.
ListedObject* BackWhere(ListedObject* from, bool (*counts)(const ListedObject*)) {
    while (from && !counts(from)) from = from->next;
    return from;
}

BuildToolService* Tools(MainPanel* main) { return main->game ? main->game->buildTools : nullptr; }

// The tool, unless it is already the active one.
void UseTool(MainPanel* main, int32_t mode) {
    // Tools gives null without a game, so callers need no test of their own.
    BuildToolService* tools = Tools(main);
    if (tools && tools->ToolMode() != mode) tools->SetToolMode(mode);
}

// In build mode: the tool unless active, and back to playing.
void LeaveBuildMode(MainPanel* main, int32_t mode) {
    // In any other state neither the tool nor the state is touched, so handlers can call this
    // without looking at the state first.
    if (!main->game || main->game->state != kStateBuilding) return;
    if (mode) UseTool(main, mode);
    main->game->state = kStatePlaying;
}

void EndBuildMode(MainPanel* main) { LeaveBuildMode(main, 0); }

// Opens a hidden list or menu (after closing every other), hides a shown one.
void ToggleList(MainPanel* main, MenuPanel* list) {
    if (!list) return;
    if (!list->visible) {
        // The others are hidden before Show, because the same call afterwards could hide the list
        // that was just opened.
        main->HideSubMenus();
        list->Show();
    } else {
        list->Hide();
    }
}

// The first type from the head of `items` whose model name contains `name`.
ModelObject* FindTypeByName(ObjectList* items, const char* name) {
    if (!items || !name) return nullptr;
    for (ListedObject* o = items->head; o; o = o->next) {
        // The match is by substring: "shop1.dff" finds "models/shop1.dff" but also "bigshop1.dff".
        // A name that is not null already proves the entry to be a ModelObject, so the cast cannot
        // fail.
        const char* own = EntryModelName(o);
        if (own && std::strstr(own, name)) return dynamic_cast<ModelObject*>(o);
    }
    return nullptr;
}

void LoadSpecialModel(ModelObject* type) {
    // A type is loaded when it is first needed and not again while it has its clump. A failed load
    // leaves the clump null, so the next choice tries once more.
    if (!type || type->clump || !type->name) return;
    type->LoadClump(type->name, nullptr, 1);
    if (!type->clump) return;
    type->LoadCompanionAnimation();
    // Follows the load because a type without a clump has left the function by now; a type that is
    // not a MallObject gets no cells.
    if (auto* object = dynamic_cast<MallObject*>(type)) object->BuildCells();
}

// A textured rectangle in layout pixels with one colour on every corner.
void DrawTexturedRect(Texture* texture, float x, float y, float w, float h, const RGBA& colour) {
    Brush2D* brush = Brush2DCreate();
    if (!brush) return;
    Brush2DSetColors(brush, &colour, &colour, &colour, &colour);
    // The UVs go round the rectangle in the brush's corner order, so reordering them would flip or
    // twist the picture.
    const Vector2 uv0{0, 1}, uv1{1, 1}, uv2{1, 0}, uv3{0, 0};
    Brush2DSetUVs(brush, &uv0, &uv1, &uv2, &uv3);
    DrawBrushRect(brush, texture, x, y, w, h);
    Brush2DDestroy(brush);
}

// The icon's tiles at the row, white or, for a locked type, red.
void DrawIcon(const Picture* icon, const Button* row, float px, float py, bool locked) {
    if (!icon || !row) return;
    const RGBA colour = locked ? RGBA{255, 0, 0, 255} : RGBA{255, 255, 255, 255};
    // A picture without tiles is drawn whole from its own texture. With tiles the positions add
    // up: panel at 100, row at 20 and tile at 64 put the tile's left edge at 184.
    if (!icon->tiles && icon->texture)
        DrawTexturedRect(icon->texture, row->x + px, row->y + py, icon->width, icon->height,
                         colour);
    for (const PictureTile* tile = icon->tiles; tile; tile = tile->next)
        DrawTexturedRect(tile->texture, row->x + px + tile->x, row->y + py + tile->y, tile->width,
                         tile->height, colour);
}

const char16_t* CategoryName(const ListedObject* entry) {
    // The two category classes are told apart by cast. An entry of another class gives null, for
    // which DrawRowTooltip draws nothing.
    if (auto* shops = dynamic_cast<const ShopCategory*>(entry)) return shops->displayName;
    if (auto* objects = dynamic_cast<const ObjectCategory*>(entry)) return objects->displayName;
    return nullptr;
}

// Receives presses from the three menus that Bind connects. The colour is the button's number
// counted from 1, and numbers outside a menu's range are ignored.
void ListButton(MenuPanel* panel, int32_t colour) {
    auto* main = static_cast<MainPanel*>(panel->user);
    if (!main) return;
    if (panel == main->baseMenu) {
        if (colour == 1) build_menus::OnOptionMenu(main);
        else if (colour == 2) build_menus::OnManageMenu(main);
        else if (colour == 3) build_menus::OnBuildMenu(main);
    } else if (panel == main->buildMenu) {
        using Handler = void (*)(MainPanel*);
        static const Handler kHandlers[6] = {
            build_menus::OnFloorList,         build_menus::OnWallList,
            build_menus::OnUnitsMenu,         build_menus::OnShopCategories,
            build_menus::OnSpecialCategories, build_menus::OnObjectCategories};
        // Button 4 picks index 3, OnShopCategories. The order of the table must match the order of
        // the menu's buttons, and the range test keeps the index inside it.
        if (colour >= 1 && colour <= 6) kHandlers[colour - 1](main);
    } else if (panel == main->unitsMenu) {
        if (colour >= 1 && colour <= 4) build_menus::OnUnitSize(main, colour);
    }
}

} // namespace

// A type is locked while it has research outstanding. Null, an entry that is no model and a type
// without a research list count as unlocked.
bool TypeLocked(const ListedObject* entry) {
    auto* type = dynamic_cast<const ModelObject*>(entry);
    return type && type->outstandingResearch && type->outstandingResearch->count > 0;
}

Picture* EntryIcon(const ListedObject* entry) {
    if (auto* block = dynamic_cast<const MallBlock*>(entry)) return block->icon;
    if (auto* shops = dynamic_cast<const ShopCategory*>(entry)) return shops->icon;
    if (auto* objects = dynamic_cast<const ObjectCategory*>(entry)) return objects->icon;
    return nullptr;
}

const char* EntryModelName(const ListedObject* entry) {
    auto* type = dynamic_cast<const ModelObject*>(entry);
    return type ? type->name : nullptr;
}

// Decides by the digits that ExtractDigitRun takes from the model name: "1" or "01" counts, while
// "2", "10" or no digits at all do not. Lists with the kShopDigit rule pass over the rejected
// entries in Next and in both paging steps.
bool ShopEntryCounts(const ListedObject* entry) {
    const char* name = EntryModelName(entry);
    if (!name) return false;
    char* digits = nullptr;
    ExtractDigitRun(&digits, name);
    const bool one = digits && digits[0] && std::atoi(digits) == 1;
    // The digits belong to this function, so the answer is worked out before they are freed.
    FreeOwnedString(&digits);
    return one;
}

// A gap anywhere between the record and its texture gives null, and PageForwardBefore then treats
// the entry as an ordinary one.
const char* TextureEntryName(const ListedObject* entry) {
    auto* record = dynamic_cast<const TextureRecord*>(entry);
    if (!record || !record->material || !record->material->texture) return nullptr;
    return record->material->texture->name;
}

const char* WallEndTextureName(const VornGame* game) {
    if (!game || !game->blockTypes) return nullptr;
    for (ListedObject* o = game->blockTypes->tail; o; o = o->prev) {
        auto* type = dynamic_cast<MallBlock*>(o);
        // The first block type from the tail with cell flags 2 settles the answer, even if it
        // yields no textured material. The resulting null makes PageForwardBefore page without a
        // stop.
        if (!type || type->cell.flags != 2) continue;
        Material* found = type->FindMaterialByTexture("", nullptr, 0);
        return found && found->texture ? found->texture->name : nullptr;
    }
    return nullptr;
}

// With details off, "data/shops/shop1.dff" gives "data/shops/low/" and a bare "shop1.dff" gives
// "low/". An empty result means that no special folder applies, and LoadShopModel passes it on as
// null.
std::string ShopTextureFolder(const char* modelFile, bool details) {
    if (details || !modelFile) return {};
    std::string folder = modelFile;
    const size_t slash = folder.rfind('/');
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    return folder + "low/";
}

void LoadShopModel(VornGame* game, ModelObject* shop) {
    if (!shop || shop->clump || !shop->name) return;
    // A missing game or missing settings count as details on. The setting matters at loading time:
    // this function returns early for a shop that has its clump, so a later change does not reload
    // it.
    const bool details = !game || !game->settings || game->settings->details;
    const std::string folder = ShopTextureFolder(shop->name, details);
    shop->LoadClump(shop->name, folder.empty() ? nullptr : folder.c_str(), 1);
    if (!shop->clump) return;
    if (auto* object = dynamic_cast<MallObject*>(shop)) object->BuildCells();
}

CatalogueList::CatalogueList(VornGame* owner_, const char* file, float px, float py,
                             uint32_t backTip, uint32_t nextTip, ListRule listRule)
    : MenuPanel(owner_, file, px, py, {backTip, nextTip, 0, 0, 0, 0, 0, 0}), rule(listRule) {
    const int32_t buttons = ButtonCount();
    // The first two buttons turn the page and the others are rows. Eight buttons give 6 rows; two
    // or fewer give 0 instead of a negative count.
    rowCount = static_cast<int8_t>(buttons > 2 ? buttons - 2 : 0);
}

// The old position pointed into the previous list and is cleared, so no row has an entry until
// ScrollToStart is called. The second argument is the address of a field that StoreSelection can
// write through, so the field has to outlive its use here.
void CatalogueList::SetItems(ObjectList* list, void** chosen) {
    items = list;
    selection = chosen;
    firstVisible = nullptr;
}

void CatalogueList::ScrollToStart() { firstVisible = items ? items->tail : nullptr; }

// Finds the entry for the next row. Shop lists pass over what ShopEntryCounts rejects, object and
// special lists over entries without an icon; the remaining rules take the direct neighbour.
ListedObject* CatalogueList::Next(ListedObject* entry) const {
    if (!entry) return nullptr;
    switch (rule) {
    case ListRule::kShopDigit:
        return ForwardWhere(entry->prev, ShopEntryCounts);
    case ListRule::kObject:
    case ListRule::kSpecial:
        return ForwardWhere(entry->prev, HasIcon);
    default:
        return entry->prev;
    }
}

// The step for turning pages. It differs from Next in two rules: object category lists skip
// entries without an icon here, while special lists do not, so a page turn there also counts
// entries that get no row.
ListedObject* CatalogueList::PagingNext(ListedObject* entry) const {
    if (!entry) return nullptr;
    switch (rule) {
    case ListRule::kShopDigit:
        return ForwardWhere(entry->prev, ShopEntryCounts);
    case ListRule::kObject:
    case ListRule::kObjectCategory:
        return ForwardWhere(entry->prev, HasIcon);
    default:
        return entry->prev;
    }
}

// Mirrors PagingNext towards the tail. Both must skip the same entries, or paging forward and back
// would not cover the same ones.
ListedObject* CatalogueList::PagingBack(ListedObject* entry) const {
    if (!entry) return nullptr;
    switch (rule) {
    case ListRule::kShopDigit:
        return BackWhere(entry->next, ShopEntryCounts);
    case ListRule::kObject:
    case ListRule::kObjectCategory:
        return BackWhere(entry->next, HasIcon);
    default:
        return entry->next;
    }
}

// Gives null if the list ends before the steps are used up. A result therefore also proves that
// this many further entries exist, which is how the paging functions use it. Zero steps return the
// entry itself.
ListedObject* CatalogueList::Walk(ListedObject* entry, int32_t steps, bool forward) const {
    for (int32_t i = 0; i < steps && entry; ++i)
        entry = forward ? PagingNext(entry) : PagingBack(entry);
    return entry;
}

ListedObject* CatalogueList::RowStart() const {
    // These two rules show the position as it is. With the others firstVisible may rest on an
    // entry without an icon, and the first row then takes the next one that has an icon.
    if (rule == ListRule::kPlain || rule == ListRule::kObjectCategory) return firstVisible;
    return ForwardWhere(firstVisible, HasIcon);
}

ListedObject* CatalogueList::RowEntry(int32_t colour) const {
    // Buttons 1 and 2 turn pages, so row entries begin at 3: button 5 takes two steps from the
    // first row. A row past the end of the list gives null.
    if (colour < 3) return nullptr;
    ListedObject* entry = RowStart();
    for (int32_t i = 3; i < colour && entry; ++i) entry = Next(entry);
    return entry;
}

// Turns a whole page if the next one can be filled, otherwise moves on by a small step so that the
// last rows stay filled. With 6 rows, a plain list of 12 goes from entry 0 straight to 6. One of
// 10 goes to 1, 2, 3 and 4, then stops with entries 4 to 9 in view.
void CatalogueList::PageForward() {
    if (!firstVisible) return;
    const int32_t r = rowCount;
    // The two object rules ask for one entry more before they turn a whole page: with 6 rows they
    // need 13 entries from the current one, where the other rules need 12.
    const bool objects = rule == ListRule::kObject || rule == ListRule::kObjectCategory;
    if (Walk(firstVisible, objects ? 2 * r : 2 * r - 1, true)) {
        firstVisible = Walk(firstVisible, r, true);
    } else if (Walk(firstVisible, r, true)) {
        ListedObject* step =
            rule == ListRule::kObjectCategory ? firstVisible->prev
            : rule == ListRule::kObject
                ? (PagingNext(firstVisible) ? PagingNext(firstVisible)->prev : nullptr)
                : PagingNext(firstVisible);
        // A step that comes out as null leaves the position alone, so the list does not scroll
        // into nothing.
        if (step) firstVisible = step;
    }
}

// Goes back a whole page if that many entries lie before the current one, otherwise by a small
// step. With 6 rows, a plain list goes from entry 6 to 0 at once, but from entry 4 to 3. At the
// tail nothing moves.
void CatalogueList::PageBack() {
    if (!firstVisible) return;
    const int32_t r = rowCount;
    if (ListedObject* back = Walk(firstVisible, r, false)) {
        firstVisible = back;
    } else if (PagingBack(firstVisible)) {
        ListedObject* step = rule == ListRule::kObjectCategory ? firstVisible->next
                             : rule == ListRule::kObject       ? PagingBack(firstVisible)->next
                                                               : PagingBack(firstVisible);
        if (step) firstVisible = step;
    }
}

// Pages forward but keeps the entry with the end texture out of the rows. With 4 rows and that
// entry at 6, a list starting at 0 moves to 1 and then 2, showing 2 to 5, and stops because the
// next step would bring 6 into view.
void CatalogueList::PageForwardBefore(const char* endName) {
    if (!endName) {
        PageForward();
        return;
    }
    if (!firstVisible) return;
    const int32_t r = rowCount;
    auto isEnd = [endName](const ListedObject* e) {
        const char* name = TextureEntryName(e);
        return name && std::strcmp(name, endName) == 0;
    };
    bool allTaken = true;
    ListedObject* e = firstVisible;
    // Looks over the current page and the next one. A whole page is turned only if neither runs
    // out of entries nor contains the end.
    for (int32_t i = 0; i < 2 * r; ++i, e = e->prev) {
        if (!e || isEnd(e)) {
            allTaken = false;
            break;
        }
    }
    if (allTaken) {
        // Turning a whole page cannot reveal the end here, since the loop has just checked the
        // entries that come into view.
        firstVisible = Walk(firstVisible, r, true);
    } else if (ListedObject* ahead = Walk(firstVisible, r, true); ahead && !isEnd(ahead)) {
        firstVisible = firstVisible->prev;
    }
}

void CatalogueList::OnButton(int32_t colour) {
    // The base class gets the press first. Buttons from 3 on go to the row handler, which is also
    // called with null for an empty row, so a handler has to accept null.
    MenuPanel::OnButton(colour);
    if (colour == 1) {
        PageBack();
    } else if (colour == 2) {
        if (stopsAtWallEnd) PageForwardBefore(WallEndTextureName(game));
        else PageForward();
    } else if (onRow && main) {
        onRow(main, RowEntry(colour));
    }
}

void CatalogueList::DrawItems() {
    if (!visible) {
        Draw();
        return;
    }
    Camera* camera = owner ? owner->ScreenCamera() : nullptr;
    // The first pass runs before the panel is drawn and puts the pictures behind it; the second
    // runs afterwards and puts tooltips on top. Callbacks tell them apart by the last argument, -1
    // in the first pass and the button's hover value in the second.
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) Draw();
        ListedObject* entry = RowStart();
        int32_t row = 0;
        for (PanelChild* node = children; node; node = node->next, ++row) {
            // The first two children are the paging buttons and take no entry.
            if (row < 2 || !node->button) continue;
            Button* button = node->button;
            if (entry && itemCallback) {
                // The callback receives the address of the entry and has to move it on itself. One
                // that did not would make the following rows repeat the same entry.
                itemCallback(this, button, &entry, x, y, pass == 0 ? -1 : button->hovered);
            } else if (entry) {
                entry = Next(entry);
            } else if (pass == 0 && emptyRowPicture) {
                // One picture serves all the empty rows, so it is moved to the button for drawing
                // and then put back where it was.
                const float ox = emptyRowPicture->x, oy = emptyRowPicture->y;
                emptyRowPicture->x = button->x;
                emptyRowPicture->y = button->y;
                emptyRowPicture->Draw(camera, x, y);
                emptyRowPicture->x = ox;
                emptyRowPicture->y = oy;
            }
        }
    }
}

namespace build_menus {

// Must run after the panel has created its menus and lists, because a null one is skipped and
// stays without handlers. It sets the user pointer that ListButton reads and the main pointer that
// CatalogueList::OnButton requires.
void Bind(MainPanel* main) {
    for (MenuPanel* menu :
         {static_cast<MenuPanel*>(main->baseMenu), main->buildMenu, main->unitsMenu}) {
        if (!menu) continue;
        menu->user = main;
        menu->onButton = ListButton;
    }
    struct Row {
        CatalogueList* list;
        CatalogueList::RowHandler handler;
        CatalogueList::ItemCallback draw;
    };
    // Pairs a list with what a press on its rows does and what draws them. The drawing callback
    // has to suit the entries: swatches expect texture records, category icons expect categories.
    const Row rows[] = {
        {main->floorList, OnFloorRow, DrawTextureSwatch},
        {main->wallList, OnWallRow, DrawTextureSwatch},
        {main->shopCategoryList, OnShopCategoryRow, DrawCategoryIcon},
        {main->shopList, OnShopRow, DrawShopIcon},
        {main->objectCategoryList, OnObjectCategoryRow, DrawCategoryIcon},
        {main->objectList, OnObjectRow, DrawObjectIcon},
        {main->specialCategoryList, OnSpecialCategoryRow, DrawCategoryIcon},
        {main->specialList, OnSpecialRow, DrawSpecialIcon},
    };
    for (const Row& row : rows) {
        if (!row.list) continue;
        row.list->main = main;
        row.list->onRow = row.handler;
        row.list->SetItemCallback(row.draw);
    }
    // Only the wall list ends at a texture; the others page to the end of their entries.
    if (main->wallList) main->wallList->stopsAtWallEnd = true;
}

namespace {

// Opening also clears the game's left button and sets the state to playing, whatever it was
// before; closing leaves both alone but hides the lists opened from the menu. The second menu is
// hidden by name in addition to HideSubMenus.
void ToggleMenu(MainPanel* main, MenuPanel* own, MenuPanel* alsoHidden) {
    if (!own) return;
    if (!own->visible) {
        main->HideSubMenus();
        if (alsoHidden) alsoHidden->Hide();
        own->Show();
        if (main->game) {
            main->game->leftButton = 0;
            main->game->state = kStatePlaying;
        }
    } else {
        own->Hide();
        main->HideSubMenus();
    }
}

// A null entry, as an empty row delivers it, leaves the earlier choice in place. What is stored is
// the address of the ListedObject, so it has to be read back as one.
void StoreSelection(CatalogueList* list, ListedObject* entry) {
    if (list && list->selection && entry) *list->selection = entry;
}

// A category row: the item list in the category list's place with the
// category's entries, its first type pending, and the tool.
void OpenCategory(MainPanel* main, CatalogueList* categories, CatalogueList* itemList,
                  ListedObject* entry, ObjectList* VornGame::*itemsField, ObjectList* catalogue) {
    VornGame* game = main->game;
    // The choice is stored before the panels change. The items field is set through a member
    // pointer so that the three kinds of category share this code; the callers read it back right
    // afterwards to fill their list.
    StoreSelection(categories, entry);
    main->HideSubMenus();
    game->*itemsField = catalogue;
    if (itemList) itemList->Show();
}

} // namespace

void OnOptionMenu(MainPanel* main) { ToggleMenu(main, main->optionMenu, main->buildMenu); }
void OnManageMenu(MainPanel* main) { ToggleMenu(main, main->manageMenu, main->buildMenu); }
void OnBuildMenu(MainPanel* main) { ToggleMenu(main, main->buildMenu, main->optionMenu); }

void OnFloorList(MainPanel* main) {
    EndBuildMode(main);
    ToggleList(main, main->floorList);
    // The tool is chosen whether the press opened the list or closed it. OnWallList does the same.
    UseTool(main, kFloorTool);
}

void OnWallList(MainPanel* main) {
    EndBuildMode(main);
    ToggleList(main, main->wallList);
    UseTool(main, kWallTool);
}

void OnUnitsMenu(MainPanel* main) {
    EndBuildMode(main);
    if (!main->unitsMenu) return;
    // A second press closes the menu and returns early, so the tool and the prototype stay as they
    // are.
    if (main->unitsMenu->visible) {
        main->unitsMenu->Hide();
        return;
    }
    main->HideSubMenus();
    main->unitsMenu->Show();
    VornGame* game = main->game;
    // The tail is the first unit type in display order and serves as the prototype until
    // OnUnitSize picks another.
    if (game && game->unitTypes)
        game->placementPrototype = dynamic_cast<MallObject*>(game->unitTypes->tail);
    UseTool(main, kUnitTool);
}

void OnShopCategories(MainPanel* main) {
    EndBuildMode(main);
    // No tool is chosen yet; that happens in OnShopCategoryRow. The special and object category
    // lists below work alike.
    ToggleList(main, main->shopCategoryList);
}

void OnSpecialCategories(MainPanel* main) {
    EndBuildMode(main);
    ToggleList(main, main->specialCategoryList);
}

void OnObjectCategories(MainPanel* main) {
    EndBuildMode(main);
    ToggleList(main, main->objectCategoryList);
}

void OnUnitSize(MainPanel* main, int32_t row) {
    static const char* const kModels[4] = {"shop1.dff", "shop2.dff", "shop3.dff", "shop4.dff"};
    // Guards the table: row 1 picks "shop1.dff" at index 0, row 4 the last name.
    if (row < 1 || row > 4) return;
    main->ClearSelection(1);
    VornGame* game = main->game;
    BuildToolService* tools = Tools(main);
    // The old piece goes before the new one is set. If no unit type matches the name, the tool is
    // left without a piece and the prototype is unchanged.
    if (tools) tools->RemovePiece();
    if (auto* type = dynamic_cast<MallObject*>(FindTypeByName(game->unitTypes, kModels[row - 1]))) {
        if (tools) tools->SetPiece(type);
        game->placementPrototype = type;
    }
    LeaveBuildMode(main, kUnitTool);
}

void OnFloorRow(MainPanel* main, ListedObject* entry) {
    // On an empty row the earlier floor stays chosen, but the selection is still cleared and build
    // mode still left.
    StoreSelection(main->floorList, entry);
    main->ClearSelection(1);
    LeaveBuildMode(main, kFloorTool);
}

void OnWallRow(MainPanel* main, ListedObject* entry) {
    StoreSelection(main->wallList, entry);
    main->ClearSelection(1);
    LeaveBuildMode(main, kWallTool);
}

void OnShopCategoryRow(MainPanel* main, ListedObject* entry) {
    main->ClearSelection(1);
    auto* category = dynamic_cast<ShopCategory*>(entry);
    VornGame* game = main->game;
    if (category) {
        OpenCategory(main, main->shopCategoryList, main->shopList, entry,
                     &VornGame::shopCategoryItems, category->shops);
        ObjectList* items = game->shopCategoryItems;
        // The tail is the first shop in the list. It becomes pending and is loaded right away, so
        // a shop is ready before the player picks a row.
        game->pendingShop = items ? dynamic_cast<Shop*>(items->tail) : nullptr;
        LoadShopModel(game, game->pendingShop);
        // SetItems clears the position, so ScrollToStart has to follow it or the rows would stay
        // empty.
        main->shopList->SetItems(items, reinterpret_cast<void**>(&game->pendingShop));
        main->shopList->ScrollToStart();
        UseTool(main, kShopTool);
    }
    // Also runs when the row held no category. It keeps the tool that was just chosen.
    EndBuildMode(main);
}

void OnObjectCategoryRow(MainPanel* main, ListedObject* entry) {
    main->ClearSelection(1);
    auto* category = dynamic_cast<ObjectCategory*>(entry);
    VornGame* game = main->game;
    if (category) {
        OpenCategory(main, main->objectCategoryList, main->objectList, entry,
                     &VornGame::objectCategoryItems, category->objects);
        ObjectList* items = game->objectCategoryItems;
        // Unlike the shop and special categories, this one does not load the model of the first
        // type here.
        game->placementPrototype = items ? dynamic_cast<MallObject*>(items->tail) : nullptr;
        main->objectList->SetItems(items, &game->objectCategoryCursor);
        main->objectList->ScrollToStart();
        UseTool(main, kObjectTool);
    }
    EndBuildMode(main);
}

void OnSpecialCategoryRow(MainPanel* main, ListedObject* entry) {
    main->ClearSelection(1);
    auto* category = dynamic_cast<ObjectCategory*>(entry);
    VornGame* game = main->game;
    if (category) {
        OpenCategory(main, main->specialCategoryList, main->specialList, entry,
                     &VornGame::specialCategoryItems, category->objects);
        ObjectList* items = game->specialCategoryItems;
        ListedObject* first = items ? items->tail : nullptr;
        ListedObject* chosen = first;
        // If the first type is locked, the search goes on in display order to the first unlocked
        // one: with A and B locked and C free, C is chosen. If all are locked the first type stays
        // chosen. The list itself still starts at the tail.
        if (TypeLocked(first)) {
            for (ListedObject* o = first; o; o = o->prev) {
                if (!TypeLocked(o)) {
                    chosen = o;
                    break;
                }
            }
        }
        game->pendingSpecial = dynamic_cast<MallObject*>(chosen);
        // The special type is kept twice, as the pending special and as the general prototype, so
        // both fields must change together; OnSpecialRow does the same.
        game->placementPrototype = game->pendingSpecial;
        LoadSpecialModel(game->pendingSpecial);
        main->specialList->SetItems(items, &game->specialCategoryCursor);
        main->specialList->ScrollToStart();
        UseTool(main, kObjectTool);
    }
    EndBuildMode(main);
}

namespace {

// A type row: the type of the item list named like the entry becomes the
// placement piece, unless the entry is locked.
ModelObject* PickType(MainPanel* main, ListedObject* entry, ObjectList* items, int32_t mode,
                      bool load) {
    // The selection is cleared even if the row turns out to be empty or locked.
    main->ClearSelection(1);
    ModelObject* type = nullptr;
    if (entry && !TypeLocked(entry)) {
        BuildToolService* tools = Tools(main);
        // A locked or empty row does not get here, so the tool keeps its earlier piece. Once here
        // the old piece goes, even if the search then finds no type.
        if (tools) tools->RemovePiece();
        type = FindTypeByName(items, EntryModelName(entry));
        if (type) {
            // The model is loaded before the tool receives the type. The mode decides just between
            // the two loaders; switching the tool is left to the caller.
            if (load) {
                if (mode == kShopTool) LoadShopModel(main->game, type);
                else LoadSpecialModel(type);
            }
            if (tools) tools->SetPiece(type);
        }
    }
    return type;
}

} // namespace

void OnShopRow(MainPanel* main, ListedObject* entry) {
    VornGame* game = main->game;
    // Null means the row was locked, empty or unknown, and the pending shop then stays as it was.
    if (ModelObject* type = PickType(main, entry, game->shopCategoryItems, kShopTool, true)) {
        game->pendingShop = dynamic_cast<Shop*>(type);
        UseTool(main, kShopTool);
    }
    // Runs for a refused row as well, so in build mode the press still selects the shop tool and
    // returns to playing.
    LeaveBuildMode(main, kShopTool);
}

void OnObjectRow(MainPanel* main, ListedObject* entry) {
    VornGame* game = main->game;
    // Passes false for loading, in contrast to the shop and special rows.
    if (ModelObject* type = PickType(main, entry, game->objectCategoryItems, kObjectTool, false)) {
        game->placementPrototype = dynamic_cast<MallObject*>(type);
        UseTool(main, kObjectTool);
    }
    LeaveBuildMode(main, kObjectTool);
}

void OnSpecialRow(MainPanel* main, ListedObject* entry) {
    VornGame* game = main->game;
    if (ModelObject* type = PickType(main, entry, game->specialCategoryItems, kObjectTool, true)) {
        game->pendingSpecial = dynamic_cast<MallObject*>(type);
        game->placementPrototype = game->pendingSpecial;
        UseTool(main, kObjectTool);
    }
    LeaveBuildMode(main, kObjectTool);
}

void DrawPointerTip(VornGame* game, const char16_t* text) {
    Font* font = game ? game->tooltipFont : nullptr;
    if (!font || !text || !*text) return;
    // Under and right of the pointer, kept on the screen.
    const float w = font->MeasureText(text);
    const float sw = static_cast<float>(game->screenWidth);
    const float sh = static_cast<float>(game->screenHeight);
    // The right limit is applied first and the left margin last, so a text wider than the screen
    // starts at 4. With the pointer at 700, a width of 150 and a screen of 800, min(720, 646)
    // gives 646.
    const float tx = std::max(4.0f, std::min(game->mouseX + 20.0f, sw - w - 4.0f));
    float ty = sh - game->mouseY - 34.0f;
    // The tip's y grows upwards while the mouse's grows downwards. With a height of 600 and the
    // pointer at 590 the first result is -24, below the margin of 8, so the tip moves above the
    // pointer to 34.
    if (ty < 8.0f) ty = sh - game->mouseY + 24.0f;
    UiScaleGuard guard(true);
    DrawTooltipAt(font, text, tx, ty, 0);
}

// Draws once the pointer has rested on the row for longer than the delay. A hover value of 0, a
// missing text or a missing font draws nothing.
void DrawRowTooltip(VornGame* game, const char16_t* text, int32_t hovered) {
    if (!game || !hovered || !text || !game->bigFont || game->mouseIdleTime <= kRowTooltipDelay)
        return;
    Font* font = game->bigFont;
    const float w = font->MeasureText(text);
    const float mx = game->mouseX, my = game->mouseY;
    // The tip changes to the left of the pointer if it would pass the layout's right edge. A width
    // of 150 with the pointer at 100 gives 125; at 700 it would reach 870, so it starts at 565.
    const float tx = mx + 20 + w <= kLayoutWidth ? mx + 25 : mx - w + 15;
    const float ty = static_cast<float>(game->screenHeight) - my;
    UiScaleGuard guard(true);
    DrawTooltipAt(font, text, tx, ty, 0);
}

void DrawTextureSwatch(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                       int32_t pass) {
    // The swatch belongs to the first pass. The entry is advanced after it in both passes, even
    // without a texture, or the rows of the two passes would not match.
    if (pass == -1) {
        auto* record = dynamic_cast<TextureRecord*>(*entry);
        Texture* texture = record && record->material ? record->material->texture : nullptr;
        if (texture)
            DrawTexturedRect(texture, row->x + px, row->y + py, kSwatchSide, kSwatchSide,
                             RGBA{255, 255, 255, 255});
    }
    *entry = list->Next(*entry);
}

void DrawCategoryIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                      int32_t pass) {
    // Categories are drawn in white at all times, since a lock applies to types and not to
    // categories.
    if (pass == -1) DrawIcon(EntryIcon(*entry), row, px, py, false);
    else DrawRowTooltip(list->game, CategoryName(*entry), pass);
    *entry = list->Next(*entry);
}

namespace {

void DrawTypeIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                  int32_t pass, bool withName) {
    if (pass == -1) {
        // The lock is looked up on each draw, so an icon turns from red to white as soon as its
        // research is done.
        DrawIcon(EntryIcon(*entry), row, px, py, TypeLocked(*entry));
    } else if (withName) {
        auto* type = dynamic_cast<ModelObject*>(*entry);
        DrawRowTooltip(list->game, type ? type->displayName : nullptr, pass);
    }
    *entry = list->Next(*entry);
}

} // namespace

void DrawShopIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                  int32_t pass) {
    DrawTypeIcon(list, row, entry, px, py, pass, true);
}

void DrawObjectIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                    int32_t pass) {
    // Object rows show no name when hovered, unlike shop and special rows.
    DrawTypeIcon(list, row, entry, px, py, pass, false);
}

void DrawSpecialIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                     int32_t pass) {
    DrawTypeIcon(list, row, entry, px, py, pass, true);
}

} // namespace build_menus
