/*
 * Works on matrices of three axis rows and a position, where a point becomes x * right + y * up +
 * z * at + position, so the product of a and b applies a first. Flag bits record what is known
 * about the numbers, and products and inverses rely on them for shortcuts, so code that edits the
 * fields itself must call MatrixClearFlags or MatrixUpdateFlags afterwards. MatrixModuleOpen sets
 * up the free list, multiply routine and tolerances in the engine's memory; without it the
 * arithmetic uses built-in defaults and MatrixCreate returns null.
 */
#include "engine/src/plcore/matrix.h"

#include <cmath>
#include <initializer_list>

#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"

namespace {
int32_t s_matrixOffset = -1;
bool s_matrixOpen = false;
FreeList s_matrixFreeListRecord;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kDefaultTolerances[3] = {MATRIX_DEFAULT_TOLERANCE, MATRIX_DEFAULT_TOLERANCE,
                                         MATRIX_DEFAULT_TOLERANCE};

MatrixModuleGlobals* Globals() {
    if (!s_matrixOpen || !g_engine) return nullptr;
    return reinterpret_cast<MatrixModuleGlobals*>(reinterpret_cast<char*>(g_engine) +
                                                  s_matrixOffset);
}

Vector3 Add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Scale(const Vector3& v, float s) { return {v.x * s, v.y * s, v.z * s}; }
float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// v.x * right + v.y * up + v.z * at of m.
Vector3 Rotated(const Vector3& v, const Matrix& m) {
    return {v.x * m.right.x + v.y * m.up.x + v.z * m.at.x,
            v.x * m.right.y + v.y * m.up.y + v.z * m.at.y,
            v.x * m.right.z + v.y * m.up.z + v.z * m.at.z};
}
float Square(float x) { return x * x; }

void SetIdentityNumbers(Matrix* m) {
    m->right = {1.0f, 0.0f, 0.0f};
    m->up = {0.0f, 1.0f, 0.0f};
    m->at = {0.0f, 0.0f, 1.0f};
    m->position = {0.0f, 0.0f, 0.0f};
}

bool IsIdentity(const Matrix* m) { return (m->flags & MATRIX_FLAG_IDENTITY) != 0; }

bool ValidCombine(int32_t combine) {
    if (combine == COMBINE_REPLACE || combine == COMBINE_PRECONCAT ||
        combine == COMBINE_POSTCONCAT) {
        return true;
    }
    ErrorPost(ERR_ID_CORE, ErrorCodeMake(ERR_INVALID_ARGUMENT, "Invalid combination type"));
    return false;
}

// The inverse of the 3 x 3 part by cofactors; a zero determinant counts as 1.
void InvertRotationPart(Matrix* out, const Matrix& in) {
    // The three cross products are the columns of the inverse, so out->right takes their x parts.
    // With axes scaled by 2, 4 and 5, bc.x is 20 and det is 40, giving right.x = 0.5.
    Vector3 bc = Cross(in.up, in.at);
    Vector3 ca = Cross(in.at, in.right);
    Vector3 ab = Cross(in.right, in.up);
    float det = Dot(in.right, bc);
    if (det == 0.0f) det = 1.0f;
    float r = 1.0f / det;
    out->right = {bc.x * r, ca.x * r, ab.x * r};
    out->up = {bc.y * r, ca.y * r, ab.y * r};
    out->at = {bc.z * r, ca.z * r, ab.z * r};
}
} // namespace

Matrix* MatrixCreate() {
    MatrixModuleGlobals* g = Globals();
    if (!g) return nullptr;
    auto* m = static_cast<Matrix*>(EngineFreeListAlloc(g->freeList));
    if (!m) return nullptr;
    *m = Matrix{};
    SetIdentityNumbers(m);
    m->flags = MATRIX_FLAGS_ALL;
    return m;
}

int32_t MatrixDestroy(Matrix* matrix) {
    MatrixModuleGlobals* g = Globals();
    if (matrix && g) EngineFreeListFree(g->freeList, matrix);
    return 1;
}

// Leaves out->flags to MatrixMultiply. out may be a but not b, as the rows of b are read again
// after out->right is written.
void MatrixMultiplyDefault(Matrix* out, const Matrix* a, const Matrix* b) {
    out->right = Rotated(a->right, *b);
    out->up = Rotated(a->up, *b);
    out->at = Rotated(a->at, *b);
    out->position = Add(Rotated(a->position, *b), b->position);
}

