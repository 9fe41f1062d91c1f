#include "3_terminal/key_decoder.h"

#include "1_base/cp437.h"

namespace {

using Stage = KeyDecoder::Stage;

constexpr uint8_t kBel = 0x07;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kSub = 0x1A;
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDel = 0x7F;

constexpr DosKey Byte(uint8_t byte) {
    return DosKey{1, {byte, 0}};
}
constexpr DosKey Extended(uint8_t scanCode) {
    return DosKey{2, {0, scanCode}};
}
// What a sequence gives that stands for no key of the PC keyboard (a mouse report, a focus
// event, a report, a key the PC does not have): nothing. The PC could not send it, and as an
// extended key it would still take a place in the fifteen-key buffer, where a burst of mouse
// reports would crowd out the keys typed after them.
constexpr DosKey kUnknown = {0, {0, 0}};

// Inside a paste nothing is a key but a typed digit (digit set), and that one is marked.
void Add(const KeyDecoder& decoder, DecodedKeys& out, const DosKey& key, bool digit = false) {
    if (key.count == 0 || out.count >= 2) return;
    if (decoder.inPaste && !digit) return;
    out.pasted[out.count] = decoder.inPaste;
    out.keys[out.count++] = key;
}

// A key of the PC's cursor, editing and function keys with what Shift, Ctrl and Alt make of
// it (0: that combination gives nothing).
struct PcKey {
    uint8_t plain, shift, ctrl, alt;
};

constexpr PcKey kHome = {0x47, 0x47, 0x77, 0x97};
constexpr PcKey kUp = {0x48, 0x48, 0x8D, 0x98};
constexpr PcKey kPageUp = {0x49, 0x49, 0x84, 0x99};
constexpr PcKey kLeft = {0x4B, 0x4B, 0x73, 0x9B};
constexpr PcKey kCentre = {0x4C, 0x4C, 0x8F, 0};  // keypad 5 without Num Lock
constexpr PcKey kRight = {0x4D, 0x4D, 0x74, 0x9D};
constexpr PcKey kEnd = {0x4F, 0x4F, 0x75, 0x9F};
constexpr PcKey kDown = {0x50, 0x50, 0x91, 0xA0};
constexpr PcKey kPageDown = {0x51, 0x51, 0x76, 0xA1};
constexpr PcKey kInsert = {0x52, 0x52, 0x92, 0xA2};
constexpr PcKey kDelete = {0x53, 0x53, 0x93, 0xA3};
constexpr PcKey kNoKey = {0, 0, 0, 0};

// F1 to F12.
constexpr PcKey FunctionKey(int number) {
    if (number == 11) return {0x85, 0x87, 0x89, 0x8B};
    if (number == 12) return {0x86, 0x88, 0x8A, 0x8C};
    const auto offset = static_cast<uint8_t>(number - 1);
    return {static_cast<uint8_t>(0x3B + offset), static_cast<uint8_t>(0x54 + offset),
            static_cast<uint8_t>(0x5E + offset), static_cast<uint8_t>(0x68 + offset)};
}

// modifier: the terminals' parameter, 1 + (1 for Shift, 2 for Alt, 4 for Ctrl, 8 for Meta).
DosKey WithModifier(const PcKey& key, int modifier) {
    const int held = modifier > 1 ? modifier - 1 : 0;
    uint8_t scanCode = key.plain;
    if ((held & (2 | 8)) != 0)
        scanCode = key.alt;
    else if ((held & 4) != 0)
        scanCode = key.ctrl;
    else if ((held & 1) != 0)
        scanCode = key.shift;
    return scanCode == 0 ? kUnknown : Extended(scanCode);
}

// The numbers of a parameter string such as "1;5"; false if it holds anything else (a private
// marker such as '<' or '?', which only reports use).
bool ParseParameters(const KeyDecoder& decoder, int numbers[2], int& count) {
    count = 0;
    numbers[0] = numbers[1] = 0;
    bool any = false;
    for (uint8_t i = 0; i < decoder.parameterCount; ++i) {
        const char c = decoder.parameters[i];
        if (c >= '0' && c <= '9') {
            if (count < 2 && numbers[count] < 1000)
                numbers[count] = numbers[count] * 10 + (c - '0');
            any = true;
        } else if (c == ';') {
            ++count;
            any = true;
        } else {
            return false;
        }
    }
    if (any) ++count;
    return true;
}

PcKey CursorKey(char final) {
    switch (final) {
        case 'A':
            return kUp;
        case 'B':
            return kDown;
        case 'C':
            return kRight;
        case 'D':
            return kLeft;
        case 'H':
            return kHome;
        case 'F':
            return kEnd;
        case 'E':
        case 'G':  // the Linux console's keypad 5
            return kCentre;
        case 'P':
            return FunctionKey(1);
        case 'Q':
            return FunctionKey(2);
        case 'R':
            return FunctionKey(3);
        case 'S':
            return FunctionKey(4);
        default:
            return kNoKey;
    }
}

// ESC [ n ~: the editing keys, F1 to F12, and (vt220 and the Linux console) F13 to F20 for
// Shift-F1 to Shift-F8.
PcKey TildeKey(int number, int& modifier) {
    switch (number) {
        case 1:
        case 7:
            return kHome;
        case 2:
            return kInsert;
        case 3:
            return kDelete;
        case 4:
        case 8:
            return kEnd;
        case 5:
            return kPageUp;
        case 6:
            return kPageDown;
        default:
            break;
    }
    if (number >= 11 && number <= 15) return FunctionKey(number - 10);
    if (number >= 17 && number <= 21) return FunctionKey(number - 11);
    if (number == 23 || number == 24) return FunctionKey(number - 12);
    const int shifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; ++i)
        if (number == shifted[i]) {
            modifier = 2;
            return FunctionKey(i + 1);
        }
    return kNoKey;
}

