// The record editor's outer loop over USER.LST: visit, edit, save, move.
#pragma once

#include "3_data/status_file.h"

// False when the operator quit with saves that the board held past every wait and that could
// not be confirmed.
bool BrowseUsers(const StatusRecord& status);
