// The per-record dialog: draw the record, take a command, modify slots.
#pragma once

#include <cstdint>

#include "data/user_file.h"

// Shows the record and runs commands on it until J, Q, [ or ] ends the dialog; M stores a
// slot value in record and sets modified.
void EditUserRecord(UserRecord& record, uint8_t& command, bool& modified,
                    RecordNumber recordNumber);
// One line in blinking light red, then a two-second pause.
void ShowNotice(const ShortString& text);
