// The shop panel: opens while a shop is selected, with a turning preview of
// the shop in its unit, the shop's figures, an editable name, rent and markup
// sliders and buttons stepping through the game's floor and wall textures.
// Apply writes textures, rent, markup and name into the unit and its shops.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/textentry.h"

class Button;
class Font;
class MallFloor;
class MallUnit;
class Scene;
class Shop;
class SliderButton;
class VornGame;
struct Camera;
struct Clump;
struct Material;

class ShopPanel;

// The panel picture with its buttons and the name field; leads back to the
// shop panel for the button handlers.
class ShopPanelBackground : public TextEntryPanel {
public:
    ShopPanelBackground(ShopPanel* panel, VornGame* game, float x, float y, Font* font);
    ShopPanel* shopPanel = nullptr;
};

class ShopPanel {
public:
    ShopPanel(VornGame* game, Font* font);
    ~ShopPanel();
    ShopPanel(const ShopPanel&) = delete;
    ShopPanel& operator=(const ShopPanel&) = delete;

    void Update();
    void Draw();
    void DrawTips();
    // Shows the name field with the selected shop's name.
    void RefreshNameField();
    // Hides the field and drops the previews.
    void Close();

    // The button handlers (rows 1 to 8 of the panel's table).
    static void PreviousWallTexture(Button* button);
    static void NextWallTexture(Button* button);
    static void PreviousFloorTexture(Button* button);
    static void NextFloorTexture(Button* button);
    static void Apply(Button* button);
    static void Cancel(Button* button);
    static void DragRentSlider(Button* button);
    static void DragMarkupSlider(Button* button);

    // What the handlers do.
    void StepWallTexture(int32_t direction);
    void StepFloorTexture(int32_t direction);
    void ApplyChanges();
    void CancelChanges();

    // The selected shop (not a unit), null without one.
    Shop* SelectedShop() const;
    // The storey whose unit list holds the unit, else the one at its height.
    MallFloor* StoreyOfUnit(const MallUnit* unit) const;
    bool Loaded() const;
    bool Hovered() const;

    int32_t visible = 0;
    int32_t changed = 0;
    VornGame* game = nullptr;
    Camera* previewCamera = nullptr;
    float angle = 0.0f;
    float slotOffsetX = 0.0f, slotOffsetZ = 0.0f;
    Font* font = nullptr;
    float x = 0.0f, y = 0.0f;
    int32_t turned = 0;
    int32_t rentDragging = 0, markupDragging = 0;
    ShopPanelBackground* background = nullptr;
    int16_t rentChoice = 0, markupChoice = 0;
    SliderButton* rentSlider = nullptr;
    SliderButton* markupSlider = nullptr;
    Clump* shopPreview = nullptr;
    MallUnit* unitType = nullptr;
    Clump* unitPreview = nullptr;
    Scene* previewScene = nullptr;
    Material* wallChoice = nullptr;
    Material* floorChoice = nullptr;
    int32_t retexture = 0;

private:
    void DropPreviews();
    void OnSelectionChanged(Shop* shop, MallUnit* unit);
    void UpdateUnitPreview();
    void UpdateShopPreview(Shop* shop);
    void DrawSwatches(Camera* main);
    void DrawShopIcon(Shop* shop, Camera* main);
    void DrawTexts(Shop* shop);
    // The y of a slider's figure: it rides on the knob, its glyph cells
    // from the knob's top edge up, clear of the knob.
    float ValueLineOver(const SliderButton* knob) const;
    void DrawPreview(Camera* main);
    // Lays the floor material on the 3 x 3 blocks round (row, column) of the
    // storey; blocks off the grid are left out.
    void RefloorSquare(MallFloor* storey, int32_t row, int32_t column, Material* material);
};

// The variant digit of a model file: the first digit of its file name, -1 for none.
int32_t ShopVariantDigit(const char* modelFile);
// A placing date as the panels show it: "03/2031", "11/2031".
std::string MonthYearText(int32_t month, int32_t year);
