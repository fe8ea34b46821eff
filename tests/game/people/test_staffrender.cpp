// The seasonal entertainer drawn from the generated data: its own look in
// January, the Santa suit in December, and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/framework/objlist.h"
#include "engine/src/frame.h"
#include "game/people/personnel.h"
#include "tests/game/people/scene_fixture.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 240;

class StaffRender : public SceneFixture {
protected:
    StaffRender() : SceneFixture(kWidth, kHeight) {}
    void SetUp() override {
        SceneFixture::SetUp();
        if (HasFatalFailure()) return;
        LoadMaintenanceTypes(game, scene->EngineWorld());
        LoadSecurityTypes(game, scene->EngineWorld());
        LoadPersonnelTypes(game, scene->EngineWorld());
    }
    void TearDown() override {
        if (game) {
            delete member;
            for (ObjectList** list :
                 {&game->maintTypes, &game->securityTypes, &game->personnelTypes}) {
                if (*list) DeleteObjectList(*list);
                *list = nullptr;
            }
        }
        SceneFixture::TearDown();
    }

    // The camera two units in front of the member, looking at it.
    std::vector<uint32_t> Shot(const char* name) {
        Camera* camera = game->ScreenCamera();
        Frame* frame = CameraGetFrame(camera);
        const Vector3 at{0.0f, 0.9f, 1.7f};
        FrameSetIdentity(frame);
        const Vector3 yAxis{0, 1, 0};
        FrameRotate(frame, &yAxis, 180.0f, COMBINE_REPLACE);
        FrameTranslate(frame, &at, COMBINE_POSTCONCAT);
        return Grab(name, {0x20, 0x20, 0x20, 0xFF});
    }
    struct Colours {
        int red = 0;   // the suit
        int green = 0; // the entertainer's own look
    };
    static Colours Count(const std::vector<uint32_t>& pixels) {
        Colours c;
        for (uint32_t p : pixels) {
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            c.red += r > 40 && 2 * r > 3 * g && 2 * r > 3 * b;
            c.green += g > 30 && 3 * g > 4 * r && 3 * g > 4 * b;
        }
        return c;
    }

    PersonnelStaff* member = nullptr;
};

TEST_F(StaffRender, SeasonalEntertainerWearsTheDecemberCostume) {
    ASSERT_NE(game->personnelTypes, nullptr);
    ASSERT_EQ(game->personnelTypes->count, 9);
    auto* seasonal = dynamic_cast<PersonnelStaff*>(
        FindStaffType(game->personnelTypes, PersonnelStaff::kSeasonal));
    ASSERT_NE(seasonal, nullptr);
    // Its own look and the six costumes, each with walk, pause and work.
    ASSERT_NE(seasonal->costumes, nullptr);
    ASSERT_EQ(seasonal->costumes->entries.size(), 7u);
    for (const Costume& c : seasonal->costumes->entries) {
        EXPECT_NE(c.clump, nullptr) << c.index;
        if (c.index > 0) {
            EXPECT_EQ(c.animations->count, 3) << c.index;
        }
    }

    game->month = 1;
    member = static_cast<PersonnelStaff*>(seasonal->Hire());
    EXPECT_EQ(member->costumeIndex, 0);
    const Vector3 at{0.0f, 0.0f, 0.0f};
    member->MoveTo(at);
    member->AddToWorld();
    const Colours january = Count(Shot("staff_seasonal_january"));

    game->month = 12;
    game->newMonth = 1;
    member->Update();
    game->newMonth = 0;
    EXPECT_EQ(member->costumeIndex, 6);
    EXPECT_EQ(member->jobsDone, 1u);
    EXPECT_TRUE(member->InWorld());
    // Where it stood (the frame's walk moves it a little).
    EXPECT_NEAR(member->Position().x, at.x, 0.5f);
    const Colours december = Count(Shot("staff_seasonal_december"));

    // January shows the green of its own look, December the red suit alone.
    // (The light is the ambient alone: colours are dark but clear.)
    EXPECT_GT(january.green, 300);
    EXPECT_GT(december.red, 1000);
    EXPECT_LT(december.green, 20);
    EXPECT_GT(december.red, january.red + 300);

    // Back to its own model the next January.
    game->month = 1;
    member->PickSeasonalCostume();
    EXPECT_EQ(member->costumeIndex, 0);
    const Colours again = Count(Shot("staff_seasonal_january_again"));
    EXPECT_GT(again.green, 300);
    EXPECT_LT(again.red, december.red);
}

} // namespace
