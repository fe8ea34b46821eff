// The shop panel and the special-room panel of a built main panel: apply and
// cancel against the unit's shops and the storey sums, the sliders, texture
// stepping, the re-floored squares, the room's preview and floor pieces, and
// both panels drawn offscreen with their previews inside their viewports.
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/framework/clumputil.h"
#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/scene.h"
#include "app/framework/strings.h"
#include "app/framework/tokenizer.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "engine/world/worldobj.h"
#include "game/mall/mallobject.h"
#include "game/mall/shop.h"
#include "game/mall/texturelists.h"
#include "tests/game/ui/panel_fixture.h"
#include "tools/mkdata/mallblocks.h"
#include "tools/mkdata/mallobjects.h"
#include "tools/mkdata/modelkit.h"

namespace {

using ui_test::PanelTest;

// A texture of one colour (0xAARRGGBB), named.
Texture* SolidTexture(uint32_t colour, const char* name) {
    Raster* raster = RasterCreate(4, 4, 32, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888);
    uint8_t* p = RasterLock(raster, 0, RASTER_LOCK_WRITE);
    // Rows are addressed through the raster's stride, because a locked row may be longer than the
    // 16 bytes its four pixels fill. Pixel (row 2, column 3) starts at 2 x stride + 12.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            std::memcpy(p + row * raster->stride + col * 4, &colour, 4);
    RasterUnlock(raster);
    Texture* texture = TextureCreate(raster);
    TextureSetName(texture, name);
    return texture;
}

// The caller gets the material with the one reference made here and must give it back with
// MaterialDestroy. For the texture lists, TearDown does that.
Material* SolidMaterial(uint32_t colour, const char* name) {
    Material* material = MaterialCreate();
    Texture* texture = SolidTexture(colour, name);
    MaterialSetTexture(material, texture);
    TextureDestroy(texture); // the material holds it
    return material;
}

// A box model: a "floor" plate, and a body whose material wears `wallTexture`.
Clump* BoxModel(float half, float height, RGBA colour, const char* wallTexture) {
    // The body is only 0.8 of the plate's half width, so a rim of floor stays visible around it.
    // For a shop with half = 4 the plate reaches from -4 to 4 and the body from -3.2 to 3.2. Both
    // stand on y = 0.05.
    Clump* clump = ClumpCreate();
    Frame* root = FrameCreate();
    ClumpSetFrame(clump, root);
    Frame* floor = mkdata::ChildFrame(root, {0, 0, 0});
    mkdata::NameFrame(floor, "floor");
    mkdata::QuadMesh plate;
    plate.Quad({-half, 0.05f, half}, {half, 0.05f, half}, {half, 0.05f, -half},
               {-half, 0.05f, -half}, {0, 1, 0}, 0);
    Material* plateMaterial = mkdata::TexturedMaterial("fl_base");
    mkdata::AddAtomic(clump, floor, plate.Build({plateMaterial}), ATOMIC_RENDER);
    MaterialDestroy(plateMaterial); // the geometry holds it
    Frame* body = mkdata::ChildFrame(root, {0, 0, 0});
    mkdata::NameFrame(body, "shop");
    mkdata::QuadMesh box;
    box.Box({-half * 0.8f, 0.05f, -half * 0.8f}, {half * 0.8f, height, half * 0.8f}, 0);
    Material* bodyMaterial = mkdata::TexturedMaterial(wallTexture, colour);
    mkdata::AddAtomic(clump, body, box.Build({bodyMaterial}), ATOMIC_RENDER);
    MaterialDestroy(bodyMaterial);
    return clump;
}

// A missing world gives -1 rather than 0, so a check for an empty preview world fails when there
// is no world at all.
int32_t ClumpsIn(World* world) { return world ? world->clumpCount : -1; }

// Builds a two-storey mall around a real main panel: one unit with two shops on the upper storey,
// texture lists of three entries each, and a separate preview unit. The tests pick a shop with
// Select, change choices on the shop panel, then apply or cancel and compare the shops, the unit
// and the storey sums. The fixture makes the mall objects by hand and deletes them itself, so
// TearDown has to detach them from the game's lists before the map goes.
class ObjectPanels : public PanelTest {
protected:
    void SetUp() override {
        Build(800, 600);
        mkdata::OutputSet out;
        mkdata::AddMallBlocks(out);
        out.WriteTo("data");
        // The lists must exist before the first Unit() or NewShop() call, since both take entry 1
        // of each list as their starting materials. Starting in the middle leaves one step free in
        // either direction.
        game->floorTextures = List({0xFF3060C0, 0xFF30A040, 0xFFC0A030}, "fl_");
        game->wallTextures = List({0xFF808080, 0xFFB04020, 0xFF4040B0}, "wl_");
        game->map = new MallMap(game, 0);
        ground = new MallFloor(game, 0, 12, 12);
        upper = new MallFloor(game, 1, 12, 12);
        game->map->AddFloor(ground);
        game->map->AddFloor(upper);
        // The storey in view is deliberately not the one holding the shops. Code that changed the
        // viewed storey instead of the unit's own would show up in the ground sums and ground
        // squares.
        game->map->viewFloor = ground;
        // The unit and its shops stand on the upper storey.
        unit = Unit();
        upper->units.Insert(unit);
        shops[0] = NewShop("./data/models/shops/food/burger4.dff", 20);
        shops[1] = NewShop("./data/models/shops/food/burger5.dff", 20);
        unit->slots = new Shop* [2] { shops[0], shops[1] };
        unit->slotCount = 2;
        for (Shop* s : shops) s->unit = unit;
        // Sums: two shops above at rent 10, one below at rent 5, markup 0.
        upper->stats.shops = 2;
        // The sums are set by hand and must agree with each other: 2 shops x 10 = 20 here, 5 on
        // the ground, 25 in the total below. Applying a change moves them by differences, so a
        // wrong start would carry through to the results.
        upper->stats.rentSum = 20;
        ground->stats.shops = 1;
        ground->stats.rentSum = 5;
        MallStats& total = game->blocks.shopStats.storeyTotals;
        total.shops = 3;
        total.rentSum = 25;
        game->unitPreviews = new ObjectList;
        // Made by the same call as the real unit, so their fields match. It is the object the
        // panel is expected to dress with the chosen textures, which leaves the real unit
        // untouched until the choices are applied.
        preview = Unit();
        game->unitPreviews->Insert(preview);
        shopPanel = panel->shopPanel;
    }
    void TearDown() override {
        if (panel) {
            // The panels let go of their previews first, while the shops, units and materials they
            // were made from still exist.
            panel->shopPanel->Close();
            panel->specialRoomPanel->ClearPreview();
        }
        // Both units come off their lists before Forget deletes them; otherwise the storey and the
        // preview list would hold freed pointers when they are deleted in turn.
        upper->units.Remove(unit);
        game->unitPreviews->Remove(preview);
        delete game->unitPreviews;
        game->unitPreviews = nullptr;
        for (Shop* s : shops) Forget(s);
        // The shops were deleted on the line before, so the slots would dangle while the unit is
        // being destroyed.
        unit->slots[0] = unit->slots[1] = nullptr;
        Forget(unit);
        Forget(preview);
        delete game->map;
        game->map = nullptr;
        // The loop goes over the addresses of the game's two fields, so that each can be set to
        // null as well as freed. The material is released first, because the record is the only
        // way to reach it.
        for (ObjectList** list : {&game->floorTextures, &game->wallTextures}) {
            for (ListedObject* o = (*list)->head; o; o = o->next)
                MaterialDestroy(static_cast<TextureRecord*>(o)->material);
            DeleteObjectList(*list);
            *list = nullptr;
        }
        PanelTest::TearDown();
    }

