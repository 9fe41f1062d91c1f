/*
 * Plays a second program that keeps rewriting the records of a user file under record locks while
 * the test works on the same file. Start forks a child that runs Run; one pipe tells it to stop
 * when the test closes its end, the other brings back a ready byte and then the HostReport. Each
 * rewrite stores a count, a pattern derived from it and a checksum, so a mixed record shows at the
 * next read and a lost write shows in the final comparison.
 */
#include "support/busy_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/host_files.h"
#include "support/numbered_users.h"

namespace {

// Slots are numbered from 1, so the byte at kCallSpreadOffset itself is not one and stays under
// the checksum.
bool IsSlotByte(int offset) {
    return offset > kCallSpreadOffset && offset <= kCallSpreadOffset + kCallSpreadSlots;
}

void Store32(uint8_t* bytes, uint32_t value) {
    std::memcpy(bytes, &value, sizeof value);
}

// A 32-bit FNV-1a hash of the record. Slot bytes are left out so that another writer may change
// them without making the record inconsistent, and the checksum's own four bytes because it cannot
// cover itself.
uint32_t Checksum(const uint8_t* record) {
    uint32_t hash = 2166136261u;
    for (int offset = 0; offset < kUserRecordSize; ++offset) {
        if (IsSlotByte(offset) ||
            (offset >= kHostChecksumOffset && offset < kHostChecksumOffset + 4))
            continue;
        hash = (hash ^ record[offset]) * 16777619u;
    }
    return hash;
}

}  // namespace

uint32_t Load32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

bool Consistent(const uint8_t* record) {
    return Load32(record + kHostChecksumOffset) == Checksum(record);
}

// The checksum goes in last because it covers the count and the pattern. Pattern bytes wrap at
// 256: count 9 gives 279 at i = 0, stored as 23.
void HostRewrite(uint8_t* record, uint32_t count) {
    Store32(record + kHostCountOffset, count);
    for (int i = 0; i < kHostPatternLength; ++i)
        record[kHostPatternOffset + i] = static_cast<uint8_t>(count * 31 + i * 7);
    Store32(record + kHostChecksumOffset, Checksum(record));
}

// The starting image and the number of writes are enough, since a rewrite depends on the count and
// not on the pattern before it.
std::vector<uint8_t> HostsLastWrite(const std::vector<uint8_t>& image, int n, uint32_t writes) {
    std::vector<uint8_t> record(image.begin() + n * kUserRecordSize,
                                image.begin() + (n + 1) * kUserRecordSize);
    HostRewrite(record.data(), writes);
    return record;
}

// Count 0 with a matching checksum lets the host's first read of each record pass Consistent.
std::vector<UserRecord> BusyBoardUsers(int count) {
    std::vector<UserRecord> users = NumberedUsers(count);
    for (UserRecord& user : users) HostRewrite(user.bytes, 0);
    return users;
}

void ExpectHostsLastWrites(const std::vector<uint8_t>& image, const std::vector<uint8_t>& file,
                           const HostReport& hosted, int records, const LayValues& layValues) {
    EXPECT_EQ(0u, hosted.torn);
    ASSERT_EQ(image.size(), file.size());
    for (int n = 0; n < records; ++n) {
        SCOPED_TRACE("record " + std::to_string(n));
        const uint8_t* record = file.data() + n * kUserRecordSize;
        EXPECT_TRUE(Consistent(record));
        // Counts start at 0 and grow by one a write, so a stale copy written over the host's work
        // leaves a lower count than writes[n] and fails the comparison.
        std::vector<uint8_t> expected = HostsLastWrite(image, n, hosted.writes[n]);
        layValues(n, record, expected);
        EXPECT_EQ(expected, std::vector<uint8_t>(record, record + kUserRecordSize));
    }
}

bool BusyHost::Start(const std::string& path, int records) {
    // The record number indexes HostReport's writes, which bounds it.
    if (records < 1 || records > HostReport::kMaxRecords) return false;
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) return false;
    pid = ::fork();
    // The child must close its copy of toChild's write end, or the test's closing of the other
    // copy would never reach it as a hang-up.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        const HostReport result = Run(path, records, toChild[0], fromChild[1]);
        const bool sent = ::write(fromChild[1], &result, sizeof result) == sizeof result;
        ::_exit(sent ? 0 : 1);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    control = toChild[1];
    report = fromChild[0];
    char ready = 0;
    // Waits until the child has opened the file, so the host is ready to work when Start returns
    // true.
    return pid > 0 && ::read(report, &ready, 1) == 1 && ready == 'R';
}

HostReport BusyHost::Run(const std::string& path, int records, int stop, int ready) {
    HostReport result;
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::write(ready, "R", 1) != 1) {
        ++result.failures;
        return result;
    }
    const int64_t deadline = MonotonicNs() + kMaxRunNs;
    for (int i = 0; i < kMaxWrites && MonotonicNs() < deadline; ++i) {
        pollfd told = {stop, POLLIN, 0};
        // A hang-up is reported even though just POLLIN is asked for, and the zero timeout keeps
        // the check from waiting.
        if (::poll(&told, 1, 0) != 0) break;  // the test closed its end
        const int n = i % records;
        // Open file description locks require l_pid to be 0, which the empty braces ensure.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(n) * kUserRecordSize;
        lock.l_len = kUserRecordSize;
        // The first try does not wait, so that a lock held elsewhere can be counted as refused;
        // the second waits, and starts again when a signal interrupts it.
        if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
            ++result.refused;
            int locked;
            while ((locked = ::fcntl(fd, F_OFD_SETLKW, &lock)) != 0 && errno == EINTR) {
            }
            if (locked != 0) {
                ++result.failures;
                continue;
            }
        }
        uint8_t record[kUserRecordSize];
        if (::pread(fd, record, sizeof record, lock.l_start) != kUserRecordSize) {
            ++result.failures;
        } else {
            if (!Consistent(record)) ++result.torn;
            // The new count comes from the file and not from result, so an older copy put back by
            // someone else stays visible in it.
            HostRewrite(record, Load32(record + kHostCountOffset) + 1);
            // The lock is held through this pause between read and write, which gives another
            // process time to run into it.
            const timespec hold = {0, kHoldNs};
            ::nanosleep(&hold, nullptr);
            if (::pwrite(fd, record, sizeof record, lock.l_start) == kUserRecordSize)
                ++result.writes[n];
            else
                ++result.failures;
        }
        lock.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &lock);
        const timespec gap = {0, kGapNs};
        ::nanosleep(&gap, nullptr);
    }
    ::close(fd);
    return result;
}

// Closing control comes first, since the child sends its report only after its loop ends and the
// read waits for that. The fields are reset to -1, so a second call touches nothing and returns
// false.
bool BusyHost::Stop(HostReport& result) {
    if (control >= 0) ::close(control);
    control = -1;
    bool got = false;
    if (report >= 0) {
        got = ::read(report, &result, sizeof result) == sizeof result;
        ::close(report);
        report = -1;
    }
    if (pid > 0) {
        // The wait stands before got in the condition so that the child is reaped even when its
        // report did not arrive.
        got = WaitForExitCode(pid) == 0 && got;
    }
    pid = -1;
    return got;
}

BusyHost::~BusyHost() {
    HostReport ignored;
    Stop(ignored);
}
