// The modal boxes and the navigation bar: how a box is answered, Escape over
// a box, the speed after an answer, the boxes' places and texts on two screen
// sizes, typing into the input box, the rotate buttons, the storey buttons
// with the new-storey question, the speed buttons and the cash.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/setup.h"
#include "app/framework/storey.h"
#include "app/framework/viewcamera.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/hanim/stdkey.h"
#include "engine/src/frame.h"
#include "engine/tool/anim/anim.h"
#include "game/application/statefader.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/ui/main_panel.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/game/ui/ui_fixture.h"

namespace {

using ui_test::UiTest;

// What the test handlers saw.
struct Seen {
    int ok = 0, cancel = 0;
    bool nullButton = true;
    bool boxAlive = true;
};
Seen g_seen;

void RecordOk(Button* button) {
    ++g_seen.ok;
    g_seen.nullButton = g_seen.nullButton && button == nullptr;
    MainPanel* main = MainPanel::Answering();
    g_seen.boxAlive = g_seen.boxAlive && main && (main->dialogBox || main->inputBox);
}

void RecordCancel(Button* button) {
    ++g_seen.cancel;
    g_seen.nullButton = g_seen.nullButton && button == nullptr;
}

class BoxAndNav : public UiTest {
protected:
    void Build(int width = 800, int height = 600) {
        Start(width, height);
        panel = new MainPanel(game);
        game->mainPanel = panel;
        panel->CreateMenus();
        ASSERT_EQ(panel->MenuFailure(), nullptr);
        panel->Reset();
        nav = panel->navPanel;
        g_seen = Seen{};
    }
    void TearDown() override {
        if (game) {
            delete game->map;
            game->map = nullptr;
        }
        UiTest::TearDown();
    }
    std::vector<uint32_t> Frame(const std::string& name = "dialog_nav") {
        return Shot(name, [this] { panel->Draw(); });
    }
    PushButton* ButtonOf(Panel* owner, int colour) const {
        for (PanelChild* n = owner->children; n; n = n->next)
            if (n->button && n->button->legendIndex == colour) return n->button;
        return nullptr;
    }
    // The mouse over a button's middle, drawn once so that it is hovered.
    void PointAt(Panel* owner, int colour) {
        PushButton* b = ButtonOf(owner, colour);
        ASSERT_NE(b, nullptr) << colour;
        game->mouseX = owner->x + b->x + b->width * 0.5f;
        game->mouseY = static_cast<float>(h) - (owner->y + b->y + b->height * 0.5f);
        Frame();
    }
    // A click released on the button, answered by one update.
    void Click(Panel* owner, int colour) {
        PointAt(owner, colour);
        game->leftButton = 3;
        panel->Update();
        game->leftButton = 0;
    }
    void PressEscape() {
        game->frameKey = 0x80;
        panel->Update();
        game->frameKey = 0;
    }
    // A map of `count` small storeys with the one numbered `view` in view.
    void MakeMap(int count, int view) {
        game->map = new MallMap(game, 0);
        for (int s = 0; s < count; ++s)
            game->map->storeys.Insert(new MallFloor(game, static_cast<int8_t>(s), 2, 2));
        game->map->viewFloor = game->map->FindFloor(view);
    }
    float CameraY() const {
        return FrameGetMatrix(CameraGetFrame(game->camera->camera))->position.y;
    }
    bool Lit(const char* part) const {
        return nav->litSpeedButton && std::strstr(nav->litSpeedButton->name, part);
    }
    // The first and last columns in rows [top, bottom) of the box whose
    // pixels are bright (text), -1 when none.
    std::pair<int, int> BrightColumns(const std::vector<uint32_t>& p, int left, int right, int top,
                                      int bottom) const {
        int first = -1, last = -1;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                const uint32_t c = At(p, x, y);
                const int sum = static_cast<int>((c >> 16) & 255) +
                                static_cast<int>((c >> 8) & 255) + static_cast<int>(c & 255);
                if (sum < 450) continue;
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
        return {first, last};
    }

