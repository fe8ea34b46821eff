// The load and save screens over a real folder tree: the listing and its
// order, folders, scrolling and typing; confinement to ./data/maps (up and
// delete at the root, links leading out); saving (three files, the overwrite
// question, a failed write keeping the old save, scenario goals kept);
// loading (asked in a game, not in the front end; a corrupt file refused);
// every refusal and failed save told whole on the screen and in the ticker;
// the screens drawn and read back.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/src/image.h"
#include "game/mall/mapfiles.h"
#include "game/mall/scenario.h"
#include "game/ui/file_browser.h"
#include "game/ui/main_panel.h"
#include "tests/game/ui/label_check.h"
#include "tests/game/ui/ui_fixture.h"

namespace {

// A world file as far as the map files look: its first chunk header.
const std::string kWorldChunkHeader("\x0b\0\0\0\0\0\0\0\0\0\0\0", 12);

namespace fs = std::filesystem;
using ui_test::UiTest;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Records what the load asked the map files to do.
class FakeMapFiles : public MapFileService {
public:
    bool LoadMapFile(int32_t, const char16_t* path) override {
        loaded.push_back(path);
        return true;
    }
    bool WriteMapFile(int32_t, const char16_t*) override { return false; }
    std::vector<std::u16string> loaded;
};

class FileBrowserTest : public UiTest {
protected:
    // A copy of the data set of the test's own, its saved-games folder emptied.
    void SetUp() override {
        CopyGeneratedData(own.Path());
        const fs::path data = own.Path() / "data";
        fs::remove_all(data / "maps");
        fs::create_directories(data / "maps");
        Start(800, 600, own.Path());
        panel = new MainPanel(game);
        game->mainPanel = panel;
        panel->CreateMenus();
        ASSERT_EQ(panel->MenuFailure(), nullptr);
        panel->Reset();
        browser = panel->fileBrowser;
        maps = fs::canonical(data / "maps");
    }
    void TearDown() override {
        if (game) {
            game->mapFiles = nullptr;
            // The level's unload owns the active scenario; there is no level here.
            game->scenario = nullptr;
            delete game->scenarioRules;
            game->scenarioRules = nullptr;
        }
        UiTest::TearDown();
    }
    TempDir own;
    std::vector<std::u16string> Listed() const {
        std::vector<std::u16string> names;
        for (DirectoryEntry* e = browser->screen->entries; e; e = e->next)
            names.push_back((e->kind == EntryKind::kFolder ? u"/" : u"") + e->name);
        return names;
    }
    void Type(char16_t c, int32_t key = 1) {
        game->frameKey = key;
        game->frameChar = c;
        browser->screen->HandleNameKeys();
    }
    Button* ButtonFor(ButtonHandler handler) { return browser->screen->FindButton(handler); }
    // Answers the open dialog as its button would, through the game's update.
    void Answer(int32_t result) {
        ASSERT_NE(panel->dialogBox, nullptr);
        panel->dialogBox->result = result;
        panel->Update();
    }
    void Touch(const std::string& name) { WriteText(maps / name, "x"); }

    // The screen's message in lines that give it whole, each inside the
    // message area, which lies in the panel clear of every button; the
    // ticker's newest message is the same text, whole.
    void ExpectToldWhole(const std::string& what) {
        LoadSaveScreen* s = browser->screen;
        ASSERT_NE(s, nullptr) << what;
        ASSERT_NE(s->font, nullptr);
        const LoadSaveScreen::Area area = s->MessageArea();
        EXPECT_GE(area.left, 0.0f) << what;
        EXPECT_LE(area.right, s->width) << what;
        // Each line where the last one stopped, after the blank it broke at
        // (a word too long for a line breaks without one).
        const std::vector<std::u16string> lines = s->MessageLines();
        size_t at = 0;
        for (const std::u16string& line : lines) {
            EXPECT_LE(s->font->MeasureText(line.c_str()), area.right - area.left) << what;
            if (at > 0 && at < s->message.size() && s->message[at] == u' ') ++at;
            EXPECT_EQ(s->message.compare(at, line.size(), line), 0) << what << ": " << at;
            at += line.size();
        }
        EXPECT_EQ(at, s->message.size()) << what;
        EXPECT_LE(static_cast<float>(lines.size()) * s->RowHeight(), area.top - area.bottom + 0.5f)
            << what << ": " << lines.size() << " lines";
        for (const PanelChild* node = s->children; node; node = node->next) {
            const PushButton* b = node->button;
            if (!b) continue;
            EXPECT_TRUE(b->x >= area.right || b->x + b->width <= area.left || b->y >= area.top ||
                        b->y + b->height <= area.bottom)
                << what << ": over the button at " << b->x << ", " << b->y;
        }
        MessageTicker* ticker = panel->messageTicker;
        ASSERT_NE(ticker, nullptr);
        ASSERT_FALSE(ticker->messages.empty()) << what;
        const WrappedText& told = ticker->messages.back()->lines;
        std::u16string tickerText;
        for (int32_t i = 0; i < told.LineCount(); ++i)
            tickerText += (i ? u" " : u"") + std::u16string(told.LineAt(i));
        EXPECT_EQ(tickerText, s->message) << what;
    }

