// The level's life cycle: loading and unloading a level, its parameters and
// start view, removing people, research completion and reset, and the type
// lookups by model name.
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "app/framework/viewcamera.h"
#include "app/services/advertmanager.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/raster.h"
#include "engine/src/resamp.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/worldobj.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/maprules.h"
#include "game/mall/scenario.h"
#include "game/mall/services.h"
#include "game/mall/shadowbatch.h"
#include "game/mall/staticbatch.h"
#include "game/mall/techtree.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

// The table is built at the first call and shared from then on. LoadLevel tests its entries before
// use, so an empty one selects the built-in class.
MallServiceFactories& GetMallServiceFactories() {
    static MallServiceFactories factories;
    return factories;
}

namespace {

constexpr const char* kDirtTexture = "./data/models/units/textures/dirt.png";
constexpr const char* kHighlightModel = "./data/models/people/hl.dff";
constexpr const char* kBigFont = "./data/images/fonts/bigfont";
constexpr const char* kBlocksTable = "./data/models/objects/blocks.csv";
constexpr const char* kUnitsTable = "./data/models/units/units.csv";
constexpr const char* kNoFloorModel = "./data/models/objects/floor_no.dff";
constexpr const char* kMusic = "./data/sound/music1.wav";
constexpr const char* kMaintenanceResearch = "./data/models/people/staff/main/research.csv";
constexpr const char* kSecurityResearch = "./data/models/people/staff/security/research.csv";
constexpr const char* kPersonnelResearch = "./data/models/people/staff/person/research.csv";
constexpr const char* kGroundModel = "./data/models/objects/ground.dff";
constexpr const char* kPathModel = "./data/models/objects/floor_p.dff";
constexpr int32_t kTextResearched = 70;
constexpr int8_t kRenderFlag = 4;
constexpr int8_t kRenderAndCollide = 5;
constexpr uint32_t kFilterMask = 0xFF;

int32_t SystemUtcYear() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900, so 105 stands for 2005.
    return utc.tm_year + 1900;
}

// Deleting null does nothing and the pointer is cleared, so unloading works after a partial load
// and can be repeated.
template <typename T>
void DeleteAndClear(T*& owned) {
    delete owned;
    owned = nullptr;
}

// The adjustable level values by tech-effect slot: four values, then their
// initial copies.
int16_t* LevelValue(LevelParameters& level, int32_t slot) {
    // Slots 0 to 3 are the values in use and 4 to 7 the starting values. An effect on slot 4 or
    // above therefore changes what ResetResearch goes back to. Other slots give null, which the
    // caller must test.
    int16_t* values[8] = {&level.upkeepPerCell,        &level.litterThreshold,
                          &level.crimePercent,         &level.reputationBase,
                          &level.initialUpkeepPerCell, &level.initialLitterThreshold,
                          &level.initialCrimePercent,  &level.initialReputationBase};
    return slot >= 0 && slot < 8 ? values[slot] : nullptr;
}

// Calls f on every model of a flat list.
template <typename F>
void EachModel(ObjectList* list, F&& f) {
    if (!list) return;
    for (ListedObject* o = list->head; o; o = o->next) f(static_cast<ModelObject*>(o));
}

// Calls f on every prototype of every category of a catalogue.
template <typename Category, typename F>
void EachCategoryModel(ObjectList* categories, ObjectList* Category::*member, F&& f) {
    if (!categories) return;
    for (ListedObject* c = categories->head; c; c = c->next)
        EachModel(static_cast<Category*>(c)->*member, f);
}

// Every prototype that waits for research: staff, objects, shops, special rooms.
template <typename F>
void EachResearchPrototype(const VornGame& game, F&& f) {
    EachModel(game.maintTypes, f);
    EachModel(game.securityTypes, f);
    EachModel(game.personnelTypes, f);
    EachCategoryModel(game.objectCategories, &ObjectCategory::objects, f);
    EachCategoryModel(game.shopCategories, &ShopCategory::shops, f);
    EachCategoryModel(game.specialCategories, &ObjectCategory::objects, f);
}

