// Start-up, splash, cursor and launcher pictures: composed scenes in the
// game's palette (dusk blue, warm window light, cream lettering).
#include <algorithm>
#include <cmath>
#include <string>

#include "tools/mkdata/panels.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

namespace {

constexpr Colour kDusk{32, 30, 84, 255};
constexpr Colour kSky{104, 104, 188, 255};
constexpr Colour kCream{255, 244, 214, 255};
constexpr Colour kAmber{255, 176, 64, 255};
constexpr Colour kBrick{70, 52, 96, 255};
// The one place that holds the game's name; title screens, movie frames and launcher pictures all
// draw it from here.
constexpr const char* kGameName = "Plazmor II";

// A mall front under a dusk sky filling the canvas, lit windows in rows.
void MallScene(Canvas& c) {
    // All sizes below derive from the canvas, as the scene is drawn at 800 x 600, 640 x 480 and
    // 160 x 120. The sky covers everything first, and later shapes paint over it.
    c.VerticalGradient(kDusk, kSky);
    const int w = c.Width(), h = c.Height();
    // At 800 x 600 the ground lies at 450, the side blocks rise to 300 and the middle one to 210.
    // Neighbouring blocks share an edge (x = 240 and 560), so no sky shows between them.
    const int ground = h * 3 / 4;
    c.FillRect(0, ground, w, h - ground, {46, 44, 70, 255});
    // Three blocks of the building, the middle one tallest.
    const int blocks[3][3] = {{w / 10, ground - h / 4, w * 3 / 10},
                              {w * 3 / 10, ground - h * 2 / 5, w * 7 / 10},
                              {w * 7 / 10, ground - h / 4, w * 9 / 10}};
    for (const auto& b : blocks) {
        c.FillRect(b[0], b[1], b[2] - b[0], ground - b[1], kBrick);
        // A lighter strip along the roof, 6 pixels at a height of 600. The minimum of 2 keeps it
        // visible at 120, where h / 100 is 1.
        c.FillRect(b[0], b[1], b[2] - b[0], std::max(2, h / 100), {120, 96, 150, 255});
        // The size of a window, with half as much again for the step to the next. At 800 wide it
        // is 20 with a step of 30, which gives a side block four rows of five; at 160 the minimum
        // of 6 applies instead of 4.
        const int cell = std::max(6, w / 40);
        for (int y = b[1] + cell; y + cell < ground - cell / 2; y += cell * 3 / 2) {
            for (int x = b[0] + cell / 2; x + cell <= b[2] - cell / 2; x += cell * 3 / 2) {
                // The pattern comes from the position and not from a random number, so a canvas
                // size gives the same windows each time and they do not flicker between movie
                // frames. At cell 20, (90, 320) gives 239, remainder 4, lit; (120, 320) gives 250,
                // remainder 0, dark.
                const bool lit = ((x * 7 + y * 13) / cell) % 5 != 0;
                c.FillRect(x, y, cell, cell * 2 / 3, lit ? kAmber : Colour{60, 60, 90, 255});
            }
        }
    }
    // The entrance: a glass door under an awning.
    c.FillRoundRect(float(w) * 0.44f, float(ground) - float(h) * 0.12f, float(w) * 0.12f,
                    float(h) * 0.12f, 3, {150, 210, 230, 255});
    // Painted after the door and overlapping its top: at height 600 the awning covers 363 to 381
    // and the door starts at 378.
    c.FillRoundRect(float(w) * 0.40f, float(ground) - float(h) * 0.145f, float(w) * 0.20f,
                    float(h) * 0.03f, 4, {200, 70, 60, 255});
}

// The positions are fixed for an 800 x 600 canvas, with 400 as the middle; callers add their own
// text further down.
Canvas TitleScreen(const Faces& f, const std::string& subtitle) {
    Canvas c(800, 600);
    MallScene(c);
    f.bold.DrawCentred(c, kGameName, 84, 400, 130, kCream);
    f.regular.DrawCentred(c, subtitle, 30, 400, 185, kCream);
    return c;
}

Canvas Banner(const Faces& f, const std::string& title, const std::string& line, Colour tint) {
    Canvas c(512, 256);
    c.FillRoundRect(4, 4, 504, 248, 24, Mix(tint, kDusk, 0.35f));
    c.FillRoundRect(12, 12, 488, 232, 18, tint);
    // Both lines inside the plate's rounded inner edge.
    constexpr int kRoom = 488 - 2 * 18;
    // Both lines start at their largest size and shrink by one until they fit the 452 pixels of
    // room.
    int titleSize = 54, lineSize = 22;
    while (titleSize > 20 && f.bold.TextWidth(title, titleSize) > kRoom) --titleSize;
    while (lineSize > 10 && f.regular.TextWidth(line, lineSize) > kRoom) --lineSize;
    // The loops also stop at their smallest sizes, 20 and 10, where a line may still be too wide.
    // Such a text stops the build with an error and is not drawn over the rim.
    if (f.bold.TextWidth(title, titleSize) > kRoom || f.regular.TextWidth(line, lineSize) > kRoom)
        throw DataError("banner text too long for its plate: " + title);
    f.bold.DrawCentred(c, title, titleSize, 256, 120, kCream);
    f.regular.DrawCentred(c, line, lineSize, 256, 180, kCream);
    return c;
}

} // namespace

