// The right button's selection on the real map: people by their model
// names, units and shops picked or under the cursor, special rooms and
// the promotions over an atrium, and the tool that blocks it.
#include <memory>
#include <string>
#include <vector>

#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/people/services.h"
#include "game/ui/services.h"
#include "tests/game/mall/play_fixture.h"
#include "tests/game/mall/tools_fixture.h"

namespace {

class Promotions : public PromotionPanelService {
public:
    void Show() override {
        shown = true;
        ++shows;
    }
    bool Visible() const override { return shown; }
    bool shown = false;
    int shows = 0;
};

// The main panel's side of a right click, recorded.
class Panel : public play::FakeMainPanel {
public:
    using play::FakeMainPanel::FakeMainPanel;
    PromotionPanelService* Promotions() override { return &promotions; }
    void RefreshShopNameField() override { calls->push_back("name"); }
    void ClearShopperPreview() override { calls->push_back("preview"); }
    void OpenSpecialRoom(MallObject* room) override {
        calls->push_back("room");
        opened = room;
    }
    void HideStaffPopup() override { calls->push_back("popup"); }
    ::Promotions promotions;
    MallObject* opened = nullptr;
};

// A picked person: a model with a model name that is also every kind of person.
class Person : public ModelObject, public play::FakePerson {
public:
    Person(VornGame* game, const char* model) : ModelObject(game, "none.dff") {
        kind = kPerson;
        AssignOwnedString(&name, model);
    }
};

class RightClick : public Tools {
protected:
    void SetUp() override {
        Tools::SetUp();
        storey = Storey(0);
        map->viewFloor = storey;
        game->mainPanel = &recorder;
    }
    // The slots hold borrowed shops: emptied before the units go.
    void TearDown() override {
        game->selectedUnit = nullptr;
        game->selectedPlace = nullptr;
        for (auto& unit : units) {
            for (int32_t k = 0; k < unit->slotCount; ++k)
                if (unit->slots[k]) unit->slots[k]->unit = nullptr;
            delete[] unit->slots;
            unit->slots = nullptr;
            unit->slotCount = 0;
        }
        units.clear();
        Tools::TearDown();
    }
    // A click with the picked object (or none) over block (row, column).
    void Click(ModelObject* picked, int32_t row = 5, int32_t column = 5) {
        calls.clear();
        Cursor(row, column);
        map->pickedObject = picked;
        map->HandleRightClick();
    }
    Shop* NewShop(const char* name) {
        Tokenizer line((std::string(name) + ",2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Shop").c_str());
        auto* shop = new Shop(game, &line, 0, 1);
        owned.push_back(shop);
        return shop;
    }
    // A unit with `count` slots; the shops given fill the slots named.
    MallUnit* NewUnit(int32_t count, std::vector<std::pair<int32_t, Shop*>> filled) {
        Tokenizer line("./data/u0.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small");
        auto unit = std::make_unique<MallUnit>(game, &line, 1);
        if (count > 0) {
            unit->slotCount = static_cast<uint8_t>(count);
            unit->slots = new Shop* [count] {};
            for (auto [k, shop] : filled) {
                unit->slots[k] = shop;
                shop->unit = unit.get();
            }
        }
        units.push_back(std::move(unit));
        return units.back().get();
    }
    void Leaves(const char* what) {
        const play::Calls left{"popup", "unselect1", "menus1"};
        ASSERT_GE(calls.size(), 3u) << what;
        EXPECT_EQ(play::Calls(calls.begin(), calls.begin() + 3), left) << what;
    }

