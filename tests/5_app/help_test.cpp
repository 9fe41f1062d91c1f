// nurvak --help and --version: what they print, that no other command line is taken for them,
// that the real program answers without a terminal, and that for each program (nurvak and
// nurvak-slots) the help, the manual page and the README name the same exit codes and
// variables.
#include "5_app/help.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "5_app/slots.h"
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

// The names a block of a help text lists: lines under the heading that begin with two blanks
// and a name, which ends at two blanks.
std::set<std::string> HelpEntries(const std::string& heading, const std::string& help = kHelpText) {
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

std::string WithoutBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// The exit codes of a help that lists them in one sentence, "Exit codes: 0 done, 1 a file
// failure, 2 ..." (or with semicolons between the items), which may run on over the
// paragraph's further lines: the first word of each part, where that is a code (it begins
// with a digit, or is a capital standing for a number); other parts are inside an item.
std::set<std::string> HelpSentenceCodes(const std::string& help) {
    const size_t start = help.find("Exit codes:");
    if (start == std::string::npos) return {};
    const size_t end = help.find("\n\n", start);
    std::string sentence = help.substr(start + 11, end - start - 11);
    for (char& c : sentence) {
        if (c == '\n') c = ' ';
        if (c == ';') c = ',';
    }
    std::set<std::string> codes;
    std::istringstream items(sentence);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::istringstream words(item);
        std::string code;
        if (words >> code &&
            (std::isdigit(static_cast<unsigned char>(code[0])) ||
             (code.size() == 1 && std::isupper(static_cast<unsigned char>(code[0])))))
            codes.insert(code);
    }
    return codes;
}

// The variables a text names: words of capitals and digits with at least one underscore,
// such as NURVAK_DRIVE_C.
std::set<std::string> NamedVariables(const std::string& text) {
    std::set<std::string> names;
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (std::isupper(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c)) || c == '_') {
            word += c;
            continue;
        }
        if (word.find('_') != std::string::npos && word.front() != '_' && word.back() != '_')
            names.insert(word);
        word.clear();
    }
    return names;
}

// Whether a variable is one a manual's tag stands for: the tag itself, or one of a range
// such as NURVAK_DRIVE_A..NURVAK_DRIVE_Z (the same name with another letter at the end).
bool TagCovers(const std::string& tag, const std::string& name) {
    if (tag == name) return true;
    const size_t dots = tag.find("..");
    if (dots == std::string::npos || dots < 1 || tag.size() != 2 * dots + 2) return false;
    const std::string first = tag.substr(0, dots), last = tag.substr(dots + 2);
    const std::string stem = first.substr(0, first.size() - 1);
    return last.rfind(stem, 0) == 0 && name.size() == first.size() && name.rfind(stem, 0) == 0 &&
           name.back() >= first.back() && name.back() <= last.back();
}

// The lines of the README's section under a heading.
std::vector<std::string> ReadmeSection(const std::string& heading) {
    std::vector<std::string> section;
    std::istringstream lines(ReadHostBytes(NURVAK_SOURCE_DIR "/README.md"));
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## " + heading;
        if (inSection) section.push_back(line);
    }
    return section;
}

// The first column of the README's first table under a heading, without blanks.
std::set<std::string> ReadmeTableKeys(const std::string& heading) {
    std::set<std::string> keys;
    int row = 0;
    for (const std::string& line : ReadmeSection(heading)) {
        if (line.rfind("|", 0) != 0) {
            if (row > 0) break;
            continue;
        }
        if (line.rfind("|-", 0) == 0) continue;  // under the head
        if (++row > 1) keys.insert(WithoutBlanks(line.substr(2, line.find(" |", 2) - 2)));
    }
    return keys;
}

// The names the README's list of variables gives: each item "- `NAME`: ..." or
// "- `A` .. `Z`: ...", without the quotes and blanks; items about files are skipped.
std::set<std::string> ReadmeVariables(const std::string& heading) {
    std::set<std::string> names;
    for (const std::string& line : ReadmeSection(heading)) {
        const size_t colon = line.find(": ");
        if (line.rfind("- `", 0) != 0 || colon == std::string::npos) continue;
        std::string name = WithoutBlanks(line.substr(2, colon - 2));
        std::erase(name, '`');
        if (!NamedVariables(name).empty() || name == "ESCDELAY") names.insert(name);
    }
    return names;
}

std::set<std::string> WithoutBlanks(const std::set<std::string>& texts) {
    std::set<std::string> out;
    for (const std::string& text : texts) out.insert(WithoutBlanks(text));
    return out;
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
    // setsid leaves no controlling terminal, and no terminal is on standard input.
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
    const std::set<std::string> exitCodes = WithoutBlanks(ManualTags(page, "EXIT STATUS"));
    ASSERT_GE(exitCodes.size(), 4u);
    EXPECT_EQ(WithoutBlanks(HelpEntries("Exit status:")), exitCodes);
    EXPECT_EQ(ReadmeTableKeys("Exit codes"), exitCodes);
    const std::set<std::string> variables = WithoutBlanks(ManualTags(page, "ENVIRONMENT"));
    ASSERT_GE(variables.size(), 2u);
    EXPECT_EQ(WithoutBlanks(HelpEntries("Environment:")), variables);
    EXPECT_EQ(ReadmeVariables("Environment and files"), variables);
}

