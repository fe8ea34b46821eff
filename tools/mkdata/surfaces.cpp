/*
 * Paints the floor and wall textures of the shops and lists them in two CSV tables.
 * WriteSurfaceTextures hands each list of names to WriteTable, which has AddSurfacePictures paint
 * every name and store it at full and half size, then adds the table of paths. Painters that use
 * noise start from a fixed seed, so the pictures are the same on each run; changing the order of
 * the draws changes the picture.
 */
#include "tools/mkdata/surfaces.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

// The painters divide this by 2, 4, 8 and 16, so it has to stay a multiple of 16 for whole tiles,
// bricks and frames.
constexpr int kSize = 64; // detailed pictures; the reduced ones are half

// A fixed-seed noise source in -0.5..0.5.
class Noise {
public:
    explicit Noise(uint32_t seed) : m_x(seed) {}
    float Next() {
        m_x = m_x * 214013u + 2531011u;
        return static_cast<float>((m_x >> 16) & 0x7FFF) / 32767.0f - 0.5f;
    }

private:
    uint32_t m_x;
};

// Scales the colour and rounds it, holding each channel to 0..255 so that a factor above 1 cannot
// wrap. The result is opaque whatever the alpha of `c`.
Colour Shade(Colour c, float f) {
    auto ch = [f](uint8_t v) {
        return static_cast<uint8_t>(std::clamp(std::lround(static_cast<float>(v) * f), 0L, 255L));
    };
    return {ch(c.r), ch(c.g), ch(c.b), 255};
}

// Square tiles of `tiles` x `tiles` with grout lines; `pick` colours tile (i, j).
Canvas Tiles(int tiles, Colour grout, const std::function<Colour(int, int)>& pick, uint32_t seed) {
    Canvas c(kSize, kSize);
    Noise n(seed);
    // `tiles` has to divide 64, or a cut tile is left at the right and bottom edges.
    const int step = kSize / tiles;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Grout takes only the first row and column of a tile, so copies laid side by side
            // show one line between tiles, not two. With step 16, pixel (20, 5) lies in tile (1,
            // 0).
            const bool line = x % step == 0 || y % step == 0;
            const float speck = 1.0f + n.Next() * 0.08f;
            c.Set(x, y, Shade(line ? grout : pick(x / step, y / step), speck));
        }
    }
    return c;
}

// Planks running across, each with its own tone, grain and a butt joint.
Canvas Planks() {
    Canvas c(kSize, kSize);
    Noise n(7);
    constexpr int kPlank = kSize / 4;
    const Colour wood{156, 104, 62, 255}, seam{82, 52, 30, 255};
    for (int p = 0; p < 4; ++p) {
        const float tone = 0.88f + n.Next() * 0.25f;
        // Spreads the butt joints so that they do not line up: x = 11, 48, 21 and 58 for the four
        // planks.
        const int joint = (p * 37 + 11) % kSize;
        for (int y = p * kPlank; y < (p + 1) * kPlank; ++y) {
            // The grain depends on the row alone, so it runs along the plank; the streak below
            // varies from pixel to pixel.
            const float grain = 0.94f + 0.06f * std::sin(static_cast<float>(y) * 1.7f + p);
            for (int x = 0; x < kSize; ++x) {
                const bool edge = y == p * kPlank || x == joint;
                const float streak = 1.0f + n.Next() * 0.05f;
                c.Set(x, y, edge ? seam : Shade(wood, tone * grain * streak));
            }
        }
    }
    return c;
}

// Bricks in running bond over mortar.
Canvas Bricks() {
    Canvas c(kSize, kSize);
    Noise n(11);
    constexpr int kCourse = kSize / 8, kBrick = kSize / 4;
    const Colour brick{164, 66, 48, 255}, mortar{196, 188, 172, 255};
    // Eight courses of four bricks, with a fifth tone because the shifted courses start and end on
    // half a brick: at x = 63, (63 + 8) / 16 is 4.
    float tones[8][5];
    for (auto& row : tones) {
        for (float& t : row) t = 0.85f + n.Next() * 0.3f;
    }
    for (int y = 0; y < kSize; ++y) {
        const int course = y / kCourse;
        // Odd courses move by half a brick, which puts their joints at x = 8, 24, 40 and 56,
        // between those of the even courses.
        const int shift = course % 2 ? kBrick / 2 : 0;
        for (int x = 0; x < kSize; ++x) {
            const int bx = (x + shift) % kSize;
            const bool joint = y % kCourse == 0 || bx % kBrick == 0;
            const float speck = 1.0f + n.Next() * 0.1f;
            c.Set(x, y,
                  joint ? Shade(mortar, speck)
                        : Shade(brick, tones[course][(x + shift) / kBrick] * speck));
        }
    }
    return c;
}

