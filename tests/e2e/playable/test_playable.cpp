// The generated data played through the real program (mallgame) in its test
// mode. A plan a player could follow wins each scenario and doing nothing
// loses it at its deadline; on medium free play a mall of one storey (an
// entrance, four shops of different kinds in units, two amenities and a
// maintenance worker, built in the first week) has shoppers inside within a
// week of its entrance opening, books the markup on every sale as the mall's
// sales income, and pays its way in month 4; a six-shop mall on medium fills
// and still takes new visitors every game week once full. One frame in a
// thousand draws its picture (the game itself runs every frame). The
// checkpoints stay in the build folder (plans/, idle/, turnover/).
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr const char* kScenarios[] = {"sc1", "sc2", "sc3"};
// A game month is 120 game seconds: 1200 tenths on the test mode's clock; a
// week is 7 of its 30 days.
constexpr int64_t kMonthTenths = 1200;
constexpr int64_t kWeekTenths = kMonthTenths * 7 / 30;

// Up to the front end, the intro movie skipped; from there one frame in a
// thousand drawn.
const std::string kStart = std::string(kScriptToFrontEnd) + "draw 1000\n";

// The view moved to the site's front (the pointer held at the right edge,
// at the top edge, then at the left edge) so that the lot lies clear of the
// menus and lists, and the mall built beside the entry block (column 0, row
// 25) through the base menu, the build menu and the catalogue lists: the
// storey, four units at the back with a burger bar, a boutique, a cafe and a
// shoe shop, a plant and a bench, the entrance (checkpoint NAME_open as it is
// placed), a maintenance worker of the staff panel's first choice
// (checkpoint NAME_built).
constexpr const char* kToSite = R"(point 798 300
+50 point 400 1
+6 point 1 300
+12 point 400 300
)";

constexpr const char* kBuildMall = R"(click button main.base build
+10 click button main.build floor
+10 click entry list.floor fl_unit
+10 press 12 32
+4 move 2 18
+4 release
+10 click button main.build units
+10 click button main.units small
+10 click block 10 20
+10 click block 10 24
+10 click block 10 28
+10 click block 6 30
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Burger Bar
+10 click block 10 20
+10 click button main.build shops
+10 click entry list.shopcategory Fashion, Shoes and Bags
+10 click entry list.shop Boutique
+10 click block 10 24
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Cafe
+10 click block 10 28
+10 click button main.build shops
+10 click entry list.shopcategory Fashion, Shoes and Bags
+10 click entry list.shop Shoe Shop
+10 click block 6 30
+10 click button main.build object
+10 click entry list.objectcategory Decoration
+10 click entry list.object Plant
+10 click block 6 21
+10 click entry list.object Bench
+10 click block 6 26
+10 click button main.build object
+10 click entry list.objectcategory Access
+10 click entry list.object Entrance
+10 click wall 2 25 S
+0 checkpoint NAME_open
+10 click button main.base build
+10 click button main.base manage
+10 click button main.manage staff
+15 click button staff maintenance
+15 click button staff hire
+15 click block 5 19
+15 click button main.base manage
+10 checkpoint NAME_built
)";

// The rating scenario's plan: a small storey with its entrance and five
// plants (the rating is reached as the last one is placed; the build menu
// stays open over the result).
constexpr const char* kBuildRating = R"(click button main.base build
+10 click button main.build floor
+10 click entry list.floor fl_unit
+10 press 6 28
+4 move 2 22
+4 release
+10 click button main.build object
+10 click entry list.objectcategory Access
+10 click entry list.object Entrance
+10 click wall 2 25 S
+10 click button main.build object
+10 click entry list.objectcategory Decoration
+10 click entry list.object Plant
+10 click block 4 23
+10 click block 4 24
+10 click block 4 26
+10 click block 4 27
+10 click block 5 25
+10 checkpoint NAME_built
)";

