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
        root = fs::temp_directory_path() / ("platform_files_" + std::to_string(::getpid()));
        fs::create_directories(root / "Data" / "Models");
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
}

TEST_F(PlatformFiles, NewFilesLandInTheMatchingFolder) {
    const std::string name = root.string() + "\\DATA\\models\\new.txt";
    FILE* f = platform::OpenFile(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(root / "Data" / "Models" / "new.txt"));
    EXPECT_EQ(Read(name, "rb"), "x");
}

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
    const auto all = platform::FindFiles((root.string() + "\\data\\art\\*.*").c_str());
    // '-' (45) < '.' (46) < '0' (48) < 'A' < '_' (95), upper-cased.
    const std::vector<std::string> expected = {"1-play_s.png", "10-quit_s.png", "1_x",
                                               "A.png",        "b.png",         "_u.png"};
    EXPECT_EQ(all, expected);
    EXPECT_EQ(platform::FindFiles((art.string() + "/1*.*").c_str()),
              (std::vector<std::string>{"1-play_s.png", "10-quit_s.png", "1_x"}));
    EXPECT_TRUE(platform::FindExists((art.string() + "/B.PNG").c_str()));
    EXPECT_FALSE(platform::FindExists((art.string() + "/c.png").c_str()));
    EXPECT_TRUE(platform::FindFiles((root.string() + "/missing/*.*").c_str()).empty());
}

} // namespace
