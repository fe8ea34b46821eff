/*
 * Runs the panel of the selected shopper: its needs become gauges, the gauges pick icons and bar
 * lengths, and a copy of its model is rendered through a separate camera. Update has to run before
 * Draw, since it sets shown and chooses the icon pointers that DrawInfo paints. Draw does the flat
 * parts first and the portrait last, because RenderPortrait interrupts the main camera's update.
 * The button handlers only change the game's selection and camera state, and the panel follows at
 * its next Update. Picture and text y grow upwards, so sh - 84 lies 84 pixels below the top edge.
 */
#include "game/ui/shopper_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/framework/animatedmodel.h"
#include "app/framework/button.h"
#include "app/framework/font.h"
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
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "game/application/cameracontrol.h"
#include "game/mall/shop.h"
#include "game/mall/vorngame.h"
#include "game/people/shopper.h"
#include "game/ui/member_panels.h"
#include "game/ui/person_view.h"

namespace {

constexpr const char* kFolder = "./data/images/panels/shopper/";
constexpr int32_t kZTest = 6;
constexpr int32_t kZWrite = 8;
constexpr int32_t kFog = 14;
constexpr int32_t kPlaying = 16;
constexpr int32_t kBuilding = 32;
constexpr int32_t kBarLength = 32;

const ButtonSpec kButtons[] = {{ShopperPanel::OnClose, 97, 0}, {ShopperPanel::OnFollow, 148, 0}};

// The bar of room left: (top - value) x 32 / divisor, empty on a divisor 0.
int32_t Bar(int32_t room, int32_t divisor) {
    if (divisor == 0) return 0;
    // Multiplying first keeps the fraction: room 5 with divisor 80 gives 5 * 32 / 80 = 2 pixels,
    // where 5 / 80 would already be 0. The clamp makes a negative room, a need past its limit, an
    // empty bar.
    return std::clamp(room * kBarLength / divisor, 0, kBarLength);
}

ShopperPanel* PanelOf(Button* button) {
    // Null for a null button or one whose parent is another kind of panel; the handlers then do
    // nothing.
    return button ? dynamic_cast<ShopperPanel*>(button->parent) : nullptr;
}

void ClearDepth(Camera* camera) {
    const RGBA none{0, 0, 0, 0};
    // Only depth is cleared, so the colours already drawn stay and the clear colour has no effect.
    if (camera) CameraClear(camera, &none, CAMERA_CLEAR_Z);
}

} // namespace

float ComputeModelRadius(Clump* clump, Sphere* out) {
    const float radius = ComputeClumpBoundingSphere(clump, out);
    if (radius >= 0) return radius;
    // A negative radius means there was nothing to measure. The 1 also goes into the output, so
    // the return value and the sphere agree.
    out->radius = 1.0f;
    return out->radius;
}

NeedGauge HungerGauge(int32_t h, int32_t m, int32_t previous) {
    NeedGauge g;
    // The variant rises as hunger nears the limit. With limit 80, hunger 75 gives variant 4 and a
    // bar of 2, and hunger 40 gives variant 1 and a bar of 16. Hunger exactly at the limit matches
    // no range and keeps the previous variant, with an empty bar.
    g.variant = h > m                       ? 5
                : h >= m - 10 && h < m      ? 4
                : h >= m - 20 && h < m - 10 ? 3
                : h >= m - 30 && h < m - 20 ? 2
                : h < m - 30                ? 1
                                            : previous;
    g.bar = Bar(m - h, static_cast<uint16_t>(m));
    return g;
}

NeedGauge BoredomGauge(int32_t b, int32_t m, int32_t previous) {
    NeedGauge g;
    // Here two values match no range and keep the previous variant: the limit itself and the limit
    // less 10. With limit 80 those are 80 and 70, while 71 gives 4 and 69 gives 3.
    g.variant = b > m                       ? 5
                : b > m - 10 && b < m       ? 4
                : b >= m - 20 && b < m - 10 ? 3
                : b >= m - 30 && b < m - 20 ? 2
                : b < m - 30                ? 1
                                            : previous;
    g.bar = Bar(m - b, static_cast<uint16_t>(m));
    return g;
}

NeedGauge HappinessGauge(int32_t p, int32_t t, int32_t previous) {
    NeedGauge g;
    // Runs the other way from the two needs: a higher value is better and lengthens the bar. With
    // threshold 20, happiness 60 is more than 30 above it and gives variant 5, and happiness 20
    // keeps the previous variant.
    g.variant = p < t                       ? 1
                : p > t && p <= t + 10      ? 2
                : p > t + 10 && p <= t + 20 ? 3
                : p > t + 20 && p <= t + 30 ? 4
                : p > t + 30                ? 5
                                            : previous;
    // The bar covers the span from the threshold to 100: threshold 20 and happiness 60 give 40 *
    // 32 / 80 = 16, half the bar. A threshold of 100 makes the divisor 0 and the bar empty.
    g.bar = Bar(p - t, static_cast<uint16_t>(100 - t));
    return g;
}

