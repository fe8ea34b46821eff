// The program itself (mallgame) in its test mode: damaged saved games chosen
// on the front end's and the in-game load screens as a player would. Each is
// refused on the screen it was chosen on with its reason, before anything of
// the front end or the running game changes; a game whose records name
// unknown models loads with a word on what was left out; a saved game whose
// name is wider than the name line loads itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"
#include "tests/support/program_script.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

void PutI32(std::string& dat, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) dat[at + i] = char(uint32_t(value) >> (8 * i) & 0xFF);
}

// One damaged copy of a built saved game: how it is damaged and what the
// refusal says.
struct Damaged {
    const char* name;
    std::string text;
    std::string dat;
    bool datIsFolder = false;
    const char* reason;
};

std::vector<Damaged> DamagedCopies(const std::string& text, const std::string& dat) {
    std::vector<Damaged> out;
    // A block line of the ground storey with its floor index 99.
    std::string floor99 = text;
    {
        const size_t blocks = floor99.find("<BLOCKS>\n");
        size_t at = floor99.find("\n1, ", blocks);
        EXPECT_NE(at, std::string::npos);
        const size_t comma = floor99.find(',', at + 4);
        floor99.replace(at + 4, comma - (at + 4), "99");
    }
    std::string crowd = text;
    {
        const size_t shoppers = crowd.find("<SHOPPERS>\n") + 11;
        const std::string line = crowd.substr(shoppers, crowd.find('\n', shoppers) + 1 - shoppers);
        std::string many;
        for (int i = 0; i < 401; ++i) many += line;
        crowd.insert(shoppers, many);
    }
    std::string loans = dat;
    PutI32(loans, 24 + 4, INT_MIN);
    const std::string object = "<OBJECTS>\n./data/models/objects/decor/plant1.dff\n700\n"
                               "48, 0.00, -48\n0, 0, 0\n1, 1, 3\n";
    out.push_back({"cut short", text.substr(0, 40), dat, false, "the file's header is missing"});
    out.push_back(
        {"world folder",
         Replaced(text, "./data/models/world/level1/background.bsp\n", "./data/models/world/\n"),
         dat, false, "the world ./data/models/world/ is not a world file"});
    out.push_back({"companion folder", text, "", true,
                   "the companion file damaged/companion folder.dat is not a companion file"});
    out.push_back({"floor index", floor99, dat, false, "of storey 0 has a value out of range"});
    out.push_back({"unit angle",
                   Replaced(text, "48, 0.00, -48\n0, 0, 0\n", "48, 0.00, -48\n0, 45, 0\n"), dat,
                   false, "a unit of storey 0"});
    out.push_back({"object damage", Replaced(text, "<OBJECTS>\n", object), dat, false,
                   "an object of storey 0 stands outside the mall"});
    out.push_back({"loans", text, loans, false,
                   "in the companion file, loans received (-2147483648) is outside 0..1000000000"});
    out.push_back({"month", Replaced(text, "1,1,3,1,2025,0,0,2", "1,1,99,1,2025,0,0,2"), dat, false,
                   "the calendar's month (99) is outside 1..12"});
    out.push_back({"crowd", crowd, dat, false, "more than 400 shoppers and celebrities"});
    return out;
}

// The damaged copies in data/maps/damaged, listed as the screen sorts them.
std::vector<Damaged> WriteDamaged(const fs::path& maps) {
    const std::string text = ReadFile(maps / "high street.kxs");
    const std::string dat = ReadFile(maps / "high street.dat");
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(dat.size(), 1076u + 56u);
    std::vector<Damaged> all = DamagedCopies(text, dat);
    std::sort(all.begin(), all.end(),
              [](const Damaged& a, const Damaged& b) { return std::string(a.name) < b.name; });
    fs::create_directories(maps / "damaged");
    for (const Damaged& d : all) {
        WriteFile(maps / "damaged" / (std::string(d.name) + ".kxs"), d.text);
        if (d.datIsFolder)
            fs::create_directories(maps / "damaged" / (std::string(d.name) + ".dat"));
        else WriteFile(maps / "damaged" / (std::string(d.name) + ".dat"), d.dat);
    }
    return all;
}

