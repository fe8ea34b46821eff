// The offline advertising client's media index over arbitrary file contents:
// whatever it holds, the entries read stay within the limits and name only
// plain files.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/adclient/mediaindex.h"
#include "tests/fuzz/fuzz_temp_file.h"

// The reader takes a path, so the input goes to a temporary file first. A refused index ends the
// run quietly. An accepted one has to meet each check below, and a broken limit stops the run
// through __builtin_trap.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = FuzzWriteTemp("adclient_index", data, size);
    if (path.empty()) return 0;
    adclient::MediaIndex index;
    if (!adclient::ReadMediaIndex(path.c_str(), &index)) return 0;
    if (index.boards.size() > size_t(adclient::kMaxBoards)) __builtin_trap();
    // Both ends are allowed: 0 and kMaxDelay pass, -1 traps.
    for (int delay : {index.zoneDelay, index.downloadDelay, index.refreshDelay})
        if (delay < 0 || delay > adclient::kMaxDelay) __builtin_trap();
    for (const adclient::Board& board : index.boards) {
        if (board.name.empty() || board.name.size() > adclient::kMaxBoardName) __builtin_trap();
        if (board.media.size() > size_t(adclient::kMaxMediaPerBoard)) __builtin_trap();
        for (const adclient::MediaEntry& entry : board.media) {
            if (entry.id < 1 || !adclient::IsPlainFileName(entry.file)) __builtin_trap();
            // Looks for the slash directly as well, so this rule holds even if IsPlainFileName
            // were to let one through.
            if (entry.file.find('/') != std::string::npos) __builtin_trap();
        }
    }
    return 0;
}

extern "C" void MallFuzzSeeds(void (*emit)(const char* name, const uint8_t* data, size_t size)) {
    // The second seed mixes refusable values: a path into the parent folder, a negative id, an id
    // of 99999999999 that exceeds 32 bits, and a negative delay.
    const char* seeds[][2] = {
        {"index", "[Client]\nGame=lbzccfg_4_mf_sp\nZone=plazmor\nZoneDelay=2\nDownloadDelay=3\n"
                  "RefreshDelay=1800\n[advboard]\ncount=2\nfile1=cola.png\nid1=101\n"
                  "name1=Cola\ntype1=1002\nfile2=shoes.bmp\nid2=102\nname2=Shoes\ntype2=1003\n"},
        {"unsafe", "[board]\ncount=3\nfile1=../up.png\nid1=1\nfile2=a.png\nid2=-4\n"
                   "file3=b.png\nid3=99999999999\n[Client]\nZoneDelay=-1\n"},
    };
    // strlen leaves the closing zero out of the seed.
    for (const auto& seed : seeds)
        emit(seed[0], reinterpret_cast<const uint8_t*>(seed[1]), std::strlen(seed[1]));
}
