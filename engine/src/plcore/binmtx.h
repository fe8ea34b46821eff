// The matrix chunk: a CHUNK_MATRIX holding one 52-byte CHUNK_STRUCT with
// right, up, at, position and the orthonormal flag bits.
#pragma once

#include <cstdint>

struct Matrix;
struct Stream;
struct Vector3;

constexpr uint32_t MATRIX_CHUNK_LENGTH = 64;
constexpr uint32_t MATRIX_STRUCT_LENGTH = 52;

// A vector in a byte buffer: three little-endian floats (12 bytes).
void WriteVector3LE(uint8_t* p, const Vector3& v);
Vector3 ReadVector3LE(const uint8_t* p);

uint32_t MatrixStreamGetSize(const Matrix* matrix);
const Matrix* MatrixStreamWrite(const Matrix* matrix, Stream* stream);
// Reads the struct of a matrix chunk the caller found; without a matrix, a
// new one is created.
Matrix* MatrixStreamRead(Stream* stream, Matrix* matrix);
