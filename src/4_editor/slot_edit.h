// The per-record dialog: draw the record, take a command, modify slots.
#pragma once

#include <cstdint>

#include "3_data/user_file.h"

// Shows the record and runs commands on it until J, Q, [ or ] ends the dialog; M stores a
// slot value in record and sets modified. storedSlots, when given, also gets bit k set for
// each slot k that received a value (the value it held before included), so the caller can
// save exactly those slots.
void EditUserRecord(UserRecord& record, uint8_t& command, bool& modified, RecordNumber recordNumber,
                    SlotMask* storedSlots = nullptr);
