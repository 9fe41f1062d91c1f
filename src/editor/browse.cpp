#include "editor/browse.h"

#include "data/user_file.h"
#include "data/user_store.h"
#include "editor/keyboard.h"
#include "editor/slot_edit.h"
#include "platform/process_end.h"
#include "screen/console.h"
#include "screen/text.h"

namespace {

constexpr const char* kAccessFailed = "Unable to access USER.LST!";
constexpr const char* kReadFailed = "Unable to read USER.LST!";
constexpr const char* kWriteFailed = "Unable to write USER.LST!";
constexpr const char* kCloseFailed = "Unable to close USER.LST!";

constexpr uint8_t kLabelColour = 7;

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
    if (!CloseUserStore(store)) ReportFailure(kCloseFailed);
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

void Save(UserStore& store, RecordNumber current, const UserRecord& record, SlotMask stored) {
    const SaveResult result = SaveUserRecord(store, current, record, stored);
    const char* message = nullptr;
    switch (result.failure) {
        case SaveFailure::None:
            return;
        case SaveFailure::Access:
            FailAndEnd(kAccessFailed);
        case SaveFailure::SizeQuery:
            RuntimeError(kRuntimeDiskRead);
        case SaveFailure::Close:
            FailAndEnd(kCloseFailed);
        case SaveFailure::Read:
            message = kReadFailed;
            break;
        case SaveFailure::Write:
            message = kWriteFailed;
            break;
    }
    ReportFailure(message);
    if (result.closeFailed) ReportFailure(kCloseFailed);
    EndProgram(kExitFileFailure);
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
        ShowNotice(MakeText(">>Illegal Value<<"));
}

}  // namespace

void BrowseUsers(const StatusRecord& status) {
    UserStore store;
    if (!OpenUserStore(UserFileName(status), store)) FailAndEnd(kAccessFailed);
    ReaderGuard guard{store};
    RecordNumber current = 1;
    bool quit = false;
    while (!quit) {
        UserRecord record;
        if (!ReadUserRecord(store, current, record)) FailCloseAndEnd(kReadFailed, store);
        uint8_t command = 0;
        bool modified = false;
        SlotMask stored = 0;
        try {
            EditUserRecord(record, command, modified, current, &stored);
        } catch (const SignalEnd&) {
            // A stored value is never lost to a signal: it is saved before the program ends.
            if (modified) Save(store, current, record, stored);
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
                    ShowNotice(MakeText("You Are At The First Record!"));
                else
                    --current;
                break;
            case ']':
                if (current >= HighestRecord(store))
                    ShowNotice(MakeText("You Are At The Last Record!"));
                else
                    ++current;
                break;
        }
    }
    if (!CloseUserStore(store)) FailAndEnd(kCloseFailed);
}
