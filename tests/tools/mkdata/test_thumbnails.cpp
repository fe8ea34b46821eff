// Every placeable piece (objects, special rooms, shops, units) and every kind
// of person drawn as the game's preview panel draws a model: its own camera
// over a rectangle of the screen, a scene of its own lit by the panel's
// ambient light; pieces seen from above and in front as the special-room
// panel frames a room, people framed from the front as the staff panel and
// the person view frame them. Each thumbnail must differ from the thumbnail
// of every other kind over a good share of the pixels either covers. The
// thumbnails are kept in frames/thumbnails/, side by side in
// frames/thumbnails.png (listed in frames/thumbnails.txt), and the people
// standing in a row as the game's default camera sees them, enlarged, in
// frames/people_lineup.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/framework/modelobject.h"
#include "app/framework/previewpanel.h"
#include "app/framework/rect.h"
#include "app/framework/scene.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tests/engine/driver/d3d8/readback.h"
#include "tests/support/data_engine.h"
#include "tests/support/png_write.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/mallobjects.h"
#include "tools/mkdata/malltables.h"
#include "tools/mkdata/people.h"

namespace {

class PreviewGame final : public GameBase {
public:
    Camera* ScreenCamera() const override { return camera; }
    Scene* ModelScene() const override { return nullptr; }
    Camera* camera = nullptr;
};

// A thumbnail: its model, the kind it must be told apart by, its pixels.
struct Thumb {
    std::string model, kind;
    std::vector<uint32_t> pixels;
};

constexpr int kSize = 128;
constexpr uint32_t kBackground = 0x6868BC;
// Two pixels differ when their channels differ by more than this in sum.
constexpr int kTolerance = 60;
// The least share of the pixels either of two thumbnails covers that must
// differ between kinds.
constexpr double kLeastShare = 0.2;

int Distance(uint32_t a, uint32_t b) {
    return std::abs(int(a >> 16 & 255) - int(b >> 16 & 255)) +
           std::abs(int(a >> 8 & 255) - int(b >> 8 & 255)) + std::abs(int(a & 255) - int(b & 255));
}

bool Covered(uint32_t p) { return Distance(p, kBackground) > 12; }

// The share of the pixels either thumbnail covers that differ.
double DifferingShare(const Thumb& a, const Thumb& b) {
    int covered = 0, differing = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (!Covered(a.pixels[i]) && !Covered(b.pixels[i])) continue;
        ++covered;
        differing += Distance(a.pixels[i], b.pixels[i]) > kTolerance;
    }
    return covered ? double(differing) / covered : 0.0;
}

// The "name" column of every table line naming a model: model path -> name.
std::map<std::string, std::string> TableNames() {
    std::map<std::string, std::string> names;
    for (const mkdata::TableFile& table : mkdata::MallTables()) {
        std::istringstream in(table.text);
        std::string line;
        std::getline(in, line);
        std::vector<std::string> header;
        std::stringstream h(line);
        for (std::string f; std::getline(h, f, ',');) header.push_back(f);
        const auto column = std::find(header.begin(), header.end(), "name") - header.begin();
        if (header.empty() || header[0] != "model" || column >= ptrdiff_t(header.size())) continue;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::stringstream l(line);
            for (std::string f; std::getline(l, f, ',');) fields.push_back(f);
            if (ptrdiff_t(fields.size()) > column) names[fields[0].substr(7)] = fields[column];
        }
    }
    return names;
}

// A person's kind: its file name without digits, with its folder for people
// the folder sets apart (the young).
// A visitor class's women and girls ("_lady", "_girl") are of its kind,
// as its men and boys are.
std::string PersonKind(const std::string& path) {
    std::string kind = path.find("/young/") != std::string::npos ? "young " : "";
    for (char c : path.substr(path.rfind('/') + 1)) {
        if (c == '.') break;
        if (c < '0' || c > '9') kind += c;
    }
    for (const std::string women : {"_lady", "lady", "_girl"})
        if (kind.size() > women.size() &&
            kind.compare(kind.size() - women.size(), women.size(), women) == 0) {
            kind.erase(kind.size() - women.size());
            break;
        }
    return kind;
}

std::string PartRole(Atomic* a) {
    const Frame* f = AtomicGetFrame(a);
    if (!f || UserDataFrameCountArrays(f) < 1) return "";
    const char* s =
        reinterpret_cast<const char*>(UserDataArrayGetElement(UserDataFrameGetArray(f, 0), 0));
    return s ? s : "";
}

