// The game update's order and calendar, the year messages, crime level and
// rating, the paused game, the best shop, following a person and the camera's
// edge scrolling.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/framework/viewcamera.h"
#include "app/services/advertmanager.h"
#include "engine/src/camera.h"
#include "engine/world/baclump.h"
#include "tests/game/mall/play_fixture.h"

namespace {

using play::Message;
using play::PlayTest;

// A fixture update advances the clock by 0.5 s, so starting at 119.9 this one update passes the
// end of the month. The timer restarts at exactly 0; the surplus 0.4 s is not carried over. The
// second update shows that the new-month flag has been consumed: no second review and no further
// month.
TEST_F(PlayTest, NewMonthLastsOneUpdateAndClosesBeforeTheReviews) {
    game->month = 3;
    game->dayTimer = 119.9f;
    game->blocks.finance.thisMonth.sales = 70;
    game->blocks.finance.builtCells = 10;
    game->blocks.level.upkeepPerCell = 3;
    bool closedFirst = false;
    // The hook runs inside the update, so it can see the books at the moment of the review. Sales
    // of 70 must already have been cleared by then, otherwise the reviews would add to a month
    // that is about to be wiped.
    map.review = [&] { closedFirst = game->blocks.finance.thisMonth.sales == 0; };
    game->Update();
    EXPECT_EQ(game->month, 4);
    EXPECT_EQ(game->dayTimer, 0.0f);
    EXPECT_EQ(game->newMonth, 0);
    EXPECT_TRUE(closedFirst);
    // 10 built cells at 3 each. The charge is booked after the close, so it stands in the month
    // that has just begun.
    EXPECT_EQ(game->blocks.finance.thisMonth.upkeep, 30);
    game->Update();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "review"), 1);
    EXPECT_EQ(game->month, 4);
}

// No month ends here, so no review is recorded. The whole list is compared, which means an extra
// or repeated recorded call fails the test just as a swapped pair does.
TEST_F(PlayTest, OrderOfOneUpdate) {
    game->Update();
    const play::Calls want = {"panel", "people", "cursor", "pick"};
    EXPECT_EQ(calls, want);
}

// Each case starts in December of the year before the one it checks. For age 10 that is December
// 1999, and the update moves to January 2000, ten years after the start in 1990. Text 0 marks an
// age without an anniversary, such as 2.
TEST_F(PlayTest, YearEndClosesYearThenMonthAndPostsAnniversaries) {
    const struct { int age, text; } cases[] = {{1, 77}, {10, 78}, {50, 79}, {100, 80}, {2, 0}};
    for (const auto& c : cases) {
        Messages().clear();
        game->startYear = 1990;
        game->year = static_cast<int16_t>(1990 + c.age - 1);
        game->month = 12;
        game->blocks.finance.thisYear.wages = 500;
        game->blocks.finance.thisYear.reserved = 9;
        game->blocks.finance.builtCells = 4;
        game->blocks.level.upkeepPerCell = 5;
        game->blocks.finance.startCapital = 100000;
        NewMonth();
        EXPECT_EQ(game->month, 1);
        EXPECT_EQ(game->year, 1990 + c.age);
        EXPECT_EQ(game->blocks.finance.thisYear.wages, 0);
        // Closing the year clears the wages but must leave this field alone, so the yearly reset
        // cannot be a plain wipe of the whole block.
        EXPECT_EQ(game->blocks.finance.thisYear.reserved, 9);
        // The month closed after the year: its upkeep is in the new year.
        EXPECT_EQ(game->blocks.finance.thisYear.upkeep, 20);
        // The year's rating message is posted in every case, so an ordinary year gives one message
        // and an anniversary two. The anniversary comes first, which is why index 0 is checked
        // below.
        const size_t expected = c.text ? 2 : 1;
        ASSERT_EQ(Messages().size(), expected) << c.age;
        if (c.text) {
            EXPECT_EQ(Messages()[0].text, T(c.text));
            EXPECT_EQ(Messages()[0].sample, game->sounds->cheer);
        }
    }
}

