// The real program and the terminal it is given: the size it really has, keys while the
// enlarge notice hides the screen, terminals it cannot work in, and the failure message left
// on the last row by terminals without an alternate screen.
#include <gtest/gtest.h>

#include <string>

#include "fixture/board_fixture.h"
#include "support/host_files.h"
#include "whole/tmux/board_session.h"

namespace {

#define NEED_TMUX() \
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed"

TEST(TerminalCases, TheSizeComesFromTheTerminalNotTheEnvironment) {
    NEED_TMUX();
    struct Case {
        const char* environment;
        int width, height;
        bool notice;
    } cases[] = {
        {"LINES=24", 80, 25, false},
        {"LINES=25 COLUMNS=80", 60, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        BoardSession session;
        BoardSession::Options options;
        options.environment = c.environment;
        options.width = c.width;
        options.height = c.height;
        ASSERT_TRUE(session.Start(options));
        const char* expected = c.notice ? "Please enlarge the terminal" : "Enter Option:";
        ASSERT_TRUE(session.WaitFor(expected)) << session.Screen();
        EXPECT_EQ(session.Screen().find(c.notice ? "Rec#" : "enlarge"), std::string::npos)
            << session.Screen();
    }
}

TEST(TerminalCases, KeysTypedWhileTheNoticeIsUpHaveNoEffect) {
    NEED_TMUX();
    BoardSession session;
    BoardSession::Options options;
    options.width = 79;
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("Please enlarge the terminal")) << session.Screen();
    const long before = session.BytesReadOnceIdle();
    ASSERT_GE(before, 0);
    session.Keys("M3");
    session.Enter();
    session.Keys("9");
    session.Enter();
    session.Keys("]");
    // Read (and dropped) before the terminal grows: a resize that came with them in one
    // wake-up would be taken first. All six bytes read, and the program back in its wait,
    // is the sign.
    long read = before;
    ASSERT_TRUE(PollFor(std::chrono::seconds(20), 20,
                        [&] {
                            read = session.ProgramBytesRead();
                            return read >= before + 6 && session.ProgramWaitsWithoutTimeout();
                        }))
        << read - before << " bytes read";
    session.tmux->Resize(80, 25);
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    EXPECT_EQ(session.Screen().find("Modify Which Slot"), std::string::npos) << session.Screen();
    EXPECT_EQ(0, session.QuitAndWaitForExit());
    EXPECT_EQ(UserFileBytes(SampleUsers()), session.UserFile());
}

TEST(TerminalCases, ATerminalThatCannotPlaceTheCursorIsRefused) {
    NEED_TMUX();
    BoardSession session;
    BoardSession::Options options;
    options.termType = "dumb";
    ASSERT_TRUE(session.Start(options));
    EXPECT_EQ(3, session.WaitForExit());
    EXPECT_NE(session.Screen().find("needs a terminal that can place the cursor"),
              std::string::npos)
        << session.Screen();
    EXPECT_EQ(UserFileBytes(SampleUsers()), session.UserFile());
}

TEST(TerminalCases, NoTerminalAtAllEndsWithCodeThree) {
    const TempDir directory;
    ASSERT_TRUE(WriteSampleBoard(directory.path));
    // A session of its own has no controlling terminal.
    const std::string output =
        RunCommand("setsid -w " + ShellQuote(NURVAK_BINARY) + " " + ShellQuote(directory.path) +
                   " </dev/null 2>&1" + kEchoExit);
    EXPECT_NE(output.find("needs a terminal"), std::string::npos) << output;
    EXPECT_EQ(ReportedExitCode(output), 3) << output;
}

class LastRow : public ::testing::TestWithParam<const char*> {};

// The failure message stands on row 25, written before the first record; the shell's next
// line comes below it.
TEST_P(LastRow, AFailureMessageOnTheLastRowStaysAfterTheEnd) {
    NEED_TMUX();
    BoardSession session;
    BoardSession::Options options;
    options.termType = GetParam();
    options.userFileSize = 1000;
    ASSERT_TRUE(session.Start(options));
    EXPECT_EQ(1, session.WaitForExit());
    int messageRow = 0;
    for (int row = 1; row <= 25; ++row)
        if (session.tmux->Row(row) == "Unable to read USER.LST!") messageRow = row;
    EXPECT_GT(messageRow, 0) << session.Screen();
    const int cursorRow = std::stoi(session.tmux->Display("#{cursor_y}")) + 1;
    EXPECT_GT(cursorRow, messageRow) << session.Screen();
}

INSTANTIATE_TEST_SUITE_P(Terminals, LastRow,
                         ::testing::Values("linux", "ansi", "vt220", "xterm-256color"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return TermTypeName(info.param);
                         });

}  // namespace
