/*
 * Puts downloaded pictures on boards in the scene and reports how visible each board was.
 * Initialize or LoadLevel reads the cached adverts and asks for zone headers; Update then walks
 * `targets` one download at a time, and ApplyMedia puts finished media into the board's texture
 * through a temporary file. AdvertVisibilityCallback fills in a target's visibility while the
 * scene draws, for Update to report and clear. Targets due for a refresh wait in `pending`, which
 * borrows its pointers from `targets`; position counts in whichever list positionInPending
 * selects. UnloadLevel writes the cache before dropping the targets.
 */
#include "app/services/advertmanager.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/services/advertlayer.h"
#include "app/services/tagtree.h"
#include "engine/src/bintex.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/src/plcore/vector.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "platform/files/files.h"

AdvertManager* g_advertManager = nullptr;

namespace {

// Relative paths, so they depend on the working directory that DirectoryScope sets for the level
// calls.
constexpr const char* kCacheDictionary = "./data/massive/adverts.rws";
constexpr const char* kCacheIndex = "./data/massive/adverts.xml";

static_assert(sizeof(AdvertTarget::Visibility) == sizeof(MMT_TargetVisibility));

// Copies the fields in the order the client's block declares them; the assertion above compares
// only the sizes.
MMT_TargetVisibility ClientBlock(const AdvertTarget::Visibility& v) {
    return {v.visible, v.screenWidth, v.screenHeight, v.projectedWidth, v.facing};
}

// Runs the manager's level calls in another working directory.
class DirectoryScope {
public:
    DirectoryScope(int32_t change, const char* directory) {
        // If the current directory cannot be read there would be no way back, so the change is not
        // made at all.
        if (!change || !directory || !getcwd(saved_, sizeof saved_)) return;
        changed_ = chdir(directory) == 0;
    }
    ~DirectoryScope() {
        if (changed_ && chdir(saved_) != 0) std::perror("advert cache folder");
    }
    DirectoryScope(const DirectoryScope&) = delete;
    DirectoryScope& operator=(const DirectoryScope&) = delete;

private:
    char saved_[4096] = {};
    bool changed_ = false;
};

// Matches any child whose name contains the text, so a tag stored with its angle brackets is found
// too. The first match wins.
const TagNode* ChildNamed(const TagNode& node, const char* name) {
    for (const auto& child : node.children) {
        if (child->name.find(name) != std::string::npos) return child.get();
    }
    return nullptr;
}

std::string FirstValue(const TagNode& node) {
    return node.values.empty() ? std::string() : node.values.front();
}

// A decimal id; 0 when the text holds no number within 32 bits.
int32_t ParseId(const std::string& text) {
    // strtoll sets errno on overflow but does not clear it on success, so it is reset first.
    // "42\n" gives 42, while "abc" and "3000000000" both give 0.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<int32_t>(value);
}

// Gives `into` the picture of `from` and destroys `from` with the old one.
void TakeRaster(Texture* into, Texture* from) {
    // Swapping keeps the `into` object itself alive, so materials, targets and appliedTextures
    // that point at it stay valid and simply show the new picture.
    std::swap(into->raster, from->raster);
    TextureDestroy(from);
}

struct MoveInto {
    TexDictionary* target;
};

// Moves a cached texture into the manager's dictionary; one whose name is
// there already hands its picture to the texture the boards use.
Texture* MoveCachedTexture(Texture* texture, void* data) {
    TexDictionary* target = static_cast<MoveInto*>(data)->target;
    Texture* existing = TexDictionaryFindNamedTexture(target, texture->name);
    if (existing && existing != texture) {
        TakeRaster(existing, texture);
    } else {
        TexDictionaryAddTexture(target, texture);
    }
    return texture;
}

// A zero vector stays zero instead of becoming NaN, which makes Facing return 0 for it.
Vector3 Normalised(Vector3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length <= 0.0f) return {0, 0, 0};
    return {v.x / length, v.y / length, v.z / length};
}

