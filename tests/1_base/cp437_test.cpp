/*
 * Checks the code page 437 conversions in both directions, the plain substitutes for terminals
 * without the glyphs, and the UTF-8 encoder. Chosen bytes are compared with literal expected
 * values, while sweeps over the byte range check properties that must hold throughout. The column
 * test also depends on the process locale, which a guard object switches and puts back.
 */
#include "1_base/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// Switches LC_CTYPE to UTF-8 for the length of a test, so wcwidth judges the glyphs.
struct Utf8Locale {
    // Held as a copy because a later setlocale call may overwrite the string its pointer refers
    // to.
    std::string previous;
    bool active = false;
    Utf8Locale() {
        previous = std::setlocale(LC_CTYPE, nullptr);
        // When the locale is not installed, setlocale returns null and changes nothing, so active
        // stays false and the test can skip.
        active = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    }
    ~Utf8Locale() { std::setlocale(LC_CTYPE, previous.c_str()); }
};

TEST(Cp437, GlyphsOfEveryRange) {
    struct Case {
        uint8_t byte;
        char32_t glyph;
    } cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x07, U'\u2022'}, {0x08, U'\u25D8'},
        {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'}, {0x1F, U'\u25BC'},
        {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
        {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'},
        {0xB3, U'\u2502'}, {0xBA, U'\u2551'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'},
        {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE4, U'\u03A3'}, {0xE6, U'\u00B5'},
        {0xEE, U'\u03B5'}, {0xF9, U'\u2219'}, {0xFA, U'\u00B7'}, {0xFE, U'\u25A0'},
        {0xFF, U'\u00A0'},
    };
    // The int conversion in the message makes the stream print a number; a uint8_t would come out
    // as a character.
    for (const Case& c : cases)
        EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << "byte 0x" << std::hex << int{c.byte};
}

TEST(Cp437, EveryByteIsOnePrintableColumn) {
    Utf8Locale locale;
    if (!locale.active) GTEST_SKIP() << "no C.UTF-8 locale";
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t glyph = Cp437ToUnicode(static_cast<uint8_t>(byte));
        // Shuts out the control ranges below 0x20 and from 0x7F to 0x9F, yet admits 0xA0, the
        // no-break space that byte 0xFF maps to.
        EXPECT_TRUE(glyph >= 0x20 && !(glyph >= 0x7F && glyph < 0xA0)) << byte;
        EXPECT_TRUE(std::iswprint(static_cast<wint_t>(glyph))) << byte;
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1) << byte;
    }
}

TEST(Cp437, TypedCharactersFindTheirByte) {
    // The sweep starts at 32 because lower bytes need not come back: byte 0 shows as a space, and
    // a space must give 32.
    for (int byte = 32; byte < 256; ++byte) {
        if (byte == 127) continue;
        EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(byte))), byte) << byte;
    }
    EXPECT_EQ(UnicodeToCp437(U'\u20AC'), -1);  // euro sign: not in the code page
    EXPECT_EQ(UnicodeToCp437(U'\u0085'), -1);  // a C1 control never becomes a screen byte
}

TEST(Cp437, FallbackIsPlainAsciiAndLinesKeepTheirShape) {
    for (int byte = 0; byte < 256; ++byte) {
        const FallbackGlyph glyph = Cp437Fallback(static_cast<uint8_t>(byte));
        EXPECT_GE(glyph.ascii, 0x20) << byte;
        EXPECT_LT(glyph.ascii, 0x7F) << byte;
        // Zero means the byte has no line-drawing form, leaving just the ASCII one.
        if (glyph.lineDrawing != 0) {
            EXPECT_GE(glyph.lineDrawing, 0x20) << byte;
            EXPECT_LT(glyph.lineDrawing, 0x7F) << byte;
        }
    }
    // The line values are VT100 alternate character set letters. That set has no double lines, so
    // 0xC9 and 0xDA, a double and a single corner, share 'l'; in ASCII, 0xCD and 0xC4 still differ
    // as '=' and '-'.
    struct Case {
        uint8_t byte;
        char ascii;
        char line;
    } cases[] = {
        {'A', 'A', 0},    {0x1B, '<', 0},   {0x82, 'e', 0},   {0x9A, 'U', 0},   {0xC9, '+', 'l'},
        {0xDA, '+', 'l'}, {0xBB, '+', 'k'}, {0xCD, '=', 'q'}, {0xC4, '-', 'q'}, {0xBA, '|', 'x'},
        {0xB3, '|', 'x'}, {0xCE, '+', 'n'}, {0xC7, '+', 't'}, {0xB6, '+', 'u'}, {0xB1, '#', 'a'},
        {0xDB, '#', '0'}, {0xFF, ' ', 0},   {0x00, ' ', 0},
    };
    for (const Case& c : cases) {
        const FallbackGlyph glyph = Cp437Fallback(c.byte);
        EXPECT_EQ(glyph.ascii, c.ascii) << "byte 0x" << std::hex << int{c.byte};
        EXPECT_EQ(glyph.lineDrawing, c.line) << "byte 0x" << std::hex << int{c.byte};
    }
}

TEST(Cp437, Utf8Encoding) {
    // Four bytes hold the longest sequence with no room for a terminator, so each string is built
    // from the returned length.
    char out[4];
    EXPECT_EQ(EncodeUtf8(U'A', out), 1u);
    EXPECT_EQ(std::string(out, 1), "A");
    EXPECT_EQ(EncodeUtf8(U'\u00C7', out), 2u);
    EXPECT_EQ(std::string(out, 2), "\xC3\x87");
    EXPECT_EQ(EncodeUtf8(U'\u2554', out), 3u);
    EXPECT_EQ(std::string(out, 3), "\xE2\x95\x94");
    EXPECT_EQ(EncodeUtf8(U'\U0001F600', out), 4u);
    EXPECT_EQ(std::string(out, 4), "\xF0\x9F\x98\x80");
}

}  // namespace
