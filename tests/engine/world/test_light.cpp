/*
 * Tests the light module through its public calls: creation defaults, the grey flag, the chunk
 * format, frame links and clean-up at engine close. The fixture brings up an engine with the light
 * module and one extra plugin whose stream reader always fails, registering both between
 * EngineInit and EngineOpen. Write turns a light into bytes held in memory and Read parses such
 * bytes back, so a test can compare, cut or extend a chunk by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/world/light.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

// Null is how a read callback reports failure. NoWrite reports success by handing the stream back.
Stream* FailingRead(Stream*, int32_t, void*, int32_t, int32_t) { return nullptr; }
Stream* NoWrite(Stream* s, int32_t, const void*, int32_t, int32_t) { return s; }
// A size of 0 keeps this plugin's data out of written lights, which is why their extension stays
// empty.
int32_t NoSize(const void*, int32_t, int32_t) { return 0; }
// The same id has to appear in the hand-made extension further down, or FailingRead would not be
// reached.
constexpr uint32_t kFailingPlugin = 0x7711;

class Lights : public ::testing::Test {
protected:
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, 0, 0));
        ASSERT_GE(EngineRegisterPlugin(sizeof(FreeList*), ENGINE_MODULE_LIGHT, LightModuleOpen,
                                       LightModuleClose),
                  0);
        ASSERT_GE(LightRegisterPlugin(4, kFailingPlugin, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(LightSetStreamCallbacks(kFailingPlugin, FailingRead, NoWrite, NoSize), 0);
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }
    void TearDown() override { EngineFixtureBase::ShutDown(); }

    // StreamClose hands the memory buffer over through out, so it must be freed with EngineFree
    // once the bytes are copied.
    static std::vector<uint8_t> Write(const Light* l) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_NE(LightStreamWrite(l, s), nullptr);
        StreamMemory out{};
        StreamClose(s, &out);
        std::vector<uint8_t> bytes(out.start, out.start + out.length);
        EngineFree(out.start);
        return bytes;
    }
    static Light* Read(std::vector<uint8_t>& bytes) {
        return ReadChunk(bytes, CHUNK_LIGHT,
                         [](Stream* s, uint32_t) { return LightStreamRead(s); });
    }
};

TEST_F(Lights, NewSpotLight) {
    // A new light is stamped one behind the current light frame: 7 here gives 6 below.
    g_engine->lightFrame = 7;
    Light* l = LightCreate(LIGHT_SPOT);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->object.object.type, OBJECT_TYPE_LIGHT);
    EXPECT_EQ(LightGetType(l), LIGHT_SPOT);
    EXPECT_EQ(l->object.object.flags, LIGHT_LIGHTS_ATOMICS | LIGHT_LIGHTS_WORLD);
    EXPECT_EQ(l->object.object.privateFlags, LIGHT_PRIVATE_GREY);
    EXPECT_FLOAT_EQ(l->radius, 0.0f);
    EXPECT_FLOAT_EQ(l->color.green, 1.0f);
    EXPECT_FLOAT_EQ(l->coneValue, 1.0f);
    EXPECT_FLOAT_EQ(LightGetConeAngle(l), 3.1415927f);
    EXPECT_EQ(l->lightStamp, 6);
    // The readings fit a coneValue that is minus the cosine of the angle: 1 gives pi and 0 gives
    // pi/2. A value of -1.5 is outside the cosine's range and has to be clamped to an angle of 0,
    // not turned into NaN.
    l->coneValue = 0.0f;
    EXPECT_NEAR(LightGetConeAngle(l), 3.1415927f / 2, 1e-6f);
    l->coneValue = -1.5f;
    EXPECT_FLOAT_EQ(LightGetConeAngle(l), 0.0f);
    LightDestroy(l);
}

TEST_F(Lights, ColourSetsTheGreyFlag) {
    Light* l = LightCreate(LIGHT_POINT);
    // The tinted colour differs in green alone, which is enough to clear the flag.
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f}, tinted[4] = {0.5f, 0.4f, 0.5f, 1.0f};
    LightSetColor(l, tinted);
    EXPECT_EQ(l->object.object.privateFlags, 0);
    LightSetColor(l, grey);
    EXPECT_EQ(l->object.object.privateFlags, LIGHT_PRIVATE_GREY);
    LightDestroy(l);
}

TEST_F(Lights, ChunkRoundTripAndStructWord) {
    Light* l = LightCreate(LIGHT_POINT);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 0.2f};
    LightSetColor(l, colour);
    l->radius = 12.5f;
    std::vector<uint8_t> bytes = Write(l);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(12 + LightStreamGetSize(l)));
    // The 48 bytes are a 12-byte struct header, 24 bytes of struct and the 12-byte header of an
    // empty extension. The light's own 12-byte header is not part of the reported size.
    EXPECT_EQ(LightStreamGetSize(l), 48);
    // The struct data starts at 24, after two chunk headers, and its sixth and last word packs the
    // light type in the high half and the object flags in the low half.
    EXPECT_EQ(ReadU32LE(bytes.data() + 24 + 20), (0x80u << 16) | 0x03u);

    Light* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LightGetType(back), LIGHT_POINT);
    EXPECT_FLOAT_EQ(back->radius, 12.5f);
    EXPECT_FLOAT_EQ(back->color.blue, 0.75f);
    EXPECT_FLOAT_EQ(back->color.alpha, 1.0f); // alpha is not stored
    EXPECT_EQ(back->object.object.privateFlags, 0);
    EXPECT_EQ(back->object.object.flags, 0x03);
    std::vector<uint8_t> again = Write(back);
    EXPECT_EQ(again, bytes);
    LightDestroy(back);
    LightDestroy(l);
}

TEST_F(Lights, BadChunksLeaveNothingAllocated) {
    Light* l = LightCreate(LIGHT_DIRECTIONAL);
    std::vector<uint8_t> good = Write(l);
    LightDestroy(l);

    // Ends 10 bytes into the 24-byte struct.
    std::vector<uint8_t> shortStruct(good.begin(), good.begin() + 24 + 10);
    EXPECT_EQ(Read(shortStruct), nullptr);

    // The struct is whole, but the extension header that must follow is gone.
    std::vector<uint8_t> noExtension(good.begin(), good.begin() + 24 + 24);
    EXPECT_EQ(Read(noExtension), nullptr);

    // An extension whose plugin refuses its data destroys the new light.
    std::vector<uint8_t> refused(good.begin(), good.begin() + 24 + 24);
    // These words form an extension of 16 bytes: a plugin header of 12 (id, length 4, version
    // word) and one data word of 0.
    for (uint32_t v : {CHUNK_EXTENSION, 16u, 0x1400FFFFu, kFailingPlugin, 4u, 0x1400FFFFu, 0u}) {
        uint8_t w[4];
        WriteU32LE(w, v);
        refused.insert(refused.end(), w, w + 4);
    }
    EXPECT_EQ(Read(refused), nullptr);
}

TEST_F(Lights, ModuleCloseDestroysLightsLeftAlive) {
    Light* l = LightCreate(LIGHT_AMBIENT);
    Frame* f = FrameCreate();
    LightSetFrame(l, f);
    EXPECT_EQ(LightGetFrame(l), f);
    EXPECT_FALSE(LinkListEmpty(&f->objects));
    // The frame is about to be destroyed while the light lives on, so the light leaves the frame's
    // object list first.
    LightSetFrame(l, nullptr);
    EXPECT_TRUE(LinkListEmpty(&f->objects));
    FrameDestroy(f);
    LightCreate(LIGHT_SPOT_SOFT); // left for the module's close; the leak checker watches
}

} // namespace
