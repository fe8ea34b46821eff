// The main panel's menu art against the places the game gives its screens:
// the option menu opens over the left edge of the screen while the in-game
// load and save screens stand right of it, so it must end left of them and
// stay below the base menu.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ui/file_browser.h"
#include "tools/mkdata/panels.h"
#include "tools/mkdata/parts.h"

namespace {

// The option menu's bottom edge, in rows under the screen's top.
constexpr int kOptionMenuBottom = 220;

const std::vector<mkdata::PanelArt>& Arts(const mkdata::OutputSet** files = nullptr) {
    static mkdata::OutputSet out;
    static const std::vector<mkdata::PanelArt> arts = [] {
        mkdata::Faces faces;
        std::vector<mkdata::PanelArt> described;
        mkdata::WriteMainPanelArt(out, faces, &described);
        return described;
    }();
    if (files) *files = &out;
    return arts;
}

const mkdata::PanelArt* Art(const std::string& folder) {
    for (const mkdata::PanelArt& a : Arts())
        if (a.folder == folder) return &a;
    return nullptr;
}

// Width and height from a PNG's header; {0, 0} when it is not one.
std::pair<int, int> PngSize(const mkdata::Bytes* png) {
    if (!png || png->size() < 24) return {0, 0};
    auto word = [&](size_t at) {
        return int((*png)[at] << 24 | (*png)[at + 1] << 16 | (*png)[at + 2] << 8 | (*png)[at + 3]);
    };
    return {word(16), word(20)};
}

TEST(MainPanelArt, TheOptionMenuEndsLeftOfTheInGameLoadAndSaveScreens) {
    const mkdata::PanelArt* option = Art("images/panels/main/option");
    const mkdata::PanelArt* base = Art("images/panels/main/base");
    ASSERT_NE(option, nullptr);
    ASSERT_NE(base, nullptr);
    const int w = option->background.Width(), h = option->background.Height();

    // The menu stands at the screen's left edge; the screens' left edge is
    // the same at every screen height.
    for (int screenHeight : {480, 600, 768}) {
        const float screensX = FileBrowser::GameLayout(screenHeight).panelX;
        EXPECT_LE(w, screensX) << "screen height " << screenHeight;
    }
    // Between the base menu above it and its own bottom edge.
    EXPECT_LE(base->background.Height() + h, kOptionMenuBottom);

    // The game's table: six buttons, each inside the picture, none over another.
    const char* words[6] = {"setup", "save", "load", "demol", "exit", "scen"};
    ASSERT_EQ(option->buttons.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const mkdata::PanelButtonArt& b = option->buttons[i];
        SCOPED_TRACE(b.word);
        EXPECT_EQ(b.word, words[i]);
        EXPECT_FALSE(b.toggle);
        const int bw = b.active.Width(), bh = b.active.Height();
        EXPECT_GE(bw, 30) << "too narrow for its word";
        EXPECT_GE(b.x, 0);
        EXPECT_GE(b.y, 0);
        EXPECT_LE(b.x + bw, w);
        EXPECT_LE(b.y + bh, h);
        for (size_t j = 0; j < i; ++j) {
            const mkdata::PanelButtonArt& o = option->buttons[j];
            const bool apart = b.x + bw <= o.x || o.x + o.active.Width() <= b.x ||
                               b.y + bh <= o.y || o.y + o.active.Height() <= b.y;
            EXPECT_TRUE(apart) << "overlaps " << o.word;
        }
        // Demolish-all and scenario information are switched off at times:
        // they show a greyed picture of their own size then.
        const bool greyed = i == 3 || i == 5;
        EXPECT_EQ(b.inactive.Width() > 0, greyed);
        if (greyed) {
            EXPECT_EQ(b.inactive.Width(), bw);
            EXPECT_EQ(b.inactive.Height(), bh);
        }
    }

    // The scenario's information picture covers button 6 exactly.
    const mkdata::OutputSet* files = nullptr;
    Arts(&files);
    const std::pair<int, int> info = PngSize(files->Find("images/panels/main/option/6-info.png"));
    EXPECT_EQ(info.first, option->buttons[5].active.Width());
    EXPECT_EQ(info.second, option->buttons[5].active.Height());
}

} // namespace
