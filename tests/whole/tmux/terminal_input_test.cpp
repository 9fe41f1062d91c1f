// What else reaches the real program through its terminal besides keys: replies and strings
// (OSC, DCS, APC, PM, SOS) in their 7-bit, 8-bit and UTF-8 forms, sequences the grammar allows
// but no key sends, mouse reports of every encoding and bracketed pastes. Sent as raw bytes
// at the prompt and in both fields, under the terminal types and in a UTF-8 and a Latin-1
// locale; only what was typed may act, and USER.LST differs only by that. Also: a zero
// escape delay, a terminal that is not the session's (setsid, su -c), and the end of the
// terminal when SIGHUP is ignored.
#include <dirent.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "fixture/board_fixture.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "whole/tmux/board_session.h"

namespace {

constexpr const char* kUtf8Locale = "C.UTF-8";
// Made by scripts/deps.sh test (localedef) where it can.
constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";

bool LocaleInstalled(const char* name) {
    const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
    if (locale == nullptr) return false;
    freelocale(locale);
    return true;
}

// Every kind, each as a terminal sends it; C1 controls in the locale's own form.
std::vector<std::string> Sequences(bool utf8) {
    std::vector<std::string> sequences = {
        "\x1b]11;rgb:0000/0000/0000\x07",  // a background colour reply, late
        "\x1b]0;quit\x07",                 // a title with a command letter in it
        "\x1b]52;c;UU1KXQ==\x1b\\",        // OSC 52, clipboard "QMJ]"
        "\x1bP1$r0m\x1b\\",                // DECRQSS reply
        "\x1bP>|xterm(379)\x1b\\",         // XTVERSION reply
        "\x1bP1+r544e=787465726d\x1b\\",   // XTGETTCAP reply
        "\x1b_Gi=1;OK\x1b\\",              // APC (a graphics reply)
        "\x1b^m3\r9\r]\x1b\\",             // PM
        "\x1bXQ\r\x1b\\",                  // SOS
        "\x1b]0;Q\x18",                    // a string cut off by CAN
        "\x1b[!5p",                        // a parameter after an intermediate
        "\x1b[?1;2c",                      // a report with a private marker
        "\x1b[1;\x7f"
        "5D",            // DEL inside
        "\x1b[3\x1a",    // SUB cancels
        "\x1b[1;5\x18",  // CAN too (as a key it would erase the field)
        "\x1b[<0;120;40M",
        "\x1b[<64;3;4m",    // SGR mouse (1006)
        "\x1b[32;120;40M",  // urxvt mouse (1015)
        "\x1b[I",
        "\x1b[O",  // focus
    };
    if (utf8) {
        sequences.insert(sequences.end(), {
                                              "\xc2\x90"
                                              "1$r0m\xc2\x9c",      // DCS, ST
                                              "\xc2\x98Q\xc2\x9c",  // SOS
                                              "\xc2\x9d"
                                              "0;Q\x07",            // OSC
                                              "\xc2\x9eQ\x1b\\",    // PM
                                              "\xc2\x9fQ\xc2\x9c",  // APC
                                              "\xc2\x9b"
                                              "1;5D",  // CSI
                                              "\xc2\x8f"
                                              "A",                       // SS3
                                              "\x1b[M\x20\xc2\x80\x21",  // X10, UTF-8 (1005)
                                              "\x1b[M\x20\xc2\x80"
                                              "5",                    // row 21: a digit
                                              "\x1b[M\x20\xc2\xa0Q",  // row 49: Q
                                              "\x1b[M\xc3\x80\xc2\xa0\xd0\x80",
                                          });
    } else {
        sequences.insert(sequences.end(), {
                                              "\x90"
                                              "1$r0m\x9c",
                                              "\x98Q\x9c",
                                              "\x9d"
                                              "0;Q\x07",
                                              "\x9eQ\x1b\\",
                                              "\x9fQ\x9c",
                                              "\x9b"
                                              "1;5D",
                                              "\x8f"
                                              "A",
                                              "\x1b[M\x20\xe0\x21",  // X10, bytes
                                              "\x1b[M\xff\xfe\x80",
                                          });
    }
    return sequences;
}

// Each alone, and all in one go.
std::vector<std::string> EachAndAll(bool utf8) {
    std::vector<std::string> pieces = Sequences(utf8);
    std::string all;
    for (const std::string& sequence : pieces) all += sequence;
    pieces.push_back(all);
    return pieces;
}

std::string Pasted(const std::string& text) {
    return "\x1b[200~" + text + "\x1b[201~";
}

class TerminalInput : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(TerminalInput, OnlyTypedKeysAndPastedDigitsInAFieldAct) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    const char* locale = std::get<1>(GetParam());
    if (!LocaleInstalled(locale)) GTEST_SKIP() << "locale " << locale << " is not installed";
    const bool utf8 = std::string(locale) == kUtf8Locale;
    BoardSession session;
    BoardSession::Options options;
    options.termType = std::get<0>(GetParam());
    options.environment = std::string("LC_ALL=") + locale;
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();

