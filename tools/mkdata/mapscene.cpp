/*
 * Renders a map's scene through the engine and turns the grabbed frame into a small BMP. Thumbnail
 * drives it all: it reads the world, fills it with cloned models, floor plates and lights, runs
 * one camera pass, then crops, box-filters and captions the picture. Source models stay in a cache
 * that lasts as long as the MapScene, while each call builds its own world and tears it down
 * again. The image search path is shared engine state, so it is set just before each world or
 * model read. Placed clumps must leave the world before the world is destroyed.
 */
#include "tools/mkdata/mapscene.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/raster.h"
#include "engine/src/resamp.h"
#include "engine/world/baclump.h"
#include "engine/world/light.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "tools/mkdata/canvas.h"
#include "tools/mkdata/modelkit.h"
#include "tools/mkdata/textures.h"

namespace mkdata {

namespace {

// Size of the rendered frame and the upper limit for a thumbnail; its 4:3 shape matches the
// camera's view window below.
constexpr int kWidth = 800, kHeight = 600;
constexpr float kBlock = 4.0f;
constexpr float kStoreyRise = 4.02f;
constexpr const char* kData = "./data/";

// The result starts value-initialised, so a file that does not open or lacks the chunk gives null
// for the pointer types read here. The stream is closed on both paths once it has opened.
template <typename Read>
auto ReadChunk(const std::string& file, uint32_t type, Read read) {
    decltype(read(static_cast<Stream*>(nullptr))) result{};
    Stream* s = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, file.c_str());
    if (!s) return result;
    if (StreamFindChunk(s, type, nullptr, nullptr)) result = read(s);
    StreamClose(s, nullptr);
    return result;
}

// Keeps the trailing slash: "a/b.dff" gives "a/". Without a slash, rfind's npos plus one wraps to
// 0 and the result is empty.
std::string Folder(const std::string& file) { return file.substr(0, file.rfind('/') + 1); }

// The floor textures from the head of the game's list: floors.csv in reverse.
std::vector<std::string> FloorNames(const std::string& root) {
    // A missing file yields no lines and so an empty list; the blocks then all take the fallback
    // material.
    std::ifstream in(root + "/models/shops/floors.csv");
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        const size_t slash = line.rfind('/'), dot = line.rfind('.');
        // The name lies between the last slash and the last dot; lines without such a pair are
        // skipped. Inserting at the front reverses the order, so the last usable row gets index 0.
        if (slash != std::string::npos && dot != std::string::npos && dot > slash)
            names.insert(names.begin(), line.substr(slash + 1, dot - slash - 1));
    }
    return names;
}

// Unlisted names, the empty one included, get the plain grey. Each call makes a new material that
// the caller has to destroy.
Material* FloorMaterial(const std::string& name) {
    if (name == "fl_tile") return TexturedMaterial(nullptr, {222, 214, 190, 255});
    if (name == "fl_wood") return TexturedMaterial(nullptr, {176, 124, 76, 255});
    if (name == "fl_unit") return TexturedMaterial(nullptr, {200, 200, 205, 255});
    return TexturedMaterial(nullptr, {190, 190, 185, 255});
}

// Placed copies of models, turned and moved as the map gives them.
class Placed {
public:
    explicit Placed(World* world) : m_world(world) {}
    // Clumps are taken out of the world before they are destroyed, so the world must still exist
    // when this runs.
    ~Placed() {
        for (Clump* c : m_clumps) {
            WorldRemoveClump(m_world, c);
            ClumpDestroy(c);
        }
    }
    // Clones the model, so the cached original stays untouched and can be placed many times. A
    // null model is skipped, which lets a map with missing files still draw.
    void Add(Clump* model, const float* position, float angle) {
        if (!model) return;
        Clump* copy = ClumpClone(model);
        if (!copy) return;
        Frame* frame = ClumpGetFrame(copy);
        const Vector3 at{position[0], position[1], position[2]};
        // The turn replaces the frame's matrix and the move is applied after it, so the copy spins
        // about its own origin; the other order would swing it around the world's origin.
        FrameRotate(frame, &kUp, angle, COMBINE_REPLACE);
        FrameTranslate(frame, &at, COMBINE_POSTCONCAT);
        WorldAddClump(m_world, copy);
        m_clumps.push_back(copy);
    }
    // Takes over a clump built by the caller; the destructor destroys it with the clones.
    void AddOwned(Clump* clump) {
        WorldAddClump(m_world, clump);
        m_clumps.push_back(clump);
    }

private:
    World* m_world;
    std::vector<Clump*> m_clumps;
};

} // namespace

