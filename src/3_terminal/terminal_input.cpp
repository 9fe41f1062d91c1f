// The terminal backend's input and waits: the terminal's bytes go through the key decoder
// into the 15-key buffer, and every wait blocks in the kernel until a key, a signal or its
// deadline.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "1_base/cp437.h"
#include "1_base/program_end.h"
#include "3_terminal/terminal_state.h"

namespace terminal_internal {
namespace {

int64_t ClockMs() {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool HaveKey() {
    return theTerminal.scanCodeWaiting || theTerminal.keyCount > 0;
}

// While in the background the program looks this often whether it holds the terminal again:
// a shell's fg sends no SIGCONT to a job that already runs (after bg), so nothing else wakes it.
constexpr int kBackgroundCheckMs = 200;

void PushKeys(const DecodedKeys& decoded) {
    // Keys typed while the notice hides the screen have nothing to act on.
    if (TooSmall()) return;
    for (int i = 0; i < decoded.count; ++i) {
        // A pasted digit is typed only while an input waits for the operator (the cursor
        // shows only then); the command prompt takes no digits, so it reaches a field only.
        if (decoded.pasted[i] && !Console().cursorVisible) continue;
        if (theTerminal.keyCount == kKeyBufferSize) return;
        theTerminal.keys[(theTerminal.keyHead + theTerminal.keyCount) % kKeyBufferSize] =
            decoded.keys[i];
        ++theTerminal.keyCount;
    }
}

// A key leaves the buffer whole; the scan code of an extended key waits outside it, as the
// PC's keyboard read kept it, for the next read.
uint8_t PopKey() {
    if (theTerminal.scanCodeWaiting) {
        theTerminal.scanCodeWaiting = false;
        return theTerminal.scanCode;
    }
    const DosKey key = theTerminal.keys[theTerminal.keyHead];
    theTerminal.keyHead = (theTerminal.keyHead + 1) % kKeyBufferSize;
    --theTerminal.keyCount;
    if (key.count == 2) {
        theTerminal.scanCodeWaiting = true;
        theTerminal.scanCode = key.bytes[1];
    }
    return key.bytes[0];
}

// Without a session of its own the program is sent no SIGWINCH (it goes to the command that
// started it): the size is looked at each time a wait ends, so a resize shows with the next
// key, or sooner when a wait runs out.
void LookAtSize() {
    struct winsize size = {};
    if (ioctl(theTerminal.outFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS))
        theTerminal.resizeRequested = true;
}

void Hangup() {
    if (theTerminal.pendingSignal == 0) theTerminal.pendingSignal = SIGHUP;
}

// Takes what the terminal has sent. Only its end (end of file, or EIO) is a hangup; bytes that
// make no key are the decoder's to drop.
void ReadInput() {
    uint8_t bytes[256];
    const ssize_t count = read(theTerminal.inFd, bytes, sizeof bytes);
    if (count < 0) {
        if (errno != EINTR && errno != EAGAIN) Hangup();
        return;
    }
    if (count == 0) {
        Hangup();
        return;
    }
    const int64_t now = ClockMs();
    for (ssize_t i = 0; i < count; ++i) PushKeys(DecodeByte(theTerminal.decoder, bytes[i], now));
}

// Blocks in the kernel until input, a signal, news on wakeFd (-1: none) or the timeout (-1:
// none), then takes what came; true when wakeFd is readable. An unfinished escape sequence
// shortens the wait to its deadline.
bool TakeEvents(int timeoutMs, int wakeFd = -1) {
    const int64_t deadline = DecoderDeadline(theTerminal.decoder);
    if (deadline >= 0) {
        const int64_t left = deadline - ClockMs();
        const int untilDeadline = left < 0 ? 0 : static_cast<int>(left);
        if (timeoutMs < 0 || untilDeadline < timeoutMs) timeoutMs = untilDeadline;
    }
    // In the background the terminal is not read: that would stop the program (or, with
    // SIGTTIN ignored, fail at once and for ever). It is continued when brought back.
    const bool foreground = InForeground();
    if (!foreground && (timeoutMs < 0 || timeoutMs > kBackgroundCheckMs))
        timeoutMs = kBackgroundCheckMs;
    // Output the terminal has not taken yet goes on as it takes it (the waits draw the grid
    // again once all of it has gone).
    const bool sending = !theTerminal.pendingOutput.empty() && theTerminal.writeFd >= 0;
    struct pollfd fds[4] = {{foreground ? theTerminal.inFd : -1, POLLIN, 0},
                            {theTerminal.signalPipe[0], POLLIN, 0},
                            {sending ? theTerminal.writeFd : -1, POLLOUT, 0},
                            {wakeFd, POLLIN, 0}};
    const int ready = poll(fds, 4, timeoutMs);
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) Hangup();
        return false;
    }
    const bool woken = (fds[3].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    if ((fds[1].revents & POLLIN) != 0) ReadSignalPipe();
    if ((fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        theTerminal.pendingOutput.clear();  // nothing will take it
    else if ((fds[2].revents & POLLOUT) != 0)
        SendPending();
    if (theTerminal.pendingSignal != 0) return woken;
    if (theTerminal.stopRequested) Suspend();
    if (theTerminal.pendingSignal != 0) return woken;
    if (theTerminal.withoutSession) LookAtSize();
    if (theTerminal.resizeRequested) Resize();
    if (theTerminal.resumePending && InForeground()) Flush();
    if ((fds[0].revents & POLLNVAL) != 0)
        Hangup();
    else if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        ReadInput();
    else if (foreground)
        // The delay counts only while nothing is waiting: bytes just read, or still pending,
        // belong to the sequence they continue whatever ESCDELAY says.
        PushKeys(DecodeTimeout(theTerminal.decoder, ClockMs()));
    return woken;
}

void ThrowIfSignalled() {
    if (theTerminal.pendingSignal == 0) return;
    const int signal = theTerminal.pendingSignal;
    theTerminal.pendingSignal = 0;
    throw SignalEnd{signal};
}

struct TerminalBackend : ConsoleBackend {
    bool KeyWaiting() override {
        TakeEvents(0);
        ThrowIfSignalled();
        return HaveKey();
    }

    void AwaitKey() override {
        TakeEvents(0);
        for (;;) {
            ThrowIfSignalled();
            if (HaveKey()) return;
            Flush();
            TakeEvents(-1);
        }
    }

    bool AwaitKeyFor(uint16_t milliseconds) override {
        const int64_t deadline = ClockMs() + milliseconds;
        woken = TakeEvents(0, wakeFd);
        for (;;) {
            ThrowIfSignalled();
            if (HaveKey()) return true;
            if (woken) return false;
            Flush();
            const int64_t left = deadline - ClockMs();
            if (left <= 0) return false;
            woken = TakeEvents(static_cast<int>(left), wakeFd);
        }
    }

    uint8_t WaitKey() override {
        AwaitKey();
        return PopKey();
    }

    void Pause(uint16_t milliseconds) override {
        const int64_t deadline = ClockMs() + milliseconds;
        TakeEvents(0);
        for (;;) {
            ThrowIfSignalled();
            Flush();
            const int64_t left = deadline - ClockMs();
            if (left <= 0) return;
            TakeEvents(static_cast<int>(left));
        }
    }

    void Bell() override { ++theTerminal.pendingBells; }

    uint64_t NowMs() override { return static_cast<uint64_t>(ClockMs()); }
};

TerminalBackend backend;

}  // namespace

ConsoleBackend* Backend() {
    return &backend;
}

void SetUpDecoder() {
    KeyDecoderSetup& setup = theTerminal.decoder.setup;
    setup.utf8 = theTerminal.utf8;
    // The decoder's own short wait after Esc, so a lone Esc is seen at once, unless ESCDELAY
    // says otherwise.
    setup.escapeDelayMs = KeyDecoderSetup{}.escapeDelayMs;
    const char* delay = std::getenv("ESCDELAY");
    if (delay != nullptr && *delay != '\0') {
        char* end = nullptr;
        const long value = std::strtol(delay, &end, 10);
        if (*end == '\0' && value >= 0 && value <= 60000)
            setup.escapeDelayMs = static_cast<int>(value);
    }
    // A single-byte character set: what each upper byte is in the locale, as the PC's key.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const wint_t wide = btowc(byte);
        const int pcByte = wide == WEOF ? -1 : UnicodeToCp437(static_cast<char32_t>(wide));
        setup.highBytes[byte - 0x80] =
            pcByte < 0 ? DosKey{0, {0, 0}} : DosKey{1, {static_cast<uint8_t>(pcByte), 0}};
    }
}

}  // namespace terminal_internal