// A visitor's colour keys swapped for one fixed set of colours (the game
// draws each visitor's own), the shadow and the bags hidden.
void DressPerson(ModelObject& model) {
    RGBA keys[6] = {{0, 0, 255, 255}, {130, 0, 255, 255}, {0, 130, 180, 255},
                    {0, 255, 0, 255}, {100, 50, 0, 255},  {245, 175, 140, 255}};
    RGBA values[6] = {{150, 60, 60, 255}, {150, 60, 60, 255}, {60, 80, 140, 255},
                      {60, 80, 140, 255}, {90, 60, 30, 255},  {230, 180, 140, 255}};
    ColourKeyTable table{keys, values, 6};
    model.ApplyColourKeys(&table);
    for (const char* hidden : {"shadow", "bagl", "bagr"})
        if (Atomic* a = model.FindAtomicByName(hidden)) model.ClearAtomicFlags(ATOMIC_RENDER, a);
}

class Thumbnails : public GeneratedData {
protected:
    static constexpr int kWidth = 800, kHeight = 600;

    void SetUp() override {
        GeneratedData::SetUp();
        StopEngine();
        std::filesystem::create_directory_symlink(Folder(), run.Path() / "data");
        ASSERT_TRUE(gameEngine.Start(kWidth, kHeight, run.Path()));
        dictionary = TexDictionaryCreate();
        TexDictionarySetCurrent(dictionary);
        camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        eye = FrameCreate();
        CameraSetFrame(camera, eye);
        const Vector2 view{1.0f, 0.75f};
        CameraSetViewWindow(camera, &view);
        game.camera = camera;
        panel = std::make_unique<PreviewPanel>(&game, nullptr, 0, 0, nullptr, 0, 0, 0);
        const Rect viewport{16, 16, kSize, kSize};
        panel->CreateView(&viewport);
        panel->visible = 1;
        ASSERT_NE(panel->previewScene, nullptr);
    }
    void TearDown() override {
        panel.reset();
        CameraSetFrame(camera, nullptr);
        FrameDestroy(eye);
        RasterDestroy(camera->colourRaster);
        RasterDestroy(camera->depthRaster);
        CameraDestroy(camera);
        TexDictionarySetCurrent(nullptr);
        TexDictionaryDestroy(dictionary);
        gameEngine.Stop();
    }

    // The model as the game would show it, framed and drawn by the panel.
    std::vector<uint32_t> Draw(const std::string& path, bool person) {
        ModelObject model(&game, ("./data/" + path).c_str());
        EXPECT_NE(model.clump, nullptr) << path;
        if (!model.clump) return std::vector<uint32_t>(kSize * kSize, kBackground);
        if (person) {
            DressPerson(model);
        } else {
            // What a placed piece keeps: its cells' plates and ceilings go,
            // the places visitors use and the shopkeeper's stand are hidden.
            const bool land = path.find("land") != std::string::npos;
            if (!land) model.RemoveAtomicsByName("floor");
            model.RemoveAtomicsByName("ceiling");
            for (Atomic* a : AtomicsOf(model.clump)) {
                const std::string role = PartRole(a);
                if (role == "trigger" || role == "keep") model.ClearAtomicFlags(ATOMIC_RENDER, a);
            }
        }
        World* world = panel->previewScene->world;
        WorldAddClump(world, model.clump);
        if (person) {
            panel->FrameModel(&model, 0, 0, 0);
        } else {
            // As the special-room panel: from above the centre of the parts,
            // backed off until the reach fits, looking at the centre.
            struct Sum {
                Vector3 at{0, 0, 0};
                int n = 0;
            } sum;
            ClumpForAllAtomics(
                model.clump,
                [](Atomic* a, void* d) {
                    auto* s = static_cast<Sum*>(d);
                    Vector3 before = s->at;
                    AccumulateAtomicCentre(a, &s->at);
                    s->n += before.x != s->at.x || before.y != s->at.y || before.z != s->at.z;
                    return a;
                },
                &sum);
            const Vector3 centre = sum.n ? Vector3{sum.at.x / float(sum.n), sum.at.y / float(sum.n),
                                                   sum.at.z / float(sum.n)}
                                         : Vector3{0, 0, 0};
            Sphere reach{centre, -1};
            ClumpForAllAtomics(model.clump, AtomicBoundingRadiusCallback, &reach);
            const float radius = reach.radius > 0 ? reach.radius : 1.0f;
            Frame* frame = CameraGetFrame(panel->previewCamera);
            const Vector3 yAxis{0, 1, 0}, above{centre.x, centre.y + radius * 0.9f, centre.z};
            FrameSetIdentity(frame);
            FrameRotate(frame, &yAxis, 180, COMBINE_REPLACE);
            FrameTranslate(frame, &above, COMBINE_POSTCONCAT);
            const Vector3 at = FrameGetWorldMatrix(frame)->at;
            const float back = -radius / std::tan(0.5235988f);
            const Vector3 move{at.x * back, at.y * back, at.z * back};
            FrameTranslate(frame, &move, COMBINE_POSTCONCAT);
            panel->LookAt(&centre);
        }
        const RGBA clear{kBackground >> 16 & 255, kBackground >> 8 & 255, kBackground & 255, 255};
        CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        panel->Draw();
        CameraEndUpdate(camera);
        WorldRemoveClump(world, model.clump);
        const std::vector<uint32_t> frame = D3D8ReadBackBuffer();
        std::vector<uint32_t> thumb(kSize * kSize, kBackground);
        if (frame.size() != size_t(kWidth) * kHeight) {
            ADD_FAILURE() << "no frame read back";
            return thumb;
        }
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                thumb[size_t(y) * kSize + x] = frame[size_t(y + 16) * kWidth + x + 16] & 0xFFFFFF;
        return thumb;
    }