// The k-th damaged copy chosen on the open load screen: into the folder,
// scrolled to it (the folder standing for a companion lists first), its row
// clicked, then Load.
std::string ChooseDamaged(const std::vector<Damaged>& all, size_t k) {
    std::string s = "click row damaged\n";
    for (size_t row = k + 1; row >= 5; --row) s += "+10 click button browser browser.down\n";
    s += "+10 click row " + std::string(all[k].name) + "\n";
    s += "+10 click button browser browser.load\n";
    return s;
}

using State = std::map<std::string, std::string>;

class ProgramLoads : public ::testing::Test {
protected:
    void SetUp() override {
        CopyGeneratedData(work.Path());
        maps = work.Path() / "data" / "maps";
        damaged = WriteDamaged(maps);
    }
    State At(const std::string& checkpoint) const {
        return ReadCheckpointState(logs.Path() / "out" / (checkpoint + ".txt"));
    }
    void Run(const std::string& script) {
        const ProgramRun result =
            RunTestModeScript(MALLGAME_PATH, work.Path(), script, logs.Path());
        ASSERT_EQ(result.status, 0) << result.err << ReadFile(logs.Path() / "out" / "failure.txt");
    }

    TempDir work, logs;
    fs::path maps;
    std::vector<Damaged> damaged;
};

// A damaged scenario played from the chooser: the chooser stays with the
// scenario previewed and the reason. Then each damaged copy chosen on free
// play's load screen: the front end stays (the load screen open on that
// copy, the reason in its message), and the free game started afterwards
// has the choices made before (hard: 50000).
TEST_F(ProgramLoads, TheFrontEndsLoadScreenRefusesEachDamagedFileAndKeepsItsChoices) {
    const fs::path scenario = work.Path() / "data" / "Scenarios" / "sc1.kxs";
    WriteFile(scenario, Replaced(ReadFile(scenario), "1,1,1,1,2025,0,0,2", "1,1,99,1,2025,0,0,2"));
    std::string script = std::string(kScriptToFrontEnd) +
                         "click button frontend.main scenarios\n"
                         "+20 click button frontend.scenarios scenario.play\n"
                         "+10 wait settled\n+10 wait state = 8\n+5 checkpoint chooser\n"
                         "click button frontend.scenarios scenario.back\n"
                         "+20 click button frontend.main freeplay\n"
                         "+20 click button frontend.freeplay hard\n"
                         "+10 click button frontend.freeplay freeplay.load\n+20 ";
    for (size_t k = 0; k < damaged.size(); ++k) {
        script += ChooseDamaged(damaged, k);
        script += "+10 wait settled\n+10 wait state = 8\n+5 checkpoint fe" + std::to_string(k) +
                  "\nclick button browser browser.cancel\n"
                  "+20 click button frontend.freeplay freeplay.load\n+20 ";
    }
    script += "click button browser browser.cancel\n"
              "+20 click button frontend.freeplay start\n"
              "wait state = 16 3000\n+0 push nav pause\n+0 checkpoint started\nquit\n";
    Run(script);
    for (size_t k = 0; k < damaged.size(); ++k) {
        SCOPED_TRACE(damaged[k].name);
        State s = At("fe" + std::to_string(k));
        EXPECT_EQ(s["state"], "8");
        EXPECT_EQ(s["browser"], "1");
        EXPECT_EQ(s["browser.name"], damaged[k].name);
        EXPECT_EQ(s["browser.message"].rfind("The file was refused: ", 0), 0u)
            << s["browser.message"];
        EXPECT_NE(s["browser.message"].find(damaged[k].reason), std::string::npos)
            << s["browser.message"];
        // No machine path in the reason.
        EXPECT_EQ(s["browser.message"].find(work.Path().string()), std::string::npos);
    }
    State chooser = At("chooser");
    EXPECT_EQ(chooser["state"], "8");
    EXPECT_EQ(chooser["preview.name"], "sc1");
    EXPECT_EQ(chooser["frontend.refusal"],
              "The file was refused: the calendar's month (99) is outside 1..12");
    State started = At("started");
    EXPECT_EQ(started["cash"], "50000");
    EXPECT_EQ(started["level.crime"], "24");
}

