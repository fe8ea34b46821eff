// Particle effect definitions (34-line texts) and their textures.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/mkdata/parts.h"

namespace mkdata {

// The order is part of the contract: WriteParticles pairs entry i with row i of its effects table,
// so a new effect goes into both at the same place.
const std::vector<ParticleSpec>& ParticleFiles() {
    static const std::vector<ParticleSpec> files = {{"sparks", "spark"}, {"flies", "fly"},
                                                    {"fire", "fire"},    {"stars", "star"},
                                                    {"smoke", "smoke"},  {"water", "water"}};
    return files;
}

namespace {

// Filled by position in WriteParticles, so moving a field or putting one in between silently
// shifts the values of every row that follow it. Text decides the order in the file, which differs
// from the order here only in how the values are grouped into lines.
struct Effect {
    float force[3], box[3], size[2];
    int count, countBias;
    float interval, intervalBias, life, lifeBias, speed, speedBias, dir[3], dirBias[3];
    int colour[4];
    int start[4], end[4];
    float startSize[4], endSize[4];
    int src, dst;
};

std::string Reals(std::initializer_list<float> v) {
    std::string s;
    for (float x : v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f", static_cast<double>(x));
        s += (s.empty() ? "" : " , ") + std::string(b);
    }
    return s;
}
std::string Ints(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s += (s.empty() ? "" : " , ") + std::to_string(x);
    return s;
}

// Makes 17 pairs of a label line and a value line, which is where the 34 lines come from. Adding
// or dropping a pair changes that count and moves all lines after it.
std::string Text(const std::string& texture, const Effect& e) {
    std::string s;
    auto pair = [&s](const char* label, const std::string& value) {
        s += std::string(label) + "\n" + value + "\n";
    };
    pair("texture", texture);
    pair("mask", texture);
    pair("force", Reals({e.force[0], e.force[1], e.force[2]}));
    pair("emitter size", Reals({e.box[0], e.box[1], e.box[2]}));
    pair("constant size", Reals({e.size[0], e.size[1]}));
    // The one line that mixes whole numbers and reals, so its two halves are joined by hand; for
    // the sparks it reads "6 , 2 , 0.100 , 0.050".
    pair("count, bias, interval, bias",
         Ints({e.count, e.countBias}) + " , " + Reals({e.interval, e.intervalBias}));
    pair("life, bias", Reals({e.life, e.lifeBias}));
    pair("speed, bias", Reals({e.speed, e.speedBias}));
    pair("direction", Reals({e.dir[0], e.dir[1], e.dir[2]}));
    pair("direction bias", Reals({e.dirBias[0], e.dirBias[1], e.dirBias[2]}));
    pair("colour", Ints({e.colour[0], e.colour[1], e.colour[2], e.colour[3]}));
    pair("uv", Reals({0, 0, 1, 1}));
    pair("start colour", Ints({e.start[0], e.start[1], e.start[2], e.start[3]}));
    pair("end colour", Ints({e.end[0], e.end[1], e.end[2], e.end[3]}));
    pair("start size", Reals({e.startSize[0], e.startSize[1], e.startSize[2], e.startSize[3]}));
    pair("end size", Reals({e.endSize[0], e.endSize[1], e.endSize[2], e.endSize[3]}));
    pair("blend source, destination", Ints({e.src, e.dst}));
    return s;
}

// A 32 x 32 texture: a soft shape in the effect's colour. The file is also its
// own mask, whose brightest channel becomes the alpha: the colour is brought
// to full brightness and faded with the shape, on black.
Canvas Sprite(const std::string& kind) {
    Canvas c(32, 32, {0, 0, 0, 0});
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Offsets are measured from the middle of the picture, between pixels 15 and 16, so
            // both sides match: column 0 gives -0.969 and column 31 gives 0.969. In the corners r
            // is above 1 and the plain falloff is 0.
            const float dx = (float(x) - 15.5f) / 16, dy = (float(y) - 15.5f) / 16;
            const float r = std::sqrt(dx * dx + dy * dy);
            float a = std::clamp(1 - r, 0.0f, 1.0f);
            // A kind that matches no branch keeps this white and the straight falloff from the
            // middle.
            Colour col{255, 255, 255, 255};
            if (kind == "spark") {
                // A tight cubic glow plus a cross of rays, reaching 0.15 to either side of both
                // axes. Next to the middle the sum is about 0.87 + 0.34 = 1.21, which is why `a`
                // is clamped again after the branches.
                a = std::pow(a, 3.0f) +
                    std::clamp(0.15f - std::min(std::abs(dx), std::abs(dy)), 0.0f, 1.0f) * 3 * a;
                col = {255, 230, 140, 255};
            } else if (kind == "fly") {
                // A solid round body and, at half strength, a wide band for the wings, from dy =
                // -0.55 to -0.05. The body is tested first and wins where they overlap.
                a = r < 0.35f ? 1.0f
                              : (std::abs(dy + 0.3f) < 0.25f && std::abs(dx) < 0.8f ? 0.5f : 0.0f);
                col = {30, 30, 30, 255};
            } else if (kind == "fire") {
                a = std::pow(a, 1.5f);
                // The mix reaches its second colour at r of about 0.77, before the shape has faded
                // out at 1.
                col =
                    Mix({255, 240, 120, 255}, {230, 70, 20, 255}, std::clamp(r * 1.3f, 0.0f, 1.0f));
            } else if (kind == "star") {
                const float ang = std::atan2(dy, dx);
                // The outline's radius swings five times around the circle between 0.2 and 0.9,
                // which makes the five points.
                const float edge = 0.55f + 0.35f * std::cos(5 * ang);
                // The factor 8 takes the edge from nothing to full over 0.125, or two pixels, so
                // the outline is smooth without looking blurred.
                a = std::clamp((edge - r) * 8, 0.0f, 1.0f);
                col = {255, 220, 60, 255};
            } else if (kind == "smoke") {
                // Squaring softens the rim, and the 0.8 keeps even the middle of a puff slightly
                // see-through.
                a = a * a * 0.8f;
                col = {150, 150, 155, 255};
            } else if (kind == "water") {
                a = a * a;
                col = {150, 200, 255, 255};
            }
            a = std::clamp(a, 0.0f, 1.0f);
            // The 1.0 in the list keeps the division below from being by zero if a colour is all
            // black.
            const float peak = std::max({float(col.r), float(col.g), float(col.b), 1.0f});
            // Scales by 255 / peak, then by the shape. Smoke's 150 and 155 become 247 and 255
            // before the fade, and the fly's 30, 30, 30 becomes plain white, so its dark tone is
            // not in the picture. The brightest channel ends up equal to the alpha stored beside
            // it.
            auto fade = [&](uint8_t v) {
                return static_cast<uint8_t>(std::lround(float(v) * 255.0f / peak * a));
            };
            col = {fade(col.r), fade(col.g), fade(col.b),
                   static_cast<uint8_t>(std::lround(a * 255))};
            c.Set(x, y, col);
        }
    }
    return c;
}

} // namespace

