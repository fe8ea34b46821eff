/*
 * Runs the game as an application: it starts the engine, builds the game, drives one frame at a
 * time and turns input into game state and camera moves. Input handlers store keys, buttons and
 * mouse moves in the game; Update then runs the frame of the current state, wipes those one-frame
 * values and shows the image. State changes that fade go through the fader, which FinishFrame
 * steps at the end of a drawn frame. The member game and the global g_game are set and cleared
 * together, since the camera functions only know the global.
 */
#include "game/application/gameapp.h"

#include <new>

#include "app/framework/cursor.h"
#include "app/framework/picture.h"
#include "app/framework/setup.h"
#include "app/framework/viewcamera.h"
#include "app/shell/controllers.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/camera.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "game/application/cameracontrol.h"
#include "game/application/statefader.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"
#include "game/people/worldscene.h"
#include "game/ui/main_panel.h"
#include "game/ui/services.h"

VornGameApp* g_app = nullptr;
VornGame* g_game = nullptr;
TexDictionary* g_gameTextures = nullptr;
// These three flags are handed by reference to SplashFrame, which sets each to 1 so that a splash
// screen starts its fade only once.
int32_t g_logoFadeStarted = 0;
int32_t g_ratingFadeStarted = 0;
int32_t g_loadingFadeStarted = 0;

namespace {

// The game's update steers the camera through the free functions.
class AppCameraControl : public CameraControlService {
public:
    int32_t ClampPosition(Vector3* position) override { return ClampCameraPosition(position); }
    void Raise(Vector3* move) override { RaiseCamera(move); }
    void Lower(Vector3* move) override { LowerCamera(move); }
    void TiltUp(float degrees) override { TiltCameraUp(degrees); }
    void TiltDown(float degrees) override { TiltCameraDown(degrees); }
    void RestoreView() override { RestoreCameraView(); }
};
// Holds no state of its own; AttachGame gives its address to the game, so it must outlive every
// game.
AppCameraControl g_cameraControlAdapter;

constexpr const char* kTitle = "Plazmor II";
constexpr float kTan30 = 0.57735f;

// Key codes.
constexpr int32_t kEscape = 0x80;
// The map's tool mode while a hired worker is being placed.
constexpr int32_t kStaffTool = 32;
constexpr int32_t kDelete = 0x8E;
constexpr int32_t kUp = 0x93;
constexpr int32_t kDown = 0x94;
constexpr int32_t kLeft = 0x95;
constexpr int32_t kRight = 0x96;
constexpr int32_t kLeftShift = 0xAC;
constexpr int32_t kRightShift = 0xAD;
constexpr int32_t kLeftControl = 0xAE;
constexpr int32_t kRightControl = 0xAF;

// Camera commands.
enum : int32_t {
    // A key press stores one of these in the main panel, where it stays until a release writes
    // kNone.
    kNone = 0,
    kForward = 1,
    kBack = 2,
    kSideLeft = 3,
    kSideRight = 4,
    kCameraUp = 5,
    kCameraDown = 6,
    kTurnLeft = 7,
    kTurnRight = 8,
    kTiltUp = 9,
    kTiltDown = 10,
};

// Only A to Z change; the special key codes from 0x80 up pass through untouched.
int32_t Lower(int32_t key) { return key >= 'A' && key <= 'Z' ? key + ('a' - 'A') : key; }

// Lists the keys whose release stops the camera. Comma and full stop are absent because they may
// also turn a piece, so GameKeyUp deals with them itself.
bool IsCameraKey(int32_t key) {
    switch (Lower(key)) {
    case 'a':
    case 'd':
    case 'w':
    case 's':
    case 'q':
    case 'e':
    case kUp:
    case kDown:
    case kLeft:
    case kRight:
        return true;
    default:
        return false;
    }
}

Camera* EngineCamera(VornGame* game) {
    return game && game->camera ? game->camera->camera : nullptr;
}

} // namespace

