// The catalogue lists of the build menu and the handlers of the base, build
// and units menus and of every list's rows. A list shows its entries from the
// first visible one along the `prev` links (the table's order); rows 1 and 2
// page back and forward, rows 3 and on are the entries.
#pragma once

#include <cstdint>
#include <string>

#include "game/ui/member_panels.h"

class MainPanel;
class ModelObject;
class Picture;

// How a list steps from one entry to the next.
enum class ListRule : int32_t {
    kPlain,          // every entry
    kShopDigit,      // entries whose model name's first digit run reads 1
    kObjectCategory, // rows every entry; paging over categories with an icon
    kObject,         // entries with an icon
    kSpecial,        // rows entries with an icon; paging every entry
};

class CatalogueList : public MenuPanel {
public:
    // Runs once per row: draws the running entry for a pass (-1 background,
    // else the row's hovered flag) and moves it on by the list's rule.
    using ItemCallback = void (*)(CatalogueList* list, Button* row, ListedObject** entry,
                                  float panelX, float panelY, int32_t pass);
    using RowHandler = void (*)(MainPanel* main, ListedObject* entry);

    CatalogueList(VornGame* game, const char* file, float x, float y, uint32_t backTip = 0,
                  uint32_t nextTip = 0, ListRule rule = ListRule::kPlain);

    // Takes the entries and the selection they write; clears the scroll state.
    void SetItems(ObjectList* list, void** selection);
    // The first visible entry becomes the list's first (its tail).
    void ScrollToStart();
    void SetItemCallback(ItemCallback callback) { itemCallback = callback; }
    // Rows without an entry show the empty-row picture; then the panel, then
    // the rows' text pass.
    void DrawItems();
    void OnButton(int32_t colour) override;

    // One step of the rows' rule, forward and back; null off the list.
    ListedObject* Next(ListedObject* entry) const;
    // Where the rows start: the first visible entry, for the icon rules the
    // first from it that has an icon.
    ListedObject* RowStart() const;
    // The entry of the row of a legend colour (3 and on), or null.
    ListedObject* RowEntry(int32_t colour) const;
    void PageForward();
    void PageBack();
    // Page forward that never brings the entry whose texture is `endName`
    // (or any after it) into the rows; a null name pages plainly.
    void PageForwardBefore(const char* endName);

    ObjectList* items = nullptr;
    void** selection = nullptr;
    ListedObject* firstVisible = nullptr;
    int8_t rowCount = 0;
    ListRule rule = ListRule::kPlain;
    Picture* emptyRowPicture = nullptr; // not owned
    ItemCallback itemCallback = nullptr;
    RowHandler onRow = nullptr;
    // The wall list's end: its page forward stops before this texture.
    bool stopsAtWallEnd = false;
    MainPanel* main = nullptr;

private:
    ListedObject* PagingNext(ListedObject* entry) const;
    ListedObject* PagingBack(ListedObject* entry) const;
    ListedObject* Walk(ListedObject* entry, int32_t steps, bool forward) const;
};

// Whether a catalogue type is locked (its lock list holds entries).
bool TypeLocked(const ListedObject* entry);
// The icon of a category or a type, or null.
Picture* EntryIcon(const ListedObject* entry);
// The model file name of a type, or null.
const char* EntryModelName(const ListedObject* entry);
// Whether the first digit run of the model name reads 1.
bool ShopEntryCounts(const ListedObject* entry);
// The texture name of a texture list entry, or null.
const char* TextureEntryName(const ListedObject* entry);
// The texture name that ends the wall list: the first textured material of
// the first block type numbered 2; null without one.
const char* WallEndTextureName(const VornGame* game);
// The texture folder a shop model loads from: none with Details on, else
// the model's folder with "low/" in place of the file name.
std::string ShopTextureFolder(const char* modelFile, bool details);
// Loads a shop type's model on demand and builds its cells.
void LoadShopModel(VornGame* game, ModelObject* shop);

namespace build_menus {

// Wires the menus and lists of the main panel to their handlers and item
// callbacks.
void Bind(MainPanel* main);

// Base menu.
void OnOptionMenu(MainPanel* main);
void OnManageMenu(MainPanel* main);
void OnBuildMenu(MainPanel* main);
// Build menu.
void OnFloorList(MainPanel* main);
void OnWallList(MainPanel* main);
void OnUnitsMenu(MainPanel* main);
void OnShopCategories(MainPanel* main);
void OnSpecialCategories(MainPanel* main);
void OnObjectCategories(MainPanel* main);
// Units menu rows 1 to 4: "shop1.dff" to "shop4.dff".
void OnUnitSize(MainPanel* main, int32_t row);
// Rows (the entry is null for a row without one).
void OnFloorRow(MainPanel* main, ListedObject* entry);
void OnWallRow(MainPanel* main, ListedObject* entry);
void OnShopCategoryRow(MainPanel* main, ListedObject* entry);
void OnObjectCategoryRow(MainPanel* main, ListedObject* entry);
void OnSpecialCategoryRow(MainPanel* main, ListedObject* entry);
void OnShopRow(MainPanel* main, ListedObject* entry);
void OnObjectRow(MainPanel* main, ListedObject* entry);
void OnSpecialRow(MainPanel* main, ListedObject* entry);

// Item callbacks.
void DrawTextureSwatch(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                       int32_t pass);
void DrawCategoryIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                      int32_t pass);
void DrawShopIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                  int32_t pass);
void DrawObjectIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                    int32_t pass);
void DrawSpecialIcon(CatalogueList* list, Button* row, ListedObject** entry, float px, float py,
                     int32_t pass);

// A row's tooltip: only while hovered, with a text, after the mouse rested
// 0.6 s; left of the mouse when it would pass x = 800.
void DrawRowTooltip(VornGame* game, const char16_t* text, int32_t hovered);
// The same tip beside the pointer at once, on its dark plate.
void DrawPointerTip(VornGame* game, const char16_t* text);

} // namespace build_menus