// The board's width on screen in pixels: the points (-r, 0, 0) and (r, 0, 0)
// of its space projected through the camera; 0 when either lies at or behind it.
int32_t ProjectedWidth(Atomic* atomic, const Geometry* geometry, Camera* camera, int32_t width,
                       int32_t height) {
    Frame* frame = AtomicGetFrame(atomic);
    if (!frame || geometry->morphTargetCount < 1) return 0;
    const float r = geometry->morphTargets[0].boundingSphere.radius;
    Vector3 points[2] = {{-r, 0, 0}, {r, 0, 0}};
    Vector3TransformPoints(points, points, 2, FrameGetWorldMatrix(frame));
    Vector3TransformPoints(points, points, 2, &camera->viewMatrix);
    // Written as a negated test so that a NaN depth is rejected as well, before the divisions
    // below.
    if (!(points[0].z > 0.0f) || !(points[1].z > 0.0f)) return 0;
    // After the view matrix, x/z and y/z run from 0 to 1 across the screen, so scaling by its size
    // gives pixels. At width 640, points at 0.25 and 0.75 on the same row are 320 apart.
    const double dx = double(width) * (points[0].x / points[0].z - points[1].x / points[1].z);
    const double dy = double(height) * (points[0].y / points[0].z - points[1].y / points[1].z);
    const double length = std::hypot(dx, dy);
    // Catches what the cast could not hold: NaN becomes 0, anything too large becomes INT32_MAX.
    if (!(length < double(INT32_MAX))) return std::isnan(length) ? 0 : INT32_MAX;
    return static_cast<int32_t>(length);
}

// Cosine of the angle between the camera's view direction and the board's first normal, which
// stands for the whole board: -1 when the two are opposed, 1 when they point the same way, 0 when
// something needed is missing.
float Facing(Atomic* atomic, const Geometry* geometry, Camera* camera) {
    Frame* frame = AtomicGetFrame(atomic);
    Frame* cameraFrame = ObjectGetFrame(camera);
    if (!frame || !cameraFrame || geometry->morphTargetCount < 1 || geometry->vertexCount < 1 ||
        !geometry->morphTargets[0].normals) {
        return 0.0f;
    }
    Vector3 normal = geometry->morphTargets[0].normals[0];
    Vector3TransformVectors(&normal, &normal, 1, FrameGetWorldMatrix(frame));
    const Vector3 n = Normalised(normal);
    const Vector3 at = Normalised(FrameGetWorldMatrix(cameraFrame)->at);
    return at.x * n.x + at.y * n.y + at.z * n.z;
}

} // namespace

// Each extension is four characters long, dot included; ApplyMedia cuts exactly four to get the
// texture name back, so a new one must keep that length.
const char* AdvertMediaExtension(int32_t type) {
    switch (type) {
    case 1001:
        return ".jpg";
    case 1002:
        return ".png";
    case 1003:
        return ".bmp";
    case 1007:
        return ".gif";
    default:
        return ".bin";
    }
}

// Runs when a registered atomic is drawn, which is what marks its target visible; Update clears
// the mark again. The target is found by the texture name of the first material only. The atomic
// is drawn whether or not a target was found, and without a camera the facing and width keep their
// previous values.
Atomic* AdvertVisibilityCallback(Atomic* atomic) {
    AdvertManager* manager = g_advertManager;
    const Geometry* geometry = AtomicGetGeometry(atomic);
    const Material* material = geometry && geometry->materials.count > 0
                                   ? MaterialListGetMaterial(&geometry->materials, 0)
                                   : nullptr;
    AdvertTarget* target = manager && material && material->texture
                               ? manager->FindTarget(material->texture->name)
                               : nullptr;
    if (target) {
        AdvertTarget::Visibility& v = target->visibility;
        v.visible = 1;
        v.screenWidth = manager->screenWidth;
        v.screenHeight = manager->screenHeight;
        if (manager->camera) {
            v.facing = Facing(atomic, geometry, manager->camera);
            v.projectedWidth = ProjectedWidth(atomic, geometry, manager->camera,
                                              manager->screenWidth, manager->screenHeight);
        }
    }
    return AtomicDefaultRenderCallback(atomic);
}

AdvertManager::AdvertManager() { g_advertManager = this; }

// Clears the global only if it still points here, since a manager built later will have replaced
// it.
AdvertManager::~AdvertManager() {
    if (g_advertManager == this) g_advertManager = nullptr;
}

