/*
 * Builds and reshapes paths, each a chain of sub-paths linked by next, with the head's current
 * naming the one being built. A sub-path is either editable, its points in a growable list, or
 * compact, its points in a plain array; Count and Segments hide the difference and EnsureEditable
 * turns the second into the first. Points go in through AppendMeasured, which also records the
 * running length and the normals. Curves stay as control points until Path2DFlattenInto splits
 * them into lines to the tolerance of the graphics state. Flattening in place and measuring boxes
 * share one scratch path, so its contents last only until the next such call.
 */
#include "engine/tool/2d/path.h"

#include <cmath>

#include "engine/src/plcore/list.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/vector.h"
#include "engine/tool/2d/gstate.h"

namespace {

FreeList* s_pathList = nullptr;
Path2D* s_scratch = nullptr;

// Below this a mitre's denominator is taken as zero (a path turning back on itself).
constexpr float kMinMitre = 1.0e-6f;

// A negative segmentCount marks the editable form, where list holds the points and array is
// unused; zero or more is the compact form's own count.
int32_t Count(const Path2D* p) { return p->segmentCount < 0 ? p->list->count : p->segmentCount; }

Path2DSegment* Segments(const Path2D* p) {
    if (p->segmentCount < 0) return static_cast<Path2DSegment*>(p->list->entries);
    return p->array;
}

// A compact sub-path is made editable before it is changed.
bool EnsureEditable(Path2D* p) {
    if (p->segmentCount < 0) return true;
    GrowableList* list = GrowableListCreate(sizeof(Path2DSegment));
    if (!list) return false;
    if (p->segmentCount > 0) {
        auto* out = static_cast<Path2DSegment*>(GrowableListAppendEntries(list, p->segmentCount));
        if (!out) {
            GrowableListDestroy(list);
            return false;
        }
        // The points are copied before the array is freed, so a failed allocation above leaves the
        // sub-path as it was.
        for (int32_t i = 0; i < p->segmentCount; ++i) out[i] = p->array[i];
    }
    if (p->array) EngineFree(p->array);
    p->array = nullptr;
    p->list = list;
    p->segmentCount = -1;
    return true;
}

Path2DSegment* Append(Path2D* p, int32_t type, float x, float y) {
    if (!EnsureEditable(p)) return nullptr;
    auto* s = static_cast<Path2DSegment*>(GrowableListAppendEntry(p->list));
    if (!s) return nullptr;
    *s = Path2DSegment{type, x, y, 0, 0, 0};
    return s;
}

// Normal of the point before the new one: the new normal for the first point
// of a sub-path, else the mitre of its old normal and the new one.
void JoinNormal(Path2DSegment* p, bool first, float nx, float ny) {
    if (first) {
        p->normalX = nx;
        p->normalY = ny;
        return;
    }
    const float mx = p->normalX + nx, my = p->normalY + ny;
    const float dot = mx * p->normalX + my * p->normalY;
    if (std::fabs(dot) < kMinMitre) {
        p->normalX = nx;
        p->normalY = ny;
        return;
    }
    p->normalX = mx / dot;
    p->normalY = my / dot;
}

// Appends a point of `type` measured from the previous point; a sub-path with
// no point yet begins at the origin. `join` updates the previous point's normal.
bool AppendMeasured(Path2D* c, int32_t type, float x, float y, bool join) {
    if (Count(c) == 0 && !Append(c, PATH2D_MOVE, 0, 0)) return false;
    const int32_t before = Count(c);
    if (!Append(c, type, x, y)) return false;
    // Fetched only after both appends, since growing the list may move its storage.
    Path2DSegment* segs = Segments(c);
    Path2DSegment& prev = segs[before - 1];
    Path2DSegment& point = segs[before];
    const float dy = y - prev.y, ex = prev.x - x;
    const float q = dy * dy + ex * ex;
    const float length = MathSqrt(q), inverse = MathInvSqrt(q);
    // The normal is the direction turned clockwise: a line to the right gets (0,-1). It therefore
    // points outwards on an anticlockwise outline.
    point.normalX = dy * inverse;
    point.normalY = ex * inverse;
    // Lengths add up along the sub-path from 0 at its first point.
    point.length = prev.length + length;
    if (join) JoinNormal(&prev, before == 1, point.normalX, point.normalY);
    return true;
}

// Keeps the form the sub-path is in, and leaves next and current alone.
void ClearSegments(Path2D* p) {
    if (p->segmentCount < 0) {
        GrowableListClear(p->list);
    } else {
        if (p->array) EngineFree(p->array);
        p->array = nullptr;
        p->segmentCount = 0;
    }
    p->closed = 0;
    p->flat = 1;
}

void DestroyOne(Path2D* p) {
    if (p->segmentCount < 0) {
        if (p->list) GrowableListDestroy(p->list);
    } else if (p->array) {
        EngineFree(p->array);
    }
    EngineFreeListFree(s_pathList, p);
}

// Copies the source sub-path's points and flags into `d`, leaving its followers.
bool CopySegments(Path2D* d, const Path2D* s) {
    ClearSegments(d);
    if (!EnsureEditable(d)) return false;
    const int32_t n = Count(s);
    if (n > 0) {
        auto* out = static_cast<Path2DSegment*>(GrowableListAppendEntries(d->list, n));
        if (!out) return false;
        const Path2DSegment* in = Segments(s);
        for (int32_t i = 0; i < n; ++i) out[i] = in[i];
    }
    d->closed = s->closed;
    d->flat = s->flat;
    return true;
}

struct Point {
    float x, y;
};
Point Mid(Point a, Point b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

// Adds only the end point of each piece, so p0 must already be the last point of the current
// sub-path. Each level uses up one of the limit: starting at 7, a curve gives at most 128 lines.
void Subdivide(Path2D* d, Point p0, Point p1, Point p2, Point p3, int32_t limit, float tolerance) {
    --limit;
    if (limit < 0) {
        AppendMeasured(d->current, PATH2D_LINE, p3.x, p3.y, true);
        return;
    }
    const float cx = p3.x - p0.x, cy = p3.y - p0.y;
    const float chord = cx * cx + cy * cy;
    auto near = [&](Point p) {
        const float vx = p.x - p0.x, vy = p.y - p0.y;
        const float along = vx * cx + vy * cy;
        // Tests whether the squared distance to the chord is under the tolerance, multiplied
        // through by the squared chord length to avoid a division. For a chord from (0,0) to
        // (2,0), point (1,0.1) and tolerance 0.02, it compares 0.99 * 4 = 3.96 with 4 and passes,
        // as 0.01 is under 0.02. When the end points coincide both sides are 0 and the test fails,
        // so a looping curve is still split.
        return (vx * vx + vy * vy - tolerance) * chord < along * along;
    };
    if (near(p1) && near(p2)) {
        AppendMeasured(d->current, PATH2D_LINE, p3.x, p3.y, true);
        return;
    }
    // Repeated midpoints split the curve at its middle into two curves that share the point m, so
    // the pieces meet exactly.
    const Point m01 = Mid(p0, p1), m12 = Mid(p1, p2), m23 = Mid(p2, p3);
    const Point m012 = Mid(m01, m12), m123 = Mid(m12, m23), m = Mid(m012, m123);
    Subdivide(d, p0, m01, m012, m, limit, tolerance);
    Subdivide(d, m, m123, m23, p3, limit, tolerance);
}

// Until the last sub-path is in, box holds only the minimum corner; the caller turns the maxima
// into width and height. The first point sets both ends, which is what lets the else branches skip
// the maximum test.
void Extend(Rect2D& box, bool& started, float& maxX, float& maxY, const Path2D* p) {
    const Path2DSegment* s = Segments(p);
    for (int32_t i = 0, n = Count(p); i < n; ++i) {
        if (!started) {
            box.x = maxX = s[i].x;
            box.y = maxY = s[i].y;
            started = true;
            continue;
        }
        if (s[i].x < box.x) {
            box.x = s[i].x;
        } else if (s[i].x > maxX) {
            maxX = s[i].x;
        }
        if (s[i].y < box.y) {
            box.y = s[i].y;
        } else if (s[i].y > maxY) {
            maxY = s[i].y;
        }
    }
}

} // namespace

int32_t Path2DModuleOpen() {
    s_pathList = FreeListCreate(sizeof(Path2D), 32, 4, 1, nullptr);
    if (!s_pathList) return 0;
    // Needs the free list made just above, as Path2DCreate takes its record from it.
    s_scratch = Path2DCreate();
    return s_scratch ? 1 : 0;
}

void Path2DModuleClose() {
    // The scratch path goes back to the free list before that list is destroyed.
    if (s_scratch) Path2DDestroy(s_scratch);
    s_scratch = nullptr;
    if (s_pathList) FreeListDestroy(s_pathList);
    s_pathList = nullptr;
}

Path2D* Path2DCreate() {
    if (!s_pathList) return nullptr;
    auto* p = static_cast<Path2D*>(EngineFreeListAlloc(s_pathList));
    if (!p) return nullptr;
    *p = Path2D{};
    p->list = GrowableListCreate(sizeof(Path2DSegment));
    if (!p->list) {
        EngineFreeListFree(s_pathList, p);
        return nullptr;
    }
    p->segmentCount = -1;
    p->flat = 1;
    // A new path is its own current sub-path. Only the head's current is kept up to date as the
    // chain grows, so the building calls must be given the head.
    p->current = p;
    return p;
}

int32_t Path2DDestroy(Path2D* path) {
    if (!path) return 0;
    while (path) {
        // Read before the record is freed.
        Path2D* next = path->next;
        DestroyOne(path);
        path = next;
    }
    return 1;
}

// Frees the followers but keeps the head, so pointers to the path stay valid.
Path2D* Path2DEmpty(Path2D* path) {
    if (path->next) Path2DDestroy(path->next);
    path->next = nullptr;
    ClearSegments(path);
    path->current = path;
    return path;
}

// Returns null if a sub-path cannot be converted; those before it are then already editable.
Path2D* Path2DLock(Path2D* path) {
    for (Path2D* p = path; p; p = p->next) {
        if (!EnsureEditable(p)) return nullptr;
    }
    return path;
}

// Makes each sub-path compact by taking over the list's array, which is later released with
// EngineFree. The count is read first because the list is given up by the detach.
Path2D* Path2DUnlock(Path2D* path) {
    for (Path2D* p = path; p; p = p->next) {
        if (p->segmentCount >= 0) continue;
        const int32_t n = p->list->count;
        p->array = static_cast<Path2DSegment*>(GrowableListDetachArray(p->list));
        p->list = nullptr;
        p->segmentCount = p->array ? n : 0;
    }
    return path;
}

Path2D* Path2DMoveto(Path2D* path, float x, float y) {
    Path2D* c = path->current;
    // A current sub-path that is still empty is used as it is, so the first move after
    // Path2DCreate or Path2DEmpty adds no link to the chain.
    if (Count(c) > 0) {
        Path2D* sub = Path2DCreate();
        if (!sub) return path;
        c->next = sub;
        path->current = c = sub;
    }
    Append(c, PATH2D_MOVE, x, y);
    return path;
}

Path2D* Path2DLineto(Path2D* path, float x, float y) {
    AppendMeasured(path->current, PATH2D_LINE, x, y, true);
    return path;
}

// Stored as three curve points, two controls and the end; the start is whatever point comes before
// them. Only the first updates the normal of the point before it, so the others keep the plain
// normals of the control lines.
Path2D* Path2DCurveto(Path2D* path, float x1, float y1, float x2, float y2, float x3, float y3) {
    Path2D* c = path->current;
    AppendMeasured(c, PATH2D_CURVE, x1, y1, true);
    AppendMeasured(c, PATH2D_CURVE, x2, y2, false);
    AppendMeasured(c, PATH2D_CURVE, x3, y3, false);
    c->flat = 0;
    return path;
}

Path2D* Path2DClose(Path2D* path) {
    Path2D* c = path->current;
    if (Count(c) == 0 && !Append(c, PATH2D_MOVE, 0, 0)) return path;
    Path2DSegment* s = Segments(c);
    int32_t n = Count(c);
    // Compared exactly: a last point that differs at all from the first gets a closing line.
    if (s[n - 1].x != s[0].x || s[n - 1].y != s[0].y) {
        AppendMeasured(c, PATH2D_LINE, s[0].x, s[0].y, true);
        // Read again because the append may have moved the points.
        s = Segments(c);
        n = Count(c);
    }
    Path2DSegment& first = s[0];
    Path2DSegment& last = s[n - 1];
    const float mx = last.normalX + first.normalX, my = last.normalY + first.normalY;
    const float dot = mx * first.normalX + my * first.normalY;
    if (std::fabs(dot) >= kMinMitre) {
        // The first and last points lie at the same place and share one mitre, so the outline
        // joins without a gap. For a unit square from (0,0), normals (-1,0) and (0,-1) give
        // (-1,-1) at both ends of its five points.
        first.normalX = last.normalX = mx / dot;
        first.normalY = last.normalY = my / dot;
    }
    c->closed = 1;
    return path;
}

Path2D* Path2DRect(Path2D* path, float x, float y, float w, float h) {
    Path2DMoveto(path, x, y);
    Path2DLineto(path, x + w, y);
    Path2DLineto(path, x + w, y + h);
    Path2DLineto(path, x, y + h);
    return Path2DClose(path);
}

// Curved sub-paths are flattened first, so the box fits the curve and not its control points. A
// path without points gives a box of zeros. A curved path passed here must not be the scratch
// path, which is emptied before use.
Path2D* Path2DGetBBox(Path2D* path, Rect2D* box) {
    Rect2D r{0, 0, 0, 0};
    float maxX = 0, maxY = 0;
    bool started = false;
    for (Path2D* p = path; p; p = p->next) {
        if (p->flat) {
            Extend(r, started, maxX, maxY, p);
        } else {
            Path2D* scratch = Path2DGetScratch();
            Path2DFlattenInto(scratch, p);
            Extend(r, started, maxX, maxY, scratch);
        }
    }
    if (started) {
        r.w = maxX - r.x;
        r.h = maxY - r.y;
    }
    *box = r;
    return path;
}

Path2D* Path2DFlatten(Path2D* path) {
    for (Path2D* p = path; p; p = p->next) {
        if (p->flat) continue;
        Path2D* scratch = Path2DGetScratch();
        Path2DFlattenInto(scratch, p);
        // The flattened copy replaces the points and sets flat again, while next and current stay
        // as they were.
        CopySegments(p, scratch);
    }
    return path;
}

// The head itself may be removed, so callers must go on with the returned pointer, which is null
// when every sub-path was a lone move. Sub-paths with no points at all are kept.
Path2D* Path2DRemoveLoneMoves(Path2D* path) {
    // Walked in a loop: a chain may hold very many sub-paths.
    Path2D* head = path;
    Path2D** link = &head;
    Path2D* last = nullptr;
    while (Path2D* p = *link) {
        if (Count(p) == 1) {
            *link = p->next;
            DestroyOne(p);
        } else {
            last = p;
            link = &p->next;
        }
    }
    // The old current may have been destroyed, so the last survivor takes its place.
    if (head) head->current = last;
    return head;
}

// Copies only the sub-path passed in, not its followers. The destination must not be the source,
// since it is emptied first.
Path2D* Path2DCopy(Path2D* destination, const Path2D* source) {
    Path2DEmpty(destination);
    CopySegments(destination, source);
    return destination;
}

Path2D* Path2DGetScratch() { return Path2DEmpty(s_scratch); }

// Adds one source sub-path to the destination's current one without emptying it or following the
// source's next.
Path2D* Path2DFlattenInto(Path2D* destination, const Path2D* source) {
    const float tolerance = GState2DGetFlattenTolerance();
    const int32_t limit = GState2DGetSubdivisionLimit();
    const Path2DSegment* s = Segments(source);
    const int32_t n = Count(source);
    for (int32_t i = 0; i < n; ++i) {
        Path2D* d = destination->current;
        // A curve needs a point before it and two after. With a move at 0 and curve points at 1 to
        // 3, i is 1: point 0 is the start, 1 and 2 are the controls, 3 is the end, and the loop
        // goes on at 4. A curve point lacking these is copied as a line point.
        if (s[i].type == PATH2D_CURVE && i > 0 && i + 2 < n) {
            Subdivide(destination, {s[i - 1].x, s[i - 1].y}, {s[i].x, s[i].y},
                      {s[i + 1].x, s[i + 1].y}, {s[i + 2].x, s[i + 2].y}, limit, tolerance);
            i += 2;
            continue;
        }
        if (Path2DSegment* out = Append(d, s[i].type, s[i].x, s[i].y)) {
            *out = s[i];
            if (out->type == PATH2D_CURVE) out->type = PATH2D_LINE;
        }
    }
    if (source->closed) Path2DClose(destination);
    return destination;
}

int32_t Path2DGetSegmentCount(const Path2D* path) { return Count(path); }
// The pointer holds only until the sub-path is next changed, locked or unlocked.
const Path2DSegment* Path2DGetSegments(const Path2D* path) { return Segments(path); }
bool Path2DIsEditable(const Path2D* path) { return path->segmentCount < 0; }
