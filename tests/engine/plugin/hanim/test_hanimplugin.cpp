/*
 * Runs a four-node model through building, streaming, cloning and playing, and compares the
 * results with matrices worked out from the motion table rather than by the plugin. A hierarchy is
 * created, its nodes are bound to frames, an animation is set on its player, time is added and the
 * matrices are updated; that order matters, since each step uses what the previous one left. The
 * fixture owns one animation and the list of top frames, and takes both down before the engine
 * stops. A second fixture works on the bare bytes a frame stores, to check sizes, refusals and
 * repeated reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/tkbin.h"
#include "tests/engine/plugin/hanim/hanim_fixture.h"
#include "tests/engine/src/plcore/matrix_expect.h"
#include "tests/engine/src/plcore/stream_fixture.h"
#include "tests/engine/tool/anim/anim_test_scheme.h"

namespace {

using namespace hanim_test;

constexpr uint32_t kPlayFlags = HANIM_UPDATE_MODELLING | HANIM_UPDATE_WORLD;

// The tolerance has to absorb rounding through a chain of products: node 2 is its own local matrix
// times those of nodes 1 and 0 and the top frame's.
void ExpectNear(const Matrix& a, const Matrix& b, const char* what, int32_t node) {
    ExpectRowsNear(a, b, 1e-4f, what, node);
}

// With z = 5 this is the world matrix BuildModel gives the top frame; with z = 0 it is an
// identity, which leaves node matrices relative to the hierarchy's parent.
Matrix Lifted(float z) {
    Matrix m{};
    m.right.x = m.up.y = m.at.z = 1;
    m.position = {0, 0, z};
    return m;
}

// Keeps one animation that several hierarchies may play at once, each through its own player.
class HAnim : public StartedEngine {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartEngine());
        animation_ = BuildAnimation();
        ASSERT_NE(animation_, nullptr);
    }
    // Frames go first because players of their hierarchies may still refer to animation_. The
    // engine stops last, as both kinds of object are released through it.
    void TearDown() override {
        for (Frame* f : owned_) FrameDestroyHierarchy(f);
        AnimationDestroy(animation_);
        StartedEngine::TearDown();
    }
    // Takes a top frame only: TearDown destroys the whole tree below it, so adding a child as well
    // would destroy that child twice.
    Frame* Own(Frame* f) {
        owned_.push_back(f);
        return f;
    }
    // Plays the animation on the hierarchy at time t.
    void Pose(HAnimHierarchy* h, float t) {
        // Setting the animation again also rewinds the player, so t is an absolute time: posing at
        // 0.5 and then at 1.25 gives 1.25, not 1.75. A failed assertion here leaves only Pose; the
        // calling test goes on.
        ASSERT_EQ(AnimPlayerSetAnimation(h->player, animation_), 1);
        AnimPlayerAddTime(h->player, t);
        EXPECT_EQ(HAnimHierarchyUpdateMatrices(h), 1);
    }
    // Writes the frame list under `top` and reads it back; the new top.
    Frame* ThroughStream(Frame* top) {
        FrameList list{};
        FrameListInit(&list, top);
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(FrameListStreamWrite(&list, w), nullptr);
        // The list is released before it is reused for reading. Releasing it leaves the frames
        // alone, so top still belongs to the caller.
        FrameListRelease(&list);
        std::vector<uint8_t> bytes = CloseWritten(w);
        Stream* r = ReadOver(bytes);
        uint32_t length = 0;
        Frame* back = nullptr;
        // The read expects the stream to stand just past the chunk's header, which is where the
        // search leaves it. If either step fails, the result stays null.
        if (StreamFindChunk(r, CHUNK_FRAME_LIST, &length, nullptr) &&
            FrameListStreamRead(r, &list)) {
            // The list was built from top, so its first frame is the copy of top. The caller owns
            // the new tree.
            back = list.frames[0];
            FrameListRelease(&list);
        }
        StreamClose(r, nullptr);
        return back;
    }
    // Looks at direct children only, which is enough because BuildModel hangs node 0 straight
    // below the top frame.
    static Frame* HierarchyRoot(Frame* top) {
        for (Frame* f = top->child; f; f = f->sibling) {
            if (HAnimFrameGetHierarchy(f)) return f;
        }
        return nullptr;
    }
    // Node i's bound frame.
    static Frame* Bound(HAnimHierarchy* h, int32_t i) { return h->nodeInfo[i].frame; }

    // Owned by the fixture. A test may put another animation here if it destroys the old one
    // first.
    Animation* animation_ = nullptr;
    std::vector<Frame*> owned_;
};

TEST_F(HAnim, AHierarchyReadWithItsFramesPlaysTheAnimation) {
    Model m = BuildModel(kPlayFlags);
    Frame* top = Own(ThroughStream(m.top));
    // The source tree is gone before the copy is used, so the copy cannot lean on the source's
    // frames or hierarchy.
    FrameDestroyHierarchy(m.top);
    ASSERT_NE(top, nullptr);
    Frame* root = HierarchyRoot(top);
    ASSERT_NE(root, nullptr);
    HAnimHierarchy* h = HAnimFrameGetHierarchy(root);
    EXPECT_EQ(h->parentFrame, root);
    EXPECT_EQ(h->nodeCount, kNodes);
    EXPECT_EQ(h->flags, kPlayFlags);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->matrices) % 16, 0u);
    // Reading restores ids and flags; this step finds the frame that carries each node's id. World
    // and modelling matrices can only be written to bound frames.
    HAnimHierarchyBindFrames(h);
    for (int32_t i = 0; i < kNodes; ++i) {
        ASSERT_NE(Bound(h, i), nullptr);
        EXPECT_EQ(HAnimFrameGetNodeId(Bound(h, i)), kIds[i]);
        EXPECT_EQ(h->nodeInfo[i].flags, kFlags[i]);
    }
    EXPECT_EQ(Bound(h, 0), root);
    EXPECT_EQ(FrameGetParent(Bound(h, 2)), Bound(h, 1));

    // The animation goes through its own stream too.
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_TRUE(anim_test::WriteAnimation(animation_, w));
    std::vector<uint8_t> bytes = CloseWritten(w);
    Stream* r = ReadOver(bytes);
    Animation* read = AnimationStreamRead(r);
    StreamClose(r, nullptr);
    ASSERT_NE(read, nullptr);
    // No player has been given the old animation yet, so it can go here; TearDown then destroys
    // the one that was read.
    AnimationDestroy(animation_);
    animation_ = read;

    // At 0.5 of 2 seconds the fraction is 0.25: node 0 has turned 22.5 degrees and moved to x =
    // 0.5, so with the lift its world position is (0.5, 0, 5).
    for (float t : {0.0f, 0.5f, 1.25f}) {
        Pose(h, t);
        const std::vector<Matrix> want = ExpectedNodes(t, Lifted(5));
        for (int32_t i = 0; i < kNodes; ++i) {
            ExpectNear(h->matrices[i], want[i], "array", i);
            ExpectNear(Bound(h, i)->world, want[i], "world", i);
            ExpectNear(Bound(h, i)->modelling, ExpectedLocal(i, t), "modelling", i);
        }
        // The frames' objects are told; their matrices stay.
        EXPECT_TRUE(FrameIsDirty(root) & FRAME_HIERARCHY_SYNC_OBJECTS);
        FrameSyncDirty();
        // Node 2 is the deepest, so a wrong recomputation in any of its ancestors would show here
        // too.
        ExpectNear(Bound(h, 2)->world, want[2], "after sync", 2);
    }
}

TEST_F(HAnim, AClonePlaysItsOwnAnimation) {
    Model m = BuildModel(kPlayFlags);
    Own(m.top);
    HAnimHierarchy* h = HAnimFrameGetHierarchy(m.nodes[0]);
    HAnimHierarchyBindFrames(h);
    Frame* copyTop = Own(FrameCloneHierarchy(m.top));
    ASSERT_NE(copyTop, nullptr);
    Frame* copyRoot = HierarchyRoot(copyTop);
    ASSERT_NE(copyRoot, nullptr);
    HAnimHierarchy* c = HAnimFrameGetHierarchy(copyRoot);
    ASSERT_NE(c, h);
    EXPECT_NE(c->player, h->player);
    EXPECT_NE(c->matrices, h->matrices);
    EXPECT_EQ(c->parentFrame, copyRoot);
    EXPECT_EQ(c->nodeInfo[3].nodeId, kIds[3]);
    // A clone copies node ids but not frame pointers, which would lead into the source tree. It
    // has to be bound to its own frames before it can move them.
    EXPECT_EQ(c->nodeInfo[3].frame, nullptr);
    HAnimHierarchyBindFrames(c);
    EXPECT_NE(Bound(c, 2), Bound(h, 2));

    Pose(h, 0.5f);
    const Matrix before = Bound(h, 3)->world;
    const Vector3 aside{10, 0, 0};
    // Moves only the clone's top, to (10, 0, 5). No sync follows, so the update itself has to pick
    // up the new parent matrix.
    FrameTranslate(copyTop, &aside, COMBINE_POSTCONCAT);
    Pose(c, 1.5f);
    const std::vector<Matrix> want = ExpectedNodes(1.5f, Lifted(5));
    for (int32_t i = 0; i < kNodes; ++i) {
        Matrix moved = want[i];
        // The top frame does not rotate, so its shift reaches every node as plain +10 in x: node 0
        // at 1.5 seconds goes from 1.5 to 11.5.
        moved.position.x += 10;
        ExpectNear(Bound(c, i)->world, moved, "clone", i);
    }
    // Compared bit for bit, since playing the clone must not write to the source's frames at all.
    EXPECT_EQ(std::memcmp(&before, &Bound(h, 3)->world, sizeof before), 0);
}

// Each row pairs flags with the outputs expected from them. The root-relative column concerns the
// matrix array alone; frame world matrices stay absolute even with local space set.
TEST_F(HAnim, FlagsChooseWhatIsWritten) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool modelling, world;
        bool rootRelative;
    } cases[] = {
        {"array only", 0, false, false, false},
        {"modelling", HANIM_UPDATE_MODELLING, true, false, false},
        {"world", HANIM_UPDATE_WORLD, false, true, false},
        {"local space", HANIM_UPDATE_WORLD | HANIM_LOCAL_SPACE, false, true, true},
        {"no array", HANIM_UPDATE_WORLD | HANIM_NO_MATRICES, false, true, false},
    };
    const float t = 0.75f;
    const std::vector<Matrix> want = ExpectedNodes(t, Lifted(5));
    // Drops only the top frame's lift, not node 0's own motion, so each matrix differs from its
    // counterpart in `want` by 5 in z.
    const std::vector<Matrix> relative = ExpectedNodes(t, Lifted(0));
    for (const Case& k : cases) {
        Model m = BuildModel(k.flags);
        Own(m.top);
        FrameGetWorldMatrix(m.top);
        HAnimHierarchy* h = HAnimFrameGetHierarchy(m.nodes[0]);
        HAnimHierarchyBindFrames(h);
        // Settles pending frame work before the snapshot, so that a difference from `untouched`
        // can come only from the update.
        FrameSyncDirty();
        const Matrix untouched = m.nodes[2]->world;
        Pose(h, t);
        if (k.flags & HANIM_NO_MATRICES) {
            EXPECT_EQ(h->matrices, nullptr) << k.name;
        } else {
            ExpectNear(h->matrices[2], k.rootRelative ? relative[2] : want[2], k.name, 2);
        }
        if (k.world) {
            ExpectNear(m.nodes[2]->world, want[2], k.name, 2);
            ExpectNear(m.nodes[3]->world, want[3], k.name, 3);
        } else if (!k.modelling) {
            // The modelling row is left out here, because its world matrix follows from the new
            // modelling matrix and is checked below.
            EXPECT_EQ(std::memcmp(&untouched, &m.nodes[2]->world, sizeof untouched), 0) << k.name;
        }
        if (k.modelling) {
            ExpectNear(m.nodes[2]->modelling, ExpectedLocal(2, t), k.name, 2);
            // The frames are flagged changed; the next sync gives the same world.
            ExpectNear(*FrameGetWorldMatrix(m.nodes[2]), want[2], k.name, 2);
        }
    }
}

// A push saves the current parent and a pop returns to the saved one, so a node with both is a
// leaf with a later sibling: node 2 must hang from node 0, not from node 1.
TEST_F(HAnim, APushAndPopNodeGivesTheNextNodeItsOwnParent) {
    // A root with two leaf children; then a two-node chain whose last node pops.
    const int32_t siblings[] = {0, HANIM_NODE_PUSH | HANIM_NODE_POP, HANIM_NODE_POP};
    const int32_t chain[] = {0, HANIM_NODE_POP};
    struct Case {
        const int32_t* flags;
        int32_t count;
        int32_t parentOfLast;
    } cases[] = {{siblings, 3, 0}, {chain, 2, 0}};
    for (const Case& c : cases) {
        HAnimHierarchy* h =
            HAnimHierarchyCreate(c.count, c.flags, nullptr, 0, sizeof(InterpolatedKeyframeStd));
        ASSERT_NE(h, nullptr);
        Pose(h, 1.0f);
        const int32_t last = c.count - 1;
        Matrix local{}, want{};
        // Taken from the player because these hierarchies have two or three nodes while the
        // animation has four, so ExpectedLocal does not apply. Only the choice of parent is under
        // test.
        KeyframeStdApply(&local, AnimPlayerGetInterpolatedKeyframe(h->player, last));
        MatrixMultiply(&want, &local, &h->matrices[c.parentOfLast]);
        ExpectNear(h->matrices[last], want, "last", last);
        HAnimHierarchyDestroy(h);
    }
}

// The expected answers fit a depth that starts at one, rises with a push, falls with a pop and may
// not drop below zero. Pushes need not be balanced, as the 31-node row shows.
TEST_F(HAnim, MalformedNodeFlagsAreRefused) {
    std::vector<int32_t> deep(33, HANIM_NODE_PUSH);
    std::vector<int32_t> deepest(31, HANIM_NODE_PUSH);
    const int32_t twoPops[] = {HANIM_NODE_POP, HANIM_NODE_POP};
    // Used at two lengths: all three nodes give one pop too many, while the first two make a valid
    // chain.
    const int32_t popThenChild[] = {0, HANIM_NODE_POP, HANIM_NODE_POP};
    struct Case {
        const char* name;
        const int32_t* flags;
        int32_t count;
        bool accepted;
    } cases[] = {
        {"a pop with no parent left", twoPops, 2, false},
        {"siblings of the root, then too many pops", popThenChild, 3, false},
        {"33 nested pushes", deep.data(), 33, false},
        {"31 nested pushes", deepest.data(), 31, true},
        {"two-node chain", popThenChild, 2, true},
    };
    for (const Case& c : cases) {
        HAnimHierarchy* h =
            HAnimHierarchyCreate(c.count, c.flags, nullptr, 0, sizeof(InterpolatedKeyframeStd));
        EXPECT_EQ(h != nullptr, c.accepted) << c.name;
        // Taking the error also clears it, or the accepted row after a refused one would not see
        // ERR_NONE.
        EXPECT_EQ(TakeError().code, c.accepted ? ERR_NONE : ERR_INVALID_ARGUMENT) << c.name;
        // Refused rows pass null, so destroying has to accept it.
        HAnimHierarchyDestroy(h);
    }
    EXPECT_EQ(HAnimHierarchyCreate(0, nullptr, nullptr, 0, 48), nullptr);
    TakeError();
}

TEST_F(HAnim, ASubHierarchySharesItsParentsArrays) {
    Model m = BuildModel(kPlayFlags);
    Own(m.top);
    HAnimHierarchy* h = HAnimFrameGetHierarchy(m.nodes[0]);
    HAnimHierarchyBindFrames(h);
    EXPECT_EQ(HAnimHierarchyCountSubtree(h, 0), 4);
    EXPECT_EQ(HAnimHierarchyCountSubtree(h, 1), 2);
    EXPECT_EQ(HAnimHierarchyCountSubtree(h, 3), 1);

    // The sub-hierarchy starts at node 1 and covers that node's subtree, nodes 1 and 2. Its
    // matrices point into the parent's array, so entry 0 here is entry 1 there.
    HAnimHierarchy* sub = HAnimHierarchyCreateSubHierarchy(h, 1, kPlayFlags, 48);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->nodeCount, 2);
    EXPECT_EQ(sub->rootParentOffset, 0);
    EXPECT_EQ(sub->matrices, h->matrices + 1);
    EXPECT_EQ(sub->parentFrame, m.nodes[1]);
    // The parent is posed first because the sub-hierarchy's root multiplies by node 0's matrix,
    // which must already hold the pose at 0.5.
    Pose(h, 0.5f);

    // The sub-hierarchy plays its own pose on nodes 1 and 2.
    ASSERT_EQ(AnimPlayerSetAnimation(sub->player, animation_), 1);
    AnimPlayerAddTime(sub->player, 1.0f);
    HAnimHierarchyUpdateMatrices(sub);
    const std::vector<Matrix> parents = ExpectedNodes(0.5f, Lifted(5));
    Matrix l0{}, l1{}, m1{}, m2{};
    KeyframeStdApply(&l0, AnimPlayerGetInterpolatedKeyframe(sub->player, 0));
    KeyframeStdApply(&l1, AnimPlayerGetInterpolatedKeyframe(sub->player, 1));
    MatrixMultiply(&m1, &l0, &parents[0]);
    MatrixMultiply(&m2, &l1, &m1);
    ExpectNear(h->matrices[1], m1, "sub", 1);
    ExpectNear(m.nodes[2]->world, m2, "sub", 2);
    // Its frame writes nothing of the hierarchy.
    HAnimFrameSetHierarchy(m.nodes[1], sub);
    // Twelve bytes hold just the version, the id and a node count, with no hierarchy after them.
    EXPECT_EQ(HAnimFrameStreamGetSize(m.nodes[1], 0, 0), 12);

    // Valid nodes are 0 to 3, so this is the first index past the end.
    EXPECT_EQ(HAnimHierarchyCreateSubHierarchy(h, 4, 0, 48), nullptr);
    EXPECT_EQ(HAnimHierarchyCreateSubHierarchy(h, -1, 0, 48), nullptr);
    TakeError();
}

class HAnimStream : public HAnim {
protected:
    // The sub-chunk's payload for a frame.
    std::vector<uint8_t> Payload(Frame* f) {
        Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        const int32_t size = HAnimFrameStreamGetSize(f, 0, 0);
        if (size) {
            EXPECT_NE(HAnimFrameStreamWrite(w, size, f, 0, 0), nullptr);
        }
        std::vector<uint8_t> bytes = CloseWritten(w);
        // The size is announced in a chunk header ahead of the data, so it has to equal what the
        // writer produces.
        EXPECT_EQ(bytes.size(), static_cast<size_t>(size));
        return bytes;
    }
    // Reads a payload into a new frame; the frame, or null when refused.
    Frame* ReadPayload(std::vector<uint8_t> bytes) {
        Frame* f = FrameCreate();
        Stream* r = ReadOver(bytes);
        Stream* ok = HAnimFrameStreamRead(r, static_cast<int32_t>(bytes.size()), f, 0, 0);
        StreamClose(r, nullptr);
        // On success the fixture owns the frame. On refusal the frame must hold no half-built
        // hierarchy, and it is destroyed here.
        if (ok) return Own(f);
        EXPECT_EQ(HAnimFrameGetHierarchy(f), nullptr);
        FrameDestroy(f);
        return nullptr;
    }
};

TEST_F(HAnimStream, SizesAndRoundTrip) {
    Model m = BuildModel(kPlayFlags);
    Own(m.top);
    EXPECT_EQ(HAnimFrameStreamGetSize(m.top, 0, 0), 0);
    EXPECT_EQ(HAnimFrameStreamGetSize(m.nodes[1], 0, 0), 12);
    // A 20-byte head and 12 bytes for each node: 68 in all for four nodes.
    EXPECT_EQ(HAnimFrameStreamGetSize(m.nodes[0], 0, 0), 20 + 12 * kNodes);

    const std::vector<uint8_t> bytes = Payload(m.nodes[0]);
    EXPECT_EQ(ReadU32LE(bytes.data()), 0x100u);
    EXPECT_EQ(ReadU32LE(bytes.data() + 4), 100u);
    EXPECT_EQ(ReadU32LE(bytes.data() + 8), 4u);
    EXPECT_EQ(ReadU32LE(bytes.data() + 12), kPlayFlags);
    // Node 2's entry starts at 20 + 24 = 44, and its flags are the third word, at 52.
    EXPECT_EQ(ReadU32LE(bytes.data() + 20 + 12 * 2 + 8), static_cast<uint32_t>(HANIM_NODE_POP));
    Frame* back = ReadPayload(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Payload(back), bytes);

    const std::vector<uint8_t> idOnly = Payload(m.nodes[3]);
    Frame* leaf = ReadPayload(idOnly);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(HAnimFrameGetNodeId(leaf), 103);
    EXPECT_EQ(HAnimFrameGetHierarchy(leaf), nullptr);
}

// Each row overwrites one 32-bit word of a good 68-byte payload. A count of 5 would need 80 bytes,
// and a pop on node 1 in place of its push leaves three pops for one starting level. The last two
// rows write back the value already there, so only the shortening matters.
TEST_F(HAnimStream, BadSubChunksAreRefused) {
    Model m = BuildModel(kPlayFlags);
    Own(m.top);
    const std::vector<uint8_t> good = Payload(m.nodes[0]);
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        size_t keep; // bytes kept (0: all)
    } cases[] = {
        {"version", 0, 0x101, 0},
        {"negative count", 8, 0xFFFFFFFFu, 0},
        {"count beyond the sub-chunk", 8, 5, 0},
        {"huge count", 8, 0x7FFFFFFF, 0},
        {"keyframe size too large", 16, 1u << 20, 0},
        {"negative keyframe size", 16, 0xFFFFFFF0u, 0},
        {"node index outside", 20 + 12 + 4, 4, 0},
        {"a pop too many", 20 + 12 + 8, HANIM_NODE_POP, 0},
        {"short head", 0, 0x100, 8},
        {"short hierarchy head", 0, 0x100, 16},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        WriteU32LE(bad.data() + c.at, c.value);
        if (c.keep) bad.resize(c.keep);
        EXPECT_EQ(ReadPayload(bad), nullptr) << c.name;
        EXPECT_EQ(TakeError().code, ERR_READ_FAILED) << c.name;
    }
}

TEST_F(HAnimStream, ASecondSubChunkReplacesTheFirstHierarchy) {
    Model m = BuildModel(kPlayFlags);
    Own(m.top);
    const std::vector<uint8_t> one = Payload(m.nodes[0]);
    std::vector<uint8_t> two = one;
    two.insert(two.end(), one.begin(), one.end());
    Frame* f = FrameCreate();
    Own(f);
    Stream* r = ReadOver(two);
    // The first hierarchy is destroyed by the second read (the sanitizer
    // build reports it otherwise).
    ASSERT_NE(HAnimFrameStreamRead(r, static_cast<int32_t>(one.size()), f, 0, 0), nullptr);
    // Succeeds only if the first read stopped after exactly one payload, where the second begins.
    ASSERT_NE(HAnimFrameStreamRead(r, static_cast<int32_t>(one.size()), f, 0, 0), nullptr);
    StreamClose(r, nullptr);
    ASSERT_NE(HAnimFrameGetHierarchy(f), nullptr);
    EXPECT_EQ(HAnimFrameGetHierarchy(f)->parentFrame, f);
}

} // namespace
