// The in-game interface art: the main panel's menus, lists, labels, texture
// frame and navigation bar, the message window and the side panels. Every
// panel is a translucent slate with a title and a grid of labelled buttons.
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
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
constexpr Colour kFace{56, 62, 100, 255};
constexpr Colour kGreyed{50, 54, 74, 255};
constexpr Colour kGreyedInk{164, 168, 184, 255};
constexpr Colour kDarkInk{20, 20, 40, 255};
// Asks ButtonPicture for the ink that reads on its face.
constexpr Colour kInkForFace{0, 0, 0, 0};

// A caption's ink on a face: dark on a light face, light on a dark one, at
// least 4.5:1 either way.
Colour InkOn(Colour fill) {
    const auto channel = [](uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    const double l = 0.2126 * channel(fill.r) + 0.7152 * channel(fill.g) + 0.0722 * channel(fill.b);
    return l > 0.25 ? kDarkInk : kInk;
}
constexpr Colour kOn{110, 200, 130, 255};

// The option menu opens above the base menu (168 rows, 120 wide) with its
// bottom edge 220 rows under the screen's top, left of the in-game load and
// save screens: two rows of three buttons, no title.
constexpr int kOptionWidth = 144, kOptionHeight = 52;
constexpr int kOptionButtonWidth = 44, kOptionButtonHeight = 18;
// Menus that open at the screen's left beside the pop-ups at its right.
constexpr int kLeftMenuWidth = 284;

struct Layout {
    const char* folder; // under images/
    const char* stem;
    const char* title;
    int width, height;
    std::vector<std::string> words; // one per legend colour
    std::vector<bool> toggles = {};
    int buttonWidth = 0; // 0: fitted to the grid
    // The buttons' top-left corners (buttonWidth wide) instead of the grid.
    std::vector<std::array<int, 2>> at = {};
    // Push buttons the game disables at times: they get a greyed "_i" picture.
    std::vector<bool> greyed = {};
    int buttonHeight = 0; // 0: fitted to the grid
};

// The largest caption size up to 12 at which the label fits a w x h face.
int CaptionSize(const Faces& f, const std::string& label, int w, int h) {
    int size = std::min(12, h - 4);
    while (size > 8 && f.bold.TextWidth(label, size) > w - 4) --size;
    return size;
}

Canvas Slate(const Faces& f, int w, int h, const char* title) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 8, kEdge);
    c.FillRoundRect(2, 2, float(w - 4), float(h - 4), 7, kSlate);
    if (title && *title) f.bold.Draw(c, title, 12, 8, 14, kInk);
    return c;
}

// `size` 0 fits the caption to the face; `ink` with alpha 0 is chosen for the
// face.
Canvas ButtonPicture(const Faces& f, int w, int h, const std::string& label, Colour fill,
                     Colour ink = kInkForFace, int size = 0) {
    if (ink.a == 0) ink = InkOn(fill);
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 4, Mix(fill, kSlate, 0.4f));
    c.FillRoundRect(1, 1, float(w - 2), float(h - 2), 3, fill);
    if (size <= 0) size = CaptionSize(f, label, w, h);
    // Bold: strokes of a single pixel fade where the face is drawn filtered.
    f.bold.DrawCentred(c, label, size, w / 2, h / 2 + size / 2 - 1, ink, false);
    return c;
}

// A switch: its face with a box at the left, filled when on.
Canvas SwitchPicture(const Faces& f, int w, int h, const std::string& label, Colour fill, bool on) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 4, Mix(fill, kSlate, 0.4f));
    c.FillRoundRect(1, 1, float(w - 2), float(h - 2), 3, fill);
    const int box = h - 6;
    c.FillRect(4, 3, box, box, {20, 20, 40, 255});
    c.FillRect(6, 5, box - 4, box - 4, on ? Colour{250, 250, 235, 255} : Colour{40, 44, 66, 255});
    const int size = std::min(12, h - 4);
    f.regular.DrawCentred(c, label + (on ? " on" : " off"), size, (w + box + 4) / 2,
                          h / 2 + size / 2 - 1, InkOn(fill), false);
    return c;
}

// The label shown on a button: the first letters of its word.
std::string Label(const std::string& word) {
    // Words cut short in their file names, said in full on the face, short
    // enough for the option menu's size (the tooltips say more).
    if (word == "demol") return "clear";
    if (word == "scen") return "goals";
    return word.substr(0, std::min<size_t>(6, word.size()));
}

// A push button's label: the whole word where it fits the face at the
// smallest size the face shrinks its label to, else its first letters.
std::string ButtonLabel(const Faces& f, const std::string& word, int w) {
    const std::string label = Label(word);
    // A word said otherwise on the face keeps that; a cut one shows whole
    // where it fits ("special", not "specia").
    if (word.compare(0, label.size(), label) != 0 || label.size() >= word.size()) return label;
    return f.bold.TextWidth(word, 8) <= w - 4 ? word : label;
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
    const int bh =
        l.buttonHeight ? l.buttonHeight : std::min(18, (l.height - top - margin) / rows - gap);
    // One caption size for the whole menu: the size the longest caption fits.
    int size = 12;
    for (const std::string& word : l.words)
        size = std::min(size, CaptionSize(f, ButtonLabel(f, word, bw), bw, bh));
    for (int i = 0; i < n; ++i) {
        const int col = i % std::max(1, cols), row = i / std::max(1, cols);
        PanelButtonArt b;
        b.word = l.words[static_cast<size_t>(i)];
        b.toggle = i < static_cast<int>(l.toggles.size()) && l.toggles[static_cast<size_t>(i)];
        const bool placed = static_cast<size_t>(i) < l.at.size();
        b.x = placed ? l.at[static_cast<size_t>(i)][0]
                     : margin + col * (bw + gap) + (b.toggle ? 1 : 0);
        const int topRow = placed ? l.at[static_cast<size_t>(i)][1] : top + row * (bh + gap);
        b.y = l.height - (topRow + bh);
        b.active = b.toggle ? SwitchPicture(f, bw, bh, Label(b.word), kLit, true)
                            : ButtonPicture(f, bw, bh, ButtonLabel(f, b.word, bw), kLit,
                                            kInkForFace, size);
        // A switch shows its "off" picture over the background's "on" face.
        if (b.toggle) b.inactive = SwitchPicture(f, bw, bh, Label(b.word), kUnlit, false);
        if (i < static_cast<int>(l.greyed.size()) && l.greyed[static_cast<size_t>(i)])
            b.inactive =
                ButtonPicture(f, bw, bh, ButtonLabel(f, b.word, bw), kGreyed, kGreyedInk, size);
        // The background shows every button at rest; its picture lights on hover.
        const Canvas rest = b.toggle ? SwitchPicture(f, bw, bh, Label(b.word), kOn, true)
                                     : ButtonPicture(f, bw, bh, ButtonLabel(f, b.word, bw), kUnlit,
                                                     kInkForFace, size);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                art.background.Blend(b.x + x, topRow + y, rest.Get(x, y));
            }
        art.buttons.push_back(std::move(b));
    }
    Keep(out, art, described);
}

