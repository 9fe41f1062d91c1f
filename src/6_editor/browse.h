// The record editor's outer loop over USER.LST: visit, edit, save, move.
#pragma once

#include "4_data/status_file.h"

void BrowseUsers(const StatusRecord& status);
