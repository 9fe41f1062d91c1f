/*
 * Lists the call spreads in USER.LST or sets chosen slots of them from the command line. RunSlots
 * turns the words into a Request, and Perform opens the store, checks the range against the file's
 * size and hands over to List, DryRun or Set. A set goes through Writer: a Pass over the range, a
 * LastPass over the records the board held, then Finish, which flushes, closes and picks the exit
 * code from the shared Tally. Usage faults are thrown as UsageError and end the run before a file
 * is opened. The stop signal and the notice stream are file-level variables, so a process can run
 * one set at a time.
 */
#include "7_app/slots.h"

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_console/console.h"
#include "3_platform/cp437.h"
#include "3_platform/headless_backend.h"
#include "3_platform/lockless_holders.h"
#include "4_data/status_file.h"
#include "4_data/user_file.h"
#include "4_data/user_store.h"
#include "7_app/help.h"
#include "7_app/run.h"

namespace {

constexpr const char* kCommandName = "nurvak-slots";

// Printed when the file's size cannot be learnt, the case in which the editor calls
// RuntimeError(kRuntimeDiskRead). Here the store is closed and an exit code returned instead.
constexpr const char* kSizeFailed = "Runtime error 100";

// The slot and value ranges, the default wait and the exit codes stand here as plain text, not
// derived from the constants, so a change to one of those must be made here too.
constexpr const char* kHelp =
    "Usage: nurvak-slots list DIR [--records A-B] [--format tsv|csv|json]\n"
    "       nurvak-slots set DIR RECORD SLOT=VALUE... [OPTIONS]\n"
    "       nurvak-slots set DIR --records A-B SLOT=VALUE... [OPTIONS]\n"
    "       nurvak-slots set DIR --all SLOT=VALUE... [OPTIONS]\n"
    "       nurvak-slots --help | --version\n"
    "OPTIONS: --wait SECONDS (default 5; 0 tries once), --dry-run,\n"
    "         --risk-lost-changes\n"
    "\n"
    "Lists or sets the call spreads (slots 1-15, values 0-255) of the board's\n"
    "USER.LST, found through DIR\\STATUS.DAT as nurvak finds it (a host path or a DOS\n"
    "name; drive letters from NURVAK_DRIVE_C and the like). Records are 1 to the\n"
    "highest record number. set stores only the named slots, each record under its\n"
    "own lock, merged with what the board wrote meanwhile, never without the lock: a\n"
    "record the board holds for longer than --wait is not written (after the first\n"
    "such, later records are tried without waiting and the held ones once more with\n"
    "the wait at the end). --dry-run shows what would change and writes nothing.\n"
    "Beside a program that keeps USER.LST open and passes no record locks on\n"
    "(DOSBox), nothing is written unless --risk-lost-changes is given.\n"
    "\n"
    "Exit codes: 0 done (every record written); 1 a file failure, or a record no\n"
    "longer in the file; 2 a usage error (nothing written); 70 an internal error;\n"
    "75 records held by the board and not written (run again), or a program beside\n"
    "that passes no locks; 128+signal a set stopped between two records by SIGINT,\n"
    "SIGTERM or SIGHUP.\n"
    "See nurvak-slots(1) and nurvak(1).\n";

enum class Verb { List, Set };
enum class Format { Tsv, Csv, Json };

// A record number or range end as typed; large enough to tell any typed number from 65535.
using Typed = int64_t;
// Lies above every limit a typed number is held to (15 slots, 255, 3600 seconds, the highest
// record number), so a number cut down to it is still refused.
constexpr Typed kTooLarge = 1'000'000;

// What the command line asks for. Parse fills it; Perform sets first and last itself when ranged
// is false, since only then does it know the highest record.
struct Request {
    Verb verb = Verb::List;
    ShortString directory;
    bool all = false;
    bool ranged = false;  // --records, or the one RECORD of a set
    Typed first = 1, last = 1;
    std::string firstText, lastText;  // as typed, for the messages
    Format format = Format::Tsv;
    bool dryRun = false;
    // kHelp promises a default of 5 seconds, so the two must change together.
    int waitMs = kBoardHoldWaitMs;
    bool riskLostChanges = false;
    // Says which entries of values were given; the others stay 0 and must not be read as a wish to
    // store 0.
    SlotMask slots = 0;
    // Indexed by slot number, 1 to 15; entry 0 is unused.
    uint8_t values[kCallSpreadSlots + 1] = {};
};

// Carries a command-line fault from any depth of the parsing to RunSlots, which prints it with the
// hint to try --help.
struct UsageError {
    std::string message;
};

// Since this does not return, the code after a failed check may rely on the numbers having been
// parsed.
[[noreturn]] void Usage(const std::string& message) {
    throw UsageError{message};
}

std::string Quoted(const char* word) {
    return "'" + std::string(word) + "'";
}

// Digits only, no sign; anything longer than six digits counts as kTooLarge.
bool ParseNumber(const char* text, size_t length, Typed& value) {
    // Refusing an empty text is what rejects a missing half, as in "5-", "-5" or "3=".
    if (length == 0) return false;
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Once value has reached kTooLarge it stops growing, so no length of input can overflow
        // it, while the loop still checks that the rest are digits. For 12345678 it stops at
        // 1234567, which is then cut to 1000000.
        if (value < kTooLarge) value = value * 10 + (text[i] - '0');
    }
    if (value > kTooLarge) value = kTooLarge;
    return true;
}

