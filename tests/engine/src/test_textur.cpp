/*
 * Checks how textures and texture dictionaries behave for a caller: reference counts, names,
 * raster changes, list order, lookup by name and reading from picture files. A test typically
 * builds textures with MakeTexture, hands them to a dictionary, acts on them and then looks at
 * what is left. The engine and the in-memory raster device come from the fixture, so a raster
 * missing from the device's map has been destroyed. A texture owns its raster, and a dictionary
 * gives up one reference to each of its textures when it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/src/plcore/err.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "tests/engine/src/texture_fixture.h"

namespace {

using Textures = TextureTest;

// The walk goes on while the callback returns non-null, so the lambda hands back t. Names come out
// in walk order.
std::vector<std::string> Names(TexDictionary* d) {
    std::vector<std::string> names;
    TexDictionaryForAllTextures(
        d,
        [](Texture* t, void* data) {
            static_cast<std::vector<std::string>*>(data)->push_back(t->name);
            return t;
        },
        &names);
    return names;
}

TEST_F(Textures, CreateNamesAndReferenceCounting) {
    Raster* raster = RasterCreate(4, 4, 0, RASTER_TYPE_TEXTURE);
    ASSERT_NE(raster, nullptr);
    Texture* t = TextureCreate(raster);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->raster, raster);
    EXPECT_EQ(t->dictionary, nullptr);
    EXPECT_EQ(t->filterAddressing, 0x1101u);
    EXPECT_EQ(t->refCount, 1);
    EXPECT_STREQ(t->name, "");
    EXPECT_STREQ(t->maskName, "");
    EXPECT_EQ(PluginWord(t), 0u);

    // A long name is cut to 31 characters and reported; a short one is padded with zeros.
    const std::string forty(40, 'x');
    EXPECT_EQ(TextureSetName(t, forty.c_str()), t);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_NAME_TOO_LONG}));
    EXPECT_EQ(std::string(t->name), std::string(31, 'x'));
    TextureSetName(t, "rock");
    // 31 characters is the longest name that fits, so this must not raise an error; TakeError
    // above has already cleared the earlier one.
    TextureSetMaskName(t, std::string(31, 'm').c_str());
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_NONE}));
    EXPECT_STREQ(t->name, "rock");
    for (int i = 4; i < TEXTURE_NAME_SIZE; ++i) EXPECT_EQ(t->name[i], '\0') << i;
    EXPECT_EQ(std::string(t->maskName), std::string(31, 'm'));

    // Two owners: the first destroy only drops a reference.
    ++t->refCount;
    EXPECT_EQ(TextureDestroy(t), 1);
    EXPECT_EQ(t->refCount, 1);
    EXPECT_EQ(FakeTextureDevice::Get().rasters.count(raster), 1u);
    // Taken with the count at 1, so the difference below belongs to the final destroy alone.
    const int64_t before = Live();
    EXPECT_EQ(TextureDestroy(t), 1);
    EXPECT_EQ(FakeTextureDevice::Get().rasters.count(raster), 0u);
    EXPECT_EQ(Live(), before - 3); // texture record, raster record, device raster
}

TEST_F(Textures, SetRasterGoesThroughTheDeviceUnlessNull) {
    Texture* t = MakeTexture("a");
    Raster* other = RasterCreate(2, 2, 0, RASTER_TYPE_TEXTURE);
    // Changing a texture's raster does not destroy the previous one, so the pointer is kept and
    // destroyed by hand at the end.
    Raster* old = t->raster;
    EXPECT_EQ(TextureSetRaster(t, nullptr), t);
    EXPECT_EQ(t->raster, nullptr);
    // With the device refusing, the call returns null and the texture keeps the raster it had,
    // here null.
    g_engine->standardFunctions.slots[STDFN_TEXTURE_SET_RASTER] = StubReturnFalse;
    EXPECT_EQ(TextureSetRaster(t, other), nullptr);
    EXPECT_EQ(t->raster, nullptr);
    FakeTextureDevice::Install();
    EXPECT_EQ(TextureSetRaster(t, other), t);
    EXPECT_EQ(t->raster, other);
    RasterDestroy(old);
    TextureDestroy(t);
}

// A watched texture's new raster raises the engine's count of watched
// changes; an unwatched texture's, or the same raster again, does not.
TEST_F(Textures, AWatchedTextureCountsANewRaster) {
    FakeTextureDevice::Install();
    Texture* t = MakeTexture("a");
    Raster* old = t->raster;
    Raster* other = RasterCreate(2, 2, 0, RASTER_TYPE_TEXTURE);
    uint32_t before = EngineWatchedChanges();
    TextureSetRaster(t, other);
    EXPECT_EQ(EngineWatchedChanges(), before);
    t->watched = 1;
    TextureSetRaster(t, other);
    EXPECT_EQ(EngineWatchedChanges(), before);
    TextureSetRaster(t, old);
    EXPECT_NE(EngineWatchedChanges(), before);
    before = EngineWatchedChanges();
    // Taking the raster away counts as a change too. It leaves t without one, so both rasters are
    // destroyed separately below.
    TextureSetRaster(t, nullptr);
    EXPECT_NE(EngineWatchedChanges(), before);
    RasterDestroy(other);
    RasterDestroy(old);
    TextureDestroy(t);
}

TEST_F(Textures, DictionariesListNewestFirstAndMoveTextures) {
    TexDictionary* d1 = TexDictionaryCreate();
    TexDictionary* d2 = TexDictionaryCreate();
    ASSERT_NE(d1, nullptr);
    EXPECT_EQ(d1->object.type, 6);
    Texture* a = MakeTexture("first");
    Texture* b = MakeTexture("second");
    Texture* c = MakeTexture("third");
    // New textures go to the front of the list, so adding first, second, third reads back as
    // third, second, first.
    for (Texture* t : {a, b, c}) EXPECT_EQ(TexDictionaryAddTexture(d1, t), t);
    EXPECT_EQ(Names(d1), (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_EQ(b->dictionary, d1);

    // Adding to another dictionary moves it; the count of references stays.
    TexDictionaryAddTexture(d2, b);
    EXPECT_EQ(b->dictionary, d2);
    EXPECT_EQ(b->refCount, 1);
    EXPECT_EQ(Names(d1), (std::vector<std::string>{"third", "first"}));
    EXPECT_EQ(Names(d2), (std::vector<std::string>{"second"}));

    // A walk stops at the first null result.
    int calls = 0;
    // d1 still holds two textures, so a walk that ignored the null would make calls 2.
    TexDictionaryForAllTextures(
        d1,
        [](Texture*, void* n) -> Texture* {
            ++*static_cast<int*>(n);
            return nullptr;
        },
        &calls);
    EXPECT_EQ(calls, 1);

    // A walk may destroy the texture it is given.
    EXPECT_EQ(TexDictionaryForAllTextures(
                  d1,
                  [](Texture* t, void*) {
                      // t is gone after this and is returned merely as a non-null value that keeps
                      // the walk going, so the walk must have its next link before the callback
                      // runs.
                      TextureDestroy(t);
                      return t;
                  },
                  nullptr),
              d1);
    EXPECT_TRUE(Names(d1).empty());
    EXPECT_EQ(TexDictionaryDestroy(d1), 1);
    EXPECT_EQ(TexDictionaryDestroy(d2), 1);
    EXPECT_TRUE(FakeTextureDevice::Get().rasters.empty());
}

TEST_F(Textures, FindingByNameFoldsAsciiCaseOnly) {
    TexDictionary* d = TexDictionaryCreate();
    Texture* wall = MakeTexture("Wall");
    Texture* wall2 = MakeTexture("Wall2");
    // In Latin-1, C9 is a capital E with an acute accent and E9 the small one. The letter t is not
    // a hex digit, so it ends the escape.
    Texture* accent = MakeTexture("\xC9t\xC9");
    for (Texture* t : {wall, wall2, accent}) TexDictionaryAddTexture(d, t);
    struct Case {
        const char* name;
        Texture* expected;
    };
    // Wal and Wall22 show that a prefix or a longer name is no match. In the accented names t
    // matches T, while C9 and E9 stay different.
    for (const Case& c :
         {Case{"Wall", wall}, Case{"WALL", wall}, Case{"wall", wall}, Case{"wALL2", wall2},
          Case{"Wal", nullptr}, Case{"Wall22", nullptr}, Case{"\xC9T\xC9", accent},
          Case{"\xE9t\xE9", nullptr}, Case{"", nullptr}}) {
        EXPECT_EQ(TexDictionaryFindNamedTexture(d, c.name), c.expected) << c.name;
    }
    TexDictionaryDestroy(d);
}

TEST_F(Textures, DestroyingADictionaryKeepsTexturesHeldElsewhere) {
    TexDictionary* d = TexDictionaryCreate();
    Texture* kept = MakeTexture("kept");
    Texture* dropped = MakeTexture("dropped");
    TexDictionaryAddTexture(d, kept);
    TexDictionaryAddTexture(d, dropped);
    ++kept->refCount; // a material holds it too
    TexDictionarySetCurrent(d);
    Raster* droppedRaster = dropped->raster;
    // Gives up one reference per texture: kept goes from 2 to 1 and lives on, dropped goes from 1
    // to 0 and takes its raster along.
    EXPECT_EQ(TexDictionaryDestroy(d), 1);
    EXPECT_EQ(TexDictionaryGetCurrent(), nullptr);
    EXPECT_EQ(kept->refCount, 1);
    EXPECT_EQ(kept->dictionary, nullptr);
    // A link pointing at itself is the unlisted state, so nothing in kept still leads to the
    // destroyed dictionary.
    EXPECT_EQ(kept->link.next, &kept->link);
    EXPECT_EQ(FakeTextureDevice::Get().rasters.count(droppedRaster), 0u);
    TextureDestroy(kept);
}

TEST_F(Textures, FindDefaultSearchesTheCurrentDictionaryOrAllNewestFirst) {
    TexDictionary* start = TexDictionaryGetCurrent();
    ASSERT_NE(start, nullptr); // made by the module
    TexDictionary* older = TexDictionaryCreate();
    TexDictionary* newer = TexDictionaryCreate();
    Texture* inOlder = MakeTexture("shared");
    Texture* inNewer = MakeTexture("shared");
    TexDictionaryAddTexture(older, inOlder);
    TexDictionaryAddTexture(newer, inNewer);

    EXPECT_EQ(TextureFindDefault("shared"), nullptr); // only the current one is searched
    TexDictionarySetCurrent(older);
    EXPECT_EQ(TextureFindDefault("SHARED"), inOlder);
    // With no current dictionary the search covers the existing ones, starting from the one
    // created last.
    TexDictionarySetCurrent(nullptr);
    EXPECT_EQ(TextureFindDefault("shared"), inNewer);
    TexDictionaryDestroy(newer);
    EXPECT_EQ(TextureFindDefault("shared"), inOlder);
    TexDictionaryDestroy(older);
    EXPECT_EQ(TextureFindDefault("shared"), nullptr);
}

TEST_F(Textures, ReadFindsALoadedTextureWithoutTouchingFiles) {
    Texture* t = MakeTexture("brick");
    TexDictionaryAddTexture(TexDictionaryGetCurrent(), t);
    // A picture of the same name is put on disk so that an unwanted file read would show up in
    // PicturesRead.
    WritePicture("brick.tpx", TestPicture::Solid(4, 4, 1, 2, 3));
    EXPECT_EQ(TextureRead("BRICK", "some mask"), t);
    // The reader gets a reference of its own, which the destroy below gives back; the first one
    // stays with the dictionary.
    EXPECT_EQ(t->refCount, 2);
    EXPECT_TRUE(PicturesRead().empty());
    TextureDestroy(t);
}

TEST_F(Textures, ReadMissingTextureFromAPictureJoinsTheCurrentDictionary) {
    WritePicture("brick.tpx", TestPicture::Solid(4, 4, 1, 2, 3));
    TexDictionary* d = TexDictionaryCreate();
    TexDictionarySetCurrent(d);
    Texture* t = TextureRead("brick", nullptr);
    ASSERT_NE(t, nullptr);
    // This single reference belongs to the dictionary, so t is not destroyed by itself; destroying
    // d at the end does it.
    EXPECT_EQ(t->refCount, 1);
    EXPECT_EQ(t->dictionary, d);
    EXPECT_EQ(TexDictionaryFindNamedTexture(d, "brick"), t);
    EXPECT_EQ(PicturesRead().size(), 1u);

    // With no dictionary current it stays unlisted.
    TexDictionarySetCurrent(nullptr);
    WritePicture("stone.tpx", TestPicture::Solid(2, 2, 9, 9, 9));
    Texture* loose = TextureRead("stone", "");
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->dictionary, nullptr);
    TextureDestroy(loose);
    TexDictionaryDestroy(d);
}

TEST_F(Textures, ReadOfAnUnknownNameFailsAndLeavesNothing) {
    const int64_t before = Live();
    EXPECT_EQ(TextureRead("nothing", nullptr), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_CORE, ERR_TEXTURE_NOT_FOUND}));
    EXPECT_EQ(Live(), before);
}

TEST_F(Textures, StoppingTheEngineDestroysTheDefaultDictionaryAndItsTextures) {
    TexDictionary* start = TexDictionaryGetCurrent();
    Texture* t = MakeTexture("left");
    TexDictionaryAddTexture(start, t);
    // The test does not destroy t; an empty device after the stop shows that the dictionary
    // released it with its raster.
    EXPECT_TRUE(EngineStop());
    EXPECT_TRUE(FakeTextureDevice::Get().rasters.empty());
}

TEST_F(Textures, MipmappingFlagsAreModuleWide) {
    EXPECT_EQ(TextureGetMipmapping(), 0);
    EXPECT_EQ(TextureGetAutoMipmapping(), 0);
    EXPECT_EQ(TextureSetMipmapping(1), 1);
    EXPECT_EQ(TextureSetAutoMipmapping(1), 1);
    EXPECT_EQ(TextureGetMipmapping(), 1);
    EXPECT_EQ(TextureGetAutoMipmapping(), 1);
}

} // namespace
