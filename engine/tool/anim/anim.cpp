/*
 * Plays keyframe animations whose keyframe layout is left to registered schemes, and reads them
 * from chunked streams. A scheme is copied into a fixed table, and an animation points at its
 * entry there. A player gives each node a slot holding a pair of keyframes around the current
 * time. Forward steps take keyframes from the array in order and move them into the pairs, while
 * backward steps follow the previous links. A scheme must be registered before animations of its
 * type are read or created, and a player needs an animation before its time can move.
 */
#include "engine/tool/anim/anim.h"

#include <cmath>
#include <cstring>

#include "engine/src/engine.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"

namespace {
KeyframeScheme s_schemes[KEYFRAME_SCHEME_MAX];
int32_t s_schemeCount = 0;

FreeList s_poolRecord;
FreeList* s_pool = nullptr;
constexpr uint32_t kPoolEntriesPerBlock = 128;
constexpr uint32_t kPoolAlignment = 4;

// The fixed part of an animation chunk's body.
constexpr uint32_t kBodyHeaderSize = 20;
// Every keyframe on file holds at least a time and a previous offset.
constexpr uint32_t kMinFileKeyframeSize = 8;

// Wraps beyond this many are reduced in one step.
constexpr int kMaxWrapSteps = 64;

constexpr size_t kPointerAlign = alignof(void*);

// The stride is the scheme's size, as the fields behind the header are unknown here. The index is
// not checked; keyframeCount itself gives the end of the array.
uint8_t* KeyframeAt(const Animation* a, int32_t index) {
    return static_cast<uint8_t*>(a->keyframes) +
           static_cast<size_t>(index) * static_cast<size_t>(a->scheme->animationKeyframeSize);
}

uint8_t* KeyframesEnd(const Animation* a) { return KeyframeAt(a, a->keyframeCount); }

// Slots lie right behind the player in its own block, at the stride of the current animation's
// scheme. Setting another animation can change that stride, so slot pointers must not be kept
// across it.
InterpolatedKeyframeHeader* Slot(const AnimPlayer* p, int32_t node) {
    const uint8_t* slots = reinterpret_cast<const uint8_t*>(p + 1);
    return reinterpret_cast<InterpolatedKeyframeHeader*>(const_cast<uint8_t*>(
        slots + static_cast<size_t>(node) * static_cast<size_t>(p->interpolatedKeyframeSize)));
}

void Interpolate(AnimPlayer* p, int32_t node, AnimKeyframeHeader* k1, AnimKeyframeHeader* k2,
                 float time) {
    if (p->interpolate) p->interpolate(Slot(p, node), k1, k2, time, p->animation->customData);
}

// Every node back to its first pair, posed at time 0.
void ResetWalk(AnimPlayer* p) {
    // The array must open with the first keyframe of each node, then the second of each, in node
    // order. With 3 nodes, node 1 starts between keyframes 1 and 4, and the walk goes on at
    // keyframe 6. AnimPlayerSetAnimation makes sure that 2n keyframes exist.
    const Animation* a = p->animation;
    const int32_t n = p->nodeCount;
    for (int32_t i = 0; i < n; ++i) {
        Interpolate(p, i, reinterpret_cast<AnimKeyframeHeader*>(KeyframeAt(a, i)),
                    reinterpret_cast<AnimKeyframeHeader*>(KeyframeAt(a, n + i)), 0.0f);
    }
    for (int32_t i = 0; i < n; ++i) {
        InterpolatedKeyframeHeader* s = Slot(p, i);
        s->keyframe1 = reinterpret_cast<AnimKeyframeHeader*>(KeyframeAt(a, i));
        s->keyframe2 = reinterpret_cast<AnimKeyframeHeader*>(KeyframeAt(a, n + i));
    }
    p->nextKeyframe = KeyframeAt(a, 2 * n);
}

void InterpolateAll(AnimPlayer* p) {
    for (int32_t i = 0; i < p->nodeCount; ++i) {
        InterpolatedKeyframeHeader* s = Slot(p, i);
        Interpolate(p, i, s->keyframe1, s->keyframe2, p->currentTime);
    }
}

// Moves keyframes into their nodes' pairs up to the current time. A
// keyframe that no node is waiting for is skipped.
void Walk(AnimPlayer* p) {
    uint8_t* const end = KeyframesEnd(p->animation);
    auto* next = static_cast<uint8_t*>(p->nextKeyframe);
    const int32_t n = p->nodeCount;
    // The search resumes at the node that matched last and wraps round, so keyframes stored in
    // node order are matched within a look or two.
    int32_t k = 0;
    while (next < end) {
        auto* key = reinterpret_cast<AnimKeyframeHeader*>(next);
        // A keyframe is due once its predecessor's time is reached, as it then ends the node's
        // pair. With keyframes at 0, 1 and 2 seconds, the third is taken at time 1, giving the
        // pair 1 and 2. The array must be sorted by predecessor time, because the walk stops at
        // the first keyframe that is not yet due.
        if (key->previous && key->previous->time > p->currentTime) break;
        for (int32_t looked = 0; key->previous && looked < n; ++looked) {
            InterpolatedKeyframeHeader* s = Slot(p, k);
            if (s->keyframe2 == key->previous) {
                s->keyframe1 = s->keyframe2;
                s->keyframe2 = key;
                break;
            }
            k = k + 1 < n ? k + 1 : 0;
        }
        next += p->animationKeyframeSize;
    }
    p->nextKeyframe = next;
}

// Runs after the posing, so callbacks see the new time and pose. The player may be used again
// after a callback returns, so a callback must not destroy it.
void FireCallbacks(AnimPlayer* p, bool crossed, bool looped) {
    if (crossed && p->timeCallback && !p->timeCallback(p, p->timeCallbackData)) {
        p->timeCallback = nullptr;
    }
    if (looped && p->loopCallback && !p->loopCallback(p, p->loopCallbackData)) {
        p->loopCallback = nullptr;
    }
}

// The time brought back into (0, duration] by whole durations.
float WrapDown(float time, float duration) {
    // With a duration of 2, a time of 7.5 becomes 5.5, 3.5 and then 1.5. An exact multiple ends at
    // the duration rather than at 0, here and after fmod. The duration must be positive.
    for (int i = 0; i < kMaxWrapSteps && time > duration; ++i) time -= duration;
    if (time > duration) {
        if (!std::isfinite(time)) return duration;
        time = std::fmod(time, duration);
        if (time == 0.0f) time = duration;
    }
    return time;
}

// The time brought up into [0, duration) by whole durations.
float WrapUp(float time, float duration) {
    for (int i = 0; i < kMaxWrapSteps && time < 0.0f; ++i) time += duration;
    if (time < 0.0f) {
        if (!std::isfinite(time)) return 0.0f;
        // fmod keeps the sign of the time, so a negative rest needs one more duration. For a tiny
        // rest that sum can round up to the duration itself, which the last test turns into 0.
        time = std::fmod(time, duration);
        if (time < 0.0f) time += duration;
        if (time >= duration) time = 0.0f;
    }
    return time;
}

bool ReadU32(Stream* stream, uint32_t* value) {
    uint8_t b[4];
    if (StreamRead(stream, b, 4) != 4) return false;
    *value = ReadU32LE(b);
    return true;
}

// Every previous link null or naming an earlier keyframe of the array.
bool LinksAreSound(const Animation* a) {
    // A link must point at the start of a keyframe that lies before its holder. This strict order
    // rules out cycles, so the backward search in AnimPlayerSubtractTime is sure to end.
    const auto* first = static_cast<const uint8_t*>(a->keyframes);
    const size_t size = static_cast<size_t>(a->scheme->animationKeyframeSize);
    for (int32_t i = 0; i < a->keyframeCount; ++i) {
        const auto* key = reinterpret_cast<const AnimKeyframeHeader*>(KeyframeAt(a, i));
        if (!key->previous) continue;
        const auto* prev = reinterpret_cast<const uint8_t*>(key->previous);
        if (prev < first || prev >= reinterpret_cast<const uint8_t*>(key)) return false;
        if (static_cast<size_t>(prev - first) % size != 0) return false;
    }
    return true;
}

void* AllocAnimation(const KeyframeScheme* scheme, int32_t count) {
    const size_t bytes =
        sizeof(Animation) +
        static_cast<size_t>(count) * static_cast<size_t>(scheme->animationKeyframeSize) +
        static_cast<size_t>(scheme->customDataSize > 0 ? scheme->customDataSize : 0);
    void* block = EngineMalloc(bytes);
    if (block) std::memset(block, 0, bytes);
    return block;
}

// The custom data begins where the keyframes end, so the scheme, the count and the keyframe
// pointer must be set before KeyframesEnd is called.
Animation* InitAnimation(void* block, KeyframeScheme* scheme, int32_t count, uint32_t flags,
                         float duration) {
    auto* a = static_cast<Animation*>(block);
    a->scheme = scheme;
    a->keyframeCount = count;
    a->flags = flags;
    a->duration = duration;
    a->keyframes = a + 1;
    a->customData = scheme->customDataSize >= 1 ? KeyframesEnd(a) : nullptr;
    return a;
}
} // namespace

