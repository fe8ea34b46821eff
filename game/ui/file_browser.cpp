/*
 * Runs the modal load and save screens: lists the folders and saved games below the maps root,
 * previews a chosen game, and loads, saves or deletes it. FileBrowser opens a LoadSaveScreen,
 * holds a running game still meanwhile, and its Update passes input to the screen and then acts on
 * two flags the button handlers set, the browser's answered and the screen's close. A handler that
 * needs a confirmation or a folder name runs twice: with the clicked button it opens a box, and
 * with a null button it reads that box's result, so the box must still exist then. Handlers run
 * without a button find their screen through g_browser, so a browser must be current. Clicks on
 * list rows are taken while drawing, in DrawList, and not in Update.
 */
#include "game/ui/file_browser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/framework/drawlog.h"
#include "app/framework/font.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/picture.h"
#include "app/framework/strings.h"
#include "app/framework/viewcamera.h"
#include "app/services/sound.h"
#include "engine/src/camera.h"
#include "engine/src/image.h"
#include "engine/src/plcore/memory.h"
#include "engine/tool/bmp/bmp.h"
#include "game/application/statefader.h"
#include "game/mall/mapfile.h"
#include "game/mall/mapfiles.h"
#include "game/mall/saveset.h"
#include "game/mall/services.h"
#include "game/mall/vorngame.h"
#include "game/people/services.h"
#include "game/ui/main_panel.h"
#include "game/ui/nav_panel.h"
#include "game/ui/wrapped_text.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFrontEndState = 8;
constexpr int32_t kPlayState = 16;
constexpr const char* kMessageFont = "./data/images/fonts/msgfont";
constexpr const char* kHighlight = "./data/images/common/loadsave-hilite.png";
constexpr const char* kFolderIcon = "./data/images/common/folder.png";
constexpr const char* kThumbnailMask = "./data/images/common/thumbnailmask.bmp";
constexpr const char* kFrontEndBackground = "./data/images/freeload/frload.png";
constexpr const char* kLoadBackground = "./data/images/load/panel.png";
constexpr const char* kSaveBackground = "./data/images/Save/panel.png";
constexpr const char* kThumbnailEnding = " grab.bmp";
constexpr RGBA kFrontEndColour{0x68, 0x68, 0xBC, 255};
constexpr int32_t kVisibleRows = 5;
constexpr float kCentreX = 400.0f;
// Rows take clicks from just right of listX up to 128 pixels further, whatever the length of the
// name drawn there.
constexpr float kListClickWidth = 128.0f;
// The three keys do the same thing, erase the last character of the name line, since the line has
// no movable caret.
constexpr int32_t kBackspace = 0xA8, kDelete = 0x8E, kPadDelete = 0x98;
// Paths longer than this are refused rather than cut.
constexpr size_t kMaxPathBytes = 4000;
// Both the size a save's picture is grabbed at and the width MessageArea keeps free for it, so the
// two uses change together.
constexpr int32_t kThumbnailSide = 96;
constexpr const char* kInfoPicture = "./data/images/panels/main/option/6-info.png";
// Option-menu buttons by legend colour.
constexpr int32_t kOptionDemolishAll = 4;
constexpr int32_t kOptionScenarioInfo = 6;

// Set by the FileBrowser constructor and cleared by the destructor of that same browser. Not owned
// here.
FileBrowser* g_browser = nullptr;

// The load and save tables differ in the sixth entry alone. The LoadSaveScreen constructor passes
// the count 7 to Panel for either table, so both must keep that length.
const ButtonSpec kLoadTable[7] = {
    {LoadSaveScreen::OnNewFolder, 0, 0},  {LoadSaveScreen::OnFolderUp, 0, 0},
    {LoadSaveScreen::OnDelete, 0, 0},     {LoadSaveScreen::OnScrollUp, 0, 0},
    {LoadSaveScreen::OnScrollDown, 0, 0}, {LoadSaveScreen::OnLoad, 0, 0},
    {LoadSaveScreen::OnCancel, 0, 0}};
const ButtonSpec kSaveTable[7] = {
    {LoadSaveScreen::OnNewFolder, 0, 0},  {LoadSaveScreen::OnFolderUp, 0, 0},
    {LoadSaveScreen::OnDelete, 0, 0},     {LoadSaveScreen::OnScrollUp, 0, 0},
    {LoadSaveScreen::OnScrollDown, 0, 0}, {LoadSaveScreen::OnSave, 0, 0},
    {LoadSaveScreen::OnCancel, 0, 0}};

std::u16string Utf16(const std::string& text) { return Utf8ToUtf16(text); }

std::string Lower(std::string text) {
    // tolower is undefined for negative values other than EOF, which the bytes of non-ASCII names
    // give where char is signed; hence the cast to unsigned char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The canonical form of a path that exists; empty when it does not.
std::string Canonical(const fs::path& path) {
    std::error_code ec;
    // Resolving links and ".." here is what lets Inside compare two paths as plain text.
    // generic_string gives forward slashes, the separator Inside looks for.
    const fs::path c = fs::canonical(path, ec);
    return ec ? std::string() : c.generic_string();
}

// Expects canonical paths. The character after the root must be a slash: with the root /a/maps,
// /a/maps/x is inside, while /a/maps2 shares the prefix and is refused. A root that itself ends in
// a slash already has it in the prefix. An empty path, which is what Canonical gives on failure,
// counts as outside.
bool Inside(const std::string& root, const std::string& path) {
    if (root.empty() || path.empty()) return false;
    if (path == root) return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           (path[root.size()] == '/' || root.back() == '/');
}

// A name that stays inside its folder: no separators, not "." or "..".
bool PlainName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    // The backslash is refused as well as the slash because it separates folders on Windows.
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c < 0x20) return false;
    return true;
}

// The file in `folder` whose name matches `name` whatever the case; empty when none.
std::string FindNoCase(const std::string& folder, const std::string& name) {
    std::error_code ec;
    const std::string wanted = Lower(name);
    // The error-code forms keep a missing or unreadable folder from throwing: the loop just ends
    // and the result is empty. If several names differ in case alone, the first one the directory
    // yields wins, and that order is unspecified.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string found = it->path().filename().string();
        if (Lower(found) == wanted) return it->path().generic_string();
    }
    return {};
}

// Limits what can be typed on the name line. Names of listed files go through ChooseListed instead
// and may hold other characters.
bool AsciiNameCharacter(char16_t c) {
    return c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
           (c >= u'A' && c <= u'Z');
}

MainPanel* PanelOf(VornGame* game) {
    // Null without a game, without a main panel, or when the panel is of another type, so callers
    // have to test the result.
    return game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
}

// The screen a handler acts on: the clicked button's, else the browser's.
LoadSaveScreen* ScreenOf(Button* button) {
    // A button whose parent is some other kind of panel gives null; there is no falling back to
    // the browser's screen in that case.
    if (button && button->parent) return dynamic_cast<LoadSaveScreen*>(button->parent);
    return g_browser ? g_browser->screen : nullptr;
}

// Clears the click so that code which tests leftButton later in the frame, such as DrawList, does
// not act on it a second time.
void Consume(VornGame* game) {
    if (game) game->leftButton = 0;
}

void MakeModal(LoadSaveScreen* screen) {
    // The screen's destructor compares modalPanel with the same conversion to Panel, so the two
    // addresses match when it decides whether to give up the modal place.
    if (screen->game) screen->game->modalPanel = static_cast<Panel*>(screen);
}

// Back to the screen after a box over it was answered.
void ReturnToScreen(LoadSaveScreen* screen) {
    // FileBrowser::Update deletes the screen when it finds answered and close both set, and in the
    // front end it deletes a screen whose close is still set after a box's handler ran. Both flags
    // go to 0 here so that the screen outlives the box.
    if (g_browser) g_browser->answered = 0;
    screen->close = 0;
    MakeModal(screen);
    Consume(screen->game);
}

