// The screen a program leaves behind, printed as plain text lines once curses has let go of
// the terminal, so a usage or failure message stays readable above the shell prompt.
#pragma once

#include <cstddef>

#include "2_console/console.h"
#include "3_terminal/terminal_colours.h"

// Rows 1 to the result hold something to see; the rows below are blank black.
int RowsToReprint(const ConsoleState& console);

// Room one formatted row can take: a colour change and a glyph for every cell, plus the end.
constexpr size_t kReprintRowBytes = kScreenColumns * (4 + 24) + 16;

// One row (trailing blank black cells dropped) as UTF-8 glyphs or ASCII stand-ins, coloured
// with SGR sequences unless the mode is monochrome, ending with an SGR reset and CR LF.
// Returns the number of bytes written to out, which must hold kReprintRowBytes.
size_t FormatReprintRow(const Cell* row, bool utf8, ColourMode mode, char* out);
