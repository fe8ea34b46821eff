/*
 * Checks how table text is split into records and how fields turn into numbers. Records hands
 * in-memory text to ParseTable and gathers the lines its callback receives, so the line rules need
 * no file on disk. The number checks draw one field after another from a single Tokenizer, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "game/mall/tables.h"
#include "tests/app/framework/engine_memory.h"

namespace {

std::vector<std::string> Records(const std::string& text, TableReadResult* result = nullptr) {
    std::vector<std::string> lines;
    TableReadResult r =
        ParseTable(text.data(), text.size(), [&](const char* line) { lines.emplace_back(line); });
    if (result) *result = r;
    return lines;
}

} // namespace

TEST(TableReader, LineRules) {
    // One character over the limit and exactly at it: the first must be skipped whole, the second
    // kept whole.
    const std::string longLine(kMaxTableLine + 1, 'x');
    const std::string fullLine(kMaxTableLine, 'y');
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> records;
    };
    // The NUL case passes its length because a plain C string would stop at the first NUL. The 10
    // takes in the literal's own terminator, which forms a last line without a record.
    const Case cases[] = {
        {"header only", "model,flags\n", {}},
        {"header without line end", "model,flags", {}},
        {"header beginning with a blank", " model\na,1\nb,2\n", {}},
        {"blank lines and leading blanks", "h\n\n  a,1\n\t\n\tb,2\n", {"a,1", "b,2"}},
        {"trailing white space", "h\na,1\n \n\t\n  ", {"a,1"}},
        {"CRLF", "h\r\na,1\r\nb,2\r\r\n", {"a,1", "b,2"}},
        {"over-long line skipped", "h\n" + longLine + "\na\n" + fullLine + "\n", {"a", fullLine}},
        {"last line without end", "h\na,1", {"a,1"}},
        {"a NUL ends the record; nothing before it, no record",
         std::string("h\n\0x\na\0b\n", 10),
         {"a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Records(c.text), c.records) << c.what;
    }
    TableReadResult r;
    Records("h\n" + longLine + "\n", &r);
    EXPECT_EQ(r.skippedLong, 1);
    EXPECT_EQ(r.records, 0);
}

TEST(TableReader, MissingFileReadsEmpty) {
    int calls = 0;
    TableReadResult r = ReadTable("/nonexistent/blocks.csv", [&](const char*) { ++calls; });
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(calls, 0);
}

using TableFields = EngineMemoryTest;

TEST_F(TableFields, Numbers) {
    EXPECT_EQ(ParseTableNumber("-12x"), -12);
    EXPECT_EQ(ParseTableNumber(""), 0);
    EXPECT_EQ(ParseTableNumber("  +7"), 7);
    EXPECT_EQ(ParseTableNumber("word"), 0);
    // Values too wide for the field keep their low bits: 70000 becomes 4464 and 300 becomes 44.
    // The empty third field still counts as a field and reads as 0.
    Tokenizer fields("70000,300,,-1");
    EXPECT_EQ(NextTableU16(fields), 70000 & 0xFFFF);
    EXPECT_EQ(NextTableU8(fields), 300 & 0xFF);
    EXPECT_EQ(NextTableInt(fields), 0);
    EXPECT_EQ(NextTableInt(fields), -1);
    EXPECT_EQ(NextTableInt(fields), 0); // past the end
}
