// Panels on the real device: buttons found in generated colour-key art, the
// modal and hide rules, tip texts, text entry driven by an event script, list
// rows in two passes, captions and flip-book textures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/listpanel.h"
#include "app/framework/modelobject.h"
#include "app/framework/panel.h"
#include "app/framework/textentry.h"
#include "app/framework/texttable.h"
#include "app/framework/tips.h"
#include "engine/src/textur.h"
#include "tests/app/framework/ui_fixture.h"
#include "tests/engine/tool/2d/font_writer.h"
#include "tools/mkdata/panels.h"
#include "tools/mkdata/textures.h"

namespace {

// A handler receives only the button, so the count is kept in a global. A test that counts clicks
// sets it to 0 first.
int g_clicks = 0;
void Click(Button*) { ++g_clicks; }
// Other and Third do nothing; they are separate functions so that a test can tell from the handler
// which table row a button was given.
void Other(Button*) {}
void Third(Button*) {}

// Answers the panels' questions from public fields that a test sets directly. The key and
// character slots are handed out by address, so the code under test can clear them as well as read
// them.
class PanelGame : public UiGame {
public:
    void* ModalPanel() const override { return modal; }
    int32_t LevelNumber() const override { return level; }
    int32_t* FrameKeySlot() override { return &key; }
    uint16_t* FrameCharSlot() override { return &ch; }
    ObjectList* AnimatedTextureRegistry() const override { return registry; }
    float ModelTimeScale() const override { return timeScale; }
    void* modal = nullptr;
    int32_t level = 0;
    int32_t key = 0;
    uint16_t ch = 0;
    ObjectList* registry = nullptr;
    float timeScale = 1;
};

mkdata::Canvas Solid(int w, int h, mkdata::Colour c) { return mkdata::Canvas(w, h, c); }

class PanelDevice : public UiDeviceTest {
protected:
    void SetUp() override {
        UiDeviceTest::SetUp();
        // The `game` declared in this class hides the fixture's own. The camera is taken away from
        // that one and given to this one, and a plain `game` in the tests means the PanelGame.
        UiDeviceTest::game.camera = nullptr;
        game.camera = camera;
        game.screenWidth = width;
        game.screenHeight = height;
    }
    // A 200 x 100 panel "panels/menu.png": a push button at (20, 10), a
    // toggle at (60, 10), a push button at (100, 50), each 30 x 20.
    mkdata::PanelArt MenuArt(mkdata::Colour back = {0, 0, 90, 255}) {
        mkdata::PanelArt art;
        art.folder = "panels";
        art.stem = "menu";
        art.background = Solid(200, 100, back);
        const int spots[3][2] = {{20, 10}, {60, 10}, {100, 50}};
        const char* words[3] = {"play", "sound", "quit"};
        for (int i = 0; i < 3; ++i) {
            mkdata::PanelButtonArt b;
            b.word = words[i];
            b.x = spots[i][0];
            b.y = spots[i][1];
            b.toggle = i == 1;
            // Active is red and inactive green, so one pixel read from a frame tells which picture
            // was drawn.
            b.active = Solid(30, 20, {255, 0, 0, 255});
            b.inactive = Solid(30, 20, {0, 255, 0, 255});
            art.buttons.push_back(b);
        }
        return art;
    }
    // Writes the art below the test's directory. For the menu this includes the background
    // panels/menu.png, the key picture panels/menu_p.png and button pictures such as 1-play_s.png
    // and 1-play_i.png, which some tests then remove, copy or replace.
    void Write(const mkdata::PanelArt& art) {
        mkdata::OutputSet out;
        mkdata::AddPanel(out, art);
        out.WriteTo(dir.Path());
    }
    // Follows the order of the child list and keeps a null button as a null entry, so an index
    // here is also the position among the children.
    std::vector<PushButton*> Buttons(const Panel& panel) {
        std::vector<PushButton*> out;
        for (PanelChild* n = panel.children; n; n = n->next) out.push_back(n->button);
        return out;
    }
    void WriteFont() {
        std::filesystem::create_directories(dir.File("fonts"));
        ASSERT_TRUE(
            fontwriter::WritePicture(dir.File("fonts/page1.bmp"), 64, 32, fontwriter::Page1));
        // 'W' 32 wide, 'i' 4 wide, the rest 8 wide.
        std::vector<fontwriter::Box> boxes = {
            {"87", 0, 0, 32, 32}, {"105", 0, 0, 4, 32}, {"32", 48, 0, 56, 32}, {"42", 0, 0, 8, 32}};
        // Boxes are named by decimal character code: 67 is 'C', 97 'a', 233 'é'. 'ä' (228) has a
        // box too, so its refusal in the text entry test does not come from a missing letter.
        for (int c : {67, 97, 102, 101, 49, 50, 233, 252, 228})
            boxes.push_back({std::to_string(c), 0, 0, 8, 32});
        std::ofstream(dir.File("fonts/test.met")) << fontwriter::Metrics1("page1.bmp", 8, boxes);
    }
    // For steps that need the state a drawn frame leaves behind and not its pixels.
    void Frame(Panel& panel) {
        Begin();
        panel.Draw();
        End("panel");
    }