TEST(HelpText, SlotsListsWhatItsManualAndTheReadmeList) {
    const CommandOutcome help = RunShellCommand(std::string(NURVAK_SLOTS_BINARY) + " --help");
    ASSERT_EQ(0, help.code);
    const std::string page = ReadHostBytes(NURVAK_SOURCE_DIR "/docs/nurvak-slots.1");
    const std::set<std::string> exitCodes = WithoutBlanks(ManualTags(page, "EXIT STATUS"));
    ASSERT_GE(exitCodes.size(), 3u);
    // The help may give its codes as a block, as nurvak's does, or in one sentence.
    std::set<std::string> helpCodes = WithoutBlanks(HelpEntries("Exit status:", help.out));
    if (helpCodes.empty()) helpCodes = HelpSentenceCodes(help.out);
    EXPECT_EQ(helpCodes, exitCodes);
    EXPECT_EQ(ReadmeTableKeys("From the shell: nurvak-slots"), exitCodes);

    const std::set<std::string> tags = WithoutBlanks(ManualTags(page, "ENVIRONMENT"));
    ASSERT_FALSE(tags.empty());
    const std::set<std::string> named = NamedVariables(help.out);
    for (const std::string& tag : tags) {
        bool mentioned = false;
        for (const std::string& name : named) mentioned = mentioned || TagCovers(tag, name);
        EXPECT_TRUE(mentioned) << tag << " is not in nurvak-slots --help";
    }
    for (const std::string& name : named) {
        bool listed = false;
        for (const std::string& tag : tags) listed = listed || TagCovers(tag, name);
        EXPECT_TRUE(listed) << name << " of nurvak-slots --help is not in its manual";
    }
}

// The bound of --wait that the command line holds to is the one the help and the manual give.
TEST(HelpText, SlotsWaitBoundIsTheCommandLines) {
    const CommandOutcome refused =
        RunShellCommand(std::string(NURVAK_SLOTS_BINARY) + " set /nonexistent 1 1=1 --wait=3601");
    ASSERT_EQ(2, refused.code);
    const std::string bound = "0 to 3600";
    ASSERT_NE(std::string::npos, refused.err.find(bound)) << refused.err;
    const CommandOutcome help = RunShellCommand(std::string(NURVAK_SLOTS_BINARY) + " --help");
    EXPECT_NE(std::string::npos, help.out.find("--wait SECONDS (" + bound)) << help.out;
    const std::string page = ReadHostBytes(NURVAK_SOURCE_DIR "/docs/nurvak-slots.1");
    EXPECT_NE(std::string::npos, page.find("locked, " + bound + " seconds")) << page;
}

// A row wider than the terminal wraps in the middle of a word on an 80-column screen.
TEST(HelpText, EveryRowFitsEightyColumns) {
    const CommandOutcome slots = RunShellCommand(std::string(NURVAK_SLOTS_BINARY) + " --help");
    ASSERT_EQ(0, slots.code);
    for (const std::string& help : {std::string(kHelpText), slots.out}) {
        std::istringstream lines(help);
        std::string line;
        while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(HelpText, AgreementHelpersReadTheForms) {
    EXPECT_EQ(HelpSentenceCodes("Exit codes: 0 done, 1 a file failure, N an error,\n"
                                "  128+signal stopped by SIGINT, SIGTERM or SIGHUP.\n\nSee"),
              (std::set<std::string>{"0", "1", "N", "128+signal"}));
    EXPECT_EQ(HelpSentenceCodes("Exit codes: 0 done (all of it); 1 a failure, or a record\n"
                                "gone; 75 held, or a lockless program.\n"),
              (std::set<std::string>{"0", "1", "75"}));
    EXPECT_EQ(NamedVariables("from NURVAK_DRIVE_C and the like; SLOT=VALUE, USER.LST, _X_"),
              (std::set<std::string>{"NURVAK_DRIVE_C"}));
    const std::string range = "NURVAK_DRIVE_A..NURVAK_DRIVE_Z";
    EXPECT_TRUE(TagCovers(range, "NURVAK_DRIVE_C"));
    EXPECT_TRUE(TagCovers("ESCDELAY", "ESCDELAY"));
    EXPECT_FALSE(TagCovers(range, "NURVAK_DRIVE_CC"));
    EXPECT_FALSE(TagCovers(range, "NURVAK_DEBUG"));
    EXPECT_FALSE(TagCovers(range, "OTHER_DRIVE_C"));
}
