/*
 * Shows game messages one at a time on a picture that slides in, waits and slides out. AddMessage
 * starts a record when the ticker is idle and queues it otherwise. Frame polls the timer, whose
 * callback raises slidingOut; Update does the moving and, after a slide-out, starts the next
 * record in the queue. A record can be held by the kept list, the queue and two pointers at once,
 * so Drop looks at all four before it frees one. Create belongs before the first message, since it
 * makes the timer that ends a display.
 */
#include "game/ui/message_ticker.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "app/framework/timer.h"
#include "game/mall/vorngame.h"
#include "game/ui/member_panels.h"

namespace {

constexpr const char* kMessageWindow = "./data/images/panels/main/mess/mess.png";

// Moves `value` toward `target` by `step` (>= 0) without passing it.
float Approach(float value, float target, float step) {
    if (value < target) return std::min(value + step, target);
    return std::max(value - step, target);
}

} // namespace

MessageTicker::MessageTicker(VornGame* owner_, const char* pictureFile, const char* fontFile)
    : game(owner_) {
    Init();
    Load(owner_, pictureFile, fontFile);
    Reset();
}

MessageTicker::~MessageTicker() {
    // With keep at 0, Release deletes the timer instead of clearing it for reuse.
    if (timer) timer->keep = 0;
    Release();
    ReleaseParts();
    caption.ClearLines();
}

bool MessageTicker::Loaded() const {
    ::Font* f = Font();
    return PictureLoaded(picture) && f && f->font;
}

// This lets go of the window and record pointers without freeing anything, so what they point to
// must be freed first, as Release does.
void MessageTicker::Reset() {
    shown = 0;
    window = nullptr;
    slidingIn = slidingOut = 0;
    restX = restY = slideX = slideY = 0;
    if (picture) picture->x = picture->y = 0;
    currentMessage = displayedMessage = nullptr;
    idle = true;
    caption.ClearLines();
}

void MessageTicker::Create() {
    // A second start begins afresh.
    if (window) Release();
    alignment = 0;
    if (picture) {
        slideX = 0;
        slideY = picture->height;
        // A picture 40 high at y 0 gets the rest place -40, and restY + slideY = 0 is where it
        // stands in view. A second Create starts from 0 again because Release ends in Reset;
        // otherwise the height would be taken off twice.
        picture->y -= picture->height;
        restX = picture->x;
        restY = picture->y;
    }
    delete window;
    const float w = static_cast<float>(game ? game->screenWidth : 800);
    const float h = static_cast<float>(game ? game->screenHeight : 600);
    window = new MenuPanel(game, kMessageWindow, w * 0.5f, h * 0.5f, {0});
    window->closeColour = 1;
    // The size is known only after the picture is read, so the window is made at the screen's
    // middle and then moved back by half its size.
    window->x -= window->width * 0.5f;
    window->y -= window->height * 0.5f;
    window->Hide();
    if (!timer) timer = new Timer(&timers, kDisplaySeconds, OnTimer, this, 1);
    else timer->Setup(this, kDisplaySeconds, OnTimer);
}

void MessageTicker::FreeAll() {
    // A waiting message is in the kept list as well, and the two pointers may name it too. The set
    // leaves one entry per record, so none is deleted twice.
    std::set<MessageRecord*> all(messages.begin(), messages.end());
    all.insert(waiting.begin(), waiting.end());
    all.insert(currentMessage);
    all.insert(displayedMessage);
    all.erase(nullptr);
    messages.clear();
    waiting.clear();
    currentMessage = displayedMessage = nullptr;
    caption.ClearLines();
    for (MessageRecord* record : all) delete record;
}

void MessageTicker::Release() {
    FreeAll();
    if (timer) {
        if (timer->keep) {
            timer->Clear();
        } else {
            timers.Remove(timer);
            delete timer;
            timer = nullptr;
        }
    }
    delete window;
    window = nullptr;
    Reset();
}

void MessageTicker::Clear() {
    FreeAll();
    shown = slidingIn = slidingOut = 0;
    idle = true;
    if (timer) timer->Setup(this, 0, nullptr);
    if (picture) {
        picture->x = restX;
        picture->y = restY;
    }
}

void MessageTicker::Drop(MessageRecord* record) {
    // The caller must first take the record out of the list or pointer it is giving up, or it is
    // found here and stays. The displayed record is spared because the caption still uses its
    // lines.
    if (!record || record == currentMessage || record == displayedMessage) return;
    if (std::find(messages.begin(), messages.end(), record) != messages.end()) return;
    if (std::find(waiting.begin(), waiting.end(), record) != waiting.end()) return;
    delete record;
}

void MessageTicker::Start(MessageRecord* record) {
    displayedMessage = record;
    ShowText(&record->lines);
    if (timer) {
        // OnTimer leaves the timer stopped, so the flag is lowered here to let it run for this
        // message too.
        timer->Setup(this, 0, nullptr);
        timer->stopped = 0;
        timer->elapsed = 0;
    }
    idle = false;
    shown = 1;
    slidingIn = 1;
}

void MessageTicker::AddMessage(const char16_t* text, SoundSample* sample) {
    if (!text) return;
    auto* record = new MessageRecord;
    record->sound = sample;
    record->lines.Wrap(text, Font(), picture ? picture->width : 0.0f);
    messages.push_back(record);
    // Start lowers idle, so whatever is posted while this message is on display joins the queue.
    if (idle) Start(record);
    else waiting.push_back(record);
}