bool AnimPluginAttach() {
    return EngineRegisterPlugin(0, PLUGIN_ID_ANIM, AnimPluginOpen, AnimPluginClose) >= 0;
}

void* AnimPluginOpen(void* instance, int32_t, int32_t) {
    s_pool = FreeListCreate(sizeof(InterpolatedKeyframeHeader), kPoolEntriesPerBlock,
                            kPoolAlignment, 1, &s_poolRecord);
    return s_pool ? instance : nullptr;
}

// Zeroing the count forgets the schemes. An animation that outlives the close still points into
// the table, where a later registration may overwrite its entry, so it must not be played after
// that.
void* AnimPluginClose(void* instance, int32_t, int32_t) {
    s_schemeCount = 0;
    if (s_pool) {
        FreeListDestroy(s_pool);
        s_pool = nullptr;
    }
    return instance;
}

int32_t KeyframeSchemeRegister(const KeyframeScheme* scheme) {
    if (s_schemeCount >= KEYFRAME_SCHEME_MAX) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_ANIM_SCHEME_TABLE_FULL);
        return 0;
    }
    if (KeyframeSchemeFind(scheme->typeId)) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_ANIM_SCHEME_REGISTERED);
        return 0;
    }
    // The toolkit reads the headers of keyframes and slots and steps through
    // arrays of them, so both sizes must hold a header and keep pointers aligned.
    const auto fits = [](int32_t size, size_t head) {
        // With 8-byte pointers the keyframe header takes 16 bytes: 24 is accepted, 8 is too small,
        // and 20 would put the next keyframe's link off its alignment. Negative sizes fail the
        // first test.
        return size >= static_cast<int32_t>(head) &&
               size % static_cast<int32_t>(kPointerAlign) == 0;
    };
    if (!fits(scheme->animationKeyframeSize, sizeof(AnimKeyframeHeader)) ||
        !fits(scheme->interpolatedKeyframeSize, sizeof(InterpolatedKeyframeHeader))) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_INVALID_ARGUMENT);
        return 0;
    }
    s_schemes[s_schemeCount++] = *scheme;
    return 1;
}

