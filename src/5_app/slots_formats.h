// nurvak-slots: the three forms of a listing (TSV, CSV, JSON), written by list and read back by
// apply, with the names as code page 437 shown in UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "1_base/short_string.h"
#include "3_data/user_file.h"

enum class SlotsFormat : uint8_t { Tsv, Csv, Json };

// Lines of output, built in place and written whole: one line of a message, or the lines of
// many records of a listing (a record's line takes at most kListLineMost characters).
constexpr size_t kListLineMost = 2048;
struct ListLine {
    char text[16 * kListLineMost];
    size_t length = 0;

    void Add(char c) { text[length++] = c; }
    void Add(const char* s);
    // A text of the program's own (digits, a status word): plain ASCII, as it stands.
    void Add(const ShortString& words);
    void Number(int32_t value);
    // The fifteen slot values, each after the separator (the first too when leading).
    void Slots(const UserRecord& record, char separator, bool leading);
    // Code page 437 as UTF-8. A control byte (0-31, 127) never goes out raw: it is \xNN in
    // the text formats, \u00NN in JSON, and the escape character is escaped in turn. CSV and
    // JSON put the name in quotes.
    void Name(const ShortString& name, SlotsFormat format);
    void Name(const uint8_t* chars, int count, SlotsFormat format);
    bool WriteTo(std::FILE* out) const { return std::fwrite(text, 1, length, out) == length; }
};

// The heading (TSV and CSV) or the opening bracket (JSON).
void WriteListStart(SlotsFormat format, std::FILE* out);
// One record added to lines, which are written out when another record might not fit;
// firstRecord tells JSON where no comma goes. The caller writes what is left at the end.
void WriteListRecord(const UserRecord& record, RecordNumber n, SlotsFormat format, bool firstRecord,
                     ListLine& lines, std::FILE* out);
void WriteListEnd(SlotsFormat format, std::FILE* out);
// What list writes of these records, whole, as text ("" when no memory stream can be had): for
// the tools and tests that make listings of their own.
struct ListedRecord {
    RecordNumber n = 0;
    UserRecord record;
};
std::string ListingOf(const std::vector<ListedRecord>& records, SlotsFormat format);

// A name as TSV and CSV give it (after the CSV quotes are taken off): UTF-8 of code page 437,
// \xNN for any byte and \\ for the backslash. False for a character the code page does not
// have, a broken escape or UTF-8 sequence, or more than 255 characters. Only name.length
// and the characters below it are written.
bool DecodeListedName(const char* text, size_t length, ShortString& name);

// One row of a listing read back: the record it names, who stood there, and the slots.
struct SpreadRow {
    long line = 0;  // where the row begins in the file, from 1
    RecordNumber record = 0;
    int16_t user = 0;
    ShortString name;
    uint8_t slots[kCallSpreadSlots] = {};  // slot k at [k - 1]
};

// The rows of a listing as read, kept small (a tenth of a SpreadRow each): a FILE of 65535
// rows is held whole until every row is checked.
struct SpreadRows {
    struct Packed {
        int32_t line;
        uint32_t nameAt;  // in names
        RecordNumber record;
        int16_t user;
        uint8_t nameLength;
        uint8_t slots[kCallSpreadSlots];
    };
    std::vector<Packed> packed;
    std::string names;

    size_t size() const { return packed.size(); }
    SpreadRow operator[](size_t i) const;
};

// The most a listing of every record can take (a line each, and the heading): a FILE larger
// than this is no listing, and is refused before it is read whole.
constexpr size_t kListingMostBytes = 65536 * kListLineMost;

// Reads a whole listing: the form list writes it in (the one given, or the one recognised:
// JSON when it opens with "[", TSV when its heading holds a tab, else CSV), and what a
// spreadsheet makes of it (a UTF-8 byte-order mark, CRLF line ends, quoted fields, the
// columns in any order by their heading, columns of its own, blank rows). Every row is
// checked; on the first fault false, no rows, and a message that names the line.
bool ReadSpreadRows(std::string_view text, bool formatGiven, SlotsFormat format, SpreadRows& rows,
                    std::string& error);
