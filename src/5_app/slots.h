// nurvak-slots: the call spreads of USER.LST listed, set and applied from the shell. A second
// front end on the editor's data layer: the board is found, USER.LST opened, and every record
// locked, read again, checked for its user, merged and written by the same code as in the
// editor. The command line is read in slots_command_line.cpp, the listings written and read
// in slots_formats.cpp, and the command run in slots.cpp.
#pragma once

#include <cstdio>

// Records the board held past every wait and nothing else went wrong: run the command again.
constexpr int kSlotsExitHeld = 75;

// The text of --help: what the manual page says, in short; keep the two in step.
extern const char* const kSlotsHelpText;

// Runs the command with the words after the program name; what it lists or reports goes to
// out, its failure and usage messages to err. Gives the exit code: 0 done, 1 a file failure
// (or a record not written because its user is gone, or a write to out that failed), 2 a
// usage error or a FILE that apply refuses, 75 records held by the board (or a program beside that
// passes no locks), 128 + N when signal N stopped a set or an apply.
int RunSlots(int wordCount, const char* const* words, std::FILE* out, std::FILE* err);
