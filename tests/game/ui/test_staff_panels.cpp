// The staff panel and the staff pop-up over the generated data: the kinds,
// type and research rows, research booking, hiring into the staff tool, the
// pop-up's work area, moving and re-placing, the years employed, dismissing
// while followed, and both 3D views drawn inside their viewports only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/viewcamera.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "game/mall/mallblock.h"
#include "game/mall/mapfile.h"
#include "game/mall/maprules.h"
#include "game/mall/techtree.h"
#include "game/people/personnel.h"
#include "game/people/security.h"
#include "game/people/staff.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/game/people/list_scene.h"
#include "tests/game/ui/panel_fixture.h"
#include "tests/support/generated_data.h"

namespace {

using ui_test::PanelTest;

constexpr int kMaint = 1, kSecurity = 2, kPersonnel = 3;
constexpr float kFrameTime = 0.05f;

class FakeCameraControl : public CameraControlService {
public:
    int32_t ClampPosition(Vector3*) override { return 1; }
    void Raise(Vector3*) override {}
    void Lower(Vector3*) override {}
    void TiltUp(float) override {}
    void TiltDown(float) override {}
    void RestoreView() override { ++restores; }
    int restores = 0;
};

class StaffPanels : public PanelTest {
protected:
    void SetUp() override {
        Start(800, 600, GeneratedData());
        game->levelNumber = 1;
        game->frameTime = kFrameTime;
        game->month = 3;
        game->year = 2;
        game->worldScene = &scene;
        game->cameraControl = &cameraControl;
        LoadMaintenanceTypes(game, nullptr);
        LoadSecurityTypes(game, nullptr);
        LoadPersonnelTypes(game, nullptr);
        game->techTree = new TechTree([this](uint16_t id) { game->OnResearchComplete(id); });
        game->techTree->LoadCategory("maintenance", "./data/models/people/staff/main/research.csv",
                                     game);
        game->techTree->LoadCategory("security", "./data/models/people/staff/security/research.csv",
                                     game);
        game->techTree->LoadCategory("personel", "./data/models/people/staff/person/research.csv",
                                     game);
        // The real building tools of a map of fields only.
        map = new MallMap(game, 0);
        game->map = map;
        panel = new MainPanel(game);
        game->mainPanel = panel;
        panel->CreateMenus();
        ASSERT_EQ(panel->MenuFailure(), nullptr);
        panel->Reset();
        staff = panel->staffPanel;
        popup = panel->staffPopup;
    }
    void TearDown() override {
        if (game) {
            game->selectedStaff = nullptr;
            if (panel) panel->DestroyMenus();
            game->mainPanel = nullptr;
            delete panel;
            if (game->personBeingPlaced) {
                game->personBeingPlaced->RemoveFromWorld();
                delete game->personBeingPlaced;
                game->personBeingPlaced = nullptr;
            }
            delete map;
            game->map = nullptr;
            scene.Clear();
            game->worldScene = nullptr;
            game->cameraControl = nullptr;
            delete game->techTree;
            game->techTree = nullptr;
            for (ObjectList** list :
                 {&game->maintTypes, &game->securityTypes, &game->personnelTypes}) {
                if (*list) DeleteObjectList(*list);
                *list = nullptr;
            }
        }
        PanelTest::TearDown();
    }

    // Runs a handler of a panel as its button's click does.
    static void Press(Panel* on, ButtonHandler handler, int row = 0) {
        PushButton* button = on->FindButton(handler);
        ASSERT_NE(button, nullptr);
        for (PanelChild* n = on->children; n && row > 0; n = n->next)
            if (n->button && n->button->legendIndex == button->legendIndex + row) {
                handler(n->button);
                return;
            }
        handler(button);
    }
    std::vector<std::u16string> TypeRows() const {
        std::vector<std::u16string> names;
        for (int r = 0; r < StaffPanel::kRows; ++r)
            if (StaffMember* t = staff->TypeOfRow(r)) names.emplace_back(t->displayName);
        return names;
    }
    int RowOfType(const char16_t* name) const {
        const std::vector<std::u16string> rows = TypeRows();
        auto it = std::find(rows.begin(), rows.end(), name);
        return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
    }
    ResearchItem* Item(uint16_t id) const { return game->techTree->FindItem(id); }

