// nurvak-slots apply: what list wrote, read back by real parsers and by apply, on boards of
// the test's own; every byte of USER.LST compared afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "5_app/slots_formats.h"
#include "5_app/slots_harness.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/commanded_board.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "support/numbered_users.h"

namespace {

using Outcome = CommandOutcome;
constexpr const char* kDrive = DriveBoard::kDrive;

// Users whose names hold every byte 0-255 (sixteen to a name), an empty name, one of 255
// characters with quotes, commas and backslashes, and users who are deleted or locked out.
std::vector<UserRecord> EveryNameByte() {
    std::vector<UserRecord> users = NumberedUsers(1);
    for (int r = 1; r <= 16; ++r) {
        std::string name;
        for (int k = 0; k < 16; ++k) name += static_cast<char>((r - 1) * 16 + k);
        CallSpread spread;
        for (int k = 0; k < kCallSpreadSlots; ++k) spread[k] = static_cast<uint8_t>(r * 15 + k);
        users.push_back(MakeUserRecord(name, static_cast<int16_t>(r), spread, r));
    }
    users.push_back(MakeUserRecord("", 17, {9, 8, 7}, 17));
    std::string longName;
    while (longName.size() < 255) longName += "\"a,\\b\t\xC9";
    longName.resize(255);
    users.push_back(MakeUserRecord(longName, -300, {255, 0, 255}, 18));
    users.push_back(MakeUserRecord("DELETED ONE", 0, {1}, 19));
    return users;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Reads a listing with Python's csv or json module and prints, a row a line, the record, the
// user, the slots and the name's code page 437 bytes in hex (the escapes undone).
constexpr const char* kReader = R"(
import csv, json, sys
form, path = sys.argv[1], sys.argv[2]
def cp437(text, json_form):
    out, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if not json_form and c == '\\':
            if text[i + 1] == '\\': out.append(92); i += 2; continue
            assert text[i + 1] == 'x'; out.append(int(text[i + 2:i + 4], 16)); i += 4; continue
        if json_form and (ord(c) < 32 or ord(c) == 127): out.append(ord(c))
        else: out += c.encode('cp437')
        i += 1
    return out.hex()
with open(path, newline='', encoding='utf-8') as f:
    if form == 'json':
        rows = [(r['record'], r['user'], r['slots'], cp437(r['name'], True)) for r in json.load(f)]
    else:
        reader = csv.DictReader(f, delimiter='\t', quoting=csv.QUOTE_NONE) if form == 'tsv' \
            else csv.DictReader(f)
        rows = [(int(r['record']), int(r['user']), [int(r['slot%d' % k]) for k in range(1, 16)],
                 cp437(r['name'], False)) for r in reader]
for record, user, slots, name in rows:
    print(record, user, ' '.join(map(str, slots)), name)
)";

std::string Expected(const std::vector<UserRecord>& users) {
    std::string text;
    for (size_t n = 1; n < users.size(); ++n) {
        const UserRecord& record = users[n];
        text += std::to_string(n) + " " + std::to_string(UserNumber(record)) + " ";
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
            text += std::to_string(CallSpreadSlot(record, slot)) + (slot < 15 ? " " : "");
        const ShortString name = UserName(record);
        text += ' ';
        text += Hex(std::string(name.chars, name.chars + name.length));
        text += '\n';
    }
    return text;
}

TEST(SlotsApply, ListingsReadBackWithPythonsCsvAndJsonModules) {
    const std::vector<UserRecord> users = EveryNameByte();
    DriveBoard board(users);
    ASSERT_TRUE(board.ready);
    TempDir dir;
    WriteHostBytes(dir / "reader.py", kReader);
    for (const char* format : {"tsv", "csv", "json"}) {
        SCOPED_TRACE(format);
        const Outcome listed = Slots({"list", kDrive, "--format", format});
        ASSERT_EQ(0, listed.code) << listed.err;
        WriteHostBytes(dir / "listing", listed.out);
        std::string command = "python3 '";
        command += (dir / "reader.py") + "' " + format + " '" + (dir / "listing") + "'";
        const Outcome read = RunShellCommand(command);
        EXPECT_EQ(0, read.code) << read.err;
        EXPECT_EQ(Expected(users), read.out);
    }
}

// The round trip that keeps a copy before a bulk change and puts it back: in every format,
// every slot of every record put back, nothing else touched, and a second apply writes
// nothing at all.
TEST(SlotsApply, RoundTripInEveryFormatPutsEveryRecordBack) {
    for (const char* format : {"tsv", "csv", "json"}) {
        SCOPED_TRACE(format);
        DriveBoard board(EveryNameByte());
        ASSERT_TRUE(board.ready);
        TempDir dir;
        const Outcome listed = Slots({"list", kDrive, "--format", format});
        ASSERT_EQ(0, listed.code);
        WriteHostBytes(dir / "before", listed.out);
        std::vector<std::string> change = {"set", kDrive, "--all"};
        for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
            change.push_back(std::to_string(slot) + "=77");
        ASSERT_EQ(0, Slots(change).code);
        ASSERT_NE(board.image, board.Bytes());
        // The format is recognised from the file itself.
        const Outcome back = Slots({"apply", kDrive, dir / "before"});
        EXPECT_EQ(0, back.code) << back.err;
        EXPECT_EQ("19 records written, 0 unchanged\n", back.out);
        EXPECT_EQ("", back.err);
        EXPECT_EQ(board.image, board.Bytes());
        const FileState state = BackdatedStateOf(board.userFile);
        const Outcome again = Slots({"apply", kDrive, dir / "before", "--format", format});
        EXPECT_EQ(0, again.code) << again.err;
        EXPECT_EQ("0 records written, 19 unchanged\n", again.out);
        EXPECT_TRUE(state == StateOf(board.userFile));
    }
}

// What a spreadsheet writes back: a byte-order mark, CRLF, every field quoted, the columns in
// its own order with one of its own and no status, and an empty row at the end.
TEST(SlotsApply, ASpreadsheetsCsvIsApplied) {
    DriveBoard board(EveryNameByte());
    ASSERT_TRUE(board.ready);
    TempDir dir;
    // The byte-order mark stands before a column that is read.
    std::string csv = "\xEF\xBB\xBF\"RECORD\",\"Note\"";
    for (int slot = kCallSpreadSlots; slot >= 1; --slot)
        csv += ",\"slot" + std::to_string(slot) + "\"";
    csv += ",\"Name\",\"user\"\r\n";
    const auto row = [&](const std::string& name, int record, int user, int slot5) {
        csv += '"';
        csv += std::to_string(record) + "\",\"checked, ok\"";
        for (int slot = kCallSpreadSlots; slot >= 1; --slot) {
            const int value = slot == 5 ? slot5 : board.image[SlotOffset(record, slot)];
            csv += ",\"" + std::to_string(value) + "\"";
        }
        csv += ",\"" + name + "\",\"" + std::to_string(user) + "\"\r\n";
    };
    // Record 17's empty name and record 18's long one with quotes doubled, as a spreadsheet
    // does; record 2's name holds bytes 16-31, as list escapes them.
    row("", 17, 17, 200);
    std::string longName;
    const ShortString stored = UserName(RecordAt(board.image, 18));
    for (int i = 0; i < stored.length; ++i) {
        const char c = static_cast<char>(stored.chars[i]);
        longName += c == '"'      ? "\"\""
                    : c == '\\'   ? "\\\\"
                    : c == '\t'   ? "\\x09"
                    : c == '\xC9' ? "\xE2\x95\x94"
                                  : std::string(1, c);
    }
    row(longName, 18, -300, 201);
    row("\\x10\\x11\\x12\\x13\\x14\\x15\\x16\\x17\\x18\\x19\\x1A\\x1B\\x1C\\x1D\\x1E\\x1F", 2, 2,
        202);
    csv += ",,,,,,,,,,,,,,,,,,,\r\n";
    WriteHostBytes(dir / "sheet.csv", csv);
    const Outcome applied = Slots({"apply", kDrive, dir / "sheet.csv"});
    EXPECT_EQ(0, applied.code) << applied.err;
    EXPECT_EQ("3 records written, 0 unchanged\n", applied.out);
    std::vector<uint8_t> expected = board.image;
    expected[SlotOffset(17, 5)] = 200;
    expected[SlotOffset(18, 5)] = 201;
    expected[SlotOffset(2, 5)] = 202;
    EXPECT_EQ(expected, board.Bytes());
}

// A good listing of records 1-3 with one fault put in: exit 2, the line named, and USER.LST
// neither written nor touched.
TEST(SlotsApply, EveryKindOfBadFileIsRefusedWholeWithTheLineNamed) {
    DriveBoard board(NumberedUsers(5));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    const Outcome listed = Slots({"list", kDrive, "--records", "1-3"});
    const Outcome csv = Slots({"list", kDrive, "--records", "1-3", "--format", "csv"});
    const Outcome json = Slots({"list", kDrive, "--records", "1-3", "--format", "json"});
    ASSERT_EQ(0, listed.code);
    // The listing changed so that every row would be written, were it not refused.
    std::string tsv = listed.out;
    for (size_t at = tsv.find("\tNormal\t"); at != std::string::npos;
         at = tsv.find("\tNormal\t", at + 1))
        tsv.replace(at + 8, 2, "9");
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        return at == std::string::npos ? "" : text.replace(at, from.size(), to);
    };
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty", "", "line 1: no heading line (record, name, user, slot1...)"},
        {"a column missing", replaced(tsv, "\tslot7", ""),
         "line 1: the heading has no column 'slot7'"},
        {"a column twice", replaced(tsv, "\tstatus", "\tslot2"),
         "line 1: the heading has column 'slot2' twice"},
        {"a short row", replaced(tsv, "\t43\t", "\t"),
         "line 4: 18 fields where the heading has 19"},
        {"a value over 255", replaced(tsv, "\t9\t22\t", "\t9\t256\t"),
         "line 3: slot2 '256' is not a number from 0 to 255"},
        {"a negative value", replaced(tsv, "\t9\t22\t", "\t9\t-1\t"),
         "line 3: slot2 '-1' is not a number from 0 to 255"},
        {"a value that is no number", replaced(tsv, "\t9\t22\t", "\t9\t2x\t"),
         "line 3: slot2 '2x' is not a number from 0 to 255"},
        {"record 0", replaced(tsv, "\n1\t", "\n0\t"),
         "line 2: record '0' is not a number from 1 to 65535"},
        {"a user number too large", replaced(tsv, "\t2\tNormal", "\t40000\tNormal"),
         "line 3: user '40000' is not a number from -32768 to 32767"},
        {"a record twice", replaced(tsv, "\n3\t", "\n2\t"),
         "line 4: record 2 is given twice (first on line 3)"},
        {"a broken escape", replaced(tsv, "USER 2", "USER\\q2"),
         "line 3: name 'USER\\q2' is not a name as list writes it"},
        {"a character outside code page 437", replaced(tsv, "USER 2", "USER \xE2\x82\xAC"),
         "line 3: name 'USER \xE2\x82\xAC' is not a name as list writes it"},
        {"a byte that is not UTF-8", replaced(tsv, "USER 2", "USER \xFF"),
         "line 3: name 'USER \xFF' is not a name as list writes it"},
        // What list never writes in a name: a control byte as it stands (a NUL, a line end in
        // CSV quotes), an overlong UTF-8 form of a letter.
        {"a NUL byte in a name", replaced(tsv, "USER 2", std::string("USER\0 2", 7)),
         "line 3: name 'USER\\x00 2' is not a name as list writes it"},
        {"a line end in a CSV name", replaced(csv.out, "\"USER 2\"", "\"USER\n2\""),
         "line 3: name 'USER\\x0A2' is not a name as list writes it"},
        {"an overlong letter", replaced(tsv, "USER 2", "USER \xC1\x81"),
         "line 3: name 'USER \xC1\x81' is not a name as list writes it"},
        {"a number with a space before it", replaced(tsv, "\t9\t22\t", "\t9\t 22\t"),
         "line 3: slot2 ' 22' is not a number from 0 to 255"},
        {"a number with a space after it", replaced(tsv, "\n2\t", "\n2 \t"),
         "line 3: record '2 ' is not a number from 1 to 65535"},
        {"a CSV quote not closed", replaced(csv.out, "\"USER 3\"", "\"USER 3"),
         "line 4: a quoted field is not closed"},
        {"CSV text after a closing quote", replaced(csv.out, "\"USER 2\"", "\"USER 2\"x"),
         "line 3: text after the closing quote of a field"},
        {"JSON without slots",
         replaced(json.out, ",\"slots\":[21,22,23,24,25,26,27,28,29,30,31,32,33,34,35]", ""),
         "line 3: no 'slots'"},
        {"JSON with fourteen slots", replaced(json.out, "[21,22,", "[21,"),
         "line 3: slots holds fewer than fifteen values"},
        {"JSON with sixteen slots", replaced(json.out, "[21,22,", "[21,22,0,"),
         "line 3: slots holds more than fifteen values"},
        {"JSON cut short", json.out.substr(0, json.out.size() - 3), "line 4: ']' expected"},
        {"JSON with text after it", json.out + "x", "line 6: text after the closing ']'"},
        {"JSON with a key twice", replaced(json.out, "\"user\":2,", "\"user\":2,\"user\":3,"),
         "line 3: 'user' is given twice"},
        {"JSON with a slot that is no whole number", replaced(json.out, "[21,22,", "[21,22.0,"),
         "line 3: slot2 '22.0' is not a number from 0 to 255"},
        {"JSON slot over 255", replaced(json.out, "[21,22,", "[21,999,"),
         "line 3: slot2 '999' is not a number from 0 to 255"},
    };
    const FileState before = BackdatedStateOf(board.userFile);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.text.size() > 0 || std::string(c.what) == "empty");
        WriteHostBytes(dir / "bad", c.text);
        const Outcome outcome = Slots({"apply", kDrive, dir / "bad"});
        EXPECT_EQ(2, outcome.code);
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ(0u, outcome.err.find("nurvak-slots: " + (dir / "bad") + ": " + c.message))
            << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find("; nothing written\n")) << outcome.err;
    }
    const Outcome missing = Slots({"apply", kDrive, dir / "none"});
    EXPECT_EQ(2, missing.code);
    EXPECT_EQ("nurvak-slots: " + (dir / "none") + ": No such file or directory; nothing written\n",
              missing.err);
    // The listing as changed applies (it was only the faults that were refused).
    WriteHostBytes(dir / "good", tsv);
    EXPECT_TRUE(before == StateOf(board.userFile));
    const Outcome good = Slots({"apply", kDrive, dir / "good"});
    EXPECT_EQ(0, good.code) << good.err;
    EXPECT_EQ(WithSlots(board.image, 1, 3, {{1, 9}}), board.Bytes());
}

