/*
 * Turns the console's global state, reached through Console(), into strings and small values that
 * a test can compare or print. Whole-screen results are built row by row from RowText and
 * RowAttrs. Rows are numbered from 1 for callers, while the cell grid is indexed from 0.
 */
#include "support/screen.h"

#include <cstdio>

std::string RowText(int row) {
    std::string text;
    // row must lie in 1 to kScreenRows, because row - 1 indexes the grid directly.
    for (int column = 0; column < kScreenColumns; ++column)
        text += static_cast<char>(Console().cells[row - 1][column].ch);
    return text;
}

std::string Runs(std::initializer_list<std::pair<uint8_t, int>> runs) {
    std::string text;
    for (const auto& [attr, count] : runs) {
        char piece[16];
        // The format has to stay identical to the one in RowAttrs, since the two strings are
        // compared byte for byte.
        std::snprintf(piece, sizeof piece, "%s%02Xx%d", text.empty() ? "" : " ", attr, count);
        text += piece;
    }
    return text;
}

std::string RowAttrs(int row) {
    std::string text;
    int column = 0;
    while (column < kScreenColumns) {
        const uint8_t attr = Console().cells[row - 1][column].attr;
        int count = 0;
        // The column bound is tested before the cell is read, so a run that reaches the right edge
        // ends there. The first cell matches its own attribute, so each run counts at least 1 and
        // the outer loop advances.
        while (column < kScreenColumns && Console().cells[row - 1][column].attr == attr) {
            ++column;
            ++count;
        }
        char piece[16];
        std::snprintf(piece, sizeof piece, "%s%02Xx%d", text.empty() ? "" : " ", attr, count);
        text += piece;
    }
    return text;
}

std::string Padded(const std::string& text, int width) {
    std::string result = text;
    // The guard also keeps the unsigned subtraction from wrapping; text already at the width or
    // longer comes back uncut.
    if (static_cast<int>(result.size()) < width) result.append(width - result.size(), ' ');
    return result;
}

std::string Repeat(uint8_t byte, int count) {
    return std::string(count, static_cast<char>(byte));
}

bool ScreenShows(const std::string& text) {
    // Each row is searched by itself, so text that continues onto the next row is not found.
    for (int row = 1; row <= kScreenRows; ++row)
        if (RowText(row).find(text) != std::string::npos) return true;
    return false;
}

ScreenShot TakeScreenShot(int first, int last) {
    ScreenShot shot;
    for (int row = first; row <= last; ++row) {
        shot.text.push_back(RowText(row));
        shot.attrs.push_back(RowAttrs(row));
    }
    return shot;
}

std::ostream& operator<<(std::ostream& out, const ScreenShot& shot) {
    // A shot built by hand may hold fewer attrs than text; such rows print without attributes.
    for (size_t i = 0; i < shot.text.size(); ++i)
        out << "\n|" << shot.text[i] << "| " << (i < shot.attrs.size() ? shot.attrs[i] : "");
    return out;
}

void FillScreen(uint8_t ch, uint8_t attr) {
    for (auto& row : Console().cells)
        for (Cell& cell : row) cell = Cell{ch, attr};
}

WindowState WindowStateNow() {
    const ConsoleState& state = Console();
    return {state.left, state.top, state.right, state.bottom, state.attr, state.column, state.row};
}

std::ostream& operator<<(std::ostream& out, const WindowState& state) {
    char text[80];
    std::snprintf(text, sizeof text, "window (%d,%d)-(%d,%d) attr %02X cursor (%d,%d)", state.left,
                  state.top, state.right, state.bottom, state.attr, state.column, state.row);
    return out << text;
}

CursorState CursorStateNow() {
    return {CursorColumn(), CursorRow(), Console().attr, Console().cursorVisible};
}

std::ostream& operator<<(std::ostream& out, const CursorState& state) {
    char text[64];
    std::snprintf(text, sizeof text, "cursor (%d,%d) %s, attr %02X", state.column, state.row,
                  state.visible ? "shown" : "hidden", state.attr);
    return out << text;
}

std::string ScreenDump() {
    std::string dump;
    for (int row = 1; row <= kScreenRows; ++row) {
        char label[8];
        std::snprintf(label, sizeof label, "%2d|", row);
        dump += label + RowText(row) + "|\n";
    }
    return dump;
}
