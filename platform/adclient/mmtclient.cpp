/*
 * Serves advertising media from local files and imitates the pace of a network client. Calls share
 * one static client: MMT_Initialize loads the index into it, and the other calls turn handles back
 * into board and entry numbers on each use. MMT_GetTargetHandle starts a board's rotation, the
 * target media calls give a media handle, and MMT_RequestMediaData reads the bytes. Zone headers,
 * downloads and refreshes move on inside MMT_NetUpdate, so without those calls a nonzero delay
 * does not end.
 */
#include "platform/adclient/mmtclient.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/adclient/mediaindex.h"
#include "platform/files/files.h"

namespace {

constexpr const char* kFolder = "./data/adclient/";

// Callers test for 0. These numbers are separate from the MMT_STATUS values: a returned 1 means
// not initialised, while a status of 1 means ready.
enum Result : int {
    kOk = 0,
    kNotInitialised = 1,
    kBadHandle = 2,
    kRefused = 3,
    kNotReady = 4,
    kBadArgument = 5,
};

// Handles carry their kind in the top byte.
constexpr MMT_HANDLE kZoneHandle = 0x10000001u;
constexpr MMT_HANDLE kTargetKind = 0x20000000u;
constexpr MMT_HANDLE kMediaKind = 0x30000000u;
constexpr MMT_HANDLE kKindMask = 0xFF000000u;

// Status 0 means not requested yet; the other values are the MMT_STATUS constants. The countdown
// matters while downloading, when data already holds the complete file.
struct MediaState {
    int status = 0;
    int countdown = 0;
    std::vector<uint8_t> data;
};

// Lies at the same index as its board in the media index, and media runs parallel to that board's
// entries. Resizing one side alone would break every handle lookup.
struct BoardState {
    size_t current = 0;
    // Set once a caller has asked for this board's handle; until then its refresh count stands
    // still.
    bool handed = false;
    int sinceChange = 0;
    bool refreshDue = false;
    MMT_TargetVisibility last{};
    uint64_t visibleFrames = 0;
    std::vector<MediaState> media;
};

struct Client {
    bool initialised = false;
    adclient::MediaIndex index;
    std::vector<BoardState> boards;
    int zoneStatus = 0;
    int zoneCountdown = 0;
    bool zoneRequested = false;
};

// The client is built on first use and lives until the program ends, so resetting it means
// assigning a fresh Client.
Client& State() {
    static Client client;
    return client;
}

// Board numbers in handles start at 1. A bare kind such as 0x20000000 wraps to a huge number on
// the subtraction and fails the range check.
BoardState* TargetBoard(MMT_HANDLE handle, size_t* at = nullptr) {
    Client& c = State();
    if ((handle & kKindMask) != kTargetKind) return nullptr;
    const size_t board = (handle & ~kKindMask) - 1;
    if (board >= c.boards.size()) return nullptr;
    if (at) *at = board;
    return &c.boards[board];
}

// Board 2, entry 1 becomes 0x30000202: the board shifted by eight bits, plus the entry, plus 1.
// Media() subtracts the 1 before splitting the number.
MMT_HANDLE MediaHandle(size_t board, size_t entry) {
    return kMediaKind | static_cast<MMT_HANDLE>((board << 8) + entry + 1);
}

// The media record of a handle and its index entry, or null.
MediaState* Media(MMT_HANDLE handle, const adclient::MediaEntry** entry = nullptr) {
    Client& c = State();
    if (!c.initialised || (handle & kKindMask) != kMediaKind) return nullptr;
    const MMT_HANDLE code = (handle & ~kKindMask) - 1;
    const size_t board = code >> 8, item = code & 0xFF;
    if (board >= c.boards.size() || item >= c.boards[board].media.size()) return nullptr;
    if (entry) *entry = &c.index.boards[board].media[item];
    return &c.boards[board].media[item];
}

std::string MediaPath(const adclient::MediaEntry& entry) { return kFolder + entry.file; }

// The file's size when it exists and is small enough to serve.
bool Servable(const adclient::MediaEntry& entry) {
    struct stat info {};
    const std::string path = platform::ResolvePathNoCase(MediaPath(entry).c_str());
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
           static_cast<uint64_t>(info.st_size) <= adclient::kMaxMediaBytes;
}

// Reads at most kMaxMediaBytes, 4194304 bytes. The limit is checked again here because the file
// may have grown since Servable() looked at it. On failure out is empty.
bool ReadMedia(const adclient::MediaEntry& entry, std::vector<uint8_t>* out) {
    FILE* file = platform::OpenFile(MediaPath(entry).c_str(), "rb");
    if (!file) return false;
    out->clear();
    uint8_t buffer[65536];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (out->size() + n > adclient::kMaxMediaBytes) {
            ok = false;
            break;
        }
        out->insert(out->end(), buffer, buffer + n);
    }
    ok = ok && !std::ferror(file);
    std::fclose(file);
    if (!ok) out->clear();
    return ok;
}

