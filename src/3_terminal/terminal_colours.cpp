/*
 * Turns a PC text attribute into a curses colour pair and video attributes. StyleOfAttribute
 * numbers the pairs by mode and ColoursOfPair undoes that numbering for start-up, so both must
 * change together with PairCount.
 */
#include "3_terminal/terminal_colours.h"

ColourMode ChooseColourMode(bool hasColours, int colours, int colourPairs) {
    if (!hasColours || colours < 8 || colourPairs < 64) return ColourMode::Mono;
    // Eight backgrounds times sixteen foregrounds need 128 pairs, and pair 0 is left alone.
    if (colours >= 16 && colourPairs >= 129) return ColourMode::Sixteen;
    return ColourMode::Eight;
}

short CursesColour(uint8_t pcColour) {
    // Bits 0 and 2 trade places: 14 becomes 11 with the bright bit kept.
    const int base = ((pcColour & 1) << 2) | (pcColour & 2) | ((pcColour & 4) >> 2);
    return static_cast<short>(base | (pcColour & 8));
}

CellStyle StyleOfAttribute(uint8_t attribute, ColourMode mode) {
    const uint8_t foreground = attribute & 0x0F;
    // Bit 7 is blink, so backgrounds have only three bits.
    const uint8_t background = (attribute >> 4) & 0x07;
    attr_t attrs = (attribute & 0x80) != 0 ? A_BLINK : A_NORMAL;
    switch (mode) {
        case ColourMode::Sixteen:
            // 0x1E gives background 4 and foreground 11: 1 + 64 + 11 = pair 76.
            return CellStyle{
                static_cast<short>(1 + CursesColour(background) * 16 + CursesColour(foreground)),
                attrs};
        case ColourMode::Eight: {
            if ((foreground & 8) != 0) attrs |= A_BOLD;
            const int fg = CursesColour(foreground & 7);
            // Foregrounds count down from 7 so that 0x07 lands on pair 0.
            return CellStyle{static_cast<short>((7 - fg) * 8 + CursesColour(background)), attrs};
        }
        case ColourMode::Mono:
        default:
            // Light text on dark stays normal; anything on a coloured background (the boxes,
            // the input bar) is shown reversed so it stands out.
            if ((foreground & 8) != 0) attrs |= A_BOLD;
            if (background != 0) attrs |= A_REVERSE;
            return CellStyle{0, attrs};
    }
}

int PairCount(ColourMode mode) {
    switch (mode) {
        case ColourMode::Sixteen:
            return 129;
        case ColourMode::Eight:
            return 64;
        case ColourMode::Mono:
        default:
            return 1;
    }
}

PairColours ColoursOfPair(short pair, ColourMode mode) {
    if (mode == ColourMode::Sixteen)
        return PairColours{static_cast<short>((pair - 1) % 16),
                           static_cast<short>((pair - 1) / 16)};
    // Pair 36 gives back foreground 3, background 4.
    if (mode == ColourMode::Eight)
        return PairColours{static_cast<short>(7 - pair / 8), static_cast<short>(pair % 8)};
    return PairColours{COLOR_WHITE, COLOR_BLACK};
}