// A missing panel or box counts as cancelled, so a handler run without one does not take the
// confirmed path.
int32_t BoxResult(MainPanel* main, bool input) {
    if (!main) return BoxAnswer::kCancelled;
    if (input) return main->inputBox ? main->inputBox->result : BoxAnswer::kCancelled;
    return main->dialogBox ? main->dialogBox->result : BoxAnswer::kCancelled;
}

void OpenConfirmation(LoadSaveScreen* screen, ButtonHandler handler, int32_t text1, int32_t text2) {
    MainPanel* main = PanelOf(screen->game);
    if (!main) return;
    screen->ResetHover();
    main->OpenDialog(handler, screen->game->Text(text1), screen->game->Text(text2));
    // Cancel gets the same handler as OK, so the caller's second run happens for either answer and
    // can put the screen back. It tells the answers apart with BoxResult.
    if (main->dialogBox) main->dialogBox->cancelHandler = handler;
    Consume(screen->game);
}

// The file checked whole as the reader would; the reason when it is refused.
bool CheckSavedGame(VornGame* game, const std::string& path, std::string* error) {
    // With another kind of map reader there is nothing to check with beforehand, and the file is
    // accepted.
    auto* files = game ? dynamic_cast<MallMapFiles*>(game->mapFiles) : nullptr;
    if (!files) return true;
    MapFileData data;
    MapCompanion companion;
    bool hasCompanion = false;
    if (!files->ReadFiles(path, data, companion, hasCompanion, error)) return false;
    // Only a running game has its map rebuild asked about the file's storeys; from the front end
    // this step is skipped.
    if (game->state != kFrontEndState && game->mapRebuild)
        return game->mapRebuild->CheckStoreys(data.storeys, error);
    return true;
}

// The reason shown whole: in the screen's message area and, in a game, in
// the ticker.
void Refuse(LoadSaveScreen* screen, const std::string& text) {
    screen->message = Utf16(text);
    if (screen->game && screen->game->state != kFrontEndState)
        screen->game->PostMessage(screen->message.c_str(), nullptr);
}

// The grabbed world as BMP bytes; false when it cannot be made.
bool ThumbnailBytes(VornGame* game, std::string& bytes, std::string* error) {
    // A missing camera or a grab that yields no image still returns true, with bytes left empty,
    // and the save goes on without a picture. False is kept for an image that was grabbed but
    // could not be encoded.
    ViewCamera* view = game ? game->camera : nullptr;
    Camera* camera = view ? view->camera : nullptr;
    if (!camera) return true; // nothing to picture
    CameraClear(camera, &kFrontEndColour, CAMERA_CLEAR_IMAGE | CAMERA_CLEAR_Z);
    CameraBeginUpdate(camera);
    // The world is rendered without the main panel and grabbed before the panel is drawn again
    // below, so the interface does not end up in the picture.
    if (game->worldScene) game->worldScene->Render();
    CameraEndUpdate(camera);
    Image* image = view->GrabImage(kThumbnailSide, kThumbnailSide);
    // The frame about to be shown gets its interface back.
    CameraBeginUpdate(camera);
    if (game->mainPanel) game->mainPanel->Draw();
    CameraEndUpdate(camera);
    if (!image) return true;
    StreamMemory memory{nullptr, 0};
    if (!BmpWriteImageMemory(image, &memory)) {
        if (error) *error = "the thumbnail cannot be made";
        return false;
    }
    // The writer's buffer is copied before it is released. The length is given explicitly because
    // BMP data holds zero bytes, at which a plain C string would end.
    bytes.assign(reinterpret_cast<const char*>(memory.start), memory.length);
    EngineFree(memory.start);
    return true;
}

// Thumbnail, companion and map text through temporary names, the map text
// renamed last: a failure leaves the old save whole.
bool WriteSavedGame(VornGame* game, const std::string& path, const std::string& thumbnail,
                    std::string* error) {
    auto* files = game ? dynamic_cast<MallMapFiles*>(game->mapFiles) : nullptr;
    // This kind of map writer takes the thumbnail along and handles the save's files as one set;
    // the steps below serve other writers.
    if (files) return files->WriteMapFileWith(path, thumbnail, error);
    if (!game || !game->mapFiles) {
        if (error) *error = "no map to save";
        return false;
    }
    // The thumbnail goes first so that a failure here returns before the map file is touched. An
    // empty thumbnail skips the step.
    if (!thumbnail.empty() && !ReplaceFiles({{ThumbnailPath(path), thumbnail}}, error))
        return false;
    const std::u16string wide = Utf16(path);
    if (game->mapFiles->WriteMapFile(0, wide.c_str())) return true;
    if (error) *error = "cannot write " + path;
    return false;
}