void WriteStartPictures(OutputSet& out, const Faces& f) {
    {
        Canvas c(800, 600);
        c.VerticalGradient({12, 14, 30, 255}, {40, 44, 90, 255});
        // The engine's emblem: three rings around a bright core.
        for (int i = 0; i < 3; ++i) {
            // Radii 70, 96 and 122, with mix amounts 0, 0.5 and 1 from amber to sky. The division
            // is in float; in whole numbers the middle ring would get 0.
            c.Ring(400, 260, 70.0f + 26.0f * float(i), 8, Mix(kAmber, kSky, float(i) / 2));
        }
        c.FillCircle(400, 260, 44, kCream);
        f.bold.DrawCentred(c, "Plazmor Engine", 44, 400, 450, kCream);
        f.regular.DrawCentred(c, "real-time 3D for " + std::string(kGameName), 22, 400, 490, kSky);
        out.Add("images/enginelogo.png", EncodePng(c));
    }
    {
        Canvas c(800, 600, {10, 10, 10, 255});
        c.FillRoundRect(250, 120, 300, 360, 20, kCream);
        // Leaves a 12 pixel cream border at the left, top and right, but 98 pixels below (382 to
        // 480) as room for the word at y = 430.
        c.FillRoundRect(262, 132, 276, 250, 14, {20, 20, 20, 255});
        f.bold.DrawCentred(c, "E", 200, 400, 340, kCream, false);
        f.bold.DrawCentred(c, "EVERYONE", 36, 400, 430, {20, 20, 20, 255}, false);
        f.regular.DrawCentred(c, "Content rating", 22, 400, 540, kCream);
        out.Add("images/esrb.png", EncodePng(c));
    }
    {
        Canvas c = TitleScreen(f, "Build the mall of your dreams");
        f.bold.DrawCentred(c, "Loading...", 40, 400, 560, kCream);
        out.Add("images/loading.png", EncodePng(c));
    }
    {
        Canvas c = TitleScreen(f, "Credits");
        const char* lines[] = {"Design and programming",
                               "The Plazmor team",
                               "",
                               "Art, sound and music",
                               "Made in code by our own tools",
                               "",
                               "Thank you for playing"};
        c.FillRoundRect(170, 232, 460, 256, 18, {20, 18, 50, 215}); // a panel to read the lines on
        // Seven entries at 34 pixels each put the last at y = 474, inside the panel, which ends at
        // 488. An eighth would fall at 508 and need a taller panel.
        int y = 270;
        for (const char* line : lines) {
            f.regular.DrawCentred(c, line, 24, 400, y, kCream);
            y += 34;
        }
        out.Add("images/credits.png", EncodePng(c));
    }
    {
        // An arrow whose tip is the top-left pixel (the hot spot).
        Canvas c(32, 32);
        // The first pass draws the arrow 1.5 pixels larger in dark, the second the cream arrow on
        // top, which leaves a dark outline. In the other order the dark shape would cover the
        // cream.
        for (int pass = 0; pass < 2; ++pass) {
            const float grow = pass == 0 ? 1.5f : 0.0f;
            const Colour col = pass == 0 ? Colour{20, 20, 40, 255} : kCream;
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 32; ++x) {
                    // Samples the middle of the pixel, so that the coverage worked out below is
                    // even on both sides of an edge.
                    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                    // Inside the wedge between the left edge and the diagonal, above y = 22.
                    const float d = std::max({-px, px - py * 0.62f, py - 22.0f});
                    // Both values are negative inside their shape and grow outside it. Taking the
                    // largest of several edges gives the area within all of them; the smaller of
                    // `d` and `stem` then joins wedge and shaft into one arrow.
                    const float stem =
                        std::max({std::abs(px - py * 0.45f - 1.0f) - 2.5f, 14.0f - py, py - 29.0f});
                    // Turns distance into coverage, with a soft edge one pixel wide. At the corner
                    // pixel `d` is 0.5 - 0.31 = 0.19, so the dark pass covers it fully and the
                    // cream pass by 0.31.
                    c.Blend(x, y, col, std::clamp(grow + 0.5f - std::min(d, stem), 0.0f, 1.0f));
                }
            }
        }
        out.Add("images/cursor.png", EncodePng(c));
    }
    {
        // The loading panel: 14 lights in a row, lit while enabled.
        PanelArt art;
        art.folder = "images/loading";
        art.stem = "loading";
        art.background = TitleScreen(f, "Preparing your mall");
        art.background.FillRoundRect(150, 470, 500, 60, 14, {20, 20, 50, 220});
        for (int i = 1; i <= 14; ++i) {
            PanelButtonArt led;
            led.word = "led";
            // The lights are 32 wide at a step of 34: the first starts at 162 and the last at 604,
            // ending at 636 within the plate's 150 to 650.
            led.x = 162 + (i - 1) * 34;
            // Counted up from the bottom edge, unlike the drawing calls. The plate's lower edge at
            // 530 is 70 above the bottom, and 14 more centres a 32 pixel light in the 60 pixel
            // plate.
            led.y = 600 - 530 + 14;
            led.active = Canvas(32, 32);
            const Colour on = Mix({90, 220, 90, 255}, kAmber, float(i - 1) / 13.0f);
            led.active.FillCircle(16, 16, 13, Mix(on, kDusk, 0.5f));
            led.active.FillCircle(16, 16, 10, on);
            led.active.FillCircle(12, 12, 3.5f, {255, 255, 255, 200});
            led.inactive = Canvas(32, 32);
            // The unlit light has the same radius as the lit one's rim, so the light does not
            // change size when it is switched.
            led.inactive.FillCircle(16, 16, 13, Mix(on, kDusk, 0.8f));
            art.buttons.push_back(std::move(led));
        }
        AddPanel(out, art);
    }
    // Laid over the whole 800 x 600 layout screen when a game is lost.
    out.Add("images/35pcblk.png", EncodePng(Canvas(800, 600, {0, 0, 0, 89})));
    out.Add("images/badluck.png",
            EncodePng(Banner(f, "Bad luck!", "The mall has closed its doors", {150, 40, 50, 255})));
    out.Add("images/congrats.png",
            EncodePng(Banner(f, "Congratulations!", "Scenario complete", {40, 130, 70, 255})));
    {
        Canvas c(32, 32);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // 15.5 is the exact middle of pixels 0 to 31, which keeps the dot symmetrical. The
                // distance passes 1 towards the corners, hence the clamp on the next line.
                const float d = std::hypot(float(x) - 15.5f, float(y) - 15.5f) / 16.0f;
                const float a = std::clamp(1.0f - d, 0.0f, 1.0f);
                // The pixels are white throughout and the shape is in the alpha alone. Squaring
                // makes it fall off faster: 233 at the four middle pixels, 0 at the edges.
                c.Set(x, y, {255, 255, 255, static_cast<uint8_t>(std::lround(a * a * 255))});
            }
        }
        out.Add("images/particle.png", EncodePng(c));
    }
}

