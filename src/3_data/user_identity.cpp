#include "3_data/user_identity.h"

#include <algorithm>

bool SameIdentity(const VisitIdentity& one, const VisitIdentity& other) {
    return one.userNumber == other.userNumber &&
           std::equal(one.name, one.name + 1 + one.name[0], other.name);
}

VisitIdentity IdentityOf(const UserRecord& record) {
    VisitIdentity who;
    who.userNumber = UserNumber(record);
    std::copy(record.bytes + kUserNameOffset, record.bytes + kUserNameOffset + sizeof who.name,
              who.name);
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        who.slots[slot - 1] = CallSpreadSlot(record, slot);
    return who;
}

bool HoldsUser(const UserRecord& record, const VisitIdentity& who) {
    return SameIdentity(IdentityOf(record), who);
}
