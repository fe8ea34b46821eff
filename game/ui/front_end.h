// The front end: the main menu, the options screen, the free-play set-up and
// the scenario chooser, shown while the game state is 8. Every screen is a
// full-screen panel over the 800 x 600 layout; leaving always goes through a
// fade (to a game or to the credits).
#pragma once

#include <cstdint>
#include <vector>

#include "app/framework/panel.h"
#include "game/ui/services.h"

class Picture;
class SliderButton;
class VornGame;
struct ScenarioPreview;

// Shares of one population group set with knobs along tracks: share i
// belongs to bar i and knob i.
template <int N>
struct MixGroup {
    static constexpr int kCount = N;
    float shares[N] = {};
    float total = 0.0f;
    Picture* bars[N] = {};
    SliderButton* knobs[N] = {};
};

class FrontEnd : public FrontEndService {
public:
    explicit FrontEnd(VornGame* game);
    ~FrontEnd() override;
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    void Enter() override;
    void Leave() override;
    void LeaveForLevel() override;
    void RefuseLoad(const std::u16string& path, const std::u16string& reason) override;
    void Update(float frameTime) override;
    int32_t ChosenLevel() const override { return level; }
    void Draw();
    void Build();
    void CreateScreens();
    void ShowMainMenu();
    void SyncOptionToggles(Panel* options);
    // Hides the current screen and shows another.
    void ShowScreen(Panel* screen);
    // True while the load or save screen, a dialog or an input box is open.
    bool ModalOpen() const;

    // Main menu.
    static void OnOptions(Button* button);
    static void OnFreePlay(Button* button);
    static void OnScenarios(Button* button);
    static void OnQuit(Button* button);
    // Options.
    static void OnToggleRenderFloors(Button* button);
    static void OnToggleDetails(Button* button);
    static void OnToggleShadows(Button* button);
    static void OnToggleMusic(Button* button);
    static void OnToggleSfx(Button* button);
    static void OnOptionsDefaults(Button* button);
    static void OnOptionsDone(Button* button);
    // Scenario chooser.
    static void OnScenarioPrevious(Button* button);
    static void OnScenarioNext(Button* button);
    static void OnScenarioBack(Button* button);
    static void OnScenarioPlay(Button* button);
    // Free play.
    static void OnEasy(Button* button);
    static void OnMedium(Button* button);
    static void OnHard(Button* button);
    static void OnFreePlayBack(Button* button);
    static void OnFreePlayReset(Button* button);
    static void OnFreePlayLoad(Button* button);
    static void OnFreePlayStart(Button* button);
    static void OnLevelDown(Button* button);
    static void OnLevelUp(Button* button);
    static void OnSliderDrag(Button* knob);

    // The free-play start: shares made whole and summing to 100, handed to
    // the game with the difficulty's cash and reputation; then the fade.
    void StartFreePlay();
    // Every group knob to the middle of its track, the crime knob to a quarter.
    void ResetKnobs();
    // Brings whole values to a sum of 100: |100 - sum| steps, each adding 1
    // to the next value in order below 100 (or taking 1 from the next above 0).
    static void NormaliseToHundred(float* values, int count);
    static void NormaliseToHundred(int32_t* values, int count);

    VornGame* game = nullptr;
    Panel* mainMenu = nullptr;
    Panel* optionsScreen = nullptr;
    Panel* freePlayScreen = nullptr;
    Panel* scenarioScreen = nullptr;
    Panel* currentScreen = nullptr;
    std::vector<Picture*> scenarioThumbnails;
    int32_t difficulty = 0;
    Picture* difficultyPictures[3] = {};
    int32_t level = 1;
    Picture* levelPictures[3] = {};
    int32_t dragging = 0;
    SliderButton* draggedSlider = nullptr;
    MixGroup<4> cash;
    MixGroup<4> age;
    MixGroup<2> sex;
    MixGroup<4> transport;
    float crimeShare = 0.0f;
    Picture* crimeBar = nullptr;
    SliderButton* crimeKnob = nullptr;
    // Why the last start from this screen was refused, shown on it until
    // another screen is shown or a start is tried again.
    std::u16string refusal;

private:
    static FrontEnd* Of(Button* button);
    ScenarioPreview* Preview() const;
    void PreviewChosen();
    void DropScreens();
    void UpdateKnobs();
    void DrawFreePlay();
    template <int N>
    void DrawGroup(MixGroup<N>& group, float barX, const float (&barY)[N], float stackX,
                   float stackY);
    void DrawScenarioChooser();
    // The refusal in the description's box, its bottom at boxY (800 x 600).
    void DrawRefusal(float boxY);
};

// Puts the front end into the empty slot of the game's creation table.
void InstallFrontEndFactory();
