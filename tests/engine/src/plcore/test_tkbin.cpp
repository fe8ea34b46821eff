/*
 * Checks how a plugin registry writes its plugins' data as one extension chunk, reads it back and
 * skips it. Two plugins keep a Blob in their slice of the object, and their callbacks look up
 * s_plugins to behave well or misbehave as the test asks, while s_log records the order of read
 * and always callbacks. The fixture clears both and registers the plugins between EngineInit and
 * EngineOpen. The tests build chunk bytes by hand with the Put helpers, run them through a memory
 * stream, and compare slices, log, recorded error and stream position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/tkbin.h"
#include "engine/src/plcore/tkreg.h"
#include "tests/engine/src/plcore/stream_fixture.h"

namespace {

// Each test plugin keeps a small blob in its slice and writes it as its payload.
struct Blob {
    // Bytes of data in use, at most 32. Zero, as in a fresh object, means the plugin has nothing
    // to write.
    uint32_t count;
    uint8_t data[32];
};

// Exact takes the sub-chunk's length, Under takes half, Over takes 4 bytes more, and Fail returns
// null without touching the stream.
enum class ReadMode { Exact, Under, Over, Fail };
enum class WriteMode { Exact, Short };

struct PluginState {
    ReadMode read = ReadMode::Exact;
    WriteMode write = WriteMode::Exact;
    bool alwaysResult = true;
    bool rightsResult = true;
    // The value most recently passed to this plugin's rights callback.
    uint32_t lastExtra = 0;
};
// Keyed by plugin id. Looking up an id that is not there creates the well-behaved defaults, so a
// test sets just what should differ.
std::map<uint32_t, PluginState> s_plugins;
// Entries such as "r288 ": r for read or a for always, then the id in decimal and a space.
std::string s_log;

// Finds a plugin's blob inside an object by the offset that registration returned.
Blob* SliceOf(void* object, int32_t offset) {
    return reinterpret_cast<Blob*>(static_cast<uint8_t*>(object) + offset);
}
const Blob* SliceOf(const void* object, int32_t offset) {
    return reinterpret_cast<const Blob*>(static_cast<const uint8_t*>(object) + offset);
}

// The callback arguments do not say which plugin is meant, so the id is a template argument and
// each plugin gets its own function. A short StreamRead is not treated as a failure here: count
// takes the number of bytes that arrived.
template <uint32_t Id>
Stream* BlobRead(Stream* stream, int32_t length, void* object, int32_t offset, int32_t) {
    s_log += "r" + std::to_string(Id) + " ";
    Blob* b = SliceOf(object, offset);
    uint32_t want = static_cast<uint32_t>(length);
    switch (s_plugins[Id].read) {
    case ReadMode::Exact:
        break;
    case ReadMode::Under:
        want = want / 2;
        break;
    case ReadMode::Over:
        want = want + 4;
        break;
    case ReadMode::Fail:
        return nullptr;
    }
    // Keeps Over from running past the 32 bytes of data.
    want = std::min<uint32_t>(want, sizeof b->data);
    b->count = StreamRead(stream, b->data, want);
    return stream;
}
// Short writes one byte less than the size callback announced. It needs a non-empty blob, because
// subtracting one from a length of 0 would wrap to 0xFFFFFFFF.
template <uint32_t Id>
Stream* BlobWrite(Stream* stream, int32_t length, const void* object, int32_t offset, int32_t) {
    const Blob* b = SliceOf(object, offset);
    uint32_t n = static_cast<uint32_t>(length);
    if (s_plugins[Id].write == WriteMode::Short) --n;
    return StreamWrite(stream, b->data, n);
}
// This number goes into the sub-chunk header before the payload is written, and a size of 0
// produces no sub-chunk.
int32_t BlobSize(const void* object, int32_t offset, int32_t) {
    return static_cast<int32_t>(SliceOf(object, offset)->count);
}
// Runs after the sub-chunks have been read, even for a plugin that had no data in the stream. A
// false result fails the whole read.
template <uint32_t Id>
bool BlobAlways(void*, int32_t, int32_t) {
    s_log += "a" + std::to_string(Id) + " ";
    return s_plugins[Id].alwaysResult;
}
// Stores the extra value instead of logging, so a rights call leaves no trace in s_log.
template <uint32_t Id>
bool BlobRights(void*, int32_t, int32_t, uint32_t extra) {
    s_plugins[Id].lastExtra = extra;
    return s_plugins[Id].rightsResult;
}

// Plugins in registration order: two with stream data, one with none.
constexpr uint32_t kA = 0x120;     // matfx-like
constexpr uint32_t kB = 0x11F;     // user-data-like
constexpr uint32_t kQuiet = 0x116; // registered, no stream callbacks
// Not registered, so it stands for data written by a plugin this registry does not know.
constexpr uint32_t kUnknown = 0x999;
// Size of the object itself, in front of the plugin slices.
constexpr int32_t kBaseSize = 24;

PluginRegistry s_registry = PluginRegistryMake(kBaseSize);

class Extensions : public StartedEngine {
protected:
    // Replaces the inherited SetUp instead of calling it, because the plugins have to be
    // registered after EngineInit but before EngineOpen.
    void SetUp() override {
        s_plugins.clear();
        s_log.clear();
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, 0, 0));
        offsetA = PluginRegistryRegister(&s_registry, sizeof(Blob), kA, nullptr, nullptr, nullptr);
        offsetB = PluginRegistryRegister(&s_registry, sizeof(Blob), kB, nullptr, nullptr, nullptr);
        offsetQuiet =
            PluginRegistryRegister(&s_registry, sizeof(Blob), kQuiet, nullptr, nullptr, nullptr);
        ASSERT_GE(offsetQuiet, 0);
        // The setters return the plugin's offset when they succeed, and -1 for an id that is not
        // registered.
        EXPECT_EQ(PluginRegistrySetStreamCallbacks(&s_registry, kA, BlobRead<kA>, BlobWrite<kA>,
                                                   BlobSize),
                  offsetA);
        EXPECT_EQ(PluginRegistrySetStreamCallbacks(&s_registry, kB, BlobRead<kB>, BlobWrite<kB>,
                                                   BlobSize),
                  offsetB);
        EXPECT_EQ(PluginRegistrySetStreamAlwaysCallback(&s_registry, kA, BlobAlways<kA>), offsetA);
        // This plugin gets an always callback but no stream callbacks, which lets the tests see
        // the two kinds act independently.
        EXPECT_EQ(PluginRegistrySetStreamAlwaysCallback(&s_registry, kQuiet, BlobAlways<kQuiet>),
                  offsetQuiet);
        EXPECT_EQ(PluginRegistrySetStreamRightsCallback(&s_registry, kB, BlobRights<kB>), offsetB);
        EXPECT_EQ(PluginRegistrySetStreamCallbacks(&s_registry, kUnknown, BlobRead<kUnknown>,
                                                   BlobWrite<kUnknown>, BlobSize),
                  -1);
        EXPECT_EQ(
            PluginRegistrySetStreamAlwaysCallback(&s_registry, kUnknown, BlobAlways<kUnknown>), -1);
        EXPECT_EQ(
            PluginRegistrySetStreamRightsCallback(&s_registry, kUnknown, BlobRights<kUnknown>), -1);
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }

    // Call it after registration, since the size covers the plugin slices. The zero fill gives
    // every blob a count of 0.
    std::vector<uint8_t> NewObject() { return std::vector<uint8_t>(s_registry.size, 0); }
    // The text is copied unchecked, so it must not exceed 32 bytes.
    void SetBlob(std::vector<uint8_t>& object, int32_t offset, const std::string& text) {
        Blob* b = SliceOf(object.data(), offset);
        b->count = static_cast<uint32_t>(text.size());
        std::memcpy(b->data, text.data(), text.size());
    }
    std::string GetBlob(const std::vector<uint8_t>& object, int32_t offset) {
        const Blob* b = SliceOf(object.data(), offset);
        return std::string(reinterpret_cast<const char*>(b->data), b->count);
    }

    int32_t offsetA = -1, offsetB = -1, offsetQuiet = -1;
};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    WriteU32LE(b, v);
    out.insert(out.end(), b, b + 4);
}
// A header is 12 bytes: type, length and version stamp, each 32 bits in little-endian order. The
// length counts the payload and leaves out the header itself.
void PutHeader(std::vector<uint8_t>& out, uint32_t type, uint32_t length,
               uint32_t version = LIBRARY_VERSION) {
    PutU32(out, type);
    PutU32(out, length);
    PutU32(out, LibraryStampEncode(version, LIBRARY_BUILD));
}
void PutSub(std::vector<uint8_t>& out, uint32_t type, const std::string& payload) {
    PutHeader(out, type, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}
// An extension chunk holding `subs` (already encoded), then a marker chunk.
std::vector<uint8_t> Extension(const std::vector<uint8_t>& subs) {
    std::vector<uint8_t> out;
    PutHeader(out, CHUNK_EXTENSION, static_cast<uint32_t>(subs.size()));
    out.insert(out.end(), subs.begin(), subs.end());
    // The marker is not counted in the extension's length. Finding it next shows that the stream
    // stopped exactly at the extension's end.
    PutHeader(out, CHUNK_STRUCT, 0);
    return out;
}

TEST_F(Extensions, WrittenInRegistrationOrderAndReadBack) {
    std::vector<uint8_t> object = NewObject();
    SetBlob(object, offsetA, "abcd");
    SetBlob(object, offsetB, "hello!");
    // Two sub-chunks, header plus payload: 16 + 18 = 34. The extension's own 12-byte header is not
    // part of this size.
    EXPECT_EQ(PluginRegistryGetExtensionSize(&s_registry, object.data()), (12 + 4) + (12 + 6));

    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_EQ(PluginRegistryWriteExtension(&s_registry, w, object.data()), &s_registry);
    std::vector<uint8_t> bytes = CloseWritten(w);
    std::vector<uint8_t> subs;
    PutSub(subs, kA, "abcd");
    PutSub(subs, kB, "hello!");
    std::vector<uint8_t> expected = Extension(subs);
    expected.resize(expected.size() - 12); // no marker
    EXPECT_EQ(bytes, expected);

    std::vector<uint8_t> copy = NewObject();
    Stream* r = ReadOver(bytes);
    ASSERT_EQ(PluginRegistryReadExtension(&s_registry, r, copy.data()), &s_registry);
    EXPECT_EQ(GetBlob(copy, offsetA), "abcd");
    EXPECT_EQ(GetBlob(copy, offsetB), "hello!");
    // The reads follow the order in the stream. The always callbacks come afterwards in
    // registration order, and kB has none.
    EXPECT_EQ(s_log, "r288 r287 a288 a278 ");
    EXPECT_TRUE(NoError());
    StreamClose(r, nullptr);
}

TEST_F(Extensions, NothingToWriteGivesAnEmptyExtensionThatStillRunsAlwaysCallbacks) {
    std::vector<uint8_t> object = NewObject();
    EXPECT_EQ(PluginRegistryGetExtensionSize(&s_registry, object.data()), 0);
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    ASSERT_EQ(PluginRegistryWriteExtension(&s_registry, w, object.data()), &s_registry);
    std::vector<uint8_t> bytes = CloseWritten(w);
    // Just the extension header, with a length of 0.
    ASSERT_EQ(bytes.size(), 12u);
    EXPECT_EQ(ReadU32LE(&bytes[4]), 0u);

    Stream* r = ReadOver(bytes);
    ASSERT_EQ(PluginRegistryReadExtension(&s_registry, r, object.data()), &s_registry);
    // No sub-chunk was read, yet both always callbacks ran.
    EXPECT_EQ(s_log, "a288 a278 ");
    StreamClose(r, nullptr);
}

TEST_F(Extensions, UnknownAndCallbackLessSubChunksAreSkipped) {
    std::vector<uint8_t> subs;
    // Skipping has to use the length in the sub-chunk header, as no callback can take these 7
    // bytes; otherwise the two headers behind them would be read from the wrong place.
    PutSub(subs, kUnknown, "zzzzzzz");
    PutSub(subs, kQuiet, "qq");
    PutSub(subs, kB, "known");
    std::vector<uint8_t> bytes = Extension(subs);
    std::vector<uint8_t> object = NewObject();
    Stream* r = ReadOver(bytes);
    ASSERT_EQ(PluginRegistryReadExtension(&s_registry, r, object.data()), &s_registry);
    EXPECT_EQ(GetBlob(object, offsetB), "known");
    // Being registered is not enough: without a read callback the payload is passed over and the
    // slice stays zero.
    EXPECT_EQ(GetBlob(object, offsetQuiet), "");
    EXPECT_EQ(s_log, "r287 a288 a278 ");
    EXPECT_TRUE(StreamFindChunk(r, CHUNK_STRUCT, nullptr, nullptr)); // right after the extension
    StreamClose(r, nullptr);
}

TEST_F(Extensions, AReaderThatTakesLessIsMovedToItsSubChunksEnd) {
    // Half of 8 is 4, so 4 payload bytes are left unread. The registry must skip them, or kB's
    // header would be read from the middle of kA's data.
    s_plugins[kA].read = ReadMode::Under;
    std::vector<uint8_t> subs;
    PutSub(subs, kA, "12345678");
    PutSub(subs, kB, "next");
    std::vector<uint8_t> bytes = Extension(subs);
    std::vector<uint8_t> object = NewObject();
    Stream* r = ReadOver(bytes);
    ASSERT_EQ(PluginRegistryReadExtension(&s_registry, r, object.data()), &s_registry);
    EXPECT_EQ(GetBlob(object, offsetA), "1234");
    EXPECT_EQ(GetBlob(object, offsetB), "next");
    EXPECT_TRUE(NoError());
    StreamClose(r, nullptr);
}

// Extensions that must be refused, with where the stream may stand at most
// afterwards (never past the extension) and the error recorded.
struct BadExtension {
    // Besides labelling failures, this text is matched by the test that runs the cases, so the
    // wording of the over-reading case matters.
    const char* what;
    std::vector<uint8_t> bytes;
    EngineError error;
};

std::vector<BadExtension> BadExtensions() {
    std::vector<BadExtension> cases;
    {
        std::vector<uint8_t> subs;
        PutSub(subs, kA, "abcd");
        std::vector<uint8_t> b;
        // The sub-chunk needs 12 + 4 = 16 bytes, but the extension declares 14.
        PutHeader(b, CHUNK_EXTENSION, 12 + 2); // the sub-chunk says 4, the extension leaves 2
        b.insert(b.end(), subs.begin(), subs.end());
        PutHeader(b, CHUNK_STRUCT, 0);
        cases.push_back({"sub-chunk longer than the extension", b, CoreError(ERR_READ_FAILED)});
    }
    {
        std::vector<uint8_t> subs;
        // Same lengths as above, but for an id without a callback, so the check has to cover the
        // skipping path as well.
        PutSub(subs, kUnknown, "abcd");
        std::vector<uint8_t> b;
        PutHeader(b, CHUNK_EXTENSION, 12 + 2);
        b.insert(b.end(), subs.begin(), subs.end());
        cases.push_back(
            {"unknown sub-chunk longer than the extension", b, CoreError(ERR_READ_FAILED)});
    }
    {
        std::vector<uint8_t> b;
        // 6 bytes remain where a header takes 12, so they cannot be read as a sub-chunk and are
        // not ignored as padding either.
        PutHeader(b, CHUNK_EXTENSION, 6); // no room for a sub-chunk header
        b.insert(b.end(), 6, 0);
        PutHeader(b, CHUNK_STRUCT, 0);
        cases.push_back({"remainder shorter than a header", b, CoreError(ERR_READ_FAILED)});
    }
    {
        std::vector<uint8_t> subs;
        PutSub(subs, kA, "abcd"); // A reads 4 bytes past its end, into B's header
        PutSub(subs, kB, "xyzw");
        std::vector<uint8_t> b = Extension(subs);
        cases.push_back({"reader takes more than its sub-chunk", b, CoreError(ERR_READ_FAILED)});
    }
    {
        std::vector<uint8_t> b;
        // The length is 0 and nothing follows, which leaves the version as the one reason to
        // refuse.
        PutHeader(b, CHUNK_EXTENSION, 0, 0x36000);
        cases.push_back({"refused version", b, CoreError(ERR_BAD_CHUNK_VERSION)});
    }
    {
        std::vector<uint8_t> b;
        // The search for an extension passes over this chunk and then runs out of data, hence the
        // end-of-stream error.
        PutHeader(b, CHUNK_STRUCT, 4);
        b.insert(b.end(), 4, 0);
        cases.push_back({"no extension", b, CoreError(ERR_END_OF_STREAM)});
    }
    return cases;
}

TEST_F(Extensions, InconsistentExtensionsAreRefusedWithoutReadingPastThem) {
    // Set for the whole table, though it is meant for the case where kA runs into kB's header.
    s_plugins[kA].read = ReadMode::Over;
    for (const BadExtension& c : BadExtensions()) {
        std::vector<uint8_t> bytes = c.bytes;
        // Offset just behind the first chunk: its 12-byte header plus the length stored at byte 4.
        // For the first case that is 12 + 14 = 26.
        const uint32_t end = 12 + ReadU32LE(&bytes[4]);
        std::vector<uint8_t> object = NewObject();
        // Runs the same bytes through the read first and then through the skip, with a fresh
        // stream for each.
        for (int skip = 0; skip < 2; ++skip) {
            Stream* r = ReadOver(bytes);
            PluginRegistry* result =
                skip ? PluginRegistrySkipExtension(&s_registry, r)
                     : PluginRegistryReadExtension(&s_registry, r, object.data());
            const bool reader = !skip;
            // The skip never reads payloads, so an over-reading plugin is no fault there.
            const bool overRead = std::string(c.what).find("reader takes") == 0;
            if (overRead && !reader) {
                EXPECT_EQ(result, &s_registry) << c.what;
                EXPECT_TRUE(NoError()) << c.what;
            } else {
                EXPECT_EQ(result, nullptr) << c.what << (skip ? " (skip)" : " (read)");
                EXPECT_EQ(TakeError(), c.error) << c.what << (skip ? " (skip)" : " (read)");
                // With no extension at the front, the search may rightly move beyond the first
                // chunk, so the limit does not apply.
                if (ReadU32LE(&bytes[0]) == CHUNK_EXTENSION) {
                    // In the over-reading case kA's payload ends at 28 and the reader stops at 32,
                    // still inside the extension, which ends at 12 + 32 = 44.
                    EXPECT_LE(r->source.memory.position, end) << c.what;
                }
            }
            StreamClose(r, nullptr);
        }
    }
}

TEST_F(Extensions, FailingCallbacksFailTheRead) {
    std::vector<uint8_t> subs;
    PutSub(subs, kA, "abcd");
    std::vector<uint8_t> bytes = Extension(subs);
    struct Case {
        const char* what;
        ReadMode read;
        bool always;
        const char* log;
    };
    // A failed read ends everything before the always callbacks start. A failed always callback
    // stops the ones behind it, so "a278" is missing from the second log.
    const Case cases[] = {
        {"read fails", ReadMode::Fail, true, "r288 "},
        {"always fails", ReadMode::Exact, false, "r288 a288 "},
    };
    for (const Case& c : cases) {
        s_plugins[kA].read = c.read;
        s_plugins[kA].alwaysResult = c.always;
        s_log.clear();
        std::vector<uint8_t> object = NewObject();
        Stream* r = ReadOver(bytes);
        EXPECT_EQ(PluginRegistryReadExtension(&s_registry, r, object.data()), nullptr) << c.what;
        EXPECT_EQ(s_log, c.log) << c.what;
        StreamClose(r, nullptr);
    }
}

TEST_F(Extensions, SkipLeavesTheStreamAfterTheExtension) {
    std::vector<uint8_t> subs;
    PutSub(subs, kA, "abcd");
    // A sub-chunk with an empty payload is a bare header, and the skip must cope with a length of
    // 0.
    PutSub(subs, kUnknown, "");
    std::vector<uint8_t> bytes = Extension(subs);
    Stream* r = ReadOver(bytes);
    ASSERT_EQ(PluginRegistrySkipExtension(&s_registry, r), &s_registry);
    EXPECT_EQ(s_log, ""); // no callback runs
    uint32_t type = 0;
    // Reads the very next header without searching, so any leftover byte of the extension would
    // give a wrong type.
    ASSERT_TRUE(StreamReadChunkHeader(r, &type, nullptr, nullptr, nullptr));
    EXPECT_EQ(type, CHUNK_STRUCT);
    StreamClose(r, nullptr);
}

TEST_F(Extensions, WriterThatWritesOtherThanItsSizeFails) {
    // kB announces 4 bytes for "abcd" and writes 3. Accepting that would leave a header whose
    // length does not match its payload, and a reader would lose its place.
    s_plugins[kB].write = WriteMode::Short;
    std::vector<uint8_t> object = NewObject();
    SetBlob(object, offsetB, "abcd");
    Stream* w = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    EXPECT_EQ(PluginRegistryWriteExtension(&s_registry, w, object.data()), nullptr);
    EXPECT_EQ(TakeError(), CoreError(ERR_WRITE_FAILED));
    // The failed write does not close the stream, so the test still has to.
    CloseWritten(w);
}

TEST_F(Extensions, RightsGoToTheNamedPluginOnly) {
    std::vector<uint8_t> object = NewObject();
    // The extra value reaches the callback unchanged.
    EXPECT_EQ(PluginRegistryInvokeRights(&s_registry, kB, object.data(), 0x55), &s_registry);
    EXPECT_EQ(s_plugins[kB].lastExtra, 0x55u);
    s_plugins[kB].rightsResult = false;
    // A false result from the callback turns into a null return, the same answer as for a plugin
    // without a rights callback or an unregistered id.
    EXPECT_EQ(PluginRegistryInvokeRights(&s_registry, kB, object.data(), 1), nullptr);
    EXPECT_EQ(PluginRegistryInvokeRights(&s_registry, kA, object.data(), 1), nullptr); // none set
    EXPECT_EQ(PluginRegistryInvokeRights(&s_registry, kUnknown, object.data(), 1), nullptr);
}

} // namespace