    Panel recorder{&calls};
    MallFloor* storey = nullptr;
    std::vector<std::unique_ptr<MallUnit>> units;
};

TEST_F(RightClick, PeopleBySubstringOfTheirModelNames) {
    Person shopper(game, "./data/models/people/shopper1.dff");
    Person celebrity(game, "./data/models/people/celeb2.dff");
    Person thief(game, "./data/models/people/criminal/thief.dff");
    Person dog(game, "./data/models/people/criminal/pests/dog.dff");
    Person cleaner(game, "./data/models/people/staff/maint/cleaner.dff");
    Person horse(game, "./data/models/people/horse.dff");

    Click(&shopper);
    EXPECT_EQ(game->selectedShopper, &shopper);
    EXPECT_EQ(game->personSelectedNow, 1);
    Leaves("shopper");
    EXPECT_EQ(calls.back(), "preview");
    // The selected shopper again: only the pop-up hides, the panels stay.
    Click(&shopper);
    EXPECT_EQ(calls, play::Calls{"popup"});
    EXPECT_EQ(game->selectedShopper, &shopper);

    game->personSelectedNow = 0;
    Click(&celebrity);
    EXPECT_EQ(game->selectedCelebrity, &celebrity);
    EXPECT_EQ(game->personSelectedNow, 0);
    Leaves("celebrity");
    Click(&celebrity);
    EXPECT_EQ(calls, play::Calls{"popup"});

    Click(&thief);
    EXPECT_EQ(game->selectedCriminal, &thief);
    Leaves("criminal");
    // A pest is a criminal no one selects; nor an unknown person, even over a shop.
    Shop* shop = NewShop("./data/models/shops/food/burger1.dff");
    At(storey, 5, 5)->cell.cellKind = cover::kShop;
    At(storey, 5, 5)->cell.link = shop;
    game->selectedCriminal = nullptr;
    for (Person* nobody : {&dog, &horse}) {
        Click(nobody);
        EXPECT_EQ(calls, play::Calls{"popup"}) << nobody->name;
        EXPECT_EQ(game->selectedCriminal, nullptr);
        EXPECT_EQ(game->selectedPlace, nullptr);
    }

    // Staff: everything else let go, menus closed, no selection cleared.
    game->selectedPlace = shop;
    game->selectedShopper = &shopper;
    game->selectedCelebrity = &celebrity;
    Click(&cleaner);
    EXPECT_EQ(calls, (play::Calls{"popup", "menus1"}));
    EXPECT_EQ(game->selectedStaff, static_cast<StaffService*>(&cleaner));
    EXPECT_EQ(game->selectedPlace, nullptr);
    EXPECT_EQ(game->selectedShopper, nullptr);
    EXPECT_EQ(game->selectedCelebrity, nullptr);
    // The member being placed is not selected; the pop-up still hides.
    game->personBeingPlaced = &cleaner;
    Click(&cleaner);
    EXPECT_EQ(game->selectedStaff, nullptr);
    game->personBeingPlaced = nullptr;
}

TEST_F(RightClick, UnitsAndShopsPickedOrUnderTheCursor) {
    Shop* second = NewShop("./data/models/shops/food/burger1.dff");
    Shop* third = NewShop("./data/models/shops/food/pizza1.dff");
    MallUnit* empty = NewUnit(3, {});
    MallUnit* filled = NewUnit(3, {{2, third}, {1, second}});
    MallUnit* plain = NewUnit(0, {});
    struct Case {
        const char* what;
        ModelObject* picked;
        int32_t blockKind;
        void* occupant;
        MallUnit* unit;
        MallObject* place;
        bool refreshed;
    };
    const Case cases[] = {
        {"unit, every slot empty", empty, 0, nullptr, empty, nullptr, true},
        {"unit, first filled slot", filled, 0, nullptr, filled, second, true},
        {"unit without slots", plain, 0, nullptr, plain, nullptr, false},
        {"shop", third, 0, nullptr, filled, third, true},
        {"unit block", nullptr, cover::kUnit, filled, filled, second, true},
        {"shop block", nullptr, cover::kShop, third, filled, third, true},
        // A plain block lets the block under it decide.
        {"block over a unit", At(storey, 1, 1), cover::kUnit, empty, empty, nullptr, true},
    };
    for (const Case& c : cases) {
        At(storey, 5, 5)->cell.cellKind = c.blockKind;
        At(storey, 5, 5)->cell.link = c.occupant;
        game->placeSelectedNow = 0;
        Click(c.picked);
        Leaves(c.what);
        EXPECT_EQ(game->placeSelectedNow, 1) << c.what;
        EXPECT_EQ(game->selectedUnit, c.unit) << c.what;
        EXPECT_EQ(game->selectedPlace, c.place) << c.what;
        EXPECT_EQ(calls.back() == "name", c.refreshed) << c.what;
    }
    // An empty block, or no cursor at all: nothing but the pop-up.
    At(storey, 5, 5)->cell.cellKind = 0;
    Click(nullptr);
    EXPECT_EQ(calls, play::Calls{"popup"});
    delete map->cursorBlock;
    map->cursorBlock = nullptr;
    calls.clear();
    map->HandleRightClick();
    EXPECT_EQ(calls, play::Calls{"popup"});
}

TEST_F(RightClick, SpecialRoomsAtriumsAndTheStaffTool) {
    MallObject* cinema = Object("./data/models/spec/cinema1.dff,5000,3,3,", false);
    MallObject* atrium = Object("./data/models/spec/atriums/atrium1.dff,5000,3,3,", false);
    Click(cinema);
    Leaves("picked room");
    EXPECT_EQ(recorder.opened, cinema);
    recorder.opened = nullptr;
    At(storey, 5, 5)->cell.cellKind = cover::kSpecialRoom;
    At(storey, 5, 5)->cell.link = cinema;
    Click(nullptr);
    EXPECT_EQ(calls.back(), "room");
    EXPECT_EQ(recorder.opened, cinema);

    // The atrium's own model is no special room: its block shows the promotions once.
    At(storey, 5, 5)->cell.cellKind = cover::kAtrium;
    At(storey, 5, 5)->cell.link = atrium;
    recorder.opened = nullptr;
    Click(atrium);
    Leaves("atrium");
    EXPECT_EQ(recorder.promotions.shows, 1);
    EXPECT_EQ(recorder.opened, nullptr);
    Click(atrium);
    EXPECT_EQ(calls, play::Calls{"popup"});
    EXPECT_EQ(recorder.promotions.shows, 1);

    // The staff tool: the click lets the hiring go (the selection cleared
    // with the worker being placed) and selects nothing, not even the pop-up.
    Person shopper(game, "./data/models/people/shopper1.dff");
    map->toolMode = 32;
    Click(&shopper);
    EXPECT_EQ(calls, play::Calls{"unselect1"});
    EXPECT_EQ(game->selectedShopper, nullptr);
    map->toolMode = 0;
}

} // namespace
