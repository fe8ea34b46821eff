/*
 * Generates a complete game data folder and checks it from two sides: the engine's own loaders
 * read the files back, and small byte parsers check the WAV, AVI, text and index layouts against
 * expected values. The fixture supplies the folder on disk, the same output as an in-memory set to
 * search by relative path, and helpers that read raw bytes or a single chunk. The world tests
 * share ReadWorld, LineDown and SurfaceAt, which visit sectors through callbacks and pass their
 * results out by a void pointer. The engine's image path is shared state, so a test sets it before
 * reading models or worlds that name textures. Objects read from the folder belong to the test,
 * which destroys them once its last borrowed pointer is done with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "engine/plugin/collis/collision.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/bintex.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/font.h"
#include "engine/tool/png/pngread.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "game/people/traffic.h"
#include "platform/profile/profile.h"
#include "tests/support/read_file.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/generate.h"
#include "tools/mkdata/parts.h"
#include "tools/mkdata/worlds.h"

namespace {

namespace fs = std::filesystem;

// Assembles four bytes as a little-endian number whatever the host's own order. There is no bounds
// check, so callers must first make sure that at + 3 lies inside the buffer.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Maps each relative path to its contents, so comparing two maps compares names and bytes
// together. The map also sorts the paths, which makes the order of the directory walk irrelevant.
std::map<std::string, std::string> FilesUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        if (e.is_directory()) {
            // A folder gets an entry ending in a slash and no contents. Without it an empty folder
            // would leave no trace in the comparison.
            files[rel + "/"] = "";
            continue;
        }
        // An unreadable file counts as an empty one here, so it still takes part in the comparison
        // under its name.
        files[rel] = ReadFileBytes(e.path()).value_or("");
    }
    return files;
}

// Splits at newlines. A newline at the very end adds no empty last line, so "a\nb\n" and "a\nb"
// both give two lines; a carriage return would stay part of its line.
std::vector<std::string> Lines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Element `i` of a frame's first (string) user-data array, or "".
std::string FrameName(const Frame* frame, int32_t i = 0) {
    // The count is tested before the array is fetched, and the format and index before the element
    // is. A frame without user data, with a non-string array or with too few elements therefore
    // gives "" instead of a bad read.
    if (UserDataFrameCountArrays(frame) < 1) return "";
    const UserDataArray* a = UserDataFrameGetArray(frame, 0);
    if (UserDataArrayGetFormat(a) != USERDATA_STRING || i >= a->elementCount) return "";
    const char* s = reinterpret_cast<const char*>(UserDataArrayGetElement(a, i));
    return s ? s : "";
}

using MkdataGenerated = GeneratedData;

// Output has to depend on nothing that varies from run to run, such as time, addresses or hash
// order. The second set is generated with the fixture's engine stopped and written to a temporary
// folder of its own.
TEST_F(MkdataGenerated, TwoRunsWriteIdenticalFolders) {
    StopEngine();
    mkdata::OutputSet again;
    mkdata::Generate(again);
    TempDir second;
    again.WriteTo(second.Path().string());
    const auto a = FilesUnder(Folder()), b = FilesUnder(second.Path());
    // The counts are compared first because a failed map comparison prints only false, while this
    // one shows how many entries each side has.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    EXPECT_GT(a.size(), 150u);
    // The key with its slash exists only because FilesUnder records directories, so this proves
    // the folder itself was written.
    EXPECT_TRUE(a.count("massive/"));
}

// Reads the written file through the same profile call for each key, so the section syntax and the
// key spelling are tested along with the values.
TEST_F(MkdataGenerated, SetupFileHoldsEveryKeyTheProgramReads) {
    const std::string file = Folder() + "/setup.bin";
    struct Key {
        const char* section;
        const char* key;
        const char* value;
    } keys[] = {
        {"Debug Data", "DebugFile", "0"},
        {"Game Data", "FrontEnd", "1"},
        {"Game Data", "Level", "./data/models/world/level1/background.bsp"},
        {"Game Data", "NearClipPlane", "30"},
        {"Game Data", "FarClipPlane", "400"},
        {"Game Data", "FogClipPlane", "350"},
        {"Game Data", "BGr", "104"},
        {"Game Data", "BGg", "104"},
        {"Game Data", "BGb", "188"},
        {"Game Data", "BGa", "255"},
        {"Level Data", "total", "3"},
        {"Level Data", "3", "./data/models/world/level3/background.bsp"},
        {"_LOD", "total", "0"},
        {"Application Data", "VideoModeWidth", "800"},
        {"Application Data", "VideoModeHeight", "600"},
        {"Application Data", "VideoModeBits", "32"},
        {"Application Data", "TextureHigh", "1"},
        {"Settings", "RenderFloors", "1"},
        {"Settings", "Details", "1"},
        {"Settings", "Shadows", "1"},
        {"Settings", "SFX", "1"},
        {"Settings", "Music", "1"},
    };
    // The default "<missing>" is not an expected value of any listed key, so an absent key fails
    // visibly and cannot pass for a key that is present with a wrong value.
    for (const Key& k : keys) {
        char out[256] = {};
        platform::GetPrivateProfileStringA(k.section, k.key, "<missing>", out, sizeof out,
                                           file.c_str());
        EXPECT_STREQ(out, k.value) << k.section << "/" << k.key;
    }
    // The scenario list names the scenario files written, the first chosen.
    const std::vector<std::string> scenarios = mkdata::ListedScenarios(Data());
    // Returns a copy of the local buffer, since the buffer is gone once the lambda returns.
    auto read = [&file](const char* section, const std::string& key) {
        char out[256] = {};
        platform::GetPrivateProfileStringA(section, key.c_str(), "<missing>", out, sizeof out,
                                           file.c_str());
        return std::string(out);
    };
    EXPECT_EQ(read("Game Data", "scenario"), scenarios.empty() ? "0" : "1"); // read in lower case
    EXPECT_EQ(read("Scenarios", "total"), std::to_string(scenarios.size()));
    // List keys count from 1 while the vector counts from 0, so scenarios[0] is stored under key
    // "1".
    for (size_t i = 0; i < scenarios.size(); ++i) {
        EXPECT_EQ(read("Scenarios", std::to_string(i + 1)), "./data/" + scenarios[i]);
    }
    // The key just past the total must be absent, which catches a list longer than the total it
    // states.
    EXPECT_EQ(read("Scenarios", std::to_string(scenarios.size() + 1)), "<missing>");
    // Every world the level list names is generated.
    for (int i = 1; i <= 3; ++i) {
        char out[256] = {};
        platform::GetPrivateProfileStringA("Level Data", std::to_string(i).c_str(), "", out,
                                           sizeof out, file.c_str());
        // Dropping the first seven characters removes "./data/", because the in-memory set is
        // keyed by paths relative to the data folder.
        EXPECT_NE(Data().Find(std::string(out).substr(7)), nullptr) << out;
    }
}

// Works on hand-made output sets without the fixture, so the choice of scenario names and the
// refusal of missing worlds can be tested apart from a full generation.
TEST(MkdataSetup, ListsScenarioFilesAndRefusesTooFewWorlds) {
    mkdata::OutputSet out;
    for (const char* p :
         {"Scenarios/sc2.kxs", "Scenarios/sc1.kxs", "Scenarios/sc1s.kxs", "Scenarios/sc10.kxs",
          "Scenarios/sc1.dat", "Scenarios/old/sc3.kxs", "Scenarios/xsc4.kxs"}) {
        out.AddText(p, "x\n");
    }
    // Three of the seven names qualify. The letter after the number in sc1s, the .dat ending, the
    // subfolder and the prefix in xsc4 each rule a name out. The order is by characters and not by
    // number: '.' sorts before '0', so sc1.kxs precedes sc10.kxs, and both precede sc2.kxs.
    EXPECT_EQ(
        mkdata::ListedScenarios(out),
        (std::vector<std::string>{"Scenarios/sc1.kxs", "Scenarios/sc10.kxs", "Scenarios/sc2.kxs"}));
    // With no world in the set a full setup file cannot be written, and the call has to throw
    // instead of listing worlds that do not exist.
    EXPECT_THROW(mkdata::WriteSetupFile(out), mkdata::DataError);
    // A partial set (test data) names the three standard worlds instead.
    mkdata::OutputSet partial = out;
    // Writes into a copy, so the set used below still has no setup file from this step.
    mkdata::WriteSetupFile(partial, mkdata::SetupSet::Partial);
    const mkdata::Bytes* listed = partial.Find("setup.bin");
    ASSERT_NE(listed, nullptr);
    EXPECT_NE(std::string(listed->begin(), listed->end())
                  .find("[Level Data]\ntotal=3\n1=./data/models/world/level1/background.bsp\n2="
                        "./data/models/world/level2/background.bsp\n3=./data/models/world/level3/"
                        "background.bsp\n"),
              std::string::npos);
    // Adding the three background worlds supplies what the throwing call lacked; the same set is
    // then accepted in the default mode.
    for (int i = 1; i <= 3; ++i) {
        out.AddText("models/world/level" + std::to_string(i) + "/background.bsp", "x\n");
    }
    mkdata::WriteSetupFile(out);
    const mkdata::Bytes* setup = out.Find("setup.bin");
    ASSERT_NE(setup, nullptr);
    // The text is searched for whole sections with their newlines, so the order of the keys and
    // the absence of extra entries between them are part of the check.
    const std::string text(setup->begin(), setup->end());
    EXPECT_NE(text.find("[Scenarios]\ntotal=3\n1=./data/Scenarios/sc1.kxs\n2=./data/Scenarios/"
                        "sc10.kxs\n3=./data/Scenarios/sc2.kxs\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[Level Data]\ntotal=3\n1=./data/models/world/level1/background.bsp\n"),
              std::string::npos);
}

// Comparing with an empty list, instead of only testing for emptiness, makes a failure print the
// names that are missing.
TEST_F(MkdataGenerated, EveryFileATableNamesIsWritten) {
    EXPECT_EQ(mkdata::MissingReferences(Data()), std::vector<std::string>{});
}

// Decodes each picture with the engine's reader and compares its size with the table. The sizes
// are written out here and not taken from the generator, so a change there has to be made here as
// well.
TEST_F(MkdataGenerated, PicturesLoadThroughTheEngine) {
    ImageSetPath("");
    struct Want {
        std::string path;
        int w, h;
    };
    std::vector<Want> wants = {{"images/enginelogo.png", 800, 600},
                               {"images/esrb.png", 800, 600},
                               {"images/loading.png", 800, 600},
                               {"images/credits.png", 800, 600},
                               {"images/cursor.png", 32, 32},
                               {"images/35pcblk.png", 800, 600},
                               {"images/badluck.png", 300, 190},
                               {"images/congrats.png", 300, 190},
                               {"images/particle.png", 32, 32},
                               {"images/loading/loading.png", 800, 600},
                               {"images/loading/loading_p.png", 800, 600},
                               {"models/world/level2/textures/tarmak.bmp", 64, 64},
                               {"models/world/level3/textures/fl_path.bmp", 64, 64},
                               {"massive/offline/advboard.png", 128, 64}};
    // The fourteen numbered loading pictures run from 1-led_s.png to 14-led_s.png, without leading
    // zeros.
    for (int i = 1; i <= 14; ++i)
        wants.push_back({"images/loading/" + std::to_string(i) + "-led_s.png", 32, 32});
    for (int id : {120, 124, 131, 134, 148, 152, 163, 166}) {
        wants.push_back({"launcher/" + std::to_string(id) + ".png", 192, 40}); // buttons
    }
    for (int id : {135, 136, 157, 167}) {
        wants.push_back({"launcher/" + std::to_string(id) + ".png", 640, 480}); // backgrounds
    }
    for (int id : {122, 150, 160})
        wants.push_back({"launcher/" + std::to_string(id) + ".png", 140, 137});
    for (int id : {125, 126, 127})
        wants.push_back({"launcher/" + std::to_string(id) + ".png", 112, 64});
    for (int id : {128, 129, 130})
        wants.push_back({"launcher/" + std::to_string(id) + ".png", 144, 80});
    for (const Want& w : wants) {
        // The image is owned by this loop. ASSERT_NE leaves the test on a failed read, so the size
        // checks never touch a null pointer.
        Image* image = ImageRead((Folder() + "/" + w.path).c_str());
        ASSERT_NE(image, nullptr) << w.path;
        EXPECT_EQ(image->width, w.w) << w.path;
        EXPECT_EQ(image->height, w.h) << w.path;
        ImageDestroy(image);
    }
    // The cursor's hot spot, its top-left pixel, is drawn; its far corner is clear.
    Image* cursor = ImageRead((Folder() + "/images/cursor.png").c_str());
    ASSERT_NE(cursor, nullptr);
    // Byte 3 of a four-byte pixel is its alpha, so this reads the opacity of the pixel at row 0,
    // column 0.
    EXPECT_GT(cursor->pixels[3], 128);
    // The last pixel of a 32 x 32 picture: 31 rows down by the stride, 31 pixels along at four
    // bytes each, then 3 more to reach alpha. The stride is used because a row may take more bytes
    // than its pixels do.
    EXPECT_EQ(cursor->pixels[31 * cursor->stride + 31 * 4 + 3], 0);
    ImageDestroy(cursor);
}

// Loads each font the generator lists and holds its metrics against the same specification, so the
// font writer and the engine's reader must agree on glyph count, height and lookup by code.
TEST_F(MkdataGenerated, FontsLoadWideWithEveryGlyph) {
    Font2DSetPath((Folder() + "/images/fonts/").c_str());
    for (const mkdata::FontSpec& spec : mkdata::GameFonts()) {
        Font2D* f = Font2DRead(spec.name);
        ASSERT_NE(f, nullptr) << spec.name;
        EXPECT_EQ(f->glyphCount, static_cast<int32_t>(mkdata::FontCodes().size())) << spec.name;
        EXPECT_TRUE(Font2DIsWide(f)) << spec.name;
        // The height the engine reports is two less than the band of the specification; a change
        // of that margin in the generator shows up here.
        EXPECT_FLOAT_EQ(f->height, static_cast<float>(spec.band - 2)) << spec.name;
        EXPECT_GT(f->baseline, 0.5f);
        EXPECT_LT(f->baseline, 1.0f);
        // Samples plain ASCII, the accented letters 0xE9 (é) and 0xC7 (Ç), and the ligatures 338
        // and 339 (Œ and œ). The last two lie above 255, so they are found only if codes are kept
        // wider than a byte.
        for (uint32_t code : {uint32_t('A'), uint32_t('$'), 0xE9u, 0xC7u, 338u, 339u}) {
            const Glyph2D* g = Font2DFindGlyph(f, code);
            ASSERT_NE(g, nullptr) << spec.name << " " << code;
            EXPECT_GT(g->advance, 0.1f) << spec.name << " " << code;
            // A glyph needs a texture cell of positive width; equal or swapped edges would draw
            // nothing or a mirrored letter.
            EXPECT_LT(g->uLeft, g->uRight);
        }
        // Wider letters take wider cells.
        EXPECT_GT(Font2DFindGlyph(f, 'W')->advance, Font2DFindGlyph(f, 'i')->advance);
        Font2DDestroy(f);
    }
}

// Checks the fixed 44-byte header of a simple WAV file by offset, then the samples behind it. The
// offsets hold only while the generator writes no extra chunk ahead of the data.
TEST_F(MkdataGenerated, SoundsArePcmWavesThatDiffer) {
    std::set<std::vector<uint8_t>> payloads;
    for (const std::string& name : mkdata::SoundNames()) {
        const std::vector<uint8_t> b = Bytes("sound/" + name + ".wav");
        // More than 44 bytes guarantees that the header reads below stay in range and that at
        // least some sample data follows.
        ASSERT_GT(b.size(), 44u) << name;
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
        // The RIFF size leaves out the chunk id and the size field itself, eight bytes in all.
        EXPECT_EQ(U32(b, 4), b.size() - 8) << name;
        // One 32-bit read covers two 16-bit fields: the low half is the format, 1 for PCM, and the
        // high half is the channel count, also 1.
        EXPECT_EQ(U32(b, 20), 0x00010001u) << name; // PCM, mono
        EXPECT_EQ(U32(b, 24), 22050u) << name;
        EXPECT_EQ(U32(b, 32), 0x00100002u) << name; // 2-byte frames of 16 bits
        EXPECT_EQ(U32(b, 40), b.size() - 44) << name;
        // Two bytes per sample at 22050 samples a second make 44100 bytes a second, so the
        // accepted range runs from 1764 to 220500 bytes of data.
        const double seconds = double(U32(b, 40)) / (2 * 22050);
        EXPECT_GE(seconds, 0.04) << name;
        EXPECT_LE(seconds, 5.0) << name;
        // Not silence: some sample reaches a tenth of full scale.
        int peak = 0;
        for (size_t i = 44; i + 1 < b.size(); i += 2) {
            // The two bytes are joined and cast to int16_t to regain the sign, then widened to int
            // before abs, so that -32768 has a positive counterpart.
            peak = std::max(peak, std::abs(int(int16_t(b[i] | b[i + 1] << 8))));
        }
        EXPECT_GT(peak, 3000) << name;
        payloads.insert(std::vector<uint8_t>(b.begin() + 44, b.end()));
    }
    // The set drops equal payloads, so it matches the number of names only if no two sounds have
    // the same samples.
    EXPECT_EQ(payloads.size(), mkdata::SoundNames().size());
    EXPECT_EQ(mkdata::SoundNames().size(), 46u);
}

// The particle format is read by line position, so a line too many or too few would shift the
// fields after it. The checks use zero-based indices: lines[33] is the thirty-fourth and last
// line.
TEST_F(MkdataGenerated, ParticleFilesNameTheirTexturesInThirtyFourLines) {
    for (const mkdata::ParticleSpec& p : mkdata::ParticleFiles()) {
        const std::vector<std::string> lines = Lines(Bytes(std::string(p.name) + ".prt"));
        ASSERT_EQ(lines.size(), 34u) << p.name;
        EXPECT_EQ(lines[1], lines[3]);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. It has to pass before substr(7) below may cut the prefix off.
        ASSERT_EQ(lines[1].rfind("./data/", 0), 0u);
        EXPECT_LE(lines[1].size(), 31u);
        EXPECT_NE(Data().Find(lines[1].substr(7)), nullptr) << lines[1];
        int src = -1, dst = -1;
        // sscanf returns how many values it converted, so 2 proves that both numbers and the comma
        // between them are there. The initial -1 would fail the range test if a value were not
        // set.
        ASSERT_EQ(std::sscanf(lines[33].c_str(), "%d , %d", &src, &dst), 2) << p.name;
        EXPECT_TRUE(src >= 0 && src <= 10 && dst >= 0 && dst <= 10);
        float r = 0, g = 0, b = 0, a = 0;
        EXPECT_EQ(std::sscanf(lines[23].c_str(), "%f , %f , %f , %f", &r, &g, &b, &a), 4);
    }
}

// The world of a level folder, its textures found in the folder.
World* ReadWorld(const std::string& dir) {
    // The texture folder is set before the read because textures are looked up by name while the
    // world loads. Each call replaces the path, so levels with equally named textures do not pick
    // up one another's.
    ImageSetPath((GeneratedData::Folder() + "/" + dir + "textures/").c_str());
    return GeneratedData::ReadChunkOf(dir + "background.bsp", CHUNK_WORLD,
                                      [](Stream* s) { return WorldStreamRead(s); });
}

// Reads each level's world and totals its sectors, so the expected counts hold for the world as a
// whole however the tiles are shared out among the four sectors.
TEST_F(MkdataGenerated, WorldsReadBackWithTheirSectors) {
    for (int level = 1; level <= 3; ++level) {
        const std::string dir = "models/world/level" + std::to_string(level) + "/";
        World* w = ReadWorld(dir);
        ASSERT_NE(w, nullptr) << level;
        // The callback is a plain function without captures, so the totals reach it through the
        // void pointer.
        struct Count {
            int sectors = 0, triangles = 0, vertices = 0;
        } count;
        WorldForAllWorldSectors(
            w,
            [](WorldSector* s, void* d) {
                auto* c = static_cast<Count*>(d);
                ++c->sectors;
                c->triangles += s->triangleCount;
                c->vertices += s->vertexCount;
                return s;
            },
            &count);
        // 50 x 50 tiles of land less the 24 x 24 the storey grid covers.
        EXPECT_EQ(count.sectors, 4);
        // 2500 - 576 leaves 1924 tiles. At two triangles each that makes 3848, and at four
        // vertices each 7696, so neighbouring tiles do not share their corner vertices.
        EXPECT_EQ(count.triangles, 2 * (2500 - 24 * 24));
        EXPECT_EQ(count.vertices, 4 * (2500 - 24 * 24));
        EXPECT_EQ(w->materials.count, 2);
        // The land reaches around the whole site.
        EXPECT_LT(w->boundingBox.minimum.x, -2);
        // The storey grid is 50 blocks of 4 units a side, x from -2 to 198 and z from -198 to 2.
        // The strict comparisons demand land beyond each of these four edges.
        EXPECT_GT(w->boundingBox.maximum.x, 198);
        EXPECT_LT(w->boundingBox.minimum.z, -198);
        EXPECT_GT(w->boundingBox.maximum.z, 2);
        for (int32_t m = 0; m < w->materials.count; ++m) {
            const Texture* t = w->materials.materials[m]->texture;
            ASSERT_NE(t, nullptr);
            // The texture's own name must lead back to a picture in the same level's folder, which
            // shows it was not found elsewhere.
            EXPECT_NE(Data().Find(dir + "textures/" + t->name + ".png"), nullptr) << t->name;
        }
        WorldDestroy(w);
    }
}

// A vertical line through (x, z) from y = 10 to y = -10 against a world's
// collision trees: the hits and the nearest one's fraction along the line.
struct DownHits {
    int count = 0;
    // Fractions along a line run from 0 to 1, so starting at 2 lets the first hit always replace
    // it, and a value still at 2 means nothing was hit.
    float nearest = 2;
    Vector3 normal{};
};
// The line is 20 units long and starts at y = 10, so a surface at height y is hit at the fraction
// (10 - y) / 20; ground at y = 0 gives 0.5.
DownHits LineDown(World* world, float x, float z) {
    Intersection query{};
    // The type says which member of the query's shape is in use, so it has to agree with the line
    // filled in below.
    query.type = INTERSECT_LINE;
    query.t.line.start = {x, 10, z};
    query.t.line.end = {x, -10, z};
    DownHits hits;
    CollisionWorldForAllIntersections(
        world, &query,
        [](Intersection* i, WorldSector*, CollisionTriangle* t, float distance, void* d) {
            auto* h = static_cast<DownHits*>(d);
            ++h->count;
            // Hits need not arrive in order of distance, so the smallest fraction is kept together
            // with the normal that belongs to it.
            if (distance < h->nearest) {
                h->nearest = distance;
                h->normal = t->normal;
            }
            return i;
        },
        &hits);
    return hits;
}

// The texture coordinates of a world at (x, z) and whether its road
// material lies there: from the triangle of the world's sectors that holds
// the point.
struct Surface {
    bool found = false, road = false;
    float u = 0, v = 0;
};
// Looks straight down and ignores height. It finds the triangle around the point by barycentric
// weights, then uses the same weights to blend the corners' texture coordinates. If no triangle
// holds the point, found stays false and the other fields keep their defaults.
Surface SurfaceAt(World* world, float x, float z) {
    struct Query {
        float x, z;
        Surface out;
        const World* world;
    } q{x, z, {}, world};
    WorldForAllWorldSectors(
        world,
        [](WorldSector* s, void* d) {
            auto* q = static_cast<Query*>(d);
            // Once a triangle is found the loop ends, and the sectors visited afterwards skip
            // theirs, so the first match is kept.
            for (uint16_t t = 0; t < s->triangleCount && !q->out.found; ++t) {
                const uint16_t* i = s->triangles[t].vertex;
                const Vector3 a = s->vertices[i[0]], b = s->vertices[i[1]], c = s->vertices[i[2]];
                // Twice the signed area of the triangle seen from above. It is zero for a triangle
                // standing on edge, which covers no ground and would cause a division by zero
                // below.
                const float det = (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
                if (det == 0) continue;
                // l1 and l2 are the weights of corners b and c, and a gets the rest. With a = (0,
                // 0), b = (8, 0), c = (0, 8) and the point (2, 4), det is 64, l1 = 16 / 64 = 0.25,
                // l2 = 32 / 64 = 0.5 and l0 = 0.25.
                const float l1 = ((q->x - a.x) * (c.z - a.z) - (c.x - a.x) * (q->z - a.z)) / det;
                const float l2 = ((b.x - a.x) * (q->z - a.z) - (q->x - a.x) * (b.z - a.z)) / det;
                // The small tolerance keeps a point on the edge between two triangles from being
                // rejected by both through rounding.
                if (l1 < -1e-4f || l2 < -1e-4f || l1 + l2 > 1 + 1e-4f) continue;
                const TexCoords* uv = s->texCoords[0];
                const float l0 = 1 - l1 - l2;
                q->out.found = true;
                q->out.u = l0 * uv[i[0]].u + l1 * uv[i[1]].u + l2 * uv[i[2]].u;
                q->out.v = l0 * uv[i[0]].v + l1 * uv[i[1]].v + l2 * uv[i[2]].v;
                // A triangle's material index counts from the start of its sector's window in the
                // world's list, so the window base has to be added to reach the right material.
                const Material* m =
                    q->world->materials
                        .materials[s->materialWindowBase + s->triangles[t].materialIndex];
                q->out.road = m->texture && std::strcmp(m->texture->name, "road") == 0;
            }
            return s;
        },
        &q);
    return q.out;
}

// Whether segments ab and cd cross or touch (on the ground).
bool SegmentsMeet(Vector3 a, Vector3 b, Vector3 c, Vector3 d) {
    // The sign tells on which side of the line pq the point r lies, and zero means on the line.
    // The size is twice the area of the triangle pqr and is not used.
    auto side = [](Vector3 p, Vector3 q, Vector3 r) {
        return (q.x - p.x) * (r.z - p.z) - (q.z - p.z) * (r.x - p.x);
    };
    const float d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
    // The segments meet if each one's ends lie on opposite sides of the other's line, or on it.
    // For a = (0, 0), b = (4, 0), c = (2, -1), d = (2, 1) the values are 4, -4, -4, 4: both pairs
    // differ in sign, so they cross.
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) &&
           ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0);
}

// The vehicles' routes never cross one another (nor the looping vehicle's),
// and keep to the middle of a lane of the road: where a route runs straight,
// the road's lane line (the texture's v = 0.5, along u) lies half a road
// width off, v is 0.75 (a quarter of the road's 16 units from the middle is
// 4 units, 0.25 of the tile's v range of 0.5 over 8 units) and u runs along
// the route.
TEST_F(MkdataGenerated, TrafficRoutesKeepToTheirLanesAndNeverCross) {
    // Holds pointers into the generator's route list, so that list must outlive this loop for the
    // legs below to be readable.
    std::vector<const mkdata::Route*> traffic;
    for (const mkdata::Route& r : mkdata::WorldRoutes())
        if (std::string(r.trigger) == "_RD" || std::string(r.trigger) == "_SP")
            traffic.push_back(&r);
    ASSERT_GE(traffic.size(), 5u);
    // Starting j at i + 1 compares each pair of routes once and no route with itself, since
    // consecutive legs of one route share a point and would always touch.
    for (size_t i = 0; i < traffic.size(); ++i)
        for (size_t j = i + 1; j < traffic.size(); ++j)
            for (size_t a = 0; a + 1 < traffic[i]->points.size(); ++a)
                for (size_t b = 0; b + 1 < traffic[j]->points.size(); ++b)
                    EXPECT_FALSE(SegmentsMeet(traffic[i]->points[a], traffic[i]->points[a + 1],
                                              traffic[j]->points[b], traffic[j]->points[b + 1]))
                        << traffic[i]->file << " leg " << a << " meets " << traffic[j]->file
                        << " leg " << b;
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        World* w = ReadWorld("models/world/level" + std::to_string(level) + "/");
        ASSERT_NE(w, nullptr);
        // Counts the legs that were really measured. Without the check on it below, a filter that
        // rejected every leg would let the test pass with nothing tested.
        int straight = 0;
        for (const mkdata::Route* r : traffic) {
            // Only the road routes are held to the lane rule; the looping vehicle's route takes
            // part in the crossing test alone.
            if (std::string(r->trigger) != "_RD") continue;
            const std::vector<Vector3>& p = r->points;
            // Leg k runs from point k to k + 1. The checks look at legs k - 2 to k + 2, so the
            // points from k - 2 to k + 3 must exist, which gives both loop bounds.
            for (size_t k = 2; k + 3 < p.size(); ++k) {
                // Legs between four others of the same heading: clear of the
                // bends, where the roads meet on plain squares.
                const float hx = p[k + 1].x - p[k].x, hz = p[k + 1].z - p[k].z;
                // The cross product of two legs is zero when they are parallel, so a value near
                // zero means that leg m continues along the line of leg k.
                auto same = [&](size_t m) {
                    return std::fabs((p[m + 1].x - p[m].x) * hz - (p[m + 1].z - p[m].z) * hx) <
                           1e-3f;
                };
                if (!same(k - 2) || !same(k - 1) || !same(k + 1) || !same(k + 2)) continue;
                const float len = std::hypot(hx, hz);
                const float mx = (p[k].x + p[k + 1].x) / 2, mz = (p[k].z + p[k + 1].z) / 2;
                const Surface here = SurfaceAt(w, mx, mz);
                // Samples half a unit further along the leg. The next sample turns the heading
                // (hx, hz) by a right angle to (-hz, hx) and goes half a unit sideways.
                const Surface on = SurfaceAt(w, mx + hx / len * 0.5f, mz + hz / len * 0.5f);
                const Surface across = SurfaceAt(w, mx - hz / len * 0.5f, mz + hx / len * 0.5f);
                ASSERT_TRUE(here.found && on.found && across.found) << r->file << " " << k;
                EXPECT_TRUE(here.road) << r->file << " at " << mx << ", " << mz;
                EXPECT_NEAR(here.v, 0.75f, 0.01f) << r->file << " at " << mx << ", " << mz;
                // Along the route u changes and v does not; across it v does.
                EXPECT_NEAR(on.v, here.v, 1e-3f) << r->file << " at " << mx << ", " << mz;
                EXPECT_GT(std::fabs(on.u - here.u), 0.03f) << r->file << " at " << mx << ", " << mz;
                // At 0.5 of v over 8 units, half a unit sideways moves v by about 0.031, well over
                // the limit of 0.01 and far above the 0.001 allowed along the route.
                EXPECT_GT(std::fabs(across.v - here.v), 0.01f) << r->file;
                ++straight;
            }
        }
        EXPECT_GT(straight, 200);
        WorldDestroy(w);
    }
}

// Checks the two kinds of plugin data the sectors carry by using them: the collision trees through
// line queries, the visibility sets through a view position.
TEST_F(MkdataGenerated, WorldSectorsCarryCollisionTreesAndVisibilitySets) {
    for (int level = 1; level <= 3; ++level) {
        const std::string dir = "models/world/level" + std::to_string(level) + "/";
        World* w = ReadWorld(dir);
        ASSERT_NE(w, nullptr) << level;
        WorldForAllWorldSectors(
            w,
            [](WorldSector* s, void*) {
                const CollisionData* c = CollisionWorldSectorGetData(s);
                EXPECT_NE(c, nullptr);
                // ASSERT macros return void and cannot be used in a callback that returns a
                // sector, so a missing tree is reported by EXPECT and left by hand before it is
                // dereferenced.
                if (!c) return s;
                // Every triangle reached from exactly one leaf.
                EXPECT_EQ(c->triangleMapCount, s->triangleCount);
                // The map has as many entries as there are triangles. If the set is equally large
                // no entry repeats, so no triangle is listed twice.
                std::set<uint16_t> mapped(c->triangleMap, c->triangleMap + c->triangleMapCount);
                EXPECT_EQ(mapped.size(), static_cast<size_t>(s->triangleCount));
                // More than one leaf shows that the triangles were really divided and not put into
                // a single list.
                EXPECT_GT(c->tree->leafCount, 1);
                return s;
            },
            nullptr);
        // Land around the site (points off the tiles' diagonals): one hit at
        // y = -0.05, facing up; the site itself is left to the storey grid.
        for (const Vector3 at : {Vector3{-48, 0, -49}, Vector3{252, 0, -149}, Vector3{101, 0, 12},
                                 Vector3{151, 0, -248}}) {
            const DownHits h = LineDown(w, at.x, at.z);
            EXPECT_EQ(h.count, 1) << at.x << "," << at.z;
            // From y = 10 down to y = -0.05 is 10.05 of the line's 20 units, a fraction of 0.5025.
            EXPECT_NEAR(h.nearest, 10.05f / 20, 1e-4f);
            // The absolute value accepts a normal pointing either way, so what is tested is that
            // the land is level.
            EXPECT_NEAR(std::fabs(h.normal.y), 1, 1e-4f);
        }
        // The point (100, -100) lies inside the storey grid, where the world has no triangles of
        // its own, so the line has to pass through.
        EXPECT_EQ(LineDown(w, 100, -100).count, 0);
        // Visibility sets: four sectors with ids 0..3, each seeing all four.
        EXPECT_EQ(PVSWorldHasData(w), 1);
        std::set<int32_t> ids;
        WorldForAllWorldSectors(
            w,
            [](WorldSector* s, void* d) {
                const PVSSectorData* v = PVSSectorGetData(s);
                static_cast<std::set<int32_t>*>(d)->insert(v->sectorId);
                EXPECT_EQ(v->mapLength, 1);
                // One bit for each sector: 0x0F sets bits 0 to 3, so one byte is enough for the
                // four ids.
                EXPECT_TRUE(v->map && v->map[0] == 0x0F);
                return s;
            },
            &ids);
        EXPECT_EQ(ids, (std::set<int32_t>{0, 1, 2, 3}));
        const Vector3 eye{250, 5, -150};
        // The view position comes before the visibility queries, because their answers depend on
        // the sector that holds the eye.
        ASSERT_NE(PVSWorldSetViewPosition(w, &eye), nullptr);
        WorldForAllWorldSectors(
            w,
            [](WorldSector* s, void*) {
                EXPECT_EQ(PVSIsSectorVisible(s), 1);
                return s;
            },
            nullptr);
        WorldDestroy(w);
    }
}

// The second level's road wears tyre marks as a dual texture laid on by its
// alpha; its sectors carry the material effects' flag, without which the
// reader leaves them on the plain pipeline and the marks are never drawn.
// The other levels have no effects.
TEST_F(MkdataGenerated, OnlyTheSecondLevelsSectorsDrawTheRoadsDualTexture) {
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE(level);
        const std::string dir = "models/world/level" + std::to_string(level) + "/";
        World* w = ReadWorld(dir);
        ASSERT_NE(w, nullptr);
        int dualMaterials = 0;
        for (int32_t m = 0; m < w->materials.count; ++m) {
            Material* material = w->materials.materials[m];
            // Materials without the dual effect are passed over here, and the total checked after
            // the loop catches a level that has too many or too few.
            if (MatFXMaterialGetEffects(material) != MATFX_DUAL) continue;
            ++dualMaterials;
            EXPECT_STREQ(material->texture->name, "road");
            const Texture* wear = MatFXMaterialGetDualTexture(material);
            ASSERT_NE(wear, nullptr);
            EXPECT_STREQ(wear->name, "roadwear");
            const MatFXEffectSlot* slot =
                MatFXGetSlot(MatFXMaterialGetData(material), MATFX_SLOT_DUAL);
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(slot->dual.srcBlend, 5u);
            EXPECT_EQ(slot->dual.dstBlend, 6u);
        }
        EXPECT_EQ(dualMaterials, level == 2 ? 1 : 0);
        int flagged = 0;
        WorldForAllWorldSectors(
            w,
            [](WorldSector* sector, void* d) {
                *static_cast<int*>(d) += MatFXWorldSectorEffectsEnabled(sector) ? 1 : 0;
                return sector;
            },
            &flagged);
        // The road crosses all four sectors.
        EXPECT_EQ(flagged, level == 2 ? 4 : 0);
        WorldDestroy(w);
    }
    // The marks: see-through between the wheel tracks, dark on them.
    Image* marks = PngReadImage((Folder() + "/models/world/level2/textures/roadwear.png").c_str());
    ASSERT_NE(marks, nullptr);
    // A pixel counts as clear when its alpha is zero, and as worn when it is fairly opaque and
    // dark in all three colours. Pixels in between, such as soft edges, count as neither.
    int clear = 0, worn = 0;
    for (int32_t y = 0; y < marks->height; ++y)
        for (int32_t x = 0; x < marks->width; ++x) {
            // Rows are a stride apart and pixels four bytes wide, so the row offset must not be
            // derived from the width.
            const uint8_t* p = marks->pixels + y * marks->stride + 4 * x;
            clear += p[3] == 0;
            worn += p[3] >= 100 && p[0] < 64 && p[1] < 64 && p[2] < 64;
        }
    // More than half of the texture has to be see-through and more than an eighth worn, so neither
    // a blank picture nor a solidly dark one passes.
    EXPECT_GT(clear, marks->width * marks->height / 2);
    EXPECT_GT(worn, marks->width * marks->height / 8);
    ImageDestroy(marks);
}

// The order of triangles in this mesh is part of its meaning: a triangle's index, halved, gives
// the block it belongs to. A generator that reordered or merged triangles would draw the same
// floor but break that link.
TEST_F(MkdataGenerated, StoreyGridHasTwoTrianglesPerBlockInBlockOrder) {
    // The path is set before the clump is read, because its material's texture is looked up by
    // name during the read.
    ImageSetPath((Folder() + "/models/world/level1/textures/").c_str());
    Clump* c = ReadChunkOf("models/world/level1/base.dff", CHUNK_CLUMP,
                           [](Stream* s) { return ClumpStreamRead(s); });
    ASSERT_NE(c, nullptr);
    const std::vector<Atomic*> atomics = AtomicsOf(c);
    ASSERT_EQ(atomics.size(), 1u);
    Atomic* a = atomics[0];
    EXPECT_EQ(AtomicGetFrame(a), ClumpGetFrame(c));
    EXPECT_EQ(FrameName(AtomicGetFrame(a)), "base");
    EXPECT_EQ(a->object.object.flags, ATOMIC_COLLISION_TEST | ATOMIC_RENDER);
    const Geometry* g = a->geometry;
    ASSERT_EQ(g->triangleCount, 2 * 50 * 50);
    ASSERT_NE(g->materials.materials[0]->texture, nullptr);
    EXPECT_STREQ(g->materials.materials[0]->texture->name, "tarmak");
    // Picking wants both triangles of block i = col * 50 + row to start at the
    // cell's (-x, +z) corner, go on to its +x neighbour, and face up.
    for (int block : {0, 1, 49, 50, 1234, 2499}) {
        const float x0 = float(block / 50) * 4 - 2, z0 = -float(block % 50) * 4 + 2;
        const Vector3 want[2][3] = {{{x0, 0, z0}, {x0 + 4, 0, z0}, {x0 + 4, 0, z0 - 4}},
                                    {{x0, 0, z0}, {x0 + 4, 0, z0 - 4}, {x0, 0, z0 - 4}}};
        for (int half = 0; half < 2; ++half) {
            // Each block owns two consecutive triangles, so block 50 has triangles 100 and 101.
            const Triangle& t = g->triangles[2 * block + half];
            Vector3 p[3];
            for (int v = 0; v < 3; ++v) {
                p[v] = g->morphTargets[0].positions[t.vertex[v]];
                EXPECT_FLOAT_EQ(p[v].x, want[half][v].x) << block << "/" << half << "/" << v;
                EXPECT_FLOAT_EQ(p[v].y, 0) << block;
                EXPECT_FLOAT_EQ(p[v].z, want[half][v].z) << block << "/" << half << "/" << v;
            }
            const Vector3 e1{p[1].x - p[0].x, 0, p[1].z - p[0].z};
            const Vector3 e2{p[2].x - p[0].x, 0, p[2].z - p[0].z};
            // The y part of the cross product is positive when the triangle faces up. The first
            // half has e1 = (4, 0) and e2 = (4, -4) in x and z, which gives 0 - 4 * -4 = 16.
            EXPECT_GT(e1.z * e2.x - e1.x * e2.z, 0) << block; // (e1 x e2).y
        }
    }
    ClumpDestroy(c);
}

// Sorts each atomic's frame name under the first rule it contains, then checks that each rule got
// the name it should and that the files named were generated.
TEST_F(MkdataGenerated, ObjectsNameSpawnPointsRoutesAndALight) {
    Clump* c = ReadChunkOf("models/world/level2/objects.dff", CHUNK_CLUMP,
                           [](Stream* s) { return ClumpStreamRead(s); });
    ASSERT_NE(c, nullptr);
    // Each frame's name is matched by the world scene's rules in this order;
    // file rules load the file the name itself gives.
    const char* rules[] = {"base", "train1",   "bus1", "foot1", "car1",   "skybox",
                           "_RD",  "vehicles", "_SP",  "smoke", "./data/"};
    std::map<std::string, std::string> byRule;
    int trees = 0;
    std::set<std::string> roads;
    for (Atomic* a : AtomicsOf(c)) {
        const std::string name = FrameName(AtomicGetFrame(a));
        std::string rule;
        for (const char* r : rules) {
            // The first match wins, so the order of the rules matters.
            // "./data/models/world/level2/car1.spl" contains both "car1" and "./data/"; with the
            // general rule first, car1 would never be matched.
            if (name.find(r) != std::string::npos) {
                rule = r;
                break;
            }
        }
        ASSERT_FALSE(rule.empty()) << name;
        // The trees are scenery files beside the fountain.
        if (name.find("./data/models/trees/tree") == 0) {
            // Trees fall under the "./data/" rule too. They are counted apart and skipped, so that
            // the fountain can be the one frame left under that rule.
            ++trees;
            EXPECT_NE(Data().Find(name.substr(7)), nullptr) << name;
            continue;
        }
        // The traffic rides several roads; every other rule names one frame.
        if (rule == "_RD") roads.insert(name);
        else EXPECT_TRUE(byRule.emplace(rule, name).second) << rule;
    }
    // Ten of the eleven rules are expected in the map; the names for "_RD" are gathered in the set
    // of roads instead.
    EXPECT_EQ(byRule.size(), 10u);
    EXPECT_GE(trees, 10);
    std::set<std::string> wantRoads;
    for (const mkdata::Route& r : mkdata::WorldRoutes())
        if (std::string(r.trigger) == "_RD")
            wantRoads.insert("./data/models/world/level2/" + std::string(r.file) + ".spl");
    EXPECT_GE(wantRoads.size(), 2u);
    // Equal sets mean that no route lacks its frame and that no frame names a road the route list
    // does not have.
    EXPECT_EQ(roads, wantRoads);
    for (const std::string& road : roads) EXPECT_NE(Data().Find(road.substr(7)), nullptr) << road;
    EXPECT_EQ(byRule["base"], "base");
    EXPECT_EQ(byRule["smoke"], "smoke");
    const std::pair<const char*, const char*> files[] = {
        {"foot1", "foot1.spl"},   {"bus1", "bus1.spl"},     {"car1", "car1.spl"},
        {"train1", "train1.spl"}, {"skybox", "skybox.dff"}, {"./data/", "fountain.dff"},
        {"_SP", "tram_SP.spl"}};
    EXPECT_EQ(byRule["vehicles"], "./data/" + mkdata::VanModel());
    Clump* van =
        ReadChunkOf(mkdata::VanModel(), CHUNK_CLUMP, [](Stream* s) { return ClumpStreamRead(s); });
    ASSERT_NE(van, nullptr);
    EXPECT_EQ(AtomicsOf(van).size(), 1u);
    ClumpDestroy(van);
    // The looping vehicle's model is the one its spline name leads to.
    const std::string tram = VehicleModel::ModelFileFor(byRule["_SP"].c_str());
    EXPECT_NE(Data().Find(tram.substr(7)), nullptr) << tram;
    for (const auto& [rule, file] : files) {
        // The count is checked first because indexing a map with an unknown key would insert an
        // empty name.
        ASSERT_TRUE(byRule.count(rule)) << rule;
        EXPECT_EQ(byRule[rule], "./data/models/world/level2/" + std::string(file));
        EXPECT_NE(Data().Find(byRule[rule].substr(7)), nullptr) << byRule[rule];
    }
    int lights = 0;
    ClumpForAllLights(
        c,
        [](Light* l, void* d) {
            EXPECT_EQ(l->object.object.subType, LIGHT_DIRECTIONAL);
            ++*static_cast<int*>(d);
            return l;
        },
        &lights);
    EXPECT_EQ(lights, 1);
    ClumpDestroy(c);
}

// Reads the two remaining model files of each level. The dictionary is searched by texture name,
// while the sky's texture comes from the level's picture folder and needs the image path.
TEST_F(MkdataGenerated, WorldDictionaryAndSkyModelReadBack) {
    for (int level = 1; level <= 3; ++level) {
        const std::string dir = "models/world/level" + std::to_string(level) + "/";
        TexDictionary* d = ReadChunkOf(dir + "world.txd", CHUNK_TEX_DICTIONARY,
                                       [](Stream* s) { return TexDictionaryStreamRead(s); });
        ASSERT_NE(d, nullptr) << level;
        Texture* road = TexDictionaryFindNamedTexture(d, "road");
        ASSERT_NE(road, nullptr);
        EXPECT_EQ(road->raster->width, 64);
        EXPECT_EQ(road->raster->height, 64);
        // Opaque: the second level's tyre marks are laid over it by their
        // own alpha, which would otherwise make the road see-through.
        EXPECT_EQ((int32_t(road->raster->format) << 8) & RASTER_FORMAT_PIXEL_MASK,
                  RASTER_FORMAT_888);
        TexDictionaryDestroy(d);

        ImageSetPath((Folder() + "/" + dir + "textures/").c_str());
        Clump* sky = ReadChunkOf(dir + "skybox.dff", CHUNK_CLUMP,
                                 [](Stream* s) { return ClumpStreamRead(s); });
        ASSERT_NE(sky, nullptr);
        const std::vector<Atomic*> atomics = AtomicsOf(sky);
        ASSERT_EQ(atomics.size(), 1u);
        const Geometry* g = atomics[0]->geometry;
        ASSERT_NE(g->materials.materials[0]->texture, nullptr);
        EXPECT_STREQ(g->materials.materials[0]->texture->name, "skygrad");
        // Four walls, a roof and a floor, every triangle facing the camera inside.
        EXPECT_EQ(g->triangleCount, 12);
        const Vector3* p = g->morphTargets[0].positions;
        for (int32_t t = 0; t < g->triangleCount; ++t) {
            const uint16_t* v = g->triangles[t].vertex;
            const Vector3 a = p[v[0]], b = p[v[1]], c = p[v[2]];
            const Vector3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            // The cross product of two edges gives the triangle's facing according to its winding
            // order.
            const Vector3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                            e1.x * e2.y - e1.y * e2.x};
            // The box is judged from the point (0, 20, 0). A positive dot product with the
            // direction to that point means the triangle faces inwards; only the sign counts, so
            // nothing is normalised.
            const Vector3 toCentre{(0 - a.x), (20 - a.y), (0 - a.z)};
            EXPECT_GT(n.x * toCentre.x + n.y * toCentre.y + n.z * toCentre.z, 0) << t;
        }
        ClumpDestroy(sky);
    }
}

// Compares each spawn frame's matrix with the first leg of its route, so that something placed
// there starts at the route's first point and already looks along it.
TEST_F(MkdataGenerated, SpawnFramesFaceAlongTheirRoutes) {
    Clump* c = ReadChunkOf("models/world/level1/objects.dff", CHUNK_CLUMP,
                           [](Stream* s) { return ClumpStreamRead(s); });
    ASSERT_NE(c, nullptr);
    // The frames stay owned by the clump, so it is destroyed only after the last look at their
    // matrices.
    std::map<std::string, const Frame*> frames;
    for (Atomic* a : AtomicsOf(c)) frames[FrameName(AtomicGetFrame(a))] = AtomicGetFrame(a);
    for (const mkdata::Route& r : mkdata::WorldRoutes()) {
        const std::string name = "./data/models/world/level1/" + std::string(r.file) + ".spl";
        ASSERT_TRUE(frames.count(name)) << name;
        const Matrix* m = &frames[name]->modelling;
        // Heading as the game reads it: the rotation angle, negated about -y.
        Vector3 axis{}, centre{};
        float degrees = 0;
        MatrixQueryRotation(m, &axis, &degrees, &centre);
        const float heading = axis.y < 0 ? -degrees : degrees;
        const Vector3 a = r.points[0], b = r.points[1];
        // Zero degrees points along +z and 90 along +x, which is why x comes first in atan2; the
        // factor turns radians into degrees. A leg from (0, 0) to (3, 0) gives atan2(3, 0), or 90
        // degrees.
        const float want = std::atan2(b.x - a.x, b.z - a.z) * 57.2957795f;
        EXPECT_NEAR(heading, want, 0.01f) << r.file;
        // The frame's forward (+z) points along the first leg, from its start.
        const float len = std::hypot(b.x - a.x, b.z - a.z);
        // The leg is divided by its length because the forward axis has length 1: a leg of (3, 4)
        // is 5 long and gives (0.6, 0.8).
        EXPECT_NEAR(m->at.x, (b.x - a.x) / len, 1e-4f) << r.file;
        EXPECT_NEAR(m->at.z, (b.z - a.z) / len, 1e-4f) << r.file;
        EXPECT_NEAR(m->position.x, a.x, 1e-4f);
        EXPECT_NEAR(m->position.z, a.z, 1e-4f);
    }
    ClumpDestroy(c);
}

// Reads the spline files back and compares them with the route list, then checks where the routes
// that lead to the site end.
TEST_F(MkdataGenerated, SpawnRoutesEndOnTheEntryBlock) {
    for (const mkdata::Route& r : mkdata::WorldRoutes()) {
        const std::string file = Folder() + "/models/world/level3/" + r.file + ".spl";
        Spline* s = SplineRead(file.c_str());
        ASSERT_NE(s, nullptr) << r.file;
        const int32_t n = SplineGetControlPointCount(s);
        EXPECT_EQ(n, static_cast<int32_t>(r.points.size()));
        EXPECT_GE(n, 4);
        Vector3 last{};
        SplineGetControlPoint(s, n - 1, &last);
        // Road traffic and the looping vehicle do not stop at the entry. For the rest, column 25
        // spans x from 98 to 102 and row 0 spans z from -2 to 2, so a tolerance of 2 around (100,
        // 0) covers just that block.
        if (std::string(r.trigger) != "_RD" && std::string(r.trigger) != "_SP") {
            // The entry block: column 25, row 0, inside the site.
            EXPECT_NEAR(last.x, 100, 2.0f) << r.file;
            EXPECT_NEAR(last.z, 0, 2.0f) << r.file;
        }
        SplineDestroy(s);
    }
}

// Follows the link from the advert list to the texture: the name is taken from the text file and
// then looked up in the dictionary, so the two files have to agree.
TEST_F(MkdataGenerated, AdvertCacheHoldsTheBoardTexture) {
    EXPECT_TRUE(fs::is_directory(Folder() + "/massive"));
    const std::vector<std::string> xml = Lines(Bytes("massive/adverts.xml"));
    ASSERT_GE(xml.size(), 12u);
    EXPECT_EQ(xml[1], "<ADVERTS>");
    const auto name = std::find(xml.begin(), xml.end(), "<TEXTURE_NAME>");
    ASSERT_NE(name, xml.end());
    // The value stands on the line after its tag, which ties this check to a layout with one item
    // per line.
    const std::string board = *(name + 1);
    TexDictionary* d = ReadChunkOf("massive/adverts.rws", CHUNK_TEX_DICTIONARY,
                                   [](Stream* s) { return TexDictionaryStreamRead(s); });
    ASSERT_NE(d, nullptr);
    Texture* t = TexDictionaryFindNamedTexture(d, board.c_str());
    ASSERT_NE(t, nullptr) << board;
    EXPECT_EQ(t->raster->width, 128);
    EXPECT_EQ(t->raster->height, 64);
    TexDictionaryDestroy(d);
}

} // namespace

namespace {

// The chunks of a RIFF list body between `begin` and `end`: id, payload offset, size.
struct RiffChunk {
    std::string id;
    // Points at the payload, so the chunk's header starts eight bytes before it.
    size_t at;
    uint32_t size;
};
// Walks the chunks side by side at one level and does not enter lists. For a list the caller
// passes a start four bytes into the payload, to step over the list's type.
std::vector<RiffChunk> RiffChunks(const std::vector<uint8_t>& b, size_t begin, size_t end) {
    std::vector<RiffChunk> out;
    while (begin + 8 <= end) {
        const uint32_t size = U32(b, begin + 4);
        // A chunk that claims to reach past the end stops the walk, so the chunks returned always
        // lie inside the range and their payloads can be read without further checks.
        if (begin + 8 + size > end) break;
        out.push_back(
            {std::string(b.begin() + long(begin), b.begin() + long(begin) + 4), begin + 8, size});
        // RIFF pads odd payloads to an even length without counting the extra byte in the size. A
        // chunk at 12 with 5 bytes of payload is followed by one at 12 + 8 + 5 + 1 = 26.
        begin += 8 + size + (size & 1);
    }
    return out;
}

// Takes the movie apart from the outside in: the top-level chunks, the header list with its
// streams, then the frame data checked entry by entry against the index.
TEST_F(MkdataGenerated, IntroMovieHoldsVideoAndSoundStreams) {
    const std::vector<uint8_t> b = Bytes("images/zelvo.avi");
    ASSERT_GT(b.size(), 12u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 12), "AVI ");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    // The first 12 bytes are the RIFF id, its size and the form type, so the chunks begin right
    // after them.
    const std::vector<RiffChunk> top = RiffChunks(b, 12, b.size());
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].id, "LIST");
    EXPECT_EQ(top[2].id, "idx1");
    // Header list: two streams, a video and a PCM sound stream.
    const std::vector<RiffChunk> hdrl = RiffChunks(b, top[0].at + 4, top[0].at + top[0].size);
    // One main header and two stream lists, which is what makes the indices 0, 1 and 2 below
    // valid.
    ASSERT_EQ(hdrl.size(), 3u);
    const mkdata::MovieSpec spec = mkdata::IntroMovie();
    const size_t avih = hdrl[0].at;
    EXPECT_EQ(U32(b, avih + 16), uint32_t(spec.fps * spec.seconds)); // frames
    EXPECT_EQ(U32(b, avih + 24), 2u);                                // streams
    std::vector<std::string> kinds;
    for (int s = 1; s <= 2; ++s) {
        const std::vector<RiffChunk> strl =
            RiffChunks(b, hdrl[size_t(s)].at + 4, hdrl[size_t(s)].at + hdrl[size_t(s)].size);
        ASSERT_EQ(strl.size(), 2u);
        // A stream header begins with four characters for its kind, and these decide how the
        // format chunk after it is to be read.
        kinds.push_back(
            std::string(b.begin() + long(strl[0].at), b.begin() + long(strl[0].at) + 4));
        if (kinds.back() == "auds") {
            EXPECT_EQ(U32(b, strl[1].at), 0x00010001u); // PCM, mono
            EXPECT_EQ(U32(b, strl[1].at + 4), mkdata::kMovieRate);
            EXPECT_EQ(U32(b, strl[1].at + 12), 0x00100002u); // block of 2, 16 bits
        } else {
            // In the picture format the first field is the header's own size, so width and height
            // follow at offsets 4 and 8.
            EXPECT_EQ(U32(b, strl[1].at + 4), uint32_t(spec.width));
            EXPECT_EQ(U32(b, strl[1].at + 8), uint32_t(spec.height));
        }
    }
    // The order matters as well as the kinds: data chunks name their stream by number, "00" for
    // the video and "01" for the sound.
    EXPECT_EQ(kinds, (std::vector<std::string>{"vids", "auds"}));
    // Movie data: one picture and one stretch of sound per frame, as the index says.
    const size_t moviType = top[1].at;
    const std::vector<RiffChunk> movi = RiffChunks(b, moviType + 4, moviType + top[1].size);
    ASSERT_EQ(movi.size(), size_t(2 * spec.fps * spec.seconds));
    uint64_t soundBytes = 0;
    int peak = 0;
    for (size_t i = 0; i < movi.size(); ++i) {
        EXPECT_EQ(movi[i].id, i % 2 ? "01wb" : "00db");
        // Index entries are 16 bytes each, with the id at 0, the offset at 8 and the size at 12.
        const size_t entry = top[2].at + 16 * i;
        EXPECT_EQ(std::string(b.begin() + long(entry), b.begin() + long(entry) + 4), movi[i].id);
        // Index offsets count from the "movi" type and point at a chunk's header. The first chunk
        // has offset 4, as its header follows the four type characters directly, and its payload
        // starts eight bytes later.
        EXPECT_EQ(moviType + U32(b, entry + 8), movi[i].at - 8);
        EXPECT_EQ(U32(b, entry + 12), movi[i].size);
        if (i % 2) {
            soundBytes += movi[i].size;
            for (size_t k = 0; k + 1 < movi[i].size; k += 2) {
                peak = std::max(
                    peak, std::abs(int(int16_t(b[movi[i].at + k] | b[movi[i].at + k + 1] << 8))));
            }
        } else {
            // Three bytes per pixel and nothing more, so the rows are stored uncompressed and
            // without padding.
            EXPECT_EQ(movi[i].size, uint32_t(spec.width * spec.height * 3));
        }
    }
    // The sound lengths of the single frames may differ, but together they have to fill the whole
    // running time at two bytes a sample.
    EXPECT_EQ(soundBytes, uint64_t(2) * mkdata::kMovieRate * uint32_t(spec.seconds));
    EXPECT_GT(peak, 3000);
    // The pictures change: the title rises between the first and the last frame.
    const size_t first = movi.front().at, last = movi[movi.size() - 2].at;
    int changed = 0;
    // The comparison is true for each byte that differs and adds 1. Both pictures have the same
    // size, as checked above, so one index serves for both.
    for (size_t k = 0; k < movi.front().size; ++k) changed += b[first + k] != b[last + k];
    EXPECT_GT(changed, 1000);
}

} // namespace
