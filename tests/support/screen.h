// Helpers for screen tests: whole rows of the console grid as text and as attributes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "2_console/console.h"

// Row (1 to 25) as its 80 CP437 bytes.
std::string RowText(int row);
// Row as run-length attributes, "07x10 0Ax70": attribute in hex, then the run's length.
std::string RowAttrs(int row);
// The same notation built from (attribute, count) runs, for expectations.
std::string Runs(std::initializer_list<std::pair<uint8_t, int>> runs);
// A text widened with blanks to 80 columns.
std::string Padded(const std::string& text, int width = 80);
// n copies of a byte, for box rows: Repeat(0xCD, 78).
std::string Repeat(uint8_t byte, int count);
// The whole grid as 25 lines of text, for failure messages.
std::string ScreenDump();
