// How long a board's short hold of a record delays set: told by the sleeps the wait asks for
// between its tries, not by the clock, so a loaded machine cannot turn it red.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "2_host/syscalls.h"
#include "3_data/user_file.h"
#include "5_app/slots_harness.h"
#include "support/board_run.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/syscalls_guard.h"

namespace {

LockHolder* theHolder = nullptr;
int theRefusals = 0;
int64_t theAskedNs = 0;  // the sleeps the wait asked for, in all

// The board holds record 1 for two tries of set's wait (about 40 ms), then lets go; the try
// after that finds the record free.
int HoldForTwoTries(int fd, int command, struct flock* lock) {
    const int result = ::fcntl(fd, command, lock);
    if (result < 0 && (errno == EAGAIN || errno == EACCES) && theHolder != nullptr &&
        ++theRefusals == 2) {
        const int refusal = errno;
        int64_t unlocked = 0;
        theHolder->LetGo();
        theHolder->UnlockTime(unlocked);  // returns once the lock is gone
        theHolder = nullptr;
        errno = refusal;
    }
    return result;
}

int CountedSleep(const struct timespec* wake) {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    theAskedNs += (int64_t{wake->tv_sec} - now.tv_sec) * 1000000000 + (wake->tv_nsec - now.tv_nsec);
    return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, wake, nullptr);
}

// A 40 ms hold costs set at most one try's spacing more than the hold: its tries are 20 ms
// apart. (Tries 500 ms apart would ask for a second here.)
TEST(SlotsLockWait, AFortyMillisecondHoldDelaysSetByLittleMore) {
    SyscallsGuard guard;
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    LockHolder holder;
    ASSERT_TRUE(holder.Start(board.userFile, LockKind::OpenFileDescription, kUserRecordSize,
                             kUserRecordSize));
    theHolder = &holder;
    theRefusals = 0;
    theAskedNs = 0;
    Syscalls().lock = HoldForTwoTries;
    Syscalls().sleepUntil = CountedSleep;
    const CommandOutcome set = Slots({"set", DriveBoard::kDrive, "1", "5=1"});
    EXPECT_EQ(0, set.code) << set.err;
    EXPECT_EQ(2, theRefusals);
    EXPECT_LE(theAskedNs, int64_t{60} * 1000000) << theAskedNs / 1000000 << " ms asked";
    EXPECT_GT(theAskedNs, 0);
    EXPECT_EQ(WithSlots(board.image, 1, 1, {{5, 1}}), board.Bytes());
}

}  // namespace
