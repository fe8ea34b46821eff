/*
 * Covers polled timers, an inclusive rectangle test, the localized text table and the seeded
 * random generator. The timer cases move a fake millisecond clock by hand and poll the chain, so
 * time passes only between polls. The text cases write small language files to a temporary
 * directory, load static entries from them and register dynamic texts, whose ids start right after
 * the last static id. The random cases compare the generator with its recurrence worked out in the
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/framework/rect.h"
#include "app/framework/texttable.h"
#include "app/framework/timer.h"
#include "tests/support/temp_dir.h"

namespace {

// Kept outside the fixture so that a plain function pointer can read it. SetUp starts it at 5000,
// which keeps a recorded time distinct from the 0 that a reset lastTime holds.
uint32_t g_now = 0;
uint32_t FakeClock() { return g_now; }

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 5000;
        SetTimerClock(FakeClock);
    }
    // The chain's remaining timers are deleted here. Each is unlinked first, so the list does not
    // point at freed memory, and the head is read again on every turn because Remove changes it.
    void TearDown() override {
        SetTimerClock(nullptr);
        while (chain.head) {
            ListedObject* t = chain.head;
            chain.Remove(t);
            delete t;
        }
    }
    static void Count(Timer*, void* data) { ++*static_cast<int*>(data); }
    ObjectList chain;
    int fired = 0;
};

TEST_F(Timers, FiresAtTheIntervalCountedFromTheFirstPoll) {
    // Seconds become milliseconds, 1.5 to 1500. A new timer is stopped, so each test clears the
    // flag before polling.
    auto* t = new Timer(&chain, 1.5f, Count, &fired, 1);
    EXPECT_EQ(t->interval, 1500u);
    EXPECT_EQ(t->stopped, 1);
    t->stopped = 0;
    t->PollChain(); // records the time only
    EXPECT_EQ(t->lastTime, 5000u);
    // Time 6499 is one short of 5000 + 1500; the next millisecond reaches the interval exactly and
    // fires.
    g_now += 1499;
    t->PollChain();
    EXPECT_EQ(fired, 0);
    g_now += 1;
    static_cast<Timer*>(chain.head)->PollChain();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(t->stopped, 1);
    EXPECT_EQ(t->fired, 1);
    EXPECT_EQ(t->elapsed, 0u);
    EXPECT_EQ(t->lastTime, 0u);
    // Kept: waits stopped in the chain.
    g_now += 10000;
    static_cast<Timer*>(chain.head)->PollChain();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(chain.count, 1);
}

TEST_F(Timers, CountsAcrossAClockWrap) {
    g_now = 0xFFFFFF00u;
    auto* t = new Timer(&chain, 1.0f, Count, &fired, 1);
    t->stopped = 0;
    t->PollChain();
    // The unsigned difference survives the wrap: 0x100 up to zero plus 0x2E8 after it is 256 + 744
    // = 1000.
    g_now = 0x2E8; // 1000 ms later, past the wrap
    t->PollChain();
    EXPECT_EQ(fired, 1);
}

TEST_F(Timers, ExpiredTimerWithoutKeepIsUnlinkedAndEndsThePoll) {
    // New timers go in at the head, so creating them in reverse gives the chain first, once, last.
    auto* last = new Timer(&chain, 0.1f, Count, &fired, 1);
    auto* once = new Timer(&chain, 0.1f, Count, &fired, 0);
    auto* first = new Timer(&chain, 0.1f, Count, &fired, 1);
    ASSERT_EQ(chain.head, first);
    for (Timer* t : {first, once, last}) t->stopped = 0;
    // This poll records the time, and the next one fires all three. Firing does not end the walk;
    // `once` stays linked until the poll after that.
    first->PollChain();
    g_now += 100;
    first->PollChain();
    EXPECT_EQ(fired, 3);
    // `once` now expires and the poll stops there.
    last->stopped = 0;
    g_now += 100;
    first->PollChain();
    EXPECT_EQ(chain.count, 2);
    EXPECT_EQ(first->next, last);
    EXPECT_EQ(last->prev, first);
    EXPECT_EQ(last->lastTime, 0u) << "timers after an expired one are not polled";
    // With `once` gone the walk reaches `last`, which records its time afresh.
    first->PollChain();
    EXPECT_EQ(last->lastTime, g_now);
}

TEST_F(Timers, SetupKeepsWhatIsNotGiven) {
    auto* t = new Timer(&chain, 2.0f, Count, &fired, 0);
    int other = 0;
    // Null and 0 mean "not given", so they can't be used to clear a callback or to set a zero
    // interval.
    EXPECT_EQ(t->Setup(nullptr, 0.0f, nullptr), nullptr);
    EXPECT_EQ(t->interval, 2000u);
    EXPECT_EQ(t->callback, &Count);
    EXPECT_EQ(t->userData, &fired);
    t->Setup(&other, 0.25f, nullptr);
    EXPECT_EQ(t->interval, 250u);
    EXPECT_EQ(t->userData, &other);
    EXPECT_EQ(t->expiryCallback, &DeleteExpiredTimer);
}

TEST(PointInRectTest, EdgesAreInside) {
    // Left, top, right, bottom: x runs from 10 to 30 and y from 20 to 40.
    const float r[4] = {10, 20, 30, 40};
    struct Case {
        float x, y;
        bool in;
    };
    for (Case c : {Case{10, 20, true}, Case{30, 40, true}, Case{30, 30, true}, Case{20, 40, true},
                   Case{30.01f, 30, false}, Case{20, 40.01f, false}, Case{9.99f, 30, false},
                   Case{20, 19.99f, false}}) {
        EXPECT_EQ(PointInRect(r, c.x, c.y), c.in) << c.x << "," << c.y;
    }
}

// Static texts: the edge cases of the table as one list.
TEST(TextTable, StaticLoading) {
    TempDir dir;
    struct Case {
        const char* file;
        int language;
        std::vector<std::u16string> texts; // ids 0.. expected; the table holds no more
    };
    // Loading ends at the first missing id, so the gap at 5 leaves five texts. The language picks
    // a column, and a line with too few gives its last one. Trailing blanks and commas go first: "
    // p , q ,,  " becomes "  p , q", and language 2 falls back to " q" with its leading space.
    const std::vector<Case> cases = {
        {"[Static]\n0=a\n1=b\n2=c\n3=d\n4=e\n6=g\n7=h\n", 0, {u"a", u"b", u"c", u"d", u"e"}},
        {"[Static]\n0=a,A\n1=0\n2=c\n", 0, {u"a", u"0", u"c"}}, // "0" is a text
        {"[Static]\n0=en,fr,de\n1=x,y\n2=\n3=  p , q ,,  \n", 2, {u"de", u"y", u"", u" q"}},
        {"[Static]\n0=a\n1=b\n10=j\n", 0, {u"a", u"b"}}, // 2 missing, never 20/10
        {"[Other]\n0=a\n", 0, {}},
        {"[Static]\n0=\xC3\xA9t\xC3\xA9\n[Dynamic]\n1=z\n", 0, {u"\u00e9t\u00e9"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string path = dir.Write("lang" + std::to_string(i) + ".csv", cases[i].file);
        LocalizedTextTable table;
        table.LoadStatic(path.c_str(), cases[i].language);
        EXPECT_EQ(table.Size(), cases[i].texts.size()) << "case " << i;
        for (size_t id = 0; id < cases[i].texts.size(); ++id) {
            EXPECT_EQ(std::u16string(table.Get(id)), cases[i].texts[id]) << i << "/" << id;
        }
        // An unknown id yields an empty string, not null, so callers can use the result directly.
        EXPECT_EQ(std::u16string(table.Get(9999)), u"");
    }
    LocalizedTextTable none;
    none.LoadStatic(dir.File("missing.csv").c_str(), 0);
    EXPECT_EQ(none.Size(), 0u);
}

class DynamicTexts : public ::testing::Test {
protected:
    // The game keeps raw pointers to the path's characters and to the table. Both are therefore
    // fixture members declared before `game`, and they outlive it.
    void Use(const std::string& file, int language) {
        path = dir.Write("lang.csv", file);
        game.textFile = path.c_str();
        game.texts = &table;
        game.language = language;
    }
    // Despite its name, dynamicTextCount holds the id given by the latest registration: the first
    // text returns 10000, not 1.
    int32_t Register(const char* text) {
        RegisterDynamicText(&game, text);
        return game.dynamicTextCount;
    }
    std::u16string Text(int32_t id) { return table.Get(static_cast<uint32_t>(id)); }
    TempDir dir;
    std::string path;
    LocalizedTextTable table;
    GameBase game;
};

// The first column is the English text that a registration is matched against. Entry 10002 repeats
// "A" without translations, which tells it apart from 10000 in other languages.
const char kDynamic[] = "[Static]\n0=s\n[Dynamic]\n10000=A,Ah,Aa\n10001=B,Be\n10002=A\n";

// Repeating the current text returns its id, and trailing blanks and commas don't count as a
// difference. Once "B" has come between, "A" moves on to a new id.
TEST_F(DynamicTexts, SameTextSharesAnIdAndABAGetsThree) {
    Use(kDynamic, 0);
    EXPECT_EQ(Register("A"), 10000);
    EXPECT_EQ(Register("A ,, "), 10000);
    EXPECT_EQ(Register("B"), 10001);
    EXPECT_EQ(Register("A"), 10002);
    EXPECT_EQ(Text(10000), u"A");
    EXPECT_EQ(Text(10001), u"B");
    EXPECT_EQ(game.lastStaticTextId, 9999);
}

TEST_F(DynamicTexts, MissingEntriesStillGetFreshIds) {
    Use("[Static]\n0=s\n", 0);
    EXPECT_EQ(Register("Bob's Books"), 10000);
    EXPECT_EQ(Register("Bob's Books"), 10000);
    EXPECT_EQ(Register("Pizza"), 10001);
    EXPECT_EQ(Register("Cafe"), 10002);
    EXPECT_EQ(Text(10001), u"Pizza");
    EXPECT_EQ(Text(10002), u"Cafe");
}

TEST_F(DynamicTexts, OtherLanguageTakesItsColumnOrFallsBack) {
    Use(kDynamic, 2);
    EXPECT_EQ(Register("A"), 10000);
    EXPECT_EQ(Text(10000), u"Aa");
    EXPECT_EQ(Register("B"), 10001);
    EXPECT_EQ(Text(10001), u"Be"); // fewer columns: the last
    EXPECT_EQ(Register("A"), 10002);
    EXPECT_EQ(Text(10002), u"A");
    EXPECT_EQ(Register("Untranslated"), 10003);
    EXPECT_EQ(Text(10003), u"Untranslated"); // no entry: English
    EXPECT_EQ(Register("Untranslated"), 10003);
}

TEST_F(DynamicTexts, ClearingKeepsStaticTextsAndRestartsIds) {
    Use(kDynamic, 0);
    // Use only hands over the path, so the static entry 0 has to be loaded explicitly.
    table.LoadStatic(path.c_str(), 0);
    Register("A");
    Register("B");
    table.Insert(9999, u"last static");
    table.ClearDynamic(game);
    EXPECT_EQ(game.dynamicTextCount, 0);
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(Text(0), u"s");
    EXPECT_EQ(Text(9999), u"last static");
    // Numbering restarts at 10000 even though the file lists "B" under 10001.
    EXPECT_EQ(Register("B"), 10000);
    EXPECT_EQ(Text(10000), u"B");
}

} // namespace

#include "app/framework/random.h"

namespace {

TEST(GameRandomTest, FirstValuesOfASeed) {
    // Seed 1: states 2745024, 1210316419, ... (x * 214013 + 2531011 mod 2^32).
    GameRandomSeed(1);
    const int32_t expected[] = {41, 18467, 6334, 26500, 19169};
    for (int32_t v : expected) EXPECT_EQ(GameRandom(), v);
    GameRandomSeed(12345);
    uint64_t x = 12345;
    // The result is bits 16 to 30 of the state: for seed 1, 2745024 / 65536 gives 41. In 64 bits
    // the product can't overflow before the remainder is taken.
    for (int i = 0; i < 100; ++i) {
        x = (x * 214013 + 2531011) % 4294967296ull;
        ASSERT_EQ(GameRandom(), static_cast<int32_t>((x / 65536) % 32768));
    }
}

} // namespace