// Blends a picture onto another with its top-left corner at (x, y).
void Stamp(Canvas& onto, const Canvas& picture, int x, int y) {
    for (int row = 0; row < picture.Height(); ++row)
        for (int col = 0; col < picture.Width(); ++col)
            onto.Blend(x + col, y + row, picture.Get(col, row));
}

// A frame `thickness` pixels wide round a faintly tinted middle (not fully
// clear: the button is hit-tested on its picture's opaque pixels).
Canvas Ring(int w, int h, int thickness, Colour colour) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 5, colour);
    const Colour tint{colour.r, colour.g, colour.b, 40};
    for (int y = thickness; y < h - thickness; ++y)
        for (int x = thickness; x < w - thickness; ++x) c.Set(x, y, tint);
    return c;
}

Canvas Plate(int w, int h, Colour fill) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 6, kEdge);
    c.FillRoundRect(2, 2, float(w - 4), float(h - 4), 5, fill);
    return c;
}

// A label on the line of a value the game draws `up` pixels above the
// picture's bottom edge (the game's text sits a few rows below its y).
void TextAt(Canvas& c, const Typeface& face, const std::string& text, int size, int x, int up,
            Colour colour = kInk) {
    constexpr int kGameTextDrop = 6;
    face.Draw(c, text, size, x, c.Height() - up + kGameTextDrop, colour);
}

// A push button whose lower-left corner is (x, up) from the panel's lower-left
// corner, shown at rest on the background.
void AddButton(PanelArt& art, const Faces& f, const std::string& word, const std::string& label,
               int x, int up, int w, int h) {
    PanelButtonArt b;
    b.word = word;
    b.x = x;
    b.y = up;
    b.active = ButtonPicture(f, w, h, label, kLit);
    Stamp(art.background, ButtonPicture(f, w, h, label, kFace), x,
          art.background.Height() - up - h);
    art.buttons.push_back(std::move(b));
}

// A push button showing a small picture instead of letters (its tooltip
// names it): `draw` paints the picture over the face.
void AddPictureButton(PanelArt& art, const Faces& f, const std::string& word, int x, int up, int w,
                      int h, const std::function<void(Canvas&, Colour ink)>& draw) {
    PanelButtonArt b;
    b.word = word;
    b.x = x;
    b.y = up;
    b.active = ButtonPicture(f, w, h, "", kLit);
    draw(b.active, InkOn(kLit));
    Canvas rest = ButtonPicture(f, w, h, "", kFace);
    draw(rest, InkOn(kFace));
    Stamp(art.background, rest, x, art.background.Height() - up - h);
    art.buttons.push_back(std::move(b));
}

// A triangle pointing left (dir -1) or right (+1) with its tip at (x, y).
void Arrow(Canvas& c, float x, float y, float size, int dir, Colour colour) {
    for (float t = 0; t <= size; t += 0.5f) {
        const float half = t * 0.6f;
        c.FillRect(int(x - dir * t), int(y - half), 1, std::max(1, int(half * 2)), colour);
    }
}

// A little swatch of a wall (bricks) or a floor (tiles).
void Swatch(Canvas& c, int x, int y, int w, int h, bool wall) {
    const Colour base = wall ? Colour{180, 90, 60, 255} : Colour{220, 210, 190, 255};
    const Colour line = wall ? Colour{240, 225, 200, 255} : Colour{120, 110, 100, 255};
    c.FillRect(x, y, w, h, base);
    if (wall) {
        for (int r = 0; r * 3 < h; ++r) {
            c.FillRect(x, y + r * 3, w, 1, line);
            for (int k = (r % 2) * 2; k < w; k += 4) c.FillRect(x + k, y + r * 3, 1, 3, line);
        }
    } else {
        for (int k = 0; k < w; k += 4) c.FillRect(x + k, y, 1, h, line);
        for (int k = 0; k < h; k += 4) c.FillRect(x, y + k, w, 1, line);
    }
}

// A dark well behind a bar or a gauge.
void Well(Canvas& c, int x, int up, int w, int h) {
    c.FillRect(x - 1, c.Height() - up - h - 1, w + 2, h + 2, {10, 12, 28, 235});
}

// The finance panel: money column on the left (values end at x 135), the
// bars of the two income sources and six expense items from x 198, the
// three period buttons under the highlight places on the right.
void AddFinancePanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/finance";
    art.stem = "financ";
    art.background = Slate(f, 360, 270, "Finance");
    Canvas& c = art.background;
    const struct {
        const char* label;
        int up;
    } money[] = {{"Cash", 240}, {"Income", 200}, {"Costs", 166}, {"Net", 131}, {"Loans", 91}};
    for (const auto& m : money) TextAt(c, f.regular, m.label, 11, 10, m.up);
    const struct {
        const char* label;
        int up;
    } rows[] = {{"Rent", 226},  {"Sales", 204}, {"Wages", 171},  {"Land", 149},
                {"Build", 127}, {"Promo", 105}, {"Science", 84}, {"Repay", 61}};
    for (const auto& r : rows) {
        TextAt(c, f.regular, r.label, 10, 150, r.up + 4);
        Well(c, 198, r.up, 104, 12);
    }
    AddButton(art, f, "close", "X", 330, 238, 20, 20);
    AddButton(art, f, "all", "All", 328, 180, 20, 20);
    AddButton(art, f, "year", "Yr", 328, 140, 20, 20);
    AddButton(art, f, "month", "Mo", 328, 100, 20, 20);
    // Above the loans panel, which hangs over the lowest 52 rows.
    AddButton(art, f, "loans", "Loans", 10, 58, 70, 20);
    Keep(out, art, described);
    // The bars: one column of two tiles (8 + 4 rows) stretched to the length.
    for (const auto& bar : {std::pair{"barin", Colour{90, 210, 110, 255}},
                            std::pair{"barout", Colour{230, 90, 80, 255}}}) {
        Canvas b(4, 12);
        for (int y = 0; y < 12; ++y) b.FillRect(0, y, 4, 1, Mix(bar.second, kSlate, y / 24.0f));
        out.Add(std::string("images/panels/finance/") + bar.first + ".png", EncodePng(b));
    }
}

// The message window: the game writes the messages from x 20 in lines
// wrapped to the ticker's picture (290, a little more as drawn), the newest
// 23 rows under the top and the oldest down to 300 rows under it; the
// title and the close button stand in a column of their own right of them.
void AddMessageWindow(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/main/mess";
    art.stem = "mess";
    art.background = Slate(f, 460, 320, "");
    Canvas& c = art.background;
    c.FillRect(372, 8, 1, 304, kEdge);
    f.bold.Draw(c, "Messages", 11, 380, 20, kInk);
    AddButton(art, f, "close", "Close", 384, 320 - 52, 60, 22);
    Keep(out, art, described);
}

// The three campaigns' colours, shared by the slot pictures and the tools.
constexpr Colour kCampaign[3] = {{230, 80, 80, 255}, {90, 200, 110, 255}, {90, 140, 240, 255}};

