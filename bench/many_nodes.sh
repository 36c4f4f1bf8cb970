#!/bin/sh
# Many nodes of one BBS on one machine: the many-nodes end-to-end test run with NODES doors
# (250) on a door clock of real speed, idle IDLE seconds (60) at the menu. Prints the wall
# time, the peak resident memory per door and the CPU of the idle doors together, and fails
# when a node record, a USERS byte or a caller-log line is not what its own node wrote.
#
#   bench/many_nodes.sh [--shared DIR] [--even-shared DIR] [--speed N] [--out FILE]
#                       [NODES] [IDLE] [BUILD_DIR]
#
#   --shared DIR       the shared files (USERS, caller logs, node file) go in DIR, which must
#                      be an empty directory; without it, a new temporary directory
#   --even-shared DIR  the even nodes reach the shared files through DIR instead: the same
#                      directory by another way, such as a second mount of one cluster
#                      volume; the files are then also checked to read the same both ways
#   --speed N          the door clock runs N times as fast (1)
#   --out FILE         the test's full output (BUILD_DIR/many_nodes.out)
set -eu
shared=
even=
speed=1
out=
while [ $# -gt 0 ]; do
    case "$1" in
        --shared) shared=$2; shift 2 ;;
        --even-shared) even=$2; shift 2 ;;
        --speed) speed=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --*) echo "many_nodes.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
nodes=${1:-250}
idle=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$root/build}
out=${out:-$build/many_nodes.out}
if [ -n "$even" ] && [ -z "$shared" ]; then
    echo "many_nodes.sh: --even-shared needs --shared" >&2
    exit 2
fi
cmake --build "$build" --target quinpick e2e_many_nodes_test >/dev/null
# Each door holds a few descriptors and the test one socket per door.
ulimit -n 4096 2>/dev/null || true
status=0
QUINPICK_NODES=$nodes QUINPICK_NODE_SPEED=$speed QUINPICK_NODE_IDLE=$idle \
    QUINPICK_NODE_SHARED=$shared QUINPICK_NODE_SHARED_EVEN=$even \
    "$build/tests/e2e_many_nodes_test" >"$out" 2>&1 || status=$?
grep '^many nodes:' "$out" || true
echo "targets: CPU of $nodes idle doors under 25 % of one core; under 4 MB resident per door"
if [ "$status" -ne 0 ]; then
    echo "the run found faults (full output in $out):"
    grep -A12 'Failure' "$out" | head -60
fi
exit "$status"