void RemoveRequirement(ObjectList* list, uint16_t id) {
    if (!list) return;
    for (ListedObject* o = list->head; o;) {
        // The next link is read before the record is deleted. The walk goes on after a match, so
        // duplicate requirements are removed too.
        ListedObject* next = o->next;
        if (static_cast<ResearchRequirement*>(o)->researchId == id) {
            list->Remove(o);
            delete o;
        }
        o = next;
    }
}

void DeleteRecords(ObjectList* list) {
    if (!list) return;
    // Takes records from the head until none is left; the list object itself stays for the caller
    // to refill.
    while (ListedObject* o = list->head) {
        list->Remove(o);
        delete o;
    }
}

// The outstanding list becomes a copy of the full list, in list order.
void RebuildOutstanding(ModelObject* model) {
    if (!model->outstandingResearch) model->outstandingResearch = new ObjectList;
    DeleteRecords(model->outstandingResearch);
    if (!model->requiredResearch) return;
    // Insert adds at the head, so the full list is walked from its tail: for A, B, C the inserts
    // are C, B, A and the copy reads A, B, C. Each record is new, because RemoveRequirement
    // deletes records of the outstanding list.
    for (ListedObject* o = model->requiredResearch->tail; o; o = o->prev)
        model->outstandingResearch->Insert(
            new ResearchRequirement(static_cast<ResearchRequirement*>(o)->researchId));
}

template <typename Category>
ModelObject* FindInCategories(ObjectList* categories, ObjectList* Category::*member,
                              const char* text) {
    // The first model in list order whose name contains the text wins, with case respected. A
    // short text can hit a longer name: "seat1" also finds "seat10".
    if (!categories || !text) return nullptr;
    for (ListedObject* c = categories->head; c; c = c->next) {
        ObjectList* list = static_cast<Category*>(c)->*member;
        if (!list) continue;
        for (ListedObject* o = list->head; o; o = o->next) {
            auto* model = static_cast<ModelObject*>(o);
            if (model->name && std::strstr(model->name, text)) return model;
        }
    }
    return nullptr;
}

// Step 14: a clone of the north-wall type's material, filtered within the
// nearest mip level, at the head of the wall texture list.
void AddDefaultWallRecord(VornGame& game) {
    if (!game.blockTypes || !game.wallTextures) return;
    // The first line of the blocks table sits at the tail, as LoadLevel relies on too, so this
    // walk follows the order of the table.
    for (ListedObject* o = game.blockTypes->tail; o; o = o->prev) {
        auto* type = static_cast<MallBlock*>(o);
        // An equality test, not a bit test: a type with further flags set beside 2 is passed over.
        if (type->cell.flags != 2) continue;
        Material* found = type->FindMaterialByTexture("", nullptr, 0);
        // The first matching type decides. If it has no such material the search ends without a
        // record, and later types are not tried.
        if (!found) return;
        auto* record = new TextureRecord;
        record->material = MaterialClone(found);
        // Only the low byte, the filter mode, is replaced; the addressing bits above it are kept.
        if (Texture* texture = record->material->texture)
            texture->filterAddressing =
                (texture->filterAddressing & ~kFilterMask) | FILTER_POINT_MIP_LINEAR;
        game.wallTextures->Insert(record);
        return;
    }
}

// The research items of the three staff kinds, from the "research.csv"
// beside each staff table.
void LoadResearchTables(VornGame& game) {
    // LoadLevel creates techTree only when no factory supplies the research service, so with a
    // factory these tables are not read here.
    if (!game.techTree) return;
    game.techTree->LoadCategory("maintenance", kMaintenanceResearch, &game);
    game.techTree->LoadCategory("security", kSecurityResearch, &game);
    game.techTree->LoadCategory("personel", kPersonnelResearch, &game);
}

