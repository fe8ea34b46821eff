/*
 * Checks the error store, the string helpers and file access, both directly and through the
 * function tables the engine hands out. Tests on StartedEngine need a running engine, while the
 * comparisons, searches and path checks run without one. The error tests depend on order, because
 * a stored error blocks later ones until it is read.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/fsys.h"
#include "engine/src/plcore/strfunc.h"
#include "tests/engine/src/fake_driver.h"

namespace {

// Starts the engine before each test body and shuts it down afterwards. A failed assertion in
// SetUp makes gtest skip the body but still run TearDown.
class StartedEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EngineFixtureBase::InitOpenStart()); }
    void TearDown() override { EngineFixtureBase::ShutDown(); }
};

TEST_F(StartedEngine, OnlyTheFirstErrorIsKeptUntilRead) {
    EngineError e{};
    ErrorPost(ERR_ID_CORE, ERR_END_OF_STREAM);
    ErrorPost(ERR_ID_CORE, ERR_BAD_STREAM_ACCESS);
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.id, ERR_ID_CORE);
    EXPECT_EQ(e.code, ERR_END_OF_STREAM);
    // The first read emptied the store, so the second reports no error; the dropped post does not
    // resurface.
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.id, ERR_ID_GENERAL);
    EXPECT_EQ(e.code, ERR_NONE);

    ErrorPost(ERR_ID_CORE, ERR_NULL_ARGUMENT); // general codes carry id 0
    ErrorPost(ERR_ID_WORLD, 7);
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.id, ERR_ID_GENERAL);
    EXPECT_EQ(e.code, ERR_NULL_ARGUMENT);

    // A ready-made report is stored as given, and the extra arguments of ErrorCodeMake do not
    // alter the code 3.
    EngineError report{0x116, ErrorCodeMake(3, "text", 42)};
    EXPECT_EQ(ErrorSet(&report), &report);
    ErrorGetAndClear(&e);
    EXPECT_EQ(e.id, 0x116);
    EXPECT_EQ(e.code, 3);
}

TEST(EngineStrings, CompareNoCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // The bracket shows that letters fold to lower case: '[' is 91, below 'a' at 97 but above 'A'
    // at 65, so folding upwards would turn the sign around.
    const Case cases[] = {
        {"Rock", "rOCK", 0},  {"a", "B", -1}, {"B", "a", 1},     {"abc", "ab", 1},
        {"", "", 0},          {"[", "a", -1}, {"\xE9", "a", -1}, // above 127: negative, unfolded
        {"\xC9", "\xE9", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int r = StringCompareNoCase(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since its sign matters here and its size does not.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // A null on either side gives 0, the same answer as for equal strings, so callers must rule
    // out null themselves.
    EXPECT_EQ(StringCompareNoCase(nullptr, "x"), 0);
    EXPECT_EQ(StringCompareNoCase("x", nullptr), 0);
}

TEST(EngineStrings, CaseChangeAndSearch) {
    char s[] = "Mall-1 \xE9z";
    EXPECT_STREQ(StringToUpper(s), "MALL-1 \xE9Z");
    EXPECT_STREQ(StringToLower(s), "mall-1 \xE9z");
    EXPECT_EQ(StringToUpper(nullptr), nullptr);

    const char* abc = "abc";
    // The terminator counts as part of the string: searching for 0 gives its address, not null.
    EXPECT_EQ(StringFindChar(abc, 0), abc + 3);
    EXPECT_EQ(StringFindChar(abc, 'b'), abc + 1);
    EXPECT_EQ(StringFindChar(abc, 'z'), nullptr);
    const char* path = "a/b/c";
    EXPECT_EQ(StringFindLastChar(path, '/'), path + 3);
    EXPECT_EQ(StringFindLastChar(path, 0), path + 5);
    EXPECT_EQ(StringFindLastChar(path, 'x'), nullptr);
}

TEST(EngineFiles, AbsoluteNames) {
    struct Case {
        const char* path;
        bool absolute;
    };
    // A leading slash or backslash, or a letter followed by a colon, makes a name absolute; a
    // digit before the colon does not.
    const Case cases[] = {{"\\data", true},
                          {"c:x", true},
                          {"Z:\\a", true},
                          {"/tmp/x", true},
                          {"./data/setup.bin", false},
                          {"1:", false},
                          {"", false},
                          {"data", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNameIsAbsolute(c.path), c.absolute);
    }
}

TEST_F(StartedEngine, TablesReachTheirFunctions) {
    StringFunctions* s = EngineGetStringFunctions();
    char buf[64];
    s->strSprintf(buf, "%s-%d", "shop", 7);
    EXPECT_STREQ(buf, "shop-7");
    EXPECT_EQ(s->strCompareNoCase("SHOP", "shop"), 0);
    const char* dotted = "a.b.c";
    EXPECT_EQ(s->strFindLastChar(dotted, '.'), dotted + 3);
    EXPECT_EQ(s->strLength("mall"), 4u);

    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directories.
    fs::path dir = fs::temp_directory_path() / ("engine_fs_" + std::to_string(::getpid()));
    fs::create_directories(dir / "Data" / "Models");
    { std::ofstream(dir / "Data" / "Models" / "Shop.DFF", std::ios::binary) << "abc"; }
    // Separators and letter case differ from the names on disk, so opening works just if the
    // lookup bridges both.
    std::string asWritten = (dir / "data\\models\\shop.dff").string();
    EXPECT_TRUE(FileExists(asWritten.c_str()));
    FileSystemFunctions* f = EngineGetFileSystemFunctions();
    void* h = f->fsOpen(asWritten.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    char data[8] = {};
    // Eight one-byte items are asked for and three exist. The short read also sets the end-of-file
    // state checked next.
    EXPECT_EQ(f->fsRead(data, 1, 8, h), 3u);
    EXPECT_NE(f->fsEof(h), 0);
    EXPECT_EQ(f->fsSeek(h, 1, SEEK_SET), 0);
    EXPECT_EQ(f->fsTell(h), 1);
    EXPECT_EQ(f->fsClose(h), 0);
    EXPECT_FALSE(FileExists((dir / "missing.dff").string().c_str()));
    fs::remove_all(dir);
}

} // namespace
