// The one game object: game state and the frame's input, calendar, finances
// and statistics, level parameters, the catalogues of type records, and the
// objects it owns (camera, text table, panels). Built in two stages: the
// constructor, then SlowLoad after the intro.
#pragma once

#include <cstdint>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/services/sound.h"
#include "game/mall/blocks.h"

class Application;
class ModelObject;
class ViewCamera;
class ObjectList;
class TextureRecord;
class LoadingPanelService;
class MainPanelService;
class FrontEndService;
class GameUiService;
class WorldSceneService;
class ShadowBatch;
class StaticBatch;
class StaffService;
class ShopperService;
class CharacterService;
class CelebrityService;
struct TexDictionary;
struct Texture;
struct Clump;
// Owned by the later parts of the game; held here as pointers only.
class TranslucencySorter;
class Picture;
class Font;
class StateFader;
class SoundManager;
class SoundSample;
class AdvertManager;
class TechTree;
class MallMap;
class MallMapFiles;
class Scenario;
class Shop;
class MallUnit;
class MallObject;
class Shopper;
class Celebrity;
class Criminal;
class SpawnPoint;
class PlacementService;
class MallMapService;
struct Vector3;
class ScenarioService;
class ResearchService;
class CameraControlService;
class GameFrameService;
class FrameEndService;
class BuildToolService;
class MapFileService;
class MapPeopleService;
class MapRebuildService;

// The 800 x 600 layout scale: screen width x 0.00125, height x 0.0016666667.
extern float g_uiScaleX;
extern float g_uiScaleY;
// Red, green, blue, alpha the camera is cleared with.
extern uint8_t g_backgroundColour[4];

class VornGame : public GameBase, public SoundGame {
public:
    static constexpr int kMaxLevels = 127;
    static constexpr int kMaxLodDistances = 10;

    // The application gives the language column, the client size and the
    // platform services. On a camera failure `camera` is null and the
    // message has been shown; the application then fails to start.
    explicit VornGame(Application* app);
    ~VornGame() override;

    // The second stage, run once after the intro.
    void SlowLoad();
    // Replaces the loading panel with a new one of the same picture.
    void ResetLoadingPanel();

    World* ViewWorld() const override;
    // The world scene, which models join for their water effects.
    Scene* ModelScene() const override;
    // Advert surfaces go to the advert manager with their first material's texture.
    void OnUserDataName(const char* name, Atomic* atomic) override;
    // A frame text holding "advert" registers the atomic's first material
    // texture with the advert manager; other texts are ignored.
    virtual void RegisterAdvertAtomic(const char* userData, Atomic* atomic);
    float ModelTimeScale() const override { return timeScale; }
    int32_t AnimationPaused() const override { return animationPaused; }
    int32_t CalendarMonths() const override { return month + 12 * year; }
    Camera* ScreenCamera() const override;
    const uint8_t* BackgroundColour() const override { return g_backgroundColour; }
    void* ModalPanel() const override { return modalPanel; }
    int32_t LevelNumber() const override { return levelNumber; }
    int32_t* FrameKeySlot() override { return &frameKey; }
    uint16_t* FrameCharSlot() override { return &frameChar; }
    ObjectList* AnimatedTextureRegistry() const override { return animatedTextures; }

    // What the sound manager reads: the settings' switches (on while there
    // are no settings), the state, the frame time, the shoppers and the
    // game's generator.
    bool SoundEffectsOn() const override;
    bool MusicOn() const override;
    int32_t GameState() const override { return state; }
    float FrameTime() const override { return frameTime; }
    uint16_t ShoppersInMall() const override { return blocks.population.shoppersInMall; }
    int GameRand() override;

    // Texture lists of floors.csv and walls.csv.
    void LoadTextureList(const char* csvPath, ObjectList* list);
    void LoadFloorAndWallTextures();
    void ReloadTextureList(const char* csvPath, ObjectList* list, int32_t highDetail);
    void DestroyTextureLists();

    // One frame of play: Render draws it, Update then advances the game
    // while GL works through the draws. PlayFrame does both, in that order.
    void Render();
    void Update();
    void PlayFrame();
    // Bankrupt, or the active scenario decided: the result screen, where
    // play stops and the game takes no clicks.
    bool PlayOver() const;
    // Turns and moves the camera toward the followed person.
    void FollowPerson(CharacterService* person);

