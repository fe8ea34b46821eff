// The generated panel art against the interface's own button tables: every
// panel the main panel builds has exactly the described buttons, at their
// rectangles, toggles where described (with their inactive pictures), and
// the picture-name substrings the panels search for only where meant. Each
// panel is drawn alone at 800 x 600 (frames/images_<folder>.png).
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/framework/picture.h"
#include "game/mall/promotions.h"
#include "game/ui/main_panel.h"
#include "tests/game/ui/ui_fixture.h"
#include "tools/mkdata/panels.h"
#include "tools/mkdata/parts.h"

namespace {

using ui_test::UiTest;

// The descriptions as the generator writes them, by background file name
// (two panels in different folders share "spec.png").
const std::multimap<std::string, mkdata::PanelArt>& Descriptions() {
    static const std::multimap<std::string, mkdata::PanelArt> described = [] {
        mkdata::Faces faces;
        mkdata::OutputSet scratch;
        std::vector<mkdata::PanelArt> arts;
        mkdata::WriteMainPanelArt(scratch, faces, &arts);
        std::multimap<std::string, mkdata::PanelArt> byName;
        for (mkdata::PanelArt& art : arts) byName.emplace(art.stem + ".png", std::move(art));
        return byName;
    }();
    return described;
}

std::string FileName(const char* path) {
    const std::string p = path ? path : "";
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Substrings the panels look for in button picture names, and the buttons
// (legend colours) meant to carry them; everywhere else they are stray.
struct Meant {
    const char* stem;
    const char* text;
    int colour;
    bool searchedEverywhere = true; // false: only this panel's names are searched
};
const std::vector<Meant>& MeantSubstrings() {
    static const std::vector<Meant> meant = [] {
        std::vector<Meant> m = {
            {"nav", "R_s", 4},     {"nav", "L_s", 5},      {"nav", "0x", 7},
            {"nav", "1x", 8},      {"nav", "2x", 9},       {"nav", "3x", 10},
            {"shoprs", "celb", 9}, {"staff", "sel1_s", 7}, {"staff", "sel10_s", 16}};
        static const char* const kMonths[] = {"12", "13", "14", "15", "16", "17",
                                              "18", "19", "20", "21", "22", "23"};
        for (int i = 0; i < 12; ++i) m.push_back({"atrium", kMonths[i], 12 + i, false});
        return m;
    }();
    return meant;
}

class PanelDescriptionTest : public UiTest {
protected:
    // Checks one built panel against its description; returns its folder.
    std::string Check(const Panel* built) {
        EXPECT_NE(built->background, nullptr);
        if (!built->background || !built->background->name) return {};
        const std::string path = FileName(built->background->name);
        const mkdata::PanelArt* described = nullptr;
        const auto [first, last] = Descriptions().equal_range(path);
        for (auto it = first; it != last; ++it) {
            const bool sameSize = built->width == it->second.background.Width() &&
                                  built->height == it->second.background.Height();
            if (!described || sameSize) described = &it->second;
        }
        EXPECT_NE(described, nullptr) << path << " has no description";
        if (!described) return {};
        const mkdata::PanelArt& art = *described;
        EXPECT_EQ(built->width, art.background.Width()) << path;
        EXPECT_EQ(built->height, art.background.Height()) << path;

        // One child per described button: a legend colour beyond the table,
        // or one whose picture or key pixel is missing, makes none.
        int children = 0;
        std::set<int> buttons;
        for (const PanelChild* node = built->children; node; node = node->next) {
            ++children;
            const PushButton* b = node->button;
            if (!b) continue;
            const int k = b->legendIndex;
            EXPECT_TRUE(buttons.insert(k).second) << path << " colour " << k;
            EXPECT_GE(k, 1);
            if (k < 1 || k > static_cast<int>(art.buttons.size())) continue;
            const mkdata::PanelButtonArt& d = art.buttons[static_cast<size_t>(k - 1)];
            const std::string name = FileName(b->name);
            EXPECT_EQ(name, std::to_string(k) + "-" + d.word + "_s.png") << path;
            EXPECT_EQ(b->x, d.x) << name;
            EXPECT_EQ(b->y, d.y) << name;
            EXPECT_EQ(b->width, d.active.Width()) << name;
            EXPECT_EQ(b->height, d.active.Height()) << name;
            const bool toggle = dynamic_cast<const ToggleButton*>(b) != nullptr;
            EXPECT_EQ(toggle, d.toggle) << name << ": the table and the description disagree";
            if (toggle) {
                EXPECT_TRUE(PictureLoaded(b->inactive)) << name << " has no _i picture";
            }
            // Stray substrings: only the meant button carries them.
            for (const Meant& m : MeantSubstrings()) {
                if (!m.searchedEverywhere && art.stem != m.stem) continue;
                const bool carries = name.find(m.text) != std::string::npos;
                const bool isMeant = art.stem == m.stem && k == m.colour;
                EXPECT_EQ(carries, isMeant) << name << " and \"" << m.text << "\"";
            }
        }
        EXPECT_EQ(children, static_cast<int>(art.buttons.size())) << path;
        // The rows of another kind (the shop panel's slider knobs) make no button.
        for (size_t i = 0; i < art.buttons.size(); ++i) {
            const bool knob = art.stem == "shop" && art.buttons[i].word == "point";
            EXPECT_EQ(buttons.count(static_cast<int>(i + 1)) == 0, knob)
                << path << " " << art.buttons[i].word;
        }
        return art.folder;
    }

    // The panel alone, centred on a black screen; its top rows must not be black.
    void Draw(Panel* p, const std::string& name) {
        const float oldX = p->x, oldY = p->y;
        const int32_t oldVisible = p->visible;
        p->x = static_cast<float>(static_cast<int>((w - p->width) / 2));
        p->y = static_cast<float>(static_cast<int>((h - p->height) / 2));
        p->visible = 1;
        const std::vector<uint32_t> frame = Shot(name, [&] {
            SetPanelRenderStates();
            p->Draw();
        });
        // Four rows under its top edge (a panel need not be a full rectangle).
        const int row = h / 2 - static_cast<int>(p->height) / 2 + 4;
        int shown = 0;
        for (int x = static_cast<int>(p->x); x < static_cast<int>(p->x + p->width); ++x)
            shown += At(frame, x, row) != 0u ? 1 : 0;
        EXPECT_GT(shown, static_cast<int>(p->width) / 3) << name;
        p->x = oldX;
        p->y = oldY;
        p->visible = oldVisible;
    }
};

TEST_F(PanelDescriptionTest, EveryBuiltPanelMatchesItsDescription) {
    Start(800, 600);
    auto* panel = new MainPanel(game);
    game->mainPanel = panel;
    panel->CreateMenus();
    ASSERT_EQ(panel->MenuFailure(), nullptr);
    panel->Reset();

    MainPanel& m = *panel;
    const std::vector<Panel*> built = {m.baseMenu,
                                       m.buildMenu,
                                       m.floorList,
                                       m.wallList,
                                       m.unitsMenu,
                                       m.shopCategoryList,
                                       m.shopList,
                                       m.objectCategoryList,
                                       m.objectList,
                                       m.specialCategoryList,
                                       m.specialList,
                                       m.optionMenu,
                                       m.settingsMenu,
                                       m.manageMenu,
                                       m.staffPanel,
                                       m.financePanel,
                                       m.financePanel->loansPanel,
                                       m.mallPanel,
                                       m.shopperListPanel,
                                       m.staffPopup,
                                       m.criminalPanel,
                                       m.celebrityPanel,
                                       m.scenarioInfoPanel,
                                       m.shopperPanel,
                                       m.shopPanel->background,
                                       m.specialRoomPanel,
                                       m.navPanel,
                                       m.messageTicker->window,
                                       m.promotionPanel};

    std::set<std::string> checked;
    for (Panel* p : built) {
        std::string folder = Check(p);
        if (folder.empty() || !checked.insert(folder).second) continue;
        for (char& c : folder)
            if (c == '/') c = '_';
        Draw(p, folder);
    }
    // The load screen in a game and in the front end, and the save screen.
    for (int which = 0; which < 3; ++which) {
        game->state = which == 2 ? 8 : 16;
        if (which == 1) m.fileBrowser->OpenSaveScreen(nullptr);
        else m.fileBrowser->OpenLoadScreen();
        ASSERT_NE(m.fileBrowser->screen, nullptr);
        std::string folder = Check(m.fileBrowser->screen);
        if (folder.empty() || !checked.insert(folder).second) continue;
        for (char& c : folder)
            if (c == '/') c = '_';
        Draw(m.fileBrowser->screen, folder);
    }
    game->state = 16;
    // Every description belongs to a panel the game builds; the dialog and
    // input boxes are built when a dialog opens.
    std::set<std::string> unbuilt;
    for (const auto& [name, art] : Descriptions())
        if (!checked.count(art.folder)) unbuilt.insert(art.stem);
    EXPECT_EQ(unbuilt, (std::set<std::string>{"dialog", "input"}));
}

} // namespace