// The option menu as a level start leaves it: demolish-all without a
// scenario, the scenario's information with one.
void ShowScenarioButtons(MainPanel* main, bool scenario) {
    if (!main || !main->optionMenu) return;
    for (PanelChild* node = main->optionMenu->children; node; node = node->next) {
        PushButton* button = node->button;
        if (!button) continue;
        if (button->legendIndex == kOptionDemolishAll) button->enabled = scenario ? 0 : 1;
        if (button->legendIndex == kOptionScenarioInfo) button->enabled = scenario ? 1 : 0;
        // A button that has just been disabled must not stay marked as hovered.
        if (!button->enabled) button->hovered = 0;
    }
    // The information picture exists just while there is a scenario. The pointer is nulled after
    // the delete so that the next scenario makes a new picture, and a second call with a scenario
    // keeps the one already there.
    if (!scenario) {
        delete main->infoPicture;
        main->infoPicture = nullptr;
    } else if (!main->infoPicture) {
        main->infoPicture = new Picture(main->game, kInfoPicture, 0, 0, 1, nullptr, 0);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// LoadSaveScreen

LoadSaveScreen::LoadSaveScreen(VornGame* owner_, const ButtonSpec* table,
                               const LoadSaveLayout* layout_, int32_t rows, Font* font_,
                               const char* highlightFile, const char* backgroundFile,
                               RowCallback callback, int32_t closeFlag, const std::string& root_,
                               const std::string& folder)
    : Panel((UiScaleGuard(true), owner_), backgroundFile, layout_->panelX, layout_->panelY, table,
            7, 0, 0),
      root(root_), directory(folder), game(owner_), close(closeFlag), font(font_) {
    // The guard in the initialiser list is a temporary that lasts only while the Panel base is
    // built. This one covers the rest of the constructor, the pictures made below included.
    UiScaleGuard unscaled(true);
    visible = 1;
    // Built unscaled: the panel's own place is the layout's, in screen pixels.
    x = layout_->panelX;
    y = layout_->panelY;
    thumbnailMask = ImageRead(kThumbnailMask);
    if (font) {
        const float w = font->MeasureText(u"W");
        const float i = font->MeasureText(u"i");
        // The name line is ten W wide. The character limit is the number of narrow i that fit,
        // plus one: with W 12 wide and i 4, the width is 120 and the limit 120 / 4 + 1 = 31, or
        // kNameCapacity if that is smaller. HandleNameKeys applies both limits.
        nameWidthLimit = 10.0f * w;
        nameLengthLimit =
            i > 0.0f ? std::min(kNameCapacity, static_cast<int32_t>(nameWidthLimit / i) + 1)
                     : kNameCapacity;
    }
    layout = *layout_;
    folderIcon = new Picture(owner_, kFolderIcon, 0, 0, 1, nullptr, 0);
    highlight = new Picture(owner_, highlightFile, 0, 0, 1, nullptr, 0);
    folderIcon->x = highlight->x = layout.listX + layout.panelX;
    // A y of -1 means no highlight; DrawList tests for exactly this value.
    highlight->y = -1;
    visibleRows = static_cast<uint16_t>(rows);
    rowCallback = callback;
    // Has to come last: the scan chooses an entry, measures its name, moves the highlight and
    // loads a thumbnail, and so needs the font, limits, layout, mask, pictures and row count set
    // above.
    ScanDirectory();
}

LoadSaveScreen::~LoadSaveScreen() {
    // This already deletes and nulls the thumbnail, so the delete after it does nothing more.
    // Either way the picture goes before the mask it was made with.
    ClearEntries();
    delete thumbnail;
    if (thumbnailMask) ImageDestroy(thumbnailMask);
    delete highlight;
    delete folderIcon;
    // The goals' picture, bar and money go with the screen; the previewed
    // scenario stays for the level the screen may have started.
    if (g_browser) {
        ScenarioPreview& preview = g_browser->Preview();
        if (preview.description) preview.description->shown = 0;
        delete preview.timeBar;
        preview.timeBar = nullptr;
        preview.moneyText.clear();
    }
    // A box or another panel may hold the modal place by now, and then it is left alone.
    if (game && game->modalPanel == static_cast<void*>(static_cast<Panel*>(this)))
        game->modalPanel = nullptr;
}

float LoadSaveScreen::RowHeight() const {
    // The font's height is a fraction of the screen's: 0.025 on a screen 800 pixels high gives
    // rows of 20 pixels. The result is 0 without a font or a game.
    return font && game ? static_cast<float>(game->screenHeight) * font->height : 0.0f;
}

LoadSaveScreen::Area LoadSaveScreen::MessageArea() const {
    constexpr float kMargin = 8.0f;
    // The area is relative to the panel's lower-left corner and y grows upwards, so top is the
    // larger number. In the game layout, with listY 130, nameY 38 and rows of 20 pixels, top is
    // 143 and bottom is 53.
    const float rowHeight = RowHeight();
    Area area;
    area.left = kMargin;
    area.right = width - kMargin;
    // The list's top row and the name line are drawn from 7 pixels under
    // their y.
    area.top = layout.listY - 7.0f + rowHeight;
    area.bottom = layout.nameY - 7.0f + rowHeight + 2.0f;
    // The thumbnail's framed place stays clear (its frame is drawn on the
    // panel whether a thumbnail shows or not): the area keeps to the list's
    // side of it.
    constexpr float kFrame = 2.0f;
    const float frameLeft = layout.thumbnailX - kFrame;
    const float frameRight = layout.thumbnailX + kThumbnailSide + kFrame;
    // In the front end the thumbnail starts at 65, left of the list at 190: its frame ends at 163
    // and the area begins at 171. In the game layout it starts at 243, right of the list at 85:
    // its frame begins at 241 and the area ends at 233 at the latest.
    if (frameRight <= layout.listX) area.left = std::max(area.left, frameRight + kMargin);
    else if (frameLeft >= layout.listX) area.right = std::min(area.right, frameLeft - kMargin);
    // The area shrinks during the walk, so a later button is tested against what the earlier ones
    // left. Buttons wholly above, below or beside the area change nothing. One that overlaps cuts
    // off the right side if its middle lies right of the area's middle, otherwise the left side.
    for (const PanelChild* node = children; node; node = node->next) {
        const PushButton* b = node->button;
        if (!b || b->y >= area.top || b->y + b->height <= area.bottom) continue;
        if (b->x >= area.right || b->x + b->width <= area.left) continue;
        // Buttons beside the area narrow it from their side.
        if (b->x + b->width * 0.5f > (area.left + area.right) * 0.5f) area.right = b->x - kMargin;
        else area.left = b->x + b->width + kMargin;
    }
    return area;
}

std::vector<std::u16string> LoadSaveScreen::MessageLines() const {
    const Area area = MessageArea();
    return WrapWithin(message, font, area.right - area.left);
}

void LoadSaveScreen::SetTypedName(const std::u16string& name) {
    // Longer names are cut. typedName needs room for kNameCapacity characters and the closing
    // zero.
    const size_t n = std::min<size_t>(name.size(), kNameCapacity);
    std::copy_n(name.begin(), n, typedName);
    typedName[n] = 0;
    nameLength = static_cast<uint16_t>(n);
    // A new name on the line ends an earlier choice. ChooseListed therefore sets chosenName after
    // this call and not before it.
    chosenName.clear();
}

void LoadSaveScreen::ChooseListed(const std::u16string& name) {
    SetTypedName(name);
    // The name line holds what fits; the choice keeps the whole name.
    if (font)
        while (nameLength > 0 &&
               font->MeasureText(std::u16string(typedName, nameLength).c_str()) > nameWidthLimit)
            --nameLength;
    typedName[nameLength] = 0;
    chosenName = name;
}

std::string LoadSaveScreen::SavePath(const std::u16string& name) const {
    // An empty result means refused: the name is empty or not plain, the screen has no folder, or
    // the whole path passes the limit. The limit counts the bytes of the converted path, not the
    // characters of the name.
    if (name.empty() || !PlainName(name) || directory.empty()) return {};
    std::string path = directory + "/" + ScenarioUtf8(name) + ".kxs";
    return path.size() > kMaxPathBytes ? std::string() : path;
}

void LoadSaveScreen::ClearEntries() {
    while (entries) {
        DirectoryEntry* next = entries->next;
        delete entries;
        entries = next;
    }
    // Both pointers lead into the list just freed. The message and the name are reset here too,
    // which ScanDirectory does not do by itself: without this, a folder with no saved games would
    // keep the name chosen in the previous one.
    firstVisible = selected = nullptr;
    message.clear();
    SetTypedName(u"");
    delete thumbnail;
    thumbnail = nullptr;
}

void LoadSaveScreen::ScanDirectory() {
    hasSavedGames = 0;
    // A listing read afresh reads its files afresh too.
    thumbnailFile.clear();
    previewedFile.clear();
    delete thumbnail;
    thumbnail = nullptr;
    while (entries) {
        DirectoryEntry* next = entries->next;
        delete entries;
        entries = next;
    }
    // Points at the link to fill next, so the first entry is appended in the same way as the later
    // ones.
    DirectoryEntry** tail = &entries;
    std::error_code ec;
    // A folder outside the root is not read at all, and the list stays empty.
    if (Inside(root, directory)) {
        // Saves a crash left part way are finished or dropped before listing.
        RepairSavedGames(directory, false);
        for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Links are followed only while they stay inside the root.
            const std::string target = Canonical(it->path());
            if (!Inside(root, target) || name.empty()) continue;
            std::error_code kindError;
            auto* entry = new DirectoryEntry;
            if (fs::is_directory(target, kindError)) {
                if (name[0] == '.') {
                    delete entry;
                    continue;
                }
                entry->kind = EntryKind::kFolder;
                entry->name = Utf16(name);
            } else if (fs::is_regular_file(target, kindError) && name.size() > 4 &&
                       name.compare(name.size() - 4, 4, ".kxs") == 0) {
                // A file called just ".kxs" does not get here, as its shown name would be empty.
                // The ending is matched in lower case.
                entry->kind = EntryKind::kSavedGame;
                entry->name = Utf16(name.substr(0, name.size() - 4));
                hasSavedGames = 1;
            } else {
                delete entry;
                continue;
            }
            *tail = entry;
            tail = &entry->next;
        }
    }
    firstVisible = selected = entries;
    nameLength = 0;
    // Drops this frame's key, so that HandleNameKeys does not apply it to the name chosen in the
    // new listing.
    if (game) game->frameKey = 0;
    if (!typing) SetButtonEnabled(hasSavedGames, OnLoad);
    SortEntries();
    if (entries) {
        if (typedName[0] == 0 && entries->kind == EntryKind::kSavedGame)
            ChooseListed(entries->name);
        LoadThumbnail();
    }
}

// Exchanges the contents and leaves the links alone. Pointers into the list stay valid but then
// stand for other entries, so SortEntries settles firstVisible and the chosen game after its last
// swap.
void LoadSaveScreen::SwapEntries(DirectoryEntry* a, DirectoryEntry* b) {
    std::swap(a->name, b->name);
    std::swap(a->kind, b->kind);
}

void LoadSaveScreen::SortEntries() {
    // Folders first, then saved games, each by name in code order: neighbours
    // out of order change places until a pass finds none (equal names stay).
    auto before = [](const DirectoryEntry* a, const DirectoryEntry* b) {
        if (a->kind != b->kind) return a->kind == EntryKind::kFolder;
        // Names compare by character code, so capitals come before small letters: "Zoo" is listed
        // ahead of "apple".
        return a->name < b->name;
    };
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (DirectoryEntry* a = entries; a && a->next; a = a->next) {
            // Asks whether the next entry must come first, not whether this one may stay. For
            // equal entries the answer is no in both directions; a test that swapped equals would
            // keep the loop going for ever.
            if (!before(a->next, a)) continue;
            SwapEntries(a, a->next);
            swapped = true;
        }
    }
    firstVisible = entries;
    // Chooses the first saved game after the folders. In a folder that holds only subfolders,
    // selected stays on the first entry, as ScanDirectory left it, and no name is chosen.
    for (DirectoryEntry* e = entries; e; e = e->next) {
        if (e->kind != EntryKind::kSavedGame) continue;
        selected = e;
        ChooseListed(e->name);
        break;
    }
    UpdateSelection(font);
}

