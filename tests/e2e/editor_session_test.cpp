// One real editing session: the program in a terminal of its own (a private tmux server), keys
// sent as an operator types them, and USER.LST compared byte for byte afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/board_session.h"
#include "fixture/board_fixture.h"
#include "support/host_files.h"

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
    EXPECT_TRUE(PollFor(5, 30, [&] {
        cursor = session.tmux->Display("#{cursor_flag} #{cursor_x} #{cursor_y}");
        return cursor == "1 54 11";
    })) << cursor;

    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("User Name:AL  User#2  Rec#2  ")) << session.Screen();
    session.Keys("M");
    ASSERT_TRUE(session.WaitFor("Modify Which Slot (Range 1-15)?")) << session.Screen();
    session.Keys("3");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Editing Slot 3 (Range 0-255):")) << session.Screen();
    session.Keys("200");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Call Spread:0,0,200,0,")) << session.Screen();

    session.Keys("J");
    ASSERT_TRUE(session.WaitFor("Jump To Which Record (Range 1-")) << session.Screen();
    session.Keys("7");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Rec#7  ")) << session.Screen();
    session.Keys("M");
    ASSERT_TRUE(session.WaitFor("Modify Which Slot")) << session.Screen();
    session.Keys("15");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Editing Slot 15 (Range 0-255):")) << session.Screen();
    session.Keys("9");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Call Spread:7,0,0,0,0,0,0,0,0,0,0,0,0,0,9")) << session.Screen();
    session.Keys("Q");
    const int exitCode = session.WaitForExit();

    std::vector<uint8_t> expected = UserFileBytes(SampleUsers());
    expected[2 * kUserRecordSize + kCallSpreadOffset + 3] = 200;
    expected[7 * kUserRecordSize + kCallSpreadOffset + 15] = 9;
    EXPECT_EQ(expected, session.UserFile());
    EXPECT_EQ(0, exitCode) << session.Screen();
}

TEST(EditorSession, TerminatedAfterAStoreSavesFirstAndEndsWith143) {
    BoardSession session;
    START_SESSION(session);

    session.Keys("M");
    ASSERT_TRUE(session.WaitFor("Modify Which Slot")) << session.Screen();
    session.Keys("1");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Editing Slot 1 (Range 0-255):")) << session.Screen();
    session.Keys("77");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Call Spread:77,20,")) << session.Screen();
    const pid_t program = session.ProgramPid();
    ASSERT_GT(program, 1);
    ASSERT_EQ(0, kill(program, SIGTERM));

    EXPECT_EQ(128 + SIGTERM, session.WaitForExit());
    std::vector<uint8_t> expected = UserFileBytes(SampleUsers());
    expected[1 * kUserRecordSize + kCallSpreadOffset + 1] = 77;
    EXPECT_EQ(expected, session.UserFile());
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