    DataEngine gameEngine;
    TempDir run;
    PreviewGame game;
    TexDictionary* dictionary = nullptr;
    Camera* camera = nullptr;
    Frame* eye = nullptr;
    std::unique_ptr<PreviewPanel> panel;
};

// The sheet of thumbnails in rows of ten, a grey line round each.
void WriteSheet(const std::vector<Thumb>& thumbs, const std::string& name) {
    constexpr int kColumns = 10, kCell = kSize + 2;
    const int rows = int(thumbs.size() + kColumns - 1) / kColumns;
    const int w = kColumns * kCell, h = rows * kCell;
    std::vector<uint32_t> sheet(size_t(w) * h, 0x404040);
    std::ofstream index(GeneratedData::OutputDir() + "/" + name + ".txt");
    for (size_t k = 0; k < thumbs.size(); ++k) {
        const int x0 = int(k % kColumns) * kCell + 1, y0 = int(k / kColumns) * kCell + 1;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                sheet[size_t(y0 + y) * w + x0 + x] = thumbs[k].pixels[size_t(y) * kSize + x];
        index << k / kColumns << "," << k % kColumns << " " << thumbs[k].model << " ("
              << thumbs[k].kind << ")\n";
    }
    WriteTestPng((GeneratedData::OutputDir() + "/" + name + ".png").c_str(), sheet, w, h);
}

TEST_F(Thumbnails, EveryPieceAndPersonKindLooksUnlikeEveryOtherKind) {
    std::vector<Thumb> thumbs;
    const std::map<std::string, std::string> names = TableNames();
    // Pieces the tables offer: objects, special rooms, shops by type, and the
    // units, which are one kind (an empty shell whatever its size).
    for (const auto& [path, name] : names) {
        if (path.size() < 4 || path.substr(path.size() - 4) != ".dff") continue;
        const bool unit = path.rfind("models/units/", 0) == 0;
        thumbs.push_back({path, unit ? "unit" : name, {}});
    }
    for (const mkdata::PersonModel& m : mkdata::PersonModels())
        thumbs.push_back({m.path, PersonKind(m.path), {}});
    ASSERT_GT(thumbs.size(), 60u);
    std::filesystem::create_directories(OutputDir() + "/thumbnails");
    for (Thumb& t : thumbs) {
        const bool person = t.model.rfind("models/people/", 0) == 0;
        t.pixels = Draw(t.model, person);
        std::string file = t.model.substr(7);
        std::replace(file.begin(), file.end(), '/', '_');
        WriteTestPng((OutputDir() + "/thumbnails/" + file + ".png").c_str(), t.pixels, kSize,
                     kSize);
        int covered = 0;
        for (uint32_t p : t.pixels) covered += Covered(p);
        // Each fills a fair part of its frame.
        EXPECT_GT(covered, kSize * kSize / 20) << t.model;
    }
    WriteSheet(thumbs, "thumbnails");
    for (size_t i = 0; i < thumbs.size(); ++i)
        for (size_t j = i + 1; j < thumbs.size(); ++j) {
            if (thumbs[i].kind == thumbs[j].kind) continue;
            EXPECT_GT(DifferingShare(thumbs[i], thumbs[j]), kLeastShare)
                << thumbs[i].model << " (" << thumbs[i].kind << ") against " << thumbs[j].model
                << " (" << thumbs[j].kind << ")";
        }
}

