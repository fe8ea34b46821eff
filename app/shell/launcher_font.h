// A 5 x 7 pixel font for the launcher's lists (letters shown in capitals).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

constexpr int32_t kLauncherFontAdvance = 6;
constexpr int32_t kLauncherFontHeight = 7;

// Draws the text with its top-left corner at x, y; characters that would
// pass maxWidth pixels are left out.
void LauncherDrawText(SDL_Surface* surface, int32_t x, int32_t y, const char* text, uint32_t colour,
                      int32_t maxWidth);
