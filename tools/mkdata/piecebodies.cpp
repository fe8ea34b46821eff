#include "tools/mkdata/piecebodies.h"

#include <algorithm>
#include <cmath>

#include "tools/mkdata/engineenv.h"

namespace mkdata {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kStoreyRise = 4.02f;

// The pieces' colours.
constexpr RGBA kStone{205, 200, 188, 255}, kDarkStone{120, 116, 110, 255};
constexpr RGBA kSteel{120, 126, 138, 255}, kChrome{200, 205, 214, 255}, kBlack{30, 30, 34, 255};
constexpr RGBA kGlass{130, 185, 220, 255}, kWater{60, 140, 220, 255}, kFoam{200, 230, 250, 255};
constexpr RGBA kWood{165, 110, 60, 255}, kDarkWood{100, 64, 38, 255};
constexpr RGBA kLeaf{50, 140, 55, 255}, kLightLeaf{95, 175, 70, 255}, kPot{190, 96, 52, 255};
constexpr RGBA kSoil{80, 55, 35, 255}, kBrick{170, 72, 52, 255}, kRed{205, 40, 40, 255};
constexpr RGBA kYellow{245, 200, 40, 255}, kWhite{240, 240, 236, 255}, kGold{225, 180, 50, 255};

bool Has(const std::string& path, const char* word) { return path.find(word) != std::string::npos; }

// A box given by its corner and size.
void Block(ShapeKit& k, float x, float y, float z, float w, float h, float d, RGBA c) {
    k.mesh.Box({x, y, z}, {x + w, y + h, z + d}, k.Colour(c));
}

// An upright round of 8 sides near, 4 far, from y0 to y1.
void Round(ShapeKit& k, bool near, float x, float z, float y0, float y1, float r0, float r1,
           RGBA c) {
    k.mesh.Tube(x, z, y0, y1, r0, r0, r1, r1, near ? 8 : 4, k.Colour(c));
}

// The last quad's picture the right way up: its first corner at the
// picture's bottom left.
void UprightPicture(QuadMesh& mesh) {
    const size_t n = mesh.uvs.size();
    mesh.uvs[n - 4] = {0, 1};
    mesh.uvs[n - 3] = {1, 1};
    mesh.uvs[n - 2] = {1, 0};
    mesh.uvs[n - 1] = {0, 0};
}

// A flat picture facing +z (or -z) between two corners of its plane.
void Picture(ShapeKit& k, const std::string& texture, float x0, float y0, float x1, float y1,
             float z, bool back = false) {
    const uint16_t m = k.Textured(texture);
    if (!back) k.mesh.Quad({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {0, 0, 1}, m);
    else k.mesh.Quad({x1, y0, z}, {x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {0, 0, -1}, m);
    UprightPicture(k.mesh);
}

// A solid of eight corners: the bottom four then the top four, each four
// turning the same way.
void Solid(ShapeKit& k, const Vector3 c[8], RGBA colour) {
    const uint16_t m = k.Colour(colour);
    auto normal = [](Vector3 a, Vector3 b, Vector3 d) {
        const Vector3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{d.x - a.x, d.y - a.y, d.z - a.z};
        Vector3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
        const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        return l > 0 ? Vector3{n.x / l, n.y / l, n.z / l} : Vector3{0, 1, 0};
    };
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& f : faces) {
        const Vector3 a = c[f[0]], b = c[f[1]], d = c[f[2]], e = c[f[3]];
        k.mesh.Quad(a, b, d, e, normal(a, b, d), m);
    }
}

// A slab sloping along -z from (za, ya) to (zb, yb), between x0 and x1,
// `thick` deep under its top.
void Slope(ShapeKit& k, float x0, float x1, float za, float ya, float zb, float yb, float thick,
           RGBA colour) {
    const Vector3 c[8] = {{x0, ya - thick, za}, {x1, ya - thick, za}, {x1, yb - thick, zb},
                          {x0, yb - thick, zb}, {x0, ya, za},         {x1, ya, za},
                          {x1, yb, zb},         {x0, yb, zb}};
    Solid(k, c, colour);
}

// Entrance: glass doors between brick pillars under a canopy and its sign.
void Entrance(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x0 = s.x0, x1 = s.x0 + s.w, mid = s.z0 - s.d / 2, front = s.z0;
    Block(k, x0, 0, mid - 0.6f, 0.5f, 3.7f, 1.2f, kBrick);
    Block(k, x1 - 0.5f, 0, mid - 0.6f, 0.5f, 3.7f, 1.2f, kBrick);
    Block(k, x0, 3.0f, mid - 0.35f, s.w, 0.7f, 0.7f, kDarkStone);
    // The canopy over the way in and its sign.
    Block(k, x0 - 0.2f, 3.7f, mid - 0.6f, s.w + 0.4f, 0.18f, front - mid + 1.4f, kRed);
    Block(k, x0 + 1.0f, 3.88f, front + 0.45f, s.w - 2.0f, 0.9f, 0.3f, kWhite);
    Picture(k, "ent_sign", x0 + 1.05f, 3.93f, x1 - 1.05f, 4.73f, front + 0.76f);
    // Four glass doors in dark frames, chrome handles.
    const float inner = s.w - 1.0f, door = inner / 4;
    for (int i = 0; i < 4; ++i) {
        const float x = x0 + 0.5f + door * float(i);
        Block(k, x + 0.05f, 0.1f, mid - 0.05f, door - 0.1f, 2.85f, 0.1f, kGlass);
        if (!near) continue;
        Block(k, x, 0, mid - 0.08f, 0.08f, 3.0f, 0.16f, kBlack);
        Block(k, x, 0, mid - 0.08f, door, 0.12f, 0.16f, kBlack);
        const float handle = i % 2 == 0 ? x + door - 0.3f : x + 0.2f;
        Block(k, handle, 1.0f, mid + 0.06f, 0.08f, 0.9f, 0.1f, kChrome);
    }
    Block(k, x1 - 0.58f, 0, mid - 0.08f, 0.08f, 3.0f, 0.16f, kBlack);
    // A dark mat through the doors.
    Block(k, x0 + 0.6f, 0, s.z0 - s.d + 0.3f, s.w - 1.2f, 0.05f, s.d - 0.6f, {60, 60, 72, 255});
}

float StepHeight(float z0, float length, float z) {
    return std::clamp((z0 - z) / length, 0.0f, 1.0f) * kStoreyRise;
}

// Stairs rising along -z to the storey above: solid stone steps with dark
// nosings between walls, three chrome handrails; the light flight has open
// wooden treads on a steel spine and thin black rails.
void Stairs(const PieceSpan& s, bool near, bool light, ShapeKit& k) {
    const int steps = near ? 16 : 4;
    const float run = s.d / float(steps), x0 = s.x0, x1 = s.x0 + s.w;
    for (int i = 0; i < steps; ++i) {
        const float z = s.z0 - run * float(i + 1), top = kStoreyRise * float(i + 1) / float(steps);
        if (light) {
            Block(k, x0 + 0.4f, top - 0.12f, z, s.w - 0.8f, 0.12f, run * 0.9f, kWood);
        } else {
            Block(k, x0 + 0.3f, 0, z, s.w - 0.6f, top, run, kStone);
            if (near)
                Block(k, x0 + 0.3f, top - 0.05f, z + run - 0.15f, s.w - 0.6f, 0.07f, 0.16f,
                      {80, 80, 88, 255});
        }
    }
    const float zb = s.z0 - s.d;
    if (light) {
        Slope(k, x0 + s.w / 2 - 0.35f, x0 + s.w / 2 + 0.35f, s.z0, 0.05f, zb, kStoreyRise - 0.1f,
              0.4f, {60, 64, 72, 255});
    } else {
        for (float x : {x0, x1 - 0.3f})
            Slope(k, x, x + 0.3f, s.z0, 0.6f, zb, kStoreyRise + 0.6f, 1.2f, {170, 165, 155, 255});
    }
    // Handrails a metre above the steps, on posts.
    const RGBA rail = light ? kBlack : kChrome;
    const float half = light ? 0.04f : 0.07f;
    for (float x : {x0 + 0.15f, x0 + s.w / 2, x1 - 0.15f}) {
        if (light && x == x0 + s.w / 2) continue;
        k.mesh.Beam({x, 1.0f, s.z0}, {x, kStoreyRise + 1.0f, zb}, half, k.Colour(rail));
        if (!near) continue;
        for (int p = 0; p <= 4; ++p) {
            const float z = s.z0 - s.d * float(p) / 4.0f - (p == 0 ? 0.1f : p == 4 ? -0.1f : 0.0f);
            const float y = StepHeight(s.z0, s.d, z);
            k.mesh.Beam({x, y, z}, {x, y + 1.0f, z}, half * 0.8f, k.Colour(rail));
        }
    }
}

// Lift shaft: steel posts, glass sides and back, a header over the doors
// with the floor light and the lift sign.
void Shaft(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x0 = s.x0, x1 = s.x0 + s.w, z0 = s.z0, zb = s.z0 - s.d, h = 3.95f;
    for (float x : {x0, x1 - 0.35f})
        for (float z : {zb, z0 - 0.35f}) Block(k, x, 0, z, 0.35f, h, 0.35f, kSteel);
    Block(k, x0, 0, zb, s.w, 0.12f, s.d, {70, 72, 80, 255});
    Block(k, x0 + 0.35f, 0.1f, zb + 0.05f, s.w - 0.7f, h - 0.2f, 0.08f, kGlass);
    for (float x : {x0 + 0.05f, x1 - 0.13f})
        Block(k, x, 0.1f, zb + 0.35f, 0.08f, h - 0.2f, s.d - 0.7f, kGlass);
    Block(k, x0, 2.45f, z0 - 0.3f, s.w, h - 2.45f, 0.3f, kSteel);
    Block(k, x0, h - 0.15f, zb, s.w, 0.15f, s.d, kSteel);
    const float cx = x0 + s.w / 2;
    Block(k, cx - 0.5f, 2.75f, z0, 1.0f, 0.35f, 0.06f, {250, 180, 50, 255});
    Picture(k, "elev_sign", cx - 1.6f, 3.2f, cx + 1.6f, 3.85f, z0 + 0.02f);
    if (near) {
        // The cables inside.
        for (float x : {cx - 0.4f, cx + 0.4f})
            Block(k, x, 0.1f, zb + s.d / 2, 0.05f, h - 0.2f, 0.05f, kBlack);
    }
}

void Plant(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x = s.x0 + s.w / 2, z = s.z0 - s.d / 2;
    Round(k, near, x, z, 0, 1.0f, 0.7f, 0.9f, kPot);
    Round(k, near, x, z, 0.9f, 1.1f, 0.98f, 0.98f, {160, 78, 42, 255});
    Round(k, near, x, z, 1.1f, 1.12f, 0.85f, 0.85f, kSoil);
    // A leafy crown in two greens, a few flowers.
    Round(k, near, x, z, 1.1f, 3.0f, 0.9f, 0.1f, kLeaf);
    if (!near) return;
    const float offsets[4][2] = {{0.55f, 0.1f}, {-0.5f, 0.35f}, {0.05f, -0.55f}, {-0.2f, 0.6f}};
    for (const auto& o : offsets)
        Round(k, true, x + o[0], z + o[1], 1.3f, 2.4f, 0.55f, 0.08f, kLightLeaf);
    const RGBA flowers[3] = {kRed, kYellow, {240, 120, 200, 255}};
    for (int i = 0; i < 3; ++i) {
        const float a = 2.1f * float(i);
        Block(k, x + 0.6f * std::cos(a) - 0.1f, 2.0f - 0.25f * float(i), z + 0.6f * std::sin(a),
              0.22f, 0.22f, 0.22f, flowers[i]);
    }
}

void Bench(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x0 = s.x0 + 0.4f, w = s.w - 0.8f, zf = s.z0 - s.d / 2 + 0.45f;
    for (int i = 0; i < (near ? 3 : 1); ++i)
        Block(k, x0, 0.5f, zf - 0.3f * float(i + 1) - (near ? 0.0f : 0.6f), w, 0.1f,
              near ? 0.26f : 0.9f, kWood);
    for (int i = 0; i < (near ? 2 : 1); ++i)
        Block(k, x0, 0.75f + 0.25f * float(i), zf - 1.05f, w, near ? 0.18f : 0.45f, 0.1f, kWood);
    for (float x : {x0 + 0.2f, x0 + w - 0.3f}) {
        Block(k, x, 0, zf - 0.95f, 0.1f, 0.5f, 0.1f, kBlack);
        Block(k, x, 0, zf - 0.15f, 0.1f, 0.5f, 0.1f, kBlack);
        Block(k, x, 0.4f, zf - 1.0f, 0.1f, 0.85f, 0.1f, kBlack);
        if (near) Block(k, x - 0.05f, 0.75f, zf - 0.95f, 0.2f, 0.06f, 0.85f, kBlack);
    }
}

void Fountain(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x = s.x0 + s.w / 2, z = s.z0 - s.d / 2;
    Round(k, near, x, z, 0, 0.55f, 1.8f, 1.8f, kStone);
    Round(k, near, x, z, 0.55f, 0.6f, 1.55f, 1.55f, kWater);
    Round(k, near, x, z, 0.5f, 1.5f, 0.3f, 0.22f, kStone);
    Round(k, near, x, z, 1.4f, 1.75f, 0.35f, 0.9f, kStone);
    Round(k, near, x, z, 1.7f, 1.76f, 0.8f, 0.8f, kWater);
    // The jet and the water falling back into the basin.
    Round(k, near, x, z, 1.75f, 2.7f, 0.12f, 0.02f, kFoam);
    if (!near) return;
    for (int i = 0; i < 8; ++i) {
        const float a = kPi * float(i) / 4;
        k.mesh.Beam({x + 0.8f * std::cos(a), 1.72f, z + 0.8f * std::sin(a)},
                    {x + 1.3f * std::cos(a), 0.6f, z + 1.3f * std::sin(a)}, 0.04f, k.Colour(kFoam));
    }
}

// An arch of stone with a garland.
void Arch(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x = s.x0 + s.w / 2, z = s.z0 - s.d / 2;
    for (float side : {-1.0f, 1.0f})
        Block(k, x + side * 1.5f - 0.25f, 0, z - 0.25f, 0.5f, 2.2f, 0.5f, {230, 222, 205, 255});
    const int pieces = near ? 8 : 3;
    for (int i = 0; i < pieces; ++i) {
        const float a0 = kPi * float(i) / float(pieces), a1 = kPi * float(i + 1) / float(pieces);
        const Vector3 p{x + 1.5f * std::cos(a0), 2.2f + 1.2f * std::sin(a0), z};
        const Vector3 q{x + 1.5f * std::cos(a1), 2.2f + 1.2f * std::sin(a1), z};
        k.mesh.Beam(p, q, 0.25f, k.Colour({230, 222, 205, 255}));
        if (near && i % 2 == 0)
            Block(k, p.x - 0.15f, p.y - 0.1f, z + 0.2f, 0.3f, 0.3f, 0.2f,
                  i % 4 == 0 ? kLightLeaf : kRed);
    }
}

// Grass tufts and a few flowers on the turf.
void Grass(const PieceSpan& s, bool near, ShapeKit& k) {
    if (!near) {
        Block(k, s.x0 + 0.3f, 0, s.z0 - s.d + 0.3f, s.w - 0.6f, 0.12f, s.d - 0.6f, kLightLeaf);
        return;
    }
    for (int i = 0; i < 9; ++i) {
        const float x = s.x0 + 0.8f + 1.2f * float(i % 3), z = s.z0 - 0.8f - 1.2f * float(i / 3);
        Round(k, true, x, z, 0, 0.35f, 0.3f, 0.02f, i % 2 ? kLeaf : kLightLeaf);
        if (i % 4 == 0) Block(k, x + 0.3f, 0.2f, z - 0.3f, 0.15f, 0.15f, 0.15f, kYellow);
    }
}

// Litter: a can on its side, paper and a wrapper.
void Litter(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x = s.x0 + s.w / 2, z = s.z0 - s.d / 2;
    k.mesh.Beam({x - 0.5f, 0.16f, z}, {x + 0.1f, 0.16f, z + 0.2f}, 0.16f, k.Colour(kRed));
    Block(k, x + 0.4f, 0, z - 0.8f, 0.7f, 0.04f, 0.5f, kWhite);
    if (!near) return;
    Block(k, x - 1.2f, 0, z + 0.5f, 0.5f, 0.05f, 0.35f, kYellow);
    Block(k, x + 0.2f, 0, z + 0.9f, 0.35f, 0.06f, 0.45f, {90, 150, 230, 255});
    Block(k, x - 0.9f, 0, z - 1.0f, 0.3f, 0.1f, 0.3f, {120, 80, 40, 255});
}

// A crack: a dark zigzag through broken tiles.
void Crack(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x = s.x0 + s.w / 2, z = s.z0 - s.d / 2;
    const Vector3 path[5] = {{x - 1.6f, 0.04f, z + 1.4f},
                             {x - 0.6f, 0.04f, z + 0.5f},
                             {x - 0.2f, 0.04f, z + 0.7f},
                             {x + 0.6f, 0.04f, z - 0.6f},
                             {x + 1.5f, 0.04f, z - 1.4f}};
    for (int i = 0; i < 4; ++i) k.mesh.Beam(path[i], path[i + 1], 0.09f, k.Colour(kBlack));
    if (!near) return;
    k.mesh.Beam(path[2], {x + 0.9f, 0.04f, z + 1.2f}, 0.06f, k.Colour(kBlack));
    for (int i = 0; i < 4; ++i)
        Block(k, x - 1.2f + 0.8f * float(i), 0, z - 0.2f + 0.3f * float(i % 2), 0.35f, 0.12f, 0.3f,
              {150, 150, 150, 255});
}

// A round table with tall stools at the places the triggers name.
void TableAndStools(ShapeKit& k, bool near, float x, float z, RGBA top) {
    Round(k, near, x, z, 0, 1.1f, 0.12f, 0.12f, kSteel);
    Round(k, near, x, z, 1.1f, 1.2f, 0.9f, 0.9f, top);
    for (int i = 0; i < 4; ++i) {
        const float a = kPi / 2 * float(i) + kPi / 4;
        const float sx = x + 1.4f * std::cos(a), sz = z + 1.4f * std::sin(a);
        Round(k, near, sx, sz, 0, 0.9f, 0.07f, 0.07f, kSteel);
        Round(k, near, sx, sz, 0.9f, 1.0f, 0.35f, 0.35f, kRed);
    }
}

// Food court: three stalls with awnings along the back, tables in front.
void FoodCourt(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x0 = s.x0, zb = s.z0 - s.d;
    Block(k, x0 + 0.2f, 0, zb + 0.2f, s.w - 0.4f, 0.04f, s.d - 0.4f, {200, 180, 150, 255});
    const RGBA awnings[3] = {kRed, kYellow, {60, 170, 80, 255}};
    const float stall = (s.w - 0.4f) / 3;
    for (int i = 0; i < 3; ++i) {
        const float x = x0 + 0.2f + stall * float(i);
        Block(k, x + 0.1f, 0, zb + 0.2f, stall - 0.2f, 1.2f, 1.4f, kWhite);
        Block(k, x + 0.1f, 1.2f, zb + 0.2f, stall - 0.2f, 1.6f, 0.3f, {90, 90, 96, 255});
        Block(k, x, 2.8f, zb + 0.2f, stall, 0.25f, 2.0f, awnings[i]);
        if (near) Picture(k, "menu_board", x + 0.4f, 1.6f, x + stall - 0.4f, 2.6f, zb + 0.52f);
    }
    TableAndStools(k, near, x0 + s.w * 0.3f, s.z0 - s.d * 0.55f, kWhite);
    TableAndStools(k, near, x0 + s.w * 0.72f, s.z0 - s.d * 0.55f, kWhite);
}

// Cash point: a green machine with a lit screen under its sign.
void CashPoint(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x = s.x0 + s.w / 2, zb = s.z0 - s.d;
    Block(k, x - 1.0f, 0, zb + 0.4f, 2.0f, 2.2f, 1.0f, {30, 110, 80, 255});
    Block(k, x - 1.1f, 2.2f, zb + 0.3f, 2.2f, 0.7f, 1.2f, {20, 60, 130, 255});
    Picture(k, "atm_sign", x - 1.05f, 2.25f, x + 1.05f, 2.85f, zb + 1.52f);
    Picture(k, "atm_screen", x - 0.6f, 1.25f, x + 0.6f, 1.85f, zb + 1.42f);
    if (!near) return;
    Block(k, x - 0.7f, 0.95f, zb + 1.4f, 1.4f, 0.15f, 0.3f, {70, 70, 78, 255});
    Block(k, x + 0.3f, 1.9f, zb + 1.4f, 0.3f, 0.06f, 0.06f, kBlack);
    Block(k, x - 1.0f, 0, zb + 1.4f, 2.0f, 0.03f, 1.6f, {60, 60, 70, 255});
}

// Arcade: a dark floor with neon stripes; its machines are its contents.
void Arcade(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x0 = s.x0, zb = s.z0 - s.d;
    Block(k, x0 + 0.2f, 0, zb + 0.2f, s.w - 0.4f, 0.04f, s.d - 0.4f, {40, 30, 70, 255});
    if (!near) return;
    for (int i = 0; i < 3; ++i)
        Block(k, x0 + 0.5f, 0.04f, zb + 3.0f + 3.0f * float(i), s.w - 1.0f, 0.02f, 0.2f,
              i % 2 ? RGBA{60, 230, 250, 255} : RGBA{250, 60, 200, 255});
}

// Atrium: a patterned floor, planters with trees at the corners, benches.
void Atrium(const PieceSpan& s, bool near, ShapeKit& k) {
    const float x0 = s.x0, zb = s.z0 - s.d;
    const uint16_t floor = k.Textured("atr_floor");
    k.mesh.Quad({x0 + 0.2f, 0.04f, s.z0 - 0.2f}, {x0 + s.w - 0.2f, 0.04f, s.z0 - 0.2f},
                {x0 + s.w - 0.2f, 0.04f, zb + 0.2f}, {x0 + 0.2f, 0.04f, zb + 0.2f}, kUp, floor, 2);
    for (float x : {x0 + 1.4f, x0 + s.w - 1.4f}) {
        for (float z : {s.z0 - 1.4f, zb + 1.4f}) {
            Block(k, x - 0.9f, 0, z - 0.9f, 1.8f, 0.8f, 1.8f, kStone);
            Round(k, near, x, z, 0.8f, 2.6f, 0.15f, 0.12f, kDarkWood);
            Round(k, near, x, z, 2.0f, 4.2f, 1.2f, 0.2f, kLeaf);
        }
    }
    if (!near) return;
    for (float z : {s.z0 - 1.0f, zb + 0.6f})
        Block(k, x0 + s.w / 2 - 1.5f, 0.45f, z, 3.0f, 0.1f, 0.5f, kWood);
}

// A shop-style sign on a post: the food court's own sign.
void SignPost(ShapeKit& k, float x, float z) {
    Block(k, x - 0.08f, 0, z - 0.08f, 0.16f, 2.4f, 0.16f, kSteel);
    Block(k, x - 1.1f, 2.4f, z - 0.1f, 2.2f, 0.8f, 0.2f, {40, 40, 48, 255});
    Picture(k, "court_sign", x - 1.05f, 2.45f, x + 1.05f, 3.15f, z + 0.11f);
}

// An arcade machine facing +z with a screen of the given colour.
void Cabinet(ShapeKit& k, float x, float z, RGBA body, RGBA screen) {
    Block(k, x - 0.5f, 0, z - 0.5f, 1.0f, 1.9f, 0.9f, body);
    Block(k, x - 0.4f, 1.1f, z + 0.4f, 0.8f, 0.6f, 0.04f, screen);
    Block(k, x - 0.5f, 0.85f, z + 0.4f, 1.0f, 0.12f, 0.3f, kBlack);
    Block(k, x - 0.5f, 1.9f, z - 0.5f, 1.0f, 0.3f, 0.95f, screen);
}

} // namespace

void PieceBodyShapes(const std::string& path, const PieceSpan& span, bool near, ShapeKit& kit) {
    if (Has(path, "entran")) Entrance(span, near, kit);
    else if (Has(path, "shaft")) Shaft(span, near, kit);
    else if (Has(path, "stairs_lite")) Stairs(span, near, true, kit);
    else if (Has(path, "stairs")) Stairs(span, near, false, kit);
    else if (Has(path, "plant")) Plant(span, near, kit);
    else if (Has(path, "bench")) Bench(span, near, kit);
    else if (Has(path, "fountain")) Fountain(span, near, kit);
    else if (Has(path, "EX_arch")) Arch(span, near, kit);
    else if (Has(path, "grass")) Grass(span, near, kit);
    else if (Has(path, "debris")) Litter(span, near, kit);
    else if (Has(path, "damage")) Crack(span, near, kit);
    else if (Has(path, "food_court")) FoodCourt(span, near, kit);
    else if (Has(path, "cashpoint")) CashPoint(span, near, kit);
    else if (Has(path, "arcade")) Arcade(span, near, kit);
    else if (Has(path, "atrium")) Atrium(span, near, kit);
    else if (Has(path, "extra_sign")) SignPost(kit, span.x0 + span.w / 2, span.z0 - span.d / 2);
    else
        // A piece of no known kind: a plain block over its footprint.
        Block(kit, span.x0 + 0.3f, 0, span.z0 - span.d + 0.3f, span.w - 0.6f, 2.5f, span.d - 0.6f,
              {180, 150, 110, 255});
}

MarkerPlace MarkerShape(const std::string& path, const std::string& role, int index,
                        const PieceSpan& s, ShapeKit& k) {
    MarkerPlace place;
    const float zb = s.z0 - s.d;
    if (role == "advert") {
        const uint16_t board = k.Textured("board");
        if (Has(path, "entran")) {
            // On the back of the entrance sign, facing into the mall.
            place.at = {s.x0 + s.w / 2, 3.93f, s.z0 + 0.44f};
            const float h = s.w / 2 - 1.05f;
            k.mesh.Quad({h, 0, 0}, {-h, 0, 0}, {-h, 0.8f, 0}, {h, 0.8f, 0}, {0, 0, -1}, board);
            UprightPicture(k.mesh);
        } else {
            // A screen on legs at the back of the room.
            place.at = {s.x0 + s.w / 2, 0, zb + 0.6f};
            Block(k, -0.1f, 0, -0.1f, 0.2f, 1.6f, 0.2f, kSteel);
            Block(k, -1.6f, 1.6f, -0.1f, 3.2f, 1.8f, 0.15f, kBlack);
            k.mesh.Quad({-1.5f, 1.7f, 0.06f}, {1.5f, 1.7f, 0.06f}, {1.5f, 3.3f, 0.06f},
                        {-1.5f, 3.3f, 0.06f}, {0, 0, 1}, board);
            UprightPicture(k.mesh);
        }
    } else if (role == "trigger") {
        // Where a visitor stands or sits: on a stool of the food court's
        // first table, before the cash machine. Hidden in a game.
        if (Has(path, "food_court")) {
            const float a = kPi / 2 * float(index) + kPi / 4;
            place.at = {s.x0 + s.w * 0.3f + 1.4f * std::cos(a), 0,
                        s.z0 - s.d * 0.55f + 1.4f * std::sin(a)};
            // Facing the table.
            place.turn = 270.0f - a * 180.0f / kPi;
        } else {
            place.at = {s.x0 + s.w / 2, 0, zb + 2.4f};
            place.turn = 180;
        }
        Block(k, -0.2f, 0, -0.2f, 0.4f, 0.05f, 0.4f, {255, 0, 255, 255});
    } else if (role == "contents") {
        // The arcade's machines by level: along the back, down the side,
        // then a row in the middle.
        const RGBA screens[3] = {{60, 230, 250, 255}, {250, 60, 200, 255}, {250, 220, 60, 255}};
        const RGBA bodies[3] = {{70, 40, 130, 255}, {30, 30, 40, 255}, {160, 30, 40, 255}};
        place.at = {s.x0, 0, s.z0};
        for (int m = 0; m < 3; ++m) {
            float x = 2.5f + 3.0f * float(m), z = -s.d + 1.2f;
            if (index == 1) x = 1.2f, z = -s.d + 4.0f + 2.5f * float(m);
            if (index == 2) x = 4.0f + 2.2f * float(m), z = -s.d + 6.5f;
            Cabinet(k, x, z, bodies[index % 3], screens[(m + index) % 3]);
        }
    } else if (role == "centre") {
        // A round stand with a gilded sculpture where promotions stand.
        place.at = {s.x0 + s.w / 2, 0, s.z0 - s.d / 2};
        Round(k, true, 0, 0, 0, 0.7f, 1.4f, 1.3f, kStone);
        Round(k, true, 0, 0, 0.7f, 2.4f, 0.5f, 0.1f, kGold);
        k.mesh.Beam({-0.5f, 1.4f, 0}, {0.5f, 2.6f, 0}, 0.12f, k.Colour(kGold));
    } else if (role == "extra_sign") {
        place.at = {s.x0 + s.w - 1.2f, 0, s.z0 - 0.6f};
        SignPost(k, 0, 0);
    } else {
        Block(k, -0.2f, 0, -0.2f, 0.4f, 2.0f, 0.4f, {200, 200, 200, 255});
    }
    return place;
}

Bytes LiftCarModel() {
    // The car fills the shaft's inside: x -1.4..5.4, z 1.4..-5.4, open at +z.
    ShapeKit kit;
    kit.shaded = true;
    Block(kit, -1.4f, 0.05f, -5.4f, 6.8f, 0.15f, 6.8f, {70, 70, 80, 255});
    Block(kit, -1.4f, 3.45f, -5.4f, 6.8f, 0.15f, 6.8f, kSteel);
    Block(kit, 1.2f, 3.4f, -2.6f, 1.6f, 0.05f, 1.6f, {255, 250, 220, 255});
    Block(kit, -1.4f, 0.2f, -5.4f, 6.8f, 3.25f, 0.12f, {150, 110, 70, 255});
    for (float x : {-1.4f, 5.28f}) {
        Block(kit, x, 0.2f, -5.28f, 0.12f, 1.2f, 6.6f, {150, 110, 70, 255});
        Block(kit, x, 1.4f, -5.28f, 0.12f, 2.05f, 6.6f, kGlass);
    }
    Block(kit, -1.2f, 1.0f, -5.28f, 6.4f, 0.08f, 0.12f, kChrome);
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    AddAtomic(clump, ChildFrame(root, {0, 0, 0}), kit.Build(), ATOMIC_RENDER);
    return WriteClump(clump);
}

std::vector<std::string> PieceTextures(const std::string& folder) {
    if (Has(folder, "access")) return {"ent_sign"};
    if (Has(folder, "stairs")) return {"elev_sign"};
    if (Has(folder, "spec/rooms") || Has(folder, "spec/extra"))
        return {"menu_board", "atm_sign", "atm_screen", "court_sign"};
    if (Has(folder, "atriums")) return {"atr_floor"};
    return {};
}

namespace {

// The face the pieces' signs are set in.
const Typeface& SignFace() {
    static const Typeface face(true);
    return face;
}

// A sign of a word on a board, filling the picture's width. The board's
// edge is a faint frame well clear of the letters: a dark line along their
// tops would run into them where the sign is drawn small (an E read as L).
Canvas Sign(const std::string& word, int size, Colour board, Colour ink) {
    Canvas c(size, size / 4, board);
    const int h = size / 4, edge = std::max(1, size / 128);
    const Colour frame = Mix(board, ink, 0.3f);
    c.FillRect(0, 0, size, edge, frame);
    c.FillRect(0, h - edge, size, edge, frame);
    int px = h * 5 / 8;
    while (px > 4 && SignFace().TextWidth(word, px) > size * 9 / 10) --px;
    SignFace().DrawCentred(c, word, px, size / 2, h / 2 + px * 3 / 8, ink, false);
    return c;
}

} // namespace

Canvas PieceSurface(const std::string& name, int size) {
    if (name == "ent_sign") return Sign("ENTRANCE", size, {250, 250, 245, 255}, {170, 30, 30, 255});
    if (name == "elev_sign") return Sign("LIFT", size, {30, 40, 60, 255}, {250, 200, 60, 255});
    if (name == "atm_sign") return Sign("CASH", size, {20, 60, 130, 255}, {255, 255, 255, 255});
    if (name == "court_sign")
        return Sign("FOOD COURT", size, {40, 40, 48, 255}, {250, 180, 50, 255});
    if (name == "atm_screen") {
        Canvas c(size, size, {40, 120, 200, 255});
        c.FillRect(size / 8, size / 4, size * 3 / 4, size / 8, {230, 240, 255, 255});
        for (int i = 0; i < 3; ++i)
            c.FillRect(size / 8, size / 2 + i * size / 8, size / 2, size / 16,
                       {150, 200, 240, 255});
        return c;
    }
    if (name == "menu_board") {
        Canvas c(size, size, {30, 30, 34, 255});
        const Colour items[4] = {
            {240, 180, 60, 255}, {220, 70, 50, 255}, {120, 200, 90, 255}, {250, 240, 220, 255}};
        for (int i = 0; i < 4; ++i) {
            const int y = size / 10 + i * size / 5;
            c.FillCircle(float(size) / 6, float(y + size / 14), float(size) / 14, items[i]);
            c.FillRect(size / 3, y + size / 20, size / 2, size / 20, {230, 230, 230, 255});
        }
        return c;
    }
    if (name == "atr_floor") {
        // Marble squares with a darker border and a diamond in each.
        Canvas c(size, size, {225, 220, 210, 255});
        const int half = size / 2;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const int lx = x % half, ly = y % half;
                const int dx = std::abs(lx - half / 2), dy = std::abs(ly - half / 2);
                if (lx < 2 || ly < 2) c.Set(x, y, {150, 140, 125, 255});
                else if (dx + dy < half / 4) c.Set(x, y, {180, 120, 80, 255});
                else if (((x * 7 + y * 13) / 5) % 11 == 0) c.Set(x, y, {210, 205, 195, 255});
            }
        return c;
    }
    throw DataError("no picture " + name);
}

} // namespace mkdata

