/*
 * Runs the program under test in a tmux pane and follows it from outside. The constructor fixes
 * the paths inside a fresh temporary directory; Start fills it with the sample board and launches
 * shell lines that leave the process id, exit code and terminal modes there as files. The waiting
 * methods poll those files, the pane's text and the process's entries under /proc. Start must come
 * before the key-sending methods, which use the tmux session without testing that it exists.
 */
#include "whole/tmux/board_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "fixture/board_fixture.h"
#include "support/host_files.h"

BoardSession::BoardSession() {
    dir = MakeTempDirectory("nurvak-e2e");
    exitFile = dir + "/exit-code";
    pidFile = dir + "/pid";
    modesFile = dir + "/modes";
}

BoardSession::~BoardSession() {
    tmux.reset();  // the server goes before the directory it runs in
    RemoveTree(dir);
}

bool BoardSession::Start(const Options& options) {
    if (!WriteSampleBoard(dir)) return false;
    // The cut has to follow WriteSampleBoard, since it shortens the file written there.
    if (options.userFileSize >= 0 &&
        truncate((dir + "/" + kSampleUserFile).c_str(), options.userFileSize) != 0)
        return false;
    // The leading blank lets this text follow "exec" directly. env replaces itself with the
    // program, so the id written by echo $$ stays valid through both steps.
    const std::string command =
        " env " + options.environment + " " + ShellQuote(NURVAK_BINARY) + " " + ShellQuote(dir);
    // The inner shell leaves its id and becomes the program (or, under a shell, stays to
    // record the exit code); the outer one records the exit code and the modes, and stays,
    // so the pane can still be read after the end.
    const std::string program =
        options.shell && options.underShell
            ? "trap : TERM; " + options.before + command + "; echo $? > " + ShellQuote(exitFile)
            : "echo $$ > " + ShellQuote(pidFile) + "; " + options.before + " exec" + command;
    if (options.shell) {
        tmux.emplace("exec env PS1='$ ' LC_ALL=C.UTF-8 bash --norc --noprofile -i", options.width,
                     options.height, options.termType);
        if (!WaitFor("$")) return false;  // the prompt (capture drops its trailing blank)
        Type("sh -c " + ShellQuote(program));
        // True here means only that the line was typed; callers still wait for the program's own
        // screen.
        return true;
    }
    // The exit code is kept in a variable because stty would overwrite $?. The exit file is
    // written after the modes file, so a reader who sees a code finds the modes complete.
    tmux.emplace("sh -c " + ShellQuote(program) + "; code=$?; stty -a > " + ShellQuote(modesFile) +
                     "; echo $code > " + ShellQuote(exitFile) + "; exec sleep 3600",
                 options.width, options.height, options.termType);
    return !tmux->Display("#{pane_pid}").empty();
}

void BoardSession::Keys(const std::string& literal) const {
    tmux->SendKeys("-l " + ShellQuote(literal));
}

void BoardSession::Bytes(const std::string& bytes) const {
    tmux->SendKeys("-H " + HexWords(bytes));
}

// Success is judged by the growth of the read counter: from 5000, pieces of 3 and 4 bytes need at
// least 5007. Waiting for idle and waiting for the bytes each get the full time, so a call can
// last about twice the seconds given. Nothing is sent if the program never becomes idle.
bool BoardSession::BytesUntilRead(const std::vector<std::string>& pieces, int seconds) const {
    const long before = BytesReadOnceIdle(seconds);
    if (before < 0) return false;
    long sent = 0;
    for (const std::string& piece : pieces) {
        Bytes(piece);
        sent += static_cast<long>(piece.size());
    }
    return PollFor(std::chrono::seconds(seconds), 20, [&] {
        return ProgramBytesRead() >= before + sent && ProgramWaitsWithoutTimeout();
    });
}

void BoardSession::Enter() const {
    tmux->SendKeys("C-m");
}

void BoardSession::Type(const std::string& line) const {
    Keys(line);
    Enter();
}

bool BoardSession::WaitFor(const std::string& marker, int seconds) const {
    bool shown = false;
    PollFor(std::chrono::seconds(seconds), 30, [&] {
        // The end is checked before the screen is captured, so a marker printed just before the
        // exit is still found in the last capture.
        const bool ended = ExitCodeInFile(exitFile) >= 0;
        shown = Screen().find(marker) != std::string::npos;
        return shown || ended;  // once the program is gone the marker will not come
    });
    return shown;
}

// With the shell option but not underShell nothing writes the exit file, so this runs out its time
// and returns -1.
int BoardSession::ExitCodeWithin(int seconds, bool pressKeys) const {
    int code = -1, polls = 0;
    PollFor(std::chrono::seconds(seconds), 50, [&] {
        code = ExitCodeInFile(exitFile);
        // The key goes out on every 40th poll without a code, not on each one, so blanks do not
        // pile up in the terminal.
        if (pressKeys && code < 0 && ++polls % 40 == 0) Keys(" ");
        return code >= 0;
    });
    return code;
}

