/*
 * Turns a mall map into line-based text and back, does the same for its binary companion, and
 * holds the rules for who is written, how names are cleaned and how the related paths are built.
 * Reading cuts the text into lines, then one parser walks them with a cursor that moves forward
 * through storeys, people and trailing sections; checks on the finished data run last. A map or
 * companion is read into a local result that replaces the caller's only on success, and a parse
 * failure returns false with a message in an optional error string. Writers and readers rely on
 * the same field order, so a change to one side needs the same change on the other.
 */
#include "game/mall/mapfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

using std::string;
using std::string_view;

// ---- formatting -------------------------------------------------------

void Append(string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 511 characters. Names and other text of free length are added with += by
// the callers, so this limit cannot cut them.
void Append(string& out, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, not what was stored, so the count
    // is capped; a result of 600 would otherwise read past the buffer. A negative result is a
    // formatting error and adds nothing.
    if (n > 0) out.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

// Mirrors ParseBlockLine, which tells the forms apart by the number of fields. A values line whose
// first number is -3 therefore stays distinct from the lone -3.
void AppendBlockLine(string& out, const MapBlockLine& line) {
    if (line.form == MapBlockLine::kNothing) {
        out += "-3\n";
    } else if (line.form == MapBlockLine::kLand) {
        out += "-4\n";
    } else {
        for (int i = 0; i < 11; ++i) Append(out, i ? ", %d" : "%d", line.values[i]);
        out += "\n";
    }
}

// Debris keeps its height's decimals like every other placement: it lies a
// little above its storey's floor.
void AppendPlacement(string& out, const string& model, int32_t block, const float* p,
                     const float* a) {
    // The four lines are the layout ParsePlacement steps over. Only the middle position value
    // keeps decimals: 12.6, 3.256, 7.4 is written as "13, 3.26, 7", so the other two axes can
    // shift by up to half a unit.
    out += model;
    Append(out, "\n%d\n", block);
    Append(out, "%.0f, %.2f, %.0f\n", p[0], p[1], p[2]);
    Append(out, "%.0f, %.0f, %.0f\n", a[0], a[1], a[2]);
}

// The twenty numbers are read back by position, and the limit tables in ParseShopValues are
// indexed the same way. The format ends in one blank, which parts the last number from the name;
// as the name comes last, it may hold commas and blanks.
void AppendShop(string& out, const MapShopRecord& s) {
    out += s.model;
    out += "\n";
    Append(out, "%d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d, %d ",
           s.balance, s.price, s.creationMonth, s.creationYear, s.monthCounter, s.age,
           s.takingsTotal, s.takingsYear, s.takingsMonth, s.profitTotal, s.profitYear,
           s.profitMonth, s.visitsTotal, s.visitsYear, s.visitsMonth, s.rentPerBlock,
           s.secondCharge, s.stars, s.floorTexture, s.wallTexture);
    out += s.name;
    out += "\n";
}

// ---- reading ------------------------------------------------------------

bool Fail(string* error, const string& message) {
    // The result is false every time, so a caller can report and leave in one return statement. A
    // null error drops the message.
    if (error) *error = message;
    return false;
}

string_view Trim(string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A whole decimal integer (blanks around allowed) within [low, high].
bool ParseInt(string_view s, int64_t low, int64_t high, int64_t& value) {
    // Strict reading: apart from outer blanks, the whole text must be the number. " +12 " gives
    // 12, while "12a", "1 2" and "-" fail. ParseTableInt is the lenient counterpart used for
    // people.
    s = Trim(s);
    if (s.empty()) return false;
    bool negative = false;
    if (s.front() == '-' || s.front() == '+') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Eighteen digits stay below 10^18, inside int64_t, so the loop cannot overflow. Leading zeros
    // count towards the limit.
    if (s.empty() || s.size() > 18) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    // value is set even when the range test fails, so callers must go by the return value.
    return value >= low && value <= high;
}

// The decimal rule of the tables: blanks skipped, optional sign, digits up to
// the first other character; no digits give 0. False when out of range.
bool ParseTableInt(string_view s, int64_t low, int64_t high, int64_t& value) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Without digits v stays 0, so "abc" reads as 0 and "12abc" as 12. The result still has to
    // pass the range test.
    int64_t v = 0;
    size_t digits = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
        if (++digits > 18) return false;
        v = v * 10 + (s.front() - '0');
        s.remove_prefix(1);
    }
    value = negative ? -v : v;
    return value >= low && value <= high;
}

// A string_view need not end in a zero and strtod needs one, so the trimmed text is copied first.
// The 64-character limit leaves room for the terminator.
bool ParseFloat(string_view s, float& value) {
    s = Trim(s);
    if (s.empty() || s.size() > 64) return false;
    char buffer[72];
    std::memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = 0;
    char* end = nullptr;
    const double v = std::strtod(buffer, &end);
    // strtod stops at the first character it cannot use, so comparing the end pointer rejects
    // "1.5x". It also accepts "nan" and "inf", which isfinite turns away.
    if (end != buffer + s.size() || !std::isfinite(v) || std::fabs(v) > 1.0e7) return false;
    value = static_cast<float>(v);
    return true;
}

// Gives one part more than there are delimiters, empty ones included: "a,,b" makes three parts,
// and an empty text makes one. The parts are views into the caller's text and live no longer than
// it does.
std::vector<string_view> Split(string_view s, char delimiter) {
    std::vector<string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(delimiter, start);
        if (at == string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

bool ParseFloats3(string_view line, float* out) {
    const auto parts = Split(line, ',');
    if (parts.size() != 3) return false;
    for (int i = 0; i < 3; ++i)
        if (!ParseFloat(parts[i], out[i])) return false;
    return true;
}

// Three integers "a, b, c"; false for any other line.
bool ParseInts3(string_view line, int64_t low, int64_t high, int64_t* out) {
    // ParseObject uses a false result to decide that a line belongs to the next record, so a
    // mismatch here is not an error and sets no message.
    const auto parts = Split(line, ',');
    if (parts.size() != 3) return false;
    for (int i = 0; i < 3; ++i)
        if (!ParseInt(parts[i], low, high, out[i])) return false;
    return true;
}

// Held as int64_t so that a number is compared with its field's limits before it is cast down.
// Casting first would turn 40000 into a negative 16-bit value and hide that it does not fit.
constexpr int64_t kI16Min = std::numeric_limits<int16_t>::min();
constexpr int64_t kI16Max = std::numeric_limits<int16_t>::max();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();

// Cuts the text into views once and then gives access by index, which lets the parser search, look
// ahead and go back to the start. Nothing is copied, so the text must outlive the reader and the
// views taken from it. Split has to run first, since until then there are no lines.
class LineReader {
public:
    LineReader(const char* text, size_t size) : text_(text), size_(size) {}

    // Splits the whole text; false when a line is too long.
    bool Split(string* error) {
        size_t start = 0;
        while (start < size_) {
            const void* nl = std::memchr(text_ + start, '\n', size_ - start);
            // Without a further newline the last line runs to the end of the text, and start then
            // becomes size_ + 1, which ends the loop. A final newline adds no empty line: "a" and
            // "b" joined by one give two lines with or without another at the end.
            size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text_) : size_;
            size_t length = end - start;
            // One carriage return is dropped, so that files with Windows line ends still match the
            // tags, which Find compares as whole lines.
            if (length > 0 && text_[start + length - 1] == '\r') --length;
            if (length > kMaxMapLine)
                return Fail(error, "line " + std::to_string(lines_.size() + 1) + " is too long");
            if (std::memchr(text_ + start, '\0', length))
                return Fail(error, "line " + std::to_string(lines_.size() + 1) + " is not text");
            lines_.emplace_back(text_ + start, length);
            start = end + 1;
        }
        return true;
    }
    size_t Count() const { return lines_.size(); }
    string_view At(size_t i) const { return lines_[i]; }
    // The first line at or after `from` equal to tag, or Count().
    size_t Find(size_t from, string_view tag) const {
        for (size_t i = from; i < lines_.size(); ++i)
            if (lines_[i] == tag) return i;
        return lines_.size();
    }

private:
    const char* text_;
    size_t size_;
    std::vector<string_view> lines_;
};

// A '<' anywhere in a line counts as a tag. This is what ends the record lists, which carry no
// count of their own, so a model name on its own line cannot hold that character.
bool HasTagChar(string_view line) { return line.find('<') != string_view::npos; }

// The first run of decimal digits of a text as a number, -1 without one.
int64_t FirstDigitRun(string_view s) {
    // "<FLOOR 3>" gives 3. The -1 for a tag without digits cannot equal a storey index, so
    // ParseStorey passes such a line over.
    size_t i = 0;
    while (i < s.size() && (s[i] < '0' || s[i] > '9')) ++i;
    if (i == s.size()) return -1;
    int64_t v = 0;
    for (size_t n = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
        if (n > 9) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Fields go by position, and those after the eighth are ignored. Only the 16-bit limits are
// applied here; CheckCalendar judges the values once the whole map has been read.
bool ParseCalendar(string_view line, MapCalendar& out, string* error) {
    const auto parts = Split(line, ',');
    if (parts.size() < 8) return Fail(error, "the calendar line is unreadable");
    int64_t v[8];
    for (int i = 0; i < 8; ++i) {
        // "%.0d" writes a zero as an empty field.
        if (Trim(parts[i]).empty()) {
            v[i] = 0;
        } else if (!ParseInt(parts[i], kI16Min, kI16Max, v[i])) {
            return Fail(error, "the calendar line is unreadable");
        }
    }
    out.startMonth = static_cast<int16_t>(v[0]);
    out.startYear = static_cast<int16_t>(v[1]);
    out.month = static_cast<int16_t>(v[2]);
    out.year = static_cast<int16_t>(v[3]);
    out.baseYear = static_cast<int16_t>(v[4]);
    out.criminalsCaught = static_cast<int16_t>(v[5]);
    out.crimesCommitted = static_cast<int16_t>(v[6]);
    // Only the low byte is kept and taken as signed: 258 becomes 2 and 255 becomes -1.
    // CheckCalendar sees the value after this step.
    out.crimeLevel = static_cast<int8_t>(static_cast<uint8_t>(v[7] & 0xFF));
    return true;
}

// The field count picks the form: one field must be -3 or -4, eleven make a values line, and any
// other count is refused.
bool ParseBlockLine(string_view line, MapBlockLine& out) {
    int64_t first = 0;
    const auto parts = Split(line, ',');
    if (parts.size() == 1) {
        if (!ParseInt(parts[0], -4, -3, first)) return false;
        out.form = first == -3 ? MapBlockLine::kNothing : MapBlockLine::kLand;
        return true;
    }
    if (parts.size() != 11) return false;
    out.form = MapBlockLine::kValues;
    for (int i = 0; i < 11; ++i) {
        int64_t v = 0;
        if (!ParseInt(parts[i], kI32Min, kI32Max, v)) return false;
        out.values[i] = static_cast<int32_t>(v);
    }
    return true;
}

// The shop's value line: twenty integers, one blank, the name.
bool ParseShopValues(string_view line, MapShopRecord& s, string* error) {
    int64_t v[20];
    // The limits match the casts below: price is an unsigned 16-bit number, stars a byte, the
    // others signed with 16 or 32 bits. Adding or moving a value means changing both tables, the
    // casts and AppendShop together.
    static constexpr int64_t kLow[20] = {
        kI32Min, 0,       kI16Min, kI16Min, kI16Min, kI16Min, kI32Min, kI32Min, kI32Min, kI32Min,
        kI32Min, kI32Min, kI16Min, kI16Min, kI16Min, kI16Min, kI16Min, 0,       kI32Min, kI32Min};
    static constexpr int64_t kHigh[20] = {
        kI32Max, 65535,   kI16Max, kI16Max, kI16Max, kI16Max, kI32Max, kI32Max, kI32Max, kI32Max,
        kI32Max, kI32Max, kI16Max, kI16Max, kI16Max, kI16Max, kI16Max, 255,     kI32Max, kI32Max};
    size_t pos = 0;
    for (int i = 0; i < 20; ++i) {
        size_t end = line.find(i < 19 ? ',' : ' ', pos);
        if (i == 19) {
            // The last value may be followed by a blank and the name, or end
            // the line.
            size_t p = pos;
            while (p < line.size() && line[p] == ' ') ++p;
            // The blanks before the last number were skipped first; otherwise the one after the
            // final comma would end the field and leave it empty. In "3, 7 Book Nook" the search
            // starts at the 7 and stops before Book.
            end = line.find(' ', p);
        }
        if (end == string_view::npos) {
            if (i < 19) return Fail(error, "a shop's value line is short");
            end = line.size();
        }
        if (!ParseInt(line.substr(pos, end - pos), kLow[i], kHigh[i], v[i]))
            return Fail(error, "a shop value does not fit its field");
        // Steps over the delimiter. If the last value ended the line, pos is now one past its end,
        // which is why the name is taken only when pos lies inside the line.
        pos = end + 1;
    }
    s.balance = static_cast<int32_t>(v[0]);
    s.price = static_cast<uint16_t>(v[1]);
    s.creationMonth = static_cast<int16_t>(v[2]);
    s.creationYear = static_cast<int16_t>(v[3]);
    s.monthCounter = static_cast<int16_t>(v[4]);
    s.age = static_cast<int16_t>(v[5]);
    s.takingsTotal = static_cast<int32_t>(v[6]);
    s.takingsYear = static_cast<int32_t>(v[7]);
    s.takingsMonth = static_cast<int32_t>(v[8]);
    s.profitTotal = static_cast<int32_t>(v[9]);
    s.profitYear = static_cast<int32_t>(v[10]);
    s.profitMonth = static_cast<int32_t>(v[11]);
    s.visitsTotal = static_cast<int16_t>(v[12]);
    s.visitsYear = static_cast<int16_t>(v[13]);
    s.visitsMonth = static_cast<int16_t>(v[14]);
    s.rentPerBlock = static_cast<int16_t>(v[15]);
    s.secondCharge = static_cast<int16_t>(v[16]);
    s.stars = static_cast<uint8_t>(v[17]);
    s.floorTexture = static_cast<int32_t>(v[18]);
    s.wallTexture = static_cast<int32_t>(v[19]);
    s.name = pos < line.size() ? string(line.substr(pos)) : string();
    return true;
}

// The calendar as the game keeps it: months 1-12, game years from 1 (the
// month number in 16 bits), the present not before the start, the base
// year a calendar year the clock can give (0 in a map made by hand), the quarter's crime counts not
// negative and the crime level 2-6.
bool CheckCalendar(const MapCalendar& c, string* error) {
    // Names the value and its limits in the message. The chain of || below stops at the first
    // failure, so no later check replaces that message. The start year is tested before the year,
    // whose lower limit it is.
    auto in = [&](int64_t value, int64_t low, int64_t high, const char* name) {
        if (value >= low && value <= high) return true;
        return Fail(error, string("the calendar's ") + name + " (" + std::to_string(value) +
                               ") is outside " + std::to_string(low) + ".." + std::to_string(high));
    };
    if (!in(c.startMonth, 1, 12, "start month") || !in(c.month, 1, 12, "month") ||
        !in(c.startYear, 1, kMaxGameYear, "start year") ||
        !in(c.year, c.startYear, kMaxGameYear, "year") || !in(c.baseYear, 0, 9998, "base year") ||
        !in(c.criminalsCaught, 0, kI16Max, "criminals caught") ||
        !in(c.crimesCommitted, 0, kI16Max, "crimes committed") ||
        !in(c.crimeLevel, 2, 6, "crime level"))
        return false;
    // Months matter only within the same year: a start in month 6 of year 2 refuses month 5 of
    // year 2 but accepts month 1 of year 3.
    if (c.year == c.startYear && c.month < c.startMonth)
        return Fail(error, "the calendar's month lies before its start");
    return true;
}

// Staff of each kind no more than the staff panel hires.
bool CheckStaffCounts(const MapPeople& people, string* error) {
    for (const auto* list : {&people.maintenance, &people.security, &people.personnel})
        if (list->size() > kMaxStaffOfAKind)
            return Fail(error,
                        "more than " + std::to_string(kMaxStaffOfAKind) + " staff of one kind");
    return true;
}

// Keeps references to the reader and the result, so both must outlive it, and the result must
// already carry the grid size, from which the block count is taken. Run is the entry point. When
// it fails the result is partly filled and has to be thrown away, as ParseMapText does.
class MapParser {
public:
    MapParser(const LineReader& lines, MapFileData& out, string* error)
        : lines_(lines), out_(out), error_(error) {}

    bool Run() {
        // Four header lines and the calendar.
        if (lines_.Count() < 5) return Fail(error_, "the file's header is missing");
        if (!ParseCalendar(lines_.At(4), out_.calendar, error_)) return false;
        // The world among the first ten lines.
        out_.hasWorld = false;
        out_.worldPath = kDefaultWorldPath;
        // Ten lines cover both layouts FormatMapText writes: the tag is at index 5 right after the
        // calendar, or at index 8 when three lines of conditions come between.
        for (size_t i = 0; i < 10 && i < lines_.Count(); ++i) {
            if (lines_.At(i) == "<WORLD>") {
                if (i + 1 >= lines_.Count()) return Fail(error_, "the world line is missing");
                out_.hasWorld = true;
                out_.worldPath = string(lines_.At(i + 1));
                if (HasTagChar(out_.worldPath)) return Fail(error_, "the world line is missing");
                break;
            }
        }
        const size_t floors = lines_.Find(0, "<FLOORS>");
        // Find returns Count() for a missing tag, so this one comparison covers both a missing tag
        // and a tag on the last line.
        if (floors + 1 >= lines_.Count()) return Fail(error_, "the storey count is missing");
        int64_t count = 0;
        if (!ParseInt(lines_.At(floors + 1), 1, kMaxStoreys, count))
            return Fail(error_, "the storey count is outside 1..10");
        // Blocks per storey. ParseMapText has limited both sides to 1..1024, so the product is at
        // most 1,048,576.
        const size_t cells = static_cast<size_t>(out_.gridWidth) * out_.gridDepth;
        size_t cursor = floors + 2;
        // All storeys are created up front and filled in rising order. The cursor moves past each
        // one, so storey 1 is looked for only after the end of storey 0.
        out_.storeys.resize(static_cast<size_t>(count));
        for (int64_t k = 0; k < count; ++k)
            if (!ParseStorey(k, cells, cursor)) return false;
        if (!ParsePeople(cursor)) return false;
        ParseTrailingLines(cursor);
        return true;
    }

private:
    bool ParseStorey(int64_t k, size_t cells, size_t& cursor) {
        size_t at = cursor;
        for (; at < lines_.Count(); ++at) {
            const string_view line = lines_.At(at);
            // "<FLOOR" also begins the storey count's tag, which is therefore excluded by name.
            // Lines that do not match are passed over, so text between two storeys is ignored.
            if (line.find("<FLOOR") != string_view::npos && line != "<FLOORS>" &&
                FirstDigitRun(line) == k)
                break;
        }
        if (at >= lines_.Count())
            return Fail(error_, "storey " + std::to_string(k) + " is missing");
        MapStorey& storey = out_.storeys[static_cast<size_t>(k)];
        size_t i = at + 1;
        const string where = "storey " + std::to_string(k) + ": ";
        if (i >= lines_.Count() || lines_.At(i) != "<UNITS>")
            return Fail(error_, where + "the unit section is missing");
        ++i;
        while (i < lines_.Count() && !HasTagChar(lines_.At(i))) {
            // Units stand on blocks of their own: no more than the blocks.
            if (storey.units.size() >= cells) return Fail(error_, where + "more units than blocks");
            storey.units.emplace_back();
            if (!ParseUnit(i, cells, storey.units.back())) return false;
        }
        if (i >= lines_.Count() || lines_.At(i) != "<OBJECTS>")
            return Fail(error_, where + "the object section is missing");
        ++i;
        while (i < lines_.Count() && !HasTagChar(lines_.At(i))) {
            // A placed object, litter and land, each at most one a block.
            if (storey.objects.size() >= 3 * cells)
                return Fail(error_, where + "more objects than its blocks can hold");
            storey.objects.emplace_back();
            if (!ParseObject(i, cells, storey.objects.back())) return false;
        }
        if (i >= lines_.Count() || lines_.At(i) != "<BLOCKS>")
            return Fail(error_, where + "the block section is missing");
        ++i;
        // Tested once before the resize, so the loop can take its lines without a test of its own.
        // i is at most Count() here, so the subtraction cannot wrap.
        if (lines_.Count() - i < cells) return Fail(error_, where + "the block section is short");
        storey.blocks.resize(cells);
        for (size_t b = 0; b < cells; ++b, ++i)
            if (!ParseBlockLine(lines_.At(i), storey.blocks[b]))
                return Fail(error_, where + "block line " + std::to_string(b) + " is unreadable");
        cursor = i;
        return true;
    }

    // Block index, position and angles (lines 2 to 4 of a placement).
    bool ParsePlacement(size_t& i, size_t cells, int32_t& block, float* position, float* angles) {
        if (lines_.Count() - i < 4) return Fail(error_, "a record is cut short");
        int64_t b = 0;
        // On a 20 by 10 grid 199 passes and 200 fails. Unlike a person, a placement cannot be
        // without a block, so -1 is refused.
        if (!ParseInt(lines_.At(i + 1), 0, static_cast<int64_t>(cells) - 1, b))
            return Fail(error_, "a record's block index is outside the grid");
        if (!ParseFloats3(lines_.At(i + 2), position) || !ParseFloats3(lines_.At(i + 3), angles))
            return Fail(error_, "a record's position or angles are unreadable");
        block = static_cast<int32_t>(b);
        i += 4;
        return true;
    }

    // An empty slot takes one line and a shop two. A unit with three slots, one of them empty,
    // thus takes 4 lines of placement, 1 for the count and 1 + 2 + 2 for the slots, 10 in all.
    bool ParseUnit(size_t& i, size_t cells, MapUnitRecord& unit) {
        unit.model = string(lines_.At(i));
        if (!ParsePlacement(i, cells, unit.block, unit.position, unit.angles)) return false;
        int64_t slots = 0;
        if (i >= lines_.Count() || !ParseInt(lines_.At(i), 0, 255, slots))
            return Fail(error_, "a unit's slot count is unreadable");
        ++i;
        // Each slot takes at least one line.
        if (static_cast<size_t>(slots) > lines_.Count() - i)
            return Fail(error_, "a unit's slot count exceeds the file");
        unit.slots.resize(static_cast<size_t>(slots));
        for (MapSlot& slot : unit.slots) {
            if (i >= lines_.Count()) return Fail(error_, "a unit's slots are cut short");
            if (lines_.At(i) == "EMPTY") {
                slot.empty = true;
                ++i;
                continue;
            }
            // A tag here means the slots ended before the promised count; without the test it
            // would be taken for a model name. The second condition makes sure the value line
            // exists.
            if (HasTagChar(lines_.At(i)) || i + 1 >= lines_.Count())
                return Fail(error_, "a unit's slots are cut short");
            slot.empty = false;
            slot.shop.model = string(lines_.At(i));
            if (!ParseShopValues(lines_.At(i + 1), slot.shop, error_)) return false;
            i += 2;
        }
        return true;
    }

    // The kind is not stored in the text but worked out from the record's shape: without a fifth
    // line it is debris, with one it is placed or land.
    bool ParseObject(size_t& i, size_t cells, MapObjectRecord& object) {
        object.model = string(lines_.At(i));
        if (!ParsePlacement(i, cells, object.block, object.position, object.angles)) return false;
        int64_t v[3];
        // Debris has no line 5: the next line is a model name or a tag.
        if (i >= lines_.Count() || !ParseInts3(lines_.At(i), kI16Min, kI16Max, v)) {
            object.kind = MapObjectKind::kDebris;
            return true;
        }
        ++i;
        object.creationMonth = static_cast<int16_t>(v[0]);
        object.creationYear = static_cast<int16_t>(v[1]);
        object.damage = static_cast<int16_t>(v[2]);
        // FormatMapText writes land with every number after the block index zero, so that pattern,
        // together with "land" in the model name, identifies it. One non-zero number makes the
        // object kPlaced.
        const bool zeros = v[0] == 0 && v[1] == 0 && v[2] == 0;
        const bool zeroPlacement = object.position[0] == 0 && object.position[1] == 0 &&
                                   object.position[2] == 0 && object.angles[0] == 0 &&
                                   object.angles[1] == 0 && object.angles[2] == 0;
        // "spec" in the model name keeps an object from being land and allows a further line of
        // visit counts. FormatMapText applies the same test.
        const bool special = object.model.find("spec") != string::npos;
        object.kind =
            zeros && zeroPlacement && !special && object.model.find("land") != string::npos
                ? MapObjectKind::kLand
                : MapObjectKind::kPlaced;
        // The visit line is optional. A next line without a comma is taken as the next model name
        // and one with a '<' is left to the section loop; i does not move in either case.
        if (!special || i >= lines_.Count()) return true;
        const string_view line = lines_.At(i);
        if (line.find(',') == string_view::npos) return true; // the next record
        if (HasTagChar(line)) return true;
        ++i;
        // The line has been consumed by now. If it is not three numbers of 0 to 65535, the object
        // is kept without its counts and reading goes on.
        if (!ParseInts3(line, 0, 65535, v)) return true; // dropped
        object.hasVisits = true;
        object.visitsTotal = static_cast<uint16_t>(v[0]);
        object.visitsMonth = static_cast<uint16_t>(v[1]);
        object.visitsYear = static_cast<uint16_t>(v[2]);
        return true;
    }

    // Each section is searched from where the last one found ended, so only the order of the table
    // is accepted, though a section may be absent. An absent one leaves the cursor alone, and the
    // next search starts from the same place.
    bool ParsePeople(size_t& cursor) {
        MapPeople& people = out_.people;
        struct Section {
            const char* tag;
            int kind; // 0 shopper, 1-3 staff, 4 criminal, 5 celebrity
        };
        // Kinds 1 to 3 become a StaffKind by subtracting 1, so these numbers, the enum's order and
        // the cases in BlockFits must change together.
        static constexpr Section kSections[] = {{"<SHOPPERS>", 0}, {"<MAINT>", 1},
                                                {"<SECURITY>", 2}, {"<PERSONEL>", 3},
                                                {"<CRIMINAL>", 4}, {"<CELEBRITY>", 5}};
        for (const Section& section : kSections) {
            const size_t tag = lines_.Find(cursor, section.tag);
            if (tag >= lines_.Count()) {
                // The search ends at the end of the file: a section before
                // its place is passed over, and the player told.
                if (lines_.Find(0, section.tag) < lines_.Count())
                    out_.leftOut.push_back(std::string("the ") + section.tag +
                                           " section, out of its place");
                continue;
            }
            size_t i = tag + 1;
            while (i < lines_.Count() && !HasTagChar(lines_.At(i))) {
                const string line(lines_.At(i));
                bool ok = true;
                if (section.kind == 0 || section.kind == 5) {
                    ShopperRecord record;
                    ok = ParseShopperRecord(line, record, error_);
                    (section.kind == 0 ? people.shoppers : people.celebrities).push_back(record);
                    ++i;
                } else if (section.kind == 4) {
                    CriminalRecord record;
                    ok = ParseCriminalRecord(line, record, error_);
                    people.criminals.push_back(record);
                    ++i;
                } else {
                    const StaffKind kind = static_cast<StaffKind>(section.kind - 1);
                    // A staff record takes two lines, itself and its trailer, hence the look ahead
                    // here and the step of two below.
                    if (i + 1 >= lines_.Count())
                        return Fail(error_, "a staff record has no trailer line");
                    StaffRecord record;
                    ok = ParseStaffRecord(kind, line, string(lines_.At(i + 1)), record, error_);
                    (kind == StaffKind::kMaintenance ? people.maintenance
                     : kind == StaffKind::kSecurity  ? people.security
                                                     : people.personnel)
                        .push_back(record);
                    i += 2;
                }
                if (!ok) return false;
                // BlockFits looks at the last record of the list, so it must run after the
                // push_back.
                if (!BlockFits(people, section.kind))
                    return Fail(error_, "a person's block index is outside the grid");
                if (people.shoppers.size() + people.celebrities.size() > kMaxVisitorsInFile)
                    return Fail(error_, "more than " + std::to_string(kMaxVisitorsInFile) +
                                            " shoppers and celebrities");
                if (people.criminals.size() > kMaxCriminalsInFile)
                    return Fail(error_,
                                "more than " + std::to_string(kMaxCriminalsInFile) + " criminals");
            }
            cursor = i;
        }
        return true;
    }

    // The last record read of a section stands on the grid or on no block.
    bool BlockFits(const MapPeople& people, int kind) const {
        const int64_t cells = static_cast<int64_t>(out_.gridWidth) * out_.gridDepth;
        int32_t block = -1;
        switch (kind) {
        case 0:
            block = people.shoppers.back().block;
            break;
        case 1:
            block = people.maintenance.back().block;
            break;
        case 2:
            block = people.security.back().block;
            break;
        case 3:
            block = people.personnel.back().block;
            break;
        case 4:
            block = people.criminals.back().block;
            break;
        default:
            block = people.celebrities.back().block;
            break;
        }
        return block >= -1 && block < cells;
    }

    // Collects the lines of three optional sections without interpreting them, and cannot fail.
    // For an absent tag Find gives Count(), the index after it lies past the end, and the loops do
    // not run.
    void ParseTrailingLines(size_t cursor) {
        const size_t tech = lines_.Find(cursor, "<TECHTREE>");
        size_t i = tech + 1;
        for (; i < lines_.Count() && !HasTagChar(lines_.At(i)); ++i)
            out_.researchLines.emplace_back(lines_.At(i));
        // Promotions are searched from just after the research tag if there was one, else from the
        // old cursor, so a missing research section does not hide them.
        if (tech < lines_.Count()) cursor = tech + 1;
        const size_t promo = lines_.Find(cursor, "<PROMOTIONS>");
        // Unlike the research lines, the promotions also end at an empty line.
        for (i = promo + 1;
             i < lines_.Count() && !HasTagChar(lines_.At(i)) && !lines_.At(i).empty(); ++i)
            out_.promotionLines.emplace_back(lines_.At(i));
        // The conditions after the promotions, else the early copy.
        size_t cond = lines_.Find(promo < lines_.Count() ? promo : cursor, "<CONDITIONS>");
        if (cond >= lines_.Count()) cond = lines_.Find(0, "<CONDITIONS>");
        // The section is read by key: "1=" and "2=" lines without tags.
        if (cond + 1 < lines_.Count() && lines_.At(cond + 1).substr(0, 2) == "1=" &&
            !HasTagChar(lines_.At(cond + 1))) {
            // The "1=" line alone is enough for the conditions to count as present. A missing or
            // different second line is replaced by a bare "2=", so that both lines exist when the
            // map is written again.
            out_.hasConditions = true;
            out_.conditions1 = string(lines_.At(cond + 1));
            if (cond + 2 < lines_.Count() && lines_.At(cond + 2).substr(0, 2) == "2=" &&
                !HasTagChar(lines_.At(cond + 2)))
                out_.conditions2 = string(lines_.At(cond + 2));
            else out_.conditions2 = "2=";
        }
    }

    const LineReader& lines_;
    MapFileData& out_;
    string* error_;
};

// Comma fields of a person line; the last of `named` lines keeps its commas.
std::vector<string_view> PersonFields(string_view line, size_t maxFields) {
    // With maxFields 3, "a,b,c,d" gives "a", "b" and "c,d". Even an empty line gives one field, so
    // callers may use f[0] without a test.
    std::vector<string_view> fields;
    size_t start = 0;
    while (fields.size() + 1 < maxFields) {
        const size_t at = line.find(',', start);
        if (at == string_view::npos) break;
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Field n (0-based) by the decimal rule; missing fields read as 0.
bool PersonInt(const std::vector<string_view>& fields, size_t n, int64_t low, int64_t high,
               int64_t& value, string* error) {
    // A short line is accepted, and the values it lacks become 0 without a range test. This is how
    // a shopper line that ends after the storey reads as exactNeeds false.
    if (n >= fields.size()) {
        value = 0;
        return true;
    }
    if (!ParseTableInt(fields[n], low, high, value))
        return Fail(error, "a person value does not fit its field");
    return true;
}

} // namespace

// Covers what the text record holds; x, z and state are not written there, so two records that
// differ only in those are equal. The values are 16-bit integers without padding, so comparing
// bytes compares the elements.
bool ShopperRecord::operator==(const ShopperRecord& o) const {
    return model == o.model && variants == o.variants && type == o.type &&
           std::memcmp(values, o.values, sizeof values) == 0 && wealth == o.wealth &&
           transport == o.transport && value4 == o.value4 && purchases == o.purchases &&
           value5 == o.value5 && block == o.block && storey == o.storey &&
           exactNeeds == o.exactNeeds;
}

// Sections must come out in the order MapParser searches them, since storeys and people are looked
// for forwards only. The grid and block sizes in the header are not read back: ParseMapText takes
// them from its caller.
std::string FormatMapText(const MapFileData& data) {
    string out;
    out += "Map file for Plazmor II\n";
    out += ".exe Build " + data.buildStamp + "\n";
    Append(out, "Map dimensions - w * d :  %d by %d\n", data.gridWidth, data.gridDepth);
    Append(out, "Block size : %g m\n", static_cast<double>(data.blockSize));
    const MapCalendar& c = data.calendar;
    Append(out, "%d,%d,%d,%d,%d,%d,%d,%d\n", c.startMonth, c.startYear, c.month, c.year, c.baseYear,
           c.criminalsCaught, c.crimesCommitted, c.crimeLevel);
    // The conditions are written twice, here and at the end. The reader prefers the late copy and
    // falls back to this one.
    if (data.hasConditions) {
        out += "<CONDITIONS>\n" + data.conditions1 + "\n" + data.conditions2 + "\n";
    }
    out += "<WORLD>\n" + data.worldPath + "\n";
    Append(out, "<FLOORS>\n%d\n", static_cast<int>(data.storeys.size()));
    for (size_t k = 0; k < data.storeys.size(); ++k) {
        const MapStorey& storey = data.storeys[k];
        Append(out, "<FLOOR %d>\n<UNITS>\n", static_cast<int>(k));
        for (const MapUnitRecord& unit : storey.units) {
            AppendPlacement(out, unit.model, unit.block, unit.position, unit.angles);
            Append(out, "%d\n", static_cast<int>(unit.slots.size()));
            for (const MapSlot& slot : unit.slots) {
                if (slot.empty) out += "EMPTY\n";
                else AppendShop(out, slot.shop);
            }
        }
        out += "<OBJECTS>\n";
        for (const MapObjectRecord& o : storey.objects) {
            switch (o.kind) {
            case MapObjectKind::kDebris:
                // No fifth line follows; its absence is what makes ParseObject read the object as
                // debris again.
                AppendPlacement(out, o.model, o.block, o.position, o.angles);
                break;
            case MapObjectKind::kLand:
                out += o.model;
                // Only the model and block come from the record. The zeros are the pattern by
                // which the reader recognises land.
                Append(out, "\n%d\n0, 0, 0\n0, 0, 0\n0, 0, 0\n", o.block);
                break;
            case MapObjectKind::kPlaced:
                AppendPlacement(out, o.model, o.block, o.position, o.angles);
                Append(out, "%d, %d, %d\n", o.creationMonth, o.creationYear, o.damage);
                // Decided by the model name and not by hasVisits, so a special object read without
                // its counts gains the line when it is written.
                if (o.model.find("spec") != string::npos)
                    Append(out, "%d, %d, %d\n", o.visitsTotal, o.visitsMonth, o.visitsYear);
                break;
            }
        }
        out += "<BLOCKS>\n";
        for (const MapBlockLine& line : storey.blocks) AppendBlockLine(out, line);
    }
    out += "<SHOPPERS>\n";
    for (const ShopperRecord& r : data.people.shoppers) out += FormatShopperRecord(r);
    out += "<MAINT>\n";
    for (const StaffRecord& r : data.people.maintenance) out += FormatStaffRecord(r);
    out += "<SECURITY>\n";
    for (const StaffRecord& r : data.people.security) out += FormatStaffRecord(r);
    out += "<PERSONEL>\n";
    for (const StaffRecord& r : data.people.personnel) out += FormatStaffRecord(r);
    out += "<CRIMINAL>\n";
    for (const CriminalRecord& r : data.people.criminals) out += FormatCriminalRecord(r);
    out += "<CELEBRITY>\n";
    for (const ShopperRecord& r : data.people.celebrities) out += FormatShopperRecord(r);
    out += "<TECHTREE>\n";
    for (const string& line : data.researchLines) out += line + "\n";
    out += "<PROMOTIONS>\n";
    for (const string& line : data.promotionLines) out += line + "\n";
    if (data.hasConditions) {
        out += "<CONDITIONS>\n" + data.conditions1 + "\n" + data.conditions2 + "\n";
    }
    return out;
}

// out is input as well as output: the caller sets its grid width, grid depth and block size, and
// the rest is replaced by what was read.
bool ParseMapText(const char* text, size_t size, MapFileData& out, std::string* error) {
    LineReader lines(text, size);
    if (!lines.Split(error)) return false;
    // The grid is the level's, given by the caller.
    MapFileData data;
    data.gridWidth = out.gridWidth;
    data.gridDepth = out.gridDepth;
    data.blockSize = out.blockSize;
    // Tested before the parser runs, because it sizes each storey's block list by the product of
    // the two sides and accepts block indices below it.
    if (data.gridWidth <= 0 || data.gridDepth <= 0 || data.gridWidth > 1024 ||
        data.gridDepth > 1024)
        return Fail(error, "the grid is not a map grid");
    MapParser parser(lines, data, error);
    if (!parser.Run()) return false;
    if (!CheckCalendar(data.calendar, error)) return false;
    if (!CheckStaffCounts(data.people, error)) return false;
    if (lines.Count() > 0) data.buildStamp = "";
    // The prefix has 11 characters, so ".exe Build 42" leaves "42". A second line of another shape
    // is not an error.
    if (lines.Count() > 1 && lines.At(1).substr(0, 11) == ".exe Build ")
        data.buildStamp = string(lines.At(1).substr(11));
    out = std::move(data);
    return true;
}

// The state blocks come first, then one statistics block per storey, in storey order. No storey
// count is added here; ParseCompanion gets it as a parameter.
std::vector<uint8_t> FormatCompanion(const MapCompanion& companion) {
    std::vector<uint8_t> out;
    WriteStateBlocks(out, companion.blocks);
    for (const MallStats& stats : companion.storeyStats) WriteMallStats(out, stats);
    return out;
}

bool ParseCompanion(const uint8_t* data, size_t size, size_t storeys, MapCompanion& out,
                    std::string* error, int32_t cellsPerStorey) {
    // The size must match exactly, so data for another number of storeys is refused before any of
    // it is read, and the offsets computed below stay inside the data.
    const size_t expected = block_size::kAll + block_size::kMallStats * storeys;
    if (size != expected)
        return Fail(error, "the companion file has " + std::to_string(size) + " bytes, not " +
                               std::to_string(expected));
    MapCompanion read;
    if (!ReadStateBlocks(data, size, read.blocks, error)) return false;
    read.storeyStats.resize(storeys);
    for (size_t k = 0; k < storeys; ++k) {
        const size_t at = block_size::kAll + block_size::kMallStats * k;
        if (!ReadMallStats(data + at, size - at, read.storeyStats[k], error)) return false;
    }
    // Each field as the game could have written it.
    std::string why;
    // Reading the bytes does not judge the values; these checks do. The loop stops at the first
    // failure, so that why keeps its message.
    bool ok = CheckStateBlocks(read.blocks, static_cast<int32_t>(storeys), cellsPerStorey, &why);
    for (size_t k = 0; k < storeys && ok; ++k)
        ok = CheckMallStats(read.storeyStats[k], cellsPerStorey,
                            "storey " + std::to_string(k) + "'s", &why);
    if (!ok) return Fail(error, "in the companion file, " + why);
    out = std::move(read);
    return true;
}

// Position by position: 0 model, 1 variants, 2 type, 3 to 11 the nine values, 12 to 18 the rest up
// to the storey. Field 19 is written only when exactNeeds is set.
std::string FormatShopperRecord(const ShopperRecord& r) {
    string out = r.model;
    Append(out, ", %d, %d", r.variants, r.type);
    for (int16_t v : r.values) Append(out, ", %d", v);
    Append(out, ", %d, %d, %d, %d, %d, %d, %d", r.wealth, r.transport, r.value4, r.purchases,
           r.value5, r.block, r.storey);
    out += r.exactNeeds ? ", 1\n" : "\n";
    return out;
}

// The number of values between type and block that depend on the kind. Writer and reader both use
// it, so changing a count moves the later fields in both, and lines written before would be read
// shifted.
int32_t StaffMiddleCount(StaffKind kind) {
    switch (kind) {
    case StaffKind::kMaintenance:
        return 8;
    case StaffKind::kSecurity:
        return 6;
    case StaffKind::kPersonnel:
        return 5;
    }
    return 0;
}

std::string FormatStaffRecord(const StaffRecord& r) {
    string out = r.model;
    Append(out, ", %d, %d", r.lead, r.type);
    // Writes exactly the count the kind needs: missing entries become 0 and surplus ones are
    // dropped, so that block, storey, tail and name keep their positions.
    for (int32_t i = 0; i < StaffMiddleCount(r.kind); ++i)
        Append(out, ", %d", i < static_cast<int32_t>(r.middle.size()) ? r.middle[i] : 0);
    Append(out, ", %d, %d, %d, ", r.block, r.storey, r.tail);
    out += r.name;
    Append(out, "\n%d, %d, %u\n", r.hireMonth, r.hireYear, r.workCounter);
    return out;
}

// The comma between value2 and value3 has no blank after it. ParseTableInt skips blanks if there
// are some, so both spacings read the same.
std::string FormatCriminalRecord(const CriminalRecord& r) {
    string out = r.model;
    Append(out, ", %d, %d, %d,%d, %d, %d, %d\n", r.value1, r.type, r.value2, r.value3, r.value4,
           r.block, r.storey);
    return out;
}

bool ParseShopperRecord(const std::string& line, ShopperRecord& out, std::string* error) {
    const auto f = PersonFields(line, 20);
    ShopperRecord r;
    r.model = string(f[0]);
    int64_t v = 0;
    if (!PersonInt(f, 1, 0, 255, v, error)) return false;
    r.variants = static_cast<uint8_t>(v);
    if (!PersonInt(f, 2, kI32Min, kI32Max, v, error)) return false;
    r.type = static_cast<int32_t>(v);
    for (int i = 0; i < 9; ++i) {
        if (!PersonInt(f, 3 + i, kI16Min, kI16Max, v, error)) return false;
        r.values[i] = static_cast<int16_t>(v);
    }
    if (!PersonInt(f, 12, kI32Min, kI32Max, v, error)) return false;
    r.wealth = static_cast<int32_t>(v);
    if (!PersonInt(f, 13, kI32Min, kI32Max, v, error)) return false;
    r.transport = static_cast<int32_t>(v);
    if (!PersonInt(f, 14, kI16Min, kI16Max, v, error)) return false;
    r.value4 = static_cast<int16_t>(v);
    // The limits are uneven: from the 16-bit minimum up to 255. A negative count passes here and
    // is raised to 0 by ApplyShopperReadRules.
    if (!PersonInt(f, 15, kI16Min, 255, v, error)) return false;
    r.purchases = static_cast<int32_t>(v);
    if (!PersonInt(f, 16, kI16Min, kI16Max, v, error)) return false;
    r.value5 = static_cast<int16_t>(v);
    if (!PersonInt(f, 17, kI32Min, kI32Max, v, error)) return false;
    r.block = static_cast<int32_t>(v);
    if (!PersonInt(f, 18, kI32Min, kI32Max, v, error)) return false;
    r.storey = static_cast<int32_t>(v);
    if (!PersonInt(f, 19, 0, 1, v, error)) return false;
    r.exactNeeds = v == 1;
    out = std::move(r);
    return true;
}

bool ParseStaffRecord(StaffKind kind, const std::string& line, const std::string& trailer,
                      StaffRecord& out, std::string* error) {
    const size_t middle = static_cast<size_t>(StaffMiddleCount(kind));
    // This makes 15 fields for maintenance, 13 for security and 12 for personnel. The name is the
    // last of them, so PersonFields leaves its commas alone.
    const size_t fieldCount = middle + 7; // model, lead, type, middle, block, storey, tail, name
    const auto f = PersonFields(line, fieldCount);
    StaffRecord r;
    r.kind = kind;
    r.model = string(f[0]);
    int64_t v = 0;
    const int64_t leadLow = kind == StaffKind::kSecurity ? kI16Min : 0;
    const int64_t leadHigh = kind == StaffKind::kSecurity ? kI16Max : 255;
    if (!PersonInt(f, 1, leadLow, leadHigh, v, error)) return false;
    r.lead = static_cast<int32_t>(v);
    if (!PersonInt(f, 2, kI32Min, kI32Max, v, error)) return false;
    r.type = static_cast<int32_t>(v);
    r.middle.resize(middle);
    for (size_t i = 0; i < middle; ++i) {
        // Maintenance values 3 to 5 are bytes; the rest 16-bit.
        const bool byte = kind == StaffKind::kMaintenance && i >= 1 && i <= 3;
        if (!PersonInt(f, 3 + i, 0, byte ? 255 : 65535, v, error)) return false;
        r.middle[i] = static_cast<int32_t>(v);
    }
    if (!PersonInt(f, 3 + middle, kI32Min, kI32Max, v, error)) return false;
    r.block = static_cast<int32_t>(v);
    if (!PersonInt(f, 4 + middle, kI32Min, kI32Max, v, error)) return false;
    r.storey = static_cast<int32_t>(v);
    if (!PersonInt(f, 5 + middle, 0, 65535, v, error)) return false;
    r.tail = static_cast<int32_t>(v);
    // The name may be absent. Only the one blank FormatStaffRecord puts after the comma is
    // removed, so a name that itself begins with a blank keeps it.
    if (f.size() > 6 + middle) {
        string_view name = f[6 + middle];
        if (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        r.name = string(name);
    }
    const auto t = PersonFields(trailer, 3);
    // PersonInt would accept missing fields, but a short trailer means the two-line step no longer
    // fits the records, as when the line is already the next section's tag.
    if (t.size() != 3 || HasTagChar(trailer))
        return Fail(error, "a staff trailer line is unreadable");
    if (!PersonInt(t, 0, kI16Min, kI16Max, v, error)) return false;
    r.hireMonth = static_cast<int16_t>(v);
    if (!PersonInt(t, 1, kI16Min, kI16Max, v, error)) return false;
    r.hireYear = static_cast<int16_t>(v);
    if (!PersonInt(t, 2, 0, std::numeric_limits<uint32_t>::max(), v, error)) return false;
    r.workCounter = static_cast<uint32_t>(v);
    out = std::move(r);
    return true;
}

// Fields follow FormatCriminalRecord, with type between value1 and value2. The storey comes last
// and takes the rest of the line, of which only the leading number counts.
bool ParseCriminalRecord(const std::string& line, CriminalRecord& out, std::string* error) {
    const auto f = PersonFields(line, 8);
    CriminalRecord r;
    r.model = string(f[0]);
    int64_t v = 0;
    if (!PersonInt(f, 1, 0, 255, v, error)) return false;
    r.value1 = static_cast<int32_t>(v);
    if (!PersonInt(f, 2, kI32Min, kI32Max, v, error)) return false;
    r.type = static_cast<int32_t>(v);
    if (!PersonInt(f, 3, kI16Min, kI16Max, v, error)) return false;
    r.value2 = static_cast<int16_t>(v);
    if (!PersonInt(f, 4, 0, 255, v, error)) return false;
    r.value3 = static_cast<int32_t>(v);
    if (!PersonInt(f, 5, 0, 255, v, error)) return false;
    r.value4 = static_cast<int32_t>(v);
    if (!PersonInt(f, 6, kI32Min, kI32Max, v, error)) return false;
    r.block = static_cast<int32_t>(v);
    if (!PersonInt(f, 7, kI32Min, kI32Max, v, error)) return false;
    r.storey = static_cast<int32_t>(v);
    out = std::move(r);
    return true;
}

// Fills in and corrects a shopper after reading. Random numbers come from the caller, one for each
// value filled and in index order, so changing that order changes the outcome for a given
// sequence.
void ApplyShopperReadRules(ShopperRecord& r, int32_t mallRating, int (*rand)(void* context),
                           void* context) {
    // Order of the fields: hunger scale, boredom scale, value 1, happiness
    // scale, hunger, boredom, value 2, happiness, value 3.
    static constexpr int kRange[9] = {100, 100, 100, 100, 50, 50, 100, 0, 100};
    for (int i = 0; i < 9; ++i) {
        // With exactNeeds the stored values stand, zeros included, and only negatives are raised
        // to 0. Without it, a value below 1 is replaced by a random one.
        if (r.exactNeeds && r.values[i] < 0) r.values[i] = 0;
        if (r.values[i] >= 1 || r.exactNeeds) continue;
        if (i == 7) {
            // Happiness builds on its scale in values[3], which the loop has already passed. With
            // rating 50, a draw of 123 and a scale of 40 it is 23 + 40 + 10 = 73. The range of 10
            // for a rating below 1 avoids a modulus of zero.
            const int range = mallRating >= 1 ? mallRating : 10;
            const int happiness = rand(context) % range + r.values[3] + 10;
            r.values[7] = static_cast<int16_t>(std::min(happiness, 1000));
        } else {
            // Index 7 must not get here: its entry in kRange is 0, and a modulus of 0 is
            // undefined.
            r.values[i] = static_cast<int16_t>(rand(context) % kRange[i]);
        }
    }
    // An outlying value goes to a default, not to the nearest limit: a wealth of 9 becomes 1 and a
    // transport of 5 becomes 0.
    if (r.wealth < 1 || r.wealth > 4) r.wealth = 1;
    if (r.transport < 0 || r.transport > 3) r.transport = 0;
    if (r.value4 < 0) r.value4 = 0;
    if (r.purchases < 0) r.purchases = 0;
    if (r.value5 < 0) r.value5 = 0;
}

// Cuts the lists down in place and keeps their order. Shoppers and celebrities are judged by
// position, criminals by block index, so a criminal on no block is dropped.
void SelectWrittenPeople(MapPeople& people, float offsetX, float offsetZ, float blockSize,
                         int32_t width, int32_t depth) {
    auto inside = [&](const ShopperRecord& r) {
        if (blockSize <= 0.0f) return false;
        // Column and row stay fractions, so -0.2 is outside, where a cast to int would make it 0.
        // With a block size of 4 and offsets of 8, x = 10 gives column 4.5 and z = -20 gives row
        // 3; the sign is turned because rows grow towards smaller z.
        const float column = (r.x + offsetX) / blockSize;
        const float row = -(r.z + offsetZ) / blockSize;
        return column >= 0.0f && row >= 0.0f && column < static_cast<float>(width) &&
               row < static_cast<float>(depth);
    };
    std::vector<ShopperRecord> shoppers;
    for (ShopperRecord& r : people.shoppers)
        if (inside(r) && r.state != 0 && r.state != 7 && r.state != 8)
            shoppers.push_back(std::move(r));
    people.shoppers = std::move(shoppers);
    std::vector<CriminalRecord> criminals;
    for (CriminalRecord& r : people.criminals)
        if (r.block >= 0 && r.block < width * depth) criminals.push_back(std::move(r));
    people.criminals = std::move(criminals);
    // Only the first celebrity can stay. If that one is outside, the list ends up empty, whatever
    // the others' positions.
    if (!people.celebrities.empty()) {
        const bool keep = inside(people.celebrities.front());
        people.celebrities.resize(keep ? 1 : 0);
    }
}

// The order of the tests matters: a land floor is settled first, whatever the walls, model or
// floor bit say, and after it the floor bit splits the remaining cases.
BlockLineChoice ChooseBlockLine(const BlockLineFacts& f) {
    if (f.landFloor) return f.occupied ? BlockLineChoice::kLand : BlockLineChoice::kNothing;
    const bool walled = f.walls && f.cellKind == 0;
    if (f.floorBit) {
        // Between walls, occupied is not consulted: a model gives a record, and without one the
        // path texture decides between nothing and plain floor.
        if (walled) {
            if (f.hasModel) return BlockLineChoice::kRecord;
            return f.pathTexture ? BlockLineChoice::kNothing : BlockLineChoice::kPlainFloor;
        }
        if (!f.occupied) return BlockLineChoice::kNothing;
        return f.hasModel ? BlockLineChoice::kRecord : BlockLineChoice::kPlainFloor;
    }
    // Without the floor bit, walls give a record even when there is no model. An occupied block
    // without walls gives kUpperCovered on storey 2 but kNothing on storey 0.
    if (walled) return BlockLineChoice::kRecord;
    if (f.storey != 0 && f.occupied) return BlockLineChoice::kUpperCovered;
    return BlockLineChoice::kNothing;
}

// Gives the block three steps from b in a direction set by the angle, or -1 when there is none.
// With b = 500, w = 20 and digits 2, angles of 0, 90, 180 and 270 give 560, 503, 440 and 497.
int32_t SecondPaintBlock(int32_t digits, float angle, int32_t b, int32_t w) {
    if (digits != 2 && digits != 3) return -1;
    const long turns = std::lround(angle / 90.0f);
    // The angle may be up to one degree off a quarter turn: 90.6 counts as 90, while 45 gives -1.
    if (std::fabs(angle - 90.0f * static_cast<float>(turns)) > 1.0f) return -1;
    // In C++ the remainder keeps the sign, so -90 degrees gives -1; adding 4 makes it 3, the same
    // as 270 degrees.
    const int quarter = static_cast<int>(((turns % 4) + 4) % 4);
    const int32_t two[4] = {3 * w, 3, -3 * w, -3};
    // The same four steps begun one quarter later: digits 3 at 0 degrees equals digits 2 at 90.
    const int32_t three[4] = {3, -3 * w, -3, 3 * w};
    return b + (digits == 2 ? two[quarter] : three[quarter]);
}

// The name must be a single path component, and it is judged in full before out is touched. The
// ".." test looks at the bare text, so "a..b" is refused too.
bool SavePathFor(const std::u16string& folder, const std::u16string& name, std::u16string& out,
                 std::string* error) {
    if (name.empty()) return Fail(error, "the save name is empty");
    if (name.find(u"..") != std::u16string::npos) return Fail(error, "the save name holds \"..\"");
    for (char16_t c : name) {
        if (c == u'/' || c == u'\\') return Fail(error, "the save name holds a folder separator");
        if (c < 0x20 || c == 0x7F) return Fail(error, "the save name holds a control character");
    }
    out = folder;
    // A separator is added only when the folder lacks one, and an empty folder gives a bare file
    // name. "saves" and "mall1" give "saves/mall1.kxs".
    if (!out.empty() && out.back() != u'/' && out.back() != u'\\') out += u'/';
    out += name;
    out += u".kxs";
    return true;
}

// Swaps the last four characters without looking at them, so a path of that length or more must
// end in a dot and three characters, as SavePathFor's do: "mall1.kxs" gives "mall1.dat".
std::string CompanionPath(const std::string& textPath) {
    if (textPath.size() < 4) return textPath + ".dat";
    return textPath.substr(0, textPath.size() - 4) + ".dat";
}

// The extension goes only if the last dot follows the last separator, so "my.dir/mall" gives
// "my.dir/mall grab.bmp" and keeps its folder whole.
std::string ThumbnailPath(const std::string& textPath) {
    const size_t dot = textPath.rfind('.');
    const size_t slash = textPath.find_last_of("/\\");
    const bool hasDot = dot != string::npos && (slash == string::npos || dot > slash);
    return (hasDot ? textPath.substr(0, dot) : textPath) + " grab.bmp";
}

// Makes a name fit for the shop's value line, where a line break would split the record and '<' is
// the mark of a tag.
std::string CleanShopName(const std::string& name, const std::string& fallback) {
    string out = name;
    for (char& c : out)
        if (c == '<' || c == '\r' || c == '\n') c = ' ';
    // A leading blank may come from the replacement above, as with "<b>", and also brings in the
    // fallback. The fallback has not been cleaned yet, hence the second loop, and may be empty
    // itself, hence "Shop".
    if (out.empty() || out.front() == ' ' || out.front() == '\t') out = fallback;
    for (char& c : out)
        if (c == '<' || c == '\r' || c == '\n') c = ' ';
    if (out.empty()) out = "Shop";
    if (out.size() > 200) {
        // The limit is in bytes. If a two-byte UTF-8 character fills bytes 199 and 200, out[200]
        // is a continuation byte, cut drops to 199 and the whole character goes.
        size_t cut = 200;
        // Back off continuation bytes so a character is not split.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out;
}

// Reads until nothing more comes instead of asking for the size first, so the limit applies to the
// bytes delivered. Exactly maxBytes is accepted and one more fails; an empty file succeeds, and a
// failure leaves out as it was.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    string data;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        if (n == 0) break;
        if (data.size() + n > maxBytes) {
            ok = false;
            break;
        }
        data.append(buffer, n);
    }
    // fread returns 0 both at the end and on an error. ferror tells them apart and must be asked
    // before the file is closed.
    if (std::ferror(file)) ok = false;
    std::fclose(file);
    if (ok) out = std::move(data);
    return ok;
}