// The world's own picture of a ground texture copied into the texture's
// raster; a missing picture keeps the texture's pixels.
void ReloadGroundPicture(Texture* texture, const char* file) {
    Raster* raster = texture->raster;
    Image* image = raster ? ImageRead(file) : nullptr;
    if (!image) return;
    if (image->width != raster->width || image->height != raster->height) {
        // The picture must match the raster's size before it is copied. The resampled image takes
        // over the variable, so the one destroyed at the end is whichever is still held.
        Image* fitted = ImageResample(image, raster->width, raster->height);
        ImageDestroy(image);
        image = fitted;
        if (!image) return;
    }
    // The whole raster is overwritten, so its old pixels need not be fetched. The mip levels are
    // made after the unlock and from the image, which is why the image is destroyed last.
    if (RasterLock(raster, 0, RASTER_LOCK_WRITE | RASTER_LOCK_NO_FETCH)) {
        RasterSetFromImage(raster, image);
        RasterUnlock(raster);
        RasterGenerateMipmaps(raster, image);
    }
    ImageDestroy(image);
}

Atomic* RefreshAtomicGroundTextures(Atomic* atomic, void*) {
    Geometry* geometry = AtomicGetGeometry(atomic);
    if (!geometry) return atomic;
    for (int32_t m = 0; m < geometry->materials.count; ++m) {
        Texture* texture = geometry->materials.materials[m]->texture;
        if (!texture) continue;
        if (std::strcmp(texture->name, "tarmak") == 0) ReloadGroundPicture(texture, "tarmak.bmp");
        else if (std::strcmp(texture->name, "fl_path") == 0)
            ReloadGroundPicture(texture, "fl_path.bmp");
        // Applies to each texture of the atomic, not just to the two whose pictures are reloaded.
        texture->filterAddressing =
            (texture->filterAddressing & ~kFilterMask) | FILTER_LINEAR_MIP_LINEAR;
    }
    return atomic;
}

} // namespace

// Looks for the pictures beside the loaded world: "maps/a/b.bsp" leads to "maps/a/textures/". A
// path without a slash, or no world at all, leaves "textures/".
void VornGame::RefreshGroundTextures() {
    std::string folder;
    if (worldScene && worldScene->WorldPath()) {
        const std::string path = worldScene->WorldPath();
        const size_t slash = path.find_last_of('/');
        if (slash != std::string::npos) folder = path.substr(0, slash + 1);
    }
    const std::string texturePath = folder + "textures/";
    for (const char* name : {kGroundModel, kPathModel}) {
        MallBlock* type = FindBlockType(this, name);
        if (!type || !type->clump) continue;
        // The image path and the mipmap switches are global, so they are set for the reload and
        // put back afterwards; otherwise later texture reads would be affected.
        ImageSetPath(texturePath.c_str());
        TextureSetMipmapping(1);
        TextureSetAutoMipmapping(1);
        ClumpForAllAtomics(type->clump, RefreshAtomicGroundTextures, nullptr);
        TextureSetMipmapping(0);
        TextureSetAutoMipmapping(0);
    }
    ImageSetPath("");
}

// The array holds eight shopper type percents, four group percents, four kind percents and the
// crime percent. Only the first eight are summed, and the sum is cut to a byte: the defaults in
// LoadLevel give 100, but a sum of 300 would come back as 44.
uint8_t VornGame::SetLevelParameters(const uint8_t (&a)[17]) {
    LevelParameters& level = blocks.level;
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        level.shopperTypePercents[i] = a[i];
        sum += a[i];
    }
    for (int i = 0; i < 4; ++i) level.groupPercents[i] = a[8 + i];
    for (int i = 0; i < 4; ++i) level.kindPercents[i] = a[12 + i];
    // Value and starting copy are set together, so a later ResetResearch returns to what was
    // chosen here.
    level.crimePercent = level.initialCrimePercent = a[16];
    level.upkeepPerCell = level.initialUpkeepPerCell = 10;
    level.litterThreshold = level.initialLitterThreshold = 25;
    level.reputationBase = level.initialReputationBase = 0;
    return static_cast<uint8_t>(sum);
}

