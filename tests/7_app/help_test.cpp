// nurvak --help and --version: what they print, that no other command line is taken for them,
// that the real program answers without a terminal, and that the help, the manual page and
// the README name the same exit codes and variables.
#include "7_app/help.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "7_app/slots.h"
#include "support/commands.h"
#include "support/host_files.h"

namespace {

// The result of AnswerInformationRequest and what it wrote.
std::pair<int, std::string> Answer(std::vector<const char*> words) {
    std::FILE* out = std::tmpfile();
    const int code = AnswerInformationRequest(static_cast<int>(words.size()), words.data(), out);
    return {code, ReadBack(out)};
}

// The tags of the tagged paragraphs (.TP) of one section of a manual page, as a reader sees
// them: font macros and quotes gone, \- a hyphen.
std::set<std::string> ManualTags(const std::string& page, const std::string& section) {
    std::set<std::string> tags;
    std::istringstream lines(page);
    std::string line;
    bool inSection = false, tagNext = false;
    while (std::getline(lines, line)) {
        if (line.rfind(".SH", 0) == 0) {
            inSection = line == ".SH " + section;
            continue;
        }
        if (!inSection) continue;
        if (tagNext) {
            std::string tag;
            bool quoted = false;
            for (size_t i = line[0] == '.' ? line.find(' ') + 1 : 0; i < line.size(); ++i) {
                if (line[i] == '"')
                    quoted = !quoted;
                else if (line[i] == '\\' && i + 1 < line.size())
                    tag += line[++i];
                else if (line[i] != ' ' || quoted)
                    tag += line[i];
            }
            tags.insert(tag);
        }
        tagNext = line == ".TP";
    }
    return tags;
}

// The names a block of the help lists: lines under the heading that begin with two blanks
// and a name, which ends at two blanks.
std::set<std::string> HelpEntries(const std::string& heading, const char* help = kHelpText) {
    std::set<std::string> entries;
    std::istringstream lines(help);
    std::string line;
    bool inBlock = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != ' ') {
            inBlock = line == heading;
            continue;
        }
        if (inBlock && line.size() > 2 && line[2] != ' ')
            entries.insert(line.substr(2, line.find("  ", 2) - 2));
    }
    return entries;
}

// The first column of the README's table under a heading.
std::set<std::string> ReadmeTableKeys(const std::string& heading) {
    std::set<std::string> keys;
    std::istringstream lines(ReadHostBytes(NURVAK_SOURCE_DIR "/README.md"));
    std::string line;
    bool inSection = false;
    int row = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## " + heading;
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        if (++row > 1) keys.insert(line.substr(2, line.find(" |", 2) - 2));  // not the head
    }
    return keys;
}

}  // namespace

TEST(InformationRequest, HelpAndVersionAreAnsweredAlone) {
    EXPECT_EQ(Answer({"--help"}), std::make_pair(0, std::string(kHelpText)));
    EXPECT_EQ(Answer({"--version"}), std::make_pair(0, std::string("nurvak 1.0\n")));

    // Everything else is the editor's: one word a directory, none or more the usage screen.
    const std::vector<std::vector<const char*>> others = {{},
                                                          {"--help", "--version"},
                                                          {"C:\\BBS", "--help"},
                                                          {"--HELP"},
                                                          {" --help"},
                                                          {"--help "},
                                                          {"-h"},
                                                          {"--versions"},
                                                          {"/srv/bbs"}};
    for (const auto& words : others) {
        const std::string shown = words.empty() ? "(none)" : words[0];
        EXPECT_EQ(Answer(words), std::make_pair(-1, std::string())) << shown;
    }
}

TEST(InformationRequest, TheProgramAnswersWithoutATerminal) {
    // setsid leaves no controlling terminal: the full-screen program could not start.
    const std::string program = std::string("setsid -w ") + NURVAK_BINARY;
    const CommandOutcome help = RunShellCommand(program + " --help </dev/null");
    EXPECT_EQ(0, help.code);
    EXPECT_EQ(kHelpText, help.out);
    EXPECT_EQ("", help.err);
    const CommandOutcome version = RunShellCommand(program + " --version </dev/null");
    EXPECT_EQ(0, version.code);
    EXPECT_EQ("nurvak 1.0\n", version.out);
    EXPECT_EQ("", version.err);
    // An answer that cannot be written is not a success.
    EXPECT_EQ(1, RunShellCommand(program + " --help </dev/null >/dev/full").code);
}

TEST(HelpText, ListsWhatTheManualAndTheReadmeList) {
    const std::string page = ReadHostBytes(NURVAK_SOURCE_DIR "/docs/nurvak.1");
    const std::set<std::string> exitCodes = ManualTags(page, "EXIT STATUS");
    ASSERT_GE(exitCodes.size(), 4u);
    EXPECT_EQ(HelpEntries("Exit status:"), exitCodes);
    EXPECT_EQ(ReadmeTableKeys("Exit codes"), exitCodes);
    const std::set<std::string> variables = ManualTags(page, "ENVIRONMENT");
    ASSERT_GE(variables.size(), 2u);
    EXPECT_EQ(HelpEntries("Environment:"), variables);
}

TEST(HelpText, NurvakSlotsListsWhatItsManualAndTheReadmeList) {
    const std::string page = ReadHostBytes(NURVAK_SOURCE_DIR "/docs/nurvak-slots.1");
    const std::set<std::string> exitCodes = ManualTags(page, "EXIT STATUS");
    ASSERT_GE(exitCodes.size(), 5u);
    EXPECT_EQ(HelpEntries("Exit status:", kSlotsHelpText), exitCodes);
    EXPECT_EQ(ReadmeTableKeys("From the shell: nurvak-slots"), exitCodes);
    const std::set<std::string> variables = ManualTags(page, "ENVIRONMENT");
    ASSERT_GE(variables.size(), 1u);
    EXPECT_EQ(HelpEntries("Environment:", kSlotsHelpText), variables);
}
