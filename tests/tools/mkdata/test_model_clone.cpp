// A generated person with a skeleton and companion animation loaded as a
// framework model, and cloned.
#include <gtest/gtest.h>

#include <string>

#include "app/framework/modelobject.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/tool/anim/anim.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/people.h"

namespace {

class ModelClone : public GeneratedData {};

TEST_F(ModelClone, AnimatedCloneSharesTheAnimationAndLeavesTheSourcePlayable) {
    const std::string file = Folder() + "/" + mkdata::KeeperModel();
    ModelObject source(nullptr, file.c_str());
    ASSERT_NE(source.clump, nullptr);
    ASSERT_NE(source.hierarchy, nullptr);
    ASSERT_NE(source.currentAnimation, nullptr);
    EXPECT_EQ(source.animationsShared, 0);
    EXPECT_EQ(source.hierarchy->flags & 0x3000u, 0x3000u);

    for (int deep : {1, 0}) {
        SCOPED_TRACE(deep);
        auto* clone = new ModelObject(&source, deep);
        ASSERT_NE(clone->hierarchy, nullptr);
        EXPECT_EQ(clone->currentAnimation, source.currentAnimation);
        EXPECT_EQ(clone->animationsShared, 1);
        EXPECT_EQ(clone->hierarchy->player->animation, source.currentAnimation);
        delete clone;
    }
    // The animation outlived its clones: the source still plays it.
    EXPECT_EQ(AnimPlayerSetAnimation(source.hierarchy->player, source.currentAnimation), 1);
    AnimPlayerAddTime(source.hierarchy->player, 0.25f);
    EXPECT_NE(HAnimHierarchyUpdateMatrices(source.hierarchy), 0);
}

} // namespace