ShopperPanel::ShopperPanel(VornGame* g)
    : Panel(g, "./data/images/panels/shopper/shoppr.png",
            static_cast<float>(g ? g->screenWidth : 800) - 160,
            static_cast<float>(g ? g->screenHeight : 600) - 220, kButtons, 2, 0, 0),
      game(g) {
    const int32_t sw = g ? g->screenWidth : 800, sh = g ? g->screenHeight : 600;
    // Builds a picture from the first file name of a series by putting the variant in place of its
    // digits, so "age1.png" with 3 loads "age3.png". The offsets a and b count from the right and
    // top screen edges. The bar names hold no digits, so their variant 0 changes nothing.
    auto load = [&](const char* first, int32_t variant, int32_t a, int32_t b) {
        char file[64], name[96];
        ReplaceDigitRuns(file, sizeof file, first, static_cast<signed char>(variant));
        std::snprintf(name, sizeof name, "%s%s", kFolder, file);
        return new Picture(g, name, static_cast<int16_t>(sw - a), static_cast<int16_t>(sh - b), 1,
                           nullptr, 0);
    };
    for (int32_t i = 0; i < 8; ++i) ageIcons[i] = load("age1.png", i + 1, 166, 84);
    for (int32_t i = 0; i < 4; ++i) {
        transportIcons[i] = load("transp1.png", i + 1, 171, 119);
        wealthIcons[i] = load("wealth1.png", i + 1, 171, 150);
    }
    for (int32_t i = 0; i < 5; ++i) {
        hungerIcons[i] = load("hunger1.png", i + 1, 64, 81);
        boredIcons[i] = load("bored1.png", i + 1, 64, 120);
        happyIcons[i] = load("happy1.png", i + 1, 64, 159);
    }
    hungerBar = load("hungrbar.png", 0, 61, 90);
    boredBar = load("bordmbar.png", 0, 61, 130);
    happyBar = load("happybar.png", 0, 61, 170);
    // Replaces the position given to the base constructor, now that the real size is known, so
    // that the panel sits flush with the right and top edges.
    x = static_cast<float>(sw) - width;
    y = static_cast<float>(sh) - height;
    // The current icons only point into the arrays, which own the pictures. The destructor
    // therefore deletes the arrays and must not delete these pointers as well.
    happyIcon = happyIcons[0];
    boredIcon = boredIcons[0];
    hungerIcon = hungerIcons[0];
    transportIcon = transportIcons[0];
    ageIcon = ageIcons[0];
    wealthIcon = wealthIcons[0];
    const Rect viewport{sw - 121, 84, 46, 78};
    portraitCamera = ViewCamera::CreateSubCamera(&viewport, g ? g->ScreenCamera() : nullptr);
    if (portraitCamera) {
        // A frame is attached only when the camera came without one; FramePortrait needs it to
        // place the camera.
        if (!CameraGetFrame(portraitCamera)) CameraSetFrame(portraitCamera, FrameCreate());
        portraitScene = new Scene(g, nullptr, portraitCamera);
        CameraSetFarClipPlane(portraitCamera, 100);
    }
}

ShopperPanel::~ShopperPanel() {
    // The order matters: the portrait goes while its scene still exists, the camera leaves the
    // world before the scene is deleted, and the camera itself is destroyed last because the scene
    // was built on it.
    DeletePortrait(portrait, portraitClump);
    if (portraitCamera) {
        if (World* world = CameraGetWorld(portraitCamera)) WorldRemoveCamera(world, portraitCamera);
    }
    delete portraitScene;
    portraitScene = nullptr;
    ViewCamera::DestroySubCamera(portraitCamera);
    portraitCamera = nullptr;
    for (Picture* p : ageIcons) delete p;
    for (int32_t i = 0; i < 4; ++i) {
        delete transportIcons[i];
        delete wealthIcons[i];
    }
    for (int32_t i = 0; i < 5; ++i) {
        delete hungerIcons[i];
        delete boredIcons[i];
        delete happyIcons[i];
    }
    delete hungerBar;
    delete boredBar;
    delete happyBar;
}

bool ShopperPanel::Loaded() const { return PictureLoaded(background) && width > 0; }

Shopper* ShopperPanel::Selected() const {
    // The cast gives null when nothing is selected or the selection is no Shopper, so callers need
    // only one test.
    return game ? dynamic_cast<Shopper*>(game->selectedShopper) : nullptr;
}

