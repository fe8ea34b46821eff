// A game object on a running engine inside a temporary data folder, with the
// generator's block models and tables written into it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/src/textur.h"
#include "engine/world/material.h"
#include "engine/world/world.h"
#include "game/mall/catalogues.h"
#include "game/mall/mallblock.h"
#include "game/mall/texturelists.h"
#include "game/mall/vorngame.h"
#include "tests/support/data_engine.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdata/mallblocks.h"

class MallFixture : public ::testing::Test {
protected:
    struct Settings : SettingsInterface {
        int32_t SetRenderFloors(int32_t on) override { return renderFloors = on; }
        int32_t SetDetails(int32_t on) override { return details = on; }
        int32_t SetShadows(int32_t on) override { return shadows = on; }
        int32_t SetSfx(int32_t on) override { return sfx = on; }
        int32_t SetMusic(int32_t on) override { return music = on; }
    };

    void SetUp() override {
        ASSERT_TRUE(engine.Start(windowWidth, windowHeight, dir.Path()));
        dictionary = TexDictionaryCreate();
        TexDictionarySetCurrent(dictionary);
        for (const char* name : {"tarmak", "fl_no", "fl_path", "fl_unit", "wl_in", "wl_out",
                                 "rails", "fl_a", "fl_b", "wl_a", "wl_b", "grass"}) {
            Texture* t = TextureCreate(nullptr);
            TextureSetName(t, name);
            TexDictionaryAddTexture(dictionary, t);
        }
        mkdata::OutputSet out;
        mkdata::AddMallBlocks(out);
        out.WriteTo("data");
        CreateGame();
        BoundingBox box{{100, 100, 100}, {-100, -100, -100}};
        world = WorldCreate(&box);
    }

    // A game with its map, block types and texture lists.
    void CreateGame() {
        game = new VornGame(nullptr);
        game->settings = &settings;
        game->map = new MallMap(game, 0);
        game->map->wallsModel = new MallBlock(game, "./data/models/objects/walls.dff");
        game->blockTypes = new ObjectList;
        game->LoadBlockTypes("./data/models/objects/blocks.csv", game->blockTypes);
        game->floorTextures = TextureList({"fl_a", "fl_b"});
        game->wallTextures = TextureList({"wl_a", "wl_b"});
        game->currentFloorTexture = static_cast<TextureRecord*>(game->floorTextures->tail);
        game->currentWallTexture = static_cast<TextureRecord*>(game->wallTextures->tail);
    }

    void DestroyGame() {
        if (!game) return;
        for (ObjectList** list : {&game->blockTypes, &game->objectCategories, &game->shopCategories,
                                  &game->specialCategories, &game->debrisTypes, &game->damageTypes,
                                  &game->unitTypes, &game->unitPreviews, &game->researchEffects}) {
            DeleteCatalogue(*list);
        }
        delete game->map;
        game->map = nullptr;
        game->DestroyTextureLists();
        game->settings = nullptr; // the fixture's own, not the game's
        delete game;
        game = nullptr;
    }

    void TearDown() override {
        DestroyGame();
        if (world) WorldDestroy(world);
        TexDictionarySetCurrent(nullptr);
        TexDictionaryDestroy(dictionary);
        engine.Stop();
    }

    // A texture list whose records wear the named textures, the first name at the tail.
    ObjectList* TextureList(const std::vector<const char*>& names) {
        auto* list = new ObjectList;
        for (const char* name : names) {
            auto* record = new TextureRecord;
            record->material = Material_(name);
            list->Insert(record);
        }
        return list;
    }
    // A material wearing the named texture of the dictionary.
    static Material* Material_(const char* name) {
        Material* m = MaterialCreate();
        MaterialSetTexture(m, TextureRead(name, nullptr));
        TextureDestroy(m->texture); // the material holds it
        return m;
    }
    // A storey of `columns` x `rows` blocks put on top of the map.
    MallFloor* AddFloor(int8_t number, int16_t columns = 4, int16_t rows = 3) {
        auto* floor = new MallFloor(game, number, columns, rows);
        game->map->AddFloor(floor);
        return floor;
    }
    void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir.File(path)).parent_path());
        dir.Write(path, text);
    }

    // The hidden window's size; a test that reads pixels may set a larger one.
    int windowWidth = 64;
    int windowHeight = 48;
    TempDir dir;
    DataEngine engine;
    TexDictionary* dictionary = nullptr;
    Settings settings;
    VornGame* game = nullptr;
    World* world = nullptr;
};