    PanelGame game;
    // Rows pair with the colours of the legend in order. The first field is the handler and the
    // second the id of the tip text, such as 7 for the first button. The length is passed
    // separately, so tests can offer three or four rows of the same table.
    const ButtonSpec specs[4] = {{Click, 7, 0}, {Other, 0, 1}, {Third, 0, 0}, {Click, 0, 0}};
};

TEST_F(PanelDevice, GeneratedArtGivesButtonsAtTheirKeyPixels) {
    Write(MenuArt());
    LocalizedTextTable table;
    const char16_t tip[] = u"Play";
    table.Insert(7, tip);
    game.texts = &table;
    Panel panel(&game, "panels/menu.png", 300, 200, specs, 3, 0, 0);
    EXPECT_EQ(panel.width, 200);
    EXPECT_EQ(panel.height, 100);
    const auto buttons = Buttons(panel);
    ASSERT_EQ(buttons.size(), 3u);
    const struct {
        float x, y;
        bool toggle;
        ButtonHandler handler;
        const char* name;
    } expected[] = {{20, 10, false, Click, "1-play_s.png"},
                    {60, 10, true, Other, "2-sound_s.png"},
                    {100, 50, false, Third, "3-quit_s.png"}};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(buttons[i], nullptr);
        // Positions are relative to the panel: it stands at (300, 200), yet its first button is at
        // (20, 10).
        EXPECT_EQ(buttons[i]->x, expected[i].x) << i;
        EXPECT_EQ(buttons[i]->y, expected[i].y) << i;
        EXPECT_EQ(dynamic_cast<ToggleButton*>(buttons[i]) != nullptr, expected[i].toggle) << i;
        EXPECT_EQ(buttons[i]->handler, expected[i].handler);
        // The legend counts from 1, like the number at the start of the picture's file name.
        EXPECT_EQ(buttons[i]->legendIndex, i + 1);
        EXPECT_STREQ(buttons[i]->name, expected[i].name);
    }
    EXPECT_EQ(std::u16string(buttons[0]->tooltip), u"Play");
    EXPECT_EQ(buttons[1]->tooltip, nullptr);
    EXPECT_EQ(panel.FindButton(Third), buttons[2]);
    EXPECT_STREQ(panel.background->name, "menu.png");
    // The table is local to this test and the game outlives it, so the pointer is dropped here.
    game.texts = nullptr;

    // In level 2 a "menu2.png" beside it is the background; the key stays.
    std::filesystem::copy_file(dir.File("panels/menu.png"), dir.File("panels/menu2.png"));
    game.level = 2;
    Panel level(&game, "panels/menu.png", 0, 0, specs, 3, 0, 0);
    EXPECT_STREQ(level.background->name, "menu2.png");
    EXPECT_EQ(Buttons(level).size(), 3u);
    // There is no menu3.png, so level 3 falls back to the plain name.
    game.level = 3;
    Panel other(&game, "panels/menu.png", 0, 0, specs, 3, 0, 0);
    EXPECT_STREQ(other.background->name, "menu.png");
}

