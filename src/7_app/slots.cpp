#include "7_app/slots.h"

#include <signal.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_console/console.h"
#include "3_platform/headless_backend.h"
#include "4_data/status_file.h"
#include "4_data/user_file.h"
#include "4_data/user_store.h"
#include "7_app/help.h"
#include "7_app/slots_command_line.h"
#include "7_app/slots_formats.h"

namespace {

constexpr const char* kCommandName = "nurvak-slots";

constexpr const char* kSizeFailed = "Runtime error 100";

constexpr const char* kHelp =
    "Usage: nurvak-slots list DIR [--records A-B] [--format tsv|csv|json]\n"
    "       nurvak-slots set DIR RECORD SLOT=VALUE [SLOT=VALUE ...] [--dry-run]\n"
    "       nurvak-slots set DIR --records A-B SLOT=VALUE [SLOT=VALUE ...] [--dry-run]\n"
    "       nurvak-slots set DIR --all SLOT=VALUE [SLOT=VALUE ...] [--dry-run]\n"
    "       nurvak-slots --help | --version\n"
    "\n"
    "Lists or sets the call spreads (slots 1-15, values 0-255) of the board's USER.LST,\n"
    "found through DIR\\STATUS.DAT as nurvak finds it (a host path or a DOS name; drive\n"
    "letters from NURVAK_DRIVE_C and the like). Records are 1 to the highest record number.\n"
    "set stores only the named slots, each record under its own lock and merged with what\n"
    "the board wrote meanwhile; --dry-run shows what would change and writes nothing.\n"
    "\n"
    "Exit codes: 0 done, 1 a file failure, 2 a usage error.\n"
    "See nurvak-slots(1) and nurvak(1).\n";

// --- Running -------------------------------------------------------------------------------

struct Run {
    std::FILE* out;
    std::FILE* err;

    int Fail(const char* message) const {
        std::fprintf(err, "%s: %s\n", kCommandName, message);
        return kExitFileFailure;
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
        if (end == 0) continue;
        std::fprintf(err, "%s: ", kCommandName);
        for (int column = 0; column < end; ++column) std::fputc(console.cells[row][column].ch, err);
        std::fputc('\n', err);
    }
}

// A set stops between two records on SIGINT, SIGTERM or SIGHUP, after a flush of what it wrote.
volatile sig_atomic_t theStopSignal = 0;

void NoteStop(int signo) {
    theStopSignal = signo;
}

struct StopSignals {
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3] = {};

    StopSignals() {
        theStopSignal = 0;
        struct sigaction action = {};
        action.sa_handler = NoteStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &saved[i]);
    }
    ~StopSignals() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// Where the save's notices go while a set runs (the board holds a record, or values could
// not be confirmed): the command's standard error.
FILE* theNoticeStream = stderr;

void NoticeToStream(const char* text) {
    std::fprintf(theNoticeStream, "%s: %s\n", kCommandName, text);
    std::fflush(theNoticeStream);
}

bool StopRequested() {
    return theStopSignal != 0;
}

