/*
 * Builds the front end's panels, pictures and knobs in Enter, updates and draws them, and frees
 * them in Leave, LeaveForLevel or the destructor. Clicks arrive through static handlers, which
 * find their FrontEnd from the button's owner and then switch screens, change settings or start a
 * fade. currentScreen only points at one of the four panels, so it is cleared before they are
 * deleted. The free-play shares are worked out from the knob positions while drawing, and
 * StartFreePlay later reads them, so a frame must be drawn before a start. The scenario being
 * previewed lives in the main panel, and a refused start comes back through RefuseLoad as text on
 * the current screen.
 */
#include "game/ui/front_end.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/framework/button.h"
#include "app/framework/drawlog.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/setup.h"
#include "app/framework/strings.h"
#include "app/services/sound.h"
#include "engine/src/camera.h"
#include "game/application/statefader.h"
#include "game/mall/blocks.h"
#include "game/mall/scenario.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/ui/main_panel.h"

namespace {

constexpr int32_t kFrontEndState = 8;
constexpr int32_t kPlayingState = 16;
constexpr int32_t kCreditsState = 128;
constexpr int32_t kNoScenarioText = 173;
constexpr const char* kMusic = "./data/sound/options.wav";
constexpr const char* kDimPicture = "./data/images/35pcblk.png";
constexpr const char* kFolder = "./data/images/freeplay/";
constexpr const char* kKnobPicture = "./data/images/freeplay/point.png";
constexpr const char* kDefaultMapPattern = "./data/maps/default%d.txt";

// The handler in each row also serves as a key: SyncOptionToggles looks up the options buttons by
// it, so a handler should appear once per table.
const ButtonSpec kMainMenuTable[] = {
    {FrontEnd::OnOptions, 128, 0},
    {FrontEnd::OnFreePlay, 129, 0},
    {FrontEnd::OnScenarios, 130, 0},
    {FrontEnd::OnQuit, 131, 0},
};
const ButtonSpec kOptionsTable[] = {
    {FrontEnd::OnToggleRenderFloors, 32, 1}, {FrontEnd::OnToggleDetails, 33, 1},
    {FrontEnd::OnToggleShadows, 36, 1},      {FrontEnd::OnToggleMusic, 35, 1},
    {FrontEnd::OnToggleSfx, 34, 1},          {FrontEnd::OnOptionsDefaults, 132, 0},
    {FrontEnd::OnOptionsDone, 133, 0},
};
const ButtonSpec kFreePlayTable[] = {
    {FrontEnd::OnEasy, 139, 0},          {FrontEnd::OnMedium, 140, 0},
    {FrontEnd::OnHard, 141, 0},          {FrontEnd::OnFreePlayBack, 133, 0},
    {FrontEnd::OnFreePlayReset, 138, 0}, {FrontEnd::OnFreePlayLoad, 181, 0},
    {FrontEnd::OnFreePlayStart, 137, 0}, {FrontEnd::OnLevelDown, 0, 0},
    {FrontEnd::OnLevelUp, 0, 0},
};
const ButtonSpec kScenarioTable[] = {
    {FrontEnd::OnScenarioPrevious, 134, 0},
    {FrontEnd::OnScenarioNext, 135, 0},
    {FrontEnd::OnScenarioBack, 133, 0},
    {FrontEnd::OnScenarioPlay, 137, 0},
};

// Takes the pointer by reference so the member itself becomes null. DropScreens can then run
// twice, as when the destructor follows Leave, because deleting null does nothing.
template <typename T>
void DeleteAndClear(T*& owned) {
    delete owned;
    owned = nullptr;
}

// N comes from the array's type, so a row added to a table is counted without any other change.
template <int N>
int32_t Count(const ButtonSpec (&)[N]) {
    return N;
}

// One group's layout: bar pictures, knob and bar heights, track, stacked bar.
template <int N>
struct GroupLayout {
    // Index i ties a bar picture to its knob and its heights, and the same i picks the share in
    // MixGroup. Positions are in 800 x 600 units.
    const char* bars[N];
    int16_t knobY[N];
    float barY[N];
    // The ends of the knob's travel, 138 units apart in each of the group layouts. barX lies 3
    // units to the right of minX.
    int16_t minX, maxX;
    float barX;
    float stackX, stackY;
};

const GroupLayout<4> kCashLayout = {
    {"barcash1.png", "barcash2.png", "barcash3.png", "barcash4.png"},
    {100, 120, 140, 160},
    {96, 117, 137, 158},
    147,
    285,
    150,
    150,
    70};
const GroupLayout<4> kAgeLayout = {{"barage1.png", "barage2.png", "barage3.png", "barage4.png"},
                                   {139, 118, 98, 78},
                                   {139, 118, 98, 78},
                                   347,
                                   485,
                                   350,
                                   350,
                                   51};
const GroupLayout<2> kSexLayout = {
    {"barmale.png", "barfem.png"}, {241, 221}, {237, 217}, 148, 286, 151, 151, 191};
const GroupLayout<4> kTransportLayout = {
    {"bartran1.png", "bartran2.png", "bartran3.png", "bartran4.png"},
    {263, 243, 223, 203},
    {261, 240, 220, 199},
    347,
    485,
    350,
    350,
    173};
constexpr int16_t kCrimeKnobY = 250, kCrimeMinX = 547, kCrimeMaxX = 685;
constexpr float kCrimeBarX = 550, kCrimeBarY = 245;
// Full length of a stacked bar's bottom layer, in 800 x 600 units before scaling.
constexpr float kStackWidth = 136.0f;

// A bar's drawn width: its first two tiles.
void SetBarWidth(Picture* bar, float width, int tiles = 2) {
    if (!bar) return;
    int i = 0;
    for (PictureTile* tile = bar->tiles; tile && i < tiles; tile = tile->next, ++i)
        tile->width = width;
}

// Zeroes up to six tiles, while later calls widen only the first one or two, so the others stay at
// no width.
Picture* MakeBar(VornGame* game, const char* name) {
    auto* bar = new Picture(game, (std::string(kFolder) + name).c_str(), 0, 0, 1, nullptr, 1);
    SetBarWidth(bar, 0.0f, 6);
    return bar;
}

// Each knob gets the same height at both ends of its track, so it can only slide sideways. Knobs
// start at the left end and need ResetKnobs afterwards. The parent panel must already exist.
template <int N>
void MakeGroup(VornGame* game, Panel* parent, MixGroup<N>& group, const GroupLayout<N>& layout) {
    for (int i = 0; i < N; ++i) group.bars[i] = MakeBar(game, layout.bars[i]);
    for (int i = 0; i < N; ++i) {
        group.knobs[i] = new SliderButton(game, kKnobPicture, layout.minX, layout.knobY[i],
                                          layout.minX, layout.knobY[i], layout.maxX,
                                          layout.knobY[i], FrontEnd::OnSliderDrag, parent, 1);
    }
}

template <int N>
void DropGroup(MixGroup<N>& group) {
    for (int i = 0; i < N; ++i) {
        DeleteAndClear(group.bars[i]);
        DeleteAndClear(group.knobs[i]);
    }
}

// Whole-number halving: for the cash track (147 + 285) / 2 = 216, which KnobOffset reads as 69.
// Equal offsets in a group give equal shares.
template <int N>
void CentreKnobs(MixGroup<N>& group) {
    for (SliderButton* knob : group.knobs)
        if (knob) knob->x = static_cast<float>((knob->minX + knob->maxX) / 2);
}

// The crime knob stands alone rather than sharing a total with others, so a quarter of the track
// means a crimeShare of about 25.
void QuarterKnob(SliderButton* knob) {
    if (knob) knob->x = static_cast<float>(knob->minX + knob->rangeX / 4);
}

// Whole units from the left end of the track, with the fraction cut off. A missing knob counts as
// 0 and so takes no share of its group.
float KnobOffset(const SliderButton* knob) {
    return knob ? std::trunc(knob->x - static_cast<float>(knob->minX)) : 0.0f;
}

template <int N>
void HandleKnobClicks(MixGroup<N>& group) {
    for (SliderButton* knob : group.knobs)
        if (knob) knob->HandleClick();
}

} // namespace

