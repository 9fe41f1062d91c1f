// Whose the terminal is when it is not the controlling terminal of the program's session (util-
// linux su -c starts a session of its own on purpose, as setsid does): whether a shell of the
// session that owns it reads its keys at the same time.
#pragma once

enum class TerminalShare {
    // The job in the terminal's foreground started the program and waits for it (su -c,
    // setsid -w), or no session owns the terminal: it is the program's alone while it runs.
    Alone,
    // Another job holds the foreground (the program was started in the background, or by a
    // command that ended at once, such as setsid without -w): its shell reads the same keys.
    Shared,
};

// Looks in /proc: the nearest of the program's ancestors whose controlling terminal is the one
// on fd tells the terminal's foreground process group, which must be that ancestor's own.
// Where /proc tells nothing (not mounted, or hidden) the terminal is taken as the program's.
TerminalShare ShareOfTerminal(int fd);
