/*
 * Splits a private copy of a line into fields, one per NextToken call. The narrow and the wide
 * form share CopyField but end differently: the narrow cursor steps past the terminator after the
 * last field, the wide one stays on it.
 */
#include "app/framework/tokenizer.h"

#include <cstring>

#include "app/framework/strings.h"

namespace {

// Copies from `cursor` up to the delimiter or the NUL into out, cut to fit;
// returns where it stopped.
template <typename Char>
Char* CopyField(Char* cursor, Char* out, size_t outSize, Char delimiter) {
    size_t n = 0;
    while (*cursor && *cursor != delimiter) {
        // Characters that do not fit are skipped, so the next read still starts at the next field.
        if (n + 1 < outSize) out[n++] = *cursor;
        ++cursor;
    }
    if (outSize > 0) out[n] = Char(0);
    return cursor;
}

} // namespace

Tokenizer::Tokenizer(const char* line) {
    AssignOwnedString(&text, line ? line : "");
    cursor = text;
    length_ = text ? std::strlen(text) : 0;
}

Tokenizer::~Tokenizer() { FreeOwnedString(&text); }

// For "a," the first read leaves the cursor at 2, equal to the length, so an empty field is still
// due; reading it moves the cursor to 3.
bool Tokenizer::AtEnd() const { return !text || text + length_ < cursor; }

void Tokenizer::NextToken(char* out, size_t outSize, char delimiter) {
    if (!out) return;
    if (AtEnd()) {
        if (outSize > 0) out[0] = '\0';
        return;
    }
    cursor = CopyField(cursor, out, outSize, delimiter) + 1;
}

WideTokenizer::WideTokenizer(const char16_t* line) {
    DuplicateWideString(&text, line ? line : u"");
    cursor = text;
}

WideTokenizer::~WideTokenizer() { FreeWideString(&text); }

void WideTokenizer::NextToken(char16_t* out, size_t outSize, char16_t delimiter) {
    if (!out || !cursor || *cursor == u'\0') return;
    cursor = CopyField(cursor, out, outSize, delimiter);
    if (*cursor != u'\0') ++cursor; // stopped on the delimiter
}