// The same copies on the in-game load screen: refused there before the
// confirmation, the screen kept open with the reason, the game unchanged.
// Then a copy whose boutique names an unknown model loads, and the ticker
// says what was left out.
TEST_F(ProgramLoads, TheInGameLoadScreenRefusesEachDamagedFileAndTheGameGoesOn) {
    WriteFile(maps / "dropped.kxs",
              Replaced(ReadFile(maps / "high street.kxs"), "shops/fashion/boutique1.dff",
                       "shops/fashion/nosuch9.dff"));
    fs::copy_file(maps / "high street.dat", maps / "dropped.dat");
    std::string script = ScriptIntoFreePlay("medium") +
                         "tool 1\n+2 drag 20 20 24 24\n+24 tool 0\n"
                         "+10 click button nav pause\n+10 checkpoint before\n";
    for (size_t k = 0; k < damaged.size(); ++k) {
        script += "click button main.base option\n+10 click button main.option load\n+20 ";
        script += ChooseDamaged(damaged, k);
        script += "+10 checkpoint in" + std::to_string(k) +
                  "\nclick button browser browser.cancel\n+10 wait settled\n";
    }
    script += "click button main.base option\n+10 click button main.option load\n"
              "+20 click row dropped\n+10 click button browser browser.load\n"
              "+10 click button dialog ok\n+10 wait settled\n+200 wait settled\n"
              "+0 push nav pause\n+0 checkpoint dropped\nquit\n";
    Run(script);
    State before = At("before");
    ASSERT_EQ(before["state"], "16");
    for (size_t k = 0; k < damaged.size(); ++k) {
        SCOPED_TRACE(damaged[k].name);
        State s = At("in" + std::to_string(k));
        EXPECT_EQ(s["state"], "16");
        EXPECT_EQ(s["browser"], "1");
        EXPECT_EQ(s["dialog"], "0");
        EXPECT_NE(s["browser.message"].find(damaged[k].reason), std::string::npos)
            << s["browser.message"];
        for (const char* key : {"cash", "construction", "built_cells", "units", "storeys", "date"})
            EXPECT_EQ(s[key], before[key]) << key;
    }
    State dropped = At("dropped");
    EXPECT_EQ(dropped["state"], "16");
    EXPECT_EQ(dropped["ticker.newest"],
              "Left out of dropped.kxs: a shop of the unknown model nosuch9.dff");
}

// Saved games named wider than the name line, one name the start of the
// other: each chosen row loads its own file (told apart by their capital).
TEST_F(ProgramLoads, ASavedGameNamedWiderThanTheNameLineLoadsItself) {
    const std::string shortName(17, 'a'), longName(60, 'a');
    std::string dat = ReadFile(maps / "high street.dat");
    for (const auto& [name, capital] :
         {std::pair<std::string, int32_t>{shortName, 111111}, {longName, 222222}}) {
        WriteFile(maps / (name + ".kxs"), ReadFile(maps / "high street.kxs"));
        PutI32(dat, 24 + 12, capital);
        WriteFile(maps / (name + ".dat"), dat);
    }
    Run(std::string(kScriptToFrontEnd) +
        "click button frontend.main freeplay\n"
        "+20 click button frontend.freeplay freeplay.load\n"
        "+20 click row " +
        longName +
        "\n+10 checkpoint chosen\n"
        "+10 click button browser browser.load\n"
        "wait state = 16 3000\n+0 push nav pause\n+0 checkpoint loaded\nquit\n");
    EXPECT_EQ(At("chosen")["browser.name"], longName);
    EXPECT_EQ(At("loaded")["start_capital"], "222222");
}

