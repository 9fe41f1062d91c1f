// The save beside a running board, whole program and headless: a board process under the
// test's command takes the record's lock, writes its older copy back, packs, swaps or cuts
// USER.LST at chosen moments of a session, and every byte of every file is compared after.
// A key that comes late (kLater) leaves the editor in its key wait, where it confirms saves.
#include "3_data/save_protocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_host/syscalls.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/commanded_board.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "support/program_holder.h"
#include "support/screen.h"
#include "support/syscalls_guard.h"

namespace {

constexpr int64_t kRecord = kUserRecordSize;
constexpr uint64_t kLater = 20000;  // virtual ms: long after the saves of a session

int64_t At(int n) {
    return n * kRecord;
}

std::string Status(const char* records) {
    return Padded(std::string("Not confirmed yet (the board holds it): ") + records);
}

// What the bottom row said while each message waited to be read, and at each spell of the
// key wait.
struct BottomRow {
    std::vector<std::string> messages, spells;
    std::vector<uint64_t> messageTimes;  // virtual
    void Watch(HeadlessConsole& con, const std::function<void()>& atSpell = nullptr) {
        con.backend.onShowing = [this, &con](uint16_t ms) {
            EXPECT_EQ(3000, ms);
            messages.push_back(RowText(25));
            messageTimes.push_back(con.backend.nowMs);
        };
        con.backend.onAwaitFor = [this, atSpell](uint16_t) {
            spells.push_back(RowText(25));
            if (atSpell) atSpell();
        };
    }
    bool Said(const std::string& text) const {
        for (const std::string& message : messages)
            if (message == Padded(text)) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const std::string& message : messages) all += "\n" + message;
        return all;
    }
};

std::string Slot(int slot, const std::vector<uint8_t>& image, int n) {
    return std::to_string(image[SlotOffset(n, slot)]);
}

// The board's copy of record n as it read it under its lock, with a change of its own.
std::string BoardsOwnCopy(CommandedBoard& board, int n) {
    std::string copy;
    EXPECT_TRUE(board.Read(At(n), kRecord, copy));
    if (copy.size() == kRecord)
        copy[kBoardsChangeOffset] = static_cast<char>(~copy[kBoardsChangeOffset]);
    return copy;
}

// The board holds record 1 past the save's wait, then writes its older copy back and lets go
// while the operator looks at record 2: the key wait puts the value right at once, with no key.
TEST(SaveProtocol, TheBoardsOlderCopyIsPutRightWithoutAKey) {
    DriveBoard board(RandomisedUsers(4, 1));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    std::string copy;
    int64_t released = 0;
    bool heldWhenWritten = false;
    HeadlessConsole con;
    con.backend.Type("M1\r80\rM99\r]");
    con.backend.Type("Q ", kLater);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || !copy.empty()) return;
        ASSERT_TRUE(host.Lock(At(1), kRecord));
        copy = BoardsOwnCopy(host, 1);
    };
    BottomRow bottom;
    bool putRightDuringTheMessage = false;
    bottom.Watch(con, [&] {
        if (released != 0) {
            // The spell after the board let go: the message of the save is still to be read.
            if (!putRightDuringTheMessage)
                putRightDuringTheMessage = board.Bytes()[SlotOffset(1, 1)] == 80 &&
                                           bottom.messages.size() == 1 &&
                                           RowText(25) == bottom.messages[0];
            return;
        }
        heldWhenWritten = board.Bytes()[SlotOffset(1, 1)] == 80;
        ASSERT_TRUE(host.Write(At(1), copy));
        ASSERT_TRUE(host.Unlock(At(1), kRecord, &released));
    });
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_TRUE(heldWhenWritten);
    ASSERT_FALSE(bottom.spells.empty());
    ASSERT_EQ(2u, bottom.messages.size()) << bottom.All();
    EXPECT_EQ(Padded("Record 1 written while the board held it; it is checked again later."),
              bottom.messages[0]);
    // The check ran while that message was still to be read: it holds nothing.
    EXPECT_TRUE(putRightDuringTheMessage);
    EXPECT_EQ(Padded("Record 1 slot 1 was put back to " + Slot(1, board.image, 1) +
                     " by the board: 80 written again."),
              bottom.messages[1]);
    // Read in turn: the next once the first has had its time, still before any key.
    EXPECT_EQ(bottom.messageTimes[0] + 3000, bottom.messageTimes[1]);
    EXPECT_LT(bottom.messageTimes[1], kLater);
    EXPECT_EQ(WithSlot(WithRecord(board.image, 1, copy), 1, 1, 80), board.Bytes());
}

// The board's older copy undoes two stored slots of one record: one line tells of both.
TEST(SaveProtocol, SlotsOfOneRecordPutBackAreOneLine) {
    DriveBoard board(RandomisedUsers(4, 11));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    std::string copy;
    bool released = false;
    HeadlessConsole con;
    con.backend.Type("M1\r80\rM2\r81\rM99\r]");
    con.backend.Type("Q ", kLater);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || !copy.empty()) return;
        ASSERT_TRUE(host.Lock(At(1), kRecord));
        copy = BoardsOwnCopy(host, 1);
    };
    BottomRow bottom;
    bottom.Watch(con, [&] {
        if (released) return;
        released = true;
        ASSERT_TRUE(host.Write(At(1), copy));
        ASSERT_TRUE(host.Unlock(At(1), kRecord));
    });
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    ASSERT_EQ(2u, bottom.messages.size()) << bottom.All();
    EXPECT_EQ(Padded("Record 1 slots 1, 2 were put back to " + Slot(1, board.image, 1) + ", " +
                     Slot(2, board.image, 1) + " by the board: 80, 81 written again."),
              bottom.messages[1]);
    EXPECT_EQ(WithSlot(WithSlot(WithRecord(board.image, 1, copy), 1, 1, 80), 1, 2, 81),
              board.Bytes());
}

// After a save written while the board held the record, a newer value reaches the slot before
// the check: from the board itself, nurvak-slots, a second editor, or a write without any lock.
// It stands, and the operator is told the record, the slot and both values.
enum class LaterChange { Board, SlotsTool, SecondEditor, LockFree };

struct NewerValue : ::testing::TestWithParam<LaterChange> {};

