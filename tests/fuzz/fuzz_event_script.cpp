// The window layer's event-script reader over arbitrary text; a script that
// loads is then read out to its end.
#include <cstdint>
#include <cstring>

#include "platform/window/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (PlatformEventScriptLoad(reinterpret_cast<const char*>(data), size)) {
        PlatformEvent e;
        // Frame breaks end a poll run; a script of n lines has at most a few
        // million of them, so bound the passes.
        for (int pass = 0; pass < 4096; ++pass) {
            while (PlatformWindowPollEvent(&e)) {
                if (e.type == PlatformEventType::DropFile && e.text) (void)std::strlen(e.text);
            }
        }
    }
    PlatformEventScriptClear();
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    const char* seeds[][2] = {
        {"all", "move 1 2\nkey down 0x1C repeat\nkey up 28\ntext a\xC3\xA9\xF0\x9F\x98\x80\n"
                "down 1 3 4\nup 3 -5 6\nwheel -2\ndrop a b\nfocus lost\nwait 10\nframe 3\n"
                "focus gained\nminimise\nrestore\nresize 640 480\nquit\n"},
        {"bad", "move 1 1\nkey down 0x100\n"},
        {"crlf", "# comment\r\n\r\nframe\r\ntext \xE2\x82\r\n"},
    };
    for (const auto& s : seeds)
        emit(s[0], reinterpret_cast<const uint8_t*>(s[1]), std::strlen(s[1]));
}
