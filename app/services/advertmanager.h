// Advert boards: model surfaces whose frames are named "advert" show media
// handed over by the advertising client. The manager registers each board's
// texture as a target, asks the client for its media one download at a time,
// saves and loads the media as a texture and gives its picture to the board,
// reports every frame how visible each board was, and keeps a cache of the
// media received (a texture dictionary and a tagged-text index) between runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Atomic;
struct Camera;
struct Texture;
struct TexDictionary;
class TagTree;

struct AdvertTarget {
    // The client's name and id of the media shown; empty and 0 until some is.
    std::string advertName;
    int32_t mediaId = 0;
    Texture* texture = nullptr;
    // The board texture's name; it also names the target for the client.
    std::string textureName;
    uint32_t targetHandle = 0;
    uint32_t mediaHandle = 0;
    // Handed to the client every frame.
    struct Visibility {
        int32_t visible = 0;
        int32_t screenWidth = 0;
        int32_t screenHeight = 0;
        int32_t projectedWidth = 0;
        float facing = 0.0f;
    } visibility;
};

// The file extension of a client media type: ".jpg", ".png", ".bmp", ".gif"
// or ".bin".
const char* AdvertMediaExtension(int32_t type);

// The render callback of advert surfaces: marks the board visible, measures
// it on screen and draws the atomic.
Atomic* AdvertVisibilityCallback(Atomic* atomic);

class AdvertManager {
public:
    static constexpr const char* kFolder = "./data/massive/";
    static constexpr const char* kZone = "plazmor";
    // Media larger than this are not saved.
    static constexpr uint32_t kMaxMediaBytes = 4u << 20;
    static constexpr size_t kMaxTextureName = 31;

    AdvertManager();
    ~AdvertManager();
    AdvertManager(const AdvertManager&) = delete;
    AdvertManager& operator=(const AdvertManager&) = delete;

    // Starts the client; when it fails the manager stays passive.
    void Initialize(const char* gameId, TexDictionary* textureDictionary, Camera* viewCamera,
                    int32_t width, int32_t height, float refreshTime);
    void RegisterTarget(Texture* texture, Atomic* atomic);
    void RequestTargetMedia(int32_t keepPosition = 0);
    // Once per game frame; dt is -1 while the game is paused.
    void Update(float dt);
    void ApplyMedia();
    // The path of the saved media file; the folder alone when nothing was saved.
    std::string SaveMedia();
    void ReadAdverts();
    void WriteAdvertsXml();
    // With changeDirectory set, the call runs in `directory`.
    void LoadLevel(int32_t changeDirectory, const char* directory);
    void UnloadLevel(int32_t changeDirectory, const char* directory);
    void Shutdown();
    void RequestZoneHeaders(const char* zone);

    // The target of a texture name (compared without case), or null.
    AdvertTarget* FindTarget(const char* name) const;
    // The target at the position; null at the end of its vector.
    AdvertTarget* PositionTarget() const;
    // A board texture name that may name a file: [A-Za-z0-9_-], 1 to 31 characters.
    static bool IsSafeTextureName(const std::string& name);

    std::vector<std::unique_ptr<AdvertTarget>> targets;
    // The target worked on: an index into the targets, or into the pending
    // vector while that one is served.
    size_t position = 0;
    bool positionInPending = false;
    std::vector<Texture*> appliedTextures;
    std::vector<AdvertTarget*> pending;
    std::unique_ptr<TagTree> index;
    std::string gameId;
    uint32_t zoneHeaders = 0;
    int32_t firstPassDone = 0;
    int32_t downloading = 0;
    TexDictionary* textures = nullptr;
    float refreshSeconds = -1.0f;
    float elapsed = 0.0f;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    Camera* camera = nullptr;
    int32_t cacheOnUnload = 1;

private:
    void DeleteTargets();
    void StartPass();
    // Moves past the target at the position; a skipped refresh leaves the
    // pending vector.
    void Skip();
    bool DownloadComplete(const AdvertTarget* target) const;
    TexDictionary* ReadCacheDictionary() const;
};

extern AdvertManager* g_advertManager;