    // Textures named prefix + index; the first entry at the head.
    ObjectList* List(const std::vector<uint32_t>& colours, const std::string& prefix) {
        auto* list = new ObjectList;
        // Insert puts a record at the head, so the colours go in last to first to end up in their
        // given order. With three colours i runs 2, 1, 0. The test comes before the decrement,
        // which keeps the unsigned index from wrapping and lets an empty vector pass.
        for (size_t i = colours.size(); i-- > 0;) {
            auto* record = new TextureRecord;
            record->material = SolidMaterial(colours[i], (prefix + std::to_string(i)).c_str());
            list->Insert(record);
        }
        return list;
    }
    // Counts from the head, so with the fixture's own lists Entry(list, 1) is the texture whose
    // name ends in 1. The walk has no end check: k must be below the list's length.
    Material* Entry(ObjectList* list, int k) {
        ListedObject* o = list->head;
        while (k-- > 0) o = o->next;
        return static_cast<TextureRecord*>(o)->material;
    }
    // Looks an entry up by its texture's name, which stays right when a test inserts more records
    // at the head and shifts the positions. Returns null if no entry has that name.
    static Material* Named(ObjectList* list, const char* texture) {
        for (ListedObject* o = list->head; o; o = o->next) {
            Material* m = static_cast<TextureRecord*>(o)->material;
            if (std::strcmp(MaterialTextureName(m), texture) == 0) return m;
        }
        return nullptr;
    }
    MallUnit* Unit() {
        Tokenizer fields("./data/unit.dff,1000,3,3,,0,0,0,0,0,0,0,0,0,2000,0,Small");
        auto* u = new MallUnit(game, &fields, 1);
        u->clump = BoxModel(6, 0.6f, {200, 200, 200, 255}, "wl_base");
        u->wallMaterials[0] = Entry(game->wallTextures, 1);
        u->floorMaterial = Entry(game->floorTextures, 1);
        return u;
    }
    Shop* NewShop(const char* model, int32_t block) {
        const std::string line =
            std::string(model) + ",2400,3,3,,1,1,1,1,1,1,1,1,15,200,100,Burger";
        Tokenizer fields(line.c_str());
        auto* s = new Shop(game, &fields, 0, 1);
        s->clump = BoxModel(4, 3, {250, 0, 250, 255}, "wl_base");
        // Block indices count along the rows of a 12 x 12 storey, so block 20 is row 1, column 8
        // (1 x 12 + 8).
        s->cell.index = block;
        s->rentPerCell = 10;
        s->floorMaterial = Entry(game->floorTextures, 1);
        s->wallMaterials[0] = Entry(game->wallTextures, 1);
        s->SetOwnName(u"Burger Bar");
        s->creationMonth = 3;
        s->creationYear = 1;
        return s;
    }
    // Deleted without the game: the test owns what it made.
    static void Forget(MallBlock* block) {
        // Null is accepted, which matters when a set-up stops early and the room was never made.
        // Clearing the game pointer first keeps the destructor from reaching back into the game.
        if (!block) return;
        block->game = nullptr;
        delete block;
    }
    // Plays the frame in which the player picks a shop: placeSelectedNow is raised for a single
    // Update and lowered again, so later updates see a shop that is selected but not newly picked.
    // Applying or cancelling ends the selection, so a test calls this again before each new round.
    void Select(Shop* s) {
        game->selectedPlace = s;
        game->selectedUnit = unit;
        game->placeSelectedNow = 1;
        panel->RefreshShopNameField();
        shopPanel->Update();
        game->placeSelectedNow = 0;
    }

