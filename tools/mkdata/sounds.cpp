// Sounds and music synthesised as 22050 Hz, 16-bit mono PCM WAV files.
#include <algorithm>
#include <cmath>
#include <functional>

#include "tools/mkdata/bytewriter.h"
#include "tools/mkdata/parts.h"

namespace mkdata {

namespace {

constexpr int kRate = 22050;
constexpr float kPi = 3.14159265f;

// The generator's own noise: the C library's rand sequence, seeded per sound.
struct Noise {
    // The seed at first, then the running state; the same seed gives the same sound on every run.
    uint32_t x;
    float Next() {
        x = x * 214013u + 2531011u;
        // Fifteen bits of the state, 0..32767, are scaled to -1..1.
        return static_cast<float>((x >> 16) & 0x7FFF) / 16383.5f - 1.0f;
    }
};

using Samples = std::vector<float>;

// Calls f once per sample in rising order of time. Callbacks that draw from a Noise depend on that
// order for a repeatable result. A fraction of a sample is dropped: 0.05 s gives 1102 samples.
Samples Make(float seconds, const std::function<float(float t, int i)>& f) {
    Samples s(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = f(static_cast<float>(i) / kRate, static_cast<int>(i));
    return s;
}

// A straight rise over `attack` seconds times an exponential decay. It is zero at t = 0, so a
// sound starts without a click; `attack` and `decay` must be above zero.
float Env(float t, float attack, float decay) {
    return std::min(1.0f, t / attack) * std::exp(-t / decay);
}

// A one-pole low-pass over a sequence.
void LowPass(Samples& s, float k) {
    // Each output moves the fraction k of the way to the input. With k = 0.12 a steady input of 1
    // gives 0.12, then 0.2256; a smaller k is duller and quieter, and k = 1 changes nothing.
    float y = 0;
    for (float& v : s) {
        y += k * (v - y);
        v = y;
    }
}

float Tone(float freq, float t) { return std::sin(2 * kPi * freq * t); }

// Semitones are counted from 220 Hz: 0 is 220 Hz, 12 is 440 Hz and -12 is 110 Hz.
float NoteFreq(int semitone) {
    return 220.0f * std::pow(2.0f, static_cast<float>(semitone) / 12.0f);
}

// A tune: a melody over the pentatonic scale with a bass line, chosen from `seed`.
Samples Tune(uint32_t seed, float seconds, float tempo, float brightness) {
    Noise rng{seed};
    const int scale[] = {0, 2, 4, 7, 9, 12, 14, 16};
    const float beat = 60.0f / tempo;
    // Two notes to the beat. Four seconds at tempo 110 give 14.67, cut to 14. The tune must last
    // at least half a beat, or there is no note to index.
    const int count = static_cast<int>(seconds / beat * 2);
    std::vector<int> melody;
    int at = 3;
    for (int i = 0; i < count; ++i) {
        // A random walk of at most two scale steps either way, clamped to the eight entries of
        // `scale`.
        at = std::clamp(at + static_cast<int>(std::lround(rng.Next() * 2.4f)), 0, 7);
        melody.push_back(scale[at]);
    }
    const int root = static_cast<int>((seed % 5));
    return Make(seconds, [&](float t, int) {
        const float half = beat / 2;
        // The time left after the last whole note stays with that note, which goes on decaying.
        const int n = std::min(static_cast<int>(t / half), count - 1);
        const float nt = t - static_cast<float>(n) * half;
        const float f = NoteFreq(melody[static_cast<size_t>(n)] + root + 12);
        // The pitch runs on the tune's time, the envelope on the note's own time nt. At brightness
        // 0.8 melody and bass together peak below 0.91, inside the range that Wav clamps to.
        float v = (Tone(f, t) + brightness * 0.3f * Tone(2 * f, t)) * Env(nt, 0.01f, 0.18f) * 0.45f;
        const int bar = static_cast<int>(t / (beat * 2));
        const float bt = t - static_cast<float>(bar) * beat * 2;
        // A bar is two beats, and the bass goes 0, 5, 0, 7 semitones above the root over four
        // bars, then repeats.
        const int bassNote = (bar % 4 == 3 ? 7 : bar % 2 ? 5 : 0) + root - 12;
        v += Tone(NoteFreq(bassNote), t) * Env(bt, 0.02f, 0.6f) * 0.35f;
        const float fade = std::min(1.0f, (seconds - t) / 0.2f);
        return v * fade;
    });
}

Bytes Wav(const Samples& s) {
    ByteWriter w;
    const uint32_t data = static_cast<uint32_t>(s.size() * 2);
    w.Four("RIFF");
    // The RIFF size leaves out its own eight-byte header: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    w.U32(36 + data);
    w.Four("WAVE");
    w.Four("fmt ");
    // A 16-byte format chunk: PCM, one channel, sample rate, bytes per second, bytes per sample
    // frame, bits per sample. Rate, byte rate and frame size must agree.
    w.U32(16);
    w.U16(1);
    w.U16(1);
    w.U32(kRate);
    w.U32(kRate * 2);
    w.U16(2);
    w.U16(16);
    w.Four("data");
    w.U32(data);
    for (float v : s) {
        // Louder samples are clipped, not wrapped. Full scale is 30000, and the cast to unsigned
        // keeps the two's complement bits of negative samples.
        w.U16(static_cast<uint16_t>(
            static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 30000))));
    }
    return std::move(w.b);
}

Samples Chime(const std::vector<int>& notes, float step, float decay) {
    // The last note gets one step plus three decay times to ring, by which its envelope is below 5
    // percent. Two notes at 0.08 s with decay 0.25 last 0.91 s.
    const float seconds = step * static_cast<float>(notes.size()) + decay * 3;
    return Make(seconds, [&](float t, int) {
        float v = 0;
        for (size_t k = 0; k < notes.size(); ++k) {
            const float nt = t - step * static_cast<float>(k);
            // This note has not started yet; a negative time would give Env a negative level.
            if (nt < 0) continue;
            const float f = NoteFreq(notes[k]);
            // The second partial, at 2.76 times the pitch, is no whole multiple, which gives a
            // bell-like ring. Earlier notes ring on under later ones.
            v += (Tone(f, nt) + 0.4f * Tone(2.76f * f, nt)) * Env(nt, 0.004f, decay) * 0.4f;
        }
        return v;
    });
}

// The filter runs after the envelope and lowers the level, so `gain` may be above 1.
Samples NoiseBurst(uint32_t seed, float seconds, float decay, float smooth, float gain) {
    Noise n{seed};
    Samples s =
        Make(seconds, [&](float t, int) { return n.Next() * Env(t, 0.003f, decay) * gain; });
    LowPass(s, smooth);
    return s;
}

// Murmuring voices: filtered noise whose loudness wanders with `busy` voices.
Samples Crowd(uint32_t seed, float seconds, int busy) {
    Noise n{seed};
    std::vector<float> phase(static_cast<size_t>(busy));
    for (float& p : phase) p = n.Next() * kPi;
    Samples s = Make(seconds, [&](float t, int) {
        float level = 0;
        for (int k = 0; k < busy; ++k) {
            level += 0.5f + 0.5f * std::sin(t * (3.1f + static_cast<float>(k) * 0.7f) +
                                            phase[static_cast<size_t>(k)]);
        }
        // Falls to 0 at both ends, which brings the murmur down to 40 percent there, not to
        // silence.
        const float loop = std::min({1.0f, t / 0.1f, (seconds - t) / 0.1f});
        return n.Next() * level / static_cast<float>(busy) * 0.8f * (0.4f + 0.6f * loop);
    });
    LowPass(s, 0.12f);
    return s;
}

Samples Bark(uint32_t seed, int barks) {
    Noise n{seed};
    return Make(0.25f * static_cast<float>(barks), [&](float t, int) {
        const float bt = std::fmod(t, 0.25f);
        // As f falls while it is multiplied by bt, the heard pitch drops twice as fast as f: from
        // 380 Hz to about 80 Hz over one bark.
        const float f = 380.0f - bt * 600.0f;
        return (0.6f * Tone(f, bt) + 0.4f * n.Next()) * Env(bt, 0.005f, 0.05f) * 0.9f;
    });
}

} // namespace

