// A fresh folder under the system's temporary folder, removed with its contents
// at the end of the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/read_file.h"

// Names the folder by process id and a running counter, so programs running side by side and
// several objects in one program stay apart. The object owns its folder, hence no copying.
class TempDir {
public:
    TempDir() {
        static int serial = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("mall_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
        // Process ids come round again, so a folder left under this name is cleared first.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        // A file system failure is kept in the error code, since an exception leaving a destructor
        // would end the program.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string file = File(name);
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    std::string Read(const std::string& name) const {
        return ReadFileBytes(File(name)).value_or("<none>");
    }

private:
    std::filesystem::path path_;
};
