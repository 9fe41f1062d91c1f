// One real editing session: the program in a terminal of its own (a private tmux server), keys
// sent as an operator types them, and USER.LST compared byte for byte afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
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