// Painted plaster with a darker skirting along the bottom.
Canvas Plaster() {
    Canvas c(kSize, kSize);
    Noise n(13);
    const Colour paint{232, 222, 196, 255}, skirting{120, 104, 84, 255};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const float speck = 1.0f + n.Next() * 0.04f;
            // Row 0 is the top, so the skirting is the last eight rows, from y = 56.
            c.Set(x, y, Shade(y >= kSize - kSize / 8 ? skirting : paint, speck));
        }
    }
    return c;
}

// A glazed panel: tinted glass with light streaks in a steel frame.
Canvas Glass() {
    Canvas c(kSize, kSize);
    const Colour glass{150, 196, 210, 255}, frame{86, 92, 100, 255};
    constexpr int kFrame = kSize / 16;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (x < kFrame || y < kFrame || x >= kSize - kFrame || y >= kSize - kFrame) {
                c.Set(x, y, frame);
                continue;
            }
            // Lines of equal x + y make the streaks diagonal, and the remainder carries them on
            // across the edges of neighbouring copies. One streak is five pixels wide (21..25),
            // the other two (31 and 32).
            const int d = (x + y) % kSize;
            const bool streak = (d > 20 && d < 26) || (d > 30 && d < 33);
            // Lighter towards the top: about 1.09 just under the frame and 0.92 just above its
            // lower bar.
            const float light = 0.9f + 0.2f * static_cast<float>(kSize - y) / kSize;
            c.Set(x, y, Shade(streak ? Mix(glass, {255, 255, 255, 255}, 0.5f) : glass, light));
        }
    }
    return c;
}

// Every name in FloorTextureNames and WallTextureNames needs a branch here; an unknown one stops
// the run with a DataError.
Canvas Surface(const std::string& name) {
    if (name == "fl_unit") {
        return Tiles(
            2, {150, 146, 138, 255},
            [](int, int) {
                return Colour{214, 208, 196, 255};
            },
            3);
    }
    if (name == "fl_tile") {
        return Tiles(
            4, {120, 128, 130, 255},
            [](int i, int j) {
                return (i + j) % 2 ? Colour{40, 126, 132, 255} : Colour{236, 236, 230, 255};
            },
            5);
    }
    if (name == "fl_wood") return Planks();
    if (name == "wl_plain") return Plaster();
    if (name == "wl_brick") return Bricks();
    if (name == "wl_glass") return Glass();
    throw DataError("no picture for the surface texture " + name);
}

// One table and its pictures, as BMP in both folders: the game reloads
// them by exact file name when the details setting changes.
void WriteTable(OutputSet& out, const std::string& table, const std::vector<std::string>& names) {
    std::string lines;
    for (const std::string& name : names) {
        AddSurfacePictures(out, "models/shops/", name);
        // Only the full-size picture is listed; the one in low/ has the same file name.
        lines += "./data/models/shops/textures/" + name + ".bmp\n";
    }
    out.AddText("models/shops/" + table, lines);
}

} // namespace

// `folder` must end in a slash, as the subfolder is simply appended. The half-size picture is made
// from the full one, so the two show the same pattern.
void AddSurfacePictures(OutputSet& out, const std::string& folder, const std::string& name,
                        const std::set<std::string>& meant) {
    const Canvas detailed = Surface(name);
    out.Add(folder + "textures/" + name + ".bmp", EncodeBmp(detailed), meant);
    out.Add(folder + "low/" + name + ".bmp", EncodeBmp(Halved(detailed)), meant);
}

// Each pixel is the mean of a 2 x 2 block. An odd last column or row is dropped.
Canvas Halved(const Canvas& big) {
    Canvas c(big.Width() / 2, big.Height() / 2);
    for (int y = 0; y < c.Height(); ++y) {
        for (int x = 0; x < c.Width(); ++x) {
            int sum[4] = {};
            for (int k = 0; k < 4; ++k) {
                // k runs through the block as (0, 0), (1, 0), (0, 1), (1, 1).
                const Colour p = big.Get(2 * x + k % 2, 2 * y + k / 2);
                sum[0] += p.r;
                sum[1] += p.g;
                sum[2] += p.b;
                sum[3] += p.a;
            }
            // Adding 2 rounds to the nearest: 10, 10, 11 and 11 sum to 42 and give 11. The largest
            // sum, 1020, still gives 255.
            auto mean = [](int s) { return static_cast<uint8_t>((s + 2) / 4); };
            c.Set(x, y, {mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])});
        }
    }
    return c;
}

const std::vector<std::string>& FloorTextureNames() {
    // Unit floors take the texture whose name holds "fl_unit".
    static const std::vector<std::string> names = {"fl_unit", "fl_tile", "fl_wood"};
    return names;
}

const std::vector<std::string>& WallTextureNames() {
    static const std::vector<std::string> names = {"wl_plain", "wl_brick", "wl_glass"};
    return names;
}

void WriteSurfaceTextures(OutputSet& out) {
    EngineSession engine;
    WriteTable(out, "floors.csv", FloorTextureNames());
    WriteTable(out, "walls.csv", WallTextureNames());
}

} // namespace mkdata