// Repeated calls return the same application; null means that the memory for it could not be had.
Application* CreateApplication() {
    if (!g_app) g_app = new (std::nothrow) VornGameApp(800, 600);
    return g_app;
}

void DeleteApplication() {
    delete g_app;
    g_app = nullptr;
}

VornGameApp::VornGameApp(int32_t w, int32_t h) : Application(w, h) {
    padAdapter = new PadMouseAdapter(this);
}

VornGameApp::~VornGameApp() {
    delete padAdapter;
    // Keeps the global from dangling when the application is deleted by some way other than
    // DeleteApplication.
    if (g_app == this) g_app = nullptr;
}

int32_t VornGameApp::OnResize(const ResizeRect* rect) {
    if (!game || !game->camera) return 1;
    if (!rect) {
        game->camera->SetViewWindow(nullptr, kTan30, 0);
        return 1;
    }
    const Rect area{rect->x, rect->y, rect->width, rect->height};
    game->camera->SetViewWindow(&area, kTan30, 0);
    return 1;
}

int32_t VornGameApp::OpenFile(const char* path) {
    if (platform) platform->FreeNativePath(platform->ToNativePath(path));
    return 1;
}

int32_t VornGameApp::AttachPlugins() {
    return AttachPluginList(GamePluginSteps(), platform) ? 1 : 0;
}

// The base class must be up before anything else. The texture dictionary is then made current and
// the factories are installed before the game is constructed. A failure after the base start ends
// in Stop, so whatever was built is taken down again.
int32_t VornGameApp::Start(void* window) {
    if (!Application::Start(window)) return 0;
    g_gameTextures = TexDictionaryCreate();
    if (g_gameTextures) {
        TexDictionarySetCurrent(g_gameTextures);
        InstallMainPanelFactories();
        InstallWorldSceneFactory();
        AttachGame(new VornGame(this));
        if (game->Started()) {
            if (platform) platform->SetTitle(kTitle);
            return 1;
        }
    }
    // Undone, so that the shell can end the program cleanly.
    Stop();
    return 0;
}

int32_t VornGameApp::OnStarted(void*) {
    skipTime = 0;
    if (game) game->SlowLoad();
    ReadSetupInt("Game Data", "FrontEnd", 0);
    return 1;
}

int32_t VornGameApp::CentreCursor(void*) {
    // The middle of the frame: 800 x 600 gives 400, 300.
    const float centre[2] = {static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f};
    if (cursor) cursor->SetPosition(centre);
    return 1;
}

// Takes things down in reverse: level, game, textures, then the engine in the base class. Each
// part is tested or may be null, so it also serves a Start that failed halfway.
int32_t VornGameApp::Stop() {
    // A quit in play leaves the level loaded: it goes while the engine is up.
    if (game && game->map) game->UnloadLevel();
    delete game;
    game = nullptr;
    g_game = nullptr;
    if (g_gameTextures) {
        // The dictionary must not stay current once it is destroyed.
        if (TexDictionaryGetCurrent() == g_gameTextures) TexDictionarySetCurrent(nullptr);
        TexDictionaryDestroy(g_gameTextures);
        g_gameTextures = nullptr;
    }
    return Application::Stop();
}