DosKey CsiKey(const KeyDecoder& decoder, char final) {
    int numbers[2];
    int count = 0;
    if (decoder.intermediate || decoder.tooLong || !ParseParameters(decoder, numbers, count))
        return kUnknown;
    int modifier = count >= 2 ? numbers[1] : 1;
    if (final == '~') {
        if (count == 0) return kUnknown;
        const PcKey key = TildeKey(numbers[0], modifier);
        return WithModifier(key, modifier);
    }
    if (final == 'Z' && count == 0) return Extended(0x0F);  // Shift-Tab
    // Cursor keys come bare or as "1;modifier"; anything else is a report, not a key.
    if (count == 1 || (count >= 2 && numbers[0] != 1)) return kUnknown;
    return WithModifier(CursorKey(final), modifier);
}

// ESC O x: cursor and F1 to F4 in application mode, and the keypad, which gives what the PC's
// gives with Num Lock on.
DosKey Ss3Key(const KeyDecoder& decoder, char final) {
    int numbers[2];
    int count = 0;
    if (decoder.tooLong || !ParseParameters(decoder, numbers, count)) return kUnknown;
    const int modifier = count >= 1 ? numbers[count - 1] : 1;
    if (count == 0) {
        if (final >= 'p' && final <= 'y') return Byte(static_cast<uint8_t>('0' + (final - 'p')));
        switch (final) {
            case 'M':
                return Byte(13);
            case 'k':
                return Byte('+');
            case 'm':
                return Byte('-');
            case 'j':
                return Byte('*');
            case 'o':
                return Byte('/');
            case 'n':
                return Byte('.');
            default:
                break;
        }
    }
    return WithModifier(CursorKey(final), modifier);
}