    // Money: the totals, cash, promotion costs, repayments, low-cash warning
    // and bankruptcy; the period closings; the monthly shop reviews with the
    // storey averages.
    void UpdateFinances();
    void CloseMonth();
    void CloseYear();
    void ReviewShops();
    // Called by a shop's monthly review: the shop becomes the best shop when
    // there is none yet or its profit is higher.
    void OfferBestShop(Shop* shop, int32_t net);
    // Called before a shop is freed: it stops being the best shop.
    void ForgetShop(Shop* shop);

    // Loans: the rate for a term, the amount owed for a sum; TakeLoan uses
    // the first free slot and refuses amounts outside 1..creditLimit, terms
    // outside 1..120 months and a full table.
    static float LoanRate(int32_t months);
    static int32_t LoanOwed(int32_t amount, float rate);
    bool TakeLoan(int32_t amount, int32_t months);
    // The largest single loan for a number of built cells; UpdateCreditLimit
    // sets creditLimit from the finance block's cells.
    static int32_t CreditLimitFor(int32_t builtCells);
    void UpdateCreditLimit();

    // Adds a message to the ticker with a sample (null for none); without a
    // ticker it goes to the debug output. PostText looks the text up by id.
    void PostMessage(const char16_t* text, SoundSample* sample);
    void PostText(int32_t id, SoundSample* sample);
    // The text of an id, empty when it is missing.
    const char16_t* Text(int32_t id) const;

    // The data tables' catalogues; a missing table reads as empty.
    void LoadBlockTypes(const char* path, ObjectList* list);
    void LoadObjectTable(const char* path, ObjectList* list, int32_t withAppeal, int32_t nameOnly);
    void LoadShopTable(const char* path);
    void LoadShopCategories();
    void LoadObjectCategories();
    void LoadSpecialRoomCategories();
    void LoadDebrisTypes();
    void LoadDamageTypes();
    void LoadUnitTypes(const char* path);
    void LoadUnitPreviews(const char* path);
    void LoadTechEffects();
    // The terms a new shop starts on: "./data/models/shops/terms.csv", a
    // header, then the rent per cell and the markup in percent (each kept
    // within 0..100, the shop panel's range); 10 and 0 without the table.
    void LoadShopTerms();

    // The level: LoadLevel builds the world scene, map, research tree and
    // catalogues and resets calendar and money; UnloadLevel destroys them and
    // nulls every pointer it deletes.
    // False when the in-game menus could not be built (reported; the level
    // is unloaded again and the caller goes back to the front end).
    bool LoadLevel(const char* worldPath);
    // The ground and path block types read the world's own "tarmak" and
    // "fl_path" pictures; their textures filter between mip levels.
    void RefreshGroundTextures();
    void UnloadLevel();
    // Shopper types (8), groups (4), arrival kinds (4) and crime percent;
    // the adjustable values get their defaults. Returns the sum of the first
    // eight as a byte.
    uint8_t SetLevelParameters(const uint8_t (&values)[17]);
    void SetDefaultCamera();
    // Deletes every person of the world scene; with keepSelectedShopper the
    // selected shopper stays.
    void RemovePeople(int32_t keepSelectedShopper);
    // Gives every prototype the world scene's engine world.
    void PointPrototypesAtWorld();
    void OnResearchComplete(uint16_t itemId);
    void ResetResearch();
    // The first prototype, category by category, whose model name holds the
    // text; null when none.
    ModelObject* FindShopType(const char* text) const;
    ModelObject* FindObjectType(const char* text) const;
    ModelObject* FindSpecialType(const char* text) const;
    // The material of the first floor texture whose name holds the text.
    struct Material* FindFloorTexture(const char* text) const;
    // The current UTC year; tests replace it.
    int32_t (*utcYear)() = nullptr;

    // Set after the camera was made and the start-up could go on.
    bool Started() const { return camera != nullptr; }