    MallFloor* ground = nullptr;
    MallFloor* upper = nullptr;
    MallUnit* unit = nullptr;
    MallUnit* preview = nullptr;
    Shop* shops[2] = {};
    ShopPanel* shopPanel = nullptr;
};

TEST_F(ObjectPanels, ApplyMovesRentAndMarkupInTheShopsOwnStoreyAndRenames) {
    Select(shops[0]);
    EXPECT_EQ(shopPanel->visible, 1);
    EXPECT_EQ(shopPanel->rentChoice, 10);
    EXPECT_EQ(shopPanel->markupChoice, 0);
    EXPECT_EQ(std::u16string(shopPanel->background->text), u"Burger Bar");
    // Drag the rent knob far right: it stops at the end, $100.
    game->leftButton = 2;
    game->mouseDX = 500;
    ShopPanel::DragRentSlider(shopPanel->rentSlider);
    game->mouseDX = 0;
    shopPanel->Update();
    EXPECT_EQ(shopPanel->rentChoice, 100);
    // The button is released before the next Update, and that update has to end the drag by
    // itself: rentDragging is checked after it.
    game->leftButton = 0;
    // One pixel of travel is one percent of markup, so a knob 50 pixels right of minX reads as 50.
    shopPanel->markupSlider->x = shopPanel->markupSlider->minX + 50.0f;
    shopPanel->Update();
    EXPECT_EQ(shopPanel->rentDragging, 0);
    EXPECT_EQ(shopPanel->markupChoice, 50);
    const std::u16string name = u"Corner Cafe";
    std::copy(name.begin(), name.end(), shopPanel->background->text);
    // Writing into the field directly bypasses its typing code, so the length and the closing zero
    // must be set by hand. For this name they are 11 and index 11.
    shopPanel->background->length = static_cast<int32_t>(name.size());
    shopPanel->background->text[name.size()] = 0;

    shopPanel->ApplyChanges();
    // Rent and markup go to both shops of the unit although only the first was selected; the new
    // name goes to the selected shop alone.
    for (Shop* s : shops) {
        EXPECT_EQ(s->rentPerCell, 100);
        EXPECT_EQ(s->markupPercent, 50);
        EXPECT_EQ(s->price, 22); // 15 + 15 x 50 / 100
    }
    EXPECT_EQ(std::u16string(shops[0]->displayName), u"Corner Cafe");
    EXPECT_EQ(std::u16string(shops[1]->displayName), u"Burger Bar");
    // The unit's storey moved; the storey in view kept its sums.
    EXPECT_EQ(upper->stats.rentSum, 200);
    EXPECT_EQ(upper->stats.secondChargeSum, 100);
    EXPECT_EQ(ground->stats.rentSum, 5);
    EXPECT_EQ(ground->stats.secondChargeSum, 0);
    const MallStats& total = game->blocks.shopStats.storeyTotals;
    // The total moves by the change in the upper storey: 25 - 20 + 200 = 205. The averages divide
    // by the 3 shops and drop the remainder, 205 / 3 = 68 and 100 / 3 = 33.
    EXPECT_EQ(total.rentSum, 205);
    EXPECT_EQ(total.secondChargeSum, 100);
    EXPECT_EQ(total.averageRent, 68u);
    EXPECT_EQ(total.averageSecondCharge, 33u);
    EXPECT_EQ(game->selectedPlace, nullptr);
    EXPECT_EQ(game->selectedUnit, nullptr);
    EXPECT_EQ(shopPanel->background->visible, 0);
    EXPECT_EQ(shopPanel->shopPreview, nullptr);
    EXPECT_EQ(ClumpsIn(shopPanel->previewScene->world), 0);
}

TEST_F(ObjectPanels, MarkupPricesAndDatesAsShown) {
    const struct {
        uint16_t base;
        int32_t markup;
        uint16_t price;
    } prices[] = {{15, 50, 22}, {15, 0, 15}, {20, 100, 40}, {7, 10, 7}};
    // The markup is cut to a whole number before it is added. 15 at 50 percent adds 7, not 7.5,
    // and 7 at 10 percent adds 0.7, which is cut to nothing.
    for (const auto& c : prices) EXPECT_EQ(MarkedUpPrice(c.base, c.markup), c.price) << c.markup;
    EXPECT_EQ(MonthYearText(3, 2031), "03/2031");
    EXPECT_EQ(MonthYearText(9, 2030), "09/2030");
    EXPECT_EQ(MonthYearText(11, 2031), "11/2031");
    // The digit comes from the file name and not from the folder: the 2 in "shops2" must not win
    // over the 7. A name without a digit gives -1.
    EXPECT_EQ(ShopVariantDigit("./data/models/shops2/food/burger7.dff"), 7);
    EXPECT_EQ(ShopVariantDigit("./data/x/plain.dff"), -1);
}

TEST_F(ObjectPanels, CancelChangesNothing) {
    Select(shops[0]);
    // Steps and slider moves live only in the panel until they are applied, so the shop's own
    // material, kept here, must still be in place after the cancel.
    Material* floor = shops[0]->floorMaterial;
    shopPanel->StepFloorTexture(1);
    shopPanel->StepWallTexture(1);
    shopPanel->markupSlider->x = shopPanel->markupSlider->minX + 80.0f;
    shopPanel->Update();
    EXPECT_EQ(shopPanel->markupChoice, 80);
    shopPanel->CancelChanges();
    EXPECT_EQ(shops[0]->floorMaterial, floor);
    EXPECT_EQ(unit->floorMaterial, Entry(game->floorTextures, 1));
    EXPECT_EQ(unit->wallMaterials[0], Entry(game->wallTextures, 1));
    EXPECT_EQ(shops[0]->markupPercent, 0);
    EXPECT_EQ(shops[0]->price, 15);
    EXPECT_EQ(upper->stats.rentSum, 20);
    EXPECT_EQ(game->blocks.shopStats.storeyTotals.rentSum, 25);
    EXPECT_EQ(std::u16string(shops[0]->displayName), u"Burger Bar");
    EXPECT_EQ(game->selectedPlace, nullptr);
    EXPECT_EQ(shopPanel->background->visible, 0);
    EXPECT_EQ(shopPanel->background->length, 0);
    EXPECT_EQ(shopPanel->unitType, nullptr);
    // No selection: the next update keeps it closed.
    shopPanel->Update();
    EXPECT_EQ(shopPanel->visible, 0);
}

TEST_F(ObjectPanels, ApplyWithoutAUnitOnlyCloses) {
    Select(shops[0]);
    game->selectedUnit = nullptr;
    // The slider is moved so that there is a change waiting; without a unit there are no shops to
    // take it, and the markup must stay 0.
    shopPanel->markupSlider->x = shopPanel->markupSlider->minX + 30.0f;
    shopPanel->ApplyChanges();
    EXPECT_EQ(shops[0]->markupPercent, 0);
    EXPECT_EQ(shopPanel->background->visible, 0);
    // Without a shop nothing is renamed and nothing breaks.
    game->selectedUnit = unit;
    game->selectedPlace = nullptr;
    shopPanel->ApplyChanges();
    EXPECT_EQ(std::u16string(shops[0]->displayName), u"Burger Bar");
}

TEST_F(ObjectPanels, TextureButtonsStepThroughTheLists) {
    Select(shops[0]);
    ObjectList* walls = game->wallTextures;
    ObjectList* floors = game->floorTextures;
    ASSERT_EQ(shopPanel->wallChoice, Entry(walls, 1));
    // The head of the wall list is never chosen by stepping back.
    shopPanel->StepWallTexture(-1);
    EXPECT_EQ(shopPanel->wallChoice, Entry(walls, 1));
    shopPanel->StepWallTexture(1);
    shopPanel->StepWallTexture(1);
    // The list has three entries: the first step goes from 1 to 2, and the second stays at 2
    // because there is nothing after the tail.
    EXPECT_EQ(shopPanel->wallChoice, Entry(walls, 2));
    shopPanel->StepFloorTexture(-1);
    EXPECT_EQ(shopPanel->floorChoice, Entry(floors, 0));
    shopPanel->StepFloorTexture(-1);
    // Unlike the walls, the floors can go back to the head of their list: 1 to 0, and a further
    // step back stays at 0.
    EXPECT_EQ(shopPanel->floorChoice, Entry(floors, 0));
    EXPECT_EQ(shopPanel->changed, 1);
    // The preview unit wears the choices after the next update.
    shopPanel->Update();
    EXPECT_EQ(shopPanel->unitType, preview);
    EXPECT_EQ(preview->floorMaterial, Entry(floors, 0));
    EXPECT_EQ(preview->wallMaterials[0], Entry(walls, 2));
    shopPanel->ApplyChanges();
    EXPECT_EQ(unit->wallMaterials[0], Entry(walls, 2));
    EXPECT_EQ(shops[0]->floorMaterial, Entry(floors, 0));
}

TEST_F(ObjectPanels, ApplyRefloorsTheShopsSquaresOnItsStorey) {
    const struct {
        const char* model;
        float angle;
        int32_t row, column;        // the shop's block
        std::set<int32_t> expected; // rows x 12 + columns painted
    } cases[] = {
        // One square round the block.
        {"burger4.dff", 0, 5, 5, {52, 53, 54, 64, 65, 66, 76, 77, 78}},
        // Merged along rows at 0 degrees: a second square three rows on.
        {"burger2.dff",
         0,
         1,
         1,
         {0, 1, 2, 12, 13, 14, 24, 25, 26, 36, 37, 38, 48, 49, 50, 60, 61, 62}},
        // Merged along columns near the last column: the second square
        // would leave the grid and is not laid across into the next row.
        {"burger3.dff", 0, 0, 10, {9, 10, 11, 21, 22, 23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // The paint of the previous case is wiped first. A later case can choose the same texture
        // again, and old squares would then count as newly painted.
        for (int32_t i = 0; i < 144; ++i) upper->blocks.BlockAt(i)->floorMaterial = nullptr;
        const std::string model = std::string("./data/models/shops/food/") + c.model;
        FreeOwnedString(&shops[0]->name);
        AssignOwnedString(&shops[0]->name, model.c_str());
        shops[0]->rotation[1] = c.angle;
        // The middle of the square is the shop's block. Row 5, column 5 is block 65, and its
        // square covers rows 4 to 6 and columns 4 to 6, that is 52 to 54, 64 to 66 and 76 to 78.
        // At row 0 the part above the grid is dropped.
        shops[0]->cell.index = c.row * 12 + c.column;
        Select(shops[0]);
        shopPanel->StepFloorTexture(1);
        // Read before ApplyChanges, which ends the selection and closes the panel.
        Material* chosen = shopPanel->floorChoice;
        shopPanel->ApplyChanges();
        std::set<int32_t> painted;
        for (int32_t i = 0; i < 144; ++i) {
            if (upper->blocks.BlockAt(i)->floorMaterial == chosen) painted.insert(i);
            EXPECT_EQ(ground->blocks.BlockAt(i)->floorMaterial, nullptr) << i;
        }
        EXPECT_EQ(painted, c.expected);
    }
}

// Pixels that differ between two frames, inside and outside a square.
struct Split {
    int inside = 0, outside = 0;
};
Split Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int left,
                  int top, int size) {
    Split s;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // The mask drops the top byte, so two pixels that differ only in alpha count as equal.
        if ((a[i] & 0xFFFFFF) == (b[i] & 0xFFFFFF)) continue;
        // The index is split by the frame's width: with w = 800, pixel 801 is column 1 of row 1.
        // The square is half open, so column left + size is already outside.
        const int xx = static_cast<int>(i % static_cast<size_t>(w));
        const int yy = static_cast<int>(i / static_cast<size_t>(w));
        const bool in = xx >= left && xx < left + size && yy >= top && yy < top + size;
        (in ? s.inside : s.outside)++;
    }
    return s;
}
int CountColour(const std::vector<uint32_t>& p, bool (*pred)(uint32_t)) {
    int n = 0;
    for (uint32_t c : p) n += pred(c & 0xFFFFFF) ? 1 : 0;
    return n;
}
bool Magenta(uint32_t c) {
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // Tests proportions rather than an exact colour, so lighting may darken the shop's body and
    // still leave it magenta. (100, 0, 100) passes, while (100, 40, 100) fails because three times
    // the green exceeds the red.
    return r > 90 && b > 90 && g * 3 < r && g * 3 < b;
}
bool Yellow(uint32_t c) {
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // The room's floor colour (192, 160, 48) passes: twice the blue is 96, below the green, and
    // the red is below twice the green. That last test keeps reds and deep oranges out.
    return r > 80 && g > 60 && b * 2 < g && r < g * 2;
}

// Takes clumps out of a world for one frame and puts them back.
void WithoutClumps(World* world, const std::vector<Clump*>& clumps,
                   const std::function<void()>& f) {
    // Taking the clumps out keeps the panel open and everything else drawn as before, so the two
    // frames differ by the preview alone. Null entries are skipped in both loops, as a preview may
    // not have been made.
    for (Clump* c : clumps)
        if (c) WorldRemoveClump(world, c);
    f();
    for (Clump* c : clumps)
        if (c) WorldAddClump(world, c);
}

// Whether a screen rectangle (rows from the top) lies on the panel's picture.
bool OnPicture(const Panel& p, int screenHeight, int left, int top, int size) {
    // The panel's y counts up from the bottom of the screen while frame rows count down from the
    // top. On a screen 600 high, a panel at y = 100 with height 300 covers rows 200 to 500.
    const float pictureTop = static_cast<float>(screenHeight) - (p.y + p.height);
    return left >= p.x && left + size <= p.x + p.width && top >= pictureTop &&
           top + size <= static_cast<float>(screenHeight) - p.y;
}
// Pixels of the square that differ between two frames.
int ChangedIn(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int w, int left,
              int top, int size) {
    int n = 0;
    for (int yy = top; yy < top + size; ++yy)
        for (int xx = left; xx < left + size; ++xx) {
            // There is no bounds check: the whole square must lie inside both frames, and both
            // must be w pixels wide.
            const size_t i = static_cast<size_t>(yy * w + xx);
            n += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF) ? 1 : 0;
        }
    return n;
}

