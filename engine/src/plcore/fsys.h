// The file-system table of the engine head: every engine file access goes through it.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds one function pointer per file operation, shaped like the C stdio calls but with a void*
// handle, so callers need not know what is behind it. A handle from fsOpen belongs with the other
// functions of the same table.
struct FileSystemFunctions {
    bool (*fsExists)(const char* name);
    void* (*fsOpen)(const char* name, const char* mode);
    int (*fsClose)(void* handle);
    size_t (*fsRead)(void* buffer, size_t size, size_t count, void* handle);
    size_t (*fsWrite)(const void* buffer, size_t size, size_t count, void* handle);
    char* (*fsGets)(char* buffer, int size, void* handle);
    int (*fsPuts)(const char* s, void* handle);
    int (*fsEof)(void* handle);
    int (*fsSeek)(void* handle, long offset, int origin);
    int (*fsFlush)(void* handle);
    long (*fsTell)(void* handle);
};

// Needs g_engine set, and replaces the whole table, including functions put there earlier.
int32_t FileSystemInstallDefaults();
FileSystemFunctions* EngineGetFileSystemFunctions();
bool FileExists(const char* name);
bool FileNameIsAbsolute(const char* path);
