// Vertex blending by palette matrices. Positions and normals are read packed
// (12 bytes each) and written at `stride`; normals get no translation and
// are not renormalised; null normal pointers skip normals. Palette matrices
// are in engine layout. The plain names use SSE where the processor has it;
// the Scalar ones are portable.
#pragma once

#include <cstdint>

#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

void SkinBlendRigid(uint32_t count, const Matrix* matrix, uint8_t* outPositions,
                    const Vector3* inPositions, uint8_t* outNormals, const Vector3* inNormals,
                    uint32_t stride);
void SkinBlend1(uint32_t count, const uint32_t* indices, const Matrix* palette,
                uint8_t* outPositions, const Vector3* inPositions, uint8_t* outNormals,
                const Vector3* inNormals, uint32_t stride);
void SkinBlend2(uint32_t count, const float* weights, const uint32_t* indices,
                const Matrix* palette, uint8_t* outPositions, const Vector3* inPositions,
                uint8_t* outNormals, const Vector3* inNormals, uint32_t stride);
void SkinBlend4(uint32_t count, const float* weights, const uint32_t* indices,
                const Matrix* palette, uint8_t* outPositions, const Vector3* inPositions,
                uint8_t* outNormals, const Vector3* inNormals, uint32_t stride);

void SkinBlendRigidScalar(uint32_t count, const Matrix* matrix, uint8_t* outPositions,
                          const Vector3* inPositions, uint8_t* outNormals, const Vector3* inNormals,
                          uint32_t stride);
void SkinBlend1Scalar(uint32_t count, const uint32_t* indices, const Matrix* palette,
                      uint8_t* outPositions, const Vector3* inPositions, uint8_t* outNormals,
                      const Vector3* inNormals, uint32_t stride);
void SkinBlend2Scalar(uint32_t count, const float* weights, const uint32_t* indices,
                      const Matrix* palette, uint8_t* outPositions, const Vector3* inPositions,
                      uint8_t* outNormals, const Vector3* inNormals, uint32_t stride);
void SkinBlend4Scalar(uint32_t count, const float* weights, const uint32_t* indices,
                      const Matrix* palette, uint8_t* outPositions, const Vector3* inPositions,
                      uint8_t* outNormals, const Vector3* inNormals, uint32_t stride);

// 1 when the SSE versions are built in.
bool SkinBlendHasSSE();