// Splits at the first dash, so "1-2-3" fails because "2-3" is not a number. A 0 or a number past
// the end of the file passes here and is refused in Perform, which knows the highest record.
void ParseRange(const char* text, Request& request) {
    const char* dash = std::strchr(text, '-');
    Typed first, last;
    if (dash == nullptr || !ParseNumber(text, static_cast<size_t>(dash - text), first) ||
        !ParseNumber(dash + 1, std::strlen(dash + 1), last))
        Usage("--records " + Quoted(text) + " is not a range A-B of record numbers");
    if (first > last) Usage("--records " + Quoted(text) + " runs backwards");
    request.ranged = true;
    request.first = first;
    request.last = last;
    // The text is kept because the number may have been cut to kTooLarge, and the message should
    // show what was typed.
    request.firstText.assign(text, dash);
    request.lastText = dash + 1;
}

void ParseRecord(const char* text, Request& request) {
    Typed record;
    if (!ParseNumber(text, std::strlen(text), record))
        Usage("record " + Quoted(text) + " is not a record number");
    // One record is a range of one, so the code that runs the request needs no case of its own for
    // it.
    request.ranged = true;
    request.first = request.last = record;
    request.firstText = request.lastText = text;
}

// The text must hold a "=", which Parse makes sure of before it calls; the pointer is used without
// a check.
void ParseAssignment(const char* text, Request& request) {
    const char* equals = std::strchr(text, '=');
    Typed slot, value;
    if (!ParseNumber(text, static_cast<size_t>(equals - text), slot) ||
        !ParseNumber(equals + 1, std::strlen(equals + 1), value))
        Usage(Quoted(text) + " is not SLOT=VALUE");
    if (slot < 1 || slot > kCallSpreadSlots)
        Usage("slot " + std::to_string(slot) + " in " + Quoted(text) + " is outside 1-15");
    if (value > 255)
        Usage("value " + std::to_string(value) + " in " + Quoted(text) + " is outside 0-255");
    const int k = static_cast<int>(slot);
    // A repeated slot is refused instead of letting the last one win: "3=10 3=20" is a usage error
    // even though each half is valid.
    if (request.slots & SlotBit(k)) Usage("slot " + std::to_string(k) + " is given twice");
    request.slots |= SlotBit(k);
    request.values[k] = static_cast<uint8_t>(value);
}

// The option's value: after "=" in the same word, or the next word.
const char* OptionValue(const char* name, const char* inWord, int& i, int wordCount,
                        const char* const* words) {
    // An empty value in the same word, as in "--wait=", counts as given; the next word is not
    // taken, and the caller refuses the empty text.
    if (inWord != nullptr) return inWord;
    if (i + 1 >= wordCount) Usage(std::string(name) + " needs a value");
    // Moves the caller's index on, so the loop in Parse does not meet the value again as a word of
    // its own. The next word is taken whatever it looks like, even if it begins with "--".
    return words[++i];
}

