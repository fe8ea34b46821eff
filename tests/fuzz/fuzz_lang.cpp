// The text table over an arbitrary text file read from memory: static loading
// in three language columns and a run of dynamic registrations.
#include <cstdint>
#include <cstring>

#include "app/framework/gamebase.h"
#include "app/framework/ini.h"
#include "app/framework/texttable.h"

// Builds a fresh table and game for each of three language columns, loads the static texts, then
// registers dynamic ones against the same file. The table must outlive its use through the game's
// pointer, and the dynamic texts are cleared while both still exist.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const IniText file = IniText::FromBytes(reinterpret_cast<const char*>(data), size);
    for (int language : {0, 1, 5}) {
        LocalizedTextTable table;
        table.LoadStatic(file, language);
        GameBase game;
        game.texts = &table;
        game.language = language;
        // "A" comes twice to register a text that is already known; the others try an empty text,
        // separators inside the text and a two-byte character.
        for (const char* text : {"A", "A", "B", "", "A ,", "\xC3\xA9"}) {
            RegisterDynamicText(&game, text, file);
            table.Get(static_cast<uint32_t>(game.dynamicTextCount));
        }
        table.ClearDynamic(game);
    }
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    const char* seeds[][2] = {
        {"lang", "[Static]\n0=Yes,Oui,Ja\n1=No,Non\n2=0\n3=\n[Dynamic]\n10000=A,a\n10001=B\n"},
        {"gap", "[Static]\r\n0=a\r\n2=c\r\n10=x,,\r\n"},
        {"broken", "[Static]\n0=\xFF\xC0,\n[Dynamic]\n10000\n=10001,\n"},
    };
    for (const auto& s : seeds) {
        emit(s[0], reinterpret_cast<const uint8_t*>(s[1]), std::strlen(s[1]));
    }
}
