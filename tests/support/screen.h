// Helpers for screen tests: whole rows of the console grid as text and as attributes, the
// screen at one moment, and the window, colour and cursor the console was left with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "2_console/console.h"

// Row (1 to 25) as its 80 CP437 bytes.
std::string RowText(int row);
// Row as run-length attributes, "07x10 0Ax70": attribute in hex, then the run's length.
std::string RowAttrs(int row);
// The same notation built from (attribute, count) runs, for expectations.
std::string Runs(std::initializer_list<std::pair<uint8_t, int>> runs);
// Puts ch in attr on every cell of the grid: a screen covered in something a test's
// operation never draws, so a cell it fails to touch shows in the comparison.
void FillScreen(uint8_t ch, uint8_t attr);
// A text widened with blanks to 80 columns.
std::string Padded(const std::string& text, int width = 80);
// n copies of a byte, for box rows: Repeat(0xCD, 78).
std::string Repeat(uint8_t byte, int count);
// The whole grid as 25 lines of text, for failure messages.
std::string ScreenDump();
// Whether any row shows the text.
bool ScreenShows(const std::string& text);

// Screen rows first to last as they stood at one moment, as RowText and RowAttrs give them,
// so a test keeps the screen of a pause or states a whole expected screen in one value.
struct ScreenShot {
    std::vector<std::string> text, attrs;  // [0] is row first
    bool operator==(const ScreenShot&) const = default;
};
ScreenShot TakeScreenShot(int first = 1, int last = kScreenRows);
std::ostream& operator<<(std::ostream& out, const ScreenShot& shot);

// The window, colour and cursor an operation leaves the console with, as one value, so a test
// states them in one line and a failure shows all of them.
struct WindowState {
    int left, top, right, bottom;  // absolute corners, from 1
    int attr;
    int column, row;  // the cursor, absolute
    bool operator==(const WindowState&) const = default;
};
WindowState WindowStateNow();
std::ostream& operator<<(std::ostream& out, const WindowState& state);

// Where a dialog leaves the cursor, in the window, and the colour and cursor shape it leaves
// for the next drawing.
struct CursorState {
    int column, row;  // in the window, from 1
    int attr;
    bool visible;
    bool operator==(const CursorState&) const = default;
};
CursorState CursorStateNow();
std::ostream& operator<<(std::ostream& out, const CursorState& state);