    // At the prompt nothing moves, quits or opens a field, a paste included: the next ] goes
    // to record 2.
    std::vector<std::string> pieces = EachAndAll(utf8);
    pieces.push_back(Pasted("m3\r9\r]"));
    pieces.push_back(Pasted("12]Q\r"));
    ASSERT_TRUE(session.BytesUntilRead(pieces)) << session.Screen();
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();

    // In the slot field pasted digits are typed, within its width, and nothing else of the
    // paste acts.
    session.Keys("M");
    ASSERT_TRUE(session.WaitFor("Modify Which Slot (Range 1-15)?")) << session.Screen();
    pieces = EachAndAll(utf8);
    pieces.push_back(Pasted("1\r]\x08"));
    for (const std::string& piece : EachAndAll(utf8)) pieces.push_back(piece);
    pieces.push_back(Pasted("x2Q"));
    pieces.push_back(Pasted("9"));  // the field is full
    ASSERT_TRUE(session.BytesUntilRead(pieces)) << session.Screen();
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Editing Slot 12 (Range 0-255):")) << session.Screen();

    // In the value field a report after a 7 leaves the 7 and takes the next digit.
    session.Keys("7");
    session.Bytes("\x1b[?1;2c");
    session.Keys("5");
    ASSERT_TRUE(session.BytesUntilRead(EachAndAll(utf8))) << session.Screen();
    session.Enter();
    ASSERT_TRUE(session.WaitFor("0,0,255,0,0,0,0,0,0,0,0,75,0,0,1")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();

    const int exitCode = session.QuitAndWaitForExit();
    EXPECT_EQ(SampleUserFileWith({{2, 12, 75}}), session.UserFile());
    EXPECT_EQ(0, exitCode) << session.Screen();
}

INSTANTIATE_TEST_SUITE_P(
    TerminalsAndLocales, TerminalInput,
    ::testing::Combine(::testing::Values("screen", "tmux-256color", "xterm-256color", "linux"),
                       ::testing::Values(kUtf8Locale, kLatin1Locale)),
    [](const ::testing::TestParamInfo<std::tuple<const char*, const char*>>& info) {
        return TermTypeName(std::get<0>(info.param)) +
               (std::string(std::get<1>(info.param)) == kUtf8Locale ? "Utf8" : "Latin1");
    });

// With ESCDELAY=0 a lone Esc is Esc at once, and a sequence that came in one read is still
// one key: Up is no '[' (back a record), Ctrl-Right in a field no 1 and 5.
TEST(TerminalInput, WithNoEscapeDelaySequencesStayWhole) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    BoardSession session;
    BoardSession::Options options;
    options.environment = "ESCDELAY=0";
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    session.Bytes("\x1b[A");
    session.Bytes("\x1bOA\x1b[1;5D");
    session.Keys("]");
    ASSERT_TRUE(session.WaitFor("Rec#3  ")) << session.Screen();
    session.Keys("M");
    ASSERT_TRUE(session.WaitFor("Modify Which Slot (Range 1-15)?")) << session.Screen();
    session.Keys("1");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Editing Slot 1 (Range 0-255):")) << session.Screen();
    session.Keys("2");
    session.Bytes("\x1b[1;5C");
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Call Spread:2,2,3,")) << session.Screen();
    // Esc alone on the closing screen holds it.
    session.Keys("Q");
    ASSERT_TRUE(session.WaitFor("<ESC> = pause")) << session.Screen();
    session.Bytes("\x1b");
    ASSERT_TRUE(PollFor(std::chrono::seconds(20), 30, [&] {
        return session.Screen().find("<ESC> = pause") == std::string::npos;
    })) << session.Screen();
    EXPECT_NE(session.Screen().find("Any key = exit"), std::string::npos) << session.Screen();
    session.Keys(" ");
    EXPECT_EQ(0, session.WaitForExit());
    EXPECT_EQ(SampleUserFileWith({{3, 1, 2}}), session.UserFile());
}

