// A board's files laid out on a real tree for the whole-program tests, and every file of the
// tree read back to compare after a run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "3_data/status_file.h"
#include "3_data/user_file.h"

// A user file on the host, with its parent directories made.
void PutUsers(const std::string& path, const std::vector<UserRecord>& users);
// directory/STATUS.DAT, with the directory made.
void PutStatus(const std::string& directory, const StatusRecord& status);

// Every regular file below root, by its path below it ("/DATA/USER.LST"), with its bytes.
std::map<std::string, std::vector<uint8_t>> TreeFiles(const std::string& root);