// The text depends on the rating alone: 71 from 500 up, 149 from 100 to 499, 151 from -100 to 99,
// 150 from -500 to -101, and 72 below that. The cases sit on both sides of each limit. The sample
// also depends on last year: a rating of 0 or more that has not fallen cheers, a negative one that
// has fallen boos, and mixed results such as 10 after 20 or -10 after -20 get the neutral message
// sound.
TEST_F(PlayTest, YearRatingTextAndSample) {
    SoundSample* cheer = game->sounds->cheer;
    SoundSample* boo = game->sounds->boo;
    SoundSample* message = game->sounds->message;
    const struct {
        int rating, last, text;
        SoundSample* sample;
    } cases[] = {
        {500, 0, 71, cheer},    {499, 0, 149, cheer},     {100, 0, 149, cheer}, {99, 0, 151, cheer},
        {-100, 0, 151, boo},    {-101, 0, 150, boo},      {-500, 0, 150, boo},  {-501, 0, 72, boo},
        {10, 20, 151, message}, {-10, -20, 151, message}, {0, 0, 151, cheer},
    };
    for (const auto& c : cases) {
        Messages().clear();
        game->year = 2000;
        // The new year is 2001, age 11, which has no anniversary message, so the rating message is
        // at index 0.
        game->startYear = 1990;
        game->blocks.finance.startCapital = 100000;
        game->month = 12;
        game->lastYearRating = static_cast<int16_t>(c.last);
        game->blocks.rating.rating = c.rating;
        NewMonth();
        ASSERT_FALSE(Messages().empty());
        EXPECT_EQ(Messages()[0].text, T(c.text)) << c.rating;
        EXPECT_EQ(Messages()[0].sample, c.sample) << c.rating << " after " << c.last;
        // The rating just judged becomes the yardstick for the next year end.
        EXPECT_EQ(game->lastYearRating, c.rating);
    }
}

// The sums are worked out before the limits apply: 1000 + 500 is cut to 1000, and -1000 - 1000 is
// cut to -1000. The last part stays inside the range, so each term shows: debris and criminals
// subtract, staff adds, giving 115.
TEST_F(PlayTest, RatingIsClampedAndCountsCriminals) {
    RatingBlock& r = game->blocks.rating;
    game->blocks.level.reputationBase = 1000;
    r.objectsRating = 500;
    game->Update();
    EXPECT_EQ(r.rating, 1000);
    game->blocks.level.reputationBase = -1000;
    r.objectsRating = 0;
    r.debrisLevel = 1000;
    game->Update();
    EXPECT_EQ(r.rating, -1000);
    r.debrisLevel = 10;
    r.staffContribution = 40;
    game->blocks.level.reputationBase = 100;
    for (int i = 0; i < 3; ++i) scene.lists[WorldSceneService::kCriminals].Insert(Person());
    game->Update();
    // Three listed criminals cost 5 points each.
    EXPECT_EQ(r.criminalPenalty, 15);
    EXPECT_EQ(r.rating, 100 - 10 + 40 - 15);
}

// The month in the table is the one before the change, so 2 and 5 lead into the quarter months 3
// and 6. More crimes committed than caught raises the level by one, up to 6; otherwise it drops by
// one, down to 2. No case crosses a year end, which keeps the yearly messages out of the counts.
TEST_F(PlayTest, CrimeLevelOnlyAtQuarters) {
    const struct {
        int month, caught, committed, level, after, text;
    } cases[] = {
        {2, 2, 2, 4, 3, 147},                     // equal counts lower it
        {2, 1, 3, 3, 4, 146}, {5, 1, 3, 6, 6, 0}, // at 6 it stays, silently
        {5, 3, 1, 2, 2, 0},                       // at 2 it stays, silently
        {3, 1, 3, 4, 4, 0},                       // month 4: no change
    };
    for (const auto& c : cases) {
        Messages().clear();
        game->month = static_cast<int16_t>(c.month);
        game->criminalsCaught = static_cast<int16_t>(c.caught);
        game->crimesCommitted = static_cast<int16_t>(c.committed);
        game->crimeLevel = static_cast<int8_t>(c.level);
        game->blocks.finance.startCapital = 100000; // no low-cash warning
        NewMonth();
        EXPECT_EQ(game->crimeLevel, c.after) << c.month << " " << c.level;
        const bool quarter = (c.month + 1) % 3 == 0;
        // A quarter starts a fresh count even when the level is already at its limit and no
        // message is sent. In other months the count goes on growing towards the next quarter.
        EXPECT_EQ(game->criminalsCaught, quarter ? 0 : c.caught);
        if (c.text) {
            ASSERT_EQ(Messages().size(), 1u);
            EXPECT_EQ(Messages()[0].text, T(c.text));
            EXPECT_EQ(Messages()[0].sample, game->sounds->radio);
        } else {
            EXPECT_TRUE(Messages().empty()) << c.month << " " << c.level;
        }
    }
}

