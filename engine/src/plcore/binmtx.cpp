/*
 * Converts a matrix to and from its chunk form through a 52-byte local buffer. The writer emits
 * both headers and then the body, while the reader starts at the inner struct, because its caller
 * has already consumed the CHUNK_MATRIX header. Both directions keep only the orthonormal bits of
 * the flags and straighten the axes when all of those bits are set.
 */
#include "engine/src/plcore/binmtx.h"

#include <cstring>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/stream.h"

void WriteVector3LE(uint8_t* p, const Vector3& v) {
    WriteF32LE(p, v.x);
    WriteF32LE(p + 4, v.y);
    WriteF32LE(p + 8, v.z);
}

Vector3 ReadVector3LE(const uint8_t* p) {
    return Vector3{ReadF32LE(p), ReadF32LE(p + 4), ReadF32LE(p + 8)};
}

// Counts the inner struct header and its body, 12 + 52 = 64, but not the outer header, which takes
// another 12 bytes in the stream.
uint32_t MatrixStreamGetSize(const Matrix*) { return MATRIX_CHUNK_LENGTH; }

const Matrix* MatrixStreamWrite(const Matrix* matrix, Stream* stream) {
    // The axes are straightened in a copy, so the caller's matrix keeps its numbers.
    Matrix copy = *matrix;
    if ((copy.flags & MATRIX_FLAGS_ORTHONORMAL) == MATRIX_FLAGS_ORTHONORMAL) {
        MatrixOrthoNormalize(&copy, &copy);
    }
    uint8_t bytes[MATRIX_STRUCT_LENGTH];
    WriteVector3LE(bytes, copy.right);
    WriteVector3LE(bytes + 12, copy.up);
    WriteVector3LE(bytes + 24, copy.at);
    WriteVector3LE(bytes + 36, copy.position);
    WriteU32LE(bytes + 48, copy.flags & MATRIX_FLAGS_ORTHONORMAL);
    if (!StreamWriteChunkHeader(stream, CHUNK_MATRIX, MATRIX_CHUNK_LENGTH, LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !StreamWriteChunkHeader(stream, CHUNK_STRUCT, MATRIX_STRUCT_LENGTH, LIBRARY_VERSION,
                                LIBRARY_BUILD) ||
        !StreamWrite(stream, bytes, MATRIX_STRUCT_LENGTH)) {
        ErrorPost(ERR_ID_CORE, ERR_WRITE_FAILED);
        return nullptr;
    }
    return matrix;
}

Matrix* MatrixStreamRead(Stream* stream, Matrix* matrix) {
    uint32_t length = 0, version = 0;
    if (!StreamFindChunk(stream, CHUNK_STRUCT, &length, &version)) return nullptr;
    if (version < LIBRARY_VERSION_MIN || version > LIBRARY_VERSION_MAX) {
        ErrorPost(ERR_ID_CORE, ERR_BAD_CHUNK_VERSION);
        return nullptr;
    }
    // A shorter struct leaves the rest zero; a longer one has its tail skipped.
    uint8_t bytes[MATRIX_STRUCT_LENGTH] = {};
    // A 48-byte struct fills the four vectors and leaves the flag word zero, so no straightening
    // follows.
    const uint32_t take = length < MATRIX_STRUCT_LENGTH ? length : MATRIX_STRUCT_LENGTH;
    if (StreamRead(stream, bytes, take) != take) {
        ErrorPost(ERR_ID_CORE, ERR_READ_FAILED);
        return nullptr;
    }
    if (length > take && !StreamSkip(stream, length - take)) return nullptr;

    // Creation waits until the body has been read, so the failures above leave no new matrix to
    // free.
    if (!matrix) {
        matrix = MatrixCreate();
        if (!matrix) return nullptr;
    }
    matrix->right = ReadVector3LE(bytes);
    matrix->up = ReadVector3LE(bytes + 12);
    matrix->at = ReadVector3LE(bytes + 24);
    matrix->position = ReadVector3LE(bytes + 36);
    matrix->flags = ReadU32LE(bytes + 48) & MATRIX_FLAGS_ORTHONORMAL;
    if (matrix->flags == MATRIX_FLAGS_ORTHONORMAL) MatrixOrthoNormalize(matrix, matrix);
    return matrix;
}
