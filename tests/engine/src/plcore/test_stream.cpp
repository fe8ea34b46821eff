/*
 * Drives the stream layer through its public calls over its four kinds of source: memory, a file
 * name, a caller's FILE handle and a table of callbacks. The tests run on the StartedEngine
 * fixture and lean on its helpers: ReadOver opens a read stream on a vector, CloseWritten closes a
 * written memory stream and yields its bytes, and TakeError hands over the recorded error and
 * clears it, so NoError can be checked afterwards. Two tests swap a function in the tables of
 * g_engine, which the whole engine shares, and must put the old one back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/src/plcore/stream.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

using Streams = StartedEngine;

// Joins the running test's name, the tag and the process id, so parallel runs do not share a file.
// It creates nothing, and a test that makes the file removes it. Call it inside a test body,
// because current_test_info() is null elsewhere.
std::string TempPath(const char* tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path p =
        std::filesystem::temp_directory_path() /
        (std::string("mall_stream_") + info->name() + "_" + tag + "_" + std::to_string(getpid()));
    return p.string();
}

// Repeatable pattern: seed 1 gives 1, 8, 15 and so on, modulo 256. As 7 is odd, no value recurs
// within 256 bytes, so data read from a wrong offset shows up in a comparison.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST_F(Streams, ModuleHasASliceAndStreamsNeedAStartedEngine) {
    EXPECT_GE(EngineGetPluginOffset(ENGINE_MODULE_STREAM), 0);
    EngineStop();
    std::vector<uint8_t> data = Bytes(4);
    // The arguments would be valid in a started engine, so the null result comes from the stop
    // above.
    StreamMemory m{data.data(), 4};
    EXPECT_EQ(StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &m), nullptr);
}

TEST_F(Streams, ManyStreamsOpenAtOnceAndCloseBack) {
    std::vector<uint8_t> data = Bytes(8);
    std::vector<Stream*> open;
    for (int i = 0; i < 40; ++i) { // more than one block of the free list
        Stream* s = ReadOver(data);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->engineAllocated, 1u);
        open.push_back(s);
    }
    for (Stream* s : open) EXPECT_TRUE(StreamClose(s, nullptr));
}

// Capacity of a new memory stream after each write of the given sizes.
struct GrowthCase {
    // The loop indexes capacities by the position in writes, so both lists need the same length.
    std::vector<uint32_t> writes;
    std::vector<uint32_t> capacities;
};

// The buffer starts at 512 and, when a write does not fit, grows by the larger of 512 and the
// request. In the first case 100 fits in 512, then 600 more needs 700, so the capacity becomes 512
// + 600 = 1112. In the third, 512 bytes fill the buffer exactly without growth, and one more byte
// adds 512. Even a write of zero bytes allocates the first 512.
TEST_F(Streams, MemoryStreamGrowsBy512OrByTheWholeRequest) {
    const GrowthCase cases[] = {
        {{100, 600}, {512, 1112}},
        {{600}, {1112}},
        {{512, 1}, {512, 1024}},
        {{300, 300, 300}, {512, 1024, 1024}},
        {{0}, {512}},
        {{2000, 10}, {2512, 2512}},
    };
    for (const GrowthCase& c : cases) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        ASSERT_NE(s, nullptr);
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            // Seeds 0, 31 and 62 make the pieces differ, so a piece stored in the wrong place is
            // noticed.
            std::vector<uint8_t> piece = Bytes(c.writes[i], static_cast<uint8_t>(i * 31));
            ASSERT_EQ(StreamWrite(s, piece.data(), c.writes[i]), s);
            // For a stream being written, length holds the capacity and not the number of bytes
            // written.
            EXPECT_EQ(s->source.memory.length, c.capacities[i]) << "write " << i;
            expected.insert(expected.end(), piece.begin(), piece.end());
        }
        // Closing yields the written bytes without the spare capacity behind them.
        EXPECT_EQ(CloseWritten(s), expected);
    }
    EXPECT_TRUE(NoError());
}

TEST_F(Streams, WrittenMemoryStreamWithNoWriteHandsBackNothing) {
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(s, nullptr);
    // Filled with values that cannot be the result, to prove that the close overwrites both
    // fields.
    StreamMemory out{reinterpret_cast<uint8_t*>(1), 99};
    EXPECT_TRUE(StreamClose(s, &out));
    EXPECT_EQ(out.start, nullptr);
    EXPECT_EQ(out.length, 0u);
}

TEST_F(Streams, AppendContinuesAfterTheGivenData) {
    std::vector<uint8_t> head = Bytes(10);
    // A write that does not fit passes this buffer to the engine's realloc, so it has to come from
    // the engine's allocator and not from a vector.
    auto* buffer = static_cast<uint8_t*>(EngineMalloc(10));
    std::memcpy(buffer, head.data(), 10);
    StreamMemory m{buffer, 10};
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_APPEND, &m);
    ASSERT_NE(s, nullptr);
    // The given 10 bytes are already full, so this write must grow the buffer. 700 is more than
    // the 512 step, which gives 10 + 700.
    std::vector<uint8_t> tail = Bytes(700, 9);
    ASSERT_EQ(StreamWrite(s, tail.data(), 700), s);
    EXPECT_EQ(s->source.memory.length, 710u); // grown by the whole request
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(CloseWritten(s), head);
}

TEST_F(Streams, MemoryReadAndSkipStopAtTheEnd) {
    std::vector<uint8_t> data = Bytes(12);
    Stream* s = ReadOver(data);
    ASSERT_NE(s, nullptr);
    uint8_t got[16] = {};
    EXPECT_EQ(StreamRead(s, got, 4), 4u);
    EXPECT_EQ(0, std::memcmp(got, data.data(), 4));
    EXPECT_EQ(StreamSkip(s, 4), s);
    EXPECT_TRUE(NoError());

    // 10 asked with 4 left: 4 read, position at the end, end of stream.
    std::memset(got, 0, sizeof got);
    EXPECT_EQ(StreamRead(s, got, 10), 4u);
    // After 4 bytes read and 4 skipped, the remaining bytes are those at offsets 8 to 11.
    EXPECT_EQ(0, std::memcmp(got, data.data() + 8, 4));
    EXPECT_EQ(s->source.memory.position, 12u);
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));

    EXPECT_EQ(StreamSkip(s, 0), s); // skipping nothing works even at the end
    EXPECT_TRUE(NoError());
    // At the end a read of even one byte returns 0 and records the error again.
    EXPECT_EQ(StreamRead(s, got, 1), 0u);
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    EXPECT_TRUE(StreamClose(s, nullptr));
}

TEST_F(Streams, SkipPastTheEndOfMemoryLeavesThePositionAtTheEnd) {
    std::vector<uint8_t> data = Bytes(12);
    Stream* s = ReadOver(data);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(StreamSkip(s, 5), s);
    // From position 5 this asks for 13 of 12 bytes. The skip fails, yet it still moves to the end
    // instead of staying at 5.
    EXPECT_EQ(StreamSkip(s, 8), nullptr);
    EXPECT_EQ(s->source.memory.position, 12u);
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    // In 32 bits 12 + 0xFFFFFFFF is 11, which would look like a position inside the buffer. The
    // length therefore has to be compared with the bytes left, not added to the position first.
    EXPECT_EQ(StreamSkip(s, 0xFFFFFFFFu), nullptr); // no wrap-around
    EXPECT_EQ(s->source.memory.position, 12u);
    StreamClose(s, nullptr);
}

TEST_F(Streams, MemoryStreamsKeepToTheirAccess) {
    // A stream being written has nothing to read past what it wrote.
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(w, nullptr);
    uint8_t four[4] = {1, 2, 3, 4};
    ASSERT_EQ(StreamWrite(w, four, 4), w);
    uint8_t got[4];
    // The capacity is 512 here, but the 508 bytes behind the written four do not count as
    // readable.
    EXPECT_EQ(StreamRead(w, got, 4), 0u);
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    EXPECT_EQ(StreamSkip(w, 4), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    // The failed read and skip have not disturbed what was written.
    EXPECT_EQ(CloseWritten(w), std::vector<uint8_t>(four, four + 4));

    // A stream reading a caller's buffer never writes into it.
    std::vector<uint8_t> data = Bytes(4);
    Stream* r = ReadOver(data);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(StreamWrite(r, four, 4), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_BAD_STREAM_ACCESS));
    // Bytes(4) builds the same pattern afresh, so equality shows that the caller's buffer is
    // unchanged.
    EXPECT_EQ(data, Bytes(4));
    StreamClose(r, nullptr);
}

namespace {
// Like a failing realloc, it returns null and leaves the old block allocated.
void* FailingRealloc(void*, size_t) { return nullptr; }
} // namespace

TEST_F(Streams, MemoryWriteThatCannotGrowKeepsTheOldBuffer) {
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(s, nullptr);
    // 500 bytes fit in the first 512, so the 100 that follow need 600 and force a growth.
    std::vector<uint8_t> first = Bytes(500);
    ASSERT_EQ(StreamWrite(s, first.data(), 500), s);
    auto* realloc = g_engine->memory.memRealloc;
    g_engine->memory.memRealloc = FailingRealloc;
    std::vector<uint8_t> more = Bytes(100);
    EXPECT_EQ(StreamWrite(s, more.data(), 100), nullptr);
    // Put back before the checks and the close, so that nothing else runs with the failing
    // function.
    g_engine->memory.memRealloc = realloc;
    EXPECT_EQ(TakeError(), CoreError(ERR_OUT_OF_MEMORY));
    // A refused write is not partly stored: the stream stays usable and still holds exactly the
    // first 500 bytes.
    EXPECT_EQ(CloseWritten(s), first);
}

// Opens that fail: type, access and argument, with the error each records.
struct BadOpen {
    const char* what;
    // Plain integers, so that the table can hold values outside the named constants.
    int32_t type;
    int32_t access;
    EngineError error;
};

TEST_F(Streams, BadOpensFailWithTheirError) {
    std::vector<uint8_t> data = Bytes(4);
    StreamMemory m{data.data(), 4};
    const std::string missing = TempPath("missing");
    // The bad access on a file name also uses the missing path. Expecting the access error there
    // fixes the order: access is checked before the file is opened.
    const BadOpen cases[] = {
        {"type 0", 0, STREAM_ACCESS_READ, CoreError(ERR_BAD_STREAM_TYPE)},
        {"type 5", 5, STREAM_ACCESS_READ, CoreError(ERR_BAD_STREAM_TYPE)},
        {"memory access 0", STREAM_TYPE_MEMORY, 0, CoreError(ERR_BAD_STREAM_ACCESS)},
        {"memory access 4", STREAM_TYPE_MEMORY, 4, CoreError(ERR_BAD_STREAM_ACCESS)},
        {"file name access 4", STREAM_TYPE_FILENAME, 4, CoreError(ERR_BAD_STREAM_ACCESS)},
        {"missing file", STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, CoreError(ERR_FILE_OPEN)},
    };
    for (const BadOpen& c : cases) {
        // The meaning of the argument depends on the type: a C string for a file name, a
        // StreamMemory for memory. The two unknown types get the memory argument too.
        const void* arg = c.type == STREAM_TYPE_FILENAME ? static_cast<const void*>(missing.c_str())
                                                         : static_cast<const void*>(&m);
        EXPECT_EQ(StreamOpen(c.type, c.access, arg), nullptr) << c.what;
        EXPECT_EQ(TakeError(), c.error) << c.what;
    }
    // A folder that does not exist cannot take a new file either.
    const std::string nowhere = TempPath("nowhere") + "/x.bin";
    EXPECT_EQ(StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, nowhere.c_str()), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_FILE_OPEN));
}

TEST_F(Streams, CloseOfAnUnknownTypeFailsAndKeepsTheRecord) {
    std::vector<uint8_t> data = Bytes(4);
    Stream* s = ReadOver(data);
    ASSERT_NE(s, nullptr);
    // The calls choose their source by this field, so an unknown value must make them fail rather
    // than fall into some branch.
    s->type = 9;
    EXPECT_EQ(StreamRead(s, data.data(), 1), 0u);
    EXPECT_EQ(TakeError(), CoreError(ERR_BAD_STREAM_TYPE));
    EXPECT_EQ(StreamWrite(s, data.data(), 1), nullptr);
    EXPECT_EQ(StreamSkip(s, 1), nullptr);
    EXPECT_FALSE(StreamClose(s, nullptr));
    EXPECT_EQ(TakeError(), CoreError(ERR_BAD_STREAM_TYPE));
    // With the type restored the same record closes normally, which shows that the failed close
    // had not released it.
    s->type = STREAM_TYPE_MEMORY;
    EXPECT_TRUE(StreamClose(s, nullptr));
}

TEST_F(Streams, NamedFileWriteAppendReadAndSkip) {
    const std::string path = TempPath("file");
    std::vector<uint8_t> a = Bytes(300), b = Bytes(20, 77);
    Stream* w = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, path.c_str());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(StreamWrite(w, a.data(), 300), w);
    // Closed before the path is opened again, since buffered bytes may not have reached the file
    // until then.
    EXPECT_TRUE(StreamClose(w, nullptr));
    Stream* ap = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_APPEND, path.c_str());
    ASSERT_NE(ap, nullptr);
    ASSERT_EQ(StreamWrite(ap, b.data(), 20), ap);
    EXPECT_TRUE(StreamClose(ap, nullptr));

    Stream* r = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, path.c_str());
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> got(300);
    EXPECT_EQ(StreamRead(r, got.data(), 300), 300u);
    EXPECT_EQ(got, a);
    ASSERT_EQ(StreamSkip(r, 10), r);
    // The file holds 300 + 20 = 320 bytes and 310 are consumed, so 10 of the 40 arrive. A short
    // read delivers what there is and records the end of stream as well.
    EXPECT_EQ(StreamRead(r, got.data(), 40), 10u);
    EXPECT_EQ(0, std::memcmp(got.data(), b.data() + 10, 10));
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    EXPECT_TRUE(StreamClose(r, nullptr));
    std::filesystem::remove(path);
}

TEST_F(Streams, BytesLeftFollowReadsAndSkipsOfMemoryAndFiles) {
    std::vector<uint8_t> data = Bytes(100);
    const std::string path = TempPath("left");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, 100, f), 100u);
    ASSERT_EQ(std::fclose(f), 0);
    // A caller's handle counts from where it stands.
    FILE* handle = std::fopen(path.c_str(), "rb");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(std::fseek(handle, 30, SEEK_SET), 0);
    Stream* streams[] = {ReadOver(data),
                         StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, path.c_str()),
                         StreamOpen(STREAM_TYPE_FILE, STREAM_ACCESS_READ, handle)};
    // The handle was moved to 30 of 100, hence 70; the other two start at 0.
    const uint64_t starts[] = {100, 100, 70};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Stream* s = streams[i];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(StreamBytesLeft(s), starts[i]);
        uint8_t got[20];
        ASSERT_EQ(StreamRead(s, got, 20), 20u);
        ASSERT_EQ(StreamSkip(s, 10), s);
        // Reading 20 and skipping 10 takes 30 from the count: 70, 70 and 40 remain.
        EXPECT_EQ(StreamBytesLeft(s), starts[i] - 30);
        EXPECT_TRUE(StreamHasBytes(s, starts[i] - 30));
        EXPECT_TRUE(NoError());
        // One byte more than is left: the answer is false, and asking also records an error.
        EXPECT_FALSE(StreamHasBytes(s, starts[i] - 29));
        EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
        EXPECT_TRUE(StreamClose(s, nullptr));
    }
    // Closing the stream left the caller's handle open, so it is closed here.
    std::fclose(handle);
    std::filesystem::remove(path);
    // Streams being written hold nothing to read; callback streams cannot tell.
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_EQ(StreamWrite(w, data.data(), 10), w);
    EXPECT_EQ(StreamBytesLeft(w), 0u);
    CloseWritten(w);
    StreamCustom none{nullptr, nullptr, nullptr, nullptr, nullptr};
    Stream* c = StreamOpen(STREAM_TYPE_CUSTOM, STREAM_ACCESS_READ, &none);
    EXPECT_EQ(StreamBytesLeft(c), STREAM_SIZE_UNKNOWN);
    // An unknown size counts as enough, so a true answer is no promise for callback streams; a
    // shortage shows only when reading.
    EXPECT_TRUE(StreamHasBytes(c, 1ull << 40));
    StreamClose(c, nullptr);
    EXPECT_TRUE(NoError());
}

TEST_F(Streams, CallerFileHandleStaysOpenAndShortReadsSayWhy) {
    const std::string path = TempPath("handle");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Stream* s = StreamOpen(STREAM_TYPE_FILE, STREAM_ACCESS_WRITE, f);
    ASSERT_NE(s, nullptr);
    uint8_t four[4] = {9, 8, 7, 6};
    ASSERT_EQ(StreamWrite(s, four, 4), s);
    // Reading a file opened only for writing fails without reaching its end.
    uint8_t got[4];
    EXPECT_EQ(StreamRead(s, got, 4), 0u);
    EXPECT_EQ(TakeError(), CoreError(ERR_READ_FAILED));
    EXPECT_TRUE(StreamClose(s, nullptr));
    EXPECT_EQ(std::fwrite(four, 1, 4, f), 4u); // still open
    EXPECT_EQ(std::fclose(f), 0);
    // Four bytes written through the stream plus four written directly to the handle.
    EXPECT_EQ(std::filesystem::file_size(path), 8u);
    std::filesystem::remove(path);
}

TEST_F(Streams, FileHandleThatCannotTellIsRefused) {
    // A pipe has no position, so ftell fails on it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* f = fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(StreamOpen(STREAM_TYPE_FILE, STREAM_ACCESS_READ, f), nullptr);
    // This refusal is reported by the null result alone, unlike the failing opens above that
    // record an error.
    EXPECT_TRUE(NoError());
    // This also closes fds[0], which the FILE took over; the write end needs its own close.
    std::fclose(f);
    close(fds[1]);
}

namespace {
// Kept at file scope because the table entry is a plain function that receives just the handle.
int s_tellCalls = 0;
long CountingTell(void* h) {
    ++s_tellCalls;
    return std::ftell(static_cast<FILE*>(h));
}
} // namespace

TEST_F(Streams, FilesGoThroughTheEngineFileTable) {
    const std::string path = TempPath("table");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    auto* tell = g_engine->fileSystem.fsTell;
    g_engine->fileSystem.fsTell = CountingTell;
    s_tellCalls = 0;
    Stream* s = StreamOpen(STREAM_TYPE_FILE, STREAM_ACCESS_WRITE, f);
    // Restored before the checks, because a failed ASSERT returns from the test at once and would
    // leave the counting function in place.
    g_engine->fileSystem.fsTell = tell;
    EXPECT_EQ(s_tellCalls, 1);
    ASSERT_NE(s, nullptr);
    StreamClose(s, nullptr);
    std::fclose(f);
    std::filesystem::remove(path);
}

// A callback stream over a string, recording the calls it receives.
struct Custom {
    std::string data;
    size_t position = 0;
    // Makes writes and skips fail; reads ignore it.
    bool refuse = false;
    // One letter per call in order of arrival, added before refuse is looked at, so refused calls
    // show too.
    std::string log;
};
void CustomClose(void* u) { static_cast<Custom*>(u)->log += "c"; }
// Hands out what is left when asked for more, and reports that through the count alone.
uint32_t CustomRead(void* u, void* buffer, uint32_t length) {
    auto* c = static_cast<Custom*>(u);
    c->log += "r";
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, c->data.size() - c->position));
    std::memcpy(buffer, c->data.data() + c->position, n);
    c->position += n;
    return n;
}
bool CustomWrite(void* u, const void* buffer, uint32_t length) {
    auto* c = static_cast<Custom*>(u);
    c->log += "w";
    if (c->refuse) return false;
    c->data.append(static_cast<const char*>(buffer), length);
    return true;
}
// All or nothing: a skip that is too long leaves the position where it was, unlike a skip on a
// memory stream.
bool CustomSkip(void* u, uint32_t length) {
    auto* c = static_cast<Custom*>(u);
    c->log += "s";
    if (c->refuse || c->position + length > c->data.size()) return false;
    c->position += length;
    return true;
}

TEST_F(Streams, CallbackStreamsCallTheCallerAndPassItsResults) {
    Custom c;
    c.data = "0123456789";
    StreamCustom cb{CustomClose, CustomRead, CustomWrite, CustomSkip, &c};
    Stream* s = StreamOpen(STREAM_TYPE_CUSTOM, STREAM_ACCESS_READ, &cb);
    ASSERT_NE(s, nullptr);
    char got[8] = {};
    EXPECT_EQ(StreamRead(s, got, 3), 3u);
    EXPECT_EQ(std::string(got, 3), "012");
    EXPECT_EQ(StreamSkip(s, 0), s); // not passed on
    EXPECT_EQ(StreamSkip(s, 2), s);
    // 3 read and 2 skipped leave 5 of the 10 characters.
    EXPECT_EQ(StreamRead(s, got, 8), 5u);
    EXPECT_EQ(std::string(got, 5), "56789");
    EXPECT_EQ(StreamSkip(s, 1), nullptr);
    // The stream was opened for reading, yet the write reaches the callback: access is not
    // enforced for callback streams.
    EXPECT_EQ(StreamWrite(s, "ab", 2), s);
    c.refuse = true;
    EXPECT_EQ(StreamWrite(s, "cd", 2), nullptr);
    EXPECT_TRUE(StreamClose(s, nullptr));
    // Read, skip 2, read, the failed skip 1, write, the refused write, close. The skip of 0 has
    // left no letter.
    EXPECT_EQ(c.log, "rsrswwc");
    EXPECT_EQ(c.data, "0123456789ab");

    // Missing callbacks fail the call instead of jumping to null.
    StreamCustom none{nullptr, nullptr, nullptr, nullptr, nullptr};
    // The open accepts a table of nulls; the calls that need a callback fail later, while a close
    // without one succeeds.
    Stream* n = StreamOpen(STREAM_TYPE_CUSTOM, STREAM_ACCESS_READ, &none);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(StreamRead(n, got, 1), 0u);
    EXPECT_EQ(StreamWrite(n, got, 1), nullptr);
    EXPECT_EQ(StreamSkip(n, 1), nullptr);
    EXPECT_TRUE(StreamClose(n, nullptr));
}

} // namespace
