/*
 * Holds one noted failure, a small table of open descriptors with their paths, and a list of
 * finished report lines, all in static storage shared by every caller. A failure is noted first
 * and may then be given a DOS name; building a report turns it into text, copies that into the
 * kept lines and clears it. Failures on a descriptor get their path from the table, so an open
 * must be remembered before its transfers can be reported by path.
 */
#include "2_host/host_failure.h"

#include <cstdio>
#include <cstring>

#include "2_host/dos_name.h"

namespace {

struct HostFailure {
    bool noted = false;
    char dosName[256] = {};
    char what[32] = {};
    HostPath path;
    int error = 0;
    char reason[4096 + 400] = {};
};
HostFailure theFailure;

// The paths of the opens the program holds at once: a few (STATUS.DAT, USER.LST for reading
// and for writing, an existence test).
struct OpenPath {
    // -1 marks a free slot; its path text stays behind until the slot is reused.
    int fd = -1;
    HostPath path;
};
OpenPath theOpens[8];

// The run's reports: a handful at most, as every file failure ends the program.
constexpr int kKeptLines = 16;
constexpr size_t kLineSize = 2 * 4096 + 1024;
char theKept[kKeptLines][kLineSize];
int theKeptCount = 0;

void Copy(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

void Keep(const char* text) {
    // Once 16 lines are kept, later ones are dropped, so the earliest reports survive.
    if (theKeptCount == kKeptLines) return;
    Copy(theKept[theKeptCount++], kLineSize, text);
}

}  // namespace

void NoteHostFailure(const char* what, const char* path, int error, const char* reason) {
    // Starting from an empty record also clears the DOS name of the failure before, so
    // NoteFailedDosName has to come after this call.
    theFailure = HostFailure{};
    theFailure.noted = true;
    Copy(theFailure.what, sizeof theFailure.what, what);
    Copy(theFailure.path.text, sizeof theFailure.path.text, path);
    theFailure.error = error;
    Copy(theFailure.reason, sizeof theFailure.reason, reason);
}

void NoteHostFileFailure(const char* what, int fd, int error, const char* reason) {
    const char* path = nullptr;
    // The fd >= 0 test keeps a descriptor of -1 from matching a free slot and reporting its old
    // path. With no match the path stays null and the report names none.
    for (const OpenPath& open : theOpens)
        if (open.fd == fd && fd >= 0) path = open.path.text;
    NoteHostFailure(what, path, error, reason);
}

void NoteFailedDosName(const unsigned char* chars, int length) {
    if (!theFailure.noted) return;
    const auto count = static_cast<size_t>(length);
    // The characters come with a length and no terminator. length must be 0 to 255, leaving room
    // for the zero in the 256 bytes.
    std::memcpy(theFailure.dosName, chars, count);
    theFailure.dosName[count] = '\0';
}

void RememberHostOpen(int fd, const char* path) {
    // Dropping an older entry first keeps a reused descriptor number from having two paths. With
    // all eight slots taken the open is not remembered, and its later failures carry no path.
    ForgetHostOpen(fd);
    for (OpenPath& open : theOpens) {
        if (open.fd >= 0) continue;
        open.fd = fd;
        Copy(open.path.text, sizeof open.path.text, path);
        return;
    }
}

void ForgetHostOpen(int fd) {
    for (OpenPath& open : theOpens)
        if (open.fd == fd) open.fd = -1;
}

bool HostFailureNoted() {
    return theFailure.noted;
}

void ForgetHostFailure() {
    theFailure = HostFailure{};
}

// size must be at least 1, as the terminator is written even when no failure is noted.
void DescribeHostFailure(char* text, size_t size) {
    text[0] = '\0';
    if (!theFailure.noted) return;
    char reason[sizeof theFailure.reason + 200];
    std::snprintf(
        reason, sizeof reason, "%s%s",
        theFailure.reason[0] != '\0' ? theFailure.reason : std::strerror(theFailure.error),
        // What was written is in the file as the system holds it, but the
        // disk did not take it: it may be lost should the machine stop.
        std::strcmp(theFailure.what, "flush to disk") == 0
            ? " (the values are in the file, but the disk did not confirm "
              "that it holds them)"
            : "");
    const bool named = theFailure.dosName[0] != '\0';
    if (theFailure.path.text[0] != '\0')
        std::snprintf(text, size, "%s%s%s %s: %s", theFailure.dosName, named ? ": " : "",
                      theFailure.what, theFailure.path.text, reason);
    else
        std::snprintf(text, size, "%s%s%s: %s", theFailure.dosName, named ? ": " : "",
                      theFailure.what, reason);
}

void KeepFailureReport(const char* boardLine, const char* hint) {
    Keep(boardLine);
    if (theFailure.noted) {
        char line[kLineSize];
        line[0] = line[1] = ' ';
        DescribeHostFailure(line + 2, sizeof line - 2);
        Keep(line);
        // The failure is cleared even if the list was full and its line was dropped.
        ForgetHostFailure();
    }
    if (hint != nullptr && hint[0] != '\0') {
        char line[kLineSize];
        std::snprintf(line, sizeof line, "  %s", hint);
        Keep(line);
    }
}

int KeptFailureLineCount() {
    return theKeptCount;
}

const char* KeptFailureLine(int index) {
    return index >= 0 && index < theKeptCount ? theKept[index] : "";
}

void ForgetKeptFailureLines() {
    theKeptCount = 0;
}
