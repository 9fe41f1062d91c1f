#include "5_app/slots.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_host/host_failure.h"
#include "2_host/lockless_holders.h"
#include "3_data/name_index.h"
#include "3_data/save_protocol.h"
#include "3_data/status_file.h"
#include "3_data/user_file.h"
#include "5_app/help.h"
#include "5_app/slots_command_line.h"
#include "5_app/slots_formats.h"

namespace {

constexpr const char* kCommandName = "nurvak-slots";

// A size query that failed is told as the editor tells it, by its run-time error.
const std::string kSizeFailedText = [] {
    const ShortString text = RuntimeErrorText(kRuntimeDiskRead);
    return std::string(reinterpret_cast<const char*>(text.chars), text.length);
}();
const char* const kSizeFailed = kSizeFailedText.c_str();

}  // namespace

const char* const kSlotsHelpText =
    "Usage: nurvak-slots list DIR [--records A-B | --user N | --name TEXT]\n"
    "                         [--format tsv|csv|json]\n"
    "       nurvak-slots set DIR RECORD SLOT=VALUE [SLOT=VALUE ...] [OPTIONS]\n"
    "       nurvak-slots set DIR --records A-B | --all | --user N | --name TEXT\n"
    "                        SLOT=VALUE [SLOT=VALUE ...] [OPTIONS]\n"
    "       nurvak-slots apply DIR FILE [--format tsv|csv|json] [OPTIONS]\n"
    "       nurvak-slots --help | --version\n"
    "OPTIONS: --wait SECONDS (0 to 3600, default 5; 0 tries once), --dry-run,\n"
    "         --risk-lost-changes\n"
    "\n"
    "Lists or sets the call spreads (slots 1-15, values 0-255) of the board's\n"
    "USER.LST, found through DIR\\STATUS.DAT as nurvak finds it (a host path or a\n"
    "DOS name). Records are 1 to the highest record number. --user N picks the\n"
    "records of user number N, --name TEXT those whose name is TEXT (a-z and A-Z\n"
    "alike, every other character exactly, as the board compares names); set needs\n"
    "exactly one.\n"
    "set stores only the named slots. apply puts back what list wrote (FILE, or -\n"
    "for standard input, in any of its formats, also as a spreadsheet saves CSV),\n"
    "each row into the record of the same user, found by name as the board knows\n"
    "him (followed when a pack moved and renumbered him; a name at several records\n"
    "or a deleted record no longer deleted is not written), writing only records\n"
    "whose slots differ (compared first without a lock; only stretches holding such\n"
    "a row are locked); the whole FILE is checked first. Keep a copy before a bulk\n"
    "change with 'list DIR > before.tsv', and put it back with\n"
    "'apply DIR before.tsv'.\n"
    "Records are written 64 at a time under one lock (one at a time beside a lock\n"
    "the board holds), merged with what the board wrote, never without a lock: a\n"
    "record the board holds for longer than --wait is not written (after the first\n"
    "such, later records are tried without waiting and the held ones once more at\n"
    "the end). --dry-run shows what would change and writes nothing. Beside a\n"
    "program that keeps USER.LST open and passes no record locks on (DOSBox),\n"
    "nothing is written until it closes the file (waiting as long as --wait says),\n"
    "unless --risk-lost-changes is given. Options\n"
    "may stand anywhere after the command word; --option=value is --option value;\n"
    "-- ends the options.\n"
    "\n"
    "Environment:\n"
    "  NURVAK_DRIVE_A .. NURVAK_DRIVE_Z  host directory of a DOS drive\n"
    "  NURVAK_LOCKLESS_BOARD             1: the board passes no record locks\n"
    "\n"
    "Exit status:\n"
    "  0           done: every record listed or written\n"
    "  1           a file failure, such as \"Unable to access USER.LST!\", and the\n"
    "              host path tried and why; a lock call that failed; standard output\n"
    "              that could not be written; a record, or the user of a row of apply\n"
    "              or of set --user or --name, that could not be placed (no longer in\n"
    "              USER.LST, or his name at several records), not written\n"
    "  2           a usage error, a set whose --user or --name matches no record or\n"
    "              several, or a FILE that apply refuses; nothing written\n"
    "  70          an internal error, named on standard error\n"
    "  75          records held by the board past the wait, not written (run again);\n"
    "              or a program beside that passes no record locks on\n"
    "  128+signal  SIGINT, SIGTERM or SIGHUP stopped set or apply between records\n"
    "\n"
    "The full manual: man nurvak-slots\n";

namespace {

struct Run {
    std::FILE* out;
    std::FILE* err;

    // A file failure: its line, then the host path tried and why (and the hint, when the
    // set-up may be behind it).
    int Fail(const char* message, const char* hint = nullptr) const {
        KeepFailureReport(message, hint);
        for (int i = 0; i < KeptFailureLineCount(); ++i)
            std::fprintf(err, "%s: %s\n", kCommandName, KeptFailureLine(i));
        ForgetKeptFailureLines();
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
        if (std::fflush(out) != 0 || std::ferror(out)) return OutputFailed();
        return kExitNormal;
    }
    int OutputFailed() const {
        Say("could not write the standard output");
        return kExitFileFailure;
    }
};

// A set or apply stops between two records on SIGINT, SIGTERM or SIGHUP, after a flush of
// what it wrote.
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

// Where the save's notices go while a set runs (the board holds a record): the command's
// standard error.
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

// "record 5 (NAME, user 5)", the name as TSV shows it.
std::string Describe(RecordNumber n, const ShortString& name, int16_t user) {
    ListLine line;
    line.Add("record ");
    line.Number(n);
    line.Add(" (");
    line.Name(name, SlotsFormat::Tsv);
    line.Add(", user ");
    line.Number(user);
    line.Add(')');
    return std::string(line.text, line.length);
}

std::string Describe(RecordNumber n, const UserRecord& record) {
    return Describe(n, UserName(record), UserNumber(record));
}

// The records of USER.LST read a batch at a time through the open for reading, with one look
// at the name a batch: a file the board replaced meanwhile is followed from the next batch.
struct RecordBatches {
    static constexpr int kRecords = 256;
    UserRecord records[kRecords];
    int32_t first = -1, count = 0;
    int64_t readAtMs = 0;           // when the batch was read
    FileStanding standing;          // the file it was read from, as it stood then
    const char* failure = nullptr;  // the message, once a batch could not be had

