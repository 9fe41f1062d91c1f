// The README's recipes for a board under an emulator, each on a tree laid out as that emulator
// keeps its drives on the host: with the drive variables the recipe sets, nurvak-slots lists
// and the editor edits the board's own USER.LST, and no other copy in the tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "1_base/program_end.h"
#include "3_terminal/headless_backend.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/board_tree.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/screen.h"

namespace {

constexpr int kBoardSeed = 20;  // the board's own USER.LST: record 1 is "USER 21"
constexpr int kCopySeed = 50;   // a copy a wrong drive would reach: "USER 51"

struct Layout {
    const char* emulator;
    // Lays out the tree below root; gives the drive variables the recipe sets (host paths).
    std::vector<std::pair<std::string, std::string>> (*make)(const std::string& root);
    const char* argument;  // as the sysop types it; a leading '/' is below the tree
    const char* edited;    // the board's USER.LST, below the tree
};

void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str())) << link;
}

// dosemu2: drive C: is ~/.dosemu/drive_c, where dosemu2 keeps the names in lower case; the
// data lies on D:, `lredir D: /srv/bbs`. A D: taken for C: would find the copy in drive_c.
std::vector<std::pair<std::string, std::string>> Dosemu2(const std::string& root) {
    const std::string driveC = root + "/home/bbs/.dosemu/drive_c";
    PutStatus(driveC + "/bbs", MakeStatusRecord("D:\\DATA\\", "C:\\DATA\\", 1));
    PutUsers(root + "/srv/bbs/data/user.lst", NumberedUsers(3, kBoardSeed));
    PutUsers(driveC + "/data/user.lst", NumberedUsers(3, kCopySeed));
    return {{"NURVAK_DRIVE_C", driveC}, {"NURVAK_DRIVE_D", root + "/srv/bbs"}};
}

// DOSBox: `mount c /srv/dosbox`, the names as the board's programs made them.
std::vector<std::pair<std::string, std::string>> DosBox(const std::string& root) {
    PutStatus(root + "/srv/dosbox/BBS", MakeStatusRecord("C:\\BBS\\DATA\\"));
    PutUsers(root + "/srv/dosbox/BBS/DATA/USER.LST", NumberedUsers(3, kBoardSeed));
    PutUsers(root + "/BBS/DATA/USER.LST", NumberedUsers(3, kCopySeed));
    return {{"NURVAK_DRIVE_C", root + "/srv/dosbox"}};
}

// DOSBox-X: `mount c /srv/dosbox-x/c` and `mount d /srv/bbsdata`; the board's alternate
// directory on C: holds an old copy, which a D: not found would silently bring in.
std::vector<std::pair<std::string, std::string>> DosBoxX(const std::string& root) {
    PutStatus(root + "/srv/dosbox-x/c/BBS",
              MakeStatusRecord("D:\\DATA\\", "C:\\BBS\\OLDDATA\\", 1));
    PutUsers(root + "/srv/bbsdata/DATA/USER.LST", NumberedUsers(3, kBoardSeed));
    PutUsers(root + "/srv/dosbox-x/c/BBS/OLDDATA/USER.LST", NumberedUsers(3, kCopySeed));
    return {{"NURVAK_DRIVE_C", root + "/srv/dosbox-x/c"},
            {"NURVAK_DRIVE_D", root + "/srv/bbsdata"}};
}

// Wine: drive C: is the prefix's drive_c, every letter a link in dosdevices; D: is where
// `readlink -f dosdevices/d:` says. A D: taken for C: would find the copy in drive_c.
std::vector<std::pair<std::string, std::string>> WineDosDevices(const std::string& root) {
    const std::string prefix = root + "/home/bbs/.wine";
    PutStatus(prefix + "/drive_c/BBS", MakeStatusRecord("D:\\DATA\\"));
    PutUsers(root + "/srv/winedata/DATA/USER.LST", NumberedUsers(3, kBoardSeed));
    PutUsers(prefix + "/drive_c/DATA/USER.LST", NumberedUsers(3, kCopySeed));
    MakeDirectory(prefix + "/dosdevices");
    Link("../drive_c", prefix + "/dosdevices/c:");
    Link(root + "/srv/winedata", prefix + "/dosdevices/d:");
    char resolved[PATH_MAX];
    const std::string driveD = ::realpath((prefix + "/dosdevices/d:").c_str(), resolved) != nullptr
                                   ? resolved
                                   : "(d: does not resolve)";
    return {{"NURVAK_DRIVE_C", prefix + "/drive_c"}, {"NURVAK_DRIVE_D", driveD}};
}