    MainPanel* panel = nullptr;
    FileBrowser* browser = nullptr;
    fs::path maps;
};

TEST_F(FileBrowserTest, ListsFoldersFirstThenSavedGamesInCodeOrder) {
    const struct {
        std::vector<std::string> files, folders;
        std::vector<std::u16string> listed;
    } cases[] = {
        {{"x.kxs", "x.dat"}, {"x"}, {u"/x", u"x"}},
        {{"b.kxs", "A.kxs", "a.kxs"}, {}, {u"A", u"a", u"b"}},
        {{"X.KXS", "y.kxs", "notes.txt", "z grab.bmp"}, {".hidden"}, {u"y"}},
        {{"d.kxs", "c.kxs", "b.kxs", "a.kxs"}, {"z", "y"}, {u"/y", u"/z", u"a", u"b", u"c", u"d"}},
        {{"v.kxs"}, {"v1.2", "B"}, {u"/B", u"/v1.2", u"v"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(maps);
        fs::create_directories(maps);
        for (const auto& f : c.files) Touch(f);
        for (const auto& d : c.folders) fs::create_directory(maps / d);
        browser->OpenLoadScreen();
        EXPECT_EQ(Listed(), c.listed) << c.files.front();
        // The first saved game is selected and named.
        LoadSaveScreen* s = browser->screen;
        ASSERT_NE(s->selected, nullptr);
        EXPECT_EQ(s->selected->kind, EntryKind::kSavedGame);
        EXPECT_EQ(s->TypedName(), s->selected->name);
        EXPECT_EQ(s->FindButton(LoadSaveScreen::OnLoad)->enabled, 1);
    }
    // A folder with a dot in its name is entered whole, and up comes back.
    LoadSaveScreen* s = browser->screen;
    s->SelectEntry(s->EntryAt(1));
    EXPECT_EQ(fs::path(s->directory).filename(), "v1.2");
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(s->FindButton(LoadSaveScreen::OnLoad)->enabled, 0);
    LoadSaveScreen::OnFolderUp(ButtonFor(LoadSaveScreen::OnFolderUp));
    EXPECT_EQ(s->directory, maps.generic_string());
    EXPECT_EQ(s->TypedName(), u"v");
}

TEST_F(FileBrowserTest, ScrollsOneRowAtATimeAndHidesTheHighlightOutOfView) {
    for (const char* n : {"a", "b", "c", "d", "e", "f"}) Touch(std::string(n) + ".kxs");
    browser->OpenLoadScreen();
    LoadSaveScreen* s = browser->screen;
    ASSERT_EQ(s->EntryCount(), 6);
    EXPECT_NE(s->highlight->y, -1.0f);
    const float rowHeight = s->RowHeight();
    ASSERT_GT(rowHeight, 4.0f);
    const float firstRowY = s->highlight->y;
    // Selecting the third row moves the highlight two rows down.
    s->SelectEntry(s->EntryAt(2));
    EXPECT_FLOAT_EQ(s->highlight->y, firstRowY - 2 * rowHeight);
    for (int step = 1; step <= 6; ++step) {
        LoadSaveScreen::OnScrollDown(ButtonFor(LoadSaveScreen::OnScrollDown));
        EXPECT_EQ(s->firstVisible, s->EntryAt(std::min(step, 5))) << step;
        // "c" is in view while it is at most two rows down from the top.
        if (step <= 2) EXPECT_FLOAT_EQ(s->highlight->y, firstRowY - float(2 - step) * rowHeight);
        else EXPECT_EQ(s->highlight->y, -1.0f) << step;
    }
    for (int step = 1; step <= 6; ++step)
        LoadSaveScreen::OnScrollUp(ButtonFor(LoadSaveScreen::OnScrollUp));
    EXPECT_EQ(s->firstVisible, s->entries);
    EXPECT_FLOAT_EQ(s->highlight->y, firstRowY - 2 * rowHeight);
}

TEST_F(FileBrowserTest, TypingTakesLettersDigitsAndInnerSpacesWithinTheWidth) {
    browser->OpenSaveScreen(nullptr);
    LoadSaveScreen* s = browser->screen;
    ASSERT_EQ(s->typing, 1);
    Type(0xA8, 0xA8); // backspace on an empty name
    EXPECT_EQ(s->TypedName(), u"");
    // A refused character is not taken and the screen says why.
    Type(u' ');
    EXPECT_EQ(s->message, u"A name does not begin with a space");
    Type(u',');
    EXPECT_EQ(s->message, u"A name holds letters, digits and spaces only");
    Type(0x0157); // the low byte alone would be 'W'
    EXPECT_EQ(s->message, u"A name holds letters, digits and spaces only");
    EXPECT_EQ(s->TypedName(), u"");
    // Saving with no name says so too, and writes nothing.
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    EXPECT_EQ(s->message, u"Type a name to save the game under");
    EXPECT_EQ(browser->screen, s);
    for (int i = 0; i < 11; ++i) Type(u'W');
    EXPECT_EQ(s->TypedName(), u"WWWWWWWWWW");
    EXPECT_EQ(s->message, u"The name line is full");
    Type(0xA8, 0xA8);
    EXPECT_EQ(s->message, u"");
    Type(0x8E, 0x8E);
    Type(u' ');
    Type(u'7');
    EXPECT_EQ(s->TypedName(), u"WWWWWWWW 7");
    // Nothing is taken without both a key and a character.
    game->frameKey = 0;
    game->frameChar = u'x';
    s->HandleNameKeys();
    EXPECT_EQ(s->TypedName(), u"WWWWWWWW 7");
    EXPECT_LE(s->nameLengthLimit, LoadSaveScreen::kNameCapacity);
}

TEST_F(FileBrowserTest, NothingOutsideTheRootIsListedEnteredOrTouched) {
    TempDir outside;
    fs::create_directory(outside.Path() / "elsewhere");
    WriteText(outside.Path() / "secret.kxs", "keep");
    WriteText(outside.Path() / "elsewhere" / "far.kxs", "keep");
    fs::create_directory_symlink(outside.Path() / "elsewhere", maps / "link");
    fs::create_symlink(outside.Path() / "secret.kxs", maps / "evil.kxs");
    fs::create_directory(maps / "inner");
    fs::create_directory_symlink(maps / "inner", maps / "alias");
    Touch("keep.kxs");

    browser->OpenLoadScreen();
    LoadSaveScreen* s = browser->screen;
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/alias", u"/inner", u"keep"}));
    EXPECT_FALSE(s->EnterFolder(u"link"));
    EXPECT_FALSE(s->EnterFolder(u".."));
    EXPECT_FALSE(s->EnterFolder(u"inner/../.."));
    // Up at the root does nothing.
    LoadSaveScreen::OnFolderUp(ButtonFor(LoadSaveScreen::OnFolderUp));
    EXPECT_EQ(s->directory, maps.generic_string());
    // Deleting with an empty name at the root keeps the root.
    s->SetTypedName(u"");
    LoadSaveScreen::OnDelete(ButtonFor(LoadSaveScreen::OnDelete));
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(std::u16string(panel->dialogBox->text1), game->Text(43));
    Answer(4);
    EXPECT_TRUE(fs::exists(maps / "keep.kxs"));
    EXPECT_EQ(s->directory, maps.generic_string());
    EXPECT_EQ(game->modalPanel, static_cast<void*>(static_cast<Panel*>(s)));
    // Deleting the linked game removes the link only.
    s->SetTypedName(u"evil");
    s->DeleteSelectedGame();
    EXPECT_FALSE(fs::is_symlink(maps / "evil.kxs"));
    EXPECT_EQ(ReadAll(outside.Path() / "secret.kxs"), "keep");
    EXPECT_EQ(ReadAll(outside.Path() / "elsewhere" / "far.kxs"), "keep");

    // An empty sub-folder goes with an empty name; one with files stays.
    fs::create_directory(maps / "full");
    WriteText(maps / "full" / "note.txt", "x");
    for (const char* folder : {"inner", "full"}) {
        ASSERT_TRUE(s->EnterFolder(fs::path(folder).u16string()));
        s->ClearEntries();
        s->ScanDirectory();
        s->SetTypedName(u"");
        LoadSaveScreen::OnDelete(ButtonFor(LoadSaveScreen::OnDelete));
        ASSERT_NE(panel->dialogBox, nullptr) << folder;
        EXPECT_EQ(std::u16string(panel->dialogBox->text1), game->Text(45));
        Answer(4);
        EXPECT_EQ(s->directory, maps.generic_string()) << folder;
        EXPECT_EQ(fs::exists(maps / folder), std::string(folder) == "full");
    }
    EXPECT_EQ(ReadAll(outside.Path() / "secret.kxs"), "keep");
}

TEST_F(FileBrowserTest, TheFrontEndAnswersItsOwnBoxesOverTheScreen) {
    Touch("old.kxs");
    Touch("old.dat");
    Touch("OLD grab.bmp");
    game->state = 8;
    browser->OpenLoadScreen();
    LoadSaveScreen* s = browser->screen;
    // A new folder: the input box takes the keys, OK creates it.
    LoadSaveScreen::OnNewFolder(ButtonFor(LoadSaveScreen::OnNewFolder));
    ASSERT_NE(panel->inputBox, nullptr);
    EXPECT_EQ(browser->Update(), 1); // open: nothing answered
    ASSERT_GE(panel->inputBox->capacity, 5);
    for (char16_t c : std::u16string(u"saves"))
        panel->inputBox->text[panel->inputBox->length++] = c;
    panel->inputBox->text[panel->inputBox->length] = 0;
    panel->inputBox->result = BoxAnswer::kConfirmed;
    browser->answered = 1;
    EXPECT_EQ(browser->Update(), 1);
    EXPECT_EQ(panel->inputBox, nullptr);
    EXPECT_TRUE(fs::is_directory(maps / "saves"));
    EXPECT_EQ(browser->screen, s);
    EXPECT_EQ(s->close, 1);
    EXPECT_EQ(game->modalPanel, static_cast<void*>(static_cast<Panel*>(s)));
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/saves", u"old"}));
    // Deleting the saved game asks, then removes its three files.
    s->SelectEntry(s->EntryAt(1));
    LoadSaveScreen::OnDelete(ButtonFor(LoadSaveScreen::OnDelete));
    ASSERT_NE(panel->dialogBox, nullptr);
    panel->dialogBox->result = BoxAnswer::kConfirmed;
    browser->answered = 1;
    EXPECT_EQ(browser->Update(), 1);
    for (const char* f : {"old.kxs", "old.dat", "OLD grab.bmp"})
        EXPECT_FALSE(fs::exists(maps / f)) << f;
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"/saves"}));
    EXPECT_EQ(game->modalPanel, static_cast<void*>(static_cast<Panel*>(s)));
    // Cancel closes the screen on the next update.
    LoadSaveScreen::OnCancel(ButtonFor(LoadSaveScreen::OnCancel));
    EXPECT_EQ(game->modalPanel, nullptr);
    browser->Update();
    EXPECT_EQ(browser->screen, nullptr);
}

