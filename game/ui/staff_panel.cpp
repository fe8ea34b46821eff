/*
 * Lets the player browse staff by kind, hire them and pay for research on them. Open reads the
 * pictures and chooses a kind; ChooseKind sets the type list and research category and then
 * chooses the first row, and ChooseType puts that type's model in the small view and decides which
 * research items are listed. A clicked button becomes a row number through RowOf, and the row is
 * found again by counting through the list with the same filter that DrawOverlay uses, so the two
 * must stay in step. Hire passes a new member to the game for placing and closes the panel. The
 * pictures are owned from Open to Close, while types and research items are borrowed.
 */
#include "game/ui/staff_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/scene.h"
#include "app/framework/strings.h"
#include "engine/src/raster.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfile.h"
#include "game/mall/services.h"
#include "game/mall/techtree.h"
#include "game/mall/vorngame.h"
#include "game/people/maintstaff.h"
#include "game/people/personnel.h"
#include "game/people/security.h"
#include "game/people/services.h"
#include "game/people/staff.h"
#include "game/ui/services.h"

namespace {

constexpr const char* kFolder = "./data/images/panels/staff/";
constexpr int32_t kPlaying = 16;
constexpr int32_t kStaffTool = 32;
// A row's texts stand in the row: the glyph cells of the panel font begin
// 12 rows under the y they are drawn at, so that y is the row's bottom + 12.
constexpr float kRowTextUp = 12;
// The hired counts over the wage sums, their glyph cells clear of them.
constexpr float kHiredCountUp = 228;

std::string File(const char* name) { return std::string(kFolder) + name; }

Picture* Load(VornGame* game, const std::string& file) {
    return new Picture(game, file.c_str(), 0, 0, 1, nullptr, 0);
}

// Taking the pointer by reference lets the owner's own member become null, which is how Open later
// sees that the pictures have to be read again.
template <typename T>
void DeleteAndClear(T*& owned) {
    delete owned;
    owned = nullptr;
}

StaffPanel* PanelOf(Button* button) {
    return button ? dynamic_cast<StaffPanel*>(button->parent) : nullptr;
}

// Matches a part of the picture's name, and answers false for a missing picture or a picture
// without a name.
bool Holds(const Picture* picture, const char* part) {
    return picture && picture->name && std::strstr(picture->name, part);
}

// All rows of a list share one handler, which finds the clicked row from the button's legend
// index. There are kRows type rows followed by kRows research rows, so both lists are limited to
// that many entries.
std::vector<ButtonSpec> Buttons() {
    std::vector<ButtonSpec> rows = {
        {StaffPanel::OnHire, 113, 0},     {StaffPanel::OnMaintenance, 114, 0},
        {StaffPanel::OnSecurity, 115, 0}, {StaffPanel::OnPersonnel, 116, 0},
        {StaffPanel::OnClose, 97, 0},     {StaffPanel::OnResearch, 50, 0},
    };
    for (int32_t i = 0; i < StaffPanel::kRows; ++i) rows.push_back({StaffPanel::OnTypeRow, 0, 0});
    for (int32_t i = 0; i < StaffPanel::kRows; ++i)
        rows.push_back({StaffPanel::OnResearchRow, 0, 0});
    rows.push_back({StaffPanel::OnPreviousStaff, 0, 0});
    rows.push_back({StaffPanel::OnNextStaff, 0, 0});
    return rows;
}

void DrawText(Font* font, const char* text, float x, float y, int32_t alignment) {
    DrawNarrowText(font, text, x, y, alignment);
}

void DrawNumber(Font* font, const char* prefix, int32_t value, float x, float y) {
    DrawText(font, FormatNumber(value, prefix).c_str(), x, y, 1);
}

void DrawWide(Font* font, const char16_t* text, float x, float y) {
    if (font && text) font->DrawText(text, x, y, 0, 0, 0, 0, nullptr);
}

} // namespace

