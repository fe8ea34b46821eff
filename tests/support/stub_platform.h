// A platform layer that does nothing: no title, no messages, a clock at 0, no
// native paths, one video mode. Tests and benchmarks derive from it and
// record what they look at.
#pragma once

#include "app/framework/platform.h"

class StubPlatform : public Platform {
public:
    void SetTitle(const char*) override {}
    void ShowError(const char*) override {}
    void ShowWarning(const char*) override {}
    DebugPrintFunction GetDebugPrint() override { return nullptr; }
    uint32_t GetTime() override { return 0; }
    char* ToNativePath(const char*) override { return nullptr; }
    void FreeNativePath(char*) override {}
    char PathSeparator() override { return '/'; }
    void ShowRaster(Camera*) override {}
    int32_t ChooseVideoMode() override { return 1; }
    const MemoryFunctions* GetMemoryFunctions() override { return nullptr; }
    int32_t AfterEngineInit() override { return 1; }
    int32_t AfterImageFormats() override { return 1; }
};