// The new folder box says what to type: its prompt is a text of the game's
// table, drawn and read back from the frame in the band over the typing
// field, clear of the typed name; it goes with the box.
TEST_F(FileBrowserTest, TheNewFolderBoxAsksForTheFolderNameInTheGamesText) {
    for (int32_t state : {16, 8}) {
        game->state = state;
        if (state == 16) browser->OpenSaveScreen(nullptr);
        else browser->OpenLoadScreen();
        LoadSaveScreen::OnNewFolder(ButtonFor(LoadSaveScreen::OnNewFolder));
        InputBox* box = panel->inputBox;
        ASSERT_NE(box, nullptr);
        const PanelLabel prompt = box->PromptLabel();
        EXPECT_EQ(prompt.text, std::u16string(game->Text(LoadSaveScreen::kNewFolderPrompt)));
        for (char16_t c : std::u16string(u"WWWWWWW")) box->text[box->length++] = c;
        box->text[box->length] = 0;
        const std::vector<uint32_t> frame =
            Shot(state == 16 ? "new_folder_box_game" : "new_folder_box_front_end", [&] {
                SetPanelRenderStates();
                box->Draw();
            });
        ui_test::ExpectLabelsRead({prompt}, browser->messageFont, frame, w, h);
        float cell[4], typed[4];
        ASSERT_TRUE(browser->messageFont->TextBox(prompt.text.c_str(), prompt.x, prompt.y,
                                                  prompt.alignment, prompt.x, cell));
        ASSERT_TRUE(browser->messageFont->TextBox(box->text, box->x + box->textX,
                                                  box->y + box->textY, 0, 0, typed));
        EXPECT_GE(cell[0], box->x);
        EXPECT_LE(cell[0] + cell[2], box->x + box->width);
        EXPECT_LE(cell[1] + cell[3], box->y + box->height);
        EXPECT_GE(cell[1], typed[1] + typed[3]) << "the prompt lies over the typed name";
        box->result = BoxAnswer::kCancelled;
        browser->answered = 1;
        if (state == 16) panel->Update();
        else browser->Update();
        EXPECT_EQ(panel->inputBox, nullptr);
        LoadSaveScreen::OnCancel(ButtonFor(LoadSaveScreen::OnCancel));
        browser->Update();
    }
}