// Alt with a character key: 0 and the scan code of the key, where the PC has one.
DosKey AltKey(uint8_t byte) {
    static const char kLetters[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<uint8_t>(byte - 'A' + 'a');
    for (int i = 0; i < static_cast<int>(sizeof kLetters) - 1; ++i)
        if (kLetters[i] != '\0' && static_cast<uint8_t>(kLetters[i]) == byte)
            return Extended(static_cast<uint8_t>(0x10 + i));
    if (byte >= '1' && byte <= '9') return Extended(static_cast<uint8_t>(0x78 + (byte - '1')));
    switch (byte) {
        case '0':
            return Extended(0x81);
        case '-':
        case '_':  // Alt with Shift gives the Alt code of the key: Alt-_ is Alt--
            return Extended(0x82);
        case '^':  // Alt-Shift-6
            return Extended(0x7D);
        case '=':
            return Extended(0x83);
        case '[':
            return Extended(0x1A);
        case ']':
            return Extended(0x1B);
        case ';':
            return Extended(0x27);
        case '\'':
            return Extended(0x28);
        case '`':
            return Extended(0x29);
        case '\\':
            return Extended(0x2B);
        case ',':
            return Extended(0x33);
        case '.':
            return Extended(0x34);
        case '/':
            return Extended(0x35);
        case 8:
        case 127:
            return Extended(0x0E);
        case 9:
            return Extended(0xA5);
        case 13:
            return Extended(0x1C);
        default:
            return kUnknown;
    }
}

// A character below 128 as the PC gives it.
DosKey AsciiKey(uint8_t byte) {
    // Terminals send 127 (or 8) for Backspace; the PC sends 8.
    if (byte == 127) return Byte(8);
    // A bare 0 would be taken for the first half of an extended key: Ctrl-@ on the PC is 0
    // followed by scan code 3.
    if (byte == 0) return Extended(3);
    return Byte(byte);
}

DosKey CharacterKey(KeyDecoder& decoder, const DosKey& key, uint8_t asciiByte, bool ascii) {
    const bool alt = decoder.alt;
    decoder.alt = false;
    if (key.count == 0) return key;
    if (!alt) return key;
    return ascii ? AltKey(asciiByte) : kUnknown;
}

void StartSequence(KeyDecoder& decoder, Stage stage) {
    decoder.stage = stage;
    decoder.alt = false;
    decoder.parameterCount = 0;
    decoder.tooLong = false;
    decoder.intermediate = false;
    decoder.malformed = false;
    decoder.stringFresh = false;
    decoder.stringFollow = 0;
    decoder.stringC2 = false;
}

// The byte classes of a control sequence: parameters, intermediates, and the final byte that
// ends it.
bool IsParameterByte(uint8_t byte) {
    return byte >= 0x30 && byte <= 0x3F;
}
bool IsIntermediateByte(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x2F;
}
bool IsFinalByte(uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7E;
}

// A sequence's final byte came: the key it gives, and the decoder back on the ground.
void EndSequence(KeyDecoder& decoder, const DosKey& key, DecodedKeys& out) {
    decoder.stage = Stage::Ground;
    decoder.alt = false;
    Add(decoder, out, key);
}

void AddParameter(KeyDecoder& decoder, uint8_t byte) {
    if (decoder.parameterCount < sizeof decoder.parameters)
        decoder.parameters[decoder.parameterCount++] = static_cast<char>(byte);
    else
        decoder.tooLong = true;
}

// ESC [ 200 ~ and ESC [ 201 ~ around what the operator pasted.
bool IsPasteMarker(const KeyDecoder& decoder, char final, int& number) {
    int numbers[2];
    int count = 0;
    if (final != '~' || decoder.intermediate || decoder.malformed || decoder.tooLong ||
        !ParseParameters(decoder, numbers, count) || count != 1)
        return false;
    number = numbers[0];
    return number == 200 || number == 201;
}

void EndCsi(KeyDecoder& decoder, uint8_t byte, DecodedKeys& out) {
    const char final = static_cast<char>(byte);
    int marker = 0;
    if (IsPasteMarker(decoder, final, marker)) {
        decoder.inPaste = marker == 200;
        decoder.stage = Stage::Ground;
        decoder.alt = false;
        return;
    }
    EndSequence(decoder, decoder.malformed ? kUnknown : CsiKey(decoder, final), out);
}

// The C1 controls (8-bit bytes, or U+0080 to U+009F in UTF-8) that start a sequence or a
// string as ESC and a letter do; true if the code was one of them. A lone ST or another C1
// control is dropped by the caller.
bool StartC1(KeyDecoder& decoder, char32_t code) {
    switch (code) {
        case 0x9B:
            StartSequence(decoder, Stage::Csi);
            return true;
        case 0x8F:
            StartSequence(decoder, Stage::Ss3);
            return true;
        case 0x90:  // DCS
        case 0x98:  // SOS
        case 0x9D:  // OSC
        case 0x9E:  // PM
        case 0x9F:  // APC
            StartSequence(decoder, Stage::String);
            return true;
        default:
            return false;
    }
}

// A byte with nothing unfinished before it (or after an Esc, with alt set).
void Ground(KeyDecoder& decoder, uint8_t byte, DecodedKeys& out) {
    if (byte == kEsc && !decoder.alt) {
        decoder.stage = Stage::Escape;
        return;
    }
    decoder.stage = Stage::Ground;
    if (byte < 0x80) {
        const bool digit = !decoder.alt && byte >= '0' && byte <= '9';
        Add(decoder, out, CharacterKey(decoder, AsciiKey(byte), byte, /*ascii=*/true), digit);
        return;
    }
    // A terminal set to send 8-bit controls: CSI, SS3 and the strings in one byte, in a UTF-8
    // locale too (where such a byte is no character); a stray ST is nothing.
    if (byte <= 0x9F && StartC1(decoder, byte)) return;
    if (byte == 0x9C) {
        decoder.alt = false;
        return;
    }
    if (!decoder.setup.utf8) {
        Add(decoder, out,
            CharacterKey(decoder, decoder.setup.highBytes[byte - 0x80], byte, /*ascii=*/false));
        return;
    }
    // The lead byte of a UTF-8 character: how many bytes follow, and the range of the first
    // of them, which rules out overlong forms, surrogates and code points above U+10FFFF.
    uint8_t follow = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        follow = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        follow = 2;
        if (byte == 0xE0) low = 0xA0;
        if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        follow = 3;
        if (byte == 0xF0) low = 0x90;
        if (byte == 0xF4) high = 0x8F;
    }
    if (follow == 0) {
        decoder.alt = false;  // not a character: dropped, and the Esc before it with it
        return;
    }
    decoder.stage = Stage::Utf8;
    decoder.codePoint = byte & (0x3F >> follow);
    decoder.utf8BytesLeft = follow;
    decoder.nextLow = low;
    decoder.nextHigh = high;
}