    // The staff tool's placement on a map of fields only: the hired count,
    // crime and entertainment effects and the list.
    void Place() {
        ASSERT_EQ(map->toolMode, 32);
        map->cursorState = 2;
        map->PlacePiece(1, 0, 0);
    }
    // Hires the type of a row of a kind and places it.
    StaffMember* HireAndPlace(ButtonHandler kindHandler, const char16_t* type) {
        staff->Open();
        Press(staff, kindHandler);
        EXPECT_GE(RowOfType(type), 0);
        Press(staff, StaffPanel::OnTypeRow, RowOfType(type));
        Press(staff, StaffPanel::OnHire);
        auto* member = dynamic_cast<StaffMember*>(game->personBeingPlaced);
        Place();
        return member;
    }

    // Pixels that differ between two frames, inside and outside a raster
    // rectangle (top-left origin).
    struct Changes {
        int inside = 0, outside = 0;
    };
    Changes Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int rx, int ry,
                    int rw, int rh) const {
        Changes c;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (At(a, x, y) == At(b, x, y)) continue;
                const bool in = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
                (in ? c.inside : c.outside) += 1;
            }
        return c;
    }

    ListScene scene;
    FakeCameraControl cameraControl;
    MallMap* map = nullptr;
    StaffPanel* staff = nullptr;
    StaffPopup* popup = nullptr;
};

TEST_F(StaffPanels, OpensOnTheCostumedStaffWithTheFirstTypePreviewed) {
    ASSERT_NE(staff->FirstTypeRow(), nullptr);
    ASSERT_NE(staff->FirstResearchRow(), nullptr);
    // The manage menu shows the panel.
    static_cast<MenuPanel*>(staff)->Show();
    EXPECT_TRUE(staff->visible);
    EXPECT_EQ(staff->kind, kPersonnel);
    ASSERT_NE(staff->previewedType, nullptr);
    // The table's first line heads the list.
    EXPECT_EQ(std::u16string(staff->previewedType->displayName), u"Mall mascot");
    EXPECT_EQ(staff->typeRow, 0);
    ASSERT_NE(staff->researchCategory, nullptr);
    EXPECT_EQ(staff->researchCategory->name, "personel");
    EXPECT_NE(staff->progressBar, nullptr);
    EXPECT_NE(staff->typeFramePicture, nullptr);
    // Hiding closes: no pictures, no preview.
    static_cast<MenuPanel*>(staff)->Hide();
    EXPECT_FALSE(staff->visible);
    EXPECT_EQ(staff->previewedType, nullptr);
    EXPECT_EQ(staff->progressBar, nullptr);
    EXPECT_EQ(staff->typeRow, -1);
}

