/*
 * Supplies the default file functions, thin wrappers that turn the opaque handle back into a FILE*
 * for the C library, and installs them in the engine's table. FileExists works through whatever
 * table is installed, while FileNameIsAbsolute looks only at the characters of the path.
 */
#include "engine/src/plcore/fsys.h"

#include <cstdio>

#include "engine/src/engine.h"
#include "platform/files/files.h"

namespace {
FILE* F(void* h) { return static_cast<FILE*>(h); }
void* Open(const char* name, const char* mode) { return platform::OpenFile(name, mode); }
int Close(void* h) { return std::fclose(F(h)); }
size_t Read(void* buf, size_t size, size_t count, void* h) {
    return std::fread(buf, size, count, F(h));
}
size_t Write(const void* buf, size_t size, size_t count, void* h) {
    return std::fwrite(buf, size, count, F(h));
}
char* Gets(char* buf, int size, void* h) { return std::fgets(buf, size, F(h)); }
int Puts(const char* s, void* h) { return std::fputs(s, F(h)); }
int Eof(void* h) { return std::feof(F(h)); }
int Seek(void* h, long offset, int origin) { return std::fseek(F(h), offset, origin); }
int Flush(void* h) { return std::fflush(F(h)); }
long Tell(void* h) { return std::ftell(F(h)); }
} // namespace

bool FileExists(const char* name) {
    // A file counts as existing only if it can be opened for reading.
    void* h = g_engine->fileSystem.fsOpen(name, "rb");
    if (!h) return false;
    g_engine->fileSystem.fsClose(h);
    return true;
}

bool FileNameIsAbsolute(const char* path) {
    if (!path) return false;
    char c = path[0];
    if (c == '\\' || c == '/') return true;
    // A letter and a colon are enough, so "c:maps" counts too; an empty path fails the letter test
    // before path[1] is read.
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && path[1] == ':';
}

int32_t FileSystemInstallDefaults() {
    // The values are matched by position, so their order must follow the members of
    // FileSystemFunctions.
    g_engine->fileSystem = FileSystemFunctions{FileExists, Open, Close, Read,  Write, Gets,
                                               Puts,       Eof,  Seek,  Flush, Tell};
    return 1;
}

FileSystemFunctions* EngineGetFileSystemFunctions() { return &g_engine->fileSystem; }
