// The in-game interface art: the main panel's menus, lists, labels, texture
// frame and navigation bar, the message window and the side panels. Every
// panel is a translucent slate with a title and a grid of labelled buttons.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/mkdata/panels.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

namespace {

constexpr Colour kSlate{28, 34, 70, 225};
constexpr Colour kEdge{150, 160, 220, 255};
constexpr Colour kInk{255, 244, 214, 255};
constexpr Colour kLit{255, 176, 64, 255};
constexpr Colour kUnlit{70, 76, 110, 255};
constexpr Colour kFace{120, 128, 170, 255};

struct Layout {
    const char* folder; // under images/
    const char* stem;
    const char* title;
    int width, height;
    std::vector<std::string> words; // one per legend colour
    std::vector<bool> toggles = {};
    int buttonWidth = 0; // 0: fitted to the grid
};

Canvas Slate(const Faces& f, int w, int h, const char* title) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 8, kEdge);
    c.FillRoundRect(2, 2, float(w - 4), float(h - 4), 7, kSlate);
    if (title && *title) f.bold.Draw(c, title, 12, 8, 14, kInk);
    return c;
}

Canvas ButtonPicture(const Faces& f, int w, int h, const std::string& label, Colour fill) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 4, Mix(fill, kSlate, 0.4f));
    c.FillRoundRect(1, 1, float(w - 2), float(h - 2), 3, fill);
    const int size = std::min(12, h - 4);
    f.regular.DrawCentred(c, label, size, w / 2, h / 2 + size / 2 - 1, {20, 20, 40, 255}, false);
    return c;
}

// The label shown on a button: the first letters of its word.
std::string Label(const std::string& word) {
    return word.substr(0, std::min<size_t>(6, word.size()));
}

// Adds a panel's files and keeps its description when asked.
void Keep(OutputSet& out, const PanelArt& art, std::vector<PanelArt>* described) {
    AddPanel(out, art);
    if (described) described->push_back(art);
}

void AddLayout(OutputSet& out, const Faces& f, const Layout& l, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = std::string("images/") + l.folder;
    art.stem = l.stem;
    art.background = Slate(f, l.width, l.height, l.title);
    const int n = static_cast<int>(l.words.size());
    // A grid under the title strip, filled row by row from the top.
    const int top = 20, margin = 6, gap = 4;
    const int rows = std::max(1, (l.height - top - margin) / 22);
    const int cols = (n + rows - 1) / std::max(1, rows);
    const int usable = l.width - 2 * margin;
    const int bw = l.buttonWidth ? l.buttonWidth : std::max(8, usable / std::max(1, cols) - gap);
    const int bh = std::min(18, (l.height - top - margin) / rows - gap);
    for (int i = 0; i < n; ++i) {
        const int col = i % std::max(1, cols), row = i / std::max(1, cols);
        PanelButtonArt b;
        b.word = l.words[static_cast<size_t>(i)];
        b.toggle = i < static_cast<int>(l.toggles.size()) && l.toggles[static_cast<size_t>(i)];
        b.x = margin + col * (bw + gap) + (b.toggle ? 1 : 0);
        const int topRow = top + row * (bh + gap);
        b.y = l.height - (topRow + bh);
        b.active = ButtonPicture(f, bw, bh, Label(b.word), kLit);
        if (b.toggle) b.inactive = ButtonPicture(f, bw, bh, Label(b.word), kUnlit);
        // The background shows every button at rest; its picture lights on hover.
        const Canvas rest = ButtonPicture(f, bw, bh, Label(b.word), kUnlit);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                art.background.Blend(b.x + x, topRow + y, rest.Get(x, y));
            }
        art.buttons.push_back(std::move(b));
    }
    Keep(out, art, described);
}

std::vector<std::string> Numbered(const char* word, int first, int last) {
    std::vector<std::string> words;
    for (int i = first; i <= last; ++i) words.push_back(word + std::to_string(i));
    return words;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Blends a picture onto another with its top-left corner at (x, y).
void Stamp(Canvas& onto, const Canvas& picture, int x, int y) {
    for (int row = 0; row < picture.Height(); ++row)
        for (int col = 0; col < picture.Width(); ++col)
            onto.Blend(x + col, y + row, picture.Get(col, row));
}

Canvas Plate(int w, int h, Colour fill) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 6, kEdge);
    c.FillRoundRect(2, 2, float(w - 4), float(h - 4), 5, fill);
    return c;
}

