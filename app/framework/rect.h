#pragma once

// True when left <= x <= right and top <= y <= bottom; rect is
// {left, top, right, bottom} and its edges count as inside.
inline bool PointInRect(const float rect[4], float x, float y) {
    return rect[0] <= x && x <= rect[2] && rect[1] <= y && y <= rect[3];
}
