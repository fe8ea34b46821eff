// The real program (mallgame) in its test mode through a recorded
// play-through on generated data: each checkpoint's state view is checked,
// its picture checked by region with a tolerance, and each further run must
// give the same state at every checkpoint as the first (PLAYTHROUGH_RUNS runs
// in all, set by the build; MALL_E2E_RUNS sets another count; the runs play
// side by side, each in a folder of its own). With MALL_E2E_XVFB naming
// xvfb-run, the last run plays in a real X window under Xvfb instead of SDL's
// offscreen driver. The checkpoints' pictures and states stay in the build
// folder (run1/, run2/, ..., xvfb_runN/ for the X window's run; failure.txt
// and failure.png there when the script stopped).
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/generated_data.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdata/malltables.h"

namespace {

namespace fs = std::filesystem;

struct State {
    std::map<std::string, std::string> values;
    bool found = false;
    int64_t Int(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? INT64_MIN : std::strtoll(it->second.c_str(), nullptr, 10);
    }
    std::string Text(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? "" : it->second;
    }
};

// The markup a new shop starts with: the second field of the terms table's
// record.
int64_t DefaultMarkup() {
    for (const mkdata::TableFile& table : mkdata::MallTables()) {
        if (table.path != "models/shops/terms.csv") continue;
        const size_t record = table.text.find('\n') + 1;
        const size_t comma = table.text.find(',', record);
        return std::strtoll(table.text.c_str() + comma + 1, nullptr, 10);
    }
    return 0;
}

State ReadState(const fs::path& file) {
    State s;
    std::ifstream in(file);
    s.found = bool(in);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) s.values[line.substr(0, space)] = line.substr(space + 1);
    }
    return s;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Picture {
    std::vector<uint32_t> pixels; // 0x00RRGGBB, rows top first
    int w = 0, h = 0;
    uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return pixels[size_t(y) * size_t(w) + size_t(x)];
    }
    // Pixels of a region that are not (near) black.
    int Lit(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = At(x, y);
                n += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) > 48;
            }
        return n;
    }
    // Pixels of a region near white (drawn text).
    int Bright(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = At(x, y);
                n += ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200;
            }
        return n;
    }
    // Distinct colours of a region, up to `cap`.
    int Colours(int x0, int y0, int x1, int y1, int cap = 64) const {
        std::vector<uint32_t> seen;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = At(x, y) & 0xF0F0F0;
                bool known = false;
                for (uint32_t s : seen) known = known || s == p;
                if (!known) seen.push_back(p);
                if (int(seen.size()) >= cap) return cap;
            }
        return int(seen.size());
    }
};