FrontEnd::FrontEnd(VornGame* owner) : game(owner) {
    if (game) {
        g_uiScaleX = static_cast<float>(game->screenWidth) * 0.00125f;
        g_uiScaleY = static_cast<float>(game->screenHeight) * 0.0016666667f;
    }
}

FrontEnd::~FrontEnd() {
    currentScreen = nullptr;
    DropScreens();
}

// Static handlers receive only a button, so the way back is button, owning game, front end. A
// break or a wrong type in that chain gives null, and the handlers then do nothing.
FrontEnd* FrontEnd::Of(Button* button) {
    auto* owner = button ? dynamic_cast<VornGame*>(button->owner) : nullptr;
    return owner ? dynamic_cast<FrontEnd*>(owner->frontEnd) : nullptr;
}

// Points into the main panel, so the result must not be kept beyond that panel's life. Null when
// there is no main panel.
ScenarioPreview* FrontEnd::Preview() const {
    auto* main = game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    return main ? &main->scenarioPreview : nullptr;
}

bool FrontEnd::ModalOpen() const {
    auto* main = game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    if (!main) return false;
    return (main->fileBrowser && main->fileBrowser->ScreenShown()) || main->dialogBox ||
           main->inputBox;
}

void FrontEnd::CreateScreens() {
    mainMenu = new Panel(game, "./data/images/mainmenu/mainme.png", 0, 0, kMainMenuTable,
                         Count(kMainMenuTable), 0, 1);
    optionsScreen = new Panel(game, "./data/images/options/option.png", 0, 0, kOptionsTable,
                              Count(kOptionsTable), 0, 1);
    freePlayScreen = new Panel(game, "./data/images/freeplay/freepl.png", 0, 0, kFreePlayTable,
                               Count(kFreePlayTable), 0, 1);
    scenarioScreen = new Panel(game, "./data/images/scenario/scenar.png", 0, 0, kScenarioTable,
                               Count(kScenarioTable), 0, 1);
}

