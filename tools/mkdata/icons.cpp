/*
 * Draws the catalogue's icons in software from the models already in the output set.
 * CatalogueIcons reads the mall tables to pair each icon path with a model and a caption.
 * RenderModelIcon then has the engine read the model, flattens it into world-space triangles
 * through GatherAtomic, and fills them with its own depth buffer. WriteCatalogueIcons holds the
 * engine session open around this work, and puts the result on a plate with its caption.
 */
#include "tools/mkdata/icons.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/malltables.h"

namespace mkdata {

namespace {

// Splits at every comma, with no quoting. Empty fields in the middle are kept but one after a
// final comma is not: "a,,b" gives three fields and "a,b," gives two. Rows can therefore be
// shorter than their header, and callers check the size before they index.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

// The tables write paths with a leading "./data/", while the output set is searched without it:
// "./data/a/b.png" becomes "a/b.png". Other paths pass unchanged.
std::string Under(const std::string& dataPath) {
    return dataPath.rfind("./data/", 0) == 0 ? dataPath.substr(7) : dataPath;
}

// A short caption: a category's name up to its first comma-free word run
// ("Fashion, Shoes and Bags" is "Fashion").
std::string ShortName(const std::string& name) {
    // Names of up to 12 characters, or without a space, stay whole. "Household Goods" has 15 and
    // becomes "Household".
    return name.size() > 12 && name.find(' ') != std::string::npos ? name.substr(0, name.find(' '))
                                                                   : name;
}

// A texture read while a model is read: its name alone, no pixels.
Texture* NameOnlyTexture(const char* name, const char*) {
    // The name is enough, because GatherAtomic uses it to find the pixels in the output set.
    Texture* t = TextureCreate(nullptr);
    if (t) TextureSetName(t, name);
    return t;
}

// A width of 0 stands for a picture that was not found or not decoded; FindTexture tests for it.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // RGBA rows from the top
};

// A picture of `out` decoded through the engine's readers.
bool DecodePicture(const Bytes& bytes, const std::string& extension, Rgba* picture) {
    // The process id keeps two runs at once from sharing the file. The extension is kept because
    // the engine's image readers are registered by format name.
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("mkdata-icon-" + std::to_string(getpid()) + extension);
    {
        // The inner block closes the file, and so flushes it, before ImageRead opens it.
        std::ofstream o(file, std::ios::binary);
        o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Image* image = ImageRead(file.c_str());
    std::filesystem::remove(file);
    if (!image) return false;
    picture->width = image->width;
    picture->height = image->height;
    // Starts as opaque white, which is what stays where the image is neither 32-bit nor has a
    // palette.
    picture->pixels.assign(size_t(image->width) * size_t(image->height) * 4, 255);
    for (int y = 0; y < image->height; ++y) {
        // Rows are reached by the image's stride, which may be larger than the width in bytes.
        const uint8_t* row = image->pixels + ptrdiff_t(y) * image->stride;
        for (int x = 0; x < image->width; ++x) {
            // A 32-bit pixel is copied as it is. Otherwise the row holds one index byte per pixel
            // into a palette of four-byte entries.
            const uint8_t* p = image->depth == 32 ? row + 4 * x
                               : image->palette   ? image->palette + 4 * row[x]
                                                  : nullptr;
            if (!p) continue;
            std::copy(p, p + 4,
                      &picture->pixels[(size_t(y) * size_t(image->width) + size_t(x)) * 4]);
        }
    }
    ImageDestroy(image);
    return true;
}

// The texture `name` a model in `folder` wears: its folder's "textures/"
// first, then any folder's.
const Rgba* FindTexture(const OutputSet& out, const std::string& folder, const std::string& name,
                        std::map<std::string, Rgba>& cache) {
    // The folder is part of the key because the same texture name can lead to different pictures
    // in two folders.
    const std::string key = folder + "|" + name;
    if (auto it = cache.find(key); it != cache.end())
        return it->second.width ? &it->second : nullptr;
    // The empty entry goes in before the search, so a failed search is remembered too and not
    // repeated for the next triangle. Later insertions into a std::map do not move it, so the
    // pointers handed out stay valid.
    Rgba& found = cache[key];
    const char* extensions[2] = {".bmp", ".png"};
    for (const char* e : extensions) {
        if (const Bytes* b = out.Find(folder + "textures/" + name + e)) {
            DecodePicture(*b, e, &found);
            return found.width ? &found : nullptr;
        }
    }
    for (const auto& [path, bytes] : out.Files()) {
        for (const char* e : extensions) {
            // The tail starts at a slash, so only a whole file name matches: "wall" does not find
            // "brickwall.bmp".
            const std::string tail = "/textures/" + name + e;
            if (path.size() > tail.size() &&
                path.compare(path.size() - tail.size(), tail.size(), tail) == 0) {
                DecodePicture(bytes, e, &found);
                return found.width ? &found : nullptr;
            }
        }
    }
    return nullptr;
}

// The role is the first string of the frame's first user data array and `value` receives the
// second. A frame without an array gives "" and leaves `value` untouched; a missing or null string
// reads as "".
std::string FrameRole(Frame* frame, std::string* value) {
    if (!frame || UserDataFrameCountArrays(frame) < 1) return "";
    const UserDataArray* names = UserDataFrameGetArray(frame, 0);
    auto element = [&](int32_t i) -> std::string {
        if (!names || i >= names->elementCount) return "";
        const auto* s = reinterpret_cast<const char*>(UserDataArrayGetElement(names, i));
        return s ? s : "";
    };
    if (value) *value = element(1);
    return element(0);
}

// One triangle in world space, with its own copies of points and colour. The texture points into
// the cache, which must outlive it; null means the plain material colour.
struct Tri {
    Vector3 p[3];
    TexCoords uv[3];
    RGBA colour;
    const Rgba* texture;
};

// What GatherAtomic needs, passed through the callback's untyped pointer. The pointers are
// borrowed from RenderModelIcon.
struct Gather {
    const OutputSet* out;
    std::string folder;
    std::map<std::string, Rgba>* cache;
    std::vector<Tri>* tris;
};

// The matrix holds the images of the axes: the point's coordinates scale right, up and at, and the
// position is added last.
Vector3 Transform(const Matrix& m, const Vector3& p) {
    return {p.x * m.right.x + p.y * m.up.x + p.z * m.at.x + m.position.x,
            p.x * m.right.y + p.y * m.up.y + p.z * m.at.y + m.position.y,
            p.x * m.right.z + p.y * m.up.z + p.z * m.at.z + m.position.z};
}

Atomic* GatherAtomic(Atomic* atomic, void* data) {
    auto* g = static_cast<Gather*>(data);
    // Drawn parts only, the keeper's stand-in left out; a shop shows its
    // fittings of every level (as with the most stars).
    if (!(atomic->object.object.flags & 0x04)) return atomic;
    Frame* frame = AtomicGetFrame(atomic);
    std::string value;
    const std::string role = FrameRole(frame, &value);
    if (role == "keep") return atomic;
    const Geometry* geometry = AtomicGetGeometry(atomic);
    if (!geometry || !geometry->morphTargets || !geometry->morphTargets[0].positions) return atomic;
    // World matrices bring all parts into one space, so that they keep their places relative to
    // one another and can share one depth buffer.
    const Matrix& m = *FrameGetWorldMatrix(frame);
    const Vector3* positions = geometry->morphTargets[0].positions;
    const TexCoords* uvs = geometry->texCoordSetCount > 0 ? geometry->texCoords[0] : nullptr;
    for (int32_t t = 0; t < geometry->triangleCount; ++t) {
        const Triangle& tri = geometry->triangles[t];
        Tri out{};
        // A material index out of range gives no material, and the triangle is then opaque white.
        const Material* material = tri.materialIndex < geometry->materials.count
                                       ? geometry->materials.materials[tri.materialIndex]
                                       : nullptr;
        out.colour = material ? material->color : RGBA{255, 255, 255, 255};
        if (out.colour.alpha < 128) continue; // a key colour the game swaps
        out.texture = material && material->texture
                          ? FindTexture(*g->out, g->folder, material->texture->name, *g->cache)
                          : nullptr;
        for (int k = 0; k < 3; ++k) {
            out.p[k] = Transform(m, positions[tri.vertex[k]]);
            out.uv[k] = uvs ? uvs[tri.vertex[k]] : TexCoords{0, 0};
        }
        g->tris->push_back(out);
    }
    return atomic;
}

float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector of no length gives straight up, which avoids a division by zero.
Vector3 Normal(Vector3 v) {
    const float l = std::sqrt(Dot(v, v));
    return l > 0 ? Vector3{v.x / l, v.y / l, v.z / l} : Vector3{0, 1, 0};
}

} // namespace

// Icons are gathered in a map by path, so the list comes out sorted by path and without
// duplicates.
std::vector<IconSpec> CatalogueIcons() {
    const std::vector<TableFile> tables = MallTables();
    std::map<std::string, const TableFile*> byPath;
    // The pointers refer to elements of `tables`, which must not change while this map is in use.
    for (const TableFile& t : tables) byPath["./data/" + t.path] = &t;
    std::map<std::string, IconSpec> icons;
    for (const TableFile& t : tables) {
        std::stringstream in(t.text);
        std::string line;
        std::getline(in, line);
        const std::vector<std::string> header = Fields(line);
        // A missing column gives the header's size, which the check below rejects for a row with
        // no more fields than the header.
        const auto column = [&](const char* name) {
            return size_t(std::find(header.begin(), header.end(), name) - header.begin());
        };
        const size_t iconAt = column("icon"), nameAt = column("name");
        // A first column called "table" marks the category table, whose rows start with another
        // table's path where the others start with a model's.
        const bool categories = !header.empty() && header[0] == "table";
        while (std::getline(in, line)) {
            // The category table's names may hold commas: the name is the rest.
            const std::vector<std::string> f = Fields(line);
            if (iconAt >= f.size() || f[iconAt].empty() || nameAt >= f.size()) continue;
            std::string name = f[nameAt];
            IconSpec icon{Under(f[iconAt]), "", ""};
            if (categories) {
                // The category shows its first listed type's model.
                const auto sub = byPath.find(f[0]);
                // A category whose table is not among these gets no icon.
                if (sub == byPath.end()) continue;
                std::stringstream subIn(sub->second->text);
                std::string subLine;
                std::getline(subIn, subLine);
                const std::vector<std::string> subHeader = Fields(subLine);
                const size_t subIcon = size_t(
                    std::find(subHeader.begin(), subHeader.end(), "icon") - subHeader.begin());
                // Takes the first row with an icon and uses its first field as the model. If there
                // is none, the model stays empty and the category is dropped below.
                while (std::getline(subIn, subLine)) {
                    const std::vector<std::string> sf = Fields(subLine);
                    if (subIcon < sf.size() && !sf[subIcon].empty()) {
                        icon.model = Under(sf[0]);
                        break;
                    }
                }
                icon.caption = ShortName(name);
            } else {
                icon.model = Under(f[0]);
                icon.caption = name;
            }
            // emplace leaves an existing entry alone, so when rows share an icon path the first
            // one decides the model and caption.
            if (!icon.model.empty()) icons.emplace(icon.path, icon);
        }
    }
    std::vector<IconSpec> list;
    for (const auto& [path, icon] : icons) list.push_back(icon);
    return list;
}

// Returns a square picture that is clear where the model does not cover it. The engine must be
// running, since it reads the model and decodes the textures; the drawing itself is done here in
// plain memory.
Canvas RenderModelIcon(const OutputSet& out, const std::string& model, int size) {
    const Bytes* bytes = out.Find(model);
    if (!bytes) throw DataError("an icon's model is missing: " + model);
    // The stream gets a copy of its own because `out` is const here and its bytes must stay as
    // they are.
    Bytes copy = *bytes;
    TextureModuleGlobals* textures = TextureGetModuleGlobals();
    const TextureReadCallback read = textures->read;
    // The texture reader is global to the engine, so it is swapped for this one read. It is put
    // back before the check that may throw, so a failure does not leave it replaced.
    textures->read = NameOnlyTexture;
    StreamMemory memory{copy.data(), static_cast<uint32_t>(copy.size())};
    Stream* stream = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &memory);
    Clump* clump = nullptr;
    if (stream && StreamFindChunk(stream, CHUNK_CLUMP, nullptr, nullptr))
        clump = ClumpStreamRead(stream);
    if (stream) StreamClose(stream, nullptr);
    textures->read = read;
    if (!clump) throw DataError("an icon's model cannot be read: " + model);

