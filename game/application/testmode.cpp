/*
 * Plays a script of test commands inside the running game. The script is parsed and checked in
 * full before it runs; then, once per frame, the lines that are due are carried out against the
 * live game. Lines that act as a player become text for the shell's input player, collected in
 * pendingInput and loaded in one piece after the frame's lines. Waits, expectations and
 * checkpoints read one flat table of keys and values made from the game's state. A failed line
 * writes that table and a picture, then asks to quit. A seeded random player can hold the script
 * up for a number of frames.
 */
#include "game/application/testmode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "app/framework/button.h"
#include "app/framework/cursor.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/modelobject.h"
#include "app/framework/objlist.h"
#include "app/framework/panel.h"
#include "app/framework/random.h"
#include "app/framework/viewcamera.h"
#include "app/shell/frame_grab.h"
#include "app/shell/shell.h"
#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"
#include "engine/src/camera.h"
#include "engine/src/raster.h"
#include "engine/tool/pick/pick.h"
#include "game/application/statefader.h"
#include "game/mall/blocks.h"
#include "game/mall/catalogues.h"
#include "game/mall/liftcar.h"
#include "game/mall/mallblock.h"
#include "game/mall/mallobject.h"
#include "game/mall/scenario.h"
#include "game/mall/shop.h"
#include "game/mall/staticbatch.h"
#include "game/mall/techtree.h"
#include "game/mall/vorngame.h"
#include "game/people/character.h"
#include "game/people/services.h"
#include "game/people/staff.h"
#include "game/ui/build_menus.h"
#include "game/ui/dialog_box.h"
#include "game/ui/file_browser.h"
#include "game/ui/finance_panel.h"
#include "game/ui/front_end.h"
#include "game/ui/main_panel.h"
#include "game/ui/message_ticker.h"
#include "game/ui/nav_panel.h"
#include "game/ui/option_menus.h"
#include "game/ui/shop_panel.h"
#include "game/ui/staff_panel.h"

namespace {

// A person's height for the head probe: the generated figures stand a little
// under two units tall.
constexpr float kPersonHeight = 1.9f;

// Frames a wait may stay unfulfilled when its line gives no limit. RunLines counts them from the
// frame the line falls due, so a +N in front of the wait does not eat into them.
constexpr int64_t kDefaultWaitFrames = 3000;

// Splits at white space, and a run of blanks makes no empty word. A blank line thus gives an empty
// vector, which ParseScript skips. There is no quoting: commands that take a name with blanks join
// their words again with single blanks, so a name holding two blanks in a row cannot be given.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Base 0 lets scripts write scan codes in hex: "0x1C" gives 28, while a leading zero means octal,
// so "010" gives 8. The number has to fill the whole word: "12a" and "1.5" are refused. On failure
// *out keeps what it held, which lets callers set a default first.
bool ToInt(const std::string& s, int64_t* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 0);
    if (!end || *end) return false;
    *out = v;
    return true;
}

// Walks the whole list, so the cost grows with its length. A null list counts as empty, which
// spares the callers a test for things that do not exist yet.
int32_t CountOf(const ObjectList* list) {
    int32_t n = 0;
    for (ListedObject* o = list ? list->head : nullptr; o; o = o->next) ++n;
    return n;
}

// Turns the game's UTF-16 text into plain ASCII for scripts and log files. A unit of 0x80 or above
// becomes one '?', so a name with one accented letter keeps its length, and a character stored as
// a surrogate pair gives two. A null pointer gives an empty string.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (const char16_t* c = text; c && *c; ++c) out += *c < 0x80 ? char(*c) : '?';
    return out;
}

// A file path's name without folder and extension ("-" for none).
std::string FileStem(const std::u16string& path) {
    std::string name = Narrow(path.c_str());
    // The folder has to go before the extension is looked for: with "my.mall/level" the other
    // order would find the dot in the folder's name and leave "my" in place of "level".
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    // The last dot counts, so "a.b.sav" gives "a.b". A name that is nothing but an extension, such
    // as ".sav", becomes empty and is reported as "-".
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return name.empty() ? "-" : name;
}

// "won" or "lost" by the result title a decided scenario shows, "-" before.
std::string Outcome(const Scenario* scenario, const VornGame* game) {
    // A scenario still being played reads "-", the same as having no scenario at all. One that
    // ended with neither of the two titles compared below reads "ended", so a script can tell a
    // decision from a win or a loss.
    if (!scenario || !scenario->ended) return "-";
    if (scenario->resultText && scenario->resultText == game->Text(83)) return "won";
    if (scenario->resultText && scenario->resultText == game->Text(84)) return "lost";
    return "ended";
}

// Adds up the hired counts of the types in one table. Entries that are not staff services, and
// services that return no counter, add nothing.
int32_t HiredOf(ObjectList* types) {
    int32_t n = 0;
    for (ListedObject* o = types ? types->head : nullptr; o; o = o->next)
        if (auto* staff = dynamic_cast<StaffService*>(o))
            if (uint8_t* hired = staff->HiredCount()) n += *hired;
    return n;
}

// A wall bit from its letter; 0 for none.
int32_t SideBit(const std::string& letter) {
    // Capital letters only. The 0 for an unknown letter is also what BlockAimOnScreen takes for
    // the middle of a block, so a caller that needs a side has to refuse 0 itself, as the wall and
    // drag commands do.
    if (letter == "N") return block_bits::kNorth;
    if (letter == "E") return block_bits::kEast;
    if (letter == "S") return block_bits::kSouth;
    if (letter == "W") return block_bits::kWest;
    return 0;
}

// An unknown operator returns false, just as a comparison that does not hold, so the two cases
// differ only in *known. IsComparison relies on that to ask whether an operator exists.
bool Compare(int64_t a, const std::string& op, int64_t b, bool* known) {
    *known = true;
    if (op == "=") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    *known = false;
    return false;
}

// The main panel's catalogue lists by name.
CatalogueList* NamedList(MainPanel* main, const std::string& name) {
    if (!main) return nullptr;
    // Built anew on each call because it holds this panel's own pointers. A list that has not been
    // created gives the same null as a name that is not in the table.
    const struct {
        const char* name;
        CatalogueList* list;
    } lists[] = {{"list.floor", main->floorList},
                 {"list.wall", main->wallList},
                 {"list.shopcategory", main->shopCategoryList},
                 {"list.shop", main->shopList},
                 {"list.objectcategory", main->objectCategoryList},
                 {"list.object", main->objectList},
                 {"list.specialcategory", main->specialCategoryList},
                 {"list.special", main->specialList}};
    for (const auto& l : lists)
        if (name == l.name) return l.list;
    return nullptr;
}