// A mall with wood laid under its units, a unit whose shop the shop panel
// refloored and marked up, walls, a hired sweeper and a loan: saved, loaded
// from the front end (paused as it comes up) and saved again gives the same
// bytes, the people who arrive and leave aside.
TEST_F(ProgramLoads, ASavedMallLoadedAndSavedAgainGivesTheSameBytes) {
    auto saveAs = [](const std::string& name) {
        return ScriptSaveAs(name) + "+30 wait browser = 0\n";
    };
    std::string script = ScriptIntoFreePlay("medium") +
                         "click button main.base build\n"
                         "+10 click button main.build floor\n"
                         "+10 click entry list.floor fl_wood\n"
                         "+10 press 28 28\n+4 move 14 14\n+4 release\n"
                         "+10 click button main.build wall\n"
                         "+10 click entry list.wall wl_plain\n"
                         "+10 drag 22 26 27 26 E\n"
                         "+24 click button main.build units\n"
                         "+10 click button main.units small\n"
                         "+10 click block 18 24\n"
                         "+10 click button main.build shops\n"
                         "+10 click entry list.shopcategory Food\n"
                         "+10 click entry list.shop Burger Bar\n"
                         "+10 click block 18 24\n"
                         "+10 click button main.build units\n"
                         "+10 click button main.units small\n"
                         "+10 click block 18 18\n"
                         "+10 click button main.build shops\n"
                         "+10 click entry list.shopcategory Food\n"
                         "+10 click entry list.shop Burger Bar\n"
                         "+10 click block 18 18\n"
                         "+10 click button main.base build\n"
                         "+10 rclick block 18 24\n"
                         "+15 click button shop 2\n"
                         "+10 click button shop 3\n"
                         "+10 slide shop markup 15\n"
                         "+15 click button shop apply\n"
                         "+15 click button main.base manage\n"
                         "+10 click button main.manage staff\n"
                         "+15 click button staff maintenance\n"
                         "+15 click button staff hire\n"
                         "+15 click block 27 21\n"
                         "+15 click button main.manage money\n"
                         "+15 click button finance loans\n"
                         "+15 click button loans amup\n"
                         "+10 click button loans amup\n"
                         "+10 click button loans take\n"
                         "+15 click button finance close\n"
                         "+10 click button main.base manage\n+10 " +
                         saveAs("first") + "checkpoint saved\n" +
                         "click button main.base option\n"
                         "+20 wait settled\n"
                         "key 1\n"
                         "+10 click button dialog ok\n"
                         "wait state = 8 600\n"
                         "wait settled\n"
                         "click button frontend.main freeplay\n"
                         "+20 click button frontend.freeplay freeplay.load\n"
                         "+20 click row first\n"
                         "+10 click button browser browser.load\n"
                         "wait state = 16 3000\n"
                         "+0 push nav pause\n"
                         "+0 checkpoint loaded\n"
                         "wait settled\n+10 " +
                         saveAs("again") + "quit\n";
    Run(script);
    State saved = At("saved"), loaded = At("loaded");
    // What the mall holds: the loan, the markup, the sweeper, the walls.
    EXPECT_GT(std::stoll(saved["loans"]), 0);
    EXPECT_GT(std::stoll(saved["markups"]), 0);
    EXPECT_EQ(saved["hired.maintenance"], "1");
    EXPECT_EQ(saved["units"], "2");
    for (const char* key : {"cash", "loans", "markups", "units", "built_cells", "construction"})
        EXPECT_EQ(loaded[key], saved[key]) << key;
    std::istringstream first(ReadFile(maps / "first.kxs")), second(ReadFile(maps / "again.kxs"));
    std::string a, b;
    int line = 0, differing = 0;
    bool visitors = false;
    while (std::getline(first, a)) {
        ++line;
        ASSERT_TRUE(bool(std::getline(second, b))) << "again.kxs ends at line " << line;
        if (a.rfind('<', 0) == 0) visitors = a == "<SHOPPERS>" || a == "<CELEBRITY>";
        if (a != b && !visitors && ++differing <= 10)
            ADD_FAILURE() << "line " << line << ": " << a << " saved again as " << b;
    }
    EXPECT_FALSE(bool(std::getline(second, b))) << "again.kxs is longer";
    // Blocks with walls (a wall bit beside the floor bit) are among them.
    int walled = 0;
    std::istringstream lines(ReadFile(maps / "first.kxs"));
    for (std::string l; std::getline(lines, l);)
        walled += std::count(l.begin(), l.end(), ',') == 10 && std::atoi(l.c_str()) > 1;
    EXPECT_GT(walled, 0);
    // The companion the same but for the count of shoppers in the mall.
    std::string dat1 = ReadFile(maps / "first.dat"), dat2 = ReadFile(maps / "again.dat");
    ASSERT_EQ(dat1.size(), dat2.size());
    constexpr size_t kShoppersInMall = 24 + 176 + 160 + 272 + 2;
    ASSERT_GT(dat1.size(), kShoppersInMall + 2);
    dat2[kShoppersInMall] = dat1[kShoppersInMall];
    dat2[kShoppersInMall + 1] = dat1[kShoppersInMall + 1];
    EXPECT_TRUE(dat1 == dat2) << "first differs at byte "
                              << std::mismatch(dat1.begin(), dat1.end(), dat2.begin()).first -
                                     dat1.begin();
}

} // namespace