// Goes through the words once, left to right. The first plain word is the command and the second
// the directory; options may stand anywhere after the command, since which ones are allowed
// depends on it. Checks that need the whole line, such as a set without slots, come after the
// loop.
Request Parse(int wordCount, const char* const* words) {
    Request request;
    bool haveVerb = false, haveDirectory = false, haveRecord = false, haveFormat = false;
    for (int i = 0; i < wordCount; ++i) {
        const char* word = words[i];
        if (std::strncmp(word, "--", 2) == 0) {
            const char* equals = std::strchr(word, '=');
            const std::string name = equals ? std::string(word, equals) : std::string(word);
            const char* inWord = equals ? equals + 1 : nullptr;
            // The verb is List by default, so haveVerb must be asked as well, or options before
            // the command would be taken as those of list.
            const bool set = haveVerb && request.verb == Verb::Set;
            const bool list = haveVerb && request.verb == Verb::List;
            if (name == "--records" && haveVerb) {
                // Both --records and a plain RECORD set ranged; haveRecord tells them apart, so
                // that the message fits the mistake.
                if (request.ranged && !haveRecord) Usage("--records is given twice");
                if (haveRecord || request.all)
                    Usage("give only one of RECORD, --records and --all");
                ParseRange(OptionValue("--records", inWord, i, wordCount, words), request);
            } else if (name == "--all" && set && inWord == nullptr) {
                // Testing ranged covers a RECORD as well as --records, and testing all refuses a
                // second --all.
                if (request.ranged || request.all)
                    Usage("give only one of RECORD, --records and --all");
                request.all = true;
            } else if (name == "--dry-run" && set && inWord == nullptr) {
                request.dryRun = true;
            } else if (name == "--wait" && set) {
                const char* text = OptionValue("--wait", inWord, i, wordCount, words);
                Typed seconds = 0;
                if (!ParseNumber(text, std::strlen(text), seconds) || seconds > 3600)
                    Usage("--wait " + Quoted(text) + " is not a number of seconds from 0 to 3600");
                // At most 3600 seconds, thus 3600000 ms, which fits an int.
                request.waitMs = static_cast<int>(seconds) * 1000;
            } else if (name == "--risk-lost-changes" && set && inWord == nullptr) {
                request.riskLostChanges = true;
            } else if (name == "--format" && list) {
                if (haveFormat) Usage("--format is given twice");
                haveFormat = true;
                const std::string format = OptionValue("--format", inWord, i, wordCount, words);
                if (format == "tsv")
                    request.format = Format::Tsv;
                else if (format == "csv")
                    request.format = Format::Csv;
                else if (format == "json")
                    request.format = Format::Json;
                else
                    Usage("unknown format " + Quoted(format.c_str()) + " (tsv, csv or json)");
            } else {
                // Also reached by a known option with the wrong command, before any command, or
                // with a value it does not take, such as --dry-run=1.
                Usage("unknown option " + Quoted(word) +
                      (set    ? " for set"
                       : list ? " for list"
                              : ""));
            }
        } else if (!haveVerb) {
            if (std::strcmp(word, "list") == 0)
                request.verb = Verb::List;
            else if (std::strcmp(word, "set") == 0)
                request.verb = Verb::Set;
            else
                Usage("unknown command " + Quoted(word) + " (list or set)");
            haveVerb = true;
        } else if (!haveDirectory) {
            // The directory is taken before words are searched for "=", so a directory name may
            // contain one.
            request.directory = StatusDirectoryOf(word);
            if (request.directory.length == 0) Usage("the board directory DIR is blank");
            haveDirectory = true;
        } else if (request.verb == Verb::Set && std::strchr(word, '=') != nullptr) {
            // Assignments may come before or after the record number, since the "=" alone marks
            // them.
            ParseAssignment(word, request);
        } else if (request.verb == Verb::Set && !haveRecord && !request.ranged && !request.all) {
            ParseRecord(word, request);
            haveRecord = true;
        } else if (request.verb == Verb::Set && !haveRecord) {
            // Reached by a number after a range was chosen otherwise, as in "--all 5"; the second
            // number in "5 6" ends in the branch below.
            Usage("give only one of RECORD, --records and --all (" + Quoted(word) + ")");
        } else {
            Usage("unexpected argument " + Quoted(word));
        }
    }
    if (!haveVerb) Usage("no command given (list or set)");
    const char* verb = request.verb == Verb::List ? "list" : "set";
    if (!haveDirectory) Usage(std::string(verb) + " needs the board directory DIR");
    if (request.verb == Verb::Set) {
        // Only a set must name its records; a list without a range means all of them.
        if (!request.ranged && !request.all) Usage("set needs a RECORD, --records A-B or --all");
        if (request.slots == 0) Usage("set needs at least one SLOT=VALUE");
    }
    return request;
}

// --- Output --------------------------------------------------------------------------------

// One line of output, built in place and written whole.
struct Line {
    char text[4096];
    size_t length = 0;

