/*
 * Changes the game's state behind a black picture drawn over the whole screen. Start notes the two
 * states, then Step is called once a frame and makes the picture more opaque until it returns 1 at
 * full black. The caller must then call EnterTargetState, which frees and loads what the change
 * needs, sets the new state and turns the phase to fading in. Further Steps clear the picture
 * until the fader is idle. The music volume follows the same phases, and frame time drives the
 * speed of both fades.
 */
#include "game/application/statefader.h"

#include "app/framework/clumputil.h"
#include "app/framework/cursor.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "app/framework/viewcamera.h"
#include "app/services/sound.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "game/application/gameapp.h"
#include "game/mall/scenario.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/ui/services.h"

// Seconds spent so far at full black in a fade that holds there; put back to 0 when the hold ends.
float g_faderHoldTime = 0.0f;

namespace {

constexpr int32_t kZTest = 6;
constexpr int32_t kZWrite = 8;
constexpr int32_t kSourceBlend = 10;
constexpr int32_t kDestinationBlend = 11;
constexpr int32_t kFog = 14;
constexpr uint32_t kBlendSourceAlpha = 5;
constexpr uint32_t kBlendInverseSourceAlpha = 6;

constexpr const char* kRatingPicture = "./data/images/esrb.png";
constexpr const char* kLoadingPicture = "./data/images/loading.png";
constexpr const char* kCreditsPicture = "./data/images/credits.png";

// Both states in play (16 or 32): the music keeps its volume.
bool InGame(int32_t state) { return (state & 0x30) != 0; }

VornGameApp* AppOf(VornGame* game) {
    return game ? dynamic_cast<VornGameApp*>(game->app) : nullptr;
}

Camera* CameraOf(VornGame* game) { return game && game->camera ? game->camera->camera : nullptr; }

} // namespace

StateFader::StateFader(VornGame* owner) : game(owner) {
    static const uint8_t kBlack[4] = {0, 0, 0, 0x1F};
    // A picture of one pixel, sized below to the screen. DrawPicture therefore has a single alpha
    // value to rewrite for each frame.
    picture = new Picture(game, kBlack, 0, 0, 1, 1);
    if (game) {
        picture->width = static_cast<float>(game->screenWidth);
        picture->height = static_cast<float>(game->screenHeight);
    }
}

StateFader::~StateFader() { delete picture; }

void StateFader::Start(int32_t from, int32_t to) {
    g_musicVolume = 255.0f;
    alpha = 0.0f;
    phase = kFadingOut;
    if (game) game->stateTime = 0.0f;
    fromState = from;
    toState = to;
}

int32_t StateFader::Step() {
    switch (phase) {
    case kFadingOut:
        // Between two states in play the music is left alone on the way out; any other change
        // fades it together with the picture.
        if (!(InGame(fromState) && InGame(toState)) && game && game->sounds)
            game->sounds->FadeMusicOut();
        return FadeOutStep();
    case kFadingIn:
        if (game && game->sounds) game->sounds->FadeMusicIn();
        FadeInStep();
        return 0;
    default:
        return 0;
    }
}

void StateFader::DrawPicture() {
    Texture* texture = picture ? picture->texture : nullptr;
    if (texture && texture->raster) {
        Raster* raster = texture->raster;
        if (uint8_t* pixel = RasterLock(raster, 0, RASTER_LOCK_WRITE)) {
            // The raster keeps its format shifted down by 8 bits, while the format constants are
            // in their full position.
            const int32_t format = raster->format << 8;
            if (format == RASTER_FORMAT_4444) {
                // Four bits of alpha: 64 gives 8, and from 120 up the result stays 15. Without the
                // cap 255 would give 31 and spill out of the upper half of the byte; the lower
                // half holds another channel and is kept.
                int32_t a = static_cast<int32_t>(alpha * 0.125f);
                if (a > 15) a = 15;
                pixel[1] = static_cast<uint8_t>((pixel[1] & 0x0F) | (a << 4));
            } else if (format == RASTER_FORMAT_8888) {
                pixel[3] = static_cast<uint8_t>(alpha);
            }
            RasterUnlock(raster);
        }
    }
    // With depth test and depth write off the picture covers whatever the frame has drawn, however
    // near it lies. This method does not put the states back.
    RenderStateSet(kZWrite, 0);
    RenderStateSet(kZTest, 0);
    RenderStateSet(kFog, 0);
    RenderStateSet(kSourceBlend, kBlendSourceAlpha);
    RenderStateSet(kDestinationBlend, kBlendInverseSourceAlpha);
    if (picture) picture->Draw(CameraOf(game), 0, 0);
}