TEST_F(StaffPanels, LockedTypesAppearWhenTheirResearchCompletesAndRowsFollowTheType) {
    staff->Open();
    EXPECT_EQ(RowOfType(u"Magician"), -1);
    EXPECT_EQ(RowOfType(u"Singer"), -1);
    EXPECT_EQ(TypeRows().size(), 7u);
    // The mascot (type 0), previewed first, lists only its own level's
    // item; the seasonal entertainer (type 8) has none.
    EXPECT_EQ(staff->ResearchOfRow(0), Item(1004));
    EXPECT_EQ(staff->ResearchOfRow(1), nullptr);
    Press(staff, StaffPanel::OnTypeRow, RowOfType(u"Seasonal entertainer"));
    EXPECT_EQ(staff->ResearchOfRow(0), nullptr);
    Press(staff, StaffPanel::OnTypeRow, RowOfType(u"Mall mascot"));
    EXPECT_EQ(staff->ResearchOfRow(0), Item(1004));
    EXPECT_EQ(staff->ResearchOfRow(1), nullptr);
    Press(staff, StaffPanel::OnResearchRow, 0);
    EXPECT_EQ(staff->selectedResearch, Item(1004));
    // Another type clears the chosen item; the musician (type 4) waits for
    // "Stage lighting", which needs "New costumes" first.
    Press(staff, StaffPanel::OnTypeRow, RowOfType(u"Musician"));
    EXPECT_EQ(staff->selectedResearch, nullptr);
    EXPECT_EQ(staff->researchRow, -1);
    EXPECT_EQ(staff->ResearchOfRow(0), nullptr);

    game->techTree->StartResearch(Item(1004));
    for (int i = 0; i < 400 && Item(1004)->state != 3; ++i) game->techTree->Tick(1.0f);
    ASSERT_EQ(Item(1004)->state, 3);
    EXPECT_NE(RowOfType(u"Magician"), -1);
    EXPECT_EQ(TypeRows().size(), 8u);
    EXPECT_EQ(staff->ResearchOfRow(0), Item(1005));
    // The maintenance kind lists its own types and category.
    Press(staff, StaffPanel::OnMaintenance);
    EXPECT_EQ(staff->kind, kMaint);
    EXPECT_EQ(staff->researchCategory->name, "maintenance");
    EXPECT_EQ(std::u16string(staff->previewedType->displayName), u"Sweeper");
    EXPECT_EQ(RowOfType(u"Janitor"), -1);
    EXPECT_EQ(RowOfType(u"Engineer"), -1);
    EXPECT_EQ(TypeRows().size(), 5u);
    // A row past the offered types previews nothing.
    Press(staff, StaffPanel::OnTypeRow, 8);
    EXPECT_EQ(staff->previewedType, nullptr);
    EXPECT_EQ(staff->ResearchOfRow(0), nullptr);
}

TEST_F(StaffPanels, ResearchIsBookedOnceAndItsBarIsClamped) {
    staff->Open();
    Press(staff, StaffPanel::OnTypeRow, RowOfType(u"Mall mascot"));
    Press(staff, StaffPanel::OnResearchRow, 0);
    ResearchItem* item = Item(1004);
    ASSERT_EQ(staff->selectedResearch, item);
    Press(staff, StaffPanel::OnResearch);
    Press(staff, StaffPanel::OnResearch);
    EXPECT_EQ(item->state, 2);
    EXPECT_EQ(game->techTree->active->count, 1);
    const FinanceBlock& f = game->blocks.finance;
    for (const FinancePeriod* p : {&f.allTime, &f.thisMonth, &f.thisYear})
        EXPECT_EQ(p->research, item->price);
    // Nothing chosen, nothing booked.
    Press(staff, StaffPanel::OnTypeRow, 0);
    Press(staff, StaffPanel::OnResearch);
    EXPECT_EQ(f.allTime.research, item->price);

    // The bar's length: progress x 202 / length, at most 202, whole for a
    // length of 0.
    Press(staff, StaffPanel::OnTypeRow, RowOfType(u"Mall mascot"));
    Press(staff, StaffPanel::OnResearchRow, 0);
    const struct {
        uint16_t progress, length;
        float width;
    } bars[] = {{5, 20, 50}, {20, 20, 202}, {30, 20, 202}, {7, 0, 202}};
    for (const auto& b : bars) {
        item->progress = b.progress;
        item->length = b.length;
        Shot("staff_bar", [this] { staff->Draw(); });
        ASSERT_NE(staff->progressBar->tiles, nullptr);
        EXPECT_EQ(staff->progressBar->tiles->width, b.width) << b.progress << "/" << b.length;
    }
}