TEST_F(PanelDevice, LegendAndTableLengthsDecideTheButtons) {
    // Four colours over a three-row table: the fourth colour makes nothing.
    mkdata::PanelArt four = MenuArt();
    // Reuses the pictures of the first button under a new word and place, which is enough to give
    // the legend a fourth colour.
    four.buttons.push_back(four.buttons[0]);
    four.buttons[3].word = "more";
    four.buttons[3].x = 140;
    Write(four);
    {
        Panel panel(&game, "panels/menu.png", 0, 0, specs, 3, 0, 0);
        EXPECT_EQ(Buttons(panel).size(), 3u);
    }
    // A colour without its key pixel, or without its picture, makes no button.
    mkdata::OutputSet out;
    mkdata::Canvas key = mkdata::PanelKey(MenuArt());
    // Button positions count from the bottom and canvas rows from the top, so y = 50 in a picture
    // 100 high is row 49. Clearing that pixel takes away the third button's place while its colour
    // stays in the legend.
    key.Set(100, 100 - 1 - 50, {0, 0, 0, 0});
    out.Add("panels/menu_p.png", mkdata::EncodePng(key));
    std::filesystem::remove(dir.File("panels/menu_p.png"));
    out.WriteTo(dir.Path());
    {
        Panel panel(&game, "panels/menu.png", 0, 0, specs, 4, 0, 0);
        const auto buttons = Buttons(panel);
        ASSERT_EQ(buttons.size(), 2u);
        EXPECT_EQ(buttons[1]->handler, Other);
    }
    // A legend without a white end makes no buttons at all.
    mkdata::OutputSet noWhite;
    noWhite.Add("panels/menu_p.png", mkdata::EncodePng(Solid(200, 100, {9, 9, 9, 255})));
    std::filesystem::remove(dir.File("panels/menu_p.png"));
    noWhite.WriteTo(dir.Path());
    Panel none(&game, "panels/menu.png", 0, 0, specs, 4, 0, 0);
    EXPECT_EQ(none.children, nullptr);
}

TEST_F(PanelDevice, ButtonPicturesNeedTheirExactNumberAndAnSMark) {
    Write(MenuArt());
    for (const char* n : {"panels/1-play_s.png", "panels/3-quit_s.png"})
        std::filesystem::remove(dir.File(n));
    // "10_quit_s" is not button 1's; "3_load.png" lacks the mark.
    for (const char* n : {"panels/10_quit_s.png", "panels/3_load.png", "panels/3_load_s.png"})
        std::filesystem::copy_file(dir.File("panels/2-sound_s.png"), dir.File(n));
    Panel panel(&game, "panels/menu.png", 0, 0, specs, 3, 0, 0);
    const auto buttons = Buttons(panel);
    // Button 1 has no picture left and is skipped without leaving a gap, so index 0 now holds the
    // second row's button.
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->handler, Other);
    // The number must match as a whole, but the rest is free: '_' serves as well as '-', and the
    // word need not be the \"quit\" of the art.
    EXPECT_STREQ(buttons[1]->name, "3_load_s.png");
}

