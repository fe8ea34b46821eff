/*
 * Blends two matrices in two stages: setting them derives one turn axis and angle from start to
 * end, and interpolation then applies a fraction of that turn to the start while moving the
 * position along a straight line. The matrices must be set before interpolating, since a
 * referenced matrix is null until then. A referenced matrix is read again at interpolation time,
 * but the axis and angle are not recomputed, so changing its orientation calls for setting the
 * matrices again.
 */
#include "engine/tool/slerp/slerp.h"

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"

namespace {

Vector3 Lerp(const Vector3& a, const Vector3& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

void Normalize(Vector3* v) { Vector3NormalizeFast(v, v); }

} // namespace

Slerp* SlerpCreate(uint32_t flags) {
    auto* s = static_cast<Slerp*>(EngineMalloc(sizeof(Slerp)));
    if (!s) {
        ErrorPost(PLUGIN_ID_SLERP, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *s = Slerp{};
    s->flags = flags;
    if (!(flags & SLERP_REF_START) && !(s->start = MatrixCreate())) {
        SlerpDestroy(s);
        ErrorPost(PLUGIN_ID_SLERP, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (!(flags & SLERP_REF_END) && !(s->end = MatrixCreate())) {
        SlerpDestroy(s);
        ErrorPost(PLUGIN_ID_SLERP, ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return s;
}

Slerp* SlerpSetMatrices(Slerp* s, Matrix* start, Matrix* end) {
    if (s->flags & SLERP_REF_START) {
        s->start = start;
    } else {
        *s->start = *start;
    }
    if (s->flags & SLERP_REF_END) {
        s->end = end;
    } else {
        *s->end = *end;
    }
    Matrix inverse, turn;
    // Inverse start times end is the turn that, applied after the start, gives the end;
    // interpolation concatenates it in that same order.
    MatrixInvert(&inverse, s->start);
    MatrixMultiply(&turn, &inverse, s->end);
    Vector3 centre;
    MatrixQueryRotation(&turn, &s->axis, &s->angle, &centre);
    s->linear = s->angle < SLERP_LINEAR_ANGLE ? 1 : 0;
    return s;
}

Matrix* SlerpInterpolate(Slerp* s, Matrix* out, float t) {
    if (t <= 0.0f) {
        if (out != s->start) *out = *s->start;
        return out;
    }
    if (t >= 1.0f) {
        if (out != s->end) *out = *s->end;
        return out;
    }
    const Matrix& a = *s->start;
    const Matrix& b = *s->end;
    // Built in a local so that out may be the start or end matrix itself.
    Matrix m;
    if (!s->linear) {
        m = a;
        // The turn must not swing the position, which is interpolated separately below.
        m.position = {0.0f, 0.0f, 0.0f};
        MatrixRotate(&m, &s->axis, s->angle * t, COMBINE_POSTCONCAT);
    } else {
        m.right = Lerp(a.right, b.right, t);
        m.up = Lerp(a.up, b.up, t);
        m.at = Lerp(a.at, b.at, t);
        Normalize(&m.right);
        Normalize(&m.up);
        Normalize(&m.at);
        m.pad1 = m.pad2 = m.pad3 = 0;
    }
    m.position = Lerp(a.position, b.position, t);
    // Never flagged identity: a turn within the tolerance must still count.
    m.flags = 0;
    MatrixUpdateFlags(&m, nullptr);
    m.flags &= ~MATRIX_FLAG_IDENTITY;
    *out = m;
    return out;
}

void SlerpDestroy(Slerp* s) {
    if (!s) return;
    if (!(s->flags & SLERP_REF_START) && s->start) MatrixDestroy(s->start);
    if (!(s->flags & SLERP_REF_END) && s->end) MatrixDestroy(s->end);
    EngineFree(s);
}
