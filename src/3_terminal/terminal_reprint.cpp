/*
 * Turns a grid of character cells into bytes for a terminal. RowsToReprint scans for the last row
 * worth printing, and FormatReprintRow converts one row, calling PutSgr only where the attribute
 * changes. The Put helpers add no terminating null and return a byte count, which the caller adds
 * to its own offset.
 */
#include "3_terminal/terminal_reprint.h"

#include "1_base/cp437.h"

namespace {

bool BlankGlyph(uint8_t ch) {
    return ch == 0 || ch == ' ' || ch == 0xFF;
}

// The foreground is ignored, since a blank glyph shows only its background: a space with attribute
// 0x07 is blank, one with 0x17 is not.
bool BlankBlack(const Cell& cell) {
    return BlankGlyph(cell.ch) && (cell.attr & 0x70) == 0;
}

size_t Put(char* out, const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
        out[n] = text[n];
        ++n;
    }
    return n;
}

// Holds for 0 to 99 only; 100 would give ':' as its first character.
size_t PutNumber(char* out, int value) {
    size_t n = 0;
    if (value >= 10) out[n++] = static_cast<char>('0' + value / 10);
    out[n++] = static_cast<char>('0' + value % 10);
    return n;
}

size_t PutSgr(char* out, uint8_t attr, ColourMode mode) {
    const uint8_t foreground = attr & 0x0F;
    const uint8_t background = (attr >> 4) & 0x07;
    // The leading 0 clears bold and blink left by the previous cell.
    size_t n = Put(out, "\x1b[0;");
    int fg = 30 + CursesColour(foreground & 7);
    // A bright 37 becomes 97 with sixteen colours, otherwise 1;37.
    if ((foreground & 8) != 0) {
        if (mode == ColourMode::Sixteen)
            fg += 60;
        else
            n += Put(out + n, "1;");
    }
    n += PutNumber(out + n, fg);
    out[n++] = ';';
    n += PutNumber(out + n, 40 + CursesColour(background));
    if ((attr & 0x80) != 0) n += Put(out + n, ";5");
    out[n++] = 'm';
    return n;
}

}  // namespace

int RowsToReprint(const ConsoleState& console) {
    for (int row = kScreenRows; row >= 1; --row)
        for (int column = 0; column < kScreenColumns; ++column)
            if (!BlankBlack(console.cells[row - 1][column])) return row;
    return 0;
}

size_t FormatReprintRow(const Cell* row, bool utf8, ColourMode mode, char* out) {
    int width = kScreenColumns;
    while (width > 0 && BlankBlack(row[width - 1])) --width;
    const bool coloured = mode != ColourMode::Mono;
    size_t n = 0;
    // No attribute equals -1, so the first coloured cell always gets a sequence; if it is still -1
    // after the loop, no reset is needed.
    int lastAttr = -1;
    for (int column = 0; column < width; ++column) {
        const Cell& cell = row[column];
        if (coloured && cell.attr != lastAttr) {
            n += PutSgr(out + n, cell.attr, mode);
            lastAttr = cell.attr;
        }
        if (utf8)
            n += EncodeUtf8(Cp437ToUnicode(cell.ch), out + n);
        else
            out[n++] = Cp437Fallback(cell.ch).ascii;
    }
    if (lastAttr >= 0) n += Put(out + n, "\x1b[0m");
    n += Put(out + n, "\r\n");
    return n;
}
