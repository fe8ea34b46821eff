/*
 * Runs the start-up dialog in which the player picks a sub-system, a video mode and a language
 * before the game starts. Run fills the lists from the engine and the settings file, then passes
 * SDL or scripted events to HandleEvent and repaints after each one. Clicks change the lists, the
 * page or dialogResult_, whose value ends the loop. Only then is the chosen mode set in the
 * engine, and the result handed back. Which page is showing is held in buttons_.count: 5 for the
 * main page, 3 for the language page. Hover, OnClick and Paint depend on it.
 */
#include "app/shell/launcher.h"

#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

#include "app/shell/launcher_font.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "platform/window/window.h"

// POSIX leaves this declaration to the program; it hands our environment to the spawned process.
extern char** environ;

namespace {

constexpr const char* kAppSection = "Application Data";
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int32_t kItemHeight = 16;

// Picture resource ids: the ten language-dependent pictures (indices 0-4 and
// 11-15) per language; the others are shared.
constexpr int32_t kLanguageIndices[10] = {0, 1, 2, 3, 4, 11, 12, 13, 14, 15};
// One row per language, its columns in the order of kLanguageIndices: for language 1, column 5
// loads id 153 into picture 11. Row 0 equals 120 plus the index, the ids Create loads.
constexpr int32_t kLanguageIds[3][10] = {
    {120, 121, 122, 123, 124, 131, 132, 133, 134, 135},
    {148, 149, 150, 151, 152, 153, 154, 155, 156, 157},
    {158, 159, 160, 161, 162, 163, 164, 165, 166, 167},
};

// Limits width and height before a surface is allocated from a file's header.
constexpr uint32_t kLargestPicture = 4096;

// Returns a surface the caller must free, or null if the file cannot be read, is empty in one
// dimension or is too large.
SDL_Surface* LoadPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return nullptr;
    SDL_Surface* s = nullptr;
    if (image.width > 0 && image.height > 0 && image.width <= kLargestPicture &&
        image.height <= kLargestPicture) {
        image.format = PNG_FORMAT_BGRA; // ARGB8888 in memory
        s = SDL_CreateRGBSurfaceWithFormat(0, int(image.width), int(image.height), 32,
                                           SDL_PIXELFORMAT_ARGB8888);
    }
    // Decodes straight into the surface, using its pitch as the row stride. The failure path also
    // serves a surface that was never made, as SDL_FreeSurface accepts null.
    if (!s || !png_image_finish_read(&image, nullptr, s->pixels, s->pitch, nullptr)) {
        png_image_free(&image);
        SDL_FreeSurface(s);
        return nullptr;
    }
    return s;
}

// The picture of a resource id: <id>.png or <id>.bmp in the folder.
SDL_Surface* LoadPicture(const std::string& folder, int32_t id) {
    // The id is appended directly, so the folder must end with a separator: "./data/launcher/" and
    // 120 give "./data/launcher/120".
    const std::string base = folder + std::to_string(id);
    if (SDL_Surface* png = LoadPng(platform::ResolvePathNoCase((base + ".png").c_str())))
        return png;
    const std::string path = platform::ResolvePathNoCase((base + ".bmp").c_str());
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (!loaded) return nullptr;
    // Bitmaps are brought to the same pixel format as the PNG pictures; null if the conversion
    // fails.
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    return converted;
}

// A picture that could not be loaded is null and is skipped, so the dialog still works without it.
void Blit(SDL_Surface* picture, SDL_Surface* target, int32_t x, int32_t y) {
    if (!picture) return;
    SDL_Rect at{x, y, picture->w, picture->h};
    SDL_BlitSurface(picture, nullptr, target, &at);
}

