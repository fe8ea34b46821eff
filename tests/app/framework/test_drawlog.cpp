// The 2D draw log: draws recorded in order under the layer last begun,
// the ones from the skip number on recorded but left undrawn.
#include <gtest/gtest.h>

#include "app/framework/drawlog.h"

namespace {

TEST(DrawLog, RecordsDrawsUnderTheirLayersAndLeavesTheSkippedUndrawn) {
    // Without a log every draw is drawn and nothing is kept.
    SetDrawLog(nullptr);
    EXPECT_TRUE(RecordDraw(0, 0, 10, 10, false));
    BeginDrawLayer("ignored", static_cast<const void*>(nullptr));

    DrawLog log;
    log.skipFrom = 2;
    SetDrawLog(&log);
    EXPECT_EQ(ActiveDrawLog(), &log);
    EXPECT_TRUE(RecordDraw(1, 2, 3, 4, false)); // before any layer
    const int owner = 0;
    BeginDrawLayer("menu", &owner, 10, 20, 30, 40);
    EXPECT_TRUE(RecordDraw(11, 21, 5, 5, false));
    EXPECT_FALSE(RecordDraw(12, 22, 6, 6, true)); // number 2: skipped
    BeginDrawLayer("frame", static_cast<const void*>(nullptr));
    EXPECT_FALSE(RecordDraw(0, 0, 800, 600, false));
    SetDrawLog(nullptr);

    ASSERT_EQ(log.layers.size(), 2u);
    EXPECT_EQ(log.layers[0].name, "menu");
    EXPECT_EQ(log.layers[0].owner, &owner);
    EXPECT_EQ(log.layers[0].firstEntry, 1);
    EXPECT_FLOAT_EQ(log.layers[0].height, 40.0f);
    EXPECT_EQ(log.layers[1].firstEntry, 3);
    ASSERT_EQ(log.entries.size(), 4u);
    EXPECT_EQ(log.entries[0].layer, -1);
    EXPECT_EQ(log.entries[1].layer, 0);
    EXPECT_EQ(log.entries[2].layer, 0);
    EXPECT_TRUE(log.entries[2].text);
    EXPECT_FLOAT_EQ(log.entries[2].x, 12.0f);
    EXPECT_EQ(log.entries[3].layer, 1);

    // A new frame starts empty and keeps what it skips.
    log.Clear();
    EXPECT_TRUE(log.layers.empty());
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(log.skipFrom, 2);
}

} // namespace