bool ReadPng(const fs::path& file, Picture* out) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        png_set_strip_16(png);
        png_set_strip_alpha(png);
        png_set_expand(png);
        png_read_update_info(png, info);
        out->w = int(png_get_image_width(png, info));
        out->h = int(png_get_image_height(png, info));
        if (png_get_channels(png, info) == 3 && out->w > 0 && out->h > 0) {
            std::vector<png_byte> row(size_t(out->w) * 3);
            out->pixels.assign(size_t(out->w) * size_t(out->h), 0);
            for (int y = 0; y < out->h; ++y) {
                png_read_row(png, row.data(), nullptr);
                for (int x = 0; x < out->w; ++x)
                    out->pixels[size_t(y) * size_t(out->w) + size_t(x)] =
                        uint32_t(row[size_t(x) * 3]) << 16 | uint32_t(row[size_t(x) * 3 + 1]) << 8 |
                        row[size_t(x) * 3 + 2];
            }
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

// The settings file as generated, put back before each run: the program
// writes to it (the scenario last chosen is where the chooser starts).
constexpr const char* kPristineSetup = "setup.bin.generated";

// Runs of the play-through, each compared with the first.
int RunCount() {
    const char* runs = std::getenv("MALL_E2E_RUNS");
    const int n = runs ? std::atoi(runs) : 0;
    return n > 0 ? n : PLAYTHROUGH_RUNS;
}

// xvfb-run, when the X window's run is asked for.
const char* Xvfb() {
    const char* xvfb = std::getenv("MALL_E2E_XVFB");
    return xvfb && *xvfb ? xvfb : nullptr;
}

// Whether run `run` plays in the X window: the last one, where Xvfb is there.
bool InXvfb(int run) { return Xvfb() && run == RunCount(); }

// Runs the program in `work` (which holds ./data) with the play-through
// script, its checkpoints into `out`, in an X window under Xvfb or offscreen;
// the exit status.
int RunProgram(const fs::path& work, const fs::path& out, bool xvfb) {
    fs::remove_all(out);
    // The script's saves must be new each run (an old one asks to be replaced).
    for (const char* name : {"plink.kxs", "plink.dat", "plonk.kxs", "plonk.dat"})
        fs::remove(work / "data" / "maps" / name);
    fs::copy_file(work / kPristineSetup, work / "data" / "setup.bin",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(out);
    std::string command = "cd '" + work.string() + "' && SDL_AUDIODRIVER=dummy ";
    if (xvfb)
        command +=
            std::string("SDL_VIDEODRIVER=x11 '") + Xvfb() + "' -a -s '-screen 0 1024x768x24' ";
    else command += "SDL_VIDEODRIVER=offscreen ";
    command += "'" MALLGAME_PATH "' --no-launcher --test-script '" +
               std::string(PLAYTHROUGH_SCRIPT) + "' --test-out '" + out.string() +
               "' --test-seed 7 > '" + (out / "stdout.txt").string() + "' 2> '" +
               (out / "stderr.txt").string() + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a run wrote to stderr: each line's name (its text with every run of
// digits as "N") and how often it came.
std::map<std::string, int> StderrNames(const fs::path& out) {
    std::map<std::string, int> names;
    std::ifstream in(out / "stderr.txt");
    for (std::string line; std::getline(in, line);) {
        std::string name;
        for (size_t i = 0; i < line.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(line[i]))) name += line[i];
            else if (i == 0 || !std::isdigit(static_cast<unsigned char>(line[i - 1]))) name += 'N';
        }
        ++names[name];
    }
    return names;
}

std::string Listed(const std::map<std::string, int>& names) {
    std::string text;
    for (const auto& [name, count] : names) text += std::to_string(count) + " x " + name + "\n";
    return text;
}

class Playthrough : public ::testing::Test {
protected:
    // A folder with the generated data for each run: a copy of the set the
    // build generates.
    static void SetUpTestSuite() {
        for (int run = 1; run <= RunCount(); ++run) {
            work.push_back(std::make_unique<TempDir>());
            const fs::path root = work.back()->Path();
            CopyGeneratedData(root);
            fs::copy_file(root / "data" / "setup.bin", root / kPristineSetup);
        }
    }
    static void TearDownTestSuite() { work.clear(); }
    static fs::path OutDir(int run) {
        return fs::current_path() / ((InXvfb(run) ? "xvfb_run" : "run") + std::to_string(run));
    }
    // Plays every run side by side; their exit statuses, run 1 first.
    static std::vector<int> PlayEveryRun() {
        std::vector<std::future<int>> runs;
        for (int run = 1; run <= RunCount(); ++run)
            runs.push_back(std::async(std::launch::async, [run] {
                return RunProgram(work[size_t(run - 1)]->Path(), OutDir(run), InXvfb(run));
            }));
        std::vector<int> statuses;
        for (auto& run : runs) statuses.push_back(run.get());
        return statuses;
    }
    static inline std::vector<std::unique_ptr<TempDir>> work;
};

// The checkpoints of the script in their order.
const char* const kCheckpoints[] = {
    "intro",          "front_end",       "freeplay",    "game",        "floor_drag",
    "floored",        "walls",           "entrance",    "unit",        "shop",
    "shop_panel",     "markup",          "storey_box",  "storey1",     "stairs",
    "railing",        "storey2",         "lift_a",      "lift_b",      "demolish_mode",
    "wall_down",      "floor_down",      "sales",       "staff_panel", "staff_maintenance",
    "staff_security", "staff_personnel", "save_screen", "saved",       "exit_box",
    "left",           "load_screen",     "loaded",      "resaved",     "scenarios",
    "sc2_info",       "sc2_won",         "sc3_info",    "sc3_lost",    "scenario_left"};

// A probe line's client position ("probe.C.R X Y").
bool Probe(const State& s, const std::string& block, int* x, int* y) {
    const std::string v = s.Text("probe." + block);
    return std::sscanf(v.c_str(), "%d %d", x, y) == 2;
}

// Mostly green (the highlight of a valid target) around a point.
int GreenAround(const Picture& p, int x, int y) {
    int n = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const uint32_t c = p.At(x + dx, y + dy);
            const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
            n += g > 120 && g > r + 40 && g > b + 40;
        }
    return n;
}

