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

} // namespace
