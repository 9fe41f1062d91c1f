/*
 * Answers a request for the usage text or the version with plain stream output, so the caller can
 * finish before it touches the terminal. One function checks the shape of the nurvak command line
 * and hands its single word to the other, which compares it, prints and checks the write. That
 * second function takes the program name and help text as arguments, so nurvak-slots calls it
 * directly with its own. A result of -1 means nothing was printed and the caller goes on.
 */
#include "5_app/help.h"

#include <cstring>

#include "1_base/program_end.h"
#include "5_app/run.h"

// Goes out through fputs, which adds no newline and reads no format: the last line must bring its
// own newline, and a percent sign needs no doubling. The exit statuses repeat constants set
// elsewhere, such as 70 in main.cpp, so a change there must be made here too.
const char* const kHelpText =
    "Usage: nurvak DIRECTORY\n"
    "       nurvak --help | --version\n"
    "\n"
    "Edit the call spread (fifteen slots of 0 to 255) of each user in the user file\n"
    "USER.LST of a DOS bulletin board, in a terminal of at least 80x25.\n"
    "DIRECTORY is the directory that holds the board's STATUS.DAT (not the file\n"
    "itself), written as the board knows it, quoted for the shell ('C:\\BBS'), or as\n"
    "a host path (/srv/bbs); STATUS.DAT gives the directory of USER.LST.\n"
    "\n"
    "Keys (upper or lower case): J jump to a record, M modify a slot, Q quit,\n"
    "  [ previous record, ] next record. In a number field: digits, Backspace,\n"
    "  Ctrl-U or Ctrl-X to erase, Enter or Ctrl-N to finish.\n"
    "\n"
    "Environment:\n"
    "  NURVAK_DRIVE_A .. NURVAK_DRIVE_Z  host directory of a DOS drive, for example\n"
    "                                    NURVAK_DRIVE_C=/home/bbs/.dosemu/drive_c\n"
    "  ESCDELAY                          milliseconds to wait after Esc for the rest\n"
    "                                    of a function key\n"
    "  NURVAK_LOCKLESS_BOARD             1: the board passes no record locks (DOSBox\n"
    "                                    under an account whose processes cannot be\n"
    "                                    looked at)\n"
    "\n"
    "Exit status:\n"
    "  0           normal end, through the closing screen; also --help and --version\n"
    "  1           a file failure, such as \"Unable to access STATUS.DAT!\" (standard\n"
    "              error names the host path tried and why, once the screen is gone);\n"
    "              also saves the board held past every wait, left unconfirmed, not\n"
    "              written beside a program that passes no locks (DOSBox), or values\n"
    "              whose user could not be found in USER.LST (named)\n"
    "  2           the usage screen (no argument, or more than one)\n"
    "  3           no terminal to run in, one that cannot place the cursor, a TERM\n"
    "              without a terminfo entry (for kitty, alacritty: ncurses-term), or\n"
    "              one a shell of another session reads at the same time\n"
    "  N           a runtime error report (\"Runtime error N\", such as 201)\n"
    "  70          an internal error, reported on standard error\n"
    "  128+signal  a signal that ends a process by default (SIGHUP, SIGINT, SIGTERM,\n"
    "              SIGQUIT, SIGPIPE and the like); a stored value is saved first\n"
    "\n"
    "Files:\n"
    "  STATUS.DAT  in DIRECTORY, read only: its first 6253 bytes, the status record\n"
    "  USER.LST    where STATUS.DAT says; only the records changed are written back;\n"
    "              run as an account that can write it (manual: WHICH USER.LST)\n"
    "\n"
    "The full manual: man nurvak (a minimal system needs the package man-db for man).\n";

int AnswerInformation(const char* word, const char* name, const char* helpText, std::FILE* out) {
    // The match is exact and case-sensitive: "--HELP" or "--help=x" gives -1.
    if (std::strcmp(word, "--help") == 0)
        std::fputs(helpText, out);
    else if (std::strcmp(word, "--version") == 0)
        std::fprintf(out, "%s %s\n", name, kProgramVersion);
    else
        return -1;
    // Short text can sit in the stream's buffer, so a full disk may show only at the flush; ferror
    // also catches a write that failed before it.
    return std::fflush(out) == 0 && !std::ferror(out) ? kExitNormal : kExitFileFailure;
}

int AnswerInformationRequest(int wordCount, const char* const* words, std::FILE* out) {
    // Must come before words[0] is read: with no arguments that is argv's closing null pointer,
    // which strcmp may not be given. Two words, as in "nurvak --help X", also give -1, and
    // RunSequence then shows the usage screen.
    if (wordCount != 1) return -1;
    return AnswerInformation(words[0], "nurvak", kHelpText, out);
}