    MainPanel* panel = nullptr;
    NavPanel* nav = nullptr;
};

TEST_F(BoxAndNav, AnAnswerCallsItsHandlerOnceWhileTheBoxExists) {
    Build();
    const struct {
        int button;         // 1 OK, 2 cancel
        bool cancelHandler; // one set on the box
        bool overScreen;    // a load or save screen open under the box
        int ok, cancel;
    } cases[] = {
        {1, false, false, 1, 0}, {1, true, false, 1, 0}, {2, false, false, 0, 0},
        {2, true, false, 0, 1},  {2, false, true, 0, 0}, {1, false, true, 1, 0},
    };
    for (const auto& c : cases) {
        g_seen = Seen{};
        if (c.overScreen) {
            panel->fileBrowser->OpenLoadScreen();
            ASSERT_TRUE(panel->fileBrowser->ScreenShown());
        }
        panel->OpenDialog(RecordOk, u"First line", u"Second line");
        ASSERT_NE(panel->dialogBox, nullptr);
        if (c.cancelHandler) panel->dialogBox->cancelHandler = RecordCancel;
        // A second box waits for the first.
        DialogBox* first = panel->dialogBox;
        panel->OpenDialog(RecordCancel, nullptr, nullptr);
        panel->OpenInputBox(RecordCancel);
        EXPECT_EQ(panel->dialogBox, first);
        EXPECT_EQ(panel->inputBox, nullptr);
        // Nothing happens while the box stays open.
        panel->Update();
        EXPECT_EQ(g_seen.ok + g_seen.cancel, 0);
        Click(panel->dialogBox, c.button);
        EXPECT_EQ(g_seen.ok, c.ok) << c.button << c.cancelHandler << c.overScreen;
        EXPECT_EQ(g_seen.cancel, c.cancel) << c.button << c.cancelHandler;
        EXPECT_TRUE(g_seen.nullButton);
        EXPECT_TRUE(g_seen.boxAlive);
        EXPECT_EQ(panel->dialogBox, nullptr);
        // A cancel over a screen leaves the screen modal; otherwise nothing is.
        void* screen = c.overScreen ? static_cast<Panel*>(panel->fileBrowser->screen) : nullptr;
        EXPECT_EQ(game->modalPanel, c.overScreen && c.button == 2 ? screen : nullptr);
        // One answer only: later updates call nothing.
        panel->Update();
        EXPECT_EQ(g_seen.ok + g_seen.cancel, c.ok + c.cancel);
        panel->CloseDialogs();
        game->modalPanel = nullptr;
    }
}

void LeaveTheGame(Button*) {
    ++g_seen.ok;
    MainPanel::Answering()->DestroyMenus();
}

TEST_F(BoxAndNav, LeavingTheGameDeletesAnOpenBoxUnanswered) {
    Build();
    panel->OpenDialog(RecordOk, u"Sure?", nullptr);
    panel->dialogBox->cancelHandler = RecordCancel;
    panel->DestroyMenus();
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(game->modalPanel, nullptr);
    EXPECT_EQ(g_seen.ok + g_seen.cancel, 0);
    panel->OpenInputBox(RecordOk);
    panel->CloseDialogs(); // the end of a game
    EXPECT_EQ(panel->inputBox, nullptr);
    EXPECT_EQ(game->modalPanel, nullptr);
    EXPECT_EQ(g_seen.ok + g_seen.cancel, 0);
    // A confirmed handler that leaves the game takes its box with it.
    panel->CreateMenus();
    panel->Reset();
    panel->OpenDialog(LeaveTheGame, u"Leave?", nullptr);
    Click(panel->dialogBox, 1);
    EXPECT_EQ(g_seen.ok, 1);
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(panel->navPanel, nullptr);
    EXPECT_EQ(game->modalPanel, nullptr);
}

TEST_F(BoxAndNav, EscapeCancelsAnOpenBoxAndWithoutOneAsksToLeave) {
    Build();
    MakeMap(1, 0);
    game->fader = new StateFader(game);
    Click(nav, 1); // storey up on the top storey asks first
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(panel->dialogBox->okHandler, NavPanel::OnStoreyUp);
    EXPECT_EQ(std::u16string(panel->dialogBox->text1), game->Text(48));
    EXPECT_EQ(std::u16string(panel->dialogBox->text2), game->Text(49));
    PressEscape();
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(game->modalPanel, nullptr);
    EXPECT_EQ(game->map->storeys.count, 1);
    EXPECT_TRUE(game->fader->Idle());
    EXPECT_EQ(game->state, 16);

    // Escape with no box: the key handler's exit asks its question.
    settings.details = 0;
    WriteSetupString("Settings", "Details", "1");
    panel->RunHandler(ExitToFrontEnd);
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(panel->dialogBox->okHandler, ExitToFrontEnd);
    EXPECT_EQ(std::u16string(panel->dialogBox->text1), game->Text(16));
    EXPECT_EQ(std::u16string(panel->dialogBox->text2), game->Text(38));
    // A second Escape cancels the exit question too: nothing is written.
    PressEscape();
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(ReadSetupInt("Settings", "Details", -1), 1);
    EXPECT_TRUE(game->fader->Idle());
    // Confirmed: the switches are written and the fade to the front end starts.
    panel->RunHandler(ExitToFrontEnd);
    Click(panel->dialogBox, 1);
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(ReadSetupInt("Settings", "Details", -1), 0);
    EXPECT_FALSE(game->fader->Idle());
    EXPECT_EQ(game->fader->toState, 8);
    WriteSetupString("Settings", "Details", "1");
}

TEST_F(BoxAndNav, AnAnswerGivesBackTheSpeedTheGameHad) {
    Build();
    const struct {
        int speedColour; // 7 pause, 9 speed 2
        int answer;      // 1 OK, 2 cancel, 0 Escape
        float scale;
        const char* lit;
    } cases[] = {
        {7, 1, 0.0f, "0x"}, {7, 2, 0.0f, "0x"}, {7, 0, 0.0f, "0x"},
        {9, 1, 2.0f, "2x"}, {9, 2, 2.0f, "2x"},
    };
    for (const auto& c : cases) {
        Click(nav, c.speedColour);
        // An older speed kept by the game must not come back.
        game->savedTimeScale = 3.0f;
        panel->OpenDialog(RecordOk, u"Sure?", nullptr);
        if (c.answer == 0) PressEscape();
        else Click(panel->dialogBox, c.answer);
        ASSERT_EQ(panel->dialogBox, nullptr);
        EXPECT_EQ(game->timeScale, c.scale) << c.speedColour << " " << c.answer;
        EXPECT_EQ(game->animationPaused, c.speedColour == 7 ? 1 : 0);
        EXPECT_TRUE(Lit(c.lit)) << c.speedColour << " " << c.answer;
    }
}

class BoxScreens : public BoxAndNav, public ::testing::WithParamInterface<int> {};

TEST_P(BoxScreens, BoxesAndTheirTextsSitInTheMiddle) {
    const int width = GetParam(), height = width * 3 / 4;
    Build(width, height);
    panel->OpenDialog(RecordOk, u"Add another storey?", u"It costs nothing yet.");
    DialogBox* box = panel->dialogBox;
    ASSERT_NE(box, nullptr);
    EXPECT_FLOAT_EQ(box->x, width / 2 - box->width * 0.5f);
    EXPECT_FLOAT_EQ(box->y, height / 2 - box->height * 0.5f);
    const std::vector<uint32_t> p = Frame("dialog_box_" + std::to_string(width));
    const int left = static_cast<int>(box->x), right = left + static_cast<int>(box->width);
    const int top = height - static_cast<int>(box->y + box->height);
    // The slate inside, the dark screen outside it.
    EXPECT_NE(At(p, left + 10, top + 50), 0u);
    EXPECT_EQ(At(p, left - 3, top + 50), 0u);
    EXPECT_EQ(At(p, right + 3, top + 50), 0u);
    // Each line's text is centred on the screen's middle (within 3 pixels)
    // and the upper line lies above the lower one.
    const auto upper = BrightColumns(p, left + 4, right - 4, top + 10, top + 28);
    const auto lower = BrightColumns(p, left + 4, right - 4, top + 29, top + 46);
    ASSERT_GE(upper.first, 0);
    ASSERT_GE(lower.first, 0);
    EXPECT_NEAR((upper.first + upper.second) * 0.5, width / 2.0, 3.0);
    EXPECT_NEAR((lower.first + lower.second) * 0.5, width / 2.0, 3.0);
    EXPECT_NE(upper.second - upper.first, lower.second - lower.first);
    panel->CloseDialogs();

    panel->OpenInputBox(RecordOk);
    InputBox* input = panel->inputBox;
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(game->modalPanel, static_cast<void*>(static_cast<Panel*>(input)));
    EXPECT_FLOAT_EQ(input->x, width / 2 - input->width * 0.5f);
    EXPECT_FLOAT_EQ(input->y, height / 2 - input->height * 0.5f);
    // Typed keys through the text-entry rules: letters and digits, no
    // leading space, the backspace (142) takes one back.
    const struct {
        int32_t key;
        char16_t c;
    } typed[] = {{1, u' '}, {1, u'M'}, {1, u'a'}, {1, u'l'},
                 {1, u'#'}, {1, u'l'}, {142, 8},  {1, u'2'}};
    for (const auto& t : typed) {
        game->frameKey = t.key;
        game->frameChar = t.c;
        panel->Update();
    }
    EXPECT_EQ(std::u16string(input->text), u"Mal2");
    const std::vector<uint32_t> q = Frame("input_box_" + std::to_string(width));
    const int inputLeft = static_cast<int>(input->x);
    const int inputTop = height - static_cast<int>(input->y + input->height);
    // The typed text starts 40 pixels into the box, inside the field (rows
    // 24 to 48 of the box, edges excluded).
    const auto text =
        BrightColumns(q, inputLeft + 38, inputLeft + 200, inputTop + 27, inputTop + 45);
    ASSERT_GE(text.first, 0);
    EXPECT_NEAR(text.first, inputLeft + 40, 3);
    EXPECT_EQ(At(q, inputLeft - 3, inputTop + 50), 0u);
    Click(input, 1);
    EXPECT_EQ(g_seen.ok, 1);
    EXPECT_EQ(panel->inputBox, nullptr);
    EXPECT_EQ(game->modalPanel, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoxScreens, ::testing::Values(800, 1024));

TEST_F(BoxAndNav, HeldRotateButtonTurnsTheCameraOneDegreeAFrame) {
    Build();
    ViewCamera* camera = game->camera;
    const float start = camera->yaw;
    PointAt(nav, 5); // rotate left
    for (int frame = 1; frame <= 5; ++frame) {
        game->leftButton = frame == 1 ? 1 : 2;
        Frame();
        panel->Update();
        EXPECT_FLOAT_EQ(camera->yaw - start, static_cast<float>(frame));
    }
    // Held on past the bar, it keeps turning.
    game->mouseX = 400;
    game->mouseY = 300;
    for (int frame = 6; frame <= 8; ++frame) {
        Frame();
        panel->Update();
        EXPECT_FLOAT_EQ(camera->yaw - start, static_cast<float>(frame));
    }
    // Released, the turn ends; held again elsewhere, nothing turns.
    game->leftButton = 3;
    panel->Update();
    game->leftButton = 2;
    Frame();
    panel->Update();
    EXPECT_FLOAT_EQ(camera->yaw - start, 8.0f);
    EXPECT_EQ(nav->cameraTurn, 0);
    // Rotate right turns the other way.
    game->leftButton = 0;
    PointAt(nav, 4);
    game->leftButton = 1;
    Frame();
    panel->Update();
    EXPECT_FLOAT_EQ(camera->yaw - start, 7.0f);
    game->leftButton = 0;
    panel->Update();
}

TEST_F(BoxAndNav, APieceTurnsAQuarterPerClickWhenItIsAUnitOrAnObject) {
    Build();
    auto piece = std::make_unique<MallObject>(game, nullptr, nullptr, nullptr, nullptr, 1);
    tools.object = piece.get();
    const struct {
        int kind;
        int colour; // 4 right, 5 left
        float after;
    } cases[] = {{4, 4, 90},  {4, 4, 180}, {4, 5, 90},  {8, 5, 0},
                 {8, 5, 270}, {2, 4, 270}, {1, 4, 270}, {4, 4, 0}};
    const float yaw = game->camera->yaw;
    for (const auto& c : cases) {
        tools.kind = c.kind;
        Click(nav, c.colour);
        EXPECT_FLOAT_EQ(piece->rotation[1], c.after) << c.kind << " " << c.colour;
    }
    // Held with a piece: no turn every frame, no camera turn.
    tools.kind = 4;
    PointAt(nav, 4);
    game->leftButton = 2;
    for (int i = 0; i < 3; ++i) panel->Update();
    game->leftButton = 0;
    EXPECT_FLOAT_EQ(piece->rotation[1], 0);
    EXPECT_FLOAT_EQ(game->camera->yaw, yaw);
    tools.object = nullptr;
}

TEST_F(BoxAndNav, StoreyButtonsMoveTheViewAndAddAStoreyAfterAsking) {
    Build();
    MakeMap(2, 0);
    MallMap* map = game->map;
    const float y0 = CameraY();
    EXPECT_EQ(nav->storeyPicture, nullptr);
    Click(nav, 1);
    EXPECT_EQ(map->viewFloor->storeyNumber, 1);
    EXPECT_NEAR(CameraY() - y0, kStoreyHeight, 1e-4);
    ASSERT_NE(nav->storeyPicture, nullptr);
    EXPECT_NE(std::strstr(nav->storeyPicture->name, "lev2.png"), nullptr);
    EXPECT_EQ(panel->dialogBox, nullptr);
    Frame("nav_bar_storey1");

    // At the top: asked; cancelled, nothing is added.
    Click(nav, 1);
    ASSERT_NE(panel->dialogBox, nullptr);
    Click(panel->dialogBox, 2);
    EXPECT_EQ(map->storeys.count, 2);
    EXPECT_EQ(map->viewFloor->storeyNumber, 1);
    EXPECT_NEAR(CameraY() - y0, kStoreyHeight, 1e-4);
    // Confirmed: a third storey in view, the camera one storey higher.
    Click(nav, 1);
    ASSERT_NE(panel->dialogBox, nullptr);
    Click(panel->dialogBox, 1);
    EXPECT_EQ(map->storeys.count, 3);
    EXPECT_EQ(map->viewFloor->storeyNumber, 2);
    EXPECT_NEAR(CameraY() - y0, 2 * kStoreyHeight, 1e-4);
    EXPECT_NE(std::strstr(nav->storeyPicture->name, "lev3.png"), nullptr);

    // Down twice to the ground: no picture; down again changes nothing.
    Click(nav, 2);
    Click(nav, 2);
    EXPECT_EQ(map->viewFloor->storeyNumber, 0);
    EXPECT_EQ(nav->storeyPicture, nullptr);
    EXPECT_NEAR(CameraY(), y0, 1e-4);
    Click(nav, 2);
    EXPECT_EQ(map->viewFloor->storeyNumber, 0);
    EXPECT_NEAR(CameraY(), y0, 1e-4);
}

TEST_F(BoxAndNav, StoreyUpOnTheTenthStoreyDoesNothing) {
    Build();
    MakeMap(10, 9);
    const float y0 = CameraY();
    Click(nav, 1);
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_EQ(game->map->storeys.count, 10);
    EXPECT_EQ(game->map->viewFloor->storeyNumber, 9);
    EXPECT_FLOAT_EQ(CameraY(), y0);
}

TEST_F(BoxAndNav, SpeedButtonsMessagesBuildModeAndTheCash) {
    Build();
    Click(nav, 7);
    EXPECT_EQ(game->timeScale, 0.0f);
    EXPECT_EQ(game->animationPaused, 1);
    EXPECT_TRUE(Lit("0x"));
    Click(nav, 9);
    EXPECT_EQ(game->timeScale, 2.0f);
    EXPECT_EQ(game->animationPaused, 0);
    EXPECT_TRUE(Lit("2x"));
    // The nav bar leaves the click for the widgets after it and plays no sound.
    PointAt(nav, 10);
    game->leftButton = 3;
    static int sounds = 0;
    game->playSample = [](SoundSample*, int32_t) { return ++sounds; };
    panel->Update();
    EXPECT_EQ(game->leftButton, 3);
    EXPECT_EQ(sounds, 0);
    EXPECT_EQ(game->timeScale, 3.0f);
    game->leftButton = 0;

    Click(nav, 6);
    EXPECT_TRUE(panel->messageTicker->WindowVisible());
    panel->messageTicker->window->Hide();

    tools.mode = 8;
    tools.kind = 2;
    panel->floorList->Show();
    Click(nav, 3);
    EXPECT_EQ(game->state, 32);
    EXPECT_EQ(tools.mode, 1);
    EXPECT_FALSE(panel->floorList->visible);
    // Pressed again it leaves build mode with the tool put away.
    Click(nav, 3);
    EXPECT_EQ(game->state, 16);
    EXPECT_EQ(tools.mode, 0);

    // The cash ends at x + 125: a longer sum reaches further left.
    // Rows 28 to 41 of the bar, left of the buttons.
    const int top = h - static_cast<int>(nav->y + nav->height);
    game->blocks.finance.cash = 7;
    const auto small = BrightColumns(Frame("nav_bar_cash_small"), 10, 130, top + 26, top + 42);
    game->blocks.finance.cash = 1234567;
    const auto large = BrightColumns(Frame("nav_bar_cash_large"), 10, 130, top + 26, top + 42);
    ASSERT_GE(small.first, 0);
    ASSERT_GE(large.first, 0);
    EXPECT_LT(large.first, small.first - 20);
    EXPECT_NEAR(large.second, small.second, 3);
    EXPECT_NEAR(large.second, 125, 5);
}

// A person whose one-bone skeleton slides 1 unit a second along x.
class PosedPerson : public ModelObject {
public:
    PosedPerson(GameBase* game, Animation* slide) : ModelObject(game, "./data/none.dff") {
        const int32_t flags[1] = {0}, ids[1] = {1};
        hierarchy = HAnimHierarchyCreate(1, flags, ids, 0, sizeof(InterpolatedKeyframeStd));
        if (hierarchy) AnimPlayerSetAnimation(hierarchy->player, slide);
    }
    ~PosedPerson() override {
        HAnimHierarchyDestroy(hierarchy);
        hierarchy = nullptr;
    }
};

TEST_F(BoxAndNav, PauseGivesEveryoneButCelebritiesOneLastStep) {
    Build();
    play::Calls calls;
    play::FakeScene scene(&calls);
    game->worldScene = &scene;
    Animation* slide = AnimationCreate(KEYFRAME_TYPE_STANDARD, 2, 0, 2.0f);
    ASSERT_NE(slide, nullptr);
    auto* k0 = reinterpret_cast<KeyframeStd*>(AnimationGetKeyframe(slide, 0));
    auto* k1 = reinterpret_cast<KeyframeStd*>(AnimationGetKeyframe(slide, 1));
    k0->head = {nullptr, 0.0f};
    k0->v = {{0, 0, 0, 1}, {0, 0, 0}};
    k1->head = {&k0->head, 2.0f};
    k1->v = {{0, 0, 0, 1}, {2, 0, 0}};
    std::vector<std::unique_ptr<PosedPerson>> people;
    for (int list = 0; list < 6; ++list) {
        people.push_back(std::make_unique<PosedPerson>(game, slide));
        ASSERT_NE(people.back()->hierarchy, nullptr);
        scene.lists[list].Insert(people.back().get());
    }
    game->frameTime = 0.25f;
    Click(nav, 7);
    for (int list = 0; list < 6; ++list) {
        HAnimHierarchy* h = people[static_cast<size_t>(list)]->hierarchy;
        const float want = list < 5 ? 0.25f : 0.0f;
        EXPECT_FLOAT_EQ(h->player->currentTime, want) << list;
        if (list < 5) {
            EXPECT_NEAR(h->matrices[0].position.x, 0.25f, 1e-5) << list;
        }
    }
    EXPECT_EQ(game->timeScale, 0.0f);
    EXPECT_EQ(game->animationPaused, 1);
    for (ObjectList& list : scene.lists) list.UnlinkAll();
    game->worldScene = nullptr;
    people.clear();
    AnimationDestroy(slide);
}

} // namespace

TEST_F(BoxAndNav, TheKeysReachTheMainPanelThroughTheGamesUiOperations) {
    Build();
    game->fader = new StateFader(game);
    // The slot the game fills when it starts, from the table the panel fills.
    const UiServiceFactories saved = GetUiServiceFactories();
    GetUiServiceFactories() = UiServiceFactories{};
    InstallMainPanelFactories();
    GameUiService* (*make)(VornGame*) = GetUiServiceFactories().ui;
    GetUiServiceFactories() = saved;
    ASSERT_NE(make, nullptr);
    std::unique_ptr<GameUiService> ui(make(game));

    // Without a main panel the keys do nothing.
    game->mainPanel = nullptr;
    ui->EnterBuildMode();
    ui->ExitToFrontEnd();
    game->mainPanel = panel;
    EXPECT_EQ(game->state, 16);
    EXPECT_TRUE(tools.calls.empty());
    EXPECT_TRUE(game->fader->Idle());

    // Delete: the demolish mode with the floor tool.
    ui->EnterBuildMode();
    EXPECT_EQ(game->state, 32);
    EXPECT_EQ(tools.mode, 1);
    EXPECT_EQ(panel->dialogBox, nullptr);

    // Escape: the exit question first; confirmed, the fade to the front end.
    const char* const keys[] = {"RenderFloors", "Details", "Shadows", "SFX", "Music"};
    std::vector<int32_t> before;
    for (const char* k : keys) before.push_back(ReadSetupInt("Settings", k, 1));
    ui->ExitToFrontEnd();
    ASSERT_NE(panel->dialogBox, nullptr);
    EXPECT_EQ(panel->dialogBox->okHandler, ExitToFrontEnd);
    EXPECT_TRUE(game->fader->Idle());
    Click(panel->dialogBox, 1);
    EXPECT_EQ(panel->dialogBox, nullptr);
    EXPECT_FALSE(game->fader->Idle());
    EXPECT_EQ(game->fader->toState, 8);
    for (size_t i = 0; i < before.size(); ++i)
        WriteSetupString("Settings", keys[i], before[i] ? "1" : "0");
}
