// 2D paths: chains of sub-paths of points joined by lines and cubic Bézier
// curves. Every point keeps the unit normal to the right of the direction of
// travel (mitred at joins) and its distance along the sub-path. Curves are
// flattened to half a pixel on the current device before drawing or measuring.
#pragma once

#include <cstdint>

struct GrowableList;

constexpr int32_t PATH2D_MOVE = 0;
constexpr int32_t PATH2D_LINE = 1;
constexpr int32_t PATH2D_CURVE = 2;

struct Path2DSegment {
    int32_t type;
    float x, y;
    float normalX, normalY;
    float length;
};

// One sub-path. Editable: the points are in `list` and `segmentCount` is -1;
// compact: they are in `array`, `segmentCount` of them.
struct Path2D {
    GrowableList* list;
    Path2DSegment* array;
    int32_t segmentCount;
    int32_t closed;
    int32_t flat;
    Path2D* next;
    Path2D* current; // in the head: the sub-path new points go to
};

struct Rect2D {
    float x, y, w, h;
};

int32_t Path2DModuleOpen();
void Path2DModuleClose();

Path2D* Path2DCreate();
int32_t Path2DDestroy(Path2D* path);
Path2D* Path2DEmpty(Path2D* path);
Path2D* Path2DLock(Path2D* path);
Path2D* Path2DUnlock(Path2D* path);
Path2D* Path2DMoveto(Path2D* path, float x, float y);
Path2D* Path2DLineto(Path2D* path, float x, float y);
Path2D* Path2DCurveto(Path2D* path, float x1, float y1, float x2, float y2, float x3, float y3);
Path2D* Path2DClose(Path2D* path);
Path2D* Path2DRect(Path2D* path, float x, float y, float w, float h);
Path2D* Path2DGetBBox(Path2D* path, Rect2D* box);
Path2D* Path2DFlatten(Path2D* path);
Path2D* Path2DRemoveLoneMoves(Path2D* path);
Path2D* Path2DCopy(Path2D* destination, const Path2D* source);
Path2D* Path2DGetScratch();
Path2D* Path2DFlattenInto(Path2D* destination, const Path2D* source);

// The points of one sub-path (either form) and their number.
int32_t Path2DGetSegmentCount(const Path2D* path);
const Path2DSegment* Path2DGetSegments(const Path2D* path);
bool Path2DIsEditable(const Path2D* path);
