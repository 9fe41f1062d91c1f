// The real program in a pseudo-terminal that stops taking its output, as a reader that stopped
// does (a stopped tmux client, a pty nobody reads): a signal still saves the stored value and
// ends the program, and frames the terminal could not take do not hold anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "fixture/board_fixture.h"
#include "support/host_files.h"
#include "whole/tmux/board_session.h"

namespace {

struct PtyProgram {
    pid_t pid = -1;
    int master = -1;
    std::string screen;

    // Reads the screen until the text shows after what was read before (20 s at most, so a
    // fault cannot hang the suite).
    bool ReadUntil(const std::string& text) {
        const size_t from = screen.size();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (screen.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            struct pollfd fd = {master, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return false;
            screen.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The exit status within 20 s, without reading the terminal; -1 if the program is still
    // there (it is then killed).
    int ExitWithoutReading() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
};

PtyProgram StartProgram(const std::string& board) {
    PtyProgram program;
    struct winsize size = {};
    size.ws_row = 25;
    size.ws_col = 80;
    program.pid = forkpty(&program.master, nullptr, nullptr, &size);
    if (program.pid == 0) {
        setenv("TERM", "xterm-256color", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(NURVAK_BINARY, NURVAK_BINARY, board.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return program;
}

TEST(BlockedOutput, ASignalSavesTheStoredValueWhileTheTerminalTakesNothing) {
    const std::string board = MakeTempDirectory("nurvak-blocked");
    ASSERT_TRUE(WriteSampleBoard(board));
    PtyProgram program = StartProgram(board);
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(program.ReadUntil("Enter Option:")) << program.screen;
    program.Send("M");
    ASSERT_TRUE(program.ReadUntil("Modify Which Slot"));
    program.Send("1\r");
    ASSERT_TRUE(program.ReadUntil("Editing Slot 1"));
    program.Send("77\r");
    ASSERT_TRUE(program.ReadUntil("77"));  // the slot drawn again with the value stored
    // Nobody reads any more; every resize asks for the whole screen again, far more than the
    // pty holds.
    for (int i = 0; i < 300; ++i) {
        struct winsize size = {};
        size.ws_row = static_cast<unsigned short>(25 + i % 2);
        size.ws_col = 80;
        ioctl(program.master, TIOCSWINSZ, &size);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(program.pid, SIGTERM);
    EXPECT_EQ(128 + SIGTERM, program.ExitWithoutReading()) << "held by the terminal";
    close(program.master);
    const std::vector<uint8_t> expected = SampleUserFileWith({{1, 1, 77}});
    const std::string stored = ReadHostBytes(board + "/" + kSampleUserFile);
    EXPECT_TRUE(std::string(expected.begin(), expected.end()) == stored) << "the value was lost";
    RemoveTree(board);
}

}  // namespace
