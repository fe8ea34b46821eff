// The names the panels write beside or into their figures: the text ids of
// the age groups, wealth bands, transport kinds and shop categories and of
// the shopper panel's labels, and the drawing of a panel's labels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Font;
class VornGame;

namespace panel_text {

constexpr int32_t kAgeGroups = 187;      // age group 0..7 at + group
constexpr int32_t kWealthBands = 195;    // wealth 1..4 at + wealth - 1
constexpr int32_t kTransportKinds = 199; // transport kind 0..3 at + kind
constexpr int32_t kShopCategories = 203; // shop category 0..8 at + category
constexpr int32_t kHunger = 212;
constexpr int32_t kBoredom = 213;
constexpr int32_t kHappiness = 214;
constexpr int32_t kBags = 215;
constexpr int32_t kCash = 216;

} // namespace panel_text

// A label in layout pixels: alignment 0 starts at x, 1 ends at x, 2 centres
// on x; y is the text's baseline.
struct PanelLabel {
    std::u16string text;
    float x = 0, y = 0;
    int32_t alignment = 0;
};

// The text of an id in the game's language, empty when the table lacks it.
std::u16string LabelText(const VornGame* game, int32_t id);
// The main panel's small font for labels, null without it.
Font* MainPanelLabelFont(VornGame* game);
// Draws the labels in the label font, white over a dark one-pixel shadow so
// that they read over a dark well and a bright bar alike.
void DrawPanelLabels(VornGame* game, const std::vector<PanelLabel>& labels);