// The promotions panel. Left: the three campaign rows (prices drawn by the
// game from x 54, 186 to 260 rows up), the event row (price 136 up), the
// current event's 112-wide picture from (48, 51) and its name at (22, 29).
// Right: the twelve month slots, three across and four down, each with the
// event's icon at (7, 7) and the campaigns' picture at (58, 6).
void AddPromotionsPanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/promo";
    art.stem = "atrium";
    art.background = Slate(f, 500, 290, "Promotions");
    Canvas& c = art.background;
    // The price wells and the name's line.
    for (int up : {260, 223, 186, 136}) Well(c, 54, up - 8, 70, 18);
    Well(c, 18, 22, 170, 16);
    AddButton(art, f, "close", "X", 470, 262, 20, 20);
    const char* campaigns[3] = {"campa", "campb", "campc"};
    const char* removals[4] = {"rema", "remb", "remc", "remd"};
    const int rowUp[4] = {260, 223, 186, 136};
    // A campaign's button wears its band as the month slots show it.
    for (int i = 0; i < 3; ++i)
        AddPictureButton(art, f, campaigns[i], 8, rowUp[i] - 9, 40, 20, [&](Canvas& b, Colour ink) {
            b.FillRoundRect(3, 4, 10, 12, 3, kCampaign[i]);
            f.bold.DrawCentred(b, std::string(1, char('A' + i)), 11, 26, 15, ink, false);
        });
    AddButton(art, f, "event", "Event", 8, rowUp[3] - 9, 40, 20);
    for (int i = 0; i < 4; ++i) AddButton(art, f, removals[i], "Del", 130, rowUp[i] - 9, 40, 20);
    // Paging beside the event's picture.
    AddButton(art, f, "nextp", ">", 166, 80, 24, 22);
    AddButton(art, f, "prevp", "<", 18, 80, 24, 22);
    const char* months[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                              "jul", "aug", "sep", "oct", "nov", "dec"};
    const char* labels[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    constexpr int kSlotW = 94, kSlotH = 56;
    for (int m = 0; m < 12; ++m) {
        const int x = 200 + (m % 3) * (kSlotW + 4);
        const int up = 10 + (3 - m / 3) * (kSlotH + 4);
        PanelButtonArt b;
        b.word = months[m];
        b.x = x;
        b.y = up;
        // A frame round the slot: its label and pictures stay in sight.
        b.active = Ring(kSlotW, kSlotH, 3, kLit);
        const int top = c.Height() - up - kSlotH;
        c.FillRoundRect(float(x), float(top), float(kSlotW), float(kSlotH), 5, kUnlit);
        // The icon's and the campaigns' windows.
        c.FillRect(x + 7, top + kSlotH - 41, 43, 34, {12, 14, 30, 240});
        c.FillRect(x + 58, top + kSlotH - 42, 32, 36, {12, 14, 30, 240});
        f.regular.Draw(c, labels[m], 9, x + 8, top + 11, kInk);
        art.buttons.push_back(std::move(b));
    }
    Keep(out, art, described);
    // The month slots' campaign pictures: one band per campaign booked.
    for (int set = 1; set <= 7; ++set) {
        Canvas p(32, 36);
        for (int i = 0; i < 3; ++i)
            if (set & (1 << i)) p.FillRoundRect(2, float(2 + i * 11), 28, 10, 3, kCampaign[i]);
        out.Add("images/panels/promo/promo" + std::to_string(set) + ".png", EncodePng(p));
    }
    // The tools' cursors: a campaign's or the event's badge, crossed out
    // for the removal tools.
    for (int k = 1; k <= 8; ++k) {
        Canvas p(32, 32);
        const int kind = (k - 1) % 4;
        const Colour fill = kind < 3 ? kCampaign[kind] : kLit;
        p.FillRoundRect(4, 4, 24, 24, 6, kEdge);
        p.FillRoundRect(6, 6, 20, 20, 5, fill);
        f.bold.DrawCentred(p, kind < 3 ? std::string(1, char('A' + kind)) : "E", 14, 16, 22,
                           {20, 20, 40, 255}, false);
        if (k > 4)
            for (int t = 0; t < 28; ++t) {
                p.FillRect(2 + t, 2 + t, 3, 3, {200, 20, 20, 255});
                p.FillRect(27 - t, 2 + t, 3, 3, {200, 20, 20, 255});
            }
        out.Add("images/panels/promo/c" + std::to_string(k) + ".png", EncodePng(p));
    }
}

// The loans panel: the viewed loan on the left (values from x 56), the
// chosen amount and term on the right (values end at x 242) with their
// steppers, paging and the take button along the bottom.
void AddLoansPanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/loans";
    art.stem = "loans";
    art.background = Slate(f, 300, 100, "Loans");
    Canvas& c = art.background;
    TextAt(c, f.regular, "Owed", 10, 8, 73);
    TextAt(c, f.regular, "Rate", 10, 8, 53);
    TextAt(c, f.regular, "Months", 10, 8, 33);
    TextAt(c, f.regular, "Amount", 10, 132, 53);
    TextAt(c, f.regular, "Term", 10, 132, 33);
    AddButton(art, f, "nextl", ">", 34, 6, 22, 18);
    AddButton(art, f, "prevl", "<", 8, 6, 22, 18);
    AddButton(art, f, "amdown", "-", 248, 50, 22, 16);
    AddButton(art, f, "amup", "+", 272, 50, 22, 16);
    AddButton(art, f, "tmdown", "-", 248, 30, 22, 16);
    AddButton(art, f, "tmup", "+", 272, 30, 22, 16);
    AddButton(art, f, "take", "Take loan", 180, 6, 90, 18);
    Keep(out, art, described);
}

