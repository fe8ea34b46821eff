// The program itself (mallgame) in its test mode on the generated data, its
// frames read back from the checkpoints' pictures (kept in
// program_pictures/<test>/ of this folder): a walking shopper's body changes
// its shape between frames a quarter second apart; the second level's road
// shows its tyre marks only while the world's dual-texture effect is on;
// RenderFloors switched off on storey 2 takes storeys 0 and 1 out of the
// very next frame.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/checkpoint_state.h"
#include "tests/support/generated_data.h"
#include "tests/support/png_write.h"
#include "tests/support/program_script.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdata/people.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

Picture ReadPicture(const fs::path& file) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) {
        ADD_FAILURE() << "cannot read " << file;
        return p;
    }
    image.format = PNG_FORMAT_RGB;
    p.w = int(image.width);
    p.h = int(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        ADD_FAILURE() << "cannot decode " << file;
        p = Picture{};
    }
    return p;
}

int Distance(const uint8_t* a, const uint8_t* b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// A rectangle of the screen, [x0, x1) x [y0, y1).
struct Box {
    int x0, y0, x1, y1;
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool Meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// The pixels that differ between two pictures, outside the boxes left out
// (the menus, the pointer); `darker` counts those darker in `a`.
struct Difference {
    int count = 0, darker = 0;
};
Difference Compare(const Picture& a, const Picture& b, const std::vector<Box>& leftOut = {}) {
    Difference d;
    if (a.w != b.w || a.h != b.h) {
        ADD_FAILURE() << "pictures of different sizes";
        return d;
    }
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            if (std::any_of(leftOut.begin(), leftOut.end(),
                            [&](const Box& box) { return box.Holds(x, y); }))
                continue;
            const uint8_t *p = a.At(x, y), *q = b.At(x, y);
            if (Distance(p, q) == 0) continue;
            ++d.count;
            d.darker += p[0] + p[1] + p[2] < q[0] + q[1] + q[2];
        }
    return d;
}

// The program in its test mode on a copy of the generated data; the
// checkpoints go to program_pictures/NAME in this folder, kept as the
// test's pictures.
class ProgramPictures : public ::testing::Test {
protected:
    void SetUp() override {
        CopyGeneratedData(work.Path());
        out = fs::current_path() / "program_pictures" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(out);
        fs::create_directories(out);
    }

    // True when the script ran to its end; its checkpoints are then in `out`.
    bool Run(const std::string& script, int seed = 1) {
        std::ofstream(logs.File("s.script"), std::ios::binary) << script;
        const std::string command =
            "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 600 '" +
            std::string(MALLGAME_PATH) + "' --no-launcher --test-script '" + logs.File("s.script") +
            "' --test-out '" + out.string() + "' --test-seed " + std::to_string(seed);
        const ProgramRun run = RunProgramIn(work.Path(), command, logs.Path());
        EXPECT_EQ(run.status, 0) << run.err << "see " << (out / "failure.txt");
        return run.status == 0;
    }
    Picture Shot(const std::string& name) const { return ReadPicture(out / (name + ".png")); }
    std::map<std::string, std::string> State(const std::string& name) const {
        return ReadCheckpointState(out / (name + ".txt"));
    }

    TempDir work, logs;
    fs::path out;
};

// Up to a settled game on the given level (1 to 3) of the free-play chooser.
std::string StartGame(int level) {
    std::string s = std::string(kScriptToFrontEnd) + "click button frontend.main freeplay\n";
    for (int l = 1; l < level; ++l) s += "+10 click button frontend.freeplay level.up\n";
    s += "+20 click button frontend.freeplay start\n"
         "wait state = 16 3000\n"
         "wait settled\n";
    return s;
}

// A person's probe line of a checkpoint: its feet and the top of its height
// on the screen, and its model.
struct Person {
    int x = 0, y = 0, headX = 0, headY = 0;
    std::string model;
    // Feet to head, a person's width either side.
    Box Around() const {
        const int tall = y - headY, side = tall * 6 / 10 + 2;
        return {std::min(x, headX) - side, headY - 4, std::max(x, headX) + side + 1, y + 5};
    }
};
std::map<std::string, Person> People(const std::map<std::string, std::string>& state) {
    std::map<std::string, Person> people;
    for (const auto& [key, value] : state) {
        if (key.rfind("person.", 0) != 0) continue;
        Person p;
        std::istringstream in(value);
        if (in >> p.x >> p.y >> p.headX >> p.headY >> p.model) people[key] = p;
    }
    return people;
}

using Mask = std::set<std::pair<int, int>>;

// The pixels of `box` in `frame` that differ from the empty scene.
Mask Silhouette(const Picture& frame, const Picture& empty, const Box& box) {
    Mask m;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            if (frame.Inside(x, y) && Distance(frame.At(x, y), empty.At(x, y)) > 30)
                m.insert({x, y});
    return m;
}

// The smallest number of pixels in one silhouette but not the other, `b`
// moved by up to 3 pixels either way around the given shift.
int LeastMismatch(const Mask& a, const Mask& b, int dx, int dy) {
    int least = int(a.size() + b.size());
    for (int sx = dx - 3; sx <= dx + 3; ++sx)
        for (int sy = dy - 3; sy <= dy + 3; ++sy) {
            Mask moved;
            for (const auto& [x, y] : b) moved.insert({x - sx, y - sy});
            int mismatch = 0;
            for (const auto& p : a) mismatch += moved.count(p) ? 0 : 1;
            for (const auto& p : moved) mismatch += a.count(p) ? 0 : 1;
            least = std::min(least, mismatch);
        }
    return least;
}

// Shoppers come in from the west end of the road; the camera stands south
// of it, 20 units up, looking north. The Details option is switched off so
// that no traffic crosses the scene. Every 30 frames a pair of checkpoints
// 8 frames (0.27 s) apart probes where each person stands. A body whose
// pose were frozen would only move: the best overlap of its two silhouettes
// would leave a thin seam (a median of 7 % of the body when the program's
// poses were held still); a walking body swings its legs and arms.
TEST_F(ProgramPictures, AWalkingShoppersBodyChangesShapeWithinAQuarterSecond) {
    std::string script = StartGame(1);
    script += "click button main.base option\n"
              "+10 click button main.option setup\n"
              "+10 click button main.settings detail\n"
              "+10 click button main.base option\n"
              // A floor, an entrance and a burger bar draw visitors.
              "+10 tool 1\n"
              "+2 press 28 28\n"
              "+4 move 14 14\n"
              "+4 release\n"
              "+10 tool 0\n"
              "prototype entranceS\n"
              "tool 16\n"
              "+2 click block 21 14\n"
              "+10 prototype none\n"
              "tool 4\n"
              "+2 click block 18 24\n"
              "+10 shop burger1\n"
              "tool 8\n"
              "+2 click block 18 24\n"
              "+10 tool 0\n"
              "input move 500 300\n"
              "+2 camera 85 18 15 180 30\n"
              "+5 checkpoint empty people\n";
    constexpr int kPairs = 40;
    for (int k = 0; k < kPairs; ++k) {
        script += "+22 checkpoint walk_a_" + std::to_string(k) + " people\n";
        script += "+8 checkpoint walk_b_" + std::to_string(k) + " people\n";
    }
    script += "quit\n";
    ASSERT_TRUE(Run(script));
    EXPECT_EQ(State("empty")["settings.details"], "0");

    std::set<std::string> skinned;
    for (const mkdata::PersonModel& m : mkdata::PersonModels())
        if (m.skinned) skinned.insert("./data/" + m.path);
    const Picture empty = Shot("empty");
    const std::map<std::string, Person> before = People(State("empty"));
    std::vector<double> shares;
    double best = -1;
    int bestPair = -1;
    for (int k = 0; k < kPairs; ++k) {
        const std::string n = std::to_string(k);
        const std::map<std::string, Person> a = People(State("walk_a_" + n));
        const std::map<std::string, Person> b = People(State("walk_b_" + n));
        for (const auto& [key, pa] : a) {
            const auto found = b.find(key);
            if (found == b.end() || !skinned.count(pa.model)) continue;
            const Person& pb = found->second;
            // Walking, near enough to be seen, on ground the empty scene shows bare.
            const int dx = pb.x - pa.x, dy = pb.y - pa.y;
            if (std::abs(dx) + std::abs(dy) < 2 || pa.y - pa.headY < 24) continue;
            const Box around = pa.Around(), after = pb.Around();
            if (std::any_of(before.begin(), before.end(), [&](const auto& other) {
                    return other.second.Around().Meets(around) ||
                           other.second.Around().Meets(after);
                }))
                continue;
            const Mask sa = Silhouette(Shot("walk_a_" + n), empty, around);
            const Mask sb = Silhouette(Shot("walk_b_" + n), empty, after);
            if (sa.size() < 150) continue;
            const double share = double(LeastMismatch(sa, sb, dx, dy)) / double(sa.size());
            shares.push_back(share);
            if (share > best) best = share, bestPair = k;
        }
    }
    ASSERT_GE(shares.size(), 8u) << "too few walking shoppers in view";
    std::nth_element(shares.begin(), shares.begin() + long(shares.size() / 2), shares.end());
    EXPECT_GT(shares[shares.size() / 2], 0.15) << "the bodies hardly change shape";
    EXPECT_GT(best, 0.3);
    // The pair that changed most, side by side, for a look.
    const Picture pa = Shot("walk_a_" + std::to_string(bestPair));
    const Picture pb = Shot("walk_b_" + std::to_string(bestPair));
    std::vector<uint32_t> both(size_t(pa.w) * 2 * size_t(pa.h));
    for (int y = 0; y < pa.h; ++y)
        for (int x = 0; x < pa.w; ++x)
            for (int s = 0; s < 2; ++s) {
                const uint8_t* p = (s ? pb : pa).At(x, y);
                both[size_t(y) * size_t(pa.w) * 2 + size_t(s * pa.w + x)] =
                    uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
    WriteTestPng((out / "walk_pair.png").c_str(), both, pa.w * 2, pa.h);
}

// The second level's road, the game paused so that nothing moves: with the
// world's dual-texture effect off the tyre marks are gone, and on again they
// are back pixel for pixel.
TEST_F(ProgramPictures, TheSecondLevelsRoadLosesItsTyreMarksWithTheEffectOff) {
    std::string script = StartGame(2);
    script += "input move 500 300\n"
              "+2 camera 40 20 -12 0 30\n"
              "+30 click button nav pause\n"
              "+10 checkpoint road_on\n"
              "effects off\n"
              "+1 checkpoint road_off\n"
              "effects on\n"
              "+1 checkpoint road_on_again\n"
              "quit\n";
    ASSERT_TRUE(Run(script));
    EXPECT_EQ(State("road_on")["speed_x10"], "0");
    EXPECT_EQ(State("road_on")["effects.pipelines"], "2");
    const Picture on = Shot("road_on"), off = Shot("road_off"), again = Shot("road_on_again");
    const Difference marks = Compare(on, off);
    // Two wheel tracks a lane across the road's width in view.
    EXPECT_GT(marks.count, on.w * on.h / 50);
    // The marks are laid on darker, nothing else changes.
    EXPECT_EQ(marks.darker, marks.count);
    EXPECT_EQ(Compare(on, again).count, 0);
}

// Storey 2 in view over two storeys with an opening in its floor: the lower
// storeys' walls stand below its edge and the storey below shows through the
// opening; the game is paused. RenderFloors switched off: the checkpoint of the frame the switch
// turns in still shows the frame drawn before it; the next one shows the
// lower storeys gone. Switched on again, they come back as they were.
TEST_F(ProgramPictures, RenderFloorsOffOnStoreyTwoHidesTheStoreysBelowInTheNextFrame) {
    std::string script = StartGame(1);
    script += "tool 1\n"
              "+2 press 28 28\n"
              "+4 move 14 14\n"
              "+4 release\n"
              "+10 tool 0\n"
              "+2 click button nav storey.up\n"
              "+10 click button dialog ok\n"
              "+10 click button nav storey.up\n"
              "+10 click button dialog ok\n"
              // The opening: a patch of storey 2's floor taken down.
              "+10 click button nav build\n"
              "+10 drag 18 18 25 25\n"
              "+24 click button nav build\n"
              // Paused: the traffic and the people keep still.
              "+10 click button nav pause\n"
              "+10 click button main.base option\n"
              "+10 click button main.option setup\n"
              "+10 input move 500 300\n"
              "+10 checkpoint shown\n"
              "click button main.settings floors\n";
    constexpr int kFrames = 8;
    for (int i = 0; i < kFrames; ++i) script += "+1 checkpoint off_" + std::to_string(i) + "\n";
    script += "click button main.settings floors\n";
    for (int i = 0; i < kFrames; ++i) script += "+1 checkpoint on_" + std::to_string(i) + "\n";
    script += "quit\n";
    ASSERT_TRUE(Run(script));
    EXPECT_EQ(State("shown")["view_storey"], "2");
    EXPECT_EQ(State("shown")["settings.render_floors"], "1");
    EXPECT_EQ(State("shown")["speed_x10"], "0");
    // The menus and the navigation bar, where the switch and the pointer are.
    const std::vector<Box> menus = {{0, 0, 420, 300}, {0, 500, 320, 600}};
    // Pictures taken as the same: only the smoke behind the site (and the
    // pointer leaving the middle of the screen) moves while the game is paused.
    constexpr int kStill = 1000;

    // The frames of one switching: the first checkpoint that sees the new
    // value, and the difference each frame makes to the one before.
    auto walk = [&](const std::string& prefix, const char* value) {
        int turned = -1;
        for (int i = 0; i < kFrames && turned < 0; ++i)
            if (State(prefix + std::to_string(i))["settings.render_floors"] == value) turned = i;
        EXPECT_GE(turned, 0) << prefix << ": the switch never turned";
        EXPECT_LT(turned, kFrames - 1) << prefix;
        return turned;
    };
    const int off = walk("off_", "0");
    ASSERT_GE(off, 0);
    ASSERT_LT(off, kFrames - 1);
    const Picture shown = Shot("shown");
    const Picture turning = Shot("off_" + std::to_string(off));
    const Picture hidden = Shot("off_" + std::to_string(off + 1));
    // The turning frame's picture is the one drawn before: the storeys are
    // still there; the next frame has them gone.
    EXPECT_LT(Compare(turning, shown, menus).count, kStill);
    const Difference gone = Compare(hidden, turning, menus);
    EXPECT_GT(gone.count, hidden.w * hidden.h / 50);
    for (int i = off + 2; i < kFrames; ++i)
        EXPECT_LT(Compare(Shot("off_" + std::to_string(i)), hidden, menus).count, kStill) << i;

    const int on = walk("on_", "1");
    ASSERT_GE(on, 0);
    ASSERT_LT(on, kFrames - 1);
    EXPECT_LT(Compare(Shot("on_" + std::to_string(on)), hidden, menus).count, kStill);
    EXPECT_LT(Compare(Shot("on_" + std::to_string(on + 1)), turning, menus).count, kStill);
}

} // namespace
