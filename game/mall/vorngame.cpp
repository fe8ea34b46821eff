/*
 * Builds the central game object in two stages and tears it down. The constructor makes what the
 * intro needs: texts, camera, 2D toolkit, splash picture, level paths and adverts. SlowLoad then
 * adds settings, fonts, panels, map files and sound, and loads a level at once when the game is
 * already in play. Panels come from service factories that may be unset, so their pointers can
 * stay null and are tested before use. The destructor frees what both stages made, in an order
 * that lets the toolkit close while its camera still exists.
 */
#include "game/mall/vorngame.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/application.h"
#include "app/framework/cursor.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/random.h"
#include "app/framework/scene.h"
#include "app/framework/setup.h"
#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "app/framework/translucency.h"
#include "app/framework/viewcamera.h"
#include "app/services/advertmanager.h"
#include "engine/src/camera.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/tool/2d/gstate.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "game/application/gameapp.h"
#include "game/application/gamesettings.h"
#include "game/application/statefader.h"
#include "game/mall/mapfiles.h"
#include "game/mall/shadowbatch.h"
#include "game/mall/staticbatch.h"
#include "game/mall/texturelists.h"
#include "game/people/services.h"
#include "game/ui/services.h"

// Opaque black until the constructor replaces it with the four "Game Data" values of the setup.
uint8_t g_backgroundColour[4] = {0, 0, 0, 255};

namespace {

constexpr const char* kSplashPicture = "./data/images/enginelogo.png";
constexpr const char* kMainFont = "./data/images/fonts/malfont";
constexpr const char* kTooltipFont = "./data/images/fonts/tooltip";
constexpr const char* kLoadingPicture = "./data/images/loading/loading.png";
constexpr const char* kFloorsTable = "./data/models/shops/floors.csv";
constexpr const char* kWallsTable = "./data/models/shops/walls.csv";
constexpr const char* kAdvertGameId = "lbzccfg_4_mf_sp";
constexpr float kAdvertRefreshSeconds = 240.0f;

// Without a platform or a debug print function the text is dropped silently.
void Print(Platform* platform, const char* text) {
    if (!platform) return;
    if (DebugPrintFunction print = platform->GetDebugPrint()) print(0, text);
}

// The reference lets the caller's own pointer be nulled, so a second call on it does nothing. T
// must be a complete type here for its destructor to run, which is why the owned classes' headers
// are included above.
template <typename T>
void DeleteAndClear(T*& owned) {
    delete owned;
    owned = nullptr;
}

} // namespace