// The name becomes part of a file path, so only ASCII letters, digits, underscore and hyphen pass:
// "board_01" is accepted, "../x" and an empty name are not.
bool AdvertManager::IsSafeTextureName(const std::string& name) {
    if (name.empty() || name.size() > kMaxTextureName) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// Ignores letter case. The result is owned by `targets`, whose elements are held by unique_ptr, so
// it stays valid while the vector grows and until that target is erased.
AdvertTarget* AdvertManager::FindTarget(const char* name) const {
    if (!name) return nullptr;
    for (const auto& target : targets) {
        if (strcasecmp(target->textureName.c_str(), name) == 0) return target.get();
    }
    return nullptr;
}

// Null means the position has run past the end of the selected list, which RequestTargetMedia
// takes as the end of the first pass.
AdvertTarget* AdvertManager::PositionTarget() const {
    if (positionInPending) return position < pending.size() ? pending[position] : nullptr;
    return position < targets.size() ? targets[position].get() : nullptr;
}

// `pending` holds raw pointers into `targets`, so the two must be emptied together.
void AdvertManager::DeleteTargets() {
    pending.clear();
    targets.clear();
    positionInPending = false;
    position = 0;
}

// Sends the walk back to the first target. Targets and waiting refreshes are kept; the refreshes
// are taken up once the pass is done.
void AdvertManager::StartPass() {
    elapsed = 0.0f;
    positionInPending = false;
    position = 0;
    firstPassDone = 0;
    downloading = 0;
}

void AdvertManager::Initialize(const char* id, TexDictionary* textureDictionary, Camera* viewCamera,
                               int32_t width, int32_t height, float refreshTime) {
    gameId = id ? id : "";
    textures = textureDictionary;
    camera = viewCamera;
    screenWidth = width;
    screenHeight = height;
    refreshSeconds = refreshTime;
    // When the client refuses to start, only the settings above are kept: no cache is read and no
    // headers are requested.
    if (AdvertClient().MMT_Initialize(gameId.c_str(), 0) != 0) return;
    index = std::make_unique<TagTree>();
    // ReadAdverts appends, so the old targets have to go first.
    DeleteTargets();
    ReadAdverts();
    RequestZoneHeaders(kZone);
    StartPass();
    cacheOnUnload = 0;
}

// Only starts the request; Update polls zoneHeaders and asks for no first-pass media until they
// are ready.
void AdvertManager::RequestZoneHeaders(const char* zone) {
    AdvertClient().MMT_GetZoneHeaders(zone, &zoneHeaders);
}

void AdvertManager::RegisterTarget(Texture* texture, Atomic* atomic) {
    if (atomic) AtomicSetRenderCallback(atomic, AdvertVisibilityCallback);
    if (!texture) return;
    // A target read from the cache has no texture until its board registers here. It keeps its
    // media id, so media already held is not fetched again. Several atomics may share one texture:
    // each gets the callback, but there is one target.
    if (AdvertTarget* known = FindTarget(texture->name)) {
        known->texture = texture;
        return;
    }
    auto target = std::make_unique<AdvertTarget>();
    target->texture = texture;
    target->textureName = texture->name;
    targets.push_back(std::move(target));
    if (!firstPassDone) {
        // The pass starts again; a download under way is asked for again.
        positionInPending = false;
        position = 0;
        downloading = 0;
    } else if (!downloading) {
        // The first pass is over and nothing is loading, so the new target at the end of the list
        // is asked for at once.
        positionInPending = false;
        position = targets.size() - 1;
        RequestTargetMedia(0);
    }
}

// Erasing from `pending` already brings the next entry to the same position, so the index moves on
// only in `targets`.
void AdvertManager::Skip() {
    if (positionInPending) {
        if (position < pending.size()) pending.erase(pending.begin() + std::ptrdiff_t(position));
        return;
    }
    ++position;
    if (position >= targets.size()) firstPassDone = 1;
}

// Asks for the media of the current target, one download at a time. A target is passed over when
// the client has no handle or media for it, or when its media id equals the one already held. If
// the final request is refused, position and downloading stay unchanged, so a later Update can try
// the same target again.
void AdvertManager::RequestTargetMedia(int32_t keepPosition) {
    if (downloading) return;
    AdvertTarget* target = PositionTarget();
    if (!target) {
        if (!positionInPending) firstPassDone = 1;
        return;
    }
    const AdvertClientLayer& client = AdvertClient();
    bool skip = client.MMT_GetTargetHandle(target->textureName.c_str(), &target->targetHandle) != 0;
    if (!skip && client.MMT_GetCurrentTargetMedia(target->targetHandle, &target->mediaHandle) != 0)
        skip = true;
    if (!skip && client.MMT_GetID(target->mediaHandle) == target->mediaId) skip = true;
    if (skip) {
        downloading = 0;
        if (!keepPosition) Skip();
        return;
    }
    if (client.MMT_RequestMediaData(target->mediaHandle) == 0) downloading = 1;
}

bool AdvertManager::DownloadComplete(const AdvertTarget* target) const {
    int status = 0;
    return target && AdvertClient().MMT_GetStatus(target->mediaHandle, &status) == 0 &&
           (status == MMT_STATUS_READY || status == MMT_STATUS_HELD);
}

void AdvertManager::Update(float dt) {
    const AdvertClientLayer& client = AdvertClient();
    // A dt of exactly -1 means paused: targets are reported as not visible and the refresh timer
    // stands still.
    const bool paused = dt == -1.0f;
    bool passEnded = false;
    if (!firstPassDone) {
        int status = 0;
        if (client.MMT_GetStatus(zoneHeaders, &status) == 0 && status == MMT_STATUS_READY &&
            (!targets.empty() || !pending.empty())) {
            RequestTargetMedia(0);
        }
        if (downloading && DownloadComplete(PositionTarget())) {
            // ApplyMedia clears `downloading` through SaveMedia, so if targets remain, the next
            // Update requests the following one.
            ApplyMedia();
            ++position;
            if (position >= targets.size()) {
                firstPassDone = 1;
                downloading = 0;
                passEnded = true;
            }
        }
    } else if (downloading && DownloadComplete(PositionTarget())) {
        ApplyMedia();
        bool atEnd = false;
        // With no refreshes waiting, the finished download came from `targets`, so the walk goes
        // on there, up to its end.
        if (pending.empty()) {
            ++position;
            atEnd = position >= (positionInPending ? pending.size() : targets.size());
            if (atEnd) downloading = 0;
        } else {
            // Drops the refresh just applied and starts at the front of the list: after A in [A,
            // B] is done, B is at position 0 and is requested next. If the download came from
            // `targets`, nothing is dropped.
            if (positionInPending && position < pending.size())
                pending.erase(pending.begin() + std::ptrdiff_t(position));
            positionInPending = true;
            position = 0;
        }
        if (!atEnd) RequestTargetMedia(0);
    }
    // The update that finishes the first pass stops here, so visibility is not reported or cleared
    // until the next call.
    if (passEnded) return;

    for (const auto& target : targets) {
        if (paused) target->visibility.visible = 0;
        const MMT_TargetVisibility block = ClientBlock(target->visibility);
        int result = 0;
        if (client.MMT_UpdateTarget(target->targetHandle, target->mediaHandle, &block, &result) ==
                0 &&
            result == MMT_UPDATE_REFRESH) {
            pending.push_back(target.get());
        }
    }
    // Refreshes wait for the end of the first pass, which keeps its place.
    if (firstPassDone && !pending.empty() && !downloading) {
        positionInPending = true;
        position = 0;
        RequestTargetMedia(0);
    }
    // Whole seconds; kept within an int so that no frame time can overflow it.
    client.MMT_NetUpdate(static_cast<int>(std::clamp(dt, -2147483520.0f, 2147483520.0f)));
    // A refreshSeconds of -1 turns the periodic refresh off. Otherwise the headers are requested
    // again and the pass restarts, where targets with unchanged media ids are skipped.
    if (refreshSeconds != -1.0f) {
        if (!paused) elapsed += dt;
        if (elapsed >= refreshSeconds) {
            RequestZoneHeaders(kZone);
            StartPass();
        }
    }
    for (const auto& target : targets) target->visibility.visible = 0;
}

// Returns the path of the written file, or just the folder when nothing was saved; ApplyMedia
// tells them apart by the file part. `downloading` is cleared first so that it is cleared on every
// way out.
std::string AdvertManager::SaveMedia() {
    downloading = 0;
    AdvertTarget* target = PositionTarget();
    if (!target) return kFolder;
    const AdvertClientLayer& client = AdvertClient();
    const void* data = nullptr;
    uint32_t size = 0;
    if (client.MMT_GetAdvertData(target->mediaHandle, &data, &size) != 0) return kFolder;
    // This recorded id is what RequestTargetMedia compares with to skip media that is already
    // held.
    target->mediaId = client.MMT_GetID(target->mediaHandle);
    const char* name = client.MMT_GetName(target->mediaHandle);
    target->advertName = name ? name : "";
    const char* extension = AdvertMediaExtension(client.MMT_GetType(target->mediaHandle));
    // The name makes a file name: nothing leaves the cache folder.
    if (!IsSafeTextureName(target->textureName) || size > kMaxMediaBytes || (!data && size))
        return kFolder;

    const std::string path = kFolder + target->textureName + extension;
    FILE* file = platform::OpenFile(path.c_str(), "wb");
    if (!file) return kFolder;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t written = 0;
    while (written < size) {
        const size_t n = std::fwrite(bytes + written, 1, size - written, file);
        if (n == 0) break;
        written += n;
    }
    // fclose can still fail while flushing, so its result counts too. An incomplete file is
    // removed so that ApplyMedia does not read a partial picture.
    const bool ok = std::fclose(file) == 0 && written == size;
    if (!ok) {
        std::remove(path.c_str());
        return kFolder;
    }
    return path;
}

void AdvertManager::ApplyMedia() {
    AdvertTarget* target = PositionTarget();
    const std::string path = SaveMedia();
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string file = path.substr(slash + 1);
    // Four characters or fewer leave no name in front of the extension; "board.png" gives "board".
    if (!target || file.size() <= 4) return;

    // The image path is global to the engine, so it is copied before being changed and restored at
    // the end.
    const char* oldPath = ImageGetPath();
    const std::string savedPath = oldPath ? oldPath : "";
    ImageSetPath(folder.c_str());
    const std::string name = file.substr(0, file.size() - 4);
    TexDictionary* previous = TexDictionaryGetCurrent();
    if (TexDictionary* scratch = TexDictionaryCreate()) {
        // The file is read with a scratch dictionary current, apart from the dictionary the boards
        // use. Only the picture is handed over, and each board is listed once in appliedTextures
        // for the cache.
        TexDictionarySetCurrent(scratch);
        Texture* fresh = TextureRead(name.c_str(), nullptr);
        Texture* board = textures
                             ? TexDictionaryFindNamedTexture(textures, target->textureName.c_str())
                             : nullptr;
        if (fresh && board) {
            TakeRaster(board, fresh);
            if (std::find(appliedTextures.begin(), appliedTextures.end(), board) ==
                appliedTextures.end()) {
                appliedTextures.push_back(board);
            }
            TexDictionaryAddTexture(textures, board);
        }
        TexDictionarySetCurrent(textures ? textures : previous);
        TexDictionaryDestroy(scratch);
    }
    // The file only carried the picture into the texture; the lasting cache is written by
    // WriteAdvertsXml.
    std::remove(path.c_str());
    ImageSetPath(savedPath.c_str());
}

TexDictionary* AdvertManager::ReadCacheDictionary() const {
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, kCacheDictionary);
    if (!stream) return nullptr;
    TexDictionary* dictionary = nullptr;
    uint32_t length = 0;
    if (StreamFindChunk(stream, CHUNK_TEX_DICTIONARY, &length, nullptr))
        dictionary = TexDictionaryStreamReadSized(stream, length);
    StreamClose(stream, nullptr);
    return dictionary;
}

