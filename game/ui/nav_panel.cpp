/*
 * Runs the navigation bar: it changes storeys, turns the camera or a held piece, sets the game's
 * speed and shows the cash and the storey. Each row names its own handler, which Update calls
 * directly, so clicks here bypass MenuPanel's OnButton. Handlers find the game through the
 * button's parent, and some fall back on the main panel that is answering a box. Adding a storey
 * and leaving for the front end use this to run twice: the first call opens a question and passes
 * the handler itself along, and the second does the work once confirmed.
 */
#include "game/ui/nav_panel.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/framework/font.h"
#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/setup.h"
#include "app/framework/storey.h"
#include "app/framework/strings.h"
#include "app/framework/viewcamera.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/tool/anim/anim.h"
#include "game/application/statefader.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/main_panel.h"

namespace {

constexpr const char* kNavPicture = "./data/images/panels/main/nav/nav.png";
constexpr int32_t kStateBuilding = 32;
constexpr int32_t kStateFrontEnd = 8;
constexpr int32_t kFloorTool = 1;
constexpr int32_t kUnitPiece = 4;
constexpr int32_t kObjectPiece = 8;
constexpr int32_t kTopStoreyIndex = 9;
constexpr int32_t kStoreyUpTexts[2] = {48, 49};
constexpr int32_t kExitTexts[2] = {16, 38};
constexpr float kCashX = 125;
constexpr float kCashY = 68;
constexpr int16_t kStoreyPictureX = 5;
constexpr int16_t kStoreyPictureY = 72;

// Colours 1 to 10 of the bar, with their tooltips.
std::vector<ButtonSpec> NavButtons() {
    // The order is binding: moving a row would give its handler and tooltip to a different button
    // of the picture.
    return {{NavPanel::OnStoreyUp, 29, 0},   {NavPanel::OnStoreyDown, 30, 0},
            {EnterBuildMode, 26, 0},         {NavPanel::OnRotateRight, 28, 0},
            {NavPanel::OnRotateLeft, 27, 0}, {NavPanel::OnMessages, 31, 0},
            {NavPanel::OnPause, 93, 0},      {NavPanel::OnSpeed1, 94, 0},
            {NavPanel::OnSpeed2, 95, 0},     {NavPanel::OnSpeed3, 96, 0}};
}

VornGame* GameOf(Button* button) {
    return button && button->parent ? static_cast<VornGame*>(button->parent->owner) : nullptr;
}

// The main panel a handler works on: the clicked button's game's, else the
// one answering a box (or running a handler for a key) right now.
MainPanel* PanelFor(Button* button) {
    // A button whose game has no main panel yields null. The answering panel is asked only when no
    // game can be reached through the button.
    if (VornGame* game = GameOf(button))
        return game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    return MainPanel::Answering();
}

NavPanel* NavOf(Button* button) {
    return button && button->parent ? dynamic_cast<NavPanel*>(button->parent) : nullptr;
}

// The button must not be null. A true result also means that it has a name, which Update relies on
// when it searches the name again for the direction.
bool IsRotateButton(const Button* button) {
    return button->name && (std::strstr(button->name, "L_s") || std::strstr(button->name, "R_s"));
}

Frame* CameraFrame(VornGame* game) {
    ViewCamera* view = game ? game->camera : nullptr;
    return view && view->camera ? CameraGetFrame(view->camera) : nullptr;
}

// The game camera's frame up (or down) by one storey.
void RaiseCamera(VornGame* game, float dy) {
    Frame* frame = CameraFrame(game);
    if (!frame) return;
    // Along the world's y: the frame's translation only.
    const Vector3 lift{0.0f, dy, 0.0f};
    FrameTranslate(frame, &lift, COMBINE_POSTCONCAT);
}

void SetSpeed(Button* button, float scale) {
    NavPanel* nav = NavOf(button);
    VornGame* game = GameOf(button);
    if (!nav || !game) return;
    // This also ends a pause: OnPause sets both the time scale and animationPaused, so both have
    // to be set again here.
    nav->litSpeedButton = button;
    game->timeScale = scale;
    game->animationPaused = 0;
}

void RotatePiece(Button* button, int32_t clockwise) {
    VornGame* game = GameOf(button);
    BuildToolService* tools = game ? game->buildTools : nullptr;
    if (!tools) return;
    const int32_t kind = tools->PieceKind();
    // Other kinds, 0 among them, are left alone. Update counts on this, because it runs the rotate
    // handlers in every frame of a camera turn, when no piece is in hand.
    if (kind != kUnitPiece && kind != kObjectPiece) return;
    if (MallObject* piece = tools->PieceObject()) piece->Rotate90(clockwise);
}

// The storey of the map with the number, null when there is none.
MallFloor* StoreyNumbered(MallMap* map, int32_t number) {
    // A step down from storey 0 asks for -1, which is answered here without searching the map.
    return number >= 0 ? map->FindFloor(number) : nullptr;
}

// What both storey buttons do first: the selection and the menus closed (the
// tool kept). The storey in view, null without a map.
MallFloor* StartStoreyStep(MainPanel* main) {
    main->ClearSelection(0);
    main->CloseMenus(0);
    return main->game && main->game->map ? main->game->map->viewFloor : nullptr;
}

} // namespace

