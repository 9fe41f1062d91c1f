// Length-prefixed texts of code page 437, at most 255 characters, held by value.
#pragma once

#include <cstddef>
#include <cstdint>

struct ShortString {
    uint8_t length = 0;
    uint8_t chars[255] = {};
};

// The characters 0 to 255 that an input field accepts.
struct CharSet {
    uint64_t bits[4] = {};
};

// Text from a C string or a byte range; anything past 255 characters is dropped.
ShortString MakeText(const char* text);
ShortString MakeText(const uint8_t* bytes, size_t count);

// Appending keeps the first 255 characters of the result.
void AppendText(ShortString& text, const ShortString& tail);
void AppendText(ShortString& text, const char* tail);
void AppendChar(ShortString& text, uint8_t ch);
ShortString operator+(ShortString left, const ShortString& right);
ShortString operator+(ShortString left, const char* right);

bool operator==(const ShortString& left, const ShortString& right);
bool operator==(const ShortString& left, const char* right);

// Position (from 1) of ch in text, 0 when it does not occur.
int FindChar(const ShortString& text, uint8_t ch);

bool Contains(const CharSet& set, uint8_t ch);
void Include(CharSet& set, uint8_t ch);
CharSet DigitSet();
