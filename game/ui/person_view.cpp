/*
 * Shows the selected celebrity or criminal as a small moving portrait with figures and a target
 * icon. Update passes the selection to Follow, which copies the person's model when shownPerson
 * changes, puts the copy into the preview scene's world and hands it the person's current
 * animation. AnimatePortrait moves the copy on in time, while DrawOverlay reads its figures from
 * the person, not the copy. The animations stay the person's, and a portrait has to leave its
 * world before it or the preview scene is destroyed.
 */
#include "game/ui/person_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/animatedmodel.h"
#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/scene.h"
#include "app/framework/strings.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/baclump.h"
#include "engine/world/worldobj.h"
#include "game/application/cameracontrol.h"
#include "game/mall/mallblock.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/ui/member_panels.h"

namespace {

constexpr uint32_t kCloseTip = 97;
constexpr uint32_t kFollowTip = 148;
constexpr int8_t kRenderFlag = 4;
constexpr size_t kNameSize = 256;

// Null for a missing button and for one whose parent is no PersonView, so the static click
// handlers can test a single result.
PersonView* ViewOf(Button* button) {
    return button ? dynamic_cast<PersonView*>(button->parent) : nullptr;
}

MallBlock* AsBlock(ModelObject* type) { return dynamic_cast<MallBlock*>(type); }

Picture* IconOf(ModelObject* type) {
    MallBlock* block = AsBlock(type);
    return block ? block->icon : nullptr;
}

bool NameHas(const ModelObject* model, const char* part) {
    return model && model->name && std::strstr(model->name, part);
}

void DrawNumber(Font* font, int32_t value, const char16_t* prefix, float x, float y) {
    if (!font) return;
    char16_t text[32];
    FormatWideNumber(text, 32, value, prefix);
    font->DrawText(text, x, y, 0, 1, 0, 0, nullptr);
}

} // namespace

AnimatedModel* CopyPortrait(AnimatedModel* person) {
    if (!person || !person->clump) return nullptr;
    auto* copy = new AnimatedModel(person, 0);
    if (!copy->clump) {
        // A failed copy leaves no portrait.
        copy->animationsShared = 1;
        delete copy;
        return nullptr;
    }
    // The copy is taken out of any world it came with, since a clump belongs to one world at a
    // time and Rebuild adds it to the preview's.
    if (World* world = ClumpGetWorld(copy->clump)) WorldRemoveClump(world, copy->clump);
    copy->animationsShared = 1;
    // Without its render flag the shadow is left out of the portrait.
    if (Atomic* shadow = copy->FindAtomicByName("shadow"))
        copy->ClearAtomicFlags(kRenderFlag, shadow);
    // Animated by its owner only, never again by being drawn.
    ClumpSetVisibilityCallback(copy->clump, nullptr);
    // At the origin, unturned, before anything measures it.
    if (Frame* frame = ClumpGetFrame(copy->clump)) FrameSetIdentity(frame);
    return copy;
}

// Both pointers are passed by reference and end up null, so calling this again does nothing.
void DeletePortrait(AnimatedModel*& portrait, Clump*& portraitClump) {
    if (portraitClump) {
        if (World* world = ClumpGetWorld(portraitClump)) WorldRemoveClump(world, portraitClump);
    }
    portraitClump = nullptr;
    if (!portrait) return;
    // After Rebuild this is the same clump as portraitClump and already out of its world; the test
    // matters when the two differ.
    if (portrait->clump) {
        if (World* world = ClumpGetWorld(portrait->clump)) WorldRemoveClump(world, portrait->clump);
    }
    // The animations are the person's.
    portrait->playingAnimation = nullptr;
    portrait->currentAnimation = nullptr;
    portrait->variationAnimation = nullptr;
    portrait->animationsShared = 1;
    delete portrait;
    portrait = nullptr;
}

// Only a change of animation reaches the player; in between, the portrait runs on its own time
// through StepPortrait. When the person has no animation the null is stored, but the player keeps
// the one it had.
void FollowAnimation(AnimatedModel* portrait, const AnimatedModel* person) {
    if (!portrait || !person || portrait->playingAnimation == person->playingAnimation) return;
    portrait->playingAnimation = person->playingAnimation;
    HAnimHierarchy* hierarchy = portrait->hierarchy;
    if (hierarchy && hierarchy->player && portrait->playingAnimation)
        AnimPlayerSetAnimation(hierarchy->player, portrait->playingAnimation);
}

