// Users for the editor's tests that are told apart by every field the editor shows or keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixture/board_fixture.h"

// Record i: name "USER i", user number i, slot k holding i * 10 + k, fixture pattern seed i.
inline std::vector<UserRecord> NumberedUsers(int count) {
    std::vector<UserRecord> users;
    for (int i = 0; i < count; ++i) {
        CallSpread spread;
        for (int k = 1; k <= kCallSpreadSlots; ++k)
            spread[k - 1] = static_cast<uint8_t>(i * 10 + k);
        users.push_back(
            MakeUserRecord("USER " + std::to_string(i), static_cast<int16_t>(i), spread, i));
    }
    return users;
}