TEST_F(StaffPanels, HiringWhilePlacingAnotherReplacesIt) {
    staff->Open();
    game->state = 32;
    Press(staff, StaffPanel::OnHire);
    StaffService* first = game->personBeingPlaced;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(std::string(first->ModelName()).find("person/mascot"), std::string::npos);
    EXPECT_EQ(game->placementWord, kPersonnel);
    EXPECT_EQ(first->Active(), 0);
    EXPECT_EQ(map->toolMode, 32);
    EXPECT_EQ(game->state, 16);
    EXPECT_FALSE(staff->visible);

    staff->Open();
    Press(staff, StaffPanel::OnSecurity);
    Press(staff, StaffPanel::OnHire);
    // The first is gone (the sanitizer build sees a double deletion).
    ASSERT_NE(game->personBeingPlaced, nullptr);
    EXPECT_EQ(game->placementWord, kSecurity);
    EXPECT_EQ(map->toolMode, 32);
    EXPECT_NE(std::string(game->personBeingPlaced->ModelName()).find("security/guard"),
              std::string::npos);
    // Hiring again while placing: the tool stays, one member is placed.
    staff->Open();
    Press(staff, StaffPanel::OnMaintenance);
    Press(staff, StaffPanel::OnHire);
    EXPECT_EQ(game->placementWord, kMaint);
    EXPECT_EQ(map->toolMode, 32);
}

TEST_F(StaffPanels, ThePopUpHighlightsAMaintenanceAreaAndNoEntertainerArea) {
    StaffMember* cleaner = HireAndPlace(StaffPanel::OnMaintenance, u"Cleaner");
    ASSERT_NE(cleaner, nullptr);
    EXPECT_EQ(scene.lists[WorldSceneService::kMaintenance].count, 1);
    game->selectedStaff = cleaner;
    popup->Update();
    EXPECT_TRUE(popup->visible);
    EXPECT_NE(popup->portrait, nullptr);
    const RGBA cyan{0, 255, 255, 25};
    EXPECT_EQ(0, std::memcmp(&map->cursorColour, &cyan, sizeof cyan));

    map->cursorColour = {0, 255, 0, 100};
    StaffMember* mascot = HireAndPlace(StaffPanel::OnPersonnel, u"Mall mascot");
    game->selectedStaff = mascot;
    popup->Update();
    EXPECT_EQ(popup->shownPerson, static_cast<StaffService*>(mascot));
    EXPECT_EQ(map->cursorColour.green, 255);
    EXPECT_EQ(map->cursorColour.blue, 0);
    // A costume change asks for a new portrait at the next update.
    AnimatedModel* before = popup->portrait;
    PersonnelStaff::costumeChanged(game, static_cast<PersonnelStaff*>(mascot));
    EXPECT_EQ(popup->rebuildRequested, 1);
    popup->Update();
    EXPECT_EQ(popup->rebuildRequested, 0);
    EXPECT_NE(popup->portrait, nullptr);
    (void)before;
    // No selection: hidden, no portrait.
    game->selectedStaff = nullptr;
    popup->Update();
    EXPECT_FALSE(popup->visible);
    EXPECT_EQ(popup->portrait, nullptr);
}

// The work area is highlighted with the first block type of the table, the
// list's tail (the table loader puts each row at the head).
TEST_F(StaffPanels, TheWorkAreaHighlightTakesTheTablesFirstBlockType) {
    game->blockTypes = new ObjectList;
    game->LoadBlockTypes("./data/models/objects/blocks.csv", game->blockTypes);
    ASSERT_GE(game->blockTypes->count, 2);
    StaffMember* cleaner = HireAndPlace(StaffPanel::OnMaintenance, u"Cleaner");
    ASSERT_NE(cleaner, nullptr);
    game->selectedStaff = cleaner;
    popup->Update();
    EXPECT_EQ(map->piece, static_cast<ModelObject*>(game->blockTypes->tail));
    if (map->piece) map->piece->RemoveFromWorld();
    map->piece = nullptr;
    game->selectedStaff = nullptr;
    DeleteObjectList(game->blockTypes);
    game->blockTypes = nullptr;
}