NavPanel::NavPanel(VornGame* owner_) : MenuPanel(owner_, kNavPicture, 0, 0, NavButtons(), 1) {
    visible = 1;
    SetLitSpeed("1x");
}

NavPanel::~NavPanel() {
    delete storeyPicture;
    storeyPicture = nullptr;
}

void NavPanel::SetLitSpeed(const char* part) {
    // The first child whose name contains the part wins. Without a match the lit button stays as
    // it was.
    for (PanelChild* node = children; node; node = node->next) {
        if (node->button && node->button->name && std::strstr(node->button->name, part)) {
            litSpeedButton = node->button;
            return;
        }
    }
}

void NavPanel::SetStoreyPicture(int32_t storey) {
    delete storeyPicture;
    storeyPicture = nullptr;
    // File names count from 1, so index 1 loads lev2.png and index 9 loads lev10.png. The old
    // picture is already gone at this point, so index 0 or one out of range leaves the bar without
    // a storey picture.
    if (storey <= 0 || storey > kTopStoreyIndex) return;
    char file[64];
    std::snprintf(file, sizeof file, "./data/images/panels/main/nav/lev%d.png",
                  static_cast<int>(storey + 1));
    storeyPicture = new Picture(game, file, kStoreyPictureX, kStoreyPictureY, 1, nullptr, 0);
}

void NavPanel::Update() {
    if (!background) return;
    // The flag is lowered before the early exits, so that a hidden bar, or one behind another
    // modal panel, does not keep a stale hover.
    background->hovered = 0;
    if (!visible || !game) return;
    if (game->modalPanel && game->modalPanel != static_cast<void*>(static_cast<Panel*>(this)))
        return;
    const int32_t left = game->leftButton;
    const bool held = left == 1 || left == 2;
    const bool piece = game->buildTools && game->buildTools->PieceKind() != 0;
    for (PanelChild* node = children; node; node = node->next) {
        PushButton* button = node->button;
        if (!button || !button->hovered) continue;
        // The rotate buttons play two parts. With a piece in hand they act on a click like the
        // others; with none they turn the camera for as long as the mouse button is held.
        if (!IsRotateButton(button) || piece) {
            if (left == 3) {
                button->state = 3;
                if (button->handler) button->handler(button);
            } else {
                button->state = 1;
            }
        } else if (held) {
            button->state = 3;
            if (button->handler) button->handler(button);
            // The direction is kept in the panel, so the turn goes on when the mouse slides off
            // the button. It is cleared once the mouse button is no longer held.
            cameraTurn = std::strstr(button->name, "L_s") ? 1 : -1;
        } else {
            button->state = 1;
        }
        background->hovered = 1;
        hoveredChild = button;
    }
    if (clickable && !background->hovered) {
        // The background rests at 0, 0 and the panel holds the real place, so the picture is moved
        // there for the hit test and put back afterwards.
        background->x = x;
        background->y = y;
        const float mouse[2] = {game->mouseX, game->mouseY};
        if (background->HitTest(mouse)) background->hovered = 1;
        background->x = background->y = 0;
    }
    if (held) {
        if (cameraTurn && game->camera) {
            const float turn = cameraTurn;
            game->camera->SetAngles(0, turn, 0, 0);
            Frame* frame = CameraFrame(game);
            if (frame) {
                // The position is copied out as the pivot before the yaw changes the frame, so the
                // camera turns on the spot.
                const Vector3 at = FrameGetMatrix(frame)->position;
                game->camera->YawAbout(&at, turn);
            }
        }
    } else {
        cameraTurn = 0;
    }
}