constexpr int64_t kNorth = 2, kEast = 4, kSouth = 8, kWest = 16;

// Whether a pixel lies in the box where a wall piece on the east edge of the
// block whose middle shows at (x, y) is drawn.
bool NearPiece(int x, int y, int px, int py) {
    return px >= x - 20 && px < x + 25 && py >= y - 30 && py < y + 5;
}

// Pixels of that box that turned from light to dark between two pictures.
int Darkened(const Picture& from, const Picture& to, int x, int y) {
    auto light = [](uint32_t c) {
        return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255) > 420;
    };
    int n = 0;
    for (int py = y - 30; py < y + 5; ++py)
        for (int px = x - 20; px < x + 25; ++px) {
            const bool was = light(from.At(px, py)), is = light(to.At(px, py));
            n += was && !is;
        }
    return n;
}

class Checked {
public:
    explicit Checked(const fs::path& dir) : dir_(dir) {}
    State operator()(const char* name) const {
        State s = ReadState(dir_ / (std::string(name) + ".txt"));
        EXPECT_TRUE(s.found) << name;
        return s;
    }
    Picture Frame(const char* name) const {
        Picture p;
        EXPECT_TRUE(ReadPng(dir_ / (std::string(name) + ".png"), &p)) << name;
        return p;
    }

private:
    fs::path dir_;
};

// The play-through builds as a player does, through the menus and lists on
// the screen: none of the test mode's shortcuts into the build tool.
TEST(PlaythroughScript, BuildsThroughTheMenusWithoutToolShortcuts) {
    std::ifstream in(PLAYTHROUGH_SCRIPT);
    ASSERT_TRUE(bool(in));
    int entries = 0, lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        line.resize(std::min(line.find('#'), line.size()));
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (!word.empty() && word[0] == '+') words >> word;
        EXPECT_TRUE(word != "tool" && word != "prototype" && word != "shop")
            << "line " << lineNumber << ": " << line;
        std::string target;
        words >> target;
        entries += word == "click" && target == "entry";
    }
    EXPECT_GE(entries, 8) << "the lists' entries are clicked";
}