    void Add(char c) { text[length++] = c; }
    void Add(const char* s) {
        while (*s != '\0') Add(*s++);
    }
    // A text of the program's own (digits, a status word): plain ASCII, as it stands.
    void Add(const ShortString& words) {
        for (int i = 0; i < words.length; ++i) Add(static_cast<char>(words.chars[i]));
    }
    void Number(int32_t value) { Add(LongToText(value)); }
    // Writes two upper-case digits after the prefix: byte 27 with the prefix \x gives \x1B.
    void Hex(const char* prefix, uint8_t byte) {
        static const char kDigits[] = "0123456789ABCDEF";
        Add(prefix);
        Add(kDigits[byte >> 4]);
        Add(kDigits[byte & 15]);
    }
    // Meant for bytes from 128 up; Name deals with the lower ones itself, because control bytes
    // would otherwise come out as pictures or raw.
    void Glyph(uint8_t byte) {
        char utf8[4];
        const size_t count = EncodeUtf8(Cp437ToUnicode(byte), utf8);
        for (size_t i = 0; i < count; ++i) Add(utf8[i]);
    }
    // Code page 437 as UTF-8. A control byte (0-31, 127) never goes out raw: it is \xNN in
    // the text formats, \u00NN in JSON, and the escape character is escaped in turn.
    void Name(const ShortString& name, Format format) {
        const bool json = format == Format::Json;
        // CSV names are quoted even when they need not be, so a comma in a name cannot split the
        // column. TSV needs no quotes, because a tab is a control byte and goes out as \x09.
        if (format != Format::Tsv) Add('"');
        for (int i = 0; i < name.length; ++i) {
            const uint8_t byte = name.chars[i];
            if (byte < 32 || byte == 127)
                Hex(json ? "\\u00" : "\\x", byte);
            else if (byte == '\\')
                Add("\\\\");
            else if (byte == '"' && format != Format::Tsv)
                Add(json ? "\\\"" : "\"\"");
            else if (byte < 128)
                Add(static_cast<char>(byte));
            else
                Glyph(byte);
        }
        if (format != Format::Tsv) Add('"');
    }
    // List and DryRun drop this result: a failed write also marks the stream, and Run::Finish
    // finds that with ferror.
    bool WriteTo(std::FILE* out) const { return std::fwrite(text, 1, length, out) == length; }
};

void ListHeader(Format format, std::FILE* out) {
    if (format == Format::Json) {
        // Leaves the array open; List writes the closing bracket after the last record.
        std::fputs("[\n", out);
        return;
    }
    const char separator = format == Format::Tsv ? '\t' : ',';
    Line line;
    line.Add("record");
    for (const char* column : {"name", "user", "status"}) {
        line.Add(separator);
        line.Add(column);
    }
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
        line.Add(separator);
        line.Add("slot");
        line.Number(slot);
    }
    line.Add('\n');
    line.WriteTo(out);
}

void ListRecord(const UserRecord& record, RecordNumber n, Format format, bool firstRecord,
                std::FILE* out) {
    Line line;
    const ShortString status = RecordStatus(record, n);
    if (format == Format::Json) {
        // The comma goes before each record but the first, so none trails after the last. For the
        // same reason a JSON record ends without a line end: the next comma or the closing bracket
        // brings it.
        if (!firstRecord) line.Add(",\n");
        line.Add("{\"record\":");
        line.Number(n);
        line.Add(",\"name\":");
        line.Name(UserName(record), format);
        line.Add(",\"user\":");
        line.Number(UserNumber(record));
        line.Add(",\"status\":\"");
        line.Add(status);
        line.Add("\",\"slots\":[");
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
            if (slot > 1) line.Add(',');
            line.Number(CallSpreadSlot(record, slot));
        }
        line.Add("]}");
    } else {
        const char separator = format == Format::Tsv ? '\t' : ',';
        line.Number(n);
        line.Add(separator);
        line.Name(UserName(record), format);
        line.Add(separator);
        line.Number(UserNumber(record));
        line.Add(separator);
        line.Add(status);
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
            line.Add(separator);
            line.Number(CallSpreadSlot(record, slot));
        }
        line.Add('\n');
    }
    line.WriteTo(out);
}

// --- Running -------------------------------------------------------------------------------

struct Run {
    // Results go to out and messages to err, so a listing piped to another program stays free of
    // messages.
    std::FILE* out;
    std::FILE* err;

