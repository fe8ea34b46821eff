/*
 * Turns keyframes made of a quaternion and a translation into matrices, and interpolates, blends,
 * combines and streams them. The keyframe toolkit gets these functions as callbacks in the record
 * that KeyframeStdScheme fills. Interpolation and blending share InterpolateValues and differ only
 * in where the factor comes from. Keyframes and player slots keep their values at the same offset,
 * so KeyframeStdGetValues serves both. The read and write functions must agree on one
 * little-endian record layout.
 */
#include "engine/plugin/hanim/stdkey.h"

#include <cmath>

#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"

namespace {

float Dot(const Quaternion& a, const Quaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// out = a and b at factor f. A b on the far side of a is negated in place so
// that the shorter arc is taken.
void InterpolateValues(KeyframeStdValues* out, const KeyframeStdValues* a, KeyframeStdValues* b,
                       float f) {
    // Held in a local until the end, so that out may share its storage with a or b.
    const Vector3 t{a->t.x + (b->t.x - a->t.x) * f, a->t.y + (b->t.y - a->t.y) * f,
                    a->t.z + (b->t.z - a->t.z) * f};
    float d = Dot(a->q, b->q);
    // q and -q are the same rotation. Flipping b also flips the sign of the dot product, so acos
    // below gets a value from 0 up to the limit.
    if (d < 0.0f) {
        b->q = Quaternion{-b->q.x, -b->q.y, -b->q.z, -b->q.w};
        d = -d;
    }
    float wa = 1.0f - f;
    float wb = f;
    // Near-equal quaternions keep the linear weights, since dividing by the sine of a tiny angle
    // loses precision. With d = 0.7071, theta is 0.785, and f = 0.5 gives both weights 0.3827 /
    // 0.7071 = 0.541.
    if (d < KEYFRAME_STD_SLERP_LIMIT) {
        const float theta = std::acos(d);
        const float s = 1.0f / std::sin(theta);
        wa = std::sin((1.0f - f) * theta) * s;
        wb = std::sin(f * theta) * s;
    }
    out->q = Quaternion{wa * a->q.x + wb * b->q.x, wa * a->q.y + wb * b->q.y,
                        wa * a->q.z + wb * b->q.z, wa * a->q.w + wb * b->q.w};
    out->t = t;
}

} // namespace

// Each row is the image of one axis, for a unit q. A quarter turn about z, q = (0, 0, 0.7071,
// 0.7071), gives right = (0, 1, 0) and up = (-1, 0, 0).
void KeyframeStdRotationMatrix(Matrix* m, const Quaternion* q) {
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    m->right = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)};
    m->up = {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)};
    m->at = {2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)};
}

// The order matters: the product a b turns by b first and then by a.
Quaternion KeyframeStdQuaternionMultiply(const Quaternion& a, const Quaternion& b) {
    return Quaternion{
        a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y),
        a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
        a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x),
        a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z),
    };
}

void KeyframeStdApply(Matrix* out, void* interpolated) {
    const KeyframeStdValues* v = KeyframeStdGetValues(interpolated);
    KeyframeStdRotationMatrix(out, &v->q);
    out->position = v->t;
    // Holds on condition that q is a unit quaternion, which makes the three rows orthonormal.
    out->flags = MATRIX_FLAGS_ORTHONORMAL;
    out->pad1 = out->pad2 = out->pad3 = 0;
}

// The keyframes are not const because the second one's quaternion may change sign in place; its
// rotation stays the same.
void KeyframeStdInterpolate(void* out, void* keyframe1, void* keyframe2, float time, void*) {
    const float t1 = static_cast<const AnimKeyframeHeader*>(keyframe1)->time;
    const float t2 = static_cast<const AnimKeyframeHeader*>(keyframe2)->time;
    // Keyframes at one time give the first.
    const float span = t2 - t1;
    // Keyframes at 1.0 and 3.0 give f = 0.25 at time 1.5. f is not clamped, so a time outside the
    // pair extrapolates.
    const float f = span != 0.0f ? (time - t1) / span : 0.0f;
    InterpolateValues(KeyframeStdGetValues(out), KeyframeStdGetValues(keyframe1),
                      KeyframeStdGetValues(keyframe2), f);
}

void KeyframeStdBlend(void* out, void* in1, void* in2, float alpha) {
    InterpolateValues(KeyframeStdGetValues(out), KeyframeStdGetValues(in1),
                      KeyframeStdGetValues(in2), alpha);
}

void KeyframeStdAdd(void* out, void* in1, void* in2) {
    const KeyframeStdValues* a = KeyframeStdGetValues(in1);
    const KeyframeStdValues* b = KeyframeStdGetValues(in2);
    // Built complete before it is stored, so out may be in1 or in2.
    const KeyframeStdValues sum{KeyframeStdQuaternionMultiply(a->q, b->q),
                                {a->t.x + b->t.x, a->t.y + b->t.y, a->t.z + b->t.z}};
    *KeyframeStdGetValues(out) = sum;
}

