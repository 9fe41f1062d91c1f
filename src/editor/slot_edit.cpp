#include "editor/slot_edit.h"

#include <cstdlib>

// Placeholder until the dialog lands.
void EditUserRecord(UserRecord&, uint8_t&, bool&, RecordNumber) { std::abort(); }
void ShowNotice(const ShortString&) { std::abort(); }
