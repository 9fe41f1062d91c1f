// The window, colour and cursor an operation leaves the console with, as one value, so a test
// states them in one line and a failure shows all of them.
#pragma once

#include <cstdio>
#include <ostream>

#include "2_console/console.h"

struct WindowState {
    int left, top, right, bottom;  // absolute corners, from 1
    int attr;
    int column, row;  // the cursor, absolute
    bool operator==(const WindowState&) const = default;
};

inline WindowState WindowStateNow() {
    const ConsoleState& state = Console();
    return {state.left, state.top, state.right, state.bottom, state.attr, state.column, state.row};
}

inline std::ostream& operator<<(std::ostream& out, const WindowState& state) {
    char text[80];
    std::snprintf(text, sizeof text, "window (%d,%d)-(%d,%d) attr %02X cursor (%d,%d)", state.left,
                  state.top, state.right, state.bottom, state.attr, state.column, state.row);
    return out << text;
}
