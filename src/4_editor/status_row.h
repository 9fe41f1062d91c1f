// The bottom row of the screen. It lies outside the editor's window, so the record view never
// draws there and what the saves have to say stays in sight while the operator works: a
// standing line (what stays true, such as the saves not confirmed yet) and, over it, messages,
// each readable for kMessageMs or until a key, one after another, while keys, checks and
// signals go on. Nothing here waits.
#pragma once

#include <cstdint>

#include "1_base/short_string.h"
#include "2_console/console.h"

constexpr int kStatusRow = kScreenRows;
// How long a message stays before the next may take its place, unless a key comes first.
constexpr uint16_t kMessageMs = 3000;

// What the row says while no message is shown: at once, or when the last message has gone.
// An empty line clears the row, unless nothing was ever written there (the row is left as the
// program found it).
void SetStandingLine(const ShortString& text);
// A message in the notice colours, shown now or after the ones before it (each for its own
// time).
void ShowRowMessage(const ShortString& text);
// At the operator's quit: waits until every message has been read (its time, or a key, which
// stays for its reader).
void ReadRowMessages();
// At the start and the end of a run: no message shown or waiting, no standing line.
void ResetStatusRow();