TEST_P(NewerValue, StandsAndIsToldOf) {
    DriveBoard board(RandomisedUsers(3, 2));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    bool locked = false, changed = false;
    HeadlessConsole con;
    con.backend.Type("M1\r80\rM99\r]");
    con.backend.Type("Q ", kLater);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || locked) return;
        ASSERT_TRUE(host.Lock(At(1), kRecord));
        locked = true;
    };
    BottomRow bottom;
    bottom.Watch(con, [&] {
        if (changed) return;
        changed = true;
        switch (GetParam()) {
            case LaterChange::Board: {
                std::string now;
                ASSERT_TRUE(host.Read(At(1), kRecord, now));
                now[kCallSpreadOffset + 1] = static_cast<char>(180);
                ASSERT_TRUE(host.Write(At(1), now));
                ASSERT_TRUE(host.Unlock(At(1), kRecord));
                break;
            }
            case LaterChange::SlotsTool: {
                ASSERT_TRUE(host.Unlock(At(1), kRecord));
                const CommandOutcome set = RunShellCommand(std::string("'") + NURVAK_SLOTS_BINARY +
                                                           "' set 'F:\\' 1 1=180");
                EXPECT_EQ(0, set.code) << set.err;
                break;
            }
            case LaterChange::SecondEditor: {
                ASSERT_TRUE(host.Unlock(At(1), kRecord));
                EXPECT_EQ(kExitNormal, RunInChild([] {
                              HeadlessConsole other;
                              other.backend.Type("M1\r180\rQ ");
                              return RunOnBoard();
                          }));
                break;
            }
            case LaterChange::LockFree: {
                const int fd = ::open(board.userFile.c_str(), O_WRONLY);
                const char value = static_cast<char>(180);
                EXPECT_EQ(1, ::pwrite(fd, &value, 1, SlotOffset(1, 1)));
                ::close(fd);
                ASSERT_TRUE(host.Unlock(At(1), kRecord));
                break;
            }
        }
    });
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_TRUE(changed);
    EXPECT_TRUE(bottom.Said("Record 1 slot 1: a newer 180 stands (80 was saved).")) << bottom.All();
    EXPECT_EQ(WithSlot(board.image, 1, 1, 180), board.Bytes());
}

std::string LaterChangeName(const ::testing::TestParamInfo<LaterChange>& info) {
    const char* const names[] = {"Board", "SlotsTool", "SecondEditor", "LockFree"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(SaveProtocol, NewerValue,
                         ::testing::Values(LaterChange::Board, LaterChange::SlotsTool,
                                           LaterChange::SecondEditor, LaterChange::LockFree),
                         LaterChangeName);

// The board puts a new USER.LST in place of the old: packed (record 2 dropped, so USER 5 now
// stands at record 4) by a rename over the old name or, as DOS must, by deleting the old name
// and renaming the new one a moment later; or a symbolic link moved to another tree. During a
// visit the save goes to the same user in the new file; during an unconfirmed save the check
// follows the user there and puts the board's older copy right.
enum class Replace { RenameOver, DeleteThenRename, SymlinkSwap };
enum class During { Visit, HeldSave, Browsing };
struct PackCase {
    Replace how;
    During when;
};

std::vector<uint8_t> WithoutRecord2(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> packed(image.begin(), image.begin() + 2 * kRecord);
    packed.insert(packed.end(), image.begin() + 3 * kRecord, image.end());
    return packed;
}

struct Packs : ::testing::TestWithParam<PackCase> {};

TEST_P(Packs, TheValueReachesTheSameUser) {
    const PackCase c = GetParam();
    DriveBoard board(RandomisedUsers(7, 3));
    ASSERT_TRUE(board.ready);
    const std::string oldName = board.dir + "/OLD.LST";
    const std::string fresh = board.dir + "/USER.NEW";
    std::string target = board.userFile;  // the file the old name stood for
    if (c.how == Replace::SymlinkSwap) {
        MakeDirectory(board.dir + "/A");
        MakeDirectory(board.dir + "/B");
        target = board.dir + "/A/USER.LST";
        ASSERT_EQ(0, ::rename(board.userFile.c_str(), target.c_str()));
        ASSERT_EQ(0, ::symlink("A/USER.LST", board.userFile.c_str()));
    }
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    std::vector<uint8_t> packed;
    std::string older;
    auto pack = [&](const std::vector<uint8_t>& before) {
        packed = WithoutRecord2(before);
        if (c.how == Replace::SymlinkSwap) {
            ASSERT_TRUE(WriteFileBytes(board.dir + "/B/USER.LST", packed));
            ASSERT_EQ(0, ::symlink("B/USER.LST", (board.dir + "/LINK").c_str()));
            ASSERT_EQ(0, ::rename((board.dir + "/LINK").c_str(), board.userFile.c_str()));
            return;
        }
        ASSERT_EQ(0, ::link(board.userFile.c_str(), oldName.c_str()));
        ASSERT_TRUE(WriteFileBytes(fresh, packed));
        if (c.how == Replace::RenameOver) {
            ASSERT_EQ(0, ::rename(fresh.c_str(), board.userFile.c_str()));
        } else {
            ASSERT_TRUE(host.DeleteThenRename(fresh, 30));
        }
    };
    HeadlessConsole con;
    if (c.when == During::Browsing) {
        con.backend.Type("M99\r]M99\rQ ");
    } else {
        con.backend.Type(c.when == During::Visit ? "J5\rM2\r80\rM99\rQ" : "J5\rM2\r80\rM99\r[");
        con.backend.Type("Q ", kLater);
    }
    std::vector<std::string> shown;  // row 8 at each notice
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000) return;
        shown.push_back(RowText(8));
        if (shown.size() > 1) return;
        if (c.when == During::HeldSave) {
            ASSERT_TRUE(host.Lock(At(5), kRecord));
            older = BoardsOwnCopy(host, 5);
        } else {
            pack(ReadFileBytes(target));
        }
    };
    BottomRow bottom;
    bottom.Watch(con, [&] {
        if (c.when != During::HeldSave || !packed.empty()) return;
        // The board packs from its own copy of user 5, then lets go of the old file.
        pack(WithRecord(ReadFileBytes(target), 5, older));
        ASSERT_TRUE(host.Unlock(At(5), kRecord));
    });
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    ASSERT_FALSE(packed.empty());
    const std::string now =
        c.how == Replace::SymlinkSwap ? board.dir + "/B/USER.LST" : board.userFile;
    const std::string old = c.how == Replace::SymlinkSwap ? target : oldName;
    switch (c.when) {
        case During::Browsing:
            ASSERT_EQ(2u, shown.size());
            EXPECT_EQ(0u, shown[1].find("User Name:USER 3  User#3  Rec#2  ")) << shown[1];
            EXPECT_EQ(packed, ReadFileBytes(now));
            break;
        case During::Visit:
            EXPECT_TRUE(bottom.Said("USER 5 is now record 4: saved there.")) << bottom.All();
            EXPECT_EQ(WithSlot(packed, 4, 2, 80), ReadFileBytes(now));
            EXPECT_EQ(board.image, ReadFileBytes(old));
            break;
        case During::HeldSave:
            EXPECT_TRUE(bottom.Said("USER 5 is now record 4: checked there.")) << bottom.All();
            EXPECT_TRUE(bottom.Said("Record 4 slot 2 was put back to " + Slot(2, board.image, 5) +
                                    " by the board: 80 written again."))
                << bottom.All();
            EXPECT_EQ(WithSlot(packed, 4, 2, 80), ReadFileBytes(now));
            EXPECT_EQ(WithSlot(board.image, 5, 2, 80), ReadFileBytes(old));
            break;
    }
}

