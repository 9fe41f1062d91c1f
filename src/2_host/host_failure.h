// The last failure of a host file, kept so that a front end can say, after the board's own
// line, which host path was tried and why; and the lines of such reports gathered for a front
// end that can only write them once its screen is gone.
#pragma once

#include <cstddef>

// Notes a failure: what was tried ("open for writing", "read", "lock", ...), the host path
// (empty or null: the name led to none) and the system's reason (errno), or a reason of the
// program's own in place of it (error 0).
void NoteHostFailure(const char* what, const char* path, int error, const char* reason = nullptr);
// The same for an open file, by the path it was opened under.
void NoteHostFileFailure(const char* what, int fd, int error, const char* reason = nullptr);
// The DOS name behind the failure noted last, when it came from one.
void NoteFailedDosName(const unsigned char* chars, int length);

// The host path of each open, for the failures of later transfers on it.
void RememberHostOpen(int fd, const char* path);
void ForgetHostOpen(int fd);

// The failure noted, as its report tells it ("DOSNAME: what PATH: reason"); "" when none is.
void DescribeHostFailure(char* text, size_t size);

// Whether a failure was noted since the last report took it.
bool HostFailureNoted();
void ForgetHostFailure();

// Adds the report of a failure to the kept lines: the board's line as the screen shows it,
// then the failure noted since (its DOS name, what was tried on which host path, and why),
// then the hint, when there is one (what in the set-up may be behind it). The noted failure
// is taken: it belongs to this line only.
void KeepFailureReport(const char* boardLine, const char* hint = nullptr);
int KeptFailureLineCount();
const char* KeptFailureLine(int index);
void ForgetKeptFailureLines();