    // Record n, or nullptr when the file ends before it or on a failure.
    const UserRecord* Get(UserStore& store, int32_t n) {
        if (n >= first && n < first + count) return &records[n - first];
        count = 0;
        uint64_t size = 0;
        if (!FollowUserStore(store)) {
            failure = kUserFileAccessFailed;
            return nullptr;
        }
        if (!StandingOf(store, standing)) {
            failure = kSizeFailed;
            return nullptr;
        }
        size = standing.size;
        const int32_t highest = HighestRecordNumber(size);
        if (n > highest) return nullptr;
        const int32_t wanted = std::min<int32_t>(kRecords, highest - n + 1);
        if (!ReadHostFile(store.reader, records, static_cast<uint32_t>(wanted) * kUserRecordSize,
                          uint64_t{static_cast<uint32_t>(n)} * kUserRecordSize)) {
            failure = kUserFileReadFailed;
            return nullptr;
        }
        first = n;
        count = wanted;
        readAtMs = HostClockMs();
        return &records[0];
    }
    // Forgets what was read: the next Get reads the file as it is now.
    void Forget() { count = 0; }
};

// Whether the record is the user that --user or --name asks for. Names are compared as the
// board compares them at a logon (a to z stand for A to Z, every other byte as it is), and a
// deleted record holds no name.
bool Selected(const UserRecord& record, const SlotsRequest& request) {
    if (request.byUser) return UserNumber(record) == request.user;
    return RecordHasName(record, request.name);
}

bool Selecting(const SlotsRequest& request) {
    return request.byUser || request.byName;
}

std::string Selection(const SlotsRequest& request) {
    return request.byUser ? "--user " + request.userText : "--name " + Quoted(request.nameText);
}

int List(const Run& run, UserStore& store, const SlotsRequest& request) {
    // Nothing has gone out yet. The lines are gathered in a buffer of their own, some 30 KB
    // a write: a buffer of the stream's own would only copy them once more.
    std::setvbuf(run.out, nullptr, _IONBF, 0);
    RecordBatches batches;
    WriteListStart(request.format, run.out);
    static ListLine lines;
    lines.length = 0;
    bool firstRecord = true;
    for (TypedNumber n = request.first; n <= request.last; ++n) {
        const UserRecord* record = batches.Get(store, static_cast<int32_t>(n));
        if (record == nullptr) {
            if (batches.failure != nullptr) return run.FailAndClose(batches.failure, store);
            break;  // the board shortened the file meanwhile
        }
        if (Selecting(request) && !Selected(*record, request)) continue;
        WriteListRecord(*record, static_cast<RecordNumber>(n), request.format, firstRecord, lines,
                        run.out);
        firstRecord = false;
    }
    lines.WriteTo(run.out);
    WriteListEnd(request.format, run.out);
    return run.Finish(store);
}

// The one record that --user or --name names for a set, with its user. Gives -1 when there
// is exactly one; else the exit code, after naming the matches.
int SelectOne(const Run& run, UserStore& store, const SlotsRequest& request, RecordNumber& n,
              VisitIdentity& who) {
    RecordBatches batches;
    std::vector<std::string> matches;
    for (int32_t record = 1;; ++record) {
        const UserRecord* at = batches.Get(store, record);
        if (at == nullptr) {
            if (batches.failure != nullptr) return run.FailAndClose(batches.failure, store);
            break;
        }
        if (!Selected(*at, request)) continue;
        if (matches.empty()) {
            n = static_cast<RecordNumber>(record);
            who = IdentityOf(*at);
            who.seen = batches.standing;
        }
        matches.push_back(Describe(static_cast<RecordNumber>(record), *at));
    }
    if (matches.size() == 1) return -1;
    if (matches.empty()) {
        run.Say(Selection(request) + " matches no record; nothing written");
    } else {
        run.Say(Selection(request) + " matches " + Records(static_cast<int64_t>(matches.size())) +
                "; nothing written:");
        for (const std::string& match : matches) run.Say("  " + match);
    }
    if (!CloseUserStore(store)) run.Fail(kUserFileCloseFailed);
    return kExitUsage;
}

// "slot 2: 12 -> 22, slot 3: 13 -> 23" for the slots in mask.
void AddChanges(ListLine& line, const UserRecord& now, const uint8_t* values, SlotMask mask) {
    bool first = true;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
        if (!(mask & SlotBit(slot))) continue;
        line.Add(first ? " slot " : ", slot ");
        line.Number(slot);
        line.Add(": ");
        line.Number(CallSpreadSlot(now, slot));
        line.Add(" -> ");
        line.Number(values[slot - 1]);
        first = false;
    }
}

// The slots in mask whose values differ from the record's.
SlotMask Differing(const UserRecord& record, const uint8_t* values, SlotMask mask) {
    // Slot k at kCallSpreadOffset + k: fifteen bytes side by side, compared for every row of
    // a listing of the whole file.
    const uint8_t* slots = record.bytes + kCallSpreadOffset + 1;
    SlotMask differing = 0;
    for (int k = 0; k < kCallSpreadSlots; ++k)
        if (slots[k] != values[k]) differing |= SlotBit(k + 1);
    return differing & mask;
}

