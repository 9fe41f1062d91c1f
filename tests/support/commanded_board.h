// A board process under the test's command, for the interleavings of a save beside a running
// board: it takes and lets go of write locks on ranges of USER.LST, reads and writes under
// them (or without any), and packs the file, each step when told and in the order told, and
// stamps each release and each write with the monotonic clock that every process shares.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "3_data/user_file.h"
#include "support/host_files.h"

struct CommandedBoard {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;

    // Opens path for reading and writing in a child; locks of the given kind.
    bool Start(const std::string& path, LockKind kind);
    // Takes the write lock of the range, waiting for it; true once held.
    bool Lock(int64_t offset, int64_t length);
    // Lets go of the range; stampNs is the time just before the unlock.
    bool Unlock(int64_t offset, int64_t length, int64_t* stampNs = nullptr);
    bool Read(int64_t offset, int64_t length, std::string& bytes);
    // Writes at offset (under whatever locks it holds, or none); stampNs just after.
    bool Write(int64_t offset, const std::string& bytes, int64_t* stampNs = nullptr);
    // A DOS board's pack: the name is deleted at once, and gapMs later the packed file (at
    // packedPath, in the same directory) is renamed to it. Returns once the name is gone;
    // the next command is taken after the rename.
    bool DeleteThenRename(const std::string& packedPath, int gapMs);
    // Re-opens the file by its name, as the board does after a pack.
    bool Reopen();
    void Stop();
    ~CommandedBoard() { Stop(); }
};

// NumberedUsers(count) with random bytes (from seed) everywhere but the names and user
// numbers, so that a byte moved, lost or taken from the wrong record shows.
std::vector<UserRecord> RandomisedUsers(int count, unsigned seed);
// The bytes of record n of an image, and an image with record n's slot set.
std::string RecordOf(const std::vector<uint8_t>& image, int n);
std::vector<uint8_t> WithSlot(std::vector<uint8_t> image, int n, int slot, uint8_t value);

// The users with the records numbered in deleted made deleted, as a board leaves them: user
// number 0 and a blank name, every other byte kept.
std::vector<UserRecord> WithDeletedRecords(std::vector<UserRecord> users,
                                           std::initializer_list<int> deleted);
// A real board's pack of an image: deleted records (user number 0) dropped, and every user
// it moves given his new record number as his user number (a locked-out user keeps his).
std::vector<uint8_t> RenumberingPack(const std::vector<uint8_t>& image);