// Overwrites the members without freeing what they held, so DropScreens must have run since the
// last Build. The panels come first because the knobs take freePlayScreen as their parent.
void FrontEnd::Build() {
    CreateScreens();
    const char* difficulties[3] = {"1-easy_i.png", "2-med_i.png", "3-hard_i.png"};
    for (int i = 0; i < 3; ++i) {
        difficultyPictures[i] = new Picture(game, (std::string(kFolder) + difficulties[i]).c_str(),
                                            0, 0, 1, nullptr, 1);
        // File names count from 1 while the array counts from 0: level2.png goes into
        // levelPictures[1].
        const std::string levelName =
            std::string(kFolder) + "level" + std::to_string(i + 1) + ".png";
        levelPictures[i] = new Picture(game, levelName.c_str(), 550, 68, 1, nullptr, 1);
    }
    MakeGroup(game, freePlayScreen, cash, kCashLayout);
    MakeGroup(game, freePlayScreen, age, kAgeLayout);
    MakeGroup(game, freePlayScreen, sex, kSexLayout);
    MakeGroup(game, freePlayScreen, transport, kTransportLayout);
    crimeBar = MakeBar(game, "barcrime.png");
    SetBarWidth(crimeBar, 0.0f, 1);
    crimeKnob =
        new SliderButton(game, kKnobPicture, kCrimeMinX, kCrimeKnobY, kCrimeMinX, kCrimeKnobY,
                         kCrimeMaxX, kCrimeKnobY, OnSliderDrag, freePlayScreen, 1);
    ResetKnobs();
}

// Moves the knobs only. The shares and bar lengths follow when the free-play screen is next drawn.
void FrontEnd::ResetKnobs() {
    CentreKnobs(cash);
    CentreKnobs(age);
    CentreKnobs(sex);
    CentreKnobs(transport);
    QuarterKnob(crimeKnob);
}

void FrontEnd::Enter() {
    // The framework keeps one dynamic-text counter; nothing to carry over.
    Build();
    currentScreen = mainMenu;
    // Also copies the settings into the options toggles, which Build has just created anew.
    ShowMainMenu();
    if (game && game->sounds) game->sounds->StartMusic(kMusic);
}

// Hiding comes before showing, so passing the screen that is already current leaves it visible. A
// null screen leaves nothing shown.
void FrontEnd::ShowScreen(Panel* screen) {
    refusal.clear();
    if (currentScreen) currentScreen->visible = 0;
    currentScreen = screen;
    if (currentScreen) currentScreen->visible = 1;
}

void FrontEnd::ShowMainMenu() {
    SyncOptionToggles(optionsScreen);
    ShowScreen(mainMenu);
}

void FrontEnd::SyncOptionToggles(Panel* options) {
    if (!options || !game || !game->settings) return;
    const SettingsInterface& s = *game->settings;
    const struct {
        ButtonHandler handler;
        int32_t on;
    } rows[] = {{OnToggleRenderFloors, s.renderFloors},
                {OnToggleDetails, s.details},
                {OnToggleShadows, s.shadows},
                {OnToggleSfx, s.sfx},
                {OnToggleMusic, s.music}};
    // A row whose button is missing or is not a toggle is skipped, so a panel may carry only some
    // of these options.
    for (const auto& row : rows)
        if (auto* toggle = dynamic_cast<ToggleButton*>(options->FindButton(row.handler)))
            toggle->on = row.on;
}

void FrontEnd::DropScreens() {
    DeleteAndClear(mainMenu);
    DeleteAndClear(optionsScreen);
    DeleteAndClear(freePlayScreen);
    DeleteAndClear(scenarioScreen);
    for (Picture*& picture : difficultyPictures) DeleteAndClear(picture);
    // The vector holds owning pointers: each picture has to be deleted before clear, which drops
    // only the pointers.
    for (Picture* picture : scenarioThumbnails) delete picture;
    scenarioThumbnails.clear();
    for (Picture*& picture : levelPictures) DeleteAndClear(picture);
    DropGroup(cash);
    DropGroup(age);
    DropGroup(sex);
    DropGroup(transport);
    DeleteAndClear(crimeBar);
    DeleteAndClear(crimeKnob);
    // draggedSlider pointed at one of the knobs just deleted. Left set, it would make UpdateKnobs
    // drag a dead object after the next Enter.
    dragging = 0;
    draggedSlider = nullptr;
}

