// What `nurvak --help` and `nurvak --version` print: plain text on standard output, before
// (and instead of) the full-screen program.
#pragma once

#include <cstdio>

// The usage text of --help. It says what the manual page says, in short: keep the two in step.
extern const char* const kHelpText;

// When the command line is exactly `--help` or `--version`, prints the answer to out and
// returns the exit code; otherwise returns -1 and the program runs as ever. No directory name
// the board passes can begin with "--", so nothing it could pass is taken here.
int AnswerInformationRequest(int wordCount, const char* const* words, std::FILE* out);
