// The editor's notices: the lines it shows in the notice colours when a key or a save cannot
// do what was asked.
#pragma once

#include "1_base/short_string.h"

// One of them on a line of its own in the notice colours, then a two-second pause.
void ShowNotice(const ShortString& text);

// A slot, a value or a record number outside its range.
constexpr const char* kIllegalValueNotice = ">>Illegal Value<<";
// [ on the first record and ] on the last.
constexpr const char* kFirstRecordNotice = "You Are At The First Record!";
constexpr const char* kLastRecordNotice = "You Are At The Last Record!";
// A signal ends the run while saves written beside the board still wait to be checked.
constexpr const char* kUnconfirmedSavesNotice =
    "Stored values could not be confirmed: the board holds the record!";
// The run ends with values that never reached their users (each could not be placed in
// USER.LST); the users follow on the line.
constexpr const char* kNotSavedNotice = "Not saved:";
// A save was undone though it was written under the record's lock: the board's locks never
// reached this program.
constexpr const char* kLocksDoNotReachNotice =
    "The board's locks do not reach NURVAK (a board or mount without record locks)!";
