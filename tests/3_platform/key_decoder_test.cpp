#include "3_platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bytes that arrive together at one time.
struct Arrival {
    int64_t atMs;
    std::string bytes;
};

// Feeds the arrivals in order, settles what waits at endMs, and gives every key's bytes as
// the editor takes them (0 and a scan code for an extended key).
std::string Decode(const std::vector<Arrival>& arrivals, int64_t endMs,
                   const KeyDecoderSetup& setup = KeyDecoderSetup()) {
    KeyDecoder decoder;
    decoder.setup = setup;
    std::string keys;
    auto take = [&](const DecodedKeys& out) {
        for (int i = 0; i < out.count; ++i)
            keys.append(reinterpret_cast<const char*>(out.keys[i].bytes), out.keys[i].count);
    };
    for (const Arrival& arrival : arrivals) {
        // The backend wakes at the deadline when nothing comes before it.
        const int64_t deadline = DecoderDeadline(decoder);
        if (deadline >= 0 && deadline <= arrival.atMs) take(DecodeTimeout(decoder, deadline));
        for (char byte : arrival.bytes)
            take(DecodeByte(decoder, static_cast<uint8_t>(byte), arrival.atMs));
    }
    take(DecodeTimeout(decoder, endMs));
    return keys;
}

std::string Ext(uint8_t scanCode) {
    return std::string(1, '\0') + static_cast<char>(scanCode);
}
const std::string kUnknownKey = Ext(kUnknownScanCode);

struct Case {
    const char* what;
    std::string bytes;
    std::string keys;
};

// Sequences and characters that must come out the same however the reads part them.
std::vector<Case> WholeCases() {
    return {
        // Modified cursor and function keys (GNU screen and tmux send these whatever TERM
        // says), as the PC gives them.
        {"Ctrl-Left", "\x1b[1;5D", Ext(0x73)},
        {"Ctrl-Right", "\x1b[1;5C", Ext(0x74)},
        {"Ctrl-Up", "\x1b[1;5A", Ext(0x8D)},
        {"Shift-Right", "\x1b[1;2C", Ext(0x4D)},
        {"Alt-Left", "\x1b[1;3D", Ext(0x9B)},
        {"Shift-F3", "\x1b[1;2R", Ext(0x56)},
        {"Ctrl-F5", "\x1b[15;5~", Ext(0x62)},
        {"Alt-F12", "\x1b[24;3~", Ext(0x8C)},
        // Editing keys in the vt100 and xterm forms.
        {"Home ~", "\x1b[1~", Ext(0x47)},
        {"Insert", "\x1b[2~", Ext(0x52)},
        {"Delete", "\x1b[3~", Ext(0x53)},
        {"End ~", "\x1b[4~", Ext(0x4F)},
        {"PgUp", "\x1b[5~", Ext(0x49)},
        {"PgDn", "\x1b[6~", Ext(0x51)},
        {"Home CSI", "\x1b[H", Ext(0x47)},
        {"End CSI", "\x1b[F", Ext(0x4F)},
        {"Home SS3", "\x1bOH", Ext(0x47)},
        {"Up CSI", "\x1b[A", Ext(0x48)},
        {"Up SS3", "\x1bOA", Ext(0x48)},
        {"Ctrl-Down SS3", "\x1bO5B", Ext(0x91)},
        {"Shift-Tab", "\x1b[Z", Ext(0x0F)},
        {"F1 SS3", "\x1bOP", Ext(0x3B)},
        {"F1 Linux", "\x1b[[A", Ext(0x3B)},
        {"F5 Linux", "\x1b[[E", Ext(0x3F)},
        {"F12", "\x1b[24~", Ext(0x86)},
        {"Shift-F1 Linux", "\x1b[25~", Ext(0x54)},
        {"keypad 5 Linux", "\x1b[G", Ext(0x4C)},
        // The keypad in application mode gives what the PC's gives with Num Lock on.
        {"keypad 1", "\x1bOq", "1"},
        {"keypad 0", "\x1bOp", "0"},
        {"keypad minus", "\x1bOm", "-"},
        {"keypad star", "\x1bOj", "*"},
        {"keypad plus", "\x1bOk", "+"},
        {"keypad Enter", "\x1bOM", "\r"},
        // Alt with a key: 0 and the key's scan code, never the key itself.
        {"Alt-]", "\x1b]", Ext(0x1B)},
        {"Alt-j", "\x1bj", Ext(0x24)},
        {"Alt-J", "\x1bJ", Ext(0x24)},
        {"Alt-q", "\x1bq", Ext(0x10)},
        {"Alt-m", "\x1bm", Ext(0x32)},
        {"Alt-1",
         "\x1b"
         "1",
         Ext(0x78)},
        {"Alt-Backspace", "\x1b\x7f", Ext(0x0E)},
        {"Alt-e-acute", "\x1b\xc3\xa9", kUnknownKey},
        // Reports nobody asked for: one unknown key each.
        {"X10 mouse, column Q", "\x1b[M\x20Q\x21", kUnknownKey},
        {"X10 mouse, high bytes", "\x1b[M\x23\xff\x1b", kUnknownKey},
        {"SGR mouse press", "\x1b[<0;12;5M", kUnknownKey},
        {"SGR mouse release", "\x1b[<0;12;5m", kUnknownKey},
        {"paste start", "\x1b[200~", kUnknownKey},
        {"paste end", "\x1b[201~", kUnknownKey},
        {"focus in", "\x1b[I", kUnknownKey},
        {"focus out", "\x1b[O", kUnknownKey},
        {"with intermediate", "\x1b[2 q", kUnknownKey},
        {"very long", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13~", kUnknownKey},
        {"unknown final", "\x1b[5J", kUnknownKey},
        // A byte that cannot belong to the sequence ends it and is taken anew.
        {"broken by Esc", "\x1b[1;5\x1b[A", kUnknownKey + Ext(0x48)},
        {"broken by Enter", "\x1b[12\r", kUnknownKey + "\r"},
        {"Esc Esc", "\x1b\x1b[A", "\x1b" + Ext(0x48)},
        // Characters.
        {"letters and digits", "aZ7[]", "aZ7[]"},
        {"controls", "\r\x08\x15\x18\x0e\x13", "\r\x08\x15\x18\x0e\x13"},
        {"DEL is Backspace", "\x7f", "\x08"},
        {"NUL is Ctrl-@", std::string(1, '\0'), Ext(3)},
        {"e-acute", "\xc3\xa9", "\x82"},
        {"box corner", "\xe2\x95\x94", "\xc9"},
        {"no euro in the code page", "\xe2\x82\xac", ""},
        {"emoji", "\xf0\x9f\x98\x80", ""},
        {"lone Latin-1 byte", "\xe9", ""},
        {"lone continuation", "\x80\xbf", ""},
        {"invalid lead", "\xff\xc0\xc1\xf5", ""},
        {"cut short", "\xc3(", "("},
        {"overlong", "\xe0\x80\xaf", ""},
        {"surrogate", "\xed\xa0\x80", ""},
    };
}

TEST(KeyDecoder, SequencesAreTakenWholeHoweverTheReadsPartThem) {
    for (const Case& c : WholeCases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode({{0, c.bytes}}, 1000), c.keys);
        // One byte a millisecond.
        std::vector<Arrival> bytewise;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            bytewise.push_back({static_cast<int64_t>(i), c.bytes.substr(i, 1)});
        EXPECT_EQ(Decode(bytewise, 1000), c.keys);
        // Two reads, parted at every place, the second 10 ms after the first.
        for (size_t at = 1; at < c.bytes.size(); ++at)
            EXPECT_EQ(Decode({{0, c.bytes.substr(0, at)}, {10, c.bytes.substr(at)}}, 1000), c.keys)
                << "parted at " << at;
    }
}

