/*
 * Runs the panel of a selected shop: wall and floor textures, rent, markup and name can be changed
 * beside a turning 3D preview and the shop's figures. A new selection copies the shop's values
 * into choices held by the panel, and the buttons and sliders alter those choices until
 * ApplyChanges writes them to the mall or CancelChanges drops them. Update reads input first and
 * then brings the previews in step, and Draw paints the result. The game's selectedPlace and
 * selectedUnit decide whether the panel shows, so both ways of closing clear them.
 */
#include "game/ui/shop_panel.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/button.h"
#include "app/framework/drawlog.h"
#include "app/framework/font.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/previewpanel.h"
#include "app/framework/scene.h"
#include "app/framework/strings.h"
#include "app/framework/translucency.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/material.h"
#include "engine/world/worldobj.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "game/ui/member_panels.h"

namespace {

constexpr const char* kPicture = "./data/images/panels/shop/shop.png";
constexpr const char* kRentKnob = "./data/images/panels/shop/7-point_s.png";
constexpr const char* kMarkupKnob = "./data/images/panels/shop/8-point_s.png";
constexpr int32_t kRsZWrite = 8;
constexpr int32_t kRsZTest = 6;
constexpr int32_t kRsFog = 14;
constexpr int32_t kNameWidthInChars = 12;
constexpr int32_t kPlaying = 16;
constexpr int32_t kBuilding = 32;

const ButtonSpec kButtons[] = {
    {ShopPanel::PreviousWallTexture, 51, 0},
    {ShopPanel::NextWallTexture, 52, 0},
    {ShopPanel::PreviousFloorTexture, 53, 0},
    {ShopPanel::NextFloorTexture, 54, 0},
    {ShopPanel::Apply, 55, 0},
    {ShopPanel::Cancel, 56, 0},
    {ShopPanel::DragRentSlider, 0, 2},
    {ShopPanel::DragMarkupSlider, 0, 2},
};

// The buttons and both sliders have the background as parent, not the ShopPanel, so handlers reach
// the panel through its back pointer. Any other parent gives null, and the handler then does
// nothing.
ShopPanel* PanelOf(Button* button) {
    auto* background = button ? dynamic_cast<ShopPanelBackground*>(button->parent) : nullptr;
    return background ? background->shopPanel : nullptr;
}

Atomic* RestoreRenderCallback(Atomic* atomic, void*) {
    AtomicSetRenderCallback(atomic, nullptr);
    return atomic;
}

// A clone of a model's clump with plain render callbacks, in the world at the origin.
Clump* ClonePreview(Clump* source, World* world) {
    if (!source || !world) return nullptr;
    Clump* clone = ClumpClone(source);
    if (!clone) return nullptr;
    // The clone must leave any world it is already in before it joins the preview's, or it would
    // be listed in two.
    if (World* in = ClumpGetWorld(clone)) WorldRemoveClump(in, clone);
    ClumpForAllAtomics(clone, RestoreRenderCallback, nullptr);
    if (Frame* frame = ClumpGetFrame(clone)) FrameSetIdentity(frame);
    WorldAddClump(world, clone);
    return clone;
}

// The clump leaves its world and the translucency sorter before it is destroyed, so neither keeps
// a pointer to freed memory. The null left behind makes a second call harmless and tells the
// update steps to build a new clone.
void DestroyPreview(Clump*& clump) {
    if (!clump) return;
    if (World* world = ClumpGetWorld(clump)) WorldRemoveClump(world, clump);
    TranslucencySorter::ReleaseClump(clump);
    ClumpDestroy(clump);
    clump = nullptr;
}

// At `position`, turned by `degrees` about the vertical axis through the origin.
void PlaceTurned(Clump* clump, const Vector3& position, float degrees) {
    Frame* frame = clump ? ClumpGetFrame(clump) : nullptr;
    if (!frame) return;
    const Vector3 yAxis{0, 1, 0};
    // Replacing the matrix discards last frame's turn, so the full angle is applied afresh and no
    // rounding builds up. The rotation comes after the move, so a clump placed off the origin
    // circles it together with the unit instead of spinning on its own spot.
    FrameTranslate(frame, &position, COMBINE_REPLACE);
    FrameRotate(frame, &yAxis, degrees, COMBINE_POSTCONCAT);
}

// The list entry whose material is the choice, null when none.
ListedObject* EntryOf(ObjectList* list, const Material* choice) {
    for (ListedObject* o = list ? list->head : nullptr; o; o = o->next)
        if (static_cast<TextureRecord*>(o)->material == choice) return o;
    return nullptr;
}

Material* MaterialOf(ListedObject* entry) {
    return entry ? static_cast<TextureRecord*>(entry)->material : nullptr;
}

std::string Dollars(int32_t value) { return FormatNumber(value, "$"); }

// The model name with every digit run replaced by a single 1.
std::string FirstVariantName(const char* name) {
    // For example "shop12b3" becomes "shop1b1". A null name gives an empty string.
    std::string out;
    for (const char* p = name; p && *p;) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            out += '1';
            while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        } else {
            out += *p++;
        }
    }
    return out;
}

