// The title box in rows 1 to 6 above the editor and the usage text.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"

// Sets the text colour, then the background, makes the absolute rectangle the current
// window and, when clear is true, blanks it.
void ColourWindow(uint8_t back, uint8_t fore, uint8_t left, uint8_t top, uint8_t right,
                  uint8_t bottom, bool clear);
// Draws the banner, leaves row 25 as the current window (white on black) and pauses a second.
void ShowTitleBanner(const ShortString& title, const ShortString& programName,
                     const ShortString& hostVersion, const ShortString& releaseDate,
                     const ShortString& programVersion);