int SetDryRun(const Run& run, UserStore& store, const SlotsRequest& request) {
    RecordBatches batches;
    int64_t changed = 0, records = 0;
    for (TypedNumber n = request.first; n <= request.last; ++n) {
        const UserRecord* record = batches.Get(store, static_cast<int32_t>(n));
        if (record == nullptr) return run.FailAndClose(kUserFileReadFailed, store);
        ++records;
        const SlotMask differing = Differing(*record, request.values + 1, request.slots);
        if (differing == 0) continue;
        ListLine line;
        line.Add("record ");
        line.Number(static_cast<int32_t>(n));
        line.Add(" (");
        line.Name(UserName(*record), SlotsFormat::Tsv);
        line.Add("):");
        AddChanges(line, *record, request.values + 1, differing);
        line.Add('\n');
        line.WriteTo(run.out);
        ++changed;
    }
    std::fprintf(run.out, "dry run: %s would be written, %lld of them changed; nothing written\n",
                 Records(records).c_str(), static_cast<long long>(changed));
    return run.Finish(store);
}

// Why a user could not be placed, by the rule of who a record holds: his name at several
// records, a deleted record that is no longer deleted there, or no record with his name (and
// who stands at his record now, if anyone).
std::string NotPlaced(const UserPlacing& placing, bool deleted, RecordNumber n) {
    const UserHolder& holder = placing.holder;
    if (holder.kind == UserHolder::Several) {
        std::string text = "the name stands at " + Records(holder.count) + " now (";
        for (int i = 0; i < std::min(holder.count, UserHolder::kNamed); ++i)
            text += (i ? ", " : "") + std::to_string(holder.records[i]);
        if (holder.count > UserHolder::kNamed) text += ", ...";
        return text + ")";
    }
    if (deleted) return "record " + std::to_string(n) + " is no longer a deleted record";
    std::string text = "the user is no longer in USER.LST";
    if (!placing.otherThere) return text;
    ListLine line;
    line.Name(placing.otherName, SlotsFormat::Tsv);
    return text + " (record " + std::to_string(n) + " holds " +
           std::string(line.text, line.length) + " now)";
}

// The editor's reports of a failed save.
void ReportFailure(const Run& run, const SaveResult& result) {
    if (result.failure == SaveFailure::None) return;
    const SaveFailureReport report = ReportOfSaveFailure(result.failure);
    run.Fail(report.runtimeError != 0 ? kSizeFailed : report.message);
    if (result.closeFailed && result.failure != SaveFailure::Close) run.Fail(kUserFileCloseFailed);
}

// One record to write: where it was, whose it is (none: whoever stands there), and the slots.
struct Change {
    RecordNumber n = 0;
    RecordNumber listed = 0;  // where apply's row found the user; 0: n
    bool haveWho = false;
    VisitIdentity who;
    UserRecord edited;
    SlotMask stored = 0;
};

// How the records of a set or apply went, counted exactly.
struct Tally {
    int64_t written = 0, moved = 0, unchanged = 0, held = 0, gone = 0, failed = 0, notTried = 0;
    bool flushFailed = false;
    int signal = 0;
};

// Writes the changes one by one through the editor's save, never without the lock. After
// the first record the board holds past the wait, later ones are tried once without waiting;
// the held ones are tried again at the end, all within one more wait.
struct Writer {
    const Run& run;
    UserStore& store;
    int waitMs;
    Tally tally;
    bool waited = false;  // a wait ran out: the rest of the pass tries once
    std::vector<size_t> held;
    bool stopped = false;    // a failure or a signal: nothing more is tried
    int64_t savedAlone = 0;  // records saved one at a time (each may have waited)

    // Makes the change for item; false when there is nothing to write (told and counted).
    using MakeChange = bool (*)(void* context, size_t item, Change& change);

    void Save(size_t item, const Change& change, long wait, bool lastPass) {
        SaveOptions options;
        options.waitMs = static_cast<int>(wait);
        options.forceWhenHeld = false;
        options.sync = false;
        options.keep = false;
        const SaveResult result =
            SaveRecord(store, change.n, change.haveWho ? &change.who : nullptr, change.edited,
                       change.stored, options);
        const ShortString name = MakeText(change.who.name + 1, change.who.name[0]);
        const RecordNumber listed = change.listed != 0 ? change.listed : change.n;
        const RecordNumber at = result.outcome == SaveOutcome::Moved ? result.record : change.n;
        switch (result.outcome) {
            case SaveOutcome::Written:
            case SaveOutcome::WrittenHeld:
            case SaveOutcome::Moved:
                ++tally.written;
                if (at == listed) break;
                ++tally.moved;
                run.Say(Describe(listed, name, change.who.userNumber) + " is now record " +
                        std::to_string(at) + ": written there");
                break;
            case SaveOutcome::UserNotFound:
            case SaveOutcome::UserAmbiguous:
                ++tally.gone;
                run.Say(Describe(listed, name, change.who.userNumber) + ": " +
                        NotPlaced(result.placing, IsDeletedUser(change.who), result.record) +
                        "; not written");
                break;
            case SaveOutcome::RecordGone:
                ++tally.gone;
                run.Say("record " + std::to_string(change.n) +
                        " is no longer in USER.LST (the file shrank); not written");
                break;
            case SaveOutcome::Held:
                if (lastPass) {
                    ++tally.held;
                    run.Say("record " + std::to_string(change.n) +
                            ": the board held it past the wait; not written");
                    break;
                }
                if (!waited && wait > 0)
                    run.Say("the board held record " + std::to_string(change.n) +
                            " past the wait: the records after it are tried without waiting, and "
                            "the held ones once more at the end");
                waited = true;
                held.push_back(item);
                break;
            case SaveOutcome::Failed:
                ++tally.failed;
                ReportFailure(run, result);
                stopped = true;
                break;
        }
    }

    bool Stop() {
        if (theStopSignal == 0) return false;
        tally.signal = theStopSignal;
        stopped = true;
        return true;
    }