void VornGame::SetDefaultCamera() {
    if (!camera) return;
    camera->ResetOrientation();
    camera->SetMode(0);
    camera->pitch = 0.0f;
    Frame* frame = camera->camera ? CameraGetFrame(camera->camera) : nullptr;
    if (!frame) return;
    // Raised right after the reset, while the camera's own up axis is still vertical; after the
    // pitch the same local move would also push it sideways.
    camera->MoveLocal({0.0f, 60.0f, 0.0f});
    Vector3 at = FrameGetMatrix(frame)->position;
    camera->YawAbout(&at, 135.0f);
    camera->SetAngles(0.0f, 135.0f, 0.0f, 1);
    at = FrameGetMatrix(frame)->position;
    camera->PitchAbout(&at, 35.0f);
    camera->SetAngles(35.0f, 0.0f, 0.0f, 1);
    FrameGetMatrix(frame)->flags = 0;
}

// Builds a level in a fixed order, as later steps use what earlier ones made: textures before
// models, block types before the map, catalogues before the research tables. It returns false only
// when the menus fail, and everything loaded has then been released.
bool VornGame::LoadLevel(const char* worldPath) {
    auto progress = [this](uint16_t step) {
        if (!loadingPanel) return;
        loadingPanel->SetProgress(step);
        loadingPanel->Present();
    };
    // 1-2
    savedTimeScale = 0.0f;
    if (!loadingPanel) ResetLoadingPanel();
    progress(0);
    if (frontEnd) levelNumber = static_cast<uint8_t>(frontEnd->ChosenLevel());
    gameOver = 0;
    quietLoading = 0;
    crimeLevel = 2;
    crimesCommitted = criminalsCaught = 0;
    // 3: the previewed scenario becomes the active one.
    scenario = nullptr;
    DeleteAndClear(scenarioRules);
    if (mainPanel) scenarioRules = mainPanel->TakePreviewedScenario();
    scenario = dynamic_cast<Scenario*>(scenarioRules);
    // 4-6
    readRequirements = 1;
    allResearchDone = 0;
    startMonth = startYear = month = year = 1;
    dayTimer = populationTimer = 0.0f;
    lastYearRating = 0;
    creditLimit = CreditLimitFor(blocks.finance.builtCells);
    newYear = newMonth = pathSearchRan = 0;
    bestShop = nullptr;
    bestShopProfit = 0;
    currentFloorTexture = nullptr;
    placementPrototype = nullptr;
    modalPanel = nullptr;
    frameTime = stateTime = 0.0f;
    timeScale = 1.0f;
    progress(2);
    // 7: the level's own art.
    animatedTextures = new ObjectList;
    TexDictionarySetCurrent(gameTextures);
    ImageSetPath("");
    dirtTexture = TextureRead(kDirtTexture, nullptr);
    selectionHighlight = LoadClumpFile(kHighlightModel);
    bigFont = new Font(this, kBigFont, 0);
    // 8-9
    LoadFloorAndWallTextures();
    if (auto make = GetPeopleServiceFactories().worldScene) worldScene = make(this, worldPath, 0);
    // Set again so that what loads next goes to gameTextures, whatever dictionary the making of
    // the world scene left current.
    TexDictionarySetCurrent(gameTextures);
    if (adverts) adverts->LoadLevel(0, nullptr);
    if (worldScene) worldScene->LoadObjects();
    // 10: the first line's type is neither drawn nor hit; the last
    // no-floor type is not drawn.
    blockTypes = new ObjectList;
    LoadBlockTypes(kBlocksTable, blockTypes);
    if (auto* first = static_cast<ModelObject*>(blockTypes->tail))
        first->ClearAtomicFlags(kRenderAndCollide, first->GetFirstAtomic());
    // Searching from the head meets the last lines of the table first, and the break leaves
    // earlier no-floor types drawn.
    for (ListedObject* o = blockTypes->head; o; o = o->next) {
        auto* type = static_cast<ModelObject*>(o);
        if (type->name && std::strstr(type->name, kNoFloorModel)) {
            type->ClearAtomicFlags(kRenderFlag, type->GetFirstAtomic());
            break;
        }
    }
    // 11-12
    map = new MallMap(this);
    // Both pointers refer to the rules the map holds; UnloadLevel clears them before it deletes
    // the map.
    mapRules = map->rules;
    placement = map->rules;
    if (worldScene) worldScene->PlaceSpawnPoints();
    if (auto make = GetMallServiceFactories().techTree) {
        // research owns the service in both branches. techTree is only a typed second pointer to
        // the built-in tree, so it must not be deleted as well.
        research = make(this);
    } else {
        // Each item the tree completes comes back through this callback to OnResearchComplete.
        techTree = new TechTree([this](uint16_t id) { OnResearchComplete(id); });
        research = techTree;
    }
    progress(3);
    // 13: the catalogues.
    LoadShopCategories();
    LoadShopTerms();
    progress(4);
    LoadObjectCategories();
    progress(5);
    LoadDebrisTypes();
    LoadDamageTypes();
    LoadSpecialRoomCategories();
    LoadUnitTypes(kUnitsTable);
    LoadUnitPreviews(kUnitsTable);
    progress(6);
    if (auto loadShoppers = GetPeopleServiceFactories().loadShopperTypes) loadShoppers(this);
    if (auto load = GetPeopleServiceFactories().loadCelebrityTypes) load(this);
    if (auto load = GetPeopleServiceFactories().loadCriminalTypes) load(this);
    if (auto load = GetPeopleServiceFactories().loadMaintenanceTypes) load(this);
    if (auto load = GetPeopleServiceFactories().loadSecurityTypes) load(this);
    if (auto load = GetPeopleServiceFactories().loadPersonnelTypes) load(this);
    LoadResearchTables(*this);
    progress(7);
    LoadTechEffects();
    // 14-16
    AddDefaultWallRecord(*this);
    textureListsClosed = true;
    leftButton = rightButton = cameraDrag = 0;
    mouseDX = mouseDY = 0.0f;
    edgeScrollRamp = 0.0f;
    // The cursor starts in the middle of the screen, outside the border that would set off edge
    // scrolling.
    mouseX = static_cast<float>(screenWidth) * 0.5f;
    mouseY = static_cast<float>(screenHeight) * 0.5f;
    SetDefaultCamera();
    cameraFollow = 0;
    selectedShopper = nullptr;
    followHeight = 0.0f;
    if (mainPanel) {
        mainPanel->CreateMenus();
        // A missing picture or font (already reported): no game.
        if (mainPanel->MenuFailure()) {
            // UnloadLevel does not touch the loading panel or the splash, so both are deleted here
            // before it runs.
            DeleteAndClear(loadingPanel);
            DeleteAndClear(splash);
            UnloadLevel();
            return false;
        }
        mainPanel->Reset();
        mainPanel->ResetListScroll();
    }
    // 17: the front end's free-play setup counts once.
    animationPaused = 0;
    freePlayChoices = freePlaySetup;
    // Without a front end setup the default percents and a capital of 250000 apply. With one, the
    // values already in blocks stay, and clearing the flag makes the next load use the defaults
    // unless it is set anew.
    if (!freePlaySetup) {
        static const uint8_t kDefaults[17] = {13, 12, 13, 12, 13, 12, 13, 12, 25,
                                              25, 25, 25, 25, 25, 25, 25, 10};
        SetLevelParameters(kDefaults);
        blocks.finance.startCapital = 250000;
    } else {
        freePlaySetup = 0;
    }
    // 18-21
    DeleteAndClear(splash);
    if (sounds) sounds->StartMusic(kMusic);
    // One less than the current year, so that baseYear + year gives the current year in game year
    // 1: 2004 + 1 = 2005.
    baseYear = static_cast<int16_t>((utcYear ? utcYear() : SystemUtcYear()) - 1);
    progress(8);
    DeleteAndClear(loadingPanel);
    RefreshGroundTextures();
    return true;
}