void LoadSaveScreen::LoadThumbnail() {
    const std::u16string name = Name();
    const bool plain = !name.empty() && PlainName(name);
    // Looked for once per name and folder, found or not.
    const std::string wanted = plain ? directory + "/" + ScenarioUtf8(name) : std::string();
    if (!wanted.empty() && wanted == thumbnailFile) return;
    delete thumbnail;
    thumbnail = nullptr;
    thumbnailFile = wanted;
    // thumbnailFile is empty at this point, so the next usable name is looked up afresh.
    if (!plain) return;
    // The case is ignored, so a picture called "town GRAB.BMP" is found for the game "Town".
    const std::string file = FindNoCase(directory, ScenarioUtf8(name) + kThumbnailEnding);
    // The match may be a link, so its real place is checked against the root before the picture is
    // opened.
    if (file.empty() || !Inside(root, Canonical(file))) return;
    thumbnail = new Picture(game, file.c_str(), 0, 0, 1, thumbnailMask, 0);
}

void LoadSaveScreen::UpdateSelection(Font*) {
    UiScaleGuard unscaled(true);
    if (!selected) {
        highlight->y = -1;
        return;
    }
    const std::u16string name = Name();
    int32_t row = 0;
    // The match is by name and not by the selected pointer, so typing the full name of a listed
    // game lights up its row. The walk begins at the first visible entry: a game scrolled off
    // either end gets no highlight, and selected keeps its value.
    for (DirectoryEntry* e = firstVisible; e; e = e->next, ++row) {
        if (e->kind != EntryKind::kSavedGame || e->name != name) continue;
        if (row >= visibleRows) break;
        // Under the row's line as this font draws it (a line's glyphs hang
        // below its y): the bar holds the line and ends above the next.
        float line[4] = {0, 0, 0, 0};
        const float drop = font && font->TextBox(u"A", 0, 0, 0, 0, line) ? 1.0f - line[1] : 7.0f;
        // Each row further down subtracts one row height. With listY 130, a drop of 7, panelY 381
        // and rows of 20 pixels, row 2 puts the bar at 130 - 7 + 381 - 40 = 464.
        highlight->y =
            (layout.listY - drop) + layout.panelY - static_cast<float>(row) * RowHeight();
        selected = e;
        LoadThumbnail();
        return;
    }
    highlight->y = -1;
}

void LoadSaveScreen::RefreshPreview() {
    // The save screen, where typing is set, shows no preview of its own.
    if (typing || !g_browser) return;
    if (selected && selected->kind == EntryKind::kSavedGame && !Name().empty()) {
        const std::string file = SavePath(Name());
        // An unchanged choice is not read again. Code that drops the preview while the screen
        // stays open must therefore clear previewedFile too, or choosing the same game once more
        // would bring nothing back.
        if (file == previewedFile) return;
        previewedFile = file;
        const std::u16string path = Utf16(file);
        PreviewScenario(game, g_browser->Preview(), path.c_str(), nullptr, true);
    } else {
        previewedFile.clear();
        g_browser->Preview().Drop();
    }
}

bool LoadSaveScreen::EnterFolder(const std::u16string& name) {
    if (!PlainName(name)) return false;
    // The scan checked this entry already, but the folder may have been replaced on disk since, so
    // it is resolved and tested again. On failure directory keeps its value and the listing still
    // fits it.
    const std::string target = Canonical(fs::path(directory) / ScenarioUtf8(name));
    std::error_code ec;
    if (!Inside(root, target) || !fs::is_directory(target, ec)) return false;
    directory = target;
    return true;
}

// Changes the path alone; the caller has to read the listing again. The comparison with root as
// text works because both are canonical.
bool LoadSaveScreen::FolderUp() {
    if (directory == root) return false;
    const std::string parent = Canonical(fs::path(directory).parent_path());
    if (!Inside(root, parent)) return false;
    directory = parent;
    return true;
}

void LoadSaveScreen::SelectEntry(DirectoryEntry* entry) {
    if (!entry) return;
    message.clear();
    if (entry->kind == EntryKind::kFolder) {
        if (EnterFolder(entry->name)) {
            // Frees the entry passed in along with its name, so entry must not be used after this.
            ClearEntries();
            ScanDirectory();
            RefreshPreview();
        }
        return;
    }
    // The name has to be set before the thumbnail and the preview are refreshed, because both look
    // up the chosen name and not the entry.
    ChooseListed(entry->name);
    selected = entry;
    LoadThumbnail();
    RefreshPreview();
    UpdateSelection(font);
}

