// The saved-game section lines of scenarios, research and promotions, and
// the research and promotion tables, over arbitrary bytes: the first byte
// picks the reader. The engine runs on the game's plugins with its picture
// formats, so the promotions panel, made once, reads its art from ./data (the
// fuzz scripts run the targets in the generated data set's folder).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/framework/tokenizer.h"
#include "engine/setup/gameplugins.h"
#include "engine/src/engine.h"
#include "engine/src/image.h"
#include "engine/tool/bmp/bmp.h"
#include "engine/tool/png/pngread.h"
#include "game/mall/promotions.h"
#include "game/mall/scenario.h"
#include "game/mall/techtree.h"
#include "tests/fuzz/fuzz_d3d8_engine.h"

namespace {

SDL_Window* s_window = nullptr;
PromotionPanel* s_panel = nullptr;

constexpr const char* kResearch = "name,id,price,length,level,requires\n"
                                  "Alarms,1001,500,10,1\nPatrols,1003,900,3,3,1001,7\n";
constexpr const char* kPromo =
    "model,id,picture,name,cost\n1000,2000,3000\nf.dff,6003,0,Fair,5000\n";

void Run(uint8_t which, const std::string& text) {
    switch (which % 5) {
    case 0: {
        Scenario scenario(nullptr);
        Tokenizer line(text.c_str());
        scenario.ReadConditions(&line);
        std::string out;
        scenario.WriteConditions(out);
        break;
    }
    case 1:
    case 2: {
        TechTree tree;
        tree.ParseCategory("security", which % 5 == 1 ? kResearch : text.data(),
                           which % 5 == 1 ? std::strlen(kResearch) : text.size(), nullptr);
        if (which % 5 == 1) {
            Tokenizer line(text.c_str());
            tree.ReadRecord(&line);
        }
        for (int i = 0; i < 4; ++i) tree.Tick(1.0f);
        std::string out;
        tree.Write(out);
        break;
    }
    default: {
        // The panel with its art is made once; each input starts from its
        // released state (no promotions, no atriums, a clear calendar).
        PromotionPanel& panel = *s_panel;
        panel.Release();
        const bool table = which % 5 == 4;
        panel.ParsePromotions(table ? text.data() : kPromo,
                              table ? text.size() : std::strlen(kPromo), false);
        panel.AddAtrium(nullptr);
        if (!table) {
            Tokenizer line(text.c_str());
            panel.ReadRecord(&line);
        }
        std::string out;
        panel.Write(out);
        for (int m = 0; m <= 12; ++m) panel.MonthCost(m);
        panel.Release();
        break;
    }
    }
}

void ShutDown() {
    delete s_panel;
    s_panel = nullptr;
    FuzzD3D8EngineStop(&s_window);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!FuzzD3D8EngineStart(&s_window, AttachGamePlugins)) return 1;
    std::atexit(ShutDown);
    if (!ImageRegisterFileFormat("png", PngReadImage, nullptr) ||
        !ImageRegisterFileFormat("bmp", BmpReadImage, nullptr))
        return 1;
    s_panel = new PromotionPanel(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Run(data[0], std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    const auto seed = [&](const char* name, uint8_t which, const std::string& text) {
        std::string bytes(1, static_cast<char>(which));
        bytes += text;
        emit(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    seed("conditions", 0, "1=,12,0,0,0,0,0,0,0,0,250000,100000,5");
    seed("techtree", 1, "1003, 3, 1001, 5, ");
    seed("research", 2, kResearch);
    seed("promotions", 3, "5,0,393412616,0,0,0,0,0,0,0,0,0");
    seed("promo", 4, kPromo);
}
