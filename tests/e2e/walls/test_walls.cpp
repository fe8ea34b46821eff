// People and walls in the real program (mallgame) in its test mode, built
// through the menus as a player builds. A table of wall bits: a floor, a
// small unit against each of its four outer walls, one across the wall (half
// outside), then one of them demolished; the walls between the mall and
// the street stay walls on both sides at every step. Then two malls played
// at three times the speed under "check walls on" (every person's step
// between blocks against the walls between them, nobody standing still
// outside a place of waiting): one storey with shops against the outer
// walls, glass and brick, and an empty unit across the wall; two storeys
// with stairs and a lift, a glass boutique upstairs, and a wall built across
// the floor while people walk. MALL_WALLS_MONTHS sets the game months each
// mall plays (2 unless set, 1 in the sanitizer build; the long runs are 6).
// One frame in a thousand draws its picture; the checkpoints stay in the
// build folder.
#include <gtest/gtest.h>

#include <cstdio>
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
using State = std::map<std::string, std::string>;

int Months() {
    const char* text = std::getenv("MALL_WALLS_MONTHS");
    const int months = text ? std::atoi(text) : 0;
    return months > 0 ? months : WALLS_MONTHS;
}

// Into medium free play, one frame in a thousand drawn from the front end on
// (the game runs every frame; clicks and probes need no picture).
std::string IntoFreePlay() {
    return std::string(kScriptToFrontEnd) + "draw 1000\n" + ScriptFrontEndToFreePlay("medium");
}

// The view moved so that the lot at blocks 2..12, 18..32 lies clear of the
// menus (as the playable test moves it), and that floor laid.
constexpr const char* kSmallLot = R"(point 798 300
+50 point 400 1
+6 point 1 300
+12 point 400 300
+10 click button main.base build
+10 click button main.build floor
+10 click entry list.floor fl_unit
+10 press 12 32
+4 move 2 18
+4 release
)";

// Blocks whose wall bits the table follows (C R as the script names them).
struct Probe {
    int c, r;
};
constexpr Probe kProbes[] = {
    {2, 21},  {1, 21},            // the first unit's outer wall: inside, outside
    {12, 27}, {13, 27},           // the second unit's
    {7, 18},  {7, 17},            // the third unit's
    {7, 32},  {7, 33},            // the fourth unit's
    {12, 22}, {13, 22}, {14, 22}, // across the wall: inside, the unit's far row, outside
    {11, 27},                     // inside the second unit
};

std::string WallProbes() {
    std::string s;
    for (const Probe& p : kProbes) s += " walls " + std::to_string(p.c) + " " + std::to_string(p.r);
    return s;
}

class Walls : public ::testing::Test {
protected:
    // The program on the script in a copy of the data set, checkpoints into
    // the build folder's `outName`. False (with the reason) when it failed.
    bool Run(const std::string& script, const std::string& outName) {
        CopyGeneratedData(work.Path());
        out = fs::path(WALLS_OUT_DIR) / outName;
        fs::remove_all(out);
        fs::create_directories(out);
        work.Write("walls.script", script);
        const std::string command =
            "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 900 '" MALLGAME_PATH
            "' --no-launcher --test-script '" +
            work.File("walls.script") + "' --test-out '" + out.string() + "'";
        const ProgramRun run = RunProgramIn(work.Path(), command, logs.Path());
        std::ifstream failure(out / "failure.txt");
        std::stringstream why;
        why << failure.rdbuf();
        EXPECT_EQ(run.status, 0) << why.str() << run.err;
        return run.status == 0;
    }
    State At(const std::string& checkpoint) const {
        const State s = ReadCheckpointState(out / (checkpoint + ".txt"));
        EXPECT_FALSE(s.empty()) << checkpoint;
        return s;
    }
    static long long Int(const State& s, const std::string& key) {
        const auto it = s.find(key);
        return it == s.end() ? -1 : std::atoll(it->second.c_str());
    }

    TempDir work, logs;
    fs::path out;
};

