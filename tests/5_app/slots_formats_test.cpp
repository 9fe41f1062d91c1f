// The listing reader's whole numbers, field by field: every short text over bytes that stand
// next to the digits (and a few more), taken as a number exactly when it is one as list
// writes it, wherever the field stands in the row and the text.
#include "5_app/slots_formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kHeading =
    "record\tname\tuser\tstatus\tslot1\tslot2\tslot3\tslot4\tslot5\tslot6\tslot7\tslot8\tslot9"
    "\tslot10\tslot11\tslot12\tslot13\tslot14\tslot15\n";

// The rule, written plainly: a minus sign or none, then digits only, at least one.
std::optional<long> WholeNumberOf(const std::string& text) {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = std::min(value * 10 + (text[i] - '0'), 100'000'000L);
    }
    return text[0] == '-' ? -value : value;
}

std::vector<std::string> Candidates() {
    const std::string bytes = std::string("059/:- a\"\x80\xff\r") + '\0';
    std::vector<std::string> texts;
    for (const char a : bytes) {
        texts.emplace_back(1, a);
        for (const char b : bytes) {
            texts.push_back(std::string{a, b});
            for (const char c : bytes) texts.push_back(std::string{a, b, c});
        }
    }
    // Longer runs of digits, and each with one byte put in at every place.
    for (const std::string digits :
         {"1234", "00255", "123456", "1234567", "12345678", "123456789"}) {
        texts.push_back(digits);
        texts.push_back("-" + digits);
        for (size_t at = 0; at < digits.size(); ++at)
            for (const char b : bytes) {
                std::string text = digits;
                text[at] = b;
                texts.push_back(text);
            }
    }
    return texts;
}

TEST(ListingReader, TakesAFieldAsANumberExactlyWhenItIsOne) {
    for (const std::string& field : Candidates()) {
        // slot2 within the row; slot15 at a line end, and at the end of the text.
        const std::string row = "7\tOTTO\t7\tNormal\t1\t";
        const std::string after = "\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15";
        const std::string last = "7\tOTTO\t7\tNormal\t1\t2" + after.substr(0, after.size() - 3);
        const struct {
            std::string text;
            std::string column;  // slot N or user
            std::string
                seen;  // the field as the row has it: a CR before the line feed ends the line
        } placed[] = {
            {kHeading + row + field + after + "\n", "slot2", field},
            {kHeading + last + "\t" + field + "\n", "slot15",
             !field.empty() && field.back() == '\r' ? field.substr(0, field.size() - 1) : field},
            {kHeading + last + "\t" + field, "slot15", field},
            {kHeading + "7\tOTTO\t" + field + "\tNormal\t1\t2" + after + "\n", "user", field},
        };
        for (const auto& p : placed) {
            SCOPED_TRACE(p.column + " '" + field + "' (" + std::to_string(p.text.size()) +
                         " bytes)");
            SpreadRows rows;
            std::string error;
            const bool read = ReadSpreadRows(p.text, true, SlotsFormat::Tsv, rows, error);
            const std::optional<long> value = WholeNumberOf(p.seen);
            const bool user = p.column == "user";
            const bool number =
                value && *value >= (user ? -32768 : 0) && *value <= (user ? 32767 : 255);
            ASSERT_EQ(number, read) << error;
            if (!read) {
                EXPECT_NE(std::string::npos, error.find("line 2: " + p.column + " '")) << error;
                continue;
            }
            ASSERT_EQ(1u, rows.size());
            if (user)
                EXPECT_EQ(*value, rows[0].user);
            else
                EXPECT_EQ(*value, rows[0].slots[p.column == "slot2" ? 1 : 14]);
        }
    }
}

}  // namespace