// Six small units with six shops (two burger bars, two boutiques, a cafe
// and a shoe shop) on a storey beside the entry block, four plants, two
// benches, the entrance and three maintenance workers along the walk in
// front of the shops (checkpoint NAME_built).
constexpr const char* kBuildSixShops = R"(click button main.base build
+10 click button main.build floor
+10 click entry list.floor fl_unit
+10 press 12 34
+4 move 2 16
+4 release
+10 click button main.build units
+10 click button main.units small
+10 click block 10 18
+10 click block 10 22
+10 click block 10 26
+10 click block 10 30
+10 click block 6 33
+10 click block 6 17
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Burger Bar
+10 click block 10 18
+10 click button main.build shops
+10 click entry list.shopcategory Fashion, Shoes and Bags
+10 click entry list.shop Boutique
+10 click block 10 22
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Cafe
+10 click block 10 26
+10 click button main.build shops
+10 click entry list.shopcategory Fashion, Shoes and Bags
+10 click entry list.shop Shoe Shop
+10 click block 10 30
+10 click button main.build shops
+10 click entry list.shopcategory Food
+10 click entry list.shop Burger Bar
+10 click block 6 33
+10 click button main.build shops
+10 click entry list.shopcategory Fashion, Shoes and Bags
+10 click entry list.shop Boutique
+10 click block 6 17
+10 click button main.build object
+10 click entry list.objectcategory Decoration
+10 click entry list.object Plant
+10 click block 6 21
+10 click block 4 21
+10 click block 4 30
+10 click block 2 18
+10 click entry list.object Bench
+10 click block 6 26
+10 click block 4 26
+10 click button main.build object
+10 click entry list.objectcategory Access
+10 click entry list.object Entrance
+10 click wall 2 25 S
+10 click button main.base build
+10 click button main.base manage
+10 click button main.manage staff
+15 click button staff maintenance
+15 click button staff hire
+15 click block 5 19
+15 click button main.manage staff
+15 click button staff maintenance
+15 click button staff hire
+15 click block 5 25
+15 click button main.manage staff
+15 click button staff maintenance
+15 click button staff hire
+15 click block 5 31
+15 click button main.base manage
+10 checkpoint NAME_built
)";

std::string Named(std::string text, const std::string& name) {
    for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at))
        text.replace(at, 4, name);
    return text;
}

// Scenario `index` (0-based) started from the chooser, which shows the one
// played last (the first at the start): `plan`, then three times the speed
// until it ends (checkpoint NAME_end), Escape back to the front end.
std::string PlayScenario(size_t index, const std::string& plan) {
    const std::string name = kScenarios[index];
    std::string s = "click button frontend.main scenarios\n+20 ";
    if (index > 0) s += "click button frontend.scenarios scenario.next\n+10 ";
    s += "expect preview.name = " + name + "\n";
    s += "click button frontend.scenarios scenario.play\nwait state = 16 3000\nwait settled\n";
    if (!plan.empty()) s += kToSite + Named(plan, name);
    s += "push nav speed3\nwait scenario.ended = 1 20000\n+0 draw 1\n";
    s += "+10 checkpoint " + name + "_end\n+0 draw 1000\nkey 1\nwait state = 8 600\n";
    s += "wait settled\n";
    return s;
}

// Medium free play with the mall, then the first shopper inside
// (free_inside) and the first frame of months 2 to 6 (free_m2 ...).
std::string PlayFreeMall() {
    std::string s = ScriptFrontEndToFreePlay("medium") + "checkpoint free_start\n";
    s += kToSite + Named(kBuildMall, "free");
    s += "push nav speed3\nwait people.shoppers_inside > 0 3000\n";
    s += "checkpoint free_inside\n";
    for (int month = 2; month <= 5; ++month)
        s += "wait date >= " + std::to_string(100 + month) + " 4000\ncheckpoint free_m" +
             std::to_string(month) + "\n";
    return s;
}

// The game clock (tenths of a game second) where year 1, month 1 begins.
constexpr int64_t kYearOneTenths = 13 * kMonthTenths;

