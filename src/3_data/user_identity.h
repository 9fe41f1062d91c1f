// Who a record of USER.LST holds, as a visit saw him.
#pragma once

#include <cstdint>

#include "3_data/user_file.h"

// Who a visit showed, so that every write can tell whether the record still holds that user
// (the board packs, replaces and swaps USER.LST while the editor runs): the user number and
// the name bytes as the record held them, and its slots as read.
struct VisitIdentity {
    int16_t userNumber = 0;
    uint8_t name[256] = {};                // the length byte, then that many characters
    uint8_t slots[kCallSpreadSlots] = {};  // slot k at [k - 1]
};
VisitIdentity IdentityOf(const UserRecord& record);
// Whether two identities are the same user: the same user number and the same name bytes.
bool SameIdentity(const VisitIdentity& one, const VisitIdentity& other);
// Whether the record holds the visit's user: the same user number and the same name bytes.
bool HoldsUser(const UserRecord& record, const VisitIdentity& who);