namespace mkdata {

namespace {

constexpr RGBA kShopRed{200, 50, 40, 255}, kBun{215, 160, 80, 255}, kPatty{110, 60, 35, 255};
constexpr RGBA kLettuce{90, 180, 60, 255}, kCream{245, 235, 215, 255};

// A fitting's shapes as seen near, or plainer from a distance, where they
// stray from the near ones by 0.16 units at most: sides narrower than that
// are left out (a slab shows its top and broad sides, an upright slab its
// broad sides and a top longer than a unit, a post or a bar its long sides,
// a disc its top), rounds narrower than half a unit and discs narrower
// than 0.72 units have four sides (taken in so that no edge moves by more
// than a sixth of the radius, 0.06 units), a row of boxes on a shelf shows
// its fronts, its tops and its two outer ends, and a top covered by what
// stands on it is left out. Far off every round has four sides and every
// face narrower than kFarThin either way is left out, so posts, bars and
// specks go altogether. Faces turned down are left out at every distance:
// the camera stays above the storey in view and the storeys above it are
// not drawn.
class Fitter {
public:
    Fitter(ShapeKit& kit, FittingDetail detail)
        : k(kit), near(detail == FittingDetail::kNear), far(detail == FittingDetail::kFar) {}

    bool Near() const { return near; }
    bool Far() const { return far; }

