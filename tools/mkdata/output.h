// The generated data set, held in memory until it is written: every file is
// checked against the naming rules of the game's data before it is accepted.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace mkdata {

using Bytes = std::vector<uint8_t>;

// A file or path the generator refuses.
struct DataError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Words the game looks for inside model paths and the kinds of objects they
// mark; a path may only contain the ones it means.
const std::vector<std::string>& TriggerWords();

// Checks one path relative to the data folder ("models/objects/floor.dff");
// `meant` lists the trigger words the file is meant to carry. Throws DataError.
void CheckPath(const std::string& path, const std::set<std::string>& meant = {});

class OutputSet;
// The "./data/" paths that tables and setup.bin name but the set lacks, as
// "<file>: <path>".
std::vector<std::string> MissingReferences(const OutputSet& out);

class OutputSet {
public:
    // Adds a file; a second file at the same path or a refused path throws.
    void Add(const std::string& path, Bytes bytes, const std::set<std::string>& meant = {});
    void AddText(const std::string& path, const std::string& text,
                 const std::set<std::string>& meant = {});
    // An empty folder that must exist.
    void AddFolder(const std::string& path);

    const std::map<std::string, Bytes>& Files() const { return m_files; }
    const std::set<std::string>& Folders() const { return m_folders; }
    const Bytes* Find(const std::string& path) const;
    uint64_t TotalBytes() const;

    // Writes every file under `root` (created as needed), in path order.
    void WriteTo(const std::string& root) const;

private:
    std::map<std::string, Bytes> m_files;
    std::set<std::string> m_folders;
};

} // namespace mkdata
