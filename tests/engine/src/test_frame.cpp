/*
 * Checks how a frame hierarchy keeps its world matrices up to date, how attached objects are told
 * of changes, and how hierarchies are edited, cloned and streamed. A change puts the root of the
 * hierarchy on the engine's dirty list; a sync then remakes the matrices, tells the objects and
 * empties the list. Tests build a small tree, sync once to start clean, make their edits and
 * compare each world matrix with modelling times the parent's world. Objects are locals of the
 * tests, so they are detached before the frames are destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/src/frame.h"
#include "engine/src/plcore/binary.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

// The header has to stay the first member: the object is passed to the frame calls as a plain
// pointer, and the sync callback casts that same pointer back to TestObject.
struct TestObject {
    FramedObjectHeader header;
    int syncs;
};

void* CountSync(void* o) {
    ++static_cast<TestObject*>(o)->syncs;
    return o;
}

TestObject MakeObject() {
    TestObject t{};
    LinkListInit(&t.header.inFrame);
    t.header.sync = CountSync;
    return t;
}

// The list is a ring whose head sits in the engine, so the walk ends on coming back to the head,
// and an empty list gives 0. Entries are hierarchy roots: many changed frames under one root count
// as one.
int DirtyCount() {
    int n = 0;
    for (EngineLink* l = g_engine->dirtyFrames.next; l != &g_engine->dirtyFrames; l = l->next) ++n;
    return n;
}

void ExpectMatrixNear(const Matrix& a, const Matrix& b) {
    const float* x = &a.right.x;
    const float* y = &b.right.x;
    // Reads the matrix as rows of four and leaves out slots 3, 7, 11 and 15, which follow each
    // three-float vector and are no coordinates. A failure prints the slot number.
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14}) EXPECT_NEAR(x[i], y[i], 1e-5f) << i;
}

// The order matters: a frame's world is Product(modelling, parent's world), with the frame's own
// matrix on the left.
Matrix Product(const Matrix& a, const Matrix& b) {
    Matrix out;
    MatrixMultiply(&out, &a, &b);
    return out;
}

// Needs a started engine because the frames and the dirty list hang off g_engine. Each test
// destroys the frames it makes, including those that an edit has split off into a hierarchy of
// their own.
class Frames : public StartedEngine {
protected:
    // root(c1(g), c2): c2 is the first child (children are added at the head).
    void Build() {
        root = FrameCreate();
        c1 = FrameCreate();
        c2 = FrameCreate();
        g = FrameCreate();
        FrameAddChild(root, c1);
        FrameAddChild(root, c2);
        FrameAddChild(c1, g);
        const Vector3 t0{1, 2, 3}, t1{0, 1, 0}, t2{5, 0, 0}, tg{0, 0, 2};
        FrameTranslate(root, &t0, COMBINE_REPLACE);
        FrameTranslate(c1, &t1, COMBINE_REPLACE);
        const Vector3 yAxis{0, 1, 0};
        // The quarter turn makes c1's matrix more than a translation, so a product taken in the
        // wrong order shows up in g. The turn is applied after the translation, but (0, 1, 0) lies
        // on the y axis and therefore stays where it is.
        FrameRotate(c1, &yAxis, 90.0f, COMBINE_POSTCONCAT);
        FrameTranslate(c2, &t2, COMBINE_REPLACE);
        FrameTranslate(g, &tg, COMBINE_REPLACE);
        // Leaves the new tree clean, with c2 for example at (1 + 5, 2, 3) = (6, 2, 3) in the
        // world.
        FrameSyncDirty();
    }
    Frame *root = nullptr, *c1 = nullptr, *c2 = nullptr, *g = nullptr;
};

TEST_F(Frames, ChangesUnderOneRootSyncOnceAndTellEachObjectOnce) {
    Build();
    TestObject oRoot = MakeObject(), oC1 = MakeObject(), oG = MakeObject(), oC2 = MakeObject();
    ObjectSetFrame(&oRoot, root);
    ObjectSetFrame(&oC1, c1);
    ObjectSetFrame(&oG, g);
    ObjectSetFrame(&oC2, c2);
    // Attaching objects may itself cause them to be told, so that is flushed and the counters
    // zeroed before the part that is measured.
    FrameSyncDirty();
    for (TestObject* o : {&oRoot, &oC1, &oG, &oC2}) o->syncs = 0;

    const Vector3 step{1, 0, 0};
    FrameTranslate(c1, &step, COMBINE_POSTCONCAT);
    FrameTranslate(c1, &step, COMBINE_POSTCONCAT);
    FrameTranslate(c2, &step, COMBINE_POSTCONCAT);
    EXPECT_EQ(DirtyCount(), 1);
    // g was not moved, but its parent c1 was, so its world matrix is out of date as well.
    EXPECT_NE(FrameIsDirty(g), 0u);

    EXPECT_EQ(FrameSyncDirty(), 1);
    EXPECT_EQ(DirtyCount(), 0);
    EXPECT_EQ(FrameIsDirty(root), 0u);
    // Each object hears once, although c1 was moved twice. The one on the root is told too, even
    // though the root itself did not move.
    for (TestObject* o : {&oRoot, &oC1, &oG, &oC2}) EXPECT_EQ(o->syncs, 1);
    ExpectMatrixNear(c1->world, Product(c1->modelling, root->world));
    ExpectMatrixNear(g->world, Product(g->modelling, c1->world));
    ExpectMatrixNear(c2->world, Product(c2->modelling, root->world));
    // The sum is the root's x, c2's own x and the step. The root has no rotation, so the three
    // simply add up.
    EXPECT_NEAR(c2->world.position.x, 1 + 5 + 1, 1e-5f);

    ObjectSetFrame(&oRoot, nullptr);
    ObjectUnlinkFrame(&oC1);
    ObjectSetFrame(&oG, nullptr);
    ObjectSetFrame(&oC2, nullptr);
    FrameDestroyHierarchy(root);
}

// Asking for a world matrix brings the matrices up to date but does not tell the objects. The
// hierarchy therefore has to stay dirty until a sync, or the objects would miss the change.
TEST_F(Frames, WorldMatrixOnDemandLeavesObjectsForTheNextSync) {
    Build();
    TestObject o = MakeObject();
    ObjectSetFrame(&o, g);
    FrameSyncDirty();
    o.syncs = 0;

    const Vector3 up{0, 10, 0};
    FrameTranslate(root, &up, COMBINE_POSTCONCAT);
    const Matrix* w = FrameGetWorldMatrix(g);
    ExpectMatrixNear(*w, Product(g->modelling, Product(c1->modelling, root->modelling)));
    EXPECT_NE(FrameIsDirty(root), 0u); // objects still to be told
    EXPECT_EQ(o.syncs, 0);
    // Taken as a copy, because the sync could rewrite the matrix in place and a pointer would then
    // compare it with itself.
    const Matrix before = g->world;
    FrameSyncDirty();
    EXPECT_EQ(o.syncs, 1);
    EXPECT_EQ(std::memcmp(&before, &g->world, sizeof(Matrix)), 0);
    ObjectSetFrame(&o, nullptr);
    FrameDestroyHierarchy(root);
}

// Compares bit for bit, so even 0.0 and -0.0 count as different. The fields are taken one by one
// because the slots between the vectors, apart from the flags, need not match.
bool Same(const Matrix& a, const Matrix& b) {
    return std::memcmp(&a.right, &b.right, sizeof(Vector3)) == 0 &&
           std::memcmp(&a.up, &b.up, sizeof(Vector3)) == 0 &&
           std::memcmp(&a.at, &b.at, sizeof(Vector3)) == 0 &&
           std::memcmp(&a.position, &b.position, sizeof(Vector3)) == 0 && a.flags == b.flags;
}

int g_multiplies = 0;
// Passes the work on to the default routine, so counting does not change the results.
void CountingMultiply(Matrix* out, const Matrix* a, const Matrix* b) {
    ++g_multiplies;
    MatrixMultiplyDefault(out, a, b);
}

// Objects that, when told, read the world matrix of every frame listed.
std::vector<Frame*> g_watched;
// One entry per call of the callback, each holding copies of the matrices as they stood at that
// moment.
std::vector<std::vector<Matrix>> g_seen;
void* SeeAllWorldMatrices(void* o) {
    // The reference points into g_seen and would dangle if another entry were added during the
    // loop. That does not happen, since asking for a world matrix tells no objects.
    std::vector<Matrix>& seen = g_seen.emplace_back();
    for (Frame* f : g_watched) seen.push_back(*FrameGetWorldMatrix(f));
    return o;
}

// A sync makes each world matrix below a change once, before any object is
// told, whichever frame of the hierarchy the objects ask for.
TEST_F(Frames, EachWorldMatrixIsMadeOnceBeforeTheObjectsAreTold) {
    struct Case {
        const char* name;
        std::vector<int> moved; // of root, c1, c2, g
        int multiplies;         // root's world is its modelling matrix
    };
    // Each moved frame costs one multiply for itself and one for each frame below it, except for
    // the root. Moving c1 remakes c1 and g, so 2. Moving c2 and then the root remakes c1, c2 and
    // g, so 3 and not 4: c2 is made once although it changed in both ways.
    const Case cases[] = {{"root", {0}, 3},
                          {"c1 and its child", {1}, 2},
                          {"leaf", {3}, 1},
                          {"both children", {1, 2}, 3},
                          {"a child and the root", {2, 0}, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Build();
        Frame* const frames[] = {root, c1, c2, g};
        // Sized once and never grown, because the frames link to the objects by address.
        std::vector<TestObject> objects(4, MakeObject());
        for (size_t i = 0; i < objects.size(); ++i) {
            objects[i].header.sync = SeeAllWorldMatrices;
            ObjectSetFrame(&objects[i], frames[i]);
        }
        // Starts with the deepest frame, so that an ancestor not yet remade would be asked for at
        // once. `expected` below follows the same order.
        g_watched = {g, c1, c2, root};
        FrameSyncDirty();
        // Drops what the objects recorded when the sync above told them about being attached.
        g_seen.clear();

        const Vector3 step{0.5f, -1.0f, 2.0f};
        for (int i : k.moved) FrameTranslate(frames[i], &step, COMBINE_POSTCONCAT);
        g_multiplies = 0;
        ASSERT_EQ(MatrixSetMultiplyRoutine(CountingMultiply), 1);
        FrameSyncDirty();
        // Taken out again before the expected products are made, so those do not run through the
        // counter.
        MatrixSetMultiplyRoutine(nullptr);
        EXPECT_EQ(g_multiplies, k.multiplies);

        // Grouped as the engine builds them, from the root downwards. (g * c1) * root could round
        // differently and fail the bitwise comparison.
        const std::vector<Matrix> expected = {
            Product(g->modelling, Product(c1->modelling, root->modelling)),
            Product(c1->modelling, root->modelling), Product(c2->modelling, root->modelling),
            root->modelling};
        ASSERT_EQ(g_seen.size(), objects.size());
        for (const std::vector<Matrix>& seen : g_seen) {
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_TRUE(Same(seen[i], expected[i])) << i;
            }
        }
        for (TestObject& o : objects) ObjectSetFrame(&o, nullptr);
        FrameDestroyHierarchy(root);
    }
}

TEST_F(Frames, AddingADirtyRootMovesTheDirtinessToItsNewRoot) {
    Frame* a = FrameCreate();
    Frame* b = FrameCreate();
    FrameSyncDirty();
    const Vector3 t{1, 0, 0};
    FrameTranslate(a, &t, COMBINE_REPLACE);
    EXPECT_EQ(DirtyCount(), 1);
    // Only roots stand on the dirty list. Once a has a parent, its entry must go and b must take
    // its place, so the count stays at 1 while the entry changes.
    FrameAddChild(b, a);
    EXPECT_EQ(DirtyCount(), 1);
    EXPECT_EQ(g_engine->dirtyFrames.next, &b->dirtyLink);
    EXPECT_EQ(a->object.privateFlags & 0x03, 0);
    EXPECT_EQ(a->root, b);
    FrameSyncDirty();
    EXPECT_NEAR(a->world.position.x, 1.0f, 1e-6f);

    // Moving it out again makes it a dirty root of its own.
    FrameRemoveChild(a);
    EXPECT_EQ(a->root, a);
    EXPECT_EQ(DirtyCount(), 1);
    // A dirty root has to leave the list when it is destroyed, or the list would keep a link into
    // a frame that is gone.
    FrameDestroy(a);
    EXPECT_EQ(DirtyCount(), 0);
    FrameDestroy(b);
}

TEST_F(Frames, DestroyingAParentLeavesItsChildrenAsRoots) {
    Build();
    // c1 came after c2 in the child list, so c2 ends up without a sibling. g is cut loose and no
    // longer reached from root, which is why it is destroyed on its own below.
    FrameDestroy(c1);
    EXPECT_EQ(g->root, g);
    EXPECT_EQ(FrameGetParent(g), nullptr);
    EXPECT_EQ(root->child, c2);
    EXPECT_EQ(c2->sibling, nullptr);
    EXPECT_EQ(FrameCountHierarchy(root), 2);
    FrameDestroyHierarchy(root);
    FrameDestroy(g);
}

// Returns null on the second call to stop the walk. The recorded pointers refer to destroyed
// frames, so they may be compared but not followed.
Frame* StopAtSecond(Frame* child, void* data) {
    auto* seen = static_cast<std::vector<Frame*>*>(data);
    seen->push_back(child);
    FrameDestroy(child); // the walk took the next sibling first
    return seen->size() < 2 ? child : nullptr;
}

TEST_F(Frames, ForAllChildrenStopsAtNullAndSurvivesDestroyingTheChild) {
    Frame* p = FrameCreate();
    Frame* kids[3];
    for (Frame*& k : kids) {
        k = FrameCreate();
        FrameAddChild(p, k);
    }
    std::vector<Frame*> seen;
    FrameForAllChildren(p, StopAtSecond, &seen);
    ASSERT_EQ(seen.size(), 2u);
    // Children are added at the head, so the walk runs kids[2], kids[1] and stops there, leaving
    // kids[0] as the only child.
    EXPECT_EQ(seen[0], kids[2]);
    EXPECT_EQ(seen[1], kids[1]);
    EXPECT_EQ(p->child, kids[0]);
    FrameDestroyHierarchy(p);
}

TEST_F(Frames, CloneReversesSiblingsAndRestoresTheSource) {
    Build();
    Frame* clone = FrameCloneHierarchy(root);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(FrameCountHierarchy(clone), 4);
    ASSERT_NE(clone->child, nullptr);
    // Source children run c2, c1; the clone's run c1', c2'.
    EXPECT_EQ(std::memcmp(&clone->child->modelling, &c1->modelling, sizeof(Matrix)), 0);
    EXPECT_EQ(std::memcmp(&clone->child->sibling->modelling, &c2->modelling, sizeof(Matrix)), 0);
    // The grandchild must name the clone's top frame as its root, not the source's.
    EXPECT_EQ(clone->child->child->root, clone);
    // Cloning must leave the source's own root pointers as they were, on each of its four frames.
    for (Frame* f : {root, c1, c2, g}) EXPECT_EQ(f->root, root);
    EXPECT_NE(FrameIsDirty(clone), 0u);
    ExpectMatrixNear(*FrameGetWorldMatrix(clone->child->child), *FrameGetWorldMatrix(g));
    FrameDestroyHierarchy(clone);
    FrameDestroyHierarchy(root);
}

// An object told in a sync may ask about any frame of its hierarchy, which
// has left the dirty list by then but is still dirty: FrameAnyDirty answers
// true all through the sync.
struct Watcher {
    FramedObjectHeader header;
    Frame* frame;
    int told;
    int dirtyUnseen;
};

// Counts the times when the watched frame is dirty while FrameAnyDirty denies it. A caller that
// trusts a "no" from FrameAnyDirty would use an outdated matrix in that case.
void* Watch(void* o) {
    auto* w = static_cast<Watcher*>(o);
    ++w->told;
    if (FrameIsDirty(w->frame) && !FrameAnyDirty()) ++w->dirtyUnseen;
    return o;
}

TEST_F(Frames, TheSyncCountsAsDirtyWhileItTellsTheObjects) {
    Build();
    Watcher w{};
    LinkListInit(&w.header.inFrame);
    w.header.sync = Watch;
    // The object hangs on g but asks about c2, a frame in another branch, which covers more than
    // its own chain of parents.
    w.frame = c2;
    ObjectSetFrame(&w, g);
    FrameSyncDirty();
    w.told = w.dirtyUnseen = 0;
    const Vector3 step{1, 0, 0};
    FrameTranslate(root, &step, COMBINE_POSTCONCAT);
    ASSERT_EQ(DirtyCount(), 1);
    FrameSyncDirty();
    // Shows that the callback really ran. Without it, a dirtyUnseen of 0 would prove nothing.
    EXPECT_EQ(w.told, 1);
    EXPECT_EQ(w.dirtyUnseen, 0);
    EXPECT_FALSE(FrameAnyDirty());
    ObjectSetFrame(&w, nullptr);
    FrameDestroyHierarchy(root);
}

// What AtomicGetWorldBoundingSphere leans on: while the dirty list is empty no
// frame is dirty. Random edits of a pool of frames (moves, reparenting, clones,
// destruction, on-demand world matrices, objects marked, syncs) keep it, and a
// root carries the hierarchy bits exactly while it is on the list.
TEST_F(Frames, NoFrameIsDirtyWhileTheDirtyListIsEmpty) {
    FrameSyncDirty();
    ASSERT_FALSE(FrameAnyDirty());
    std::vector<Frame*> pool;
    // The fixed seed repeats the same edits on each run of a build, so the step number in a
    // failure message leads back to the edit. The lowest bits of such a generator repeat quickly,
    // hence the shift by 8. `n` must not be 0.
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    auto pick = [&]() { return pool[next(static_cast<uint32_t>(pool.size()))]; };
    auto collect = [&](auto&& self, Frame* f) -> void {
        pool.push_back(f);
        for (Frame* c = f->child; c; c = c->sibling) self(self, c);
    };
    // Has to run before the hierarchy is destroyed, since it follows the child and sibling links.
    // Each frame visited must be in the pool, because erasing at the end iterator is undefined.
    auto forget = [&](auto&& self, Frame* f) -> void {
        pool.erase(std::find(pool.begin(), pool.end(), f));
        for (Frame* c = f->child; c; c = c->sibling) self(self, c);
    };
    // Also true when f is top itself. It keeps a frame from being added below itself, which would
    // close a loop in the tree.
    auto within = [](Frame* f, const Frame* top) {
        for (; f; f = FrameGetParent(f))
            if (f == top) return true;
        return false;
    };
    auto onList = [](const Frame* f) {
        for (EngineLink* l = g_engine->dirtyFrames.next; l != &g_engine->dirtyFrames; l = l->next)
            if (l == &f->dirtyLink) return true;
        return false;
    };
    int32_t emptyChecks = 0;
    for (int32_t step = 0; step < 4000; ++step) {
        // Fewer than four frames always leads to a create, so pick never meets an empty pool. At
        // 60 or more, op 0 turns into a translate and op 5 falls through to the sync at the end. A
        // clone can still carry the pool past 60, as the limit is tested before cloning.
        const uint32_t op = pool.size() < 4 ? 0 : next(10);
        if (op == 0 && pool.size() < 60) {
            pool.push_back(FrameCreate());
        } else if (op == 1 || op == 0) {
            const Vector3 t{float(next(9)), 1, 0};
            FrameTranslate(pick(), &t, next(2) ? COMBINE_REPLACE : COMBINE_POSTCONCAT);
        } else if (op == 2) {
            Frame* child = pick();
            Frame* parent = pick();
            if (!within(parent, child)) FrameAddChild(parent, child);
        } else if (op == 3) {
            // The pick may be a root, so removing a frame that has no parent is covered too.
            FrameRemoveChild(pick());
        } else if (op == 4) {
            Frame* f = pick();
            // Only this frame leaves the pool: its children live on as roots and must remain there
            // to be checked.
            pool.erase(std::find(pool.begin(), pool.end(), f));
            FrameDestroy(f);
        } else if (op == 5 && pool.size() < 60) {
            Frame* clone = FrameCloneHierarchy(pick());
            ASSERT_NE(clone, nullptr);
            collect(collect, clone);
        } else if (op == 6) {
            FrameGetWorldMatrix(pick());
        } else if (op == 7) {
            FrameMarkObjectsDirty(pick());
        } else if (op == 8) {
            Frame* f = pick();
            while (FrameGetParent(f)) f = FrameGetParent(f);
            forget(forget, f);
            FrameDestroyHierarchy(f);
        } else {
            FrameSyncDirty();
            EXPECT_FALSE(FrameAnyDirty());
        }
        for (Frame* f : pool) {
            ASSERT_EQ(f->root == f, FrameGetParent(f) == nullptr) << "step " << step;
            const bool flagged = f->object.privateFlags &
                                 (FRAME_HIERARCHY_SYNC_MATRICES | FRAME_HIERARCHY_SYNC_OBJECTS);
            // Holds in both directions: a frame with either bit must be a root on the list, and a
            // root on the list must have one of the bits.
            ASSERT_EQ(flagged, f->root == f && onList(f)) << "step " << step;
            if (!FrameAnyDirty()) {
                ASSERT_EQ(FrameIsDirty(f), 0u) << "step " << step;
            }
        }
        // Counts the steps at which the list was empty and the pool was not. The check after the
        // loop makes sure the rule was put to the test often enough to mean something.
        emptyChecks += !FrameAnyDirty() && !pool.empty();
    }
    EXPECT_GT(emptyChecks, 100);
    FrameSyncDirty();
    // Gathered first, because destroying while walking the pool would read the parents of frames
    // already gone.
    std::vector<Frame*> roots;
    for (Frame* f : pool)
        if (!FrameGetParent(f)) roots.push_back(f);
    for (Frame* r : roots) FrameDestroyHierarchy(r);
}

class FrameLists : public Frames {
protected:
    std::vector<uint8_t> Write(Frame* r) {
        FrameList list{};
        EXPECT_NE(FrameListInit(&list, r), nullptr);
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(FrameListStreamWrite(&list, s), nullptr);
        // The 12 bytes are the chunk's own header, which the size call leaves out. Then come 16
        // for the struct header and the count, 56 per frame and 12 per empty extension. For four
        // frames that is 16 + 224 + 48 = 288 without the header.
        EXPECT_EQ(static_cast<int32_t>(12 + 16 + 56 * list.count + 12 * list.count),
                  12 + FrameListStreamGetSize(&list));
        FrameListRelease(&list);
        return CloseWritten(s);
    }
    // Reads a frame-list chunk back; null on failure.
    Frame* Read(std::vector<uint8_t>& bytes, FrameList* list) {
        // On success the caller owns both the list, to be released, and the hierarchy, to be
        // destroyed. The first frame is the root, as parents come before their children. An empty
        // list also gives null.
        return ReadChunk(bytes, CHUNK_FRAME_LIST, [list](Stream* s, uint32_t) -> Frame* {
            if (!FrameListStreamRead(s, list)) return nullptr;
            return list->count ? list->frames[0] : nullptr;
        });
    }
};

TEST_F(FrameLists, OrderFollowsTheSiblingsThenTheChildren) {
    Build();
    FrameList list{};
    ASSERT_NE(FrameListInit(&list, root), nullptr);
    // All siblings are listed before any of their children, and a parent always precedes its
    // child. The stored parent indices rely on this, since the reader refuses a parent that comes
    // later.
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.frames[0], root);
    EXPECT_EQ(list.frames[1], c2);
    EXPECT_EQ(list.frames[2], c1);
    EXPECT_EQ(list.frames[3], g);
    int32_t index = -1;
    EXPECT_TRUE(FrameListFindIndex(&list, g, &index));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(FrameListFindIndex(&list, nullptr, &index));
    FrameListRelease(&list);
    FrameDestroyHierarchy(root);
}

TEST_F(FrameLists, RoundTripReversesSiblingsAndRecomputesFlags) {
    Build();
    const Vector3 stretch{2, 1, 1};
    MatrixScale(&g->modelling, &stretch, COMBINE_PRECONCAT);
    // The matrix was scaled directly and not through a frame call, so the frame has to be marked
    // by hand for its world matrix to be remade.
    FrameMarkDirty(g);
    std::vector<uint8_t> bytes = Write(root);
    FrameList list{};
    Frame* back = Read(bytes, &list);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(list.count, 4);
    // root(c2, c1(g)) comes back as root(c1(g), c2).
    Frame* first = back->child;
    ASSERT_NE(first, nullptr);
    ExpectMatrixNear(first->modelling, c1->modelling);
    ExpectMatrixNear(first->sibling->modelling, c2->modelling);
    ExpectMatrixNear(first->child->modelling, g->modelling);
    // The flags must fit the matrix that was read: c1 is a pure rotation with a translation, while
    // g's stretch along one axis rules the flag out.
    EXPECT_EQ(first->modelling.flags & MATRIX_FLAGS_ALL, MATRIX_FLAGS_ORTHONORMAL);
    EXPECT_EQ(first->child->modelling.flags & MATRIX_FLAGS_ALL, 0u); // scaled
    ExpectMatrixNear(*FrameGetWorldMatrix(first->child), *FrameGetWorldMatrix(g));
    FrameListRelease(&list);
    FrameDestroyHierarchy(back);
    FrameDestroyHierarchy(root);
}

// Bytes of a frame-list chunk holding `count` records with the given parents.
std::vector<uint8_t> RawList(int32_t count, const std::vector<int32_t>& parents,
                             uint32_t structLength, bool extensions = true) {
    // The count, the struct length and the number of parents are separate on purpose, so that a
    // case can make them disagree. Each parent yields a record of 12 floats, the parent index and
    // one more word: 48 + 4 + 4 = 56 bytes.
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) {
        // Writes the lowest byte first, so 0x1400FFFF becomes FF FF 00 14.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(CHUNK_FRAME_LIST);
    u32(0); // length: not checked by the list reader
    u32(0x1400FFFF);
    u32(CHUNK_STRUCT);
    u32(structLength);
    u32(0x1400FFFF);
    u32(static_cast<uint32_t>(count));
    for (int32_t p : parents) {
        const float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        for (float f : m) {
            uint32_t v;
            std::memcpy(&v, &f, 4);
            u32(v);
        }
        u32(static_cast<uint32_t>(p));
        u32(3);
    }
    if (extensions) {
        for (size_t i = 0; i < parents.size(); ++i) {
            u32(CHUNK_EXTENSION);
            u32(0);
            u32(0x1400FFFF);
        }
    }
    return b;
}

TEST_F(FrameLists, MalformedListsAreRefusedWithoutLeaks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each row breaks one rule. In "count beyond the struct", for instance, the length is 4 + 56 *
    // 2 = 116, while three records would need 172.
    std::vector<Case> cases = {
        {"negative count", RawList(-1, {}, 4)},
        {"count beyond the struct", RawList(3, {-1, 0}, 4 + 56 * 2)},
        {"parent is itself", RawList(2, {-1, 1}, 4 + 56 * 2)},
        {"parent comes later", RawList(3, {-1, 2, 0}, 4 + 56 * 3)},
        {"parent below -1", RawList(2, {-1, -2}, 4 + 56 * 2)},
        {"record cut short", RawList(2, {-1}, 4 + 56 * 2, false)},
        {"extension missing", RawList(3, {-1, 0, 1}, 4 + 56 * 3, false)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameList list{};
        EXPECT_EQ(Read(c.bytes, &list), nullptr);
        EXPECT_EQ(list.frames, nullptr);
        // Takes the error this case left, so that it is not carried over into the next one.
        TakeError();
    }
    // A well-formed list of the same shape reads.
    std::vector<uint8_t> good = RawList(3, {-1, 0, 0}, 4 + 56 * 3);
    FrameList list{};
    Frame* r = Read(good, &list);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(FrameCountHierarchy(r), 3);
    FrameListRelease(&list);
    FrameDestroyHierarchy(r);
}

} // namespace
