/*
 * Wraps SDL2 behind plain functions for windows, their GL contexts, input events, fitting a frame
 * into a window, and a clock. PlatformWindowPollEvent hands out events already queued first, then
 * SDL's, then the steps of a loaded event script. While a script is loaded, live keyboard, mouse
 * and text input is discarded, so the script takes the user's place. The script, the queue and the
 * time that script waits add to the clock share one static EventQueue without a lock, so these
 * calls belong on one thread. Video must be opened before a window is created.
 */
#include "platform/window/window.h"

#include <SDL2/SDL.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {
// The handle is the SDL_Window pointer itself under another type, so nothing is allocated for it.
// Const is cast away because SDL's query calls take a non-const window.
SDL_Window* Sdl(const PlatformWindow* window) {
    return reinterpret_cast<SDL_Window*>(const_cast<PlatformWindow*>(window));
}

// A null window has no flags set, so the minimised, maximised and full screen queries answer false
// for it.
uint32_t Flags(const PlatformWindow* window) {
    return window ? SDL_GetWindowFlags(Sdl(window)) : 0;
}

// Further mouse buttons give 0, yet their press and release are still passed on as events.
uint8_t Button(uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    case SDL_BUTTON_RIGHT:
        return 3;
    default:
        return 0;
    }
}

// Fills out from one SDL event; false for kinds the layer does not pass on.
bool Translate(const SDL_Event& e, PlatformEvent* out) {
    *out = PlatformEvent{};
    switch (e.type) {
    case SDL_QUIT:
        out->type = PlatformEventType::Quit;
        return true;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        // SDL sends this for resizes by the program as well as by the user, whereas its RESIZED
        // event covers outside changes alone. The new width travels in x and the height in y.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out->type = PlatformEventType::Resized;
            out->x = e.window.data1;
            out->y = e.window.data2;
            return true;
        case SDL_WINDOWEVENT_MINIMIZED:
            out->type = PlatformEventType::Minimised;
            return true;
        case SDL_WINDOWEVENT_RESTORED:
            out->type = PlatformEventType::Restored;
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out->type = PlatformEventType::FocusGained;
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out->type = PlatformEventType::FocusLost;
            return true;
        // By default SDL follows the close of the last window with SDL_QUIT, so a caller can get
        // Quit twice and must cope with that.
        case SDL_WINDOWEVENT_CLOSE:
            out->type = PlatformEventType::Quit;
            return true;
        default:
            return false;
        }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->type = e.type == SDL_KEYDOWN ? PlatformEventType::KeyDown : PlatformEventType::KeyUp;
        out->key = e.key.keysym.sym;
        // The key field keeps SDL's layout-dependent key code, while scanCode names the physical
        // key in PC set-1 numbering, or is 0 for a key without an entry there.
        out->scanCode = PlatformScanCodeFromSdl(e.key.keysym.scancode);
        out->repeat = e.key.repeat != 0;
        out->shift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        out->control = (e.key.keysym.mod & KMOD_CTRL) != 0;
        return true;
    case SDL_MOUSEMOTION:
        out->type = PlatformEventType::MouseMove;
        out->x = e.motion.x;
        out->y = e.motion.y;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->type = e.type == SDL_MOUSEBUTTONDOWN ? PlatformEventType::MouseDown
                                                  : PlatformEventType::MouseUp;
        out->button = Button(e.button.button);
        out->x = e.button.x;
        out->y = e.button.y;
        // SDL's button events carry no modifiers, so the keyboard state at the time of translation
        // is used.
        out->shift = (SDL_GetModState() & KMOD_SHIFT) != 0;
        out->control = (SDL_GetModState() & KMOD_CTRL) != 0;
        return true;
    case SDL_MOUSEWHEEL:
        if (e.wheel.y == 0) return false; // sideways only
        out->type = PlatformEventType::MouseWheel;
        // With flipped (natural) scrolling SDL reports the opposite sign; negating it gives both
        // settings one meaning, so a flipped y of 1 is passed on as -1.
        out->y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        return true;
    default:
        return false;
    }
}

// A software GL driver allocates blocks of several megabytes for a large
// draw (its vertices on the way to the rasteriser) and frees them when the
// draw is done. glibc hands such a block back to the system, and the next
// frame faults it back in a page at a time. So blocks up to 32 MB come from
// the heap, and up to 128 MB of free heap is kept. Allocator settings the
// user gave glibc stand.
void KeepLargeBlocks() {
    // Setting either threshold also turns off glibc's own adjustment of them while the program
    // runs, so both are set together and neither is touched when the user has chosen values.
    if (PlatformAllocatorSetByUser()) return;
    mallopt(M_MMAP_THRESHOLD, kPlatformHeapBlockLimit);
    mallopt(M_TRIM_THRESHOLD, kPlatformHeapKept);
}
} // namespace

