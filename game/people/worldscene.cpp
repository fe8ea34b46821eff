/*
 * Builds the level's scene and runs it frame by frame. LoadObjects reads a clump of named atomics
 * that serve as markers, and ApplyObjectRule turns a name into a storey origin, spawn point, sky,
 * traffic, smoke or scenery model. PlaceSpawnPoints ties the spawn points to map blocks and needs
 * the ground floor for it. Update moves effects, traffic and the six lists of people, and passes a
 * person whose removal flag is set to RemovePerson, which settles the game's counts before
 * deleting it. Render draws the sky, the base scene and then the effects.
 */
#include "game/people/worldscene.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/modelobject.h"
#include "app/framework/particles.h"
#include "app/framework/path.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/matrix.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "game/mall/mallblock.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/people/celebrity.h"
#include "game/people/criminal.h"
#include "game/people/mappeople.h"
#include "game/people/pathsearch.h"
#include "game/people/shopper.h"
#include "game/people/staff.h"
#include "game/people/traffic.h"

namespace {

constexpr const char* kSmokeEffect = "./data/smoke.prt";
constexpr const char* kWaterEffect = "./data/water.prt";
// Type number of the security staff whose wage stays out of the crime figure when they leave.
constexpr int32_t kPestControl = 5;

// Render states of the world pass and their values.
constexpr int32_t kRsTextureRaster = 1;
constexpr int32_t kRsTextureAddress = 2;
constexpr int32_t kRsShadeMode = 7;
constexpr int32_t kRsZWrite = 8;
constexpr int32_t kRsFog = 14;
constexpr int32_t kRsCullMode = 20;
constexpr uint32_t kCullClockwise = 2;
constexpr uint32_t kShadeGouraud = 2;
constexpr int32_t kRenderBackToFront = 2;
// Dual texture blend: source and destination.
constexpr uint32_t kDualSource = 5;
constexpr uint32_t kDualDestination = 6;

bool Has(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// Keeps the trailing slash so that a file name can be appended directly: "levels/one/world.bsp"
// gives "levels/one/". A name without a slash or a null pointer gives an empty string.
std::string FolderOf(const char* file) {
    std::string folder = file ? file : "";
    const size_t slash = folder.find_last_of('/');
    folder.resize(slash == std::string::npos ? 0 : slash + 1);
    return folder;
}

// Takes the pointer by reference and nulls it, so a second call on the same list does nothing.
void DeleteList(ObjectList*& list) {
    if (list) DeleteObjectList(list);
    list = nullptr;
}

// The rotation angle of a frame about its axis, negated for an axis
// pointing down.
float FrameHeading(Frame* frame) {
    Vector3 axis{}, centre{};
    float degrees = 0.0f;
    MatrixQueryRotation(FrameGetMatrix(frame), &axis, &degrees, &centre);
    // A turn of 90 degrees about (0, -1, 0) is the same as -90 about (0, 1, 0), so folding the
    // sign into the angle spares the caller the axis.
    return axis.y < 0.0f ? -degrees : degrees;
}

} // namespace

// StoredRoute and SpawnPoint

StoredRoute::~StoredRoute() {
    // The head moves on before its node is freed, since next cannot be read from a deleted node.
    while (PathNode* n = nodes) {
        nodes = n->next;
        delete n;
    }
}

// The list exists from construction on, and ClearStoredRoutes replaces it with a fresh one, so
// routes can be inserted without a null test.
SpawnPoint::SpawnPoint() : storedRoutes(new ObjectList) {}

SpawnPoint::~SpawnPoint() {
    DeleteList(storedRoutes);
    delete route;
    route = nullptr;
}

void SpawnPoint::ClearStoredRoutes() {
    DeleteList(storedRoutes);
    storedRoutes = new ObjectList;
}

// WorldScene

WorldScene::WorldScene(VornGame* owner_, const char* worldFile, Camera* subCamera)
    : Scene(owner_, worldFile, subCamera), game(owner_) {
    // The base constructor has run by now, which CollectDualTextureMaterials relies on because it
    // reads the world's materials. What is created here is freed by the destructor.
    shoppers = new ObjectList;
    maintStaff = new ObjectList;
    securityStaff = new ObjectList;
    personnelStaff = new ObjectList;
    criminals = new ObjectList;
    celebrities = new ObjectList;
    traffic = new TrafficManager;
    traffic->Bind(game);
    CollectDualTextureMaterials();
    if (game) {
        mapPeople = new MallMapPeople(game);
        // A slot that is already filled stays as it is, and this scene then keeps its object to
        // itself. The destructor compares the pointers for the same reason: it must not clear a
        // slot that another object holds.
        if (!game->mapPeople) game->mapPeople = mapPeople;
    }
}

WorldScene::~WorldScene() {
    if (game && game->mapPeople == mapPeople) game->mapPeople = nullptr;
    delete mapPeople;
    mapPeople = nullptr;
    for (ObjectList** list :
         {&shoppers, &maintStaff, &personnelStaff, &securityStaff, &criminals, &celebrities})
        DeleteList(*list);
    ResetSpawnRoutes();
    delete skyModel;
    skyModel = nullptr;
    delete traffic;
    traffic = nullptr;
    for (ParticleEffect* effect : sceneEffects) delete effect;
    sceneEffects.clear();
    ClearFloorObjects();
    // Gives back the references that CollectDualTextureMaterials took.
    for (const DualTexture& d : dualTextureMaterials) {
        if (d.texture) TextureDestroy(d.texture);
    }
    dualTextureMaterials.clear();
    // The layers and spawn points go while the scene is whole: their models
    // still reach it through the game.
    Clear();
}

// Remembers which materials start out with the dual effect. Once SetDualTextureEffect(0) has set
// them to MATFX_NONE they could no longer be told from the others, so this has to run while the
// effects are still as loaded.
void WorldScene::CollectDualTextureMaterials() {
    if (!world) return;
    for (int32_t i = 0; i < world->materials.count; ++i) {
        Material* material = world->materials.materials[i];
        if (MatFXMaterialGetEffects(material) != MATFX_DUAL) continue;
        Texture* texture = MatFXMaterialGetDualTexture(material);
        // The extra reference keeps the texture alive while the effect is off, when the material
        // may no longer hold it and it has to be there for switching back.
        if (texture) ++texture->refCount;
        dualTextureMaterials.push_back({material, texture});
    }
}

void WorldScene::SetDualTextureEffect(int32_t on) {
    for (const DualTexture& d : dualTextureMaterials) {
        if (on) {
            // The effect type comes first, then the texture and blend are supplied again, as they
            // cannot be assumed to have survived MATFX_NONE.
            MatFXMaterialSetEffects(d.material, MATFX_DUAL);
            MatFXMaterialSetDualTexture(d.material, d.texture, kDualSource, kDualDestination);
        } else {
            MatFXMaterialSetEffects(d.material, MATFX_NONE);
        }
    }
}

void WorldScene::SetTrafficVisible(int32_t on) {
    if (traffic) traffic->SetVisible(on);
}

bool WorldScene::DetailsOn() const {
    return !game || !game->settings || game->settings->details != 0;
}

void WorldScene::LoadObjects() {
    // The objects file lies beside the world file. Its clump is destroyed as soon as the rules
    // have run, so a rule must build or copy what it wants to keep. If the file cannot be loaded,
    // traffic is still started and the Details setting still applied.
    const std::string file = FolderOf(worldFileName) + "objects.dff";
    if (Clump* clump = LoadClumpFile(file.c_str())) {
        MoveLightContext context{nullptr, this, clump};
        ClumpForAllLights(clump, MoveLightToWorld, &context);
        ClumpForAllAtomics(
            clump,
            [](Atomic* atomic, void* scene) {
                static_cast<WorldScene*>(scene)->ApplyObjectRule(atomic);
                return atomic;
            },
            this);
        ClumpDestroy(clump);
    }
    // Start follows the atomics because their rules register the routes and vehicles. The Details
    // setting comes last so that it also reaches the traffic just started.
    if (traffic) traffic->Start();
    const int32_t details = DetailsOn() ? 1 : 0;
    SetTrafficVisible(details);
    SetDualTextureEffect(details);
}

// The first matching substring decides, so the order of the tests matters:
// "./data/smoke_stack.dff" would be taken as a smoke marker and not be loaded as scenery. A name
// that matches nothing is ignored.
void WorldScene::ApplyObjectRule(Atomic* atomic) {
    const char* name = FrameUserDataName(atomic);
    Frame* frame = AtomicGetFrame(atomic);
    if (!name || !*name || !frame) return;
    const Vector3 own = FrameGetMatrix(frame)->position;
    // The camera start shifts the marker: own (10, 0, -5) with cameraStart (100, 0, 50) gives
    // (110, 0, 45). Storey origins, smoke and models use p, while spawn points keep the frame's
    // own position.
    Vector3 p{own.x + cameraStart.x, own.y + cameraStart.y, own.z + cameraStart.z};
    if (Has(name, "base")) {
        AppendPoint(p);
    } else if (Has(name, "train1") || Has(name, "bus1") || Has(name, "foot1") ||
               Has(name, "car1")) {
        auto* point = new SpawnPoint;
        point->position = own;
        point->heading = FrameHeading(frame);
        point->kind = Has(name, "train1")  ? kTransportTrain
                      : Has(name, "bus1")  ? kTransportBus
                      : Has(name, "foot1") ? kTransportFoot
                                           : kTransportCar;
        point->route = new Path;
        // The marker's name is also what the route is loaded from.
        point->route->Load(name);
        objects->Insert(point);
    } else if (Has(name, "skybox")) {
        // A second sky marker is ignored, since Render and the destructor handle a single sky.
        if (!skyModel) skyModel = new ModelObject(game, name);
    } else if (Has(name, "_RD")) {
        // No null test is needed for traffic: the constructor creates it and only the destructor
        // takes it away.
        traffic->AddRoute(name);
    } else if (Has(name, "vehicles")) {
        traffic->AddTemplate(name, world);
    } else if (Has(name, "_SP")) {
        traffic->AddLoopingVehicle(name, world);
    } else if (Has(name, "smoke")) {
        auto* effect = new ParticleEffect;
        effect->Load(kSmokeEffect);
        effect->SetPosition(&p);
        sceneEffects.push_back(effect);
    } else if (Has(name, "./data/")) {
        auto* model = new ModelObject(game, name);
        // A model that already sits in a list is not inserted again, because its next and prev
        // links can serve one list at a time.
        if (currentLayer && currentLayer->objects && !model->List())
            currentLayer->objects->Insert(model);
        model->Translate(&p, 0);
        // The water effect made at loading (at the origin) follows the model.
        if (auto* water = static_cast<ParticleEffect*>(model->waterEffect)) {
            // With p at (110, 0, 45) and an emitter at (0, 2, 0) the water goes to (110, 2, 45).
            // Without standard properties it lands on the model's position.
            const Vector3 offset =
                water->standardProperties ? water->Standard().position : Vector3{};
            const Vector3 at{p.x + offset.x, p.y + offset.y, p.z + offset.z};
            water->SetPosition(&at);
        }
        model->AddToWorld();
        model->ForwardUserDataNames();
    }
}

void WorldScene::PlaceSpawnPoints() {
    MallMap* map = game ? game->map : nullptr;
    MallFloor* ground = map ? map->GroundFloor() : nullptr;
    // Without a ground floor that has columns, or with a block size of zero, there is no grid to
    // place points on and they stay unchanged.
    if (!ground || ground->columns <= 0 || map->blockSize <= 0.0f) return;
    const float size = map->blockSize;
    for (ListedObject* o = objects->head; o;) {
        auto* point = static_cast<SpawnPoint*>(o);
        // The cursor moves on first, because a point that misses the grid is removed and deleted
        // further down.
        o = o->next;
        const int32_t count = point->route ? point->route->GetPointCount() : 0;
        // A point with no route or an empty one stays in the list, and its entry block keeps its
        // value.
        if (count <= 0) continue;
        const Vector3 end = point->route->GetPoints()[count - 1];
        // Rows run along x, columns along -z; block centres lie on the grid.
        const float row = (end.x - ground->origin.x + size * 0.5f) / size;
        // Adding half a block turns the later truncation into rounding to the nearest centre. With
        // size 4 and origin x 0, an end at x 9 gives (9 + 2) / 4 = 2.75, so row 2, whose centre is
        // at x 8.
        const float column = (ground->origin.z - end.z + size * 0.5f) / size;
        // The range is tested on the floats: cast to int first, a row of -0.4 would become 0 and
        // pass as valid.
        if (row < 0.0f || column < 0.0f || row >= float(ground->rows) ||
            column >= float(ground->columns)) {
            std::fprintf(stderr, "spawn point at (%.1f, %.1f) ends off the grid: dropped\n",
                         double(end.x), double(end.z));
            objects->Remove(point);
            delete point;
            continue;
        }
        // Blocks are numbered row by row: row 2, column 1 on a floor of 50 columns is 2 * 50 + 1 =
        // 101.
        point->entryBlock = static_cast<uint16_t>(static_cast<int32_t>(row) * ground->columns +
                                                  static_cast<int32_t>(column));
    }
}

// The rules insert nothing but spawn points into objects, and the unchecked casts in this class
// depend on that; scenery goes into the layers.
int32_t WorldScene::SpawnPointCount() const { return objects ? objects->count : 0; }

// A draw of any size is folded into the list: 17 with 5 points gives 2, the third point. A
// negative draw or an empty list gives null.
SpawnPoint* WorldScene::PickSpawnPoint(int32_t draw) const {
    const int32_t count = SpawnPointCount();
    if (count <= 0 || draw < 0) return nullptr;
    ListedObject* o = objects->head;
    for (int32_t n = draw % count; n > 0 && o; --n) o = o->next;
    return static_cast<SpawnPoint*>(o);
}

SpawnPoint* WorldScene::FirstSpawnPointOfKind(uint16_t kind) const {
    for (ListedObject* o = objects ? objects->head : nullptr; o; o = o->next) {
        if (static_cast<SpawnPoint*>(o)->kind == kind) return static_cast<SpawnPoint*>(o);
    }
    return nullptr;
}

ObjectList* WorldScene::People(PersonList list) {
    switch (list) {
    case kShoppers:
        return shoppers;
    case kMaintenance:
        return maintStaff;
    case kSecurity:
        return securityStaff;
    case kPersonnel:
        return personnelStaff;
    case kCriminals:
        return criminals;
    case kCelebrities:
        return celebrities;
    }
    // Reached for a value outside the enum; UpdatePeople and RemovePerson both accept the null.
    return nullptr;
}

// Counts n from the head of the storey origins, starting at 0. The output pointers may be null,
// and on failure none is written. A negative n skips the loop and is caught by the test behind it.
bool WorldScene::BasePoint(int32_t n, Vector3* origin, int16_t* rows, int16_t* columns) const {
    const ScenePoint* p = extraBlock;
    for (; p && n > 0; --n) p = p->next;
    if (!p || n < 0) return false;
    if (origin) *origin = p->position;
    if (rows) *rows = p->rows;
    if (columns) *columns = p->columns;
    return true;
}

ObjectList* WorldScene::CurrentLayer() { return currentLayer ? currentLayer->objects : nullptr; }

void WorldScene::ResetSpawnRoutes() {
    for (ListedObject* o = objects ? objects->head : nullptr; o; o = o->next)
        static_cast<SpawnPoint*>(o)->ClearStoredRoutes();
}

// Deletes the people directly and not through RemovePerson, so the game's head counts, hire
// counts, ratings and selections stay as they were.
void WorldScene::ResetPeople() {
    for (ObjectList* list :
         {shoppers, maintStaff, securityStaff, personnelStaff, criminals, celebrities}) {
        if (!list) continue;
        while (ListedObject* o = list->head) {
            list->Remove(o);
            delete o;
        }
    }
}

// Water effects

void* WorldScene::AddWaterEffect(Vector3* position) {
    auto* effect = new ParticleEffect;
    effect->Load(kWaterEffect);
    if (position) effect->SetPosition(position);
    // Before the first storey the surroundings keep it.
    if (!storeyEffects.Append(effect)) sceneEffects.push_back(effect);
    // The pointer serves as the handle for RemoveWaterEffect; ownership stays with the list that
    // took the effect.
    return effect;
}

void WorldScene::MoveWaterEffect(Vector3* position) {
    // The effect added last to the storey in view is the one that moves. If that storey has none,
    // the last of the surroundings takes its place.
    FloorObjectLists::List* list = storeyEffects.Current();
    ParticleEffect* last = list && !list->empty() ? list->back() : nullptr;
    if (!last && !sceneEffects.empty()) last = sceneEffects.back();
    if (last && position) last->SetPosition(position);
}

void WorldScene::RemoveWaterEffect(void* effect) {
    auto* e = static_cast<ParticleEffect*>(effect);
    // A storey list that knows the effect deals with it itself. A pointer found neither there nor
    // in the surroundings is not deleted.
    if (!e || storeyEffects.Remove(e)) return;
    for (auto it = sceneEffects.begin(); it != sceneEffects.end(); ++it) {
        if (*it != e) continue;
        // Erasing invalidates the iterator, which is why the loop ends right after the delete.
        sceneEffects.erase(it);
        delete e;
        return;
    }
}

// Per frame

void WorldScene::Update() {
    const float dt = game ? game->frameTime : 0.0f;
    if (DetailsOn()) {
        for (ParticleEffect* effect : sceneEffects) effect->Update(dt);
        // Storeys above the view are advanced too, although RenderEffects skips them, so their
        // water has kept moving when the view rises.
        for (int32_t s = 0; s < storeyEffects.Count(); ++s) {
            for (ParticleEffect* effect : storeyEffects.At(s)) effect->Update(dt);
        }
    }
    UpdateObjects();
    // Traffic and people wait until the summed frame times reach the step. A frame time of 0.016
    // passes at once, while 0.0004 needs three frames (0.0012). The excess is dropped when the
    // timer returns to zero.
    trafficTimer += dt;
    if (trafficTimer < kPeopleStep) return;
    if (traffic) traffic->Update();
    trafficTimer = 0.0f;
    for (PersonList list :
         {kShoppers, kCelebrities, kMaintenance, kPersonnel, kSecurity, kCriminals})
        UpdatePeople(list);
}

namespace {
// A listed person's character and model sides. The lists hold objects of a
// few classes, and within one class the sides lie at the same offsets: each
// class's are found by dynamic_cast once.
class PersonSides {
public:
    struct Sides {
        CharacterService* character;
        ModelObject* model;
    };
    Sides Of(ListedObject* o) {
        // The type of the dereferenced object is the class it was created as. Offsets are fixed
        // within such a class but may differ between two classes that share a base.
        const std::type_info* type = &typeid(*o);
        Known* k = Find(type);
        if (!k) {
            auto* character = dynamic_cast<CharacterService*>(o);
            auto* model = dynamic_cast<ModelObject*>(o);
            // Flags are kept beside the offsets because 0 is a valid offset and cannot stand for a
            // missing side. For a class whose model side begins 48 bytes in, 48 is stored and
            // added to the address of later objects.
            k = &known_.emplace_back(Known{type, character != nullptr, model != nullptr,
                                           character ? Offset(o, character) : 0,
                                           model ? Offset(o, model) : 0});
        }
        // k points into the vector and holds until the next entry is added, so it is used at once
        // and not kept.
        return {k->hasCharacter ? At<CharacterService>(o, k->character) : nullptr,
                k->hasModel ? At<ModelObject>(o, k->model) : nullptr};
    }

private:
    struct Known {
        const std::type_info* type;
        bool hasCharacter, hasModel;
        std::ptrdiff_t character, model;
    };
    Known* Find(const std::type_info* type) {
        // By address: a class seen under a second type_info only takes a second entry.
        for (Known& k : known_)
            if (k.type == type) return &k;
        return nullptr;
    }
    static std::ptrdiff_t Offset(const void* from, const void* to) {
        return static_cast<const char*>(to) - static_cast<const char*>(from);
    }
    template <typename T>
    static T* At(ListedObject* o, std::ptrdiff_t offset) {
        return reinterpret_cast<T*>(reinterpret_cast<char*>(o) + offset);
    }
    std::vector<Known> known_;
};
// Shared by the scenes of the program. It describes classes and not people, so it need not be
// emptied when a scene goes.
PersonSides s_personSides;
} // namespace

void WorldScene::UpdatePeople(PersonList which) {
    ObjectList* list = People(which);
    for (ListedObject* o = list ? list->head : nullptr; o;) {
        // Read before anything else because RemovePerson deletes o. An update must therefore not
        // delete the person's neighbour in the list.
        ListedObject* next = o->next;
        const PersonSides::Sides sides = s_personSides.Of(o);
        // The flag is read before the update, so a person that asks to leave during its own update
        // goes on the next pass.
        if (sides.character && sides.character->Removed()) {
            RemovePerson(which, o);
        } else if (sides.model) {
            sides.model->Update();
        }
        o = next;
    }
}

void WorldScene::RemovePerson(PersonList which, ListedObject* o) {
    // Counts and selections are settled while the person still exists and can be asked for its
    // type and wage. Without a game there is nothing to settle and the person is just unlinked and
    // deleted.
    if (game) {
        GameStateBlocks& b = game->blocks;
        if (which == kShoppers || which == kCelebrities) {
            --b.population.shoppersInMall;
        } else if (auto* member = dynamic_cast<StaffService*>(o);
                   member && (which == kMaintenance || which == kPersonnel || which == kSecurity)) {
            ObjectList* types = which == kMaintenance ? game->maintTypes
                                : which == kPersonnel ? game->personnelTypes
                                                      : game->securityTypes;
            // The member's own type: the first prototype of its type number.
            if (StaffService* type = FindStaffType(types, member->TypeNumber())) {
                // The hire count is an unsigned byte: taking 1 from 0 would give 255.
                if (uint8_t* hired = type->HiredCount(); hired && *hired > 0) --*hired;
            }
            // The wage sets the size of the change: with a wage of 500, leaving personnel lower
            // the staff contribution by 25 and leaving security staff raise the crime figure by 5.
            if (which == kPersonnel) b.rating.staffContribution -= member->Wage() / 20;
            if (which == kSecurity && member->TypeNumber() != kPestControl)
                b.level.crimePercent =
                    static_cast<int16_t>(b.level.crimePercent + member->Wage() / 100);
        }
        bool selected = false;
        switch (which) {
        case kShoppers:
            // The selection is tested for null first, since a failed cast also gives null and the
            // two would compare equal. Clearing it here keeps the game from pointing at a deleted
            // person.
            if ((selected = game->selectedShopper &&
                            dynamic_cast<ShopperService*>(o) == game->selectedShopper))
                game->selectedShopper = nullptr;
            break;
        case kCelebrities:
            if ((selected = game->selectedCelebrity &&
                            dynamic_cast<CelebrityService*>(o) == game->selectedCelebrity))
                game->selectedCelebrity = nullptr;
            break;
        case kCriminals:
            if ((selected = game->selectedCriminal &&
                            dynamic_cast<CharacterService*>(o) == game->selectedCriminal))
                game->selectedCriminal = nullptr;
            break;
        default:
            if ((selected =
                     game->selectedStaff && dynamic_cast<StaffService*>(o) == game->selectedStaff))
                game->selectedStaff = nullptr;
            break;
        }
        // The camera gets its view back only when the person leaving is the selected one;
        // otherwise it goes on following.
        if (selected && game->cameraFollow) {
            if (game->cameraControl) game->cameraControl->RestoreView();
            game->cameraFollow = 0;
        }
    }
    if (ObjectList* list = People(which)) list->Remove(o);
    delete o;
}

void WorldScene::Render() {
    if (world) world->renderOrder = kRenderBackToFront;
    RenderStateSet(kRsTextureRaster, 0);
    RenderStateSet(kRsCullMode, kCullClockwise);
    RenderStateSet(kRsShadeMode, kShadeGouraud);
    RenderStateSet(kRsTextureAddress, 1);
    // The sky is drawn first and writes no depth, so it hides nothing drawn later. Placing it at
    // the camera on each frame keeps it equally far away wherever the view moves.
    if (skyModel && skyModel->clump) {
        RenderStateSet(kRsFog, 0);
        RenderStateSet(kRsZWrite, 0);
        Camera* camera = game ? game->ScreenCamera() : nullptr;
        if (Frame* frame = camera ? ObjectGetFrame(camera) : nullptr) {
            Vector3 at = FrameGetWorldMatrix(frame)->position;
            skyModel->Translate(&at, 0);
        }
        ClumpRender(skyModel->clump);
    }
    Scene::Render();
    if (DetailsOn()) RenderEffects();
}

void WorldScene::RenderEffects() {
    for (ParticleEffect* effect : sceneEffects) effect->Render();
    // The storey in view and those below it; the ones above show no water.
    for (int32_t s = storeyEffects.CurrentIndex(); s >= 0; --s) {
        for (ParticleEffect* effect : storeyEffects.At(s)) effect->Render();
    }
}

// The factory

void InstallWorldSceneFactory() {
    PeopleServiceFactories& f = GetPeopleServiceFactories();
    // A slot that is already filled is kept, so a factory installed earlier wins and a second call
    // changes nothing.
    if (!f.worldScene) {
        f.worldScene = [](VornGame* game, const char* worldPath, int32_t) -> WorldSceneService* {
            return new WorldScene(game, worldPath, nullptr);
        };
    }
    if (!f.loadShopperTypes) f.loadShopperTypes = [](VornGame* game) { LoadShopperTypes(game); };
    if (!f.loadCelebrityTypes)
        f.loadCelebrityTypes = [](VornGame* game) { LoadCelebrityTypes(game); };
    if (!f.loadCriminalTypes) f.loadCriminalTypes = [](VornGame* game) { LoadCriminalTypes(game); };
    if (!f.loadMaintenanceTypes) {
        // The world is looked up when the loader is called, not when it is installed, and is null
        // as long as the game has no world scene. The other two staff loaders work the same way.
        f.loadMaintenanceTypes = [](VornGame* game) {
            LoadMaintenanceTypes(game,
                                 game->worldScene ? game->worldScene->EngineWorld() : nullptr);
        };
    }
    if (!f.loadSecurityTypes) {
        f.loadSecurityTypes = [](VornGame* game) {
            LoadSecurityTypes(game, game->worldScene ? game->worldScene->EngineWorld() : nullptr);
        };
    }
    if (!f.loadPersonnelTypes) {
        f.loadPersonnelTypes = [](VornGame* game) {
            LoadPersonnelTypes(game, game->worldScene ? game->worldScene->EngineWorld() : nullptr);
        };
    }
}
