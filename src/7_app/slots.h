// nurvak-slots: the call spreads of USER.LST listed and set from the shell. A second front
// end on the editor's data layer: the board is found, USER.LST opened, and every record
// locked, read again, merged and written by the same code as in the editor.
#pragma once

#include <cstdio>

// Runs the command with the words after the program name; what it lists or reports goes to
// out, its failure and usage messages to err. Gives the exit code: 0 done, 1 a file failure
// (or a write to out that failed), 2 a usage error, 128 + N when signal N stopped a set.
int RunSlots(int wordCount, const char* const* words, std::FILE* out, std::FILE* err);
