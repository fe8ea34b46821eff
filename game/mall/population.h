// The weighted draw of the population step.
#pragma once

#include <cstdint>

// The first index whose running sum of percentages exceeds x (0..99); -1 when
// the percentages sum to x or less.
int32_t WeightedDraw(const uint8_t* percents, int32_t count, int32_t x);