TEST_F(PanelDevice, ModalPanelsHideAndHoles) {
    // The background has a transparent hole at columns 150..199.
    mkdata::PanelArt art = MenuArt();
    for (int y = 0; y < 100; ++y)
        for (int x = 150; x < 200; ++x) art.background.Set(x, y, {0, 0, 0, 0});
    Write(art);
    Panel panel(&game, "panels/menu.png", 300, 200, specs, 3, 1, 0);
    Panel other(&game, "panels/menu.png", 0, 0, specs, 3, 0, 0);
    panel.visible = 1;
    const auto buttons = Buttons(panel);
    // The button is picked by its handler, so Third means the one at (100, 50).
    panel.SetButtonEnabled(0, Third);
    EXPECT_EQ(buttons[2]->enabled, 0);
    // Over the first button: window y = 600 - (200 + 10) - 5.
    game.mouseX = 305 + 20;
    // The mouse counts from the top of the window and panels from the bottom. 200 for the panel,
    // 10 for the button and 5 to get inside it make 215, so the row is 385; across, 300 + 20 + 5
    // gives 325.
    game.mouseY = 600 - 215;
    Begin();
    panel.Draw();
    auto pixels = End("panel_hover");
    EXPECT_EQ(At(pixels, 325, 385), 0xFF0000u);       // highlighted
    EXPECT_EQ(At(pixels, 415, 600 - 255), 0x00FF00u); // disabled: inactive picture
    game.leftButton = 3;
    g_clicks = 0;
    panel.Update();
    EXPECT_EQ(g_clicks, 1);
    EXPECT_EQ(panel.background->hovered, 1);
    EXPECT_EQ(panel.hoveredChild, buttons[0]);

    // Another panel is modal: no highlight, no click, inactive still shown.
    game.modal = &other;
    // Cleared by hand, so that a highlight in the next frame could only come from that Draw.
    buttons[0]->hovered = 0;
    Begin();
    panel.Draw();
    pixels = End("panel_modal");
    EXPECT_NE(At(pixels, 325, 385), 0xFF0000u);
    EXPECT_EQ(At(pixels, 415, 600 - 255), 0x00FF00u);
    // The press is offered again, so the count staying at 1 shows the modal rule at work and not a
    // lack of input.
    game.leftButton = 3;
    panel.Update();
    EXPECT_EQ(g_clicks, 1);
    EXPECT_EQ(panel.background->hovered, 0);
    // A panel that is itself the modal one is not blocked, so the same press now counts.
    game.modal = &panel;
    Frame(panel);
    game.leftButton = 3;
    panel.Update();
    EXPECT_EQ(g_clicks, 2);
    game.modal = nullptr;

    // Clickable: the opaque background is hovered, the hole is not.
    game.leftButton = 0;
    // This is (120, 90) inside the panel: above the third button, which ends at y = 70, and left
    // of the hole that starts at x = 150.
    game.mouseX = 300 + 120;
    game.mouseY = 600 - 290;
    Frame(panel);
    panel.Update();
    EXPECT_EQ(panel.background->hovered, 1);
    game.mouseX = 300 + 170;
    Frame(panel);
    panel.Update();
    EXPECT_EQ(panel.background->hovered, 0);

    // Hiding resets the hover state once per hiding.
    buttons[0]->hovered = 1;
    buttons[0]->state = 3;
    panel.visible = 0;
    Frame(panel);
    EXPECT_EQ(buttons[0]->hovered, 0);
    EXPECT_EQ(buttons[0]->state, 1);
    // Set again while the panel stays hidden. The next hidden frame must leave it alone, because
    // the reset belongs to the change from shown to hidden.
    buttons[0]->hovered = 1;
    Frame(panel);
    EXPECT_EQ(buttons[0]->hovered, 1);
    // A frame drawn while visible arms the reset again for the next hiding.
    panel.visible = 1;
    Frame(panel);
    panel.visible = 0;
    Frame(panel);
    EXPECT_EQ(buttons[0]->hovered, 0);
}

TEST_F(PanelDevice, DestroyedPanelLeavesSharedTipTextsAlone) {
    mkdata::PanelArt art = MenuArt();
    art.tips.push_back({20, 40, 10, 10, "Cash"});
    Write(art);
    LocalizedTextTable table;
    game.texts = &table;
    // This global outlives a single test, so it is put into a known state before the panels are
    // built.
    g_tipsOwner = nullptr;
    auto* first = new Panel(&game, "panels/menu.png", 0, 0, specs, 3, 0, 0);
    auto* second = new Panel(&game, "panels/menu.png", 0, 0, specs, 3, 0, 0);
    // New objects go in at the head, so the tail is the region that was registered first.
    auto* firstRegion = static_cast<TipRegion*>(first->tips->regions->tail);
    auto* secondRegion = static_cast<TipRegion*>(second->tips->regions->tail);
    // One text registered twice in a row shares its id.
    EXPECT_EQ(second->firstTipId, first->firstTipId);
    // The second panel uses the id without having created it. A panel takes only the ids it
    // created out of the table, so deleting the second keeps the text alive for the first, and
    // deleting the first removes it.
    EXPECT_TRUE(second->tips->createdIds.empty());
    EXPECT_EQ(secondRegion->text, firstRegion->text);
    delete second;
    ASSERT_TRUE(table.Contains(first->firstTipId));
    EXPECT_EQ(std::u16string(firstRegion->text), u"Cash");
    // Copied now, because the panel that holds it is gone by the time of the check.
    const uint32_t id = first->firstTipId;
    delete first;
    EXPECT_FALSE(table.Contains(id));
    game.texts = nullptr;
}