TEST_F(Walls, UnitsAgainstEachOuterWallKeepItAndDemolishingOneLeavesIt) {
    const std::string probes = WallProbes();
    std::string s = IntoFreePlay() + kSmallLot;
    s += "+20 checkpoint floored" + probes + "\n";
    s += "+10 click button main.build units\n+10 click button main.units small\n";
    // Each small unit covers the clicked block and two more each way up.
    const char* units[] = {"2 20", "10 26", "6 18", "6 30", "11 21"};
    for (int k = 0; k < 5; ++k)
        s += std::string("+10 click block ") + units[k] + "\n+20 checkpoint unit" +
             std::to_string(k + 1) + probes + "\n";
    // Demolish mode: a click on the second unit takes it away.
    s += "+10 click button main.base build\n+10 click button nav build\n";
    s += "+10 click block 11 27\n+0 draw 1\n+20 checkpoint demolished" + probes + "\nquit\n";
    ASSERT_TRUE(Run(s, "table"));

    // Wall bits (2 north, 4 east, 8 south, 16 west) of the probed blocks.
    struct Row {
        const char* checkpoint;
        int units;
        int bits[12];
    };
    const Row table[] = {
        {"floored", 0, {8, 2, 2, 8, 16, 4, 4, 16, 2, 8, 0, 0}},
        {"unit1", 1, {8, 2, 2, 8, 16, 4, 4, 16, 2, 8, 0, 0}},
        {"unit2", 2, {8, 2, 2, 8, 16, 4, 4, 16, 2, 8, 0, 0}},
        {"unit3", 3, {8, 2, 2, 8, 16, 4, 4, 16, 2, 8, 0, 0}},
        {"unit4", 4, {8, 2, 2, 8, 16, 4, 4, 16, 2, 8, 0, 0}},
        // Across the wall: the unit's far row is its edge now.
        {"unit5", 5, {8, 2, 2, 8, 16, 4, 4, 16, 0, 2, 8, 0}},
        {"demolished", 4, {8, 2, 2, 8, 16, 4, 4, 16, 0, 2, 8, 0}},
    };
    std::printf("wall bits    ");
    for (const Probe& p : kProbes) std::printf(" %2d,%2d", p.c, p.r);
    std::printf("\n");
    for (const Row& row : table) {
        SCOPED_TRACE(row.checkpoint);
        const State state = At(row.checkpoint);
        EXPECT_EQ(Int(state, "units"), row.units);
        std::printf("%-12s ", row.checkpoint);
        for (size_t k = 0; k < std::size(kProbes); ++k) {
            const std::string key =
                "walls." + std::to_string(kProbes[k].c) + "." + std::to_string(kProbes[k].r);
            std::printf(" %5lld", Int(state, key));
            EXPECT_EQ(Int(state, key), row.bits[k]) << key;
        }
        std::printf("\n");
    }
}

// Three times the speed from the checkpoint NAME_built on, the walls check
// on, until the first shopper is inside and then for the given months; a
// checkpoint at the first frame of each month.
std::string PlayWatched(const std::string& name, int months, const std::string& midway = "",
                        const std::string& ending = "") {
    std::string s = "+0 draw 1\n+10 checkpoint " + name + "_built\n+0 draw 1000\ncheck walls on\n";
    s += "push nav speed3\nwait people.shoppers_inside > 0 6000\n";
    for (int m = 2; m <= months + 1; ++m) {
        const int date = 100 * (1 + (m - 1) / 12) + (m - 1) % 12 + 1;
        s += "wait date >= " + std::to_string(date) + " 6000\ncheckpoint " + name + "_m" +
             std::to_string(m) + "\n";
        if (m == 2) s += midway;
    }
    return s + ending + "quit\n";
}

void Report(const char* mall, const State& last, int months) {
    std::printf(
        "%s: %d game months watched, %lld visitors, %lld shoppers at the end "
        "(%lld inside), frame %lld\n",
        mall, months, std::atoll(last.count("visitors") ? last.at("visitors").c_str() : "0"),
        std::atoll(last.count("people.shoppers") ? last.at("people.shoppers").c_str() : "0"),
        std::atoll(last.count("people.shoppers_inside") ? last.at("people.shoppers_inside").c_str()
                                                        : "0"),
        std::atoll(last.count("frame") ? last.at("frame").c_str() : "0"));
}

