/*
 * Turns the words of a command line into one SlotsRequest, or throws SlotsUsageError at the first
 * fault found. getopt_long hands the words over in typed order: operands go to Reading::Operand
 * and options to Reading::Option, which judge each against what came before and pass its text to
 * the Parse functions, and these fill the one request that Reading holds. The command word must
 * precede the options, because Takes decides by it. Finish runs last, when it is known what was
 * left out. getopt keeps its state in globals, so two parses must not run at once.
 */
#include "5_app/slots_command_line.h"

#include <getopt.h>

#include <cstring>
#include <vector>

#include "3_data/status_file.h"

namespace {

enum OptionCode : int {
    // Starts above every character value, so that no option can be mistaken for the 1, ':' or '?'
    // that getopt_long also returns.
    RecordsOption = 256,
    AllOption,
    DryRunOption,
    FormatOption,
    UserOption,
    NameOption,
    WaitOption,
    RiskOption,
};

// The null third member makes getopt_long return the code itself, and the row of zeros at the end
// is how it finds the end of the table.
constexpr option kOptions[] = {
    {"records", required_argument, nullptr, RecordsOption},
    {"all", no_argument, nullptr, AllOption},
    {"dry-run", no_argument, nullptr, DryRunOption},
    {"format", required_argument, nullptr, FormatOption},
    {"user", required_argument, nullptr, UserOption},
    {"name", required_argument, nullptr, NameOption},
    {"wait", required_argument, nullptr, WaitOption},
    {"risk-lost-changes", no_argument, nullptr, RiskOption},
    {nullptr, 0, nullptr, 0},
};

const char* OptionName(int code) {
    for (const option& o : kOptions)
        if (o.name != nullptr && o.val == code) return o.name;
    return "";
}

// Which options each command takes.
bool Takes(SlotsVerb verb, int code) {
    switch (verb) {
        case SlotsVerb::List:
            return code == RecordsOption || code == FormatOption || code == UserOption ||
                   code == NameOption;
        case SlotsVerb::Set:
            // Set takes whatever is not excluded here, so a code added to OptionCode is accepted
            // by set at once, but by list and apply only when named.
            return code != FormatOption;
        case SlotsVerb::Apply:
            return code == FormatOption || code == DryRunOption || code == WaitOption ||
                   code == RiskOption;
    }
    return false;
}

const char* VerbName(SlotsVerb verb) {
    switch (verb) {
        case SlotsVerb::List:
            return "list";
        case SlotsVerb::Set:
            return "set";
        case SlotsVerb::Apply:
            return "apply";
    }
    return "";
}

// Does not return, so the Parse functions go on after a failed check without an else, relying on
// what it ruled out.
[[noreturn]] void Usage(const std::string& message) {
    throw SlotsUsageError{message};
}

// Digits only, no sign; anything longer than six digits counts as kTypedTooLarge.
bool ParseNumber(const char* text, size_t length, TypedNumber& value) {
    // Refuses the empty half of words such as "5-", "=3" or "3=".
    if (length == 0) return false;
    value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Growth stops at the cap, so no length of digits can overflow: 1234567 is reached from
        // 123456 and then cut to 1000000. Leading zeros add nothing, and 007 is 7.
        if (value < kTypedTooLarge) value = value * 10 + (text[i] - '0');
    }
    if (value > kTypedTooLarge) value = kTypedTooLarge;
    return true;
}

void ParseRange(const char* text, SlotsRequest& request) {
    // Split at the first dash; in "5-10-12" the second half is "10-12", whose dash ParseNumber
    // refuses.
    const char* dash = std::strchr(text, '-');
    TypedNumber first, last;
    if (dash == nullptr || !ParseNumber(text, static_cast<size_t>(dash - text), first) ||
        !ParseNumber(dash + 1, std::strlen(dash + 1), last))
        Usage("--records " + Quoted(text) + " is not a range A-B of record numbers");
    // Ends past the cap compare equal, so 3000000-2000000 is not reported as backwards. Neither
    // end is compared with 65535 here.
    if (first > last) Usage("--records " + Quoted(text) + " runs backwards");
    request.ranged = true;
    request.first = first;
    request.last = last;
    request.firstText.assign(text, dash);
    request.lastText = dash + 1;
}