// Months of play the turnover test watches: MALL_E2E_MONTHS (a longer run by
// hand, 12 for the first year), else 7.
int TurnoverMonths() {
    const char* months = std::getenv("MALL_E2E_MONTHS");
    const int n = months ? std::atoi(months) : 0;
    return n > 0 ? n : 7;
}

// Medium free play with the six-shop mall, then a checkpoint at the end of
// every game week (wNNN, 7 of a month's 30 days) for `months` months.
std::string PlaySixShopMall(int months) {
    std::string s = ScriptFrontEndToFreePlay("medium");
    s += kToSite + Named(kBuildSixShops, "six");
    s += "push nav speed3\n";
    const int weeks = months * 30 / 7;
    for (int w = 1; w <= weeks; ++w) {
        char line[96];
        std::snprintf(line, sizeof line, "wait clock_x10 >= %lld 20000\ncheckpoint w%03d\n",
                      static_cast<long long>(kYearOneTenths + w * kWeekTenths), w);
        s += line;
    }
    return s;
}

using State = std::map<std::string, std::string>;

int64_t Int(const State& s, const std::string& key) {
    const auto it = s.find(key);
    return it == s.end() ? INT64_MIN : std::strtoll(it->second.c_str(), nullptr, 10);
}

std::string Text(const State& s, const std::string& key) {
    const auto it = s.find(key);
    return it == s.end() ? "(none)" : it->second;
}

// The month number of a state's date (year x 12 + month - 12).
int64_t MonthNumber(const State& s) {
    const int64_t date = Int(s, "date");
    return date / 100 * 12 + date % 100 - 12;
}