void LoadSaveScreen::DrawList(Font* listFont) {
    UiScaleGuard unscaled(true);
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    if (highlight->y != -1 && message.empty()) highlight->Draw(camera, 0, 0);
    // Without this the depth left by the highlight bar could hide the icons and text drawn over
    // it.
    if (camera) CameraClear(camera, &kFrontEndColour, CAMERA_CLEAR_Z);
    const float rowHeight = RowHeight();
    const float wWidth = listFont ? listFont->MeasureText(u"W") : 0.0f;
    MainPanel* main = PanelOf(game);
    const bool boxOpen = main && (main->dialogBox || main->inputBox);
    // A click is noted during the walk and acted on at the end of the function, because choosing a
    // folder frees the list being walked.
    DirectoryEntry* clicked = nullptr;
    // Read once, before a click can clear the message. On the frame of that click the rows still
    // stay undrawn, and they appear on the next one.
    const bool showMessage = !message.empty();
    const Area area = MessageArea();
    if (showMessage) {
        const std::vector<std::u16string> lines = MessageLines();
        // Undoes the arithmetic of MessageArea: the first line starts at listY, exactly where the
        // first row would be drawn.
        float lineY = area.top - rowHeight + 7.0f;
        for (const std::u16string& line : lines) {
            if (listFont)
                listFont->DrawText(line.c_str(), layout.panelX + area.left, layout.panelY + lineY,
                                   0, 0, kCentreX, 0, nullptr);
            lineY -= rowHeight;
        }
        // A click on the message puts the list back (and, on a row, takes
        // the row as ever).
        if (game && game->leftButton == 1 && !boxOpen) {
            // The mouse counts y from the top of the screen and the panel from the bottom, hence
            // the subtraction from the screen height below.
            const float rx = game->mouseX - layout.panelX;
            const float ry = static_cast<float>(game->screenHeight) - game->mouseY - layout.panelY;
            if (area.left <= rx && rx <= area.right && area.bottom <= ry && ry <= area.top)
                message.clear();
        }
    }
    int32_t row = 0;
    for (DirectoryEntry* e = firstVisible; e && row < visibleRows; e = e->next, ++row) {
        float textX = layout.panelX + layout.listX;
        // Rows under the message are not drawn, but still take clicks.
        if (!showMessage && e->kind == EntryKind::kFolder) {
            folderIcon->y =
                (layout.listY - 5.0f) + layout.panelY - static_cast<float>(row) * rowHeight;
            folderIcon->x = layout.panelX + layout.listX;
            folderIcon->Draw(camera, 0, 0);
            textX += folderIcon->width + 4.0f;
        }
        if (listFont && !showMessage) {
            // A folder's name gets two W less, since its icon takes up the start of the row.
            const float fit = wWidth * (e->kind == EntryKind::kFolder ? 8.0f : 10.0f);
            // A copy is shortened from the end until it fits; the entry keeps its whole name for
            // opening the file.
            std::u16string shown = e->name;
            while (!shown.empty() && listFont->MeasureText(shown.c_str()) > fit) shown.pop_back();
            listFont->DrawText(shown.c_str(), textX,
                               layout.panelY + layout.listY - static_cast<float>(row) * rowHeight,
                               0, 0, kCentreX, 0, nullptr);
        }
        if (game && game->leftButton == 1 && !boxOpen && !clicked) {
            // Here ry counts down from the list's top line, and row r takes the values strictly
            // between (r - 1) and r row heights. On a screen 600 high with panelY 381, listY 130
            // and rows of 20 pixels, that line is at mouse y 89: row 0 takes 70 to 88 and row 1
            // takes 90 to 108. A pixel exactly on a border belongs to no row.
            const auto rx = static_cast<float>(static_cast<int32_t>(game->mouseX - layout.panelX));
            const auto ry = static_cast<float>(
                static_cast<int32_t>(game->mouseY - (static_cast<float>(game->screenHeight) -
                                                     layout.panelY - layout.listY)));
            if (layout.listX < rx && rx < layout.listX + kListClickWidth &&
                static_cast<float>(row - 1) * rowHeight < ry &&
                ry < static_cast<float>(row) * rowHeight)
                clicked = e;
        }
    }
    // A layout with a nameX of -1 has no name line.
    if (layout.nameX != -1.0f && listFont && (typedName[0] != 0 || typing)) {
        caretTimer += game ? game->frameTime : 0.0f;
        std::u16string shown(typedName, nameLength);
        // The caret shows while the fraction of the timer is below 0.7: at 3.25 it is drawn, at
        // 3.8 it is not.
        if (typing &&
            static_cast<int32_t>(
                (caretTimer - static_cast<float>(static_cast<int32_t>(caretTimer))) * 10.0f) < 7) {
            const std::u16string withCaret = shown + u"*";
            // A caret that would pass the end of the line is left out and takes nothing from the
            // name.
            if (listFont->MeasureText(withCaret.c_str()) <= nameWidthLimit) shown = withCaret;
        }
        listFont->DrawText(shown.c_str(), layout.panelX + layout.nameX,
                           layout.panelY + layout.nameY, 0, 0, kCentreX, 0, nullptr);
    }
    // The thumbnail stays unless the message covers its place.
    const bool thumbnailCovered = showMessage && thumbnail && layout.thumbnailX < area.right &&
                                  area.left < layout.thumbnailX + thumbnail->width &&
                                  layout.thumbnailY < area.top &&
                                  area.bottom < layout.thumbnailY + thumbnail->height;
    if (thumbnail && !thumbnailCovered)
        thumbnail->Draw(camera, layout.panelX + layout.thumbnailX,
                        layout.panelY + layout.thumbnailY);
    if (clicked) {
        // Read before the entry is acted on, because entering a folder frees it.
        const bool folder = clicked->kind == EntryKind::kFolder;
        if (rowCallback) rowCallback(this, clicked);
        else SelectEntry(clicked);
        // After a folder click the rows are those of another folder, and the same press must not
        // pick one of them. Pressing on a saved game again just chooses the same game.
        if (folder) Consume(game);
    }
}

void LoadSaveScreen::HandleNameKeys() {
    // Both the character and the key code must be there. They are cleared as soon as they are
    // read, so one press is handled once, whether it is taken or refused.
    if (!game || game->frameChar == 0 || game->frameKey == 0) return;
    const int32_t key = game->frameKey;
    const auto c = static_cast<char16_t>(game->frameChar);
    game->frameChar = 0;
    game->frameKey = 0;
    message.clear();
    if (key == kBackspace || key == kDelete || key == kPadDelete) {
        if (nameLength > 0) --nameLength;
        typedName[nameLength] = 0;
        // Once edited, the line is what counts. Kept, the choice would still stand for the listed
        // game's whole name.
        chosenName.clear();
        // The highlight shows only while the name is a listed game's.
        UpdateSelection(font);
        return;
    }
    // A refused character is not taken, and the player is told why.
    if (!AsciiNameCharacter(c)) {
        message = u"A name holds letters, digits and spaces only";
        return;
    }
    if (c == u' ' && nameLength == 0) {
        message = u"A name does not begin with a space";
        return;
    }
    const std::u16string longer = std::u16string(typedName, nameLength) + c;
    // Widths are compared in whole pixels, and an exact fit is accepted: with W 12 wide the tenth
    // W makes 120 and is taken, the eleventh makes 132 and is refused. The count limit also holds
    // when there is no font to measure with.
    if (nameLength >= nameLengthLimit || nameLength >= kNameCapacity ||
        (font && static_cast<int32_t>(font->MeasureText(longer.c_str())) >
                     static_cast<int32_t>(nameWidthLimit))) {
        message = u"The name line is full";
        return;
    }
    chosenName.clear();
    typedName[nameLength++] = c;
    typedName[nameLength] = 0;
    // One more letter can complete the name of a listed game or leave it, so the highlight is
    // worked out again.
    UpdateSelection(font);
}

void LoadSaveScreen::ScrollUp() {
    message.clear();
    if (!entries || firstVisible == entries) return;
    // The list is linked forwards only, so the entry before the first visible one is found by
    // walking from the head.
    DirectoryEntry* before = entries;
    while (before->next && before->next != firstVisible) before = before->next;
    firstVisible = before;
    UpdateSelection(font);
}

void LoadSaveScreen::ScrollDown() {
    message.clear();
    // Scrolling stops when the last entry is the first visible one, so the list can be moved until
    // a single row is left.
    if (!firstVisible || !firstVisible->next) return;
    firstVisible = firstVisible->next;
    UpdateSelection(font);
}

int32_t LoadSaveScreen::EntryCount() const {
    int32_t n = 0;
    for (DirectoryEntry* e = entries; e; e = e->next) ++n;
    return n;
}

DirectoryEntry* LoadSaveScreen::EntryAt(int32_t index) const {
    // Counts from 0. An index past the end gives null, and a negative one gives the first entry.
    DirectoryEntry* e = entries;
    while (e && index-- > 0) e = e->next;
    return e;
}

