// Event scripts: what a script line turns into, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace {

// Loads short scripts from memory and compares the events polled back, or the refusal, with what
// each line should give. A false poll ends a Take, so successive Take calls walk a script one
// frame at a time. The loaded script lives outside the fixture, so TearDown clears it before the
// next test.
class EventScript : public ::testing::Test {
protected:
    void TearDown() override { PlatformEventScriptClear(); }
    static bool Load(const std::string& text) {
        return PlatformEventScriptLoad(text.data(), text.size());
    }
    // Events up to the next frame break.
    static std::vector<PlatformEvent> Take() {
        std::vector<PlatformEvent> out;
        PlatformEvent e;
        while (PlatformWindowPollEvent(&e)) out.push_back(e);
        return out;
    }
};

TEST_F(EventScript, LinesBecomeEventsWithFrameBreaksAndClockWaits) {
    ASSERT_TRUE(Load("key down 0x2A\nkey down 0x1C repeat\r\ndown 1 -5 7\nframe 2\n"
                     "  # comment\n\nwait 250\ndrop a b.kxs\nwheel -3\nresize 640 480\n"));
    std::vector<PlatformEvent> first = Take();
    // Three script lines give four events, because the 0x1C key adds a character of its own.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].type, PlatformEventType::KeyDown);
    EXPECT_EQ(first[0].scanCode, 0x2A);
    EXPECT_TRUE(first[0].shift);
    EXPECT_EQ(first[1].scanCode, 0x1C);
    EXPECT_TRUE(first[1].repeat);
    // Enter also types a carriage return.
    EXPECT_EQ(first[2].type, PlatformEventType::Character);
    EXPECT_EQ(first[2].character, u'\r');
    EXPECT_EQ(first[3].type, PlatformEventType::MouseDown);
    EXPECT_EQ(first[3].button, 1);
    EXPECT_EQ(first[3].x, -5);
    EXPECT_EQ(first[3].y, 7);
    // No line has released 0x2A yet, so the mouse event still carries shift.
    EXPECT_TRUE(first[3].shift);
    EXPECT_TRUE(Take().empty()); // the second pass of "frame 2"
    // The clock is read before polling because the wait is served inside it: 250 ms is 250000
    // microseconds, checked only as a lower bound.
    const uint64_t before = PlatformClockMicroseconds();
    std::vector<PlatformEvent> rest = Take();
    EXPECT_GE(PlatformClockMicroseconds() - before, 250000u);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].type, PlatformEventType::DropFile);
    ASSERT_NE(rest[0].text, nullptr);
    // A drop line's path runs to the line's end, spaces included.
    EXPECT_STREQ(rest[0].text, "a b.kxs");
    EXPECT_EQ(rest[1].type, PlatformEventType::MouseWheel);
    EXPECT_EQ(rest[1].y, -3);
    EXPECT_EQ(rest[2].type, PlatformEventType::Resized);
    EXPECT_EQ(rest[2].x, 640);
    PlatformEvent e;
    EXPECT_FALSE(PlatformWindowPollEvent(&e));
}

TEST_F(EventScript, TextIsDecodedToUtf16AndMalformedBytesAreSkipped) {
    // 0xFF can start no sequence and the final E2 82 lacks its third byte, so both vanish. F0 9F
    // 98 80 is U+1F600, beyond 16 bits, and becomes the pair D83D DE00.
    ASSERT_TRUE(Load("text a\xC3\xA9\xFF\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\n"));
    std::vector<char16_t> got;
    for (const PlatformEvent& e : Take()) {
        EXPECT_EQ(e.type, PlatformEventType::Character);
        got.push_back(e.character);
    }
    EXPECT_EQ(got, (std::vector<char16_t>{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
}

TEST_F(EventScript, MalformedLinesAreRefusedWithTheirLine) {
    const char* cases[] = {
        "jump",           "key down",
        "key down 0x100", "key up 0x1E repeat",
        "move 1",         "move 1 x",
        "down 4 1 1",     "wheel 0",
        "drop",           "focus away",
        "frame 0",        "wait -1",
        "resize 0 10",    "move 99999999999999999999 1",
        "key down 0x",
    };
    for (const char* c : cases) {
        const std::string text = std::string("move 1 1\n") + c + "\n";
        EXPECT_FALSE(Load(text)) << c;
        EXPECT_EQ(std::strncmp(PlatformEventScriptError(), "line 2:", 7), 0)
            << c << ": " << PlatformEventScriptError();
        EXPECT_FALSE(PlatformEventScriptActive()) << c;
    }
    EXPECT_FALSE(PlatformEventScriptLoadFile("/nonexistent/script.txt"));
}

} // namespace
