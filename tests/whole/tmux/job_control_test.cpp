// Job control with the real program under an interactive shell (bash, in a tmux pane): Ctrl-Z
// and fg, Ctrl-Z, bg (or kill -CONT %1) and fg (no SIGCONT comes with that fg), a SIGSTOP the
// program never sees, and kill %1 on the suspended editor.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture/board_fixture.h"
#include "support/host_files.h"
#include "whole/tmux/board_session.h"

namespace {

// The program's modes: no line editing, no echo.
void ExpectProgramModes(const BoardSession& session) {
    const std::string modes = session.tmux->PaneModes();
    EXPECT_TRUE(HasWord(modes, "-icanon")) << modes;
    EXPECT_TRUE(HasWord(modes, "-echo")) << modes;
}

// What the scheduler says of the program: its state ('T' while stopped), its process group
// and the process group that has its terminal.
struct ProgramStat {
    char state = '?';
    long group = -1, terminalGroup = -2;
};

ProgramStat StatOf(const BoardSession& session) {
    std::ifstream file("/proc/" + std::to_string(session.ProgramPid()) + "/stat");
    std::string line;
    std::getline(file, line);
    ProgramStat stat;
    // pid (name) state ppid pgrp session tty_nr tpgid ...
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return stat;
    std::istringstream fields(line.substr(close + 1));
    long parent = 0, sessionId = 0, terminal = 0;
    fields >> stat.state >> parent >> stat.group >> sessionId >> terminal >> stat.terminalGroup;
    return stat;
}

char ProgramState(const BoardSession& session) {
    return StatOf(session).state;
}

// Ctrl-Z, and the shell has the terminal back with the program stopped.
void Suspend(const BoardSession& session) {
    session.tmux->SendKeys("C-z");
    ASSERT_TRUE(PollFor(std::chrono::seconds(15), 30, [&] {
        return ProgramState(session) == 'T' &&
               session.tmux->Display("#{pane_current_command}") == "bash";
    })) << session.Screen();
}

// The longest the program may take, once the shell has given it the terminal, to have its
// whole screen drawn again.
constexpr std::chrono::milliseconds kRedrawBound{500};

// fg at the shell's prompt: the whole screen is drawn again (none of the shell's lines stay)
// with the program's modes, within the bound of the shell handing the terminal over.
void ForegroundAgain(const BoardSession& session, const std::string& record) {
    session.Type("fg");
    ASSERT_TRUE(PollFor(std::chrono::seconds(15), 2, [&] {
        const ProgramStat stat = StatOf(session);
        return stat.group == stat.terminalGroup;
    })) << session.Screen();
    const auto handedOver = std::chrono::steady_clock::now();
    EXPECT_TRUE(PollFor(std::chrono::seconds(15), 5, [&] {
        const std::string screen = session.Screen();
        return screen.find("$ ") == std::string::npos &&
               screen.find("Stopped") == std::string::npos &&
               screen.find(record) != std::string::npos &&
               screen.find("Enter Option:") != std::string::npos;
    })) << session.Screen();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - handedOver);
    std::printf("terminal handed over by fg to the whole screen drawn: %lld ms\n",
                static_cast<long long>(took.count()));
    EXPECT_LT(took, kRedrawBound);
    ExpectProgramModes(session);
}

// The program started at the prompt of an interactive bash, its first record shown.
#define START_SHELL(session, underShellValue)                                 \
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";   \
    if (std::system("bash -c : 2>/dev/null") != 0) GTEST_SKIP() << "no bash"; \
    BoardSession::Options options;                                            \
    options.shell = true;                                                     \
    options.underShell = underShellValue;                                     \
    ASSERT_TRUE(session.Start(options)) << session.Screen();                  \
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();              \
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen()

