// A running standard effect drawn on the offscreen Direct3D 8 device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/plugin/prtstd/pptank.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/prtstd/standard.h"
#include "tests/engine/plugin/ptank/ptank_fixture.h"

namespace {

class EffectRender : public TankTest {
protected:
    bool AttachMore() override { return ParticlePluginAttach(); }
    void TearDown() override {
        if (atomic) {
            Frame* f = AtomicGetFrame(atomic);
            AtomicSetFrame(atomic, nullptr);
            AtomicDestroy(atomic);
            if (f) FrameDestroy(f);
        }
        if (pc) ParticleClassDestroy(pc);
        if (ec) ParticleEmitterClassDestroy(ec);
        TankTest::TearDown();
    }
    ParticleEmitterClass* ec = nullptr;
    ParticleClass* pc = nullptr;
    Atomic* atomic = nullptr;
};

struct Lit {
    int count = 0;
    int top = TankTest::kHeight; // highest lit row
    // Mean brightness (red + green) of lit pixels more than 20 rows above the
    // emitter, and of those nearer.
    int sumAbove = 0, countAbove = 0, sumBelow = 0, countBelow = 0;
    int MeanAbove() const { return sumAbove / std::max(1, countAbove); }
    int MeanBelow() const { return sumBelow / std::max(1, countBelow); }
};

Lit Measure(const std::vector<uint32_t>& px, int emitterRow) {
    Lit l;
    for (int y = 0; y < TankTest::kHeight; ++y)
        for (int x = 0; x < TankTest::kWidth; ++x) {
            const uint32_t p = px[size_t(y * TankTest::kWidth + x)];
            const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF);
            if (r + g < 24) continue;
            ++l.count;
            if (y < l.top) l.top = y;
            if (y < emitterRow - 20) {
                l.sumAbove += r + g;
                ++l.countAbove;
            } else {
                l.sumBelow += r + g;
                ++l.countBelow;
            }
        }
    return l;
}

TEST_F(EffectRender, ParticlesAppearRiseAndFade) {
    ec = ParticleEmitterClassCreateStandard(0x33);
    pc = ParticleClassCreateStandard(0x65);
    ASSERT_NE(ec, nullptr);
    ASSERT_NE(pc, nullptr);
    atomic = ParticleAtomicCreate(ec);
    ASSERT_NE(atomic, nullptr);
    Frame* frame = FrameCreate();
    const Vector3 at{0.0f, -2.0f, kDepth}; // below the centre, rising
    FrameTranslate(frame, &at, COMBINE_REPLACE);
    AtomicSetFrame(atomic, frame);
    ParticleEmitter* e = ParticleAtomicGetEmitters(atomic);
    ParticleEmitterSetParticleClass(e, pc, 140);
    auto prop = [&](uint32_t id) {
        return reinterpret_cast<uint8_t*>(e) + ParticlePropertyTableGetOffset(ec->table, id);
    };
    ParticleStandardProperty s;
    std::memcpy(&s, prop(EMITTER_PROP_STANDARD), sizeof(s));
    s.maxParticles = 100;
    s.count = 10;
    s.gap = 0.1f;
    s.life = 1.5f;
    s.lifeBias = 0.1f;
    s.speed = 3.0f;
    s.speedBias = 0.5f;
    s.direction = {0, 1, 0};
    s.directionBias = {0.3f, 0, 0};
    s.box = {0.3f, 0.1f, 0.1f};
    std::memcpy(prop(EMITTER_PROP_STANDARD), &s, sizeof(s));
    const ParticleColorProperty colour{{255, 220, 80, 255}, {}, {255, 0, 0, 0}, {}};
    std::memcpy(prop(EMITTER_PROP_COLOR), &colour, sizeof(colour));
    const ParticleSizeProperty size{{0.35f, 0.35f}, {0.05f, 0.05f}, {0.15f, 0.15f}, {}};
    std::memcpy(prop(EMITTER_PROP_SIZE), &size, sizeof(size));
    // Blended by alpha, which falls to zero over a particle's life.
    ParticleTankProperty tank = ParticleTankPropertyGet(prop(EMITTER_PROP_TANK));
    tank.srcBlend = 5;  // source alpha
    tank.destBlend = 6; // inverse source alpha
    ParticleTankPropertyPut(prop(EMITTER_PROP_TANK), tank);

    // The emitter sits at row 64 + 2 / unit.
    const int emitterRow = kHeight / 2 + int(2.0f / PixelUnit());
    std::vector<Lit> lit;
    for (int f = 1; f <= 12; ++f) {
        ParticleUpdateParams p{0.1f};
        ASSERT_NE(ParticleAtomicUpdate(atomic, &p), nullptr);
        const std::string png = "prtstd_effect_" + std::to_string(f) + ".png";
        if (f == 1 || f == 4 || f == 12)
            lit.push_back(Measure(Draw({atomic}, png.c_str()), emitterRow));
    }
    // Particles appear at the emitter on the first frame.
    EXPECT_GT(lit[0].count, 10);
    EXPECT_GT(lit[0].top, emitterRow - 20);
    // They rise ...
    EXPECT_LT(lit[1].top, lit[0].top - 10);
    EXPECT_LT(lit[2].top, lit[1].top);
    // ... and fade: older particles high up are dimmer than the new ones near the emitter.
    EXPECT_GT(lit[2].countAbove, 20);
    EXPECT_GT(lit[2].countBelow, 20);
    EXPECT_LT(lit[2].MeanAbove() * 3, lit[2].MeanBelow() * 2);
}

} // namespace
