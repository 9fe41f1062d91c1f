// One real editing session: the program in a terminal of its own (a private tmux server), keys
// sent as an operator types them, and USER.LST compared byte for byte afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture/board_fixture.h"

namespace {

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

std::string Output(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

bool HaveTmux() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program on a sample board inside an 80x25 tmux session of a server of its own.
struct Session {
    std::string socket, dir, exitFile, pidFile;

    Session() {
        socket = "nurvak-e2e-" + std::to_string(getpid());
        dir = MakeTempDirectory("nurvak-e2e");
        exitFile = dir + "/exit-code";
        pidFile = dir + "/pid";
    }
    ~Session() {
        std::system(("tmux -L " + socket + " kill-server >/dev/null 2>&1").c_str());
        RemoveTree(dir);
    }
    std::string Tmux() const { return "tmux -L " + socket + " -f /dev/null "; }

    // userFileSize: cut USER.LST to that many bytes first (-1 leaves it whole).
    bool Start(long userFileSize = -1) {
        if (!WriteSampleBoard(dir)) return false;
        if (userFileSize >= 0 && truncate((dir + "/" + kSampleUserFile).c_str(), userFileSize) != 0)
            return false;
        // The inner shell leaves its id and becomes the program; the outer one records the
        // exit code and stays, so the pane can still be read after the end.
        const std::string program =
            "echo $$ > " + Quoted(pidFile) + "; exec " + Quoted(NURVAK_BINARY) + " " + Quoted(dir);
        const std::string script =
            "sh -c " + Quoted(program) + "; echo $? > " + Quoted(exitFile) + "; exec sleep 3600";
        const std::string wrapped = "sh -c " + Quoted(script);
        return std::system((Tmux() + "new-session -d -x 80 -y 25 " + wrapped).c_str()) == 0;
    }

    std::string Screen() const { return Output(Tmux() + "capture-pane -p -t 0"); }

    void Keys(const std::string& literal) const {
        std::system((Tmux() + "send-keys -t 0 -l " + Quoted(literal)).c_str());
    }
    void Enter() const { std::system((Tmux() + "send-keys -t 0 C-m").c_str()); }

    // Polls the pane until the marker shows (no fixed waits: each poll is short).
    bool WaitFor(const std::string& marker, int seconds = 20) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const bool ended = !FileText(exitFile).empty();
            if (Screen().find(marker) != std::string::npos) return true;
            if (ended) return false;  // the program is gone: the marker will not come
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return false;
    }

    // The exit code once the program has ended; -1 if it has not within the time. A key
    // now and then ends a closing screen that waits for one.
    int WaitForExit(int seconds = 30) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int polls = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = FileText(exitFile);
            if (!text.empty()) return std::atoi(text.c_str());
            if (++polls % 40 == 0) Keys(" ");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    std::vector<uint8_t> UserFile() const { return ReadFileBytes(dir + "/" + kSampleUserFile); }
};

// The program's own screens are in place when the first record shows.
#define START_SESSION(session)                                   \
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";    \
    ASSERT_TRUE(session.Start());                                \
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen(); \
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen()

TEST(EditorSession, BrowseModifyJumpQuitWritesExactlyTheStoredSlots) {
    Session session;
    START_SESSION(session);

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
    Session session;
    START_SESSION(session);

    session.Keys("M");
    ASSERT_TRUE(session.WaitFor("Modify Which Slot")) << session.Screen();
    session.Keys("1");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Editing Slot 1 (Range 0-255):")) << session.Screen();
    session.Keys("77");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Call Spread:77,20,")) << session.Screen();
    const pid_t program = std::atoi(FileText(session.pidFile).c_str());
    ASSERT_GT(program, 1);
    ASSERT_EQ(0, kill(program, SIGTERM));

    EXPECT_EQ(128 + SIGTERM, session.WaitForExit());
    std::vector<uint8_t> expected = UserFileBytes(SampleUsers());
    expected[1 * kUserRecordSize + kCallSpreadOffset + 1] = 77;
    EXPECT_EQ(expected, session.UserFile());
}

TEST(EditorSession, FailureBeforeTheFirstRecordIsStillReadableAfterTheEnd) {
    if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    Session session;
    ASSERT_TRUE(session.Start(1000));
    EXPECT_EQ(1, session.WaitForExit());
    EXPECT_NE(std::string::npos, session.Screen().find("Unable to read USER.LST!"))
        << session.Screen();
}

}  // namespace
