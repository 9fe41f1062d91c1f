// Writes the seed corpora of the fuzz targets: DIR/console, DIR/board_files, DIR/editor_keys,
// DIR/terminal_bytes, DIR/listing_reader.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "5_app/slots_formats.h"
#include "fixture/board_fixture.h"

namespace {

bool Seed(const std::string& directory, const std::string& name,
          const std::vector<uint8_t>& bytes) {
    return WriteFileBytes(directory + "/" + name, bytes);
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Board-files input: two bytes of STATUS.DAT length, STATUS.DAT, then USER.LST.
std::vector<uint8_t> BoardInput(const std::vector<uint8_t>& status,
                                const std::vector<uint8_t>& users) {
    std::vector<uint8_t> input = {static_cast<uint8_t>(status.size() & 0xFF),
                                  static_cast<uint8_t>(status.size() >> 8)};
    input.insert(input.end(), status.begin(), status.end());
    input.insert(input.end(), users.begin(), users.end());
    return input;
}

// What list writes of these users (record 1 on), in the format.
std::string Listing(const std::vector<UserRecord>& users, SlotsFormat format) {
    std::vector<ListedRecord> records;
    for (size_t n = 1; n < users.size(); ++n)
        records.push_back({static_cast<RecordNumber>(n), users[n]});
    return ListingOf(records, format);
}

// Listing-reader input read as a listing: the text, then (taken from the end) whether the
// format is given, which one, and the byte that says the input is the listing.
std::vector<uint8_t> ListingInput(const std::string& text, SlotsFormat format, bool given) {
    std::vector<uint8_t> input = Bytes(text);
    input.push_back(given ? 1 : 0);
    input.push_back(static_cast<uint8_t>(format));
    input.push_back(1);
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nurvak-fuzz-seeds DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::string console = root + "/console", files = root + "/board_files",
                      keys = root + "/editor_keys", terminal = root + "/terminal_bytes",
                      listings = root + "/listing_reader";
    bool ok = MakeDirectories(console) && MakeDirectories(files) && MakeDirectories(keys) &&
              MakeDirectories(terminal) && MakeDirectories(listings);

    // Console: op byte, operands (see console_fuzz.cpp).
    ok = ok && Seed(console, "window-and-text",
                    {0, 3, 2, 76, 22, 1, 15, 2, 4, 4, 6, 5, 'h', 'e', 'l', 'l', 'o'});
    ok = ok &&
         Seed(console, "controls", {6, 8, 7, 8, 10, 13, 'a', 'b', 'c', 0, 7, 3, 'x', 'y', 'z'});
    ok = ok && Seed(console, "ignored-window", {0, 3, 2, 82, 26, 4, 0, 41, 13, 40, 13, 4, 5, 0xB2});

    // Board files: the sample board, a short STATUS.DAT, a short USER.LST, junk paths.
    const std::vector<uint8_t> users = UserFileBytes(SampleUsers(), 100);
    ok = ok && Seed(files, "sample",
                    BoardInput(StatusBytes(MakeStatusRecord("C:\\DATA\\", "", 0)), users));
    ok = ok && Seed(files, "alternate",
                    BoardInput(StatusBytes(MakeStatusRecord("C:\\NONE\\", "\\DATA\\", 1)), users));
    ok = ok && Seed(files, "short-status", BoardInput(std::vector<uint8_t>(100, 'S'), users));
    ok = ok && Seed(files, "short-users",
                    BoardInput(StatusBytes(MakeStatusRecord("", "", 0)),
                               std::vector<uint8_t>(1169, 'U')));
    ok = ok &&
         Seed(files, "junk-paths",
              BoardInput(StatusBytes(MakeStatusRecord("C:\\..\\..\\\\//Q:\\\x01\xff", "\\\\\\", 7)),
                         users));

    // Editor keys: browse, modify, jump, bad values, extended keys, the closing screen's Esc.
    ok = ok && Seed(keys, "browse", Bytes("]]][[["));
    ok = ok && Seed(keys, "modify", Bytes("M3\r200\r]M15\r7\r[Q"));
    ok = ok && Seed(keys, "jump", Bytes("J7\rJ0\rJ\rJ99\rM0\rM16\r"));
    ok = ok && Seed(keys, "edit-keys",
                    Bytes("M1\b2\x15"
                          "3\r999\x18"
                          "25\x0e]"));
    ok = ok && Seed(keys, "extended",
                    {0, 0x48, 0, 0x50, 'M', 0, 0x3B, '4', '\r', '5', '\r', 'Q', 27, 'x'});

    // Terminal bytes: the input only steers the generator (see terminal_bytes_fuzz.cpp); a few
    // varied inputs to start from.
    std::vector<uint8_t> steer;
    for (int seed = 0; seed < 6; ++seed) {
        steer.clear();
        for (int i = 0; i < 400; ++i)
            steer.push_back(static_cast<uint8_t>((i * 37 + seed * 91) ^ (i >> 3)));
        ok = ok && Seed(terminal, "steer-" + std::to_string(seed), steer);
    }
    // Listings: the sample board's in every format, a spreadsheet's CSV (byte-order mark,
    // CRLF), and inputs that steer the generator of listings (last byte 0).
    const std::vector<UserRecord> sample = SampleUsers();
    const char* const kNames[] = {"tsv", "csv", "json"};
    for (const SlotsFormat format : {SlotsFormat::Tsv, SlotsFormat::Csv, SlotsFormat::Json}) {
        const std::string text = Listing(sample, format);
        const std::string name = kNames[static_cast<int>(format)];
        ok = ok && !text.empty() &&
             Seed(listings, "sample-" + name, ListingInput(text, format, true));
        ok = ok && Seed(listings, "recognised-" + name, ListingInput(text, format, false));
    }
    std::string spreadsheet = "\xEF\xBB\xBF";
    for (const char c : Listing(sample, SlotsFormat::Csv)) {
        if (c == '\n') spreadsheet += '\r';
        spreadsheet += c;
    }
    ok = ok && Seed(listings, "spreadsheet", ListingInput(spreadsheet, SlotsFormat::Csv, false));
    for (int seed = 0; seed < 4; ++seed) {
        steer.clear();
        for (int i = 0; i < 600; ++i)
            steer.push_back(static_cast<uint8_t>((i * 53 + seed * 77) ^ (i >> 2)));
        steer.push_back(0);
        ok = ok && Seed(listings, "steer-" + std::to_string(seed), steer);
    }
    if (!ok) {
        std::fprintf(stderr, "nurvak-fuzz-seeds: cannot write the seeds under %s\n", root.c_str());
        return 1;
    }
    return 0;
}
