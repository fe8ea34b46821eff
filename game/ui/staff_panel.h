// The staff window of the manage menu: hiring maintenance workers, guards
// and costumed entertainers, their research, and stepping through the staff
// already hired. The chosen type turns in a small 3D view of its own.
#pragma once

#include <cstdint>

#include "app/framework/previewpanel.h"
#include "game/ui/member_panels.h"

class Button;
class ListedObject;
class ModelObject;
class ObjectList;
class Picture;
class ResearchCategory;
class ResearchItem;
class StaffMember;

// A preview panel without a picture of its own: the camera and world of a
// panel's 3D view. The host's hook runs just before the world is drawn.
class PanelPreview : public PreviewPanel {
public:
    explicit PanelPreview(GameBase* owner);
    void BeforeScene() override {
        if (beforeScene) beforeScene(host);
    }
    void (*beforeScene)(void* host) = nullptr;
    void* host = nullptr;
};

class StaffPanel : public MenuPanel {
public:
    static constexpr int32_t kRows = 9;
    static constexpr int32_t kBarLength = 202;
    static constexpr int32_t kMaintenance = 1;
    static constexpr int32_t kSecurity = 2;
    static constexpr int32_t kPersonnel = 3;

    // Centred, hidden, with its 3D view.
    explicit StaffPanel(VornGame* game);
    ~StaffPanel() override;

    // The manage menu shows the panel through Open; hiding closes it.
    void Show() override { Open(); }
    void Hide() override { Close(); }
    void Open();
    void Close() override;
    // Background, buttons, the overlay, then the 3D view.
    void Draw();
    void AnimateType();
    void DrawOverlay();

    // The offered type of a row (types without missing research), null past
    // the last; the listed research item of a row likewise.
    StaffMember* TypeOfRow(int32_t row) const;
    ResearchItem* ResearchOfRow(int32_t row) const;
    // The first row button of the types and of the research items.
    PushButton* FirstTypeRow() const { return firstTypeRow; }
    PushButton* FirstResearchRow() const { return firstResearchRow; }

    static void OnHire(Button* button);
    static void OnMaintenance(Button* button);
    static void OnSecurity(Button* button);
    static void OnPersonnel(Button* button);
    static void OnClose(Button* button);
    static void OnResearch(Button* button);
    static void OnTypeRow(Button* button);
    static void OnResearchRow(Button* button);
    static void OnPreviousStaff(Button* button);
    static void OnNextStaff(Button* button);

    ResearchCategory* researchCategory = nullptr;
    ResearchItem* selectedResearch = nullptr;
    Picture* progressBar = nullptr;
    Picture* arrowPicture = nullptr;
    Picture* maintPicture = nullptr;
    Picture* securityPicture = nullptr;
    Picture* inProgressPicture = nullptr;
    Picture* donePicture = nullptr;
    int8_t typeRow = -1;
    int8_t researchRow = -1;
    Picture* typeFramePicture = nullptr;
    int32_t totalsDirty = 1;
    int32_t kind = 0;
    int32_t hiredCounts[3] = {};
    int32_t wageSums[3] = {};
    int32_t totalHired = 0;
    int32_t totalWages = 0;
    ObjectList* typeList = nullptr;
    Picture* kindPicture = nullptr;
    StaffMember* previewedType = nullptr;
    PanelPreview* view = nullptr;

private:
    void ChooseKind(int32_t kind);
    void ChooseType(int32_t row);
    void ChooseResearch(int32_t row);
    void StartResearch();
    void Hire();
    void StepStaff(bool forward);
    void RecountTotals();
    void DropPreview();
    // The row index of a button counted from a list's first row button, -1
    // for a button that is not one of its rows.
    int32_t RowOf(const Button* button, const PushButton* first) const;
    // The row buttons after the first, in legend order.
    PushButton* RowButton(const PushButton* first, int32_t row) const;

    PushButton* firstTypeRow = nullptr;
    PushButton* firstResearchRow = nullptr;
};

// Whether a staff type is offered (it waits for no research).
bool StaffTypeOffered(const ModelObject* type);
// The listed research items of a category for a staff type number: those
// waiting for nothing, at the type's level.
bool ResearchListed(const ResearchItem* item, int32_t typeNumber);
// The game's type catalogue and the world scene's list of staff kind 1
// (maintenance), 2 (security) or 3 (costumed); null for other kinds.
ObjectList* StaffTypesOfKind(VornGame* game, int32_t kind);
ObjectList* StaffListOfKind(VornGame* game, int32_t kind);
