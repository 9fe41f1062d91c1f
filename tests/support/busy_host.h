// The busy board: a host process that keeps rewriting whole user records under the same
// record locks as a board under an emulator takes, so that the program's saves meet the
// board's writes. Each of its writes leaves a count, a pattern made from it and a checksum in
// the record, so that a record put together from two writes shows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "3_data/user_file.h"

// The host's own fields, well away from the slots (431 to 445): a count of its writes to the
// record, bytes it rewrites from that count, and a checksum of every byte but the slots and
// the checksum itself.
constexpr int kHostPatternOffset = 100;
constexpr int kHostPatternLength = 64;
constexpr int kHostCountOffset = 500;
constexpr int kHostChecksumOffset = 504;

uint32_t Load32(const uint8_t* bytes);
// Whether the record's checksum holds.
bool Consistent(const uint8_t* record);
// The host's change to a record: its count, the pattern made from it, the checksum.
void HostRewrite(uint8_t* record, uint32_t count);

// Record n of a file that began as image, as the host's last write (its writes-th) leaves
// it; the slots are the ones of image, for the caller to lay its values over.
std::vector<uint8_t> HostsLastWrite(const std::vector<uint8_t>& image, int n, uint32_t writes);
// NumberedUsers(count) with the host's fields in place, as the host starts from them.
std::vector<UserRecord> BusyBoardUsers(int count);

struct HostReport {
    static constexpr int kMaxRecords = 64;
    uint32_t writes[kMaxRecords] = {};
    uint32_t refused = 0;  // lock attempts that found the record locked and waited
    uint32_t torn = 0;     // records read under the lock whose checksum did not hold
    uint32_t failures = 0;
};

// A child that, until told to stop (and never for longer than its bounds), takes the lock of
// each of the first records (0 to records - 1) in turn, reads the record, works on it for a
// millisecond, writes it back whole and lets go.
struct BusyHost {
    static constexpr int kMaxWrites = 5000;
    static constexpr int64_t kMaxRunNs = 4'000'000'000;
    static constexpr long kHoldNs = 1'000'000;
    static constexpr long kGapNs = 200'000;

    pid_t pid = -1;
    int control = -1;
    int report = -1;

    // True once the child has the file open and is writing. records is at most kMaxRecords.
    bool Start(const std::string& path, int records);
    // Tells the host to stop and gives what it did.
    bool Stop(HostReport& result);
    ~BusyHost();

    static HostReport Run(const std::string& path, int records, int stop, int ready);
};

// After the host stopped, the file that began as image: no record torn, no record lost, and
// each of the first records whole and equal to the host's last write with the slots that
// layValues sets in it (the record as the file holds it given, for checks of the caller's).
using LayValues = std::function<void(int n, const uint8_t* record, std::vector<uint8_t>& expected)>;
void ExpectHostsLastWrites(const std::vector<uint8_t>& image, const std::vector<uint8_t>& file,
                           const HostReport& hosted, int records, const LayValues& layValues);