// Fills `textures` from the cached dictionary and appends a target for each usable index entry.
// Textures are moved out before the cached dictionary is destroyed. A missing index leaves the
// targets as they were.
void AdvertManager::ReadAdverts() {
    if (TexDictionary* cached = ReadCacheDictionary()) {
        if (textures) {
            MoveInto into{textures};
            TexDictionaryForAllTextures(cached, MoveCachedTexture, &into);
        }
        TexDictionaryDestroy(cached);
    }

    if (!index) index = std::make_unique<TagTree>();
    if (!index->Load(kCacheIndex) || !index->root) return;
    const TagNode* adverts =
        index->root->children.empty() ? nullptr : index->root->children.front().get();
    if (!adverts || adverts->children.empty()) {
        DeleteTargets();
        return;
    }
    for (const auto& node : adverts->children) {
        const TagNode* id = ChildNamed(*node, "MASSIVE_ID");
        const TagNode* name = ChildNamed(*node, "MASSIVE_NAME");
        const TagNode* texture = ChildNamed(*node, "TEXTURE_NAME");
        // An entry lacking one of its three fields ends the reading, whereas an overlong texture
        // name skips only its own entry.
        if (!id || !name || !texture) break;
        std::string textureName = FirstValue(*texture);
        // Cuts the name at an embedded null character, so the length check sees the same text as
        // later C string comparisons.
        textureName.resize(std::strlen(textureName.c_str()));
        if (textureName.size() > kMaxTextureName) continue;
        auto target = std::make_unique<AdvertTarget>();
        target->mediaId = ParseId(FirstValue(*id));
        target->advertName = FirstValue(*name);
        target->textureName = std::move(textureName);
        targets.push_back(std::move(target));
    }
}

