// The string-function table of the engine head and the engine's own helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Holds the string functions as pointers in the engine, so callers go through the table instead of
// naming an implementation. StringInstallDefaults sets every slot, and EngineGetStringFunctions
// returns the live table, so a slot changed through it affects later calls made through the table.
struct StringFunctions {
    int (*strSprintf)(char* buffer, const char* format, ...);
    int (*strVsprintf)(char* buffer, const char* format, va_list args);
    char* (*strCopy)(char* dst, const char* src);
    char* (*strNCopy)(char* dst, const char* src, size_t n);
    char* (*strCat)(char* dst, const char* src);
    char* (*strNCat)(char* dst, const char* src, size_t n);
    char* (*strFindLastChar)(const char* s, int c);
    char* (*strFindChar)(const char* s, int c);
    char* (*strFind)(const char* s, const char* sub);
    int (*strCompare)(const char* a, const char* b);
    int (*strNCompare)(const char* a, const char* b, size_t n);
    int (*strCompareNoCase)(const char* a, const char* b);
    size_t (*strLength)(const char* s);
    char* (*strToUpper)(char* s);
    char* (*strToLower)(char* s);
    char* (*strTokenize)(char* s, const char* delimiters);
    int (*strScan)(const char* s, const char* format, ...);
};

int32_t StringInstallDefaults();
StringFunctions* EngineGetStringFunctions();

// Folds only the letters A to Z, whatever the locale.
int32_t StringCompareNoCase(const char* a, const char* b);
// Changes the string in place and returns it; null comes back as null.
char* StringToUpper(char* s);
char* StringToLower(char* s);
char* StringFindChar(const char* s, int32_t c);
char* StringFindLastChar(const char* s, int32_t c);
