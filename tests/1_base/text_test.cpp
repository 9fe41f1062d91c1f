/*
 * Pins down the edge cases of the text helpers: reading and printing numbers, padding, centring
 * and upper-casing. Inputs are built as ShortString values and results compared as ordinary
 * strings, or by length and single bytes where the 255-character limit or high bytes matter.
 */
#include "1_base/text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/host_files.h"

TEST(TextToNumber, ReadsTheNumberAtTheFront) {
    // A lone sign, a bare $ or only spaces reads as 0, while empty text, a leading letter or a tab
    // gives -1. Digits stop before they overflow: ten nines keep nine, and $123456789 keeps eight
    // hex digits. $FFFFFFFF also yields -1, so that result alone does not prove a number was
    // absent.
    const struct {
        const char* text;
        int32_t asLong;
        int16_t asInt;
    } cases[] = {
        {"", -1, -1},
        {"abc", -1, -1},
        {"12abc", 12, 12},
        {"7  ", 7, 7},
        {"  7", 7, 7},
        {"   ", 0, 0},
        {"-", 0, 0},
        {"-5", -5, -5},
        {"+5", 5, 5},
        {"$1F", 31, 31},
        {"$1f", 31, 31},
        {"$FFFFFFFF", -1, -1},
        {"$", 0, 0},
        {"$G", 0, 0},
        {"$123456789", 0x12345678, 0x5678},
        {"9999999999", 999999999, -13825},
        {"2147483647", 2147483647, -1},
        {"70000", 70000, 4464},
        {"65535", 65535, -1},
        {"\t5", -1, -1},
        {"007", 7, 7},
        {"5 6", 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextToLong(MakeText(c.text)), c.asLong) << '"' << c.text << '"';
        // The low 16 bits are read as signed: 70000 - 65536 is 4464, and 65535 becomes -1.
        EXPECT_EQ(TextToInt(MakeText(c.text)), c.asInt) << '"' << c.text << '"';
    }
}

TEST(LongToText, DecimalWithoutPadding) {
    EXPECT_EQ(Text(LongToText(0)), "0");
    EXPECT_EQ(Text(LongToText(-15)), "-15");
    EXPECT_EQ(Text(LongToText(65535)), "65535");
    // The minimum has no positive counterpart in 32 bits, so negating it before printing would
    // overflow.
    EXPECT_EQ(Text(LongToText(INT32_MIN)), "-2147483648");
    EXPECT_EQ(Text(LongToText(INT32_MAX)), "2147483647");
}

TEST(PadText, WidensWithoutCutting) {
    EXPECT_EQ(Text(PadText(MakeText("ab"), 5, true)), "   ab");
    EXPECT_EQ(Text(PadText(MakeText("ab"), 5, false)), "ab   ");
    EXPECT_EQ(Text(PadText(MakeText("abcdef"), 3, true)), "abcdef");
    EXPECT_EQ(Text(PadText(MakeText("ab"), 0, true)), "ab");
    EXPECT_EQ(Text(PadText(MakeText("ab"), -4, false)), "ab");
    EXPECT_EQ(PadText(MakeText("ab"), 300, false).length, 255);
}

TEST(CentreText, OneMoreThanTheWidthWithTheOddSpaceFirst) {
    // Here 5 - 3 + 1 gives three spaces, dealt front, back, front. The banner relies on the extra
    // one: width 77 fills the 78 columns between its bars.
    EXPECT_EQ(Text(CentreText(MakeText("abc"), 5, true)), "  abc ");
    EXPECT_EQ(Text(CentreText(MakeText("abc"), 5, false)), " abc  ");
    EXPECT_EQ(Text(CentreText(MakeText("ab"), 5, true)), "  ab  ");
    EXPECT_EQ(Text(CentreText(MakeText(""), 3, true)), "    ");
    EXPECT_EQ(Text(CentreText(MakeText("abcdef"), 5, true)), "abcdef");
    // At the 255-character limit a space in front drops the last character.
    ShortString full = PadText(MakeText("x"), 254, false);
    // The text is now full at 255, and centring still adds 255 - 255 + 1 = 1 space in front.
    // Everything shifts right, 'z' falls off, and the last place holds a padding space.
    AppendChar(full, 'z');
    const ShortString centred = CentreText(full, 255, true);
    EXPECT_EQ(centred.length, 255);
    EXPECT_EQ(centred.chars[0], ' ');
    EXPECT_EQ(centred.chars[1], 'x');
    EXPECT_EQ(centred.chars[254], ' ');
}

TEST(UpperText, OnlyLettersAtoZ) {
    EXPECT_EQ(Text(UpperText(MakeText("c:\\bbs{@}az"))), "C:\\BBS{@}AZ");
    // Bytes above 127 must pass through unchanged, even those that are accented letters in code
    // page 437.
    const uint8_t high[] = {0x84, 'e', 0xE1};
    const ShortString upper = UpperText(MakeText(high, 3));
    EXPECT_EQ(upper.chars[0], 0x84);
    EXPECT_EQ(upper.chars[1], 'E');
    EXPECT_EQ(upper.chars[2], 0xE1);
}
