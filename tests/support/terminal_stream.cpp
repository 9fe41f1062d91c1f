/*
 * Walks terminal output once from front to back, sorting each position into escape sequence,
 * control byte, ASCII or UTF-8 character. Printable characters gather in text, and the first fault
 * ends the walk, so text then holds only what came before it. Count and Shown are independent
 * helpers for searching and printing such bytes.
 */
#include "support/terminal_stream.h"

#include <cstdio>
#include <cstring>

StreamCheck CheckStream(const std::string& out, bool utf8, bool bellAllowed) {
    StreamCheck check;
    size_t i = 0;
    // i still points at the start of the offending sequence when this runs, so the reported offset
    // is where that sequence begins.
    auto fail = [&](const std::string& why) {
        if (check.fault.empty()) check.fault = why + " at byte " + std::to_string(i);
    };
    while (i < out.size() && check.fault.empty()) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == 0x1B) {
            if (i + 1 >= out.size()) {
                fail("ESC at the end");
                break;
            }
            const char next = out[i + 1];
            if (next == '[') {
                // Parameter bytes come first, then intermediates, then one final byte. For
                // ESC[1;31m, j passes "1;31" and stops on 'm', and i moves just beyond it.
                size_t j = i + 2;
                while (j < out.size() && out[j] >= 0x30 && out[j] <= 0x3F) ++j;
                while (j < out.size() && out[j] >= 0x20 && out[j] <= 0x2F) ++j;
                if (j >= out.size() || out[j] < 0x40 || out[j] > 0x7E) {
                    fail("unterminated CSI");
                    break;
                }
                i = j + 1;
            } else if (next == '(' || next == ')') {
                if (i + 2 >= out.size() || std::strchr("B0", out[i + 2]) == nullptr)
                    fail("odd charset selection");
                i += 3;
            } else if (std::strchr("=>78M", next) != nullptr) {
                i += 2;
            } else {
                // i stays put here; the recorded fault is what ends the loop after the continue.
                fail(std::string("escape sequence ESC ") + next);
            }
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            // Layout controls and the two charset shifts, 0x0E and 0x0F, are accepted but leave no
            // trace in text.
            if (c == '\r' || c == '\n' || c == '\b' || c == '\t' || c == 0x0E || c == 0x0F ||
                (c == 0x07 && bellAllowed)) {
                ++i;
                continue;
            }
            fail("control byte " + std::to_string(c));
            break;
        }
        if (c < 0x80) {
            check.text += static_cast<char>(c);
            ++i;
            continue;
        }
        if (!utf8) {
            fail("byte above 127 without UTF-8");
            break;
        }
        // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot begin a valid character
        // and give 0.
        const size_t length = c >= 0xF0 && c <= 0xF4  ? 4
                              : c >= 0xE0 && c < 0xF0 ? 3
                              : c >= 0xC2 && c < 0xE0 ? 2
                                                      : 0;
        if (length == 0 || i + length > out.size()) {
            fail("broken UTF-8 lead");
            break;
        }
        // The mask strips the length bits from the lead. For E2 94 80 it is 0x0F, leaving 2; the
        // loop then makes 0x94 and finally 0x2500.
        char32_t codePoint = c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(out[i + k]);
            if ((next & 0xC0) != 0x80) fail("broken UTF-8");
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // A C1 control spelled in UTF-8 (U+0080 to U+009F), in any length, is a control all
        // the same: some terminals obey it even in UTF-8.
        if (codePoint >= 0x80 && codePoint <= 0x9F) fail("C1 control");
        check.text += out.substr(i, length);
        i += length;
    }
    return check;
}

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    // Searching resumes one byte after each match, so "aa" is found twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

std::string Shown(const std::string& bytes) {
    std::string shown;
    // Taken as unsigned so that bytes from 0x80 up stay positive and print as two hex digits.
    for (unsigned char byte : bytes) {
        if (byte >= 32 && byte < 127) {
            shown += static_cast<char>(byte);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            shown += hex;
        }
    }
    return shown;
}