void DrawPictureAt(Picture* picture, Camera* camera, float px, float py) {
    if (!picture) return;
    // The picture may be a catalogue icon that others draw too, so its own position is put back
    // after the draw.
    const float oldX = picture->x, oldY = picture->y;
    picture->x = px;
    picture->y = py;
    picture->Draw(camera, 0, 0);
    picture->x = oldX;
    picture->y = oldY;
}

void DrawSwatch(Raster* target, const Material* material, Rect rect) {
    Raster* raster = material && material->texture ? material->texture->raster : nullptr;
    if (!raster || !target) return;
    // The rectangle counts y from the top of the target, while RecordDraw gets the distance from
    // the bottom. On a target 600 high, y 137 with height 56 becomes 600 - 137 - 56 = 407. When
    // RecordDraw returns false the copy itself is skipped, but both marks are still made.
    MarkDrawnPicture();
    const bool drawn = RecordDraw(float(rect.x), float(target->height - rect.y - rect.h),
                                  float(rect.w), float(rect.h), false);
    MarkDrawnPicture();
    if (!drawn) return;
    RasterPushContext(target);
    RasterRenderScaled(raster, &rect);
    RasterPopContext();
}

} // namespace

// Looks at the file name alone, so digits in folder names do not count, and takes the first digit
// rather than the whole number: "a/b2/shop31" gives 3. Without a digit, or for null, the result is
// -1.
int32_t ShopVariantDigit(const char* modelFile) {
    if (!modelFile) return -1;
    const char* slash = std::strrchr(modelFile, '/');
    for (const char* p = slash ? slash + 1 : modelFile; *p; ++p)
        if (std::isdigit(static_cast<unsigned char>(*p))) return *p - '0';
    return -1;
}

std::string MonthYearText(int32_t month, int32_t year) {
    // Months below 10 get a leading zero, so month 3 of 1999 reads "03/1999".
    char text[32];
    std::snprintf(text, sizeof text, month < 10 ? "0%d/%d" : "%d/%d", month, year);
    return text;
}

ShopPanelBackground::ShopPanelBackground(ShopPanel* panel, VornGame* game, float px, float py,
                                         Font* textFont)
    : TextEntryPanel(game, kPicture, px, py, kButtons, static_cast<int32_t>(std::size(kButtons)),
                     textFont, kNameWidthInChars, 1, 0),
      shopPanel(panel) {}

