/*
 * Converts numbers to and from text and lays out padded, centred and boxed rows. TextToLong drives
 * ConvertText, which accepts a text only as a whole; on failure it cuts the text at the reported
 * position and tries once more. The layout functions build on AppendChar and AppendText and take
 * over their limit of 255 characters.
 */
#include "1_base/text.h"

int HexDigit(uint8_t ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

namespace {

// Reads the whole text as one number. On failure, failPosition is the position (from 1) of
// the offending character, or just past the end, and the value is 0.
bool ConvertText(const ShortString& text, int32_t& value, int& failPosition) {
    // Accepted order: spaces, one sign, '$' for hexadecimal, then digits. Trailing spaces count as
    // a failure.
    int i = 0;
    const int length = text.length;
    value = 0;
    auto fail = [&](int index) {
        failPosition = index + 1;
        value = 0;
        return false;
    };
    while (i < length && text.chars[i] == ' ') ++i;
    if (i == length) return fail(i);
    bool negative = false;
    if (text.chars[i] == '+' || text.chars[i] == '-') {
        negative = text.chars[i] == '-';
        if (++i == length) return fail(i);
    }
    bool hex = false;
    if (text.chars[i] == '$') {
        hex = true;
        if (++i == length) return fail(i);
    }
    uint32_t magnitude = 0;
    for (; i < length; ++i) {
        const uint8_t ch = text.chars[i];
        if (hex) {
            const int digit = HexDigit(ch);
            if (digit < 0) break;
            // A set top digit would be shifted out, so a ninth significant digit fails; leading
            // zeros do no harm.
            if (magnitude & 0xF0000000U) return fail(i);
            magnitude = (magnitude << 4) | static_cast<uint32_t>(digit);
        } else {
            if (ch < '0' || ch > '9') break;
            const uint32_t digit = ch - '0';
            // Tested before multiplying, so the product stays within 2147483647.
            if (magnitude > (2147483647U - digit) / 10) return fail(i);
            magnitude = magnitude * 10 + digit;
        }
    }
    if (i < length) return fail(i);
    // Unsigned negation wraps without undefined behaviour. Hexadecimal may use all 32 bits, so
    // "$FFFFFFFF" gives -1.
    if (negative) magnitude = 0U - magnitude;
    value = static_cast<int32_t>(magnitude);
    return true;
}

}  // namespace

int32_t TextToLong(const ShortString& text) {
    ShortString cut = text;
    int32_t value = 0;
    int failPosition = 0;
    if (!ConvertText(cut, value, failPosition)) {
        // "12AB" fails at position 3 and is cut to "12", which gives 12. "2147483648" fails at its
        // last digit and gives 214748364.
        cut.length = static_cast<uint8_t>(failPosition - 1);
        ConvertText(cut, value, failPosition);
    }
    // Only a failure at the very first character, or an empty text, leaves length 0. A lone "-"
    // keeps its length, fails again and gives 0.
    return cut.length == 0 ? -1 : value;
}

int16_t TextToInt(const ShortString& text) {
    // 70000 becomes 4464 and 65535 becomes -1.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(TextToLong(text))));
}

ShortString LongToText(int32_t value) {
    // 64 bits wide, so that -2147483648 can be negated.
    int64_t magnitude = value;
    ShortString text;
    if (magnitude < 0) {
        AppendChar(text, '-');
        magnitude = -magnitude;
    }
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) AppendChar(text, static_cast<uint8_t>(digits[--count]));
    return text;
}

namespace {

// One space in front; a full text loses its last character.
void PrependSpace(ShortString& text) {
    const int keep = text.length < 255 ? text.length : 254;
    // Runs from the end down, so that each character is moved before its place is overwritten.
    for (int i = keep; i > 0; --i) text.chars[i] = text.chars[i - 1];
    text.chars[0] = ' ';
    text.length = static_cast<uint8_t>(keep + 1);
}

}  // namespace

ShortString PadText(ShortString text, int16_t width, bool padLeft) {
    // Without this cap the loop would not end, since the length cannot pass 255. A negative width
    // adds nothing.
    const int target = width > 255 ? 255 : width;
    while (text.length < target) {
        if (padLeft)
            PrependSpace(text);
        else
            AppendChar(text, ' ');
    }
    return text;
}

ShortString CentreText(ShortString text, int16_t width, bool leftFirst) {
    if (text.length > width) return text;
    // "AB" at width 5 gets 4 spaces, two on each side, and comes out 6 long.
    const int spaces = width - text.length + 1;
    bool front = leftFirst;
    for (int i = 0; i < spaces; ++i) {
        if (front)
            PrependSpace(text);
        else
            AppendChar(text, ' ');
        front = !front;
    }
    return text;
}

ShortString UpperText(ShortString text) {
    // Only a to z change; accented letters of the code page stay as they are.
    for (int i = 0; i < text.length; ++i)
        if (text.chars[i] >= 'a' && text.chars[i] <= 'z') text.chars[i] -= 32;
    return text;
}

ShortString RepeatChar(uint8_t ch, int count) {
    ShortString text;
    for (int i = 0; i < count && i < 255; ++i) AppendChar(text, ch);
    return text;
}

// The right edge is appended last, so it is lost when inside has more than 253 characters.
ShortString BoxRow(uint8_t left, const ShortString& inside, uint8_t right) {
    ShortString row;
    AppendChar(row, left);
    AppendText(row, inside);
    AppendChar(row, right);
    return row;
}

ShortString EdgeRow(uint8_t left, uint8_t fill, int width, uint8_t right) {
    return BoxRow(left, RepeatChar(fill, width), right);
}

ShortString FramedRow(const ShortString& inside) {
    return BoxRow(kDoubleBar, inside, kDoubleBar);
}
