/*
 * Converts between screen bytes, Unicode code points and plain-terminal substitutes, using fixed
 * tables and no state. Output takes one of two paths: Cp437ToUnicode followed by EncodeUtf8 where
 * Unicode can be shown, or Cp437Fallback, which pairs an ASCII character with a line-drawing
 * letter. UnicodeToCp437 goes the other way, from a code point to a byte. Bytes split into the
 * same ranges throughout: below 32, 32 to 126, 127, and 128 upwards, so a change to one range must
 * be matched in the other functions.
 */
#include "1_base/cp437.h"

namespace {

// 0-31 and 127 are the IBM PC's graphic glyphs, not controls: the screen holds pictures.
constexpr char16_t kLowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Indexed by byte - 128, and also searched backwards by UnicodeToCp437. Each value may therefore
// stand only once, or the later byte could not be reached from its code point.
constexpr char16_t kHighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// ASCII stand-ins, byte for byte: base letters for accented ones, the nearest sign otherwise.
constexpr char kLowAscii[33] = " oo****o#o#mfdd*><|!PS-|^v><L-^v";
// Each row must keep exactly 16 characters, because the position is the index: 0x9C - 128 is 28,
// the thirteenth character of the second row, 'L' for the pound sign. One character dropped would
// shift all that follow. The extra element holds the literal's closing NUL.
constexpr char kHighAscii[129] =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--%%!<>"   // A0
    "###|++++++|+++++"   // B0
    "++++-++++++++=++"   // C0
    "+++++++++++#####"   // D0
    "aBGpSsutFODd8fen"   // E0
    "=+><()/~o..vn2# ";  // F0

// The VT100 alternate-charset letter for lines, shades and blocks; double and mixed lines
// become single ones of the same shape, which is all such terminals can draw.
char LineLetter(uint8_t byte) {
    // Cases are grouped by shape, not by byte order: 0xB4, 0xB5, 0xB6 and 0xB9 are the tee joining
    // a vertical bar to a line on its left, in its single, mixed and double forms, and all give
    // 'u'.
    switch (byte) {
        case 0xB0:
        case 0xB1:
        case 0xB2:
        // The half blocks share the checker board with the shades, as the alternate charset has no
        // half-filled cell.
        case 0xDC:
        case 0xDD:
        case 0xDE:
        case 0xDF:
            return 'a';  // checker board
        case 0xDB:
            return '0';  // solid block
        case 0xB3:
        case 0xBA:
            return 'x';
        case 0xC4:
        case 0xCD:
            return 'q';
        case 0xB4:
        case 0xB5:
        case 0xB6:
        case 0xB9:
            return 'u';
        case 0xC3:
        case 0xC6:
        case 0xC7:
        case 0xCC:
            return 't';
        case 0xC1:
        case 0xCA:
        case 0xCF:
        case 0xD0:
            return 'v';
        case 0xC2:
        case 0xCB:
        case 0xD1:
        case 0xD2:
            return 'w';
        case 0xC5:
        case 0xCE:
        case 0xD7:
        case 0xD8:
            return 'n';
        case 0xBF:
        case 0xB7:
        case 0xB8:
        case 0xBB:
            return 'k';
        case 0xD9:
        case 0xBC:
        case 0xBD:
        case 0xBE:
            return 'j';
        case 0xC0:
        case 0xC8:
        case 0xD3:
        case 0xD4:
            return 'm';
        case 0xDA:
        case 0xC9:
        case 0xD5:
        case 0xD6:
            return 'l';
        case 0xF8:
            return 'f';  // degree
        case 0xF1:
            return 'g';  // plus/minus
        case 0xF3:
            return 'y';  // less or equal
        case 0xF2:
            return 'z';  // greater or equal
        case 0xE3:
            return '{';  // pi
        case 0x9C:
            return '}';  // pound
        case 0xF9:
        case 0xFA:
            return '~';  // bullet
        default:
            // Zero tells the caller to use the ASCII character alone, as for accented letters.
            return 0;
    }
}

static_assert(sizeof(kLowAscii) == 33 && sizeof(kHighAscii) == 129);

}  // namespace

// The low range and 127 are taken out first, so the plain return covers just 32 to 126, where both
// codes agree.
char32_t Cp437ToUnicode(uint8_t byte) {
    if (byte < 32) return kLowGlyphs[byte];
    if (byte == 127) return 0x2302;
    if (byte < 127) return byte;
    return kHighGlyphs[byte - 128];
}

int UnicodeToCp437(char32_t codePoint) {
    // Control codes and 127 fail this test and are not in the table either, so they give -1.
    if (codePoint >= 32 && codePoint < 127) return static_cast<int>(codePoint);
    // A match must be exact: 0x00DF gives byte 0xE1, but the Greek beta 0x03B2 gives -1. The
    // glyphs of bytes 1 to 31 and 127 are not searched, so those bytes do not survive a round
    // trip.
    for (int byte = 128; byte < 256; ++byte)
        if (kHighGlyphs[byte - 128] == codePoint) return byte;
    return -1;
}

FallbackGlyph Cp437Fallback(uint8_t byte) {
    if (byte >= 32 && byte < 127) return FallbackGlyph{static_cast<char>(byte), 0};
    if (byte < 32) return FallbackGlyph{kLowAscii[byte], 0};
    if (byte == 127) return FallbackGlyph{'^', 0};
    // Only the upper half can have a line-drawing letter. For 0xC9, the double top-left corner,
    // the pair is '+' and 'l'.
    return FallbackGlyph{kHighAscii[byte - 128], LineLetter(byte)};
}

// No closing NUL is written, so the caller must use the count. Every glyph in the tables lies
// below 0x10000, so a screen byte takes at most three bytes.
size_t EncodeUtf8(char32_t codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    // The lead byte carries the top 4 bits and each following byte 6 more: the solid block 0x2588
    // becomes E2 96 88.
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}