// The load and save screens: the list on the left of the thumbnail (front
// end) or right of it (in a game), scroll buttons beside the list, the
// folder buttons and the screen's own two along the bottom.
void WriteLoadSaveArt(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    struct Screen {
        const char* folder;
        const char* stem;
        const char* title;
        const char* action;
        int width, height;
        int listX, listTop, thumbX, thumbTop; // tops in rows from the panel's top
        int scrollX;
    };
    const Screen screens[] = {
        {"freeload", "frload", "Load a game", "Load", 376, 208, 190, 40, 65, 34, 336},
        {"load", "panel", "Load a game", "Load", 360, 200, 85, 54, 243, 48, 222},
        {"Save", "panel", "Save the game", "Save", 360, 204, 85, 58, 243, 52, 222},
    };
    for (const Screen& s : screens) {
        PanelArt art;
        art.folder = std::string("images/") + s.folder;
        art.stem = s.stem;
        art.background = Slate(f, s.width, s.height, s.title);
        // The list's well and the thumbnail's frame.
        art.background.FillRoundRect(float(s.listX - 4), float(s.listTop - 4), 132, 92, 4,
                                     {12, 14, 30, 240});
        art.background.FillRoundRect(float(s.thumbX - 2), float(s.thumbTop - 2), 100, 100, 3,
                                     kEdge);
        art.background.FillRect(s.thumbX, s.thumbTop, 96, 96, {12, 14, 30, 255});
        const struct {
            const char* word;
            const char* label;
            int x, y, w;
        } buttons[] = {{"newfolder", "New", 10, 8, 52},
                       {"up", "Up", 66, 8, 40},
                       {"delete", "Del", 110, 8, 44},
                       {"scrollup", "^", s.scrollX, 120, 28},
                       {"scrolldown", "v", s.scrollX, 62, 28},
                       {"action", s.action, s.width - 144, 8, 64},
                       {"cancel", "Cancel", s.width - 76, 8, 66}};
        for (const auto& b : buttons) {
            PanelButtonArt button;
            button.word = b.word;
            button.x = b.x;
            button.y = b.y;
            button.active = ButtonPicture(f, b.w, 22, b.label, kLit);
            Stamp(art.background, ButtonPicture(f, b.w, 22, b.label, kFace), b.x,
                  s.height - b.y - 22);
            art.buttons.push_back(std::move(button));
        }
        Keep(out, art, described);
    }
    {
        Canvas c(16, 14);
        c.FillRoundRect(0, 0, 7, 5, 1.5f, {230, 180, 70, 255});
        c.FillRoundRect(0, 2, 16, 12, 2, {245, 200, 90, 255});
        out.Add("images/common/folder.png", EncodePng(c));
    }
    {
        Canvas c(132, 20);
        c.FillRoundRect(0, 0, 132, 20, 4, {255, 176, 64, 140});
        out.Add("images/common/loadsave-hilite.png", EncodePng(c));
    }
}

} // namespace

