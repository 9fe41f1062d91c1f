/*
 * Checks how a PC text attribute byte becomes a curses style: which colour mode a terminal gets,
 * which pair number and attribute bits a byte yields, and which colours that pair stands for. In
 * the colour modes the tests go from byte to pair and back to colours, so they fix the visible
 * result, while separate loops over the attribute bytes check that pair numbers stay in range and
 * cover every combination.
 */
#include "3_terminal/terminal_colours.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(TerminalColours, PcColoursSwapRedAndBlue) {
    // Indexed by PC colour number. PC blue is 1 and red is 4, curses has them the other way round,
    // so bits 0 and 2 trade places: cyan 3 becomes 6, brown 6 becomes 3. Bit 3, the bright half,
    // stays put as the added 8.
    const short expected[16] = {
        COLOR_BLACK,     COLOR_BLUE,        COLOR_GREEN,      COLOR_CYAN,
        COLOR_RED,       COLOR_MAGENTA,     COLOR_YELLOW,     COLOR_WHITE,
        8 + COLOR_BLACK, 8 + COLOR_BLUE,    8 + COLOR_GREEN,  8 + COLOR_CYAN,
        8 + COLOR_RED,   8 + COLOR_MAGENTA, 8 + COLOR_YELLOW, 8 + COLOR_WHITE};
    for (int colour = 0; colour < 16; ++colour)
        EXPECT_EQ(CursesColour(static_cast<uint8_t>(colour)), expected[colour]) << colour;
}

TEST(TerminalColours, ModeFollowsWhatTheTerminalOffers) {
    EXPECT_EQ(ChooseColourMode(true, 256, 65536), ColourMode::Sixteen);
    EXPECT_EQ(ChooseColourMode(true, 16, 256), ColourMode::Sixteen);
    EXPECT_EQ(ChooseColourMode(true, 16, 128), ColourMode::Eight);  // one pair short
    EXPECT_EQ(ChooseColourMode(true, 8, 64), ColourMode::Eight);
    // Enough colours but too few pairs: eight-colour mode numbers its pairs 0 to 63, so it needs
    // 64.
    EXPECT_EQ(ChooseColourMode(true, 8, 16), ColourMode::Mono);
    EXPECT_EQ(ChooseColourMode(false, 256, 65536), ColourMode::Mono);
}

struct Expect {
    uint8_t attr;
    short fg, bg;
    attr_t attrs;
};

void CheckMode(ColourMode mode, const Expect* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const Expect& c = cases[i];
        const CellStyle style = StyleOfAttribute(c.attr, mode);
        // Decoding the pair again leaves the numbering free to change, as long as both functions
        // agree on it.
        const PairColours colours = ColoursOfPair(style.pair, mode);
        // The braces widen the byte to int; a uint8_t would print as a character.
        EXPECT_EQ(colours.foreground, c.fg) << "attr 0x" << std::hex << int{c.attr};
        EXPECT_EQ(colours.background, c.bg) << "attr 0x" << std::hex << int{c.attr};
        EXPECT_EQ(style.attrs, c.attrs) << "attr 0x" << std::hex << int{c.attr};
    }
}

TEST(TerminalColours, SixteenColourTerminal) {
    const Expect cases[] = {
        {0x07, COLOR_WHITE, COLOR_BLACK, A_NORMAL},      // light grey on black
        {0x1F, 8 + COLOR_WHITE, COLOR_BLUE, A_NORMAL},   // white on blue: the title box
        {0x0A, 8 + COLOR_GREEN, COLOR_BLACK, A_NORMAL},  // values
        {0x30, COLOR_BLACK, COLOR_CYAN, A_NORMAL},       // input bar
        {0x8C, 8 + COLOR_RED, COLOR_BLACK, A_BLINK},     // notices
        {0x08, 8 + COLOR_BLACK, COLOR_BLACK, A_NORMAL},  // dark grey
        {0x46, COLOR_YELLOW, COLOR_RED, A_NORMAL},       // brown on red
        {0x00, COLOR_BLACK, COLOR_BLACK, A_NORMAL},
    };
    CheckMode(ColourMode::Sixteen, cases, std::size(cases));
    std::set<short> pairs;
    // Bit 7 only adds blink, so 128 values cover 16 foregrounds times 8 backgrounds.
    for (int attr = 0; attr < 128; ++attr) {
        const short pair = StyleOfAttribute(static_cast<uint8_t>(attr), ColourMode::Sixteen).pair;
        // Pair 0 is kept out of use here, which is why 128 combinations need 129 pairs.
        EXPECT_GE(pair, 1);
        EXPECT_LT(pair, PairCount(ColourMode::Sixteen));
        pairs.insert(pair);
    }
    EXPECT_EQ(pairs.size(), 128u);  // one pair per foreground and background
}

TEST(TerminalColours, EightColourTerminal) {
    const Expect cases[] = {
        {0x07, COLOR_WHITE, COLOR_BLACK, A_NORMAL},       {0x1F, COLOR_WHITE, COLOR_BLUE, A_BOLD},
        {0x0A, COLOR_GREEN, COLOR_BLACK, A_BOLD},         {0x30, COLOR_BLACK, COLOR_CYAN, A_NORMAL},
        {0x8C, COLOR_RED, COLOR_BLACK, A_BOLD | A_BLINK}, {0x08, COLOR_BLACK, COLOR_BLACK, A_BOLD},
        {0x46, COLOR_YELLOW, COLOR_RED, A_NORMAL},
    };
    CheckMode(ColourMode::Eight, cases, std::size(cases));
    EXPECT_EQ(StyleOfAttribute(0x07, ColourMode::Eight).pair, 0);  // curses' own pair
    std::set<short> pairs;
    // Brightness and blink travel in attrs, so 256 bytes share 8 times 8 pairs: 0x0A and 0x02 get
    // the same one.
    for (int attr = 0; attr < 256; ++attr) {
        const short pair = StyleOfAttribute(static_cast<uint8_t>(attr), ColourMode::Eight).pair;
        EXPECT_GE(pair, 0);
        EXPECT_LT(pair, 64);
        pairs.insert(pair);
    }
    EXPECT_EQ(pairs.size(), 64u);
}

TEST(TerminalColours, MonochromeStaysReadable) {
    EXPECT_EQ(StyleOfAttribute(0x07, ColourMode::Mono).attrs, A_NORMAL);
    EXPECT_EQ(StyleOfAttribute(0x0F, ColourMode::Mono).attrs, A_BOLD);
    // Without colours a background other than black shows as reverse video, and foreground bit 3
    // still gives bold.
    EXPECT_EQ(StyleOfAttribute(0x1F, ColourMode::Mono).attrs, A_BOLD | A_REVERSE);
    EXPECT_EQ(StyleOfAttribute(0x30, ColourMode::Mono).attrs, A_REVERSE);
    EXPECT_EQ(StyleOfAttribute(0x8C, ColourMode::Mono).attrs, A_BOLD | A_BLINK);
    EXPECT_EQ(StyleOfAttribute(0x1F, ColourMode::Mono).pair, 0);
}

}  // namespace
