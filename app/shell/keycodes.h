// The key tables of the shell: application key codes and virtual-key codes
// by PC scan code (0x80 added for extended keys).
#pragma once

#include <array>
#include <cstdint>

constexpr uint8_t KEY_CODE_NONE = 0xFF;

// 256 entries; KEY_CODE_NONE where no key is mapped.
extern const std::array<uint8_t, 256> g_keyCodeTable;

// The Windows-style virtual-key code of a scan code (US layout), 0 when none.
uint16_t VirtualKeyFromScanCode(int32_t scanCode);
