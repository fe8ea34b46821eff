// What the game object and the mall rules use of the game user interface (the
// front end, the main panel with its menus and side panels, the loading
// panel, the message ticker, the load and save screens, dialogs and loans).
// The user-interface code derives from these classes and fills the creation
// table; until then a slot is empty and the game object leaves its field null.
#pragma once

#include <cstdint>
#include <string>

class VornGame;
class MallUnit;
class Shop;
class SoundSample;
struct Atomic;

// The loading picture shown while a level or a saved game is read.
class LoadingPanelService {
public:
    virtual ~LoadingPanelService() = default;
    // Shows the progress of a load at the given step (8 to 14 while a map is read).
    virtual void SetProgress(uint16_t step) = 0;
    // Draws the picture and presents the frame.
    virtual void Present() = 0;
};

// The promotions panel of the main panel.
class PromotionPanelService {
public:
    virtual ~PromotionPanelService() = default;
    // Makes the panel visible with no entry selected.
    virtual void Show() = 0;
    // Shows or hides the objects of the running promotion (none: nothing).
    virtual void ShowObjects(int32_t /*shown*/) {}
    // What the running promotions cost this month.
    virtual int32_t MonthlyCost() { return 0; }
    // Gives the promotions' models the world (without adding them to it).
    virtual void AttachObjectsToWorld(struct World* /*world*/) {}
    // A placed atrium joins or leaves the panel's list.
    virtual void AddAtrium(class MallObject* /*atrium*/) {}
    virtual void RemoveAtrium(class MallObject* /*atrium*/) {}
    // True while the panel is shown.
    virtual bool Visible() const { return false; }
};

// The navigation bar of the main panel.
class NavPanelService {
public:
    virtual ~NavPanelService() = default;
    // Shows the number of the storey in view; -1 removes the picture.
    virtual void SetStoreyPicture(int32_t storey) = 0;
};

// The message ticker along the main panel.
class MessageTickerService {
public:
    virtual ~MessageTickerService() = default;
    // Adds a message; the sample (or none) plays with it.
    virtual void AddMessage(const char16_t* text, SoundSample* sample) = 0;
    // Removes every message.
    virtual void Clear() = 0;
};

// The in-game panel with its menus, side panels and information panels.
class MainPanelService {
public:
    virtual ~MainPanelService() = default;
    // Builds the in-game menus (after a level loaded or the reader changed the world).
    virtual void CreateMenus() = 0;
    virtual void DestroyMenus() = 0;
    virtual void Reset() = 0;
    virtual void ResetListScroll() = 0;
    virtual void CloseInfoPanels() = 0;
    // With cancelPlacement 1: removes the block highlight, hides the
    // placement piece, clears the pending choices and sets tool mode 0; then
    // hides every sub-menu and returns the demolish mode (32) to playing (16).
    virtual void CloseMenus(int32_t cancelPlacement) = 0;
    // Clears the camera follow and the selected people, resets the camera
    // and hides the staff pop-up.
    virtual void ClearSelection(int32_t cancelStaffPlacement) = 0;
    virtual void Update() = 0;
    virtual void Draw() = 0;

    // The camera command written by the keys.
    virtual int32_t& CameraCommand() = 0;
    // Set while a text field or a list has the keyboard.
    virtual bool TextEntryFocused() const = 0;
    virtual bool ListFocused() const = 0;
    // While set, nothing is placed or demolished.
    virtual int32_t& PlacementBlocked() = 0;
    virtual PromotionPanelService* Promotions() = 0;
    virtual MessageTickerService* Ticker() = 0;
    virtual bool StaffPopupVisible() const = 0;
    // Hides the staff pop-up (no selection change).
    virtual void HideStaffPopup() {}
    // Shows the shop-name field with the selected shop's name.
    virtual void RefreshShopNameField() = 0;
    // Removes the portrait of the previously shown person.
    virtual void ClearShopperPreview() = 0;
    // Shows the special-room panel with a preview of the room.
    virtual void OpenSpecialRoom(class MallObject* room) = 0;
    // A placed object is being destroyed: panels showing it close.
    virtual void ForgetPlacedObject(class MallObject* /*object*/) {}
    // The scenario-preview flag of the load screen.
    virtual int32_t& ScenarioPreview() = 0;
    // True while one of the camera buttons is held down.
    virtual bool CameraButtonHeld() const { return false; }
    // True while the load or save screen is shown.
    virtual bool LoadSaveScreenShown() const { return false; }
    // The staff pop-up's two flags (dismissed, dismissal pending), or null.
    virtual int32_t* StaffPopupFlags() { return nullptr; }
    // Closes and deletes the modal dialog box, the input box, the load or
    // save screen and the previewed scenario.
    virtual void CloseDialogs() {}
    virtual NavPanelService* Nav() { return nullptr; }
    virtual void HideSubMenus() {}
    virtual void HideBuildMenu() {}
    // Hands over the scenario previewed in the load screen (null when none)
    // and forgets it.
    virtual class ScenarioService* TakePreviewedScenario() { return nullptr; }
    // The file whose reading failed in the last CreateMenus, null when every
    // member was built.
    virtual const char* MenuFailure() const { return nullptr; }
};

// The front end: title screens, free-play set-up, scenario choice, options.
class FrontEndService {
public:
    virtual ~FrontEndService() = default;
    // Builds the front-end screens and starts its music.
    virtual void Enter() = 0;
    // Deletes the screens and stops the music.
    virtual void Leave() = 0;
    // Leaves for a level already loaded: as Leave, the level's music kept.
    virtual void LeaveForLevel() { Leave(); }
    // A load started here (the load screen, the scenario chooser, a free
    // game's start map) was refused before anything changed: the screen it
    // came from stays and shows the reason whole.
    virtual void RefuseLoad(const std::u16string& /*path*/, const std::u16string& /*reason*/) {}
    // One front-end frame, drawn and ended; it may start a fade.
    virtual void Update(float frameTime) = 0;
    // The free-play level chosen (1..3).
    virtual int32_t ChosenLevel() const = 0;
};

// The operations of the user interface that stand alone.
class GameUiService {
public:
    virtual ~GameUiService() = default;
    // Puts the unit's floor and wall materials on the atomic.
    virtual void ApplyShopTextures(Atomic* atomic, MallUnit* unit, int32_t width,
                                   int32_t depth) = 0;
    // Enters the demolish mode of the building tools (state 32).
    virtual void EnterBuildMode() = 0;
    // First call: the exit confirmation; its confirmation saves the settings
    // and fades to the front end.
    virtual void ExitToFrontEnd() = 0;
    // Makes the previewed scenario the active one and loads its map.
    virtual void StartSelectedMap() = 0;
    // Takes a loan of amount for months at the rate of its term; false when
    // all ten slots are in use.
    virtual bool TakeLoan(int32_t amount, int32_t months) = 0;
};

// The creation table the user-interface code fills. An empty slot leaves the
// game's field null; callers skip a null service.
struct UiServiceFactories {
    LoadingPanelService* (*loadingPanel)(VornGame* game, const char* picture) = nullptr;
    MainPanelService* (*mainPanel)(VornGame* game) = nullptr;
    FrontEndService* (*frontEnd)(VornGame* game) = nullptr;
    GameUiService* (*ui)(VornGame* game) = nullptr;
};

UiServiceFactories& GetUiServiceFactories();
