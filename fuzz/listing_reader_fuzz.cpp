// apply's reader of listings with an oracle. Records of random bytes (names of every byte and
// length, any user number and slots) listed in one of the three formats read back to exactly
// their rows, the format given or recognised. The same listing with random edits, or the input
// itself as a listing, is either refused whole (false, no rows, a message that names the line)
// or read to rows that, listed again in every format, read back to the same rows.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "3_data/user_file.h"
#include "5_app/slots_formats.h"

namespace {

constexpr SlotsFormat kFormats[] = {SlotsFormat::Tsv, SlotsFormat::Csv, SlotsFormat::Json};

bool SameRow(const SpreadRow& a, const SpreadRow& b) {
    return a.record == b.record && a.user == b.user && a.name.length == b.name.length &&
           std::memcmp(a.name.chars, b.name.chars, a.name.length) == 0 &&
           std::memcmp(a.slots, b.slots, sizeof a.slots) == 0;
}

bool SameRows(const SpreadRows& read, const std::vector<SpreadRow>& expected) {
    if (read.size() != expected.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i)
        if (!SameRow(read[i], expected[i])) return false;
    return true;
}

// A record that lists as the row does; its other bytes as given.
UserRecord RecordOf(const SpreadRow& row, const uint8_t* filler) {
    UserRecord record;
    std::memcpy(record.bytes, filler, kUserRecordSize);
    record.bytes[kUserNameOffset] = row.name.length;
    std::memcpy(record.bytes + kUserNameOffset + 1, row.name.chars, row.name.length);
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot)
        SetCallSpreadSlot(record, slot, row.slots[slot - 1]);
    const auto user = static_cast<uint16_t>(row.user);
    record.bytes[kUserNumberOffset] = static_cast<uint8_t>(user & 0xFF);
    record.bytes[kUserNumberOffset + 1] = static_cast<uint8_t>(user >> 8);
    return record;
}

// What list writes of these rows.
std::string Listing(const std::vector<SpreadRow>& rows, SlotsFormat format, const uint8_t* filler) {
    std::vector<ListedRecord> records;
    for (const SpreadRow& row : rows) {
        records.push_back({row.record, RecordOf(row, filler)});
        // The row as the record holds it (a name the record cuts short is listed cut).
        if (UserNumber(records.back().record) != row.user) std::abort();
    }
    return ListingOf(records, format);
}

std::vector<SpreadRow> RowsOf(const SpreadRows& rows) {
    std::vector<SpreadRow> copy;
    for (size_t i = 0; i < rows.size(); ++i) copy.push_back(rows[i]);
    return copy;
}

// Reads text as apply does; a refusal gives nothing at all, and says where.
void CheckRead(const std::string& text, bool formatGiven, SlotsFormat format,
               const uint8_t* filler) {
    SpreadRows rows;
    std::string error;
    if (!ReadSpreadRows(text, formatGiven, format, rows, error)) {
        if (rows.size() != 0 || rows.names.size() != 0) std::abort();
        if (error.compare(0, 5, "line ") != 0 && error.compare(0, 6, "larger") != 0) std::abort();
        return;
    }
    // What was taken is what list writes of it, in any format.
    const std::vector<SpreadRow> taken = RowsOf(rows);
    for (const SlotsFormat again : kFormats) {
        SpreadRows back;
        if (!ReadSpreadRows(Listing(taken, again, filler), true, again, back, error)) std::abort();
        if (!SameRows(back, taken)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    uint8_t filler[kUserRecordSize] = {};
    if (input.ConsumeBool()) {
        // The input is the listing.
        const SlotsFormat format = kFormats[input.ConsumeIntegralInRange(0, 2)];
        const bool formatGiven = input.ConsumeBool();
        CheckRead(input.ConsumeRemainingBytesAsString(), formatGiven, format, filler);
        return 0;
    }

    const SlotsFormat format = kFormats[input.ConsumeIntegralInRange(0, 2)];
    const bool formatGiven = input.ConsumeBool();
    const std::vector<uint8_t> fill = input.ConsumeBytes<uint8_t>(kUserRecordSize);
    std::memcpy(filler, fill.data(), fill.size());
    std::vector<SpreadRow> rows;
    std::vector<bool> used(65536, false);
    const int count = input.ConsumeIntegralInRange(0, 40);
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        SpreadRow row;
        row.record = input.ConsumeIntegralInRange<RecordNumber>(1, 65535);
        if (used[row.record]) continue;
        used[row.record] = true;
        row.user = input.ConsumeIntegral<int16_t>();
        const std::vector<uint8_t> name =
            input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(0, 255));
        row.name.length = static_cast<uint8_t>(name.size());
        std::memcpy(row.name.chars, name.data(), name.size());
        for (uint8_t& slot : row.slots) slot = input.ConsumeIntegral<uint8_t>();
        rows.push_back(row);
    }
    std::string text = Listing(rows, format, filler);
    SpreadRows read;
    std::string error;
    if (!ReadSpreadRows(text, formatGiven, format, read, error) || !SameRows(read, rows))
        std::abort();

    // Edits: a byte replaced, inserted or removed at a place the input chooses.
    const int edits = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < edits && !text.empty(); ++i) {
        const size_t at = input.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
        const auto byte = static_cast<char>(input.ConsumeIntegral<uint8_t>());
        switch (input.ConsumeIntegralInRange(0, 2)) {
            case 0:
                text[at] = byte;
                break;
            case 1:
                text.insert(at, 1, byte);
                break;
            default:
                text.erase(at, 1);
                break;
        }
    }
    if (edits > 0) CheckRead(text, formatGiven, format, filler);
    return 0;
}