Matrix* MatrixMultiply(Matrix* out, const Matrix* a, const Matrix* b) {
    MatrixModuleGlobals* g = Globals();
    // The mask gates the identity shortcut: with its bit cleared, matrices flagged as identity are
    // multiplied in full.
    uint32_t mask = g ? g->identityMask : MATRIX_FLAG_IDENTITY;
    if (a->flags & mask & MATRIX_FLAG_IDENTITY) {
        *out = *b;
    } else if (b->flags & mask & MATRIX_FLAG_IDENTITY) {
        *out = *a;
    } else {
        (g ? g->multiply : MatrixMultiplyDefault)(out, a, b);
        // The product keeps a bit only when both factors carry it.
        out->flags = a->flags & b->flags;
    }
    return out;
}

int32_t MatrixSetMultiplyRoutine(MatrixMultiplyRoutine routine) {
    MatrixModuleGlobals* g = Globals();
    if (!g) return 0; // the routine lives in the module's slice
    g->multiply = routine ? routine : MatrixMultiplyDefault;
    return 1;
}

float MatrixDeterminant(const Matrix* m) { return Dot(m->right, Cross(m->up, m->at)); }

// Compares squared lengths with 1, which spares a square root: an axis of length 2 adds (4 - 1)^2
// = 9.
float MatrixNormalError(const Matrix* m) {
    return Square(Dot(m->right, m->right) - 1.0f) + Square(Dot(m->up, m->up) - 1.0f) +
           Square(Dot(m->at, m->at) - 1.0f);
}

float MatrixOrthogonalError(const Matrix* m) {
    return Square(Dot(m->right, m->up)) + Square(Dot(m->right, m->at)) + Square(Dot(m->up, m->at));
}

// The position counts too, so a pure translation by 0.1 scores 0.01.
float MatrixIdentityError(const Matrix* m) {
    Vector3 r = Sub(m->right, {1.0f, 0.0f, 0.0f});
    Vector3 u = Sub(m->up, {0.0f, 1.0f, 0.0f});
    Vector3 a = Sub(m->at, {0.0f, 0.0f, 1.0f});
    return Dot(r, r) + Dot(u, u) + Dot(a, a) + Dot(m->position, m->position);
}

// tolerances holds the limits for the normal, orthogonal and identity errors, in that order; null
// picks the module's own. Bits outside MATRIX_FLAGS_ALL survive.
Matrix* MatrixUpdateFlags(Matrix* m, const float* tolerances) {
    if (!tolerances) {
        MatrixModuleGlobals* g = Globals();
        tolerances = g ? g->tolerances : kDefaultTolerances;
    }
    bool normal = MatrixNormalError(m) <= tolerances[0];
    bool orthogonal = MatrixOrthogonalError(m) <= tolerances[1];
    bool identity = normal && orthogonal && MatrixIdentityError(m) <= tolerances[2];
    uint32_t flags = m->flags & ~MATRIX_FLAGS_ALL;
    if (normal) flags |= MATRIX_FLAG_NORMAL;
    if (orthogonal) flags |= MATRIX_FLAG_ORTHOGONAL;
    if (identity) flags |= MATRIX_FLAG_IDENTITY;
    m->flags = flags;
    return m;
}

Matrix* MatrixClearFlags(Matrix* m) {
    m->flags &= ~MATRIX_FLAGS_ALL;
    return m;
}