KeyframeScheme* KeyframeSchemeFind(uint32_t typeId) {
    for (int32_t i = 0; i < s_schemeCount; ++i) {
        if (s_schemes[i].typeId == typeId) return &s_schemes[i];
    }
    return nullptr;
}

// On success the stream stands at the end of the chunk, even if the scheme's reader used less of
// it, so a further call can look for the next one. On failure it stays where reading stopped.
Animation* AnimationStreamRead(Stream* stream) {
    uint32_t length = 0;
    if (!StreamFindChunk(stream, CHUNK_ANIMATION, &length, nullptr)) return nullptr;
    uint32_t version = 0;
    if (length < 4 || !ReadU32(stream, &version) || version != ANIMATION_FORMAT_VERSION) {
        return nullptr;
    }
    uint32_t typeId = 0, count = 0, flags = 0, durationBits = 0;
    if (length < kBodyHeaderSize || !ReadU32(stream, &typeId)) return nullptr;
    KeyframeScheme* scheme = KeyframeSchemeFind(typeId);
    if (!scheme) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_ANIM_UNKNOWN_SCHEME);
        return nullptr;
    }
    if (!ReadU32(stream, &count) || !ReadU32(stream, &flags) || !ReadU32(stream, &durationBits)) {
        return nullptr;
    }
    // The count is held against the chunk's length before memory is taken. A chunk of 100 bytes
    // leaves 80 for keyframes, so at most 10 are accepted. Counts beyond the int32 range turn
    // negative in the cast and are refused.
    const uint32_t keyframeBytes = length - kBodyHeaderSize;
    if (static_cast<int32_t>(count) < 0 || count > keyframeBytes / kMinFileKeyframeSize ||
        !scheme->streamRead) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_READ_FAILED);
        return nullptr;
    }
    float duration;
    std::memcpy(&duration, &durationBits, sizeof duration);

    void* block = AllocAnimation(scheme, static_cast<int32_t>(count));
    if (!block) return nullptr;
    Animation* a = InitAnimation(block, scheme, static_cast<int32_t>(count), flags, duration);

    // The reader receives an animation with its header set and its keyframes zeroed. It signals
    // failure with null and must not free the block, since that happens here.
    const uint64_t before = stream->transferred;
    if (!scheme->streamRead(stream, a)) {
        EngineFree(block);
        return nullptr;
    }
    const uint64_t used = stream->transferred - before;
    if (used > keyframeBytes || !LinksAreSound(a)) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_READ_FAILED);
        EngineFree(block);
        return nullptr;
    }
    if (used < keyframeBytes && !StreamSkip(stream, static_cast<uint32_t>(keyframeBytes - used))) {
        EngineFree(block);
        return nullptr;
    }
    return a;
}

