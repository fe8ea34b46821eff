// The catalogue icons drawn from the models: every icon the tables name is
// there, shows its model (many colours over a good share of its square, not
// a letter on a tile), differs from every other icon, and carries its
// caption band; the drawing is the same twice. The icons are kept side by
// side, enlarged, in frames/catalogue_icons.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "tests/support/png_write.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/icons.h"
#include "tools/mkdata/piecebodies.h"
#include "tools/mkdata/scenarios.h"

namespace icons_test {

struct Icon {
    mkdata::IconSpec spec;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB
};

Icon ReadIcon(const mkdata::IconSpec& spec, const std::string& folder) {
    Icon icon{spec, 0, 0, {}};
    Image* image = ImageRead((folder + "/" + spec.path).c_str());
    if (!image) return icon;
    icon.width = image->width;
    icon.height = image->height;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const uint8_t* p = image->depth == 32
                                   ? image->pixels + y * image->stride + 4 * x
                                   : image->palette + 4 * image->pixels[y * image->stride + x];
            icon.pixels.push_back(uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 |
                                  uint32_t(p[1]) << 8 | p[2]);
        }
    ImageDestroy(image);
    return icon;
}

int IconDistance(uint32_t a, uint32_t b) {
    return std::abs(int(a >> 16 & 255) - int(b >> 16 & 255)) +
           std::abs(int(a >> 8 & 255) - int(b >> 8 & 255)) + std::abs(int(a & 255) - int(b & 255));
}

// The ground the models stand on, and the rows above the caption band.
constexpr uint32_t kGround = 0x2C3454;
constexpr int kModelRows = 48;

class CatalogueIcons : public GeneratedData {};

TEST_F(CatalogueIcons, EachShowsItsOwnModelAndCaption) {
    const std::vector<mkdata::IconSpec> specs = mkdata::CatalogueIcons();
    // Every category and listed type of the demo tables.
    ASSERT_GE(specs.size(), 20u);
    std::vector<Icon> icons;
    for (const mkdata::IconSpec& spec : specs) {
        SCOPED_TRACE(spec.path);
        icons.push_back(ReadIcon(spec, Folder()));
        const Icon& icon = icons.back();
        ASSERT_EQ(icon.width, 64);
        ASSERT_EQ(icon.height, 64);
        EXPECT_FALSE(spec.caption.empty());
        // The model: a good share of the square and many shades.
        int covered = 0;
        std::set<uint32_t> shades;
        for (int y = 2; y < kModelRows; ++y)
            for (int x = 2; x < 62; ++x) {
                const uint32_t p = icon.pixels[size_t(y * 64 + x)] & 0xFFFFFF;
                if (IconDistance(p, kGround) > 24) ++covered, shades.insert(p >> 3 & 0x1F1F1F);
            }
        EXPECT_GT(covered, 60 * (kModelRows - 2) / 6) << "the model fills too little";
        EXPECT_LT(covered, 60 * (kModelRows - 2) * 9 / 10) << "a tile, not a model on its ground";
        EXPECT_GT(shades.size(), 12u) << "a flat tile, not a model";
        // The caption band: light letters on the dark band.
        int ink = 0;
        for (int y = kModelRows + 2; y < 62; ++y)
            for (int x = 2; x < 62; ++x)
                if ((icon.pixels[size_t(y * 64 + x)] & 0xFF) > 180) ++ink;
        EXPECT_GT(ink, 20) << "no caption";
    }
    // No two icons alike: over an eighth of the model rows differ, or, for a
    // category and the type it shows, the captions.
    for (size_t a = 0; a < icons.size(); ++a)
        for (size_t b = a + 1; b < icons.size(); ++b) {
            if (icons[a].spec.model == icons[b].spec.model) {
                EXPECT_NE(icons[a].spec.caption, icons[b].spec.caption);
                continue;
            }
            int differing = 0;
            for (int i = 0; i < 64 * kModelRows; ++i)
                if (IconDistance(icons[a].pixels[size_t(i)], icons[b].pixels[size_t(i)]) > 60)
                    ++differing;
            EXPECT_GT(differing, 64 * kModelRows / 8)
                << icons[a].spec.path << " looks like " << icons[b].spec.path;
        }
    // The sheet: six across, each doubled, on grey.
    constexpr int kAcross = 6, kCell = 136;
    const int rows = int(icons.size() + kAcross - 1) / kAcross;
    std::vector<uint32_t> sheet(size_t(kAcross * kCell * rows * kCell), 0xFF707070);
    for (size_t i = 0; i < icons.size(); ++i)
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const uint32_t p = icons[i].pixels[size_t((y / 2) * 64 + x / 2)];
                const float a = float(p >> 24) / 255.0f;
                uint32_t out = 0xFF000000;
                for (int s = 0; s < 24; s += 8)
                    out |= uint32_t(float(p >> s & 255) * a + float(0x70) * (1 - a)) << s;
                sheet[size_t((int(i) / kAcross * kCell + 4 + y) * kAcross * kCell +
                             int(i) % kAcross * kCell + 4 + x)] = out;
            }
    EXPECT_TRUE(WriteTestPng((OutputDir() + "/catalogue_icons.png").c_str(), sheet, kAcross * kCell,
                             rows * kCell));
}

