/*
 * Maps Windows-style names onto a case-sensitive file system, then opens, reads and lists files by
 * them. A path is tried as written before its parts are matched against directory listings. Text
 * reads load the whole file and drop the CR of each CRLF; the result is handed back as a string or
 * served by a stream whose callbacks share one heap buffer. Listing resolves its folder the same
 * way and filters the entries with a recursive matcher.
 */
#include "platform/files/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

std::string NormalisePath(const char* path) {
    std::string p = path ? path : "";
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    return p;
}

static bool Exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Finds `name` in folder `dir` ignoring case; empty when nothing matches.
static std::string FindNoCase(const std::string& dir, const std::string& name) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        // With both A.txt and a.txt present, readdir's order decides; ResolvePathNoCase comes here
        // only after the exact name has failed.
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// A last component that matches nothing keeps its spelling behind the resolved folders, so a new
// file lands in the existing folder: with only Data on disk, data\new.txt gives Data/new.txt.
std::string ResolvePathNoCase(const char* path) {
    std::string p = NormalisePath(path);
    if (p.empty() || Exists(p)) return p;

    // Walk the components, keeping the exact one when it exists.
    std::string result;
    size_t pos = 0;
    if (p[0] == '/') {
        result = "/";
        pos = 1;
    }
    while (pos <= p.size()) {
        size_t end = p.find('/', pos);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(pos, end - pos);
        if (!part.empty()) {
            std::string dir = result;
            std::string candidate = dir + part;
            if (part != "." && part != ".." && !Exists(candidate)) {
                std::string match = FindNoCase(dir.empty() ? std::string(".") : dir, part);
                if (!match.empty()) {
                    candidate = dir + match;
                } else if (end < p.size()) {
                    return p; // a folder on the way is missing
                }
            }
            result = candidate;
            // The next round joins dir and part directly, so result must be empty or end in '/'.
            if (end < p.size()) result += '/';
        }
        pos = end + 1;
    }
    return result;
}

// The bytes of a text file held in memory, read through a stream of its own.
struct TextBuffer {
    std::string bytes;
    size_t at = 0;
};

// TextSeek keeps at within bytes.size(), so the subtraction cannot wrap. At the end n is 0, which
// stdio takes as end of file.
static ssize_t TextRead(void* cookie, char* out, size_t size) {
    auto* t = static_cast<TextBuffer*>(cookie);
    const size_t n = std::min(size, t->bytes.size() - t->at);
    std::memcpy(out, t->bytes.data() + t->at, n);
    t->at += n;
    return static_cast<ssize_t>(n);
}

// Hands the new absolute position back through offset, as fopencookie requires. Positions count
// the bytes left after the CRs were dropped, not those on disk.
static int TextSeek(void* cookie, off64_t* offset, int whence) {
    auto* t = static_cast<TextBuffer*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<off64_t>(t->at);
    else if (whence == SEEK_END) base = static_cast<off64_t>(t->bytes.size());
    else if (whence != SEEK_SET) return -1;
    const off64_t to = base + *offset;
    if (to < 0 || to > static_cast<off64_t>(t->bytes.size())) return -1;
    t->at = static_cast<size_t>(to);
    *offset = to;
    return 0;
}

static int TextClose(void* cookie) {
    delete static_cast<TextBuffer*>(cookie);
    return 0;
}

std::string TextModeBytes(const char* data, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        // A lone CR and a CR as the last byte are kept; CR CR LF becomes CR LF.
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
        out += data[i];
    }
    return out;
}

// The raw bytes of a file of at most kLargestTextFile; false (errno EFBIG for
// a larger one) when it cannot be read.
static bool ReadRaw(const std::string& path, std::string& out) {
    FILE* src = std::fopen(path.c_str(), "rb");
    if (!src) return false;
    out.clear();
    std::vector<char> buf(1 << 16);
    bool tooLarge = false;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), src)) > 0) {
        if (out.size() + n > kLargestTextFile) {
            tooLarge = true;
            break;
        }
        out.append(buf.data(), n);
    }
    std::fclose(src);
    if (tooLarge) {
        out.clear();
        // Set after fclose, which may change errno itself.
        errno = EFBIG;
        return false;
    }
    return true;
}

