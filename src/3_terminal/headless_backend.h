// A console backend without a terminal, for tests and fuzzing: keys come from a script, each
// with the virtual time at which it arrives, and Pause only advances a virtual clock.
#pragma once

#include <cstdint>
#include <functional>

#include "2_console/console.h"

// Thrown when the program waits for a key and the script has none left, so a test that
// runs out of keys fails at once instead of hanging.
struct OutOfKeys {};

struct HeadlessBackend : ConsoleBackend {
    static constexpr int kMaxKeys = 8192;
    struct ScriptedKey {
        uint64_t atMs;
        uint8_t byte;
    };

    ScriptedKey keys[kMaxKeys] = {};
    int keyCount = 0;
    int nextKey = 0;
    uint64_t nowMs = 0;
    int bells = 0;
    int pauses = 0;
    // Called after every pause, with the pause's length (the grid is as the pause found it).
    std::function<void(uint16_t)> onPause;
    // Called as each AwaitKeyFor begins, with its length (the grid is as the wait found it).
    std::function<void(uint16_t)> onAwaitFor;
    // Called as something is put on the screen for a while (ShowUntilKeyOr), with its time
    // (the grid shows it).
    std::function<void(uint16_t)> onShowing;
    // A signal that the next wait (key test, key read or pause) delivers, as the terminal
    // backend would; 0 for none.
    int pendingSignal = 0;

    // Keys that arrive at the given virtual time (default: already waiting).
    void Type(const char* text, uint64_t atMs = 0);
    void TypeByte(uint8_t byte, uint64_t atMs = 0);
    // An extended key: 0 followed by its scan code.
    void TypeExtended(uint8_t scanCode, uint64_t atMs = 0);
    int KeysLeft() const { return keyCount - nextKey; }

    bool KeyWaiting() override;
    uint8_t WaitKey() override;
    void AwaitKey() override;
    // The next key comes within the time: the clock moves to it; else the clock moves on by
    // the time, also when the script has no keys left, up to kMaxWaitWithoutKeysMs in all
    // (then OutOfKeys, as from AwaitKey).
    bool AwaitKeyFor(uint16_t milliseconds) override;
    static constexpr uint64_t kMaxWaitWithoutKeysMs = 600000;
    uint64_t waitedWithoutKeysMs = 0;
    void Pause(uint16_t milliseconds) override;
    void Bell() override;
    uint64_t NowMs() override { return nowMs; }
    void Showing(uint16_t milliseconds) override {
        if (onShowing) onShowing(milliseconds);
    }

  private:
    void DeliverSignal();
};

// Resets the console and installs a fresh headless backend for the current scope.
struct HeadlessConsole {
    HeadlessBackend backend;
    HeadlessConsole();
    ~HeadlessConsole();
    HeadlessConsole(const HeadlessConsole&) = delete;
    HeadlessConsole& operator=(const HeadlessConsole&) = delete;
};
