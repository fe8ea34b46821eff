/*
 * Reads an INI-style index of media boards into a MediaIndex. ReadMediaIndex takes the client
 * settings first, then treats the other sections as boards with numbered entries. Numbers are
 * clamped and entries that fail their checks are left out, so one bad entry does not stop the rest
 * from loading.
 */
#include "platform/adclient/mediaindex.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files/files.h"
#include "platform/profile/profile.h"

namespace adclient {

namespace {

constexpr const char* kClientSection = "Client";

// The buffer holds at most 255 characters and the terminator.
std::string ReadText(const char* section, const char* key, const char* fallback, const char* path) {
    char value[256];
    platform::GetPrivateProfileStringA(section, key, fallback, value, sizeof value, path);
    return value;
}

// The fallback serves only a missing or empty value. Text that is not a number reads as 0 and is
// then clamped: with a fallback of 2 and a range from 0, "abc" gives 0.
int ReadBounded(const char* section, const char* key, int fallback, int low, int high,
                const char* path) {
    const std::string text = ReadText(section, key, "", path);
    if (text.empty()) return fallback;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, low, high));
}

// The section names in the file, at most kMaxBoards + 1 of them.
std::vector<std::string> SectionNames(const char* path) {
    char list[4096];
    const uint32_t length =
        platform::GetPrivateProfileStringA(nullptr, nullptr, "", list, sizeof list, path);
    std::vector<std::string> names;
    // The names lie one after another, each ended by a zero byte: after "Client" at 0 the next
    // starts at 7. The one name beyond kMaxBoards leaves room for the client section.
    for (uint32_t at = 0; at < length && list[at] && names.size() <= kMaxBoards;) {
        std::string name(list + at);
        at += static_cast<uint32_t>(name.size()) + 1;
        names.push_back(std::move(name));
    }
    return names;
}

// The entry is filled in even when the result is false, so callers must drop it then.
bool ReadEntry(const std::string& board, int n, const char* path, MediaEntry* entry) {
    const std::string suffix = std::to_string(n);
    entry->file = ReadText(board.c_str(), ("file" + suffix).c_str(), "", path);
    entry->name = ReadText(board.c_str(), ("name" + suffix).c_str(), "", path);
    const std::string id = ReadText(board.c_str(), ("id" + suffix).c_str(), "", path);
    const long value = std::strtol(id.c_str(), nullptr, 10);
    // Unlike the type, an id out of range is not clamped but becomes 0, which the final test
    // rejects.
    entry->id = value >= 1 && value <= 0x7FFFFFFF ? static_cast<int32_t>(value) : 0;
    entry->type = ReadBounded(board.c_str(), ("type" + suffix).c_str(), 0, 0, 0x7FFFFFFF, path);
    return entry->id > 0 && IsPlainFileName(entry->file) && entry->name.size() <= kMaxMediaName;
}

} // namespace

// Path separators and a leading dot are refused, so "a/b" and ".." fail while "a-1.png" passes,
// length permitting.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name.size() > kMaxFileName || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

// The output is reset first, so a failed call leaves an empty index. True means that the file
// could be opened, even if it lists no boards.
bool ReadMediaIndex(const char* path, MediaIndex* out) {
    *out = MediaIndex{};
    // Opened only to learn whether the file can be read; the profile calls below would just return
    // their fallbacks.
    FILE* file = path ? platform::OpenFile(path, "rb") : nullptr;
    if (!file) return false;
    std::fclose(file);

    out->game = ReadText(kClientSection, "Game", "", path);
    out->zone = ReadText(kClientSection, "Zone", "plazmor", path);
    out->zoneDelay = ReadBounded(kClientSection, "ZoneDelay", 2, 0, kMaxDelay, path);
    out->downloadDelay = ReadBounded(kClientSection, "DownloadDelay", 2, 0, kMaxDelay, path);
    out->refreshDelay = ReadBounded(kClientSection, "RefreshDelay", 0, 0, kMaxDelay, path);

    for (const std::string& section : SectionNames(path)) {
        if (strcasecmp(section.c_str(), kClientSection) == 0) continue;
        if (section.empty() || section.size() > kMaxBoardName) continue;
        if (out->boards.size() >= static_cast<size_t>(kMaxBoards)) break;
        Board board;
        board.name = section;
        const int count = ReadBounded(section.c_str(), "count", 0, 0, kMaxMediaPerBoard, path);
        // Entries count from 1, and a gap or a rejected entry does not end the loop. A board left
        // without media is still added.
        for (int n = 1; n <= count; ++n) {
            MediaEntry entry;
            if (ReadEntry(section, n, path, &entry)) board.media.push_back(std::move(entry));
        }
        out->boards.push_back(std::move(board));
    }
    return true;
}

} // namespace adclient
