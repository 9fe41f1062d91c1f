// Drives the real program in an 80x25 pseudo-terminal of its own and measures what a terminal
// sees: the raw bytes it is sent, when they come, and what the process costs meanwhile.
// bench/measure.sh runs it; see docs/PERFORMANCE.md for what each mode reports.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/board_fixture.h"

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;
// A frame is written in one go; this much silence means the screen has settled.
constexpr int kQuietMs = 60;
// The longest wait for the first byte of an answer before a step counts as failed.
constexpr int kAnswerMs = 10000;

int64_t NowUs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

struct Child {
    pid_t pid = -1;
    int master = -1;
    int64_t startUs = 0;  // just before the fork
    std::string seen;     // every byte read from the master so far
    bool ended = false;
};

Child Spawn(char** command) {
    Child child;
    struct winsize size = {};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    child.startUs = NowUs();
    child.pid = forkpty(&child.master, nullptr, nullptr, &size);
    if (child.pid < 0) {
        std::perror("forkpty");
        std::exit(1);
    }
    if (child.pid == 0) {
        execvp(command[0], command);
        std::perror(command[0]);
        _exit(127);
    }
    return child;
}

// What one read-until-quiet gave: byte count and the times of its first and last byte.
struct Burst {
    size_t bytes = 0;
    int64_t firstUs = 0;
    int64_t lastUs = 0;
};

// Reads whatever comes within timeoutMs; appends it to seen. False at the end of the pty.
bool ReadSome(Child& child, int timeoutMs, Burst& burst) {
    struct pollfd fd = {child.master, POLLIN, 0};
    const int ready = poll(&fd, 1, timeoutMs);
    if (ready <= 0) return ready == 0 || errno == EINTR;
    char buffer[65536];
    const ssize_t got = read(child.master, buffer, sizeof buffer);
    if (got <= 0) {
        child.ended = true;
        return false;
    }
    const int64_t now = NowUs();
    if (burst.bytes == 0) burst.firstUs = now;
    burst.lastUs = now;
    burst.bytes += static_cast<size_t>(got);
    child.seen.append(buffer, static_cast<size_t>(got));
    return true;
}

// Waits for the first byte (up to kAnswerMs), then reads until kQuietMs pass without one.
Burst Settle(Child& child, int quietMs = kQuietMs) {
    Burst burst;
    const int64_t deadline = NowUs() + int64_t{kAnswerMs} * 1000;
    while (burst.bytes == 0 && NowUs() < deadline)
        if (!ReadSome(child, 50, burst)) return burst;
    for (;;) {
        const size_t before = burst.bytes;
        if (!ReadSome(child, quietMs, burst) || burst.bytes == before) return burst;
    }
}

// Reads until text has been seen, then until the screen is quiet. False on timeout.
bool WaitForText(Child& child, const std::string& text) {
    const int64_t deadline = NowUs() + int64_t{kAnswerMs} * 1000;
    Burst burst;
    while (child.seen.find(text) == std::string::npos) {
        if (NowUs() > deadline || !ReadSome(child, 100, burst)) return false;
    }
    Settle(child);
    return true;
}

// Reads for a fixed time, draining the pty so the program never blocks on it.
size_t Drain(Child& child, int ms) {
    Burst burst;
    const int64_t deadline = NowUs() + int64_t{ms} * 1000;
    for (int64_t left = ms; left > 0; left = (deadline - NowUs()) / 1000)
        if (!ReadSome(child, static_cast<int>(left), burst)) break;
    return burst.bytes;
}

void Send(const Child& child, const std::string& keys) {
    if (write(child.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
        std::perror("write to pty");
        std::exit(1);
    }
}

// Sends a key and returns the answer; its latency is lastUs minus the returned sentUs.
Burst Press(Child& child, const std::string& key, int64_t& sentUs) {
    sentUs = NowUs();
    Send(child, key);
    return Settle(child);
}

// Ends the program (SIGTERM, a clean end) and reaps it; returns its wait status.
int Finish(Child& child) {
    kill(child.pid, SIGTERM);
    while (!child.ended) {
        Burst ignored;
        if (!ReadSome(child, 200, ignored)) break;
    }
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.master);
    return status;
}

