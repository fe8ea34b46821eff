// The frame on the device's back buffer read back and written as a PNG
// picture (the program's test mode keeps one per checkpoint).
#pragma once

#include <cstdint>
#include <vector>

// The back buffer's pixels as 0x00RRGGBB, rows top first; false (nothing
// read) without a device.
bool ShellGrabFrame(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

// The window's pixels as the frame is shown in it (scaled to fit in full
// screen, bars included): what the screen shows; false without a device.
bool ShellGrabWindow(std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

// While `skipped`, the device draws nothing (its calls still answer as
// usual): the game's frames run without their pictures.
void ShellSkipDraws(bool skipped);

// An RGB picture of 0x00RRGGBB pixels; false when the file cannot be written.
bool ShellWritePng(const char* path, const std::vector<uint32_t>& pixels, int32_t width,
                   int32_t height);