    // A box given by its corner and size; from a distance without the faces
    // of `covered` (a mask of Face bits), which what stands against them hides.
    void Block(float x, float y, float z, float w, float h, float d, RGBA c, int covered = 0) {
        int faces = kAllButBottom;
        if (!near && !far) {
            const bool thinW = w <= kThin, thinH = h <= kThin, thinD = d <= kThin;
            if (thinW && thinD) {
                // A post: its sides; a speck: its top.
                faces = thinH ? 1 << kTop : kSides;
            } else if ((thinW || thinD) && !thinH) {
                // An upright slab: its broad sides, and its top when that
                // is long enough to show as a line.
                faces = thinW ? 1 << kRight | 1 << kLeft : 1 << kFront | 1 << kBack;
                if (std::max(w, d) > kShortTop) faces |= 1 << kTop;
            } else {
                // Sides narrower than thin left out; the top kept.
                faces = 1 << kTop;
                if (!thinW && !thinH) faces |= 1 << kFront | 1 << kBack;
                if (!thinD && !thinH) faces |= 1 << kRight | 1 << kLeft;
            }
        }
        if (!near) faces &= ~covered;
        const size_t first = k.mesh.materials.size();
        Faces({x, y, z}, {x + w, y + h, z + d}, c, faces);
        DropNarrow(first);
    }
    // An upright round from y0 to y1.
    void Round(float x, float z, float y0, float y1, float r0, float r1, RGBA c) {
        const size_t first = k.mesh.materials.size();
        const float widest = std::max(r0, r1);
        const bool disc = !near && !far && y1 - y0 <= kThin;
        const int sides = Sides(widest, disc);
        const float inset = Inset(sides);
        k.mesh.Tube(x, z, y0, y1, r0 * inset, r0 * inset, r1 * inset, r1 * inset, sides,
                    k.Colour(c));
        // The sides come first, then the ends.
        if (!near && !far && 2 * widest <= kThin && y1 - y0 > kThin) {
            // A post: its sides.
            Pop(k.mesh.materials.size() - first - size_t(sides));
        } else if (disc) {
            // A disc: its top.
            Erase(first, size_t(sides));
        }
        DropTurnedDown(first);
        DropNarrow(first);
    }
    // From a distance, a layer of a stack of rounds: its sides however low
    // (far off the layers show as bands of their colours), no ends (the
    // layer above or below covers them).
    void Layer(float x, float z, float y0, float y1, float r0, float r1, RGBA c) {
        const size_t first = k.mesh.materials.size();
        const int sides = Sides(std::max(r0, r1), false);
        const float inset = Inset(sides);
        k.mesh.Tube(x, z, y0, y1, r0 * inset, r0 * inset, r1 * inset, r1 * inset, sides,
                    k.Colour(c));
        Pop(k.mesh.materials.size() - first - size_t(sides));
    }
    // A square bar from a to b.
    void Bar(Vector3 a, Vector3 b, float half, RGBA c) {
        const size_t first = k.mesh.materials.size();
        k.mesh.Beam(a, b, half, k.Colour(c));
        // Four sides, then the two ends.
        const size_t added = k.mesh.materials.size() - first;
        if (!near && 2 * half <= kThin && added > 4) Pop(added - 4);
        DropTurnedDown(first);
        DropNarrow(first);
    }
    // One of a row of boxes standing side by side on a shelf, `front` the
    // face it shows (one of a box's faces) and `along` 0 for a row along x,
    // 1 along z.
    void ShelfBox(Vector3 at, Vector3 size, RGBA c, int front, int along, bool first, bool last) {
        const Vector3 lo = at, hi{at.x + size.x, at.y + size.y, at.z + size.z};
        if (near) return Faces(lo, hi, c, kAllButBottom);
        // The ends of the row: the first box's end then the last one's.
        const int ends[2][2] = {{kLeft, kRight}, {kFront, kBack}};
        int faces = 1 << front | 1 << kTop;
        if (first) faces |= 1 << ends[along][0];
        if (last) faces |= 1 << ends[along][1];
        const size_t from = k.mesh.materials.size();
        Faces(lo, hi, c, faces);
        DropNarrow(from);
    }
    void Picture(const std::string& texture, float x0, float y0, float x1, float y1, float z) {
        mkdata::Picture(k, texture, x0, y0, x1, y1, z);
    }