std::string PackCaseName(const ::testing::TestParamInfo<PackCase>& info) {
    const char* const how[] = {"RenameOver", "DeleteThenRename", "SymlinkSwap"};
    const char* const when[] = {"Visit", "HeldSave", "Browsing"};
    return std::string(how[static_cast<int>(info.param.how)]) + "During" +
           when[static_cast<int>(info.param.when)];
}

const PackCase kPackCases[] = {
    {Replace::RenameOver, During::Visit},          {Replace::DeleteThenRename, During::Visit},
    {Replace::SymlinkSwap, During::Visit},         {Replace::RenameOver, During::HeldSave},
    {Replace::DeleteThenRename, During::HeldSave}, {Replace::DeleteThenRename, During::Browsing},
};

INSTANTIATE_TEST_SUITE_P(SaveProtocol, Packs, ::testing::ValuesIn(kPackCases), PackCaseName);

// A real board's pack: records 3 and 8 were deleted, and the pack drops them and renumbers
// every user it moves (USER 10 becomes user 8 at record 8). By a rename over the old name
// or by deleting it and renaming the new file in. During a visit the save follows USER 10,
// once told; during an unconfirmed save the check follows him and puts the board's older
// copy right; saves that the pack left in place say nothing at all.
// With a second user named USER 10 (record 12 before the pack, record 10 after it) the check
// cannot tell them apart: the save is dropped, named at the end, and the run ends with 1.
enum class RealPackWhen { Visit, HeldSave, SavesInPlace, HeldSaveNameTwice };
struct RealPackCase {
    Replace how;
    RealPackWhen when;
};
struct RealPacks : ::testing::TestWithParam<RealPackCase> {};

TEST_P(RealPacks, TheValueReachesTheUserWhereverThePackPutHim) {
    const RealPackCase c = GetParam();
    DriveBoard board(WithDeletedRecords(RandomisedUsers(21, 5), {3, 8}));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    std::vector<uint8_t> packed;
    std::string older;
    auto pack = [&](const std::vector<uint8_t>& before) {
        packed = RenumberingPack(before);
        const std::string fresh = board.dir + "/USER.NEW";
        ASSERT_TRUE(WriteFileBytes(fresh, packed));
        if (c.how == Replace::RenameOver) {
            ASSERT_EQ(0, ::rename(fresh.c_str(), board.userFile.c_str()));
        } else {
            ASSERT_TRUE(host.DeleteThenRename(fresh, 30));
        }
    };
    HeadlessConsole con;
    switch (c.when) {
        case RealPackWhen::Visit:
            con.backend.Type("J10\rM2\r80\rM99\rQ ");
            break;
        case RealPackWhen::HeldSave:
        case RealPackWhen::HeldSaveNameTwice:
            con.backend.Type("J10\rM2\r80\rM99\r[");
            con.backend.Type("Q ", kLater);
            break;
        case RealPackWhen::SavesInPlace:
            con.backend.Type("M2\r80\rM99\r]M2\r81\rM99\r]");
            con.backend.Type("Q ", kLater);
            break;
    }
    const bool held = c.when == RealPackWhen::HeldSave || c.when == RealPackWhen::HeldSaveNameTwice;
    int notices = 0;
    std::string atTheEnd;
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000) return;
        ++notices;
        if (!packed.empty()) atTheEnd = ScreenDump();
        if (held && notices == 1) {
            ASSERT_TRUE(host.Lock(At(10), kRecord));
            older = BoardsOwnCopy(host, 10);
        } else if ((c.when == RealPackWhen::Visit && notices == 1) ||
                   (c.when == RealPackWhen::SavesInPlace && notices == 2)) {
            pack(board.Bytes());
        }
    };
    BottomRow bottom;
    bottom.Watch(con, [&] {
        if (!held || !packed.empty()) return;
        std::vector<uint8_t> before = WithRecord(board.Bytes(), 10, older);
        if (c.when == RealPackWhen::HeldSaveNameTwice) before[12 * kRecord + 7] = '0';  // "USER 10"
        pack(before);
        ASSERT_TRUE(host.Unlock(At(10), kRecord));
    });
    EXPECT_EQ(c.when == RealPackWhen::HeldSaveNameTwice ? kExitFileFailure : kExitNormal,
              RunOnBoard())
        << ScreenDump() << bottom.All();
    ASSERT_EQ(19 * kRecord, static_cast<int64_t>(packed.size()));
    switch (c.when) {
        case RealPackWhen::Visit:
            EXPECT_EQ(std::vector<std::string>{Padded("USER 10 is now record 8: saved there.")},
                      bottom.messages);
            EXPECT_EQ(WithSlot(packed, 8, 2, 80), board.Bytes());
            break;
        case RealPackWhen::HeldSave:
            EXPECT_EQ((std::vector<std::string>{
                          Padded("Record 10 written while the board held it; it is checked "
                                 "again later."),
                          Padded("USER 10 is now record 8: checked there."),
                          Padded("Record 8 slot 2 was put back to " + Slot(2, board.image, 10) +
                                 " by the board: 80 written again.")}),
                      bottom.messages);
            EXPECT_EQ(WithSlot(packed, 8, 2, 80), board.Bytes());
            break;
        case RealPackWhen::HeldSaveNameTwice:
            EXPECT_EQ((std::vector<std::string>{
                          Padded("Record 10 written while the board held it; it is checked "
                                 "again later."),
                          Padded("USER 10 stands at 2 records now (8, 10): its save is dropped!")}),
                      bottom.messages);
            EXPECT_EQ(packed, board.Bytes());  // the board's older copy stands
            EXPECT_NE(std::string::npos, atTheEnd.find("Not saved: USER 10 (record 10)"))
                << atTheEnd;
            break;
        case RealPackWhen::SavesInPlace:
            EXPECT_EQ(std::vector<std::string>{}, bottom.messages);
            // Record 1's save went before the pack, record 2's after it.
            EXPECT_EQ(80, packed[SlotOffset(1, 2)]);
            EXPECT_EQ(WithSlot(packed, 2, 2, 81), board.Bytes());
            break;
    }
}

std::string RealPackCaseName(const ::testing::TestParamInfo<RealPackCase>& info) {
    const char* const how[] = {"RenameOver", "DeleteThenRename", "SymlinkSwap"};
    const char* const when[] = {"Visit", "HeldSave", "SavesInPlace", "HeldSaveNameTwice"};
    return std::string(how[static_cast<int>(info.param.how)]) + "During" +
           when[static_cast<int>(info.param.when)];
}