MapScene::MapScene(std::string root) : m_root(std::move(root)) {}

MapScene::~MapScene() {
    // Entries can be null, since Model also stores failed reads.
    for (auto& [path, clump] : m_models)
        if (clump) ClumpDestroy(clump);
}

std::string MapScene::FileOf(const std::string& dataPath) const {
    std::string rest = dataPath;
    // With root "d", "./data/models/x.dff" becomes "d/models/x.dff"; a path without the prefix is
    // appended to the root unchanged.
    if (rest.rfind(kData, 0) == 0) rest = rest.substr(std::char_traits<char>::length(kData));
    return m_root + "/" + rest;
}

Clump* MapScene::Model(const std::string& dataPath) {
    const auto found = m_models.find(dataPath);
    // A stored null counts as found, so an unreadable model is tried once and not again for every
    // placement. The cache keeps ownership of what it returns.
    if (found != m_models.end()) return found->second;
    const std::string file = FileOf(dataPath);
    ImageSetPath((Folder(file) + "textures/").c_str());
    Clump* clump = ReadChunk(file, CHUNK_CLUMP, [](Stream* s) { return ClumpStreamRead(s); });
    m_models[dataPath] = clump;
    return clump;
}

Bytes MapScene::Thumbnail(const MapFileData& map, int width, int height, const std::string& caption,
                          Colour band) {
    // Within these limits the crop taken later is never smaller than the thumbnail, so the box
    // filter does not have to enlarge.
    if (width <= 0 || height <= 0 || width > kWidth || height > kHeight)
        throw DataError("a thumbnail's size is out of range");
    const std::string worldFile = FileOf(map.worldPath);
    ImageSetPath((Folder(worldFile) + "textures/").c_str());
    World* world = ReadChunk(worldFile, CHUNK_WORLD, [](Stream* s) { return WorldStreamRead(s); });
    if (!world) throw DataError("the world of a map cannot be read: " + map.worldPath);
    std::vector<uint32_t> pixels;
    {
        // Lives in an inner scope so that its destructor empties the world before WorldDestroy
        // below.
        Placed placed(world);
        const float none[3] = {0, 0, 0};
        placed.Add(Model(Folder(map.worldPath) + "base.dff"), none, 0);

        // The floored blocks of every storey, one plate each in its floor's
        // colour.
        const std::vector<std::string> floors = FloorNames(m_root);
        std::vector<Material*> palette;
        for (const std::string& name : floors) palette.push_back(FloorMaterial(name));
        // One entry past the named floors, at index floors.size(), serves as the fallback.
        palette.push_back(FloorMaterial(""));
        QuadMesh plates;
        for (size_t k = 0; k < map.storeys.size(); ++k) {
            // Plates lie 0.05 above their storey's level: storey index 2 gives 8.04 + 0.05 = 8.09.
            const float y = kStoreyRise * static_cast<float>(k) + 0.05f;
            for (size_t i = 0; i < map.storeys[k].blocks.size(); ++i) {
                const MapBlockLine& line = map.storeys[k].blocks[i];
                // Draws just the lines given as values whose first value has bit 0 set.
                if (line.form != MapBlockLine::kValues || !(line.values[0] & 1)) continue;
                const int32_t f = line.values[1];
                // A floor number outside the list selects the fallback: with 5 floors, both -1 and
                // 7 give material 5.
                const auto material = static_cast<uint16_t>(
                    f >= 0 && f < static_cast<int32_t>(floors.size()) ? f : floors.size());
                // Centred on the block's position.
                const float x = kBlock * static_cast<float>(i / size_t(map.gridWidth)) - kBlock / 2;
                // Blocks run along -z first, then along x. With a grid width of 50, block 103 has
                // x index 2 and z index 3: its plate spans x 6 to 10 and z -10 to -14, centred on
                // (8, -12).
                const float z = kBlock / 2 - kBlock * static_cast<float>(i % size_t(map.gridWidth));
                plates.Quad({x, y, z}, {x + kBlock, y, z}, {x + kBlock, y, z - kBlock},
                            {x, y, z - kBlock}, kUp, material);
            }
        }
        if (!plates.positions.empty()) {
            Clump* clump = ClumpCreate();
            Frame* frame = ChildFrame(nullptr, {0, 0, 0});
            ClumpSetFrame(clump, frame);
            AddAtomic(clump, frame, plates.Build(palette), ATOMIC_RENDER);
            placed.AddOwned(clump);
        }
        // Drops the palette's own references; the plates' geometry holds on to the materials its
        // triangles use.
        for (Material* m : palette) MaterialDestroy(m);

        for (const MapStorey& storey : map.storeys) {
            for (const MapUnitRecord& unit : storey.units) {
                placed.Add(Model(unit.model), unit.position, unit.angles[1]);
                // Shops have no placement of their own here: they take the position and angle of
                // their unit.
                for (const MapSlot& slot : unit.slots)
                    if (!slot.empty)
                        placed.Add(Model(slot.shop.model), unit.position, unit.angles[1]);
            }
            for (const MapObjectRecord& object : storey.objects)
                if (object.kind != MapObjectKind::kLand)
                    placed.Add(Model(object.model), object.position, object.angles[1]);
        }

        Light* ambient = LightCreate(LIGHT_AMBIENT);
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
        LightSetColor(ambient, grey);
        WorldAddLight(world, ambient);
        Light* sun = LightCreate(LIGHT_DIRECTIONAL);
        const float white[4] = {0.7f, 0.7f, 0.65f, 1};
        LightSetColor(sun, white);
        Frame* sunFrame = FrameCreate();
        const Vector3 xAxis{1, 0, 0};
        // Tilted about x first, then turned about the vertical; swapping the two would give
        // another direction of light.
        FrameRotate(sunFrame, &xAxis, 60.0f, COMBINE_REPLACE);
        FrameRotate(sunFrame, &kUp, 150.0f, COMBINE_POSTCONCAT);
        ObjectSetFrame(sun, sunFrame);
        WorldAddLight(world, sun);

        // From the south, above the grid's middle, looking down on it.
        Camera* camera = CameraCreate();
        camera->colourRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_CAMERA);
        camera->depthRaster = RasterCreate(kWidth, kHeight, 0, RASTER_TYPE_ZBUFFER);
        Frame* eye = FrameCreate();
        CameraSetFrame(camera, eye);
        // 0.75 to 0.5625 is 4:3 like the 800 x 600 frame, so the picture is not stretched.
        const Vector2 window{0.75f, 0.5625f};
        CameraSetViewWindow(camera, &window);
        CameraSetNearClipPlane(camera, 1.0f);
        CameraSetFarClipPlane(camera, 600.0f);
        // Looking down at the middle of the grid from its south side.
        Matrix* m = FrameGetMatrix(eye);
        m->position = {100, 165, 85};
        const Vector3 target{100, 0, -100};
        Vector3 look{target.x - m->position.x, target.y - m->position.y, target.z - m->position.z};
        Vector3Normalize(&look, &look);
        // Up cross look gives (-1, 0, 0) for this view, and look cross right then gives an up
        // vector tilted north. The view must not be vertical, or this product would be zero.
        Vector3 right{kUp.y * look.z - kUp.z * look.y, kUp.z * look.x - kUp.x * look.z,
                      kUp.x * look.y - kUp.y * look.x};
        Vector3Normalize(&right, &right);
        const Vector3 up{look.y * right.z - look.z * right.y, look.z * right.x - look.x * right.z,
                         look.x * right.y - look.y * right.x};
        m->right = right;
        m->up = up;
        m->at = look;
        // The matrix was written directly, so its flags have to be worked out again and the frame
        // marked dirty before the camera relies on it.
        MatrixUpdateFlags(m, nullptr);
        FrameMarkDirty(eye);
        WorldAddCamera(world, camera);
        const RGBA sky{104, 104, 188, 255};
        CameraClear(camera, &sky, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
        if (CameraBeginUpdate(camera)) {
            WorldRender(world);
            CameraEndUpdate(camera);
        }
        // The middle of the frame in the thumbnail's shape.
        const int cropWidth = std::min(kWidth, kHeight * width / height);
        const int cropHeight = cropWidth * height / width;
        Image* full = ImageCreate(kWidth, kHeight, 32);
        Image* square = ImageCreate(cropWidth, cropHeight, 32);
        Image* small = ImageCreate(width, height, 32);
        Raster* frameBuffer =
            camera->colourRaster->parent ? camera->colourRaster->parent : camera->colourRaster;
        // The chain stops at the first failure. The pixel list then stays empty, and the size
        // check after the teardown reports it.
        const bool grabbed = full && square && small && ImageAllocatePixels(full) &&
                             ImageAllocatePixels(square) && ImageAllocatePixels(small) &&
                             ImageSetFromRaster(full, frameBuffer);
        if (grabbed) {
            const int left = (kWidth - cropWidth) / 2, top = (kHeight - cropHeight) / 2;
            // Rows are addressed through each image's own stride, as the two widths differ.
            for (int y = 0; y < cropHeight; ++y)
                std::copy(full->pixels + (top + y) * full->stride + left * 4,
                          full->pixels + (top + y) * full->stride + (left + cropWidth) * 4,
                          square->pixels + y * square->stride);
        }
        if (grabbed && ImageResampleBox(small, square)) {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = small->pixels + y * small->stride + x * 4;
                    pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
                }
        }
        for (Image* image : {full, square, small})
            if (image) ImageDestroy(image);
        // The camera leaves the world and lets go of its frame before either is destroyed. The
        // raster pointers are cleared so that CameraDestroy meets no freed raster.
        WorldRemoveCamera(world, camera);
        CameraSetFrame(camera, nullptr);
        FrameDestroy(eye);
        RasterDestroy(camera->colourRaster);
        RasterDestroy(camera->depthRaster);
        camera->colourRaster = camera->depthRaster = nullptr;
        CameraDestroy(camera);
        WorldRemoveLight(world, sun);
        ObjectSetFrame(sun, nullptr);
        FrameDestroy(sunFrame);
        LightDestroy(sun);
        WorldRemoveLight(world, ambient);
        LightDestroy(ambient);
    }
    WorldDestroy(world);
    // Checked after the cleanup, so a failed grab does not leave the world behind.
    if (pixels.size() != size_t(width) * size_t(height))
        throw DataError("a map's scene cannot be grabbed: " + map.worldPath);
    Canvas c(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            c.Set(x, y, {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
        }
    if (!caption.empty()) {
        static const Typeface face(true);
        c.FillRect(0, height - 20, width, 20, band);
        // Shrinks the caption until it leaves 6 pixels free, so 90 are usable at width 96. It
        // stops at size 7 even if the text is still too wide.
        int px = 12;
        while (px > 7 && face.TextWidth(caption, px) > width - 6) --px;
        face.DrawCentred(c, caption, px, width / 2, height - 6, {255, 250, 235, 255});
    }
    return EncodeBmp(c);
}

} // namespace mkdata
