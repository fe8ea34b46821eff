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
//   checkpoint NAME [block C R | walls C R | people]...   the state view and the
//                             frame ("NAME.screen.png" beside it when the
//                             window shows the frame scaled: the whole
//                             window); each block's client position is written
//                             as a probe line ("probe.C.R X Y"), each block's
//                             wall bits of the storey in view as "walls.C.R BITS";
//                             with "people" every person on the screen as
//                             "person.LIST.K X Y HX HY MODEL" (its feet and
//                             the top of a person's height, K its place in
//                             its list)
//   wait settled|KEY OP VALUE [FRAMES]   holds the script until the screen is
//                             settled (fader idle) or the state view's KEY
//                             compares (= != < > <= >=) with VALUE; fails
//                             after FRAMES (default 3000)
//   expect KEY OP VALUE       fails unless the comparison holds now
//   click X Y | click button PANEL N|NAME | click block C R
//                             a button by its place or by the word of its
//                             picture's file ("3-build_s.png": build), at the
//                             middle of where it is drawn; the run fails when
//                             the button's panel is not shown, the button is
//                             disabled, a box is open over it or another
//                             picture covers that point, and a block click
//                             fails when the interface covers the block
//   click entry LIST NAME     the row of a shown catalogue list that holds the
//                             entry of that name (a type's or category's
//                             display name, a texture's name); fails when the
//                             entry is not on the list's page, is locked or
//                             its row cannot take the click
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
//   point X Y                 the pointer moved to the frame position (held
//                             at an edge of the frame it scrolls the view)
//   key SCAN                  a key down and up; text WORDS typed characters
//   erase N                   backspace N times
//   input LINE                one line of the window layer's event script
//   tool MODE | prototype MODELNAME|none | shop MODELNAME   the build tool,
//                             object (or unit size, e.g. "shop2") and shop set
//                             at once, past the menus (for narrow tests; a
//                             play-through clicks)
//   list PANEL                the panel's buttons on stderr, and a list's
//                             entries on its page (for writing scripts)
//   litter C0 R0 C1 R1        litter on every block of the rectangle of the
//                             storey in view (as a littering visitor drops it)
//   effects on|off            the world's dual-texture effect alone switched
//                             (the Details option switches it with the traffic)
//   camera X Y Z YAW PITCH    the view camera put there (whole units), turned
//                             YAW degrees from +z towards +x, PITCH down
//   check walls on|off        from here on every frame checks each person's
//                             step between blocks against the walls between
//                             them and fails the run on a person standing
//                             still over 30 game seconds outside a place of
//                             waiting, naming the person, blocks and frame
//   draw N                    from here on only every Nth frame draws its
//                             picture (1: every frame): the others run the
//                             same code, the device's draws and clears
//                             skipped, so a long wait costs the game's own
//                             work; checkpoints show the last drawn picture
//   monkey SEED FRAMES        a random player for FRAMES frames, its choices
//                             drawn from SEED alone: it clicks the controls a
//                             player could reach and blocks of the lot,
//                             drags, types names, presses keys and the wheel,
//                             resizes and minimises the window a while,
//                             and waits; in the front end it never quits.
//                             Each of its steps is written to "monkey.txt"
//                             (flushed line by line); the state view counts
//                             its steps ("monkey.steps"), the states it
//                             entered ("monkey.entered.STATE") and the result
//                             screens it met ("monkey.results")
//   batch checked|skipping    the still-model batch walks every frame and
//                             counts the skips that would have been stale
//                             (the test mode's default), or skips its walk
//                             as in play (for long runs of the random player)
//   quit
// Panels: frontend.main, frontend.freeplay, frontend.scenarios, main.base,
// main.build, main.units, main.option, main.settings, main.manage, staff,
// finance, loans, nav, dialog, input, browser, shop; the catalogue lists list.floor,
// list.wall, list.shopcategory, list.shop, list.objectcategory, list.object,
// list.specialcategory, list.special.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "game/application/gameapp.h"
#include "game/application/peoplewatch.h"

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

// The word of a button's picture file ("3-build_s.png": "build"), else its
// file name; empty for a button without a file.
std::string ButtonWord(const PushButton* b);

class TestModeApp : public VornGameApp {
public:
    TestModeApp();
    ~TestModeApp() override;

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
    // The "person..." probe lines of a checkpoint.
    std::string PeopleProbes() const;
    Panel* NamedPanel(const std::string& name) const;
    bool ButtonOnScreen(const std::string& panel, const std::string& which, float* x,
                        float* y) const;
    // The row of a shown catalogue list holding the entry named `name`, or
    // null with the reason in *why.
    PushButton* EntryRow(const std::string& list, const std::string& name, std::string* why) const;
    // Why a click at (x, y) would not reach button `b` of the named panel as
    // a player's would; empty when it would.
    std::string WhyNotClickable(const std::string& panel, PushButton* b, float x, float y) const;
    // The name of the shown in-game picture on top at (x, y) of those drawn
    // after `above` (all of them for null), or of an open box; empty for none.
    std::string CoverAt(float x, float y, const Panel* above) const;
    void Input(const std::string& text) { pendingInput += text; }
    // Each character with its key, as a keyboard gives them together.
    void TypeText(const std::string& text);
    // One choice of the random player, when its last input has been read
    // and its wait is over.
    struct MonkeyTarget {
        std::string name;
        float x, y;
    };
    void MonkeyStep();
    // What the random player could click now: shown, enabled, uncovered
    // buttons (never the front end's quit) and the rows of an open file list.
    std::vector<MonkeyTarget> MonkeyTargets() const;
    uint32_t MonkeyRoll(uint32_t below);
    void MonkeyNote(const std::string& what);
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
    // "draw N": every Nth frame of play drawn.
    int64_t drawEvery = 1;
    // "check walls on": the watch and the line that started it.
    bool watching = false;
    Line watchLine;
    PeopleWatch watch;
    // "monkey SEED FRAMES": running until frame monkeyEnd.
    bool monkeyOn = false;
    int64_t monkeyEnd = 0;
    int64_t monkeyNextAt = 0;
    uint64_t monkeyRandom = 0;
    int64_t monkeySteps = 0;
    int32_t monkeyState = 0;
    // A result screen is up; how many the player met.
    bool monkeyOver = false;
    int64_t monkeyResults = 0;
    std::map<int32_t, int64_t> monkeyEntered;
    FILE* monkeyLog = nullptr;
};
