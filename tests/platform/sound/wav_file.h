// Writes small 16-bit PCM wave files for the sound tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sound_test {

// A mono sine tone of `milliseconds` at 44100 Hz (silence for amplitude 0).
inline bool WriteToneWav(const std::string& path, int milliseconds, double amplitude = 0.5,
                         double frequency = 440.0) {
    const uint32_t rate = 44100;
    // The product is 32-bit, so `milliseconds` may be at most 97391. 40 ms gives 1764 frames.
    const uint32_t frames = rate * static_cast<uint32_t>(milliseconds) / 1000;
    std::string bytes;
    // Low byte first, as WAVE requires, whatever the host's byte order.
    auto put16 = [&](uint32_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    auto tag = [&](const char* t) { bytes.append(t, 4); };
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36, plus two per
    // frame.
    put32(36 + frames * 2);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1); // PCM
    put16(1); // mono
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    tag("data");
    put32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double s = amplitude * std::sin(2.0 * 3.14159265358979 * frequency * i / rate);
        // `amplitude` must stay within -1 to 1 for the sample to fit 16 bits.
        put16(static_cast<uint16_t>(static_cast<int16_t>(s * 32767.0)));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its flush can
    // still fail.
    return std::fclose(f) == 0 && ok;
}

} // namespace sound_test
