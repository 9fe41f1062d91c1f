// The run sequence: command line, status file, banner, editor, closing screen.
#pragma once

#include "1_base/short_string.h"

// Runs the program on the console in force with the command-line words after the program
// name; returns the exit code of whichever way the run ended.
int RunNurvak(int wordCount, const char* const* words);

// Identity texts of the program.
extern const char* const kProgramName;
extern const char* const kTitle;
extern const char* const kHostVersion;
extern const char* const kReleaseDate;
extern const char* const kProgramVersion;
constexpr int kTimeoutSeconds = 10;