TEST_F(PlayTest, PausedGameKeepsTheCalendarButRunsTheRest) {
    // The adverts' refresh clock counts the seconds it is given, not -1.
    ASSERT_NE(game->adverts, nullptr);
    // A refresh time far above the few seconds played here keeps the clock from reaching it and
    // restarting, so elapsed shows just the time that was passed in.
    game->adverts->refreshSeconds = 1000.0f;
    game->adverts->elapsed = 0.0f;
    game->timeScale = 0.0f;
    // Both timers stand 0.1 s short of firing, so a paused update that let any real frame time
    // through would change the month or run the population work.
    game->dayTimer = 119.9f;
    game->populationTimer = 14.9f;
    game->Update();
    EXPECT_EQ(game->month, 1);
    EXPECT_FLOAT_EQ(game->dayTimer, 119.9f);
    EXPECT_FLOAT_EQ(game->populationTimer, 14.9f);
    EXPECT_EQ(work.populations, 0);
    // Research is still called while paused, but with a time step of zero.
    ASSERT_EQ(research.ticks.size(), 1u);
    EXPECT_EQ(research.ticks[0], 0.0f);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "panel"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "people"), 1);
    EXPECT_EQ(game->adverts->elapsed, 0.0f);

    game->timeScale = 1.0f;
    // The load/save screen holds back the adverts alone. The same update still takes both timers
    // over their limits, which runs the population work and starts month 2.
    panel->loadSaveShown = true;
    game->Update();
    EXPECT_EQ(game->adverts->elapsed, 0.0f);
    EXPECT_EQ(work.populations, 1);
    EXPECT_EQ(game->populationTimer, 0.0f);
    EXPECT_EQ(game->month, 2);

    panel->loadSaveShown = false;
    game->Update();
    EXPECT_EQ(game->adverts->elapsed, 0.5f);
}

// A decided scenario stops the update before the clock moves. A missing map stops it later: the
// day timer still advances, but none of the recorded calls is made.
TEST_F(PlayTest, NothingHappensAfterTheEndOrWithoutAMap) {
    game->scenarioRules = &scenario;
    scenario.result = true;
    game->Update();
    EXPECT_EQ(game->dayTimer, 0.0f);
    scenario.result = false;
    game->Update();
    // Two updates have run but only one judged, so the update with a result already set returned
    // before judging.
    EXPECT_EQ(scenario.judged, 1);
    game->scenarioRules = nullptr;

    game->mapRules = nullptr;
    calls.clear();
    game->Update();
    // 0.5 s from the update that judged plus 0.5 s from this one; the first update added nothing.
    EXPECT_FLOAT_EQ(game->dayTimer, 1.0f);
    EXPECT_TRUE(calls.empty());
}

// A shop is its display name; a deleted one is freed at once.
Shop* NewShop(const char16_t* name) {
    // One extra element for the terminating zero, which the copy below includes. The result is
    // only a name buffer behind a Shop pointer, so no Shop member may be used through it.
    auto* text = new char16_t[std::char_traits<char16_t>::length(name) + 1];
    std::char_traits<char16_t>::copy(text, name, std::char_traits<char16_t>::length(name) + 1);
    return reinterpret_cast<Shop*>(text);
}
// The cast back is required: the memory was allocated as a char16_t array and must be deleted as
// one.
void FreeShop(Shop* shop) { delete[] reinterpret_cast<char16_t*>(shop); }

// Offers arrive during the reviews and the message follows once they are done, so the winner must
// still exist at that point. Three outcomes are covered: a winner with its amount, a best offer of
// 0 that gets text 179 instead of a name, and no candidate left, which posts nothing.
TEST_F(PlayTest, BestShopOfTheMonth) {
    game->blocks.finance.startCapital = 100000;
    Shop* a = NewShop(u"Alpha");
    Shop* b = NewShop(u"Beta");
    Shop* c = NewShop(u"Gamma");
    map.review = [&] {
        game->OfferBestShop(a, 50);
        game->OfferBestShop(b, 50); // equal: the first stays
        game->OfferBestShop(c, 70);
    };
    NewMonth();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, u"Gamma " + T(63) + u": $70");
    EXPECT_EQ(Messages()[0].sample, game->sounds->till1);
    EXPECT_EQ(game->bestShop, nullptr);

    Messages().clear();
    map.review = [&] { game->OfferBestShop(a, 0); };
    NewMonth();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].text, T(179));
    EXPECT_EQ(Messages()[0].sample, game->sounds->till2);

    // A best shop that leaves in its own review is never named.
    Messages().clear();
    // Each shop is forgotten before its memory is released. In the opposite order the game would
    // hold a pointer to a freed name when it came to build the message.
    map.review = [&] {
        game->OfferBestShop(a, 90);
        game->ForgetShop(a);
        FreeShop(a);
        game->OfferBestShop(b, 10);
        game->ForgetShop(b);
        FreeShop(b);
    };
    NewMonth();
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(game->bestShop, nullptr);
    FreeShop(c);
}