    // The records of one stretch, first to first + span - 1, with the item each stands for
    // (kNoItem: none, not written), and what the caller makes of each under the lock.
    static constexpr int64_t kNoItem = -1;
    using Choose = StretchChoice (*)(void* context, size_t item, UserRecord& record,
                                     const FileStanding& now);
    struct Stretch {
        RecordNumber first = 0;
        int span = 0;
        int64_t item[kStretchRecords] = {};
        bool alone[kStretchRecords] = {};
        int kept = 0;  // records choose found with nothing to write (told and counted)
        Choose choose = nullptr;
        void* context = nullptr;

        static StretchChoice Visit(void* self, RecordNumber n, UserRecord& record,
                                   const FileStanding& now) {
            auto& stretch = *static_cast<Stretch*>(self);
            const int i = n - stretch.first;
            if (stretch.item[i] == kNoItem) return StretchChoice::Keep;
            const StretchChoice choice =
                stretch.choose(stretch.context, static_cast<size_t>(stretch.item[i]), record, now);
            stretch.alone[i] = choice == StretchChoice::Alone;
            if (choice == StretchChoice::Keep) ++stretch.kept;
            return choice;
        }
    };

    // One record at a time, through the editor's save, with its wait.
    void SaveAlone(size_t item, MakeChange make, void* context) {
        ++savedAlone;
        Change change;
        if (make(context, item, change)) Save(item, change, waited ? 0 : waitMs, false);
    }

    // A stretch under one lock. Only where the board holds a lock in its range are its
    // records saved one at a time, each with its own wait, so a held record costs the wait
    // and its neighbours nothing; so are the records that another user took meanwhile (the
    // save follows the user) and those the file no longer holds (told so).
    void SaveStretchOf(Stretch& stretch, MakeChange make, void* context) {
        int items = 0;
        for (int i = 0; i < stretch.span; ++i) items += stretch.item[i] != kNoItem;
        if (stopped || Stop()) {
            tally.notTried += items;
            return;
        }
        const StretchResult result =
            SaveStretch(store, stretch.first, stretch.span, StretchVisit{Stretch::Visit, &stretch});
        tally.written += result.written;
        if (result.written > 0) Written(stretch.first, stretch.first + stretch.span);
        if (result.outcome == StretchOutcome::Failed) {
            SaveResult failed;
            failed.failure = result.failure;
            failed.closeFailed = result.closeFailed;
            ++tally.failed;
            ReportFailure(run, failed);
            stopped = true;
            // The failed record counts as failed; every other one not written, nor found with
            // nothing to write, was not tried.
            tally.notTried += std::max(0, items - result.written - stretch.kept - 1);
            return;
        }
        for (int i = 0; i < stretch.span; ++i) {
            if (stretch.item[i] == kNoItem) continue;
            const bool alone =
                result.outcome == StretchOutcome::Held || i >= result.inFile || stretch.alone[i];
            if (!alone) continue;
            if (stopped || Stop()) {
                ++tally.notTried;
                continue;
            }
            SaveAlone(static_cast<size_t>(stretch.item[i]), make, context);
        }
    }

    // What was written goes on its way to the disk some 600 KB at a time, while the next
    // stretches are made: the one flush at the end then waits for little more than the last.
    static constexpr int32_t kWritebackRecords = 16 * kStretchRecords;
    int32_t unsentFrom = 0, unsentEnd = 0;
    void Written(int32_t first, int32_t end) {
        if (unsentEnd == 0 || first < unsentFrom || first > unsentEnd) {
            StartUserStoreWriteback(store, static_cast<RecordNumber>(unsentFrom), unsentEnd);
            unsentFrom = first;
        }
        unsentEnd = std::max(unsentEnd, end);
        if (unsentEnd - unsentFrom < kWritebackRecords) return;
        StartUserStoreWriteback(store, static_cast<RecordNumber>(unsentFrom), unsentEnd);
        unsentFrom = unsentEnd = 0;
    }

    // The held ones once more, all within one wait from now.
    void LastPass(MakeChange make, void* context) {
        const int64_t deadline = HostClockMs() + waitMs;
        for (size_t i = 0; i < held.size(); ++i) {
            if (stopped || Stop()) {
                tally.held += static_cast<int64_t>(held.size() - i);
                return;
            }
            Change change;
            if (!make(context, held[i], change)) continue;
            Save(held[i], change, std::max<int64_t>(0, deadline - HostClockMs()), true);
        }
    }

    // The one flush, the summary and the exit code.
    int Finish(const std::string& done) {
        if (tally.written > 0 && !stopped) tally.flushFailed = !SyncUserStore(store);
        if (tally.written > 0 && stopped) SyncUserStore(store);  // what went out is kept
        const bool closed = CloseUserStore(store);
        if (!closed) run.Fail(kUserFileCloseFailed);
        if (tally.flushFailed) run.Fail(kUserFileWriteFailed);
        const bool clean = closed && !tally.flushFailed && tally.failed == 0 && tally.held == 0 &&
                           tally.gone == 0 && tally.signal == 0;
        if (clean) {
            std::fprintf(run.out, "%s\n", done.c_str());
            if (std::fflush(run.out) != 0 || std::ferror(run.out)) return run.OutputFailed();
            return kExitNormal;
        }
        std::string summary = Records(tally.written) + " written";
        if (tally.flushFailed) summary += " (the flush to disk failed)";
        summary += ", " + std::to_string(tally.held) + " held by the board and not written";
        if (tally.gone > 0)
            summary +=
                ", " + std::to_string(tally.gone) + " not written: the user or record is gone";
        summary += ", " + std::to_string(tally.failed) + " failed";
        if (tally.notTried > 0)
            summary += ", " + std::to_string(tally.notTried) + " not tried after the " +
                       (tally.signal ? "signal" : "failure");
        run.Say(summary);
        std::fflush(run.out);
        if (tally.failed > 0 || tally.flushFailed || !closed) return kExitFileFailure;
        if (tally.signal != 0) return 128 + tally.signal;
        if (tally.gone > 0) return kExitFileFailure;
        return kSlotsExitHeld;
    }
};