    // A box's faces in QuadMesh::Box's order.
    enum Face { kFront, kBack, kRight, kLeft, kTop, kBottom };

private:
    static constexpr int kAllButBottom = (1 << kBottom) - 1;
    static constexpr int kSides = (1 << kTop) - 1;
    static constexpr float kThin = 0.16f;
    // A thin top no longer than this is left out from a distance.
    static constexpr float kShortTop = 1.0f;
    // Under 1.5 pixels at 140 units (a pixel is depth / 693 units wide).
    static constexpr float kFarThin = 0.28f;

    void Faces(Vector3 lo, Vector3 hi, RGBA c, int faces) {
        QuadMesh box;
        box.Box(lo, hi, k.Colour(c));
        for (size_t q = 0; q < 6; ++q) {
            if (!(faces >> q & 1)) continue;
            for (size_t v = 4 * q; v < 4 * q + 4; ++v) {
                k.mesh.positions.push_back(box.positions[v]);
                k.mesh.normals.push_back(box.normals[v]);
                k.mesh.uvs.push_back(box.uvs[v]);
            }
            k.mesh.materials.push_back(box.materials[q]);
        }
    }
    // The sides of a round of the widest radius at this distance: a disc
    // that shows only its top from a distance takes four sides up to a wider
    // radius than a round that shows its sides (whose shading would change).
    int Sides(float widest, bool disc) const {
        if (near) return 8;
        return far || widest < (disc ? 0.36f : 0.25f) ? 4 : 8;
    }
    // The square's edges within a sixth of the radius of the octagon's.
    static float Inset(int sides) { return sides == 4 ? 0.83f : 1.0f; }
    // Takes away the last `quads` quads.
    void Pop(size_t quads) {
        QuadMesh& m = k.mesh;
        m.positions.resize(m.positions.size() - 4 * quads);
        m.normals.resize(m.normals.size() - 4 * quads);
        m.uvs.resize(m.uvs.size() - 4 * quads);
        m.materials.resize(m.materials.size() - quads);
    }
    // Takes away `count` quads from `first` on.
    void Erase(size_t first, size_t count) {
        QuadMesh& m = k.mesh;
        const auto at = [](size_t i) { return static_cast<std::ptrdiff_t>(i); };
        m.positions.erase(m.positions.begin() + at(4 * first),
                          m.positions.begin() + at(4 * (first + count)));
        m.normals.erase(m.normals.begin() + at(4 * first),
                        m.normals.begin() + at(4 * (first + count)));
        m.uvs.erase(m.uvs.begin() + at(4 * first), m.uvs.begin() + at(4 * (first + count)));
        m.materials.erase(m.materials.begin() + at(first), m.materials.begin() + at(first + count));
    }
    // Of the quads from `first` on, takes away those turned straight down.
    void DropTurnedDown(size_t first) {
        for (size_t q = k.mesh.materials.size(); q-- > first;)
            if (k.mesh.normals[4 * q].y < -0.99f) Erase(q, 1);
    }