    Application* app = nullptr;
    float timeScale = 0.0f;
    int32_t state = 2;
    void* modalPanel = nullptr;
    float edgeScrollRamp = 0.0f;
    float stateTime = 0.0f;
    int32_t releasedKey = 0;
    int32_t frameWord = 0;
    int32_t frameKey = 0;
    // Set when the frame's key came from a release.
    int32_t frameKeyUp = 0;
    uint16_t frameChar = 0;
    int32_t animationPaused = 0;
    Texture* dirtTexture = nullptr;
    ViewCamera* camera = nullptr;
    // Set when this game opened the 2D toolkit on its camera.
    bool openedToolkit = false;
    WorldSceneService* worldScene = nullptr;
    TranslucencySorter* translucency = nullptr;
    Picture* splash = nullptr;
    TexDictionary* gameTextures = nullptr;
    char** levelPaths = nullptr;
    int8_t currentLevel = 0;
    int8_t levelCount = 0;
    int32_t scenarioCount = 0;
    float dayTimer = 0.0f;
    int16_t month = 0, year = 0;
    int16_t startMonth = 0, startYear = 0;
    ObjectList* floorTextures = nullptr;
    ObjectList* wallTextures = nullptr;
    TextureRecord* currentFloorTexture = nullptr;
    TextureRecord* currentWallTexture = nullptr;
    // Set once the level's catalogues are read: a model loaded later (a
    // shop or special room chosen in a list) joins no texture list, so the
    // lists' order, which saved games refer to, is the same in every game;
    // a texture of its own that no list holds is kept in `unlistedTextures`.
    bool textureListsClosed = false;
    ObjectList* unlistedTextures = nullptr;
    // The block wall model's file bytes, read once; each block reads its own copy from them.
    std::vector<uint8_t> wallsModelBytes;
    int16_t lodDistances[kMaxLodDistances] = {};
    int16_t lodCount = 0;
    ObjectList* animatedTextures = nullptr;
    uint8_t levelNumber = 0;
    int32_t readRequirements = 1;
    int32_t allResearchDone = 0;
    uint16_t populationPeriod = 15;
    uint16_t dayLength = 120;
    Clump* selectionHighlight = nullptr;
    // The still, opaque models drawn merged (owned; made at the first render).
    StaticBatch* staticBatch = nullptr;
    bool mergeStaticGeometry = true;
    // The people's shadows drawn together (owned; made at the first render).
    ShadowBatch* shadowBatch = nullptr;
    bool mergeShadows = true;
    // The skinned people in view drawn together, before the translucent atomics.
    bool mergeSkinnedBodies = true;
    Picture* badLuckPicture = nullptr;
    Font* bigFont = nullptr;
    int8_t crimeLevel = 0;
    int16_t criminalsCaught = 0, crimesCommitted = 0;
    int16_t lastYearRating = 0;
    float savedTimeScale = 0.0f;
    LoadingPanelService* loadingPanel = nullptr;
    int32_t quietLoading = 0;
    char16_t* mapToLoad = nullptr;
    int32_t creditLimit = 0;
    Scenario* scenario = nullptr;
    float populationTimer = 0.0f;
    int32_t gameOver = 0;
    int32_t newMonth = 0, newYear = 0;
    int32_t freePlaySetup = 0;
    // Set by the level load that used the front end's free-play choices,
    // until the start map is read: the map keeps the choices.
    int32_t freePlayChoices = 0;
    GameStateBlocks blocks;
    Shop* bestShop = nullptr;
    int16_t bestShopProfit = 0; // the stored copy of bestShopNet, saturated
    uint32_t sectionTimings[9] = {};
    StateFader* fader = nullptr;
    Picture* gameOverPicture = nullptr;
    FrontEndService* frontEnd = nullptr;
    MainPanelService* mainPanel = nullptr;
    TechTree* techTree = nullptr;
    ObjectList* researchEffects = nullptr;
    MallMap* map = nullptr;
    ObjectList* blockTypes = nullptr;
    ObjectList* shopCategories = nullptr;
    void* shopCategoryCursor = nullptr;
    ObjectList* unitTypes = nullptr;
    ObjectList* unitPreviews = nullptr;
    ObjectList* objectCategories = nullptr;
    void* objectCategoryCursor = nullptr;
    ObjectList* specialCategories = nullptr;
    void* specialCategoryCursor = nullptr;
    ObjectList* debrisTypes = nullptr;
    ObjectList* damageTypes = nullptr;
    ObjectList* celebrityTypes = nullptr;
    ObjectList* shopperTypes = nullptr;
    ObjectList* maintTypes = nullptr;
    ObjectList* securityTypes = nullptr;
    ObjectList* personnelTypes = nullptr;
    ObjectList* criminalTypes = nullptr;
    int32_t listWords[3] = {};
    int32_t listChoiceWords[2] = {};
    StaffService* personBeingPlaced = nullptr;
    int32_t placementWord = 0;
    int32_t cameraFollow = 0;
    float followHeight = 0.0f;
    ShopperService* selectedShopper = nullptr;
    int32_t personSelectedNow = 0;
    MallUnit* selectedUnit = nullptr;
    int32_t placeSelectedNow = 0;
    MallObject* selectedPlace = nullptr;
    StaffService* selectedStaff = nullptr;
    CharacterService* selectedCriminal = nullptr;
    CelebrityService* selectedCelebrity = nullptr;
    int32_t personCreated = 0;
    int32_t pathSearchRan = 0;
    int16_t baseYear = 0;
    SoundManager* sounds = nullptr;
    AdvertManager* adverts = nullptr;
    // The user interface's stand-alone operations, made by the slow load.
    GameUiService* ui = nullptr;
    // The later parts' slots (see game/mall/services.h); not owned.
    MallMapService* mapRules = nullptr;
    ScenarioService* scenarioRules = nullptr;
    ResearchService* research = nullptr;
    CameraControlService* cameraControl = nullptr;
    GameFrameService* frameWork = nullptr;
    PlacementService* placement = nullptr;
    FrameEndService* frameEnd = nullptr;
    BuildToolService* buildTools = nullptr;
    MapFileService* mapFiles = nullptr;
    // The game's own map files, made by the slow load when no other is set;
    // owned.
    MallMapFiles* ownMapFiles = nullptr;
    // The people's and the building tools' sides of the map files (game/mall/mapfiles.h).
    MapPeopleService* mapPeople = nullptr;
    MapRebuildService* mapRebuild = nullptr;
    // The dimming picture under a result screen; owned.
    Picture* dimOverlay = nullptr;
    // The cash a scenario starts with.
    int32_t startingCash = 0;
    // The best shop's net this month, compared in full.
    int32_t bestShopNet = 0;
    // The rent per cell and the markup a new shop starts with (the shops'
    // terms table; 10 and 0 without it).
    int16_t defaultRentPerCell = 10;
    int16_t defaultMarkupPercent = 0;
    // The rent a new shop takes: the terms' rent shifted as research has
    // shifted the level's rent rate.
    int16_t DefaultRentPerCell() const {
        const int32_t rent =
            defaultRentPerCell + blocks.level.upkeepPerCell - blocks.level.initialUpkeepPerCell;
        return static_cast<int16_t>(rent < 0 ? 0 : rent);
    }
    // The types the build lists chose: the shop, object (or unit) and special
    // room the map's tools place, and the entries of the category chosen in
    // each catalogue (not owned).
    Shop* pendingShop = nullptr;
    MallObject* placementPrototype = nullptr;
    MallObject* pendingSpecial = nullptr;
    ObjectList* shopCategoryItems = nullptr;
    ObjectList* objectCategoryItems = nullptr;
    ObjectList* specialCategoryItems = nullptr;
    // Adds a building cost to the construction counters of the month, the
    // year and all time.
    void ChargeConstruction(int32_t amount);

