// An arbitrary key sequence driving the editor over a sample board: whatever is typed, the
// program ends through its own paths, every write to USER.LST is a whole record that changes
// nothing but call-spread slots of a record the editor can reach, and the file afterwards is
// the original with exactly those writes laid over it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "2_host/syscalls.h"
#include "3_data/user_file.h"
#include "3_terminal/headless_backend.h"
#include "5_app/run.h"
#include "fixture/board_fixture.h"

namespace {

std::string theBoard;
std::vector<uint8_t> theOriginal;

struct Write {
    off_t offset;
    std::vector<uint8_t> bytes;
};
std::vector<Write> theWrites;

ssize_t RecordingPwrite(int fd, const void* buffer, size_t count, off_t offset) {
    const ssize_t put = ::pwrite(fd, buffer, count, offset);
    if (put > 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        theWrites.push_back({offset, std::vector<uint8_t>(bytes, bytes + put)});
    }
    return put;
}

bool IsSlotByte(size_t offset) {
    const size_t record = offset / kUserRecordSize;
    const size_t inRecord = offset % kUserRecordSize;
    return record >= 1 && inRecord > kCallSpreadOffset &&
           inRecord <= kCallSpreadOffset + kCallSpreadSlots;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    theBoard = MakeTempDirectory("nurvak-fuzz-keys");
    if (theBoard.empty() || !WriteSampleBoard(theBoard)) std::abort();
    std::atexit([] { RemoveTree(theBoard); });  // a run leaves no folder behind
    theOriginal = ReadFileBytes(theBoard + "/" + kSampleUserFile);
    if (theOriginal.empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4000) return 0;
    const std::string userFile = theBoard + "/" + kSampleUserFile;
    if (!WriteFileBytes(userFile, theOriginal)) std::abort();

    theWrites.clear();
    Syscalls().pwrite = RecordingPwrite;
    int exitCode = -1;
    {
        HeadlessConsole con;
        for (size_t i = 0; i < size; ++i) con.backend.TypeByte(data[i]);
        // Whatever state the keys left, these end any field, then quit and end the closing
        // screen (or its hold).
        con.backend.Type("\r\r\rQ\r");
        try {
            const char* words[] = {theBoard.c_str()};
            exitCode = RunNurvak(1, words);
        } catch (const OutOfKeys&) {
            std::abort();  // the program waited for a key it could never get
        }
    }
    ResetSyscalls();
    if (exitCode != 0) std::abort();

    // Replay the writes on the original: each must be one whole record that differs from what
    // the file held only in slots, and together they must make the file as it is now.
    std::vector<uint8_t> replayed = theOriginal;
    for (const Write& write : theWrites) {
        if (write.offset % kUserRecordSize != 0 || write.bytes.size() != kUserRecordSize ||
            static_cast<size_t>(write.offset) + kUserRecordSize > replayed.size())
            std::abort();
        for (size_t i = 0; i < kUserRecordSize; ++i) {
            const size_t at = static_cast<size_t>(write.offset) + i;
            if (replayed[at] != write.bytes[i] && !IsSlotByte(at)) std::abort();
            replayed[at] = write.bytes[i];
        }
    }
    if (ReadFileBytes(userFile) != replayed) std::abort();
    return 0;
}
