// Pictures turned into engine files: BMP through the engine's writer and
// texture dictionaries of 32-bit native textures. Both need a started engine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/mkdata/canvas.h"

namespace mkdata {

Bytes EncodeBmp(const Canvas& canvas);
Bytes EncodeDictionary(const std::vector<std::pair<std::string, Canvas>>& textures);

// The ground, road and floor textures of one world folder.
void WriteWorldTextures(OutputSet& out, const std::string& folder, const std::string& ground,
                        Colour groundColour, uint32_t seed);
// The advert cache: its folder, the list, the dictionary and a sample board.
void WriteAdvertCache(OutputSet& out, const Typeface& face);

} // namespace mkdata
