/*
 * Finds one value in INI-style text by a single forward scan. The path forms load the file into an
 * IniText and hand over to the in-memory forms. These get the matching line from FindKeyLine, take
 * the part after the '=' with ValueOf, and then copy or convert it. No state is kept between
 * calls, so a caller with many lookups can load one IniText and pass it each time. A lookup that
 * finds no line ends in the caller's default, while a line that is found but has no value counts
 * as found.
 */
#include "app/framework/ini.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/framework/strings.h"
#include "platform/files/files.h"

namespace {

// The key's line of the section, cut to maxLen - 1 characters, or nothing.
std::optional<std::string> FindKeyLine(const char* section, const char* key, int maxLen,
                                       const IniText& text) {
    if (!section || !key || maxLen <= 0 || !text.present) return std::nullopt;
    const size_t limit = static_cast<size_t>(maxLen) - 1;
    const size_t keyLength = std::strlen(key);
    const std::string_view sectionName(section);
    const std::string_view bytes(text.bytes);
    bool inSection = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        // The cut comes before the comparisons, so maxLen must also leave room for the section
        // line: with maxLen 5 a line "[ANI]" is seen as "[ANI" and does not equal the section
        // "[ANI]".
        const std::string_view line = bytes.substr(pos, std::min(end - pos, limit));
        // Steps on from the uncut end, so the tail of a long line is not taken for a line of its
        // own. After a last line without a newline, pos is past the size and the loop ends.
        pos = end + 1;
        if (!inSection) {
            // The matching line itself must be skipped: it starts with the section's first
            // character and would end the section at once below.
            inSection = line == sectionName;
            continue;
        }
        // An empty line counts as '\0' here, so blank lines do not end a section with a non-empty
        // name. The test precedes the key test, and a later repeat of the same section is not
        // searched.
        if ((line.empty() ? '\0' : line[0]) == section[0]) break;
        if (line.compare(0, keyLength, key, keyLength) == 0) return std::string(line);
    }
    return std::nullopt;
}

// The text after the first '=' of the line; empty without one.
template <typename Text>
Text ValueOf(const Text& line) {
    // Only the first '=' splits and nothing is trimmed: "a=b=c" gives "b=c", and "a = b" gives "
    // b".
    size_t equals = line.find(typename Text::value_type('='));
    return equals == Text::npos ? Text() : line.substr(equals + 1);
}

void CopyNarrow(char* out, size_t outSize, const char* text, size_t length) {
    // outSize must be at least 1, or the subtraction wraps; the readers return early for maxLen <=
    // 0.
    if (length > outSize - 1) length = outSize - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

} // namespace

IniText IniText::FromBytes(const char* data, size_t size) {
    IniText text;
    text.bytes = platform::TextModeBytes(data, size);
    text.present = true;
    return text;
}

IniText IniText::FromFile(const char* path) {
    IniText text;
    text.present = path && platform::ReadTextFile(path, text.bytes);
    return text;
}

char16_t* ReadIniWideString(const char* section, const char* key, const char16_t* defaultValue,
                            char16_t* out, int maxLen, const IniText& text) {
    if (!out || maxLen <= 0) return out;
    std::optional<std::string> line = FindKeyLine(section, key, maxLen, text);
    if (!line) {
        WideCopy(out, static_cast<size_t>(maxLen), defaultValue);
        return out;
    }
    // A UTF-8 sequence gives no more UTF-16 units than it has bytes, so maxLen units hold the cut
    // line.
    std::vector<char16_t> wide(static_cast<size_t>(maxLen));
    size_t n = Utf8ToUtf16(line->data(), line->size(), wide.data(), wide.size());
    while (n > 0 && (wide[n - 1] == u' ' || wide[n - 1] == u'\t' || wide[n - 1] == u',')) --n;
    // Trimming was done on the whole line before this split, so "k=a, " gives "a", and "k= ,"
    // gives an empty string rather than the default.
    std::u16string value = ValueOf(std::u16string(wide.data(), n));
    WideCopy(out, static_cast<size_t>(maxLen), value.c_str());
    return out;
}

char* ReadIniString(const char* section, const char* key, const char* defaultValue, char* out,
                    int maxLen, const IniText& text) {
    if (!out || maxLen <= 0) return out;
    std::optional<std::string> line = FindKeyLine(section, key, maxLen, text);
    if (!line) {
        if (!defaultValue) defaultValue = "";
        CopyNarrow(out, static_cast<size_t>(maxLen), defaultValue, std::strlen(defaultValue));
        return out;
    }
    std::string value = ValueOf(*line);
    CopyNarrow(out, static_cast<size_t>(maxLen), value.data(), value.size());
    return out;
}

int ReadIniInt(const char* section, const char* key, int defaultValue, int maxLen,
               const IniText& text) {
    // maxLen also limits the digits: with maxLen 5 the line "n=12345" is read as "n=12" and gives
    // 12.
    std::optional<std::string> line = FindKeyLine(section, key, maxLen, text);
    if (!line) return defaultValue;
    std::string value = ValueOf(*line);
    // Like atoi, but an out-of-range number saturates.
    long number = std::strtol(value.c_str(), nullptr, 10);
    // These tests matter where long is wider than int; where both have the same size, strtol
    // itself stops at the limits.
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}

// The file forms read the file for each call, as they always did.
char16_t* ReadIniWideString(const char* section, const char* key, const char16_t* defaultValue,
                            char16_t* out, int maxLen, const char* path) {
    // The file is opened only when the lookup could use it; otherwise an empty IniText, whose
    // present is false, leads to the same result.
    const IniText text = out && maxLen > 0 && section && key ? IniText::FromFile(path) : IniText();
    return ReadIniWideString(section, key, defaultValue, out, maxLen, text);
}

char* ReadIniString(const char* section, const char* key, const char* defaultValue, char* out,
                    int maxLen, const char* path) {
    const IniText text = out && maxLen > 0 && section && key ? IniText::FromFile(path) : IniText();
    return ReadIniString(section, key, defaultValue, out, maxLen, text);
}

int ReadIniInt(const char* section, const char* key, int defaultValue, int maxLen,
               const char* path) {
    const IniText text = maxLen > 0 && section && key ? IniText::FromFile(path) : IniText();
    return ReadIniInt(section, key, defaultValue, maxLen, text);
}