// The 46 names match the files WriteSounds adds. A sound added or dropped there has to be changed
// here too.
const std::vector<std::string>& SoundNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"build",    "button",   "fl_del",   "sh_del",   "till1",
                                      "till2",    "whistle",  "message",  "alarm",    "radio",
                                      "cheer",    "boo",      "dog",      "dogcatch", "demolish",
                                      "ambient1", "ambient2", "ambient3", "options"};
        for (int i = 1; i <= 8; ++i) n.push_back("music" + std::to_string(i));
        for (int i = 10; i <= 28; ++i) n.push_back("promo" + std::to_string(i));
        return n;
    }();
    return names;
}

// Bare samples without a WAV header, scaled as in Wav. The chime lasts 1.95 s from the start;
// after that only the chord sounds, and a shorter track cuts the chime off.
std::vector<int16_t> MovieSoundTrack(int seconds) {
    const auto total = static_cast<float>(seconds);
    const Samples chord = Make(total, [total](float t, int) {
        const float swell = std::min({1.0f, t / 0.3f, (total - t) / 0.3f});
        return (Tone(NoteFreq(3), t) + Tone(NoteFreq(7), t) + Tone(NoteFreq(10), t)) * 0.12f *
               swell;
    });
    const Samples chime = Chime({27, 31, 34, 39}, 0.3f, 0.25f);
    std::vector<int16_t> out(chord.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const float v = chord[i] + (i < chime.size() ? chime[i] : 0.0f);
        out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 30000));
    }
    return out;
}