// A substring match is enough: one glibc.malloc tunable of whatever kind makes this true. The two
// older variables count even when set to an empty value, since getenv then still returns a
// pointer.
bool PlatformAllocatorSetByUser() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return (tunables && std::strstr(tunables, "glibc.malloc.")) ||
           std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_");
}

// Returns false when SDL video cannot start, with the reason in PlatformWindowError. Each
// successful open should be matched by one PlatformVideoClose.
bool PlatformVideoOpen() {
    // Mesa's GL calls go through its own submission thread, so the driver's
    // work (vertex processing, state validation) runs beside the engine's.
    // It reads the setting when its screen is made; values the user set stand.
    // Unless told otherwise, Mesa stays quiet about the setting (it would
    // print a notice of it on every start).
    setenv("mesa_glthread", "true", 0);
    setenv("MESA_DEBUG", "silent", 0);
    // Runs before SDL video starts, so the limits already hold when the driver makes its first
    // allocations.
    KeepLargeBlocks();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // GL drivers are not made to be unloaded (Mesa leaves its tables behind),
    // so the first open keeps SDL video and the GL library loaded until the
    // process ends.
    static bool pinned = false;
    // SDL counts the opens of a subsystem. The first open takes two references and later ones take
    // one, so a close after the first open goes from 2 to 1 and video stays up. If this second
    // reference fails, the next open tries again.
    if (!pinned && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        SDL_GL_LoadLibrary(nullptr);
        pinned = true;
    }
    return true;
}

bool PlatformVideoOpenOffscreen() {
    // SDL reads this hint when video starts, so it has to be set before the first open of the
    // process; after that the video kept loaded stays with its driver. Override priority beats an
    // SDL_VIDEODRIVER value in the environment.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    return PlatformVideoOpen();
}

// Gives back one reference. The one kept by PlatformVideoOpen remains, so SDL_WasInit still
// reports video as running afterwards.
void PlatformVideoClose() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

PlatformWindow* PlatformWindowCreate(const char* title, int32_t width, int32_t height,
                                     uint32_t flags) {
    // The OpenGL flag is set on each window because a GL context can be created later for any of
    // them.
    uint32_t sdlFlags = SDL_WINDOW_OPENGL;
    if (flags & PLATFORM_WINDOW_HIDDEN) sdlFlags |= SDL_WINDOW_HIDDEN;
    if (flags & PLATFORM_WINDOW_RESIZABLE) sdlFlags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* w = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED,
                                     SDL_WINDOWPOS_UNDEFINED, width, height, sdlFlags);
    // Null when SDL could not create the window. The caller owns the result and ends it with
    // PlatformWindowDestroy.
    return reinterpret_cast<PlatformWindow*>(w);
}

void PlatformWindowDestroy(PlatformWindow* window) {
    if (window) SDL_DestroyWindow(Sdl(window));
}

// The text lives in SDL's own buffer and a later SDL failure can replace it, so read or copy it
// right after the call that failed.
const char* PlatformWindowError() { return SDL_GetError(); }

