/*
 * Turns one-column tables of picture paths into lists of textured materials and refreshes them in
 * place. Loading reads one texture per line and puts it in a material on a new record at the head
 * of the caller's list. Reloading walks the table from its first line and the list from its tail,
 * and swaps only the raster inside a texture, so materials already in use show the new pixels.
 * Both set the engine's image path from the detail setting before each read.
 */
#include "game/mall/texturelists.h"

#include <algorithm>
#include <cstring>

#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/fsys.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/material.h"

namespace {

constexpr size_t kMaxLine = 255;
constexpr size_t kMaxTableBytes = 1 << 20;

// Raises mipmapping for a scope and restores it.
struct Mipmapping {
    Mipmapping() {
        TextureSetMipmapping(1);
        TextureSetAutoMipmapping(1);
    }
    ~Mipmapping() {
        TextureSetMipmapping(0);
        TextureSetAutoMipmapping(0);
    }
};

std::string PictureFile(const std::string& record) {
    size_t slash = record.rfind('/');
    return slash == std::string::npos ? record : record.substr(slash + 1);
}

void SetFilterLinearMipLinear(Texture* texture) {
    // Only the low byte, the filter mode, is replaced; the addressing bits above it are kept.
    texture->filterAddressing = (texture->filterAddressing & ~0xFFu) | 6u;
}

} // namespace

std::vector<std::string> ParseTextureTable(const char* bytes, size_t size) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (bytes && i < size) {
        while (i < size &&
               (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
            ++i;
        }
        size_t start = i;
        while (i < size && bytes[i] != '\n' && bytes[i] != '\r') ++i;
        if (i > start) {
            // The scan above has already run to the line's end, so what lies past 255 characters
            // is dropped and does not become a second record.
            std::string line(bytes + start, std::min(i - start, kMaxLine));
            line.erase(std::find(line.begin(), line.end(), '\0'), line.end());
            if (!line.empty()) lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<std::string> ReadTextureTable(const char* path) {
    FileSystemFunctions* fs = EngineGetFileSystemFunctions();
    if (!fs || !fs->fsOpen || !path) return {};
    void* file = fs->fsOpen(path, "rb");
    if (!file) return {};
    std::string bytes;
    char chunk[4096];
    size_t got = 0;
    bool tooLarge = false;
    while ((got = fs->fsRead(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
        // A table over the limit yields no records at all rather than a list cut off in the
        // middle.
        if (bytes.size() > kMaxTableBytes) {
            tooLarge = true;
            break;
        }
    }
    fs->fsClose(file);
    if (tooLarge) return {};
    return ParseTextureTable(bytes.data(), bytes.size());
}

std::string TextureFolder(const std::string& record, bool highDetail) {
    size_t slash = record.rfind('/');
    if (slash == std::string::npos) return "";
    std::string folder = record.substr(0, slash + 1);
    if (!highDetail) {
        size_t at = folder.find("textures");
        // For example, "a/textures/b/x.png" has the folder "a/textures/b/", which becomes
        // "a/low/"; a folder without "textures" is used unchanged.
        if (at != std::string::npos) folder = folder.substr(0, at) + "low/";
    }
    return folder;
}

std::string TextureName(const std::string& record) {
    std::string name = PictureFile(record);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

void LoadTextureList(const char* csvPath, ObjectList* list, bool highDetail) {
    if (!list) return;
    Mipmapping mip;
    for (const std::string& line : ReadTextureTable(csvPath)) {
        std::string folder = TextureFolder(line, highDetail);
        ImageSetPath(folder.c_str());
        Texture* texture = TextureRead(TextureName(line).c_str(), nullptr);
        if (texture) SetFilterLinearMipLinear(texture);
        auto* record = new TextureRecord;
        record->material = MaterialCreate();
        if (record->material && texture) MaterialSetTexture(record->material, texture);
        // The material holds its own reference.
        if (texture) TextureDestroy(texture);
        list->Insert(record);
    }
}

void ReloadTextureList(const char* csvPath, ObjectList* list, bool highDetail) {
    if (!list) return;
    std::vector<std::string> lines = ReadTextureTable(csvPath);
    ListedObject* node = list->tail;
    size_t i = 0;
    while (i < lines.size() && node) {
        auto* record = static_cast<TextureRecord*>(node);
        node = node->prev;
        Texture* texture = record->material ? record->material->texture : nullptr;
        if (!texture) continue; // the same line with the next record
        const std::string& line = lines[i];
        if (TextureName(line) != texture->name) {
            ++i;
            continue;
        }
        ImageSetPath(TextureFolder(line, highDetail).c_str());
        Image* image = ImageRead(PictureFile(line).c_str());
        if (!image) continue;
        ++i;
        Raster* old = texture->raster;
        // The old raster's low format nibble moves up to bits 8 to 11 of the creation flags, so
        // 0x15 gives 0x500; without an old raster the bits stay 0.
        int32_t format = old ? ((old->format << 8) & 0xF00) : 0;
        Raster* raster =
            RasterCreate(image->width, image->height, image->depth, RASTER_TYPE_TEXTURE | format);
        if (raster) {
            RasterSetFromImage(raster, image);
            // The texture gets its new raster before the old one is destroyed, so it is not left
            // pointing at freed pixels; if creation failed it keeps the old one.
            TextureSetRaster(texture, raster);
            if (old) RasterDestroy(old);
        }
        ImageDestroy(image);
    }
}

void DestroyTextureList(ObjectList*& list) {
    if (!list) return;
    while (ListedObject* node = list->head) {
        // Unlinking before the delete moves the head on, which is what ends the loop.
        list->Remove(node);
        auto* record = static_cast<TextureRecord*>(node);
        if (record->material) MaterialDestroy(record->material);
        delete record;
    }
    delete list;
    list = nullptr;
}
