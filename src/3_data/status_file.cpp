#include "3_data/status_file.h"

#include <cstdio>

#include "1_base/program_end.h"
#include "2_console/console.h"
#include "2_host/dos_name.h"
#include "2_host/host_failure.h"
#include "3_data/dos_sharing.h"

namespace {

int theStatusDrive = 'C';
uint64_t theStatusSize = 0;

// The board may have STATUS.DAT open at this moment; a refused open is tried again at once.
constexpr int kOpenAttempts = 11;

ShortString FieldText(const StatusRecord& status, int offset) {
    return MakeText(status.bytes + offset + 1, status.bytes[offset]);
}

// The three bells ring before the text and take no column.
void Report(const char* text) {
    WriteLine(MakeText("\a\a\a") + text);
    KeepFailureReport(text);
}

// The directory that holds the file: the drive-root hint, and the current drive unless the
// command-line word named one.
void UseAsDriveRoot(const ShortString& word, const HostPath& file) {
    HostPath directory = file;
    const char* text = CutLastComponent(directory) ? directory.text : ".";
    SetDriveRootHint(text);
    const bool lettered = word.length >= 2 && word.chars[1] == ':' &&
                          ((word.chars[0] | 0x20) >= 'a' && (word.chars[0] | 0x20) <= 'z');
    theStatusDrive = lettered ? (word.chars[0] & ~0x20) : DriveOfHostDirectory(text);
}

}  // namespace

ShortString DataPath(const StatusRecord& status) {
    return FieldText(status, kDataPathOffset);
}

ShortString AlternateDataPath(const StatusRecord& status) {
    return FieldText(status, kAlternateDataPathOffset);
}

uint8_t AlternatePathCheck(const StatusRecord& status) {
    return status.bytes[kAlternatePathCheckOffset];
}

// Taken as written, not in capitals: a host path names exactly what it says, and a DOS
// name is matched without regard to case anyway.
ShortString StatusDirectoryOf(const char* word) {
    while (*word != '\0' && static_cast<unsigned char>(*word) <= 32) ++word;
    return MakeText(word);
}

ShortString OnStatusDrive(const ShortString& path) {
    const bool rooted = path.length > 0 && path.chars[0] == '\\';
    if (!rooted) return path;
    const char drive[] = {static_cast<char>(theStatusDrive), ':', '\0'};
    return MakeText(drive) + path;
}

int StatusDrive() {
    return theStatusDrive;
}

uint64_t StatusFileSize() {
    return theStatusSize;
}

const char* StatusFailureMessage(StatusFailure failure) {
    switch (failure) {
        case StatusFailure::None:
            break;
        case StatusFailure::Access:
            return "Unable to access STATUS.DAT!";
        case StatusFailure::Read:
            return "Unable to read STATUS.DAT!";
        case StatusFailure::Close:
            return kStatusFileCloseFailed;
    }
    return nullptr;
}

StatusReadResult ReadStatusFile(const ShortString& directory, StatusRecord& status) {
    StatusReadResult result;
    const ShortString name = directory + "\\STATUS.DAT";
    SetOpenMode(ReadDenyNone);
    HostFile file;
    HostPath hostPath;
    bool opened = false;
    for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt)
        opened = OpenHostFile(name, file, hostPath);
    if (!opened) {
        result.failure = StatusFailure::Access;
        return result;
    }
    ForgetHostFailure();  // an attempt refused before this one is no failure of the read
    UseAsDriveRoot(directory, hostPath);
    SetOpenMode(ReadWriteCompat);
    theStatusSize = 0;
    HostFileSize(file, theStatusSize);
    if (!ReadHostFile(file, status.bytes, kStatusRecordSize, 0)) {
        if (theStatusSize < kStatusRecordSize && HostFailureNoted()) {
            char reason[160];
            std::snprintf(reason, sizeof reason,
                          "the file is %llu bytes; the STATUS.DAT this program reads holds one "
                          "record of %d bytes",
                          static_cast<unsigned long long>(theStatusSize), kStatusRecordSize);
            NoteHostFailure("read", hostPath.text, 0, reason);
            NoteFailedDosName(name.chars, name.length);
        }
        result.failure = StatusFailure::Read;
        result.closeFailed = !CloseHostFile(file);
        return result;
    }
    if (!CloseHostFile(file)) {
        result.failure = StatusFailure::Close;
        return result;
    }
    // The drive root must hold the board's data where the user file is looked for: a copy of
    // DataPath's first directory higher up must not win over the board's AlternateDataPath.
    const ShortString dataPaths[] = {OnStatusDrive(DataPath(status)),
                                     OnStatusDrive(AlternateDataPath(status))};
    PlaceDriveRoots(dataPaths, AlternatePathCheck(status) != 0 ? 2 : 1);
    return result;
}

void LoadStatusFile(const ShortString& directory, StatusRecord& status) {
    const StatusReadResult result = ReadStatusFile(directory, status);
    if (result.failure == StatusFailure::None) return;
    Report(StatusFailureMessage(result.failure));
    if (result.closeFailed) Report(kStatusFileCloseFailed);
    EndProgram(kExitFileFailure);
}