TEST(KeyDecoder, TimeSettlesEscAndUnfinishedSequences) {
    struct Timed {
        const char* what;
        std::vector<Arrival> arrivals;
        std::string keys;
    } cases[] = {
        {"lone Esc", {{0, "\x1b"}}, "\x1b"},
        {"Esc, then keys after the delay", {{0, "\x1b"}, {30, "[A"}}, "\x1b[A"},
        {"Esc, then a key within it", {{0, "\x1b"}, {20, "j"}}, Ext(0x24)},
        {"Alt-[", {{0, "\x1b["}}, Ext(0x1A)},
        {"Alt-O", {{0, "\x1bO"}}, Ext(0x18)},
        {"unfinished CSI", {{0, "\x1b[1;5"}}, kUnknownKey},
        {"unfinished mouse report", {{0, "\x1b[M\x20"}}, kUnknownKey},
        // A character parted by a slow link is still the character.
        {"e-acute 50 ms apart", {{0, "\xc3"}, {50, "\xa9"}}, "\x82"},
        {"box corner a second apart", {{0, "\xe2\x95"}, {1000, "\x94"}}, "\xc9"},
        {"incomplete, then a digit", {{0, "\xc3"}, {500, "5"}}, "5"},
    };
    for (const Timed& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(c.arrivals, 5000), c.keys);
    }
}

TEST(KeyDecoder, WaitsOnlyAsLongAsTheEscapeDelay) {
    KeyDecoder decoder;
    decoder.setup.escapeDelayMs = 40;
    EXPECT_EQ(DecoderDeadline(decoder), -1);
    EXPECT_EQ(DecodeByte(decoder, 0x1B, 100).count, 0);
    EXPECT_EQ(DecoderDeadline(decoder), 140);
    EXPECT_EQ(DecodeTimeout(decoder, 139).count, 0);
    const DecodedKeys esc = DecodeTimeout(decoder, 140);
    ASSERT_EQ(esc.count, 1);
    EXPECT_EQ(esc.keys[0].bytes[0], 0x1B);
    EXPECT_EQ(DecoderDeadline(decoder), -1);
    // An unfinished character has no deadline.
    EXPECT_EQ(DecodeByte(decoder, 0xC3, 200).count, 0);
    EXPECT_EQ(DecoderDeadline(decoder), -1);
}

TEST(KeyDecoder, SingleByteCharacterSets) {
    KeyDecoderSetup latin1;
    latin1.utf8 = false;
    latin1.highBytes[0xE9 - 0x80] = DosKey{1, {0x82, 0}};
    EXPECT_EQ(Decode({{0, "\xe9"}}, 1000, latin1), "\x82");
    EXPECT_EQ(Decode({{0, "\xa4"}}, 1000, latin1), "");  // a byte with no key is dropped
    EXPECT_EQ(Decode({{0, "\xc3\xa9"}}, 1000, latin1), "");
    // A vt220 sending 8-bit controls.
    EXPECT_EQ(Decode({{0,
                       "\x9b"
                       "A"}},
                     1000, latin1),
              Ext(0x48));
    EXPECT_EQ(Decode({{0,
                       "\x9b"
                       "15~"}},
                     1000, latin1),
              Ext(0x3F));
    EXPECT_EQ(Decode({{0, "\x8fq"}}, 1000, latin1), "1");
    EXPECT_EQ(Decode({{0, "\x1b\xe9"}}, 1000, latin1), kUnknownKey);
}

}  // namespace
