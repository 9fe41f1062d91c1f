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

#include "e2e/tmux_harness.h"
#include "fixture/board_fixture.h"
#include "support/host_files.h"

namespace {

// Asks done() every intervalMs until it holds; false once the seconds have passed.
template <typename Done>
bool PollFor(int seconds, int intervalMs, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return false;
}

// The program on a sample board inside an 80x25 tmux session of a server of its own.
struct Session {
    std::string dir, exitFile, pidFile;
    std::optional<TmuxSession> tmux;

    Session() {
        dir = MakeTempDirectory("nurvak-e2e");
        exitFile = dir + "/exit-code";
        pidFile = dir + "/pid";
    }
    ~Session() {
        tmux.reset();  // the server goes before the directory it runs in
        RemoveTree(dir);
    }

    // userFileSize: cut USER.LST to that many bytes first (-1 leaves it whole).
    bool Start(long userFileSize = -1) {
        if (!WriteSampleBoard(dir)) return false;
        if (userFileSize >= 0 && truncate((dir + "/" + kSampleUserFile).c_str(), userFileSize) != 0)
            return false;
        // The inner shell leaves its id and becomes the program; the outer one records the
        // exit code and stays, so the pane can still be read after the end.
        const std::string program = "echo $$ > " + ShellQuote(pidFile) + "; exec " +
                                    ShellQuote(NURVAK_BINARY) + " " + ShellQuote(dir);
        tmux.emplace("sh -c " + ShellQuote(program) + "; echo $? > " + ShellQuote(exitFile) +
                     "; exec sleep 3600");
        return !tmux->Display("#{pane_pid}").empty();
    }

    std::string Screen() const { return tmux->Capture(); }
    void Keys(const std::string& literal) const { tmux->SendKeys("-l " + ShellQuote(literal)); }
    void Enter() const { tmux->SendKeys("C-m"); }

    // Polls the pane until the marker shows (no fixed waits: each poll is short).
    bool WaitFor(const std::string& marker, int seconds = 20) const {
        bool shown = false;
        PollFor(seconds, 30, [&] {
            const bool ended = !ReadHostBytes(exitFile).empty();
            shown = Screen().find(marker) != std::string::npos;
            return shown || ended;  // once the program is gone the marker will not come
        });
        return shown;
    }

    // The exit code once the program has ended; -1 if it has not within the time. A key
    // now and then ends a closing screen that waits for one.
    int WaitForExit(int seconds = 30) const {
        int code = -1, polls = 0;
        PollFor(seconds, 50, [&] {
            const std::string text = ReadHostBytes(exitFile);
            if (!text.empty())
                code = std::atoi(text.c_str());
            else if (++polls % 40 == 0)
                Keys(" ");
            return !text.empty();
        });
        return code;
    }

    std::vector<uint8_t> UserFile() const { return ReadFileBytes(dir + "/" + kSampleUserFile); }
};

// The program's own screens are in place when the first record shows.
#define START_SESSION(session)                                              \
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed"; \
    ASSERT_TRUE(session.Start());                                           \
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();            \
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen()

TEST(EditorSession, BrowseModifyJumpQuitWritesExactlyTheStoredSlots) {
    Session session;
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
    const pid_t program = std::atoi(ReadHostBytes(session.pidFile).c_str());
    ASSERT_GT(program, 1);
    ASSERT_EQ(0, kill(program, SIGTERM));

    EXPECT_EQ(128 + SIGTERM, session.WaitForExit());
    std::vector<uint8_t> expected = UserFileBytes(SampleUsers());
    expected[1 * kUserRecordSize + kCallSpreadOffset + 1] = 77;
    EXPECT_EQ(expected, session.UserFile());
}

TEST(EditorSession, FailureBeforeTheFirstRecordIsStillReadableAfterTheEnd) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    Session session;
    ASSERT_TRUE(session.Start(1000));
    EXPECT_EQ(1, session.WaitForExit());
    EXPECT_NE(std::string::npos, session.Screen().find("Unable to read USER.LST!"))
        << session.Screen();
}

}  // namespace
