#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for a while, then
# prints per target the executions, the coverage libFuzzer reached (cov: edges,
# ft: features) and the findings. Exits non-zero when any target found
# something (a crash, a sanitizer report, a hang, a leak) or did not run.
#
#   bench/fuzz_all.sh [seconds per target (600)] [-j parallel targets (1)] [target ...]
#
# The corpus grows in $FUZZ_CORPUS_DIR/<target>/corpus (default /tmp/quinpick-fuzz,
# kept between runs, outside the repository); findings land in
# $FUZZ_CORPUS_DIR/<target>/findings and the libFuzzer log in .../log. Seeds come
# from the targets themselves (build-fuzz/fuzz/seeds), fuzz/seeds and the kept
# regression inputs in fuzz/regressions. A finding's input belongs in
# fuzz/regressions/<target>/ once its fault is mended.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=600
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    [0-9]*) seconds="$1"; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

source scripts/deps.sh
quinpick_install_fuzz_deps || exit 1

echo "=== building the fuzz preset ==="
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j8 >/dev/null || { echo "the fuzz build failed" >&2; exit 1; }

if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

corpus_root="${FUZZ_CORPUS_DIR:-/tmp/quinpick-fuzz}"
mkdir -p "$corpus_root"

# Runs one target for $seconds and leaves its log and a summary line in its directory.
run_target() {
  local name=$1
  local dir="$corpus_root/$name"
  local bin="$root/build-fuzz/fuzz/${name}_fuzz"
  mkdir -p "$dir/corpus" "$dir/findings"
  local before
  before=$(ls "$dir/findings" | wc -l)
  local inputs=("$dir/corpus" "$root/build-fuzz/fuzz/seeds/$name")
  [ -d "$root/fuzz/seeds/$name" ] && inputs+=("$root/fuzz/seeds/$name")
  [ -d "$root/fuzz/regressions/$name" ] && inputs+=("$root/fuzz/regressions/$name")
  "$bin" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
         -error_exitcode=77 -timeout_exitcode=78 -artifact_prefix="$dir/findings/" \
         "${inputs[@]}" >"$dir/log" 2>&1
  echo $? >"$dir/exit"
  local after
  after=$(ls "$dir/findings" | wc -l)
  echo $((after - before)) >"$dir/new_findings"
}

echo "=== fuzzing ${#targets[@]} targets for ${seconds} s each, $jobs at a time (corpus in $corpus_root) ==="
running=0
for name in "${targets[@]}"; do
  if [ ! -x "build-fuzz/fuzz/${name}_fuzz" ]; then
    echo "no fuzz target $name" >&2
    echo 1 >"$corpus_root/$name.missing"
    continue
  fi
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '\n%-16s %8s %14s %9s %7s %7s %7s  %s\n' target seconds executions exec/s cov ft corpus findings
for name in "${targets[@]}"; do
  dir="$corpus_root/$name"
  if [ -e "$corpus_root/$name.missing" ]; then
    rm -f "$corpus_root/$name.missing"
    printf '%-16s %s\n' "$name" "not built"
    status=1
    continue
  fi
  log="$dir/log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # The last status line libFuzzer printed: "#N DONE cov: C ft: F corp: U/S ...".
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  rc=$(cat "$dir/exit" 2>/dev/null || echo "?")
  new=$(cat "$dir/new_findings" 2>/dev/null || echo 0)
  findings="none"
  if [ "$rc" != 0 ] || [ "$new" != 0 ]; then
    status=1
    what=$(grep -m1 -E 'FUZZ FINDING|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY:' "$log")
    findings="exit $rc, $new new input(s) in $dir/findings: ${what:-see $log}"
  fi
  printf '%-16s %8s %14s %9s %7s %7s %7s  %s\n' "$name" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" \
    "${corp:-?}" "$findings"
done
exit $status
