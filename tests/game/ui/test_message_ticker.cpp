// The message ticker: messages shown one at a time in posting order, the
// sound once each message is in, the four seconds, the list kept to 19, the
// message window, the place beside the labels and the SFX switch.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/drawlog.h"
#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "app/framework/timer.h"
#include "game/ui/member_panels.h"
#include "game/ui/message_ticker.h"
#include "tests/game/ui/ui_fixture.h"

namespace {

using ui_test::UiTest;

uint32_t g_now = 1;
uint32_t Now() { return g_now; }
std::vector<SoundSample*> g_played;
int32_t RecordPlay(SoundSample* sample, int32_t) {
    g_played.push_back(sample);
    return 1;
}
SoundSample* Sample(int k) {
    return reinterpret_cast<SoundSample*>(static_cast<uintptr_t>(0x1000 * k));
}

class TickerTest : public UiTest {
protected:
    void SetUp() override {
        Start(800, 600);
        g_now = 1;
        g_played.clear();
        SetTimerClock(Now);
        game->playSample = RecordPlay;
        settings.sfx = 1;
        ticker = std::make_unique<MessageTicker>(game, "./data/images/panels/main/nav/message.png",
                                                 "./data/images/fonts/msgfont");
        ASSERT_TRUE(ticker->Loaded());
        ticker->Create();
        ticker->SetLayout(15, 24, 0);
    }
    void TearDown() override {
        ticker.reset();
        SetTimerClock(nullptr);
        UiTest::TearDown();
    }
    // One frame of dt seconds: the update step, then the slide and draw.
    void Step(float dt) {
        g_now += static_cast<uint32_t>(std::lround(dt * 1000.0f));
        game->frameTime = dt;
        ticker->Frame();
        Camera* camera = game->ScreenCamera();
        CameraBeginUpdate(camera);
        ticker->Update();
        CameraEndUpdate(camera);
    }
    std::u16string Shown() const {
        const MessageRecord* r = ticker->displayedMessage;
        return r && r->lines.LineCount() ? r->lines.LineAt(0) : u"";
    }
    std::unique_ptr<MessageTicker> ticker;
};

TEST_F(TickerTest, MessagesFollowOneAnotherWithTheirSounds) {
    EXPECT_TRUE(ticker->Idle());
    EXPECT_FLOAT_EQ(ticker->picture->y, -ticker->picture->height);
    ticker->AddMessage(u"one", Sample(1));
    ticker->AddMessage(u"two", Sample(2));
    ticker->AddMessage(nullptr, Sample(9)); // ignored
    ticker->AddMessage(u"three", Sample(3));
    EXPECT_EQ(ticker->messages.size(), 3u);
    EXPECT_EQ(ticker->shown, 1);
    EXPECT_EQ(ticker->slidingIn, 1);

    const float dt = 1.0f / 50.0f;
    std::map<std::u16string, std::pair<float, float>> spans; // first and last frame shown
    std::vector<std::pair<float, SoundSample*>> sounds;
    float t = 0;
    for (int i = 0; i < 50 * 16; ++i) {
        Step(dt);
        t += dt;
        const std::u16string now = Shown();
        if (!now.empty()) {
            if (!spans.count(now)) spans[now] = {t, t};
            spans[now].second = t;
        }
        if (g_played.size() > sounds.size()) sounds.emplace_back(t, g_played.back());
    }
    ASSERT_EQ(g_played, (std::vector<SoundSample*>{Sample(1), Sample(2), Sample(3)}));
    // Each sound once the message is fully in, a third of a second after it began.
    EXPECT_NEAR(sounds[0].first, 1.0f / 3.0f, 0.05f);
    EXPECT_NEAR(sounds[1].first - spans[u"two"].first, 1.0f / 3.0f, 0.05f);
    // Four seconds (slide-in included) plus the slide-out each, in order.
    for (const char16_t* m : {u"one", u"two", u"three"}) {
        const float span = spans[m].second - spans[m].first;
        EXPECT_NEAR(span, 4.0f + 1.0f / 3.0f, 0.1f) << std::string(m, m + 3);
    }
    EXPECT_LT(spans[u"one"].second, spans[u"two"].first);
    EXPECT_LT(spans[u"two"].second, spans[u"three"].first);
    EXPECT_TRUE(ticker->Idle());
    EXPECT_EQ(ticker->shown, 0);
    EXPECT_FLOAT_EQ(ticker->picture->y, ticker->restY);
    ASSERT_NE(ticker->currentMessage, nullptr);
    EXPECT_EQ(std::u16string(ticker->currentMessage->lines.LineAt(0)), u"three");

    // Posted while idle: starts at once.
    ticker->AddMessage(u"four", nullptr);
    EXPECT_EQ(Shown(), u"four");
    EXPECT_FALSE(ticker->Idle());
}

TEST_F(TickerTest, KeepsNineteenAndShowsEveryQueuedMessage) {
    for (int i = 0; i < 25; ++i) {
        const std::u16string text = u"m" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        ticker->AddMessage(text.c_str(), nullptr);
    }
    Step(0.02f);
    EXPECT_EQ(ticker->messages.size(), 19u);
    EXPECT_EQ(std::u16string(ticker->messages.front()->lines.LineAt(0)), u"mG");
    std::vector<std::u16string> order;
    for (int i = 0; i < 20 * 25 * 5; ++i) {
        Step(0.05f);
        if (!Shown().empty() && (order.empty() || order.back() != Shown()))
            order.push_back(Shown());
        if (ticker->Idle()) break;
    }
    ASSERT_EQ(order.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(order[i][1], static_cast<char16_t>(u'A' + i)) << i;
    EXPECT_EQ(ticker->messages.size(), 19u);
    // Clearing frees everything and leaves the ticker idle.
    ticker->Clear();
    EXPECT_TRUE(ticker->messages.empty());
    EXPECT_EQ(ticker->currentMessage, nullptr);
    EXPECT_TRUE(ticker->Idle());
}

TEST_F(TickerTest, NoSoundWithEffectsOff) {
    settings.sfx = 0;
    ticker->AddMessage(u"quiet", Sample(1));
    for (int i = 0; i < 100; ++i) Step(0.02f);
    EXPECT_TRUE(g_played.empty());
    EXPECT_EQ(ticker->slidingIn, 0);
}

TEST_F(TickerTest, FollowsTheCostOrDateLabel) {
    auto nav = std::make_unique<Picture>(game, "./data/images/panels/main/nav/nav.png", 0, 0, 1,
                                         nullptr, 0);
    auto cost = std::make_unique<LabelledPicture>(game, "./data/images/panels/main/nav/cost.png",
                                                  u"1", 0, 0, nullptr, 1, nullptr, 0);
    auto date = std::make_unique<LabelledPicture>(game, "./data/images/panels/main/nav/time.png",
                                                  u"1", 0, 0, nullptr, 1, nullptr, 0);
    ASSERT_GT(nav->width, 0.0f);
    ASSERT_GT(cost->width, 0.0f);
    ticker->navBar = nav.get();
    ticker->costLabel = cost.get();
    ticker->dateLabel = date.get();
    // Idle: it stays where it rests.
    Step(0.02f);
    EXPECT_FLOAT_EQ(ticker->picture->x, 0.0f);
    ticker->AddMessage(u"moving", nullptr);
    Step(0.02f);
    const float base = nav->width - 20;
    EXPECT_FLOAT_EQ(ticker->picture->x, base);
    EXPECT_FLOAT_EQ(ticker->restX, base);
    cost->shown = 1;
    date->shown = 1; // the cost label wins
    Step(0.02f);
    EXPECT_FLOAT_EQ(ticker->picture->x, base + cost->width - 15);
    cost->shown = 0;
    Step(0.02f);
    EXPECT_FLOAT_EQ(ticker->picture->x, base + date->width - 15);
    date->shown = 0;
    Step(0.02f);
    EXPECT_FLOAT_EQ(ticker->picture->x, base);
}

TEST_F(TickerTest, WindowShowsAtMost275PixelsNewestFirst) {
    ticker->OpenWindow();
    const auto empty = Shot("ticker_window_empty", [&] { ticker->DrawWindow(); });
    for (int i = 0; i < 25; ++i) {
        const std::u16string text = u"Message number " + std::u16string(1, u'A' + i);
        ticker->AddMessage(text.c_str(), nullptr);
    }
    for (int i = 0; i < 20 * 25 * 5 && !ticker->Idle(); ++i) Step(0.05f);
    ASSERT_TRUE(ticker->Idle());
    ticker->OpenWindow();
    const auto full = Shot("ticker_window", [&] { ticker->DrawWindow(); });
    // Rows (from the top) where the text changed the window.
    const MenuPanel* window = ticker->window;
    const int top = static_cast<int>(600 - (window->y + window->height));
    int first = -1, last = -1;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            if (At(full, x, y) != At(empty, x, y)) {
                if (first < 0) first = y;
                last = y;
            }
    ASSERT_GE(first, 0);
    // The first line just under the window's top edge, the last within 275
    // pixels of it (plus one line's height).
    EXPECT_NEAR(first, top + 23 - 20, 20);
    const float h = ticker->Font()->height * 0.8f * 600;
    EXPECT_LE(last, top + 23 + 275 + static_cast<int>(h) + 4);
    EXPECT_GT(last - first, 150); // several messages, not one
    // The close button hides it.
    ticker->window->OnButton(1);
    EXPECT_FALSE(ticker->WindowVisible());
}

// With the window full of messages of several lines, each line lies under
// the one before without touching it, a message's lines closer together
// than two messages, all inside the window; the lines fill its 275 rows.
TEST_F(TickerTest, FullWindowLinesLieOneUnderAnotherWithoutOverlapping) {
    const std::u16string longText =
        u"Bring 20 visitors within four months and never let your cash fall below 60000.";
    for (int i = 0; i < 12; ++i) ticker->AddMessage(longText.c_str(), nullptr);
    for (int i = 0; i < 20 * 12 * 5 && !ticker->Idle(); ++i) Step(0.05f);
    ASSERT_TRUE(ticker->Idle());
    const int32_t perMessage = ticker->currentMessage->lines.LineCount();
    ASSERT_GE(perMessage, 2);
    ticker->OpenWindow();
    DrawLog log;
    SetDrawLog(&log);
    Shot("ticker_window_full", [&] { ticker->DrawWindow(); });
    SetDrawLog(nullptr);
    std::vector<DrawLogEntry> lines;
    for (const DrawLogEntry& e : log.entries)
        if (e.text) lines.push_back(e);
    const float lineHeight = ticker->Font()->LineHeight();
    ASSERT_GT(lineHeight, 0.0f);
    // The lines run down the window's 275 rows: the next would start past them.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_GE(lines.front().y + lines.front().height - lines.back().y,
              static_cast<float>(MessageTicker::kWindowLines) - lineHeight);
    const MenuPanel* window = ticker->window;
    float lineGap = 1e9f, messageGap = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const DrawLogEntry& e = lines[i];
        EXPECT_GE(e.x, window->x);
        EXPECT_LE(e.x + e.width, window->x + window->width);
        EXPECT_GE(e.y, window->y);
        EXPECT_LE(e.y + e.height, window->y + window->height);
        if (i == 0) continue;
        // Drawn newest first, downward.
        const float gap = lines[i - 1].y - (e.y + e.height);
        EXPECT_GE(gap, 0.0f) << "line " << i << " overlaps the one above it";
        if (i % static_cast<size_t>(perMessage) == 0) messageGap = std::max(messageGap, gap);
        else lineGap = std::min(lineGap, gap);
    }
    EXPECT_GT(messageGap, lineGap);
}

} // namespace
