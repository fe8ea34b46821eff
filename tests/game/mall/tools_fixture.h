// The building tools' fixture: a game on a running engine with the
// generator's block models and placed-object models, 10 x 10 storeys and a
// cursor the tests put over a block.
#pragma once

#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "game/mall/mallobject.h"
#include "tests/game/mall/mall_fixture.h"
#include "tests/game/mall/play_fixture.h"
#include "tools/mkdata/mallobjects.h"

// Prepares a game for tests of the building tools and gives them short helpers for storeys,
// cursor, objects and drags. SetUp writes the object models, lends the game a floor texture list
// and plugs in fake services; TearDown takes each of these back before the base fixture destroys
// the game. Objects made through Object belong to the fixture, while the cursor block hangs on the
// map and is deleted here.
class Tools : public MallFixture {
protected:
    void SetUp() override {
        MallFixture::SetUp();
        mkdata::OutputSet out;
        mkdata::AddMallObjects(out);
        out.WriteTo("data");
        floorTextures = TextureList({"fl_a", "fl_unit"});
        // After the swap the game uses the test's list and this member holds the game's own, until
        // TearDown swaps them back.
        std::swap(floorTextures, game->floorTextures);
        map = game->map;
        ground = FirstMaterial(FindBlockType(game, "ground.dff"));
        hole = FirstMaterial(FindBlockType(game, "floor_no.dff"));
        current = game->currentFloorTexture->material;
        unitFloor = game->FindFloorTexture("fl_unit");
        game->blocks.finance.cash = 1000000;
        game->mainPanel = &panel;
        game->worldScene = &scene;
    }
    void TearDown() override {
        // The tool mode is left first, while the cursor block and the objects still exist.
        map->SetToolMode(0);
        delete map->cursorBlock;
        map->cursorBlock = nullptr;
        for (ModelObject* o : owned) delete o;
        game->mainPanel = nullptr;
        game->worldScene = nullptr;
        std::swap(floorTextures, game->floorTextures);
        // The materials are destroyed through the records, so this must come before the list
        // itself is deleted.
        for (ListedObject* o = floorTextures->head; o; o = o->next)
            MaterialDestroy(static_cast<TextureRecord*>(o)->material);
        DeleteObjectList(floorTextures);
        MallFixture::TearDown();
    }

    // A 10 x 10 storey whose blocks show the storey's empty floor.
    MallFloor* Storey(int8_t number) {
        // Storey 0 shows ground, the others the open hole.
        MallFloor* s = AddFloor(number, 10, 10);
        for (uint32_t i = 0; i < s->blocks.count; ++i)
            s->blocks.blocks[i]->floorMaterial = number == 0 ? ground : hole;
        return s;
    }
    MallBlock* At(MallFloor* s, int32_t row, int32_t column) {
        // Blocks are stored row by row: with 10 columns, row 2 and column 3 give block 23.
        return s->blocks.BlockAt(row * s->columns + column);
    }
    // Puts the mouse over block (row, column) of the storey in view.
    void Cursor(int32_t row, int32_t column) {
        // Needs a storey in view. The cursor block is made on the first call and only moved
        // afterwards; position and cell index are set together so that they name the same block.
        MallFloor* view = map->viewFloor;
        const int32_t i = row * view->columns + column;
        Vector3 at = view->BlockPosition(i, map->blockSize);
        if (!map->cursorBlock)
            map->cursorBlock = new MallBlock(game, nullptr, nullptr, nullptr, &at);
        map->cursorBlock->position = at;
        map->cursorBlock->cell.index = i;
    }
    MallObject* Object(const std::string& line, bool loaded = true) {
        Tokenizer fields(line.c_str());
        // The constructor's last argument is 0 for a loaded object and 1 otherwise.
        auto* object = new MallObject(game, &fields, loaded ? 0 : 1);
        object->BuildCells();
        owned.push_back(object);
        return object;
    }
    void Drag(MallBlock* from, MallBlock* to) {
        // Leaves the map as a drag between two blocks would, without any mouse input.
        map->startBlock = from;
        map->endBlock = to;
        map->cursorState = 2;
    }
    int32_t Built() const { return game->blocks.finance.thisMonth.construction; }

    play::Calls calls;
    play::FakeMainPanel panel{&calls};
    play::FakeScene scene{&calls};
    ObjectList* floorTextures = nullptr;
    MallMap* map = nullptr;
    Material* ground = nullptr;
    Material* hole = nullptr;
    Material* current = nullptr;
    Material* unitFloor = nullptr;
    std::vector<ModelObject*> owned;
};
