// Who a record holds: the rule on a small file image, every case the board can make of it.
#include "3_data/user_identity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/board_fixture.h"

namespace {

struct Entry {
    std::string name;
    int16_t number;
};

std::vector<UserRecord> FileOf(const std::vector<Entry>& entries) {
    std::vector<UserRecord> records = {MakeUserRecord("", 0)};  // record 0
    for (const Entry& e : entries) records.push_back(MakeUserRecord(e.name, e.number));
    return records;
}

// Runs the rule for who, seen at record seenAt, over the file as it stands now.
UserHolder Find(const VisitIdentity& who, RecordNumber seenAt, FileSince since,
                const std::vector<UserRecord>& now) {
    UserSearch search(who, seenAt, since, seenAt < now.size() ? &now[seenAt] : nullptr);
    for (size_t n = 1; n < now.size() && !search.Decided(); ++n)
        search.Look(static_cast<RecordNumber>(n), now[n]);
    return search.Result();
}

TEST(UserIdentity, TheRuleFindsTheUserAsTheBoardWould) {
    struct Case {
        const char* what;
        Entry seen;  // the user as the visit (or row) saw him
        RecordNumber at;
        FileSince since;
        std::vector<Entry> now;  // records 1... of the file as it stands now
        UserHolder::Kind kind;
        RecordNumber record;  // One: where; Several: how many records hold the name
    };
    const Case cases[] = {
        {"in place", {"ANNA", 2}, 2, FileSince::Same, {{"BO", 1}, {"ANNA", 2}}, UserHolder::One, 2},
        {"locked out in place",
         {"ANNA", 2},
         2,
         FileSince::Same,
         {{"BO", 1}, {"ANNA", -2}},
         UserHolder::One,
         2},
        {"number put right",
         {"ANNA", 7},
         2,
         FileSince::Same,
         {{"BO", 1}, {"ANNA", 2}},
         UserHolder::One,
         2},
        {"name's case changed",
         {"Anna", 2},
         2,
         FileSince::Same,
         {{"BO", 1}, {"ANNA", 2}},
         UserHolder::One,
         2},
        // Another name in place, no pack: looked for by name, as after one.
        {"swapped in place",
         {"ANNA", 2},
         2,
         FileSince::Same,
         {{"ANNA", 1}, {"BO", 2}},
         UserHolder::One,
         1},
        {"renamed in place",
         {"ANNA", 2},
         2,
         FileSince::Same,
         {{"BO", 1}, {"ANNE", 2}},
         UserHolder::None,
         0},
        {"deleted in place",
         {"ANNA", 2},
         2,
         FileSince::Same,
         {{"BO", 1}, {"ANNA", 0}},
         UserHolder::None,
         0},
        // A renumbering pack: found by name whatever number it gave him.
        {"packed and renumbered",
         {"CY", 4},
         4,
         FileSince::Packed,
         {{"BO", 1}, {"ANNA", 2}, {"CY", 3}},
         UserHolder::One,
         3},
        {"packed, in place",
         {"BO", 1},
         1,
         FileSince::Packed,
         {{"BO", 1}, {"ANNA", 2}},
         UserHolder::One,
         1},
        {"packed, gone",
         {"DI", 4},
         4,
         FileSince::Packed,
         {{"BO", 1}, {"ANNA", 2}},
         UserHolder::None,
         0},
        {"packed, record past the end",
         {"ANNA", 5},
         5,
         FileSince::Packed,
         {{"BO", 1}, {"ANNA", 2}},
         UserHolder::One,
         2},
        // The other user of that name holds the old record and number after the pack.
        {"packed, two of the name, one at the old record",
         {"ANNA", 2},
         2,
         FileSince::Packed,
         {{"BO", 1}, {"ANNA", 2}, {"anna", 3}},
         UserHolder::Several,
         2},
        {"no pack, another name in place, two elsewhere",
         {"ANNA", 2},
         2,
         FileSince::Same,
         {{"ANNA", 1}, {"BO", 2}, {"ANNA", 3}},
         UserHolder::Several,
         2},
        // No pack and his name in place: his, though the name stands elsewhere too.
        {"no pack, in place, the name twice",
         {"ANNA", 2},
         2,
         FileSince::Same,
         {{"ANNA", 1}, {"ANNA", 2}},
         UserHolder::One,
         2},
        // Names that nearly match are other users.
        {"last letter", {"ANNA", 2}, 2, FileSince::Packed, {{"ANNB", 2}}, UserHolder::None, 0},
        {"first letter", {"ANNA", 2}, 2, FileSince::Packed, {{"BNNA", 2}}, UserHolder::None, 0},
        {"one longer", {"ANNA", 2}, 2, FileSince::Packed, {{"ANNAS", 2}}, UserHolder::None, 0},
        {"one shorter", {"ANNA", 2}, 2, FileSince::Packed, {{"ANN", 2}}, UserHolder::None, 0},
        {"same name, another number",
         {"ANNA", 2},
         2,
         FileSince::Packed,
         {{"BO", 1}, {"ANNA", 9}},
         UserHolder::One,
         2},
        // Only a to z fold: other bytes are exact (0xE4 is not 0xC4, '@' is not '`').
        {"a byte above 127",
         {"J\xE4N", 2},
         2,
         FileSince::Packed,
         {{"J\xC4N", 2}},
         UserHolder::None,
         0},
        {"@ and `", {"A@B", 2}, 2, FileSince::Packed, {{"A`B", 2}}, UserHolder::None, 0},
        // A deleted record is nobody: never found by name, never followed.
        {"blank names of deleted records",
         {"", 5},
         1,
         FileSince::Packed,
         {{"", 0}, {"", 0}},
         UserHolder::None,
         0},
        {"deleted, still deleted in place",
         {"", 0},
         2,
         FileSince::Packed,
         {{"BO", 1}, {"", 0}},
         UserHolder::One,
         2},
        {"deleted, a user in place now",
         {"", 0},
         2,
         FileSince::Packed,
         {{"BO", 1}, {"ANNA", 2}},
         UserHolder::None,
         0},
        {"deleted, another deleted record elsewhere",
         {"", 0},
         2,
         FileSince::Packed,
         {{"", 0}, {"BO", 2}},
         UserHolder::None,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VisitIdentity who = IdentityOf(MakeUserRecord(c.seen.name, c.seen.number));
        const UserHolder holder = Find(who, c.at, c.since, FileOf(c.now));
        EXPECT_EQ(c.kind, holder.kind);
        if (c.kind == UserHolder::One) {
            EXPECT_EQ(c.record, holder.record);
        }
        if (c.kind == UserHolder::Several) {
            EXPECT_EQ(c.record, holder.count);
        }
    }
}

TEST(UserIdentity, SeveralHoldersAreCountedAndTheFirstNamed) {
    std::vector<Entry> now;
    for (int i = 1; i <= 6; ++i) now.push_back({i % 2 ? "ANNA" : "BO", static_cast<int16_t>(i)});
    const UserHolder holder =
        Find(IdentityOf(MakeUserRecord("anna", 3)), 3, FileSince::Packed, FileOf(now));
    EXPECT_EQ(UserHolder::Several, holder.kind);
    EXPECT_EQ(3, holder.count);
    EXPECT_EQ(1, holder.records[0]);
    EXPECT_EQ(3, holder.records[1]);
    EXPECT_EQ(5, holder.records[2]);
}

TEST(UserIdentity, AFileIsTheSameOnlyWhenItIsTheSameFileAndNoShorter) {
    FileStanding seen;
    seen.file = {1, 10};
    seen.size = 5 * kUserRecordSize;
    seen.known = true;
    FileStanding now = seen;
    EXPECT_EQ(FileSince::Same, SinceSeen(seen, now));
    now.size += kUserRecordSize;  // a user added
    EXPECT_EQ(FileSince::Same, SinceSeen(seen, now));
    now.size = seen.size - 1;  // cut, even by a byte
    EXPECT_EQ(FileSince::Packed, SinceSeen(seen, now));
    now = seen;
    now.file.inode = 11;  // another file at the name
    EXPECT_EQ(FileSince::Packed, SinceSeen(seen, now));
    now = seen;
    now.file.device = 2;
    EXPECT_EQ(FileSince::Packed, SinceSeen(seen, now));
    EXPECT_EQ(FileSince::Packed, SinceSeen(FileStanding{}, seen));  // nothing known
}

}  // namespace
