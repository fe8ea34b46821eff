// The game's settings file "./data/setup.bin", read through the private
// profile functions (section and key names compare without case).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kSetupFile = "./data/setup.bin";

int32_t ReadSetupInt(const char* section, const char* key, int32_t defaultValue);
// The value or the default in out (outSize bytes, terminated).
void ReadSetupString(const char* section, const char* key, const char* defaultValue, char* out,
                     size_t outSize);
