// Writes a sample board for trying the editor by hand and for the end-to-end tests.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "fixture/board_fixture.h"

namespace {

// The stream is a parameter because requested help goes to standard output and a wrong call is
// answered on standard error. Paths and the record count come from the fixture, so the text
// follows changes there.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: nurvak-sample-board DIR\n"
                 "\n"
                 "Writes a sample board:\n"
                 "  DIR/STATUS.DAT      DataPath \"%s\", AlternateDataPath \"%s\",\n"
                 "                      AlternatePathCheck 1\n"
                 "  DIR/DATA/USER.LST   %zu user records (record 0 is the system record)\n"
                 "\n"
                 "Start the editor with DIR as its argument: the drive root C: of the stored\n"
                 "DOS paths is then found at DIR itself (set NURVAK_DRIVE_C=DIR to fix it).\n"
                 "Existing files of the same names are overwritten.\n",
                 kSampleDataPath, kSampleAlternateDataPath, SampleUsers().size());
}

}  // namespace

// Exits with 0 after help or a written board, 1 when writing fails and 2 for wrong arguments.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    // An empty DIR is refused here, before anything is written.
    if (argc != 2 || argv[1][0] == '\0') {
        Usage(stderr);
        return 2;
    }
    if (!WriteSampleBoard(argv[1])) {
        std::fprintf(stderr, "nurvak-sample-board: cannot write the board in %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    std::error_code error;
    // With an error code passed in, a failure doesn't throw; the argument is then shown as typed.
    const std::filesystem::path directory = std::filesystem::absolute(argv[1], error);
    // Run in /tmp, "./board/" becomes "/tmp/board/" and the loop cuts the last slash. The size
    // check keeps a lone "/" whole.
    std::string shown = error ? std::string(argv[1]) : directory.lexically_normal().string();
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    std::printf("Sample board written to %s\n", shown.c_str());
    std::printf("  %s/STATUS.DAT\n  %s/%s\n", shown.c_str(), shown.c_str(), kSampleUserFile);
    std::printf("Run: nurvak %s\n", shown.c_str());
    return 0;
}