    // Far off, of the quads from `first` on, takes away those narrower than
    // kFarThin either way.
    void DropNarrow(size_t first) {
        if (!far) return;
        auto length = [&](size_t a, size_t b) {
            const Vector3 &p = k.mesh.positions[a], &q = k.mesh.positions[b];
            return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                             (p.z - q.z) * (p.z - q.z));
        };
        for (size_t q = k.mesh.materials.size(); q-- > first;) {
            const size_t v = 4 * q;
            const float across = std::max(length(v, v + 1), length(v + 3, v + 2));
            const float up = std::max(length(v, v + 3), length(v + 1, v + 2));
            if (std::min(across, up) < kFarThin) Erase(q, 1);
        }
    }

    ShapeKit& k;
    bool near, far;
};

void Stool(Fitter& f, float x, float z, RGBA seat) {
    f.Round(x, z, 0, 0.75f, 0.06f, 0.06f, kSteel);
    f.Round(x, z, 0.75f, 0.85f, 0.3f, 0.3f, seat);
}

// A table top on a post, a stool either side.
void CafeTable(Fitter& f, float x, float z, RGBA top, RGBA seat, bool round) {
    if (round) f.Round(x, z, 0.9f, 1.0f, 0.6f, 0.6f, top);
    else f.Block(x - 0.6f, 0.9f, z - 0.6f, 1.2f, 0.1f, 1.2f, top);
    f.Round(x, z, 0, 0.9f, 0.08f, 0.08f, kSteel);
    Stool(f, x - 1.0f, z, seat);
    Stool(f, x + 1.0f, z, seat);
}

// A rail on two posts with garments of the given colours hanging from it.
void ClothesRail(Fitter& f, float x0, float x1, float z, const std::vector<RGBA>& colours) {
    for (float x : {x0, x1}) f.Block(x - 0.05f, 0, z - 0.05f, 0.1f, 1.9f, 0.1f, kChrome);
    f.Bar({x0, 1.85f, z}, {x1, 1.85f, z}, 0.04f, kChrome);
    const int n = std::max(2, int((x1 - x0) / 0.45f));
    for (int i = 0; i < n; ++i) {
        const float x = x0 + 0.2f + (x1 - x0 - 0.4f) * (float(i) + 0.5f) / float(n);
        const RGBA c = colours[size_t(i) % colours.size()];
        f.Block(x - 0.04f, 0.8f, z - 0.35f, 0.08f, 1.0f, 0.7f, c);
    }
}

// A mannequin in a dress of the given colour.
void Mannequin(Fitter& f, float x, float z, RGBA dress) {
    f.Round(x, z, 0, 0.08f, 0.35f, 0.35f, kBlack);
    f.Round(x, z, 0.08f, 0.7f, 0.06f, 0.06f, kChrome);
    // From a distance, the shoulders cover the dress's top.
    if (!f.Near()) f.Layer(x, z, 0.7f, 1.5f, 0.45f, 0.2f, dress);
    else f.Round(x, z, 0.7f, 1.5f, 0.45f, 0.2f, dress);
    f.Round(x, z, 1.5f, 1.75f, 0.22f, 0.2f, kWhite);
    f.Round(x, z, 1.8f, 2.05f, 0.13f, 0.13f, kWhite);
}

// Shelves against a wall facing +z (or turned to face +x / -x), each with a
// row of shoe boxes and shoes.
void ShoeShelves(Fitter& f, float x0, float x1, float z, int facing) {
    const RGBA boxes[4] = {{220, 120, 40, 255}, {240, 240, 240, 255}, kRed, {40, 40, 44, 255}};
    // A box's corner and size from its place along the shelf (a), its
    // height (y) and its depth from the wall.
    struct Place {
        Vector3 at, size;
    };
    auto place = [&](float a0, float y0, float a1, float y1, float depth0, float depth1) {
        if (facing == 0) return Place{{a0, y0, z + depth0}, {a1 - a0, y1 - y0, depth1 - depth0}};
        if (facing > 0) return Place{{z + depth0, y0, -a1}, {depth1 - depth0, y1 - y0, a1 - a0}};
        return Place{{z - depth1, y0, -a1}, {depth1 - depth0, y1 - y0, a1 - a0}};
    };
    auto box = [&](float a0, float y0, float a1, float y1, float depth0, float depth1, RGBA c) {
        const Place p = place(a0, y0, a1, y1, depth0, depth1);
        f.Block(p.at.x, p.at.y, p.at.z, p.size.x, p.size.y, p.size.z, c);
    };
    box(x0, 0, x1, 2.6f, 0, 0.1f, {235, 230, 220, 255});
    // The face a box shows, and the axis its row runs along.
    const int front = facing == 0 ? Fitter::kFront : facing > 0 ? Fitter::kRight : Fitter::kLeft;
    const int along = facing == 0 ? 0 : 1;
    for (int shelf = 0; shelf < 4; ++shelf) {
        const float y = 0.3f + 0.6f * float(shelf);
        box(x0, y, x1, y + 0.06f, 0.1f, 0.8f, kWood);
        const int n = int((x1 - x0) / 0.6f);
        if (f.Far()) {
            // Boxes two by two as one, in turn of the boxes' colours.
            for (int i = 0; i < n; i += 2) {
                const float a = x0 + 0.1f + 0.6f * float(i);
                const float end = a + (i + 1 < n ? 1.05f : 0.45f);
                box(a, y + 0.06f, end, y + 0.3f, 0.2f, 0.7f, boxes[(i / 2 + shelf) % 4]);
            }
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const float a = x0 + 0.1f + 0.6f * float(i);
            const Place p = place(a, y + 0.06f, a + 0.45f, y + 0.3f, 0.2f, 0.7f);
            f.ShelfBox(p.at, p.size, boxes[(i + shelf) % 4], front, along, i == 0, i == n - 1);
        }
    }
}

// A burger as tall as a person, on the counter. Near, every layer round;
// plainer, the tops of the bottom bun and the patty (under the lettuce and
// the top bun) left out; far, the lettuce's band only too.
void GiantBurger(Fitter& f, float x, float y, float z) {
    auto layer = [&](bool band, float y0, float y1, float r0, float r1, RGBA c) {
        if (band) f.Layer(x, z, y0, y1, r0, r1, c);
        else f.Round(x, z, y0, y1, r0, r1, c);
    };
    layer(!f.Near(), y, y + 0.3f, 0.7f, 0.75f, kBun);
    layer(f.Far(), y + 0.3f, y + 0.42f, 0.85f, 0.85f, kLettuce);
    f.Round(x, z, y + 0.42f, y + 0.47f, 0.82f, 0.82f, kYellow);
    layer(!f.Near(), y + 0.47f, y + 0.72f, 0.78f, 0.78f, kPatty);
    f.Round(x, z, y + 0.72f, y + 1.2f, 0.78f, 0.25f, kBun);
}

// A cup of coffee with steam, as a sign of the cafe.
void GiantCup(Fitter& f, float x, float y, float z) {
    f.Round(x, z, y, y + 0.05f, 0.75f, 0.75f, kWhite);
    f.Round(x, z, y + 0.05f, y + 0.8f, 0.4f, 0.55f, kWhite);
    f.Round(x, z, y + 0.75f, y + 0.8f, 0.5f, 0.5f, {90, 50, 25, 255});
    f.Bar({x + 0.5f, y + 0.6f, z}, {x + 0.8f, y + 0.35f, z}, 0.06f, kWhite);
}

// A boot as tall as a table.
void GiantShoe(Fitter& f, float x, float y, float z) {
    f.Block(x - 0.35f, y, z - 0.9f, 0.7f, 0.25f, 1.6f, {40, 40, 44, 255});
    f.Block(x - 0.3f, y + 0.25f, z - 0.9f, 0.6f, 1.0f, 0.7f, kShopRed);
    f.Block(x - 0.3f, y + 0.25f, z - 0.2f, 0.6f, 0.35f, 0.8f, kShopRed);
    f.Block(x - 0.32f, y + 0.25f, z + 0.45f, 0.64f, 0.12f, 0.2f, kWhite);
}

} // namespace

