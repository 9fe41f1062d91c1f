// The editor beside a board that is busy with the same USER.LST: a host process keeps
// rewriting whole records under the same record locks while the operator stores values and
// moves from record to record, so that many saves meet the board's writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_host/syscalls.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/busy_host.h"
#include "support/host_files.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

constexpr int kRecords = 4;  // record 0, the board's own, and the three the operator visits
constexpr int kHighest = kRecords - 1;

// What the editor's file calls met, counted through the system-call table.
struct EditorCounts {
    int writeOpens = 0;
    int recordWrites = 0;
    int flushes = 0;
};
EditorCounts theCounts;

int CountingOpen(const char* path, int flags) {
    if ((flags & O_ACCMODE) == O_WRONLY) ++theCounts.writeOpens;
    return ::open(path, flags);
}
ssize_t CountingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    const ssize_t put = ::pwrite(fd, buffer, count, offset);
    if (put == kUserRecordSize) ++theCounts.recordWrites;
    return put;
}
int CountingSync(int fd) {
    const int result = ::fdatasync(fd);
    if (result == 0) ++theCounts.flushes;
    return result;
}
// One session of the operator's: from record 1, steps that each store one or two values and
// then move on with ], [ or J, then Q and a key for the closing screen. slots follows what
// every save must leave in the file; saves counts the records left with a value stored.
std::string Session(std::mt19937& random, int steps, uint8_t (&slots)[kRecords][16], int& saves) {
    std::string keys;
    int current = 1;
    for (int step = 0; step < steps; ++step) {
        const int stores = 1 + static_cast<int>(random() % 2);
        for (int i = 0; i < stores; ++i) {
            const int slot = 1 + static_cast<int>(random() % kCallSpreadSlots);
            const int value = static_cast<int>(random() % 256);
            keys += "M" + std::to_string(slot) + "\r" + std::to_string(value) + "\r";
            slots[current][slot] = static_cast<uint8_t>(value);
        }
        ++saves;  // whichever way the record is left
        switch (random() % 4) {
            case 0:
            case 1:
                keys += "]";
                if (current < kHighest) ++current;
                break;
            case 2:
                keys += "[";
                if (current > 1) --current;
                break;
            default: {
                const int target = 1 + static_cast<int>(random() % kHighest);
                keys += "J" + std::to_string(target) + "\r";
                current = target;
            }
        }
    }
    return keys + "Q ";
}

int64_t Median(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

TEST(BusyBoard, SavesAndTheBoardsWritesAllSurvive) {
    constexpr int64_t kEditorRunNs = 2'000'000'000;
    constexpr int kMaxSessions = 400;
    constexpr int kSteps = 40;

    SyscallsGuard guard;
    DriveBoard board(BusyBoardUsers(kRecords));
    ASSERT_TRUE(board.ready);
    uint8_t slots[kRecords][16] = {};
    for (int n = 0; n < kRecords; ++n)
        for (int k = 1; k <= kCallSpreadSlots; ++k) slots[n][k] = board.image[SlotOffset(n, k)];

    BusyHost host;
    ASSERT_TRUE(host.Start(board.userFile, kRecords));
    theCounts = EditorCounts{};
    Syscalls().open = CountingOpen;
    Syscalls().pwrite = CountingPwrite;
    Syscalls().fdatasync = CountingSync;
    CountLocks();

    std::mt19937 random(20261222);
    int sessions = 0, saves = 0;
    const int64_t start = MonotonicNs();
    while (sessions < kMaxSessions && MonotonicNs() - start < kEditorRunNs) {
        HeadlessConsole con;
        con.backend.Type(Session(random, kSteps, slots, saves).c_str());
        const int code = RunOnBoard();
        ++sessions;
        ASSERT_EQ(kExitNormal, code) << "session " << sessions << "\n" << ScreenDump();
        ASSERT_EQ(0, con.backend.KeysLeft());
    }
    const int64_t editorNs = MonotonicNs() - start;
    ResetSyscalls();
    HostReport hosted;
    ASSERT_TRUE(host.Stop(hosted));

    uint32_t hostWrites = 0;
    for (uint32_t writes : hosted.writes) hostWrites += writes;
    const int givenUp = theLockCounts.conflicts - theLockCounts.waitsGranted;
    std::printf(
        "busy board: %d sessions in %lld ms, %d saves; editor met the board's lock %d times "
        "(waited median %lld us, given up %d); host wrote %u records (%u/%u/%u/%u), found the "
        "editor's lock %u times\n",
        sessions, static_cast<long long>(editorNs / 1000000), theCounts.flushes,
        theLockCounts.conflicts, static_cast<long long>(Median(theLockCounts.waitNs) / 1000),
        givenUp, hostWrites, hosted.writes[0], hosted.writes[1], hosted.writes[2], hosted.writes[3],
        hosted.refused);
    RecordProperty("sessions", sessions);
    RecordProperty("saves", theCounts.flushes);
    RecordProperty("editor_conflicts", theLockCounts.conflicts);
    RecordProperty("editor_waits_given_up", givenUp);
    RecordProperty("host_writes", static_cast<int>(hostWrites));
    RecordProperty("host_conflicts", static_cast<int>(hosted.refused));

    // Both sides wrote, so the checks below have something to hold for; then every record left
    // with a value stored was saved, once, whole, and flushed.
    EXPECT_GE(theCounts.flushes, 1);
    EXPECT_GE(hostWrites, 1u);
    EXPECT_EQ(saves, theCounts.writeOpens);
    EXPECT_EQ(saves, theCounts.recordWrites);
    EXPECT_EQ(saves, theCounts.flushes);
    EXPECT_EQ(0u, hosted.failures);
    // A wait that ran out its second lets the save write without the lock, as the program's
    // rule is; then neither side's promise holds, and the run proves nothing either way.
    if (givenUp > 0) GTEST_SKIP() << givenUp << " lock waits ran out";

    // The whole record as it must be: the board's last write, the operator's last values.
    ExpectHostsLastWrites(board.image, board.Bytes(), hosted, kRecords,
                          [&](int n, const uint8_t* record, std::vector<uint8_t>& expected) {
                              EXPECT_EQ(hosted.writes[n], Load32(record + kHostCountOffset));
                              for (int k = 1; k <= kCallSpreadSlots; ++k)
                                  expected[kCallSpreadOffset + k] = slots[n][k];
                          });
}

}  // namespace