void ShopperPanel::Update() {
    Shopper* s = Selected();
    if (!s) {
        shown = 0;
        visible = 0;
        return;
    }
    shown = 1;
    visible = 1;
    // The last variant is passed back in for values that no range covers. It starts at 1 and each
    // gauge returns 1 to 5, so the index variant - 1 below stays within the five icons.
    hunger = HungerGauge(s->hunger, s->hungerLimit, hunger.variant);
    happiness = HappinessGauge(s->happiness, s->leaveThreshold, happiness.variant);
    boredom = BoredomGauge(s->boredom, s->boredomLimit, boredom.variant);
    hungerIcon = hungerIcons[hunger.variant - 1];
    happyIcon = happyIcons[happiness.variant - 1];
    boredIcon = boredIcons[boredom.variant - 1];
    SetLeadingTileWidths(hungerBar, 1, static_cast<float>(hunger.bar));
    SetLeadingTileWidths(happyBar, 1, static_cast<float>(happiness.bar));
    SetLeadingTileWidths(boredBar, 1, static_cast<float>(boredom.bar));
    // Tables and saves are outside input: out of range draws no icon.
    ageIcon = s->shopperType >= 0 && s->shopperType < 8 ? ageIcons[s->shopperType] : nullptr;
    transportIcon = s->transport >= 0 && s->transport < 4 ? transportIcons[s->transport] : nullptr;
    // Wealth counts from 1, unlike the age group and transport, hence the shifted range and index.
    wealthIcon = s->wealth >= 1 && s->wealth <= 4 ? wealthIcons[s->wealth - 1] : nullptr;
    Panel::Update();
}

void ShopperPanel::ClearPreview() { DeletePortrait(portrait, portraitClump); }

void ShopperPanel::Draw() {
    if (!shown) return;
    Shopper* s = Selected();
    // A new selection drops the old copy, and RenderPortrait builds one of the new shopper later
    // in this same call.
    if (portrait && (!s || (game && game->personSelectedNow))) ClearPreview();
    if (game && (game->state == kPlaying || game->state == kBuilding) && s) {
        visible = 1;
        Panel::Draw();
        DrawInfo();
        RenderPortrait(s);
    } else {
        // In other game states the panel is not drawn, and clearing visible also makes Hovered
        // false.
        visible = 0;
    }
}

void ShopperPanel::DrawTargetPicture() {
    if (Shopper* s = Selected()) DrawTargetIcon(game, s->targetShop, s->targetObject);
}

void ShopperPanel::DrawInfo() {
    Camera* camera = game->ScreenCamera();
    // The flat parts are painted in call order, so depth test, depth writing and fog are switched
    // off first.
    RenderStateSet(kZWrite, 0);
    RenderStateSet(kZTest, 0);
    RenderStateSet(kFog, 0);
    ClearDepth(camera);
    // The age, wealth and transport icons may be null after Update met a value out of range.
    for (Picture* p : {hungerIcon, happyIcon, boredIcon, ageIcon, wealthIcon, transportIcon,
                       happyBar, boredBar, hungerBar})
        if (p) p->Draw(camera, 0, 0);
    DrawTargetPicture();
    Shopper* s = Selected();
    Font* font = MainPanelFont(game);
    if (!font) return;
    const float sw = static_cast<float>(game->screenWidth);
    const float sh = static_cast<float>(game->screenHeight);
    char text[32];
    std::snprintf(text, sizeof text, "%s", FormatNumber(s->cash, "$").c_str());
    DrawNarrowText(font, text, sw - 77 - static_cast<float>(std::strlen(text)), sh - 177, 1);
    std::snprintf(text, sizeof text, "%d", s->purchases);
    DrawNarrowText(font, text, sw - 136, sh - 176, 1);
    DrawPanelLabels(game, Labels());
}