void PlatformWindowGetSize(const PlatformWindow* window, int32_t* width, int32_t* height) {
    // The zeros stand for a null window, and either output pointer may be null when the caller
    // wants one side.
    int w = 0, h = 0;
    if (window) SDL_GetWindowSize(Sdl(window), &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void PlatformWindowGetDrawableSize(const PlatformWindow* window, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    // This is the size in pixels, the one a GL viewport needs, where PlatformWindowGetSize answers
    // in window units.
    if (window) SDL_GL_GetDrawableSize(Sdl(window), &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

void PlatformWindowSetSize(PlatformWindow* window, int32_t width, int32_t height) {
    if (window) SDL_SetWindowSize(Sdl(window), width, height);
}

bool PlatformWindowIsMinimised(const PlatformWindow* window) {
    return (Flags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

bool PlatformWindowIsMaximised(const PlatformWindow* window) {
    return (Flags(window) & SDL_WINDOW_MAXIMIZED) != 0;
}

void PlatformWindowShow(PlatformWindow* window, bool shown) {
    if (!window) return;
    if (shown) SDL_ShowWindow(Sdl(window));
    else SDL_HideWindow(Sdl(window));
}

void PlatformWindowRestore(PlatformWindow* window) {
    if (window) SDL_RestoreWindow(Sdl(window));
}

PlatformGLContext PlatformWindowCreateGLContext(PlatformWindow* window) {
    if (!window) return nullptr;
    // The attribute is SDL-wide state that is read when a context is created, so it must be set
    // before the next call. The compatibility profile keeps the old fixed-function GL calls
    // available.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    return SDL_GL_CreateContext(Sdl(window));
}

// A null context releases the current one. SDL returns 0 on success, hence the comparison.
bool PlatformWindowMakeCurrent(PlatformWindow* window, PlatformGLContext context) {
    return SDL_GL_MakeCurrent(Sdl(window), context) == 0;
}

void PlatformWindowDeleteGLContext(PlatformGLContext context) {
    if (context) SDL_GL_DeleteContext(context);
}

void PlatformWindowSwap(PlatformWindow* window) {
    if (window) SDL_GL_SwapWindow(Sdl(window));
}

namespace {

// One step of an event script: an event, a pass of the loop without events,
// or a move of the clock.
struct ScriptStep {
    // Event uses the event field, and text for a dropped name. Frame counts loop passes in amount,
    // and Wait holds milliseconds there.
    enum Kind : uint8_t { Event, Frame, Wait } kind = Event;
    PlatformEvent event{};
    std::string text;
    uint64_t amount = 0;
};

// The state shared by the live event path, the script and the clock.
struct EventQueue {
    std::vector<ScriptStep> script;
    size_t next = 0;
    bool loaded = false;
    std::string error;
    // Events made from one device or script event (characters after keys).
    std::deque<PlatformEvent> pending;
    // One name is enough for all drops: the pending queue is emptied before another event is
    // taken, so each DropFile event is handed out before a later one can replace the name.
    std::string dropped;
    // Microseconds added by script waits. Neither loading nor clearing a script resets it, so the
    // clock does not jump back when scripts change.
    uint64_t clockOffset = 0;
    // Index 0 is the left key and 1 the right, kept apart so that releasing one while the other is
    // held leaves the modifier on.
    bool scriptShift[2] = {false, false};
    bool scriptControl[2] = {false, false};
};

EventQueue& Queue() {
    static EventQueue q;
    return q;
}

// The control character Windows-style text input gives a key, 0 for none.
char16_t ControlCharacter(int32_t scanCode) {
    // The cases are set-1 scan codes: Backspace, Tab, the two Enter keys and Escape. SDL's text
    // input sends no characters for these keys, so they are made here.
    switch (scanCode) {
    case 0x0E:
        return 8;
    case 0x0F:
        return 9;
    case 0x1C:
    case 0x9C:
        return 13;
    case 0x01:
        return 27;
    default:
        return 0;
    }
}

// Queues an event; a key down of Backspace, Tab, Enter or Escape is
// followed by the character it types.
void QueueEvent(const PlatformEvent& e) {
    Queue().pending.push_back(e);
    // A repeated key down gives its character again, so holding Backspace yields a stream of them.
    if (e.type == PlatformEventType::KeyDown && ControlCharacter(e.scanCode)) {
        PlatformEvent c{};
        c.type = PlatformEventType::Character;
        c.character = ControlCharacter(e.scanCode);
        Queue().pending.push_back(c);
    }
}

// Appends the UTF-16 units of a UTF-8 text as Character events; malformed
// bytes are skipped.
void QueueCharacters(const char* text, size_t size, std::vector<PlatformEvent>* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        uint32_t c = s[i];
        size_t n = 0;
        // n becomes the number of continuation bytes, and the mask keeps the lead byte's payload
        // bits.
        if (c < 0x80) n = 0;
        else if ((c & 0xE0) == 0xC0) n = 1, c &= 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 2, c &= 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 3, c &= 0x07;
        else {
            ++i;
            continue;
        }
        // A sequence that would run past the end stops the scan, so no byte beyond size is read.
        if (i + n >= size) break; // cut short
        bool ok = true;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC, the euro
            // sign.
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (!ok) {
            // Steps over the lead byte alone, so a good character starting within the failed
            // sequence is still found.
            ++i;
            continue;
        }
        i += n + 1;
        // Indexed by the number of continuation bytes, this is the smallest code that needs that
        // length. C0 80 decodes to 0, below 0x80, and is dropped as overlong; lone surrogates and
        // codes past 0x10FFFF go too.
        const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
        PlatformEvent e{};
        e.type = PlatformEventType::Character;
        if (c >= 0x10000) {
            // Codes above 0xFFFF need two events, high surrogate first. U+1F600 leaves 0xF600,
            // which gives 0xD83D and then 0xDE00.
            c -= 0x10000;
            e.character = static_cast<char16_t>(0xD800 + (c >> 10));
            out->push_back(e);
            e.character = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            e.character = static_cast<char16_t>(c);
        }
        out->push_back(e);
    }
}

// Takes one SDL event into the pending queue; false when it gives nothing.
bool TakeSdlEvent(const SDL_Event& e) {
    EventQueue& q = Queue();
    if (e.type == SDL_TEXTINPUT) {
        // Live typing is ignored while a script is loaded; its own text steps supply the
        // characters.
        if (q.loaded) return false;
        std::vector<PlatformEvent> chars;
        QueueCharacters(e.text.text, std::strlen(e.text.text), &chars);
        for (const PlatformEvent& c : chars) q.pending.push_back(c);
        return !chars.empty();
    }
    if (e.type == SDL_DROPFILE) {
        if (!e.drop.file) return false;
        PlatformEvent out{};
        out.type = PlatformEventType::DropFile;
        q.pending.push_back(out);
        q.dropped = e.drop.file;
        // SDL hands the file name over to the receiver, so it is freed once copied. A real drop
        // gets through even while a script is loaded.
        SDL_free(e.drop.file);
        return true;
    }
    PlatformEvent out;
    if (!Translate(e, &out)) return false;
    const bool input =
        out.type == PlatformEventType::KeyDown || out.type == PlatformEventType::KeyUp ||
        out.type == PlatformEventType::MouseMove || out.type == PlatformEventType::MouseDown ||
        out.type == PlatformEventType::MouseUp || out.type == PlatformEventType::MouseWheel;
    // Keeps the user's hands off a scripted run, while window events and Quit still pass, so the
    // window can be resized or closed.
    if (q.loaded && input) return false;
    QueueEvent(out);
    return true;
}

// Moves the next script step into the pending queue; false at a frame break
// or the script's end.
bool TakeScriptStep() {
    EventQueue& q = Queue();
    while (q.next < q.script.size()) {
        ScriptStep& step = q.script[q.next];
        if (step.kind == ScriptStep::Wait) {
            // Milliseconds to microseconds: a wait of 16 adds 16000. The loop goes on at once, so
            // a wait moves the clock without ending the pass.
            q.clockOffset += step.amount * 1000;
            ++q.next;
            continue;
        }
        if (step.kind == ScriptStep::Frame) {
            // Skipping a zero count keeps the unsigned decrement below from wrapping round.
            if (step.amount == 0) {
                ++q.next;
                continue;
            }
            // The count is used up in the script itself. A step of 3 returns false on three calls
            // and moves on with the third, so replaying a script means loading it again.
            --step.amount;
            if (step.amount == 0) ++q.next;
            return false;
        }
        ++q.next;
        PlatformEvent e = step.event;
        switch (e.type) {
        case PlatformEventType::KeyDown:
        case PlatformEventType::KeyUp: {
            const bool down = e.type == PlatformEventType::KeyDown;
            // The comparison picks the slot: 0x2A is left Shift, slot 0, and 0x36 right Shift,
            // slot 1.
            if (e.scanCode == 0x2A || e.scanCode == 0x36) q.scriptShift[e.scanCode == 0x36] = down;
            if (e.scanCode == 0x1D || e.scanCode == 0x9D)
                q.scriptControl[e.scanCode == 0x9D] = down;
            break;
        }
        case PlatformEventType::DropFile:
            q.dropped = step.text;
            break;
        default:
            break;
        }
        // Stamped after the state above has changed, so the key down of Shift itself already
        // carries shift, and its key up no longer does unless the other Shift is held.
        e.shift = q.scriptShift[0] || q.scriptShift[1];
        e.control = q.scriptControl[0] || q.scriptControl[1];
        QueueEvent(e);
        return true;
    }
    return false;
}

bool TakePending(PlatformEvent* event) {
    EventQueue& q = Queue();
    if (q.pending.empty()) return false;
    *event = q.pending.front();
    q.pending.pop_front();
    // The text pointer is filled in on delivery and points into the queue's own string. It holds
    // until another drop is taken, so a caller that needs the name longer must copy it.
    event->text = event->type == PlatformEventType::DropFile ? q.dropped.c_str() : nullptr;
    return true;
}

// Reads a decimal or 0x hexadecimal number; false when the word is not one
// or is out of range.
bool ParseNumber(const std::string& word, int64_t low, int64_t high, int64_t* out) {
    if (word.empty() || word.size() > 20) return false;
    const char* s = word.c_str();
    bool negative = false;
    if (*s == '-') negative = true, ++s;
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, s += 2;
    if (!*s) return false;
    int64_t v = 0;
    for (; *s; ++s) {
        int d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (base == 16 && *s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
        else if (base == 16 && *s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
        else return false;
        v = v * base + d;
        // Checked after each digit, so the value is at most 2^40 before the next multiplication by
        // 10 or 16 and cannot overflow 64 bits.
        if (v > (int64_t{1} << 40)) return false;
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // Runs of blanks count as one separator, so no empty words come out.
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The text after the command word and one space.
std::string Rest(const std::string& line, const std::string& command) {
    // The command is the line's first word, so the first match is the word itself, even after
    // leading blanks. Further blanks are kept: "text  hi" gives " hi". A bare "text" has length 4
    // and from 5, which gives an empty string.
    const size_t at = line.find(command);
    const size_t from = at + command.size() + 1;
    return from <= line.size() ? line.substr(from) : std::string();
}

// The bound for scripted mouse positions, 1048576 either way, well within int32_t.
constexpr int64_t kCoordinate = 1 << 20;

// Parses one line into steps; an error text on failure.
const char* ParseLine(const std::string& raw, std::vector<ScriptStep>* steps) {
    // The error texts are string literals, so callers may keep the pointer. A line that fails adds
    // no steps; blank lines and those whose first word starts with # succeed without adding any.
    std::string line = raw;
    // Lines are split at the newline alone, so a file with CRLF endings leaves this character
    // behind.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> w = Words(line);
    if (w.empty() || w[0][0] == '#') return nullptr;
    const std::string& c = w[0];
    ScriptStep step;
    PlatformEvent& e = step.event;
    int64_t a = 0, b = 0, d = 0;
    // Counts the words after the command, so args(2) wants three words in all.
    auto args = [&](size_t n) { return w.size() == n + 1; };
    if (c == "key") {
        if (w.size() < 3 || w.size() > 4 || (w[1] != "down" && w[1] != "up"))
            return "key down|up SCAN [repeat]";
        // 0 is refused because it stands for a key without a scan code.
        if (!ParseNumber(w[2], 1, 0xFF, &a)) return "bad scan code";
        if (w.size() == 4 && (w[3] != "repeat" || w[1] != "down")) return "only a key down repeats";
        e.type = w[1] == "down" ? PlatformEventType::KeyDown : PlatformEventType::KeyUp;
        e.scanCode = static_cast<int32_t>(a);
        e.repeat = w.size() == 4;
    } else if (c == "text") {
        std::vector<PlatformEvent> chars;
        const std::string rest = Rest(line, c);
        QueueCharacters(rest.data(), rest.size(), &chars);
        // Each character becomes a step of its own, and the early return avoids pushing the unused
        // step at the end. A text line without characters is accepted and adds nothing.
        for (const PlatformEvent& ch : chars) {
            ScriptStep s;
            s.event = ch;
            steps->push_back(s);
        }
        return nullptr;
    } else if (c == "move") {
        if (!args(2) || !ParseNumber(w[1], -kCoordinate, kCoordinate, &a) ||
            !ParseNumber(w[2], -kCoordinate, kCoordinate, &b))
            return "move X Y";
        e.type = PlatformEventType::MouseMove;
        e.x = static_cast<int32_t>(a);
        e.y = static_cast<int32_t>(b);
    } else if (c == "down" || c == "up") {
        if (!args(3) || !ParseNumber(w[1], 1, 3, &d) ||
            !ParseNumber(w[2], -kCoordinate, kCoordinate, &a) ||
            !ParseNumber(w[3], -kCoordinate, kCoordinate, &b))
            return "down|up BUTTON X Y";
        e.type = c == "down" ? PlatformEventType::MouseDown : PlatformEventType::MouseUp;
        e.button = static_cast<uint8_t>(d);
        e.x = static_cast<int32_t>(a);
        e.y = static_cast<int32_t>(b);
    } else if (c == "wheel") {
        if (!args(1) || !ParseNumber(w[1], -1000, 1000, &a) || a == 0) return "wheel STEPS";
        e.type = PlatformEventType::MouseWheel;
        e.y = static_cast<int32_t>(a);
    } else if (c == "drop") {
        // Takes the rest of the line rather than one word, so a name may contain spaces.
        step.text = Rest(line, c);
        if (step.text.empty()) return "drop NAME";
        e.type = PlatformEventType::DropFile;
    } else if (c == "focus") {
        if (!args(1) || (w[1] != "lost" && w[1] != "gained")) return "focus lost|gained";
        e.type = w[1] == "lost" ? PlatformEventType::FocusLost : PlatformEventType::FocusGained;
    } else if (c == "minimise" && args(0)) {
        e.type = PlatformEventType::Minimised;
    } else if (c == "restore" && args(0)) {
        e.type = PlatformEventType::Restored;
    } else if (c == "resize") {
        if (!args(2) || !ParseNumber(w[1], 1, 16384, &a) || !ParseNumber(w[2], 1, 16384, &b))
            return "resize W H";
        e.type = PlatformEventType::Resized;
        e.x = static_cast<int32_t>(a);
        e.y = static_cast<int32_t>(b);
    } else if (c == "quit" && args(0)) {
        e.type = PlatformEventType::Quit;
    } else if (c == "frame") {
        if (w.size() > 2 || (w.size() == 2 && !ParseNumber(w[1], 1, 1000000, &a)))
            return "frame [N]";
        step.kind = ScriptStep::Frame;
        // A bare "frame" is one pass; the parser never stores a count of 0.
        step.amount = w.size() == 2 ? static_cast<uint64_t>(a) : 1;
    } else if (c == "wait") {
        if (!args(1) || !ParseNumber(w[1], 0, 86400000, &a)) return "wait MS";
        step.kind = ScriptStep::Wait;
        step.amount = static_cast<uint64_t>(a);
    } else {
        return "unknown command";
    }
    steps->push_back(std::move(step));
    return nullptr;
}

bool IsHeadless() {
    // SDL gives no driver name before video is started, and that counts as headless too.
    const char* driver = SDL_GetCurrentVideoDriver();
    return !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

} // namespace

bool PlatformWindowPollEvent(PlatformEvent* event) {
    EventQueue& q = Queue();
    for (;;) {
        if (TakePending(event)) return true;
        SDL_Event e;
        // The check lets a script run without SDL video having been opened.
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_PollEvent(&e)) {
            // The result does not matter here: the next turn of the loop finds whatever was
            // queued, or fetches the next event if this one gave nothing.
            TakeSdlEvent(e);
            continue;
        }
        // Script steps are taken once SDL has nothing left. A false return therefore means either
        // no more events or a scripted frame break, and the caller's loop pass ends in both cases.
        if (!q.loaded || !TakeScriptStep()) return false;
    }
}

bool PlatformWindowWaitEvent(PlatformEvent* event, uint32_t timeoutMs) {
    // A script never waits: its own frames and waits pace it (and a frame
    // break must not be read twice).
    if (Queue().loaded || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
    if (PlatformWindowPollEvent(event)) return true;
    const uint32_t start = SDL_GetTicks();
    for (;;) {
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20. Events that give nothing, such as a sideways wheel, use up part of the timeout
        // instead of starting it anew.
        const uint32_t spent = SDL_GetTicks() - start;
        if (spent >= timeoutMs) return false;
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, static_cast<int>(timeoutMs - spent))) return false;
        if (TakeSdlEvent(e)) return TakePending(event);
    }
}

void PlatformWindowFlushInput() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    // Pumping first brings input still waiting in the system into SDL's queue, so it is flushed
    // with the rest. Events already in the pending queue stay, as do window events and Quit.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
    SDL_FlushEvents(SDL_MOUSEMOTION, SDL_MOUSEWHEEL);
}

void PlatformWindowPostQuit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    // Goes through SDL's own queue, so the Quit comes out of a later poll, behind events already
    // waiting there.
    SDL_PushEvent(&e);
}

int32_t PlatformScanCodeFromSdl(int32_t sdl) {
    // PC set-1 codes of the SDL scan codes 4 (A) to 100, in order.
    static const uint8_t kMain[] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, // a-m
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, // n-z
        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,                   // 1-0
        0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, // return..'
        0x29, 0x33, 0x34, 0x35, 0x3A,                                                 // `.. caps
        0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58,       // F1-F12
        0xB7, 0x46, 0x00, 0xD2, 0xC7, 0xC9, 0xD3, 0xCF, 0xD1, 0xCD, 0xCB, 0xD0, 0xC8, // print..up
        0x45, 0xB5, 0x37, 0x4A, 0x4E, 0x9C,                                           // keypad
        0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53, 0x56};
    // The table is indexed from SDL_SCANCODE_A, so its 97 entries must keep SDL's order. A result
    // of 0, in the table or from the default below, means the key has no code here.
    if (sdl >= SDL_SCANCODE_A && sdl <= SDL_SCANCODE_NONUSBACKSLASH)
        return kMain[sdl - SDL_SCANCODE_A];
    switch (sdl) {
    case SDL_SCANCODE_LCTRL:
        return 0x1D;
    case SDL_SCANCODE_LSHIFT:
        return 0x2A;
    case SDL_SCANCODE_LALT:
        return 0x38;
    case SDL_SCANCODE_LGUI:
        return 0xDB;
    case SDL_SCANCODE_RCTRL:
        return 0x9D;
    case SDL_SCANCODE_RSHIFT:
        return 0x36;
    case SDL_SCANCODE_RALT:
        return 0xB8;
    case SDL_SCANCODE_RGUI:
        return 0xDC;
    default:
        return 0;
    }
}

void PlatformWindowSetTitle(PlatformWindow* window, const char* title) {
    if (window) SDL_SetWindowTitle(Sdl(window), title ? title : "");
}

bool PlatformWindowSetFullScreen(PlatformWindow* window, bool fullScreen) {
    if (!window) return false;
    // Reports success with nothing done, so PlatformWindowIsFullScreen can still say false
    // afterwards.
    if (IsHeadless()) return true;
    SDL_Window* w = Sdl(window);
    if (!fullScreen) {
        const bool ok = SDL_SetWindowFullscreen(w, 0) == 0;
        // Puts back the border that going full screen took away.
        SDL_SetWindowBordered(w, SDL_TRUE);
        return ok;
    }
    // The window is first laid over the whole screen itself: without a
    // window manager nothing else would resize it.
    const int display = std::max(SDL_GetWindowDisplayIndex(w), 0);
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(display, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        SDL_SetWindowSize(w, bounds.w, bounds.h);
    }
    // The desktop kind keeps the display's current mode instead of switching resolution.
    return SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
}

bool PlatformWindowIsFullScreen(const PlatformWindow* window) {
    // SDL's desktop full screen flag includes this bit, so both kinds of full screen are
    // recognised.
    return (Flags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

namespace {
// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
} // namespace

PlatformFrameFit PlatformFitFrame(int32_t frameWidth, int32_t frameHeight, int32_t windowWidth,
                                  int32_t windowHeight) {
    PlatformFrameFit fit;
    fit.frameWidth = frameWidth;
    fit.frameHeight = frameHeight;
    // With an empty frame or window there is no scale to work out, so the frame keeps its own
    // size.
    if (frameWidth <= 0 || frameHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) {
        fit.width = frameWidth;
        fit.height = frameHeight;
        return fit;
    }
    // The products are formed in 64 bits, since two large int32_t sides would overflow 32. A
    // 640x480 frame in a 1920x1080 window compares 921600 with 691200, so the height limits: 1080
    // high, 1440 wide, with x at 240.
    const int64_t fw = frameWidth, fh = frameHeight, ww = windowWidth, wh = windowHeight;
    // The side that limits the scale fills the window; the other is rounded.
    if (ww * fh <= wh * fw) {
        fit.width = windowWidth;
        // Adding half the divisor rounds to nearest. The lower bound of 1 keeps a very flat frame
        // visible: 1000x1 in a 100x100 window would otherwise come out 0 high.
        fit.height = static_cast<int32_t>(std::max<int64_t>((ww * fh * 2 + fw) / (fw * 2), 1));
    } else {
        fit.height = windowHeight;
        fit.width = static_cast<int32_t>(std::max<int64_t>((wh * fw * 2 + fh) / (fh * 2), 1));
    }
    fit.x = (windowWidth - fit.width) / 2;
    fit.y = (windowHeight - fit.height) / 2;
    return fit;
}

void PlatformFitWindowToFrame(const PlatformFrameFit& fit, int32_t windowX, int32_t windowY,
                              int32_t* frameX, int32_t* frameY) {
    int64_t x = windowX, y = windowY;
    if (fit.width > 0 && fit.height > 0) {
        // Maps the centre of the window pixel, hence the doubling and the +1. With the 640 wide
        // frame shown 1440 wide at x 240, window x 250 gives 13440 / 2880, so 4. Rounding down
        // matters in the left bar: 239 gives -1, where plain division would give 0, a column of
        // the frame. Nothing is clamped, so callers must expect positions outside the frame.
        x = FloorDiv((2 * (int64_t(windowX) - fit.x) + 1) * fit.frameWidth, 2 * int64_t(fit.width));
        y = FloorDiv((2 * (int64_t(windowY) - fit.y) + 1) * fit.frameHeight,
                     2 * int64_t(fit.height));
    }
    if (frameX) *frameX = static_cast<int32_t>(x);
    if (frameY) *frameY = static_cast<int32_t>(y);
}

void PlatformFitFrameToWindow(const PlatformFrameFit& fit, int32_t frameX, int32_t frameY,
                              int32_t* windowX, int32_t* windowY) {
    int64_t x = frameX, y = frameY;
    if (fit.frameWidth > 0 && fit.frameHeight > 0) {
        // The same centre rule the other way round: frame x 4 in that example gives 240 + 12960 /
        // 1280, so 250, which maps back to 4.
        x = fit.x + FloorDiv((2 * int64_t(frameX) + 1) * fit.width, 2 * int64_t(fit.frameWidth));
        y = fit.y + FloorDiv((2 * int64_t(frameY) + 1) * fit.height, 2 * int64_t(fit.frameHeight));
    }
    if (windowX) *windowX = static_cast<int32_t>(x);
    if (windowY) *windowY = static_cast<int32_t>(y);
}

void PlatformWindowWarpMouse(PlatformWindow* window, int32_t x, int32_t y) {
    // A scripted run leaves the real pointer alone; its mouse positions come from the script.
    if (window && !Queue().loaded) SDL_WarpMouseInWindow(Sdl(window), x, y);
}

void PlatformWindowConfineMouse(PlatformWindow* window, bool confined) {
    if (window) SDL_SetWindowGrab(Sdl(window), confined ? SDL_TRUE : SDL_FALSE);
}

void PlatformCaptureMouse(bool captured) {
    // Capture keeps mouse events coming while a drag leaves the window.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE);
}

void PlatformShowSystemCursor(bool shown) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
}

void PlatformShowMessageBox(PlatformMessageKind kind, const char* title, const char* text) {
    title = title ? title : "";
    text = text ? text : "";
    uint32_t flags = SDL_MESSAGEBOX_INFORMATION;
    if (kind == PlatformMessageKind::Error) flags = SDL_MESSAGEBOX_ERROR;
    if (kind == PlatformMessageKind::Warning) flags = SDL_MESSAGEBOX_WARNING;
    // Falls back to stderr when there is no screen or the box cannot be shown, so the message is
    // not lost. The box holds up the caller until it is dismissed.
    if (!IsHeadless() && SDL_ShowSimpleMessageBox(flags, title, text, nullptr) == 0) return;
    std::fprintf(stderr, "%s: %s\n", title, text);
}

namespace {
bool g_manualClock = false;
// Kept when the manual clock is switched off and on again. It has its own zero, so the reported
// time can jump when the clock source changes.
uint64_t g_manualMicroseconds = 0;
} // namespace

void PlatformClockSetManual(bool manual) { g_manualClock = manual; }

void PlatformClockAdvance(uint64_t microseconds) { g_manualMicroseconds += microseconds; }

uint64_t PlatformClockMicroseconds() {
    if (g_manualClock) return g_manualMicroseconds + Queue().clockOffset;
    static const uint64_t frequency = SDL_GetPerformanceFrequency();
    // Set at the first reading of the real clock, so that clock counts from about 0 at that moment
    // rather than from program start.
    static const uint64_t start = SDL_GetPerformanceCounter();
    const uint64_t ticks = SDL_GetPerformanceCounter() - start;
    // Whole seconds and the remainder are scaled apart, because ticks * 1000000 would overflow
    // after about five hours at a frequency of 1 GHz. At that rate 2500000000 ticks give 2000000 +
    // 500000.
    const uint64_t us = ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
    return us + Queue().clockOffset;
}

uint32_t PlatformClockMilliseconds() {
    // The cut to 32 bits wraps after about 49.7 days, so compare times by their unsigned
    // difference.
    return static_cast<uint32_t>(PlatformClockMicroseconds() / 1000);
}

bool PlatformEventScriptLoad(const char* text, uint64_t size) {
    EventQueue& q = Queue();
    // Steps are gathered here and handed over after the last line has parsed, so a bad line leaves
    // the script that was loaded before in place.
    std::vector<ScriptStep> steps;
    size_t lineNumber = 0;
    size_t i = 0;
    while (text && i < size) {
        size_t end = i;
        while (end < size && text[end] != '\n') ++end;
        ++lineNumber;
        const char* error = ParseLine(std::string(text + i, end - i), &steps);
        if (error) {
            q.error = "line " + std::to_string(lineNumber) + ": " + error;
            return false;
        }
        i = end + 1;
    }
    q.script = std::move(steps);
    q.next = 0;
    // Null or empty text also counts as loaded: such a script is finished at once, yet still shuts
    // out live input.
    q.loaded = true;
    q.pending.clear();
    q.error.clear();
    // Keys left held by an earlier script must not put modifiers on this one's events.
    q.scriptShift[0] = q.scriptShift[1] = q.scriptControl[0] = q.scriptControl[1] = false;
    return true;
}

const char* PlatformEventScriptLineError(const char* line) {
    std::vector<ScriptStep> steps;
    // Null means the line is good. The steps are thrown away and the loaded script is not touched.
    return ParseLine(line ? line : "", &steps);
}

bool PlatformEventScriptLoadFile(const char* fileName) {
    constexpr long kLargest = 16L << 20;
    FILE* f = fileName ? std::fopen(fileName, "rb") : nullptr;
    if (!f) {
        Queue().error = std::string("cannot open ") + (fileName ? fileName : "(null)");
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Checked before appending, so the text never grows past the limit; exactly 16 MiB is
        // still accepted.
        if (text.size() + n > static_cast<size_t>(kLargest)) {
            tooLarge = true;
            break;
        }
        text.append(buffer, n);
    }
    std::fclose(f);
    if (tooLarge) {
        Queue().error = "script larger than 16 MiB";
        return false;
    }
    return PlatformEventScriptLoad(text.data(), text.size());
}

// Points into the queue's string, so it holds until the next load changes it. A successful load
// empties it, while PlatformEventScriptClear leaves it as it was.
const char* PlatformEventScriptError() { return Queue().error.c_str(); }

void PlatformEventScriptClear() {
    EventQueue& q = Queue();
    q.script.clear();
    q.next = 0;
    // Live input passes again from here on.
    q.loaded = false;
    q.pending.clear();
}

bool PlatformEventScriptActive() { return Queue().loaded; }

bool PlatformEventScriptFinished() {
    const EventQueue& q = Queue();
    // The pending check keeps this false until the last event, including a character made from a
    // key, has been handed out. Without a loaded script the answer is false.
    return q.loaded && q.next >= q.script.size() && q.pending.empty();
}
