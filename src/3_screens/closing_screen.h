// The closing screen shown when the operator quits the editor: a box on a shaded backdrop
// that waits for a key or a timeout (Esc holds it), then collapses. It hands back a clear
// black screen, white on black, with the cursor shown at the top-left corner.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"

void ShowClosingScreen(const ShortString& programName, const ShortString& releaseDate,
                       const ShortString& programVersion, const ShortString& hostVersion,
                       uint8_t timeoutSeconds);