Matrix* MatrixOrthoNormalize(Matrix* out, const Matrix* in) {
    // Everything is read from in before out is written, so both may be the same matrix.
    Vector3 axes[3] = {in->right, in->up, in->at};
    Vector3 position = in->position;
    float recip[3];
    for (int i = 0; i < 3; ++i) {
        recip[i] = MathInvSqrt(Dot(axes[i], axes[i]));
        axes[i] = Scale(axes[i], recip[i]);
    }
    enum { R = 0, U = 1, A = 2 };
    // (X, Y, Z) run in the cyclic order right, up, at, so Z = X x Y keeps the handedness.
    int x = R, y = U;
    // An axis whose reciprocal is 0 gives no direction, so it is rebuilt from the other two.
    if (recip[R] == 0.0f) {
        x = U, y = A;
    } else if (recip[U] == 0.0f) {
        x = A, y = R;
    } else if (recip[A] == 0.0f) {
        x = R, y = U;
    } else {
        // The pair closest to a right angle becomes the base. With au = 0.5, ar = 0.1 and ur =
        // 0.3, x is at and y is right, so z = 3 - 2 - 0 = 1 and up is rebuilt.
        float au = std::fabs(Dot(axes[A], axes[U]));
        float ar = std::fabs(Dot(axes[A], axes[R]));
        float ur = std::fabs(Dot(axes[U], axes[R]));
        if (ar <= au) {
            if (ar < ur) x = A, y = R;
        } else {
            if (au < ur) x = U, y = A;
        }
    }
    int z = 3 - x - y;
    Vector3 third = Cross(axes[x], axes[y]);
    axes[z] = Scale(third, MathInvSqrt(Dot(third, third)));
    // X keeps its direction, while Y is rebuilt from Z and X, since the chosen pair need not be
    // exactly perpendicular.
    Vector3 second = Cross(axes[z], axes[x]);
    axes[y] = Scale(second, MathInvSqrt(Dot(second, second)));

    out->right = axes[R];
    out->up = axes[U];
    out->at = axes[A];
    out->position = position;
    // The remaining bits come from out, not in, so out->flags must hold a value before the call.
    out->flags = (out->flags & ~MATRIX_FLAG_IDENTITY) | MATRIX_FLAGS_ORTHONORMAL;
    return out;
}

Matrix* MatrixOrthoNormalizeThunk(Matrix* out, const Matrix* in) {
    return MatrixOrthoNormalize(out, in);
}

// k is 1 - cos and s is sin of the angle, and the axis must have unit length for the rows to come
// out orthonormal. For 90 degrees about (0, 0, 1), k and s are both 1 and right becomes (0, 1, 0).
Matrix* MatrixRotateOneMinusCosineSine(Matrix* m, const Vector3* unitAxis, float k, float s,
                                       int32_t combine) {
    if (!ValidCombine(combine)) return nullptr;
    const float x = unitAxis->x, y = unitAxis->y, z = unitAxis->z;
    Matrix rot{};
    rot.right = {1.0f - (1.0f - x * x) * k, x * y * k + z * s, z * x * k - y * s};
    rot.up = {x * y * k - z * s, 1.0f - (1.0f - y * y) * k, y * z * k + x * s};
    rot.at = {z * x * k + y * s, y * z * k - x * s, 1.0f - (1.0f - z * z) * k};
    rot.flags = MATRIX_FLAGS_ORTHONORMAL;

    if (combine == COMBINE_REPLACE || IsIdentity(m)) {
        *m = rot;
        return m;
    }
    // The product needs its own matrix because m is also an operand.
    Matrix product;
    if (combine == COMBINE_PRECONCAT) {
        MatrixMultiply(&product, &rot, m);
    } else {
        MatrixMultiply(&product, m, &rot);
    }
    *m = product;
    return m;
}

Matrix* MatrixRotate(Matrix* m, const Vector3* axis, float degrees, int32_t combine) {
    Vector3 unit;
    Vector3NormalizeFast(&unit, axis);
    float radians = degrees * kDegreesToRadians;
    float c = std::cos(radians);
    float s = std::sin(radians);
    return MatrixRotateOneMinusCosineSine(m, &unit, 1.0f - c, s, combine);
}

Matrix* MatrixScale(Matrix* m, const Vector3* s, int32_t combine) {
    if (!ValidCombine(combine)) return nullptr;
    // A scale before the matrix stretches its axes and leaves the position; a scale after it
    // multiplies the components of all four vectors. With position (3, 0, 0) and a scale of 2, x
    // stays 3 in the first case and becomes 6 in the second.
    switch (combine) {
    case COMBINE_REPLACE:
        SetIdentityNumbers(m);
        m->right.x = s->x;
        m->up.y = s->y;
        m->at.z = s->z;
        break;
    case COMBINE_PRECONCAT:
        m->right = Scale(m->right, s->x);
        m->up = Scale(m->up, s->y);
        m->at = Scale(m->at, s->z);
        break;
    default:
        for (Vector3* v : {&m->right, &m->up, &m->at, &m->position}) {
            *v = Vector3{v->x * s->x, v->y * s->y, v->z * s->z};
        }
        break;
    }
    // Scaled axes may no longer have unit length or be perpendicular, so the bits go, even for a
    // scale of 1.
    m->flags &= ~MATRIX_FLAGS_ALL;
    return m;
}

