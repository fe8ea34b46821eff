// Particle effects: defaults, the ".prt" reader, blend modes and following a
// model, on the offscreen device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/particles.h"
#include "engine/driver/d3d8/d3d8rendst.h"
#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "tests/engine/plugin/ptank/ptank_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Exercises particle effects on an offscreen device. Tests write effect texts to a temporary
// directory, load them, and compare the emitter properties, blend indices and followed position
// that result. Write starts from a complete set of value lines and swaps in the ones a test names,
// so a test spells out just what it checks. The order of calls matters: the first DrawFrame starts
// an effect, and an Update before it moves nothing. Tank reads the state the drawn tank ended up
// with, so it too belongs after a draw.
class Particles : public TankTest {
protected:
    // The owner plugin is tried only once the particle plugin has attached; if either fails, the
    // hook reports false.
    bool AttachMore() override { return ParticlePluginAttach() && RegisterClumpOwnerPlugin(); }

    // A ".prt" text: texture and mask lines, then 15 label and value lines;
    // `values` replaces value lines by their number (1..15).
    std::string Write(const std::string& texture,
                      const std::vector<std::pair<int, std::string>>& values = {}) {
        std::string text = "texture\n" + texture + "\nmask\n" + texture + "\n";
        // Row n sits at lines[n - 1]. As the tests below read them, row 1 is the force, 2 the box,
        // 4 the count and gap with their biases, 9 the colour, 11 and 12 the start and end
        // colours, 14 the end size and 15 the blend pair.
        const char* lines[15] = {"0 , 1 , 0",
                                 "0.5 , 0 , 0.5",
                                 "0 , 0",
                                 "3 , 0 , 0.2 , 0",
                                 "2 , 0",
                                 "1 , 0",
                                 "0 , 1 , 0",
                                 "0 , 0 , 0",
                                 "255 , 255 , 255 , 255",
                                 "0 , 0 , 1 , 1",
                                 "255 , 0 , 0 , 255",
                                 "0 , 0 , 255 , 0",
                                 "0.5 , 0.5 , 0 , 0",
                                 "0.2 , 0.2 , 0 , 0",
                                 "4 , 1"};
        for (int i = 0; i < 15; ++i) {
            std::string value = lines[i];
            // The whole list is scanned without a break, so of two entries for one row the later
            // wins, and a row outside 1..15 matches nothing.
            for (const auto& [row, v] : values)
                if (row == i + 1) value = v;
            text += "label " + std::to_string(i + 1) + "\n" + value + "\n";
        }
        // The counter gives every call its own file, so several texts can exist side by side
        // within one test.
        const std::string file = dir.File("effect" + std::to_string(serial++) + ".prt");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its name is handed out.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    // Gives null when the effect has no tank, so callers assert on the result before reading it.
    ParticleTankData* Tank(ParticleSystem& p) {
        const ParticleTankProperty t = ParticleTankPropertyGet(p.tankProperties);
        return t.tank ? ParticleTankGetData(t.tank) : nullptr;
    }
    // A failed ASSERT returns from this helper alone; the calling test records the failure and
    // carries on.
    void DrawFrame(ParticleSystem& p) {
        const RGBA clear{0, 0, 0, 255};
        ASSERT_NE(CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z), nullptr);
        ASSERT_NE(CameraBeginUpdate(camera), nullptr);
        p.Render();
        ASSERT_NE(CameraEndUpdate(camera), nullptr);
    }

    TempDir dir;
    int serial = 0;
};

