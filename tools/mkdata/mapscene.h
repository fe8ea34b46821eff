// A map's thumbnail drawn from its 3D scene: the map's world, the storey grid,
// the floored blocks of every storey and the units, shops and objects the
// map places, seen from above the mall, grabbed and boxed down to 96 x 96.
#pragma once

#include <map>
#include <string>

#include "game/mall/mapfile.h"
#include "tools/mkdata/canvas.h"
#include "tools/mkdata/output.h"

struct Clump;
struct World;

namespace mkdata {

class MapScene {
public:
    // `root` is a data folder on disk holding the worlds and models (the
    // paths "./data/..." of a map name files under it). Needs a running
    // engine session.
    explicit MapScene(std::string root);
    ~MapScene();
    MapScene(const MapScene&) = delete;
    MapScene& operator=(const MapScene&) = delete;

    // The width x height 24-bit BMP of the map (96 x 96 for a saved game's
    // thumbnail), with `caption` (when given) on a band of `band` along its
    // foot. Throws DataError when the world cannot be read.
    Bytes Thumbnail(const MapFileData& map, int width = 96, int height = 96,
                    const std::string& caption = "", Colour band = {});

private:
    std::string FileOf(const std::string& dataPath) const;
    // A model read once, with its folder's textures; null when missing.
    Clump* Model(const std::string& dataPath);

    std::string m_root;
    std::map<std::string, Clump*> m_models;
};

} // namespace mkdata
