// The floor and wall texture tables over arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/mall/texturelists.h"

// Splits the input into table lines and aborts if one is empty or longer than 255 characters. Each
// line then goes through the folder and name helpers, whose results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const std::string& line : ParseTextureTable(reinterpret_cast<const char*>(data), size)) {
        if (line.empty() || line.size() > 255) std::abort();
        TextureFolder(line, true);
        TextureFolder(line, false);
        TextureName(line);
    }
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    // The odd seed has a blank line, leading spaces, a lone slash, a lone dot and a name with two
    // dots.
    const char* seeds[][2] = {
        {"floors",
         "./data/models/shops/textures/fl_a.png\n./data/models/shops/textures/fl_b.png\n"},
        {"odd", "\r\n  textures\n/\n.\nlow/x.y.z\r"},
    };
    for (const auto& s : seeds) {
        emit(s[0], reinterpret_cast<const uint8_t*>(s[1]), std::strlen(s[1]));
    }
}