// A null application is accepted: the text column is then 0, the camera is 800 by 600 and there is
// no platform to report to.
VornGame::VornGame(Application* application) : app(application) {
    levelNumber = 0;
    mapToLoad = nullptr;
    dynamicTextCount = 0;
    lastStaticTextId = 9999;
    language = app && app->languageIndex > 0 ? app->languageIndex : 0;
    platform = app ? app->platform : nullptr;

    texts = new LocalizedTextTable;
    texts->LoadStatic(textFile, language);

    blocks = GameStateBlocks{};
    gameTextures = TexDictionaryGetCurrent();

    ReadLodDistances();

    const int32_t width = app ? app->width : 800;
    const int32_t height = app ? app->height : 600;
    translucency = new TranslucencySorter(this);
    camera = new ViewCamera(this, width, height, 1);
    // Leaving early keeps camera null, which Started() reports as failure. The members not reached
    // yet keep their header defaults, mostly null, so the destructor can still run on this
    // half-built object.
    if (!camera->camera) {
        DeleteAndClear(camera);
        if (platform) platform->ShowError("Error creating the camera");
        return;
    }

    const RGBA black{0, 0, 0, 255};
    CameraBeginUpdate(camera->camera);
    CameraClear(camera->camera, &black, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    CameraEndUpdate(camera->camera);
    // The toolkit works on this camera from here on. The flag lets the destructor know that this
    // object opened it and may have to close it.
    Toolkit2DOpen(camera->camera);
    openedToolkit = true;
    GState2DSetCamera(camera->camera);
    GState2DSetLayerDepth(4.0f);

    // The screen size is taken from the raster really made, not from the size asked for; the mouse
    // start and the layout scale below depend on it.
    if (Raster* raster = camera->camera->colourRaster) {
        screenWidth = raster->width;
        screenHeight = raster->height;
    }
    mouseX = static_cast<float>(screenWidth) * 0.5f;
    mouseY = static_cast<float>(screenHeight) * 0.5f;
    // The factors are 1/800 and 1/600, so a 1024 x 768 screen gives 1.28 both ways and an 800 x
    // 600 one gives 1.
    g_uiScaleX = static_cast<float>(screenWidth) * 0.00125f;
    g_uiScaleY = static_cast<float>(screenHeight) * 0.0016666667f;
    splash = new Picture(this, kSplashPicture, 0, 0, 1, nullptr, 1);

    ReadLevelPaths();

    // The cast keeps only the low eight bits: 255 stays 255, but 256 would become 0.
    g_backgroundColour[0] = static_cast<uint8_t>(ReadSetupInt("Game Data", "BGr", 0));
    g_backgroundColour[1] = static_cast<uint8_t>(ReadSetupInt("Game Data", "BGg", 0));
    g_backgroundColour[2] = static_cast<uint8_t>(ReadSetupInt("Game Data", "BGb", 0));
    g_backgroundColour[3] = static_cast<uint8_t>(ReadSetupInt("Game Data", "BGa", 255));

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The remainder is the millisecond within the current second, so the seed lies in 0..999.
    GameRandomSeed(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000));

    modalPanel = nullptr;
    ResetLoadingPanel();
    adverts = new AdvertManager;
    // Comes late because it needs the texture dictionary, the camera and the measured screen size
    // set above.
    adverts->Initialize(kAdvertGameId, gameTextures, camera->camera, screenWidth, screenHeight,
                        kAdvertRefreshSeconds);
    ReportMissingServices();
}

void VornGame::ReadLodDistances() {
    lodCount = static_cast<int16_t>(ReadSetupInt("_LOD", "total", 0));
    // Setup keys count from 1 and the array from 0, so key "1" fills lodDistances[0]. Entries past
    // kMaxLodDistances are not read.
    for (int i = 0; i < lodCount && i < kMaxLodDistances; ++i) {
        char key[12];
        std::snprintf(key, sizeof key, "%d", i + 1);
        lodDistances[i] = static_cast<int16_t>(ReadSetupInt("_LOD", key, 0));
    }
}

void VornGame::ReadLevelPaths() {
    char wanted[256];
    ReadSetupString("Game Data", "Level", "", wanted, sizeof wanted);
    // Only the part before the last slash is kept, so a level is matched by its folder: "a/b/c" is
    // searched for as "a/b".
    if (char* slash = std::strrchr(wanted, '/')) *slash = 0;

    // The count comes from the file: kept within 0..127 and the array made
    // for exactly that many paths.
    int32_t total = ReadSetupInt("Level Data", "total", 0);
    if (total < 0) total = 0;
    // The cap of 127 is also the largest value levelCount, an int8_t, can hold.
    if (total > kMaxLevels) total = kMaxLevels;
    levelCount = static_cast<int8_t>(total);
    // The trailing () sets every pointer to null before AssignOwnedString sees it, and the extra
    // element keeps the array non-empty when total is 0.
    levelPaths = new char*[static_cast<size_t>(total) + 1]();
    currentLevel = 0;
    for (int32_t i = 0; i < total; ++i) {
        char key[12];
        std::snprintf(key, sizeof key, "%d", i + 1);
        char path[256];
        ReadSetupString("Level Data", key, "", path, sizeof path);
        AssignOwnedString(&levelPaths[i], path);
        // The test is for a substring, and the loop does not stop at a hit, so the last matching
        // path wins. With no match currentLevel stays 0.
        if (levelPaths[i] && std::strstr(levelPaths[i], wanted))
            currentLevel = static_cast<int8_t>(i);
    }
}

