#include "1_base/program_end.h"

void EndProgram(int exitCode) {
    throw ProgramEnd{exitCode};
}
