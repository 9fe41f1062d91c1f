// Users told apart by every field the editor shows or keeps, for the tests of every layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixture/board_fixture.h"

// Record i: name "USER i+seed", user number i, slot k holding i * 10 + k + seed, fixture
// pattern seed i + seed. A seed tells one board's bytes from another's.
inline std::vector<UserRecord> NumberedUsers(int count, int seed = 0) {
    std::vector<UserRecord> users;
    for (int i = 0; i < count; ++i) {
        CallSpread spread;
        for (int k = 1; k <= kCallSpreadSlots; ++k)
            spread[k - 1] = static_cast<uint8_t>(i * 10 + k + seed);
        users.push_back(MakeUserRecord("USER " + std::to_string(i + seed), static_cast<int16_t>(i),
                                       spread, i + seed));
    }
    return users;
}