Canvas MovieFrame(const Faces& f, int index, int count) {
    Canvas c(160, 120);
    MallScene(c);
    // Goes from 0 at the first frame to 1 at the last, for an index from 0 to count - 1. A single
    // frame counts as the last, which also avoids a division by zero.
    const float t = count > 1 ? float(index) / float(count - 1) : 1.0f;
    // The title rises from below and grows into place.
    const int size = 12 + static_cast<int>(std::lround(8 * t));
    // With 5 frames, frame 2 has t = 0.5, so size 16 and y = 50, halfway from 12 and 70 to 20 and
    // 30.
    const int y = 70 - static_cast<int>(std::lround(40 * t));
    Colour title = kCream;
    // Starts at a fifth of full strength and is opaque from t = 0.8 on; the min keeps the value
    // within a byte.
    title.a = static_cast<uint8_t>(std::lround(255 * std::min(1.0f, 0.2f + t)));
    f.bold.DrawCentred(c, kGameName, size, 80, y, title);
    return c;
}

void WriteLauncherPictures(OutputSet& out, const Faces& f) {
    struct Language {
        const char* play;
        const char* install;
        const char* language;
        const char* quit;
        const char* uninstall;
        const char* manual;
        int first; // resource id of index 0
        int rest;  // resource id of index 11
    };
    // Each language fills five ids from `first` and five from `rest`. English takes 120 to 124 and
    // 131 to 135, French 148 to 157, Spanish 158 to 167. Ids must not overlap, as the id is the
    // file name.
    const Language languages[] = {
        {"Play", "Install", "Language", "Quit", "Uninstall", "Manual", 120, 131},
        {"Jouer", "Installer", "Langue", "Quitter", "Désinstaller", "Manuel", 148, 153},
        {"Jugar", "Instalar", "Idioma", "Salir", "Desinstalar", "Manual", 158, 163}};
    // A 192 x 40 button at (x, y) of a canvas.
    auto paintButton = [&f](Canvas& c, int x, int y, const std::string& text, bool lit) {
        const Colour base = lit ? kAmber : Colour{90, 90, 130, 255};
        c.FillRoundRect(float(x), float(y), 192, 40, 10, Mix(base, kDusk, 0.4f));
        c.FillRoundRect(float(x + 2), float(y + 2), 188, 36, 8, base);
        f.bold.DrawCentred(c, text, 20, x + 96, y + 27, lit ? Colour{40, 20, 10, 255} : kCream,
                           false);
    };
    // Uses the same painter as the background, so a loose button matches the one drawn into the
    // scene and can be laid exactly over it.
    auto button = [&paintButton](const std::string& text, bool lit) {
        Canvas c(192, 40);
        paintButton(c, 0, 0, text, lit);
        return EncodePng(c);
    };
    // The offers panel, 140 x 137 at (x, y).
    auto paintOffers = [&f](Canvas& c, int x, int y, bool lit) {
        const Colour base = lit ? kAmber : Colour{90, 90, 130, 255};
        const Colour ink = lit ? Colour{40, 20, 10, 255} : kCream;
        c.FillRoundRect(float(x), float(y), 140, 137, 12, base);
        f.bold.DrawCentred(c, kGameName, 20, x + 70, y + 60, ink, false);
        f.regular.DrawCentred(c, "Offers", 18, x + 70, y + 95, ink, false);
    };
    auto name = [](int id) { return "launcher/" + std::to_string(id) + ".png"; };
    auto flag = [](int w, int h, int kind) {
        Canvas c(w, h);
        const Colour stripes[3][3] = {
            {{20, 40, 120, 255}, {240, 240, 240, 255}, {200, 30, 40, 255}},
            {{20, 60, 160, 255}, {245, 245, 245, 255}, {220, 40, 50, 255}},
            {{190, 20, 30, 255}, {250, 200, 20, 255}, {190, 20, 30, 255}}};
        for (int i = 0; i < 3; ++i) {
            if (kind == 2) {
                // The middle stripe takes half the height and the outer ones a quarter each: at h
                // = 64 they start at 0, 16 and 48 with heights 16, 32 and 16.
                c.FillRect(0,
                           h *
                               (i == 0   ? 0
                                : i == 1 ? 1
                                         : 3) /
                               4,
                           w, h / (i == 1 ? 2 : 4), stripes[2][i]);
            } else if (kind == 1) {
                // The extra column makes up for the rounding of w / 3. At w = 112 the stripes
                // start at 0, 37 and 74, and 38 columns take the last one to 112; with 37 the
                // final column would stay unpainted. The next stripe covers any overlap.
                c.FillRect(w * i / 3, 0, w / 3 + 1, h, stripes[1][i]);
            } else {
                c.FillRect(0, h * i / 3, w, h / 3 + 1, stripes[0][i]);
            }
        }
        return EncodePng(c);
    };
    for (const Language& l : languages) {
        out.Add(name(l.first), button(l.play, true));
        out.Add(name(l.first + 1), button(l.install, true));
        {
            Canvas c(140, 137);
            paintOffers(c, 0, 0, true);
            out.Add(name(l.first + 2), EncodePng(c));
        }
        out.Add(name(l.first + 3), button(l.language, true));
        out.Add(name(l.first + 4), button(l.quit, true));
        out.Add(name(l.rest), button(l.uninstall, false));
        out.Add(name(l.rest + 1), button(l.uninstall, true));
        out.Add(name(l.rest + 2), button(l.play, false));
        out.Add(name(l.rest + 3), button(l.manual, false));
        Canvas bg(640, 480);
        MallScene(bg);
        // The title right of the two lists (x 28-185); the buttons that have no
        // unlit picture of their own are drawn unlit where the launcher puts them.
        f.bold.DrawCentred(bg, kGameName, 52, 420, 90, kCream);
        f.regular.Draw(bg, "Display driver", 16, 30, 40, kCream);
        f.regular.Draw(bg, "Screen mode", 16, 30, 92, kCream);
        // The lit pictures of these three, `first` + 4, `first` + 3 and `first` + 2, have the same
        // sizes as the shapes painted here, so a change of size has to be made in both.
        paintButton(bg, 376, 280, l.quit, false);
        paintButton(bg, 28, 400, l.language, false);
        paintOffers(bg, 475, 333, false);
        out.Add(name(l.rest + 4), EncodePng(bg));
    }
    for (int i = 0; i < 3; ++i) {
        // Two sizes of each flag, in ids 125 to 127 and 128 to 130, which fill the gap between the
        // two English runs.
        out.Add(name(125 + i), flag(112, 64, i));
        out.Add(name(128 + i), flag(144, 80, i));
    }
    Canvas page(640, 480);
    MallScene(page);
    f.bold.DrawCentred(page, "Language", 40, 320, 80, kCream);
    out.Add(name(136), EncodePng(page));
}

} // namespace mkdata