std::string ShopSignName(const std::string& stem) { return "sg_" + stem; }

void ShopSign(const std::string& stem, RGBA colour, const PieceSpan& s, ShapeKit& k) {
    // A fascia across the front, its face the sign's picture.
    Block(k, s.x0 + 0.1f, 3.0f, s.z0 - 0.35f, s.w - 0.2f, 0.85f, 0.3f, colour);
    const float x = s.x0 + s.w / 2, half = std::min(s.w / 2 - 0.3f, 3.6f);
    Picture(k, ShopSignName(stem), x - half, 3.05f, x + half, 3.05f + half / 2, s.z0 - 0.04f);
}

void ShopFittings(const std::string& stem, int level, const PieceSpan& s, FittingDetail detail,
                  ShapeKit& k) {
    Fitter f(k, detail);
    const float x0 = s.x0, x1 = s.x0 + s.w, zb = s.z0 - s.d, cx = x0 + s.w / 2;
    if (stem == "burger") {
        if (level == 1) {
            // Grills along the back, the serving counter before them, menus.
            f.Block(x0 + 0.6f, 0, zb + 0.15f, s.w - 1.2f, 1.0f, 0.8f, kSteel);
            float plates = x0 + 1.0f;
            for (float x = x0 + 1.0f; x < x1 - 1.6f; x += 1.6f) {
                if (!f.Far()) f.Block(x, 1.0f, zb + 0.2f, 1.2f, 0.08f, 0.7f, kRed);
                plates = x + 1.2f;
            }
            // Far off, the hotplates as one.
            if (f.Far()) f.Block(x0 + 1.0f, 1.0f, zb + 0.2f, plates - x0 - 1.0f, 0.08f, 0.7f, kRed);
            // The counter's top under its white top.
            f.Block(x0 + 0.8f, 0, zb + 1.9f, s.w - 1.6f, 1.1f, 0.7f, kShopRed, 1 << Fitter::kTop);
            f.Block(x0 + 0.7f, 1.1f, zb + 1.85f, s.w - 1.4f, 0.08f, 0.8f, kWhite);
            for (float x = x0 + 1.0f; x < x1 - 2.0f; x += 2.4f)
                f.Picture("menu_board", x, 1.7f, x + 2.0f, 2.7f, zb + 0.08f);
        } else if (level == 2) {
            for (float x = x0 + 2.5f; x < x1 - 1.5f; x += 3.5f)
                for (float z = s.z0 - 2.0f; z > zb + 4.0f; z -= 2.8f)
                    CafeTable(f, x, z, kWhite, kShopRed, false);
        } else {
            GiantBurger(f, cx, 1.18f, zb + 2.25f);
            f.Block(x0 + 0.2f, 0, zb + 3.5f, 0.8f, 0.5f, s.d - 5.0f, kShopRed);
            f.Block(x0 + 0.2f, 0.5f, zb + 3.5f, 0.25f, 0.8f, s.d - 5.0f, kShopRed);
        }
    } else if (stem == "cafe") {
        if (level == 1) {
            // The counter with its coffee machine and a cake cabinet.
            f.Block(x0 + 0.8f, 0, zb + 1.2f, s.w - 1.6f, 1.0f, 0.8f, kDarkWood, 1 << Fitter::kTop);
            f.Block(x0 + 0.8f, 1.0f, zb + 1.2f, s.w - 1.6f, 0.06f, 0.8f, kCream);
            f.Block(x0 + 1.2f, 1.06f, zb + 1.3f, 0.9f, 0.8f, 0.6f, kChrome);
            f.Block(x1 - 2.4f, 1.06f, zb + 1.3f, 1.4f, 0.6f, 0.6f, kGlass);
            f.Block(x1 - 2.2f, 1.1f, zb + 1.5f, 0.4f, 0.25f, 0.3f, {240, 180, 200, 255});
            f.Block(x0 + 0.4f, 0, zb + 0.15f, s.w - 0.8f, 2.2f, 0.5f, kWood);
        } else if (level == 2) {
            for (float x = x0 + 2.0f; x < x1 - 1.2f; x += 3.0f)
                for (float z = s.z0 - 1.8f; z > zb + 3.8f; z -= 2.6f)
                    CafeTable(f, x, z, kCream, {120, 70, 40, 255}, true);
        } else {
            GiantCup(f, cx, 1.06f, zb + 1.6f);
            f.Block(x1 - 1.2f, 0, zb + 3.2f, 0.9f, 0.45f, s.d - 4.5f, {150, 60, 50, 255});
            f.Block(x1 - 0.5f, 0.45f, zb + 3.2f, 0.25f, 0.8f, s.d - 4.5f, {150, 60, 50, 255});
            f.Round(x1 - 1.0f, s.z0 - 0.8f, 0, 2.2f, 0.05f, 0.05f, kBlack);
            f.Round(x1 - 1.0f, s.z0 - 0.8f, 2.0f, 2.4f, 0.35f, 0.2f, kYellow);
        }
    } else if (stem == "boutique") {
        const std::vector<RGBA> clothes = {
            {230, 60, 150, 255}, {250, 250, 250, 255}, {40, 40, 40, 255}, {150, 80, 200, 255}};
        if (level == 1) {
            ClothesRail(f, x0 + 0.8f, x1 - 0.8f, zb + 0.9f, clothes);
            for (float z = zb + 2.6f; z < s.z0 - 1.5f; z += 2.2f) {
                f.Bar({x0 + 0.9f, 1.85f, z - 0.6f}, {x0 + 0.9f, 1.85f, z + 0.6f}, 0.04f, kChrome);
                for (int i = 0; i < 3; ++i) {
                    const Vector3 at{x0 + 0.55f, 0.8f, z - 0.5f + 0.4f * float(i)};
                    const RGBA c = clothes[size_t(i + 1) % clothes.size()];
                    // Far off, hung one behind another: the outer two faces.
                    if (f.Far())
                        f.ShelfBox(at, {0.7f, 1.0f, 0.08f}, c, Fitter::kRight, 1, i == 2, i == 0);
                    else f.Block(at.x, at.y, at.z, 0.7f, 1.0f, 0.08f, c);
                }
                f.Block(x0 + 0.85f, 0, z - 0.05f, 0.1f, 1.85f, 0.1f, kChrome);
            }
        } else if (level == 2) {
            int i = 0;
            for (float x = x0 + 2.8f; x < x1 - 1.8f; x += 2.5f)
                Mannequin(f, x, zb + 3.2f, clothes[size_t(i++) % clothes.size()]);
        } else {
            f.Round(cx, s.z0 - s.d * 0.45f, 0, 0.9f, 1.1f, 1.1f, kWhite);
            for (int i = 0; i < 3; ++i)
                f.Block(cx - 0.8f + 0.55f * float(i), 0.9f, s.z0 - s.d * 0.45f - 0.3f, 0.45f, 0.12f,
                        0.6f, clothes[size_t(i) % clothes.size()]);
            f.Block(x1 - 0.4f, 0.2f, zb + 2.0f, 0.1f, 2.4f, 1.4f, kChrome);
        }
    } else {
        // Shoes: shelves on the back and the left, benches, a boot.
        if (level == 1) {
            ShoeShelves(f, x0 + 0.4f, x1 - 0.4f, zb + 0.1f, 0);
            ShoeShelves(f, -(s.z0 - 1.4f), -(zb + 1.2f), x0 + 0.1f, 1);
        } else if (level == 2) {
            for (float x = x0 + 3.0f; x < x1 - 2.0f; x += 3.5f) {
                f.Block(x - 1.0f, 0, s.z0 - s.d * 0.5f - 0.3f, 2.0f, 0.5f, 0.6f,
                        {60, 90, 170, 255});
                f.Block(x - 0.3f, 0, s.z0 - s.d * 0.5f + 0.8f, 0.6f, 0.3f, 0.5f, kWood);
            }
        } else {
            f.Round(cx, s.z0 - s.d * 0.3f, 0, 0.8f, 0.8f, 0.8f, kWhite);
            GiantShoe(f, cx, 0.8f, s.z0 - s.d * 0.3f);
        }
    }
    if (level == 1) {
        // The till by the shopkeeper's place at the front.
        f.Block(s.x0 + 0.7f, 0, s.z0 - 2.2f, 1.6f, 1.0f, 0.7f, kDarkWood);
        f.Block(s.x0 + 1.1f, 1.0f, s.z0 - 2.0f, 0.5f, 0.35f, 0.4f, kBlack);
    }
}