// currentScreen goes first because it points at a panel DropScreens deletes. The dim overlay hangs
// on the game, but OnFreePlayLoad creates it, so it is removed here with the screens.
void FrontEnd::Leave() {
    currentScreen = nullptr;
    refusal.clear();
    if (game) DeleteAndClear(game->dimOverlay);
    DropScreens();
    if (game && game->sounds && game->settings && game->settings->music) game->sounds->StopMusic();
}

// Does the same clearing as Leave but does not touch the music.
void FrontEnd::LeaveForLevel() {
    currentScreen = nullptr;
    refusal.clear();
    if (game) DeleteAndClear(game->dimOverlay);
    DropScreens();
}

// A refusal is shown where the start was made: in the file browser if the path is the one it was
// starting, otherwise as text on the current screen.
void FrontEnd::RefuseLoad(const std::u16string& path, const std::u16string& reason) {
    if (!game) return;
    // The level's music went with the level.
    if (game->sounds) game->sounds->StartMusic(kMusic);
    auto* main = dynamic_cast<MainPanel*>(game->mainPanel);
    FileBrowser* browser = main ? main->fileBrowser : nullptr;
    // The empty check matters: without it an empty path would match a browser that is not starting
    // anything.
    if (browser && !browser->startMapPath.empty() && browser->startMapPath == path) {
        // From the load screen: it opens again on the saved game.
        browser->startMapPath.clear();
        browser->ShowRefusal(path, reason);
        return;
    }
    if (currentScreen == scenarioScreen) {
        // The level took the previewed scenario and the refusal dropped it:
        // the chosen one is previewed again.
        if (ScenarioPreview* preview = Preview(); preview && !preview->scenario) {
            preview->scenario = new Scenario(game);
            PreviewChosen();
        }
    }
    // ShowScreen clears this text, so the screen has to be up before the reason is stored.
    refusal = reason;
}

// Relies on Draw having checked game, as do the other drawing helpers. With no refusal it draws
// nothing, so DrawFreePlay can call it every frame.
void FrontEnd::DrawRefusal(float boxY) {
    if (refusal.empty() || !game->mainFont) return;
    const float box[4] = {124, boxY, 555 * g_uiScaleX, 128 * g_uiScaleY};
    game->mainFont->DrawText(refusal.c_str(), 0, 0, 0, 0, 400, 1, box);
}

void FrontEnd::UpdateKnobs() {
    HandleKnobClicks(cash);
    HandleKnobClicks(age);
    HandleKnobClicks(sex);
    HandleKnobClicks(transport);
    if (crimeKnob) crimeKnob->HandleClick();
    // The drag goes on while the button reads 1 or 2, without asking whether the pointer is still
    // over the knob. Any other reading ends it and forgets the slider.
    if (dragging && draggedSlider && game && (game->leftButton == 1 || game->leftButton == 2)) {
        OnSliderDrag(draggedSlider);
    } else {
        dragging = 0;
        draggedSlider = nullptr;
    }
}

// An open browser, dialog or input box takes the input away from the screen beneath. The browser
// is then updated even if only a dialog or input box is open. Drawing happens in both cases.
void FrontEnd::Update(float) {
    auto* main = game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    if (!ModalOpen()) {
        if (currentScreen) currentScreen->Update();
        if (currentScreen && currentScreen == freePlayScreen) UpdateKnobs();
    } else if (main && main->fileBrowser) {
        main->fileBrowser->Update();
    }
    if (game && game->sounds) game->sounds->UpdateAmbience();
    Draw();
}

// Draws each bar in its own row, then all of them as one stacked bar, and stores the group's
// shares on the way. A picture is drawn twice with different widths, so its width is set just
// before each Draw.
template <int N>
void FrontEnd::DrawGroup(MixGroup<N>& group, float barX, const float (&barY)[N], float stackX,
                         float stackY) {
    Camera* camera = game->ScreenCamera();
    const float sx = g_uiScaleX, sy = g_uiScaleY;
    float w[N];
    group.total = 0.0f;
    for (int i = 0; i < N; ++i) {
        w[i] = KnobOffset(group.knobs[i]);
        SetBarWidth(group.bars[i], w[i]);
        if (group.bars[i]) group.bars[i]->Draw(camera, barX * sx, barY[i] * sy);
        group.total += w[i];
    }
    // With every knob at the left end the total is 0, and an equal split, 25 each for four, avoids
    // dividing by it. Otherwise offsets 60, 20, 20 and 0 give shares of 60, 20, 20 and 0 percent.
    for (int i = 0; i < N; ++i)
        group.shares[i] = group.total == 0.0f ? 100.0f / N : w[i] / group.total * 100.0f;
    int32_t s[N];
    group.total = 0.0f;
    for (int i = 0; i < N; ++i) {
        // Scales 100 percent to 138 units and cuts off the fraction: shares 60, 20, 20, 0 become
        // lengths 82, 27, 27, 0. From here total holds the sum of these lengths, 136, instead of
        // the offsets.
        s[i] = static_cast<int32_t>(static_cast<double>(group.shares[i]) * 1.38);
        group.total += static_cast<float>(s[i]);
    }
    // Bar 0 is laid down at full length first, and the others cover its left part. What stays
    // visible on the right is its share.
    SetBarWidth(group.bars[0], kStackWidth * sx);
    if (group.bars[0]) group.bars[0]->Draw(camera, stackX * sx, stackY * sy);
    float left = stackX;
    // Runs from the last bar to bar 1, left to right. With lengths 82, 27, 27, 0 and stackX 150,
    // bar 3 has no width, bar 2 starts at 150 and bar 1 at 177, leaving bar 0 visible from 204.
    for (int i = N - 1; i >= 1; --i) {
        SetBarWidth(group.bars[i], static_cast<float>(s[i]) * sx);
        if (group.bars[i]) group.bars[i]->Draw(camera, left * sx, stackY * sy);
        left += static_cast<float>(s[i]);
    }
    for (SliderButton* knob : group.knobs)
        if (knob) knob->Update(camera, 0, 0);
}