TEST_F(FileBrowserTest, TheSpeedComesBackExactlyWhenTheScreenCloses) {
    const struct {
        float scale;
        int32_t paused;
        const char* lit;
    } cases[] = {{0.0f, 1, "0x"}, {2.0f, 0, "2x"}, {3.0f, 0, "3x"}, {1.5f, 0, "1x"}};
    for (const auto& c : cases) {
        game->timeScale = c.scale;
        game->animationPaused = c.paused;
        panel->navPanel->SetLitSpeed(c.lit);
        browser->OpenLoadScreen();
        EXPECT_EQ(game->timeScale, 0.0f);
        EXPECT_EQ(game->animationPaused, 1);
        EXPECT_NE(std::string(panel->navPanel->litSpeedButton->name).find("0x"), std::string::npos);
        LoadSaveScreen::OnCancel(ButtonFor(LoadSaveScreen::OnCancel));
        browser->Update();
        EXPECT_EQ(browser->screen, nullptr);
        EXPECT_EQ(game->timeScale, c.scale) << c.lit;
        EXPECT_EQ(game->animationPaused, c.paused) << c.lit;
        EXPECT_NE(std::string(panel->navPanel->litSpeedButton->name).find(c.lit),
                  std::string::npos);
    }
}

TEST_F(FileBrowserTest, SavesThreeFilesAsksBeforeOverwritingAndKeepsTheOldSaveOnFailure) {
    MallMapFiles files(game);
    game->mapFiles = &files;
    game->timeScale = 2.0f;
    browser->OpenSaveScreen(nullptr);
    EXPECT_EQ(game->timeScale, 0.0f);
    LoadSaveScreen* s = browser->screen;
    s->SetTypedName(u"First");
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    EXPECT_EQ(panel->dialogBox, nullptr);
    for (const char* f : {"First.kxs", "First.dat", "First grab.bmp"})
        EXPECT_TRUE(fs::exists(maps / f)) << f;
    EXPECT_FALSE(fs::exists(maps / "First.kxs.part"));
    // The thumbnail is the cleared view at 96 x 96.
    Image* thumb = ImageRead((maps / "First grab.bmp").c_str());
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->width, 96);
    EXPECT_EQ(thumb->height, 96);
    ImageDestroy(thumb);
    browser->Update();
    EXPECT_EQ(browser->screen, nullptr);
    EXPECT_EQ(game->timeScale, 2.0f);

    // Again under the same name: asked first; cancel writes nothing.
    const std::string before = ReadAll(maps / "First.kxs");
    WriteText(maps / "First.kxs", before + "# old\n");
    const std::string old = ReadAll(maps / "First.kxs");
    browser->OpenSaveScreen(nullptr);
    s = browser->screen;
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"First"}));
    EXPECT_EQ(s->TypedName(), u"First");
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(std::u16string(panel->dialogBox->text1), game->Text(39));
    EXPECT_EQ(std::u16string(panel->dialogBox->text2), game->Text(40));
    Answer(2);
    EXPECT_EQ(ReadAll(maps / "First.kxs"), old);
    EXPECT_EQ(browser->screen, s);
    EXPECT_EQ(game->modalPanel, static_cast<void*>(static_cast<Panel*>(s)));

    // A folder that cannot take the new files keeps the old save whole.
    fs::create_directory(maps / "First.dat.part");
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    Answer(4);
    EXPECT_EQ(ReadAll(maps / "First.kxs"), old);
    EXPECT_EQ(s->message, u"\"First\" could not be saved: cannot write First.dat: Is a directory");
    ExpectToldWhole("a folder in the companion's way");
    EXPECT_EQ(browser->screen, s);
    EXPECT_EQ(s->close, 0);
    fs::remove(maps / "First.dat.part");

    // Confirmed: replaced.
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    Answer(4);
    EXPECT_EQ(ReadAll(maps / "First.kxs"), before);
    browser->Update();
    EXPECT_EQ(browser->screen, nullptr);
    // A path too long for the file system is refused, not cut.
    browser->OpenSaveScreen(nullptr);
    s = browser->screen;
    const std::u16string part(200, u'd');
    while (s->directory.size() < 3960) {
        ASSERT_TRUE(fs::create_directory(fs::path(s->directory) / fs::path(part)));
        ASSERT_TRUE(s->EnterFolder(part));
    }
    const std::u16string longName(60, u'n');
    s->SetTypedName(longName);
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    EXPECT_FALSE(s->message.empty());
    EXPECT_EQ(browser->screen, s);
    EXPECT_TRUE(fs::is_empty(s->directory));
}