ShopPanel::ShopPanel(VornGame* owner, Font* panelFont) : game(owner), font(panelFont) {
    // The panel keeps a fixed distance from the right and top edges of the screen; at 800 x 600
    // its corner is (296, 320).
    const float w = static_cast<float>(game ? game->screenWidth : 800);
    const float h = static_cast<float>(game ? game->screenHeight : 600);
    x = w - 504;
    y = h - 280;
    // The background has to exist before the sliders, which take it as their parent.
    background = new ShopPanelBackground(this, game, x, y, font);
    background->visible = 1;
    // Both ends of the track are at one height, 100 pixels apart. Update reads the distance from
    // the left end as the value, so one pixel stands for one unit of rent or markup.
    const auto knob = [this](const char* file, float dy, ButtonHandler handler) {
        const auto left = static_cast<int16_t>(x + 283), right = static_cast<int16_t>(x + 383);
        const auto top = static_cast<int16_t>(y + dy);
        return new SliderButton(game, file, left, top, left, top, right, top, handler, background,
                                0);
    };
    rentSlider = knob(kRentKnob, 55, DragRentSlider);
    markupSlider = knob(kMarkupKnob, 85, DragMarkupSlider);
    Camera* main = game ? game->ScreenCamera() : nullptr;
    const Rect viewport{static_cast<int32_t>(x) + 68, 35, 200, 200};
    previewCamera = ViewCamera::CreateSubCamera(&viewport, main);
    // Without a sub-camera there is no scene either; the later steps test for both and the panel
    // works without its 3D view.
    if (previewCamera) {
        previewScene = new Scene(game, nullptr, previewCamera);
        CameraSetFarClipPlane(previewCamera, 100);
    }
}

ShopPanel::~ShopPanel() {
    // The clones stand in the scene's world, so they go first. The camera then leaves that world
    // before the scene is deleted, and is itself destroyed last.
    DropPreviews();
    delete background;
    if (previewCamera) {
        if (World* world = CameraGetWorld(previewCamera)) WorldRemoveCamera(world, previewCamera);
    }
    delete previewScene;
    ViewCamera::DestroySubCamera(previewCamera);
    delete rentSlider;
    delete markupSlider;
}

bool ShopPanel::Loaded() const {
    return background && PictureLoaded(background->background) && background->width > 0 &&
           PictureLoaded(rentSlider) && PictureLoaded(markupSlider);
}

// The knobs are members of this class and not buttons of the background, so they are asked
// separately.
bool ShopPanel::Hovered() const {
    if (!background || !background->visible) return false;
    return (background->background && background->background->hovered) ||
           (rentSlider && rentSlider->hovered) || (markupSlider && markupSlider->hovered);
}

Shop* ShopPanel::SelectedShop() const {
    MallObject* place = game ? game->selectedPlace : nullptr;
    // A selected unit is ruled out before the cast to Shop, so selecting an empty unit does not
    // open the panel.
    if (!place || dynamic_cast<MallUnit*>(place)) return nullptr;
    return dynamic_cast<Shop*>(place);
}

MallFloor* ShopPanel::StoreyOfUnit(const MallUnit* unit) const {
    if (!unit || !game || !game->map) return nullptr;
    for (ListedObject* s = game->map->storeys.head; s; s = s->next) {
        auto* storey = static_cast<MallFloor*>(s);
        for (ListedObject* u = storey->units.head; u; u = u->next)
            if (u == unit) return storey;
    }
    // A unit found in no storey's list is asked for its own storey.
    return unit->Storey();
}

void ShopPanel::DropPreviews() {
    DestroyPreview(shopPreview);
    DestroyPreview(unitPreview);
    // The type belongs to the game's list of unit previews, so it is forgotten here and not
    // deleted.
    unitType = nullptr;
}

// Hides the panel and empties the name field but leaves the game's selection alone. While a shop
// is still selected, Update goes on working, so callers that end the editing clear the selection
// as well.
void ShopPanel::Close() {
    if (background) {
        background->visible = 0;
        background->length = 0;
        if (background->text) background->text[0] = 0;
    }
    DropPreviews();
}