TEST(JobControl, CtrlZAndFgSetTheModesAndRedrawBeforeTheNextKey) {
    BoardSession session;
    START_SHELL(session, false);
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    session.tmux->SendKeys("C-z");
    ASSERT_TRUE(session.WaitFor("Stopped")) << session.Screen();
    EXPECT_EQ(session.tmux->Display("#{alternate_on}"), "0");
    session.Type("fg");
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    ExpectProgramModes(session);
    // An arrow key in the terminal's normal cursor mode is no '[' (back a record).
    session.tmux->SendKeys("-H " + HexWords("\x1b[A"));
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#3  ")) << session.Screen();
}

// A shell command that continues the suspended program in the background: bash's later fg
// sends no SIGCONT to a job that already runs, so the program, waiting in the background,
// sees the terminal is its own again and redraws. A second Ctrl-Z stops it as the first did.
class ContinuedInTheBackground : public ::testing::TestWithParam<const char*> {};

TEST_P(ContinuedInTheBackground, ThenFgRedrawsAndASecondCtrlZStopsAgain) {
    BoardSession session;
    START_SHELL(session, false);
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    ASSERT_NO_FATAL_FAILURE(Suspend(session));
    session.Type(GetParam());
    ASSERT_TRUE(PollFor(std::chrono::seconds(15), 30, [&] { return ProgramState(session) != 'T'; }))
        << session.Screen();
    ASSERT_NO_FATAL_FAILURE(ForegroundAgain(session, "Rec#2  "));
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#3  ")) << session.Screen();

    ASSERT_NO_FATAL_FAILURE(Suspend(session));
    EXPECT_EQ(session.tmux->Display("#{alternate_on}"), "0");
    ASSERT_NO_FATAL_FAILURE(ForegroundAgain(session, "Rec#3  "));
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#4  ")) << session.Screen();
}

INSTANTIATE_TEST_SUITE_P(JobControl, ContinuedInTheBackground,
                         ::testing::Values("bg", "kill -CONT %1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "bg" ? "Bg" : "KillCont";
                         });

TEST(JobControl, AfterAStopItNeverSawItSetsTheModesAndRedraws) {
    BoardSession session;
    START_SHELL(session, false);
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    ASSERT_TRUE(session.Signal(SIGSTOP));
    ASSERT_TRUE(session.WaitFor("Stopped")) << session.Screen();
    session.Type("fg");
    // The whole screen drawn again: the shell's lines are gone from it.
    EXPECT_TRUE(PollFor(std::chrono::seconds(15), 30, [&] {
        const std::string screen = session.Screen();
        return screen.find("Stopped") == std::string::npos &&
               screen.find("Rec#2  ") != std::string::npos &&
               screen.find("Enter Option:") != std::string::npos;
    })) << session.Screen();
    ExpectProgramModes(session);
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#3  ")) << session.Screen();
}

TEST(JobControl, KillOfTheSuspendedEditorSavesAndEndsWith143) {
    // The shell sends SIGTERM and then SIGCONT, with the program in the background. Three
    // runs, since a fault here came and went.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        BoardSession session;
        START_SHELL(session, true);
        ASSERT_TRUE(ModifySlot(*session.tmux, 1, "77", "Call Spread:77,20,")) << session.Screen();
        session.tmux->SendKeys("C-z");
        // The job is stopped once the shell has the terminal back. Its "Stopped" line is no
        // sure sign here: the wrapping sh stops at once, the shell may report the job while
        // the program is still leaving the alternate screen, and the line is then left behind
        // on that screen.
        ASSERT_TRUE(PollFor(std::chrono::seconds(15), 30, [&] {
            return session.tmux->Display("#{pane_current_command}") == "bash";
        })) << session.Screen();
        session.Type("kill %1");
        EXPECT_EQ(session.WaitForExit(15), 143) << session.Screen();
        session.Type("jobs");  // the shell reports what became of the job
        ASSERT_TRUE(session.WaitFor("$ jobs")) << session.Screen();
        EXPECT_EQ(session.Screen().find("tty output"), std::string::npos) << session.Screen();
        EXPECT_EQ(SampleUserFileWith({{1, 1, 77}}), session.UserFile());
    }
}

}  // namespace
