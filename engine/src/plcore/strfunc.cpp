/*
 * Fills the engine's string table with C library functions and with the case and search helpers
 * defined here. Small wrappers give a function the exact type of its slot where needed. `g_engine`
 * must be set before StringInstallDefaults runs, and the table is usable only afterwards.
 */
#include "engine/src/plcore/strfunc.h"

#include <cstdio>
#include <cstring>

#include "engine/src/engine.h"

namespace {
// In C++ strstr is overloaded on const, so this wrapper supplies the single signature the slot
// needs.
char* FindSub(const char* s, const char* sub) { return const_cast<char*>(std::strstr(s, sub)); }
char* Tokenize(char* s, const char* delimiters) { return std::strtok(s, delimiters); }
} // namespace

// A null argument compares equal to anything, so 0 does not prove that both strings exist.
int32_t StringCompareNoCase(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (;; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb + 32);
        // Characters are compared as signed bytes: "a" against "B" gives 97 - 98 = -1, and bytes
        // from 0x80 up sort before ASCII.
        if (ca != cb) return static_cast<int8_t>(ca) - static_cast<int8_t>(cb);
        if (ca == 0) return 0;
    }
}

char* StringToUpper(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
    }
    return s;
}

char* StringToLower(char* s) {
    if (!s) return s;
    for (char* p = s; *p; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
    }
    return s;
}

char* StringFindChar(const char* s, int32_t c) {
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        // Testing for a match before the terminator lets a search for 0 return the string's end.
        if (*s == ch) return const_cast<char*>(s);
        if (*s == 0) return nullptr;
    }
}

char* StringFindLastChar(const char* s, int32_t c) {
    const char ch = static_cast<char>(c);
    const char* found = nullptr;
    for (;; ++s) {
        // As the match is tested first, searching for 0 finds the terminator here too.
        if (*s == ch) found = s;
        if (*s == 0) break;
    }
    return const_cast<char*>(found);
}

static char* FindCharSlot(const char* s, int c) { return StringFindChar(s, c); }
static char* FindLastCharSlot(const char* s, int c) { return StringFindLastChar(s, c); }
static int CompareNoCaseSlot(const char* a, const char* b) { return StringCompareNoCase(a, b); }

int32_t StringInstallDefaults() {
    StringFunctions& f = g_engine->strings;
    f.strSprintf = std::sprintf;
    f.strVsprintf = std::vsprintf;
    f.strCopy = std::strcpy;
    f.strNCopy = std::strncpy;
    f.strCat = std::strcat;
    f.strNCat = std::strncat;
    f.strFindLastChar = FindLastCharSlot;
    f.strFindChar = FindCharSlot;
    f.strFind = FindSub;
    f.strCompare = std::strcmp;
    f.strNCompare = std::strncmp;
    f.strCompareNoCase = CompareNoCaseSlot;
    f.strLength = std::strlen;
    f.strToUpper = StringToUpper;
    f.strToLower = StringToLower;
    f.strTokenize = Tokenize;
    f.strScan = std::sscanf;
    return 1;
}

StringFunctions* EngineGetStringFunctions() { return &g_engine->strings; }