void NavPanel::Draw() {
    Panel::Draw(1);
    if (!visible || !game) return;
    Camera* camera = game->ScreenCamera();
    if (storeyPicture) storeyPicture->Draw(camera, 0, 0);
    if (game->mainFont) {
        char16_t text[32];
        FormatWideNumber(text, 32, game->blocks.finance.cash, u"$");
        game->mainFont->DrawText(text, x + kCashX, y + kCashY, 0, 1, 400, 0, nullptr);
    }
    // The qualified call draws the button as a plain picture, skipping any Draw of the button
    // class. It comes last so that the lit speed lies over the finished bar.
    if (litSpeedButton) litSpeedButton->Picture::Draw(camera, x, y);
}

void NavPanel::OnStoreyUp(Button* button) {
    MainPanel* main = PanelFor(button);
    VornGame* game = main ? main->game : nullptr;
    if (!game) return;
    MallMap* map = game->map;
    MallFloor* view = StartStoreyStep(main);
    // With storey 3 in view and a storey 4 on the map, the step below only changes the view and
    // lifts the camera. The question about building comes when storey 3 is the top one, and at
    // index 9 nothing more happens.
    if (!view || view->storeyNumber >= kTopStoreyIndex) return;
    if (MallFloor* above = StoreyNumbered(map, view->storeyNumber + 1)) {
        map->SetViewFloor(above, 0, 0);
        RaiseCamera(game, kStoreyHeight);
        return;
    }
    // On the first call no box is up, so the question is opened and nothing is built yet. This
    // handler goes along with it and runs again for the answer.
    if (!main->dialogBox) {
        main->ClearSelection(1);
        main->CloseMenus(1);
        main->OpenDialog(OnStoreyUp, game->Text(kStoreyUpTexts[0]), game->Text(kStoreyUpTexts[1]));
        return;
    }
    // The box that is up may belong to another question, so a storey is added only when the
    // confirmation is for this handler.
    if (!main->ConfirmedBy(OnStoreyUp)) return;
    AddStoreyOnTop(game);
    RaiseCamera(game, kStoreyHeight);
}

void NavPanel::OnStoreyDown(Button* button) {
    // A call without a button passes this test, because the cast of a null pointer gives null.
    if (auto* push = dynamic_cast<PushButton*>(button); push && !push->enabled) return;
    MainPanel* main = PanelFor(button);
    VornGame* game = main ? main->game : nullptr;
    if (!game) return;
    MallMap* map = game->map;
    MallFloor* view = StartStoreyStep(main);
    MallFloor* below = view ? StoreyNumbered(map, view->storeyNumber - 1) : nullptr;
    if (!below) return;
    RaiseCamera(game, -kStoreyHeight);
    map->SetViewFloor(below, 0, 0);
}

void NavPanel::OnRotateRight(Button* button) { RotatePiece(button, 1); }

void NavPanel::OnRotateLeft(Button* button) { RotatePiece(button, 0); }

void NavPanel::OnMessages(Button* button) {
    MainPanel* main = PanelFor(button);
    if (main && main->messageTicker) main->messageTicker->OpenWindow();
}

