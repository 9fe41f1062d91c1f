#include "6_editor/browse.h"

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_console/console.h"
#include "2_console/runtime_error.h"
#include "4_data/user_file.h"
#include "4_data/user_store.h"
#include "6_editor/colours.h"
#include "6_editor/keyboard.h"
#include "6_editor/notices.h"
#include "6_editor/slot_edit.h"

namespace {

// A signal that came while a save waited for the board: the save goes on to write, and the
// program ends once it has.
int theSignalInSave = 0;

// The save's notices, in the notice colours on the row at the cursor, shown at once: the
// save does not pause for them.
void SaveNotice(const char* text) {
    SetTextColour(kNoticeColour);
    WriteLine(text);
    SetTextColour(kLabelColour);
    try {
        Pause(0);
    } catch (const SignalEnd& end) {
        if (theSignalInSave == 0) theSignalInSave = end.signal;
    }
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
void ReportFailure(const char* text) {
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

// The open for reading does not outlive the editor, whichever way it ends.
struct ReaderGuard {
    UserStore& store;
    ~ReaderGuard() {
        if (store.reader.fd >= 0) CloseUserStore(store);
    }
};

// Learnt from the file's size each time, since the board may add users meanwhile.
int32_t HighestRecord(const UserStore& store) {
    uint64_t size = 0;
    if (!UserStoreSize(store, size)) RuntimeError(kRuntimeDiskRead);
    return HighestRecordNumber(size);
}

// Ends the program on a failed save (or check of one) with its message.
void EndIfFailed(const SaveResult& result) {
    const char* message = nullptr;
    switch (result.failure) {
        case SaveFailure::None:
            return;
        case SaveFailure::Access:
            FailAndEnd(kUserFileAccessFailed);
        case SaveFailure::SizeQuery:
            RuntimeError(kRuntimeDiskRead);
        case SaveFailure::Close:
            FailAndEnd(kUserFileCloseFailed);
        case SaveFailure::Read:
            message = kUserFileReadFailed;
            break;
        case SaveFailure::Write:
            message = kUserFileWriteFailed;
            break;
    }
    ReportFailure(message);
    if (result.closeFailed) ReportFailure(kUserFileCloseFailed);
    EndProgram(kExitFileFailure);
}

// Before the program ends: saves written while the board held the record are checked once
// more, waiting for the board when the operator quit, at once when a signal ends the run.
void ConfirmBeforeTheEnd(UserStore& store, bool quitting) {
    if (store.unconfirmedCount == 0) return;
    EndIfFailed(ConfirmSaves(store, quitting));
    if (store.unconfirmedCount == 0) return;
    if (!quitting) {
        SaveNotice(kUnconfirmedSavesNotice);
        return;
    }
    Pause(kNoticeMs);  // the notices stay readable before the closing screen
}

// A signal that came during the save ends the program once the save is written.
void Save(UserStore& store, RecordNumber current, const UserRecord& record, SlotMask stored) {
    EndIfFailed(SaveUserRecord(store, current, record, stored));
    if (theSignalInSave == 0) return;
    ConfirmBeforeTheEnd(store, /*quitting=*/false);
    ThrowSignalInSave();
}

void JumpPrompt(const UserStore& store, RecordNumber& current) {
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

}  // namespace

void BrowseUsers(const StatusRecord& status) {
    UserStore store;
    store.hooks.notice = SaveNotice;
    store.hooks.stopWaiting = SignalCame;
    theSignalInSave = 0;
    if (!OpenUserStore(UserFileName(status), store)) FailAndEnd(kUserFileAccessFailed);
    ReaderGuard guard{store};
    RecordNumber current = 1;
    bool quit = false;
    while (!quit) {
        // A save the board may have written over is looked at again once it lets go.
        if (store.unconfirmedCount > 0) EndIfFailed(ConfirmSaves(store, /*waitForBoard=*/false));
        // The record shown, the jump range and the save all come from the file the board
        // uses now, also after it packed USER.LST into a new file.
        if (!FollowUserStore(store)) FailAndEnd(kUserFileAccessFailed);
        UserRecord record;
        if (!ReadUserRecord(store, current, record)) FailCloseAndEnd(kUserFileReadFailed, store);
        uint8_t command = 0;
        bool modified = false;
        SlotMask stored = 0;
        try {
            EditUserRecord(record, command, modified, current, &stored);
        } catch (const SignalEnd& end) {
            // A stored value is never lost to a signal: it is saved before the program ends,
            // without the long wait for a board that holds the record.
            theSignalInSave = end.signal;
            if (modified) EndIfFailed(SaveUserRecord(store, current, record, stored));
            ConfirmBeforeTheEnd(store, /*quitting=*/false);
            theSignalInSave = 0;
            throw;
        }
        if (modified) Save(store, current, record, stored);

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
                if (current >= HighestRecord(store))
                    ShowNotice(MakeText(kLastRecordNotice));
                else
                    ++current;
                break;
        }
    }
    ConfirmBeforeTheEnd(store, /*quitting=*/true);
    if (!CloseUserStore(store)) FailAndEnd(kUserFileCloseFailed);
}