const RealPackCase kRealPackCases[] = {
    {Replace::RenameOver, RealPackWhen::Visit},
    {Replace::DeleteThenRename, RealPackWhen::Visit},
    {Replace::RenameOver, RealPackWhen::HeldSave},
    {Replace::DeleteThenRename, RealPackWhen::HeldSave},
    {Replace::RenameOver, RealPackWhen::SavesInPlace},
    {Replace::DeleteThenRename, RealPackWhen::SavesInPlace},
    {Replace::RenameOver, RealPackWhen::HeldSaveNameTwice},
};

INSTANTIATE_TEST_SUITE_P(SaveProtocol, RealPacks, ::testing::ValuesIn(kRealPackCases),
                         RealPackCaseName);

// What the sysop's own tools or the board do to the record on view, or to the file, while the
// operator stores a value in record 10 (USER 10 of 20 users): the value reaches USER 10 where
// the rule of who a record holds finds him, or nothing is written, the truth is told once,
// and a value that reached nobody is named at the end with exit code 1.
TEST(SaveProtocol, TheUserOnViewIsFoundByTheRuleOrNothingIsWritten) {
    const std::vector<UserRecord> users = WithDeletedRecords(RandomisedUsers(21, 6), {3, 8});
    auto named = [](std::vector<uint8_t> image, int n, const std::string& name) {
        image[static_cast<size_t>(n) * kRecord] = static_cast<uint8_t>(name.size());
        std::copy(name.begin(), name.end(), image.begin() + n * kRecord + 1);
        return image;
    };
    auto numbered = [](std::vector<uint8_t> image, int n, int16_t number) {
        image[static_cast<size_t>(n * kRecord + kUserNumberOffset)] =
            static_cast<uint8_t>(number & 0xFF);
        image[static_cast<size_t>(n * kRecord + kUserNumberOffset + 1)] =
            static_cast<uint8_t>((number >> 8) & 0xFF);
        return image;
    };
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> change;
        bool newFile;  // the change comes as a new file renamed over USER.LST
        std::vector<std::string> messages;
        int code;
        int at;  // where the value lands; 0: nowhere
        const char* keys = "J10\rM2\r80\rM99\rQ ";
    };
    const Case cases[] = {
        {"the name's case changed in place",
         [&](const std::vector<uint8_t>& i) { return named(i, 10, "User 10"); },
         false,
         {},
         kExitNormal,
         10},
        {"locked out in place",
         [&](const std::vector<uint8_t>& i) { return numbered(i, 10, -10); },
         false,
         {},
         kExitNormal,
         10},
        {"renamed in place",
         [&](const std::vector<uint8_t>& i) { return named(i, 10, "OTTO"); },
         false,
         {"USER 10 is no longer in USER.LST (record 10 holds OTTO): nothing saved!"},
         kExitFileFailure,
         0},
        // Names that nearly match are other users; his name with another number is him.
        {"near miss: the last letter",
         [&](const std::vector<uint8_t>& i) { return named(i, 10, "USER 1Q"); },
         false,
         {"USER 10 is no longer in USER.LST (record 10 holds USER 1Q): nothing saved!"},
         kExitFileFailure,
         0},
        {"near miss: the first letter",
         [&](const std::vector<uint8_t>& i) { return named(i, 10, "VSER 10"); },
         false,
         {"USER 10 is no longer in USER.LST (record 10 holds VSER 10): nothing saved!"},
         kExitFileFailure,
         0},
        {"near miss: one longer",
         [&](const std::vector<uint8_t>& i) { return named(i, 10, "USER 100"); },
         false,
         {"USER 10 is no longer in USER.LST (record 10 holds USER 100): nothing saved!"},
         kExitFileFailure,
         0},
        {"near miss: one shorter",
         [&](const std::vector<uint8_t>& i) { return named(i, 10, "USER 1"); },
         false,
         {"USER 10 is no longer in USER.LST (record 10 holds USER 1): nothing saved!"},
         kExitFileFailure,
         0},
        {"his name, another number, after a pack",
         [&](const std::vector<uint8_t>& i) { return numbered(RenumberingPack(i), 8, 99); },
         true,
         {"USER 10 is now record 8: saved there."},
         kExitNormal,
         8},
        // A value stored in a deleted record: written only while it is still deleted.
        {"a deleted record reused in place",
         [&](const std::vector<uint8_t>& i) { return numbered(named(i, 8, "NEW"), 8, 8); },
         false,
         {"Record 8 is no longer a deleted record: nothing saved!"},
         kExitFileFailure,
         0,
         "J8\rM2\r80\rM99\rQ "},
        {"a deleted record still deleted",
         [&](const std::vector<uint8_t>& i) { return i; },
         false,
         {},
         kExitNormal,
         8,
         "J8\rM2\r80\rM99\rQ "},
        {"deleted in place",
         [&](const std::vector<uint8_t>& i) { return numbered(i, 10, 0); },
         false,
         {"USER 10 is no longer in USER.LST: nothing saved!"},
         kExitFileFailure,
         0},
        // The other USER 10 holds the old record and number after the pack.
        {"a second USER 10, then a renumbering pack",
         [&](const std::vector<uint8_t>& i) { return RenumberingPack(named(i, 12, "USER 10")); },
         true,
         {"USER 10 stands at 2 records now (8, 10): nothing saved!"},
         kExitFileFailure,
         0},
        {"a renumbering pack, USER 10 renamed",
         [&](const std::vector<uint8_t>& i) { return RenumberingPack(named(i, 10, "OTTO")); },
         true,
         {"USER 10 is no longer in USER.LST (record 10 holds USER 12): nothing saved!"},
         kExitFileFailure,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveBoard board(users);
        ASSERT_TRUE(board.ready);
        std::vector<uint8_t> changed;
        HeadlessConsole con;
        con.backend.Type(c.keys);
        std::string atTheEnd;
        con.backend.onPause = [&](uint16_t ms) {
            if (ms != 2000) return;
            if (!changed.empty()) {
                atTheEnd = ScreenDump();
                return;
            }
            changed = c.change(board.Bytes());
            if (!c.newFile) {
                ASSERT_TRUE(WriteFileBytes(board.userFile, changed));
                return;
            }
            ASSERT_TRUE(WriteFileBytes(board.dir + "/USER.NEW", changed));
            ASSERT_EQ(0, ::rename((board.dir + "/USER.NEW").c_str(), board.userFile.c_str()));
        };
        BottomRow bottom;
        bottom.Watch(con);
        EXPECT_EQ(c.code, RunOnBoard()) << ScreenDump();
        std::vector<std::string> expected;
        for (const std::string& m : c.messages) expected.push_back(Padded(m));
        EXPECT_EQ(expected, bottom.messages);
        EXPECT_EQ(c.at != 0 ? WithSlot(changed, c.at, 2, 80) : changed, board.Bytes());
        if (c.at == 0) {
            const std::string named =
                std::string(c.keys).rfind("J8", 0) == 0 ? "record 8" : "USER 10 (record 10)";
            EXPECT_NE(std::string::npos, atTheEnd.find("Not saved: " + named)) << atTheEnd;
        }
    }
}