TEST_F(ObjectPanels, ShopPanelDrawsItsPreviewInsideTheViewport) {
    game->baseYear = 2030;
    Select(shops[0]);
    game->frameTime = 4.5f;
    shopPanel->Update();
    // One long update gives the preview time to turn; after that time stands still, so the frames
    // being compared show the same pose.
    game->frameTime = 0;
    const std::vector<uint32_t> shown = Frame("shop_panel");
    std::vector<uint32_t> empty;
    WithoutClumps(shopPanel->previewScene->world, {shopPanel->shopPreview, shopPanel->unitPreview},
                  [&] { empty = Frame("shop_panel_no_preview"); });
    const int left = static_cast<int>(shopPanel->x) + 68;
    const Split preview = Differences(shown, empty, w, left, 35, 200);
    EXPECT_GT(preview.inside, 2000);
    EXPECT_EQ(preview.outside, 0);
    EXPECT_GT(CountColour(shown, Magenta), 1000); // the shop's own body
    // Without the preview no magenta may be left, which proves that the pixels counted above come
    // from the shop and not from the panel's artwork.
    EXPECT_EQ(CountColour(empty, Magenta), 0);
    // The preview and both swatches lie on the picture; the swatches, drawn
    // before it, show through its windows.
    const Panel& picture = *shopPanel->background;
    EXPECT_TRUE(OnPicture(picture, h, left, 35, 200));
    const int swatchLeft = static_cast<int>(shopPanel->x) + 17;
    Material* floor = shopPanel->floorChoice;
    Material* wall = shopPanel->wallChoice;
    ASSERT_TRUE(floor && wall);
    // The choices are cleared without an Update in between, because an Update would fill them with
    // the default textures and the swatches would be drawn after all.
    shopPanel->floorChoice = shopPanel->wallChoice = nullptr;
    const std::vector<uint32_t> bare = Frame("shop_panel_no_swatches");
    shopPanel->floorChoice = floor;
    shopPanel->wallChoice = wall;
    for (int top : {137, 71}) {
        SCOPED_TRACE(top);
        EXPECT_TRUE(OnPicture(picture, h, swatchLeft, top, 56));
        // A margin of 4 pixels is left out on each side so that the edge of the window does not
        // count. Of the remaining 48 x 48 = 2304 pixels, more than 2073 must change.
        EXPECT_GT(ChangedIn(shown, bare, w, swatchLeft + 4, top + 4, 48), 48 * 48 * 9 / 10);
    }
}

