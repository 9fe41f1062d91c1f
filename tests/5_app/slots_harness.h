// What the tests of nurvak-slots share: the command run in the test's process, and a file's
// bytes and modification time, to show that nothing was written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/commands.h"

// RunSlots with the words, its two streams read back.
CommandOutcome Slots(const std::vector<std::string>& words);

struct FileState {
    std::string bytes;
    timespec modified = {};
    bool operator==(const FileState& other) const {
        return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileState StateOf(const std::string& path);

constexpr timespec kLongAgo = {1'000'000'000, 0};

// The file's state with its modification time first set to kLongAgo, so that a write at any
// moment after, however soon, shows in it.
FileState BackdatedStateOf(const std::string& path);

// USER.LST with record n taken out, the records after it one place nearer the front, as the
// board packs it.
std::vector<uint8_t> Packed(std::vector<uint8_t> image, int n);

// The board of DriveBoard listed in format into path, as a sysop keeps a copy; false when
// list failed.
bool ListInto(const std::string& path, const char* format);

// The board's user file as the user records were made, with slot values laid over some.
std::vector<uint8_t> WithSlots(std::vector<uint8_t> image, int first, int last,
                               std::initializer_list<std::pair<int, uint8_t>> values);