// Behaviours of the save that no test held before (near-miss names and a name at two records
// are rows of the table above): each row a session beside the board.
TEST(SaveProtocol, BehavioursOfTheSaveBesideTheBoard) {
    enum class Row { RecordLeftBehind, TwoSavesOfASlot, CutByOne };
    struct Case {
        const char* what;
        Row row;
        const char* keys;
    };
    const Case cases[] = {
        // After a save that followed USER 10 to record 8, the old record 10 is not left locked.
        {"the record left behind is let go", Row::RecordLeftBehind, "J10\rM2\r80\rM99\r]M99\rQ "},
        // Two saves of one slot while the board holds the record, then its older copy: ours
        // (the later one) is put back, not taken for a newer value.
        {"two saves of a slot, then the board's copy", Row::TwoSavesOfASlot,
         "J5\rM2\r80\rM99\r][M2\r81\rM99\r]"},
        // The board cuts the file by exactly one record under the record on view.
        {"cut by one record under the record on view", Row::CutByOne, "J20\rM99\r]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriveBoard board(WithDeletedRecords(RandomisedUsers(21, 7), {3, 8}));
        ASSERT_TRUE(board.ready);
        CommandedBoard host;
        ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
        HeadlessConsole con;
        con.backend.Type(c.keys);
        if (c.row != Row::RecordLeftBehind) con.backend.Type("Q ", kLater);
        int notices = 0;
        bool oldRecordFree = false;
        std::string older;
        con.backend.onPause = [&](uint16_t ms) {
            if (ms != 2000) return;
            ++notices;
            if (c.row == Row::RecordLeftBehind && notices == 1) {
                const std::vector<uint8_t> packed = RenumberingPack(board.Bytes());
                ASSERT_TRUE(WriteFileBytes(board.dir + "/USER.NEW", packed));
                ASSERT_EQ(0, ::rename((board.dir + "/USER.NEW").c_str(), board.userFile.c_str()));
            } else if (c.row == Row::RecordLeftBehind && notices == 2) {
                // Another open of the file asks for old record 10's lock, without waiting.
                const int fd = ::open(board.userFile.c_str(), O_RDWR);
                struct flock lock = {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_start = At(10);
                lock.l_len = kRecord;
                oldRecordFree = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
                if (fd >= 0) ::close(fd);
            } else if (c.row == Row::TwoSavesOfASlot && notices == 1) {
                ASSERT_TRUE(host.Lock(At(5), kRecord));
                older = BoardsOwnCopy(host, 5);
            } else if (c.row == Row::CutByOne && notices == 1) {
                ASSERT_EQ(0, ::truncate(board.userFile.c_str(), 20 * kRecord));
            }
        };
        bool letGo = false;
        BottomRow bottom;
        bottom.Watch(con, [&] {
            // Once both saves were written beside the board's lock.
            if (c.row != Row::TwoSavesOfASlot || letGo || bottom.messages.size() < 2) return;
            letGo = true;
            ASSERT_TRUE(host.Write(At(5), older));
            ASSERT_TRUE(host.Unlock(At(5), kRecord));
        });
        EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump() << bottom.All();
        switch (c.row) {
            case Row::RecordLeftBehind:
                EXPECT_TRUE(bottom.Said("USER 10 is now record 8: saved there.")) << bottom.All();
                EXPECT_TRUE(oldRecordFree);
                break;
            case Row::TwoSavesOfASlot:
                EXPECT_EQ((std::vector<std::string>{
                              Padded("Record 5 written while the board held it; it is checked "
                                     "again later."),
                              Padded("Record 5 written while the board held it; it is checked "
                                     "again later."),
                              Padded("Record 5 slot 2 was put back to " + Slot(2, board.image, 5) +
                                     " by the board: 81 written again.")}),
                          bottom.messages);
                EXPECT_EQ(WithSlot(WithRecord(board.image, 5, older), 5, 2, 81), board.Bytes());
                break;
            case Row::CutByOne:
                EXPECT_EQ(std::vector<std::string>{Padded(
                              "Record 20 is no longer in USER.LST: on to record 19.")},
                          bottom.messages);
                break;
        }
    }
}

// The board's older copy lands on a save it held, and the write that would put the value back
// fails: the operator is told the write failed, never that the value was written again.
ssize_t FailingPwrite(int, const void*, size_t, off_t) {
    errno = EIO;
    return -1;
}

TEST(SaveProtocol, AFailedRepairIsNotToldAsWritten) {
    DriveBoard board(RandomisedUsers(4, 8));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    SyscallsGuard guard;
    std::string older;
    HeadlessConsole con;
    con.backend.Type("M1\r80\rM99\r]");
    con.backend.Type("Q ", kLater);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || !older.empty()) return;
        ASSERT_TRUE(host.Lock(At(1), kRecord));
        older = BoardsOwnCopy(host, 1);
    };
    bool letGo = false;
    BottomRow bottom;
    bottom.Watch(con, [&] {
        if (letGo) return;
        letGo = true;
        ASSERT_TRUE(host.Write(At(1), older));
        ASSERT_TRUE(host.Unlock(At(1), kRecord));
        Syscalls().pwrite = FailingPwrite;
    });
    std::string screen;
    const int code = RunOnBoard();
    screen = ScreenDump();
    EXPECT_EQ(kExitFileFailure, code) << screen;
    EXPECT_EQ(std::vector<std::string>{Padded(
                  "Record 1 written while the board held it; it is checked again later.")},
              bottom.messages);
    EXPECT_NE(std::string::npos, screen.find("Unable to write USER.LST!")) << screen;
    EXPECT_EQ(std::string::npos, screen.find("written again")) << screen;
    EXPECT_EQ(WithRecord(board.image, 1, older), board.Bytes());
}

