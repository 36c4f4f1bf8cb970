// The lottery rules, checked as properties over many seeds and whole passes.
#include "app/numbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Makes a pass depend on its seed alone. Only the count goes back to 0; the slots of old plays
// keep their values.
void start_pass(uint32_t seed) {
    random_seed(seed);
    numbers.play_list.count = 0;
}

// Slots without a value stay 0, which matters because shared_count looks at them too. At most
// PLAY_SLOTS values may be given.
Play play_of(std::initializer_list<int16_t> values) {
    Play p = {};
    int i = 0;
    for (int16_t v : values) p.slots[i++] = v;
    return p;
}

}  // namespace

struct GameCase {
    GameKind kind;
    // Both bounds are inclusive. The first n slots of a play hold its numbers and the rest must be
    // 0.
    int16_t low, high, n, f;
    bool sorted;
};

class PlayRules : public ::testing::TestWithParam<GameCase> {};

TEST_P(PlayRules, EveryPassKeepsTheGameRule) {
    const GameCase c = GetParam();
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        // The product wraps at 32 bits and spreads the small seeds over the whole range: seed 2
        // becomes 1013904226. The odd factor keeps all 300 seeds different.
        start_pass(seed * 2654435761u);
        generate_plays(c.kind, MAX_PLAYS);
        const PlayList& list = numbers.play_list;
        // A pass must fill the list completely, also in the digit games, where the plays run out
        // of room to stay apart.
        ASSERT_EQ(list.count, MAX_PLAYS);
        for (int k = 0; k < list.count; ++k) {
            const Play& p = list.plays[k];
            for (int i = 0; i < c.n; ++i) {
                ASSERT_GE(p.slots[i], c.low) << "seed " << seed << " play " << k;
                ASSERT_LE(p.slots[i], c.high) << "seed " << seed << " play " << k;
            }
            for (int i = c.n; i < PLAY_SLOTS; ++i) ASSERT_EQ(p.slots[i], 0) << "spare slot filled";
            if (c.sorted) {
                // The strict comparison checks two rules at once: 3, 3 fails as a repeat and 5, 3
                // as out of order.
                for (int i = 1; i < c.n; ++i)
                    ASSERT_LT(p.slots[i - 1], p.slots[i]) << "not distinct and ascending, seed " << seed;
            }
        }
    }
}

std::string game_case_name(const ::testing::TestParamInfo<GameCase>& info) {
    // Indexed by the GameKind value, so the order must follow the enum. GoogleTest accepts only
    // letters, digits and underscores in these names, and each must be unique.
    static const char* const names[] = {"Lotto", "Fantasy5", "Play4", "Cash3"};
    return names[info.param.kind];
}

// The ranges are written out instead of being read from game_rule, so the generator is judged by
// independent numbers.
INSTANTIATE_TEST_SUITE_P(Games, PlayRules,
                         ::testing::Values(GameCase{GAME_LOTTO, 1, 49, 6, 4, true},
                                           GameCase{GAME_FANTASY5, 1, 26, 5, 3, true},
                                           GameCase{GAME_PLAY4, 0, 9, 4, 3, false},
                                           GameCase{GAME_CASH3, 0, 9, 3, 2, false}),
                         game_case_name);

TEST(NumberGames, NeverShareMoreThanTheLimitWithAnEarlierPlay) {
    for (GameKind kind : {GAME_LOTTO, GAME_FANTASY5}) {
        const GameRule& rule = game_rule(kind);
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            start_pass(seed);
            generate_plays(kind, MAX_PLAYS);
            const PlayList& list = numbers.play_list;
            // Compares each pair once, the later play against the earlier one, which is the order
            // in which the plays were made.
            for (int k = 1; k < list.count; ++k)
                for (int e = 0; e < k; ++e)
                    ASSERT_LE(shared_count(list.plays[k], rule.numbers, list.plays[e]), rule.free_count)
                        << "game " << int(kind) << " seed " << seed << " play " << k << " against " << e;
        }
    }
}

// Digit plays are kept apart while a value can still do it; a full pass always
// finishes, and the first few plays (where room is plenty) keep the limit.
TEST(DigitGames, FirstPlaysKeepApartAndPassesFinish) {
    for (GameKind kind : {GAME_PLAY4, GAME_CASH3}) {
        const GameRule& rule = game_rule(kind);
        for (uint32_t seed = 1; seed <= 300; ++seed) {
            start_pass(seed);
            generate_plays(kind, 2);
            const PlayList& list = numbers.play_list;
            EXPECT_LE(shared_count(list.plays[1], rule.numbers, list.plays[0]), rule.free_count)
                << "game " << int(kind) << " seed " << seed;
        }
    }
}