void FrontEnd::DrawFreePlay() {
    Camera* camera = game->ScreenCamera();
    const float sx = g_uiScaleX, sy = g_uiScaleY;
    const float difficultyX[3] = {525, 581, 637};
    if (difficulty >= 0 && difficulty < 3 && difficultyPictures[difficulty])
        difficultyPictures[difficulty]->Draw(camera, difficultyX[difficulty] * sx, 173 * sy);
    // The range check is needed because OnScenarioPlay stores a world level index in the same
    // field, and that need not lie between 1 and 3.
    if (level >= 1 && level <= 3 && levelPictures[level - 1])
        levelPictures[level - 1]->Draw(camera, 0, 0);
    DrawGroup(cash, kCashLayout.barX, kCashLayout.barY, kCashLayout.stackX, kCashLayout.stackY);
    DrawGroup(age, kAgeLayout.barX, kAgeLayout.barY, kAgeLayout.stackX, kAgeLayout.stackY);
    DrawGroup(sex, kSexLayout.barX, kSexLayout.barY, kSexLayout.stackX, kSexLayout.stackY);
    DrawGroup(transport, kTransportLayout.barX, kTransportLayout.barY, kTransportLayout.stackX,
              kTransportLayout.stackY);
    // Under the title, clear of the bars and the buttons.
    DrawRefusal(320);
    if (crimeKnob) {
        const float w = KnobOffset(crimeKnob);
        SetBarWidth(crimeBar, w, 1);
        if (crimeBar) crimeBar->Draw(camera, kCrimeBarX * sx, kCrimeBarY * sy);
        // A percentage of the knob's own track, not of a group: offset 69 on a range of 138 gives
        // 50. A range of 0 gives 0 instead of a division by zero.
        crimeShare =
            crimeKnob->rangeX > 0 ? w * 100.0f / static_cast<float>(crimeKnob->rangeX) : 0.0f;
        crimeKnob->Update(camera, 0, 0);
    }
}

void FrontEnd::DrawScenarioChooser() {
    const ScenarioPreview* preview = Preview();
    const float box[4] = {124, 80, 555 * g_uiScaleX, 128 * g_uiScaleY};
    Scenario* scenario = preview ? preview->scenario : nullptr;
    if (!scenario) {
        if (!refusal.empty()) DrawRefusal(80);
        else if (game->mainFont)
            game->mainFont->DrawText(game->Text(kNoScenarioText), 0, 0, 0, 0, 400, 1, box);
        return;
    }
    // Scenario numbers start at 1 and thumbnails at 0. The number is checked against both the
    // game's count and the vector's size, since the two are kept separately, and a missing picture
    // is skipped.
    const int32_t number = scenario->number;
    if (number >= 1 && number <= game->scenarioCount &&
        number <= static_cast<int32_t>(scenarioThumbnails.size()) &&
        scenarioThumbnails[static_cast<size_t>(number - 1)]) {
        scenarioThumbnails[static_cast<size_t>(number - 1)]->Draw(
            game->ScreenCamera(), 294 * g_uiScaleX, 270 * g_uiScaleY);
    }
    // A refused start says why in place of the description.
    if (!refusal.empty()) DrawRefusal(80);
    else if (scenario->description && game->mainFont)
        game->mainFont->DrawText(scenario->description, 0, 0, 0, 0, 400, 1, box);
}