int32_t StateFader::FadeOutStep() {
    const float dt = game ? game->frameTime : 0.0f;
    // The first step ignores the frame time, so a long first frame cannot skip the fade. After
    // that 255 is added per second: a frame of 0.1 seconds adds 25.5, and full black comes after
    // about one second.
    alpha = alpha == 0.0f ? 1.0f : alpha + dt * 255.0f;
    if (alpha > 255.0f) alpha = 255.0f;
    DrawPicture();
    // The exact comparison works because the cap above sets this very value.
    if (alpha != 255.0f) return 0;
    // Leaving the loading splash or going to the credits keeps the screen black for kHoldSeconds
    // more. Alpha stays at 255 meanwhile, so each call comes back here and adds its frame time.
    if (fromState == 4 || toState == 128) {
        g_faderHoldTime += dt;
        if (g_faderHoldTime < kHoldSeconds) return 0;
        g_faderHoldTime = 0.0f;
    }
    // The phase is still fading out here; only EnterTargetState moves it on.
    return 1;
}

void StateFader::FadeInStep() {
    const float dt = game ? game->frameTime : 0.0f;
    // As in the fade out, the first step is fixed, here from 255 to 254.
    alpha = alpha == 255.0f ? 254.0f : alpha - dt * 255.0f;
    if (alpha < 0.0f) alpha = 0.0f;
    DrawPicture();
    if (alpha == 0.0f) {
        phase = kIdle;
        // State time starts again at 0 once the picture is clear, so the time a splash stays does
        // not include its fade in.
        if (VornGameApp* app = AppOf(game)) app->skipTime = 1;
    }
}

void StateFader::ReplaceSplash(const char* fileName) {
    // The old picture goes before the new one is made. The caller must have checked that there is
    // a game.
    delete game->splash;
    game->splash = new Picture(game, fileName, 0, 0, 0, nullptr, 1);
    // A whole-screen picture fills the frame in every mode (an untiled
    // picture keeps its own size otherwise).
    if (game->screenWidth > 0 && game->screenHeight > 0) {
        game->splash->width = static_cast<float>(game->screenWidth);
        game->splash->height = static_cast<float>(game->screenHeight);
    }
}