// Gives the types that can be hired, not the people hired; StaffListOfKind gives those. An unknown
// kind gives null, which the callers treat as an empty list.
ObjectList* StaffTypesOfKind(VornGame* game, int32_t kind) {
    if (!game) return nullptr;
    return kind == StaffPanel::kMaintenance ? game->maintTypes
           : kind == StaffPanel::kSecurity  ? game->securityTypes
           : kind == StaffPanel::kPersonnel ? game->personnelTypes
                                            : nullptr;
}

ObjectList* StaffListOfKind(VornGame* game, int32_t kind) {
    static constexpr WorldSceneService::PersonList kLists[3] = {WorldSceneService::kMaintenance,
                                                                WorldSceneService::kSecurity,
                                                                WorldSceneService::kPersonnel};
    // Kinds count from 1 and the table from 0, so kind 2 reads entry 1, security. The range check
    // keeps the index inside the table.
    if (!game || !game->worldScene || kind < 1 || kind > 3) return nullptr;
    return game->worldScene->People(kLists[kind - 1]);
}

// A type is held back while research it depends on is outstanding. Null is answered with false, so
// a failed cast can be passed in directly.
bool StaffTypeOffered(const ModelObject* type) {
    return type && (!type->outstandingResearch || type->outstandingResearch->count == 0);
}

// An item is listed under the type whose number equals its level, once no requirement is left in
// its list. Items already under way or done stay listed, since the state is not looked at.
bool ResearchListed(const ResearchItem* item, int32_t typeNumber) {
    return item && (!item->requirements || item->requirements->count == 0) &&
           item->level == typeNumber;
}

PanelPreview::PanelPreview(GameBase* game) : PreviewPanel(game, nullptr, 0, 0, nullptr, 0, 0, 0) {}

StaffPanel::StaffPanel(VornGame* g)
    : MenuPanel(g, "./data/images/panels/staff/staff.png", 0, 0, Buttons(), 1) {
    CentreOnScreen(this, g);
    // The first match in the child list becomes row 0 of its list. The underscore in "sel1_s"
    // matters: it keeps "sel10_s", the first research button, from matching as a type row.
    for (PanelChild* node = children; node; node = node->next) {
        if (!firstTypeRow && Holds(node->button, "sel1_s")) firstTypeRow = node->button;
        if (!firstResearchRow && Holds(node->button, "sel10_s")) firstResearchRow = node->button;
    }
    view = new PanelPreview(g);
    view->host = this;
    // The view calls back just before it renders its scene, so the model is posed for the current
    // frame. The host pointer is this panel, which is what the cast relies on.
    view->beforeScene = [](void* host) { static_cast<StaffPanel*>(host)->AnimateType(); };
    // Worked out after the panel is centred, because the view needs the final screen position.
    const Rect viewport{static_cast<int32_t>(x + 21), static_cast<int32_t>(y + 78), 60, 100};
    view->CreateView(&viewport);
}

StaffPanel::~StaffPanel() {
    // Closing first takes the previewed model out of the view's world while the view still exists.
    Close();
    delete view;
}

void StaffPanel::Open() {
    visible = 1;
    const int32_t level = game ? game->levelNumber : 0;
    // Levels 1 to 3 have their own frame picture, such as empframe2.png for level 2; any other
    // level, or no game, gets the plain one.
    const std::string frame = level >= 1 && level <= 3
                                  ? File(("empframe" + std::to_string(level) + ".png").c_str())
                                  : File("empframe.png");
    // Opening again keeps the pictures already read.
    if (!progressBar) {
        // The progress bar's pointer stands for the whole set: the seven pictures are read
        // together here and deleted together in Close.
        progressBar = Load(game, File("barstaff.png"));
        typeFramePicture = Load(game, frame);
        arrowPicture = Load(game, File("arrow.png"));
        maintPicture = Load(game, File("main.png"));
        securityPicture = Load(game, File("sec.png"));
        inProgressPicture = Load(game, File("inprog.png"));
        donePicture = Load(game, File("done.png"));
    }
    totalsDirty = 1;
    // The panel opens on personnel each time, whatever kind was shown before. This also resets the
    // rows and the preview.
    ChooseKind(kPersonnel);
}