void LoadSaveScreen::DeleteSelectedGame() {
    const std::u16string name = Name();
    const std::string path = SavePath(name);
    if (path.empty() || !Inside(root, directory)) return;
    std::error_code ec;
    // The marker first: without it no temporary can become the save.
    fs::remove(SetMarkerPath(path), ec);
    for (const std::string& member : SavedGameFiles(path)) fs::remove(TemporaryPath(member), ec);
    // Errors are ignored from here on: a save need not have a companion or a picture, and the
    // caller lists the folder again afterwards.
    fs::remove(path, ec);
    fs::remove(CompanionPath(path), ec);
    const std::string thumb = FindNoCase(directory, ScenarioUtf8(name) + kThumbnailEnding);
    if (!thumb.empty()) fs::remove(thumb, ec);
}

void LoadSaveScreen::OnNewFolder(Button* button) {
    LoadSaveScreen* screen = ScreenOf(button);
    MainPanel* main = screen ? PanelOf(screen->game) : nullptr;
    if (!screen || !main) return;
    // First run, from the screen's button: opens the box and leaves. The second run comes with a
    // null button for OK and for cancel alike, since both handlers are this function.
    if (button && !main->inputBox) {
        screen->close = 0;
        if (!screen->typing && g_browser) {
            g_browser->Preview().scenarioFlag = 1;
            g_browser->Preview().Drop();
            screen->previewedFile.clear();
        }
        main->OpenInputBox(OnNewFolder, screen->game->Text(kNewFolderPrompt));
        if (main->inputBox) main->inputBox->cancelHandler = OnNewFolder;
        Consume(screen->game);
        return;
    }
    if (BoxResult(main, true) == BoxAnswer::kConfirmed && main->inputBox && main->inputBox->text &&
        main->inputBox->length > 0) {
        const std::u16string name(main->inputBox->text,
                                  static_cast<size_t>(main->inputBox->length));
        const std::string path =
            PlainName(name) ? screen->directory + "/" + ScenarioUtf8(name) : std::string();
        std::error_code ec;
        // A refused name or a failed creation makes nothing; the listing read below shows what is
        // really on disk.
        if (!path.empty() && path.size() <= kMaxPathBytes) fs::create_directory(path, ec);
    }
    // Runs after a cancel as well, because the first run dropped the load screen's preview and
    // RefreshPreview has to bring it back.
    screen->ClearEntries();
    screen->ScanDirectory();
    screen->RefreshPreview();
    ReturnToScreen(screen);
}

void LoadSaveScreen::OnFolderUp(Button* button) {
    LoadSaveScreen* screen = ScreenOf(button);
    if (!screen) return;
    if (screen->FolderUp()) {
        screen->ClearEntries();
        screen->ScanDirectory();
        screen->RefreshPreview();
    }
    Consume(screen->game);
}

void LoadSaveScreen::OnDelete(Button* button) {
    LoadSaveScreen* screen = ScreenOf(button);
    MainPanel* main = screen ? PanelOf(screen->game) : nullptr;
    if (!screen || !main) return;
    if (button && !main->dialogBox) {
        // In the root without saved games there is nothing to ask about, since the root itself
        // cannot be deleted from here.
        if (screen->directory == screen->root && !screen->hasSavedGames) return;
        const bool games = screen->hasSavedGames != 0;
        OpenConfirmation(screen, OnDelete, games ? 43 : 45, games ? 44 : 46);
        return;
    }
    if (BoxResult(main, false) == BoxAnswer::kConfirmed) {
        if (!screen->Name().empty()) {
            screen->DeleteSelectedGame();
        } else if (screen->directory != screen->root && Inside(screen->root, screen->directory)) {
            // Only an empty folder strictly inside the root goes.
            std::error_code ec;
            // The path is copied before FolderUp changes directory, and the screen moves up first
            // so that it does not stay in a folder that is gone. fs::remove does not delete a
            // folder that still has contents.
            const std::string folder = screen->directory;
            screen->FolderUp();
            fs::remove(folder, ec);
        }
        screen->ClearEntries();
        screen->ScanDirectory();
        screen->RefreshPreview();
    }
    ReturnToScreen(screen);
}

void LoadSaveScreen::OnScrollUp(Button* button) {
    if (LoadSaveScreen* screen = ScreenOf(button)) {
        screen->ScrollUp();
        Consume(screen->game);
    }
}

void LoadSaveScreen::OnScrollDown(Button* button) {
    if (LoadSaveScreen* screen = ScreenOf(button)) {
        screen->ScrollDown();
        Consume(screen->game);
    }
}

void LoadSaveScreen::OnLoad(Button* button) {
    LoadSaveScreen* screen = ScreenOf(button);
    if (!screen || !g_browser || screen->Name().empty()) return;
    VornGame* game = screen->game;
    MainPanel* main = PanelOf(game);
    const bool frontEnd = g_browser->InFrontEnd();
    const std::string path = screen->SavePath(screen->Name());
    // In a running game this handler runs twice, first to ask and then, with a null button, to act
    // on the answer. The file check below is repeated on the second run, as the file may have
    // changed while the box was open. The front end asks nothing and starts at once.
    if (!frontEnd && main && !button) {
        if (BoxResult(main, false) != BoxAnswer::kConfirmed) {
            ReturnToScreen(screen);
            return;
        }
    }
    std::string error;
    if (path.empty()) error = "the path is too long";
    else if (!CheckSavedGame(game, path, &error)) error = "The file was refused: " + error;
    if (!error.empty()) {
        // A refused file offers no goals.
        g_browser->Preview().Drop();
        screen->previewedFile.clear();
        Refuse(screen, error);
        if (!button) ReturnToScreen(screen);
        Consume(game);
        return;
    }
    if (!frontEnd && main && button && !main->dialogBox) {
        OpenConfirmation(screen, OnLoad, 41, 42);
        return;
    }
    // The map is not loaded here: the path is kept for StartSelectedMap and the fader is started.
    g_browser->startMapPath = Utf16(path);
    if (game) {
        game->modalPanel = nullptr;
        if (frontEnd) DuplicateWideString(&game->mapToLoad, g_browser->startMapPath.c_str());
        if (game->fader) game->fader->Start(frontEnd ? kFrontEndState : kPlayState, kPlayState);
    }
    // The handler may be running from a button this screen owns, so the screen is not deleted
    // here. The two flags leave that to FileBrowser::Update.
    screen->close = 1;
    g_browser->answered = 1;
    Consume(game);
}

void LoadSaveScreen::OnSave(Button* button) {
    LoadSaveScreen* screen = ScreenOf(button);
    if (!screen || !g_browser) return;
    VornGame* game = screen->game;
    Consume(game);
    const std::u16string name = screen->Name();
    if (name.empty()) {
        // Nothing to save under: the player is told.
        Refuse(screen, "Type a name to save the game under");
        return;
    }
    MainPanel* main = PanelOf(game);
    const std::string path = screen->SavePath(name);
    // Refusals name the save, never the folder's or temporary files' paths.
    const std::string refused = "\"" + ScenarioUtf8(name) + "\" could not be saved";
    if (path.empty()) {
        Refuse(screen, refused + ": the name is too long");
        return;
    }
    std::error_code ec;
    // Asks only when a save of that name is already there; a new name goes straight on to the
    // writing.
    if (button && main && !main->dialogBox && fs::exists(path, ec)) {
        OpenConfirmation(screen, OnSave, 39, 40);
        return;
    }
    if (!button && BoxResult(main, false) == BoxAnswer::kCancelled) {
        ReturnToScreen(screen);
        return;
    }
    std::string thumbnail, error;
    // The picture is made before any file is written, so a failure at this step leaves the disk as
    // it was.
    bool saved = ThumbnailBytes(game, thumbnail, &error);
    if (saved) {
        if (game && game->scenario && !game->scenario->ended)
            game->scenario->filePath = Utf16(path);
        saved = WriteSavedGame(game, path, thumbnail, &error);
    }
    if (!saved) {
        // The old save stays whole; the screen stays open and says why.
        Refuse(screen, refused + ": " + error);
        if (!button) ReturnToScreen(screen);
        return;
    }
    screen->message.clear();
    if (main) {
        if (main->optionMenu) main->optionMenu->Hide();
        main->ClearSelection(1);
    }
    if (game) {
        game->modalPanel = nullptr;
        // The ticker confirms the save by its name.
        const std::u16string line =
            std::u16string(game->Text(placement_text::kGameSaved)) + u" " + name;
        game->PostMessage(line.c_str(), game->sounds ? game->sounds->message : nullptr);
    }
    screen->close = 1;
    g_browser->answered = 1;
}