// A FILE larger than any listing of 65535 records is refused by its size (a file) or once that
// much has come (a stream that never ends), with code 2, before the board is looked at.
TEST(SlotsApply, AFileLargerThanAnyListingIsRefusedWithoutFillingTheMemory) {
    TempDir dir;
    const std::string big = dir / "big";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(kListingMostBytes + 1)));
    ::close(fd);
    const std::string message =
        ": larger than any listing of 65535 records (128 MiB); nothing written\n";
    const Outcome file = Slots({"apply", dir / "no-board", big});
    EXPECT_EQ(2, file.code);
    EXPECT_EQ("nurvak-slots: " + big + message, file.err);
    const Outcome stream = RunShellCommand(std::string("'") + NURVAK_SLOTS_BINARY + "' apply '" +
                                           (dir / "no-board") + "' - < /dev/zero");
    EXPECT_EQ(2, stream.code);
    EXPECT_EQ("nurvak-slots: -" + message, stream.err);
}

// A listing read from standard input, a pipe or a file given to it, is read as from its path.
TEST(SlotsApply, AListingOnStandardInputAppliesAsFromItsPath) {
    DriveBoard board(NumberedUsers(40));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    const Outcome listed = Slots({"list", kDrive});
    ASSERT_EQ(0, listed.code);
    WriteHostBytes(dir / "before", listed.out);
    const std::string apply = std::string("'") + NURVAK_SLOTS_BINARY + "' apply 'F:\\' -";
    for (const std::string& command :
         {"cat '" + (dir / "before") + "' | " + apply, apply + " < '" + (dir / "before") + "'"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(0, Slots({"set", kDrive, "--all", "3=99"}).code);
        ASSERT_NE(board.image, board.Bytes());
        const Outcome back = RunShellCommand(command);
        EXPECT_EQ(0, back.code) << back.err;
        EXPECT_EQ("39 records written, 0 unchanged\n", back.out);
        EXPECT_EQ(board.image, board.Bytes());
    }
}

// Between the list and the apply the board changed slot 3 everywhere and packed the file (the
// user of record 4 deleted): every other user's listed slots reach that user where he now is.
TEST(SlotsApply, APackBetweenListAndApplyIsFollowedAndAGoneUserNamed) {
    DriveBoard board(NumberedUsers(9));  // records 1 to 8
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "before.csv", "csv"));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "3=200"}).code);
    const std::vector<uint8_t> changed = board.Bytes();
    // The pack, by a new file renamed over the old one.
    WriteFileBytes(board.dir + "/USER.NEW", Packed(changed, 4));
    ASSERT_EQ(0, ::rename((board.dir + "/USER.NEW").c_str(), board.userFile.c_str()));
    const Outcome dry = Slots({"apply", kDrive, dir / "before.csv", "--dry-run"});
    EXPECT_EQ(0, dry.code);
    EXPECT_NE(std::string::npos,
              dry.out.find("record 3 (USER 3): slot 3: 200 -> 33\n"
                           "record 5 (USER 5), now record 4: slot 3: 200 -> 53\n"))
        << dry.out;
    EXPECT_NE(std::string::npos,
              dry.out.find("dry run: 7 records would be written, 0 unchanged, 1 not found; "
                           "nothing written\n"))
        << dry.out;
    const Outcome applied = Slots({"apply", kDrive, dir / "before.csv"});
    EXPECT_EQ(1, applied.code);
    EXPECT_EQ("", applied.out);
    EXPECT_EQ(
        "nurvak-slots: line 5: record 4 (USER 4, user 4): the user is no longer in USER.LST "
        "(record 4 holds USER 5 now); not written\n"
        "nurvak-slots: record 5 (USER 5, user 5) is now record 4: written there\n"
        "nurvak-slots: record 6 (USER 6, user 6) is now record 5: written there\n"
        "nurvak-slots: record 7 (USER 7, user 7) is now record 6: written there\n"
        "nurvak-slots: record 8 (USER 8, user 8) is now record 7: written there\n"
        "nurvak-slots: 7 records written, 0 held by the board and not written, 1 not written: the "
        "user or record is gone, 0 failed\n",
        applied.err);
    EXPECT_EQ(Packed(board.image, 4), board.Bytes());
}

