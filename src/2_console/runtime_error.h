// The run-time library's error report, for the failures that are not expected in use (a
// failed size query, a value outside a range-tested field).
#pragma once

#include "1_base/program_end.h"

// One line "Runtime error N" at the cursor, then the end with exit code N.
[[noreturn]] void RuntimeError(int number);