void LoadSaveScreen::OnCancel(Button* button) {
    LoadSaveScreen* screen = ScreenOf(button);
    if (!screen || !g_browser) return;
    g_browser->Preview().Drop();
    g_browser->answered = 1;
    MainPanel* main = PanelOf(screen->game);
    if (main && main->optionMenu) main->optionMenu->Hide();
    VornGame* game = screen->game;
    if (game) {
        if (g_browser->InFrontEnd()) {
            delete game->dimOverlay;
            game->dimOverlay = nullptr;
        }
        game->modalPanel = nullptr;
    }
    screen->close = 1;
    Consume(game);
}

// ---------------------------------------------------------------------------
// FileBrowser

FileBrowser::FileBrowser(VornGame* owner) : game(owner) {
    messageFont = new Font(owner, kMessageFont, 0);
    std::error_code ec;
    // Taken once, as a full path, so the maps folder stays the same if the working directory
    // changes later.
    baseDirectory = fs::current_path(ec).generic_string();
    g_browser = this;
    // The program's start: saves a crash left part way are put right.
    const fs::path maps = fs::path(baseDirectory) / "data" / "maps";
    if (fs::is_directory(maps, ec)) RepairSavedGames(maps.generic_string(), true);
}

FileBrowser::~FileBrowser() {
    // Comes before the screen is deleted: the screen's destructor reaches the preview through
    // g_browser and leaves it alone when that is null.
    if (g_browser == this) g_browser = nullptr;
    // Goes before the font, which the screen uses but does not own.
    delete screen;
    delete messageFont;
}

FileBrowser* FileBrowser::Current() { return g_browser; }

ScenarioPreview& FileBrowser::Preview() {
    MainPanel* main = Main();
    // While there is a main panel its preview is the one in use, otherwise the browser's own. The
    // reference should not be kept across a change of main panel.
    return main ? main->scenarioPreview : ownPreview;
}

MainPanel* FileBrowser::Main() const { return PanelOf(game); }

bool FileBrowser::InFrontEnd() const { return game && game->state == kFrontEndState; }

bool FileBrowser::ScreenShown() const { return screen && screen->visible; }

std::string FileBrowser::MapsRoot() const {
    const fs::path maps = fs::path(baseDirectory) / "data" / "maps";
    std::error_code ec;
    // Created if missing, because Canonical gives an empty path for a folder that does not exist.
    // With an empty root Inside refuses each path, and the list stays empty.
    fs::create_directories(maps, ec);
    return Canonical(maps);
}

LoadSaveLayout FileBrowser::FrontEndLoadLayout(int32_t screenWidth, int32_t screenHeight) {
    LoadSaveLayout l;
    // Centres a panel of 376 by 208 pixels: on a screen of 800 by 600 its corner is at (212, 196).
    // The list, name and thumbnail places below are relative to that corner.
    l.panelX = static_cast<float>((screenWidth - 376) / 2);
    l.panelY = static_cast<float>((screenHeight - 208) / 2);
    l.listX = 190;
    l.listY = 152;
    l.nameX = 190;
    l.nameY = 59;
    l.thumbnailX = 65;
    l.thumbnailY = 78.5f;
    return l;
}

LoadSaveLayout FileBrowser::GameLayout(int32_t screenHeight) {
    LoadSaveLayout l;
    l.panelX = 145;
    // Keeps the panel's lower edge 219 pixels under the top of the screen: at a height of 600 that
    // is 381.
    l.panelY = static_cast<float>(screenHeight - 219);
    l.listX = 85;
    l.listY = 130;
    l.nameX = 85;
    l.nameY = 38;
    l.thumbnailX = 243;
    l.thumbnailY = 56.5f;
    return l;
}

void FileBrowser::Pause() {
    // A second call while paused does nothing; otherwise the zero speed would be saved as the one
    // to go back to.
    if (!game || InFrontEnd() || paused) return;
    MainPanel* main = Main();
    // Read before SetLitSpeed lights another button, so that RestoreSpeed can put the old one
    // back.
    savedLitSpeed = main && main->navPanel ? main->navPanel->litSpeedButton : nullptr;
    if (main && main->navPanel) main->navPanel->SetLitSpeed("0x");
    savedTimeScale = game->timeScale;
    savedAnimationPaused = game->animationPaused;
    game->savedTimeScale = game->timeScale;
    game->timeScale = 0.0f;
    game->animationPaused = 1;
    paused = true;
}

void FileBrowser::RestoreSpeed() {
    // Undoes a Pause once. Without one before it, the saved values are stale and are not applied.
    if (!game || !paused) return;
    paused = false;
    game->timeScale = savedTimeScale;
    game->animationPaused = savedAnimationPaused;
    MainPanel* main = Main();
    if (main && main->navPanel && savedLitSpeed) main->navPanel->litSpeedButton = savedLitSpeed;
    savedLitSpeed = nullptr;
}

void FileBrowser::OpenScreen(bool save) {
    if (!game) return;
    // A screen deleted from outside (leaving the game) left no speed to restore.
    if (!screen) paused = false;
    Pause();
    answered = 0;
    delete screen;
    screen = nullptr;
    const bool frontEnd = InFrontEnd();
    const LoadSaveLayout layout = !save && frontEnd
                                      ? FrontEndLoadLayout(game->screenWidth, game->screenHeight)
                                      : GameLayout(game->screenHeight);
    const char* background = save       ? kSaveBackground
                             : frontEnd ? kFrontEndBackground
                                        : kLoadBackground;
    const std::string root = MapsRoot();
    screen = new LoadSaveScreen(game, save ? kSaveTable : kLoadTable, &layout, kVisibleRows,
                                messageFont, kHighlight, background, nullptr, 1, root, root);
    if (save) {
        // The constructor has already scanned with typing off, so the folder is read again with it
        // on. The first saved game's name ends up on the name line here too.
        screen->typing = 1;
        screen->ClearEntries();
        screen->ScanDirectory();
    }
    screen->UpdateSelection(messageFont);
    if (save) {
        Preview().Drop();
        screen->previewedFile.clear();
    } else {
        screen->RefreshPreview();
    }
    game->modalPanel = static_cast<Panel*>(screen);
}

void FileBrowser::OpenLoadScreen() { OpenScreen(false); }

void FileBrowser::OpenSaveScreen(Button*) {
    if (!game || InFrontEnd()) return;
    MainPanel* main = Main();
    if (main && main->optionMenu && !main->optionMenu->visible) main->optionMenu->Show();
    OpenScreen(true);
}