std::string Records(int64_t count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

int List(const Run& run, UserStore& store, const SlotsRequest& request) {
    WriteListStart(request.format, run.out);
    for (TypedNumber n = request.first; n <= request.last; ++n) {
        UserRecord record;
        const auto number = static_cast<RecordNumber>(n);
        if (!ReadUserRecord(store, number, record))
            return run.FailAndClose(kUserFileReadFailed, store);
        WriteListRecord(record, number, request.format, n == request.first, run.out);
    }
    WriteListEnd(request.format, run.out);
    return run.Finish(store);
}

int DryRun(const Run& run, UserStore& store, const SlotsRequest& request) {
    int64_t changed = 0;
    for (TypedNumber n = request.first; n <= request.last; ++n) {
        UserRecord record;
        const auto number = static_cast<RecordNumber>(n);
        if (!ReadUserRecord(store, number, record))
            return run.FailAndClose(kUserFileReadFailed, store);
        ListLine line;
        line.Add("record ");
        line.Number(number);
        line.Add(" (");
        line.Name(UserName(record), SlotsFormat::Tsv);
        line.Add("):");
        bool differs = false;
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
            if (!(request.slots & SlotBit(slot))) continue;
            const uint8_t now = CallSpreadSlot(record, slot);
            if (now == request.values[slot]) continue;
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
    std::fprintf(run.out, "dry run: %s would be written, %lld of them changed; nothing written\n",
                 Records(request.last - request.first + 1).c_str(),
                 static_cast<long long>(changed));
    return run.Finish(store);
}

// The editor's reports of a failed save.
int SaveFailed(const Run& run, UserStore& store, const SaveResult& result) {
    switch (result.failure) {
        case SaveFailure::None:
            break;
        case SaveFailure::Access:
            return run.Fail(kUserFileAccessFailed);  // the open for reading is gone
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
            return run.FailAndClose(kUserFileCloseFailed, store);
    }
    if (result.closeFailed) run.Fail(kUserFileCloseFailed);
    if (!CloseUserStore(store)) run.Fail(kUserFileCloseFailed);
    return kExitFileFailure;
}

int Set(const Run& run, UserStore& store, const SlotsRequest& request) {
    UserRecord values;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (request.slots & SlotBit(slot)) SetCallSpreadSlot(values, slot, request.values[slot]);
    // One flush after the last record makes the whole set durable; a flush per record would
    // cost a disk round trip for each of up to 65535 records.
    store.deferSync = true;
    theNoticeStream = run.err;
    store.hooks.notice = NoticeToStream;
    store.hooks.stopWaiting = StopRequested;
    StopSignals signals;
    int64_t written = 0;
    int code = kExitNormal;
    for (TypedNumber n = request.first; n <= request.last && code == kExitNormal; ++n) {
        if (theStopSignal != 0) {
            code = 128 + theStopSignal;
            break;
        }
        const SaveResult result =
            SaveUserRecord(store, static_cast<RecordNumber>(n), values, request.slots);
        if (result.failure != SaveFailure::None) {
            // What went out before the failure is made durable before the end all the same.
            if (result.readerOpen) SyncUserStore(store);
            code = SaveFailed(run, store, result);
        } else {
            ++written;
        }
    }
    // Records written while the board held them are checked once the board lets go (at once
    // after a signal), before the one flush makes everything durable.
    if (code == kExitNormal || code > 128) {
        const SaveResult confirmed = ConfirmSaves(store, /*waitForBoard=*/code == kExitNormal);
        if (confirmed.failure != SaveFailure::None) code = SaveFailed(run, store, confirmed);
    }
    if (code == kExitNormal || code > 128) {
        if (!SyncUserStore(store)) code = run.FailAndClose(kUserFileWriteFailed, store);
    }
    // A value the board may have written over is no success: the script must hear of it.
    if (code == kExitNormal && store.unconfirmedCount > 0) {
        std::fprintf(run.err, "%s: %s could not be confirmed: the board holds %s\n", kCommandName,
                     Records(store.unconfirmedCount).c_str(),
                     store.unconfirmedCount == 1 ? "it" : "them");
        code = kExitFileFailure;
        if (!CloseUserStore(store)) run.Fail(kUserFileCloseFailed);
    }
    if (code == kExitNormal) {
        std::fprintf(run.out, "%s written\n", Records(written).c_str());
        return run.Finish(store);
    }
    std::fprintf(run.err, "%s: %s written before the %s\n", kCommandName, Records(written).c_str(),
                 code > 128 ? "signal" : "failure");
    if (code > 128 && !CloseUserStore(store)) run.Fail(kUserFileCloseFailed);
    std::fflush(run.out);
    return code;
}

int Perform(const Run& run, SlotsRequest& request) {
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
    for (const TypedNumber record : {request.first, request.last}) {
        if (record >= 1 && record <= highest) continue;
        CloseUserStore(store);
        const std::string& text = record == request.first ? request.firstText : request.lastText;
        std::fprintf(run.err, "%s: record %s is outside 1-%d\n", kCommandName, text.c_str(),
                     static_cast<int>(highest));
        return kExitUsage;
    }
    if (request.verb == SlotsVerb::List) return List(run, store, request);
    if (request.dryRun) return DryRun(run, store, request);
    return Set(run, store, request);
}

}  // namespace

int RunSlots(int wordCount, const char* const* words, std::FILE* out, std::FILE* err) {
    const int information = SlotsInformationWord(wordCount, words);
    if (information >= 0) return AnswerInformation(words[information], kCommandName, kHelp, out);
    SlotsRequest request;
    try {
        request = ParseSlotsCommandLine(wordCount, words);
    } catch (const SlotsUsageError& error) {
        std::fprintf(err, "%s: %s\nTry '%s --help'.\n", kCommandName, error.message.c_str(),
                     kCommandName);
        return kExitUsage;
    }
    // The editor's loader of STATUS.DAT reports a failure on the console and ends the
    // program; here it writes on a console of its own, whose text then goes to err.
    const Run run{out, err};
    HeadlessConsole console;
    try {
        return Perform(run, request);
    } catch (const ProgramEnd&) {
        CopyConsoleText(err);
        return kExitFileFailure;
    }
}