// splitmix64: the same numbers on every machine.
uint64_t SplitMix(uint64_t* state) {
    // The state itself moves on by a fixed odd step, so it runs through all 2^64 values before it
    // repeats. The shifts and multiplications below scatter a copy of it; the state keeps the
    // plain sum, which the next call needs.
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Asks for the prefix and at least one more letter. The parser pairs it with IsPanel, so
// "list.shop" passes, while "list." and "list.nothing" are refused.
bool IsList(const std::string& name) { return name.rfind("list.", 0) == 0 && name.size() > 5; }

// The panel names a script may use, checked when the script is parsed so that a misspelt one is
// reported before the first frame. NamedPanel has to know the same names: a panel added there is
// refused by the parser until it is listed here too.
bool IsPanel(const std::string& name) {
    static const char* const kPanels[] = {"frontend.main",
                                          "frontend.freeplay",
                                          "frontend.scenarios",
                                          "main.base",
                                          "main.build",
                                          "main.units",
                                          "main.option",
                                          "main.settings",
                                          "main.manage",
                                          "staff",
                                          "finance",
                                          "loans",
                                          "nav",
                                          "dialog",
                                          "shop",
                                          "input",
                                          "browser",
                                          "list.floor",
                                          "list.wall",
                                          "list.shopcategory",
                                          "list.shop",
                                          "list.objectcategory",
                                          "list.object",
                                          "list.specialcategory",
                                          "list.special"};
    for (const char* p : kPanels)
        if (name == p) return true;
    return false;
}

// The name a catalogue list shows or tells for an entry: a type's or a
// category's display name, a texture's name.
std::string EntryName(const ListedObject* entry) {
    // The order of the casts decides which name is used. A type without a display name gives an
    // empty string and does not fall through to the texture, which is asked for only when the
    // entry is neither a type nor a category.
    if (auto* type = dynamic_cast<const ModelObject*>(entry))
        return type->displayName ? Narrow(type->displayName) : "";
    if (auto* shops = dynamic_cast<const ShopCategory*>(entry)) return Narrow(shops->displayName);
    if (auto* objects = dynamic_cast<const ObjectCategory*>(entry))
        return Narrow(objects->displayName);
    const char* texture = TextureEntryName(entry);
    return texture ? texture : "";
}

// Whether button `b` of `panel`, drawn at its panel's place, is opaque at
// the frame point (x, y) (y down): where its hover test would find the mouse.
bool ButtonHit(const Panel* panel, PushButton* b, float x, float y) {
    // The face tested has to be the one on the screen: a disabled button shows its inactive
    // picture if it has one. HitTest works with the picture's own place, and a button's place is
    // relative to its panel, so the panel's place is added for the test and taken off again
    // afterwards.
    if (!panel || !b) return false;
    Picture* face = b->enabled || !b->inactive ? static_cast<Picture*>(b) : b->inactive;
    const float point[2] = {x, y};
    face->x += panel->x;
    face->y += panel->y;
    const bool hit = face->HitTest(point) != 0;
    face->x -= panel->x;
    face->y -= panel->y;
    return hit;
}

// Whether a shown panel's background or one of its buttons is opaque at (x, y).
bool PanelHit(const Panel* panel, float x, float y) {
    // A panel that is missing or not shown covers nothing, whatever its buttons say.
    if (!panel || !panel->visible) return false;
    // The background is set to the panel's place for the test, where a button is shifted by it,
    // and then gets its own place back. The restoring comes before the return, so a hit leaves no
    // moved picture behind.
    if (Picture* background = panel->background) {
        const float point[2] = {x, y};
        const float bx = background->x, by = background->y;
        background->x = panel->x;
        background->y = panel->y;
        const bool hit = background->HitTest(point) != 0;
        background->x = bx;
        background->y = by;
        if (hit) return true;
    }
    // A hidden button covers nothing, except that a ToggleButton counts although its hidden flag
    // is set. WhyNotClickable and MonkeyTargets make the same exception; if the three disagreed, a
    // button could be clicked in one place and be seen through in another.
    for (const PanelChild* child = panel->children; child; child = child->next)
        if (child->button && (!child->button->hidden || dynamic_cast<ToggleButton*>(child->button)))
            if (ButtonHit(panel, child->button, x, y)) return true;
    return false;
}

// What the main panel draws over the 3D view, from the bottom up.
struct Layer {
    // The name for failure messages and the monkey's log. Of the two pointers below exactly one is
    // set, so code that walks the layers tests panel first and uses picture otherwise.
    const char* name;
    const Panel* panel;
    Picture* picture; // drawn alone, when there is no panel
    bool shown;
};

// The order is the meaning of this list: CoverAt takes the last layer hit as the top one, so a new
// panel has to be put in at its place in the drawing order. Things that do not exist are left out,
// while existing but hidden ones stay in with shown false, because CoverAt also looks panels up
// here by pointer. Without a base menu there is no interface in play and the list is empty.
std::vector<Layer> InGameLayers(MainPanel* m) {
    std::vector<Layer> layers;
    if (!m || !m->baseMenu) return layers;
    auto panel = [&layers](const char* name, const Panel* p) {
        if (p) layers.push_back({name, p, nullptr, p->visible != 0});
    };
    auto picture = [&layers](const char* name, Picture* p, bool shown) {
        if (p) layers.push_back({name, nullptr, p, shown});
    };
    panel("browser", m->fileBrowser ? m->fileBrowser->screen : nullptr);
    panel("list.special", m->specialList);
    panel("list.specialcategory", m->specialCategoryList);
    panel("list.object", m->objectList);
    panel("list.objectcategory", m->objectCategoryList);
    panel("list.shop", m->shopList);
    panel("list.shopcategory", m->shopCategoryList);
    panel("main.units", m->unitsMenu);
    panel("list.wall", m->wallList);
    panel("list.floor", m->floorList);
    panel("main.build", m->buildMenu);
    panel("main.settings", m->settingsMenu);
    panel("main.option", m->optionMenu);
    panel("main.manage", m->manageMenu);
    panel("staff", m->staffPanel);
    panel("finance", m->financePanel);
    panel("loans", m->financePanel ? m->financePanel->loansPanel : nullptr);
    panel("mall", m->mallPanel);
    panel("shoppers", m->shopperListPanel);
    panel("main.base", m->baseMenu);
    panel("promotions", m->promotionPanel);
    panel("nav", m->navPanel);
    panel("scenario.info", m->scenarioInfoPanel);
    if (m->costLabel) picture("cost label", m->costLabel, m->costLabel->shown != 0);
    if (m->dateLabel) picture("date label", m->dateLabel, m->dateLabel->shown != 0);
    if (m->messageTicker) {
        picture("message strip", m->messageTicker->picture, m->messageTicker->shown != 0);
        panel("message window", m->messageTicker->window);
    }
    panel("dialog", m->dialogBox);
    panel("input", m->inputBox);
    // No flag is read for this picture: it counts as shown for as long as it exists.
    picture("texture frame", m->textureFrame, true);
    panel("shopper", m->shopperPanel);
    // The shop panel is stood for by its background, itself a panel. NamedPanel returns the same
    // pointer for "shop", and it has to: CoverAt finds the panel a click is meant for by comparing
    // pointers with this list.
    panel("shop", m->shopPanel ? m->shopPanel->background : nullptr);
    panel("special room", m->specialRoomPanel);
    panel("staff pop-up", m->staffPopup);
    panel("criminal", m->criminalPanel);
    panel("celebrity", m->celebrityPanel);
    return layers;
}

// Runs Compare on two dummy numbers, so the set of operators is written down in one place and the
// parser accepts what the run understands.
bool IsComparison(const std::string& op) {
    bool known = false;
    Compare(0, op, 0, &known);
    return known;
}

// Why a command's words are malformed; empty when they are well formed. What
// only the running game can tell (a button, a block on the screen) is left to
// the run.
std::string ArgumentError(const std::vector<std::string>& w) {
    // Needs at least one word, which ParseScript makes sure of by skipping empty lines. The usage
    // text returned here is put behind the line's number in the error.
    const std::string& c = w[0];
    const size_t n = w.size();
    int64_t v = 0;
    // The test against the word count comes before the word is read, so a line that is too short
    // is answered with its usage text.
    auto ints = [&](size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i)
            if (i >= n || !ToInt(w[i], &v)) return false;
        return true;
    };
    auto inRange = [&](size_t i, int64_t low, int64_t high) {
        return i < n && ToInt(w[i], &v) && v >= low && v <= high;
    };
    if (c == "checkpoint") {
        const char* usage = "checkpoint NAME [block C R | walls C R | people]...";
        if (n < 2) return usage;
        // Each probe is stepped over by its own length, one word for people and three for the
        // others. In "checkpoint a block 3 4 people" the index goes from 2 to 5 and then to 6, the
        // end. Checkpoint walks the words with the same steps.
        for (size_t i = 2; i < n; i += w[i] == "people" ? 1 : 3)
            if (w[i] != "people" && ((w[i] != "block" && w[i] != "walls") || !ints(i + 1, 2)))
                return usage;
    } else if (c == "effects") {
        if (n != 2 || (w[1] != "on" && w[1] != "off")) return "effects on|off";
    } else if (c == "camera") {
        if (n != 6 || !ints(1, 5)) return "camera X Y Z YAW PITCH";
    } else if (c == "wait") {
        // The word settled after wait picks this form, although StateView also has a key of that
        // name. "wait settled = 1" is therefore refused for having four words, while "expect
        // settled = 1" is a normal comparison.
        if (n >= 2 && w[1] == "settled") {
            if (n > 3 || (n == 3 && !inRange(2, 0, INT32_MAX))) return "wait settled [FRAMES]";
        } else if (n < 4 || n > 5 || !IsComparison(w[2]) || (n == 5 && !inRange(4, 0, INT32_MAX))) {
            return "wait settled|KEY OP VALUE [FRAMES]";
        }
    } else if (c == "expect") {
        if (n != 4 || !IsComparison(w[2])) return "expect KEY OP VALUE";
    } else if (c == "click" || c == "rclick") {
        const std::string target = n >= 2 ? w[1] : "";
        bool ok = false;
        // Here the panel's name is checked but not the button: which buttons a panel has is known
        // once the game has built it. A list entry and a file row are left to the run for the same
        // reason.
        if (target == "button") ok = n == 4 && IsPanel(w[2]);
        else if (target == "entry") ok = n >= 4 && IsList(w[2]) && IsPanel(w[2]);
        else if (target == "block") ok = n == 4 && ints(2, 2);
        else if (target == "row") ok = n >= 3;
        else if (target == "wall") ok = n == 5 && ints(2, 2) && SideBit(w[4]);
        else ok = n == 3 && ints(1, 2);
        if (!ok)
            return c +
                   " X Y | button PANEL N|NAME | entry LIST NAME | block C R | row NAME | wall C R "
                   "N|E|S|W";
    } else if (c == "slide") {
        if (n != 4 || w[1] != "shop" || (w[2] != "rent" && w[2] != "markup") || !ints(3, 1))
            return "slide shop rent|markup DX";
    } else if (c == "push") {
        if (n != 3 || !IsPanel(w[1])) return "push PANEL N|NAME";
    } else if (c == "drag") {
        if (n < 5 || n > 6 || !ints(1, 4) || (n == 6 && !SideBit(w[5])))
            return "drag C0 R0 C1 R1 [N|E|S|W]";
    } else if (c == "press" || c == "move") {
        if (n != 3 || !ints(1, 2)) return c + " C R";
    } else if (c == "point") {
        if (n != 3 || !ints(1, 2)) return "point X Y";
    } else if (c == "release" || c == "quit") {
        if (n != 1) return c + " takes no words";
    } else if (c == "key") {
        if (n != 2 || !inRange(1, 1, 0xFF)) return "key SCAN (1 to 255)";
    } else if (c == "erase") {
        if (n != 2 || !inRange(1, 0, 1000)) return "erase N (0 to 1000)";
    } else if (c == "draw") {
        if (n != 2 || !inRange(1, 1, 10000)) return "draw N (1 to 10000)";
    } else if (c == "check") {
        if (n != 3 || w[1] != "walls" || (w[2] != "on" && w[2] != "off"))
            return "check walls on|off";
    } else if (c == "batch") {
        if (n != 2 || (w[1] != "checked" && w[1] != "skipping")) return "batch checked|skipping";
    } else if (c == "monkey") {
        if (n != 3 || !inRange(1, 0, UINT32_MAX) || !inRange(2, 1, INT32_MAX))
            return "monkey SEED FRAMES (seed 0 to 4294967295, frames 1 or more)";
    } else if (c == "input") {
        // Joined with single blanks exactly as Execute joins it later, so the line checked here is
        // the line that is sent. The shell's own checker is asked, which keeps the rules of its
        // input language out of this file.
        std::string raw;
        for (size_t i = 1; i < n; ++i) raw += (i > 1 ? " " : "") + w[i];
        if (n < 2) return "input LINE";
        if (const char* why = ShellInputScriptLineError(raw.c_str()))
            return std::string("input: ") + why;
    } else if (c == "tool") {
        if (n != 2 || !ints(1, 1)) return "tool MODE";
    } else if (c == "prototype" || c == "shop") {
        if (n != 2) return c + (c == "shop" ? " MODELNAME" : " MODELNAME|none");
    } else if (c == "list") {
        if (n != 2 || !IsPanel(w[1])) return "list PANEL";
    } else if (c == "litter") {
        if (n != 5 || !ints(1, 4)) return "litter C0 R0 C1 R1";
    }
    return {};
}

} // namespace

// Cuts the telling word out of a picture's name: what stands between the first '-' and the last
// "_s" after it. "ui/main-option_s0" first loses its folder, then the dash is at 4 and the mark at
// 11, which leaves the six letters "option". A name without that pattern is returned whole, and a
// missing button or name gives an empty string.
std::string ButtonWord(const PushButton* b) {
    std::string name = b && b->name ? b->name : "";
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dash = name.find('-'), mark = name.rfind("_s");
    if (dash != std::string::npos && mark != std::string::npos && mark > dash)
        return name.substr(dash + 1, mark - dash - 1);
    return name;
}

TestModeApp::TestModeApp() : VornGameApp(800, 600) {}

// The log is opened by the first monkey command and stays open over later ones, so this is the one
// place that closes it.
TestModeApp::~TestModeApp() {
    if (monkeyLog) std::fclose(monkeyLog);
}

// If the file cannot be opened, the lines loaded before stay as they were; ParseScript clears them
// only once there is something to read. The error pointer has to be valid.
bool TestModeApp::LoadScript(const char* path, std::string* error) {
    std::ifstream in(path ? path : "");
    if (!in) {
        *error = std::string("cannot read ") + (path ? path : "");
        return false;
    }
    return ParseScript(in, error);
}