TEST_F(StaffPanels, MovingAndPlacingAgainChangesNoCounts) {
    game->blocks.level.crimePercent = 40;
    StaffMember* guard = HireAndPlace(StaffPanel::OnSecurity, u"Guard");
    StaffMember* mascot = HireAndPlace(StaffPanel::OnPersonnel, u"Mall mascot");
    ASSERT_TRUE(guard && mascot);
    StaffMember* guardType = guard->TypePrototype();
    StaffMember* mascotType = mascot->TypePrototype();
    const int16_t crime = game->blocks.level.crimePercent;
    const int32_t rating = game->blocks.rating.staffContribution;
    EXPECT_EQ(crime, 40 - guard->wage / 100);
    EXPECT_EQ(rating, mascot->wage / 20);
    EXPECT_EQ(guardType->hiredCount, 1);

    for (StaffMember* member : {guard, mascot}) {
        game->selectedStaff = member;
        popup->Update();
        Press(popup, StaffPopup::OnMove);
        EXPECT_EQ(game->personBeingPlaced, static_cast<StaffService*>(member));
        EXPECT_EQ(member->List(), nullptr);
        EXPECT_EQ(member->active, 0);
        EXPECT_EQ(game->selectedStaff, nullptr);
        EXPECT_EQ(map->toolMode, 32);
        Place();
        EXPECT_EQ(game->personBeingPlaced, nullptr);
        EXPECT_NE(member->List(), nullptr);
    }
    EXPECT_EQ(game->blocks.level.crimePercent, crime);
    EXPECT_EQ(game->blocks.rating.staffContribution, rating);
    EXPECT_EQ(guardType->hiredCount, 1);
    EXPECT_EQ(mascotType->hiredCount, 1);
    EXPECT_EQ(scene.lists[WorldSceneService::kSecurity].count, 1);
    EXPECT_EQ(scene.lists[WorldSceneService::kPersonnel].count, 1);
}

TEST_F(StaffPanels, YearsEmployedAndDismissingWhileFollowed) {
    StaffMember* guard = HireAndPlace(StaffPanel::OnSecurity, u"Guard");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(StaffPopup::YearsText(guard), "0.00");
    game->month += 1;
    EXPECT_EQ(StaffPopup::YearsText(guard), "0.08");
    game->month += 11;
    EXPECT_EQ(StaffPopup::YearsText(guard), "1.00");

    game->selectedStaff = guard;
    popup->Update();
    game->cameraFollow = 1;
    const int restores = cameraControl.restores;
    Press(popup, StaffPopup::OnDismiss);
    EXPECT_EQ(cameraControl.restores, restores + 1);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(guard->removeFlag, 1);
    EXPECT_EQ(game->selectedStaff, nullptr);
    EXPECT_FALSE(popup->visible);
    EXPECT_EQ(popup->portrait, nullptr);
}

TEST_F(StaffPanels, FollowClosesTheStaffPanelAndResetKeepsThePortraitHidden) {
    StaffMember* guard = HireAndPlace(StaffPanel::OnSecurity, u"Guard");
    ASSERT_NE(guard, nullptr);
    staff->Open();
    game->selectedStaff = guard;
    popup->Update();
    Press(popup, StaffPopup::OnFollow);
    EXPECT_FALSE(staff->visible);
    // Following already: the press ends it.
    game->cameraFollow = 1;
    const int restores = cameraControl.restores;
    Press(popup, StaffPopup::OnFollow);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(cameraControl.restores, restores + 1);
    EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(guard));

    // A reset (level start, map load) hides the pop-up with a new portrait.
    popup->Close();
    EXPECT_EQ(popup->portrait, nullptr);
    popup->Reset();
    EXPECT_FALSE(popup->visible);
    EXPECT_NE(popup->portrait, nullptr);
    EXPECT_EQ(popup->shownPerson, static_cast<StaffService*>(guard));
    EXPECT_EQ(popup->overlayDirty, 1);
}