bool DefaultOpenAddress(const char* address) {
    // One argument, no shell: the address cannot become a command.
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    // A detached thread waits for the child, so it leaves no zombie process and the dialog does
    // not block.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

// Only a plain web address is handed on.
bool IsWebAddress(const char* s) {
    // The scheme must be in lower case; an empty string fails here as well.
    if (std::strncmp(s, "http://", 7) != 0 && std::strncmp(s, "https://", 8) != 0) return false;
    for (const char* p = s; *p; ++p) {
        // Rejects spaces, control characters and DEL. The cast keeps bytes from 0x80 up from
        // comparing as negative where char is signed.
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7F) return false;
    }
    return true;
}

// Fills the whole rectangle with the border colour, then all but a one-pixel edge with the fill.
void DrawFrame(SDL_Surface* s, const SDL_Rect& r, uint32_t border, uint32_t fill) {
    SDL_FillRect(s, &r, border);
    SDL_Rect inner{r.x + 1, r.y + 1, r.w - 2, r.h - 2};
    SDL_FillRect(s, &inner, fill);
}

} // namespace

// The dialog reaches the engine through this table of functions, so another table can be given to
// the constructor. The static object lives until the program ends.
const LauncherEngine& LauncherEngineDefault() {
    static const LauncherEngine engine{EngineGetNumSubSystems,    EngineGetSubSystemInfo,
                                       EngineGetCurrentSubSystem, EngineSetSubSystem,
                                       EngineGetNumVideoModes,    EngineGetVideoModeInfo,
                                       EngineSetVideoMode};
    return engine;
}

// --- buttons ----------------------------------------------------------------

void LauncherButtons::Create(const std::string& folder) {
    // Both are reset before the loading. The picture pointers below are overwritten without being
    // freed, so a second Create needs a Destroy before it.
    hovered = LAUNCHER_NONE;
    chosenFlag = LAUNCHER_NONE;
    for (int32_t i = 0; i < LAUNCHER_BITMAPS; ++i) bitmaps[i] = LoadPicture(folder, 120 + i);
    // Entries 0-4 belong to the main page and 5-7 to the language page. Entries 8-10 are the
    // larger places for the picture of the chosen flag: entry 8 reaches 16 pixels beyond entry 5
    // at each side and 8 above and below.
    const SDL_Rect table[LAUNCHER_RECTS] = {
        {376, 184, 192, 40}, {376, 232, 192, 40}, {475, 333, 140, 137},
        {28, 400, 192, 40}, // the language button: below the lists
        {376, 280, 192, 40}, {416, 192, 112, 64}, {416, 272, 112, 64},
        {416, 352, 112, 64}, {400, 184, 144, 80}, {400, 264, 144, 80},
        {400, 344, 144, 80}};
    std::copy(std::begin(table), std::end(table), rects);
    count = 5;
    installed = 1;
}

void LauncherButtons::Destroy() {
    // The pointers are set to null because Run calls this and the destructor calls it again.
    for (SDL_Surface*& b : bitmaps) {
        SDL_FreeSurface(b);
        b = nullptr;
    }
}

void LauncherButtons::LoadBitmaps(const std::string& folder, int32_t language) {
    // chosenFlag holds the language already loaded plus 8, so the same language is not loaded
    // twice. Callers must therefore set chosenFlag after this call; set before it, the old
    // pictures would stay.
    if (chosenFlag == language + 8) return;
    // A language outside 0 to 2 gets the pictures of language 0.
    const int32_t column = language == 1 || language == 2 ? language : 0;
    for (int32_t k = 0; k < 10; ++k) {
        SDL_Surface*& b = bitmaps[kLanguageIndices[k]];
        SDL_FreeSurface(b);
        b = LoadPicture(folder, kLanguageIds[column][k]);
    }
}

