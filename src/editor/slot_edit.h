// The per-record dialog: draw the record, take a command, modify slots.
#pragma once

#include <cstdint>

#include "data/user_file.h"

// Shows the record and runs commands on it until J, Q, [ or ] ends the dialog; M stores a
// slot value in record and sets modified. storedSlots, when given, also gets bit k set for
// each slot k that received a value (the value it held before included), so the caller can
// save exactly those slots.
void EditUserRecord(UserRecord& record, uint8_t& command, bool& modified, RecordNumber recordNumber,
                    SlotMask* storedSlots = nullptr);
// A prompt in green, then a digits-only field of maximum places in black on cyan; gives what
// was typed.
ShortString ReadDigits(const ShortString& prompt, int16_t maximum);
// One line in blinking light red, then a two-second pause.
void ShowNotice(const ShortString& text);
