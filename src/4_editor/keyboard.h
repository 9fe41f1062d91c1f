// The editor's keyboard input: a key test that never waits, the single-key command prompt
// and the bounded input field.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"

// The key waiting, or 0 when none is; an extended key is taken whole and gives 0.
uint8_t ReadKeyNoWait();
// Waits for a key from the allowed list (letters given in upper case; typed letters are
// upper-cased), echoes it and ends the line.
void GetChoice(uint8_t& choice, const ShortString& allowed);
// Reads up to maximum characters of the allowed set into text, drawn as a bar in the given
// colours when showField. Backspace erases one, Ctrl-U and Ctrl-X all; Enter or Ctrl-N ends.
void ReadField(ShortString& text, const CharSet& allowed, int16_t maximum, uint8_t foreground,
               uint8_t background, bool keepCase, bool masked, bool showField);
// A prompt in green, then a digits-only field of maximum places in black on cyan; gives what
// was typed.
ShortString ReadDigits(const ShortString& prompt, int16_t maximum);
