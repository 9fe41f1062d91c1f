// The editor's colours, all on a black background.
#pragma once

#include <cstdint>

constexpr uint8_t kLabelColour = 7;       // light grey: "User Name:", "Call Spread:" and the like
constexpr uint8_t kValueColour = 10;      // light green: what the record holds
constexpr uint8_t kPromptColour = 2;      // green: the command prompt and the field prompts
constexpr uint8_t kFieldForeground = 0;   // an input field: black ...
constexpr uint8_t kFieldBackground = 3;   // ... on cyan
constexpr uint8_t kNoticeColour = 140;    // blinking light red: notices
// How long a notice stays before the record comes back.
constexpr uint16_t kNoticeMs = 2000;
