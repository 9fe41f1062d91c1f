// The closing screen shown when the operator quits the editor.
#pragma once

#include <cstdint>

#include "screen/short_string.h"

void ShowClosingScreen(const ShortString& programName, const ShortString& releaseDate,
                       const ShortString& programVersion, const ShortString& hostVersion,
                       uint8_t timeoutSeconds);
