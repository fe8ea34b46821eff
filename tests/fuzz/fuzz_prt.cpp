// Particle definition files (".prt") read into an effect, which is then
// drawn once and advanced, on a driver without a device.
#include <cstdint>
#include <cstring>

#include "app/framework/particles.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/plugin/prtstd/prtstd_fixture.h"
#include "tests/fuzz/fuzz_temp_file.h"

namespace {

// Takes each input through a temporary file into a new ParticleEffect, since effects load by path.
// Started brings the engine up once and remembers the result, so a failed start turns later runs
// into no-ops. The seeds are plain text literals and need no engine.
bool Started() {
    static const bool started = prtstd_test::StartEngine();
    return started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    const std::string path = FuzzWriteTemp("prt", data, size);
    if (path.empty()) return 0;
    {
        // The inner scope destroys the effect before the error is cleared below, so an error set
        // during its destruction is cleared as well.
        ParticleEffect effect;
        effect.Load(path.c_str());
        // The result of Load isn't looked at, so the steps below also run on an effect whose file
        // was rejected or only partly read.
        effect.started = 1;
        effect.Update(0.1f);
        effect.ApplyBlendModes(0);
        effect.Update(0.2f);
    }
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    // Besides a complete definition, the seeds hold shortened keys, CRLF line ends and numbers at
    // the edges: 1e39 is beyond a float's range, and 2147483648 and -2147483649 lie one step
    // outside a signed 32-bit integer.
    const char* seeds[][2] = {
        {"fire",
         "texture\n./data/images/fx/fire.png\nmask\n./data/images/fx/fire.png\n"
         "force\n0.000 , 1.500 , 0.000\nemitter size\n0.600 , 0.100 , 0.600\n"
         "constant size\n0.600 , 0.600\ncount, bias, interval, bias\n8 , 3 , 0.050 , 0.020\n"
         "life, bias\n1.200 , 0.400\nspeed, bias\n1.000 , 0.300\n"
         "direction\n0.000 , 1.000 , 0.000\ndirection bias\n0.200 , 0.000 , 0.200\n"
         "colour\n255 , 255 , 255 , 255\nuv\n0.000 , 0.000 , 1.000 , 1.000\n"
         "start colour\n255 , 220 , 120 , 255\nend colour\n200 , 40 , 10 , 0\n"
         "start size\n0.800 , 0.800 , 0.200 , 0.200\nend size\n0.200 , 0.200 , 0.100 , "
         "0.100\nblend source, destination\n4 , 1\n"},
        {"cut_names",
         "t\r\nfire.png,fire alpha.png\r\nm\r\n  x.bmp , y\r\nf\r\n1e39 , -1e39 , nan\r\n"
         "b\r\n300 , 70000 , -5\r\n"},
        {"blends",
         "a\nb.png\nc\nd.png\n1\n\n2\n\n3\n\n4\n2147483648 , -2147483649 , 0 , 0\n5\n\n6\n\n"
         "7\n\n8\n\n9\n\n10\n\n11\n\n12\n\n13\n\n14\n\n15\n11 , -1\n"},
        {"no_dot", "texture\nnoextension\nmask\nnone\n"},
    };
    for (const auto& s : seeds) {
        emit(s[0], reinterpret_cast<const uint8_t*>(s[1]), std::strlen(s[1]));
    }
}