// Without a texture of its own the preview unit takes the first floor and
// the second wall texture of their tables. The table loader puts each row at
// the head, so the first row is the list's tail.
TEST_F(ObjectPanels, MissingTexturesAreTheTablesFirstFloorAndSecondWall) {
    auto* extra = new TextureRecord;
    extra->material = SolidMaterial(0xFF20C0C0, "wl_3");
    // The walls now run wl_3, wl_0, wl_1, wl_2 from the head. The expected second wall is wl_1,
    // just before the tail, while head->next is wl_0.
    game->wallTextures->Insert(extra); // four walls: head->next is not tail->prev
    Select(shops[0]);
    shopPanel->floorChoice = shopPanel->wallChoice = nullptr;
    shopPanel->Update();
    ObjectList* floors = game->floorTextures;
    ObjectList* walls = game->wallTextures;
    Material* firstFloor = static_cast<TextureRecord*>(floors->tail)->material;
    Material* secondWall = static_cast<TextureRecord*>(walls->tail->prev)->material;
    ASSERT_NE(floors->tail, floors->head);
    ASSERT_NE(walls->tail->prev, walls->head->next);
    EXPECT_EQ(shopPanel->floorChoice, firstFloor);
    EXPECT_EQ(shopPanel->wallChoice, secondWall);
    EXPECT_EQ(shopPanel->unitType->floorMaterial, firstFloor);
}