// Runs one frame and returns 0 only when there is no game. The order matters: the times are set
// first, then the state's frame reads the input, then the input is wiped and the image shown.
int32_t VornGameApp::Update(float seconds) {
    if (!game) return 0;
    // The time that passed during a long state change is thrown away, so the new state starts at 0
    // instead of jumping ahead by the loading time.
    if (skipTime) {
        skipTime = 0;
        game->frameTime = 0.0f;
        game->stateTime = 0.0f;
    } else {
        game->frameTime = seconds;
        game->stateTime += seconds;
    }
    switch (game->state) {
    case kLogo:
        SplashFrame(kLogoSeconds, kRating, g_logoFadeStarted);
        break;
    case kRating:
        SplashFrame(kRatingSeconds, kLoading, g_ratingFadeStarted);
        break;
    case kLoading:
        SplashFrame(kLoadingSeconds, kFrontEnd, g_loadingFadeStarted);
        break;
    case kFrontEnd:
        FrontEndFrame();
        break;
    case kPlaying:
    case kDemolish:
        game->PlayFrame();
        break;
    case kCredits:
        CreditsFrame();
        break;
    default:
        break;
    }
    // The state's frame has had its chance to read these; left in place, a single key press or
    // mouse move would count again in the next frame.
    game->mouseDX = game->mouseDY = 0.0f;
    game->mouseIdleTime += game->frameTime;
    game->frameKey = 0;
    game->frameKeyUp = 0;
    game->frameChar = 0;
    game->frameWord = 0;
    // 3 marks a button released since the last frame and lasts for one frame; 1, a button held,
    // stays.
    if (game->leftButton == 3) game->leftButton = 0;
    if (game->rightButton == 3) game->rightButton = 0;
    if (Camera* camera = EngineCamera(game)) ShowFrame(camera);
    return 1;
}

// Draws the splash picture until duration is reached, then starts the fade to the next state once.
// Later frames still come here, as FinishFrame has to step that fade until the state changes.
void VornGameApp::SplashFrame(float duration, int32_t next, int32_t& fadeStarted) {
    Camera* camera = EngineCamera(game);
    // The update begun here is ended by FinishFrame, so every path past this line must reach it.
    if (!camera || !CameraBeginUpdate(camera)) return;
    if (game->stateTime < duration) {
        if (game->splash) game->splash->Draw(camera, 0, 0);
    } else if (!fadeStarted && game->fader) {
        fadeStarted = 1;
        game->fader->Start(game->state, next);
    }
    FinishFrame();
}