bool ReadTextFile(const char* path, std::string& out) {
    if (!path) return false;
    std::string raw;
    if (!ReadRaw(ResolvePathNoCase(path), raw)) return false;
    // Assigned only after a successful read, so a failure leaves the caller's string as it was.
    out = TextModeBytes(raw.data(), raw.size());
    return true;
}

// A read-only stream of the file's bytes with every CR that precedes an LF
// dropped, held in memory; fclose frees it. Null (errno EFBIG) for a file
// larger than kLargestTextFile.
static FILE* OpenTextForReading(const std::string& path) {
    std::string raw;
    if (!ReadRaw(path, raw)) return nullptr;
    auto* text = new TextBuffer;
    text->bytes = TextModeBytes(raw.data(), raw.size());
    // The stream takes over text, and TextClose deletes it at fclose. Without a stream nothing
    // would call TextClose, hence the delete below.
    FILE* stream = ::fopencookie(text, "r", {TextRead, nullptr, TextSeek, TextClose});
    if (!stream) delete text;
    return stream;
}

FILE* OpenFile(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    bool reading = std::strchr(mode, 'r') != nullptr && std::strchr(mode, '+') == nullptr;
    bool binary = std::strchr(mode, 'b') != nullptr;
    // Modes that write are resolved too, so opening save.dat with "w" overwrites an existing
    // SAVE.DAT instead of adding a second file.
    std::string p = ResolvePathNoCase(path);
    if (reading && !binary) return OpenTextForReading(p);
    std::string m;
    for (const char* c = mode; *c; ++c) {
        // The 't' is a Windows mode letter that standard C lacks, so "wt" is passed on as "w".
        if (*c != 't') m += *c;
    }
    return std::fopen(p.c_str(), m.c_str());
}

// toupper needs an unsigned char value, and a plain char may be negative.
static char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Walks pattern and name in step and recurses after a '*' from each later position. With *.txt and
// a.b.txt the tries at a, at .b.txt and at b.txt fail, and the one at .txt matches.
static bool MatchFrom(const char* p, const char* n) {
    while (*p) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            for (const char* at = n; *at; ++at)
                if (MatchFrom(p, at)) return true;
            return MatchFrom(p, n + std::strlen(n));
        }
        if (!*n) return false;
        if (*p != '?' && Upper(*p) != Upper(*n)) return false;
        ++p;
        ++n;
    }
    return *n == 0;
}

bool WildcardMatch(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    if (MatchFrom(pattern, name)) return true;
    // For 12 against 1*.* the first try finds no dot; on the retry with 12. the dot matches and
    // the last '*' takes nothing.
    return !std::strchr(name, '.') && MatchFrom(pattern, (std::string(name) + '.').c_str());
}

std::vector<std::string> FindFiles(const char* pattern) {
    std::vector<std::string> names;
    const std::string p = NormalisePath(pattern);
    if (p.empty()) return names;
    const size_t slash = p.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : p.substr(0, slash + 1);
    const std::string wild = slash == std::string::npos ? p : p.substr(slash + 1);
    DIR* d = ::opendir(ResolvePathNoCase(folder.c_str()).c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (WildcardMatch(wild.c_str(), e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    // readdir promises no order, so the names are sorted; the unsigned comparison puts bytes above
    // 127 after ASCII.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                return static_cast<unsigned char>(Upper(x)) < static_cast<unsigned char>(Upper(y));
            });
    });
    return names;
}

bool FindExists(const char* pattern) { return !FindFiles(pattern).empty(); }

} // namespace platform
