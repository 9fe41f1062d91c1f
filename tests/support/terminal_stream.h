// Checks of the bytes a terminal receives: text and well-formed escape sequences of the kinds
// curses sends, nothing else.
#pragma once

#include <cstddef>
#include <string>

// What the terminal receives must be text and well-formed escape sequences only: a byte of
// the grid that slipped through as ESC, a C1 control or BEL would show up here as a sequence
// of a kind curses never sends, as a stray control byte or as broken UTF-8.
struct StreamCheck {
    std::string text;  // everything but the escape sequences and layout controls
    std::string fault;
};
StreamCheck CheckStream(const std::string& out, bool utf8, bool bellAllowed);

// How often needle occurs in haystack (overlaps counted).
size_t Count(const std::string& haystack, const std::string& needle);
// The bytes with every one outside printable ASCII as \xNN, for failure messages.
std::string Shown(const std::string& bytes);
