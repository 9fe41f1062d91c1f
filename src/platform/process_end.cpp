/*
 * Ends the program by throwing, so callers unwind; a runtime error's number becomes the exit code.
 */
#include "platform/process_end.h"

#include "screen/console.h"
#include "screen/text.h"

void EndProgram(int exitCode) { throw ProgramEnd{exitCode}; }

void RuntimeError(int number) {
    const ShortString report = MakeText("Runtime error ") + LongToText(number);
    WriteLine(report);
    EndProgram(number);
}