    int Fail(const char* message) const {
        std::fprintf(err, "%s: %s\n", kCommandName, message);
        // Returned so that a caller can report and leave in one statement.
        return kExitFileFailure;
    }
    void Say(const std::string& message) const {
        std::fprintf(err, "%s: %s\n", kCommandName, message.c_str());
    }
    // A failure that leaves the open for reading behind: it is closed before the end, and a
    // close that fails is reported too, as the editor does.
    int FailAndClose(const char* message, UserStore& store) const {
        Fail(message);
        if (!CloseUserStore(store)) Fail(kUserFileCloseFailed);
        return kExitFileFailure;
    }
    int Finish(UserStore& store) const {
        if (!CloseUserStore(store)) return Fail(kUserFileCloseFailed);
        // Output may still sit in the buffer, so success is claimed only after the flush; ferror
        // adds the writes that failed earlier on the way.
        if (std::fflush(out) != 0 || std::ferror(out))
            return Fail("could not write the standard output");
        return kExitNormal;
    }
};

// The console's rows as the editor's code left them, for the messages it wrote there.
void CopyConsoleText(std::FILE* err) {
    const ConsoleState& console = Console();
    for (int row = 0; row < kScreenRows; ++row) {
        int end = kScreenColumns;
        while (end > 0 && console.cells[row][end - 1].ch == ' ') --end;
        // Blank rows are left out, and the loop above has cut the trailing blanks, so only rows
        // with a message are printed.
        if (end == 0) continue;
        std::fprintf(err, "%s: ", kCommandName);
        for (int column = 0; column < end; ++column) std::fputc(console.cells[row][column].ch, err);
        std::fputc('\n', err);
    }
}

// A set stops between two records on SIGINT, SIGTERM or SIGHUP, after a flush of what it wrote.
volatile sig_atomic_t theStopSignal = 0;

// Only stores the number, which a signal handler may do at any moment; the real work waits until
// Writer::Stop or StopRequested looks. A second signal replaces the first.
void NoteStop(int signo) {
    theStopSignal = signo;
}

// Holds the three handlers for as long as it lives and puts back the ones found before. saved[i]
// belongs to kSignals[i], so both arrays and the two loops must keep the same length.
struct StopSignals {
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3] = {};

    StopSignals() {
        // Cleared before the handlers go in; done afterwards, it could wipe out a signal that had
        // just come.
        theStopSignal = 0;
        struct sigaction action = {};
        action.sa_handler = NoteStop;
        sigemptyset(&action.sa_mask);
        // A system call that can be restarted goes on after the signal instead of failing with
        // EINTR, so a stop is not mistaken for a failed read or write.
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &saved[i]);
    }
    ~StopSignals() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    }
    // A copy would put the old handlers back when it ended, while the first object still counted
    // on its own.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// Where the save's notices go while a set runs (the board holds a record, or values could
// not be confirmed): the command's standard error.
FILE* theNoticeStream = stderr;

void NoticeToStream(const char* text) {
    std::fprintf(theNoticeStream, "%s: %s\n", kCommandName, text);
    // Flushed at once, so that the notice is seen while the save is still waiting.
    std::fflush(theNoticeStream);
}

// Reads the flag without clearing it, so that Writer::Stop still finds the signal once the save
// has returned.
bool StopRequested() {
    return theStopSignal != 0;
}

std::string Records(int64_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

int List(const Run& run, UserStore& store, const Request& request) {
    ListHeader(request.format, run.out);
    // Perform has checked both ends against the file, so the cast below keeps the number. Counting
    // in the wider Typed lets n step past the last record whatever the width of RecordNumber.
    for (Typed n = request.first; n <= request.last; ++n) {
        UserRecord record;
        const auto number = static_cast<RecordNumber>(n);
        if (!ReadUserRecord(store, number, record))
            return run.FailAndClose(kUserFileReadFailed, store);
        ListRecord(record, number, request.format, n == request.first, run.out);
    }
    // The first line end closes the line of the last record, which ListRecord left open.
    if (request.format == Format::Json) std::fputs("\n]\n", run.out);
    return run.Finish(store);
}

// Reads each record and compares, with no call to the save. Lines are printed only for records
// with a different value, but the total counts the whole range, because a real set saves each
// record without comparing first.
int DryRun(const Run& run, UserStore& store, const Request& request) {
    int64_t changed = 0;
    for (Typed n = request.first; n <= request.last; ++n) {
        UserRecord record;
        const auto number = static_cast<RecordNumber>(n);
        if (!ReadUserRecord(store, number, record))
            return run.FailAndClose(kUserFileReadFailed, store);
        Line line;
        line.Add("record ");
        line.Number(number);
        line.Add(" (");
        line.Name(UserName(record), Format::Tsv);
        line.Add("):");
        bool differs = false;
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
            if (!(request.slots & SlotBit(slot))) continue;
            const uint8_t now = CallSpreadSlot(record, slot);
            if (now == request.values[slot]) continue;
            // differs also tells whether a slot is already on the line: 10 to 20 in slot 3 and 0
            // to 5 in slot 7 give "slot 3: 10 -> 20, slot 7: 0 -> 5".
            line.Add(differs ? ", slot " : " slot ");
            line.Number(slot);
            line.Add(": ");
            line.Number(now);
            line.Add(" -> ");
            line.Number(request.values[slot]);
            differs = true;
        }
        line.Add('\n');
        if (differs) {
            line.WriteTo(run.out);
            ++changed;
        }
    }
    // Both ends belong to the range, hence the + 1: records 3 to 7 are five.
    std::fprintf(run.out, "dry run: %s would be written, %lld of them changed; nothing written\n",
                 Records(request.last - request.first + 1).c_str(),
                 static_cast<long long>(changed));
    return run.Finish(store);
}

