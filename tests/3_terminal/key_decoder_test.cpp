#include "3_terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Bytes that arrive together at one time.
struct Arrival {
    int64_t atMs;
    std::string bytes;
};

// A pasted key is written with this byte before it.
constexpr char kPastedMark = '\x01';

// Feeds the arrivals in order, settles what waits at endMs, and gives every key's bytes as
// the editor takes them (0 and a scan code for an extended key; a pasted one after the mark).
std::string Decode(const std::vector<Arrival>& arrivals, int64_t endMs,
                   const KeyDecoderSetup& setup = KeyDecoderSetup()) {
    KeyDecoder decoder;
    decoder.setup = setup;
    std::string keys;
    auto take = [&](const DecodedKeys& out) {
        for (int i = 0; i < out.count; ++i) {
            if (out.pasted[i]) keys += kPastedMark;
            keys.append(reinterpret_cast<const char*>(out.keys[i].bytes), out.keys[i].count);
        }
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

std::string HexOf(const std::string& bytes) {
    std::string hex;
    for (char byte : bytes) {
        char word[4];
        std::snprintf(word, sizeof word, "%02x", static_cast<uint8_t>(byte));
        hex += word;
    }
    return hex;
}

std::string Ext(uint8_t scanCode) {
    return std::string(1, '\0') + static_cast<char>(scanCode);
}
// A sequence that is no key of the PC gives none.
const std::string kNoKey;

// Digits as a bracketed paste gives them.
std::string Pasted(const std::string& digits) {
    std::string keys;
    for (char digit : digits) keys += std::string(1, kPastedMark) + digit;
    return keys;
}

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
        {"Alt-j", "\x1bj", Ext(0x24)},
        {"Alt-J", "\x1bJ", Ext(0x24)},
        {"Alt-q", "\x1bq", Ext(0x10)},
        {"Alt-m", "\x1bm", Ext(0x32)},
        {"Alt-1",
         "\x1b"
         "1",
         Ext(0x78)},
        {"Alt-Backspace", "\x1b\x7f", Ext(0x0E)},
        {"Alt-e-acute", "\x1b\xc3\xa9", kNoKey},
        // Reports nobody asked for: one unknown key each.
        {"X10 mouse, column Q", "\x1b[M\x20Q\x21", kNoKey},
        {"X10 mouse, high bytes", "\x1b[M\x23\xff\x1b", kNoKey},
        {"SGR mouse press", "\x1b[<0;12;5M", kNoKey},
        {"SGR mouse release", "\x1b[<0;12;5m", kNoKey},
        {"X10 mouse, UTF-8 column 96", "\x1b[M\x20\xc2\x80\x21", kNoKey},
        {"X10 mouse, UTF-8 everywhere", "\x1b[M\xc2\x80\xdf\xbf\xc3\x81", kNoKey},
        {"X10 mouse, UTF-8 row last",
         "\x1b[M\x20\x21\xc2\x80"
         "5",
         kNoKey + "5"},
        {"urxvt mouse", "\x1b[32;100;5M", kNoKey},
        {"SGR mouse, wheel", "\x1b[<65;300;40M", kNoKey},
        {"paste end alone", "\x1b[201~", ""},
        {"device attributes report", "\x1b[?1;2c", kNoKey},
        {"cursor position report", "\x1b[12;40R", kNoKey},
        {"focus in", "\x1b[I", kNoKey},
        {"focus out", "\x1b[O", kNoKey},
        {"with intermediate", "\x1b[2 q", kNoKey},
        {"very long", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13~", kNoKey},
        {"unknown final", "\x1b[5J", kNoKey},
        // The control sequence grammar: a parameter after an intermediate makes the sequence
        // malformed up to its final; DEL inside is nothing; CAN and SUB cancel; the C1 CSI and
        // SS3 start one as ESC [ and ESC O do.
        {"parameter after intermediate", "\x1b[!5p", kNoKey},
        {"intermediates then final", "\x1b[1 !q", kNoKey},
        {"DEL inside",
         "\x1b[1;\x7f"
         "5D",
         Ext(0x73)},
        {"DEL inside SS3",
         "\x1bO\x7f"
         "A",
         Ext(0x48)},
        {"CAN cancels",
         "\x1b[1;5\x18"
         "7",
         "7"},
        {"SUB cancels",
         "\x1b[1\x1a"
         "7",
         "7"},
        {"CAN after Esc",
         "\x1b\x18"
         "7",
         "7"},
        {"C1 CSI in UTF-8",
         "\xc2\x9b"
         "1;5D",
         Ext(0x73)},
        {"C1 SS3 in UTF-8",
         "\xc2\x8f"
         "A",
         Ext(0x48)},
        {"Esc before C1 CSI",
         "\x1b\xc2\x9b"
         "A",
         Ext(0x48)},
        // Terminal strings: replies to questions asked before, and what programs write.
        {"OSC colour reply, BEL", "\x1b]11;rgb:0000/0000/0000\x07", ""},
        {"OSC title, ST", "\x1b]0;quit\x1b\\", ""},
        {"OSC 52 clipboard",
         "\x1b]52;c;UU1KXQ==\x07"
         "]",
         "]"},
        {"DECRQSS reply", "\x1bP1$r0m\x1b\\", ""},
        {"XTVERSION reply", "\x1bP>|xterm(379)\x1b\\", ""},
        {"XTGETTCAP reply", "\x1bP1+r544e=787465726d\x1b\\", ""},
        {"APC", "\x1b_Gi=31;OK\x1b\\", ""},
        {"PM", "\x1b^m3\r9\r\x1b\\", ""},
        {"SOS", "\x1bXQ\r\x1b\\", ""},
        {"C1 DCS, C1 ST in UTF-8",
         "\xc2\x90"
         "1$r0m"
         "\xc2\x9c"
         "m",
         "m"},
        {"C1 OSC in UTF-8",
         "\xc2\x9d"
         "0;Q\x07"
         "]",
         "]"},
        {"C1 SOS in UTF-8",
         "\xc2\x98"
         "Q"
         "\xc2\x9c",
         ""},
        {"C1 PM in UTF-8",
         "\xc2\x9e"
         "Q"
         "\x1b\\",
         ""},
        {"C1 APC in UTF-8",
         "\xc2\x9f"
         "Q\xc2"
         "\xc2\x9c",
         ""},
        // The 8-bit forms as single bytes in a UTF-8 locale (a terminal set to send 8-bit
        // controls), as in a single-byte one: what they bring never acts.
        {"8-bit OSC in UTF-8", "\x9d\x30\x3b\x71\x07", ""},
        {"8-bit DCS and ST in UTF-8",
         "\x90"
         "1$r0q\x9c"
         "m",
         "m"},
        {"8-bit APC, PM, SOS in UTF-8",
         "\x9fq\x07\x9eq\x07\x98q\x1b\\"
         "m",
         "m"},
        {"8-bit CSI and SS3 in UTF-8",
         "\x9b"
         "A\x8f"
         "q",
         Ext(0x48) + "1"},
        {"stray 8-bit ST in UTF-8",
         "\x9c"
         "5",
         "5"},
        {"8-bit ST ends a UTF-8 string",
         "\x1b]0;q\xc3\xa9\x9c"
         "m",
         "m"},
        // (a 0x9C that is part of a character, here U+271C, is no ST)
        {"0x9C inside a character of a string",
         "\x1b]0;\xe2\x9c\x9c"
         "q\x07"
         "m",
         "m"},
        {"string cancelled by CAN",
         "\x1b]0;Q\x18"
         "m",
         "m"},
        {"string cancelled by SUB",
         "\x1bPQ\x1a"
         "m",
         "m"},
        {"string cut off by a sequence", "\x1b]0;Q\x1b[A", Ext(0x48)},
        {"string cut off by Esc Esc", "\x1b]0;Q\x1b\x1b[A", Ext(0x48)},
        {"string with UTF-8 inside",
         "\x1b]0;\xc3\xa9\xc2\xa0\x07"
         "m",
         "m"},
        // Highlight tracking's release: CSI t and a column and row, CSI T and three of them.
        {"highlight release at its start", "\x1b[tq!m", "m"},
        {"highlight release of a region", "\x1b[T!!q!!qm", "m"},
        {"highlight release, 8-bit CSI", "\x9bT!!q!!q]", "]"},
        // Bracketed paste: only its digits, marked as pasted.
        {"paste", "\x1b[200~m3\r9\r]12]Q\r\x08\x1b[201~", Pasted("3912")},
        // (the C1 CSI 201 ~ ends it as well as ESC [ 201 ~ would)
        {"paste with sequences inside",
         "\x1b[200~4\x1b[A\x1b]0;Q\x07"
         "5\x1bOq\x1b"
         "6\xc2\x9b"
         "201~7\x1b[201~"
         "8",
         Pasted("45") + "78"},
        // The markers are numbers: leading zeros, and DEL among the digits, change nothing.
        {"paste markers with leading zeros and DEL",
         "\x1b[00\x7f"
         "0200~3m\x1b[0201~4",
         Pasted("3") + "4"},
        {"paste with strings and C1",
         "\x1b[200~\xc2\x9d"
         "5\x07"
         "6\x1b[201~",
         Pasted("6")},
        // A byte that cannot belong to the sequence ends it and is taken anew.
        {"broken by Esc", "\x1b[1;5\x1b[A", kNoKey + Ext(0x48)},
        {"broken by Enter", "\x1b[12\r", kNoKey + "\r"},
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

// F6 to F10 plain, with Shift and with Ctrl: their PC scan codes.
std::vector<Case> FunctionKeyCases() {
    std::vector<Case> cases;
    for (int key = 6; key <= 10; ++key) {
        const std::string number = std::to_string(key + 11);
        const auto plain = static_cast<uint8_t>(0x3B + key - 1);
        cases.push_back({"F6-F10", "\x1b[" + number + "~", Ext(plain)});
        cases.push_back({"Shift-F6-F10", "\x1b[" + number + ";2~", Ext(plain + 0x19)});
        cases.push_back({"Ctrl-F6-F10", "\x1b[" + number + ";5~", Ext(plain + 0x23)});
    }
    return cases;
}

// The case's keys from its bytes in one read (also with ESCDELAY=0), a byte a millisecond,
// and in two reads parted at every place, the second 10 ms after the first.
void ExpectWholeHoweverParted(const Case& c, KeyDecoderSetup setup) {
    SCOPED_TRACE(c.what + (" " + HexOf(c.bytes)));
    EXPECT_EQ(Decode({{0, c.bytes}}, 1000, setup), c.keys);
    std::vector<Arrival> bytewise;
    for (size_t i = 0; i < c.bytes.size(); ++i)
        bytewise.push_back({static_cast<int64_t>(i), c.bytes.substr(i, 1)});
    EXPECT_EQ(Decode(bytewise, 1000, setup), c.keys);
    for (size_t at = 1; at < c.bytes.size(); ++at)
        EXPECT_EQ(Decode({{0, c.bytes.substr(0, at)}, {10, c.bytes.substr(at)}}, 1000, setup),
                  c.keys)
            << "parted at " << at;
    // With ESCDELAY=0 what came in one read is still one sequence.
    setup.escapeDelayMs = 0;
    EXPECT_EQ(Decode({{0, c.bytes}}, 1000, setup), c.keys);
}

TEST(KeyDecoder, SequencesAreTakenWholeHoweverTheReadsPartThem) {
    std::vector<Case> cases = WholeCases();
    for (const Case& c : FunctionKeyCases()) cases.push_back(c);
    for (const Case& c : cases) ExpectWholeHoweverParted(c, KeyDecoderSetup());
}

TEST(KeyDecoder, TimeSettlesEscAndUnfinishedSequences) {
    struct Timed {
        const char* what;
        std::vector<Arrival> arrivals;
        std::string keys;
    } cases[] = {
        {"lone Esc", {{0, "\x1b"}}, "\x1b"},
        // Esc and a string's introducer with nothing after it within the delay: Alt with that
        // key (terminals that send Alt as Esc first), and the keys after it act.
        {"Alt-]", {{0, "\x1b]"}}, Ext(0x1B)},
        {"1, Alt-_, 5, Enter",
         {{0, "1"}, {100, "\x1b_"}, {300, "5"}, {400, "\r"}},
         "1" + Ext(0x82) + "5\r"},
        {"Alt-^ then a key", {{0, "\x1b^"}, {26, "7"}}, Ext(0x7D) + "7"},
        {"Alt-Shift-P then a key", {{0, "\x1bP"}, {30, "q"}}, Ext(0x19) + "q"},
        {"Alt-Shift-X", {{0, "\x1bX"}}, Ext(0x2D)},
        {"an OSC parted within the delay", {{0, "\x1b]"}, {24, "0;q\x07"}, {30, "m"}}, "m"},
        // An unended string is dropped after a quiet of kStringQuietMs; the keys after it act.
        {"unended string, then a key", {{0, "\x1b]11;rgb:00"}, {kStringQuietMs, "m"}}, "m"},
        {"unended DCS, then a key", {{0, "\x1bP1$r"}, {kStringQuietMs + 5, "]"}}, "]"},
        {"string parted by less than the quiet",
         {{0, "\x1b]11;rgb:00"}, {kStringQuietMs - 1, "00\x07"}, {kStringQuietMs + 10, "m"}},
         "m"},
        {"unended paste, then keys",
         {{0, "\x1b[200~12"}, {kStringQuietMs, "m3"}},
         Pasted("12") + "m3"},
        {"paste parted by less than the quiet",
         {{0, "\x1b[200~1"}, {kStringQuietMs - 1, "2m"}},
         Pasted("12")},
        {"Esc, then keys after the delay", {{0, "\x1b"}, {30, "[A"}}, "\x1b[A"},
        {"Esc, then a key within it", {{0, "\x1b"}, {20, "j"}}, Ext(0x24)},
        {"Alt-[", {{0, "\x1b["}}, Ext(0x1A)},
        {"Alt-O", {{0, "\x1bO"}}, Ext(0x18)},
        {"unfinished CSI", {{0, "\x1b[1;5"}}, kNoKey},
        {"unfinished mouse report", {{0, "\x1b[M\x20"}}, kNoKey},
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

// However long a string runs (an OSC 52 reply of a large clipboard), nothing of it is typed:
// it ends at its end, or after the quiet.
TEST(KeyDecoder, ALongStringIsDroppedToItsEnd) {
    for (const size_t length : {size_t{65531}, size_t{65536}, size_t{200000}}) {
        SCOPED_TRACE(length);
        const std::string content = "52;c;" + std::string(length, 'A') + "q]";
        EXPECT_EQ(Decode({{0, "\x1b]" + content + "\x07m"}}, 10000), "m");
        EXPECT_EQ(Decode({{0, "\x1bP" + content + "\x1b\\q"}}, 10000), "q");
        EXPECT_EQ(Decode({{0, "\x1b]" + content}, {kStringQuietMs, "m"}}, 10000), "m");
    }
}

// An ESCDELAY above the default: a sequence whose bytes come further apart than the default
// delay, but within the one set, is still one key (Up, not Esc, '[' and 'A'); a lone Esc
// waits the whole delay.
TEST(KeyDecoder, AnEscapeDelayAboveTheDefaultIsWaitedFor) {
    KeyDecoderSetup slow;
    slow.escapeDelayMs = 1000;
    EXPECT_EQ(Decode({{0, "\x1b"}, {500, "["}, {999, "A"}}, 5000, slow), Ext(0x48));
    EXPECT_EQ(Decode({{0, "\x1b"}, {999, "]"}, {1998, "0;q\x07m"}}, 5000, slow), "m");
    EXPECT_EQ(Decode({{0, "\x1b"}, {1000, "[A"}}, 5000, slow), "\x1b[A");
    // The quiet that drops an unended string is the delay where that is longer.
    slow.escapeDelayMs = 2000;
    EXPECT_EQ(Decode({{0, "\x1b]0;"}, {1999, "q\x07m"}}, 5000, slow), "m");
    KeyDecoder decoder;
    decoder.setup.escapeDelayMs = 1000;
    EXPECT_EQ(DecodeByte(decoder, 0x1B, 100).count, 0);
    EXPECT_EQ(DecoderDeadline(decoder), 1100);
    EXPECT_EQ(DecodeTimeout(decoder, 1099).count, 0);
    EXPECT_EQ(DecodeByte(decoder, ']', 1099).count, 0);
    EXPECT_EQ(DecoderDeadline(decoder), 2099);
}

TEST(KeyDecoder, WithNoDelayALoneEscIsEscAtOnce) {
    KeyDecoder decoder;
    decoder.setup.escapeDelayMs = 0;
    EXPECT_EQ(DecodeByte(decoder, 0x1B, 100).count, 0);
    EXPECT_EQ(DecoderDeadline(decoder), 100);
    // Bytes of the same read, however late, continue the sequence.
    EXPECT_EQ(DecodeByte(decoder, '[', 100).count, 0);
    const DecodedKeys up = DecodeByte(decoder, 'A', 150);
    ASSERT_EQ(up.count, 1);
    EXPECT_EQ(up.keys[0].bytes[1], 0x48);
    EXPECT_EQ(DecodeByte(decoder, 0x1B, 200).count, 0);
    const DecodedKeys esc = DecodeTimeout(decoder, 200);
    ASSERT_EQ(esc.count, 1);
    EXPECT_EQ(esc.keys[0].bytes[0], 0x1B);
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
    EXPECT_EQ(Decode({{0, "\x1b\xe9"}}, 1000, latin1), kNoKey);
    // The 8-bit strings, ended by the 8-bit ST or BEL, and an Esc before a C1 control.
    const Case strings[] = {
        {"8-bit DCS",
         "\x90"
         "1$r0m\x9c"
         "m",
         "m"},
        {"8-bit OSC",
         "\x9d"
         "0;Q\x07"
         "]",
         "]"},
        {"8-bit SOS", "\x98Q\x9c", ""},
        {"8-bit PM", "\x9eQ\x1b\\", ""},
        {"8-bit APC",
         "\x9fQ\xe9\x9c"
         "5",
         "5"},
        {"stray 8-bit ST",
         "\x9c"
         "5",
         "5"},
        {"Esc before 8-bit CSI",
         "\x1b\x9b"
         "A",
         Ext(0x48)},
        {"8-bit CSI cancelled",
         "\x9b"
         "1\x18"
         "5",
         "5"},
        {"paste",
         "\x1b[200~\xe9"
         "5\x9d"
         "6\x07"
         "7\x1b[201~",
         Pasted("57")},
    };
    for (const Case& c : strings) ExpectWholeHoweverParted(c, latin1);
}

}  // namespace
