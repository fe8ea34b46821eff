// Panel art: a background, its colour key (legend in row 0, one key pixel per
// button at the button's lower-left corner), numbered button pictures and
// optional tip areas; and the flip-book frames of animated model textures.
#pragma once

#include <string>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

struct PanelButtonArt {
    std::string word;      // the file is "<k>-<word>_s.png", k its place in the list from 1
    int x = 0, y = 0;      // lower-left corner in the panel, y up from its bottom
    Canvas active{1, 1};   // the highlight picture
    Canvas inactive{0, 0}; // written as "<k>-<word>_i.png" when it has pixels
    bool toggle = false;   // a toggle's key pixel sits one left of its corner
};

struct PanelTipArt {
    int x = 0, top = 0; // left edge and top edge (rows from the panel's top)
    int width = 3, height = 3;
    std::string text;
};

struct PanelArt {
    std::string folder, stem; // "images/loading", "loading"
    Canvas background{1, 1};
    std::vector<PanelButtonArt> buttons;
    std::vector<PanelTipArt> tips;
};

// The legend colour of button k: never white, never the key's black.
Colour LegendColour(int k);
// The colour-key picture of a panel (transparent black elsewhere).
Canvas PanelKey(const PanelArt& art);
// Adds the background, the key, the button pictures and, with tips, the
// "_h.txt" text and its "_h.png" key. Throws DataError on art that cannot
// be keyed (a button outside the searched area, more colours than fit).
void AddPanel(OutputSet& out, const PanelArt& art);

// The main panel's menus, lists, labels and navigation bar, the message
// window and the side panels of a game; `described`, when given, receives
// every panel as written.
void WriteMainPanelArt(OutputSet& out, const Faces& faces,
                       std::vector<PanelArt>* described = nullptr);

// The front-end screens, the free-play bars, knob and plates, and the
// scenario information panel's time bar.
void WriteFrontEndArt(OutputSet& out, const Faces& faces);

// A screen model whose texture flips through three frames ("ANIM").
void WriteAnimatedScreen(OutputSet& out, const Faces& faces);

} // namespace mkdata
