// The table reader over arbitrary bytes: every record is within the line
// limit, holds no line end and can be split into numeric fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/framework/tokenizer.h"
#include "engine/src/engine.h"
#include "game/mall/tables.h"

// Owned strings come from the engine's memory functions.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return EngineInit(nullptr, 0, 0) ? 0 : 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseTable(reinterpret_cast<const char*>(data), size, [](const char* line) {
        size_t length = std::strlen(line);
        if (length == 0 || length > kMaxTableLine || std::strchr(line, '\n')) std::abort();
        Tokenizer fields(line);
        for (int i = 0; i < 24 && !fields.AtEnd(); ++i) NextTableInt(fields);
    });
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    auto add = [&](const char* name, const std::string& text) {
        emit(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    add("blocks", "model,flags,width,depth,icon\r\n./data/models/objects/floor.dff,1,1,1\r\n"
                  "  ./data/models/objects/level2N.dff,2,1,1,\n\n");
    add("objects", "model,type,width,depth,icon,price,rating,damage,name\n"
                   "./x.dff,4500,255,255,,70000,-3,2,Plant,1001,999\n");
    add("long", "h\n" + std::string(kMaxTableLine + 10, 'a') + "\nb,1");
}
