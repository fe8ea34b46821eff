// Keyframe animations and animation players. The toolkit knows nothing of
// what a keyframe holds: each keyframe type is a registered KeyframeScheme
// that reads the keyframes and interpolates between two of them.
#pragma once

#include <cstdint>

struct Matrix;
struct Stream;
struct Animation;
struct AnimPlayer;

constexpr uint32_t PLUGIN_ID_ANIM = 439;
constexpr uint32_t KEYFRAME_TYPE_STANDARD = 1;
constexpr uint32_t ANIMATION_FORMAT_VERSION = 0x100;
constexpr int32_t KEYFRAME_SCHEME_MAX = 16;

// Error codes posted with PLUGIN_ID_ANIM.
constexpr int32_t ERR_ANIM_SCHEME_REGISTERED = 0;
constexpr int32_t ERR_ANIM_SCHEME_TABLE_FULL = 1;
constexpr int32_t ERR_ANIM_UNKNOWN_SCHEME = 2;

// The head of every animation keyframe; the scheme's fields follow.
struct AnimKeyframeHeader {
    AnimKeyframeHeader* previous; // the node's keyframe before this one, or null
    float time;
};

// The head of every node slot of a player; the interpolated values follow.
struct InterpolatedKeyframeHeader {
    AnimKeyframeHeader* keyframe1; // at or before the current time
    AnimKeyframeHeader* keyframe2; // the node's next keyframe
};

using KeyframeApply = void (*)(Matrix* out, void* interpolated);
using KeyframeBlend = void (*)(void* out, void* in1, void* in2, float alpha);
using KeyframeInterpolate = void (*)(void* out, void* keyframe1, void* keyframe2, float time,
                                     void* customData);
using KeyframeAdd = void (*)(void* out, void* in1, void* in2);
using KeyframeMulRecip = void (*)(void* keyframe, void* start);
using KeyframeStreamRead = Animation* (*)(Stream* stream, Animation* animation);
using KeyframeStreamWrite = bool (*)(const Animation* animation, Stream* stream);
using KeyframeStreamGetSize = int32_t (*)(const Animation* animation);

struct KeyframeScheme {
    uint32_t typeId;
    int32_t interpolatedKeyframeSize; // bytes of a node slot, from InterpolatedKeyframeHeader
    int32_t animationKeyframeSize;    // bytes of a keyframe, from AnimKeyframeHeader
    KeyframeApply apply;
    KeyframeBlend blend;
    KeyframeInterpolate interpolate;
    KeyframeAdd add;
    KeyframeMulRecip mulRecip;
    KeyframeStreamRead streamRead;
    KeyframeStreamWrite streamWrite;
    KeyframeStreamGetSize streamGetSize;
    int32_t customDataSize;
};

// One block: this header, the keyframes, then the custom data.
struct Animation {
    KeyframeScheme* scheme;
    int32_t keyframeCount;
    uint32_t flags;
    float duration;
    void* keyframes;
    void* customData; // null when the scheme has none
};

// Returns the player to keep the callback, null to remove it.
using AnimPlayerCallback = AnimPlayer* (*)(AnimPlayer* player, void* data);

// One block: these fields, then nodeCount node slots.
struct AnimPlayer {
    Animation* animation;
    float currentTime;
    void* nextKeyframe; // null: the walk restarts at the next forward step
    AnimPlayerCallback timeCallback;
    void* timeCallbackData;
    float callbackTime;
    AnimPlayerCallback loopCallback;
    void* loopCallbackData;
    int32_t maxInterpolatedKeyframeSize;
    int32_t interpolatedKeyframeSize;
    int32_t animationKeyframeSize;
    int32_t nodeCount;
    KeyframeApply apply;
    KeyframeBlend blend;
    KeyframeInterpolate interpolate;
    KeyframeAdd add;
};

// Engine plugin: attach after EngineInit, before the engine opens and before
// the plugins that register schemes (they register from their own open).
bool AnimPluginAttach();
void* AnimPluginOpen(void* instance, int32_t offset, int32_t size);
void* AnimPluginClose(void* instance, int32_t offset, int32_t size);

// Copies the scheme into the table: 1, or 0 with an error posted (table
// full, type registered, or sizes too small for the headers or misaligned).
int32_t KeyframeSchemeRegister(const KeyframeScheme* scheme);
// The registered scheme of a type, or null.
KeyframeScheme* KeyframeSchemeFind(uint32_t typeId);

// Reads the first animation chunk of the named file; null on failure.
Animation* AnimationRead(const char* name);
// The same from a stream; reads the next animation chunk.
Animation* AnimationStreamRead(Stream* stream);
// A new animation of a registered type with room for `keyframeCount`
// keyframes (zero-filled), for tools that build animations; null on failure.
Animation* AnimationCreate(uint32_t typeId, int32_t keyframeCount, uint32_t flags, float duration);
Animation* AnimationDestroy(Animation* animation);
// Keyframe `index` of the animation's array.
AnimKeyframeHeader* AnimationGetKeyframe(const Animation* animation, int32_t index);

// For schemes' stream readers and writers: a keyframe's previous keyframe is
// stored on file as that keyframe's index times the scheme's on-file record
// size. Link sets keyframe `index`'s previous from such an offset: it must
// be a multiple of the record size and name an earlier keyframe, or the
// keyframe itself (no previous keyframe); false otherwise.
bool AnimationLinkKeyframe(Animation* animation, int32_t index, int32_t fileOffset,
                           int32_t fileRecordSize);
// The on-file offset of keyframe `index`'s previous keyframe (its own
// offset when it has none).
int32_t AnimationKeyframeFileOffset(const Animation* animation, int32_t index,
                                    int32_t fileRecordSize);

// A player of `nodeCount` nodes whose slots hold up to
// `maxInterpolatedKeyframeSize` bytes; null when memory fails or the sizes
// are unusable.
AnimPlayer* AnimPlayerCreate(int32_t nodeCount, int32_t maxInterpolatedKeyframeSize);
void AnimPlayerDestroy(AnimPlayer* player);
// Poses every node at time 0. 0 (nothing changed) when the animation has
// fewer than two keyframes per node or its slots would not fit.
int32_t AnimPlayerSetAnimation(AnimPlayer* player, Animation* animation);
AnimPlayer* AnimPlayerSetLoopCallback(AnimPlayer* player, AnimPlayerCallback callback, void* data);
// Fired when the time crosses `callbackTime`.
AnimPlayer* AnimPlayerSetTimeCallback(AnimPlayer* player, AnimPlayerCallback callback,
                                      float callbackTime, void* data);
int32_t AnimPlayerAddTime(AnimPlayer* player, float seconds);
int32_t AnimPlayerSubtractTime(AnimPlayer* player, float seconds);
int32_t AnimPlayerSetTime(AnimPlayer* player, float time);
// Node `node`'s slot.
InterpolatedKeyframeHeader* AnimPlayerGetInterpolatedKeyframe(const AnimPlayer* player,
                                                              int32_t node);