// The editor's reports of a failed save.
void ReportFailure(const Run& run, const SaveResult& result) {
    switch (result.failure) {
        case SaveFailure::None:
            break;
        case SaveFailure::Access:
            run.Fail(kUserFileAccessFailed);
            break;
        case SaveFailure::SizeQuery:
            run.Fail(kSizeFailed);
            break;
        case SaveFailure::Read:
            run.Fail(kUserFileReadFailed);
            break;
        case SaveFailure::Write:
            run.Fail(kUserFileWriteFailed);
            break;
        case SaveFailure::Close:
            run.Fail(kUserFileCloseFailed);
            // Returns here because the message below would report the same failed close a second
            // time.
            return;
    }
    if (result.closeFailed) run.Fail(kUserFileCloseFailed);
}

// How the records of a set went, counted exactly.
struct Tally {
    // After both passes each record of the range is in just one of these counts. Records held in
    // the first pass wait in Writer::held and are counted only in the last one.
    int64_t written = 0, held = 0, gone = 0, failed = 0, notTried = 0;
    bool closeFailed = false;  // a record was written and its open for writing did not close
    bool flushFailed = false;
    bool readerLost = false;  // an open failed: the open for reading is gone
    int signal = 0;
};

// Writes the records one by one through the editor's save, never without the lock. After
// the first record the board holds past the wait, later ones are tried once without waiting;
// the held ones are tried again at the end, all within one more wait: a board that holds the
// whole file costs two waits, not one a record.
struct Writer {
    // The three references are borrowed from Set and must outlive the writer. Set fills the struct
    // by position, so a new field must be placed there too.
    const Run& run;
    UserStore& store;
    const UserRecord& values;
    SlotMask slots;
    int waitMs;
    Tally tally;
    bool waited = false;  // a wait ran out: the rest of the pass tries once
    std::vector<RecordNumber> held;
    bool stopped = false;  // a failure or a signal: nothing more is tried

    // Saves one record and files the result in the tally. In the first pass a held record is only
    // put aside; in the last pass it is given up and counted.
    void Save(RecordNumber n, long wait, bool lastPass) {
        SaveOptions options;
        options.waitMs = static_cast<int>(wait);
        // A held record comes back as Held instead of being written without the lock, as the help
        // text promises.
        options.forceWhenHeld = false;
        // The flush is left to Finish, which does it once for the whole set instead of once a
        // record.
        options.sync = false;
        const SaveResult result = SaveRecord(store, n, nullptr, values, slots, options);
        switch (result.outcome) {
            case SaveOutcome::Written:
            case SaveOutcome::WrittenHeld:
            case SaveOutcome::Moved:
                ++tally.written;
                break;
            case SaveOutcome::UserNotFound:
            case SaveOutcome::UserAmbiguous:
            case SaveOutcome::RecordGone:
                ++tally.gone;
                run.Say("record " + std::to_string(n) +
                        " is no longer in USER.LST (the file shrank); not written");
                break;
            case SaveOutcome::Held:
                if (lastPass) {
                    ++tally.held;
                    run.Say("record " + std::to_string(n) +
                            ": the board held it past the wait; not written");
                    break;
                }
                // Said once, and only if a wait was really spent: with --wait 0 the wait is 0, and
                // after the first held record Pass hands in 0.
                if (!waited && wait > 0)
                    run.Say("the board held record " + std::to_string(n) +
                            " past the wait: the records after it are tried without waiting, and "
                            "the held ones once more at the end");
                waited = true;
                held.push_back(n);
                break;
            case SaveOutcome::Failed:
                // A close that failed comes after the record was written.
                if (result.failure == SaveFailure::Close) {
                    ++tally.written;
                    tally.closeFailed = true;
                } else {
                    ++tally.failed;
                }
                // Finish must neither flush nor close a store whose open for reading is already
                // gone.
                tally.readerLost = !result.readerOpen;
                ReportFailure(run, result);
                // One failed save ends the whole set; the records not reached are counted as not
                // tried or, if put aside earlier, as held.
                stopped = true;
                break;
        }
    }