// Checks the whole script before anything of it runs. On an error the lines read up to there stay
// in the list, so a caller must not start the run after false. The run's position is not reset, so
// a script is to be loaded before the first frame.
bool TestModeApp::ParseScript(std::istream& in, std::string* error) {
    lines.clear();
    std::string text;
    int32_t number = 0;
    while (std::getline(in, text)) {
        ++number;
        // The comment sign is cut before anything else is looked at, also in a text command, so a
        // '#' cannot be typed by way of text.
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
        Line line;
        line.number = number;
        line.words = Words(text);
        if (line.words.empty()) continue;
        // A first word such as "+30" holds the line back until 30 frames after the line before it
        // was done. It is taken off here, so the rest of the parser and Execute see the command as
        // word 0. A lone "+" leaves an empty number and is refused.
        if (line.words[0][0] == '+') {
            if (!ToInt(line.words[0].substr(1), &line.after) || line.after < 0) {
                *error = "line " + std::to_string(number) + ": bad frame count";
                return false;
            }
            line.words.erase(line.words.begin());
            if (line.words.empty()) {
                *error = "line " + std::to_string(number) + ": no command";
                return false;
            }
        }
        const std::string& c = line.words[0];
        // launcher is a setting and makes no line: it is stored while parsing, since the launcher
        // picture comes through its own callback and not through RunLines. A +N in front has no
        // effect on it, and when the word is given twice the later name counts.
        if (c == "launcher") {
            if (line.words.size() != 2) {
                *error = "line " + std::to_string(number) + ": launcher NAME";
                return false;
            }
            launcherName = line.words[1];
            continue;
        }
        // intro is a setting too. OnIntroPicture uses the number as the earliest picture to take
        // and the name for the files of that checkpoint.
        if (c == "intro") {
            if (line.words.size() != 3 || !ToInt(line.words[1], &introPicture)) {
                *error = "line " + std::to_string(number) + ": intro PICTURE NAME";
                return false;
            }
            introName = line.words[2];
            continue;
        }
        // The commands that become lines. Execute has no branch for an unknown word and simply
        // reports success, so this list is what catches a misspelt command. A new command needs
        // its word here, its form in ArgumentError and its branch in Execute; wait is the
        // exception, handled in RunLines.
        static const char* const kCommands[] = {
            "checkpoint", "wait",   "expect", "click", "drag",   "press",     "move",
            "release",    "key",    "text",   "input", "tool",   "prototype", "quit",
            "list",       "shop",   "erase",  "push",  "rclick", "slide",     "litter",
            "effects",    "camera", "draw",   "point", "check",  "monkey",    "batch"};
        bool known = false;
        for (const char* k : kCommands) known = known || c == k;
        if (!known) {
            *error = "line " + std::to_string(number) + ": unknown command " + c;
            return false;
        }
        // "text" keeps the characters as written.
        if (c == "text") {
            // Taken from the raw line, because the split words have lost their spacing. Five
            // characters are skipped, the word and one blank: "text a  b" types "a  b", and a
            // second blank after the word is typed as well. With nothing behind the word an empty
            // text is stored, so word 1 exists when Execute reads it.
            const size_t at = text.find("text");
            line.words = {"text", text.size() > at + 5 ? text.substr(at + 5) : ""};
        } else if (const std::string why = ArgumentError(line.words); !why.empty()) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

// Gathers what scripts can ask about into a sorted map, so two state files can be compared line by
// line. Some keys are missing when the thing they describe does not exist, and Holds then fails
// the comparison. It walks the storeys, blocks and people on each call, and a pending wait on a
// key calls it once per frame.
std::map<std::string, std::string> TestModeApp::StateView() const {
    std::map<std::string, std::string> v;
    auto put = [&v](const char* key, int64_t value) { v[key] = std::to_string(value); };
    put("frame", frame);
    // Before the game object exists, the frame number is the one key there is.
    if (!game) return v;
    put("state", game->state);
    // Just the fader: 1 when there is one and it is idle. The command "wait settled" asks for more
    // than this, see RunLines.
    put("settled", game->fader && game->fader->Idle() ? 1 : 0);
    put("cash", game->blocks.finance.cash);
    put("loans", game->blocks.finance.loansReceived);
    put("start_capital", game->blocks.finance.startCapital);
    // The level's crime share, reputation base and first shopper share.
    put("level.crime", game->blocks.level.crimePercent);
    put("level.reputation", game->blocks.level.reputationBase);
    put("level.share0", game->blocks.level.shopperTypePercents[0]);
    put("built_cells", game->blocks.finance.builtCells);
    put("sales.count", game->blocks.finance.allTime.salesCount);
    put("sales.amount", game->blocks.finance.allTime.sales);
    put("income", game->blocks.finance.allTime.income);
    put("construction", game->blocks.finance.allTime.construction);
    // Year and month in one number that keeps their order: year 3, month 7 gives 307, so a script
    // can wait for "date >= 307".
    put("date", int64_t(game->year) * 100 + game->month);
    // The game's clock in tenths of a game second: whole months of the
    // calendar and the time into this one.
    put("clock_x10",
        std::llround(
            (double(int64_t(game->year) * 12 + game->month) * game->dayLength + game->dayTimer) *
            10.0));
    put("net.month", game->blocks.finance.thisMonth.profit);
    // Fractions are scaled to whole numbers, here tenths, because ToInt reads whole numbers only:
    // a time scale of 0.5 is given as 5. The keys ending in _x100 do the same in hundredths.
    put("speed_x10", std::lround(game->timeScale * 10.0f));
    if (game->settings) {
        put("settings.render_floors", game->settings->renderFloors);
        put("settings.details", game->settings->details);
    }
    put("visitors", game->blocks.population.arrivals.total);
    put("shoppers_in_mall", game->blocks.population.shoppersInMall);
    put("capacity", game->blocks.population.capacity);
    put("rating", game->blocks.rating.rating);
    // A page that has not been built has no key here, where a built but hidden one reads 0.
    for (const char* page : {"frontend.main", "frontend.freeplay", "frontend.scenarios"})
        if (const Panel* panel = NamedPanel(page))
            v[std::string("shown.") + page] = std::to_string(panel->visible ? 1 : 0);
    put("game_over", game->gameOver);
    put("scenario.ended", game->scenario ? game->scenario->ended : 0);
    v["scenario.result"] =
        game->scenario && game->scenario->resultText ? Narrow(game->scenario->resultText) : "-";
    v["scenario.name"] = game->scenario ? FileStem(game->scenario->filePath) : "-";
    v["scenario.outcome"] = Outcome(game->scenario, game);
    if (MallMap* map = game->map) {
        put("storeys", CountOf(&map->storeys));
        put("view_storey", map->viewFloor ? map->viewFloor->storeyNumber : -1);
        put("tool", map->toolMode);
        // The build cursor's tip: why it refuses, what it tells (text ids).
        put("tip.refusal", map->cursorState == 1 ? map->refusalText : 0);
        put("tip.notice", map->cursorState == 2 ? map->noticeText : 0);
        // The piece in hand drawn in the world (1) or out of sight (0).
        put("piece.shown", map->piece && map->piece->inWorld ? 1 : 0);
        put("lift_cars", CountOf(&map->liftCars));
        if (map->liftCars.head) {
            auto* car = static_cast<LiftCar*>(map->liftCars.head);
            if (Vector3* at = car->GetPosition()) put("lift0.y_x100", std::lround(at->y * 100.0f));
        }
        int32_t units = 0, shops = 0, objects = 0, litter = 0;
        int64_t takings = 0, markups = 0;
        for (ListedObject* s = map->storeys.head; s; s = s->next) {
            auto* storey = static_cast<MallFloor*>(s);
            units += CountOf(&storey->units);
            objects += CountOf(&storey->objects);
            for (ListedObject* u = storey->units.head; u; u = u->next) {
                auto* unit = static_cast<MallUnit*>(u);
                // The running number in the shop keys counts filled slots in the order of storeys,
                // units and slots. It is raised after the keys are written, so the first shop is
                // shop0. When a shop earlier in that order goes or comes, the numbers of the later
                // ones shift, so a script should not hold on to a number across such a change.
                for (int32_t k = 0; unit->slots && k < unit->slotCount; ++k) {
                    if (const Shop* shop = unit->slots[k]) {
                        // Each shop by its place in the lists: what a shopper
                        // pays, its base price, its textures and its unit's walls.
                        const std::string n = "shop" + std::to_string(shops) + ".";
                        put((n + "price").c_str(), shop->price);
                        put((n + "base_price").c_str(), shop->basePrice);
                        put((n + "markup").c_str(), shop->markupPercent);
                        put((n + "rent").c_str(), shop->rentPerCell);
                        for (auto [key, m] : {std::pair{"floor", shop->floorMaterial},
                                              {"unit_walls", unit->wallMaterials[0]}}) {
                            const char* texture = MaterialTextureName(m);
                            v[n + key] = *texture ? texture : "-";
                        }
                    }
                    shops += unit->slots[k] ? 1 : 0;
                    takings += unit->slots[k] ? unit->slots[k]->takingsTotal : 0;
                    markups += unit->slots[k] ? unit->slots[k]->markupPercent : 0;
                }
            }
            // These count blocks, not pieces: a block with walls on all four sides adds one to the
            // walls, and one with litter adds one however much lies there. Places of the grid
            // without a block are passed over.
            int32_t floored = 0, walled = 0, littered = 0;
            const int32_t cells = int32_t(storey->columns) * storey->rows;
            for (int32_t i = 0; i < cells; ++i)
                if (MallBlock* b = storey->blocks.BlockAt(i)) {
                    floored += b->floorMaterial ? 1 : 0;
                    walled += (b->cell.flags & block_bits::kWalls) ? 1 : 0;
                    littered += b->cell.hasDebris ? 1 : 0;
                }
            const std::string n = std::to_string(storey->storeyNumber);
            v["storey" + n + ".floored"] = std::to_string(floored);
            v["storey" + n + ".walls"] = std::to_string(walled);
            v["storey" + n + ".objects"] = std::to_string(CountOf(&storey->objects));
            litter += littered;
        }
        put("units", units);
        put("shops", shops);
        // What the shops took, all time, summed.
        put("takings", takings);
        // The shops' markups on their base prices, in percent, summed.
        put("markups", markups);
        put("objects", objects);
        // Blocks with litter on them, every storey.
        put("litter", litter);
    }
    if (WorldSceneService* scene = game->worldScene) {
        // The order has to be that of WorldSceneService::PersonList, since the loop's index is
        // cast to it. PeopleProbes has the same table and needs the same change when a list is
        // added.
        static const char* const kLists[] = {"shoppers",  "maintenance", "security",
                                             "personnel", "criminals",   "celebrities"};
        // Where every person stands (centimetres), folded into one number.
        uint64_t where = 14695981039346656037ull;
        for (int32_t i = 0; i < 6; ++i) {
            const ObjectList* people = scene->People(static_cast<WorldSceneService::PersonList>(i));
            v[std::string("people.") + kLists[i]] = std::to_string(CountOf(people));
            // The mixing is FNV-1a's, taken one coordinate at a time in place of one byte. A
            // height of 1.234 goes in as 123, so moves that do not change the rounded centimetre
            // do not show. The order counts: two people who swap places in a list give another
            // number. A person without a position adds nothing.
            for (ListedObject* o = people ? people->head : nullptr; o; o = o->next)
                if (auto* person = dynamic_cast<Character*>(o))
                    if (const Vector3* at = person->GetPosition())
                        for (const float c : {at->x, at->y, at->z})
                            where = (where ^ uint64_t(std::llround(c * 100.0f))) * 1099511628211ull;
        }
        // Written directly and not with put: the number uses all 64 bits, and put takes a signed
        // value, which would show the upper half of the range as negative.
        v["people.where"] = std::to_string(where);
        // Shoppers past the doorway: neither arriving (0) nor leaving (7, 8);
        // and how many shoppers are in each of the nine states.
        int32_t inside = 0;
        int32_t inState[9] = {};
        if (ObjectList* shoppers = scene->People(WorldSceneService::kShoppers))
            for (ListedObject* o = shoppers->head; o; o = o->next) {
                auto* person = dynamic_cast<CharacterService*>(o);
                StateMachineService* states = person ? person->States() : nullptr;
                // A shopper without a state machine is counted as state 0, so as arriving. The
                // counts of the nine states add up to the number of shoppers as long as the states
                // stay within 0 to 8.
                const int32_t state = states ? states->CurrentState() : 0;
                inside += state >= 1 && state <= 6 ? 1 : 0;
                if (state >= 0 && state < 9) ++inState[state];
            }
        put("people.shoppers_inside", inside);
        for (int32_t k = 0; k < 9; ++k)
            v["shoppers.state" + std::to_string(k)] = std::to_string(inState[k]);
        // The sweeps and repairs the maintenance workers have done.
        int64_t jobs = 0;
        // Summed over the workers who are in the list now. The jobs of a worker who is taken out
        // of it go with him, so the number can fall.
        if (ObjectList* workers = scene->People(WorldSceneService::kMaintenance))
            for (ListedObject* o = workers->head; o; o = o->next)
                if (auto* worker = dynamic_cast<StaffMember*>(o)) jobs += worker->jobsDone;
        put("jobs.maintenance", jobs);
    }
    // The material effects' pipelines exist only when the engine's effects draw.
    put("effects.pipelines",
        (MatFXD3D8AtomicPipeline() ? 1 : 0) + (MatFXD3D8WorldSectorPipeline() ? 1 : 0));
    if (const TechTree* tree = game->techTree) {
        put("research.active", CountOf(tree->active));
        put("research.done", CountOf(tree->done));
        // Summed over the items of the categories, apart from the active and done lists above, so
        // it also moves while no item changes its list.
        int64_t progress = 0;
        for (ListedObject* k = tree->categories ? tree->categories->head : nullptr; k; k = k->next)
            for (ListedObject* i = static_cast<ResearchCategory*>(k)->items
                                       ? static_cast<ResearchCategory*>(k)->items->head
                                       : nullptr;
                 i; i = i->next)
                progress += static_cast<ResearchItem*>(i)->progress;
        put("research.progress", progress);
    }
    // The generator's state: any difference in what drew from it shows here.
    put("random", GameRandomState());
    put("hired.maintenance", HiredOf(game->maintTypes));
    put("hired.security", HiredOf(game->securityTypes));
    put("hired.personnel", HiredOf(game->personnelTypes));
    auto* main = game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    // The ticker's messages, kept (the newest 19) and waiting.
    if (const MessageTicker* ticker = main ? main->messageTicker : nullptr) {
        put("messages", int64_t(ticker->messages.size() + ticker->waiting.size()));
        // The newest message's words, joined again ("-" for none).
        std::u16string newest;
        // Looks at the kept messages only. ticker.newest, further down, prefers one that is still
        // waiting, so the two keys differ while a message waits its turn.
        if (!ticker->messages.empty()) {
            const WrappedText& lines = ticker->messages.back()->lines;
            for (int32_t k = 0; k < lines.LineCount(); ++k)
                if (const char16_t* line = lines.LineAt(k))
                    newest += (newest.empty() ? u"" : u" ") + std::u16string(line);
        }
        v["message.newest"] = newest.empty() ? "-" : Narrow(newest.c_str());
    }
    if (const StaffPanel* staff = main ? main->staffPanel : nullptr) {
        put("staff.kind", staff->kind);
        put("staff.previewed", staff->previewedType ? 1 : 0);
        // The previewed type's line in its table, -1 for none.
        put("staff.previewed_type", staff->previewedType ? staff->previewedType->type : -1);
    }
    // The scenario the front end's chooser shows.
    const Scenario* previewed = main ? main->scenarioPreview.scenario : nullptr;
    v["preview.name"] = previewed ? FileStem(previewed->filePath) : "-";
    put("dialog", main && main->dialogBox ? 1 : 0);
    put("input_box", main && main->inputBox ? 1 : 0);
    const FileBrowser* browser = main ? main->fileBrowser : nullptr;
    put("browser", browser && browser->ScreenShown() ? 1 : 0);
    // These two keys exist only while the browser has a screen object; the browser key above says
    // whether it is shown.
    if (browser && browser->screen) {
        v["browser.name"] = Narrow(browser->screen->Name().c_str());
        v["browser.message"] =
            browser->screen->message.empty() ? "-" : Narrow(browser->screen->message.c_str());
    }
    if (const auto* front = game->frontEnd ? dynamic_cast<FrontEnd*>(game->frontEnd) : nullptr)
        v["frontend.refusal"] = front->refusal.empty() ? "-" : Narrow(front->refusal.c_str());
    // The newest message posted to the ticker, its lines joined.
    if (const MessageTicker* ticker = main ? main->messageTicker : nullptr) {
        const MessageRecord* newest = !ticker->waiting.empty()    ? ticker->waiting.back()
                                      : !ticker->messages.empty() ? ticker->messages.back()
                                                                  : nullptr;
        std::string text;
        for (int32_t i = 0; newest && i < newest->lines.LineCount(); ++i) {
            if (!text.empty()) text += ' ';
            text += Narrow(newest->lines.LineAt(i));
        }
        v["ticker.newest"] = text.empty() ? "-" : text;
    }
    put("monkey.steps", monkeySteps);
    put("monkey.results", monkeyResults);
    // One key for each state the monkey has seen the game enter, with the number of times. A state
    // it never came to has no key, and a comparison with 0 would fail for the missing key.
    for (const auto& [state, times] : monkeyEntered)
        v["monkey.entered." + std::to_string(state)] = std::to_string(times);
    return v;
}

// One "key value" line per entry, in the map's sorted order. Both checkpoint files and failure
// reports are made from it.
std::string TestModeApp::StateText() const {
    std::string out;
    for (const auto& [key, value] : StateView()) out += key + " " + value + "\n";
    return out;
}

// The seed is set after the base class has started, so whatever start-up did with the random
// generator does not carry over: the numbers drawn from here on follow from the seed alone. The
// base class's result is passed on as it is.
int32_t TestModeApp::Start(void* window) {
    const int32_t started = VornGameApp::Start(window);
    GameRandomSeed(seed);
    return started;
}

// The counter goes up first, so lines run during this update, in ShowFrame, already see its
// number. The script runs once per update: in ShowFrame when a frame is shown, or at the end here
// when none was. That way waits and frame counts go on while the game draws nothing.
int32_t TestModeApp::Update(float seconds) {
    ++frame;
    shownThisFrame = false;
    // An undrawn frame runs as a drawn one (what is in view still animates):
    // only the device draws nothing.
    const bool undrawn = drawEvery > 1 && frame % drawEvery != 0;
    // With drawEvery 4 the frames 4, 8 and 12 are drawn and those between are skipped; with 1
    // nothing is skipped. The skipping is switched off straight after the update, so it covers the
    // game's own drawing and no more.
    if (undrawn) ShellSkipDraws(true);
    const int32_t result = VornGameApp::Update(seconds);
    if (undrawn) ShellSkipDraws(false);
    // Looks at the walls after the game's update, so a change made in this frame is judged in this
    // frame. A failure is reported against the check line that switched the watch on, as no line
    // is running at this point.
    if (watching && !failed) {
        const std::string problem = watch.Look(game, frame);
        if (!problem.empty()) Fail(watchLine, "check walls: " + problem);
    }
    if (!shownThisFrame) RunLines();
    return result;
}

// The lines run before the base class shows the frame, so the state and the picture a checkpoint
// takes belong to the same moment. The flag keeps a second call within one update from running the
// script again, and tells Update that its own call is not needed.
int32_t TestModeApp::ShowFrame(Camera* camera) {
    if (!shownThisFrame) {
        shownThisFrame = true;
        RunLines();
    }
    return VornGameApp::ShowFrame(camera);
}

// Runs as many lines as are due, so lines without a +N follow each other within one frame until a
// wait does not hold or the monkey takes over. next is the line to do and lastDone the frame in
// which the one before was finished.
void TestModeApp::RunLines() {
    if (failed) return;
    for (;;) {
        // While the monkey plays, the script stands still. "monkey 1 500" met in frame 100 plays
        // in the frames 100 to 599, and the script goes on in frame 600. lastDone is moved to that
        // frame, so the next line's +N counts from the end of the monkey and not from its start.
        if (monkeyOn) {
            if (frame < monkeyEnd) {
                MonkeyStep();
                break;
            }
            monkeyOn = false;
            MonkeyNote("end");
            lastDone = frame;
        }
        if (next >= lines.size()) break;
        const Line& line = lines[next];
        // Counted from the frame the previous line was finished: if that was frame 100, a line
        // with +30 runs in frame 130.
        if (frame - lastDone < line.after) break;
        if (line.words[0] == "wait") {
            std::string why;
            int64_t limit = kDefaultWaitFrames;
            size_t count = line.words.size();
            const bool settledOnly = count >= 2 && line.words[1] == "settled";
            // The limit is word 2 in "wait settled 500" and word 4 in "wait cash > 10 500".
            const size_t limitAt = settledOnly ? 2 : 4;
            if (count > limitAt && !ToInt(line.words[limitAt], &limit)) {
                Fail(line, "bad frame limit");
                return;
            }
            bool holds = false;
            if (settledOnly) {
                // An idle fader alone is not enough: the game's stateTime must have passed 0.3 as
                // well, so the wait does not hold on a fader that merely has nothing to do at this
                // instant.
                holds = game && game->fader && game->fader->Idle() && game->stateTime > 0.3f;
                why = "the screen never settled";
            } else {
                holds = Holds(line.words, 1, &why);
            }
            // A wait that does not hold is tried again in the next frame, with lastDone and next
            // unchanged. If the previous line ended in frame 100 and this one has +30 and a limit
            // of 3000, it fails in frame 3131, the first with more than 3000 frames gone. The loop
            // is left with break so that input collected by earlier lines still goes out below.
            if (!holds) {
                if (frame - lastDone - line.after > limit) Fail(line, "wait timed out: " + why);
                break;
            }
        } else if (!Execute(line)) {
            // Execute has already reported the failure. The input collected in this frame is not
            // sent, since the run is over.
            return;
        }
        lastDone = frame;
        ++next;
    }
    // The input of the lines done in this frame goes out as one script, in their order. Loading it
    // after each command would not do, because Pointer looks at pendingInput to know whether the
    // cursor can already have followed. The text is cleared before the result is looked at, so
    // refused input is not sent a second time.
    if (!pendingInput.empty()) {
        const bool loaded = ShellLoadInputScript(pendingInput.data(), pendingInput.size());
        pendingInput.clear();
        if (!loaded) {
            // next has already moved past the line that gave the input, so the last line done is
            // the one to name. With no line done yet, an empty Line stands in.
            Line at;
            if (next > 0) at = lines[next - 1];
            Fail(at, std::string("input refused: ") + ShellInputScriptError());
        }
    }
}

// Compares as numbers when both sides are whole numbers, so a wanted 0x10 equals a state of 16.
// Otherwise it compares as text, where = and != are the two operators that can hold. *why is
// filled before the outcome is known, and also when the comparison holds, so callers read it only
// after false.
bool TestModeApp::Holds(const std::vector<std::string>& words, size_t first,
                        std::string* why) const {
    if (words.size() < first + 3) {
        *why = "KEY OP VALUE wanted";
        return false;
    }
    const auto view = StateView();
    const std::string& key = words[first];
    const auto found = view.find(key);
    const std::string have = found == view.end() ? "(none)" : found->second;
    *why = key + " is " + have + ", wanted " + words[first + 1] + " " + words[first + 2];
    int64_t a = 0, b = 0;
    // A missing key fails with any operator, also with !=, so a misspelt key does not pass for a
    // difference.
    if (found == view.end()) return false;
    if (!ToInt(have, &a) || !ToInt(words[first + 2], &b)) {
        const std::string& op = words[first + 1];
        return op == "=" ? have == words[first + 2] : op == "!=" && have != words[first + 2];
    }
    bool known = false;
    const bool result = Compare(a, words[first + 1], b, &known);
    if (!known) *why = "unknown comparison " + words[first + 1];
    return result;
}

// Stops the script and the wall watch by way of the failed flag, leaves the reason with the full
// state on stderr and in failure.txt, adds a picture, and asks the platform to quit. The request
// does not end the run here, so callers have to return or break after it.
void TestModeApp::Fail(const Line& line, const std::string& why) {
    failed = true;
    const std::string text =
        "line " + std::to_string(line.number) + ": " + why + "\n" + StateText();
    std::fprintf(stderr, "test mode: %s", text.c_str());
    // The output folder is not created here. If the file cannot be opened the report still stands
    // on stderr.
    if (FILE* f = std::fopen((outputDir + "/failure.txt").c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    if (ShellGrabFrame(&pixels, &w, &h))
        ShellWritePng((outputDir + "/failure.png").c_str(), pixels, w, h);
    if (platform) platform->RequestQuit();
}

// Writes NAME.txt with the state and the probes asked for, and NAME.png with the frame. The probes
// begin at word first; OnIntroPicture passes no words and gets the state alone.
void TestModeApp::Checkpoint(const std::string& name, const std::vector<std::string>& words,
                             size_t first) {
    std::string text = "checkpoint " + name + "\n" + StateText();
    for (size_t i = first; i < words.size();) {
        if (words[i] == "people") {
            text += PeopleProbes();
            ++i;
            continue;
        }
        if (i + 2 >= words.size() || (words[i] != "block" && words[i] != "walls")) break;
        const size_t at0 = i;
        // Moved on before the words are read as numbers, because the continue below would
        // otherwise come back to the same probe forever.
        i += 3;
        int64_t c = 0, r = 0;
        float x = 0, y = 0;
        if (!ToInt(words[at0 + 1], &c) || !ToInt(words[at0 + 2], &r)) continue;
        const std::string at = words[at0 + 1] + "." + words[at0 + 2];
        // A walls probe always gives a line, "-" where there is no such block. A block probe gives
        // its pixel, and no line when the block is off the screen, so a reader has to expect that
        // it is missing.
        if (words[at0] == "walls") {
            const int32_t bits = WallBitsAt(int32_t(c), int32_t(r));
            text += "walls." + at + " " + (bits < 0 ? "-" : std::to_string(bits)) + "\n";
        } else if (BlockOnScreen(int32_t(c), int32_t(r), &x, &y)) {
            text += "probe." + at + " " + std::to_string(std::lround(x)) + " " +
                    std::to_string(std::lround(y)) + "\n";
        }
    }
    if (FILE* f = std::fopen((outputDir + "/" + name + ".txt").c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    if (ShellGrabFrame(&pixels, &w, &h))
        ShellWritePng((outputDir + "/" + name + ".png").c_str(), pixels, w, h);
    std::vector<uint32_t> screen;
    int32_t sw = 0, sh = 0;
    // The window's picture is written only when its size differs from the frame's, as when the
    // window is scaled; with equal sizes no third file appears.
    if (ShellGrabWindow(&screen, &sw, &sh) && (sw != w || sh != h))
        ShellWritePng((outputDir + "/" + name + ".screen.png").c_str(), screen, sw, sh);
}

// Called with the app as data while the intro plays. The first picture at or past the wanted
// number is taken: with "intro 100 NAME" and pictures 98 and 101 coming in, it is 101. introDone
// keeps it to one checkpoint, and a negative number means that none is wanted.
void TestModeApp::OnIntroPicture(void* data, int64_t picture) {
    auto* app = static_cast<TestModeApp*>(data);
    if (app->introDone || app->introPicture < 0 || picture < app->introPicture) return;
    app->introDone = true;
    app->Checkpoint(app->introName, {}, 0);
    // A key skips the rest of the movie.
    static const char kSkip[] = "key down 0x39\nkey up 0x39\n";
    // Loaded at once and not through pendingInput, which goes out only when RunLines runs.
    ShellLoadInputScript(kSkip, sizeof kSkip - 1);
}

// Called with the launcher's finished picture and the place of its play button. It saves the
// picture and then clicks that place, so the start goes on by itself. Without a launcher line in
// the script it does neither, and the launcher waits for a hand.
void TestModeApp::OnLauncherShown(void* data, const uint32_t* pixels, int32_t width, int32_t height,
                                  int32_t playX, int32_t playY) {
    auto* app = static_cast<TestModeApp*>(data);
    if (app->launcherName.empty()) return;
    ShellWritePng((app->outputDir + "/" + app->launcherName + ".png").c_str(),
                  std::vector<uint32_t>(pixels, pixels + size_t(width) * size_t(height)), width,
                  height);
    char click[160];
    std::snprintf(click, sizeof click, "move %d %d\nframe\ndown 1 %d %d\nup 1 %d %d\n", playX,
                  playY, playX, playY, playX, playY);
    ShellLoadInputScript(click, std::strlen(click));
}

// Each character is a key press with its text, held one frame and released for another, so a text
// of ten characters takes twenty frames. The two tables run in parallel in keyboard order: 'a' is
// at index 10 and gets scan 0x1E. Capitals use the scan of the small letter without a shift key,
// since the case is carried by the text event.
void TestModeApp::TypeText(const std::string& text) {
    static const char kLetters[] = "qwertyuiopasdfghjklzxcvbnm";
    static const uint8_t kLetterScans[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                                           0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                                           0x26, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32};
    for (const char ch : text) {
        int32_t scan = 0x39; // space
        // strchr also finds the closing zero of the table, hence the extra test of ch. A character
        // that is neither letter nor digit keeps the space key's scan and still sends its own
        // text; '5' gets 0x02 + 4, so 0x06.
        if (const char* at = std::strchr(kLetters, ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); at && ch)
            scan = kLetterScans[at - kLetters];
        else if (ch >= '1' && ch <= '9') scan = 0x02 + (ch - '1');
        else if (ch == '0') scan = 0x0B;
        Input("key down " + std::to_string(scan) + "\ntext " + std::string(1, ch) +
              "\nframe\nkey up " + std::to_string(scan) + "\nframe\n");
    }
}

// Sends one pointer event at a frame position, with a move to the place before a press or release
// so that the game's hover tests are up to date. The position is kept for the release command and
// for the warp test of the next call.
void TestModeApp::Pointer(const char* what, float x, float y, int button) {
    // A warp of the drawn cursor moves no scripted pointer: a move to where
    // the cursor was put first brings the script's pointer there too.
    if (cursor && pendingInput.empty()) {
        // Compared only while no input is pending: the cursor has not yet followed input collected
        // in this frame, and the difference would look like a warp.
        const float* at = cursor->GetPosition();
        if (at[0] != pointerX || at[1] != pointerY) {
            char warp[64];
            int32_t wx = 0, wy = 0;
            ShellFrameToWindow(at[0], at[1], &wx, &wy);
            std::snprintf(warp, sizeof warp, "move %d %d\nframe\n", wx, wy);
            Input(warp);
        }
    }
    // Cut to whole pixels, as the script's positions are whole numbers.
    pointerX = float(int(x));
    pointerY = float(int(y));
    // The script's events are window positions: where the frame position is shown.
    int32_t wx = 0, wy = 0;
    ShellFrameToWindow(pointerX, pointerY, &wx, &wy);
    char s[96];
    // A press or release waits two frames after its move, as a hand does:
    // a frame's build cursor works from the previous frame's pick, so after
    // one frame a drag would start from where the pointer was before.
    if (std::string(what) == "move") std::snprintf(s, sizeof s, "move %d %d\nframe\n", wx, wy);
    else
        std::snprintf(s, sizeof s, "move %d %d\nframe 2\n%s %d %d %d\nframe\n", wx, wy, what,
                      button, wx, wy);
    Input(s);
}

// Returns false after a Fail and true otherwise. Places and covers are read from the game as it
// stands now, while the input made from them goes out after the lines of this frame. A click on
// something that an earlier click brings up therefore needs a wait or a +N between the two.
bool TestModeApp::Execute(const Line& line) {
    const auto& w = line.words;
    const std::string& c = w[0];
    auto need = [&](size_t n) {
        if (w.size() >= n) return true;
        Fail(line, "too few words");
        return false;
    };
    auto number = [&](size_t i, int64_t* out) {
        if (i < w.size() && ToInt(w[i], out)) return true;
        Fail(line, "a number wanted: " + (i < w.size() ? w[i] : std::string("(none)")));
        return false;
    };
    // Whether a click at (x, y) reaches the 3D view: no box open, no shown
    // picture of the interface over it.
    auto inView = [&](float px, float py, const std::string& what) {
        // Asked with no panel of its own, so whatever part of the interface is shown at the point
        // counts as a cover.
        const std::string cover = CoverAt(px, py, nullptr);
        if (cover.empty()) return true;
        Fail(line, what + " is covered by " + cover);
        return false;
    };
    // Block C R at words i, i + 1: its middle, or with a wall bit `quarter`
    // the middle of its quarter on that side.
    auto block = [&](size_t i, float* x, float* y, int32_t quarter = 0) {
        int64_t col = 0, row = 0;
        if (!number(i, &col) || !number(i + 1, &row)) return false;
        // The last argument picks the flat quarter of the block and not the wall's face; with
        // quarter 0 the aim is the block's middle.
        if (!BlockSideOnScreen(int32_t(col), int32_t(row), quarter, x, y, false)) {
            Fail(line, "block " + w[i] + "," + w[i + 1] + " is not on the screen");
            return false;
        }
        return inView(*x, *y, "block " + w[i] + "," + w[i + 1]);
    };
    float x = 0, y = 0, x1 = 0, y1 = 0;
    if (c == "checkpoint") {
        if (!need(2)) return false;
        Checkpoint(w[1], w, 2);
    } else if (c == "expect") {
        std::string why;
        // Judged once, in this frame. A value that needs time to arrive wants a wait first.
        if (!Holds(w, 1, &why)) {
            Fail(line, "expected: " + why);
            return false;
        }
    } else if (c == "click" || c == "rclick") {
        if (!need(2)) return false;
        if (w[1] == "button") {
            if (!need(4)) return false;
            if (!ButtonOnScreen(w[2], w[3], &x, &y)) {
                Fail(line, "no button " + w[3] + " on " + w[2]);
                return false;
            }
            // The button's existence was settled above; this asks whether a click at its middle
            // would reach it, so a script cannot press what a player could not.
            const std::string why = WhyNotClickable(w[2], FindNamedButton(w[2], w[3]), x, y);
            if (!why.empty()) {
                Fail(line, "button " + w[3] + " on " + w[2] + ": " + why);
                return false;
            }
        } else if (w[1] == "entry") {
            // A catalogue list's row by the entry it shows.
            if (!need(4)) return false;
            // The entry's name was split into words by the parser and is joined again with single
            // blanks. EntryRow fills why exactly when it returns no row, so one test of why below
            // covers both a missing row and one that cannot be clicked.
            std::string name, why;
            for (size_t i = 3; i < w.size(); ++i) name += (i > 3 ? " " : "") + w[i];
            Panel* list = NamedPanel(w[2]);
            PushButton* row = EntryRow(w[2], name, &why);
            if (row) {
                x = list->x + row->x + row->width * 0.5f;
                // Panels measure y upwards from the bottom of the screen, the pointer downwards
                // from the top. With a screen 600 high, the list at 100 and a row at 50 that is 20
                // high, the middle is at 600 - 160 = 440.
                y = float(game->screenHeight) - (list->y + row->y + row->height * 0.5f);
                why = WhyNotClickable(w[2], row, x, y);
            }
            if (!why.empty()) {
                Fail(line, "entry " + name + " of " + w[2] + ": " + why);
                return false;
            }
        } else if (w[1] == "block") {
            if (!block(2, &x, &y)) return false;
        } else if (w[1] == "row") {
            // A listed entry of the open load or save screen, by its name.
            std::string name;
            for (size_t i = 2; i < w.size(); ++i) name += (i > 2 ? " " : "") + w[i];
            if (!RowOnScreen(name, &x, &y)) {
                Fail(line, "no row " + name + " on the screen");
                return false;
            }
        } else if (w[1] == "wall") {
            int64_t col = 0, row = 0;
            if (!need(5) || !number(2, &col) || !number(3, &row)) return false;
            const int32_t side = SideBit(w[4]);
            if (!side) {
                Fail(line, "a side N, E, S or W wanted: " + w[4]);
                return false;
            }
            if (!BlockSideOnScreen(int32_t(col), int32_t(row), side, &x, &y)) {
                Fail(line, "the wall face of block " + w[2] + "," + w[3] + " is not on the screen");
                return false;
            }
            if (!inView(x, y, "the wall face of block " + w[2] + "," + w[3])) return false;
        } else {
            // A bare position is clicked as given, with no test of what lies there.
            int64_t ix = 0, iy = 0;
            if (!number(1, &ix) || !number(2, &iy)) return false;
            x = float(ix);
            y = float(iy);
        }
        // Button 1 is the left one and 3 the right one. Press and release go to the same place, so
        // this is a click and not a drag.
        const int button = c == "rclick" ? 3 : 1;
        Pointer("down", x, y, button);
        Pointer("up", x, y, button);
    } else if (c == "slide") {
        // A slider's knob dragged DX pixels along its track.
        int64_t dx = 0;
        if (!need(4) || !number(3, &dx)) return false;
        SliderButton* knob = NamedSlider(w[1], w[2]);
        if (!knob) {
            Fail(line, "no slider " + w[2] + " on " + w[1]);
            return false;
        }
        // The knob's own place is used without adding a panel's, unlike the buttons in
        // ButtonOnScreen.
        x = knob->x + knob->width * 0.5f;
        y = float(game->screenHeight) - (knob->y + knob->height * 0.5f);
        Pointer("down", x, y);
        Input("frame 3\n");
        // Moved in two steps with frames before and after, so the slider sees the knob held, then
        // travelling, then resting at its end before the button is let go.
        Pointer("move", x + float(dx) * 0.5f, y);
        Pointer("move", x + float(dx), y);
        Input("frame 3\n");
        Pointer("up", x + float(dx), y);
    } else if (c == "push") {
        // The button's handler at once, in this frame, as its click would
        // call it: for a step no hand is quick enough for (pausing in the
        // very frame a game is loaded).
        if (!need(3)) return false;
        PushButton* b = FindNamedButton(w[1], w[2]);
        // The tests of WhyNotClickable are left out on purpose of the command: a button that is
        // hidden, disabled or covered is pushed as well, as long as it exists and has a handler.
        if (!b || !b->handler) {
            Fail(line, "no button " + w[2] + " on " + w[1]);
            return false;
        }
        b->handler(b);
    } else if (c == "drag") {
        // With a side, both ends aim into that side's quarter of their
        // blocks (the wall tool lays that side).
        const int32_t quarter = w.size() > 5 ? SideBit(w[5]) : 0;
        if (w.size() > 5 && !quarter) {
            Fail(line, "a side N, E, S or W wanted: " + w[5]);
            return false;
        }
        // Both ends are worked out before the first event, so a drag whose far end is off the
        // screen or covered fails without leaving the button pressed. Both are also taken from the
        // view as it is now: a drag that scrolled the view would end on another block.
        if (!block(1, &x, &y, quarter) || !block(3, &x1, &y1, quarter)) return false;
        Pointer("down", x, y);
        Input("frame 3\n");
        Pointer("move", x1, y1);
        Input("frame 3\n");
        Pointer("up", x1, y1);
    } else if (c == "press") {
        // Leaves the button down. Moves may follow in later lines, and a release line has to end
        // it.
        if (!block(1, &x, &y)) return false;
        Pointer("down", x, y);
    } else if (c == "move") {
        // A move clicks nothing: only where it ends must show.
        int64_t col = 0, row = 0;
        if (!number(1, &col) || !number(2, &row)) return false;
        if (!BlockOnScreen(int32_t(col), int32_t(row), &x, &y)) {
            Fail(line, "block " + w[1] + "," + w[2] + " is not on the screen");
            return false;
        }
        Pointer("move", x, y);
    } else if (c == "point") {
        int64_t px = 0, py = 0;
        if (!number(1, &px) || !number(2, &py)) return false;
        Pointer("move", float(px), float(py));
    } else if (c == "release") {
        // The button is let go where the last pointer command left it, and that place must not be
        // covered by the interface.
        if (!inView(pointerX, pointerY, "the pointer")) return false;
        Pointer("up", pointerX, pointerY);
    } else if (c == "key") {
        int64_t scan = 0;
        if (!number(1, &scan)) return false;
        // Written as a decimal number whatever the script used, so "key 0x1C" sends 28. The key is
        // held for one frame.
        Input("key down " + std::to_string(scan) + "\nframe\nkey up " + std::to_string(scan) +
              "\nframe\n");
    } else if (c == "text") {
        TypeText(w[1]);
    } else if (c == "batch") {
        StaticBatch::CheckSkips(w[1] == "checked");
    } else if (c == "monkey") {
        int64_t seedWord = 0, frames = 0;
        if (!number(1, &seedWord) || !number(2, &frames)) return false;
        monkeyOn = true;
        monkeyEnd = frame + frames;
        // Due at once: RunLines comes round to the monkey in this same frame.
        monkeyNextAt = frame;
        // splitmix64's state, from the seed mixed (so that near seeds do
        // not give the same numbers shifted); the seed alone decides every choice.
        monkeyRandom = uint64_t(seedWord);
        monkeyRandom = SplitMix(&monkeyRandom);
        // Opened for the first monkey command and kept, so a second one in the script adds to the
        // same log. If it cannot be opened the monkey plays without one.
        if (!monkeyLog) monkeyLog = std::fopen((outputDir + "/monkey.txt").c_str(), "w");
        MonkeyNote("start seed " + w[1] + " frames " + w[2]);
    } else if (c == "draw") {
        if (!number(1, &drawEvery)) return false;
    } else if (c == "check") {
        // A copy of the line is kept because the watch may fail many frames later and has to name
        // it. Clearing makes the watch start afresh, also when it is switched on a second time.
        watching = w[2] == "on";
        watchLine = line;
        watch.Clear();
    } else if (c == "erase") {
        // Backspace N times, with the character a keyboard gives with it.
        int64_t n = 0;
        if (!number(1, &n)) return false;
        for (int64_t i = 0; i < n; ++i) Input("key down 14\ntext \b\nframe\nkey up 14\nframe\n");
    } else if (c == "input") {
        std::string raw;
        for (size_t i = 1; i < w.size(); ++i) raw += (i > 1 ? " " : "") + w[i];
        Input(raw + "\n");
    } else if (c == "litter") {
        MallMap* map = game ? game->map : nullptr;
        MallFloor* view = map ? map->viewFloor : nullptr;
        if (!view) {
            Fail(line, "no map");
            return false;
        }
        int64_t c0 = 0, r0 = 0, c1 = 0, r1 = 0;
        if (!number(1, &c0) || !number(2, &r0) || !number(3, &c1) || !number(4, &r1)) return false;
        // The two corners may be given in any order. Blocks are numbered row by row, so on a grid
        // 20 wide column 3 of row 2 is number 43.
        for (int64_t r = std::min(r0, r1); r <= std::max(r0, r1); ++r)
            for (int64_t col = std::min(c0, c1); col <= std::max(c0, c1); ++col) {
                // Parts of the area off the map are passed over without failing the line. The
                // columns have to be tested too: column 20 of that grid would otherwise be the
                // first block of the next row.
                if (col < 0 || r < 0 || col >= map->gridWidth || r >= map->gridDepth) continue;
                if (MallBlock* b = view->blocks.BlockAt(int32_t(r * map->gridWidth + col)))
                    b->AddDebris(uint8_t(view->storeyNumber), nullptr);
            }
    } else if (c == "tool" || c == "prototype" || c == "shop") {
        if (!game || !game->map || !need(2)) {
            Fail(line, "no map");
            return false;
        }
        if (c == "tool") {
            int64_t mode = 0;
            if (!number(1, &mode)) return false;
            game->map->SetToolMode(int32_t(mode));
        } else if (c == "shop") {
            auto* shop = dynamic_cast<Shop*>(game->FindShopType(w[1].c_str()));
            if (!shop) {
                Fail(line, "no shop type " + w[1]);
                return false;
            }
            // As the shop list picks it: its model loaded, its cells built.
            LoadShopModel(game, shop);
            game->pendingShop = shop;
        } else if (w[1] == "none") {
            game->placementPrototype = nullptr;
        } else {
            ModelObject* type = game->FindObjectType(w[1].c_str());
            // Unit sizes are tried only when no object type has the name. They match by a part of
            // their name, and the first in the list wins, so the script's word should fit a single
            // one.
            if (!type && game->unitTypes)
                // A unit size, as the units menu's rows choose it.
                for (ListedObject* o = game->unitTypes->head; o && !type; o = o->next) {
                    auto* unit = static_cast<ModelObject*>(o);
                    if (unit->name && std::strstr(unit->name, w[1].c_str())) type = unit;
                }
            if (!type) {
                Fail(line, "no object type " + w[1]);
                return false;
            }
            game->placementPrototype = static_cast<MallObject*>(type);
            // The category it is listed in, as the object list chooses it.
            for (ListedObject* k = game->objectCategories ? game->objectCategories->head : nullptr;
                 k; k = k->next)
                for (ListedObject* o = static_cast<ObjectCategory*>(k)->objects
                                           ? static_cast<ObjectCategory*>(k)->objects->head
                                           : nullptr;
                     o; o = o->next)
                    if (o == type) game->objectCategoryCursor = k;
        }
    } else if (c == "list") {
        // For writing scripts: a panel's buttons on stderr.
        Panel* panel = need(2) ? NamedPanel(w[1]) : nullptr;
        // Counts the children that are buttons, exactly as FindNamedButton does, so the number
        // printed is the one to write in "click button PANEL N". A panel that does not exist
        // prints nothing and does not fail the script.
        int32_t k = 0;
        for (PanelChild* child = panel ? panel->children : nullptr; child; child = child->next)
            if (PushButton* b = child->button) {
                std::string name = b->name ? b->name : "";
                ButtonOnScreen(w[1], std::to_string(++k), &x, &y);
                std::fprintf(stderr, "test mode: %s %d %s at %d %d\n", w[1].c_str(), k,
                             name.c_str(), int(x), int(y));
            }
        auto* main = game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
        if (CatalogueList* list = NamedList(main, w[1])) {
            // A list's rows are known by a colour number that starts at 3, so with eight rows the
            // colours 3 to 10 are asked for and printed as rows 1 to 8. Rows without an entry are
            // left out.
            for (int32_t colour = 3; colour < 3 + list->rowCount; ++colour)
                if (ListedObject* entry = list->RowEntry(colour))
                    std::fprintf(stderr, "test mode: %s row %d entry %s%s\n", w[1].c_str(),
                                 colour - 2, EntryName(entry).c_str(),
                                 TypeLocked(entry) ? " (locked)" : "");
        }
    } else if (c == "effects") {
        // The world's dual-texture effect alone, as the Details option
        // switches it with the traffic.
        if (!game || !game->worldScene || !need(2)) {
            Fail(line, "no world");
            return false;
        }
        game->worldScene->SetDualTextureEffect(w[1] == "on" ? 1 : 0);
    } else if (c == "camera") {
        // The view camera put at a place and turned as the game's default
        // view is turned (yaw 0 looks along +z, 90 along +x; pitch down).
        ViewCamera* view = game ? game->camera : nullptr;
        // This local hides the member frame, the frame counter, for the rest of the branch.
        Frame* frame = view && view->camera ? CameraGetFrame(view->camera) : nullptr;
        int64_t v[5] = {};
        for (size_t i = 0; i < 5; ++i)
            if (!number(i + 1, &v[i])) return false;
        if (!frame) {
            Fail(line, "no camera");
            return false;
        }
        // The order matters. The old turning is dropped first, then the place is written straight
        // into the matrix and the frame marked as changed. The yaw comes before the pitch, so the
        // view is tilted from the direction it already faces, and the pivot is read again between
        // them so that both turns are about the camera's own place.
        view->ResetOrientation();
        view->SetMode(0);
        const Vector3 at{float(v[0]), float(v[1]), float(v[2])};
        FrameGetMatrix(frame)->position = at;
        FrameMarkDirty(frame);
        Vector3 pivot = at;
        view->YawAbout(&pivot, float(v[3]));
        view->SetAngles(0.0f, float(v[3]), 0.0f, 1);
        pivot = FrameGetMatrix(frame)->position;
        view->PitchAbout(&pivot, float(v[4]));
        view->SetAngles(float(v[4]), 0.0f, 0.0f, 1);
    } else if (c == "quit") {
        // Only asks: the lines behind it that are due in this frame are still carried out.
        if (platform) platform->RequestQuit();
    }
    return true;
}

// One line per visible person: the list and the number in it, the pixel of the feet, the pixel of
// the head, and the name. With these a picture can be checked for people without knowing the
// camera. Without a world or a camera the text is empty.
std::string TestModeApp::PeopleProbes() const {
    WorldSceneService* scene = game ? game->worldScene : nullptr;
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    if (!scene || !camera) return {};
    static const char* const kLists[] = {"shoppers",  "maintenance", "security",
                                         "personnel", "criminals",   "celebrities"};
    std::string text;
    for (int32_t i = 0; i < 6; ++i) {
        const ObjectList* people = scene->People(static_cast<WorldSceneService::PersonList>(i));
        int32_t k = 0;
        // The number goes up for skipped people too, since continue passes through the loop's own
        // step. It is therefore the place in the list and not among those on the screen.
        for (ListedObject* o = people ? people->head : nullptr; o; o = o->next, ++k) {
            auto* person = dynamic_cast<Character*>(o);
            const Vector3* at = person ? person->GetPosition() : nullptr;
            if (!at) continue;
            const Vector3 head{at->x, at->y + kPersonHeight, at->z};
            float fx = 0, fy = 0, hx = 0, hy = 0;
            // Both points have to be on the screen, so someone cut off at the edge of the picture
            // is left out.
            if (!GroundPointOnScreen(camera, *at, &fx, &fy) ||
                !GroundPointOnScreen(camera, head, &hx, &hy))
                continue;
            text += std::string("person.") + kLists[i] + "." + std::to_string(k) + " " +
                    std::to_string(std::lround(fx)) + " " + std::to_string(std::lround(fy)) + " " +
                    std::to_string(std::lround(hx)) + " " + std::to_string(std::lround(hy)) + " " +
                    (person->name ? person->name : "-") + "\n";
        }
    }
    return text;
}

// Finds a file by its name as Narrow shows it and aims a little inside the left end of its row. A
// screen that is not shown gives false.
bool TestModeApp::RowOnScreen(const std::string& name, float* x, float* y) const {
    auto* main = game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    const LoadSaveScreen* screen = main && main->fileBrowser ? main->fileBrowser->screen : nullptr;
    if (!screen || !screen->visible) return false;
    int32_t row = 0;
    const DirectoryEntry* e = screen->firstVisible;
    // Counting starts at the first visible entry, so a file scrolled out above is not found, and
    // one below the page is refused by the row limit. Row 0 has its middle half a row height above
    // the list's line, and row 2 one and a half below it.
    for (; e && Narrow(e->name.c_str()) != name; e = e->next) ++row;
    if (!e || row >= screen->visibleRows) return false;
    // Row k takes the band from k - 1 to k row heights below the list's line.
    const LoadSaveLayout& l = screen->layout;
    *x = l.panelX + l.listX + 10.0f;
    *y = float(game->screenHeight) - l.panelY - l.listY + (float(row) - 0.5f) * screen->RowHeight();
    return true;
}

// Works backwards from the camera: it looks for the pixel whose line of sight meets the level
// plane at the target's height right at the target. The camera is asked for pixel lines only, so
// there is no projection here that could differ from its own. The target need not lie on the
// ground; a head is solved on the plane at head height.
bool GroundPointOnScreen(Camera* camera, const Vector3& target, float* px, float* py) {
    if (!camera || !camera->colourRaster) return false;
    const float w = float(camera->colourRaster->width), h = float(camera->colourRaster->height);
    auto hit = [&](float x, float y, float* hx, float* hz) {
        ::Line line;
        const Vector2 pixel{x, y};
        CameraGetPixelLine(camera, &line, &pixel);
        const float dy = line.end.y - line.start.y;
        // A line of sight that runs level does not meet the plane, and the division below would
        // have nothing to divide by.
        if (std::fabs(dy) < 1e-6f) return false;
        const float t = (target.y - line.start.y) / dy;
        *hx = line.start.x + (line.end.x - line.start.x) * t;
        *hz = line.start.z + (line.end.z - line.start.z) * t;
        return true;
    };
    float x = w * 0.5f, y = h * 0.5f;
    // Starts at the middle of the picture and takes a fixed number of steps with no test for
    // having arrived; a step from the right pixel moves by almost nothing.
    for (int i = 0; i < 30; ++i) {
        float ax, az, bx, bz, cx, cz;
        // The two further lines, one pixel right and one pixel down, give how far the ground point
        // moves per pixel, which is the Jacobian used below.
        if (!hit(x, y, &ax, &az) || !hit(x + 1, y, &bx, &bz) || !hit(x, y + 1, &cx, &cz))
            return false;
        // Newton steps on the 2 x 2 Jacobian of pixel to ground.
        const float j11 = bx - ax, j12 = cx - ax, j21 = bz - az, j22 = cz - az;
        const float det = j11 * j22 - j12 * j21;
        // When the three ground points lie on one line, a step cannot be worked out, and the point
        // counts as not on the screen.
        if (std::fabs(det) < 1e-9f) return false;
        // If one pixel to the right moves the ground point 0.1 along x alone, and one down moves
        // it along z alone, an error of 5 units in x moves the pixel by 50.
        const float ex = target.x - ax, ez = target.z - az;
        x += (j22 * ex - j12 * ez) / det;
        y += (-j21 * ex + j11 * ez) / det;
    }
    *px = x;
    *py = y;
    // The result is written before this test, so on false the caller's pixel may hold a place
    // outside the picture.
    return x >= 0 && y >= 0 && x < w && y < h;
}

// The client position of the middle of a block of the storey in view,
// solved through the camera's own pixel lines.
bool TestModeApp::BlockOnScreen(int32_t column, int32_t row, float* px, float* py) const {
    return BlockSideOnScreen(column, row, 0, px, py);
}

bool TestModeApp::BlockSideOnScreen(int32_t column, int32_t row, int32_t side, float* px, float* py,
                                    bool face) const {
    MallMap* map = game ? game->map : nullptr;
    // Column and row are tested separately, because an index made from a column past the edge
    // would still be valid and mean a block of the next row.
    if (!map || column < 0 || row < 0 || column >= map->gridWidth || row >= map->gridDepth)
        return false;
    return BlockAimOnScreen(game, row * map->gridWidth + column, side, px, py, face);
}

// Aims at a block's middle, at the middle of the quarter on one side, or at the face of the wall
// on that side. It works on the storey in view and fails without a map, a storey or a camera with
// a picture.
bool BlockAimOnScreen(VornGame* game, int32_t index, int32_t side, float* px, float* py,
                      bool face) {
    MallMap* map = game ? game->map : nullptr;
    Camera* camera = game ? game->ScreenCamera() : nullptr;
    if (!map || !map->viewFloor || !camera || !camera->colourRaster) return false;
    // A face is on the block's edge; a quarter's middle 3/8 of a block in.
    const float out = map->blockSize * (face ? 0.5f : 0.375f);
    // Seen from the block's middle, north is towards smaller z and east towards larger x. With
    // blocks 4 units wide a face is 2 units out and a quarter's middle 1.5.
    Vector3 target = map->viewFloor->BlockPosition(index, map->blockSize);
    if (side == block_bits::kNorth) target.z -= out;
    if (side == block_bits::kSouth) target.z += out;
    if (side == block_bits::kEast) target.x += out;
    if (side == block_bits::kWest) target.x -= out;
    // Raised to two fifths of a storey, so the aim is on the wall itself and not on the floor line
    // at its foot, which the next block shares.
    if (side && face) target.y += kStoreyHeight * 0.4f;
    return GroundPointOnScreen(camera, target, px, py);
}

// The wall bits of a block of the storey in view; -1 for none.
int32_t TestModeApp::WallBitsAt(int32_t column, int32_t row) const {
    // 0 is an answer here, a block without walls, so callers test for below zero to find out that
    // there is no block. Negative flags are reported as no block too.
    MallMap* map = game ? game->map : nullptr;
    if (!map || !map->viewFloor || column < 0 || row < 0 || column >= map->gridWidth ||
        row >= map->gridDepth)
        return -1;
    const MallBlock* b = map->viewFloor->blocks.BlockAt(row * map->gridWidth + column);
    return b && b->cell.flags >= 0 ? b->cell.flags & block_bits::kWalls : -1;
}

// Null means an unknown name or a panel not built yet, and callers cannot tell which. Whether the
// panel is shown is not looked at; WhyNotClickable does that. The names have to agree with
// IsPanel, which the parser uses.
Panel* TestModeApp::NamedPanel(const std::string& name) const {
    if (!game) return nullptr;
    auto* front = game->frontEnd ? dynamic_cast<FrontEnd*>(game->frontEnd) : nullptr;
    auto* main = game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    if (front && name == "frontend.main") return front->mainMenu;
    if (front && name == "frontend.freeplay") return front->freePlayScreen;
    if (front && name == "frontend.scenarios") return front->scenarioScreen;
    if (!main) return nullptr;
    if (name == "main.base") return main->baseMenu;
    if (name == "main.build") return main->buildMenu;
    if (name == "main.units") return main->unitsMenu;
    if (name == "main.settings") return main->settingsMenu;
    if (CatalogueList* list = NamedList(main, name)) return list;
    if (name == "main.option") return main->optionMenu;
    if (name == "main.manage") return main->manageMenu;
    if (name == "staff") return main->staffPanel;
    if (name == "finance") return main->financePanel;
    if (name == "loans") return main->financePanel ? main->financePanel->loansPanel : nullptr;
    if (name == "nav") return main->navPanel;
    if (name == "dialog") return main->dialogBox;
    if (name == "shop") return main->shopPanel ? main->shopPanel->background : nullptr;
    if (name == "input") return main->inputBox;
    if (name == "browser") return main->fileBrowser ? main->fileBrowser->screen : nullptr;
    return nullptr;
}

// A panel's button by its 1-based place or by a piece of its picture's name.
bool TestModeApp::ButtonOnScreen(const std::string& panelName, const std::string& which, float* x,
                                 float* y) const {
    // Gives the button's middle whether or not it is shown or free to click, which the list
    // command needs. On false the two results are left as they were.
    Panel* panel = NamedPanel(panelName);
    PushButton* b = FindNamedButton(panelName, which);
    if (!panel || !b || !game) return false;
    *x = panel->x + b->x + b->width * 0.5f;
    *y = float(game->screenHeight) - (panel->y + b->y + b->height * 0.5f);
    return true;
}

// Sliders are known for the shop panel alone, and only while it is shown; anything else gives
// null.
SliderButton* TestModeApp::NamedSlider(const std::string& panel, const std::string& name) const {
    auto* main = game && game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    ShopPanel* shop = main && panel == "shop" ? main->shopPanel : nullptr;
    if (!shop || !shop->visible) return nullptr;
    if (name == "rent") return shop->rentSlider;
    if (name == "markup") return shop->markupSlider;
    return nullptr;
}

// A button can be named in three ways, tried in this order: by the name of its handler, by its
// number, or by the word in its picture's name. When several fit in the same way, the first one
// found is taken.
PushButton* TestModeApp::FindNamedButton(const std::string& panelName,
                                         const std::string& which) const {
    Panel* panel = NamedPanel(panelName);
    if (!panel || !game) return nullptr;
    static const struct {
        const char* name;
        ButtonHandler handler;
    } kHandlers[] = {{"freeplay", FrontEnd::OnFreePlay},
                     {"scenarios", FrontEnd::OnScenarios},
                     {"quit", FrontEnd::OnQuit},
                     {"easy", FrontEnd::OnEasy},
                     {"medium", FrontEnd::OnMedium},
                     {"hard", FrontEnd::OnHard},
                     {"start", FrontEnd::OnFreePlayStart},
                     {"freeplay.load", FrontEnd::OnFreePlayLoad},
                     {"level.up", FrontEnd::OnLevelUp},
                     {"level.down", FrontEnd::OnLevelDown},
                     {"scenario.next", FrontEnd::OnScenarioNext},
                     {"scenario.play", FrontEnd::OnScenarioPlay},
                     {"scenario.back", FrontEnd::OnScenarioBack},
                     {"storey.up", NavPanel::OnStoreyUp},
                     {"storey.down", NavPanel::OnStoreyDown},
                     {"pause", NavPanel::OnPause},
                     {"speed1", NavPanel::OnSpeed1},
                     {"speed2", NavPanel::OnSpeed2},
                     {"speed3", NavPanel::OnSpeed3},
                     {"ok", panelName == "input" ? InputBox::OnOk : DialogBox::OnOk},
                     {"cancel", panelName == "input" ? InputBox::OnCancel : DialogBox::OnCancel},
                     {"browser.save", LoadSaveScreen::OnSave},
                     {"browser.load", LoadSaveScreen::OnLoad},
                     {"browser.cancel", LoadSaveScreen::OnCancel},
                     {"browser.up", LoadSaveScreen::OnScrollUp},
                     {"browser.down", LoadSaveScreen::OnScrollDown},
                     {"staff", OnStaffPanel},
                     {"hire", StaffPanel::OnHire},
                     {"maintenance", StaffPanel::OnMaintenance},
                     {"security", StaffPanel::OnSecurity},
                     {"personnel", StaffPanel::OnPersonnel},
                     {"apply", ShopPanel::Apply},
                     {"shop.cancel", ShopPanel::Cancel}};
    // A name from the table whose handler is on no button of this panel does not end the search;
    // the word is then tried as a picture's word below.
    for (const auto& h : kHandlers)
        if (which == h.name)
            if (PushButton* b = panel->FindButton(h.handler)) return b;
    int64_t index = 0;
    const bool byIndex = ToInt(which, &index);
    int64_t k = 0;
    for (PanelChild* child = panel->children; child; child = child->next) {
        PushButton* b = child->button;
        if (!b) continue;
        // Children without a button are not counted, so number 1 is the first button and not the
        // first child.
        ++k;
        if (byIndex ? k == index : ButtonWord(b) == which) return b;
    }
    return nullptr;
}

// Finds the row by the entry it shows at this moment, since rows are filled anew as the list is
// paged. *why is set exactly when the result is null, and it tells a locked entry from one on
// another page and from one that is not in the list.
PushButton* TestModeApp::EntryRow(const std::string& listName, const std::string& name,
                                  std::string* why) const {
    auto* main = game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    CatalogueList* list = NamedList(main, listName);
    if (!list) {
        *why = "no such list";
        return nullptr;
    }
    if (!list->visible) {
        *why = "the list is not shown";
        return nullptr;
    }
    for (PanelChild* child = list->children; child; child = child->next) {
        PushButton* row = child->button;
        ListedObject* entry =
            row && row->legendIndex >= 3 ? list->RowEntry(row->legendIndex) : nullptr;
        if (!entry || EntryName(entry) != name) continue;
        if (TypeLocked(entry)) {
            *why = "it is locked";
            return nullptr;
        }
        return row;
    }
    // Named anywhere in the list: on another page.
    for (ListedObject* o = list->items ? list->items->head : nullptr; o; o = o->next)
        if (EntryName(o) == name) {
            *why = "it is not on the list's page";
            return nullptr;
        }
    *why = "the list holds no such entry";
    return nullptr;
}

// An empty answer means that a click at (x, y) would reach the button. The tests go from the
// screen to the panel to the button to the pixel, so the reason given is the outermost one, which
// is usually what a script's author has to mend.
std::string TestModeApp::WhyNotClickable(const std::string& panelName, PushButton* b, float x,
                                         float y) const {
    Panel* panel = NamedPanel(panelName);
    if (!game || !panel || !b) return "no such button";
    const bool frontEnd = panelName.rfind("frontend.", 0) == 0;
    const bool inGame = game->state == 16 || game->state == 32;
    // The browser and the boxes show in the front end and in a game.
    const bool anywhere = panelName == "browser" || panelName == "dialog" || panelName == "input";
    // States 16 and 32 count as being in a game, and 8 as the front end. A panel may still be
    // marked visible while the game is on another screen, so the flag below is not enough.
    if (!anywhere && (frontEnd ? game->state != 8 : !inGame)) return "its screen is not shown";
    if (!panel->visible) return panelName + " is not shown";
    if (b->hidden && !dynamic_cast<ToggleButton*>(b)) return "it is hidden";
    if (!b->enabled) return "it is disabled";
    if (game->modalPanel && game->modalPanel != static_cast<void*>(panel))
        return "a box is open over it";
    // Buttons are hit where their picture is opaque, so one with a hole in the middle cannot be
    // clicked at the point the script uses.
    if (!ButtonHit(panel, b, x, y)) return "it is not drawn at the middle of its rectangle";
    // The layers are those of the main panel in play, so covers are not asked about in the front
    // end.
    if (inGame && !frontEnd) {
        const std::string cover = CoverAt(x, y, panel);
        if (!cover.empty()) return "covered by " + cover;
    }
    return {};
}

// Gives the name of the topmost thing drawn at the point, or an empty string. With above given,
// just what is drawn over that panel counts, and the panel does not cover itself; with null every
// shown layer counts.
std::string TestModeApp::CoverAt(float x, float y, const Panel* above) const {
    auto* main = game ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    if (!main) return {};
    const std::vector<Layer> layers = InGameLayers(main);
    // Only the open box takes clicks; the message window, while shown, alone
    // of the rest.
    if (game->modalPanel && game->modalPanel != static_cast<const void*>(above)) {
        // The box is looked up to give it a name and covers the whole screen, wherever the point
        // is. A box that is not among the layers still covers, under a general name.
        for (const Layer& l : layers)
            if (l.panel && static_cast<const void*>(l.panel) == game->modalPanel) return l.name;
        return "an open box";
    }
    const Panel* window = main->messageTicker ? main->messageTicker->window : nullptr;
    // Like a box, the message window blocks by being shown and not by lying over the point.
    if (window && window->visible && window != above) return "message window";
    bool past = above == nullptr;
    std::string top;
    // Asked about "nav", the layers up to it are passed over, and those drawn later, such as the
    // dialog, are tested. The loop does not stop at a hit: the list runs from the bottom up, so
    // the last one found is on top.
    for (const Layer& l : layers) {
        if (l.panel && l.panel == above) {
            past = true;
            continue;
        }
        if (!past || !l.shown) continue;
        bool hit = false;
        if (l.panel) {
            hit = PanelHit(l.panel, x, y);
        } else {
            const float point[2] = {x, y};
            hit = l.picture->HitTest(point) != 0;
        }
        if (hit) top = l.name;
    }
    return top;
}

// A number from 0 to below - 1, and 0 for a range of nothing, without drawing. Each other call
// takes the next number of the sequence, so adding, dropping or reordering a roll changes the
// later choices of the same seed and old logs can no longer be replayed.
uint32_t TestModeApp::MonkeyRoll(uint32_t below) {
    return below ? uint32_t(SplitMix(&monkeyRandom) % below) : 0;
}

// Each line gives the frame, the game's state and the action. It is flushed at once, so that after
// a crash the log still ends with the last thing the monkey did.
void TestModeApp::MonkeyNote(const std::string& what) {
    if (!monkeyLog) return;
    std::fprintf(monkeyLog, "%lld %d %s\n", static_cast<long long>(frame), game ? game->state : 0,
                 what.c_str());
    std::fflush(monkeyLog);
}

// Collects the places a click would reach now, by the tests WhyNotClickable also makes, so the
// monkey presses what a player could press. The name of a target is its panel and its word, and
// MonkeyStep weighs targets by it.
std::vector<TestModeApp::MonkeyTarget> TestModeApp::MonkeyTargets() const {
    std::vector<MonkeyTarget> out;
    if (!game) return out;
    auto* main = game->mainPanel ? dynamic_cast<MainPanel*>(game->mainPanel) : nullptr;
    const bool frontEnd = game->state == kFrontEnd;
    const bool inGame = game->state == kPlaying || game->state == kDemolish;
    std::vector<std::pair<std::string, const Panel*>> panels;
    if (frontEnd) {
        for (const char* name : {"frontend.main", "frontend.freeplay", "frontend.scenarios",
                                 "browser", "dialog", "input"})
            panels.emplace_back(name, NamedPanel(name));
        // The options page has no name in NamedPanel, so it is added by its pointer.
        if (auto* front = game->frontEnd ? dynamic_cast<FrontEnd*>(game->frontEnd) : nullptr)
            panels.emplace_back("frontend.options", front->optionsScreen);
    } else if (inGame) {
        for (const Layer& l : InGameLayers(main))
            if (l.panel) panels.emplace_back(l.name, l.panel);
    }
    for (const auto& [name, panel] : panels) {
        if (!panel || !panel->visible) continue;
        if (game->modalPanel && game->modalPanel != static_cast<const void*>(panel)) continue;
        for (const PanelChild* child = panel->children; child; child = child->next) {
            PushButton* b = child->button;
            if (!b || (b->hidden && !dynamic_cast<ToggleButton*>(b)) || !b->enabled) continue;
            // Left out because it would end the game and the run with it.
            if (b->handler == FrontEnd::OnQuit) continue;
            const float x = panel->x + b->x + b->width * 0.5f;
            const float y = float(game->screenHeight) - (panel->y + b->y + b->height * 0.5f);
            if (!ButtonHit(panel, b, x, y)) continue;
            if (inGame && !CoverAt(x, y, panel).empty()) continue;
            out.push_back({name + " " + ButtonWord(b), x, y});
        }
    }
    // The listed files of an open load or save screen.
    const LoadSaveScreen* screen = main && main->fileBrowser ? main->fileBrowser->screen : nullptr;
    // The place within a row is worked out as in RowOnScreen, and a change to one has to be made
    // in the other.
    if (screen && screen->visible) {
        const LoadSaveLayout& l = screen->layout;
        int32_t row = 0;
        for (const DirectoryEntry* e = screen->firstVisible; e && row < screen->visibleRows;
             e = e->next, ++row)
            out.push_back({"row " + Narrow(e->name.c_str()), l.panelX + l.listX + 10.0f,
                           float(game->screenHeight) - l.panelY - l.listY +
                               (float(row) - 0.5f) * screen->RowHeight()});
    }
    return out;
}

// Called once per frame while the monkey is on. The counting of states and results comes first and
// is done in frames without an action too; after it come at most one action and the choice of the
// frame for the next.
void TestModeApp::MonkeyStep() {
    if (!game) return;
    if (game->state != monkeyState) {
        monkeyState = game->state;
        ++monkeyEntered[monkeyState];
    }
    // Counted on the frame the result comes up: monkeyOver holds the answer of the frame before,
    // so a result left up for a thousand frames counts once.
    const bool over = (game->state == kPlaying || game->state == kDemolish) && game->PlayOver();
    if (over && !monkeyOver) MonkeyNote("result screen");
    monkeyResults += over && !monkeyOver ? 1 : 0;
    monkeyOver = over;
    // Both have to be over, the pause and the input of the last action, which can take longer than
    // the pause. Without the second test a new action could begin in the middle of a drag.
    if (frame < monkeyNextAt || ShellInputScriptBusy()) return;
    const bool frontEnd = game->state == kFrontEnd;
    const bool inGame = game->state == kPlaying || game->state == kDemolish;
    // In other states there is nothing to press. It looks again five frames later, and neither a
    // step nor a random number is used up.
    if (!frontEnd && !inGame) {
        monkeyNextAt = frame + 5;
        return;
    }
    ++monkeySteps;
    // Between 2 and 31 frames, unless the action below sets a longer one.
    int64_t pause = 2 + MonkeyRoll(30);
    const float w = float(game->screenWidth), h = float(game->screenHeight);
    auto where = [](float x, float y) {
        return " at " + std::to_string(int(x)) + " " + std::to_string(int(y));
    };
    // A random block of the storey in view that shows and takes a click.
    auto pickBlock = [&](float* x, float* y, std::string* name) {
        MallMap* map = game->map;
        if (!map || map->gridWidth <= 0 || map->gridDepth <= 0) return false;
        // Twelve tries at most, so a view with no block in reach ends the search. A failed search
        // still counts as a step; the action is simply left out.
        for (int tries = 0; tries < 12; ++tries) {
            const int32_t c = int32_t(MonkeyRoll(uint32_t(map->gridWidth)));
            const int32_t r = int32_t(MonkeyRoll(uint32_t(map->gridDepth)));
            const int32_t side = int32_t(MonkeyRoll(5));
            static const int32_t kSides[] = {0, block_bits::kNorth, block_bits::kEast,
                                             block_bits::kSouth, block_bits::kWest};
            if (BlockSideOnScreen(c, r, kSides[side], x, y, false) &&
                CoverAt(*x, *y, nullptr).empty()) {
                *name = "block " + std::to_string(c) + " " + std::to_string(r);
                return true;
            }
        }
        return false;
    };
    // The roll is split into bands out of 1000. In play: 470 clicks on the interface, 150 clicks
    // on blocks, 60 drags, 70 names, 110 keys, 40 clicks at random points, 25 wheel turns, 25
    // edges, 10 focus changes, 10 window changes and 30 waits. In the front end there are no
    // blocks, and the interface takes those two bands as well.
    const uint32_t roll = MonkeyRoll(1000);
    // Over a result screen it often waits, as a player leaves one up.
    const bool idle = roll >= 970 || (over && MonkeyRoll(3) == 0);
    float x = 0, y = 0, x1 = 0, y1 = 0;
    std::string name;
    // A long wait lasts 600 to 3599 frames, a short one 20 to 419. Over a result screen it is a
    // long one in each case.
    if (idle) {
        // A while of doing nothing; now and then a long one.
        pause =
            (inGame && MonkeyRoll(8) == 0) || over ? 600 + MonkeyRoll(3000) : 20 + MonkeyRoll(400);
        MonkeyNote("wait " + std::to_string(pause));
    } else if (roll >= 940 && roll < 950) {
        // The window resized or minimised a while, then as it was.
        static const int32_t kSizes[][2] = {{640, 480}, {1024, 768}, {500, 300}, {1280, 600}};
        const auto& size = kSizes[MonkeyRoll(4)];
        const uint32_t hold = 5 + MonkeyRoll(60);
        if (MonkeyRoll(3) == 0) {
            MonkeyNote("minimised for " + std::to_string(hold));
            Input("minimise\nframe " + std::to_string(hold) + "\nrestore\nframe\n");
        } else {
            MonkeyNote("resized to " + std::to_string(size[0]) + " " + std::to_string(size[1]) +
                       " for " + std::to_string(hold));
            // The window goes back to the game's own screen size in the same input script, and no
            // new action begins before that script is done, so the places worked out later fit the
            // window again.
            Input("resize " + std::to_string(size[0]) + " " + std::to_string(size[1]) + "\nframe " +
                  std::to_string(hold) + "\nresize " + std::to_string(game->screenWidth) + " " +
                  std::to_string(game->screenHeight) + "\nframe\n");
        }
    } else if (roll < 450 || roll >= 950 || (frontEnd && roll < 660)) {
        const std::vector<MonkeyTarget> targets = MonkeyTargets();
        if (!targets.empty()) {
            // The ways between the screens (saves, loads, scenarios, games
            // started and left) weigh three times the rest.
            static const char* const kWays[] = {"browser", "row ", "option", "save",
                                                "load",    "scen", "play",   "start",
                                                "free",    "exit", "ok"};
            std::vector<uint32_t> weights;
            uint32_t total = 0;
            for (const MonkeyTarget& t : targets) {
                uint32_t weight = 1;
                // The words are looked for in the whole name, panel and button, so all the buttons
                // of the browser weigh three because the panel's name has the word.
                for (const char* way : kWays)
                    if (t.name.find(way) != std::string::npos) weight = 3;
                weights.push_back(weight);
                total += weight;
            }
            // The roll is below the sum of the weights, so the loop ends on a target before the
            // list does. With the weights 1, 3 and 1 a pick of 3 leaves 2 after the first target,
            // which is less than 3, so the second is taken; it gets the picks 1, 2 and 3.
            uint32_t pick = MonkeyRoll(total);
            size_t k = 0;
            while (pick >= weights[k]) pick -= weights[k++];
            const MonkeyTarget& t = targets[k];
            const bool right = MonkeyRoll(10) == 0;
            MonkeyNote(std::string(right ? "rclick " : "click ") + t.name + where(t.x, t.y));
            Pointer("down", t.x, t.y, right ? 3 : 1);
            Pointer("up", t.x, t.y, right ? 3 : 1);
        }
    } else if (roll < 600) {
        if (inGame && pickBlock(&x, &y, &name)) {
            const bool right = MonkeyRoll(6) == 0;
            MonkeyNote(std::string(right ? "rclick " : "click ") + name + where(x, y));
            Pointer("down", x, y, right ? 3 : 1);
            Pointer("up", x, y, right ? 3 : 1);
        }
    } else if (roll < 660) {
        std::string to;
        // The second block is looked for only when the first was found, and nothing is sent until
        // both are known. The two may be the same block.
        if (inGame && pickBlock(&x, &y, &name) && pickBlock(&x1, &y1, &to)) {
            MonkeyNote("drag " + name + " to " + to);
            Pointer("down", x, y);
            Input("frame 3\n");
            Pointer("move", (x + x1) * 0.5f, (y + y1) * 0.5f);
            Pointer("move", x1, y1);
            Input("frame 3\n");
            Pointer("up", x1, y1);
        }
    } else if (roll < 730) {
        // A name for the save and load screens, now and then one they refuse.
        static const char* const kNames[] = {"monkey",
                                             "m1",
                                             "m2",
                                             "Mall 3",
                                             "a/b",
                                             "..",
                                             "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
        std::string text;
        // Three times out of four a name from the list, otherwise 1 to 12 random characters, among
        // them slashes and dots, which a file name cannot freely hold. It is typed wherever the
        // game is, whether or not a box is open for it.
        const uint32_t kind = MonkeyRoll(4);
        if (kind < 3) {
            text = kNames[MonkeyRoll(sizeof kNames / sizeof *kNames)];
        } else {
            static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789 ._-/\\";
            for (uint32_t n = 1 + MonkeyRoll(12); n > 0; --n)
                text += kChars[MonkeyRoll(sizeof kChars - 1)];
        }
        // Two times out of three nothing is erased, so names also grow onto what is already in the
        // box.
        const uint32_t erase = MonkeyRoll(3) == 0 ? MonkeyRoll(20) : 0;
        MonkeyNote("erase " + std::to_string(erase) + " text " + text);
        for (uint32_t i = 0; i < erase; ++i)
            Input("key down 14\ntext \b\nframe\nkey up 14\nframe\n");
        TypeText(text);
        // One time in three Enter follows, which lets a typed name be used at once.
        if (MonkeyRoll(3) == 0) Input("key down 28\ntext \r\nframe\nkey up 28\nframe\n");
    } else if (roll < 840) {
        // Keys of play: the camera's, turns, follow, delete, Enter, Escape
        // (in the front end only where a box takes it: else it quits).
        static const uint8_t kKeys[] = {0x11, 0x1E, 0x1F, 0x20, 0x10, 0x12, 0xC8, 0xD0,
                                        0xCB, 0xCD, 0x33, 0x34, 0x2E, 0xD3, 0x1C, 0x32,
                                        0x0F, 0x39, 0x3B, 0x01, 0x01, 0x01};
        uint8_t key = kKeys[MonkeyRoll(sizeof kKeys)];
        // The key 0x01 stands in the table three times to come up more often. In the front end
        // without a box it is replaced by the space key, so the monkey does not end its own run.
        if (key == 0x01 && frontEnd && !game->modalPanel) key = 0x39;
        const uint32_t modifier = MonkeyRoll(8);
        // One time in eight with 0x2A held, left Shift, and one in eight with 0x1D, left Ctrl. The
        // modifier goes down a frame before the key and up after it.
        const int32_t held = modifier == 0 ? 0x2A : modifier == 1 ? 0x1D : 0;
        const uint32_t hold = 1 + (MonkeyRoll(3) == 0 ? MonkeyRoll(40) : 0);
        MonkeyNote("key " + std::to_string(key) + " held " + std::to_string(hold) +
                   (held ? " with " + std::to_string(held) : std::string()));
        std::string s;
        if (held) s += "key down " + std::to_string(held) + "\nframe\n";
        s += "key down " + std::to_string(key) + "\nframe " + std::to_string(hold) + "\nkey up " +
             std::to_string(key) + "\nframe\n";
        if (held) s += "key up " + std::to_string(held) + "\nframe\n";
        Input(s);
    } else if (roll < 880) {
        x = float(MonkeyRoll(uint32_t(w)));
        y = float(MonkeyRoll(uint32_t(h)));
        // One time in four the right button, and one in eight of the rest button 2. The point is
        // not tested for what lies there, so these clicks also reach places between and beside the
        // targets.
        const int button = MonkeyRoll(4) == 0 ? 3 : MonkeyRoll(8) == 0 ? 2 : 1;
        MonkeyNote("press " + std::to_string(button) + where(x, y));
        Pointer("down", x, y, button);
        Pointer("up", x, y, button);
    } else if (roll < 905) {
        // From -3 to 3 steps; a 0 would do nothing and becomes 1.
        const int32_t steps = int32_t(MonkeyRoll(7)) - 3;
        MonkeyNote("wheel " + std::to_string(steps ? steps : 1));
        Input("wheel " + std::to_string(steps ? steps : 1) + "\nframe\n");
    } else if (roll < 930) {
        // The pointer held at an edge scrolls the view, then back in.
        static const float kEdges[][2] = {{0.0f, 0.5f}, {1.0f, 0.5f}, {0.5f, 0.0f}, {0.5f, 1.0f}};
        const auto& e = kEdges[MonkeyRoll(4)];
        // Two pixels short of the far edge: on a screen 800 wide the right edge is held at 798,
        // which keeps the point inside the frame.
        x = std::min(e[0] * w, w - 2.0f);
        y = std::min(e[1] * h, h - 2.0f);
        const uint32_t hold = 5 + MonkeyRoll(40);
        MonkeyNote("edge" + where(x, y) + " for " + std::to_string(hold));
        Pointer("move", x, y);
        Input("frame " + std::to_string(hold) + "\n");
        // Back to the middle, so the view does not go on scrolling through the actions that
        // follow.
        Pointer("move", w * 0.5f, h * 0.5f);
    } else if (roll < 940) {
        MonkeyNote("focus lost and gained");
        Input("focus lost\nframe 3\nfocus gained\nframe\n");
    }
    // Counted from now and not from the end of the action's input; if that runs longer, the busy
    // test at the top holds the next action back.
    monkeyNextAt = frame + pause;
}
