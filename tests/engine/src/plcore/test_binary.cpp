/*
 * Checks the binary layer over streams: version stamps, chunk headers, the search for a chunk, and
 * arrays of integers and reals. Input is mostly built by hand with PutU32 and PutChunk and read
 * through a memory stream, so damaged data can be made as easily as good data. Output goes to a
 * memory stream or to a callback that logs each write. Errors stay pending in the engine until
 * TakeError fetches and clears them, so a test takes one before it provokes the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

using Chunks = StartedEngine;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    WriteU32LE(b, v);
    out.insert(out.end(), b, b + 4);
}
// A chunk with a raw stamp word and `payload` bytes of value 0xAB.
void PutChunk(std::vector<uint8_t>& out, uint32_t type, uint32_t length, uint32_t stamp,
              uint32_t payload) {
    // Type, length and stamp form the 12-byte header. The length is written as given and not taken
    // from `payload`, so a test can claim more bytes than there are.
    PutU32(out, type);
    PutU32(out, length);
    PutU32(out, stamp);
    out.insert(out.end(), payload, 0xAB);
}
uint32_t Stamp(uint32_t version) { return LibraryStampEncode(version, LIBRARY_BUILD); }

TEST(LibraryStamp, EncodesAndDecodesTheTable) {
    struct Case {
        uint32_t version, build, stamp;
    };
    // The stamps follow from taking 0x30000 off the version, moving bits 8 and up 14 places left
    // and the low six bits 16 places left; the build fills the lower half. For 0x3FF3F: 0xFF00 <<
    // 14 is 0x3FC00000, 0x3F << 16 is 0x003F0000, and with build 0xFFFF that gives 0x3FFFFFFF.
    const Case cases[] = {
        {0x35000, 0xFFFF, 0x1400FFFFu}, {0x34000, 0x0001, 0x10000001u},
        {0x33000, 0x0000, 0x0C000000u}, {0x31000, 0x1234, 0x04001234u},
        {0x3FF3F, 0xFFFF, 0x3FFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LibraryStampEncode(c.version, c.build), c.stamp) << std::hex << c.version;
        uint32_t v = 0, b = 0;
        LibraryStampDecode(c.stamp, &v, &b);
        EXPECT_EQ(v, c.version);
        EXPECT_EQ(b, c.build);
    }
    // A stamp with an empty upper half holds only a version.
    uint32_t v = 0, b = 7;
    // Such a stamp is the version shifted right by 8: 0x310 << 8 is 0x31000. The build starts as
    // 7, so 0 shows that it was written.
    LibraryStampDecode(0x00000310u, &v, &b);
    EXPECT_EQ(v, 0x31000u);
    EXPECT_EQ(b, 0u);
}

TEST(LibraryStamp, RoundTripsEveryVersionWithBits6And7Clear) {
    // 0x30000 alone encodes to an empty upper half, which reads as an old
    // version-only stamp.
    uint32_t old = 0;
    // The stamp is just 0x2A, the build, and is read as a version: 0x2A << 8 is 0x2A00.
    LibraryStampDecode(LibraryStampEncode(0x30000, 0x2A), &old, nullptr);
    EXPECT_EQ(old, 0x2A00u);
    for (uint32_t version = 0x30001; version <= 0x3FFFF; ++version) {
        // Bits 6 and 7 have no place in the stamp, so versions that use them can't come back
        // unchanged.
        if (version & 0xC0) continue;
        uint32_t v = 0, b = 0;
        LibraryStampDecode(LibraryStampEncode(version, 0x2A), &v, &b);
        // ASSERT ends the test at the first mismatch; EXPECT could print thousands of them.
        ASSERT_EQ(v, version) << std::hex << version;
        ASSERT_EQ(b, 0x2Au);
    }
}

TEST_F(Chunks, HeaderIsWrittenFieldByFieldAndReadBack) {
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(StreamWriteChunkHeader(w, CHUNK_CLUMP, 0x01020304, LIBRARY_VERSION, LIBRARY_BUILD),
              w);
    std::vector<uint8_t> bytes = CloseWritten(w);
    // Little-endian words: the type, the length 0x01020304 from its lowest byte up, and the stamp
    // 0x1400FFFF. The length is not checked against a payload; none is written.
    const std::vector<uint8_t> expected = {0x10, 0, 0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0x00, 0x14};
    EXPECT_EQ(bytes, expected);

    Stream* r = ReadOver(bytes);
    uint32_t type = 0, length = 0, version = 0, build = 0;
    ASSERT_TRUE(StreamReadChunkHeader(r, &type, &length, &version, &build));
    EXPECT_EQ(type, CHUNK_CLUMP);
    EXPECT_EQ(length, 0x01020304u);
    EXPECT_EQ(version, LIBRARY_VERSION);
    EXPECT_EQ(build, LIBRARY_BUILD);
    StreamClose(r, nullptr);

    // Out pointers may be null; a short header keeps the end-of-stream error.
    std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + 7);
    // Seven bytes end inside the length field: four of type and three of length.
    r = ReadOver(shortBytes);
    EXPECT_FALSE(StreamReadChunkHeader(r, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    StreamClose(r, nullptr);
}

TEST_F(Chunks, VersionWindowAcceptsWarnsAndRefuses) {
    struct Case {
        const char* what;
        uint32_t stamp;
        bool found;
        EngineError error;
    };
    // From 0x31000 to 0x33000 a chunk is found but leaves a version error pending; above that, up
    // to 0x35000, there is no error; outside the window it is refused with the same error. A
    // caller must therefore go by the result and not by the error alone.
    const Case cases[] = {
        {"0x31000 old stamp", 0x00000310u, true, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x33000 old stamp", 0x00000330u, true, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x31000", Stamp(0x31000), true, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x33000", Stamp(0x33000), true, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x33001", Stamp(0x33001), true, kNoError},
        {"0x34000", Stamp(0x34000), true, kNoError},
        {"0x35000", Stamp(0x35000), true, kNoError},
        {"0x30F00", 0x0000030Fu, false, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x35100", 0x00000351u, false, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x30FFF", Stamp(0x30FFF), false, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x35001", Stamp(0x35001), false, CoreError(ERR_BAD_CHUNK_VERSION)},
        {"0x36000", Stamp(0x36000), false, CoreError(ERR_BAD_CHUNK_VERSION)},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        PutChunk(bytes, CHUNK_STRUCT, 4, c.stamp, 4);
        Stream* s = ReadOver(bytes);
        uint32_t length = 0, version = 0;
        EXPECT_EQ(StreamFindChunk(s, CHUNK_STRUCT, &length, &version), c.found) << c.what;
        EXPECT_EQ(TakeError(), c.error) << c.what;
        if (c.found) {
            EXPECT_EQ(length, 4u) << c.what;
            // The 12 header bytes have been read, so the stream stands at the first payload byte.
            EXPECT_EQ(s->source.memory.position, 12u) << c.what;
        }
        StreamClose(s, nullptr);
    }
}

TEST_F(Chunks, FindChunkSkipsForeignChunksWhateverTheirVersion) {
    std::vector<uint8_t> bytes;
    PutChunk(bytes, CHUNK_STRING, 8, Stamp(LIBRARY_VERSION), 8);
    PutChunk(bytes, CHUNK_TEXTURE, 5, 0x00000200u, 5); // refused version, but not looked at
    PutChunk(bytes, CHUNK_EXTENSION, 0, Stamp(LIBRARY_VERSION), 0);
    // Written word by word, because PutChunk fills a payload with 0xAB and the test needs a value
    // it can recognise.
    PutU32(bytes, CHUNK_STRUCT);
    PutU32(bytes, 4);
    PutU32(bytes, Stamp(0x34005));
    PutU32(bytes, 0xDEADBEEFu);
    Stream* s = ReadOver(bytes);
    uint32_t length = 0, version = 0, value = 0;
    ASSERT_TRUE(StreamFindChunk(s, CHUNK_STRUCT, &length, &version));
    EXPECT_TRUE(NoError());
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(version, 0x34005u);
    // Reading the value proves that the skipping stopped exactly at the payload.
    ASSERT_EQ(StreamReadInt32s(s, &value, 4), s);
    EXPECT_EQ(value, 0xDEADBEEFu);
    StreamClose(s, nullptr);
}

TEST_F(Chunks, FindChunkFailsAtTheEndOfTheData) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> absent, overlong, cut;
    PutChunk(absent, CHUNK_STRING, 4, Stamp(LIBRARY_VERSION), 4);
    PutChunk(overlong, CHUNK_STRING, 100, Stamp(LIBRARY_VERSION), 4); // payload runs past the end
    // This header lies inside the 100 bytes the chunk before it claims, so the search must fail
    // and not find it.
    PutChunk(overlong, CHUNK_STRUCT, 0, Stamp(LIBRARY_VERSION), 0);
    PutChunk(cut, CHUNK_STRING, 0, Stamp(LIBRARY_VERSION), 0);
    cut.insert(cut.end(), {1, 0, 0}); // a header cut short
    std::vector<uint8_t> found;
    // The type matches here, but a match whose payload runs past the end of the data is refused
    // too.
    PutChunk(found, CHUNK_STRUCT, 0xFFFFFF00u, Stamp(LIBRARY_VERSION), 4); // claims 4 GB
    Case cases[] = {{"type absent", absent},
                    {"payload past the end", overlong},
                    {"header cut", cut},
                    {"empty", {}},
                    {"found chunk longer than the data", found}};
    // Not const, since ReadOver takes the bytes by non-const reference.
    for (Case& c : cases) {
        Stream* s = ReadOver(c.bytes);
        EXPECT_FALSE(StreamFindChunk(s, CHUNK_STRUCT, nullptr, nullptr)) << c.what;
        EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM)) << c.what;
        EXPECT_LE(s->source.memory.position, c.bytes.size());
        StreamClose(s, nullptr);
    }
}

// Records the size of every write a callback stream receives.
struct WriteLog {
    std::vector<uint32_t> sizes;
    std::vector<uint8_t> bytes;
};
bool LogWrite(void* u, const void* buffer, uint32_t length) {
    auto* log = static_cast<WriteLog*>(u);
    // Keeping the sizes apart from the bytes shows how the stream cut up a write, which the joined
    // bytes alone would hide.
    log->sizes.push_back(length);
    const auto* p = static_cast<const uint8_t*>(buffer);
    log->bytes.insert(log->bytes.end(), p, p + length);
    return true;
}

TEST_F(Chunks, ArraysAreLittleEndianAndRealsGoInPiecesOf256Bytes) {
    std::vector<float> reals(150);
    // Quarter steps up to 38.25 are exact in a float, so the values can be compared for equality
    // after the round trip.
    for (size_t i = 0; i < reals.size(); ++i) reals[i] = 1.0f + static_cast<float>(i) * 0.25f;
    WriteLog log;
    StreamCustom cb{nullptr, nullptr, LogWrite, nullptr, &log};
    Stream* s = StreamOpen(STREAM_TYPE_CUSTOM, STREAM_ACCESS_WRITE, &cb);
    ASSERT_EQ(StreamWriteReals(s, reals.data(), 600), s);
    StreamClose(s, nullptr);
    // 150 floats are 600 bytes: two full pieces of 256 and a rest of 88.
    EXPECT_EQ(log.sizes, (std::vector<uint32_t>{256, 256, 88}));
    ASSERT_EQ(log.bytes.size(), 600u);
    const std::vector<uint8_t> one = {0x00, 0x00, 0x80, 0x3F}; // 1.0f
    EXPECT_EQ(std::vector<uint8_t>(log.bytes.begin(), log.bytes.begin() + 4), one);
    for (size_t i = 0; i < reals.size(); ++i) EXPECT_EQ(ReadF32LE(&log.bytes[i * 4]), reals[i]);

    const int32_t ints[3] = {1, -2, 0x12345678};
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    // Lengths are in bytes, not elements: 12 for these three integers.
    ASSERT_EQ(StreamWriteInt32s(w, ints, sizeof ints), w);
    std::vector<uint8_t> bytes = CloseWritten(w);
    const std::vector<uint8_t> expected = {1,    0,    0,    0,    0xFE, 0xFF,
                                           0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(bytes, expected);
    int32_t back[3] = {};
    Stream* r = ReadOver(bytes);
    ASSERT_EQ(StreamReadInt32s(r, back, sizeof back), r);
    EXPECT_EQ(0, std::memcmp(back, ints, sizeof ints));
    StreamClose(r, nullptr);
}

TEST_F(Chunks, ShortArrayReadFailsAndEmptyOneSucceeds) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6};
    Stream* s = ReadOver(bytes);
    uint32_t values[2] = {};
    EXPECT_EQ(StreamReadInt32s(s, values, 0), s);
    EXPECT_TRUE(NoError());
    EXPECT_EQ(StreamReadInt32s(s, values, 8), nullptr); // only 6 bytes there
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    // The failed read of 8 has used up the 6 bytes that were there, so even a read of 4 now fails.
    EXPECT_EQ(StreamReadInt32s(s, values, 4), nullptr); // nothing left at all
    EXPECT_EQ(TakeError(), CoreError(ERR_END_OF_STREAM));
    StreamClose(s, nullptr);
}

// Takes the place of the engine's realloc, so that growing a buffer fails as if memory had run
// out.
void* FailingRealloc(void*, size_t) { return nullptr; }

TEST_F(Chunks, WritesFailWhenTheMemoryBufferCannotGrow) {
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    std::vector<int32_t> ints(200, 7); // 800 bytes: more than the first 512
    auto* realloc = g_engine->memory.memRealloc;
    g_engine->memory.memRealloc = FailingRealloc;
    // The integers fail as one piece and leave the buffer empty; otherwise the two 256-byte pieces
    // of reals below would not both fit into 512 bytes.
    EXPECT_EQ(StreamWriteInt32s(s, ints.data(), 800), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_OUT_OF_MEMORY));
    std::vector<float> reals(200, 1.0f);
    // The third piece, 288 bytes after two of 256 would need 800 in all, can't fit, so the call
    // fails although the first two stay in the stream.
    EXPECT_EQ(StreamWriteReals(s, reals.data(), 800), nullptr);
    g_engine->memory.memRealloc = realloc;
    EXPECT_EQ(CloseWritten(s).size(), 512u); // the two pieces that fitted
}

} // namespace
