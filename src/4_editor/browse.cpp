#include "4_editor/browse.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_console/console.h"
#include "2_console/runtime_error.h"
#include "2_host/host_failure.h"
#include "2_host/host_lock.h"
#include "2_host/lockless_holders.h"
#include "3_data/save_protocol.h"
#include "3_data/user_file.h"
#include "4_editor/colours.h"
#include "4_editor/keyboard.h"
#include "4_editor/notices.h"
#include "4_editor/slot_edit.h"
#include "4_editor/status_row.h"

namespace {

// A signal that came while a save waited for the board: the save goes on to write, and the
// program ends once it has.
int theSignalInSave = 0;

// The save's notices, in the notice colours on the row at the cursor, shown at once: the
// save does not pause for them.
void SaveNotice(const ShortString& text) {
    SetTextColour(kNoticeColour);
    WriteLine(text);
    SetTextColour(kLabelColour);
    try {
        Pause(0);
    } catch (const SignalEnd& end) {
        if (theSignalInSave == 0) theSignalInSave = end.signal;
    }
}

void SaveNotice(const char* text) {
    SaveNotice(MakeText(text));
}

bool SignalCame() {
    if (theSignalInSave != 0) return true;
    try {
        KeyWaiting();  // takes a signal that came (keys typed meanwhile stay waiting)
    } catch (const SignalEnd& end) {
        theSignalInSave = end.signal;
    }
    return theSignalInSave != 0;
}

void ThrowSignalInSave() {
    if (theSignalInSave == 0) return;
    const int signal = theSignalInSave;
    theSignalInSave = 0;
    throw SignalEnd{signal};
}

// A failure message at the cursor. Before the first record is drawn the window is the one
// row that the title banner leaves at the bottom of the screen: a line end there would
// scroll the message away the moment it is written, so in a one-row window the message is
// written without one (after a blank when a message already stands on the row) and stays
// on screen as the program ends.
// The status record of the run, for what may be behind a USER.LST that does not open.
const StatusRecord* theStatus = nullptr;

void ReportFailure(const char* text) {
    // Kept with the host path and the system's reason, told once the screen is gone.
    const bool access = text == kUserFileAccessFailed && theStatus != nullptr;
    KeepFailureReport(text, access ? UserFileHint(*theStatus) : nullptr);
    const ConsoleState& console = Console();
    if (console.top != console.bottom) {
        WriteLine(text);
        return;
    }
    if (CursorColumn() != 1) WriteChar(' ');
    WriteText(text);
}

[[noreturn]] void FailAndEnd(const char* text) {
    ReportFailure(text);
    EndProgram(kExitFileFailure);
}

// A failed read or write closes the file before the program ends.
[[noreturn]] void FailCloseAndEnd(const char* text, UserStore& store) {
    ReportFailure(text);
    if (!CloseUserStore(store)) ReportFailure(kUserFileCloseFailed);
    EndProgram(kExitFileFailure);
}

// Learnt from the file's size each time, since the board may add users meanwhile, and from
// the file the name stands for now, since the board may have packed it into a new one: the
// one look that tells whether the name still stands for the open gives its size too.
// standing, when given, is that look's.
int32_t HighestRecord(UserStore& store, FileStanding* standing = nullptr) {
    FileStanding now;
    if (!FollowUserStore(store, &now)) FailAndEnd(kUserFileAccessFailed);
    uint64_t size = now.size;
    if (!now.known && !UserStoreSize(store, size)) RuntimeError(kRuntimeDiskRead);
    if (standing != nullptr) *standing = now;
    return HighestRecordNumber(size);
}

// Ends the program on a failed save (or check of one) with its message.
void EndIfFailed(const SaveResult& result) {
    if (result.failure == SaveFailure::None) return;
    const SaveFailureReport report = ReportOfSaveFailure(result.failure);
    if (report.runtimeError != 0) RuntimeError(report.runtimeError);
    // After a failed open or close there is no open for writing left to report on.
    if (result.failure == SaveFailure::Access || result.failure == SaveFailure::Close)
        FailAndEnd(report.message);
    ReportFailure(report.message);
    if (result.closeFailed) ReportFailure(kUserFileCloseFailed);
    EndProgram(kExitFileFailure);
}

// How often the key wait asks whether the board let go of a record saved while it held it
// (one test of the record's lock on the open it has), between the kernel's news of the board
// writing or closing USER.LST, which has the check run at once.
constexpr uint16_t kConfirmEveryMs = 250;

UserStore* theStore = nullptr;     // the store of the editor's run, for the key wait's task
LocklessHolder theLocklessHolder;  // a program that holds USER.LST without locks (pid 0: none)
HolderWatch theHolderWatch;        // the kernel's word on who opens USER.LST
// What the kernel told of USER.LST since the key wait's task last looked, and how many closes
// of it by other programs it had counted then.
WatchNews theNews;
int64_t theOthersClosesSeen = 0;

// Whether the kernel tells of every open, close and write of USER.LST on this machine.
bool WatchReachesAll() {
    return theHolderWatch.watch.fd >= 0 && theHolderWatch.watch.reach == WatchReach::Everything;
}

int64_t OthersCloses() {
    return theHolderWatch.watch.closes - theHolderWatch.watch.ownCloses;
}
// A save held back while a program that passes no record locks holds USER.LST: its copy of
// the record would land over ours when it closes the file, so the save is written then.
struct HeldBackSave {
    RecordNumber n = 0;
    VisitIdentity who;
    UserRecord record;  // the operator's values in the stored slots
    SlotMask stored = 0;
};
std::vector<HeldBackSave> theHeldBack;

// What stays on the bottom row: the saves not confirmed yet, or else a program that holds
// USER.LST without passing on record locks; an empty row when there is neither.
void RefreshStatusRow() {
    const UserStore& store = *theStore;
    ShortString line;
    if (!theHeldBack.empty()) {
        line = MakeText("Not written yet (");
        AppendText(line, theLocklessHolder.program);
        AppendText(line, " holds USER.LST): record");
        if (theHeldBack.size() > 1) AppendText(line, "s");
        const char* separator = " ";
        for (const HeldBackSave& held : theHeldBack) {
            AppendText(line, separator);
            AppendText(line, LongToText(held.n));
            separator = ", ";
        }
    } else if (store.unconfirmedCount > 0) {
        line = UnconfirmedRowText(store);
    } else if (theLocklessHolder.pid != 0) {
        line = MakeText(theLocklessHolder.program);
        AppendText(line, " holds USER.LST without record locks: changes may be lost!");
    }
    SetStandingLine(line);
}

// A message about a save (or a record's check) on the bottom row; it holds nothing.
void ShowSaveMessage(const ShortString& text) {
    ShowRowMessage(text);
}

void ShowSaveMessage(const char* format, unsigned first, unsigned second = 0, unsigned third = 0,
                     unsigned fourth = 0) {
    char text[kScreenColumns + 40];
    std::snprintf(text, sizeof text, format, first, second, third, fourth);
    ShowSaveMessage(MakeText(text));
}

// A name in a message, cut so that two of them and the words fit the row.
ShortString NameInMessage(const uint8_t* name) {
    return MakeText(name + 1, std::min<size_t>(name[0], 24));
}

// The user a save or check was for, by name, then the rest of the message.
void ShowUserMessage(const VisitIdentity& who, const char* format, unsigned record = 0) {
    ShortString text = NameInMessage(who.name);
    char rest[kScreenColumns];
    std::snprintf(rest, sizeof rest, format, record);
    AppendText(text, rest);
    ShowSaveMessage(text);
}

// Saves whose values never reached their user (he could not be placed): named at the end,
// and the run ends as when values could not be confirmed.
struct DroppedSave {
    RecordNumber n = 0;
    ShortString name;
};
std::vector<DroppedSave> theDropped;

void DropSave(RecordNumber n, const VisitIdentity& who) {
    theDropped.push_back(DroppedSave{n, MakeText(who.name + 1, who.name[0])});
}

// Why a save or check could not place its user, by the rule of who a record holds; the
// save is counted among those not saved.
void ShowNotPlaced(const VisitIdentity& who, RecordNumber n, const UserPlacing& placing,
                   const char* end) {
    const UserHolder& holder = placing.holder;
    DropSave(n, who);
    ShortString text = NameInMessage(who.name);
    char rest[kScreenColumns];
    if (IsDeletedUser(who)) {
        // A value stored in a deleted record goes nowhere else.
        std::snprintf(rest, sizeof rest, "Record %u is no longer a deleted record: %s", n, end);
        text = MakeText(rest);
    } else if (holder.kind == UserHolder::Several) {
        std::snprintf(rest, sizeof rest, " stands at %d records now (%u, %u%s): %s", holder.count,
                      holder.records[0], holder.records[1], holder.count > 2 ? ", ..." : "", end);
        AppendText(text, rest);
    } else if (placing.otherThere) {
        std::snprintf(rest, sizeof rest, " is no longer in USER.LST (record %u holds ", n);
        AppendText(text, rest);
        AppendText(text, NameInMessage(&placing.otherName.length));
        AppendText(text, "): ");
        AppendText(text, end);
    } else {
        AppendText(text, " is no longer in USER.LST: ");
        AppendText(text, end);
    }
    ShowSaveMessage(text);
}

const KeptSave* KeptFor(const UserStore& store, RecordNumber n) {
    for (const KeptSave& kept : store.saves)
        if (kept.n == n) return &kept;
    return nullptr;
}

bool FirstRepairedOf(const std::vector<ConfirmReport>& reports, size_t at) {
    for (size_t i = 0; i < at; ++i)
        if (reports[i].kind == ConfirmReport::Repaired && reports[i].record == reports[at].record)
            return false;
    return true;
}

// The slots of one record that the board put back, in one line: each slot with the value found
// and the one written again, or their number where that does not fit the row.
void ShowRepaired(const std::vector<ConfirmReport>& reports, size_t first) {
    const ConfirmReport& report = reports[first];
    std::string slots, found, ours;
    int count = 0;
    for (const ConfirmReport& other : reports) {
        if (other.kind != ConfirmReport::Repaired || other.record != report.record) continue;
        // Appended piece by piece: GCC 12 takes a literal plus a temporary string for an
        // overlapping copy in the Release build (-Wrestrict).
        const char* separator = count++ == 0 ? "" : ", ";
        slots.append(separator).append(std::to_string(other.slot));
        found.append(separator).append(std::to_string(other.found));
        ours.append(separator).append(std::to_string(other.ours));
    }
    if (count == 1) {
        ShowSaveMessage("Record %u slot %u was put back to %u by the board: %u written again.",
                        report.record, static_cast<unsigned>(report.slot), report.found,
                        report.ours);
        return;
    }
    const std::string line = "Record " + std::to_string(report.record) + " slots " + slots +
                             " were put back to " + found + " by the board: " + ours +
                             " written again.";
    if (line.size() < kScreenColumns) {
        ShowSaveMessage(MakeText(line.c_str()));
        return;
    }
    ShowSaveMessage("Record %u: %u slots were put back by the board and written again.",
                    report.record, static_cast<unsigned>(count));
}

// Tells the operator what a check of kept saves found.
void ShowReports(const std::vector<ConfirmReport>& reports, bool stillHeld) {
    bool locklessTold = false;
    for (size_t i = 0; i < reports.size(); ++i) {
        const ConfirmReport& report = reports[i];
        const VisitIdentity& who = report.who;
        switch (report.kind) {
            case ConfirmReport::Confirmed:
                ShowSaveMessage("Record %u confirmed: the board let go of it.", report.record);
                break;
            case ConfirmReport::Repaired:
                if (FirstRepairedOf(reports, i)) ShowRepaired(reports, i);
                if (report.lockless && !locklessTold) {
                    ShowSaveMessage(MakeText(kLocksDoNotReachNotice));
                    locklessTold = true;
                }
                break;
            case ConfirmReport::NewerStands:
                ShowSaveMessage("Record %u slot %u: a newer %u stands (%u was saved).",
                                report.record, static_cast<unsigned>(report.slot), report.found,
                                report.ours);
                break;
            case ConfirmReport::StillHeld:
                if (stillHeld)
                    ShowSaveMessage(
                        "The board still holds record %u: its stored values are not "
                        "confirmed!",
                        report.n);
                break;
            case ConfirmReport::Moved:
                ShowUserMessage(who, " is now record %u: checked there.", report.record);
                break;
            case ConfirmReport::UserNotFound:
            case ConfirmReport::UserAmbiguous:
                ShowNotPlaced(who, report.n, report.placing, "its save is dropped!");
                break;
            case ConfirmReport::RecordGone:
                DropSave(report.n, who);
                ShowSaveMessage("Record %u is no longer in USER.LST: its save is dropped!",
                                report.n);
                break;
        }
    }
}

void ConfirmInKeyWait();

// The key wait looks for the board to let go only while a save is not confirmed or held back:
// where the kernel tells of every open and close, it wakes on the kernel's news, and on time
// only to test the lock of an unconfirmed record; elsewhere it looks on time alone.
void WatchUnconfirmed() {
    RefreshStatusRow();
    if (theStore->unconfirmedCount == 0 && theHeldBack.empty()) {
        SetKeyWaitTask(nullptr, 0);
        return;
    }
    if (!WatchReachesAll()) {
        SetKeyWaitTask(ConfirmInKeyWait, kConfirmEveryMs);
        return;
    }
    // This program's own opens, closes and writes so far are counted, and are no news of the
    // board's: what comes after them is.
    DrainOwnWatch();
    theHolderWatch.watch.pending.written = false;
    theNews = WatchNews{};
    theOthersClosesSeen = OthersCloses();
    SetKeyWaitTask(ConfirmInKeyWait, theStore->unconfirmedCount > 0 ? kConfirmEveryMs : 0,
                   theHolderWatch.watch.fd);
}

// Checks kept saves (see ConfirmSaves) and tells the operator what came of them.
void Confirm(const ConfirmScope& scope, int waitMs, bool stillHeld) {
    SaveOptions options;
    options.waitMs = waitMs;
    std::vector<ConfirmReport> reports;
    const SaveResult result = ConfirmSaves(*theStore, options, scope, reports);
    ShowReports(reports, stillHeld);
    EndIfFailed(result);
    WatchUnconfirmed();
}

void WriteHeldBack(UserStore& store);
bool WriteHeldBackBeforeTheEnd(UserStore& store, bool quitting);

void LookForLocklessHolder(const UserStore& store);

// From the key wait: a save the board held is checked the moment the kernel tells of the
// board writing or closing USER.LST, or once the record's lock is free; one held back is
// written the moment the program that passes no locks has closed the file.
void ConfirmInKeyWait() {
    const bool watched = WatchReachesAll();
    if (!theHeldBack.empty())
        WriteHeldBack(*theStore);
    else if (watched)
        LookForLocklessHolder(*theStore);  // reads the kernel's news
    if (theStore->unconfirmedCount == 0) {
        WatchUnconfirmed();
        return;
    }
    const bool boardActed = watched && (theNews.written || theNews.nameChanged || theNews.lost ||
                                        OthersCloses() != theOthersClosesSeen);
    // The check opens the file afresh and takes the lock; while the board holds every
    // unconfirmed record there is nothing it could do.
    if (!boardActed && !UnconfirmedMayBeFree(*theStore)) {
        WatchUnconfirmed();
        return;
    }
    Confirm(ConfirmScope{}, 0, /*stillHeld=*/false);
}

// Before each visit and each save: a program that holds USER.LST but passes no record locks
// to the host is named whenever it appears, since nothing can keep its copy of a record from
// landing over a save. The kernel's word says when another program opened the file; only
// then are the processes looked through.
void LookForLocklessHolder(const UserStore& store) {
    UpdateHolderWatch(theHolderWatch, store.path, store.reader, &theNews);
    const LocklessHolder holder = theHolderWatch.holder;
    const bool appeared = holder.pid != 0 && holder.pid != theLocklessHolder.pid;
    theLocklessHolder = holder;
    RefreshStatusRow();
    if (!appeared) return;
    ShortString text = MakeText(holder.program);
    AppendText(text, " has USER.LST open and takes no locks: saves may be lost!");
    ShowSaveMessage(text);
}

// Before the program ends: every save of the session is checked once more, waiting for the
// board when the operator quit, at once when a signal ends the run. False when saves are
// left unconfirmed.
bool ConfirmBeforeTheEnd(UserStore& store, bool quitting) {
    const bool written = WriteHeldBackBeforeTheEnd(store, quitting);
    if (!store.saves.empty()) {
        ConfirmScope scope;
        scope.all = quitting;
        Confirm(scope, quitting ? store.boardHoldWaitMs : 0, /*stillHeld=*/quitting);
        SetKeyWaitTask(nullptr, 0);
        if (store.unconfirmedCount > 0 && !quitting) SaveNotice(kUnconfirmedSavesNotice);
    }
    if (!theDropped.empty()) {
        // Each user whose values were not saved, once, however many saves of his were lost.
        ShortString line = MakeText(kNotSavedNotice);
        const char* separator = " ";
        for (size_t i = 0; i < theDropped.size(); ++i) {
            bool told = false;
            for (size_t j = 0; j < i; ++j)
                told =
                    told || (theDropped[j].n == theDropped[i].n &&
                             SameUserName(&theDropped[j].name.length, &theDropped[i].name.length));
            if (told) continue;
            AppendText(line, separator);
            const bool nameless = theDropped[i].name.length == 0;  // a deleted record
            if (!nameless) {
                AppendText(line, NameInMessage(&theDropped[i].name.length));
                AppendText(line, " (");
            }
            AppendText(line, "record ");
            AppendText(line, LongToText(theDropped[i].n));
            if (!nameless) AppendText(line, ")");
            separator = ", ";
        }
        SaveNotice(line);
    }
    return written && store.unconfirmedCount == 0 && theDropped.empty();
}

// Writes the stored slots into the user's record and tells the operator where they went, or
// why not.
void WriteSave(UserStore& store, RecordNumber current, const VisitIdentity& who,
               const UserRecord& record, SlotMask stored) {
    SaveOptions options;
    options.waitMs = store.boardHoldWaitMs;
    const SaveResult result = SaveRecord(store, current, &who, record, stored, options);
    EndIfFailed(result);
    if (result.moved) ShowUserMessage(who, " is now record %u: saved there.", result.record);
    switch (result.outcome) {
        case SaveOutcome::UserNotFound:
        case SaveOutcome::UserAmbiguous:
            ShowNotPlaced(who, current, result.placing, "nothing saved!");
            break;
        case SaveOutcome::RecordGone:
            DropSave(current, who);
            ShowSaveMessage("Record %u is no longer in USER.LST: nothing saved!", current);
            break;
        case SaveOutcome::WrittenHeld:
            ShowSaveMessage("Record %u written while the board held it; it is checked again later.",
                            result.record);
            break;
        default:
            break;
    }
}

// Holds a save back (see HeldBackSave), one entry a record: a later save of the same record
// lays its slots over the earlier one's.
void HoldBack(RecordNumber current, const VisitIdentity& who, const UserRecord& record,
              SlotMask stored) {
    HeldBackSave* held = nullptr;
    for (HeldBackSave& save : theHeldBack)
        if (save.n == current) held = &save;
    if (held == nullptr) {
        theHeldBack.push_back(HeldBackSave{current, who, record, 0});
        held = &theHeldBack.back();
    }
    CopySlots(held->record, record, stored);
    held->stored |= stored;
    ShortString text = MakeText("Record ");
    AppendText(text, LongToText(current));
    AppendText(text, " waits: ");
    AppendText(text, theLocklessHolder.program);
    AppendText(text, " holds USER.LST; written when it closes it.");
    ShowSaveMessage(text);
}

// Writes the saves held back once no program that passes no locks holds the file.
void WriteHeldBack(UserStore& store) {
    LookForLocklessHolder(store);
    if (theLocklessHolder.pid != 0 || theHeldBack.empty()) return;
    const std::vector<HeldBackSave> saves = std::move(theHeldBack);
    theHeldBack.clear();
    for (const HeldBackSave& save : saves)
        WriteSave(store, save.n, save.who, save.record, save.stored);
    WatchUnconfirmed();
}

// At the end: the operator quit, so the program waits up to the save's bound for the holder to
// close the file (in the kernel, in spells that let a signal end the wait); a signal ends the
// run at once. Every save still held back is named; false when there are any.
bool WriteHeldBackBeforeTheEnd(UserStore& store, bool quitting) {
    WriteHeldBack(store);
    if (theHeldBack.empty()) return true;
    if (quitting) {
        ShortString text = MakeText("Waiting for ");
        AppendText(text, theLocklessHolder.program);
        AppendText(text, " to close USER.LST...");
        SetStandingLine(text);
        const int64_t deadline = HostClockMs() + store.boardHoldWaitMs;
        while (!theHeldBack.empty() && !SignalCame()) {
            const int64_t left = deadline - HostClockMs();
            if (left <= 0) break;
            AwaitFileWatch(theHolderWatch.watch, static_cast<int>(std::min<int64_t>(left, 250)));
            WriteHeldBack(store);
        }
    }
    if (theHeldBack.empty()) return true;
    ShortString text = MakeText("Not written (");
    AppendText(text, theLocklessHolder.program);
    AppendText(text, " still holds USER.LST): record");
    if (theHeldBack.size() > 1) AppendText(text, "s");
    const char* separator = " ";
    for (const HeldBackSave& held : theHeldBack) {
        AppendText(text, separator);
        AppendText(text, LongToText(held.n));
        separator = ", ";
    }
    AppendText(text, "!");
    ShowSaveMessage(text);
    // Named again on standard error once the terminal is back, where it stays in sight.
    ForgetHostFailure();
    KeepFailureReport(std::string(reinterpret_cast<const char*>(text.chars), text.length).c_str());
    return false;
}

// Saves the visit's stored slots into its user's record, or holds them back while a program
// that passes no record locks holds USER.LST: also when a signal ends the run, since that
// program's close would put its copy over the write (the save is then named as not written).
void SaveVisit(UserStore& store, RecordNumber current, const VisitIdentity& who,
               const UserRecord& record, SlotMask stored) {
    LookForLocklessHolder(store);
    if (theLocklessHolder.pid != 0)
        HoldBack(current, who, record, stored);
    else
        WriteSave(store, current, who, record, stored);
    WatchUnconfirmed();
}

// A signal that came during the save ends the program once the save is written.
void Save(UserStore& store, RecordNumber current, const VisitIdentity& who,
          const UserRecord& record, SlotMask stored) {
    SaveVisit(store, current, who, record, stored);
    if (theSignalInSave == 0) return;
    ConfirmBeforeTheEnd(store, /*quitting=*/false);
    ThrowSignalInSave();
}

void JumpPrompt(UserStore& store, RecordNumber& current) {
    WriteLine("");
    const int32_t highest = HighestRecord(store);
    const ShortString digits = LongToText(highest);
    // Read as a long: record numbers above 32767 do not fit the slot dialog's integer.
    const int32_t value =
        TextToLong(ReadDigits(MakeText("Jump To Which Record (Range 1-") + digits + ")? ",
                              static_cast<int16_t>(digits.length)));
    SetTextColour(kLabelColour);
    if (value >= 1 && value <= highest)
        current = static_cast<RecordNumber>(value);  // highest is at most 65535
    else
        ShowNotice(MakeText(kIllegalValueNotice));
}

// The key wait's task and the store it works on go with the editor's run.
struct RunGuard {
    UserStore& store;
    ~RunGuard() {
        SetKeyWaitTask(nullptr, 0);
        StopHolderWatch(theHolderWatch);
        ResetStatusRow();
        theStore = nullptr;
        if (store.reader.fd >= 0) CloseUserStore(store);
    }
};

}  // namespace

