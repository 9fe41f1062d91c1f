// Which live records of USER.LST hold each name, as the board compares names (a-z as A-Z,
// every other byte exact): made from one read of the whole file, for a caller that asks it
// about tens of thousands of users at once (nurvak-slots apply).
//
// The records are added in rising order while the file is read; Finish sorts them by a hash
// of the name, in passes over the whole table rather than a probe of it per record, since the
// file's bytes go through the cache at the same time and would push a table out of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "3_data/user_identity.h"

struct NameIndex {
    static constexpr uint32_t kNoName = UINT32_MAX;  // a deleted record, or none added
    std::string names;             // each live record's name as compared: a length byte, then it
    std::vector<uint32_t> nameAt;  // by record number: where its name stands in names
    // The live records by the hash of their names: hash << 32 | record, in rising order (and
    // so, for one hash, by rising record).
    std::vector<uint64_t> byHash;
    // By record, the records of its name (as compared) in rising order: the first of them,
    // the next after it (0: none), and at the first, how many there are.
    std::vector<uint32_t> first, next, count;
};

// Empties the index for a file of about `records` records.
void ClearNameIndex(NameIndex& index, size_t records);
// Record n, the next one of the file (n rising from 1): its name (a length byte, then the
// characters), or nullptr for a deleted record.
void AddRecordName(NameIndex& index, RecordNumber n, const uint8_t* name);
// Makes the index ready to be asked, once every record is in.
void FinishNameIndex(NameIndex& index);

// The records that hold the name (a length byte, then the characters): how many, and the
// first few. Kind One, None or Several; the record of One and records of Several as in
// UserHolder.
UserHolder HoldersOf(const NameIndex& index, const uint8_t* name);
// Whether record n holds the name, and no other live record does: that user stands there.
bool AloneAt(const NameIndex& index, RecordNumber n, const uint8_t* name);
// Whether record n was live, and its name stands at no other live record.
bool HeldAlone(const NameIndex& index, RecordNumber n);

// The hash the index sorts by (exposed so that a test can find two names that share one).
uint32_t NameHash(const uint8_t* name);
