/*
 * Checks the string helpers that own, cut and convert narrow and UTF-16 text. The owned-string
 * cases pass the address of a pointer that starts null, let the helper allocate behind it, and
 * give the memory back with the matching free call, which also nulls the pointer. The helpers that
 * fill a caller's buffer are given its size, and guard characters just past that size show that a
 * cut result stays inside. The last case feeds well-formed and broken UTF-8 through the converter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/framework/strings.h"
#include "tests/app/framework/engine_memory.h"

namespace {

using OwnedStrings = EngineMemoryTest;

TEST_F(OwnedStrings, AssignFreeAndAppend) {
    char* s = nullptr;
    AssignOwnedString(&s, "model.dff");
    EXPECT_STREQ(s, "model.dff");
    AppendOwnedString(&s, ".anm", '.');
    EXPECT_STREQ(s, "model.anm");
    FreeOwnedString(&s);
    EXPECT_EQ(s, nullptr);
    FreeOwnedString(&s); // a null member stays null

    struct Case {
        const char* old;
        const char* text;
        // With 0 the text is simply appended. Otherwise the string is first cut at the last such
        // character: "a.b.c" becomes "a.b", and ".x" makes it "a.b.x".
        char mode;
        const char* result;
    };
    const Case cases[] = {
        {"abc", "def", 0, "abcdef"},         {"a.b.c", ".x", '.', "a.b.x"}, // the last occurrence
        {"model", ".anm", '.', "model.anm"}, // no mode character: the whole string
        {nullptr, "text", 0, "text"},        {"keep", nullptr, 0, "keep"},
    };
    for (const Case& c : cases) {
        char* member = nullptr;
        // A null old text leaves the member null, so the fourth row appends to a null member.
        AssignOwnedString(&member, c.old);
        AppendOwnedString(&member, c.text, c.mode);
        EXPECT_STREQ(member, c.result);
        FreeOwnedString(&member);
    }

    char* part = nullptr;
    AssignOwnedString(&part, "abcdef", 3);
    EXPECT_STREQ(part, "abc");
    FreeOwnedString(&part);
    AssignOwnedString(&part, "ab", 10); // never reads past the text
    EXPECT_STREQ(part, "ab");
    // Null text means no assignment, so the member keeps the very pointer it had.
    char* kept = part;
    AssignOwnedString(&part, nullptr);
    EXPECT_EQ(part, kept);
    FreeOwnedString(&part);
}

TEST_F(OwnedStrings, DigitRuns) {
    struct Case {
        const char* text;
        const char* run;
    };
    const Case runs[] = {{"shop12_3.png", "12"}, {"7", "7"}, {"none.png", ""}, {"", ""}};
    for (const Case& c : runs) {
        char* out = nullptr;
        // Takes the first run only, "12" and not "3". Text without digits still yields an
        // allocated empty string, so it has to be freed too.
        ExtractDigitRun(&out, c.text);
        ASSERT_NE(out, nullptr) << c.text;
        EXPECT_STREQ(out, c.run);
        FreeOwnedString(&out);
    }

    struct Replace {
        const char* text;
        signed char number;
        size_t outSize;
        const char* result;
    };
    // Each whole run becomes the number once: "12" and "3" both turn into "4". In the 127 row the
    // full text would be "127_127_127", and six bytes hold five characters and the terminator.
    const Replace replaces[] = {
        {"shop12_3.png", 4, 256, "shop4_4.png"},
        {"a12b", 15, 256, "a15b"},
        {"plain.png", 9, 256, "plain.png"},
        {"x1", -7, 256, "x-7"},
        {"1_1_1", 127, 6, "127_1"}, // cut to the buffer
        {"abc", 1, 1, ""},
    };
    for (const Replace& c : replaces) {
        // One byte more than the largest outSize, so that out[outSize] exists as a guard in every
        // row.
        char out[257];
        std::memset(out, '#', sizeof out);
        ReplaceDigitRuns(out, c.outSize, c.text, c.number);
        EXPECT_STREQ(out, c.result) << c.text;
        EXPECT_EQ(out[c.outSize], '#');
    }
}

TEST(WideStrings, DuplicateFormatAndCopy) {
    char16_t* w = nullptr;
    DuplicateWideString(&w, u"Caf\u00e9");
    EXPECT_EQ(std::u16string(w), u"Caf\u00e9");
    FreeWideString(&w);
    EXPECT_EQ(w, nullptr);

    char16_t out[16];
    EXPECT_EQ(FormatWideNumber(out, 16, 7, nullptr), 1);
    EXPECT_EQ(std::u16string(out), u"7");
    EXPECT_EQ(FormatWideNumber(out, 16, -42, u"Level "), 9);
    EXPECT_EQ(std::u16string(out), u"Level -42");
    out[5] = u'#';
    // Five units hold four characters and the terminator. The result is the length written, 4, not
    // the 7 of the uncut "Lv 1234".
    EXPECT_EQ(FormatWideNumber(out, 5, 1234, u"Lv "), 4);
    EXPECT_EQ(std::u16string(out), u"Lv 1");
    EXPECT_EQ(out[5], u'#');
}

// Money is "$" and the amount; a negative amount's minus stands before the
// "$"; any other prefix keeps the minus after it.
TEST(WideStrings, MoneyTakesItsMinusBeforeTheSign) {
    const struct {
        int64_t value;
        const char* prefix;
        const char* want;
    } cases[] = {{31751, "$", "$31751"},
                 {-31751, "$", "-$31751"},
                 {0, "$", "$0"},
                 {-5, "Level ", "Level -5"},
                 {-5, nullptr, "-5"},
                 {-5, "$$", "$$-5"},
                 {INT32_MIN, "$", "-$2147483648"},
                 {INT64_MIN, "$", "-$9223372036854775808"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormatNumber(c.value, c.prefix), c.want) << c.value;
        // FormatWideNumber is given an int, so the INT64_MIN row is left to the narrow function.
        // INT32_MIN still runs through both, though its negation does not fit an int.
        if (c.value < INT32_MIN) continue;
        char16_t out[32];
        std::u16string prefix;
        for (const char* p = c.prefix; p && *p; ++p) prefix += char16_t(*p);
        const int n = FormatWideNumber(out, 32, int(c.value), c.prefix ? prefix.c_str() : nullptr);
        EXPECT_EQ(std::u16string(out), std::u16string(c.want, c.want + std::strlen(c.want)));
        EXPECT_EQ(n, int(std::strlen(c.want)));
    }
    // Cut to the room there is, the minus first.
    char16_t small[3];
    // The whole text would be "-$75"; three units leave room for two characters.
    EXPECT_EQ(FormatWideNumber(small, 3, -75, u"$"), 2);
    EXPECT_EQ(std::u16string(small), u"-$");
}

TEST(WideStrings, Utf8ToUtf16) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    // A sequence that breaks off after a good start gives one U+FFFD for all its bytes, as E2 82
    // does; bytes that can't form a sequence give one each, as ED A0 80 gives three. Literals are
    // split where a following hex digit would join the escape.
    const Case cases[] = {
        {"ascii", "abc", u"abc"},
        {"two bytes", "Caf\xC3\xA9", u"Caf\u00e9"},
        {"three bytes",
         "\xE2\x82\xAC"
         "5",
         u"\u20ac5"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"stray continuation",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"truncated", "a\xE2\x82", u"a\uFFFD"},
        {"cut by ascii",
         "\xE2\x82"
         "x",
         u"\uFFFDx"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        char16_t out[16];
        // The count is in UTF-16 units without the terminator, so the four-byte case returns 2.
        size_t n = Utf8ToUtf16(c.utf8.data(), c.utf8.size(), out, 16);
        EXPECT_EQ(std::u16string(out, n), c.utf16) << c.name;
        EXPECT_EQ(out[n], u'\0') << c.name;
    }

    // A pair that does not fit is left out whole.
    char16_t small[3] = {u'#', u'#', u'#'};
    // One unit is free after "a" and the terminator, but half a surrogate pair would be malformed
    // text.
    EXPECT_EQ(Utf8ToUtf16("a\xF0\x9F\x98\x80", 5, small, 3), 1u);
    EXPECT_EQ(std::u16string(small), u"a");
}

} // namespace
