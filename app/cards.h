// One menu pass for a game: the play-count prompt, then the five boxed cards
// with the plays drawn, until the caller presses Enter.
#pragma once

#include <cstdint>

#include "app/numbers.h"
#include "kit/door.h"

// Asks for the play count, draws the plays and shows them; a count of 0 (quit,
// no key for two minutes, or the call ended) returns to the menu at once.
void pick_game(GameKind kind, const ShortString<8>& colour);
// The play-count prompt: 1 to 25, or 0 when the caller quit or nothing was typed.
int16_t ask_play_count(GameKind kind, const ShortString<8>& colour);
// Shows play_list on the five cards and waits for Enter (at most 15 minutes).
void show_cards(GameKind kind, const ShortString<8>& colour);
// Draws one card frame in code page 437 box characters.
void draw_box(int16_t left, int16_t top, int16_t right, int16_t bottom, const ShortString<8>& colour);
// Shows a number as at least two digits ("07").
void emit_two_digits(int16_t v);
// Waits for one key in up to `waits` waits of 30 seconds; only waits that run
// out count. Returns the key; 11 after a Ctrl-K, once its "^K" mark is shown
// at the cursor (the caller redraws what the mark covered); or 255 when none
// came or the call ended.
uint8_t await_key_in_waits(int waits);