TEST_F(FileBrowserTest, AScenarioSaveKeepsItsGoalsAndResumesOnLoad) {
    MallMapFiles files(game);
    game->mapFiles = &files;
    auto* running = new Scenario(game);
    running->deadline = 24;
    running->targetCash = 50000;
    running->armed = 1;
    game->scenarioRules = running;
    game->scenario = running;
    browser->OpenSaveScreen(nullptr);
    browser->screen->SetTypedName(u"goal");
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    EXPECT_NE(ReadAll(maps / "goal.kxs").find("<CONDITIONS>"), std::string::npos);
    EXPECT_EQ(running->filePath, u"" + std::u16string(maps.generic_u16string()) + u"/goal.kxs");
    browser->Update();

    // The load screen previews the goals; in a game the load asks first.
    FakeMapFiles fake;
    game->mapFiles = &fake;
    browser->OpenLoadScreen();
    Scenario* previewed = panel->scenarioPreview.scenario;
    ASSERT_NE(previewed, nullptr);
    EXPECT_FALSE(panel->scenarioPreview.moneyText.empty());
    // The goals' picture hangs under the screen: its frame and trophy drawn
    // where the preview places it, the money over its cash well.
    ASSERT_NE(panel->scenarioPreview.description, nullptr);
    const std::vector<uint32_t> shown = Shot("file_browser_preview", [&] {
        SetPanelRenderStates();
        browser->Draw();
    });
    const float px = browser->screen->x + 19, py = browser->screen->y - 25;
    const auto under = [&](float x, float up) {
        return At(shown, static_cast<int>(px + 8 + x), 599 - static_cast<int>(py - 170 + up));
    };
    const uint32_t trophy = under(27, 164 - 50), frame = under(1, 80);
    EXPECT_GT(trophy >> 16 & 0xFF, (trophy & 0xFF) + 100) << std::hex << trophy;
    EXPECT_GT(frame & 0xFF, 180u) << std::hex << frame;
    LoadSaveScreen::OnLoad(ButtonFor(LoadSaveScreen::OnLoad));
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(std::u16string(panel->dialogBox->text1), game->Text(41));
    EXPECT_EQ(std::u16string(panel->dialogBox->text2), game->Text(42));
    Answer(4);
    browser->Update();
    EXPECT_EQ(browser->screen, nullptr);
    ASSERT_TRUE(browser->StartSelectedMap());
    ASSERT_NE(game->scenario, nullptr);
    EXPECT_EQ(game->scenario, previewed);
    EXPECT_EQ(panel->scenarioPreview.scenario, nullptr);
    // The option menu offers the scenario's information, not demolish-all.
    int seen = 0;
    for (PanelChild* n = panel->optionMenu->children; n; n = n->next) {
        const PushButton* b = n->button;
        if (!b || (b->legendIndex != 4 && b->legendIndex != 6)) continue;
        ++seen;
        EXPECT_EQ(b->enabled, b->legendIndex == 6 ? 1 : 0) << int(b->legendIndex);
    }
    EXPECT_EQ(seen, 2);
    EXPECT_NE(panel->infoPicture, nullptr);
    ASSERT_EQ(fake.loaded.size(), 1u);
    EXPECT_EQ(fake.loaded[0], maps.generic_u16string() + u"/goal.kxs");
}

