#include "tests/tools/mkdata/generated_fixture.h"

#include <filesystem>

#include "engine/tool/2d/font.h"
#include "tools/mkdata/generate.h"

void GeneratedData::SetUpTestSuite() {
    s_out = new mkdata::OutputSet;
    mkdata::Generate(*s_out);
    s_dir = new TempDir;
    s_out->WriteTo(Folder());
}

void GeneratedData::TearDownTestSuite() {
    delete s_dir;
    delete s_out;
    s_dir = nullptr;
    s_out = nullptr;
}

void GeneratedData::SetUp() {
    engine = std::make_unique<mkdata::EngineSession>();
    Font2DModuleOpen();
}

void GeneratedData::TearDown() { StopEngine(); }

void GeneratedData::StopEngine() {
    if (!engine) return;
    Font2DModuleClose();
    engine.reset();
}

std::vector<uint8_t> GeneratedData::Bytes(const std::string& path) {
    const mkdata::Bytes* b = s_out->Find(path);
    EXPECT_NE(b, nullptr) << path;
    return b ? *b : std::vector<uint8_t>{};
}

std::string GeneratedData::OutputDir() {
    const std::string dir = MKDATA_OUTPUT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}
