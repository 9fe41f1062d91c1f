// The record editor's outer loop over USER.LST: visit, edit, save, move.
#pragma once

#include "1_base/short_string.h"
#include "3_data/status_file.h"
#include "3_data/user_store.h"

// False when the operator quit with saves that the board held past every wait and that could
// not be confirmed.
bool BrowseUsers(const StatusRecord& status);

// The bottom row's words for the saves not confirmed yet: every record number, whole, within
// the 79 columns the row takes (the short words when the long ones leave too little room, and
// as many numbers as fit, with how many more, when all of them do not).
ShortString UnconfirmedRowText(const UserStore& store);
