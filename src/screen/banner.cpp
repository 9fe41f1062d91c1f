#include "screen/banner.h"

#include <cstdlib>

// Placeholder until the banner lands.
void ColourWindow(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, bool) { std::abort(); }
void ShowTitleBanner(const ShortString&, const ShortString&, const ShortString&,
                     const ShortString&, const ShortString&) {
    std::abort();
}