// The scenario file's deadline: field D of its conditions line.
int64_t Deadline(const fs::path& data, const std::string& name) {
    std::ifstream in(data / "data/Scenarios" / (name + ".kxs"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("1=,", 0) == 0) return std::strtoll(line.c_str() + 3, nullptr, 10);
    return -1;
}

// The markup a new shop starts with, from the terms table.
int64_t DefaultMarkup(const fs::path& data) {
    std::ifstream in(data / "data/models/shops/terms.csv");
    std::string header, record;
    std::getline(in, header);
    std::getline(in, record);
    const size_t comma = record.find(',');
    return comma == std::string::npos ? -1 : std::strtoll(record.c_str() + comma + 1, nullptr, 10);
}

class Playable : public ::testing::Test {
protected:
    // The program on the script in a copy of the data set; its checkpoints
    // go to `outName` in the build folder. False (with the reason reported)
    // when the run failed.
    bool Run(const std::string& script, const std::string& outName) {
        CopyGeneratedData(work.Path());
        out = fs::path(PLAYABLE_OUT_DIR) / outName;
        fs::remove_all(out);
        fs::create_directories(out);
        work.Write("play.script", script);
        const std::string command =
            "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 600 '" MALLGAME_PATH
            "' --no-launcher --test-script '" +
            work.File("play.script") + "' --test-out '" + out.string() + "'";
        const ProgramRun run = RunProgramIn(work.Path(), command, logs.Path());
        EXPECT_EQ(run.status, 0) << TempDirRead(out / "failure.txt") << run.err;
        return run.status == 0;
    }
    State At(const std::string& checkpoint) const {
        const State s = ReadCheckpointState(out / (checkpoint + ".txt"));
        EXPECT_FALSE(s.empty()) << checkpoint;
        return s;
    }
    static std::string TempDirRead(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TempDir work, logs;
    fs::path out;
};

TEST_F(Playable, ScenarioPlansWinAndAFreeMallPaysItsWay) {
    std::string script = kStart;
    script += PlayScenario(0, kBuildMall);
    script += PlayScenario(1, kBuildRating);
    script += PlayScenario(2, kBuildMall);
    script += PlayFreeMall();
    script += "quit\n";
    ASSERT_TRUE(Run(script, "plans"));

    for (size_t i = 0; i < 3; ++i) {
        const std::string name = kScenarios[i];
        SCOPED_TRACE(name);
        const State end = At(name + "_end");
        EXPECT_EQ(Text(end, "scenario.name"), name);
        EXPECT_EQ(Text(end, "scenario.outcome"), "won");
        EXPECT_LE(MonthNumber(end), Deadline(work.Path(), name));
        std::printf(
            "%s: plan %s in month %lld (deadline %lld), visitors %lld, cash %lld\n", name.c_str(),
            Text(end, "scenario.outcome").c_str(), static_cast<long long>(MonthNumber(end)),
            static_cast<long long>(Deadline(work.Path(), name)),
            static_cast<long long>(Int(end, "visitors")), static_cast<long long>(Int(end, "cash")));
    }

    // The free game starts with medium's money (not the default map's).
    EXPECT_EQ(Int(At("free_start"), "cash"), 100000);
    // The free mall: everything built in the first week.
    const State open = At("free_open"), built = At("free_built"), inside = At("free_inside");
    EXPECT_EQ(Int(built, "date"), 101);
    EXPECT_EQ(Int(built, "shops"), 4);
    EXPECT_EQ(Int(built, "units"), 4);
    EXPECT_EQ(Int(built, "objects"), 3) << "an entrance, a plant and a bench";
    EXPECT_EQ(Int(built, "hired.maintenance"), 1);
    EXPECT_LE(Int(built, "clock_x10") % kMonthTenths, kWeekTenths) << "built after the first week";
    // A shopper inside within a week of the entrance being placed (the
    // checkpoint runs before the click lands).
    const int64_t firstShopper = Int(inside, "clock_x10") - Int(open, "clock_x10");
    EXPECT_GT(Int(inside, "people.shoppers_inside"), 0);
    EXPECT_LE(firstShopper, kWeekTenths);
    std::printf("free play: first shopper inside %.1f game seconds after the entrance\n",
                double(firstShopper) / 10.0);

    // Month by month: the cash from the first frame of one month to the
    // next is the month's net result (the bookings of the month's start
    // included).
    std::vector<State> months;
    for (int month = 2; month <= 5; ++month) months.push_back(At("free_m" + std::to_string(month)));
    for (size_t k = 0; k + 1 < months.size(); ++k) {
        const int64_t net = Int(months[k + 1], "cash") - Int(months[k], "cash");
        std::printf("free play: month %zu net %lld (sales %lld, visitors %lld)\n", k + 2,
                    static_cast<long long>(net),
                    static_cast<long long>(Int(months[k + 1], "sales.amount") -
                                           Int(months[k], "sales.amount")),
                    static_cast<long long>(Int(months[k + 1], "visitors")));
    }
    // Month 4 runs from free_m4 to free_m5.
    EXPECT_GT(Int(months[3], "cash") - Int(months[2], "cash"), 0) << "month 4 lost money";

    // Every shop charges the default markup, and what the mall books as
    // sales is the markup of each sale: the price (the base price raised by
    // the markup, whole dollars) less the base price the shop keeps.
    const State last = months.back();
    const int64_t markup = DefaultMarkup(work.Path());
    ASSERT_GT(markup, 0);
    EXPECT_EQ(Int(last, "markups"), 4 * markup);
    const int64_t sales = Int(last, "sales.amount"), takings = Int(last, "takings");
    const int64_t count = Int(last, "sales.count");
    ASSERT_GT(count, 0);
    EXPECT_GT(sales, 0);
    EXPECT_LE(sales * 100, takings * markup);
    EXPECT_GT(sales * 100, takings * markup - count * 100);
}

// A six-shop mall on medium is two thirds full or more within four months, and from then on its
// visitors end their visits (their money spent, their purchases made, or unhappy) so that new ones
// arrive in every game week. With MALL_E2E_MONTHS=12 the hundredth visitor, and with the next
// arrival the celebrity, come within the first year.
TEST_F(Playable, AFullSixShopMallTakesNewVisitorsEveryWeek) {
    const int months = TurnoverMonths();
    ASSERT_TRUE(Run(kStart + PlaySixShopMall(months) + "quit\n", "turnover"));
    const State built = At("six_built");
    EXPECT_EQ(Int(built, "shops"), 6);
    EXPECT_EQ(Int(built, "units"), 6);
    EXPECT_EQ(Int(built, "hired.maintenance"), 3);
    EXPECT_EQ(Int(built, "capacity"), 30);
    EXPECT_EQ(Int(built, "date"), 101);

    std::vector<State> weeks;
    for (int w = 1; w <= months * 30 / 7; ++w) {
        char name[16];
        std::snprintf(name, sizeof name, "w%03d", w);
        weeks.push_back(At(name));
    }
    // By month 4 the mall is busy: two thirds full at a week's end.
    int64_t busiest = 0;
    for (const State& w : weeks)
        if (Int(w, "date") <= 104) busiest = std::max(busiest, Int(w, "shoppers_in_mall"));
    EXPECT_GE(busiest * 3, 2 * Int(built, "capacity")) << "at most " << busiest << " in the mall";
    // From month 4 on every week brings a new visitor.
    for (size_t w = 1; w < weeks.size(); ++w) {
        if (Int(weeks[w], "date") < 104) continue;
        const int64_t arrivals = Int(weeks[w], "visitors") - Int(weeks[w - 1], "visitors");
        EXPECT_GE(arrivals, 1) << "no arrival in week " << w + 1 << " (date "
                               << Int(weeks[w], "date") << ", " << Int(weeks[w], "shoppers_in_mall")
                               << " in the mall)";
    }
    // Arrivals per week, month by month, from month 4 (a week that ends in a
    // month counts for it).
    std::map<int64_t, std::pair<int64_t, int>> byMonth; // date: arrivals, weeks
    for (size_t w = 1; w < weeks.size(); ++w) {
        auto& m = byMonth[Int(weeks[w], "date")];
        m.first += Int(weeks[w], "visitors") - Int(weeks[w - 1], "visitors");
        ++m.second;
    }
    for (const auto& [date, m] : byMonth)
        if (date >= 104)
            std::printf("turnover: month %lld: %lld arrivals in %d weeks, %.2f a week\n",
                        static_cast<long long>(date % 100), static_cast<long long>(m.first),
                        m.second, double(m.first) / m.second);
    for (const State& w : weeks)
        if (Int(w, "people.celebrities") > 0) {
            std::printf("turnover: the celebrity in the mall by date %lld (%lld visitors)\n",
                        static_cast<long long>(Int(w, "date")),
                        static_cast<long long>(Int(w, "visitors")));
            break;
        }
    if (months >= 12) {
        // The last checkpoint of month 12: the hundredth visitor and the
        // celebrity after it have come.
        const State& last = weeks[12 * 30 / 7 - 1];
        EXPECT_LE(Int(last, "date"), 201);
        EXPECT_GT(Int(last, "visitors"), 100);
    }
}

TEST_F(Playable, DoingNothingLosesEveryScenarioAtItsDeadline) {
    std::string script = kStart;
    for (size_t i = 0; i < 3; ++i) script += PlayScenario(i, "");
    script += "quit\n";
    ASSERT_TRUE(Run(script, "idle"));
    for (const char* name : kScenarios) {
        SCOPED_TRACE(name);
        const State end = At(std::string(name) + "_end");
        EXPECT_EQ(Text(end, "scenario.name"), name);
        EXPECT_EQ(Text(end, "scenario.outcome"), "lost");
        EXPECT_EQ(Int(end, "visitors"), 0);
        // Lost on the first frame past the deadline, not before.
        EXPECT_EQ(MonthNumber(end), Deadline(work.Path(), name) + 1);
        std::printf("%s: idle %s in month %lld\n", name, Text(end, "scenario.outcome").c_str(),
                    static_cast<long long>(MonthNumber(end)));
    }
}

} // namespace
