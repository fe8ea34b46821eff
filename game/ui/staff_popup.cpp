/*
 * Keeps a corner panel in step with the staff member in game->selectedStaff. Update compares that
 * selection with shownPerson and, when it differs or a rebuild was requested, makes a model copy
 * as the portrait and highlights the member's work area. Draw then paints the panel, the texts and
 * the 3D view, whose hook calls AnimatePortrait to advance the copy. The copy borrows the member's
 * animations, so it has to be dropped before the member goes. Closing or moving clears the
 * selection, and the next Update drops the portrait.
 */
#include "game/ui/staff_popup.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/animatedmodel.h"
#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/scene.h"
#include "app/framework/strings.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/raster.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "game/application/cameracontrol.h"
#include "game/mall/mallblock.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/people/personnel.h"
#include "game/people/security.h"
#include "game/people/staff.h"
#include "game/ui/main_panel.h"

namespace {

constexpr int32_t kPlaying = 16;
constexpr int32_t kStaffTool = 32;
constexpr int32_t kPestController = 5;
// Cyan with an alpha of 25 out of 255, about 10 percent opaque.
constexpr RGBA kWorkAreaColour{0, 255, 255, 25};

// A missing button, or one whose parent is another kind of panel, gives null, so each handler
// tests the result before using it.
StaffPopup* PopupOf(Button* button) {
    return button ? dynamic_cast<StaffPopup*>(button->parent) : nullptr;
}

std::vector<ButtonSpec> Buttons() {
    return {{StaffPopup::OnClose, 97, 0},
            {StaffPopup::OnDismiss, 117, 0},
            {StaffPopup::OnMove, 57, 0},
            {StaffPopup::OnFollow, 148, 0}};
}

bool NameHas(const char* name, const char* part) { return name && std::strstr(name, part); }

World* PreviewWorld(const PanelPreview* view) {
    return view && view->previewScene ? view->previewScene->world : nullptr;
}

} // namespace

StaffPopup::StaffPopup(VornGame* g)
    : MenuPanel(g, "./data/images/panels/staffpop/stfpop.png", 0, 0, Buttons(), 1) {
    x = static_cast<float>(g ? g->screenWidth : 800) - width;
    y = static_cast<float>(g ? g->screenHeight : 600) - height;
    view = new PanelPreview(g);
    // The hook is a plain function pointer, so the popup travels as host and the lambda casts it
    // back to the same type.
    view->host = this;
    view->beforeScene = [](void* host) { static_cast<StaffPopup*>(host)->AnimatePortrait(); };
    // Worked out once from the panel's position: with x at 650 the view starts at 717, 40 wide and
    // 70 high.
    const Rect viewport{static_cast<int32_t>(x + 67), 85, 40, 70};
    view->CreateView(&viewport);
    PersonnelStaff::costumeChanged = CostumeChanged;
}

StaffPopup::~StaffPopup() {
    // Close takes the portrait out of the preview world, so it must run while the view still
    // exists.
    Close();
    delete view;
    if (PersonnelStaff::costumeChanged == CostumeChanged) PersonnelStaff::costumeChanged = nullptr;
}

// Raises a flag instead of rebuilding at once; the next Update that finds a selection consumes it.
// The changed member is not compared with the selected one, so a change of another member costs a
// rebuild too.
void StaffPopup::CostumeChanged(VornGame* game, PersonnelStaff*) {
    auto* main = game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    if (main && main->staffPopup) main->staffPopup->rebuildRequested = 1;
}

// The first match wins and case counts: a name holding both "main" and "pers" gives 1. A null name
// matches nothing and gives 0.
int32_t StaffPopup::KindByName(const char* name) {
    if (NameHas(name, "main")) return 1;
    if (NameHas(name, "security")) return 2;
    if (NameHas(name, "pers")) return 3;
    return 0;
}

std::string StaffPopup::YearsText(const StaffMember* member) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", member ? member->GetAgeYears() : 0.0f);
    return text;
}

StaffMember* StaffPopup::Selected() const {
    return game ? dynamic_cast<StaffMember*>(game->selectedStaff) : nullptr;
}

// The clump leaves the preview world before the model is deleted, and the borrowed animation
// pointers are cleared first so that the copy no longer refers to them. Calling it without a
// portrait does no harm.
void StaffPopup::DropPortrait() {
    if (portrait) {
        if (World* world = PreviewWorld(view); world && portraitClump)
            WorldRemoveClump(world, portraitClump);
        // The animations belong to the member.
        portrait->animationsShared = 1;
        portrait->currentAnimation = portrait->variationAnimation = nullptr;
        portrait->playingAnimation = nullptr;
        delete portrait;
        portrait = nullptr;
    }
    portraitClump = nullptr;
}

