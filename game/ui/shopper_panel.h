// The information panel of the selected shopper in the top-right corner: a
// 3D portrait facing the viewer with its own sub-camera and scene, icons of
// its age group, transport and wealth, icons with bars for its hunger,
// boredom and happiness, the icon of the place it heads for, its cash and
// bags; close and follow buttons.
#pragma once

#include <cstdint>
#include <vector>

#include "app/framework/panel.h"
#include "game/ui/panel_labels.h"

class AnimatedModel;
class Picture;
class Scene;
class Shopper;
class VornGame;
struct Camera;
struct Clump;
struct Sphere;

// The largest reach of the clump's rendered atomics from the origin (the
// output's centre); 1 when no atomic qualifies.
float ComputeModelRadius(Clump* clump, Sphere* out);

// An icon variant (1 to 5) and a bar length (0 to 32 pixels) of a need.
struct NeedGauge {
    int32_t variant = 1;
    int32_t bar = 0;
};
// Each keeps `previous` as the variant on a value that no range covers; a
// divisor of 0 gives an empty bar.
NeedGauge HungerGauge(int32_t hunger, int32_t limit, int32_t previous);
NeedGauge BoredomGauge(int32_t boredom, int32_t limit, int32_t previous);
NeedGauge HappinessGauge(int32_t happiness, int32_t threshold, int32_t previous);

class ShopperPanel : public Panel {
public:
    explicit ShopperPanel(VornGame* game);
    ~ShopperPanel() override;
    ShopperPanel(const ShopperPanel&) = delete;
    ShopperPanel& operator=(const ShopperPanel&) = delete;

    void Update() override;
    // Only in play and build mode while a shopper is selected.
    void Draw();
    // The icon of the place the selected shopper heads for.
    void DrawTargetPicture();
    // The names of the selected shopper's age group, transport and wealth
    // left of their icons, the moods' names right of theirs and the bag
    // count's and cash's names under them; none without a selection.
    std::vector<PanelLabel> Labels() const;
    // Drops the portrait; the next drawing builds it again.
    void ClearPreview();
    void Close() { visible = 0; }
    bool Loaded() const;
    bool Hovered() const { return visible && background && background->hovered; }
    static void OnFollow(Button* pressed);
    static void OnClose(Button* pressed);

    VornGame* game = nullptr;
    int32_t shown = 0;
    Picture* happyIcon = nullptr;
    Picture* boredIcon = nullptr;
    Picture* hungerIcon = nullptr;
    Picture* transportIcon = nullptr;
    Picture* ageIcon = nullptr;
    Picture* wealthIcon = nullptr;
    Picture* ageIcons[8] = {};
    Picture* happyIcons[5] = {};
    Picture* boredIcons[5] = {};
    Picture* hungerIcons[5] = {};
    Picture* happyBar = nullptr;
    Picture* boredBar = nullptr;
    Picture* hungerBar = nullptr;
    Picture* wealthIcons[4] = {};
    Picture* transportIcons[4] = {};
    Scene* portraitScene = nullptr;
    Clump* portraitClump = nullptr;
    Camera* portraitCamera = nullptr;
    AnimatedModel* portrait = nullptr;
    // The gauges of the last update.
    NeedGauge hunger, boredom, happiness;
    // Portrait copies made.
    int32_t portraitsBuilt = 0;

private:
    void DrawInfo();
    void RenderPortrait(Shopper* shopper);
    void FramePortrait();
    Shopper* Selected() const;
};