// The board put another user in record 3 (same user number, another name) and took the name
// of record 5's user away: neither row is applied, both are named, the rest are.
TEST(SlotsApply, AUserDeletedOrReplacedInBetweenIsNotWritten) {
    DriveBoard board(NumberedUsers(7));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "before.json", "json"));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "3=200"}).code);
    std::vector<uint8_t> now = board.Bytes();
    const UserRecord other = MakeUserRecord("NEW USER", 3, {200, 200, 200}, 40);
    std::copy(other.bytes, other.bytes + kUserRecordSize, now.begin() + 3 * kUserRecordSize);
    now[5 * kUserRecordSize + 1] = 'X';  // "USER 5" becomes "XSER 5"
    WriteFileBytes(board.userFile, now);
    const Outcome dry = Slots({"apply", kDrive, dir / "before.json", "--dry-run"});
    EXPECT_EQ(0, dry.code);
    EXPECT_EQ(
        "record 1 (USER 1): slot 3: 200 -> 13\n"
        "record 2 (USER 2): slot 3: 200 -> 23\n"
        "record 4 (USER 4): slot 3: 200 -> 43\n"
        "record 6 (USER 6): slot 3: 200 -> 63\n"
        "dry run: 4 records would be written, 0 unchanged, 2 not found; nothing written\n",
        dry.out);
    EXPECT_EQ(now, board.Bytes());
    const Outcome real = Slots({"apply", kDrive, dir / "before.json"});
    EXPECT_EQ(1, real.code);
    EXPECT_NE(std::string::npos,
              real.err.find("line 4: record 3 (USER 3, user 3): the user is no longer in USER.LST"))
        << real.err;
    EXPECT_NE(std::string::npos,
              real.err.find("line 6: record 5 (USER 5, user 5): the user is no longer in USER.LST"))
        << real.err;
    std::vector<uint8_t> expected = now;
    for (int n : {1, 2, 4, 6}) expected[SlotOffset(n, 3)] = static_cast<uint8_t>(n * 10 + 3);
    EXPECT_EQ(expected, board.Bytes());
}

}  // namespace