void AdvertManager::WriteAdvertsXml() {
    // Starts from the cache on disk so that pictures from earlier runs survive when no new one
    // replaces them.
    TexDictionary* cache = ReadCacheDictionary();
    if (!cache) cache = TexDictionaryCreate();
    if (cache) {
        for (Texture* texture : appliedTextures) {
            Texture* old = TexDictionaryFindNamedTexture(cache, texture->name);
            if (old && old != texture) TextureDestroy(old);
            TexDictionaryAddTexture(cache, texture);
        }
        if (Stream* stream =
                StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, kCacheDictionary)) {
            TexDictionaryStreamWrite(cache, stream);
            StreamClose(stream, nullptr);
        }
        // The applied textures were only lent to the cache for writing. They go back before it is
        // destroyed, because the boards still use them.
        for (Texture* texture : appliedTextures) {
            if (textures) TexDictionaryAddTexture(textures, texture);
        }
        TexDictionaryDestroy(cache);
    }

    if (!index || !index->root) index = std::make_unique<TagTree>();
    TagTree& tree = *index;
    // `current` is the tree's cursor: finds and additions work from it, so it is set back
    // explicitly between steps.
    tree.current = tree.root.get();
    if (!tree.FindAtDepth("ADVERTS", 1)) {
        tree.current = tree.root.get();
        tree.AddChild("ADVERTS");
        tree.FindChild("<ADVERTS>");
    }
    TagNode* adverts = tree.current;
    int n = 0;
    for (const auto& target : targets) {
        if (target->advertName.empty()) continue;
        // Only targets with an advert name are numbered, so the numbers have no gaps: if the first
        // of three has no name, the other two become ADVERT_1 and ADVERT_2. Old nodes with the
        // same tag are removed before the new one is added.
        const std::string node = "ADVERT_" + std::to_string(++n);
        const std::string tag = "<" + node + ">";
        while (tree.FindChild(tag.c_str())) tree.RemoveCurrent();
        tree.AddChild(node.c_str());
        tree.FindChild(tag.c_str());
        TagNode* advert = tree.current;
        const std::pair<const char*, std::string> values[] = {
            {"MASSIVE_ID", std::to_string(target->mediaId)},
            {"MASSIVE_NAME", target->advertName + "\n"},
            {"TEXTURE_NAME", target->textureName + "\n"}};
        for (const auto& [child, value] : values) {
            tree.AddChild(child);
            tree.FindChild((std::string("<") + child + ">").c_str());
            tree.AddValue(value);
            // Back to the advert node, so that the next field becomes a sibling and not a child of
            // this one.
            tree.current = advert;
        }
        tree.current = adverts;
    }
    tree.Save(kCacheIndex);
}

