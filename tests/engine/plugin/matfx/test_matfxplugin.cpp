// Material effects: records and their setters, the material sub-chunk (round
// trips of every effect, refused bodies), bumped textures, and the enable
// flags of atomics and sectors.
#include <gtest/gtest.h>

#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/src/bintex.h"
#include "engine/src/pipe/p2/pipeline.h"
#include "engine/src/plcore/err.h"
#include "tests/engine/plugin/matfx/matfx_fixture.h"

namespace {

using MatFXPlugin = MatFXTest;

TEST_F(MatFXPlugin, EveryEffectRoundTripsThroughTheMaterialChunk) {
    Texture* base = Named("base", 0xFFFF0000);
    Texture* bump = Named("bmp", 0xFF808080);
    Texture* env = Named("env", 0xFF00FF00);
    Texture* dual = Named("dual", 0xFF0000FF);
    // The size with no effects set, against which the loop measures the extra bytes of each
    // effect.
    const int32_t plainSize = MaterialStreamGetSize(NewMaterial(base));
    for (uint32_t effects = 0; effects < MATFX_EFFECT_COUNT; ++effects) {
        SCOPED_TRACE(effects);
        Material* m = NewMaterial(base);
        // The effect comes first because it decides which slots exist; the setters below fail
        // without the slot they fill.
        ASSERT_EQ(MatFXMaterialSetEffects(m, effects), m);
        if (effects == MATFX_BUMP || effects == MATFX_BUMPENV) {
            ASSERT_EQ(MatFXMaterialSetBumpTexture(m, bump), m);
            ASSERT_EQ(MatFXMaterialSetBumpMap(m, nullptr, 0.75f), m);
        }
        if (effects == MATFX_ENV || effects == MATFX_BUMPENV) {
            ASSERT_EQ(MatFXMaterialSetEnvMap(m, env, nullptr, 0.5f, 1), m);
        }
        if (effects == MATFX_DUAL || effects == MATFX_UVTRANSFORMDUAL) {
            // 9 and 3 differ from the defaults of 5 and 6, so blend modes that were not really
            // read would show.
            ASSERT_EQ(MatFXMaterialSetDualTexture(m, dual, 9, 3), m);
        }
        if (effects == MATFX_NONE) {
            EXPECT_EQ(MaterialStreamGetSize(m), plainSize);
        } else {
            EXPECT_GT(MaterialStreamGetSize(m), plainSize);
        }

        // RoundTrip also checks that the bytes written are the announced size plus a 12-byte
        // header.
        Material* back = RoundTrip(m);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(MatFXMaterialGetEffects(back), effects);
        MatFX* fx = MatFXMaterialGetData(back);
        if (effects == MATFX_NONE) {
            EXPECT_EQ(fx, nullptr) << "no sub-chunk, no record";
            continue;
        }
        ASSERT_NE(fx, nullptr);
        const MatFX* original = MatFXMaterialGetData(m);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(fx->slots[i].type, original->slots[i].type);
        // MatFXGetSlot gives null when the effect has no slot of that type, so each block below
        // runs just for the effects it concerns.
        if (MatFXEffectSlot* b = MatFXGetSlot(fx, MATFX_SLOT_BUMP)) {
            ASSERT_NE(b->bump.bumpedTexture, nullptr);
            // The letters of "base" and "bmp" taken in turn: b b, a m, s p, and then the e left
            // over.
            EXPECT_STREQ(b->bump.bumpedTexture->name, "bbamspe");
            // The reader must end up with the very texture the original uses, not a second one
            // with the same pixels.
            EXPECT_EQ(b->bump.bumpedTexture, original->slots[0].bump.bumpedTexture);
            EXPECT_EQ(b->bump.bumpTexture, bump);
            EXPECT_FLOAT_EQ(b->bump.coefficient, 0.75f);
            // One over the texture's width of 4.
            EXPECT_FLOAT_EQ(b->bump.invBumpWidth, 0.25f);
        }
        if (MatFXEffectSlot* e = MatFXGetSlot(fx, MATFX_SLOT_ENV)) {
            EXPECT_EQ(e->env.texture, env);
            EXPECT_FLOAT_EQ(e->env.coefficient, 0.5f);
            EXPECT_EQ(e->env.frameBufferAlpha, 1u);
        }
        if (MatFXEffectSlot* d = MatFXGetSlot(fx, MATFX_SLOT_DUAL)) {
            EXPECT_EQ(d->dual.texture, dual);
            EXPECT_EQ(d->dual.srcBlend, 9u);
            EXPECT_EQ(d->dual.dstBlend, 3u);
        }
        // Written again, the read material gives the same bytes.
        EXPECT_EQ(MaterialStreamGetSize(back), MaterialStreamGetSize(m));
    }
}

// The bytes of a texture chunk naming `name`.
std::vector<uint8_t> TextureChunk(Texture* t) {
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    EXPECT_NE(TextureStreamWrite(t, w), nullptr);
    return Written(w);
}

TEST_F(MatFXPlugin, SubChunksWithWrongTypesOrShortBodiesAreRefused) {
    Texture* dual = Named("dual", 0xFF0000FF);
    const std::vector<uint8_t> dualChunk = TextureChunk(dual);
    Texture* missing = Named("missing", 0xFF000000);
    const std::vector<uint8_t> missingChunk = TextureChunk(missing);
    // Renamed after its chunk was taken, so the bytes still ask for "missing" while the dictionary
    // no longer has that name.
    TexDictionaryFindNamedTexture(dictionary, "missing")->name[0] = 'X'; // no longer found
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        bool ok;
    };
    // A body is the effect type and then two slots, each opening with its own type, 0 for an empty
    // one. A dual slot goes on with the two blend modes, a texture flag and, if the flag is 1, the
    // texture chunk. An environment slot has a coefficient, the frame buffer alpha word, a flag
    // and its chunk. The slot types must fit the effect: effect 3 wants bump before environment,
    // and effect 5 has no second slot. The short bodies end where a coefficient or a chunk is
    // still due, or 4 bytes before the end of the chunk.
    const Case cases[] = {
        {"dual with its texture",
         Out{}.U32(4).U32(4).U32(9).U32(1).U32(1).Bytes(dualChunk).U32(0).b, true},
        {"another chunk before the texture",
         Out{}
             .U32(4)
             .U32(4)
             .U32(9)
             .U32(1)
             .U32(1)
             .Bytes(Chunk(CHUNK_STRUCT, {1, 2, 3, 4}))
             .Bytes(dualChunk)
             .U32(0)
             .b,
         true},
        {"a missing texture file is tolerated",
         Out{}.U32(2).U32(2).F32(0.5f).U32(0).U32(1).Bytes(missingChunk).U32(0).b, true},
        {"effect type 7", Out{}.U32(7).U32(0).U32(0).b, false},
        {"dual whose slot says bump", Out{}.U32(4).U32(1).F32(1).U32(0).U32(0).U32(0).b, false},
        {"bump and environment swapped",
         Out{}.U32(3).U32(2).F32(1).U32(0).U32(0).U32(1).F32(1).U32(0).U32(0).b, false},
        {"uv transform with a second slot", Out{}.U32(5).U32(5).U32(4).U32(1).U32(2).U32(0).b,
         false},
        {"short coefficient", Out{}.U32(1).U32(1).b, false},
        {"flag without its chunk", Out{}.U32(4).U32(4).U32(9).U32(1).U32(1).b, false},
        {"texture chunk longer than the sub-chunk",
         Out{}
             .U32(4)
             .U32(4)
             .U32(9)
             .U32(1)
             .U32(1)
             .Bytes(std::vector<uint8_t>(dualChunk.begin(), dualChunk.end() - 4))
             .b,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Material* m = NewMaterial();
        // A copy, since the case is const and StreamMemory is given a pointer to bytes it could
        // change. It has to outlive the stream that reads over it.
        std::vector<uint8_t> body = c.body;
        StreamMemory mem{body.data(), uint32_t(body.size())};
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &mem);
        const bool ok = MatFXMaterialStreamRead(s, int32_t(body.size()), m, 0, 0) != nullptr;
        StreamClose(s, nullptr);
        EXPECT_EQ(ok, c.ok);
        // Taken after every case, so an error left by a refused body cannot pass for one of the
        // next case.
        EngineError e{};
        ErrorGetAndClear(&e);
        // The first byte is the low byte of the effect type. Among the accepted bodies 2 marks the
        // environment case, whose texture cannot be found; the others are dual and must have found
        // theirs.
        if (ok && c.body[0] == 2) {
            const MatFXEffectSlot* env = MatFXGetSlot(MatFXMaterialGetData(m), MATFX_SLOT_ENV);
            ASSERT_NE(env, nullptr);
            EXPECT_EQ(env->env.texture, nullptr);
            EXPECT_FLOAT_EQ(env->env.coefficient, 0.5f);
            EXPECT_EQ(e.code, ERR_NONE) << "the not-found error is cleared";
        } else if (ok) {
            EXPECT_EQ(MatFXMaterialGetDualTexture(m), dual);
            // One reference from its creation and one held by the material.
            EXPECT_EQ(dual->refCount, 2);
        }
        // NewMaterial put it on the fixture's list, so it has to leave the list here or TearDown
        // would destroy it again. Destroying it inside the loop lets the count below be checked
        // for refused bodies as well.
        MaterialDestroy(m);
        materials.pop_back();
        EXPECT_EQ(dual->refCount, 1) << "a material gives its textures back";
    }
}

