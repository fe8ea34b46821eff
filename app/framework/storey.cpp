#include "app/framework/storey.h"

#include <cmath>

int32_t StoreyFromHeight(float y) {
    // In double, so that a height of exactly half a storey rounds upwards.
    return static_cast<int32_t>(std::floor(static_cast<double>(y) / 4.02f + 0.5));
}