void ShopPanel::RefreshNameField() {
    if (!background) return;
    background->visible = 1;
    changed = 0;
    Shop* shop = SelectedShop();
    if (!shop || !shop->displayName) return;
    int32_t n = 0;
    // Copies at most capacity characters and then adds the terminator, so the text buffer needs
    // room for capacity + 1. A shop without a name returns earlier and leaves the field's text as
    // it was.
    while (n < background->capacity && shop->displayName[n]) {
        background->text[n] = shop->displayName[n];
        ++n;
    }
    background->text[n] = 0;
    background->length = n;
    background->textX = 86;
    // Just under the panel's top edge, in screen pixels as the panel is.
    background->textY = 254;
    background->textScaled = 0;
    background->maxWidth = 400;
}

void ShopPanel::Update() {
    Shop* shop = SelectedShop();
    // With no shop selected the panel closes once, and the unit and the selection flag are cleared
    // so that nothing stale is picked up later.
    if (!game || !shop) {
        if (background && background->visible) Close();
        visible = 0;
        if (game) {
            game->selectedUnit = nullptr;
            game->placeSelectedNow = 0;
        }
        return;
    }
    visible = 1;
    // Cleared before the background runs its buttons, because a texture button sets it again in
    // that call and UpdateUnitPreview uses it further down in the same frame.
    retexture = 0;
    background->Update();
    // Apply or cancel may have closed the panel.
    if (!SelectedShop()) return;
    rentSlider->HandleClick();
    markupSlider->HandleClick();
    // The handlers set a drag flag at the press. The flag keeps the knob dragging in later frames
    // until the mouse button is no longer held.
    const bool held = game->leftButton == 1 || game->leftButton == 2;
    if (rentDragging) {
        if (held) rentSlider->Drag();
        else rentDragging = 0;
    }
    if (markupDragging) {
        if (held) markupSlider->Drag();
        else markupDragging = 0;
    }
    // The choices are read back from the knobs each frame, cut to whole pixels: a knob at 604.7 on
    // a track starting at 579 gives 25.
    rentChoice = static_cast<int16_t>(std::trunc(rentSlider->x - rentSlider->minX));
    markupChoice = static_cast<int16_t>(std::trunc(markupSlider->x - markupSlider->minX));

    turned = 1;
    angle += game->frameTime * 10.0f;
    if (angle >= 360.0f) angle -= 360.0f;
    MallUnit* unit = game->selectedUnit;
    // Comes after the knobs are read, so a newly selected shop's own rent and markup replace the
    // values left from the previous one. It also runs before the preview steps, which need the new
    // unit type.
    if (game->placeSelectedNow) OnSelectionChanged(shop, unit);
    UpdateUnitPreview();
    UpdateShopPreview(shop);
}

void ShopPanel::OnSelectionChanged(Shop* shop, MallUnit* unit) {
    // The camera moves back as the unit grows: 3 x 3 cells give a span of 6 and c = 15, 6 x 3
    // cells a span of 9 and c = 21. Without a unit the smallest span is used.
    const int32_t span = unit ? int32_t(unit->width) + unit->depth : 6;
    const float c = 2.0f * static_cast<float>(span - 6) + 15.0f;
    if (Frame* frame = previewCamera ? CameraGetFrame(previewCamera) : nullptr) {
        // The camera is turned half round, tilted by 45 degrees and then moved equally far up and
        // along z. Equal distances with that tilt keep the origin, about which the models turn, in
        // the middle of the view.
        const Vector3 yAxis{0, 1, 0}, xAxis{1, 0, 0}, back{0, c, c};
        FrameRotate(frame, &yAxis, 180, COMBINE_REPLACE);
        FrameRotate(frame, &xAxis, -45, COMBINE_POSTCONCAT);
        FrameTranslate(frame, &back, COMBINE_POSTCONCAT);
    }
    wallChoice = unit && unit->wallMaterials[0] ? unit->wallMaterials[0] : shop->wallMaterials[0];
    floorChoice = shop->floorMaterial;
    DropPreviews();
    // Takes the first catalogue unit with the same width and depth; 3 x 6 does not match 6 x 3.
    // Without a match unitType stays null, no unit is shown and the shop is placed as in a 3 x 3
    // unit.
    if (unit && game->unitPreviews) {
        for (ListedObject* o = game->unitPreviews->head; o; o = o->next) {
            auto* type = dynamic_cast<MallUnit*>(o);
            if (type && type->width == unit->width && type->depth == unit->depth) {
                unitType = type;
                break;
            }
        }
    }
    retexture = 1;
    angle = 0;
    slotOffsetX = slotOffsetZ = 0;
    rentChoice = shop->rentPerCell;
    markupChoice = shop->markupPercent;
    // The knobs are moved to the shop's values because the next Update reads the choices from
    // them; otherwise the old positions would overwrite the choices just set.
    rentSlider->x = static_cast<float>(rentSlider->minX + rentChoice);
    markupSlider->x = static_cast<float>(markupSlider->minX + markupChoice);
    // For these variant digits the shop model is shifted by 6 cells along x, z or both.
    // UpdateShopPreview turns cells into world units.
    switch (ShopVariantDigit(shop->name)) {
    case 5:
        slotOffsetZ = -6;
        break;
    case 6:
        slotOffsetX = 6;
        break;
    case 7:
        slotOffsetX = 6;
        slotOffsetZ = -6;
        break;
    default:
        break;
    }
}