// Updates hovered for a pointer position and returns whether it changed. Only the buttons of the
// current page are tested, ids 0-4 or 5-7.
bool LauncherButtons::Hover(int32_t x, int32_t y) {
    const int32_t first = count == 5 ? 0 : 5;
    const SDL_Point p{x, y};
    int32_t hit = LAUNCHER_NONE;
    for (int32_t id = first; id < first + count; ++id) {
        if (SDL_PointInRect(&p, &rects[id])) {
            hit = id;
            break;
        }
    }
    if (hit == LAUNCHER_NONE) {
        if (hovered == LAUNCHER_NONE) return false;
        hovered = LAUNCHER_NONE;
        return true;
    }
    // The install button is shown and acts as the uninstall button.
    if (hit == LAUNCHER_INSTALL) hit = LAUNCHER_UNINSTALL;
    // Compared after the exchange above, so resting on the install button does not count as a
    // change each time.
    if (hit == hovered) return false;
    hovered = hit;
    return true;
}

// --- lists ------------------------------------------------------------------

SDL_Rect LauncherCombo::ItemRect(int32_t item) const {
    // Items hang directly below the box: for a box at y 43 with height 21, item 0 starts at 64 and
    // item 2 at 96.
    return SDL_Rect{box.x, box.y + box.h + item * kItemHeight, box.w, kItemHeight};
}

// Uses the rectangles that Paint draws, so the click and the picture agree. Returns -1 outside the
// items; whether the list is open is for the caller to check.
int32_t LauncherCombo::ItemAt(int32_t x, int32_t y) const {
    const SDL_Point p{x, y};
    for (int32_t i = 0; i < static_cast<int32_t>(texts.size()); ++i) {
        const SDL_Rect r = ItemRect(i);
        if (SDL_PointInRect(&p, &r)) return i;
    }
    return -1;
}

// --- the dialog -------------------------------------------------------------

Launcher::Launcher(const LauncherEngine& engine, std::string settingsFile,
                   std::string pictureFolder)
    : engine_(engine), settingsFile_(std::move(settingsFile)),
      pictureFolder_(std::move(pictureFolder)) {
    // Dialog units of the 8-point dialog font: 1.5 pixels across, 13/8 down.
    subsystems_.box = SDL_Rect{28, 43, 157, 21};
    // These boxes, like the button rectangles, are in pixels of the 640 x 480 canvas, which mouse
    // positions are compared with directly.
    modes_.box = SDL_Rect{28, 95, 157, 21};
}

Launcher::~Launcher() {
    buttons_.Destroy();
    SDL_FreeSurface(canvas_);
}

// Needs subsystemInfo_ and current_ from Run, and the buttons already created, since it replaces
// some of their pictures.
void Launcher::FillCombos() {
    subsystems_.texts.clear();
    subsystems_.data.clear();
    // A sorted list: the names in order, each with its sub-system index.
    std::vector<int32_t> order(subsystemInfo_.size());
    std::iota(order.begin(), order.end(), 0);
    // Compares bytes, so upper case sorts before lower case; equal names keep the engine's order.
    std::stable_sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
        return std::strcmp(subsystemInfo_[a].name, subsystemInfo_[b].name) < 0;
    });
    for (int32_t index : order) {
        subsystems_.texts.emplace_back(subsystemInfo_[index].name);
        // Sorting separates row from index, so data keeps the engine's index: if the names are "B"
        // and "A", row 0 holds index 1.
        subsystems_.data.push_back(index);
        if (index == current_)
            subsystems_.selected = static_cast<int32_t>(subsystems_.texts.size()) - 1;
    }
    FillVideoModeList();
    // The language chosen last time comes back.
    const int32_t saved = static_cast<int32_t>(
        platform::GetPrivateProfileIntA("Game Data", "Language", 0, settingsFile_.c_str()));
    language_ = saved >= 0 && saved <= 2 ? saved : 0;
    // Must come before chosenFlag is set below, or LoadBitmaps would take the pictures as loaded.
    buttons_.LoadBitmaps(pictureFolder_, language_);
    buttons_.count = 5;
    buttons_.hovered = LAUNCHER_NONE;
    buttons_.chosenFlag = language_ + 8;
}

