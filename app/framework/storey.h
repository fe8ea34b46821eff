// Storey numbers from heights: storeys stand 4.02 units apart.
#pragma once

#include <cstdint>

// y / 4.02 rounded half up (for y >= 0), truncated toward zero.
int32_t StoreyFromHeight(float y);
