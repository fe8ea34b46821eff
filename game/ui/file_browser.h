// The load and save screens: a list of the folders and saved games under
// ./data/maps, a thumbnail and the scenario goals of the selected game, a
// typed name, and the boxes their buttons open. FileBrowser lives as long as
// the main panel and owns the open LoadSaveScreen. The browser never moves
// the process's working directory: it keeps its own folder, always inside
// the canonical ./data/maps, and nothing outside that root is listed,
// written or deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/panel.h"
#include "game/mall/scenario.h"

class Font;
class MainPanel;
class Picture;
class VornGame;
struct Image;

enum class EntryKind : int32_t { kSavedGame = 1, kFolder = 2 };

struct DirectoryEntry {
    std::u16string name; // a saved game's name has no extension
    EntryKind kind = EntryKind::kSavedGame;
    DirectoryEntry* next = nullptr;
};

// Screen pixels, y up from the bottom edge.
struct LoadSaveLayout {
    float panelX = 0, panelY = 0;
    float listX = 0, listY = 0;
    float nameX = 0, nameY = 0; // name x -1: no name line
    float thumbnailX = 0, thumbnailY = 0;
};

class LoadSaveScreen : public Panel {
public:
    using RowCallback = void (*)(LoadSaveScreen* screen, DirectoryEntry* entry);
    static constexpr int32_t kNameCapacity = 63;
    // The text id of the new folder box's prompt.
    static constexpr int32_t kNewFolderPrompt = 47;

    // Built at UI scale 1 and visible; lists `folder` (canonical, inside `root`).
    LoadSaveScreen(VornGame* owner, const ButtonSpec* table, const LoadSaveLayout* layout,
                   int32_t visibleRows, Font* font, const char* highlightFile,
                   const char* backgroundFile, RowCallback callback, int32_t closeFlag,
                   const std::string& root, const std::string& folder);
    ~LoadSaveScreen() override;

    void ScanDirectory();
    void ClearEntries();
    void SortEntries();
    // Two entries exchange their names and kinds; the list's links stay.
    static void SwapEntries(DirectoryEntry* a, DirectoryEntry* b);
    void UpdateSelection(Font* font);
    void SelectEntry(DirectoryEntry* entry);
    void DrawList(Font* font);
    void HandleNameKeys();
    void ScrollUp();
    void ScrollDown();
    // Removes the three files of the saved game named by the typed name.
    void DeleteSelectedGame();

    // Enters a sub-folder of the listed one (false when it is not a folder
    // inside the root); Up goes to the parent unless at the root.
    bool EnterFolder(const std::u16string& name);
    bool FolderUp();
    // The saved game's ".kxs" path in the listed folder (UTF-8); empty when
    // the name is empty or the path would be too long.
    std::string SavePath(const std::u16string& name) const;
    std::u16string TypedName() const { return std::u16string(typedName, nameLength); }
    void SetTypedName(const std::u16string& name);
    // The saved game the buttons act on: the listed game chosen, by its
    // whole name however wide (the name line shows what fits), or, once the
    // player types, the typed name.
    std::u16string Name() const { return chosenName.empty() ? TypedName() : chosenName; }
    // Puts a listed saved game's name in the name line and chooses it.
    void ChooseListed(const std::u16string& name);
    // The previewed scenario follows the selected saved game (load screen).
    void RefreshPreview();
    int32_t EntryCount() const;
    DirectoryEntry* EntryAt(int32_t index) const;
    float RowHeight() const;

    // The seven buttons; a null button means called back by a box.
    static void OnNewFolder(Button* button);
    static void OnFolderUp(Button* button);
    static void OnDelete(Button* button);
    static void OnScrollUp(Button* button);
    static void OnScrollDown(Button* button);
    static void OnLoad(Button* button);
    static void OnSave(Button* button);
    static void OnCancel(Button* button);