// Rebuilds the list for the engine's current sub-system and picks a row from the saved size and
// depth. This discards an earlier choice from the list and sets standIn_ anew.
void Launcher::FillVideoModeList() {
    const char* file = settingsFile_.c_str();
    const auto savedWidth = static_cast<int32_t>(
        platform::GetPrivateProfileIntA(kAppSection, "VideoModeWidth", 0, file));
    const auto savedHeight = static_cast<int32_t>(
        platform::GetPrivateProfileIntA(kAppSection, "VideoModeHeight", 0, file));
    const auto savedBits = static_cast<int32_t>(
        platform::GetPrivateProfileIntA(kAppSection, "VideoModeBits", 0, file));
    modes_.texts.clear();
    modes_.data.clear();
    modes_.selected = -1;
    // preselect, exact and withinSize are rows of the list, while firstWindowed is an engine mode
    // index; the two are not interchangeable once modes have been left out.
    int32_t preselect = -1;
    int32_t exact = -1;
    int32_t withinSize = -1; // the last within the saved size at any depth
    int32_t firstWindowed = -1;
    const int32_t count = engine_.numVideoModes();
    for (int32_t i = 0; i < count; ++i) {
        VideoMode m{};
        if (!engine_.videoModeInfo(&m, i)) continue;
        if (!(m.flags & VIDEO_MODE_EXCLUSIVE)) {
            if (firstWindowed < 0) firstWindowed = i;
            continue;
        }
        // Full-screen 4:3 modes wider than 640 only.
        if (m.width <= 640 || int64_t(m.height) * 4 != int64_t(m.width) * 3) continue;
        // Reached by 1024 x 768, where 768 * 4 equals 1024 * 3, but not by 1280 x 1024, where 4096
        // differs from 3840.
        char text[64];
        std::snprintf(text, sizeof text, "%lu x %lu x %lu %s", static_cast<unsigned long>(m.width),
                      static_cast<unsigned long>(m.height), static_cast<unsigned long>(m.depth),
                      "bit");
        modes_.texts.emplace_back(text);
        modes_.data.push_back(i);
        const auto item = static_cast<int32_t>(modes_.texts.size()) - 1;
        // The last fitting row wins. With 1024 x 768 x 16 saved and the rows 800 x 600 x 16 and
        // 1024 x 768 x 32, preselect is row 0 and withinSize is row 1.
        if (m.width <= savedWidth && m.height <= savedHeight && m.depth <= savedBits)
            preselect = item;
        if (m.width <= savedWidth && m.height <= savedHeight) withinSize = item;
        if (exact < 0 && m.width == savedWidth && m.height == savedHeight && m.depth == savedBits)
            exact = item;
    }
    // The saved mode itself when it is listed; else the largest listed mode
    // within it stands in for it.
    standIn_ = exact < 0 && savedWidth > 0 && savedHeight > 0;
    // The order of choice is the exact mode, a row that fits in size and depth, one that fits in
    // size alone, and at last the first row.
    if (exact >= 0) preselect = exact;
    if (preselect < 0) preselect = withinSize;
    // Without a full-screen mode (a headless display) a window is offered.
    if (modes_.texts.empty() && firstWindowed >= 0) {
        modes_.texts.emplace_back("800 x 600 window");
        modes_.data.push_back(firstWindowed);
    }
    if (preselect < 0 && !modes_.texts.empty()) preselect = 0;
    modes_.selected = preselect;
    // An engine mode index, not a row; -1 when the list is empty.
    chosenMode_ = preselect >= 0 ? modes_.data[preselect] : -1;
}

void Launcher::OnSubsystemChanged() {
    if (subsystems_.selected < 0) return;
    const int32_t index = subsystems_.data[subsystems_.selected];
    // Picking the same sub-system again leaves the mode list and its choice as they are.
    if (index == current_) return;
    current_ = index;
    // The calls that list the modes take no sub-system, so the new one must be set before the list
    // is filled.
    engine_.setSubSystem(index);
    FillVideoModeList();
}

