/*
 * Gathers the generated files in memory and refuses badly named or badly formed ones as they come
 * in, so that nothing reaches the disk until WriteTo is called. AddText checks the lines of a text
 * and hands it to Add, which runs CheckPath on the path and then stores the bytes under it.
 * Refusals are thrown as DataError before the set is changed. MissingReferences reads the finished
 * set, so it is of use only after the last file has been added.
 */
#include "tools/mkdata/output.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace mkdata {

// Matching is by plain substring and case counts, so a word also hits inside a longer one:
// "models/objects/golden.dff" holds "old" and is refused unless "old" is meant.
const std::vector<std::string>& TriggerWords() {
    static const std::vector<std::string> words = {
        "tree",   "detail",  "vehicle", "base",     "train1", "bus1",  "foot1",  "car1",
        "skybox", "_RD",     "_SP",     "smoke",    "entran", "shaft", "stairs", "spec",
        "atr",    "land",    "debris",  "damage",   "EX_",    "lift",  "food",   "old",
        "celeb",  "shopper", "staff",   "criminal", "dog"};
    return words;
}

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw DataError("refused path \"" + path + "\": " + why);
}

bool AllowedChar(char c) {
    // The cast matters: isalnum is undefined for negative values, which a plain char can have for
    // bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == '/' || c == ' ';
}

// Counts unbroken stretches of digits, not digits: "a12b3" has 2. A run is counted at its first
// digit, the one with no digit before it.
int DigitRuns(const std::string& s) {
    int runs = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i])) &&
            (i == 0 || !std::isdigit(static_cast<unsigned char>(s[i - 1])))) {
            ++runs;
        }
    }
    return runs;
}

// Digits the game reads out of model paths.
void CheckModelDigits(const std::string& path, const std::string& folder, const std::string& name) {
    // A name longer than 4 characters also makes the look at the fifth character from the end
    // valid further down.
    const bool model = name.size() > 4 && name.compare(name.size() - 4, 4, ".dff") == 0;
    if (!model) return;
    if (path.rfind("models/shops/", 0) == 0) {
        // The first digit run of the whole path is the shop's variant, 1..7,
        // the one digit before the extension.
        const char variant = name[name.size() - 5];
        // "bakery3.dff" in a folder without digits passes; "bakery3_b.dff" does not, as 'b' stands
        // before the extension.
        if (DigitRuns(folder) != 0 || DigitRuns(name) != 1 || variant < '1' || variant > '7') {
            Refuse(path, "a shop model needs one variant digit 1-7 right before .dff");
        }
    }
    // A 5 or 7 in a special room's path moves its door back.
    if (path.rfind("models/spec/", 0) == 0 && path.find_first_of("57") != std::string::npos) {
        Refuse(path, "a special room path holding 5 or 7");
    }
    // A shaft's first digit run names its car and door animations.
    if (name.find("shaft") != std::string::npos && DigitRuns(path) != 1) {
        Refuse(path, "a shaft model needs exactly one digit run");
    }
}

} // namespace

