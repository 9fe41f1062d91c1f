#include "3_platform/dos_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