namespace {

// A board of 20 users whose records 3 and 8 were deleted; after the listing every slot 3 was
// changed and the board packed as a real board does: the deleted records dropped, every user
// it moved renumbered (USER 10 is user 8 at record 8 now). By a new file renamed over the old
// one, or by deleting the old name and renaming the new file in. Every user's listed slots
// reach him; the rows of the two deleted records write nothing and are named.
struct RealPackApply : ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(RealPackApply, EveryUserIsPutBackWhereThePackPutHim) {
    const auto [format, deleteFirst] = GetParam();
    DriveBoard board(WithDeletedRecords(RandomisedUsers(21, 51), {3, 8}));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    const std::string listing = dir / (std::string("before.") + format);
    ASSERT_TRUE(ListInto(listing, format));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "3=200"}).code);
    const std::string fresh = board.dir + "/USER.NEW";
    ASSERT_TRUE(WriteFileBytes(fresh, RenumberingPack(board.Bytes())));
    if (deleteFirst) {
        ASSERT_EQ(0, ::unlink(board.userFile.c_str()));
    }
    ASSERT_EQ(0, ::rename(fresh.c_str(), board.userFile.c_str()));
    const Outcome applied = Slots({"apply", kDrive, listing});
    EXPECT_EQ(1, applied.code);
    EXPECT_EQ(RenumberingPack(board.image), board.Bytes());
    // The rows of records 3 and 8 (lines 4 and 9 of TSV and CSV) are named, each once.
    for (const char* n : {"3", "8"}) {
        const std::string told = std::string("record ") + n + " (, user 0): record " + n +
                                 " is no longer a deleted record; not written\n";
        EXPECT_NE(std::string::npos, applied.err.find(told)) << applied.err;
        EXPECT_EQ(applied.err.find(told), applied.err.rfind(told)) << applied.err;
    }
    EXPECT_NE(std::string::npos,
              applied.err.find("record 10 (USER 10, user 10) is now record 8: written there\n"))
        << applied.err;
    EXPECT_EQ(std::string::npos, applied.err.find("no longer in USER.LST")) << applied.err;
    EXPECT_NE(std::string::npos,
              applied.err.find("18 records written, 0 held by the board and not written, 2 not "
                               "written: the user or record is gone, 0 failed\n"))
        << applied.err;
}