// Key codes the game gives Backspace and Delete.
int32_t KeyCode(int32_t scanCode) {
    // Other scan codes pass through unchanged, so the script's 0x21 for 'f' reaches the queue as
    // 0x21.
    switch (scanCode) {
    case 0x0E:
        return 168;
    case 0xD3:
        return 142;
    default:
        return scanCode;
    }
}

TEST_F(PanelDevice, TextEntryFollowsAnEventScript) {
    Write(MenuArt());
    WriteFont();
    Font font(&game, "fonts/test", 0);
    ASSERT_NE(font.font, nullptr);
    // Room for 8 "W": 64 "i" + 1 characters, at most 127.
    TextEntryPanel entry(&game, "panels/menu.png", 0, 0, specs, 3, &font, 8, 0, 0);
    EXPECT_FLOAT_EQ(entry.maxWidth, entry.TextWidth(u"W") * 8);
    // Eight 'W' of 32 make 256, which holds 64 'i' of 4; one more gives 65.
    EXPECT_EQ(entry.capacity, 65);
    TextEntryPanel wide(&game, "panels/menu.png", 0, 0, specs, 3, &font, 100, 0, 0);
    // 100 'W' would be 3200 wide, room for 800 'i', so the upper limit applies.
    EXPECT_EQ(wide.capacity, 127);
    // A space first, then "Café 12" with 'ä' refused, Backspace; Delete
    // gives no character and deletes nothing. The 'é' comes without a key.
    const std::string script =
        "key down 0x39\ntext  Ca\nframe\n"
        "key down 0x21\ntext f\ntext \xC3\xA9\nframe\n"
        "key down 0x28\ntext \xC3\xA4\nframe\n"
        "key down 0x39\ntext  12\nframe\n"
        "key down 0x04\ntext 3\nframe\nkey down 0x0E\nframe\nkey down 0xD3\nframe\n";
    ASSERT_TRUE(PlatformEventScriptLoad(script.data(), script.size()));
    TypedKeyQueue queue;
    // The game has one key slot and one character slot per frame, while the script can bring
    // several characters at once, such as \" Ca\". Ten characters, Backspace and Delete make
    // twelve deliveries, so 16 rounds leave time to empty the queue.
    for (int frame = 0; frame < 16; ++frame) {
        PlatformEvent e;
        while (PlatformWindowPollEvent(&e)) {
            if (e.type == PlatformEventType::KeyDown) {
                queue.KeyDown(KeyCode(e.scanCode));
                game.key = KeyCode(e.scanCode); // what the game writes itself
            } else if (e.type == PlatformEventType::Character) {
                queue.Character(e.character);
            }
        }
        // Must come before Update, which reads the slots filled here. Both are cleared after it,
        // so a round without a delivery does not repeat the last key.
        queue.Deliver(&game);
        entry.Update();
        game.key = 0;
        game.ch = 0;
    }
    PlatformEventScriptClear();
    EXPECT_EQ(queue.Waiting(), 0u);
    // The leading space and the 'ä' were refused, and Backspace took the 3 away again, which
    // leaves seven characters.
    EXPECT_EQ(std::u16string(entry.text), u"Caf\u00e9 12");
    EXPECT_EQ(entry.length, 7);

    // The width limit: 8 wide letters fill it, narrow ones go on.
    auto typeFresh = [&](int32_t key, char16_t c, int times) {
        entry.length = 0;
        entry.text[0] = 0;
        // Both slots are filled anew for each press, because HandleKeys clears them, as the checks
        // below confirm.
        for (int i = 0; i < times; ++i) {
            game.key = key;
            game.ch = c;
            entry.HandleKeys();
        }
        return entry.length;
    };
    EXPECT_EQ(typeFresh(0x11, u'W', 10), 8);
    EXPECT_EQ(game.key, 0);
    EXPECT_EQ(game.ch, 0);
    // 64 letters of 4 fill the same 256; one more would make 260.
    EXPECT_EQ(typeFresh(0x17, u'i', 100), 64);
    // Deleting from an empty text keeps it empty.
    entry.length = 0;
    entry.text[0] = 0;
    game.key = 168;
    // Backspace arrives in both slots: as key 168 and as character 8.
    game.ch = 8;
    entry.HandleKeys();
    EXPECT_EQ(entry.length, 0);
}

