/*
 * Writes the error line to the console before the throw, with the number also serving as exit
 * code.
 */
#include "2_console/runtime_error.h"

#include "1_base/text.h"
#include "2_console/console.h"

void RuntimeError(int number) {
    WriteLine(RuntimeErrorText(number));
    EndProgram(number);
}
