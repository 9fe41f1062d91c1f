#include "platform/process_end.h"

#include "screen/console.h"

void EndProgram(int exitCode) { throw ProgramEnd{exitCode}; }

void RuntimeError(int number) {
    ShortString report = MakeText("Runtime error ");
    char digits[12];
    int count = 0;
    unsigned value = static_cast<unsigned>(number);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) AppendChar(report, static_cast<uint8_t>(digits[--count]));
    WriteLine(report);
    EndProgram(number);
}
