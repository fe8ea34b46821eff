/*
 * Walks binary trees of axis-aligned splits without recursion, and builds such trees over
 * triangles. A walk goes down one child, keeps the other on a fixed local stack and hands the
 * leaves it reaches to a callback, whose null result ends the walk with false. Line walks share
 * SplitSegment, which cuts the segment at a split's two limits using slopes computed beforehand
 * from the same line. The builder partitions its triangles in place until every leaf owns one
 * contiguous run; that final order becomes the triangle map which leaf callbacks receive ranges
 * of.
 */
#include "engine/plugin/collis/ctbsp.h"

#include <algorithm>
#include <vector>

#include "engine/src/plcore/err.h"
#include "engine/src/plcore/memory.h"
#include "engine/world/geometry.h"
#include "engine/world/world.h"

namespace {
float Coord(const Vector3& v, int32_t i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// A segment as coordinate arrays, indexed by axis.
struct Segment {
    float start[3];
    float end[3];
};

Segment SegmentOf(const Vector3& a, const Vector3& b) {
    return Segment{{a.x, a.y, a.z}, {b.x, b.y, b.z}};
}

// The other two axes of axis i, in the order of the slope pairs.
constexpr int32_t kOtherA[3] = {1, 0, 0};
constexpr int32_t kOtherB[3] = {2, 2, 1};

// The segment's point where axis i has the value v.
inline void PointOnPlane(const Segment& s, int32_t i, float v, const CollisionLineSlopes& k,
                         float* out) {
    // Only the start is read, so `out` may be the end of the same segment. For a line from (0,0,0)
    // to (10,5,0) cut at x = 4, t is 4 and the slope 0.5 gives y = 2.
    const float t = v - s.start[i];
    // Stored as given rather than computed, so rounding cannot move the cut off the plane.
    out[i] = v;
    out[kOtherA[i]] = s.start[kOtherA[i]] + t * k.slope[i][0];
    out[kOtherB[i]] = s.start[kOtherB[i]] + t * k.slope[i][1];
}

// Where a segment goes at a split with the left side reaching up to `high`
// and the right side down to `low`: `first` is the child taken now (0 left,
// 1 right) and `now` becomes its segment; when the result is true the other
// child waits with `later`.
inline bool SplitSegment(Segment& now, int32_t i, float high, float low,
                         const CollisionLineSlopes& k, int32_t* first, Segment* later) {
    const float sa = now.start[i], ea = now.end[i];
    // The comparisons are strict: an end lying exactly on a limit counts as above it.
    const bool s0 = sa - high < 0.0f, e0 = ea - high < 0.0f; // below the left side's top
    const bool s1 = sa - low < 0.0f, e1 = ea - low < 0.0f;   // below the right side's bottom
    // Tested first, so a segment inside a gap between the sides (high 4, low 6, running from 4.5
    // to 5.5) goes left although it reaches neither. One child is taken in every case.
    if (s1 && e1) {
        *first = 0;
        return false;
    }
    if (!s0 && !e0) {
        *first = 1;
        return false;
    }
    // At least one end is now below `high` and at least one is not below `low`, so both children
    // matter and only the cuts remain to be found.
    const bool crossHigh = s0 != e0;
    const bool crossLow = s1 != e1;
    *later = now;
    if (crossHigh && !crossLow) {
        // Start below the top: left up to P, the right whole; else the reverse.
        *first = s0 ? 0 : 1;
        // With high 6 and low 4, a run from 5 to 10 takes the left with 5 to 6 and leaves the
        // right 5 to 10. From 10 to 5 the right goes first, whole, and the left waits with 6 to 5.
        PointOnPlane(now, i, high, k, s0 ? now.end : later->start);
    } else if (crossLow && !crossHigh) {
        *first = s1 ? 0 : 1;
        // With the same limits, 2 to 5 takes the left whole and the right waits with 4 to 5; 5 to
        // 2 takes the right with 5 to 4 and the left waits whole.
        PointOnPlane(now, i, low, k, s1 ? later->start : now.end);
    } else if (crossHigh && crossLow) {
        *first = s0 ? 0 : 1;
        if (s0) {
            // Here 0 to 10 gives the left 0 to 6 and the right 4 to 10. The stretch from 4 to 6
            // goes to both, since either side may have triangles there.
            PointOnPlane(now, i, low, k, later->start);
            PointOnPlane(now, i, high, k, now.end);
        } else {
            PointOnPlane(now, i, high, k, later->start);
            PointOnPlane(now, i, low, k, now.end);
        }
    } else {
        // Wholly inside both sides: the side of the start first.
        *first = sa < ea ? 0 : 1;
    }
    return true;
}

// Byte offsets 0, 4 and 8 become the indices 0, 1 and 2.
int32_t AxisIndex(int32_t byteOffset) { return byteOffset / 4; }

// A tree child: a leaf or a split node.
struct TreeRef {
    uint8_t type;
    uint16_t index;
};
TreeRef Child(const CollisionTreeNode& n, int32_t side) {
    return side == 0 ? TreeRef{n.leftType, n.leftIndex} : TreeRef{n.rightType, n.rightIndex};
}

// ---- building --------------------------------------------------------------

struct BuildTriangle {
    Vector3 low, high, centre;
    uint16_t index;
};

// Working state of one build. `nodes` and `leaves` grow as Build recurses, and the position of a
// triangle in `triangles` is its position in the final map.
struct Builder {
    std::vector<BuildTriangle> triangles;
    std::vector<CollisionTreeNode> nodes;
    std::vector<CollisionTreeLeaf> leaves;
    float pad[3];

    // Turns the run [begin, end) into a subtree and returns a reference to its top. It splits at
    // the median centre along the axis where the centres spread widest, so halving keeps the depth
    // low: 65535 triangles need 13 levels of splits.
    TreeRef Build(int32_t begin, int32_t end, int32_t depth) {
        const int32_t count = end - begin;
        int32_t axis = -1;
        if (count > COLLISION_BUILD_LEAF_TRIANGLES && depth < COLLISION_TREE_STACK_DEPTH) {
            Vector3 lo = triangles[begin].centre, hi = lo;
            for (int32_t t = begin; t < end; ++t) {
                const Vector3& c = triangles[t].centre;
                lo = Vector3{std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
                hi = Vector3{std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
            }
            float widest = 0.0f;
            for (int32_t i = 0; i < 3; ++i) {
                if (Coord(hi, i) - Coord(lo, i) > widest) {
                    widest = Coord(hi, i) - Coord(lo, i);
                    axis = i;
                }
            }
        }
        // The axis is also unset when all centres coincide, as no split could separate them; the
        // run then becomes one leaf whatever its size. An empty mesh likewise ends up as a single
        // leaf of zero triangles.
        if (axis < 0) {
            leaves.push_back(
                CollisionTreeLeaf{static_cast<uint16_t>(count), static_cast<uint16_t>(begin)});
            return TreeRef{COLLISION_CHILD_LEAF, static_cast<uint16_t>(leaves.size() - 1)};
        }
        // A split run has at least 9 triangles, so neither half is empty: 9 become 4 and 5.
        const int32_t mid = begin + count / 2;
        // A partition is enough, as the order within each half does not matter. It moves only
        // triangles of this run, so the ranges of leaves already made stay valid.
        std::nth_element(triangles.begin() + begin, triangles.begin() + mid,
                         triangles.begin() + end, [axis](const auto& a, const auto& b) {
                             return Coord(a.centre, axis) < Coord(b.centre, axis);
                         });
        // The limits come from the triangles' full extents, not their centres, so a triangle
        // reaching over the middle makes the two sides overlap instead of being cut.
        float high = Coord(triangles[begin].high, axis);
        for (int32_t t = begin; t < mid; ++t) high = std::max(high, Coord(triangles[t].high, axis));
        float low = Coord(triangles[mid].low, axis);
        for (int32_t t = mid; t < end; ++t) low = std::min(low, Coord(triangles[t].low, axis));
        // The slot is taken before the children are built, which puts the root at node 0, where
        // the traversals start.
        const auto index = static_cast<uint16_t>(nodes.size());
        nodes.push_back(CollisionTreeNode{static_cast<uint16_t>(4 * axis), 0, 0, 0, 0,
                                          high + pad[axis], low - pad[axis]});
        const TreeRef left = Build(begin, mid, depth + 1);
        const TreeRef right = Build(mid, end, depth + 1);
        // Looked up only now, because the recursive calls append to `nodes` and may move its
        // storage.
        CollisionTreeNode& n = nodes[index];
        n.leftType = left.type;
        n.leftIndex = left.index;
        n.rightType = right.type;
        n.rightIndex = right.index;
        return TreeRef{COLLISION_CHILD_NODE, index};
    }
};

} // namespace

void CollisionLineSlopesInit(CollisionLineSlopes* k, const Vector3* start, const Vector3* end) {
    const float d[3] = {end->x - start->x, end->y - start->y, end->z - start->z};
    for (int32_t i = 0; i < 3; ++i) {
        // This choice of a and b must match kOtherA and kOtherB, which PointOnPlane uses to read
        // the pairs back.
        const int32_t a = i == 0 ? 1 : 0;
        const int32_t b = i == 2 ? 1 : 2;
        // A zero slope is enough for an axis without movement: both ends then have the same
        // coordinate there, so no split on that axis cuts the segment.
        k->slope[i][0] = d[i] != 0.0f ? d[a] / d[i] : 0.0f;
        k->slope[i][1] = d[i] != 0.0f ? d[b] / d[i] : 0.0f;
    }
}

// Leaves come roughly in order along the line, but overlapping sides mean that a later leaf can
// still hold a nearer hit. The slopes must belong to this same start and end.
bool CollisionTreeForAllLineLeaves(const CollisionTree* tree, const Vector3* start,
                                   const Vector3* end, const CollisionLineSlopes* slopes,
                                   CollisionLeafCallback callback, void* data) {
    struct Pending {
        TreeRef ref;
        Segment segment;
    };
    Pending stack[COLLISION_TREE_STACK_DEPTH];
    int32_t top = 0;
    TreeRef ref =
        tree->leafCount > 1 ? TreeRef{COLLISION_CHILD_NODE, 0} : TreeRef{COLLISION_CHILD_LEAF, 0};
    Segment seg = SegmentOf(*start, *end);
    for (;;) {
        if (ref.type == COLLISION_CHILD_NODE) {
            const CollisionTreeNode& n = tree->nodes[ref.index];
            int32_t first = 0;
            Segment later;
            // SplitSegment has to run before the stack check, since it also picks `first` and
            // clips `seg`. Each level defers at most one child, so a tree within the depth limit
            // fits the stack.
            if (SplitSegment(seg, AxisIndex(n.axis), n.leftHigh, n.rightLow, *slopes, &first,
                             &later) &&
                top < COLLISION_TREE_STACK_DEPTH) {
                stack[top++] = Pending{Child(n, 1 - first), later};
            }
            ref = Child(n, first);
            continue;
        }
        const CollisionTreeLeaf& l = tree->leaves[ref.index];
        if (!callback(l.triangleCount, l.firstMapIndex, data)) return false;
        if (top == 0) return true;
        --top;
        ref = stack[top].ref;
        seg = stack[top].segment;
    }
}

bool CollisionTreeForAllBoxLeaves(const CollisionTree* tree, const BoundingBox* box,
                                  CollisionLeafCallback callback, void* data) {
    TreeRef stack[COLLISION_TREE_STACK_DEPTH];
    int32_t top = 0;
    TreeRef ref =
        tree->leafCount > 1 ? TreeRef{COLLISION_CHILD_NODE, 0} : TreeRef{COLLISION_CHILD_LEAF, 0};
    for (;;) {
        if (ref.type == COLLISION_CHILD_NODE) {
            const CollisionTreeNode& n = tree->nodes[ref.index];
            const int32_t i = AxisIndex(n.axis);
            // With leftHigh 6 and rightLow 4, a box from 6 to 7 goes right only, while one from 5
            // to 7 visits the left and defers the right. Some leaf is reported even for a box that
            // touches no triangle, so callers must test the triangles themselves.
            if (n.leftHigh <= Coord(box->minimum, i)) {
                ref = Child(n, 1);
                continue;
            }
            if (n.rightLow <= Coord(box->maximum, i) && top < COLLISION_TREE_STACK_DEPTH) {
                stack[top++] = Child(n, 1);
            }
            ref = Child(n, 0);
            continue;
        }
        const CollisionTreeLeaf& l = tree->leaves[ref.index];
        if (!callback(l.triangleCount, l.firstMapIndex, data)) return false;
        if (top == 0) return true;
        ref = stack[--top];
    }
}

bool CollisionWorldForAllLineSectors(World* world, const Vector3* start, const Vector3* end,
                                     const CollisionLineSlopes* slopes,
                                     CollisionLineSectorCallback callback, void* data) {
    struct Pending {
        Sector* sector;
        Segment segment;
    };
    Pending stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Sector* s = world->root;
    Segment seg = SegmentOf(*start, *end);
    for (;;) {
        if (s && !SectorIsWorldSector(s)) {
            PlaneSector* p = SectorAsPlaneSector(s);
            int32_t side = 0;
            Segment later;
            const bool push = SplitSegment(seg, AxisIndex(p->type), p->leftValue, p->rightValue,
                                           *slopes, &side, &later);
            // Either child may be null: a null one is not pushed, and a null one taken directly
            // falls through to the next pending sector.
            Sector* other = side == 0 ? p->rightChild : p->leftChild;
            if (push && other && top < WORLD_SECTOR_STACK_DEPTH) {
                stack[top++] = Pending{other, later};
            }
            s = side == 0 ? p->leftChild : p->rightChild;
            continue;
        }
        // Copies local to this step, so the callback must not keep the pointers.
        const Vector3 a{seg.start[0], seg.start[1], seg.start[2]};
        const Vector3 b{seg.end[0], seg.end[1], seg.end[2]};
        if (s && !callback(SectorAsWorldSector(s), &a, &b, data)) return false;
        if (top == 0) return true;
        --top;
        s = stack[top].sector;
        seg = stack[top].segment;
    }
}

bool CollisionWorldForAllBoxSectors(World* world, const BoundingBox* box,
                                    CollisionSectorCallback callback, void* data) {
    Sector* stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Sector* s = world->root;
    for (;;) {
        if (s && !SectorIsWorldSector(s)) {
            PlaneSector* p = SectorAsPlaneSector(s);
            if (p->leftValue <= VectorAxisValue(box->minimum, p->type)) {
                s = p->rightChild;
                continue;
            }
            if (p->rightValue <= VectorAxisValue(box->maximum, p->type) && p->rightChild &&
                top < WORLD_SECTOR_STACK_DEPTH) {
                stack[top++] = p->rightChild;
            }
            s = p->leftChild;
            continue;
        }
        if (s && !callback(SectorAsWorldSector(s), data)) return false;
        if (top == 0) return true;
        s = stack[--top];
    }
}

// Carries a box for each subtree, starting from the world's and narrowed at every plane, and skips
// a subtree when the sphere does not reach its box. A sphere clear of the world's box reports no
// sectors.
bool CollisionWorldForAllSphereSectors(World* world, const Sphere* sphere,
                                       CollisionSectorCallback callback, void* data) {
    struct Pending {
        Sector* sector;
        BoundingBox box;
    };
    const float r2 = sphere->radius * sphere->radius;
    auto reaches = [&](const BoundingBox& b) {
        float d2 = 0.0f;
        for (int32_t i = 0; i < 3; ++i) {
            const float c = Coord(sphere->centre, i);
            const float lo = Coord(b.minimum, i), hi = Coord(b.maximum, i);
            // The distance outside the box along one axis, zero within it. A centre at 10 against
            // 0 to 7 gives 3, so radius 3 just reaches: touching counts.
            const float out = c < lo ? lo - c : (c > hi ? c - hi : 0.0f);
            d2 += out * out;
        }
        return d2 <= r2;
    };
    Pending stack[WORLD_SECTOR_STACK_DEPTH];
    int32_t top = 0;
    Pending at{world->root, world->boundingBox};
    for (;;) {
        if (at.sector && reaches(at.box)) {
            if (!SectorIsWorldSector(at.sector)) {
                PlaneSector* p = SectorAsPlaneSector(at.sector);
                // The right side must copy the box before the left side's maximum is written into
                // it below.
                Pending right{p->rightChild, at.box};
                *VectorAxisPointer(&right.box.minimum, p->type) = p->rightValue;
                if (right.sector && top < WORLD_SECTOR_STACK_DEPTH) stack[top++] = right;
                at.sector = p->leftChild;
                *VectorAxisPointer(&at.box.maximum, p->type) = p->leftValue;
                continue;
            }
            if (!callback(SectorAsWorldSector(at.sector), data)) return false;
        }
        if (top == 0) return true;
        at = stack[--top];
    }
}

// ---- building --------------------------------------------------------------

CollisionData* CollisionDataBuild(const Vector3* vertices, const uint16_t* indices, int32_t stride,
                                  int32_t triangleCount) {
    // Map entries and leaf ranges are 16 bits wide, which sets the upper limit. Zero triangles are
    // accepted.
    if (triangleCount < 0 || triangleCount > 0xFFFF) {
        ErrorPost(ERR_ID_GENERAL, ERR_INVALID_ARGUMENT);
        return nullptr;
    }
    Builder b;
    b.triangles.resize(static_cast<size_t>(triangleCount));
    BoundingBox all{{0, 0, 0}, {0, 0, 0}};
    for (int32_t t = 0; t < triangleCount; ++t) {
        // The stride counts 16-bit values: with stride 4, triangle 2 starts at index 8.
        const uint16_t* v = indices + static_cast<size_t>(t) * static_cast<size_t>(stride);
        BuildTriangle& bt = b.triangles[t];
        const Vector3 c[3] = {vertices[v[0]], vertices[v[1]], vertices[v[2]]};
        bt.low = bt.high = c[0];
        for (const Vector3& p : c) {
            bt.low =
                Vector3{std::min(bt.low.x, p.x), std::min(bt.low.y, p.y), std::min(bt.low.z, p.z)};
            bt.high = Vector3{std::max(bt.high.x, p.x), std::max(bt.high.y, p.y),
                              std::max(bt.high.z, p.z)};
        }
        bt.centre = Vector3{(c[0].x + c[1].x + c[2].x) / 3.0f, (c[0].y + c[1].y + c[2].y) / 3.0f,
                            (c[0].z + c[1].z + c[2].z) / 3.0f};
        bt.index = static_cast<uint16_t>(t);
        // Starts the box from the first triangle; otherwise the origin would count towards the
        // extent and inflate the padding of a mesh far from it.
        if (t == 0) all = BoundingBox{bt.high, bt.low};
        BoundingBoxAddPoint(&all, &bt.low);
        BoundingBoxAddPoint(&all, &bt.high);
    }
    float widest = 0.0f;
    for (int32_t i = 0; i < 3; ++i) {
        widest = std::max(widest, Coord(all.maximum, i) - Coord(all.minimum, i));
    }
    // An extent of 100 gives about 0.01. The constant keeps the padding above zero for an extent
    // of zero, and padding matters because a segment lying exactly at a left limit is sent right
    // only.
    for (float& p : b.pad) p = 1e-4f * widest + 1e-6f;
    b.Build(0, triangleCount, 0);

    // Node space follows from the leaf count: every split adds one node and one more leaf, so the
    // nodes number one less than the leaves.
    CollisionData* d = CollisionDataAllocate(static_cast<int32_t>(b.leaves.size()), triangleCount);
    if (!d) return nullptr;
    std::copy(b.nodes.begin(), b.nodes.end(), d->tree->nodes);
    std::copy(b.leaves.begin(), b.leaves.end(), d->tree->leaves);
    for (int32_t t = 0; t < triangleCount; ++t) d->triangleMap[t] = b.triangles[t].index;
    return d;
}

CollisionData* CollisionGeometryBuildData(Geometry* g) {
    if (!g->triangles || g->morphTargetCount < 1 || !g->morphTargets[0].positions) {
        ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_NULL_ARGUMENT);
        return nullptr;
    }
    // Stride 4 relies on a triangle record being four 16-bit values with the corners first;
    // changing that layout means changing this call and the sector's.
    CollisionData* d = CollisionDataBuild(g->morphTargets[0].positions, g->triangles[0].vertex, 4,
                                          g->triangleCount);
    // The geometry takes ownership, so the caller must not free the returned pointer. When the
    // build fails, the old data stays in place.
    if (d) CollisionGeometrySetData(g, d);
    return d;
}

CollisionData* CollisionWorldSectorBuildData(WorldSector* s) {
    if (!s->vertices || !s->triangles) {
        ErrorPost(static_cast<int32_t>(PLUGIN_ID_COLLISION), ERR_NULL_ARGUMENT);
        return nullptr;
    }
    CollisionData* d = CollisionDataBuild(s->vertices, s->triangles[0].vertex, 4, s->triangleCount);
    if (d) CollisionWorldSectorSetData(s, d);
    return d;
}
