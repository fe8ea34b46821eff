/*
 * Exercises the profile (INI) reader and writer on real files in a temporary directory. The
 * fixture's read and write helpers run each operation twice, once through the named file and once
 * on that file's bytes in memory, and expect both to agree. They work on whatever `file` names at
 * the time, so a test points them elsewhere by reassigning it. Direct calls to the platform
 * functions skip that comparison.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/profile/profile.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::GetPrivateProfileIntA;
using platform::GetPrivateProfileStringA;
using platform::WritePrivateProfileStringA;

// The write tests search for exact pieces of this text, spacing included, so changing a line here
// means changing them too. "Settings" appears twice in different case, so lookups can show which
// section wins.
const char kSetup[] = "; game settings\r\n"
                      "[Settings]\r\n"
                      "RenderFloors = 1\r\n"
                      "  details=0  \r\n"
                      "Name=\"  quoted  \"\r\n"
                      "Half=\"open\r\n"
                      "Pair='x'\r\n"
                      "Formula=a=b\r\n"
                      ";Shadows=1\r\n"
                      "Bare\r\n"
                      "Hex=0x1F\r\n"
                      "Negative= -3\r\n"
                      "Word=abc\r\n"
                      "Empty=\r\n"
                      "[ Game Data ]\r\n"
                      "scenario=4\r\n"
                      "[broken\r\n"
                      "level=9\r\n"
                      "[settings]\r\n"
                      "RenderFloors=7\r\n";

class PrivateProfile : public ::testing::Test {
protected:
    void SetUp() override { file = dir.Write("setup.bin", kSetup); }

    // `size` must stay below 128, because the byte at out[size] is inspected as well.
    std::string Get(const char* section, const char* key, const char* def = "DEF",
                    uint32_t size = 64) {
        char out[128];
        // The filler makes an overrun visible: if the call writes even one byte past `size`,
        // out[size] no longer holds '#'.
        std::memset(out, '#', sizeof out);
        uint32_t n = GetPrivateProfileStringA(section, key, def, out, size, file.c_str());
        EXPECT_EQ(out[size], '#');
        // The returned count leaves out the terminator: "a=b" read with size 3 gives "a=" and 2.
        EXPECT_EQ(n, std::strlen(out));
        // The file's bytes in memory read the same.
        char fromBytes[128];
        EXPECT_EQ(
            platform::GetProfileStringFromBytes(Current(), section, key, def, fromBytes, size), n);
        EXPECT_STREQ(fromBytes, out);
        return out;
    }
    // A null key asks for the key names of `section`, and a null section as well asks for the
    // section names.
    std::string List(const char* section, uint32_t size, uint32_t* returned) {
        char out[128];
        std::memset(out, '#', sizeof out);
        *returned = GetPrivateProfileStringA(section, nullptr, "DEF", out, size, file.c_str());
        EXPECT_EQ(out[size], '#');
        // Built with an explicit length because the list has NULs inside it. The extra byte takes
        // in the NUL that closes the list.
        return std::string(out, *returned + 1);
    }
    // The write, and the same edit made to the old bytes in memory.
    int Write(const char* section, const char* key, const char* value) {
        // The old bytes must be taken before the write, or the edit would be applied to a file
        // that already has it.
        std::string edited = Current();
        const bool changed = platform::EditProfileBytes(edited, section, key, value);
        const bool existed = std::filesystem::exists(file);
        const int written = WritePrivateProfileStringA(section, key, value, file.c_str());
        // After a failed write the file keeps its old bytes while `edited` holds the new ones, so
        // the two are not compared.
        if (written && (changed || existed)) {
            EXPECT_EQ(Current(), edited);
        }
        return written;
    }
    // The bytes of `file` (none when it is missing).
    std::string Current() const {
        // Binary mode keeps CR LF pairs as they are, which the byte comparisons depend on.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reads setup.bin even after a test has pointed `file` elsewhere, unlike Current().
    std::string Bytes() { return dir.Read("setup.bin"); }

    TempDir dir;
    std::string file;
};

TEST_F(PrivateProfile, LookupsIgnoreCaseAndTrim) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // A matching pair of quotes is dropped but the blanks inside it stay, while a lone quote is
    // part of the value. The split is at the first '=', so "Formula=a=b" yields "a=b".
    const Case cases[] = {
        {"Settings", "RenderFloors", "1"},
        {"SETTINGS", "renderfloors", "1"}, // the first of two same-named sections
        {"Settings", "Details", "0"},
        {"Settings", "Name", "  quoted  "},
        {"Settings", "Half", "\"open"},
        {"Settings", "Pair", "x"},
        {"Settings", "Formula", "a=b"},
        {"Settings", "Shadows", "DEF"}, // commented out
        {"Settings", "Bare", ""},       // a key without '='
        {"Settings", "Empty", ""},
        {"Settings", "scenario", "DEF"},
        {"game data", "Scenario", "4"},
        {"  Game Data ", " scenario ", "4"},
        {"Game Data", "level", "9"}, // a header without ']' is no header
        {"broken", "level", "DEF"},
        {"Missing", "key", "DEF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.section, c.key), c.value) << c.section << "/" << c.key;
    }
}

TEST_F(PrivateProfile, DefaultsAndIntegers) {
    // Trailing blanks are cut from the default too, and a null default reads as an empty string.
    EXPECT_EQ(Get("Settings", "none", "dflt   "), "dflt");
    EXPECT_EQ(Get("Settings", "none", nullptr), "");
    file = dir.File("absent.bin");
    EXPECT_EQ(Get("Settings", "RenderFloors"), "DEF");
    EXPECT_EQ(GetPrivateProfileIntA("Settings", "RenderFloors", 5, file.c_str()), 5u);
    file = dir.File("setup.bin");

    struct Case {
        const char* key;
        int value;
    };
    // A key with no value takes the default 42 just as a missing key does, but a value that is not
    // a number gives 0.
    const Case cases[] = {{"RenderFloors", 1}, {"Hex", 31},  {"Negative", -3}, {"Word", 0},
                          {"Empty", 42},       {"Bare", 42}, {"none", 42}};
    for (const Case& c : cases) {
        // The result is unsigned, so the cast is what turns the stored -3 back into a negative
        // number.
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("Settings", c.key, 42, file.c_str())),
                  c.value)
            << c.key;
        EXPECT_EQ(
            static_cast<int>(platform::GetProfileIntFromBytes(Current(), "Settings", c.key, 42)),
            c.value)
            << c.key;
    }
}

TEST_F(PrivateProfile, BuffersAndLists) {
    // Size 3 holds two characters and the terminator; a default is cut the same way.
    EXPECT_EQ(Get("Settings", "Formula", "", 3), "a=");
    EXPECT_EQ(Get("Settings", "none", "default", 4), "def");
    EXPECT_EQ(GetPrivateProfileStringA("Settings", "Formula", "", nullptr, 8, file.c_str()), 0u);

    uint32_t n = 0;
    // The names with their NULs take 9 + 10 + 9 = 28 bytes, which is the returned count; the
    // closing NUL makes 29. Both spellings of the section are listed.
    EXPECT_EQ(List(nullptr, 64, &n), std::string("Settings\0Game Data\0settings\0\0", 29));
    EXPECT_EQ(n, 28u);
    EXPECT_EQ(List("game data", 64, &n), std::string("scenario\0level\0\0", 16));
    EXPECT_EQ(List(nullptr, 12, &n), std::string("Settings\0G\0", 11)); // cut: size - 2
    EXPECT_EQ(n, 10u);
    // A list ignores the default: a missing section gives an empty list, not "DEF".
    EXPECT_EQ(List("Missing", 8, &n), std::string("\0", 1));
    EXPECT_EQ(n, 0u);
}

TEST_F(PrivateProfile, WritesChangeOnlyTheirLine) {
    std::string expected = kSetup;
    // Changes the first match only. A failed ASSERT_NE leaves just this lambda, so the test itself
    // carries on.
    auto replace = [&](const std::string& from, const std::string& to) {
        size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };

    ASSERT_TRUE(Write("settings", "renderfloors", "0"));
    // The key keeps its own spelling and the blanks around '=', and the second section's
    // RenderFloors=7 is untouched.
    replace("RenderFloors = 1", "RenderFloors = 0");
    EXPECT_EQ(Bytes(), expected);

    ASSERT_TRUE(Write("Settings", "Details", "1"));
    // Leading blanks survive a write, trailing ones do not.
    replace("  details=0  ", "  details=1");
    ASSERT_TRUE(Write("Settings", "Bare", "b"));
    replace("Bare\r\n", "Bare=b\r\n");
    ASSERT_TRUE(Write("Settings", "Empty", "e"));
    replace("Empty=\r\n", "Empty=e\r\n");
    ASSERT_TRUE(Write("Game Data", "Music", "1")); // a new key after the last one
    replace("level=9\r\n", "level=9\r\nMusic=1\r\n");
    ASSERT_TRUE(Write("Level Data", "1", "mall.bsp")); // a new section at the end
    expected += "[Level Data]\r\n1=mall.bsp\r\n";
    EXPECT_EQ(Bytes(), expected);
    EXPECT_EQ(Get("Level Data", "1"), "mall.bsp");

    ASSERT_TRUE(Write("Settings", "Word", nullptr)); // removes the key
    replace("Word=abc\r\n", "");
    // Removing a key that is not there counts as success and leaves the bytes alone.
    ASSERT_TRUE(Write("Settings", "nothing", nullptr));
    ASSERT_TRUE(Write("Game Data", nullptr, nullptr)); // removes the section
    // The section runs to the next real header, so the "[broken" line and the keys below it go
    // too.
    replace("[ Game Data ]\r\nscenario=4\r\n[broken\r\nlevel=9\r\nMusic=1\r\n", "");
    EXPECT_EQ(Bytes(), expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "no temporary file is left behind";
}

TEST_F(PrivateProfile, NewFilesAndLineEndings) {
    file = dir.File("new.bin");
    ASSERT_TRUE(Write("Settings", "SFX", "1"));
    ASSERT_TRUE(Write("Settings", "Music", "0"));
    EXPECT_EQ(dir.Read("new.bin"), "[Settings]\r\nSFX=1\r\nMusic=0\r\n");

    // The file's own LF endings are kept. "delay" goes before the blank line that ends its
    // section, and the unfinished "x=1" gets a line break before "y=2" follows.
    file = dir.Write("lf.ini", "[ANI]\nframes=4\n\n[Other]\nx=1");
    ASSERT_TRUE(Write("ANI", "delay", "20"));
    ASSERT_TRUE(Write("Other", "y", "2"));
    ASSERT_TRUE(Write("Third", "z", "3"));
    EXPECT_EQ(dir.Read("lf.ini"), "[ANI]\nframes=4\ndelay=20\n\n[Other]\nx=1\ny=2\n[Third]\nz=3\n");

    // A last line ending in CR without LF: the new key still gets a line of its own.
    file = dir.Write("cr.ini", "[A]\nx=1\r\r");
    ASSERT_TRUE(Write("A", "y", "2"));
    EXPECT_EQ(dir.Read("cr.ini"), "[A]\nx=1\r\r\ny=2\n");
    EXPECT_EQ(Get("A", "y"), "2");

    file = dir.File("none.bin");
    EXPECT_TRUE(Write("Settings", nullptr, nullptr)); // nothing to remove: no file made
    EXPECT_EQ(dir.Read("none.bin"), "<none>");
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "v", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", nullptr));
}

TEST_F(PrivateProfile, FileNamesIgnoreCaseAndBackslashes) {
    std::filesystem::create_directories(dir.Path() / "Data");
    dir.Write("Data/Setup.bin", "[Settings]\r\nSFX=1\r\n");
    std::string windowsName = dir.Path().string() + "\\DATA\\setup.BIN";
    EXPECT_EQ(GetPrivateProfileIntA("Settings", "SFX", 0, windowsName.c_str()), 1u);
    ASSERT_TRUE(WritePrivateProfileStringA("Settings", "SFX", "0", windowsName.c_str()));
    EXPECT_EQ(dir.Read("Data/Setup.bin"), "[Settings]\r\nSFX=0\r\n");
    // The folder is matched to the existing "Data", while the new file takes its name as given.
    ASSERT_TRUE(WritePrivateProfileStringA("Settings", "SFX", "1",
                                           (dir.Path().string() + "/data/other.bin").c_str()));
    EXPECT_EQ(dir.Read("Data/other.bin"), "[Settings]\r\nSFX=1\r\n");
}

TEST_F(PrivateProfile, AFailedWriteLeavesTheOldFile) {
    std::string before = Bytes();

    // Into a folder that does not exist.
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", dir.File("nofolder/x.bin").c_str()));

    // The disk fills while the new file is written: files may not grow past 64 bytes.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The size limit would hamper the rest of the run, so it is set in a child. With SIGXFSZ
    // ignored, an oversized write returns an error instead of killing the process. Leaving through
    // _exit skips the fixture's cleanup, which belongs to the parent.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(Write("Settings", "SFX", "0") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reports its failure";
    EXPECT_EQ(Bytes(), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "the temporary file is removed";
}

} // namespace