// shownPerson and portrait are set before the clump test, so a member without a clump counts as
// shown and Update does not copy it again on each call.
void StaffPopup::MakePortrait(StaffMember* member) {
    DropPortrait();
    shownPerson = member;
    auto* copy = new AnimatedModel(member, 0);
    copy->animationsShared = 1;
    // The copy belongs in the preview alone, so it leaves the world it may have entered on
    // construction.
    if (copy->inWorld) copy->RemoveFromWorld();
    portrait = copy;
    if (!copy->clump) return;
    if (Atomic* shadow = copy->FindAtomicByName("shadow")) copy->ClearAtomicFlags(4, shadow);
    // Animated by AnimatePortrait alone.
    ClumpSetVisibilityCallback(copy->clump, nullptr);
    portraitClump = copy->clump;
    if (World* world = PreviewWorld(view)) WorldAddClump(world, portraitClump);
    view->FrameModel(copy, 0, 0.0f, 0);
    overlayDirty = 1;
}

// Prefers the animation being played and falls back to the current one. The player is handed an
// animation only when it differs from the portrait's, so repeated updates leave a running one
// alone.
void StaffPopup::FollowAnimation(StaffMember* member) {
    if (!portrait || !member) return;
    Animation* playing =
        member->playingAnimation ? member->playingAnimation : member->currentAnimation;
    if (!playing || portrait->playingAnimation == playing) return;
    portrait->playingAnimation = playing;
    if (portrait->hierarchy && portrait->hierarchy->player)
        AnimPlayerSetAnimation(portrait->hierarchy->player, playing);
}

void StaffPopup::ClearMapHighlight() {
    if (game && game->buildTools) game->buildTools->ClearHighlight();
}

// Work areas are shown for maintenance and security names only; "pers" is tested first and rules a
// name out even if it matches another kind.
void StaffPopup::HighlightWorkArea(StaffMember* member) {
    MallMap* map = game ? game->map : nullptr;
    if (!map || !member || NameHas(member->name, "pers")) return;
    if (!NameHas(member->name, "main") && !NameHas(member->name, "security")) return;
    const int32_t depth = map->gridDepth;
    // Blocks are numbered column by column: with a depth of 100, column 3 and row 7 give 307. The
    // two corners span the area.
    const int32_t from = member->areaMinColumn * depth + member->areaMinRow;
    const int32_t to = member->areaMaxColumn * depth + member->areaMaxRow;
    map->cursorColour = kWorkAreaColour;
    // The first block type of the table: the list's tail (new entries go to
    // its head).
    ObjectList* blocks = game->blockTypes;
    if (game->buildTools && blocks && blocks->tail)
        game->buildTools->SetPiece(static_cast<ModelObject*>(blocks->tail));
    map->HighlightRange(from, to);
}

void StaffPopup::Update() {
    StaffMember* member = Selected();
    if (!member) {
        visible = 0;
        overlayDirty = 1;
        shownPerson = nullptr;
        DropPortrait();
    } else {
        visible = 1;
        // Besides a new selection, a costume change or a portrait dropped by Close leads here.
        // Otherwise the copy is kept and only its animation is followed.
        if (member != shownPerson || rebuildRequested || !portrait) {
            ClearMapHighlight();
            MakePortrait(member);
            HighlightWorkArea(member);
            rebuildRequested = 0;
        }
        FollowAnimation(member);
    }
    Panel::Update();
}

// A portrait is made here only when the selection differs from shownPerson. The panel stays hidden
// until Update finds a selection.
void StaffPopup::Reset() {
    visible = 0;
    overlayDirty = 0;
    StaffMember* member = Selected();
    if (member && member != shownPerson) {
        MakePortrait(member);
        FollowAnimation(member);
    }
}

void StaffPopup::Close() {
    visible = 0;
    DropPortrait();
    // The next selection makes a portrait again, even of the same member.
    shownPerson = nullptr;
    overlayDirty = 0;
}

// Time is added to the player first and the matrices are computed afterwards, so the scene about
// to be drawn shows this frame's pose.
void StaffPopup::AnimatePortrait() {
    if (!portrait || !portraitClump || !game) return;
    view->FrameModel(portrait, 0, 0.0f, 0);
    if (portrait->hierarchy) {
        if (portrait->hierarchy->player)
            AnimPlayerAddTime(portrait->hierarchy->player, game->frameTime);
        HAnimHierarchyUpdateMatrices(portrait->hierarchy);
    }
}

void StaffPopup::Draw() {
    Panel::Draw();
    if (!visible) return;
    DrawOverlay();
    if (view && portrait) {
        view->visible = 1;
        view->Draw();
    }
}