Animation* AnimationRead(const char* name) {
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, name);
    if (!stream) return nullptr;
    Animation* a = AnimationStreamRead(stream);
    StreamClose(stream, nullptr);
    return a;
}

Animation* AnimationCreate(uint32_t typeId, int32_t keyframeCount, uint32_t flags, float duration) {
    KeyframeScheme* scheme = KeyframeSchemeFind(typeId);
    if (!scheme) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_ANIM_UNKNOWN_SCHEME);
        return nullptr;
    }
    if (keyframeCount < 0) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    void* block = AllocAnimation(scheme, keyframeCount);
    if (!block) return nullptr;
    return InitAnimation(block, scheme, keyframeCount, flags, duration);
}

// Header, keyframes and custom data go together, being one block. The returned pointer must not be
// followed. A player does not own its animation, so one still using this must be given another
// before its time moves.
Animation* AnimationDestroy(Animation* animation) {
    EngineFree(animation);
    return animation;
}

AnimKeyframeHeader* AnimationGetKeyframe(const Animation* animation, int32_t index) {
    return reinterpret_cast<AnimKeyframeHeader*>(KeyframeAt(animation, index));
}

bool AnimationLinkKeyframe(Animation* animation, int32_t index, int32_t fileOffset,
                           int32_t fileRecordSize) {
    if (index < 0 || index >= animation->keyframeCount || fileRecordSize <= 0 || fileOffset < 0 ||
        fileOffset % fileRecordSize != 0) {
        return false;
    }
    // With 20-byte records, offset 60 names keyframe 3. For keyframe 5 that is a link to 3, for
    // keyframe 3 it means no predecessor, and for keyframe 2 it is refused.
    const int32_t previous = fileOffset / fileRecordSize;
    if (previous > index) return false;
    AnimationGetKeyframe(animation, index)->previous =
        previous == index ? nullptr : AnimationGetKeyframe(animation, previous);
    return true;
}

int32_t AnimationKeyframeFileOffset(const Animation* animation, int32_t index,
                                    int32_t fileRecordSize) {
    const AnimKeyframeHeader* prev = AnimationGetKeyframe(animation, index)->previous;
    if (!prev) return index * fileRecordSize;
    // Reverses AnimationLinkKeyframe by way of the index, as records in memory and on file can
    // differ in size. A link 96 bytes into an array of 32-byte keyframes is keyframe 3, written as
    // 60 for 20-byte records.
    const auto distance =
        reinterpret_cast<const uint8_t*>(prev) - static_cast<const uint8_t*>(animation->keyframes);
    return static_cast<int32_t>(distance / animation->scheme->animationKeyframeSize) *
           fileRecordSize;
}

AnimPlayer* AnimPlayerCreate(int32_t nodeCount, int32_t maxInterpolatedKeyframeSize) {
    if (nodeCount < 0 ||
        maxInterpolatedKeyframeSize < static_cast<int32_t>(sizeof(InterpolatedKeyframeHeader))) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    const size_t bytes = sizeof(AnimPlayer) + static_cast<size_t>(nodeCount) *
                                                  static_cast<size_t>(maxInterpolatedKeyframeSize);
    auto* p = static_cast<AnimPlayer*>(EngineMalloc(bytes));
    if (!p) return nullptr;
    std::memset(p, 0, bytes);
    p->callbackTime = -1.0f;
    p->maxInterpolatedKeyframeSize = maxInterpolatedKeyframeSize;
    p->interpolatedKeyframeSize = maxInterpolatedKeyframeSize;
    p->animationKeyframeSize = -1;
    p->nodeCount = nodeCount;
    return p;
}

void AnimPlayerDestroy(AnimPlayer* player) { EngineFree(player); }

// The checks come before the first change, so a refused animation leaves the old one in place.
// Halving rounds down: 5 keyframes serve 2 nodes but not 3. Callbacks and the callback time are
// kept.
int32_t AnimPlayerSetAnimation(AnimPlayer* player, Animation* animation) {
    if (!animation || animation->keyframeCount / 2 < player->nodeCount ||
        animation->scheme->interpolatedKeyframeSize > player->maxInterpolatedKeyframeSize) {
        ErrorPost(PLUGIN_ID_ANIM, ERR_INVALID_ARGUMENT);
        return 0;
    }
    const KeyframeScheme* s = animation->scheme;
    player->animation = animation;
    player->currentTime = 0.0f;
    player->interpolatedKeyframeSize = s->interpolatedKeyframeSize;
    player->animationKeyframeSize = s->animationKeyframeSize;
    player->apply = s->apply;
    player->blend = s->blend;
    player->interpolate = s->interpolate;
    player->add = s->add;
    ResetWalk(player);
    return 1;
}

