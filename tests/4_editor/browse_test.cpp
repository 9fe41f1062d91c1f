#include "4_editor/browse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_console/runtime_error.h"
#include "2_host/syscalls.h"
#include "3_data/user_store.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

constexpr size_t kRecord = kUserRecordSize;
const std::string kBlankAttrs = Runs({{0x07, 80}});

// File calls counted across a session.
int theWriteOpens = 0;
uint64_t theBytesRead = 0;

int CountingOpen(const char* path, int flags) {
    if ((flags & O_ACCMODE) == O_WRONLY) ++theWriteOpens;
    return ::open(path, flags);
}
// Reads of USER.LST only (the look for other programs that hold it reads under /proc).
bool IsUserFile(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    return std::string(target).ends_with("/USER.LST");
}

ssize_t CountingPread(int fd, void* buffer, size_t count, off_t offset) {
    const ssize_t got = ::pread(fd, buffer, count, offset);
    if (got > 0 && IsUserFile(fd)) theBytesRead += static_cast<uint64_t>(got);
    return got;
}

struct CountedCalls {
    CountedCalls() {
        theWriteOpens = 0;
        theBytesRead = 0;
        Syscalls().open = CountingOpen;
        Syscalls().pread = CountingPread;
    }
    SyscallsGuard guard;  // the defaults again once the counting ends
};

// The editor as the run sequence starts it: after the title banner, with the one-row window
// of screen row 25 current in white on black. Gives the exit code.
int Browse(const DriveBoard& board) {
    EXPECT_TRUE(board.ready);
    SetWindow(1, 25, 80, 25);
    SetTextColour(kWhite);
    SetBackColour(kBlack);
    MoveCursor(1, 1);
    return ExitCodeOfRun([&] { BrowseUsers(board.status); });
}

// The whole screen at a pause, with the pause's length and the keys still waiting.
struct Shot : ScreenShot {
    uint16_t ms = 0;
    int keysLeft = 0;
};

Shot TakeShot(const HeadlessBackend& backend, uint16_t ms) {
    return {TakeScreenShot(), ms, backend.KeysLeft()};
}

// Takes a shot of the whole screen at every pause.
void RecordPauses(HeadlessConsole& con, std::vector<Shot>& shots) {
    con.backend.onPause = [&](uint16_t ms) { shots.push_back(TakeShot(con.backend, ms)); };
}

const std::string kPrompt = "Enter Option: (J:ump,M:odify,Q:uit,[:Back,]:Forward): ";

// The bottom row names the saves not confirmed yet: every number whole within 79 columns, the
// long words while they leave room (five five-digit numbers take 81 columns with them), then
// the short ones, then as many numbers as fit and how many more.
TEST(Browse, TheRowOfUnconfirmedSavesNamesEveryRecordWhole) {
    const auto row = [](const std::vector<RecordNumber>& numbers, bool withConfirmed = false) {
        UserStore store;
        for (const RecordNumber n : numbers) {
            if (withConfirmed) store.saves.push_back(KeptSave{});  // confirmed: not named
            KeptSave kept;
            kept.n = n;
            kept.unconfirmed = SlotBit(3);
            store.saves.push_back(kept);
        }
        const ShortString text = UnconfirmedRowText(store);
        return std::string(text.chars, text.chars + text.length);
    };
    EXPECT_EQ("Not confirmed yet (the board holds it): record 1", row({1}));
    EXPECT_EQ("Not confirmed yet (the board holds it): records 3, 12", row({3, 12}, true));
    EXPECT_EQ("Not confirmed yet (the board holds it): records 10001, 10002, 10003, 10004",
              row({10001, 10002, 10003, 10004}));
    EXPECT_EQ("Not confirmed yet: records 10001, 10002, 10003, 10004, 10005",
              row({10001, 10002, 10003, 10004, 10005}));
    // 79 columns exactly, the last one a digit; one more column, and the last two numbers
    // give way to their count.
    EXPECT_EQ("Not confirmed yet: records 65531, 65532, 65533, 65534, 65535, 1000, 2000, 12345",
              row({65531, 65532, 65533, 65534, 65535, 1000, 2000, 12345}));
    EXPECT_EQ("Not confirmed yet: records 65531, 65532, 65533, 65534, 65535, 1000 and 2 more",
              row({65531, 65532, 65533, 65534, 65535, 1000, 20000, 12345}));
    EXPECT_EQ("Not confirmed yet: records 10001, 10002, 10003, 10004, 10005, 10006 and 2 more",
              row({10001, 10002, 10003, 10004, 10005, 10006, 10007, 10008}));
    std::vector<RecordNumber> forty;
    for (RecordNumber n = 60001; n <= 60040; ++n) forty.push_back(n);
    const std::string many = row(forty);
    EXPECT_LE(many.size(), 79u) << many;
    EXPECT_EQ(0u, many.find("Not confirmed yet: records 60001, 60002, ")) << many;
    EXPECT_NE(std::string::npos, many.find(", 60006 and 34 more")) << many;
}