// The board cuts USER.LST to 10 records while a save of record 15 is unconfirmed: the check
// writes nothing and says so, the session goes on, the jump's range is the file's size, and
// the run ends with exit code 1.
TEST(SaveProtocol, AFileCutBelowAnUnconfirmedRecord) {
    DriveBoard board(RandomisedUsers(17, 4));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    bool locked = false, cut = false;
    std::string prompt;
    HeadlessConsole con;
    con.backend.Type("J15\rM3\r80\rM99\r[");
    con.backend.Type("J", kLater);
    con.backend.Type("0\r", kLater + 1);  // out of range
    con.backend.Type("Q ", kLater + 2);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000) return;
        if (!locked) {
            ASSERT_TRUE(host.Lock(At(15), kRecord));
            locked = true;
        } else if (prompt.empty()) {
            prompt = RowText(14);  // the jump prompt, at ">>Illegal Value<<"
        }
    };
    BottomRow bottom;
    bottom.Watch(con, [&] {
        if (cut) return;
        cut = true;
        ASSERT_EQ(0, ::truncate(board.userFile.c_str(), 10 * kRecord));
        ASSERT_TRUE(host.Unlock(At(15), kRecord));
    });
    // Its values never reached the user: the run ends as for values not confirmed.
    EXPECT_EQ(kExitFileFailure, RunOnBoard()) << ScreenDump();
    EXPECT_TRUE(bottom.Said("Record 15 is no longer in USER.LST: its save is dropped!"))
        << bottom.All();
    EXPECT_EQ(Padded("Jump To Which Record (Range 1-9)? 0"), prompt);
    EXPECT_EQ(std::vector<uint8_t>(board.image.begin(), board.image.begin() + 10 * kRecord),
              board.Bytes());
}

// Two records held past every wait: both saves are written, both are named at the end, the
// bottom row listed them meanwhile, and the run ends with exit code 1.
TEST(SaveProtocol, SavesStillHeldAtTheEndAreNamedAndFailTheRun) {
    DriveBoard board(RandomisedUsers(4, 5));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::Classic));
    bool locked = false;
    HeadlessConsole con;
    con.backend.Type("M99\rM1\r80\r]M1\r81\r[");
    con.backend.Type("Q", kLater);
    con.backend.Type(" ", kLater + 60000);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000 || locked) return;
        ASSERT_TRUE(host.Lock(At(1), 2 * kRecord));
        locked = true;
    };
    BottomRow bottom;
    bottom.Watch(con);
    const int64_t start = MonotonicNs();
    EXPECT_EQ(kExitFileFailure, RunOnBoard()) << ScreenDump();
    const double seconds = static_cast<double>(MonotonicNs() - start) / 1e9;
    EXPECT_NE(std::find(bottom.spells.begin(), bottom.spells.end(), Status("records 1, 2")),
              bottom.spells.end());
    EXPECT_TRUE(bottom.Said("The board still holds record 1: its stored values are not confirmed!"))
        << bottom.All();
    EXPECT_TRUE(bottom.Said("The board still holds record 2: its stored values are not confirmed!"))
        << bottom.All();
    // Two saves and the end's check: one wait each, the two records at the end sharing one.
    EXPECT_LT(seconds, 3.0 * kBoardHoldWaitMs / 1000.0 + 2);
    EXPECT_EQ(WithSlot(WithSlot(board.image, 1, 1, 80), 2, 1, 81), board.Bytes());
}

// A later save of a slot takes the place of an earlier unconfirmed one: 5 is stored while the
// board holds the record past the wait, the board lets go, 7 is stored; the file ends with 7,
// and the check at the end takes 7 for the operator's own value, not for a newer one.
TEST(SaveProtocol, ALaterSaveOfTheSameSlotReplacesAnUnconfirmedOne) {
    DriveBoard board(RandomisedUsers(3, 6));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    int notices = 0;
    HeadlessConsole con;
    con.backend.Type("M99\rM1\r5\r]M99\r[M1\r7\rQ ");
    con.backend.onPause = [&](uint16_t ms) {
        if (ms != 2000) return;
        if (++notices == 1) {
            ASSERT_TRUE(host.Lock(At(1), kRecord));
        } else if (notices == 2) {
            ASSERT_TRUE(host.Unlock(At(1), kRecord));
        }
    };
    BottomRow bottom;
    bottom.Watch(con);
    EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
    EXPECT_EQ(2, notices);
    const std::vector<std::string> told = {
        Padded("Record 1 written while the board held it; it is checked again later."),
        Padded("Record 1 confirmed: the board let go of it.")};
    EXPECT_EQ(told, bottom.messages) << bottom.All();
    EXPECT_EQ(WithSlot(board.image, 1, 1, 7), board.Bytes());
}

// A lock call that blocks and ignores every signal, as on a FUSE mount that passes locks on:
// the wait still ends at its bound with the save written, and a SIGTERM still ends the run, both
// before the board lets go (its release stamp).
int DeafLock(int fd, int command, struct flock* lock) {
    if (command == F_OFD_SETLKW || command == F_SETLKW) {
        int result;
        while ((result = ::fcntl(fd, command, lock)) != 0 && errno == EINTR) {
        }
        return result;
    }
    return ::fcntl(fd, command, lock);
}

// The operator stores slot 1 of record 1 and leaves it while the board, locking through
// boardFile, holds the record past the save's wait; with signal, a SIGTERM comes during the
// wait. The save is written at the bound, and the SIGTERM ends the run, both before the board
// lets go (told once the save says it wrote, or once the run has ended): the lock call's own
// blocking plays no part.
void ExpectTheWaitKeepsItsTimes(const DriveBoard& board, const std::string& boardFile,
                                bool signal) {
    LockHolder holder;
    int64_t writtenAt = 0;
    HeadlessConsole con;
    con.backend.Type("M1\r5\rM99\rQ");
    con.backend.Type(" ", kLater);
    con.backend.onPause = [&](uint16_t ms) {
        if (ms == 2000 && holder.pid < 0) {
            ASSERT_TRUE(holder.Start(boardFile, LockKind::OpenFileDescription, kRecord, kRecord));
        }
        if (signal && ms == 0 && RowText(Console().row - 1).find("waiting") != std::string::npos)
            con.backend.pendingSignal = SIGTERM;
    };
    con.backend.onShowing = [&](uint16_t) {
        if (writtenAt == 0 && RowText(25).find("written while") != std::string::npos) {
            writtenAt = MonotonicNs();
            if (!signal) holder.LetGo();
        }
    };
    const int code = RunOnBoard();
    const int64_t ended = MonotonicNs();
    if (signal || writtenAt == 0) holder.LetGo();
    int64_t released = 0;
    ASSERT_TRUE(holder.UnlockTime(released));
    if (signal) {
        EXPECT_EQ(128 + SIGTERM, code) << ScreenDump();
        EXPECT_LT(ended, released);
    } else {
        EXPECT_EQ(kExitNormal, code) << ScreenDump();
        ASSERT_NE(0, writtenAt);
        EXPECT_LT(writtenAt, released);
    }
    EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
}

