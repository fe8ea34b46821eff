// The view of one hired staff member in the top-right corner while it is
// selected: a live portrait, its wage, jobs, years employed and name, its
// work area highlighted on the storey in view, and buttons to close, dismiss,
// move or follow it.
#pragma once

#include <cstdint>

#include "game/ui/member_panels.h"
#include "game/ui/staff_panel.h"

class AnimatedModel;
class Button;
class StaffMember;
class StaffService;
struct Clump;

class StaffPopup : public MenuPanel {
public:
    // Top-right, hidden, with its portrait view.
    explicit StaffPopup(VornGame* game);
    ~StaffPopup() override;

    // Shown and kept in step with the game's selected staff member.
    void Update() override;
    // Background, buttons, the overlay, then the portrait.
    void Draw();
    void AnimatePortrait();
    void DrawOverlay();
    // Hidden, with the portrait of the selected member made anew.
    void Reset();
    // Hidden with no portrait.
    void Close() override;

    // The kind of a member by its model name: 1 maintenance, 2 security, 3
    // costumed, 0 none.
    static int32_t KindByName(const char* modelName);
    // The years since the member was hired, as the overlay shows them.
    static std::string YearsText(const StaffMember* member);

    static void OnClose(Button* button);
    static void OnDismiss(Button* button);
    static void OnMove(Button* button);
    static void OnFollow(Button* button);

    // Costume changes of the selected member ask for a new portrait.
    static void CostumeChanged(VornGame* game, class PersonnelStaff* member);

    Clump* portraitClump = nullptr;
    AnimatedModel* portrait = nullptr;
    StaffService* shownPerson = nullptr;
    int32_t overlayDirty = 0;
    int32_t cachedWage = 0;
    int32_t cachedJobs = 0;
    int32_t rebuildRequested = 0;
    // Dismissed, dismissal pending (the game's update clears the selection
    // when both are set).
    int32_t flags[2] = {};
    PanelPreview* view = nullptr;

private:
    StaffMember* Selected() const;
    void DropPortrait();
    void MakePortrait(StaffMember* member);
    void FollowAnimation(StaffMember* member);
    void HighlightWorkArea(StaffMember* member);
    void ClearMapHighlight();
    void EndFollow();
    void CloseStaffPanel();
    void Move();
};