TEST(Browse, BoundaryNoticesBlinkOnRow14AndKeysTypedMeanwhileWait) {
    const struct {
        const char* key;
        std::string notice;
    } cases[] = {{"[", "You Are At The First Record!"}, {"]", "You Are At The Last Record!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        DriveBoard board(NumberedUsers(2));
        HeadlessConsole con;
        std::vector<Shot> shots;
        RecordPauses(con, shots);
        con.backend.Type(c.key);
        con.backend.Type("Q", 500);  // typed while the notice stands
        EXPECT_EQ(0, Browse(board));

        ASSERT_EQ(1u, shots.size()) << ScreenDump();
        const Shot& shot = shots[0];
        EXPECT_EQ(2000, shot.ms);
        EXPECT_EQ(1, shot.keysLeft);  // the notice took no key
        EXPECT_EQ(Padded(kPrompt + c.key), shot.text[11]);
        EXPECT_EQ(Padded(""), shot.text[12]);
        EXPECT_EQ(kBlankAttrs, shot.attrs[12]);
        EXPECT_EQ(Padded(c.notice), shot.text[13]);
        const int length = static_cast<int>(c.notice.size());
        EXPECT_EQ(Runs({{0x8C, length}, {0x07, 80 - length}}), shot.attrs[13]);
        // The pause ran its full length; then record 1 came back and took the waiting Q.
        EXPECT_EQ(2000u, con.backend.nowMs);
        EXPECT_NE(std::string::npos, RowText(8).find("Rec#1  "));
        EXPECT_EQ(Padded(kPrompt + "Q"), RowText(12));
        EXPECT_EQ(board.image, board.Bytes());
    }
}

// A USER.LST of the given number of records: two real ones, the rest a sparse tail of zeros.
void Lengthen(const DriveBoard& board, uint64_t records) {
    ASSERT_EQ(0, truncate(board.userFile.c_str(), static_cast<off_t>(records * kRecord)));
}

TEST(Browse, JumpPromptAndFieldFitTheHighestRecord) {
    const struct {
        uint64_t records;
        std::string highest, typed, taken;
    } cases[] = {
        {2, "1", "22", "2"},
        {251, "250", "9999", "999"},
        {65536, "65535", "655360", "65536"},
        // Record numbers are 16 bits: past 65536 records the editor stops at 65535.
        {65540, "65535", "655390", "65539"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        DriveBoard board(NumberedUsers(2));
        Lengthen(board, c.records);
        HeadlessConsole con;
        std::vector<Shot> shots;
        RecordPauses(con, shots);
        con.backend.Type(("J" + c.typed + "\r").c_str());    // out of range
        con.backend.Type(("J" + c.highest + "\r").c_str());  // the highest record
        con.backend.Type("]Q");                              // and nothing past it
        CountedCalls counted;
        EXPECT_EQ(0, Browse(board));

        ASSERT_EQ(2u, shots.size()) << ScreenDump();
        const std::string prompt = "Jump To Which Record (Range 1-" + c.highest + ")? ";
        const int promptWidth = static_cast<int>(prompt.size());
        const int width = static_cast<int>(c.highest.size());
        const Shot& illegal = shots[0];
        EXPECT_EQ(Padded(""), illegal.text[12]);
        EXPECT_EQ(Padded(prompt + c.taken), illegal.text[13]);
        EXPECT_EQ(Runs({{0x02, promptWidth}, {0x30, width}, {0x07, 80 - promptWidth - width}}),
                  illegal.attrs[13]);
        EXPECT_EQ(Padded(""), illegal.text[14]);
        EXPECT_EQ(Padded(">>Illegal Value<<"), illegal.text[15]);
        EXPECT_EQ(Runs({{0x8C, 17}, {0x07, 63}}), illegal.attrs[15]);
        EXPECT_NE(std::string::npos, illegal.text[7].find("Rec#1  "));

        const Shot& last = shots[1];
        EXPECT_NE(std::string::npos, last.text[7].find("Rec#" + c.highest + "  ")) << last.text[7];
        EXPECT_EQ(Padded("You Are At The Last Record!"), last.text[13]);
        EXPECT_NE(std::string::npos, RowText(8).find("Rec#" + c.highest + "  "));
        // Four visits, one record read for each: never the whole file.
        EXPECT_EQ(4 * kRecord, theBytesRead);
        EXPECT_EQ(0, theWriteOpens);
    }
}

TEST(Browse, JumpTakesLeadingZerosAndRefusesEmptyAndZero) {
    const struct {
        const char* typed;
        int pauses;
        const char* shown;
    } cases[] = {{"\r", 1, "Rec#1  "},
                 {"0\r", 1, "Rec#1  "},
                 {"251\r", 1, "Rec#1  "},
                 {"007\r", 0, "Rec#7  "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        DriveBoard board(NumberedUsers(9));
        Lengthen(board, 251);  // a three-column field
        HeadlessConsole con;
        con.backend.Type("J");
        con.backend.Type(c.typed);
        con.backend.Type("Q");
        EXPECT_EQ(0, Browse(board));
        EXPECT_EQ(c.pauses, con.backend.pauses);
        EXPECT_NE(std::string::npos, RowText(8).find(c.shown)) << ScreenDump();
    }
}

int FailingClose(int fd) {
    ::close(fd);
    return errno = EIO, -1;
}

TEST(Browse, FailureBeforeTheFirstRecordStaysReadableOnRow25) {
    const struct {
        const char* what;
        long size;  // -1: no USER.LST at all
        bool closeFails;
        std::string message;
    } cases[] = {
        {"empty", 0, false, "Unable to read USER.LST!"},
        {"less than one record", 584, false, "Unable to read USER.LST!"},
        {"one byte short of two records", 1169, false, "Unable to read USER.LST!"},
        {"missing", -1, false, "Unable to access USER.LST!"},
        {"close fails after the read", 600, true,
         "Unable to read USER.LST! Unable to close USER.LST!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriveBoard board(NumberedUsers(2));
        if (c.size < 0)
            unlink(board.userFile.c_str());
        else
            ASSERT_EQ(0, truncate(board.userFile.c_str(), c.size));
        HeadlessConsole con;
        if (c.closeFails) Syscalls().close = FailingClose;
        const int code = Browse(board);
        ResetSyscalls();
        EXPECT_EQ(kExitFileFailure, code);
        EXPECT_EQ(Padded(c.message), RowText(25));
        const int length = static_cast<int>(c.message.size());
        EXPECT_EQ(Runs({{0x0F, length}, {0x07, 80 - length}}), RowAttrs(25));
        for (int row = 1; row <= 24; ++row) EXPECT_EQ(Padded(""), RowText(row)) << row;
    }
}

bool theSizeFails = false;
int SizeQueryFails(int fd, struct stat* status) {
    if (theSizeFails) return errno = EIO, -1;
    return ::fstat(fd, status);
}

TEST(Browse, FailedSizeQueryEndsWithTheRuntimeErrorReport) {
    DriveBoard board(NumberedUsers(3));
    HeadlessConsole con;
    con.backend.Type("M99\r]");
    theSizeFails = false;
    con.backend.onPause = [&](uint16_t) { theSizeFails = true; };
    Syscalls().fstat = SizeQueryFails;
    const int code = Browse(board);
    ResetSyscalls();
    EXPECT_EQ(kRuntimeDiskRead, code);
    EXPECT_EQ(Padded("Runtime error 100"), RowText(13));
}

TEST(Browse, FileChangesOnlyInTheStoredSlots) {
    // Record 1's slots are 11 to 25, record 3's 31 to 45.
    const struct {
        const char* what;
        const char* keys;
        int writeOpens;
        std::vector<std::pair<size_t, uint8_t>> changes;
    } cases[] = {
        {"browsing only", "]]J1\r[J\r]Q", 0, {}},
        {"a value stored over itself", "M1\r11\rQ", 1, {}},
        {"a session of edits",
         "M3\r200\r]"            // record 1 saved, on to 2
         "]"                     // nothing stored in 2
         "M15\r0\rM1\r31\rJ2\r"  // record 3 saved, then the jump
         "[M2\r7\r["             // record 1 saved, then the first-record notice
         "Q",
         3,
         {{SlotOffset(1, 3), 200}, {SlotOffset(1, 2), 7}, {SlotOffset(3, 15), 0}}},
        {"a bad value stores nothing", "M4\r256\rQ", 0, {}},
        {"J after storing saves before the prompt", "M9\r1\rJ0\rQ", 1, {{SlotOffset(1, 9), 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriveBoard board(NumberedUsers(4), 100);
        HeadlessConsole con;
        con.backend.Type(c.keys);
        CountedCalls counted;
        EXPECT_EQ(0, Browse(board));
        EXPECT_EQ(c.writeOpens, theWriteOpens);
        std::vector<uint8_t> expected = board.image;
        for (auto [offset, value] : c.changes) expected[offset] = value;
        EXPECT_EQ(expected, board.Bytes());
        EXPECT_EQ(0, con.backend.KeysLeft());
    }
}

TEST(Browse, LeavingRecordOneAfterAStoreShowsTheWrittenValues) {
    DriveBoard board(NumberedUsers(3));
    HeadlessConsole con;
    std::vector<Shot> shots;
    RecordPauses(con, shots);
    con.backend.Type("M2\r7\r[Q");
    EXPECT_EQ(0, Browse(board));
    ASSERT_EQ(1u, shots.size());
    EXPECT_EQ(Padded("You Are At The First Record!"), shots[0].text[13]);
    // After the notice record 1 is read again from the file.
    EXPECT_EQ(0u, RowText(10).find("Call Spread:11,7,13,"));
    EXPECT_EQ(7, board.Bytes()[SlotOffset(1, 2)]);
}

TEST(Browse, ChangesOfAnotherWriterDuringTheVisitSurvive) {
    DriveBoard board(NumberedUsers(3));
    HeadlessConsole con;
    // The operator stores slot 3, stores slot 5 with the value it shows, and then mistypes a
    // slot number; during that notice the board rewrites the same user's record.
    con.backend.Type("M3\r200\rM5\r15\rM99\rQ");
    UserRecord boardRecord = MakeUserRecord("USER 1", 1, {11, 12, 33, 14, 55, 16, 17, 18, 99}, 7);
    con.backend.onPause = [&](uint16_t) {
        std::vector<uint8_t> bytes = board.Bytes();
        std::copy(boardRecord.bytes, boardRecord.bytes + kRecord, bytes.begin() + kRecord);
        ASSERT_TRUE(WriteFileBytes(board.userFile, bytes));
    };
    EXPECT_EQ(0, Browse(board));

    std::vector<uint8_t> expected = board.image;
    std::copy(boardRecord.bytes, boardRecord.bytes + kRecord, expected.begin() + kRecord);
    expected[SlotOffset(1, 3)] = 200;
    expected[SlotOffset(1, 5)] = 15;  // what the operator stored wins over the board's 55
    EXPECT_EQ(expected, board.Bytes());
}

// The board cuts the file during the visit: the record is gone, so the save writes nothing
// and says so (no write failure); with no record left to show, the next visit cannot read.
TEST(Browse, RecordCutOffDuringTheVisitIsNotWritten) {
    DriveBoard board(NumberedUsers(2));
    HeadlessConsole con;
    con.backend.Type("M1\r1\rM99\r]");
    con.backend.onPause = [&](uint16_t) { ASSERT_EQ(0, truncate(board.userFile.c_str(), 1000)); };
    std::vector<std::string> bottom;  // the bottom row while a message waits to be read
    con.backend.onShowing = [&](uint16_t ms) {
        bottom.push_back(std::to_string(ms) + RowText(25));
    };
    EXPECT_EQ(kExitFileFailure, Browse(board));
    ASSERT_EQ(1u, bottom.size());
    EXPECT_EQ("3000" + Padded("Record 1 is no longer in USER.LST: nothing saved!"), bottom[0]);
    EXPECT_EQ(Padded("You Are At The Last Record!"), RowText(14));
    EXPECT_EQ(Padded("Unable to read USER.LST!"), RowText(15)) << ScreenDump();
    EXPECT_EQ(std::vector<uint8_t>(board.image.begin(), board.image.begin() + 1000), board.Bytes());
}

TEST(Browse, SignalDuringAVisitSavesWhatWasStoredFirst) {
    const struct {
        int signal;
        const char* keys;
        int writeOpens;
    } cases[] = {
        {SIGINT, "M3\r200\rM99\r", 1}, {SIGTERM, "M3\r200\rM99\r", 1},
        {SIGHUP, "M3\r200\rM99\r", 1}, {SIGQUIT, "M3\r200\rM99\r", 1},
        {SIGTERM, "M99\r", 0},  // nothing stored: nothing to write
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " " + c.keys);
        DriveBoard board(NumberedUsers(2));
        HeadlessConsole con;
        con.backend.Type(c.keys);
        con.backend.onPause = [&](uint16_t) { con.backend.pendingSignal = c.signal; };
        CountedCalls counted;
        EXPECT_EQ(128 + c.signal, Browse(board));
        EXPECT_EQ(c.writeOpens, theWriteOpens);
        std::vector<uint8_t> expected = board.image;
        if (c.writeOpens) expected[SlotOffset(1, 3)] = 200;
        EXPECT_EQ(expected, board.Bytes());
    }
}

TEST(Browse, ReadOnlyUserFileRefusesTheSave) {
    DriveBoard board(NumberedUsers(2));
    ASSERT_EQ(0, chmod(board.userFile.c_str(), 0444));
    const int code = RunInChild([&] {
        if (!DropDacOverride()) return 90;
        const int probe = ::open(board.userFile.c_str(), O_WRONLY);
        if (probe >= 0 || errno != EACCES) return 91;  // the mode would not bind: proves nothing
        HeadlessConsole con;
        con.backend.Type("M1\r5\rQ");
        const int exitCode = Browse(board);
        if (RowText(13) != Padded("Unable to access USER.LST!")) return 92;
        return exitCode;
    });
    EXPECT_EQ(kExitFileFailure, code);
    EXPECT_EQ(board.image, board.Bytes());
}

}  // namespace