void ParseRecord(const char* text, SlotsRequest& request) {
    TypedNumber record;
    if (!ParseNumber(text, std::strlen(text), record))
        Usage("record " + Quoted(text) + " is not a record number");
    request.ranged = true;
    request.first = request.last = record;
    request.firstText = request.lastText = text;
}

void ParseAssignment(const char* text, SlotsRequest& request) {
    // The caller must have found an '=' in the word, as Operand does; a null here would go
    // straight into the subtraction below.
    const char* equals = std::strchr(text, '=');
    TypedNumber slot, value;
    if (!ParseNumber(text, static_cast<size_t>(equals - text), slot) ||
        !ParseNumber(equals + 1, std::strlen(equals + 1), value))
        Usage(Quoted(text) + " is not SLOT=VALUE");
    // Comes before the slot is used as a bit and as an index: up to here it may be as large as
    // 1000000, far past the end of values.
    if (slot < 1 || slot > kCallSpreadSlots)
        Usage("slot " + std::to_string(slot) + " in " + Quoted(text) + " is outside 1-15");
    if (value > 255)
        Usage("value " + std::to_string(value) + " in " + Quoted(text) + " is outside 0-255");
    const int k = static_cast<int>(slot);
    if (request.slots & SlotBit(k)) Usage("slot " + std::to_string(k) + " is given twice");
    // The bit marks the slot as given, since a value of 0 looks the same as an untouched entry.
    // "3=200" sets the bit of slot 3 and values[3], the index being the slot number itself.
    request.slots |= SlotBit(k);
    request.values[k] = static_cast<uint8_t>(value);
}

void ParseUser(const char* text, SlotsRequest& request) {
    // Also serves as an offset of 0 or 1 that steps over the sign. The negative side reaches one
    // further, so -32768 passes and 32768 does not; a plus sign is refused.
    const bool negative = text[0] == '-';
    TypedNumber magnitude;
    if (!ParseNumber(text + negative, std::strlen(text + negative), magnitude) ||
        magnitude > (negative ? 32768 : 32767))
        Usage("--user " + Quoted(text) + " is not a user number (-32768 to 32767)");
    request.byUser = true;
    request.user = static_cast<int16_t>(negative ? -magnitude : magnitude);
    request.userText = text;
}

void ParseName(const char* text, SlotsRequest& request) {
    if (!DecodeListedName(text, std::strlen(text), request.name))
        Usage("--name " + Quoted(text) +
              " is not a name of code page 437 (at most 255 characters; \\xNN for a control "
              "byte)");
    request.byName = true;
    request.nameText = text;
}

// Seconds with up to three decimals, at most an hour.
void ParseWait(const char* text, SlotsRequest& request) {
    // With "2.5" the whole part is 2 and the one decimal 5 is scaled by the loop below to 500,
    // which gives 2500 ms. Digits are needed on both sides of a point, so ".5" and "5." are
    // refused.
    const char* point = std::strchr(text, '.');
    const size_t whole = point ? static_cast<size_t>(point - text) : std::strlen(text);
    TypedNumber seconds = 0, fraction = 0;
    const size_t decimals = point ? std::strlen(point + 1) : 0;
    const bool read = ParseNumber(text, whole, seconds) && !(point && decimals == 0) &&
                      decimals <= 3 && !(point && !ParseNumber(point + 1, decimals, fraction));
    for (size_t i = decimals; i < 3; ++i) fraction *= 10;
    // The hour is the bound of the whole value, its decimals too (3600.001 is past it).
    if (!read || seconds * 1000 + fraction > 3600 * 1000)
        Usage("--wait " + Quoted(text) + " is not a number of seconds from 0 to 3600");
    request.waitMs = static_cast<int>(seconds * 1000 + fraction);
}