// The clump belongs to the staff type and is not destroyed, just taken out of the preview world.
// The conditions mirror those under which ChooseType adds it. Call this before previewedType
// changes, or the old model would stay in the view.
void StaffPanel::DropPreview() {
    if (previewedType && previewedType->clump && view && view->previewScene &&
        view->previewScene->world)
        WorldRemoveClump(view->previewScene->world, previewedType->clump);
    previewedType = nullptr;
}

void StaffPanel::Close() {
    visible = 0;
    typeRow = researchRow = -1;
    selectedResearch = nullptr;
    DropPreview();
    // The list holds the addresses of the members, so each one is cleared as well as deleted.
    for (Picture** picture : {&maintPicture, &securityPicture, &progressBar, &arrowPicture,
                              &typeFramePicture, &inProgressPicture, &donePicture})
        DeleteAndClear(*picture);
    // This points to one of the pictures just deleted, or to nothing, so it is cleared and not
    // deleted.
    kindPicture = nullptr;
    totalsDirty = 1;
}

// The kind must be 1 to 3, since it indexes the category names directly.
void StaffPanel::ChooseKind(int32_t newKind) {
    if (game && game->mainPanel) game->mainPanel->ClearSelection(1);
    typeRow = researchRow = -1;
    selectedResearch = nullptr;
    static const char* const kCategories[] = {"maint", "sec", "pers"};
    researchCategory = nullptr;
    ObjectList* categories = game && game->techTree ? game->techTree->categories : nullptr;
    for (ListedObject* n = categories ? categories->head : nullptr; n; n = n->next) {
        auto* category = static_cast<ResearchCategory*>(n);
        // The first category whose name contains the short word is taken. If none does,
        // researchCategory stays null and the research list is empty.
        if (category->name.find(kCategories[newKind - 1]) != std::string::npos) {
            researchCategory = category;
            break;
        }
    }
    // The list has to be set before ChooseType below, which looks up the first row in it.
    typeList = StaffTypesOfKind(game, newKind);
    DropPreview();
    kind = newKind;
    totalsDirty = 1;
    // Without the row buttons no row can be chosen.
    ChooseType(firstTypeRow ? 0 : -1);
}

// Counts offered types alone: if the second of three types is still held back, row 1 is the third
// one. Null comes back for a row past the end of the list.
StaffMember* StaffPanel::TypeOfRow(int32_t row) const {
    if (row < 0 || row >= kRows) return nullptr;
    int32_t count = 0;
    for (ListedObject* n = typeList ? typeList->head : nullptr; n; n = n->next) {
        auto* type = dynamic_cast<StaffMember*>(n);
        if (!StaffTypeOffered(type)) continue;
        if (count++ == row) return type;
    }
    return nullptr;
}

// Counts in the same way through the items listed for the previewed type, so the answer changes
// when another type is chosen.
ResearchItem* StaffPanel::ResearchOfRow(int32_t row) const {
    if (row < 0 || row >= kRows || !previewedType || !researchCategory) return nullptr;
    int32_t count = 0;
    for (ListedObject* n = researchCategory->items ? researchCategory->items->head : nullptr; n;
         n = n->next) {
        auto* item = static_cast<ResearchItem*>(n);
        if (!ResearchListed(item, previewedType->type)) continue;
        if (count++ == row) return item;
    }
    return nullptr;
}

// Changing the type drops the research choice too, because the research rows belong to the type.
// Row -1 or an empty row finds no type and leaves the view without a model.
void StaffPanel::ChooseType(int32_t row) {
    typeRow = static_cast<int8_t>(row);
    researchRow = -1;
    selectedResearch = nullptr;
    StaffMember* type = TypeOfRow(row);
    // The old model leaves before the new one enters, so the view holds one type at a time.
    // Choosing the same row again takes its model out and puts it back.
    DropPreview();
    previewedType = type;
    if (type && type->clump && view && view->previewScene && view->previewScene->world) {
        WorldAddClump(view->previewScene->world, type->clump);
        view->FrameModel(type, 0, 0.0f, 0);
    }
}

