// Reading of the comma-separated data tables: a header line that is ignored,
// then one record a line. Blank lines and the blanks before a record are
// skipped; a header that begins with a blank makes the table empty. Numbers
// read as decimal integers: blanks skipped, an optional sign, the digits up to
// the first other character, none giving 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class Tokenizer;

// Lines up to this many characters are records; longer ones are skipped and
// logged.
constexpr size_t kMaxTableLine = 4096;

using TableLineHandler = std::function<void(const char* line)>;

struct TableReadResult {
    bool opened = false;
    int records = 0;
    int skippedLong = 0;
};

// Calls `onLine` with every record of the table text (line end and trailing
// carriage returns removed).
TableReadResult ParseTable(const char* bytes, size_t size, const TableLineHandler& onLine);
// The same for a table file, read in pieces; a file that cannot be opened
// reads as empty.
TableReadResult ReadTable(const char* path, const TableLineHandler& onLine);

// The decimal number at the front of `text`, wrapping to 32 bits.
int32_t ParseTableNumber(const char* text);

// The next comma-separated field of a record line ("" at the end).
std::string NextTableField(Tokenizer& fields);
int32_t NextTableInt(Tokenizer& fields);
uint16_t NextTableU16(Tokenizer& fields);
uint8_t NextTableU8(Tokenizer& fields);
