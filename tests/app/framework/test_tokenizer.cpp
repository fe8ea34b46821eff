#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "tests/app/framework/engine_memory.h"

namespace {

using Tokenizers = EngineMemoryTest;

// Every field until AtEnd, read into a buffer of outSize bytes.
std::vector<std::string> Split(const char* line, char delimiter, size_t outSize = 64) {
    Tokenizer t(line);
    std::vector<std::string> fields;
    std::vector<char> out(outSize + 1, '#');
    while (!t.AtEnd()) {
        t.NextToken(out.data(), outSize, delimiter);
        EXPECT_EQ(out[outSize], '#');
        fields.emplace_back(out.data());
    }
    return fields;
}

TEST_F(Tokenizers, NarrowFields) {
    using V = std::vector<std::string>;
    struct Case {
        const char* line;
        size_t outSize;
        V fields;
    };
    const Case cases[] = {
        {"a,,b", 64, V{"a", "", "b"}},
        {"", 64, V{""}},
        {"a,b,", 64, V{"a", "b", ""}},
        {"shop,12.5,Caf\xC3\xA9", 64, V{"shop", "12.5", "Caf\xC3\xA9"}},
        {"longfield,x", 4, V{"lon", "x"}}, // cut, and the next field is still found
        {"ab", 1, V{""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.line, ',', c.outSize), c.fields) << c.line;
    }

    Tokenizer t("x");
    char out[8];
    t.NextToken(out, sizeof out, ',');
    EXPECT_TRUE(t.AtEnd());
    t.NextToken(out, sizeof out, ','); // a read past the end stays inside the text
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(t.AtEnd());
}

TEST(WideTokenizer, FieldsAndTheEnd) {
    WideTokenizer t(u"x,yy,");
    char16_t out[8] = u"";
    t.NextToken(out, 8, u',');
    EXPECT_EQ(std::u16string(out), u"x");
    t.NextToken(out, 2, u','); // cut to the buffer
    EXPECT_EQ(std::u16string(out), u"y");
    t.NextToken(out, 8, u','); // at the end: out unchanged
    EXPECT_EQ(std::u16string(out), u"y");

    WideTokenizer nul(u"ab");
    nul.NextToken(out, 8, u'\0');
    EXPECT_EQ(std::u16string(out), u"ab");
    nul.NextToken(out, 8, u'\0');
    EXPECT_EQ(std::u16string(out), u"ab");
}

} // namespace
