// Keys from the terminal as the PC keyboard gives them: one byte for a character, 0 and the
// scan code for a cursor, editing or function key.
#pragma once

#include <cstdint>

struct DosKey {
    uint8_t count;  // 0: the key means nothing here and is dropped
    uint8_t bytes[2];
};

// isKeyCode: value is a curses KEY_* code (get_wch gave KEY_CODE_YES); otherwise value is the
// typed character as a code point.
DosKey TranslateKey(bool isKeyCode, uint32_t value);
