// The message ticker: a picture that slides in at the bottom edge beside the
// navigation bar with a game message (its wrapped lines paging by), plays the
// message's sound once it is in, stays four seconds from the start of the
// slide-in, slides out, and the next waiting message follows. The last 19
// messages can be read in the message window, newest first.
#pragma once

#include <cstdint>
#include <deque>
#include <list>

#include "app/framework/objlist.h"
#include "game/ui/services.h"
#include "game/ui/wrapped_text.h"

class Button;
class LabelledPicture;
class MenuPanel;
class Timer;

struct MessageRecord {
    WrappedText lines;
    SoundSample* sound = nullptr; // not owned
};

class MessageTicker : public AnimatedCaption, public MessageTickerService {
public:
    static constexpr float kDisplaySeconds = 4.0f;
    static constexpr float kSlidesPerSecond = 3.0f;
    static constexpr size_t kKeptMessages = 19;
    static constexpr int32_t kWindowLines = 275;

    MessageTicker(VornGame* game, const char* picture, const char* fontFile);
    ~MessageTicker() override;

    // Posts a message; a null text is ignored.
    void AddMessage(const char16_t* text, SoundSample* sample) override;
    // Every message freed; the ticker idle and out of sight.
    void Clear() override;
    // Render pass: slides and draws the ticker.
    void Update();
    // Places the picture at rest, makes the message window and the timer.
    void Create();
    // Frees every message, the timer and the window; then Reset.
    void Release();
    // Update pass, every frame: the timer, the trimming of the list and the
    // place beside the labels.
    void Frame();
    void Reset();
    void DrawWindow();
    static void OnWindowClose(Button* button);
    static void OnTimer(Timer* timer, void* ticker);

    bool WindowVisible() const;
    void OpenWindow();
    void UpdateWindow();
    bool Loaded() const;
    // Whether the ticker has nothing on display or waiting.
    bool Idle() const { return idle; }

    VornGame* game = nullptr;
    // Every posted message still kept, oldest first (at most 19 after a frame).
    std::list<MessageRecord*> messages;
    // The messages posted but not yet shown, in posting order.
    std::deque<MessageRecord*> waiting;
    MessageRecord* currentMessage = nullptr;
    MessageRecord* displayedMessage = nullptr;
    int32_t slidingIn = 0;
    int32_t slidingOut = 0;
    float restX = 0, restY = 0;
    float slideX = 0, slideY = 0;
    Timer* timer = nullptr;
    ObjectList timers;
    MenuPanel* window = nullptr;
    // What the ticker moves beside; set by the main panel, not owned.
    Picture* navBar = nullptr;
    LabelledPicture* costLabel = nullptr;
    LabelledPicture* dateLabel = nullptr;
    // Frames stepped since the ticker was made.
    uint32_t frames = 0;

private:
    // Shows a record: the caption links to it, the timer restarts, it slides in.
    void Start(MessageRecord* record);
    // Frees the record unless a list or a pointer still holds it.
    void Drop(MessageRecord* record);
    void FreeAll();
    bool idle = true;
};
