// The program's test mode, reached only through its command-line words
// (mallgame --test-script FILE ...): every frame lasts a fixed time, the
// game's generator starts from a given seed, a script of commands keyed to
// frame numbers drives the input, and named checkpoints write a read-only
// view of the game's state as text ("NAME.txt") beside the frame as a
// picture ("NAME.png"). A failed wait or expectation writes "failure.txt"
// and "failure.png" and ends the run.
//
// Script: one command a line, '#' starts a comment. A line whose words do not
// fit its command (an "input" line the event script would refuse included)
// refuses the whole script before anything runs, naming the line. "+N COMMAND" runs N
// frames after the line before it finished ("+0" in the same frame), a line
// without "+N" one frame after it. Commands:
//   launcher NAME             (first lines only) the launcher window as first
//                             shown written as "NAME.png", then its Play
//                             button clicked (the real launcher: no --no-launcher)
//   intro PICTURE NAME        (first lines only) a checkpoint at that intro
//                             movie picture, then a key skips the movie
//   checkpoint NAME [block C R | walls C R]...   the state view and the
//                             frame ("NAME.screen.png" beside it when the
//                             window shows the frame scaled: the whole
//                             window); each block's client position is written
//                             as a probe line ("probe.C.R X Y"), each block's
//                             wall bits of the storey in view as "walls.C.R BITS"
//   wait settled|KEY OP VALUE [FRAMES]   holds the script until the screen is
//                             settled (fader idle) or the state view's KEY
//                             compares (= != < > <= >=) with VALUE; fails
//                             after FRAMES (default 3000)
//   expect KEY OP VALUE       fails unless the comparison holds now
//   click X Y | click button PANEL N|NAME | click block C R
//   rclick ...                the same targets with the right button
//   slide PANEL SLIDER DX     a shown panel's slider knob dragged DX pixels
//                             (shop: rent, markup)
//   click row NAME            the open load or save screen's listed entry
//   push PANEL N|NAME         the button's handler called at once, in this
//                             frame (for a step quicker than a hand)
//   click wall C R N|E|S|W    the middle of the face of the block's wall on
//                             that side (the block edge, 0.4 of a storey up)
//   drag C0 R0 C1 R1 [N|E|S|W]   press on one block, move to the other,
//                             release (its input lasts 16 frames: wait them
//                             out); with a side both ends aim into the
//                             blocks' quarter on that side, which the wall
//                             tool reads; blocks are aimed at their middle
//   press C R | move C R | release    the same in parts
//   key SCAN                  a key down and up; text WORDS typed characters
//   erase N                   backspace N times
//   input LINE                one line of the window layer's event script
//   tool MODE | prototype MODELNAME|none | shop MODELNAME   the build tool,
//                             object (or unit size, e.g. "shop2") and shop as
//                             the build menus set them
//   list PANEL                the panel's buttons on stderr (for writing scripts)
//   litter C0 R0 C1 R1        litter on every block of the rectangle of the
//                             storey in view (as a littering visitor drops it)
//   quit
// Panels: frontend.main, frontend.freeplay, frontend.scenarios, main.base,
// main.build, main.option, nav, dialog, input, browser, shop.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "game/application/gameapp.h"

class Panel;
class PushButton;
class SliderButton;
struct Camera;
struct Vector3;

// The client position (pixels, y down) whose pick line meets the horizontal
// plane through `target` at `target`, solved by Newton steps on the camera's
// own pixel lines; false when it is off the screen.
bool GroundPointOnScreen(Camera* camera, const Vector3& target, float* x, float* y);

// The client position of block `index` of the storey in view, drawn centred
// on its position: its middle; with a wall bit `side`, the middle of that
// wall's face, 0.4 of a storey up, or with `face` false the middle of the
// quarter on that side, on the floor. False when it is off the screen.
bool BlockAimOnScreen(VornGame* game, int32_t index, int32_t side, float* x, float* y,
                      bool face = true);

class TestModeApp : public VornGameApp {
public:
    TestModeApp();

    // Reads the script; false with the line and reason in *error.
    bool LoadScript(const char* path, std::string* error);
    bool ParseScript(std::istream& in, std::string* error);
    // The state view: one "key value" pair a line, keys sorted.
    std::map<std::string, std::string> StateView() const;
    std::string StateText() const;

    int32_t Start(void* window) override;
    int32_t Update(float seconds) override;
    int32_t ShowFrame(Camera* camera) override;
    // The shell's intro movie hook.
    static void OnIntroPicture(void* data, int64_t picture);
    // The shell's launcher hook.
    static void OnLauncherShown(void* data, const uint32_t* pixels, int32_t width, int32_t height,
                                int32_t playX, int32_t playY);

    // Where checkpoints are written (an existing folder).
    std::string outputDir = ".";
    uint32_t seed = 1;
    bool failed = false;
    int64_t frame = 0;

private:
    struct Line {
        int32_t number = 0;
        int64_t after = 1;
        std::vector<std::string> words;
    };
    void RunLines();
    // False when the line could not run (the run has failed).
    bool Execute(const Line& line);
    bool Holds(const std::vector<std::string>& words, size_t first, std::string* why) const;
    void Checkpoint(const std::string& name, const std::vector<std::string>& words, size_t first);
    void Fail(const Line& line, const std::string& why);
    bool BlockOnScreen(int32_t column, int32_t row, float* x, float* y) const;
    bool RowOnScreen(const std::string& name, float* x, float* y) const;
    PushButton* FindNamedButton(const std::string& panel, const std::string& which) const;
    // A slider of a shown panel by its name ("shop": rent, markup).
    SliderButton* NamedSlider(const std::string& panel, const std::string& name) const;
    // `side` is a wall bit: its face, or with `face` false its quarter on
    // the floor; 0 is the block's middle on the floor.
    bool BlockSideOnScreen(int32_t column, int32_t row, int32_t side, float* x, float* y,
                           bool face = true) const;
    int32_t WallBitsAt(int32_t column, int32_t row) const;
    Panel* NamedPanel(const std::string& name) const;
    bool ButtonOnScreen(const std::string& panel, const std::string& which, float* x,
                        float* y) const;
    void Input(const std::string& text) { pendingInput += text; }
    void Pointer(const char* what, float x, float y, int button = 1);

    std::vector<Line> lines;
    size_t next = 0;
    int64_t lastDone = 0;
    int64_t introPicture = -1;
    std::string introName;
    std::string launcherName;
    bool introDone = false;
    bool shownThisFrame = false;
    std::string pendingInput;
    float pointerX = 0, pointerY = 0;
};