void Launcher::SaveVideoSettings() {
    // A stand-in the player did not pick leaves the saved choice alone.
    if (standIn_) return;
    VideoMode m{};
    // Nothing is written without a mode or when the engine cannot describe it, so the earlier
    // settings stay.
    if (chosenMode_ < 0 || !engine_.videoModeInfo(&m, chosenMode_)) return;
    const char* file = settingsFile_.c_str();
    const auto put = [file](const char* key, long value) {
        char text[24];
        std::snprintf(text, sizeof text, "%ld", value);
        platform::WritePrivateProfileStringA(kAppSection, key, text, file);
    };
    put("VideoModeWidth", m.width);
    put("VideoModeHeight", m.height);
    put("VideoModeBits", m.depth);
    // Saved as the engine's index. FillVideoModeList does not read it back but goes by size and
    // depth.
    put("ModeIndex", chosenMode_);
    put("LOD", 0);
    put("TextureHigh", 1);
}

// Written as soon as a flag is clicked, so quitting the dialog afterwards does not undo it;
// FillCombos reads the same key.
void Launcher::SaveLanguage(int32_t language) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", language);
    platform::WritePrivateProfileStringA("Game Data", "Language", text, settingsFile_.c_str());
}

// Only records the result: -1 means still open, 1 play and 0 quit. The loop in Run sees it once
// the event has been handled.
void Launcher::EndDialog(int32_t result) { dialogResult_ = result; }

// Acts on the hovered button, so Hover must have been called with the click position first.
void Launcher::OnClick() {
    switch (buttons_.hovered) {
    case LAUNCHER_PLAY:
        EndDialog(1);
        break;
    case LAUNCHER_OFFERS: {
        char address[512];
        platform::GetPrivateProfileStringA(kAppSection, "OffersPage", "", address, sizeof address,
                                           settingsFile_.c_str());
        // The address comes from the settings file and is opened only if it passes the check; an
        // empty entry does nothing.
        if (IsWebAddress(address)) (openAddress ? openAddress : DefaultOpenAddress)(address);
        break;
    }
    case LAUNCHER_LANGUAGE:
        buttons_.hovered = LAUNCHER_NONE;
        // Switches to the language page. The lists are hidden and closed too, since HandleEvent
        // gives an open list the next click.
        buttons_.count = 3;
        subsystems_.shown = modes_.shown = false;
        subsystems_.open = modes_.open = false;
        break;
    case LAUNCHER_QUIT:
        EndDialog(0);
        break;
    case LAUNCHER_ENGLISH:
    case LAUNCHER_FRENCH:
    case LAUNCHER_SPANISH:
        // The three flags are consecutive ids, so the distance from the first is the language
        // number.
        language_ = buttons_.hovered - LAUNCHER_ENGLISH;
        SaveLanguage(language_);
        buttons_.LoadBitmaps(pictureFolder_, language_);
        buttons_.hovered = LAUNCHER_NONE;
        // Set after LoadBitmaps, which compares the old value with the new language; count then
        // returns to the main page.
        buttons_.chosenFlag = language_ + 8;
        buttons_.count = 5;
        subsystems_.shown = modes_.shown = true;
        break;
    default:
        // The uninstall button runs nothing.
        break;
    }
}

