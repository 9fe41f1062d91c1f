// The terminal backend: shows the console grid on the user's terminal through ncursesw and
// reads its keys, with the program's own handling of signals, resizes and suspension.
#pragma once

#include "2_console/console.h"

// Installs the signal handling, then starts curses on the controlling terminal. Returns null
// (after saying why on standard error) when there is no usable terminal.
ConsoleBackend* StartTerminal();
// Puts the terminal back as it was and leaves what the grid shows readable below the prompt.
// Safe to call more than once and from every way out.
void RestoreTerminal();
