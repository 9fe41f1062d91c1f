// An arbitrary key sequence driving the editor over a sample board: whatever is typed, the
// program ends through its own paths and USER.LST differs from the original only in call
// spread slots of records the editor can reach.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"
#include "data/user_file.h"
#include "fixture/board_fixture.h"
#include "platform/headless_backend.h"

namespace {

std::string theBoard;
std::vector<uint8_t> theOriginal;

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
    theOriginal = ReadFileBytes(theBoard + "/" + kSampleUserFile);
    if (theOriginal.empty()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4000) return 0;
    const std::string userFile = theBoard + "/" + kSampleUserFile;
    if (!WriteFileBytes(userFile, theOriginal)) std::abort();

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
    if (exitCode != 0) std::abort();

    const std::vector<uint8_t> after = ReadFileBytes(userFile);
    if (after.size() != theOriginal.size()) std::abort();
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != theOriginal[i] && !IsSlotByte(i)) std::abort();
    return 0;
}
