/*
 * Turns panel descriptions into picture files and builds a small animated screen model. AddPanel
 * writes the background, the colour key from PanelKey and the numbered button pictures, then, if
 * there are tips, a second key with its text. What ties the files together is the number k,
 * counted from 1: it picks the legend colour, the legend column k - 1 and the button's file name
 * or the tip's line. WriteAnimatedScreen stands apart and shares only the output set.
 */
#include "tools/mkdata/panels.h"

#include <sstream>

#include "engine/src/textur.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

// Blue is 10 + k, so colours differ from each other up to k = 245, where it reaches 255. Red and
// green stay at 239 or below, which rules out white. Button 1 gets (77, 91, 11).
Colour LegendColour(int k) {
    return {static_cast<uint8_t>(40 + (k * 37) % 200), static_cast<uint8_t>(20 + (k * 71) % 220),
            static_cast<uint8_t>(10 + k), 255};
}

Canvas PanelKey(const PanelArt& art) {
    const int w = art.background.Width(), h = art.background.Height();
    const int n = static_cast<int>(art.buttons.size());
    // One column per button and one more for the closing white pixel.
    if (n + 1 > w) throw DataError("panel " + art.stem + ": legend wider than the key");
    Canvas key(w, h);
    for (int k = 1; k <= n; ++k) {
        const PanelButtonArt& b = art.buttons[static_cast<size_t>(k - 1)];
        key.Set(k - 1, 0, LegendColour(k));
        const int col = b.toggle ? b.x - 1 : b.x;
        // Buttons count y up from the bottom and pictures count rows down: in a panel 100 high, y
        // = 10 is row 89. The test below therefore accepts y from 2 to h - 2 and keeps keys out of
        // the legend row.
        const int row = h - 1 - b.y;
        if (col < 0 || col > w - 2 || row < 1 || row > h - 3)
            throw DataError("panel " + art.stem + ": button " + b.word + " outside the key area");
        key.Set(col, row, LegendColour(k));
    }
    key.Set(n, 0, {255, 255, 255, 255});
    return key;
}

// Files go into the set one by one, so a throw on a bad button or tip leaves those added before
// it.
void AddPanel(OutputSet& out, const PanelArt& art) {
    const std::string base = art.folder + "/" + art.stem;
    out.Add(base + ".png", EncodePng(art.background));
    out.Add(base + "_p.png", EncodePng(PanelKey(art)));
    for (size_t i = 0; i < art.buttons.size(); ++i) {
        const PanelButtonArt& b = art.buttons[i];
        const std::string stem = art.folder + "/" + std::to_string(i + 1) + "-" + b.word;
        out.Add(stem + "_s.png", EncodePng(b.active));
        if (b.inactive.Width() > 0) out.Add(stem + "_i.png", EncodePng(b.inactive));
    }
    if (art.tips.empty()) return;
    const int w = art.background.Width(), h = art.background.Height();
    Canvas key(w, h);
    std::ostringstream text;
    text << "[TIPS]\n";
    for (size_t i = 0; i < art.tips.size(); ++i) {
        const PanelTipArt& t = art.tips[i];
        const Colour c = LegendColour(static_cast<int>(i) + 1);
        // Tests the area as painted, which is one pixel larger than the tip on each side across
        // and two rows taller: a 3 x 3 tip at x = 5, top = 4 fills columns 4 to 8 and rows 4 to 8.
        if (t.x < 1 || t.top < 1 || t.x + t.width >= w || t.top + t.height + 1 > h - 3 ||
            static_cast<int>(i) + 1 >= w)
            throw DataError("panel " + art.stem + ": tip " + std::to_string(i + 1) +
                            " does not fit");
        key.Set(static_cast<int>(i), 0, c);
        key.FillRect(t.x - 1, t.top, t.width + 2, t.height + 2, c);
        text << i + 1 << "=" << t.text << "\n";
    }
    key.Set(static_cast<int>(art.tips.size()), 0, {255, 255, 255, 255});
    out.Add(base + "_h.png", EncodePng(key));
    out.AddText(base + "_h.txt", text.str());
}

void WriteAnimatedScreen(OutputSet& out, const Faces& faces) {
    const std::string folder = "models/objects/tvscreen";
    const std::string texture = "tvscreenANIM01";
    EngineSession engine;
    Material* screen = TexturedMaterial(texture.c_str());
    QuadMesh mesh;
    mesh.Quad({-1, 0, 0}, {1, 0, 0}, {1, 1.5f, 0}, {-1, 1.5f, 0}, {0, 0, 1}, 0);
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    AddAtomic(clump, root, mesh.Build({screen}), ATOMIC_RENDER | ATOMIC_COLLISION_TEST);
    MaterialDestroy(screen);
    out.Add(folder + "/tvscreen.dff", WriteClump(clump));

    const Colour tints[3] = {{200, 60, 60, 255}, {60, 200, 80, 255}, {60, 90, 220, 255}};
    Canvas still(64, 64, {30, 30, 30, 255});
    out.Add(folder + "/textures/" + texture + ".png", EncodePng(still));
    // File numbers start at 0 and the drawn figures at 1, so tvscreenANIM00.bmp shows "1". The
    // count must agree with `tints` and with frames=3 in the ini text.
    for (int i = 0; i < 3; ++i) {
        Canvas frame(64, 64, tints[i]);
        faces.bold.DrawCentred(frame, std::to_string(i + 1), 40, 32, 46, {255, 255, 255, 255},
                               false);
        out.Add(folder + "/ani/tvscreenANIM0" + std::to_string(i) + ".bmp", EncodeBmp(frame));
    }
    out.AddText(folder + "/ani/tvscreenANIM.ini", "[ANI]\nframes=3\ndelay=250\n");
}

} // namespace mkdata