void ParseFormat(const char* text, SlotsRequest& request) {
    // formatGiven also tells a chosen tsv from the default, which has the same value in format.
    if (request.formatGiven) Usage("--format is given twice");
    request.formatGiven = true;
    const std::string format = text;
    if (format == "tsv")
        request.format = SlotsFormat::Tsv;
    else if (format == "csv")
        request.format = SlotsFormat::Csv;
    else if (format == "json")
        request.format = SlotsFormat::Json;
    else
        Usage("unknown format " + Quoted(format) + " (tsv, csv or json)");
}

// What is known while the words are read in order.
struct Reading {
    SlotsRequest request;
    // haveRecord tells a RECORD operand from --records, since both set request.ranged.
    bool haveVerb = false, haveDirectory = false, haveRecord = false, haveFile = false;

    bool Is(SlotsVerb verb) const { return haveVerb && request.verb == verb; }
    bool Chosen() const {
        return haveRecord || request.ranged || request.all || request.byUser || request.byName;
    }

    void Option(int code, const char* value, const char* word) {
        SlotsRequest& r = request;
        if (!haveVerb) Usage("unknown option " + Quoted(word));
        if (!Takes(r.verb, code))
            Usage("unknown option " + Quoted(word) + " for " + VerbName(r.verb));
        switch (code) {
            case RecordsOption:
                // Only an earlier --records gets this message; after a RECORD operand the next
                // check answers that just one choice is allowed.
                if (r.ranged && !haveRecord) Usage("--records is given twice");
                if (Chosen()) Usage(OneOf());
                ParseRange(value, r);
                break;
            case AllOption:
                // A second --all ends here too, as the first already counts as a choice.
                if (Chosen()) Usage(OneOf());
                r.all = true;
                break;
            case UserOption:
            case NameOption:
                if (Chosen()) Usage(OneOf());
                if (code == UserOption)
                    ParseUser(value, r);
                else
                    ParseName(value, r);
                break;
            case DryRunOption:
                r.dryRun = true;
                break;
            case FormatOption:
                ParseFormat(value, r);
                break;
            case WaitOption:
                // A repeated --wait is not refused; the last one stands.
                ParseWait(value, r);
                break;
            case RiskOption:
                r.riskLostChanges = true;
                break;
            default:
                break;
        }
    }

    // Apply does not get here, because Takes refuses it every selecting option, so the second text
    // is the one for list.
    std::string OneOf() const {
        return request.verb == SlotsVerb::Set
                   ? "give only one of RECORD, --records, --all, --user and --name"
                   : "give only one of --records, --user and --name";
    }

    void Operand(const char* word) {
        SlotsRequest& r = request;
        // Operands are told apart by position first: the command, then DIR, then what the command
        // takes. A DIR that contains '=' is therefore still the directory.
        if (!haveVerb) {
            if (std::strcmp(word, "list") == 0)
                r.verb = SlotsVerb::List;
            else if (std::strcmp(word, "set") == 0)
                r.verb = SlotsVerb::Set;
            else if (std::strcmp(word, "apply") == 0)
                r.verb = SlotsVerb::Apply;
            else
                Usage("unknown command " + Quoted(word) + " (list, set or apply)");
            haveVerb = true;
        } else if (!haveDirectory) {
            r.directory = StatusDirectoryOf(word);
            if (r.directory.length == 0) Usage("the board directory DIR is blank");
            haveDirectory = true;
        } else if (r.verb == SlotsVerb::Apply && !haveFile) {
            if (word[0] == '\0') Usage("the file FILE is blank");
            r.file = word;
            haveFile = true;
        } else if (r.verb == SlotsVerb::Set && std::strchr(word, '=') != nullptr) {
            // Tested before RECORD, so assignments may stand on either side of it, and a word with
            // '=' is not tried as a record number.
            ParseAssignment(word, r);
        } else if (r.verb == SlotsVerb::Set && !Chosen()) {
            ParseRecord(word, r);
            haveRecord = true;
        } else if (r.verb == SlotsVerb::Set && !haveRecord) {
            // Reached when an option already chose the records, as in "set DIR --all 5". With two
            // records, "set DIR 5 6", the second is an unexpected argument instead.
            Usage(OneOf() + " (" + Quoted(word) + ")");
        } else {
            Usage("unexpected argument " + Quoted(word));
        }
    }

