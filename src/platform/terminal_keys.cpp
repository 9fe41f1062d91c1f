#include "platform/terminal_keys.h"

#include <curses.h>

#include "platform/cp437.h"

namespace {

constexpr DosKey kNone = {0, {0, 0}};

constexpr DosKey Byte(uint8_t byte) {
    return DosKey{1, {byte, 0}};
}
constexpr DosKey Extended(uint8_t scanCode) {
    return DosKey{2, {0, scanCode}};
}

}  // namespace

DosKey TranslateKey(bool isKeyCode, uint32_t value) {
    if (!isKeyCode) {
        // Terminals send 127 (or 8) for Backspace; the PC sends 8.
        if (value == 127) return Byte(8);
        // A bare 0 would be taken for the first half of an extended key: Ctrl-@ on the PC is
        // 0 followed by scan code 3.
        if (value == 0) return Extended(3);
        if (value < 128) return Byte(static_cast<uint8_t>(value));
        const int byte = UnicodeToCp437(value);
        return byte < 0 ? kNone : Byte(static_cast<uint8_t>(byte));
    }
    if (value >= static_cast<uint32_t>(KEY_F(1)) && value <= static_cast<uint32_t>(KEY_F(10)))
        return Extended(static_cast<uint8_t>(0x3B + (value - KEY_F(1))));
    switch (value) {
        case KEY_F(11):
            return Extended(0x85);
        case KEY_F(12):
            return Extended(0x86);
        case KEY_BACKSPACE:
            return Byte(8);
        case KEY_ENTER:
            return Byte(13);
        case KEY_HOME:
        case KEY_A1:
        case KEY_FIND:  // what \E[1~ is called in some terminal descriptions
            return Extended(0x47);
        case KEY_UP:
            return Extended(0x48);
        case KEY_PPAGE:
        case KEY_A3:
            return Extended(0x49);
        case KEY_LEFT:
            return Extended(0x4B);
        case KEY_B2:
            return Extended(0x4C);
        case KEY_RIGHT:
            return Extended(0x4D);
        case KEY_END:
        case KEY_C1:
        case KEY_SELECT:  // \E[4~
            return Extended(0x4F);
        case KEY_DOWN:
            return Extended(0x50);
        case KEY_NPAGE:
        case KEY_C3:
            return Extended(0x51);
        case KEY_IC:
            return Extended(0x52);
        case KEY_DC:
            return Extended(0x53);
        default:
            // KEY_MOUSE, KEY_RESIZE and keys the PC keyboard does not have.
            return kNone;
    }
}
