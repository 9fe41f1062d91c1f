#include "5_app/slots_formats.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "1_base/cp437.h"
#include "1_base/text.h"

// --- Writing -------------------------------------------------------------------------------

namespace {

// What every name byte becomes in each format, and the decimal text of every byte, made once
// before the program runs: a listing of tens of thousands of records looks each one up rather
// than working it out afresh.
struct Piece {
    char bytes[7];
    uint8_t length;
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

struct Tables {
    Piece names[3][256];  // by SlotsFormat
    Piece decimals[256];
    // A slot's value behind its separator, four bytes copied at once: tab, comma.
    Piece separated[2][256];
    char pairs[100][2];  // "00" to "99"

    // Fills the tables from the loop's byte value. The one object is static, so its memory is zero
    // before this runs, and bytes past a piece's length stay zero.
    Tables() {
        for (int byte = 0; byte < 256; ++byte) {
            for (int format = 0; format < 3; ++format) {
                Piece& piece = names[format][byte];
                const bool json = format == static_cast<int>(SlotsFormat::Json);
                const bool quoted = format != static_cast<int>(SlotsFormat::Tsv);
                const auto put = [&piece](const char* text) {
                    while (*text != '\0') piece.bytes[piece.length++] = *text++;
                };
                piece.length = 0;
                if (byte < 32 || byte == 127) {
                    put(json ? "\\u00" : "\\x");
                    piece.bytes[piece.length++] = kHexDigits[byte >> 4];
                    piece.bytes[piece.length++] = kHexDigits[byte & 15];
                } else if (byte == '\\') {
                    // Doubled in each format. In TSV and CSV this lets DecodeListedName tell a
                    // backslash in a name from the start of \xNN; JSON demands an escape of its
                    // own accord.
                    put("\\\\");
                } else if (byte == '"' && quoted) {
                    // CSV doubles a quote and JSON puts a backslash before it. TSV has no quoting,
                    // so there the quote falls through to the plain case.
                    put(json ? "\\\"" : "\"\"");
                } else {
                    piece.length = static_cast<uint8_t>(
                        EncodeUtf8(Cp437ToUnicode(static_cast<uint8_t>(byte)), piece.bytes));
                }
            }
            if (byte < 100) {
                pairs[byte][0] = static_cast<char>('0' + byte / 10);
                pairs[byte][1] = static_cast<char>('0' + byte % 10);
            }
            Piece& decimal = decimals[byte];
            decimal.length = static_cast<uint8_t>(byte >= 100 ? 3 : byte >= 10 ? 2 : 1);
            // Fills the digits from the last to the first: 42 has length 2, so '2' goes to index 1
            // and then '4' to index 0.
            for (int i = decimal.length - 1, rest = byte; i >= 0; --i, rest /= 10)
                decimal.bytes[i] = static_cast<char>('0' + rest % 10);
            for (int k = 0; k < 2; ++k) {
                Piece& piece = separated[k][byte];
                piece.bytes[0] = k == 0 ? '\t' : ',';
                // Copies three bytes whatever the number's length; the length set next tells how
                // many count. Byte 7 behind a tab has length 2.
                std::memcpy(piece.bytes + 1, decimal.bytes, 3);
                piece.length = static_cast<uint8_t>(decimal.length + 1);
            }
        }
    }
};

const Tables theTables;

}  // namespace

// Copies without escaping, so it suits fixed words and punctuation; text from a record's name has
// to go through Name.
void ListLine::Add(const char* s) {
    while (*s != '\0') Add(*s++);
}

void ListLine::Add(const ShortString& words) {
    for (int i = 0; i < words.length; ++i) Add(static_cast<char>(words.chars[i]));
}

void ListLine::Number(int32_t value) {
    if (value >= 0 && value < 256) {
        const Piece& piece = theTables.decimals[value];
        // Copies four bytes at once though at most three count. length moves by the true size, so
        // the next write covers the rest, but the buffer needs that spare room at its end.
        std::memcpy(text + length, piece.bytes, 4);
        length += piece.length;
        return;
    }
    // Written from the end, two digits at a time.
    char digits[12];
    int first = 12;
    // Negated as unsigned, because the lowest int32_t has no positive counterpart and negating it
    // as signed would overflow.
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Takes 65535 apart as 35, then 55, and leaves 6 for the step below. That step writes a single
    // digit on its own, since the pair table would give 06.
    while (magnitude >= 100) {
        first -= 2;
        std::memcpy(digits + first, theTables.pairs[magnitude % 100], 2);
        magnitude /= 100;
    }
    if (magnitude >= 10) {
        first -= 2;
        std::memcpy(digits + first, theTables.pairs[magnitude], 2);
    } else {
        digits[--first] = static_cast<char>('0' + magnitude);
    }
    if (value < 0) digits[--first] = '-';
    std::memcpy(text + length, digits + first, static_cast<size_t>(12 - first));
    length += static_cast<size_t>(12 - first);
}

void ListLine::Name(const ShortString& name, SlotsFormat format) {
    Name(name.chars, name.length, format);
}

// CSV and JSON names are put in quotes whatever they hold, so a comma in a name cannot end a CSV
// field. There is no check for room here: a name of 255 control bytes grows to 1530 bytes in JSON,
// and WriteListRecord has to leave space for it.
void ListLine::Name(const uint8_t* chars, int count, SlotsFormat format) {
    const Piece* pieces = theTables.names[static_cast<int>(format)];
    if (format != SlotsFormat::Tsv) Add('"');
    char* at = text + length;
    for (int i = 0; i < count; ++i) {
        const Piece& piece = pieces[chars[i]];
        // Copies seven bytes but moves on by the piece's length, so each piece overwrites the
        // spare bytes of the one before.
        std::memcpy(at, piece.bytes, sizeof piece.bytes);
        at += piece.length;
    }
    length = static_cast<size_t>(at - text);
    if (format != SlotsFormat::Tsv) Add('"');
}

// Writes the fifteen values from the byte after kCallSpreadOffset, so slots[0] is slot 1. With
// leading set, each value has a separator in front, as in a row that already holds other columns;
// without it the first value stands bare, as a JSON array needs. A separator other than a tab
// gives commas.
void ListLine::Slots(const UserRecord& record, char separator, bool leading) {
    const Piece* pieces = theTables.separated[separator == '\t' ? 0 : 1];
    const uint8_t* slots = record.bytes + kCallSpreadOffset + 1;
    char* at = text + length;
    int first = 0;
    if (!leading) {
        const Piece& piece = theTables.decimals[slots[0]];
        std::memcpy(at, piece.bytes, 4);
        at += piece.length;
        first = 1;
    }
    for (int k = first; k < kCallSpreadSlots; ++k) {
        const Piece& piece = pieces[slots[k]];
        std::memcpy(at, piece.bytes, 4);
        at += piece.length;
    }
    length = static_cast<size_t>(at - text);
}

// Writes straight to out from a line of its own, so it must run before the first record's line is
// written. The column names are those Checker::Heading looks for; status is the one it passes over
// when the listing is read back.
void WriteListStart(SlotsFormat format, std::FILE* out) {
    if (format == SlotsFormat::Json) {
        std::fputs("[\n", out);
        return;
    }
    const char separator = format == SlotsFormat::Tsv ? '\t' : ',';
    ListLine line;
    line.Add("record");
    for (const char* column : {"name", "user", "status"}) {
        line.Add(separator);
        line.Add(column);
    }
    for (int slot = 1; slot <= kCallSpreadSlots; ++slot) {
        line.Add(separator);
        line.Add("slot");
        line.Number(slot);
    }
    line.Add('\n');
    line.WriteTo(out);
}

void WriteListRecord(const UserRecord& record, RecordNumber n, SlotsFormat format, bool firstRecord,
                     ListLine& line, std::FILE* out) {
    const ShortString status = RecordStatus(record, n);
    if (format == SlotsFormat::Json) {
        // The comma goes in front of a record because the last one is not known here. firstRecord
        // must therefore be true for the first record written and false for the others.
        if (!firstRecord) line.Add(",\n");
        line.Add("{\"record\":");
        line.Number(n);
        line.Add(",\"name\":");
        // The name's bytes where the record holds them, behind their length byte.
        line.Name(record.bytes + kUserNameOffset + 1, record.bytes[kUserNameOffset], format);
        line.Add(",\"user\":");
        line.Number(UserNumber(record));
        line.Add(",\"status\":\"");
        line.Add(status);
        line.Add("\",\"slots\":[");
        line.Slots(record, ',', /*leading=*/false);
        line.Add("]}");
    } else {
        const char separator = format == SlotsFormat::Tsv ? '\t' : ',';
        line.Number(n);
        line.Add(separator);
        // The name's bytes where the record holds them, behind their length byte.
        line.Name(record.bytes + kUserNameOffset + 1, record.bytes[kUserNameOffset], format);
        line.Add(separator);
        line.Number(UserNumber(record));
        line.Add(separator);
        line.Add(status);
        line.Slots(record, separator, /*leading=*/true);
        line.Add('\n');
    }
    // Number, Name and Slots do not check for room, so this keeps at least kListLineMost bytes
    // free for the next record. Whatever does not cross the mark stays in line after the last
    // call, and the caller has to write it out.
    if (line.length > sizeof line.text - kListLineMost) {
        line.WriteTo(out);
        line.length = 0;
    }
}

// After no records at all the output is an empty array with a blank line in it, which
// JsonReader::Read accepts as no rows.
void WriteListEnd(SlotsFormat format, std::FILE* out) {
    if (format == SlotsFormat::Json) std::fputs("\n]\n", out);
}

std::string ListingOf(const std::vector<ListedRecord>& records, SlotsFormat format) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) return "";
    static ListLine lines;  // some 32 KB: not on the stack
    lines.length = 0;
    WriteListStart(format, out);
    for (size_t i = 0; i < records.size(); ++i)
        WriteListRecord(records[i].record, records[i].n, format, i == 0, lines, out);
    lines.WriteTo(out);
    WriteListEnd(format, out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// --- Reading -------------------------------------------------------------------------------

namespace {

// One code point from UTF-8 at text[i], i moved past it; false for a broken sequence.
bool NextCodePoint(const char* text, size_t length, size_t& i, char32_t& codePoint) {
    const auto lead = static_cast<uint8_t>(text[i++]);
    int more = 0;
    char32_t least = 0;  // below it the form is overlong: another text's bytes, not this one
    if (lead < 0x80) {
        codePoint = lead;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        codePoint = lead & 0x1Fu, more = 1, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        codePoint = lead & 0x0Fu, more = 2, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        codePoint = lead & 0x07u, more = 3, least = 0x10000;
    } else {
        return false;
    }
    for (; more > 0; --more) {
        if (i >= length || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) return false;
        codePoint = (codePoint << 6) | (static_cast<uint8_t>(text[i++]) & 0x3Fu);
    }
    return codePoint >= least && codePoint <= 0x10FFFF &&
           !(codePoint >= 0xD800 && codePoint <= 0xDFFF);
}

// A control character (0-31, 127) is never in a listed name as it stands: list writes it as
// \xNN (TSV, CSV) or \u00NN (JSON).
bool IsControl(char32_t codePoint) {
    return codePoint < 32 || codePoint == 127;
}

// A character of a name in code page 437: a code point below 128 is the byte itself.
bool AddCodePoint(ShortString& name, char32_t codePoint) {
    if (name.length == 255) return false;
    const int byte = codePoint < 128 ? static_cast<int>(codePoint) : UnicodeToCp437(codePoint);
    if (byte < 0) return false;
    name.chars[name.length++] = static_cast<uint8_t>(byte);
    return true;
}

}  // namespace

bool DecodeListedName(const char* text, size_t length, ShortString& name) {
    name.length = 0;
    for (size_t i = 0; i < length;) {
        // A run of printable ASCII, most of any name, is the bytes themselves.
        size_t run = i;
        while (run < length && static_cast<uint8_t>(text[run]) >= 32 &&
               static_cast<uint8_t>(text[run]) < 127 && text[run] != '\\')
            ++run;
        if (run > i) {
            if (name.length + (run - i) > 255) return false;
            std::memcpy(name.chars + name.length, text + i, run - i);
            name.length = static_cast<uint8_t>(name.length + (run - i));
            i = run;
            continue;
        }
        if (text[i] == '\\') {
            if (i + 1 < length && text[i + 1] == '\\') {
                if (!AddCodePoint(name, '\\')) return false;
                i += 2;
                continue;
            }
            if (i + 4 > length) return false;
            const int high = HexDigit(static_cast<uint8_t>(text[i + 2]));
            const int low = HexDigit(static_cast<uint8_t>(text[i + 3]));
            if (text[i + 1] != 'x' || high < 0 || low < 0 || name.length == 255) return false;
            name.chars[name.length++] = static_cast<uint8_t>(high * 16 + low);
            i += 4;
            continue;
        }
        char32_t codePoint;
        size_t next = i;  // a copy the decoder may move, so that i stays in a register
        if (!NextCodePoint(text, length, next, codePoint) || IsControl(codePoint) ||
            !AddCodePoint(name, codePoint))
            return false;
        i = next;
    }
    return true;
}

namespace {

// A whole number as list writes it, read a byte at a time as a field is read: digits and a
// minus sign before them, nothing around them (' 5' is no more a number of a listing than
// '5x'). Past seven digits the value is out of every range, and grows no further.
struct WholeScan {
    long magnitude = 0;
    bool started = false, digits = false, negative = false, other = false;

    void Take(char c) {
        const auto digit = static_cast<unsigned>(static_cast<uint8_t>(c)) - '0';
        if (digit <= 9) {
            if (magnitude < 1'000'000) magnitude = magnitude * 10 + static_cast<long>(digit);
            digits = true;
        } else if (c == '-' && !started) {
            negative = true;
        } else {
            other = true;
        }
        started = true;
    }
    bool Value(long low, long high, long& value) const {
        if (!digits || other) return false;
        value = negative ? -magnitude : magnitude;
        return value >= low && value <= high;
    }
};

// A field of a row: its text where it stands in the listing, or, for a CSV field with
// doubled quotes, the text with them made single; and what it is as a number.
struct Field {
    std::string_view text;
    WholeScan number;
    // Tells a field written as \"\" from one left empty, so that Blank counts the first as
    // content.
    bool quoted = false;
};

// The fields of the row being read. Their storage stays from row to row: a listing of tens
// of thousands of rows costs no allocation a row.
struct Fields {
    std::vector<Field> items = std::vector<Field>(32);
    size_t count = 0;
    // The texts of this row made anew (doubled quotes made single); a deque keeps each where
    // it is as more are added.
    std::deque<std::string> unquoted;

    size_t size() const { return count; }
    const Field& operator[](size_t i) const { return items[i]; }
    const Field* begin() const { return items.data(); }
    const Field* end() const { return items.data() + count; }
    Field& Next() {
        if (count == items.size()) items.resize(2 * count);
        items[count] = Field{};
        return items[count++];
    }
    void Restart() {
        count = 0;
        if (!unquoted.empty()) unquoted.clear();
    }
};

// What the columns of the heading are: the index of each one the rows need, -1 if missing.
struct Columns {
    int record = -1, name = -1, user = -1;
    int slots[kCallSpreadSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // The width of the heading, unknown columns included. A row at least this wide has a field for
    // each index kept above.
    size_t count = 0;
};

std::string LineText(long line) {
    return "line " + std::to_string(line) + ": ";
}

std::string Trimmed(std::string_view text) {
    size_t from = 0, to = text.size();
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    return std::string(text.substr(from, to - from));
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A whole number in [low, high] as list writes it.
bool WholeNumber(std::string_view text, long low, long high, long& value) {
    WholeScan number;
    for (const char c : text) number.Take(c);
    return number.Value(low, high, value);
}

struct Checker {
    SpreadRows& rows;
    std::string& error;
    // Which line gave each record number so far (0: none), to name both lines of a repeat.
    std::vector<int32_t> lineOfRecord = std::vector<int32_t>(65536, 0);
    ShortString rowName = {};  // a delimited row's, decoded in place from row to row

    bool Fail(long line, const std::string& message) {
        error = LineText(line) + message;
        return false;
    }

    bool Number(long line, const char* column, const Field& field, long low, long high,
                long& value) {
        if (field.number.Value(low, high, value)) return true;
        return Fail(line, std::string(column) + " " + Quoted(field.text) +
                              " is not a number from " + std::to_string(low) + " to " +
                              std::to_string(high));
    }

    // A field as it stands in the message, a control byte as \xNN (a NUL would end the
    // message there, a line end break it).
    static std::string Quoted(std::string_view text) {
        std::string quoted = "'";
        for (const char c : text) {
            const auto byte = static_cast<uint8_t>(c);
            if (byte >= 32 && byte != 127) {
                quoted += c;
                continue;
            }
            static const char kDigits[] = "0123456789ABCDEF";
            quoted += "\\x";
            quoted += kDigits[byte >> 4];
            quoted += kDigits[byte & 15];
        }
        return quoted + "'";
    }

    // The row's values checked and kept.
    bool Add(long line, long record, long user, const ShortString& name, const long* slots) {
        if (lineOfRecord[static_cast<size_t>(record)] != 0)
            return Fail(line, "record " + std::to_string(record) +
                                  " is given twice (first on line " +
                                  std::to_string(lineOfRecord[static_cast<size_t>(record)]) + ")");
        lineOfRecord[static_cast<size_t>(record)] = static_cast<int32_t>(line);
        SpreadRows::Packed& row = rows.packed.emplace_back();
        row.line = static_cast<int32_t>(line);
        row.nameAt = static_cast<uint32_t>(rows.names.size());
        row.record = static_cast<RecordNumber>(record);
        row.user = static_cast<int16_t>(user);
        row.nameLength = name.length;
        for (int k = 0; k < kCallSpreadSlots; ++k) row.slots[k] = static_cast<uint8_t>(slots[k]);
        rows.names.append(reinterpret_cast<const char*>(name.chars), name.length);
        return true;
    }

    bool Heading(long line, const Fields& fields, Columns& columns) {
        columns.count = fields.size();
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string name = Lower(Trimmed(fields[i].text));
            int* column = nullptr;
            if (name == "record") column = &columns.record;
            if (name == "name") column = &columns.name;
            if (name == "user") column = &columns.user;
            for (int k = 1; k <= kCallSpreadSlots; ++k)
                if (name == "slot" + std::to_string(k)) column = &columns.slots[k - 1];
            if (column == nullptr) continue;  // a column of the spreadsheet's own, or status
            if (*column >= 0) return Fail(line, "the heading has column '" + name + "' twice");
            *column = static_cast<int>(i);
        }
        const auto missing = [&](const std::string& name) {
            return Fail(line, "the heading has no column '" + name + "'");
        };
        if (columns.record < 0) return missing("record");
        if (columns.name < 0) return missing("name");
        if (columns.user < 0) return missing("user");
        for (int k = 1; k <= kCallSpreadSlots; ++k)
            if (columns.slots[k - 1] < 0) return missing("slot" + std::to_string(k));
        return true;
    }

    bool Row(long line, const Fields& fields, const Columns& columns) {
        if (fields.size() < columns.count)
            return Fail(line, std::to_string(fields.size()) + " fields where the heading has " +
                                  std::to_string(columns.count));
        long record, user, slots[kCallSpreadSlots];
        if (!Number(line, "record", fields[static_cast<size_t>(columns.record)], 1, 65535,
                    record) ||
            !Number(line, "user", fields[static_cast<size_t>(columns.user)], -32768, 32767, user))
            return false;
        for (int k = 1; k <= kCallSpreadSlots; ++k) {
            const Field& field = fields[static_cast<size_t>(columns.slots[k - 1])];
            if (field.number.Value(0, 255, slots[k - 1])) continue;  // the column named only then
            return Number(line, ("slot" + std::to_string(k)).c_str(), field, 0, 255, slots[k - 1]);
        }
        const std::string_view text = fields[static_cast<size_t>(columns.name)].text;
        if (!DecodeListedName(text.data(), text.size(), rowName))
            return Fail(line, "name " + Quoted(text) +
                                  " is not a name as list writes it (code page 437, at most 255 "
                                  "characters, \\xNN and \\\\ the only escapes)");
        return Add(line, record, user, rowName, slots);
    }
};

bool Blank(const Fields& fields) {
    for (const Field& field : fields)
        if (field.quoted || field.text.find_first_not_of(" \t") != std::string_view::npos)
            return false;
    return true;
}

// Whether a row ends at at: a line feed, or a carriage return and a line feed. A carriage
// return alone is part of its field.
inline bool LineEndAt(const char* at, const char* end) {
    return at != end && (*at == '\n' || (*at == '\r' && at + 1 != end && at[1] == '\n'));
}

// Eight bytes of text, the first in the lowest byte: the bytes at a byte of them that is c
// have their top bit set, the first such byte exactly (a later one may be set as well).
constexpr uint64_t kEveryByte = 0x0101010101010101u;
inline uint64_t BytesThatAre(uint64_t word, char c) {
    const uint64_t x = word ^ (kEveryByte * static_cast<uint8_t>(c));
    return (x - kEveryByte) & ~x & (kEveryByte << 7);
}

// The value of eight digits, the first in the lowest byte.
inline uint64_t EightDigits(uint64_t word) {
    word -= kEveryByte * '0';
    word = word * 10 + (word >> 8);
    return ((word & 0x000000FF000000FFu) * (100 + (1000000ull << 32)) +
            ((word >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32))) >>
           32;
}

// Most fields of a listing are numbers of one to three digits. A field of one to seven
// digits that ends at a separator or a line feed, eight bytes of it looked at together: where
// it ends and what it is, without a branch a byte (whose end at a different place in every
// field the processor cannot foresee). nullptr for any other field, left to the byte at a time.
inline const char* ShortNumberField(const char* at, const char* end, char separator,
                                    WholeScan& number) {
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    if (end - at < 8) return nullptr;
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const uint64_t stops =
        BytesThatAre(word, separator) | BytesThatAre(word, '\n') | BytesThatAre(word, '\r');
    const int length = std::countr_zero(stops) / 8;  // 8: no end in these eight bytes
    if (length < 1 || length > 7 || at[length] == '\r') return nullptr;
    // Digits only: each byte 0x30 to 0x39, its high half 3 before and after adding 6. A
    // carry out of a byte that is no digit can only spoil the bytes after it.
    const uint64_t highHalves = kEveryByte * 0xF0;
    const uint64_t inField = (uint64_t{1} << (8 * length)) - 1;
    if ((((word & highHalves) ^ (kEveryByte * 0x30)) |
         (((word + kEveryByte * 6) & highHalves) ^ (kEveryByte * 0x30))) &
        inField)
        return nullptr;
    // Made eight digits by zeros before it.
    const uint64_t padded = (word << (64 - 8 * length)) | ((kEveryByte * '0') >> (8 * length));
    number = WholeScan{};
    number.magnitude = static_cast<long>(EightDigits(padded));
    number.started = number.digits = true;
    return at + length;
}

// A field without quotes from at: where it ends (at a separator, a line end or the end of
// the text), read once, its number taken on the way. The carriage return of a CRLF line end
// is no part of the field; one alone is. The scan is a local of its own, kept in registers
// rather than written to the field at every byte.
inline const char* PlainField(const char* at, const char* end, char separator, WholeScan& number) {
    if (const char* const past = ShortNumberField(at, end, separator, number)) return past;
    WholeScan scan;
    for (;;) {
        while (at != end && *at != separator && *at != '\n' && *at != '\r') scan.Take(*at++);
        if (at != end && *at == '\r' && !LineEndAt(at, end)) {
            scan.Take(*at++);
            continue;
        }
        break;
    }
    number = scan;
    return at;
}

// TSV and CSV: rows of fields, the first row that is not blank the heading. A CSV field in
// double quotes may hold the separator, a doubled quote and line ends; TSV has no quoting.
// A row ends at a line feed, or a carriage return and a line feed; a carriage return alone
// is part of its field. Fields are read where they stand: a listing of every record is
// millions of bytes.
bool ReadDelimited(std::string_view listing, size_t start, char separator, Checker& checker) {
    const bool csv = separator == ',';
    const char* const text = listing.data();
    const size_t size = listing.size();
    Columns columns;
    bool haveHeading = false;
    long line = 1;
    Fields fields;
    size_t i = start;
    for (;;) {
        const long rowLine = line;
        fields.Restart();
        for (;;) {
            Field& field = fields.Next();
            if (csv && i < size && text[i] == '"') {
                field.quoted = true;
                const size_t from = ++i;
                bool doubled = false;
                for (;;) {
                    const auto* quote =
                        static_cast<const char*>(std::memchr(text + i, '"', size - i));
                    if (quote == nullptr)
                        return checker.Fail(rowLine, "a quoted field is not closed");
                    const auto at = static_cast<size_t>(quote - text);
                    line += std::count(text + i, quote, '\n');
                    i = at + 1;
                    if (i < size && text[i] == '"') {
                        doubled = true;
                        ++i;
                        continue;
                    }
                    break;
                }
                field.text = std::string_view(text + from, i - 1 - from);
                if (doubled) {
                    std::string& single = fields.unquoted.emplace_back();
                    for (size_t k = 0; k < field.text.size(); ++k) {
                        single += field.text[k];
                        if (field.text[k] == '"') ++k;
                    }
                    field.text = single;
                }
                for (const char c : field.text) field.number.Take(c);
                if (i < size && text[i] != separator && !LineEndAt(text + i, text + size))
                    return checker.Fail(line, "text after the closing quote of a field");
            } else {
                const char* const end = PlainField(text + i, text + size, separator, field.number);
                field.text = std::string_view(text + i, static_cast<size_t>(end - (text + i)));
                i = static_cast<size_t>(end - text);
            }
            if (i < size && text[i] == separator) {
                ++i;
                continue;
            }
            if (i < size) {  // the line end
                i += text[i] == '\r' ? 2 : 1;
                ++line;
            }
            break;
        }
        if (!Blank(fields)) {
            if (!(haveHeading ? checker.Row(rowLine, fields, columns)
                              : checker.Heading(rowLine, fields, columns)))
                return false;
            haveHeading = true;
        }
        if (i >= size) break;
    }
    if (!haveHeading) return checker.Fail(1, "no heading line (record, name, user, slot1...)");
    return true;
}

// JSON as list writes it: an array of objects with record, name, user and slots (fifteen
// numbers); other members are passed over.
struct JsonReader {
    std::string_view text;
    size_t i;
    Checker& checker;
    long line = 1;

    // The one place where line is counted. That is enough, because String refuses a raw line end,
    // so line ends can stand only between values.
    void Space() {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            if (text[i] == '\n') ++line;
            ++i;
        }
    }
    bool Fail(const std::string& message) { return checker.Fail(line, message); }
    bool Expect(char c) {
        Space();
        if (i < text.size() && text[i] == c) {
            ++i;
            return true;
        }
        return Fail(std::string("'") + c + "' expected");
    }
    // Moves past white space but not past the character itself; a caller that wants it gone steps
    // over it.
    bool Peek(char c) {
        Space();
        return i < text.size() && text[i] == c;
    }

    bool Hex4(uint32_t& value) {
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = i < text.size() ? HexDigit(static_cast<uint8_t>(text[i])) : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<uint32_t>(digit);
            ++i;
        }
        return true;
    }

    // A string as code points.
    bool String(std::u32string& out) {
        if (!Expect('"')) return false;
        out.clear();
        while (i < text.size() && text[i] != '"') {
            if (static_cast<uint8_t>(text[i]) < 32) return Fail("a control character in a string");
            if (text[i] != '\\') {
                char32_t codePoint;
                if (!NextCodePoint(text.data(), text.size(), i, codePoint))
                    return Fail("a string that is not UTF-8");
                out += codePoint;
                continue;
            }
            // A backslash as the very last character leaves the loop, and the test after it
            // reports the string as not closed.
            if (++i >= text.size()) break;
            const char e = text[i++];
            static const char kFrom[] = "\"\\/bfnrt", kTo[] = "\"\\/\b\f\n\r\t";
            // strchr also finds the zero that ends kFrom, so a zero byte after the backslash has
            // to be refused by a test of its own. The place found in kFrom picks the character
            // from kTo, so the two must stay in step.
            const char* at = std::strchr(kFrom, e);
            if (e != 'u' && (at == nullptr || e == '\0'))
                return Fail("a broken escape in a string");
            if (e != 'u') {
                out += static_cast<char32_t>(kTo[at - kFrom]);
                continue;
            }
            uint32_t unit;
            if (!Hex4(unit)) return Fail("a broken \\u escape in a string");
            if (unit >= 0xD800 && unit < 0xDC00) {
                uint32_t low;
                if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u') {
                    return Fail("a broken \\u escape in a string");
                }
                i += 2;
                if (!Hex4(low) || low < 0xDC00 || low >= 0xE000)
                    return Fail("a broken \\u escape in a string");
                // Joins two halves into one code point, as JSON writes those above FFFF in two
                // escapes. D83D and DE00 give 10000 + (3D shifted by ten bits, F400) + 200, which
                // is 1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            out += static_cast<char32_t>(unit);
        }
        if (i >= text.size()) return Fail("a string is not closed");
        ++i;
        return true;
    }

    bool Number(long& value, bool& whole) {
        Space();
        const size_t from = i;
        if (i < text.size() && text[i] == '-') ++i;
        while (i < text.size() &&
               ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == 'e' ||
                text[i] == 'E' || text[i] == '+' || text[i] == '-'))
            ++i;
        const std::string_view number = text.substr(from, i - from);
        if (number.empty() || number == "-") return Fail("a value expected");
        whole = WholeNumber(number, -1'000'000, 1'000'000, value);
        if (!whole) value = 0;
        return true;
    }

    // Any value, passed over.
    bool Skip(int depth = 0) {
        Space();
        if (i >= text.size()) return Fail("a value expected");
        if (depth > 64) return Fail("values nested too deep");
        const char c = text[i];
        if (c == '"') {
            std::u32string ignored;
            return String(ignored);
        }
        if (c == '[' || c == '{') {
            const char close = c == '[' ? ']' : '}';
            ++i;
            if (Peek(close)) return ++i, true;
            for (;;) {
                if (c == '{') {
                    std::u32string key;
                    if (!String(key) || !Expect(':')) return false;
                }
                if (!Skip(depth + 1)) return false;
                if (Peek(',')) {
                    ++i;
                    continue;
                }
                return Expect(close);
            }
        }
        for (const char* word : {"true", "false", "null"})
            if (text.compare(i, std::strlen(word), word) == 0) return i += std::strlen(word), true;
        long value;
        bool whole = false;
        return Number(value, whole);
    }

    bool Member(const char* key, long objectLine, long low, long high, long& value) {
        bool whole = false;
        const size_t from = i;
        if (!Number(value, whole)) return false;
        Space();
        if (!whole || value < low || value > high)
            return checker.Fail(objectLine, std::string(key) + " '" +
                                                std::string(text.substr(from, i - from)) +
                                                "' is not a number from " + std::to_string(low) +
                                                " to " + std::to_string(high));
        return true;
    }

    bool Object() {
        const long objectLine = line;
        if (!Expect('{')) return false;
        bool haveRecord = false, haveName = false, haveUser = false, haveSlots = false;
        long record = 0, user = 0, slots[kCallSpreadSlots] = {};
        ShortString name;
        // A key given twice would leave the row to whichever came last: refused.
        std::vector<std::u32string> keys;
        if (Peek('}'))
            ++i;
        else
            for (;;) {
                std::u32string key;
                if (!String(key) || !Expect(':')) return false;
                for (const std::u32string& seen : keys)
                    if (seen == key) {
                        std::string shown;
                        for (const char32_t c : key) shown += c < 128 ? static_cast<char>(c) : '?';
                        return checker.Fail(objectLine, "'" + shown + "' is given twice");
                    }
                keys.push_back(key);
                if (key == U"record") {
                    if (!Member("record", objectLine, 1, 65535, record)) return false;
                    haveRecord = true;
                } else if (key == U"user") {
                    if (!Member("user", objectLine, -32768, 32767, user)) return false;
                    haveUser = true;
                } else if (key == U"name") {
                    std::u32string value;
                    if (!String(value)) return false;
                    name = ShortString{};
                    for (const char32_t codePoint : value)
                        if (!AddCodePoint(name, codePoint))
                            return checker.Fail(objectLine,
                                                "name is not a name of code page 437 (at most "
                                                "255 characters)");
                    haveName = true;
                } else if (key == U"slots") {
                    if (!Expect('[')) return false;
                    for (int k = 1; k <= kCallSpreadSlots; ++k) {
                        if (k > 1 && Peek(']'))
                            return checker.Fail(objectLine,
                                                "slots holds fewer than fifteen values");
                        if (k > 1 && !Expect(',')) return false;
                        const std::string column = "slot" + std::to_string(k);
                        if (!Member(column.c_str(), objectLine, 0, 255, slots[k - 1])) return false;
                    }
                    if (!Peek(']'))
                        return checker.Fail(objectLine, "slots holds more than fifteen values");
                    ++i;
                    haveSlots = true;
                } else if (!Skip()) {
                    return false;
                }
                if (Peek(',')) {
                    ++i;
                    continue;
                }
                if (!Expect('}')) return false;
                break;
            }
        for (const auto& [have, key] : {std::pair{haveRecord, "record"},
                                        {haveName, "name"},
                                        {haveUser, "user"},
                                        {haveSlots, "slots"}})
            if (!have) return checker.Fail(objectLine, std::string("no '") + key + "'");
        return checker.Add(objectLine, record, user, name, slots);
    }

    bool Read() {
        if (!Expect('[')) return false;
        if (Peek(']')) {
            ++i;
        } else {
            for (;;) {
                // Brings line to where the object begins, because Object notes its line before it
                // skips any space.
                Space();
                if (!Object()) return false;
                if (Peek(',')) {
                    ++i;
                    continue;
                }
                if (!Expect(']')) return false;
                break;
            }
        }
        Space();
        if (i != text.size()) return Fail("text after the closing ']'");
        return true;
    }
};

}  // namespace