void StateFader::EnterTargetState() {
    g_musicVolume = 255.0f;
    alpha = 255.0f;
    phase = kFadingIn;
    if (!game) return;
    // The switch goes by the state being left. The target is a copy because a refused load turns
    // it back to 8.
    const int32_t from = fromState;
    int32_t to = toState;
    switch (from) {
    case 2:
        if (game->splash) ReplaceSplash(kRatingPicture);
        break;
    case 256:
        if (game->splash) ReplaceSplash(kLoadingPicture);
        break;
    case 4:
        delete game->splash;
        // Cleared at once, since ReplaceSplash and the checks on splash rely on the pointer being
        // null or valid.
        game->splash = nullptr;
        if (game->frontEnd) game->frontEnd->Enter();
        break;
    case 8:
        game->state = to;
        if (to == 16) {
            // Stays on screen while the level loads.
            ReplaceSplash(kLoadingPicture);
            // The load below runs inside this one call, so the loading picture needs a camera
            // update and a shown frame of its own to be seen.
            if (Camera* camera = CameraOf(game); camera && CameraBeginUpdate(camera)) {
                if (game->splash) game->splash->Draw(camera, 0, 0);
                CameraEndUpdate(camera);
                if (game->app) game->app->ShowFrame(camera);
            }
            const int32_t level = game->currentLevel;
            // The level's start uses up the front end's free-play setup.
            const bool freeGame = game->freePlaySetup != 0;
            // What the front end chose, given back when the load is refused.
            const GameStateBlocks chosenBlocks = game->blocks;
            const int32_t chosenSetup = game->freePlaySetup;
            const int32_t chosenCash = game->startingCash;
            const int8_t chosenLevel = game->currentLevel;
            // The front end stays as it is until the level and its file have
            // passed every check.
            const bool loaded = game->LoadLevel(
                level >= 0 && level < game->levelCount && game->levelPaths ? game->levelPaths[level]
                                                                           : nullptr);
            std::u16string file;
            // A scenario's own file comes first; the default map counts only without a scenario
            // and when it exists. With neither, file stays empty and the check is passed over.
            if (loaded && game->scenario) file = game->scenario->filePath;
            else if (loaded && game->mapToLoad && FileExistsW(game->mapToLoad))
                file = game->mapToLoad;
            std::string why;
            if (!loaded) {
                // The in-game menus could not be built: back to the front end.
                to = 8;
                if (game->frontEnd) {
                    game->frontEnd->Leave();
                    game->frontEnd->Enter();
                }
            } else if (!file.empty() && game->mapFiles &&
                       !game->mapFiles->CheckMapFile(file.c_str(), &why)) {
                // Refused: the level goes again and the front end shows why on
                // the screen the load came from, its choices as they were.
                game->UnloadLevel();
                // The choices are put back after the unload, so the values copied before LoadLevel
                // are the ones that remain.
                game->blocks = chosenBlocks;
                game->freePlaySetup = chosenSetup;
                game->startingCash = chosenCash;
                game->currentLevel = chosenLevel;
                delete game->splash;
                game->splash = nullptr;
                to = 8;
                game->state = to;
                if (game->frontEnd)
                    game->frontEnd->RefuseLoad(file, Utf8ToUtf16("The file was refused: " + why));
            } else {
                if (game->frontEnd) game->frontEnd->LeaveForLevel();
                if (game->scenario) {
                    game->scenario->LoadMap();
                } else if (!file.empty() && game->mapFiles) {
                    // A free game's default map brings its mall; the money and
                    // the visitors stay as the front end chose them.
                    const LevelParameters chosen = game->blocks.level;
                    const int32_t capital = game->blocks.finance.startCapital;
                    game->mapFiles->LoadMapFile(0, file.c_str());
                    if (freeGame) {
                        // Cash is worked out again from the chosen capital: 50000 with an all-time
                        // profit of 2000 and loans of 10000 gives 62000.
                        game->blocks.level = chosen;
                        game->blocks.finance.startCapital = capital;
                        game->blocks.finance.cash = capital + game->blocks.finance.allTime.profit +
                                                    game->blocks.finance.loansReceived;
                    }
                }
            }
            // Only the start map read right after the level keeps the choices.
            game->freePlayChoices = 0;
        } else {
            if (game->frontEnd) game->frontEnd->Leave();
            if (to == 128) ReplaceSplash(kCreditsPicture);
        }
        break;
    case 16:
        // Play to play exchanges the map inside the loaded level, so this path must leave before
        // UnloadLevel.
        if (to == 16) {
            if (game->ui) game->ui->StartSelectedMap();
            delete game->splash;
            game->splash = nullptr;
            break;
        }
        game->UnloadLevel();
        if (to == 8) {
            if (game->frontEnd) game->frontEnd->Enter();
        } else if (to == 128) {
            ReplaceSplash(kCreditsPicture);
        }
        break;
    default:
        break;
    }
    // Uses the local target, which may be 8 after a refused load although toState still says 16.
    game->state = to;
    fromState = toState = kNoState;
    // The cursor shows in states 8, 16 and 32 and is hidden in the splashes 2, 4 and 256 and in
    // the credits.
    if (game->app && game->app->cursor)
        game->app->cursor->SetVisible(to > 4 && to != 128 && to != 256 ? 1 : 0);
    // The next frame runs with time 0, so the time spent loading does not shorten the fade in.
    if (VornGameApp* app = AppOf(game)) app->skipTime = 1;
}