TEST_F(MatFXPlugin, SettersFollowTheEffectType) {
    Texture* dual = Named("dual", 0xFF0000FF);
    Material* m = NewMaterial();
    EXPECT_EQ(MatFXMaterialGetEffects(m), 0u);
    EXPECT_EQ(MatFXMaterialGetDualTexture(m), nullptr);
    // A material gets its record from MatFXMaterialSetEffects, so a setter called before that has
    // nothing to write to.
    EXPECT_EQ(MatFXMaterialSetDualTexture(m, dual, 5, 6), nullptr) << "no record";
    // The types run from 0 to 6, and a refused type leaves the material without a record.
    EXPECT_EQ(MatFXMaterialSetEffects(m, 7), nullptr);

    ASSERT_EQ(MatFXMaterialSetEffects(m, MATFX_DUAL), m);
    ASSERT_EQ(MatFXMaterialSetDualTexture(m, dual, 9, 1), m);
    EXPECT_EQ(dual->refCount, 2);
    // Setting the same type again must not clear the slots, or the texture set above would be
    // lost.
    ASSERT_EQ(MatFXMaterialSetEffects(m, MATFX_DUAL), m);
    EXPECT_EQ(MatFXMaterialGetDualTexture(m), dual) << "the same type keeps the slots";
    EXPECT_EQ(MatFXMaterialSetDualBlendModes(m, 2, 2), m);
    EXPECT_EQ(MatFXGetSlot(MatFXMaterialGetData(m), MATFX_SLOT_DUAL)->dual.srcBlend, 2u);
    // A setter whose slot the current effect lacks returns null and takes no reference, which the
    // count of 1 further down confirms.
    EXPECT_EQ(MatFXMaterialSetEnvMap(m, dual, nullptr, 1, 0), nullptr) << "no environment slot";
    EXPECT_EQ(MatFXMaterialSetBumpTexture(m, dual), nullptr) << "no bump slot";

    ASSERT_EQ(MatFXMaterialSetEffects(m, MATFX_NONE), m);
    EXPECT_EQ(dual->refCount, 1) << "switching off releases the dual texture";
    EXPECT_NE(MatFXMaterialGetData(m), nullptr) << "the record stays";
    ASSERT_EQ(MatFXMaterialSetEffects(m, MATFX_DUAL), m);
    const MatFXEffectSlot* s = MatFXGetSlot(MatFXMaterialGetData(m), MATFX_SLOT_DUAL);
    // Coming back from MATFX_NONE the slot starts afresh: no texture, and the defaults 5 and 6 in
    // place of the 2 and 2 set before.
    EXPECT_EQ(s->dual.texture, nullptr);
    EXPECT_EQ(s->dual.srcBlend, 5u);
    EXPECT_EQ(s->dual.dstBlend, 6u);

    // Type 6 keeps its dual texture in slot 1; a clone shares the textures.
    ASSERT_EQ(MatFXMaterialSetEffects(m, MATFX_UVTRANSFORMDUAL), m);
    ASSERT_EQ(MatFXMaterialSetDualTexture(m, dual, 5, 6), m);
    // In this effect the dual part is the second slot, after the uv transform in slot 0.
    EXPECT_EQ(MatFXMaterialGetData(m)->slots[1].dual.texture, dual);
    Material* clone = MaterialClone(m);
    ASSERT_NE(clone, nullptr);
    // The fixture destroys the clone, which gives back the reference it added.
    materials.push_back(clone);
    EXPECT_EQ(MatFXMaterialGetEffects(clone), MATFX_UVTRANSFORMDUAL);
    EXPECT_EQ(MatFXMaterialGetDualTexture(clone), dual);
    // One from the texture's creation, one from the material and one from its clone.
    EXPECT_EQ(dual->refCount, 3);
}

