/*
 * Converts a rotation matrix to a quaternion, branching on the trace and the largest diagonal
 * entry so that the divisor s is not near zero.
 */
#include "engine/tool/quat/quat.h"

#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"

int32_t QuaternionFromMatrix(Quaternion* out, const Matrix* m) {
    if (!out || !m) return 0;
    const Vector3& r = m->right;
    const Vector3& u = m->up;
    const Vector3& a = m->at;
    const float trace = r.x + u.y + a.z;
    // s is twice the component set first, and k is a quarter of that component's inverse. The
    // identity has trace 3, so s is 2, w is 1 and the rest are 0.
    if (trace > 0.0f) {
        const float s = MathSqrt(trace + 1.0f);
        const float k = 0.5f / s;
        out->w = s * 0.5f;
        out->x = (u.z - a.y) * k;
        out->y = (a.x - r.z) * k;
        out->z = (r.y - u.x) * k;
    } else if (r.x > u.y && r.x > a.z) {
        // A half turn about x has trace -1 and comes here: s is 2 and x is 1.
        const float s = MathSqrt(r.x - (a.z + u.y) + 1.0f);
        const float k = 0.5f / s;
        out->x = s * 0.5f;
        out->w = (u.z - a.y) * k;
        out->y = (u.x + r.y) * k;
        out->z = (a.x + r.z) * k;
    } else if (u.y >= r.x && u.y > a.z) {
        const float s = MathSqrt(u.y - (a.z + r.x) + 1.0f);
        const float k = 0.5f / s;
        out->y = s * 0.5f;
        out->w = (a.x - r.z) * k;
        out->z = (a.y + u.z) * k;
        out->x = (u.x + r.y) * k;
    } else {
        const float s = MathSqrt(a.z - (u.y + r.x) + 1.0f);
        const float k = 0.5f / s;
        out->z = s * 0.5f;
        out->w = (r.y - u.x) * k;
        out->x = (a.x + r.z) * k;
        out->y = (a.y + u.z) * k;
    }
    return 1;
}
