// The framework's reader of INI-style text files (the text table, scenario and
// tips files). Each call opens and scans the file anew:
// - the section is the first line equal to `section` as a whole (brackets
//   included, no trimming, case-sensitive);
// - the key's line is the first line after it that begins with `key`. It is a
//   prefix match, so key "1" also takes a "10=" line that comes first: tables
//   keep their keys in ascending order;
// - a line that begins with the section's first character ends the section;
// - the value is the text after the first '=' of the key's line (empty when
//   the line has none).
// A missing file, section or key gives the default. Lines are read up to
// maxLen - 1 characters; the rest of a longer line is skipped. CRLF reads as LF.
// Each reader also takes the text in memory (IniText): a file read once and
// scanned many times, or bytes that never were a file.
#pragma once

#include <cstddef>
#include <string>

// A file's text as the reader scans it: CRLF as LF; `present` false for a
// missing or unreadable file, which reads as empty of sections.
struct IniText {
    // From the bytes a file would hold.
    static IniText FromBytes(const char* data, size_t size);
    // From the file (found as platform::OpenFile finds it).
    static IniText FromFile(const char* path);

    std::string bytes;
    bool present = false;
};

char16_t* ReadIniWideString(const char* section, const char* key, const char16_t* defaultValue,
                            char16_t* out, int maxLen, const IniText& text);
char* ReadIniString(const char* section, const char* key, const char* defaultValue, char* out,
                    int maxLen, const IniText& text);
int ReadIniInt(const char* section, const char* key, int defaultValue, int maxLen,
               const IniText& text);

// The value converted from UTF-8, with trailing blanks and commas of its line
// removed, or the default; out holds maxLen characters.
char16_t* ReadIniWideString(const char* section, const char* key, const char16_t* defaultValue,
                            char16_t* out, int maxLen, const char* path);

// The value as it stands, or the default; out holds maxLen bytes.
char* ReadIniString(const char* section, const char* key, const char* defaultValue, char* out,
                    int maxLen, const char* path);

// The value's leading decimal number (0 when it has none), or the default.
int ReadIniInt(const char* section, const char* key, int defaultValue, int maxLen,
               const char* path);
