/*
 * Throws the exit code as a ProgramEnd and words the runtime error line.
 */
#include "1_base/program_end.h"

#include "1_base/text.h"

void EndProgram(int exitCode) {
    throw ProgramEnd{exitCode};
}

ShortString RuntimeErrorText(int number) {
    return MakeText("Runtime error ") + LongToText(number);
}
