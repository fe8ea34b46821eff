// The front-end screens: main menu, options, free-play set-up and scenario
// chooser, each a full 800 x 600 picture with its buttons drawn at rest, a
// colour key and lit button pictures; the free-play bars, knob, difficulty
// marks and level plates; the scenario information panel's time bar.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/mkdata/panels.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

namespace {

constexpr int kW = 800, kH = 600;
constexpr Colour kTop{24, 24, 70, 255};
constexpr Colour kBottom{104, 104, 188, 255};
constexpr Colour kCream{255, 244, 214, 255};
constexpr Colour kLit{255, 176, 64, 255};
constexpr Colour kRest{70, 76, 130, 255};
constexpr Colour kFrame{150, 160, 220, 255};
constexpr Colour kWell{16, 18, 44, 220};
constexpr Colour kInk{20, 20, 40, 255};

// A rectangle in layout units: lower-left corner, y up from the bottom.
struct Box {
    int x, y, w, h;
    int Top() const { return kH - y - h; } // canvas row of its top edge
};

Canvas Screen(const Faces& f, const std::string& title) {
    Canvas c(kW, kH);
    c.VerticalGradient(kTop, kBottom);
    f.bold.DrawCentred(c, title, 48, kW / 2, 80, kCream);
    return c;
}

Canvas Face(const Faces& f, int w, int h, const std::string& label, Colour fill) {
    Canvas c(w, h);
    c.FillRoundRect(0, 0, float(w), float(h), 6, Mix(fill, kInk, 0.4f));
    c.FillRoundRect(2, 2, float(w - 4), float(h - 4), 5, fill);
    const int size = std::max(10, std::min(20, h - 10));
    // A lone sign ("+", "-") as tall as the face takes: its strokes stay
    // solid where the face is drawn filtered.
    const int signSize = label.size() == 1 ? std::max(size, h - 4) : size;
    const Colour ink = fill.r == kRest.r && fill.g == kRest.g ? kCream : kInk;
    if (!label.empty())
        f.bold.DrawCentred(c, label, signSize, w / 2, h / 2 + signSize / 2 - 2, ink, false);
    return c;
}

void Stamp(Canvas& onto, const Canvas& picture, int x, int top) {
    for (int row = 0; row < picture.Height(); ++row)
        for (int col = 0; col < picture.Width(); ++col)
            onto.Blend(x + col, top + row, picture.Get(col, row));
}

void Well(Canvas& c, const Box& b) {
    c.FillRoundRect(float(b.x - 3), float(b.Top() - 3), float(b.w + 6), float(b.h + 6), 5, kFrame);
    c.FillRoundRect(float(b.x - 1), float(b.Top() - 1), float(b.w + 2), float(b.h + 2), 4, kWell);
}

// A push button: the background shows it at rest, its picture lit.
PanelButtonArt Push(const Faces& f, Canvas& bg, const std::string& word, const std::string& label,
                    const Box& b) {
    PanelButtonArt art;
    art.word = word;
    art.x = b.x;
    art.y = b.y;
    art.active = Face(f, b.w, b.h, label, kLit);
    Stamp(bg, Face(f, b.w, b.h, label, kRest), b.x, b.Top());
    return art;
}

// A tick box with its label: the background shows it ticked, the inactive
// picture unticked, the lit picture a ring over the box.
PanelButtonArt Toggle(const Faces& f, Canvas& bg, const std::string& word, const std::string& label,
                      const Box& b) {
    PanelButtonArt art;
    art.word = word;
    art.toggle = true;
    art.x = b.x + 1;
    art.y = b.y;
    Canvas box(b.h, b.h);
    box.FillRoundRect(0, 0, float(b.h), float(b.h), 5, kFrame);
    box.FillRoundRect(3, 3, float(b.h - 6), float(b.h - 6), 4, kWell);
    Canvas ticked = box;
    ticked.FillRoundRect(float(b.h) * 0.25f, float(b.h) * 0.25f, float(b.h) * 0.5f,
                         float(b.h) * 0.5f, 3, kLit);
    Stamp(bg, ticked, art.x, b.Top());
    f.bold.Draw(bg, label, 22, art.x + b.h + 14, b.Top() + b.h / 2 + 8, kCream);
    art.inactive = box;
    // Filled faintly so that the whole box takes the mouse.
    Canvas ring(b.h, b.h, {255, 244, 214, 90});
    ring.Ring(float(b.h) / 2, float(b.h) / 2, float(b.h) / 2 - 1, 3, kCream);
    art.active = ring;
    return art;
}

void MainMenu(OutputSet& out, const Faces& f) {
    PanelArt art;
    art.folder = "images/mainmenu";
    art.stem = "mainme";
    art.background = Screen(f, "Plazmor II");
    const char* words[4] = {"option", "free", "scen", "quit"};
    const char* labels[4] = {"Options", "Free play", "Scenarios", "Quit"};
    for (int i = 0; i < 4; ++i)
        art.buttons.push_back(
            Push(f, art.background, words[i], labels[i], {280, 330 - i * 70, 240, 48}));
    AddPanel(out, art);
}

void Options(OutputSet& out, const Faces& f) {
    PanelArt art;
    art.folder = "images/options";
    art.stem = "option";
    art.background = Screen(f, "Options");
    Well(art.background, {230, 170, 340, 270});
    const char* words[5] = {"floors", "detail", "shadow", "music", "sfx"};
    const char* labels[5] = {"Show floors", "Details", "Shadows", "Music", "Sound effects"};
    for (int i = 0; i < 5; ++i)
        art.buttons.push_back(
            Toggle(f, art.background, words[i], labels[i], {250, 390 - i * 50, 200, 36}));
    art.buttons.push_back(Push(f, art.background, "defaul", "Defaults", {230, 90, 160, 44}));
    art.buttons.push_back(Push(f, art.background, "done", "Done", {410, 90, 160, 44}));
    AddPanel(out, art);
}

struct Track {
    const char* label;
    int barX, barY;
};

// A group's tracks with their labels (left of the bars, or right with
// labelsRight), the stacked bar (stackX < 0: none) and the title with its
// baseline at (titleX, titleY), y up.
void Group(Canvas& bg, const Faces& f, const char* title, const std::vector<Track>& tracks,
           int titleX, int titleY, int stackX, int stackY, bool labelsRight = false) {
    f.bold.Draw(bg, title, 15, titleX, kH - titleY, kCream);
    for (const Track& t : tracks) {
        Well(bg, {t.barX, t.barY, 138, 12});
        const int labelX = labelsRight ? t.barX + 147 : t.barX - 68;
        if (*t.label) f.regular.Draw(bg, t.label, 12, labelX, kH - t.barY - 1, kCream);
    }
    if (stackX >= 0) Well(bg, {stackX, stackY, 136, 12});
}

void FreePlay(OutputSet& out, const Faces& f) {
    PanelArt art;
    art.folder = "images/freeplay";
    art.stem = "freepl";
    art.background = Screen(f, "Free play");
    Canvas& bg = art.background;
    Group(bg, f, "Wealth",
          {{"Poor", 150, 96}, {"Modest", 150, 117}, {"Well off", 150, 137}, {"Rich", 150, 158}}, 12,
          158, 150, 70);
    Group(bg, f, "Gender", {{"Men", 151, 237}, {"Women", 151, 217}}, 12, 237, 151, 191);
    Group(bg, f, "Age",
          {{"Child", 350, 139}, {"Young", 350, 118}, {"Adult", 350, 98}, {"Senior", 350, 78}}, 350,
          157, 350, 51, true);
    Group(bg, f, "Arrivals",
          {{"On foot", 350, 261}, {"Bus", 350, 240}, {"Car", 350, 220}, {"Train", 350, 199}}, 350,
          281, 350, 173, true);
    Group(bg, f, "Crime", {{"", 550, 245}}, 550, 266, -1, 0);
    f.bold.Draw(bg, "Difficulty", 16, 525, kH - 206, kCream);
    f.bold.Draw(bg, "Level", 16, 550, kH - 118, kCream);

    const struct {
        const char* word;
        const char* label;
        Box box;
    } buttons[] = {{"easy", "Easy", {525, 173, 52, 24}},  {"med", "Med", {581, 173, 52, 24}},
                   {"hard", "Hard", {637, 173, 52, 24}},  {"back", "Back", {20, 8, 120, 32}},
                   {"reset", "Reset", {150, 8, 120, 32}}, {"load", "Load", {280, 8, 120, 32}},
                   {"start", "Start", {660, 8, 120, 32}}, {"down", "-", {694, 68, 26, 19}},
                   {"up", "+", {694, 89, 26, 19}}};
    for (const auto& b : buttons) {
        PanelButtonArt button = Push(f, bg, b.word, b.label, b.box);
        // The difficulty chosen is marked with the button's inactive picture.
        if (art.buttons.size() < 3) {
            Canvas mark(b.box.w, b.box.h);
            mark.FillRoundRect(0, 0, float(b.box.w), float(b.box.h), 6, kCream);
            mark.FillRoundRect(3, 3, float(b.box.w - 6), float(b.box.h - 6), 4, kLit);
            f.bold.DrawCentred(mark, b.label, 14, b.box.w / 2, b.box.h / 2 + 5, kInk, false);
            button.inactive = mark;
        }
        art.buttons.push_back(std::move(button));
    }
    AddPanel(out, art);

    // The level plates drawn at (550, 68): the whole screen clear but the plate.
    for (int level = 1; level <= 3; ++level) {
        Canvas plate(140, 40);
        plate.FillRoundRect(0, 0, 140, 40, 6, kFrame);
        plate.FillRoundRect(
            2, 2, 136, 36, 5,
            Mix(kWell, {60, static_cast<uint8_t>(120 + 40 * level), 90, 255}, 0.6f));
        f.bold.DrawCentred(plate, "Level " + std::to_string(level), 20, 70, 28, kCream, false);
        out.Add("images/freeplay/level" + std::to_string(level) + ".png", EncodePng(plate));
    }
    // Bars: 64 x 12, one colour along their length so any drawn width shows
    // the same picture.
    const struct {
        const char* name;
        Colour colour;
    } bars[] = {{"barcash1", {60, 150, 70, 255}},   {"barcash2", {100, 190, 90, 255}},
                {"barcash3", {160, 220, 110, 255}}, {"barcash4", {220, 240, 140, 255}},
                {"barage1", {240, 150, 60, 255}},   {"barage2", {220, 110, 50, 255}},
                {"barage3", {190, 80, 40, 255}},    {"barage4", {150, 60, 40, 255}},
                {"barmale", {80, 140, 240, 255}},   {"barfem", {240, 110, 180, 255}},
                {"bartran1", {170, 130, 230, 255}}, {"bartran2", {130, 100, 210, 255}},
                {"bartran3", {100, 70, 180, 255}},  {"bartran4", {200, 170, 250, 255}},
                {"barcrime", {220, 50, 50, 255}}};
    for (const auto& b : bars) {
        Canvas bar(64, 12);
        for (int y = 0; y < 12; ++y) {
            const Colour row = Mix(b.colour, kCream, y < 3 ? 0.35f : 0.0f);
            bar.FillRect(0, y, 64, 1, row);
        }
        out.Add(std::string("images/freeplay/") + b.name + ".png", EncodePng(bar));
    }
    Canvas knob(8, 16);
    knob.FillRoundRect(0, 0, 8, 16, 3, kInk);
    knob.FillRoundRect(1, 1, 6, 14, 2, kCream);
    out.Add("images/freeplay/point.png", EncodePng(knob));
}

void ScenarioChooser(OutputSet& out, const Faces& f) {
    PanelArt art;
    art.folder = "images/scenario";
    art.stem = "scenar";
    art.background = Screen(f, "Scenarios");
    // The scenario's picture (212 x 159 from (294, 270)) centred over the
    // description, the paging buttons beside it.
    Well(art.background, {294, 270, 212, 159});
    Well(art.background, {124, 60, 555, 150});
    art.buttons.push_back(Push(f, art.background, "prev", "<", {222, 328, 60, 44}));
    art.buttons.push_back(Push(f, art.background, "next", ">", {518, 328, 60, 44}));
    art.buttons.push_back(Push(f, art.background, "back", "Back", {20, 8, 120, 32}));
    art.buttons.push_back(Push(f, art.background, "play", "Play", {660, 8, 120, 32}));
    AddPanel(out, art);
}

// The load screen's preview of a saved scenario's goals, hung under the
// screen: the goals' text flows right of x 52, the time bar runs 76 pixels
// from (93, 34) and the cash is centred on x 295, 39 rows up. One picture
// for the front end, one per level.
void ScenarioPreviews(OutputSet& out, const Faces& f) {
    constexpr int w = 344, h = 164;
    const Colour tints[4] = {
        {28, 34, 70, 230}, {40, 70, 50, 230}, {80, 50, 40, 230}, {50, 40, 90, 230}};
    for (int level = 0; level <= 3; ++level) {
        Canvas c(w, h);
        c.FillRoundRect(0, 0, w, h, 8, {150, 160, 220, 255});
        c.FillRoundRect(2, 2, w - 4, h - 4, 7, tints[level]);
        f.bold.Draw(c, "Goals", 13, 10, 18, kCream);
        // A trophy beside the text.
        c.FillRoundRect(14, 40, 26, 22, 6, kLit);
        c.FillRect(24, 62, 6, 10, kLit);
        c.FillRoundRect(17, 72, 20, 6, 2, kLit);
        const int barTop = h - 34 - 12;
        f.regular.Draw(c, "Time", 11, 52, barTop + 10, kCream);
        c.FillRoundRect(92, float(barTop - 1), 78, 14, 3, kWell);
        f.regular.Draw(c, "Cash", 11, 218, barTop + 10, kCream);
        c.FillRoundRect(258, float(barTop - 4), 74, 18, 4, kWell);
        const std::string name = level ? "scenario" + std::to_string(level) : "scenario";
        out.Add("images/load/" + name + ".png", EncodePng(c));
    }
}

} // namespace

void WriteFrontEndArt(OutputSet& out, const Faces& f) {
    MainMenu(out, f);
    Options(out, f);
    FreePlay(out, f);
    ScenarioChooser(out, f);
    // The time bar of the scenario information panel and of the load
    // screen's preview: 76 pixels stand for the whole deadline; two tiles high.
    Canvas bar(64, 12);
    for (int y = 0; y < 12; ++y) bar.FillRect(0, y, 64, 1, y < 3 ? kCream : kLit);
    const Bytes barFile = EncodePng(bar);
    out.Add("images/panels/info/timebar.png", barFile);
    out.Add("images/load/timebar.png", barFile);
    ScenarioPreviews(out, f);
}

} // namespace mkdata
