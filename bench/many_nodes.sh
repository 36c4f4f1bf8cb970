#!/bin/sh
# Many nodes of one BBS on one machine: the many-nodes end-to-end test run with NODES doors
# (250) on a door clock of real speed, idle IDLE seconds (60) at the menu. Prints the wall
# time, the peak resident memory per door and the CPU of the idle doors together, and fails
# when a node record, a USERS byte or a caller-log line is not what its own node wrote.
#
#   bench/many_nodes.sh [NODES] [IDLE] [BUILD_DIR]
set -eu
nodes=${1:-250}
idle=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${3:-$root/build}
cmake --build "$build" --target quinpick e2e_many_nodes_test >/dev/null
# Each door holds a few descriptors and the test one socket per door.
ulimit -n 4096 2>/dev/null || true
status=0
QUINPICK_NODES=$nodes QUINPICK_NODE_SPEED=1 QUINPICK_NODE_IDLE=$idle \
    "$build/tests/e2e_many_nodes_test" >"$build/many_nodes.out" 2>&1 || status=$?
grep '^many nodes:' "$build/many_nodes.out" || true
echo "targets: CPU of $nodes idle doors under 25 % of one core; under 4 MB resident per door"
if [ "$status" -ne 0 ]; then
    echo "the run found faults (full output in $build/many_nodes.out):"
    grep -A12 'Failure' "$build/many_nodes.out" | head -60
fi
exit "$status"
