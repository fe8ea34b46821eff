// Windows-style file access on Linux: '\' is read as '/', names that do not
// exist as written are looked up case-insensitively folder by folder, and text
// files opened for reading drop the CR of CRLF.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// The path with every '\' turned into '/'.
std::string NormalisePath(const char* path);

// The existing file or folder whose name matches `path` ignoring case, folder
// by folder; the normalised path itself when it exists or nothing matches.
std::string ResolvePathNoCase(const char* path);

// fopen with the rules above. Modes with 'r' and without '+' resolve the name
// case-insensitively; "r" and "rt" (no 'b') give a stream without CRs.
FILE* OpenFile(const char* path, const char* mode);

} // namespace platform
