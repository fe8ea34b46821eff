// The standard keyframe scheme: per node a unit rotation quaternion and a
// translation, interpolated spherically. Registered with the keyframe
// toolkit by the hierarchical-animation plugin when it opens.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/vector.h"
#include "engine/tool/anim/anim.h"
#include "engine/tool/quat/quat.h"

// Bytes of a keyframe record on file: time, rotation, translation, offset of
// the node's previous keyframe (its index times this size).
constexpr int32_t KEYFRAME_STD_RECORD_SIZE = 36;

// Above this quaternion dot product the weights are linear.
constexpr float KEYFRAME_STD_SLERP_LIMIT = 0.999f;

struct KeyframeStdValues {
    Quaternion q;
    Vector3 t;
};

// A keyframe of an animation.
struct KeyframeStd {
    AnimKeyframeHeader head;
    KeyframeStdValues v;
};

// A player's node slot.
struct InterpolatedKeyframeStd {
    InterpolatedKeyframeHeader head;
    KeyframeStdValues v;
};

static_assert(offsetof(KeyframeStd, v) == offsetof(InterpolatedKeyframeStd, v),
              "keyframes and slots keep their values at one place");

// The values of a keyframe or slot.
inline KeyframeStdValues* KeyframeStdGetValues(void* keyframe) {
    return reinterpret_cast<KeyframeStdValues*>(static_cast<uint8_t*>(keyframe) +
                                                offsetof(KeyframeStd, v));
}

// The rotation part of `out` from a quaternion; position and flags untouched.
void KeyframeStdRotationMatrix(Matrix* out, const Quaternion* q);
// q1 q2, the Hamilton product.
Quaternion KeyframeStdQuaternionMultiply(const Quaternion& a, const Quaternion& b);

void KeyframeStdApply(Matrix* out, void* interpolated);
void KeyframeStdInterpolate(void* out, void* keyframe1, void* keyframe2, float time, void* custom);
void KeyframeStdBlend(void* out, void* in1, void* in2, float alpha);
void KeyframeStdAdd(void* out, void* in1, void* in2);
// A zero start rotation is refused: the keyframe stays, an error is posted.
void KeyframeStdMulRecip(void* keyframe, void* start);
Animation* KeyframeStdStreamRead(Stream* stream, Animation* animation);
bool KeyframeStdStreamWrite(const Animation* animation, Stream* stream);
int32_t KeyframeStdStreamGetSize(const Animation* animation);

// The scheme record (type KEYFRAME_TYPE_STANDARD).
KeyframeScheme KeyframeStdScheme();