// A SIGTERM while the save waits for the board, or while the message that it wrote while the
// board held the record is still to be read: the program ends right after the write and its
// check (virtual time), the message on the bottom row, the value in the file.
TEST(SaveProtocol, ASignalEndsTheRunRightAfterTheWriteWhateverTheMessageSays) {
    for (const bool duringTheMessage : {false, true}) {
        SCOPED_TRACE(duringTheMessage ? "while the message shows" : "in the save's wait");
        DriveBoard board(RandomisedUsers(3, 8));
        ASSERT_TRUE(board.ready);
        LockHolder holder;
        HeadlessConsole con;
        con.backend.Type("M1\r5\rM99\r]");
        con.backend.Type("Q ", kLater);
        // The board writes bytes the record already holds: the kernel tells of the write.
        const std::string sameBytes(board.image.begin() + kRecord,
                                    board.image.begin() + kRecord + 4);
        con.backend.onPause = [&](uint16_t ms) {
            if (ms == 2000 && holder.pid < 0) {
                ASSERT_TRUE(
                    holder.Start(board.userFile, LockKind::OpenFileDescription, kRecord, kRecord));
            }
            if (!duringTheMessage && ms == 0 &&
                RowText(Console().row - 1).find("waiting") != std::string::npos)
                con.backend.pendingSignal = SIGTERM;
        };
        uint64_t shownAt = 0;
        con.backend.onShowing = [&](uint16_t) {
            if (RowText(25).find("written while") == std::string::npos) return;
            shownAt = con.backend.nowMs;
            if (duringTheMessage) con.backend.pendingSignal = SIGTERM;
        };
        EXPECT_EQ(128 + SIGTERM, RunOnBoard()) << ScreenDump();
        ASSERT_NE(0u, shownAt);
        EXPECT_LT(con.backend.nowMs, shownAt + 500);
        EXPECT_EQ(Padded("Record 1 written while the board held it; it is checked again later."),
                  RowText(25));
        // Written at the cursor, which a signal in the key wait finds after the prompt.
        EXPECT_TRUE(ScreenShows("Stored values could not be")) << ScreenDump();
        holder.LetGo();
        EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
    }
}

// A SIGTERM in the wait for the board at quit ends the program then, with the signal's code
// and the words that the stored values could not be confirmed: not after the messages, the
// pause and a closing screen that would wait for a key.
TEST(SaveProtocol, ASignalInTheWaitAtQuitEndsTheRun) {
    DriveBoard board(RandomisedUsers(3, 9));
    ASSERT_TRUE(board.ready);
    LockHolder holder;
    HeadlessConsole con;
    con.backend.Type("M1\r5\rM99\rQ");
    con.backend.onPause = [&](uint16_t ms) {
        if (ms == 2000 && holder.pid < 0) {
            ASSERT_TRUE(
                holder.Start(board.userFile, LockKind::OpenFileDescription, kRecord, kRecord));
        }
    };
    uint64_t shownAt = 0;
    con.backend.onShowing = [&](uint16_t) {
        if (shownAt != 0 || RowText(25).find("written while") == std::string::npos) return;
        shownAt = con.backend.nowMs;
        con.backend.pendingSignal = SIGTERM;  // taken in the wait at quit
    };
    EXPECT_EQ(128 + SIGTERM, RunOnBoard()) << ScreenDump();
    ASSERT_NE(0u, shownAt);
    EXPECT_LT(con.backend.nowMs, shownAt + 500);
    EXPECT_TRUE(ScreenShows("Stored values could not be")) << ScreenDump();
    holder.LetGo();
    EXPECT_EQ(WithSlot(board.image, 1, 1, 5), board.Bytes());
}

TEST(SaveProtocol, TheWaitKeepsItsTimesWhenTheLockCallIgnoresSignals) {
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "a signal in the wait" : "the bound");
        DriveBoard board(RandomisedUsers(3, 7));
        ASSERT_TRUE(board.ready);
        SyscallsGuard guard;
        Syscalls().lock = DeafLock;
        ExpectTheWaitKeepsItsTimes(board, board.userFile, signal);
    }
}

// Two bindfs mounts of one directory that pass locks on, as two machines sharing the board's
// directory would: there a blocked lock call returns only when the other side lets go, signals
// or not. Skipped where bindfs or FUSE is missing.
struct BindMounts {
    TempDir here, there;
    bool mounted = false;
    explicit BindMounts(const std::string& source) {
        const std::string mount =
            "bindfs --multithreaded --enable-lock-forwarding '" + source + "' '";
        mounted = RunShellCommand(mount + here.path + "' 2>&1").code == 0;
        if (mounted && RunShellCommand(mount + there.path + "' 2>&1").code != 0) {
            RunShellCommand("fusermount -u '" + here.path + "'");
            mounted = false;
        }
    }
    ~BindMounts() {
        if (!mounted) return;
        RunShellCommand("fusermount -u '" + here.path + "'");
        RunShellCommand("fusermount -u '" + there.path + "'");
    }
};

TEST(SaveProtocol, TheWaitKeepsItsTimesOnAFuseMountThatPassesLocksOn) {
    if (RunShellCommand("command -v bindfs").code != 0) GTEST_SKIP() << "no bindfs";
    for (const bool signal : {false, true}) {
        SCOPED_TRACE(signal ? "a signal in the wait" : "the bound");
        DriveBoard board(RandomisedUsers(3, 7));
        ASSERT_TRUE(board.ready);
        BindMounts mounts(board.dir);
        if (!mounts.mounted) GTEST_SKIP() << "bindfs could not mount (no FUSE here)";
        ScopedVariable drive("NURVAK_DRIVE_F", mounts.here.path.c_str());
        ExpectTheWaitKeepsItsTimes(board, mounts.there / "USER.LST", signal);
    }
}

// A board whose locks never reach the editor writes its older copy back right after the save
// (here: as the save lets go of the record). The save of the record is checked again when the
// record is visited again, and every save when the operator quits: the value is written
// again and the operator told that the board's locks do not reach NURVAK.
std::string theOlderCopy;
int64_t theOlderCopyAt = -1;
std::string theBoardFile;
int LockThenOlderCopy(int fd, int command, struct flock* lock) {
    const int result = ::fcntl(fd, command, lock);
    if (lock->l_type == F_UNLCK && lock->l_start == theOlderCopyAt && !theOlderCopy.empty()) {
        const int board = ::open(theBoardFile.c_str(), O_WRONLY);
        EXPECT_EQ(kRecord, ::pwrite(board, theOlderCopy.data(), kRecord, theOlderCopyAt));
        ::close(board);
        theOlderCopy.clear();
    }
    return result;
}