// Writes nothing beside a program that keeps USER.LST open and passes no locks on, unless
// told to go ahead: no lock can keep its older copy of a record from landing on ours. The
// wait for held records waits for it too: the kernel says when it closes the file.
bool LocklessHolderStops(const Run& run, UserStore& store, const SlotsRequest& request) {
    HolderWatch holders;
    StartHolderWatch(store.path, store.reader, holders);
    struct Stop {
        HolderWatch& holders;
        ~Stop() { StopHolderWatch(holders); }
    } stop{holders};
    if (holders.holder.pid == 0) return false;
    const LocklessHolder holder = holders.holder;
    std::string who = std::string(holder.program);
    if (holder.pid > 0) who += " (process " + std::to_string(holder.pid) + ")";
    who += " keeps USER.LST open and passes no record locks on: ";
    if (request.riskLostChanges) {
        run.Say(who + "its copy of a record may undo what is written now (--risk-lost-changes)");
        return false;
    }
    if (request.waitMs > 0) {
        run.Say(who + "waiting up to " + std::to_string((request.waitMs + 999) / 1000) +
                " s for it to close the file");
        const int64_t deadline = HostClockMs() + request.waitMs;
        for (;;) {
            const int64_t left = deadline - HostClockMs();
            if (left <= 0) break;
            // In the kernel until the file's news or the end of the wait; a signal ends it.
            AwaitFileWatch(holders.watch, holders.watch.reach == WatchReach::Everything
                                              ? static_cast<int>(left)
                                              : static_cast<int>(std::min<int64_t>(left, 250)));
            UpdateHolderWatch(holders, store.path, store.reader);
            if (holders.holder.pid == 0) return false;
        }
        run.Say(who +
                "it kept the file open through the wait; nothing written (--risk-lost-changes "
                "writes anyway)");
    } else {
        run.Say(who +
                "its copy of a record would undo what is written; nothing written "
                "(--risk-lost-changes writes anyway)");
    }
    if (!CloseUserStore(store)) run.Fail(kUserFileCloseFailed);
    return true;
}

void PrepareWrites(const Run& run, UserStore& store) {
    // One open for writing for the whole run, and one flush after the last record; a flush
    // per record would cost a disk round trip for each of up to 65535 records.
    store.holdWriter = true;
    theNoticeStream = run.err;
    store.hooks.notice = NoticeToStream;
    store.hooks.stopWaiting = StopRequested;
}

struct SetContext {
    const SlotsRequest* request;
    UserRecord values;
    bool haveWho = false;
    VisitIdentity who;
};

bool MakeSetChange(void* context, size_t item, Change& change) {
    const auto& set = *static_cast<const SetContext*>(context);
    change.n = static_cast<RecordNumber>(set.request->first + static_cast<TypedNumber>(item));
    change.haveWho = set.haveWho;
    change.who = set.who;
    change.edited = set.values;
    change.stored = set.request->slots;
    return true;
}

// Whether the rule of who a record holds places the user at record n, as the stretch read it
// under its lock; false leaves the record to the save that follows the user.
bool PlacedHere(const UserHolder& holder, RecordNumber n) {
    return holder.kind == UserHolder::One && holder.record == n;
}

// Under a stretch's lock: the record gets the values, when it holds the selected user.
StretchChoice ChooseSet(void* context, size_t item, UserRecord& record, const FileStanding& now) {
    const auto& set = *static_cast<const SetContext*>(context);
    if (set.haveWho) {
        const auto n =
            static_cast<RecordNumber>(set.request->first + static_cast<TypedNumber>(item));
        const UserSearch search(set.who, n, SinceSeen(set.who.seen, now), &record);
        if (!search.Decided() || !PlacedHere(search.Result(), n)) return StretchChoice::Alone;
    }
    CopySlots(record, set.values, set.request->slots);
    return StretchChoice::Write;
}

int Set(const Run& run, UserStore& store, const SlotsRequest& request, const VisitIdentity* who) {
    if (LocklessHolderStops(run, store, request)) return kSlotsExitHeld;
    SetContext context{&request, {}, who != nullptr, who ? *who : VisitIdentity{}};
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (request.slots & SlotBit(slot))
            SetCallSpreadSlot(context.values, slot, request.values[slot]);
    PrepareWrites(run, store);
    StopSignals signals;
    Writer writer{run, store, request.waitMs, Tally{}, false, {}, false};
    for (TypedNumber first = request.first; first <= request.last; first += kStretchRecords) {
        Writer::Stretch stretch;
        stretch.first = static_cast<RecordNumber>(first);
        stretch.span =
            static_cast<int>(std::min<TypedNumber>(kStretchRecords, request.last - first + 1));
        for (int i = 0; i < stretch.span; ++i) stretch.item[i] = first - request.first + i;
        stretch.choose = ChooseSet;
        stretch.context = &context;
        writer.SaveStretchOf(stretch, MakeSetChange, &context);
    }
    writer.LastPass(MakeSetChange, &context);
    return writer.Finish(Records(writer.tally.written) + " written");
}

// --- apply ---------------------------------------------------------------------------------

// The name of a listing's row as a record holds it: a length byte, then the characters.
void ListedName(const SpreadRows& rows, size_t item, uint8_t* name) {
    const SpreadRows::Packed& row = rows.packed[item];
    name[0] = row.nameLength;
    std::memcpy(name + 1, rows.names.data() + row.nameAt, row.nameLength);
}

