// The data set generated once per test program, written into a temporary
// folder, and an engine session (with the 2D toolkit's fonts) for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/output.h"

struct Stream;
struct World;
struct Camera;
struct Frame;
struct Clump;
struct Atomic;

// The clump's atomics in its own order.
std::vector<Atomic*> AtomicsOf(Clump* clump);

// A camera over the engine's 800 x 600 window, in a world, on a frame of its own.
class DeviceView {
public:
    static constexpr int kWidth = 800, kHeight = 600;
    DeviceView(World* world, float nearClip, float farClip);
    ~DeviceView();
    DeviceView(const DeviceView&) = delete;
    DeviceView& operator=(const DeviceView&) = delete;
    Frame* Eye() const { return m_eye; }
    Camera* Cam() const { return m_camera; }
    // Clears to (r, g, b), renders the world, reads the frame back
    // (0x00RRGGBB, rows top first) and keeps it as frames/<name>.png.
    std::vector<uint32_t> Shoot(uint8_t r, uint8_t g, uint8_t b, const std::string& name);

private:
    World* m_world;
    Camera* m_camera;
    Frame* m_eye;
};

struct Light;

// The game's kind of light in a world: a grey ambient light and a sun
// shining down and to the north-west; taken out again when it goes.
class GameLights {
public:
    explicit GameLights(World* world);
    ~GameLights();
    GameLights(const GameLights&) = delete;
    GameLights& operator=(const GameLights&) = delete;

private:
    World* m_world;
    Light* m_ambient;
    Light* m_sun;
    Frame* m_sunFrame;
};

class GeneratedData : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static const mkdata::OutputSet& Data() { return *s_out; }

public:
    static std::string Folder() { return s_dir->Path().string(); }
    // The bytes of a generated file; fails the test when it is missing.
    static std::vector<uint8_t> Bytes(const std::string& path);
    // Folder the tests keep their frames in.
    static std::string OutputDir();
    // Reads the chunk of `type` from a generated file with `read`.
    template <typename Read>
    static auto ReadChunkOf(const std::string& path, uint32_t type, Read read);

protected:
    // Ends this test's engine (before the generator starts its own).
    void StopEngine();

    std::unique_ptr<mkdata::EngineSession> engine;

private:
    static inline mkdata::OutputSet* s_out = nullptr;
    static inline TempDir* s_dir = nullptr;
};

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"

template <typename Read>
auto GeneratedData::ReadChunkOf(const std::string& path, uint32_t type, Read read) {
    std::vector<uint8_t> bytes = Bytes(path);
    decltype(read(static_cast<Stream*>(nullptr))) result{};
    StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    if (!s) return result;
    uint32_t length = 0;
    if (StreamFindChunk(s, type, &length, nullptr)) result = read(s);
    StreamClose(s, nullptr);
    return result;
}
