// Draws one user record and the command prompt in the editor window (rows 8 to 24).
#pragma once

#include "3_data/user_file.h"

void ShowUserRecord(const UserRecord& record, RecordNumber recordNumber);