// General rules come first, then those tied to a folder, and last the meant words. The first
// broken rule throws, so a path with several problems reports only one.
void CheckPath(const std::string& path, const std::set<std::string>& meant) {
    // Has to come first, as front() and back() need a non-empty string.
    if (path.empty()) Refuse(path, "empty");
    if (path.front() == '/' || path.back() == '/') Refuse(path, "not a relative file path");
    for (char c : path) {
        if (!AllowedChar(c)) Refuse(path, "character outside the portable set");
    }
    size_t start = 0;
    while (start <= path.size()) {
        // find gives npos, the largest size_t, when no slash is left, so the minimum turns it into
        // the end of the path and the last component is checked like the others.
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") Refuse(path, "empty or dot component");
        if (part.front() == ' ' || part.back() == ' ') Refuse(path, "blank at a name's end");
        start = end + 1;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.rfind('.');
    // Only the extension must be lower-case; capitals in the rest of the name, as in
    // "tvscreenANIM01.png", are accepted.
    if (dot != std::string::npos) {
        for (char c : name.substr(dot + 1)) {
            if (std::isupper(static_cast<unsigned char>(c))) Refuse(path, "upper-case extension");
        }
    }
    // Texture names are dictionary keys of at most 31 characters; effect
    // pictures are named by their whole path.
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    // The length test keeps both compare offsets from wrapping below zero on short folder names.
    const bool textureFolder =
        folder.size() >= 8 && (folder.compare(folder.size() - 8, 8, "textures") == 0 ||
                               folder.compare(folder.size() - 4, 4, "/low") == 0);
    if (textureFolder && stem.size() > 31) Refuse(path, "texture name longer than 31 characters");
    // "./data/" and "images/fx/" take 17 of the 31 characters, which leaves 14 for the file name,
    // or 10 before ".png".
    if (folder == "images/fx" && ("./data/" + path).size() > 31) {
        Refuse(path, "effect picture path longer than 31 characters");
    }
    // The inactive picture name is cut at the first "_s" of the whole path.
    if (folder.rfind("images", 0) == 0 &&
        (folder.find("_s") != std::string::npos || folder.find("_S") != std::string::npos)) {
        // Only the folder is searched, so the "_s" that ends a highlight picture's own name is
        // allowed.
        Refuse(path, "picture folder holding \"_s\"");
    }
    if (path.rfind("models/", 0) == 0) {
        const std::string full = "./data/" + path;
        for (const std::string& word : TriggerWords()) {
            // Each word found must be meant on its own, even when the folder brings it in: every
            // file under models/spec/ has to list "spec".
            if (full.find(word) != std::string::npos && !meant.count(word)) {
                Refuse(path, "holds the trigger word \"" + word + "\"");
            }
        }
        CheckModelDigits(path, folder, name);
        // Every digit run of a shopper or celebrity path becomes the variant.
        if ((full.find("shopper") != std::string::npos ||
             full.find("celeb") != std::string::npos) &&
            DigitRuns(full) > 1) {
            Refuse(path, "person path with digits besides its variant");
        }
    }
    // The other direction, for paths outside models/ too: a renamed file that lost a word its
    // caller relies on is caught here.
    for (const std::string& word : meant) {
        if (("./data/" + path).find(word) == std::string::npos) {
            Refuse(path, "lacks the trigger word \"" + word + "\" it is meant to carry");
        }
    }
}

void OutputSet::Add(const std::string& path, Bytes bytes, const std::set<std::string>& meant) {
    CheckPath(path, meant);
    if (m_files.count(path)) throw DataError("file written twice: " + path);
    m_files.emplace(path, std::move(bytes));
}

void OutputSet::AddText(const std::string& path, const std::string& text,
                        const std::set<std::string>& meant) {
    size_t lineStart = 0;
    // Runs one step past the end so that a last line without a newline is checked as well; the
    // size test comes first and keeps text[i] in range.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            // An empty line has i == lineStart and is skipped, so text[i - 1] is never taken from
            // the line before.
            if (i > lineStart && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
                throw DataError("trailing blank in " + path);
            }
            lineStart = i + 1;
        } else if (text[i] == '\r') {
            throw DataError("CR line end in " + path);
        }
    }
    // Tables are read a line of at most 255 characters at a time, and a line
    // beginning with a blank ends them.
    const bool table =
        path.size() > 4 && path.compare(path.size() - 4, 4, ".csv") == 0 && path != "lang.csv";
    for (size_t start = 0; table && start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        // The newline is not counted: 255 characters pass, 256 throw.
        if (end - start > 255) throw DataError("table line longer than 255 characters in " + path);
        if (end > start && (text[start] == ' ' || text[start] == '\t')) {
            throw DataError("table line beginning with a blank in " + path);
        }
        start = end + 1;
    }
    Add(path, Bytes(text.begin(), text.end()), meant);
}

// Finds each "./data/" in the text files, takes the name up to the next comma or line end and
// looks it up in the set. A missing file named in several places is listed once for each.
std::vector<std::string> MissingReferences(const OutputSet& out) {
    std::vector<std::string> missing;
    const std::string prefix = "./data/";
    for (const auto& [path, bytes] : out.Files()) {
        const std::string ext = path.size() > 4 ? path.substr(path.size() - 4) : "";
        // Tables, setup.bin and the map files (their world and model lines).
        const bool table = ext == ".csv" || ext == ".kxs" || ext == ".txt";
        if (!table && path != "setup.bin") continue;
        const std::string text(bytes.begin(), bytes.end());
        size_t at = 0;
        while ((at = text.find(prefix, at)) != std::string::npos) {
            // Only a path that begins a field, a value after '=' or a line counts as a reference;
            // one in the middle of other text is passed over.
            const bool fieldStart =
                at == 0 || text[at - 1] == ',' || text[at - 1] == '=' || text[at - 1] == '\n';
            const size_t end = text.find_first_of(",\n", at);
            // With no comma or newline left, `end` is npos and the length is huge; substr cuts it
            // at the end of the text.
            const std::string named = text.substr(at + prefix.size(), end - at - prefix.size());
            if (fieldStart && !out.Find(named)) missing.push_back(path + ": " + prefix + named);
            at = end == std::string::npos ? text.size() : end;
        }
    }
    return missing;
}

// Folders obey the same rules as files, with no words meant, so one under models/ cannot hold a
// trigger word. Adding a folder twice does nothing.
void OutputSet::AddFolder(const std::string& path) {
    CheckPath(path);
    m_folders.insert(path);
}

// The pointer stays good while more files are added, since a std::map does not move its elements.
const Bytes* OutputSet::Find(const std::string& path) const {
    const auto it = m_files.find(path);
    return it == m_files.end() ? nullptr : &it->second;
}

uint64_t OutputSet::TotalBytes() const {
    uint64_t n = 0;
    for (const auto& [path, bytes] : m_files) n += bytes.size();
    return n;
}

// Files already under `root` are overwritten when the set has the same path and otherwise left
// alone. A failure throws at once, leaving the files before it written.
void OutputSet::WriteTo(const std::string& root) const {
    namespace fs = std::filesystem;
    fs::create_directories(root);
    for (const std::string& folder : m_folders) fs::create_directories(fs::path(root) / folder);
    for (const auto& [path, bytes] : m_files) {
        const fs::path file = fs::path(root) / path;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        // A stream that failed to open ignores the write and stays failed, so the one test after
        // it covers opening too.
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw DataError("cannot write " + file.string());
    }
}

} // namespace mkdata