void MessageTicker::Update() {
    if (!shown || !picture) return;
    const float dt = game ? game->frameTime : 0.0f;
    // The step is a share of the whole slide: a frame of 0.05 s gives 0.15, which moves a slide of
    // 40 pixels by 6.
    const float step = kSlidesPerSecond * dt;
    if (slidingIn) {
        const float tx = restX + slideX, ty = restY + slideY;
        // Arrival is tested before moving, so the sound plays once, in the Update after the
        // picture has reached its place.
        if (picture->x >= tx && picture->y >= ty) {
            slidingIn = 0;
            SoundSample* sound = displayedMessage ? displayedMessage->sound : nullptr;
            const bool sfx = !game || !game->settings || game->settings->sfx;
            if (sound && sfx && game && game->playSample) game->playSample(sound, 0);
        } else {
            picture->x = Approach(picture->x, tx, slideX * step);
            picture->y = Approach(picture->y, ty, slideY * step);
        }
    } else if (slidingOut) {
        if (picture->x <= restX && picture->y <= restY) {
            slidingOut = 0;
            shown = 0;
            // The old current message is remembered here and dropped only after the pointer has
            // moved on, or Drop would spare it. If the kept list still has it, it lives on for the
            // message window.
            MessageRecord* previous = currentMessage;
            currentMessage = displayedMessage;
            if (!waiting.empty()) {
                MessageRecord* next = waiting.front();
                waiting.pop_front();
                Start(next);
            } else {
                displayedMessage = nullptr;
                caption.ClearLines();
                idle = true;
            }
            if (previous != currentMessage) Drop(previous);
        } else {
            picture->x = Approach(picture->x, restX, slideX * step);
            picture->y = Approach(picture->y, restY, slideY * step);
        }
    }
    AnimatedCaption::Draw(kDisplaySeconds);
}

void MessageTicker::OnTimer(Timer* t, void* data) {
    t->elapsed = 0;
    t->lastTime = 0;
    t->stopped = 1;
    if (auto* ticker = static_cast<MessageTicker*>(data)) ticker->slidingOut = 1;
}

void MessageTicker::OnWindowClose(Button* button) {
    if (button && button->parent) static_cast<MenuPanel*>(button->parent)->Hide();
}

void MessageTicker::Frame() {
    ++frames;
    if (timer) timer->PollChain();
    // The oldest go first; the current, the displayed and what waits stay.
    while (messages.size() > kKeptMessages) {
        // The record leaves the list before Drop looks for it. One that is still waiting or on
        // display outlives the trimming and is freed later, when another message replaces it as
        // the current one.
        MessageRecord* oldest = messages.front();
        messages.pop_front();
        Drop(oldest);
    }
    if (!picture || !(shown || slidingOut)) return;
    // A bar 300 wide gives 280, and a shown cost label 100 wide makes that 365. The date label
    // counts only while no cost label is shown.
    float target = (navBar ? navBar->width : 0.0f) - 20.0f;
    if (costLabel && costLabel->shown) target += costLabel->width - 15.0f;
    else if (dateLabel && dateLabel->shown) target += dateLabel->width - 15.0f;
    if (restX != target) {
        // The picture and its rest place shift by the same amount, so a slide under way keeps its
        // progress.
        picture->x += target - restX;
        restX = target;
    }
}

bool MessageTicker::WindowVisible() const { return window && window->visible != 0; }

void MessageTicker::OpenWindow() {
    if (window) window->Show();
}

void MessageTicker::UpdateWindow() {
    if (window) window->Update();
}

void MessageTicker::DrawWindow() {
    if (!window) return;
    window->Draw(1);
    ::Font* font = Font();
    if (!window->visible || !currentMessage || !font) return;
    // A line a glyph cell's height below the one before, so that no two
    // overlap; half a line more between messages.
    const auto line = static_cast<int32_t>(std::ceil(font->LineHeight()));
    const int32_t gap = line / 2;
    // From the current message back to the oldest kept.
    std::vector<const MessageRecord*> order{currentMessage};
    // The current message may already have been trimmed from the list, and is then shown alone.
    // Newer messages are left out, since a message becomes current only when it has slid out.
    auto it = std::find(messages.begin(), messages.end(), currentMessage);
    if (it != messages.end())
        for (auto back = std::make_reverse_iterator(it); back != messages.rend(); ++back)
            order.push_back(*back);
    UiScaleGuard guard(true);
    // The offset grows by line heights, so kWindowLines acts as a height and not a count: at a
    // line height of 25, one long message is cut after offsets 0 to 250, which is eleven lines.
    int32_t offset = 0;
    for (const MessageRecord* record : order) {
        if (offset >= kWindowLines) break;
        const int32_t n = record->lines.LineCount();
        for (int32_t i = 0; i < n && offset < kWindowLines; ++i) {
            font->DrawText(record->lines.LineAt(i), window->x + 20,
                           window->y + window->height - 23 - static_cast<float>(offset), 0, 0,
                           window->x + 20, 0, nullptr);
            offset += line;
        }
        offset += gap;
    }
}