// Wine: a board that names its data by Z:, which Wine links to the host's / (the link itself
// is left out here: the tree is removed after the test).
std::vector<std::pair<std::string, std::string>> WineDriveZ(const std::string& root) {
    const std::string prefix = root + "/home/bbs/.wine";
    std::string data = "Z:" + root + "/srv/bbs/DATA/";
    for (char& c : data)
        if (c == '/') c = '\\';
    PutStatus(prefix + "/drive_c/BBS", MakeStatusRecord(data));
    PutUsers(root + "/srv/bbs/DATA/USER.LST", NumberedUsers(3, kBoardSeed));
    MakeDirectory(prefix + "/dosdevices");
    Link("../drive_c", prefix + "/dosdevices/c:");
    return {{"NURVAK_DRIVE_C", prefix + "/drive_c"}, {"NURVAK_DRIVE_Z", "/"}};
}

const Layout kLayouts[] = {
    {"dosemu2, drive_c and lredir", Dosemu2, "C:\\BBS", "/srv/bbs/data/user.lst"},
    {"DOSBox, mount c", DosBox, "C:\\BBS", "/srv/dosbox/BBS/DATA/USER.LST"},
    {"DOSBox, mount c, a host path", DosBox, "/srv/dosbox/BBS", "/srv/dosbox/BBS/DATA/USER.LST"},
    {"DOSBox-X, mount c and d", DosBoxX, "C:\\BBS", "/srv/bbsdata/DATA/USER.LST"},
    {"Wine, drive_c and dosdevices", WineDosDevices, "C:\\BBS", "/srv/winedata/DATA/USER.LST"},
    {"Wine, drive Z:", WineDriveZ, "C:\\BBS", "/srv/bbs/DATA/USER.LST"},
};

const char* const kDriveVariables[] = {"NURVAK_DRIVE_C", "NURVAK_DRIVE_D", "NURVAK_DRIVE_Z"};

std::string Quoted(const std::string& word) {
    return "'" + word + "'";
}

TEST(EmulatorLayouts, TheRecipesVariablesReachTheBoardsUserFile) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.emulator);
        TempDir tree;
        const auto variables = layout.make(tree.path);
        const std::string argument =
            layout.argument[0] == '/' ? tree.path + layout.argument : layout.argument;

        // nurvak-slots list, as the sysop runs it with the recipe's variables in force.
        std::string command = "env";
        for (const char* name : kDriveVariables) command += std::string(" -u ") + name;
        for (const auto& [name, value] : variables) command += " " + name + "=" + Quoted(value);
        command += " " + Quoted(NURVAK_SLOTS_BINARY) + " list " + Quoted(argument);
        const CommandOutcome list = RunShellCommand(command);
        EXPECT_EQ(0, list.code) << list.err;
        const size_t second = list.out.find('\n') + 1;
        EXPECT_EQ("1\tUSER 21\t1\tNormal\t", list.out.substr(second, 19)) << list.out;

        // The editor stores 5 in slot 1 of record 1 and quits: only the board's file changes.
        auto expected = TreeFiles(tree.path);
        ASSERT_EQ(1u, expected.count(layout.edited));
        expected[layout.edited][SlotOffset(1, 1)] = 5;
        // Cleared for the scope, then set as the recipe says; put back as they were after.
        ScopedVariable c("NURVAK_DRIVE_C", nullptr), d("NURVAK_DRIVE_D", nullptr),
            z("NURVAK_DRIVE_Z", nullptr);
        for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
        HeadlessConsole con;
        con.backend.Type("M1\r5\rQ ");
        EXPECT_EQ(kExitNormal, RunOnBoard(argument)) << ScreenDump();
        EXPECT_EQ(expected, TreeFiles(tree.path));
    }
}

}  // namespace