// A row held down for many frames is one selection: its saved game and
// thumbnail are read once (changed on the disk meanwhile, they stay as
// read); choosing another row and coming back reads them again.
TEST_F(FileBrowserTest, AHeldRowReadsItsFilesOncePerSelection) {
    MallMapFiles files(game);
    game->mapFiles = &files;
    auto* running = new Scenario(game);
    running->deadline = 24;
    running->targetCash = 50000;
    running->armed = 1;
    game->scenarioRules = running;
    game->scenario = running;
    browser->OpenSaveScreen(nullptr);
    browser->screen->SetTypedName(u"goal");
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    browser->Update();
    ASSERT_TRUE(fs::exists(maps / "goal grab.bmp"));
    Touch("other.kxs");
    game->state = 8;
    browser->OpenLoadScreen();
    LoadSaveScreen* s = browser->screen;
    ASSERT_NE(s, nullptr);
    ScenarioPreview& preview = panel->scenarioPreview;
    const auto hold = [&](int row, int frames) {
        for (int i = 0; i < frames; ++i) {
            game->mouseX = s->layout.panelX + s->layout.listX + 40;
            game->mouseY = 600 - (s->layout.panelY + s->layout.listY) +
                           s->RowHeight() * (static_cast<float>(row) - 0.5f);
            game->leftButton = 1;
            Shot("file_browser_held_row", [&] { browser->Draw(); });
        }
    };
    hold(0, 1);
    ASSERT_EQ(std::u16string(s->typedName), u"goal");
    ASSERT_NE(s->thumbnail, nullptr);
    ASSERT_FALSE(preview.moneyText.empty());
    // The files change under the held row: nothing is read again.
    WriteText(maps / "goal.kxs", "x");
    fs::remove(maps / "goal grab.bmp");
    hold(0, 15);
    EXPECT_NE(s->thumbnail, nullptr);
    EXPECT_FALSE(preview.moneyText.empty());
    EXPECT_NE(preview.scenario, nullptr);
    // Another selection and back: read again, as they now are.
    hold(1, 1);
    ASSERT_EQ(std::u16string(s->typedName), u"other");
    hold(0, 1);
    EXPECT_EQ(std::u16string(s->typedName), u"goal");
    EXPECT_EQ(s->thumbnail, nullptr);
    EXPECT_TRUE(preview.moneyText.empty());
    game->leftButton = 0;
}

TEST_F(FileBrowserTest, LoadingInAGameBuildsTheMenusAgainClosedAndDrawn) {
    MallMapFiles files(game);
    game->mapFiles = &files;
    // A calendar as a started level has it: the load refuses any other.
    game->startMonth = game->startYear = game->month = game->year = 1;
    game->crimeLevel = 2;
    static const uint8_t kShares[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                        25, 25, 25, 25, 25, 25, 25, 10};
    game->SetLevelParameters(kShares);
    browser->OpenSaveScreen(nullptr);
    browser->screen->SetTypedName(u"open");
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    browser->Update();
    ASSERT_EQ(browser->screen, nullptr);
    // The build menu and a list stay open, as the player left them.
    game->state = 16;
    panel->baseMenu->Hide();
    panel->buildMenu->Show();
    panel->floorList->Show();
    ASSERT_TRUE(panel->buildMenu->visible);
    browser->startMapPath = maps.generic_u16string() + u"/open.kxs";
    // The world the save names must exist (no scene here reloads it).
    const fs::path world = fs::path(kDefaultWorldPath);
    const bool madeWorld = !fs::exists(world);
    if (madeWorld) {
        fs::create_directories(world.parent_path());
        WriteText(world, kWorldChunkHeader);
    }
    const bool loaded = browser->StartSelectedMap();
    if (madeWorld) fs::remove(world);
    ASSERT_TRUE(loaded) << files.lastError;
    ASSERT_EQ(panel->MenuFailure(), nullptr);
    ASSERT_NE(panel->baseMenu, nullptr);
    EXPECT_TRUE(panel->baseMenu->visible);
    EXPECT_FALSE(panel->buildMenu->visible);
    EXPECT_FALSE(panel->floorList->visible);
    EXPECT_EQ(panel->dialogBox, nullptr);
    // Drawn: the rebuilt base menu in the top-left corner, nothing where
    // the build menu was, and the "1x" speed lit orange.
    const std::vector<uint32_t> frame = Shot("file_browser_loaded_menus", [&] {
        SetPanelRenderStates();
        panel->Draw();
    });
    int lit = 0;
    for (int y = 90; y < 160; y += 10)
        for (int x = 10; x < 110; x += 10) lit += At(frame, x, y) != 0;
    EXPECT_EQ(lit, 70);
    for (int x = 130; x < 790; x += 20) EXPECT_EQ(At(frame, x, 300), 0u) << x;
    const Button* speedButton = panel->navPanel->litSpeedButton;
    ASSERT_NE(speedButton, nullptr);
    const uint32_t speed = At(
        frame, static_cast<int>(panel->navPanel->x + speedButton->x + speedButton->width * 0.5f),
        h - 1 - static_cast<int>(panel->navPanel->y + speedButton->y + speedButton->height * 0.5f));
    EXPECT_GT((speed >> 16) & 0xFF, (speed & 0xFF) + 80);
}

TEST_F(FileBrowserTest, TheFrontEndLoadsWithoutAskingAndACorruptFileIsRefused) {
    MallMapFiles files(game);
    game->mapFiles = &files;
    WriteText(maps / "broken.kxs", "not a map\n");
    game->state = 8;
    browser->OpenLoadScreen();
    LoadSaveScreen* s = browser->screen;
    EXPECT_FLOAT_EQ(s->x, float((800 - 376) / 2));
    EXPECT_FLOAT_EQ(s->y, float((600 - 208) / 2));
    LoadSaveScreen::OnLoad(ButtonFor(LoadSaveScreen::OnLoad));
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_FALSE(s->message.empty());
    EXPECT_EQ(game->mapToLoad, nullptr);
    EXPECT_EQ(browser->screen, s);

    // A good file (read by a reader that takes anything) starts the fade.
    FakeMapFiles fake;
    game->mapFiles = &fake;
    LoadSaveScreen::OnLoad(ButtonFor(LoadSaveScreen::OnLoad));
    EXPECT_EQ(panel->dialogBox, nullptr);
    ASSERT_NE(game->mapToLoad, nullptr);
    EXPECT_EQ(std::u16string(game->mapToLoad), maps.generic_u16string() + u"/broken.kxs");
    EXPECT_EQ(s->close, 1);
    EXPECT_EQ(browser->answered, 1);

    // In a game the corrupt file is refused before anything is torn down.
    game->mapFiles = &files;
    game->state = 16;
    browser->startMapPath = maps.generic_u16string() + u"/broken.kxs";
    auto* running = new Scenario(game);
    game->scenarioRules = running;
    game->scenario = running;
    EXPECT_FALSE(browser->StartSelectedMap());
    EXPECT_EQ(game->scenario, running);
}