// Layers go from back to front: screen, dim overlay, browser, tips. The early returns come before
// CameraBeginUpdate, so each begun update reaches the matching end at the bottom.
void FrontEnd::Draw() {
    if (!game) return;
    Camera* camera = game->ScreenCamera();
    if (!camera) return;
    const RGBA clear{0x68, 0x68, 0xBC, 0xFF};
    CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    CameraBeginUpdate(camera);
    BeginDrawLayer("frontend", currentScreen);
    if (currentScreen) currentScreen->Draw();
    if (currentScreen && currentScreen == scenarioScreen) DrawScenarioChooser();
    if (currentScreen && currentScreen == freePlayScreen) DrawFreePlay();
    auto* main = dynamic_cast<MainPanel*>(game->mainPanel);
    const bool screenOpen = main && main->fileBrowser && main->fileBrowser->ScreenShown();
    const bool fadingOut = game->fader && game->fader->phase == StateFader::kFadingOut;
    BeginDrawLayer("dim", game->dimOverlay);
    // The overlay outlives the load screen once created, so its existence alone is not enough to
    // draw it. A screen, a dialog or a fade-out must also be under way.
    if (game->dimOverlay && (screenOpen || (main && main->dialogBox) || fadingOut))
        game->dimOverlay->Draw(camera, 0, 0);
    BeginDrawLayer("browser", main ? main->fileBrowser : nullptr);
    if (main && main->fileBrowser &&
        (screenOpen || game->dimOverlay || main->dialogBox || main->inputBox))
        main->fileBrowser->Draw();
    BeginDrawLayer("tips", static_cast<const void*>(nullptr));
    if (currentScreen) currentScreen->DrawTips();
    // Just one of the two ends the frame: the frameEnd service if the game has one, otherwise the
    // camera directly.
    if (game->frameEnd) game->frameEnd->FinishFrame();
    else CameraEndUpdate(camera);
}

// Main menu.

void FrontEnd::OnOptions(Button* button) {
    if (FrontEnd* f = Of(button)) f->ShowScreen(f->optionsScreen);
}

void FrontEnd::OnFreePlay(Button* button) {
    if (FrontEnd* f = Of(button)) f->ShowScreen(f->freePlayScreen);
}

void FrontEnd::PreviewChosen() {
    ScenarioPreview* preview = Preview();
    if (!preview || !preview->scenario) return;
    // The buffer is lent to SelectScenarioFile and has to live until PreviewScenario returns,
    // since the file pointer may lead into it.
    char16_t path[256];
    if (const char16_t* file = SelectScenarioFile(*preview, path))
        PreviewScenario(game, *preview, file, nullptr, false);
}

void FrontEnd::OnScenarios(Button* button) {
    FrontEnd* f = Of(button);
    ScenarioPreview* preview = f ? f->Preview() : nullptr;
    if (!preview) return;
    // The list refresh and the file selection both work on a scenario object, so one is created if
    // the preview has none. An existing one is kept, and with it the chosen number.
    if (!preview->scenario) preview->scenario = new Scenario(f->game);
    RefreshScenarioList(f->game, preview->scenario, f->scenarioThumbnails);
    char16_t path[256];
    const char16_t* file = SelectScenarioFile(*preview, path);
    if (file && file[0] != u'0') {
        PreviewScenario(f->game, *preview, file, nullptr, false);
        f->ShowScreen(f->scenarioScreen);
    } else {
        preview->Drop();
    }
}

void FrontEnd::OnQuit(Button* button) {
    FrontEnd* f = Of(button);
    if (f && f->game->fader) f->game->fader->Start(kFrontEndState, kCreditsState);
}

// Options.

namespace {

// Goes through the button's owner rather than the front end, so the option handlers that use only
// this work without a FrontEnd.
SettingsInterface* SettingsOf(Button* button) {
    return button && button->owner ? button->owner->settings : nullptr;
}

} // namespace

// The toggle handlers pass -1 instead of a state and leave the new value to the setter.
// OnOptionsDefaults passes 1.
void FrontEnd::OnToggleRenderFloors(Button* button) {
    if (SettingsInterface* s = SettingsOf(button)) s->SetRenderFloors(-1);
}

void FrontEnd::OnToggleDetails(Button* button) {
    if (SettingsInterface* s = SettingsOf(button)) s->SetDetails(-1);
}

void FrontEnd::OnToggleShadows(Button* button) {
    if (SettingsInterface* s = SettingsOf(button)) s->SetShadows(-1);
}

void FrontEnd::OnToggleMusic(Button* button) {
    if (SettingsInterface* s = SettingsOf(button)) s->SetMusic(-1);
}

void FrontEnd::OnToggleSfx(Button* button) {
    GameBase* owner = button ? button->owner : nullptr;
    // The click sample is requested before SetSfx, while the old setting is still in force.
    if (owner && owner->playSample) owner->playSample(owner->clickSample, 1);
    if (SettingsInterface* s = SettingsOf(button)) s->SetSfx(-1);
}

void FrontEnd::OnOptionsDefaults(Button* button) {
    FrontEnd* f = Of(button);
    SettingsInterface* s = SettingsOf(button);
    if (!f || !s) return;
    s->SetRenderFloors(1);
    s->SetDetails(1);
    s->SetShadows(1);
    s->SetMusic(1);
    s->SetSfx(1);
    // The setters are called on the settings, not on the buttons, so the toggles have to be
    // brought into line afterwards.
    f->SyncOptionToggles(f->optionsScreen);
}

