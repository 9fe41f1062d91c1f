// Bytes from the terminal turned into keys as the PC keyboard gives them. Every escape sequence
// is recognised by its form (the ECMA-48 grammar of control sequences, the strings OSC, DCS,
// APC, PM and SOS, mouse reports of every encoding), whether or not the terminal description
// lists it, and taken whole: none of its bytes ever reaches the editor as a character. No
// input or output here; the terminal backend feeds the bytes it reads with the time it read
// them, and settles what waits with DecodeTimeout only once nothing more is waiting.
#pragma once

#include <cstddef>
#include <cstdint>

// One key: one byte for a character, 0 and the scan code for a cursor, editing, function or
// Alt key.
struct DosKey {
    uint8_t count;  // 0: no key
    uint8_t bytes[2];
};

struct KeyDecoderSetup {
    // The terminal sends characters in UTF-8; otherwise in a single-byte character set.
    bool utf8 = true;
    // How long after Esc (or a byte of an unfinished sequence) the next byte may come and
    // still belong to it.
    int escapeDelayMs = 25;
    // Single-byte character sets only: the key each byte 0x80 to 0xFF stands for (count 0:
    // none, the byte is dropped).
    DosKey highBytes[128] = {};
};

// What one byte or one timeout gives: none, one or (when a byte breaks off an unfinished
// sequence and is then a key of its own) two keys.
struct DecodedKeys {
    int count = 0;
    DosKey keys[2] = {};
    // The key is a digit of a bracketed paste (the only keys a paste gives): it is typed only
    // into a field that waits for the operator.
    bool pasted[2] = {};
};

// An unended terminal string is dropped once no byte has come for this long (or the escape
// delay, if that is longer); the keys after it act again. However long it runs, nothing of it
// is a key. A bracketed paste whose end never comes ends after the same quiet.
constexpr int kStringQuietMs = 500;

struct KeyDecoder {
    KeyDecoderSetup setup;

    enum class Stage : uint8_t {
        Ground,
        Escape,
        Csi,
        LinuxFunction,
        Ss3,
        Mouse,
        Utf8,
        String,        // OSC, DCS, APC, PM or SOS, up to its end
        StringEscape,  // an Esc inside a string: ST if a backslash follows
    };
    Stage stage = Stage::Ground;
    bool alt = false;  // the character being read came straight after an Esc
    int64_t lastByteMs = 0;

    // The parameter and intermediate bytes of a CSI or SS3 sequence so far.
    char parameters[16] = {};
    uint8_t parameterCount = 0;
    bool tooLong = false;
    bool intermediate = false;
    bool malformed = false;  // a parameter byte after an intermediate: ignored to its final

    uint8_t mouseBytesLeft = 0;
    bool mouseLead = false;  // a UTF-8 lead byte of a coordinate (mode 1005) came

    // Esc and a string's introducer, nothing after it yet: Alt with that key if nothing
    // follows within the escape delay.
    bool stringFresh = false;
    uint8_t stringIntroducer = 0;
    // In UTF-8: the continuation bytes the string's character still needs, and whether its
    // lead byte was 0xC2 (U+009C, the ST of UTF-8, may follow).
    uint8_t stringFollow = 0;
    bool stringC2 = false;

    // Between the bracketed paste's start and end markers: only its digits are keys.
    bool inPaste = false;

    // The UTF-8 character being read.
    char32_t codePoint = 0;
    uint8_t utf8BytesLeft = 0;
    uint8_t nextLow = 0x80, nextHigh = 0xBF;  // the range the next byte must lie in
};

// Takes one byte read at nowMs (a clock in milliseconds that never goes back). A byte always
// continues what is unfinished, however late it comes: bytes that were waiting belong to the
// sequence, and only the caller knows that nothing was.
DecodedKeys DecodeByte(KeyDecoder& decoder, uint8_t byte, int64_t nowMs);

// When an unfinished Esc, escape sequence, string or paste must be settled if nothing more
// comes, or -1 when nothing waits for time. An unfinished UTF-8 character waits for its next
// byte however long it takes: a slow link may part it, and any other byte settles it.
int64_t DecoderDeadline(const KeyDecoder& decoder);

// Settles what waits once its deadline has passed: a lone Esc is 27, Esc and [, O, P, X, ],
// ^ or _ alone their Alt keys, any other unfinished sequence and an unended string nothing. Gives
// nothing before the deadline. Called only when no byte is waiting.
DecodedKeys DecodeTimeout(KeyDecoder& decoder, int64_t nowMs);