int BoardSession::WaitForExit(int seconds) const {
    return ExitCodeWithin(seconds, false);
}

int BoardSession::QuitAndWaitForExit(int seconds) const {
    Keys("Q");
    return ExitCodeWithin(seconds, true);
}

// Start writes no pid file when shell and underShell are both set, so the id stays unknown there.
// Text other than digits and newlines is refused before atoi sees it.
int BoardSession::ProgramPid() const {
    const std::string text = ReadHostBytes(pidFile);
    if (text.empty() || text.find_first_not_of("0123456789\n") != std::string::npos) return -1;
    const int pid = std::atoi(text.c_str());
    return pid > 1 ? pid : -1;
}

long BoardSession::ProgramBytesRead() const {
    const int pid = ProgramPid();
    if (pid <= 1) return -1;
    std::istringstream io(ReadHostBytes("/proc/" + std::to_string(pid) + "/io"));
    std::string name;
    long count = -1;
    while (io >> name >> count)
        if (name == "rchar:") return count;
    return -1;
}

bool BoardSession::ProgramWaitsWithoutTimeout() const {
    // /proc/<pid>/syscall: the number of the call the process sleeps in, then its arguments.
    std::istringstream call(ReadHostBytes("/proc/" + std::to_string(ProgramPid()) + "/syscall"));
    long number = -1;
    std::string fds, count, third;
    // A running process shows the word "running" here instead of a number, so the extraction fails
    // and it counts as not waiting.
    if (!(call >> number >> fds >> count >> third)) return false;
    const unsigned long timeout = std::stoul(third, nullptr, 16);
#ifdef SYS_poll
    // The timeout is an int, so the cast keeps its low 32 bits: 0xffffffff and 0xffffffffffffffff
    // both become -1, which means no limit.
    if (number == SYS_poll) return static_cast<int>(timeout) < 0;
#endif
    return number == SYS_ppoll && timeout == 0;  // no timespec: no timeout
}

long BoardSession::BytesReadOnceIdle(int seconds) const {
    long count = -1;
    if (!PollFor(std::chrono::seconds(seconds), 20, [&] {
            if (!ProgramWaitsWithoutTimeout()) return false;
            count = ProgramBytesRead();
            // The second check rejects a count taken while the program had woken up to read more.
            return count >= 0 && ProgramWaitsWithoutTimeout();
        }))
        return -1;
    return count;
}

bool BoardSession::Signal(int sig) const {
    const int pid = ProgramPid();
    EXPECT_GT(pid, 1) << "the program's id is unknown";
    if (pid <= 1) return false;
    const bool sent = kill(pid, sig) == 0;
    EXPECT_TRUE(sent) << "kill " << pid << ": " << std::strerror(errno);
    return sent;
}

std::string BoardSession::ModesAfterExit() const {
    return ReadHostBytes(modesFile);
}

std::vector<uint8_t> BoardSession::UserFile() const {
    return ReadFileBytes(dir + "/" + kSampleUserFile);
}

std::vector<uint8_t> SampleUserFileWith(std::initializer_list<SlotValue> values) {
    std::vector<uint8_t> bytes = UserFileBytes(SampleUsers());
    // Record and slot must lie inside the sample file, as the index is not checked. A later value
    // for the same slot replaces an earlier one.
    for (const SlotValue& v : values)
        bytes[static_cast<size_t>(v.record) * kUserRecordSize + kCallSpreadOffset + v.slot] =
            v.value;
    return bytes;
}

std::string HexWords(const std::string& bytes) {
    std::string words;
    // The unsigned type keeps bytes from 0x80 up at two digits; a negative char would be widened
    // and overflow the four-character buffer's room. Escape, [ and A give "1b 5b 41".
    for (unsigned char byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        if (!words.empty()) words += ' ';
        words += hex;
    }
    return words;
}

bool HasWord(const std::string& text, const std::string& word) {
    std::istringstream words(text);
    std::string each;
    while (words >> each) {
        // stty ends some settings with a semicolon, so "0;" has to compare equal to "0".
        if (!each.empty() && each.back() == ';') each.pop_back();
        if (each == word) return true;
    }
    return false;
}

void ExpectSaneTerminal(const TmuxSession& tmux, const std::string& modes) {
    // HasWord matches whole words, so "-icanon" never passes for "icanon".
    for (const char* mode : {"icanon", "echo", "isig", "ixon", "icrnl", "opost"})
        EXPECT_TRUE(HasWord(modes, mode)) << mode << "\n" << modes;
    // Cursor flag 1 means visible, and alternate 0 means the normal screen is active.
    EXPECT_EQ(tmux.Display("#{cursor_flag} #{alternate_on}"), "1 0");
}