// Paints the whole canvas from back to front: background, buttons, hovered button, boxes and
// finally an open list. Nothing is kept from the previous painting.
void Launcher::Paint(SDL_Surface* s) {
    const bool mainPage = buttons_.count == 5;
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0x20, 0x28, 0x38));
    // The plain fill above remains visible where this background has no picture.
    Blit(buttons_.bitmaps[mainPage ? 15 : 16], s, 0, 0);
    if (mainPage) {
        Blit(buttons_.bitmaps[11], s, buttons_.rects[1].x, buttons_.rects[1].y);
    } else if (buttons_.chosenFlag >= 8 && buttons_.chosenFlag <= 10) {
        // The chosen flag uses one number, 8 to 10, for both its rectangle and its picture.
        const SDL_Rect& r = buttons_.rects[buttons_.chosenFlag];
        Blit(buttons_.bitmaps[buttons_.chosenFlag], s, r.x, r.y);
    }
    // Play's dimmed face stands until the pointer lights it.
    if (mainPage) Blit(buttons_.bitmaps[13], s, buttons_.rects[0].x, buttons_.rects[0].y);
    const int32_t h = buttons_.hovered;
    if (h != LAUNCHER_NONE) {
        // Hover reports the uninstall button in place of the install button, so its picture is
        // drawn at the install button's rectangle.
        const SDL_Rect& r = buttons_.rects[h == LAUNCHER_UNINSTALL ? LAUNCHER_INSTALL : h];
        Blit(buttons_.bitmaps[h], s, r.x, r.y);
    }
    const uint32_t black = SDL_MapRGB(s->format, 0, 0, 0);
    const uint32_t white = SDL_MapRGB(s->format, 0xFF, 0xFF, 0xFF);
    const uint32_t grey = SDL_MapRGB(s->format, 0xC0, 0xC0, 0xC0);
    const uint32_t blue = SDL_MapRGB(s->format, 0x00, 0x00, 0x80);
    for (const LauncherCombo* c : {&subsystems_, &modes_}) {
        if (!c->shown) continue;
        DrawFrame(s, c->box, black, white);
        // Sixteen pixels wide, inside the one-pixel border at the right, top and bottom.
        SDL_Rect arrow{c->box.x + c->box.w - 17, c->box.y + 1, 16, c->box.h - 2};
        SDL_FillRect(s, &arrow, grey);
        // Four lines of 8, 6, 4 and 2 pixels form a triangle pointing down.
        for (int32_t row = 0; row < 4; ++row) {
            SDL_Rect line{arrow.x + 4 + row, arrow.y + 7 + row, 8 - 2 * row, 1};
            SDL_FillRect(s, &line, black);
        }
        // With nothing selected the box stays empty. In a box 157 wide the text may use 133 pixels
        // from x + 4, ending 3 before the arrow.
        if (c->selected >= 0)
            LauncherDrawText(s, c->box.x + 4, c->box.y + 7, c->texts[c->selected].c_str(), black,
                             c->box.w - 24);
    }
    // An open list lies over everything else.
    for (const LauncherCombo* c : {&subsystems_, &modes_}) {
        if (!c->shown || !c->open || c->texts.empty()) continue;
        SDL_Rect list = c->ItemRect(0);
        list.h = kItemHeight * static_cast<int32_t>(c->texts.size());
        // One pixel taller at the top and bottom than the items; the upper line falls on the
        // bottom border of the box.
        DrawFrame(s, SDL_Rect{list.x, list.y - 1, list.w, list.h + 2}, black, white);
        for (int32_t i = 0; i < static_cast<int32_t>(c->texts.size()); ++i) {
            const SDL_Rect r = c->ItemRect(i);
            const bool lit = i == c->selected;
            if (lit) {
                SDL_Rect band{r.x + 1, r.y, r.w - 2, r.h};
                SDL_FillRect(s, &band, blue);
            }
            LauncherDrawText(s, r.x + 4, r.y + 4, c->texts[i].c_str(), lit ? white : black,
                             r.w - 8);
        }
    }
}