INSTANTIATE_TEST_SUITE_P(SlotsApply, RealPackApply,
                         ::testing::Combine(::testing::Values("tsv", "csv", "json"),
                                            ::testing::Bool()));

// A name that stands at two live records now: nobody can tell which is the row's user, so
// its row writes nothing, named with the records; the other rows are written.
TEST(SlotsApply, ANameAtTwoRecordsIsNotWrittenAndNamed) {
    DriveBoard board(NumberedUsers(7));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "before.tsv", "tsv"));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "3=200"}).code);
    std::vector<uint8_t> twice = board.Bytes();
    const std::string name = "user 5";  // the board compares names without case
    std::copy(name.begin(), name.end(), twice.begin() + 6 * kUserRecordSize + 1);
    ASSERT_TRUE(WriteFileBytes(board.userFile, twice));
    const Outcome applied = Slots({"apply", kDrive, dir / "before.tsv"});
    EXPECT_EQ(1, applied.code);
    EXPECT_NE(std::string::npos,
              applied.err.find("line 6: record 5 (USER 5, user 5): the name stands at 2 records "
                               "now (5, 6); not written\n"))
        << applied.err;
    EXPECT_NE(std::string::npos,
              applied.err.find("line 7: record 6 (USER 6, user 6): the user is no longer in "
                               "USER.LST (record 6 holds user 5 now); not written\n"))
        << applied.err;
    std::vector<uint8_t> expected = board.image;
    for (const int n : {5, 6}) expected = WithSlots(expected, n, n, {{3, 200}});
    std::copy(name.begin(), name.end(), expected.begin() + 6 * kUserRecordSize + 1);
    EXPECT_EQ(expected, board.Bytes());
}

