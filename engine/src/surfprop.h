// How a surface answers light: shared by the world's materials and the device
// drivers that set them.
#pragma once

struct SurfaceProperties {
    float ambient;
    float specular;
    float diffuse;
};