void WriteMainPanelArt(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    const std::vector<bool> fiveToggles(5, true);
    const std::vector<Layout> layouts = {
        {"panels/main/base", "base", "", 120, 168, {"option", "manage", "build"}},
        {"panels/main/build",
         "build",
         "Build",
         420,
         52,
         {"floor", "wall", "units", "shops", "special", "object"}},

        {"panels/main/units", "units", "Units", 300, 76, {"small", "medium", "large", "huge"}},

        {"panels/main/option",
         "option",
         "Options",
         420,
         52,
         {"setup", "save", "load", "demol", "exit", "scen"}},
        {"panels/main/settin",
         "settin",
         "Settings",
         420,
         76,
         {"floors", "detail", "shadow", "music", "sfx"},
         fiveToggles},
        {"panels/main/manag",
         "manag",
         "Manage",
         420,
         52,
         {"money", "mall", "staff", "people", "promo"}},
        {"panels/main/mess", "mess", "Messages", 400, 300, {"close"}},
        {"panels/staff", "staff", "Staff", 420, 260,
         Join(Join({"hire", "maint", "secur", "person", "close", "resrch"}, Numbered("sel", 1, 9)),
              Join(Numbered("sel", 10, 18), {"prev", "next"}))},
        {"panels/staffpop",
         "stfpop",
         "Staff member",
         220,
         120,
         {"close", "dismis", "move", "follow"}},
        {"panels/celeb", "celeb", "Celebrity", 220, 160, {"close", "follow"}},
        {"panels/criminal", "crim", "Criminal", 220, 160, {"close", "follow"}},
        {"panels/shopper", "shoppr", "Shopper", 160, 220, {"close", "follow"}},
        {"panels/shoppers",
         "shoprs",
         "Shoppers",
         420,
         200,
         {"close", "visits", "mood", "arrive", "spend", "all", "year", "month", "celb"}},
        {"panels/finance",
         "financ",
         "Finance",
         360,
         220,
         {"close", "all", "year", "month", "loans"}},
        {"panels/loans",
         "loans",
         "Loans",
         300,
         120,
         {"nextl", "prevl", "amdown", "amup", "tmdown", "tmup", "take"}},
        {"panels/mall",
         "mall",
         "Mall",
         360,
         220,
         {"income", "shops", "sales", "close", "all", "year", "month"}},
        // The description flows from 59 rows under the top; cash and time bar
        // sit 35 to 47 rows above the bottom.
        {"panels/info", "info", "Scenario", 330, 260, {"close"}, {}, 70},
        {"panels/special", "spec", "Room", 240, 200, {"close"}},
        {"panels/promo", "atrium", "Promotions", 500, 240, {"close", "campa", "campb", "campc",
                                                            "event", "rema",  "remb",  "remc",
                                                            "remd",  "nextp", "prevp", "jan",
                                                            "feb",   "mar",   "apr",   "may",
                                                            "jun",   "jul",   "aug",   "sep",
                                                            "oct",   "nov",   "dec"}},
    };
    // Button k's file is "<k>-<word>_s.png": the month slots 12 to 23 carry
    // their numbers, the staff rows "sel1" and "sel10" at colours 7 and 16.
    for (const Layout& l : layouts) AddLayout(out, f, l, described);
    // The lists: a paging button at each end and square rows for icons.
    const struct {
        const char* folder;
        const char* stem;
        int rows;
    } lists[] = {{"panels/main/floor", "floor", 5},
                 {"panels/main/shops", "shops", 6},
                 {"panels/main/object", "object", 6},
                 {"panels/main/spec", "spec", 6}};
    for (const auto& l : lists) {
        PanelArt art;
        art.folder = std::string("images/") + l.folder;
        art.stem = l.stem;
        const int width = 6 + 24 + l.rows * 68 + 24 + 6;
        art.background = Slate(f, width, 76, "");
        // Clear windows under the rows: the icons and the empty-row picture
        // are drawn before the panel.
        for (int r = 0; r < l.rows; ++r)
            for (int y = 6; y < 70; ++y)
                for (int x = 32 + r * 68; x < 96 + r * 68; ++x)
                    art.background.Set(x, y, {0, 0, 0, 0});
        for (int i = 0; i < l.rows + 2; ++i) {
            PanelButtonArt b;
            const bool paging = i < 2;
            b.word = paging ? (i == 0 ? "back" : "next") : "row" + std::to_string(i - 1);
            b.x = paging ? (i == 0 ? 6 : width - 30) : 32 + (i - 2) * 68;
            b.y = 6;
            b.active = paging ? ButtonPicture(f, 24, 64, i == 0 ? "<" : ">", kLit)
                              : Plate(64, 64, {255, 176, 64, 110});
            art.buttons.push_back(std::move(b));
        }
        Keep(out, art, described);
    }
    {
        // The shop panel: six push buttons and two slider knobs (no buttons).
        PanelArt art;
        art.folder = "images/panels/shop";
        art.stem = "shop";
        art.background = Slate(f, 480, 260, "Shop");
        const char* words[] = {"pwall", "nwall",  "pfloor", "nfloor",
                               "apply", "cancel", "point",  "point"};
        for (int i = 0; i < 8; ++i) {
            PanelButtonArt b;
            b.word = words[i];
            b.x = 10 + (i % 4) * 60;
            b.y = 260 - (40 + (i / 4) * 30 + 20);
            b.active = i < 6 ? ButtonPicture(f, 54, 20, b.word, kLit) : Plate(12, 20, kLit);
            art.buttons.push_back(std::move(b));
        }
        Keep(out, art, described);
    }
    {
        // The navigation bar: the storey picture at (5, 72), the cash ending
        // at (125, 68), two rows of buttons on the right; the message strip
        // covers the lowest 40 rows. The button faces are part of the
        // background; the highlight shows over them.
        PanelArt art;
        art.folder = "images/panels/main/nav";
        art.stem = "nav";
        art.background = Slate(f, 320, 100, "");
        art.background.FillRoundRect(48, 24, 80, 20, 4, {12, 14, 30, 240});
        const struct {
            const char* word;
            const char* label;
            int column, row; // row 0 on top
        } buttons[] = {{"up", "Up", 0, 0},  {"down", "Dn", 0, 1}, {"build", "Bld", 1, 0},
                       {"rotR", "R", 2, 0}, {"rotL", "L", 3, 0},  {"msg", "Msg", 4, 0},
                       {"0x", "||", 1, 1},  {"1x", "1x", 2, 1},   {"2x", "2x", 3, 1},
                       {"3x", "3x", 4, 1}};
        for (const auto& b : buttons) {
            PanelButtonArt art2;
            art2.word = b.word;
            art2.x = 134 + b.column * 36;
            art2.y = b.row == 0 ? 72 : 46;
            art2.active = ButtonPicture(f, 32, 22, b.label, kLit);
            Stamp(art.background, ButtonPicture(f, 32, 22, b.label, kFace), art2.x,
                  100 - art2.y - 22);
            art.buttons.push_back(std::move(art2));
        }
        Keep(out, art, described);
    }
    // The two boxes: text lines (or the typing field) above, OK and cancel
    // side by side along the bottom.
    for (const char* box : {"dialog", "input"}) {
        PanelArt art;
        art.folder = std::string("images/") + box;
        art.stem = box;
        art.background = Slate(f, 300, 110, "");
        if (std::string(box) == "input") {
            // The field the typed name shows in: rows 24 to 48 from the top.
            art.background.FillRoundRect(34, 24, 232, 24, 4, kEdge);
            art.background.FillRoundRect(36, 26, 228, 20, 3, {12, 14, 30, 240});
        }
        const char* words[2] = {"ok", "cancel"};
        for (int i = 0; i < 2; ++i) {
            PanelButtonArt b;
            b.word = words[i];
            b.x = 40 + i * 130;
            b.y = 10;
            b.active = ButtonPicture(f, 90, 22, i == 0 ? "OK" : "Cancel", kLit);
            Stamp(art.background, ButtonPicture(f, 90, 22, i == 0 ? "OK" : "Cancel", kFace), b.x,
                  110 - b.y - 22);
            art.buttons.push_back(std::move(b));
        }
        Keep(out, art, described);
    }
    // Plain pictures of the main panel, each with its level variants.
    const struct {
        const char* path;
        int w, h;
    } plates[] = {{"panels/main/nav/cost", 96, 28},
                  {"panels/main/nav/time", 96, 28},
                  {"panels/main/nav/message", 290, 40},
                  {"panels/main/noicon", 64, 64}};
    const Colour tints[4] = {kSlate, {40, 70, 50, 230}, {80, 50, 40, 230}, {50, 40, 90, 230}};
    for (const auto& p : plates) {
        for (int v = 0; v <= 3; ++v) {
            const std::string name =
                std::string("images/") + p.path + (v ? std::to_string(v) : "") + ".png";
            out.Add(name, EncodePng(Plate(p.w, p.h, tints[v])));
        }
    }
    // The swatch frame: 56 x 56 pixels of the screen's top-left corner with
    // a clear 40 x 40 window at (8, 8).
    for (int v = 0; v <= 3; ++v) {
        Canvas c(64, 64);
        c.FillRect(4, 4, 48, 48, Mix(kEdge, tints[v], 0.3f));
        for (int y = 8; y < 48; ++y)
            for (int x = 8; x < 48; ++x) c.Set(x, y, {0, 0, 0, 0});
        out.Add("images/panels/main/base/texwin" + (v ? std::to_string(v) : std::string()) + ".png",
                EncodePng(c));
    }
    out.Add("images/panels/main/option/6-info.png", EncodePng(Plate(60, 18, {90, 200, 120, 255})));
    {
        Canvas c(32, 32);
        c.Ring(16, 16, 13, 3, kLit);
        out.Add("images/panels/active.png", EncodePng(c));
    }
    WriteLoadSaveArt(out, f, described);
    for (int storey = 2; storey <= 10; ++storey) {
        Canvas c(40, 24);
        c.FillRoundRect(0, 0, 40, 24, 5, kSlate);
        f.bold.DrawCentred(c, std::to_string(storey), 16, 20, 18, kInk, false);
        out.Add("images/panels/main/nav/lev" + std::to_string(storey) + ".png", EncodePng(c));
    }
}

} // namespace mkdata