bool WaitForPrompt(Child& child) {
    if (WaitForText(child, "Option")) return true;
    std::fprintf(stderr, "nurvak-bench: the command prompt never came\n");
    return false;
}

std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime in clock ticks (fields 14 and 15 of /proc/PID/stat).
long CpuTicks(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::atol(field.c_str());
        if (index == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// Nanoseconds on a processor, from the scheduler's own account (finer than clock ticks).
long long CpuNs(pid_t pid) {
    return std::atoll(ProcFile(pid, "schedstat").c_str());
}

long StatusField(pid_t pid, const char* key) {
    std::istringstream lines(ProcFile(pid, "status"));
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least that fraction of samples at or below it.
    size_t rank = static_cast<size_t>(fraction * static_cast<double>(values.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, values.size());
    return values[rank - 1];
}

void PrintLatencies(const char* name, const std::vector<double>& ms) {
    std::printf("%s_samples=%zu %s_median_ms=%.3f %s_p99_ms=%.3f %s_max_ms=%.3f\n", name, ms.size(),
                name, Percentile(ms, 0.5), name, Percentile(ms, 0.99), name, Percentile(ms, 1.0));
}

double Ms(int64_t us) {
    return static_cast<double>(us) / 1000.0;
}

// -- modes ---------------------------------------------------------------------------------

// A board of records 0 to count-1 for the measurements: names and spreads differ from
// record to record, as on a real board.
int MakeBoard(const char* directory, long count) {
    if (count < 2 || count > 1000000) {
        std::fprintf(stderr, "nurvak-bench: record count %ld out of range\n", count);
        return 2;
    }
    std::vector<UserRecord> users;
    users.reserve(static_cast<size_t>(count));
    for (long n = 0; n < count; ++n) {
        CallSpread spread = {};
        for (int slot = 0; slot < kCallSpreadSlots; ++slot)
            spread[slot] = static_cast<uint8_t>((n * 7 + slot * 31) % 256);
        const std::string name = n == 0 ? "SYSTEM RECORD" : "BENCH USER " + std::to_string(n);
        users.push_back(MakeUserRecord(name, static_cast<int16_t>(n & 0x7FFF), spread,
                                       static_cast<int>(n % 1000)));
    }
    if (!WriteBoard(directory, MakeStatusRecord(kSampleDataPath), kSampleUserFile, users)) {
        std::fprintf(stderr, "nurvak-bench: cannot write the board in %s\n", directory);
        return 1;
    }
    return 0;
}

int Idle(char** command, int seconds) {
    Child child = Spawn(command);
    if (!WaitForPrompt(child)) return 1;
    const long ticks = CpuTicks(child.pid);
    const long long ns = CpuNs(child.pid);
    const long switches = StatusField(child.pid, "voluntary_ctxt_switches");
    const int64_t from = NowUs();
    const size_t bytes = Drain(child, seconds * 1000);
    const double wall = static_cast<double>(NowUs() - from) / 1e6;
    const long usedTicks = CpuTicks(child.pid) - ticks;
    const long long usedNs = CpuNs(child.pid) - ns;
    const long wakeups = StatusField(child.pid, "voluntary_ctxt_switches") - switches;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf(
        "idle_wall_s=%.2f idle_ticks=%ld idle_cpu_percent=%.4f idle_sched_cpu_percent=%.5f "
        "idle_wakeups=%ld idle_bytes=%zu\n",
        wall, usedTicks, 100.0 * static_cast<double>(usedTicks) / tick / wall,
        100.0 * static_cast<double>(usedNs) / 1e9 / wall, wakeups, bytes);
    Finish(child);
    return 0;
}

// Bytes for each ] against a full repaint of the screen it leads to. The repaint is what the
// program does when the terminal reports a new size (SIGWINCH, here with the size unchanged):
// curses clears the screen and draws every cell again.
int Redraw(char** command, int presses) {
    // NURVAK_BENCH_DUMP=FILE keeps the raw bytes of every ] answer there, to see what they are.
    const char* dumpPath = std::getenv("NURVAK_BENCH_DUMP");
    FILE* dump = dumpPath != nullptr ? std::fopen(dumpPath, "wb") : nullptr;
    Child child = Spawn(command);
    const Burst banner = Settle(child, 300);
    if (!WaitForPrompt(child)) return 1;
    std::vector<double> ratios;
    size_t maxNext = 0, minFull = SIZE_MAX;
    std::vector<double> nextBytes, fullBytes;
    for (int i = 0; i < presses; ++i) {
        int64_t sent = 0;
        const Burst next = Press(child, "]", sent);
        if (dump != nullptr)
            std::fwrite(child.seen.data() + child.seen.size() - next.bytes, 1, next.bytes, dump);
        kill(child.pid, SIGWINCH);
        const Burst full = Settle(child);
        if (next.bytes == 0 || full.bytes == 0) {
            std::fprintf(stderr, "nurvak-bench: no answer at press %d\n", i + 1);
            return 1;
        }
        nextBytes.push_back(static_cast<double>(next.bytes));
        fullBytes.push_back(static_cast<double>(full.bytes));
        ratios.push_back(100.0 * static_cast<double>(next.bytes) / static_cast<double>(full.bytes));
        maxNext = std::max(maxNext, next.bytes);
        minFull = std::min(minFull, full.bytes);
    }
    std::printf(
        "first_frame_bytes=%zu next_bytes_median=%.0f next_bytes_max=%zu full_bytes_median=%.0f "
        "full_bytes_min=%zu ratio_percent_median=%.2f ratio_percent_max=%.2f\n",
        banner.bytes, Percentile(nextBytes, 0.5), maxNext, Percentile(fullBytes, 0.5), minFull,
        Percentile(ratios, 0.5), Percentile(ratios, 1.0));
    if (dump != nullptr) std::fclose(dump);
    Finish(child);
    return 0;
}

// Key to settled screen for presses ] then as many [, inside the record range.
int Latency(char** command, int presses) {
    Child child = Spawn(command);
    if (!WaitForPrompt(child)) return 1;
    std::vector<double> all;
    for (const char* key : {"]", "["})
        for (int i = 0; i < presses; ++i) {
            int64_t sent = 0;
            const Burst answer = Press(child, key, sent);
            if (answer.bytes == 0) {
                std::fprintf(stderr, "nurvak-bench: no answer to %s\n", key);
                return 1;
            }
            all.push_back(Ms(answer.lastUs - sent));
        }
    PrintLatencies("key", all);
    Finish(child);
    return 0;
}

// J to a record: Enter to settled screen, alternating the highest record and record 2.
int Jump(char** command, int rounds, const std::string& last) {
    Child child = Spawn(command);
    if (!WaitForPrompt(child)) return 1;
    std::vector<double> toLast, toSecond;
    for (int i = 0; i < rounds; ++i)
        for (const std::string* target : {&last, static_cast<const std::string*>(nullptr)}) {
            const std::string digits = target != nullptr ? *target : "2";
            int64_t sent = 0;
            Press(child, "J", sent);
            for (char digit : digits) Press(child, std::string(1, digit), sent);
            const Burst answer = Press(child, "\r", sent);
            if (answer.bytes == 0) {
                std::fprintf(stderr, "nurvak-bench: no answer to the jump\n");
                return 1;
            }
            (target != nullptr ? toLast : toSecond).push_back(Ms(answer.lastUs - sent));
        }
    PrintLatencies("jump_last", toLast);
    PrintLatencies("jump_second", toSecond);
    Finish(child);
    return 0;
}

// Fork to the first byte on the pty and to the end of the first frame (the title banner,
// followed by its one-second pause), over repeated starts.
int Startup(char** command, int runs) {
    std::vector<double> first, frame;
    for (int i = 0; i < runs; ++i) {
        Child child = Spawn(command);
        const Burst burst = Settle(child, 300);
        if (burst.bytes == 0 || child.seen.find("Varnholt") == std::string::npos) {
            std::fprintf(stderr, "nurvak-bench: no banner on run %d\n", i + 1);
            Finish(child);
            return 1;
        }
        first.push_back(Ms(burst.firstUs - child.startUs));
        frame.push_back(Ms(burst.lastUs - child.startUs));
        Finish(child);
    }
    PrintLatencies("first_byte", first);
    PrintLatencies("first_frame", frame);
    return 0;
}

// Keys one at a time, each answered before the next; then the peak memory while the program
// still runs, then Q and the closing screen. \r in keys stands for Enter.
int Keys(char** command, const std::string& keys) {
    Child child = Spawn(command);
    if (!WaitForPrompt(child)) return 1;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string key(1, keys[i]);
        if (keys[i] == '\\' && i + 1 < keys.size() && keys[i + 1] == 'r') {
            key = "\r";
            ++i;
        }
        int64_t sent = 0;
        Press(child, key, sent);
    }
    std::string name = ProcFile(child.pid, "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::printf("process=%s vmhwm_kb=%ld vmrss_kb=%ld\n", name.c_str(),
                StatusField(child.pid, "VmHWM"), StatusField(child.pid, "VmRSS"));
    int64_t sent = 0;
    Press(child, "Q", sent);
    Press(child, " ", sent);
    Drain(child, 500);
    Finish(child);
    return 0;
}

// COMMAND (any program: a run of this helper, say) with PROCESSES idle processes alive beside
// it, as on a machine that runs many: each sleeps in pause() until it is killed at the end.
// Gives COMMAND's exit code; its output is its own.
int Crowd(char** command, int processes) {
    std::vector<pid_t> idle;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            for (;;) pause();
        }
        idle.push_back(pid);
    }
    std::printf("crowd_processes=%zu\n", idle.size());
    std::fflush(stdout);
    int code = 1;
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
    for (const pid_t child : idle) kill(child, SIGKILL);
    for (const pid_t child : idle) waitpid(child, nullptr, 0);
    return code;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: nurvak-bench board DIR RECORDS\n"
        "       nurvak-bench idle SECONDS -- COMMAND...\n"
        "       nurvak-bench redraw PRESSES -- COMMAND...\n"
        "       nurvak-bench latency PRESSES -- COMMAND...\n"
        "       nurvak-bench jump ROUNDS LAST -- COMMAND...\n"
        "       nurvak-bench startup RUNS -- COMMAND...\n"
        "       nurvak-bench keys KEYS -- COMMAND...\n"
        "       nurvak-bench crowd PROCESSES -- COMMAND...\n"
        "COMMAND runs in an 80x25 pseudo-terminal with the environment as given (crowd: as\n"
        "it is, with PROCESSES idle processes alive beside it).\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "board") == 0)
        return MakeBoard(argv[2], std::atol(argv[3]));
    int separator = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            separator = i;
            break;
        }
    if (separator < 3 || separator + 1 >= argc) return Usage();
    signal(SIGPIPE, SIG_IGN);
    char** command = argv + separator + 1;
    const std::string mode = argv[1];
    const int number = std::atoi(argv[2]);
    if (mode == "idle" && separator == 3) return Idle(command, number);
    if (mode == "redraw" && separator == 3) return Redraw(command, number);
    if (mode == "latency" && separator == 3) return Latency(command, number);
    if (mode == "jump" && separator == 4) return Jump(command, number, argv[3]);
    if (mode == "startup" && separator == 3) return Startup(command, number);
    if (mode == "keys" && separator == 3) return Keys(command, argv[2]);
    if (mode == "crowd" && separator == 3) return Crowd(command, number);
    return Usage();
}
