/*
 * Every accessor here ends the process through abort, which does not unwind, so no catch block or
 * destructor in a caller runs.
 */
#include "data/user_file.h"

#include <cstdlib>

// Placeholder until the user file lands.
ShortString UserName(const UserRecord&) { std::abort(); }
uint8_t CallSpreadSlot(const UserRecord&, int) { std::abort(); }
void SetCallSpreadSlot(UserRecord&, int, uint8_t) { std::abort(); }
int16_t UserNumber(const UserRecord&) { std::abort(); }
ShortString RecordStatus(const UserRecord&, RecordNumber) { std::abort(); }
ShortString UserFileName(const StatusRecord&) { std::abort(); }
