// Drawing on top of the console: plain and shadowed windows, the collapsing window that
// closes the screen, and the shaded backdrop. Rectangles are absolute screen corners.
// Each leaves the console's window and colours as its last step set them.
#pragma once

#include <cstdint>

// Makes the rectangle the current window and clears it, fore on back.
void PlainWindow(uint8_t back, uint8_t fore, uint8_t left, uint8_t top, uint8_t right,
                 uint8_t bottom);
// The window over an optional drop shadow one row down and two columns to the right (or
// left); the window ends current, fore on back.
void ShadowWindow(uint8_t back, uint8_t shadowColour, uint8_t fore, uint8_t left, uint8_t top,
                  uint8_t right, uint8_t bottom, bool shadow, bool shadowRight);
// Shrinks the window into its centre over a ground of colour outside, pausing stepDelay
// milliseconds after each frame, then clears the whole screen in outside.
void ImplodeWindow(uint8_t back, uint8_t shadowColour, uint8_t fore, uint8_t outside, uint8_t left,
                   uint8_t top, uint8_t right, uint8_t bottom, bool shadow, bool shadowRight,
                   uint8_t stepDelay);
// Rows 1 to 24 of dark shade in fore on back; row 25 blank black and left current.
void ShadeScreen(uint8_t fore, uint8_t back);
