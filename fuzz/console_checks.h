// What the console-driving fuzz targets hold after each step: the window on the screen and
// the cursor inside it. A broken rule aborts, which libFuzzer keeps as a finding.
#pragma once

#include <cstdlib>

#include "2_console/console.h"

inline void Check(bool holds) {
    if (!holds) std::abort();
}

inline void CheckConsole() {
    const ConsoleState& con = Console();
    Check(con.left >= 1 && con.left <= con.right && con.right <= kScreenColumns);
    Check(con.top >= 1 && con.top <= con.bottom && con.bottom <= kScreenRows);
    Check(con.column >= con.left && con.column <= con.right);
    Check(con.row >= con.top && con.row <= con.bottom);
}
