// A keyframe scheme for tests and fuzzing: the standard on-file record (time,
// rotation quaternion, translation, previous offset; 36 bytes) with every
// value interpolated linearly, and the writer the toolkit itself lacks.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/tool/anim/anim.h"

namespace anim_test {

constexpr int32_t kRecordSize = 36;
constexpr int32_t kValues = 7; // quaternion x, y, z, w, translation x, y, z

struct Keyframe {
    AnimKeyframeHeader head;
    float v[kValues];
};

struct Interpolated {
    InterpolatedKeyframeHeader head;
    float v[kValues];
};

inline void Interpolate(void* out, void* k1, void* k2, float time, void*) {
    auto* o = static_cast<Interpolated*>(out);
    const auto* a = static_cast<const Keyframe*>(k1);
    const auto* b = static_cast<const Keyframe*>(k2);
    const float span = b->head.time - a->head.time;
    const float f = span > 0.0f ? (time - a->head.time) / span : 0.0f;
    for (int i = 0; i < kValues; ++i) o->v[i] = a->v[i] + (b->v[i] - a->v[i]) * f;
}

inline Animation* StreamReadKeys(Stream* stream, Animation* animation) {
    for (int32_t i = 0; i < animation->keyframeCount; ++i) {
        uint8_t rec[kRecordSize];
        if (StreamRead(stream, rec, kRecordSize) != kRecordSize) return nullptr;
        auto* k = reinterpret_cast<Keyframe*>(AnimationGetKeyframe(animation, i));
        k->head.time = ReadF32LE(rec);
        for (int j = 0; j < kValues; ++j) k->v[j] = ReadF32LE(rec + 4 + 4 * j);
        const auto offset = static_cast<int32_t>(ReadU32LE(rec + 32));
        if (!AnimationLinkKeyframe(animation, i, offset, kRecordSize)) return nullptr;
    }
    return animation;
}

inline bool StreamWriteKeys(const Animation* animation, Stream* stream) {
    for (int32_t i = 0; i < animation->keyframeCount; ++i) {
        const auto* k = reinterpret_cast<const Keyframe*>(AnimationGetKeyframe(animation, i));
        uint8_t rec[kRecordSize];
        WriteF32LE(rec, k->head.time);
        for (int j = 0; j < kValues; ++j) WriteF32LE(rec + 4 + 4 * j, k->v[j]);
        WriteU32LE(rec + 32,
                   static_cast<uint32_t>(AnimationKeyframeFileOffset(animation, i, kRecordSize)));
        if (!StreamWrite(stream, rec, kRecordSize)) return false;
    }
    return true;
}

inline int32_t StreamKeysSize(const Animation* animation) {
    return animation->keyframeCount * kRecordSize;
}

inline KeyframeScheme Scheme(uint32_t typeId = KEYFRAME_TYPE_STANDARD) {
    KeyframeScheme s{};
    s.typeId = typeId;
    s.interpolatedKeyframeSize = sizeof(Interpolated);
    s.animationKeyframeSize = sizeof(Keyframe);
    s.interpolate = Interpolate;
    s.streamRead = StreamReadKeys;
    s.streamWrite = StreamWriteKeys;
    s.streamGetSize = StreamKeysSize;
    return s;
}

// The animation chunk: header, body header, then the scheme's keyframes.
inline bool WriteAnimation(const Animation* a, Stream* stream) {
    const KeyframeScheme* s = a->scheme;
    const auto length = static_cast<uint32_t>(20 + s->streamGetSize(a));
    uint8_t head[20];
    WriteU32LE(head, ANIMATION_FORMAT_VERSION);
    WriteU32LE(head + 4, s->typeId);
    WriteU32LE(head + 8, static_cast<uint32_t>(a->keyframeCount));
    WriteU32LE(head + 12, a->flags);
    WriteF32LE(head + 16, a->duration);
    return StreamWriteChunkHeader(stream, CHUNK_ANIMATION, length, LIBRARY_VERSION,
                                  LIBRARY_BUILD) &&
           StreamWrite(stream, head, sizeof head) && s->streamWrite(a, stream);
}

// One keyframe of a hand-made animation: node value x (translation x),
// previous keyframe by index (-1: none).
struct Key {
    float time;
    float x;
    int32_t previous;
};

inline Animation* Build(const Key* keys, int32_t count, float duration, uint32_t flags = 0) {
    Animation* a = AnimationCreate(KEYFRAME_TYPE_STANDARD, count, flags, duration);
    if (!a) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
        auto* k = reinterpret_cast<Keyframe*>(AnimationGetKeyframe(a, i));
        k->head.time = keys[i].time;
        k->head.previous =
            keys[i].previous >= 0 ? AnimationGetKeyframe(a, keys[i].previous) : nullptr;
        k->v[3] = 1.0f; // identity rotation
        k->v[4] = keys[i].x;
        k->v[5] = static_cast<float>(i); // marks the record
    }
    return a;
}

// A two-node animation of three seconds, in walk order.
constexpr Key kTwoNodes[] = {
    {0, 0, -1}, {0, 10, -1}, // first keyframes of nodes 0 and 1
    {1, 2, 0},  {2, 14, 1},  // their second keyframes
    {3, -2, 2},              // node 0 from time 1
    {3, 20, 3},              // node 1 from time 2
};
constexpr int32_t kTwoNodesCount = 6;
constexpr float kTwoNodesDuration = 3.0f;

} // namespace anim_test