// The mall panel: storeys and cells on the left with the rating, crowding
// and crime gauges (x 47, at most 44 wide), the category chart from x 154
// (at most 64 long), the figures from x 273; the view buttons along the top
// and the period buttons along the bottom under the highlight places.
void AddMallPanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/mall";
    art.stem = "mall";
    // The game writes the first year after the title.
    art.background = Slate(f, 360, 290, "Year");
    Canvas& c = art.background;
    f.bold.Draw(c, "Mall", 12, 262, 14, kInk);
    TextAt(c, f.regular, "Storeys", 10, 8, 222);
    TextAt(c, f.regular, "Cells", 10, 8, 189);
    const struct {
        const char* label;
        int up;
    } gauges[] = {{"Rate", 140}, {"Busy", 112}, {"Crime", 84}};
    for (const auto& g : gauges) {
        TextAt(c, f.regular, g.label, 9, 8, g.up + 8);
        Well(c, 47, g.up, 44, 14);
    }
    const int rowUp[8] = {217, 199, 181, 163, 145, 127, 109, 91};
    // The game writes each row's category name left of its well.
    for (int r = 0; r < 8; ++r) Well(c, 154, rowUp[r], 64, 14);
    const struct {
        const char* label;
        int up;
    } figures[] = {{"Shops", 222}, {"People", 189}, {"Rent", 156}, {"Markup", 123}, {"Avg", 90}};
    for (const auto& fig : figures) {
        const int width = f.regular.TextWidth(fig.label, 9);
        TextAt(c, f.regular, fig.label, 9, 269 - width, fig.up);
    }
    // The three views as pictures: a dollar for income, a shop front for
    // the shops, a shopping bag for the sales (their tooltips name them).
    const Colour dark{20, 20, 40, 255};
    AddPictureButton(art, f, "income", 119, 252, 20, 20, [&](Canvas& b, Colour ink) {
        f.bold.DrawCentred(b, "$", 14, 10, 15, ink, false);
    });
    AddPictureButton(art, f, "shops", 158, 252, 20, 20, [&](Canvas& b, Colour) {
        b.FillRect(3, 5, 14, 3, {200, 50, 50, 255});
        b.FillRect(4, 8, 12, 8, dark);
        b.FillRect(6, 10, 4, 6, {170, 210, 240, 255});
        b.FillRect(11, 10, 3, 3, {170, 210, 240, 255});
    });
    AddPictureButton(art, f, "sales", 197, 252, 20, 20, [&](Canvas& b, Colour ink) {
        b.Ring(10, 7, 3.5f, 1.5f, ink);
        b.FillRoundRect(4, 8, 12, 9, 2, {60, 110, 200, 255});
    });
    AddButton(art, f, "close", "X", 330, 258, 20, 20);
    AddButton(art, f, "all", "All", 118, 40, 20, 20);
    AddButton(art, f, "year", "Yr", 158, 40, 20, 20);
    AddButton(art, f, "month", "Mo", 197, 40, 20, 20);
    Keep(out, art, described);
    // The gauge: one column of three tiles (8 + 4 + 2 rows); the chart bar a
    // plain picture stretched to the bar's length.
    Canvas gauge(4, 14);
    for (int y = 0; y < 14; ++y) gauge.FillRect(0, y, 4, 1, Mix(kLit, kSlate, y / 28.0f));
    out.Add("images/panels/mall/barmall.png", EncodePng(gauge));
    Canvas bar(64, 16);
    for (int y = 0; y < 16; ++y)
        bar.FillRect(0, y, 64, 1, Mix(Colour{110, 170, 255, 255}, kSlate, y / 32.0f));
    out.Add("images/panels/mall/barshop.png", EncodePng(bar));
}

// The shoppers panel: the figures along the top (ending at x 81, 157, 241 and
// 341), transport (from 75 up) and wealth (from 163 up) bars from x 20, the
// age bars from x 254 (each at most 102 long, rows 22 apart), the measure
// buttons under the highlight column at x 172 and the period buttons along
// the bottom; the bar picture is two tiles of one column (16 + 2 rows).
void AddShoppersPanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/shoppers";
    art.stem = "shoprs";
    art.background = Slate(f, 370, 300, "");
    Canvas& c = art.background;
    auto rightAligned = [&](const std::string& text, int end, int up) {
        TextAt(c, f.regular, text, 9, end - f.regular.TextWidth(text, 9), up);
    };
    const struct {
        const char* label;
        int end;
    } figures[] = {{"Arrivals", 81}, {"Visits", 157}, {"Average", 241}, {"Spent", 341}};
    for (const auto& fig : figures) rightAligned(fig.label, fig.end, 284);
    TextAt(c, f.regular, "In mall", 9, 10, 48);
    // The game writes each group's name into its bar's well.
    for (int k = 0; k < 8; ++k) Well(c, 254, 75 + 22 * k, 102, 18);
    for (int k = 0; k < 4; ++k) {
        Well(c, 20, 75 + 22 * k, 102, 18);
        Well(c, 20, 163 + 22 * k, 102, 18);
    }
    AddButton(art, f, "close", "X", 346, 278, 18, 18);
    const struct {
        const char* word;
        const char* label;
        int up;
    } measures[] = {{"visits", "Visits", 207},
                    {"mood", "Mood", 167},
                    {"arrive", "Arrive", 127},
                    {"spend", "Spend", 87}};
    for (const auto& m : measures) {
        rightAligned(m.label, 174, m.up + 8);
        // A round choice marker: the measure's name stands beside it.
        AddPictureButton(art, f, m.word, 178, m.up, 20, 20, [](Canvas& b, Colour ink) {
            b.Ring(10, 10, 6, 2, ink);
            b.FillCircle(10, 10, 2.5f, ink);
        });
    }
    AddButton(art, f, "all", "All", 140, 32, 20, 20);
    AddButton(art, f, "year", "Yr", 180, 32, 20, 20);
    AddButton(art, f, "month", "Mo", 218, 32, 20, 20);
    AddButton(art, f, "celb", "Celeb", 296, 32, 60, 20);
    Keep(out, art, described);
    Canvas bar(4, 18);
    for (int y = 0; y < 18; ++y)
        bar.FillRect(0, y, 4, 1, Mix(Colour{120, 220, 140, 255}, kSlate, y / 36.0f));
    out.Add("images/panels/shoppers/bar.png", EncodePng(bar));
}