// Leaves what takes start to the keyframe: KeyframeStdAdd with start as in1 and this result as in2
// gives the keyframe's old values back, up to rounding.
void KeyframeStdMulRecip(void* keyframe, void* start) {
    KeyframeStdValues* a = KeyframeStdGetValues(keyframe);
    const KeyframeStdValues* b = KeyframeStdGetValues(start);
    const float n = Dot(b->q, b->q);
    // Written as a negated comparison so that NaN is refused too.
    if (!(n > 0.0f) || !std::isfinite(n)) {
        ErrorPost(PLUGIN_ID_HANIM, ERR_INVALID_ARGUMENT);
        return;
    }
    // Dividing the conjugate by the squared length inverts non-unit quaternions as well: (0, 0, 0,
    // 2) has n = 4 and the inverse (0, 0, 0, 0.5).
    const float k = 1.0f / n;
    const Quaternion inverse{-b->q.x * k, -b->q.y * k, -b->q.z * k, b->q.w * k};
    a->q = KeyframeStdQuaternionMultiply(inverse, a->q);
    a->t = Vector3{a->t.x - b->t.x, a->t.y - b->t.y, a->t.z - b->t.z};
}

namespace {
Animation* Refuse() {
    ErrorPost(PLUGIN_ID_HANIM, ERR_READ_FAILED);
    return nullptr;
}
} // namespace

// On failure the animation is not freed here, and the keyframes read so far stay filled in.
Animation* KeyframeStdStreamRead(Stream* stream, Animation* animation) {
    for (int32_t i = 0; i < animation->keyframeCount; ++i) {
        uint8_t rec[KEYFRAME_STD_RECORD_SIZE];
        if (StreamRead(stream, rec, sizeof rec) != sizeof rec) return Refuse();
        auto* k = reinterpret_cast<KeyframeStd*>(AnimationGetKeyframe(animation, i));
        k->head.time = ReadF32LE(rec);
        k->v.q = Quaternion{ReadF32LE(rec + 4), ReadF32LE(rec + 8), ReadF32LE(rec + 12),
                            ReadF32LE(rec + 16)};
        k->v.t = Vector3{ReadF32LE(rec + 20), ReadF32LE(rec + 24), ReadF32LE(rec + 28)};
        // A byte offset in file records, not in memory: a previous keyframe with index 5 is stored
        // as 180.
        const auto offset = static_cast<int32_t>(ReadU32LE(rec + 32));
        if (!AnimationLinkKeyframe(animation, i, offset, KEYFRAME_STD_RECORD_SIZE)) return Refuse();
    }
    return animation;
}

bool KeyframeStdStreamWrite(const Animation* animation, Stream* stream) {
    for (int32_t i = 0; i < animation->keyframeCount; ++i) {
        const auto* k = reinterpret_cast<const KeyframeStd*>(AnimationGetKeyframe(animation, i));
        uint8_t rec[KEYFRAME_STD_RECORD_SIZE];
        WriteF32LE(rec, k->head.time);
        WriteF32LE(rec + 4, k->v.q.x);
        WriteF32LE(rec + 8, k->v.q.y);
        WriteF32LE(rec + 12, k->v.q.z);
        WriteF32LE(rec + 16, k->v.q.w);
        WriteF32LE(rec + 20, k->v.t.x);
        WriteF32LE(rec + 24, k->v.t.y);
        WriteF32LE(rec + 28, k->v.t.z);
        WriteU32LE(rec + 32, static_cast<uint32_t>(AnimationKeyframeFileOffset(
                                 animation, i, KEYFRAME_STD_RECORD_SIZE)));
        if (!StreamWrite(stream, rec, sizeof rec)) return false;
    }
    return true;
}

int32_t KeyframeStdStreamGetSize(const Animation* animation) {
    return animation->keyframeCount * KEYFRAME_STD_RECORD_SIZE;
}

KeyframeScheme KeyframeStdScheme() {
    KeyframeScheme s{};
    s.typeId = KEYFRAME_TYPE_STANDARD;
    s.interpolatedKeyframeSize = sizeof(InterpolatedKeyframeStd);
    s.animationKeyframeSize = sizeof(KeyframeStd);
    s.apply = KeyframeStdApply;
    s.blend = KeyframeStdBlend;
    s.interpolate = KeyframeStdInterpolate;
    s.add = KeyframeStdAdd;
    s.mulRecip = KeyframeStdMulRecip;
    s.streamRead = KeyframeStdStreamRead;
    s.streamWrite = KeyframeStdStreamWrite;
    s.streamGetSize = KeyframeStdStreamGetSize;
    s.customDataSize = 0;
    return s;
}