void VornGame::ReportMissingServices() const {
    const UiServiceFactories& ui = GetUiServiceFactories();
    const PeopleServiceFactories& people = GetPeopleServiceFactories();
    std::string missing;
    if (!ui.loadingPanel) missing += " loading panel,";
    if (!ui.mainPanel) missing += " main panel,";
    if (!ui.frontEnd) missing += " front end,";
    if (!ui.ui) missing += " user interface,";
    if (!people.worldScene) missing += " world scene,";
    if (missing.empty()) return;
    // Each name was added with a comma after it; this drops the last one. With only the front end
    // absent the message ends in "built: front end".
    missing.pop_back();
    Print(platform, ("Services not yet built:" + missing).c_str());
}

void VornGame::ResetLoadingPanel() {
    // The old panel goes first, so without a factory the game is left with no loading panel rather
    // than a stale one.
    DeleteAndClear(loadingPanel);
    if (auto make = GetUiServiceFactories().loadingPanel)
        loadingPanel = make(this, kLoadingPicture);
}

Camera* VornGame::ScreenCamera() const { return camera ? camera->camera : nullptr; }

void VornGame::OnUserDataName(const char* name, Atomic* atomic) {
    RegisterAdvertAtomic(name, atomic);
}

void VornGame::RegisterAdvertAtomic(const char* name, Atomic* atomic) {
    // The name only has to contain "advert", in lower case, anywhere in it.
    if (!adverts || !name || !atomic || !std::strstr(name, "advert")) return;
    const Geometry* geometry = AtomicGetGeometry(atomic);
    const Material* material = geometry && geometry->materials.count > 0
                                   ? MaterialListGetMaterial(&geometry->materials, 0)
                                   : nullptr;
    // An atomic without geometry or materials is still registered, with a null texture.
    adverts->RegisterTarget(material ? material->texture : nullptr, atomic);
}

World* VornGame::ViewWorld() const { return worldScene ? worldScene->EngineWorld() : nullptr; }

// The result is null both when there is no world scene and when the one present is not also a
// Scene.
Scene* VornGame::ModelScene() const { return dynamic_cast<Scene*>(worldScene); }

bool VornGame::SoundEffectsOn() const { return !settings || settings->sfx != 0; }

bool VornGame::MusicOn() const { return !settings || settings->music != 0; }

int VornGame::GameRand() { return GameRandom(); }

// Needs the constructor to have run. The members below are assigned without freeing earlier
// values, hence one call per game.
void VornGame::SlowLoad() {
    // The splash is put on screen before the long work starts, since no other frame is shown from
    // here until that work is done.
    if (camera && camera->camera) {
        CameraBeginUpdate(camera->camera);
        if (splash) splash->Draw(camera->camera, 0, 0);
        CameraEndUpdate(camera->camera);
        if (app) app->ShowFrame(camera->camera);
    }
    settings = new GameSettings(this);
    mainFont = new Font(this, kMainFont, 0);
    tooltipFont = new Font(this, kTooltipFont, 0);
    if (auto make = GetUiServiceFactories().mainPanel) mainPanel = make(this);
    // The front end always exists: the state machine enters it after the
    // splashes whatever the "FrontEnd" key says.
    if (auto make = GetUiServiceFactories().frontEnd) frontEnd = make(this);
    if (auto make = GetUiServiceFactories().ui) ui = make(this);
    fader = new StateFader(this);
    // Map files already set from elsewhere are kept. Those made here are also held in ownMapFiles,
    // which tells the destructor what it may delete.
    if (!mapFiles) {
        ownMapFiles = new MallMapFiles(this);
        ownMapFiles->loadWorld = ReloadMapWorld;
        mapFiles = ownMapFiles;
    }
    sounds = new SoundManager(this);
    playSample = SoundSample::Play;
    clickSample = sounds->button;
    ImageSetPath("");
    // Started straight into a game: its level at once.
    if (state == 16) {
        // An index outside the list, or no list at all, passes a null path to LoadLevel.
        LoadLevel(currentLevel >= 0 && currentLevel < levelCount && levelPaths
                      ? levelPaths[currentLevel]
                      : nullptr);
        if (app && app->cursor) app->cursor->SetVisible(1);
    }
    // The long load does not count as frame time.
    if (auto* application = dynamic_cast<VornGameApp*>(app)) application->skipTime = 1;
}

