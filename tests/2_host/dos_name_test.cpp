#include "2_host/dos_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/host_files.h"

namespace {

std::string Expand(const std::string& pattern, const std::string& root) {
    std::string text = pattern;
    if (size_t at = text.find("{T}"); at != std::string::npos) text.replace(at, 3, root);
    return text;
}

}  // namespace

// One board tree, seen through a drive variable (C:), through the drive-root hint (K:, which
// has no variable) and as plain host paths.
TEST(ResolveDosName, MapsDosNamesOntoTheHost) {
    TempDir tree;
    const std::string root = tree / "root";
    MakeDirectory(root);
    MakeDirectory(root + "/BBS");
    MakeDirectory(root + "/BBS/Data");
    MakeDirectory(root + "/DATA");
    MakeDirectory(root + "/Mixed");
    MakeDirectory(root + "/D\u00fcTA");
    MakeDirectory(root + "/D\u00dcTA");
    for (const char* file :
         {"/BBS/STATUS.DAT", "/BBS/Data/USER.LST", "/DATA/USER.LST", "/Mixed/user.lst",
          "/Mixed/User.Lst", "/D\u00fcTA/USER.LST", "/D\u00dcTA/USER.LST"})
        WriteHostBytes(root + file, "x");
    ScopedVariable driveC("NURVAK_DRIVE_C", root.c_str());
    ScopedVariable driveK("NURVAK_DRIVE_K", nullptr);
    ScopedVariable driveM("NURVAK_DRIVE_M", nullptr);
    SetDriveRootHint((root + "/BBS").c_str());

    const struct {
        std::string name;
        std::string expected;  // empty: does not resolve
    } cases[] = {
        {"C:\\BBS\\STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {"c:\\bbs\\status.dat", "{T}/root/BBS/STATUS.DAT"},
        {"C:/BBS/STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {"C:\\BBS\\\\STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {"C:BBS\\STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {"C:\\BBS\\DATA\\USER.LST", "{T}/root/BBS/Data/USER.LST"},
        // Several names match without regard to case: the exact one, else the smallest.
        {"C:\\MIXED\\user.lst", "{T}/root/Mixed/user.lst"},
        {"C:\\MIXED\\USER.LST", "{T}/root/Mixed/User.Lst"},
        // ".." never climbs above the drive root; "." stays.
        {"C:\\..\\..\\BBS\\.\\STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {"C:\\BBS\\DATA\\..\\STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        // A file that is not there still has a name; the open then fails.
        {"C:\\BBS\\MISSING.DAT", "{T}/root/BBS/MISSING.DAT"},
        // No variable: the nearest ancestor of the hint (itself included) that holds the
        // name's first directory, kept for the drive from then on.
        {"K:\\DATA\\USER.LST", "{T}/root/BBS/Data/USER.LST"},
        {"k:\\data\\user.lst", "{T}/root/BBS/Data/USER.LST"},
        {"K:\\BBS\\STATUS.DAT", "{T}/root/BBS/BBS/STATUS.DAT"},
        {"M:\\NOPE\\USER.LST", ""},
        // As DOS reads a component: trailing dots name nothing, bytes above 127 are code
        // page 437, kept on the host in UTF-8.
        {"C:\\DATA.\\USER.LST.", "{T}/root/DATA/USER.LST"},
        {"C:\\D\x81TA\\USER.LST", "{T}/root/D\u00fcTA/USER.LST"},
        {"C:\\d\x81ta\\user.lst", "{T}/root/D\u00fcTA/USER.LST"},
        {"C:\\D\u00fcTA\\USER.LST", "{T}/root/D\u00fcTA/USER.LST"},  // UTF-8 as written
        {"C:\\D\x9aTA\\USER.LST", "{T}/root/D\u00dcTA/USER.LST"},
        // Plain host paths work as they stand, with the same case rule.
        {"{T}/root/BBS/STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {"{T}/root/bbs/data/user.lst", "{T}/root/BBS/Data/USER.LST"},
        {"{T}\\root\\BBS\\\\STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {"/..{T}/root/BBS/STATUS.DAT", "{T}/root/BBS/STATUS.DAT"},
        {std::string("C:\\BBS\\STA\0TUS.DAT", 18), ""},
    };
    for (const auto& c : cases) {
        const std::string name = Expand(c.name, tree.path);
        HostPath path;
        const bool resolved = ResolveDosName(PathText(name), path);
        EXPECT_EQ(resolved, !c.expected.empty()) << name;
        if (resolved) {
            EXPECT_EQ(std::string(path.text), Expand(c.expected, tree.path)) << name;
        }
    }
    SetDriveRootHint("");
}

TEST(ResolveDosName, RefusesPathsLongerThanTheHostAllows) {
    TempDir tree;
    const std::string deep = tree.path + "/" + std::string(3900, 'a');
    ScopedVariable driveL("NURVAK_DRIVE_L", deep.c_str());
    HostPath path;
    EXPECT_TRUE(ResolveDosName(PathText("L:\\" + std::string(80, 'B')), path));
    EXPECT_FALSE(ResolveDosName(PathText("L:\\" + std::string(200, 'B')), path));
    EXPECT_FALSE(ResolveDosName(
        PathText("L:\\" + std::string(100, 'B') + "\\" + std::string(100, 'C')), path));
}

TEST(ResolveDosName, TheHintStaysAbsoluteWhenTheCurrentDirectoryChanges) {
    TempDir tree;
    MakeDirectory(tree / "BBS");
    MakeDirectory(tree / "DATA");
    WriteHostBytes(tree / "DATA/USER.LST", "x");
    ScopedVariable driveK("NURVAK_DRIVE_K", nullptr);
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(tree.path.c_str()), 0);
    SetDriveRootHint("BBS");
    ASSERT_EQ(::chdir("/"), 0);
    HostPath path;
    const bool resolved = ResolveDosName(MakeText("K:\\DATA\\USER.LST"), path);
    const std::string found = path.text;
    SetDriveRootHint("");
    const bool withoutHint = ResolveDosName(MakeText("K:\\DATA\\USER.LST"), path);
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_TRUE(resolved);
    EXPECT_EQ(found, tree / "DATA/USER.LST");
    EXPECT_FALSE(withoutHint);  // from "/" nothing holds DATA\USER.LST
}

// DOS folds the 26 ASCII letters, both ways, ends of the alphabet included; the characters
// just outside either run of letters stay as they are.
TEST(ResolveDosName, FoldsEveryLetterAndNothingElse) {
    TempDir tree;
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const struct {
        std::string host, name;
        bool found;
    } cases[] = {
        {"BBZ", "bbz", true},
        {"aza", "AZA", true},
        {upper, lower, true},
        {lower, upper, true},
        // Each pair 32 apart, as the letters are, but not letters.
        {"@", "`", false},
        {"`", "@", false},
        {"[", "{", false},
        {"{", "[", false},
    };
    int directory = 0;
    for (const auto& c : cases) {
        const std::string parent = tree / std::to_string(directory++);
        MakeDirectory(parent);
        MakeDirectory(parent + "/" + c.host);
        HostPath path;
        ASSERT_TRUE(ResolveDosName(PathText(parent + "/" + c.name), path)) << c.name;
        EXPECT_EQ(std::string(path.text), parent + "/" + (c.found ? c.host : c.name)) << c.name;
    }
}

// With the two stored paths known, a drive's root is the nearest ancestor of the hint that
// holds the first directory of either; names of another drive, and names without a
// directory, place nothing.
TEST(ResolveDosName, PlacedRootsHoldEitherFirstDirectory) {
    TempDir tree;
    const std::string hint = tree / "drive/BBS";
    MakeDirectory(tree / "drive");
    MakeDirectory(hint);
    MakeDirectory(hint + "/DATA");
    MakeDirectory(tree / "MAIN");
    ScopedVariable driveK("NURVAK_DRIVE_K", nullptr);
    ScopedVariable driveL("NURVAK_DRIVE_L", nullptr);
    const struct {
        std::vector<std::string> names;
        std::string root;  // where K:\MAIN\ is looked for
    } cases[] = {
        {{"K:\\MAIN\\", "K:\\BBS\\DATA\\"}, tree / "drive"},
        {{"K:\\MAIN\\", "L:\\BBS\\DATA\\"}, tree.path},
        {{"k:\\MAIN\\", "k:\\bbs\\"}, tree / "drive"},
        // A name without a directory does not hold the root at the hint.
        {{"K:\\", "K:\\MAIN\\"}, tree.path},
        {{"K:\\USER.LST", "K:\\BBS\\"}, tree / "drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0] + " " + c.names[1]);
        SetDriveRootHint(hint.c_str());
        std::vector<ShortString> names;
        for (const std::string& name : c.names) names.push_back(PathText(name));
        PlaceDriveRoots(names.data(), static_cast<int>(names.size()));
        HostPath path;
        ASSERT_TRUE(ResolveDosName(MakeText("K:\\MAIN\\USER.LST"), path));
        EXPECT_EQ(std::string(path.text), c.root + "/MAIN/USER.LST");
    }
    SetDriveRootHint("");
}
