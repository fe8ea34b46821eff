/*
 * Thin wrappers that tie the private profile calls to one settings file and pass file searches to
 * the platform layer, so callers never name the settings path.
 */
#include "app/framework/setup.h"

#include <cstdio>

#include "platform/files/files.h"
#include "platform/profile/profile.h"

int32_t ReadSetupInt(const char* section, const char* key, int32_t defaultValue) {
    return static_cast<int32_t>(
        platform::GetPrivateProfileIntA(section, key, defaultValue, kSetupFile));
}

void ReadSetupString(const char* section, const char* key, const char* defaultValue, char* out,
                     size_t outSize) {
    if (!out || outSize == 0) return;
    platform::GetPrivateProfileStringA(section, key, defaultValue, out,
                                       static_cast<uint32_t>(outSize), kSetupFile);
}

bool WriteSetupString(const char* section, const char* key, const char* value) {
    return platform::WritePrivateProfileStringA(section, key, value, kSetupFile) != 0;
}

std::vector<std::string> FindDataFiles(const char* pattern) { return platform::FindFiles(pattern); }

bool DataFileExists(const char* path) { return path && platform::FindExists(path); }

bool RemoveDataFile(const char* path) {
    if (!path) return false;
    // std::remove takes the name exactly as spelled, so the path is first resolved without regard
    // to case; otherwise a differently cased name would fail on a case-sensitive file system.
    const std::string resolved = platform::ResolvePathNoCase(path);
    return std::remove(resolved.c_str()) == 0;
}