// A string whose end never comes is dropped after its quiet bound, and keys act again: the
// program is back in a wait without a timeout once it has read the string and let it go.
TEST(TerminalInput, AnUnendedStringIsDroppedAndKeysActAgain) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    BoardSession session;
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    const long before = session.BytesReadOnceIdle();
    ASSERT_GE(before, 0);
    const std::string unended = "\x1b]11;rgb:0000/00";
    session.Bytes(unended);
    long read = before;
    ASSERT_TRUE(PollFor(std::chrono::seconds(20), 20,
                        [&] {
                            read = session.ProgramBytesRead();
                            return read >= before + static_cast<long>(unended.size()) &&
                                   session.ProgramWaitsWithoutTimeout();
                        }))
        << read - before << " bytes read";
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
}

// Whether any process holds the file open (by the name it was opened with).
bool AnyProcessHolds(const std::string& path) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool held = false;
    while (const dirent* entry = readdir(proc)) {
        const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
        DIR* list = opendir(fds.c_str());
        if (list == nullptr) continue;
        while (const dirent* fd = readdir(list)) {
            char target[4096];
            const ssize_t length =
                readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) held = true;
        }
        closedir(list);
    }
    closedir(proc);
    return held;
}

// The state letter of a process in /proc (T: stopped), or 0.
char StateOf(int pid) {
    const std::string stat = ReadHostBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Under setsid the terminal is no longer the session's controlling terminal, but the job that
// started the program waits in the terminal's foreground: the program runs there as a full-
// screen program does. Ctrl-Z is a key (it would stop only the starter), and a resize, which
// sends the program no signal, shows with the next key.
TEST(TerminalInput, WithoutASessionOfItsOwnTheProgramRunsInTheTerminal) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    if (std::system("setsid --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setsid";
    BoardSession session;
    BoardSession::Options options;
    options.environment = "setsid -w";  // env runs setsid, which runs the program
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();
    session.Bytes("\x1a");  // Ctrl-Z
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    // tmux sets the terminal's size after its command returns: the key goes only after it.
    const std::string tty = session.tmux->Display("#{pane_tty}");
    const auto resize = [&](int width, int height) {
        session.tmux->Resize(width, height);
        const std::string size = std::to_string(height) + " " + std::to_string(width) + "\n";
        return PollFor(std::chrono::seconds(10), 20, [&] {
            return RunShellCommand("stty size -F " + ShellQuote(tty)).out == size;
        });
    };
    ASSERT_TRUE(resize(70, 20));
    session.Keys("]");  // seen with this key, which the notice then takes
    EXPECT_TRUE(session.WaitFor("Please enlarge the terminal")) << session.Screen();
    ASSERT_TRUE(resize(80, 25));
    session.Keys("[");
    EXPECT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();
    EXPECT_EQ(0, session.QuitAndWaitForExit());
    ExpectSaneTerminal(*session.tmux, session.ModesAfterExit());
    EXPECT_EQ(UserFileBytes(SampleUsers()), session.UserFile());
}

// The terminal truly shared: started without a session of its own in the background, where the
// shell that owns the terminal reads the same keys. The program ends at once with code 3 and a
// message that names the ways that give it a terminal, and leaves the terminal as it was.
TEST(TerminalInput, ATerminalAShellReadsMeanwhileIsRefused) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    if (std::system("setsid --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setsid";
    BoardSession session;
    BoardSession::Options options;
    options.before = "read go;";  // so the copy of what reaches the terminal is in place
    // A shell with job control runs it as a background job and waits for its code.
    options.environment = "sh -c 'set -m; setsid -w \"$0\" \"$1\" & wait $!'";
    ASSERT_TRUE(session.Start(options));
    const std::string raw = session.dir + "/raw-output";
    session.tmux->CopyOutput(raw);
    session.Enter();
    EXPECT_EQ(3, session.WaitForExit());
    // Nothing but the message reached the terminal: not one escape sequence.
    ASSERT_TRUE(session.tmux->StopCopying(5000));
    const std::string stream = ReadHostBytes(raw);
    EXPECT_NE(stream.find("reads at the same time"), std::string::npos) << stream;
    EXPECT_NE(stream.find("su --pty, runuser -u or sudo -u"), std::string::npos) << stream;
    EXPECT_EQ(stream.find('\x1b'), std::string::npos) << stream;
    ExpectSaneTerminal(*session.tmux, session.ModesAfterExit());
    EXPECT_EQ(UserFileBytes(SampleUsers()), session.UserFile());
}

// util-linux su -c to another account starts a session of its own: the program runs, run from
// an interactive shell as a sysop would. Ctrl-Z is a key (a stop would stop su and give its
// shell the terminal while the program reads on), and Ctrl-C, on which su ends the shell it
// started (sh -c, the program's parent), ends the program too: no copy is left reading the
// terminal beside the shell. Root only (su asks no password), as in CI.
TEST(TerminalInput, UnderSuDashCTheProgramRunsAndCtrlCEndsIt) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    if (geteuid() != 0) GTEST_SKIP() << "su to another account needs root";
    if (std::system("su --version >/dev/null 2>&1 && getent passwd nobody >/dev/null && "
                    "bash -c : 2>/dev/null") != 0)
        GTEST_SKIP() << "no util-linux su, account nobody or bash";
    BoardSession session;
    const std::string suPid = session.dir + "/su-pid";
    BoardSession::Options options;
    options.shell = true;
    options.underShell = true;
    // The board is opened to nobody first; the sh that records the exit code outlives Ctrl-C.
    options.before = "trap : INT TERM; read go;";
    options.environment = "sh -c 'echo $$ > " + suPid + "; exec su -s /bin/sh nobody -c \"$0 $1\"'";
    ASSERT_TRUE(session.Start(options));
    ASSERT_EQ(0, std::system(("chmod -R a+rwX " + ShellQuote(session.dir)).c_str()));
    session.Enter();
    ASSERT_TRUE(session.WaitFor("Rec#1  ")) << session.Screen();
    const int su = std::atoi(ReadHostBytes(suPid).c_str());
    ASSERT_GT(su, 1);
    session.tmux->SendKeys("C-z");
    session.Keys("]");
    EXPECT_TRUE(session.WaitFor("Rec#2  ")) << session.Screen();
    EXPECT_NE('T', StateOf(su));  // the stop, had there been one, came before the ]
    session.tmux->SendKeys("C-c");
    EXPECT_GE(session.WaitForExit(), 0);
    const std::string users = session.dir + "/" + kSampleUserFile;
    EXPECT_TRUE(PollFor(std::chrono::seconds(10), 50, [&] { return !AnyProcessHolds(users); }));
    EXPECT_EQ(UserFileBytes(SampleUsers()), session.UserFile());
}

// With SIGHUP ignored (nohup) the end of the terminal still ends the program, the stored value
// saved, instead of a wait that never blocks again.
TEST(TerminalInput, TheTerminalsEndWithHangupIgnoredSavesAndEnds) {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    BoardSession session;
    BoardSession::Options options;
    options.before = "trap '' HUP;";
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("Enter Option:")) << session.Screen();
    ASSERT_TRUE(ModifySlot(*session.tmux, 1, "77", "Call Spread:77,20,")) << session.Screen();
    const int pid = session.ProgramPid();
    ASSERT_GT(pid, 1);
    // The terminal goes: the server closes the pane's terminal.
    RunCommand("tmux -L " + session.tmux->socket + " -f /dev/null kill-server 2>/dev/null");
    const bool ended =
        PollFor(std::chrono::seconds(20), 30, [&] { return kill(pid, 0) != 0 && errno == ESRCH; });
    EXPECT_TRUE(ended) << "the program still runs";
    if (!ended) kill(pid, SIGKILL);  // it would spin on for ever with nobody to end it
    EXPECT_EQ(SampleUserFileWith({{1, 1, 77}}), session.UserFile());
}

}  // namespace
