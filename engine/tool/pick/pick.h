// Picking: the world-space line through a pixel of a camera's raster.
#pragma once

#include "engine/src/plcore/vector.h"

struct Camera;

struct Line {
    Vector3 start;
    Vector3 end;
};

// The line from the near to the far clip plane through `pixel` (raster
// pixels; pixels outside the raster extrapolate). Uses the camera's frustum
// corners as last synchronised. A camera without a sized raster gives the
// line through its top-left corner.
void CameraGetPixelLine(const Camera* camera, Line* line, const Vector2* pixel);