void StaffPanel::ChooseResearch(int32_t row) {
    researchRow = static_cast<int8_t>(row);
    // A row of -1 keeps the item selected before, while a valid row with no item behind it clears
    // the selection.
    if (row >= 0) selectedResearch = ResearchOfRow(row);
}

void StaffPanel::StartResearch() {
    // State 1 is the one drawn with a price; states 2 and 3 are drawn as in progress and done, and
    // starting those would charge for them again.
    if (!selectedResearch || selectedResearch->state != 1 || !game || !game->techTree) return;
    game->techTree->StartResearch(selectedResearch);
    FinanceBlock& f = game->blocks.finance;
    // The price is booked in all three periods, so the month, the year and the total agree.
    for (FinancePeriod* p : {&f.allTime, &f.thisMonth, &f.thisYear})
        p->research += selectedResearch->price;
}

void StaffPanel::Hire() {
    if (game && game->mainPanel) game->mainPanel->ClearSelection(1);
    if (!previewedType || !game) return;
    // A saved game holds so many of a kind at most: no more are hired.
    if (ObjectList* hired = StaffListOfKind(game, kind);
        hired && static_cast<size_t>(hired->count) >= kMaxStaffOfAKind) {
        game->PostMessage(Utf8ToUtf16("The mall has " + std::to_string(kMaxStaffOfAKind) +
                                      " staff of this kind, as many as it can keep")
                              .c_str(),
                          nullptr);
        return;
    }
    totalsDirty = 1;
    BuildToolService* tools = game->buildTools;
    // The game holds one person for placing at a time. Hiring again before the last one is put
    // down removes and deletes that one and resets the tool, so that it is set anew below.
    if (StaffService* placing = game->personBeingPlaced) {
        placing->RemoveFromWorld();
        delete placing;
        game->personBeingPlaced = nullptr;
        game->placementWord = 0;
        if (tools) tools->SetToolMode(0);
    }
    StaffMember* member = previewedType->Hire();
    // The new member stays inactive while it is carried as the person being placed.
    member->Active() = 0;
    game->personBeingPlaced = member;
    game->placementWord = kind;
    if (tools && tools->ToolMode() != kStaffTool) tools->SetToolMode(kStaffTool);
    game->state = kPlaying;
    // Comes last because closing clears previewedType, which the hiring above reads.
    Close();
}

void StaffPanel::StepStaff(bool forward) {
    if (!game) return;
    StaffService* selected = game->selectedStaff;
    // The selected member is viewed as a list node to reach its neighbours, in whatever list it
    // stands. At either end there is no neighbour and the selection stays as it is, without
    // wrapping round.
    if (auto* listed = dynamic_cast<ListedObject*>(selected)) {
        ListedObject* other = forward ? listed->next : listed->prev;
        if (auto* next = dynamic_cast<StaffService*>(other)) game->selectedStaff = next;
    } else if (!selected) {
        // With nobody selected, stepping forward begins at the head of the current kind's list and
        // stepping back at its tail. An empty list leaves nobody selected.
        ObjectList* list = StaffListOfKind(game, kind);
        ListedObject* end = list ? (forward ? list->head : list->tail) : nullptr;
        game->selectedStaff = dynamic_cast<StaffService*>(end);
    }
    // The view steps storey by storey until the member's storey is in view
    // (never more steps than there are storeys).
    StaffService* member = game->selectedStaff;
    MallMap* map = game->map;
    if (!member || !map) return;
    // With the view on storey 1 and the member on storey 3, two passes move it up and the third
    // finds it there and returns. The walk also ends when there is no storey further on.
    for (int32_t step = 0; step < map->storeys.count; ++step) {
        const MallFloor* at = member->Storey();
        MallFloor* view = map->viewFloor;
        if (!at || !view || at == view) return;
        MallFloor* next =
            at->storeyNumber > view->storeyNumber ? map->StoreyAbove(view) : map->StoreyBelow(view);
        if (!next) return;
        map->SetViewFloor(next, 0, 0);
    }
}

