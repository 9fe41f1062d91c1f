// The editor's colours, all on a black background.
#pragma once

#include <cstdint>

#include "2_console/console.h"

// "User Name:", "Call Spread:" and the like.
constexpr uint8_t kLabelColour = kLightGrey;
// What the record holds.
constexpr uint8_t kValueColour = kLightGreen;
// The command prompt and the field prompts.
constexpr uint8_t kPromptColour = kGreen;
// An input field: black on cyan.
constexpr uint8_t kFieldForeground = kBlack;
constexpr uint8_t kFieldBackground = kCyan;
// Notices blink in light red.
constexpr uint8_t kNoticeColour = kBlink + kLightRed;
// Behind all of them.
constexpr uint8_t kBackColour = kBlack;
// What a finished field leaves for the next text.
constexpr uint8_t kAfterFieldColour = kWhite;
// How long a notice stays before the record comes back.
constexpr uint16_t kNoticeMs = 2000;
