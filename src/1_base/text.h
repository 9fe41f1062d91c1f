// Text and number helpers shared by the dialogs and screens.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"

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
// The value of a hexadecimal digit (either case), or -1.
int HexDigit(uint8_t ch);
// count copies of ch (none for a count below 1, at most 255).
ShortString RepeatChar(uint8_t ch, int count);

// Code page 437 characters of the double-lined boxes that the screens draw.
constexpr uint8_t kDoubleTopLeft = 201, kDoubleTopRight = 187;
constexpr uint8_t kDoubleBottomLeft = 200, kDoubleBottomRight = 188;
constexpr uint8_t kDoubleLine = 205, kDoubleBar = 186;
// One row of a box: inside, between its left and right edge characters.
ShortString BoxRow(uint8_t left, const ShortString& inside, uint8_t right);
// A top, divider or bottom row: width copies of fill between the edge characters.
ShortString EdgeRow(uint8_t left, uint8_t fill, int width, uint8_t right);
// A row inside the frame: the text between two double bars.
ShortString FramedRow(const ShortString& inside);
