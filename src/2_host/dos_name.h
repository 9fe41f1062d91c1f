// DOS names turned into host paths, as DOS would find the files on the host's disk.
#pragma once

#include "1_base/short_string.h"

struct HostPath {
    char text[4096] = {};
};

// Turns a DOS name into a host path. Backslash and slash both separate components, empty
// components and "." are skipped, ".." steps back (never above a drive root or "/"). A
// component is used as written when the host has it so; else as DOS reads it (trailing dots
// dropped, bytes above 127 as code page 437 in UTF-8); else matched without regard to case
// (several matches: the byte-wise smallest name). A drive prefix "X:" maps to the directory
// in NURVAK_DRIVE_X; without that variable, to the nearest ancestor (or the directory
// itself) of the drive-root hint, else of the current directory, that holds the name's first
// component (or the root that PlaceDriveRoots fixed). Once a hint is set, that root is kept
// for the drive until the next hint. False
// when the name cannot be placed on the host at all: no such drive root, a NUL byte in the
// name, or a path longer than a host path can be.
bool ResolveDosName(const ShortString& name, HostPath& path);

// Cuts the last component off a host path ("/a/b" to "/a", "/a" to "/"); false, leaving the
// path as it is, when there is none to cut ("/", or a name without a slash).
bool CutLastComponent(HostPath& path);

// The host directory whose ancestors stand in for a drive root that no variable names
// (the STATUS.DAT directory, once it is known); kept as an absolute path. Empty or null:
// the current directory at the time of each lookup. Forgets the drive roots worked out so
// far.
void SetDriveRootHint(const char* hostDirectory);

// Fixes, from the hint, the root of each drive that the names carry and that no variable
// names: the nearest ancestor of the hint (itself included) that holds the first directory of
// any of that drive's names, so that a name whose directory is missing on the board cannot
// climb past the board to another copy higher up. Names without a directory place nothing; a
// drive that no ancestor holds is left to each lookup, which then fails as before. Does
// nothing while there is no hint.
void PlaceDriveRoots(const ShortString* names, int count);

// Whether NURVAK_DRIVE_X names a directory for the drive letter.
bool DriveHasVariable(int letter);

// The drive a host directory lies on, as a DOS program started there takes for its current
// drive: the letter of the NURVAK_DRIVE_X variable whose directory holds it (the deepest such),
// else the first letter from C on that no variable names, whose root the drive-root hint then
// finds.
int DriveOfHostDirectory(const char* hostDirectory);
