// nurvak-slots: its command line read into a request, before any file is touched.
#pragma once

#include <cstdint>
#include <string>

#include "1_base/short_string.h"
#include "3_data/user_file.h"
#include "5_app/slots_formats.h"

enum class SlotsVerb : uint8_t { List, Set, Apply };

// A record number or range end as typed; large enough to tell any typed number from 65535.
using TypedNumber = int64_t;
constexpr TypedNumber kTypedTooLarge = 1'000'000;

// The default of --wait: as long as the editor waits for a board that holds a record.
constexpr int kSlotsDefaultWaitMs = 5000;

struct SlotsRequest {
    SlotsVerb verb = SlotsVerb::List;
    ShortString directory;
    bool all = false;
    bool ranged = false;  // --records, or the one RECORD of a set
    TypedNumber first = 1, last = 1;
    std::string firstText, lastText;  // as typed, for the messages
    // --user N and --name TEXT: the records are those of that user, in place of a range.
    bool byUser = false, byName = false;
    int16_t user = 0;
    ShortString name;  // code page 437, as the record holds it
    std::string userText, nameText;
    SlotsFormat format = SlotsFormat::Tsv;
    bool formatGiven = false;
    bool dryRun = false;
    SlotMask slots = 0;
    uint8_t values[kCallSpreadSlots + 1] = {};
    std::string file;  // apply: a path, or "-" for standard input
    int waitMs = kSlotsDefaultWaitMs;
    // Go ahead beside a program that keeps USER.LST open and passes none of its locks on.
    bool riskLostChanges = false;
};

// What is wrong with a command line, in words for the message.
struct SlotsUsageError {
    std::string message;
};

// Reads the words after the program name; throws SlotsUsageError.
SlotsRequest ParseSlotsCommandLine(int wordCount, const char* const* words);

// The index of the first --help or --version before any "--" (which ends the options), or -1.
int SlotsInformationWord(int wordCount, const char* const* words);

// "'word'", for the messages.
std::string Quoted(const std::string& word);