TEST_F(PlayTest, RemovedOrLeavingPersonEndsTheSelectionAndFollowing) {
    play::FakePerson* shopper = Person();
    game->selectedShopper = shopper;
    game->cameraFollow = 1;
    shopper->removed = true;
    game->Update();
    EXPECT_EQ(game->selectedShopper, nullptr);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(control.restores, 1);
    // The selection is dropped ahead of the panel call that opens an ordinary update, so later
    // steps do not work with the removed person.
    EXPECT_EQ(calls[0], "mapunselect");

    play::FakePerson* criminal = Person();
    game->selectedCriminal = criminal;
    game->cameraFollow = 1;
    // This criminal is not removed; state 5 alone is enough to end the following. The restore
    // count runs on from the shopper above, hence 2.
    criminal->state = 5;
    game->Update();
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(control.restores, 2);
}

// The first flag alone leaves the staff selected; the second triggers the dismissal. Both are then
// reset, so the same dismissal cannot act on a later selection.
TEST_F(PlayTest, StaffPopupDismissalDropsTheStaffAndTheRange) {
    game->selectedStaff = Person();
    panel->popup[0] = 1;
    game->Update();
    EXPECT_NE(game->selectedStaff, nullptr);
    panel->popup[1] = 1;
    game->Update();
    EXPECT_EQ(game->selectedStaff, nullptr);
    EXPECT_EQ(panel->popup[0], 0);
    EXPECT_EQ(panel->popup[1], 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "range"), 1);
}

// The camera's "at" vector turned about the vertical by `degrees`.
Vector3 Heading(float degrees) {
    // Degrees to radians. 0 degrees gives +z and 90 degrees gives +x, the same sense as the yaw
    // given to the person's frame.
    const float r = degrees / 57.29577791868204f;
    return {std::sin(r), 0.0f, std::cos(r)};
}

TEST_F(PlayTest, FollowPersonTurnsTowardTheHeading) {
    Frame* view = CameraGetFrame(game->camera->camera);
    const struct {
        float personYaw, cameraTurn;
    } cases[] = {{3.0f, 0.0f}, {90.0f, 13.5f}, {-90.0f, -13.5f}, {6.0f, 0.9f}};
    for (const auto& c : cases) {
        game->camera->ResetOrientation();
        play::FakePerson* person = Person();
        const Vector3 up{0.0f, 1.0f, 0.0f};
        FrameRotate(person->frame, &up, c.personYaw, COMBINE_REPLACE);
        person->MoveTo({4.0f, 1.0f, -2.0f});
        game->followHeight = 2.5f;
        game->frameTime = 0.1f;
        game->cameraFollow = 1;
        game->FollowPerson(person);
        const Matrix* m = FrameGetMatrix(view);
        const Vector3 want = Heading(c.cameraTurn);
        EXPECT_NEAR(m->at.x, want.x, 1e-4) << c.personYaw;
        EXPECT_NEAR(m->at.z, want.z, 1e-4) << c.personYaw;
        EXPECT_FLOAT_EQ(m->position.x, 4.0f);
        EXPECT_FLOAT_EQ(m->position.y, 3.5f);
        EXPECT_FLOAT_EQ(m->position.z, -2.0f);
        EXPECT_EQ(game->cameraFollow, 1);
    }
    play::FakePerson* outside = Person();
    // A person off the grid, block -1, ends the following and restores the camera.
    outside->block = -1;
    game->FollowPerson(outside);
    EXPECT_EQ(game->cameraFollow, 0);
    EXPECT_EQ(control.restores, 1);
}

