#include "tools/mkdata/output.h"

#include <cctype>
#include <filesystem>
#include <fstream>

namespace mkdata {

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
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == '/' || c == ' ';
}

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

} // namespace

void CheckPath(const std::string& path, const std::set<std::string>& meant) {
    if (path.empty()) Refuse(path, "empty");
    if (path.front() == '/' || path.back() == '/') Refuse(path, "not a relative file path");
    for (char c : path) {
        if (!AllowedChar(c)) Refuse(path, "character outside the portable set");
    }
    size_t start = 0;
    while (start <= path.size()) {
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
    if (dot != std::string::npos) {
        for (char c : name.substr(dot + 1)) {
            if (std::isupper(static_cast<unsigned char>(c))) Refuse(path, "upper-case extension");
        }
    }
    // The inactive picture name is cut at the first "_s" of the whole path.
    if (folder.rfind("images", 0) == 0 &&
        (folder.find("_s") != std::string::npos || folder.find("_S") != std::string::npos)) {
        Refuse(path, "picture folder holding \"_s\"");
    }
    if (path.rfind("models/", 0) == 0) {
        const std::string full = "./data/" + path;
        for (const std::string& word : TriggerWords()) {
            if (full.find(word) != std::string::npos && !meant.count(word)) {
                Refuse(path, "holds the trigger word \"" + word + "\"");
            }
        }
        // Every digit run of a shopper or celebrity path becomes the variant.
        if ((full.find("shopper") != std::string::npos ||
             full.find("celeb") != std::string::npos) &&
            DigitRuns(full) > 1) {
            Refuse(path, "person path with digits besides its variant");
        }
    }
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
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            if (i > lineStart && (text[i - 1] == ' ' || text[i - 1] == '\t')) {
                throw DataError("trailing blank in " + path);
            }
            lineStart = i + 1;
        } else if (text[i] == '\r') {
            throw DataError("CR line end in " + path);
        }
    }
    Add(path, Bytes(text.begin(), text.end()), meant);
}

void OutputSet::AddFolder(const std::string& path) {
    CheckPath(path);
    m_folders.insert(path);
}

const Bytes* OutputSet::Find(const std::string& path) const {
    const auto it = m_files.find(path);
    return it == m_files.end() ? nullptr : &it->second;
}

uint64_t OutputSet::TotalBytes() const {
    uint64_t n = 0;
    for (const auto& [path, bytes] : m_files) n += bytes.size();
    return n;
}

void OutputSet::WriteTo(const std::string& root) const {
    namespace fs = std::filesystem;
    fs::create_directories(root);
    for (const std::string& folder : m_folders) fs::create_directories(fs::path(root) / folder);
    for (const auto& [path, bytes] : m_files) {
        const fs::path file = fs::path(root) / path;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!out) throw DataError("cannot write " + file.string());
    }
}

} // namespace mkdata
