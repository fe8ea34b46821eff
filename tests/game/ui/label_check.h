// Reads a panel's labels back from a frame: each must be a text of the
// game's table (not a placeholder) with the white ink of its letters inside
// the glyph cells the label font gives it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/font.h"
#include "game/ui/panel_labels.h"

namespace ui_test {

// Light pixels (every channel above 150) in the label's glyph cells.
inline int LabelInk(const std::vector<uint32_t>& frame, int w, int h, Font* font,
                    const PanelLabel& label) {
    float box[4];
    if (!font ||
        !font->TextBox(label.text.c_str(), label.x, label.y, label.alignment, label.x, box))
        return 0;
    const int left = std::max(0, static_cast<int>(box[0]));
    const int right = std::min(w - 1, static_cast<int>(box[0] + box[2]));
    const int top = std::max(0, h - static_cast<int>(box[1] + box[3]));
    const int bottom = std::min(h - 1, h - static_cast<int>(box[1]));
    int ink = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const uint32_t p =
                frame.at(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
            if ((p & 0xFF) > 150 && (p >> 8 & 0xFF) > 150 && (p >> 16 & 0xFF) > 150) ++ink;
        }
    return ink;
}

// A placeholder: empty, the table's "-", or a letter and a number ("A1",
// "Cat 2") standing for a name.
inline bool Placeholder(const std::u16string& text) {
    if (text.empty() || text == u"-") return true;
    const size_t digit = text.find_first_of(u"0123456789");
    return digit != std::u16string::npos && text.size() <= 6;
}

inline void ExpectLabelsRead(const std::vector<PanelLabel>& labels, Font* font,
                             const std::vector<uint32_t>& frame, int w, int h) {
    ASSERT_NE(font, nullptr);
    for (const PanelLabel& label : labels) {
        const std::string narrow(label.text.begin(), label.text.end());
        EXPECT_FALSE(Placeholder(label.text)) << narrow;
        EXPECT_GE(LabelInk(frame, w, h, font, label), 8) << narrow;
    }
}

} // namespace ui_test