AnimPlayer* AnimPlayerSetLoopCallback(AnimPlayer* player, AnimPlayerCallback callback, void* data) {
    player->loopCallback = callback;
    player->loopCallbackData = callback ? data : nullptr;
    return player;
}

AnimPlayer* AnimPlayerSetTimeCallback(AnimPlayer* player, AnimPlayerCallback callback,
                                      float callbackTime, void* data) {
    player->timeCallback = callback;
    player->timeCallbackData = callback ? data : nullptr;
    player->callbackTime = callbackTime;
    return player;
}

int32_t AnimPlayerAddTime(AnimPlayer* player, float seconds) {
    if (!(seconds > 0.0f) || !player->animation) return 1;
    const float duration = player->animation->duration;
    const float cb = player->callbackTime;
    // An animation without length stays at its start.
    const float target = duration > 0.0f ? player->currentTime + seconds : 0.0f;
    // This covers the stretch up to the end, and the wrap below covers the stretch after the
    // start. With a duration of 2, a step of 1 from 1.5 gives 2.5: a callback time of 1.8 is
    // crossed here, one of 0.3 below, as 0.5 lies past it.
    bool crossed = player->currentTime < cb && target >= cb;
    bool wrapped = false;
    player->currentTime = target;

    if (duration > 0.0f && player->currentTime > duration) {
        wrapped = true;
        const float once = player->currentTime - duration;
        crossed = crossed || once >= cb;
        const float time = WrapDown(once, duration);
        ResetWalk(player);
        player->currentTime = time;
    }
    // A backward step has cleared the place in the array. The pairs start again from the front,
    // and Walk then brings them up to the current time.
    if (!player->nextKeyframe) {
        const float time = player->currentTime;
        ResetWalk(player);
        player->currentTime = time;
    }
    Walk(player);
    InterpolateAll(player);
    FireCallbacks(player, crossed, wrapped);
    return 1;
}

int32_t AnimPlayerSubtractTime(AnimPlayer* player, float seconds) {
    if (!player->animation) return 1;
    if (seconds < 0.0f) return AnimPlayerAddTime(player, -seconds);
    if (!(seconds >= 0.0f)) return 1;
    const float duration = player->animation->duration;
    const float cb = player->callbackTime;
    bool crossed = player->currentTime > cb && player->currentTime - seconds <= cb;
    bool looped = false;
    player->currentTime -= seconds;

    if (player->currentTime >= 0.0f) {
        for (int32_t i = 0; i < player->nodeCount; ++i) {
            InterpolatedKeyframeHeader* s = Slot(player, i);
            // The start of the pair becomes its end and the predecessor its new start, until the
            // pair covers the time or the node's first keyframe is reached.
            while (player->currentTime < s->keyframe1->time && s->keyframe1->previous) {
                s->keyframe2 = s->keyframe1;
                s->keyframe1 = s->keyframe1->previous;
            }
            Interpolate(player, i, s->keyframe1, s->keyframe2, player->currentTime);
        }
        // The old place in the array no longer matches the pairs, so the next forward step has to
        // rebuild both.
        player->nextKeyframe = nullptr;
    } else {
        // A time below 0 is reached by a forward step from the start. With a duration of 3, going
        // back 1 from 0.5 gives -0.5, which wraps to 2.5, and the player then advances from 0 to
        // 2.5.
        const float time = duration > 0.0f ? WrapUp(player->currentTime, duration) : 0.0f;
        player->currentTime = 0.0f;
        ResetWalk(player);
        AnimPlayerAddTime(player, time);
        looped = duration > 0.0f;
        crossed = crossed || player->currentTime < cb;
    }
    FireCallbacks(player, crossed, looped);
    return 1;
}

// Goes through the step functions, so callbacks can fire for times passed on the way and a time
// beyond the duration wraps. The current time itself, or NaN, changes nothing.
int32_t AnimPlayerSetTime(AnimPlayer* player, float time) {
    const float d = time - player->currentTime;
    if (d < 0.0f) return AnimPlayerSubtractTime(player, -d);
    return AnimPlayerAddTime(player, d);
}

InterpolatedKeyframeHeader* AnimPlayerGetInterpolatedKeyframe(const AnimPlayer* player,
                                                              int32_t node) {
    return Slot(player, node);
}