void ShopPanel::UpdateUnitPreview() {
    if (!unitType) return;
    // The first floor texture and the second wall texture of their tables:
    // a list's tail is its first entry in table order.
    if (!floorChoice)
        floorChoice = MaterialOf(game->floorTextures ? game->floorTextures->tail : nullptr);
    if (!wallChoice) {
        ListedObject* first = game->wallTextures ? game->wallTextures->tail : nullptr;
        wallChoice = MaterialOf(first ? first->prev : nullptr);
    }
    // The choices are written to the catalogue unit because the texture context below points to
    // it. The clone takes its look from there, not from the unit in the mall.
    unitType->floorMaterial = floorChoice;
    unitType->wallMaterials[0] = wallChoice;
    if (!unitPreview && previewScene)
        unitPreview = ClonePreview(unitType->clump, previewScene->world);
    if (turned) PlaceTurned(unitPreview, {0, 0, 0}, angle);
    if (retexture && floorChoice && wallChoice) {
        ShopTextureContext context{unitType, static_cast<int8_t>(unitType->width),
                                   static_cast<int8_t>(unitType->depth)};
        // The catalogue clump is textured along with the clone, so the two stay alike. This is
        // done only on a new selection or a texture step, not on each turn.
        if (unitType->clump) ClumpForAllAtomics(unitType->clump, ApplyShopTextures, &context);
        if (unitPreview) ClumpForAllAtomics(unitPreview, ApplyShopTextures, &context);
    }
}

void ShopPanel::UpdateShopPreview(Shop* shop) {
    const float width = unitType ? unitType->width : 3.0f;
    const float depth = unitType ? unitType->depth : 3.0f;
    // A cell is 2 world units. A 3 x 3 unit without a shift puts the shop at the origin. A unit 6
    // wide and 3 deep gives x = (0 - 6 + 3) * 2 = -6, and with a shift of 6 it gives x = 6.
    const Vector3 at{(slotOffsetX - width + 3) * 2, 0, (depth - 3 + slotOffsetZ) * 2};
    if (!shopPreview && previewScene) {
        shopPreview = ClonePreview(shop->clump, previewScene->world);
        PlaceTurned(shopPreview, at, 0);
    }
    if (turned) PlaceTurned(shopPreview, at, angle);
}