void StepPortrait(AnimatedModel* portrait, float seconds) {
    HAnimHierarchy* hierarchy = portrait ? portrait->hierarchy : nullptr;
    if (!hierarchy) return;
    if (hierarchy->player) AnimPlayerAddTime(hierarchy->player, seconds);
    // The matrices are updated even without a player, so the model still gets its pose.
    HAnimHierarchyUpdateMatrices(hierarchy);
}

// The target shop takes precedence over the target object. A null result means there is no icon to
// draw.
Picture* TargetIcon(VornGame* game, const ModelObject* targetShop,
                    const ModelObject* targetObject) {
    if (!game) return nullptr;
    if (targetShop) {
        ModelObject* type = targetShop->name ? game->FindShopType(targetShop->name) : nullptr;
        // A shop type without an icon of its own borrows the one of a related type, found under
        // the name that ReplaceDigitRuns builds from its name with the number 1.
        if (type && !IconOf(type) && type->name) {
            char name[kNameSize];
            ReplaceDigitRuns(name, sizeof name, type->name, 1);
            type = game->FindShopType(name);
        }
        return IconOf(type);
    }
    if (NameHas(targetObject, "spec")) return IconOf(game->FindSpecialType(targetObject->name));
    if (NameHas(targetObject, "entran")) {
        ModelObject* type = game->FindObjectType(targetObject->name);
        // The last five characters are exchanged: "entranceS.dff" loses "S.dff" and becomes
        // "entranceN.dff". The length test keeps the subtraction from wrapping around on a shorter
        // name.
        if (type && !IconOf(type) && type->name && std::strlen(type->name) >= 5) {
            // The entrance variant whose name ends in "N.dff" carries the icon.
            std::string name(type->name, std::strlen(type->name) - 5);
            name += "N.dff";
            type = game->FindObjectType(name.c_str());
        }
        return IconOf(type);
    }
    return nullptr;
}

void DrawIconAt(Picture* icon, float x, float y) {
    if (!icon || !icon->brush) return;
    // A picture may consist of several tiles, each placed by its own offset from the icon's
    // corner.
    for (PictureTile* tile = icon->tiles; tile; tile = tile->next)
        DrawBrushRect(icon->brush, tile->texture, x + tile->x, y + tile->y, tile->width,
                      tile->height);
}

void DrawTargetIcon(VornGame* game, const ModelObject* targetShop,
                    const ModelObject* targetObject) {
    Picture* icon = TargetIcon(game, targetShop, targetObject);
    // An icon is found only with a game, so game can be used below without another test.
    if (!icon) return;
    // The position is counted in real screen pixels from the bottom right corner, so UI scaling
    // stays off until the function returns. On an 800 by 600 screen the icon starts at 676, 534.
    UiScaleGuard unscaled(true);
    DrawIconAt(icon, static_cast<float>(game->screenWidth) - 124.0f,
               static_cast<float>(game->screenHeight) - 66.0f);
}

// Groups crime types into levels: types up to 3 give 2, 4 to 6 give 3, 7 and 8 give 4, 9 and 10
// give 5, and 11 gives 6. Higher types give 0, and level 1 does not occur.
int32_t CrimeLevel(int32_t type) {
    if (type < 4) return 2;
    if (type < 7) return 3;
    if (type < 9) return 4;
    if (type < 11) return 5;
    if (type == 11) return 6;
    return 0;
}

int32_t CrimesBarWidth(int32_t done, int32_t most) {
    // Avoids a division by zero. Otherwise the bar is up to 32 pixels wide, rounded down: 3 crimes
    // of 10 give 96 / 10 = 9, and 12 of 10 are held at 32.
    if (most <= 0) return 0;
    return std::clamp(done * 32 / most, 0, 32);
}

// PersonView

PersonView::PersonView(VornGame* g, const char* backgroundFile, const ButtonSpec* specs,
                       int32_t specCount)
    : PreviewPanel(g, backgroundFile, 0, 0, specs, specCount, 1, 0) {}

PersonView::~PersonView() { PersonView::Close(); }

// Puts the panel in the bottom right corner, assuming 800 by 600 without a game. Of the preview's
// viewport only the left edge follows the panel: a width of 200 on an 800 pixel screen gives x =
// 600 and a viewport starting at 667.
void PersonView::PlaceView(VornGame* g) {
    game = g;
    const float sw = static_cast<float>(g ? g->screenWidth : 800);
    const float sh = static_cast<float>(g ? g->screenHeight : 600);
    x = sw - width;
    y = sh - height;
    const Rect viewport{static_cast<int32_t>(x + 67), 85, 40, 70};
    CreateView(&viewport);
}

