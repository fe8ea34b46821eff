/*
 * Checks how a Brush2D turns a Path2D into triangle strips, first as captured vertices and then as
 * rendered pixels. The Brush2DTest cases fill or stroke a path and read the result from Batches(),
 * which keeps collecting until it is cleared, so a test that fills and then strokes clears it in
 * between. The Brush2DRender cases put the drawing between Begin() and End() and sample the
 * picture that End() returns. The tests own the brushes, paths and textures they create and
 * release them at the end. Expected values are worked out by hand from the path points, the
 * brush's half width and its four corner values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/src/textur.h"
#include "tests/engine/tool/2d/toolkit_fixture.h"

namespace {

using Brush2DTest = Toolkit2DTest;

// Components are written in the order red, green, blue, alpha, while a captured vertex holds its
// colour as 0xAARRGGBB, so kRed is expected there as 0xFFFF0000. Four different colours make it
// possible to tell which corner of the brush a vertex took its colour from.
constexpr RGBA kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// Vertices are written in 2D units; the batch's matrix takes them to the world.
Vector2 Back(const Im3DVertex& v) { return {v.x, v.y}; }

// Corner values are passed in the order low start, low end, high end, high start. For a filled
// rectangle that is lower left, lower right, upper right and upper left.
TEST_F(Brush2DTest, ColoursAndUVsSetTheirFlags) {
    Brush2D* b = Brush2DCreate();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->flags, 0u);
    EXPECT_FLOAT_EQ(b->halfWidth, 0.5f);
    EXPECT_EQ(b->refCount, 1);
    const RGBA grey{10, 20, 30, 40};
    // Four equal corners need no interpolation: the gradient flag stays clear and the colour is
    // read from flatColor, with red 10 in element 0 and alpha 40 in element 3.
    Brush2DSetColors(b, &grey, &grey, &grey, &grey);
    EXPECT_EQ(b->flags & BRUSH2D_GRADIENT, 0u);
    EXPECT_EQ(b->flatColor[0], 10);
    EXPECT_EQ(b->flatColor[3], 40);
    // With different corners the brush holds the change along each edge. The red part of the low
    // step is 0 - 255 = -255, and the blue part of the high step is 255 - 255 = 0.
    Brush2DSetColors(b, &kRed, &kGreen, &kBlue, &kWhite);
    EXPECT_EQ(b->flags & BRUSH2D_GRADIENT, BRUSH2D_GRADIENT);
    EXPECT_FLOAT_EQ(b->lowColorStep[0], -255); // green - red
    EXPECT_FLOAT_EQ(b->highColorStep[2], 0);   // blue - white
    const Vector2 a{0, 0}, c{0, 1};
    Brush2DSetUVs(b, &a, &a, &c, &c); // uv0 = uv1, uv3 = uv2, uv0 != uv3
    EXPECT_EQ(b->flags & BRUSH2D_TEXTURED, 0u);
    const Vector2 d{1, 0};
    // Now uv0 and uv1 differ, which sets the flag although no texture was given to this brush.
    Brush2DSetUVs(b, &a, &d, &d, &c);
    EXPECT_EQ(b->flags & BRUSH2D_TEXTURED, BRUSH2D_TEXTURED);
    EXPECT_EQ(Brush2DDestroy(b), 1);
}

// The count starts at 1 for the test's own reference and the brush adds one. Setting the same
// texture again must leave the count at 2, or the texture would outlive its last user.
TEST_F(Brush2DTest, TextureReferencesAreKept) {
    Texture* t = TextureCreate(nullptr);
    Brush2D* b = Brush2DCreate();
    Brush2DSetTexture(b, t);
    EXPECT_EQ(t->refCount, 2);
    Brush2DSetTexture(b, t);
    EXPECT_EQ(t->refCount, 2);
    EXPECT_EQ(b->flags & BRUSH2D_TEXTURED, BRUSH2D_TEXTURED);
    ++b->refCount; // a second holder
    // Brush2DDestroy gives 0 while another holder remains and 1 when the brush really goes. The
    // texture is let go with that second call, which takes its count from 2 back to 1.
    EXPECT_EQ(Brush2DDestroy(b), 0);
    EXPECT_EQ(Brush2DDestroy(b), 1);
    EXPECT_EQ(t->refCount, 1);
    TextureDestroy(t);
    EXPECT_EQ(Brush2DDestroy(nullptr), 0);
}

// The closed rectangle has five points, the last equal to the first: 0 lower left, 1 lower right,
// 2 upper right, 3 upper left, 4 lower left. The fill takes them from both ends towards the
// middle, as 4, 0, 3, 1, 2.
TEST_F(Brush2DTest, RectangleFillsInZigZagOrder) {
    Brush2D* b = Brush2DCreate();
    Brush2DSetColors(b, &kRed, &kGreen, &kBlue, &kWhite);
    Path2D* p = Path2DCreate();
    Path2DRect(p, 0.25f, 0.5f, 1, 0.25f);
    Path2DMoveto(p, 0, 0); // an open sub-path is not filled
    Path2DLineto(p, 1, 1);
    Path2DFill(p, b);
    ASSERT_EQ(Batches().size(), 1u);
    const CapturedBatch& batch = Batches()[0];
    EXPECT_EQ(batch.primitiveType, IM3D_TRIANGLE_STRIP);
    EXPECT_EQ(batch.flags & IM3D_TEXTURED, 0u);
    ASSERT_EQ(batch.indices.size(), 5u);
    // The vertices are already stored in strip order, so the indices simply count up.
    for (uint16_t i = 0; i < 5; ++i) EXPECT_EQ(batch.indices[i], i);
    struct Want {
        float x, y;
        uint32_t colour;
    };
    // The first two vertices coincide, so the first of the strip's three triangles has no area and
    // the other two cover the rectangle. Colours follow the position in the rectangle, which is
    // why both lower left vertices are red.
    const Want want[5] = {{0.25f, 0.5f, 0xFFFF0000},
                          {0.25f, 0.5f, 0xFFFF0000},
                          {0.25f, 0.75f, 0xFFFFFFFF},
                          {1.25f, 0.5f, 0xFF00FF00},
                          {1.25f, 0.75f, 0xFF0000FF}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Vector2 at = Back(batch.vertices[i]);
        EXPECT_NEAR(at.x, want[i].x, 1e-5);
        EXPECT_NEAR(at.y, want[i].y, 1e-5);
        EXPECT_FLOAT_EQ(batch.vertices[i].z, GState2DGetLayerDepth());
        EXPECT_EQ(batch.vertices[i].color, want[i].colour);
    }
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

TEST_F(Brush2DTest, FillSpreadsUVsAndSurvivesAFlatBox) {
    Brush2D* b = Brush2DCreate();
    // v is 1 along the bottom and 0 along the top, so a picture whose rows run downwards appears
    // upright.
    const Vector2 uv0{0, 1}, uv1{1, 1}, uv2{1, 0}, uv3{0, 0};
    Brush2DSetUVs(b, &uv0, &uv1, &uv2, &uv3);
    Path2D* p = Path2DCreate();
    Path2DRect(p, 0, 0, 1, 1);
    // Placing a vertex between the brush's corners needs its relative position in the box, and
    // with a height of 0 that would be 0 / 0. The flat box must still give its own batch, with
    // usable coordinates.
    Path2DRect(p, 0, 0, 1, 0); // no height
    Path2DFill(p, b);
    ASSERT_EQ(Batches().size(), 2u);
    const std::vector<Im3DVertex>& v = Batches()[0].vertices;
    EXPECT_FLOAT_EQ(v[2].u, 0); // (0, 1): upper left
    EXPECT_FLOAT_EQ(v[2].v, 0);
    EXPECT_FLOAT_EQ(v[3].u, 1); // (1, 0): lower right
    EXPECT_FLOAT_EQ(v[3].v, 1);
    // No colours were set on this brush, so the vertices show its default, opaque white.
    for (const Im3DVertex& f : Batches()[1].vertices) {
        EXPECT_FALSE(std::isnan(f.u));
        EXPECT_FALSE(std::isnan(f.v));
        EXPECT_EQ(f.color, 0xFFFFFFFFu);
    }
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

// Each path point gives two vertices, the left edge first. At the corner (1, 0) the two edges meet
// in a mitre: the offset is (-0.1, 0.1) to the left and (0.1, -0.1) to the right, longer than the
// half width of 0.1.
TEST_F(Brush2DTest, StrokeWritesPairsLeftThenRight) {
    Brush2D* b = Brush2DCreate();
    b->halfWidth = 0.1f;
    Brush2DSetColors(b, &kRed, &kGreen, &kBlue, &kWhite);
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0, 0);
    Path2DLineto(p, 1, 0);
    Path2DLineto(p, 1, 1);
    Path2DStroke(p, b);
    ASSERT_EQ(Batches().size(), 1u);
    const std::vector<Im3DVertex>& v = Batches()[0].vertices;
    ASSERT_EQ(v.size(), 6u);
    // Travelling right, the left edge is above: P - w N with N = (0, -1).
    const Vector2 want[6] = {{0, 0.1f},     {0, -0.1f}, {0.9f, 0.1f},
                             {1.1f, -0.1f}, {0.9f, 1},  {1.1f, 1}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Vector2 at = Back(v[i]);
        EXPECT_NEAR(at.x, want[i].x, 2e-3);
        EXPECT_NEAR(at.y, want[i].y, 2e-3);
    }
    // Left along the high edge (white to blue), right along the low edge (red to green).
    EXPECT_EQ(v[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(v[1].color, 0xFFFF0000u);
    EXPECT_EQ(v[4].color, 0xFF0000FFu);
    EXPECT_EQ(v[5].color, 0xFF00FF00u);
    // The corner lies at length 1 of 2, so the left edge is midway between white and blue there.
    // The shift by 16 picks red out of 0xAARRGGBB, and the tolerance allows for rounding of 127.5.
    const uint32_t midLeft = v[2].color; // half way: (127, 127, 255)
    EXPECT_NEAR(int(midLeft >> 16 & 0xFF), 127, 2);
    EXPECT_EQ(midLeft & 0xFF, 0xFFu);
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

TEST_F(Brush2DTest, RoundedShapeDrawsItsFlattenedPoints) {
    Brush2D* b = Brush2DCreate();
    b->halfWidth = 0.05f;
    Path2D* p = Path2DCreate();
    // A rounded rectangle: straight sides joined by quarter curves.
    Path2DMoveto(p, 0.2f, 0);
    Path2DLineto(p, 0.8f, 0);
    Path2DCurveto(p, 0.9f, 0, 1, 0.1f, 1, 0.2f);
    Path2DLineto(p, 1, 0.5f);
    Path2DCurveto(p, 1, 0.6f, 0.9f, 0.7f, 0.8f, 0.7f);
    Path2DLineto(p, 0.2f, 0.7f);
    Path2DCurveto(p, 0, 0.7f, 0, 0.5f, 0, 0.35f);
    Path2DCurveto(p, 0, 0.1f, 0.1f, 0, 0.2f, 0);
    Path2DClose(p);
    Path2D* flat = Path2DCreate();
    // The flattened copy gives the test the points and normals to compare with, while p keeps its
    // curves and is what gets drawn. Fill and stroke therefore have to flatten it in the same way.
    Path2DFlattenInto(flat, p);
    const int32_t n = Path2DGetSegmentCount(flat);
    const Path2DSegment* s = Path2DGetSegments(flat);
    // The outline names eight points: the start, three line ends and four curve ends. More than 12
    // shows that the curves were divided.
    ASSERT_GT(n, 12);

    Path2DFill(p, b);
    ASSERT_EQ(Batches().size(), 1u);
    const std::vector<Im3DVertex>& fill = Batches()[0].vertices;
    ASSERT_EQ(fill.size(), size_t(n));
    // Last, first, second-to-last, second, ...
    for (int32_t k = 0; k < n; ++k) {
        // Even positions count down from the last point and odd ones count up from the first. For
        // n = 5 the sequence is 4, 0, 3, 1, 2, as in the rectangle test.
        const int32_t from = k % 2 == 0 ? n - 1 - k / 2 : k / 2;
        EXPECT_EQ(fill[k].x, s[from].x) << k;
        EXPECT_EQ(fill[k].y, s[from].y) << k;
    }
    Batches().clear();

    Path2DStroke(p, b);
    ASSERT_EQ(Batches().size(), 1u);
    const std::vector<Im3DVertex>& band = Batches()[0].vertices;
    ASSERT_EQ(band.size(), size_t(2 * n));
    for (int32_t i = 0; i < n; ++i) {
        // Left is the point minus half width times normal, right is the point plus it. The stored
        // normal is used as it is, so any lengthening at a corner must already be in it.
        EXPECT_NEAR(band[2 * i].x, s[i].x - 0.05f * s[i].normalX, 1e-6) << i;
        EXPECT_NEAR(band[2 * i + 1].y, s[i].y + 0.05f * s[i].normalY, 1e-6) << i;
    }
    // The band closes: the last pair lies on the first.
    EXPECT_NEAR(band[2 * n - 2].x, band[0].x, 1e-5);
    EXPECT_NEAR(band[2 * n - 1].y, band[1].y, 1e-5);
    Path2DDestroy(flat);
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

// 600 points on a circle plus the one added by closing make 601, more than the 254 vertices
// allowed in a batch. The strip has to be split without losing a triangle or a point.
TEST_F(Brush2DTest, LongPathsContinueAcrossBatches) {
    Brush2D* b = Brush2DCreate();
    Path2D* p = Path2DCreate();
    const int n = 600;
    Path2DMoveto(p, 1, 0);
    for (int i = 1; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        Path2DLineto(p, float(std::cos(a)), float(std::sin(a)));
    }
    Path2DClose(p);
    const int points = Path2DGetSegmentCount(p);
    ASSERT_EQ(points, n + 1);

    Path2DFill(p, b);
    std::vector<Vector2> fill;
    for (size_t k = 0; k < Batches().size(); ++k) {
        const CapturedBatch& batch = Batches()[k];
        ASSERT_LE(batch.vertices.size(), 254u);
        // Each later batch repeats the last two vertices of the one before.
        if (k > 0) {
            // A strip triangle is built on the two vertices before it. Without the repeated pair,
            // the two triangles that span the join would be missing.
            const auto& before = Batches()[k - 1].vertices;
            EXPECT_EQ(batch.vertices[0].x, before[before.size() - 2].x);
            EXPECT_EQ(batch.vertices[1].y, before.back().y);
        }
        // Skipping the repeated pair counts each point once. If the batches are filled up, that is
        // 254 + 252 + 95 = 601.
        for (size_t i = (k > 0 ? 2 : 0); i < batch.vertices.size(); ++i)
            fill.push_back(Back(batch.vertices[i]));
    }
    ASSERT_EQ(fill.size(), size_t(points));
    Batches().clear();

    Path2DStroke(p, b);
    size_t pairs = 0;
    for (size_t k = 0; k < Batches().size(); ++k) {
        const CapturedBatch& batch = Batches()[k];
        ASSERT_LE(batch.vertices.size(), 254u);
        // An odd count would part a left vertex from its right one, and the next batch would start
        // with the sides swapped.
        ASSERT_EQ(batch.vertices.size() % 2, 0u);
        if (k > 0) {
            const auto& before = Batches()[k - 1].vertices;
            EXPECT_EQ(batch.vertices[0].x, before[before.size() - 2].x);
            EXPECT_EQ(batch.vertices[1].x, before.back().x);
        }
        // One pair of each later batch is a repeat. With full batches of 127 pairs the sum is 127
        // + 3 * 126 + 96 = 601.
        pairs += batch.vertices.size() / 2 - (k > 0 ? 1 : 0);
    }
    EXPECT_EQ(pairs, size_t(points));
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

// A single point has neither an area to fill nor a direction to stroke, even when its sub-path is
// closed, so neither call may submit a batch.
TEST_F(Brush2DTest, OnePointDrawsNothing) {
    Brush2D* b = Brush2DCreate();
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0.5f, 0.5f);
    Path2DClose(p);
    Path2DFill(p, b);
    Path2DStroke(p, b);
    EXPECT_TRUE(Batches().empty());
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

// ---- on the device -----------------------------------------------------------------

using Brush2DRender = Toolkit2DDeviceTest;

TEST_F(Brush2DRender, GradientRectangle) {
    Brush2D* b = Brush2DCreate();
    Brush2DSetColors(b, &kRed, &kGreen, &kBlue, &kWhite);
    Path2D* p = Path2DCreate();
    Path2DRect(p, 0.25f, 0.25f, 0.5f, 0.5f); // pixels 150..450 both ways
    Begin();
    Path2DFill(p, b);
    const std::vector<uint32_t> px = End("gradient_rectangle");
    ASSERT_EQ(px.size(), size_t(kWidth) * kHeight);
    // One 2D unit is 600 pixels, and y points up while picture rows run down, so row 447 is near
    // the rectangle's lower edge. About three pixels in from a corner, a 300-pixel gradient has
    // moved roughly two levels in each direction, hence the tolerance.
    EXPECT_TRUE(Near(At(px, 152, 447), 0xFF0000, 8)) << std::hex << At(px, 152, 447);
    EXPECT_TRUE(Near(At(px, 447, 447), 0x00FF00, 8)) << std::hex << At(px, 447, 447);
    EXPECT_TRUE(Near(At(px, 447, 152), 0x0000FF, 8)) << std::hex << At(px, 447, 152);
    EXPECT_TRUE(Near(At(px, 152, 152), 0xFFFFFF, 8)) << std::hex << At(px, 152, 152);
    EXPECT_EQ(At(px, 145, 300), kBackground);
    EXPECT_EQ(At(px, 455, 300), kBackground);
    EXPECT_EQ(At(px, 300, 145), kBackground);
    EXPECT_EQ(At(px, 300, 455), kBackground);
    // The middle of the bottom edge is half red, half green.
    EXPECT_TRUE(Near(At(px, 300, 448), 0x808000, 10)) << std::hex << At(px, 300, 448);
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

TEST_F(Brush2DRender, StrokedPathAndRing) {
    Brush2D* b = Brush2DCreate();
    const RGBA yellow{255, 255, 0, 255};
    Brush2DSetColors(b, &yellow, &yellow, &yellow, &yellow);
    b->halfWidth = 0.01f; // six pixels each side
    Path2D* p = Path2DCreate();
    Path2DMoveto(p, 0.1f, 0.2f);
    Path2DLineto(p, 0.6f, 0.2f);
    Path2DLineto(p, 0.6f, 0.5f);
    // A circle of four curves around (1, 0.5), radius 0.2.
    const float k = 0.2f * 0.5523f, cx = 1.0f, cy = 0.5f, r = 0.2f;
    // k is about 0.11, the distance of each control point from its curve's end along the tangent.
    // This second sub-path begins and ends at the circle's rightmost point, so the seam of the
    // stroke lies at angle 0.
    Path2DMoveto(p, cx + r, cy);
    Path2DCurveto(p, cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    Path2DCurveto(p, cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    Path2DCurveto(p, cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    Path2DCurveto(p, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    Path2DClose(p);
    Begin();
    Path2DStroke(p, b);
    const std::vector<uint32_t> px = End("stroked_path");
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(At2D(px, 0.3f, 0.2f), 0xFFFF00u);
    // 0.008 is 4.8 pixels from the centre line, inside the six-pixel half width, and 0.02 is
    // twelve pixels away, well outside.
    EXPECT_EQ(At2D(px, 0.3f, 0.2f + 0.008f), 0xFFFF00u);
    EXPECT_EQ(At2D(px, 0.3f, 0.2f + 0.02f), kBackground);
    EXPECT_EQ(At2D(px, 0.3f, 0.2f - 0.02f), kBackground);
    EXPECT_EQ(At2D(px, 0.6f, 0.35f), 0xFFFF00u);
    // This point is right of the horizontal band's end and below the vertical band's start, and a
    // corner cut off straight would miss it too.
    EXPECT_EQ(At2D(px, 0.6f + 0.008f, 0.2f - 0.008f), 0xFFFF00u); // the mitred corner
    // The ring is closed all round; its inside and outside stay clear.
    for (int deg = 0; deg < 360; deg += 5) {
        const float a = float(deg * M_PI / 180);
        EXPECT_EQ(At2D(px, cx + r * std::cos(a), cy + r * std::sin(a)), 0xFFFF00u) << deg;
        EXPECT_EQ(At2D(px, cx + 0.8f * r * std::cos(a), cy + 0.8f * r * std::sin(a)), kBackground);
        EXPECT_EQ(At2D(px, cx + 1.2f * r * std::cos(a), cy + 1.2f * r * std::sin(a)), kBackground);
    }
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

TEST_F(Brush2DRender, TexturedBrush) {
    // Four quadrants: red, green above blue, white (picture rows run top down).
    Texture* t = MakeTexture(2, 2, [](int x, int y) {
        static const uint32_t c[2][2] = {{0xFFFF0000, 0xFF00FF00}, {0xFF0000FF, 0xFFFFFFFF}};
        return c[y][x];
    });
    ASSERT_NE(t, nullptr);
    Brush2D* b = Brush2DCreate();
    Brush2DSetTexture(b, t);
    const Vector2 uv0{0, 1}, uv1{1, 1}, uv2{1, 0}, uv3{0, 0};
    Brush2DSetUVs(b, &uv0, &uv1, &uv2, &uv3);
    Path2D* p = Path2DCreate();
    Path2DRect(p, 0.5f, 0.25f, 0.5f, 0.5f); // pixels x 300..600, y 150..450
    Begin();
    Path2DFill(p, b);
    const std::vector<uint32_t> px = End("textured_brush");
    ASSERT_FALSE(px.empty());
    // The samples lie a quarter and three quarters of the way across the 300-pixel square, in the
    // middle of each quadrant: 300 + 75 = 375 and 300 + 225 = 525.
    EXPECT_EQ(At(px, 375, 225), 0xFF0000u);
    EXPECT_EQ(At(px, 525, 225), 0x00FF00u);
    EXPECT_EQ(At(px, 375, 375), 0x0000FFu);
    EXPECT_EQ(At(px, 525, 375), 0xFFFFFFu);
    EXPECT_EQ(At(px, 290, 300), kBackground);
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

// The 701 points of this closed circle need several batches, so a triangle lost at a join would
// show as background inside the disc.
TEST_F(Brush2DRender, ManyPointsFillWithoutGaps) {
    Brush2D* b = Brush2DCreate();
    const RGBA cyan{0, 255, 255, 255};
    Brush2DSetColors(b, &cyan, &cyan, &cyan, &cyan);
    Path2D* p = Path2DCreate();
    const int n = 700;
    const float cx = 0.66f, cy = 0.5f, r = 0.4f;
    Path2DMoveto(p, cx + r, cy);
    for (int i = 1; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        Path2DLineto(p, cx + r * float(std::cos(a)), cy + r * float(std::sin(a)));
    }
    Path2DClose(p);
    Begin();
    Path2DFill(p, b);
    const std::vector<uint32_t> px = End("many_point_fill");
    ASSERT_FALSE(px.empty());
    int holes = 0;
    for (int y = 0; y < kHeight; y += 3) {
        for (int x = 0; x < kWidth; x += 3) {
            const float dx = x / 600.0f - cx, dy = (1 - y / 600.0f) - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            // Pixels within 0.005, or three pixels, of the rim are not judged, since there
            // coverage depends on rounding. The second check counts paint outside the disc in the
            // same total.
            if (d < r - 0.005f && At(px, x, y) != 0x00FFFFu) ++holes;
            if (d > r + 0.005f && At(px, x, y) != kBackground) ++holes;
        }
    }
    EXPECT_EQ(holes, 0);
    Path2DDestroy(p);
    Brush2DDestroy(b);
}

} // namespace
