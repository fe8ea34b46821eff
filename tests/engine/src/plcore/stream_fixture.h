// A started engine for stream, chunk and arena tests, with error helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/src/fake_driver.h"

class StartedEngine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EngineFixtureBase::InitOpenStart()); }
    void TearDown() override { EngineFixtureBase::ShutDown(); }

    // The pending error, cleared.
    static EngineError TakeError() {
        EngineError e{};
        ErrorGetAndClear(&e);
        return e;
    }
    static bool NoError() {
        EngineError e = TakeError();
        return e.id == ERR_ID_GENERAL && e.code == ERR_NONE;
    }

    // A memory stream for reading over `bytes` (which must outlive it).
    static Stream* ReadOver(std::vector<uint8_t>& bytes) {
        StreamMemory m{bytes.data(), static_cast<uint32_t>(bytes.size())};
        return StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m);
    }
    // Closes a memory stream opened for writing and returns what it holds.
    static std::vector<uint8_t> CloseWritten(Stream* s) {
        StreamMemory out{};
        EXPECT_TRUE(StreamClose(s, &out));
        std::vector<uint8_t> bytes(out.start, out.start + out.length);
        EngineFree(out.start);
        return bytes;
    }
};

inline bool operator==(const EngineError& a, const EngineError& b) {
    return a.id == b.id && a.code == b.code;
}
inline std::ostream& operator<<(std::ostream& os, const EngineError& e) {
    return os << "{" << e.id << ", 0x" << std::hex << static_cast<uint32_t>(e.code) << std::dec
              << "}";
}

constexpr EngineError kNoError{ERR_ID_GENERAL, ERR_NONE};
constexpr EngineError CoreError(int32_t code) {
    return EngineError{code < 0 ? ERR_ID_GENERAL : ERR_ID_CORE, code};
}
