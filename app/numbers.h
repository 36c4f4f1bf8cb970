// Drawing lottery plays: each game's rule for one play, and keeping every new
// play of a menu pass apart from the plays drawn before it.
#pragma once

#include <cstdint>

enum GameKind : uint8_t {
    GAME_LOTTO = 0,      // six numbers from 1 to 49
    GAME_FANTASY5 = 1,   // five numbers from 1 to 26
    GAME_PLAY4 = 2,      // four digits
    GAME_CASH3 = 3,      // three digits
};

// The constants of one game.
struct GameRule {
    int16_t highest;     // values are drawn from 0..highest; number games reject 0
    int16_t numbers;     // numbers per play (n)
    int16_t free_count;  // numbers drawn freely, also the overlap limit (f)
    bool sorted;         // distinct numbers in ascending order (number games)
};

constexpr int PLAY_SLOTS = 6;
constexpr int MAX_PLAYS = 25;

// One play: slots 1..n hold the numbers, the spare slots after n stay 0.
struct Play {
    int16_t slots[PLAY_SLOTS];   // index 0 is slot 1
};

// The plays of the current menu pass, in the order drawn.
struct PlayList {
    Play plays[MAX_PLAYS];   // entries 1..count are plays[0..count-1]
    int16_t count;           // plays stored
};

// The generator's state: the random source and the plays of this pass.
struct NumberState {
    uint64_t random_state;   // xorshift64* state; never 0 once seeded
    PlayList play_list;      // the plays the card screen shows
};

extern NumberState numbers;

// The rule of a game.
const GameRule& game_rule(GameKind kind);
// Seeds the random source (once per run, from the time of day).
void random_seed(uint32_t seed);
// A uniform pseudo-random integer from 0 to m - 1 (0 when m < 1).
int16_t random_below(int16_t m);
// Draws count new plays of the game into play_list; nothing for count <= 0.
void generate_plays(GameKind kind, int16_t count);
// Draws one play of the game, kept apart from the plays already in play_list.
void generate_play(GameKind kind, Play* out);
// Empties play_list, for a new menu pass.
void clear_plays();
// Appends a play to play_list (ignored once the list is full).
void add_play(const Play& play);
// True when value is one of slots 1..n of play.
bool play_holds(const Play& play, int16_t n, int16_t value);
// How many of slots 1..n of play hold a value found anywhere among other's six slots.
int16_t shared_count(const Play& play, int16_t n, const Play& other);
// The largest shared_count of play against every play in play_list; 0 for an empty list.
int16_t max_shared(const Play& play, int16_t n);
// Ascending exchange sort of slots 1..n.
void sort_play(Play* play, int16_t n);