Matrix* MatrixTranslate(Matrix* m, const Vector3* t, int32_t combine) {
    if (!ValidCombine(combine)) return nullptr;
    switch (combine) {
    case COMBINE_REPLACE:
        SetIdentityNumbers(m);
        m->position = *t;
        m->flags |= MATRIX_FLAGS_ORTHONORMAL;
        break;
    case COMBINE_PRECONCAT:
        // t runs along the matrix's own axes: with right = (0, 1, 0), a t of (1, 0, 0) moves the
        // position by (0, 1, 0), where the default case moves it by (1, 0, 0).
        m->position = Add(m->position, Rotated(*t, *m));
        break;
    default:
        m->position = Add(m->position, *t);
        break;
    }
    // The axes have not been turned or stretched, so the other bits stay; identity goes even when
    // t is zero.
    m->flags &= ~MATRIX_FLAG_IDENTITY;
    return m;
}

Matrix* MatrixTransform(Matrix* m, const Matrix* o, int32_t combine) {
    if (!ValidCombine(combine)) return nullptr;
    Matrix product;
    switch (combine) {
    case COMBINE_REPLACE:
        *m = *o;
        break;
    case COMBINE_PRECONCAT:
        if (IsIdentity(o)) break;
        if (IsIdentity(m)) {
            *m = *o;
            break;
        }
        *m = *MatrixMultiply(&product, o, m);
        break;
    default:
        if (IsIdentity(m)) {
            *m = *o;
            break;
        }
        if (IsIdentity(o)) break;
        *m = *MatrixMultiply(&product, m, o);
        break;
    }
    return m;
}

Matrix* MatrixInvertGeneric(Matrix* out, const Matrix* in) {
    Matrix result{};
    InvertRotationPart(&result, *in);
    // Has to follow the 3 x 3 part, which it uses: for a scale of 2 and position (6, 0, 0), the
    // inverse position is -(6 * 0.5) = -3 in x.
    result.position = Scale(Rotated(in->position, result), -1.0f);
    result.flags = 0;
    *out = result;
    return out;
}

// Goes by the flags without checking the numbers, so orthonormal bits left on edited axes give a
// wrong inverse.
Matrix* MatrixInvert(Matrix* out, const Matrix* in) {
    if (IsIdentity(in)) {
        *out = *in;
        return out;
    }
    if ((in->flags & MATRIX_FLAGS_ORTHONORMAL) != MATRIX_FLAGS_ORTHONORMAL) {
        return MatrixInvertGeneric(out, in);
    }
    Matrix result{};
    // The inverse of orthonormal axes is their transpose, so no determinant is needed.
    result.right = {in->right.x, in->up.x, in->at.x};
    result.up = {in->right.y, in->up.y, in->at.y};
    result.at = {in->right.z, in->up.z, in->at.z};
    const Vector3& p = in->position;
    result.position = {-Dot(p, in->right), -Dot(p, in->up), -Dot(p, in->at)};
    result.flags = MATRIX_FLAGS_ORTHONORMAL;
    *out = result;
    return out;
}

// Recovers the axis of a half turn, where each sum of mirrored entries is 4 times the product of
// two axis components. Starting from the largest diagonal entry avoids a vector near zero: the
// diagonal (-1, -1, 1) gives (0, 0, 4), the z axis.
Vector3* MatrixAxisFromDiagonal(Vector3* axis, const Matrix* m) {
    const float rx = m->right.x, uy = m->up.y, az = m->at.z;
    Vector3 v;
    if (rx > uy) {
        if (rx > az) {
            v = {2.0f * (rx + 1.0f), m->up.x + m->right.y, m->at.x + m->right.z};
        } else {
            v = {m->at.x + m->right.z, m->at.y + m->up.z, 2.0f * (az + 1.0f)};
        }
    } else if (uy > az) {
        v = {m->up.x + m->right.y, 2.0f * (uy + 1.0f), m->at.y + m->up.z};
    } else {
        v = {m->at.x + m->right.z, m->at.y + m->up.z, 2.0f * (az + 1.0f)};
    }
    Vector3NormalizeFast(axis, &v);
    return axis;
}

