// The test mode's script reader over arbitrary text: it reads or refuses
// with a reason, never more.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "game/application/testmode.h"

// Parses the input as a test script and aborts when the parser refuses it without giving an error
// text. Accepting a script and refusing it with a reason both count as success.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made on the first call and kept for the whole process, so anything ParseScript leaves in the
    // object is still there for the next input.
    static TestModeApp* app = new TestModeApp;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string error;
    if (!app->ParseScript(in, &error) && error.empty()) std::abort();
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    // The last seed has `text` without an argument, doubled spaces, and no line end after its
    // final line.
    const char* seeds[][2] = {
        {"all", "intro 3 intro\nwait state = 8 3000\nwait settled\n# comment\n"
                "checkpoint a block 1 2 walls 3 4\nclick button nav speed3\n+2 click block 21 14\n"
                "rclick block 18 24\nslide shop markup 40\ndrag 22 24 27 24 E\npress 1 2\n"
                "move 3 4\nrelease\nkey 1\n+0 text plink\nerase 12\ninput move 1 2\ntool 16\n"
                "prototype entranceS\nshop burger1\nlist nav\npush nav pause\nclick row a b\n"
                "expect cash > 0\nquit\n"},
        {"bad", "+x click 1 2\n+3\nintro 1\nfly 1 2\n"},
        {"text", "text\n+1 text  two  spaces\ntext"},
    };
    for (const auto& s : seeds)
        emit(s[0], reinterpret_cast<const uint8_t*>(s[1]), std::strlen(s[1]));
}
