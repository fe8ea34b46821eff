/*
 * Keeps the numbered scenario list in the setup data in step with the files on disk, and finds
 * which level a world path belongs to. RefreshScenarioList first closes gaps, then appends newly
 * found files, and only then builds the thumbnails, because that last pass reads the entries back
 * from the setup data. SelectScenarioFile turns the preview's number into a path through the same
 * entries. An entry reading "0" stands for an unused number throughout.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/picture.h"
#include "app/framework/setup.h"
#include "app/framework/strings.h"
#include "game/mall/scenario.h"
#include "game/mall/vorngame.h"

namespace {

constexpr const char* kList = "Scenarios";
constexpr const char* kFolder = "./data/Scenarios/";

std::string Key(int32_t n) { return std::to_string(n); }

std::string Entry(int32_t n) {
    char value[257];
    ReadSetupString(kList, Key(n).c_str(), "0", value, sizeof value);
    return value;
}

// A dot before the last slash belongs to a folder, so "./data/x" comes back unchanged instead of
// being cut to nothing.
std::string Stem(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Companions are removed only for a plain "sc*.kxs" name inside the folder.
bool MayRemoveCompanions(const std::string& entry) {
    const size_t prefix = std::strlen(kFolder);
    if (entry.compare(0, prefix, kFolder) != 0) return false;
    const std::string name = entry.substr(prefix);
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
        return false;
    // More than six characters means at least one between "sc" and the extension: "sc1.kxs" passes
    // with seven, "sc.kxs" does not.
    return name.size() > 6 && (name[0] == 's' || name[0] == 'S') &&
           (name[1] == 'c' || name[1] == 'C') && Stem(name).size() + 4 == name.size() &&
           (name.substr(name.size() - 4) == ".kxs" || name.substr(name.size() - 4) == ".KXS");
}

void RemoveCompanions(const std::string& entry) {
    if (!MayRemoveCompanions(entry)) return;
    // For "sc12.kxs" the names tried end in "sc12.dat", "sc12s.dat", "sc12s.kxs" and "sc12
    // grab.bmp".
    const std::string stem = Stem(entry);
    for (const char* suffix : {".dat", "s.dat", "s.kxs", " grab.bmp"}) {
        const std::string path = stem + suffix;
        if (DataFileExists(path.c_str())) RemoveDataFile(path.c_str());
    }
}

} // namespace

int32_t RefreshScenarioList(VornGame* game, Scenario* preview, std::vector<Picture*>& thumbnails) {
    const int32_t oldTotal = ReadSetupInt(kList, "total", 0);
    // Read once and left unchanged, so the comparisons below stay in the old numbering even after
    // the setting has been rewritten.
    const int32_t chosen = ReadSetupInt("Game Data", "Scenario", 0);
    int32_t next = 1;
    // next is the number the next surviving entry gets and never exceeds old, so a move only
    // overwrites a slot already handled. If entry 2 of three has lost its file, entry 3 is written
    // as 2 and key 3 is removed. Entries beyond the old total are still taken while they follow
    // without a gap.
    for (int32_t old = 1;; ++old) {
        const std::string entry = Entry(old);
        if (entry == "0") {
            // Gaps are passed over up to the old total.
            if (old >= oldTotal) break;
            continue;
        }
        if (DataFileExists(entry.c_str())) {
            if (next < old) {
                WriteSetupString(kList, Key(next).c_str(), entry.c_str());
                WriteSetupString(kList, Key(old).c_str(), nullptr);
                if (chosen == old) {
                    WriteSetupString("Game Data", "Scenario", Key(next).c_str());
                    if (preview) preview->number = next;
                }
            }
            ++next;
        } else {
            RemoveCompanions(entry);
            WriteSetupString(kList, Key(old).c_str(), nullptr);
            if (chosen == old) {
                WriteSetupString("Game Data", "Scenario", "0");
                if (preview) preview->number = 0;
            }
        }
    }
    int32_t total = next - 1;
    WriteSetupString(kList, "total", Key(total).c_str());

    // The old pictures are freed here, so pointers the caller copied out of the vector are no
    // longer valid.
    for (Picture* picture : thumbnails) delete picture;
    thumbnails.clear();

    std::vector<std::string> listed;
    for (int32_t i = 1; i <= total; ++i) listed.push_back(FileName(Entry(i)));
    for (const std::string& name : FindDataFiles((std::string(kFolder) + "sc*.kxs").c_str())) {
        const size_t dot = name.find_last_of('.');
        // A name with 's' before the dot, such as "sc12s.kxs", is the companion of another
        // scenario and gets no entry of its own.
        if (dot == std::string::npos || dot == 0 || name[dot - 1] == 's') continue;
        bool known = false;
        for (const std::string& l : listed) known = known || l == name;
        if (known) continue;
        ++total;
        // Adding the name here keeps a repeated search result from being listed twice.
        listed.push_back(name);
        WriteSetupString(kList, "total", Key(total).c_str());
        WriteSetupString(kList, Key(total).c_str(), (kFolder + name).c_str());
    }
    if (game) game->scenarioCount = total;

    for (int32_t i = 1; i <= total; ++i) {
        const std::string picture = Stem(Entry(i)) + " grab.bmp";
        thumbnails.push_back(game ? new Picture(game, picture.c_str(), 0, 0, 1, nullptr, 1)
                                  : nullptr);
    }
    return total;
}

// A number of 0 is changed to 1 in the previewed scenario itself, so the first entry is selected
// by default. The buffer is filled before the file is checked, so its content means nothing when
// null is returned.
char16_t* SelectScenarioFile(ScenarioPreview& preview, char16_t* out) {
    preview.scenarioFlag = 0;
    int32_t number = 1;
    if (preview.scenario) {
        if (preview.scenario->number == 0) preview.scenario->number = 1;
        number = preview.scenario->number;
    }
    const std::string entry = Entry(number);
    Utf8ToUtf16(entry.c_str(), entry.size(), out, 256);
    if (!DataFileExists(entry.c_str())) {
        preview.Drop();
        return nullptr;
    }
    return out;
}

int32_t FindWorldLevelIndex(VornGame* game, const char* worldPath) {
    int32_t index = 0;
    const int32_t count = game ? game->levelCount : 0;
    for (int32_t i = 1; worldPath && i <= count; ++i) {
        char key[257];
        ReadSetupString("Level Data", Key(i).c_str(), "", key, sizeof key);
        // A missing key matches nothing.
        if (key[0] && std::strstr(worldPath, key)) index = i - 1;
    }
    return index + 1;
}

int32_t FindWorldLevelIndexOfFile(VornGame* game, const char16_t* mapFile) {
    const std::string path = ScenarioUtf8(mapFile ? mapFile : u"");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return 1;
    char line[257];
    std::string world;
    // The path line is read inside the loop body and does not count towards the ten, so a marker
    // on the tenth line still gets its path from the eleventh.
    for (int i = 0; i < 10 && ReadBoundedLine(file, line, 256); ++i) {
        if (std::strcmp(line, "<WORLD>") == 0) {
            if (ReadBoundedLine(file, line, 256)) world = line;
            break;
        }
    }
    std::fclose(file);
    return world.empty() ? 1 : FindWorldLevelIndex(game, world.c_str());
}
