/*
 * Copies, joins, rewrites, formats and converts text. Narrow members live in engine memory and
 * wide ones in malloc memory, so each kind needs its own free function. Assigning does not release
 * the old value, while appending does. Functions that take outSize count the terminator in it,
 * whereas the max of ReadBoundedLine leaves it out.
 */
#include "app/framework/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/src/plcore/memory.h"

namespace {

char* NewOwned(size_t length) { return static_cast<char*>(EngineMalloc(length + 1)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

void FreeOwnedString(char** member) {
    if (member && *member) {
        EngineFree(*member);
        *member = nullptr;
    }
}

void AssignOwnedString(char** member, const char* text, int length) {
    if (!member || !text) return;
    // strnlen stops at an earlier terminator, so a length beyond the end of the text is allowed.
    size_t n = length > 0 ? strnlen(text, static_cast<size_t>(length)) : std::strlen(text);
    char* copy = NewOwned(n);
    if (!copy) return;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    *member = copy;
}

void AppendOwnedString(char** member, const char* text, char mode) {
    if (!member) return;
    const char* old = *member ? *member : "";
    size_t keep = std::strlen(old);
    if (mode != '\0') {
        // The found character is cut off too, so text must bring its own: "maps/a.bsp" with mode
        // '.' and ".txd" keeps 6 characters and gives "maps/a.txd".
        if (const char* at = std::strrchr(old, mode)) keep = static_cast<size_t>(at - old);
    }
    if (!text) text = "";
    size_t add = std::strlen(text);
    char* joined = NewOwned(keep + add);
    if (!joined) return;
    std::memcpy(joined, old, keep);
    std::memcpy(joined + keep, text, add);
    joined[keep + add] = '\0';
    // Freed only after both parts are copied, because old points into this string. When the
    // allocation fails the member keeps its old value.
    FreeOwnedString(member);
    *member = joined;
}

// For "ab12c34" the first loop stops at "12c34" and the run counts 2, so out gets "12"; later runs
// are ignored.
void ExtractDigitRun(char** out, const char* text) {
    if (!out) return;
    if (!text) text = "";
    while (*text && !IsDigit(*text)) ++text;
    int run = 0;
    while (IsDigit(text[run])) ++run;
    if (run == 0) {
        AssignOwnedString(out, "");
    } else {
        AssignOwnedString(out, text, run);
    }
}

// A run is replaced as a whole, leading zeros included: "lv01_2" with 7 becomes "lv7_7".
void ReplaceDigitRuns(char* out, size_t outSize, const char* text, signed char number) {
    if (!out || outSize == 0) return;
    // The longest value, "-128", takes five bytes with its terminator.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
    size_t digitsLength = std::strlen(digits);
    size_t n = 0;
    auto put = [&](const char* s, size_t length) {
        // n never passes outSize - 1, so the subtraction cannot wrap; once the buffer is full,
        // room is 0 and further pieces add nothing.
        size_t room = outSize - 1 - n;
        if (length > room) length = room;
        std::memcpy(out + n, s, length);
        n += length;
    };
    for (const char* p = text ? text : ""; *p;) {
        if (IsDigit(*p)) {
            put(digits, digitsLength);
            while (IsDigit(*p)) ++p;
        } else {
            put(p++, 1);
        }
    }
    out[n] = '\0';
}

size_t WideLength(const char16_t* text) {
    size_t n = 0;
    if (text) {
        while (text[n]) ++n;
    }
    return n;
}

char16_t* WideDuplicate(const char16_t* text) {
    if (!text) return nullptr;
    size_t n = WideLength(text);
    auto* copy = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    if (copy) std::memcpy(copy, text, (n + 1) * sizeof(char16_t));
    return copy;
}

void FreeWideString(char16_t** member) {
    if (member && *member) {
        std::free(*member);
        *member = nullptr;
    }
}

void DuplicateWideString(char16_t** member, const char16_t* text) {
    if (!member || !text) return;
    if (char16_t* copy = WideDuplicate(text)) *member = copy;
}

size_t WideCopy(char16_t* out, size_t outSize, const char16_t* text) {
    if (!out || outSize == 0) return 0;
    size_t n = 0;
    if (text) {
        while (text[n] && n + 1 < outSize) {
            out[n] = text[n];
            ++n;
        }
    }
    out[n] = u'\0';
    return n;
}

int FormatWideNumber(char16_t* out, size_t outSize, int number, const char16_t* prefix) {
    if (!out || outSize == 0) return 0;
    // Money ("$") takes its minus in front of the sign; any other prefix
    // stands before the number as it is.
    const bool money = prefix && prefix[0] == u'$' && prefix[1] == u'\0';
    size_t n = 0;
    if (money && number < 0 && outSize > 1) out[n++] = u'-';
    // The terminator written here is overwritten by the first digit; a null prefix adds nothing.
    n += WideCopy(out + n, outSize - n, prefix);
    char digits[24];
    // Widened before llabs, since the magnitude of the lowest int, 2147483648, does not fit an
    // int.
    const long long shown = money ? std::llabs(static_cast<long long>(number)) : number;
    std::snprintf(digits, sizeof digits, "%lld", shown);
    for (const char* d = digits; *d && n + 1 < outSize; ++d) out[n++] = static_cast<char16_t>(*d);
    out[n] = u'\0';
    return static_cast<int>(n);
}

std::string FormatNumber(int64_t number, const char* prefix) {
    const std::string p = prefix ? prefix : "";
    if (p != "$" || number >= 0) return p + std::to_string(number);
    // The magnitude as unsigned: the most negative number has no positive twin.
    return "-$" + std::to_string(0 - static_cast<uint64_t>(number));
}

size_t Utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t outSize) {
    if (!out || outSize == 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    if (!text) length = 0;
    size_t n = 0;
    size_t i = 0;
    while (i < length) {
        unsigned char b = s[i++];
        // Stays U+FFFD for a byte that cannot lead a sequence: 0x80 to 0xC1, or 0xF5 and above.
        char32_t cp = 0xFFFD;
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // range of the first continuation byte
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            more = 2;
            if (b == 0xE0) low = 0xA0;  // no overlong forms
            if (b == 0xED) high = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            more = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F; // nothing past U+10FFFF
        }
        // A malformed sequence ends at the first byte that does not fit; that
        // byte starts the next one.
        for (; more > 0; --more) {
            if (i >= length || s[i] < low || s[i] > high) {
                cp = 0xFFFD;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (s[i++] & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (cp >= 0x10000) {
            // Needs room for both halves and the terminator; otherwise the conversion stops, so no
            // half pair is written.
            if (n + 2 >= outSize) break;
            cp -= 0x10000;
            // U+1F600 leaves 0xF600 after the subtraction, which splits into 0xD83D and 0xDE00.
            out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            if (n + 1 >= outSize) break;
            out[n++] = static_cast<char16_t>(cp);
        }
    }
    out[n] = u'\0';
    return n;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    // Never more UTF-16 units than UTF-8 bytes, plus the terminator.
    std::u16string out(text.size() + 1, u'\0');
    out.resize(Utf8ToUtf16(text.data(), text.size(), out.data(), out.size()));
    return out;
}

// False comes only when the end is met before any character, and line is then untouched. An empty
// line gives "" and true, and a last line without a newline still counts. With max 3, "abcdef" is
// stored as "abc" and the next call starts on the following line.
bool ReadBoundedLine(std::FILE* file, char* line, int max) {
    int c = std::fgetc(file);
    if (c == EOF) return false;
    int n = 0;
    while (c != EOF && c != '\n') {
        if (n < max) line[n++] = static_cast<char>(c);
        c = std::fgetc(file);
    }
    if (n > 0 && line[n - 1] == '\r') --n;
    line[n] = '\0';
    return true;
}
