// Compares the rows of two matrices (flags and padding words aside).
#pragma once

#include <gtest/gtest.h>

#include "engine/src/plcore/matrix.h"

// Rows 0 to 3 in a failure message are right, up, at and position. Each x, y and z may differ by
// up to `tolerance`; an index of -1 means that the caller gave none.
inline void ExpectRowsNear(const Matrix& a, const Matrix& b, float tolerance, const char* what,
                           int32_t index = -1) {
    const Vector3* ra[] = {&a.right, &a.up, &a.at, &a.position};
    const Vector3* rb[] = {&b.right, &b.up, &b.at, &b.position};
    for (int r = 0; r < 4; ++r) {
        EXPECT_NEAR(ra[r]->x, rb[r]->x, tolerance) << what << " " << index << " row " << r;
        EXPECT_NEAR(ra[r]->y, rb[r]->y, tolerance) << what << " " << index << " row " << r;
        EXPECT_NEAR(ra[r]->z, rb[r]->z, tolerance) << what << " " << index << " row " << r;
    }
}
