// Who a record of USER.LST holds, as a visit (or a listing's row, or a selection) saw him, and
// the one rule that finds him again in the file as it stands now.
//
// The rule, as a board behaves:
// - A record whose user number is 0 is deleted: it holds nobody. A user seen at a deleted
//   record (an operator's value stored there) is that record while it is still deleted in
//   place, and nothing anywhere else: deleted records are never searched for or followed.
// - Names are compared as the board compares them at a logon: the same length, a-z equal to
//   A-Z, every other byte exact. The user number is no part of who a user is: a lock-out
//   (a negative or foreign number) or a number put right leaves him the same user.
// - No pack since the record was read (the same file, no shorter): the record still holds
//   its user while it holds his name (not deleted), whatever its number now.
// - After a pack (a new file at the name, or the file shorter than when the record was read),
//   or when the record holds another name or nobody now: he is found by name among the
//   records that are not deleted, whatever number the pack gave him. Exactly one: there.
//   More than one: nobody can tell which, and nothing may be written for him, even when one
//   of them stands at his old record (the other user of that name may hold it now). None:
//   he is no longer in USER.LST.
// - A listing's row cannot know what happened between the listing and now: it is always
//   looked for as after a pack.
#pragma once

#include <cstdint>

#include "2_host/host_file.h"
#include "3_data/user_file.h"

// How USER.LST stood when a record was read: which file the name led to, and its size.
struct FileStanding {
    HostFileId file;
    uint64_t size = 0;
    bool known = false;  // false: nothing is known, and the user is looked for as after a pack
};

// Who a visit showed, so that every write can tell whether the record still holds that user
// (the board packs, replaces and swaps USER.LST while the editor runs): the user number and
// the name bytes as the record held them, its slots as read, and the file they were read from.
struct VisitIdentity {
    int16_t userNumber = 0;
    uint8_t name[256] = {};                // the length byte, then that many characters
    uint8_t slots[kCallSpreadSlots] = {};  // slot k at [k - 1]
    FileStanding seen;
};
// The record's user, seen in no known file (see FileStanding::known).
VisitIdentity IdentityOf(const UserRecord& record);
// Whether two identities are the same user: the same name (compared as the board does) and
// both deleted or both not.
bool SameIdentity(const VisitIdentity& one, const VisitIdentity& other);

// A deleted record: user number 0.
bool IsDeletedRecord(const UserRecord& record);
bool IsDeletedUser(const VisitIdentity& who);
// Names as length-byte strings, compared as the board compares them.
bool SameUserName(const uint8_t* name, const uint8_t* other);
// Whether the record is a live one (not deleted) that holds the name.
bool RecordHasName(const UserRecord& record, const uint8_t* name);
bool RecordHasName(const UserRecord& record, const ShortString& name);
// A character of a name as the board compares it (a-z as A-Z), for an index of names; here,
// so that a compare of tens of thousands of names costs no call a character.
inline uint8_t ComparedChar(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

// How the file stands now beside the one the user was seen in.
enum class FileSince : uint8_t {
    Same,    // the same file, no shorter: no pack since
    Packed,  // another file at the name, or shorter, or nothing known
};
FileSince SinceSeen(const FileStanding& seen, const FileStanding& now);

// Which record holds a user now.
struct UserHolder {
    enum Kind : uint8_t {
        One,      // record
        None,     // no record holds him
        Several,  // count records hold his name (the first few in records): none is written
    } kind = None;
    RecordNumber record = 0;
    static constexpr int kNamed = 4;
    int count = 0;
    RecordNumber records[kNamed] = {};
};

// What is told of a user the rule did not place at the record he was seen at: who holds his
// name now, and whether another live user stands at that record (and his name).
struct UserPlacing {
    UserHolder holder;
    bool otherThere = false;
    ShortString otherName;
};
// atSeen: that record as the file holds it now; nullptr when it lies past the end.
UserPlacing PlacingOf(const UserHolder& holder, const VisitIdentity& who, const UserRecord* atSeen);

// The rule above, for one user, fed the records of the file as it stands now. Begin with the
// record where he was seen; when that does not decide (Decided() false), Look at every record
// of the file, in any order, each once (a caller with an index of names may feed only the
// records whose name is his: the others change nothing); then Result().
struct UserSearch {
    // atSeen: record seenAt as the file holds it now; nullptr when it lies past the end.
    UserSearch(const VisitIdentity& who, RecordNumber seenAt, FileSince since,
               const UserRecord* atSeen);
    bool Decided() const { return decided; }
    void Look(RecordNumber n, const UserRecord& record);
    UserHolder Result() const { return holder; }

    uint8_t name[256] = {};
    bool decided = false;
    UserHolder holder;
};
