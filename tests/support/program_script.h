// Opening steps of the test mode's scripts (game/application/testmode.h) that
// the program tests share.
#pragma once

#include <string>

// From the program's start to the settled front end: a checkpoint "intro" at
// the intro movie's third picture, then the movie skipped; one frame in ten
// drawn through the splashes (no checkpoint there), every frame from the
// front end on.
inline constexpr const char kScriptToFrontEnd[] = "intro 3 intro\n"
                                                  "+0 draw 10\n"
                                                  "wait state = 8 3000\n"
                                                  "+0 draw 1\n"
                                                  "wait settled\n";

// From the settled front end into a settled free-play game through the
// free-play screen's difficulty button (easy, medium, hard).
inline std::string ScriptFrontEndToFreePlay(const std::string& difficulty = "medium") {
    return "click button frontend.main freeplay\n"
           "+20 click button frontend.freeplay " +
           difficulty +
           "\n"
           "+10 click button frontend.freeplay start\n"
           "wait state = 16 3000\n"
           "wait settled\n";
}

// In a game: paused, the option menu's save screen, its name line cleared
// and NAME typed, then its save button.
inline std::string ScriptSaveAs(const std::string& name) {
    return "click button nav pause\n"
           "+10 click button main.base option\n"
           "+10 click button main.option save\n"
           "+20 erase 12\n"
           "+30 text " +
           name +
           "\n"
           "+10 click button browser browser.save\n";
}

// From the program's start into a settled free-play game.
inline std::string ScriptIntoFreePlay(const std::string& difficulty = "medium") {
    return kScriptToFrontEnd + ScriptFrontEndToFreePlay(difficulty);
}
