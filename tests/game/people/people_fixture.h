// The engine started once for the whole program, a game object in a fresh
// folder and square storeys whose walls are set on both blocks beside them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/framework/random.h"
#include "engine/tool/2d/gstate.h"
#include "game/mall/mallblock.h"
#include "game/mall/vorngame.h"
#include "game/people/storeygrid.h"
#include "tests/support/offscreen_engine.h"
#include "tests/support/temp_dir.h"

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(engine.Start()); }
    void TearDown() override { engine.Stop(); }
    OffscreenEngine engine;
};

// A square storey of open floor (walk flags 1) at the origin.
class Storey {
public:
    explicit Storey(int16_t side, VornGame* game = nullptr) : floor(game, 0, side, side) {
        for (uint32_t i = 0; i < floor.blocks.count; ++i) floor.blocks.blocks[i]->cell.flags = 1;
    }
    int32_t side() const { return floor.columns; }
    int32_t Index(int32_t column, int32_t row) const { return column * side() + row; }
    MallBlock* At(int32_t column, int32_t row) { return floor.blocks.BlockAt(Index(column, row)); }
    // A wall on one side of a block, mirrored on the neighbour behind it.
    void Wall(int32_t column, int32_t row, int32_t sideBit) {
        At(column, row)->cell.flags |= sideBit;
        int32_t c = column, r = row;
        if (sideBit == block_bits::kNorth) ++r;
        if (sideBit == block_bits::kSouth) --r;
        if (sideBit == block_bits::kEast) ++c;
        if (sideBit == block_bits::kWest) --c;
        if (c >= 0 && r >= 0 && c < side() && r < side())
            At(c, r)->cell.flags |= OppositeSide(sideBit);
    }
    // Walls around a block on all four sides.
    void Enclose(int32_t column, int32_t row) {
        for (int32_t bit :
             {block_bits::kNorth, block_bits::kEast, block_bits::kSouth, block_bits::kWest})
            Wall(column, row, bit);
    }
    MallFloor floor;
};

// A game object (time scale 1, frame time 1 s) in a fresh folder.
class GameFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        game = new VornGame(nullptr);
        game->timeScale = 1.0f;
        game->frameTime = 1.0f;
        GameRandomSeed(1);
    }
    void TearDown() override {
        delete game;
        // The game leaves the 2D toolkit open for the next one.
        if (Toolkit2DIsOpen()) Toolkit2DClose();
        EXPECT_EQ(chdir(oldDir), 0);
    }
    TempDir dir;
    char oldDir[4096];
    VornGame* game = nullptr;
};