void WriteSounds(OutputSet& out) {
    auto add = [&out](const std::string& name, const Samples& s) {
        out.Add("sound/" + name + ".wav", Wav(s));
    };
    {
        Noise n{7};
        add("build", Make(0.6f, [&](float t, int) {
                const float bt = std::fmod(t, 0.2f);
                return (0.5f * Tone(180, bt) + 0.5f * n.Next()) * Env(bt, 0.002f, 0.03f);
            }));
    }
    add("button", Make(0.05f, [](float t, int) { return Tone(1800, t) * Env(t, 0.001f, 0.008f); }));
    {
        Noise n{11};
        add("fl_del", Make(0.4f, [&](float t, int) {
                return (Tone(600 - 900 * t, t) * 0.6f + n.Next() * 0.2f) * Env(t, 0.005f, 0.15f);
            }));
    }
    Samples shDel = NoiseBurst(13, 0.8f, 0.3f, 0.08f, 1.2f);
    add("sh_del", shDel);
    add("till1", Chime({31, 36}, 0.08f, 0.25f));
    add("till2", Chime({36, 40, 43}, 0.07f, 0.3f));
    add("whistle", Make(0.7f, [](float t, int) {
            const float f = 1500 + 400 * std::sin(2 * kPi * 6 * t) + 300 * t;
            return std::sin(2 * kPi * f * t) * Env(t, 0.05f, 0.5f) * 0.6f;
        }));
    add("message", Chime({28, 35}, 0.15f, 0.3f));
    add("alarm", Make(1.2f, [](float t, int) {
            // The pitch changes every sixth of a second, starting at 660 Hz. Taking only the sign
            // of the sine turns it into a square wave.
            const float f = static_cast<int>(t * 6) % 2 ? 880.0f : 660.0f;
            return (Tone(f, t) > 0 ? 0.4f : -0.4f) * std::min(1.0f, (1.2f - t) * 10);
        }));
    {
        Noise n{17};
        Samples s = Make(1.0f, [&](float t, int) {
            return 0.3f * n.Next() +
                   0.4f * Tone(440 + 20 * std::sin(t * 9), t) * (0.5f + 0.5f * Tone(3, t));
        });
        LowPass(s, 0.4f);
        add("radio", s);
    }
    {
        Samples s = Crowd(19, 1.6f, 6);
        for (size_t i = 0; i < s.size(); ++i) {
            const float t = static_cast<float>(i) / kRate;
            // Doubled to make up for the filter in Crowd, with a slow rise and fall. The 1.6 must
            // equal the length passed to Crowd.
            s[i] *= 2.0f * std::min(1.0f, t / 0.3f) * std::min(1.0f, (1.6f - t) / 0.4f);
        }
        add("cheer", s);
    }
    add("boo", Make(1.2f, [](float t, int) {
            const float f = 140 - 30 * t;
            const float saw = 2 * std::fmod(f * t, 1.0f) - 1;
            return saw * 0.4f * std::min({1.0f, t / 0.1f, (1.2f - t) / 0.3f});
        }));
    add("dog", Bark(23, 2));
    {
        Samples s = Bark(29, 3);
        Samples w = Make(0.5f, [](float t, int) {
            return Tone(2000 - 800 * t, t) * 0.5f * Env(t, 0.02f, 0.3f);
        });
        s.insert(s.end(), w.begin(), w.end());
        add("dogcatch", s);
    }
    add("demolish", NoiseBurst(31, 2.0f, 0.7f, 0.04f, 2.0f));
    for (int i = 1; i <= 3; ++i) {
        add("ambient" + std::to_string(i), Crowd(40u + static_cast<uint32_t>(i), 2.0f, 2 + 4 * i));
    }
    add("options", Tune(101, 4.0f, 110, 0.8f));
    // Length, tempo and brightness all follow from i: music1 has seed 237, 3.25 s, tempo 98 and
    // brightness 0.4.
    for (int i = 1; i <= 8; ++i) {
        add("music" + std::to_string(i),
            Tune(200u + static_cast<uint32_t>(i) * 37u, 3.0f + 0.25f * static_cast<float>(i % 4),
                 90.0f + 8.0f * static_cast<float>(i), 0.3f + 0.1f * static_cast<float>(i % 5)));
    }
    for (int i = 10; i <= 28; ++i) {
        std::vector<int> notes;
        // Three to five notes, three or four semitones apart, with odd k raised by one more. For i
        // = 10 the notes are 27, 31, 33 and 37.
        for (int k = 0; k < 3 + i % 3; ++k)
            notes.push_back(24 + (i % 7) + k * (3 + i % 2 * 1) + k * k % 4);
        add("promo" + std::to_string(i), Chime(notes, 0.12f, 0.2f));
    }
}

} // namespace mkdata