void ShopPanel::Draw() {
    Shop* shop = SelectedShop();
    if (!visible || !game || !(game->state & (kPlaying | kBuilding)) || !shop) return;
    Camera* main = game->ScreenCamera();
    if (!main) return;
    // With the depth test, depth writing and fog off, the flat parts cover one another purely in
    // the order they are drawn.
    RenderStateSet(kRsZWrite, 0);
    RenderStateSet(kRsZTest, 0);
    RenderStateSet(kRsFog, 0);
    const RGBA none{0, 0, 0, 0};
    CameraClear(main, &none, CAMERA_CLEAR_Z);
    // The swatches come before the panel, so whatever the panel paints at their place lies on top
    // of them.
    DrawSwatches(main);
    // The icon over the panel, on a well of its own: an icon with clear
    // parts shows the panel, not the mall, through them.
    background->Draw();
    DrawShopIcon(shop, main);
    rentSlider->Draw(main, 0, 0);
    markupSlider->Draw(main, 0, 0);
    DrawTexts(shop);
    DrawPreview(main);
}

void ShopPanel::DrawSwatches(Camera* main) {
    // The swatches are copied straight into the camera's raster, so the camera's update is ended
    // first and begun again for the drawing that follows.
    CameraEndUpdate(main);
    const int32_t left = static_cast<int32_t>(x) + 17;
    DrawSwatch(main->colourRaster, floorChoice, Rect{left, 137, 56, 56});
    DrawSwatch(main->colourRaster, wallChoice, Rect{left, 71, 56, 56});
    CameraBeginUpdate(main);
}

void ShopPanel::DrawShopIcon(Shop* shop, Camera* main) {
    Picture* icon = shop->icon;
    // A variant without its own icon borrows that of the first variant, so "shop23" looks up the
    // type "shop1". If that has none either, nothing is drawn.
    if (!icon && shop->name) {
        const std::string first = FirstVariantName(shop->name);
        if (auto* type = dynamic_cast<MallBlock*>(game->FindShopType(first.c_str())))
            icon = type->icon;
    }
    DrawPictureAt(icon, main, x + 251, y + 200);
}

float ShopPanel::ValueLineOver(const SliderButton* knob) const {
    float cell[4] = {0, 0, 0, 0};
    if (font) font->TextBox(u"0", 0, 0, 0, 0, cell);
    // The line whose glyph cells start at the knob's top edge.
    return knob->y + knob->height - cell[1];
}

void ShopPanel::DrawTexts(Shop* shop) {
    if (!font) return;
    // Rent and markup show the choices not yet applied, while the price and the figures below come
    // from the shop and so change only after Apply.
    DrawNarrowText(font, Dollars(rentChoice).c_str(), rentSlider->x, ValueLineOver(rentSlider), 0);
    DrawNarrowText(font, std::to_string(markupChoice).c_str(), markupSlider->x,
                   ValueLineOver(markupSlider), 0);
    // Each row holds month, year and total, drawn in columns 54 pixels apart at x + 364, x + 418
    // and x + 472.
    const int32_t sales[3] = {shop->visitsMonth, shop->visitsYear, shop->visitsTotal};
    const int32_t net[3] = {shop->netMonth, shop->netYear, shop->netTotal};
    const int32_t takings[3] = {shop->takingsMonth, shop->takingsYear, shop->takingsTotal};
    for (int k = 0; k < 3; ++k) {
        const float column = x + 364 + 54.0f * static_cast<float>(k);
        DrawNarrowText(font, std::to_string(sales[k]).c_str(), column, y + 127, 1);
        DrawNarrowText(font, Dollars(net[k]).c_str(), column, y + 149, 1);
        DrawNarrowText(font, Dollars(takings[k]).c_str(), column, y + 171, 1);
    }
    DrawNarrowText(font, Dollars(shop->price).c_str(), x + 472, y + 85, 1);
    const std::string date =
        MonthYearText(shop->creationMonth, shop->creationYear + game->baseYear);
    DrawNarrowText(font, date.c_str(), x + 418, y + 253, 1);
}