struct ApplyContext {
    const Run* run;
    UserStore* store;
    const SpreadRows* rows;
    RecordBatches batches;
    // Which live records hold each name (as the board compares names), made at the first row
    // and again whenever the file is no longer the one it was made from: a row's user is
    // found by name, whatever record and number a pack gave him.
    NameIndex where;
    FileStanding indexed;
    bool dryRun = false;
    int64_t wouldWrite = 0, gone = 0, unchanged = 0;
    // The first making of the index also compares: which row each record was listed in
    // (-1: none), and the rows with nothing to write: found at their record with the name and
    // every slot as listed, and then (once the whole file is indexed, Apply) only those whose
    // name stands nowhere else. Such a row needs no lock, and a stretch of nothing but such
    // rows is not locked at all.
    std::vector<int32_t> rowAt;
    std::vector<bool> nothingToWrite;
    const char* failure = nullptr;

    static constexpr int64_t kFreshMs = 100;

    bool Index() {
        ClearNameIndex(where, 0);
        batches.Forget();
        for (int32_t n = 1;; ++n) {
            const UserRecord* record = batches.Get(*store, n);
            if (record == nullptr) break;
            if (n == 1) {
                indexed = batches.standing;
                ClearNameIndex(where, static_cast<size_t>(indexed.size / kUserRecordSize));
            }
            if (static_cast<size_t>(n) < rowAt.size() && rowAt[static_cast<size_t>(n)] >= 0) {
                // A row of a deleted record is that record while it is still deleted; any
                // other row, a live record with its name (alone, as the index says later).
                const auto item = static_cast<size_t>(rowAt[static_cast<size_t>(n)]);
                const SpreadRows::Packed& row = rows->packed[item];
                uint8_t name[256];
                ListedName(*rows, item, name);
                const bool placed =
                    row.user == 0 ? IsDeletedRecord(*record) : RecordHasName(*record, name);
                nothingToWrite[item] = placed && Differing(*record, row.slots, 0xFFFE) == 0;
            }
            AddRecordName(where, static_cast<RecordNumber>(n),
                          IsDeletedRecord(*record) ? nullptr : record->bytes + kUserNameOffset);
        }
        FinishNameIndex(where);
        failure = batches.failure;
        return failure == nullptr;
    }

    // Where the row's user stands now by the rule of who a record holds (a listing's row is
    // looked for as after a pack), with the record as read just now; -1 when he cannot be
    // placed (told), -2 on a failure.
    int32_t Locate(const SpreadRow& row, VisitIdentity& who, const UserRecord*& record) {
        // Whether a row differs is decided on a read from just before its save: a batch read
        // before a wait for a held record may miss what the board wrote meanwhile.
        if (HostClockMs() - batches.readAtMs > kFreshMs) batches.Forget();
        record = batches.Get(*store, row.record);
        if (batches.failure != nullptr) return failure = batches.failure, -2;
        // Most rows find their user in place, his name nowhere else: the index says so at once.
        if (indexed.known && record != nullptr && !IsDeletedUser(who) &&
            SinceSeen(indexed, batches.standing) == FileSince::Same &&
            RecordHasName(*record, who.name) && AloneAt(where, row.record, who.name)) {
            who.seen = batches.standing;
            return row.record;
        }
        UserHolder holder;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The index goes with the file it was made from: a pack meanwhile makes it again.
            if ((!indexed.known || attempt == 1 ||
                 SinceSeen(indexed, batches.standing) != FileSince::Same) &&
                !Index())
                return -2;
            record = batches.Get(*store, row.record);
            if (batches.failure != nullptr) return failure = batches.failure, -2;
            UserSearch search(who, row.record, FileSince::Packed, record);
            const UserHolder at = HoldersOf(where, who.name);
            if (!search.Decided())
                for (int i = 0; i < std::min(at.count, UserHolder::kNamed); ++i) {
                    const UserRecord* holding = batches.Get(*store, at.records[i]);
                    if (batches.failure != nullptr) return failure = batches.failure, -2;
                    if (holding != nullptr) search.Look(at.records[i], *holding);
                }
            holder = search.Result();
            // More holders than the index names: the count is the index's.
            if (!search.Decided() && at.count > holder.count) {
                holder.kind = UserHolder::Several;
                holder.count = at.count;
            }
            if (holder.kind == UserHolder::One) {
                record = batches.Get(*store, holder.record);
                if (batches.failure != nullptr) return failure = batches.failure, -2;
                if (record != nullptr && (IsDeletedUser(who) ? IsDeletedRecord(*record)
                                                             : RecordHasName(*record, who.name))) {
                    who.seen = batches.standing;
                    return holder.record;
                }
                continue;  // the file changed under the index: made again once
            }
            break;
        }
        ++gone;
        run->Say("line " + std::to_string(row.line) + ": " +
                 Describe(row.record, row.name, row.user) + ": " +
                 NotPlaced(PlacingOf(holder, who, record), IsDeletedUser(who), row.record) +
                 "; not written");
        return -1;
    }
};

VisitIdentity IdentityOfRow(const SpreadRow& row) {
    VisitIdentity who;
    who.userNumber = row.user;
    who.name[0] = row.name.length;
    std::memcpy(who.name + 1, row.name.chars, row.name.length);
    std::memcpy(who.slots, row.slots, sizeof who.slots);
    return who;
}

bool MakeApplyChange(void* context, size_t item, Change& change) {
    auto& apply = *static_cast<ApplyContext*>(context);
    const SpreadRow& row = (*apply.rows)[item];
    change.who = IdentityOfRow(row);
    change.haveWho = true;
    const UserRecord* record = nullptr;
    const int32_t at = apply.Locate(row, change.who, record);
    if (at < 0) return false;
    const auto n = static_cast<RecordNumber>(at);
    change.stored = Differing(*record, row.slots, 0xFFFE);
    if (change.stored == 0) return ++apply.unchanged, false;
    if (apply.dryRun) {
        ListLine line;
        line.Add("record ");
        line.Number(row.record);
        line.Add(" (");
        line.Name(row.name, SlotsFormat::Tsv);
        line.Add(")");
        if (n != row.record) {
            line.Add(", now record ");
            line.Number(n);
        }
        line.Add(':');
        AddChanges(line, *record, row.slots, change.stored);
        line.Add('\n');
        line.WriteTo(apply.run->out);
        ++apply.wouldWrite;
        return false;
    }
    // Where the user stands now; should the board move the user again before the lock, the
    // save follows once more.
    change.n = n;
    change.listed = row.record;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        SetCallSpreadSlot(change.edited, slot, row.slots[slot - 1]);
    return true;
}

