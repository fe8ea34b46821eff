/*
 * Exercises the research tree from table text through play to saving and loading. Two categories
 * are parsed into one tree, StartResearch makes items active, and Tick advances them by elapsed
 * time until they complete, which reports the id to a callback and removes it from the
 * requirements of other items. Write turns done and active items into one line of id and progress
 * pairs, and ReadRecord rebuilds both lists from it in a second tree that has parsed its tables
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/framework/tokenizer.h"
#include "game/mall/techtree.h"
#include "tests/app/framework/engine_memory.h"

namespace {

// 1001 and 1002 of length 10; 1003 needs both and 7 (ignored, below 1000).
constexpr const char* kTable = "name,id,price,length,level,requires\n"
                               "Alarms,1001,500,10,1\n"
                               "Cameras,1002,800,10,2\n"
                               "Patrols,1003,900,3,3,1001,1002,7\n";

// The tree is created after the base SetUp and deleted before the base TearDown, so its whole life
// lies inside that of the engine memory fixture.
class TechTreeTest : public EngineMemoryTest {
protected:
    void SetUp() override {
        EngineMemoryTest::SetUp();
        // Completed ids are appended to the fixture's vector. Trees made inside a test use the
        // same vector, so those tests clear it before loading.
        tree = new TechTree([this](uint16_t id) { completed.push_back(id); });
        tree->ParseCategory("security", kTable, std::strlen(kTable), nullptr);
        // 1004 sits in another category but requires 1001, which lets the tests see a completion
        // reach across categories.
        const char* other = "name,id\nBrooms,1004,1,2,1,1001\n";
        tree->ParseCategory("maintenance", other, std::strlen(other), nullptr);
    }
    void Run(float dt, int frames) {
        for (int i = 0; i < frames; ++i) tree->Tick(dt);
    }
    // The id must be in a parsed table: FindItem returns null for an unknown one and the result is
    // not checked here.
    int Requirements(uint16_t id) { return tree->FindItem(id)->requirements->count; }
    void TearDown() override {
        delete tree;
        EngineMemoryTest::TearDown();
    }
    std::vector<uint16_t> completed;
    TechTree* tree = nullptr;
};

TEST_F(TechTreeTest, TableReadIntoCategories) {
    ResearchItem* item = tree->FindItem(1003);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->price, 900);
    EXPECT_EQ(item->length, 3);
    EXPECT_EQ(item->level, 3);
    // State 1 is an item not yet started; the later tests show 2 for an active item and 3 for a
    // completed one.
    EXPECT_EQ(item->state, 1);
    EXPECT_EQ(item->requirements->count, 2);
    EXPECT_EQ(tree->FindItem(999), nullptr);
}

TEST_F(TechTreeTest, OneItemTakesItsLengthInSeconds) {
    tree->StartResearch(tree->FindItem(1001));
    Run(1.0f, 9);
    EXPECT_EQ(tree->FindItem(1001)->progress, 9);
    EXPECT_TRUE(completed.empty());
    Run(1.0f, 1);
    EXPECT_EQ(tree->FindItem(1001)->state, 3);
    EXPECT_EQ(completed, std::vector<uint16_t>{1001});
    // Further ticks with nothing active must not report the item a second time.
    Run(1.0f, 5);
    EXPECT_EQ(completed.size(), 1u);
    // Removed from every category's items, not only its own.
    EXPECT_EQ(Requirements(1003), 1);
    EXPECT_EQ(Requirements(1004), 0);
}

TEST_F(TechTreeTest, TwoItemsShareTheTime) {
    tree->StartResearch(tree->FindItem(1001));
    tree->StartResearch(tree->FindItem(1002));
    // With two active items both advance on every second one-second tick. After 19 ticks each
    // stands at 9 of 10, and tick 20 completes both together.
    Run(1.0f, 19);
    EXPECT_TRUE(completed.empty());
    Run(1.0f, 1);
    EXPECT_EQ(completed.size(), 2u);
    EXPECT_EQ(tree->done->count, 2);
    EXPECT_EQ(tree->active->count, 0);
    EXPECT_EQ(Requirements(1003), 0);
}

TEST_F(TechTreeTest, FastSpeedStepsEveryFourthFrame) {
    tree->StartResearch(tree->FindItem(1001));
    // Three frames add up to 0.9, still under one unit; the fourth brings 1.2 and gives a single
    // step.
    Run(0.3f, 3);
    EXPECT_EQ(tree->FindItem(1001)->progress, 0);
    Run(0.3f, 1);
    EXPECT_EQ(tree->FindItem(1001)->progress, 1);
    EXPECT_EQ(tree->accumulator, 0.0f); // the 0.2 beyond the unit is dropped
    // Eight frames make 2.4 units, so progress would be 2 even if the remainder were carried over.
    // Only the accumulator check above tells the two apart.
    Run(0.3f, 4);
    EXPECT_EQ(tree->FindItem(1001)->progress, 2);
}

TEST_F(TechTreeTest, SaveAndLoadKeepProgress) {
    std::string empty;
    tree->Write(empty);
    EXPECT_EQ(empty, "");

    // 1003 starts although 1001 and 1002 are not done: StartResearch does not hold an item back
    // for its requirements.
    tree->StartResearch(tree->FindItem(1003));
    tree->StartResearch(tree->FindItem(1001));
    Run(1.0f, 8); // four steps each: 1003 done at 3, then 1001 alone
    std::string saved;
    tree->Write(saved);
    // Both items reach 3 by tick 6, which completes 1003; ticks 7 and 8 then go to 1001 alone and
    // bring it to 5.
    EXPECT_EQ(saved, "1003, 3, 1001, 5, \n");

    TechTree loaded([this](uint16_t id) { completed.push_back(id); });
    loaded.ParseCategory("security", kTable, std::strlen(kTable), nullptr);
    completed.clear();
    // A repeated id and an unknown one are ignored.
    Tokenizer line((saved.substr(0, saved.size() - 1) + "1001, 9, 4444, 2, ").c_str());
    // The pair 1001, 9 comes after 1001, 5, and the first one wins, so progress stays at 5. 1003
    // stands at its full length of 3 and comes back completed, with its callback.
    loaded.ReadRecord(&line);
    EXPECT_EQ(completed, std::vector<uint16_t>{1003});
    EXPECT_EQ(loaded.FindItem(1003)->state, 3);
    EXPECT_EQ(loaded.FindItem(1001)->state, 2);
    EXPECT_EQ(loaded.FindItem(1001)->progress, 5);
    EXPECT_EQ(loaded.active->count, 1);
    std::string again;
    loaded.Write(again);
    EXPECT_EQ(again, saved);

    loaded.Reset();
    EXPECT_EQ(loaded.FindItem(1003)->state, 1);
    EXPECT_EQ(loaded.FindItem(1001)->progress, 0);
    EXPECT_EQ(loaded.done->count, 0);
    loaded.RestoreRequirements();
    // Neither requirement of 1003 was completed in this tree, so the count of 2 also shows that
    // restoring adds no duplicates.
    EXPECT_EQ(loaded.FindItem(1003)->requirements->count, 2);
}

TEST_F(TechTreeTest, CompletedAndActiveItemsComeBackInTheirSavedOrder) {
    tree->StartResearch(tree->FindItem(1001));
    Run(1.0f, 10);
    tree->StartResearch(tree->FindItem(1002));
    Run(1.0f, 10);
    tree->StartResearch(tree->FindItem(1003));
    tree->StartResearch(tree->FindItem(1004));
    Run(1.0f, 2); // one step each
    std::string saved;
    tree->Write(saved);
    // Done items come before active ones, and within each group the latest is written first: 1002
    // finished after 1001, and 1004 was started after 1003.
    EXPECT_EQ(saved, "1002, 10, 1001, 10, 1004, 1, 1003, 1, \n");

    TechTree loaded([this](uint16_t id) { completed.push_back(id); });
    loaded.ParseCategory("security", kTable, std::strlen(kTable), nullptr);
    const char* other = "name,id\nBrooms,1004,1,2,1,1001\n";
    loaded.ParseCategory("maintenance", other, std::strlen(other), nullptr);
    completed.clear();
    Tokenizer line(saved.substr(0, saved.size() - 1).c_str());
    loaded.ReadRecord(&line);
    // Completed oldest first, as they were in play; both lists as saved.
    EXPECT_EQ(completed, (std::vector<uint16_t>{1001, 1002}));
    std::string again;
    loaded.Write(again);
    EXPECT_EQ(again, saved);
}

} // namespace