TEST_F(PanelDevice, CaretBlinksAndNeverOverflows) {
    Write(MenuArt());
    WriteFont();
    Font font(&game, "fonts/test", 0);
    TextEntryPanel entry(&game, "panels/menu.png", 0, 0, specs, 3, &font, 2, 0, 0);
    entry.visible = 1;
    entry.textX = 100;
    entry.textY = 300;
    entry.text[0] = u'W';
    entry.length = 1;
    // White columns on the text's row: the caret adds 8 after the W's 32.
    auto textRight = [&](float frameTime) {
        game.frameTime = frameTime;
        Begin();
        entry.Draw();
        const auto pixels = End("text_entry");
        int last = -1;
        // Looks along one window row, 10 above textY, for the last bright pixel. The limit of 0x80
        // lies well above the dark background and still accepts softened letter edges.
        for (int x = 100; x < 200; ++x)
            if ((At(pixels, x, 600 - 310) & 0xFF) > 0x80) last = x;
        return last;
    };
    // The W ends at x = 132 and the caret at 140, so the limits 136 and 134 tell the two apart.
    EXPECT_GE(textRight(0.1f), 136);  // 0.1 s: caret shown
    EXPECT_LT(textRight(0.65f), 134); // 0.75 s: hidden
    EXPECT_GE(textRight(0.3f), 136);  // 1.05 s: shown again
    // The caret is only drawn; it must not stay behind in the typed text.
    EXPECT_EQ(entry.text[1], 0);
    entry.text[1] = u'W';
    entry.length = 2; // full: no caret
    game.frameTime = 1.0f;
    // Two W end at 164 and a caret would reach 172. No time is added, so this is still 1.05 s,
    // when the caret showed before: its absence comes from the full text.
    EXPECT_LT(textRight(0.0f), 170);
}

struct Row {
    int pass;
    int row;
};
std::vector<Row> g_rows;
ListPanel* g_list = nullptr;

// Notes the pass and the row's position among the children of g_list, which must be set before the
// list draws. The callback itself moves the item on to the next one; it goes by prev because the
// list is shown from the tail, the oldest object, towards the head.
void DrawRow(PanelChild* row, ListedObject** item, float, float, int32_t pass) {
    int index = 0;
    for (PanelChild* n = g_list->children; n && n != row; n = n->next) ++index;
    g_rows.push_back({pass, index});
    *item = (*item)->prev;
}

