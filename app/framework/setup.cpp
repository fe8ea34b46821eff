#include "app/framework/setup.h"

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