// Adds a special room to the mall, with a model written for the test whose body and floor cells
// the panel can tell apart. The base set-up has to run first, because the room takes its floor
// from the game's texture list.
class RoomPanel : public ObjectPanels {
protected:
    void SetUp() override {
        ObjectPanels::SetUp();
        // A 3 x 6 room with a magenta body and plain floor cells.
        mkdata::PieceModelSpec spec;
        spec.path = "models/spec/rooms/long_room.dff";
        spec.width = 3;
        spec.depth = 6;
        spec.cells.assign(18, mkdata::PieceCell{"floor", 0});
        spec.floorTexture = "fl_unit";
        mkdata::OutputSet out;
        out.Add(spec.path, mkdata::PieceModel(spec), {"spec"});
        out.WriteTo("data");
        // Its body becomes the "room" part; its own cell plates are hidden so
        // that the preview's floor pieces show.
        Clump* clump = LoadClumpFile(("./data/" + spec.path).c_str());
        ASSERT_NE(clump, nullptr);
        ClumpForAllAtomics(
            clump,
            [](Atomic* a, void*) -> Atomic* {
                // The name decides the part: an atomic without one is the body and gets the name
                // "room", and one named "floor" loses its render flag but stays in the model.
                const char* role = FrameUserDataName(a);
                if (!role || !*role) mkdata::NameFrame(AtomicGetFrame(a), "room");
                else if (std::strcmp(role, "floor") == 0) a->object.object.flags &= ~ATOMIC_RENDER;
                return a;
            },
            nullptr);
        mkdata::OutputSet named;
        // The changed model replaces the file at the same path. The room is created only
        // afterwards, since it is made from that path.
        named.Add(spec.path, mkdata::WriteClump(clump), {"spec"});
        named.WriteTo("data");
        room = NewRoom();
        roomPanel = panel->specialRoomPanel;
    }
    void TearDown() override {
        // The room goes before the base teardown, which releases the floor material it points to.
        Forget(room);
        ObjectPanels::TearDown();
    }
    MallObject* NewRoom() {
        auto* r = new MallObject(game, "./data/models/spec/rooms/long_room.dff", nullptr, nullptr,
                                 nullptr, 1);
        r->width = 3;
        r->depth = 6;
        r->BuildCells();
        // Chosen for its colour: fl_2 is the yellow that the drawing test looks for.
        r->floorMaterial = Named(game->floorTextures, "fl_2");
        r->creationMonth = 9;
        return r;
    }
    MallObject* room = nullptr;
    SpecialRoomPanel* roomPanel = nullptr;
};

