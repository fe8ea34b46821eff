/*
 * Reads and edits INI text by parsing it into lines that remember where they sit in the bytes.
 * Each call starts afresh: it loads the file or copies the given bytes, parses them, then looks a
 * value up or splices a change in at the offsets of the line found. A file write puts the edited
 * bytes in place by a rename. The in-memory functions share the same lookup and edit code.
 */
#include "platform/profile/profile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files/files.h"

namespace platform {

namespace {

// Larger files are refused rather than read.
constexpr size_t kMaxProfileBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The views are not NUL-terminated, so the sizes must agree before strncasecmp compares that many
// bytes.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The views serve lookups and the offsets serve Edit. All refer to Profile::bytes, so changing
// that string makes them stale, and a copied Profile would hold views into the original's bytes.
struct Line {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    size_t start = 0;      // first byte of the line
    size_t end = 0;        // end of its text (before CR LF or LF)
    size_t next = 0;       // first byte of the following line
    std::string_view name; // section or key name, trimmed
    std::string_view value;
    bool hasEquals = false;
    size_t valueStart = 0; // where a new value goes
};

struct Profile {
    std::string bytes;
    std::vector<Line> lines;

    // The header line of the first section of that name, or -1.
    long FindSection(std::string_view name) const {
        name = Trim(name);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == Line::Section && SameName(lines[i].name, name)) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    // One past the section's last line.
    size_t SectionEnd(long header) const {
        size_t i = static_cast<size_t>(header) + 1;
        while (i < lines.size() && lines[i].kind != Line::Section) ++i;
        return i;
    }
    // Needs a header index that FindSection found, not its -1. Of two equal keys the first counts,
    // for reads and writes alike.
    long FindKey(long header, std::string_view name) const {
        name = Trim(name);
        for (size_t i = static_cast<size_t>(header) + 1, e = SectionEnd(header); i < e; ++i) {
            if (lines[i].kind == Line::Key && SameName(lines[i].name, name)) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }
    // The line ending new lines get: the file's first one, CRLF by default.
    const char* NewLine() const {
        size_t lf = bytes.find('\n');
        // Testing lf == 0 first keeps bytes[lf - 1] in range.
        return lf != std::string::npos && (lf == 0 || bytes[lf - 1] != '\r') ? "\n" : "\r\n";
    }
};

// Expects start and end to be set by Parse. Blank lines and those starting with ';' stay Other, so
// lookups pass over them while their bytes remain.
void ParseLine(const std::string& bytes, Line& line) {
    std::string_view raw(bytes.data() + line.start, line.end - line.start);
    std::string_view text = Trim(raw);
    if (text.empty() || text.front() == ';') return;
    if (text.front() == '[') {
        size_t close = text.find(']');
        if (close != std::string_view::npos) {
            line.kind = Line::Section;
            line.name = Trim(text.substr(1, close - 1));
        }
        return; // a header without ']' is ignored
    }
    line.kind = Line::Key;
    size_t equals = text.find('=');
    size_t textStart = static_cast<size_t>(text.data() - bytes.data());
    if (equals == std::string_view::npos) {
        // A bare name is a key with an empty value; valueStart marks the end of the name, where
        // Edit puts the '=' and the value.
        line.name = text;
        line.valueStart = textStart + text.size();
        return;
    }
    line.hasEquals = true;
    line.name = Trim(text.substr(0, equals));
    line.value = Trim(text.substr(equals + 1));
    // Blanks after '=' survive a replacement: in "Width = 640" at offset 0 the '=' is at 6 and
    // valueStart is 8. An empty value has no first character, so the place just after '=' is
    // taken.
    line.valueStart = line.value.empty() ? textStart + equals + 1
                                         : static_cast<size_t>(line.value.data() - bytes.data());
}

void Parse(Profile& p) {
    p.lines.clear();
    const std::string& b = p.bytes;
    size_t pos = 0;
    while (pos < b.size()) {
        Line line;
        line.start = pos;
        size_t lf = b.find('\n', pos);
        // For "a=1" with CR LF at offset 0, start is 0, end 3 and next 5. Without a final LF, next
        // is the size of the bytes.
        line.next = lf == std::string::npos ? b.size() : lf + 1;
        line.end = lf == std::string::npos ? b.size() : lf;
        if (line.end > line.start && b[line.end - 1] == '\r') --line.end;
        ParseLine(b, line);
        p.lines.push_back(line);
        pos = line.next;
    }
}

// In place: the parsed lines point into p.bytes.
void ParseBytes(Profile& p, const std::string& bytes) {
    p.bytes = bytes;
    Parse(p);
}

enum class LoadResult { Read, Missing, Failed };

// Missing is kept apart from Failed so that a write may create a file but does not replace one it
// could not read. Both leave lines empty, so lookups then give the default.
LoadResult Load(const std::string& path, Profile& p) {
    p.bytes.clear();
    p.lines.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
    char buffer[1 << 14];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (p.bytes.size() + n > kMaxProfileBytes) {
            ok = false;
            break;
        }
        p.bytes.append(buffer, n);
    }
    // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
    // before fclose.
    ok = ok && !std::ferror(f);
    std::fclose(f);
    if (!ok) return LoadResult::Failed;
    Parse(p);
    return LoadResult::Read;
}

// A value in matching single or double quotes loses them.
std::string_view Unquote(std::string_view v) {
    // The length test keeps a lone quote, which is both front and back, from being cut.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// size must be at least 1, or size - 1 would wrap. With size 4, "12345" is stored as "123" and 3
// is returned.
uint32_t CopyValue(char* out, uint32_t size, std::string_view text) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // The value of a key without '=' is a view with a null pointer, which memcpy must not be
    // given.
    if (n > 0) std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<uint32_t>(n);
}

// Names each followed by a NUL, then one more NUL; cut lists end in two NULs.
uint32_t CopyList(char* out, uint32_t size, const std::vector<std::string_view>& names) {
    std::string list;
    for (std::string_view name : names) {
        list.append(name);
        list += '\0';
    }
    if (list.empty()) {
        out[0] = '\0';
        if (size > 1) out[1] = '\0';
        return 0;
    }
    list += '\0';
    // For ab and c the list is 6 bytes: a, b, NUL, c, NUL, NUL. With size 6 it fits and 5 is
    // returned; with size 5 the first 3 bytes are kept, two NULs follow and 3 is returned.
    if (list.size() <= size) {
        std::memcpy(out, list.data(), list.size());
        return static_cast<uint32_t>(list.size() - 1);
    }
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), size - 2);
    out[size - 2] = out[size - 1] = '\0';
    return size - 2;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // One write may take only part of the bytes, so the loop goes on from done. An interrupted
        // call is retried; a result of 0 counts as failure, which keeps the loop from spinning.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes a temporary file beside the target and renames it over the target.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    struct stat old;
    // mkstemp makes a file only its owner can use, so the old file's permission bits are carried
    // over.
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    // It sits beside the target because rename works only within one file system. mkstemp writes
    // the chosen name over the X's.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // The data is synced before the rename makes it visible, so that a crash does not leave a
    // half-written file under the target's name.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // close comes first in the condition, so the descriptor is released even after a failed step.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
        size_t slash = path.rfind('/');
        std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        // Syncing the folder makes the rename itself durable. A failure here is not reported, as
        // the new file is already in place.
        int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

// Applies one write to the bytes; false when nothing changes.
bool Edit(Profile& p, const char* section, const char* key, const char* value) {
    // section must not be null. The offsets in p.lines describe the bytes before the change, so
    // each branch makes its change and returns without looking up again.
    std::string& b = p.bytes;
    const std::string nl = p.NewLine();
    long header = p.FindSection(section);
    if (!key) {
        if (header < 0) return false;
        size_t end = p.SectionEnd(header);
        size_t from = p.lines[static_cast<size_t>(header)].start;
        // The section goes up to the next header or the end of the bytes, with the comments and
        // blank lines in between.
        size_t to = end < p.lines.size() ? p.lines[end].start : b.size();
        b.erase(from, to - from);
        return true;
    }
    long at = header < 0 ? -1 : p.FindKey(header, key);
    if (!value) {
        if (at < 0) return false;
        const Line& line = p.lines[static_cast<size_t>(at)];
        b.erase(line.start, line.next - line.start);
        return true;
    }
    if (at >= 0) {
        const Line& line = p.lines[static_cast<size_t>(at)];
        // Replacing up to end spares the line ending but takes old quotes and trailing blanks. A
        // bare key Width set to 5 becomes Width=5.
        std::string text = line.hasEquals ? value : "=" + std::string(value);
        b.replace(line.valueStart, line.end - line.valueStart, text);
        return true;
    }
    std::string entry = std::string(key) + "=" + value + nl;
    if (header < 0) {
        if (!b.empty() && b.back() != '\n') b += nl;
        b += "[" + std::string(section) + "]" + nl + entry;
        return true;
    }
    // After the section's last key, or after its header.
    size_t last = static_cast<size_t>(header);
    // Comments and blank lines after the last key stay below the new entry, so a blank line before
    // the next header keeps its place.
    for (size_t i = last + 1, e = p.SectionEnd(header); i < e; ++i) {
        if (p.lines[i].kind == Line::Key) last = i;
    }
    const Line& line = p.lines[last];
    // The file's last line may lack its line feed (a lone CR is no ending).
    if (line.next == 0 || b[line.next - 1] != '\n') entry = nl + entry;
    b.insert(line.next, entry);
    return true;
}

uint32_t ProfileString(const Profile& p, const char* section, const char* key,
                       const char* defaultValue, char* out, uint32_t size) {
    if (!section) {
        std::vector<std::string_view> names;
        for (const Line& line : p.lines) {
            if (line.kind == Line::Section) names.push_back(line.name);
        }
        return CopyList(out, size, names);
    }
    long header = p.FindSection(section);
    if (!key) {
        std::vector<std::string_view> names;
        if (header >= 0) {
            for (size_t i = static_cast<size_t>(header) + 1, e = p.SectionEnd(header); i < e; ++i) {
                if (p.lines[i].kind == Line::Key) names.push_back(p.lines[i].name);
            }
        }
        return CopyList(out, size, names);
    }
    long at = header < 0 ? -1 : p.FindKey(header, key);
    // A key that is present but empty gives an empty string, not the default. Quotes are dropped
    // here and not while parsing, so Edit still replaces them with the value.
    if (at >= 0) return CopyValue(out, size, Unquote(p.lines[static_cast<size_t>(at)].value));
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    return CopyValue(out, size, fallback);
}

// Reads digits up to the first other character, so 12abc gives 12 and abc gives 0, not the
// default.
unsigned int ProfileInt(const Profile& p, const char* section, const char* key, int defaultValue) {
    if (!section || !key) return static_cast<unsigned int>(defaultValue);
    char text[64];
    // With an empty default, a missing key and an empty value both copy 0 characters and end here.
    // Longer values are cut to 63 characters.
    if (ProfileString(p, section, key, "", text, sizeof text) == 0) {
        return static_cast<unsigned int>(defaultValue);
    }
    const char* s = text;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    unsigned int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    unsigned int result = 0;
    for (;; ++s) {
        unsigned int digit;
        if (*s >= '0' && *s <= '9') {
            digit = static_cast<unsigned int>(*s - '0');
        } else if (base == 16 && *s >= 'a' && *s <= 'f') {
            digit = static_cast<unsigned int>(*s - 'a' + 10);
        } else if (base == 16 && *s >= 'A' && *s <= 'F') {
            digit = static_cast<unsigned int>(*s - 'A' + 10);
        } else {
            break;
        }
        result = result * base + digit;
    }
    // Unsigned negation wraps: with a 32-bit int, -0x10 gives 4294967280, the same bits as -16.
    return negative ? 0u - result : result;
}

} // namespace

uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* out, uint32_t size, const char* fileName) {
    if (!out || size == 0) return 0;
    Profile p;
    // The result of Load is not needed: without a successful read p has no lines, just as with a
    // null fileName.
    if (fileName) Load(ResolvePathNoCase(fileName), p);
    return ProfileString(p, section, key, defaultValue, out, size);
}

unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName) {
    if (!section || !key) return static_cast<unsigned int>(defaultValue);
    Profile p;
    if (fileName) Load(ResolvePathNoCase(fileName), p);
    return ProfileInt(p, section, key, defaultValue);
}

uint32_t GetProfileStringFromBytes(const std::string& bytes, const char* section, const char* key,
                                   const char* defaultValue, char* out, uint32_t size) {
    if (!out || size == 0) return 0;
    Profile p;
    ParseBytes(p, bytes);
    return ProfileString(p, section, key, defaultValue, out, size);
}

unsigned int GetProfileIntFromBytes(const std::string& bytes, const char* section, const char* key,
                                    int defaultValue) {
    if (!section || !key) return static_cast<unsigned int>(defaultValue);
    Profile p;
    ParseBytes(p, bytes);
    return ProfileInt(p, section, key, defaultValue);
}

bool EditProfileBytes(std::string& bytes, const char* section, const char* key, const char* value) {
    if (!section) return false;
    Profile p;
    ParseBytes(p, bytes);
    // The edit works on a copy, so bytes is untouched when nothing changes.
    if (!Edit(p, section, key, value)) return false;
    bytes = std::move(p.bytes);
    return true;
}

int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName) {
    if (!fileName) return 0;
    if (!section) return !key && !value; // nothing is cached, so a flush succeeds
    // Takes the spelling of an existing file, so the rename replaces it instead of adding one that
    // differs in case.
    std::string path = ResolvePathNoCase(fileName);
    Profile p;
    if (Load(path, p) == LoadResult::Failed) return 0;
    // Removing what is not there succeeds without rewriting or creating the file.
    if (!Edit(p, section, key, value)) return 1;
    return ReplaceFile(path, p.bytes) ? 1 : 0;
}

} // namespace platform
