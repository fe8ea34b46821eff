// The game's application: attaches the engine plugins, makes the game object
// once the engine runs, and drives the game-state machine one frame at a
// time (the splashes, the front end, the game, the credits), with every
// change between them made by the state fader. Mouse and keys become the
// game's input words, camera moves and camera commands.
#pragma once

#include <cstdint>

#include "app/framework/application.h"
#include "game/mall/services.h"

class VornGame;
class PadMouseAdapter;
struct TexDictionary;

class VornGameApp : public Application, public FrameEndService {
public:
    // Game states.
    static constexpr int32_t kLogo = 2;
    static constexpr int32_t kRating = 256;
    static constexpr int32_t kLoading = 4;
    static constexpr int32_t kFrontEnd = 8;
    static constexpr int32_t kPlaying = 16;
    static constexpr int32_t kDemolish = 32;
    static constexpr int32_t kCredits = 128;
    // Seconds each splash and the credits stay before their fade.
    static constexpr float kLogoSeconds = 2.0f;
    static constexpr float kRatingSeconds = 2.0f;
    static constexpr float kLoadingSeconds = 2.5f;
    static constexpr float kCreditsSeconds = 3.0f;
    // Within this many pixels of a screen edge the mouse steers no camera.
    static constexpr float kEdge = 20.0f;

    VornGameApp(int32_t width, int32_t height);
    ~VornGameApp() override;

    int32_t OnResize(const ResizeRect* rect) override;
    int32_t OpenFile(const char* path) override;
    int32_t OnLeftButtonDown(MouseEvent* event) override;
    int32_t OnLeftButtonUp(MouseEvent* event) override;
    int32_t OnMouseMove(MouseEvent* event) override;
    // The game's plugins in their order; the first one refused fails the
    // start and is named on the debug output.
    int32_t AttachPlugins() override;
    int32_t OnRightButtonDown(MouseEvent* event) override;
    int32_t OnRightButtonUp(MouseEvent* event) override;
    // The engine, the game's texture dictionary, the game object, the title.
    int32_t Start(void* window) override;
    int32_t OnStarted(void* window) override;
    int32_t CentreCursor(void* window) override;
    // Deletes the game and its dictionary, then stops, closes and terminates
    // the engine. The application itself is deleted by its owner.
    int32_t Stop() override;
    int32_t Update(float seconds) override;
    int32_t OnKeyDown(KeyEvent* event) override;
    int32_t OnKeyUp(KeyEvent* event) override;
    int32_t OnChar(KeyEvent* event) override;
    int32_t OnPadButtonDown(PadEvent* event) override;
    int32_t OnPadButtonUp(PadEvent* event) override;
    int32_t OnPadMove(PadEvent* event) override;
    int32_t OnMiddleButtonDown(MouseEvent* event) override;
    int32_t OnMiddleButtonUp(MouseEvent* event) override;
    int32_t OnMouseWheel(int32_t up) override;

    // Ends the drawing of a frame: the cursor, then one fader step; at the
    // black point the frame is shown, the state changed and the screen
    // cleared. The caller has begun the camera update. The game's render
    // ends its frames here.
    void FinishFrame() override;
    // Takes the game as this application's own: the game's frames end here
    // and its camera commands reach the camera functions.
    void AttachGame(VornGame* attached);

    // Held modifier keys, as the key events left them.
    bool ControlHeld() const { return controlKeys != 0; }
    bool ShiftHeld() const { return shiftKeys != 0; }

    VornGame* game = nullptr;
    PadMouseAdapter* padAdapter = nullptr;
    // Set: the next frame runs with frame time 0 and state time 0.
    int32_t skipTime = 0;

private:
    // A splash frame: its picture until its time is up, then (once per run)
    // the fade to the next state.
    void SplashFrame(float duration, int32_t next, int32_t& fadeStarted);
    // The front end's frame; until there is one, a cleared screen.
    void FrontEndFrame();
    void CreditsFrame();
    // The key-down table of play and demolish mode.
    void GameKeyDown(int32_t key);
    void GameKeyUp(int32_t key);
    // Blocked while a text field or list has the keyboard.
    bool KeysBlocked() const;
    // A map exists and its tools hold a placement piece.
    bool HoldingPiece() const;
    // No input while the game is lost.
    bool PlayOver() const;
    bool InGame() const;
    void SetCameraCommand(int32_t command);
    // Puts the cursor back by the move and keeps the game's mouse at pos.
    void UndoCursorMove(const float pos[2], float dx, float dy);
    void TrackModifiers(int32_t key, bool down);

    uint8_t controlKeys = 0;
    uint8_t shiftKeys = 0;
};

// The one application object and the game object it made.
extern VornGameApp* g_app;
extern VornGame* g_game;
// The texture dictionary made at the start.
extern TexDictionary* g_gameTextures;
// Whether each splash has started its fade (never cleared).
extern int32_t g_logoFadeStarted;
extern int32_t g_ratingFadeStarted;
extern int32_t g_loadingFadeStarted;

// Makes the application for 800 x 600 when there is none; the one in g_app.
Application* CreateApplication();
// Deletes the application in g_app and clears it.
void DeleteApplication();