TEST_F(FileBrowserTest, DrawsTheListTheHighlightAndTheNameOnBothLayouts) {
    fs::create_directory(maps / "folder");
    Touch("beta.kxs");
    // "alpha" saved through the save screen: its thumbnail is the view
    // cleared in the front end's colour (there is no world).
    MallMapFiles files(game);
    game->mapFiles = &files;
    browser->OpenSaveScreen(nullptr);
    browser->screen->SetTypedName(u"alpha");
    Shot("file_browser_save", [&] {
        SetPanelRenderStates();
        browser->Draw();
    });
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    browser->Update();
    ASSERT_EQ(browser->screen, nullptr);
    fs::rename(maps / "alpha grab.bmp", maps / "Alpha Grab.BMP");
    for (int frontEnd = 0; frontEnd < 2; ++frontEnd) {
        game->state = frontEnd ? 8 : 16;
        browser->OpenLoadScreen();
        LoadSaveScreen* s = browser->screen;
        const std::string name = frontEnd ? "file_browser_front_end" : "file_browser_game";
        const std::vector<uint32_t> frame = Shot(name, [&] {
            SetPanelRenderStates();
            browser->Draw();
        });
        // The highlight lies under the first saved game's row (the second).
        const int hx = static_cast<int>(s->layout.panelX + s->layout.listX + 60);
        const int hy = 600 - static_cast<int>(s->highlight->y) - 4;
        const uint32_t lit = At(frame, hx, hy);
        EXPECT_GT((lit >> 16) & 0xFF, (lit & 0xFF) + 40) << name; // orange over blue
        // The folder icon in the top row.
        const int fx = static_cast<int>(s->layout.panelX + s->layout.listX + 8);
        const int fy = 600 - static_cast<int>(s->layout.panelY + s->layout.listY - 5) - 6;
        const uint32_t icon = At(frame, fx, fy);
        EXPECT_GT((icon >> 8) & 0xFF, 150u) << name;
        // The thumbnail, found whatever the case of its name.
        ASSERT_NE(s->thumbnail, nullptr) << name;
        const int tx = static_cast<int>(s->layout.panelX + s->layout.thumbnailX + 48);
        const int ty = 600 - static_cast<int>(s->layout.panelY + s->layout.thumbnailY + 48);
        EXPECT_EQ(At(frame, tx, ty), 0x6868BCu) << name;
        // A click on the folder's row enters it.
        game->mouseX = s->layout.panelX + s->layout.listX + 40;
        game->mouseY = 600 - (s->layout.panelY + s->layout.listY) - s->RowHeight() * 0.5f;
        game->leftButton = 1;
        Shot(name + "_click", [&] { browser->Draw(); });
        EXPECT_EQ(fs::path(s->directory).filename(), "folder") << name;
        EXPECT_EQ(game->leftButton, 0);
    }
}