TEST_F(StaffPanels, AClickOnThePopUpsCloseButtonAtTheEdgeLeavesTheCameraWhereItWas) {
    StaffMember* guard = HireAndPlace(StaffPanel::OnSecurity, u"Guard");
    ASSERT_NE(guard, nullptr);
    game->selectedStaff = guard;
    popup->Update();
    ASSERT_TRUE(popup->visible);
    PushButton* close = popup->FindButton(StaffPopup::OnClose);
    ASSERT_NE(close, nullptr);
    game->mouseX = popup->x + close->x + close->width * 0.5f;
    game->mouseY = static_cast<float>(h) - (popup->y + close->y + close->height * 0.5f);
    // The button lies where the edge scroll would move the camera.
    ASSERT_TRUE(game->mouseY <= 20 || game->mouseX >= static_cast<float>(w) - 20);
    ::Frame* view = CameraGetFrame(game->camera->camera);
    const Vector3 before = FrameGetMatrix(view)->position;
    // Hovered, pressed, released: one game update each, the map's rules in.
    game->mapRules = map->rules;
    for (int32_t button : {0, 1, 3}) {
        SCOPED_TRACE(button);
        Shot("popup_close", [this] { panel->Draw(); });
        game->leftButton = button;
        game->Update();
        const Vector3 at = FrameGetMatrix(view)->position;
        EXPECT_EQ(at.x, before.x);
        EXPECT_EQ(at.z, before.z);
    }
    game->leftButton = 0;
    game->mapRules = nullptr;
    EXPECT_FALSE(popup->visible);
    EXPECT_EQ(game->selectedStaff, nullptr);
}

// A kind holds as many members as a saved game may: the next hire is
// refused with a word on the ticker, and another kind is still hired.
TEST_F(StaffPanels, NoMoreOfAKindIsHiredThanASavedGameHolds) {
    for (size_t i = 0; i < kMaxStaffOfAKind; ++i)
        ASSERT_NE(HireAndPlace(StaffPanel::OnMaintenance, u"Sweeper"), nullptr) << i;
    ObjectList* hired = StaffListOfKind(game, kMaint);
    ASSERT_NE(hired, nullptr);
    EXPECT_EQ(static_cast<size_t>(hired->count), kMaxStaffOfAKind);
    staff->Open();
    Press(staff, StaffPanel::OnMaintenance);
    Press(staff, StaffPanel::OnHire);
    EXPECT_EQ(game->personBeingPlaced, nullptr);
    EXPECT_EQ(static_cast<size_t>(hired->count), kMaxStaffOfAKind);
    EXPECT_NE(HireAndPlace(StaffPanel::OnSecurity, u"Guard"), nullptr);
}

TEST_F(StaffPanels, StepsThroughTheHiredStaffOfTheKind) {
    StaffMember* first = HireAndPlace(StaffPanel::OnMaintenance, u"Sweeper");
    StaffMember* second = HireAndPlace(StaffPanel::OnMaintenance, u"Cleaner");
    ASSERT_TRUE(first && second);
    staff->Open();
    Press(staff, StaffPanel::OnMaintenance);
    // New members go to the head: the list is second, first.
    Press(staff, StaffPanel::OnNextStaff);
    EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(second));
    Press(staff, StaffPanel::OnNextStaff);
    EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(first));
    Press(staff, StaffPanel::OnNextStaff);
    EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(first));
    Press(staff, StaffPanel::OnPreviousStaff);
    EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(second));
    game->selectedStaff = nullptr;
    Press(staff, StaffPanel::OnPreviousStaff);
    EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(first));
}

