// The index of names against a plain search of every record: the same holders for every
// name, on a file with repeated names, names that differ in case only, deleted records, and
// two names that share a hash.
#include "3_data/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "fixture/board_fixture.h"

namespace {

std::vector<uint8_t> LengthByteName(const std::string& text) {
    std::vector<uint8_t> name(text.begin(), text.end());
    name.insert(name.begin(), static_cast<uint8_t>(text.size()));
    return name;
}

// Two names of the form "HASH n" with the same hash: there are some among 2^17 of them.
std::pair<std::string, std::string> NamesOfOneHash() {
    std::unordered_map<uint32_t, std::string> seen;
    for (int i = 0;; ++i) {
        const std::string text = "HASH " + std::to_string(i);
        const auto [at, added] = seen.emplace(NameHash(LengthByteName(text).data()), text);
        if (!added) return {at->second, text};
    }
}

struct Record {
    std::string name;
    int16_t number;  // 0: deleted
};

TEST(NameIndex, GivesTheHoldersAPlainSearchFinds) {
    const auto [shared, sharer] = NamesOfOneHash();
    ASSERT_NE(shared, sharer);
    const std::vector<Record> file = {
        {"OTTO", 1},  {"otto", 2},   {"ANNA", 3},   {"ANNA", 0},  // a deleted ANNA
        {"EVE", 5},   {"EVA", 6},    {"EVE ", 7},   {"EV", 8},    {shared, 9},
        {sharer, 10}, {"SIX", 11},   {"six", 12},   {"Six", 13},  {"SIX", 14},
        {"sIx", 15},  {"SIX", 16},   {"GONE", 0},   {"", 18},     {"[ab]", 19},
        {"{AB}", 20}, {"\x81X", 21}, {"\x81x", 22}, {"A\0B", 23}, {"A", 24},
    };
    std::vector<UserRecord> records = {MakeUserRecord("", 0)};
    for (const Record& r : file) records.push_back(MakeUserRecord(r.name, r.number));
    records[23].bytes[kUserNameOffset] = 3;  // "A", NUL, "B"
    records[23].bytes[kUserNameOffset + 2] = 0;
    records[23].bytes[kUserNameOffset + 3] = 'B';

    NameIndex index;
    ClearNameIndex(index, 4);  // fewer than the file holds: the index grows
    for (size_t n = 1; n < records.size(); ++n)
        AddRecordName(index, static_cast<RecordNumber>(n),
                      IsDeletedRecord(records[n]) ? nullptr : records[n].bytes + kUserNameOffset);
    FinishNameIndex(index);

    std::vector<std::vector<uint8_t>> asked;
    for (size_t n = 1; n < records.size(); ++n) {
        const uint8_t* name = records[n].bytes + kUserNameOffset;
        asked.emplace_back(name, name + 1 + name[0]);
    }
    for (const char* absent : {"GONE", "OTT", "OTTOO", "HASH x", "\x81Y"})
        asked.push_back(LengthByteName(absent));
    for (const std::vector<uint8_t>& name : asked) {
        std::vector<RecordNumber> holders;
        for (size_t n = 1; n < records.size(); ++n)
            if (RecordHasName(records[n], name.data()))
                holders.push_back(static_cast<RecordNumber>(n));
        const std::string shown(name.begin() + 1, name.end());
        const UserHolder holder = HoldersOf(index, name.data());
        EXPECT_EQ(holder.count, static_cast<int>(holders.size())) << shown;
        EXPECT_EQ(holder.kind, holders.empty()       ? UserHolder::None
                               : holders.size() == 1 ? UserHolder::One
                                                     : UserHolder::Several)
            << shown;
        for (size_t i = 0; i < holders.size() && i < UserHolder::kNamed; ++i)
            EXPECT_EQ(holder.records[i], holders[i]) << shown << " holder " << i;
        if (!holders.empty()) {
            EXPECT_EQ(holder.record, holders[0]) << shown;
        }
        for (size_t n = 0; n <= records.size(); ++n)
            EXPECT_EQ(AloneAt(index, static_cast<RecordNumber>(n), name.data()),
                      holders.size() == 1 && holders[0] == n)
                << shown << " at " << n;
    }
    for (size_t n = 1; n < records.size(); ++n) {
        int holders = 0;
        for (size_t other = 1; other < records.size(); ++other)
            holders += RecordHasName(records[other], records[n].bytes + kUserNameOffset);
        EXPECT_EQ(HeldAlone(index, static_cast<RecordNumber>(n)),
                  !IsDeletedRecord(records[n]) && holders == 1)
            << "record " << n;
    }
    // The case the index is for: six records of one name, and the two of one hash alone.
    EXPECT_EQ(HoldersOf(index, LengthByteName("six").data()).count, 6);
    EXPECT_TRUE(AloneAt(index, 9, LengthByteName(shared).data()));
    EXPECT_TRUE(AloneAt(index, 10, LengthByteName(sharer).data()));
}

}  // namespace