TEST_F(RoomPanel, ASecondOpenLeavesOneCloneAndOneSetOfPiecesUnderTheRoom) {
    panel->OpenSpecialRoom(room);
    panel->OpenSpecialRoom(room);
    ASSERT_EQ(roomPanel->visible, 1);
    World* world = roomPanel->previewScene->world;
    EXPECT_EQ(ClumpsIn(world), 19); // the room and 18 pieces
    ASSERT_EQ(roomPanel->floorPieces.count, 18u);
    // The pieces lie 4 apart over the room's own footprint.
    std::set<std::pair<int, int>> spots;
    // The count was asserted above, so indexing 18 blocks is in range. Positions are rounded to
    // whole units to absorb float error, and 18 distinct spots mean that no two pieces share a
    // place.
    for (uint32_t i = 0; i < 18; ++i) {
        MallBlock* piece = roomPanel->floorPieces.blocks[i];
        const Vector3 at = *piece->GetPosition();
        spots.insert({static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.z))});
        EXPECT_EQ(piece->GetFirstAtomic()->geometry->materials.materials[0]->texture,
                  room->floorMaterial->texture);
    }
    EXPECT_EQ(spots.size(), 18u);
    // The grid starts at the negated origin offset, with rows going up in x and columns going down
    // in z. The last piece, row 2 and column 5, lies at x0 + 8, z0 - 20.
    const float x0 = -room->originOffset[0], z0 = -room->originOffset[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c)
            EXPECT_TRUE(spots.count({static_cast<int>(std::lround(x0 + 4.0f * r)),
                                     static_cast<int>(std::lround(z0 - 4.0f * c))}))
                << r << "," << c;
    // The preview turns 10 degrees a second about the centre.
    game->frameTime = 9.0f;
    roomPanel->Update();
    const Matrix* m = FrameGetMatrix(ClumpGetFrame(roomPanel->roomPreview));
    // Nine seconds at 10 degrees make a quarter turn. The angle is read from the frame's at axis
    // in the ground plane, and the absolute value accepts a turn in either direction.
    EXPECT_NEAR(std::fabs(std::atan2(m->at.x, m->at.z)) * 180.0 / 3.14159265, 90.0, 0.5);
}

