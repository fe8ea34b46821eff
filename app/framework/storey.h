// Storey numbers from heights: storeys stand 4.02 units apart.
#pragma once

#include <cstdint>

// y / 4.02 to the nearest whole number, halves upwards.
int32_t StoreyFromHeight(float y);
