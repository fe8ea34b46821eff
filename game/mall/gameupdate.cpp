// One frame of play: the render, then the update in its fixed order (calendar,
// period closings, population, shop reviews, interface, people, cursor,
// camera, finances, scenario, crime, rating, research, textures, highlight,
// ambience, adverts), and the camera's follow mode.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/framework/drawlog.h"
#include "app/framework/font.h"
#include "app/framework/objlist.h"
#include "app/framework/picture.h"
#include "app/framework/platform.h"
#include "app/framework/texttable.h"
#include "app/framework/viewcamera.h"
#include "app/services/advertmanager.h"
#include "engine/plugin/skin2/d3d8/skinbatch.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "game/mall/mallblock.h"
#include "game/mall/services.h"
#include "game/mall/shadowbatch.h"
#include "game/mall/staticbatch.h"
#include "game/mall/storeycover.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/services.h"

namespace {

// The side, in blocks, of the areas whose still models are merged.
constexpr float kMergedAreaBlocks = 16.0f;
// Under the storey in view, where the floor hides most: smaller areas.
constexpr float kMergedLowerAreaBlocks = 8.0f;
constexpr int32_t kTextBestShop = 63;
constexpr int32_t kTextGreatYear = 71;
constexpr int32_t kTextBadYear = 72;
// Each pair is an age in years, counted from startYear, and the id of the text posted when that
// age is reached.
constexpr int32_t kTextAnniversaries[][2] = {{1, 77}, {10, 78}, {50, 79}, {100, 80}};
constexpr int32_t kTextGameOver = 84;
constexpr int32_t kTextOutOfMoney = 85;
constexpr int32_t kTextCrimeUp = 146;
constexpr int32_t kTextCrimeDown = 147;
constexpr int32_t kTextGoodYear = 149;
constexpr int32_t kTextPoorYear = 150;
constexpr int32_t kTextAverageYear = 151;
constexpr int32_t kTextNoBestShop = 179;
constexpr int32_t kTextPressEscape = 180;

constexpr int32_t kStateLeaving = 5;
constexpr int32_t kStateInRoom = 6;
constexpr float kEdge = 20.0f;
constexpr float kCameraSpeed = 150.0f;
constexpr float kDegreesPerRadian = 57.29577791868204f;

constexpr int32_t kRsVertexAlpha = 12;
constexpr int32_t kRsSourceBlend = 10;
constexpr int32_t kRsDestinationBlend = 11;
constexpr uintptr_t kBlendSrcAlpha = 5;
constexpr uintptr_t kBlendInvSrcAlpha = 6;
constexpr uintptr_t kBlendDestColour = 9;

// The highlight is hidden by moving it down here, so its clump needs no separate visible flag.
constexpr Vector3 kHiddenHighlight{0.0f, -100.0f, 0.0f};

void RefreshTotals(FinancePeriod& p) {
    p.income = p.sales + p.rent;
    p.profit = p.income - p.costs;
}

// The bounds are tested from the top and each belongs to the better text: 100 is a good year, 99
// and -100 are average, -101 is poor.
int32_t RatingText(int32_t r) {
    if (r >= 500) return kTextGreatYear;
    if (r >= 100) return kTextGoodYear;
    if (r >= -100) return kTextAverageYear;
    if (r >= -500) return kTextPoorYear;
    return kTextBadYear;
}

// The frame's "at" vector flattened onto the ground and normalised.
Vector3 FlatAt(const Matrix* m) {
    // Height is dropped so that a tilted camera and a walking body are compared by heading alone.
    Vector3 v{m->at.x, 0.0f, m->at.z};
    Vector3Normalize(&v, &v);
    return v;
}

float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

int32_t ClampStep(Vector3* position, void* data) {
    // MoveCamera passes the game as the data pointer. Without a camera control the position stays
    // as it is and 1 is returned.
    CameraControlService* control = static_cast<VornGame*>(data)->cameraControl;
    return control ? control->ClampPosition(position) : 1;
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

} // namespace

// An unknown id or an absent table gives an empty string and not null, because callers append the
// result to strings and draw it unchecked.
const char16_t* VornGame::Text(int32_t id) const {
    const char16_t* text = texts ? texts->Get(static_cast<uint32_t>(id)) : nullptr;
    return text ? text : u"";
}

// The ticker gets the message when the main panel has one; otherwise the text goes to the
// platform's debug print and the sample is not used.
void VornGame::PostMessage(const char16_t* text, SoundSample* sample) {
    if (!text) return;
    if (MessageTickerService* ticker = mainPanel ? mainPanel->Ticker() : nullptr) {
        ticker->AddMessage(text, sample);
        return;
    }
    if (!platform) return;
    if (DebugPrintFunction print = platform->GetDebugPrint()) {
        std::string narrow;
        // Narrowed one UTF-16 unit at a time: ASCII passes through and each other unit becomes a
        // question mark.
        for (const char16_t* c = text; *c; ++c) narrow += *c < 0x80 ? static_cast<char>(*c) : '?';
        print(0, ("Message: " + narrow).c_str());
    }
}

void VornGame::PostText(int32_t id, SoundSample* sample) { PostMessage(Text(id), sample); }

bool VornGame::PlayOver() const {
    return gameOver != 0 ||
           (scenarioRules && scenarioRules->Running() && scenarioRules->HasResult());
}

void VornGame::Update() {
    // Once play is over the timers, the calendar and the camera stand still, while PlayFrame goes
    // on drawing the result.
    if (PlayOver()) return;

    // Both timers run on scaled time, so a time scale of 0 stops the calendar. They advance even
    // without map rules, when the rest of the update is left out.
    dayTimer += timeScale * frameTime;
    populationTimer += timeScale * frameTime;
    if (!mapRules) return;

    // UpdateCalendar has to come first: it raises newMonth and newYear, which the closings, the
    // best shop message and the crime level read later in the same update.
    UpdateCalendar();
    FinanceBlock& f = blocks.finance;
    // While a period is still open its income and profit are recomputed in each update, so they
    // follow sales, rent and costs without the code that changes those having to do it.
    if (newYear) CloseYear();
    else RefreshTotals(f.thisYear);
    if (populationTimer >= static_cast<float>(populationPeriod)) {
        if (frameWork) frameWork->Populate();
        else Populate();
        // Set to zero rather than reduced by the period, so time beyond the period is dropped and
        // at most one population pass runs in a frame.
        populationTimer = 0.0f;
    }
    if (newMonth) CloseMonth();
    else RefreshTotals(f.thisMonth);
    ReviewShops();

    // Runs only in the update where the month turns, and only if a best shop is recorded. One
    // whose profit is zero or less gets the "no best shop" text. Clearing the record afterwards
    // keeps this month's winner out of the next month.
    if (newMonth && bestShop) {
        if (bestShopProfit > 0) {
            const std::u16string text = std::u16string(mapRules->ShopName(bestShop)) + u" " +
                                        Text(kTextBestShop) + u": $" +
                                        Ascii(std::to_string(bestShopProfit));
            PostMessage(text.c_str(), sounds ? sounds->till1 : nullptr);
        } else {
            PostText(kTextNoBestShop, sounds ? sounds->till2 : nullptr);
        }
        bestShop = nullptr;
        bestShopProfit = 0;
        bestShopNet = 0;
    }

    UpdatePeopleAndSelection();
    if (camera) camera->RefreshFrame();
    UpdateFinances();
    // Judging stops at the first result. PlayOver then ends later updates at their first line, so
    // the update in which the result appears still runs to its end.
    if (scenarioRules && scenarioRules->Running() && !scenarioRules->HasResult())
        scenarioRules->Judge();
    UpdateCameraCommands();
    UpdateCrimeLevel();
    UpdateRating();

    // The month and year flags live for one update and may be cleared only after UpdateCrimeLevel
    // has read newMonth. The selection flags are cleared before UpdateHighlight, which can set
    // personSelectedNow again; that value then lasts until this point of the next update.
    newMonth = 0;
    newYear = 0;
    personSelectedNow = 0;
    placeSelectedNow = 0;
    pathSearchRan = 0;
    if (research) research->Tick(timeScale * frameTime);
    if (frameWork) frameWork->UpdateAnimatedTextures();
    UpdateHighlight();
    if (sounds) sounds->UpdateAmbience();
    // A paused game passes -1 in place of the frame time, which lets the adverts tell a pause from
    // a very short frame.
    if (adverts && !(mainPanel && mainPanel->LoadSaveScreenShown()))
        adverts->Update(timeScale == 0.0f ? -1.0f : frameTime);
}

void VornGame::UpdateCalendar() {
    // At most one month passes in a frame, and time beyond dayLength is dropped with the reset.
    if (dayTimer >= static_cast<float>(dayLength)) {
        ++month;
        dayTimer = 0.0f;
        newMonth = 1;
    }
    if (month <= 12) return;
    ++year;
    // The order matters here: the year is already raised because the messages work out the age
    // from it, and lastYearRating is replaced only afterwards because they compare the new rating
    // with the old one.
    PostYearMessages();
    lastYearRating = static_cast<int16_t>(blocks.rating.rating);
    month = 1;
    newYear = 1;
}

void VornGame::PostYearMessages() {
    // LoadLevel starts year and startYear at 1, so the first turn of the year gives 2 - 1 = 1 and
    // posts text 77.
    const int32_t age = year - startYear;
    for (const auto& a : kTextAnniversaries) {
        if (age == a[0]) PostText(a[1], sounds ? sounds->cheer : nullptr);
    }
    const int32_t r = blocks.rating.rating;
    SoundSample* sample = nullptr;
    if (sounds) {
        // Direction and sign must agree for a cheer or a boo. From 50 to -20 is a boo; from 200 to
        // 150, or from -300 to -200, gets the neutral sound. An unchanged rating of 0 or more is
        // cheered.
        if (r >= lastYearRating && r >= 0) sample = sounds->cheer;
        else if (r < lastYearRating && r < 0) sample = sounds->boo;
        else sample = sounds->message;
    }
    PostText(RatingText(r), sample);
}

void VornGame::EndFollowing() {
    if (cameraControl) cameraControl->RestoreView();
    cameraFollow = 0;
}

void VornGame::UpdatePeopleAndSelection() {
    // A removed shopper is let go before the follow code below can ask for its state or position.
    if (selectedShopper && selectedShopper->Removed()) {
        mapRules->ClearSelectedPerson();
        selectedShopper = nullptr;
        if (cameraFollow) EndFollowing();
    }
    if (mainPanel) mainPanel->Update();
    if (worldScene) worldScene->Update();

    mapRules->UpdateBuildCursor();
    mapRules->PickUnderMouse();
    if (int32_t* popup = mainPanel ? mainPanel->StaffPopupFlags() : nullptr) {
        if (popup[0] && popup[1]) {
            popup[0] = 0;
            selectedStaff = nullptr;
            mapRules->ClearRangeHighlight();
            popup[1] = 0;
        }
    }
    if (!cameraFollow) return;
    // The order shopper, staff, criminal, celebrity is the same as in UpdateHighlight, so camera
    // and highlight pick the same person; keep the two in step. Staff have no test for the leaving
    // state, but FollowPerson still ends the mode when their block index is -1.
    if (selectedShopper) {
        if (selectedShopper->StateWord() == kStateLeaving) EndFollowing();
        else FollowPerson(selectedShopper);
    } else if (selectedStaff) {
        FollowPerson(selectedStaff);
    } else if (selectedCriminal) {
        if (selectedCriminal->StateWord() == kStateLeaving) EndFollowing();
        else FollowPerson(selectedCriminal);
    } else if (selectedCelebrity) {
        if (selectedCelebrity->StateWord() == kStateLeaving) EndFollowing();
        else FollowPerson(selectedCelebrity);
    }
}

// Turns the camera towards the way the person faces, a little in each frame, then sets it at the
// person's position raised by followHeight. A person without a model frame is still followed, but
// without the turn.
void VornGame::FollowPerson(CharacterService* person) {
    Frame* view = camera && camera->camera ? CameraGetFrame(camera->camera) : nullptr;
    if (!person || !view) return;
    if (Frame* body = person->ModelFrame()) {
        const Matrix* m = FrameGetMatrix(body);
        const Vector3 a = FlatAt(m);
        const Vector3 c = FlatAt(FrameGetMatrix(view));
        // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN;
        // the clamp prevents that.
        const float angle = std::acos(std::clamp(Dot(a, c), -1.0f, 1.0f)) * kDegreesPerRadian;
        // The angle has no sign, so the body's right vector tells on which side the camera's
        // heading lies and so which way to turn.
        const float side = Dot(m->right, c);
        // Within 5 degrees the camera is left alone, which keeps it from trembling around the
        // exact heading.
        if (angle >= 5.0f) {
            const Vector3 up{0.0f, 1.0f, 0.0f};
            // The step is a share of the angle left, so the turn slows as it closes in: 90 degrees
            // at a frame time of 0.02 turns 2.7. It stays short of the target while the frame time
            // is below two thirds.
            const float turn = angle * frameTime * 1.5f;
            FrameRotate(view, &up, side > 0.0f ? -turn : turn, COMBINE_POSTCONCAT);
        }
    }
    Vector3 position = person->Position();
    position.y += followHeight;
    // Written after the turn, because a post-concatenated rotation also swings the frame's
    // position about the origin. The matrix is changed directly, so the frame must then be marked
    // dirty.
    FrameGetMatrix(view)->position = position;
    FrameMarkDirty(view);
    if (person->BlockIndex() == -1) EndFollowing();
}

void VornGame::MoveCamera(const Vector3& move) {
    if (camera) camera->MoveWithCollision(move, ClampStep, this);
}

void VornGame::UpdateCameraCommands() {
    // Follow mode owns the camera, so panel commands and edge scrolling rest while it is on.
    if (!mainPanel || cameraFollow || !camera) {
        edgeScrollRamp = 0.0f;
        return;
    }
    const float w = static_cast<float>(screenWidth);
    const float h = static_cast<float>(screenHeight);
    const bool inside =
        mouseX >= kEdge && mouseX <= w - kEdge && mouseY >= kEdge && mouseY <= h - kEdge;
    // A held camera button works even with the mouse in the 20-pixel border; otherwise that border
    // is kept for edge scrolling.
    if (mainPanel->CameraButtonHeld() || inside) {
        Frame* frame = camera->camera ? CameraGetFrame(camera->camera) : nullptr;
        switch (mainPanel->CameraCommand()) {
        case 1:
            MoveCamera({0.0f, 0.0f, kCameraSpeed});
            break;
        case 2:
            MoveCamera({0.0f, 0.0f, -kCameraSpeed});
            break;
        case 3:
            MoveCamera({kCameraSpeed, 0.0f, 0.0f});
            break;
        case 4:
            MoveCamera({-kCameraSpeed, 0.0f, 0.0f});
            break;
        case 5:
            if (cameraControl) {
                Vector3 up{0.0f, kCameraSpeed, 0.0f};
                cameraControl->Raise(&up);
            }
            break;
        case 6:
            if (cameraControl) {
                Vector3 down{0.0f, -kCameraSpeed, 0.0f};
                cameraControl->Lower(&down);
            }
            break;
        case 7:
        case 8:
            if (camera->mode != 1 && frame) {
                const float degrees = mainPanel->CameraCommand() == 7 ? 1.0f : -1.0f;
                // The position is copied before the yaw changes the matrix. Turning about its own
                // position leaves the camera where it stands.
                const Vector3 pivot = FrameGetMatrix(frame)->position;
                camera->YawAbout(&pivot, degrees);
                camera->SetAngles(0.0f, degrees, 0.0f, 0);
            }
            break;
        case 9:
            if (cameraControl) cameraControl->TiltUp(-1.0f);
            break;
        case 10:
            if (cameraControl) cameraControl->TiltDown(1.0f);
            break;
        default:
            // Without a command the ramp starts over, so the next scroll at the edge begins slowly
            // again.
            edgeScrollRamp = 0.0f;
            break;
        }
        return;
    }
    // Not over the interface: a panel at the edge is clicked, not scrolled.
    if (mainPanel->PlacementBlocked()) {
        edgeScrollRamp = 0.0f;
        return;
    }
    float dx = 0.0f, dz = 0.0f;
    // The axes are tested separately, so a corner scrolls both ways at once.
    if (mouseX < kEdge) dx = 5.0f;
    else if (mouseX > w - kEdge) dx = -5.0f;
    if (mouseY < kEdge) dz = 5.0f;
    else if (mouseY > h - kEdge) dz = -5.0f;
    // The ramp reaches 1 after 50 frames at the edge. The move is then 1 * 5 * 10 = 50 on an axis,
    // a third of kCameraSpeed.
    edgeScrollRamp = std::min(edgeScrollRamp + 0.02f, 1.0f);
    MoveCamera({edgeScrollRamp * dx * 10.0f, 0.0f, edgeScrollRamp * dz * 10.0f});
}

void VornGame::UpdateCrimeLevel() {
    // Runs as the calendar enters months 3, 6, 9 and 12, on the counts gathered since the last
    // such check.
    if (!newMonth || month % 3 != 0) return;
    SoundSample* radio = sounds ? sounds->radio : nullptr;
    // Equal counts, including a quarter without crime, lower the level. It is kept within 2 to 6,
    // and a message is posted only if it really moved: at 6 another rise goes to 7, is set back to
    // 6 and stays silent.
    if (criminalsCaught < crimesCommitted) {
        ++crimeLevel;
        if (crimeLevel > 6) crimeLevel = 6;
        else PostText(kTextCrimeUp, radio);
    } else {
        --crimeLevel;
        if (crimeLevel < 2) crimeLevel = 2;
        else PostText(kTextCrimeDown, radio);
    }
    criminalsCaught = 0;
    crimesCommitted = 0;
}

void VornGame::UpdateRating() {
    RatingBlock& r = blocks.rating;
    ObjectList* criminals =
        worldScene ? worldScene->People(WorldSceneService::kCriminals) : nullptr;
    r.criminalPenalty = 5 * (criminals ? static_cast<int32_t>(criminals->count) : 0);
    // Summed in 64 bits so that large parts cannot overflow before the clamp. With base 0, debris
    // 30, staff 100, promotion 0, objects 50 and three criminals the rating is -30 + 100 + 50 - 15
    // = 105.
    const int64_t sum = static_cast<int64_t>(blocks.level.reputationBase) - r.debrisLevel +
                        r.staffContribution + r.promotionBonus + r.objectsRating -
                        r.criminalPenalty;
    r.rating = static_cast<int32_t>(std::clamp<int64_t>(sum, -1000, 1000));
}

void VornGame::UpdateHighlight() {
    if (!selectionHighlight) return;
    Frame* frame = ClumpGetFrame(selectionHighlight);
    if (!frame) return;
    if (selectedShopper) {
        bool away = false;
        // A shopper inside a room whose model name contains "spec" counts as away, as does one on
        // another storey than the one in view.
        if (selectedShopper->StateWord() == kStateInRoom) {
            const char* name = mapRules->ObjectModelName(selectedShopper->Target());
            away = name && std::strstr(name, "spec");
        }
        if (!away && selectedShopper->Storey() != mapRules->StoreyInView()) away = true;
        if (away) {
            // Deselects before the general code below, so the highlight does not jump to a person
            // who is not in view. personSelectedNow tells the next frame that the selection
            // changed.
            selectedShopper = nullptr;
            personSelectedNow = 1;
            if (cameraFollow) EndFollowing();
            FrameTranslate(frame, &kHiddenHighlight, COMBINE_REPLACE);
            return;
        }
    }
    CharacterService* person = selectedShopper;
    if (!person) person = selectedStaff;
    if (!person) person = selectedCriminal;
    if (!person) person = selectedCelebrity;
    const Vector3 at = person ? person->Position() : kHiddenHighlight;
    FrameTranslate(frame, &at, COMBINE_REPLACE);
}

void VornGame::PlayFrame() {
    // Drawing comes first, so the picture shows the state that the previous update left.
    Render();
    Update();
}

void VornGame::Render() {
    Camera* view = camera ? camera->camera : nullptr;
    if (!view) return;
    const RGBA background{g_backgroundColour[0], g_backgroundColour[1], g_backgroundColour[2],
                          g_backgroundColour[3]};
    CameraClear(view, &background, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    CameraBeginUpdate(view);

    if (worldScene) {
        // What lies under the floor of the storey in view, where no opening
        // shows it, is not drawn.
        static StoreyCover cover;
        World* world = ViewWorld();
        cover.Apply(world, map ? map->viewFloor : nullptr, map ? map->blockSize : 0.0f);
        // The still, opaque models are drawn merged by area, just before the
        // world's own atomics.
        struct MergedDraw {
            StaticBatch* batch;
            // This local is handed to the scene by address and read during worldScene->Render. It
            // must stay in this block, and the callback must be taken back before the block ends.
            StoreyCover* cover;
        } merged{nullptr, world && world->occluded ? &cover : nullptr};
        if (world && mergeStaticGeometry && map) {
            if (!staticBatch) staticBatch = new StaticBatch;
            // The margin of 0.01 keeps models standing exactly at the storey's height on the upper
            // side in spite of rounding. With no floor in view the limit lies below any real
            // height.
            const float lowest =
                map->viewFloor ? StoreyHeightOf(map->viewFloor->storeyNumber) - 0.01f : -1e30f;
            std::vector<Atomic*> grids;
            for (ListedObject* o = map->storeys.head; o; o = o->next)
                if (Atomic* grid = static_cast<MallFloor*>(o)->baseAtomic) grids.push_back(grid);
            staticBatch->SetFloorGrids(grids);
            staticBatch->Update(world, map->blockSize * kMergedAreaBlocks, lowest,
                                map->blockSize * kMergedLowerAreaBlocks);
            staticBatch->Apply(world, merged.cover);
            merged.batch = staticBatch;
            worldScene->SetBeforeWorld(
                [](void* data) {
                    auto* draw = static_cast<MergedDraw*>(data);
                    draw->batch->Render(g_engine->currentCamera, draw->cover);
                },
                &merged);
            // The edge walls' railings the world's drawing keeps waiting.
            worldScene->SetFlushWorld(
                [](void* batch) { static_cast<StaticBatch*>(batch)->Flush(); }, staticBatch);
        } else if (staticBatch) {
            // With merging off the batch is emptied but kept for later use; UnloadLevel deletes
            // it.
            staticBatch->Clear();
        }
        // The people's shadows the world lets through are drawn together,
        // after everything opaque and under the other translucent atomics.
        if (world && mergeShadows) {
            if (!shadowBatch) shadowBatch = new ShadowBatch;
            shadowBatch->Apply(world);
        } else if (shadowBatch) {
            shadowBatch->Clear();
        }
        // The skinned bodies the world draws are collected and drawn together
        // once the opaque atomics are done, before the shadows.
        const bool bodies = world && mergeSkinnedBodies;
        if (bodies) SkinD3D8BatchBegin();
        ShadowBatch* shadows = world && mergeShadows ? shadowBatch : nullptr;
        if (bodies || shadows) {
            // One callback serves both jobs, bodies first and shadows after them. The batch
            // pointer is null when only bodies are merged, hence the test.
            worldScene->SetBeforeTranslucent(
                [](void* batch) {
                    SkinD3D8BatchFlush();
                    if (batch) static_cast<ShadowBatch*>(batch)->Render();
                },
                shadows);
        }
        worldScene->Render();
        // Draws bodies still waiting after the callback's flush, so none is carried into the next
        // frame.
        SkinD3D8BatchFlush();
        // The callbacks hold pointers that are good for this frame only, above all the one to
        // merged.
        worldScene->SetBeforeWorld(nullptr, nullptr);
        worldScene->SetBeforeTranslucent(nullptr, nullptr);
        worldScene->SetFlushWorld(nullptr, nullptr);
        if (world) WorldSetOcclusionCallback(world, nullptr, nullptr);
    }
    if (mapRules) mapRules->RenderDamageEffects(!settings || settings->renderFloors != 0);

    ObjectList* celebrities =
        worldScene ? worldScene->People(WorldSceneService::kCelebrities) : nullptr;
    // The effect is drawn for the first celebrity in the list alone, and not while the camera
    // follows a selected one.
    if (celebrities && celebrities->head && !(selectedCelebrity && cameraFollow)) {
        auto* first = dynamic_cast<CelebrityService*>(celebrities->head);
        if (first && first->InWorld()) first->RenderStarEffect();
    }

    RenderStateSet(kRsVertexAlpha, 1);
    // The result is the picture times (source colour + source alpha), so the highlight tints what
    // lies beneath: colour 0.5 with alpha 1 gives 1.5 times the brightness. Ordinary alpha
    // blending is set again before the interface is drawn.
    RenderStateSet(kRsSourceBlend, kBlendDestColour);
    RenderStateSet(kRsDestinationBlend, kBlendSrcAlpha);
    if (selectionHighlight && !cameraFollow) ClumpRender(selectionHighlight);
    RenderStateSet(kRsSourceBlend, kBlendSrcAlpha);
    RenderStateSet(kRsDestinationBlend, kBlendInvSrcAlpha);

    if (mainPanel) mainPanel->Draw();
    BeginDrawLayer("scenario result", scenarioRules);
    if (scenarioRules) scenarioRules->DrawResult();

    BeginDrawLayer("game over", static_cast<const void*>(nullptr));
    if (gameOver) {
        if (gameOverPicture) gameOverPicture->Draw(view, 0.0f, 0.0f);
        if (badLuckPicture) badLuckPicture->Draw(view, 0.0f, 0.0f);
        const float w = static_cast<float>(screenWidth);
        const float h = static_cast<float>(screenHeight);
        if (bigFont) {
            bigFont->DrawText(Text(kTextGameOver), 0.0f, h * 0.75f, 0, 2, w * 0.5f, 0, nullptr);
            const float box[4] = {w / 6.0f, h / 6.0f, 2.0f * w / 3.0f, h / 6.0f};
            bigFont->DrawText(Text(kTextOutOfMoney), 0.0f, 0.0f, 0, 2, w * 0.5f, 0, box);
        }
        if (mainFont)
            mainFont->DrawText(Text(kTextPressEscape), 0.0f, h * 0.1f, 0, 2, w * 0.5f, 0, nullptr);
    }

    // The camera update begun above must be ended once, either by the frame end service or here.
    if (frameEnd) frameEnd->FinishFrame();
    else CameraEndUpdate(view);
}
