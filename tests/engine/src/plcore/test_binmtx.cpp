/*
 * Checks how a matrix is written to and read back from a binary stream: an outer chunk around a
 * struct chunk whose 52 payload bytes are twelve floats and a flag word. StructChunk builds the
 * expected or faulty bytes by hand, independently of the writer, and Skewed supplies numbers that
 * orthonormalising visibly changes. MatrixStreamRead starts at the struct chunk, so after a real
 * write the outer header must first be consumed with StreamFindChunk. Bytes from StructChunk have
 * no outer header and go straight to the reader.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/binmtx.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/stream.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

using MatrixChunks = StartedEngine;

// Not orthonormal: right is a little long and up leans towards right.
Matrix Skewed(uint32_t flags) {
    // The flags are whatever the caller claims, whether or not the numbers satisfy them, so flag
    // handling can be tested apart from the numbers.
    Matrix m{};
    m.right = {1.02f, 0.0f, 0.0f};
    m.up = {0.05f, 1.0f, 0.0f};
    m.at = {0.0f, 0.0f, 1.0f};
    m.position = {1.5f, -2.0f, 3.25f};
    m.flags = flags;
    return m;
}

// Exact comparison on purpose: a float that is stored and loaded must come back unchanged.
void ExpectVector(const Vector3& a, const Vector3& b) {
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}
void ExpectNumbers(const Matrix& a, const Matrix& b) {
    ExpectVector(a.right, b.right);
    ExpectVector(a.up, b.up);
    ExpectVector(a.at, b.at);
    ExpectVector(a.position, b.position);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    WriteU32LE(b, v);
    out.insert(out.end(), b, b + 4);
}
void PutF32(std::vector<uint8_t>& out, float v) {
    uint8_t b[4];
    WriteF32LE(b, v);
    out.insert(out.end(), b, b + 4);
}
// A matrix struct chunk with the given length, numbers, flag word and version.
std::vector<uint8_t> StructChunk(uint32_t length, const Matrix& m, uint32_t flags,
                                 uint32_t version = LIBRARY_VERSION) {
    // The natural payload is 48 bytes of floats plus 4 of flags. The resize then cuts or pads it:
    // length 24 keeps just right and up, length 60 appends eight 0xEE bytes.
    std::vector<uint8_t> payload;
    for (const Vector3* v : {&m.right, &m.up, &m.at, &m.position}) {
        PutF32(payload, v->x);
        PutF32(payload, v->y);
        PutF32(payload, v->z);
    }
    PutU32(payload, flags);
    payload.resize(length, 0xEE);
    std::vector<uint8_t> out;
    PutU32(out, CHUNK_STRUCT);
    PutU32(out, length);
    PutU32(out, LibraryStampEncode(version, LIBRARY_BUILD));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST_F(MatrixChunks, LayoutOfAWrittenMatrix) {
    Matrix m = Skewed(MATRIX_FLAG_NORMAL);
    // 64 is the 12-byte struct header plus the 52-byte payload. The outer header is not counted,
    // which is why the stream ends up 12 bytes longer.
    EXPECT_EQ(MatrixStreamGetSize(&m), 64u);
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_EQ(MatrixStreamWrite(&m, w), &m);
    std::vector<uint8_t> bytes = CloseWritten(w);
    ASSERT_EQ(bytes.size(), 12u + 64u);
    const std::vector<uint8_t> headers = {0x0D, 0, 0, 0, 64, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x14,
                                          0x01, 0, 0, 0, 52, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x14};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), headers);
    std::vector<uint8_t> expected = headers;
    // The first 12 bytes of the hand-built chunk are its own header, already present in the
    // expected headers, so just the payload is appended.
    std::vector<uint8_t> body = StructChunk(52, m, MATRIX_FLAG_NORMAL);
    expected.insert(expected.end(), body.begin() + 12, body.end());
    EXPECT_EQ(bytes, expected); // flag 1 alone: numbers stored untouched
}

// Flags given to the writer, flags stored, and whether the numbers were
// orthonormalised on the way out.
TEST_F(MatrixChunks, FlagsDecideWhetherNumbersAreOrthonormalised) {
    struct Case {
        uint32_t flags;
        uint32_t stored;
        bool orthonormalised;
    };
    // One flag alone leaves the numbers as they are; both together trigger the change. Bits above
    // the lowest two are not stored, so MATRIX_FLAGS_ALL comes out as 3.
    const Case cases[] = {
        {0, 0, false},
        {MATRIX_FLAG_NORMAL, 1, false},
        {MATRIX_FLAG_ORTHOGONAL, 2, false},
        {MATRIX_FLAGS_ORTHONORMAL, 3, true},
        {MATRIX_FLAGS_ALL, 3, true},
    };
    for (const Case& c : cases) {
        Matrix m = Skewed(c.flags);
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        ASSERT_EQ(MatrixStreamWrite(&m, w), &m);
        std::vector<uint8_t> bytes = CloseWritten(w);
        // The flag word follows two 12-byte headers and twelve 4-byte floats, at offset 72.
        EXPECT_EQ(ReadU32LE(&bytes[24 + 48]), c.stored) << c.flags;

        // Orthonormalised by the writer, and again by the reader.
        Matrix expected = Skewed(c.flags);
        // Both passes are repeated because the comparison is exact, and a second pass over rounded
        // numbers need not reproduce the same bits.
        if (c.orthonormalised) {
            MatrixOrthoNormalize(&expected, &expected);
            MatrixOrthoNormalize(&expected, &expected);
        }
        Stream* r = ReadOver(bytes);
        ASSERT_TRUE(StreamFindChunk(r, CHUNK_MATRIX, nullptr, nullptr));
        Matrix back{};
        ASSERT_EQ(MatrixStreamRead(r, &back), &back);
        EXPECT_EQ(back.flags, c.stored);
        ExpectNumbers(back, expected);
        StreamClose(r, nullptr);
    }
}

TEST_F(MatrixChunks, StoredFlags3MakeTheReaderOrthonormalise) {
    const Matrix skew = Skewed(0);
    std::vector<uint8_t> bytes = StructChunk(52, skew, 0xFFFFFFFFu); // only bits 0-1 kept
    Stream* r = ReadOver(bytes);
    // With no destination the reader allocates the matrix, and the caller must destroy it.
    Matrix* m = MatrixStreamRead(r, nullptr); // a new matrix
    ASSERT_NE(m, nullptr);
    Matrix expected = skew;
    MatrixOrthoNormalize(&expected, &expected);
    ExpectNumbers(*m, expected);
    EXPECT_EQ(m->flags, MATRIX_FLAGS_ORTHONORMAL);
    MatrixDestroy(m);
    StreamClose(r, nullptr);
}

TEST_F(MatrixChunks, StructLengthsOtherThan52) {
    const Matrix skew = Skewed(0);
    // Shorter: the missing numbers are zero.
    std::vector<uint8_t> shortBytes = StructChunk(24, skew, 1);
    Stream* r = ReadOver(shortBytes);
    // Starting from non-zero numbers and flags proves that the zeros below were written by the
    // reader and not left over.
    Matrix m = Skewed(3);
    ASSERT_EQ(MatrixStreamRead(r, &m), &m);
    ExpectVector(m.right, skew.right);
    ExpectVector(m.up, skew.up);
    ExpectVector(m.at, Vector3{0, 0, 0});
    ExpectVector(m.position, Vector3{0, 0, 0});
    // The flag word would sit at offset 48, beyond the 24 bytes present, so it reads as 0 although
    // 1 was passed to StructChunk.
    EXPECT_EQ(m.flags, 0u);
    StreamClose(r, nullptr);

    // Longer: the tail is skipped and the next chunk follows.
    std::vector<uint8_t> longBytes = StructChunk(60, skew, 1);
    // An empty string chunk as a marker: it is found just if the reader consumed all 60 bytes,
    // since stopping at 52 would leave padding to be taken for a header.
    PutU32(longBytes, CHUNK_STRING);
    PutU32(longBytes, 0);
    PutU32(longBytes, LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD));
    r = ReadOver(longBytes);
    ASSERT_EQ(MatrixStreamRead(r, &m), &m);
    ExpectNumbers(m, skew);
    EXPECT_TRUE(StreamFindChunk(r, CHUNK_STRING, nullptr, nullptr));
    EXPECT_TRUE(NoError());
    StreamClose(r, nullptr);
}

TEST_F(MatrixChunks, BadChunksAreRefused) {
    const Matrix skew = Skewed(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        EngineError error;
    };
    std::vector<uint8_t> cut = StructChunk(52, skew, 0);
    // The header still announces 52 bytes while 30 follow, so the data ends inside the payload.
    cut.resize(12 + 30);
    Case cases[] = {
        {"truncated struct", cut, CoreError(ERR_END_OF_STREAM)},
        {"refused version", StructChunk(52, skew, 0, 0x36000), CoreError(ERR_BAD_CHUNK_VERSION)},
        {"no struct", {}, CoreError(ERR_END_OF_STREAM)},
    };
    for (Case& c : cases) {
        Stream* r = ReadOver(c.bytes);
        Matrix m = Skewed(1);
        EXPECT_EQ(MatrixStreamRead(r, &m), nullptr) << c.what;
        // Taking the error also clears it. Otherwise the first case's error would be kept and hide
        // those of later cases.
        EXPECT_EQ(TakeError(), c.error) << c.what;
        ExpectNumbers(m, Skewed(1)); // untouched
        StreamClose(r, nullptr);
    }
}

// Write callback that accepts nothing, so the writer meets a failure as soon as data reaches the
// stream.
bool RefuseWrite(void*, const void*, uint32_t) { return false; }

TEST_F(MatrixChunks, FailedWriteIsReported) {
    StreamCustom cb{nullptr, nullptr, RefuseWrite, nullptr, nullptr};
    Stream* s = StreamOpen(STREAM_TYPE_CUSTOM, STREAM_ACCESS_WRITE, &cb);
    Matrix m = Skewed(0);
    EXPECT_EQ(MatrixStreamWrite(&m, s), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_WRITE_FAILED));
    StreamClose(s, nullptr);
}

} // namespace
