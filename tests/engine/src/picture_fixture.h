// Helpers for the picture tests: a temporary folder holding files the test
// writes, little-endian byte builders and an engine whose allocations are counted.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine/src/plcore/stream_fixture.h"
#include "tests/support/read_file.h"

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/mall_pictures_XXXXXX";
        const char* made = mkdtemp(pattern);
        root_ = made ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    // Writes a file (making its folders) and returns its full path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::vector<uint8_t> Read(const std::string& path) const {
        const std::string bytes = ReadFileBytes(path).value_or("");
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

private:
    std::string root_;
};

inline void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Engine allocations still live, counted through the memory table the engine
// was initialised with.
struct CountingMemory {
    static inline int64_t live = 0;
    static void* Alloc(size_t size) {
        void* p = std::malloc(size);
        if (p) ++live;
        return p;
    }
    static void Free(void* p) {
        if (p) --live;
        std::free(p);
    }
    static void* Realloc(void* p, size_t size) {
        void* q = std::realloc(p, size);
        if (!p && q) ++live;
        return q;
    }
    static void* Calloc(size_t count, size_t size) {
        void* p = std::calloc(count, size);
        if (p) ++live;
        return p;
    }
    static inline const MemoryFunctions table{Alloc, Free, Realloc, Calloc};
};

// Brings the engine to the started state with counted allocations; `beforeOpen`
// runs between init and open (plugin registrations).
template <typename BeforeOpen>
bool StartEngineCounted(BeforeOpen&& beforeOpen) {
    FakeDriver::Install();
    if (!EngineInit(&CountingMemory::table, 0, 0x400000)) return false;
    beforeOpen();
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}
inline bool StartEngineCounted() {
    return StartEngineCounted([] {});
}

// A started engine with counted allocations.
class PictureTest : public StartedEngine {
protected:
    void SetUp() override { ASSERT_TRUE(StartEngineCounted()); }
    TempDir dir;
};