void ShopPanel::DrawPreview(Camera* main) {
    if (previewCamera && previewScene && previewScene->world &&
        RecordSubCameraView(previewCamera)) {
        // One camera is updated at a time, so the main camera's update is closed around the
        // preview's and opened again afterwards.
        CameraEndUpdate(main);
        const RGBA none{0, 0, 0, 0};
        // Only the depth is cleared, so the panel already drawn stays visible behind the models.
        CameraClear(previewCamera, &none, CAMERA_CLEAR_Z);
        CameraBeginUpdate(previewCamera);
        // The models need the depth test that Draw switched off for the flat parts. It is switched
        // off again once the main camera is back.
        RenderStateSet(kRsZWrite, 1);
        RenderStateSet(kRsZTest, 1);
        WorldRender(previewScene->world);
        // Translucent parts are drawn after the world and inside the same camera update, so they
        // blend over the solid ones.
        TranslucencySorter::DrawSorted();
        CameraEndUpdate(previewCamera);
        CameraBeginUpdate(main);
        RenderStateSet(kRsZWrite, 0);
        RenderStateSet(kRsZTest, 0);
    }
    turned = 0;
}

void ShopPanel::DrawTips() {
    if (!game || !(game->state & (kPlaying | kBuilding)) || !game->selectedUnit) return;
    if (background) background->DrawTips();
}

void ShopPanel::StepWallTexture(int32_t direction) {
    // A material that is not in the list leaves the choice as it is. The ends do not wrap round.
    ListedObject* entry = EntryOf(game ? game->wallTextures : nullptr, wallChoice);
    if (entry) {
        // Stepping back never lands on the head of the wall list.
        if (direction < 0 && entry->prev && entry->prev->prev) wallChoice = MaterialOf(entry->prev);
        if (direction > 0 && entry->next) wallChoice = MaterialOf(entry->next);
    }
    retexture = 1;
    changed = 1;
}

void ShopPanel::StepFloorTexture(int32_t direction) {
    ListedObject* entry = EntryOf(game ? game->floorTextures : nullptr, floorChoice);
    if (entry) {
        // Unlike the walls, the floor choice can reach the head of its list.
        if (direction < 0 && entry->prev) floorChoice = MaterialOf(entry->prev);
        if (direction > 0 && entry->next) floorChoice = MaterialOf(entry->next);
    }
    retexture = 1;
    changed = 1;
}

void ShopPanel::RefloorSquare(MallFloor* storey, int32_t row, int32_t column, Material* material) {
    MallMap* map = game ? game->map : nullptr;
    if (!map || !storey) return;
    const GridShape grid = storey->Shape();
    // The storey's geometry stays locked while the materials change, and each lock needs the
    // unlock below, so no return may be put between them. Cells outside the grid are skipped: a
    // centre at row 0, column 5 covers rows 0 to 1 and columns 4 to 6.
    map->LockStoreyGeometry(storey);
    for (int32_t r = row - 1; r <= row + 1; ++r)
        for (int32_t c = column - 1; c <= column + 1; ++c)
            if (r >= 0 && r < grid.rows && c >= 0 && c < grid.columns)
                map->SetBlockFloorMaterial(grid.Index(r, c), material, 1, storey);
    map->UnlockStoreyGeometry(storey);
}