// Ends the unfinished sequence, which is no key, and takes the byte that broke it off anew.
void BreakOff(KeyDecoder& decoder, uint8_t byte, DecodedKeys& out) {
    decoder.stage = Stage::Ground;
    decoder.alt = false;
    Add(decoder, out, kUnknown);
    Ground(decoder, byte, out);
}

// CAN and SUB cancel a sequence or string without a key; DEL inside one is nothing (a
// terminal never puts it there, and it must not erase what the operator typed).
bool CancelsOrIgnored(KeyDecoder& decoder, uint8_t byte) {
    if (byte == kCan || byte == kSub) {
        decoder.stage = Stage::Ground;
        decoder.alt = false;
        return true;
    }
    return byte == kDel;
}

void Escape(KeyDecoder& decoder, uint8_t byte, DecodedKeys& out) {
    switch (byte) {
        case '[':
            StartSequence(decoder, Stage::Csi);
            return;
        case 'O':
            StartSequence(decoder, Stage::Ss3);
            return;
        case 'P':  // DCS
        case ']':  // OSC
        case 'X':  // SOS
        case '^':  // PM
        case '_':  // APC
            // Or Alt with that key (terminals that send Alt as Esc first), if nothing follows
            // within the escape delay.
            StartSequence(decoder, Stage::String);
            decoder.stringFresh = true;
            decoder.stringIntroducer = byte;
            return;
        case kEsc:
            Add(decoder, out, Byte(kEsc));  // Esc typed twice: the first stands alone
            return;
        case kCan:
        case kSub:
            decoder.stage = Stage::Ground;
            return;
        default:
            decoder.alt = true;
            Ground(decoder, byte, out);
            return;
    }
}

