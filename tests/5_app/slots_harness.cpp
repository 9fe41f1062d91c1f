/*
 * Runs the slots command inside the test process and prepares the file states and images that
 * tests compare. Output passes through temporary files into strings, beside the exit code. A state
 * taken before a run and one taken after show whether the file was touched.
 */
#include "5_app/slots_harness.h"

#include <fcntl.h>

#include <cstdio>

#include "5_app/slots.h"
#include "support/board_run.h"
#include "support/host_files.h"

CommandOutcome Slots(const std::vector<std::string>& words) {
    std::vector<const char*> pointers;
    // The pointers borrow from words, which outlives the call.
    for (const std::string& word : words) pointers.push_back(word.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CommandOutcome outcome;
    outcome.code = RunSlots(static_cast<int>(pointers.size()), pointers.data(), out, err);
    outcome.out = ReadBack(out);
    outcome.err = ReadBack(err);
    return outcome;
}

FileState StateOf(const std::string& path) {
    FileState state;
    state.bytes = ReadHostBytes(path);
    struct stat status;
    if (::stat(path.c_str(), &status) == 0) state.modified = status.st_mtim;
    return state;
}

FileState BackdatedStateOf(const std::string& path) {
    // With an old modification time, even a rewrite of identical bytes shows.
    const timespec times[2] = {{0, UTIME_OMIT}, kLongAgo};  // access time, modification time
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return StateOf(path);
}

std::vector<uint8_t> WithSlots(std::vector<uint8_t> image, int first, int last,
                               std::initializer_list<std::pair<int, uint8_t>> values) {
    // Both ends are included: 1 and 3 change records 1, 2 and 3.
    for (int n = first; n <= last; ++n)
        for (auto [slot, value] : values) image[SlotOffset(n, slot)] = value;
    return image;
}

std::vector<uint8_t> Packed(std::vector<uint8_t> image, int n) {
    // Later records move down one: with n = 4, record 5 becomes record 4. Record n must lie within
    // the image.
    image.erase(image.begin() + n * kUserRecordSize, image.begin() + (n + 1) * kUserRecordSize);
    return image;
}

bool ListInto(const std::string& path, const char* format) {
    const CommandOutcome listed = Slots({"list", DriveBoard::kDrive, "--format", format});
    if (listed.code != 0) return false;
    WriteHostBytes(path, listed.out);
    return true;
}
