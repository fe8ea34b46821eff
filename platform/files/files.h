// Windows-style file access on Linux: '\' is read as '/', names that do not
// exist as written are looked up case-insensitively folder by folder, and text
// files opened for reading drop the CR of CRLF.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The path with every '\' turned into '/'.
std::string NormalisePath(const char* path);

// The existing file or folder whose name matches `path` ignoring case, folder
// by folder; the normalised path itself when it exists or nothing matches.
std::string ResolvePathNoCase(const char* path);

// The largest file a text-mode read takes (it is held in memory).
constexpr size_t kLargestTextFile = 64u << 20;

// fopen with the rules above. Modes with 'r' and without '+' resolve the name
// case-insensitively; "r" and "rt" (no 'b') give a read-only stream of the
// file's bytes without the CR of each CRLF, held in memory (no file is made;
// it can seek; fclose frees it); null for a larger file than kLargestTextFile.
FILE* OpenFile(const char* path, const char* mode);

// The bytes as a text-mode read gives them: every CR that precedes an LF
// dropped.
std::string TextModeBytes(const char* data, size_t size);
// A whole text file read as OpenFile(path, "r") reads it; false when it is
// missing, unreadable or larger than kLargestTextFile.
bool ReadTextFile(const char* path, std::string& out);

// Windows wildcard match ignoring ASCII case: '*' any run, '?' one character;
// a name without a dot also matches as if it ended in '.' (so "*.*" and
// "1*.*" take dotless names).
bool WildcardMatch(const char* pattern, const char* name);

// The find-first and find-next listing: the entries of the pattern's folder
// (found case-insensitively) whose names match its last component, "." and
// ".." left out, in ASCII order of their upper-cased names.
std::vector<std::string> FindFiles(const char* pattern);
// True when FindFiles would list anything.
bool FindExists(const char* pattern);

} // namespace platform