TEST_F(PanelDevice, ListRowsDrawInTwoPasses) {
    // Ten buttons: two page buttons, then eight rows 20 high down the panel.
    mkdata::PanelArt art = MenuArt({0, 0, 0, 0});
    art.background = Solid(200, 200, {0, 0, 0, 0});
    art.buttons.resize(2);
    // Turned off so that the art agrees with the zeroed table below.
    art.buttons[1].toggle = false;
    for (int r = 0; r < 8; ++r) {
        mkdata::PanelButtonArt b;
        b.word = "row";
        b.x = 100;
        // Row 0 sits at y = 161 and row 7 at 21. Each is 18 high, which leaves a gap of 2 to the
        // next.
        b.y = 180 - 20 * r - 19;
        b.active = Solid(60, 18, {255, 0, 0, 255});
        art.buttons.push_back(b);
    }
    Write(art);
    const ButtonSpec rows[10] = {};
    ListPanel list(&game, "panels/menu.png", 0, 0, rows, 10, 0, 0);
    g_list = &list;
    ObjectList items;
    for (int i = 0; i < 5; ++i) items.Insert(new ListedObject);
    int selection = 0;
    list.SetItems(&items, &selection);
    // Ten buttons less the two page buttons.
    EXPECT_EQ(list.visibleRows, 8);
    // SetItems alone chooses no first row; ScrollToStart does.
    EXPECT_EQ(list.firstVisible, nullptr);
    list.ScrollToStart();
    EXPECT_EQ(list.firstVisible, items.tail);
    list.SetItemCallback(DrawRow);
    // The inactive picture of the first button, so an empty row shows up as green.
    Picture empty(&game, "panels/1-play_i.png", 0, 0, 1, nullptr, 0);
    list.itemPicture = &empty;
    list.visible = 1;
    g_rows.clear();
    Begin();
    list.DrawItems();
    const auto pixels = End("list_panel");
    ASSERT_EQ(g_rows.size(), 10u);
    for (int i = 0; i < 5; ++i) {
        // Five items in two passes make the ten calls: all rows with pass -1 first, then all again
        // with pass 0. Rows begin at child 2, after the page buttons.
        EXPECT_EQ(g_rows[i].pass, -1);
        EXPECT_EQ(g_rows[i].row, i + 2);
        EXPECT_EQ(g_rows[5 + i].pass, 0);
        EXPECT_EQ(g_rows[5 + i].row, i + 2);
    }
    // Rows 6 to 8 show the item picture (green); rows with items do not.
    for (int r = 0; r < 8; ++r) {
        // Five pixels above the row's lower edge, turned into a window row: 600 - 161 - 5 = 434
        // for row 0.
        const int y = 600 - (180 - 20 * r - 19) - 5;
        EXPECT_EQ(At(pixels, 110, y) == 0x00FF00u, r >= 5) << r;
    }
    // The list only unlinks its objects when it goes, so these heap objects are deleted here, each
    // taken out first.
    while (ListedObject* item = items.head) {
        items.Remove(item);
        delete item;
    }
}

TEST_F(PanelDevice, CaptionsOnlyWhileShownAndCentred) {
    WriteFont();
    Font font(&game, "fonts/test", 0);
    game.mainFont = &font;
    WritePicture("pics/icon.png", std::vector<uint32_t>(40 * 40, 0xFF0000FF), 40, 40);
    LabelledPicture picture(&game, "pics/icon.png", u"Ca", 100, 100, nullptr, 1, nullptr, 0);
    EXPECT_EQ(picture.captionAlignment, 1);
    Begin();
    picture.DrawLabelled();
    picture.DrawLabelledAt(10, 10, 0);
    auto pixels = End("labelled_hidden");
    // The middle of the 40 x 40 icon at (100, 100) still has the background colour.
    EXPECT_EQ(At(pixels, 120, 480), 0x202020u);
    picture.shown = 1;
    picture.SetCaptionLayout(0, 0, 2);
    Begin();
    picture.DrawLabelled();
    pixels = End("labelled_centred");
    EXPECT_EQ(At(pixels, 110, 600 - 110), 0x0000FFu);
    // "Ca" centred on x = 120.
    int first = -1, last = -1;
    // Reads the green channel, because the icon is pure blue and only the caption is bright there.
    // The two letters of 8 should cover about 112 to 128, around the icon's middle at 100 + 20.
    for (int x = 90; x < 160; ++x)
        if ((At(pixels, x, 600 - 118) & 0xFF00) > 0x8000) last = x, first = first < 0 ? x : first;
    EXPECT_NEAR((first + last) / 2.0, 120, 2);
    picture.ClearCaption();
    picture.ClearCaption(); // nothing left to free
    EXPECT_EQ(picture.caption, nullptr);
    game.mainFont = nullptr;
}