TEST(DigitGames, DigitsRepeatAndStayInDrawingOrder) {
    bool repeated = false, unsorted = false;
    // No single play has to show a repeat or a descent, so seeds are tried until both have turned
    // up, 200 at most.
    for (uint32_t seed = 1; seed <= 200 && !(repeated && unsorted); ++seed) {
        start_pass(seed);
        generate_plays(GAME_PLAY4, 1);
        const Play& p = numbers.play_list.plays[0];
        // A set drops repeats: 3-3-8-1 leaves three values, so its size falls below 4.
        std::set<int16_t> distinct(p.slots, p.slots + 4);
        if (distinct.size() < 4) repeated = true;
        if (!std::is_sorted(p.slots, p.slots + 4)) unsorted = true;
    }
    EXPECT_TRUE(repeated);
    EXPECT_TRUE(unsorted);
}

// With CA$H 3 play 5-1-2 drawn, a play starting 0-5 can't end in 0, 1, 2 or 5:
// the earlier play's spare zero slots make a drawn 0 count as shared.
TEST(DigitGames, SpareZeroSlotsCountAsShared) {
    numbers.play_list.count = 0;
    add_play(play_of({5, 1, 2}));
    Play p = play_of({0, 5, 0});
    for (int16_t last = 0; last <= 9; ++last) {
        p.slots[2] = last;
        // The 0 matches a spare slot and the 5 a drawn digit, so two are shared before the last
        // digit counts. A last digit of 7 leaves it at two, which is allowed; a 1 makes three,
        // which is over the limit.
        bool allowed = max_shared(p, 3) <= game_rule(GAME_CASH3).free_count;
        bool expected = !(last == 0 || last == 1 || last == 2 || last == 5);
        EXPECT_EQ(allowed, expected) << "last digit " << last;
    }
}

TEST(PlayHelpers, SharedCountCountsRepeatsInThePlay) {
    Play earlier = play_of({7, 1, 2, 3});
    EXPECT_EQ(shared_count(play_of({7, 7, 0, 7}), 4, earlier), 4);   // 7 three times, 0 via a spare slot
    // Only the first two slots of the play are looked at, so the later 0 and 7 no longer count.
    EXPECT_EQ(shared_count(play_of({7, 7, 0, 7}), 2, earlier), 2);
    // The middle argument says how many leading slots are searched: with 0 the 7 in the first slot
    // is not found, with 1 it is.
    EXPECT_FALSE(play_holds(earlier, 0, 7));
    EXPECT_TRUE(play_holds(earlier, 1, 7));
    numbers.play_list.count = 0;
    // With no earlier plays in the list there is nothing to share, so the maximum is 0.
    EXPECT_EQ(max_shared(play_of({1, 2, 3}), 3), 0);
}

TEST(PlayHelpers, SortPlayOrdersOnlyTheFirstNSlots) {
    Play p = play_of({44, 3, 25, 11, 38, 17});
    sort_play(&p, 6);
    EXPECT_EQ(std::vector<int16_t>(p.slots, p.slots + 6), (std::vector<int16_t>{3, 11, 17, 25, 38, 44}));
    Play q = play_of({9, 8, 7, 1});
    // The 1 is the smallest value but lies outside the first three slots, so it must stay last.
    sort_play(&q, 3);
    EXPECT_EQ(std::vector<int16_t>(q.slots, q.slots + 4), (std::vector<int16_t>{7, 8, 9, 1}));
}

TEST(PlayList, HoldsAtMostTwentyFivePlaysAndIgnoresNonPositiveCounts) {
    start_pass(42);
    generate_plays(GAME_LOTTO, 0);
    generate_plays(GAME_LOTTO, -3);
    EXPECT_EQ(numbers.play_list.count, 0);
    // A request beyond the capacity is cut to what fits, not refused.
    generate_plays(GAME_LOTTO, 30);
    EXPECT_EQ(numbers.play_list.count, MAX_PLAYS);
}

TEST(RandomSource, CoversTheRangeUniformly) {
    random_seed(12345);
    int counts[49] = {};
    const int draws = 49 * 2000;
    for (int k = 0; k < draws; ++k) {
        int16_t v = random_below(49);
        // These checks come before the count because v is used as an index into counts.
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 49);
        ++counts[v];
    }
    for (int v = 0; v < 49; ++v) {
        // Each value is expected 2000 times, with a standard deviation of about 44, so the limits
        // of 300 either way are wide. The fixed seed makes the outcome the same on every run.
        EXPECT_GT(counts[v], 1700) << v;
        EXPECT_LT(counts[v], 2300) << v;
    }
    EXPECT_EQ(random_below(0), 0);
}