// Each kind of person alone on the spot the game's default camera looks at,
// from its height and slant: a dozen pixels tall. The patches round the
// spot (kept enlarged in frames/people_lineup.png) still differ from kind
// to kind.
TEST_F(Thumbnails, PeopleKindsReadApartAtTheDefaultCameraDistance) {
    BoundingBox box{{100, 100, 100}, {-100, -100, -100}};
    World* world = WorldCreate(&box);
    Light* ambient = LightCreate(LIGHT_AMBIENT);
    Light* sun = LightCreate(LIGHT_DIRECTIONAL);
    const float soft[4] = {0.55f, 0.55f, 0.55f, 1}, bright[4] = {0.6f, 0.6f, 0.6f, 1};
    LightSetColor(ambient, soft);
    LightSetColor(sun, bright);
    Frame* sunFrame = FrameCreate();
    const Vector3 xAxis{1, 0, 0}, yAxis{0, 1, 0};
    FrameRotate(sunFrame, &xAxis, 50, COMBINE_REPLACE);
    FrameRotate(sunFrame, &yAxis, 150, COMBINE_POSTCONCAT);
    LightSetFrame(sun, sunFrame);
    WorldAddLight(world, ambient);
    WorldAddLight(world, sun);
    WorldAddCamera(world, camera);
    CameraSetNearClipPlane(camera, 0.3f);
    CameraSetFarClipPlane(camera, 400);
    // 55 units off along a 35 degree slant, looking at the person's middle.
    constexpr float kDistance = 55, kPitch = 35;
    const float rad = kPitch * 3.14159265f / 180;
    const Vector3 at{0, 0.9f + kDistance * std::sin(rad), kDistance * std::cos(rad)};
    FrameRotate(eye, &xAxis, kPitch, COMBINE_REPLACE);
    FrameRotate(eye, &yAxis, 180, COMBINE_POSTCONCAT);
    FrameTranslate(eye, &at, COMBINE_POSTCONCAT);

    constexpr int kPatch = 32, kZoom = 4;
    std::vector<Thumb> patches;
    std::map<std::string, bool> seen;
    for (const mkdata::PersonModel& m : mkdata::PersonModels()) {
        const std::string kind = PersonKind(m.path);
        if (seen[kind]) continue;
        seen[kind] = true;
        ModelObject model(&game, ("./data/" + m.path).c_str());
        ASSERT_NE(model.clump, nullptr) << m.path;
        DressPerson(model);
        FrameSetIdentity(ClumpGetFrame(model.clump));
        WorldAddClump(world, model.clump);
        const RGBA clear{150, 150, 150, 255};
        CameraClear(camera, &clear, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        CameraBeginUpdate(camera);
        WorldRender(world);
        CameraEndUpdate(camera);
        WorldRemoveClump(world, model.clump);
        const std::vector<uint32_t> frame = D3D8ReadBackBuffer();
        ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight);
        Thumb patch{m.path, kind, std::vector<uint32_t>(kPatch * kPatch)};
        int tall = 0;
        for (int y = 0; y < kPatch; ++y) {
            bool any = false;
            for (int x = 0; x < kPatch; ++x) {
                const uint32_t p = frame[size_t(kHeight / 2 - kPatch / 2 + y) * kWidth +
                                         size_t(kWidth / 2 - kPatch / 2 + x)] &
                                   0xFFFFFF;
                patch.pixels[size_t(y) * kPatch + x] = p;
                any = any || Distance(p, 0x969696) > 12;
            }
            tall += any;
        }
        // About a dozen pixels tall, the young smaller, a dog a few.
        EXPECT_GE(tall, m.fourLegged ? 4 : 8) << m.path;
        EXPECT_LE(tall, 16) << m.path;
        patches.push_back(std::move(patch));
    }
    // The patches side by side, enlarged.
    const int w = int(patches.size()) * (kPatch * kZoom + 2), h = kPatch * kZoom;
    std::vector<uint32_t> strip(size_t(w) * h, 0x404040);
    for (size_t k = 0; k < patches.size(); ++k)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < kPatch * kZoom; ++x)
                strip[size_t(y) * w + k * (kPatch * kZoom + 2) + size_t(x)] =
                    patches[k].pixels[size_t(y / kZoom) * kPatch + size_t(x / kZoom)];
    WriteTestPng((OutputDir() + "/people_lineup.png").c_str(), strip, w, h);
    for (size_t i = 0; i < patches.size(); ++i)
        for (size_t j = i + 1; j < patches.size(); ++j) {
            int covered = 0, differing = 0;
            for (size_t p = 0; p < patches[i].pixels.size(); ++p) {
                const uint32_t a = patches[i].pixels[p], b = patches[j].pixels[p];
                if (Distance(a, 0x969696) <= 12 && Distance(b, 0x969696) <= 12) continue;
                ++covered;
                differing += Distance(a, b) > kTolerance;
            }
            EXPECT_GT(double(differing), kLeastShare * covered)
                << patches[i].kind << " against " << patches[j].kind;
        }
    WorldRemoveCamera(world, camera);
    WorldRemoveLight(world, ambient);
    WorldRemoveLight(world, sun);
    LightSetFrame(sun, nullptr);
    FrameDestroy(sunFrame);
    LightDestroy(ambient);
    LightDestroy(sun);
    WorldDestroy(world);
}

} // namespace