// Called from the view's hook before its scene is drawn. It moves the type's own model, the one
// standing in the preview.
void StaffPanel::AnimateType() {
    if (!visible || !previewedType || !game) return;
    previewedType->AdvanceAnimation(game->frameTime);
}

// Builds the counts from the hired count kept in each type, including types not offered at
// present. Three hired at a wage of 200 and one at 500 give 4 people and 1100 in wages.
void StaffPanel::RecountTotals() {
    totalHired = totalWages = 0;
    for (int32_t k = 0; k < 3; ++k) {
        hiredCounts[k] = wageSums[k] = 0;
        ObjectList* types = StaffTypesOfKind(game, k + 1);
        for (ListedObject* n = types ? types->head : nullptr; n; n = n->next) {
            auto* type = dynamic_cast<StaffMember*>(n);
            if (!type) continue;
            hiredCounts[k] += type->hiredCount;
            wageSums[k] += type->hiredCount * type->wage;
        }
        totalHired += hiredCounts[k];
        totalWages += wageSums[k];
    }
}

// The row is the distance between legend indices: with the first button at 12, a button at 15 is
// row 3. This relies on a list's buttons being numbered in sequence. Anything outside the list
// gives -1.
int32_t StaffPanel::RowOf(const Button* button, const PushButton* first) const {
    if (!button || !first) return -1;
    const int32_t row = static_cast<int32_t>(button->legendIndex) - first->legendIndex;
    return row >= 0 && row < kRows ? row : -1;
}

// The reverse of RowOf, used for drawing: it searches the children for the button whose legend
// index lies that many after the first.
PushButton* StaffPanel::RowButton(const PushButton* first, int32_t row) const {
    if (!first) return nullptr;
    for (PanelChild* node = children; node; node = node->next)
        if (node->button && node->button->legendIndex == first->legendIndex + row)
            return node->button;
    return nullptr;
}

void StaffPanel::Draw() {
    Panel::Draw();
    if (!visible) return;
    // The overlay goes over the panel's background and the model view over both, so this order
    // decides what covers what.
    DrawOverlay();
    if (view) {
        view->visible = 1;
        view->Draw();
    }
}