// The staff panel: the figures of the three kinds along the top (counts end
// at x 182, 280 and 378, wages below them, the kind buttons left of them),
// the 3D view at the left above the type's wage and the hire button, the nine
// type rows and the nine research rows side by side, the research button and
// the chosen item's price at the bottom right.
void AddStaffPanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/staff";
    art.stem = "staff";
    art.background = Slate(f, 560, 280, "Staff");
    Canvas& c = art.background;
    TextAt(c, f.regular, "Hired", 9, 120, 262);
    TextAt(c, f.regular, "Wages", 9, 205, 262);
    const char* kinds[] = {"Maint", "Guards", "Costume"};
    for (int k = 0; k < 3; ++k) TextAt(c, f.regular, kinds[k], 9, 132 + 98 * k, 240);
    // The 3D view's window: x 21 to 81, rows 78 to 178 from the top.
    Well(c, 21, 280 - 178, 60, 100);
    TextAt(c, f.regular, "Wage", 9, 10, 92);
    const int rowUp[9] = {180, 163, 146, 129, 112, 95, 78, 61, 44};
    for (int r = 0; r < 9; ++r) Well(c, 332, rowUp[r] + 1, 202, 14);
    AddButton(art, f, "hire", "Hire", 21, 55, 60, 20);
    AddButton(art, f, "maint", "M", 99, 205, 28, 28);
    AddButton(art, f, "secur", "S", 197, 205, 28, 28);
    AddButton(art, f, "person", "C", 295, 205, 28, 28);
    // Left of the staff pop-up, which opens over the screen's top-right corner.
    AddButton(art, f, "close", "X", 440, 252, 20, 20);
    AddButton(art, f, "resrch", "Research", 440, 10, 80, 20);
    for (int k = 0; k < 18; ++k) {
        PanelButtonArt b;
        b.word = "sel" + std::to_string(k + 1);
        b.x = k < 9 ? 100 : 330;
        b.y = rowUp[k % 9];
        // A frame round the row: its name and figures stay in sight.
        b.active = Ring(k < 9 ? 200 : 210, 17, 2, kLit);
        art.buttons.push_back(std::move(b));
    }
    AddButton(art, f, "prev", "<", 21, 25, 26, 20);
    AddButton(art, f, "next", ">", 55, 25, 26, 20);
    Keep(out, art, described);

    const std::string folder = "images/panels/staff/";
    // Drawn a row over its row's corner, 15 rows: the name written 5 over
    // the corner lies on it.
    Canvas bar(16, 15);
    for (int y = 0; y < 15; ++y) bar.FillRect(0, y, 16, 1, Mix(kLit, kSlate, y / 30.0f));
    out.Add(folder + "barstaff.png", EncodePng(bar));
    // Drawn 6 left of the row's name: it ends a column short of it.
    Canvas arrow(5, 12);
    for (int y = 0; y < 12; ++y) {
        const int reach = y < 6 ? y + 1 : 12 - y;
        arrow.FillRect(0, y, std::min(5, reach), 1, kLit);
    }
    out.Add(folder + "arrow.png", EncodePng(arrow));
    const struct {
        const char* file;
        const char* label;
        Colour fill;
    } signs[] = {{"main.png", "Maintenance", {90, 160, 230, 255}},
                 {"sec.png", "Security", {220, 90, 80, 255}},
                 {"inprog.png", "In progress", {230, 190, 70, 255}},
                 {"done.png", "Done", {90, 200, 120, 255}}};
    for (const auto& s : signs) {
        Canvas sign = Plate(64, 14, s.fill);
        // The sign's words fit inside its rim.
        int size = 9;
        while (size > 6 && f.bold.TextWidth(s.label, size) > 58) --size;
        if (f.bold.TextWidth(s.label, size) > 58)
            throw DataError(std::string("staff sign too narrow for ") + s.label);
        f.bold.DrawCentred(sign, s.label, size, 32, 11, InkOn(s.fill), false);
        out.Add(folder + s.file, EncodePng(sign));
    }
    const Colour frames[4] = {
        kLit, {120, 200, 255, 255}, {150, 230, 140, 255}, {240, 150, 220, 255}};
    // Drawn from 7 under the row's corner: its ring, clear of the picture's
    // lowest 4 rows and highest 3, holds the row's name and ends between
    // it and the names of the rows 17 over and under it.
    for (int v = 0; v <= 3; ++v) {
        Canvas frame(212, 27);
        frame.FillRoundRect(0, 3, 212, 20, 4, frames[v]);
        for (int y = 6; y < 20; ++y)
            for (int x = 3; x < 209; ++x) frame.Set(x, y, {0, 0, 0, 0});
        out.Add(folder + "empframe" + (v ? std::to_string(v) : std::string()) + ".png",
                EncodePng(frame));
    }
}