// Deleted records are nobody: a row of one writes only that record while it is still deleted
// in place, and is never followed to another deleted record (they are alike). Here the board
// gave record 4 to a new user after the listing.
TEST(SlotsApply, ARowOfADeletedRecordWritesOnlyThatRecordStillDeleted) {
    DriveBoard board(WithDeletedRecords(RandomisedUsers(7, 52), {2, 4}));
    ASSERT_TRUE(board.ready);
    TempDir dir;
    ASSERT_TRUE(ListInto(dir / "before.tsv", "tsv"));
    ASSERT_EQ(0, Slots({"set", kDrive, "--all", "3=200"}).code);
    std::vector<uint8_t> reused = board.Bytes();
    const std::string name = "NEW";
    reused[4 * kUserRecordSize] = 3;
    std::copy(name.begin(), name.end(), reused.begin() + 4 * kUserRecordSize + 1);
    reused[4 * kUserRecordSize + kUserNumberOffset] = 4;
    ASSERT_TRUE(WriteFileBytes(board.userFile, reused));
    const Outcome applied = Slots({"apply", kDrive, dir / "before.tsv"});
    EXPECT_EQ(1, applied.code);
    EXPECT_NE(std::string::npos,
              applied.err.find("line 5: record 4 (, user 0): record 4 is no longer a deleted "
                               "record; not written\n"))
        << applied.err;
    // Record 2 (still deleted) is put back; record 4, now NEW's, keeps what it holds.
    std::vector<uint8_t> expected = board.image;
    std::copy(reused.begin() + 4 * kUserRecordSize, reused.begin() + 5 * kUserRecordSize,
              expected.begin() + 4 * kUserRecordSize);
    EXPECT_EQ(expected, board.Bytes());
}

