// The offline advertising client's index, media.ini: section "Client" with
// the keys "Game" (the one game id accepted; empty: any), "Zone" and the
// three delays counted in MMT_NetUpdate calls ("ZoneDelay", "DownloadDelay",
// "RefreshDelay"; 0 refresh: never), and one section per board, named by the
// board's texture name, with "count" media given as "file<n>", "id<n>",
// "name<n>" and "type<n>" (n from 1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace adclient {

constexpr uint32_t kMaxMediaBytes = 4u << 20;
constexpr int kMaxBoards = 64;
constexpr int kMaxMediaPerBoard = 16;
constexpr int kMaxDelay = 100000;
// Board names are texture names.
constexpr size_t kMaxBoardName = 31;
constexpr size_t kMaxFileName = 63;
constexpr size_t kMaxMediaName = 127;

struct MediaEntry {
    std::string file; // a plain file name in the client's folder
    int32_t id = 0;   // 1 or more
    std::string name;
    int32_t type = 0;
};

struct Board {
    std::string name;
    std::vector<MediaEntry> media;
};

struct MediaIndex {
    std::string game;
    std::string zone = "plazmor";
    int zoneDelay = 2;
    int downloadDelay = 2;
    int refreshDelay = 0;
    std::vector<Board> boards;
};

// A file name of letters, digits, '_', '-' and '.', not starting with '.'.
bool IsPlainFileName(const std::string& name);

// Reads the index; false when the file cannot be opened. Entries with a bad
// file name, an id below 1 or over-long texts are left out; counts and delays
// are kept within the limits above.
bool ReadMediaIndex(const char* path, MediaIndex* out);

} // namespace adclient