// Under a stretch's lock: the row's slots go into its record when the record holds the row's
// user and differs; a record that holds another user now is left to the save that follows
// the user.
StretchChoice ChooseApply(void* context, size_t item, UserRecord& record, const FileStanding& now) {
    auto& apply = *static_cast<ApplyContext*>(context);
    const SpreadRow& row = (*apply.rows)[item];
    const VisitIdentity who = IdentityOfRow(row);
    // A row is looked for as after a pack: by name among the live records, which the index of
    // names (made from this same file) gives; a name it puts at another record or at several
    // goes through the save that follows the user and tells what became of him.
    UserSearch search(who, row.record, FileSince::Packed, &record);
    if (!search.Decided()) {
        if (!apply.indexed.known || SinceSeen(apply.indexed, now) != FileSince::Same ||
            !AloneAt(apply.where, row.record, who.name))
            return StretchChoice::Alone;
        search.Look(row.record, record);
    }
    if (!PlacedHere(search.Result(), row.record)) return StretchChoice::Alone;
    const SlotMask differing = Differing(record, row.slots, 0xFFFE);
    if (differing == 0) return ++apply.unchanged, StretchChoice::Keep;
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        if (differing & SlotBit(slot)) SetCallSpreadSlot(record, slot, row.slots[slot - 1]);
    return StretchChoice::Write;
}

int Apply(const Run& run, UserStore& store, const SlotsRequest& request, const SpreadRows& rows) {
    ApplyContext context;
    context.run = &run;
    context.store = &store;
    context.rows = &rows;
    context.dryRun = request.dryRun;
    if (request.dryRun) {
        for (size_t item = 0; item < rows.size(); ++item) {
            Change change;
            MakeApplyChange(&context, item, change);
            if (context.failure != nullptr) return run.FailAndClose(context.failure, store);
        }
        std::fprintf(run.out,
                     "dry run: %s would be written, %lld unchanged, %lld not found; "
                     "nothing written\n",
                     Records(context.wouldWrite).c_str(), static_cast<long long>(context.unchanged),
                     static_cast<long long>(context.gone));
        return run.Finish(store);
    }
    // The index of names, made once from the file as it stands, read without a lock as list
    // reads it, and every row compared on the way; a stretch in a file the board replaced
    // since leaves its rows to the save that follows each user (and makes it again).
    context.rowAt.assign(size_t{65536}, -1);
    context.nothingToWrite.assign(rows.size(), false);
    for (size_t item = 0; item < rows.size(); ++item)
        context.rowAt[static_cast<size_t>(rows.packed[item].record)] = static_cast<int32_t>(item);
    const bool indexed = context.Index();
    // What was compared holds only for one file, unchanged in size, from the first batch to
    // the last; and only for a name that stands at its record alone.
    const FileStanding& end = context.batches.standing;
    const bool sameFile = indexed && context.indexed.known && end.known &&
                          end.file == context.indexed.file && end.size == context.indexed.size;
    bool anyToWrite = false;
    for (size_t item = 0; indexed && item < rows.size(); ++item) {
        bool unchanged = false;
        // An equal row of a user found his name at its record in the read that made the index.
        if (sameFile && context.nothingToWrite[item])
            unchanged =
                rows.packed[item].user == 0 || HeldAlone(context.where, rows.packed[item].record);
        context.nothingToWrite[item] = unchanged;
        anyToWrite = anyToWrite || !unchanged;
    }
    context.rowAt = {};
    // Nothing to write: no look for a lock-less holder, no lock, no write.
    if (anyToWrite && LocklessHolderStops(run, store, request)) return kSlotsExitHeld;
    PrepareWrites(run, store);
    StopSignals signals;
    Writer writer{run, store, request.waitMs, Tally{}, false, {}, false};
    const size_t count = indexed ? rows.size() : 0;
    // A stretch is rows in rising record order within kStretchRecords of its first record (as
    // list writes them); rows in another order make stretches of one.
    for (size_t item = 0; item < count;) {
        Writer::Stretch stretch;
        stretch.first = rows.packed[item].record;
        std::fill(std::begin(stretch.item), std::end(stretch.item), Writer::kNoItem);
        int previous = -1;
        int64_t unchanged = 0, items = 0;
        for (; item < count; ++item) {
            const int i = rows.packed[item].record - stretch.first;
            if (i <= previous || i >= kStretchRecords) break;
            stretch.item[i] = static_cast<int64_t>(item);
            previous = i;
            ++items;
            unchanged += context.nothingToWrite[item];
        }
        // A stretch of rows found unchanged by the pass is neither locked nor read again, as
        // long as nothing has waited since the pass: after a wait, whether a row differs is
        // decided on a read from just before its save, under the stretch's lock (a stretch
        // with any other row is locked whole, and every row of it decided there).
        if (unchanged == items && writer.savedAlone == 0) {
            context.unchanged += unchanged;
            continue;
        }
        stretch.span = previous + 1;
        stretch.choose = ChooseApply;
        stretch.context = &context;
        writer.SaveStretchOf(stretch, MakeApplyChange, &context);
    }
    writer.LastPass(MakeApplyChange, &context);
    if (context.failure != nullptr) {
        ++writer.tally.failed;
        run.Fail(context.failure);
    }
    writer.tally.gone += context.gone;
    std::string done = Records(writer.tally.written) + " written";
    if (writer.tally.moved > 0)
        done += " (" + std::to_string(writer.tally.moved) + " where the user is now)";
    done += ", " + std::to_string(context.unchanged) + " unchanged";
    return writer.Finish(done);
}

