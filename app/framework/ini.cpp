#include "app/framework/ini.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/framework/strings.h"
#include "platform/files/files.h"

namespace {

// Reads one line without its line break, keeping at most `limit` characters.
// False at the end of the file.
bool ReadLine(FILE* file, std::string& line, size_t limit) {
    line.clear();
    int c = std::fgetc(file);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(file)) {
        if (line.size() < limit) line += static_cast<char>(c);
    }
    return true;
}

// The key's line of the section, cut to maxLen - 1 characters, or nothing.
std::optional<std::string> FindKeyLine(const char* section, const char* key, int maxLen,
                                       const char* path) {
    if (!section || !key || !path || maxLen <= 0) return std::nullopt;
    FILE* file = platform::OpenFile(path, "r");
    if (!file) return std::nullopt;
    const size_t limit = static_cast<size_t>(maxLen) - 1;
    const size_t keyLength = std::strlen(key);
    std::optional<std::string> found;
    std::string line;
    bool inSection = false;
    while (ReadLine(file, line, limit)) {
        if (!inSection) {
            inSection = line == section;
            continue;
        }
        if ((line.empty() ? '\0' : line[0]) == section[0]) break;
        if (line.compare(0, keyLength, key, keyLength) == 0) {
            found = line;
            break;
        }
    }
    std::fclose(file);
    return found;
}

// The text after the first '=' of the line; empty without one.
template <typename Text>
Text ValueOf(const Text& line) {
    size_t equals = line.find(typename Text::value_type('='));
    return equals == Text::npos ? Text() : line.substr(equals + 1);
}

void CopyNarrow(char* out, size_t outSize, const char* text, size_t length) {
    if (length > outSize - 1) length = outSize - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

} // namespace

char16_t* ReadIniWideString(const char* section, const char* key, const char16_t* defaultValue,
                            char16_t* out, int maxLen, const char* path) {
    if (!out || maxLen <= 0) return out;
    std::optional<std::string> line = FindKeyLine(section, key, maxLen, path);
    if (!line) {
        WideCopy(out, static_cast<size_t>(maxLen), defaultValue);
        return out;
    }
    std::vector<char16_t> wide(static_cast<size_t>(maxLen));
    size_t n = Utf8ToUtf16(line->data(), line->size(), wide.data(), wide.size());
    while (n > 0 && (wide[n - 1] == u' ' || wide[n - 1] == u'\t' || wide[n - 1] == u',')) --n;
    std::u16string value = ValueOf(std::u16string(wide.data(), n));
    WideCopy(out, static_cast<size_t>(maxLen), value.c_str());
    return out;
}

char* ReadIniString(const char* section, const char* key, const char* defaultValue, char* out,
                    int maxLen, const char* path) {
    if (!out || maxLen <= 0) return out;
    std::optional<std::string> line = FindKeyLine(section, key, maxLen, path);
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
               const char* path) {
    std::optional<std::string> line = FindKeyLine(section, key, maxLen, path);
    if (!line) return defaultValue;
    std::string value = ValueOf(*line);
    // Like atoi, but an out-of-range number saturates.
    long number = std::strtol(value.c_str(), nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}
