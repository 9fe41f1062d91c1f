/*
 * Checks TranslateKey against tables of keys and the bytes a DOS program reads for them. Its first
 * argument says whether the number is a curses key code or a character, which the number alone
 * cannot tell, as the two ranges overlap above 255.
 */
#include "platform/terminal_keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes just the first count bytes, so a comparison also checks the length, and a key that gives
// nothing becomes an empty vector.
std::vector<int> Bytes(const DosKey& key) {
    return std::vector<int>(key.bytes, key.bytes + key.count);
}

// A character beyond ASCII gives its code page byte, 0xE9 becoming 0x82, or nothing if it has
// none.
TEST(TerminalKeys, CharactersAsThePcGivesThem) {
    struct Case {
        uint32_t typed;
        std::vector<int> bytes;
    } cases[] =
        {
            {'a', {'a'}},     {'Z', {'Z'}},     {'7', {'7'}}, {' ', {' '}}, {'[', {'['}},
            {13, {13}},       {8, {8}},         {127, {8}},   {27, {27}},   {21, {21}},
            {24, {24}},       {14, {14}},       {19, {19}},   {17, {17}},   {9, {9}},
            {0, {0, 3}},      {0x00E9, {0x82}},  // é typed in a UTF-8 terminal
            {0x00C7, {0x80}}, {0x20AC, {}},      // no euro sign in the code page
            {0x0085, {}},
        };
    for (const Case& c : cases) EXPECT_EQ(Bytes(TranslateKey(false, c.typed)), c.bytes) << c.typed;
}

// F1 to F10 run on from 0x3B, so F5 is 0x3B + 4 = 0x3F, but F11 and F12 jump to 0x85 and 0x86.
TEST(TerminalKeys, SpecialKeysAsZeroAndScanCode) {
    struct Case {
        int code;
        std::vector<int> bytes;
    } cases[] = {
        {KEY_F(1), {0, 0x3B}},  {KEY_F(2), {0, 0x3C}},  {KEY_F(5), {0, 0x3F}},
        {KEY_F(10), {0, 0x44}}, {KEY_F(11), {0, 0x85}}, {KEY_F(12), {0, 0x86}},
        {KEY_HOME, {0, 0x47}},  {KEY_UP, {0, 0x48}},    {KEY_PPAGE, {0, 0x49}},
        {KEY_LEFT, {0, 0x4B}},  {KEY_RIGHT, {0, 0x4D}}, {KEY_END, {0, 0x4F}},
        {KEY_DOWN, {0, 0x50}},  {KEY_NPAGE, {0, 0x51}}, {KEY_IC, {0, 0x52}},
        {KEY_DC, {0, 0x53}},    {KEY_FIND, {0, 0x47}},  {KEY_SELECT, {0, 0x4F}},
        {KEY_A1, {0, 0x47}},    {KEY_C3, {0, 0x51}},    {KEY_BACKSPACE, {8}},
        {KEY_ENTER, {13}},      {KEY_MOUSE, {}},        {KEY_RESIZE, {}},
        {KEY_F(13), {}},        {KEY_BTAB, {}},         {KEY_PRINT, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bytes(TranslateKey(true, static_cast<uint32_t>(c.code))), c.bytes) << c.code;
}

}  // namespace