void StaffPanel::DrawOverlay() {
    Font* font = MainPanelFont(game);
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    if (ResearchItem* item = selectedResearch) {
        if (item->state == 1) DrawNumber(font, "$", item->price, x + 408, y + 35);
        else if (item->state == 2 && inProgressPicture)
            inProgressPicture->Draw(camera, x + 370, y + 18);
        else if (item->state == 3 && donePicture) donePicture->Draw(camera, x + 370, y + 18);
    }
    // The offered types, one a row.
    int32_t row = 0;
    for (ListedObject* n = typeList ? typeList->head : nullptr; n && row < kRows; n = n->next) {
        auto* type = dynamic_cast<StaffMember*>(n);
        if (!StaffTypeOffered(type)) continue;
        // The row advances for offered types alone, so the texts line up with what TypeOfRow
        // returns for a click. A missing button ends the list.
        PushButton* button = RowButton(firstTypeRow, row++);
        if (!button) break;
        const float bx = x + button->x, by = y + button->y;
        // The frame goes by the displayed name, compared as text and not by address, so types that
        // share a name would be framed together.
        const bool previewed = previewedType && previewedType->displayName && type->displayName &&
                               std::u16string(previewedType->displayName) == type->displayName;
        if (previewed && typeFramePicture) typeFramePicture->Draw(camera, bx - 6, by - 7);
        DrawWide(font, type->displayName, bx, by + kRowTextUp);
        DrawNumber(font, "", type->hiredCount, bx + 190, by + kRowTextUp);
    }
    // The research items of the previewed type.
    row = 0;
    ObjectList* items = researchCategory ? researchCategory->items : nullptr;
    for (ListedObject* n = items && previewedType ? items->head : nullptr; n && row < kRows;
         n = n->next) {
        auto* item = static_cast<ResearchItem*>(n);
        if (!ResearchListed(item, previewedType->type)) continue;
        PushButton* button = RowButton(firstResearchRow, row++);
        if (!button) break;
        const float bx = x + button->x, by = y + button->y;
        // Items with no progress get no bar. The product is formed before the integer division,
        // since progress / length alone would be 0 until the end: 30 of 60 gives half of
        // kBarLength. A length of zero counts as full, and the result is capped at the full bar.
        if (item->progress != 0 && progressBar) {
            const int32_t length =
                item->length ? item->progress * kBarLength / item->length : kBarLength;
            SetLeadingTileWidths(progressBar, 1, static_cast<float>(std::min(length, kBarLength)));
            // The two tiles after the leading one get no width, so the drawn bar ends where the
            // leading tile does.
            if (progressBar->tiles && progressBar->tiles->next) {
                progressBar->tiles->next->width = 0;
                if (progressBar->tiles->next->next) progressBar->tiles->next->next->width = 0;
            }
            progressBar->Draw(camera, bx + 2, by + 1);
        }
        DrawWide(font, item->name, bx, by + kRowTextUp);
        if (selectedResearch && selectedResearch->id == item->id && arrowPicture)
            arrowPicture->Draw(camera, bx - 6, by + 2);
    }
    // The sums are walked again after a change and otherwise kept from the last draw. The flag is
    // cleared at the end of this method.
    if (totalsDirty) RecountTotals();
    const float columns[3] = {182, 280, 378};
    for (int32_t k = 0; k < 3; ++k) {
        DrawNumber(font, "", hiredCounts[k], x + columns[k], y + kHiredCountUp);
        DrawNumber(font, "$", wageSums[k], x + columns[k], y + 210);
    }
    DrawNumber(font, "", totalHired, x + 187, y + 260);
    DrawNumber(font, "$", totalWages, x + 295, y + 260);
    if (previewedType) DrawNumber(font, "$", previewedType->wage, x + 77, y + 90);
    if (Picture* active = MainPanelActivePicture(game)) {
        // The marker sits at the column of the current kind, 98 apart like the counts and wages
        // above.
        const float offsets[3] = {97, 195, 293};
        if (kind >= 1 && kind <= 3) active->Draw(camera, x + offsets[kind - 1], y + 203);
    }
    // Personnel has no picture of its own here, so nothing is drawn for it. The pointer is chosen
    // anew at each draw and owns nothing.
    kindPicture = kind == kMaintenance ? maintPicture
                  : kind == kSecurity  ? securityPicture
                                       : nullptr;
    if (kindPicture) kindPicture->Draw(camera, x + 95, y + 19);
    totalsDirty = 0;
}

void StaffPanel::OnHire(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->Hire();
}
void StaffPanel::OnMaintenance(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->ChooseKind(kMaintenance);
}
void StaffPanel::OnSecurity(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->ChooseKind(kSecurity);
}
void StaffPanel::OnPersonnel(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->ChooseKind(kPersonnel);
}
void StaffPanel::OnClose(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->Close();
}
void StaffPanel::OnResearch(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->StartResearch();
}
// A button that maps to no row passes -1 on, which clears the type and its preview.
void StaffPanel::OnTypeRow(Button* button) {
    if (StaffPanel* panel = PanelOf(button))
        panel->ChooseType(panel->RowOf(button, panel->firstTypeRow));
}
void StaffPanel::OnResearchRow(Button* button) {
    if (StaffPanel* panel = PanelOf(button))
        panel->ChooseResearch(panel->RowOf(button, panel->firstResearchRow));
}
// The two step buttons change the game's selected member and not the panel's type, and they may
// move the mall view to another storey.
void StaffPanel::OnPreviousStaff(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->StepStaff(false);
}
void StaffPanel::OnNextStaff(Button* button) {
    if (StaffPanel* panel = PanelOf(button)) panel->StepStaff(true);
}
