// nurvak-slots run in the test's process on boards of its own, and once as the built program.
#include "5_app/slots.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "2_host/syscalls.h"
#include "3_data/save_protocol.h"
#include "3_data/user_store.h"
#include "5_app/slots_command_line.h"
#include "5_app/slots_harness.h"
#include "fixture/board_fixture.h"
#include "support/board_run.h"
#include "support/busy_host.h"
#include "support/commands.h"
#include "support/host_files.h"
#include "support/numbered_users.h"
#include "support/program_holder.h"
#include "support/syscalls_guard.h"

namespace {

using Outcome = CommandOutcome;

// The DIR word given to the command. The tests that build a directory of their own set
// NURVAK_DRIVE_F to its path, so that this word leads there. It is also the text that messages and
// status records show in place of the host path.
constexpr const char* kDrive = DriveBoard::kDrive;

// All the bad command lines run against one board, and its two files are compared once after the
// last of them. A command line that wrote before it found its fault would therefore fail the test
// at the end, without being named there.
TEST(Slots, BadCommandLinesNameTheFaultWriteNothingAndEndWithCodeTwo) {
    DriveBoard board(NumberedUsers(21));  // records 1 to 20
    ASSERT_TRUE(board.ready);
    const std::string status = board.dir + "/STATUS.DAT";
    const FileState users = BackdatedStateOf(board.userFile);
    const FileState statusBefore = BackdatedStateOf(status);
    // If the backdating had not taken, a write soon after it might leave the same time stamp, and
    // the comparison at the end would prove less than it seems to. The test stops here in that
    // case.
    ASSERT_EQ(kLongAgo.tv_sec, users.modified.tv_sec);
    ASSERT_EQ(kLongAgo.tv_sec, statusBefore.modified.tv_sec);
    // Where two faults could be told, the message fixes which one is. Two numbers too big to use
    // show different handling: the slot value 99999999999 is told as 1000000, so it is capped
    // while it is read, but the record number 99999999999 is told as typed.
    const struct {
        std::vector<std::string> words;
        // The first line of the error stream without the program's name, up to and including its
        // line end.
        const char* message;
    } cases[] = {
        {{}, "no command given (list, set or apply)"},
        {{"frob", kDrive}, "unknown command 'frob' (list, set or apply)"},
        {{"--records", "1-2", "list", kDrive}, "unknown option '--records'"},
        {{"list"}, "list needs the board directory DIR"},
        {{"list", " \t"}, "the board directory DIR is blank"},
        {{"list", kDrive, "extra"}, "unexpected argument 'extra'"},
        {{"list", kDrive, "--format", "xml"}, "unknown format 'xml' (tsv, csv or json)"},
        {{"list", kDrive, "--format"}, "--format needs a value"},
        {{"list", kDrive, "--format=csv", "--format=tsv"}, "--format is given twice"},
        {{"list", kDrive, "--all"}, "unknown option '--all' for list"},
        {{"list", kDrive, "--records", "3"}, "--records '3' is not a range A-B of record numbers"},
        {{"list", kDrive, "--records", "-3"},
         "--records '-3' is not a range A-B of record numbers"},
        {{"list", kDrive, "--records", "1-2-3"},
         "--records '1-2-3' is not a range A-B of record numbers"},
        {{"list", kDrive, "--records=9-3"}, "--records '9-3' runs backwards"},
        {{"list", kDrive, "--records", "0-3"}, "record 0 is outside 1-20"},
        {{"set", kDrive, "--records", "3-21", "5=1"}, "record 21 is outside 1-20"},
        {{"list", kDrive, "--records", "21-50"}, "record 21 is outside 1-20"},
        {{"set", kDrive, "1", "5=1", "--format", "csv"}, "unknown option '--format' for set"},
        {{"set", kDrive, "1", "5=1", "--force"}, "unknown option '--force' for set"},
        {{"set", kDrive, "1", "5=1", "--wait", "soon"},
         "--wait 'soon' is not a number of seconds from 0 to 3600"},
        {{"set", kDrive, "1", "5=1", "--wait=3601"},
         "--wait '3601' is not a number of seconds from 0 to 3600"},
        {{"set", kDrive, "1", "5=1", "--wait"}, "--wait needs a value"},
        {{"list", kDrive, "--wait", "1"}, "unknown option '--wait' for list"},
        {{"set", kDrive, "1"}, "set needs at least one SLOT=VALUE"},
        {{"set", kDrive, "5=1"},
         "set needs a RECORD, --records A-B, --all, --user N or --name TEXT"},
        {{"set", kDrive, "1", "0=1"}, "slot 0 in '0=1' is outside 1-15"},
        {{"set", kDrive, "1", "16=1"}, "slot 16 in '16=1' is outside 1-15"},
        {{"set", kDrive, "1", "5=256"}, "value 256 in '5=256' is outside 0-255"},
        {{"set", kDrive, "1", "5=99999999999"},
         "value 1000000 in '5=99999999999' is outside 0-255"},
        {{"set", kDrive, "1", "5=-1"}, "'5=-1' is not SLOT=VALUE"},
        {{"set", kDrive, "1", "5="}, "'5=' is not SLOT=VALUE"},
        {{"set", kDrive, "1", "=5"}, "'=5' is not SLOT=VALUE"},
        {{"set", kDrive, "1", "x=5"}, "'x=5' is not SLOT=VALUE"},
        {{"set", kDrive, "1", "5=1", "5=2"}, "slot 5 is given twice"},
        {{"set", kDrive, "one", "5=1"}, "record 'one' is not a record number"},
        {{"set", kDrive, "1", "2", "5=1"}, "unexpected argument '2'"},
        {{"set", kDrive, "1", "--all", "5=1"},
         "give only one of RECORD, --records, --all, --user and --name"},
        {{"set", kDrive, "--all", "1", "5=1"},
         "give only one of RECORD, --records, --all, --user and --name ('1')"},
        {{"set", kDrive, "--all", "--records", "1-2", "5=1"},
         "give only one of RECORD, --records, --all, --user and --name"},
        {{"set", kDrive, "--records", "1-2", "--records", "3-4", "5=1"},
         "--records is given twice"},
        {{"set", kDrive, "0", "5=1"}, "record 0 is outside 1-20"},
        {{"set", kDrive, "21", "5=1", "--dry-run"}, "record 21 is outside 1-20"},
        {{"set", kDrive, "99999999999", "5=1"}, "record 99999999999 is outside 1-20"},
        {{"set", kDrive, "--records", "20-65536", "5=1"}, "record 65536 is outside 1-20"},
        {{"apply", kDrive}, "apply needs the file FILE (or - for standard input)"},
        {{"apply", kDrive, "f", "--records", "1-2"}, "unknown option '--records' for apply"},
        {{"list", kDrive, "--wait", "3"}, "unknown option '--wait' for list"},
        {{"set", kDrive, "1", "1=1", "--wait=-1"},
         "--wait '-1' is not a number of seconds from 0 to 3600"},
        {{"list", kDrive, "--user", "1", "--name", "x"},
         "give only one of --records, --user and --name"},
        {{"list", kDrive, "--user", "40000"},
         "--user '40000' is not a user number (-32768 to 32767)"},
        {{"list", "-b"}, "unknown option '-b' for list"},
        {{"set", "--", kDrive, "1", "--", "5=1"}, "unexpected argument '--'"},
    };
    for (const auto& c : cases) {
        std::string line;
        // The brackets keep blank words visible in a failure's trace: the directory made of a
        // space and a tab would otherwise look like a missing word.
        for (const std::string& word : c.words) line += " [" + word + "]";
        SCOPED_TRACE(line);
        const Outcome outcome = Slots(c.words);
        EXPECT_EQ(2, outcome.code);
        EXPECT_EQ("", outcome.out);
        // Position 0 means that the message has to open the stream, and the line end in the
        // searched text that the message stops there. Whatever follows on later lines is left
        // open.
        EXPECT_EQ(0u, outcome.err.find(std::string("nurvak-slots: ") + c.message + "\n"))
            << outcome.err;
    }
    EXPECT_TRUE(users == StateOf(board.userFile));
    EXPECT_TRUE(statusBefore == StateOf(status));
    // A listing past the end lists the records there are.
    const Outcome pastEnd = Slots({"list", kDrive, "--records", "18-50"});
    // Only the start of a range has to exist for list: 18-50 ends at record 20 with code 0, while
    // 21-50 is refused in the table above. For set, the range 3-21 is refused because of its end,
    // since it would name a record that is not there.
    EXPECT_EQ(0, pastEnd.code) << pastEnd.err;
    EXPECT_NE(std::string::npos, pastEnd.out.find("\n18\tUSER 18\t")) << pastEnd.out;
    EXPECT_NE(std::string::npos, pastEnd.out.find("\n20\tUSER 20\t")) << pastEnd.out;
    // The line end before the number ties it to the first column, so a 17 in a name, a user number
    // or a slot cannot match.
    EXPECT_EQ(std::string::npos, pastEnd.out.find("\n17\t")) << pastEnd.out;
    // After --, a word is never an option.
    const Outcome ended = Slots({"list", "--records=2-2", "--", kDrive});
    // The option before the -- still counts, which the listing shows by starting with the TSV
    // heading and holding record 2. The word after it is taken as DIR.
    EXPECT_EQ(0, ended.code) << ended.err;
    EXPECT_EQ(0u, ended.out.find("record\t")) << ended.out;
    EXPECT_NE(std::string::npos, ended.out.find("\n2\tUSER 2\t")) << ended.out;
}

// Each case builds a directory, puts one fault in its files or in the system calls, runs one
// command and compares the whole error stream. An added, missing or reordered message fails the
// case, not just a wrong one.
TEST(Slots, FileFailuresGiveTheEditorsMessagesAndCodeOne) {
    SyscallsGuard guard;
    const struct Case {
        const char* what;
        std::string statusFile;  // written as given; none when empty
        // Record 0 counts here but is not one that set writes. So 3 leaves records 1 and 2 for set
        // --all, which is why the failing write ends with 1 failed and 1 not tried, and 1 leaves
        // no record to list.
        int records;             // in USER.LST; none when negative
        std::vector<std::string> words;
        // Puts the failing system calls in place; null when the files alone make the fault. It is
        // a plain function pointer, so the lambdas given here, and those they install, cannot
        // capture anything.
        void (*fault)();
        // The whole error stream, with {T} standing for the directory, whose path is known only
        // once the case runs.
        std::string err;
    } cases[] = {
        {"no STATUS.DAT",
         "",
         3,
         {"list", kDrive},
         nullptr,
         "nurvak-slots: Unable to access STATUS.DAT!\n"
         "nurvak-slots:   F:\\\\STATUS.DAT: open for reading {T}/STATUS.DAT: No such file or "
         "directory\n"},
        {"short STATUS.DAT",
         "short",
         3,
         {"list", kDrive},
         nullptr,
         "nurvak-slots: Unable to read STATUS.DAT!\n"
         "nurvak-slots:   F:\\\\STATUS.DAT: read {T}/STATUS.DAT: the file is 9 bytes; the "
         "STATUS.DAT this program reads holds one record of 6253 bytes\n"},
        {"no USER.LST",
         "status",
         -1,
         {"set", kDrive, "1", "5=1"},
         nullptr,
         "nurvak-slots: Unable to access USER.LST!\n"
         "nurvak-slots:   F:\\USER.LST: open for reading {T}/USER.LST: No such file or "
         "directory\n"},
        {"USER.LST may be read but not written",
         "status",
         3,
         {"set", kDrive, "1", "5=1"},
         [] {
             // Opens for reading go through, so the command gets as far as its first open for
             // writing. The comma sets errno first and then gives -1 as the result, which is how a
             // failed call looks to the code above it.
             Syscalls().open = [](const char* path, int flags) -> int {
                 if ((flags & O_ACCMODE) != O_RDONLY) return errno = EACCES, -1;
                 return ::open(path, flags);
             };
         },
         // Nothing was left open by the failed open: no close can have failed.
         "nurvak-slots: Unable to access USER.LST!\n"
         "nurvak-slots:   F:\\USER.LST: open for writing {T}/USER.LST: Permission denied\n"
         "nurvak-slots: 0 records written, 0 held by the board and not written, 1 failed\n"},
        {"USER.LST without record 1",
         "status",
         1,
         {"list", kDrive},
         nullptr,
         "nurvak-slots: Unable to read USER.LST!\n"},
        {"the write fails",
         "status",
         3,
         {"set", kDrive, "--all", "5=1"},
         [] {
             // No byte reaches the file. The first failure ends the run: of the two records one is
             // counted as failed and the other as not tried.
             Syscalls().pwrite = [](int, const void*, size_t, off_t) -> ssize_t {
                 return errno = EIO, -1;
             };
         },
         "nurvak-slots: Unable to write USER.LST!\n"
         "nurvak-slots:   write {T}/USER.LST: Input/output error\n"
         "nurvak-slots: 0 records written, 0 held by the board and not written, 1 failed, 1 "
         "not tried after the failure\n"},
        {"the close of the open for writing fails",
         "status",
         3,
         {"set", kDrive, "--all", "5=1"},
         [] {
             // Only the open for writing fails to close: it is kept from record to record
             // and closed once, after both records went out and were flushed.
             Syscalls().close = [](int fd) -> int {
                 // The access mode has to be read before the close, because the descriptor is gone
                 // after it.
                 const bool writer = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY;
                 ::close(fd);
                 // The real close has been done by now, so the pretended failure leaks no
                 // descriptor. Setting errno after it also keeps that call from changing the
                 // value.
                 return writer ? (errno = EIO, -1) : 0;
             };
         },
         "nurvak-slots: Unable to close USER.LST!\n"
         "nurvak-slots:   close {T}/USER.LST: Input/output error\n"
         "nurvak-slots: 2 records written, 0 held by the board and not written, 0 failed\n"},
        {"the flush at the end fails",
         "status",
         3,
         {"set", kDrive, "--all", "5=1"},
         [] { Syscalls().fdatasync = [](int) { return errno = EIO, -1; }; },
         "nurvak-slots: Unable to write USER.LST!\n"
         "nurvak-slots:   flush to disk {T}/USER.LST: Input/output error (the values are in the "
         "file, but the disk did not confirm that it holds them)\n"
         "nurvak-slots: 2 records written (the flush to disk failed), 0 held by the board and "
         "not written, 0 failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Points the drive at this case's directory until the end of the loop's body, so each case
        // sees its own files and nothing of the case before.
        ScopedVariable drive("NURVAK_DRIVE_F", dir.path.c_str());
        const StatusRecord status = MakeStatusRecord(kDrive);
        // The word short stands for a file of the nine bytes "too short", which is where the 9
        // bytes in the expected message come from. Any other text that is not empty gives a whole
        // status record.
        if (c.statusFile == "short")
            WriteHostBytes(dir / "STATUS.DAT", "too short");
        else if (!c.statusFile.empty())
            WriteFileBytes(dir / "STATUS.DAT", StatusBytes(status));
        if (c.records >= 0)
            WriteFileBytes(dir / "USER.LST", UserFileBytes(NumberedUsers(c.records)));
        // The fault goes in after the files are made and comes out right after the run, so one
        // case's fault cannot reach the next case.
        if (c.fault) c.fault();
        const Outcome outcome = Slots(c.words);
        ResetSyscalls();
        EXPECT_EQ(1, outcome.code);
        std::string err = c.err;
        // Each round searches from the front again, so the loop ends only because the path put in
        // does not itself hold {T}.
        for (size_t at; (at = err.find("{T}")) != std::string::npos;) err.replace(at, 3, dir.path);
        EXPECT_EQ(err, outcome.err);
    }
}

TEST(Slots, ListOfTheSampleBoardIsTheGoldenText) {
    TempDir dir;
    ASSERT_TRUE(WriteSampleBoard(dir.path));
    const std::string golden =
        ReadHostBytes(NURVAK_SOURCE_DIR "/tests/5_app/slots_sample_list.tsv");
    // The comparisons and the offsets below are taken from this text, so the test cannot go on
    // without it.
    ASSERT_FALSE(golden.empty());
    const Outcome outcome = Slots({"list", dir.path});
    EXPECT_EQ(0, outcome.code);
    EXPECT_EQ("", outcome.err);
    EXPECT_EQ(golden, outcome.out);
    // A range gives the same lines, under the same heading.
    const Outcome part = Slots({"list", "--records", "10-11", dir.path, "--format", "tsv"});
    const size_t heading = golden.find('\n') + 1;
    const size_t from = golden.find("\n10\t") + 1, to = golden.find("\n12\t") + 1;
    EXPECT_EQ(golden.substr(0, heading) + golden.substr(from, to - from), part.out);
}

TEST(Slots, NamesAreUtf8WithControlBytesEscapedInEveryFormat) {
    // These are records 0 and 1, so the two users pushed next become records 2 and 3, the range
    // that is listed.
    std::vector<UserRecord> users = NumberedUsers(2);
    // The length is given because the text is bytes, not a C string: 15 counts each escape as one
    // byte. The last three, 9A, C9 and FF, are the board's bytes for Ü, ╔ and the no-break space,
    // which have to come out as UTF-8.
    users.push_back(
        MakeUserRecord(std::string("A\tB\x01\x1B[2J\x7F\\,\"\x9A\xC9\xFF", 15), 2, {1, 2, 3}));
    // Without the length of 3 the name would end at its first byte, the zero, and be empty. The
    // negative user number is what makes the status read Locked Out.
    users.push_back(MakeUserRecord(std::string("\0Z\n", 3), -2, {}));
    DriveBoard board(users);
    ASSERT_TRUE(board.ready);
    const std::string slots = "1\t2\t3\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    const std::string zeros = "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    // Turns the tab-separated slot values into those of CSV and JSON, so that the three formats
    // are checked against the same numbers.
    auto comma = [](std::string text) {
        for (char& c : text)
            if (c == '\t') c = ',';
        return text;
    };
    // A backslash of the name is doubled, so that an escape such as \x09 cannot be confused with a
    // name that holds those four characters. Quotes and commas stay as they are in TSV.
    const std::string tsv = "2\tA\\x09B\\x01\\x1B[2J\\x7F\\\\,\"Ü╔\u00A0\t2\tNormal\t" + slots +
                            "\n3\t\\x00Z\\x0A\t-2\tLocked Out\t" + zeros + "\n";
    // CSV keeps the backslash escapes of TSV and doubles the quote as well. The name stands in
    // quotes even in record 3, where it holds neither a comma nor a quote.
    const std::string csv = "2,\"A\\x09B\\x01\\x1B[2J\\x7F\\\\,\"\"Ü╔\u00A0\",2,Normal," +
                            comma(slots) + "\n3,\"\\x00Z\\x0A\",-2,Locked Out," + comma(zeros) +
                            "\n";
    const std::string json =
        "[\n{\"record\":2,\"name\":\"A\\u0009B\\u0001\\u001B[2J\\u007F\\\\,\\\"Ü╔\u00A0\","
        "\"user\":2,\"status\":\"Normal\",\"slots\":[" +
        comma(slots) +
        "]},\n"
        "{\"record\":3,\"name\":\"\\u0000Z\\u000A\",\"user\":-2,\"status\":\"Locked Out\","
        "\"slots\":[" +
        comma(zeros) + "]}\n]\n";
    const Outcome asTsv = Slots({"list", kDrive, "--records", "2-3"});
    const Outcome asCsv = Slots({"list", kDrive, "--records", "2-3", "--format", "csv"});
    const Outcome asJson = Slots({"list", kDrive, "--records", "2-3", "--format", "json"});
    EXPECT_EQ(0, asTsv.code);
    // The heading is cut off for TSV and CSV. JSON has none, so its whole text is compared.
    EXPECT_EQ(tsv, asTsv.out.substr(asTsv.out.find('\n') + 1));
    EXPECT_EQ(csv, asCsv.out.substr(asCsv.out.find('\n') + 1));
    EXPECT_EQ(json, asJson.out);
    // Nothing but the line ends and the separators of TSV is a control byte: 18 tabs a line.
    for (const Outcome* outcome : {&asTsv, &asCsv, &asJson}) {
        int tabs = 0;
        for (char c : outcome->out) {
            EXPECT_FALSE((static_cast<unsigned char>(c) < 32 && c != '\n' && c != '\t') ||
                         c == 127);
            if (c == '\t') ++tabs;
        }
        // A row has 4 columns and 15 slots, 19 fields with 18 tabs between them. The heading and
        // two records make 54, and one more would mean that a tab in a name got through as it was.
        EXPECT_EQ(outcome == &asTsv ? 3 * 18 : 0, tabs);
    }
}

// The board puts a new USER.LST in place of the old one while a long list runs: list looks
// at the name once a batch of records, so the records after the batch come from the new file.
std::string theUserFile, theNewFile;
// Kept at file scope because the read hook cannot capture. It is cleared before the run, and it
// makes the swap happen once although later reads have the same size.
bool theFileReplaced = false;
TEST(Slots, ListFollowsAUserFileReplacedBetweenBatches) {
    SyscallsGuard guard;
    // With 256 records a batch, the 600 records are read as 256, 256 and 88.
    DriveBoard board(NumberedUsers(601));  // records 1 to 600: three batches
    ASSERT_TRUE(board.ready);
    theUserFile = board.userFile;
    theNewFile = board.dir + "/USER.NEW";
    theFileReplaced = false;
    // The new file holds the same record and user numbers with 1000 added to the number in each
    // name, so every listed line tells which file it came from. It is written beforehand so that
    // the swap is a single rename.
    ASSERT_TRUE(WriteFileBytes(theNewFile, UserFileBytes(NumberedUsers(601, 1000))));
    Syscalls().pread = [](int fd, void* buffer, size_t count, off_t offset) {
        const ssize_t got = ::pread(fd, buffer, count, offset);
        // After the first batch of the listing, once its bytes are in.
        if (!theFileReplaced && count == 256 * kUserRecordSize) {
            // The rename changes what the name stands for, while a descriptor that is already open
            // stays on the old file. Later records therefore come from the new file only if list
            // looks at the name again.
            theFileReplaced = true;
            ::rename(theNewFile.c_str(), theUserFile.c_str());
        }
        return got;
    };
    const Outcome listed = Slots({"list", kDrive});
    ResetSyscalls();
    EXPECT_EQ(0, listed.code) << listed.err;
    // The swap hangs on a read of exactly 256 records. With another batch size it would not
    // happen, and this stops the test rather than letting it go on without a swap.
    ASSERT_TRUE(theFileReplaced);
    // Record 256 is the last of the first batch and still comes from the old file; 257 is the
    // first from the new one.
    EXPECT_NE(std::string::npos, listed.out.find("\n256\tUSER 256\t256\t")) << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("\n257\tUSER 1257\t257\t"));
    EXPECT_NE(std::string::npos, listed.out.find("\n600\tUSER 1600\t600\t"));
    EXPECT_EQ(std::string::npos, listed.out.find("\tUSER 257\t"));
}

TEST(Slots, SetChangesOnlyTheNamedSlotsOfTheNamedRecords) {
    const struct {
        std::vector<std::string> words;
        // The records that must change, both ends included. For --all on a board of 12 they are 1
        // to 11, since record 0 is left alone.
        int first, last;
        std::initializer_list<std::pair<int, uint8_t>> values;
        const char* out;
    } cases[] = {
        {{"set", kDrive, "7", "1=0", "15=255"}, 7, 7, {{1, 0}, {15, 255}}, "1 record written\n"},
        {{"set", kDrive, "--records", "3-5", "5=0"}, 3, 5, {{5, 0}}, "3 records written\n"},
        {{"set", "--all", kDrive, "9=42", "2=7"}, 1, 11, {{9, 42}, {2, 7}}, "11 records written\n"},
        {{"set", kDrive, "11", "3=33"}, 11, 11, {{3, 33}}, "1 record written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[2] + " " + c.words[3]);
        // A new board for each case, so that the expected bytes start from an untouched image and
        // not from what the case before wrote.
        DriveBoard board(NumberedUsers(12));
        ASSERT_TRUE(board.ready);
        const Outcome outcome = Slots(c.words);
        EXPECT_EQ(0, outcome.code);
        EXPECT_EQ("", outcome.err);
        EXPECT_EQ(c.out, outcome.out);
        // The whole file is compared, so a changed byte in a neighbouring slot, in another part of
        // the record or in record 0 fails the case.
        EXPECT_EQ(WithSlots(board.image, c.first, c.last, c.values), board.Bytes());
    }
}

TEST(Slots, DryRunTellsWhatWouldChangeAndWritesNothing) {
    DriveBoard board(NumberedUsers(4));  // record n holds n * 10 + k in slot k
    ASSERT_TRUE(board.ready);
    // The state holds the modification time beside the bytes, so even a write that put back the
    // same values would be seen.
    const FileState before = BackdatedStateOf(board.userFile);
    ASSERT_EQ(kLongAgo.tv_sec, before.modified.tv_sec);
    // Record 2 holds the values already: it would be written, but shows no change.
    const Outcome outcome = Slots({"set", kDrive, "--all", "2=22", "3=23", "--dry-run"});
    EXPECT_EQ(0, outcome.code);
    EXPECT_EQ(
        "record 1 (USER 1): slot 2: 12 -> 22, slot 3: 13 -> 23\n"
        "record 3 (USER 3): slot 2: 32 -> 22, slot 3: 33 -> 23\n"
        "dry run: 3 records would be written, 2 of them changed; nothing written\n",
        outcome.out);
    EXPECT_TRUE(before == StateOf(board.userFile));
}

// A second process writes and locks the same records while set --all runs over and over for a
// second and a half. In the end each record must hold the host's last write with just the two
// slots of the last run laid over it.
TEST(Slots, SetAllBesideABusyBoardKeepsTheBoardsWritesAndTheValues) {
    constexpr int kRecords = 24;
    constexpr int64_t kRunNs = 1'500'000'000;
    SyscallsGuard guard;
    DriveBoard board(BusyBoardUsers(kRecords));
    ASSERT_TRUE(board.ready);
    BusyHost host;
    ASSERT_TRUE(host.Start(board.userFile, kRecords));
    CountLocks();
    int runs = 0;
    // Declared outside the loop because the check after it needs the values of the last run.
    uint8_t five = 0, seven = 0;
    const int64_t start = MonotonicNs();
    while (MonotonicNs() - start < kRunNs) {
        ++runs;
        // One value counts up and the other down: run 1 writes 1 and 254, run 2 writes 2 and 253.
        // Two runs in a row differ in both slots, so a record that the last run missed would still
        // show the older pair. Past run 255 the values wrap, which does no harm.
        five = static_cast<uint8_t>(runs);
        seven = static_cast<uint8_t>(255 - runs);
        const Outcome outcome = Slots(
            {"set", kDrive, "--all", "5=" + std::to_string(five), "7=" + std::to_string(seven)});
        // Code 0 also means that no record was given up as held. The comparison at the end relies
        // on it, as a skipped record would keep an earlier run's values.
        ASSERT_EQ(0, outcome.code) << outcome.err;
        ASSERT_EQ("23 records written\n", outcome.out);
    }
    ResetSyscalls();
    HostReport hosted;
    // The host is stopped before the file is read, so that its report and the bytes belong
    // together.
    ASSERT_TRUE(host.Stop(hosted));
    std::printf(
        "busy board: %d runs of set --all; met the board's lock %d times; host wrote "
        "%u times to record 1\n",
        runs, theLockCounts.conflicts, hosted.writes[1]);
    // With a single run there would be no older values for a missed record to show.
    EXPECT_GE(runs, 2);
    EXPECT_GE(theLockCounts.conflicts, 1);  // the two sides did meet
    EXPECT_EQ(0u, hosted.failures);
    // Nothing was written without its lock (every run ended with 0): the host's last write,
    // with the last run's values in the two slots (not in record 0).
    ExpectHostsLastWrites(board.image, board.Bytes(), hosted, kRecords,
                          [&](int n, const uint8_t*, std::vector<uint8_t>& expected) {
                              // A record that the host did not write would prove nothing about
                              // keeping the host's changes.
                              EXPECT_GE(hosted.writes[n], 1u);
                              if (n == 0) return;
                              // The bytes here are those of one record, so slot k lies k bytes
                              // past kCallSpreadOffset without the record's place in the file.
                              expected[kCallSpreadOffset + 5] = five;
                              expected[kCallSpreadOffset + 7] = seven;
                          });
}

// A board that holds record 2 past every wait (with either kind of lock): set writes the
// others, never record 2, names it, counts exactly and ends with 75 (run again).
TEST(Slots, SetNeverWritesARecordTheBoardHoldsPastEveryWait) {
    for (const LockKind kind : {LockKind::OpenFileDescription, LockKind::Classic}) {
        SCOPED_TRACE(kind == LockKind::Classic ? "classic lock" : "open-file-description lock");
        DriveBoard board(NumberedUsers(4));
        ASSERT_TRUE(board.ready);
        LockHolder holder;
        ASSERT_TRUE(holder.Start(board.userFile, kind, 2 * kUserRecordSize, kUserRecordSize));
        const Outcome outcome = Slots({"set", kDrive, "--records", "1-3", "6=99", "--wait", "1"});
        // The lock is let go before the checks, so a failing check does not leave the board
        // holding the file.
        holder.Release();
        EXPECT_EQ(kSlotsExitHeld, outcome.code);
        EXPECT_EQ("", outcome.out);
        // The notice about the records after it comes while the pass is still running; the line
        // that gives record 2 up comes only after its second wait at the end. Record 3 is written
        // although it follows the held one.
        EXPECT_EQ(
            "nurvak-slots: the board held record 2 past the wait: the records after it are tried "
            "without waiting, and the held ones once more at the end\n"
            "nurvak-slots: record 2: the board held it past the wait; not written\n"
            "nurvak-slots: 2 records written, 1 held by the board and not written, 0 failed\n",
            outcome.err);
        std::vector<uint8_t> expected = board.image;
        expected[SlotOffset(1, 6)] = expected[SlotOffset(3, 6)] = 99;
        EXPECT_EQ(expected, board.Bytes());
    }
}

// The board of a test that lets go once the held records get their wait at the end: on the
// first refused try of the first record held after tries of others were refused.
struct SecondWait {
    LockHolder* board = nullptr;
    // Stays -1 until the first refusal. A record is told by the start of its lock alone, so a
    // stretch's lock that begins at record 1 and the lock of record 1 itself count as the same.
    off_t first = -1;  // the first record refused
    // True once a lock with another start was refused, which means that the first wait is over.
    bool others = false;
} theSecondWait;
// While record 1 is tried again and again in its first wait, others stays false and nothing
// happens. Refusals of records 2 to 40 set it. The next refusal at record 1 can then only belong
// to the wait at the end, and there the board lets go. That try still reports its refusal, so the
// lock is won by a later try of the same wait.
int LetGoInTheSecondWait(int fd, int command, struct flock* lock) {
    const int result = ::fcntl(fd, command, lock);
    // Successes and errors other than a refusal go back untouched, as does everything once the
    // board has let go.
    if (result == 0 || (errno != EAGAIN && errno != EACCES) || theSecondWait.board == nullptr)
        return result;
    // Letting go makes calls of its own that may change errno, and the caller tells a held record
    // from a failed lock by this value.
    const int refusal = errno;
    if (theSecondWait.first < 0) {
        theSecondWait.first = lock->l_start;
    } else if (lock->l_start != theSecondWait.first) {
        theSecondWait.others = true;
    } else if (theSecondWait.others) {
        theSecondWait.board->LetGo();
        theSecondWait.board = nullptr;
    }
    errno = refusal;
    return result;
}

// A board that holds the whole file: the first record waits, the others are tried once, and
// the held ones get one more wait at the end, two waits in all, not one a record. Held past
// both, nothing is written; let go during the second, every record is written after that.
TEST(Slots, ABoardHoldingTheWholeFileCostsTwoWaits) {
    constexpr int kRecords = 40;
    constexpr int64_t kWaitNs = 1'000'000'000;
    {
        DriveBoard board(NumberedUsers(kRecords + 1));
        ASSERT_TRUE(board.ready);
        const FileState before = BackdatedStateOf(board.userFile);
        LockHolder holder;
        // The lock runs from record 1 over all 40 records and leaves out record 0, which set does
        // not write.
        ASSERT_TRUE(holder.Start(board.userFile, LockKind::OpenFileDescription, kUserRecordSize,
                                 kRecords * kUserRecordSize));
        const int64_t start = MonotonicNs();
        const Outcome outcome = Slots({"set", kDrive, "--all", "5=1", "--wait=1"});
        const int64_t took = MonotonicNs() - start;
        holder.Release();
        EXPECT_EQ(kSlotsExitHeld, outcome.code);
        EXPECT_GE(took, 2 * kWaitNs);  // how many waits, not how long: see SlotsStretches
        EXPECT_NE(std::string::npos, outcome.err.find("nurvak-slots: record 40: the board held it "
                                                      "past the wait; not written\n"));
        EXPECT_NE(std::string::npos,
                  outcome.err.find("nurvak-slots: 0 records written, 40 held by the board and not "
                                   "written, 0 failed\n"))
            << outcome.err;
        EXPECT_EQ(before, StateOf(board.userFile));
    }
    {
        DriveBoard board(NumberedUsers(kRecords + 1));
        ASSERT_TRUE(board.ready);
        LockHolder holder;
        ASSERT_TRUE(holder.Start(board.userFile, LockKind::OpenFileDescription, kUserRecordSize,
                                 kRecords * kUserRecordSize));
        SyscallsGuard guard;
        // A fresh value also puts first back to -1 and others to false. With leftovers of an
        // earlier run the board could let go too early.
        theSecondWait = SecondWait{&holder};
        Syscalls().lock = LetGoInTheSecondWait;
        const Outcome outcome = Slots({"set", kDrive, "--all", "5=1", "--wait", "1"});
        // Taken before the holder is asked for its time, so that waiting for the answer does not
        // count as part of the command.
        const int64_t ended = MonotonicNs();
        int64_t released = 0;
        ASSERT_TRUE(holder.UnlockTime(released));
        EXPECT_EQ(0, outcome.code) << outcome.err;
        EXPECT_EQ("40 records written\n", outcome.out);
        EXPECT_GT(ended, released);
        EXPECT_EQ(WithSlots(board.image, 1, kRecords, {{5, 1}}), board.Bytes());
    }
}

// --wait 0 tries each lock once: the command is over before the board lets go.
TEST(Slots, SetWithWaitZeroTriesOnce) {
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    LockHolder holder;
    ASSERT_TRUE(holder.Start(board.userFile, LockKind::OpenFileDescription, 2 * kUserRecordSize,
                             kUserRecordSize));
    const Outcome outcome = Slots({"set", kDrive, "2", "6=99", "--wait", "0"});
    // The time is noted before the board is told to let go. If the command had waited for the lock
    // it could not have ended before the release, and the comparison below would fail.
    const int64_t ended = MonotonicNs();
    ASSERT_TRUE(holder.LetGo());
    int64_t released = 0;
    ASSERT_TRUE(holder.UnlockTime(released));
    EXPECT_LT(ended, released);
    EXPECT_EQ(kSlotsExitHeld, outcome.code);
    // With one record there is nothing after it to try without waiting, so the notice about the
    // other records is missing here.
    EXPECT_EQ(
        "nurvak-slots: record 2: the board held it past the wait; not written\n"
        "nurvak-slots: 0 records written, 1 held by the board and not written, 0 failed\n",
        outcome.err);
    EXPECT_EQ(board.image, board.Bytes());
}

// A program that keeps USER.LST open and passes no record locks on (DOSBox 0.74): nothing is
// written, and the command ends with 75, unless it is told to take the risk.
TEST(Slots, SetWritesNothingBesideAProgramThatPassesNoLocks) {
    DriveBoard board(NumberedUsers(3));
    ASSERT_TRUE(board.ready);
    TempDir bin;
    ProgramHolder dosbox;
    // The program has to be running with the file open before the state is noted and set is run,
    // because set looks for such a program before it writes.
    ASSERT_TRUE(dosbox.Start(bin.path, "dosbox", board.userFile, kDosBoxBytes));
    const FileState before = BackdatedStateOf(board.userFile);
    const Outcome refused = Slots({"set", kDrive, "--all", "5=1", "--wait=0"});
    EXPECT_EQ(kSlotsExitHeld, refused.code);
    EXPECT_EQ("", refused.out);
    // Built from the holder's process number, so that the message can be compared whole. Both runs
    // share this beginning and differ in what follows.
    const std::string who = "nurvak-slots: DOSBox 0.74 (process " + std::to_string(dosbox.pid) +
                            ") keeps USER.LST open and passes no record locks on: ";
    EXPECT_EQ(who +
                  "its copy of a record would undo what is written; nothing written "
                  "(--risk-lost-changes writes anyway)\n",
              refused.err);
    EXPECT_EQ(before, StateOf(board.userFile));

    // The same program still holds the file. The option changes the outcome, not the finding: the
    // warning is still given, but the records are written and the code is 0.
    const Outcome risked = Slots({"set", kDrive, "--all", "5=1", "--risk-lost-changes"});
    EXPECT_EQ(0, risked.code);
    EXPECT_EQ("2 records written\n", risked.out);
    EXPECT_EQ(who + "its copy of a record may undo what is written now (--risk-lost-changes)\n",
              risked.err);
    EXPECT_EQ(WithSlots(board.image, 1, 2, {{5, 1}}), board.Bytes());
}

// --user and --name in place of a record number: a-z and A-Z alike, every other byte exactly
// (an accented letter or a trailing blank is another name); set needs exactly one record.
TEST(Slots, UserAndNameSelectTheRecordsOfThatUser) {
    std::vector<UserRecord> users = NumberedUsers(1);
    // The names differ from the first in one way each: case, a blank at the end, an accented
    // letter. Byte 8E is the board's Ä, which a user types as the two UTF-8 bytes C3 84, so the
    // typed name has to be converted before it is compared.
    const char* const names[] = {"MARY ELLEN",
                                 "mary ellen",
                                 "MARY ELLEN ",
                                 "M\x8E"
                                 "RY ELLEN",
                                 "AL",
                                 "BOB",
                                 "zed"};
    // User number 14 stands at two records, AL and BOB, so that a selection by number can match
    // twice as well.
    const int16_t numbers[] = {10, 11, 12, 13, 14, 14, 15};
    for (int i = 0; i < 7; ++i)
        users.push_back(MakeUserRecord(names[i], numbers[i], {static_cast<uint8_t>(i + 1)}, i));
    DriveBoard board(users);  // records 1 to 7
    ASSERT_TRUE(board.ready);
    // Gathers the first column of a listing: from each line end it takes the text up to the next
    // tab. For two rows numbered 1 and 2 it gives "1 2 ", and for a heading alone an empty string.
    // It stops at the last line end, so the listing has to end with one.
    const auto recordsListed = [](const std::string& listing) {
        std::string records;
        for (size_t at = listing.find('\n'); at + 1 < listing.size();
             at = listing.find('\n', at + 1))
            records += listing.substr(at + 1, listing.find('\t', at + 1) - at - 1) + " ";
        return records;
    };
    const struct {
        std::vector<std::string> words;
        const char* records;
    } lists[] = {
        {{"--name", "Mary Ellen"}, "1 2 "},
        {{"--name=MARY ELLEN "}, "3 "},
        {{"--name", "m\xC3\x84ry ellen"}, "4 "},  // Ä is not a-z: no folding
        {{"--name", "ZED"}, "7 "},
        {{"--user", "14"}, "5 6 "},
        {{"--user=-3"}, ""},
    };
    for (const auto& c : lists) {
        std::vector<std::string> words = {"list", kDrive};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        const Outcome listed = Slots(words);
        EXPECT_EQ(0, listed.code) << listed.err;
        EXPECT_EQ(c.records, recordsListed(listed.out));
    }
    const FileState before = BackdatedStateOf(board.userFile);
    // Records 1 and 2 differ only in case, so both match. Record 3 with its trailing blank and
    // record 4 with its Ä do not. Rather than choose, set names the two and writes nothing.
    const Outcome several = Slots({"set", kDrive, "--name", "mary ellen", "3=99"});
    EXPECT_EQ(2, several.code);
    EXPECT_EQ(
        "nurvak-slots: --name 'mary ellen' matches 2 records; nothing written:\n"
        "nurvak-slots:   record 1 (MARY ELLEN, user 10)\n"
        "nurvak-slots:   record 2 (mary ellen, user 11)\n",
        several.err);
    const Outcome twoOfUser = Slots({"set", kDrive, "--user", "14", "3=99"});
    EXPECT_EQ(2, twoOfUser.code);
    EXPECT_NE(std::string::npos, twoOfUser.err.find("--user 14 matches 2 records"))
        << twoOfUser.err;
    // For set, no match is a fault of the command line with code 2. For list it is a good result:
    // the heading and no rows.
    const Outcome none = Slots({"set", kDrive, "--user", "99", "3=99"});
    EXPECT_EQ(2, none.code);
    EXPECT_EQ("nurvak-slots: --user 99 matches no record; nothing written\n", none.err);
    EXPECT_TRUE(before == StateOf(board.userFile));
    const Outcome one = Slots({"set", kDrive, "--name", "Zed", "3=99"});
    EXPECT_EQ(0, one.code) << one.err;
    EXPECT_EQ("1 record written\n", one.out);
    // User 12 is the record whose name ends in a blank, record 3, which is why slot 4 is expected
    // to change there.
    const Outcome byUser = Slots({"set", kDrive, "--user=12", "4=98"});
    EXPECT_EQ(0, byUser.code) << byUser.err;
    std::vector<uint8_t> expected = board.image;
    expected[SlotOffset(7, 3)] = 99;
    expected[SlotOffset(3, 4)] = 98;
    EXPECT_EQ(expected, board.Bytes());
}

// --wait is seconds with up to three decimals (0.5 is half a second, not 5 ms), --user a
// signed number (-3 is not user 3), read as typed before anything is opened.
TEST(Slots, WaitAndUserAreReadWithTheirDecimalsAndSign) {
    const struct {
        const char* option;
        const char* value;
        // Only the field that belongs to the case's option is checked; the other is 0.
        int waitMs;
        int user;
    } cases[] = {
        {"--wait", "0.5", 500, 0},   {"--wait", "0.05", 50, 0},       {"--wait", "0.005", 5, 0},
        {"--wait", "2.25", 2250, 0}, {"--wait", "3600", 3600000, 0},  {"--wait", "0", 0, 0},
        {"--user", "-3", 0, -3},     {"--user", "-32768", 0, -32768}, {"--user", "32767", 0, 32767},
        {"--user", "-0", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const bool wait = std::string(c.option) == "--wait";
        // Two command lines in one array. With --wait it is set DIR 1 5=1 --wait V, six words.
        // With --user the record number has to go, since only one selection is allowed, which
        // leaves five words and an unused null at the end.
        const char* const words[] = {"set",
                                     kDrive,
                                     wait ? "1" : "5=1",
                                     wait ? "5=1" : c.option,
                                     wait ? c.option : c.value,
                                     wait ? c.value : nullptr};
        const SlotsRequest request = ParseSlotsCommandLine(wait ? 6 : 5, words);
        if (wait) {
            EXPECT_EQ(c.waitMs, request.waitMs);
        } else {
            EXPECT_TRUE(request.byUser);
            EXPECT_EQ(c.user, request.user);
        }
    }
    // In order: a fourth decimal, no digit after the point, none before it, a comma as the point,
    // a millisecond past the limit, and a sign inside the decimals.
    for (const char* refused : {"0.5000", "0.", ".5", "1,5", "3600.001", "0.-5"}) {
        SCOPED_TRACE(refused);
        const char* const words[] = {"set", kDrive, "1", "5=1", "--wait", refused};
        EXPECT_THROW(ParseSlotsCommandLine(6, words), SlotsUsageError);
    }
    // The first is one below the smallest 16-bit number; the others have a minus sign that is
    // doubled, alone or at the wrong end.
    for (const char* refused : {"-32769", "--3", "-", "3-"}) {
        SCOPED_TRACE(refused);
        const char* const words[] = {"set", kDrive, "5=1", "--user", refused};
        EXPECT_THROW(ParseSlotsCommandLine(5, words), SlotsUsageError);
    }
}

// A set by a negative user number writes that user's record and not the one of the number
// without its sign.
TEST(Slots, SetByANegativeUserWritesThatUserOnly) {
    std::vector<UserRecord> users = NumberedUsers(1);
    users.push_back(MakeUserRecord("MINUS THREE", -3, {1}, 1));
    // The record that would change if the minus sign were lost: the comparison of the whole file
    // shows that it does not.
    users.push_back(MakeUserRecord("THREE", 3, {1}, 2));
    users.push_back(MakeUserRecord("LOWEST", -32768, {1}, 3));
    DriveBoard board(users);
    ASSERT_TRUE(board.ready);
    const Outcome minus = Slots({"set", kDrive, "--user", "-3", "4=77"});
    EXPECT_EQ(0, minus.code) << minus.err;
    // The lowest number has no positive counterpart in 16 bits, so reading the digits first and
    // turning the sign afterwards in that width would go wrong here.
    const Outcome lowest = Slots({"set", kDrive, "--user=-32768", "5=66"});
    EXPECT_EQ(0, lowest.code) << lowest.err;
    std::vector<uint8_t> expected = board.image;
    expected[SlotOffset(1, 4)] = 77;
    expected[SlotOffset(3, 5)] = 66;
    EXPECT_EQ(expected, board.Bytes());
}

// A signal during a set ends it between two stretches of records, with what was written made
// durable: the stretch being written goes out whole, the next is not begun.
int theWrites = 0, theSyncs = 0;
TEST(Slots, SignalStopsSetBetweenStretchesAfterAFlush) {
    SyscallsGuard guard;
    // Record 0 is not written, so there are 68 records to set: a full stretch of 64 and 4 in the
    // next, the two counts in the expected message.
    DriveBoard board(NumberedUsers(kStretchRecords + 5));
    ASSERT_TRUE(board.ready);
    theWrites = theSyncs = 0;
    Syscalls().pwrite = [](int fd, const void* buffer, size_t count, off_t offset) {
        const ssize_t put = ::pwrite(fd, buffer, count, offset);
        // The signal is raised after the first write has been done and is handled before the hook
        // returns. The command thus learns of it with a whole stretch in the file and the next not
        // begun.
        if (++theWrites == 1) ::raise(SIGTERM);
        return put;
    };
    Syscalls().fdatasync = [](int fd) {
        ++theSyncs;
        return ::fdatasync(fd);
    };
    const Outcome outcome = Slots({"set", kDrive, "--all", "4=0"});
    ResetSyscalls();
    // The shell's convention for a program ended by a signal, so that a script sees the stop as
    // such and not as a failure.
    EXPECT_EQ(128 + SIGTERM, outcome.code);
    EXPECT_EQ(
        "nurvak-slots: 64 records written, 0 held by the board and not written, 0 failed, 4 not "
        "tried after the signal\n",
        outcome.err);
    EXPECT_EQ(1, theWrites);
    // The one flush has to come after the signal, or the 64 records told as written might not be
    // on the disk.
    EXPECT_EQ(1, theSyncs);
    EXPECT_EQ(WithSlots(board.image, 1, kStretchRecords, {{4, 0}}), board.Bytes());
    struct sigaction now;
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler);  // the handler went with the set
}

// The built program: its streams and exit codes, and the sample board listed through it.
TEST(Slots, TheBuiltProgramListsHelpsAndFails) {
    TempDir dir;
    ASSERT_TRUE(WriteSampleBoard(dir / "board"));
    // The paths are put between single quotes for the shell, so blanks in them do no harm, but a
    // single quote in one would break the command line.
    const auto run = [](const std::string& arguments) {
        return RunShellCommand(std::string("'") + NURVAK_SLOTS_BINARY + "' " + arguments);
    };
    const Outcome list = run("list '" + (dir / "board") + "'");
    EXPECT_EQ(0, list.code);
    EXPECT_EQ(ReadHostBytes(NURVAK_SOURCE_DIR "/tests/5_app/slots_sample_list.tsv"), list.out);
    const Outcome help = run("--help");
    EXPECT_EQ(0, help.code);
    EXPECT_EQ(0u, help.out.find("Usage: nurvak-slots list DIR"));
    EXPECT_EQ("", help.err);
    const Outcome version = run("--version");
    EXPECT_EQ(0, version.code);
    EXPECT_EQ("nurvak-slots 1.0\n", version.out);
    const Outcome usage = run("set '" + (dir / "board") + "' 1 5=300");
    EXPECT_EQ(2, usage.code);
    EXPECT_EQ("", usage.out);
    EXPECT_EQ(0u, usage.err.find("nurvak-slots: value 300 in '5=300' is outside 0-255\n"));
    const Outcome missing = run("list '" + (dir / "nothing") + "'");
    EXPECT_EQ(1, missing.code);
    // DIR is a host path here. The message shows it first as given with a backslash and the file's
    // name, and then as the path that was really opened.
    EXPECT_EQ("nurvak-slots: Unable to access STATUS.DAT!\nnurvak-slots:   " + (dir / "nothing") +
                  "\\STATUS.DAT: open for reading " + (dir / "nothing") +
                  "/STATUS.DAT: No such file or directory\n",
              missing.err);
    // The README's round trip, the copy given to apply on its standard input.
    std::string board = "'";
    board += (dir / "board") + "'";
    // The copy lies beside the board's directory, not in it. It is made before the slots are set
    // to zero, as it is the only record of the old values.
    ASSERT_EQ(0, run("list " + board + " --format json > '" + (dir / "before") + "'").code);
    ASSERT_EQ(0, run("set " + board + " --all 1=0 7=0").code);
    const Outcome back = run("apply " + board + " - < '" + (dir / "before") + "'");
    EXPECT_EQ(0, back.code) << back.err;
    // The listing after apply has to equal the one from before the set, so JSON carries each
    // listed value there and back.
    EXPECT_EQ(list.out, run("list " + board).out);
}

}  // namespace

// The lock call itself fails: set writes nothing without its lock, names the host's reason and
// ends with code 1; a file system that takes no locks at all is written as before.
TEST(Slots, SetWritesNothingWhenTheLockCallFails) {
    SyscallsGuard guard;
    // Static, so that the lock hook below, which cannot capture, can read it.
    static int theLockError = 0;
    const struct Case {
        int error;
        // True for the one error that says the file system has no locks at all. There set goes on
        // without a lock; after the other errors it must not write.
        bool written;
        const char* reason;
    } cases[] = {
        {ENOLCK, false, "No locks available"},
        {EIO, false, "Input/output error"},
        {EDEADLK, false, "Resource deadlock avoided"},
        {EOPNOTSUPP, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        DriveBoard board(NumberedUsers(3));
        ASSERT_TRUE(board.ready);
        ScopedVariable drive("NURVAK_DRIVE_F", board.dir.c_str());
        const std::string before = ReadHostBytes(board.userFile);
        theLockError = c.error;
        Syscalls().lock = [](int fd, int command, struct flock* lock) -> int {
            // Only requests for a write lock fail. Every other request goes to the system, so the
            // failure is met at the point where a record is about to be written.
            if (lock->l_type == F_WRLCK) return errno = theLockError, -1;
            return ::fcntl(fd, command, lock);
        };
        const Outcome outcome = Slots({"set", kDrive, "2", "5=9"});
        ResetSyscalls();
        const std::string after = ReadHostBytes(board.userFile);
        if (c.written) {
            EXPECT_EQ(0, outcome.code) << outcome.err;
            EXPECT_EQ(9, static_cast<uint8_t>(after[SlotOffset(2, 5)]));
            continue;
        }
        // A failed lock call is not a held record: it ends with 1 and counts as failed, not with
        // the code and the count of a record that the board holds and that may be tried again
        // later.
        EXPECT_EQ(1, outcome.code);
        EXPECT_EQ(before, after);
        EXPECT_EQ(
            "nurvak-slots: Unable to lock USER.LST!\n"
            "nurvak-slots:   lock a record of " +
                board.userFile + ": " + c.reason +
                "\n"
                "nurvak-slots: 0 records written, 0 held by the board and not written, 1 "
                "failed\n",
            outcome.err);
    }
}

// A listing only reads: on a read-only mount, or as an account that may not write USER.LST,
// it lists the board's own copy, not the alternate one.
TEST(Slots, ListOpensNothingForWriting) {
    SyscallsGuard guard;
    TempDir dir;
    ScopedVariable drive("NURVAK_DRIVE_F", dir.path.c_str());
    ASSERT_EQ(0, ::mkdir((dir / "ALT").c_str(), 0755));
    // The status record names an alternate directory beside the main one, so that there is a
    // second USER.LST that list could turn to.
    WriteFileBytes(dir / "STATUS.DAT", StatusBytes(MakeStatusRecord("F:\\", "F:\\ALT\\", 1)));
    WriteFileBytes(dir / "USER.LST", UserFileBytes(NumberedUsers(4)));
    // The alternate file ends at record 1 and the main one at record 3, so the row of record 3
    // checked below can come only from the main file.
    WriteFileBytes(dir / "ALT/USER.LST", UserFileBytes(NumberedUsers(2)));
    Syscalls().open = [](const char* path, int flags) -> int {
        // Refuses an open for writing as a read-only mount does. If list tried one on its way, it
        // would fail or turn to the other copy, and the checks below would show it.
        if ((flags & O_ACCMODE) != O_RDONLY) return errno = EROFS, -1;
        return ::open(path, flags);
    };
    const Outcome outcome = Slots({"list", kDrive});
    ResetSyscalls();
    EXPECT_EQ(0, outcome.code) << outcome.err;
    EXPECT_NE(std::string::npos, outcome.out.find("\n3\tUSER 3\t")) << outcome.out;
}