ShortString UnconfirmedRowText(const UserStore& store) {
    std::vector<std::string> numbers;
    for (const KeptSave& kept : store.saves)
        if (kept.unconfirmed != 0) numbers.push_back(std::to_string(kept.n));
    const size_t room = kScreenColumns - 1;
    const auto listed = [&](std::string text, size_t count) {
        for (size_t i = 0; i < count; ++i) text += (i == 0 ? " " : ", ") + numbers[i];
        if (count < numbers.size())
            text += " and " + std::to_string(numbers.size() - count) + " more";
        return text;
    };
    std::string text = listed(numbers.size() > 1 ? "Not confirmed yet (the board holds it): records"
                                                 : "Not confirmed yet (the board holds it): record",
                              numbers.size());
    // Too long for the row: the short words, and as many numbers as fit whole, with how many
    // more there are; a number cut at the edge would name another record.
    for (size_t count = numbers.size(); text.size() > room && count > 0; --count)
        text = listed(
            numbers.size() > 1 ? "Not confirmed yet: records" : "Not confirmed yet: record", count);
    return MakeText(text.c_str());
}

bool BrowseUsers(const StatusRecord& status) {
    UserStore store;
    store.hooks.notice = SaveNotice;
    store.hooks.stopWaiting = SignalCame;
    theSignalInSave = 0;
    ResetStatusRow();
    theLocklessHolder = LocklessHolder{};
    theHeldBack.clear();
    theDropped.clear();
    theStatus = &status;
    if (!OpenUserStore(UserFileName(status), store)) FailAndEnd(kUserFileAccessFailed);
    theStore = &store;
    RunGuard guard{store};
    StartHolderWatch(store.path, store.reader, theHolderWatch);
    RecordNumber current = 1;
    bool quit = false;
    // The look of the key that moved on to the next record, for the visit that follows it
    // at once (known: nothing touched the file between them).
    FileStanding lookOfTheMove;
    int32_t highestAtTheMove = 0;
    while (!quit) {
        FileStanding followed = lookOfTheMove;
        lookOfTheMove = FileStanding{};
        // A record's own saves are checked again when it is visited: where the board's locks
        // do not reach this program, its older copy may have undone them unseen.
        if (KeptFor(store, current) != nullptr) {
            followed = FileStanding{};
            ConfirmScope scope;
            scope.all = true;
            scope.onlyRecord = current;
            Confirm(scope, 0, /*stillHeld=*/false);
        }
        // The record shown, the jump range and the save all come from the file the board
        // uses now, also after it packed USER.LST into a new file. A file the board cut short
        // since: the visit goes to its last record.
        const int32_t highest = followed.known ? highestAtTheMove : HighestRecord(store, &followed);
        if (highest >= 1 && current > highest) {
            ShowSaveMessage("Record %u is no longer in USER.LST: on to record %u.", current,
                            static_cast<unsigned>(highest));
            current = static_cast<RecordNumber>(highest);
        }
        // Saves written now open the file again: the look above no longer tells of it.
        if (theHeldBack.empty()) {
            LookForLocklessHolder(store);
        } else {
            WriteHeldBack(store);
            followed = FileStanding{};
        }
        UserRecord record;
        if (!ReadUserRecord(store, current, record)) FailCloseAndEnd(kUserFileReadFailed, store);
        // A save held back shows as saved.
        for (const HeldBackSave& held : theHeldBack)
            if (held.n == current) CopySlots(record, held.record, held.stored);
        // Who the visit shows, and the file he was read from: a save finds him again there
        // unless the board packed it since.
        VisitIdentity who = IdentityOf(record);
        who.seen = followed;
        if (!who.seen.known && !StandingOf(store, who.seen)) who.seen = FileStanding{};
        uint8_t command = 0;
        bool modified = false;
        SlotMask stored = 0;
        try {
            EditUserRecord(record, command, modified, current, &stored);
        } catch (const SignalEnd& end) {
            // A stored value is never lost to a signal: it is saved before the program ends,
            // without the long wait for a board that holds the record.
            theSignalInSave = end.signal;
            if (modified) SaveVisit(store, current, who, record, stored);
            ConfirmBeforeTheEnd(store, /*quitting=*/false);
            theSignalInSave = 0;
            throw;
        }
        if (modified) Save(store, current, who, record, stored);

        switch (command) {
            case 'Q':
                quit = true;
                break;
            case 'J':
                JumpPrompt(store, current);
                break;
            case '[':
                if (current <= 1)
                    ShowNotice(MakeText(kFirstRecordNotice));
                else
                    --current;
                break;
            case ']':
                highestAtTheMove = HighestRecord(store, &lookOfTheMove);
                if (current >= highestAtTheMove) {
                    lookOfTheMove = FileStanding{};
                    ShowNotice(MakeText(kLastRecordNotice));
                } else {
                    ++current;
                }
                break;
        }
    }
    const bool confirmed = ConfirmBeforeTheEnd(store, /*quitting=*/true);
    // A signal that cut the last wait short ends the program now, as in a save.
    if (theSignalInSave != 0) {
        if (!confirmed) SaveNotice(kUnconfirmedSavesNotice);
        ThrowSignalInSave();
    }
    ReadRowMessages();                 // what the last checks found, before the screen goes
    if (!confirmed) Pause(kNoticeMs);  // the names of the records stay readable a moment more
    if (!CloseUserStore(store)) FailAndEnd(kUserFileCloseFailed);
    return confirmed;
}
