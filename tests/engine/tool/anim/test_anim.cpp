/*
 * Tests the keyframe animation toolkit with the two-node animation and linear scheme of
 * anim_test_scheme.h. The first group covers the scheme table and the animation chunk: an
 * animation is built in memory, turned into bytes by the test writer and read back by the toolkit.
 * The second group drives a player over the same animation and checks its time, the interpolated x
 * of both nodes, the keyframe pair each node stands on and the callbacks fired. A plugin registers
 * the scheme while the engine opens, so animations are built only after that point.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/tool/anim/anim.h"
#include "tests/engine/src/plcore/stream_fixture.h"
#include "tests/engine/tool/anim/anim_test_scheme.h"

namespace {

using namespace anim_test;

constexpr uint32_t kSchemeOwnerId = 0x7E57;

// The scheme is registered from a plugin's open, as a scheme's owner does.
void* OwnerOpen(void* instance, int32_t, int32_t) {
    const KeyframeScheme s = Scheme();
    // A refused registration is passed on as a null instance instead of being dropped here.
    return KeyframeSchemeRegister(&s) ? instance : nullptr;
}
void* OwnerClose(void* instance, int32_t, int32_t) { return instance; }

class Anim : public StartedEngine {
protected:
    // The steps depend on their order. Both plugins are added between EngineInit and EngineOpen,
    // because OwnerOpen runs as part of the open, and the owner comes after the animation plugin
    // whose table it fills.
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0));
        ASSERT_TRUE(AnimPluginAttach());
        ASSERT_GE(EngineRegisterPlugin(0, kSchemeOwnerId, OwnerOpen, OwnerClose), 0);
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }

    static std::vector<uint8_t> Write(const Animation* a) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_TRUE(WriteAnimation(a, s));
        return CloseWritten(s);
    }
    // The bytes are taken by value, so the copy outlives the stream that reads it. The caller
    // destroys the returned animation; a refused read gives null.
    static Animation* Read(std::vector<uint8_t> bytes) {
        Stream* s = ReadOver(bytes);
        Animation* a = AnimationStreamRead(s);
        StreamClose(s, nullptr);
        return a;
    }
    static Animation* TwoNodes() { return Build(kTwoNodes, kTwoNodesCount, kTwoNodesDuration); }
};

// The table holds sixteen schemes. The error code tells the two refusals apart: 0 for a type id
// already present, 1 for a full table.
TEST_F(Anim, SchemeTableRefusesDuplicatesAndASeventeenth) {
    KeyframeScheme s = Scheme();
    EXPECT_EQ(KeyframeSchemeRegister(&s), 0);
    EXPECT_EQ(TakeError(), (EngineError{static_cast<int32_t>(PLUGIN_ID_ANIM), 0}));
    // The owner's scheme already takes one place, so these fifteen ids, 2 to 16, fill the other
    // fifteen.
    for (uint32_t id = 2; id <= 16; ++id) {
        s.typeId = id;
        ASSERT_EQ(KeyframeSchemeRegister(&s), 1) << id;
    }
    s.typeId = 17;
    EXPECT_EQ(KeyframeSchemeRegister(&s), 0);
    EXPECT_EQ(TakeError(), (EngineError{static_cast<int32_t>(PLUGIN_ID_ANIM), 1}));
    EXPECT_EQ(KeyframeSchemeFind(17), nullptr);
    EXPECT_NE(KeyframeSchemeFind(16), nullptr);

    // Sizes that cannot hold the headers are refused.
    EngineFixtureBase::ShutDown();
    // Runs the whole start-up again after the shutdown, so the checks below see a table filled by
    // a second open.
    SetUp();
    s = Scheme(40);
    // Four bytes hold the keyframe's time but leave no room for its previous pointer.
    s.animationKeyframeSize = 4;
    EXPECT_EQ(KeyframeSchemeRegister(&s), 0);
    EXPECT_EQ(KeyframeSchemeFind(40), nullptr);
    // A new open starts with the owner's scheme only.
    EXPECT_NE(KeyframeSchemeFind(KEYFRAME_TYPE_STANDARD), nullptr);
    EXPECT_EQ(KeyframeSchemeFind(16), nullptr);
}

TEST_F(Anim, WrittenAnimationReadsBackByteForByte) {
    Animation* a = Build(kTwoNodes, kTwoNodesCount, kTwoNodesDuration, 0xABCD);
    ASSERT_NE(a, nullptr);
    const std::vector<uint8_t> bytes = Write(a);
    // Chunk header, body header and six records: 12 + 20 + 216 = 248 bytes. The first record
    // therefore starts at byte 32, and its previous offset sits 32 bytes further in.
    ASSERT_EQ(bytes.size(), 12u + 20u + 6u * 36u);
    EXPECT_EQ(ReadU32LE(bytes.data()), CHUNK_ANIMATION);
    // Keyframe 4's previous keyframe is keyframe 2: offset 72.
    EXPECT_EQ(ReadU32LE(bytes.data() + 32 + 4 * 36 + 32), 72u);
    // A first keyframe points at itself.
    EXPECT_EQ(ReadU32LE(bytes.data() + 32 + 1 * 36 + 32), 36u);

    Animation* b = Read(bytes);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->keyframeCount, 6);
    EXPECT_EQ(b->flags, 0xABCDu);
    EXPECT_FLOAT_EQ(b->duration, 3.0f);
    EXPECT_EQ(b->customData, nullptr);
    // The self-reference of a first keyframe in the file turns back into a null pointer in memory.
    EXPECT_EQ(AnimationGetKeyframe(b, 1)->previous, nullptr);
    EXPECT_EQ(AnimationGetKeyframe(b, 5)->previous, AnimationGetKeyframe(b, 3));
    // Writing the copy again also covers the fields not compared one by one, such as times,
    // rotations and the other links.
    EXPECT_EQ(Write(b), bytes);
    AnimationDestroy(a);
    AnimationDestroy(b);
}

TEST_F(Anim, ReadsAnAnmFileByName) {
    Animation* a = TwoNodes();
    const std::vector<uint8_t> bytes = Write(a);
    AnimationDestroy(a);
    const std::string path = ::testing::TempDir() + "anim_two_nodes.anm";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    Animation* b = AnimationRead(path.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->keyframeCount, 6);
    AnimationDestroy(b);
    // A name that cannot be opened gives null, not an empty animation.
    EXPECT_EQ(AnimationRead((path + ".missing").c_str()), nullptr);
}

// Each case damages one thing in a good file, so a refusal can be traced to that field or cut.
TEST_F(Anim, MalformedFilesAreRefused) {
    Animation* a = TwoNodes();
    const std::vector<uint8_t> good = Write(a);
    AnimationDestroy(a);
    // Works on its own copy of the bytes, which keeps the good file intact for the next case.
    const auto put = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        WriteU32LE(b.data() + at, v);
        return b;
    };
    // The version is at byte 12, then type, count, flags and duration at steps of four. A record's
    // link is at keys + 36 * index + 32.
    const size_t body = 12, keys = 32;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t errorId; // -1: any
    };
    std::vector<uint8_t> truncated(good.begin(), good.end() - 10);
    // Twenty bytes are the 12-byte chunk header and only 8 of the 20 body bytes.
    std::vector<uint8_t> bodyOnly(good.begin(), good.begin() + 20);
    // Links are byte offsets from the first record, so 70 falls between records 1 and 2, 5 * 36
    // names a record after keyframe 2, and 0xFFFFFFDC is -36 when read as signed.
    const Case cases[] = {
        {"wrong version", put(good, body, 0x101), 0},
        {"unknown keyframe type", put(good, body + 4, 9), static_cast<int32_t>(PLUGIN_ID_ANIM)},
        {"count beyond the chunk", put(good, body + 8, 1000), -1},
        {"negative count", put(good, body + 8, 0xFFFFFFFF), -1},
        {"previous not on a record", put(good, keys + 4 * 36 + 32, 70), -1},
        {"previous after the keyframe", put(good, keys + 2 * 36 + 32, 5 * 36), -1},
        {"negative previous", put(good, keys + 2 * 36 + 32, 0xFFFFFFDC), -1},
        {"chunk shorter than its keyframes", put(good, 4, 20 + 5 * 36), -1},
        {"body cut short", bodyOnly, -1},
        {"file cut short", truncated, -1},
        {"no animation chunk", put(good, 0, CHUNK_STRUCT), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Read(c.bytes), nullptr);
        const EngineError e = TakeError();
        if (c.errorId >= 0) {
            EXPECT_EQ(e.id, c.errorId);
        }
        // A wrong version is refused without an error being recorded, so both the id and the code
        // stay clear.
        if (c.errorId == 0) {
            EXPECT_EQ(e.code, ERR_NONE);
        }
    }
}

// Records callback firings with the time they saw.
struct Calls {
    std::vector<float> times;
    // When false, the callback returns null, which asks the player to remove it.
    bool keep = true;
};
// Serves as both loop and time callback. It notes the player's time at the call, which is the time
// after the whole step, not the moment at which the callback fell due.
AnimPlayer* Record(AnimPlayer* p, void* data) {
    auto* c = static_cast<Calls*>(data);
    c->times.push_back(p->currentTime);
    return c->keep ? p : nullptr;
}

// A player for two nodes already set to the start of the two-node animation, with the time
// callback due at 1.0. Loop and time firings are recorded separately.
class Player : public Anim {
protected:
    void SetUp() override {
        Anim::SetUp();
        animation = TwoNodes();
        ASSERT_NE(animation, nullptr);
        player = AnimPlayerCreate(2, sizeof(Interpolated));
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(AnimPlayerSetAnimation(player, animation), 1);
        AnimPlayerSetLoopCallback(player, Record, &loops);
        AnimPlayerSetTimeCallback(player, Record, 1.0f, &timed);
    }
    // The player goes first because its pairs point into the animation's keyframes, and the base
    // tear-down comes last so that both are released beforehand.
    void TearDown() override {
        AnimPlayerDestroy(player);
        AnimationDestroy(animation);
        Anim::TearDown();
    }
    float X(int node) const {
        return reinterpret_cast<Interpolated*>(AnimPlayerGetInterpolatedKeyframe(player, node))
            ->v[4];
    }
    // The keyframe indices of a node's pair.
    std::pair<int, int> Pair(int node) const {
        // Build stores each record's index in v[5], so the index can be read back through the
        // pair's pointers. This works only for animations made by Build.
        InterpolatedKeyframeHeader* s = AnimPlayerGetInterpolatedKeyframe(player, node);
        const auto index = [&](AnimKeyframeHeader* k) {
            return static_cast<int>(reinterpret_cast<Keyframe*>(k)->v[5]);
        };
        return {index(s->keyframe1), index(s->keyframe2)};
    }
    // Node values are compared with a small tolerance because they come out of float
    // interpolation.
    void ExpectPose(float time, float x0, float x1) {
        EXPECT_FLOAT_EQ(player->currentTime, time);
        EXPECT_NEAR(X(0), x0, 1e-5f);
        EXPECT_NEAR(X(1), x1, 1e-5f);
    }
    Animation* animation = nullptr;
    AnimPlayer* player = nullptr;
    Calls loops, timed;
};

TEST_F(Player, NewPlayerAndRefusedAnimations) {
    AnimPlayer* p = AnimPlayerCreate(4, sizeof(Interpolated));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->animation, nullptr);
    EXPECT_FLOAT_EQ(p->callbackTime, -1.0f);
    EXPECT_EQ(p->animationKeyframeSize, -1);
    EXPECT_EQ(p->interpolatedKeyframeSize, static_cast<int32_t>(sizeof(Interpolated)));
    // Six keyframes cannot serve four nodes.
    EXPECT_EQ(AnimPlayerSetAnimation(p, animation), 0);
    EXPECT_EQ(p->animation, nullptr);
    AnimPlayerDestroy(p);
    // Slots too small for the scheme.
    p = AnimPlayerCreate(2, sizeof(InterpolatedKeyframeHeader));
    EXPECT_EQ(AnimPlayerSetAnimation(p, animation), 0);
    AnimPlayerDestroy(p);
    EXPECT_EQ(AnimPlayerCreate(-1, 64), nullptr);
    EXPECT_EQ(AnimPlayerCreate(2, 8), nullptr);
    // Takes the error that the refusals may have left behind, so it does not stay pending.
    TakeError();
}

TEST_F(Player, StepsThroughBothNodesWithInterpolatedValues) {
    ExpectPose(0, 0, 10);
    EXPECT_EQ(Pair(0), std::make_pair(0, 2));
    AnimPlayerAddTime(player, 0.5f);
    ExpectPose(0.5f, 1, 11);
    AnimPlayerAddTime(player, 1.0f);
    // Node 0 is a quarter of the way from 2 at time 1 to -2 at time 3, which gives 1. Node 1 is
    // three quarters of the way from 10 to 14, which gives 13.
    ExpectPose(1.5f, 1, 13);
    EXPECT_EQ(Pair(0), std::make_pair(2, 4));
    EXPECT_EQ(Pair(1), std::make_pair(1, 3));
    AnimPlayerAddTime(player, 1.0f);
    ExpectPose(2.5f, -1, 17);
    EXPECT_EQ(Pair(1), std::make_pair(3, 5));
    // The step from 0.5 to 1.5 passed the callback time of 1.0, and the callback saw 1.5.
    EXPECT_EQ(timed.times, std::vector<float>{1.5f});
    EXPECT_TRUE(loops.times.empty());

    // Up to the duration exactly: no wrap.
    AnimPlayerAddTime(player, 0.5f);
    ExpectPose(3, -2, 20);
    EXPECT_TRUE(loops.times.empty());
    // A little past it wraps and restarts both nodes.
    AnimPlayerAddTime(player, 0.25f);
    ExpectPose(0.25f, 0.5f, 10.5f);
    EXPECT_EQ(Pair(0), std::make_pair(0, 2));
    EXPECT_EQ(loops.times, std::vector<float>{0.25f});
    // Skipping two durations fires the loop callback once.
    AnimPlayerAddTime(player, 7.0f);
    // 0.25 + 7 = 7.25, and taking off two durations of 3 leaves 1.25.
    ExpectPose(1.25f, 1.5f, 12.5f);
    EXPECT_EQ(loops.times.size(), 2u);
    // That step passed the callback time again.
    EXPECT_EQ(timed.times, (std::vector<float>{1.5f, 1.25f}));
}

// AddTime does not go backwards on a negative step; it reports success and leaves the pose alone.
// SetTime to the current time behaves the same way.
TEST_F(Player, ZeroAndNegativeStepsChangeNothing) {
    AnimPlayerAddTime(player, 0.5f);
    for (float dt : {0.0f, -1.0f}) {
        EXPECT_EQ(AnimPlayerAddTime(player, dt), 1);
        ExpectPose(0.5f, 1, 11);
    }
    EXPECT_EQ(AnimPlayerSetTime(player, 0.5f), 1);
    ExpectPose(0.5f, 1, 11);
    EXPECT_TRUE(loops.times.empty());
    EXPECT_TRUE(timed.times.empty());
}

TEST_F(Player, BackwardStepsWalkPairsBackAndForwardStepsCatchUp) {
    AnimPlayerAddTime(player, 2.5f);
    ASSERT_EQ(Pair(0), std::make_pair(2, 4));
    AnimPlayerSetTime(player, 0.0f);
    ExpectPose(0, 0, 10);
    EXPECT_EQ(Pair(0), std::make_pair(0, 2));
    EXPECT_EQ(Pair(1), std::make_pair(1, 3));
    // The backward step leaves no next keyframe, and the forward step below has to reach the right
    // pairs from this state.
    EXPECT_EQ(player->nextKeyframe, nullptr);
    EXPECT_EQ(timed.times.size(), 2u); // crossed 1.0 going up and coming down

    AnimPlayerSetTime(player, 2.5f);
    ExpectPose(2.5f, -1, 17);
    EXPECT_EQ(Pair(0), std::make_pair(2, 4));
    EXPECT_EQ(Pair(1), std::make_pair(3, 5));

    AnimPlayerSubtractTime(player, 1.0f);
    ExpectPose(1.5f, 1, 13);
    // Time 1.5 lies before keyframe 3 at time 2, so node 1 goes back a pair, while node 0 can stay
    // on keyframes 2 and 4.
    EXPECT_EQ(Pair(1), std::make_pair(1, 3));
    EXPECT_TRUE(loops.times.empty());
}

TEST_F(Player, StepsBeforeTheStartWrapToTheEnd) {
    AnimPlayerAddTime(player, 0.5f);
    timed.keep = false;
    AnimPlayerSubtractTime(player, 1.0f);
    // 0.5 - 1 = -0.5, and adding the duration of 3 gives 2.5.
    ExpectPose(2.5f, -1, 17);
    EXPECT_EQ(loops.times, std::vector<float>{2.5f});
    // Fired once on the way from 0 to 2.5, then removed.
    EXPECT_EQ(timed.times, std::vector<float>{2.5f});
    EXPECT_EQ(player->timeCallback, nullptr);
}

// The steps cover a million durations, yet each wraps once and fires the loop callback once. The
// numbers are exact in a float, which has steps of 0.25 at this size, so the half second survives.
TEST_F(Player, HugeStepsWrapInOneCall) {
    AnimPlayerAddTime(player, 3000000.5f);
    ExpectPose(0.5f, 1, 11);
    EXPECT_EQ(loops.times.size(), 1u);
    AnimPlayerSubtractTime(player, 3000000.0f);
    ExpectPose(0.5f, 1, 11);
    EXPECT_EQ(loops.times.size(), 2u);
}

TEST_F(Player, LoopCallbackReturningNullIsRemovedAfterOneCall) {
    loops.keep = false;
    AnimPlayerAddTime(player, 3.5f);
    // 0.5 + 3 = 3.5 passes the end again, but no callback is left to record it.
    AnimPlayerAddTime(player, 3.0f);
    EXPECT_EQ(loops.times.size(), 1u);
    EXPECT_EQ(player->loopCallback, nullptr);
}

// With a duration of zero there is nothing to wrap by: time stays at 0 in both directions and no
// loop is reported.
TEST_F(Player, AnimationWithoutLengthStaysAtItsStart) {
    Animation* still = Build(kTwoNodes, kTwoNodesCount, 0.0f);
    ASSERT_EQ(AnimPlayerSetAnimation(player, still), 1);
    AnimPlayerAddTime(player, 5.0f);
    AnimPlayerSubtractTime(player, 2.0f);
    ExpectPose(0, 0, 10);
    EXPECT_TRUE(loops.times.empty());
    // Puts the fixture's animation back before the other is destroyed, so the player never points
    // at freed keyframes.
    AnimPlayerSetAnimation(player, animation);
    AnimationDestroy(still);
}

TEST_F(Player, KeyframeNoNodeWaitsForIsSkipped) {
    // Keyframe 4 names keyframe 0, which is no node's second keyframe.
    Key keys[kTwoNodesCount];
    std::copy(std::begin(kTwoNodes), std::end(kTwoNodes), keys);
    // Node 0 waits for a keyframe whose previous is keyframe 2, and after this change there is
    // none.
    keys[4].previous = 0;
    Animation* odd = Build(keys, kTwoNodesCount, kTwoNodesDuration);
    ASSERT_EQ(AnimPlayerSetAnimation(player, odd), 1);
    AnimPlayerAddTime(player, 2.5f);
    EXPECT_EQ(Pair(0), std::make_pair(0, 2)); // held its pair
    // Skipping keyframe 4 does not stop the walk: keyframe 5 after it still reaches node 1.
    EXPECT_EQ(Pair(1), std::make_pair(3, 5));
    AnimPlayerSetAnimation(player, animation);
    AnimationDestroy(odd);
}

} // namespace