// Takes the level apart, users before the things they use. LoadLevel also calls it after a failed
// load, so each step must cope with objects that were never made.
void VornGame::UnloadLevel() {
    // The batches go first, while the world and the models they draw from still exist.
    DeleteAndClear(staticBatch);
    DeleteAndClear(shadowBatch);
    if (adverts) adverts->UnloadLevel(0, nullptr);
    if (texts) texts->ClearDynamic(*this);
    FreeWideString(&mapToLoad);
    scenario = nullptr;
    DeleteAndClear(scenarioRules);
    DeleteAndClear(bigFont);
    gameOver = 0;
    DeleteAndClear(badLuckPicture);
    DeleteAndClear(gameOverPicture);
    if (selectionHighlight) ClumpDestroy(selectionHighlight);
    selectionHighlight = nullptr;
    if (mainPanel) mainPanel->CloseInfoPanels();
    DestroyTextureLists();
    if (personBeingPlaced) {
        // Taken out of the world before the delete, and while the world scene is still there.
        personBeingPlaced->RemoveFromWorld();
        DeleteAndClear(personBeingPlaced);
    }
    if (map) {
        // The map is cleared while mapRules is still set; only then are the pointers into it
        // dropped and the map deleted.
        map->Clear();
        mapRules = nullptr;
        placement = nullptr;
        DeleteAndClear(map);
    }
    for (ObjectList** list :
         {&celebrityTypes, &shopperTypes, &personnelTypes, &securityTypes, &maintTypes,
          &criminalTypes, &specialCategories, &objectCategories, &shopCategories, &unitTypes,
          &unitPreviews, &debrisTypes, &damageTypes}) {
        DeleteCatalogue(*list);
    }
    DeleteAndClear(research);
    // The tree itself went with research in the line above, so only the pointer is cleared.
    techTree = nullptr;
    DeleteCatalogue(researchEffects);
    DeleteCatalogue(blockTypes);
    // The camera outlives the level and must leave its world before the scene is deleted.
    if (camera && camera->camera) camera->RemoveFromWorld(CameraGetWorld(camera->camera));
    DeleteAndClear(worldScene);
    if (dirtTexture) TextureDestroy(dirtTexture);
    dirtTexture = nullptr;
    DeleteAndClear(animatedTextures);
    if (sounds) sounds->StopAll();
    if (mainPanel) mainPanel->DestroyMenus();
    levelNumber = 0;
    // Finances, rating, population and level parameters all return to their initial values, so
    // nothing carries over to the next level.
    blocks = GameStateBlocks{};
    std::memset(sectionTimings, 0, sizeof sectionTimings);
}

