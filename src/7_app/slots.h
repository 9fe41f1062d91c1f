// nurvak-slots: the call spreads of USER.LST listed and set from the shell. A second front
// end on the editor's data layer: the board is found, USER.LST opened, and every record
// locked, read again, merged and written by the same code as in the editor.
#pragma once

#include <cstdio>

// Records the board held past every wait and nothing else went wrong: run the command again.
constexpr int kSlotsExitHeld = 75;

// Runs the command with the words after the program name; what it lists or reports goes to
// out, its failure and usage messages to err. Gives the exit code: 0 done, 1 a file failure
// (or a record no longer in the file, or a write to out that failed), 2 a usage error, 75
// records held by the board (or a program beside that passes no locks), 128 + N when signal
// N stopped a set.
int RunSlots(int wordCount, const char* const* words, std::FILE* out, std::FILE* err);
