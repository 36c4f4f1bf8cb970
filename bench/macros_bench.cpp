// Macro expansion of 80-character lines: plain text, and text with two macros (a caller value
// and a colour code), in lines per second. The door expands every text it shows, so the
// plain line is the common case and must cost next to nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "kit/console/macros.h"
#include "kit/console/local_screen.h"
#include "kit/state/door_state.h"
#include "kit/run/drop_file.h"
#include "kit/state/records.h"

namespace {

// A caller for the values, with ANSI on so the colour code becomes a sequence.
void set_up_caller() {
    setenv("KESCONSOLE", "headless", 1);
    local_screen_init();
    door.local_mode = true;
    door.ansi_mode = true;
    set_field_text(pcbsys, pcbsys_fields::language, "    ");
    set_field_word(pcbsys, pcbsys_fields::minutes_left, 45);
    caller.user_first_name = "JOHN";
}

std::string padded(std::string text) {
    text.resize(80, '.');
    return text;
}

void run_lines(benchmark::State& state, const std::string& line) {
    set_up_caller();
    const ShortString<255> original = std::string_view(line);
    ShortString<255> s;
    for (auto _ : state) {
        s = original;
        expand_macros(s);
        benchmark::DoNotOptimize(s);
    }
    state.counters["lines_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}

void BM_LineWithoutMacros(benchmark::State& state) {
    run_lines(state, padded("The quick brown fox jumps over the lazy dog, picks six numbers and plays them"));
}
BENCHMARK(BM_LineWithoutMacros);

void BM_LineWithTwoMacros(benchmark::State& state) {
    run_lines(state, padded("@X0EWelcome back $FIRST$, your numbers for tonight's drawing are ready"));
}
BENCHMARK(BM_LineWithTwoMacros);

void BM_LineWithTimeAndName(benchmark::State& state) {
    run_lines(state, padded("$FIRST$, you have @TIMELEFT@ minutes left in this call"));
}
BENCHMARK(BM_LineWithTimeAndName);

}  // namespace

BENCHMARK_MAIN();