const Matrix* MatrixQueryRotation(const Matrix* m, Vector3* axis, float* degrees, Vector3* centre) {
    // For a rotation, v is the axis times 2 sin and twoCos is 2 cos, so atan2 gives the angle
    // directly, between 0 and 180 degrees. A quarter turn about z has v = (0, 0, 2) and twoCos =
    // 0, which is 90.
    Vector3 v = {m->up.z - m->at.y, m->at.x - m->right.z, m->right.y - m->up.x};
    float length = Vector3Length(&v);
    float twoCos = m->right.x + m->up.y + m->at.z - 1.0f;
    *axis = length > 0.0f ? Scale(v, 1.0f / length) : Vector3{0.0f, 0.0f, 0.0f};
    float radians = std::atan2(length, twoCos);
    *degrees = radians * kRadiansToDegrees;
    // Near a half turn sin approaches 0 and v no longer fixes a direction, so the axis comes from
    // the diagonal instead.
    if (length <= 0.01f && twoCos <= 0.0f) MatrixAxisFromDiagonal(axis, m);

    // For a rotation (I - R) is singular along the axis, so its cofactor inverse
    // loses the centre; solve c (I - R) = p in the plane across the axis instead:
    // c = p/2 + sin / (2 (1 - cos)) (axis x p), p without its part along the axis.
    MatrixModuleGlobals* g = Globals();
    const float* tol = g ? g->tolerances : kDefaultTolerances;
    // Measured from the numbers, so the result does not depend on the flags being up to date.
    bool rotation = MatrixNormalError(m) <= tol[0] && MatrixOrthogonalError(m) <= tol[1];
    if (rotation) {
        float oneMinusCos = 1.0f - std::cos(radians);
        // With almost no turn there is no single centre and the division below would blow up, so
        // the centre is set to the origin.
        if (oneMinusCos <= 1e-6f) {
            *centre = Vector3{0.0f, 0.0f, 0.0f};
            return m;
        }
        // A half turn about z with position (2, 0, 0) gives centre (1, 0, 0), as sin is about 0
        // and only p / 2 remains.
        Vector3 p = Sub(m->position, Scale(*axis, Dot(m->position, *axis)));
        float k = std::sin(radians) / (2.0f * oneMinusCos);
        *centre = Add(Scale(p, 0.5f), Scale(Cross(*axis, p), k));
        return m;
    }
    // For other matrices the fixed point c satisfies c (I - M) = position, so I - M is inverted
    // and applied to the position.
    Matrix fixed{};
    fixed.right = Sub({1.0f, 0.0f, 0.0f}, m->right);
    fixed.up = Sub({0.0f, 1.0f, 0.0f}, m->up);
    fixed.at = Sub({0.0f, 0.0f, 1.0f}, m->at);
    fixed.flags = MATRIX_FLAG_NORMAL;
    Matrix inverse;
    MatrixInvertGeneric(&inverse, &fixed);
    Vector3TransformPoints(centre, &m->position, 1, &inverse);
    return m;
}

void* MatrixModuleOpen(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<MatrixModuleGlobals*>(static_cast<char*>(instance) + offset);
    g->freeList = FreeListCreate(sizeof(Matrix), MATRIX_FREELIST_BLOCK_ENTRIES, 16, 1,
                                 &s_matrixFreeListRecord);
    if (!g->freeList) return nullptr;
    g->identityMask = MATRIX_FLAG_IDENTITY;
    g->multiply = MatrixMultiplyDefault;
    for (float& t : g->tolerances) t = MATRIX_DEFAULT_TOLERANCE;
    // Stored only after the free list exists, so a failed first open leaves Globals() null.
    s_matrixOffset = offset;
    s_matrixOpen = true;
    return instance;
}

void* MatrixModuleClose(void* instance, int32_t offset, int32_t) {
    auto* g = reinterpret_cast<MatrixModuleGlobals*>(static_cast<char*>(instance) + offset);
    if (g->freeList) FreeListDestroy(g->freeList);
    g->freeList = nullptr;
    // From here Globals() gives null: MatrixCreate fails and MatrixMultiply uses the default
    // routine, even if another was set.
    s_matrixOpen = false;
    return instance;
}