// A result of 1 means that a front-end box was open during this call.
int32_t FileBrowser::Update() {
    MainPanel* main = Main();
    const bool frontEnd = InFrontEnd();
    // In the front end an open box takes the input in place of the screen. In a running game the
    // screen is updated here and a box only keeps keys from the name line.
    const bool ranBox = frontEnd && main && (main->dialogBox || main->inputBox);
    if (ranBox) {
        if (main->dialogBox) main->dialogBox->Panel::Update();
        else main->inputBox->Update();
    } else if (screen) {
        screen->Panel::Update();
        // Looked at again because the update just made may have changed the screen or opened a
        // box, and keys must not reach the name line under it.
        if (screen && screen->typing && !(main && (main->dialogBox || main->inputBox)))
            screen->HandleNameKeys();
    }
    if (!answered) return ranBox ? 1 : 0;
    const bool boxOpen = main && (main->dialogBox || main->inputBox);
    // The answer is handled as the screen's own here: a paused game gets its speed back, and the
    // screen goes if close is set.
    if (!frontEnd || !boxOpen) {
        if (!frontEnd) RestoreSpeed();
        if (screen && screen->close) {
            delete screen;
            screen = nullptr;
        }
        answered = 0;
        return 0;
    }
    BoxAnswer* box = main->dialogBox ? static_cast<BoxAnswer*>(main->dialogBox)
                                     : static_cast<BoxAnswer*>(main->inputBox);
    // Something set answered without a decision in the box, so the flag is dropped and the box
    // stays.
    if (box->result == BoxAnswer::kOpen) {
        answered = 0;
        return 1;
    }
    // Copied because the box is deleted before the comparison further down.
    const ButtonHandler okHandler = box->okHandler;
    const bool confirmed = box->result == BoxAnswer::kConfirmed;
    if (confirmed) main->RunHandler(box->okHandler);
    else if (box->result == BoxAnswer::kCancelled) main->RunHandler(box->cancelHandler);
    if (screen) {
        // ReturnToScreen clears close, and that keeps the screen for this answer. The flag then
        // goes back to 1, so the screen's next answer closes it.
        if (screen->close) {
            delete screen;
            screen = nullptr;
        } else {
            screen->close = 1;
        }
    }
    delete main->dialogBox;
    main->dialogBox = nullptr;
    delete main->inputBox;
    main->inputBox = nullptr;
    if (game) {
        // The key and the click that answered the box must not also reach the screen under it.
        game->frameKey = 0;
        // A confirmed delete has already given the screen the modal place through ReturnToScreen.
        const bool screenModal = confirmed && okHandler == LoadSaveScreen::OnDelete;
        if (!screenModal) game->modalPanel = screen ? static_cast<Panel*>(screen) : nullptr;
        game->leftButton = 0;
    }
    answered = 0;
    return 1;
}

void FileBrowser::Draw() {
    MainPanel* main = Main();
    const bool boxOpen = main && (main->dialogBox || main->inputBox);
    if (!screen && !boxOpen) return;
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    if (camera) CameraClear(camera, &kFrontEndColour, CAMERA_CLEAR_Z);
    const bool frontEnd = InFrontEnd();
    // In a running game the screen is drawn until it is answered, under a box too; in the front
    // end it gives way to an open box.
    if (screen && ((!frontEnd && answered == 0) || (frontEnd && !boxOpen))) {
        UiScaleGuard unscaled(true);
        float px = screen->x, py = screen->y;
        // Shifts the goals drawn below, not the panel itself, 19 pixels right and 25 down.
        if (!frontEnd) {
            px += 19;
            py -= 25;
        }
        if (Preview().description && Preview().description->shown) {
            // The goals' caption box: right of the picture, under the title.
            float* box = Preview().description->captionBox;
            // Whole pixels before the offset: in the game layout on a screen 600 high px is 164
            // and py is 356, so the box starts at (224, 260).
            box[0] = static_cast<float>(static_cast<int32_t>(px)) + 60;
            box[1] = static_cast<float>(static_cast<int32_t>(py)) - 96;
            box[2] = 250;
            box[3] = 125;
            Preview().description->DrawLabelledAt(px + 8, py - 170, 0);
        }
        if (!Preview().moneyText.empty() && main && main->panelFont)
            main->panelFont->DrawText(Preview().moneyText.c_str(), px + 303, py - 131, 0, 1,
                                      kCentreX, 0, nullptr);
        if (Preview().timeBar) Preview().timeBar->Draw(camera, px + 101, py - 136);
        screen->Panel::Draw();
        // This also takes clicks on rows, so a press that a button handler has used must have been
        // consumed before the drawing begins.
        screen->DrawList(messageFont);
    }
    if (frontEnd && main) {
        if (main->dialogBox) {
            BeginDrawLayer("dialog", main->dialogBox);
            main->dialogBox->Draw(messageFont);
        } else if (main->inputBox) {
            BeginDrawLayer("input", main->inputBox);
            main->inputBox->Draw();
        }
    }
}

void FileBrowser::ShowRefusal(const std::u16string& path, const std::u16string& reason) {
    OpenLoadScreen();
    if (!screen) return;
    const std::string file = MapPathUtf8(path.c_str());
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash);
    // A path such as maps/town/Old Mill.kxs is split into the folder maps/town and the listed name
    // Old Mill. Without a slash the folder is empty and the screen stays at the root.
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kxs") == 0)
        name.resize(name.size() - 4);
    const std::string canonical = Canonical(folder);
    if (!canonical.empty() && canonical != screen->directory && Inside(screen->root, canonical)) {
        screen->directory = canonical;
        screen->ClearEntries();
        screen->ScanDirectory();
    }
    const std::u16string wanted = Utf16(name);
    for (DirectoryEntry* e = screen->entries; e; e = e->next)
        if (e->kind == EntryKind::kSavedGame && e->name == wanted) {
            // The chosen game's row brought into view, then chosen again.
            int32_t row = 0;
            for (DirectoryEntry* v = screen->firstVisible; v && v != e; v = v->next) ++row;
            // With five visible rows and the game at row 7, three steps bring it to row 4, the
            // last one shown.
            while (row >= screen->visibleRows && screen->firstVisible->next) {
                screen->firstVisible = screen->firstVisible->next;
                --row;
            }
            screen->SelectEntry(e);
            break;
        }
    // Set last, because both ClearEntries and SelectEntry wipe the message.
    screen->message = reason;
}

bool FileBrowser::StartSelectedMap() {
    if (!game || startMapPath.empty()) return false;
    const std::string path = MapPathUtf8(startMapPath.c_str());
    std::string error;
    if (!CheckSavedGame(game, path, &error)) {
        // A bad file changes nothing: the running game goes on.
        game->PostMessage(Utf16("The file was refused: " + error).c_str(), nullptr);
        return false;
    }
    // Cleared before the rules are freed, since both pointers can refer to the same object.
    game->scenario = nullptr;
    delete game->scenarioRules;
    game->scenarioRules = nullptr;
    // The scenario passes from the preview to the game: scenarioRules is the pointer deleted at
    // the next start, and scenario is a second pointer to the same object. The preview's pointer
    // is nulled so that the preview no longer holds the object when it is dropped.
    if (Preview().scenario) {
        game->scenarioRules = Preview().scenario;
        game->scenario = Preview().scenario;
        Preview().scenario = nullptr;
    }
    Preview().Drop();
    ShowScenarioButtons(Main(), game->scenario != nullptr);
    const bool loaded = game->mapFiles && game->mapFiles->LoadMapFile(0, startMapPath.c_str());
    if (MainPanel* main = Main(); main && main->messageTicker) {
        main->messageTicker->Release();
        main->messageTicker->Create();
        main->messageTicker->SetLayout(15, 24, 0);
    }
    // What the load left out is told on the new ticker.
    const std::string leftOut = loaded && game->mapFiles ? game->mapFiles->LeftOut() : "";
    if (!leftOut.empty()) game->PostMessage(Utf16(leftOut).c_str(), nullptr);
    return loaded;
}
