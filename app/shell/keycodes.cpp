/*
 * Maps PC scan codes to two other sets of key codes. A table of application codes is built at
 * compile time: printable keys get their character, others a code from 0x80 up.
 * VirtualKeyFromScanCode derives letters, digits, space and F1-F12 from that table and looks up
 * the remaining keys by scan code.
 */
#include "app/shell/keycodes.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<uint8_t, 256> MakeKeyCodeTable() {
    std::array<uint8_t, 256> t{};
    // Filled first, so that a scan code not set below reads as KEY_CODE_NONE and not as 0.
    for (auto& v : t) v = KEY_CODE_NONE;
    const char digits[] = "1234567890-=";
    // Each row of keys has consecutive scan codes, so the string order is the key order: '1' lands
    // at 0x02, '0' at 0x0B and '=' at 0x0D. The loop bounds leave out the terminating zero.
    for (int i = 0; i < 12; ++i) t[0x02 + i] = static_cast<uint8_t>(digits[i]);
    const char top[] = "qwertyuiop[]";
    for (int i = 0; i < 12; ++i) t[0x10 + i] = static_cast<uint8_t>(top[i]);
    const char middle[] = "asdfghjkl;'`";
    for (int i = 0; i < 12; ++i) t[0x1E + i] = static_cast<uint8_t>(middle[i]);
    const char bottom[] = "#zxcvbnm,./";
    // This row starts at 0x2B with '#', which puts 'z' at 0x2C and '/' at 0x35.
    for (int i = 0; i < 11; ++i) t[0x2B + i] = static_cast<uint8_t>(bottom[i]);
    t[0x39] = ' ';
    t[0x56] = '\\';
    t[0x01] = 0x80;
    // F1 to F10 run from 0x3B to 0x44 and get 0x81 to 0x8A; F11 and F12 have scan codes apart from
    // these but continue the same run of codes, which the range test in VirtualKeyFromScanCode
    // relies on.
    for (int i = 0; i < 10; ++i) t[0x3B + i] = static_cast<uint8_t>(0x81 + i);
    t[0x57] = 0x8B;
    t[0x58] = 0x8C;
    t[0xD2] = 0x8D;
    t[0xD3] = 0x8E;
    t[0xC7] = 0x8F;
    t[0x47] = 0x8F;
    t[0xCF] = 0x90;
    t[0xC9] = 0x91;
    t[0xD1] = 0x92;
    t[0xC8] = 0x93;
    t[0xD0] = 0x94;
    t[0xCB] = 0x95;
    t[0xCD] = 0x96;
    t[0x52] = 0x97;
    t[0x53] = 0x98;
    t[0x4F] = 0x9A;
    t[0x49] = 0x9B;
    t[0x51] = 0x9C;
    t[0x48] = 0x9D;
    t[0x50] = 0x9E;
    t[0x4B] = 0x9F;
    t[0x4D] = 0xA0;
    t[0x45] = 0xA1;
    t[0xC5] = 0xA1;
    t[0xB5] = 0xA2;
    t[0x37] = 0xA3;
    t[0x4A] = 0xA4;
    t[0x4E] = 0xA5;
    t[0x9C] = 0xA6;
    t[0x4C] = 0xA7;
    t[0x0E] = 0xA8;
    t[0x0F] = 0xA9;
    t[0x3A] = 0xAA;
    t[0x1C] = 0xAB;
    t[0x2A] = 0xAC;
    t[0x36] = 0xAD;
    t[0x1D] = 0xAE;
    t[0x9D] = 0xAF;
    t[0x38] = 0xB0;
    t[0xB8] = 0xB1;
    return t;
}

constexpr std::array<uint8_t, 256> kKeyCodes = MakeKeyCodeTable();

} // namespace

// A copy with external linkage; the lookup below reads the constexpr original.
const std::array<uint8_t, 256> g_keyCodeTable = kKeyCodes;

uint16_t VirtualKeyFromScanCode(int32_t scanCode) {
    // Keeps the index inside the 256 entries; negative and larger values give 0, as unmapped keys
    // do.
    if (scanCode < 0 || scanCode > 0xFF) return 0;
    const uint8_t code = kKeyCodes[static_cast<size_t>(scanCode)];
    // Virtual keys use upper-case letters: scan code 0x1E gives 'a', which becomes 0x41.
    if (code >= 'a' && code <= 'z') return static_cast<uint16_t>(code - 'a' + 'A');
    if ((code >= '0' && code <= '9') || code == ' ') return code;
    // For example, F12 is scan code 0x58, code 0x8C, and so 0x7B.
    if (code >= 0x81 && code <= 0x8C) return static_cast<uint16_t>(0x70 + code - 0x81); // F1-F12
    // Goes by scan code because the table can give two keys one code: 0x47 and 0xC7 both hold
    // 0x8F, but their virtual keys are 0x67 and 0x24. Punctuation keys such as '-' end in the
    // default and give 0.
    switch (scanCode) {
    case 0x01:
        return 0x1B; // escape
    case 0x0E:
        return 0x08; // backspace
    case 0x0F:
        return 0x09; // tab
    case 0x1C:
    case 0x9C:
        return 0x0D; // enter
    case 0x2A:
    case 0x36:
        return 0x10; // shift
    case 0x1D:
    case 0x9D:
        return 0x11; // control
    case 0x38:
    case 0xB8:
        return 0x12; // alt
    case 0x3A:
        return 0x14; // caps lock
    case 0xC9:
        return 0x21; // page up
    case 0xD1:
        return 0x22; // page down
    case 0xCF:
        return 0x23; // end
    case 0xC7:
        return 0x24; // home
    case 0xCB:
        return 0x25; // left
    case 0xC8:
        return 0x26; // up
    case 0xCD:
        return 0x27; // right
    case 0xD0:
        return 0x28; // down
    case 0xD2:
        return 0x2D; // insert
    case 0xD3:
        return 0x2E; // delete
    case 0x52:
        return 0x60; // keypad 0
    case 0x4F:
        return 0x61;
    case 0x50:
        return 0x62;
    case 0x51:
        return 0x63;
    case 0x4B:
        return 0x64;
    case 0x4C:
        return 0x65;
    case 0x4D:
        return 0x66;
    case 0x47:
        return 0x67;
    case 0x48:
        return 0x68;
    case 0x49:
        return 0x69; // keypad 9
    case 0x37:
        return 0x6A; // keypad *
    case 0x4E:
        return 0x6B; // keypad +
    case 0x4A:
        return 0x6D; // keypad -
    case 0x53:
        return 0x6E; // keypad .
    case 0xB5:
        return 0x6F; // keypad /
    case 0x45:
    case 0xC5:
        return 0x90; // num lock
    case 0x46:
        return 0x91; // scroll lock
    default:
        return 0;
    }
}