TEST(SaveProtocol, ABoardWhoseLocksDoNotReachUsIsCaughtOnTheNextLook) {
    for (const char* keys : {"M1\r80\r]M99\r[Q ", "M1\r80\rQ "}) {
        SCOPED_TRACE(keys);
        DriveBoard board(RandomisedUsers(3, 8));
        ASSERT_TRUE(board.ready);
        theBoardFile = board.userFile;
        theOlderCopy = RecordOf(board.image, 1);
        theOlderCopyAt = At(1);
        SyscallsGuard guard;
        Syscalls().lock = LockThenOlderCopy;
        HeadlessConsole con;
        con.backend.Type(keys);
        BottomRow bottom;
        bottom.Watch(con);
        EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
        EXPECT_TRUE(theOlderCopy.empty());  // the board wrote its copy
        EXPECT_TRUE(bottom.Said("Record 1 slot 1 was put back to " + Slot(1, board.image, 1) +
                                " by the board: 80 written again."))
            << bottom.All();
        EXPECT_TRUE(bottom.Said(
            "The board's locks do not reach NURVAK (a board or mount without record locks)!"))
            << bottom.All();
        EXPECT_EQ(WithSlot(board.image, 1, 1, 80), board.Bytes());
    }
}

// More saves written while the board held their records than any fixed table would keep:
// every one is kept and every one is put right once the board lets go.
TEST(SaveProtocol, FortyUnconfirmedSavesAreAllKept) {
    constexpr int kHeld = 40;
    DriveBoard board(RandomisedUsers(kHeld + 2, 10));
    ASSERT_TRUE(board.ready);
    CommandedBoard host;
    ASSERT_TRUE(host.Start(board.userFile, LockKind::OpenFileDescription));
    ASSERT_TRUE(host.Lock(At(1), kHeld * kRecord));
    std::string older;
    ASSERT_TRUE(host.Read(At(1), kHeld * kRecord, older));
    UserStore store;
    ASSERT_TRUE(OpenUserStore(PathText(board.userFile), store));
    SaveOptions options;
    options.waitMs = 0;
    std::vector<uint8_t> expected = board.image;
    for (int n = 1; n <= kHeld; ++n) {
        UserRecord record;
        ASSERT_TRUE(ReadUserRecord(store, static_cast<RecordNumber>(n), record));
        const VisitIdentity who = IdentityOf(record);
        SetCallSpreadSlot(record, 4, static_cast<uint8_t>(n));
        const SaveResult result =
            SaveRecord(store, static_cast<RecordNumber>(n), &who, record, SlotBit(4), options);
        ASSERT_EQ(SaveOutcome::WrittenHeld, result.outcome) << n;
        expected[SlotOffset(n, 4)] = static_cast<uint8_t>(n);
    }
    EXPECT_EQ(kHeld, store.unconfirmedCount);
    ASSERT_TRUE(host.Write(At(1), older));  // the board's older copies, all of them
    ASSERT_TRUE(host.Unlock(At(1), kHeld * kRecord));
    std::vector<ConfirmReport> reports;
    ASSERT_EQ(SaveFailure::None, ConfirmSaves(store, options, ConfirmScope{}, reports).failure);
    EXPECT_EQ(0, store.unconfirmedCount);
    int repaired = 0;
    for (const ConfirmReport& report : reports) repaired += report.kind == ConfirmReport::Repaired;
    EXPECT_EQ(kHeld, repaired);
    EXPECT_EQ(expected, board.Bytes());
    CloseUserStore(store);
}

}  // namespace

namespace {

// The opens and lock calls the editor makes while counting is on, and the virtual time of the
// first open once the board let go.
struct CheckCalls {
    bool counting = false;
    int opens = 0;
    int locks = 0;
    uint64_t firstOpenAfterLetGo = UINT64_MAX;
    bool letGo = false;
    const HeadlessBackend* clock = nullptr;
};
CheckCalls theCheckCalls;

}  // namespace

// While the board holds the record of an unconfirmed save, the key wait tests the record's
// lock on the open it has, one call a try and nothing opened; the check runs at once when
// the board writes the file before letting go, and at the next try when it only unlocks.
TEST(SaveProtocol, AnUnconfirmedSaveIsCheckedOnTheBoardsWriteAndTestsOnlyTheLockMeanwhile) {
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "the board writes, then lets go" : "the board only lets go");
        DriveBoard board(RandomisedUsers(3, 21));
        ASSERT_TRUE(board.ready);
        SyscallsGuard guard;
        LockHolder holder;
        HeadlessConsole con;
        theCheckCalls = CheckCalls{};
        theCheckCalls.clock = &con.backend;
        Syscalls().open = [](const char* path, int flags) -> int {
            if (theCheckCalls.counting) ++theCheckCalls.opens;
            if (theCheckCalls.letGo && theCheckCalls.firstOpenAfterLetGo == UINT64_MAX)
                theCheckCalls.firstOpenAfterLetGo = theCheckCalls.clock->nowMs;
            return ::open(path, flags);
        };
        Syscalls().lock = [](int fd, int command, struct flock* lock) -> int {
            if (theCheckCalls.counting) ++theCheckCalls.locks;
            return ::fcntl(fd, command, lock);
        };
        con.backend.Type("M1\r5\rM99\r]");
        con.backend.Type("Q ", kLater);
        // The board writes bytes the record already holds: the kernel tells of the write.
        const std::string sameBytes(board.image.begin() + kRecord,
                                    board.image.begin() + kRecord + 4);
        con.backend.onPause = [&](uint16_t ms) {
            if (ms != 2000 || holder.pid >= 0) return;
            ASSERT_TRUE(holder.Start(board.userFile, LockKind::OpenFileDescription, kRecord,
                                     kRecord, writes ? sameBytes : ""));
        };
        uint64_t countFrom = 0, letGoAt = 0;
        con.backend.onAwaitFor = [&](uint16_t) {
            if (con.backend.KeysLeft() != 2 || theCheckCalls.letGo) return;
            if (!theCheckCalls.counting) {
                theCheckCalls.counting = true;
                countFrom = con.backend.nowMs;
            } else if (con.backend.nowMs >= countFrom + 2000) {
                theCheckCalls.counting = false;
                int64_t ns = 0;
                ASSERT_TRUE(holder.LetGo());
                ASSERT_TRUE(holder.UnlockTime(ns));
                letGoAt = con.backend.nowMs;
                theCheckCalls.letGo = true;
            }
        };
        EXPECT_EQ(kExitNormal, RunOnBoard()) << ScreenDump();
        ASSERT_TRUE(theCheckCalls.letGo);
        EXPECT_EQ(0, theCheckCalls.opens);
        // One try every 250 ms of the two seconds, one call each.
        EXPECT_GE(theCheckCalls.locks, 6);
        EXPECT_LE(theCheckCalls.locks, 9);
        if (writes) {
            EXPECT_EQ(letGoAt, theCheckCalls.firstOpenAfterLetGo);
        } else {
            EXPECT_LE(theCheckCalls.firstOpenAfterLetGo, letGoAt + 250);
        }
        EXPECT_EQ(5, board.Bytes()[SlotOffset(1, 1)]);
    }
}