// The staff pop-up: the portrait's window at x 67 to 107, rows 85 to 155
// from the top; wage, jobs and years right-aligned at 110 and 153, the name
// above the portrait.
void AddStaffPopup(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/staffpop";
    art.stem = "stfpop";
    art.background = Slate(f, 200, 220, "Staff member");
    Canvas& c = art.background;
    Well(c, 67, 220 - 155, 40, 70);
    TextAt(c, f.regular, "Wage", 9, 12, 45);
    TextAt(c, f.regular, "Jobs", 9, 122, 96);
    TextAt(c, f.regular, "Years", 9, 122, 137);
    AddButton(art, f, "close", "X", 176, 196, 18, 18);
    AddButton(art, f, "dismis", "Dismiss", 8, 8, 58, 20);
    AddButton(art, f, "move", "Move", 71, 8, 58, 20);
    AddButton(art, f, "follow", "Follow", 134, 8, 58, 20);
    Keep(out, art, described);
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
        // The name's field (the game writes the name from nameX, its letters
        // on rows nameTop + 4 to nameTop + 13) and the bottom buttons' row.
        int nameX, nameTop, buttonsUp;
    };
    const Screen screens[] = {
        {"freeload", "frload", "Load a game", "Load", 376, 208, 190, 40, 65, 34, 336, 190, 143, 8},
        {"load", "panel", "Load a game", "Load", 360, 200, 85, 54, 243, 48, 222, 85, 156, 3},
        {"Save", "panel", "Save the game", "Save", 360, 204, 85, 58, 243, 52, 222, 85, 160, 3},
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
        // The name's field: an edged box the typed or chosen name shows in.
        art.background.FillRoundRect(float(s.nameX - 5), float(s.nameTop), 146, 18, 3, kEdge);
        art.background.FillRoundRect(float(s.nameX - 4), float(s.nameTop + 1), 144, 16, 3,
                                     {12, 14, 30, 250});
        const struct {
            const char* word;
            const char* label;
            int x, y, w;
        } buttons[] = {{"newfolder", "New", 10, s.buttonsUp, 52},
                       {"up", "Up", 66, s.buttonsUp, 40},
                       {"delete", "Del", 110, s.buttonsUp, 44},
                       {"scrollup", "^", s.scrollX, 120, 28},
                       {"scrolldown", "v", s.scrollX, 62, 28},
                       {"action", s.action, s.width - 144, s.buttonsUp, 64},
                       {"cancel", "Cancel", s.width - 76, s.buttonsUp, 66}};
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

// A line of round dots from (x0, y0) to (x1, y1).
void Stroke(Canvas& c, float x0, float y0, float x1, float y1, float width, Colour colour) {
    const int steps = std::max(2, int(std::hypot(x1 - x0, y1 - y0) * 2));
    for (int k = 0; k <= steps; ++k) {
        const float t = float(k) / float(steps);
        c.FillCircle(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, colour);
    }
}

// A face on a disc of `tint`: `good` from 0 (a frown, eyes half shut when
// `sleepy`, a wide mouth when `open`) to 1 (a broad smile).
Canvas MoodFace(int side, float good, Colour tint, bool sleepy, bool open) {
    Canvas c(side, side);
    const float r = side * 0.5f, ink = side / 12.0f;
    const Colour dark{30, 24, 40, 255};
    c.FillCircle(r, r, r, kEdge);
    c.FillCircle(r, r, r - 1.5f, tint);
    for (float ex : {r - side * 0.18f, r + side * 0.18f}) {
        if (sleepy && good < 0.5f) Stroke(c, ex - 2, r - 2, ex + 2, r - 2, ink, dark);
        else c.FillCircle(ex, r - side * 0.12f, ink * 0.9f, dark);
    }
    if (open && good < 0.5f) {
        c.FillCircle(r, r + side * 0.2f, side * 0.12f * (1.5f - good), dark);
        return c;
    }
    // The mouth: a curve whose ends rise with a good mood, fall with a bad.
    const float bend = (good - 0.5f) * side * 0.3f, half = side * 0.22f, y = r + side * 0.2f;
    float px = r - half, py = y - bend;
    for (int k = 1; k <= 8; ++k) {
        const float t = float(k) / 8 * 2 - 1;
        const float x = r + t * half, yy = y - bend * t * t;
        Stroke(c, px, py, x, yy, ink, dark);
        px = x, py = yy;
    }
    return c;
}

// A standing figure for a visitor group: the young smaller, the women and
// girls with long hair and a skirt, the oldest with a stick.
Canvas GroupFigure(int side, int group) {
    Canvas c(side, side);
    const bool female = group % 2 == 1;
    const Colour tile = female ? Colour{235, 150, 185, 255} : Colour{140, 180, 240, 255};
    c.FillRoundRect(0, 0, float(side), float(side), 4, kEdge);
    c.FillRoundRect(1.5f, 1.5f, side - 3.0f, side - 3.0f, 3, tile);
    const float height = side * (group < 2 ? 0.6f : 0.8f);
    const float cx = side * 0.5f, foot = side - 3.0f, top = foot - height;
    const float head = height * 0.16f;
    const Colour body =
        group >= 4 && group < 6 ? Colour{50, 50, 64, 255} : Colour{60, 70, 120, 255};
    const Colour hair = group >= 6 ? Colour{215, 215, 215, 255} : Colour{90, 60, 30, 255};
    if (female)
        c.FillRect(int(cx - head * 1.1f), int(top + head), int(head * 2.2f), int(head * 2), hair);
    c.FillCircle(cx, top + head, head, {240, 200, 160, 255});
    c.FillRect(int(cx - head * 1.05f), int(top - 1), int(head * 2.1f), int(head * 0.9f) + 1, hair);
    const float shoulders = top + head * 2.2f, hips = top + height * 0.62f;
    c.FillRoundRect(cx - head * 1.2f, shoulders, head * 2.4f, hips - shoulders, 2, body);
    if (female) {
        for (float y = hips; y < hips + height * 0.18f; y += 0.5f) {
            const float w = head * (1.2f + (y - hips) / height * 3);
            c.FillRect(int(cx - w), int(y), int(w * 2), 1, body);
        }
    }
    Stroke(c, cx - head * 0.5f, hips, cx - head * 0.6f, foot - 1, head * 0.7f, {40, 40, 50, 255});
    Stroke(c, cx + head * 0.5f, hips, cx + head * 0.6f, foot - 1, head * 0.7f, {40, 40, 50, 255});
    if (group >= 6)
        Stroke(c, cx + head * 2, shoulders + 3, cx + head * 2.3f, foot, 1.5f, {110, 70, 30, 255});
    return c;
}

// How a visitor came: on foot, by bus, by car or by train.
Canvas TransportPicture(int side, int kind) {
    Canvas c(side, side);
    c.FillRoundRect(0, 0, float(side), float(side), 4, kEdge);
    c.FillRoundRect(1.5f, 1.5f, side - 3.0f, side - 3.0f, 3, {200, 220, 235, 255});
    const Colour dark{30, 34, 50, 255}, glass{170, 210, 240, 255};
    const float s = side / 28.0f;
    switch (kind) {
    case 0: // two footprints
        for (int k = 0; k < 2; ++k) {
            const float x = (k ? 17 : 10) * s, y = (k ? 8 : 14) * s;
            c.FillCircle(x, y + 3 * s, 3 * s, dark);
            c.FillCircle(x, y + 8.5f * s, 2.2f * s, dark);
        }
        break;
    case 1: // a bus
        c.FillRoundRect(3 * s, 7 * s, 22 * s, 13 * s, 2, {230, 170, 40, 255});
        for (int w = 0; w < 4; ++w)
            c.FillRect(int((5 + 5 * w) * s), int(9 * s), int(4 * s), int(4 * s), glass);
        for (float x : {8.0f, 20.0f}) c.FillCircle(x * s, 20 * s, 2.6f * s, dark);
        break;
    case 2: // a car
        c.FillRoundRect(3 * s, 12 * s, 22 * s, 7 * s, 2, {200, 50, 50, 255});
        c.FillRoundRect(8 * s, 7 * s, 12 * s, 7 * s, 2, {200, 50, 50, 255});
        c.FillRect(int(10 * s), int(9 * s), int(8 * s), int(4 * s), glass);
        for (float x : {8.0f, 20.0f}) c.FillCircle(x * s, 19.5f * s, 2.6f * s, dark);
        break;
    default: // a train's front on its rails
        c.FillRoundRect(7 * s, 4 * s, 14 * s, 17 * s, 3, {70, 130, 90, 255});
        c.FillRect(int(9 * s), int(7 * s), int(10 * s), int(5 * s), glass);
        for (float x : {10.5f, 17.5f}) c.FillCircle(x * s, 16 * s, 1.5f * s, {250, 240, 180, 255});
        Stroke(c, 9 * s, 21 * s, 5 * s, 25 * s, 1.5f, dark);
        Stroke(c, 19 * s, 21 * s, 23 * s, 25 * s, 1.5f, dark);
        break;
    }
    return c;
}

// A visitor's wealth: one to four gold coins in a pile.
Canvas WealthPicture(int side, int wealth) {
    Canvas c(side, side);
    c.FillRoundRect(0, 0, float(side), float(side), 4, kEdge);
    c.FillRoundRect(1.5f, 1.5f, side - 3.0f, side - 3.0f, 3, {60, 70, 110, 255});
    const float s = side / 28.0f;
    for (int k = 0; k < wealth; ++k) {
        const float y = (21 - 4.5f * k) * s;
        c.FillRoundRect(6 * s, y - 2.5f * s, 16 * s, 5 * s, 2.5f * s, {150, 110, 20, 255});
        c.FillRoundRect(6.5f * s, y - 2.5f * s, 15 * s, 3.5f * s, 2 * s, {250, 210, 70, 255});
    }
    return c;
}

// The person views' bars and the shopper panel's icons: a figure per
// visitor group, a picture per transport, coins for the wealth, and faces
// from content (green) to unhappy, hungry or bored (red); 32-pixel bars.
void AddPersonViewArt(OutputSet& out, const Faces&) {
    auto bar = [&](const std::string& file, Colour c) {
        Canvas canvas(32, 6);
        canvas.FillRect(0, 0, 32, 6, c);
        canvas.FillRect(0, 0, 32, 1, Mix(c, kInk, 0.5f));
        out.Add(file, EncodePng(canvas));
    };
    bar("images/panels/criminal/crimlev.png", {230, 60, 40, 255});
    bar("images/panels/criminal/numcrime.png", {250, 200, 40, 255});
    const std::string shopper = "images/panels/shopper/";
    bar(shopper + "happybar.png", {90, 220, 90, 255});
    bar(shopper + "bordmbar.png", {90, 160, 250, 255});
    bar(shopper + "hungrbar.png", {250, 150, 60, 255});
    for (int i = 1; i <= 8; ++i)
        out.Add(shopper + "age" + std::to_string(i) + ".png", EncodePng(GroupFigure(28, i - 1)));
    for (int i = 1; i <= 4; ++i) {
        out.Add(shopper + "transp" + std::to_string(i) + ".png",
                EncodePng(TransportPicture(28, i - 1)));
        out.Add(shopper + "wealth" + std::to_string(i) + ".png", EncodePng(WealthPicture(28, i)));
    }
    // Happiness variant 1 is the unhappiest; hunger and boredom variant 1
    // the least hungry and bored.
    for (int i = 1; i <= 5; ++i) {
        const float rising = float(i - 1) / 4;
        const auto tint = [](float good) {
            return Mix(Colour{220, 70, 60, 255}, Colour{90, 200, 100, 255}, good);
        };
        out.Add(shopper + "happy" + std::to_string(i) + ".png",
                EncodePng(MoodFace(20, rising, tint(rising), false, false)));
        out.Add(shopper + "hunger" + std::to_string(i) + ".png",
                EncodePng(MoodFace(20, 1 - rising, tint(1 - rising), false, true)));
        out.Add(shopper + "bored" + std::to_string(i) + ".png",
                EncodePng(MoodFace(20, 1 - rising, tint(1 - rising), true, false)));
    }
}

// A dark well, rows counted from the top.
void WellAt(Canvas& c, int x, int top, int w, int h) {
    c.FillRect(x - 1, top - 1, w + 2, h + 2, kEdge);
    c.FillRect(x, top, w, h, {10, 12, 28, 240});
}

// The shop panel, 480 x 270 with its top 10 rows below the screen's top:
// clear windows for the two swatches (drawn before it, floor under wall)
// and the icon, a well for the turning preview, the two slider tracks, the
// takings table, four texture buttons under the swatches, apply and cancel.
// The height of the shop panel's slider knobs: low enough that the value
// over a knob clears the other slider 30 rows above it.
constexpr int kShopKnobHeight = 10;

void AddShopPanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/shop";
    art.stem = "shop";
    constexpr int kHeight = 270, kTop = 10; // kTop: the panel's top row on the screen
    art.background = Slate(f, 480, kHeight, "");
    Canvas& c = art.background;
    // The icon (64 x 64 from 200 up, drawn over the panel) sits in a well
    // of its own that runs into the preview's: its left columns lie in the
    // preview's rectangle, which draws only the model over it.
    WellAt(c, 251, kHeight - 264, 64, 64);
    WellAt(c, 68, 35 - kTop, 200, 200);
    c.FillRect(251, kHeight - 264, 64, 64, {10, 12, 28, 240});
    // The swatches (drawn before the panel) show through windows without a
    // rim: their right 5 columns lie in the preview's rectangle.
    for (int top : {71 - kTop, 137 - kTop}) // wall, floor: screen rows 71.. and 137..
        for (int y = top; y < top + 56; ++y)
            for (int x = 17; x < 73; ++x) c.Set(x, y, {0, 0, 0, 0});
    f.regular.Draw(c, "Wall", 10, 4, 67 - kTop, kInk);
    f.regular.Draw(c, "Floor", 10, 4, 133 - kTop, kInk);
    // The name sits along the top from x 86; the opening date ends at 418.
    TextAt(c, f.regular, "Opened", 10, 318, 253);
    // Slider tracks through the knobs' middles along their travel (283..383
    // plus the knob), named right of their ends; the game writes each value
    // on the knob's top edge.
    for (const auto& s : {std::pair{"Rent", 55}, std::pair{"Markup", 85}}) {
        Well(c, 283, s.second + kShopKnobHeight / 2 - 2, 112, 4);
        TextAt(c, f.regular, s.first, 9, 398, s.second + 2);
    }
    // The price ends at 472, 85 up, right of the markup's name.
    TextAt(c, f.regular, "Price", 10, 440, 104);
    Well(c, 440, 76, 34, 14);
    // The table: three columns ending at 364, 418, 472.
    const char* heads[3] = {"Month", "Year", "Total"};
    for (int k = 0; k < 3; ++k) {
        TextAt(c, f.regular, heads[k], 10, 330 + 54 * k, 192);
        for (int up : {127, 149, 171}) Well(c, 318 + 54 * k, up - 8, 50, 14);
    }
    const struct {
        const char* label;
        int up;
    } rows[] = {{"Sales", 127}, {"Net", 149}, {"Takings", 171}};
    for (const auto& r : rows) TextAt(c, f.regular, r.label, 10, 272, r.up + 2);
    // The six push buttons, then the two knobs' rows (kind 2: no button).
    // Previous and next wall and floor: an arrow beside a little swatch.
    const struct {
        const char* word;
        int x, up, dir;
        bool wall;
    } steppers[] = {{"pwall", 4, 68, -1, true},
                    {"nwall", 36, 68, 1, true},
                    {"pfloor", 4, 46, -1, false},
                    {"nfloor", 36, 46, 1, false}};
    for (const auto& st : steppers)
        AddPictureButton(art, f, st.word, st.x, st.up, 30, 18, [&](Canvas& b, Colour ink) {
            const int sx = st.dir < 0 ? 13 : 4;
            Swatch(b, sx, 4, 13, 10, st.wall);
            Arrow(b, st.dir < 0 ? 3.0f : 27.0f, 9.0f, 7, st.dir, ink);
        });
    AddButton(art, f, "apply", "Apply", 280, 10, 90, 22);
    AddButton(art, f, "cancel", "Cancel", 380, 10, 90, 22);
    for (int up : {55, 85}) {
        PanelButtonArt b;
        b.word = "point";
        b.x = 283;
        b.y = up;
        b.active = Canvas(12, kShopKnobHeight);
        b.active.FillRoundRect(0, 0, 12, kShopKnobHeight, 3, kEdge);
        b.active.FillRoundRect(1.5f, 1.5f, 9, kShopKnobHeight - 3.0f, 2, kLit);
        art.buttons.push_back(std::move(b));
    }
    Keep(out, art, described);
}