void Csi(KeyDecoder& decoder, uint8_t byte, DecodedKeys& out) {
    if (CancelsOrIgnored(decoder, byte)) return;
    const bool bare = decoder.parameterCount == 0 && !decoder.intermediate && !decoder.malformed;
    // Mouse reports of fixed length: X10 (button, column, row), and the release of highlight
    // tracking (column and row; or start, end and mouse, a column and row each).
    const uint8_t mouseValues = !bare ? 0 : byte == 'M' ? 3 : byte == 't' ? 2 : byte == 'T' ? 6 : 0;
    if (mouseValues > 0) {
        decoder.stage = Stage::Mouse;
        decoder.mouseBytesLeft = mouseValues;
        decoder.mouseLead = false;
    } else if (bare && byte == '[') {
        decoder.stage = Stage::LinuxFunction;
    } else if (IsParameterByte(byte)) {
        if (decoder.intermediate)
            decoder.malformed = true;
        else
            AddParameter(decoder, byte);
    } else if (IsIntermediateByte(byte)) {
        decoder.intermediate = true;
    } else if (IsFinalByte(byte)) {
        EndCsi(decoder, byte, out);
    } else {
        BreakOff(decoder, byte, out);
    }
}

// One byte of an X10 mouse report. Its three values are bytes (32 plus the value), or, with
// UTF-8 coordinates (mode 1005) in a UTF-8 locale, characters of one or two bytes.
void Mouse(KeyDecoder& decoder, uint8_t byte, DecodedKeys& out) {
    if (decoder.mouseLead) {
        decoder.mouseLead = false;
        const bool continuation = byte >= 0x80 && byte <= 0xBF;
        if (--decoder.mouseBytesLeft == 0) {
            EndSequence(decoder, kUnknown, out);
            // A lead byte was the last value on its own: this byte is the next key.
            if (!continuation) Ground(decoder, byte, out);
            return;
        }
        if (continuation) return;
    }
    if (decoder.setup.utf8 && byte >= 0xC2 && byte <= 0xDF) {
        decoder.mouseLead = true;
        return;
    }
    if (--decoder.mouseBytesLeft == 0) EndSequence(decoder, kUnknown, out);
}

// A byte of a terminal string: nothing of it is a key, up to BEL, ST, CAN or SUB, however
// long it runs (its tail is no more typed than its head). In UTF-8 the string's characters
// are followed, so the byte 0x9C ends it as ST when it stands alone or as U+009C, and not
// when it is part of another character.
void String(KeyDecoder& decoder, uint8_t byte) {
    decoder.stringFresh = false;
    if (decoder.setup.utf8) {
        const bool c2 = decoder.stringC2;
        decoder.stringC2 = false;
        if (decoder.stringFollow > 0 && byte >= 0x80 && byte <= 0xBF) {
            --decoder.stringFollow;
            if (c2 && byte == 0x9C) decoder.stage = Stage::Ground;
            return;
        }
        decoder.stringFollow = 0;
        if (byte >= 0xC2 && byte <= 0xF4) {
            decoder.stringFollow = byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
            decoder.stringC2 = byte == 0xC2;
            return;
        }
    }
    if (byte == kBel || byte == kCan || byte == kSub || byte == 0x9C) {
        decoder.stage = Stage::Ground;
        return;
    }
    if (byte == kEsc) decoder.stage = Stage::StringEscape;
}

int StringQuietMs(const KeyDecoder& decoder) {
    return decoder.setup.escapeDelayMs > kStringQuietMs ? decoder.setup.escapeDelayMs
                                                        : kStringQuietMs;
}

}  // namespace

