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

// A data path that starts at a root without naming a drive ("\BBS\DATA\") is on the current
// drive, which for a board started in STATUS.DAT's directory is that directory's drive: the
// drive the command-line word names, else the one its host directory lies on. Any other path
// as it stands.
ShortString OnStatusDrive(const ShortString& path);
// The drive OnStatusDrive puts such a path on, and the size of STATUS.DAT, as the last read
// found them (the size 0 when unknown).
int StatusDrive();
uint64_t StatusFileSize();

// How a read of STATUS.DAT ended.
enum class StatusFailure : uint8_t {
    None,
    Access,  // it would not open, at any try
    Read,    // the record could not be read whole
    Close,   // the file did not close
};
struct StatusReadResult {
    StatusFailure failure = StatusFailure::None;
    bool closeFailed = false;  // after a Read failure: the close failed too
};

// The messages that report a failure with STATUS.DAT, word for word as the operator sees them.
constexpr const char* kStatusFileCloseFailed = "Unable to close STATUS.DAT!";
const char* StatusFailureMessage(StatusFailure failure);

// Reads directory + "\STATUS.DAT" into status and places the drive roots by its data paths.
// Once the file is open, its host directory becomes the drive-root hint.
StatusReadResult ReadStatusFile(const ShortString& directory, StatusRecord& status);

// The editor's load: ReadStatusFile, and on a failure its message (and a failed close after
// it) on the console, each after three bells, then the end with exit code 1.
void LoadStatusFile(const ShortString& directory, StatusRecord& status);
