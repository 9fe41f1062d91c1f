/*
 * Turns single key presses into a command letter or a line of text. Both the command prompt and
 * the field draw their keys from NextKey, which loops over ReadKeyNoWait and skips the 0 it gives
 * for an extended key. Each shows the cursor while it waits and hides it again before returning.
 */
#include "4_editor/keyboard.h"

#include "2_console/console.h"
#include "4_editor/colours.h"

namespace {

// Changes a to z only: 'm' (109) becomes 'M' (77).
uint8_t UpperKey(uint8_t key) {
    return key >= 'a' && key <= 'z' ? key - 32 : key;
}

// The next key as ReadKeyNoWait gives it, blocking in the backend between polls so a prompt
// costs no processor time while the operator thinks.
uint8_t NextKey() {
    for (;;) {
        if (!KeyWaiting()) AwaitKey();
        const uint8_t key = ReadKeyNoWait();
        if (key != 0) return key;
    }
}

}  // namespace

uint8_t ReadKeyNoWait() {
    if (!KeyWaiting()) return 0;
    const uint8_t key = WaitKey();
    if (key != 0) return key;
    // Left unread, the scan code would pass for an ordinary key on the next call.
    if (KeyWaiting()) WaitKey();  // the scan code of an extended key
    return 0;
}

void GetChoice(uint8_t& choice, const ShortString& allowed) {
    CursorOn();
    do {
        choice = UpperKey(NextKey());
    } while (FindChar(allowed, choice) == 0);
    WriteChar(choice);
    WriteLine("");
    CursorOff();
}

void ReadField(ShortString& text, const CharSet& allowed, int16_t maximum, uint8_t foreground,
               uint8_t background, bool keepCase, bool masked, bool showField) {
    CursorOn();
    if (showField) {
        SetTextColour(foreground);
        SetBackColour(background);
        const int column = CursorColumn();
        for (int i = 0; i < maximum; ++i) WriteChar(' ');
        // Drawing the bar moved the cursor to its end, so typing has to start back at its left
        // edge.
        MoveCursor(column, CursorRow());
    }
    // The 1-based place of the next character: after two digits it is 3, and the length is next -
    // 1.
    int16_t next = 1;
    uint8_t key;
    do {
        key = NextKey();
        if (!keepCase) key = UpperKey(key);
        if (Contains(allowed, key)) {
            // Once the field is full, further keys are neither stored nor echoed, so text and
            // screen stay alike.
            if (next <= maximum) {
                text.chars[next - 1] = key;
                ++next;
                WriteChar(masked ? '*' : key);
            }
        } else if (key == 8) {
            if (next > 1) {
                WriteText("\b \b");
                --next;
            }
        } else if (key == 21 || key == 24) {
            while (next > 1) {
                --next;
                WriteText("\b \b");
            }
        }
    } while (key != 13 && key != 14);
    // Erased characters may remain in chars; the length alone cuts them off. Enter at once gives
    // 0.
    text.length = static_cast<uint8_t>(next - 1);
    WriteLine("");
    CursorOff();
    if (showField) {
        SetTextColour(kAfterFieldColour);
        SetBackColour(kBackColour);
    }
}

ShortString ReadDigits(const ShortString& prompt, int16_t maximum) {
    SetTextColour(kPromptColour);
    WriteText(prompt);
    ShortString text;
    ReadField(text, DigitSet(), maximum, kFieldForeground, kFieldBackground, /*keepCase=*/false,
              /*masked=*/false, /*showField=*/true);
    return text;
}
