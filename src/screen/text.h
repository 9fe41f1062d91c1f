// Text and number helpers shared by the dialogs and screens.
#pragma once

#include <cstdint>

#include "screen/short_string.h"

// The number at the front of the text; -1 for an empty text or one that starts with no
// number at all (see the conversion rules in text.cpp).
int32_t TextToLong(const ShortString& text);
// As TextToLong, cut to its low 16 bits, without a range check.
int16_t TextToInt(const ShortString& text);
ShortString LongToText(int32_t value);
// Widens the text with spaces to width characters, in front when padLeft; never cuts.
ShortString PadText(ShortString text, int16_t width, bool padLeft);
// Adds width - length + 1 spaces, alternating sides, the first in front when leftFirst;
// a text longer than width comes back unchanged.
ShortString CentreText(ShortString text, int16_t width, bool leftFirst);
ShortString UpperText(ShortString text);
// True when the name is not empty and the file opens (in the current open mode) and closes.
bool FileExists(const ShortString& name);