TEST_F(Playthrough, RunsRepeatedlyWithTheSameStateAtEveryCheckpoint) {
    const std::vector<int> statuses = PlayEveryRun();
    const fs::path first = OutDir(1);
    const int status = statuses[0];
    ASSERT_EQ(status, 0) << ReadText(first / "failure.txt") << ReadText(first / "stderr.txt");
    const Checked at(first);
    // A whole game on a (dummy) audio device prints nothing: no line per
    // registered text, none from the sound driver.
    const std::map<std::string, int> printed = StderrNames(first);
    EXPECT_TRUE(printed.empty()) << Listed(printed);
    EXPECT_EQ(ReadText(first / "stdout.txt"), "");

    // The intro movie's picture, the front end and the free play screen.
    EXPECT_GT(at.Frame("intro").Colours(0, 0, 800, 600), 8);
    EXPECT_EQ(at("front_end").Int("state"), 8);
    EXPECT_GT(at.Frame("front_end").Lit(300, 200, 500, 480), 10000);
    EXPECT_EQ(at("freeplay").Int("state"), 8);

    // The game at medium: the 3D view is drawn and the panels stand where expected.
    const State game = at("game");
    EXPECT_EQ(game.Int("state"), 16);
    EXPECT_EQ(game.Int("storeys"), 1);
    const int64_t startCash = game.Int("cash");
    EXPECT_GT(startCash, 0);
    const Picture gameFrame = at.Frame("game");
    EXPECT_GT(gameFrame.Colours(150, 150, 650, 450), 2) << "the 3D view is blank";
    EXPECT_GT(gameFrame.Lit(0, 500, 320, 600), 10000) << "no navigation bar";

    // The floor drag is highlighted green where the floor will go, then laid.
    const State drag = at("floor_drag");
    const Picture dragFrame = at.Frame("floor_drag");
    int x = 0, y = 0;
    ASSERT_TRUE(Probe(drag, "24.24", &x, &y));
    EXPECT_GT(GreenAround(dragFrame, x, y), 40);
    EXPECT_EQ(GreenAround(gameFrame, x, y), 0);
    const State floored = at("floored");
    EXPECT_LT(floored.Int("cash"), startCash);
    // The drag from block (28, 28) back to (14, 14) lays 15 x 15 blocks and
    // charges each once: it starts where it was pressed.
    EXPECT_EQ(floored.Int("construction") - game.Int("construction"), 225);
    EXPECT_GT(floored.Int("storey0.walls"), 0) << "the outer walls rise with the floor";
    EXPECT_EQ(GreenAround(at.Frame("floored"), x, y), 0) << "the highlight is gone";

    // An entrance, a unit and a shop in it, each paid for.
    const State entrance = at("entrance"), unit = at("unit"), shop = at("shop");
    EXPECT_EQ(entrance.Int("objects"), 1);
    EXPECT_LT(entrance.Int("cash"), floored.Int("cash"));
    EXPECT_EQ(unit.Int("units"), 1);
    EXPECT_LT(unit.Int("cash"), entrance.Int("cash"));
    EXPECT_EQ(shop.Int("shops"), 1);
    EXPECT_LT(shop.Int("cash"), unit.Int("cash"));

    // A wall line inside the mall changes the picture where it stands.
    const Picture flooredFrame = at.Frame("floored"), wallsFrame = at.Frame("walls");
    int changed = 0;
    for (size_t i = 0; i < flooredFrame.pixels.size() && i < wallsFrame.pixels.size(); ++i)
        changed += flooredFrame.pixels[i] != wallsFrame.pixels[i];
    EXPECT_GT(changed, 200);
    // The drag from block (22, 24) to (27, 24), aimed into their east
    // quarters, is charged its six blocks and raises an east piece on blocks
    // 22 to 26, each mirrored on the block beyond it; the line's last block
    // turns it: a north piece on (26, 24) facing a south one on (27, 24).
    const State walls = at("walls");
    EXPECT_EQ(walls.Int("construction") - floored.Int("construction"), 6);
    EXPECT_EQ(walls.Int("storey0.walls") - floored.Int("storey0.walls"), 11);
    for (int c = 22; c <= 27; ++c) {
        const std::string col = std::to_string(c);
        const int64_t east = c == 26 ? kEast | kNorth : c == 27 ? kSouth : kEast;
        EXPECT_EQ(walls.Int("walls." + col + ".24"), east) << "block " << c << ",24";
        EXPECT_EQ(walls.Int("walls." + col + ".25"), c == 27 ? 0 : kWest) << "block " << c << ",25";
    }
    // The pieces stand dark where the floor showed light.
    for (const char* block : {"22.24", "24.24"}) {
        ASSERT_TRUE(Probe(walls, block, &x, &y)) << block;
        EXPECT_GT(Darkened(flooredFrame, wallsFrame, x, y), 60) << "no wall by " << block;
    }

    // The storey box, a second storey, stairs with their railing above.
    EXPECT_EQ(at("storey_box").Int("dialog"), 1);
    const State storey1 = at("storey1");
    EXPECT_EQ(storey1.Int("storeys"), 2);
    EXPECT_EQ(storey1.Int("view_storey"), 1);
    const State stairs = at("stairs");
    EXPECT_EQ(stairs.Int("storey0.objects"), 2);
    EXPECT_EQ(stairs.Int("storey1.objects"), 1);
    EXPECT_GT(stairs.Int("storey1.walls"), storey1.Int("storey1.walls")) << "no railing";
    const State railing = at("railing");
    EXPECT_EQ(railing.Int("view_storey"), 1);
    ASSERT_TRUE(Probe(railing, "24.19", &x, &y));
    EXPECT_GT(at.Frame("railing").Colours(x - 60, y - 40, x + 60, y + 40), 4);
    EXPECT_EQ(at("storey2").Int("storeys"), 3);
    // The lift: a shaft on each of the three storeys and one car that rides.
    const State liftA = at("lift_a");
    EXPECT_EQ(liftA.Int("tool"), 16) << "the lift waits for research";
    EXPECT_EQ(liftA.Int("lift_cars"), 1);
    for (const char* s : {"storey0.objects", "storey1.objects", "storey2.objects"})
        EXPECT_EQ(liftA.Int(s), at("storey2").Int(s) + 1) << s;

    // In build mode a click on a wall's face changes nothing else; a click
    // on plain floor takes floor away.
    const State mode = at("demolish_mode"), down = at("wall_down");
    EXPECT_EQ(mode.Int("state"), 32);
    EXPECT_EQ(down.Int("storey1.walls"), mode.Int("storey1.walls"));
    EXPECT_EQ(down.Int("objects"), mode.Int("objects"));
    EXPECT_EQ(down.Int("cash"), mode.Int("cash"));
    EXPECT_NE(at("floor_down").Int("storey0.walls"), down.Int("storey0.walls"));
    // The click on the east face of block (22, 24) takes down that piece
    // alone: the block and the one beyond lose its side, the rest of the line
    // stands, the floor stays and nothing is charged.
    EXPECT_EQ(down.Int("storey0.walls"), mode.Int("storey0.walls") - 2);
    EXPECT_EQ(down.Int("storey0.floored"), mode.Int("storey0.floored"));
    EXPECT_EQ(down.Int("construction"), mode.Int("construction"));
    for (int c = 22; c <= 27; ++c)
        for (int r = 24; r <= 25; ++r) {
            const std::string key = "walls." + std::to_string(c) + "." + std::to_string(r);
            EXPECT_EQ(down.Int(key), c == 22 ? 0 : mode.Int(key)) << key;
        }
    // The picture changes where the piece stood (what was behind it shows)
    // and only there within the mall.
    const Picture modeFrame = at.Frame("demolish_mode"), downFrame = at.Frame("wall_down");
    ASSERT_TRUE(Probe(down, "22.24", &x, &y));
    int opened = 0, elsewhere = 0;
    for (int py = 90; py < 320; ++py)
        for (int px = 180; px < 620; ++px) {
            const bool differs = modeFrame.At(px, py) != downFrame.At(px, py);
            (NearPiece(x, y, px, py) ? opened : elsewhere) += differs;
        }
    EXPECT_GT(opened, 80) << "the piece still shows";
    EXPECT_LT(elsewhere, 20);

    // A right click on the unit shows the burger bar's panel; its markup
    // slider moved and applied raises the shop's price over its base.
    const Picture shopFrame = at.Frame("shop"), panelFrame = at.Frame("shop_panel");
    int panelPixels = 0;
    for (int py = 30; py < 270; ++py)
        for (int px = 300; px < 770; ++px)
            panelPixels += shopFrame.At(px, py) != panelFrame.At(px, py);
    EXPECT_GT(panelPixels, 470 * 240 / 2) << "no shop panel";
    // The shop opened on the data's default markup; the slider adds 40.
    EXPECT_EQ(at("shop_panel").Int("markups"), DefaultMarkup());
    EXPECT_EQ(at("markup").Int("markups"), std::min<int64_t>(DefaultMarkup() + 40, 100));
    EXPECT_EQ(at("markup").Int("cash"), at("shop").Int("cash"));

    // Shoppers arrive at three times the speed, walk in through the entrance
    // and buy at the burger bar: its takings, the mall's sales count and its
    // sales income (its share of a sale is the price over the base) show it;
    // the ticker has its lines.
    const State sales = at("sales");
    EXPECT_EQ(sales.Int("speed_x10"), 30);
    EXPECT_GT(sales.Int("visitors"), 0);
    EXPECT_GT(sales.Int("people.shoppers_inside"), 0);
    EXPECT_EQ(sales.Int("shops"), 1);
    EXPECT_GT(sales.Int("takings"), 0);
    EXPECT_GT(sales.Int("sales.count"), 0);
    EXPECT_GT(sales.Int("sales.amount"), 0);
    EXPECT_GT(sales.Int("messages"), 0);

    // One member of each staff kind hired through the staff panel's buttons
    // and placed: that kind's count and people list grow by one, the others
    // stay.
    const char* const kKinds[] = {"maintenance", "security", "personnel"};
    State before = at("staff_panel");
    EXPECT_EQ(at("staff_security_kind").Int("staff.previewed"), 1);
    for (const char* kind : kKinds) {
        const State placed = at((std::string("staff_") + kind).c_str());
        for (const char* other : kKinds) {
            const int64_t grew = std::string(other) == kind ? 1 : 0;
            EXPECT_EQ(placed.Int(std::string("hired.") + other),
                      before.Int(std::string("hired.") + other) + grew)
                << kind << " hired, " << other << " counted";
            EXPECT_EQ(placed.Int(std::string("people.") + other),
                      before.Int(std::string("people.") + other) + grew)
                << kind << " placed, " << other << " listed";
        }
        EXPECT_EQ(placed.Int("tool"), 0) << kind << " still being placed";
        before = placed;
    }

    // The save screen through the option menu takes the typed name, writes
    // the map's two files and closes.
    EXPECT_EQ(at("save_screen").Int("browser"), 1);
    const State saved = at("saved");
    EXPECT_EQ(saved.Int("browser"), 0);
    EXPECT_EQ(saved.Int("dialog"), 0);
    const fs::path maps = work[0]->Path() / "data" / "maps";
    EXPECT_TRUE(fs::is_regular_file(maps / "plink.kxs"));
    EXPECT_TRUE(fs::is_regular_file(maps / "plink.dat"));
    EXPECT_GT(fs::exists(maps / "plink.dat") ? fs::file_size(maps / "plink.dat") : 0, 0u);
    // Out to the front end through Escape and the exit box.
    EXPECT_EQ(at("exit_box").Int("dialog"), 1);
    EXPECT_EQ(at("left").Int("state"), 8);

    // Free play's load screen, the save's row picked, starts the game with
    // the saved mall: the same storeys, units, shops, objects, staff of each
    // kind, research, cash and date.
    EXPECT_EQ(at("load_screen").Int("browser"), 1);
    const State loaded = at("loaded");
    EXPECT_EQ(loaded.Int("state"), 16);
    for (const char* key : {"storeys",
                            "units",
                            "shops",
                            "objects",
                            "cash",
                            "date",
                            "built_cells",
                            "construction",
                            "income",
                            "sales.count",
                            "sales.amount",
                            "hired.maintenance",
                            "hired.security",
                            "hired.personnel",
                            "people.maintenance",
                            "people.security",
                            "people.personnel",
                            "people.criminals",
                            "research.active",
                            "research.done",
                            "research.progress",
                            "storey0.floored",
                            "storey0.objects",
                            "storey0.walls",
                            "storey1.floored",
                            "storey1.objects",
                            "storey1.walls",
                            "storey2.floored",
                            "storey2.objects",
                            "storey2.walls",
                            "lift_cars"})
        EXPECT_EQ(loaded.Text(key), saved.Text(key)) << key;
    EXPECT_GT(loaded.Int("units"), 0);
    // The shoppers come back as many as the save lists (one just arriving
    // is not written).
    const std::string text = ReadText(maps / "plink.kxs");
    const size_t from = text.find("<SHOPPERS>"), to = text.find("<MAINT>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to);
    int64_t lines = 0;
    for (size_t i = from; i < to; ++i) lines += text[i] == '\n';
    EXPECT_EQ(loaded.Int("people.shoppers"), lines - 1);

    // Saved again under a second name, the loaded game gives the same bytes:
    // the map text line by line (header, units, shops, objects, people,
    // research, promotions and every storey's blocks, the holes left upstairs
    // over the floor taken up on the ground included).
    EXPECT_EQ(at("resaved").Int("browser"), 0);
    {
        std::istringstream was(text), is(ReadText(maps / "plonk.kxs"));
        std::string a, b;
        int storey = -1, lineNumber = 0, differing = 0;
        bool visitors = false;
        // A loaded shopper or celebrity takes a random model variant of its
        // type: the digits before ".dff" of its first field may differ.
        auto variantFree = [](std::string line) {
            const size_t dff = line.find(".dff,");
            size_t digits = dff;
            while (digits != std::string::npos && digits > 0 &&
                   std::isdigit(static_cast<unsigned char>(line[digits - 1])))
                --digits;
            if (dff != std::string::npos && digits < dff) line.replace(digits, dff - digits, "#");
            return line;
        };
        while (std::getline(was, a)) {
            ++lineNumber;
            ASSERT_TRUE(bool(std::getline(is, b))) << "plonk.kxs ends at line " << lineNumber;
            if (a.rfind("<FLOOR ", 0) == 0) storey = std::atoi(a.c_str() + 7);
            if (a.rfind('<', 0) == 0) visitors = a == "<SHOPPERS>" || a == "<CELEBRITY>";
            if (visitors && a != b && variantFree(a) == variantFree(b)) continue;
            if (a != b && ++differing <= 10)
                ADD_FAILURE() << "line " << lineNumber << " (storey " << storey << "): " << a
                              << " saved again as " << b;
        }
        EXPECT_EQ(differing, 0);
        EXPECT_FALSE(bool(std::getline(is, b))) << "plonk.kxs is longer";
    }
    // The .dat's count of shoppers in the mall is the loaded shoppers' (the
    // lines read), the rest byte for byte.
    std::string dat1 = ReadText(maps / "plink.dat"), dat2 = ReadText(maps / "plonk.dat");
    constexpr size_t kShoppersInMall = 24 + 176 + 160 + 272 + 2;
    ASSERT_EQ(dat2.size(), dat1.size());
    ASSERT_GT(dat1.size(), kShoppersInMall + 1);
    EXPECT_EQ(uint8_t(dat2[kShoppersInMall]) | uint8_t(dat2[kShoppersInMall + 1]) << 8, lines - 1);
    dat2[kShoppersInMall] = dat1[kShoppersInMall];
    dat2[kShoppersInMall + 1] = dat1[kShoppersInMall + 1];
    EXPECT_TRUE(dat1 == dat2) << ".dat differs from byte "
                              << std::mismatch(dat1.begin(), dat1.end(), dat2.begin()).first -
                                     dat1.begin();

    // SCENARIOS: the chooser starts at the first scenario; sc2 is won by
    // its plan and its result screen shown, sc3 lost at its deadline; Escape
    // leaves each for the front end.
    EXPECT_EQ(at("scenarios").Text("preview.name"), "sc1");
    const struct {
        const char* info;
        const char* result;
        const char* name;
        const char* outcome;
        bool green;  // the result picture's tint: green on a win, red on a loss
        bool reason; // a loss gives its reason under the picture
    } kScenarios[] = {{"sc2_info", "sc2_won", "sc2", "won", true, false},
                      {"sc3_info", "sc3_lost", "sc3", "lost", false, true}};
    for (const auto& sc : kScenarios) {
        const State info = at(sc.info);
        EXPECT_EQ(info.Int("state"), 8) << sc.info;
        EXPECT_EQ(info.Text("preview.name"), sc.name) << sc.info;
        const State result = at(sc.result);
        EXPECT_EQ(result.Int("state"), 16) << sc.result;
        EXPECT_EQ(result.Text("scenario.name"), sc.name) << sc.result;
        EXPECT_EQ(result.Int("scenario.ended"), 1) << sc.result;
        EXPECT_EQ(result.Text("scenario.outcome"), sc.outcome) << sc.result;
        EXPECT_EQ(result.Int("speed_x10"), 0) << sc.result << ": the game is not paused";
        // The result picture (an emblem of 300 x 190 on its tint, without
        // words) in the middle of the screen, the dimmed view around it, the
        // title above it, the reason of a loss under it and the way back to
        // the menu at the foot.
        const Picture frame = at.Frame(sc.result);
        int tinted = 0;
        for (int y = 205; y < 395; y += 4)
            for (int x = 250; x < 550; x += 4) {
                const uint32_t c = frame.At(x, y);
                const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
                tinted += sc.green ? g > r + 40 && g > b + 20 : r > g + 60 && r > b + 60;
            }
        // Over a third of the picture's samples wear its tint.
        EXPECT_GT(tinted, 1200) << sc.result << ": no result picture";
        EXPECT_GT(frame.Colours(250, 205, 550, 395), 4) << sc.result;
        EXPECT_GT(frame.Lit(0, 0, 800, 140), 20000) << sc.result << ": the view is not drawn";
        EXPECT_GT(frame.Colours(150, 0, 800, 140), 2) << sc.result << ": the view is blank";
        EXPECT_GT(frame.Lit(0, 500, 320, 600), 10000) << sc.result << ": no navigation bar";
        EXPECT_GT(frame.Bright(250, 142, 550, 175), 300) << sc.result << ": no title";
        EXPECT_EQ(frame.Bright(200, 428, 600, 462) > 300, sc.reason) << sc.result;
        EXPECT_GT(frame.Bright(322, 530, 520, 556), 40) << sc.result << ": no way back shown";
    }
    const State left = at("scenario_left");
    EXPECT_EQ(left.Int("state"), 8);
    EXPECT_EQ(left.Int("dialog"), 0) << "Escape after the result asks nothing";

    // The same run again: the same state at every checkpoint.
    for (int run = 2; run <= RunCount(); ++run) {
        const fs::path again = OutDir(run);
        ASSERT_EQ(statuses[size_t(run - 1)], 0)
            << "run " << run << ": " << ReadText(again / "failure.txt");
        EXPECT_EQ(StderrNames(again), printed) << "run " << run;
        for (const char* name : kCheckpoints) {
            const std::string file = std::string(name) + ".txt";
            EXPECT_EQ(ReadText(first / file), ReadText(again / file)) << name << ", run " << run;
        }
    }
}

} // namespace