void StaffPopup::DrawOverlay() {
    StaffMember* member = Selected();
    if (!member) return;
    Font* font = MainPanelFont(game);
    // The wage is read again only when the overlay is dirty and the name has a known kind; the job
    // count below is refreshed at each draw.
    if (overlayDirty && KindByName(member->name) != 0) cachedWage = member->wage;
    cachedJobs = static_cast<int32_t>(member->jobsDone);
    char text[32];
    DrawNarrowText(font, FormatNumber(cachedWage, "$").c_str(), x + 110, y + 45, 1);
    std::snprintf(text, sizeof text, "%d", cachedJobs);
    DrawNarrowText(font, text, x + 153, y + 82, 1);
    DrawNarrowText(font, YearsText(member).c_str(), x + 153, y + 123, 1);
    if (font && member->displayName)
        font->DrawText(member->displayName, x + 23, y + 170, 0, 0, 0, 0, nullptr);
    overlayDirty = 0;
}

// Does nothing unless the camera follows someone, so handlers can call it freely. The view is
// restored before the flag is cleared.
void StaffPopup::EndFollow() {
    if (!game || !game->cameraFollow) return;
    if (game->cameraControl) game->cameraControl->RestoreView();
    else RestoreCameraView();
    game->cameraFollow = 0;
}

void StaffPopup::CloseStaffPanel() {
    auto* main = game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    if (main && main->staffPanel && main->staffPanel->visible) main->staffPanel->Close();
}

// Picks the member up for placing again. It leaves its list but is not deleted: personBeingPlaced
// keeps hold of it. Path, next block and animation are reset so that it does not carry on with its
// old walk, and the hiring totals are reduced to match.
void StaffPopup::Move() {
    CloseStaffPanel();
    EndFollow();
    ClearMapHighlight();
    StaffMember* member = Selected();
    if (!member || !member->List()) return;
    // The kind is the list that holds the member; a member of none stays.
    int32_t kind = 0;
    for (int32_t k = 1; k <= 3; ++k)
        if (member->List() == StaffListOfKind(game, k)) kind = k;
    if (kind == 0) return;

    game->placementWord = kind;
    game->personBeingPlaced = member;
    member->Active() = 0;
    member->List()->Remove(member);
    member->ClearPath();
    member->moveState = kWander;
    member->nextBlock = -1;
    if (member->currentAnimation) {
        member->playingAnimation = member->currentAnimation;
        if (member->hierarchy && member->hierarchy->player)
            AnimPlayerSetAnimation(member->hierarchy->player, member->currentAnimation);
    }
    member->StateMachine::SetState(1);
    // What the placement added comes back when the staff tool places it again.
    for (ListedObject* n = StaffTypesOfKind(game, kind)->head; n; n = n->next) {
        auto* type = dynamic_cast<StaffMember*>(n);
        // The catalogue type is matched by exact model name, and the test above zero keeps
        // hiredCount from going negative.
        if (type && type->name && member->name && std::strcmp(type->name, member->name) == 0 &&
            type->hiredCount > 0)
            --type->hiredCount;
    }
    // With a wage of 500, lifting a guard raises crimePercent by 5, while a costumed member takes
    // 25 off staffContribution below. Pest controllers sit in the security list but leave the
    // crime figure alone.
    if (kind == 2 && member->type != kPestController)
        game->blocks.level.crimePercent =
            static_cast<int16_t>(game->blocks.level.crimePercent + member->wage / 100);
    if (kind == 3) game->blocks.rating.staffContribution -= member->wage / 20;

    BuildToolService* tools = game->buildTools;
    if (tools && tools->ToolMode() != kStaffTool) tools->SetToolMode(kStaffTool);
    game->state = kPlaying;
    visible = 0;
    // With the selection gone, the next Update drops the portrait, which Move itself leaves in
    // place.
    game->selectedStaff = nullptr;
}

// The member stays hired; only the selection and the highlight go.
void StaffPopup::OnClose(Button* button) {
    StaffPopup* popup = PopupOf(button);
    if (!popup || !popup->game) return;
    popup->EndFollow();
    popup->visible = 0;
    popup->game->selectedStaff = nullptr;
    popup->ClearMapHighlight();
}

void StaffPopup::OnDismiss(Button* button) {
    StaffPopup* popup = PopupOf(button);
    if (!popup || !popup->game) return;
    popup->EndFollow();
    // This only marks the member, which is still valid while the portrait is dropped below.
    if (StaffMember* member = popup->Selected()) member->removeFlag = 1;
    // The portrait shares the member's animations: it goes before the member.
    popup->Close();
    popup->game->selectedStaff = nullptr;
    popup->ClearMapHighlight();
}

void StaffPopup::OnMove(Button* button) {
    if (StaffPopup* popup = PopupOf(button)) popup->Move();
}

// Works as a toggle: a second press while the camera follows restores the earlier view. A new
// follow needs a selection.
void StaffPopup::OnFollow(Button* button) {
    StaffPopup* popup = PopupOf(button);
    if (!popup || !popup->game) return;
    popup->CloseStaffPanel();
    if (popup->game->cameraFollow) {
        popup->EndFollow();
    } else if (popup->game->selectedStaff) {
        popup->ClearMapHighlight();
        FocusCameraOnSelection();
    }
}