    // The population step: pests by the debris level, criminals by the crime
    // percentage, shoppers below capacity and a celebrity every hundredth
    // visitor, as many as the rating allows.
    void Populate();
    // Arrivals of a shopper type, or of drawn types when the type is negative.
    void SpawnShoppers(uint8_t count, int32_t type);
    // A celebrity of the type, or a shopper while one is in the mall.
    void SpawnCelebrity(uint8_t celebrityType);
    // One criminal of a type chosen by the crime level.
    void SpawnCriminal();
    // A shopper of the type made from its table line at the position, shown
    // as its storey allows and put at the head of the shopper list; null when
    // the table, its line or the world scene is missing.
    Shopper* CreateShopper(int32_t type, const Vector3& position);
    // The same for a celebrity (announced with the cheer; null while one is
    // in the mall) and for a criminal (arriving, announced by the radio, a
    // pest by the dog).
    Celebrity* CreateCelebrity(int32_t type, const Vector3& position);
    Criminal* CreateCriminal(int32_t type, const Vector3& position);
    // A spawn point drawn uniformly, null when the level has none.
    SpawnPoint* PickAnySpawnPoint();

private:
    // A person made now enters the world: the storey in view is the ground
    // or RenderFloors is on.
    bool ShowsNewPeople() const;
    void UpdateCalendar();
    void PostYearMessages();
    void UpdatePeopleAndSelection();
    void UpdateCameraCommands();
    void UpdateCrimeLevel();
    void UpdateRating();
    void UpdateHighlight();
    void EndFollowing();
    void GoBankrupt();
    void MoveCamera(const Vector3& move);
    void ReadLodDistances();
    void ReadLevelPaths();
    void ReportMissingServices() const;
};
