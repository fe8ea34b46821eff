// Private-profile (INI) files with the Windows semantics: section and key names
// compare without case, names and values are trimmed, a value in matching
// quotes loses them. Writes change only the line concerned (or add a section
// or key), keep the rest of the file byte for byte, and replace the file
// atomically. Lines end in LF or CRLF; new lines follow the file's own ending
// (CRLF for a new file). File names are found as platform::OpenFile finds them.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The key's value as an integer (decimal, or hexadecimal after "0x", with an
// optional sign); the default when the key is missing or empty.
unsigned int GetPrivateProfileIntA(const char* section, const char* key, int defaultValue,
                                   const char* fileName);

// Copies the key's value, or the default (trailing blanks removed), into out
// (size bytes, cut to fit and terminated); returns the characters copied.
// A null key lists the section's keys and a null section every section name,
// each terminated, with one more NUL at the end; a list cut to fit returns
// size - 2.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* out, uint32_t size, const char* fileName);

// Sets the key's value, creating the section and the key when needed. A null
// value removes the key, a null key the whole section. Returns nonzero on
// success; on failure the file is left as it was.
int WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                               const char* fileName);

// The same reads on a profile's bytes in memory, and the edit a write makes
// to them (false when the bytes stay as they are).
uint32_t GetProfileStringFromBytes(const std::string& bytes, const char* section, const char* key,
                                   const char* defaultValue, char* out, uint32_t size);
unsigned int GetProfileIntFromBytes(const std::string& bytes, const char* section, const char* key,
                                    int defaultValue);
bool EditProfileBytes(std::string& bytes, const char* section, const char* key, const char* value);

} // namespace platform
