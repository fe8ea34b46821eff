// The small views of a selected celebrity or criminal in the top-right
// corner: a live 3D portrait (a copy of the person playing its animation),
// the icon of the place the person heads for and a few values, with close
// and follow buttons. The portrait helpers are shared with the shopper panel.
#pragma once

#include <cstdint>

#include "app/framework/previewpanel.h"

class AnimatedModel;
class ModelObject;
class Picture;
class VornGame;
struct Clump;

// The portrait copy of a person: a clone sharing its animations, out of any
// world, without its shadow and animated only by its owner. Null when the
// clone has no clump (nothing is kept then).
AnimatedModel* CopyPortrait(AnimatedModel* person);
// Takes the clump out of its world, lets go of the shared animations and
// deletes the copy; both pointers end null.
void DeletePortrait(AnimatedModel*& portrait, Clump*& portraitClump);
// The copy plays the person's current animation.
void FollowAnimation(AnimatedModel* portrait, const AnimatedModel* person);
// Advances the copy's animation and skeleton by the seconds.
void StepPortrait(AnimatedModel* portrait, float seconds);

// The catalogue icon of the place a person heads for: the shop's type (or
// the type of its name with digit runs made 1), else a special room's or an
// entrance's type; null when no type or icon is found.
Picture* TargetIcon(VornGame* game, const ModelObject* targetShop, const ModelObject* targetObject);
// Draws the icon's tiles unscaled with their lower-left corner at (x, y)
// in layout pixels.
void DrawIconAt(Picture* icon, float x, float y);
// The icon of the target at (screen width - 124, screen height - 66).
void DrawTargetIcon(VornGame* game, const ModelObject* targetShop, const ModelObject* targetObject);

// The crime level of a criminal type: 2 to 6, 0 for pests (12 and above).
int32_t CrimeLevel(int32_t type);
// The drawn width of the crimes bar: 32 x done / most, 0 without a most,
// never beyond the bar's 32 pixels.
int32_t CrimesBarWidth(int32_t done, int32_t most);

class PersonView : public PreviewPanel {
public:
    PersonView(VornGame* game, const char* backgroundFile, const ButtonSpec* specs,
               int32_t specCount);
    ~PersonView() override;
    PersonView(const PersonView&) = delete;
    PersonView& operator=(const PersonView&) = delete;

    // Stores the game, moves the panel to the top-right corner and makes
    // the portrait view {x + 67, 85, 40, 70} (screen pixels, top-left).
    void PlaceView(VornGame* game);
    // Hides the view and deletes the portrait; a person still selected is
    // copied again at the next update.
    virtual void Close();
    // Frames the portrait and steps its animation by the frame time (so it
    // plays while the game is paused).
    void AnimatePortrait();
    // The person's values over the panel; sets overlayDirty back to 0.
    virtual void DrawOverlay() {}
    // Whether the panel's picture was read.
    bool Loaded() const;
    bool Hovered() const { return visible && background && background->hovered; }

    void BeforeScene() override { AnimatePortrait(); }
    void AfterPanel() override { DrawOverlay(); }

    VornGame* game = nullptr;
    Clump* portraitClump = nullptr;
    AnimatedModel* portrait = nullptr;
    const AnimatedModel* shownPerson = nullptr;
    int32_t overlayDirty = 0;
    // Portrait copies made, for the views' callers and tests.
    int32_t portraitsBuilt = 0;

    // The frame's work for the person (null when none is selected): shows or
    // hides the view, rebuilds the portrait on a new person and keeps its
    // animation in step; then the buttons.
    void Follow(AnimatedModel* person);
    // The reset of the main panel: hidden, and a selected person that is not
    // the shown one gets its portrait now.
    void ResetFor(AnimatedModel* person);
    // Follow pressed: ends a camera follow, or starts one on the selected
    // person. Close pressed: ends a follow, hides and clears the selection.
    void ToggleFollow(bool selected);
    void CloseSelection();

protected:
    virtual void ClearSelected() = 0;

private:
    bool Rebuild(AnimatedModel* person);
};

class CelebrityPanel : public PersonView {
public:
    explicit CelebrityPanel(VornGame* game);
    ~CelebrityPanel() override;
    void Update() override;
    void DrawOverlay() override;
    // The icon of the place the shown celebrity heads for.
    void DrawTargetPicture();
    void Reset();
    static void OnClose(Button* pressed);
    static void OnFollow(Button* pressed);

protected:
    void ClearSelected() override;
};

class CriminalPanel : public PersonView {
public:
    explicit CriminalPanel(VornGame* game);
    ~CriminalPanel() override;
    void PlaceView(VornGame* game);
    void Update() override;
    void DrawOverlay() override;
    // The icon of the place the shown criminal heads for.
    void DrawTargetPicture();
    void Reset();
    static void OnClose(Button* pressed);
    static void OnFollow(Button* pressed);

    Picture* crimeLevelBar = nullptr;
    Picture* crimesBar = nullptr;
    // What the last overlay drew: the crime level and the two bar widths.
    int32_t shownLevel = 0;
    int32_t levelBarWidth = 0;
    int32_t crimesBarWidth = 0;

protected:
    void ClearSelected() override;
};