DecodedKeys DecodeByte(KeyDecoder& decoder, uint8_t byte, int64_t nowMs) {
    DecodedKeys out;
    decoder.lastByteMs = nowMs;
    switch (decoder.stage) {
        case Stage::Ground:
            Ground(decoder, byte, out);
            break;
        case Stage::Escape:
            Escape(decoder, byte, out);
            break;
        case Stage::Csi:
            Csi(decoder, byte, out);
            break;
        case Stage::LinuxFunction:  // ESC [ [ A to ESC [ [ E: F1 to F5
            if (CancelsOrIgnored(decoder, byte)) break;
            if (IsFinalByte(byte)) {
                EndSequence(decoder,
                            byte >= 'A' && byte <= 'E'
                                ? Extended(static_cast<uint8_t>(0x3B + (byte - 'A')))
                                : kUnknown,
                            out);
            } else {
                BreakOff(decoder, byte, out);
            }
            break;
        case Stage::Ss3:
            if (CancelsOrIgnored(decoder, byte)) break;
            if (IsParameterByte(byte)) {
                AddParameter(decoder, byte);
            } else if (IsFinalByte(byte)) {
                EndSequence(decoder, Ss3Key(decoder, static_cast<char>(byte)), out);
            } else {
                BreakOff(decoder, byte, out);
            }
            break;
        case Stage::Mouse:
            Mouse(decoder, byte, out);
            break;
        case Stage::String:
            String(decoder, byte);
            break;
        case Stage::StringEscape:
            // ESC \ is ST; an Esc before anything else cuts the string off and starts anew
            // (a second Esc too: the first was no key of its own).
            if (byte == '\\')
                decoder.stage = Stage::Ground;
            else if (byte == kEsc)
                decoder.stage = Stage::Escape;
            else
                Escape(decoder, byte, out);
            break;
        case Stage::Utf8:
            if (byte < decoder.nextLow || byte > decoder.nextHigh) {
                // Not a continuation: the unfinished character is dropped.
                decoder.stage = Stage::Ground;
                decoder.alt = false;
                Ground(decoder, byte, out);
                break;
            }
            decoder.codePoint = (decoder.codePoint << 6) | (byte & 0x3F);
            decoder.nextLow = 0x80;
            decoder.nextHigh = 0xBF;
            if (--decoder.utf8BytesLeft == 0) {
                decoder.stage = Stage::Ground;
                if (decoder.codePoint >= 0x80 && decoder.codePoint <= 0x9F) {
                    // A C1 control: the start of a sequence or string, or nothing.
                    if (!StartC1(decoder, decoder.codePoint)) decoder.alt = false;
                    break;
                }
                const int pcByte = UnicodeToCp437(decoder.codePoint);
                const DosKey key =
                    pcByte < 0 ? DosKey{0, {0, 0}} : Byte(static_cast<uint8_t>(pcByte));
                Add(decoder, out, CharacterKey(decoder, key, 0, /*ascii=*/false));
            }
            break;
    }
    return out;
}

int64_t DecoderDeadline(const KeyDecoder& decoder) {
    switch (decoder.stage) {
        case Stage::Ground:
        case Stage::Utf8:
            if (!decoder.inPaste) return -1;
            return decoder.lastByteMs + StringQuietMs(decoder);
        case Stage::String:
            if (decoder.stringFresh) return decoder.lastByteMs + decoder.setup.escapeDelayMs;
            return decoder.lastByteMs + StringQuietMs(decoder);
        case Stage::StringEscape:
            return decoder.lastByteMs + StringQuietMs(decoder);
        default:
            return decoder.lastByteMs + decoder.setup.escapeDelayMs;
    }
}

DecodedKeys DecodeTimeout(KeyDecoder& decoder, int64_t nowMs) {
    DecodedKeys out;
    const int64_t deadline = DecoderDeadline(decoder);
    if (deadline < 0 || nowMs < deadline) return out;
    const bool bare = decoder.parameterCount == 0 && !decoder.intermediate && !decoder.malformed;
    switch (decoder.stage) {
        case Stage::Escape:
            Add(decoder, out, Byte(kEsc));
            break;
        case Stage::Csi:
            Add(decoder, out, bare ? AltKey('[') : kUnknown);
            break;
        case Stage::Ss3:
            Add(decoder, out, bare ? AltKey('o') : kUnknown);
            break;
        case Stage::String:
            // Esc and an introducer with nothing after it: Alt with that key.
            if (decoder.stringFresh) Add(decoder, out, AltKey(decoder.stringIntroducer));
            break;
        case Stage::Ground:
        case Stage::Utf8:
        case Stage::StringEscape:
            break;  // an unended string or paste, or half a character: nothing
        default:
            Add(decoder, out, kUnknown);
            break;
    }
    decoder.stage = Stage::Ground;
    decoder.alt = false;
    if (nowMs >= decoder.lastByteMs + StringQuietMs(decoder)) decoder.inPaste = false;
    return out;
}
