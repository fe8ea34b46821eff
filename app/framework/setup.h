// The game's settings file "./data/setup.bin", read through the private
// profile functions (section and key names compare without case).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kSetupFile = "./data/setup.bin";

int32_t ReadSetupInt(const char* section, const char* key, int32_t defaultValue);
// The value or the default in out (outSize bytes, terminated).
void ReadSetupString(const char* section, const char* key, const char* defaultValue, char* out,
                     size_t outSize);

// Sets a key of the settings file (null value: removes the key); false when
// the file could not be written.
bool WriteSetupString(const char* section, const char* key, const char* value);

// The names (no folder) of the files matching a wildcard pattern, sorted.
std::vector<std::string> FindDataFiles(const char* pattern);
// True when a file matches the path (case-insensitively, wildcards allowed).
bool DataFileExists(const char* path);
// Removes the file the path names; false when there was none.
bool RemoveDataFile(const char* path);