void ShopPanel::ApplyChanges() {
    if (!game) return;
    MallUnit* unit = game->selectedUnit;
    Shop* shop = SelectedShop();
    if (unit && shop) {
        MallFloor* storey = StoreyOfUnit(unit);
        // Set by the texture buttons alone, so a change of rent, markup or name does not repaint
        // the unit or the floor.
        if (changed) {
            shop->wallMaterials[0] = unit->wallMaterials[0] = wallChoice;
            shop->floorMaterial = unit->floorMaterial = floorChoice;
            ApplyShopTexturesTo(unit);
            const GridShape grid = storey ? storey->Shape() : GridShape{};
            const int32_t centre = shop->cell.index;
            if (grid.Contains(centre)) {
                const int32_t row = grid.Row(centre), column = grid.Column(centre);
                RefloorSquare(storey, row, column, shop->floorMaterial);
                // A merged shop covers a second square beside the first.
                const int32_t quarter = ((shop->Angle() % 360 + 360) % 360) / 90;
                // Neighbouring squares are 3 cells wide, so their centres lie 3 apart. Digit 2 in
                // quarter 3 steps by {0, -3}, three columns back in the same row.
                static constexpr int32_t kSteps[2][4][2] = {
                    {{3, 0}, {0, 3}, {-3, 0}, {0, -3}},  // digit 2: rows, then columns
                    {{0, 3}, {-3, 0}, {0, -3}, {3, 0}}}; // digit 3
                const int32_t digit = ShopVariantDigit(shop->name);
                if (digit == 2 || digit == 3) {
                    const int32_t* step = kSteps[digit - 2][quarter];
                    RefloorSquare(storey, row + step[0], column + step[1], shop->floorMaterial);
                }
            }
        }
        MallStats& total = game->blocks.shopStats.storeyTotals;
        // The new rent and markup go to each shop in the unit's slots, not just the selected one.
        // The sums are moved by the difference, so a rent going from 20 to 35 adds 15; the
        // differences must be taken before the shop's values are overwritten.
        for (int32_t k = 0; k < unit->slotCount; ++k) {
            Shop* s = unit->slots ? unit->slots[k] : nullptr;
            if (!s) continue;
            const int32_t rentMove = rentChoice - s->rentPerCell;
            const int32_t markupMove = markupChoice - s->markupPercent;
            total.rentSum += rentMove;
            total.secondChargeSum += markupMove;
            if (storey) {
                storey->stats.rentSum += rentMove;
                storey->stats.secondChargeSum += markupMove;
            }
            s->rentPerCell = rentChoice;
            s->markupPercent = markupChoice;
            s->price = MarkedUpPrice(s->basePrice, markupChoice);
        }
        // The test keeps a mall without shops from dividing by zero.
        if (total.shops > 0) {
            total.averageSecondCharge = static_cast<uint32_t>(total.secondChargeSum) / total.shops;
            total.averageRent = static_cast<uint32_t>(total.rentSum) / total.shops;
        }
    }
    // The name is taken even when no texture changed, and it must be read before Close, which
    // empties the text and its length.
    if (shop && background)
        shop->SetOwnName(std::u16string(background->text, static_cast<size_t>(background->length)));
    changed = 0;
    game->selectedPlace = nullptr;
    game->selectedUnit = nullptr;
    Close();
}

void ShopPanel::CancelChanges() {
    // The shop's materials, rent, markup and name are written in ApplyChanges alone, so there is
    // nothing to restore in the mall.
    changed = 0;
    if (game) {
        game->selectedPlace = nullptr;
        game->selectedUnit = nullptr;
    }
    Close();
}

void ShopPanel::PreviousWallTexture(Button* button) {
    if (ShopPanel* panel = PanelOf(button)) panel->StepWallTexture(-1);
}
void ShopPanel::NextWallTexture(Button* button) {
    if (ShopPanel* panel = PanelOf(button)) panel->StepWallTexture(1);
}
void ShopPanel::PreviousFloorTexture(Button* button) {
    if (ShopPanel* panel = PanelOf(button)) panel->StepFloorTexture(-1);
}
void ShopPanel::NextFloorTexture(Button* button) {
    if (ShopPanel* panel = PanelOf(button)) panel->StepFloorTexture(1);
}
void ShopPanel::Apply(Button* button) {
    if (ShopPanel* panel = PanelOf(button)) panel->ApplyChanges();
}
void ShopPanel::Cancel(Button* button) {
    if (ShopPanel* panel = PanelOf(button)) panel->CancelChanges();
}
// Moves the knob at once and sets the flag with which Update carries the drag on while the mouse
// button is held.
void ShopPanel::DragRentSlider(Button* button) {
    ShopPanel* panel = PanelOf(button);
    if (!panel) return;
    panel->rentSlider->Drag();
    panel->rentDragging = 1;
}
void ShopPanel::DragMarkupSlider(Button* button) {
    ShopPanel* panel = PanelOf(button);
    if (!panel) return;
    panel->markupSlider->Drag();
    panel->markupDragging = 1;
}