TEST_F(Particles, WithoutAFileAWhiteFountain) {
    ParticleEffect effect;
    EXPECT_FALSE(effect.Load(nullptr));
    ASSERT_NE(effect.particleAtomic, nullptr);
    const ParticleStandardProperty s = effect.Standard();
    EXPECT_EQ(s.maxParticles, 100);
    EXPECT_EQ(s.count, 10);
    EXPECT_FLOAT_EQ(s.gap, 0.1f);
    EXPECT_FLOAT_EQ(s.speed, 2.0f);
    EXPECT_FLOAT_EQ(s.life, 1.5f);
    EXPECT_FLOAT_EQ(s.direction.y, 1.0f);
    EXPECT_EQ(s.color[0], 255);
    EXPECT_FLOAT_EQ(effect.colourProperties->end[2], 255.0f);
    EXPECT_FLOAT_EQ(effect.sizeProperties->start[0], 0.3f);
    EXPECT_EQ(effect.texture, nullptr); // no default picture here: untextured

    // Nothing moves before the first draw; then the tank takes blends 5 and 2.
    effect.Update(0.1f);
    EXPECT_EQ(effect.emitter->liveCount, 0);
    DrawFrame(effect);
    EXPECT_EQ(effect.started, 1);
    effect.Update(0.1f);
    EXPECT_GT(effect.emitter->liveCount, 0);
    DrawFrame(effect);
    ParticleTankData* tank = Tank(effect);
    ASSERT_NE(tank, nullptr);
    EXPECT_EQ(tank->record.srcBlend, 5u);
    EXPECT_EQ(tank->record.destBlend, 2u);
    EXPECT_EQ(tank->record.vertexAlpha, 1u);
    // Starts at 1 so that the 0 expected below has to come from the render state.
    uintptr_t zWrite = 1;
    ASSERT_TRUE(RenderStateGet(RENDERSTATE_Z_WRITE_ENABLE, &zWrite));
    EXPECT_EQ(zWrite, 0u); // left off, as drawn

    // Update(0) neither moves nor advances.
    const int32_t live = effect.emitter->liveCount;
    const float time = effect.Standard().time;
    effect.Update(0.0f);
    EXPECT_EQ(effect.emitter->liveCount, live);
    EXPECT_EQ(effect.Standard().time, time);
}

TEST_F(Particles, ValueLinesFillTheProperties) {
    ParticleEffect effect;
    EXPECT_TRUE(effect.Load(Write("./none.png", {{11, "300 , 10 , 10 , 255"},
                                                 {4, "7 , 2 , 0.25 , 0.05"},
                                                 {9, "-1 , 256 , 65535 , 128"},
                                                 {14, "1.5 , 2.5 , 0.25 , 0.5"},
                                                 {15, "5 , 10"}})
                                .c_str()));
    EXPECT_EQ(effect.loadMessage, nullptr);
    const ParticleStandardProperty s = effect.Standard();
    EXPECT_FLOAT_EQ(effect.colourProperties->start[0], 44.0f); // the low byte of 300
    EXPECT_FLOAT_EQ(effect.colourProperties->start[3], 255.0f);
    EXPECT_FLOAT_EQ(effect.colourProperties->end[2], 255.0f);
    EXPECT_EQ(s.count, 7);
    EXPECT_EQ(s.countBias, 2);
    EXPECT_FLOAT_EQ(s.gap, 0.25f);
    EXPECT_FLOAT_EQ(s.gapBias, 0.05f);
    // Colour parts keep their low byte too: -1 becomes 255, 256 becomes 0, 65535 becomes 255, and
    // 128 stays.
    EXPECT_EQ(s.color[0], 255);
    EXPECT_EQ(s.color[1], 0);
    EXPECT_EQ(s.color[2], 255);
    EXPECT_EQ(s.color[3], 128);
    EXPECT_FLOAT_EQ(s.box.x, 0.5f);
    EXPECT_FLOAT_EQ(s.force.y, 1.0f);
    EXPECT_FLOAT_EQ(effect.sizeProperties->end[1], 2.5f);
    EXPECT_FLOAT_EQ(effect.sizeProperties->endBias[1], 0.5f);
    EXPECT_EQ(effect.srcBlendIndex, 5);
    EXPECT_EQ(effect.dstBlendIndex, 10);

    // Indices outside the table keep the defaults.
    struct Blends {
        const char* line;
        int32_t src, dst;
    };
    // The two indices are judged separately. 10 was accepted above but 11 is refused, so "2 , 11"
    // takes 2 as source and falls back to 1 for the destination; text that is no number falls back
    // as well.
    const Blends blends[] = {{"11 , 1", 4, 1}, {"-1 , 3", 4, 3}, {"2 , 11", 2, 1}, {"x , y", 4, 1}};
    for (const Blends& b : blends) {
        // A new effect per case, so a value left by the previous line cannot pass for a default.
        ParticleEffect refused;
        refused.Load(Write("./none.png", {{15, b.line}}).c_str());
        EXPECT_EQ(refused.srcBlendIndex, b.src) << b.line;
        EXPECT_EQ(refused.dstBlendIndex, b.dst) << b.line;
    }
}

