// Code page 437 as a terminal shows it: the PC's glyph for every byte, in Unicode where the
// locale can show it and as plain ASCII or a VT100 line-drawing piece where it cannot. No byte
// of the screen ever becomes a control code on the way out.
#pragma once

#include <cstddef>
#include <cstdint>

// The glyph of a screen byte: the PC graphics for 1-31 and 127, the code page for 128-255,
// ASCII for 32-126, and a blank for 0.
char32_t Cp437ToUnicode(uint8_t byte);

// The screen byte whose glyph is the given code point (ASCII and the code page's upper half),
// or -1 when the code page has no such character. Used for typed characters.
int UnicodeToCp437(char32_t codePoint);

// What a terminal without Unicode shows for a byte: always a printable ASCII character, and
// for lines, blocks and shades also the VT100 alternate-charset letter to use where the
// terminal has one (0 where none applies).
struct FallbackGlyph {
    char ascii;
    char lineDrawing;
};
FallbackGlyph Cp437Fallback(uint8_t byte);

// Writes the UTF-8 form of a code point into out (room for 4 bytes); returns the count.
size_t EncodeUtf8(char32_t codePoint, char* out);
