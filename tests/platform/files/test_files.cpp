/*
 * Checks that the file layer finds names the way Windows does on a file system that may be
 * case-sensitive, and that it translates text, matches wildcards and lists folders by Windows-like
 * rules. The fixture builds a small folder tree under the temporary directory before each of its
 * tests and deletes it afterwards, and its Read helper pulls a whole file through
 * platform::OpenFile. Expected results are written out byte by byte, because the difference
 * between CRLF, a lone CR and LF is the point of several tests. The wildcard test touches no files
 * and so does without the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/files.h"

namespace fs = std::filesystem;

namespace {

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folders.
        root = fs::temp_directory_path() / ("platform_files_" + std::to_string(::getpid()));
        fs::create_directories(root / "Data" / "Models");
        // Binary mode stops the library from changing the line ends. The lone CR between c and d
        // is there to show that only a CR before an LF is dropped.
        std::ofstream(root / "Data" / "Models" / "Shop.CSV", std::ios::binary) << "a,b\r\nc\rd\r\n";
    }
    void TearDown() override { fs::remove_all(root); }

    std::string Read(const std::string& path, const char* mode) {
        FILE* f = platform::OpenFile(path.c_str(), mode);
        if (!f) return "<none>";
        std::string s;
        int c;
        while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
        std::fclose(f);
        return s;
    }
    fs::path root;
};

TEST_F(PlatformFiles, NamesAreFoundIgnoringCaseAndBackslashes) {
    const std::string windowsName = root.string() + "\\data\\MODELS\\shop.csv";
    EXPECT_EQ(Read(windowsName, "rb"), "a,b\r\nc\rd\r\n");
    EXPECT_EQ(platform::ResolvePathNoCase(windowsName.c_str()),
              (root / "Data" / "Models" / "Shop.CSV").string());
    EXPECT_EQ(Read(root.string() + "/data/models/other.csv", "rb"), "<none>");
    EXPECT_EQ(Read(root.string() + "/nofolder/shop.csv", "rb"), "<none>");
}

TEST_F(PlatformFiles, TextReadsDropTheCrOfCrlfOnly) {
    EXPECT_EQ(Read((root / "data/models/shop.csv").string(), "r"), "a,b\nc\rd\n");
    EXPECT_EQ(Read((root / "data/models/shop.csv").string(), "rt"), "a,b\nc\rd\n");
    // The same rule on bytes in memory and on a whole file read at once.
    const std::string bytes = "\r\r\n\r\nx\r\r";
    EXPECT_EQ(platform::TextModeBytes(bytes.data(), bytes.size()), "\r\n\nx\r\r");
    std::ofstream(root / "odd.txt", std::ios::binary) << bytes;
    std::string whole;
    ASSERT_TRUE(platform::ReadTextFile((root / "ODD.TXT").string().c_str(), whole));
    EXPECT_EQ(whole, Read((root / "odd.txt").string(), "r"));
    EXPECT_FALSE(platform::ReadTextFile((root / "absent.txt").string().c_str(), whole));
}

// A text-mode stream is the file's bytes held in memory: line reads, block
// reads and seeks see LF lines, it has no file behind it, and the CR of a CRLF
// split across the reader's 64 KiB blocks goes too.
TEST_F(PlatformFiles, TextStreamsAreHeldInMemoryAndSeek) {
    const fs::path csv = root / "Data" / "lang.csv";
    const std::string head = "[Static]\r\n0=Yes,Oui\r\n1=No\r\n";
    // The head is 27 bytes, so 65508 fillers put the CR at offset 65535 and its LF at the start of
    // the next block.
    const size_t xs = 65535 - head.size(); // the next CR is the first block's last byte
    std::ofstream(csv, std::ios::binary) << head << std::string(xs, 'x') << "\r\nend\r\n";
    // Three CRs leave the head and the tail shrinks to the 5 bytes of "\nend\n": 24 + 65508 + 5 =
    // 65537.
    const long length = long(head.size() - 3 + xs + 5);

    FILE* f = platform::OpenFile((root / "data" / "LANG.CSV").string().c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(::fileno(f), -1) << "a text read is backed by a file";
    char line[80];
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "[Static]\n");
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "0=Yes,Oui\n");
    // Positions count translated bytes: 9 + 10 = 19, where the file on disk is already at 21.
    // Skipping 2 more passes "1=".
    EXPECT_EQ(std::ftell(f), 19);
    ASSERT_EQ(std::fseek(f, 2, SEEK_CUR), 0);
    char two[3] = {};
    EXPECT_EQ(std::fread(two, 1, 2, f), 2u);
    EXPECT_STREQ(two, "No");
    ASSERT_EQ(std::fseek(f, -5, SEEK_END), 0);
    // Eight bytes are asked for and five remain, so the short read also sets the end-of-file flag.
    char tail[8] = {};
    EXPECT_EQ(std::fread(tail, 1, sizeof tail, f), 5u);
    EXPECT_STREQ(tail, "\nend\n");
    EXPECT_TRUE(std::feof(f));
    EXPECT_EQ(std::fseek(f, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), length);
    EXPECT_NE(std::fseek(f, -1, SEEK_SET), 0);
    std::rewind(f);
    EXPECT_EQ(std::fgetc(f), '[');
    EXPECT_EQ(std::fclose(f), 0);

    const std::string all = Read(csv.string(), "rt");
    EXPECT_EQ(long(all.size()), length);
    EXPECT_EQ(all.find('\r'), std::string::npos);
    // An empty file has to open as an empty stream, not count as a failure.
    std::ofstream(root / "empty.txt", std::ios::binary) << "";
    EXPECT_EQ(Read((root / "EMPTY.TXT").string(), "r"), "");
    EXPECT_EQ(Read((root / "absent.txt").string(), "r"), "<none>");
}

TEST_F(PlatformFiles, NewFilesLandInTheMatchingFolder) {
    const std::string name = root.string() + "\\DATA\\models\\new.txt";
    FILE* f = platform::OpenFile(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    // The existing folders keep their own spelling, while the new file takes its name as given.
    EXPECT_TRUE(fs::exists(root / "Data" / "Models" / "new.txt"));
    EXPECT_EQ(Read(name, "rb"), "x");
}

// The pattern "*.*" also accepts names without a dot, and "*." accepts only those. A "?" stands
// for exactly one character, so "34_s.png" fails.
TEST(Wildcard, WindowsRules) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},
        {"*.*", "a.png", true},
        {"1*.*", "1", true},
        {"1*.*", "10_quit_s.png", true},
        {"1*.*", "21.png", false},
        {"?_s.PNG", "3_S.png", true},
        {"?_s.png", "34_s.png", false},
        {"*.png", "x.bmp", false},
        {"shop2.png", "SHOP2.PNG", true},
        {"*.", "dotless", true},
        {"*.", "a.b", false},
        {"a*b*c", "aXbYc", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match)
            << c.pattern << " " << c.name;
}

TEST_F(PlatformFiles, FindListsInUpperCaseAsciiOrder) {
    const fs::path art = root / "Data" / "Art";
    fs::create_directories(art);
    for (const char* n : {"10-quit_s.png", "1-play_s.png", "b.png", "A.png", "1_x", "_u.png"})
        std::ofstream(art / n) << "x";
    // Comparing in upper case matters for "_u.png": 95 is above 'Z' (90) but below 'a' (97), so
    // lower-casing would sort it before the letters. Results are bare names without the folder.
    const auto all = platform::FindFiles((root.string() + "\\data\\art\\*.*").c_str());
    // '-' (45) < '.' (46) < '0' (48) < 'A' < '_' (95), upper-cased.
    const std::vector<std::string> expected = {"1-play_s.png", "10-quit_s.png", "1_x",
                                               "A.png",        "b.png",         "_u.png"};
    EXPECT_EQ(all, expected);
    EXPECT_EQ(platform::FindFiles((art.string() + "/1*.*").c_str()),
              (std::vector<std::string>{"1-play_s.png", "10-quit_s.png", "1_x"}));
    EXPECT_TRUE(platform::FindExists((art.string() + "/B.PNG").c_str()));
    EXPECT_FALSE(platform::FindExists((art.string() + "/c.png").c_str()));
    // A missing folder gives an empty list, the same as a folder with no match.
    EXPECT_TRUE(platform::FindFiles((root.string() + "/missing/*.*").c_str()).empty());
}

} // namespace
