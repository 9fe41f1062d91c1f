// What `nurvak --help` and `nurvak --version` print: plain text on standard output, before
// (and instead of) the full-screen program.
#pragma once

#include <cstdio>

// The usage text of --help. It says what the manual page says, in short: keep the two in step.
extern const char* const kHelpText;

// When word is `--help` or `--version`, prints helpText, or the program's name and version,
// to out and returns the exit code (1 when the answer could not be written); otherwise -1.
int AnswerInformation(const char* word, const char* name, const char* helpText, std::FILE* out);
// When the command line is exactly `--help` or `--version`, prints the answer to out and
// returns the exit code; otherwise returns -1 and the program runs as ever. No directory name
// the board passes can begin with "--", so nothing it could pass is taken here.
int AnswerInformationRequest(int wordCount, const char* const* words, std::FILE* out);
