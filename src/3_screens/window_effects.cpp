#include "3_screens/window_effects.h"

#include "1_base/text.h"
#include "2_console/console.h"

namespace {

constexpr uint8_t kShadeChar = 178;

}  // namespace

void PlainWindow(uint8_t back, uint8_t fore, uint8_t left, uint8_t top, uint8_t right,
                 uint8_t bottom) {
    SetWindow(left, top, right, bottom);
    SetBackColour(back);
    SetTextColour(fore);
    ClearWindow();
}

void ShadowWindow(uint8_t back, uint8_t shadowColour, uint8_t fore, uint8_t left, uint8_t top,
                  uint8_t right, uint8_t bottom, bool shadow, bool shadowRight) {
    SetTextColour(fore);
    if (shadow) {
        SetBackColour(shadowColour);
        // A shadow that would leave the screen is refused by the console, and the clear
        // then falls on the window that was current before; the collapse relies on that.
        const int offset = shadowRight ? 2 : -2;
        SetWindow(left + offset, top + 1, right + offset, bottom + 1);
        ClearWindow();
    }
    SetBackColour(back);
    SetWindow(left, top, right, bottom);
    ClearWindow();
}

void ImplodeWindow(uint8_t back, uint8_t shadowColour, uint8_t fore, uint8_t outside, uint8_t left,
                   uint8_t top, uint8_t right, uint8_t bottom, bool shadow, bool shadowRight,
                   uint8_t stepDelay) {
    int16_t frameLeft = left, frameTop = top, frameRight = right, frameBottom = bottom;
    const auto middleX = static_cast<int16_t>((left + right) / 2);
    const auto middleY = static_cast<int16_t>((top + bottom) / 2);
    bool leftDone = false, topDone = false, rightDone = false, bottomDone = false;
    bool allDone = false;
    do {
        if (frameLeft >= middleX) leftDone = true;
        if (frameTop >= middleY) topDone = true;
        if (frameRight <= middleX) rightDone = true;
        if (frameBottom <= middleY) bottomDone = true;
        allDone = leftDone && topDone && rightDone && bottomDone;
        if (allDone) {
            // The columns can overshoot the centre, leaving an inverted rectangle; the
            // console refuses it and both clears erase the frame drawn before.
            ShadowWindow(outside, outside, outside, static_cast<uint8_t>(frameLeft),
                         static_cast<uint8_t>(frameTop), static_cast<uint8_t>(frameRight),
                         static_cast<uint8_t>(frameBottom), shadow, shadowRight);
        } else {
            ShadowWindow(outside, outside, outside, left, top, right, bottom, /*shadow=*/true,
                         shadowRight);
            ShadowWindow(back, shadowColour, fore, static_cast<uint8_t>(frameLeft),
                         static_cast<uint8_t>(frameTop), static_cast<uint8_t>(frameRight),
                         static_cast<uint8_t>(frameBottom), /*shadow=*/true, shadowRight);
        }
        if (!leftDone) frameLeft += 2;
        if (!topDone) frameTop += 1;
        if (!rightDone) frameRight -= 2;
        if (!bottomDone) frameBottom -= 1;
        Pause(stepDelay);
    } while (!allDone);
    ShadowWindow(outside, outside, outside, 1, 1, 80, 25, /*shadow=*/false, /*shadowRight=*/true);
}

void ShadeScreen(uint8_t fore, uint8_t back) {
    PlainWindow(back, fore, 1, 1, 80, 25);
    const ShortString shadeRow = RepeatChar(kShadeChar, kScreenColumns);
    // Without line ends: the wrap after each full row moves down, and after the 24th the
    // cursor stands at the start of row 25, so nothing scrolls.
    for (int row = 1; row <= 24; ++row) WriteText(shadeRow);
    PlainWindow(0, 0, 1, 25, 80, 25);
}
