// Animation list files read by an animated model: fields are taken in the
// model's folder (the folder of the input), so a field may name the input
// itself and have it read as an animation.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/framework/animatedmodel.h"
#include "app/framework/strings.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"
#include "engine/tool/anim/anim.h"
#include "tests/engine/src/fake_driver.h"
#include "tests/fuzz/fuzz_temp_file.h"

namespace {

// The lambda is called on the spot and its result kept, so the engine starts once, and a failed
// start is not tried again.
bool Started() {
    static const bool started = [] {
        FakeDriver::Install();
        EngineOpenParams params{nullptr};
        return EngineInit(nullptr, 0, 0x400000) && AnimPluginAttach() && HAnimPluginAttach() &&
               EngineOpen(&params) && EngineStart();
    }();
    return started;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!Started()) return 0;
    const std::string path = FuzzWriteTemp("animlist", data, size);
    if (path.empty()) return 0;
    {
        // The cast selects the constructor that takes a model pointer. The surrounding block
        // destroys the model before the errors are cleared.
        AnimatedModel model(static_cast<const AnimatedModel*>(nullptr), 0);
        // Only the folder of this name matters, as the list's fields are looked up beside it. It
        // has to be set before the list is loaded.
        const std::string modelFile =
            (std::filesystem::path(path).parent_path() / "model.dff").string();
        AssignOwnedString(&model.name, modelFile.c_str());
        model.LoadAnimationList(path.c_str());
        // 101 is the id of /idle.anm in the first seed. Lists without that id play as well, which
        // covers a missing animation.
        model.currentAnimationId = 101;
        model.PlayAnimation();
    }
    EngineError e;
    ErrorGetAndClear(&e);
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    // The tag must match the one given to FuzzWriteTemp, or the seeds would not name the input
    // itself.
    const std::string self = std::filesystem::path(FuzzTempPath("animlist")).filename().string();
    // The last seed holds a twenty-digit id, too large for 64 bits, then a negative id and a line
    // with no id.
    const std::string seeds[][2] = {
        {"shoppers", "file,id\n/walk.anm,100\n/idle.anm,101\n/browse.anm,102\n/bagwalk.anm,200\n"},
        {"self", "file,id\n/" + self + ",100\n  \n\n/" + self + ",356\n"},
        {"escapes", "h\n/../x.anm,1\nc:/x.anm,2\n\\..\\y,3\n" + std::string(300, 'a') + ",4\n"},
        {"ids", "h\n/" + self + ",99999999999999999999\n/" + self + ",-1\n/" + self + "\n"},
    };
    for (const auto& s : seeds) {
        emit(s[0].c_str(), reinterpret_cast<const uint8_t*>(s[1].data()), s[1].size());
    }
}