// Stores each setting as "1" for any non-zero value and "0" otherwise. Without settings nothing is
// written, but the main menu still comes back.
void FrontEnd::OnOptionsDone(Button* button) {
    FrontEnd* f = Of(button);
    SettingsInterface* s = SettingsOf(button);
    if (!f) return;
    if (s) {
        const struct {
            const char* key;
            int32_t on;
        } keys[] = {{"RenderFloors", s->renderFloors},
                    {"Details", s->details},
                    {"Shadows", s->shadows},
                    {"SFX", s->sfx},
                    {"Music", s->music}};
        for (const auto& k : keys) WriteSetupString("Settings", k.key, k.on ? "1" : "0");
    }
    f->ShowMainMenu();
}

// Scenario chooser.

void FrontEnd::OnScenarioPrevious(Button* button) {
    FrontEnd* f = Of(button);
    ScenarioPreview* preview = f ? f->Preview() : nullptr;
    if (!preview || !preview->scenario) return;
    // Stops at 1 rather than wrapping round, unlike the free-play level. The preview is refreshed
    // even when the number stays the same.
    if (preview->scenario->number > 1) --preview->scenario->number;
    f->PreviewChosen();
}

void FrontEnd::OnScenarioNext(Button* button) {
    FrontEnd* f = Of(button);
    ScenarioPreview* preview = f ? f->Preview() : nullptr;
    if (!preview || !preview->scenario) return;
    if (preview->scenario->number < f->game->scenarioCount) ++preview->scenario->number;
    f->PreviewChosen();
}

void FrontEnd::OnScenarioBack(Button* button) {
    FrontEnd* f = Of(button);
    if (!f) return;
    if (ScenarioPreview* preview = f->Preview()) preview->Drop();
    f->ShowMainMenu();
}

// The preview is not dropped here, because the level takes over its scenario. RefuseLoad creates a
// new one if the start is refused.
void FrontEnd::OnScenarioPlay(Button* button) {
    FrontEnd* f = Of(button);
    ScenarioPreview* preview = f ? f->Preview() : nullptr;
    if (!preview || !preview->scenario) return;
    Scenario* scenario = preview->scenario;
    f->refusal.clear();
    char number[16];
    std::snprintf(number, sizeof number, "%d", scenario->number);
    WriteSetupString("Game Data", "Scenario", number);
    f->level = FindWorldLevelIndexOfFile(f->game, scenario->filePath.c_str());
    // level counts from 1 and currentLevel from 0.
    f->game->currentLevel = static_cast<int8_t>(f->level - 1);
    if (f->game->fader) f->game->fader->Start(kFrontEndState, kPlayingState);
}

// Free play.

void FrontEnd::OnEasy(Button* button) {
    if (FrontEnd* f = Of(button)) f->difficulty = 0;
}

void FrontEnd::OnMedium(Button* button) {
    if (FrontEnd* f = Of(button)) f->difficulty = 1;
}

void FrontEnd::OnHard(Button* button) {
    if (FrontEnd* f = Of(button)) f->difficulty = 2;
}

void FrontEnd::OnFreePlayBack(Button* button) {
    FrontEnd* f = Of(button);
    if (!f) return;
    f->game->scenario = nullptr;
    DeleteAndClear(f->game->scenarioRules);
    f->ShowMainMenu();
}

// The chosen level is left as it is; only the difficulty and the knobs go back.
void FrontEnd::OnFreePlayReset(Button* button) {
    FrontEnd* f = Of(button);
    if (!f) return;
    f->difficulty = 0;
    f->ResetKnobs();
}

void FrontEnd::OnFreePlayLoad(Button* button) {
    FrontEnd* f = Of(button);
    if (!f) return;
    VornGame* game = f->game;
    // Created once and reused on later visits to the load screen, until Leave or LeaveForLevel
    // deletes it.
    if (!game->dimOverlay) game->dimOverlay = new Picture(game, kDimPicture, 0, 0, 1, nullptr, 1);
    auto* main = dynamic_cast<MainPanel*>(game->mainPanel);
    if (main && main->fileBrowser) main->fileBrowser->OpenLoadScreen();
}

void FrontEnd::OnFreePlayStart(Button* button) {
    if (FrontEnd* f = Of(button)) f->StartFreePlay();
}

void FrontEnd::OnLevelDown(Button* button) {
    FrontEnd* f = Of(button);
    // Wraps round: from level 1 the decrement gives 0, which becomes 3. OnLevelUp does the
    // reverse, from 4 to 1.
    if (f && --f->level < 1) f->level = 3;
}

void FrontEnd::OnLevelUp(Button* button) {
    FrontEnd* f = Of(button);
    if (f && ++f->level > 3) f->level = 1;
}

// Runs both as the knob's click handler and from UpdateKnobs while the button stays down. Setting
// draggedSlider and dragging together is what lets the next update carry the drag on.
void FrontEnd::OnSliderDrag(Button* knob) {
    auto* slider = dynamic_cast<SliderButton*>(knob);
    FrontEnd* f = Of(knob);
    if (!slider || !f) return;
    f->draggedSlider = slider;
    slider->Drag();
    f->dragging = 1;
}

