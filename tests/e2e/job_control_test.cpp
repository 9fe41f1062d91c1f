// Job control with the real program under an interactive shell (bash, in a tmux pane): Ctrl-Z
// and fg, a SIGSTOP the program never sees, and kill %1 on the suspended editor.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "e2e/board_session.h"
#include "fixture/board_fixture.h"
#include "support/host_files.h"

namespace {

struct ShellSession {
    std::string dir = MakeTempDirectory("nurvak-jobs");
    std::string pidFile = dir + "/pid";
    TmuxSession tmux{"exec env PS1='$ ' LC_ALL=C.UTF-8 bash --norc --noprofile -i"};

    ~ShellSession() { RemoveTree(dir); }

    // The program's own process (exec), or under a shell that outlives it and writes its exit
    // code to the file code.
    bool Start(bool underShell = false) {
        if (!WriteSampleBoard(dir)) return false;
        if (!WaitFor("$")) return false;  // the prompt (capture drops its trailing blank)
        const std::string program = std::string(NURVAK_BINARY) + " " + dir;
        if (underShell)
            Type("sh -c 'trap : TERM; " + program + "; echo $? > " + dir + "/code'");
        else
            Type("sh -c 'echo $$ > " + pidFile + "; exec " + program + "'");
        return WaitFor("Rec#1  ") && WaitFor("Enter Option:");
    }
    void Type(const std::string& line) const {
        tmux.SendKeys("-l " + ShellQuote(line));
        tmux.SendKeys("C-m");
    }
    void Keys(const std::string& literal) const { tmux.SendKeys("-l " + ShellQuote(literal)); }
    bool WaitFor(const std::string& marker, int timeoutMs = 15000) const {
        return tmux.WaitFor(marker, timeoutMs);
    }
    int Pid() const { return std::atoi(ReadHostBytes(pidFile).c_str()); }
    std::string Screen() const { return tmux.Capture(); }
    // The program's modes: no line editing, no echo.
    void ExpectProgramModes() const {
        const std::string modes = tmux.PaneModes();
        EXPECT_TRUE(HasWord(modes, "-icanon")) << modes;
        EXPECT_TRUE(HasWord(modes, "-echo")) << modes;
    }
    std::vector<uint8_t> UserFile() const { return ReadFileBytes(dir + "/" + kSampleUserFile); }
};

#define START_SHELL(session, ...)                                             \
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";   \
    if (std::system("bash -c : 2>/dev/null") != 0) GTEST_SKIP() << "no bash"; \
    ASSERT_TRUE(session.Start(__VA_ARGS__)) << session.Screen()

TEST(JobControl, CtrlZAndFgSetTheModesAndRedrawBeforeTheNextKey) {
    ShellSession session;
    START_SHELL(session);
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    session.tmux.SendKeys("C-z");
    ASSERT_TRUE(session.WaitFor("Stopped")) << session.Screen();
    EXPECT_EQ(session.tmux.Display("#{alternate_on}"), "0");
    session.Type("fg");
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    session.ExpectProgramModes();
    // An arrow key in the terminal's normal cursor mode is no '[' (back a record).
    session.tmux.SendKeys("-H " + HexWords("\x1b[A"));
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#3  ")) << session.Screen();
}

TEST(JobControl, AfterAStopItNeverSawItSetsTheModesAndRedraws) {
    ShellSession session;
    START_SHELL(session);
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    ASSERT_EQ(0, kill(session.Pid(), SIGSTOP));
    ASSERT_TRUE(session.WaitFor("Stopped")) << session.Screen();
    session.Type("fg");
    // The whole screen drawn again: the shell's lines are gone from it.
    EXPECT_TRUE(PollFor(15, 30, [&] {
        const std::string screen = session.Screen();
        return screen.find("Stopped") == std::string::npos &&
               screen.find("Rec#2  ") != std::string::npos &&
               screen.find("Enter Option:") != std::string::npos;
    })) << session.Screen();
    session.ExpectProgramModes();
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#3  ")) << session.Screen();
}

TEST(JobControl, KillOfTheSuspendedEditorSavesAndEndsWith143) {
    // The shell sends SIGTERM and then SIGCONT, with the program in the background. Three
    // runs, since a fault here came and went.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ShellSession session;
        START_SHELL(session, true);
        ASSERT_TRUE(ModifySlot(session.tmux, 1, "77", "Call Spread:77,20,")) << session.Screen();
        session.tmux.SendKeys("C-z");
        ASSERT_TRUE(session.WaitFor("Stopped")) << session.Screen();
        session.Type("kill %1");
        int code = -1;
        EXPECT_TRUE(PollFor(15, 30, [&] {
            code = ExitCodeInFile(session.dir + "/code");
            return code >= 0;
        })) << session.Screen();
        EXPECT_EQ(code, 143);
        session.Type("jobs");  // the shell reports what became of the job
        ASSERT_TRUE(session.WaitFor("$ jobs")) << session.Screen();
        EXPECT_EQ(session.Screen().find("tty output"), std::string::npos) << session.Screen();
        EXPECT_EQ(SampleUserFileWith({{1, 1, 77}}), session.UserFile());
    }
}

}  // namespace
