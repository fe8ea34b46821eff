/*
 * Checks how single values are read out of ini text as narrow strings, integers and UTF-16
 * strings. The fixture writes small files into a temporary folder, and its helpers read each value
 * once from the file and once from the same bytes in memory, expecting equal results. They also
 * place a guard character just past the allowed length to catch overruns. The tests then compare
 * tables of section, key and expected value, where DEF or another given default marks a value that
 * was not found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "app/framework/ini.h"
#include "tests/support/temp_dir.h"

namespace {

class IniReading : public ::testing::Test {
protected:
    // maxLen counts the terminator and must stay below 128, because the guard at out[maxLen] has
    // to lie inside the buffer.
    std::string Narrow(const std::string& file, const char* section, const char* key,
                       int maxLen = 64) {
        char out[128];
        std::memset(out, '#', sizeof out);
        ReadIniString(section, key, "DEF", out, maxLen, dir.File(file).c_str());
        EXPECT_EQ(out[maxLen], '#');
        // The file's bytes in memory read the same.
        char fromMemory[128];
        ReadIniString(section, key, "DEF", fromMemory, maxLen, InMemory(file));
        EXPECT_STREQ(fromMemory, out);
        // The integer reader is compared between its two sources only; the Integers test checks
        // the values themselves.
        EXPECT_EQ(ReadIniInt(section, key, -7, maxLen, InMemory(file)),
                  ReadIniInt(section, key, -7, maxLen, dir.File(file).c_str()));
        return out;
    }
    // The file as bytes in memory; a missing file stays missing.
    IniText InMemory(const std::string& file) const {
        const std::string bytes = dir.Read(file);
        return bytes == "<none>" ? IniText() : IniText::FromBytes(bytes.data(), bytes.size());
    }
    // Same scheme as Narrow, with the size given in char16_t units and a wide default.
    std::u16string Wide(const std::string& file, const char* section, const char* key,
                        int maxLen = 64) {
        char16_t out[128];
        std::fill(std::begin(out), std::end(out), u'#');
        ReadIniWideString(section, key, u"DEF", out, maxLen, dir.File(file).c_str());
        EXPECT_EQ(out[maxLen], u'#');
        char16_t fromMemory[128];
        ReadIniWideString(section, key, u"DEF", fromMemory, maxLen, InMemory(file));
        EXPECT_EQ(std::u16string(fromMemory), std::u16string(out));
        return out;
    }
    TempDir dir;
};

TEST_F(IniReading, SectionsKeysAndValues) {
    // The last section header ends in a blank, which makes it a different section from the first
    // [A]; its k=3 must not be found through "[A]".
    dir.Write("a.ini", "[A]\nk=1\nlong=a=b\nbare\n[B]\nk=2\n[S]\n10=ten\n1=one\n[A] \nk=3\n");
    dir.Write("crlf.ini", "[A]\r\nk=1\r\n[B]\r\nk=2\r\n");
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"a.ini", "[A]", "k", "1"},
        {"a.ini", "[B]", "k", "2"},
        {"a.ini", "[A]", "x", "DEF"},    // the scan stops at [B]
        {"a.ini", "[A]", "long", "a=b"}, // after the first '='
        {"a.ini", "[A]", "bare", ""},    // no '=': an empty value
        {"a.ini", "[S]", "1", "ten"},    // prefix match, first line wins
        {"a.ini", "[S]", "10", "ten"},
        {"a.ini", "[a]", "k", "DEF"}, // sections are case-sensitive
        {"a.ini", "[C]", "k", "DEF"},
        {"a.ini", "[A] ", "k", "3"}, // whole-line match, blank included
        {"crlf.ini", "[B]", "k", "2"},
        {"crlf.ini", "[A]", "k", "1"},
        {"missing.ini", "[A]", "k", "DEF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Narrow(c.file, c.section, c.key), c.value)
            << c.file << " " << c.section << " " << c.key;
    }
}

TEST_F(IniReading, LongLinesAndSmallBuffers) {
    dir.Write("long.ini", "[A]\nk=" + std::string(100, 'x') + "\n[B]\nk=2\n");
    // The line has 102 characters. With size 8 only "k=xxxxx" is kept, and 5 of those 7 characters
    // are value.
    EXPECT_EQ(Narrow("long.ini", "[A]", "k", 8), "xxxxx"); // line cut to 7 characters
    EXPECT_EQ(Narrow("long.ini", "[B]", "k", 8), "2");     // the rest of the line is skipped
    EXPECT_EQ(Narrow("long.ini", "[C]", "k", 3), "DE");    // the default is cut too
    // Size 1 has room for the terminator alone, so the result is empty.
    EXPECT_EQ(Narrow("long.ini", "[A]", "k", 1), "");
}

TEST_F(IniReading, Integers) {
    dir.Write("n.ini", "[N]\na=12abc\nb=abc\nc=-5\nd=99999999999\ne\n");
    struct Case {
        const char* key;
        int value;
    };
    // Parsing stops at the first character that is not part of the number, so 12abc gives 12 and
    // abc gives 0. Too large a value stops at the int maximum. A key without '=' has an empty
    // value and gives 0; only the absent key z gives the default.
    const Case cases[] = {{"a", 12}, {"b", 0}, {"c", -5}, {"d", 2147483647}, {"e", 0}, {"z", 77}};
    for (const Case& c : cases) {
        EXPECT_EQ(ReadIniInt("[N]", c.key, 77, 64, dir.File("n.ini").c_str()), c.value) << c.key;
    }
    EXPECT_EQ(ReadIniInt("[N]", "a", 77, 64, dir.File("none.ini").c_str()), 77);
}

TEST_F(IniReading, WideValuesAreConvertedAndTrimmed) {
    dir.Write("w.ini", "[Static]\r\n"
                       "k=Caf\xC3\xA9,,\r\n"
                       "e=\xE2\x82\xAC 5 , \r\n"
                       "f=\xF0\x9F\x98\x80\r\n"
                       "bad=a\xFF"
                       "b\r\n"
                       "blank=,, ,\r\n"
                       "\xC3\xA9=x\r\n"
                       "[Dynamic]\r\n"
                       "1=d\r\n");
    dir.Write("commas.ini", "[S]\n, ,,\n");
    struct Case {
        const char* file;
        const char* section;
        const char* key;
        std::u16string value;
    };
    const Case cases[] = {
        {"w.ini", "[Static]", "k", u"Caf\u00e9"},
        {"w.ini", "[Static]", "e", u"\u20ac 5"},
        {"w.ini", "[Static]", "f", u"\U0001F600"},
        {"w.ini", "[Static]", "bad", u"a\uFFFDb"},
        {"w.ini", "[Static]", "blank", u""},
        {"w.ini", "[Static]", "\xC3\xA9", u"x"}, // keys compare as raw bytes
        {"w.ini", "[Dynamic]", "1", u"d"},
        {"w.ini", "[Dynamic]", "2", u"DEF"},
        {"commas.ini", "[S]", "", u""}, // the line trims to nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wide(c.file, c.section, c.key), c.value) << c.section << " " << c.key;
    }
    dir.Write("short.ini", "[S]\nk=Caf\xC3\xA9\n");
    // The cut happens in bytes before conversion: size 5 keeps "k=Ca", leaving "Ca".
    EXPECT_EQ(Wide("short.ini", "[S]", "k", 5), u"Ca"); // the line is cut to 4 bytes
}

} // namespace