    std::map<std::string, Rgba> cache;
    std::vector<Tri> tris;
    // The folder keeps its final slash: "a/b/c.x" gives "a/b/". A path with no slash gives an
    // empty folder, as npos + 1 wraps to 0.
    Gather gather{&out, model.substr(0, model.rfind('/') + 1), &cache, &tris};
    ClumpForAllAtomics(clump, GatherAtomic, &gather);
    // The clump can go now, because the triangles hold copies and their textures belong to the
    // cache.
    ClumpDestroy(clump);

    // The view: from the front (+z) right and above, without perspective;
    // a shop's open front shows its sign on the back wall.
    const Vector3 toEye = Normal({0.45f, 0.5f, 1.0f});
    // Crossing with the vertical gives a horizontal right axis, so upright edges stay upright in
    // the icon. The up axis needs no scaling, being the product of two perpendicular unit vectors.
    const Vector3 right = Normal(Cross({0, 1, 0}, toEye));
    const Vector3 up = Cross(toEye, right);
    const Vector3 light = Normal({-0.35f, 0.9f, 0.55f});
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const Tri& t : tris)
        for (const Vector3& p : t.p) {
            const float x = Dot(p, right), y = Dot(p, up);
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    // Drawn four times finer, then each 4 x 4 block averaged.
    constexpr int kFine = 4;
    const int n = size * kFine;
    const float margin = 2.0f * kFine;
    // One scale for both axes keeps the proportions. For size 49, n is 196 and the margin 8, so
    // the longer extent spans 180 samples, or 45 pixels with 2 free at either end. Without
    // triangles the extents are still inverted, hence the fixed scale.
    const float scale = tris.empty() ? 1.0f : (float(n) - 2 * margin) / std::max(x1 - x0, y1 - y0);
    const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    // Depth grows towards the eye, so the start value lies behind everything.
    std::vector<float> depth(size_t(n) * size_t(n), -1e30f);
    std::vector<float> colour(size_t(n) * size_t(n) * 4, 0.0f);
    for (const Tri& t : tris) {
        float sx[3], sy[3], sz[3];
        for (int k = 0; k < 3; ++k) {
            sx[k] = float(n) / 2 + (Dot(t.p[k], right) - cx) * scale;
            // Subtracted because rows count downwards while the model's up axis points upwards.
            sy[k] = float(n) / 2 - (Dot(t.p[k], up) - cy) * scale;
            sz[k] = Dot(t.p[k], toEye);
        }
        // Twice the signed area. Triangles seen edge-on are skipped, since the weights below are
        // divided by it.
        const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
        if (std::fabs(area) < 1e-6f) continue;
        Vector3 normal =
            Normal(Cross({t.p[1].x - t.p[0].x, t.p[1].y - t.p[0].y, t.p[1].z - t.p[0].z},
                         {t.p[2].x - t.p[0].x, t.p[2].y - t.p[0].y, t.p[2].z - t.p[0].z}));
        // Normals are turned towards the eye, so a triangle is drawn and lit the same whichever
        // way it is wound.
        if (Dot(normal, toEye) < 0) normal = {-normal.x, -normal.y, -normal.z};
        // Runs from 0.5 for faces turned from the light to 1.05 for those facing it, which is why
        // the colours are capped at 255.
        const float shade = 0.5f + 0.55f * std::max(0.0f, Dot(normal, light));
        const int minX = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
        const int maxX = std::min(n - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
        const int minY = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
        const int maxY = std::min(n - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
        for (int y = minY; y <= maxY; ++y)
            for (int x = minX; x <= maxX; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                // The weights are taken at the sample's centre. Dividing by the signed area makes
                // them positive inside for either winding.
                const float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
                const float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
                const float w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                const float z = w0 * sz[0] + w1 * sz[1] + w2 * sz[2];
                const size_t at = size_t(y) * size_t(n) + size_t(x);
                // At equal depth the triangle drawn first stays.
                if (z <= depth[at]) continue;
                float r = t.colour.red, g = t.colour.green, b = t.colour.blue;
                if (t.texture) {
                    float u = w0 * t.uv[0].u + w1 * t.uv[1].u + w2 * t.uv[2].u;
                    float v = w0 * t.uv[0].v + w1 * t.uv[1].v + w2 * t.uv[2].v;
                    // Keeps the fraction, so textures repeat: -0.25 becomes 0.75 and 1.25 becomes
                    // 0.25.
                    u -= std::floor(u);
                    v -= std::floor(v);
                    // The min is needed because a tiny negative coordinate can round to exactly 1
                    // after the wrap, which would index one past the last texel.
                    const int tx = std::min(t.texture->width - 1, int(u * float(t.texture->width)));
                    const int ty =
                        std::min(t.texture->height - 1, int(v * float(t.texture->height)));
                    const uint8_t* texel =
                        &t.texture
                             ->pixels[(size_t(ty) * size_t(t.texture->width) + size_t(tx)) * 4];
                    // Tested before the depth is written, so whatever lies behind a cut-out texel
                    // can still show through.
                    if (texel[3] < 128) continue;
                    r = r * texel[0] / 255.0f, g = g * texel[1] / 255.0f, b = b * texel[2] / 255.0f;
                }
                depth[at] = z;
                colour[at * 4 + 0] = std::min(255.0f, r * shade);
                colour[at * 4 + 1] = std::min(255.0f, g * shade);
                colour[at * 4 + 2] = std::min(255.0f, b * shade);
                colour[at * 4 + 3] = 255.0f;
            }
    }
    Canvas icon(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (int dy = 0; dy < kFine; ++dy)
                for (int dx = 0; dx < kFine; ++dx) {
                    const size_t at =
                        (size_t(y * kFine + dy) * size_t(n) + size_t(x * kFine + dx)) * 4;
                    // Colours are weighted by coverage so that clear samples do not darken the
                    // edges. If 4 of 16 samples have red 200, the sum is 800 and the weight 4: red
                    // stays 200 and alpha becomes 64.
                    const float a = colour[at + 3] / 255.0f;
                    for (int k = 0; k < 3; ++k) sum[k] += colour[at + size_t(k)] * a;
                    sum[3] += colour[at + 3];
                }
            const float cover = sum[3] / (255.0f * kFine * kFine);
            if (cover <= 0) continue;
            const float weight = cover * kFine * kFine;
            icon.Set(x, y,
                     {uint8_t(std::lround(sum[0] / weight)), uint8_t(std::lround(sum[1] / weight)),
                      uint8_t(std::lround(sum[2] / weight)), uint8_t(std::lround(cover * 255))});
        }
    return icon;
}

void WriteCatalogueIcons(OutputSet& out, const Faces& faces) {
    // Opened once for all the icons and closed when the function ends, also when an icon throws.
    EngineSession engine;
    constexpr int kSize = 64, kBand = 15;
    const Colour ground{44, 52, 84, 255}, band{18, 22, 44, 235}, ink{250, 250, 240, 255};
    for (const IconSpec& spec : CatalogueIcons()) {
        // The model above a caption band, on a plate the list's rows frame.
        const Canvas model = RenderModelIcon(out, spec.model, kSize - kBand);
        Canvas icon(kSize, kSize);
        icon.FillRoundRect(1, 1, kSize - 2, kSize - 2, 6, ground);
        const int left = (kSize - model.Width()) / 2;
        for (int y = 0; y < model.Height(); ++y)
            for (int x = 0; x < model.Width(); ++x) {
                const Colour c = model.Get(x, y);
                // The model's alpha goes in as the coverage with an opaque colour, so that it
                // counts once.
                if (c.a) icon.Blend(left + x, y + 1, {c.r, c.g, c.b, 255}, c.a / 255.0f);
            }
        // Covers rows 48 to 62. The model's last two rows fall under it, and the margin in
        // RenderModelIcon leaves those clear.
        icon.FillRect(2, kSize - kBand - 1, kSize - 4, kBand, band);
        // The caption shrinks from 10 pixels until it is at most 58 wide, but stops at 7 even if
        // it is still wider.
        int px = 10;
        while (px > 7 && faces.regular.TextWidth(spec.caption, px) > kSize - 6) --px;
        faces.regular.DrawCentred(icon, spec.caption, px, kSize / 2, kSize - 5, ink, false);
        out.Add(spec.path, EncodePng(icon));
    }
}

} // namespace mkdata