// The left edge moves the camera along +right and the right edge along -right, because the
// camera's right vector points to the left of the screen. In the corner both axes move at full
// speed; the diagonal is not scaled down.
TEST_F(PlayTest, EdgeScrollingMovesTowardTheEdge) {
    Frame* view = CameraGetFrame(game->camera->camera);
    const struct {
        float x, y;
        float right, forward; // signs of the move along the camera's axes
    } cases[] = {
        {5, 120, 1, 0}, {315, 120, -1, 0}, {160, 5, 0, 1}, {160, 235, 0, -1}, {2, 2, 1, 1}};
    for (const auto& c : cases) {
        game->camera->ResetOrientation();
        // The ramp grows by 0.02 per update and would otherwise carry over from the previous case,
        // making its moves longer.
        game->edgeScrollRamp = 0.0f;
        game->mouseX = c.x;
        game->mouseY = c.y;
        // A copy, since FrameGetMatrix returns a pointer to the matrix that the updates change.
        const Matrix before = *FrameGetMatrix(view);
        game->Update();
        game->Update();
        EXPECT_FLOAT_EQ(game->edgeScrollRamp, 0.04f);
        const Matrix* m = FrameGetMatrix(view);
        const Vector3 d{m->position.x - before.position.x, m->position.y - before.position.y,
                        m->position.z - before.position.z};
        // Two frames of 0.5 s at ramps 0.02 and 0.04: 50 x 0.5 x 0.06 = 1.5.
        const float along = d.x * before.right.x + d.z * before.right.z;
        const float ahead = d.x * before.at.x + d.z * before.at.z;
        EXPECT_NEAR(along, 1.5f * c.right, 1e-3) << c.x << "," << c.y;
        EXPECT_NEAR(ahead, 1.5f * c.forward, 1e-3) << c.x << "," << c.y;
    }
    EXPECT_GT(control.clamps, 0);

    // In the middle with no command the ramp drops; following stops scrolling.
    game->mouseX = 160;
    game->mouseY = 120;
    game->Update();
    EXPECT_EQ(game->edgeScrollRamp, 0.0f);
    game->mouseX = 2;
    game->cameraFollow = 1;
    game->Update();
    EXPECT_EQ(game->edgeScrollRamp, 0.0f);
}

// Commands 7 and 8 turn by the same step in opposite directions, so the yaw goes from 0 to 1 and
// back to 0.
TEST_F(PlayTest, CameraCommandsMoveAndTurn) {
    Frame* view = CameraGetFrame(game->camera->camera);
    game->camera->ResetOrientation();
    panel->command = 1;
    game->Update();
    EXPECT_NEAR(FrameGetMatrix(view)->position.z, 75.0f, 1e-3); // 150 x 0.5 forward
    panel->command = 7;
    game->Update();
    EXPECT_FLOAT_EQ(game->camera->yaw, 1.0f);
    // At the edge a command acts only while its button is held.
    game->mouseX = 1;
    panel->command = 8;
    panel->buttonHeld = true;
    game->Update();
    EXPECT_FLOAT_EQ(game->camera->yaw, 0.0f);
}

// Parking at a height of -100 is how the highlight is hidden; the clump itself stays in place.
TEST_F(PlayTest, HighlightFollowsTheSelection) {
    Clump* highlight = ClumpCreate();
    Frame* frame = FrameCreate();
    ClumpSetFrame(highlight, frame);
    game->selectionHighlight = highlight;
    play::FakePerson* staff = Person();
    staff->MoveTo({3.0f, 0.0f, 7.0f});
    game->selectedStaff = staff;
    game->Update();
    EXPECT_FLOAT_EQ(FrameGetMatrix(frame)->position.x, 3.0f);
    EXPECT_FLOAT_EQ(FrameGetMatrix(frame)->position.z, 7.0f);

    // A shopper in a special room is dropped.
    play::FakePerson* shopper = Person();
    shopper->state = 6;
    map.targetName = "specroom";
    game->selectedShopper = shopper;
    game->Update();
    // Dropping the shopper parks the highlight in this update even though a staff member is still
    // selected.
    EXPECT_EQ(game->selectedShopper, nullptr);
    EXPECT_FLOAT_EQ(FrameGetMatrix(frame)->position.y, -100.0f);

    game->selectedStaff = nullptr;
    game->Update();
    EXPECT_FLOAT_EQ(FrameGetMatrix(frame)->position.y, -100.0f);
    // The game's pointer is cleared before the clump is destroyed, so nothing can reach it through
    // the game afterwards.
    game->selectionHighlight = nullptr;
    ClumpDestroy(highlight);
}

} // namespace
