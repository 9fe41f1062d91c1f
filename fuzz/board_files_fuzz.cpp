// A STATUS.DAT and a USER.LST of arbitrary bytes and sizes: loading them, finding the user
// file through junk paths and drawing every record never crashes, never reads outside a
// buffer, and leaves the console consistent. Opens are confined to the fuzzer's own folder.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "1_base/program_end.h"
#include "2_console/console.h"
#include "2_host/syscalls.h"
#include "3_data/dos_sharing.h"
#include "3_data/status_file.h"
#include "3_data/user_file.h"
#include "3_terminal/headless_backend.h"
#include "4_editor/record_view.h"
#include "console_checks.h"
#include "fixture/board_fixture.h"

namespace {

std::string theFolder;

// Junk paths may name anything on the host; only files inside the folder may be opened.
int ConfinedOpen(const char* path, int flags) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) return -1;
    // The folder itself or below it; a sibling whose name merely begins like it is outside.
    const std::string found = resolved;
    if (found != theFolder && found.compare(0, theFolder.size() + 1, theFolder + "/") != 0) {
        errno = EACCES;
        return -1;
    }
    return ::open(path, flags & ~(O_WRONLY | O_RDWR));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    theFolder = MakeTempDirectory("nurvak-fuzz-files");
    char resolved[PATH_MAX];
    if (theFolder.empty() || ::realpath(theFolder.c_str(), resolved) == nullptr) std::abort();
    theFolder = resolved;
    std::atexit([] { RemoveTree(theFolder); });  // a run leaves no folder behind
    MakeDirectories(theFolder + "/DATA");
    if (::chdir(theFolder.c_str()) != 0) std::abort();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string variable = std::string("NURVAK_DRIVE_") + letter;
        ::setenv(variable.c_str(), theFolder.c_str(), 1);
    }
    return 0;
}

// Input: two bytes of STATUS.DAT length (little-endian), its bytes, then USER.LST's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t statusSize = (data[0] | (data[1] << 8)) % 7000;
    if (statusSize > size - 2) statusSize = size - 2;
    const std::vector<uint8_t> statusBytes(data + 2, data + 2 + statusSize);
    const std::vector<uint8_t> userBytes(data + 2 + statusSize, data + size);
    WriteFileBytes(theFolder + "/STATUS.DAT", statusBytes);
    WriteFileBytes(theFolder + "/USER.LST", userBytes);
    WriteFileBytes(theFolder + "/DATA/USER.LST", userBytes);

    HeadlessConsole con;
    Syscalls().open = ConfinedOpen;
    static StatusRecord status;
    try {
        SetWindow(1, 1, 80, 24);
        ClearWindow();
        LoadStatusFile(MakeText(theFolder.c_str()), status);
        CheckConsole();
        const ShortString name = UserFileName(status);
        SetOpenMode(ReadDenyNone);
        HostFile file;
        const bool opened = OpenHostFile(name, file);
        SetOpenMode(ReadWriteCompat);
        if (opened) {
            uint64_t bytes = 0;
            if (HostFileSize(file, bytes)) {
                const uint64_t records = bytes / kUserRecordSize;
                for (uint64_t n = 1; n < records && n <= 64; ++n) {
                    UserRecord record;
                    if (!ReadHostFile(file, record.bytes, kUserRecordSize, n * kUserRecordSize))
                        break;
                    ShowUserRecord(record, static_cast<RecordNumber>(n));
                    CheckConsole();
                    const ShortString word = RecordStatus(record, static_cast<RecordNumber>(n));
                    Check(word == "Normal" || word == "Deleted" || word == "Locked Out");
                }
            }
            CloseHostFile(file);
        }
    } catch (const ProgramEnd& end) {
        Check(end.exitCode == kExitFileFailure);
        CheckConsole();
    }
    ResetSyscalls();
    return 0;
}