    // Asked only between records, so a save is never cut in half. A signal during the very last
    // save is not looked at again: the set is then complete and ends as usual.
    bool Stop() {
        if (theStopSignal == 0) return false;
        tally.signal = theStopSignal;
        stopped = true;
        return true;
    }

    void Pass(Typed first, Typed last) {
        for (Typed n = first; n <= last; ++n) {
            // stopped is tested first, so after a failure a signal is no longer noted and the
            // failure decides the exit code.
            if (stopped || Stop()) {
                // Record n itself was not tried either: stopping at 4 in a range of 1 to 10 leaves
                // 10 - 4 + 1 = 7.
                tally.notTried += last - n + 1;
                return;
            }
            Save(static_cast<RecordNumber>(n), waited ? 0 : waitMs, false);
        }
    }

    // The held ones once more, all within one wait from now.
    void LastPass() {
        const int64_t deadline = HostClockMs() + waitMs;
        for (size_t i = 0; i < held.size(); ++i) {
            if (stopped || Stop()) {
                // These were tried once in the first pass, so they count as held, not as untried.
                // With five put aside and a stop at index 2, three are added.
                tally.held += static_cast<int64_t>(held.size() - i);
                return;
            }
            // Each record gets what is left of the shared wait: of 5000 ms, a first record that
            // takes 2000 leaves 3000. Past the deadline the difference is negative and becomes 0,
            // so the rest still get one try each.
            Save(held[i], std::max<int64_t>(0, deadline - HostClockMs()), true);
        }
    }

    // The one flush, the summary and the exit code.
    int Finish() {
        bool closed = true;
        if (!tally.readerLost) {
            // Must come before the close, as it needs the open store; with nothing written there
            // is nothing to flush.
            if (tally.written > 0) tally.flushFailed = !SyncUserStore(store);
            closed = CloseUserStore(store);
            if (!closed) run.Fail(kUserFileCloseFailed);
        }
        if (tally.flushFailed) run.Fail(kUserFileWriteFailed);
        const bool clean = closed && !tally.closeFailed && !tally.flushFailed &&
                           tally.failed == 0 && tally.held == 0 && tally.gone == 0 &&
                           tally.signal == 0;
        // Only a complete success goes to the standard output; any other summary goes to the
        // standard error with all its counts.
        if (clean) {
            std::fprintf(run.out, "%s written\n", Records(tally.written).c_str());
            // The records are written by now, yet the run still reports a failure if its own
            // summary could not be printed.
            if (std::fflush(run.out) != 0 || std::ferror(run.out))
                return run.Fail("could not write the standard output");
            return kExitNormal;
        }
        std::string summary = Records(tally.written) + " written";
        if (tally.flushFailed) summary += " (the flush to disk failed)";
        summary += ", " + std::to_string(tally.held) + " held by the board and not written";
        if (tally.gone > 0)
            summary += ", " + std::to_string(tally.gone) + " not written: the record is gone";
        summary += ", " + std::to_string(tally.failed) + " failed";
        if (tally.notTried > 0)
            summary += ", " + std::to_string(tally.notTried) + " not tried after the " +
                       (tally.signal ? "signal" : "failure");
        run.Say(summary);
        std::fflush(run.out);
        // The order sets which cause wins when several apply: a file failure, then a signal, then
        // a record that is gone, then held records.
        if (tally.failed > 0 || tally.closeFailed || tally.flushFailed || !closed)
            return kExitFileFailure;
        // SIGINT is 2, which gives 130, the code a shell shows for a program ended by that signal.
        if (tally.signal != 0) return 128 + tally.signal;
        if (tally.gone > 0) return kExitFileFailure;
        // With the other causes ruled out above, only held records can have kept the run from
        // being clean.
        return kSlotsExitHeld;
    }
};