void PersonView::Close() {
    visible = 0;
    DeletePortrait(portrait, portraitClump);
    // A person still selected gets a new copy at the next update.
    shownPerson = nullptr;
    overlayDirty = 0;
}

bool PersonView::Loaded() const { return PictureLoaded(background) && width > 0; }

void PersonView::AnimatePortrait() {
    if (!portrait || !portraitClump) return;
    FrameModel(portrait, 0, 0, 0);
    // Without a game the step is zero seconds, which holds the pose.
    StepPortrait(portrait, game ? game->frameTime : 0.0f);
}

bool PersonView::Rebuild(AnimatedModel* person) {
    // Remembered before the copy is tried, so a person whose model cannot be copied is not tried
    // again at each update. The panel then shows the figures without a portrait.
    shownPerson = person;
    DeletePortrait(portrait, portraitClump);
    portrait = CopyPortrait(person);
    if (!portrait) return false;
    ++portraitsBuilt;
    portraitClump = portrait->clump;
    if (previewScene && previewScene->world) WorldAddClump(previewScene->world, portraitClump);
    FrameModel(portrait, 0, 0, 0);
    overlayDirty = 1;
    return true;
}

void PersonView::Follow(AnimatedModel* person) {
    if (!person) {
        visible = 0;
        overlayDirty = 1;
        shownPerson = nullptr;
        DeletePortrait(portrait, portraitClump);
    } else {
        visible = 1;
        // The result can be ignored, as FollowAnimation accepts a null portrait.
        if (person != shownPerson) Rebuild(person);
        FollowAnimation(portrait, person);
    }
    Panel::Update();
}

// Prepares the portrait while the panel stays hidden; the next Follow for the same person then
// shows it without building it again. With no person the old portrait is left for Follow to
// delete.
void PersonView::ResetFor(AnimatedModel* person) {
    visible = 0;
    overlayDirty = 0;
    if (person && person != shownPerson) Rebuild(person);
    if (person) FollowAnimation(portrait, person);
}

void PersonView::ToggleFollow(bool selected) {
    if (!game) return;
    // Following can be ended even when nobody is selected any more; starting it needs a selection.
    if (game->cameraFollow) {
        RestoreCameraView();
        game->cameraFollow = 0;
    } else if (selected) {
        FocusCameraOnSelection();
    }
}

void PersonView::CloseSelection() {
    if (!game) return;
    if (game->cameraFollow) {
        RestoreCameraView();
        game->cameraFollow = 0;
    }
    // The portrait is kept for now: once the selection is cleared, the next Update calls Follow
    // with null, which deletes it.
    visible = 0;
    ClearSelected();
}

// CelebrityPanel

namespace {

const ButtonSpec kCelebrityButtons[] = {{CelebrityPanel::OnClose, kCloseTip, 0},
                                        {CelebrityPanel::OnFollow, kFollowTip, 0}};
const ButtonSpec kCriminalButtons[] = {{CriminalPanel::OnClose, kCloseTip, 0},
                                       {CriminalPanel::OnFollow, kFollowTip, 0}};

Celebrity* SelectedCelebrity(VornGame* game) {
    return game ? dynamic_cast<Celebrity*>(game->selectedCelebrity) : nullptr;
}

Criminal* SelectedCriminal(VornGame* game) {
    return game ? dynamic_cast<Criminal*>(game->selectedCriminal) : nullptr;
}

} // namespace

CelebrityPanel::CelebrityPanel(VornGame* g)
    : PersonView(g, "./data/images/panels/celeb/celeb.png", kCelebrityButtons, 2) {
    PlaceView(g);
}

CelebrityPanel::~CelebrityPanel() {
    // The portrait has to leave the preview world before DestroyView takes the view down. The base
    // destructor calls Close once more and finds nothing left to delete.
    PersonView::Close();
    DestroyView();
}

void CelebrityPanel::Update() { Follow(SelectedCelebrity(game)); }

void CelebrityPanel::Reset() { ResetFor(SelectedCelebrity(game)); }

void CelebrityPanel::DrawTargetPicture() {
    if (const auto* shown = dynamic_cast<const Shopper*>(shownPerson))
        DrawTargetIcon(game, shown->targetShop, shown->targetObject);
}