// The reader's refusals, each from a copy of a generated saved mall with one
// thing broken, loaded from the screen in a game: every reason is a
// different one, told whole in the panel and in the ticker, with no goals
// left in the preview; a save that fails at any of its steps says why.
TEST_F(FileBrowserTest, EveryRefusalAndFailedSaveIsToldWholeOnTheScreenAndInTheTicker) {
    const fs::path mall = fs::path(MALL_GENERATED_DATA) / "data/maps/high street";
    const std::string text = ReadAll(mall.string() + ".kxs");
    const std::string dat = ReadAll(mall.string() + ".dat");
    ASSERT_NE(text.find("<SHOPPERS>\n./data"), std::string::npos) << "a mall with shoppers";
    const auto with = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        std::string out = text;
        if (at != std::string::npos) out.replace(at, from.size(), to);
        return out;
    };
    // Cut after the first ten block lines; cut after the first unit's
    // slot count, made 255.
    size_t blocks = text.find("<BLOCKS>\n") + 9;
    for (int i = 0; i < 10; ++i) blocks = text.find('\n', blocks) + 1;
    const std::string firstUnit = "612\n48, 0.00, -48\n0, 0, 0\n1\n";
    const std::string unitCut =
        text.substr(0, text.find(firstUnit)) + "612\n48, 0.00, -48\n0, 0, 0\n255\n";
    struct Case {
        const char* what;
        std::string text;
        std::string dat;
    };
    const Case cases[] = {
        {"header cut short", text.substr(0, text.find(".exe Build")), dat},
        {"calendar unreadable", with("\n1,1,3,1,2025,0,0,2\n", "\n1,1,three\n"), dat},
        {"world line a tag", with("<WORLD>\n./data", "<WORLD>\n<x>./data"), dat},
        {"world not a world file", with("world/level1/", "world/level9/"), dat},
        {"eleven storeys", with("<FLOORS>\n1\n", "<FLOORS>\n11\n"), dat},
        {"a storey counted, not written", with("<FLOORS>\n1\n", "<FLOORS>\n2\n"), dat},
        {"no unit section", with("<UNITS>\n", ""), dat},
        {"no object section", with("<OBJECTS>\n", ""), dat},
        {"block section cut short", text.substr(0, blocks), dat},
        {"block line unreadable", with("<BLOCKS>\n-3\n", "<BLOCKS>\n-5\n"), dat},
        {"unit off the grid", with(firstUnit, "2612\n48, 0.00, -48\n0, 0, 0\n1\n"), dat},
        {"unit position unreadable", with(firstUnit, "612\n48, nan, -48\n0, 0, 0\n1\n"), dat},
        {"slot count unreadable", with(firstUnit, "612\n48, 0.00, -48\n0, 0, 0\nx\n"), dat},
        {"slot count past the file's end", unitCut, dat},
        {"shop line short", with("1200, 4, 1, 1, 2, 0, 2400,", "1200 Burger Bar\n"), dat},
        {"shop value past its field", with("\n1200, 4, 1,", "\n1200, 70000, 1,"), dat},
        {"shopper value past its field",
         with("shopper1.dff, 1, 0, 100,", "shopper1.dff, 1, 0, 99999,"), dat},
        {"shopper off the grid", with(", 914, 0, 1\n", ", 91400, 0, 1\n"), dat},
        {"staff trailer unreadable", with("Sweeper\n1, 1, 0\n", "Sweeper\n1, 1\n"), dat},
        {"overlong line", with("Burger Bar", std::string(5000, 'x')), dat},
        {"NUL in a model name", with("units/shop1", std::string("units\0/shop1", 12)), dat},
        {"companion cut short", text, dat.substr(0, dat.size() - 1)},
        {"companion too large", text, dat + std::string(4096, '\0')},
    };
    MallMapFiles files(game);
    game->mapFiles = &files;
    game->state = 16;
    // The world the saved mall names must exist.
    const fs::path world = fs::path(kDefaultWorldPath);
    ASSERT_TRUE(fs::exists(world));
    std::set<std::u16string> reasons;
    for (const Case& c : cases) {
        WriteText(maps / "wreck.kxs", c.text);
        WriteText(maps / "wreck.dat", c.dat);
        // Goals in the file: the preview shows them until the refusal.
        const std::string goals = "<CONDITIONS>\n1=,12,0,0,0,0,0,0,0,0,250000,100000,5\n2=17\n";
        std::ofstream(maps / "wreck.kxs", std::ios::app | std::ios::binary) << goals;
        browser->OpenLoadScreen();
        LoadSaveScreen* s = browser->screen;
        ASSERT_EQ(s->TypedName(), u"wreck");
        LoadSaveScreen::OnLoad(ButtonFor(LoadSaveScreen::OnLoad));
        if (panel->dialogBox) {
            ADD_FAILURE() << c.what << ": asked, not refused";
            Answer(2);
        }
        EXPECT_EQ(s->message.rfind(u"The file was refused: ", 0), 0u) << c.what;
        EXPECT_EQ(panel->scenarioPreview.scenario, nullptr) << c.what;
        reasons.insert(s->message);
        ExpectToldWhole(c.what);
        if (std::string(c.what) == "shopper off the grid")
            Shot("file_browser_refused", [&] {
                SetPanelRenderStates();
                browser->Draw();
            });
        LoadSaveScreen::OnCancel(ButtonFor(LoadSaveScreen::OnCancel));
        browser->Update();
    }
    EXPECT_EQ(reasons.size(), std::size(cases));

    // A save stopped at each of its steps by a failure: either told done or
    // told why, whole.
    size_t steps = 0;
    files.faults = [&](SaveStep, const std::string&) {
        ++steps;
        return SaveFault::kNone;
    };
    browser->OpenSaveScreen(nullptr);
    browser->screen->SetTypedName(u"steps");
    LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
    browser->Update();
    ASSERT_GT(steps, 10u);
    int told = 0;
    for (size_t at = 0; at < steps; ++at) {
        size_t call = 0;
        files.faults = [&](SaveStep, const std::string&) {
            return call++ == at ? SaveFault::kFail : SaveFault::kNone;
        };
        browser->OpenSaveScreen(nullptr);
        LoadSaveScreen* s = browser->screen;
        s->SetTypedName(u"fresh" + std::u16string(1, char16_t(u'a' + at)));
        LoadSaveScreen::OnSave(ButtonFor(LoadSaveScreen::OnSave));
        if (browser->screen && !s->message.empty()) {
            ++told;
            EXPECT_NE(s->message.find(u"could not be saved: "), std::u16string::npos);
            EXPECT_NE(s->message.find(u"Input/output error"), std::u16string::npos) << at;
            ExpectToldWhole("save failing at step " + std::to_string(at));
            if (at == 7)
                Shot("file_browser_failed_save", [&] {
                    SetPanelRenderStates();
                    browser->Draw();
                });
            LoadSaveScreen::OnCancel(ButtonFor(LoadSaveScreen::OnCancel));
        }
        browser->Update();
    }
    files.faults = nullptr;
    // Up to the marker's sync the save fails and says so; after it the
    // save is done.
    EXPECT_EQ(told, 9);
}

} // namespace