// Writes nothing beside a program that keeps USER.LST open and passes no locks on, unless
// told to go ahead: no lock can keep its older copy of a record from landing on ours.
bool LocklessHolderStops(const Run& run, UserStore& store, const Request& request) {
    LocklessHolder holder;
    if (!FindLocklessHolder(store.reader, holder)) return false;
    const std::string who = std::string(holder.program) + " (process " +
                            std::to_string(holder.pid) +
                            ") keeps USER.LST open and passes no record locks on: ";
    // The option changes only the outcome, not the warning: the user is told of the risk either
    // way.
    if (request.riskLostChanges) {
        run.Say(who + "its copy of a record may undo what is written now (--risk-lost-changes)");
        return false;
    }
    run.Say(who +
            "its copy of a record would undo what is written; nothing written "
            "(--risk-lost-changes writes anyway)");
    // Closed here because Set returns at once on true and never reaches Writer::Finish.
    if (!CloseUserStore(store)) run.Fail(kUserFileCloseFailed);
    return true;
}

int Set(const Run& run, UserStore& store, const Request& request) {
    // Asked once, before the first write; a dry run does not ask, as it writes nothing.
    if (LocklessHolderStops(run, store, request)) return kSlotsExitHeld;
    // Only carries the new values to the save. The slot mask goes along with it, so the slots not
    // named are not taken from this record.
    UserRecord values;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (request.slots & SlotBit(slot)) SetCallSpreadSlot(values, slot, request.values[slot]);
    theNoticeStream = run.err;
    store.hooks.notice = NoticeToStream;
    store.hooks.stopWaiting = StopRequested;
    // Lives until Set returns, so a signal during the final flush and close only sets the flag and
    // does not cut them short.
    StopSignals signals;
    Writer writer{run, store, values, request.slots, request.waitMs, Tally{}, false, {}, false};
    writer.Pass(request.first, request.last);
    // Called even after a stop, because it is what counts the records put aside as held.
    writer.LastPass();
    return writer.Finish();
}

int Perform(const Run& run, Request& request) {
    static StatusRecord status;
    LoadStatusFile(request.directory, status);  // a failure ends the run (see RunSlots)
    UserStore store;
    if (!OpenUserStore(UserFileName(status), store)) return run.Fail(kUserFileAccessFailed);
    uint64_t size = 0;
    if (!UserStoreSize(store, size)) return run.FailAndClose(kSizeFailed, store);
    const int32_t highest = HighestRecordNumber(size);
    // The editor's first read of record 1 fails the same way on a file without it.
    if (highest < 1) return run.FailAndClose(kUserFileReadFailed, store);
    if (!request.ranged) {  // --all, or a list of every record
        request.first = 1;
        request.last = highest;
    }
    // Checks both ends before the first record is touched, so a range that runs past the end
    // writes nothing: with 120 records, 100-200 is refused because of 200. The ends that --all
    // sets always pass.
    for (const Typed record : {request.first, request.last}) {
        if (record >= 1 && record <= highest) continue;
        CloseUserStore(store);
        // Shows the end as it was typed, not the number, which may have been cut to kTooLarge.
        const std::string& text = record == request.first ? request.firstText : request.lastText;
        std::fprintf(run.err, "%s: record %s is outside 1-%d\n", kCommandName, text.c_str(),
                     static_cast<int>(highest));
        return kExitUsage;
    }
    if (request.verb == Verb::List) return List(run, store, request);
    if (request.dryRun) return DryRun(run, store, request);
    return Set(run, store, request);
}

}  // namespace

int RunSlots(int wordCount, const char* const* words, std::FILE* out, std::FILE* err) {
    // Each word is tried before the parsing, so a request for help is answered even on a line with
    // mistakes. A negative result means the word asked for nothing of the kind.
    for (int i = 0; i < wordCount; ++i) {
        const int answered = AnswerInformation(words[i], kCommandName, kHelp, out);
        if (answered >= 0) return answered;
    }
    Request request;
    try {
        request = Parse(wordCount, words);
    } catch (const UsageError& error) {
        std::fprintf(err, "%s: %s\nTry '%s --help'.\n", kCommandName, error.message.c_str(),
                     kCommandName);
        return kExitUsage;
    }
    // The editor's loader of STATUS.DAT reports a failure on the console and ends the
    // program; here it writes on a console of its own, whose text then goes to err.
    const Run run{out, err};
    // Made outside the try block, so that it still exists in the handler below, which copies its
    // rows.
    HeadlessConsole console;
    try {
        return Perform(run, request);
    } catch (const ProgramEnd&) {
        CopyConsoleText(err);
        // The code carried by ProgramEnd is not used: an end raised from the shared code counts as
        // a file failure here.
        return kExitFileFailure;
    }
}