    DirectoryEntry* entries = nullptr;
    DirectoryEntry* firstVisible = nullptr;
    DirectoryEntry* selected = nullptr;
    Picture* highlight = nullptr; // y -1: hidden
    Picture* folderIcon = nullptr;
    Image* thumbnailMask = nullptr;
    LoadSaveLayout layout;
    float caretTimer = 0.0f;
    uint16_t visibleRows = 5;
    uint16_t nameLength = 0;
    RowCallback rowCallback = nullptr;
    char16_t typedName[kNameCapacity + 1] = {};
    // The listed saved game chosen, whole ("" once the name is typed).
    std::u16string chosenName;
    // The canonical root (./data/maps) and the listed folder inside it.
    std::string root;
    std::string directory;
    VornGame* game = nullptr;
    int32_t close = 1;
    int32_t typing = 0;
    int32_t hasSavedGames = 0;
    Font* font = nullptr;
    Picture* thumbnail = nullptr;
    float nameWidthLimit = 0.0f;
    int32_t nameLengthLimit = kNameCapacity;
    // Why the last save or load did not happen, whole; while it is set it
    // stands in the message area in place of the list (a click there or a
    // key puts the list back).
    std::u16string message;
    // The message area in panel pixels (y up): from the list's top row down
    // to the name line, across the panel, clear of every button.
    struct Area {
        float left = 0, bottom = 0, right = 0, top = 0;
    };
    Area MessageArea() const;
    // The message broken into the lines drawn in the area.
    std::vector<std::u16string> MessageLines() const;

    // The saved game whose thumbnail was looked for and the file the preview
    // was read from: a selection
    // reads each once, however long its row is held (cleared where the
    // preview is dropped for the screen to show again).
    std::string thumbnailFile;
    std::string previewedFile;

private:
    void LoadThumbnail();
};

class FileBrowser {
public:
    explicit FileBrowser(VornGame* game);
    ~FileBrowser();
    FileBrowser(const FileBrowser&) = delete;
    FileBrowser& operator=(const FileBrowser&) = delete;

    // Per frame, from the front end while a screen or box is open and from
    // the main panel in a game. 1 when it ran a box in the front end.
    int32_t Update();
    void Draw();
    // The load screen (front end or game) and the save screen (game only).
    void OpenLoadScreen();
    void OpenSaveScreen(Button* button);
    bool ScreenShown() const;
    // The browser of the running game (null when none).
    static FileBrowser* Current();
    // The main panel holding the boxes (null when none).
    MainPanel* Main() const;
    bool InFrontEnd() const;
    // A load from the front end's load screen was refused before anything
    // changed: the screen opens again on the saved game with the reason.
    void ShowRefusal(const std::u16string& path, const std::u16string& reason);
    // Makes the previewed scenario of the chosen saved game the active one
    // and loads it; the saved game is checked first and a bad one changes
    // nothing. From the fade that stays in play.
    bool StartSelectedMap();

    VornGame* game = nullptr;
    LoadSaveScreen* screen = nullptr;
    // The working directory when the browser was made, and ./data/maps in it
    // made canonical (empty when it does not exist yet).
    std::string baseDirectory;
    Font* messageFont = nullptr;
    int32_t answered = 0;
    // The saved game chosen for loading (UTF-16, full path).
    std::u16string startMapPath;
    // The scenario goals of the selected saved game on the load screen: the
    // main panel's preview (the level load takes it over), or the browser's
    // own without a main panel.
    ScenarioPreview& Preview();
    ScenarioPreview ownPreview;
    // The speed of the game when a screen opened in play, put back exactly.
    float savedTimeScale = 0.0f;
    int32_t savedAnimationPaused = 0;
    Button* savedLitSpeed = nullptr;
    bool paused = false;
    // The screens' layouts, placed by OpenLoadScreen and OpenSaveScreen.
    static LoadSaveLayout FrontEndLoadLayout(int32_t screenWidth, int32_t screenHeight);
    static LoadSaveLayout GameLayout(int32_t screenHeight);

    std::string MapsRoot() const;

private:
    void Pause();
    void RestoreSpeed();
    void OpenScreen(bool save);
};
