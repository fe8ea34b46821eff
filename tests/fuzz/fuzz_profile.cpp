// The private-profile layer over arbitrary file contents, read and edited in
// memory as the file forms do: reads with section and key names taken from
// the input's first two lines, then a write whose value must read back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/profile/profile.h"
#include "tests/fuzz/fuzz_temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    std::string section = FuzzLine(data, size, pos);
    std::string key = FuzzLine(data, size, pos);

    char out[256];
    for (uint32_t outSize : {1u, 2u, 9u, 256u}) {
        platform::GetProfileStringFromBytes(bytes, section.c_str(), key.c_str(), "d  ", out,
                                            outSize);
        platform::GetProfileStringFromBytes(bytes, section.c_str(), nullptr, "", out, outSize);
        platform::GetProfileStringFromBytes(bytes, nullptr, nullptr, "", out, outSize);
    }
    platform::GetProfileIntFromBytes(bytes, section.c_str(), key.c_str(), 7);

    // Whatever the bytes hold, a written value reads back.
    if (!platform::EditProfileBytes(bytes, "Fuzz", "Key", "value 1")) __builtin_trap();
    platform::GetProfileStringFromBytes(bytes, "fuzz", "key", "", out, sizeof out);
    if (std::strcmp(out, "value 1") != 0) __builtin_trap();
    platform::EditProfileBytes(bytes, section.c_str(), key.c_str(), "x");
    platform::EditProfileBytes(bytes, section.c_str(), key.c_str(), nullptr);
    platform::EditProfileBytes(bytes, section.c_str(), nullptr, nullptr);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    const std::string& path = FuzzTempPath("profile");
    std::remove(path.c_str());
    const char* writes[][3] = {
        {"Settings", "RenderFloors", "1"}, {"Settings", "Details", "0"},
        {"Game Data", "scenario", "3"},    {"Level Data", "1", "\"quoted name\""},
        {"settings", "details", "1"},
    };
    for (const auto& w : writes)
        platform::WritePrivateProfileStringA(w[0], w[1], w[2], path.c_str());
    std::string setup = "Settings\nDetails\n" + FuzzReadFile(path);
    emit("setup", reinterpret_cast<const uint8_t*>(setup.data()), setup.size());

    const char* lf =
        "ANI\nframes\n; comment\n[ANI]\nframes = 0x10\ndelay=-20\n[broken\nbare\n[ANI]\n";
    emit("lf", reinterpret_cast<const uint8_t*>(lf), std::strlen(lf));
}
