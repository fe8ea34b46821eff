// The framework's text toolkit: narrow strings owned through the engine's
// memory functions, wide (UTF-16) strings owned through the C library, digit
// runs in file names and UTF-8 to UTF-16 conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Frees an owned string through the engine and nulls the member.
void FreeOwnedString(char** member);

// Stores in the member a new copy of `text` (all of it when length is 0 or
// less, else at most `length` bytes). The old value is not freed; a null text
// leaves the member unchanged.
void AssignOwnedString(char** member, const char* text, int length = 0);

// Mode 0: the member becomes old + text. Any other mode is a character: the
// member becomes the old string up to its last occurrence of that character
// (the whole string when it has none), followed by text. The old string is
// freed.
void AppendOwnedString(char** member, const char* text, char mode);

// Stores in `out` a new owned string holding the first run of decimal digits
// of `text` (empty when there is none). The old value is not freed.
void ExtractDigitRun(char** out, const char* text);

// Writes `text` to `out` (outSize bytes) with every run of decimal digits
// replaced by `number` in decimal. The result is cut to fit and terminated.
void ReplaceDigitRuns(char* out, size_t outSize, const char* text, signed char number);

// Wide strings.
size_t WideLength(const char16_t* text);
// A copy allocated with malloc; null for a null text or when memory runs out.
char16_t* WideDuplicate(const char16_t* text);
// Frees the member with free and nulls it.
void FreeWideString(char16_t** member);
// Stores a malloc'ed copy of text when text is not null; the old value is not freed.
void DuplicateWideString(char16_t** member, const char16_t* text);
// Copies at most outSize - 1 characters and terminates; returns the characters copied.
size_t WideCopy(char16_t* out, size_t outSize, const char16_t* text);

// Writes the prefix (when not null) and then the number in decimal into out
// (outSize characters, terminated); with the money prefix "$" a negative
// number's minus comes before it ("-$25"). Returns the characters written.
int FormatWideNumber(char16_t* out, size_t outSize, int number, const char16_t* prefix);
// The same as a narrow string.
std::string FormatNumber(int64_t number, const char* prefix);

// Converts `length` bytes of UTF-8 into out (outSize characters, terminated).
// Each malformed sequence becomes U+FFFD; a pair that does not fit is left
// out. Returns the characters written.
size_t Utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t outSize);
// The whole of a UTF-8 text as UTF-16, malformed sequences as U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);

// Reads one line of a text file into `line` (room for max + 1): at most `max`
// characters are kept and the rest of the line is skipped; a carriage return
// before the newline is dropped. False at the end of the file.
bool ReadBoundedLine(std::FILE* file, char* line, int max);