TEST_F(CatalogueIcons, CategoriesShowTheirFirstTypeAndTheShopCategoriesDiffer) {
    std::string food, fashion;
    for (const mkdata::IconSpec& spec : mkdata::CatalogueIcons()) {
        if (spec.path == "images/icons/cat_food.png") food = spec.model + "|" + spec.caption;
        if (spec.path == "images/icons/cat_fashion.png") fashion = spec.model + "|" + spec.caption;
    }
    EXPECT_EQ(food, "models/shops/food/burger1.dff|Food");
    EXPECT_EQ(fashion, "models/shops/fashion/boutique1.dff|Fashion");
}

TEST_F(CatalogueIcons, TheSameModelDrawsTheSameIconAndDifferentModelsDiffer) {
    const mkdata::Canvas a = mkdata::RenderModelIcon(Data(), "models/objects/decor/bench.dff", 48);
    const mkdata::Canvas b = mkdata::RenderModelIcon(Data(), "models/objects/decor/bench.dff", 48);
    const mkdata::Canvas c = mkdata::RenderModelIcon(Data(), "models/objects/decor/plant.dff", 48);
    EXPECT_EQ(a.Pixels(), b.Pixels());
    EXPECT_NE(a.Pixels(), c.Pixels());
    EXPECT_THROW(mkdata::RenderModelIcon(Data(), "models/objects/decor/none.dff", 48),
                 mkdata::DataError);
}

// A sign's letters stand clear of its board's edges: no dark line along
// their tops or feet that a small drawing of the sign would merge into them
// (the entrance read "LNIRANCL" so). Rows holding ink lie in the middle,
// a sixth of the board's height from either edge, at both picture sizes.
TEST_F(CatalogueIcons, SignLettersStandClearOfTheBoardEdges) {
    for (const char* name : {"ent_sign", "elev_sign", "atm_sign", "court_sign"})
        for (int size : {128, 64}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(size));
            const mkdata::Canvas sign = mkdata::PieceSurface(name, size);
            const mkdata::Colour board = sign.Get(size / 2, 2);
            int first = -1, last = -1;
            for (int y = 0; y < sign.Height(); ++y) {
                int far = 0;
                for (int x = 0; x < size; ++x) {
                    const mkdata::Colour c = sign.Get(x, y);
                    far = std::max(far, std::abs(c.r - board.r) + std::abs(c.g - board.g) +
                                            std::abs(c.b - board.b));
                }
                if (far > 200) {
                    if (first < 0) first = y;
                    last = y;
                }
            }
            ASSERT_GE(first, 0) << "no letters";
            EXPECT_GE(first, sign.Height() / 6);
            EXPECT_LE(last, sign.Height() - 1 - sign.Height() / 6);
        }
}

// Each scenario shows its own thumbnail, its name on it, and its name
// before its description in the chooser's text.
TEST_F(CatalogueIcons, EachScenarioHasItsOwnThumbnailAndName) {
    const std::vector<uint8_t> bytes = Bytes("lang.csv");
    const std::string lang(bytes.begin(), bytes.end());
    std::vector<Icon> thumbs;
    for (const mkdata::ScenarioSpec& s : mkdata::DemoScenarios()) {
        SCOPED_TRACE(s.stem);
        ASSERT_FALSE(s.name.empty());
        const std::string key = "\n" + std::to_string(s.description) + "=" + s.name + ": ";
        EXPECT_NE(lang.find(key), std::string::npos);
        thumbs.push_back(ReadIcon({"Scenarios/" + s.stem + " grab.bmp", "", s.name}, Folder()));
        ASSERT_EQ(thumbs.back().width, mkdata::kScenarioThumbnailWidth);
        ASSERT_EQ(thumbs.back().height, mkdata::kScenarioThumbnailHeight);
    }
    for (size_t a = 0; a < thumbs.size(); ++a)
        for (size_t b = a + 1; b < thumbs.size(); ++b) {
            int differing = 0;
            for (size_t i = 0; i < thumbs[a].pixels.size(); ++i)
                differing += IconDistance(thumbs[a].pixels[i], thumbs[b].pixels[i]) > 60;
            EXPECT_GT(differing, 96 * 4) << thumbs[a].spec.caption << " " << thumbs[b].spec.caption;
        }
}

// The result screens write their title and reason themselves: the pictures
// under them carry no words (a row of letters crosses from light to dark
// again and again; an emblem's row a dozen times at most).
TEST_F(CatalogueIcons, ResultPicturesCarryNoWords) {
    for (const char* path : {"images/badluck.png", "images/congrats.png"}) {
        SCOPED_TRACE(path);
        const Icon picture = ReadIcon({path, "", ""}, Folder());
        ASSERT_GT(picture.width, 0);
        // Between the title (a quarter of the screen from the top) and the
        // reason (from two thirds down) at 800 x 600.
        EXPECT_LE(picture.height, 200);
        int most = 0;
        for (int y = 0; y < picture.height; ++y) {
            int crossings = 0;
            bool wasLight = false;
            for (int x = 0; x < picture.width; ++x) {
                const uint32_t p = picture.pixels[size_t(y * picture.width + x)];
                const bool light = (p >> 16 & 255) > 225 && (p >> 8 & 255) > 215 && (p & 255) > 180;
                crossings += light != wasLight;
                wasLight = light;
            }
            most = std::max(most, crossings);
        }
        EXPECT_LT(most, 14);
    }
}

} // namespace icons_test