// --user and --name select in the file as it stands when set runs, after a renumbering pack
// too: USER 10 is user 8 at record 8 now, found by his name in any case.
TEST(SlotsSet, SelectorsSelectInTheFileAsItIsAfterARealPack) {
    DriveBoard board(WithDeletedRecords(RandomisedUsers(21, 53), {3, 8}));
    ASSERT_TRUE(board.ready);
    const std::vector<uint8_t> packed = RenumberingPack(board.image);
    ASSERT_TRUE(WriteFileBytes(board.dir + "/USER.NEW", packed));
    ASSERT_EQ(0, ::rename((board.dir + "/USER.NEW").c_str(), board.userFile.c_str()));
    const Outcome byName = Slots({"set", kDrive, "--name", "user 10", "2=80"});
    EXPECT_EQ(0, byName.code) << byName.err;
    EXPECT_EQ(WithSlots(packed, 8, 8, {{2, 80}}), board.Bytes());
    const Outcome byUser = Slots({"set", kDrive, "--user", "8", "2=81"});
    EXPECT_EQ(0, byUser.code) << byUser.err;
    EXPECT_EQ(WithSlots(packed, 8, 8, {{2, 81}}), board.Bytes());
    // A deleted record holds no name, not even an empty one.
    const Outcome blank = Slots({"set", kDrive, "--name", "", "2=82"});
    EXPECT_EQ(2, blank.code);
    EXPECT_EQ(WithSlots(packed, 8, 8, {{2, 81}}), board.Bytes());
}

}  // namespace