// Deletes the people of all six lists. With keep set, the selected shopper alone survives and
// stays selected.
void VornGame::RemovePeople(int32_t keep) {
    if (mapRules) mapRules->ClearSelectedPerson();
    // The selections are dropped before the deletes below, so none is left pointing at a deleted
    // person.
    if (!keep) selectedShopper = nullptr;
    selectedCriminal = nullptr;
    selectedStaff = nullptr;
    selectedCelebrity = nullptr;
    // The capacity is carried over the reset, while the other population figures start again, even
    // if one shopper is kept.
    const uint16_t capacity = blocks.population.capacity;
    blocks.population = PopulationBlock{};
    blocks.population.capacity = capacity;
    if (!worldScene) return;
    using L = WorldSceneService;
    for (L::PersonList which : {L::kShoppers, L::kCelebrities, L::kMaintenance, L::kSecurity,
                                L::kPersonnel, L::kCriminals}) {
        ObjectList* list = worldScene->People(which);
        if (!list) continue;
        for (ListedObject* o = list->head; o;) {
            ListedObject* next = o->next;
            // Only the shopper list can hold the kept person, so the cast and comparison are made
            // for that list alone.
            const bool kept = which == L::kShoppers && keep && selectedShopper &&
                              dynamic_cast<ShopperService*>(o) == selectedShopper;
            if (!kept) {
                list->Remove(o);
                delete o;
            }
            o = next;
        }
    }
}