// Shared by the current and next calls. The handle is cleared first, so a failing call leaves 0
// behind.
int TargetMedia(MMT_HANDLE target, MMT_HANDLE* media, bool next) {
    if (!media) return kBadArgument;
    *media = 0;
    Client& c = State();
    if (!c.initialised) return kNotInitialised;
    size_t at = 0;
    BoardState* board = TargetBoard(target, &at);
    if (!board) return kBadHandle;
    if (board->media.empty()) return kNotReady;
    // The step is taken before the file check. A refused file is therefore passed over by the
    // following next call, and any waiting refresh is dropped because the media has just changed.
    if (next) {
        board->current = (board->current + 1) % board->media.size();
        board->sinceChange = 0;
        board->refreshDue = false;
    }
    if (!Servable(c.index.boards[at].media[board->current])) return kRefused;
    *media = MediaHandle(at, board->current);
    return kOk;
}

} // namespace

int MMT_Initialize(const char* gameId, int /*flags*/) {
    Client& c = State();
    // A running client is shut down before the arguments are checked, so a failed second call
    // leaves no client running and all earlier handles and data pointers invalid.
    if (c.initialised) MMT_DeInitialize();
    if (!gameId || !*gameId) return kBadArgument;
    struct stat info {};
    const std::string folder = platform::ResolvePathNoCase(kFolder);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kNotReady;
    // Parsed into a local index, so the shared client is filled after the game check has passed.
    adclient::MediaIndex index;
    if (!adclient::ReadMediaIndex((std::string(kFolder) + "media.ini").c_str(), &index))
        return kNotReady;
    if (!index.game.empty() && index.game != gameId) return kRefused;
    c = Client{};
    c.index = std::move(index);
    c.boards.resize(c.index.boards.size());
    for (size_t i = 0; i < c.boards.size(); ++i)
        c.boards[i].media.resize(c.index.boards[i].media.size());
    c.initialised = true;
    return kOk;
}

int MMT_DeInitialize() {
    Client& c = State();
    if (!c.initialised) return kNotInitialised;
    c = Client{};
    return kOk;
}

int MMT_GetZoneHeaders(const char* zone, MMT_HANDLE* zoneHeaders) {
    if (!zoneHeaders) return kBadArgument;
    *zoneHeaders = 0;
    Client& c = State();
    if (!c.initialised) return kNotInitialised;
    // The zone must match exactly, case included, while board names are compared without case.
    if (!zone || c.index.zone != zone) return kRefused;
    c.zoneRequested = true;
    // Each successful call restarts the wait. With a delay of 2 the status turns ready on the
    // second MMT_NetUpdate; with 0 it is ready at once.
    c.zoneCountdown = c.index.zoneDelay;
    c.zoneStatus = c.zoneCountdown == 0 ? MMT_STATUS_READY : 0;
    *zoneHeaders = kZoneHandle;
    return kOk;
}

int MMT_GetStatus(MMT_HANDLE handle, int* status) {
    if (!status) return kBadArgument;
    *status = 0;
    Client& c = State();
    if (!c.initialised) return kNotInitialised;
    if (handle == kZoneHandle && c.zoneRequested) {
        *status = c.zoneStatus;
        return kOk;
    }
    MediaState* media = Media(handle);
    if (!media) return kBadHandle;
    *status = media->status;
    return kOk;
}

int MMT_GetTargetHandle(const char* targetName, MMT_HANDLE* target) {
    if (!target) return kBadArgument;
    *target = 0;
    Client& c = State();
    if (!c.initialised) return kNotInitialised;
    if (!targetName) return kBadArgument;
    for (size_t i = 0; i < c.index.boards.size(); ++i) {
        if (strcasecmp(c.index.boards[i].name.c_str(), targetName) == 0) {
            c.boards[i].handed = true;
            *target = kTargetKind | static_cast<MMT_HANDLE>(i + 1);
            return kOk;
        }
    }
    return kBadHandle;
}