// Applies one event and returns true while the dialog stays open. It does not paint; Run does that
// after the call.
bool Launcher::HandleEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        EndDialog(0);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) EndDialog(0);
        break;
    case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_ESCAPE) {
            // Escape first closes an open list; only with none open does it quit.
            if (subsystems_.open || modes_.open) subsystems_.open = modes_.open = false;
            else EndDialog(0);
        } else if (e.key.keysym.sym == SDLK_RETURN) {
            EndDialog(1);
        }
        break;
    case SDL_MOUSEMOTION:
        // While a list is open the button below the pointer does not light up.
        if (!subsystems_.open && !modes_.open) buttons_.Hover(e.motion.x, e.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT) break;
        const SDL_Point p{e.button.x, e.button.y};
        // An open list takes the press wherever it lands. A press on an item selects it, any other
        // just closes the list, and one on the box does not open it again because the function
        // returns here.
        for (LauncherCombo* c : {&subsystems_, &modes_}) {
            if (!c->open) continue;
            const int32_t item = c->ItemAt(p.x, p.y);
            c->open = false;
            if (item >= 0) {
                c->selected = item;
                if (c == &subsystems_) {
                    OnSubsystemChanged();
                } else {
                    // The row is turned into the engine's index. Clearing standIn_ marks the mode
                    // as the player's own, so SaveVideoSettings will write it.
                    chosenMode_ = modes_.data[item];
                    standIn_ = false;
                }
            }
            // The release that follows belongs to this press; without the flag it would click the
            // button beneath the list.
            swallowUp_ = true;
            return dialogResult_ < 0;
        }
        for (LauncherCombo* c : {&subsystems_, &modes_}) {
            if (c->shown && SDL_PointInRect(&p, &c->box)) {
                c->open = true;
                swallowUp_ = true;
            }
        }
        break;
    }
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) break;
        if (swallowUp_) {
            swallowUp_ = false;
            break;
        }
        // The button is the one under the release point.
        buttons_.Hover(e.button.x, e.button.y);
        // Outside the buttons Hover has just cleared hovered, so this does nothing.
        OnClick();
        break;
    default:
        break;
    }
    return dialogResult_ < 0;
}

// Shows the dialog, or takes the preselected values when not interactive, and then sets the
// engine's mode. Returns 1 when the mode is set. On 0, out.declined is set if the dialog did not
// end in play, but not when there is no sub-system or the engine refuses the choice.
int32_t Launcher::Run(bool interactive, LauncherResult* result) {
    LauncherResult local;
    LauncherResult& out = result ? *result : local;
    int32_t count = engine_.numSubSystems();
    if (count <= 0) return 0;
    count = std::min(count, LAUNCHER_MAX_SUBSYSTEMS);
    subsystemInfo_.assign(size_t(count), SubSystemInfo{});
    for (int32_t i = 0; i < count; ++i) {
        // A sub-system without information keeps an empty entry, so that position i still means
        // sub-system i.
        if (!engine_.subSystemInfo(&subsystemInfo_[i], i)) subsystemInfo_[i] = SubSystemInfo{};
        // Ends the name for certain, since FillCombos compares and copies it as a C string.
        subsystemInfo_[i].name[sizeof subsystemInfo_[i].name - 1] = '\0';
    }
    current_ = engine_.currentSubSystem();
    buttons_.Create(pictureFolder_);
    FillCombos();
    dialogResult_ = -1;
    if (!interactive) {
        dialogResult_ = 1;
    } else {
        canvas_ = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ARGB8888);
        const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        // The window's own software surface: no renderer is made for it.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_Window* window = video ? SDL_CreateWindow("Plazmor II", SDL_WINDOWPOS_CENTERED,
                                                      SDL_WINDOWPOS_CENTERED, kWidth, kHeight, 0)
                                   : nullptr;
        if (!window || !canvas_) {
            dialogResult_ = 0;
        } else {
            const auto present = [&] {
                Paint(canvas_);
                // Asked for at each painting, because SDL may replace the window's surface, for
                // instance after a change of size.
                if (SDL_Surface* ws = SDL_GetWindowSurface(window)) {
                    SDL_BlitSurface(canvas_, nullptr, ws, nullptr);
                    SDL_UpdateWindowSurface(window);
                }
            };
            // Painted once before windowShown, so the callback sees a finished picture.
            present();
            if (windowShown) windowShown(shownData, *this, SDL_GetWindowSurface(window));
            SDL_Event e;
            while (dialogResult_ < 0) {
                if (PlatformEventScriptActive()) {
                    PlatformEvent scripted;
                    if (PlatformWindowPollEvent(&scripted)) {
                        // A scripted event the launcher has no use for is skipped without a
                        // repaint.
                        if (!LauncherEventFromScript(scripted, &e)) continue;
                    } else if (PlatformEventScriptFinished()) {
                        // A script that ends without closing the dialog counts as quitting;
                        // otherwise the loop would never finish.
                        EndDialog(0);
                        break;
                    } else {
                        present(); // a frame of the script
                        continue;
                    }
                } else if (!SDL_WaitEventTimeout(&e, 100)) {
                    continue;
                }
                HandleEvent(e);
                present();
                if (eventHandled) eventHandled(eventData, *this, e);
            }
        }
        // The window goes before the video subsystem it belongs to, which is released only if it
        // was started here.
        if (window) SDL_DestroyWindow(window);
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    buttons_.Destroy();
    out.language = language_;
    if (dialogResult_ != 1) {
        // Quitting still keeps a mode the player picked, though the engine is not switched to it.
        SaveVideoSettings();
        out.declined = 1;
        return 0;
    }
    // The sub-system comes first because the mode index refers to its list. The settings are
    // written only after both calls succeed.
    if (!engine_.setSubSystem(current_) || !engine_.setVideoMode(chosenMode_)) return 0;
    SaveVideoSettings();
    VideoMode m{};
    // For a windowed mode, width, height and fullScreen keep the values they had.
    if (engine_.videoModeInfo(&m, chosenMode_) && (m.flags & VIDEO_MODE_EXCLUSIVE)) {
        out.width = m.width;
        out.height = m.height;
        out.fullScreen = 1;
    }
    return 1;
}