TEST_F(MatFXPlugin, BumpedTexturesInterleaveNamesAndCarryTheBumpInAlpha) {
    // Base 4 x 4 in four colours by quadrant; bump 2 x 2, one level per texel.
    Texture* base = Named("xyz", 4, 4, [](int x, int y) {
        // Left is red 0xC0 and right is green 0x40, while the top has blue 0x20 and the bottom
        // 0x80. All four quadrants differ, so a swapped or flipped copy would show.
        return 0xFF000000u | (x < 2 ? 0xC00000u : 0x004000u) | (y < 2 ? 0x20u : 0x80u);
    });
    // The third level has blue without green or red, which shows how the channels are combined:
    // its alpha must still be 0xFF.
    const uint32_t levels[4] = {0x000000, 0x404040, 0x0000FF, 0xFFFFFF};
    Texture* bump =
        Named("ab", 2, 2, [&](int x, int y) { return 0xFF000000u | levels[y * 2 + x]; });

    Material* m = NewMaterial(base);
    ASSERT_EQ(MatFXMaterialSetEffects(m, MATFX_BUMP), m);
    ASSERT_EQ(MatFXMaterialSetBumpTexture(m, bump), m);
    // A reference into the record of `m`, not a copy: it changes when the bump map is taken off
    // further down, so what it shows has to be checked before then.
    const MatFXBumpData& b = MatFXMaterialGetData(m)->slots[0].bump;
    ASSERT_NE(b.bumpedTexture, nullptr);
    EXPECT_STREQ(b.bumpedTexture->name, "xaybz");
    EXPECT_EQ(b.bumpTexture, bump);
    // One over 4, the width of the base and of the bumped texture. The bump map is 2 wide and
    // would have given 0.5.
    EXPECT_FLOAT_EQ(b.invBumpWidth, 0.25f);
    Raster* r = b.bumpedTexture->raster;
    ASSERT_EQ(r->width, 4);
    const uint8_t* p = RasterLock(r, 0, RASTER_LOCK_READ);
    ASSERT_NE(p, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t got;
            std::memcpy(&got, p + y * r->stride + 4 * x, 4);
            const uint32_t colour = (x < 2 ? 0xC00000u : 0x004000u) | (y < 2 ? 0x20u : 0x80u);
            // The bump map is stretched over the base, so each of its texels covers 2 x 2 pixels.
            // Pixel (3, 0) reads level 1, 0x404040, and its alpha is 0x40 from blue or'ed with
            // green.
            const uint32_t alpha =
                (levels[(y / 2) * 2 + x / 2] & 0xFF) | ((levels[(y / 2) * 2 + x / 2] >> 8) & 0xFF);
            EXPECT_EQ(got & 0xFFFFFF, colour) << x << "," << y;
            EXPECT_EQ(got >> 24, alpha) << x << "," << y;
        }
    RasterUnlock(r);

    // The same pair again finds the bumped texture in the dictionary.
    Material* again = NewMaterial(base);
    MatFXMaterialSetEffects(again, MATFX_BUMP);
    ASSERT_EQ(MatFXMaterialSetBumpTexture(again, bump), again);
    // The name made from the pair is the key, so a second material with the same two textures
    // shares the result instead of building another.
    EXPECT_EQ(MatFXMaterialGetData(again)->slots[0].bump.bumpedTexture, b.bumpedTexture);

    // Without a material texture: the bump's name doubled, white colour.
    Material* bare = NewMaterial();
    MatFXMaterialSetEffects(bare, MATFX_BUMP);
    ASSERT_EQ(MatFXMaterialSetBumpTexture(bare, bump), bare);
    Texture* white = MatFXMaterialGetData(bare)->slots[0].bump.bumpedTexture;
    ASSERT_NE(white, nullptr);
    EXPECT_STREQ(white->name, "aabb");
    p = RasterLock(white->raster, 0, RASTER_LOCK_READ);
    uint32_t corner;
    // One row and one pixel in, at (1, 1). The bump's last texel is 0xFFFFFF, so full alpha over
    // white gives 0xFFFFFFFF.
    std::memcpy(&corner, p + white->raster->stride + 4, 4);
    EXPECT_EQ(corner, 0xFFFFFFFFu);
    RasterUnlock(white->raster);

    // No bump map: the step follows the material texture; names stop at 31.
    ASSERT_EQ(MatFXMaterialSetBumpTexture(m, nullptr), m);
    EXPECT_EQ(MatFXMaterialGetData(m)->slots[0].bump.bumpedTexture, nullptr);
    EXPECT_FLOAT_EQ(MatFXMaterialGetData(m)->slots[0].bump.invBumpWidth, 0.25f);
    Texture* longBase = Named("abcdefghijklmnopqrstuvwxyz01234", 0xFF000000);
    Texture* longBump = Named("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0xFF000000);
    Texture* both = MatFXBumpTextureCreate(longBase, longBump);
    ASSERT_NE(both, nullptr);
    // Fifteen whole pairs make 30 characters. A sixteenth would make 32, more than the 31 a name
    // can have, so it is left out rather than split.
    EXPECT_STREQ(both->name, "aAbBcCdDeEfFgGhHiIjJkKlLmMnNoO");
    // Made by a direct call and held by no material, so the test gives it back itself.
    TextureDestroy(both);
}

TEST_F(MatFXPlugin, AtomicFlagsTravelWithTheClumpAndPickThePipeline) {
    Material* m = NewMaterial();
    Geometry* g = Quad(5, 1, GEOMETRY_HAS_POSITIONS, m);
    geometries.push_back(g);
    Atomic* plain = Place(g);
    // A clump with one atomic and no effects, to compare with the clump of `a`, which differs just
    // in having them enabled.
    const int32_t before = ClumpStreamGetSize(clumps.back());
    Atomic* a = Place(g);
    EXPECT_FALSE(MatFXAtomicEffectsEnabled(a));
    Pipeline* p = MatFXAtomicEnableEffects(a);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a->pipeline, p);
    EXPECT_TRUE(MatFXAtomicEffectsEnabled(a));
    EXPECT_EQ(p->ownerPluginId, PLUGIN_ID_MATFX);
    // 12 + 4 is a header and the flag word, 12 + 8 a header and the two words that name the
    // pipeline's owner.
    EXPECT_EQ(ClumpStreamGetSize(clumps.back()), before + 12 + 4 + 12 + 8)
        << "the flag's sub-chunk and the pipeline owner's";
    (void)plain;

    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_NE(ClumpStreamWrite(clumps.back(), w), nullptr);
    std::vector<uint8_t> bytes = Written(w);
    Clump* back =
        ReadChunk(bytes, CHUNK_CLUMP, [](Stream* s, uint32_t) { return ClumpStreamRead(s); });
    ASSERT_NE(back, nullptr);
    clumps.push_back(back);
    Atomic* read = LINK_OWNER(back->atomics.next, Atomic, inClumpLink);
    EXPECT_TRUE(MatFXAtomicEffectsEnabled(read));
    // The flag must do more than survive: reading it picks the same pipeline that enabling the
    // effects by hand had set.
    EXPECT_EQ(read->pipeline, p);

    // Sectors: enabled by the API, or by their sub-chunk when read.
    for (uint32_t flag : {0u, 1u, 2u}) {
        SCOPED_TRACE(flag);
        // 2 is not a flag value but stands for a sector with no sub-chunk at all, which must read
        // like flag 0.
        const std::vector<uint8_t> ext =
            flag == 2 ? std::vector<uint8_t>{} : Chunk(PLUGIN_ID_MATFX, Out{}.U32(flag).b);
        World* w = ReadWorld(WallWorld(GEOMETRY_HAS_POSITIONS, {0, 0, 0, 0}, ext));
        ASSERT_NE(w, nullptr);
        WorldSector* sector = OnlySector(w);
        EXPECT_EQ(MatFXWorldSectorEffectsEnabled(sector), flag == 1);
        EXPECT_EQ(sector->pipeline, flag == 1 ? MatFXD3D8WorldSectorPipeline() : nullptr);
        // Enabling works from each starting state, also when the sub-chunk has already set the
        // pipeline.
        EXPECT_EQ(MatFXWorldSectorEnableEffects(sector), MatFXD3D8WorldSectorPipeline());
        EXPECT_EQ(sector->pipeline, MatFXD3D8WorldSectorPipeline());
        EXPECT_TRUE(MatFXWorldSectorEffectsEnabled(sector));
        // The world is not on any list of the fixture here, so each pass destroys its own.
        WorldDestroy(w);
    }
    // A flag sub-chunk shorter than its word fails the read.
    EXPECT_EQ(
        ReadWorld(WallWorld(GEOMETRY_HAS_POSITIONS, {0, 0, 0, 0}, Chunk(PLUGIN_ID_MATFX, {1, 0}))),
        nullptr);
}

} // namespace
