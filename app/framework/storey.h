// Storey numbers from heights: storeys stand 4.02 units apart.
#pragma once

#include <cstdint>

// The storey height in world units.
constexpr float kStoreyHeight = 4.02f;

// y / 4.02 rounded half up (for y >= 0), truncated toward zero.
int32_t StoreyFromHeight(float y);