// The previous and next buttons walk the view storey by storey until the
// chosen member's storey is in view, however far it lies.
TEST_F(StaffPanels, SteppingWalksTheViewToTheMembersStorey) {
    for (int s = 0; s < 3; ++s)
        map->storeys.Insert(new MallFloor(game, static_cast<int8_t>(s), 2, 2));
    auto storey = [this](int n) { return map->FindFloor(n); };
    MallFloor stray(game, 7, 2, 2);
    auto* member = new play::FakePerson;
    scene.lists[WorldSceneService::kMaintenance].Insert(member);
    staff->Open();
    Press(staff, StaffPanel::OnMaintenance);
    const struct {
        int view;
        MallFloor* at;
        bool forward;
        int want;
    } cases[] = {
        {2, storey(0), true, 0}, // two storeys down in one press
        {0, storey(2), false, 2}, {1, storey(1), true, 1},
        {0, &stray, true, 2}, // a storey the map does not hold: up to the top one
        {2, nullptr, false, 2},
    };
    for (const auto& c : cases) {
        map->viewFloor = storey(c.view);
        member->storey = c.at;
        game->selectedStaff = nullptr;
        Press(staff, c.forward ? StaffPanel::OnNextStaff : StaffPanel::OnPreviousStaff);
        EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(member));
        EXPECT_EQ(map->viewFloor, storey(c.want)) << c.view << " to " << c.want;
    }
    member->storey = nullptr;
}

// The panel's type model and the pop-up's portrait show inside their
// viewports and change nothing outside them.
TEST_F(StaffPanels, ViewsDrawInsideTheirViewportsOnly) {
    staff->Open();
    ASSERT_NE(staff->previewedType, nullptr);
    const std::vector<uint32_t> with = Shot("staff_panel", [this] { staff->Draw(); });
    StaffMember* shown = staff->previewedType;
    Press(staff, StaffPanel::OnTypeRow, 8);
    ASSERT_EQ(staff->previewedType, nullptr);
    const std::vector<uint32_t> without = Shot("staff_panel_empty", [this] { staff->Draw(); });
    const int vx = static_cast<int>(staff->x + 21), vy = static_cast<int>(staff->y + 78);
    Changes c = Compare(with, without, vx, vy, 60, 100);
    EXPECT_GT(c.inside, 300) << "the mascot in the view";
    // Outside the view only the type frame and the wage label differ.
    const Changes rowsOnly = Compare(with, without, 0, 0, w, h);
    EXPECT_LT(c.outside, rowsOnly.inside) << "not all of the change is outside";
    // A ring of 4 pixels round the view (the wage label sits below it).
    int outsideNearView = 0;
    for (int y = vy - 4; y < vy + 104; ++y)
        for (int x = vx - 4; x < vx + 64; ++x) {
            const bool in = x >= vx && x < vx + 60 && y >= vy && y < vy + 100;
            if (!in && At(with, x, y) != At(without, x, y)) ++outsideNearView;
        }
    EXPECT_EQ(outsideNearView, 0);
    (void)shown;

    staff->Close();
    StaffMember* guard = HireAndPlace(StaffPanel::OnSecurity, u"Guard");
    game->selectedStaff = guard;
    popup->Update();
    ASSERT_NE(popup->portrait, nullptr);
    const std::vector<uint32_t> portrait = Shot("staff_popup", [this] { popup->Draw(); });
    AnimatedModel* kept = popup->portrait;
    popup->portrait = nullptr;
    const std::vector<uint32_t> none = Shot("staff_popup_empty", [this] { popup->Draw(); });
    popup->portrait = kept;
    const int px = static_cast<int>(popup->x + 67), py = 85;
    c = Compare(portrait, none, px, py, 40, 70);
    EXPECT_GT(c.inside, 150) << "the guard in the portrait";
    EXPECT_EQ(c.outside, 0);
}

} // namespace