void VornGame::PointPrototypesAtWorld() {
    // Without a world scene the target is null, and the prototypes are then detached from any
    // earlier world.
    World* target = worldScene ? worldScene->EngineWorld() : nullptr;
    auto point = [target](ModelObject* model) { model->world = target; };
    EachModel(blockTypes, [&](ModelObject* model) {
        point(model);
        // Block types may own a second model, which has to point at the same world as the first.
        if (auto* object = dynamic_cast<MallObject*>(model); object && object->extraModel)
            point(object->extraModel);
    });
    EachCategoryModel(shopCategories, &ShopCategory::shops, point);
    EachCategoryModel(objectCategories, &ObjectCategory::objects, point);
    EachCategoryModel(specialCategories, &ObjectCategory::objects, point);
    for (ObjectList* list :
         {debrisTypes, damageTypes, unitTypes, unitPreviews, shopperTypes, celebrityTypes,
          maintTypes, securityTypes, personnelTypes, criminalTypes}) {
        EachModel(list, point);
    }
    if (mainPanel) {
        if (PromotionPanelService* promotions = mainPanel->Promotions())
            promotions->AttachObjectsToWorld(target);
    }
}

void VornGame::OnResearchComplete(uint16_t itemId) {
    const char16_t* item = research ? research->ItemName(itemId) : nullptr;
    // quietLoading silences only the message; the effects and requirements below are still worked
    // through.
    if (item && !quietLoading) {
        const std::u16string text = std::u16string(item) + u" " + Text(kTextResearched);
        PostMessage(text.c_str(), sounds ? sounds->message : nullptr);
    }
    if (researchEffects) {
        for (ListedObject* o = researchEffects->head; o; o = o->next) {
            auto* effect = static_cast<TechEffect*>(o);
            if (effect->researchId != itemId) continue;
            // Several effects may share one item and all are added. An amount of -2 takes an
            // upkeep of 10 to 8. A slot outside 0 to 7 is ignored.
            if (int16_t* value = LevelValue(blocks.level, effect->bonusSlot))
                *value = static_cast<int16_t>(*value + effect->amount);
        }
    }
    // Only the outstanding list shrinks. requiredResearch stays whole, because ResetResearch
    // rebuilds the outstanding list from it.
    EachResearchPrototype(*this, [itemId](ModelObject* model) {
        RemoveRequirement(model->outstandingResearch, itemId);
    });
}

// Undoes what OnResearchComplete did: the items are reset, the four values return to their
// starting copies and each prototype waits for its full list again.
void VornGame::ResetResearch() {
    if (research) research->ResetItems();
    LevelParameters& level = blocks.level;
    level.upkeepPerCell = level.initialUpkeepPerCell;
    level.litterThreshold = level.initialLitterThreshold;
    level.crimePercent = level.initialCrimePercent;
    level.reputationBase = level.initialReputationBase;
    EachResearchPrototype(*this, RebuildOutstanding);
}

ModelObject* VornGame::FindShopType(const char* text) const {
    return FindInCategories(shopCategories, &ShopCategory::shops, text);
}

ModelObject* VornGame::FindObjectType(const char* text) const {
    return FindInCategories(objectCategories, &ObjectCategory::objects, text);
}

ModelObject* VornGame::FindSpecialType(const char* text) const {
    return FindInCategories(specialCategories, &ObjectCategory::objects, text);
}

Material* VornGame::FindFloorTexture(const char* text) const {
    if (!floorTextures || !text) return nullptr;
    for (ListedObject* o = floorTextures->head; o; o = o->next) {
        Material* material = static_cast<TextureRecord*>(o)->material;
        // Like the type lookups this is a substring match on the texture name, and the first hit
        // from the head wins. The material still belongs to its record.
        if (std::strstr(MaterialTextureName(material), text)) return material;
    }
    return nullptr;
}