// One storey: units flush against each outer wall and one across a wall
// (half outside), four of them with shops (a burger bar in brick across the
// wall, a glass boutique, a cafe, a shoe shop), one empty; a bench, the
// entrance, a maintenance worker and a guard.
TEST_F(Walls, OneStoreyWithShopsAgainstTheOuterWalls) {
    const int months = Months();
    std::string s = IntoFreePlay() + kSmallLot;
    s += "+10 click button main.build units\n+10 click button main.units small\n";
    for (const char* at : {"2 20", "10 26", "6 18", "6 30", "11 21"})
        s += std::string("+10 click block ") + at + "\n";
    const char* shops[][3] = {{"Food", "Burger Bar", "12 22"},
                              {"Fashion, Shoes and Bags", "Boutique", "11 27"},
                              {"Food", "Cafe", "7 19"},
                              {"Fashion, Shoes and Bags", "Shoe Shop", "7 31"}};
    int placed = 0;
    for (const auto& shop : shops)
        s += std::string("+10 click button main.build shops\n+10 click entry list.shopcategory ") +
             shop[0] + "\n+10 click entry list.shop " + shop[1] + "\n+10 click block " + shop[2] +
             std::string("\n+10 checkpoint one_shop") + std::to_string(++placed) + "\n";
    s += "+10 click button main.build object\n+10 click entry list.objectcategory Decoration\n"
         "+10 click entry list.object Bench\n+10 click block 7 25\n"
         "+10 click button main.build object\n+10 click entry list.objectcategory Access\n"
         "+10 click entry list.object Entrance\n+10 click wall 2 25 S\n"
         "+10 click button main.base build\n";
    // A maintenance worker and a guard from the staff panel.
    s += "+10 click button main.base manage\n+10 click button main.manage staff\n"
         "+15 click button staff maintenance\n+15 click button staff hire\n"
         "+15 click block 5 24\n+15 click button main.manage staff\n+15 click button staff "
         "security\n"
         "+15 click button staff hire\n+15 click block 8 27\n"
         "+15 click button main.base manage\n";
    s += PlayWatched("one", months);
    ASSERT_TRUE(Run(s, "one_storey"));
    const State built = At("one_built");
    EXPECT_EQ(Int(built, "units"), 5);
    EXPECT_EQ(Int(built, "shops"), 4);
    EXPECT_EQ(Int(built, "hired.maintenance"), 1);
    EXPECT_EQ(Int(built, "hired.security"), 1);
    const State last = At("one_m" + std::to_string(months + 1));
    EXPECT_GT(Int(last, "visitors"), 0);
    Report("one storey", last, months);
}

// Two storeys: the floor, the entrance, shops below, a storey on top, stairs
// and a lift through both, three shops upstairs (a glass boutique against
// the outer wall) with a bench and a plant; after the first month a wall is
// drawn across the ground floor while the shoppers walk.
TEST_F(Walls, TwoStoreysWithStairsALiftAndAWallBuiltWhilePeopleWalk) {
    const int months = Months();
    std::string s = IntoFreePlay();
    s += R"(click button main.base build
+10 click button main.build floor
+10 click entry list.floor fl_unit
+10 press 28 28
+4 move 14 14
+4 release
+10 click button main.build object
+10 click entry list.objectcategory Access
+10 click entry list.object Entrance
+10 input key down 0x11
+5 input key up 0x11
+5 click block 21 14
+10 input key down 0x1F
+5 input key up 0x1F
+5 click button main.build units
+10 click button main.units small
+10 click block 14 24
+10 click block 16 27
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Burger Bar
+10 click block 14 24
+10 click button main.build shops
+10 click entry list.shopcategory Fashion, Shoes and Bags
+10 click entry list.shop Boutique
+10 click block 16 27
+10 click button nav storey.up
+10 click button dialog ok
+10 click button nav storey.down
+10 click button main.build object
+10 click entry list.objectcategory Access
+10 click entry list.object Stairs
+10 input key down 0x1F
+3 input key up 0x1F
+5 click block 24 19
+10 input key down 0x11
+3 input key up 0x11
+5 click entry list.object Lift
+10 click block 26 26
+10 click button main.base build
+10 click button nav storey.up
+10 click button main.base build
+10 click button main.build units
+10 click button main.units small
+10 click block 14 18
+10 click block 26 21
+10 click block 20 26
+10 click button main.build shops
+10 click entry list.shopcategory Fashion, Shoes and Bags
+10 click entry list.shop Boutique
+10 click block 14 18
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Burger Bar
+10 click block 26 21
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Cafe
+10 click block 20 26
+10 click button main.build object
+10 click entry list.objectcategory Decoration
+10 click entry list.object Bench
+10 click block 18 22
+10 click entry list.object Plant
+10 click block 22 18
+10 click button main.base build
+10 click button nav storey.down
)";
    const std::string wall = R"(click button main.base build
+10 click button main.build wall
+10 click entry list.wall wl_plain
+10 drag 19 21 25 21 E
+24 click button main.base build
+10 checkpoint two_wall walls 19 21 walls 22 21 walls 25 21
)";
    // The last look from the storey above (drawn).
    const std::string upstairs =
        "draw 1\n+10 click button nav storey.up\n+10 checkpoint two_upper\n";
    s += PlayWatched("two", months, wall, upstairs);
    ASSERT_TRUE(Run(s, "two_storeys"));
    const State built = At("two_built");
    EXPECT_EQ(Int(built, "storeys"), 2);
    EXPECT_EQ(Int(built, "lift_cars"), 1);
    EXPECT_EQ(Int(built, "units"), 5);
    EXPECT_EQ(Int(built, "storey1.objects"), 4) << "the stairs' top, the lift, a bench and a plant";
    const State walled = At("two_wall");
    EXPECT_NE(Int(walled, "walls.22.21"), 0) << "the wall drawn across the floor";
    const State last = At("two_m" + std::to_string(months + 1));
    EXPECT_GT(Int(last, "visitors"), 0);
    Report("two storeys", last, months);
}

} // namespace
