#include "5_app/run.h"

#include "1_base/program_end.h"
#include "1_base/text.h"
#include "2_console/console.h"
#include "2_host/host_failure.h"
#include "3_data/status_file.h"
#include "3_screens/banner.h"
#include "3_screens/closing_screen.h"
#include "4_editor/browse.h"

const char* const kProgramName = "NURVAK";
const char* const kTitle = "Varnholt";
const char* const kHostVersion = "2.6e";
const char* const kReleaseDate = "28 August 93";
const char* const kProgramVersion = "1.0";

namespace {

// A word counts when it holds something other than blanks and control characters, as the
// DOS command tail is split; its leading blanks are not part of it.
bool IsWord(const char* word) {
    for (; *word != '\0'; ++word)
        if (static_cast<unsigned char>(*word) > 32) return true;
    return false;
}

void ShowBanner(const ShortString& title) {
    ShowTitleBanner(title, MakeText(kProgramName), MakeText(kHostVersion), MakeText(kReleaseDate),
                    MakeText(kProgramVersion));
}

[[noreturn]] void ShowUsage() {
    ShowBanner(MakeText("Program Status for ") + kProgramName);
    SetWindow(1, 8, 80, 23);
    WriteLine("The first parameter passed to this program must be the path to the ");
    WriteLine("STATUS.DAT file.");
    WriteLine("");
    WriteLine("Please read the documentation for correct usage of this program.");
    Pause(10000);
    EndProgram(kExitUsage);
}

void RunSequence(int wordCount, const char* const* words) {
    CursorOff();
    SetWindow(1, 1, 80, 24);
    ClearWindow();
    int counted = 0;
    const char* first = nullptr;
    for (int i = 0; i < wordCount; ++i) {
        if (!IsWord(words[i])) continue;
        if (counted++ == 0) first = words[i];
    }
    if (counted != 1) ShowUsage();
    const ShortString statusDirectory = StatusDirectoryOf(first);
    static StatusRecord status;
    LoadStatusFile(statusDirectory, status);
    ShowBanner(MakeText(kTitle));
    const bool confirmed = BrowseUsers(status);
    ShowClosingScreen(MakeText(kProgramName), MakeText(kReleaseDate), MakeText(kProgramVersion),
                      MakeText(kHostVersion), kTimeoutSeconds);
    CursorOn();
    // Values the board may still write over are no success: the caller must hear of it.
    if (!confirmed) EndProgram(kExitFileFailure);
}

}  // namespace

int RunNurvak(int wordCount, const char* const* words) {
    ForgetHostFailure();
    ForgetKeptFailureLines();
    return ExitCodeOfRun([&] { RunSequence(wordCount, words); });
}
