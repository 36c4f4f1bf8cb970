#!/bin/sh
# Builds the translation-file and security-list fuzz targets with clang and libFuzzer (the
# kit instrumented, AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for
# SECONDS (default 120) from its committed seeds; prints libFuzzer's last lines for each.
# Usage: bench/fuzz_file_lists.sh [SECONDS] [BUILD_DIR]
set -eu
seconds=${1:-120}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build-fuzz-lists}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --target kit_run -j8 >/dev/null
libs=""
for floor in run input sysop display console serial errors files state util platform; do
    libs="$libs $build/libkit_$floor.a"
done
for target in translation_file security_list; do
    clang++ -std=c++20 -g -O1 -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -fno-exceptions -fno-rtti "$root/fuzz/${target}_fuzz.cpp" -Wl,--start-group $libs -Wl,--end-group \
        $(pkg-config --libs ncursesw libtelnet) -o "$build/${target}_fuzz"
    corpus="$build/corpus_$target"
    mkdir -p "$corpus"
    cp "$root/fuzz/seeds/$target/"* "$corpus/"
    echo "== $target, $seconds seconds"
    "$build/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$corpus" 2>&1 | grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)|ERROR|SUMMARY" || true
done
