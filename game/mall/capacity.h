// The mall's shopper capacity by its number of shops. Header-only, so the
// data generator writes the same figure the game computes.
#pragma once

#include <cstdint>

inline uint16_t MallCapacityForShops(uint32_t shops) {
    uint32_t capacity = 0;
    if (shops == 0) capacity = 0;
    else if (shops <= 25) capacity = 5 * shops;
    else if (shops <= 50) capacity = 2 * shops + 75;
    else capacity = shops + 125;
    return static_cast<uint16_t>(capacity > 400 ? 400 : capacity);
}