TEST_F(RoomPanel, ThePanelClosesWhenItsRoomIsDestroyedOrClosed) {
    panel->OpenSpecialRoom(room);
    World* world = roomPanel->previewScene->world;
    // Deleted with its game pointer still set, unlike in Forget, because the point is that the
    // dying room itself makes the panel close.
    delete room;
    room = nullptr;
    EXPECT_EQ(roomPanel->visible, 0);
    EXPECT_EQ(roomPanel->room, nullptr);
    EXPECT_EQ(ClumpsIn(world), 0);
    room = NewRoom();
    panel->OpenSpecialRoom(room);
    panel->CloseInfoPanels();
    EXPECT_EQ(roomPanel->visible, 0);
    EXPECT_EQ(roomPanel->floorPieces.count, 0u);
    EXPECT_EQ(ClumpsIn(world), 0);
}

TEST_F(RoomPanel, RoomPanelDrawsItsPreviewInsideTheViewport) {
    game->baseYear = 2030;
    panel->OpenSpecialRoom(room);
    game->frameTime = 3.0f;
    roomPanel->Update();
    game->frameTime = 0;
    const std::vector<uint32_t> shown = Frame("special_room_panel");
    std::vector<Clump*> clumps = {roomPanel->roomPreview};
    // The floor pieces are clumps of their own in the preview world. If they stayed in, they would
    // be drawn in both frames and would not count as preview.
    for (uint32_t i = 0; i < roomPanel->floorPieces.count; ++i)
        clumps.push_back(roomPanel->floorPieces.blocks[i]->clump);
    std::vector<uint32_t> empty;
    WithoutClumps(roomPanel->previewScene->world, clumps,
                  [&] { empty = Frame("special_room_panel_no_preview"); });
    const int left = static_cast<int>(roomPanel->x) + 35;
    const Split preview = Differences(shown, empty, w, left, 50, 175);
    EXPECT_GT(preview.inside, 2000);
    EXPECT_EQ(preview.outside, 0);
    EXPECT_TRUE(OnPicture(*roomPanel, h, left, 50, 175));
    // The floor pieces wear the room's floor, a yellow.
    EXPECT_GT(CountColour(shown, Yellow) - CountColour(empty, Yellow), 300);
}

} // namespace