int MMT_GetCurrentTargetMedia(MMT_HANDLE target, MMT_HANDLE* media) {
    return TargetMedia(target, media, false);
}

int MMT_GetNextTargetMedia(MMT_HANDLE target, MMT_HANDLE* media) {
    return TargetMedia(target, media, true);
}

int MMT_GetID(MMT_HANDLE media) {
    const adclient::MediaEntry* entry = nullptr;
    return Media(media, &entry) ? entry->id : 0;
}

// Reads the file on the first request and holds back only the status. A failed read leaves the
// status at 0, so the request can be repeated.
int MMT_RequestMediaData(MMT_HANDLE handle) {
    if (!State().initialised) return kNotInitialised;
    const adclient::MediaEntry* entry = nullptr;
    MediaState* media = Media(handle, &entry);
    if (!media) return kBadHandle;
    // A repeated request for finished media changes ready to held, which tells the caller that the
    // bytes came from an earlier request.
    if (media->status == MMT_STATUS_READY || media->status == MMT_STATUS_HELD) {
        media->status = MMT_STATUS_HELD;
        return kOk;
    }
    if (media->status == MMT_STATUS_DOWNLOADING) return kOk;
    if (!ReadMedia(*entry, &media->data)) return kRefused;
    media->countdown = State().index.downloadDelay;
    media->status = media->countdown == 0 ? MMT_STATUS_READY : MMT_STATUS_DOWNLOADING;
    return kOk;
}

// Points into the client's own buffer without copying. An empty file succeeds with size 0.
int MMT_GetAdvertData(MMT_HANDLE handle, const void** data, uint32_t* size) {
    if (!data || !size) return kBadArgument;
    *data = nullptr;
    *size = 0;
    if (!State().initialised) return kNotInitialised;
    MediaState* media = Media(handle);
    if (!media) return kBadHandle;
    if (media->status != MMT_STATUS_READY && media->status != MMT_STATUS_HELD) return kNotReady;
    *data = media->data.data();
    *size = static_cast<uint32_t>(media->data.size());
    return kOk;
}

const char* MMT_GetName(MMT_HANDLE media) {
    const adclient::MediaEntry* entry = nullptr;
    return Media(media, &entry) ? entry->name.c_str() : "";
}

int MMT_GetType(MMT_HANDLE media) {
    const adclient::MediaEntry* entry = nullptr;
    return Media(media, &entry) ? entry->type : 0;
}

int MMT_UpdateTarget(MMT_HANDLE target, MMT_HANDLE /*media*/,
                     const MMT_TargetVisibility* visibility, int* result) {
    if (!result) return kBadArgument;
    *result = 0;
    if (!State().initialised) return kNotInitialised;
    BoardState* board = TargetBoard(target);
    if (!board) return kBadHandle;
    if (!visibility) return kBadArgument;
    board->last = *visibility;
    if (visibility->visible) ++board->visibleFrames;
    // The refresh is reported once and the board moves on here, so the caller should fetch the
    // current media afterwards; asking for the next one would skip an entry.
    if (board->refreshDue) {
        board->refreshDue = false;
        // The division is by a nonzero count, since refreshDue is set only for boards with more
        // than one entry.
        board->current = (board->current + 1) % board->media.size();
        *result = MMT_UPDATE_REFRESH;
    }
    return kOk;
}

int MMT_NetUpdate(int /*seconds*/) {
    Client& c = State();
    if (!c.initialised) return kNotInitialised;
    if (c.zoneRequested && c.zoneStatus == 0 && --c.zoneCountdown <= 0)
        c.zoneStatus = MMT_STATUS_READY;
    for (BoardState& board : c.boards) {
        for (MediaState& media : board.media) {
            if (media.status == MMT_STATUS_DOWNLOADING && --media.countdown <= 0)
                media.status = MMT_STATUS_READY;
        }
        // The count is the last condition, so it advances only for boards that were handed out and
        // can rotate. With a delay of 3, the third call marks the refresh, which waits until
        // MMT_UpdateTarget reports it or a next call clears it.
        if (board.handed && board.media.size() > 1 && c.index.refreshDelay > 0 &&
            ++board.sinceChange >= c.index.refreshDelay) {
            board.sinceChange = 0;
            board.refreshDue = true;
        }
    }
    return kOk;
}