    void Finish() const {
        const SlotsRequest& r = request;
        if (!haveVerb) Usage("no command given (list, set or apply)");
        if (!haveDirectory) Usage(std::string(VerbName(r.verb)) + " needs the board directory DIR");
        if (r.verb == SlotsVerb::Set) {
            // Only set must choose its records; list without a choice is accepted, with ranged
            // left false.
            if (!Chosen())
                Usage("set needs a RECORD, --records A-B, --all, --user N or --name TEXT");
            if (r.slots == 0) Usage("set needs at least one SLOT=VALUE");
        }
        if (r.verb == SlotsVerb::Apply && !haveFile)
            Usage("apply needs the file FILE (or - for standard input)");
    }
};

}  // namespace

std::string Quoted(const std::string& word) {
    return "'" + word + "'";
}

SlotsRequest ParseSlotsCommandLine(int wordCount, const char* const* words) {
    // getopt_long takes the program's name first and may reorder what it is given: it works
    // on a copy. "-" first keeps the words in order (operands come back as code 1, so that
    // the messages name the first fault as typed); ":" tells a missing value apart.
    std::vector<char*> argv;
    std::string program = "nurvak-slots";
    argv.push_back(program.data());
    // Filled whole before any pointer is taken: growing the vector afterwards could move the
    // strings and leave argv dangling. optarg points into these copies as well.
    std::vector<std::string> copies(words, words + wordCount);
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = wordCount + 1;
    Reading reading;
    // Keeps getopt from printing messages of its own beside those thrown here.
    opterr = 0;
    optind = 0;  // starts getopt afresh, for every call in one process
    for (;;) {
        // Taken before the call, which moves optind past the option and its value. In "list DIR
        // --user 5" the third call starts at 3 and leaves optind at 5; words has no program name,
        // so words[2] is "--user".
        const int at = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, argv.data(), "-:", kOptions, nullptr);
        if (code == -1) break;
        const char* word = words[at - 1];
        if (code == 1) {
            reading.Operand(optarg);
        } else if (code == ':') {
            if (!reading.haveVerb) Usage("unknown option " + Quoted(word));
            // optopt holds the option's code, so the message gives the full name even where an
            // abbreviation such as --rec was typed.
            Usage(std::string("--") + OptionName(optopt) + " needs a value");
        } else if (code == '?') {
            // Besides unknown names, getopt_long reports here an ambiguous abbreviation, such as
            // --r for records and risk-lost-changes, and a value given to an option without one,
            // such as --all=x.
            Usage("unknown option " + Quoted(word) +
                  (reading.haveVerb ? std::string(" for ") + VerbName(reading.request.verb) : ""));
        } else {
            reading.Option(code, optarg, word);
        }
    }
    // After "--" every word is an operand, even one that begins with "-".
    for (int i = optind; i < argc; ++i) reading.Operand(words[i - 1]);
    reading.Finish();
    return reading.request;
}

// Has to be asked before ParseSlotsCommandLine, whose table lacks both words and which would
// refuse them. Only the exact words count, and option values are not told apart: "list DIR --name
// --help" gives 3.
int SlotsInformationWord(int wordCount, const char* const* words) {
    for (int i = 0; i < wordCount; ++i) {
        if (std::strcmp(words[i], "--") == 0) return -1;
        if (std::strcmp(words[i], "--help") == 0 || std::strcmp(words[i], "--version") == 0)
            return i;
    }
    return -1;
}
