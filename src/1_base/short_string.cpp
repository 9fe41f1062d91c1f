/*
 * Builds, joins, compares and searches length-prefixed texts, and keeps character sets as 256
 * bits. All growth stops at 255 characters without an error, the most that the length byte can
 * count. The C string overloads convert through MakeText first, so they share that limit.
 */
#include "1_base/short_string.h"

#include <cstring>

ShortString MakeText(const uint8_t* bytes, size_t count) {
    ShortString text;
    text.length = static_cast<uint8_t>(count > 255 ? 255 : count);
    // With a count of 0 the pointer is not read, so it may be null.
    if (text.length > 0) std::memcpy(text.chars, bytes, text.length);
    return text;
}

ShortString MakeText(const char* text) {
    return MakeText(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void AppendChar(ShortString& text, uint8_t ch) {
    if (text.length < 255) text.chars[text.length++] = ch;
}

void AppendText(ShortString& text, const ShortString& tail) {
    for (int i = 0; i < tail.length && text.length < 255; ++i)
        text.chars[text.length++] = tail.chars[i];
}

void AppendText(ShortString& text, const char* tail) {
    AppendText(text, MakeText(tail));
}

ShortString operator+(ShortString left, const ShortString& right) {
    AppendText(left, right);
    return left;
}

ShortString operator+(ShortString left, const char* right) {
    AppendText(left, right);
    return left;
}

bool operator==(const ShortString& left, const ShortString& right) {
    // Bytes past the length may be left over from a longer text, so they take no part.
    return left.length == right.length && std::memcmp(left.chars, right.chars, left.length) == 0;
}

bool operator==(const ShortString& left, const char* right) {
    return left == MakeText(right);
}

int FindChar(const ShortString& text, uint8_t ch) {
    for (int i = 0; i < text.length; ++i)
        if (text.chars[i] == ch) return i + 1;
    return 0;
}

bool Contains(const CharSet& set, uint8_t ch) {
    // The top two bits of ch choose the word, the low six the bit: 'A' (65) is bit 1 of word 1.
    return (set.bits[ch >> 6] >> (ch & 63)) & 1U;
}

void Include(CharSet& set, uint8_t ch) {
    set.bits[ch >> 6] |= uint64_t{1} << (ch & 63);
}

CharSet DigitSet() {
    CharSet set;
    for (uint8_t ch = '0'; ch <= '9'; ++ch) Include(set, ch);
    return set;
}
