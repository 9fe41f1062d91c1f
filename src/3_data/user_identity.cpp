/*
 * Turns a user record into an identity and works out which record holds that user in the file as
 * it stands now. SinceSeen compares two file standings, and the UserSearch constructor takes its
 * answer to try to settle the matter from the old record alone. If that leaves it undecided, Look
 * gathers name matches from the records fed to it. PlacingOf adds whether another live user stands
 * at the old record.
 */
#include "3_data/user_identity.h"

#include <algorithm>
#include <cstring>

VisitIdentity IdentityOf(const UserRecord& record) {
    VisitIdentity who;
    who.userNumber = UserNumber(record);
    // All 256 bytes are taken whatever the length byte says, so bytes past the name come along;
    // SameUserName does not read them.
    std::copy(record.bytes + kUserNameOffset, record.bytes + kUserNameOffset + sizeof who.name,
              who.name);
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        who.slots[slot - 1] = CallSpreadSlot(record, slot);
    return who;
}

bool IsDeletedRecord(const UserRecord& record) {
    return UserNumber(record) == 0;
}

bool IsDeletedUser(const VisitIdentity& who) {
    return who.userNumber == 0;
}

bool SameUserName(const uint8_t* name, const uint8_t* other) {
    if (name[0] != other[0]) return false;
    // The same bytes, as nearly every name compared with the record it came from.
    if (std::memcmp(name, other, size_t{name[0]} + 1) == 0) return true;
    for (int i = 1; i <= name[0]; ++i)
        if (ComparedChar(name[i]) != ComparedChar(other[i])) return false;
    return true;
}

bool RecordHasName(const UserRecord& record, const uint8_t* name) {
    return !IsDeletedRecord(record) && SameUserName(record.bytes + kUserNameOffset, name);
}

bool RecordHasName(const UserRecord& record, const ShortString& name) {
    // Bytes past the name stay unset, as the compare stops at the length in bytes[0].
    uint8_t bytes[256];
    bytes[0] = name.length;
    std::copy(name.chars, name.chars + name.length, bytes + 1);
    return RecordHasName(record, bytes);
}

bool SameIdentity(const VisitIdentity& one, const VisitIdentity& other) {
    return IsDeletedUser(one) == IsDeletedUser(other) && SameUserName(one.name, other.name);
}

FileSince SinceSeen(const FileStanding& seen, const FileStanding& now) {
    // Growth still counts as the same file: 5850 bytes seen and 6435 now gives Same, 5265 gives
    // Packed.
    if (!seen.known || !now.known || !(seen.file == now.file) || now.size < seen.size)
        return FileSince::Packed;
    return FileSince::Same;
}

UserPlacing PlacingOf(const UserHolder& holder, const VisitIdentity& who,
                      const UserRecord* atSeen) {
    UserPlacing placing;
    placing.holder = holder;
    if (atSeen != nullptr && !IsDeletedUser(who) && !IsDeletedRecord(*atSeen) &&
        !RecordHasName(*atSeen, who.name)) {
        placing.otherThere = true;
        placing.otherName = UserName(*atSeen);
    }
    return placing;
}

UserSearch::UserSearch(const VisitIdentity& who, RecordNumber seenAt, FileSince since,
                       const UserRecord* atSeen) {
    std::copy(who.name, who.name + sizeof name, name);
    if (IsDeletedUser(who)) {
        // A deleted record is followed nowhere: it is its own record while still deleted.
        decided = true;
        // If the record is live again or past the end, the search is decided all the same and
        // holder stays None.
        if (atSeen != nullptr && IsDeletedRecord(*atSeen)) {
            holder.kind = UserHolder::One;
            holder.record = seenAt;
            holder.count = 1;
            holder.records[0] = seenAt;
        }
        return;
    }
    // Otherwise this record earns no match yet and must be fed to Look like the rest.
    if (since == FileSince::Same && atSeen != nullptr && RecordHasName(*atSeen, name)) {
        decided = true;
        holder.kind = UserHolder::One;
        holder.record = seenAt;
        holder.count = 1;
        holder.records[0] = seenAt;
    }
}

void UserSearch::Look(RecordNumber n, const UserRecord& record) {
    if (decided || !RecordHasName(record, name)) return;
    // The count runs on past the four numbers kept: a fifth match gives count 5 and leaves records
    // alone. Feeding one record twice would turn One into Several.
    if (holder.count < UserHolder::kNamed) holder.records[holder.count] = n;
    ++holder.count;
    holder.kind = holder.count == 1 ? UserHolder::One : UserHolder::Several;
    holder.record = holder.records[0];
}