// The special-room panel, 448 x 260 with its top 10 rows below the
// screen's top: the preview's well (screen rows 50..224), the room's name
// along the top left of its icon, the date and the visit counts.
void AddSpecialRoomPanel(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    PanelArt art;
    art.folder = "images/panels/special";
    art.stem = "spec";
    art.background = Slate(f, 448, 260, "");
    Canvas& c = art.background;
    WellAt(c, 35, 40, 175, 175);
    // The icon is drawn over the panel at (208, 185 up); the name's well
    // ends left of it.
    Well(c, 40, 237, 164, 16); // the name
    TextAt(c, f.regular, "Opened", 10, 276, 235);
    Well(c, 330, 226, 52, 14);
    const char* heads[3] = {"Month", "Year", "Total"};
    for (int k = 0; k < 3; ++k) {
        TextAt(c, f.regular, heads[k], 10, 285 + 54 * k, 176);
        Well(c, 273 + 54 * k, 147, 50, 14);
    }
    TextAt(c, f.regular, "Visits", 10, 226, 157);
    AddButton(art, f, "close", "X", 420, 232, 20, 20);
    Keep(out, art, described);
}
} // namespace

void WriteMainPanelArt(OutputSet& out, const Faces& f, std::vector<PanelArt>* described) {
    const std::vector<bool> fiveToggles(5, true);
    const std::vector<Layout> layouts = {
        // The texture frame is drawn over the top-left 56 x 56 pixels of the
        // screen in every frame: the buttons stand below it.
        {"panels/main/base",
         "base",
         "",
         120,
         168,
         {"option", "manage", "build"},
         {},
         108,
         {{6, 66}, {6, 98}, {6, 130}},
         {},
         26},
        // The build and settings menus end left of the shop and special-room
        // pop-ups, which open 504 and 468 pixels from the right edge of the
        // narrowest screen (800): two rows of buttons, no title.
        {"panels/main/build",
         "build",
         "",
         kLeftMenuWidth,
         52,
         {"floor", "wall", "units", "shops", "special", "object"},
         {},
         88,
         {{6, 6}, {98, 6}, {190, 6}, {6, 28}, {98, 28}, {190, 28}}},

        {"panels/main/units", "units", "Units", 300, 76, {"small", "medium", "large", "huge"}},

        // Demolish-all (4) is off in a scenario, scenario information (6) in
        // free play.
        {"panels/main/option",
         "option",
         "",
         kOptionWidth,
         kOptionHeight,
         {"setup", "save", "load", "demol", "exit", "scen"},
         {},
         kOptionButtonWidth,
         {{3, 6}, {50, 6}, {97, 6}, {3, 28}, {50, 28}, {97, 28}},
         {false, false, false, true, false, true}},
        {"panels/main/settin",
         "settin",
         "Settings",
         kLeftMenuWidth,
         76,
         {"floors", "detail", "shadow", "music", "sfx"},
         fiveToggles},
        // As narrow as the base menu: the side panels open centred on the
        // screen, right of it.
        {"panels/main/manag",
         "manag",
         "",
         120,
         52,
         {"money", "mall", "staff", "people", "promo"},
         {},
         34,
         {{4, 4}, {43, 4}, {82, 4}, {4, 28}, {43, 28}},
         {},
         20},
        // The person views: the buttons down the left, clear of the values
        // and the portrait (screen rows 85 to 155), tall enough that the
        // values drawn 45 rows up from the bottom lie under it.
        {"panels/celeb",
         "celeb",
         "Celebrity",
         220,
         220,
         {"close", "follow"},
         {},
         54,
         {{6, 28}, {6, 52}}},
        {"panels/criminal",
         "crim",
         "Criminal",
         220,
         220,
         {"close", "follow"},
         {},
         54,
         {{6, 28}, {6, 52}}},
        // The shopper panel: room on the left for the names of the age,
        // transport and wealth icons, and a row for the figures' labels
        // above the buttons.
        {"panels/shopper",
         "shoppr",
         "Shopper",
         246,
         240,
         {"close", "follow"},
         {},
         78,
         {{76, 214}, {162, 214}}},
        // The description flows from 59 rows under the top; cash and time bar
        // sit 35 to 47 rows above the bottom.
        {"panels/info", "info", "Scenario", 330, 260, {"close"}, {}, 70},
    };
    // Button k's file is "<k>-<word>_s.png": the month slots 12 to 23 carry
    // their numbers, the staff rows "sel1" and "sel10" at colours 7 and 16.
    for (const Layout& l : layouts) AddLayout(out, f, l, described);
    AddMessageWindow(out, f, described);
    AddPersonViewArt(out, f);
    AddFinancePanel(out, f, described);
    AddPromotionsPanel(out, f, described);
    AddLoansPanel(out, f, described);
    AddMallPanel(out, f, described);
    AddShoppersPanel(out, f, described);
    AddStaffPanel(out, f, described);
    AddStaffPopup(out, f, described);
    // The lists: a paging button at each end and four square rows for icons,
    // short enough to leave most of the screen's width to the lot under them.
    const struct {
        const char* folder;
        const char* stem;
        int rows;
    } lists[] = {{"panels/main/floor", "floor", 4},
                 {"panels/main/shops", "shops", 4},
                 {"panels/main/object", "object", 4},
                 {"panels/main/spec", "spec", 4}};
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
            b.x = paging ? (i == 0 ? 4 : width - 28) : 32 + (i - 2) * 68;
            b.y = 6;
            if (paging) {
                const char* label = i == 0 ? "<" : ">";
                b.active = ButtonPicture(f, 24, 64, label, kLit);
                Stamp(art.background, ButtonPicture(f, 24, 64, label, kFace), b.x, 76 - 6 - 64);
            } else {
                // A frame round the row: the icon under it stays in sight.
                b.active = Ring(64, 64, 3, kLit);
            }
            art.buttons.push_back(std::move(b));
        }
        Keep(out, art, described);
    }
    AddShopPanel(out, f, described);
    AddSpecialRoomPanel(out, f, described);
    {
        // The navigation bar: the storey picture at (5, 72) and the cash
        // ending at (125, 68) in a tall block on the left, the buttons in two
        // rows of a low block on the right, clear of the game-over line drawn
        // a tenth of the screen up and of the ticker and labels, which cover
        // its last 20 columns along the bottom. The button faces are part of
        // the background; the highlight shows over them.
        PanelArt art;
        art.folder = "images/panels/main/nav";
        art.stem = "nav";
        constexpr int kNavWidth = 340, kNavHeight = 100, kLow = 44, kTall = 132;
        Canvas& c = art.background;
        c = Canvas(kNavWidth, kNavHeight);
        c.FillRoundRect(0, 0, kTall, kNavHeight, 8, kEdge);
        c.FillRoundRect(0, kNavHeight - kLow, kNavWidth, kLow, 8, kEdge);
        Canvas inner(kNavWidth, kNavHeight);
        inner.FillRoundRect(2, 2, kTall - 4, kNavHeight - 4, 7, kSlate);
        inner.FillRoundRect(2, kNavHeight - kLow + 2, kNavWidth - 4, kLow - 4, 7, kSlate);
        for (int y = 0; y < kNavHeight; ++y)
            for (int x = 0; x < kNavWidth; ++x)
                if (inner.Get(x, y).a > 0) c.Blend(x, y, {kSlate.r, kSlate.g, kSlate.b, 255});
        c.FillRoundRect(48, 24, 80, 20, 4, {12, 14, 30, 240});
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
            art2.x = kTall + 4 + b.column * 36;
            art2.y = b.row == 0 ? 23 : 3;
            art2.active = ButtonPicture(f, 32, 18, b.label, kLit);
            Stamp(c, ButtonPicture(f, 32, 18, b.label, kFace), art2.x, kNavHeight - art2.y - 18);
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
    } plates[] = {// The labels' captions hang from a few rows under their middles.
                  {"panels/main/nav/cost", 96, 40},
                  {"panels/main/nav/time", 96, 40},
                  {"panels/main/nav/message", 290, 40},
                  {"panels/main/noicon", 64, 64}};
    const Colour tints[4] = {kSlate, {40, 70, 50, 230}, {80, 50, 40, 230}, {50, 40, 90, 230}};
    for (const auto& p : plates) {
        for (int v = 0; v <= 3; ++v) {
            const std::string name =
                std::string("images/") + p.path + (v ? std::to_string(v) : "") + ".png";
            // An empty list row looks the same at every level: a dark well.
            const bool emptyRow = std::string(p.path) == "panels/main/noicon";
            out.Add(name, EncodePng(emptyRow ? Plate(p.w, p.h, {12, 14, 30, 235})
                                             : Plate(p.w, p.h, tints[v])));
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
    // Drawn over the option menu's scenario-information button in a scenario.
    out.Add("images/panels/main/option/6-info.png",
            EncodePng(ButtonPicture(f, kOptionButtonWidth, kOptionButtonHeight, Label("scen"),
                                    {90, 200, 120, 255})));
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