class FlipBook : public PanelDevice {
protected:
    // "ani/signANIM" with the given ini text; frames 00 and 01 as BMP, 02
    // only as PNG.
    void WriteFrames(const std::string& ini) {
        mkdata::OutputSet out;
        const mkdata::Colour colours[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
        out.Add("ani/signANIM00.bmp", mkdata::EncodeBmp(Solid(4, 4, colours[0])));
        out.Add("ani/signANIM01.bmp", mkdata::EncodeBmp(Solid(4, 4, colours[1])));
        out.Add("ani/signANIM02.png", mkdata::EncodePng(Solid(4, 4, colours[2])));
        out.AddText("ani/signANIM.ini", ini);
        out.WriteTo(dir.Path());
    }
    // Gives null when the frame has no picture or no texture, so a test can assert on it before
    // comparing rasters.
    Raster* FrameRaster(const AnimatedTexture& a, int i) {
        Picture* p = a.Frame(i);
        return p && p->texture ? p->texture->raster : nullptr;
    }
    void SetUp() override {
        PanelDevice::SetUp();
        texture = TextureCreate(RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE));
        TextureSetName(texture, "signANIM01");
        initial = texture->raster;
        game.frameTime = 0.016f;
    }
    // An update may have left a frame's raster in the texture, and the animation that loaded it is
    // gone by now. The texture gets back the raster it was created with, so that this one is
    // destroyed with it, before the base class takes the device down.
    void TearDown() override {
        TextureSetRaster(texture, initial);
        TextureDestroy(texture);
        PanelDevice::TearDown();
    }
    Texture* texture = nullptr;
    Raster* initial = nullptr;
};

TEST_F(FlipBook, FramesChangeAfterTheDelayInGameTime) {
    WriteFrames("[ANI]\nframes=3\ndelay=100\n");
    AnimatedTexture anim(&game, "ani/signANIM", texture);
    ASSERT_EQ(anim.frameCount, 3);
    // The ini gives milliseconds; the field holds seconds.
    EXPECT_FLOAT_EQ(anim.delay, 0.1f);
    EXPECT_STREQ(anim.Frame(1)->name, "signANIM01.bmp");
    EXPECT_STREQ(anim.Frame(2)->name, "signANIM02.png"); // no BMP: the PNG
    for (int i = 0; i < 3; ++i) ASSERT_NE(FrameRaster(anim, i), nullptr) << i;
    // 6 x 0.016 = 0.096 stays; the 7th update (0.112) shows frame 0.
    for (int i = 0; i < 6; ++i) anim.Update(nullptr);
    EXPECT_EQ(texture->raster, initial);
    anim.Update(nullptr);
    EXPECT_EQ(texture->raster, FrameRaster(anim, 0));
    // Each further change again comes within seven updates, and frame 2 is followed by frame 0.
    for (int expected : {1, 2, 0}) {
        for (int i = 0; i < 7; ++i) anim.Update(nullptr);
        EXPECT_EQ(texture->raster, FrameRaster(anim, expected)) << expected;
    }
    // A paused game stands still.
    game.timeScale = 0;
    // With a time scale of 0 each update adds nothing, however many there are.
    for (int i = 0; i < 50; ++i) anim.Update(nullptr);
    EXPECT_EQ(texture->raster, FrameRaster(anim, 0));
    // A shared copy shows the same frames but never advances by itself.
    AnimatedTexture copy(&game, &anim, texture);
    EXPECT_EQ(copy.frames, anim.frames);
    EXPECT_EQ(copy.enabled, 0);
    // Time runs again, so a pause cannot be what keeps the copy still.
    game.timeScale = 1;
    // 20 x 0.016 is 0.32 s, more than three delays for an animation that runs.
    for (int i = 0; i < 20; ++i) copy.Update(nullptr);
    EXPECT_EQ(texture->raster, FrameRaster(anim, 0));
}

TEST_F(FlipBook, TooManyOrNoFramesDoNothing) {
    for (const char* ini :
         {"[ANI]\nframes=300\ndelay=10\n", "[ANI]\ndelay=10\n", "[ANI]\nframes=-4\n"}) {
        // Each round starts from an empty folder, so nothing from the previous ini is left.
        std::filesystem::remove_all(dir.File("ani"));
        WriteFrames(ini);
        AnimatedTexture anim(&game, "ani/signANIM", texture);
        // The count must not go negative, even for frames=-4.
        EXPECT_GE(anim.frameCount, 0) << ini;
        for (int i = 0; i < 20; ++i) anim.Update(nullptr);
        EXPECT_EQ(texture->raster, initial) << ini;
    }
    // Nothing exists under this name, neither ini nor frames; the animation is still built, with
    // no frames, and can be updated.
    AnimatedTexture missing(&game, "ani/none", texture);
    EXPECT_EQ(missing.frameCount, 0);
    missing.Update(nullptr);
    EXPECT_EQ(texture->raster, initial);
}

} // namespace