std::vector<PanelLabel> ShopperPanel::Labels() const {
    Shopper* s = Selected();
    if (!s || !game) return {};
    const float sw = static_cast<float>(game->screenWidth);
    const float sh = static_cast<float>(game->screenHeight);
    std::vector<PanelLabel> labels;
    // Left of the age (28 high at sh - 84), transport and wealth icons.
    if (s->shopperType >= 0 && s->shopperType < 8)
        labels.push_back(
            {LabelText(game, panel_text::kAgeGroups + s->shopperType), sw - 170, sh - 74, 1});
    if (s->transport >= 0 && s->transport < 4)
        labels.push_back(
            {LabelText(game, panel_text::kTransportKinds + s->transport), sw - 175, sh - 109, 1});
    if (s->wealth >= 1 && s->wealth <= 4)
        labels.push_back(
            {LabelText(game, panel_text::kWealthBands + s->wealth - 1), sw - 175, sh - 140, 1});
    // Right of the hunger, boredom and happiness icons (20 high).
    labels.push_back({LabelText(game, panel_text::kHunger), sw - 42, sh - 75, 0});
    labels.push_back({LabelText(game, panel_text::kBoredom), sw - 42, sh - 114, 0});
    labels.push_back({LabelText(game, panel_text::kHappiness), sw - 42, sh - 153, 0});
    // Under the bag count and the cash, centred on them.
    float cashMiddle = sw - 97;
    if (Font* font = MainPanelFont(game)) {
        char cash[32];
        std::snprintf(cash, sizeof cash, "%s", FormatNumber(s->cash, "$").c_str());
        char16_t wide[32];
        size_t n = 0;
        // Widens the plain characters one by one for MeasureText, stopping at 31 so that the
        // terminator still fits.
        for (; cash[n] && n + 1 < 32; ++n) wide[n] = static_cast<char16_t>(cash[n]);
        wide[n] = 0;
        // Repeats the anchor DrawInfo uses for the cash, sw - 77 less one pixel per character, and
        // goes back half the text's width. Six characters 40 wide give sw - 77 - 6 - 20 = sw -
        // 103. A change to one place needs the same change in the other.
        cashMiddle = sw - 77 - static_cast<float>(n) - font->MeasureText(wide) * 0.5f;
    }
    labels.push_back({LabelText(game, panel_text::kBags), sw - 140, sh - 196, 2});
    labels.push_back({LabelText(game, panel_text::kCash), cashMiddle, sh - 196, 2});
    return labels;
}

void ShopperPanel::RenderPortrait(Shopper* s) {
    Camera* main = game->ScreenCamera();
    if (!portrait) {
        portrait = CopyPortrait(s);
        if (!portrait) return;
        ++portraitsBuilt;
    }
    // Done at each drawing, not just when the copy is made, so that the portrait keeps up with the
    // shopper's current animation.
    FollowAnimation(portrait, s);
    if (!portraitClump && portraitScene && portraitScene->world) {
        // Runs once per portrait. The clump pointer is set only when the scene has a world, which
        // is why the rendering below can use that world without testing it again.
        portraitClump = portrait->clump;
        WorldAddClump(portraitScene->world, portraitClump);
        const Vector3 origin{0, 0, 0};
        FrameTranslate(ClumpGetFrame(portraitClump), &origin, COMBINE_REPLACE);
        FramePortrait();
    }
    if (!portraitClump || !portraitCamera || !main) return;
    // The main camera's update is closed before the portrait camera's begins and opened again
    // afterwards, since the caller expects to go on drawing with the main one. Depth is on only
    // for the 3D model and off again for the flat drawing that follows.
    CameraEndUpdate(main);
    ClearDepth(portraitCamera);
    CameraBeginUpdate(portraitCamera);
    RenderStateSet(kZWrite, 1);
    RenderStateSet(kZTest, 1);
    // Scaled by the frame time, so the animation's pace does not depend on the frame rate.
    StepPortrait(portrait, portrait->animationSpeed * game->frameTime);
    WorldRender(portraitScene->world);
    TranslucencySorter::DrawSorted();
    CameraEndUpdate(portraitCamera);
    CameraBeginUpdate(main);
    RenderStateSet(kZWrite, 0);
    RenderStateSet(kZTest, 0);
}

void ShopperPanel::FramePortrait() {
    Sphere sphere;
    const float r = ComputeModelRadius(portraitClump, &sphere);
    FrameSetIdentity(ClumpGetFrame(portraitClump));
    PlaceCameraBefore(portraitCamera, Vector3{0, 0, 0}, r);
}

void ShopperPanel::OnFollow(Button* pressed) {
    ShopperPanel* panel = PanelOf(pressed);
    VornGame* game = panel ? panel->game : nullptr;
    if (!game) return;
    // Works as a toggle: a second press gives the earlier view back. Starting to follow needs a
    // selected shopper.
    if (game->cameraFollow) {
        RestoreCameraView();
        game->cameraFollow = 0;
    } else if (game->selectedShopper) {
        FocusCameraOnSelection();
    }
}

void ShopperPanel::OnClose(Button* pressed) {
    ShopperPanel* panel = PanelOf(pressed);
    VornGame* game = panel ? panel->game : nullptr;
    if (!game) return;
    game->cameraFollow = 0;
    // Dropping the selection is what closes the panel, as the next Update finds no shopper and
    // clears shown and visible.
    game->selectedShopper = nullptr;
    RestoreCameraView();
}