// Full detail is used while there are no settings. The leading :: calls the free function; without
// it this method would be looked up instead.
void VornGame::LoadTextureList(const char* csvPath, ObjectList* list) {
    ::LoadTextureList(csvPath, list, !settings || settings->details != 0);
}

// The lists are created once and reused on later calls; each current texture becomes the record at
// its list's tail.
void VornGame::LoadFloorAndWallTextures() {
    if (!floorTextures) floorTextures = new ObjectList;
    if (!wallTextures) wallTextures = new ObjectList;
    LoadTextureList(kFloorsTable, floorTextures);
    LoadTextureList(kWallsTable, wallTextures);
    currentFloorTexture = static_cast<TextureRecord*>(floorTextures->tail);
    currentWallTexture = static_cast<TextureRecord*>(wallTextures->tail);
}

// Here the caller chooses the detail, and the stored setting is not consulted.
void VornGame::ReloadTextureList(const char* csvPath, ObjectList* list, int32_t highDetail) {
    ::ReloadTextureList(csvPath, list, highDetail != 0);
}

void VornGame::DestroyTextureLists() {
    DestroyTextureList(wallTextures);
    // The current pointers refer to records inside the lists, so they are cleared along with them.
    currentWallTexture = nullptr;
    DestroyTextureList(floorTextures);
    currentFloorTexture = nullptr;
    DestroyTextureList(unlistedTextures);
    // Models loaded after this may join the texture lists again.
    textureListsClosed = false;
}

VornGame::~VornGame() {
    // The level's unload normally frees these; a game that ends in play
    // still owns them.
    scenario = nullptr;
    DeleteAndClear(staticBatch);
    DeleteAndClear(shadowBatch);
    DeleteAndClear(scenarioRules);
    DeleteAndClear(gameOverPicture);
    DeleteAndClear(badLuckPicture);
    DeleteAndClear(bigFont);
    DeleteAndClear(dimOverlay);
    DeleteAndClear(sounds);
    // It pointed at the sound manager's button sample, so it must not outlive the manager.
    clickSample = nullptr;
    DeleteAndClear(settings);
    DeleteAndClear(tooltipFont);
    DeleteAndClear(mainFont);
    DeleteAndClear(fader);
    DeleteAndClear(frontEnd);
    DeleteAndClear(ui);
    DeleteAndClear(mainPanel);
    // A service supplied from outside is not deleted here; only the game's own object is.
    if (mapFiles == ownMapFiles) mapFiles = nullptr;
    DeleteAndClear(ownMapFiles);
    if (levelPaths) {
        // The strings are freed one by one before the array that holds their pointers.
        for (int i = 0; i < levelCount; ++i) FreeOwnedString(&levelPaths[i]);
        delete[] levelPaths;
        levelPaths = nullptr;
    }
    DeleteAndClear(loadingPanel);
    DeleteAndClear(splash);
    DeleteAndClear(translucency);
    // The toolkit keeps the camera: it is closed before the camera goes. A
    // camera without rasters never became the toolkit's, which then has none;
    // a toolkit since opened on another camera is left to its owner.
    if (openedToolkit && Toolkit2DIsOpen()) {
        Camera* held = GState2DGetCamera();
        if (!held || (camera && held == camera->camera)) Toolkit2DClose();
    }
    DeleteAndClear(camera);
    DeleteAndClear(texts);
    if (adverts) adverts->Shutdown();
    DeleteAndClear(adverts);
    FreeWideString(&mapToLoad);
}
