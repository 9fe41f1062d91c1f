#include "3_terminal/headless_backend.h"

#include <poll.h>

#include "1_base/program_end.h"

void HeadlessBackend::TypeByte(uint8_t byte, uint64_t atMs) {
    if (keyCount < kMaxKeys) keys[keyCount++] = ScriptedKey{atMs, byte};
}

void HeadlessBackend::Type(const char* text, uint64_t atMs) {
    for (; *text != '\0'; ++text) TypeByte(static_cast<uint8_t>(*text), atMs);
}

void HeadlessBackend::TypeExtended(uint8_t scanCode, uint64_t atMs) {
    TypeByte(0, atMs);
    TypeByte(scanCode, atMs);
}

void HeadlessBackend::DeliverSignal() {
    if (pendingSignal != 0) {
        int signal = pendingSignal;
        // Cleared before the throw, so a caller that catches it can wait again.
        pendingSignal = 0;
        throw SignalEnd{signal};
    }
}

bool HeadlessBackend::KeyWaiting() {
    DeliverSignal();
    // Only the head counts: a key due at 50 stays hidden behind an unread one due at 200.
    return nextKey < keyCount && keys[nextKey].atMs <= nowMs;
}

void HeadlessBackend::AwaitKey() {
    DeliverSignal();
    if (nextKey >= keyCount) throw OutOfKeys{};
    if (keys[nextKey].atMs > nowMs) nowMs = keys[nextKey].atMs;
}

bool HeadlessBackend::AwaitKeyFor(uint16_t milliseconds) {
    DeliverSignal();
    // News on the wake descriptor ends the wait at once, the clock where it stands (the
    // tests' processes have acted by the time their hook returns, so nothing waits for it).
    const auto wakeReady = [this] {
        pollfd ready = {wakeFd, POLLIN, 0};
        return wakeFd >= 0 && ::poll(&ready, 1, 0) > 0;
    };
    // Out of keys, time goes on; a wait that would go on for ever fails instead.
    if (nextKey >= keyCount && (waitedWithoutKeysMs += milliseconds) > kMaxWaitWithoutKeysMs)
        throw OutOfKeys{};
    if (onAwaitFor) onAwaitFor(milliseconds);
    const uint64_t deadline = nowMs + milliseconds;
    if ((nextKey >= keyCount || keys[nextKey].atMs > nowMs) && wakeReady()) {
        woken = true;
        return false;
    }
    if (nextKey < keyCount && keys[nextKey].atMs <= deadline) {
        if (keys[nextKey].atMs > nowMs) nowMs = keys[nextKey].atMs;
        return true;
    }
    nowMs = deadline;
    return false;
}

uint8_t HeadlessBackend::WaitKey() {
    AwaitKey();
    // AwaitKey throws on an empty queue, so this index is valid.
    return keys[nextKey++].byte;
}

void HeadlessBackend::Pause(uint16_t milliseconds) {
    DeliverSignal();
    nowMs += milliseconds;
    ++pauses;
    if (onPause) onPause(milliseconds);
}

void HeadlessBackend::Bell() {
    ++bells;
}

HeadlessConsole::HeadlessConsole() {
    ResetConsole();
    SetConsoleBackend(&backend);
}

HeadlessConsole::~HeadlessConsole() {
    // Runs before the backend member is destroyed.
    SetConsoleBackend(nullptr);
}