// A listing read whole. A regular file is read into pages made ready all at once, one call
// for them all: its millions of bytes touched a page at a time, each the first time, cost
// more than the read itself. A stream grows as it is read.
struct ListingText {
    void* pages = MAP_FAILED;
    size_t pagesSize = 0;
    std::string grown;
    std::string_view text;

    ListingText() = default;
    ListingText(const ListingText&) = delete;
    ListingText& operator=(const ListingText&) = delete;
    ~ListingText() {
        if (pages != MAP_FAILED) ::munmap(pages, pagesSize);
    }
};

// FILE whole, from its path or standard input.
bool ReadWhole(const std::string& path, ListingText& listing, std::string& why) {
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = std::strerror(errno);
        return false;
    }
    // Past what any listing can take it is read no further (the reader refuses it by its
    // size), so an endless stream cannot fill the memory. A read of one byte more than a
    // regular file's size that comes back short has reached the end.
    struct stat status;
    bool whole = false, failed = false;
    if (::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const size_t most = std::min(static_cast<size_t>(status.st_size), kListingMostBytes) + 1;
        void* pages = ::mmap(nullptr, most, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (pages != MAP_FAILED) {
            listing.pages = pages;
            listing.pagesSize = most;
            auto* into = static_cast<char*>(pages);
            size_t got = 0;
            ssize_t n = 0;
            while (got < most && (n = ::read(fileno(file), into + got, most - got)) != 0) {
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) break;
                got += static_cast<size_t>(n);
            }
            failed = n < 0;
            // Past the bound already (the reader refuses it), or whole.
            whole = got > kListingMostBytes || got < most;
            listing.text = std::string_view(into, got);
            // Grown past its size since: the rest as from a stream, after what was read.
            if (!whole && !failed) listing.grown.assign(into, got);
        }
    }
    char buffer[65536];
    size_t got;
    if (!whole && !failed) {
        while (listing.grown.size() <= kListingMostBytes &&
               (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            listing.grown.append(buffer, got);
        failed = std::ferror(file) != 0;
        listing.text = listing.grown;
    }
    if (failed) why = std::strerror(errno);
    if (file != stdin) std::fclose(file);
    return !failed;
}

int Perform(const Run& run, SlotsRequest& request, const SpreadRows& rows) {
    ForgetHostFailure();
    ForgetKeptFailureLines();
    static StatusRecord status;
    const StatusReadResult loaded = ReadStatusFile(request.directory, status);
    if (loaded.failure != StatusFailure::None) {
        run.Fail(StatusFailureMessage(loaded.failure));
        if (loaded.closeFailed) run.Fail(kStatusFileCloseFailed);
        return kExitFileFailure;
    }
    UserStore store;
    // A listing only reads: which copy it lists must not depend on the right to write.
    const OpenMode probe = request.verb == SlotsVerb::List ? ReadDenyNone : ReadWriteCompat;
    if (!OpenUserStore(UserFileName(status, probe), store))
        return run.Fail(kUserFileAccessFailed, UserFileHint(status));
    uint64_t size = 0;
    if (!UserStoreSize(store, size)) return run.FailAndClose(kSizeFailed, store);
    const int32_t highest = HighestRecordNumber(size);
    // The editor's first read of record 1 fails the same way on a file without it.
    if (highest < 1) return run.FailAndClose(kUserFileReadFailed, store);
    if (request.verb == SlotsVerb::Apply) return Apply(run, store, request, rows);
    if (!request.ranged) {  // --all, a selection, or a list of every record
        request.first = 1;
        request.last = highest;
    }
    // A listing only reads: a range past the end lists the records there are.
    if (request.verb == SlotsVerb::List && request.first >= 1 && request.first <= highest &&
        request.last > highest)
        request.last = highest;
    for (const TypedNumber record : {request.first, request.last}) {
        if (record >= 1 && record <= highest) continue;
        CloseUserStore(store);
        const std::string& text = record == request.first ? request.firstText : request.lastText;
        std::fprintf(run.err, "%s: record %s is outside 1-%d\n", kCommandName, text.c_str(),
                     static_cast<int>(highest));
        return kExitUsage;
    }
    if (request.verb == SlotsVerb::List) return List(run, store, request);
    VisitIdentity who;
    if (Selecting(request)) {
        RecordNumber n = 0;
        const int code = SelectOne(run, store, request, n, who);
        if (code >= 0) return code;
        request.first = request.last = n;
    }
    if (request.dryRun) return SetDryRun(run, store, request);
    return Set(run, store, request, Selecting(request) ? &who : nullptr);
}

}  // namespace

int RunSlots(int wordCount, const char* const* words, std::FILE* out, std::FILE* err) {
    const int information = SlotsInformationWord(wordCount, words);
    if (information >= 0)
        return AnswerInformation(words[information], kCommandName, kSlotsHelpText, out);
    SlotsRequest request;
    try {
        request = ParseSlotsCommandLine(wordCount, words);
    } catch (const SlotsUsageError& error) {
        std::fprintf(err, "%s: %s\nTry '%s --help'.\n", kCommandName, error.message.c_str(),
                     kCommandName);
        return kExitUsage;
    }
    // apply checks the whole FILE before it looks at the board.
    SpreadRows rows;
    if (request.verb == SlotsVerb::Apply) {
        ListingText listing;
        std::string why;
        if (!ReadWhole(request.file, listing, why)) {
            std::fprintf(err, "%s: %s: %s; nothing written\n", kCommandName, request.file.c_str(),
                         why.c_str());
            return kExitUsage;
        }
        if (!ReadSpreadRows(listing.text, request.formatGiven, request.format, rows, why)) {
            std::fprintf(err, "%s: %s: %s; nothing written\n", kCommandName, request.file.c_str(),
                         why.c_str());
            return kExitUsage;
        }
    }
    return Perform(Run{out, err}, request, rows);
}
