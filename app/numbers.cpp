// Drawing lottery plays under each game's rule.
#include "app/numbers.h"

NumberState numbers = {0x9E3779B97F4A7C15ull, {}};

namespace {

constexpr GameRule RULES[] = {
    {49, 6, 4, true},    // LOTTO
    {26, 5, 3, true},    // FANTASY 5
    {9, 4, 3, false},    // PLAY4
    {9, 3, 2, false},    // CA$H 3
};

// When no value can keep a play apart from the earlier ones (many digit plays
// soon use up every combination), the draw gives up after this many tries and
// takes the last value, so a pass always finishes.
constexpr int MAX_KEPT_APART_DRAWS = 1000;

uint64_t next_random() {
    // xorshift64*: small, fast and uniform enough for picking lottery numbers.
    uint64_t x = numbers.random_state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    numbers.random_state = x;
    return x * 0x2545F4914F6CDD1Dull;
}

// One candidate for slot i (0-based) under the game's own rule: number games
// take no 0 and no value already in the slots before i.
int16_t draw_value(const GameRule& rule, const Play& play, int i) {
    for (;;) {
        int16_t v = random_below(static_cast<int16_t>(rule.highest + 1));
        if (!rule.sorted) return v;
        if (v != 0 && !play_holds(play, static_cast<int16_t>(i), v)) return v;
    }
}

}  // namespace

const GameRule& game_rule(GameKind kind) { return RULES[kind <= GAME_CASH3 ? kind : GAME_LOTTO]; }

void random_seed(uint32_t seed) {
    uint64_t s = (static_cast<uint64_t>(seed) << 32) ^ seed ^ 0x9E3779B97F4A7C15ull;
    numbers.random_state = s ? s : 1;
}

int16_t random_below(int16_t m) {
    if (m < 1) return 0;
    // Rejection keeps the result uniform: values from the incomplete top
    // range of 2^64 would favour the low residues.
    uint64_t limit = UINT64_MAX - UINT64_MAX % static_cast<uint64_t>(m);
    uint64_t r;
    do r = next_random();
    while (r >= limit);
    return static_cast<int16_t>(r % static_cast<uint64_t>(m));
}

void generate_plays(GameKind kind, int16_t count) {
    for (int16_t k = 0; k < count; ++k) {
        Play play;
        generate_play(kind, &play);
        add_play(play);
    }
}

void generate_play(GameKind kind, Play* out) {
    const GameRule& rule = game_rule(kind);
    Play play = {};
    for (int i = 0; i < rule.free_count; ++i) play.slots[i] = draw_value(rule, play, i);
    for (int i = rule.free_count; i < rule.numbers; ++i) {
        for (int tries = 0;; ++tries) {
            play.slots[i] = draw_value(rule, play, i);
            if (max_shared(play, static_cast<int16_t>(i + 1)) <= rule.free_count) break;
            if (tries + 1 >= MAX_KEPT_APART_DRAWS) break;
        }
    }
    if (rule.sorted) sort_play(&play, rule.numbers);
    *out = play;
}

void clear_plays() { numbers.play_list.count = 0; }

void add_play(const Play& play) {
    PlayList& list = numbers.play_list;
    if (list.count >= MAX_PLAYS) return;
    list.plays[list.count++] = play;
}

bool play_holds(const Play& play, int16_t n, int16_t value) {
    for (int i = 0; i < n && i < PLAY_SLOTS; ++i)
        if (play.slots[i] == value) return true;
    return false;
}

int16_t shared_count(const Play& play, int16_t n, const Play& other) {
    int16_t shared = 0;
    for (int i = 0; i < n && i < PLAY_SLOTS; ++i)
        if (play_holds(other, PLAY_SLOTS, play.slots[i])) ++shared;
    return shared;
}

int16_t max_shared(const Play& play, int16_t n) {
    int16_t most = 0;
    const PlayList& list = numbers.play_list;
    for (int k = 0; k < list.count; ++k) {
        int16_t s = shared_count(play, n, list.plays[k]);
        if (s > most) most = s;
    }
    return most;
}

void sort_play(Play* play, int16_t n) {
    for (int i = 1; i <= n - 1; ++i)
        for (int j = n; j >= i + 1; --j)
            if (play->slots[j - 1] < play->slots[j - 2]) {
                int16_t t = play->slots[j - 1];
                play->slots[j - 1] = play->slots[j - 2];
                play->slots[j - 2] = t;
            }
}
