// The real program in a terminal: how each way out leaves the terminal and the exit code.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "support/host_files.h"
#include "whole/tmux/board_session.h"

namespace {

// The program, then its exit code and the terminal modes it left, then a wait so the pane
// stays to be read. The shell catches (not ignores) Ctrl-C and Ctrl-\ so it lives on to report
// while the program gets them with their default disposition.
std::string Wrapped(const std::string& arguments) {
    return std::string("trap : INT QUIT; env -u ESCDELAY LC_ALL=C.UTF-8 ") +
           ShellQuote(NURVAK_BINARY) + arguments + kEchoExit + "; stty -a; sleep 30";
}

class ExitPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_F(ExitPaths, UsageScreenStaysReadableAndEndsWithCodeTwo) {
    const auto start = std::chrono::steady_clock::now();
    TmuxSession session(Wrapped(""));
    ASSERT_TRUE(session.WaitFor("Please read the documentation", 15000)) << session.Capture();
    EXPECT_EQ(session.Display("#{cursor_flag} #{alternate_on}"), "0 1");  // hidden, full screen
    ASSERT_TRUE(session.WaitFor("EXIT=", 40000)) << session.Capture();
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 10.9);  // one second of banner, ten of text
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(ReportedExitCode(session.Capture()), 2);
    ExpectSaneTerminal(session, session.Capture());

    // The screen it ended on, printed again in the normal screen: box, title, the three lines.
    EXPECT_EQ(session.Row(1).substr(0, 3), "\u2554");
    EXPECT_NE(session.Row(4).find("Program Status for NURVAK"), std::string::npos);
    EXPECT_EQ(session.Row(8), "The first parameter passed to this program must be the path to the");
    EXPECT_EQ(session.Row(9), "STATUS.DAT file.");
    EXPECT_EQ(session.Row(10), "");
    EXPECT_EQ(session.Row(11), "Please read the documentation for correct usage of this program.");
    EXPECT_EQ(session.Row(12), ExitReport(2));
    // White on blue for the box, with no stray control bytes in the way.
    std::istringstream coloured(session.Capture(true));
    std::string firstRow;
    std::getline(coloured, firstRow);
    EXPECT_NE(firstRow.find("44m"), std::string::npos) << firstRow;
}

TEST_F(ExitPaths, MissingStatusFileRingsThreeBellsAndEndsWithCodeOne) {
    const TempDir directory;  // empty: no STATUS.DAT
    const std::string raw = directory / "raw-output";
    // The program waits for Enter, so the copy of its output is in place before it starts;
    // the screen is cleared again so that the program's rows are where they would be.
    TmuxSession session("read go; clear; " + Wrapped(" " + ShellQuote(directory.path)));
    session.CopyOutput(raw);
    session.SendKeys("Enter");
    ASSERT_TRUE(session.WaitFor("EXIT=", 40000)) << session.Capture();
    EXPECT_EQ(ReportedExitCode(session.Capture()), 1);
    EXPECT_EQ(session.Row(1), "Unable to access STATUS.DAT!");
    // Once the terminal is back: the line again, then the host path tried and why.
    EXPECT_EQ(session.Row(2), "nurvak: Unable to access STATUS.DAT!");
    std::string pane = session.Capture();
    pane.erase(std::remove(pane.begin(), pane.end(), '\n'), pane.end());
    EXPECT_NE(pane.find("nurvak:   " + directory.path + "\\STATUS.DAT: open for reading " +
                        directory.path + "/STATUS.DAT: No such file or directory" + ExitReport(1)),
              std::string::npos)
        << session.Capture();
    ExpectSaneTerminal(session, session.Capture());
    ASSERT_TRUE(session.StopCopying(5000));
    const std::string stream = ReadHostBytes(raw);
    ASSERT_NE(stream.find(ExitReport(1)), std::string::npos);  // the copy is whole
    EXPECT_EQ(std::count(stream.begin(), stream.end(), '\x07'), 3);
}

TEST_F(ExitPaths, SignalsToTheWaitingProgramEndItWithTheirCodes) {
    struct Case {
        const char* how;
        int signal;
        const char* keys;  // sent through the terminal, or null to kill() the process
        int code;
    } cases[] = {
        {"kill TERM", SIGTERM, nullptr, 143},
        {"kill INT", SIGINT, nullptr, 130},
        {"Ctrl-C", SIGINT, "C-c", 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TmuxSession session(Wrapped(""));
        ASSERT_TRUE(session.WaitFor("Please read the documentation", 15000)) << session.Capture();
        if (c.keys != nullptr) {
            session.SendKeys(c.keys);
        } else {
            const int pid = session.ProgramPid();
            ASSERT_GT(pid, 1);
            ASSERT_EQ(kill(pid, c.signal), 0);
        }
        ASSERT_TRUE(session.WaitFor("EXIT=", 8000)) << session.Capture();
        EXPECT_EQ(ReportedExitCode(session.Capture()), c.code);
        ExpectSaneTerminal(session, session.Capture());
    }
}

}  // namespace

// A TERM the terminfo database does not describe (kitty or alacritty without their entries):
// the cause is named, with the package that has them, and nothing is sent to the terminal.
TEST_F(ExitPaths, ATerminalWithoutATerminfoEntryIsNamed) {
    TmuxSession session(std::string("env TERM=nurvak-undescribed ") + ShellQuote(NURVAK_BINARY) +
                        " /nonexistent" + kEchoExit + "; sleep 30");
    ASSERT_TRUE(session.WaitFor("EXIT=", 40000)) << session.Capture();
    EXPECT_EQ(ReportedExitCode(session.Capture()), 3);
    std::string pane = session.Capture();
    pane.erase(std::remove(pane.begin(), pane.end(), '\n'), pane.end());
    EXPECT_NE(pane.find("nurvak: cannot start the terminal: no terminfo entry for TERM "
                        "'nurvak-undescribed' (install ncurses-term, or run with "
                        "TERM=xterm-256color)"),
              std::string::npos)
        << session.Capture();
    EXPECT_EQ(session.Display("#{alternate_on}"), "0");
}
