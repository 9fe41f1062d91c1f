#include "screen/closing_screen.h"

#include <cstdlib>

// Placeholder until the closing screen lands.
void ShowClosingScreen(const ShortString&, const ShortString&, const ShortString&,
                       const ShortString&, uint8_t) {
    std::abort();
}