TEST_F(Particles, TextureNamesAndUnreadableFiles) {
    struct Case {
        const char* line;
        const char* name;
    };
    // The name ends at the comma and loses the spaces around it, while a leading "./" stays. A
    // line with nothing before the comma gives an empty name.
    const Case cases[] = {{"fire.png,fire alpha.png", "fire.png"},
                          {"  ./data/images/fx/spark.png  ", "./data/images/fx/spark.png"},
                          {"a.b , c", "a.b"},
                          {"x.p", "x.p"},
                          {",", ""},
                          {"", ""}};
    for (const Case& c : cases) {
        char out[64];
        ParticleNameFromLine(c.line, out, sizeof out);
        EXPECT_STREQ(out, c.name) << c.line;
    }
    char small[4];
    // "long.png" needs nine bytes with its terminator. The name is not truncated to fit: the
    // result is 0 and the buffer holds an empty string.
    EXPECT_EQ(ParticleNameFromLine("long.png", small, sizeof small), 0);
    EXPECT_STREQ(small, "");

    // A missing file or a name without an extension: the defaults, a reason.
    for (const std::string& file : {dir.File("missing.prt"), Write("noextension")}) {
        ParticleEffect effect;
        EXPECT_FALSE(effect.Load(file.c_str()));
        EXPECT_NE(effect.loadMessage, nullptr);
        ASSERT_NE(effect.particleAtomic, nullptr);
        EXPECT_EQ(effect.Standard().count, 10);
    }
    // A file cut short keeps what it had.
    const std::string cut = dir.File("cut.prt");
    // The text ends after the label "box". The force line has been read by then, so z is 3, while
    // the box keeps its default of 1.
    std::ofstream(cut, std::ios::binary) << "t\nx.png\nm\nx.png\nforce\n1 , 2 , 3\nbox\n";
    ParticleEffect effect;
    EXPECT_FALSE(effect.Load(cut.c_str()));
    EXPECT_FLOAT_EQ(effect.Standard().force.z, 3.0f);
    EXPECT_FLOAT_EQ(effect.Standard().box.x, 1.0f);
}

TEST_F(Particles, AFollowingEffectTracksItsModelWithTheOffset) {
    class Game final : public GameBase {
    } game;
    ModelObject model(&game, nullptr);
    model.clump = ClumpCreate();
    ClumpSetFrame(model.clump, FrameCreate());
    const Vector3 at{3, 4, 5};
    model.Translate(&at, 0);

    ParticleEffect effect;
    effect.Load(nullptr);
    const Vector3 offset{0, 2, 0};
    effect.Follow(&model, &offset);
    // Following takes effect in Update, which needs this first draw to have started the effect.
    DrawFrame(effect);
    effect.Update(0.05f);
    // The position is the model's plus the offset: y is 4 + 2 = 6.
    Vector3 p = effect.Standard().position;
    EXPECT_FLOAT_EQ(p.x, 3.0f);
    EXPECT_FLOAT_EQ(p.y, 6.0f);
    const Vector3 moved{-1, 0, 0};
    // With 0 as second argument the move replaces the position: x becomes -1, not 3 - 1 = 2.
    model.Translate(&moved, 0);
    effect.Follow(&model, nullptr); // keeps the offset
    effect.Update(0.05f);
    p = effect.Standard().position;
    EXPECT_FLOAT_EQ(p.x, -1.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_FLOAT_EQ(p.z, 0.0f);
    // Drops the offset along with the model, unlike Follow with a null offset.
    effect.ClearFollow();
    EXPECT_EQ(effect.followed, nullptr);
    EXPECT_FLOAT_EQ(effect.followOffset.y, 0.0f);
}

} // namespace