// Repeats the reading half of Initialize for a new level, with the client already running. The
// scope restores the working directory on return.
void AdvertManager::LoadLevel(int32_t changeDirectory, const char* directory) {
    DirectoryScope scope(changeDirectory, directory);
    index = std::make_unique<TagTree>();
    DeleteTargets();
    ReadAdverts();
    RequestZoneHeaders(kZone);
    StartPass();
}

void AdvertManager::UnloadLevel(int32_t changeDirectory, const char* directory) {
    DirectoryScope scope(changeDirectory, directory);
    // Targets without an advert name have no media to cache. `pending` is filtered first because
    // its test reads through pointers that the next line frees.
    std::erase_if(pending, [](const AdvertTarget* t) { return t->advertName.empty(); });
    std::erase_if(targets, [](const auto& t) { return t->advertName.empty(); });
    // The cache is rewritten only when something was applied or cacheOnUnload asks for it.
    if (cacheOnUnload || !appliedTextures.empty()) WriteAdvertsXml();
    DeleteTargets();
    index.reset();
    appliedTextures.clear();
}

// Writes no cache, so UnloadLevel has to run first if new media is to be kept.
void AdvertManager::Shutdown() {
    AdvertClient().MMT_DeInitialize();
    DeleteTargets();
    appliedTextures.clear();
}