// Puts a full row together again and returns it by value, so a change to it does not reach the
// stored rows. The index is not checked.
SpreadRow SpreadRows::operator[](size_t i) const {
    const Packed& p = packed[i];
    SpreadRow row;
    row.line = p.line;
    row.record = p.record;
    row.user = p.user;
    row.name.length = p.nameLength;
    std::memcpy(row.name.chars, names.data() + p.nameAt, p.nameLength);
    std::memcpy(row.slots, p.slots, sizeof row.slots);
    return row;
}

bool ReadSpreadRows(std::string_view text, bool formatGiven, SlotsFormat format, SpreadRows& rows,
                    std::string& error) {
    rows = SpreadRows{};
    if (text.size() > kListingMostBytes) {
        error = "larger than any listing of 65535 records (" +
                std::to_string(kListingMostBytes >> 20) + " MiB)";
        return false;
    }
    // Room for every row at once: the shortest row (seventeen one-digit numbers, their
    // separators and a line end) takes 35 bytes, and no name is longer decoded than listed.
    // A vector grown step by step would take fresh pages of memory at every step.
    rows.packed.reserve(std::min<size_t>(text.size() / 35 + 1, 65535));
    rows.names.reserve(std::min<size_t>(text.size(), size_t{65535} * 255));
    Checker checker{rows, error};
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (!formatGiven) {
        size_t first = start;
        while (first < text.size() &&
               (text[first] == ' ' || text[first] == '\r' || text[first] == '\n'))
            ++first;
        const size_t end = text.find('\n', first);
        const std::string_view heading =
            text.substr(first, end == std::string_view::npos ? end : end - first);
        format = first < text.size() && text[first] == '['      ? SlotsFormat::Json
                 : heading.find('\t') != std::string_view::npos ? SlotsFormat::Tsv
                                                                : SlotsFormat::Csv;
    }
    JsonReader reader{text, start, checker};
    const bool read =
        format == SlotsFormat::Json
            ? reader.Read()
            : ReadDelimited(text, start, format == SlotsFormat::Tsv ? '\t' : ',', checker);
    // A refused listing gives no rows at all: nothing of it is half taken.
    if (!read) rows = SpreadRows{};
    return read;
}
