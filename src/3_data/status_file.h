// STATUS.DAT, the board's status file: read once, at start, to find the user file.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"

constexpr int kStatusRecordSize = 6253;

// The first 6253 bytes of STATUS.DAT; only three fields are interpreted.
struct StatusRecord {
    uint8_t bytes[kStatusRecordSize] = {};
};

constexpr int kAlternateDataPathOffset = 762;
constexpr int kDataPathOffset = 814;
constexpr int kAlternatePathCheckOffset = 3636;

ShortString DataPath(const StatusRecord& status);
ShortString AlternateDataPath(const StatusRecord& status);
uint8_t AlternatePathCheck(const StatusRecord& status);

// The directory that holds STATUS.DAT, as a command-line word names it: the word without
// its leading blanks and control characters, as written; empty when the word is blank.
ShortString StatusDirectoryOf(const char* word);

// Reads directory + "\STATUS.DAT" into status, or ends the program with its message (exit
// code 1). Once the file is open, its host directory becomes the drive-root hint.
void LoadStatusFile(const ShortString& directory, StatusRecord& status);
