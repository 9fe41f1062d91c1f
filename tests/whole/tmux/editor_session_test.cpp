// One real editing session: the program in a terminal of its own (a private tmux server), keys
// sent as an operator types them, and USER.LST compared byte for byte afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/commanded_board.h"
#include "support/host_files.h"
#include "whole/tmux/board_session.h"

namespace {

// The program's own screens are in place when the first record shows.
#define START_SESSION(session)                                              \
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed"; \
    ASSERT_TRUE(session.Start());                                           \
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();            \
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen()

TEST(EditorSession, BrowseModifyJumpQuitWritesExactlyTheStoredSlots) {
    BoardSession session;
    START_SESSION(session);
    // While the command prompt waits for a key the cursor shows, just after the prompt.
    std::string cursor;
    EXPECT_TRUE(PollFor(std::chrono::seconds(5), 30, [&] {
        cursor = session.tmux->Display("#{cursor_flag} #{cursor_x} #{cursor_y}");
        return cursor == "1 54 11";
    })) << cursor;

    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("User Name:AL  User#2  Rec#2  ")) << session.Screen();
    ASSERT_TRUE(ModifySlot(*session.tmux, 3, "200", "Call Spread:0,0,200,0,")) << session.Screen();

    session.Keys("J");
    ASSERT_TRUE(session.WaitFor("Jump To Which Record (Range 1-")) << session.Screen();
    session.Keys("7");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Rec#7  ")) << session.Screen();
    ASSERT_TRUE(ModifySlot(*session.tmux, 15, "9", "Call Spread:7,0,0,0,0,0,0,0,0,0,0,0,0,0,9"))
        << session.Screen();
    const int exitCode = session.QuitAndWaitForExit();

    EXPECT_EQ(SampleUserFileWith({{2, 3, 200}, {7, 15, 9}}), session.UserFile());
    EXPECT_EQ(0, exitCode) << session.Screen();
}

TEST(EditorSession, TerminatedAfterAStoreSavesFirstAndEndsWith143) {
    BoardSession session;
    START_SESSION(session);

    ASSERT_TRUE(ModifySlot(*session.tmux, 1, "77", "Call Spread:77,20,")) << session.Screen();
    ASSERT_TRUE(session.Signal(SIGTERM));

    EXPECT_EQ(128 + SIGTERM, session.WaitForExit());
    EXPECT_EQ(SampleUserFileWith({{1, 1, 77}}), session.UserFile());
}

// Beside a board that holds record 1 past the save's wait and then writes its older copy back:
// the program writes anyway, says so, keeps the bottom row on it, and puts the value right the
// moment the board lets go, without a key. USER.LST ends as the board's copy with the slot.
TEST(EditorSession, TheBoardsOlderCopyIsPutRightWithoutAKey) {
    BoardSession session;
    START_SESSION(session);
    CommandedBoard board;
    ASSERT_TRUE(board.Start(session.dir + "/" + kSampleUserFile, LockKind::OpenFileDescription));
    ASSERT_TRUE(board.Lock(kUserRecordSize, kUserRecordSize));
    std::string copy;
    ASSERT_TRUE(board.Read(kUserRecordSize, kUserRecordSize, copy));
    copy[kBoardsChangeOffset] = static_cast<char>(~copy[kBoardsChangeOffset]);

    ASSERT_TRUE(ModifySlot(*session.tmux, 1, "80", "Call Spread:80,20,")) << session.Screen();
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Record 1 written while the board held it")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Not confirmed yet (the board holds it): record 1"))
        << session.Screen();
    ASSERT_TRUE(board.Write(kUserRecordSize, copy));
    ASSERT_TRUE(board.Unlock(kUserRecordSize, kUserRecordSize));
    ASSERT_TRUE(session.WaitFor("by the board: 80 written again.")) << session.Screen();
    const int exitCode = session.QuitAndWaitForExit();

    std::vector<uint8_t> expected = WithRecord(SampleUserFileWith({}), 1, copy);
    expected[SlotOffset(1, 1)] = 80;
    EXPECT_EQ(expected, session.UserFile());
    EXPECT_EQ(0, exitCode) << session.Screen();
}

// The board packs as a real board does (the sample's deleted records 5 and 15 dropped, every
// user it moves renumbered) while the operator has a value stored in record 10: the real
// program saves it into that user's new record 9 and says so; exit code 0.
TEST(EditorSession, ASaveFollowsItsUserThroughARealPack) {
    BoardSession session;
    START_SESSION(session);
    const std::string path = session.dir + "/" + kSampleUserFile;
    const std::vector<uint8_t> image = session.UserFile();
    ASSERT_GE(image.size(), 11u * kUserRecordSize);
    const UserRecord user = RecordAt(image, 10);
    const std::string name(reinterpret_cast<const char*>(user.bytes + 1), user.bytes[0]);
    std::string spread = "Call Spread:80";
    for (int slot = 2; slot <= kCallSpreadSlots; ++slot)
        spread += "," + std::to_string(CallSpreadSlot(user, slot));

    session.Keys("J");
    ASSERT_TRUE(session.WaitFor("Jump To Which Record (Range 1-")) << session.Screen();
    session.Keys("10");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Rec#10  ")) << session.Screen();
    ASSERT_TRUE(ModifySlot(*session.tmux, 1, "80", spread)) << session.Screen();
    const std::vector<uint8_t> packed = RenumberingPack(image);
    ASSERT_TRUE(WriteFileBytes(path + ".NEW", packed));
    ASSERT_EQ(0, ::rename((path + ".NEW").c_str(), path.c_str()));
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor(name + " is now record 9: saved there.")) << session.Screen();
    const int exitCode = session.QuitAndWaitForExit();

    std::vector<uint8_t> expected = packed;
    expected[SlotOffset(9, 1)] = 80;
    EXPECT_EQ(expected, session.UserFile());
    EXPECT_EQ(0, exitCode) << session.Screen();
}

TEST(EditorSession, FailureBeforeTheFirstRecordIsStillReadableAfterTheEnd) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    BoardSession session;
    BoardSession::Options cut;
    cut.userFileSize = 1000;
    ASSERT_TRUE(session.Start(cut));
    EXPECT_EQ(1, session.WaitForExit());
    EXPECT_NE(std::string::npos, session.Screen().find("Unable to read USER.LST!"))
        << session.Screen();
}

}  // namespace
