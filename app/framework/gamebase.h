// What the framework knows of the game object: the text table and its ids, the
// frame time, the world in view and the settings switches. The game derives
// from GameBase; the framework never sees more of it.
#pragma once

#include <cstdint>

struct Atomic;
struct Camera;
struct World;
class LocalizedTextTable;
class ObjectList;
class Platform;
class Scene;
class Font;
class SoundSample;

// The five on/off switches of the "Settings" section of setup.bin, 1 on, 0
// off. The setters store a value and return it; the game's settings class
// decides what else each one does.
class SettingsInterface {
public:
    virtual ~SettingsInterface() = default;
    virtual int32_t SetRenderFloors(int32_t on) = 0;
    virtual int32_t SetDetails(int32_t on) = 0;
    virtual int32_t SetShadows(int32_t on) = 0;
    virtual int32_t SetSfx(int32_t on) = 0;
    virtual int32_t SetMusic(int32_t on) = 0;

    int32_t renderFloors = 1;
    int32_t details = 1;
    int32_t shadows = 1;
    int32_t sfx = 1;
    int32_t music = 1;
};

class GameBase {
public:
    GameBase() = default;
    GameBase(const GameBase&) = delete;
    GameBase& operator=(const GameBase&) = delete;
    virtual ~GameBase() = default;

    // Called with the first user-data string of every atomic whose frame
    // carries one; the framework's own game does nothing with it.
    virtual void OnUserDataName(const char* /*name*/, Atomic* /*atomic*/) {}
    // The world of the scene in view, null while no level is loaded.
    virtual World* ViewWorld() const { return nullptr; }
    // What models read: the game's time scale, whether animation is paused,
    // the calendar in months (month + 12 x year) and the scene models join.
    virtual float ModelTimeScale() const { return 1.0f; }
    virtual int32_t AnimationPaused() const { return 0; }
    virtual int32_t CalendarMonths() const { return 0; }
    virtual Scene* ModelScene() const { return nullptr; }
    // The camera the user interface is drawn on (its colour raster gives the
    // screen size), null before there is one.
    virtual Camera* ScreenCamera() const { return nullptr; }
    // Red, green, blue and alpha of the 3D view's background (the scene's
    // fog colour).
    static constexpr uint8_t kDefaultBackground[4] = {0, 0, 0, 255};
    virtual const uint8_t* BackgroundColour() const { return kDefaultBackground; }
    // What panels and animated textures read: the panel that alone takes
    // input (null for none), the level whose variants of panel art are shown,
    // the frame's key code and typed character (a text field that takes them
    // clears both; null while the game keeps none) and the registry of models
    // whose animated textures the game advances (null before a level).
    virtual void* ModalPanel() const { return nullptr; }
    virtual int32_t LevelNumber() const { return 0; }
    virtual int32_t* FrameKeySlot() { return nullptr; }
    virtual uint16_t* FrameCharSlot() { return nullptr; }
    virtual ObjectList* AnimatedTextureRegistry() const { return nullptr; }

    float frameTime = 0.0f;
    LocalizedTextTable* texts = nullptr;
    int32_t language = 0;
    // Ids above this one belong to dynamic texts; it never changes.
    int32_t lastStaticTextId = 9999;
    // The last dynamic id handed out, 0 before the first.
    int32_t dynamicTextCount = 0;
    // The text file the static and dynamic texts come from.
    const char* textFile = "./data/lang.csv";
    SettingsInterface* settings = nullptr;
    Platform* platform = nullptr;

    // The frame's input as the widgets read it: the mouse in window pixels
    // (y down), its movement, seconds since it last moved; the left button
    // 1 pressed, 2 held, 3 released, 0 idle (a widget that takes a click
    // writes 0).
    float mouseX = 0.0f, mouseY = 0.0f;
    float mouseDX = 0.0f, mouseDY = 0.0f;
    float mouseIdleTime = 0.0f;
    int32_t leftButton = 0, rightButton = 0;
    int32_t cameraDrag = 0;
    int32_t screenWidth = 0, screenHeight = 0;
    Font* mainFont = nullptr;
    Font* tooltipFont = nullptr;
    // Plays a sample when sound effects are on; `clickSample` is the buttons'.
    int32_t (*playSample)(SoundSample* sample, int32_t force) = nullptr;
    SoundSample* clickSample = nullptr;
};
