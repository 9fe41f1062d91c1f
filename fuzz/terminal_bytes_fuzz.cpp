// The key decoder with an oracle: well-formed terminal input of every kind (cursor and function
// keys, Alt keys, reports, terminal strings, mouse reports in every encoding, cancelled
// sequences and bracketed pastes) interleaved with typed printable keys, parted at random
// places and arriving with gaps shorter than the escape delay, must give exactly the typed
// keys as characters, and inside a paste exactly its digits, marked as pasted. Sequences may
// give extended keys (which act nowhere), never a character. Alt keys whose Esc and key begin
// a sequence or string (Alt-[, Alt-] ...) are followed by a pause of the escape delay, as a
// typed key is; strings may run past 64 KiB; the 8-bit introducers come as single bytes in
// UTF-8 too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "1_base/cp437.h"
#include "3_terminal/key_decoder.h"

namespace {

struct Key {
    uint8_t byte;
    bool pasted;
    bool operator==(const Key& other) const { return byte == other.byte && pasted == other.pasted; }
};

// Whether parameter bytes read as the single number 200 or 201, as a terminal means them:
// leading zeros count for nothing ("000200" is 200), so the text alone cannot tell.
bool IsPasteNumber(const std::string& parameters) {
    if (parameters.empty()) return false;
    unsigned value = 0;
    for (char c : parameters) {
        if (c < '0' || c > '9') return false;
        if (value < 1000) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value == 200 || value == 201;
}

struct Generator {
    FuzzedDataProvider& input;
    bool utf8;
    std::string bytes;
    std::vector<Key> expected;
    // Where the input pauses for the escape delay (an Alt key typed alone ends there).
    std::vector<size_t> pauses;

    uint8_t Pick(uint8_t low, uint8_t high) { return input.ConsumeIntegralInRange(low, high); }
    bool Chance() { return input.ConsumeBool(); }

    // The 7-bit introducer (ESC and a letter) or the C1 control for it: in UTF-8 as a
    // character (U+0080 to U+009F) or as the single byte.
    void Introducer(uint8_t letter) {
        if (Chance()) {
            bytes += '\x1b';
            bytes += static_cast<char>(letter);
        } else {
            const auto c1 = static_cast<uint8_t>(letter + 0x40);
            if (utf8 && Chance()) bytes += '\xc2';
            bytes += static_cast<char>(c1);
        }
    }

    void Csi() {
        Introducer('[');
        std::string parameters, intermediates;
        const int parameterCount = Pick(0, 20);
        for (int i = 0; i < parameterCount; ++i) parameters += static_cast<char>(Pick(0x30, 0x3F));
        const int intermediateCount = Pick(0, 2);
        for (int i = 0; i < intermediateCount; ++i)
            intermediates += static_cast<char>(Pick(0x20, 0x2F));
        if (!intermediates.empty() && Chance())
            intermediates += static_cast<char>(Pick(0x30, 0x3F));
        auto final = static_cast<char>(Pick(0x40, 0x7E));
        // A bare M, t or T is a mouse report and a bare [ the Linux console's F1 to F5; 200 ~
        // and 201 ~ are the paste markers, written on purpose elsewhere.
        if (parameters.empty() && intermediates.empty() &&
            (final == 'M' || final == 't' || final == 'T' || final == '['))
            final = 'A';
        if (IsPasteNumber(parameters) && intermediates.empty() && final == '~') final = 'A';
        for (char byte : parameters + intermediates) {
            if (input.ConsumeIntegralInRange(0, 9) == 0) bytes += '\x7f';  // DEL is nothing
            bytes += byte;
        }
        bytes += final;
    }

    void Ss3() {
        Introducer('O');
        if (Chance()) bytes += static_cast<char>(Pick('1', '8'));
        // The keypad's finals give characters, as the PC's keypad does: left out here.
        static const char kFinals[] = "ABCDEFHPQRS";
        bytes += kFinals[Pick(0, sizeof kFinals - 2)];
    }

    // Esc and a key; where the two begin a sequence or string, the operator's pause after
    // them (nothing follows within the escape delay) makes them the Alt key.
    void AltKey() {
        const uint8_t letter = Pick(0x20, 0x7E);
        bytes += '\x1b';
        bytes += static_cast<char>(letter);
        if (letter == '[' || letter == 'O' || letter == 'P' || letter == ']' || letter == 'X' ||
            letter == '^' || letter == '_')
            pauses.push_back(bytes.size());
    }

    void LinuxFunction() {
        bytes += "\x1b[[";
        bytes += static_cast<char>(Pick('A', 'E'));
    }

    void MouseValue(int value) {
        if (value < 0x80) {
            bytes += static_cast<char>(value);
        } else {
            bytes += static_cast<char>(0xC0 | (value >> 6));
            bytes += static_cast<char>(0x80 | (value & 0x3F));
        }
    }

    void Mouse() {
        switch (Pick(0, 3)) {
            case 3:  // highlight tracking's release: CSI t and two values, or CSI T and six
            {
                Introducer('[');
                const bool region = Chance();
                bytes += region ? 'T' : 't';
                for (int i = 0; i < (region ? 6 : 2); ++i) {
                    if (utf8)
                        MouseValue(input.ConsumeIntegralInRange(32, 2047));
                    else
                        bytes += static_cast<char>(Pick(0x20, 0xFF));
                }
                break;
            }
            case 0:  // X10: bytes, or (UTF-8 locales only) UTF-8 coordinates of mode 1005
                bytes += "\x1b[M";
                for (int i = 0; i < 3; ++i) {
                    if (utf8)
                        MouseValue(input.ConsumeIntegralInRange(32, 2047));
                    else
                        bytes += static_cast<char>(Pick(0x20, 0xFF));
                }
                break;
            case 1:  // SGR (1006)
                bytes += "\x1b[<" + std::to_string(Pick(0, 127)) + ";" +
                         std::to_string(input.ConsumeIntegralInRange(1, 3000)) + ";" +
                         std::to_string(input.ConsumeIntegralInRange(1, 3000)) +
                         (Chance() ? "M" : "m");
                break;
            default:  // urxvt (1015)
                bytes += "\x1b[" + std::to_string(Pick(32, 255)) + ";" +
                         std::to_string(input.ConsumeIntegralInRange(1, 3000)) + ";" +
                         std::to_string(input.ConsumeIntegralInRange(1, 3000)) + "M";
                break;
        }
    }

    void String() {
        static const char kLetters[] = "P]X^_";
        Introducer(static_cast<uint8_t>(kLetters[Pick(0, 4)]));
        // Now and then one past 64 KiB (a large clipboard's OSC 52 reply): its tail acts no
        // more than its head.
        const int length = input.ConsumeIntegralInRange(0, 63) == 0
                               ? input.ConsumeIntegralInRange(65530, 70000)
                               : Pick(0, 200);
        for (int i = 0; i < length; ++i) {
            const uint8_t byte = Pick(0x20, 0xFF);
            if (byte == 0x7F || (byte >= 0x80 && byte < 0xA0)) continue;
            if (utf8 && byte >= 0x80) {
                if (byte >= 0xF0) {
                    bytes += "\xe2\x9c";  // U+2700 to U+273F: 0x9C inside a character
                    bytes += static_cast<char>(0x80 | (byte & 0x3F));
                } else {
                    bytes += "\xc3";  // a Latin letter, in UTF-8
                    bytes += static_cast<char>(0x80 | (byte & 0x3F));
                }
            } else {
                bytes += static_cast<char>(byte);
            }
        }
        switch (Pick(0, 2)) {
            case 0:
                bytes += '\x07';
                break;
            case 1:
                bytes += "\x1b\\";
                break;
            default:
                if (utf8 && Chance()) bytes += '\xc2';
                bytes += '\x9c';
                break;
        }
    }

    // A sequence or string broken off by CAN or SUB: nothing at all.
    void Cancelled() {
        if (Chance()) {
            Introducer('[');
            const int count = Pick(0, 5);
            for (int i = 0; i < count; ++i) bytes += static_cast<char>(Pick(0x30, 0x3F));
        } else {
            Introducer(']');
            bytes += "0;title";
        }
        bytes += Chance() ? '\x18' : '\x1a';
    }

    void Typed(bool pasted) {
        const uint8_t byte = Pick(0x20, 0x7E);
        bytes += static_cast<char>(byte);
        if (!pasted || (byte >= '0' && byte <= '9')) expected.push_back({byte, pasted});
    }

    // Anything but a paste; inside one, typed keys are what was pasted.
    void Piece(bool insidePaste) {
        switch (Pick(0, 8)) {
            case 0:
                Csi();
                break;
            case 1:
                Ss3();
                break;
            case 2:
                AltKey();
                break;
            case 3:
                LinuxFunction();
                break;
            case 4:
                Mouse();
                break;
            case 5:
                String();
                break;
            case 6:
                Cancelled();
                break;
            default:
                Typed(insidePaste);
                break;
        }
    }

    void Paste() {
        Introducer('[');
        bytes += "200~";
        const int count = Pick(0, 30);
        for (int i = 0; i < count; ++i) {
            if (Chance())
                Typed(/*pasted=*/true);
            else
                Piece(/*insidePaste=*/true);
        }
        Introducer('[');
        bytes += "201~";
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    KeyDecoder decoder;
    const bool utf8 = input.ConsumeBool();
    decoder.setup.utf8 = utf8;
    decoder.setup.escapeDelayMs = input.ConsumeIntegralInRange(0, 100);
    // Latin-1, as a single-byte locale maps it.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const int pcByte = UnicodeToCp437(static_cast<char32_t>(byte));
        decoder.setup.highBytes[byte - 0x80] =
            pcByte < 0 ? DosKey{0, {0, 0}} : DosKey{1, {static_cast<uint8_t>(pcByte), 0}};
    }

    Generator generator{input, utf8, {}, {}, {}};
    const int pieces = input.ConsumeIntegralInRange(1, 40);
    for (int i = 0; i < pieces && input.remaining_bytes() > 0; ++i) {
        if (input.ConsumeIntegralInRange(0, 9) == 0)
            generator.Paste();
        else
            generator.Piece(/*insidePaste=*/false);
    }

    std::vector<Key> keys;
    auto take = [&](const DecodedKeys& out) {
        for (int i = 0; i < out.count; ++i) {
            // An extended key (0 and a scan code) acts nowhere; only characters are checked.
            if (out.keys[i].count == 1) keys.push_back({out.keys[i].bytes[0], out.pasted[i]});
        }
    };
    // Parted at random places; each part comes at most the delay less a millisecond after
    // the one before (with no delay, all were waiting at once). Between parts, with nothing
    // waiting, the backend may settle what waits: that must settle nothing. At a pause the
    // part ends, and the delay passes with nothing waiting.
    const std::string& bytes = generator.bytes;
    const std::vector<size_t>& pauses = generator.pauses;
    size_t nextPause = 0;
    int64_t now = 1000;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t until = nextPause < pauses.size() ? pauses[nextPause] : bytes.size();
        const size_t left = until - at;
        const size_t part =
            input.remaining_bytes() > 0 ? input.ConsumeIntegralInRange<size_t>(1, left) : left;
        for (size_t i = at; i < at + part; ++i)
            take(DecodeByte(decoder, static_cast<uint8_t>(bytes[i]), now));
        at += part;
        const int delay = decoder.setup.escapeDelayMs;
        if (at == until && nextPause < pauses.size()) {
            ++nextPause;
            now += delay;
            take(DecodeTimeout(decoder, now));
            continue;
        }
        const int gap = delay > 0 && input.remaining_bytes() > 0
                            ? input.ConsumeIntegralInRange(0, delay - 1)
                            : 0;
        if (gap > 0) take(DecodeTimeout(decoder, now + gap - 1));
        now += gap;
    }
    take(DecodeTimeout(decoder, now + 100000));

    if (!(keys == generator.expected)) std::abort();
    return 0;
}