void NavPanel::OnPause(Button* button) {
    NavPanel* nav = NavOf(button);
    VornGame* game = GameOf(button);
    if (!nav || !game) return;
    nav->litSpeedButton = button;
    // The people stop in the pose of one more step (celebrities excepted).
    if (WorldSceneService* scene = game->worldScene) {
        // A list may be missing, and an object without a model, hierarchy or player is passed
        // over, so only animated people take the extra step.
        for (auto list : {WorldSceneService::kShoppers, WorldSceneService::kMaintenance,
                          WorldSceneService::kSecurity, WorldSceneService::kPersonnel,
                          WorldSceneService::kCriminals}) {
            ObjectList* people = scene->People(list);
            for (ListedObject* o = people ? people->head : nullptr; o; o = o->next) {
                auto* model = dynamic_cast<ModelObject*>(o);
                HAnimHierarchy* hierarchy = model ? model->hierarchy : nullptr;
                if (!hierarchy || !hierarchy->player) continue;
                AnimPlayerAddTime(hierarchy->player, game->frameTime);
                HAnimHierarchyUpdateMatrices(hierarchy);
            }
        }
    }
    game->timeScale = 0.0f;
    game->animationPaused = 1;
}

void NavPanel::OnSpeed1(Button* button) { SetSpeed(button, 1.0f); }
void NavPanel::OnSpeed2(Button* button) { SetSpeed(button, 2.0f); }
void NavPanel::OnSpeed3(Button* button) { SetSpeed(button, 3.0f); }

void EnterBuildMode(Button* button) {
    MainPanel* main = PanelFor(button);
    VornGame* game = main ? main->game : nullptr;
    if (!game) return;
    main->ClearSelection(1);
    // The button again leaves the demolish mode (the menus' close does it).
    const bool leave = button && game->state == kStateBuilding;
    // The state is read before this call because closing the menus ends the build state. Read
    // afterwards, a second press would enter the mode again instead of leaving it. A call without
    // a button does not count as leaving.
    main->CloseMenus(1);
    if (leave) return;
    game->state = kStateBuilding;
    if (BuildToolService* tools = game->buildTools; tools && tools->ToolMode() != kFloorTool)
        tools->SetToolMode(kFloorTool);
}

void ExitToFrontEnd(Button* button) {
    MainPanel* main = PanelFor(button);
    VornGame* game = main ? main->game : nullptr;
    if (!game) return;
    main->ClearSelection(1);
    if (main->settingsMenu) main->settingsMenu->Hide();
    if (!main->dialogBox) {
        main->OpenDialog(ExitToFrontEnd, game->Text(kExitTexts[0]), game->Text(kExitTexts[1]));
        return;
    }
    // As with a new storey, nothing is saved or left until the box confirms this very handler.
    if (!main->ConfirmedBy(ExitToFrontEnd)) return;
    main->CloseMenus(1);
    if (SettingsInterface* s = game->settings) {
        const struct {
            const char* key;
            int32_t value;
        } keys[] = {{"RenderFloors", s->renderFloors},
                    {"Details", s->details},
                    {"Shadows", s->shadows},
                    {"SFX", s->sfx},
                    {"Music", s->music}};
        // Values are flattened to on or off, so a details setting of 2 is stored as "1".
        for (const auto& k : keys) WriteSetupString("Settings", k.key, k.value ? "1" : "0");
    }
    if (game->fader) game->fader->Start(game->state, kStateFrontEnd);
    if (main->fileBrowser) main->fileBrowser->answered = 1;
}

void AddStoreyOnTop(VornGame* game) {
    if (!game || !game->map) return;
    // Ten storeys at most: none above index 9.
    const auto* top = static_cast<const MallFloor*>(game->map->storeys.head);
    // The head of the list is taken as the top storey. An empty list gives null, and the first
    // storey is then added without the height test.
    if (top && top->storeyNumber >= 9) return;
    game->map->AddStorey(0);
    // The walls of the storeys from the one in view up are rebuilt.
    game->map->EndFloorEdit(0, 0);
}