// Uses the real engine and paths relative to the working directory; the folder keeps its final
// slash because LoadPicture appends the id to it.
int32_t RunLauncher(bool interactive, LauncherResult* result,
                    void (*windowShown)(void* data, Launcher& launcher, SDL_Surface* window),
                    void* shownData) {
    Launcher launcher(LauncherEngineDefault(), "./data/setup.bin", "./data/launcher/");
    launcher.windowShown = windowShown;
    launcher.shownData = shownData;
    return launcher.Run(interactive, result);
}

// Translates a scripted event into the SDL event HandleEvent expects and returns false for one it
// cannot use. The output is cleared first, so nothing of the previous event remains.
bool LauncherEventFromScript(const PlatformEvent& in, SDL_Event* out) {
    *out = SDL_Event{};
    switch (in.type) {
    case PlatformEventType::Quit:
        out->type = SDL_QUIT;
        return true;
    case PlatformEventType::MouseMove:
        out->type = SDL_MOUSEMOTION;
        out->motion.x = in.x;
        out->motion.y = in.y;
        return true;
    case PlatformEventType::MouseDown:
    case PlatformEventType::MouseUp: {
        // Script buttons 1, 2 and 3 are left, middle and right; entry 0 only fills the place and
        // is kept out by the range test.
        static const uint8_t kButtons[4] = {0, SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE,
                                            SDL_BUTTON_RIGHT};
        if (in.button < 1 || in.button > 3) return false;
        out->type =
            in.type == PlatformEventType::MouseDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        out->button.button = kButtons[in.button];
        out->button.x = in.x;
        out->button.y = in.y;
        return true;
    }
    case PlatformEventType::KeyDown:
        // The keys the launcher knows: Escape and Enter.
        if (in.scanCode == 0x01) out->key.keysym.sym = SDLK_ESCAPE;
        else if (in.scanCode == 0x1C || in.scanCode == 0x9C) out->key.keysym.sym = SDLK_RETURN;
        else return false;
        // Set only after a known key was found; other keys have already returned false.
        out->type = SDL_KEYDOWN;
        return true;
    default:
        return false;
    }
}

// Starts at 1 because argv[0] is the program's name; the argument must match exactly.
bool LauncherSkipRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "--no-launcher") == 0) return true;
    }
    return false;
}
