#include "3_data/name_index.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// The hash of a name as compared (a length byte, then the characters), eight bytes at a step.
uint32_t HashCompared(const uint8_t* compared) {
    const size_t length = compared[0];
    uint64_t hash = 0x9E3779B97F4A7C15u ^ length;
    for (size_t i = 1; i <= length; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, compared + i, std::min<size_t>(8, length + 1 - i));
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
        hash ^= hash >> 32;
    }
    hash ^= hash >> 29;
    hash *= 0xC4CEB9FE1A85EC53u;
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

// The name as the board compares it, into `into` (256 bytes): a-z as A-Z.
void Compared(const uint8_t* name, uint8_t* into) {
    into[0] = name[0];
    for (int i = 1; i <= name[0]; ++i) into[i] = ComparedChar(name[i]);
}

std::string_view NameAt(const NameIndex& index, uint32_t record) {
    const char* at = index.names.data() + index.nameAt[record];
    return {at, size_t{static_cast<uint8_t>(at[0])} + 1};
}

uint32_t RecordOf(uint64_t entry) {
    return static_cast<uint32_t>(entry);
}

uint32_t HashOf(uint64_t entry) {
    return static_cast<uint32_t>(entry >> 32);
}

// A record of the index that holds the name as compared, or 0.
uint32_t FindCompared(const NameIndex& index, const uint8_t* compared) {
    const uint32_t hash = HashCompared(compared);
    const std::string_view wanted(reinterpret_cast<const char*>(compared), size_t{compared[0]} + 1);
    auto at = std::lower_bound(index.byHash.begin(), index.byHash.end(), uint64_t{hash} << 32);
    for (; at != index.byHash.end() && HashOf(*at) == hash; ++at)
        if (NameAt(index, RecordOf(*at)) == wanted) return RecordOf(*at);
    return 0;
}

}  // namespace

uint32_t NameHash(const uint8_t* name) {
    uint8_t compared[256];
    Compared(name, compared);
    return HashCompared(compared);
}

void ClearNameIndex(NameIndex& index, size_t records) {
    index.names.clear();
    index.names.reserve(records * 16);
    index.nameAt.assign(records + 1, NameIndex::kNoName);
    index.byHash.clear();
    index.byHash.reserve(records);
    index.first.clear();
    index.next.clear();
    index.count.clear();
}

void AddRecordName(NameIndex& index, RecordNumber n, const uint8_t* name) {
    const auto record = static_cast<size_t>(n);
    if (index.nameAt.size() <= record) index.nameAt.resize(record + 1, NameIndex::kNoName);
    if (name == nullptr) return;
    const size_t at = index.names.size();
    index.names.resize(at + 1 + name[0]);
    auto* compared = reinterpret_cast<uint8_t*>(index.names.data() + at);
    Compared(name, compared);
    index.nameAt[record] = static_cast<uint32_t>(at);
    index.byHash.push_back(uint64_t{HashCompared(compared)} << 32 | record);
}

void FinishNameIndex(NameIndex& index) {
    // By hash, eight bits a pass from the lowest: each pass keeps the order of the one before,
    // so that one hash's records stay in rising order.
    std::vector<uint64_t> sorted(index.byHash.size());
    for (int shift = 32; shift < 64; shift += 8) {
        size_t start[257] = {};
        for (const uint64_t entry : index.byHash) ++start[((entry >> shift) & 0xFF) + 1];
        for (int digit = 0; digit < 256; ++digit) start[digit + 1] += start[digit];
        for (const uint64_t entry : index.byHash) sorted[start[(entry >> shift) & 0xFF]++] = entry;
        index.byHash.swap(sorted);
    }
    // The records of each name, from the records of each hash: nearly always one.
    const size_t records = index.nameAt.size();
    index.first.assign(records, 0);
    index.next.assign(records, 0);
    index.count.assign(records, 0);
    std::vector<uint32_t> run;
    for (size_t from = 0; from < index.byHash.size();) {
        size_t to = from + 1;
        while (to < index.byHash.size() && HashOf(index.byHash[to]) == HashOf(index.byHash[from]))
            ++to;
        if (to == from + 1) {  // a hash of one record: a name of one record
            const uint32_t record = RecordOf(index.byHash[from]);
            index.first[record] = record;
            index.count[record] = 1;
            from = to;
            continue;
        }
        run.clear();
        for (size_t i = from; i < to; ++i) run.push_back(RecordOf(index.byHash[i]));
        // Names that share a hash, brought together by name; a stable sort keeps each
        // name's records in rising order.
        std::stable_sort(run.begin(), run.end(), [&index](uint32_t a, uint32_t b) {
            return NameAt(index, a) < NameAt(index, b);
        });
        for (size_t i = 0; i < run.size();) {
            size_t end = i + 1;
            while (end < run.size() && NameAt(index, run[end]) == NameAt(index, run[i])) ++end;
            index.count[run[i]] = static_cast<uint32_t>(end - i);
            for (size_t k = i; k < end; ++k) {
                index.first[run[k]] = run[i];
                index.next[run[k]] = k + 1 < end ? run[k + 1] : 0;
            }
            i = end;
        }
        from = to;
    }
}

UserHolder HoldersOf(const NameIndex& index, const uint8_t* name) {
    uint8_t compared[256];
    Compared(name, compared);
    UserHolder holder;
    const uint32_t found = FindCompared(index, compared);
    if (found == 0) return holder;
    const uint32_t first = index.first[found];
    holder.count = static_cast<int>(index.count[first]);
    holder.kind = holder.count == 1 ? UserHolder::One : UserHolder::Several;
    holder.record = static_cast<RecordNumber>(first);
    int i = 0;
    for (uint32_t r = first; r != 0 && i < UserHolder::kNamed; r = index.next[r])
        holder.records[i++] = static_cast<RecordNumber>(r);
    return holder;
}

bool HeldAlone(const NameIndex& index, RecordNumber n) {
    const auto record = static_cast<size_t>(n);
    return n >= 1 && record < index.count.size() && index.nameAt[record] != NameIndex::kNoName &&
           index.count[index.first[record]] == 1;
}

bool AloneAt(const NameIndex& index, RecordNumber n, const uint8_t* name) {
    if (!HeldAlone(index, n)) return false;
    const auto record = static_cast<size_t>(n);
    uint8_t compared[256];
    Compared(name, compared);
    return NameAt(index, static_cast<uint32_t>(record)) ==
           std::string_view(reinterpret_cast<const char*>(compared), size_t{compared[0]} + 1);
}
