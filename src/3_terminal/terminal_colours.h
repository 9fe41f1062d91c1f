// The PC's text attribute on a curses terminal: which colour pair and which video attributes
// show a cell, for terminals with sixteen colours, with eight, and with none.
#pragma once

#include <curses.h>

#include <cstdint>

enum class ColourMode {
    Sixteen,  // one pair per foreground and background, bright colours real
    Eight,    // bright foregrounds as bold; 64 pairs with light grey on black as pair 0
    Mono,     // no colours: bold, reverse and blink only
};

// What the terminal offers decides the mode.
ColourMode ChooseColourMode(bool hasColours, int colours, int colourPairs);

// The curses colour number of a PC colour 0-15 (red and blue change places).
short CursesColour(uint8_t pcColour);

struct CellStyle {
    short pair;
    attr_t attrs;
};
CellStyle StyleOfAttribute(uint8_t attribute, ColourMode mode);

// The pairs a mode needs set up: numbers 1 to PairCount(mode) - 1 (pair 0 is curses' own
// white on black).
int PairCount(ColourMode mode);
struct PairColours {
    short foreground;
    short background;
};
PairColours ColoursOfPair(short pair, ColourMode mode);
