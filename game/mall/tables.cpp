/*
 * Reads comma-separated tables from memory or from a file through one shared path. ParseTable and
 * ReadTable each wrap their input in a CharSource, and ReadRecords drops the header, splits the
 * rest into lines and passes each record to the handler. The handler usually puts a Tokenizer over
 * the line and pulls its fields in order with the NextTable functions, which turn text into
 * numbers through ParseTableNumber.
 */
#include "game/mall/tables.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/framework/tokenizer.h"
#include "engine/src/plcore/fsys.h"

namespace {

bool IsBlank(int c) { return c == ' ' || c == '\t'; }
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Characters of a table one at a time, from memory or a file in pieces.
class CharSource {
public:
    // Without a file_ Refill fails at once, so a memory source ends after its bytes; null bytes
    // read as an empty table.
    CharSource(const char* bytes, size_t size) : data_(bytes), size_(bytes ? size : 0) {}
    CharSource(FileSystemFunctions* fs, void* file) : fs_(fs), file_(file) {}

    // The next character without taking it, -1 at the end.
    int Peek() {
        if (pos_ >= size_ && !Refill()) return -1;
        // The cast keeps bytes from 0x80 up positive, so 0xFF reads as 255 and not as the end mark
        // -1.
        return static_cast<unsigned char>(data_[pos_]);
    }
    int Take() {
        int c = Peek();
        if (c >= 0) ++pos_;
        return c;
    }

private:
    bool Refill() {
        if (!file_) return false;
        size_t got = fs_->fsRead(buffer_, 1, sizeof buffer_, file_);
        if (got == 0) return false;
        data_ = buffer_;
        size_ = got;
        pos_ = 0;
        return true;
    }

    const char* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    FileSystemFunctions* fs_ = nullptr;
    void* file_ = nullptr;
    char buffer_[4096];
};

// Reads up to the line end into `line` (at most kMaxTableLine characters);
// true when the line was longer.
bool ReadLine(CharSource& source, std::string& line) {
    line.clear();
    bool tooLong = false;
    for (int c = source.Take(); c >= 0 && c != '\n'; c = source.Take()) {
        // One character beyond the limit is stored as proof of length, and the rest is read but
        // dropped so that the next call starts on a new line. A line of 4096 characters and a
        // carriage return still fits once the return is removed.
        if (line.size() < kMaxTableLine + 1) line.push_back(static_cast<char>(c));
    }
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxTableLine) tooLong = true;
    return tooLong;
}

TableReadResult ReadRecords(CharSource& source, const TableLineHandler& onLine) {
    TableReadResult result;
    result.opened = true;
    std::string line;
    line.reserve(kMaxTableLine + 1);
    ReadLine(source, line);
    if (!line.empty() && IsBlank(static_cast<unsigned char>(line[0]))) return result;
    for (;;) {
        while (source.Peek() >= 0 && IsSpace(source.Peek())) source.Take();
        if (source.Peek() < 0) break;
        if (ReadLine(source, line)) {
            ++result.skippedLong;
            std::fprintf(stderr, "Table: a line over %zu characters skipped\n", kMaxTableLine);
            continue;
        }
        // A NUL ends the record as the line functions see it.
        line.resize(std::strlen(line.c_str()));
        if (line.empty()) continue; // nothing before the NUL: no record
        ++result.records;
        // The pointer is valid only during the call, because the next line reuses the same buffer.
        if (onLine) onLine(line.c_str());
    }
    return result;
}

} // namespace

TableReadResult ParseTable(const char* bytes, size_t size, const TableLineHandler& onLine) {
    CharSource source(bytes, size);
    return ReadRecords(source, onLine);
}

TableReadResult ReadTable(const char* path, const TableLineHandler& onLine) {
    FileSystemFunctions* fs = EngineGetFileSystemFunctions();
    if (!fs || !fs->fsOpen || !path) return {};
    void* file = fs->fsOpen(path, "rb");
    if (!file) return {};
    auto source = std::make_unique<CharSource>(fs, file);
    TableReadResult result = ReadRecords(*source, onLine);
    fs->fsClose(file);
    return result;
}

int32_t ParseTableNumber(const char* text) {
    if (!text) return 0;
    while (IsSpace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967295" gives -1,
    // and "-5x" gives -5.
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

std::string NextTableField(Tokenizer& fields) {
    // Large enough for the longest record and its terminator, and zero-filled, so it is a valid
    // empty string from the start.
    std::vector<char> field(kMaxTableLine + 1);
    fields.NextToken(field.data(), field.size(), ',');
    return field.data();
}

int32_t NextTableInt(Tokenizer& fields) { return ParseTableNumber(NextTableField(fields).c_str()); }
// Values out of range are cut to the low bits: 70000 becomes 4464 here, and 300 becomes 44 in
// NextTableU8.
uint16_t NextTableU16(Tokenizer& fields) { return static_cast<uint16_t>(NextTableInt(fields)); }
uint8_t NextTableU8(Tokenizer& fields) { return static_cast<uint8_t>(NextTableInt(fields)); }
