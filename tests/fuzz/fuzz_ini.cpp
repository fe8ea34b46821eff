// The framework's INI reader over arbitrary file contents, read from memory as
// the file forms read a file's text. The section and key searched for are the
// first two lines of the input, so that the fuzzer can steer the scan into the
// file's own sections.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/framework/ini.h"
#include "tests/fuzz/fuzz_temp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const IniText text = IniText::FromBytes(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    std::string section = FuzzLine(data, size, pos);
    std::string key = FuzzLine(data, size, pos);
    const char* sections[] = {section.c_str(), "[A]", "[Dynamic]"};
    const char* keys[] = {key.c_str(), "1", ""};
    for (const char* s : sections) {
        for (const char* k : keys) {
            for (int maxLen : {1, 7, 256}) {
                char narrow[256];
                char16_t wide[256];
                ReadIniString(s, k, "default", narrow, maxLen, text);
                ReadIniWideString(s, k, u"default", wide, maxLen, text);
                ReadIniInt(s, k, -1, maxLen, text);
            }
        }
    }
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    const char* seeds[][2] = {
        {"sections", "[B]\nk\n[A]\r\nk=1\r\n[B]\r\nk=2,,\r\n"},
        {"prefix", "[S]\n1\n[S]\n10=ten\n1=one\n"},
        {"lang", "[Dynamic]\n10001\n[Static]\n0=Caf\xC3\xA9,,\n[Dynamic]\n10000=\xE2\x82\xAC,\n"
                 "10001=\xF0\x9F\x98\x80 \n10002=\xFF\xC0\n"},
        {"no_equals", "[A]\nbare\n[A]\nbare\n, ,\n"},
    };
    for (const auto& s : seeds) {
        emit(s[0], reinterpret_cast<const uint8_t*>(s[1]), std::strlen(s[1]));
    }
}