void VornGameApp::FrontEndFrame() {
    if (game->frontEnd) {
        game->frontEnd->Update(game->frameTime);
        // Leaving the front end may have taken long, so the next Update is told to ignore the
        // elapsed time.
        if (game->state != kFrontEnd) skipTime = 1;
        return;
    }
    Camera* camera = EngineCamera(game);
    if (!camera) return;
    // With no front end object there is only a black image, but the frame is still finished so
    // that a running fade can go on.
    const RGBA black{0, 0, 0, 255};
    CameraClear(camera, &black, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    if (CameraBeginUpdate(camera)) FinishFrame();
}

void VornGameApp::CreditsFrame() {
    // Asks the platform to quit; until it does, each further frame comes here and asks again.
    if (game->stateTime >= kCreditsSeconds) {
        if (platform) platform->RequestQuit();
        return;
    }
    Camera* camera = EngineCamera(game);
    if (!camera || !CameraBeginUpdate(camera)) return;
    if (game->splash) game->splash->Draw(camera, 0, 0);
    FinishFrame();
}

// Sets both pointers to the game and gives it the way back to the application and the camera. Null
// detaches the game without deleting it.
void VornGameApp::AttachGame(VornGame* attached) {
    game = attached;
    g_game = attached;
    if (!attached) return;
    attached->frameEnd = this;
    attached->cameraControl = &g_cameraControlAdapter;
}

// Must be called with a camera update open. It closes that update, draws the cursor over the
// finished image and opens a second one for the fader.
void VornGameApp::FinishFrame() {
    Camera* camera = EngineCamera(game);
    if (!camera) return;
    CameraEndUpdate(camera);
    if (cursor) cursor->Draw(camera);
    CameraBeginUpdate(camera);
    StateFader* fader = game->fader;
    // Nothing to fade, or a fade not yet at its end: the frame closes normally and Update shows
    // it.
    if (!fader || fader->Idle() || !fader->Step()) {
        CameraEndUpdate(camera);
        return;
    }
    CameraEndUpdate(camera);
    // The last step of the fade is shown before the target state is entered, since Update would
    // show it only afterwards. The image is then cleared, so the old state's picture does not come
    // up again.
    ShowFrame(camera);
    fader->EnterTargetState();
    const RGBA black{0, 0, 0, 255};
    CameraClear(camera, &black, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    CameraBeginUpdate(camera);
    CameraEndUpdate(camera);
}

bool VornGameApp::InGame() const {
    return game && (game->state == kPlaying || game->state == kDemolish);
}

// Bankrupt, or the active scenario decided: the game takes no mouse input
// and Escape fades straight to the front end.
bool VornGameApp::PlayOver() const { return game && game->PlayOver(); }

// While text is typed or a list has the focus, letters and arrows belong to the panel and must not
// steer the camera.
bool VornGameApp::KeysBlocked() const {
    return game && game->mainPanel &&
           (game->mainPanel->TextEntryFocused() || game->mainPanel->ListFocused());
}

bool VornGameApp::HoldingPiece() const { return game && game->map && game->map->piece; }

void VornGameApp::SetCameraCommand(int32_t command) {
    if (game && game->mainPanel) game->mainPanel->CameraCommand() = command;
}

// Only the drawn cursor goes back. With the pointer at 300, 200 after a move of 10, -5 it is set
// to 290, 205, while the game keeps 300, 200. The caller must have checked game.
void VornGameApp::UndoCursorMove(const float pos[2], float dx, float dy) {
    // Back by the move: the pointer stays put while it steers the camera.
    const float back[2] = {pos[0] - dx, pos[1] - dy};
    if (cursor) cursor->SetPosition(back);
    game->mouseX = pos[0];
    game->mouseY = pos[1];
}

int32_t VornGameApp::OnMouseMove(MouseEvent* event) {
    if (!game || !event) return 1;
    const float dx = event->dx, dy = event->dy;
    // The drawn cursor stands where the pointer is: the event's position is
    // already a frame position, in every mode and window size.
    if (cursor) {
        const float at[2] = {event->x, event->y};
        cursor->MoveTo(at);
        event->x = cursor->GetPosition()[0];
        event->y = cursor->GetPosition()[1];
    }
    const float pos[2] = {event->x, event->y};
    game->mouseX = pos[0];
    game->mouseY = pos[1];
    game->mouseDX = dx;
    game->mouseDY = dy;
    game->mouseIdleTime = 0.0f;
    // Over the result screen the cursor keeps in step with the pointer (else
    // every later click would land off by the moves it missed), but the move
    // does nothing else.
    if (!InGame() || PlayOver()) return 1;
    const auto w = static_cast<float>(game->screenWidth);
    const auto h = static_cast<float>(game->screenHeight);
    // An open modal panel or a pointer in the border strip ends any camera drag, and the move
    // steers nothing.
    if (game->modalPanel || pos[0] <= kEdge || pos[0] >= w - kEdge || pos[1] <= kEdge ||
        pos[1] >= h - kEdge) {
        game->cameraDrag = 0;
        return 1;
    }
    const float t = game->frameTime;
    float lift = 0.0f;
    // Control goes before shift when both are held. Either the tracked keys or the event's own
    // flag will do, and neither works while the camera follows a person, whose view would be
    // disturbed.
    if ((ControlHeld() || event->control) && !game->cameraFollow) {
        game->cameraDrag = 1;
    } else if ((ShiftHeld() || event->shift) && !game->cameraFollow) {
        UndoCursorMove(pos, dx, dy);
        // Scaled by the frame time, with upward mouse moves (negative dy) raising the camera: dy
        // -4 at 0.02 seconds gives 28 units.
        lift = -(dy * t * 350.0f);
        Vector3 move{0.0f, lift, 0.0f};
        if (lift > 0.0f) RaiseCamera(&move);
        else if (lift < 0.0f) LowerCamera(&move);
    }
    // 1 turns and tilts, 3 changes the height. 2 is a plain left button drag and has no case, so
    // the camera stays still.
    switch (game->cameraDrag) {
    case 1: {
        // dy 4 at 0.02 seconds gives 4 degrees. The sign picks the function, as the one for
        // tilting up takes negative angles and the other positive ones.
        const float p = dy * t * 50.0f;
        if (p < 0.0f) TiltCameraUp(p);
        else if (p > 0.0f) TiltCameraDown(p);
        const float yaw = -dx * t * 50.0f;
        if (game->camera) {
            // The stored angle and the frame are turned by the same yaw; changing one alone would
            // let them drift apart.
            game->camera->SetAngles(0.0f, yaw, 0.0f, 0);
            game->camera->YawAbout(nullptr, yaw);
        }
        UndoCursorMove(pos, dx, dy);
        break;
    }
    case 3: {
        Vector3 move{0.0f, 0.0f, 0.0f};
        // Only the direction of dy counts here, in fixed steps of 50. A purely sideways move
        // leaves y at lift, which is then 0 too, so neither function is called.
        move.y = dy < 0.0f ? 50.0f : dy > 0.0f ? -50.0f : lift;
        if (move.y > 0.0f) RaiseCamera(&move);
        else if (move.y < 0.0f) LowerCamera(&move);
        UndoCursorMove(pos, dx, dy);
        break;
    }
    default:
        break;
    }
    return 1;
}

int32_t VornGameApp::OnLeftButtonDown(MouseEvent*) {
    // The result screen takes no clicks: only Escape leaves it.
    if (!game || PlayOver()) return 1;
    game->leftButton = 1;
    // Pressing left while a turning drag (1) is on switches to the height drag (3); otherwise it
    // is a plain drag (2).
    if (InGame() && !game->modalPanel) game->cameraDrag = game->cameraDrag == 1 ? 3 : 2;
    return 1;
}

int32_t VornGameApp::OnLeftButtonUp(MouseEvent*) {
    if (!game || PlayOver()) return 1;
    // 3 is seen by the next Update's frame and then cleared there.
    game->leftButton = 3;
    // Placement (playing) and demolition (demolish mode) follow the release.
    if (InGame() && game->cameraDrag == 2) game->cameraDrag = 0;
    if (game->map && game->state == kPlaying) game->map->PlacePiece(0, 0, 0);
    else if (game->map && game->state == kDemolish) game->map->RebuildFloors();
    return 1;
}

int32_t VornGameApp::OnRightButtonDown(MouseEvent*) {
    if (!game) return 1;
    game->rightButton = 1;
    if (game->modalPanel || !InGame()) return 1;
    // The unit and object tools turn their piece; otherwise the click selects.
    if (MallMap* map = game->map) {
        if (map->toolMode == 4 || map->toolMode == 16) {
            // The cast gives null when there is no piece or it is of another type, and nothing is
            // turned.
            if (auto* piece = dynamic_cast<MallObject*>(map->piece)) piece->Rotate90(0);
        } else {
            map->HandleRightClick();
        }
    }
    // A right click also ends following. The flag is cleared here because RestoreCameraView does
    // not touch it.
    if (game->cameraFollow) {
        RestoreCameraView();
        game->cameraFollow = 0;
    }
    return 1;
}

int32_t VornGameApp::OnRightButtonUp(MouseEvent*) {
    if (game) game->rightButton = 3;
    return 1;
}

int32_t VornGameApp::OnMiddleButtonDown(MouseEvent*) {
    // Starts the same turning drag as the control key, but not while a person is followed.
    if (game && !game->modalPanel && InGame() && !game->cameraFollow) game->cameraDrag = 1;
    return 1;
}

int32_t VornGameApp::OnMiddleButtonUp(MouseEvent*) {
    if (game && !game->modalPanel && InGame() && game->cameraDrag == 1) game->cameraDrag = 0;
    return 1;
}

int32_t VornGameApp::OnMouseWheel(int32_t up) {
    if (!game || PlayOver() || game->modalPanel || !InGame() || game->cameraFollow) return 1;
    // One notch asks for 300 units although the band between lowest and highest camera is only
    // 100, so the height limits bound the move.
    Vector3 move{0.0f, up ? 300.0f : -300.0f, 0.0f};
    if (up) RaiseCamera(&move);
    else LowerCamera(&move);
    return 1;
}

// Left and right keys have a bit each, so with both controls held (3) letting go of the left one
// leaves 2 and control still counts as held.
void VornGameApp::TrackModifiers(int32_t key, bool down) {
    auto set = [down](uint8_t& bits, uint8_t bit) {
        bits = down ? static_cast<uint8_t>(bits | bit) : static_cast<uint8_t>(bits & ~bit);
    };
    if (key == kLeftControl) set(controlKeys, 1);
    else if (key == kRightControl) set(controlKeys, 2);
    else if (key == kLeftShift) set(shiftKeys, 1);
    else if (key == kRightShift) set(shiftKeys, 2);
}

int32_t VornGameApp::OnKeyDown(KeyEvent* event) {
    if (!event) return 1;
    const int32_t key = event->keyCode;
    // Tracked before any test, as a modifier pressed or released without a game or under a modal
    // panel would otherwise be remembered wrongly.
    TrackModifiers(key, true);
    if (!game) return 1;
    game->frameKey = key;
    game->frameKeyUp = 0;
    if (game->modalPanel) return 1;
    if (game->state == kFrontEnd) {
        // Leaving the front end leads to the credits, which ask for the quit when their time is
        // up.
        if (key == kEscape && game->fader) game->fader->Start(kFrontEnd, kCredits);
    } else if (InGame()) {
        GameKeyDown(key);
    }
    return 1;
}

// Escape is handled before the blocked test, so it works while a text field has the focus and
// after the game is decided; every other key is dropped in those cases.
void VornGameApp::GameKeyDown(int32_t key) {
    const bool blocked = KeysBlocked() || PlayOver();
    const bool control = ControlHeld();
    const bool shift = ShiftHeld();
    if (key == kEscape) {
        // While a fade runs Escape is ignored, so that a second change of state can't be started
        // on top of it.
        if (!game->fader || !game->fader->Idle()) return;
        // Consumed here: the main panel would take it as the cancel of the
        // exit box it is about to open.
        game->frameKey = 0;
        // A worker being placed: Escape lets the hiring go, nothing more.
        if (game->map && game->map->toolMode == kStaffTool && !PlayOver()) {
            if (game->mainPanel) game->mainPanel->ClearSelection(1);
            return;
        }
        if (game->mainPanel) game->mainPanel->CloseMenus(1);
        // Play still going on hands over to the user interface; a decided game fades to the front
        // end at once.
        if (!PlayOver()) {
            if (game->ui) game->ui->ExitToFrontEnd();
        } else {
            game->fader->Start(game->state, kFrontEnd);
        }
        return;
    }
    if (blocked) return;
    // With a piece in hand these keys turn the piece on release instead.
    if ((key == ',' || key == '.') && !HoldingPiece())
        SetCameraCommand(key == ',' ? kTurnLeft : kTurnRight);
    switch (key == kLeft || key == kRight || key == kUp || key == kDown ? key : Lower(key)) {
    case 'a':
    case kLeft:
        SetCameraCommand(control ? kTurnLeft : kSideLeft);
        break;
    case 'd':
    case kRight:
        SetCameraCommand(control ? kTurnRight : kSideRight);
        break;
    case 'w':
    case kUp:
        // Control goes before shift: with both held, w tilts up; with shift alone it raises the
        // camera; with neither it moves forward.
        SetCameraCommand(control ? kTiltUp : shift ? kCameraUp : kForward);
        break;
    case 's':
    case kDown:
        SetCameraCommand(control ? kTiltDown : shift ? kCameraDown : kBack);
        break;
    case 'q':
        SetCameraCommand(kCameraUp);
        break;
    case 'e':
        SetCameraCommand(kCameraDown);
        break;
    default:
        break;
    }
}

// Press and release share frameKey, and frameKeyUp tells them apart: 0 for a press, 1 for a
// release.
int32_t VornGameApp::OnKeyUp(KeyEvent* event) {
    if (!event) return 1;
    const int32_t key = event->keyCode;
    TrackModifiers(key, false);
    if (!game) return 1;
    game->releasedKey = key;
    game->frameKey = key;
    game->frameKeyUp = 1;
    if (game->modalPanel) {
        // GameKeyUp is not reached under a modal panel, so the command is cleared here; otherwise
        // the camera would go on moving after the key was let go.
        SetCameraCommand(kNone);
        return 1;
    }
    if (game->state == kFrontEnd) {
        if (key == 'm' && game->fader && game->fader->Idle() && game->settings)
            game->settings->SetMusic(game->settings->music ? 0 : 1);
    } else if (InGame()) {
        GameKeyUp(key);
    }
    return 1;
}

void VornGameApp::GameKeyUp(int32_t key) {
    // Done before the KeysBlocked test: a text field may have taken the focus while the key was
    // down, and the release must still stop the camera.
    if (IsCameraKey(key)) SetCameraCommand(kNone);
    // The four modifier codes lie side by side from 0xAC to 0xAF. Letting go of any ends the drag
    // and the command, whose meaning depended on the modifier.
    if (key >= kLeftShift && key <= kRightControl) {
        game->cameraDrag = 0;
        SetCameraCommand(kNone);
    }
    if (KeysBlocked()) return;
    switch (Lower(key)) {
    case ',':
    case '.':
        if (!HoldingPiece()) {
            SetCameraCommand(kNone);
        } else if (game->map->piece->kind == ModelObject::kUnit ||
                   game->map->piece->kind == ModelObject::kObject) {
            // Comma passes 1 and full stop 0, which turns the piece in one sense or the other.
            if (auto* piece = dynamic_cast<MallObject*>(game->map->piece))
                piece->Rotate90(key == ',' ? 1 : 0);
        }
        break;
    case 'c': {
        MallMap* map = game->map;
        if (!map) break;
        // The same key starts and ends following, and needs a selected person only to start.
        if (game->cameraFollow) {
            RestoreCameraView();
            game->cameraFollow = 0;
        } else if (game->selectedShopper || game->selectedStaff || game->selectedCriminal ||
                   game->selectedCelebrity) {
            if (MallBlock* start = map->startBlock) {
                // With no end block the highlight covers the start block alone, so it serves as
                // both ends of the range.
                const MallBlock* end = map->endBlock ? map->endBlock : start;
                map->ClearHighlight(start->cell.index, end->cell.index);
            }
            FocusCameraOnSelection();
        }
        break;
    }
    case kDelete:
        if (game->ui) game->ui->EnterBuildMode();
        break;
    default:
        break;
    }
}

int32_t VornGameApp::OnChar(KeyEvent* event) {
    // Kept for one frame only, and cut to 16 bits.
    if (game && event) game->frameChar = static_cast<uint16_t>(event->character);
    return 1;
}

// Pad events go on to the adapter built in the constructor, which lives as long as the
// application, and its result is returned as it is.
int32_t VornGameApp::OnPadButtonDown(PadEvent* event) { return padAdapter->OnButtonDown(event); }
int32_t VornGameApp::OnPadButtonUp(PadEvent* event) { return padAdapter->OnButtonUp(event); }
int32_t VornGameApp::OnPadMove(PadEvent* event) { return padAdapter->OnMove(event); }