// Counts whole parts only, so 33.3, 33.3, 33.3 and 0 sum to 99 and the first becomes 34.3. There
// is one pass with at most one step per value, so the input must already be near 100. Shares that
// add up to 100 are, as cutting off fractions loses less than 1 each.
void FrontEnd::NormaliseToHundred(float* values, int count) {
    int32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<int32_t>(values[i]);
    const int32_t d = 100 - sum;
    // Each step goes to the next value in order that can take it.
    int32_t steps = std::abs(d);
    for (int i = 0; i < count && steps > 0; ++i) {
        const auto whole = static_cast<int32_t>(values[i]);
        if (d > 0 && whole < 100) {
            values[i] += 1.0f;
            --steps;
        } else if (d < 0 && whole > 0) {
            values[i] -= 1.0f;
            --steps;
        }
    }
}

// Works through a float array of eight, so count must not exceed 8. Small whole numbers survive
// the trip through float exactly.
void FrontEnd::NormaliseToHundred(int32_t* values, int count) {
    float asFloat[8] = {};
    for (int i = 0; i < count && i < 8; ++i) asFloat[i] = static_cast<float>(values[i]);
    NormaliseToHundred(asFloat, count);
    for (int i = 0; i < count && i < 8; ++i) values[i] = static_cast<int32_t>(asFloat[i]);
}

void FrontEnd::StartFreePlay() {
    refusal.clear();
    // Must come before the casts to bytes below, which cut off fractions and would otherwise leave
    // sums under 100.
    NormaliseToHundred(cash.shares, 4);
    NormaliseToHundred(transport.shares, 4);
    const double m = static_cast<double>(sex.shares[0]) * 0.01;
    const double fem = 1.0 - m;
    int32_t people[8];
    // Splits each age share by the two sex shares into neighbouring slots. With all knobs centred
    // each slot is 0.5 * 25 = 12.5, cut to 12. The eight sum to 96, so normalising raises the
    // first four to 13.
    for (int a = 0; a < 4; ++a) {
        people[2 * a] = static_cast<int32_t>(m * static_cast<double>(age.shares[a]));
        people[2 * a + 1] = static_cast<int32_t>(fem * static_cast<double>(age.shares[a]));
    }
    NormaliseToHundred(people, 8);
    // Layout handed to the game: 0 to 7 age and sex pairs, 8 to 11 cash, 12 to 15 transport, 16
    // crime. Cash goes in reverse, so share 3 lands in slot 8. The values are percentages and fit
    // a byte.
    uint8_t values[17];
    for (int i = 0; i < 8; ++i) values[i] = static_cast<uint8_t>(people[i]);
    for (int i = 0; i < 4; ++i) values[8 + i] = static_cast<uint8_t>(cash.shares[3 - i]);
    for (int i = 0; i < 4; ++i) values[12 + i] = static_cast<uint8_t>(transport.shares[i]);
    values[16] = static_cast<uint8_t>(crimeShare);
    game->SetLevelParameters(values);

    static constexpr int32_t kCash[3] = {150000, 100000, 50000};
    static constexpr int16_t kReputation[3] = {100, 0, -100};
    // An out-of-range difficulty falls back to 0, which gives 150000 cash and a reputation of 100.
    const int d = difficulty >= 0 && difficulty < 3 ? difficulty : 0;
    game->startingCash = kCash[d];
    // Without a map file nothing else turns the starting cash into capital.
    game->blocks.finance.startCapital = kCash[d];
    game->blocks.level.reputationBase = game->blocks.level.initialReputationBase = kReputation[d];
    game->freePlaySetup = 1;

    // A free game is never the previewed scenario's.
    if (ScenarioPreview* preview = Preview()) preview->Drop();
    // The earlier map name is released first. It is set again only if the level's own file exists,
    // for example default2.txt for level 2.
    FreeWideString(&game->mapToLoad);
    char path[64];
    std::snprintf(path, sizeof path, kDefaultMapPattern, level);
    if (DataFileExists(path)) {
        char16_t wide[64];
        Utf8ToUtf16(path, std::strlen(path), wide, 64);
        // wide is a local buffer, so the game needs a copy that outlives this call.
        game->mapToLoad = WideDuplicate(wide);
    }
    game->currentLevel = static_cast<int8_t>(level - 1);
    if (game->fader) game->fader->Start(kFrontEndState, kPlayingState);
}

// A factory already in the slot is kept, so calling this again changes nothing. The lambda returns
// a new object, which the caller then has to delete.
void InstallFrontEndFactory() {
    UiServiceFactories& f = GetUiServiceFactories();
    if (!f.frontEnd)
        f.frontEnd = [](VornGame* game) -> FrontEndService* { return new FrontEnd(game); };
}