// Writes two files for each entry of ParticleFiles: the definition at the top of the data folder
// and the picture under images/fx. Neither lies under models/, so names such as "smoke" need no
// meant word.
void WriteParticles(OutputSet& out) {
    // Rows follow the order of ParticleFiles, and nothing compares the two lengths: a name added
    // there without a row here would read past the end of this array.
    const Effect effects[] = {
        // sparks: quick bright bursts thrown up, falling back; large enough
        // to be seen from the game's camera
        {{0, -9.8f, 0},
         {0.2f, 0.2f, 0.2f},
         {0.1f, 0.1f},
         6,
         2,
         0.1f,
         0.05f,
         0.8f,
         0.3f,
         4,
         1,
         {0, 1, 0},
         {0.8f, 0.3f, 0.8f},
         {255, 255, 255, 255},
         {255, 240, 160, 255},
         {255, 90, 20, 0},
         {0.6f, 0.6f, 0.1f, 0.1f},
         {0.2f, 0.2f, 0, 0},
         4,
         1},
        // flies: slow wandering specks
        {{0, 0, 0},
         {0.8f, 0.5f, 0.8f},
         {0.08f, 0.08f},
         2,
         1,
         0.5f,
         0.2f,
         3,
         1,
         0.5f,
         0.3f,
         {0, 0.2f, 0},
         {1, 0.5f, 1},
         {255, 255, 255, 255},
         {40, 40, 40, 255},
         {40, 40, 40, 0},
         {0.08f, 0.08f, 0, 0},
         {0.08f, 0.08f, 0, 0},
         4,
         5},
        // fire: rising flames, wider than the object they burn
        {{0, 1.5f, 0},
         {0.6f, 0.1f, 0.6f},
         {0.6f, 0.6f},
         8,
         3,
         0.05f,
         0.02f,
         1.2f,
         0.4f,
         1,
         0.3f,
         {0, 1, 0},
         {0.2f, 0, 0.2f},
         {255, 255, 255, 255},
         {255, 220, 120, 255},
         {200, 40, 10, 0},
         {1.4f, 1.4f, 0.3f, 0.3f},
         {0.35f, 0.35f, 0.1f, 0.1f},
         4,
         1},
        // stars: a twinkling halo
        {{0, 0.5f, 0},
         {0.5f, 0.5f, 0.5f},
         {0.3f, 0.3f},
         3,
         1,
         0.2f,
         0.1f,
         1.5f,
         0.5f,
         0.6f,
         0.2f,
         {0, 1, 0},
         {1, 0.3f, 1},
         {255, 255, 255, 255},
         {255, 240, 120, 255},
         {255, 200, 60, 0},
         {0.4f, 0.4f, 0.1f, 0.1f},
         {0.1f, 0.1f, 0, 0},
         4,
         1},
        // smoke: slow grey puffs
        {{0.3f, 0.8f, 0},
         {0.5f, 0.2f, 0.5f},
         {1, 1},
         2,
         1,
         0.3f,
         0.1f,
         4,
         1,
         0.8f,
         0.2f,
         {0, 1, 0},
         {0.2f, 0, 0.2f},
         {255, 255, 255, 255},
         {160, 160, 165, 200},
         {200, 200, 205, 0},
         {1, 1, 0.3f, 0.3f},
         {4, 4, 1, 1},
         4,
         5},
        // water: a fountain's spray
        {{0, -9.8f, 0},
         {0.1f, 0, 0.1f},
         {0.2f, 0.2f},
         10,
         3,
         0.03f,
         0.01f,
         1.2f,
         0.2f,
         6,
         1,
         {0, 1, 0},
         {0.15f, 0, 0.15f},
         {255, 255, 255, 255},
         {200, 230, 255, 220},
         {160, 200, 255, 0},
         {0.2f, 0.2f, 0.05f, 0.05f},
         {0.4f, 0.4f, 0.1f, 0.1f},
         4,
         5},
    };
    size_t i = 0;
    for (const ParticleSpec& p : ParticleFiles()) {
        const std::string texture = "./data/images/fx/" + std::string(p.texture) + ".png";
        // The name has 17 characters before the texture's own and 4 after, so that may have at
        // most 10; "water" comes to 26. Testing here stops a long name before its definition is
        // added, while CheckPath would see only the picture.
        if (texture.size() > 31) throw DataError("particle texture name too long: " + texture);
        // `i` moves on once per entry, which keeps the table in step with the list.
        out.AddText(std::string(p.name) + ".prt", Text(texture, effects[i++]));
        out.Add("images/fx/" + std::string(p.texture) + ".png", EncodePng(Sprite(p.texture)));
    }
}

} // namespace mkdata