void CelebrityPanel::DrawOverlay() {
    const auto* shown = dynamic_cast<const Shopper*>(shownPerson);
    if (shown) {
        DrawTargetPicture();
        Font* font = MainPanelFont(game);
        // The type counts from 0 and is shown from 1, so type 0 reads as 1.
        DrawNumber(font, shown->shopperType + 1, nullptr, x + 155, y + 130);
        DrawNumber(font, shown->cash, u"$", x + 110, y + 45);
        DrawNumber(font, shown->amountSpent, u"$", x + 164, y + 81);
    }
    overlayDirty = 0;
}

void CelebrityPanel::ClearSelected() {
    if (game) game->selectedCelebrity = nullptr;
}

void CelebrityPanel::OnClose(Button* pressed) {
    if (PersonView* view = ViewOf(pressed)) view->CloseSelection();
}

void CelebrityPanel::OnFollow(Button* pressed) {
    PersonView* view = ViewOf(pressed);
    if (view) view->ToggleFollow(SelectedCelebrity(view->game) != nullptr);
}

// CriminalPanel

CriminalPanel::CriminalPanel(VornGame* g)
    : PersonView(g, "./data/images/panels/criminal/crim.png", kCriminalButtons, 2) {
    // Runs this class's own PlaceView, which makes the two bar pictures before the panel is
    // placed.
    PlaceView(g);
}

CriminalPanel::~CriminalPanel() {
    PersonView::Close();
    delete crimesBar;
    crimesBar = nullptr;
    delete crimeLevelBar;
    crimeLevelBar = nullptr;
    DestroyView();
}

void CriminalPanel::PlaceView(VornGame* g) {
    // Each bar is made once, so placing the panel again reuses the pictures.
    if (!crimeLevelBar)
        crimeLevelBar =
            new Picture(g, "./data/images/panels/criminal/crimlev.png", 0, 0, 1, nullptr, 0);
    if (!crimesBar)
        crimesBar =
            new Picture(g, "./data/images/panels/criminal/numcrime.png", 0, 0, 1, nullptr, 0);
    PersonView::PlaceView(g);
}

void CriminalPanel::Update() { Follow(SelectedCriminal(game)); }

void CriminalPanel::Reset() { ResetFor(SelectedCriminal(game)); }

void CriminalPanel::DrawTargetPicture() {
    if (const auto* shown = dynamic_cast<const Criminal*>(shownPerson))
        DrawTargetIcon(game, shown->targetShop, shown->targetObject);
}

void CriminalPanel::DrawOverlay() {
    const auto* shown = dynamic_cast<const Criminal*>(shownPerson);
    if (shown) {
        DrawTargetPicture();
        Font* font = MainPanelFont(game);
        Camera* camera = game ? game->ScreenCamera() : nullptr;
        DrawNumber(font, shown->stolenTotal, u"$", x + 110, y + 45);
        DrawNumber(font, shown->crimesDone, nullptr, x + 153, y + 98);
        crimesBarWidth = CrimesBarWidth(shown->crimesDone, shown->maxCrimes);
        // The bar's length is set by narrowing its leading tile just before it is drawn.
        SetLeadingTileWidths(crimesBar, 1, static_cast<float>(crimesBarWidth));
        if (crimesBar) crimesBar->Draw(camera, x + 124, y + 78);
        shownLevel = CrimeLevel(shown->type);
        // Level 6 fills the bar's 32 pixels; level 5 gives 160 / 6 = 26 and level 2 gives 10.
        levelBarWidth = shownLevel * 32 / 6;
        SetLeadingTileWidths(crimeLevelBar, 1, static_cast<float>(levelBarWidth));
        if (crimeLevelBar) crimeLevelBar->Draw(camera, x + 124, y + 128);
        DrawNumber(font, shownLevel, nullptr, x + 153, y + 148);
    }
    overlayDirty = 0;
}

void CriminalPanel::ClearSelected() {
    if (game) game->selectedCriminal = nullptr;
}

void CriminalPanel::OnClose(Button* pressed) {
    if (PersonView* view = ViewOf(pressed)) view->CloseSelection();
}

void CriminalPanel::OnFollow(Button* pressed) {
    PersonView* view = ViewOf(pressed);
    if (view) view->ToggleFollow(SelectedCriminal(view->game) != nullptr);
}