Canvas ShopSignSurface(const std::string& stem, const std::string& title, Colour colour, int size) {
    const int h = size / 4;
    Canvas c(size, h, colour);
    const Colour white{255, 255, 255, 255}, dark{40, 30, 30, 255};
    c.FillRect(0, 0, size, std::max(1, h / 16), white);
    c.FillRect(0, h - std::max(1, h / 16), size, std::max(1, h / 16), white);
    // The trade's picture in a white disc at the left.
    const float r = float(h) * 0.38f, cx = float(h) * 0.5f, cy = float(h) * 0.5f;
    c.FillCircle(cx, cy, r, white);
    if (stem == "burger") {
        c.FillRoundRect(cx - r * 0.7f, cy - r * 0.6f, r * 1.4f, r * 0.5f, r * 0.25f,
                        {215, 160, 80, 255});
        c.FillRect(int(cx - r * 0.75f), int(cy - r * 0.05f), int(r * 1.5f), int(r * 0.3f) + 1,
                   {110, 60, 35, 255});
        c.FillRoundRect(cx - r * 0.7f, cy + r * 0.25f, r * 1.4f, r * 0.35f, r * 0.15f,
                        {215, 160, 80, 255});
    } else if (stem == "cafe") {
        c.FillRoundRect(cx - r * 0.5f, cy - r * 0.3f, r * 0.9f, r * 0.8f, r * 0.2f, dark);
        c.Ring(cx + r * 0.45f, cy + r * 0.05f, r * 0.22f, r * 0.1f, dark);
    } else if (stem == "boutique") {
        c.FillRect(int(cx - r * 0.15f), int(cy - r * 0.6f), int(r * 0.3f) + 1, int(r * 0.5f), dark);
        for (int y = 0; y < int(r * 0.9f); ++y) {
            const int half = int(r * 0.2f + float(y) * 0.55f);
            c.FillRect(int(cx) - half, int(cy - r * 0.15f) + y, 2 * half + 1, 1,
                       {230, 60, 150, 255});
        }
    } else {
        c.FillRoundRect(cx - r * 0.6f, cy + r * 0.1f, r * 1.3f, r * 0.4f, r * 0.15f, dark);
        c.FillRect(int(cx - r * 0.6f), int(cy - r * 0.6f), int(r * 0.5f), int(r * 0.8f), dark);
    }
    int px = h * 3 / 5;
    const int room = size - h - h / 4;
    while (px > 4 && SignFace().TextWidth(title, px) > room) --px;
    SignFace().DrawCentred(c, title, px, h + room / 2, h / 2 + px * 3 / 8, white, true);
    return c;
}

} // namespace mkdata
