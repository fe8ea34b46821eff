/*
 * Checks how textures and texture dictionaries are written to and read from chunk streams.
 * Expected bytes and odd texture bodies are put together with a small chainable builder, while
 * most dictionary input comes from the writer and is then patched or cut. Texture bodies are read
 * from a memory stream, and a marker chunk placed after them shows that the reader stopped exactly
 * at the end. Failure tests compare the live count before and after, and take the pending error so
 * that it does not carry over into the next check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/src/bintex.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/err.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "tests/engine/src/plcore/chunk_read.h"
#include "tests/engine/src/texture_fixture.h"

namespace {

// 0x5000 << 14 is 0x14000000, so the stamp comes to 0x1400FFFF.
constexpr uint32_t kStamp = (0x35000 - 0x30000) << 14 | 0xFFFF; // version 0x35000, build 0xFFFF

// Chunk bytes built by hand.
struct Bytes {
    std::vector<uint8_t> data;
    // Each chunk starts with 12 bytes: type, body length and stamp. A stamp of 0 stands for the
    // library's own, so a caller passes one just to imitate another version.
    Bytes& Header(uint32_t type, uint32_t length, uint32_t stamp = 0) {
        PutLE(data, type, 4);
        PutLE(data, length, 4);
        PutLE(data, stamp ? stamp : LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD), 4);
        return *this;
    }
    Bytes& Word(uint32_t v) {
        PutLE(data, v, 4);
        return *this;
    }
    Bytes& Raw(const std::string& s) {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& String(const std::string& s) {
        std::string padded = s;
        // Leaves room for at least one NUL: "rock" takes (4 + 4) & ~3 = 8 bytes, "abc" takes 4,
        // and an empty name takes 4.
        padded.resize((s.size() + 4) & ~size_t{3}, '\0');
        return Header(CHUNK_STRING, static_cast<uint32_t>(padded.size())).Raw(padded);
    }
    Bytes& Struct(uint32_t flags) { return Header(CHUNK_STRUCT, 4).Word(flags); }
    Bytes& EmptyExtension() { return Header(CHUNK_EXTENSION, 0); }
    // A texture chunk body: struct, name, mask, empty extension.
    Bytes& TextureBody(uint32_t flags, const std::string& name, const std::string& mask) {
        return Struct(flags).String(name).String(mask).EmptyExtension();
    }
    // A marker chunk that shows where the stream stands.
    Bytes& Marker() { return Header(0x7777, 0); }
};

class TextureStreams : public TextureTest {
protected:
    FakeTextureDevice& dev = FakeTextureDevice::Get();

    std::vector<uint8_t> Write(Texture* t) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_EQ(TextureStreamWrite(t, s), t);
        return CloseWritten(s);
    }
    std::vector<uint8_t> Write(TexDictionary* d) {
        Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
        EXPECT_EQ(TexDictionaryStreamWrite(d, s), d);
        return CloseWritten(s);
    }
    // Reads a texture chunk body (after its header) and checks the marker follows.
    Texture* ReadBody(std::vector<uint8_t> bytes, bool markerFollows = true) {
        // The bytes start at the body, because TextureStreamRead expects the chunk header to be
        // consumed already. Pass false for markerFollows where the read fails part way, since the
        // stream then need not stand at the marker.
        Stream* s = ReadOver(bytes);
        Texture* t = TextureStreamRead(s);
        if (markerFollows) {
            uint32_t type = 0;
            EXPECT_TRUE(StreamReadChunkHeader(s, &type, nullptr, nullptr, nullptr));
            EXPECT_EQ(type, 0x7777u);
        }
        StreamClose(s, nullptr);
        return t;
    }
    TexDictionary* ReadDictionary(std::vector<uint8_t> bytes, bool sized) {
        // The sized reader also gets the chunk's length, so it can check the count against it
        // before it makes anything.
        return ReadChunk(bytes, CHUNK_TEX_DICTIONARY, [sized](Stream* s, uint32_t length) {
            return sized ? TexDictionaryStreamReadSized(s, length) : TexDictionaryStreamRead(s);
        });
    }
    static std::vector<std::string> Names(TexDictionary* d) {
        std::vector<std::string> names;
        // The list is circular and d->textures is its sentinel, not a texture; LINK_OWNER gets
        // from the embedded link back to the texture around it.
        for (EngineLink* l = d->textures.next; l != &d->textures; l = l->next) {
            names.push_back(LINK_OWNER(l, Texture, link)->name);
        }
        return names;
    }
};

TEST_F(TextureStreams, TextureChunkLayout) {
    ASSERT_EQ(LibraryStampEncode(LIBRARY_VERSION, LIBRARY_BUILD), kStamp);
    Texture* rock = MakeTexture("rock");
    rock->filterAddressing = 0x3206;
    // Stale bytes after the name never reach the file.
    rock->name[10] = 'z';
    const std::vector<uint8_t> bytes = Write(rock);
    Bytes expected;
    // The fixed part is 52 bytes: a 12-byte header for each of struct, name, mask and extension,
    // plus the 4-byte flags. Name and mask add 8 + 4, giving 64.
    expected.Header(CHUNK_TEXTURE, 52 + 8 + 4)
        .Struct(0x3206 | TEXTURE_STREAM_NO_AUTO_MIPMAP)
        .Header(CHUNK_STRING, 8)
        .Raw(std::string("rock\0\0\0\0", 8))
        .Header(CHUNK_STRING, 4)
        .Raw(std::string(4, '\0'))
        .EmptyExtension();
    EXPECT_EQ(bytes, expected.data);
    EXPECT_EQ(TextureStreamGetSize(rock), 64);

    // String lengths: the name plus at least one NUL, to a multiple of four.
    struct Case {
        size_t length;
        int32_t size;
    };
    for (const Case& c :
         {Case{0, 52 + 4 + 4}, Case{3, 52 + 4 + 4}, Case{4, 52 + 8 + 4}, Case{31, 52 + 32 + 4}}) {
        TextureSetName(rock, std::string(c.length, 'a').c_str());
        EXPECT_EQ(TextureStreamGetSize(rock), c.size) << c.length;
        // The reported size excludes the texture chunk's own 12-byte header.
        EXPECT_EQ(Write(rock).size(), static_cast<size_t>(c.size) + 12);
    }
    // Plugin data goes into the extension.
    PluginWord(rock) = 0xABCD;
    // The extension grows by a 12-byte plugin header and the 4-byte word.
    EXPECT_EQ(TextureStreamGetSize(rock), 52 + 32 + 4 + 16);
    TextureDestroy(rock);
}

TEST_F(TextureStreams, FlagBitSixteenTellsWhetherLevelsAreBuiltByTheDevice) {
    Texture* plain = MakeTexture("p");
    Texture* bare = TextureCreate(nullptr);
    Raster* autoRaster = RasterCreate(4, 4, 0,
                                      RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 |
                                          RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP);
    Texture* automatic = TextureCreate(autoRaster);
    struct Case {
        Texture* t;
        uint32_t flags;
    };
    // The bit is set for a raster whose levels the device does not build; a texture without a
    // raster leaves it clear, just as an automatic one does.
    for (const Case& c : {Case{plain, 0x11101}, Case{bare, 0x1101}, Case{automatic, 0x1101}}) {
        const std::vector<uint8_t> bytes = Write(c.t);
        // The flags follow two 12-byte headers, the texture's and the struct's.
        EXPECT_EQ(ReadU32LE(bytes.data() + 24), c.flags);
    }
    for (Texture* t : {plain, bare, automatic}) TextureDestroy(t);
}

TEST_F(TextureStreams, ReadingAChunkOfALoadedTextureKeepsItsSettings) {
    Texture* rock = MakeTexture("rock");
    rock->filterAddressing = 0x2202;
    PluginWord(rock) = 0x55;
    TexDictionaryAddTexture(TexDictionaryGetCurrent(), rock);
    std::vector<uint8_t> bytes = Write(rock);
    // The live texture now differs from the written bytes in both places, so the checks tell which
    // value came from the stream.
    rock->filterAddressing = 0x3301;
    PluginWord(rock) = 0;
    Stream* s = ReadOver(bytes);
    ASSERT_TRUE(StreamFindChunk(s, CHUNK_TEXTURE, nullptr, nullptr));
    EXPECT_EQ(TextureStreamRead(s), rock);
    StreamClose(s, nullptr);
    // One reference from creation and one from the read, hence the two destroys below.
    EXPECT_EQ(rock->refCount, 2);
    EXPECT_EQ(rock->filterAddressing, 0x3301u);
    EXPECT_EQ(PluginWord(rock), 0x55u); // the extension is read into it
    EXPECT_TRUE(PicturesRead().empty());
    TextureDestroy(rock);
    TextureDestroy(rock);
}

TEST_F(TextureStreams, FilterModeChoosesHowThePictureIsRead) {
    WritePicture("wood.tpx", TestPicture::Solid(4, 4, 1, 2, 3));
    WritePicture("woodm1.tpx", TestPicture::Solid(2, 2, 1, 2, 3));
    WritePicture("woodm2.tpx", TestPicture::Solid(1, 1, 1, 2, 3));
    struct Case {
        uint32_t flags;
        uint32_t word;
        uint8_t format;
        size_t files;
    };
    // A low byte of 2 loads a single picture. A low byte of 6 asks for mipmap levels, which are
    // left to the device and need one file, unless bit 16 is set: then woodm1 and woodm2 are read
    // as well, making 3 files. In the first case the zero in bits 12 to 15 comes back as 1, so
    // 0x0102 becomes 0x1102.
    for (const Case& c :
         {Case{0x0102, 0x1102, RASTER_FORMAT_8888 >> 8, 1},
          Case{0x3306, 0x3306,
               (RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP | RASTER_FORMAT_AUTO_MIPMAP) >> 8, 1},
          Case{0x13306, 0x3306, (RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP) >> 8, 3}}) {
        SCOPED_TRACE(c.flags);
        PicturesRead().clear();
        // The first case needs mipmapping off and the second needs automatic levels on, so the
        // reader must override these settings and then restore them.
        TextureSetMipmapping(1);
        TextureSetAutoMipmapping(0);
        Texture* t = ReadBody(Bytes().TextureBody(c.flags, "wood", "").Marker().data);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->filterAddressing, c.word);
        EXPECT_EQ(t->raster->format, c.format);
        EXPECT_EQ(PicturesRead().size(), c.files);
        // The module's flags are as they were.
        EXPECT_EQ(TextureGetMipmapping(), 1);
        EXPECT_EQ(TextureGetAutoMipmapping(), 0);
        TextureDestroy(t);
    }
}

TEST_F(TextureStreams, AMissingTextureIsSkippedAndReported) {
    Bytes body;
    // The extension holds 12 + 4 bytes of plugin data; the reader must get past them even without
    // a texture to attach them to, or the marker would not come next.
    body.Struct(0x1101)
        .String("ghost")
        .String("")
        .Header(CHUNK_EXTENSION, 16)
        .Header(0x999, 4)
        .Word(1);
    TextureSetAutoMipmapping(1);
    const int64_t before = Live();
    EXPECT_EQ(ReadBody(body.Marker().data), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_CORE, ERR_TEXTURE_NOT_FOUND}));
    EXPECT_EQ(TextureGetAutoMipmapping(), 1);
    EXPECT_EQ(Live(), before);
}

TEST_F(TextureStreams, NamesFromStreamsAreBoundedAndAlwaysTerminated) {
    Texture* rock = MakeTexture("rock");
    TexDictionaryAddTexture(TexDictionaryGetCurrent(), rock);

    // A 16-bit name, after a chunk of another kind that is skipped.
    Bytes wide;
    // Ten bytes are four letters and a terminator, two bytes each.
    wide.Struct(0x1101).Header(0x55, 3).Raw("abc").Header(CHUNK_UNICODE_STRING, 10);
    for (char ch : std::string("rock"))
        wide.data.insert(wide.data.end(), {static_cast<uint8_t>(ch), 0});
    wide.data.insert(wide.data.end(), {0, 0});
    wide.String("").EmptyExtension().Marker();
    EXPECT_EQ(ReadBody(wide.data), rock);

    // A 500-byte name without any NUL: 127 characters are kept, the rest skipped.
    const std::string longName(500, 'q');
    Bytes longer;
    longer.Struct(0x1101)
        .Header(CHUNK_STRING, 500)
        .Raw(longName)
        .String("")
        .EmptyExtension()
        .Marker();
    // A texture named with 31 q's is present, so a lookup that compared just the first 31
    // characters would wrongly return it.
    Texture* named = MakeTexture(std::string(31, 'q').c_str());
    TexDictionaryAddTexture(TexDictionaryGetCurrent(), named);
    EXPECT_EQ(ReadBody(longer.data), nullptr); // 127 q's name no texture
    TakeError();

    // A long 16-bit name likewise.
    Bytes longWide;
    longWide.Struct(0x1101).Header(CHUNK_UNICODE_STRING, 600);
    for (int i = 0; i < 300; ++i) longWide.data.insert(longWide.data.end(), {'w', 0});
    longWide.String("").EmptyExtension().Marker();
    EXPECT_EQ(ReadBody(longWide.data), nullptr);
    TakeError();

    // A longer struct is skipped past; a shorter one is refused.
    Bytes wideStruct;
    wideStruct.Header(CHUNK_STRUCT, 8)
        .Word(0x1101)
        .Word(0xDEAD)
        .String("rock")
        .String("")
        .EmptyExtension()
        .Marker();
    EXPECT_EQ(ReadBody(wideStruct.data), rock);
    Bytes shortStruct;
    shortStruct.Header(CHUNK_STRUCT, 2).Raw("ab").String("rock").String("").EmptyExtension();
    EXPECT_EQ(ReadBody(shortStruct.data, false), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_READ_FAILED}));

    // Versions outside the accepted range.
    Bytes oldName;
    oldName.Struct(0x1101).Header(CHUNK_STRING, 8, LibraryStampEncode(0x30000, 1)).Raw("rock    ");
    EXPECT_EQ(ReadBody(oldName.data, false), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_BAD_CHUNK_VERSION}));
    // Creation gave one reference and the two reads that returned rock gave one each; the destroys
    // below return two of the three.
    EXPECT_EQ(rock->refCount, 3);
    TextureDestroy(rock);
    TextureDestroy(rock);
}

TEST_F(TextureStreams, TruncatedTextureChunksFailWithoutLeaks) {
    Texture* rock = MakeTexture("rock");
    TexDictionaryAddTexture(TexDictionaryGetCurrent(), rock);
    const std::vector<uint8_t> whole = Bytes().TextureBody(0x1101, "rock", "mask").data;
    // The body is 16 + 20 + 20 + 12 = 68 bytes, so cuts at 0, 3, ... 66 land inside headers as
    // well as inside data. A late cut comes after the name, when rock may already have been found,
    // and the failure must not leave an extra reference on it.
    for (size_t cut = 0; cut < whole.size(); cut += 3) {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
        const int64_t before = Live();
        EXPECT_EQ(ReadBody(part, false), nullptr) << cut;
        EXPECT_EQ(Live(), before) << cut;
        EXPECT_EQ(rock->refCount, 1) << cut;
    }
    TakeError();
}

TEST_F(TextureStreams, UnicodeStringsKeepTheLowBytes) {
    std::vector<uint8_t> bytes;
    // Each unit has a high byte of 0x04, so a reader that kept both bytes would not give plain
    // consecutive letters.
    for (int i = 0; i < 200; ++i)
        bytes.insert(bytes.end(), {static_cast<uint8_t>('a' + i % 26), 0x04});
    Stream* s = ReadOver(bytes);
    // With a null buffer the function allocates one, which the caller must free with EngineFree.
    // The length is in bytes: 400 give 200 characters.
    char* text = StreamReadUnicodeString(nullptr, s, 400);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, 200).substr(0, 28), "abcdefghijklmnopqrstuvwxyzab");
    EXPECT_EQ(text[199], 'a' + 199 % 26);
    EngineFree(text);
    StreamClose(s, nullptr);

    const int64_t before = Live();
    s = ReadOver(bytes);
    EXPECT_EQ(StreamReadUnicodeString(nullptr, s, 402), nullptr); // short read frees its buffer
    StreamClose(s, nullptr);
    EXPECT_EQ(Live(), before);
    TakeError();
}

class DictionaryStreams : public TextureStreams {
protected:
    // Three textures in three formats, listed third, second, first.
    TexDictionary* MakeDictionary() {
        // Each texture carries something the others lack: first its own filter word, second a mask
        // name, plugin data and patterned mipmap levels, third a palette format. Adding puts a
        // texture at the head of the list, hence the reversed order.
        TexDictionary* d = TexDictionaryCreate();
        Texture* first = MakeTexture("first", 0x11);
        first->filterAddressing = 0x3302;
        Raster* mip =
            RasterCreate(8, 4, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP);
        for (auto& level : dev.rasters[mip].levels) {
            for (size_t i = 0; i < level.size(); ++i) level[i] = static_cast<uint8_t>(i * 7);
        }
        Texture* second = TextureCreate(mip);
        TextureSetName(second, "second");
        TextureSetMaskName(second, "secondmask");
        PluginWord(second) = 0xBEEF;
        Raster* pal =
            RasterCreate(2, 2, 0, RASTER_TYPE_TEXTURE | RASTER_FORMAT_PAL8 | RASTER_FORMAT_8888);
        dev.rasters[pal].levels[0].assign(16, 0x99);
        Texture* third = TextureCreate(pal);
        TextureSetName(third, "third");
        for (Texture* t : {first, second, third}) TexDictionaryAddTexture(d, t);
        PluginWord(d) = 0xD1C7;
        return d;
    }
};

TEST_F(DictionaryStreams, RoundTripReversesTheOrderAndTwoTripsAreByteIdentical) {
    TexDictionary* d = MakeDictionary();
    const std::vector<uint8_t> a = Write(d);
    ASSERT_EQ(TexDictionaryStreamGetSize(d), static_cast<int32_t>(a.size()) - 12);
    EXPECT_EQ(ReadU32LE(a.data()), CHUNK_TEX_DICTIONARY);
    EXPECT_EQ(ReadU32LE(a.data() + 24), 3u); // the count

    TexDictionary* once = ReadDictionary(a, true);
    ASSERT_NE(once, nullptr);
    // The writer follows the list, third first, and the reader adds each texture at the head, so
    // one trip gives first, second, third and another trip restores the old order.
    EXPECT_EQ(Names(once), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(PluginWord(once), 0xD1C7u);
    Texture* second = TexDictionaryFindNamedTexture(once, "second");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->maskName, "secondmask");
    EXPECT_EQ(PluginWord(second), 0xBEEFu);
    EXPECT_EQ(second->dictionary, once);
    EXPECT_EQ(second->raster->format, (RASTER_FORMAT_8888 | RASTER_FORMAT_MIPMAP) >> 8);
    Texture* original = TexDictionaryFindNamedTexture(d, "second");
    EXPECT_EQ(dev.rasters[second->raster].levels, dev.rasters[original->raster].levels);
    EXPECT_EQ(TexDictionaryFindNamedTexture(once, "first")->filterAddressing, 0x3302u);

    const std::vector<uint8_t> b = Write(once);
    EXPECT_NE(b, a);
    EXPECT_EQ(b.size(), a.size());
    TexDictionary* twice = ReadDictionary(b, false);
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(Write(twice), a);
    for (TexDictionary* x : {d, once, twice}) TexDictionaryDestroy(x);
}

TEST_F(DictionaryStreams, WritingFailsBeforeAnythingWhenATextureCannotBeSized) {
    TexDictionary* d = MakeDictionary();
    dev.refuseNativeSize = true;
    Stream* s = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    EXPECT_EQ(TexDictionaryStreamWrite(d, s), nullptr);
    // Sizes are worked out before the first byte is written, so a refusal leaves the stream empty
    // rather than with half a chunk.
    EXPECT_TRUE(CloseWritten(s).empty());
    EXPECT_EQ(TexDictionaryStreamGetSize(d), -1);
    TexDictionaryDestroy(d);
}

TEST_F(DictionaryStreams, MalformedDictionariesAreRefusedWithoutLeaks) {
    TexDictionary* d = MakeDictionary();
    const std::vector<uint8_t> good = Write(d);
    TexDictionaryDestroy(d);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool sized;
    };
    std::vector<Case> cases;
    // A count far beyond what the chunk can hold.
    std::vector<uint8_t> huge = good;
    // Offset 24 is past the dictionary header and the struct header, 12 bytes each. The count
    // takes bytes 24 to 27, and the first native chunk starts at 28, with its length at 32 and its
    // stamp at 36.
    WriteU32LE(huge.data() + 24, 0x40000000);
    cases.push_back({"huge count, sized", huge, true});
    cases.push_back({"huge count", huge, false});
    // One texture more than the chunk holds.
    std::vector<uint8_t> oneMore = good;
    WriteU32LE(oneMore.data() + 24, 4);
    cases.push_back({"one more, sized", oneMore, true});
    cases.push_back({"one more", oneMore, false});
    // A native chunk announcing less than its body takes.
    std::vector<uint8_t> shortNative = good;
    WriteU32LE(shortNative.data() + 32, ReadU32LE(shortNative.data() + 32) - 8);
    cases.push_back({"short native chunk", shortNative, false});
    // A native chunk of a version outside the range.
    std::vector<uint8_t> oldNative = good;
    WriteU32LE(oldNative.data() + 36, LibraryStampEncode(0x30000, 1));
    cases.push_back({"old native chunk", oldNative, true});
    // A struct too short for its count.
    Bytes tiny;
    // 14 is the 12-byte struct header plus its 2 bytes of data.
    tiny.Header(CHUNK_TEX_DICTIONARY, 14).Header(CHUNK_STRUCT, 2).Raw("ab");
    cases.push_back({"short struct", tiny.data, true});
    // Cut off at many points.
    for (size_t cut = 12; cut < good.size(); cut += 97) {
        std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
        WriteU32LE(part.data() + 4, static_cast<uint32_t>(cut - 12));
        cases.push_back({"cut", part, cut % 2 == 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t before = Live();
        EXPECT_EQ(ReadDictionary(c.bytes, c.sized), nullptr);
        EXPECT_EQ(Live(), before);
        TakeError();
    }
    // The refusals by size come before anything is made.
    EXPECT_EQ(ReadDictionary(huge, true), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_GENERAL, ERR_READ_FAILED}));
}

} // namespace
